// The schema language's lexer read through the compiler's own source
// reader: the keyword table, every kind of token as one table, and the
// limits of words, strings and check texts.
#include "DdlcSupport.h"

#include "DdlGram.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace ddlctest {
namespace {

// A token as the tests write it: its code and, when it has one, its text
// or value.
struct Tok {
  int code;
  std::string value;
  bool operator==(Tok const& o) const { return code == o.code && value == o.value; }
};

std::ostream& operator<<(std::ostream& os, Tok const& t) { return os << "{" << t.code << ", \"" << t.value << "\"}"; }

bool hasText(int t) {
  return t == TK_IDENT || t == TK_STRING_LIT || t == TK_DECNUM || t == TK_REALNUM || t == TK_EXPRTEXT;
}

// Every token of `source` up to the end of the input (the end of the file
// included), the messages in `messages`.
std::vector<Tok> lexAll(std::string const& source, std::string* messages = nullptr) {
  OpenSource src(source);
  EXPECT_TRUE(src.ok());
  Captured out;
  std::vector<Tok> toks;
  for (int guard = 0; guard < 10000; ++guard) {
    ddlc::TokenValue v{};
    int t = ddlc::lex(v);
    if (t == 0) break;
    std::string value;
    if (hasText(t))
      value = v.text;
    else if (t == TK_INTNUM)
      value = std::to_string(v.ival);
    toks.push_back({t, value});
  }
  if (messages) *messages = Captured::text();
  return toks;
}

Tok k(int code) { return {code, ""}; }
Tok id(char const* s) { return {TK_IDENT, s}; }
Tok num(int v) { return {TK_INTNUM, std::to_string(v)}; }
Tok tx(int code, std::string s) { return {code, s}; }

TEST(Keywords, SeventyThreeSortedAndReadInAnyCase) {
  char const* const expected =
      "ADD ALL ALTER AND ASC ASCENDING BETWEEN BIGINT BINARY BIT BOOL BY CHAR CHARACTER CHECK COLLATE CREATE DATE DEC "
      "DECIMAL DEFAULT DESC DESCENDING DESCR DESCRIPTION DIGIT DOUBLE ENUM FALSE FLOAT GRANT GROUP HOUR IN INDEX "
      "INSERT INT INTEGER KEY LANGUAGE MANIP MASK NOT NULL NUM NUMERIC OBJECT ON OPTION PRECISION PRIMARY PRIVILEGES "
      "PUBLIC REAL SCHEMA SELF SMALLINT STR STRING TABLE TEMP TEMPORARY TEXT TIME TINYINT TO TODAY TRUE UNIQUE UPDATE "
      "VARCHAR VARYING WITH";
  std::string all;
  for (int i = 0; i < ddlc::kKeywordCount; ++i) all += std::string(i ? " " : "") + ddlc::keywordText(i);
  EXPECT_EQ(all, expected);
  for (int i = 0; i < ddlc::kKeywordCount; ++i) {
    std::string lower = ddlc::keywordText(i);
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_GE(ddlc::keywordToken(lower.c_str()), 0) << lower;
    EXPECT_EQ(ddlc::keywordToken(lower.c_str()), ddlc::keywordToken(ddlc::keywordText(i)));
  }
  EXPECT_EQ(ddlc::keywordToken("DELETE"), -1) << "the fourth privilege words have no text";
  EXPECT_EQ(ddlc::keywordToken("SELECT"), -1);
  EXPECT_EQ(ddlc::keywordToken("USE"), -1);
  EXPECT_EQ(ddlc::keywordToken("customer"), -1);
  // Texts sharing a token.
  EXPECT_EQ(ddlc::keywordToken("Descending"), TK_DESC);
  EXPECT_EQ(ddlc::keywordToken("string"), TK_CHAR);
  EXPECT_EQ(ddlc::keywordToken("Description"), TK_DESCR);
  EXPECT_NE(ddlc::keywordToken("temp"), ddlc::keywordToken("temporary"));
}

struct LexCase {
  char const* source;
  std::vector<Tok> tokens;  // before the end of the file
  char const* messages;     // every message printed, without its place
};

TEST(Lexer, TokensOfEveryKind) {
  std::vector<LexCase> const cases = {
      {"create Table CREATE TABLE", {k(TK_CREATE), k(TK_TABLE), k(TK_CREATE), k(TK_TABLE)}, ""},
      {"Descending desc ASCENDING", {k(TK_DESC), k(TK_DESC), k(TK_ASC)}, ""},
      {"12 12.5 1e5 1.5E-3", {num(12), tx(TK_DECNUM, "12.5"), tx(TK_REALNUM, "1e5"), tx(TK_REALNUM, "1.5E-3")}, ""},
      {"2147483647 2147483648 99999999999",
       {num(2147483647), tx(TK_DECNUM, "2147483648"), tx(TK_DECNUM, "99999999999")},
       ""},
      {"a >< b <> c != d", {id("a"), k(TK_BETWEEN), id("b"), k(TK_NE), id("c"), k(TK_NE), id("d")}, ""},
      {"! <= < >= > == = &", {k(TK_NOT), k(TK_LE), k(TK_LT), k(TK_GE), k(TK_GT), k(TK_EQ), k('='), k(TK_AND)}, ""},
      {"$%()*+,-.:;?[]^{}",
       {k('$'), k('%'), k('('), k(')'), k('*'), k('+'), k(','), k('-'), k('.'), k(':'), k(';'), k('?'), k('['), k(']'),
        k('^'), k('{'), k('}')},
       ""},
      {"a /* b ) */ c // d\ne / f", {id("a"), id("c"), id("e"), k('/'), id("f")}, ""},
      {"\"say \\\"hi\\\"\" 'x\\\ny'", {tx(TK_STRING_LIT, "say \"hi\""), tx(TK_STRING_LIT, "xy")}, ""},
      {"'a\\tb'", {tx(TK_STRING_LIT, "a\tb")}, ""},
      {"check (a > (b) and c == \")\" and d == ')') x",
       {k(TK_CHECK), k('('), tx(TK_EXPRTEXT, "a > (b) and c == \")\" and d == ')'"), k(')'), id("x")},
       ""},
      {"default(today)", {k(TK_DEFAULT), k('('), tx(TK_EXPRTEXT, "today"), k(')')}, ""},
      {"default 5 (6)", {k(TK_DEFAULT), num(5), k('('), num(6), k(')')}, ""},
      {"check digit", {k(TK_CHECK), k(TK_DIGIT)}, ""},
      // An escaped quote inside a quoted text of a check neither closes it
      // nor lets a ')' in it end the check.
      {"check (c == \"a\\\")\") x", {k(TK_CHECK), k('('), tx(TK_EXPRTEXT, "c == \"a\\\")\""), k(')'), id("x")}, ""},
      {"check (c == 'a\\')' or d) x", {k(TK_CHECK), k('('), tx(TK_EXPRTEXT, "c == 'a\\')' or d"), k(')'), id("x")}, ""},
      {"check ()", {k(TK_CHECK), k('('), tx(TK_EXPRTEXT, ""), k(')')}, ""},
      // A name of 16 characters is whole; one of 17 is reported once.
      {"abcdefghijklmnop abcdefghijklmnopq",
       {id("abcdefghijklmnop"), id("abcdefghijklmnopq")},
       "Error: Name too long: at most 16 characters.\n"},
      {"a @ b", {id("a"), id("b")}, "Error: Illegal character '@'.\n"},
      {"'open\nx", {tx(TK_STRING_LIT, "open"), id("x")}, "Error: Unclosed string.\n"},
      {"a /* open", {id("a")}, "Warning: Unclosed comment.\n"},
      // DELETE, SELECT and USE are privileges from GRANT to ON or ';' and
      // names everywhere else.
      {"grant insert, delete,select on use to x; delete use",
       {k(TK_GRANT), k(TK_INSERT), k(','), k(TK_DELETE), k(','), k(TK_SELECT), k(TK_ON), id("use"), k(TK_TO), id("x"),
        k(';'), id("delete"), id("use")},
       ""},
      {"GRANT Use ON schema s TO public; grant ; select",
       {k(TK_GRANT), k(TK_USE), k(TK_ON), k(TK_SCHEMA), id("s"), k(TK_TO), k(TK_PUBLIC), k(';'), k(TK_GRANT), k(';'),
        id("select")},
       ""},
  };
  for (LexCase const& c : cases) {
    std::string messages;
    std::vector<Tok> got = lexAll(c.source, &messages);
    std::vector<Tok> want = c.tokens;
    want.push_back(k(TK_EOFILE));
    EXPECT_EQ(got, want) << c.source;
    EXPECT_EQ(withoutPlace(messages), c.messages) << c.source;
  }
}

TEST(Lexer, KeywordsCarryTheirLineAndMessagesNameIt) {
  OpenSource src("\n\ncreate\n  table @");
  ASSERT_TRUE(src.ok());
  Captured out;
  ddlc::TokenValue v{};
  ASSERT_EQ(ddlc::lex(v), TK_CREATE);
  EXPECT_EQ(v.ival, 3);
  ASSERT_EQ(ddlc::lex(v), TK_TABLE);
  EXPECT_EQ(v.ival, 4);
  EXPECT_EQ(ddlc::lex(v), TK_EOFILE);
  EXPECT_EQ(Captured::text(), "\"" + src.path() + "\", line 4, Error: Illegal character '@'.\n");
  // After the end: the end-of-file token once, then the end of the input;
  // the name stays and the line is -1.
  EXPECT_EQ(ddlc::lex(v), 0);
  EXPECT_EQ(ddlc::sql_currline, -1);
  EXPECT_EQ(ddlc::sql_currfile, src.path());
}

// Input past a buffer is reported and dropped, never kept past the limit;
// input at the limit is whole and says nothing.
TEST(Lexer, LongWordsStringsAndCheckTextsStopAtTheirLimits) {
  int const word = ddlc::kMaxWord, str = ddlc::kMaxString, check = ddlc::kMaxCheck;
  struct Case {
    std::string source;
    Tok token;  // the first token
    char const* messages;
  } const cases[] = {
      {std::string(size_t(word), 'w'), id(std::string(size_t(word), 'w').c_str()),
       "Error: Name too long: at most 16 characters.\n"},
      {std::string(size_t(word) + 1, 'w'), id(std::string(size_t(word), 'w').c_str()),
       "Error: Name too long: at most 16 characters.\n"},
      {std::string(size_t(word), '7'), tx(TK_DECNUM, std::string(size_t(word), '7')), ""},
      {std::string(size_t(word) + 1, '7'), tx(TK_DECNUM, std::string(size_t(word), '7')),
       "Error: Text too long: at most 1024 characters are read.\n"},
      {"'" + std::string(size_t(str), 's') + "'", tx(TK_STRING_LIT, std::string(size_t(str), 's')), ""},
      {"'" + std::string(size_t(str) + 1, 's') + "'", tx(TK_STRING_LIT, std::string(size_t(str), 's')),
       "Error: Text too long: at most 1023 characters are read.\n"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.source.size());
    std::string messages;
    std::vector<Tok> got = lexAll(c.source, &messages);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], c.token);
    EXPECT_EQ(withoutPlace(messages), c.messages);
  }
  // A check text at its limit and one past it.
  for (int n : {check, check + 1, check + 476}) {
    SCOPED_TRACE(n);
    std::string messages;
    std::vector<Tok> got = lexAll("check (" + std::string(size_t(n), 'c') + ") y", &messages);
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got[2], tx(TK_EXPRTEXT, std::string(size_t(check), 'c')));
    EXPECT_EQ(got[3], k(')'));
    EXPECT_EQ(got[4], id("y"));
    EXPECT_EQ(withoutPlace(messages), n > check ? "Error: Text too long: at most 1024 characters are read.\n" : "");
  }
}

