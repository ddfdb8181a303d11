// Field elements as SQL values and SQL values as key bounds.
#include "Values.h"
#include "TableModule.h"

#include <zeph/Records.h>
#include <zfound/Date.h>
#include <zfound/Portable.h>
#include <zfound/Time.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace qengine {

namespace {

constexpr int16_t kShortDateNull = INT16_MIN;
constexpr int16_t kShortDateHigh = 32766;
// The lowest and the highest day a field holds, apart from the highest date.
constexpr int32_t kShortDateLow = -32767;
constexpr int32_t kShortDateTop = 32765;
// The text of the highest date.
constexpr char kHighDate[] = "9999-12-31";

double pow10(int32_t n) {
  double p = 1.0;
  for (int32_t i = 0; i < n; ++i) p *= 10.0;
  return p;
}

// The value of a numeric element as stored (scaled by 10^decimals); false
// for a 16-byte number, which is read on its own.
bool scaledOf(s_field const* f, uint8_t const* p, double& v, int64_t& iv, bool& isInt) {
  isInt = true;
  switch (f->d.f_itype) {
    case DB_IT_BYTE: iv = int8_t(p[0]); break;
    case DB_IT_SHORT: iv = ldshort(p); break;
    case DB_IT_LONG: iv = ldlong(p); break;
    case DB_IT_DOUBLE:
    case DB_IT_FLOAT:
      v = lddbl(p);
      isInt = false;
      return true;
    default: return false;
  }
  v = double(iv);
  return true;
}

}  // namespace

// ---- declared types ------------------------------------------------------------------------

std::string declaredType(s_field const* f) {
  char buf[64];
  switch (f->d.type) {
    case kNumber:
      if (f->d.dec == 0)
        std::snprintf(buf, sizeof buf, "INTEGER NUM(%d)", int(f->d.len));
      else
        std::snprintf(buf, sizeof buf, "REAL NUM(%d,%d)", int(f->d.len), int(f->d.dec));
      return buf;
    case kFloat: std::snprintf(buf, sizeof buf, "REAL FLOAT(%d,%d)", int(f->d.len), int(f->d.dec)); return buf;
    case kText: std::snprintf(buf, sizeof buf, "TEXT CHAR(%d)", int(f->d.len)); return buf;
    case kDate: return "TEXT DATE";
    case kTime: return "TEXT TIME";
    case kLogical: return "INTEGER LOGICAL";
    case kInteger: return "INTEGER LONG";
    case kObjectId: return "INTEGER OBJECTID";
    case kBinary: return "BLOB BINARY";
    default: return "";
  }
}

ColumnType parseDeclaredType(char const* decl) {
  ColumnType t;
  if (decl == nullptr) return t;
  char const* sp = std::strchr(decl, ' ');
  if (sp == nullptr) return t;
  std::string word;
  char const* p = sp + 1;
  while (*p != '\0' && *p != '(') word += *p++;
  int a = 0, b = 0;
  if (*p == '(') {
    int n = std::sscanf(p, "(%d,%d)", &a, &b);
    if (n < 1) a = 0;
    if (n < 2) b = 0;
  }
  if (word == "NUM") {
    t.kind = kNumber, t.width = a, t.decimals = b;
  } else if (word == "FLOAT") {
    t.kind = kFloat, t.width = a, t.decimals = b;
  } else if (word == "CHAR") {
    t.kind = kText, t.width = a;
  } else if (word == "DATE") {
    t.kind = kDate, t.width = 10;
  } else if (word == "TIME") {
    t.kind = kTime, t.width = 8;
  } else if (word == "LOGICAL") {
    t.kind = kLogical, t.width = 1;
  } else if (word == "LONG") {
    t.kind = kInteger, t.width = 11;
  } else if (word == "OBJECTID") {
    t.kind = kObjectId, t.width = 17;
  } else if (word == "BINARY") {
    t.kind = kBinary, t.width = 12;
  }
  return t;
}

// ---- exact numbers --------------------------------------------------------------------------

