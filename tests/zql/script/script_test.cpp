// The script language in process: the scanner's tokens, the grammar's
// statements and messages, the variable and macro tables, the statements
// that run without an engine (SET, UNSET, EXIT, FORM) and the preprocessor
// of standard statements.
#include <gtest/gtest.h>

#include "ChildRun.h"
#include "TestSupport.h"

#include "MacTable.h"
#include "Msgs.h"
#include "Source.h"
#include "Statements.h"
#include "VarTable.h"
#include "ZQLScriptCmd.h"
#include "ZqlInterface.h"

#include <zfound/MsgTable.h>
#include <zfound/Process.h>

#include <string>
#include <vector>

namespace {

std::string s(String const& v) { return zftest::str(v); }
std::string err(char const* key) { return s(Msgs::error(String(key))); }

// Each test has its own macro and variable tables; the process's first two
// operands are "first" and "second".
class Script : public ::testing::Test {
protected:
  void SetUp() override {
    zftest::startUpOnce("zqltest", {"first", "second"});
    createMacrosTab();
    setZqlVarTable(new ZqlVarTable);
  }
  void TearDown() override {
    delete zqlVarTable();
    setZqlVarTable(nullptr);
    deleteMacrosTab();
    releaseTokens();
  }

  // Every token of `text` as "number:text" ("number" alone without text).
  static std::vector<std::string> tokens(std::string const& text, std::string* message = nullptr) {
    Source src(macTable(), String(text.c_str()));
    std::vector<std::string> out;
    for (int i = 0; i < 50; ++i) {
      char const* t = nullptr;
      int tok = src.getToken(&t);
      bool withText = tok == scripttok::Statement || tok == scripttok::Ident || tok == scripttok::Str ||
                      tok == scripttok::Expression;
      out.push_back(std::to_string(tok) + (withText ? ":" + std::string(t) : ""));
      if (tok == scripttok::End || tok == scripttok::Error) break;
      // The grammar asks for an expression after these.
      if (tok == '=' || tok == scripttok::Exit) src.expressionNext();
    }
    if (message) *message = s(src.message());
    return out;
  }

  // Parses `text`: the statements' count, or -1 and the error text.
  static int parse(std::string const& text, std::string* error = nullptr) {
    ZQLScriptCmd cmd;
    cmd.set(String(text.c_str()));
    if (cmd.parse() != 0) {
      if (error) *error = s(cmd.errorDesc());
      return -1;
    }
    return int(cmd.exe().size());
  }

  // Parses and runs `text` (no engine): 0 when every statement ran.
  static int run(std::string const& text, std::string* error = nullptr) {
    ZQLScriptCmd cmd;
    cmd.set(String(text.c_str()));
    if (cmd.parse() != 0) {
      if (error) *error = s(cmd.errorDesc());
      return -1;
    }
    for (Statement* st : cmd.exe()) {
      st->config(OutStream, kDestStdout, nullptr);
      if (st->run() != 0) {
        if (error) *error = s(st->errorDesc());
        return -1;
      }
    }
    return 0;
  }

