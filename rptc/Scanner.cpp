// The scanner: keyword table, the outside state, zone text with its escapes
// and field marks, the tokens of zone lines, the header and the field
// declarations, and the raw text of expressions.
#include "Scanner.h"

#include "Messages.h"

#include <zeph/Report.h>
#include <zfound/String.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace rptc {

namespace {

// One row of the keyword table: the word, the token it gives, and the bits of the states in which
// it counts as a keyword.
struct Keyword {
  char const* name;
  int token;
  int mask;
};

// Sorted by name (binary search); masks: 1 zone line, 4 header, 8 fields.
constexpr Keyword kKeywordTable[Scanner::kKeywords] = {
    {"after", K_AFTER, 1},       {"at", K_AT, 1},         {"before", K_BEFORE, 1},     {"bool", K_BOOL, 8},
    {"botmarg", K_BOTMARG, 4},   {"char", K_CHAR, 8},     {"check", K_CHECK, 8},       {"date", K_DATE, 8},
    {"decimals", K_DECIMALS, 8}, {"digit", K_DIGIT, 8},   {"eject", K_EJECT, 1},       {"fill", K_FILL, 8},
    {"flength", K_FLENGTH, 4},   {"float", K_FLOAT, 8},   {"formfeed", K_FORMFEED, 4}, {"from", K_FROM, 4},
    {"group", K_GROUP, 1},       {"if", K_IF, 1},         {"input", K_INPUT, 4},       {"language", K_LANGUAGE, 4},
    {"leftmarg", K_LEFTMARG, 4}, {"line", K_LINE, 1},     {"mask", K_MASK, 8},         {"no", K_NO, 1 | 4 | 8},
    {"null", K_NULL, 8},         {"num", K_NUM, 8},       {"output", K_OUTPUT, 4},     {"page", K_PAGE, 1},
    {"print", K_PRINT, 1},       {"report", K_REPORT, 1}, {"time", K_TIME, 8},         {"to", K_TO, 4},
    {"topmarg", K_TOPMARG, 4},   {"use", K_USE, 4},       {"width", K_WIDTH, 4},       {"with", K_WITH, 1},
    {"zeros", K_ZEROS, 8},
};

// Indexed by State: Outside gets 0, so no word is a keyword there. ZoneText gets 2, which no table
// row carries, so zone text has no keywords either.
constexpr int kStateMask[] = {0, 1, 2, 4, 8};

bool nameStart(int c) { return c == '_' || std::isalpha(c); }
bool nameChar(int c) { return c == '_' || std::isalnum(c); }

}  // namespace

// Resets every piece of scanning state, so one Scanner can be reused for several sources. Any zone
// text or width left from the previous source is discarded.
void Scanner::start(std::string source) {
  src_ = std::move(source);
  pos_ = 0;
  line_ = 1;
  pendingLine_ = false;
  lineStart_ = true;
  state_ = Outside;
  text_.clear();
  textLines_ = 0;
  col_ = 0;
  width_ = 0;
  currentLine = 1;
}

// Finds the word by binary search with strcmp, which relies on the table being sorted. It then
// requires an exact match and a mask bit of the current state. Example: "no" (mask 13) is a
// keyword in ZoneLine, Header and Fields; "width" is a plain name in Fields.
int Scanner::keyword(std::string const& word) const {
  int mask = kStateMask[state_];
  auto it = std::lower_bound(std::begin(kKeywordTable), std::end(kKeywordTable), word,
                             [](Keyword const& k, std::string const& w) { return std::strcmp(k.name, w.c_str()) < 0; });
  if (it == std::end(kKeywordTable) || word != it->name || (it->mask & mask) == 0) return -1;
  return it->token;
}

// Bytes are returned as unsigned char, so a byte of 128 or more is never mistaken for the -1 of
// end of input.
int Scanner::peekc(size_t ahead) const {
  if (errorsStopped()) return -1;  // the file's errors were cut off: its input ends
  size_t i = pos_ + ahead;
  return i < src_.size() ? static_cast<unsigned char>(src_[i]) : -1;
}

// The token takes the current line_. So a token made after a newline() already carries the next
// line's number.
Token Scanner::make(int kind, std::string text) {
  Token t;
  t.kind = kind;
  t.text = std::move(text);
  t.line = line_;
  return t;
}

// Besides counting the line, marks a line start, which sectionLine needs before it will recognise
// "%name".
void Scanner::newline() {
  ++line_;
  currentLine = line_;
  lineStart_ = true;
}

