// Queries through the proxies against a live server and engine: the
// example join, and the protocol of states, headers and row batches.
#include "Scenarios.h"

using namespace qetest;

namespace {

class Query : public EngineFixture {
protected:
  // Schemas north, south and east, one table "items" each (k key, label):
  // north 1 row, south 2000, east 3.
  void threeSchemas() {
    char const* const names[] = {"north", "south", "east"};
    for (int n = 0; n < 3; ++n) {
      int32_t s = makeSchema(names[n]);
      KeyedTable t = makeKeyed(s, "items", 4, "label", 1, 8);
      ASSERT_GE(t.t, 0);
      int const rows = n == 1 ? 2000 : n + 1;
      for (int k = 1; k <= rows; ++k) addKeyed(t, std::to_string(k), (names[n] + std::to_string(k)).c_str());
      publish(s);
      CloseSchema(s);
    }
  }
};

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

// A table named schema.table is reached without choosing its schema; a
// schema beyond what the library holds open at once closes the one used
// least recently that is not current.
TEST_F(Query, QualifiedNamesReachTheTablesOfOtherSchemas) {
  threeSchemas();
  Environ env;
  // Before a schema is chosen a plain name finds nothing; the refusal says
  // how to reach the table.
  Result none = query(env, "SELECT count(*) FROM items;");
  EXPECT_EQ(none.status, -1);
  EXPECT_EQ(none.error, "no such table: items (no schema chosen: DATABASE name; or name the schema: schema.table)");
  ASSERT_EQ(env.schemaIs(String("north")), 0);
  Result r = query(env, "SELECT n.label, s.label FROM items n JOIN south.items s ON s.k = n.k;");
  ASSERT_EQ(r.status, 9) << r.error;
  EXPECT_EQ(r.rows, (Rows{{Val::text("north1"), Val::text("south1")}}));
  // A third schema: south (not current) gives way, north stays.
  r = query(env, "SELECT count(*) FROM east.items;");
  ASSERT_EQ(r.status, 9) << r.error;
  EXPECT_EQ(r.rows, (Rows{{Val::num(3)}}));
  r = query(env, "SELECT count(*) FROM items; SELECT count(*) FROM south.items;");
  ASSERT_EQ(r.status, 9) << r.error;
  EXPECT_EQ(r.rows, (Rows{{Val::num(1)}, {Val::num(2000)}}));

  // A schema that a statement still reads is not closed under it: the
  // third schema is refused until the rows are read.
  ZQLCmd reading(env);
  reading.set(String("SELECT k, label FROM south.items;"));
  ASSERT_EQ(reading.parse(), 0);
  ASSERT_EQ(reading.startRun(), 0);
  ASSERT_EQ(reading.run(), 0);
  ASSERT_TRUE(reading.hasOutput());
  ASSERT_EQ(reading.getRow(), 0);
  Result busy = query(env, "SELECT count(*) FROM east.items;");
  EXPECT_EQ(busy.status, -1);
  EXPECT_NE(busy.error.find("south"), std::string::npos) << busy.error;
  int32_t n = 1;
  while (reading.getRow() == 0) {
    ++n;
    Num k;
    reading.columnValue(0, k);
    ASSERT_EQ(toInt(k), n);
  }
  EXPECT_EQ(n, 2000);
  EXPECT_EQ(reading.run(), 9);
  EXPECT_EQ(query(env, "SELECT count(*) FROM east.items;").rows, (Rows{{Val::num(3)}}));
}

// A command compiled while its schema was open, run again after that
// schema was closed to make room for another, opens it again: the same
// rows, its parameters still bound.
TEST_F(Query, ACommandWhoseSchemaWasClosedOpensItAgainWhenRunAgain) {
  threeSchemas();
  Environ env;
  ASSERT_EQ(env.schemaIs(String("north")), 0);
  ZQLCmd cmd(env);
  cmd.set(String("SELECT count(*), max(label) FROM south.items WHERE k <= ?;"));
  ASSERT_EQ(cmd.parse(), 0) << toCharPtr(cmd.errorDesc());
  ASSERT_EQ(cmd.parameterIs(1, int32_t(10)), 0);
  Rows const want{{Val::num(10), Val::text("south9")}};
  EXPECT_EQ(rowsOf(cmd), want);
  // east closes south (north is current).
  EXPECT_EQ(query(env, "SELECT count(*) FROM east.items;").rows, (Rows{{Val::num(3)}}));
  EXPECT_EQ(rowsOf(cmd), want);
  // Closed again while the command waits between two of its steps.
  ZQLCmd two(env);
  two.set(String("SELECT count(*) FROM east.items; SELECT count(*) FROM south.items;"));
  ASSERT_EQ(two.parse(), 0) << toCharPtr(two.errorDesc());
  ASSERT_EQ(two.startRun(), 0);
  ASSERT_EQ(two.run(), 0) << toCharPtr(two.errorDesc());
  ASSERT_TRUE(two.hasOutput());
  while (two.getRow() == 0) {}
  EXPECT_EQ(query(env, "SELECT count(*) FROM east.items;").status, 9);
  ASSERT_EQ(two.run(), 0) << toCharPtr(two.errorDesc());
  ASSERT_TRUE(two.hasOutput());
  ASSERT_EQ(two.getRow(), 0);
  EXPECT_EQ(rowOf(two), (Row{Val::num(2000)}));
  EXPECT_EQ(two.run(), 9);
  // INSERTs of one shape in two schemas: each reaches its own.
  Result w = query(env,
                   "DATABASE north; INSERT INTO items VALUES (10, \"n10\"); DATABASE east; "
                   "INSERT INTO items VALUES (10, \"e10\"); DATABASE north;");
  ASSERT_EQ(w.status, 9) << w.error;
  EXPECT_EQ(query(env, "SELECT label FROM items WHERE k = 10; SELECT label FROM east.items WHERE k = 10;").rows,
            (Rows{{Val::text("n10")}, {Val::text("e10")}}));
}

// The same text run again (a statement compiled once and kept for its
// text, on a command used again) answers for the schemas and parameters
// of the moment it runs: another current schema with a table of the same
// name and other columns, a schema attached since, parameters not given
// again, and a statement that failed before.
TEST_F(Query, ATextRunAgainAnswersForTheSchemasAndParametersOfNow) {
  threeSchemas();
  {
    int32_t s = makeSchema("west");
    KeyedTable t = makeKeyed(s, "items", 4, "code", 0, 6);
    ASSERT_GE(t.t, 0);
    addKeyed(t, "1", "41");
    addKeyed(t, "2", "42");
    publish(s);
    CloseSchema(s);
  }
  Environ env;
  char const* const all = "SELECT * FROM items ORDER BY k;";
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(query(env, "DATABASE north;").status, 9);
    Result r = query(env, all);
    ASSERT_EQ(r.status, 9) << r.error;
    EXPECT_EQ(r.names, (std::vector<std::string>{"k", "label"}));
    EXPECT_EQ(r.rows, (Rows{{Val::num(1), Val::text("north1")}}));
    ASSERT_EQ(query(env, "DATABASE west;").status, 9);
    r = query(env, all);
    ASSERT_EQ(r.status, 9) << r.error;
    EXPECT_EQ(r.names, (std::vector<std::string>{"k", "code"}));
    EXPECT_EQ(r.rows, (Rows{{Val::num(1), Val::num(41)}, {Val::num(2), Val::num(42)}}));
  }
  // A table of a schema attached by the statement itself.
  EXPECT_EQ(query(env, "SELECT count(*) FROM east.items;").rows, (Rows{{Val::num(3)}}));
  EXPECT_EQ(query(env, "SELECT count(*) FROM east.items;").rows, (Rows{{Val::num(3)}}));