  static std::string var(char const* name) {
    AnyValue const* v = zqlVarTable()->getVariable(String(name));
    return v == nullptr ? "<none>" : s(toString(*v));
  }
};

// Every key that the tool looks up has a text in its catalogues: "zqlapp"
// in the sections of the five tables, "zqlcl" for the engine's absence.
// The script interface's class-identity hooks: there for a debugger, they
// do nothing and need no engine.
TEST(ScriptInterface, HasClassIdentityHooks) {
  ZqlInterface::idStart();
  ZqlInterface::idStop();
  void (ZqlInterface::*check)() const = &ZqlInterface::idCheck;
  EXPECT_NE(check, nullptr);
}

TEST_F(Script, EveryKeyOfTheToolHasItsText) {
  std::string const missing = ": Message not found.";
  auto found = [&](String const& text) {
    std::string t = s(text);
    return !t.empty() && (t.size() < missing.size() || t.substr(t.size() - missing.size()) != missing);
  };
  for (char const* key : {"BCHFILEXT",      "BCHFILNFND", "CANTTERM", "NOTDELIMTERM", "PARSER_1", "PARSER_2",
                          "PARSER_3",       "PARSER_4",   "PARSER_5", "PARSER_6",     "PARSER_7", "PARSER_8",
                          "E_MAC_OVERFLOW", "ZQLDIR",     "FATALERR", "CANTCONTINUE", "FORCEOPT", "WARNOPT",
                          "SELECTMODE",     "STDINNONE",  "NOREASON", "NOTERMINAL"})
    EXPECT_TRUE(found(Msgs::error(String(key)))) << "error " << key;
  for (char const* key :
       {"MSGVIEW",   "APPNAME",   "CREATEDIR",     "DEBUGLEVEL",   "FORCEOPT",   "WARNOPT",      "SELECTMODE",
        "QUERYKEY",  "CONFIGKEY", "QUERY",         "CFG",          "ZqlAbout",   "QueryProcess", "QueryAdd",
        "QueryNext", "QueryPrev", "QuerySelector", "DataSelector", "QueryClear", "CfgSrvOpts",   "CfgVariables"}) {
    EXPECT_TRUE(found(Msgs::display(String(key)))) << "disp " << key;
    EXPECT_TRUE(found(Msgs::helpLabel(String(key)))) << "disp " << key;
  }
  EXPECT_TRUE(found(MsgTable(String("zqlcl"), String("main")).find(String("CANTFINDZQLSRV"))));
  EXPECT_FALSE(found(Msgs::error(String("NOSUCHKEY"))));
}

TEST_F(Script, TheScannerCutsScriptsIntoTokens) {
  std::string stmt = std::to_string(scripttok::Statement);
  struct Case {
    char const* text;
    std::vector<std::string> want;
  } const cases[] = {
      {"select * from t;", {stmt + ":select * from t;", "0"}},
      {"set x;", {"259", "266:x", "59", "0"}},
      {"SeT x;", {"259", "266:x", "59", "0"}},
      {"UNSET fwidth;", {"260", "266:fwidth", "59", "0"}},
      {"exit 3;", {"261", "268:3", "59", "0"}},
      {"set a = f(1, 2) ;", {"259", "266:a", "61", "268:f(1, 2)", "59", "0"}},
      {"define m as 'a b';", {"263", "266:m", "264", "267:a b", "59", "0"}},
      {"FORM f(", {"262", "266:f", "40", "0"}},
      {"{ a; {b} }", {"123", stmt + ":a; {b} ", "125", "0"}},
      {"averyveryverylongword x;", {stmt + ":averyveryverylongword x;", "0"}},
      {"/* note */ select 1; // end", {stmt + ":select 1;", "0"}},
      // A doubled quote is one quote of the text, in both quote styles; a
      // backslash is a character like any other, at the end too.
      {"select 'it''s', \"a\"\"b\", 'C:\\dir\\', \"\\\";",
       {stmt + ":select \"it's\", \"a\"\"b\", \"C:\\dir\\\", \"\\\";", "0"}},
      {"select '''', \"\"\"\", '';", {stmt + ":select \"'\", \"\"\"\", \"\";", "0"}},
      {"select 'say \"hi\"';", {stmt + ":select \"say \"\"hi\"\"\";", "0"}},
      {"; ;", {"59", "59", "0"}},
      {"", {"0"}},
  };
  for (Case const& c : cases) EXPECT_EQ(tokens(c.text), c.want) << c.text;
}

TEST_F(Script, TheScannerReportsUnclosedTextWithItsMessage) {
  struct Case {
    char const* text;
    char const* key;
  } const cases[] = {
      {"/* open", "PARSER_1"},
      {"{ select 1", "PARSER_2"},
      {"select 1", "PARSER_3"},
      {"select 'open;", "PARSER_8"},
      {"set x 'open;", "PARSER_8"},
      // A backslash escapes nothing; a doubled quote stays inside.
      {"select \"a\\\"b\";", "PARSER_8"},
      {"select 'it'';", "PARSER_8"},
  };
  for (Case const& c : cases) {
    std::string message;
    std::vector<std::string> got = tokens(c.text, &message);
    EXPECT_EQ(got.back(), "258") << c.text;
    EXPECT_EQ(message, err(c.key)) << c.text;
  }
  std::string message;
  Source src(macTable(), String("exit ;"));
  char const* t = nullptr;
  EXPECT_EQ(src.getToken(&t), scripttok::Exit);
  src.expressionNext();
  EXPECT_EQ(src.getToken(&t), scripttok::Error);
  EXPECT_EQ(s(src.message()), err("PARSER_4"));
}

TEST_F(Script, MacrosExpandInTheScannerAndMayNameKeywords) {
  macTable()->add(String("assign"), String("SET"));
  macTable()->add(String("q"), String("select 1"));
  macTable()->add(String("loop"), String("loop"));
  EXPECT_EQ(tokens("assign x;"), (std::vector<std::string>{"259", "266:x", "59", "0"}));
  EXPECT_EQ(tokens("q;"), (std::vector<std::string>{"265:select 1;", "0"}));
  // A macro that expands to itself stops expanding.
  EXPECT_EQ(tokens("loop;"), (std::vector<std::string>{"265:loop;", "0"}));
  // One that grows stops after 64 expansions in a row at one place.
  macTable()->add(String("grow"), String("grow y"));
  std::string grown = "265:grow";
  for (int i = 0; i < 64; ++i) grown += " y";
  EXPECT_EQ(tokens("grow;"), (std::vector<std::string>{grown + ";", "0"}));
  // A name of 13 characters is a name; one of 14 is not, and is never
  // expanded.
  macTable()->add(String("abcdefghijklm"), String("SET"));
  macTable()->add(String("abcdefghijklmn"), String("SET"));
  EXPECT_EQ(tokens("abcdefghijklm x;"), (std::vector<std::string>{"259", "266:x", "59", "0"}));
  EXPECT_EQ(tokens("abcdefghijklmn x;"), (std::vector<std::string>{"265:abcdefghijklmn x;", "0"}));
}

// Expansion ends: a macro that leaves its own name further on, grows the
// text past its bound, or is expanded more than 65,536 times, fails the
// script with the limit's message; a large expansion within the bounds
// parses whole.
TEST_F(Script, MacroExpansionIsBounded) {
  struct Case {
    char const* what;
    std::string text;
  } const cases[] = {
      {"a name left further on at every expansion", "DEFINE m AS \"m;m\";\nm"},
      {"two macros naming each other", "DEFINE p AS \"q;p\"; DEFINE q AS \"p;q\";\np"},
      {"a text past the size bound", "DEFINE s AS \"s;" + std::string(60000, 'y') + ";\";\ns;"},
  };
  std::string limit = s(expansionLimitText());
  for (Case const& c : cases) {
    std::string error;
    EXPECT_EQ(parse(c.text, &error), -1) << c.what;
    EXPECT_NE(error.find(limit), std::string::npos) << c.what << ": " << error;
  }
  // 10,000 statements in one macro, used twenty times on one line.
  std::string body;
  for (int i = 0; i < 10000; ++i) body += "a;";
  std::string text = "DEFINE m AS \"" + body + "\";";
  for (int i = 0; i < 20; ++i) text += " m";
  std::string error;
  EXPECT_EQ(parse(text, &error), 200000) << error;
  // A script's scan makes 65,536 expansions and no more: each use of b is
  // one expansion and 255 of e, and one e more passes the bound.
  std::string b;
  for (int i = 0; i < 255; ++i) b += " e";
  for (bool past : {false, true}) {
    std::string uses = "DEFINE e AS \"a;\"; DEFINE b AS \"" + b + "\";";
    for (int i = 0; i < 256; ++i) uses += " b";
    if (past) uses += " e";
    error.clear();
    EXPECT_EQ(parse(uses, &error), past ? -1 : 256 * 255) << past;
    EXPECT_EQ(error.find(limit) != std::string::npos, past) << past << ": " << error;
  }
}

TEST_F(Script, TheGrammarBuildsStatementsAndReportsWhereItFailed) {
  EXPECT_EQ(parse(""), 0);
  EXPECT_EQ(parse(";;;"), 0);
  EXPECT_EQ(parse("set a = 1; set b; unset c; select 1; {select 2; select 3} exit 0;"), 6);
  EXPECT_EQ(parse("DEFINE m AS \"t\"; FORM f(x, 1+1);"), 1);
  struct Case {
    char const* text;
    std::string head;  // the grammar's message
    std::string tail;  // the scanner's message
    int line;
  } const cases[] = {
      {"select 1;\nFORM f();", "parse error", "", 2},
      {"set x = 1;\nset y = x;", err("PARSER_7"), "", 2},
      {"set x = 1 +;", err("PARSER_5"), "", 1},
      {"set x = y = 2;", err("PARSER_6"), "", 1},
      {"exit 1", "parse error", "", 1},
      {"select 1;\nselect 2", "parse error", err("PARSER_3"), 2},
      {"set 1x = 2;", "parse error", "", 1},
      // After a macro's text, and far along one line.
      {"DEFINE q AS \"select 1;\nselect 2\";\nq", "parse error", err("PARSER_3"), 4},
      {"select 1; set 1x = 2;", "parse error", "", 1},
  };
  for (Case const& c : cases) {
    std::string error;
    EXPECT_EQ(parse(c.text, &error), -1) << c.text;
    std::string want = c.head + " ( line = " + std::to_string(c.line) + ", column = ";
    EXPECT_EQ(error.substr(0, want.size()), want) << c.text;
    EXPECT_NE(error.find(" ) " + c.tail), std::string::npos) << error;
    EXPECT_EQ(error.size() >= c.tail.size() ? error.substr(error.size() - c.tail.size()) : "", c.tail) << error;
  }
  ZQLScriptCmd none;
  EXPECT_EQ(none.parse(), -1);
  EXPECT_EQ(s(none.errorDesc()), "Should set command first.");
}

// Each statement knows where it begins in the text given (the windowed
// tool cuts the statements that ran out of its editor there): after
// comments, blanks and a line's end, after a macro's text (which stands
// where its name stood) and after a converted $"..." string.
TEST_F(Script, StatementsKnowWhereTheyBeginInTheText) {
  struct Case {
    std::string text;
    std::vector<int32_t> origins;
  } const cases[] = {
      {"database sales; update t set a = 1; select * from t;", {0, 16, 36}},
      {"set a = 1;\n  /* c */ select 1; // d\nunset a;", {0, 21, 36}},
      {"DEFINE q AS \"select 1;\"; q q select 2;", {25, 27, 29}},
      {"set v = $\"x\"; {select 1; select 2} exit 0;", {0, 14, 35}},
  };
  for (Case const& c : cases) {
    ZQLScriptCmd cmd;
    cmd.set(String(c.text.c_str()));
    ASSERT_EQ(cmd.parse(), 0) << c.text;
    std::vector<int32_t> got;
    for (Statement* st : cmd.exe()) got.push_back(st->origin());
    EXPECT_EQ(got, c.origins) << c.text;
  }
}

TEST_F(Script, StatementsOwnTheirTextsAfterTheTokensAreReleased) {
  ZQLScriptCmd cmd;
  cmd.set(String("set name = \"kept\"; select 1;"));
  ASSERT_EQ(cmd.parse(), 0);
  // Parsing another script releases the token store.
  ZQLScriptCmd other;
  other.set(String("set zzzzzzzz = 1; select 2222222222222;"));
  ASSERT_EQ(other.parse(), 0);
  releaseTokens();
  auto* std = dynamic_cast<ZQLStdCmd*>(cmd.exe()[1]);
  ASSERT_NE(std, nullptr);
  EXPECT_EQ(s(std->text()), "select 1;");
  cmd.exe()[0]->config(OutStream, kDestStdout, nullptr);
  EXPECT_EQ(cmd.exe()[0]->run(), 0);
  EXPECT_EQ(var("name"), "kept");
}

TEST_F(Script, SetAndUnsetChangeTheVariables) {
  EXPECT_EQ(var("fwidth"), "80");
  EXPECT_EQ(var("flength"), "66");
  EXPECT_EQ(var("footing"), "\t-#P-");
  EXPECT_EQ(var("heading").substr(var("heading").size() - 4), "\t\t#D");
  ASSERT_EQ(run("SET fwidth = 120; SET fresh = 2 * 21; SET blank; UNSET topmarg; UNSET nothing;"), 0);
  EXPECT_EQ(var("fwidth"), "120");
  EXPECT_EQ(var("fresh"), "42");
  EXPECT_EQ(var("blank"), "");
  EXPECT_EQ(var("topmarg"), "<none>");
  // $name: a variable, else the environment; $n: operand n + 1, the empty
  // text past the operands however large n is.
  zftest::ScopedEnv env("ZQLTEST_ENV", "from-env");
  ASSERT_EQ(run("SET a = $fresh + 1; SET b = $ZQLTEST_ENV; SET c = $0; SET d = $1; SET e = $2;"
                " SET f = $2147483647; SET g = $4294967295; SET h = $4294967296; SET i = $99999999999999999999;"),
            0);
  EXPECT_EQ(var("a"), "43");
  EXPECT_EQ(var("b"), "from-env");
  EXPECT_EQ(var("c"), "first");
  EXPECT_EQ(var("d"), "second");
  for (char const* past : {"e", "f", "g", "h", "i"}) EXPECT_EQ(var(past), "") << past;
  // The table stays sorted: every name can be found again.
  VarTable t;
  for (char const* n : {"m", "c", "x", "a", "q"}) t.defineVariable(String(n), AnyValue(String(n)));
  EXPECT_EQ(t.setVariable(String("zz"), AnyValue(1)), -1);
  EXPECT_EQ(t.setVariable(String("c"), AnyValue(1)), 0);
  for (int i = 1; i < t.count(); ++i) EXPECT_LT(cmp(t.nameAt(i - 1), t.nameAt(i)), 0);
}

TEST_F(Script, ExitEndsTheProcessWithItsValueAndRefusesText) {
  struct Case {
    char const* text;
    int status;
    bool errorLine;
  } const cases[] = {
      {"SET n = 2; EXIT $n;", 2, false}, {"EXIT 7 + 0; SET never = 1;", 7, false},
      {"EXIT \"12\";", 12, false},       {"EXIT \"abc\";", 1, true},
      {"SET n; EXIT $n;", 1, true},      {"EXIT $2147483647;", 1, true},
  };
  for (Case const& c : cases) {
    zftest::RunResult r = zftest::runInChild([&] { return run(c.text) == 0 ? 100 : 101; });
    EXPECT_EQ(r.status, c.status) << c.text << "\n" << r.err;
    EXPECT_EQ(r.err.find("Error ") != std::string::npos, c.errorLine) << r.err;
  }
}

TEST_F(Script, FormShowsItsCallOnStandardError) {
  zftest::RunResult r = zftest::runInChild([&] { return run("SET y = 1; FORM f(x, y, 1+1, \"t\");"); });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "Some day ... form f (x [lv - no existe], y [lv], 2 [1+1], t [\"t\"], )\n");
}

