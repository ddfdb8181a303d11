// Constant checks, expression texts and check values.
#include "Values.h"

#include "Messages.h"

#include <zfound/AnyValue.h>
#include <zfound/Date.h>
#include <zfound/Num.h>
#include <zfound/String.h>
#include <zfound/Time.h>

#include <strings.h>

#include <cctype>
#include <cstdint>
#include <cstring>

namespace ddlc {

namespace {

// Integer, Decimal and Real are the number kinds here; checkNumber and the field checks in
// ValCheck accept no other kind as a number.
bool isNumber(Constant const& c) {
  return c.kind == Constant::Integer || c.kind == Constant::Decimal || c.kind == Constant::Real;
}

// Longest plain form of a number written with an exponent: an exponent
// that would make it longer is beyond every field (and the expression
// language's numbers).
constexpr size_t kMaxPlain = 256;

// A number written with an exponent (2.5e3, 1.5E-3, -1e5) in plain digits
// with its point where it falls (2500, 0.0015, -100000): the digits moved,
// never rounded. Empty when the text is no such number or its plain form
// would be longer than kMaxPlain.
std::string plain(char const* real) {
  std::string digits;
  size_t point = std::string::npos;
  char const* p = real ? real : "";
  bool const negative = *p == '-';
  if (negative || *p == '+') ++p;
  // Reads the mantissa. The point's place is the count of digits read before it. A second '.' ends
  // the loop, and the exponent test below then gives an empty text.
  for (; std::isdigit(static_cast<unsigned char>(*p)) || (*p == '.' && point == std::string::npos); ++p) {
    if (*p == '.')
      point = digits.size();
    else
      digits += *p;
  }
  // A number with no exponent gives empty as well, so callers fall back on its own text.
  if (digits.empty() || (*p != 'e' && *p != 'E')) return std::string();
  ++p;
  bool const down = *p == '-';
  if (down || *p == '+') ++p;
  if (!std::isdigit(static_cast<unsigned char>(*p))) return std::string();
  int64_t shift = 0;
  for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
    shift = shift * 10 + (*p - '0');
    // Stops as soon as the exponent passes kMaxPlain. This keeps `shift` small, so no later step
    // can overflow.
    if (shift > int64_t(kMaxPlain)) return std::string();
  }
  // Anything after the exponent's digits, such as "1e5x", makes the text no number.
  if (*p) return std::string();
  // The point's place among the digits after the shift.
  int64_t at = int64_t(point == std::string::npos ? digits.size() : point) + (down ? -shift : shift);
  if (at < 0) {
    digits.insert(0, size_t(-at), '0');
    at = 0;
  } else if (at > int64_t(digits.size())) {
    digits.append(size_t(at - int64_t(digits.size())), '0');
  }
  std::string whole = digits.substr(0, size_t(at)), fraction = digits.substr(size_t(at));
  while (whole.size() > 1 && whole[0] == '0') whole.erase(0, 1);
  if (whole.empty()) whole = "0";
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  // The minus is kept only for a nonzero value: "-0e5" gives "0", not "-0".
  std::string text = (negative && (whole != "0" || !fraction.empty()) ? "-" : "") + whole;
  if (!fraction.empty()) text += "." + fraction;
  return text.size() > kMaxPlain ? std::string() : text;
}

// Normalises the number of `c` for `length` digits with `decimals`.
bool checkNumber(Constant& c, int32_t length, int32_t decimals) {
  // A Real is first brought to plain digits; any other number is taken as written.
  std::string text = c.kind == Constant::Real ? plain(c.text) : std::string(c.text ? c.text : "");
  if (text.empty()) return ErrMsg("E_INCPVAL", constantText(c).c_str()), false;
  bool negative = text[0] == '-';
  if (negative) text.erase(0, 1);
  size_t point = text.find('.');
  std::string whole = text.substr(0, point);
  std::string fraction = point == std::string::npos ? std::string() : text.substr(point + 1);
  while (whole.size() > 1 && whole[0] == '0') whole.erase(0, 1);
  if (whole.empty()) whole = "0";
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  // A whole part of "0" counts as no integer digits. So 0.75 fits a field whose length equals its
  // decimals.
  int32_t intDigits = whole == "0" ? 0 : int32_t(whole.size());
  // With length 5 and decimals 2, at most 3 integer digits fit: 1234.5 is refused here.
  if (intDigits > length - decimals) return ErrMsg("E_TOO_MANY_INT", int(length - decimals)), false;
  if (int32_t(fraction.size()) > decimals) return ErrMsg("E_TOO_MANY_DEC", int(decimals)), false;
  // This cannot go below zero: the check above already refused a fraction longer than `decimals`.
  fraction.append(size_t(decimals) - fraction.size(), '0');
  // Trace of "-12.5" with 2 decimals: whole "12", fraction "50", stored "-1250" as a Decimal with
  // decimals 2.
  std::string digits = (negative ? "-" : "") + whole + fraction;
  c.text = pool().save(digits.c_str());
  c.kind = decimals > 0 ? Constant::Decimal : Constant::Integer;
  c.decimals = decimals;
  return true;
}

}  // namespace