void ExactValues::note(double real, Num const& exact) {
  auto it = values_.find(real);
  if (it == values_.end()) {
    values_.emplace(real, exact);
  } else if (!it->second.isNull() && it->second != exact) {
    it->second = Num();  // two values behind one real: neither is known
  }
}

bool ExactValues::find(double real, Num& exact) const {
  auto it = values_.find(real);
  if (it == values_.end() || it->second.isNull()) return false;
  exact = it->second;
  return true;
}

void ExactValues::absorb(ExactValues const& later) {
  for (auto const& v : later.values_) {
    auto it = values_.find(v.first);
    if (it == values_.end())
      values_.emplace(v.first, v.second);
    else if (!it->second.isNull() && (v.second.isNull() || it->second != v.second))
      it->second = Num();
  }
}

bool ExactValues::lost() const {
  for (auto const& v : values_)
    if (passed_.count(v.first) == 0) return true;
  return false;
}

Num numOfReal(double v) { return Num(v); }

Num numOfInt(int64_t v) {
  // Num(long) takes the two ends of the 32-bit range for null and highest.
  if (v != INT32_MIN && v != INT32_MAX) return Num(long(v));
  char buf[32];
  std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v));
  return Num(buf);
}

// ---- reading -------------------------------------------------------------------------------

std::string isoDate(int32_t day) {
  Date d = toDate(day);
  if (d.isNull()) return std::string();
  if (d.isHigh()) return kHighDate;
  int32_t y = d.year(), m = d.month(), dd = d.day();
  if (y < 1 || y > 9999) return std::string();
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", int(y), int(m), int(dd));
  return buf;
}

std::string isoTime(int32_t seconds) {
  if (seconds < 0 || seconds >= 86400) return std::string();
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", int(seconds / 3600), int(seconds / 60 % 60), int(seconds % 60));
  return buf;
}

bool parseIsoDate(char const* text, int32_t& day) {
  if (text == nullptr || std::strlen(text) != 10) return false;
  if (std::strcmp(text, kHighDate) == 0) {
    day = Date::kHigh;
    return true;
  }
  int y = 0, m = 0, d = 0;
  char tail = 0;
  if (std::sscanf(text, "%4d-%2d-%2d%c", &y, &m, &d, &tail) != 3) return false;
  Date dt(d, m, y);
  if (dt.isNull() || dt.isHigh()) return false;
  // Only the canonical text of that day: texts compare as the evaluator
  // compares them only in that form.
  if (isoDate(dt.value()) != text) return false;
  day = dt.value();
  return true;
}

bool parseIsoTime(char const* text, int32_t& seconds) {
  if (text == nullptr || std::strlen(text) != 8) return false;
  int h = 0, m = 0, s = 0;
  char tail = 0;
  if (std::sscanf(text, "%2d:%2d:%2d%c", &h, &m, &s, &tail) != 3) return false;
  if (h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59) return false;
  seconds = h * 3600 + m * 60 + s;
  return isoTime(seconds) == text;
}

