// The checks a record passes before either database library writes it,
// and the initial values a new record starts with: one evaluator for both
// libraries, so that a program gets the same answer from each.
//
// Checks, field by field in order and then the table's, each with the
// detail number _CheckRecord answers (its text is "(D<n>)" of the
// database catalogue, the field's name, or the table's, in its "%s"):
//   1  a not-null field other than a stamp field is null
//   2  a value list (in-list check) refuses an element's value: the value
//      is not among the key values, or is among them when negated (a list
//      built from an enumeration's values is checked the same way)
//   3  a value table (reference check) finds no record with the element's
//      value through its index (finds one, when negated); a key value that
//      is an object id names a field of the record, another is a constant
//   4  the field's check expression does not hold
//   5  the table's check expression does not hold
// A refusal of a reference names the record looked for (its table and key
// values) and one of an enumerated field's list names the enumeration and
// its items: _detailText gives them when it is asked for the refusal
// _CheckRecord made last.
// A record changed from one read before (_CheckRecordChange) is not
// refused for a field it leaves as it was when the record read failed that
// field's checks too: a rule made after the record was written (ddlc -f
// keeps the records that break it) holds for the values written from then
// on, not for those the record already had.
// A null value passes every check of its field, 2 to 4 (there is nothing
// to look up or to compare: the field is optional, and a value that must be
// there is a not-null field); a field's check is evaluated only over a
// value, so that a relation or a range ("this >= 0", "this between 1450
// and 2100") limits the values given without making the field required.
// An expression holds unless it gives false, and one that cannot be
// evaluated does not hold. Names in
// the expressions are the table's fields, `this` the expression's own field
// (FieldExpr, the foundation's binding that the server's expressions use).
//
// Invariants: checking reads the record and changes nothing: a value table
// is looked up with a key record of its own (_FindKey), never through a
// table's record buffer; a check naming an index that does not exist (a
// dropped one) has nothing to look up and accepts.
#include <zeph/Dict.h>
#include <zeph/Records.h>

#include <dbm/DbInterface.h>

#include <zfound/Date.h>
#include <zfound/FieldExpr.h>
#include <zfound/InCheck.h>
#include <zfound/MsgTable.h>
#include <zfound/Num.h>
#include <zfound/ObjectId.h>
#include <zfound/Portable.h>
#include <zfound/Time.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

