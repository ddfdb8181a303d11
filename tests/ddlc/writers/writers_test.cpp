// The declaration and source writers under the local library (as the
// schema designer runs them): the COBOL fixed form (cut lines, items that
// cannot fit, reserved words, floating fields, key groups, the schema's
// outer level) built by the COBOL compiler, the designer's C form, the
// schema that must be open with its dictionary, and the source's key parts
// and node sizes.
#include "SchemaWriters.h"

#include <zfound/String.h>
// After the foundation: the interface's TimeStamp() call hides the class.
#include <dbm/DbInterface.h>
#include <zeph/Dict.h>
#include <zeph/Proc.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "SchemaSets.h"
#include "TestSupport.h"

using namespace zftest;

namespace {

bool has(std::string const& text, std::string const& part) { return text.find(part) != std::string::npos; }

// Collects the writers' reports as "KEY arg arg".
class Collect : public schemaw::WriterReport {
public:
  void report(Kind, char const* key, std::vector<std::string> const& args) override {
    std::string line = key;
    for (auto const& a : args) line += " " + a;
    lines.push_back(line);
  }
  bool saw(std::string const& line) const {
    for (auto const& l : lines)
      if (l == line) return true;
    return false;
  }
  std::vector<std::string> lines;
};

struct Field {
  char const* name;
  int32_t type, kind, len, dec, dim;
};

class Writers : public ::testing::Test {
protected:
  void SetUp() override {
    startUpOnce("ddlcwriters-1.0");
    env_ = std::make_unique<ScopedEnv>("dbase", tmp_.path());
  }
  void TearDown() override { CloseAllSchemas(); }

  // Table `name` of schema s with `fields` and indexes of field numbers
  // (from 1); its handle.
  int32_t table(int32_t s, char const* name, std::vector<Field> const& fields,
                std::vector<std::pair<char const*, std::vector<int32_t>>> const& indexes) {
    int32_t t = CreateTable(s, name, nullptr, 0, 0, int32_t(fields.size()));
    EXPECT_GT(t, 0) << name;
    for (Field const& f : fields)
      EXPECT_GT(AddTabField(t, f.name, nullptr, f.dim, f.type, f.kind, f.len, f.dec, 0, nullptr, nullptr), 0) << f.name;
    for (auto const& ix : indexes) {
      int32_t h = CreateIndex(t, ix.first, 0, 0);
      EXPECT_GE(h, 0) << ix.first;
      for (int32_t n : ix.second) EXPECT_EQ(AddIndField(h, (t & 0xffff00) | n, 0, 0, 0), 0) << ix.first;
    }
    return t;
  }

  // Writes use/use.cob: a COBOL program that copies "stock.cpy" and runs
  // the statements `procedure` (lines of its procedure division).
  void writeCobol(std::string const& procedure) {
    tmp_.write("use/use.cob",
               "       IDENTIFICATION DIVISION.\n"
               "       PROGRAM-ID. USESTOCK.\n"
               "       DATA DIVISION.\n"
               "       WORKING-STORAGE SECTION.\n"
               "       COPY \"stock.cpy\".\n"
               "       PROCEDURE DIVISION.\n" +
                   procedure + "           STOP RUN.\n");
  }
  // Builds that program over `copybook` as "stock.cpy" with the COBOL
  // compiler and runs it: its result.
  RunResult runCobol(std::string const& copybook, std::string const& procedure) {
    tmp_.write("use/stock.cpy", copybook);
    writeCobol(procedure);
    return runProgram({"/bin/sh", "-c", "cd '" + tmp_.file("use") + "' && cobc -x use.cob && ./use"}, "", {}, 120);
  }

