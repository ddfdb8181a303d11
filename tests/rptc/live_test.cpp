// The compiler against a live server: a report over tables of two schemas
// (created by ddlc) compiles into a compiled report that the loader reads
// back equal to the model compiled in process, and a header equal to its
// golden; dictionary fields that do not exist or do not agree are refused.
#include "RptcSupport.h"

#include "Header.h"

#include <zfound/String.h>
// After the foundation: the interface's TimeStamp() call hides the class.
#include <dbm/DbInterface.h>
#include <zeph/Dict.h>
#include <zeph/Report.h>

#include "TestServer.h"

#include <unistd.h>

#include <cstdio>
#include <memory>

namespace rptctest {
namespace {

// Schema source compiled by ddlc in SetUp; the report's code, name and hired fields come from its
// table person.
char const* const kStaff =
    "schema staff descr \"the staff\";\n"
    "table person (\n"
    "  code int primary key,\n"
    "  name char(20),\n"
    "  hired date,\n"
    ");\n";

// A second schema, so the report's fields span two schemas: salary and bonus come from money,
// which the loaded model lists at schema index 1.
char const* const kMoney =
    "schema money descr \"the pay\";\n"
    "table pay (\n"
    "  code int primary key,\n"
    "  salary num(8,2),\n"
    "  bonus num(6,2),\n"
    ");\n";

// Three zones (title, detail, total) over fields that name dictionary fields by table and field,
// by schema, table and field, or with the field part left out. The computed yearly field has no
// dictionary field and is marked null zeros.
char const* const kPay =
    "%title(PAGE) before page\n"
    "Staff and pay                         page ___\n"
    "\n"
    "%detail(code, name, hired, salary, bonus, salary * 12 : yearly) if salary > 0\n"
    "____ ____________________ __/__/____ _____.__ ____.__ ______.__\n"
    "%total(SUM(salary)) after report\n"
    "Total                                        ______.__\n"
    "%report\n"
    "use staff, money;\n"
    "flength = 60;\n"
    "output to stdout;\n"
    "%fields\n"
    "code: person.code;\n"
    "name: staff.person.;\n"
    "hired: person.;\n"
    "salary: money.pay.salary;\n"
    "bonus: money.pay.;\n"
    "yearly: null zeros;\n";

class Live : public ::testing::Test {
protected:
  // The order matters: the server must run before OMBREL and SERVERS point at it, and both schemas
  // must exist in it before any test compiles a report that uses them.
  void SetUp() override {
    zftest::startUpOnce("rptctest-1.0");
    // Without root the test is skipped before a server is made, so TearDown finds server_ null.
    if (geteuid() != 0) GTEST_SKIP() << "the server must be started by root";
    server_ = std::make_unique<zftest::TestServer>("rptcsrv");
    ASSERT_TRUE(server_->start()) << server_->log();
    ombrel_ = std::make_unique<zftest::ScopedEnv>("OMBREL", server_->dir().path());
    servers_ = std::make_unique<zftest::ScopedEnv>("SERVERS", server_->name());
    char const* built = std::getenv("DATADIR");
    work_.write("data/english/.keep", "");
    // The work directory's data is searched before the built one; when DATADIR is unset the list
    // ends in an empty entry.
    dataDir_ = work_.file("data") + ":" + (built ? built : "");
    data_ = std::make_unique<zftest::ScopedEnv>("DATADIR", dataDir_);
    // An ASSERT failure inside this loop ends SetUp at the first schema that ddlc refuses.
    for (auto const& [file, text] : {std::pair{"staff.sc", kStaff}, std::pair{"money.sc", kMoney}}) {
      work_.write(file, text);
      zftest::RunResult r = run("ddlc", {"-b", "-k", file});
      ASSERT_EQ(r.status, 0) << r.err;
    }
    ASSERT_TRUE(server_->listsSchema("staff"));
    ASSERT_TRUE(server_->listsSchema("money"));
  }
  // Schemas opened in process are closed before their server stops.
  void TearDown() override {
    CloseAllSchemas();
    if (server_) server_->stop();
  }

  // Runs the program through the shell so that it starts in the work directory, and gives it the
  // same environment that the fixture set for the in-process code.
  zftest::RunResult run(std::string const& program, std::vector<std::string> const& args) {
    std::string cmd = "cd '" + work_.path() + "' && exec '" + zftest::binPath(program) + "'";
    for (auto const& a : args) cmd += " '" + a + "'";
    return zftest::runProgram({"/bin/sh", "-c", cmd}, "",
                              {{"OMBREL", server_->dir().path()}, {"SERVERS", server_->name()}, {"DATADIR", dataDir_}},
                              120);
  }

