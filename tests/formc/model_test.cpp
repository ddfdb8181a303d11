// Compiled forms read back through the run time's loader: the field marks
// of the screen image, the header bytes of the clauses, the attribute and
// semantic errors, and the checks stored as expression texts.
#include "FormcSupport.h"
#include "Scanner.h"

#include <zfound/Expr.h>
#include <zfound/String.h>

#include <cstring>

namespace formctest {
namespace {

// The one field a one-mark image gives.
struct MarkCase {
  char const* mark;
  uint16_t type, length, decimals, dispLength, col;
  uint32_t flags;  // sign, thousands, numeric style
};

TEST(Model, FieldMarks) {
  std::vector<MarkCase> const cases = {
      {"__/__/__", FormRep::kDate, 6, 0, 8, 0, 0},
      {"__/__/____", FormRep::kDate, 8, 0, 10, 0, 0},
      {"__:__", FormRep::kTime, 4, 0, 5, 0, 0},
      {"__:__:__", FormRep::kTime, 6, 0, 8, 0, 0},
      {"-___,___.__", FormRep::kNumeric, 8, 2, 11, 0, kFmSign | kFmThousands},
      {"____.__", FormRep::kNumeric, 6, 2, 7, 0, 0},
      {"___#.__", FormRep::kNumeric, 5, 2, 6, 0, 3u << 10},
      {"______e", FormRep::kFloat, 7, 0, 7, 0, 0},
      {"-______e", FormRep::kFloat, 7, 0, 7, 0, kFmSign},
      {"___?", FormRep::kLogical, 4, 0, 4, 0, 0},
      {"____", FormRep::kChar, 4, 0, 4, 0, 0},
      {"-____", FormRep::kChar, 4, 0, 4, 1, 0},  // '-' then a character field
  };
  Work w;
  for (MarkCase const& c : cases) {
    zftest::RunResult r = w.compile("m.fm", std::string(c.mark) + "\n%fields\nf;\n");
    ASSERT_EQ(r.status, 0) << c.mark << "\n" << r.err;
    FormFile f = w.load("m.fmo");
    ASSERT_EQ(f.fields.size(), 2u) << c.mark;  // the field and the control field
    FmFieldDict const& d = f.fields[0];
    EXPECT_EQ(d.type, c.type) << c.mark;
    EXPECT_EQ(d.length, c.length) << c.mark;
    EXPECT_EQ(d.decimals, c.decimals) << c.mark;
    EXPECT_EQ(d.dispLength, c.dispLength) << c.mark;
    EXPECT_EQ(d.col, c.col) << c.mark;
    EXPECT_EQ(d.flags & (kFmSign | kFmThousands | kFmNumStyleMask), c.flags) << c.mark;
    // Every mark is blanks in the image, as wide as the mark.
    std::string image(f.image.begin(), f.image.end());
    EXPECT_EQ(image.substr(0, std::strlen(c.mark)), c.mark[0] == '-' && c.type == FormRep::kChar
                                                        ? "-" + std::string(std::strlen(c.mark) - 1, ' ')
                                                        : std::string(std::strlen(c.mark), ' '))
        << c.mark;
  }
}

TEST(Model, ScreenImageBytesAndPositions) {
  Work w;
  ASSERT_EQ(w.compile("img.fm", "A\tB ____\n\\$TERM x\\_ \x1b[1mC __\x1b[0m\n%fields\nb;\nc;\n").status, 0);
  FormFile f = w.load("img.fmo");
  std::string image(f.image.begin(), f.image.end());
  static char const kImage[] = "A\tB     \n\1TERM\0 x_ \x1b[1mC   \x1b[0m\n";
  EXPECT_EQ(image, std::string(kImage, sizeof kImage));
  EXPECT_EQ(f.header.imageLen, f.image.size());
  // A tab at column 1 moves to column 4.
  EXPECT_EQ(f.fields[0].col, 6);
  EXPECT_EQ(f.fields[0].line, 0);
  EXPECT_EQ(f.fields[1].line, 1);
  EXPECT_EQ(f.fields[1].attr, 0x800u);
  EXPECT_EQ(f.header.nlines, 2);
  // The key zone never ended: no key fields.
  EXPECT_EQ(f.header.nkeys, 0);
}

// ESC [ n k keeps ten columns, a backslash and 0 leave nothing, and the
// attribute sequences add up until one sets it to none (unknown numbers
// leave it).
TEST(Model, ScreenEscapeSequences) {
  Work w;
  ASSERT_EQ(
      w.compile("esc.fm", "A\x1b[5kB\\0C __\x1b[4m\x1b[31m__\x1b[9m__\x1b[0m __\n%fields\nw;\nx;\ny;\nz;\n").status, 0);
  FormFile f = w.load("esc.fmo");
  std::string image(f.image.begin(), f.image.end());
  static char const kImage[] = "A\x1b[5k          BC   \x1b[4m\x1b[31m  \x1b[9m  \x1b[0m   \n";
  EXPECT_EQ(image, std::string(kImage, sizeof kImage));
  ASSERT_GE(f.fields.size(), 4u);
  EXPECT_EQ(f.fields[0].col, 14);
  EXPECT_EQ(f.fields[0].attr, 0u);
  EXPECT_EQ(f.fields[1].attr, 0x10100u);
  EXPECT_EQ(f.fields[2].attr, 0x10100u);
  EXPECT_EQ(f.fields[3].attr, 0u);
  EXPECT_EQ(f.fields[3].col, 21);
}

// An image without '|' has no key fields: a form whose fields are all
// skipped compiles, whether the image ends at "%fields" or at "%form",
// with a key count and a leading-key count of 0 and no field marked as a
// key, internal fields included.
TEST(Model, AnImageWithoutABarHasNoKeyFields) {
  Work w;
  for (std::string const src :
       {"___ ___\n%fields\na: skip;\nb: skip;\n",
        "___ ___\n%form\ndisplay status;\n%fields\na: skip;\ni: internal num(3);\nb: skip;\n"}) {
    zftest::RunResult r = w.compile("sk.fm", src);
    ASSERT_EQ(r.status, 0) << src << "\n" << r.err;
    FormFile f = w.load("sk.fmo");
    EXPECT_EQ(f.header.nkeys, 0) << src;
    EXPECT_EQ(f.header.firstKeys, 0) << src;
    for (FmFieldDict const& d : f.fields) EXPECT_FALSE(d.flags & kFmKey) << src;
  }
}

TEST(Model, KeyZoneGroupsAndMultiLineFields) {
  Work w;
  std::string src =
      "{Key: ___} | Rest: ____\n"
      "[__ __]\n"
      "x     y\n"
      "%fields\n"
      "grp;\nk;\nrest;\nlines: rows 4;\na;\nb;\n";
  ASSERT_EQ(w.compile("grp.fm", src).status, 0) << w.compile("grp.fm", src).err;
  FormFile f = w.load("grp.fmo");
  ASSERT_EQ(f.fields.size(), 7u);
  EXPECT_EQ(f.fields[0].type, FormRep::kGrouped);
  EXPECT_EQ(f.fields[0].span, 1);
  EXPECT_EQ(f.fields[1].father, 0);
  EXPECT_EQ(f.header.nkeys, 2);  // the group and its field
  EXPECT_EQ(f.fields[3].type, FormRep::kMultiple);
  EXPECT_EQ(f.fields[3].span, 2);
  EXPECT_EQ(f.fields[3].rows, 4);
  EXPECT_EQ(f.fields[4].father, 3);
  EXPECT_TRUE(f.fields[4].flags & kFmInMultiple);
  // The line after the brackets gives the border characters.
  EXPECT_EQ(f.fields[3].leftBorder, 'x');
  EXPECT_EQ(f.fields[3].rightBorder, 'y');
  EXPECT_EQ(f.header.nlines, 5);  // the multi-line field's rows from line 1
  EXPECT_EQ(f.fields[6].flags & kFmHidden, kFmHidden);
}

TEST(Model, HeaderClauseBytes) {
  struct Case {
    char const* clause;
    uint32_t border, background;
    uint8_t ignored, confirm, options;
  };
  std::vector<Case> const cases = {
      {"window border (top, left);", 0x50, 0, 0, 0, 0},
      {"window border red;", 0x100F0, 0, 0, 0, 0},
      {"window border (double, blue), background reverse;", 0x400F3, 0x200, 0, 0, 0},
      {"window background red, full screen;", 0, 0x100000, 0, 0x20, 0},
      {"ignore add, delete, commands;", 0, 0, 0x83, 0, 0},
      {"confirm update, end;", 0, 0, 0, 0x14, 0},
      {"without control field;", 0, 0, 0, 0x40, 0},
      {"display status; autowrite;", 0, 0, 0, 0, 0x03},
  };
  Work w;
  for (Case const& c : cases) {
    zftest::RunResult r = w.compile("h.fm", std::string("X: __\n%form\n") + c.clause + "\n%fields\nx;\n");
    ASSERT_EQ(r.status, 0) << c.clause << "\n" << r.err;
    FormFile f = w.load("h.fmo");
    EXPECT_EQ(f.header.border, c.border) << c.clause;
    EXPECT_EQ(f.header.background, c.background) << c.clause;
    EXPECT_EQ(f.header.ignored, c.ignored) << c.clause;
    EXPECT_EQ(f.header.confirm, c.confirm) << c.clause;
    EXPECT_EQ(f.header.options, c.options) << c.clause;
  }
  // Origin, label, msgtables and the formal arguments in the pool.
  zftest::RunResult r = w.compile("o.fm",
                                  "A: __ B: __\n%form\n(in a, out b)\n"
                                  "window origin (3, 7), label \"Title\";\n"
                                  "msgtable tab(\"file\"), two(\"f2\", \"sec\");\n%fields\na;\nb;\n");
  ASSERT_EQ(r.status, 0) << r.err;
  FormFile f = w.load("o.fmo");
  EXPECT_EQ(f.header.originRow, 3);
  EXPECT_EQ(f.header.originCol, 7);
  EXPECT_EQ(f.poolString(f.header.label), "Title");
  EXPECT_EQ(f.header.nmsgtables, 2);
  EXPECT_EQ(f.poolString(f.header.msgtables), "tab");
  EXPECT_EQ(f.header.nargs, 2);
  EXPECT_EQ(f.fields[0].argDir, 1);
  EXPECT_EQ(f.fields[1].argDir, 2);
  EXPECT_EQ(f.header.magic, kFormMagic);
  // An empty label is offset 0, no label -1.
  ASSERT_EQ(w.compile("l.fm", "X: __\n%form\nwindow label \"\";\n%fields\nx;\n").status, 0);
  EXPECT_EQ(w.load("l.fmo").header.label, 0);
  EXPECT_EQ(f.header.schema, -1);
  ASSERT_EQ(w.compile("n.fm", "X: __\n%fields\nx;\n").status, 0);
  EXPECT_EQ(w.load("n.fmo").header.label, -1);
}

// The expression text of the stored expression at pool offset `off`.
std::string exprText(FormFile const& f, int32_t off) {
  if (off < 0) return "(absent)";
  Expr e;
  if (!e.load(f.pool.data() + off, int32_t(f.pool.size()) - off)) return "(damaged)";
  return toCharPtr(e.getExpr());
}

TEST(Model, ChecksStoredAsExpressionTexts) {
  struct Case {
    char const* mark;
    char const* attr;
    char const* text;
  };
  std::vector<Case> const cases = {
      {"___.", "> 10", "this > 10"},
      {"___.__", "<= 3.5", "this <= 3.50"},
      {"-___.", "!= -7", "this != -7"},
      {"____", "= \"ab\"", "this == \"ab\""},
      {"__/__/____", ">= today", "this >= today"},
      {"___.", "between 1 and 20", "this between 1 and 20"},
      {"___.", "not between 1 and 20", "not this between 1 and 20"},
      {"___?", "= true", "this == 1"},
      {"___", "check this > 2 and this < 9", "this > 2 and this < 9"},
      // The date words stand for today's parts, never inside a string.
      {"____", "check this > year + 1", "this > year(today) + 1"},
      {"________________", "!= \" day or month \"", "this != \" day or month \""},
  };
  Work w;
  for (Case const& c : cases) {
    zftest::RunResult r = w.compile("c.fm", std::string(c.mark) + "\n%fields\nf: " + c.attr + ";\n");
    ASSERT_EQ(r.status, 0) << c.attr << "\n" << r.err;
    FormFile f = w.load("c.fmo");
    EXPECT_EQ(exprText(f, f.fields[0].check), c.text) << c.attr;
  }
  // An in list: the code, the count, then value and description strings.
  ASSERT_EQ(w.compile("i.fm", "___.\n%fields\nf: not in (1: \"one\", 2: \"two\");\n").status, 0);
  FormFile f = w.load("i.fmo");
  int32_t at = f.fields[0].inCheck;
  ASSERT_GE(at, 0);
  EXPECT_EQ(zftest::hexBytes(std::string(f.pool.begin(), f.pool.end()), size_t(at), 8), "00 FF 00 08 00 00 00 02");
  EXPECT_EQ(f.poolString(at + 8), "1");
  EXPECT_EQ(f.poolString(at + 10), "one");
  // Defaults and conditions.
  ASSERT_EQ(w.compile("d.fm", "___. ___\n%fields\na: default 5;\nb: skip when a > 1;\n").status, 0);
  f = w.load("d.fmo");
  EXPECT_EQ(exprText(f, f.fields[0].deflt), "5");
  EXPECT_EQ(exprText(f, f.fields[1].skipWhen), "a > 1 ? true");
}

// Compiles `source` and expects its first message to carry `key` on `line`,
// and no output left.
void expectError(Work const& w, std::string const& source, char const* key, int line) {
  zftest::RunResult r = w.compile("e.fm", source);
  std::string expect = "\"e.fm\", line " + std::to_string(line) + ", (" + key + "): ";
  EXPECT_EQ(r.status, 1) << key;
  EXPECT_TRUE(has(r.err, expect)) << key << "\n" << r.err;
  EXPECT_FALSE(has(r.err, "Message not found")) << r.err;
  EXPECT_FALSE(w.exists("e.fmo")) << key;
}

TEST(Model, AttributeAndSemanticErrors) {
  Work w;
  expectError(w, "___\n%fields\nf: skip, display only;\n", "E_INCATTRS", 3);
  expectError(w, "___\n%fields\nn: internal num(30);\nf;\n", "E_INV_DIGITS", 3);
  expectError(w, "___\n%fields\nd: internal date(7);\nf;\n", "E_DATE_LEN", 3);
  expectError(w, "___ | ___\n%fields\nf: skip;\ng;\n", "E_ALL_SKIP", 5);
  expectError(w, "___ ___ ___\n%fields\nf;\n", "E_LESS_FLDS", 4);
  EXPECT_TRUE(has(w.compile("e.fm", "___ ___ ___\n%fields\nf;\n").err, "(E_LESS_FLDS): 2 fields are not declared."));
  // After E_DATE_LEN the internal date has length 8.
  zftest::startUpOnce("formctest-1.0");
  w.write("dl.fm", "___\n%fields\nd: internal date(7);\nf;\n");
  EXPECT_EQ(compileInProcess(w, w.path(), "dl.fm"), -1);
  ASSERT_GE(formc::model().fields.size(), 1u);
  EXPECT_EQ(formc::model().fields[0].d.type, FormRep::kDate);
  EXPECT_EQ(formc::model().fields[0].d.length, 8);
  // 17 nested groups.
  expectError(w, std::string(17, '{') + "__" + std::string(17, '}') + "\n%fields\nf;\n", "E_TOO_MANY_GROUPS", 1);
  // The 129th mark: one message, nothing after it.
  std::string many;
  for (int i = 0; i < 130; ++i) many += "_ ";
  zftest::RunResult r = w.compile("e.fm", many + "\n%fields\n;;\n");
  EXPECT_TRUE(has(r.err, "(E_TOO_MANY_FLDS): Too many fields: at most 128.\n")) << r.err;
  EXPECT_EQ(r.err.find("\"e.fm\""), r.err.rfind("\"e.fm\"")) << r.err;
  EXPECT_FALSE(w.exists("e.fmo"));
  // Internal fields: inserted before the current record, skipped.
  ASSERT_EQ(w.compile("in.fm", "___\n%fields\ni: internal num(5, 2);\nf;\n").status, 0);
  FormFile f = w.load("in.fmo");
  ASSERT_EQ(f.fields.size(), 3u);
  EXPECT_EQ(f.poolString(f.fields[0].name), "i");
  EXPECT_TRUE(f.fields[0].flags & kFmInternal);
  EXPECT_TRUE(f.fields[0].flags & kFmSkip);
  EXPECT_EQ(f.fields[0].decimals, 2);
  EXPECT_EQ(f.poolString(f.fields[1].name), "f");
}

}  // namespace
}  // namespace formctest

