// The keys of an index that an access path's values give.
#include "KeyRanges.h"

#include "TableModule.h"

#include <zeph/Records.h>
#include <zfound/Num.h>
#include <zfound/Portable.h>

#include <climits>
#include <cmath>
#include <cstring>

namespace qengine {

namespace {

// The stored forms of the lowest and highest value of each storage type,
// as both database libraries order them: the null value of every type is
// its lowest. (The client's highest date and time are those the library
// sends to the database server as its highest ones.)
constexpr int16_t kDateLowest = INT16_MIN, kDateHighest = 32766;
constexpr uint16_t kTimeLowest = 0, kTimeHighest = 43200;

// Writes the lowest or the highest value of `part`'s storage type into its
// field's first element; false for a type without them.
bool writeExtreme(s_field const* f, s_index_field const& part, char* record, bool highest) {
  char* p = _FldAddr(f, record, 0);
  if (p == nullptr) return false;
  switch (part.itype) {
    case DB_IT_TEXT: setTextExtreme(f, record, highest); return true;
    case DB_IT_BYTE: p[0] = char(highest ? INT8_MAX : INT8_MIN); return true;
    case DB_IT_SHORT: stshort(highest ? INT16_MAX : INT16_MIN, p); return true;
    case DB_IT_LONG: stlong(highest ? INT32_MAX : INT32_MIN, p); return true;
    case DB_IT_DATE: stshort(highest ? kDateHighest : kDateLowest, p); return true;
    case DB_IT_TIME: stshort(highest ? kTimeHighest : kTimeLowest, p); return true;
    // Infinities: the local library orders reals by value, and the client
    // library sends them to the server as its highest number and its null.
    case DB_IT_DOUBLE:
    case DB_IT_FLOAT: stdbl(highest ? HUGE_VAL : -HUGE_VAL, p); return true;
    case DB_IT_NUM: {
      // 2147483647 is the highest number, the default one null.
      Num const n = highest ? Num(2147483647) : Num();
      stnum(&n, p);
      return true;
    }
    // Words ordered by their unsigned bytes.
    case DB_IT_OBJECT:
    case DB_IT_BINARY: std::memset(p, highest ? 0xff : 0, part.len); return true;
    default: return false;
  }
}

// Writes `v` into part `part` as the given end of a range (kEqual: as an
// exact key, `exact` cleared when it gives no one key); false when the
// value bounds nothing of the part (see KeyRanges.h).
bool writeBound(s_table const* t, s_index_field const& part, char* record, sqlite3_value* v, Bound b,
                bool* exact = nullptr) {
  s_field const* f = keyPartField(t, part);
  if (f == nullptr) return false;
  // A text column compared with a number may be compared as a number.
  if (f->d.type == kText && sqlite3_value_type(v) != SQLITE_TEXT) return false;
  return setBound(f, record, v, b, exact);
}

}  // namespace

s_field const* keyPartField(s_table const* t, s_index_field const& part) {
  int32_t const f = (part.field & 0xff) - 1;
  if (f < 0 || f >= t->d.nfields) return nullptr;
  return &t->fields[f];
}

bool keyPartReversed(s_index_field const& part) { return overServerLibrary() && (part.flags & 1) != 0; }

bool keyPartFillable(s_table const* t, s_index_field const& part) {
  s_field const* f = keyPartField(t, part);
  if (f == nullptr || f->d.dim >= 2 || f->d.f_itype != part.itype) return false;
  if (part.itype == DB_IT_TEXT) return f->d.type == kText;
  return part.offset == f->d.offset && part.len == dbElemSize(part.itype, f->d.len);
}

bool keyPartOrdered(s_table const* t, s_index_field const& part) {
  s_field const* f = keyPartField(t, part);
  return f != nullptr && (f->d.type != kText || part.offset == f->d.offset);
}

bool writeRangeEnd(s_table const* t, KeyPath const& path, sqlite3_value** argv, char* record, bool first) {
  s_index const& ip = *path.index;
  int32_t const np = ip.d.nparts;
  int32_t const k = path.eq;
  // The side of a part's values this end holds: its lowest in the first
  // end, unless the part is ordered from its highest value down.
  auto lowSide = [&](s_index_field const& part) { return first != keyPartReversed(part); };
  int32_t bounded = 0;  // leading parts with a bound
  for (; bounded < k; ++bounded) {
    s_index_field const& part = ip.parts[bounded];
    if (!writeBound(t, part, record, argv[bounded], lowSide(part) ? Bound::kLow : Bound::kHigh)) break;
  }
  if (bounded == k && k < np) {
    s_index_field const& part = ip.parts[k];
    bool const low = lowSide(part);
    bool const has = low ? path.low : path.high;
    int32_t const at = low ? k : k + (path.low ? 1 : 0);
    if (has && writeBound(t, part, record, argv[at], low ? Bound::kLow : Bound::kHigh)) ++bounded;
  }
  if (bounded == 0) return false;
  for (int32_t j = bounded; j < np; ++j) {
    s_index_field const& part = ip.parts[j];
    s_field const* f = keyPartField(t, part);
    if (!keyPartFillable(t, part) || !writeExtreme(f, part, record, !lowSide(part))) return false;
  }
  return true;
}

int32_t writeExactKey(s_table const* t, KeyPath const& path, sqlite3_value** argv, char* record) {
  int32_t j = 0;
  for (bool exact = true; j < path.eq; ++j)
    if (!writeBound(t, path.index->parts[j], record, argv[j], Bound::kEqual, &exact) || !exact) break;
  return j;
}

}  // namespace qengine