  // A parameter given to one command is not given to the next of the text.
  char const* const param = "SELECT ? IS NULL, count(*) FROM items WHERE k <= ?;";
  {
    ZQLCmd cmd(env);
    cmd.set(String(param));
    ASSERT_EQ(cmd.parse(), 0) << toCharPtr(cmd.errorDesc());
    ASSERT_EQ(cmd.parameterIs(1, int32_t(5)), 0);
    ASSERT_EQ(cmd.parameterIs(2, int32_t(1)), 0);
    EXPECT_EQ(rowsOf(cmd), (Rows{{Val::num(0), Val::num(1)}}));
  }
  EXPECT_EQ(query(env, param).rows, (Rows{{Val::num(1), Val::num(0)}}));

  // A failure, and the same text again: the same failure; then the rest.
  char const* const dup = "INSERT INTO items VALUES (1, 7); INSERT INTO items VALUES (3, 43);";
  for (int round = 0; round < 2; ++round) {
    Result r = query(env, dup);
    EXPECT_EQ(r.status, -1);
    EXPECT_NE(r.error, "");
  }
  char const* const overflow = "SELECT abs(k - 9223372036854775807 - 2) FROM items;";
  for (int round = 0; round < 2; ++round) EXPECT_EQ(query(env, overflow).status, -1);
  EXPECT_EQ(query(env, all).rows, (Rows{{Val::num(1), Val::num(41)}, {Val::num(2), Val::num(42)}}));
  Result w = query(env, "INSERT INTO items VALUES (3, 43);");
  ASSERT_EQ(w.status, 9) << w.error;
  EXPECT_EQ(query(env, all).rows.size(), 3u);
}

