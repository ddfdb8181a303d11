// Scenarios of several clients that hold up against both engines, the one
// behind the database server (live) and the local one (local): locking
// reads held until the transaction ends, and a client killed inside its
// transaction. Each needs the schema "shop" of Shop (EngineFixture.h) with
// at least five customers, and an engine that SERVERS leads to; the calling
// process must not have made an Environ yet (its children make their own
// connections, which they must not share).
#pragma once

#include "EngineFixture.h"

#include "ChildRun.h"

#include <poll.h>
#include <unistd.h>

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
inline std::string outcome(Result const& r) { return std::to_string(r.status) + (r.error.empty() ? "" : " " + r.error); }

inline std::string cityOf(Environ& env, int custno) {
  Result r = query(env, "SELECT city FROM customer WHERE custno = " + std::to_string(custno) + ";");
  if (r.status != 9 || r.rows.size() != 1 || r.rows[0][0].kind != Val::kText) return "? " + outcome(r);
  return r.rows[0][0].s;
}

// Two clients in select mode 2: the second's update of a row the first read
// inside its open transaction waits or is refused, as the database decides;
// it goes through once the first commits.
inline void lockingReadsHoldUntilCommit() {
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
      ZF_CHILD_CHECK(go.get(line));
      if (line == "end") return 0;
      // Its own transaction, as a statement alone is.
      said.put(outcome(query(e, "UPDATE customer SET city = \"Vannes\" WHERE custno = 2;")));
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

  go.put("update");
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
  if (refused) go.put("update");
  ASSERT_TRUE(said.get(line, 30000)) << "the update never ended";
  EXPECT_EQ(line, "9");
  EXPECT_EQ(cityOf(first, 2), "Vannes");
  go.put("end");
  zftest::RunResult r = second.wait();
  EXPECT_EQ(r.status, 0) << r.err;

  // Select mode 0 reads without locks: a reader's open transaction does not
  // hold up a writer.
  ASSERT_EQ(first.selectModeIs(SelectNoLocks), 0);
  ASSERT_EQ(first.beginTransaction(), 0);
  EXPECT_EQ(cityOf(first, 4), Shop::cityOf(4));
  Environ writer;
  EXPECT_EQ(writer.schemaIs(String("shop")), 0);
  EXPECT_EQ(outcome(query(writer, "UPDATE customer SET city = \"Quimper\" WHERE custno = 4;")), "9");
  ASSERT_EQ(first.endTransaction(TransCommit), 0);
  EXPECT_EQ(cityOf(first, 4), "Quimper");
  EXPECT_EQ(first.selectModeIs(SelectMode(1)), -1);
}

// A client killed with -9 inside its transaction (a row changed, another
// read with a lock): its worker rolls the transaction back and ends, and
// the rows are free and as they were.
inline void killedClientInTransactionRollsBack() {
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
  victim.stop();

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

}  // namespace qetest
