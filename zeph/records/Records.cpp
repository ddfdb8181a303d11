// Field elements of a record buffer, value checks, field expressions and
// display masks in their stored forms.
//
// Every stored form that reaches these functions comes from a file: its
// length is checked against what the caller has, and its body is checked as
// it is read, so a damaged form gives null rather than a half-made object.
#include <zeph/Dict.h>
#include <zeph/Proc.h>
#include <zeph/Records.h>

#include <dbm/DbInterface.h>

#include <zfound/EditMask.h>
#include <zfound/Format.h>
#include <zfound/Date.h>
#include <zfound/Environ.h>
#include <zfound/Expr.h>
#include <zfound/InCheck.h>
#include <zfound/LoopConnection.h>
#include <zfound/Num.h>
#include <zfound/ObjectId.h>
#include <zfound/Portable.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// The stored form is a 2-byte little-endian total length followed by 32-bit words, so a length of
// 14 holds 3 words. The length must cover at least one word, fit within avail and leave no partial
// word. The words go through a LoopConnection, and the object is built from the kind read first.
// The caller owns the result, which is made with new.
InCheck* LoadInCheck(void const* stored, int32_t avail) {
  if (!stored || avail < 2) return nullptr;
  auto p = static_cast<uint8_t const*>(stored);
  int32_t len = ldLe16(p);
  if (len < 6 || len > avail || (len - 2) % 4 != 0) return nullptr;
  std::vector<uint32_t> words;
  for (int32_t at = 2; at < len; at += 4) words.push_back(uint32_t(ldlong(p + at)));
  LoopConnection c(int32_t(words.size()) + 1);
  c.feed(words);
  int32_t kind = InCheck::receive(c);
  InCheck* check = nullptr;
  if (kind == InCheck::INLIST)
    check = new InList(c);
  else if (kind == InCheck::INTEGRITY)
    check = new Integrity(c);
  else if (kind == InCheck::NOCHECK && !c.bad())
    check = new InCheck();
  // The form is refused if reading went bad or any word was left unread, so trailing data is not
  // ignored.
  if (!check || c.bad() || c.wordsLeft() != 0) {
    delete check;
    return nullptr;
  }
  return check;
}

// Writes the form that LoadInCheck reads, with a null check stored as the empty check. A total
// over 65535 cannot fit the 16-bit length, so it gives null with *len 0. The buffer comes from
// def_Alloc and is released with def_Free, as moveIndexRefs does.
uint8_t* StoreInCheck(InCheck const* check, int32_t* len) {
  LoopConnection c;
  if (check)
    check->send(c);
  else
    InCheck::sendEmpty(c);
  std::vector<uint32_t> words = c.words();
  int64_t n = 2 + 4 * int64_t(words.size());
  if (n > 65535) {
    *len = 0;
    return nullptr;
  }
  auto out = static_cast<uint8_t*>(def_Alloc(size_t(n), __FILE__, __LINE__));
  // The length goes low byte first, matching ldLe16 in LoadInCheck.
  out[0] = uint8_t(n & 0xff);
  out[1] = uint8_t(n >> 8);
  for (size_t i = 0; i < words.size(); ++i) stlong(int32_t(words[i]), out + 2 + 4 * i);
  *len = int32_t(n);
  return out;
}

// Returns null when the stored form does not load; otherwise the caller owns the new Expr.
Expr* DbExpr(void const* stored, int32_t avail) {
  if (!stored || avail <= 0) return nullptr;
  Expr* e = new Expr();
  if (!e->load(stored, avail)) {
    delete e;
    return nullptr;
  }
  return e;
}

int32_t InCheckIsInList(InCheck const* check) { return check && check->getType() == InCheck::INLIST; }
int32_t InCheckIsNegated(InCheck const* check) { return check && check->negation(); }
int32_t InCheckNKeyVal(InCheck const* check) { return check ? check->nKeyValues() : 0; }
int32_t InCheckNDspFld(InCheck const* check) { return check ? check->nDspFields() : 0; }

