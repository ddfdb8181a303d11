// Scenarios that hold up against both engines, the one behind the database
// server (live) and the local one (local): locking reads held until the
// transaction ends, a refused lock, a client killed inside its
// transaction, parameters, the output clause, aborts and row counts,
// warnings as errors, stamps and NOT NULL fields, every column type. Most
// need the schema "shop" of Shop (EngineFixture.h), the others make their
// tables (makeStamped, makeKinds), and all an engine that SERVERS leads
// to; the scenarios of several clients need a calling process that
// has not made an Environ yet (its children make their own connections,
// which they must not share).
#pragma once

#include "EngineFixture.h"

#include "ChildRun.h"

#include <zeph/BinaryObjId.h>
#include <zfound/Expr.h>
#include <zfound/ObjectId.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace qetest {

// A pipe whose lines a child writes and its parent reads.
class LinePipe {
public:
  LinePipe() {
    if (pipe(fd_) != 0) fd_[0] = fd_[1] = -1;
  }
  ~LinePipe() {
    for (int f : fd_)
      if (f >= 0) close(f);
  }
  LinePipe(LinePipe const&) = delete;
  LinePipe& operator=(LinePipe const&) = delete;
  bool ok() const { return fd_[0] >= 0; }
  void put(std::string const& line) const {
    std::string l = line + "\n";
    if (write(fd_[1], l.data(), l.size()) != ssize_t(l.size())) return;
  }
  // The next line; false when none came within `ms` milliseconds (-1: as
  // long as it takes) or the pipe ended.
  bool get(std::string& line, int ms = -1) {
    for (;;) {
      size_t nl = buf_.find('\n');
      if (nl != std::string::npos) {
        line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return true;
      }
      pollfd p{fd_[0], POLLIN, 0};
      if (poll(&p, 1, ms) <= 0) return false;
      char b[256];
      ssize_t n = read(fd_[0], b, sizeof b);
      if (n <= 0) return false;
      buf_.append(b, size_t(n));
    }
  }

private:
  int fd_[2] = {-1, -1};
  std::string buf_;
};

// The status of a query and its error text on one line.
inline std::string outcome(Result const& r) {
  return std::to_string(r.status) + (r.error.empty() ? "" : " " + r.error);
}

inline std::string cityOf(Environ& env, int custno) {
  Result r = query(env, "SELECT city FROM customer WHERE custno = " + std::to_string(custno) + ";");
  if (r.status != 9 || r.rows.size() != 1 || r.rows[0][0].kind != Val::kText) return "? " + outcome(r);
  return r.rows[0][0].s;
}

// Two clients in select mode 2: the second's update of a row the first read
// inside its open transaction waits or is refused, as the database decides;
// it goes through once the first commits.
// With `readersHoldTables` (the local library), a reader's open transaction
// holds the indexes it read until it ends, whatever the select mode: a
// writer of that table is refused until then.
inline void lockingReadsHoldUntilCommit(bool readersHoldTables) {
  LinePipe go, said;
  ASSERT_TRUE(go.ok() && said.ok());
  zftest::ChildRun second = zftest::startChild([&go, &said] {
    Environ e;
    ZF_CHILD_CHECK(e.connected());
    ZF_CHILD_CHECK(e.schemaIs(String("shop")) == 0);
    ZF_CHILD_CHECK(e.selectModeIs(SelectWithLocks) == 0);
    said.put("ready");
    std::string line;
    for (;;) {
      // "custno city": that customer's city changes, in a transaction of
      // its own (as a statement alone is).
      ZF_CHILD_CHECK(go.get(line));
      if (line == "end") return 0;
      size_t const sp = line.find(' ');
      said.put(outcome(query(
          e, "UPDATE customer SET city = \"" + line.substr(sp + 1) + "\" WHERE custno = " + line.substr(0, sp) + ";")));
    }
  });
  std::string line;
  ASSERT_TRUE(said.get(line));
  ASSERT_EQ(line, "ready");

  Environ first;
  ASSERT_TRUE(first.connected());
  ASSERT_EQ(first.schemaIs(String("shop")), 0);
  ASSERT_EQ(first.selectModeIs(SelectWithLocks), 0);
  ASSERT_EQ(first.beginTransaction(), 0);
  Result read = query(first, "SELECT custno, city FROM customer WHERE custno <= 3 ORDER BY custno;");
  ASSERT_EQ(read.status, 9) << read.error;
  ASSERT_EQ(read.rows.size(), 3u);

  go.put("2 Vannes");
  bool refused = false;
  if (said.get(line, 1500)) {
    // Refused at once: with the holder's lock named in the text.
    EXPECT_TRUE(line.rfind("-1 ", 0) == 0) << line;
    EXPECT_NE(line.find("lock"), std::string::npos) << line;
    refused = true;
  }
  // Not through while the first holds the row.
  EXPECT_EQ(cityOf(first, 2), Shop::cityOf(2));
  ASSERT_EQ(first.endTransaction(TransCommit), 0);
  if (refused) go.put("2 Vannes");
  ASSERT_TRUE(said.get(line, 30000)) << "the update never ended";
  if (line.find("lock") != std::string::npos) {
    // Refused before the first ended, its answer later than the wait
    // above: again.
    go.put("2 Vannes");
    ASSERT_TRUE(said.get(line, 30000));
  }
  EXPECT_EQ(line, "9");
  EXPECT_EQ(cityOf(first, 2), "Vannes");

  // Select mode 0 reads without locks: a reader's open transaction does not
  // hold up a writer (the writer answers while the reader's transaction is
  // still open; a lock would hold it until then, or refuse it).
  ASSERT_EQ(first.selectModeIs(SelectNoLocks), 0);
  ASSERT_EQ(first.beginTransaction(), 0);
  EXPECT_EQ(cityOf(first, 4), Shop::cityOf(4));
  go.put("4 Quimper");
  EXPECT_TRUE(said.get(line, 30000)) << "the writer waits for the reader";
  if (readersHoldTables) {
    EXPECT_NE(line.find("locked"), std::string::npos) << line;
    ASSERT_EQ(first.endTransaction(TransCommit), 0);
    go.put("4 Quimper");
    ASSERT_TRUE(said.get(line, 30000));
    ASSERT_EQ(first.beginTransaction(), 0);
  }
  EXPECT_EQ(line, "9");
  ASSERT_EQ(first.endTransaction(TransCommit), 0);
  EXPECT_EQ(cityOf(first, 4), "Quimper");
  EXPECT_EQ(first.selectModeIs(SelectMode(1)), -1);
  go.put("end");
  zftest::RunResult r = second.wait();
  EXPECT_EQ(r.status, 0) << r.err;
}

