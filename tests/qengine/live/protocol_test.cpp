// The engine's protocol through the proxies (states, row header, batches,
// errors, the Environ methods) and through a raw client (object ids of
// another client, requests the engine does not serve).
#include "Scenarios.h"

#include "ChildRun.h"
#include "RawClient.h"
#include "RequestBody.h"

#include <unistd.h>

#include <iterator>
#include <string>
#include <vector>

using namespace qetest;

namespace {

constexpr int32_t kControl = 0x70000000;

class Protocol : public EngineFixture {
protected:
  void SetUp() override {
    EngineFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    schema_ = makeSchema("shop");
    ASSERT_TRUE(shop_.make(schema_, 10, 30, nullptr));
    publish(schema_);
  }
  // The city of a customer as this process reads it through the database
  // interface, "(none)" when there is no such customer.
  std::string directCity(int custno) {
    InitRecord(shop_.customer);
    SFld(shop_.fCustno, 0, std::to_string(custno).c_str());
    if (GetRecord(shop_.customer, 1, 0, 0) < 0) return "(none)";
    char city[64] = {};
    GetFld(shop_.fCity, 0, city, sizeof city);
    return city;
  }
  int32_t schema_ = -1;
  Shop shop_;
};

TEST_F(Protocol, NoRowsGiveTenAtTheFirstGetRowAndThreeRowsComeInOneBatch) {
  Environ env;
  ASSERT_TRUE(env.connected());
  ASSERT_EQ(env.schemaIs(String("shop")), 0);
  {
    ZQLCmd cmd(env);
    startRows(cmd, "SELECT name FROM customer WHERE custno > 100;");
    EXPECT_EQ(cmd.getRow(), 10);
    EXPECT_EQ(cmd.run(), 9);
  }
  ZQLCmd cmd(env);
  startRows(cmd, "SELECT custno FROM customer WHERE custno <= 3 ORDER BY custno;");
  for (int i = 1; i <= 3; ++i) {
    ASSERT_EQ(cmd.getRow(), 0);
    EXPECT_EQ(cmd.batchSize(), 3);  // one request brought all three
    EXPECT_EQ(cmd.currentRow(), i - 1);
    int32_t v = 0;
    Num n;
    ASSERT_EQ(cmd.columnValue(0, n), 0);
    EXPECT_EQ(toInt(n), i);
    EXPECT_EQ(cmd.columnValue(1, v), -1);  // no such column
  }
  EXPECT_EQ(cmd.getRow(), 10);  // a new request: no more rows
  EXPECT_EQ(cmd.rowCount(), 3);
  EXPECT_EQ(cmd.run(), 9);
  EXPECT_EQ(cmd.state(), 9);
}

// Requests in a row (set and parse; start, run and the row question) give
// the answers of the calls made one by one, a failure included, and leave
// the connection in step for the requests after them.
TEST_F(Protocol, RequestsInARowAnswerAsTheCallsOneByOne) {
  Environ env;
  ASSERT_TRUE(env.connected());
  ASSERT_EQ(env.schemaIs(String("shop")), 0);
  bool output = true;
  {
    ZQLCmd cmd(env);
    ASSERT_EQ(cmd.setAndParse(String("SELECT custno, name FROM customer WHERE custno <= 2 ORDER BY custno;")), 0);
    ASSERT_EQ(cmd.startAndRun(output), 0);
    EXPECT_TRUE(output);
    EXPECT_EQ(cmd.ncols(), 2);
    Num n;
    for (int i = 1; i <= 2; ++i) {
      ASSERT_EQ(cmd.getRow(), 0);
      ASSERT_EQ(cmd.columnValue(0, n), 0);
      EXPECT_EQ(toInt(n), i);
    }
    EXPECT_EQ(cmd.getRow(), 10);
    EXPECT_EQ(cmd.run(), 9);
    // Run again: the same rows.
    ASSERT_EQ(cmd.startAndRun(output), 0);
    EXPECT_TRUE(output);
    ASSERT_EQ(cmd.getRow(), 0);
    ASSERT_EQ(cmd.columnValue(0, n), 0);
    EXPECT_EQ(toInt(n), 1);
  }
  {
    // A text that does not compile: parse's failure and its text.
    ZQLCmd cmd(env);
    EXPECT_EQ(cmd.setAndParse(String("SELECT nosuch FROM customer;")), -1);
    EXPECT_NE(std::string(toCharPtr(cmd.errorDesc())).find("nosuch"), std::string::npos);
    EXPECT_EQ(cmd.startAndRun(output), -1);
    EXPECT_FALSE(output);
  }
  {
    // A statement without rows.
    ZQLCmd cmd(env);
    ASSERT_EQ(cmd.setAndParse(String("UPDATE customer SET city = \"Rome\" WHERE custno = 1;")), 0);
    EXPECT_EQ(cmd.startAndRun(output), 0);
    EXPECT_FALSE(output);
    EXPECT_EQ(cmd.run(), 9);
  }
  EXPECT_EQ(directCity(1), "Rome");
  // The connection is in step: a plain call after them gets its own answer.
  ZQLCmd cmd(env);
  startRows(cmd, "SELECT name FROM customer WHERE custno = 2;");
  EXPECT_EQ(cmd.getRow(), 0);
}

// A batch may tell that the rows, or the text, end with it; the proxy then
// answers the next getRow and run itself. Every answer, and the engine's
// state and counts after them, are those of the calls sent one by one:
// the end is told only when nothing is left to run or to fail.
TEST_F(Protocol, TheEndToldWithABatchAnswersAsTheCallsWould) {
  Environ env;
  ASSERT_TRUE(env.connected());
  ASSERT_EQ(env.schemaIs(String("shop")), 0);
  std::string const numbers = "WITH RECURSIVE k(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM k WHERE n < 5000) ";
  std::string const overflow = "abs(-9223372036854775807 - 1)";
  struct Case {
    std::string text;
    // Per step with rows: its row count and last value; then the answers.
    std::string seen;
  } const cases[] = {
      {"SELECT name FROM customer WHERE custno > 100;", "[0] 10 run 9 state 9 count 0"},
      {"SELECT custno FROM customer WHERE custno = 2;", "[1:2] 10 run 9 state 9 count 1"},
      {numbers + "SELECT n FROM k;", "[5000:5000] 10 run 9 state 9 count 5000"},
      {"SELECT 1; SELECT 2;", "[1:1] 10 run 0 [1:2] 10 run 9 state 9 count 1"},
      // A change after the query: its run is no end of the text.
      {"SELECT custno FROM customer WHERE custno = 1; UPDATE customer SET city = \"Oslo\" WHERE custno = 1;",
       "[1:1] 10 run 0 run 9 state 9 count 1"},
      // Failures after the first row, among the rows read to make the row
      // header and in a later batch: the rows before it are handed out,
      // then the step fails.
      {numbers + "SELECT CASE WHEN n < 2 THEN n ELSE " + overflow + " END FROM k WHERE n <= 5;",
       "[1:1] -1 run -1 state -1 failed"},
      {numbers + "SELECT CASE WHEN n < 3000 THEN n ELSE " + overflow + " END FROM k;",
       "[2999:2999] -1 run -1 state -1 failed"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.text);
    std::string seen;
    {
      ZQLCmd cmd(env);
      bool compiled = false, output = false;
      int32_t r = cmd.runText(String(c.text.c_str()), compiled, output);
      ASSERT_TRUE(compiled);
      for (; r == 0; r = cmd.run(), output = r == 0 && cmd.hasOutput(), seen += " run " + std::to_string(r)) {
        if (!output) continue;
        int32_t rows = 0, got = 0;
        std::string last;
        while ((got = cmd.getRow()) == 0) {
          String v;
          cmd.column(0, v, 0);
          last = toCharPtr(v);
          ++rows;
        }
        seen += (seen.empty() ? "[" : " [") + std::to_string(rows) + (rows > 0 ? ":" + last : "") + "] " +
                std::to_string(got);
        // A getRow after the end answers it again.
        EXPECT_EQ(cmd.getRow(), got);
      }
      if (seen.find(" run ") == std::string::npos) seen += " run " + std::to_string(r);
      seen += " state " + std::to_string(cmd.state());
      seen += r == -1 ? (errorOf(cmd).find("overflow") != std::string::npos ? " failed" : " no text")
                      : " count " + std::to_string(cmd.rowCount());
    }
    EXPECT_EQ(seen, c.seen);
  }
  EXPECT_EQ(directCity(1), "Oslo");
  // The commands handed back run the next statement as new ones.
  ZQLCmd cmd(env);
  startRows(cmd, "SELECT custno FROM customer WHERE custno = 3;");
  ASSERT_EQ(cmd.getRow(), 0);
  EXPECT_EQ(cmd.getRow(), 10);
  EXPECT_EQ(cmd.run(), 9);
}

// A query alone in its text as a script runs it (its text, rows, the run
// that says the text ended, its warning asked for, the command handed
// back) is one request: the end told with its batch says the warning is
// empty too. A warning waiting is asked for and told, and the command is
// handed back after it all the same.
TEST_F(Protocol, AScriptsQueryIsOneRequestAndAWarningIsStillTold) {
  Environ env;
  ASSERT_TRUE(env.connected());
  ASSERT_EQ(env.schemaIs(String("shop")), 0);
  DbConnection const* conn = env.conn();
  struct Case {
    std::string text, warning;
    uint32_t requests;
  } const cases[] = {
      {"SELECT name FROM customer WHERE custno = 2;", "", 1},
      {"SELECT name FROM customer WHERE custno > 100;", "", 1},
      {"SELECT custno FROM customer WHERE custno <= 3 ORDER BY custno;", "", 1},
      // The text set and run, then the owed run and the warning asked for.
      {"SELECT 1e16 + 1.5;", "15 significant digits", 3},
      {"SELECT name FROM customer WHERE custno = 3;", "", 1},
  };
  int32_t id = -1;
  for (int pass = 0; pass < 2; ++pass)
    for (Case const& c : cases) {
      SCOPED_TRACE(c.text);
      uint32_t const before = conn->requestsBegun();
      {
        ZQLCmd cmd(env);
        // The first command is made; each after it is the one handed back.
        if (id != -1) {
          EXPECT_EQ(cmd.objId(), id);
        }
        bool compiled = false, output = false;
        ASSERT_EQ(cmd.runText(String(c.text.c_str()), compiled, output), 0);
        EXPECT_TRUE(output);
        while (cmd.getRow() == 0) {}
        EXPECT_EQ(cmd.run(), 9);
        String const w = cmd.errorDesc();
        if (c.warning.empty()) {
          EXPECT_EQ(w.length(), 0);
        } else {
          EXPECT_NE(std::string(toCharPtr(w)).find(c.warning), std::string::npos) << toCharPtr(w);
        }
        id = cmd.objId();
      }
      if (pass == 1) {
        EXPECT_EQ(conn->requestsBegun() - before, c.requests);
      }
    }
  // The empty text answered so is the engine's own: asked of it once the
  // owed run went, the answer is the same.
  ZQLCmd cmd(env);
  bool compiled = false, output = false;
  ASSERT_EQ(cmd.runText(String("SELECT name FROM customer WHERE custno = 4;"), compiled, output), 0);
  while (cmd.getRow() == 0) {}
  EXPECT_EQ(cmd.run(), 9);
  String const told = cmd.errorDesc();
  EXPECT_EQ(cmd.state(), 9);
  String const asked = cmd.errorDesc();
  EXPECT_EQ(told.isNull(), asked.isNull());
  EXPECT_EQ(told.length(), asked.length());
  EXPECT_EQ(cmd.rowCount(), 1);
}

TEST_F(Protocol, FiveThousandRowsComeInBatchesOfAtMostEightKilobytes) {
  Environ env;
  ZQLCmd cmd(env);
  startRows(cmd,
            "WITH RECURSIVE k(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM k WHERE n < 5000) "
            "SELECT n, \"abcdefghij\" AS t FROM k;");
  // A row on the wire: n (a Num of one digit word: one word) and a text of
  // ten characters (a length word and three words), each after the word
  // of its type (computed columns hold values of their own kinds): 28
  // bytes.
  int32_t const perBatch = 8192 / 28;
  int32_t rows = 0, batches = 0;
  while (cmd.getRow() == 0) {
    if (cmd.currentRow() == 0) {
      ++batches;
      EXPECT_GE(cmd.batchSize(), 1);
      EXPECT_LE(cmd.batchSize(), perBatch);
    }
    ++rows;
    Num n;
    cmd.columnValue(0, n);
    ASSERT_EQ(toInt(n), rows);
  }
  EXPECT_EQ(rows, 5000);
  EXPECT_GE(batches, (5000 + perBatch - 1) / perBatch);
  EXPECT_LE(batches, (5000 + perBatch - 1) / perBatch + 1);
}

TEST_F(Protocol, ATextLongerThanItsColumnsWidthKeepsItsLength) {
  // The width of a computed text comes from the rows read ahead; later
  // rows hold longer texts.
  Environ env;
  ZQLCmd cmd(env);
  startRows(cmd,
            "WITH RECURSIVE k(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM k WHERE n < 3000) "
            "SELECT n, CASE WHEN n < 2000 THEN \"a\" ELSE printf(\"%0300d\", n) END AS t, n * 2 FROM k;");
  EXPECT_EQ(cmd.columnWidth(1), 1);
  int32_t rows = 0;
  while (cmd.getRow() == 0) {
    ++rows;
    String t;
    Num twice;
    ASSERT_EQ(cmd.columnValue(1, t), 0);
    ASSERT_EQ(cmd.columnValue(2, twice), 0);
    ASSERT_EQ(toInt(twice), 2 * rows);
    if (rows < 2000) {
      ASSERT_EQ(std::string(toCharPtr(t)), "a");
    } else {
      ASSERT_EQ(t.length(), 300);
      ASSERT_EQ(std::atoi(toCharPtr(t)), rows);
    }
  }
  EXPECT_EQ(rows, 3000);
}

// A row wider than a batch comes whole in a batch of its own, and the rows
// after it still come: texts either side of a batch's 8,192 bytes, up to
// the longest text the wire holds.
TEST_F(Protocol, ARowWiderThanABatchComesWholeInABatchOfItsOwn) {
  Environ env;
  ZQLCmd cmd(env);
  int32_t const lengths[] = {10, 8100, 8192, 9000, 3, 20000, 65535, 1};
  std::string values;
  for (int32_t const& len : lengths)
    values += std::string(values.empty() ? "" : ", ") + "(" + std::to_string(&len - lengths + 1) + ", " +
              std::to_string(len) + ")";
  startRows(cmd, "WITH k(n, len) AS (VALUES " + values +
                     ") SELECT n, printf(\"%0*d\", len, len) AS t, len FROM k ORDER BY n;");
  int32_t rows = 0;
  while (cmd.getRow() == 0) {
    ASSERT_LT(rows, int32_t(std::size(lengths)));
    int32_t const len = lengths[rows++];
    SCOPED_TRACE(len);
    Num n, echo;
    String t;
    ASSERT_EQ(cmd.columnValue(0, n), 0);
    EXPECT_EQ(toInt(n), rows);
    ASSERT_EQ(cmd.columnValue(1, t), 0);
    ASSERT_EQ(t.length(), len);
    EXPECT_EQ(std::atoi(toCharPtr(t)), len);
    ASSERT_EQ(cmd.columnValue(2, echo), 0);
    EXPECT_EQ(toInt(echo), len);
    if (len > 8192) {
      EXPECT_EQ(cmd.batchSize(), 1);
    }
  }
  EXPECT_EQ(rows, int32_t(std::size(lengths)));
  EXPECT_EQ(cmd.run(), 9) << errorOf(cmd);
}

TEST_F(Protocol, WithoutAnEngineTheEnvironSaysSoAndSendsNothing) {
  // SERVERS without the engine: no server holds "Environ".
  zftest::ScopedEnv servers("SERVERS", "omsrv");
  Environ env;
  EXPECT_FALSE(env.connected());
  EXPECT_EQ(env.objId(), -1);
  EXPECT_NE(std::string(toCharPtr(env.errorDesc())).find("query engine cannot be found"), std::string::npos)
      << toCharPtr(env.errorDesc());
  EXPECT_EQ(env.schemaIs(String("shop")), -1);
  ZQLCmd cmd(env);
  EXPECT_EQ(cmd.set(String("SELECT 1;")), -1);
  EXPECT_EQ(cmd.getRow(), -1);
}

TEST_F(Protocol, AServerThatAnswersTheEnvironWithMinusOneIsNoEngine) {
  // A configuration that leads "Environ" to the database server, which
  // has no such object: its answer -1 means no engine, and the proxies
  // send nothing on object id -1.
  dir_->write("servers/fake.sv", "ServerId\t" + std::to_string(db_->serverId()) + "\nSchemas\tEnviron\n");
  zftest::ScopedEnv servers("SERVERS", "fake");
  Environ env;
  EXPECT_FALSE(env.connected());
  EXPECT_EQ(env.objId(), -1);
  EXPECT_NE(std::string(toCharPtr(env.errorDesc())).find("query engine cannot be found"), std::string::npos);
  EXPECT_EQ(env.setExplain(true), -1);
  ZQLCmd cmd(env);
  EXPECT_EQ(cmd.objId(), -1);
  EXPECT_EQ(cmd.parse(), -1);
}

TEST_F(Protocol, StopEndsTheEngineAndItsWorkers) {
  // A client still connected when the engine stops (a process of its own:
  // the tool's connection reports the engine's end as fatal).
  zftest::ChildRun other = zftest::startChild([] {
    Environ env;
    ZF_CHILD_CHECK(env.connected());
    std::printf("connected\n");
    std::fflush(stdout);
    pause();
    return 0;
  });
  ASSERT_EQ(other.readLine(), "connected");
  zftest::RawClient raw(engine_->serverId());
  ASSERT_TRUE(raw.ok());
  ASSERT_EQ(raw.connect().status, 0);
  zftest::RawReply r = raw.request(kControl, DBM_STOP, zftest::RequestBody().w(1).words());
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(engine_->wait(), 0) << engine_->log();
  EXPECT_FALSE(engine_->ipcExists());
}

TEST_F(Protocol, AFailureIsMinusOneThenItsText) {
  Environ env;
  {
    ZQLCmd cmd(env);
    cmd.set(String("SELEC name FROM customer;"));
    EXPECT_EQ(cmd.parse(), -1);
    EXPECT_EQ(cmd.state(), -1);
    EXPECT_EQ(std::string(toCharPtr(cmd.errorDesc())), "near \"SELEC\": syntax error (line 1, column 1)");
  }
  {
    ZQLCmd cmd(env);
    cmd.set(String("DATABASE shop; SELECT nothere FROM customer;"));
    EXPECT_EQ(cmd.parse(), -1);
    EXPECT_EQ(std::string(toCharPtr(cmd.errorDesc())), "no such column: nothere (line 1, column 23)");
  }
  {
    // A failure while rows are read (in the second batch): getRow and the
    // next run answer -1.
    ZQLCmd cmd(env);
    startRows(cmd,
              "WITH RECURSIVE k(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM k WHERE n < 5000) "
              "SELECT CASE WHEN n < 3000 THEN n ELSE abs(-9223372036854775807 - 1) END FROM k;");
    int32_t g, rows = 0;
    while ((g = cmd.getRow()) == 0) ++rows;
    EXPECT_EQ(g, -1);
    EXPECT_GT(rows, 0);
    EXPECT_LT(rows, 3000);
    EXPECT_EQ(cmd.run(), -1);
    EXPECT_EQ(std::string(toCharPtr(cmd.errorDesc())), "integer overflow");
  }
  Result r = query(env, "DATABASE nosuch;");
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(r.error, "no schema nosuch on the database servers omsrv");
}

TEST_F(Protocol, TheRowHeaderDescribesTheColumnsInOrder) {
  Environ env;
  ZQLCmd cmd(env);
  startRows(cmd,
            "DATABASE shop; SELECT o.orderno, c.name, o.total, o.odate, count(*) AS n, avg(o.total) AS a "
            "FROM orders o JOIN customer c ON c.custno = o.custno GROUP BY o.orderno LIMIT 1;");
  ASSERT_EQ(cmd.ncols(), 6);
  struct Col {
    char const* name;
    int32_t type, sql, width, dec;
  } const want[] = {{"orderno", 0, 0, 8, 0}, {"name", 2, 1, 20, 0}, {"total", 0, 0, 12, 2},
                    {"odate", 4, 2, 10, 0},  {"n", 9, 0, 1, -1},    {"a", 9, 0, 15, 2}};
  for (int32_t k = 0; k < 6; ++k) {
    SCOPED_TRACE(want[k].name);
    EXPECT_EQ(std::string(toCharPtr(cmd.columnName(k))), want[k].name);
    EXPECT_EQ(cmd.columnType(k), want[k].type);
    EXPECT_EQ(cmd.columnSqlType(k), want[k].sql);
    // Computed columns hold values of their own kinds, shown as numbers:
    // the average of total, a NUM(12,2), with its two decimals at least.
    EXPECT_EQ(cmd.columnKind(k), RowHeader::convert(want[k].sql));
    EXPECT_EQ(cmd.columnWidth(k), want[k].width);
    EXPECT_EQ(cmd.columnDec(k), want[k].dec);
    EXPECT_GT(cmd.columnLength(k), 0);
  }
  // The output settings are left to the statement: output type 0,
  // destination 4 (none given), no graph.
  EXPECT_EQ(cmd.outputType(), 0);
  EXPECT_EQ(cmd.destType(), 4);
  EXPECT_EQ(cmd.graphWidth(), -1);
  EXPECT_EQ(cmd.graphLength(), -1);
  ASSERT_EQ(cmd.getRow(), 0);
  String text;
  EXPECT_EQ(cmd.column(2, text, 0), 0);
  Num total;
  cmd.columnValue(2, total);
  EXPECT_EQ(std::string(toCharPtr(text)), std::string(toCharPtr(total, 255, 2)));
  Date d;
  cmd.columnValue(3, d);
  EXPECT_EQ(d.year(), 2024);
  EXPECT_EQ(cmd.column(3, text, 0x02), 0);
  char ymd[32];
  std::snprintf(ymd, sizeof ymd, "%d-%d-%d", int(d.year()), int(d.month()), int(d.day()));
  EXPECT_EQ(std::string(toCharPtr(text)), ymd);
  EXPECT_EQ(cmd.column(4, text, 0), 0);
  EXPECT_EQ(std::string(toCharPtr(text)), "1");
  EXPECT_EQ(cmd.column(6, text, 0), -1);  // no such column
}

// Numbers as the query tool formats them: a plain column with its field's
// decimals, a computed one (decimals -1) with its own.
TEST_F(Protocol, NumbersAreFormattedWithTheirColumnsDecimalsOrTheirOwn) {
  Environ env;
  ASSERT_EQ(env.schemaIs(String("shop")), 0);
  ASSERT_EQ(query(env, "INSERT INTO orders VALUES (900, 1, 1.5, \"2024-01-01\");").status, 9);
  ZQLCmd cmd(env);
  startRows(cmd, "SELECT total, total + 0 AS computed FROM orders WHERE orderno = 900;");
  EXPECT_EQ(cmd.columnDec(0), 2);
  EXPECT_EQ(cmd.columnDec(1), -1);
  ASSERT_EQ(cmd.getRow(), 0);
  String text;
  ASSERT_EQ(cmd.column(0, text, 0), 0);
  EXPECT_EQ(std::string(toCharPtr(text)), "1.50");
  ASSERT_EQ(cmd.column(1, text, 0), 0);
  EXPECT_EQ(std::string(toCharPtr(text)), "1.5");

  // Values on either side of 10^9 in the last decimal place, negatives and
  // whole values, as they are and in a computation.
  struct Case {
    char const* value;
    char const* shown;
    char const* cents;
  } const cases[] = {
      {"9999999.99", "9999999.99", "999999999"},
      {"10000000.01", "10000000.01", "1000000001"},
      {"-0.01", "-0.01", "-1"},
      {"-9999999.99", "-9999999.99", "-999999999"},
      {"0", "0.00", "0"},
      {"3", "3.00", "300"},
      {"-12000000", "-12000000.00", "-1200000000"},
      {"9999999999.99", "9999999999.99", "999999999999"},
  };
  int32_t orderno = 901;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.value);
    std::string const no = std::to_string(orderno++);
    ASSERT_EQ(query(env, "INSERT INTO orders VALUES (" + no + ", 1, " + c.value + ", \"2024-01-01\");").status, 9);
    ZQLCmd row(env);
    startRows(row, "SELECT total, total * 100 FROM orders WHERE orderno = " + no + ";");
    ASSERT_EQ(row.getRow(), 0);
    ASSERT_EQ(row.column(0, text, 0), 0);
    EXPECT_EQ(std::string(toCharPtr(text)), c.shown);
    ASSERT_EQ(row.column(1, text, 0), 0);
    EXPECT_EQ(std::string(toCharPtr(text)), c.cents);
    EXPECT_EQ(row.getRow(), 10);
  }

  // Computed whole numbers at and past either end of the 32-bit range,
  // which the number form could take for its null and highest values.
  struct Whole {
    char const* value;
    double number;
  } const wholes[] = {
      {"2147483646", 2147483646.0},   {"2147483647", 2147483647.0},   {"2147483648", 2147483648.0},
      {"-2147483647", -2147483647.0}, {"-2147483648", -2147483648.0}, {"-2147483649", -2147483649.0},
  };
  std::string select = "SELECT ";
  for (Whole const& w : wholes) select += std::string(&w == wholes ? "" : ", ") + w.value;
  Result r = query(env, select + ";");
  ASSERT_EQ(r.status, 9) << r.error;
  ASSERT_EQ(r.rows.size(), 1u);
  ZQLCmd whole(env);
  startRows(whole, select + ";");
  ASSERT_EQ(whole.getRow(), 0);
  for (size_t k = 0; k < std::size(wholes); ++k) {
    SCOPED_TRACE(wholes[k].value);
    ASSERT_LT(k, r.rows[0].size());
    EXPECT_EQ(r.rows[0][k], Val::num(wholes[k].number)) << r.rows[0][k].show();
    ASSERT_EQ(whole.column(int32_t(k), text, 0), 0);
    EXPECT_EQ(std::string(toCharPtr(text)), wholes[k].value);
  }
}

