// Key-script parsing and key names.
#include "KeyScript.h"

#include <cstring>

namespace zeph::term {

namespace {

// Each entry gives a code its script word and display name; a null word leaves the code with no
// script word, so code 128 can be written only as a number.
struct NamedKey {
  char const* word;  // script word
  int code;
  char const* name;  // WiKeyHelp name
};

// Script words and display names of the special keys, in code order.
constexpr NamedKey kKeys[] = {
    {nullptr, 128, "F6"},    {"esc", 129, "Esc"},      {"close", 130, "F4"},  {"zoom", 131, "F5"},
    {"enter", 132, "Enter"}, {"up", 133, "Up"},        {"left", 134, "Left"}, {"down", 135, "Down"},
    {"right", 136, "Right"}, {"pgup", 137, "PgUp"},    {"home", 138, "Home"}, {"pgdn", 139, "PgDn"},
    {"end", 140, "End"},     {"bs", 141, "Backspace"}, {"ins", 143, "Ins"},   {"del", 144, "Del"},
    {"tab", 146, "Tab"},     {"save", 147, "F2"},      {"help", 148, "F1"},   {"open", 150, "F3"},
    {"k154", 154, "^K"},     {"k155", 155, "Alt"},
};

// "resize:ROWSxCOLS", each 1 to 1000.
bool parseResize(std::string const& tok, int& rows, int& cols) {
  // The word must lead the token; compare is also unequal when the token is shorter than the word.
  // At most four digits on each side of the x keeps stoi in range. For example, "resize:24x80"
  // finds x at 2, giving 24 rows and 80 columns.
  static std::string const kWord = "resize:";
  if (tok.compare(0, kWord.size(), kWord) != 0) return false;
  std::string size = tok.substr(kWord.size());
  size_t x = size.find('x');
  if (x == std::string::npos || x == 0 || x + 1 >= size.size() || x > 4 || size.size() - x - 1 > 4) return false;
  std::string r = size.substr(0, x), c = size.substr(x + 1);
  if (r.find_first_not_of("0123456789") != std::string::npos || c.find_first_not_of("0123456789") != std::string::npos)
    return false;
  rows = std::stoi(r);
  cols = std::stoi(c);
  return rows >= 1 && rows <= 1000 && cols >= 1 && cols <= 1000;
}

// "u+XXXX": a code point beyond the keys' set, 256 to 0x10FFFF.
bool parseCodePoint(std::string const& tok, char32_t& cp) {
  // Between three and eight characters allows one to six hex digits, which stoul always holds. For
  // example, "u+FF" parses but is refused as 255, below 256.
  if (tok.size() < 3 || tok.size() > 8 || (tok[0] != 'u' && tok[0] != 'U') || tok[1] != '+') return false;
  std::string hex = tok.substr(2);
  if (hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
  unsigned long v = std::stoul(hex, nullptr, 16);
  if (v < 256 || v > 0x10FFFF) return false;
  cp = char32_t(v);
  return true;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

// Tokens are split by whitespace, and # starts a comment that runs to the end of the line. Quoted
// text gives each of its bytes as a code. Entries are gathered in a local list and moved into out
// only at the end, so a failure leaves out as it was.
bool parseKeyScript(std::string const& text, std::vector<int>& out, int& badLine, std::string& badToken) {
  std::vector<int> keys;
  int line = 1;
  size_t i = 0, n = text.size();
  while (i < n) {
    char c = text[i];
    if (c == '\n') {
      ++line;
      ++i;
    } else if (isSpace(c)) {
      ++i;
    } else if (c == '#') {
      while (i < n && text[i] != '\n') ++i;
    } else if (c == '"') {
      size_t end = text.find('"', i + 1);
      size_t eol = text.find('\n', i + 1);
      // A quote must close on its own line; otherwise the bad token runs from the quote to the end
      // of the line or of the text.
      if (end == std::string::npos || (eol != std::string::npos && eol < end)) {
        badLine = line;
        badToken = text.substr(i, (eol == std::string::npos ? n : eol) - i);
        return false;
      }
      for (size_t k = i + 1; k < end; ++k) keys.push_back(static_cast<unsigned char>(text[k]));
      i = end + 1;
    } else {
      size_t b = i;
      while (i < n && !isSpace(text[i]) && text[i] != '#') ++i;
      std::string tok = text.substr(b, i - b);
      bool ok = false;
      int rows = 0, cols = 0;
      if (tok == "dump") {
        keys.push_back(kDumpMark);
        ok = true;
      } else if (tok == "hangup") {
        keys.push_back(kHangupMark);
        ok = true;
      } else if (parseResize(tok, rows, cols)) {
        keys.push_back(resizeMark(rows, cols));
        ok = true;
      } else if (char32_t cp = 0; parseCodePoint(tok, cp)) {
        keys.push_back(refusedMark(cp));
        ok = true;
      } else if (tok.find_first_not_of("0123456789") == std::string::npos && tok.size() <= 3) {
        int v = std::stoi(tok);
        if (v <= 255) {
          keys.push_back(v);
          ok = true;
        }
      } else {
        // Entries with no word are skipped, so "F6" is never matched.
        for (NamedKey const& k : kKeys) {
          if (k.word && tok == k.word) {
            keys.push_back(k.code);
            ok = true;
            break;
          }
        }
      }
      if (!ok) {
        badLine = line;
        badToken = tok;
        return false;
      }
    }
  }
  out = std::move(keys);
  return true;
}

// Only the low byte counts, so 389 names like 133, "Up". An unnamed control code gets a caret: 1
// gives "^A". Codes 128 to 159 without a name come out as digits, for example 142 gives "142".
std::string keyName(int key) {
  key &= 0xFF;
  for (NamedKey const& k : kKeys)
    if (k.code == key) return k.name;
  if (key < 32) return std::string("^") + char(key + 64);
  if (key == ' ') return "Space";  // a blank would read as no name at all
  if (key == 127) return "^?";
  if (key < 127 || key >= 160) return std::string(1, char(key));
  return std::to_string(key);
}

}  // namespace zeph::term