  std::unique_ptr<zftest::TestServer> server_;
  std::unique_ptr<zftest::ScopedEnv> ombrel_, servers_, data_;
  zftest::TempDir work_;
  std::string dataDir_;
};

TEST_F(Live, AReportOverTwoSchemasReadsBackEqualWithItsGoldenHeader) {
  work_.write("pay.rp", kPay);
  // With -w an empty standard error means the report compiled without a single warning.
  zftest::RunResult r = run("rptc", {"-b", "-h", "-w", "pay.rp"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");

  std::string golden = zftest::readFile(std::string(RPTC_GOLDEN_DIR) + "/pay.rph");
  EXPECT_EQ(zftest::readFile(work_.file("pay.rph")), golden);

  FILE* f = std::fopen(work_.file("pay.rpo").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::string why;
  std::unique_ptr<ReportRep> loaded = ReportRep::load(f, why);
  std::fclose(f);
  ASSERT_NE(loaded, nullptr) << why;

  // The in-process compile starts with no schema open, as the separate rptc process did.
  CloseAllSchemas();
  Compiled c = compile(kPay, false, "pay");
  ASSERT_TRUE(c.result.ok) << c.messages;
  EXPECT_TRUE(c.report().equals(*loaded, &why)) << why;
  // Model equality alone could miss a difference in layout, so the stored bytes are compared with
  // the file as well.
  EXPECT_EQ(c.report().storeBytes(), zftest::readFile(work_.file("pay.rpo")));

  // What the model holds: the schemas, the fields in their declared order
  // with their dictionary fields, the zones.
  ASSERT_EQ(loaded->nSchemas(), 2);
  EXPECT_EQ(zftest::str(loaded->schemaName(1)), "money");
  ASSERT_EQ(loaded->nFields(), 5);
  ASSERT_EQ(loaded->nOrderFlds(), 5);
  RpFieldRep* salary = loaded->field(String("salary"));
  EXPECT_EQ(salary->type, kRpNum);
  EXPECT_EQ(salary->length, 8);
  EXPECT_EQ(salary->decimals, 2);
  // The top byte of dbField holds the schema's index: salary is in money (1), name is in staff
  // (0).
  EXPECT_EQ(salary->dbField >> 24, 1);
  EXPECT_EQ(loaded->field(String("name"))->dbField >> 24, 0);
  EXPECT_EQ(loaded->field(String("name"))->length, 20);
  EXPECT_NE(loaded->field(String("hired"))->dbField, -1);
  ASSERT_EQ(loaded->nZones(), 3);
  // Zones are counted from 0, so zone 1 is the detail zone; its six expressions run from code to
  // yearly, and expression 5 is yearly.
  EXPECT_EQ(loaded->zone(1L)->nExprs(), 6);
  EXPECT_TRUE(loaded->zone(1L)->findExpr(5)->flags & RpZoneExpr::kNullZeros);
  EXPECT_EQ(loaded->flength.value, 60);
}

TEST_F(Live, DictionaryFieldsThatDoNotExistOrDisagreeAreRefused) {
  struct Case {
    char const* key;
    char const* decl;
  };
  Case const cases[] = {
      {"BAD_FIELD", "a: person.nosuch;"}, {"BAD_FIELD", "a: nosuch.code;"},    {"SCH_NODEF", "a: other.person.code;"},
      {"INCP_DBTYPE", "d: person.name;"}, {"INCP_DBTYPE", "b: person.hired;"},
  };
  for (Case const& k : cases) {
    // Each case starts with no schema open, so no case depends on the schemas an earlier case
    // opened.
    CloseAllSchemas();
    std::string source = std::string("%z(a, d, b)\n____ __/__/__ ___?\n%report\nuse staff;\n%fields\n") + k.decl + "\n";
    Compiled c = compile(source);
    EXPECT_FALSE(c.result.ok) << k.decl;
    EXPECT_TRUE(has(c.messages, std::string("\"t.rp\", line 6, (") + k.key + "): ")) << k.decl << ":\n" << c.messages;
  }
}

}  // namespace
}  // namespace rptctest