// A change locks the rows it changes until its transaction ends (in any
// select mode): a second client's change of the same row waits or is
// refused; once the first commits, the second's change goes through on the
// first's value (never undoing it: a change computed from the row as it
// was before runs again from the row as it stands, or fails "changed by
// another user"). A first change that left the row's values as they were,
// or one rolled back, lets the second's go through on the row as it is.
inline void aChangeLocksItsRowsAndLosesNoneOfAnother() {
  LinePipe go, said;
  ASSERT_TRUE(go.ok() && said.ok());
  zftest::ChildRun second = zftest::startChild([&go, &said] {
    Environ e;
    ZF_CHILD_CHECK(e.schemaIs(String("shop")) == 0);
    said.put("ready");
    std::string line;
    for (;;) {
      ZF_CHILD_CHECK(go.get(line));
      if (line == "end") return 0;
      said.put(outcome(query(e, "UPDATE customer SET name = name || \"B\" WHERE custno = " + line + ";")));
    }
  });
  std::string line;
  ASSERT_TRUE(said.get(line));
  ASSERT_EQ(line, "ready");
  Environ first;
  ASSERT_EQ(first.schemaIs(String("shop")), 0);
  struct Variant {
    char const* change;
    char const* custno;
    bool commit;
  } const variants[] = {{"name || \"A\"", "7", true}, {"name", "8", true}, {"name || \"A\"", "9", false}};
  for (Variant const& v : variants) {
    char const* firstChange = v.change;
    SCOPED_TRACE(std::string(firstChange) + (v.commit ? " committed" : " rolled back"));
    std::string const custno = v.custno;
    ASSERT_EQ(first.beginTransaction(), 0);
    ASSERT_EQ(outcome(query(
                  first, "UPDATE customer SET name = " + std::string(firstChange) + " WHERE custno = " + custno + ";")),
              "9");
    go.put(custno);
    bool const early = said.get(line, 1500);
    if (early) {
      // Refused at once (a lock held elsewhere), not waiting.
      EXPECT_TRUE(line.rfind("-1 ", 0) == 0) << line;
      EXPECT_NE(line.find("locked"), std::string::npos) << line;
    }
    // Not through while the first holds the row.
    EXPECT_EQ(query(first, "SELECT name FROM customer WHERE custno = " + custno + ";").rows,
              (Rows{{Val::text(custno == "8" ? "cust8" : "cust" + custno + "A")}}));
    ASSERT_EQ(first.endTransaction(v.commit ? TransCommit : TransRollback), 0);
    if (early) go.put(custno);
    ASSERT_TRUE(said.get(line, 30000)) << "the second change never ended";
    if (line.find("locked") != std::string::npos) {
      // Refused before the first ended, its answer later than the wait
      // above: again.
      go.put(custno);
      ASSERT_TRUE(said.get(line, 30000));
    }
    if (line != "9" && v.commit && std::string(firstChange) != "name") {
      // Computed from the row before the first's change: refused, and run
      // again it goes through.
      EXPECT_NE(line.find("changed by another user"), std::string::npos) << line;
      go.put(custno);
      ASSERT_TRUE(said.get(line, 30000));
    }
    EXPECT_EQ(line, "9");
  }
  EXPECT_EQ(query(first, "SELECT custno, name FROM customer WHERE custno IN (7, 8, 9) ORDER BY custno;").rows,
            (Rows{{Val::num(7), Val::text("cust7AB")},
                  {Val::num(8), Val::text("cust8B")},
                  {Val::num(9), Val::text("cust9B")}}));
  go.put("end");
  zftest::RunResult r = second.wait();
  EXPECT_EQ(r.status, 0) << r.err;
}

// Two clients in select mode 2 that each hold a row the other reads next:
// the database refuses one of the two reads (at once, or when the second
// closes the circle), whose statement fails with the database's text (and
// whose transaction stays open); once that one rolls back, the other read
// goes through.
inline void aRefusedLockFailsTheStatementWithTheDatabasesText(char const* word) {
  LinePipe go, said;
  ASSERT_TRUE(go.ok() && said.ok());
  zftest::ChildRun other = zftest::startChild([&go, &said] {
    Environ e;
    ZF_CHILD_CHECK(e.schemaIs(String("shop")) == 0);
    ZF_CHILD_CHECK(e.selectModeIs(SelectWithLocks) == 0);
    ZF_CHILD_CHECK(e.beginTransaction() == 0);
    ZF_CHILD_CHECK(query(e, "SELECT city FROM customer WHERE custno = 1;").status == 9);
    said.put("holding");
    std::string line;
    ZF_CHILD_CHECK(go.get(line));
    Result r = query(e, "SELECT city FROM customer WHERE custno = 2;");
    ZF_CHILD_CHECK(e.inTransaction());
    said.put(outcome(r));
    ZF_CHILD_CHECK(e.endTransaction(r.status == 9 ? TransCommit : TransRollback) == 0);
    said.put("ended");
    ZF_CHILD_CHECK(go.get(line));
    return 0;
  });
  std::string line;
  ASSERT_TRUE(said.get(line));
  ASSERT_EQ(line, "holding");
  Environ env;
  ASSERT_EQ(env.schemaIs(String("shop")), 0);
  ASSERT_EQ(env.selectModeIs(SelectWithLocks), 0);
  ASSERT_EQ(env.beginTransaction(), 0);
  ASSERT_EQ(query(env, "SELECT city FROM customer WHERE custno = 2;").status, 9);
  go.put("read");
  Result mine;
  if (said.get(line, 500)) {
    // Refused at once.
    EXPECT_TRUE(line.rfind("-1 ", 0) == 0) << line;
    EXPECT_NE(line.find(word), std::string::npos) << line;
    ASSERT_TRUE(said.get(line, 30000));
    EXPECT_EQ(line, "ended");
    EXPECT_EQ(outcome(query(env, "SELECT city FROM customer WHERE custno = 1;")), "9");
    ASSERT_EQ(env.endTransaction(TransCommit), 0);
  } else if ((mine = query(env, "SELECT city FROM customer WHERE custno = 1;")).status == -1) {
    // This read was refused: the transaction is still open, to be rolled
    // back; then the other's read goes through.
    EXPECT_NE(mine.error.find(word), std::string::npos) << mine.error;
    EXPECT_TRUE(env.inTransaction());
    ASSERT_EQ(env.endTransaction(TransRollback), 0);
    ASSERT_TRUE(said.get(line, 30000));
    EXPECT_EQ(line, "9");
    ASSERT_TRUE(said.get(line, 30000));
  } else {
    EXPECT_EQ(mine.status, 9);
    ASSERT_TRUE(said.get(line, 30000));
    EXPECT_TRUE(line.rfind("-1 ", 0) == 0) << line;
    EXPECT_NE(line.find(word), std::string::npos) << line;
    ASSERT_TRUE(said.get(line, 30000));
    ASSERT_EQ(env.endTransaction(TransCommit), 0);
  }
  go.put("end");
  zftest::RunResult r = other.wait();
  EXPECT_EQ(r.status, 0) << r.err;
}