AnyValue const* InCheckGetKeyVal(InCheck const* check, int32_t n) {
  return check && n >= 0 && n < check->nKeyValues() ? check->keyValue(n) : nullptr;
}

AnyValue const* InCheckGetDspVal(InCheck const* check, int32_t n) {
  return check && n >= 0 && n < check->nDspFields() ? check->dspField(n) : nullptr;
}

// Checks that are absent, empty or not value lists accept, as does a null value pointer. Key
// values are searched in order with cmp until one matches, and negation flips the result: with
// list {1, 2} and negation, value 3 gives found false, so the value is accepted (1).
int32_t InCheckAccepts(InCheck const* check, AnyValue const* value) {
  if (!check || !*check || check->getType() != InCheck::INLIST || !value) return 1;
  bool found = false;
  for (int32_t i = 0; i < check->nKeyValues() && !found; ++i) {
    AnyValue const* v = check->keyValue(i);
    found = v && cmp(*v, *value) == 0;
  }
  return found != check->negation();
}

namespace {

// Every reference check of sp's tables naming, as (0, table handle |
// index), an index of the table in slot `slot` gets the instance id
// `moved` gives (the same id: unchanged); the changed ones are stored
// again and the schema marked for rewriting. The number changed.
template <typename Move>
int32_t moveIndexRefs(s_schema* sp, int32_t slot, Move moved) {
  int32_t changed = 0;
  for (int32_t s = 1; s <= kDbMaxTables; ++s) {
    s_table* t = sp->tables[s].tab;
    if (!t || sp->tables[s].alias) continue;
    for (int32_t i = 0; i < t->d.nfields; ++i) {
      s_field& f = t->fields[i];
      if (!f.incheck || f.incheck->getType() != InCheck::INTEGRITY) continue;
      ObjectId& ix = static_cast<Integrity*>(f.incheck)->index();
      // The reference's instance id holds the table slot in bits 8 to 15 and the index number in
      // the low byte. Only ids of class 0 naming `slot` are touched.
      if (ix.classId() != 0 || int32_t((ix.instId() >> 8) & 0xff) != slot) continue;
      uint32_t const inst = moved(ix.instId());
      if (inst == ix.instId()) continue;
      ix = ObjectId(0, inst);
      int32_t len = 0;
      uint8_t* bytes = StoreInCheck(f.incheck, &len);
      if (!bytes) continue;
      // The new form is put into the schema's memory with _MemValPut and the descriptor points to
      // that copy, so the temporary buffer can be freed.
      f.d.incheck.data = static_cast<uint8_t const*>(_MemValPut(sp, bytes, len));
      f.d.incheck.len = len;
      def_Free(bytes, __FILE__, __LINE__);
      sp->rewrite = 1;
      ++changed;
    }
  }
  return changed;
}

}  // namespace

// When a table moves from slot `from` to slot `to`, only the slot byte of each reference is
// replaced. With to = 7, instance 0x010305 becomes 0x010705 and keeps its index number 5.
int32_t _CorrectRefs(s_schema* sp, int32_t from, int32_t to) {
  if (!sp || !sp->tables || from < 1 || from > kDbMaxTables || to < 1 || to > kDbMaxTables) return 0;
  return moveIndexRefs(sp, from, [to](uint32_t inst) { return (inst & ~uint32_t(0xff00)) | (uint32_t(to) << 8); });
}

// When index `number` is removed, references to it get 0xff, references to later indexes move down
// by one, and 0xff stays as it is. With number 2: 1 stays 1, 2 becomes 0xff and 3 becomes 2.
int32_t _CorrectIndexRefs(s_schema* sp, int32_t slot, int32_t number) {
  if (!sp || !sp->tables || slot < 1 || slot > kDbMaxTables || number < 0 || number >= 0xff) return 0;
  return moveIndexRefs(sp, slot, [number](uint32_t inst) {
    int32_t const k = int32_t(inst & 0xff);
    int32_t const n = k == number ? 0xff : k > number && k != 0xff ? k - 1 : k;
    return (inst & ~uint32_t(0xff)) | uint32_t(n);
  });
}

