// The stored character set and its conversions (see Charset.h).
#include <zfound/Charset.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace zfcharset {

bool localeUtf8() {
  char const* name = nullptr;
  // The first non-empty of these decides. For "de_DE.UTF-8@euro" the codeset is "UTF-8", so the
  // result is true; "C" has no codeset and gives false.
  for (char const* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    char const* v = std::getenv(var);
    if (v && *v) {
      name = v;
      break;
    }
  }
  if (!name) return false;
  // "language_territory.codeset@modifier": the codeset decides.
  char const* dot = std::strchr(name, '.');
  if (!dot) return false;
  std::string codeset(dot + 1);
  codeset = codeset.substr(0, codeset.find('@'));
  return strcasecmp(codeset.c_str(), "UTF-8") == 0 || strcasecmp(codeset.c_str(), "utf8") == 0;
}

size_t utf8At(unsigned char const* p, size_t n, char32_t& cp) {
  if (n == 0) return 0;
  unsigned char c = p[0];
  // The lead byte decides the length. A stray continuation byte or a byte of 0xF8 and above gives
  // 0.
  size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
  if (len == 0 || len > n) return 0;
  // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. C3 A9
  // decodes to 0xE9.
  cp = len == 1 ? c : char32_t(c & (0x7F >> len));
  for (size_t i = 1; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  // Rejects overlong forms such as C0 80, values above 0x10FFFF, and surrogates.
  if (cp < kLeast[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

// There is no range check; the caller passes a valid code point.
void appendUtf8(std::string& out, char32_t ch) {
  if (ch < 0x80) {
    out += char(ch);
  } else if (ch < 0x800) {
    out += char(0xC0 | (ch >> 6));
    out += char(0x80 | (ch & 0x3F));
  } else if (ch < 0x10000) {
    out += char(0xE0 | (ch >> 12));
    out += char(0x80 | ((ch >> 6) & 0x3F));
    out += char(0x80 | (ch & 0x3F));
  } else {
    out += char(0xF0 | (ch >> 18));
    out += char(0x80 | ((ch >> 12) & 0x3F));
    out += char(0x80 | ((ch >> 6) & 0x3F));
    out += char(0x80 | (ch & 0x3F));
  }
}

bool isUtf8Text(std::string const& s) {
  bool high = false;
  auto p = reinterpret_cast<unsigned char const*>(s.data());
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    size_t len = utf8At(p + i, s.size() - i, cp);
    if (len == 0) return false;
    high = high || len > 1;
    i += len;
  }
  // True only if every byte decodes and at least one sequence is multibyte. Pure ASCII and empty
  // text give false.
  return high;
}

std::string latin1ToUtf8(std::string const& latin1) {
  std::string out;
  out.reserve(latin1.size());
  for (unsigned char c : latin1) appendUtf8(out, char32_t(c));
  return out;
}

bool utf8ToLatin1(std::string const& in, std::string& out, char32_t& bad, size_t& at) {
  // Text that is not UTF-8, ASCII included, is kept unchanged.
  if (!isUtf8Text(in)) {
    out = in;
    return true;
  }
  std::string latin;
  latin.reserve(in.size());
  auto p = reinterpret_cast<unsigned char const*>(in.data());
  for (size_t i = 0; i < in.size();) {
    char32_t cp = 0;
    size_t len = utf8At(p + i, in.size() - i, cp);
    // Stops at the first code point above 0xFF. It reports that code point and its byte offset,
    // and leaves out untouched.
    if (cp > 0xFF) {
      bad = cp;
      at = i;
      return false;
    }
    latin += char(cp);
    i += len;
  }
  out = std::move(latin);
  return true;
}

std::string utf8ToLatin1Shown(std::string const& in) {
  if (!isUtf8Text(in)) return in;
  std::string latin;
  latin.reserve(in.size());
  auto p = reinterpret_cast<unsigned char const*>(in.data());
  for (size_t i = 0; i < in.size();) {
    char32_t cp = 0;
    i += utf8At(p + i, in.size() - i, cp);
    // Code points above 0xFF show as '?' instead of failing.
    latin += cp <= 0xFF ? char(cp) : '?';
  }
  return latin;
}

bool fromLocale(std::string const& in, std::string& out, char32_t& bad, size_t& at) {
  if (!localeUtf8()) {
    out = in;
    return true;
  }
  return utf8ToLatin1(in, out, bad, at);
}

std::string toLocale(std::string const& stored) { return localeUtf8() ? latin1ToUtf8(stored) : stored; }

std::string describe(char32_t cp) {
  char code[16];
  // At least four hex digits: 0xE9 gives "U+00E9".
  std::snprintf(code, sizeof code, "U+%04X", unsigned(cp));
  return code;
}

}  // namespace zfcharset
