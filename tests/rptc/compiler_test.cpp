// The report language in process: field marks and zone-text escapes, the
// keywords of each state, the header statements, the final check, every
// error and warning of the catalogue with its line, and the C header.
#include "RptcSupport.h"

#include "Header.h"
#include "Scanner.h"

#include <zeph/Report.h>
#include <zfound/String.h>

#include <cstdio>
#include <sstream>

namespace rptctest {
namespace {

// Gives a marker for an object that is no label, such as a value, so a wrong layout fails the
// comparison instead of dereferencing null.
std::string labelText(RpZoneRep const* z, long i) {
  auto* l = dynamic_cast<RpZoneLabel*>(z->object(i));
  return l ? zftest::str(l->text()) : std::string("(not a label)");
}

// Underscores set a mark's length; its other characters set its kind. A / makes a date, : a time,
// a trailing e or f a float, ? a bool, and a point a number whose decimals are the underscores
// after it. A leading - sets kSign, f sets kFixed and , sets kThousands. The comma and a bare
// trailing point are not counted, so "-_,___.__" has nine characters but length 8, and "___."
// length 3.
TEST(FieldMarks, EachMarkGivesItsFormat) {
  struct Mark {
    char const* mark;
    int32_t kind, length, decimals, flags, mode;
  };
  int32_t const S = RpZoneExpr::kSign, T = RpZoneExpr::kThousands, F = RpZoneExpr::kFixed;
  Mark const marks[] = {
      {"___", kRpChar, 3, 0, 0, 0},           {"__/__/__", kRpDate, 8, 0, 0, 0}, {"__/__/____", kRpDate, 10, 0, 0, 0},
      {"__:__", kRpTime, 5, 0, 0, 0},         {"__:__:__", kRpTime, 8, 0, 0, 0}, {"______e", kRpFloat, 7, 0, 0, 0},
      {"-______f", kRpFloat, 8, 0, S | F, 0}, {"___?", kRpBool, 4, 0, 0, 0},     {"___.__", kRpNum, 6, 2, 0, 0},
      {"-_,___.__", kRpNum, 8, 2, S | T, 0},  {"___.", kRpNum, 3, 0, 0, 0},      {"___.#", kRpNum, 3, 0, 0, 3},
      {"______", kRpChar, 6, 0, 0, 0},        {"____.___", kRpNum, 8, 3, 0, 0},
  };
  // All marks go on one zone line in the order of the head's v0, v1, …, so mark i binds to
  // expression i.
  std::string values, line;
  for (size_t i = 0; i < std::size(marks); ++i) {
    values += (i ? ", v" : "v") + std::to_string(i);
    line += std::string(marks[i].mark) + " ";
  }
  Compiled c = compile("%z(" + values + ")\n" + line + "\n");
  EXPECT_TRUE(c.result.ok) << c.messages;
  RpZoneRep* z = c.report().zone(0L);
  ASSERT_EQ(z->nExprs(), long(std::size(marks)));
  for (size_t i = 0; i < std::size(marks); ++i) {
    RpZoneExpr* v = z->findExpr(long(i));
    SCOPED_TRACE(marks[i].mark);
    EXPECT_TRUE(v->marked);
    EXPECT_EQ(v->markKind, marks[i].kind);
    EXPECT_EQ(v->length, marks[i].length);
    EXPECT_EQ(v->decimals, marks[i].decimals);
    EXPECT_EQ(v->flags, marks[i].flags);
    EXPECT_EQ(v->markMode, marks[i].mode);
    // The field of a plain name takes its first mark's format.
    EXPECT_EQ(v->field()->type, marks[i].kind);
    EXPECT_EQ(v->field()->length, marks[i].length);
  }
}

// A % is doubled for the label's format. \$name becomes a substitution as wide as the columns it
// spans up to the next text: "\$total" and three blanks make %-10.10, and "\$1 " makes %-4.4 for
// argv_1. One at the end of a line gets no width. The tab pads | out to offset 20. The first
// line's 6 + 10 + 7 = 23 columns are the natural width.
TEST(ZoneText, PercentTabsEscapesAndSubstitutions) {
  Compiled c = compile(
      "%z()\n"
      "100%d \\$total   |\tX\\_\\%\n"
      "\\$1 x \\$last\n");
  EXPECT_TRUE(c.result.ok) << c.messages;
  RpZoneRep* z = c.report().zone(0L);
  ASSERT_EQ(z->nObjs(), 1);
  EXPECT_EQ(labelText(z, 0),
            "100%%d %-10.10${total}|   X_%%\n"
            "%-4.4${argv_1}x %${last}\n");
  EXPECT_EQ(z->lineCount, 2);
  EXPECT_EQ(c.report().naturalWidth, 23);
}

// Text before each mark is its own label, followed by the mark's expression. Text after the last
// mark is one label that runs on through the following lines.
TEST(ZoneText, LabelsStandBeforeTheirValuesAndAfterTheLast) {
  Compiled c = compile("%z(a, b)\nName: _____ Pay: ___.__ end\nmore\n");
  EXPECT_TRUE(c.result.ok) << c.messages;
  RpZoneRep* z = c.report().zone(0L);
  ASSERT_EQ(z->nObjs(), 5);
  EXPECT_EQ(labelText(z, 0), "Name: ");
  EXPECT_EQ(z->object(1), z->findExpr(0));
  EXPECT_EQ(labelText(z, 2), " Pay: ");
  EXPECT_EQ(z->object(3), z->findExpr(1));
  EXPECT_EQ(labelText(z, 4), " end\nmore\n");
  EXPECT_EQ(z->lineCount, 2);
}

// A label holds a text's 65,535 characters whole; one more is refused and
// the label cut there.
TEST(ZoneText, ALabelHoldsUpTo65535Characters) {
  for (size_t n : {size_t(65535), size_t(65536)}) {
    Compiled c = compile("%z()\n" + std::string(n - 1, 'x') + "\n");
    bool fits = n <= 65535;
    EXPECT_EQ(c.result.ok, fits) << n;
    EXPECT_EQ(zftest::messageKeys(c.messages, "t.rp"), fits ? "" : "line 3 TEXT_TOO_LONG\n") << c.messages;
    RpZoneRep* z = c.report().zone(0L);
    ASSERT_EQ(z->nObjs(), 1) << n;
    EXPECT_EQ(labelText(z, 0), (std::string(std::min(n, size_t(65535)) - 1, 'x') + (fits ? "\n" : "x"))) << n;
  }
}

// A 17-character zone name is cut to its first 16, and the zone is still made.
TEST(Names, ALongNameIsCutWithAnError) {
  Compiled c = compile("%abcdefghijklmnopq()\ntext\n");
  EXPECT_FALSE(c.result.ok);
  EXPECT_TRUE(has(c.messages, "\"t.rp\", line 1, (NM_TOO_LONG): ")) << c.messages;
  ASSERT_EQ(c.report().nZones(), 1);
  EXPECT_EQ(zftest::str(c.report().zone(0L)->name()), "abcdefghijklmnop");
}

// After "after" on a zone line, page sets kOnPage. In the head and in %fields it is an ordinary
// field, here declared num(3), and no message at all is printed.
TEST(Keywords, PageIsAKeywordOnAZoneLineAndANameInTheFields) {
  Compiled c = compile("%z(page) after page\n___.\n%fields\npage: num(3);\n");
  EXPECT_TRUE(c.result.ok) << c.messages;
  EXPECT_EQ(c.messages, "");
  RpZoneRep* z = c.report().zone(0L);
  EXPECT_EQ(z->flags, RpZoneRep::kAfter | RpZoneRep::kOnPage);
  RpFieldRep* f = c.report().field(String("page"));
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->type, kRpNum);
  EXPECT_EQ(f->length, 3);
  EXPECT_EQ(c.report().nOrderFlds(), 1);
}

// No word is a keyword before any section begins. Once next() has read into a zone line, page and
// no are keywords, in lower case only. num is not a keyword there.
TEST(Keywords, TheTableHas37SortedEntries) {
  rptc::Scanner s;
  s.start("");
  EXPECT_EQ(rptc::Scanner::kKeywords, 37);
  // Outside, no word is a keyword.
  EXPECT_EQ(s.keyword("page"), -1);
  s.start("%z()\n");
  s.next();
  EXPECT_EQ(s.keyword("page"), rptc::K_PAGE);
  EXPECT_EQ(s.keyword("no"), rptc::K_NO);
  EXPECT_EQ(s.keyword("PAGE"), -1);
  EXPECT_EQ(s.keyword("num"), -1);
}

TEST(ZoneOptions, EventsConditionsPlacementAndGroups) {
  Compiled c = compile(
      "%head(a) before (report, page, a), eject before, no print\n___\n"
      "%line(a, b) if a > 1, at line 3 + 2, group with head, eject\n___ ___\n"
      "%foot(SUM(b) : total) after a\n___.__\n");
  EXPECT_TRUE(c.result.ok) << c.messages;
  ReportRep& r = c.report();
  RpZoneRep* head = r.zone(String("head"));
  EXPECT_EQ(head->flags, RpZoneRep::kBefore | RpZoneRep::kOnReport | RpZoneRep::kOnPage | RpZoneRep::kEject |
                             RpZoneRep::kEjectBefore | RpZoneRep::kNoPrint);
  ASSERT_EQ(head->nCondFields(), 1);
  EXPECT_EQ(head->condField(0), r.field(String("a")));
  RpZoneRep* line = r.zone(String("line"));
  EXPECT_EQ(zftest::str(line->condition().getExpr()), "a > 1");
  EXPECT_TRUE(line->startLineKnown);
  EXPECT_EQ(line->startLine, 5);
  EXPECT_EQ(line->groupWith, head->number);
  EXPECT_EQ(head->grouped(0), line);
  EXPECT_EQ(line->flags, RpZoneRep::kEject);
  RpZoneRep* foot = r.zone(String("foot"));
  EXPECT_EQ(zftest::str(foot->findExpr(0)->alias), "total");
  EXPECT_EQ(foot->findExpr(0)->field(), nullptr);
}

// The width of 25 is the zone line's length with its two trailing blanks. A pipe keeps kToStdout,
// sets destPipe and keeps the command as an expression. output to terminal sets noFormFeed by
// itself, input from term gives kNoInput, and "C" is taken like "c".
TEST(Header, StatementsSetThePage) {
  Compiled c = compile(
      "%z(a)\n_____ wide line of text  \n%report\n"
      "use ;\n");  // a syntax error, recovered at ";"
  EXPECT_TRUE(has(c.messages, "line 4, (SYNTAX)")) << c.messages;
  c = compile(
      "%z(a)\n_____ wide line of text  \n%report\n"
      "flength = 60; topmarg = 2; botmarg = $BOTTOM; leftmarg = 4;\n"
      "no formfeed;\nlanguage \"c\";\noutput to pipe \"lp -d x\";\n"
      "input from \"data.txt\";\n");
  EXPECT_TRUE(c.result.ok) << c.messages;
  ReportRep& r = c.report();
  EXPECT_TRUE(c.result.language);
  EXPECT_EQ(r.flength.value, 60);
  EXPECT_EQ(r.topmarg.value, 2);
  EXPECT_FALSE(r.botmarg.known);
  EXPECT_EQ(r.leftmarg.value, 4);
  EXPECT_TRUE(r.noFormFeed);
  EXPECT_EQ(r.destination, ReportRep::kToStdout);
  EXPECT_TRUE(r.destPipe);
  EXPECT_EQ(zftest::str(r.destExpr->getExpr()), "\"lp -d x\"");
  EXPECT_EQ(r.width.value, 25);
  EXPECT_EQ(r.inputKind, ReportRep::kInputFile);
  EXPECT_FALSE(r.inputPipe);

  c = compile("%z(a)\n___\n%report\noutput to terminal;\ninput from term;\nlanguage \"C\";\n");
  EXPECT_TRUE(c.result.ok) << c.messages;
  EXPECT_EQ(c.report().destination, ReportRep::kToTerm);
  EXPECT_TRUE(c.report().noFormFeed);
  EXPECT_EQ(c.report().inputKind, ReportRep::kNoInput);
  EXPECT_TRUE(c.result.language);
}

// The third case gives 6, not the 11 of 1000 - 990 + 1, so the top margin of 5 enters the count.
TEST(FinalCheck, ReservedLinesCountEveryZoneAfterPageTheFirstIncluded) {
  // The only zone is the first: its lines are reserved too.
  Compiled c = compile("%foot(PAGE) after page\n-- ___ --\nend\n%report\nflength = 66;\n");
  EXPECT_TRUE(c.result.ok) << c.messages;
  EXPECT_EQ(c.report().reservedLines, 2);
  // A start line reserves from that line on: 66 - 55 + 1.
  c = compile("%foot(PAGE) after page, at line 55\n___\n\n%body()\ntext\n%report\nflength = 66;\n");
  EXPECT_TRUE(c.result.ok) << c.messages;
  EXPECT_EQ(c.report().reservedLines, 12);
  // A page length known only when the report runs counts as 1,000 lines.
  c = compile("%foot(PAGE) after page, at line 990\n___\n%report\nflength = $LINES; topmarg = 5;\n");
  EXPECT_TRUE(c.result.ok) << c.messages;
  EXPECT_EQ(c.report().reservedLines, 6);
}

// Field a is used but not declared. With warnings only, the order holds both fields with a first,
// as in the zone head. The second argument sets settings().undeclared.
TEST(FinalCheck, UndeclaredFieldsAndTheDefaultOrder) {
  Compiled c = compile("%z(a, b, a + b)\n___ ___ ___\n%fields\nb;\n");
  EXPECT_TRUE(c.result.ok) << c.messages;
  EXPECT_TRUE(has(c.messages, "(Warning DEFAULT_ORDER)")) << c.messages;
  ASSERT_EQ(c.report().nOrderFlds(), 2);
  EXPECT_EQ(c.report().orderFld(0), c.report().field(String("a")));
  // With -f the undeclared field is an error.
  c = compile("%z(a, b, a + b)\n___ ___ ___\n%fields\nb;\n", true);
  EXPECT_FALSE(c.result.ok);
  EXPECT_TRUE(has(c.messages, "(UNDECL_FLD): The field a is not declared.")) << c.messages;
  // A declared order is kept.
  c = compile("%z(a, b)\n___ ___\n%fields\nb;\na;\n", true);
  EXPECT_TRUE(c.result.ok) << c.messages;
  EXPECT_EQ(c.report().orderFld(0), c.report().field(String("b")));
}

// Check digit "-" is pinned to 2, "x" to 3, and a bare check digit to 1. A mask keeps its quotes,
// and decimals 3 replaces the float mark's 0. num(6,2) sets the field's own length and decimals.
TEST(FieldDeclarations, AttributesSetTheValuesFormat) {
  Compiled c = compile(
      "%z(code, name, rate, pay)\n____.__ _______ -_______f ___.__\n%fields\n"
      "code: check digit \"-\", null zeros;\nname: mask \"XX-XX\";\n"
      "rate: decimals 3, fill zeros;\npay: num(6,2), no check digit;\n");
  EXPECT_TRUE(c.result.ok) << c.messages;
  RpZoneRep* z = c.report().zone(0L);
  EXPECT_EQ(z->findExpr(0)->checkDigit, 2);
  EXPECT_TRUE(z->findExpr(0)->flags & RpZoneExpr::kNullZeros);
  EXPECT_EQ(zftest::str(z->findExpr(1)->mask), "\"XX-XX\"");
  EXPECT_EQ(z->findExpr(2)->decimals, 3);
  EXPECT_TRUE(z->findExpr(2)->flags & RpZoneExpr::kFillZeros);
  EXPECT_EQ(c.report().field(String("pay"))->length, 6);
  EXPECT_EQ(c.report().field(String("pay"))->decimals, 2);
  c = compile("%z(code)\n____.__\n%fields\ncode: check digit \"x\";\n");
  EXPECT_EQ(c.report().zone(0L)->findExpr(0)->checkDigit, 3);
  c = compile("%z(code)\n____.__\n%fields\ncode: check digit;\n");
  EXPECT_EQ(c.report().zone(0L)->findExpr(0)->checkDigit, 1);
}

// Every message of t.rp as "line N KEY" lines, less the warning that a
// source with fields and no order statement brings.
std::string keysBesideOrder(std::string const& messages) {
  std::string keys;
  std::istringstream lines(zftest::messageKeys(messages, "t.rp"));
  for (std::string l; std::getline(lines, l);)
    if (!has(l, "Warning DEFAULT_ORDER")) keys += l + "\n";
  return keys;
}

// Each problem of the catalogue, from a source that has only it (or that
// reaches it first), with the line it is reported on.
TEST(Problems, EachKeyWithItsLine) {
  std::string const z = "%z(a)\n___\n";
  struct Case {
    char const* key;
    int line;
    std::string source;
    bool undeclared = false;
    std::string whole = "";  // every message, where the fault brings a follow-on one
  };
  Case const cases[] = {
      {"NM_TOO_LONG", 4, z + "%fields\nabcdefghijklmnopq: num;\n", false, "line 4 NM_TOO_LONG\nline 4 UNDEF_FLD\n"},
      {"EXPR_TOO_LONG", 1, "%z(" + std::string(1100, 'a') + ")\n___\n"},
      {"TEXT_TOO_LONG", 2, "%z(a)\n" + std::string(70000, 'x') + "___\n%fields\n"},
      {"STR_TOO_LONG", 4, z + "%report\nlanguage \"" + std::string(1100, 'c') + "\";\n", false,
       "line 4 STR_TOO_LONG\nline 4 NONSUP_LANG\n"},
      {"CHAR", 1, "%z(a) @\n___\n", false, "line 1 CHAR\nline 1 SYNTAX\n"},
      {"OCHAR", 1, "%z(a) \x01\n___\n", false, "line 1 OCHAR\nline 1 SYNTAX\n"},
      {"ILL_TEXT", 1, "junk\n" + z},
      {"SYNTAX", 1, "%z(a) print\n___\n"},
      {"SYNTAX", 4, z + "%report\nflength 5;\n"},
      {"SYNTAX", 4, z + "%fields\na: num(;\n"},
      {"ZONE_REDEF", 3, z + z},
      {"ZONE_REDEF", 3, z + "%z(b) group with z\n___\n%z(c) group with z\n___\n", false,
       "line 3 ZONE_REDEF\nline 5 ZONE_REDEF\n"},
      {"EXPR_SYNTAX_ERR", 1, "%z(a +)\n___\n"},
      {"EXPR_SYNTAX_ERR", 1, "%z(a) if a >\n___\n"},
      {"EXPR_SYNTAX_ERR", 4, z + "%report\nflength = 3 +;\n"},
      {"ALIAS_CONFLICT", 1, "%z(a : x, b : x)\n___ ___\n"},
      {"UNDEF_FLD", 1, "%z(a) before nope\n___\n"},
      {"UNDEF_FLD", 4, z + "%fields\nnope;\n"},
      // A declaration close to a name a zone gives that nothing declares:
      // the zone head is named, at its own line.
      {"ZONE_TYPO", 1, "%z(code, oout)\n___ ___\n%fields\ncode;\nout;\n"},
      {"UNDEF_FLD", 5, "%z(code, total)\n___ ___\n%fields\ncode;\nout;\n"},
      {"COND_ORDER", 3, "%y(a) after report\n___\n%z(b) before report\n___\n"},
      {"NOT_CONSTANT", 1, "%z(a) at line a + 1\n___\n"},
      {"COND_REDEF", 1, "%z(a) if a > 1, if a > 2\n___\n"},
      {"UNDEF_ZONE", 1, "%z(a) group with nozone\n___\n"},
      {"UNDEF_ZONE", 1, "%z(a) group with z\n___\n"},
      {"BAD_NFLD", 2, "%z(a, b)\n___ ___ ___\n"},
      {"LESS_FLDS", 3, "%z(a, b)\n___\n%report\n"},
      {"OPENS_ERROR", 4, z + "%report\nuse nosuch;\n"},
      {"MAX_SCHEMAS", 4, z + "%report\nuse s1, s2, s3, s4, s5;\n", false,
       "line 4 OPENS_ERROR\nline 4 OPENS_ERROR\nline 4 OPENS_ERROR\nline 4 OPENS_ERROR\nline 4 MAX_SCHEMAS\n"},
      {"USE_REDEF", 5, z + "%report\nuse s1;\nuse s2;\n", false, "line 4 OPENS_ERROR\nline 5 USE_REDEF\n"},
      {"NONSUP_LANG", 4, z + "%report\nlanguage \"cobol\";\n"},
      {"DUP_DECLAR", 5, z + "%fields\na;\na;\n"},
      {"E_INV_DIGITS", 4, z + "%fields\na: num(30);\n", false, "line 4 E_INV_DIGITS\nline 4 Warning DIFF_TYPES\n"},
      {"E_INV_DECIMALS", 4, z + "%fields\na: num(10, 10);\n", false,
       "line 4 E_INV_DECIMALS\nline 4 Warning DIFF_TYPES\n"},
      {"INVALID_TY_SPEC", 4, "%z(a + 1 : x)\n___\n%fields\nx: num;\n", false,
       "line 4 INVALID_TY_SPEC\nline 5 EXPR_SYNTAX_ERR\n"},
      {"SCH_NODEF", 4, z + "%fields\na: s.t.f;\n"},
      // A schema that cannot be opened is said once, at its use, not again
      // for each field bound to it.
      {"OPENS_ERROR", 4, z + "%report\nuse nosuch;\n%fields\na: t.f;\n"},
      {"BAD_DBDECL", 4, z + "%fields\na: char, t.f;\n"},
      {"MASK_INCP", 4, "%z(a)\n___.__\n%fields\na: mask \"x\";\n"},
      {"MASK_REDEF", 4, "%z(a)\n_____\n%fields\na: mask \"x\", mask \"y\";\n"},
      {"CDIGIT_NUMONLY", 4, "%z(a)\n_____\n%fields\na: check digit;\n"},
      {"DECS_INCP", 4, "%z(a)\n___.__\n%fields\na: decimals 1;\n"},
      {"NDEC_WRONG", 4, "%z(a)\n_______f\n%fields\na: decimals 7;\n"},
      {"UNDECL_FLD", 3, z, true},
      {"Warning UNCL_COMM", 4, "%z(a)\n___\n%report\n/* open"},
      {"Warning DIFF_TYPES", 4, z + "%fields\na: num;\n"},
      {"Warning NUM_ONLY", 4, z + "%fields\na: null zeros;\n"},
      {"Warning DEFAULT_ORDER", 5, "%z(a, b)\n___ ___\n%fields\na;\n"},
  };
  // The keys must be exactly the one expected line, or whole where it is given. Every key must
  // have its catalogue text. A warning leaves the compile ok, and any other key fails it.
  for (Case const& k : cases) {
    Compiled c = compile(k.source, k.undeclared);
    // Any source with %fields and no order statement brings DEFAULT_ORDER, so it is filtered out
    // except where it is the key.
    std::string keys =
        has(k.key, "DEFAULT_ORDER") ? zftest::messageKeys(c.messages, "t.rp") : keysBesideOrder(c.messages);
    EXPECT_EQ(keys, k.whole.empty() ? "line " + std::to_string(k.line) + " " + k.key + "\n" : k.whole) << c.messages;
    EXPECT_FALSE(has(c.messages, "Message not found")) << c.messages;
    bool warning = std::string(k.key).rfind("Warning", 0) == 0;
    if (warning) {
      EXPECT_TRUE(c.result.ok) << k.key;
    } else {
      EXPECT_FALSE(c.result.ok) << k.key;
    }
  }
}

// Four schemas are kept (each reported when it cannot be opened); the
// fifth is refused once and not kept.
// Each limit itself is taken and one past it refused: an expression's and
// a string's 1,022 characters, a name's 16.
TEST(Problems, EachLimitTakenAndOnePastRefused) {
  // "11" and 510 "+1" make exactly 2 + 1,020 = 1,022 characters, and the next case adds one digit.
  // The 1,022-character language string is refused only as a language.
  std::string expr = "11";
  for (int i = 0; i < 510; ++i) expr += "+1";
  std::string lang = "%z(a)\n___\n%report\nlanguage \"";
  struct Case {
    std::string source, keys;
  } const cases[] = {
      {"%z(" + expr + ")\n___\n", ""},
      {"%z(" + expr + "1)\n___\n", "line 1 EXPR_TOO_LONG\n"},
      {lang + std::string(1022, 'c') + "\";\n", "line 4 NONSUP_LANG\n"},
      {lang + std::string(1023, 'c') + "\";\n", "line 4 STR_TOO_LONG\nline 4 NONSUP_LANG\n"},
      {"%abcdefghijklmnop()\ntext\n", ""},
      {"%abcdefghijklmnopq()\ntext\n", "line 1 NM_TOO_LONG\n"},
  };
  for (Case const& k : cases) {
    Compiled c = compile(k.source);
    EXPECT_EQ(keysBesideOrder(c.messages), k.keys) << k.source.substr(0, 40) << "\n" << c.messages;
    EXPECT_EQ(c.result.ok, k.keys.empty());
  }
}

// Four schemas are kept even though none opens. With six, s5 and s6 are dropped, MAX_SCHEMAS
// appears once, and s5 is never named.
TEST(Problems, AtMostFourSchemas) {
  Compiled four = compile("%z(a)\n___\n%report\nuse s1, s2, s3, s4;\n");
  EXPECT_FALSE(has(four.messages, "MAX_SCHEMAS")) << four.messages;
  EXPECT_EQ(four.report().nSchemas(), 4);
  Compiled six = compile("%z(a)\n___\n%report\nuse s1, s2, s3, s4, s5, s6;\n");
  EXPECT_EQ(six.report().nSchemas(), 4);
  EXPECT_EQ(zftest::str(six.report().schemaName(3)), "s4");
  size_t at = six.messages.find("(MAX_SCHEMAS)");
  ASSERT_NE(at, std::string::npos) << six.messages;
  EXPECT_EQ(six.messages.find("(MAX_SCHEMAS)", at + 1), std::string::npos) << six.messages;
  EXPECT_FALSE(has(six.messages, "s5")) << six.messages;
}

TEST(Problems, RecoveryStopsAtTheTokenThatEndsTheStatement) {
  // The error is met on the ";" itself: the next statement still counts.
  Compiled c = compile("%z(a)\n___\n%report\nuse ;\nflength = 5;\n");
  EXPECT_TRUE(has(c.messages, "line 4, (SYNTAX)")) << c.messages;
  EXPECT_EQ(c.report().flength.value, 5);
  // Likewise the newline that ends a zone line: the zone's marks count.
  c = compile("%z(a, b) if\n___ ___\n");
  EXPECT_TRUE(has(c.messages, "line 1, (SYNTAX)")) << c.messages;
  EXPECT_FALSE(has(c.messages, "LESS_FLDS")) << c.messages;
  // Expression 1 is marked only if the second ___ was read after recovering from the bare if.
  EXPECT_TRUE(c.report().zone(0L)->findExpr(1)->marked);
}

// There is one error per section: a bad zone option, a bad head expression in a second zone, and a
// statement without =. Both zones are still made, and the width statement that follows is applied.
TEST(Problems, ParsingGoesOnAfterAnError) {
  Compiled c = compile("%z(a) print\n___\n%y(b +)\n___\n%report\nflength 3;\nwidth = 5;\n");
  EXPECT_TRUE(has(c.messages, "line 1, (SYNTAX)")) << c.messages;
  EXPECT_TRUE(has(c.messages, "line 3, (EXPR_SYNTAX_ERR)")) << c.messages;
  EXPECT_TRUE(has(c.messages, "line 6, (SYNTAX)")) << c.messages;
  EXPECT_EQ(c.report().width.value, 5);
  EXPECT_EQ(c.report().nZones(), 2);
}

// A file stops after kMaxErrors errors with a line saying so; the next one
// starts its count afresh.
TEST(Problems, AFileStopsAfterABoundedNumberOfErrors) {
  // The bytes pass the limit, so the output has kMaxErrors message lines and then the closing
  // line. The next compile shows that the count starts afresh.
  Compiled c = compile("%z(a)\n___\n%report\n" + std::string(300000, '\xff'));
  EXPECT_FALSE(c.result.ok);
  size_t lines = 0;
  for (char ch : c.messages) lines += ch == '\n';
  EXPECT_EQ(lines, size_t(rptc::kMaxErrors) + 1) << c.messages.substr(0, 2000);
  std::string last =
      "\"t.rp\", line 4, (TOO_MANY_ERRORS): Too many errors (100): the rest of this file is not compiled.\n";
  ASSERT_GE(c.messages.size(), last.size());
  EXPECT_EQ(c.messages.substr(c.messages.size() - last.size()), last);
  Compiled next = compile("%z(a)\n___\n%report\nuse ;\n");
  EXPECT_TRUE(has(next.messages, "line 4, (SYNTAX)")) << next.messages;
}

TEST(Problems, WarningsAreShownOnlyWithW) {
  // compile() turns warnings on, so this compile is done by hand with default settings. A source
  // that would bring DEFAULT_ORDER prints nothing and stays ok.
  zftest::startUpOnce("rptctest-1.0");
  Captured cap;
  rptc::settings() = rptc::Settings();
  rptc::currentSource = "t.rp";
  rptc::CompileResult r = rptc::compileReport("t", "%z(a, b)\n___ ___\n%fields\na;\n");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(Captured::text(), "");
}

// Field defines follow declaration order, in capitals and with the type of each field's mark.
// pay-roll becomes RP_PAY_ROLL_CHKSUM, and this report's checksum is pinned at 5.
TEST(CHeader, ChecksumAndNames) {
  Compiled c = compile("%z(a, b)\n___.__ ___\n%second()\nx\n%fields\na;\nb;\n", false, "pay-roll");
  ASSERT_TRUE(c.result.ok) << c.messages;
  EXPECT_EQ(rptc::reportChecksum(c.report()), 5);
  std::vector<std::string> lines = rptc::headerLines(c.report());
  std::string all;
  for (auto const& l : lines) all += l;
  EXPECT_EQ(all,
            "/* Field names\t*/\n"
            "# define A               ((rpfield)   0) \t/* num */\n"
            "# define B               ((rpfield)   1) \t/* char */\n"
            "/* Report Checksum\t*/\n"
            "# define RP_PAY_ROLL_CHKSUM ((Int) 0x0005)\n"
            "/* Zone names\t*/\n"
            "# define Z               ((int)   0)\n"
            "# define SECOND          ((int)   1)\n");

  // Comparing: equal with extra lines after the generated ones, unequal
  // when a line differs or is missing.
  zftest::TempDir dir;
  // Writes text as an existing header and lets writeHeader compare the report's lines with it.
  // Extra lines after them still agree. Cutting five characters does not, and neither does turning
  // the checksum's final 5 (find + 5) into 6.
  auto compare = [&](std::string const& text) {
    std::string path = dir.write("h.rph", text);
    FILE* f = std::fopen(path.c_str(), "r");
    bool same = rptc::writeHeader(c.report(), f, true);
    std::fclose(f);
    return same;
  };
  EXPECT_TRUE(compare(all));
  EXPECT_TRUE(compare(all + "/* mine */\n"));
  EXPECT_FALSE(compare(all.substr(0, all.size() - 5)));
  std::string changed = all;
  changed[changed.find("0x0005") + 5] = '6';
  EXPECT_FALSE(compare(changed));
}

}  // namespace
}  // namespace rptctest