// A mask whose first byte is 1 names an environment entry, and that entry's text is compiled
// instead. The result is a single def_Alloc block holding the edit string and its NUL, then the
// check string and its NUL. Any failure returns -1 with *out left null.
int32_t CompileMask(char const* mask, char** out) {
  *out = nullptr;
  if (!mask) return -1;
  char const* source = mask;
  if (mask[0] == 1) {
    ReadEnvHandler old = SetReadEnvHandler(nullptr);
    source = def_ReadEnv(mask + 1, __FILE__, __LINE__);
    // The caller's read-env handler is put back, so clearing it affects only this read.
    SetReadEnvHandler(old);
    if (!source) return -1;
  }
  char checks[kMaskCheckSize];
  char edit[kMaskEditSize];
  if (compileMask(source, checks, edit) != 0) return -1;
  size_t le = std::strlen(edit), lc = std::strlen(checks);
  char* both = static_cast<char*>(def_Alloc(le + lc + 2, __FILE__, __LINE__));
  std::memcpy(both, edit, le + 1);
  std::memcpy(both + le + 1, checks, lc + 1);
  *out = both;
  return 0;
}

// The address is the record plus the field's offset plus elem times the element size; a dim of 0
// means a single element. With offset 10 and element size s, element 3 is at record + 10 + 3s.
// Null arguments, or an element outside 0 to dim-1, give null.
char* _FldAddr(s_field const* fld, char* record, int32_t elem) {
  if (!fld || !record) return nullptr;
  int32_t n = fld->d.dim ? fld->d.dim : 1;
  if (elem < 0 || elem >= n) return nullptr;
  return record + fld->d.offset + int64_t(elem) * dbElemSize(fld->d.f_itype, fld->d.len);
}

// Recognizes the null forms that _InitDbField writes. A text is null when its first byte is 0, and
// a time is null when it is 0, which is why stored times start at 1. An element out of range
// counts as null.
int32_t _IsNull(s_field const* fld, char const* record, int32_t elem) {
  auto p = reinterpret_cast<uint8_t const*>(_FldAddr(fld, const_cast<char*>(record), elem));
  if (!p) return 1;
  switch (fld->d.f_itype) {
    case DB_IT_TEXT: return p[0] == 0;
    case DB_IT_BYTE: return p[0] == 0x80;
    case DB_IT_SHORT:
    case DB_IT_DATE: return ldushort(p) == 0x8000;
    case DB_IT_TIME: return ldushort(p) == 0;
    case DB_IT_LONG: return uint32_t(ldlong(p)) == 0x80000000u;
    case DB_IT_DOUBLE:
    case DB_IT_FLOAT: return lddbl(p) == -1e50;
    case DB_IT_OBJECT: return ldlong(p) == 0 && ldlong(p + 4) == 0;
    // The exponent word of the stored null is 0 (its digit words are not).
    case DB_IT_NUM: return p[0] == 0 && p[1] == 0;
    default: {
      int32_t n = dbElemSize(fld->d.f_itype, fld->d.len);
      for (int32_t i = 0; i < n; ++i)
        if (p[i]) return 0;
      return 1;
    }
  }
}

namespace {

// The table's record buffer and the field of a field handle.
bool fieldPlace(int32_t field, s_field*& fld, char*& record) {
  fld = _GetFldPtr(field);
  // The buffer is the table's own, found from the field handle with its low byte cleared.
  record = fld ? _GetTabBuff(field & 0xffff00) : nullptr;
  return fld && record;
}

}  // namespace