TEST_F(Protocol, TheEnvironListsSchemasTablesFieldsAndIndexes) {
  Environ env;
  String out;
  ASSERT_EQ(env.getSchemas(out), 0);
  EXPECT_EQ(std::string(toCharPtr(out)), "shop");  // "Environ" is no schema
  ASSERT_EQ(env.getTables(out, String("shop")), 0);
  EXPECT_EQ(std::string(toCharPtr(out)), "customer\torders");
  ASSERT_EQ(env.getFields(out, String("shop"), String("orders")), 0);
  EXPECT_EQ(std::string(toCharPtr(out)), "orderno\tcustno\ttotal\todate");
  ASSERT_EQ(env.getIndices(out, String("shop"), String("orders")), 0);
  EXPECT_EQ(std::string(toCharPtr(out)), "byorderno\tbycust");
  ASSERT_EQ(env.getIndexFields(out, String("shop"), String("orders"), String("bycust")), 0);
  EXPECT_EQ(std::string(toCharPtr(out)), "custno");
  out = String("kept");
  EXPECT_EQ(env.getTables(out, String("nosuch")), -1);
  EXPECT_EQ(std::string(toCharPtr(out)), "kept");  // no text read
  EXPECT_EQ(env.inTransaction(), false);
}

TEST_F(Protocol, DefinitionsAreRefusedWithAText) {
  Environ env;
  for (char const* text : {"DATABASE shop; CREATE TABLE t(a);", "PRAGMA table_info(customer);",
                           "ATTACH ':memory:' AS x;", "DATABASE shop; BEGIN IMMEDIATE;"}) {
    Result r = query(env, text);
    EXPECT_EQ(r.status, -1) << text;
    EXPECT_FALSE(r.error.empty()) << text;
  }
  EXPECT_FALSE(env.inTransaction());
}

