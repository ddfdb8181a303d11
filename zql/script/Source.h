// Source: the scanner of the script language. It cuts a script into
// tokens, expands macros in place and keeps the line and column for
// messages.
//
// States: 0 searching for the next statement, 1 inside a script statement
// (after its keyword), 2 inside a braced standard statement (after '{'),
// 3 reading an expression (set by the grammar right before one; the state
// before it comes back after the expression's token).
//
// Token texts handed to the grammar (identifiers, strings, statements,
// expressions) live in the process-wide token store until the next script
// is parsed or a scanner is destroyed; statements keep copies. (The store
// is the script's own: the expression compiler empties its lexeme store
// after every expression, which would free the texts of a statement still
// being parsed.)
//
// The text is held in two parts: what was read (`done_`, in order) and what
// is still to read (`rest_`, reversed, so that the next character is its
// last). Reading, stepping back and expanding a macro in place each cost
// the characters they move, never the text's length, so a script scans in
// time linear in its expanded length. A NUL ends the text.
//
// Invariants: lineStarts_ holds the index after each newline of done_, so
// the line is 1 + their count and the column done_'s length less the last
// start; done_ + rest_ never pass MacTable::kMaxExpandedText after an
// expansion and the expansions of one scanner never pass
// MacTable::kMaxExpansions (past either the scan fails with "MACROLIMIT").
#pragma once

#include <zfound/String.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

class MacTable;

// Keeps a token text in the process-wide store; releases every text kept.
char const* keepToken(std::string const& text);
void releaseTokens();

namespace scripttok {
enum : int {
  End = 0,
  Error = 258,
  Set = 259,
  UnSet = 260,
  Exit = 261,
  Form = 262,
  Define = 263,
  As = 264,
  Statement = 265,
  Ident = 266,
  Str = 267,
  Expression = 268,
};
}  // namespace scripttok

class Source {
public:
  // Scans `text` with the macros of `macros` (may be null). A '$' directly
  // followed by a quoted string becomes "String($" the string's characters
  // ")" first.
  Source(MacTable const* macros, String const& text);
  ~Source();
  Source(Source const&) = delete;
  Source& operator=(Source const&) = delete;

  // The next token; its text (when it has one) in `text`.
  int getToken(char const** text);
  // Switches to reading one expression.
  void expressionNext();

  int32_t line() const { return int32_t(lineStarts_.size()) + 1; }
  int32_t column() const { return int32_t(done_.size() - (lineStarts_.empty() ? 0 : lineStarts_.back())); }
  // The line on which the last token began.
  int32_t tokenLine() const { return tokenLine_; }
  // Where the last token began in the text given (its index there; a
  // macro's text stands where the macro's name stood).
  int32_t tokenOrigin() const { return tokenFrom_; }
  // Where the standard statement of text `token` (as getToken gave it)
  // begins in the script: line and column, both from 1; false for another
  // text. The text keeps the script's lines, and its columns up to a quoted
  // literal written again with other quotes: a block comment inside it is
  // blanks with the comment's line ends.
  bool startOf(char const* token, int32_t& line, int32_t& column) const;
  // The scanner's own message (empty when the grammar rejected the input).
  String const& message() const { return message_; }

  // Reading characters: the next one, or -1 at the end; stepping back.
  int get();
  void unget(int n = 1);

private:
  int fail(char const* key);
  // Skips blanks and comments; false (token 258 set up) on an unclosed
  // comment.
  bool skip();
  // Reads a quoted string at the position: 1 read (text in `out`), 0 no
  // quote here, -1 unclosed (nothing consumed). It ends at its own quote;
  // a doubled quote inside is one quote of the text, and a backslash is
  // kept as it stands.
  int findString(std::string& out, char& quote);
  // The character `k` places ahead of the next one, or -1 past the end.
  int ahead(size_t k) const;
  // The length of the identifier that the next character begins, or 0.
  size_t identAhead() const;
  // Puts the macro text `body` in place of the next `len` characters; false
  // (token 258 set up) when that passes the expansion limits.
  bool expand(size_t len, std::string const& body);
  int standard(bool braced, char const** text);
  int expression(char const** text);
  char const* keep(std::string const& s);

  MacTable const* macros_;
  std::string done_;  // read, in order
  std::string rest_;  // to read, reversed
  // The index in the text given of each character of done_ and rest_
  // (same order and length), and that text's length.
  std::vector<int32_t> doneFrom_, restFrom_;
  int32_t end_ = 0;
  int32_t tokenFrom_ = 0;
  std::vector<size_t> lineStarts_;
  int state_ = 0;
  String message_;
  int savedState_ = 0;
  int32_t tokenLine_ = 1;
  int lastToken_ = 0;
  int expansions_ = 0;  // macro expansions in a row at one place
  size_t expandedAt_ = size_t(-1);
  int32_t totalExpansions_ = 0;
  std::map<char const*, std::pair<int32_t, int32_t>> starts_;  // startOf
};
