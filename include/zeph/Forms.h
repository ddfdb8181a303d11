// The forms run time's compile side: the header and field records of a
// compiled form with their stored forms, the subform list reader, the form
// expression and the mask compiler.
//
// Stored forms (big-endian, no padding; docs/formats.md gives the byte
// tables): FormDict::store writes kFormDictSize bytes beginning with the
// 16-bit magic (413 in a completed file, 0 in one still being written);
// FmFieldDict::store writes kFieldDictSize bytes. References into the form's
// value pool are 32-bit offsets from the start of the pool, -1 when absent;
// the pool begins with an empty string, so an empty string is offset 0.
//
// The loaders read exactly those bytes and refuse a short read; they check
// nothing else, the caller bounds-checks every count and offset against what
// it loaded (FormFile does, for the whole file).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <zfound/FieldExpr.h>
#include <zfound/String.h>

#pragma GCC visibility push(default)

// Field types of a form.
struct FormRep {
  enum FldType : uint16_t {
    kChar = 0,
    kNumeric = 1,
    kDate = 2,
    kTime = 3,
    kMultiple = 4,
    kSubform = 5,
    kGrouped = 6,
    kFloat = 7,
    kLogical = 8,
    kReference = 9,
  };
  // Internal (program) types of a field, as the C header names them.
  enum IntType : uint16_t {
    kString = 0,
    kInteger = 1,
    kShort = 2,  // printed "Integer" as well
    kLong = 3,
    kDouble = 4,
    kDateT = 5,
    kTimeT = 6,
    kFloatT = 7,
    kNum = 8,
  };
};

// The magic number of a completed compiled form.
constexpr uint16_t kFormMagic = 413;

// The header record of a compiled form.
struct FormDict {
  uint16_t magic = 0;
  char name[9] = {};      // form name, at most 8 characters
  char version[23] = {};  // version text, at most 22 characters
  uint16_t nkeys = 0;     // key fields
  uint16_t nfields = 0;   // field records, control and internal fields included
  uint16_t nlines = 0;    // lines of the screen
  uint16_t width = 0;     // widest line
  uint16_t nmsgs = 0;     // message symbols
  uint16_t nschemas = 0;
  uint16_t nargs = 0;     // formal arguments
  uint16_t imageLen = 0;  // bytes of the screen image
  uint16_t poolLen = 0;   // bytes of the value pool
  uint16_t nmsgtables = 0;
  int32_t label = -1;      // pool: window label
  int32_t msgs = -1;       // pool: first message text
  int32_t msgtables = -1;  // pool: first msgtable entry (three strings each)
  int32_t schema = -1;     // pool: default schema name
  int32_t args = -1;       // pool: formal arguments, 32-bit field indices
  uint32_t border = 0;
  uint32_t background = 0;
  uint16_t originRow = 0xFFFF;
  uint16_t originCol = 0xFFFF;
  uint16_t firstKeys = 0;  // leading key fields up to the first subform
  uint8_t ignored = 0;     // ignored commands
  uint8_t confirm = 0;     // confirmed commands; 0x20 full screen, 0x40 no control field
  uint8_t options = 0;     // 0x01 autowrite, 0x02 display status

  static constexpr size_t kStoredSize = 2 + 9 + 23 + 10 * 2 + 5 * 4 + 2 * 4 + 3 * 2 + 3;
  // Writes the stored form; false on a write error.
  bool store(FILE* f) const;
  // Reads a stored form; false on a short read.
  bool load(FILE* f);
};

// Field flag bits.
enum : uint32_t {
  kFmRequired = 0x1,
  kFmDisplayOnly = 0x2,
  kFmSkip = 0x4,
  kFmAutoEnter = 0x8,
  kFmAutoDup = 0x10,
  kFmUnique = 0x20,
  kFmSign = 0x40,
  kFmThousands = 0x80,
  kFmCheckDigitMask = 0x300,  // check-digit style << 8
  kFmNumStyleMask = 0xC00,    // numeric display style << 10
  kFmManualHelp = 0x1000,
  kFmHasBefore = 0x2000,
  kFmHasAfter = 0x4000,
  kFmInMultiple = 0x8000,
  kFmKey = 0x10000,
  kFmInternal = 0x20000,
  kFmEnum = 0x40000,
  kFmHidden = 0x80000,
  kFmAutoIncr = 0x100000,
  kFmDescending = 0x200000,  // the in-table lookup runs descending
  kFmHelpIn = 0x400000,      // the in list or table is the field's help
};

// Callback slots of a field.
enum : int { kFmCbBefore = 0, kFmCbAfter = 1, kFmCbHelp = 2, kFmCbSubform = 3 };