  TempDir tmp_;
  SchemaSetSweep sweep_{tmp_.path()};
  std::unique_ptr<ScopedEnv> env_;
};

TEST_F(Writers, CobolKeepsToTheFixedFormAndBuilds) {
  int32_t s = CreateSchema("stock", "goods in store");
  ASSERT_EQ(s, 0x10000);
  table(s, "goods",
        {{"code", 10, 7, 9, 0, 0},
         {"grp", 10, 6, 5, 0, 0},
         {"data", 1, 0, 12, 0, 0},
         {"ratio", 4, 10, 0, 0, 0},
         {"flag", 5, 14, 0, 0, 0},
         {"hist", 0, 3, 12, 4, 20}},
        {{"primary", {1}}, {"bygrp", {2, 3}}, {"bygrp2", {2}}, {"gap", {1, 3}}});
  // Groups nested until the first field no longer fits.
  table(s, "deep",
        {{"fa", 1, 0, 30, 0, 0},
         {"fb", 1, 0, 30, 0, 0},
         {"fc", 1, 0, 30, 0, 0},
         {"fd", 1, 0, 30, 0, 0},
         {"fe", 1, 0, 30, 0, 0},
         {"ff", 1, 0, 30, 0, 0}},
        {{"i1", {1, 2, 3, 4, 5, 6}},
         {"i2", {1, 2, 3, 4, 5}},
         {"i3", {1, 2, 3, 4}},
         {"i4", {1, 2, 3}},
         {"i5", {1, 2}},
         {"i6", {1}}});
  Collect report;
  std::string cpy = schemaw::cobolDeclaration(s, false, report);
  EXPECT_EQ(cpy.substr(0, 37), "      * SCHEMA: STOCK goods in store\n") << cpy;
  EXPECT_TRUE(has(cpy, "\n       01\tGOODS.\n            10\tTAB-ID PIC 9(5) BINARY VALUE 256.\n")) << cpy;
  // Reserved words get their suffix; a group holds the fields of an index
  // that follow each other, the one of a shorter index inside it.
  EXPECT_TRUE(has(cpy, "                15\tPRIMARY-KEY.\n                    20\tCODE-ITEM\tPIC S9(9) BINARY")) << cpy;
  EXPECT_TRUE(has(cpy,
                  "                15\tBYGRP-KEY.\n"
                  "                    20\tBYGRP2-KEY.\n"
                  "                        25\tGRP\tPIC S9(9) BINARY VALUE ZEROES.\n"
                  "                    20\tDATA-ITEM\tPIC X(12) VALUE SPACES.\n"
                  "                15\tRATIO\tCOMP-2.\n"))
      << cpy;
  EXPECT_FALSE(has(cpy, "GAP-KEY")) << cpy;
  // Lines past column 72 are cut once at a blank from column 40 on.
  EXPECT_TRUE(
      has(cpy, "                15\tFLAG\tPIC X  VALUE SPACES.\n\t\t\t\t\t88\n                \tFLAG-TRUE VALUE"))
      << cpy;
  EXPECT_TRUE(has(cpy, "                15\tHIST\tOCCURS 20\n                \tTIMES PIC S9(8)V9(4) VALUE ZEROES.\n"))
      << cpy;
  EXPECT_TRUE(has(cpy, "I5-KEY.\n" + std::string(36, ' ') + "40\tFA\tPIC X(30) VALUE SPACES.\n")) << cpy;
  EXPECT_FALSE(has(cpy, "I6-KEY")) << cpy;
  EXPECT_TRUE(report.saw("NOCOBOLFLOATS goods ratio")) << ::testing::PrintToString(report.lines);
  EXPECT_TRUE(report.saw("W_COBOL_LINE deep I6-KEY")) << ::testing::PrintToString(report.lines);
  // No line goes past column 72 (tabs to the next multiple of 8).
  size_t at = 0;
  while (at < cpy.size()) {
    size_t nl = cpy.find('\n', at);
    std::string line = cpy.substr(at, nl - at);
    int col = 0;
    for (char c : line) col = c == '\t' ? (col / 8 + 1) * 8 : col + 1;
    if (line.rfind("      *", 0) != 0) {
      EXPECT_LE(col, 72) << line;
    }
    at = nl + 1;
  }

  // Under the schema's own level (-c2) everything goes one level down.
  Collect again;
  std::string c2 = schemaw::cobolDeclaration(s, true, again);
  EXPECT_TRUE(has(c2, "\n       01\tSTOCK.\n            10\tGOODS.\n                15\tTAB-ID")) << c2;

  // Both build with the COBOL compiler.
  for (std::string const& text : {cpy, c2}) {
    RunResult r = runCobol(text,
                           "           SET FLAG-TRUE TO TRUE\n"
                           "           DISPLAY TAB-ID OF GOODS \" \" FLAG OF GOODS-DATA\n");
    EXPECT_EQ(r.status, 0) << r.out << r.err << text;
    EXPECT_EQ(r.out, "00256 T\n");
  }
}

// An item line that is still past column 72 after its one cut, or that is
// 256 characters or longer, is reported and left out; the rest builds.
// (Names that long come only from a dictionary made by another program:
// they are put into the loaded descriptor here.)
TEST_F(Writers, CobolItemsThatCannotFitAreReportedNotWritten) {
  int32_t s = CreateSchema("stock", nullptr);
  ASSERT_EQ(s, 0x10000);
  int32_t t = table(s, "wide", {{"a", 1, 0, 5, 0, 0}, {"b", 1, 0, 5, 0, 0}, {"qty", 1, 0, 5, 0, 0}}, {});
  std::string over(70, 'o'), huge(300, 'h');
  s_field* a = _GetFldPtr(t | 1);
  s_field* b = _GetFldPtr(t | 2);
  char const* oldA = a->d.name;
  char const* oldB = b->d.name;
  a->d.name = over.c_str();
  b->d.name = huge.c_str();
  Collect report;
  std::string cpy = schemaw::cobolDeclaration(s, false, report);
  a->d.name = oldA;
  b->d.name = oldB;
  EXPECT_TRUE(report.saw("W_COBOL_LINE wide." + over)) << ::testing::PrintToString(report.lines);
  EXPECT_TRUE(report.saw("W_COBOL_LINE wide." + huge)) << ::testing::PrintToString(report.lines);
  EXPECT_FALSE(has(cpy, "OOOO")) << cpy;
  EXPECT_FALSE(has(cpy, "HHHH")) << cpy;
  EXPECT_TRUE(has(cpy, "                15\tQTY\tPIC X(5) VALUE SPACES.\n")) << cpy;

  RunResult r = runCobol(cpy, "           DISPLAY TAB-ID OF WIDE\n");
  EXPECT_EQ(r.status, 0) << r.out << r.err << cpy;
  EXPECT_EQ(r.out, "00256\n");
}

TEST_F(Writers, DesignerCAndTheDictionaryTheyNeed) {
  int32_t s = CreateSchema("stock", nullptr);
  ASSERT_EQ(s, 0x10000);
  ASSERT_EQ(_AddEnumItem(s, "colour", "red", 0), 1);
  int32_t t = table(s, "item", {{"code", 10, 7, 9, 0, 0}, {"tint", 10, 7, 9, 0, 0}}, {{"primary", {1}}});
  ASSERT_EQ(SetEnumType(t | 2, "colour"), 0);
  // The local library keeps the enumeration that types a field; it keeps
  // no collating sets nor object references.
  EXPECT_STREQ(_FldEnumName(t | 2), "colour");
  EXPECT_STREQ(_FldEnumName(t | 1), "");
  EXPECT_STREQ(_FldCollateName(t | 1), "");
  EXPECT_EQ(_FldObjReference(t | 1), -1);

  std::string compiler = schemaw::cDeclaration(s, schemaw::WriterVariant::Compiler);
  std::string designer = schemaw::cDeclaration(s, schemaw::WriterVariant::Designer);
  EXPECT_TRUE(has(compiler, "\n\nenum colour {\n\tcolour_red\t\t= 0,\n};\n")) << compiler;
  EXPECT_FALSE(has(designer, "enum")) << designer;
  EXPECT_TRUE(
      has(designer, "# define ITEM_TINT (dbfield) 0x0102\t/* Long */\n# define ITEMbyPRIMARY (dbindex) 0x0100\n"))
      << designer;
  char sum[16];
  std::snprintf(sum, sizeof sum, "0x%04x", unsigned(DbCheckSum(s)));
  EXPECT_TRUE(has(designer, std::string("\n# define IO_STOCK_CHKSUM (Int) ") + sum + "\n")) << designer;

  // The checksum follows the tables' layout: another schema with the same
  // table has the same sum, one whose field is longer another.
  int32_t other = CreateSchema("other", nullptr);
  ASSERT_EQ(other, 0x20000);
  int32_t ot = table(other, "item", {{"code", 10, 7, 9, 0, 0}, {"tint", 10, 7, 9, 0, 0}}, {{"primary", {1}}});
  EXPECT_EQ(DbCheckSum(other), DbCheckSum(s));
  ASSERT_EQ(DropTable(ot), 0);
  table(other, "item", {{"code", 10, 7, 9, 0, 0}, {"tint", 1, 0, 9, 0, 0}}, {{"primary", {1}}});
  EXPECT_NE(DbCheckSum(other), DbCheckSum(s));
  EXPECT_EQ(DbCheckSum(0x30000), -1);
  CloseAllSchemas();

  // Opened without its dictionary: nothing is written.
  ASSERT_EQ(OpenSchema("stock", 0), 0x10000);
  Collect report;
  EXPECT_EQ(schemaw::_WrSchHeader(0x10000, {"c"}, report), -1);
  EXPECT_EQ(_io_errno_, 17);
}

// A schema's description stands in a comment of each declaration: a line
// break or a comment's end in it never ends the comment, and the
// declarations still build.
TEST_F(Writers, DescriptionsStayInsideTheirComments) {
  int32_t s = CreateSchema("stock", "goods */ int broken;\nsecond line");
  ASSERT_EQ(s, 0x10000);
  table(s, "item", {{"code", 10, 7, 9, 0, 0}}, {{"primary", {1}}});
  Collect report;
  std::string c = schemaw::cDeclaration(s, schemaw::WriterVariant::Compiler);
  std::string cpp = schemaw::cppDeclaration(s);
  std::string cpy = schemaw::cobolDeclaration(s, false, report);
  EXPECT_EQ(c.substr(0, c.find('\n') + 1), "/* SCHEMA: stock goods * / int broken; second line\t*/\n") << c;
  EXPECT_EQ(cpp.substr(0, cpp.find('\n') + 1), "// SCHEMA: stock goods */ int broken; second line\n") << cpp;
  EXPECT_EQ(cpy.substr(0, cpy.find('\n') + 1), "      * SCHEMA: STOCK goods */ int broken; second line\n") << cpy;

  tmp_.write("use/stock.sch", c);
  tmp_.write("use/stock.hxx", cpp);
  tmp_.write("use/stock.cpy", cpy);
  tmp_.write("use/use.c",
             "#include <zeph/SchemaDecl.h>\n#include \"stock.sch\"\nint main(void) { return ITEM_CODE == 0; }\n");
  tmp_.write("use/use.cpp",
             "#include <zeph/SchemaDecl.h>\n#include \"stock.hxx\"\nint main() { Item i; i.code = 1; return i.code == "
             "1 ? 0 : 1; }\n");
  writeCobol("");
  std::string include = std::string(ZF_SOURCE_DIR) + "/include";
  for (std::string const& cmd :
       {"cc -Wall -Werror -I'" + include + "' -c use.c",
        "g++ -std=c++20 -Wall -Werror -I'" + include + "' -I'" + ZF_BINARY_DIR + "/generated' -c use.cpp",
        std::string("cobc -x use.cob")}) {
    RunResult r = runProgram({"/bin/sh", "-c", "cd '" + tmp_.file("use") + "' && " + cmd}, "", {}, 120);
    EXPECT_EQ(r.status, 0) << cmd << "\n" << r.out << r.err;
  }
}

TEST_F(Writers, SourceKeyPartsNodeSizesAndAnExistingFile) {
  int32_t s = CreateSchema("stock", nullptr);
  ASSERT_EQ(s, 0x10000);
  int32_t t = CreateTable(s, "item", nullptr, 0, 1024, 2);
  ASSERT_GT(AddTabField(t, "code", nullptr, 0, 1, 0, 10, 0, 0, nullptr, nullptr), 0);
  ASSERT_GT(AddTabField(t, "name", nullptr, 0, 1, 0, 20, 0, 0, nullptr, nullptr), 0);
  int32_t primary = CreateIndex(t, "primary", 1, 0);
  ASSERT_EQ(AddIndField(primary, t | 1, 0, 0, 0), 0);
  int32_t part = CreateIndex(t, "part", 0, 2);
  ASSERT_EQ(AddIndField(part, t | 2, 1, 0, 4), 0);
  ASSERT_EQ(AddIndField(part, t | 1, 0, 2, 3), 0);
  Collect report;
  std::string src = schemaw::schemaSource(s, schemaw::WriterVariant::Compiler, report);
  EXPECT_TRUE(has(src,
                  "\ntable item [1024] (\n\tcode\tchar(10),\n\tname\tchar(20),\n)\n"
                  "primary key\t(code),\n"
                  "index part\t(name(4) descending, code(2, 3)) [ 2 ];\n"))
      << src;
  std::string designer = schemaw::schemaSource(s, schemaw::WriterVariant::Designer, report);
  EXPECT_TRUE(has(designer, "\ntable item [1024]\n{\n\tcode\tChar(10),\n")) << designer;

  EXPECT_EQ(schemaw::writeSchemaSource(s, report, schemaw::WriterVariant::Compiler, tmp_.path()), 0);
  std::string written = readFile(tmp_.file("stock.sc"));
  EXPECT_TRUE(has(written, "schema stock;\n")) << written;
  tmp_.write("stock.sc", "kept\n");
  EXPECT_EQ(schemaw::writeSchemaSource(s, report, schemaw::WriterVariant::Compiler, tmp_.path()), -1);
  EXPECT_EQ(_io_errno_, 7);
  EXPECT_TRUE(report.saw("ER_STORE_FILE " + tmp_.file("stock.sc"))) << ::testing::PrintToString(report.lines);
  EXPECT_EQ(readFile(tmp_.file("stock.sc")), "kept\n");
}

}  // namespace