// A client killed with -9 inside its transaction (a row changed, another
// read with a lock), idle between statements: the engine (process
// `engine`) finds it gone and its worker rolls the transaction back and
// ends within 3 seconds, and the rows are free and as they were.
inline void killedClientInTransactionRollsBack(pid_t engine) {
  std::vector<pid_t> const before = childrenOf(engine);
  zftest::ChildRun victim = zftest::startChild([] {
    Environ e;
    ZF_CHILD_CHECK(e.schemaIs(String("shop")) == 0);
    ZF_CHILD_CHECK(e.selectModeIs(SelectWithLocks) == 0);
    ZF_CHILD_CHECK(e.beginTransaction() == 0);
    ZF_CHILD_CHECK(query(e, "UPDATE customer SET city = \"Killed\" WHERE custno = 3;").status == 9);
    ZF_CHILD_CHECK(query(e, "INSERT INTO customer VALUES (900, \"ghost\", \"Nowhere\");").status == 9);
    ZF_CHILD_CHECK(query(e, "SELECT city FROM customer WHERE custno = 5;").status == 9);
    std::printf("holding\n");
    std::fflush(stdout);
    pause();
    return 0;
  });
  ASSERT_EQ(victim.readLine(), "holding");
  pid_t const worker = newOne(childrenOf(engine), before);
  ASSERT_NE(worker, 0);
  auto const killed = std::chrono::steady_clock::now();
  victim.stop();
  while (!gone(worker) && std::chrono::steady_clock::now() - killed < std::chrono::seconds(10))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(gone(worker));
  EXPECT_LE(std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count(), 3.0);

  // Both rows are free again (a locking read waits, or is refused while the
  // dead client is still being found) and unchanged.
  Environ env;
  ASSERT_EQ(env.schemaIs(String("shop")), 0);
  ASSERT_EQ(env.selectModeIs(SelectWithLocks), 0);
  Result r;
  for (int tries = 0; tries < 60; ++tries) {
    ASSERT_EQ(env.beginTransaction(), 0);
    r = query(env, "SELECT custno, city FROM customer WHERE custno IN (3, 5, 900) ORDER BY custno;");
    if (r.status == 9) break;
    ASSERT_EQ(env.endTransaction(TransRollback), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  ASSERT_EQ(r.status, 9) << r.error;
  EXPECT_EQ(r.rows, (Rows{{Val::num(3), Val::text(Shop::cityOf(3))}, {Val::num(5), Val::text(Shop::cityOf(5))}}))
      << show(r.rows);
  Result w = query(env, "UPDATE customer SET city = \"Laval\" WHERE custno IN (3, 5);");
  EXPECT_EQ(w.status, 9) << w.error;
  ASSERT_EQ(env.endTransaction(TransCommit), 0);
  EXPECT_EQ(cityOf(env, 5), "Laval");
}

// Runs `text` up to its first step with rows; the command is left there.
inline void startRows(ZQLCmd& cmd, std::string const& text) {
  cmd.set(String(text.c_str()));
  ASSERT_EQ(cmd.parse(), 0) << toCharPtr(cmd.errorDesc());
  ASSERT_EQ(cmd.startRun(), 0);
  int32_t r;
  while ((r = cmd.run()) == 0 && !cmd.hasOutput()) {}
  ASSERT_EQ(r, 0) << toCharPtr(cmd.errorDesc());
}

inline std::string errorOf(ZQLCmd& cmd) {
  String e = cmd.errorDesc();
  return e.isNull() ? std::string() : std::string(toCharPtr(e));
}

// The rows of the command's steps from its start.
inline Rows rowsOf(ZQLCmd& cmd) {
  Rows out;
  EXPECT_EQ(cmd.startRun(), 0) << errorOf(cmd);
  int32_t r;
  while ((r = cmd.run()) == 0)
    if (cmd.hasOutput())
      while (cmd.getRow() == 0) out.push_back(rowOf(cmd));
  EXPECT_EQ(r, 9) << errorOf(cmd);
  return out;
}

// A parameter of every type of the proxies reaches the query, numbered
// across the statements of the text, and stays bound for the next run.
// Needs shop with 10 customers and 30 orders.
inline void parametersReachTheQuery(Environ& env) {
  ZQLCmd cmd(env);
  // Order 5: customer 6, 16.85 on 2024-06-06.
  cmd.set(
      String("DATABASE shop; SELECT orderno FROM orders WHERE total = ? AND odate = ? AND custno = ?; "
             "SELECT c.name, ? IS NULL FROM customer c, (SELECT time(\"10:20:30\") AS t) x "
             "WHERE c.name = ? AND ? AND x.t = ?;"));
  ASSERT_EQ(cmd.parse(), 0) << errorOf(cmd);
  EXPECT_EQ(cmd.parameterNbr(), 7);
  EXPECT_EQ(cmd.parameterIs(1, toNum("16.85")), 0) << errorOf(cmd);
  EXPECT_EQ(cmd.parameterIs(2, Date(6, 6, 2024)), 0);
  EXPECT_EQ(cmd.parameterIs(3, int32_t(6)), 0);
  EXPECT_EQ(cmd.parameterIs(4, String()), 0);
  EXPECT_EQ(cmd.parameterIs(5, String("cust4")), 0);
  EXPECT_EQ(cmd.parameterIs(6, true), 0);
  EXPECT_EQ(cmd.parameterIs(7, toTime(10 * 3600 + 20 * 60 + 30)), 0);
  EXPECT_EQ(rowsOf(cmd), (Rows{{Val::num(5)}, {Val::text("cust4"), Val::num(1)}}));
  // Given again: the new values hold, the others stay.
  EXPECT_EQ(cmd.parameterIs(6, false), 0);
  EXPECT_EQ(cmd.parameterIs(1, toNum("16.86")), 0);
  EXPECT_EQ(rowsOf(cmd), Rows{});
  EXPECT_EQ(cmd.parameterIs(6, true), 0);
  EXPECT_EQ(cmd.parameterIs(1, toNum("16.85")), 0);
  EXPECT_EQ(cmd.parameterIs(4, int32_t(INT32_MIN)), 0);  // the null long
  EXPECT_EQ(rowsOf(cmd), (Rows{{Val::num(5)}, {Val::text("cust4"), Val::num(1)}}));
  // No such parameter: refused with a text, the command still runs.
  EXPECT_EQ(cmd.parameterIs(8, int32_t(1)), -1);
  EXPECT_NE(errorOf(cmd).find("no parameter 8"), std::string::npos) << errorOf(cmd);
  EXPECT_EQ(cmd.parameterIs(0, int32_t(1)), -1);
  EXPECT_EQ(rowsOf(cmd).size(), 2u);
  // A write with parameters, counted by rowCount.
  ZQLCmd ins(env);
  ins.set(String("INSERT INTO customer VALUES (?, ?, ?), (?, \"p2\", \"Agen\");"));
  ASSERT_EQ(ins.parameterIs(1, int32_t(700)), 0) << errorOf(ins);
  ASSERT_EQ(ins.parameterIs(2, String("p1")), 0);
  ASSERT_EQ(ins.parameterIs(3, String("Albi")), 0);
  ASSERT_EQ(ins.parameterIs(4, toNum("701")), 0);
  ASSERT_EQ(ins.startRun(), 0);
  ASSERT_EQ(ins.run(), 0) << errorOf(ins);
  EXPECT_EQ(ins.rowCount(), 2);
  EXPECT_EQ(ins.run(), 9);
  EXPECT_EQ(
      query(env, "SELECT custno, name, city FROM customer WHERE custno >= 700 ORDER BY custno;").rows,
      (Rows{{Val::num(700), Val::text("p1"), Val::text("Albi")}, {Val::num(701), Val::text("p2"), Val::text("Agen")}}));
  EXPECT_EQ(query(env, "DELETE FROM customer WHERE custno >= 700;").status, 9);
}

// The output clause comes back in the row header.
inline void outputClauseFillsTheHeader(Environ& env) {
  {
    ZQLCmd cmd(env);
    startRows(cmd,
              "DATABASE shop; SELECT name FROM customer WHERE custno = 1 output delimited by \"|\" to file "
              "\"x.txt\";");
    EXPECT_EQ(cmd.outputType(), 5);
    EXPECT_EQ(std::string(toCharPtr(cmd.delimitedSepar())), "|");
    EXPECT_EQ(cmd.destType(), 0);
    EXPECT_EQ(std::string(toCharPtr(cmd.destName())), "x.txt");
    ASSERT_EQ(cmd.getRow(), 0);
    EXPECT_EQ(rowOf(cmd), (Row{Val::text("cust1")}));
  }
  {
    ZQLCmd cmd(env);
    startRows(cmd,
              "DATABASE shop; SELECT city, count(*) FROM customer GROUP BY city "
              "OUTPUT GRAPH 2 VERTICAL WIDTH 50 LENGTH 12 TO PRINTER;");
    EXPECT_EQ(cmd.outputType(), 3);
    EXPECT_EQ(cmd.graphType(), 2);
    EXPECT_TRUE(cmd.graphDirection());
    EXPECT_EQ(cmd.graphWidth(), 50);
    EXPECT_EQ(cmd.graphLength(), 12);
    EXPECT_EQ(cmd.destType(), 2);
  }
  {
    ZQLCmd cmd(env);
    startRows(cmd, "DATABASE shop; SELECT name FROM customer output report \"list\";");
    EXPECT_EQ(cmd.outputType(), 2);
    EXPECT_EQ(std::string(toCharPtr(cmd.outputName())), "list");
    EXPECT_EQ(cmd.destType(), 4);
  }
  Result bad = query(env, "DATABASE shop; SELECT name FROM customer OUTPUT STREAM TO DISK;");
  EXPECT_EQ(bad.status, -1);
  EXPECT_NE(bad.error.find("output clause"), std::string::npos) << bad.error;
}

// abortStm leaves the rest of a step's rows, abortCmd the rest of the
// command; rowCount counts the rows handed out or changed.
inline void abortsAndRowCounts(Environ& env) {
  std::string const text =
      "WITH RECURSIVE k(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM k WHERE n < 5000) SELECT n FROM k; "
      "SELECT 7;";
  {
    ZQLCmd cmd(env);
    startRows(cmd, text);
    ASSERT_EQ(cmd.getRow(), 0);
    EXPECT_EQ(cmd.abortStm(), 0);
    EXPECT_EQ(cmd.batchSize(), 0);
    EXPECT_EQ(cmd.getRow(), 10);  // the step's rows are left
    ASSERT_EQ(cmd.run(), 0);      // the next step runs
    ASSERT_TRUE(cmd.hasOutput());
    ASSERT_EQ(cmd.getRow(), 0);
    EXPECT_EQ(rowOf(cmd), (Row{Val::num(7)}));
    EXPECT_EQ(cmd.getRow(), 10);
    EXPECT_EQ(cmd.rowCount(), 1);
    EXPECT_EQ(cmd.run(), 9);
  }
  {
    ZQLCmd cmd(env);
    startRows(cmd, text);
    ASSERT_EQ(cmd.getRow(), 0);
    EXPECT_EQ(cmd.abortCmd(), 0);
    EXPECT_EQ(cmd.getRow(), 10);
    EXPECT_EQ(cmd.run(), 9);  // nothing more runs
    EXPECT_EQ(cmd.state(), 9);
    // Started again, it runs whole.
    EXPECT_EQ(rowsOf(cmd).size(), 5001u);
  }
  // Statements without rows run in one step, up to the first with rows;
  // rowCount counts the rows they changed, then the rows handed out.
  ZQLCmd upd(env);
  upd.set(
      String("DATABASE shop; UPDATE customer SET city = city WHERE custno <= 3; "
             "UPDATE customer SET city = city WHERE custno = 4; SELECT custno FROM customer WHERE custno <= 2; "
             "UPDATE customer SET city = city WHERE custno = 5;"));
  ASSERT_EQ(upd.parse(), 0);
  ASSERT_EQ(upd.startRun(), 0);
  ASSERT_EQ(upd.run(), 0) << errorOf(upd);
  ASSERT_TRUE(upd.hasOutput());
  EXPECT_EQ(upd.ncols(), 1);
  while (upd.getRow() == 0) {}
  EXPECT_EQ(upd.rowCount(), 2);
  ASSERT_EQ(upd.run(), 0) << errorOf(upd);
  EXPECT_FALSE(upd.hasOutput());
  EXPECT_EQ(upd.rowCount(), 1);
  EXPECT_EQ(upd.run(), 9);
  upd.set(
      String("DATABASE shop; UPDATE customer SET city = city WHERE custno <= 3; "
             "UPDATE customer SET city = city WHERE custno = 4;"));
  ASSERT_EQ(upd.startRun(), 0);
  ASSERT_EQ(upd.run(), 0) << errorOf(upd);
  EXPECT_EQ(upd.rowCount(), 4);
  EXPECT_EQ(upd.run(), 9);
  // A failure stops the step at its statement, which its text names; the
  // statements before it stand.
  upd.set(String(
      "UPDATE customer SET city = \"Dax\" WHERE custno = 6; "
      "INSERT INTO customer VALUES (6, \"again\", \"x\"); UPDATE customer SET city = \"Pau\" WHERE custno = 6;"));
  ASSERT_EQ(upd.startRun(), 0);
  EXPECT_EQ(upd.run(), -1);
  EXPECT_NE(errorOf(upd).find("statement 2 of the text"), std::string::npos) << errorOf(upd);
  EXPECT_EQ(cityOf(env, 6), "Dax");
}

// A computed number of more than 15 digits is a warning, and with warnings
// as errors the statement fails.
inline void warningsBecomeErrors(Environ& env) {
  ZQLCmd cmd(env);
  startRows(cmd, "SELECT 1e16 + 1.5;");
  while (cmd.getRow() == 0) {}
  EXPECT_EQ(cmd.run(), 9);
  EXPECT_NE(errorOf(cmd).find("15 significant digits"), std::string::npos) << errorOf(cmd);
  ASSERT_EQ(env.warningsAre(true), 0);
  Result r = query(env, "SELECT 1e16 + 1.5;");
  EXPECT_EQ(r.status, -1);
  EXPECT_NE(r.error.find("15 significant digits"), std::string::npos) << r.error;
  // A parameter that loses digits is refused likewise.
  ZQLCmd p(env);
  p.set(String("SELECT ? + 0;"));
  EXPECT_EQ(p.parameterIs(1, toNum("1234567890.1234567")), -1);
  EXPECT_NE(errorOf(p).find("15 significant digits"), std::string::npos) << errorOf(p);
  ASSERT_EQ(env.warningsAre(false), 0);
  EXPECT_EQ(p.parameterIs(1, toNum("1234567890.1234567")), 0);
  EXPECT_EQ(query(env, "SELECT 1e16 + 1.5;").status, 9);
}

// Table "kinds" of `schema`: a key and one field of each kind that the
// shop and the differential data lack (float, logical, time, integer and,
// where the library has them, object id and binary object id). False when
// one cannot be made.
inline bool makeKinds(int32_t schema, bool objectIds) {
  int32_t t = CreateTable(schema, "kinds", "", 0, 0, objectIds ? 7 : 5);
  if (t < 0) return false;
  int32_t fk = AddTabField(t, "k", "", 0, 0, 0, 4, 0, 1, nullptr, nullptr);
  bool ok = fk >= 0 && AddTabField(t, "f", "", 0, 4, 0, 10, 3, 0, nullptr, nullptr) >= 0 &&
            AddTabField(t, "l", "", 0, 5, 0, 1, 0, 0, nullptr, nullptr) >= 0 &&
            AddTabField(t, "tm", "", 0, 3, 0, 0, 0, 0, nullptr, nullptr) >= 0 &&
            AddTabField(t, "i", "", 0, 10, 0, 9, 0, 0, nullptr, nullptr) >= 0;
  if (ok && objectIds)
    ok = AddTabField(t, "o", "", 0, 8, 0, 0, 0, 0, nullptr, nullptr) >= 0 &&
         AddTabField(t, "b", "", 0, 9, 0, 0, 0, 0, nullptr, nullptr) >= 0;
  int32_t ix = ok ? CreateIndex(t, "byk", 1, 0) : -1;
  return ix >= 0 && AddIndField(ix, fk, 0, 0, 0) == 0 && CompleteIndex(ix) >= 0;
}

// Table "stamped" of `schema`: a key, a NOT NULL number with the default
// 5, a NOT NULL number without one, a text and the modification date the
// database fills. False when one cannot be made.
inline bool makeStamped(int32_t schema) {
  int32_t t = CreateTable(schema, "stamped", "", 0, 0, 5);
  if (t < 0) return false;
  int32_t fk = AddTabField(t, "k", "", 0, 0, 0, 4, 0, 1, nullptr, nullptr);
  int32_t fq = AddTabField(t, "qty", "", 0, 0, 0, 4, 0, 1, nullptr, nullptr);
  bool ok = fk >= 0 && fq >= 0 && AddTabField(t, "lvl", "", 0, 0, 0, 4, 0, 1, nullptr, nullptr) >= 0 &&
            AddTabField(t, "note", "", 0, 1, 0, 8, 0, 0, nullptr, nullptr) >= 0 &&
            AddTabField(t, "mdate", "", 0, 2, 0, 0, 0, 0, nullptr, nullptr) >= 0;
  int32_t ix = ok ? CreateIndex(t, "byk", 1, 0) : -1;
  if (ix < 0 || AddIndField(ix, fk, 0, 0, 0) != 0 || CompleteIndex(ix) < 0) return false;
  // The default once the table is made (the server library sends it then).
  Expr five{String("5")};
  return SetDeflt(fq, &five) == 0;
}

// An insert that leaves a NOT NULL field out gives it its initial value
// (its default; without one the database refuses the record, and says
// why); a field the database fills cannot be set; a NOT NULL field cannot
// become NULL; the record numbers are the database's.
inline void stampsAndNotNullFields(Environ& env) {
  Result r = query(env, "INSERT INTO stamped(k, lvl, note) VALUES (1, 2, \"a\");");
  ASSERT_EQ(r.status, 9) << r.error;
  EXPECT_EQ(query(env, "SELECT qty, lvl, note FROM stamped WHERE k = 1;").rows,
            (Rows{{Val::num(5), Val::num(2), Val::text("a")}}));
  r = query(env, "INSERT INTO stamped(k, note) VALUES (2, \"b\");");
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(r.error,
            "Schema stamps, table stamped: the record is not written: Field lvl may not be empty."
            " (the statement's changes were rolled back)");
  struct Refused {
    char const* sql;
    char const* text;
  } const refused[] = {
      {"INSERT INTO stamped(k, qty, mdate) VALUES (2, 1, \"2020-01-01\");",
       "field mdate is filled by the database and cannot be set"},
      {"UPDATE stamped SET mdate = \"2020-01-01\" WHERE k = 1;",
       "field mdate is filled by the database and cannot be set"},
      {"UPDATE stamped SET lvl = NULL WHERE k = 1;", "field lvl may not be null"},
      {"INSERT INTO stamped(rowid, k) VALUES (7, 3);", "the database numbers the records of stamps.stamped"},
      {"UPDATE stamped SET rowid = 9 WHERE k = 1;", "the record numbers of stamps.stamped cannot be changed"},
  };
  for (Refused const& x : refused) {
    Result f = query(env, x.sql);
    EXPECT_EQ(f.status, -1) << x.sql;
    EXPECT_EQ(f.error, std::string(x.text) + " (the statement's changes were rolled back)") << x.sql;
  }
  // A change of other fields leaves the stamp to the database.
  r = query(env, "UPDATE stamped SET note = \"b\" WHERE k = 1;");
  EXPECT_EQ(r.status, 9) << r.error;
  EXPECT_EQ(query(env, "SELECT k, qty, note FROM stamped;").rows, (Rows{{Val::num(1), Val::num(5), Val::text("b")}}));
  EXPECT_EQ(query(env, "SELECT count(*) FROM stamped WHERE mdate IS NOT NULL;").rows, (Rows{{Val::num(1)}}));
}

// Every column type of the row header comes with its wire form: written
// through the engine, read back by type (and null).
inline void everyKindHasItsColumnType(Environ& env, bool objectIds) {
  Result w = query(env, objectIds ? "INSERT INTO kinds VALUES (1, 2.5, 1, \"10:20:30\", -7, 4294967298, "
                                    "x'000000010000000200000003'), (2, NULL, NULL, NULL, NULL, NULL, NULL);"
                                  : "INSERT INTO kinds VALUES (1, 2.5, 1, \"10:20:30\", -7), "
                                    "(2, NULL, NULL, NULL, NULL);");
  ASSERT_EQ(w.status, 9) << w.error;
  ZQLCmd cmd(env);
  startRows(cmd, objectIds ? "SELECT k, f, l, tm, i, o, b FROM kinds ORDER BY k;"
                           : "SELECT k, f, l, tm, i FROM kinds ORDER BY k;");
  int32_t const n = objectIds ? 7 : 5;
  ASSERT_EQ(cmd.ncols(), n);
  int32_t const types[] = {0, 1, 3, 5, 6, 8, 7}, sqlTypes[] = {0, 4, 5, 3, 10, 8, 9};
  for (int32_t k = 0; k < n; ++k) {
    EXPECT_EQ(cmd.columnType(k), types[k]) << k;
    EXPECT_EQ(cmd.columnSqlType(k), sqlTypes[k]) << k;
  }
  ASSERT_EQ(cmd.getRow(), 0);
  Num f;
  bool l = false;
  Time tm;
  int32_t i = 0;
  ObjectId o;
  BinaryObjId b;
  ASSERT_EQ(cmd.columnValue(1, f), 0);
  EXPECT_EQ(std::string(toCharPtr(f, 255, 1)), "2.5");
  ASSERT_EQ(cmd.columnValue(2, l), 0);
  EXPECT_TRUE(l);
  ASSERT_EQ(cmd.columnValue(3, tm), 0);
  EXPECT_EQ(isoOf(tm), "10:20:30");
  ASSERT_EQ(cmd.columnValue(4, i), 0);
  EXPECT_EQ(i, -7);
  if (objectIds) {
    ASSERT_EQ(cmd.columnValue(5, o), 0);
    EXPECT_EQ(o, ObjectId(1, 2));
    ASSERT_EQ(cmd.columnValue(6, b), 0);
    EXPECT_EQ(b, BinaryObjId(1, 2, 3));
    String text;
    EXPECT_EQ(cmd.column(6, text, 0), 0);
    EXPECT_EQ(std::string(toCharPtr(text)), "1");  // the first word
  }
  ASSERT_EQ(cmd.getRow(), 0);
  ASSERT_EQ(cmd.columnValue(1, f), 0);
  EXPECT_TRUE(f.isNull());
  ASSERT_EQ(cmd.columnValue(3, tm), 0);
  EXPECT_TRUE(tm.isNull());
  ASSERT_EQ(cmd.columnValue(4, i), 0);
  EXPECT_EQ(i, INT32_MIN);  // the null long
  if (objectIds) {
    ASSERT_EQ(cmd.columnValue(6, b), 0);
    EXPECT_TRUE(b.isNull());
  }
  EXPECT_EQ(cmd.getRow(), 10);

  // The columns of a UNION may hold values of other kinds than their
  // fields': each comes in its own, the field's kind where it is one.
  char const* const merged =
      "SELECT k, f, l, tm, i FROM kinds WHERE k = 1 UNION ALL SELECT \"x\", 2.25, 7, \"late\", 2.5;";
  ZQLCmd own(env);
  startRows(own, merged);
  ASSERT_EQ(own.ncols(), 5);
  for (int32_t k = 0; k < 5; ++k) {
    EXPECT_EQ(own.columnType(k), 9) << k;
    EXPECT_EQ(own.columnSqlType(k), sqlTypes[k]) << k;
    EXPECT_EQ(own.columnKind(k), types[k]) << k;
  }
  ASSERT_EQ(own.getRow(), 0);
  for (int32_t k = 0; k < 5; ++k) EXPECT_EQ(own.valueType(k), types[k]) << k;
  ASSERT_EQ(own.columnValue(3, tm), 0);
  EXPECT_EQ(isoOf(tm), "10:20:30");
  ASSERT_EQ(own.getRow(), 0);
  int32_t const ownTypes[] = {2, 1, 0, 2, 0};
  char const* const texts[] = {"x", "2.25", "7", "late", "2.5"};
  for (int32_t k = 0; k < 5; ++k) {
    EXPECT_EQ(own.valueType(k), ownTypes[k]) << k;
    String text;
    ASSERT_EQ(own.column(k, text, 0), 0);
    EXPECT_EQ(std::string(toCharPtr(text)), texts[k]) << k;
  }
  // A typed reader of a value of another kind reads its null.
  ASSERT_EQ(own.columnValue(4, i), 0);
  EXPECT_EQ(i, INT32_MIN);
  l = true;
  ASSERT_EQ(own.columnValue(2, l), 0);
  EXPECT_FALSE(l);
  ASSERT_EQ(own.columnValue(3, tm), 0);
  EXPECT_TRUE(tm.isNull());
  EXPECT_EQ(own.getRow(), 10);
  if (objectIds) {
    // A binary object's column: a blob of another size is a text.
    ZQLCmd blobs(env);
    startRows(blobs, "SELECT b FROM kinds WHERE k = 1 UNION ALL SELECT x'4142';");
    ASSERT_EQ(blobs.getRow(), 0);
    EXPECT_EQ(blobs.valueType(0), 7);
    ASSERT_EQ(blobs.getRow(), 0);
    EXPECT_EQ(blobs.valueType(0), 2);
    String text;
    ASSERT_EQ(blobs.column(0, text, 0), 0);
    EXPECT_EQ(std::string(toCharPtr(text)), "AB");
  }

  // A client that does not ask for them is given every value in its
  // column's kind: a computed column of numbers and texts is text.
  ASSERT_EQ(env.ownKindsAre(false), 0);
  ZQLCmd typed(env);
  startRows(typed, merged);
  for (int32_t k = 0; k < 5; ++k) EXPECT_EQ(typed.columnType(k), types[k]) << k;
  ZQLCmd mixed(env);
  startRows(mixed, "SELECT CASE WHEN k = 1 THEN 2.5 ELSE \"x\" END AS c FROM kinds ORDER BY k;");
  EXPECT_EQ(mixed.columnType(0), 2);
  for (char const* want : {"2.5", "x"}) {
    ASSERT_EQ(mixed.getRow(), 0);
    String text;
    ASSERT_EQ(mixed.column(0, text, 0), 0);
    EXPECT_EQ(std::string(toCharPtr(text)), want);
  }
  ASSERT_EQ(env.ownKindsAre(true), 0);
}

// The tables of the composite indexes: "o" (a key "oid", a customer "cid"
// and an amount), its index bycust (cid, oid) beside the key's; and per
// kind of field a table p_<kind> of a key "id", a group "g" and a value
// "v" of that kind, its index pv (g, v) (descending in v for the kinds
// whose name ends in "desc"), every group holding every value of
// kPrefixKinds, the kind's lowest and highest among them, and NULL.
struct PrefixKind {
  char const* name;
  int32_t type, len, dec;
  bool descending;
  std::vector<char const*> values;  // as an INSERT writes them
};

inline std::vector<PrefixKind> const& prefixKinds() {
  static std::vector<PrefixKind> const kinds = {
      {"text", 1, 4, 0, false, {"NULL", "\"a\"", "\"zz\"", "\"\xff\xff\xff\xff\""}},
      {"textdesc", 1, 4, 0, true, {"NULL", "\"a\"", "\"zz\"", "\"\xff\xff\xff\xff\""}},
      {"byte", 0, 2, 0, false, {"NULL", "-99", "0", "99"}},
      {"short", 0, 4, 0, false, {"NULL", "-9999", "0", "9999"}},
      {"long", 0, 9, 0, false, {"NULL", "-999999999", "0", "999999999"}},
      {"longdesc", 0, 9, 0, true, {"NULL", "-999999999", "0", "999999999"}},
      {"double", 0, 12, 2, false, {"NULL", "-9999999999.99", "0", "9999999999.99"}},
      {"num", 0, 18, 4, false, {"NULL", "-99999999999999.5", "0", "3", "99999999999999.5"}},
      {"float", 4, 10, 3, false, {"NULL", "-1e100", "0", "1e100"}},
      {"date", 2, 0, 0, false, {"NULL", "\"1894-04-15\"", "\"2073-09-15\"", "\"9999-12-31\""}},
      {"time", 3, 0, 0, false, {"NULL", "\"00:00:00\"", "\"12:00:00\"", "\"23:59:58\""}},
      {"logical", 5, 1, 0, false, {"NULL", "0", "1"}},
      {"integer", 10, 9, 0, false, {"NULL", "-2147483647", "0", "2147483647"}},
  };
  return kinds;
}

// Makes the tables of the composite indexes in `schema` (their rows are
// written through the engine by prefixesAnswerAsAScan). False when one
// cannot be made.
inline bool makePrefixes(int32_t schema) {
  int32_t const o = CreateTable(schema, "o", "", 0, 0, 3);
  int32_t const oid = o < 0 ? -1 : AddTabField(o, "oid", "", 0, 0, 0, 6, 0, 1, nullptr, nullptr);
  int32_t const cid = o < 0 ? -1 : AddTabField(o, "cid", "", 0, 0, 0, 6, 0, 0, nullptr, nullptr);
  if (oid < 0 || cid < 0 || AddTabField(o, "amt", "", 0, 0, 0, 6, 0, 0, nullptr, nullptr) < 0) return false;
  int32_t ix = CreateIndex(o, "byoid", 1, 0);
  if (ix < 0 || AddIndField(ix, oid, 0, 0, 0) != 0 || CompleteIndex(ix) < 0) return false;
  ix = CreateIndex(o, "bycust", 0, 0);
  if (ix < 0 || AddIndField(ix, cid, 0, 0, 0) != 0 || AddIndField(ix, oid, 0, 0, 0) != 0 || CompleteIndex(ix) < 0)
    return false;
  for (PrefixKind const& k : prefixKinds()) {
    int32_t const t = CreateTable(schema, (std::string("p_") + k.name).c_str(), "", 0, 0, 3);
    int32_t const id = t < 0 ? -1 : AddTabField(t, "id", "", 0, 0, 0, 6, 0, 1, nullptr, nullptr);
    int32_t const g = t < 0 ? -1 : AddTabField(t, "g", "", 0, 0, 0, 4, 0, 0, nullptr, nullptr);
    int32_t const v = t < 0 ? -1 : AddTabField(t, "v", "", 0, k.type, 0, k.len, k.dec, 0, nullptr, nullptr);
    if (id < 0 || g < 0 || v < 0) return false;
    ix = CreateIndex(t, "byid", 1, 0);
    if (ix < 0 || AddIndField(ix, id, 0, 0, 0) != 0 || CompleteIndex(ix) < 0) return false;
    ix = CreateIndex(t, "pv", 0, 0);
    if (ix < 0 || AddIndField(ix, g, 0, 0, 0) != 0 || AddIndField(ix, v, k.descending ? 1 : 0, 0, 0) != 0 ||
        CompleteIndex(ix) < 0)
      return false;
  }
  return true;
}

// Every index whose leading parts a statement fixes serves it, whatever
// its later parts hold: an equality or a range on a prefix of a composite
// index reads a key range of that index (the plan says so), and finds the
// rows a scan finds (the same statement on "+g", which no index serves),
// NULL and the lowest and highest value of every kind in the later part
// included; a join on the prefix alike (its inner side answered from the
// inner cache).
inline void prefixesAnswerAsAScan(Environ& env) {
  std::string rows;
  for (int i = 1; i <= 60; ++i)
    rows += std::string(rows.empty() ? "" : ", ") + "(" + std::to_string(i) + ", " + std::to_string(i % 7) + ", " +
            std::to_string(i * 3) + ")";
  ASSERT_EQ(query(env, "INSERT INTO o VALUES " + rows + ";").status, 9);
  auto planOf = [&](std::string const& sql) {
    ZQLCmd cmd(env);
    cmd.set(String(sql.c_str()));
    return std::string(toCharPtr(cmd.explainQuery()));
  };
  auto sameAsScan = [&](std::string const& sql, std::string const& scan, size_t least) {
    Result const got = query(env, sql), want = query(env, scan);
    ASSERT_EQ(got.status, 9) << sql << ": " << got.error;
    ASSERT_EQ(want.status, 9) << scan << ": " << want.error;
    EXPECT_EQ(got.rows, want.rows) << sql << "\n" << show(got.rows) << "a scan:\n" << show(want.rows);
    EXPECT_GE(got.rows.size(), least) << sql;
  };
  // The constraints in any order, the index named by the plan.
  struct Case {
    char const* sql;
    char const* scan;
    size_t rows;
  } const cases[] = {
      {"SELECT count(*) FROM o a JOIN o b ON a.cid = b.cid;", "SELECT count(*) FROM o a JOIN o b ON +a.cid = +b.cid;",
       1},
      {"SELECT oid FROM o WHERE 3 = cid ORDER BY oid;", "SELECT oid FROM o WHERE 3 = +cid ORDER BY oid;", 8},
      {"SELECT oid FROM o WHERE oid > 20 AND cid = 3 ORDER BY oid;",
       "SELECT oid FROM o WHERE +oid > 20 AND +cid = 3 ORDER BY oid;", 5},
      {"SELECT oid FROM o WHERE cid BETWEEN 2 AND 4 ORDER BY oid;",
       "SELECT oid FROM o WHERE +cid BETWEEN 2 AND 4 ORDER BY oid;", 25},
  };
  for (Case const& c : cases) {
    EXPECT_NE(planOf(c.sql).find("key range on index bycust"), std::string::npos) << c.sql << "\n" << planOf(c.sql);
    sameAsScan(c.sql, c.scan, c.rows);
  }
  // Every kind of a later part.
  for (PrefixKind const& k : prefixKinds()) {
    std::string const t = std::string("p_") + k.name;
    std::string values;
    int id = 0;
    for (int g = 1; g <= 3; ++g)
      for (char const* v : k.values)
        values += std::string(values.empty() ? "" : ", ") + "(" + std::to_string(++id) + ", " + std::to_string(g) +
                  ", " + v + ")";
    Result const w = query(env, "INSERT INTO " + t + " VALUES " + values + ";");
    ASSERT_EQ(w.status, 9) << t << ": " << w.error;
    size_t const n = k.values.size();
    for (char const* where : {"g = 2", "g BETWEEN 2 AND 3", "g > 2", "g <= 1"}) {
      std::string const sql = "SELECT id, v FROM " + t + " WHERE " + where + " ORDER BY id;";
      std::string const scan = "SELECT id, v FROM " + t + " WHERE +" + where + " ORDER BY id;";
      EXPECT_NE(planOf(sql).find("key range on index pv"), std::string::npos) << sql << "\n" << planOf(sql);
      sameAsScan(sql, scan, n);
    }
    sameAsScan("SELECT a.id, b.id FROM " + t + " a JOIN " + t + " b ON b.g = a.g ORDER BY 1, 2;",
               "SELECT a.id, b.id FROM " + t + " a JOIN " + t + " b ON +b.g = +a.g ORDER BY 1, 2;", 3 * n * n);
  }
}

}  // namespace qetest
