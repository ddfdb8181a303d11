// The model of the form being compiled: the header, the field records in
// screen order with what the compiler keeps beside them, the value pool,
// the message symbols, the formal arguments and the enumerations; and the
// semantic operations the scanner and the parser call.
//
// Invariants: at most kMaxFields field records; the pool never passes
// kPoolSize bytes (a value that would is refused with E_POOL_FULL and
// stored nowhere); pool references are offsets from the start of the pool,
// -1 absent, 0 the empty string the pool begins with.
#pragma once

#include <zeph/Forms.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace formc {

constexpr int32_t kMaxFields = 128;
constexpr size_t kPoolSize = 28672;
constexpr int32_t kMaxArgs = 127;
constexpr int32_t kMaxGroups = 16;
constexpr int32_t kMaxBorders = 8;
constexpr int32_t kMaxSymbols = 64;
constexpr int32_t kMaxSchemas = 8;
constexpr int32_t kMaxInValues = 128;
constexpr size_t kMaxInValueLen = 80;
constexpr size_t kMaxExprText = 1030;
constexpr size_t kMaxString = 4095;
constexpr int32_t kNoValue = 0x7FFFFFFF;

// A stored expression, compiled again against the form's fields at the end.
struct StoredExpr {
  std::string text;
  char const* where;  // error key naming the clause (E_IN_CHECK, ...)
};

struct Subform {
  std::string name;
  std::vector<std::string> args;  // actual argument texts
};

// A field record and what the compiler keeps beside it.
struct Field {
  FmFieldDict d;
  std::string name;
  bool declared = false;
  std::string nextName, prevName;  // entry order by name ("" control field)
  bool hasNext = false, hasPrev = false;
  std::string refFirst, refLast;  // reference field's range
  int32_t refBy = -1;             // reference whose range claimed this field
  bool refBad = false;            // reference: its declaration was refused
  std::vector<StoredExpr> exprs;
  std::vector<Subform> subforms;  // subform record
  int32_t digits = 0;             // numeric: digit positions
  bool hasCheck = false;
  int32_t enumIndex = -1;       // enumeration of an enum field
  int32_t nSubforms = 0;        // subforms the field holds
  int32_t inTableDisplay = -1;  // display items of its in table check
};

struct EnumItem {
  std::string name;
  int32_t value = 0;
  std::string key, text;
};
struct FormEnum {
  std::string name;
  std::vector<EnumItem> items;
  bool generated = false;
  bool usable = false;
  // What its catalogue entry lacked when the form took it (the whole entry,
  // or lines of items a database enumeration gained): written by
  // commitEnumEntries once the form compiled, never for a form that failed.
  bool entryMissing = false;
  std::string addedItems;  // the items whose lines were missing, ", " between
  int32_t line = 0;        // the line that took it, for the warning
};

struct Formal {
  std::string name;
  int32_t dir = 1;
};

// A constant of a clause: its kind (the token of the last constant) and
// its text.
struct Constant {
  enum Kind {
    kString,
    kDecimal,
    kExponent,
    kInteger,
    kTrue,
    kFalse,
    kToday,
    kHour,
    kDay,
    kMonth,
    kYear,
    kNull,
    kEnv,
    kField,    // a key item naming a form field
    kDbField,  // a key item naming a database field (table.field)
  };
  Constant() = default;
  Constant(Kind k, std::string t) : kind(k), text(std::move(t)) {}
  Kind kind = kNull;
  std::string text;
  std::string descr;  // in-list description
  bool hasDescr = false;
};

struct Model {
  FormDict header;
  std::vector<Field> fields;
  std::vector<unsigned char> pool;
  bool poolFull = false;
  std::string image;
  std::vector<std::string> symbols;  // message symbols, upper case
  std::vector<int32_t> symbolText;   // their pool offsets
  std::vector<Formal> formals;
  std::vector<int32_t> schemas;  // open schema handles
  std::vector<std::string> schemaNames;
  // Schemas of the use clause that could not be opened: said once, with
  // why, so that the fields that name them say nothing more.
  std::vector<std::string> refusedSchemas;
  std::vector<std::string> msgtables;
  int32_t cur = 0;  // the record the next declaration names
  bool moreReported = false;
  int32_t langBits = 0;
  std::vector<std::string> methods;  // callback method names, registration order
  std::string baseName;
  FILE* out = nullptr;
};
Model& model();
// The form's enumerations (kept across the operands' compile start-ups,
// emptied after each file).
std::vector<FormEnum>& enums();

// Compile start-up: resets the model for `base`, writes the placeholder
// header to `out` and points the scanner at `source`.
void startCompile(FILE* out, std::string const& base, std::string const& source);

// Pool writers: the offset of the value, -1 when the pool is full (E_POOL_FULL).
int32_t poolString(std::string const& s);
// A string inside a record of consecutive values: always appended, even
// when empty (poolString gives the shared empty string at 0 for that).
int32_t poolText(std::string const& s);
int32_t poolU16(uint32_t v);
int32_t poolU32(uint32_t v);
int32_t poolBytes(void const* p, size_t n);
std::string poolStringAt(int32_t off);

// Field creation by the scanner: false when the table is full.
bool createField(uint16_t type, int32_t line, int32_t col, int32_t length, int32_t decimals, uint32_t attr,
                 uint32_t flags, bool keyZone, bool inMult);
// The image ended with the key zone still open (no '|'): the form has no
// key fields, so the key count goes back to 0 and no field keeps the key
// flag.
void dropKeyZone();
// Sets a field's type, length and decimals and derives its internal type
// and display length.
void setFieldType(Field& f, uint16_t type, int32_t length, int32_t decimals);
void computeDisplay(Field& f);
// Inserts a cleared internal record at `at` (internal field or subform
// record); -1 when the table is full.
int32_t insertRecord(int32_t at, uint16_t type);
int32_t findField(std::string const& name);

// Stores an expression (after the year/month/day rewrite): its pool offset,
// -1 when it does not compile (error `where`). `mayBeVoid` allows an
// expression without a value.
int32_t storeExpr(Field& f, std::string const& text, char const* where, bool mayBeVoid = false);

// The final checks after the last declaration: false on failure.
bool finalChecks();

// Enumerations.
void createEnum(std::string const& name);
void addEnumItem(std::string const& name, int32_t value);
int32_t findEnum(std::string const& name);
int32_t findEnumItemValue(int32_t e, std::string const& name);
// `fromDictionary`: the field takes the enumeration of its database field,
// and a malformed catalogue entry only warns (W_ENUM_MALFORMED).
// `s` in upper case; whether `s` is one identifier.
std::string upper(std::string s);
bool isWord(std::string const& s);

bool setEnumType(Field& f, int32_t e, bool fromDictionary = false);
bool generateEnum(FormEnum& e, char const* boundField = nullptr);
// The form enumeration for a database enumeration `name` with `items`: the
// form's own when it has the same items and values, else a new one; -1
// after E_CREATING_ENUM (the form's own differs).
int32_t dictionaryEnum(std::string const& name, std::vector<std::pair<std::string, int32_t>> const& items);
void clearEnums();
// Writes into the catalogue "forms" what the entries of the form's
// enumerations lacked, with a warning for each; after the form's outputs
// were written. False after E_ENUM_CATALOGUE (the form then fails).
bool commitEnumEntries();

// The compiled form writer (after a successful parse): 0, -1 on a write error.
int32_t writeForm();
// The C header writer: mode 0 compares with `f`, 1 writes; -1 on a difference
// or a write error.
int32_t writeHeader(FILE* f, int mode);

}  // namespace formc