// Reads the longest run of name characters. Example: a 20-character name reports NM_TOO_LONG and
// comes back cut to its first 16 characters; the scanning position still moves past all 20.
std::string Scanner::name() {
  size_t b = pos_;
  while (nameChar(peekc())) ++pos_;
  std::string n = src_.substr(b, pos_ - b);
  if (n.size() > kMaxName) {
    errMsg("NM_TOO_LONG", n.c_str(), int32_t(kMaxName));
    n.resize(kMaxName);
  }
  return n;
}

// The swap leaves text_ empty, so the next label starts from nothing.
std::string Scanner::takeText() {
  std::string t;
  t.swap(text_);
  return t;
}

// Folds the current column into the width first, so a last zone line without a newline still
// counts. Then resets the line count for the next zone.
int32_t Scanner::takeLines() {
  width_ = std::max(width_, col_);
  int32_t n = textLines_;
  textLines_ = 0;
  return n;
}

// Only a '%' followed by a name start, at a line start, is taken. "%report" opens the header only
// from ZoneText, and "%fields" only from ZoneText or Header. Any other word, including "%report"
// met elsewhere, is rescanned through name() (so the length limit applies) and opens a zone line.
bool Scanner::sectionLine(Token& t) {
  if (!lineStart_ || peekc() != '%' || !nameStart(peekc(1))) return false;
  size_t at = pos_;
  ++pos_;
  size_t b = pos_;
  while (nameChar(peekc())) ++pos_;
  std::string word = src_.substr(b, pos_ - b);
  lineStart_ = false;
  if (word == "report" && state_ == ZoneText) {
    state_ = Header;
    t = make(T_REPORT_SEC, word);
    return true;
  }
  if (word == "fields" && (state_ == ZoneText || state_ == Header)) {
    state_ = Fields;
    t = make(T_FIELDS_SEC, word);
    return true;
  }
  pos_ = b;
  std::string n = name();
  (void)at;
  state_ = ZoneLine;
  t = make(T_ZONE, n);
  return true;
}

// Adds the line whose newline ended a zone line. That count was held back until now so that
// messages raised on that newline carry the zone line's number.
void Scanner::countPending() {
  if (!pendingLine_) return;
  pendingLine_ = false;
  ++line_;
  currentLine = line_;
}

// ZoneLine, Header and Fields all share the code() tokenizer.
Token Scanner::next() {
  countPending();
  currentLine = line_;
  switch (state_) {
    case Outside: return outside();
    case ZoneText: return zoneText();
    default: return code();
  }
}

// Outside, only zone lines and blank lines may appear. Any other character is shown, reported as
// ILL_TEXT, and the rest of its line is skipped; the loop then meets the newline and reaches a
// fresh line start.
Token Scanner::outside() {
  for (;;) {
    int c = peekc();
    if (c < 0) return make(T_END);
    Token t;
    if (sectionLine(t)) return t;
    if (c == '\n') {
      ++pos_;
      newline();
      continue;
    }
    char shown[64];
    std::snprintf(shown, sizeof shown, "******* Read character '%c' (%d)\n", c, c);
    put(shown);
    errMsg("ILL_TEXT");
    while (peekc() >= 0 && peekc() != '\n') ++pos_;
    lineStart_ = false;
  }
}