TEST_F(Protocol, AParameterOfEveryTypeReachesTheQuery) {
  Environ env;
  parametersReachTheQuery(env);
  ZQLCmd cmd(env);
  cmd.set(String("DATABASE shop; SELECT name FROM customer WHERE custno = ? OR city = :c;"));
  ASSERT_EQ(cmd.parse(), 0);
  EXPECT_EQ(cmd.parameterNbr(), 2);
}

// The worker reads the rows of the next batch while the client handles
// one: what the client is handed is the same as when nothing is read
// ahead. A client that takes its time between batches (so the worker reads
// ahead) gets the rows, the failure at the same batch and the exact
// numbers that one asking at once gets.
TEST_F(Protocol, RowsReadWhileTheClientWaitsAreHandedOutAsIfReadWhenAsked) {
  Environ env;
  struct Seen {
    std::vector<std::string> rows;
    int32_t end = 0;
    int32_t count = 0;
    std::string error;
    std::vector<int32_t> batchOf;  // per row: the batch it came in
  };
  auto read = [&](char const* text, bool slow) {
    Seen seen;
    ZQLCmd cmd(env);
    startRows(cmd, text);
    int32_t batch = 0;
    while ((seen.end = cmd.getRow()) == 0) {
      if (cmd.currentRow() == 0) {
        ++batch;
        // Nothing failed yet for the client, whatever was read ahead.
        EXPECT_EQ(cmd.state(), 0);
        if (slow) usleep(150000);
      }
      String k, v;
      cmd.column(0, k, 0);
      cmd.column(1, v, 0);
      seen.rows.push_back(std::string(toCharPtr(k)) + "|" + toCharPtr(v));
      seen.batchOf.push_back(batch);
    }
    seen.count = cmd.rowCount();
    seen.error = toCharPtr(cmd.errorDesc());
    return seen;
  };
  char const* const failing =
      "WITH RECURSIVE k(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM k WHERE n < 5000) "
      "SELECT n, CASE WHEN n < 3000 THEN n ELSE abs(-9223372036854775807 - 1) END FROM k;";
  Seen fast = read(failing, false), slow = read(failing, true);
  EXPECT_EQ(fast.end, -1);
  EXPECT_EQ(slow.end, -1);
  EXPECT_EQ(slow.rows, fast.rows);
  EXPECT_EQ(slow.count, fast.count);
  EXPECT_NE(slow.error.find("overflow"), std::string::npos) << slow.error;

  // Two numbers of more than 15 digits that read as one real, in one batch
  // after the first: the first goes out exactly (nothing else was read when
  // it was), the second cannot.
  int32_t s = makeSchema("ahead");
  KeyedTable wide = makeKeyed(s, "wide", 4, "v", 0, 28, 6);
  ASSERT_GE(wide.t, 0);
  BeginTransaction();
  for (int k = 1; k <= 2000; ++k)
    addKeyed(wide, std::to_string(k),
             k == 1200   ? "1234567890123456123456"
             : k == 1210 ? "1234567890123456123457"
                         : "1");
  ASSERT_EQ(EndTransaction(), 1);
  publish(s);
  ASSERT_EQ(env.schemaIs(String("ahead")), 0);
  fast = read("SELECT k, v FROM wide;", false);
  slow = read("SELECT k, v FROM wide;", true);
  ASSERT_EQ(fast.rows.size(), 2000u);
  EXPECT_EQ(slow.rows, fast.rows);
  EXPECT_GT(slow.batchOf[1199], 1) << "after the first batch";
  EXPECT_EQ(slow.batchOf[1199], slow.batchOf[1209]) << "both in one batch";
  EXPECT_EQ(slow.rows[1199], "1200|1234567890123456.123456");
  EXPECT_NE(slow.rows[1209], "1210|1234567890123456.123457");
}

