// The character set of stored text and its conversion at the edges.
//
// Text is stored, sent to the servers and shown by the terminal layer in
// the system's 8-bit set, ISO 8859-1 (Latin-1): one byte, one character,
// so lengths and padding count characters. Where text crosses to or from
// the user outside the terminal layer (a script file, a command line,
// standard input, output and error), it is in the locale's character set:
// under a UTF-8 locale it is converted at that edge, under any other the
// bytes pass as they are. A character of the user's text that the set does
// not hold is refused, never stored in part.
//
// A text that is not well-formed UTF-8 is taken as Latin-1 already (a file
// written by the toolkit's editors, which store Latin-1): only well-formed
// UTF-8 is decoded.
#pragma once

#include <cstddef>
#include <string>

namespace zfcharset {

// Whether the environment's locale uses UTF-8: the first of LC_ALL,
// LC_CTYPE and LANG that is set and not empty names a UTF-8 character set.
// The process's own locale is not changed.
bool localeUtf8();

// The length of the UTF-8 sequence at p (at most n bytes), 0 when the bytes
// there are no well-formed sequence; `cp` gets its code point.
size_t utf8At(unsigned char const* p, size_t n, char32_t& cp);
// Appends the UTF-8 form of `cp` to `out`.
void appendUtf8(std::string& out, char32_t cp);
// Whether `s` is well-formed UTF-8 with at least one byte above 127.
bool isUtf8Text(std::string const& s);

// Latin-1 text as UTF-8.
std::string latin1ToUtf8(std::string const& latin1);
// UTF-8 text as Latin-1 (a text that is not well-formed UTF-8 is copied as
// it stands). False when a character lies beyond Latin-1: `bad` is the
// first such code point and `at` its byte offset in `in`; `out` is then
// left as it was.
bool utf8ToLatin1(std::string const& in, std::string& out, char32_t& bad, size_t& at);

// UTF-8 text as Latin-1 to be shown: a character beyond Latin-1 shows as
// "?" (a text that is not well-formed UTF-8 is copied as it stands).
std::string utf8ToLatin1Shown(std::string const& in);

// Text of the locale as stored text (see utf8ToLatin1; under a locale that
// is not UTF-8 the bytes are taken as they are).
bool fromLocale(std::string const& in, std::string& out, char32_t& bad, size_t& at);
// Stored text as the locale shows it.
std::string toLocale(std::string const& stored);
// A character for a message: its code point, "U+4E2D" (plain ASCII, so
// that it passes any conversion unchanged).
std::string describe(char32_t cp);

}  // namespace zfcharset
