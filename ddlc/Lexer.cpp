// The lexer: keyword table, numbers, words, strings, comments, operators
// and the raw text of a check or default expression.
#include "Lexer.h"

#include "DdlGram.hpp"
#include "Messages.h"
#include "Source.h"

#include <zfound/CharClass.h>
#include <zfound/String.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>

namespace ddlc {

namespace {

struct Keyword {
  char const* text;
  int token;
};

// Sorted by text: searched by binary search without regard to case.
constexpr Keyword kKeywords[kKeywordCount] = {
    {"ADD", TK_ADD},           {"ALL", TK_ALL},
    {"ALTER", TK_ALTER},       {"AND", TK_AND},
    {"ASC", TK_ASC},           {"ASCENDING", TK_ASC},
    {"BETWEEN", TK_BETWEEN},   {"BIGINT", TK_BIGINT},
    {"BINARY", TK_BINARY},     {"BIT", TK_BIT},
    {"BOOL", TK_BOOL},         {"BY", TK_BY},
    {"CHAR", TK_CHAR},         {"CHARACTER", TK_CHAR},
    {"CHECK", TK_CHECK},       {"COLLATE", TK_COLLATE},
    {"CREATE", TK_CREATE},     {"DATE", TK_DATE},
    {"DEC", TK_DEC},           {"DECIMAL", TK_DEC},
    {"DEFAULT", TK_DEFAULT},   {"DESC", TK_DESC},
    {"DESCENDING", TK_DESC},   {"DESCR", TK_DESCR},
    {"DESCRIPTION", TK_DESCR}, {"DIGIT", TK_DIGIT},
    {"DOUBLE", TK_DOUBLE},     {"ENUM", TK_ENUM},
    {"FALSE", TK_FALSE},       {"FLOAT", TK_FLOAT},
    {"GRANT", TK_GRANT},       {"GROUP", TK_GROUP},
    {"HOUR", TK_HOUR},         {"IN", TK_IN},
    {"INDEX", TK_INDEX},       {"INSERT", TK_INSERT},
    {"INT", TK_INT},           {"INTEGER", TK_INT},
    {"KEY", TK_KEY},           {"LANGUAGE", TK_LANGUAGE},
    {"MANIP", TK_MANIP},       {"MASK", TK_MASK},
    {"NOT", TK_NOT},           {"NULL", TK_NULL},
    {"NUM", TK_NUM},           {"NUMERIC", TK_NUM},
    {"OBJECT", TK_OBJECT},     {"ON", TK_ON},
    {"OPTION", TK_OPTION},     {"PRECISION", TK_PRECISION},
    {"PRIMARY", TK_PRIMARY},   {"PRIVILEGES", TK_PRIVILEGES},
    {"PUBLIC", TK_PUBLIC},     {"REAL", TK_REAL},
    {"SCHEMA", TK_SCHEMA},     {"SELF", TK_SELF},
    {"SMALLINT", TK_SMALLINT}, {"STR", TK_CHAR},
    {"STRING", TK_CHAR},       {"TABLE", TK_TABLE},
    {"TEMP", TK_TEMP},         {"TEMPORARY", TK_TEMPORARY},
    {"TEXT", TK_TEXT},         {"TIME", TK_TIME},
    {"TINYINT", TK_TINYINT},   {"TO", TK_TO},
    {"TODAY", TK_TODAY},       {"TRUE", TK_TRUE},
    {"UNIQUE", TK_UNIQUE},     {"UPDATE", TK_UPDATE},
    {"VARCHAR", TK_VARCHAR},   {"VARYING", TK_VARYING},
    {"WITH", TK_WITH},
};

// Both sides in upper case, as toupper makes them.
int compareUpper(char const* a, char const* b) {
  for (;; ++a, ++b) {
    int ca = std::toupper(static_cast<unsigned char>(*a));
    int cb = std::toupper(static_cast<unsigned char>(*b));
    if (ca != cb || ca == 0) return ca - cb;
  }
}

enum class State { Normal, AfterCheck, CheckText };

State state = State::Normal;
// Between GRANT and ON: the privilege words that the keyword table lacks
// (DELETE, SELECT and the schema's USE) are read as privileges there, and
// stay identifiers everywhere else.
bool grantWords = false;

// The privilege word that reads as a keyword only after GRANT; -1 none.
int grantWord(char const* w) {
  if (compareUpper(w, "DELETE") == 0) return TK_DELETE;
  if (compareUpper(w, "SELECT") == 0) return TK_SELECT;
  if (compareUpper(w, "USE") == 0) return TK_USE;
  return -1;
}
// An end met inside a token, given as the next token: -1 none, 0 the end
// of the input, TK_EOFILE the end of a file.
int pendingEnd = -1;

// Where the token being read began (offset in the top file, line), and the
// last two tokens given.
int64_t tokenOffset = -1;
int32_t tokenLine = 0;
TokenPlace last, before;

bool isWhite(int c) { return c >= 0 && isSpaceChar(char(c)); }
bool isDigit(int c) { return c >= '0' && c <= '9'; }
bool isLetter(int c) { return c >= 0 && (c == '_' || isAlphaChar(char(c))); }
bool isWordChar(int c) { return isLetter(c) || isDigit(c); }

// A character read, with the ends of a file and of the input kept apart
// from every character.
int next() { return sql_getc(); }

int endToken(int c) {
  if (c == kEndOfFile) return TK_EOFILE;
  return 0;
}

// Gives a character back to be read again; an end is kept as the next
// token, since the source has already passed it.
void giveBack(int c) {
  if (c < 0)
    pendingEnd = endToken(c);
  else
    sql_ungetc(c);
}

// The raw text after CHECK ( or DEFAULT ( up to the matching ')', which is
// given back to be read as a token of its own.
int checkText(TokenValue& value) {
  std::string text;
  int depth = 0;
  int quote = 0;
  int prev = 0;
  bool tooLong = false;
  for (;;) {
    int c = next();
    if (c == kEndOfFile) return TK_EOFILE;
    if (c == kEndOfInput) {
      pendingEnd = 0;
      break;
    }
    if (quote) {
      if (c == quote && prev != '\\') quote = 0;
    } else if ((c == '"' || c == '\'') && prev != '\\') {
      quote = c;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (depth == 0) {
        sql_ungetc(c);
        break;
      }
      --depth;
    }
    prev = c;
    if (int(text.size()) < kMaxCheck)
      text += char(c);
    else
      tooLong = true;
  }
  // A longer text is refused; its rest is dropped, never kept.
  if (tooLong) ErrMsg("E_TOO_LONG", kMaxCheck);
  value.text = pool().save(text.c_str(), text.size());
  return TK_EXPRTEXT;
}

int number(int first, TokenValue& value) {
  std::string text(1, char(first));
  int64_t v = first - '0';
  int c = next();
  // Digits are taken as a value while it stays a 32-bit integer.
  while (isDigit(c) && v * 10 + (c - '0') <= INT32_MAX) {
    v = v * 10 + (c - '0');
    text += char(c);
    c = next();
  }
  if (!isDigit(c) && c != '.' && c != 'e' && c != 'E') {
    giveBack(c);
    value.ival = int32_t(v);
    return TK_INTNUM;
  }
  bool tooLong = false;
  auto take = [&](int ch) {
    if (int(text.size()) < kMaxWord)
      text += char(ch);
    else
      tooLong = true;
  };
  while (isDigit(c)) {
    take(c);
    c = next();
  }
  if (c == '.') {
    take(c);
    c = next();
    while (isDigit(c)) {
      take(c);
      c = next();
    }
  }
  bool exponent = false;
  if (c == 'e' || c == 'E') {
    exponent = true;
    take(c);
    c = next();
    if (c == '+' || c == '-' || isDigit(c)) {
      take(c);
      c = next();
      while (isDigit(c)) {
        take(c);
        c = next();
      }
    }
  }
  giveBack(c);
  if (tooLong) ErrMsg("E_TOO_LONG", kMaxWord);
  value.text = pool().save(text.c_str(), text.size());
  return exponent ? TK_REALNUM : TK_DECNUM;
}

int word(int first, TokenValue& value) {
  std::string text(1, char(first));
  bool tooLong = false;
  int c = next();
  while (isWordChar(c)) {
    if (int(text.size()) < kMaxWord)
      text += char(c);
    else
      tooLong = true;
    c = next();
  }
  giveBack(c);
  int kw = tooLong ? -1 : keywordToken(text.c_str());
  if (kw < 0 && grantWords && !tooLong) kw = grantWord(text.c_str());
  if (kw >= 0) {
    value.ival = sql_currline;
    if (kw == TK_CHECK || kw == TK_DEFAULT) state = State::AfterCheck;
    if (kw == TK_GRANT) grantWords = true;
    if (kw == TK_ON) grantWords = false;
    return kw;
  }
  if (int(text.size()) > kMaxIdent) ErrMsg("E_NM_TOO_LONG", kMaxIdent);
  value.text = pool().save(text.c_str(), text.size());
  return TK_IDENT;
}

int string(int quote, TokenValue& value) {
  std::string text;
  bool kept = true;  // the last character read was kept
  bool cut = false;  // characters past kMaxString were dropped
  for (;;) {
    int c = next();
    if (c < 0 || c == '\n') {
      ErrMsg("E_UNCL_STR");
      if (c < 0) giveBack(c);
      break;
    }
    if (c == quote) {
      // An escaped quote replaces its backslash.
      if (kept && !text.empty() && text.back() == '\\') {
        text.back() = char(c);
        continue;
      }
      break;
    }
    if (c == '\\') {
      int d = next();
      if (d == '\n') continue;  // a continued line
      giveBack(d);
      if (d < 0) {
        ErrMsg("E_UNCL_STR");
        break;
      }
    }
    // At most kMaxString characters are kept; the rest are reported and
    // dropped.
    kept = int(text.size()) < kMaxString;
    if (kept)
      text += char(c);
    else
      cut = true;
  }
  if (cut) ErrMsg("E_TOO_LONG", kMaxString);
  String decoded(text.c_str());
  decoded.decode();
  value.text = pool().save(toCharPtr(decoded));
  return TK_STRING_LIT;
}

}  // namespace

int keywordToken(char const* w) {
  size_t lo = 0, hi = kKeywordCount;
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    int r = compareUpper(w, kKeywords[mid].text);
    if (r == 0) return kKeywords[mid].token;
    if (r < 0)
      hi = mid;
    else
      lo = mid + 1;
  }
  return -1;
}