TEST_F(Script, SixtyFourMacrosAndNoMore) {
  std::string text;
  for (int i = 0; i < 64; ++i) text += "DEFINE m" + std::to_string(i) + " AS \"v\";\n";
  EXPECT_EQ(parse(text), 0);
  EXPECT_EQ(macTable()->count(), 64);
  // Replacing one is no new macro; the 65th fails the script, not the process.
  EXPECT_EQ(parse("DEFINE m3 AS \"w\";"), 0);
  std::string error;
  EXPECT_EQ(parse("DEFINE extra AS \"v\";", &error), -1);
  EXPECT_EQ(error.substr(0, err("E_MAC_OVERFLOW").size()), err("E_MAC_OVERFLOW"));
  EXPECT_EQ(macTable()->count(), 64);
  String t;
  EXPECT_EQ(macTable()->get(String("m3"), t), 0);
  EXPECT_EQ(s(t), "w");
  EXPECT_EQ(macTable()->get(String("M3"), t), -1);
}

TEST_F(Script, ThePreprocessorReplacesOutsideQuotedText) {
  ASSERT_EQ(run("SET x = \"VAL\"; SET q = 'a\" or \"1\"=\"1';"), 0);
  macTable()->add(String("cols"), String("a, b"));
  macTable()->add(String("outer"), String("inner"));
  macTable()->add(String("inner"), String("deep"));
  macTable()->add(String("abcdefghijklm"), String("13"));
  macTable()->add(String("abcdefghijklmn"), String("14"));
  zftest::ScopedEnv env("ZQLTEST_PP", "envval");
  struct Case {
    char const* text;
    char const* want;
  } const cases[] = {
      {"select $x;", "select VAL;"},
      {"select $1, $0;", "select second, first;"},
      {"select $ZQLTEST_PP;", "select envval;"},
      {"select $ZQLNOVAR;", "select ;"},
      {"select string($x);", "select \"VAL\";"},
      {"select STRING ( $x ) ;", "select \"VAL\" ;"},
      {"select String($x;", "select String(VAL;"},
      {"select \"$x\", '$x';", "select \"$x\", '$x';"},
      {"select \"a \"\"$x\"\" b\";", "select \"a \"\"$x\"\" b\";"},
      {"/* $x */ select 1; // $x", "/* $x */ select 1; // $x"},
      {"select cols from t;", "select a, b from t;"},
      {"select colsx, xcols, cols_1 from t;", "select colsx, xcols, cols_1 from t;"},
      {"select outer;", "select inner;"},
      {"select abcdefghijklm, abcdefghijklmn;", "select 13, abcdefghijklmn;"},
      {"select $x$x ;", "select $xVAL ;"},
      {"select STRING($q);", "select \"a\"\" or \"\"1\"\"=\"\"1\";"},
      {"select $2, $4294967296, $99999999999999999999;", "select , , ;"},
      {"select STRING($4294967295);", "select \"\";"},
  };
  for (Case const& c : cases) EXPECT_EQ(ZQLStdCmd::preprocess(c.text, macTable()), c.want) << c.text;
  // A statement whose replacements pass the size bound is refused.
  macTable()->add(String("wide"), String(std::string(40000, 'w').c_str()));
  std::string many = "select";
  for (int i = 0; i < 30; ++i) many += " wide,";
  EXPECT_FALSE(ZQLStdCmd::preprocess(many + " 1;", macTable()).has_value());
  ZQLStdCmd stmt(macTable(), String((many + " 1;").c_str()));
  EXPECT_EQ(stmt.ppcesor(), -1);
  EXPECT_EQ(s(stmt.errorDesc()), s(expansionLimitText()));
}

}  // namespace
