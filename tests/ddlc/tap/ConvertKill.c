/*
 * A kill at a named step of a schema change, for the compiler's tests:
 * preloaded into ddlc (LD_PRELOAD), it wraps the library's ConvertTable and
 * _SetInCheck and ends the process with SIGKILL, as a crash would, at the
 * step that ZF_KILL_AT names:
 *   "begin"    when a ConvertTable begins (the new form's table made);
 *   "convert"  as soon as a ConvertTable has succeeded;
 *   "check"    when a value check is set after a ConvertTable succeeded.
 * Without ZF_KILL_AT, or in a process not named "ddlc", both calls go
 * straight through.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

typedef int32_t (*convert_fn)(int32_t, int32_t, int32_t, int32_t, void*, void*, int32_t, int32_t, int32_t);
typedef int32_t (*incheck_fn)(int32_t, void const*, char const*);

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