void resultOf(sqlite3_context* ctx, s_field const* f, char* record, int32_t elem, ExactValues* exact) {
  auto p = reinterpret_cast<uint8_t const*>(_FldAddr(f, record, elem));
  if (p == nullptr || _IsNull(f, record, elem)) {
    sqlite3_result_null(ctx);
    return;
  }
  switch (f->d.type) {
    case kNumber:
    case kFloat: {
      int32_t const dec = f->d.type == kNumber ? int32_t(f->d.dec) : 0;
      if (f->d.f_itype == DB_IT_NUM) {
        Num n;
        if (ldnum(&n, reinterpret_cast<char const*>(p)) != 0 || n.isNull()) {
          sqlite3_result_null(ctx);
          return;
        }
        // A field with decimals (or a float) gives a real whatever its
        // value, whole ones too, as the fields of fewer digits do: n / 2 of
        // 3.0000 is 1.5.
        bool const integral = f->d.type == kNumber && dec == 0;
        int32_t nint = 0, ndec = 0;
        if (dec <= 9 && !n.isMax() && n.totDigits(nint, ndec) <= 9 && ndec == 0) {
          // The common case without decimal text: a whole number below
          // 10^9 of the field's last decimal place. A quotient of two exact
          // doubles is the real nearest the decimal, as a text read gives.
          static constexpr int32_t kPow10[] = {1,      10,      100,      1000,      10000,
                                               100000, 1000000, 10000000, 100000000, 1000000000};
          int32_t const whole = toInt(n);
          if (integral)
            sqlite3_result_int64(ctx, whole);
          else
            sqlite3_result_double(ctx, double(whole) / double(kPow10[dec]));
          return;
        }
        if (dec > 0 && !n.isZero() && !n.isMax()) NumShift(&n, -dec);
        int32_t const digits = n.totDigits(nint, ndec);
        if (integral && ndec == 0 && nint <= 19) {
          // A whole number of a field without decimals that fits 64 bits is
          // the evaluator's integer: it compares and computes exactly, 19
          // digits too.
          char const* const text = toCharPtr(n, 255, 0);
          char* end = nullptr;
          errno = 0;
          long long const whole = std::strtoll(text, &end, 10);
          if (errno == 0 && end != text && *end == '\0') {
            sqlite3_result_int64(ctx, whole);
            return;
          }
        }
        double const r = toDouble(n);
        if (digits > 15 && exact != nullptr) exact->note(r, n);
        sqlite3_result_double(ctx, r);
        return;
      }
      double v = 0;
      int64_t iv = 0;
      bool isInt = true;
      if (!scaledOf(f, p, v, iv, isInt)) {
        sqlite3_result_null(ctx);
        return;
      }
      if (dec == 0) {
        // A whole double up to 2^53 is an integer exactly.
        if (isInt)
          sqlite3_result_int64(ctx, iv);
        else if (f->d.type == kNumber && std::fabs(v) < 9007199254740992.0 && v == std::floor(v))
          sqlite3_result_int64(ctx, int64_t(v));
        else
          sqlite3_result_double(ctx, v);
        return;
      }
      sqlite3_result_double(ctx, v / pow10(dec));
      return;
    }
    case kText: {
      size_t n = strnlen(reinterpret_cast<char const*>(p), f->d.len);
      sqlite3_result_text(ctx, reinterpret_cast<char const*>(p), int(n), SQLITE_TRANSIENT);
      return;
    }
    case kDate: {
      int16_t s = ldshort(p);
      std::string t = s == kShortDateHigh ? std::string(kHighDate) : isoDate(s);
      if (t.empty())
        sqlite3_result_null(ctx);
      else
        sqlite3_result_text(ctx, t.c_str(), int(t.size()), SQLITE_TRANSIENT);
      return;
    }
    case kTime: {
      int32_t s = (int32_t(ldushort(p)) - 1) * 2;
      std::string t = isoTime(s);
      if (t.empty())
        sqlite3_result_null(ctx);
      else
        sqlite3_result_text(ctx, t.c_str(), int(t.size()), SQLITE_TRANSIENT);
      return;
    }
    case kLogical: sqlite3_result_int(ctx, int8_t(p[0]) != 0 ? 1 : 0); return;
    case kInteger: sqlite3_result_int64(ctx, ldlong(p)); return;
    case kObjectId:
      sqlite3_result_int64(ctx, int64_t((uint64_t(uint32_t(ldlong(p))) << 32) | uint32_t(ldlong(p + 4))));
      return;
    case kBinary: sqlite3_result_blob(ctx, p, 12, SQLITE_TRANSIENT); return;
    default: sqlite3_result_null(ctx); return;
  }
}

// ---- key bounds ------------------------------------------------------------------------------

namespace {

// A numeric SQL value: integers and reals, and texts that are one number.
bool numericValue(sqlite3_value* v, double& d) {
  switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER: d = double(sqlite3_value_int64(v)); return true;
    case SQLITE_FLOAT: d = sqlite3_value_double(v); return std::isfinite(d);
    case SQLITE_TEXT: {
      char const* t = reinterpret_cast<char const*>(sqlite3_value_text(v));
      if (t == nullptr || *t == '\0') return false;
      char* end = nullptr;
      d = std::strtod(t, &end);
      while (end != nullptr && *end == ' ') ++end;
      return end != nullptr && *end == '\0' && std::isfinite(d);
    }
    default: return false;
  }
}

}  // namespace

