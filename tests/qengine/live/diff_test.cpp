// The differential suite: one generator writes the same rows through the
// database interface and into a native SQLite file; every query gives the
// same rows through the engine as SQLite gives on the file (compared
// sorted when the query has no ORDER BY). Also the values that only the
// engine has: numbers of more than 15 digits and the warnings of lost
// digits.
#include "DiffData.h"

using namespace qetest;

namespace {

class Differential : public EngineFixture {};

TEST_F(Differential, EveryQueryGivesTheRowsOfTheEvaluatorOnTheNativeFile) {
  zftest::TempDir nat;
  sqlite3* native = nullptr;
  ASSERT_EQ(sqlite3_open(nat.file("diff.db").c_str(), &native), SQLITE_OK);
  int32_t s = makeSchema("diff");
  Data data;
  ASSERT_TRUE(data.make(s, native));
  publish(s);

  Environ env;
  ASSERT_EQ(env.schemaIs(String("diff")), 0);
  EXPECT_GE(compareQueries(env, native), 95);
  sqlite3_close(native);
}

TEST_F(Differential, WritesLeaveTheRowsTheEvaluatorLeavesOnTheNativeFile) {
  zftest::TempDir nat;
  sqlite3* native = nullptr;
  ASSERT_EQ(sqlite3_open(nat.file("diff.db").c_str(), &native), SQLITE_OK);
  int32_t s = makeSchema("diff");
  Data data;
  ASSERT_TRUE(data.make(s, native));
  publish(s);
  Environ env;
  ASSERT_EQ(env.schemaIs(String("diff")), 0);
  compareWrites(env, native);
  sqlite3_close(native);
}

// A NUM(28,6) field of more than 15 significant digits: a plain column
// passes it through exactly; a computation with it warns, and with
// warnings as errors fails. Two such values that the evaluator holds as
// one real come back with 15 digits and the warning.
TEST_F(Differential, NumbersOfMoreThanFifteenDigitsPassThroughAndTheirComputationsWarn) {
  int32_t s = makeSchema("exact");
  KeyedTable wide = makeKeyed(s, "wide", 4, "v", 0, 28, 6);
  ASSERT_GE(wide.t, 0);
  char const* const values[] = {"1234567890123456123456", "9876543210987654654321", "-999999999999999999999"};
  for (int i = 0; i < 3; ++i) addKeyed(wide, std::to_string(i + 1), values[i]);
  publish(s);

  Environ env;
  ASSERT_EQ(env.schemaIs(String("exact")), 0);
  ZQLCmd cmd(env);
  cmd.set(String("SELECT k, v FROM wide ORDER BY k;"));
  ASSERT_EQ(cmd.parse(), 0);
  ASSERT_EQ(cmd.startRun(), 0);
  ASSERT_EQ(cmd.run(), 0);
  ASSERT_TRUE(cmd.hasOutput());
  char const* const exact[] = {"1234567890123456.123456", "9876543210987654.654321", "-999999999999999.999999"};
  for (char const* e : exact) {
    ASSERT_EQ(cmd.getRow(), 0);
    Num v;
    cmd.columnValue(1, v);
    EXPECT_EQ(std::string(toCharPtr(v, 255, 6)), e);
  }
  EXPECT_EQ(cmd.getRow(), 10);
  EXPECT_EQ(std::string(toCharPtr(cmd.errorDesc())), "");

  // Two values one real apart: neither is known exactly.
  addKeyed(wide, "4", "1234567890123456123457");
  ZQLCmd twins(env);
  twins.set(String("SELECT v FROM wide WHERE k IN (1, 4);"));
  ASSERT_EQ(twins.parse(), 0);
  ASSERT_EQ(twins.startRun(), 0);
  ASSERT_EQ(twins.run(), 0);
  ASSERT_TRUE(twins.hasOutput());
  while (twins.getRow() == 0) {}
  EXPECT_NE(std::string(toCharPtr(twins.errorDesc())).find("15"), std::string::npos);

  // A sum of them loses digits: a warning, or a failure after warningsAre.
  Result r = query(env, "SELECT sum(v) FROM wide;");
  ASSERT_EQ(r.status, 9);
  ZQLCmd sum(env);
  sum.set(String("SELECT sum(v) * 1 FROM wide;"));
  ASSERT_EQ(sum.parse(), 0);
  ASSERT_EQ(sum.startRun(), 0);
  ASSERT_EQ(sum.run(), 0);
  ASSERT_TRUE(sum.hasOutput());
  while (sum.getRow() == 0) {}
  EXPECT_NE(std::string(toCharPtr(sum.errorDesc())).find("15"), std::string::npos);
  ASSERT_EQ(env.warningsAre(true), 0);
  r = query(env, "SELECT sum(v) FROM wide;");
  EXPECT_EQ(r.status, -1);
  EXPECT_NE(r.error.find("15"), std::string::npos) << r.error;
}

}  // namespace