// Offers every mark form that fits at pos_ and keeps the longest. A special form wins only when it
// is strictly longer than the plain underscore run, which otherwise becomes a text mark.
bool Scanner::matchMark(MarkFormat& f, size_t& len) const {
  auto at = [&](size_t i) { return i < src_.size() ? src_[i] : '\0'; };
  auto run = [&](size_t i) {
    size_t n = 0;
    while (at(i + n) == '_') ++n;
    return n;
  };
  auto pattern = [&](char const* p) {
    for (size_t k = 0; p[k]; ++k)
      if (at(pos_ + k) != p[k]) return false;
    return true;
  };
  size_t textLen = run(pos_);
  MarkFormat best;
  size_t bestLen = 0;
  auto offer = [&](size_t n, MarkFormat const& m) {
    if (n > bestLen) {
      bestLen = n;
      best = m;
    }
  };
  // Date, time and logical forms all begin with underscores. Example: "___?" gives a logical mark
  // of length 4.
  if (textLen > 0) {
    if (pattern("__/__/____"))
      offer(10, {kRpDate, 10, 0, 0, 0});
    else if (pattern("__/__/__"))
      offer(8, {kRpDate, 8, 0, 0, 0});
    if (pattern("__:__:__"))
      offer(8, {kRpTime, 8, 0, 0, 0});
    else if (pattern("__:__"))
      offer(5, {kRpTime, 5, 0, 0, 0});
    if (at(pos_ + textLen) == '?') offer(textLen + 1, {kRpBool, int32_t(textLen + 1), 0, 0, 0});
  }
  bool sign = at(pos_) == '-';
  size_t q = pos_ + (sign ? 1 : 0);
  size_t r = run(q);
  // A float needs at least six underscores followed by 'e' or 'f'. Example: "-______f" gives
  // length 8 with the sign and fixed flags.
  if (r >= 6 && (at(q + r) == 'e' || at(q + r) == 'f')) {
    int32_t flags = (sign ? RpZoneExpr::kSign : 0) | (at(q + r) == 'f' ? RpZoneExpr::kFixed : 0);
    size_t n = q + r + 1 - pos_;
    offer(n, {kRpFloat, int32_t(n), 0, flags, 0});
  }
  // A number mark needs a point. So "___" stays a text mark, and "-___" matches nothing here,
  // which leaves the '-' as plain text.
  if (r >= 1) {
    // Digits before the point: a run, or one to three then groups of
    // "," and three.
    size_t i = q + r;
    int32_t digits = int32_t(r);
    int32_t flags = sign ? RpZoneExpr::kSign : 0;
    bool ok = true;
    // Thousands groups: one to three underscores, then each "," must be followed by exactly three.
    // Example: "_,___.__" counts 4 digits and 2 decimals.
    if (at(i) == ',') {
      ok = r <= 3;
      while (ok && at(i) == ',' && run(i + 1) == 3) {
        i += 4;
        digits += 3;
        flags |= RpZoneExpr::kThousands;
      }
      ok = ok && at(i) == '.';
    }
    if (ok && at(i) == '.') {
      ++i;
      size_t d = run(i);
      int32_t mode = 0;
      // "__.#" gives mode 3 with no decimals. A bare "__." still consumes its point, which the
      // length does not count.
      if (d == 0 && at(i) == '#') {
        mode = 3;
        ++i;
      }
      i += d;
      // The commas and the '#' are not counted in the length. Example: "_,___.__" gives length
      // 4+1+2=7 although it covers 8 characters.
      int32_t length = digits + (d > 0 ? 1 + int32_t(d) : 0) + (sign ? 1 : 0);
      offer(i - pos_, {kRpNum, length, int32_t(d), flags, mode});
    }
  }
  if (bestLen > textLen) {
    f = best;
    len = bestLen;
    return true;
  }
  if (textLen == 0) return false;
  f = MarkFormat{kRpChar, int32_t(textLen), 0, 0, 0};
  len = textLen;
  return true;
}

