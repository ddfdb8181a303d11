// The form source scanner: the screen image, the header and field clause
// zones, and the expression and message states the parser asks for.
//
// States and zone masks: screen image 1, header 2, field clauses 4,
// expression 8, message 16. A keyword is recognised only where the current
// clause zone's bit is in its mask. In the image the scanner writes the
// image bytes into the model and creates a field for every mark; in the
// clause zones it returns tokens. Every newline consumed, in every state,
// advances the message line counter. Once the file's messages are cut off
// (formc_aborted) the scanner reads nothing more: the input ends there.
//
// In the field clauses a word right after '.' or '..' is a name, never a
// word of the language: a database field named like one (appt.day) is
// taken.
//
// A field mark of more than kMaxMark characters and a screen line wider
// than kMaxColumn columns (the widest a field record holds) are errors on
// their line: a mark is never split into two fields, nor a column wrapped.
#pragma once

#include <cstdint>
#include <string>

namespace formc {

enum Zone : int { kZoneImage = 1, kZoneHeader = 2, kZoneFields = 4, kZoneExpr = 8, kZoneMsg = 16 };

constexpr int32_t kMaxMark = 256;
constexpr int32_t kMaxColumn = 0xFFFF;

// The value of a token: its text (identifiers, numbers, strings,
// expressions, and the words of the language's keywords) and its number
// (integers, message symbols).
struct TokenValue {
  std::string text;
  int32_t num = 0;
};

class Scanner {
public:
  // Starts on `source` (the whole file) in the image state.
  void reset(std::string source);
  // The next token (the parser's token numbers), 0 at the end.
  int lex(TokenValue& v);
  // The next token is read in the expression / message state.
  void wantExpr() { pending_ = kZoneExpr; }
  void wantMsg() { pending_ = kZoneMsg; }
  int zone() const { return zone_; }

  // Keyword lookup: the token of `word` in `zone`, 0 when it is none there.
  static int keyword(std::string const& word, int zone);

private:
  int scanImage(TokenValue& v);
  void endImageLine();
  void endKeyZone();
  bool mark();
  int clauseToken(TokenValue& v);
  int exprToken(TokenValue& v);
  int msgToken(TokenValue& v);
  int get();
  int peek(size_t ahead = 0) const;
  bool atLineStart() const;
  void put(char c);

  std::string src_;
  size_t pos_ = 0;
  int zone_ = kZoneImage;
  int pending_ = 0;
  bool ended_ = false;
  // Screen image state.
  int32_t col_ = 0;
  uint32_t attr_ = 0;
  bool keyZone_ = true;
  int32_t groups_[16] = {};
  int32_t ngroups_ = 0;
  int32_t mult_ = -1;  // open multi-line field
  int32_t multFirst_ = 0;
  struct Border {
    int32_t field, left, right;
  };
  Border borders_[8] = {};
  int32_t nborders_ = 0;
  int32_t nextBorders_ = 0;
  bool tooManyGroups_ = false;
  bool wideLine_ = false;  // this line passed kMaxColumn (reported)
  bool afterDot_ = false;  // the last clause token was '.' or '..'
};

Scanner& scanner();

}  // namespace formc
