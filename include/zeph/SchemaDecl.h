/* The types that the declarations of a schema name (ddlc -h, -H): a
 * program includes this before a schema's ".sch" (C) or ".hxx" (C++).
 * Table, field and index identifiers and the schema checksum are 32-bit
 * numbers; the C++ record classes derive from DbSet and hold their fields
 * in the foundation's value types. */
#ifndef ZEPH_SCHEMADECL_H
#define ZEPH_SCHEMADECL_H

#include <stdint.h>

typedef int32_t dbtable;
typedef int32_t dbfield;
typedef int32_t dbindex;
/* Int is declared by each of SchemaDecl.h, FormDecl.h and ReportDecl.h,
 * once. */
#ifndef ZEPH_INT_DECLARED
#define ZEPH_INT_DECLARED
typedef int32_t Int;
#endif

#ifdef __cplusplus
#include <zfound/Date.h>
#include <zfound/Num.h>
#include <zfound/String.h>
#include <zfound/Time.h>

typedef int32_t Integer;
typedef int32_t Long;
typedef double Float;
/* An object reference: the object id of the record it names. */
struct Object {
  uint32_t id[2];
};
/* A binary or text field: where its contents are kept. */
struct BinaryText {
  uint8_t place[12];
};
/* The base of the record class of each table. */
class DbSet {};
#endif

#endif