// A braced block of the query tool is one text: its changes run in one
// step of one command, inside the transaction the script holds.
TEST_F(Query, TheQueryToolRunsABracedBlockOfChangesAsOneText) {
  int32_t s = makeSchema("shop");
  Shop shop;
  ASSERT_TRUE(shop.make(s, 5, 5, nullptr));
  publish(s);
  zftest::RunResult r = zftest::runProgram(
      {zftest::binPath("zql"), "-command",
       "database shop; begin work; { insert into customer values (801, \"a\", \"Agen\"); "
       "insert into customer values (802, \"b\", \"Albi\"); update customer set city = \"Auch\" where custno = 1; } "
       "commit work;"},
      "", {}, 120);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  Environ env;
  ASSERT_EQ(env.schemaIs(String("shop")), 0);
  EXPECT_EQ(
      query(env, "SELECT custno, city FROM customer WHERE custno IN (1, 801, 802) ORDER BY custno;").rows,
      (Rows{{Val::num(1), Val::text("Auch")}, {Val::num(801), Val::text("Agen")}, {Val::num(802), Val::text("Albi")}}));
}

// The query tool writes a statement's rows where its output clause says.
TEST_F(Query, TheQueryToolWritesTheRowsWhereTheOutputClauseSays) {
  int32_t s = makeSchema("shop");
  Shop shop;
  ASSERT_TRUE(shop.make(s, 5, 5, nullptr));
  publish(s);
  zftest::TempDir out;
  std::string const file = out.file("x.txt");
  zftest::RunResult r = zftest::runProgram(
      {zftest::binPath("zql"), "-command",
       "database shop; select custno, city from customer where custno <= 2 order by custno output delimited by "
       "\"|\" to file \"" +
           file + "\";"},
      "", {}, 120);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("Lyon"), std::string::npos) << r.out;  // not on standard output
  std::string const text = zftest::readFile(file);
  EXPECT_NE(text.find(std::string("1|") + Shop::cityOf(1)), std::string::npos) << text;
  EXPECT_NE(text.find(std::string("2|") + Shop::cityOf(2)), std::string::npos) << text;
}

}  // namespace
