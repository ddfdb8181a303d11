/* The types that the C header of a form names (formc -h, ".fmh"): a program
 * includes this before the header. A field's number is a fmfield, the
 * form's checksum an Int; subform and message numbers are plain ints. */
#ifndef ZEPH_FORMDECL_H
#define ZEPH_FORMDECL_H

#include <stdint.h>

typedef int32_t fmfield;
#ifndef ZEPH_INT_DECLARED
#define ZEPH_INT_DECLARED
typedef int32_t Int;
#endif

#endif
