// Forms over a live server's schema: fields bound to two tables with what
// they take from the dictionary, an in table check, and the errors that
// need a dictionary. The schema is made by ddlc; both compilers run as
// processes on a server of the test's own.
#include "FormcSupport.h"
#include "StampTable.h"

#include "ChildRun.h"
#include "TestServer.h"

#include <dbm/DbInterface.h>
#include <zeph/Dict.h>
#include <zeph/FormRun.h>
#include <zeph/Proc.h>
#include <zfound/Expr.h>
#include <zfound/String.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

namespace formctest {
namespace {

char const kShop[] =
    "schema fshop;\n"
    "table customer (\n"
    "  code int primary key,\n"
    "  name char(30) not null,\n"
    "  city char(20) default \"Lyon\",\n"
    "  since date,\n"
    "  rate float,\n"
    ");\n"
    "table article (\n"
    "  code int,\n"
    "  name char(40),\n"
    "  price num(8,2) > 0,\n"
    "  size char(1) in (\"S\": \"small\", \"M\": \"medium\", \"L\": \"large\"),\n"
    ") primary key (code), unique index byname (name);\n"
    "enum colour (red, green = 5, blue);\n"
    "table sale (\n"
    "  code int primary key,\n"
    "  art char(40) in article by byname : (price, code),\n"
    "  tint colour,\n"
    "  buyer customer,\n"
    ");\n";

// Every field kind (a reference and an internal field among them), a group,
// a multi-line field, a subform, checks, an in list from the dictionary, an
// in table, callbacks, messages and an enumeration, over two tables; with
// the C header and the Java classes.
char const kCust[] =
    "Customer: ______. Name: ______________________________ |\n"
    "City: ____________________  Since: __/__/____  Rate: ______e\n"
    "{Article: ______.  Size: _  Price: ______.__}\n"
    "[Qty: ____.  Ok: ___? At: __:__]\n"
    " lines\n"
    "Mood: ____  Who: __________\n"
    "%form\n"
    "use fshop;\n"
    "messages hello: \"Welcome\";\n"
    "enum mood { glad, sad };\n"
    "window label \"Customers\", border standard;\n"
    "language \"C\", \"Java\";\n"
    "%fields\n"
    "code: customer.code, not null, on after call codeDone;\n"
    "name: fshop.customer.name, on help hello;\n"
    "city: customer.;\n"
    "since: customer.since, default today;\n"
    "rate: customer.rate;\n"
    "grp;\n"
    "art: in article by byname : name, subform artdet(art), on before call artShown;\n"
    "size: article.size;\n"
    "price: article.price;\n"
    "lines: rows 4, display 2;\n"
    "qty: > 0, has before when qty == 0;\n"
    "ok: = true;\n"
    "at: autoenter;\n"
    "mood: mood;\n"
    "who: reference(code .. name);\n"
    "note: internal char(20);\n";

// The subform that cust's article field opens.
char const kArtdet[] =
    "Article: ______. Stock: _____.\n"
    "%form\n"
    "(in art)\n"
    "language \"Java\";\n"
    "%fields\n"
    "art;\n"
    "stock;\n";

class Live : public ::testing::Test {
protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "the server must be started by root";
    server_ = std::make_unique<zftest::TestServer>("formcsrv");
    ASSERT_TRUE(server_->start()) << server_->log();
    env_ = {{"OMBREL", server_->dir().path()}, {"SERVERS", server_->name()}};
    zftest::RunResult r = ddlc(kShop, "-b -k");
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(server_->listsSchema("fshop"));
  }
  void TearDown() override {
    if (server_) server_->stop();
  }
  // ddlc with `options` on `schema` as shop.sc in the work directory.
  zftest::RunResult ddlc(std::string const& schema, std::string const& options) {
    work_.write("shop.sc", schema);
    std::string cmd = "cd '" + work_.path() + "' && exec '" + zftest::binPath("ddlc") + "' " + options + " shop.sc";
    auto env = env_;
    env.emplace("DATADIR", work_.dataDir());
    return zftest::runProgram({"/bin/sh", "-c", cmd}, "", env, 120);
  }
  zftest::RunResult compile(std::string const& name, std::string const& source, std::vector<std::string> args = {}) {
    work_.write(name, source);
    args.push_back(name);
    return work_.run(args, env_);
  }

