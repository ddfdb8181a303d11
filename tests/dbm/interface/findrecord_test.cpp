// FindRecord, FreeRecord and the locks of records and tables between
// processes: a record found by key fills the key fields only and FreeRecord
// of the same key lets it go; a record or a whole table locked by another
// process is refused without waiting until that process frees it.
#include "InterfaceFixture.h"

using namespace ifacetest;

namespace {

TEST_F(Interface, FindRecordFillsOnlyKeyFieldsAndFreeRecordLetsItGo) {
  std::vector<int32_t> recno(6, 0);
  for (int32_t code = 1; code <= 5; ++code) {
    item(code, code % 2);
    ASSERT_TRUE(added(AddRecord(item_)));
  }
  ASSERT_EQ(EndTransaction(), 1);
  for (int32_t code = 1; code <= 5; ++code) recno[size_t(code)] = find(code);
  struct Case {
    int32_t index, mode, code, qty, want;  // want: the code found, -1 none
  } const cases[] = {
      {0, 1, 3, 99, 3},   // equal through the unique index
      {0, 1, 9, 99, -1},  // no such key
      {0, 2, 3, 99, 4},   // next
      {0, 4, 3, 99, 2},   // previous
      {0, 8, 0, 99, 1},   // first
      {0, 16, 0, 99, 5},  // last
      {1, 1, 99, 0, 2},   // first duplicate of qty 0
      {1, 1, 99, 1, 1},   // first duplicate of qty 1
  };
  for (Case const& c : cases) {
    InitRecord(item_);
    put(item_, "code", std::to_string(c.code));
    put(item_, "qty", std::to_string(c.qty));
    put(item_, "name", "untouched");
    int32_t n = FindRecord(item_ | c.index, c.mode, 0);
    if (c.want < 0) {
      EXPECT_EQ(n, -1) << c.index << " " << c.mode;
      continue;
    }
    EXPECT_EQ(n, recno[size_t(c.want)]) << c.index << " " << c.mode;
    // The key field is the found record's; the other fields are untouched.
    if (c.index == 0) {
      EXPECT_EQ(get(item_, "code"), std::to_string(c.want));
      EXPECT_EQ(get(item_, "qty"), "99");
    } else {
      EXPECT_EQ(get(item_, "qty"), std::to_string(c.qty));
      EXPECT_EQ(get(item_, "code"), "99");
    }
    EXPECT_EQ(get(item_, "name"), "untouched");
    // The buffer holds the found key: an equal search frees the record.
    EXPECT_EQ(FreeRecord(item_ | c.index, 1, 0), wrote(n)) << c.index << " " << c.mode;
  }
}

}  // namespace

namespace {

// A record another process locked, by a read that asks for the lock or
// (where FindRecord locks, kLib.findLocks) by finding it, is refused to a
// read here that locks without waiting (-2) while a plain read is served;
// once the other process frees it the locking read has it. FindRecord and
// FreeRecord are refused by record number (mode 0) with the report that
// records are found by key only.
TEST_F(Interface, ARecordLockedByAnotherProcessIsRefusedUntilFreed) {
  for (int32_t code = 1; code <= 5; ++code) {
    item(code, code % 2);
    ASSERT_TRUE(added(AddRecord(item_)));
  }
  ASSERT_EQ(EndTransaction(), 1);
  int32_t const three = find(3);
  ASSERT_GT(three, 0);
  // The record of code 3 by key, in the other process.
  using KeyCall = int32_t (*)();
  static KeyCall const find3 = [] {
    int32_t item = FindDbTable(kSchema, "item");
    InitRecord(item);
    SFld(FindDbField(item, "code"), 0, "3");
    return FindRecord(item, 1, 0);
  };
  static KeyCall const lock3 = [] {
    int32_t item = FindDbTable(kSchema, "item");
    InitRecord(item);
    SFld(FindDbField(item, "code"), 0, "3");
    return GetRecord(item, 1, 1, 0);  // lock, waiting for it
  };
  static KeyCall const free3 = [] {
    int32_t item = FindDbTable(kSchema, "item");
    InitRecord(item);
    SFld(FindDbField(item, "code"), 0, "3");
    return FreeRecord(item, 1, 0);
  };
  struct Case {
    char const* how;
    KeyCall take;
    bool locks;
  } const cases[] = {{"FindRecord", find3, kLib.findLocks}, {"GetRecord with a lock", lock3, true}};
  auto lockedRead = [&] {
    InitRecord(item_);
    put(item_, "code", "3");
    return GetRecord(item_, 1, 3, 0);  // lock, do not wait
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.how);
    KeyCall take = c.take;
    ASSERT_EQ(startPeer({[take] { return OpenSchema(schemaPath("shop").c_str(), 0x10) == kSchema ? take() : -100; },
                         [] { return free3(); }}),
              three);
    reopen();
    EXPECT_EQ(lockedRead(), c.locks ? -2 : three);
    if (!c.locks) {
      EXPECT_EQ(FreeRecord(item_, 1, 0), wrote(three));
    }
    EXPECT_EQ(find(3), three);
    EXPECT_EQ(advance(), wrote(three));
    EXPECT_EQ(lockedRead(), three);
    EXPECT_EQ(FreeRecord(item_, 1, 0), wrote(three));
    RunResult peer = endPeer();
    EXPECT_EQ(peer.status, 0) << peer.out << peer.err;
    reopen();
  }

