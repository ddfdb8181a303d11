// Values: a field element of a record buffer as an SQL value, an SQL value
// as a key bound in a record buffer, and the column kinds the engine
// declares to the evaluator and reports in row headers.
//
// SQL forms of the field kinds (declared type given to the evaluator; its
// first word fixes the affinity, the rest the kind, width and decimals):
//   kind      declared type          SQL value
//   number    INTEGER NUM(n)         integer (no decimals)
//             REAL NUM(n,d)          real, the stored value / 10^d
//   float     REAL FLOAT(n,d)        real
//   text      TEXT CHAR(n)           text up to its NUL; the empty text is NULL
//   date      TEXT DATE              'YYYY-MM-DD'
//   time      TEXT TIME              'HH:MM:SS'
//   logical   INTEGER LOGICAL        0 or 1
//   integer   INTEGER LONG           integer
//   object id INTEGER OBJECTID       class << 32 | instance
//   binary    BLOB BINARY            its 12 bytes
// The null element of every kind is NULL. A number of more than 15
// significant digits has no exact real: such values are kept beside the
// real they were read as (ExactValues), so that a plain column passes them
// through unchanged.
#pragma once

#include <dbm/DbDescr.h>
#include <zfound/Num.h>

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>

namespace qengine {

// Column kinds; the values are the field type codes (also the SQL type
// codes of the row header).
enum Kind : int32_t {
  kNumber = 0,
  kText = 1,
  kDate = 2,
  kTime = 3,
  kFloat = 4,
  kLogical = 5,
  kObjectId = 8,
  kBinary = 9,
  kInteger = 10,
  kUnknown = -1,
};

// A column as a declared type describes it.
struct ColumnType {
  Kind kind = kUnknown;
  int32_t width = 0;
  int32_t decimals = 0;
};

// The declared type of a field (see the table above).
std::string declaredType(s_field const* f);
// The column type a declared type names; kind kUnknown for other texts
// (null included).
ColumnType parseDeclaredType(char const* decl);

// Numbers read that have no exact real: per real read, the exact value, or
// a null Num when two values met that read as the same real.
class ExactValues {
public:
  // Notes that `exact` was read as `real` from a field.
  void note(double real, Num const& exact);
  // The exact value behind `real`; false when there is none, or it is
  // ambiguous.
  bool find(double real, Num& exact) const;
  // Marks `real` as passed through exactly.
  void passed(double real) { passed_.insert(real); }
  // True when a value read lost digits and was not passed through exactly
  // (it went into a computation).
  bool lost() const;
  // Takes the values `later` noted as if they had been noted here after
  // what this holds (a real met with two values stays without one).
  void absorb(ExactValues const& later);
  void clear() {
    values_.clear();
    passed_.clear();
  }

private:
  std::map<double, Num> values_;
  std::set<double> passed_;
};

// Sets the SQL result of element `elem` of field `f` in `record`.
void resultOf(sqlite3_context* ctx, s_field const* f, char* record, int32_t elem, ExactValues* exact);

// Which end of a key range a value sets.
enum class Bound { kLow, kHigh, kEqual };

// Writes `v` into element 0 of key field `f` of `record` as the given end
// of a key range (kEqual: an exact key). The range written holds every
// record whose value compares as the constraint asks (a value between two
// stored steps widens it); false when `v` cannot bound the field (a text
// that is no number for a numeric field, a date text that is not
// 'YYYY-MM-DD', NULL): the part is then left open. `exact` is cleared when
// an equal value does not give exactly one key.
bool setBound(s_field const* f, char* record, sqlite3_value* v, Bound b, bool* exact = nullptr);
// Writes `v` into element `elem` of field `f` of `record` exactly (NULL:
// the element's null value). False with `error` set when the value does
// not fit the field: a text longer than it, a number out of its range or
// with more decimals than it keeps, a text that is not a date or a time.
// A real that `exact` knows the value of (one read from a field of more
// than 15 digits) is that value to a field of more than 15 digits.
bool storeValue(s_field const* f, char* record, int32_t elem, sqlite3_value* v, std::string& error,
                ExactValues const* exact = nullptr);
// Writes the lowest or highest key value of text field `f` (element 0).
void setTextExtreme(s_field const* f, char* record, bool highest);

// 'YYYY-MM-DD' of a day number (Date value), 'HH:MM:SS' of a second of the
// day; empty for a value outside the calendar.
std::string isoDate(int32_t day);
std::string isoTime(int32_t seconds);
// The day number of an exact 'YYYY-MM-DD', the second of an exact
// 'HH:MM:SS'; false for any other text.
bool parseIsoDate(char const* text, int32_t& day);
bool parseIsoTime(char const* text, int32_t& seconds);

// A real as an exact decimal of at most 15 significant digits.
Num numOfReal(double v);
// An integer as an exact decimal.
Num numOfInt(int64_t v);

}  // namespace qengine
