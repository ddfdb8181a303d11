// Field texts read as values and values written as field texts (see
// FieldValues.h).
#include "FieldValues.h"

#include <zfound/Boolean.h>
#include <zfound/Date.h>
#include <zfound/Message.h>
#include <zfound/Num.h>
#include <zfound/Time.h>

#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <vector>

namespace formrun {

namespace {

std::string trimmed(std::string const& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return std::string();
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

bool allOf(std::string const& s, char const* chars) { return s.find_first_not_of(chars) == std::string::npos; }

// The number a numeric field's text holds, as "[-]digits[.digits]"; empty
// when the text breaks the field's rules.
std::string numberText(FmFieldDict const& d, std::string t) {
  bool neg = false;
  if (!t.empty() && (t[0] == '-' || t[0] == '+')) {
    neg = t[0] == '-';
    t.erase(0, 1);
  }
  if (neg && !(d.flags & kFmSign)) return std::string();
  size_t dot = t.find('.');
  std::string ip = t.substr(0, dot), fp = dot == std::string::npos ? std::string() : t.substr(dot + 1);
  if (d.flags & kFmThousands) {
    // Separators only between digits.
    if (!ip.empty() && (ip.front() == ',' || ip.back() == ',')) return std::string();
    std::string bare;
    for (char c : ip)
      if (c != ',') bare += c;
    ip = bare;
  }
  if ((ip.empty() && fp.empty()) || !allOf(ip, "0123456789") || !allOf(fp, "0123456789")) return std::string();
  bool const anyDecimals = ((d.flags & kFmNumStyleMask) >> 10) == 3;
  if (!anyDecimals && int32_t(fp.size()) > d.decimals) return std::string();
  ip.erase(0, std::min(ip.find_first_not_of('0'), ip.size()));
  if (int32_t(ip.size()) > int32_t(d.length) - int32_t(d.decimals)) return std::string();
  return (neg ? "-" : "") + (ip.empty() ? std::string("0") : ip) + (fp.empty() ? std::string() : "." + fp);
}

// True when `t` begins one of the words (case-blind).
bool beginsOneOf(std::string const& t, std::initializer_list<std::string> words) {
  for (std::string const& w : words)
    if (!w.empty() && t.size() <= w.size() && strncasecmp(t.c_str(), w.c_str(), t.size()) == 0) return true;
  return false;
}

// The library's texts for true and false (its mask of logical values).
void logicalWords(std::string& yes, std::string& no) {
  std::string mask = toCharPtr(String(libMsg("BOOLMASK", "TRUE\nFALSE")));
  size_t nl = mask.find('\n');
  yes = mask.substr(0, nl);
  no = nl == std::string::npos ? std::string() : mask.substr(nl + 1, mask.find('\n', nl + 1) - nl - 1);
}

// A date or time (`T`) from trimmed text `t` of only the characters in
// `chars`: empty gives the null value; one that reads as null or high is
// refused.
template <class T>
bool readMoment(std::string const& t, char const* chars, AnyValue& out) {
  if (t.empty()) return out = AnyValue(T()), true;
  T v(t.c_str());
  if (!allOf(t, chars) || v.isNull() || v.isHigh()) return false;
  out = AnyValue(v);
  return true;
}

// A time of the day from trimmed text `t`: hours (one or two digits, 0 to
// 23), ':' and minutes (two digits, 0 to 59), and, in a field with seconds,
// ':' and seconds (two digits, 0 to 59) when given. Empty gives the null
// time; any other shape is refused.
bool readTimeOfDay(FmFieldDict const& d, std::string const& t, AnyValue& out) {
  if (t.empty()) return out = AnyValue(Time()), true;
  std::vector<std::string> parts;
  for (size_t from = 0;;) {
    size_t colon = t.find(':', from);
    parts.push_back(t.substr(from, colon == std::string::npos ? std::string::npos : colon - from));
    if (colon == std::string::npos) break;
    from = colon + 1;
  }
  bool const seconds = d.length > 4;
  if (parts.size() != 2 && !(seconds && parts.size() == 3)) return false;
  int32_t v[3] = {0, 0, 0};
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string const& p = parts[i];
    bool const shaped = i == 0 ? !p.empty() && p.size() <= 2 : p.size() == 2;
    if (!shaped || !allOf(p, "0123456789")) return false;
    v[i] = std::atoi(p.c_str());
  }
  if (v[0] > 23 || v[1] > 59 || v[2] > 59) return false;
  out = AnyValue(Time(v[0], v[1], v[2]));
  return true;
}

}  // namespace

bool readValue(FmFieldDict const& d, std::string const& text, AnyValue& out) {
  out = AnyValue();
  std::string t = trimmed(text);
  switch (d.type) {
    case FormRep::kChar: out = AnyValue(String(text.c_str())); return true;
    case FormRep::kNumeric: {
      if (t.empty()) return out = AnyValue(Num()), true;
      std::string n = numberText(d, t);
      if (n.empty()) return false;
      out = AnyValue(Num(n.c_str()));
      return true;
    }
    case FormRep::kFloat: {
      if (t.empty()) return out = AnyValue(Num()), true;
      char* end = nullptr;
      errno = 0;
      double v = std::strtod(t.c_str(), &end);
      if (end == t.c_str() || *end || errno == ERANGE || !allOf(t, "0123456789+-.eE")) return false;
      out = AnyValue(Num(v));
      return true;
    }
    case FormRep::kDate: return readMoment<Date>(t, "0123456789/", out);
    case FormRep::kTime: return readTimeOfDay(d, t, out);
    case FormRep::kLogical: {
      if (t.empty()) return out = AnyValue(Boolean()), true;
      std::string yes, no;
      logicalWords(yes, no);
      if (t == "1" || beginsOneOf(t, {"yes", "true", yes})) return out = AnyValue(Boolean(true)), true;
      if (t == "0" || beginsOneOf(t, {"no", "false", no})) return out = AnyValue(Boolean(false)), true;
      return false;
    }
    default: return false;
  }
}

std::string valueText(FmFieldDict const& d, AnyValue const& v) {
  if (v.isVoid() || v.isNull()) return std::string();
  switch (d.type) {
    case FormRep::kChar: return toCharPtr(toString(v));
    case FormRep::kNumeric: {
      Num n = toNum(v);
      return n.isNull() ? std::string() : std::string(toCharPtr(n, 255, d.decimals));
    }
    case FormRep::kFloat: {
      Num n = toNum(v);
      return n.isNull() ? std::string() : std::string(toCharPtr(n));
    }
    case FormRep::kDate: {
      Date day = toDate(v);
      char const* s = day.isNull() ? nullptr : toCharPtr(day, Date::Slashes | (d.length <= 6 ? Date::TwoDigitYear : 0));
      return s && s != reinterpret_cast<char const*>(1) ? s : "";
    }
    case FormRep::kTime: {
      Time t = toTime(v);
      char const* s = t.isNull() ? nullptr : toCharPtr(t, Time::Colons | (d.length > 4 ? Time::Seconds : 0));
      return s && s != reinterpret_cast<char const*>(1) ? s : "";
    }
    case FormRep::kLogical: {
      Boolean b = toBoolean(v);
      if (b.isNull()) return std::string();
      std::string yes, no;
      logicalWords(yes, no);
      return b.value() ? yes : no;
    }
    default: return std::string();
  }
}

}  // namespace formrun
