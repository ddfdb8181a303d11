// The scanner of the report language: six states, the keyword table, the
// zone text with its escapes and field marks, and the raw text of
// expressions.
//
// States and their mask bits (a keyword exists only in the states its mask
// names; elsewhere the word is a name):
//   Outside     (0)   start of a source: zone lines and newlines only
//   ZoneLine    (1)   after "%name" at the start of a line, up to its newline
//   ZoneText    (2)   the lines after a zone line: text and field marks
//   Header      (4)   after "%report"
//   Fields      (8)   after "%fields"
//   Expression  (16)  entered by the parser where an expression is expected;
//                     leaving it returns to the state before it
// "%name" at the start of a line opens a zone in every state; "%report" and
// "%fields" are sections in the zone-text state, "%fields" also in the
// header state.
//
// Zone text is collected into a buffer that the parser takes: up to each
// field mark (a label) and at the end of the zone (the last label). In it a
// "%" is doubled, since the text later serves as a format. The buffer also
// counts the zone's text lines and the widest line in columns. Once the
// file's errors were cut off (errorsStopped) the input ends.
#pragma once

#include <cstdint>
#include <string>

namespace rptc {

// Token kinds: a single character is its own code; named tokens follow.
enum Tok : int {
  T_END = 0,
  T_NEWLINE = '\n',
  T_ZONE = 256,  // "%name" at the start of a line (text: the name)
  T_REPORT_SEC,  // "%report"
  T_FIELDS_SEC,  // "%fields"
  T_IDENT,
  T_NUMBER,
  T_STRING,
  T_EXPR,  // an expression's text
  T_MARK,  // a field mark (mark: its format)
  // Keywords, in the table's order.
  K_AFTER,
  K_AT,
  K_BEFORE,
  K_BOOL,
  K_BOTMARG,
  K_CHAR,
  K_CHECK,
  K_DATE,
  K_DECIMALS,
  K_DIGIT,
  K_EJECT,
  K_FILL,
  K_FLENGTH,
  K_FLOAT,
  K_FORMFEED,
  K_FROM,
  K_GROUP,
  K_IF,
  K_INPUT,
  K_LANGUAGE,
  K_LEFTMARG,
  K_LINE,
  K_MASK,
  K_NO,
  K_NULL,
  K_NUM,
  K_OUTPUT,
  K_PAGE,
  K_PRINT,
  K_REPORT,
  K_TIME,
  K_TO,
  K_TOPMARG,
  K_USE,
  K_WIDTH,
  K_WITH,
  K_ZEROS,
  // Phrases of the header state.
  P_TO_PRINTER,
  P_TO_TERM,
  P_TO_PIPE,
  P_TO_STDOUT,
  P_FROM_TERM,
  P_FROM_PIPE,
};

// The format a field mark gives.
struct MarkFormat {
  int32_t kind = 1;  // 0 number, 1 text, 2 date, 3 time, 4 float, 5 logical
  int32_t length = 0;
  int32_t decimals = 0;
  int32_t flags = 0;  // RpZoneExpr::kSign, kThousands, kFixed
  int32_t mode = 0;   // 3: a number mark ending in "#"
};

struct Token {
  int kind = T_END;
  std::string text;
  int32_t number = 0;
  MarkFormat mark;
  int32_t line = 0;
};

// Longest name; a longer one is an error and is cut.
constexpr size_t kMaxName = 16;
// Longest expression text; a longer one is an error.
constexpr size_t kMaxExpr = 1022;

class Scanner {
public:
  enum State { Outside = 0, ZoneLine, ZoneText, Header, Fields };
  static constexpr int kKeywords = 37;

  // Starts on a new source (state Outside, line 1).
  void start(std::string source);
  // The next token of the current state.
  Token next();
  // An expression: its text as T_EXPR, or, when only blanks come before its
  // end, the token that ends it. The end (",", ":", ";", a newline or an
  // unmatched ")" outside quotes and parentheses) is left for next().
  Token expression();

  // The zone text collected since the last take, and, at a zone's end, its
  // line count (the widest line stays in naturalWidth()).
  std::string takeText();
  int32_t takeLines();
  int32_t naturalWidth() const { return width_; }
  State state() const { return state_; }
  int32_t line() const { return line_; }

  // The keyword of `word` in the current state, or -1.
  int keyword(std::string const& word) const;

private:
  int peekc(size_t ahead = 0) const;
  Token make(int kind, std::string text = std::string());
  Token outside();
  Token zoneText();
  Token code();
  // A "%name" at pos: the token it gives in the current state, or T_END
  // when the line does not begin so.
  bool sectionLine(Token& t);
  bool matchMark(MarkFormat& f, size_t& len) const;
  void newline();
  void countPending();
  void comment();
  std::string name();

  std::string src_;
  size_t pos_ = 0;
  int32_t line_ = 1;
  bool lineStart_ = true;
  bool pendingLine_ = false;  // a zone line's newline not counted yet
  State state_ = Outside;
  std::string text_;
  int32_t textLines_ = 0;
  int32_t col_ = 0;
  int32_t width_ = 0;
};

}  // namespace rptc
