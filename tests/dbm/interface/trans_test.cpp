// Transactions as a program sees them under either library: a write
// outside a transaction commits alone, a transaction marked corrupt before
// anything reached the tables still ends without committing and puts back
// every record as it was, stamps given by the program included, every way
// of beginning and ending one commits, and two processes writing at once
// lose nothing.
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

// Records added with stamps the program gives, then a transaction that
// adds two, replaces one and deletes another, marked corrupt before its
// first change or after its last: its end puts back every record as it
// was, each byte of it (the given stamps too), read through either index;
// the added ones are gone and the files are sound where the library keeps
// them.
TEST_F(Interface, AnUndoneTransactionPutsEverythingBackStampsIncluded) {
  int32_t t = table("acct", {{"code", 0, 9}, {"grp", 0, 9}, {"val", 0, 9}, {"cdate", 2, 0}, {"mdate", 2, 0}});
  ASSERT_GT(t, 0);
  index(t, "bycode", true, {"code"});
  index(t, "bygrp", false, {"grp"});
  reopen();
  t = FindDbTable(kSchema, "acct");
  ASSERT_GT(t, 0);
  auto set = [&](int32_t code, int32_t grp, int32_t val) {
    InitRecord(t);
    put(t, "code", std::to_string(code));
    put(t, "grp", std::to_string(grp));
    put(t, "val", std::to_string(val));
  };
  // The record of `code` read through index 0 by its code or index 1 by
  // its grp (code x 10): the record's bytes, empty when it is not found.
  auto image = [&](int32_t code, int32_t idx) {
    set(code, code * 10, 0);
    if (GetRecord(t | idx, 1, 0, 0) <= 0) return std::string();
    return std::string(_GetTabBuff(t), size_t(_GetTabPtr(t)->d.len));
  };
  // The record number of `code`'s record, -1 when none.
  auto number = [&](int32_t code) {
    set(code, code * 10, 0);
    return GetRecord(t, 1, 0, 0);
  };
  MsgHandler old = displayErrorHandler(recordWarning);
  for (bool corruptFirst : {true, false}) {
    SCOPED_TRACE(corruptFirst);
    int32_t const b = corruptFirst ? 0 : 100;
    std::vector<std::string> before;
    for (int32_t i = 1; i <= 3; ++i) {
      set(b + i, (b + i) * 10, i);
      time_stamp c{300, int16_t(100 + i), 0, 7}, m{600, int16_t(200 + i), 0, 7};
      ASSERT_TRUE(added(AddRecordTS(t, &c, &m))) << i;
      ASSERT_EQ(EndTransaction(), 1);
      before.push_back(image(b + i, 0));
      ASSERT_FALSE(before.back().empty()) << i;
      EXPECT_EQ(CTimeStamp(t).date, 100 + i);
      EXPECT_EQ(MTimeStamp(t).date, 200 + i);
    }
    int32_t const records = TabNRecords(t);
    int32_t const first = number(b + 1), second = number(b + 2);
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    // Mode 0: the end of a transaction that does not commit is a warning.
    BeginTrans(0);
    if (corruptFirst) CorruptTrans();
    // Where the library refuses the writes of a transaction already corrupt
    // (kLib.corruptRefusesWrites), the writes after the one that took the
    // transaction to the server answer -1.
    bool const refused = corruptFirst && kLib.corruptRefusesWrites;
    set(b + 10, 1, 1);
    ASSERT_TRUE(added(AddRecord(t)));
    set(b + 11, 2, 2);
    int32_t const add = AddRecord(t);
    EXPECT_TRUE(refused ? add == -1 : added(add)) << add;
    set(b + 1, (b + 1) * 10, 999);
    EXPECT_EQ(PutRecord(t), refused ? -1 : wrote(first));
    set(b + 2, 0, 0);
    EXPECT_EQ(DelRecord(t), refused ? -1 : wrote(second));
    if (!corruptFirst) CorruptTrans();
    EXPECT_EQ(EndTransaction(), 0);
    EXPECT_EQ(InTransaction(), 0);
    for (int32_t i = 1; i <= 3; ++i) {
      EXPECT_EQ(image(b + i, 0), before[size_t(i - 1)]) << i;
      EXPECT_EQ(image(b + i, 1), before[size_t(i - 1)]) << i;
    }
    EXPECT_TRUE(image(b + 10, 0).empty());
    EXPECT_TRUE(image(b + 11, 0).empty());
    EXPECT_EQ(TabNRecords(t), records);
    if (kLib.checksFiles) {
      EXPECT_EQ(_DbVerifyConsist("t", 1, t), 0);
      EXPECT_EQ(_DbVerifyConsist("t", 1, t | 1), 0);
    }
  }
  displayErrorHandler(old);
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

// The first records of an empty table, gone again before anything was
// committed (rolled back, or added and deleted in the same transaction):
// the next process opens the table empty and sound, and adds to it.
TEST_F(Interface, FirstRecordsGoneBeforeTheCommitLeaveTheTableSound) {
  struct Case {
    char const* table;
    bool rollBack;  // else deleted in the transaction, which commits
  } const cases[] = {{"rolled", true}, {"deleted", false}};
  MsgHandler old = displayErrorHandler(recordWarning);
  for (Case const& c : cases) {
    SCOPED_TRACE(c.table);
    int32_t t = table(c.table, {{"code", 0, 9}, {"qty", 0, 4}});
    ASSERT_GT(t, 0);
    index(t, "bycode", true, {"code"});
    index(t, "byqty", false, {"qty"});
    reopen();
    t = FindDbTable(kSchema, c.table);
    ASSERT_GT(t, 0);
    BeginTrans(0);
    for (int32_t code = 1; code <= 3; ++code) {
      InitRecord(t);
      put(t, "code", std::to_string(code));
      put(t, "qty", "1");
      ASSERT_TRUE(added(AddRecord(t))) << code;
    }
    if (c.rollBack) {
      CorruptTrans();
      EXPECT_EQ(EndTransaction(), 0);
    } else {
      for (int32_t code = 1; code <= 3; ++code) {
        InitRecord(t);
        put(t, "code", std::to_string(code));
        EXPECT_TRUE(added(DelRecord(t))) << code;
      }
      EXPECT_EQ(EndTransaction(), 1);
    }
    std::string const name = c.table;
    RunResult r = inChild([name] {
      int32_t t = FindDbTable(kSchema, name.c_str());
      if (t <= 0 || TabNRecords(t) != 0) return 10;
      int32_t cur = CreateCursor(t | 1, 0);
      if (cur <= 0 || FetchCursor(cur) != -1) return 11;
      DeleteCursor(cur);
      InitRecord(t);
      SFld(FindDbField(t, "code"), 0, "7");
      SFld(FindDbField(t, "qty"), 0, "5");
      if (!added(AddRecord(t)) || EndTransaction() != 1) return 12;
      return TabNRecords(t) == 1 ? 0 : 13;
    });
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    t = FindDbTable(kSchema, c.table);
    EXPECT_EQ(TabNRecords(t), 1);
    InitRecord(t);
    put(t, "qty", "5");
    EXPECT_GT(GetRecord(t | 1, 1, 0, 0), 0);
    EXPECT_EQ(get(t, "code"), "7");
    if (kLib.checksFiles) {
      EXPECT_EQ(_DbVerifyConsist("t", 1, t), 0);
      EXPECT_EQ(_DbVerifyConsist("t", 1, t | 1), 0);
    }
  }
  displayErrorHandler(old);
}

}  // namespace
