// The key sequences of terminals and their decoding (see KeyDecoder.h).
#include "KeyDecoder.h"

#include <zfound/Charset.h>

#include <string>

namespace zeph::term {

namespace {

constexpr char32_t kEsc = 27;
constexpr int kAltPrefix = 155;
constexpr int kEscKey = 129;
// The CSI modifier parameter of Alt alone (1 + 2).
constexpr int kAltModifier = 3;

std::u32string widen(std::string const& s) {
  std::u32string out;
  for (unsigned char c : s) out += char32_t(c);
  return out;
}

struct Builtin {
  char const* seq;
  int key;
};

// Normal and application cursor modes of xterm-like terminals, the vt220
// editing keys (tmux sends these for Home and End), rxvt and the linux
// console.
constexpr Builtin kBuiltins[] = {
    {"\033[A", 133},   {"\033[B", 135},   {"\033[C", 136},   {"\033[D", 134},   {"\033[H", 138},   {"\033[F", 140},
    {"\033OA", 133},   {"\033OB", 135},   {"\033OC", 136},   {"\033OD", 134},   {"\033OH", 138},   {"\033OF", 140},
    {"\033OM", 132},   {"\033OP", 148},   {"\033OQ", 147},   {"\033OR", 150},   {"\033OS", 130},   {"\033[1~", 138},
    {"\033[2~", 143},  {"\033[3~", 144},  {"\033[4~", 140},  {"\033[5~", 137},  {"\033[6~", 139},  {"\033[7~", 138},
    {"\033[8~", 140},  {"\033[11~", 148}, {"\033[12~", 147}, {"\033[13~", 150}, {"\033[14~", 130}, {"\033[15~", 131},
    {"\033[17~", 128}, {"\033[20~", 154}, {"\033[21~", 155}, {"\033[[A", 148},  {"\033[[B", 147},  {"\033[[C", 150},
    {"\033[[D", 130},  {"\033[[E", 131},
};

bool startsWith(std::u32string const& s, std::u32string const& prefix) {
  return prefix.size() <= s.size() && s.compare(0, prefix.size(), prefix) == 0;
}

// "a;b" as two numbers; false for any other parameter text.
bool twoNumbers(std::u32string const& p, int& a, int& b) {
  size_t semi = p.find(U';');
  if (semi == std::u32string::npos || semi == 0 || semi + 1 >= p.size()) return false;
  auto number = [](std::u32string const& s, int& out) {
    if (s.empty() || s.size() > 4) return false;
    out = 0;
    for (char32_t c : s) {
      if (c < U'0' || c > U'9') return false;
      out = out * 10 + int(c - U'0');
    }
    return true;
  };
  return number(p.substr(0, semi), a) && number(p.substr(semi + 1), b);
}

}  // namespace

KeyDecoder::KeyDecoder() {
  for (Builtin const& b : kBuiltins) table_[widen(b.seq)] = {b.key};
}

void KeyDecoder::add(std::string const& seq, std::vector<int> const& keys) {
  if (seq.size() < 2 || seq[0] != '\033' || keys.empty()) return;
  table_[widen(seq)] = keys;
}

bool KeyDecoder::character(std::string const& in, bool utf8, bool final, size_t& used, char32_t& out) {
  used = 0;
  if (in.empty()) return false;
  auto p = reinterpret_cast<unsigned char const*>(in.data());
  used = 1;
  out = char32_t(p[0]);
  if (!utf8 || p[0] < 0x80) return true;
  if (size_t len = zfcharset::utf8At(p, in.size(), out); len > 0) {
    used = len;
    return true;
  }
  out = char32_t(p[0]);
  // Begun and well-formed so far: the rest may still come.
  size_t need = (p[0] & 0xE0) == 0xC0 ? 2 : (p[0] & 0xF0) == 0xE0 ? 3 : (p[0] & 0xF8) == 0xF0 ? 4 : 0;
  if (final || need == 0 || in.size() >= need) return true;
  for (size_t i = 1; i < in.size(); ++i)
    if ((p[i] & 0xC0) != 0x80) return true;
  // The smallest code points of each length: a sequence that can only be
  // an overlong form, a surrogate or beyond U+10FFFF is refused at once.
  if (p[0] == 0xC0 || p[0] == 0xC1 || p[0] > 0xF4) return true;
  if (in.size() >= 2 && ((p[0] == 0xE0 && p[1] < 0xA0) || (p[0] == 0xED && p[1] > 0x9F) ||
                         (p[0] == 0xF0 && p[1] < 0x90) || (p[0] == 0xF4 && p[1] > 0x8F)))
    return true;
  return false;
}

int KeyDecoder::characterCode(char32_t c) {
  switch (c) {
    case 10:
    case 13: return 132;
    case 9: return 146;
    case 8:
    case 127: return 141;
    case 11: return 154;
    case 27: return kEscKey;
    default: break;
  }
  if (c >= 0x80 && c <= 0x9F) return -1;
  return c <= 0xFF ? int(c) : -1;
}

KeyDecoder::Result KeyDecoder::match(std::u32string const& in, bool final, size_t& used, std::vector<int>& keys) const {
  keys.clear();
  used = in.empty() ? 0 : 1;
  if (in.empty() || in[0] != kEsc) return Result::Unknown;
  // The longest known sequence the input begins with; a known sequence that
  // the input only begins may still come.
  std::vector<int> const* best = nullptr;
  size_t bestLen = 0;
  bool longer = false;
  for (auto const& [seq, codes] : table_) {
    if (startsWith(in, seq)) {
      if (seq.size() > bestLen) {
        best = &codes;
        bestLen = seq.size();
      }
    } else if (startsWith(seq, in)) {
      longer = true;
    }
  }
  if (longer && !final) return Result::Partial;
  if (best) {
    keys = *best;
    used = bestLen;
    return Result::Keys;
  }
  size_t n = in.size();
  if (n == 1) {
    if (!final) return Result::Partial;
    keys = {kEscKey};
    return Result::Keys;
  }
  char32_t c1 = in[1];
  if (c1 == U'[') {
    // CSI: parameter bytes, intermediate bytes, one final byte.
    size_t i = 2;
    while (i < n && in[i] >= 0x30 && in[i] <= 0x3F) ++i;
    while (i < n && in[i] >= 0x20 && in[i] <= 0x2F) ++i;
    if (i >= n) {
      if (!final) return Result::Partial;
      if (n == 2) {
        keys = {kAltPrefix, '['};
        used = 2;
        return Result::Keys;
      }
      used = n;
      return Result::Unknown;
    }
    char32_t f = in[i];
    if (f < 0x40 || f > 0x7E) {  // broken off: what came so far goes
      used = i;
      return Result::Unknown;
    }
    used = i + 1;
    // Alt held: the key's own sequence with the modifier parameter 3.
    int a = 0, m = 0;
    if (twoNumbers(in.substr(2, i - 2), a, m) && m == kAltModifier) {
      std::u32string base = f == U'~' ? U"\033[" + widen(std::to_string(a)) + U"~"
                            : a == 1  ? std::u32string(U"\033[") + f
                                      : std::u32string();
      auto it = table_.find(base);
      if (it == table_.end() && a == 1) it = table_.find(std::u32string(U"\033O") + f);
      if (it != table_.end() && it->second.size() == 1) {
        keys = {kAltPrefix, it->second[0]};
        return Result::Keys;
      }
    }
    return Result::Unknown;
  }
  if (c1 == U'O') {
    if (n == 2) {
      if (!final) return Result::Partial;
      keys = {kAltPrefix, 'O'};
      used = 2;
      return Result::Keys;
    }
    used = 3;
    return Result::Unknown;
  }
  if (c1 == kEsc) {
    keys = {kEscKey};
    return Result::Keys;
  }
  used = 2;
  int code = characterCode(c1);
  if (code < 0) return Result::Unknown;
  keys = {kAltPrefix, code};
  return Result::Keys;
}

}  // namespace zeph::term
