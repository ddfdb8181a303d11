// The query text cut into steps, its string literals rewritten.
#include "Rewrite.h"

#include <gtest/gtest.h>

using qengine::insertColumns;
using qengine::insertShape;
using qengine::Literal;
using qengine::mergesColumns;
using qengine::Output;
using qengine::positionOf;
using qengine::refusedStatement;
using qengine::splitSteps;
using qengine::Step;

namespace {

// Returns whatever steps splitSteps produced, even after a refusal, which is only recorded with
// its error text: a fatal ASSERT cannot be used in a function that returns a value, so callers
// fail on their own size checks instead.
std::vector<Step> steps(std::string const& text) {
  std::vector<Step> out;
  std::string err;
  EXPECT_TRUE(splitSteps(text, out, err)) << err;
  return out;
}

// A double-quoted string becomes a single-quoted literal: an inner ' is doubled and an inner ""
// becomes one ", so "it's" turns into 'it''s'. A ';' splits only outside quotes, brackets,
// backticks and comments. Each step keeps its own ';' and the blanks after the previous one. Steps
// of only separators, blanks or a comment are dropped.
TEST(Rewrite, DoubleQuotedStringsBecomeLiteralsAndStatementsSplitAtSemicolons) {
  struct Case {
    char const* in;
    std::vector<std::string> out;
  } const cases[] = {
      {"select \"a\"", {"select 'a'"}},
      {"select \"it's\";", {"select 'it''s';"}},
      {"select \"say \"\"hi\"\"\"", {"select 'say \"hi\"'"}},
      {"select 'kept;' ; select 2;", {"select 'kept;' ;", " select 2;"}},
      {"select [a;b], `c;d` from t", {"select [a;b], `c;d` from t"}},
      {"select 1 -- a; comment\n; /* x; */ select 2", {"select 1 -- a; comment\n;", " /* x; */ select 2"}},
      {";;  ; ", {}},
      {"-- only a comment", {}},
  };
  for (Case const& c : cases) {
    std::vector<Step> s = steps(c.in);
    ASSERT_EQ(s.size(), c.out.size()) << c.in;
    for (size_t i = 0; i < s.size(); ++i) {
      EXPECT_EQ(s[i].kind, Step::kSql) << c.in;
      EXPECT_EQ(s[i].text, c.out[i]) << c.in;
    }
  }
}

// DATABASE is matched in any case, and its name may be bare, bracketed or double-quoted. The
// step's text is the name alone, with an inner space kept. The SELECT between them stays an SQL
// step.
TEST(Rewrite, DatabaseChoosesASchemaInAnyCase) {
  std::vector<Step> s = steps("database shop; SELECT 1; Database [my schema] ; DATABASE \"x\"");
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(s[0].kind, Step::kDatabase);
  EXPECT_EQ(s[0].text, "shop");
  EXPECT_EQ(s[1].kind, Step::kSql);
  EXPECT_EQ(s[2].text, "my schema");
  EXPECT_EQ(s[3].text, "x");
}

// The clause is cut from the statement, and a ';' is added where the input had none, as in the
// STREAM case. The cases pair DELIMITED with type 5, STREAM 1, REPORT 2, REMOTE 4 and GRAPH 3. For
// destinations they pair FILE with 0, PRINTER 2, SCREEN 3, and a clause with no TO with 4.
TEST(Rewrite, AnOutputClauseFillsTheOutputSettingsAndLeavesTheStatement) {
  struct Case {
    char const* in;
    char const* sql;
    Output o;
  };
  // The defaults are no delimiter, graph type 0, horizontal, and width and length -1. They must
  // equal what the parser leaves for settings a clause does not name, or the non-graph cases fail.
  auto out = [](int32_t type, std::string name, int32_t dest, std::string destName, std::string delim = "",
                int32_t gType = 0, bool gDir = false, int32_t gW = -1, int32_t gL = -1) {
    Output o;
    o.type = type, o.name = name, o.dest = dest, o.destName = destName, o.delimiter = delim;
    o.graphType = gType, o.graphDirection = gDir, o.graphWidth = gW, o.graphLength = gL;
    return o;
  };
  // In the last two cases, output is only a column name or sits inside a literal. Their Output
  // stays default-built, and only the literal is rewritten.
  Case const cases[] = {
      {"select a from t output delimited by \"|\" to file \"x.txt\";", "select a from t;", out(5, "", 0, "x.txt", "|")},
      {"SELECT a FROM t OUTPUT STREAM", "SELECT a FROM t;", out(1, "", 4, "")},
      {"select 1 Output Report \"monthly\" To Printer;", "select 1;", out(2, "monthly", 2, "")},
      {"select 1 output delimited to screen;", "select 1;", out(5, "", 3, "")},
      {"select 1 output remote by \";\";", "select 1;", out(4, "", 4, "", ";")},
      {"select k, v from t output graph 2 vertical width 60 length 20 to file \"g\";", "select k, v from t;",
       out(3, "", 0, "g", "", 2, true, 60, 20)},
      {"select k, v from t output graph;", "select k, v from t;", out(3, "", 4, "")},
      // A column named output is no clause.
      {"select output from t;", "select output from t;", Output()},
      {"select \"output stream\" from t;", "select 'output stream' from t;", Output()},
  };
  for (Case const& c : cases) {
    std::vector<Step> s = steps(c.in);
    ASSERT_EQ(s.size(), 1u) << c.in;
    EXPECT_EQ(s[0].text, c.sql) << c.in;
    Output const& o = s[0].output;
    EXPECT_EQ(o.type, c.o.type) << c.in;
    EXPECT_EQ(o.name, c.o.name) << c.in;
    EXPECT_EQ(o.dest, c.o.dest) << c.in;
    EXPECT_EQ(o.destName, c.o.destName) << c.in;
    EXPECT_EQ(o.delimiter, c.o.delimiter) << c.in;
    EXPECT_EQ(o.graphType, c.o.graphType) << c.in;
    EXPECT_EQ(o.graphDirection, c.o.graphDirection) << c.in;
    EXPECT_EQ(o.graphWidth, c.o.graphWidth) << c.in;
    EXPECT_EQ(o.graphLength, c.o.graphLength) << c.in;
  }
}

// The refused texts are an unclosed quote, bracket or block comment, and DATABASE with no name or
// with two words. They also include OUTPUT clauses that lack a required name, name an unknown
// destination, have words after them, or give a width that is no number. Each must return false
// with some error text.
TEST(Rewrite, UnclosedTextsAndABadDatabaseAreRefused) {
  for (char const* bad :
       {"select \"open", "select 'open", "select [open", "select /* open", "DATABASE;", "DATABASE a b;",
        "select 1 output report;", "select 1 output delimited to file;", "select 1 output stream to disk;",
        "select 1 output stream where 1;", "select 1 output graph width wide;"}) {
    std::vector<Step> out;
    std::string err;
    EXPECT_FALSE(splitSteps(bad, out, err)) << bad;
    EXPECT_FALSE(err.empty()) << bad;
  }
}

// A single-row INSERT of constants has a shape with its numbers and strings
// as parameters; every other statement has none.
TEST(Rewrite, ASingleRowInsertOfConstantsHasAShape) {
  // The shape puts keywords in capitals and drops the spacing. Each constant becomes ?, a real as
  // CAST(? AS REAL), while NULL stays inline. A real keeps its source text ("3.70", "-.5", "2.");
  // a leading + is dropped and a doubled quote undone. An 18-digit integer is taken; 19 digits,
  // exponents, hex, expressions or a detached sign give no shape.
  struct Case {
    char const* sql;
    char const* shape;                // null: none
    std::vector<std::string> values;  // "i:..." integer, "r:..." real, "t:..." text
  } const cases[] = {
      {"INSERT INTO b VALUES (1, -20, 'row''s', 3.70, NULL);",
       "INSERT INTO b VALUES (?,?,?,CAST(? AS REAL),NULL)",
       {"i:1", "i:-20", "t:row's", "r:3.70"}},
      {"insert into shop.orders ( a , b ) values ( +5 , -.5 ) ; ",
       "INSERT INTO shop.orders(a,b) VALUES (?,CAST(? AS REAL))",
       {"i:5", "r:-.5"}},
      {"INSERT INTO t VALUES ('', 2., 123456789012345678)",
       "INSERT INTO t VALUES (?,CAST(? AS REAL),?)",
       {"t:", "r:2.", "i:123456789012345678"}},
      {"INSERT INTO t VALUES (1234567890123456789)", nullptr, {}},  // too many digits
      {"INSERT INTO t VALUES (1e5)", nullptr, {}},
      {"INSERT INTO t VALUES (0x10)", nullptr, {}},
      {"INSERT INTO t VALUES (?)", nullptr, {}},
      {"INSERT INTO t VALUES (1), (2)", nullptr, {}},
      {"INSERT INTO t VALUES (1 + 1)", nullptr, {}},
      {"INSERT INTO t VALUES (- 1)", nullptr, {}},
      {"INSERT INTO t SELECT 1", nullptr, {}},
      {"INSERT OR REPLACE INTO t VALUES (1)", nullptr, {}},
      {"INSERT INTO [t] VALUES (1)", nullptr, {}},
      {"INSERT INTO t VALUES (1) -- note", nullptr, {}},
      {"INSERT INTO t VALUES (x'00')", nullptr, {}},
      {"INSERT INTO t VALUES (1) RETURNING k", nullptr, {}},
      {"UPDATE t SET a = 1", nullptr, {}},
  };
  for (Case const& c : cases) {
    std::string shape;
    std::vector<Literal> values;
    bool const has = insertShape(c.sql, shape, values);
    EXPECT_EQ(has, c.shape != nullptr) << c.sql;
    // Shapes and values are compared only where both sides have a shape; a wrong yes/no has
    // already been recorded above.
    if (!has || c.shape == nullptr) continue;
    EXPECT_EQ(shape, c.shape) << c.sql;
    std::vector<std::string> got;
    // An integer is written from its value, so "+5" compares as "i:5". A real or a text is written
    // from its kept text.
    for (Literal const& l : values)
      got.push_back(l.kind == Literal::kInteger ? "i:" + std::to_string(l.integer)
                                                : (l.kind == Literal::kReal ? "r:" : "t:") + l.text);
    EXPECT_EQ(got, c.values) << c.sql;
  }
}

// A character of a step's SQL named by its line and column in the text the
// client sent: across statements, lines and the literals the rewrite
// changed the length of.
TEST(Rewrite, APositionInAStatementIsItsLineAndColumnInTheText) {
  // Columns count from 1 in the text the client sent, not in the rewritten step. In the third case
  // 'it''s' is one character longer than "it's" and 'a"b' one shorter than "a""b". So frm is at
  // offset 22 in both texts, column 23. Quotes inside a comment are not rewritten.
  struct Case {
    char const* text;
    size_t step;
    char const* word;  // the first character of it in the step's SQL
    char const* where;
  } const cases[] = {
      {"select * frm t;", 0, "frm", "line 1, column 10"},
      {"select 1;\nselect 2;\n  selct 3;", 2, "selct", "line 3, column 3"},
      {"select \"it's\", \"a\"\"b\" frm t;", 0, "frm", "line 1, column 23"},
      {"select 'it''s' /* \"x\" */, \"\" frm t;", 0, "frm", "line 1, column 30"},
      {"select 1 -- \"x\nfrm t;", 0, "frm", "line 2, column 1"},
  };
  // ASSERT_GT keeps the step index in range. positionOf maps the word's offset in the step's SQL
  // back onto the text: offset 9 in "select * frm t;" is column 10.
  for (Case const& c : cases) {
    std::vector<Step> s = steps(c.text);
    ASSERT_GT(s.size(), c.step) << c.text;
    size_t const at = s[c.step].text.find(c.word);
    ASSERT_NE(at, std::string::npos) << c.text;
    EXPECT_EQ(positionOf(c.text, s[c.step], at), c.where) << c.text;
  }
}

// The columns an INSERT names, as the evaluator compares names; none for a
// statement that gives every column, or is no INSERT.
TEST(Rewrite, AnInsertNamesItsColumns) {
  // Names are lowered and lose their quotes, brackets or backticks, but keep an inner space. OR
  // REPLACE, REPLACE, a schema prefix, an AS alias, WITH and leading comments are passed over.
  // DEFAULT VALUES is listed with no names. No list, or no INSERT, gives false and leaves named
  // empty.
  struct Case {
    char const* sql;
    bool listed;
    std::vector<std::string> named;
  } const cases[] = {
      {"INSERT INTO t (a, B, \"c d\", [e], `f`) VALUES (1, 2, 3, 4, 5)", true, {"a", "b", "c d", "e", "f"}},
      {"insert or replace into s.t(x) select 1", true, {"x"}},
      {"REPLACE INTO t AS u (y) VALUES (1)", true, {"y"}},
      {"WITH k(n) AS (SELECT 1) INSERT INTO t (n) SELECT n FROM k", true, {"n"}},
      {"INSERT INTO t DEFAULT VALUES", true, {}},
      {" /* c */ INSERT -- x\n INTO t(a) VALUES (1)", true, {"a"}},
      {"INSERT INTO t VALUES (1, 2)", false, {}},
      {"INSERT INTO t SELECT * FROM u", false, {}},
      {"UPDATE t SET a = 1", false, {}},
  };
  for (Case const& c : cases) {
    std::vector<std::string> named;
    EXPECT_EQ(insertColumns(c.sql, named), c.listed) << c.sql;
    EXPECT_EQ(named, c.named) << c.sql;
  }
}

// A statement the evaluator may not run is refused by a text that names
// its form.
TEST(Rewrite, ARefusedStatementIsNamedByItsForm) {
  struct Case {
    char const* sql;
    char const* says;
  } const cases[] = {
      {"PRAGMA table_info(t);", "PRAGMA is not served"},
      {"attach database 'x' as y;", "ATTACH and DETACH are not served"},
      {"SAVEPOINT a;", "SAVEPOINT, RELEASE and ROLLBACK TO are not served"},
      {"ROLLBACK TO a;", "SAVEPOINT, RELEASE and ROLLBACK TO are not served"},
      {"BEGIN IMMEDIATE;", "BEGIN IMMEDIATE is not served"},
      {"END;", "END is not served"},
      {"create table t(a);", "definitions (CREATE, DROP, ALTER) are not served"},
      {"VACUUM;", "VACUUM is not served"},
      {"SELECT 1;", ""},
  };
  for (Case const& c : cases) {
    // Only the start of the message is pinned (rfind at 0 is a prefix test). A statement that is
    // served must give an empty string.
    std::string const got = refusedStatement(c.sql);
    if (*c.says == '\0')
      EXPECT_EQ(got, "") << c.sql;
    else
      EXPECT_EQ(got.rfind(c.says, 0), 0u) << c.sql << ": " << got;
  }
}

// A result whose columns may hold values of other kinds than their
// declared type says is known by its words, not by those of its literals,
// names or comments.
TEST(Rewrite, AStatementThatMergesColumnsIsKnownByItsWords) {
  // Set operators, NATURAL JOIN, USING and a recursive WITH on UNION ALL all count. The same words
  // in a literal, a quoted or bracketed name, a comment, or at the start of a longer word do not.
  struct Case {
    char const* sql;
    bool merges;
  } const cases[] = {
      {"SELECT n FROM t UNION ALL SELECT d FROM t", true},
      {"select a from t intersect select b from u", true},
      {"SELECT a FROM t EXCEPT SELECT b FROM u", true},
      {"SELECT * FROM t NATURAL JOIN u", true},
      {"SELECT id FROM t JOIN u USING (id)", true},
      {"WITH s(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM s) SELECT n FROM s", true},
      {"SELECT n FROM t", false},
      {"SELECT 'union', [except], `using` FROM t -- union\n /* natural */", false},
      {"SELECT unions, exception FROM t", false},
  };
  for (Case const& c : cases) EXPECT_EQ(mergesColumns(c.sql), c.merges) << c.sql;
}

}  // namespace
