// Damaged sources: each gives its error key on its line and leaves no
// output behind. Keys that need a database are in live_test.cpp.
#include "FormcSupport.h"

namespace formctest {
namespace {

// A source with its key and line; `whole`, where given, is every message
// the source brings ("line N KEY" lines, as zftest::messageKeys gives them), when the
// fault leaves a follow-on message of its own.
struct ErrorCase {
  // The message key the case expects; with `line` it makes the one expected message when `whole`
  // is left empty.
  char const* key;
  // The source line the key is reported on, counted from 1; a number one past the last line means
  // the end of the file.
  int line;
  std::string source;
  // Left empty, the loop at the end of the test expects exactly one message, "line <line> <key>";
  // when given, it replaces that expectation whole, so every follow-on message must be listed in
  // its order.
  std::string whole = "";
};

std::string manyMarks(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "_ ";
  return s + "\n%fields\n";
}

// A form whose screen image has 65,535 bytes and `more` added to its last
// line, its lines within the width a line may have.
std::string image(size_t more) {
  // Each of these 65 lines is 999 characters plus its newline, 65,000 bytes in all, with no line
  // near the width bound.
  std::string text;
  for (int i = 0; i < 65; ++i) text += std::string(999, 'x') + "\n";
  return text + std::string(530 + more, 'x') + " __\n%fields\nf;\n";
}

// Every case runs through one loop that asks for the C header too, so neither the form nor the
// header may be left behind.
TEST(Errors, EachKeyOnItsLineWithoutOutputs) {
  // 4200 characters, past what a string literal may hold; the same length of digits serves the
  // expression case below.
  std::string const longText(4200, 'a');
  std::string manyIn;
  // 129 values, 0 to 128; the range test compiles the 128 values 0 to 127.
  for (int i = 0; i < 129; ++i) manyIn += (i ? ", " : "") + std::to_string(i);
  std::string manyArgs;
  for (int i = 0; i < 128; ++i) manyArgs += (i ? ", a" : "a") + std::to_string(i);
  std::string bigPool;
  // Eight messages of 4000 characters each, about 32,000 bytes of text, which fill the value pool.
  for (int i = 0; i < 8; ++i) bigPool += (i ? ", m" : "m") + std::to_string(i) + ": \"" + std::string(4000, 'x') + "\"";
  std::string manySyms;
  // 65 message symbols, s0 to s64, which overflow the symbol table.
  for (int i = 0; i < 65; ++i) manySyms += (i ? ", s" : "s") + std::to_string(i) + ": \"t\"";
  // The formal arguments taken each name a field the form lacks, until
  // the file's errors reach their bound.
  std::string argsWhole = "line 3 E_TOO_MANY_ARGS\n";
  for (int i = 1; i < formc::kMaxErrors; ++i) argsWhole += "line 7 E_UNDEF_FIELD\n";
  argsWhole += "line 7 E_TOO_MANY_ERRORS\n";
  // Each case's `whole`, where given, lists the follow-on messages its fault brings, in the order
  // the compiler reports them.
  std::vector<ErrorCase> const cases = {
      {"E_FIELD_SPEC", 2, "Title\nAmount: _,__\n%fields\na;\n", "line 2 E_FIELD_SPEC\nline 4 E_MORE_FLDS\n"},
      {"E_KEYZONE", 1, "[__ | __]\n%fields\nm: rows 1;\na;\nb;\n"},
      {"E_TOO_MANY_GROUPS", 1, std::string(17, '{') + "__" + std::string(17, '}') + "\n%fields\nf;\n",
       "line 1 E_TOO_MANY_GROUPS\nline 1 E_EXTRA_BRACK\nline 4 E_LESS_FLDS\n"},
      {"E_EXTRA_BRACK", 1, "__ }\n%fields\nf;\n"},
      {"E_NO_CLOSE_MULT", 1, "[__\n__]\n%fields\nm: rows 1;\na;\nb;\n",
       "line 1 E_NO_CLOSE_MULT\nline 2 E_EXTRA_BRACK\n"},
      {"E_TOO_MANY_BORDERS", 1, "[_][_][_][_][_][_][_][_][_]\n%fields\n;\n",
       "line 1 E_TOO_MANY_BORDERS\nline 3 E_SYNTAX\nline 3 E_MULT_NODIM\nline 4 E_LESS_FLDS\n"},
      {"E_NM_TOO_LONG", 3, "__\n%fields\nabcdefghijklmnopq;\n"},
      {"E_UNCL_STR", 4, "__\n%fields\nf: = \"abc;\n", "line 4 E_UNCL_STR\nline 4 E_SYNTAX_END\n"},
      {"E_STR_TOO_LONG", 3, "__\n%fields\nf: = \"" + longText + "\";\n",
       "line 3 E_STR_TOO_LONG\nline 3 E_VAL_TOO_LONG\n"},
      {"E_STR_TOO_LONG", 3, "__.\n%fields\nf: check this > " + std::string(4200, '1') + ";\n",
       "line 3 E_STR_TOO_LONG\nline 3 E_EXPR_TOO_LONG\n"},
      {"E_OCHAR", 3, "__\n%fields\nf\x01;\n"},
      {"E_CHAR", 3, "__\n%fields\nf @;\n"},
      {"E_SYNTAX", 3, "__\n%fields\nf: = = ;\n"},
      // A word pair of the language met where it cannot stand is named as
      // met (it is no name, in capitals or not).
      {"E_SYNTAX", 3, "__\n%fields\nf: = on after;\n"},
      {"E_SYM_REDEF", 3, "__\n%form\nmessages a: \"x\", A: \"y\";\n%fields\nf;\n",
       "line 3 W_MSGSDEPRECATED\nline 3 E_SYM_REDEF\n"},
      {"E_SYM_OVERF", 3, "__\n%form\nmessages " + manySyms + ";\n%fields\nf;\n",
       "line 3 W_MSGSDEPRECATED\nline 3 E_SYM_OVERF\n"},
      {"E_NONSUP_LANG", 3, "__\n%form\nlanguage \"cobol\";\n%fields\nf;\n"},
      {"E_ENUM_REDEF", 4, "__\n%form\nenum a { x };\nenum a { y };\n%fields\nf;\n"},
      {"E_ADDING_ENUM_ITEM", 3, "__\n%form\nenum a { x, x };\n%fields\nf;\n"},
      {"E_DUP_NAME", 4, "__ __\n%fields\nf;\nf;\n"},
      {"E_ENUM_NOT_FOUND", 3, "__\n%fields\nf: nosuch;\n"},
      // Both ends reported, and nothing more of the bad reference.
      {"E_REF_BEFORE", 3, "__ __ __\n%fields\nr: reference(a .. b);\na;\nb;\n",
       "line 3 E_REF_BEFORE\nline 3 E_REF_BEFORE\n"},
      {"E_INV_DIGITS", 3, "__\n%fields\nn: internal num(29);\nf;\n"},
      {"E_INV_DECIMALS", 3, "__\n%fields\nn: internal num(5, 5);\nf;\n"},
      {"E_DATE_LEN", 3, "__\n%fields\nd: internal date(7);\nf;\n"},
      {"E_TIME_LEN", 3, "__\n%fields\nt: internal time(5);\nf;\n"},
      {"E_INCPATTR", 3, "__\n%fields\nf: rows 3;\n"},
      {"E_NOT_INSIDE", 3, "__\n%fields\nf: unique;\n"},
      {"E_NO_USE_ST", 3, "__\n%fields\nf: t.f;\n"},
      {"E_INCATTRS", 3, "__\n%fields\nf: display only, skip;\n"},
      {"E_IS_VS_SKIP", 3, "__\n%fields\nf: skip, is 1;\n"},
      {"E_LOOP_SUBFORM", 3, "__\n%fields\nf: subform e;\n"},
      {"E_DUP_SUBFORM", 3, "__\n%fields\nf: subform a, subform b;\n"},
      {"E_NODUPDEFLT", 3, "__\n%fields\nf: autodup, default \"a\";\n"},
      {"E_NOINCRDEFLT", 3, "__.\n%fields\nf: autoincr 1, default 1;\n"},
      {"E_NODUPIS", 3, "__\n%fields\nf: autodup, is \"a\";\n"},
      {"E_NOINCRIS", 3, "__.\n%fields\nf: autoincr 1, is 1;\n"},
      {"E_IS_CHECK_COMB", 3, "__.\n%fields\nf: > 1, is 1;\n"},
      {"E_CDIGIT_NUMONLY", 3, "__\n%fields\nf: check digit;\n"},
      {"E_INCP_MASK", 3, "__.\n%fields\nf: mask \"3n\";\n"},
      {"E_MASK_REDEF", 3, "__\n%fields\nf: mask \"2x\", mask \"2x\";\n"},
      {"E_BETWEEN_VALS", 3, "___.\n%fields\nf: between 9 and 1;\n"},
      {"E_INCP_LENGTH", 3, "____\n%fields\nf: length 2;\n"},
      {"E_NODUPINCR", 3, "__.\n%fields\nf: autodup, autoincr 1;\n"},
      {"E_UNDEF_FIELD", 4, "__\n%fields\nf: next nosuch;\n"},
      {"E_FIELD_TYPE", 4, "__ __\n%fields\nf;\ng: check after f;\n"},
      {"E_BADGROUP", 5, "{__} __\n%fields\ng;\na;\nb: check after g;\n"},
      {"E_INV_RELCHECK", 3, "__?\n%fields\nf: > true;\n"},
      {"E_TOO_MANY_FLDS", 1, manyMarks(129) + ";\n"},
      // An internal field or a subform record into a full table.
      {"E_TOO_MANY_FLDS", 3, manyMarks(128) + "i: internal num;\n"},
      {"E_TOO_MANY_FLDS", 3, manyMarks(128) + "f: subform other;\n"},
      {"E_MULT_NODIM", 3, "[__]\n%fields\nm;\na;\n"},
      {"E_MULT_NOMULT", 3, "[__]\n%fields\nm: rows 5, display 2;\na;\n"},
      {"E_MORE_FLDS", 4, "__\n%fields\nf;\ng;\n"},
      {"E_MORE_FLDS", 4, "__\n%fields\nf;\ng: autoenter;\n"},
      {"E_EITEM_NOT_FOUND", 5, "__.\n%form\nenum a { x };\n%fields\nf: check this == a::y;\n"},
      {"E_IN_CHECK", 3, "__.\n%fields\nf: check this >;\n"},
      {"E_IN_DEFAULT", 3, "__.\n%fields\nf: default 1 +;\n"},
      {"E_IN_IS", 3, "__.\n%fields\nf: is 1 +;\n"},
      {"E_IN_HAS_BEFORE", 3, "__.\n%fields\nf: has before when 1 +;\n"},
      {"E_IN_HAS_AFTER", 3, "__.\n%fields\nf: has after when 1 +;\n"},
      {"E_IN_MASK", 3, "__\n%fields\nf: mask 1 +;\n"},
      {"E_IN_ONERROR", 3, "__\n%fields\nf: on error 1 +;\n"},
      {"E_IN_ONHELP", 3, "__\n%fields\nf: on help 1 +;\n"},
      {"E_IN_DESCR", 3, "__\n%fields\nf: descr 1 +;\n"},
      {"E_UNDEF_SYMBOL", 4, "__\n%fields\nf: on error nosuch;\n"},
      {"E_VAL_TOO_LONG", 3, "__\n%fields\nf: = \"abc\";\n"},
      {"E_UNSIGNED", 3, "__.\n%fields\nf: > -1;\n"},
      {"E_TOO_MANY_DECS", 3, "__.__\n%fields\nf: > 1.234;\n"},
      {"E_INT_TOO_LONG", 3, "__.__\n%fields\nf: > 123;\n"},
      {"E_INVDATE", 3, "__/__/____\n%fields\nf: > \"not a date\";\n"},
      {"E_INVTIME", 3, "__:__\n%fields\nf: > \"xx\";\n"},
      {"E_INCPVAL", 3, "__.\n%fields\nf: = \"text\";\n"},
      {"E_MISS_INMSG", 3, "__.\n%fields\nf: in (1: \"one\", 2);\n"},
      {"E_BAD_LEN_MASK", 4, "____\n%fields\nf: mask \"2x\";\n"},
      {"E_REF_INVERTED", 6, "__ __ __\n%fields\na;\nb;\nr: reference(b .. a);\n"},
      {"E_ALREADY_REF", 6, "__ __ __ __\n%fields\na;\nb;\nr: reference(a .. a);\ns: reference(a .. b);\n"},
      {"E_REF_CONTIG", 8, "{__ __} __ __\n%fields\ng;\na;\nb;\nc;\nr: reference(g .. c);\n"},
      {"E_REF_CONTIG", 7, "__ __ __\n%fields\na;\ni: internal num;\nb;\nr: reference(a .. b);\n"},
      {"E_IN_SUBF_ARG", 4, "__\n%fields\nf: subform other(nosuch);\n"},
      {"E_IN_SUBF_ARG", 3, "__\n%fields\nf: subform other(1, 2 +);\n"},
      {"E_NEXT_SKIP", 5, "__ __\n%fields\na: next b;\nb: skip;\n"},
      {"E_LESS_FLDS", 4, "__ __ __\n%fields\nf;\n"},
      {"E_ALL_SKIP", 5, "__ | __\n%fields\nf: skip;\ng;\n"},
      {"E_POOL_FULL", 3, "__\n%form\nmessages " + bigPool + ";\n%fields\nf;\n",
       "line 3 W_MSGSDEPRECATED\nline 3 E_POOL_FULL\n"},
      {"E_TOO_MANY_ARGS", 3, "__\n%form\n(" + manyArgs + ")\nautowrite;\n%fields\nf;\n", argsWhole},
      {"E_EXPR_TOO_LONG", 3, "__.\n%fields\nf: check " + std::string(1100, '1') + ";\n"},
      {"E_TOO_MANY_INVALS", 3, "___.\n%fields\nf: in (" + manyIn + ");\n"},
      {"E_INVAL_TOO_LONG", 3, "__\n%fields\nf: in (\"a\": \"" + std::string(81, 'd') + "\");\n"},
      {"E_IMAGE_TOO_LONG", 4, std::string(70000, 'x') + " __\n%fields\nf;\n",
       "line 1 E_LINE_TOO_WIDE\nline 4 E_IMAGE_TOO_LONG\n"},
      {"E_IMAGE_TOO_LONG", 69, image(1)},
      {"E_EXPR_TOO_LONG", 3, "__.\n%fields\nf: check " + std::string(1031, '1') + ";\n"},
      // Numbers beyond what their clause takes.
      {"E_NUM_RANGE", 3, "__\n%form\nwindow origin (99999999999);\n%fields\nf;\n"},
      {"E_NUM_RANGE", 3, "__\n%form\nwindow origin (1, 65535);\n%fields\nf;\n"},
      {"E_NUM_RANGE", 3, "__\n%form\nenum a { x = 2147483647 };\n%fields\nf;\n"},
      {"E_NUM_RANGE", 3, "__\n%form\nenum a { x = -2147483649 };\n%fields\nf;\n"},
      {"E_NUM_RANGE", 3, "[__]\n%fields\nm: rows 70000;\na;\n", "line 3 E_NUM_RANGE\nline 3 E_MULT_NODIM\n"},
      {"E_NUM_RANGE", 3, "__\n%fields\nn: internal num(4294967296);\nf;\n"},
      {"E_NUM_RANGE", 3, "__\n%fields\nn: internal char(70000);\nf;\n"},
      {"E_NUM_RANGE", 3, "__\n%fields\nf: length 99999999999;\n", "line 3 E_NUM_RANGE\nline 3 E_INCP_LENGTH\n"},
      {"E_NUM_RANGE", 3, "__.\n%fields\nf: autoincr -99999999999;\n"},
      // An item's value, the one before plus one, would reach the no-value mark.
      {"E_NUM_RANGE", 3, "__\n%form\nenum big { a = 2147483646, b, c };\n%fields\nf;\n",
       "line 3 E_NUM_RANGE\nline 3 E_NUM_RANGE\n"},
      // A mark or a line past what a field record holds: never split or wrapped.
      {"E_MARK_TOO_LONG", 2, "Name:\n" + std::string(300, '_') + "\n%fields\nf;\n",
       "line 2 E_MARK_TOO_LONG\nline 4 E_MORE_FLDS\n"},
      {"E_LINE_TOO_WIDE", 2, "Name:\n" + std::string(20000, '\t') + "__\n%fields\nf;\n"},
      {"E_NUM_RANGE", 3, "__.\n%fields\nf: autoincr -2147483648;\n"},
      {"E_NUM_RANGE", 3, "__\n%fields\nn: internal char(65536);\nf;\n"},
      {"E_NUM_RANGE", 3, "__\n%fields\nn: internal char(0);\nf;\n"},
      {"E_NUM_RANGE", 3, "__\n%fields\nn: internal float(65536);\nf;\n"},
      {"E_NUM_RANGE", 3, "__\n%fields\nn: internal num(0);\nf;\n"},
  };
  // One work directory serves every case, and e.fm is overwritten each time, so an output wrongly
  // left by one case would fail the later cases too.
  Work w;
  for (ErrorCase const& c : cases) {
    zftest::RunResult r = w.compile("e.fm", c.source, {"-h"});
    EXPECT_EQ(r.status, 1) << c.key;
    // The expected list is in the same "line N KEY" form that zftest::messageKeys gives, so the
    // comparison is on keys, lines, order and count, not on message texts.
    std::string whole = c.whole.empty() ? "line " + std::to_string(c.line) + " " + c.key + "\n" : c.whole;
    EXPECT_EQ(zftest::messageKeys(r.err, "e.fm"), whole) << r.err;
    // Every key must come out with its text from the catalogue, never with this phrase.
    EXPECT_FALSE(has(r.err, "Message not found")) << c.key << "\n" << r.err;
    EXPECT_FALSE(w.exists("e.fmo")) << c.key;
    EXPECT_FALSE(w.exists("e.fmh")) << c.key;
  }
}

}  // namespace
}  // namespace formctest