namespace {

// The refusal _CheckRecord (or _CheckRecordChange) made last: its detail
// number, the field it named and the further words of its text ((D2E):
// the enumeration and its items; (D3R): the table and the key looked for).
struct LastRefusal {
  int32_t code = 0;
  std::string field;
  std::vector<std::string> words;
};

LastRefusal& lastRefusal() {
  static LastRefusal r;
  return r;
}

// 10 to the power `n` (n <= 28), as a number.
Num powerOfTen(int32_t n) {
  Num p = toNum(int32_t(1));
  for (int32_t i = 0; i < n; ++i) NumMulL(&p, 10);
  return p;
}

// The value of element `elem` of `f` in `record`, in the kind of its type:
// a number (a scaled integer with its decimals), a text, a date or a time;
// the null of that kind for a null element.
AnyValue valueOf(s_field const* f, char const* record, int32_t elem) {
  auto p = reinterpret_cast<uint8_t const*>(_FldAddr(f, const_cast<char*>(record), elem));
  bool null = !p || _IsNull(f, record, elem);
  switch (f->d.f_itype) {
    case DB_IT_TEXT:
      return null ? AnyValue(String())
                  : AnyValue(String(reinterpret_cast<char const*>(p), strnlen((char const*)p, f->d.len)));
    case DB_IT_DATE: return null ? AnyValue(Date()) : AnyValue(Date(int16_t(ldshort(p))));
    case DB_IT_TIME: return null ? AnyValue(Time()) : AnyValue(Time(uint16_t(ldushort(p))));
    case DB_IT_OBJECT: return AnyValue(ObjectId(uint32_t(ldlong(p)), uint32_t(ldlong(p + 4))));
    default: break;
  }
  Num n;
  if (!null) {
    switch (f->d.f_itype) {
      case DB_IT_BYTE: LToNum(int32_t(int8_t(p[0])), n); break;
      case DB_IT_SHORT: LToNum(int32_t(ldshort(p)), n); break;
      case DB_IT_LONG: LToNum(ldlong(p), n); break;
      case DB_IT_DOUBLE:
      case DB_IT_FLOAT: FToNum(lddbl(p), &n); break;
      case DB_IT_NUM:
        if (ldnum(&n, reinterpret_cast<char const*>(p)) != 0) n = Num();
        break;
      default: return AnyValue();
    }
    bool scaled = f->d.type == 0 && f->d.dec > 0 &&
                  (f->d.f_itype == DB_IT_BYTE || f->d.f_itype == DB_IT_SHORT || f->d.f_itype == DB_IT_LONG);
    if (scaled) n = n / powerOfTen(f->d.dec);
  }
  return AnyValue(n);
}

// Sets element `elem` of `f` in `record` to `v` converted to the field's
// kind (null for a null value); false when it does not fit the field.
bool putValue(s_field const* f, char* record, int32_t elem, AnyValue const& v) {
  char* p = _FldAddr(f, record, elem);
  if (!p) return false;
  if (v.isNull()) {
    _InitDbField(f, record, elem);
    return true;
  }
  int32_t size = dbElemSize(f->d.f_itype, f->d.len);
  switch (f->d.f_itype) {
    case DB_IT_TEXT: {
      String s = toString(v);
      size_t n = std::min<size_t>(size_t(s.length()), f->d.len);
      std::memset(p, 0, size_t(size));
      std::memcpy(p, toCharPtr(s), n);
      return true;
    }
    case DB_IT_DATE: {
      Date d = toDate(v);
      if (d.isNull() || d.value() < -32767 || d.value() > 32766) return false;
      stshort(int16_t(d.value()), p);
      return true;
    }
    case DB_IT_TIME: {
      Time t = toTime(v);
      if (t.isNull()) return false;
      stshort(int16_t(t.toShort()), p);
      return true;
    }
    case DB_IT_OBJECT: {
      ObjectId id = toObjectId(v);
      stlong(int32_t(id.classId()), p);
      stlong(int32_t(id.instId()), p + 4);
      return true;
    }
    case DB_IT_DOUBLE:
    case DB_IT_FLOAT: {
      Num n = toNum(v);
      if (n.isNull()) return false;
      stdbl(NumToF(&n), p);
      return true;
    }
    case DB_IT_NUM: {
      Num n = toNum(v);
      if (n.isNull()) return false;
      stnum(&n, p);
      return true;
    }
    default: break;
  }
  Num n = toNum(v);
  if (n.isNull()) return false;
  if (f->d.type == 0 && f->d.dec > 0) n = n * powerOfTen(f->d.dec);
  NumRound(&n, 0);
  if (n > toNum(int32_t(2147483647)) || n < toNum(int32_t(-2147483647))) return false;
  int32_t i = NumToL(&n);
  switch (f->d.f_itype) {
    case DB_IT_BYTE:
      if (i < -127 || i > 127) return false;
      p[0] = char(int8_t(i));
      return true;
    case DB_IT_SHORT:
      if (i < -32767 || i > 32767) return false;
      stshort(int16_t(i), p);
      return true;
    case DB_IT_LONG: stlong(i, p); return true;
    default: return false;
  }
}

// An expression of table `t` evaluated over `record`: names are the
// table's fields, `this` field `own` (-1 for the table's own expression).
class RecordExpr : public FieldExpr {
public:
  RecordExpr(Expr const& e, s_table const* t, int32_t own, char const* record)
      : FieldExpr(e), t_(t), own_(own), record_(record) {}

