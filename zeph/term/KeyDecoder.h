// Decoding what a terminal sends for its keys into the toolkit's key codes.
//
// Bytes become characters first (character): in a UTF-8 locale a
// well-formed sequence is its code point and any byte that begins none is
// the Latin-1 character of that byte (what a Latin-1 terminal sends for
// é), so no byte ever leaves the input waiting; in any other locale each
// byte is a character, as it stands. A key that is not a plain character
// starts with Esc: the decoder knows the
// sequences of the terminal's description (added at connection) and the
// common ones of xterm-like terminals, the linux console, rxvt and tmux
// (built in), so a key reaches its code whichever of them the terminal sends
// under TERM=xterm-256color or tmux-256color. A control sequence it does not
// know is recognised by its grammar (CSI parameters, intermediates and a
// final byte; SS3 and one byte) and swallowed whole, so none of its bytes is
// ever taken for typing. Alt held with a key (Esc and the key, or a CSI
// sequence with modifier 3) gives the prefix 155 and then the key.
//
// The decoder is pure: the caller reads input and decides how long to wait
// for the rest of a sequence (see match).
#pragma once

#include <map>
#include <string>
#include <vector>

namespace zeph::term {

class KeyDecoder {
public:
  enum class Result {
    Keys,     // `keys` holds the codes of the first `used` code points
    Unknown,  // the first `used` code points are a sequence without a key
    Partial   // more input may complete a sequence: read on
  };

  // The built-in sequences.
  KeyDecoder();
  // Adds (or replaces) the codes of a sequence starting with Esc; others
  // are ignored.
  void add(std::string const& seq, std::vector<int> const& keys);

  // What the input, which starts with Esc, begins with. With `final` no more
  // input will come, so a partial sequence is resolved as it stands (Esc
  // alone is the Esc key, Esc and one character Alt and that character).
  Result match(std::u32string const& input, bool final, size_t& used, std::vector<int>& keys) const;

  // The character that the bytes at the start of `in` make (see above):
  // true with its code point in `out` and the bytes it took in `used`;
  // false when they begin a UTF-8 sequence that more input may complete.
  // With `final` no more input will come, and a sequence begun is not
  // waited for: its first byte is a character alone.
  static bool character(std::string const& in, bool utf8, bool final, size_t& used, char32_t& out);

  // The toolkit code of a character typed alone, or -1 when it has none:
  // beyond Latin-1, and the C1 control codes (0x80 to 0x9F), whose codes
  // are the function keys' and prefixes'.
  static int characterCode(char32_t c);

private:
  std::map<std::u32string, std::vector<int>> table_;
};

}  // namespace zeph::term