TEST_F(Protocol, TheOutputClauseComesBackInTheRowHeader) {
  Environ env;
  outputClauseFillsTheHeader(env);
}

TEST_F(Protocol, AbortsLeaveTheRestAndRowCountCounts) {
  Environ env;
  abortsAndRowCounts(env);
}

TEST_F(Protocol, EveryColumnTypeComesWithItsWireForm) {
  int32_t s = makeSchema("kinds");
  ASSERT_TRUE(makeKinds(s, true));
  publish(s);
  Environ env;
  ASSERT_EQ(env.schemaIs(String("kinds")), 0);
  everyKindHasItsColumnType(env, true);
}

TEST_F(Protocol, StampsAreTheServersAndNotNullFieldsKeepAValue) {
  int32_t s = makeSchema("stamps");
  ASSERT_TRUE(makeStamped(s));
  publish(s);
  Environ env;
  ASSERT_EQ(env.schemaIs(String("stamps")), 0);
  stampsAndNotNullFields(env);
}

TEST_F(Protocol, AWarningTurnedIntoAnErrorFailsTheStatement) {
  Environ env;
  warningsBecomeErrors(env);
}

// Against the server: a transaction of an insert and an update is seen by
// a second client once committed; one rolled back changes nothing, for the
// engine's clients and for a direct reader of the interface alike.
TEST_F(Protocol, TransactionsCommitForOtherClientsAndRollBackToNothing) {
  Environ env, other;
  ASSERT_TRUE(env.connected());
  ASSERT_TRUE(other.connected());
  ASSERT_EQ(env.schemaIs(String("shop")), 0);
  ASSERT_EQ(other.schemaIs(String("shop")), 0);
  int32_t const before = TabNRecords(shop_.customer);

  ASSERT_EQ(env.beginTransaction(), 0) << toCharPtr(Exception::last().message());
  EXPECT_TRUE(env.inTransaction());
  Result w = query(env,
                   "INSERT INTO customer VALUES (500, \"tx\", \"Metz\"); UPDATE customer SET city = "
                   "\"Brest\" WHERE custno = 1;");
  ASSERT_EQ(w.status, 9) << w.error;
  // A failed statement inside the client's transaction leaves it open, and
  // says so: the key there already is found before anything is written.
  Result bad = query(env, "INSERT INTO customer VALUES (500, \"again\", \"x\");");
  EXPECT_EQ(bad.status, -1);
  EXPECT_NE(bad.error.find("bycustno"), std::string::npos) << bad.error;
  EXPECT_NE(bad.error.find("the transaction stays open"), std::string::npos) << bad.error;
  EXPECT_TRUE(env.inTransaction());
  ASSERT_EQ(env.endTransaction(TransRollback), 0) << toCharPtr(Exception::last().message());
  EXPECT_FALSE(env.inTransaction());
  Rows const was{{Val::num(1), Val::text(Shop::cityOf(1))}};
  EXPECT_EQ(query(other, "SELECT custno, city FROM customer WHERE custno IN (1, 500) ORDER BY custno;").rows, was);
  EXPECT_EQ(TabNRecords(shop_.customer), before);
  EXPECT_EQ(directCity(1), Shop::cityOf(1));
  EXPECT_EQ(directCity(500), "(none)");

  Result c = query(env,
                   "BEGIN; INSERT INTO customer VALUES (500, \"tx\", \"Metz\"); UPDATE customer SET city = "
                   "\"Brest\" WHERE custno = 1; COMMIT WORK;");
  ASSERT_EQ(c.status, 9) << c.error;
  EXPECT_EQ(query(other, "SELECT custno, city FROM customer WHERE custno IN (1, 500) ORDER BY custno;").rows,
            (Rows{{Val::num(1), Val::text("Brest")}, {Val::num(500), Val::text("Metz")}}));
  EXPECT_EQ(TabNRecords(shop_.customer), before + 1);
  EXPECT_EQ(directCity(1), "Brest");
  EXPECT_EQ(directCity(500), "Metz");

  // A refused change before COMMIT in the text: the text stops there, its
  // statement having changed nothing, and the transaction stays open for
  // the client to end; rolled back, nothing of it is left.
  Result refused = query(env,
                         "BEGIN; UPDATE customer SET city = \"Ys\" WHERE custno = 2; "
                         "INSERT INTO customer VALUES (1, \"twice\", \"x\"); COMMIT;");
  EXPECT_EQ(refused.status, -1);
  EXPECT_NE(refused.error.find("bycustno"), std::string::npos) << refused.error;
  EXPECT_NE(refused.error.find("statement 3 of the text"), std::string::npos) << refused.error;
  EXPECT_TRUE(env.inTransaction());
  ASSERT_EQ(env.endTransaction(TransRollback), 0);
  EXPECT_FALSE(env.inTransaction());
  EXPECT_EQ(directCity(2), Shop::cityOf(2));

  // A statement on its own is its own transaction: its failure undoes it.
  Result dup = query(env, "INSERT INTO customer VALUES (501, \"a\", \"x\"), (500, \"twice\", \"y\");");
  EXPECT_EQ(dup.status, -1);
  EXPECT_NE(dup.error.find("bycustno"), std::string::npos) << dup.error;
  EXPECT_NE(dup.error.find("rolled back"), std::string::npos) << dup.error;
  EXPECT_EQ(TabNRecords(shop_.customer), before + 1);
  EXPECT_EQ(query(other, "DELETE FROM customer WHERE custno = 500;").status, 9);
  EXPECT_EQ(TabNRecords(shop_.customer), before);
}

