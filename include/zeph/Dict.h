// Data dictionary of the run-time layer: handles to descriptors, table and
// index slots of a schema, lookups by name, enumerations and the user's
// privileges. The schema behind a handle comes from the database library the
// program links (_GetSchPtr).
//
// The accessors (_GetTabPtr, _GetFldPtr, _GetIndPtr, _GetTabBuff) report an
// invalid handle ("IO_INV_HANDLE") and give null; they never index outside a
// descriptor's arrays.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <dbm/DbDescr.h>

#ifdef __cplusplus
class AnyValue;
class Expr;
class InCheck;
class String;
#endif

#ifdef __cplusplus
extern "C" {
#endif
#pragma GCC visibility push(default)

s_table* _GetTabPtr(int32_t handle);
s_field* _GetFldPtr(int32_t handle);
s_index* _GetIndPtr(int32_t handle);
char* _GetTabBuff(int32_t handle);
// The place of element `elem` of field handle `field` in its table's record
// buffer; null (reported as _GetFldPtr reports) for a bad handle or an
// element outside the field.
char* _GetFldBuff(int32_t field, int32_t elem);

// Whether a dictionary field is a time-stamp field: a creation (0x40),
// modification (0x80) or key creation (0x100) stamp. 0 for null.
int32_t _IsStampField(s_field const* field);

// Handles by name (compared case-blind on the stored length), -1 when none.
// FindDbTable looks in `schema` (0: the current schema).
int32_t FindDbTable(int32_t schema, char const* name);
int32_t FindDbField(int32_t table, char const* name);
int32_t FindDbIndex(int32_t table, char const* name);

// Table slots: _NewTabSlot takes the first free slot for `tab` (the table
// handle, -1 when all are taken); _FindTabSlot the slot of a table by name
// (0 none); _SetTabPtr puts a table into a slot; _FreeTbSlot empties it;
// _ChangeTabSlot moves a table to another free slot (the new handle, -1).
int32_t _NewTabSlot(s_schema* sp, s_table* tab);
int32_t _FindTabSlot(s_schema* sp, char const* name);
void _SetTabPtr(s_schema* sp, int32_t slot, s_table* tab);
void _FreeTbSlot(s_schema* sp, int32_t slot);
int32_t _ChangeTabSlot(s_schema* sp, int32_t from, int32_t to);
// The first index slot of `tab` with no index (its number, -1 none).
int32_t _FindIndSlot(s_table* tab);

// The schema name as slots compare it: the last path component, lower case,
// at most 10 characters, into `out` (11 bytes); returns out.
char* _AddSchemaSuffix(char* out, char const* name);

// The user's level on the schema (8, 4, 2, 1, 0 none): the descriptor's
// owner and the super-user hold 8.
int32_t _FindSchPrivg(s_schema* sp);
// The user's privilege bits on a table (owner and super-user: 1023).
int32_t _FindUserPrivg(s_table* tab);
// The user's privilege from a privilege array: the highest level (schema)
// or all bits (table) of the entries naming the user, a group of the user
// or everyone.
int32_t _PrivgOf(int32_t const* privs, int32_t count, int32_t schemaLevel);

// The value of item `name` of enumeration `enumName` in `sp`; false when
// there is none.
int32_t _FindEnumItem(s_schema* sp, char const* enumName, char const* name, int32_t* value);
// The items of enumeration `enumName` in `sp` as a message names them
// ("shelf = 0, lent = 1") in `out` of `outSize` bytes; null, with `out`
// empty, when `sp` has no such enumeration.
char* _EnumItemsText(s_schema const* sp, char const* enumName, char* out, size_t outSize);

// Enumerations kept in the schema descriptor: __AddEnumItem appends item
// `text` = `value` to enumeration `enumName`, making the enumeration (after
// the others) when it is new; a null text only makes it. 1, or 0 when
// refused (no name, 255 enumerations, 65535 items). __DropAllEnums frees
// them all. Names, texts and arrays are held with new[] (as the server-client
// library holds the enumerations it reads) and freed by __DropAllEnums.
int32_t __AddEnumItem(s_schema* sp, char const* enumName, char const* text, int32_t value);
void __DropAllEnums(s_schema* sp);

// The handle of another table of the table's schema with a field whose
// reference check looks its keys up in this table (tables not yet described
// are described first); -1 when none refers to it.
int32_t FindTabReference(int32_t table);

// ---- what the compilers and the designer define ------------------------------
// Design calls on the descriptors of either database library: they change
// the descriptors here and hand the change to the library's own calls.

// Nonzero when the process may add schemas, tables, indexes and
// enumerations (the start-up letters A and I take that right away).
int32_t GetAddPerm(void);

// The value of item `item` of enumeration `enumName` of schema handle
// `schema` (0: the current schema) into *value: 1, or 0 when there is none.
int32_t _FindDbEnumItemValue(int32_t schema, char const* enumName, char const* item, int32_t* value);
// Declares enumeration `name` of `nitems` items on schema handle `schema`;
// its items follow through _AddEnumItem. 0, or -1 with _io_errno_ 1 (the
// user may not alter the schema), 7 (the enumeration exists) or 2 (the
// library refused it).
int32_t _CreateEnum(int32_t schema, char const* name, int32_t nitems);
// Makes field handle `field` an enumerated field of enumeration `enumName`
// of its schema: its value check becomes the list of the items' values
// with their texts. 0, or -1 when the enumeration is unknown or the
// library refused the check.
int32_t SetEnumType(int32_t field, char const* enumName);
// Sets (null: removes) the value check of field handle `field`: 0 or -1.
int32_t SetInCheck(int32_t field, InCheck const* check);

// Value checks built item by item. CreateInList: a list check of `count`
// values (negated: the values are refused instead); CreateIntegrity: a
// check that looks the value up in index handle `index` of another table,
// the value being the index's last key part after `nkeys` leading parts,
// with `ndsp` fields shown as its description. Both are new objects the
// caller deletes; null for a negative count. The Add calls append a value
// or a field handle to the key or display values: 0, or -1 for a null
// check or value, a field handle that names no field, or more values than
// a check holds (65535).
InCheck* CreateInList(int32_t count, int32_t negated);
InCheck* CreateIntegrity(int32_t index, int32_t nkeys, int32_t ndsp, int32_t negated);
int32_t AddInCheckKeyVal(InCheck* check, AnyValue const* value);
int32_t AddInCheckDspVal(InCheck* check, AnyValue const* value);
int32_t AddInCheckKeyFld(InCheck* check, int32_t field);
int32_t AddInCheckDspFld(InCheck* check, int32_t field);
// Reading a check that looks its value up in another table: the index
// handle it names (-1 for another kind of check); the field handle of key
// value / display value n (-1 when that value is a constant or out of
// range); whether key value n is a constant (1) rather than a field (0;
// -1 out of range).
int32_t IntegrityIndex(InCheck const* check);
int32_t IntegrityGetKeyFld(InCheck const* check, int32_t n);
int32_t IntegrityKeyValConst(InCheck const* check, int32_t n);
int32_t IntegrityGetDspFld(InCheck const* check, int32_t n);

// Privileges. _AddGrantPrivilege adds `privilege` (table bits 1 insert, 2
// delete, 4 update, 8 select, and the same bits << 6 as grant options) to
// the entry of grantee `id` of `kind` (DB_PRIV_GROUP, _USER, _EVERYONE) of
// table handle `table`; the user must hold each bit given with its grant
// option. _AddSchemaPriv gives (add nonzero) or takes back the schema level
// `privilege` (1, 2, 4 or 8) of the grantee on schema handle `schema`; the
// user must hold level 8. Both change the descriptor only, for the
// library's _FlushTabPrivileges / _FlushSchPrivileges to store. 0, or -1
// with _io_errno_ 1 when refused (16 for a bad privilege or grantee).
int32_t _AddGrantPrivilege(int32_t table, int32_t privilege, int32_t id, int32_t kind);
int32_t _AddSchemaPriv(int32_t schema, int32_t privilege, int32_t id, int32_t kind, int32_t add);

// The checksum of the record layouts of schema handle `schema` (0: the
// current schema), 0..0xffff, that the declarations of a schema carry so a
// program can tell that the schema it opens is still the one it was built
// with. It covers each table (slot and name), its fields (name, type,
// length for numbers and texts, decimals, dimension) and its stored
// indexes (name, uniqueness,
// key fields), never offsets or record lengths, so a schema gives the same
// sum under either database library. -1 for a handle that names no open
// schema.
int32_t DbCheckSum(int32_t schema);

#pragma GCC visibility pop
#ifdef __cplusplus
}  // extern "C"
#endif

#ifdef __cplusplus
#pragma GCC visibility push(default)
// The enumeration resolver of a compiled expression: for an item, its value
// in values[0]; for an enumeration alone, every value and then 2147483647.
// The array is new[]-allocated and freed by the compiler.
typedef bool (*DbEnumResolver)(String const& enumName, String const& item, int32_t*& values);

// Compiles `text` as an expression of field handle `field` ("this" is the
// field, other names are fields of its table), enumeration names through
// `resolver` (may be null), and binds its names: the expression, or null
// when it does not compile or names what its table does not have. (The form
// over a stored expression is the C call DbExpr of Records.h.)
Expr* DbExpr(int32_t field, char const* text, DbEnumResolver resolver);
#pragma GCC visibility pop
#endif
