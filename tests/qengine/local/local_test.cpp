// qengine-local: the same engine over local schema files (libzxdb_s under
// "dbase"), no database server. The tables are written by this process
// through the local library; the engine reads them from the same files.
#include "../live/EngineFixture.h"

using namespace qetest;

namespace {

class Local : public ::testing::Test {
protected:
  void SetUp() override {
    zftest::startUpOnce("qenginelocaltest");
    if (geteuid() != 0) GTEST_SKIP() << "the engine is started as root here";
    dir_ = std::make_unique<zftest::TempDir>();
    mkdir(dir_->file("db").c_str(), 0755);
    dbase_ = std::make_unique<zftest::ScopedEnv>("dbase", dir_->file("db"));
    ombrel_ = std::make_unique<zftest::ScopedEnv>("OMBREL", dir_->path());
    servers_ = std::make_unique<zftest::ScopedEnv>("SERVERS", "qeng");
    engine_ = std::make_unique<zftest::TestServer>(*dir_, "qeng", "Schemas\tEnviron\n");
    engine_->setProgram("qengine-local");
    ASSERT_TRUE(engine_->start()) << engine_->log();
  }
  void TearDown() override {
    CloseAllSchemas();
    if (engine_) engine_->terminate();
  }
  std::unique_ptr<zftest::TempDir> dir_;
  std::unique_ptr<zftest::ScopedEnv> dbase_, ombrel_, servers_;
  std::unique_ptr<zftest::TestServer> engine_;
};

TEST_F(Local, TheLocalEngineReadsLocalSchemasByTheirIndexes) {
  zftest::TempDir nat;
  sqlite3* native = nullptr;
  ASSERT_EQ(sqlite3_open(nat.file("shop.db").c_str(), &native), SQLITE_OK);
  int32_t s = CreateSchema("shop", "local");
  ASSERT_GE(s, 0);
  Shop shop;
  ASSERT_TRUE(shop.make(s, 30, 200, native));
  CloseSchema(s);

  Environ env;
  ASSERT_TRUE(env.connected()) << toCharPtr(env.errorDesc());
  String list;
  ASSERT_EQ(env.getSchemas(list), 0) << toCharPtr(Exception::last().message());
  EXPECT_EQ(std::string(toCharPtr(list)), "shop");
  ASSERT_EQ(env.schemaIs(String("shop")), 0) << toCharPtr(Exception::last().message());
  std::string const sql =
      "SELECT c.city, count(*), sum(o.total) FROM customer c JOIN orders o ON o.custno = c.custno "
      "WHERE o.odate >= '2024-06-01' GROUP BY c.city ORDER BY c.city";
  std::string tool = sql;
  for (char& c : tool)
    if (c == '\'') c = '"';
  Result r = query(env, tool + ";");
  ASSERT_EQ(r.status, 9) << r.error << engine_->log();
  Rows want = nativeRows(native, sql);
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(r.rows, want) << "engine:\n" << show(r.rows) << "native:\n" << show(want);

  ZQLCmd cmd(env);
  cmd.set(String("SELECT name FROM customer WHERE custno = 7;"));
  std::string plan = toCharPtr(cmd.explainQuery());
  EXPECT_NE(plan.find("point read by index bycustno"), std::string::npos) << plan;
  EXPECT_EQ(query(env, "SELECT name FROM customer WHERE custno = 7;").rows, (Rows{{Val::text("cust7")}}));
  sqlite3_close(native);
}

}  // namespace