// Inside the client's transaction a plain INSERT does not wait for the
// answer to its add. A key held fails its statement all the same, wherever
// in a text its answer is taken: the rows of the statements before it stay,
// what the statements after it did is undone, and the record that holds
// the key keeps its values. Forty statements after the refused one have
// their answers taken in several goes.
TEST_F(Protocol, AHeldKeyFailsItsStatementOfTheTextWhateverRanAfterIt) {
  Environ env;
  ASSERT_EQ(env.schemaIs(String("shop")), 0);
  int32_t const before = TabNRecords(shop_.customer);
  auto inserts = [](int first, int n) {
    std::string text;
    for (int k = first; k < first + n; ++k)
      text += "INSERT INTO customer VALUES (" + std::to_string(k) + ", \"n\", \"Metz\"); ";
    return text;
  };
  std::string const text =
      inserts(600, 5) + "INSERT INTO customer VALUES (2, \"twice\", \"Ys\"); " + inserts(700, 40) +
      "UPDATE customer SET city = \"Ys\" WHERE custno = 3; DELETE FROM customer WHERE custno = 4; " + inserts(800, 1);
  ASSERT_EQ(env.beginTransaction(), 0) << toCharPtr(Exception::last().message());
  Result const r = query(env, text);
  EXPECT_EQ(r.status, -1);
  EXPECT_NE(r.error.find("Duplicated key in index bycustno of shop.customer: 2 (the transaction stays open)"),
            std::string::npos)
      << r.error;
  EXPECT_NE(r.error.find("statement 6 of the text"), std::string::npos) << r.error;
  ASSERT_TRUE(env.inTransaction());
  EXPECT_EQ(query(env, "SELECT custno FROM customer WHERE custno >= 600 ORDER BY custno;").rows,
            (Rows{{Val::num(600)}, {Val::num(601)}, {Val::num(602)}, {Val::num(603)}, {Val::num(604)}}));
  ASSERT_EQ(env.endTransaction(TransCommit), 0) << toCharPtr(Exception::last().message());
  EXPECT_EQ(TabNRecords(shop_.customer), before + 5);
  for (int k : {2, 3, 4}) EXPECT_EQ(directCity(k), Shop::cityOf(k)) << k;
  EXPECT_EQ(directCity(700), "(none)");
  EXPECT_EQ(directCity(800), "(none)");

  // A multi-row INSERT refused at its third row leaves none of its rows.
  ASSERT_EQ(env.beginTransaction(), 0);
  Result const multi =
      query(env, "INSERT INTO customer VALUES (900, \"a\", \"x\"), (901, \"b\", \"x\"), (3, \"c\", \"x\");");
  EXPECT_EQ(multi.status, -1);
  EXPECT_NE(multi.error.find(": 3 (the statement's changes were undone; the transaction stays open)"),
            std::string::npos)
      << multi.error;
  // Without a key held, every row is added, and a statement after the adds
  // in the same text reads them.
  Result const fine = query(env, inserts(1000, 40) + "SELECT count(*) FROM customer WHERE custno >= 900;");
  EXPECT_EQ(fine.status, 9) << fine.error;
  EXPECT_EQ(fine.rows, (Rows{{Val::num(40)}}));
  ASSERT_EQ(env.endTransaction(TransRollback), 0);
  EXPECT_EQ(TabNRecords(shop_.customer), before + 5);
  EXPECT_EQ(query(env, "DELETE FROM customer WHERE custno >= 600;").status, 9);
}