  int32_t fieldNumber(String const& name) const override {
    if (name.isNull()) return own_;
    for (int32_t i = 0; i < t_->d.nfields; ++i)
      if (t_->fields[i].d.name && strcasecmp(t_->fields[i].d.name, toCharPtr(name)) == 0) return i;
    return -1;
  }
  bool fieldValue(int32_t number, AnyValue& out) const override {
    if (number < 0 || number >= t_->d.nfields) return false;
    out = valueOf(&t_->fields[number], record_, 0);
    return true;
  }

private:
  s_table const* t_;
  int32_t own_;
  char const* record_;
};

// Whether a check expression holds over the record (FieldExpr::holds).
bool holds(Expr const* e, s_table const* t, int32_t own, char const* record) {
  return RecordExpr(*e, t, own, record).holds();
}

// The index a reference check names, when it exists; null otherwise.
s_index* referencedIndex(Integrity* check, int32_t& handle) {
  ObjectId const& id = check->index();
  handle = int32_t(id.instId());
  if (id.classId() != 0 || dbSchemaSlot(handle) < 1 || dbSchemaSlot(handle) > kDbMaxSchemas) return nullptr;
  s_schema* sp = _GetSchPtr(handle & 0xff0000);
  int32_t slot = dbTableSlot(handle);
  if (!sp || !sp->tables || slot < 1 || slot > kDbMaxTables || !sp->tables[slot].tab) return nullptr;
  s_table* rt = _GetTabPtr(handle & 0xffff00);
  int32_t n = dbLowByte(handle);
  if (!rt || !rt->indexes || n >= rt->nindexes || rt->indexes[n].d.nparts < 1) return nullptr;
  return &rt->indexes[n];
}

// The text of a key value as a refusal shows it.
std::string valueText(AnyValue const& v) {
  String const s = toString(v);
  return s.isNull() ? std::string() : std::string(toCharPtr(s));
}

// Whether a reference check accepts element `elem` of field `own` of `t`;
// when it does not, `missing` takes the table looked in and the key values
// looked for.
bool referenceHolds(Integrity* check, s_table const* t, int32_t own, char const* record, int32_t elem,
                    std::vector<std::string>* missing = nullptr) {
  int32_t index = 0;
  s_index* ip = referencedIndex(check, index);
  if (!ip) return true;
  s_table* rt = _GetTabPtr(index & 0xffff00);
  if (!rt) return true;
  // The key's parts: the key values in order, or this field alone.
  std::vector<AnyValue> parts;
  int32_t nk = check->nKeyValues();
  if (nk == 0) parts.push_back(valueOf(&t->fields[own], record, elem));
  for (int32_t i = 0; i < nk && i < ip->d.nparts; ++i) {
    AnyValue const* k = check->keyValue(i);
    if (!k) return true;
    if (k->getType() == AnyValue::T_OBJID) {
      // A field of this record: (0, its handle).
      int32_t fh = k->y(), fn = dbLowByte(fh) - 1;
      if (k->x() != 0 || fn < 0 || fn >= t->d.nfields) return true;
      parts.push_back(valueOf(&t->fields[fn], record, fn == own ? elem : 0));
    } else {
      parts.push_back(*k);
    }
  }
  std::vector<char> key(size_t(rt->d.len) + 4, 0);
  for (size_t i = 0; i < parts.size(); ++i) {
    if (parts[i].isNull()) return true;
    s_field const* kf = dbLowByte(ip->parts[i].field) >= 1 && dbLowByte(ip->parts[i].field) <= rt->d.nfields
                            ? &rt->fields[dbLowByte(ip->parts[i].field) - 1]
                            : nullptr;
    if (!kf || !putValue(kf, key.data(), 0, parts[i])) return check->negation();
  }
  int32_t nparts = int32_t(parts.size()) < ip->d.nparts ? int32_t(parts.size()) : 0;
  int32_t found = _FindKey(nullptr, index, key.data(), nparts ? (1 | 0x20) : 1, nparts, nullptr, 0);
  bool const accepted = (found > 0) != check->negation();
  if (!accepted && missing && !check->negation()) {
    std::string shown;
    for (AnyValue const& p : parts) shown += (shown.empty() ? "" : ", ") + valueText(p);
    *missing = {rt->d.name, shown};
  }
  return accepted;
}

// The first of the rules given (`notNull`, a value check, a check
// expression) that element values of field `i` in `record` fail: its
// detail number, or 0; a refused reference puts what it looked for in
// `missing`.
int32_t rulesRefusal(s_table const* t, int32_t i, char const* record, bool notNull, InCheck* check, Expr const* expr,
                     std::vector<std::string>* missing = nullptr) {
  s_field const* f = &t->fields[i];
  if (notNull && _IsNull(f, record, 0)) return 1;
  if (check && *check && check->getType() != InCheck::NOCHECK) {
    int32_t n = f->d.dim ? f->d.dim : 1;
    for (int32_t e = 0; e < n; ++e) {
      if (_IsNull(f, record, e)) continue;
      if (check->getType() == InCheck::INLIST) {
        AnyValue v = valueOf(f, record, e);
        if (!InCheckAccepts(check, &v)) return 2;
      } else if (!referenceHolds(static_cast<Integrity*>(check), t, i, record, e, missing)) {
        return 3;
      }
    }
  }
  if (expr && !expr->isNull() && !_IsNull(f, record, 0) && !holds(expr, t, i, record)) return 4;
  return 0;
}

// The first check of field `i` that element values of `record` fail: its
// detail number, or 0.
int32_t fieldRefusal(s_table const* t, int32_t i, char const* record, std::vector<std::string>* missing = nullptr) {
  s_field const* f = &t->fields[i];
  return rulesRefusal(t, i, record, (f->d.flags & 1) && !_IsStampField(f), f->incheck, f->check, missing);
}

// True when field `f` holds the same values in records `a` and `b`.
bool sameValues(s_field const* f, char const* a, char const* b) {
  int32_t const n = f->d.dim ? f->d.dim : 1;
  size_t const size = size_t(dbElemSize(f->d.f_itype, f->d.len));
  for (int32_t e = 0; e < n; ++e) {
    char const* p = _FldAddr(f, const_cast<char*>(a), e);
    char const* q = _FldAddr(f, const_cast<char*>(b), e);
    if (!p || !q || std::memcmp(p, q, size) != 0) return false;
  }
  return true;
}

// The words after the field's name in the refusal of an enumerated field
// (`field` its handle) whose list refused its value: the enumeration and
// its items; none for another field.
std::vector<std::string> enumWords(s_table const* t, int32_t field) {
  char const* name = _FldEnumName(field);
  char items[1024];
  if (!name || !*name || !_EnumItemsText(t->schema, name, items, sizeof items)) return {};
  return {name, items};
}

// _CheckRecord, and with `before` _CheckRecordChange.
int32_t checkRecord(int32_t table, char const* record, char const* before, char* field, size_t fieldSize) {
  lastRefusal() = LastRefusal{};
  s_table* t = _GetTabPtr(table & 0xffff00);
  if (!t || !record) return 0;
  auto name = [&](char const* text) {
    if (field && fieldSize) std::snprintf(field, fieldSize, "%s", text ? text : "");
  };
  for (int32_t i = 0; i < t->d.nfields; ++i) {
    std::vector<std::string> missing;
    int32_t const code = fieldRefusal(t, i, record, &missing);
    if (code == 0) continue;
    s_field const* f = &t->fields[i];
    if (before && sameValues(f, record, before) && fieldRefusal(t, i, before) != 0) continue;
    name(f->d.name);
    LastRefusal& last = lastRefusal();
    last.code = code;
    last.field = f->d.name ? f->d.name : "";
    if (code == 3) last.words = missing;
    if (code == 2) last.words = enumWords(t, (table & 0xffff00) | (i + 1));
    return code;
  }
  if (t->check && !t->check->isNull() && !holds(t->check, t, -1, record)) {
    name(t->d.name);
    return 5;
  }
  return 0;
}

// `text` with each "%s" in turn replaced by the next of `words` (an
// empty text when they run out).
std::string fillWords(std::string text, std::vector<std::string> const& words) {
  size_t at = 0;
  for (std::string const& w : words) {
    at = text.find("%s", at);
    if (at == std::string::npos) break;
    text.replace(at, 2, w);
    at += w.size();
  }
  while ((at = text.find("%s")) != std::string::npos) text.erase(at, 2);
  return text;
}

}  // namespace

