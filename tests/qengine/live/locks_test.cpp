// Locks against the database server: reads in select mode 2 keep what they
// read locked until the transaction ends, and a client killed inside its
// transaction leaves the rows free and as they were.
#include "Scenarios.h"

#include "RawClient.h"

using namespace qetest;

namespace {

constexpr int32_t kControl = 0x70000000;

class Locks : public EngineFixture {
protected:
  void SetUp() override {
    EngineFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    int32_t s = makeSchema("shop");
    ASSERT_TRUE(shop_.make(s, 10, 20, nullptr));
    publish(s);
  }
  // The record locks the database server holds (its Monitor answer).
  int64_t recordLocks() {
    zftest::RawClient raw(db_->serverId());
    if (!raw.ok() || raw.connect().status != 0) return -1;
    zftest::RawReply m = raw.request(kControl, DBM_MONITOR);
    if (!m.ok || m.body.size() < 6) return -1;
    return int64_t(m.body[5]);
  }
  Shop shop_;
};

TEST_F(Locks, AReadInSelectModeTwoHoldsItsRowsUntilTheTransactionEnds) {
  lockingReadsHoldUntilCommit(false);
  EXPECT_EQ(recordLocks(), 0);
}

TEST_F(Locks, AChangeLocksItsRowsAndLosesNoneOfAnother) {
  aChangeLocksItsRowsAndLosesNoneOfAnother();
  EXPECT_EQ(recordLocks(), 0);
}

TEST_F(Locks, ALockTheServerRefusesFailsTheStatementWithItsText) {
  aRefusedLockFailsTheStatementWithTheDatabasesText("Deadlock");
  EXPECT_EQ(recordLocks(), 0);
}

TEST_F(Locks, AClientKilledInsideItsTransactionLeavesTheRowsFreeAndUnchanged) {
  int32_t const before = TabNRecords(shop_.customer);
  killedClientInTransactionRollsBack(engine_->pid());
  // A direct reader of the interface: the inserted row is gone too.
  EXPECT_EQ(TabNRecords(shop_.customer), before);
  EXPECT_EQ(recordLocks(), 0);
}

// A client killed while its worker waits for a lock another client holds:
// the worker ends without waiting for the lock, and the row stays as the
// holder left it.
TEST_F(Locks, AClientKilledWhileItsWorkerWaitsForALockLeavesNoWorker) {
  LinePipe go;
  ASSERT_TRUE(go.ok());
  zftest::ChildRun waiter = zftest::startChild([&go] {
    Environ e;
    ZF_CHILD_CHECK(e.schemaIs(String("shop")) == 0);
    std::printf("ready\n");
    std::fflush(stdout);
    std::string line;
    ZF_CHILD_CHECK(go.get(line));
    query(e, "UPDATE customer SET city = \"Never\" WHERE custno = 2;");
    return 0;
  });
  ASSERT_EQ(waiter.readLine(), "ready");
  std::vector<pid_t> const workers = childrenOf(engine_->pid());
  ASSERT_EQ(workers.size(), 1u);
  Environ holder;
  ASSERT_EQ(holder.schemaIs(String("shop")), 0);
  ASSERT_EQ(holder.selectModeIs(SelectWithLocks), 0);
  ASSERT_EQ(holder.beginTransaction(), 0);
  ASSERT_EQ(cityOf(holder, 2), Shop::cityOf(2));
  go.put("update");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the update waits
  waiter.stop();
  auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!gone(workers[0]) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(gone(workers[0])) << "the worker still waits for the lock";
  ASSERT_EQ(holder.endTransaction(TransCommit), 0);
  EXPECT_EQ(cityOf(holder, 2), Shop::cityOf(2));
  // The database server drops the ended worker's wait at its next round.
  auto const dropped = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (recordLocks() != 0 && std::chrono::steady_clock::now() < dropped)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(recordLocks(), 0);
  EXPECT_EQ(cityOf(holder, 2), Shop::cityOf(2));
}

// A database server whose lock wait is two seconds.
class ShortLockWait : public Locks {
protected:
  std::string dbServerConfig() const override { return Locks::dbServerConfig() + "LockWait\t2\n"; }
};

// An update of a row another live client holds, alone and inside the
// client's transaction (after a change of another row), and a locking read
// in the transaction whose cursor walks over that row (outside one a read
// takes no locks): the database server gives the wait up
// after its lock wait, the statement fails with a text that says so, and
// the client goes on over the same connection (the worker used to wait for
// its own bound instead, and then drop its connection to the server).
// Inside the transaction the server takes the transaction back: the change
// before it is undone too.
TEST_F(ShortLockWait, AStatementMeetingAHeldRowGivesUpAfterTheLockWaitAndTheClientGoesOn) {
  struct Case {
    char const* name;
    bool inTransaction;
    bool lockingRead;  // the select mode that locks what it reads
    char const* statement;
  } const cases[] = {
      {"an update alone", false, false, "UPDATE customer SET city = \"Never\" WHERE custno = 2;"},
      {"an update in a transaction", true, false, "UPDATE customer SET city = \"Never\" WHERE custno = 2;"},
      {"a cursor walking over the row", true, true, "SELECT custno, city FROM customer;"},
  };
  for (Case const& k : cases) {
    SCOPED_TRACE(k.name);
    LinePipe go;
    ASSERT_TRUE(go.ok());
    // Started before this process connects: its connections are its own.
    zftest::ChildRun waiter = zftest::startChild([&go, &k] {
      Environ e;
      ZF_CHILD_CHECK(e.schemaIs(String("shop")) == 0);
      if (k.lockingRead) ZF_CHILD_CHECK(e.selectModeIs(SelectWithLocks) == 0);
      std::string line;
      ZF_CHILD_CHECK(go.get(line));
      if (k.inTransaction) {
        ZF_CHILD_CHECK(e.beginTransaction() == 0);
        ZF_CHILD_CHECK(query(e, "UPDATE customer SET city = \"Undone\" WHERE custno = 4;").status == 9);
      }
      Result u = query(e, k.statement);
      std::printf("statement %d %s\n", int(u.status), u.error.c_str());
      ZF_CHILD_CHECK(u.status == -1);
      if (k.inTransaction) {
        // The commit of the transaction the server took back says why, in
        // the same words.
        Result c = query(e, "COMMIT;");
        std::printf("commit %d %s\n", int(c.status), c.error.c_str());
      }
      if (e.inTransaction()) e.endTransaction(TransRollback);
      // The same client, over the same connection to the server.
      Result n = query(e, "UPDATE customer SET city = \"Brest\" WHERE custno = 3;");
      std::printf("next %d %s\n", int(n.status), n.error.c_str());
      ZF_CHILD_CHECK(n.status == 9);
      return 0;
    });
    Environ holder;
    ASSERT_EQ(holder.schemaIs(String("shop")), 0);
    ASSERT_EQ(holder.selectModeIs(SelectWithLocks), 0);
    ASSERT_EQ(holder.beginTransaction(), 0);
    ASSERT_EQ(cityOf(holder, 2), Shop::cityOf(2));
    go.put("go");
    zftest::RunResult r = waiter.wait(60);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("LockWait"), std::string::npos) << r.out;
    // Said as the wait that ran out it was, not as a circle of waits.
    EXPECT_NE(r.out.find("statement -1 the wait for a lock another client holds ran out after "), std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("Deadlock detected"), std::string::npos) << r.out;
    if (k.inTransaction) {
      EXPECT_NE(
          r.out.find("commit -1 the transaction could not commit and was rolled back: the wait for a lock another "
                     "client holds ran out after "),
          std::string::npos)
          << r.out;
    }
    EXPECT_EQ(r.out.find("did not answer"), std::string::npos) << r.out;
    ASSERT_EQ(holder.endTransaction(TransCommit), 0);
    EXPECT_EQ(cityOf(holder, 2), Shop::cityOf(2));
    EXPECT_EQ(cityOf(holder, 3), "Brest");
    EXPECT_EQ(cityOf(holder, 4), Shop::cityOf(4));
    // Back as it was for the next case.
    ASSERT_EQ(
        query(holder, "UPDATE customer SET city = \"" + std::string(Shop::cityOf(3)) + "\" WHERE custno = 3;").status,
        9);
  }
}

}  // namespace