// Gives the value in its stored form as text: a scaled number as its raw integer, a date as its
// day number, a time as its count. A null value gives an empty text and 0. It returns -1 for no
// room, a bad handle or element, an unreadable Num or an unknown type; except when outSize is 0,
// these leave out empty.
int32_t GetFld(int32_t field, int32_t elem, char* out, size_t outSize) {
  s_field* fld;
  char* record;
  if (!outSize) return -1;
  out[0] = 0;
  if (!fieldPlace(field, fld, record)) return -1;
  auto p = reinterpret_cast<uint8_t const*>(_FldAddr(fld, record, elem));
  if (!p) return -1;
  if (_IsNull(fld, record, elem)) return 0;
  switch (fld->d.f_itype) {
    case DB_IT_TEXT: zfSnprintf(out, outSize, "%.*s", int(strnlen((char const*)p, fld->d.len)), p); break;
    case DB_IT_BYTE: zfSnprintf(out, outSize, "%d", int(int8_t(p[0]))); break;
    case DB_IT_SHORT:
    case DB_IT_DATE: zfSnprintf(out, outSize, "%d", int(ldshort(p))); break;
    case DB_IT_TIME: zfSnprintf(out, outSize, "%d", int(ldushort(p))); break;
    case DB_IT_LONG: zfSnprintf(out, outSize, "%ld", long(ldlong(p))); break;
    case DB_IT_DOUBLE:
    case DB_IT_FLOAT: zfSnprintf(out, outSize, "%.15g", lddbl(p)); break;
    case DB_IT_NUM: {
      Num n;
      if (ldnum(&n, reinterpret_cast<char const*>(p)) != 0) return -1;
      zfSnprintf(out, outSize, "%s", NumToStr(&n, 255, Num::kMaxPrecision));
      break;
    }
    default: return -1;
  }
  return 0;
}

// Copies len raw bytes into the element and zero-fills the rest, so a short value leaves no old
// bytes behind. For text the element's last byte is always set to 0, so the text read back ends
// inside the element.
int32_t SetFld(int32_t field, int32_t elem, void const* value, int32_t len) {
  s_field* fld;
  char* record;
  if (!fieldPlace(field, fld, record)) return -1;
  char* p = _FldAddr(fld, record, elem);
  int32_t size = dbElemSize(fld->d.f_itype, fld->d.len);
  if (!p || !value || len < 0 || len > size) return -1;
  std::memcpy(p, value, size_t(len));
  std::memset(p + len, 0, size_t(size - len));
  if (fld->d.f_itype == DB_IT_TEXT) p[size - 1] = 0;
  return 0;
}