void setTextExtreme(s_field const* f, char* record, bool highest) {
  char* p = _FldAddr(f, record, 0);
  if (p == nullptr) return;
  std::memset(p, highest ? 0xFF : 0, f->d.len);
  p[f->d.len] = '\0';
}

bool setBound(s_field const* f, char* record, sqlite3_value* v, Bound b, bool* exact) {
  char* p = _FldAddr(f, record, 0);
  if (p == nullptr || sqlite3_value_type(v) == SQLITE_NULL) return false;
  switch (f->d.type) {
    case kText: {
      char const* t = reinterpret_cast<char const*>(sqlite3_value_text(v));
      if (t == nullptr) return false;
      size_t n = std::strlen(t);
      // A longer value has the field's length as its key: every record
      // that holds it lies under that key.
      if (n > f->d.len) {
        n = f->d.len;
        if (exact) *exact = false;
      }
      std::memset(p, 0, size_t(f->d.len) + 1);
      std::memcpy(p, t, n);
      return true;
    }
    case kDate:
    case kTime: {
      if (sqlite3_value_type(v) != SQLITE_TEXT) return false;
      char const* t = reinterpret_cast<char const*>(sqlite3_value_text(v));
      int32_t x = 0;
      if (f->d.type == kDate) {
        if (!parseIsoDate(t, x)) return false;
        int16_t s = x == Date::kHigh ? kShortDateHigh : int16_t(x);
        if (x != Date::kHigh && (x <= -32768 || x >= 32766)) return false;
        stshort(s, p);
      } else {
        if (!parseIsoTime(t, x)) return false;
        // Two-second steps: an odd second lies between two keys.
        if (x % 2 != 0 && exact) *exact = false;
        int32_t s = x / 2 + 1;
        if (b == Bound::kHigh && x % 2 != 0) s += 1;
        stshort(s, p);
      }
      return true;
    }
    case kNumber:
    case kFloat:
    case kLogical:
    case kInteger: {
      double d = 0;
      if (!numericValue(v, d)) return false;
      int32_t const dec = f->d.type == kNumber ? int32_t(f->d.dec) : 0;
      double s = d * pow10(dec);
      double const r = std::nearbyint(s);
      bool const whole = std::fabs(s - r) <= 1e-9 * std::max(1.0, std::fabs(s));
      if (!whole && exact) *exact = false;
      // A value between two stored steps bounds by the step below (low)
      // or above (high); a whole one is its own key.
      double key = whole ? r : b == Bound::kHigh ? std::ceil(s) : std::floor(s);
      if (f->d.type == kLogical) {
        if (b == Bound::kEqual && (key != 0 && key != 1)) return false;
        p[0] = char(key < 0 ? 0 : key > 1 ? 1 : int8_t(key));
        return true;
      }
      switch (f->d.f_itype) {
        case DB_IT_BYTE:
          if (key < -127 || key > 127) {
            if (b == Bound::kEqual) return false;
            key = key < -127 ? -127 : 127;
          }
          p[0] = char(int8_t(key));
          return true;
        case DB_IT_SHORT:
          if (key < -32767 || key > 32767) {
            if (b == Bound::kEqual) return false;
            key = key < -32767 ? -32767 : 32767;
          }
          stshort(int32_t(key), p);
          return true;
        case DB_IT_LONG:
          if (key < -2147483647.0 || key > 2147483647.0) {
            if (b == Bound::kEqual) return false;
            key = key < -2147483647.0 ? -2147483647.0 : 2147483647.0;
          }
          stlong(int32_t(key), p);
          return true;
        case DB_IT_DOUBLE:
        case DB_IT_FLOAT: stdbl(key, p); return true;
        case DB_IT_NUM: {
          // Reals above 2^53 are steps apart: widen by one more of them.
          if (std::fabs(key) >= 9007199254740992.0) {
            if (exact) *exact = false;
            key = b == Bound::kHigh ? std::nextafter(key, HUGE_VAL) : std::nextafter(key, -HUGE_VAL);
          }
          char buf[64];
          std::snprintf(buf, sizeof buf, "%.0f", key);
          Num n(buf);
          stnum(&n, p);
          return true;
        }
        default: return false;
      }
    }
    case kObjectId: {
      if (sqlite3_value_type(v) != SQLITE_INTEGER) return false;
      uint64_t x = uint64_t(sqlite3_value_int64(v));
      stlong(int32_t(uint32_t(x >> 32)), p);
      stlong(int32_t(uint32_t(x)), p + 4);
      return true;
    }
    default: return false;
  }
}