// Eight clients at once, each running transactions of two updates and an
// insert of a key that exists: every insert is refused, every commit says
// so, and every client ends. (Workers used to wait for ever for a reply of
// the database server that was never sent.)
TEST_F(Locks, EightClientsWhoseInsertsAreRefusedAllEnd) {
  int32_t s = makeSchema("logs");
  KeyedTable log = makeKeyed(s, "log", 6, "n", 0, 9);
  ASSERT_GE(log.t, 0);
  BeginTransaction();
  for (int k = 1; k <= 16; ++k) addKeyed(log, std::to_string(k), "0");
  ASSERT_EQ(EndTransaction(), 1);
  publish(s);
  constexpr int kClients = 8, kRounds = 40;
  std::vector<zftest::ChildRun> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.push_back(zftest::startChild([c] {
      Environ e;
      ZF_CHILD_CHECK(e.schemaIs(String("logs")) == 0);
      for (int i = 0; i < kRounds; ++i) {
        int const a = 1 + (c + i) % 16, b = 1 + (c * 3 + i * 5) % 16;
        Result r = query(e, "BEGIN; UPDATE log SET n = n + 1 WHERE k = " + std::to_string(a) +
                                "; UPDATE log SET n = n + 1 WHERE k = " + std::to_string(b) +
                                "; INSERT INTO log VALUES (" + std::to_string(1 + i % 16) + ", 0); COMMIT;");
        ZF_CHILD_CHECK(r.status == -1);
        if (e.inTransaction()) ZF_CHILD_CHECK(e.endTransaction(TransRollback) == 0);
      }
      return 0;
    }));
  }
  // Seconds of work at most: one bound for them all, so that a hang costs
  // the test the bound once.
  auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (zftest::ChildRun& c : clients) {
    auto const left = std::chrono::duration_cast<std::chrono::seconds>(end - std::chrono::steady_clock::now());
    zftest::RunResult r = c.wait(int(std::max<int64_t>(1, left.count())));
    EXPECT_EQ(r.status, 0) << r.err;
  }
  EXPECT_EQ(recordLocks(), 0);
}