namespace {

// The field's type as a schema source writes it: "num(8,2)", "char(20)",
// "date"...
std::string typeText(s_field const* f) {
  // Type codes 0 to 5 map to num, char, date, time, float and bool; any other code gives an empty
  // text, and the reason then omits the type.
  char t[32];
  switch (f->d.type) {
    case 0:
      if (f->d.dec > 0)
        std::snprintf(t, sizeof t, "num(%d,%d)", int(f->d.len), int(f->d.dec));
      else
        std::snprintf(t, sizeof t, "num(%d)", int(f->d.len));
      return t;
    case 1: std::snprintf(t, sizeof t, "char(%d)", int(f->d.len)); return t;
    case 2: return "date";
    case 3: return "time";
    case 4: return "float";
    case 5: return "bool";
    default: return "";
  }
}

// A refused value: -1 with _io_errno_ IO_VALUE_REFUSED_CODE and the reason
// (the field, its type, the text and why) for DbErrorText.
int32_t refuseValue(s_field const* f, char const* text, std::string const& why) {
  std::string const type = typeText(f);
  // For example: Field price (num(8,2)): "abc" is not a number.
  std::string reason = std::string("Field ") + (f->d.name ? f->d.name : "") + (type.empty() ? "" : " (" + type + ")") +
                       ": \"" + (text ? text : "") + "\" " + why;
  _SetDbError(IO_VALUE_REFUSED_CODE, reason.c_str());
  return -1;
}

// A number kept as a whole number of its smallest unit (a num(p,s) of at
// most 9 digits).
bool scaledField(s_field const* f) {
  uint16_t it = f->d.f_itype;
  return f->d.type == 0 && f->d.dec > 0 && (it == DB_IT_BYTE || it == DB_IT_SHORT || it == DB_IT_LONG);
}

// The unit of a scaled field in words: "hundredths" for 2 decimals.
std::string unitText(int32_t dec) {
  // Past 3 decimals the unit is written as a power: 5 gives "units of 1e-5".
  static char const* const kUnits[] = {"units", "tenths", "hundredths", "thousandths"};
  if (dec >= 0 && dec <= 3) return kUnits[dec];
  return "units of 1e-" + std::to_string(dec);
}

// The display text `text` of scaled field `f` as its whole number of units
// ("12.34" with 2 decimals: 1234); false with `why` set otherwise.
bool scaledValue(s_field const* f, char const* text, long& v, std::string& why) {
  // "12.3" with 2 decimals reads 123 with one decimal and is padded to 1230. A second point or any
  // other character stops the scan and the text is refused. A 19th digit also stops the scan and
  // leaves the text refused as not a number.
  char const* q = text;
  bool neg = *q == '-';
  if (*q == '+' || *q == '-') ++q;
  int64_t n = 0;
  int digits = 0, decimals = 0;
  bool point = false;
  for (; *q; ++q) {
    if (*q == '.' && !point) {
      point = true;
      continue;
    }
    if (*q < '0' || *q > '9') break;
    if (point && ++decimals > f->d.dec) {
      why = "has more than " + std::to_string(f->d.dec) + " decimals";
      return false;
    }
    n = n * 10 + (*q - '0');
    if (++digits > 18) break;
  }
  // An empty text, a sign alone or a point alone has no digits and is refused.
  if (*q || digits == 0) {
    why = "is not a number";
    return false;
  }
  for (; decimals < f->d.dec; ++decimals) n *= 10;
  v = long(neg ? -n : n);
  return true;
}

// An element's storage range check and store for the integer types.
int32_t storeWhole(int32_t field, s_field const* fld, int32_t elem, char const* text, long v) {
  uint8_t b[4] = {};
  // The ranges stop one short of the most negative value, which is the null form for byte, short
  // and long; a time's top, 43200, is 23:59:59 as 1 + 86399 / 2.
  long lo = -32767, hi = 32767;
  if (fld->d.f_itype == DB_IT_BYTE) lo = -127, hi = 127;
  if (fld->d.f_itype == DB_IT_LONG) lo = -2147483647L, hi = 2147483647L;
  if (fld->d.f_itype == DB_IT_TIME) lo = 0, hi = 43200;
  if (v < lo || v > hi) {
    std::string range = std::to_string(lo) + " to " + std::to_string(hi);
    return refuseValue(fld, text,
                       scaledField(fld) ? "is outside what the field holds (" + range + " " + unitText(fld->d.dec) + ")"
                                        : "is outside " + range);
  }
  switch (fld->d.f_itype) {
    case DB_IT_BYTE: b[0] = uint8_t(int8_t(v)); return SetFld(field, elem, b, 1);
    case DB_IT_LONG: stlong(int32_t(v), b); return SetFld(field, elem, b, 4);
    // Short, date and time all store two bytes.
    default: stshort(int32_t(v), b); return SetFld(field, elem, b, 2);
  }
}

// The whole text as a decimal whole number.
bool wholeText(char const* text, long& v) {
  char* end = nullptr;
  errno = 0;
  v = std::strtol(text, &end, 10);
  // The whole text must be read, and strtol's overflow (ERANGE) refuses it.
  return end != text && !*end && errno == 0;
}

// "yyyy-mm-dd" as a day number from 1984-01-01 in the short date's range;
// false otherwise.
bool isoDay(char const* text, long& v) {
  int y = 0, m = 0, d = 0, n = 0;
  if (std::sscanf(text, "%4d-%2d-%2d%n", &y, &m, &d, &n) != 3 || text[n] != 0 || std::strlen(text) != 10) return false;
  Date const date(d, m, y);
  // The date is refused unless the Date built gives back the same day and month, so a day its
  // month lacks does not pass.
  if (date.isNull() || date.isHigh() || date.day() != d || date.month() != m) return false;
  v = date.value();
  return v >= -32767 && v <= 32765;
}

// "hh:mm" or "hh:mm:ss" as the short time (1 + seconds / 2).
bool isoTime(char const* text, long& v) {
  // Only exactly 5 or 8 characters are taken; 12:30 gives 1 + 45000 / 2 = 22501.
  int h = 0, m = 0, sec = 0, n = 0;
  size_t const len = std::strlen(text);
  if (len == 5) {
    if (std::sscanf(text, "%2d:%2d%n", &h, &m, &n) != 2 || n != 5) return false;
  } else if (len == 8) {
    if (std::sscanf(text, "%2d:%2d:%2d%n", &h, &m, &sec, &n) != 3 || n != 8) return false;
  } else {
    return false;
  }
  if (h < 0 || h > 23 || m < 0 || m > 59 || sec < 0 || sec > 59) return false;
  v = 1 + (h * 3600 + m * 60 + sec) / 2;
  return true;
}

}  // namespace