  for (auto call : {&FindRecord, &FreeRecord}) {
    RunResult r = inChild([call] {
      call(FindDbTable(kSchema, "item"), 0, 0);
      return 0;
    });
    EXPECT_NE((r.out + r.err).find("records are found by key only"), std::string::npos) << r.out << r.err;
  }
}

}  // namespace

namespace {

// The whole table locked here refuses another process both the table and a
// record of it without waiting (-2 each); records read and written under
// the lock keep it where the lock outlives a write's own transaction
// (kLib.tableLockOutlivesWrites); FreeTable lets the other process have
// both.
TEST_F(Interface, AWholeTableLockRefusesOtherProcessesUntilFreed) {
  for (int32_t code = 1; code <= 4; ++code) {
    item(code, code * 10);
    ASSERT_TRUE(added(AddRecord(item_)));
  }
  ASSERT_EQ(EndTransaction(), 1);
  // The other process's try: the table's lock and record 1's, each let go
  // again when had; (table + 2) * 10 + (record + 2), -1 standing for had.
  auto tryBoth = [] {
    int32_t item = FindDbTable(kSchema, "item");
    int32_t whole = LockTable(item, 3);
    if (whole == 0) FreeTable(item);
    InitRecord(item);
    SFld(FindDbField(item, "code"), 0, "1");
    int32_t one = GetRecord(item, 1, 3, 0);
    if (one > 0) FreeRecord(item, 1, 0);
    return (whole + 2) * 10 + (one > 0 ? 1 : one + 2);
  };
  ASSERT_EQ(startPeer({[] { return OpenSchema(schemaPath("shop").c_str(), 0x10) == kSchema ? 0 : -100; }, tryBoth,
                       tryBoth, tryBoth, tryBoth}),
            0);
  reopen();
  ASSERT_EQ(LockTable(item_, 3), 0);
  EXPECT_EQ(LockTable(item_, 3), 0);
  EXPECT_EQ(advance(), 0) << "-2 and -2";
  item(3, 31);
  EXPECT_EQ(PutRecord(item_), wrote(find(3)));
  EndTransaction();
  EXPECT_EQ(advance(), kLib.tableLockOutlivesWrites ? 0 : 21) << "still -2 and -2, or 0 and had";
  if (!kLib.tableLockOutlivesWrites) {
    ASSERT_EQ(LockTable(item_, 3), 0);
    EXPECT_EQ(advance(), 0) << "-2 and -2 again";
  } else {
    EXPECT_EQ(advance(), 0) << "-2 and -2 again";
  }
  EXPECT_EQ(FreeTable(item_), 0);
  EXPECT_EQ(advance(), 21) << "0 and had";
  RunResult peer = endPeer();
  EXPECT_EQ(peer.status, 0) << peer.out << peer.err;
}

}  // namespace