int32_t _CheckRecord(int32_t table, char const* record, char* field, size_t fieldSize) {
  return checkRecord(table, record, nullptr, field, fieldSize);
}

int32_t _CheckRecordChange(int32_t table, char const* record, char const* before, char* field, size_t fieldSize) {
  return checkRecord(table, record, before, field, fieldSize);
}

int32_t _CheckFieldRules(int32_t table, int32_t field, char const* record, int32_t notNull, InCheck* check,
                         Expr const* expr) {
  s_table* t = _GetTabPtr(table & 0xffff00);
  if (!t || !record || field < 0 || field >= t->d.nfields) return 0;
  return rulesRefusal(t, field, record, notNull != 0, check, expr);
}

char const* _detailMsg(int32_t code) {
  char key[16];
  std::snprintf(key, sizeof key, "(D%d)", int(code));
  return __DbErrmsg(key);
}

char* _detailText(int32_t code, char const* field, char* out, size_t outSize) {
  if (!out || outSize == 0) return out;
  std::string const name = field ? field : "";
  LastRefusal const& last = lastRefusal();
  std::string d;
  if (last.code == code && last.field == name && last.words.size() == 2 && (code == 2 || code == 3)) {
    std::vector<std::string> words{name};
    words.insert(words.end(), last.words.begin(), last.words.end());
    d = fillWords(__DbErrmsg(code == 2 ? "(D2E)" : "(D3R)"), words);
  } else {
    char const* m = _detailMsg(code);
    d = m ? m : "";
    size_t at = d.find("%s");
    if (at != std::string::npos)
      d.replace(at, 2, name);
    else
      d += " " + name;
  }
  std::snprintf(out, outSize, "%s", d.c_str());
  return out;
}

int32_t _InitDbRecord(int32_t table, char* record) {
  s_table* t = _GetTabPtr(table & 0xffff00);
  if (!t || !record) return -1;
  for (int32_t i = 0; i < t->d.nfields; ++i) {
    s_field const* f = &t->fields[i];
    int32_t n = f->d.dim ? f->d.dim : 1;
    for (int32_t e = 0; e < n; ++e) _InitDbField(f, record, e);
  }
  // Defaults in field order, each over the record as made so far (as the
  // server makes its records); a value that does not fit stays null.
  for (int32_t i = 0; i < t->d.nfields; ++i) {
    s_field const* f = &t->fields[i];
    if (!f->deflt || f->deflt->isNull()) continue;
    RecordExpr x(*f->deflt, t, i, record);
    AnyValue v = x.value();
    if (v.isVoid()) continue;
    int32_t n = f->d.dim ? f->d.dim : 1;
    for (int32_t e = 0; e < n; ++e)
      if (!putValue(f, record, e, v)) _InitDbField(f, record, e);
  }
  return 0;
}