// Takes the stored form that GetFld gives. Text is cut to the field's length, and a double must be
// finite. For the integer types, a text that is not a whole number is read again as a display form
// so the refusal can show the stored value: "12.34" in a num(8,2) kept as a long is refused with
// 1234, and SDspFld is named.
int32_t SFld(int32_t field, int32_t elem, char const* text) {
  s_field* fld;
  char* record;
  if (!text || !fieldPlace(field, fld, record)) return -1;
  uint8_t b[16] = {};
  char* end = nullptr;
  long v = 0;
  switch (fld->d.f_itype) {
    case DB_IT_TEXT: {
      size_t n = strnlen(text, fld->d.len);
      return SetFld(field, elem, text, int32_t(n));
    }
    case DB_IT_DOUBLE:
    case DB_IT_FLOAT: {
      double d = std::strtod(text, &end);
      if (end == text || *end || !std::isfinite(d)) return refuseValue(fld, text, "is not a number");
      stdbl(d, b);
      return SetFld(field, elem, b, 8);
    }
    case DB_IT_NUM: {
      // The whole text must be one number: sign, digits with at most one
      // point, an optional exponent; the reader would stop early otherwise.
      char const* q = text;
      while (*q == ' ' || *q == '\t') ++q;
      if (*q == '+' || *q == '-') ++q;
      bool digits = false;
      // Digits with at most one point; a second point ends the scan and leaves the text
      // unconsumed.
      for (bool point = false; (*q >= '0' && *q <= '9') || (*q == '.' && !point); ++q) {
        if (*q == '.')
          point = true;
        else
          digits = true;
      }
      bool ok = digits;
      if (ok && (*q == 'e' || *q == 'E')) {
        ++q;
        if (*q == '+' || *q == '-') ++q;
        // An exponent needs at least one digit after its optional sign.
        ok = *q >= '0' && *q <= '9';
        while (*q >= '0' && *q <= '9') ++q;
      }
      Num n = ok && !*q ? toNum(text) : Num();
      if (n.isNull()) return refuseValue(fld, text, "is not a number");
      stnum(&n, reinterpret_cast<char*>(b));
      return SetFld(field, elem, b, 16);
    }
    case DB_IT_BYTE:
    case DB_IT_SHORT:
    case DB_IT_DATE:
    case DB_IT_TIME:
    case DB_IT_LONG:
      if (wholeText(text, v)) break;
      // SFld takes the buffer's own form, which GetFld gives: a display
      // form is SDspFld's.
      {
        std::string why;
        long shown = 0;
        if (scaledField(fld) && scaledValue(fld, text, shown, why))
          return refuseValue(fld, text,
                             "is not the whole number of " + unitText(fld->d.dec) + " that SFld takes (\"" +
                                 std::to_string(shown) + "\"); SDspFld takes \"" + text + "\"");
        if (fld->d.f_itype == DB_IT_DATE && isoDay(text, shown))
          return refuseValue(fld, text,
                             "is not the day number from 1984-01-01 that SFld takes (\"" + std::to_string(shown) +
                                 "\"); SDspFld takes \"" + text + "\"");
        if (fld->d.f_itype == DB_IT_TIME && isoTime(text, shown))
          return refuseValue(fld, text,
                             "is not the count of two seconds plus 1 that SFld takes (\"" + std::to_string(shown) +
                                 "\"); SDspFld takes \"" + text + "\"");
        return refuseValue(fld, text, "is not a whole number");
      }
    default: return -1;
  }
  return storeWhole(field, fld, elem, text, v);
}

