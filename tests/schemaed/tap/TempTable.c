/*
 * A temporary table beside the schema's own, for the designer's tests:
 * preloaded into schemaed (LD_PRELOAD), it wraps the library's OpenSchema
 * and gives each schema it opens a temporary table "tmpwork" (one text
 * field), as a program that works with the schema in the same process
 * would have made it. In a process not named "schemaed" the call goes
 * straight through.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <string.h>

typedef int32_t (*open_fn)(char const*, int32_t);
typedef int32_t (*create_fn)(int32_t, char const*, char const*, int32_t, int32_t, int32_t);
typedef int32_t (*field_fn)(int32_t, char const*, char const*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                            void*, void*);

int32_t OpenSchema(char const* path, int32_t flags) {
  extern char* program_invocation_short_name;
  open_fn real = (open_fn)dlsym(RTLD_NEXT, "OpenSchema");
  int32_t s = real(path, flags);
  if (s <= 0 || strcmp(program_invocation_short_name, "schemaed") != 0) return s;
  create_fn create = (create_fn)dlsym(RTLD_DEFAULT, "CreateTable");
  field_fn field = (field_fn)dlsym(RTLD_DEFAULT, "AddTabField");
  /* Bit 0 of the flags: temporary. */
  int32_t t = create != NULL ? create(s, "tmpwork", "temporal", 1, 0, 1) : -1;
  if (t > 0 && field != NULL) field(t, "x", "", 0, 1, 65535, 4, 0, 0, NULL, NULL);
  return s;
}