// A failure of a later statement of the text, handled before the answers
// of the adds sent ahead were taken, does not hide a key held: the
// statement that added it fails, with the words it had when each add
// waited (no statement number for the first statement of the call), and
// none of its rows stays.
TEST_F(Protocol, AHeldKeyFailsItsStatementWhateverFailsAfterIt) {
  Environ env;
  ASSERT_EQ(env.schemaIs(String("shop")), 0);
  int32_t const before = TabNRecords(shop_.customer);
  std::string const held = "Duplicated key in index bycustno of shop.customer: 2";
  struct Case {
    std::string text, error;
  } const cases[] = {
      // The statement after it does not compile: it fails when it comes.
      {"INSERT INTO customer VALUES (600, \"a\", \"x\"), (2, \"b\", \"x\"); "
       "INSERT INTO customer VALUES (610, \"c\");",
       held + " (the statement's changes were undone; the transaction stays open)"},
      // The statement after it runs.
      {"INSERT INTO customer VALUES (2, \"b\", \"x\"); INSERT INTO customer VALUES (610, \"c\", \"x\");",
       held + " (the transaction stays open)"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_EQ(env.beginTransaction(), 0) << toCharPtr(Exception::last().message());
    Result const r = query(env, c.text);
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.error, c.error);
    ASSERT_EQ(env.endTransaction(TransCommit), 0) << toCharPtr(Exception::last().message());
    EXPECT_EQ(TabNRecords(shop_.customer), before);
    EXPECT_EQ(directCity(600), "(none)");
    EXPECT_EQ(directCity(2), Shop::cityOf(2));
  }
}

