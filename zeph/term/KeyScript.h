// Key scripts of the headless mode, and the names and codes of keys.
//
// A script is read whole into a list of entries: a key code 0..255, the
// dump mark (kDumpMark), a new screen size (resizeMark; as if the terminal
// was resized while the program waited for the next key), or a character
// beyond the keys' set typed (refusedMark, written "u+4E2D": as if the
// terminal had sent it). Parsing is all or nothing: a malformed token
// leaves the list untouched and names its line.
#pragma once

#include <string>
#include <vector>

namespace zeph::term {

inline constexpr int kDumpMark = -1;
// The terminal hanging up (the word "hangup"): between the resize marks and
// the refused characters' marks.
inline constexpr int kHangupMark = -1500000;

// A new size of rows x cols (each 1..1000) as one entry below -1.
inline constexpr int resizeMark(int rows, int cols) { return -2 - (rows * 1024 + cols); }
inline constexpr int resizeRows(int mark) { return (-2 - mark) / 1024; }
inline constexpr int resizeCols(int mark) { return (-2 - mark) % 1024; }
// A character beyond the keys' set (code point 256..0x10FFFF), below every
// resize mark.
inline constexpr int kRefusedBase = -2000000;
inline constexpr int refusedMark(char32_t cp) { return kRefusedBase - int(cp); }
inline constexpr bool isRefusedMark(int mark) { return mark <= kRefusedBase; }
inline constexpr char32_t refusedChar(int mark) { return char32_t(kRefusedBase - mark); }

// Parses `text` into `out`; true on success, else false with `badLine` the
// 1-based line of the first malformed token and `badToken` that token.
bool parseKeyScript(std::string const& text, std::vector<int>& out, int& badLine, std::string& badToken);

// The name of a key code as WiKeyHelp gives it (at most 15 characters).
std::string keyName(int key);

}  // namespace zeph::term