  std::unique_ptr<zftest::TestServer> server_;
  std::map<std::string, std::string> env_;
  Work work_;
};

std::string exprText(FormFile const& f, int32_t off) {
  if (off < 0) return "(absent)";
  Expr e;
  if (!e.load(f.pool.data() + off, int32_t(f.pool.size()) - off)) return "(damaged)";
  return toCharPtr(e.getExpr());
}

// The golden file `name` of the live form (FORMC_UPDATE_GOLDEN set: first
// replaced by `text`, to review with git diff).
std::string liveGolden(std::string const& name, std::string const& text) {
  std::string path = std::string(FORMC_GOLDEN_DIR) + "/live/" + name;
  if (std::getenv("FORMC_UPDATE_GOLDEN")) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  }
  return zftest::readFile(path);
}

TEST_F(Live, FormOverTwoTables) {
  ASSERT_EQ(::mkdir(work_.file("corvane").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(work_.file("corvane/forms").c_str(), 0755), 0);
  work_.write("artdet.fm", kArtdet);
  ASSERT_EQ(work_.run({"artdet"}, env_).status, 0);
  zftest::RunResult r = compile("cust.fm", kCust, {"-h"});
  ASSERT_EQ(r.status, 0) << r.err;
  FormFile f = work_.load("cust.fmo");
  EXPECT_EQ(zftest::hexBytes(zftest::readFile(work_.file("cust.fmo")), 0, 2), "01 9D");
  EXPECT_EQ(f.header.nschemas, 1);
  EXPECT_EQ(f.poolString(f.header.schema), "fshop");
  EXPECT_EQ(f.header.border, 0x2F1u);
  auto field = [&](char const* name) -> FmFieldDict const& {
    for (auto const& d : f.fields)
      if (f.poolString(d.name) == name) return d;
    static FmFieldDict none;
    ADD_FAILURE() << name;
    return none;
  };
  // Every kind of field.
  std::vector<uint16_t> kinds;
  for (auto const& d : f.fields)
    if (std::find(kinds.begin(), kinds.end(), d.type) == kinds.end()) kinds.push_back(d.type);
  std::sort(kinds.begin(), kinds.end());
  EXPECT_EQ(kinds, (std::vector<uint16_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_TRUE(field("note").flags & kFmInternal);
  EXPECT_EQ(f.poolString(field("who").refFirst), "code");
  EXPECT_EQ(f.poolString(field("who").refLast), "name");
  // Bound fields carry their table and field names and a handle.
  FmFieldDict const& code = field("code");
  EXPECT_GE(code.dbField, 0);
  EXPECT_EQ(f.poolString(code.dbTable), "customer");
  EXPECT_EQ(f.poolString(code.dbName), "code");
  EXPECT_EQ(f.poolString(code.callbacks[kFmCbAfter]), "codeDone");
  EXPECT_EQ(f.poolString(field("city").dbName), "city");
  EXPECT_EQ(f.poolString(field("size").dbTable), "article");
  // The dictionary's default, check and in list.
  EXPECT_EQ(exprText(f, field("city").deflt), "\"Lyon\"");
  EXPECT_NE(exprText(f, field("price").check), "(absent)");
  FmFieldDict const& size = field("size");
  ASSERT_GE(size.inCheck, 0);
  EXPECT_EQ(f.poolString(size.inCheck + 8), "S");
  EXPECT_EQ(f.poolString(size.inCheck + 10), "small");
  // The float keeps 13 positions.
  EXPECT_EQ(field("rate").length, 13);
  // The in table: its code, schema and table.
  FmFieldDict const& art = field("art");
  ASSERT_GE(art.inCheck, 0);
  EXPECT_EQ(zftest::hexBytes(std::string(f.pool.begin(), f.pool.end()), size_t(art.inCheck), 4), "00 FF 00 0A");
  EXPECT_EQ(f.poolString(art.inCheck + 4), "fshop");
  // The subform record after its holder.
  int32_t artIndex = int32_t(&art - f.fields.data());
  FmFieldDict const& sub = f.fields[size_t(artIndex + 1)];
  EXPECT_EQ(sub.type, FormRep::kSubform);
  std::string name;
  int32_t nargs = 0;
  ASSERT_TRUE(FmFieldRep::subformInfo(f.pool.data(), f.pool.size(), sub.subforms, 0, name, nargs));
  EXPECT_EQ(name, "artdet");
  EXPECT_EQ(nargs, 1);
  // The header equals its golden file; it lists the subform and the
  // enumeration, and a C program that includes it compiles.
  std::string h = zftest::readFile(work_.file("cust.fmh"));
  EXPECT_EQ(h, liveGolden("cust.fmh", h));
  EXPECT_TRUE(has(h, "# define SF_ARTDET")) << h;
  EXPECT_TRUE(has(h, "struct mood {")) << h;
  EXPECT_TRUE(has(h, "# define M_HELLO")) << h;
  work_.write("use.c",
              "#include \"cust.fmh\"\ntypedef int fmfield;\ntypedef int Int;\n"
              "int main(void) { return SF_ARTDET + M_HELLO + sad + WHO + NOTE + FM_CUST_CHKSUM; }\n");
  zftest::RunResult cc =
      zftest::runProgram({"/bin/sh", "-c", "cd '" + work_.path() + "' && cc -Wall -Werror -c -o use.o use.c"});
  EXPECT_EQ(cc.status, 0) << cc.err;
  // The Java classes: base and form class, the enumeration, the multi-line
  // and the subform class, each equal to its golden file.
  std::string dir = work_.file("corvane/forms/cust/");
  for (char const* cls :
       {"CustFormBase.java", "CustForm.java", "Mood.java", "LinesMultiLine.java", "ArtSubform.java"}) {
    std::string text = zftest::readFile(dir + cls);
    EXPECT_EQ(text, liveGolden(std::string("java/") + cls, text)) << cls;
  }
  // javac compiles them with the subform's classes against the stand-in
  // of the Java forms library.
  if (zftest::runProgram({"/bin/sh", "-c", "command -v javac"}).status != 0) {
    GTEST_SKIP() << "javac is not installed";
  }
  zftest::RunResult javac = zftest::runProgram(
      {"/bin/sh", "-c",
       "cd '" + work_.path() + "' && mkdir -p classes && javac -Xlint:all -Werror -d classes -sourcepath '" +
           JAVA_STANDIN_DIR + "' corvane/forms/cust/*.java corvane/forms/artdet/*.java"},
      "", {}, 300);
  EXPECT_EQ(javac.status, 0) << javac.out << javac.err;
}

// The same form compiled in this process: the loader reads back the header,
// the image, the field records and the pool equal to the compiler's model,
// and the file is the one the program wrote.
TEST_F(Live, TheLoaderReadsBackTheModelOfTheFormOverTwoTables) {
  zftest::startUpOnce("formctest-1.0");
  for (char const* d : {"corvane", "corvane/forms", "inproc", "inproc/corvane", "inproc/corvane/forms"})
    ASSERT_EQ(::mkdir(work_.file(d).c_str(), 0755), 0) << d;
  ASSERT_EQ(compile("cust.fm", kCust, {"-h"}).status, 0);
  work_.write("inproc/cust.fm", kCust);
  {
    zftest::ScopedEnv ombrel("OMBREL", env_["OMBREL"]);
    zftest::ScopedEnv servers("SERVERS", env_["SERVERS"]);
    int32_t result = compileInProcess(work_, work_.file("inproc"), "cust.fm", 1);
    CloseAllSchemas();
    ASSERT_EQ(result, 0);
  }
  expectFileEqualsModel(work_.file("inproc/cust.fmo"));
  EXPECT_GT(formc::model().schemas.size(), 0u);
  EXPECT_EQ(zftest::readFile(work_.file("inproc/cust.fmo")), zftest::readFile(work_.file("cust.fmo")));
  EXPECT_EQ(zftest::readFile(work_.file("inproc/cust.fmh")), zftest::readFile(work_.file("cust.fmh")));
}

TEST_F(Live, DictionaryErrors) {
  struct Case {
    char const* key;
    int line;
    std::string source;
  };
  std::vector<Case> const cases = {
      {"E_OPENS_ERROR", 3, "__\n%form\nuse nosuch;\n%fields\nf;\n"},
      {"E_SCH_NODEF", 5, "__\n%form\nuse fshop;\n%fields\nf: other.customer.name;\n"},
      {"E_TAB_NOTF", 5, "__\n%form\nuse fshop;\n%fields\nf: nosuch.name;\n"},
      {"E_BAD_DBFIELD", 5, "__\n%form\nuse fshop;\n%fields\nf: customer.nosuch;\n"},
      {"E_BAD_DBDECL", 5, "__\n%form\nuse fshop;\n%fields\nf: customer.name, customer.city;\n"},
      {"E_INCP_DBTYPE", 5, "__\n%form\nuse fshop;\n%fields\nf: customer.code;\n"},
      {"E_BAD_LENGTH", 5, "__\n%form\nuse fshop;\n%fields\nf: customer.name, length 3;\n"},
      {"E_NDX_NOTF", 5, "__.\n%form\nuse fshop;\n%fields\nf: in article by nosuch;\n"},
      {"E_NFLDS_KEY", 5, "__.\n%form\nuse fshop;\n%fields\nf: in article by byname (1, 2);\n"},
      {"E_FLD_NOTDEF", 5, "__.\n%form\nuse fshop;\n%fields\nf: in article by byname (nosuch);\n"},
      {"E_DIFF_DB_NDEC", 5, "___.\n%form\nuse fshop;\n%fields\nf: article.price;\n"},
      {"E_NO_INTABLE", 5, "__.\n%form\nuse fshop;\n%fields\nf: in sale : (buyer->name, code->name);\n"},
      {"E_BAD_DBFIELD", 5, "__.\n%form\nuse fshop;\n%fields\nf: in sale : buyer->nosuch;\n"},
      {"E_DIFF_IN_SUBF", 5,
       "__.\n%form\nuse fshop;\n%fields\nf: in article by byname : (price, code), subform (a(f), b(f), c(f));\n"},
      {"E_CREATING_ENUM", 6, "____.\n%form\nuse fshop;\nenum colour { red, green };\n%fields\nt: sale.tint;\n"},
      {"E_MAX_SCHEMAS", 3,
       "__\n%form\nuse fshop, fshop, fshop, fshop, fshop, fshop, fshop, fshop, fshop;\n%fields\nf;\n"},
  };
  for (Case const& c : cases) {
    zftest::RunResult r = compile("e.fm", c.source, {"-h"});
    std::string expect = "\"e.fm\", line " + std::to_string(c.line) + ", (" + c.key + "): ";
    EXPECT_EQ(r.status, 1) << c.key;
    EXPECT_TRUE(has(r.err, expect)) << c.key << "\n" << r.err;
    EXPECT_FALSE(has(r.err, "Message not found")) << r.err;
    EXPECT_FALSE(work_.exists("e.fmo")) << c.key;
  }
  // A mark of the wrong kind names both kinds and the mark that fits.
  zftest::RunResult r = compile("k.fm", "______\n%form\nuse fshop;\n%fields\ncode: customer.code;\n");
  EXPECT_TRUE(has(r.err,
                  "\"k.fm\", line 5, (E_INCP_DBTYPE): Field code: its mark makes a character field (a run of "
                  "_), but the database field code is a number (a mark with a point: ______. or ____.__): give "
                  "it a mark of that kind.\n"))
      << r.err;
  // A screen mark longer than the database field: adjusted with a warning.
  r = compile("w.fm", "______________________\n%form\nuse fshop;\n%fields\nc: customer.city;\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.err, "(W_ADJ_DB_LEN)")) << r.err;
  EXPECT_EQ(work_.load("w.fmo").fields[0].length, 20);
  // A shorter one takes the database field's length.
  r = compile("s.fm", "_____\n%form\nuse fshop;\n%fields\nc: customer.name;\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(work_.load("s.fmo").fields[0].length, 30);
  // More decimals than the database field: cut, with a warning.
  r = compile("d.fm", "______.___\n%form\nuse fshop;\n%fields\np: article.price;\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.err, "\"d.fm\", line 5, (W_ADJ_DB_DECS)")) << r.err;
  EXPECT_EQ(work_.load("d.fmo").fields[0].decimals, 2);
  // A database field as a key value of an in table check.
  r = compile("k.fm", "________\n%form\nuse fshop;\n%fields\nf: in article by byname (article.name);\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.err, "\"k.fm\", line 5, (W_DBFLD_KUSED)")) << r.err;
}

// A database field may be named like a word of the form language (ddlc
// takes day, sum, length): after a table's name and its point it is the
// field. A word of the language where a name is meant is named, with the
// way to write the name, in one message.
TEST_F(Live, AFieldNamedLikeAWordOfTheLanguageIsTakenAfterAPoint) {
  zftest::RunResult made =
      ddlc("schema clinic;\ntable appt (apptno int primary key, day date, sum num(8,2), length int);\n", "-b -k");
  ASSERT_EQ(made.status, 0) << made.err;
  ASSERT_TRUE(server_->listsSchema("clinic"));
  zftest::RunResult r = compile("appt.fm",
                                "__/__/____ ______.__ ____.\n%form\nuse clinic;\n%fields\n"
                                "d: appt.day;\ns: clinic.appt.sum;\nn: appt.length;\n");
  EXPECT_EQ(r.status, 0) << r.err;
  FormFile f = work_.load("appt.fmo");
  // The number field takes the decimals of sum, a field of the database.
  EXPECT_TRUE(std::any_of(f.fields.begin(), f.fields.end(), [](auto const& x) { return x.decimals == 2; }));
  struct Case {
    char const* decl;
    char const* says;
  } const cases[] = {
      {"day: appt.apptno;",
       "\"k.fm\", line 5, (E_SYNTAX_WORD): Syntax error at \"day\": it is a word of the form language, which cannot "
       "stand here; where a name is meant (of a field, a table, an enumeration), write it in capitals (DAY), which "
       "the language leaves to names.\n"},
      {"x: appt.apptno foo;", "\"k.fm\", line 5, (E_SYNTAX): Syntax error at \"foo\".\n"},
  };
  for (Case const& c : cases) {
    r = compile("k.fm", std::string("____.\n%form\nuse clinic;\n%fields\n") + c.decl + "\n");
    EXPECT_EQ(r.status, 1) << c.decl;
    // The file's first message (a field the error left undeclared is the
    // only other one).
    EXPECT_EQ(r.err.find(c.says), 0u) << r.err;
    EXPECT_FALSE(has(r.err, "E_BAD_DBFIELD")) << r.err;
  }
  r = compile("k.fm", "____.\n%form\nuse clinic;\n%fields\nDAY: appt.apptno;\n");
  EXPECT_EQ(r.status, 0) << r.err;
}

// A server keeps no length for a date, time or logical field: what the
// design calls give is not described back, so a short mark over such a
// field is never shorter than it (E_BAD_FM_LEN needs a dictionary of the
// local library, whose tests reach it). The schema is made through the
// interface here; the checkpoint asked for lets the compiler, another
// process, open it by its bare name.
TEST_F(Live, AServerDateTimeOrLogicalFieldHasNoLength) {
  zftest::startUpOnce("formctest-1.0");
  {
    zftest::ScopedEnv ombrel("OMBREL", env_["OMBREL"]);
    int32_t s = CreateSchema((server_->name() + "/flen").c_str(), "Field lengths");
    ASSERT_GE(s, 0) << _io_errno_;
    int32_t ix = -1;
    ASSERT_NO_FATAL_FAILURE(addStampTable(s, ix));
    ASSERT_GE(CompleteIndex(ix), 0) << _io_errno_;
    EXPECT_EQ(DbCheckPoint(s), 1);
    CloseAllSchemas();
  }
  ASSERT_TRUE(server_->listsSchema("flen"));
  zftest::RunResult r = compile("s.fm",
                                "__/__/__ __:__ __?\n%form\nuse flen;\n%fields\n"
                                "d: stamp.since;\na: stamp.at;\no: stamp.ok;\n");
  EXPECT_EQ(r.status, 0) << r.err;
  FormFile f = work_.load("s.fmo");
  ASSERT_GE(f.fields.size(), 3u);
  EXPECT_EQ(f.fields[0].length, 6);
  EXPECT_EQ(f.fields[1].length, 4);
  EXPECT_EQ(f.fields[2].length, 3);
}

}  // namespace
}  // namespace formctest

namespace formctest {
namespace {

// A field bound to a database field typed by an enumeration becomes an
// enum field of a form enumeration of that name, with the catalogue entry;
// a malformed entry only warns and the field keeps the dictionary's check.
// The dictionary's in table check is taken over as the form's own.
TEST_F(Live, DictionaryEnumerationAndInTable) {
  char const kSale[] =
      "Tint: ____.  Art: ________________________________________\n"
      "%form\nuse fshop;\n%fields\nt: sale.tint;\na: sale.art;\n";
  zftest::RunResult r = compile("sale.fm", kSale, {"-h"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.err, "(W_GEN_ENUM_ENTRY)")) << r.err;
  EXPECT_EQ(entry(work_, "COLOUR"), "red:RED:\ngreen:GREEN:\nblue:BLUE:");
  FormFile f = work_.load("sale.fmo");
  EXPECT_TRUE(f.fields[0].flags & kFmEnum);
  EXPECT_EQ(items(f, 0), (std::vector<std::string>{"RED", "", "0", "GREEN", "", "5", "BLUE", "", "6"}));
  EXPECT_TRUE(has(zftest::readFile(work_.file("sale.fmh")), "struct colour {"))
      << zftest::readFile(work_.file("sale.fmh"));
  // The in table: table, the index's last key field, then the two display fields.
  int32_t at = f.fields[1].inCheck;
  ASSERT_GE(at, 0);
  std::string pool(f.pool.begin(), f.pool.end());
  EXPECT_EQ(zftest::hexBytes(pool, size_t(at), 4), "00 FF 00 0A");
  size_t p = size_t(at) + 4;
  auto next = [&] {
    std::string s = f.poolString(int32_t(p));
    p += s.size() + 1;
    return s;
  };
  EXPECT_EQ(next(), "fshop");
  EXPECT_EQ(next(), "article");
  EXPECT_EQ(zftest::hexBytes(pool, p, 4), "00 00 00 03");
  p += 8;
  EXPECT_EQ(next(), "article");
  EXPECT_EQ(next(), "name");
  p += 4;
  EXPECT_EQ(next(), "article");
  EXPECT_EQ(next(), "price");
  p += 4;
  EXPECT_EQ(next(), "article");
  EXPECT_EQ(next(), "code");
  EXPECT_EQ(zftest::hexBytes(pool, p, 4), "00 00 00 00");
  // The form's own enumeration of that name with the same values serves.
  r = compile("own.fm", "____.\n%form\nuse fshop;\nenum colour { red, green = 5, blue };\n%fields\nt: sale.tint;\n");
  EXPECT_EQ(r.status, 0) << r.err;
  // A malformed catalogue entry: a warning, and the field is no enum field.
  setEntry(work_, "COLOUR", "red:RED:\ngreen:GREEN\nblue:BLUE:");
  r = compile("sale.fm", kSale, {"-h"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.err, "\"sale.fm\", line 5, (W_ENUM_MALFORMED): Field t:")) << r.err;
  EXPECT_FALSE(has(r.err, "E_MALFORMED_ENUM")) << r.err;
  EXPECT_FALSE(work_.load("sale.fmo").fields[0].flags & kFmEnum);
}

// Items added to a database enumeration by `ddlc -m`: the form's
// catalogue entry gets their lines, keeping the texts of the others, and
// the field stays an enum field of every item; compiled again, nothing
// more is said.
TEST_F(Live, ItemsAddedToADatabaseEnumerationGetTheirLines) {
  char const kSale[] = "Tint: ____.\n%form\nuse fshop;\n%fields\nt: sale.tint;\n";
  ASSERT_EQ(compile("sale.fm", kSale).status, 0);
  setEntry(work_, "COLOUR", "red:RED:rouge\ngreen:GREEN:vert\nblue:BLUE:bleu");
  std::string changed = kShop;
  changed.replace(changed.find("enum colour (red, green = 5, blue)"), 34,
                  "enum colour (red, amber, green = 5, blue, grey)");
  zftest::RunResult m = ddlc(changed, "-b -m -k");
  ASSERT_EQ(m.status, 0) << m.err;

  zftest::RunResult r = compile("sale.fm", kSale);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.err,
                  "(W_GEN_ENUM_ITEMS): Entry COLOUR of catalogue forms, section enum, language english: lines "
                  "added for the new items of enumeration colour (amber, grey)."))
      << r.err;
  EXPECT_FALSE(has(r.err, "W_ENUM_MALFORMED")) << r.err;
  EXPECT_EQ(entry(work_, "COLOUR"), "red:RED:rouge\namber:AMBER:\ngreen:GREEN:vert\nblue:BLUE:bleu\ngrey:GREY:");
  FormFile f = work_.load("sale.fmo");
  EXPECT_TRUE(f.fields[0].flags & kFmEnum);
  EXPECT_EQ(items(f, 0), (std::vector<std::string>{"RED", "rouge", "0", "AMBER", "", "1", "GREEN", "vert", "5", "BLUE",
                                                   "bleu", "6", "GREY", "", "7"}));

  r = compile("sale.fm", kSale);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(has(r.err, "W_")) << r.err;
  EXPECT_TRUE(work_.load("sale.fmo").fields[0].flags & kFmEnum);
}

// A form keeps what its fields took from the dictionary: opened after
// `ddlc -m` tightened a check it took, the run time warns that the form is
// older than its schema; opened before, it says nothing.
TEST_F(Live, AFormOlderThanItsSchemaWarnsWhenOpened) {
  zftest::RunResult r =
      compile("art.fm", "______.__  _\n%form\nuse fshop;\n%fields\nprice: article.price;\nsize: article.size;\n");
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(work_.load("art.fmo").schemaSums.size(), 1u);
  auto const open = [&] {
    std::string const fmo = work_.file("art.fmo");
    auto env = env_;
    return zftest::runInChild([&] {
      for (auto const& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
      zftest::startUpOnce("formctest-1.0");
      int32_t f = FmOpen(fmo.c_str(), 2);
      std::fflush(stderr);
      return f >= 0 ? 0 : 1;
    });
  };
  zftest::RunResult before = open();
  EXPECT_EQ(before.status, 0) << before.err;
  EXPECT_FALSE(has(before.out + before.err, "compiled before")) << before.out << before.err;
  std::string changed = kShop;
  changed.replace(changed.find("price num(8,2) > 0"), 18, "price num(8,2) between 0 and 10");
  zftest::RunResult m = ddlc(changed, "-b -m -k");
  ASSERT_EQ(m.status, 0) << m.err;
  zftest::RunResult after = open();
  EXPECT_EQ(after.status, 0) << after.err;
  EXPECT_TRUE(has(after.out + after.err,
                  "Form art was compiled before schema fshop changed: its fields may keep old types or checks "
                  "(compile it again: formc art.fm)."))
      << after.out << after.err;
  // Compiled again, it is the schema's own.
  r = compile("art.fm", "______.__  _\n%form\nuse fshop;\n%fields\nprice: article.price;\nsize: article.size;\n");
  ASSERT_EQ(r.status, 0) << r.err;
  zftest::RunResult again = open();
  EXPECT_FALSE(has(again.out + again.err, "compiled before")) << again.out << again.err;
}

// With the server down, a form of its schema says so once, naming the
// server, rather than every field missing its schema.
TEST_F(Live, AServerThatIsDownIsNamedOnce) {
  ASSERT_EQ(server_->stop(), 0);
  zftest::RunResult r = compile("cust.fm", kCust);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "\"cust.fm\", line 8, (E_OPENS_ERROR): Cannot open schema fshop: the database server " +
                             server_->name() + " does not answer (is it running?)"))
      << r.err;
  EXPECT_FALSE(has(r.err, "E_NO_USE_ST")) << r.err;
  size_t errors = 0;
  for (size_t at = r.err.find("(E_"); at != std::string::npos; at = r.err.find("(E_", at + 1)) ++errors;
  EXPECT_EQ(errors, 1u) << r.err;
  server_.reset();
}

}  // namespace
}  // namespace formctest
