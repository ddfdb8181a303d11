/*
 * A kill at a named step of a schema change, for the compiler's tests:
 * preloaded into ddlc (LD_PRELOAD), it wraps the library's ConvertTable and
 * _SetInCheck and ends the process with SIGKILL, as a crash would, at the
 * step that ZF_KILL_AT names:
 *   "begin"    when a ConvertTable begins (the new form's table made);
 *   "convert"  as soon as a ConvertTable has succeeded;
 *   "check"    when a value check is set after a ConvertTable succeeded.
 * With ZF_KILL_AT "release" nothing is killed: the first ConvertTable lets
 * the schema's lock go, makes the file ZF_RELEASE_UNTIL names with
 * ".released" appended, and waits (up to 60 s) for the file it names, so
 * that another client can take the table before the conversion goes on.
 * Without ZF_KILL_AT, or in a process not named "ddlc", the calls go
 * straight through.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef int32_t (*convert_fn)(int32_t, int32_t, int32_t, int32_t, void*, void*, int32_t, int32_t, int32_t);
typedef int32_t (*incheck_fn)(int32_t, void const*, char const*);
typedef int32_t (*schema_fn)(int32_t);

static int converted;

static int killAt(char const* step) {
  extern char* program_invocation_short_name;
  char const* at = getenv("ZF_KILL_AT");
  return at != NULL && strcmp(at, step) == 0 && strcmp(program_invocation_short_name, "ddlc") == 0;
}

int32_t ConvertTable(int32_t oldTable, int32_t newTable, int32_t ignore, int32_t reserved, void* message,
                     void* progress, int32_t indexkilobytes, int32_t datakilobytes, int32_t correctrefs) {
  convert_fn real = (convert_fn)dlsym(RTLD_NEXT, "ConvertTable");
  if (killAt("begin")) raise(SIGKILL);
  if (killAt("release") && !converted) {
    schema_fn freeSchema = (schema_fn)dlsym(RTLD_DEFAULT, "FreeSchema");
    schema_fn flush = (schema_fn)dlsym(RTLD_DEFAULT, "DbFlushReq");
    char const* until = getenv("ZF_RELEASE_UNTIL");
    char released[4096];
    freeSchema(oldTable & 0xff0000);
    flush(oldTable & 0xff0000);
    snprintf(released, sizeof released, "%s.released", until != NULL ? until : "");
    if (until != NULL) fclose(fopen(released, "w"));
    for (int i = 0; i < 6000 && until != NULL && access(until, F_OK) != 0; ++i) usleep(10000);
  }
  int32_t r = real(oldTable, newTable, ignore, reserved, message, progress, indexkilobytes, datakilobytes, correctrefs);
  if (r == 0) {
    converted = 1;
    if (killAt("convert")) raise(SIGKILL);
  }
  return r;
}

int32_t _SetInCheck(int32_t field, void const* check, char const* text) {
  incheck_fn real = (incheck_fn)dlsym(RTLD_NEXT, "_SetInCheck");
  if (converted && killAt("check")) raise(SIGKILL);
  return real(field, check, text);
}