// Takes the display form. An empty text makes the element null, so the element is checked first
// and a bad one gives -1. Dates are yyyy-mm-dd, times hh:mm or hh:mm:ss, and scaled numbers carry
// their decimals. Every other field takes the same text as SFld.
int32_t SDspFld(int32_t field, int32_t elem, char const* text) {
  s_field* fld;
  char* record;
  if (!text || !fieldPlace(field, fld, record)) return -1;
  if (!_FldAddr(fld, record, elem)) return -1;
  if (!*text) {
    _InitDbField(fld, record, elem);
    return 0;
  }
  long v = 0;
  std::string why;
  switch (fld->d.f_itype) {
    case DB_IT_DATE:
      if (!isoDay(text, v)) return refuseValue(fld, text, "is not a date written yyyy-mm-dd from 1894 to 2073");
      return storeWhole(field, fld, elem, text, v);
    case DB_IT_TIME:
      if (!isoTime(text, v)) return refuseValue(fld, text, "is not a time of day written hh:mm or hh:mm:ss");
      return storeWhole(field, fld, elem, text, v);
    case DB_IT_BYTE:
    case DB_IT_SHORT:
    case DB_IT_LONG:
      // An unscaled integer field has the same display and stored form.
      if (!scaledField(fld)) return SFld(field, elem, text);
      if (!scaledValue(fld, text, v, why)) return refuseValue(fld, text, why);
      return storeWhole(field, fld, elem, text, v);
    default: return SFld(field, elem, text);
  }
}

// Reads the byte as signed, so 0xff gives -1; a null pointer gives 0.
int32_t BtoI(void const* p) { return p ? int32_t(*static_cast<int8_t const*>(p)) : 0; }

// Turns GetFld's stored-form text into the form SDspFld takes. A time of 22501 gives (22500) * 2 =
// 45000 seconds, shown as 12:30:00. A date that is null or high as a Date keeps its day number.
int32_t GetDspFld(int32_t field, int32_t elem, char* out, size_t outSize) {
  if (GetFld(field, elem, out, outSize) != 0) return -1;
  s_field const* fld = _GetFldPtr(field);
  uint16_t it = fld->d.f_itype;
  if (!out[0]) return 0;
  if (it == DB_IT_DATE) {
    Date const d(int16_t(std::atoi(out)));
    if (d.isNull() || d.isHigh()) return 0;
    zfSnprintf(out, outSize, "%04d-%02d-%02d", int(d.year()), int(d.month()), int(d.day()));
    return 0;
  }
  if (it == DB_IT_TIME) {
    int32_t const sec = (std::atoi(out) - 1) * 2;
    zfSnprintf(out, outSize, "%02d:%02d:%02d", int(sec / 3600), int(sec / 60 % 60), int(sec % 60));
    return 0;
  }
  if (!scaledField(fld)) return 0;
  // The digits with at least one before the point: "-5" with 2 decimals
  // shows "-0.05".
  std::string text(out);
  std::string sign = text[0] == '-' ? "-" : "";
  std::string digits = text.substr(sign.size());
  size_t dec = fld->d.dec;
  // Zeros are padded in front so at least one digit comes before the point: "5" with 2 decimals
  // becomes "005" and shows "0.05".
  if (digits.size() <= dec) digits.insert(0, dec + 1 - digits.size(), '0');
  digits.insert(digits.size() - dec, 1, '.');
  zfSnprintf(out, outSize, "%s%s", sign.c_str(), digits.c_str());
  return 0;
}

