// Text helpers of the run-time layer for programs written as plain
// functions: the display width of a text and a regular-expression test.
#ifndef ZEPH_STRUTIL_H
#define ZEPH_STRUTIL_H

#include <stdint.h>

#if defined(__GNUC__)
#define ZEPH_STRUTIL_API __attribute__((visibility("default")))
#else
#define ZEPH_STRUTIL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The columns `text` takes on the screen: a tab reaches the next multiple
   of 8, every other character takes one column; 0 for null. */
ZEPH_STRUTIL_API int32_t StrDspLen(char const* text);

/* Flags of RexpMatch. */
#define REXP_ANYWHERE 1 /* the match may start anywhere (else only at the text's start) */
#define REXP_NOCASE 2   /* letters match in either case (Latin-1) */

/* Whether `text` matches the regular expression `pattern` (the foundation's
   line-editor syntax, as RegExp takes it): 1 when it does, 0 when not, -1
   when the pattern is null, empty or does not compile. The last pattern
   compiled is kept, so testing many texts against one pattern compiles it
   once. */
ZEPH_STRUTIL_API int32_t RexpMatch(char const* pattern, char const* text, int32_t flags);

#ifdef __cplusplus
}
#endif

#endif /* ZEPH_STRUTIL_H */
