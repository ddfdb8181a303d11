// Queries through the proxies against a live server and engine: the
// example join, and the protocol of states, headers and row batches.
#include "EngineFixture.h"

using namespace qetest;

namespace {

class Query : public EngineFixture {};

TEST_F(Query, AJoinWithGroupingGivesTheRowsOfTheEvaluatorOnANativeFile) {
  zftest::TempDir nat;
  sqlite3* native = nullptr;
  ASSERT_EQ(sqlite3_open(nat.file("shop.db").c_str(), &native), SQLITE_OK);
  int32_t s = makeSchema("shop");
  Shop shop;
  ASSERT_TRUE(shop.make(s, 40, 400, native));
  publish(s);

  Environ env;
  ASSERT_TRUE(env.connected()) << toCharPtr(env.errorDesc());
  std::string const sql =
      "SELECT c.name, COUNT(*) AS n, SUM(o.total) AS sum FROM customer c JOIN orders o ON o.custno = c.custno "
      "WHERE c.city = %Paris% GROUP BY c.name ORDER BY sum DESC, c.name";
  std::string tool = sql, nat2 = sql;
  tool.replace(tool.find("%Paris%"), 7, "\"Paris\"");
  nat2.replace(nat2.find("%Paris%"), 7, "'Paris'");
  Result r = query(env, "DATABASE shop; " + tool + ";");
  ASSERT_EQ(r.status, 9) << r.error << engine_->log();
  Rows expect = nativeRows(native, nat2);
  ASSERT_FALSE(expect.empty());
  EXPECT_EQ(r.rows, expect) << "engine:\n" << show(r.rows) << "native:\n" << show(expect);
  sqlite3_close(native);
}

// The database server reads a table through its indexes only, and a table
// without one holds no record: it reads as empty.
TEST_F(Query, ATableWithoutAnIndexReadsAsEmpty) {
  int32_t s = makeSchema("plain");
  int32_t t = CreateTable(s, "notes", "", 0, 0, 1);
  ASSERT_GE(t, 0);
  ASSERT_GE(AddTabField(t, "n", "", 0, 0, 0, 4, 0, 0, nullptr, nullptr), 0);
  publish(s);
  Environ env;
  ASSERT_EQ(env.schemaIs(String("plain")), 0);
  Result r = query(env, "SELECT count(*), max(n) FROM notes;");
  ASSERT_EQ(r.status, 9) << r.error;
  EXPECT_EQ(r.rows, (Rows{{Val::num(0), Val::null()}}));
  ZQLCmd cmd(env);
  cmd.set(String("SELECT n FROM notes;"));
  EXPECT_NE(std::string(toCharPtr(cmd.explainQuery())).find("scan by record number"), std::string::npos);
}

}  // namespace
