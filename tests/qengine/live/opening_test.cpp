// The engine opens the tables a statement names, not its schema's all: a
// table the database server refuses (set aside as damaged) fails the
// statements that name it, with the server's reason, and every other table
// of the schema is served; a plain name still finds the current schema's
// table before another schema's of the same name.
#include "EngineFixture.h"

#include <filesystem>

using namespace qetest;

namespace {

class Opening : public EngineFixture {};

TEST_F(Opening, ADamagedTableFailsOnlyTheStatementsThatNameIt) {
  int32_t s = makeSchema("h5sec");
  char const* const names[] = {"alpha", "beta", "gamma"};
  for (char const* name : names) {
    KeyedTable t = makeKeyed(s, name, 4, "label", 1, 8);
    ASSERT_GE(t.t, 0) << name;
    for (int k = 1; k <= 30; ++k) ASSERT_EQ(addKeyed(t, std::to_string(k), name), 0);
  }
  publish(s);
  CloseAllSchemas();
  // beta's index file lost while the server is down: the server sets the
  // table aside at its next start.
  ASSERT_EQ(db_->stop(), 0) << db_->log();
  int removed = 0;
  for (auto const& e : std::filesystem::directory_iterator(db_->dbase() + "/h5sec")) {
    std::string const file = e.path().filename().string();
    if (file.rfind("_beta.i", 0) == 0) removed += std::filesystem::remove(e.path()) ? 1 : 0;
  }
  ASSERT_EQ(removed, 1);
  ASSERT_TRUE(db_->start()) << db_->log();

  Environ env;
  ASSERT_EQ(env.schemaIs(String("h5sec")), 0) << toCharPtr(env.errorDesc());
  for (char const* sql : {"SELECT count(*) FROM alpha;", "SELECT count(*) FROM h5sec.gamma;",
                          "SELECT count(*) FROM alpha a JOIN gamma g ON g.k = a.k;"}) {
    Result r = query(env, sql);
    ASSERT_EQ(r.status, 9) << sql << ": " << r.error << engine_->log();
    EXPECT_EQ(r.rows, (Rows{{Val::num(30)}})) << sql;
  }
  for (char const* sql :
       {"SELECT count(*) FROM beta;", "SELECT * FROM alpha a JOIN beta b ON b.k = a.k;", "SELECT k FROM h5sec.beta;"}) {
    Result r = query(env, sql);
    EXPECT_EQ(r.status, -1) << sql;
    EXPECT_NE(r.error.find("table h5sec.beta is damaged"), std::string::npos) << sql << ": " << r.error;
  }
  // Still served after the refusals, and from a session that never chose
  // the schema.
  Environ other;
  Result r = query(other, "SELECT count(*) FROM h5sec.alpha;");
  ASSERT_EQ(r.status, 9) << r.error;
  EXPECT_EQ(r.rows, (Rows{{Val::num(30)}}));
}

// Another schema's table of the same name, named first with its schema,
// does not take the place of the current schema's for a plain name.
TEST_F(Opening, APlainNameFindsTheCurrentSchemasTable) {
  for (char const* name : {"north", "south"}) {
    int32_t s = makeSchema(name);
    KeyedTable t = makeKeyed(s, "items", 4, "label", 1, 8);
    ASSERT_GE(t.t, 0);
    int const rows = std::string(name) == "north" ? 1 : 5;
    for (int k = 1; k <= rows; ++k) addKeyed(t, std::to_string(k), name);
    publish(s);
    CloseSchema(s);
  }
  Environ env;
  ASSERT_EQ(env.schemaIs(String("north")), 0);
  Result r = query(env, "SELECT count(*) FROM south.items;");
  ASSERT_EQ(r.status, 9) << r.error;
  EXPECT_EQ(r.rows, (Rows{{Val::num(5)}}));
  r = query(env, "SELECT count(*) FROM items;");
  ASSERT_EQ(r.status, 9) << r.error;
  EXPECT_EQ(r.rows, (Rows{{Val::num(1)}}));
}

}  // namespace