// One field record of a compiled form.
struct FmFieldDict {
  uint16_t type = 0;   // FormRep::FldType
  uint16_t itype = 0;  // FormRep::IntType
  uint16_t line = 0;
  uint16_t col = 0;
  uint16_t length = 0;
  uint16_t decimals = 0;
  uint16_t dispLength = 0;
  uint16_t rows = 0;      // multi-line: rows; subform record: entries
  uint16_t dispRows = 0;  // multi-line: rows shown
  uint16_t span = 0;      // group, multi-line: records spanned
  int16_t father = -1;    // innermost enclosing group or multi-line field
  int16_t next = -1;      // entry order
  int16_t prev = -1;
  int16_t checkAfter = -1;  // group checked after this field
  uint8_t argDir = 0;       // formal argument direction (0 none, 1 in, 2 out, 3 in-out)
  uint8_t multFlags = 0;    // multi-line: 0x20 ignore add, 0x40 ignore delete, 0x80 ignore insert
  uint8_t leftBorder = 0;   // multi-line: border characters
  uint8_t rightBorder = 0;
  uint16_t rightCol = 0;  // multi-line: column of ']'
  int16_t helpSym = -1;   // message symbols, -1 none
  int16_t errorSym = -1;
  int16_t descrSym = -1;
  uint32_t attr = 0;   // text attribute
  uint32_t flags = 0;  // kFm* bits
  int32_t autoIncr = 0;
  int32_t dbField = -1;  // database field handle
  // Pool references (offsets, -1 absent).
  int32_t dbTable = -1;
  int32_t dbName = -1;
  int32_t name = -1;
  int32_t deflt = -1;
  int32_t is = -1;
  int32_t check = -1;
  int32_t mask[3] = {-1, -1, -1};
  int32_t help = -1;
  int32_t error = -1;
  int32_t descr = -1;
  int32_t displayWhen = -1;
  int32_t skipWhen = -1;
  int32_t beforeWhen = -1;
  int32_t afterWhen = -1;
  int32_t inCheck = -1;   // in list or in table record
  int32_t subforms = -1;  // subform record: first entry
  int32_t refFirst = -1;  // reference: names of its first and last field
  int32_t refLast = -1;
  int32_t callbacks[4] = {-1, -1, -1, -1};  // method names

  static constexpr size_t kStoredSize = 14 * 2 + 4 + 2 + 3 * 2 + 4 * 4 + 24 * 4;
  bool store(FILE* f) const;
  bool load(FILE* f);
};

// The run-time side of a subform holder: subform `n` of the list that the
// subform record's entries begin at `first` in `pool` (poolLen bytes): its
// name and its number of actual arguments. False when there is no entry n
// or the list runs outside the pool.
struct FmFieldRep {
  static bool subformInfo(unsigned char const* pool, size_t poolLen, int32_t first, int32_t n, std::string& name,
                          int32_t& nargs);
};

// A whole compiled form as a loader reads it back.
// What a compiled form took from the dictionary of one schema of its use
// clause: the schema's name, the schema slot its fields' database handles
// carry (bits 16-23) and the sum (dictFieldSum) over those fields, in field
// order. Stored after the pool (docs/formats.md, "Dictionary sums").
struct FormSchemaSum {
  std::string name;
  uint8_t slot = 0;
  uint32_t sum = 0;
};

// The sum of what a form takes from the dictionary for database field
// handle `field` (its type, length, decimals and dimension, whether it may
// be null, its mask, default and check texts, its value check and its
// enumeration's name), added to `sum`; a field that is no longer there
// gives a sum of its own. Computed alike by either database library, so a
// difference means the schema changed.
uint32_t dictFieldSum(int32_t field, uint32_t sum);
// The sums of the section after the pool: "FMDS", a 16-bit count, then per
// schema its slot (1 byte), its name (zero-ended, at most 64 bytes) and its
// 32-bit sum. storeSchemaSums writes nothing for an empty list.
bool storeSchemaSums(FILE* f, std::vector<FormSchemaSum> const& sums);

struct FormFile {
  FormDict header;
  std::vector<unsigned char> image;
  std::vector<FmFieldDict> fields;
  std::vector<unsigned char> pool;
  // The dictionary sums; empty for a form compiled without them.
  std::vector<FormSchemaSum> schemaSums;

  // Reads `path`: false, with `error` saying why, when the file cannot be
  // opened, is short, has not the magic 413, or holds a count, a pool
  // reference, a field number or a message symbol that does not fit it, or
  // bytes after the pool that are no whole section of dictionary sums.
  bool load(char const* path, std::string& error);
  // The zero-ended string at pool offset `off` ("" for -1 or outside).
  std::string poolString(int32_t off) const;
};

// An expression of a form: names are the form's fields ("this": the field
// the expression belongs to), msgtable entries and enumeration items come
// through the two resolvers.
class FormExpr : public FieldExpr {
public:
  // Tells whether a name is a msgtable entry of the form (nonzero: yes).
  using MsgTabResolver = int (*)(char const* name);
  // The value of an enumeration item: see Expr's enumeration resolver.
  using EnumResolver = bool (*)(String const& enumName, String const& item, int32_t*& values);

  FormExpr() = default;
  // Compiles `text` with the resolvers (either may be null); isNull() and
  // errorDescr() tell whether it compiled.
  FormExpr(String const& text, MsgTabResolver msgTab, EnumResolver enums);

  // Binds the expression's field names against `names` (index = field
  // number), the expression's own field being `self`. False, with
  // `unknown` the first name that is no field, when a name is not found.
  bool resolveFields(std::vector<std::string> const& names, int32_t self, std::string& unknown);

  // Appends the stored form (Expr::store) to `out`.
  void appendCode(std::vector<unsigned char>& out) const;

  int32_t fieldNumber(String const& name) const override;
  bool fieldValue(int32_t number, AnyValue& out) const override;

private:
  std::vector<std::string> const* names_ = nullptr;
  int32_t self_ = -1;
  mutable std::string unknown_;
};

// Compiles a display mask into its three strings: the mask text, the edit
// text and the check text. False when the mask does not compile.
bool compileMask(char const* mask, std::string out[3]);

#pragma GCC visibility pop