// Collects text into text_ until a field mark, a section line or the end. A mark is returned as
// its own token, and the text before it stays in text_ for the parser to take as its label.
Token Scanner::zoneText() {
  for (;;) {
    int c = peekc();
    if (c < 0) return make(T_END);
    Token t;
    if (sectionLine(t)) return t;
    if (c == '\n') {
      ++pos_;
      text_ += '\n';
      ++textLines_;
      width_ = std::max(width_, col_);
      col_ = 0;
      newline();
      continue;
    }
    lineStart_ = false;
    // The text later serves as a format, so '%' is doubled there but counts as one column.
    if (c == '%') {
      text_ += "%%";
      ++col_;
      ++pos_;
      continue;
    }
    // A tab advances to the next multiple of four. Example: at column 5 it adds 3 blanks and
    // reaches column 8.
    if (c == '\t') {
      int32_t n = 4 - col_ % 4;
      text_.append(size_t(n), ' ');
      col_ += n;
      ++pos_;
      continue;
    }
    if (c == '\\') {
      if (peekc(1) == '$' && nameChar(peekc(2))) {
        // A run-time substitution, as wide as the escape and the blanks
        // and tabs after it.
        int32_t startCol = col_;
        pos_ += 2;
        size_t b = pos_;
        while (nameChar(peekc())) ++pos_;
        std::string n = src_.substr(b, pos_ - b);
        std::string target;
        // An all-digit name refers to an argument, with leading zeros dropped. Example: "\$007"
        // gives "argv_7}" and "\$000" gives "argv_0}".
        if (std::all_of(n.begin(), n.end(), [](char ch) { return std::isdigit(static_cast<unsigned char>(ch)); })) {
          size_t z = n.find_first_not_of('0');
          target = "argv_" + (z == std::string::npos ? std::string("0") : n.substr(z)) + "}";
        } else {
          target = n + "}";
        }
        // The 2 covers the backslash and the '$'.
        int32_t end = startCol + 2 + int32_t(n.size());
        // At the end of a line the substitution gets no width.
        if (peekc() < 0 || peekc() == '\n') {
          text_ += "%${" + target;
          col_ = end;
          continue;
        }
        // Trailing blanks and tabs widen the field. Example: at column 10, "\$name" plus three
        // blanks gives end 19 and the format "%-9.9${name}".
        while (peekc() == ' ' || peekc() == '\t') {
          end += peekc() == ' ' ? 1 : 4 - end % 4;
          ++pos_;
        }
        int32_t width = end - startCol;
        text_ += "%-" + std::to_string(width) + "." + std::to_string(width) + "${" + target;
        col_ = end;
        continue;
      }
      // Any other backslash drops itself and copies the next character literally. A backslash at
      // the very end of the input is simply dropped.
      ++pos_;
      int d = peekc();
      if (d < 0) continue;
      if (d == '\n') continue;  // the newline is copied as any newline
      ++pos_;
      text_ += d == '%' ? std::string("%%") : std::string(1, char(d));
      ++col_;
      continue;
    }
    // A mark needs an underscore, or a '-' directly before one. When nothing matches, the
    // character falls through and is copied as text.
    if (c == '_' || (c == '-' && peekc(1) == '_')) {
      MarkFormat f;
      size_t len = 0;
      if (matchMark(f, len)) {
        pos_ += len;
        col_ += int32_t(len);
        Token m = make(T_MARK, src_.substr(pos_ - len, len));
        m.mark = f;
        return m;
      }
    }
    text_ += char(c);
    ++col_;
    ++pos_;
  }
}

// Skips the comment, counting its newlines. An unclosed comment is only warned about at the end of
// input.
void Scanner::comment() {
  pos_ += 2;
  for (;;) {
    int c = peekc();
    if (c < 0) {
      warnMsg("UNCL_COMM");
      return;
    }
    if (c == '*' && peekc(1) == '/') {
      pos_ += 2;
      return;
    }
    if (c == '\n') newline();
    lineStart_ = false;
    ++pos_;
  }
}