char const* keywordText(int i) { return i >= 0 && i < kKeywordCount ? kKeywords[i].text : nullptr; }

void resetLexer() {
  state = State::Normal;
  pendingEnd = -1;
  grantWords = false;
  last = before = TokenPlace();
}

TokenPlace const& lastToken() { return last; }
TokenPlace const& tokenBefore() { return before; }

namespace {

int readToken(TokenValue& value);

}  // namespace

int lex(TokenValue& value) {
  tokenOffset = -1;
  tokenLine = sql_currline;
  int const t = readToken(value);
  before = last;
  last = TokenPlace();
  if (t == 0 || t == TK_EOFILE || tokenOffset < 0) {
    last.line = t == 0 || t == TK_EOFILE ? -1 : tokenLine;
    return t;
  }
  last.line = tokenLine;
  last.column = sourceColumn(tokenOffset);
  last.text = sourceText(tokenOffset, sourceOffset());
  return t;
}

namespace {

int readToken(TokenValue& value) {
  value.ival = 0;
  if (pendingEnd >= 0) {
    int t = pendingEnd;
    pendingEnd = -1;
    state = State::Normal;
    return t;
  }
  if (state == State::CheckText) {
    state = State::Normal;
    tokenOffset = sourceOffset();
    return checkText(value);
  }
  for (;;) {
    int c = next();
    while (isWhite(c)) c = next();
    // The token (or a comment) begins with the character just read.
    tokenOffset = sourceOffset() - 1;
    tokenLine = sql_currline;
    if (c < 0) {
      state = State::Normal;
      return endToken(c);
    }
    if (state == State::AfterCheck) {
      state = c == '(' ? State::CheckText : State::Normal;
      if (c == '(') return '(';
    }
    if (c == '/') {
      int d = next();
      if (d == '*') {
        int prev = 0;
        for (;;) {
          int e = next();
          if (e < 0) {
            WarnMsg("W_UNCLOSE_COMM");
            return endToken(e);
          }
          if (prev == '*' && e == '/') break;
          prev = e;
        }
        continue;
      }
      if (d == '/') {
        int e = next();
        while (e >= 0 && e != '\n') e = next();
        if (e < 0) return endToken(e);
        continue;
      }
      giveBack(d);
      return '/';
    }
    if (isDigit(c)) return number(c, value);
    if (isLetter(c)) return word(c, value);
    if (c == '"' || c == '\'') return string(c, value);
    auto pair = [&](int second, int two, int one) {
      int d = next();
      if (d == second) return two;
      giveBack(d);
      return one;
    };
    switch (c) {
      case '!': return pair('=', TK_NE, TK_NOT);
      case '<': {
        int d = next();
        if (d == '>') return TK_NE;
        if (d == '=') return TK_LE;
        giveBack(d);
        return TK_LT;
      }
      case '>': {
        int d = next();
        if (d == '=') return TK_GE;
        if (d == '<') return TK_BETWEEN;
        giveBack(d);
        return TK_GT;
      }
      case '=': return pair('=', TK_EQ, '=');
      case '&': return TK_AND;
      case ';': grantWords = false; return c;
      case '$':
      case '%':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case '-':
      case '.':
      case ':':
      case '?':
      case '[':
      case ']':
      case '^':
      case '{':
      case '}': return c;
      default: ErrMsg("E_ILL_CHR", c); break;
    }
  }
}

}  // namespace

}  // namespace ddlc