TEST_F(Protocol, ExplainGivesThePlanInPlaceOfTheRows) {
  Environ env;
  ASSERT_EQ(env.setExplain(true), 0);
  Result r = query(env, "DATABASE shop; SELECT name FROM customer WHERE custno = 4;");
  ASSERT_EQ(r.status, 9) << r.error;
  ASSERT_EQ(r.names, std::vector<std::string>{"plan"});
  ASSERT_FALSE(r.rows.empty());
  EXPECT_NE(r.rows[0][0].s.find("point read by index bycustno"), std::string::npos) << show(r.rows);
  ASSERT_EQ(env.setExplain(false), 0);
  r = query(env, "DATABASE shop; SELECT name FROM customer WHERE custno = 4;");
  EXPECT_EQ(r.rows, (Rows{{Val::text("cust4")}}));
}

TEST_F(Protocol, AnObjectIdServesOnlyTheClientThatMadeIt) {
  Environ env;
  ZQLCmd cmd(env);
  cmd.set(String("SELECT 1;"));
  // Another client names the same ids.
  zftest::RawClient raw(engine_->serverId());
  ASSERT_TRUE(raw.ok());
  ASSERT_EQ(raw.connect().status, 0);
  zftest::RequestBody b;
  b.w(0);
  zftest::RawReply r = raw.request(cmd.objId(), DBM_OBJMETHODEXEC, b.words());
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.result, -1);
  EXPECT_NE(r.status, 0);
  r = raw.request(kControl, DBM_DETACH, zftest::RequestBody().w(env.objId()).words());
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.result, -1);
  // Requests the engine does not serve, and the schema list of GetInfo.
  r = raw.request(kControl, DBM_LOCK);
  EXPECT_EQ(r.status, -int16_t(InvalidMsgOnObject().code()));
  r = raw.request(kControl, DBM_GETINFO, zftest::RequestBody().w(1).words());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.result, 0);
  r = raw.request(kControl, DBM_ATTACH, zftest::RequestBody().w(16).w(0).w(0).s("Other").words());
  EXPECT_EQ(r.result, -1);
  // The first client's command still answers.
  EXPECT_EQ(cmd.state(), 1);
  EXPECT_EQ(cmd.parse(), 0);
}