Token Scanner::code() {
  for (;;) {
    currentLine = line_;
    int c = peekc();
    if (c < 0) return make(T_END);
    Token t;
    // Inside a zone line, a '%' is never a section.
    if (state_ != ZoneLine && sectionLine(t)) return t;
    if (c == '\n') {
      ++pos_;
      if (state_ == ZoneLine) {
        // The line is counted when the next token is read, so that a
        // problem met on this newline names the zone line.
        state_ = ZoneText;
        col_ = 0;
        lineStart_ = true;
        pendingLine_ = true;
        return make(T_NEWLINE);
      }
      newline();
      continue;
    }
    lineStart_ = false;
    if (c == ' ' || c == '\t' || c == '\r') {
      ++pos_;
      continue;
    }
    // A backslash-newline joins lines. lineStart_ stays false so that a '%' on the continued line
    // opens nothing.
    if (c == '\\' && peekc(1) == '\n') {
      pos_ += 2;
      newline();
      lineStart_ = false;
      continue;
    }
    if (c == '/' && peekc(1) == '*') {
      comment();
      continue;
    }
    if (c == '/' && peekc(1) == '/') {
      while (peekc() >= 0 && peekc() != '\n') ++pos_;
      continue;
    }
    // Each of these characters is returned with its own character as the token kind.
    if (std::strchr("(),:;=.$", c) != nullptr) {
      ++pos_;
      return make(c);
    }
    if (std::isdigit(c)) {
      size_t b = pos_;
      while (std::isdigit(peekc())) ++pos_;
      Token n = make(T_NUMBER, src_.substr(b, pos_ - b));
      long long v = 0;
      // The value saturates at INT32_MAX, while the text keeps every digit.
      for (char d : n.text) v = std::min<long long>(v * 10 + (d - '0'), INT32_MAX);
      n.number = int32_t(v);
      return n;
    }
    if (c == '"') {
      size_t b = pos_ + 1;
      size_t i = b;
      while (i < src_.size() && src_[i] != '"' && src_[i] != '\n') i += src_[i] == '\\' && i + 1 < src_.size() ? 2 : 1;
      if (i >= src_.size() || src_[i] != '"') {
        // An unclosed string: the quote alone, which no rule takes.
        ++pos_;
        return make('"');
      }
      pos_ = i + 1;
      // The position has already moved past the closing quote, so cutting the text loses nothing
      // of the scan.
      if (i - b > kMaxExpr) {
        errMsg("STR_TOO_LONG", int32_t(kMaxExpr));
        i = b + kMaxExpr;
      }
      String s(src_.substr(b, i - b).c_str());
      s.decode();
      return make(T_STRING, toCharPtr(s));
    }
    if (nameStart(c)) {
      Token w = make(T_IDENT, name());
      int k = keyword(w.text);
      if (k < 0) return w;
      // A "to" or "from" followed by at least one blank and a known word becomes one phrase token.
      // Example: "to printer" gives P_TO_PRINTER with the text "to printer". Otherwise the scan
      // rewinds and the keyword stands alone.
      if (state_ == Header && (k == K_TO || k == K_FROM)) {
        // "to printer", "from pipe", ...: one token.
        size_t save = pos_;
        while (peekc() == ' ' || peekc() == '\t') ++pos_;
        size_t b = pos_;
        while (nameChar(peekc())) ++pos_;
        std::string second = src_.substr(b, pos_ - b);
        int phrase = -1;
        if (k == K_TO) {
          if (second == "printer")
            phrase = P_TO_PRINTER;
          else if (second == "term" || second == "terminal")
            phrase = P_TO_TERM;
          else if (second == "pipe")
            phrase = P_TO_PIPE;
          else if (second == "stdout")
            phrase = P_TO_STDOUT;
        } else {
          if (second == "term")
            phrase = P_FROM_TERM;
          else if (second == "pipe")
            phrase = P_FROM_PIPE;
        }
        if (b > save && phrase >= 0) return make(phrase, w.text + " " + second);
        pos_ = save;
      }
      w.kind = k;
      return w;
    }
    // An unexpected character is reported and still returned as its own code, so the parser sees
    // it.
    ++pos_;
    char ch[2] = {char(c), 0};
    if (std::isprint(c))
      errMsg("CHAR", ch);
    else
      errMsg("OCHAR", int32_t(c));
    return make(c);
  }
}

// Takes raw text up to an ending character at depth 0 outside quotes, without consuming that
// ending. Example: "f(a, b), x" gives "f(a, b)" and leaves the ',' for next().
Token Scanner::expression() {
  countPending();
  std::string text;
  int depth = 0;
  char quote = 0;
  for (;;) {
    int c = peekc();
    if (c < 0) break;
    // A backslash-newline joins lines and is left out of the text.
    if (c == '\\' && peekc(1) == '\n') {
      pos_ += 2;
      newline();
      lineStart_ = false;
      continue;
    }
    // Any other escape is kept with its backslash. This runs before the quote handling, so "\""
    // never closes a string.
    if (c == '\\' && peekc(1) >= 0 && peekc(1) != '\n') {
      text += char(c);
      text += char(peekc(1));
      pos_ += 2;
      continue;
    }
    if (quote) {
      // An unclosed quote ends with its line.
      if (c == '\n') break;
      if (c == quote) quote = 0;
      text += char(c);
      ++pos_;
      continue;
    }
    if (c == '"' || c == '\'')
      quote = char(c);
    else if (c == '(')
      ++depth;
    else if (c == ')' && depth-- == 0)
      break;
    else if (depth == 0 && (c == ',' || c == ':' || c == ';' || c == '\n'))
      break;
    // A newline inside parentheses is kept in the text and counted as a line.
    if (c == '\n') newline();
    lineStart_ = false;
    text += char(c);
    ++pos_;
  }
  // The text is trimmed of blanks and newlines at both ends.
  size_t b = text.find_first_not_of(" \t\r\n");
  // Only blanks before the end: the ending token is returned instead of an expression.
  if (b == std::string::npos) return next();
  size_t e = text.find_last_not_of(" \t\r\n");
  Token t = make(T_EXPR, text.substr(b, e - b + 1));
  // A text longer than kMaxExpr is reported as EXPR_TOO_LONG and cut to that length.
  if (t.text.size() > kMaxExpr) {
    errMsg("EXPR_TOO_LONG", int32_t(kMaxExpr));
    t.text.resize(kMaxExpr);
  }
  return t;
}

}  // namespace rptc