namespace {

// The field of index `index` that key part `p` names, taken from the
// index's own table: a stored key part may carry no schema slot (the local
// library's descriptors keep only the table and field numbers). Null for
// the record-number part or a number outside the table.
s_field const* keyField(int32_t index, s_index_field const& p) {
  int32_t n = dbLowByte(p.field);
  // The table comes from the index handle's schema and table bits, not from the key part.
  s_table const* rt = _GetTabPtr(index & 0xffff00);
  return rt && n >= 1 && n <= rt->d.nfields ? &rt->fields[n - 1] : nullptr;
}

// The field of `table` that gives key part `p` of related index `index`:
// the field of the same name, storage type and length; -1 when none.
int32_t relField(int32_t table, int32_t index, s_index_field const& p) {
  s_field const* kf = keyField(index, p);
  if (!kf || !kf->d.name) return -1;
  // The field must match by name, storage type and length, so its bytes can be copied straight
  // into the key.
  int32_t h = FindDbField(table, kf->d.name);
  s_field const* f = h > 0 ? _GetFldPtr(h) : nullptr;
  if (!f || f->d.f_itype != kf->d.f_itype || f->d.len != kf->d.len) return -1;
  return h;
}

// Set around the GetRecord call in _GetRel, so any _GetRel reached during that read returns 0 at
// once instead of following relations further.
bool gInRel = false;

}  // namespace

// Index 0 clears the relation. The index must belong to another table, and every one of its key
// parts needs a matching field in `table`, or -1 is returned. Only the low 24 bits of the handle
// are kept.
int32_t _SetRel(int32_t table, int32_t index) {
  s_table* t = _GetTabPtr(table);
  if (!t) return -1;
  if (index == 0) {
    t->rel = 0;
    return 0;
  }
  s_index const* ip = (index & 0xffff00) != (table & 0xffff00) ? _GetIndPtr(index) : nullptr;
  if (!ip) return -1;
  for (int32_t i = 0; i < ip->d.nparts; ++i)
    if (relField(table, index, ip->parts[i]) < 0) return -1;
  t->rel = index & 0xffffff;
  return 0;
}

// Returns 0 when no relation is set or when already inside a related read. The related record is
// first reset with InitRecord, so fields outside the key hold initial values. Each key part's
// bytes are copied from this table's buffer into the related buffer at the key field's offset, and
// the record is read through the index. On failure the related record is reset again, so it keeps
// no partial key.
int32_t _GetRel(int32_t table) {
  s_table* t = _GetTabPtr(table);
  if (!t || t->rel == 0 || gInRel) return 0;
  int32_t index = t->rel;
  s_index const* ip = _GetIndPtr(index);
  char const* from = _GetTabBuff(table);
  if (!ip || !from || InitRecord(index & 0xffff00) != 0) return -1;
  char* to = _GetTabBuff(index);
  if (!to) return -1;
  for (int32_t i = 0; i < ip->d.nparts; ++i) {
    int32_t h = relField(table, index, ip->parts[i]);
    if (h < 0) return -1;  // the related table changed since
    s_field const* f = _GetFldPtr(h);
    s_field const* kf = keyField(index, ip->parts[i]);
    int32_t size = dbElemSize(f->d.f_itype, f->d.len);
    std::memcpy(to + kf->d.offset, from + f->d.offset, size_t(size));
  }
  gInRel = true;
  int32_t r = GetRecord(index, 1, 0, 0);
  gInRel = false;
  if (r < 0) {
    InitRecord(index & 0xffff00);
    return -1;
  }
  return r;
}
