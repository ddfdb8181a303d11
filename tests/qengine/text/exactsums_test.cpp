// sum(), total() and avg() of the engine against the evaluator's own on a
// plain connection: exact where every value is a decimal of at most 15
// significant digits, the evaluator's answer (to the last bit) otherwise.
#include "ExactSums.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

class ExactSums : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(sqlite3_open(":memory:", &ours_), SQLITE_OK);
    ASSERT_EQ(sqlite3_open(":memory:", &plain_), SQLITE_OK);
    ASSERT_TRUE(qengine::registerExactSums(ours_)) << sqlite3_errmsg(ours_);
  }
  void TearDown() override {
    sqlite3_close(ours_);
    sqlite3_close(plain_);
  }
  // Every value of `sql`'s rows, a line each: an integer, a real to its 17
  // digits, NULL, or the failure's text.
  static std::string values(sqlite3* db, std::string const& sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return sqlite3_errmsg(db);
    std::string out;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      for (int k = 0; k < sqlite3_column_count(st); ++k) {
        char buf[64];
        switch (sqlite3_column_type(st, k)) {
          case SQLITE_INTEGER: std::snprintf(buf, sizeof buf, "%lld", sqlite3_column_int64(st, k)); break;
          case SQLITE_FLOAT: std::snprintf(buf, sizeof buf, "%.17g r", sqlite3_column_double(st, k)); break;
          default: std::snprintf(buf, sizeof buf, "NULL"); break;
        }
        out += std::string(k ? " " : "") + buf;
      }
      out += "\n";
    }
    if (rc != SQLITE_DONE) out += sqlite3_errmsg(db);
    sqlite3_finalize(st);
    return out;
  }
  std::string ours(std::string const& sql) { return values(ours_, sql); }
  std::string plain(std::string const& sql) { return values(plain_, sql); }

  sqlite3* ours_ = nullptr;
  sqlite3* plain_ = nullptr;
};

// 1,000 values of 123.45 and ten of 0.1, whose reals the evaluator adds
// with an error in the last digits, and the frames of a window, whose
// values are taken out again.
TEST_F(ExactSums, DecimalsAddExactly) {
  std::string const thousand = "WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM s WHERE n < 1000) ";
  EXPECT_EQ(ours(thousand + "SELECT sum(123.45), total(123.45), avg(123.45) FROM s"), "123450 r 123450 r 123.45 r\n");
  EXPECT_EQ(plain(thousand + "SELECT sum(123.45) FROM s"), "123449.99999999801 r\n");
  EXPECT_EQ(ours(thousand + "SELECT sum(-123.45 * (n % 2)) + sum(0.01) FROM s"), "-61715 r\n");
  EXPECT_EQ(ours("WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM s WHERE n < 10) SELECT sum(0.1), "
                 "avg(0.1) FROM s"),
            "1 r 0.10000000000000001 r\n");
  EXPECT_EQ(ours("WITH v(k, x) AS (VALUES (1, 0.1), (2, 0.2), (3, 0.3), (4, '12.5'), (5, 7)) "
                 "SELECT sum(x) OVER (ORDER BY k ROWS BETWEEN 1 PRECEDING AND CURRENT ROW) FROM v"),
            "0.10000000000000001 r\n0.29999999999999999 r\n0.5 r\n12.800000000000001 r\n19.5 r\n");
  // Decimals of different places, and the 15 digits a real holds.
  EXPECT_EQ(ours("WITH v(x) AS (VALUES (0.001), (1000000), (123456789012.345)) SELECT sum(x) FROM v"),
            "123457789012.34599 r\n");
}

// Where a value is no such decimal (or the evaluator's rules decide),
// every answer is the evaluator's own.
TEST_F(ExactSums, OtherwiseTheEvaluatorsAnswer) {
  char const* const cases[] = {
      "WITH v(x) AS (VALUES (1.0 / 3), (1.0 / 3), (1.0 / 3), (0.1)) SELECT sum(x), total(x), avg(x) FROM v",
      "WITH v(x) AS (VALUES (1), (2), (NULL), (40)) SELECT sum(x), total(x), avg(x), typeof(sum(x)) FROM v",
      "WITH v(x) AS (VALUES (NULL)) SELECT sum(x), total(x), avg(x) FROM v",
      "SELECT sum(x), total(x), avg(x) FROM (SELECT 1 AS x) WHERE x > 1",
      "WITH v(x) AS (VALUES ('12.5'), ('abc'), (x'31'), ('3')) SELECT sum(x), total(x), avg(x) FROM v",
      "WITH v(x) AS (VALUES (9223372036854775807), (1)) SELECT sum(x) FROM v",
      "WITH v(x) AS (VALUES (9223372036854775807), (1)) SELECT total(x), avg(x) FROM v",
      "WITH v(x) AS (VALUES (9223372036854775807), (1.5), (1)) SELECT sum(x) FROM v",
      "WITH v(x) AS (VALUES (1e300), (1e300), (-1e300)) SELECT sum(x), avg(x) FROM v",
      "WITH v(x) AS (VALUES (1e308), (1e308)) SELECT sum(x) FROM v",
      "WITH v(k, x) AS (VALUES (1, 1), (2, 2.5), (3, 4), (4, 1.0 / 3)) "
      "SELECT sum(x) OVER (ORDER BY k ROWS BETWEEN 1 PRECEDING AND CURRENT ROW), "
      "avg(x) OVER (ORDER BY k ROWS BETWEEN CURRENT ROW AND 1 FOLLOWING) FROM v",
      "WITH v(g, x) AS (VALUES (1, 2), (1, 3), (2, 4)) SELECT g, sum(DISTINCT x), count(*) FROM v GROUP BY g",
      // The last frame is empty: its values were all taken out.
      "WITH v(k, x) AS (VALUES (1, 1), (2, 2), (3, 0.5)) "
      "SELECT sum(x) OVER w, total(x) OVER w, avg(x) OVER w FROM v WINDOW w AS (ORDER BY k ROWS BETWEEN 1 FOLLOWING "
      "AND 1 FOLLOWING)",
  };
  for (char const* sql : cases) EXPECT_EQ(ours(sql), plain(sql)) << sql;
}

}  // namespace