// A byte 0x01 ends the input of a batch; the file goes on after it.
TEST(Lexer, ControlAEndsABatchAndTheFileGoesOn) {
  OpenSource src("a\001b");
  ASSERT_TRUE(src.ok());
  ddlc::TokenValue v{};
  EXPECT_EQ(ddlc::lex(v), TK_IDENT);
  EXPECT_EQ(ddlc::lex(v), 0);
  ddlc::resetLexer();
  EXPECT_EQ(ddlc::lex(v), TK_IDENT);
  EXPECT_STREQ(v.text, "b");
  EXPECT_EQ(ddlc::lex(v), TK_EOFILE);
}

TEST(Source, NamesWithoutAPointGetTheExtensionAndTheStackRefusesRepeats) {
  zftest::startUpOnce("ddlctest-1.0");
  zftest::TempDir d;
  d.write("dir.v2/shop.sc", "schema shop;");
  ddlc::reset_src_stack();
  Captured out;
  EXPECT_EQ(ddlc::push_file(d.file("dir.v2/shop")), 0);
  EXPECT_EQ(ddlc::top_name(), d.file("dir.v2/shop.sc"));
  EXPECT_EQ(ddlc::push_file(d.file("dir.v2/shop.sc")), -1) << "the same file twice";
  EXPECT_EQ(ddlc::push_file(d.file("none")), -1);
  EXPECT_NE(Captured::text().find("Cannot open the source file " + d.file("none.sc")), std::string::npos)
      << Captured::text();
  EXPECT_EQ(ddlc::top_pos(), 0);
  ddlc::reset_src_stack();
  EXPECT_EQ(ddlc::top_pos(), -1);
}

}  // namespace
}  // namespace ddlctest