std::string constantText(Constant const& c) {
  switch (c.kind) {
    case Constant::Today: return "TODAY";
    case Constant::Hour: return "HOUR";
    case Constant::True: return "TRUE";
    case Constant::False: return "FALSE";
    case Constant::Null: return "NULL";
    // A variable is shown as '$' followed by its stored text from the second character on.
    case Constant::EnvVar: return std::string("$") + (c.text ? c.text + 1 : "");
    case Constant::None: return std::string();
    default: return c.text ? c.text : "";
  }
}

bool ValCheck(Constant& c, int32_t type, int32_t length, int32_t decimals) {
  // None also fits every field, so an absent value is never reported.
  if (c.kind == Constant::None || c.kind == Constant::Null || c.kind == Constant::EnvVar) return true;
  switch (type) {
    case 0:
    case 10:
      // Type codes 0 and 10 take a normalised number. Code 4 below keeps any number kind as
      // written.
      if (isNumber(c)) return checkNumber(c, length, decimals);
      break;
    case 4:
      if (isNumber(c)) return true;  // a floating number keeps its text
      break;
    case 1:
      if (c.kind == Constant::Text) {
        // The length is the text's byte count, compared with the field's length.
        int32_t n = int32_t(std::strlen(c.text));
        if (n > length) return ErrMsg("E_VAL_TOO_LONG", n, int(length)), false;
        return true;
      }
      break;
    case 2:
      if (c.kind == Constant::Today) return true;
      if (c.kind == Constant::Text) {
        if (Date(c.text).isNull()) return ErrMsg("E_INVDATE", c.text), false;
        return true;
      }
      break;
    case 3:
      if (c.kind == Constant::Hour) return true;
      if (c.kind == Constant::Text) {
        if (Time(c.text).isNull()) return ErrMsg("E_INVTIME", c.text), false;
        return true;
      }
      break;
    case 5:
      if (c.kind == Constant::True || c.kind == Constant::False) return true;
      break;
    default: break;
  }
  // Reached by every pair that no case accepts, for example a number given for a code-1 field or
  // TRUE for a date.
  ErrMsg("E_INCPVAL", constantText(c).c_str());
  return false;
}

bool checkFieldValue(FieldDef const* f, Constant& c) {
  if (!f || f->typeName) return true;
  return ValCheck(c, f->type, f->length, f->decimals);
}

std::string encodeValue(Constant const& c) {
  switch (c.kind) {
    case Constant::None:
    case Constant::Null: return "null";
    case Constant::EnvVar: return std::string("$") + (c.text ? c.text + 1 : "");
    case Constant::Today: return "today";
    case Constant::Hour: return "hour";
    case Constant::True: return "true";
    case Constant::False: return "false";
    case Constant::Text: {
      std::string t = c.text ? c.text : "";
      // A text is quoted with '"' unless it holds one, then with '\''.
      char q = t.find('"') == std::string::npos ? '"' : '\'';
      return q + t + q;
    }
    default: break;
  }
  // The expression language reads no exponent: a number written with one
  // goes into the text in plain digits.
  std::string digits = c.kind == Constant::Real && !plain(c.text).empty() ? plain(c.text) : (c.text ? c.text : "");
  // A constant spelled YEAR, MONTH or DAY (any case) goes into the expression as that word in
  // lower case.
  for (char const* word : {"YEAR", "MONTH", "DAY"})
    if (strcasecmp(digits.c_str(), word) == 0) {
      for (char& ch : digits) ch = char(std::tolower(static_cast<unsigned char>(ch)));
      return digits;
    }
  // This puts the point back: "1250" with decimals 2 becomes "12.50", and "-005" with decimals 2
  // becomes "-0.05".
  if (c.decimals > 0 && digits.size() > size_t(c.decimals)) {
    size_t at = digits.size() - size_t(c.decimals);
    digits.insert(at, ".");
  }
  return digits;
}

AnyValue constantValue(Constant const& c, int32_t type) {
  switch (c.kind) {
    case Constant::None:
    case Constant::Null: return AnyValue();
    case Constant::EnvVar:
    case Constant::Text:
      // Only a Text is read as a date or time, for type codes 2 and 3. A variable keeps its stored
      // text whole as a string.
      if (c.kind == Constant::Text && type == 2) return AnyValue(Date(c.text));
      if (c.kind == Constant::Text && type == 3) return AnyValue(Time(c.text));
      return AnyValue(String(c.text ? c.text : ""));
    case Constant::True: return AnyValue(true);
    case Constant::False: return AnyValue(false);
    case Constant::Today: return AnyValue(String("today"));
    case Constant::Hour: return AnyValue(String("hour"));
    default: break;
  }
  // A number goes through its expression text, with the point restored, and is converted with
  // toNum.
  return AnyValue(toNum(AnyValue(String(encodeValue(c).c_str()))));
}

}  // namespace ddlc
