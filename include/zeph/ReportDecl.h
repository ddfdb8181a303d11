/* The types that the C header of a report names (rptc -h, ".rph"): a
 * program includes this before the header. A field's number is an
 * rpfield, the report's checksum an Int; zone numbers are plain ints. */
#ifndef ZEPH_REPORTDECL_H
#define ZEPH_REPORTDECL_H

#include <stdint.h>

typedef int32_t rpfield;
#ifndef ZEPH_INT_DECLARED
#define ZEPH_INT_DECLARED
typedef int32_t Int;
#endif

#endif