// A schema the engine cannot open is said why, one cause a text: none of
// that name on the database servers; one made there but not yet in the
// server's configuration (no checkpoint since); one whose server is not
// running.
TEST_F(Protocol, ASchemaThatCannotBeOpenedSaysWhy) {
  int32_t fresh = makeSchema("fresh");
  ASSERT_GE(fresh, 0);
  Environ env;
  struct Case {
    char const* schema;
    char const* says;
  } const cases[] = {
      {"nosuch", "no schema nosuch on the database servers omsrv"},
      {"fresh",
       "schema fresh is on server omsrv but not yet in its configuration file, where other programs find it: the "
       "server's next checkpoint writes it there (compile a schema with ddlc -k to have one at once)"},
  };
  for (Case const& c : cases) {
    Result r = query(env, std::string("DATABASE ") + c.schema + ";");
    EXPECT_EQ(r.status, -1) << c.schema;
    EXPECT_EQ(r.error, c.says);
  }
  // Listed once a checkpoint wrote the configuration.
  publish(fresh);
  EXPECT_EQ(query(env, "DATABASE fresh;").status, 9);
  CloseAllSchemas();
  db_->terminate();
  Environ later;
  Result r = query(later, "DATABASE shop;");
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(r.error, "schema shop cannot be opened: its server omsrv is not running");
}

// An INTEGER field holds whole numbers only: a number with a fraction is
// refused, never cut to its whole part, whether inserted, set or computed,
// and the row stays as it was; a whole number written as a real is taken.
TEST_F(Protocol, AnIntegerFieldRefusesANumberWithAFraction) {
  int32_t s = makeSchema("wholes");
  ASSERT_TRUE(makeKinds(s, false));
  publish(s);
  Environ env;
  ASSERT_EQ(env.schemaIs(String("wholes")), 0);
  Result r = query(env, "INSERT INTO kinds (k, i) VALUES (1, 7);");
  ASSERT_EQ(r.status, 9) << r.error;
  for (char const* sql :
       {"INSERT INTO kinds (k, i) VALUES (2, 1.5);", "INSERT INTO kinds (k, i) VALUES (2, -0.5);",
        "INSERT INTO kinds (k, i) VALUES (2, 2147483646.5);", "UPDATE kinds SET i = 2.25 WHERE k = 1;",
        "UPDATE kinds SET i = i + 0.5 WHERE k = 1;", "UPDATE kinds SET i = 3 / 2.0 WHERE k = 1;"}) {
    r = query(env, sql);
    EXPECT_EQ(r.status, -1) << sql;
    EXPECT_EQ(r.error, "the value for i is not a whole number (the statement's changes were rolled back)") << sql;
  }
  EXPECT_EQ(query(env, "SELECT k, i FROM kinds;").rows, (Rows{{Val::num(1), Val::num(7)}}));
  for (char const* sql : {"INSERT INTO kinds (k, i) VALUES (2, 2.0);", "UPDATE kinds SET i = 4.5 * 2 WHERE k = 1;"}) {
    r = query(env, sql);
    ASSERT_EQ(r.status, 9) << sql << ": " << r.error;
  }
  EXPECT_EQ(query(env, "SELECT k, i FROM kinds ORDER BY k;").rows,
            (Rows{{Val::num(1), Val::num(9)}, {Val::num(2), Val::num(2)}}));
}

}  // namespace