namespace formctest {
namespace {

TEST(Model, ScannerEdgeCases) {
  Work w;
  // No image: length 0, the field records follow the header at once.
  ASSERT_EQ(w.compile("e.fm", "%fields\ni: internal num;\n").status, 0);
  FormFile f = w.load("e.fmo");
  EXPECT_EQ(f.header.imageLen, 0);
  EXPECT_EQ(f.fields.size(), 2u);  // the internal and the control field
  // No directive at all: everything is image.
  ASSERT_EQ(w.compile("i.fm", "Just text\n").status, 0);
  EXPECT_EQ(w.load("i.fmo").header.imageLen, 10);
  // A directive not at the start of a line is image text; a tab at column 5
  // moves to column 8.
  ASSERT_EQ(w.compile("t.fm", "a %fields\nabcde\t__\n%fields\nf;\n").status, 0);
  f = w.load("t.fmo");
  EXPECT_EQ(f.fields[0].col, 8);
  EXPECT_EQ(f.fields[0].line, 1);
  // The longest mark, and a field that ends in the last column a record holds.
  ASSERT_EQ(
      w.compile("w.fm", std::string(formc::kMaxMark, '_') + "\n" + std::string(16383, '\t') + "___\n%fields\nf;\ng;\n")
          .status,
      0);
  f = w.load("w.fmo");
  EXPECT_EQ(f.fields[0].length, formc::kMaxMark);
  EXPECT_EQ(f.fields[1].col, 65532);
  EXPECT_EQ(f.header.width, formc::kMaxColumn);
  // Keywords are lower case: "Check" and "SKIP" are names (here of no
  // enumeration); "unique" in the header zone is a name.
  zftest::RunResult r = w.compile("k.fm", "__\n%fields\nf: SKIP;\n");
  EXPECT_TRUE(has(r.err, "(E_ENUM_NOT_FOUND): Enumeration SKIP not found.")) << r.err;
  r = w.compile("k.fm", "__\n%fields\nf: Check;\n");
  EXPECT_TRUE(has(r.err, "(E_ENUM_NOT_FOUND): Enumeration Check not found.")) << r.err;
  r = w.compile("k.fm", "__\n%form\nunique;\n%fields\nf;\n");
  EXPECT_TRUE(has(r.err, "(E_SYNTAX)")) << r.err;
  // Warnings: an unclosed comment, not null dropped after a multi-line field.
  r = w.compile("c.fm", "__\n%fields\nf; /* open\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(has(r.err, "(W_UNCL_COMM)")) << r.err;
  r = w.compile("n.fm", "[__]\n__\n%fields\nm: rows 2;\na;\nb: not null;\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.err, "(W_NOT_NULL)")) << r.err;
  EXPECT_FALSE(w.load("n.fmo").fields[2].flags & kFmRequired);
  // Language clauses in any case select the C header and the Java classes.
  w.write("corvane/forms/.keep", "");
  ASSERT_EQ(w.compile("l.fm", "__\n%form\nlanguage \" C \", \"JAVA\";\n%fields\nf;\n").status, 0);
  EXPECT_TRUE(w.exists("l.fmh"));
  EXPECT_TRUE(w.exists("corvane/forms/l/LFormBase.java"));
}

}  // namespace
}  // namespace formctest