// ---- stored values ---------------------------------------------------------------------------

namespace {

void storeNull(s_field const* f, char* p) {
  switch (f->d.f_itype) {
    case DB_IT_BYTE: p[0] = char(0x80); return;
    case DB_IT_SHORT:
    case DB_IT_DATE: stshort(int32_t(int16_t(-32768)), p); return;
    case DB_IT_LONG: stlong(int32_t(INT32_MIN), p); return;
    case DB_IT_DOUBLE:
    case DB_IT_FLOAT: stdbl(-1e50, p); return;
    case DB_IT_NUM: {
      Num n;
      stnum(&n, p);
      return;
    }
    default: std::memset(p, 0, size_t(dbElemSize(f->d.f_itype, f->d.len))); return;
  }
}

// The value of `v` scaled by 10^dec and rounded to a whole number: in
// `whole` when it fits in 64 bits (`fits` true), and always as a real in
// `real`; false when `v` is no number. `digits(...)` gives its decimal
// digits (exactly, for an integer of any size).
struct Scaled {
  bool fits = false;
  int64_t whole = 0;
  double real = 0;
  int64_t integer = 0;  // an integer value before scaling, when not fits
  bool isInteger = false;
  int32_t dec = 0;
  std::string text;  // the digits of a real past 15 of them, when not fits
  std::string digits() const {
    if (fits) return std::to_string(whole);
    if (isInteger) {
      std::string out = std::to_string(integer);
      if (integer != 0) out.append(size_t(dec), '0');
      return out;
    }
    return text;
  }
};

// Why a number of `n` digits (decimals included) does not fit number field
// `f`: its digits before the point, what the field holds, and its bounds.
std::string tooManyDigits(s_field const* f, int32_t n) {
  int32_t const len = int32_t(f->d.len), dec = std::min(int32_t(f->d.dec), int32_t(f->d.len));
  std::string top(size_t(std::max(len - dec, 1)), '9');
  if (dec > 0) top += "." + std::string(size_t(dec), '9');
  std::string const declared =
      dec > 0 ? std::to_string(len) + " digits, " + std::to_string(dec) + " decimals" : std::to_string(len) + " digits";
  return "has " + std::to_string(n - dec) + " digits before the point: the field (" + declared + ") holds at most " +
         std::to_string(len - dec) + ", -" + top + " to " + top;
}

// The digits of real `d` times 10^dec, rounded half away from zero to a
// whole number, from the real's exact decimal: sign and digits, without
// leading zeros.
std::string exactDecimal(double d, int32_t dec) {
  // A double's exact decimal has at most 1074 places after the point; past
  // 60 more than kept, they only decide a rounding that the first of them
  // decides already (a tie is exact within them).
  std::vector<char> buf(size_t(400 + dec + 60));
  std::snprintf(buf.data(), buf.size(), "%.*f", int(dec) + 60, std::fabs(d));
  std::string digits;
  char const* c = buf.data();
  for (int32_t after = -1; *c != '\0' && after < dec; ++c) {
    if (*c == '.') {
      after = 0;
      continue;
    }
    digits += *c;
    if (after >= 0) ++after;
  }
  if (*c == '.') ++c;
  if (*c >= '5') {
    // Half a unit of the last place or more: one more of it.
    size_t k = digits.size();
    while (k > 0 && digits[k - 1] == '9') digits[--k] = '0';
    if (k == 0)
      digits.insert(digits.begin(), '1');
    else
      ++digits[k - 1];
  }
  size_t const first = std::min(digits.find_first_not_of('0'), digits.size() - 1);
  return (d < 0 && digits.find_first_not_of('0') != std::string::npos ? "-" : "") + digits.substr(first);
}

bool scaledValue(sqlite3_value* v, int32_t dec, Scaled& out) {
  out.dec = dec;
  if (sqlite3_value_type(v) == SQLITE_INTEGER) {
    int64_t const i = sqlite3_value_int64(v);
    int64_t w = i;
    bool fits = true;
    for (int32_t k = 0; k < dec && fits; ++k) fits = !__builtin_mul_overflow(w, int64_t(10), &w);
    out.fits = fits;
    out.whole = w;
    out.isInteger = true;
    out.integer = i;
    out.real = fits ? double(w) : std::strtod(out.digits().c_str(), nullptr);
    return true;
  }
  double d = 0;
  if (!numericValue(v, d)) return false;
  double const x = d * pow10(dec);
  if (std::fabs(x) < 1e15) {
    // Rounded as the system rounds a real into a number: its 15
    // significant digits, then half away from zero at the last decimal
    // (0.125 and 1.005 to two decimals are 0.13 and 1.01).
    Num n = numOfReal(d);
    NumRound(&n, dec);
    if (dec > 0 && !n.isZero()) NumShift(&n, dec);
    out.whole = n.isZero() ? 0 : std::strtoll(toCharPtr(n, 255, 0), nullptr, 10);
    out.real = double(out.whole);
    out.fits = true;
    return true;
  }
  // Past 15 digits the real's own digits are the value's: its exact
  // decimal, scaled in decimal (scaled in binary, 1e19 * 10^4 would be
  // 99999999999999991611392) and rounded half away from zero.
  std::string& t = out.text;
  t = exactDecimal(d, dec);
  out.real = std::strtod(t.c_str(), nullptr);
  errno = 0;
  char* end = nullptr;
  long long const whole = std::strtoll(t.c_str(), &end, 10);
  out.fits = errno == 0 && *end == '\0';
  if (out.fits) out.whole = whole;
  return true;
}

}  // namespace

