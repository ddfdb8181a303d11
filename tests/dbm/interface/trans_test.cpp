// Transactions as a program sees them under either library: a write
// outside a transaction commits alone, a transaction marked corrupt before
// anything reached the tables still ends without committing, every way of
// beginning and ending one commits, and two processes writing at once lose
// nothing.
#include "InterfaceFixture.h"

#include <zfound/Message.h>

#include <filesystem>

using namespace ifacetest;

namespace {

// A write outside a transaction is committed by itself: a fresh process
// sees it, and no transaction is left open.
TEST_F(Interface, AWriteOutsideATransactionCommitsAlone) {
  item(1, 1, "one");
  ASSERT_TRUE(added(AddRecord(item_)));
  EXPECT_EQ(InTransaction(), 0);
  RunResult r = inChild([] {
    int32_t item = FindDbTable(kSchema, "item");
    return TabNRecords(item) == 1 ? 0 : 10;
  });
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  ASSERT_GT(find(1), 0);
  EXPECT_EQ(InTransaction(), 0);
}

// CorruptTrans marks the program's transaction, even when it comes before
// the transaction's first write: the end does not commit (0, reported as
// a warning in mode 0) and the tables are as they were.
TEST_F(Interface, ACorruptionBeforeTheFirstWriteStillRollsBack) {
  item(1, 1, "kept");
  ASSERT_TRUE(added(AddRecord(item_)));
  MsgHandler old = displayErrorHandler(recordWarning);
  BeginTrans(0);
  CorruptTrans();
  EXPECT_EQ(TransOk(), 0);
  item(2, 1);
  AddRecord(item_);
  item(1, 9, "lost");
  PutRecord(item_);
  EXPECT_EQ(EndTransaction(), 0);
  displayErrorHandler(old);
  EXPECT_EQ(InTransaction(), 0);
  EXPECT_EQ(find(2), -1);
  ASSERT_GT(find(1), 0);
  EXPECT_EQ(get(item_, "name"), "kept");
  EXPECT_EQ(TabNRecords(item_), 1);
  // The next transaction is a sound one again.
  BeginTransaction();
  item(3, 1);
  ASSERT_TRUE(added(AddRecord(item_)));
  EXPECT_EQ(EndTransaction(), 1);
  EXPECT_GT(find(3), 0);
}

// Each way of beginning a transaction with each way of ending it: the
// mode is bit 2 of the flags, the transaction commits, and none is left.
// (BeginTrans without bit 2 clears the transaction's soundness: tested with
// the rollbacks in interface_test.cpp.)
TEST_F(Interface, EveryBeginAndEndCommits) {
  struct Case {
    char const* how;
    std::function<void()> begin;
    int32_t mode;  // GetTransMode inside, -1 unchanged
    std::function<int32_t()> end;
  } const cases[] = {
      {"BeginTransaction, EndTransaction", [] { BeginTransaction(); }, 4, [] { return EndTransaction(); }},
      {"BeginTrans(4), EndTrans", [] { BeginTrans(4); }, 4, [] { return EndTrans(); }},
      {"BeginTrans(5), EndSyncTransaction", [] { BeginTrans(5); }, 4, [] { return EndSyncTransaction(); }},
      {"OptimisticTransaction, EndTransaction", [] { OptimisticTransaction(); }, -1, [] { return EndTransaction(); }},
  };
  int32_t code = 0;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.how);
    int32_t const before = GetTransMode();
    c.begin();
    EXPECT_EQ(GetTransMode(), c.mode < 0 ? before : c.mode);
    item(++code, 1);
    ASSERT_TRUE(added(AddRecord(item_)));
    item(++code, 2);
    ASSERT_TRUE(added(AddRecord(item_)));
    EXPECT_EQ(InTransaction(), 1);
    EXPECT_EQ(TransOk(), 1);
    EXPECT_EQ(c.end(), 1);
    EXPECT_EQ(InTransaction(), 0);
    EXPECT_GT(find(code - 1), 0);
    EXPECT_GT(find(code), 0);
  }
  RunResult r = inChild([] { return TabNRecords(FindDbTable(kSchema, "item")) == 8 ? 0 : 10; });
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// Two processes write "item" at once, both ways a program commits: single
// adds each committed alone (5,000 a process), and transactions of two
// adds (150 a process). Every record is there once, through both indexes,
// the files are sound where the library keeps them, and no transaction's
// log is left.
TEST_F(Interface, TwoProcessesWriteAtOnceAndLoseNothing) {
  struct Case {
    char const* how;
    int32_t bases[2];
    int32_t perTrans;  // adds a transaction, 0 none begun
    int32_t count;     // records a process adds
  } const cases[] = {{"alone", {0, 100000}, 0, 5000}, {"in transactions", {10000, 20000}, 2, 300}};
  // "item" without a declared size, which the local library would hold
  // to (kLib.newTableSize).
  if (kLib.newTableSize) {
    _GetTabPtr(item_)->d.size = 0;
    _GetSchPtr(kSchema)->rewrite = 1;
    reopen();
    ASSERT_EQ(_GetTabPtr(item_)->d.size, 0);
  }
  int32_t total = 0;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.how);
    EndTransaction();
    CloseAllSchemas();
    std::vector<ChildRun> writers;
    for (int32_t base : c.bases)
      writers.push_back(startChild([&c, base, this] {
        ZF_CHILD_CHECK(OpenSchema(schemaPath("shop").c_str(), 0x10) == kSchema);
        for (int32_t i = 0; i < c.count; ++i) {
          if (c.perTrans && i % c.perTrans == 0) BeginTransaction();
          item(base + i, i % 7, std::to_string(i));
          ZF_CHILD_CHECK(added(AddRecord(item_)));
          if (c.perTrans && i % c.perTrans == c.perTrans - 1) ZF_CHILD_CHECK(EndTransaction() == 1);
          if (!c.perTrans && i % 10 == 9) EndTransaction();
        }
        EndTransaction();
        CloseAllSchemas();
        return 0;
      }));
    for (ChildRun& w : writers) {
      RunResult r = w.wait(300);
      EXPECT_EQ(r.status, 0) << r.out << r.err;
    }
    reopen();
    total += 2 * c.count;
    EXPECT_EQ(TabNRecords(item_), total);
    int32_t found = 0;
    for (int32_t base : c.bases)
      for (int32_t i = 0; i < c.count; ++i)
        found +=
            find(base + i) > 0 && get(item_, "name") == std::to_string(i) && get(item_, "qty") == std::to_string(i % 7);
    EXPECT_EQ(found, 2 * c.count);
    EXPECT_EQ(int32_t(walk(1).size()), total);
    if (kLib.checksFiles) {
      EXPECT_EQ(_DbVerifyConsist("t", 1, item_), 0);
      EXPECT_EQ(_DbVerifyConsist("t", 1, item_ | 1), 0);
    }
    EXPECT_TRUE(std::filesystem::is_empty(tmp_.path() + "/log"));
  }
}

}  // namespace
