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
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ddlc {

namespace {

bool isNumber(Constant const& c) {
  return c.kind == Constant::Integer || c.kind == Constant::Decimal || c.kind == Constant::Real;
}

// A number written with an exponent in plain digits with `decimals`
// decimals; empty when it has no such form.
std::string plain(char const* real, int32_t decimals) {
  char* end = nullptr;
  long double v = std::strtold(real, &end);
  if (!end || *end || v != v || v > 1e30L || v < -1e30L) return std::string();
  char buf[80];
  std::snprintf(buf, sizeof buf, "%.*Lf", int(decimals), v);
  return buf;
}

// Normalises the number of `c` for `length` digits with `decimals`.
bool checkNumber(Constant& c, int32_t length, int32_t decimals) {
  std::string text = c.kind == Constant::Real ? plain(c.text, decimals) : std::string(c.text ? c.text : "");
  if (text.empty()) return ErrMsg("E_INCPVAL", constantText(c).c_str()), false;
  bool negative = text[0] == '-';
  if (negative) text.erase(0, 1);
  size_t point = text.find('.');
  std::string whole = text.substr(0, point);
  std::string fraction = point == std::string::npos ? std::string() : text.substr(point + 1);
  while (whole.size() > 1 && whole[0] == '0') whole.erase(0, 1);
  if (whole.empty()) whole = "0";
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  int32_t intDigits = whole == "0" ? 0 : int32_t(whole.size());
  if (intDigits > length - decimals) return ErrMsg("E_TOO_MANY_INT", int(length - decimals)), false;
  if (int32_t(fraction.size()) > decimals) return ErrMsg("E_TOO_MANY_DEC", int(decimals)), false;
  fraction.append(size_t(decimals) - fraction.size(), '0');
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
    case Constant::EnvVar: return std::string("$") + (c.text ? c.text + 1 : "");
    case Constant::None: return std::string();
    default: return c.text ? c.text : "";
  }
}

bool ValCheck(Constant& c, int32_t type, int32_t length, int32_t decimals) {
  if (c.kind == Constant::None || c.kind == Constant::Null || c.kind == Constant::EnvVar) return true;
  switch (type) {
    case 0:
    case 10:
      if (isNumber(c)) return checkNumber(c, length, decimals);
      break;
    case 4:
      if (isNumber(c)) return true;  // a floating number keeps its text
      break;
    case 1:
      if (c.kind == Constant::Text) {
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
      char q = t.find('"') == std::string::npos ? '"' : '\'';
      return q + t + q;
    }
    default: break;
  }
  std::string digits = c.text ? c.text : "";
  for (char const* word : {"YEAR", "MONTH", "DAY"})
    if (strcasecmp(digits.c_str(), word) == 0) {
      for (char& ch : digits) ch = char(std::tolower(static_cast<unsigned char>(ch)));
      return digits;
    }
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
      if (c.kind == Constant::Text && type == 2) return AnyValue(Date(c.text));
      if (c.kind == Constant::Text && type == 3) return AnyValue(Time(c.text));
      return AnyValue(String(c.text ? c.text : ""));
    case Constant::True: return AnyValue(true);
    case Constant::False: return AnyValue(false);
    case Constant::Today: return AnyValue(String("today"));
    case Constant::Hour: return AnyValue(String("hour"));
    default: break;
  }
  return AnyValue(toNum(AnyValue(String(encodeValue(c).c_str()))));
}

}  // namespace ddlc