namespace formctest {
namespace {

// The other side of each bound above: the ends of every clause's range,
// and the shortest reference, compile without a message.
TEST(Errors, TheEndsOfEachRangeCompile) {
  // Sixteen nested groups, one fewer than the error case, need sixteen group names g0 to g15
  // before the mark's own field f.
  std::string groups = std::string(16, '{') + "__" + std::string(16, '}') + "\n%fields\n";
  for (int i = 0; i < 16; ++i) groups += "g" + std::to_string(i) + ";\n";
  std::string marks, names;
  // 127 marks and 127 names stay within the field table.
  for (int i = 0; i < 127; ++i) {
    marks += "_ ";
    names += "f" + std::to_string(i) + ";\n";
  }
  std::string inValues;
  // 128 values, one fewer than the 129 that give E_TOO_MANY_INVALS.
  for (int i = 0; i < 128; ++i) inValues += (i ? ", " : "") + std::to_string(i);
  // Each source stays one step inside a bound that the error table crosses. Examples are a
  // 16-character name against 17, 80 characters of text against 81, 1030 digits against 1031, an
  // enum value of 2147483646 against 2147483647, an origin column of 65534 against 65535, a char
  // length of 65535 against 65536, and autoincr -2147483647 against -2147483648.
  std::vector<std::string> const sources = {
      groups + "f;\n",
      marks + "\n%fields\n" + names,
      "__\n%fields\nabcdefghijklmnop;\n",
      "___.\n%fields\nf: in (" + inValues + ");\n",
      "__\n%fields\nf: in (\"a\": \"" + std::string(80, 'd') + "\");\n",
      "__.\n%fields\nf: check " + std::string(1030, '1') + ";\n",
      "__\n%form\nenum a { x = 2147483646, y = -2147483648 };\n%fields\nf;\n",
      "__\n%form\nwindow origin (1, 65534);\n%fields\nf;\n",
      "__\n%form\nwindow origin (65534);\n%fields\nf;\n",
      "__\n%form\nwindow origin (0, 0);\n%fields\nf;\n",
      "[__]\n%fields\nm: rows 65535, display 1;\na;\n",
      "__\n%fields\nn: internal char(65535);\nf;\n",
      "__\n%fields\nn: internal char(1);\nf;\n",
      "__\n%fields\nn: internal float(65535);\nf;\n",
      "__\n%fields\nn: internal num(1);\nf;\n",
      "__\n%fields\nf: length 65535;\n",
      "__.\n%fields\nf: autoincr 2147483647;\n",
      "__.\n%fields\nf: autoincr -2147483647;\n",
      "__ __\n%fields\na;\nr: reference(a .. a);\n",
  };
  Work w;
  for (std::string const& source : sources) {
    zftest::RunResult r = w.compile("ok.fm", source);
    EXPECT_EQ(r.status, 0) << source << "\n" << r.err;
    // No message at all is allowed, not even a warning.
    EXPECT_EQ(r.err, "") << source;
    EXPECT_TRUE(w.exists("ok.fmo")) << source;
  }
  // An image of exactly the largest length compiles and reads back with that length.
  EXPECT_EQ(w.compile("ok.fm", image(0)).err, "");
  EXPECT_EQ(w.load("ok.fmo").header.imageLen, 65535);
}

// A file's every problem in one run: the final checks follow an error of
// the declarations.
TEST(Errors, TheFinalChecksFollowAnEarlierError) {
  Work w;
  zftest::RunResult r = w.compile("e.fm", "__ __ __\n%fields\nf: = = ;\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "\"e.fm\", line 3, (E_SYNTAX)")) << r.err;
  // The final count still runs after the syntax error, and it reports two fields missing, not
  // three, at the end of the file.
  EXPECT_TRUE(has(r.err, "\"e.fm\", line 4, (E_LESS_FLDS): 2 fields are not declared.")) << r.err;
  EXPECT_FALSE(w.exists("e.fmo"));
}

// A file stops after kMaxErrors errors with a line saying so; the next
// operand is compiled as usual.
TEST(Errors, AFileStopsAfterABoundedNumberOfErrors) {
  Work w;
  w.write("bad.fm", "__\n%fields\n" + std::string(300000, '\xff'));
  w.write("good.fm", "__\n%fields\nf;\n");
  zftest::RunResult r = w.run({"bad.fm", "good.fm"});
  EXPECT_EQ(r.status, 1);
  std::vector<std::string> lines;
  std::istringstream in(r.err);
  // Only the lines that name bad.fm are counted; good.fm's name line and anything else are passed
  // over.
  for (std::string l; std::getline(in, l);)
    if (has(l, "\"bad.fm\", line ")) lines.push_back(l);
  // kMaxErrors errors plus the one closing line.
  ASSERT_EQ(lines.size(), size_t(formc::kMaxErrors) + 1) << r.err.substr(0, 2000);
  EXPECT_EQ(lines.back(),
            "\"bad.fm\", line 3, (E_TOO_MANY_ERRORS): Too many errors (100): the rest of this file is not "
            "compiled.");
  EXPECT_FALSE(w.exists("bad.fmo"));
  // The second operand is still compiled after the first file is stopped.
  EXPECT_TRUE(w.exists("good.fmo"));
}

TEST(Errors, WarningsKeepTheOutputs) {
  struct Case {
    char const* key;
    int line;
    char const* source;
  };
  std::vector<Case> const cases = {
      {"W_MSGSDEPRECATED", 3, "__\n%form\nmessages a: \"x\";\n%fields\nf;\n"},
      {"W_DEFLT_REDEF", 3, "__.\n%fields\nf: default 1, default 2;\n"},
      {"W_IS_REDEF", 3, "__.\n%fields\nf: is 1, is 2;\n"},
      {"W_CHECK_REDEF", 3, "__.\n%fields\nf: > 1, < 9;\n"},
      {"W_UNCL_COMM", 4, "__\n%fields\nf; /* open\n"},
  };
  Work w;
  for (Case const& c : cases) {
    // Each case holds a single warning; the status must stay 0, the output must be written, and -w
    // must hide the key.
    zftest::RunResult r = w.compile("w.fm", c.source);
    std::string expect = "\"w.fm\", line " + std::to_string(c.line) + ", (" + c.key + "): ";
    EXPECT_EQ(r.status, 0) << c.key << "\n" << r.err;
    EXPECT_TRUE(has(r.err, expect)) << c.key << "\n" << r.err;
    EXPECT_TRUE(w.exists("w.fmo")) << c.key;
    EXPECT_FALSE(has(w.run({"-w", "w.fm"}).err, c.key)) << c.key;
  }
  // As many warnings as the bound on errors: they do not count toward it.
  std::string many = "__.\n%fields\nf: default 1";
  for (int i = 0; i < formc::kMaxErrors; ++i) many += ", default 1";
  zftest::RunResult r = w.compile("many.fm", many + ";\n");
  EXPECT_EQ(r.status, 0) << r.err.substr(0, 2000);
  EXPECT_FALSE(has(r.err, "E_TOO_MANY_ERRORS"));
  EXPECT_TRUE(w.exists("many.fmo"));
}

}  // namespace
}  // namespace formctest