bool storeValue(s_field const* f, char* record, int32_t elem, sqlite3_value* v, std::string& error,
                ExactValues const* exact) {
  char* p = _FldAddr(f, record, elem);
  char const* const name = f->d.name ? f->d.name : "?";
  if (p == nullptr) {
    error = std::string("field ") + name + " has no such element";
    return false;
  }
  if (sqlite3_value_type(v) == SQLITE_NULL) {
    storeNull(f, p);
    return true;
  }
  auto bad = [&](std::string const& why) {
    error = std::string("the value for ") + name + " " + why;
    return false;
  };
  switch (f->d.type) {
    case kText: {
      char const* t = reinterpret_cast<char const*>(sqlite3_value_text(v));
      size_t const n = t != nullptr ? std::strlen(t) : 0;
      // Stored text is in an 8-bit set: one byte is one character.
      if (n > f->d.len)
        return bad("has " + std::to_string(n) + " characters: the field holds at most " + std::to_string(f->d.len));
      std::memset(p, 0, size_t(f->d.len) + 1);
      if (n > 0) std::memcpy(p, t, n);
      return true;
    }
    case kDate: {
      int32_t day = 0;
      char const* t = reinterpret_cast<char const*>(sqlite3_value_text(v));
      if (sqlite3_value_type(v) != SQLITE_TEXT || !parseIsoDate(t, day)) return bad("is not a date 'YYYY-MM-DD'");
      if (day == Date::kHigh) {
        stshort(kShortDateHigh, p);
        return true;
      }
      if (day < kShortDateLow || day > kShortDateTop)
        return bad("is outside the dates a field holds: " + isoDate(kShortDateLow) + " to " + isoDate(kShortDateTop) +
                   " (and " + kHighDate + ", the highest date)");
      stshort(day, p);
      return true;
    }
    case kTime: {
      int32_t sec = 0;
      char const* t = reinterpret_cast<char const*>(sqlite3_value_text(v));
      if (sqlite3_value_type(v) != SQLITE_TEXT || !parseIsoTime(t, sec)) return bad("is not a time 'HH:MM:SS'");
      // Times are kept in two-second steps.
      stshort(sec / 2 + 1, p);
      return true;
    }
    case kLogical: {
      double d = 0;
      if (!numericValue(v, d) || (d != 0 && d != 1)) return bad("is not 0 or 1");
      p[0] = char(d != 0 ? 1 : 0);
      return true;
    }
    case kInteger: {
      double d = 0;
      if (!numericValue(v, d) || d != std::floor(d)) return bad("is not a whole number");
      if (d < -2147483647.0 || d > 2147483647.0)
        return bad("is outside the whole numbers the field holds: -2147483647 to 2147483647");
      stlong(int32_t(d), p);
      return true;
    }
    case kObjectId: {
      if (sqlite3_value_type(v) != SQLITE_INTEGER) return bad("is not an object id");
      uint64_t const x = uint64_t(sqlite3_value_int64(v));
      stlong(int32_t(uint32_t(x >> 32)), p);
      stlong(int32_t(uint32_t(x)), p + 4);
      return true;
    }
    case kBinary: {
      if (sqlite3_value_type(v) != SQLITE_BLOB || sqlite3_value_bytes(v) != 12) return bad("is not 12 bytes");
      std::memcpy(p, sqlite3_value_blob(v), 12);
      return true;
    }
    case kNumber:
    case kFloat: {
      if (f->d.type == kFloat && (f->d.f_itype == DB_IT_DOUBLE || f->d.f_itype == DB_IT_FLOAT)) {
        double d = 0;
        if (!numericValue(v, d)) return bad("is not a number");
        // The server-client library sends the field as a Num, which would
        // keep a size beyond its own as 0, as the highest value or as null.
        if (overServerLibrary() && !numKeeps(d))
          return bad("is outside the sizes of number the database server carries: 1e-200 to below 1e196");
        stdbl(d, p);
        return true;
      }
      int32_t const dec = f->d.type == kNumber ? int32_t(f->d.dec) : 0;
      Num wide;
      if (f->d.f_itype == DB_IT_NUM && exact != nullptr && sqlite3_value_type(v) == SQLITE_FLOAT &&
          exact->find(sqlite3_value_double(v), wide)) {
        // The value of a field of more than 15 digits, which the real
        // stands for: stored whole, rounded to the field's decimals.
        NumRound(&wide, dec);
        if (dec > 0 && !wide.isZero()) NumShift(&wide, dec);
        int32_t nint = 0, ndec = 0;
        wide.totDigits(nint, ndec);
        if (f->d.len > 0 && nint > int32_t(f->d.len)) return bad(tooManyDigits(f, nint));
        stnum(&wide, p);
        return true;
      }
      Scaled sc;
      if (!scaledValue(v, dec, sc)) return bad("is not a number");
      if (f->d.type == kNumber && f->d.len > 0) {
        // The field's digits, decimals included, after the value is
        // rounded to its decimals.
        std::string const digits = sc.digits();
        int32_t const n = int32_t(digits.size()) - (digits[0] == '-' ? 1 : 0);
        if (n > int32_t(f->d.len)) return bad(tooManyDigits(f, n));
      }
      bool const fits64 = sc.fits;
      int64_t const w = sc.whole;
      switch (f->d.f_itype) {
        case DB_IT_BYTE:
          if (!fits64 || w < -127 || w > 127) return bad("is out of the field's range");
          p[0] = char(int8_t(w));
          return true;
        case DB_IT_SHORT:
          if (!fits64 || w < -32767 || w > 32767) return bad("is out of the field's range");
          stshort(int32_t(w), p);
          return true;
        case DB_IT_LONG:
          if (!fits64 || w < -2147483647LL || w > 2147483647LL) return bad("is out of the field's range");
          stlong(int32_t(w), p);
          return true;
        case DB_IT_DOUBLE:
        case DB_IT_FLOAT: stdbl(sc.real, p); return true;
        case DB_IT_NUM: {
          Num n(sc.digits().c_str());
          if (n.isNull()) return bad("is out of the field's range");
          stnum(&n, p);
          return true;
        }
        default: return bad("cannot be stored in this field");
      }
    }
    default: return bad("cannot be stored in this field");
  }
}

}  // namespace qengine
