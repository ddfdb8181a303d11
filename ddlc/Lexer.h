// The hand-written lexer of the schema language.
//
// States: normal; after the keyword CHECK or DEFAULT (the next non-blank
// character decides: '(' starts a check text, anything else ends the
// state); collecting a check text (the raw text up to the matching ')',
// which is then given as a token of its own); an end of file met inside a
// token, given as the next token.
//
// Token values: a keyword carries the line it was read on, an integer its
// value; identifiers, strings, numbers with a point or an exponent and check
// texts carry a copy of their text in the batch pool.
//
// Limits: a word or a number holds at most kMaxWord characters, a string
// kMaxString, a check text kMaxCheck; longer input is reported and its rest
// dropped, never written past a buffer.
#pragma once

#include <cstdint>
#include <string>

namespace ddlc {

inline constexpr int kMaxWord = 1024;
inline constexpr int kMaxString = 1023;
inline constexpr int kMaxCheck = 1024;
inline constexpr int kMaxIdent = 16;  // longer identifiers are reported
inline constexpr int kKeywordCount = 73;

// What the parser receives with a token.
union TokenValue {
  int32_t ival;
  char const* text;
};

// The next token (0 at the end of the input) and its value.
int lex(TokenValue& value);
// Where a token read by lex began: its line (-1 after the end of the
// input), column (from 1; 0 when unknown) and text as the source writes it
// ("" for an end).
struct TokenPlace {
  int32_t line = 0;
  int32_t column = 0;
  std::string text;
};
// The last token lex gave, and the one before it.
TokenPlace const& lastToken();
TokenPlace const& tokenBefore();
// Forgets the lexer's state (before a new batch).
void resetLexer();
// The token of a keyword, compared without regard to case; -1 for a word
// that is none.
int keywordToken(char const* word);
// Keyword i (0..kKeywordCount-1) of the table, in table order.
char const* keywordText(int i);

}  // namespace ddlc
