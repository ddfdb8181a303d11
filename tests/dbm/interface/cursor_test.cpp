// Cursors as a program sees them under either library: ranges walked both
// ways over a unique and a non-unique index across block boundaries, with
// open, closed and excluded ends; changes of direction; counting, which
// starts the walk again; and a record added after a block was fetched.
#include <algorithm>
#include <csignal>
#include <fstream>
#include <utility>

#include <zfound/DbConnection.h>
#include <zfound/Exception.h>
#include <zfound/Portable.h>

#include "InterfaceFixture.h"

using namespace ifacetest;

namespace {

class Cursor : public Interface {
protected:
  // Table "slim" (records short enough for a block of 300): code (unique
  // index 0) and qty (non-unique index 1); records 1..300 with code 2i and
  // qty i % 4, added in that order.
  void fill() {
    t_ = table("slim", {{"code", 0, 9}, {"qty", 0, 4}});
    ASSERT_GT(t_, 0);
    index(t_, "bycode", true, {"code"});
    index(t_, "byqty", false, {"qty"});
    BeginTransaction();
    for (int32_t i = 1; i <= 300; ++i) {
      row(i * 2, i % 4);
      ASSERT_TRUE(added(AddRecord(t_))) << i;
    }
    ASSERT_EQ(EndTransaction(), 1);
  }
  void row(int32_t code, int32_t qty) {
    InitRecord(t_);
    put(t_, "code", std::to_string(code));
    put(t_, "qty", std::to_string(qty));
  }
  // A cursor over index `idx`; where the program chooses the block size,
  // a block of `cap` records (at most what CreateCursor made room for).
  int32_t cursor(int32_t idx, int32_t cap) {
    int32_t h = CreateCursor(t_ | idx, 0);
    EXPECT_GT(h, 0);
    if (h > 0 && kLib.programBlocks) {
      s_dbcurs* c = _GetCursorPtr(h);
      c->capacity = std::min(cap, c->capacity);
    }
    return h;
  }
  // Sets one end of the range to `value` of the index's field.
  void bound(int32_t h, int32_t idx, int32_t value, int32_t which) {
    InitRecord(t_);
    put(t_, idx == 0 ? "code" : "qty", std::to_string(value));
    ASSERT_EQ(SetCursorFromFld(h, which), 0);
  }
  int32_t recno() { return ldlong(_GetTabBuff(t_) + _GetTabPtr(t_)->d.len); }
  // The codes of every fetch in one direction until -1; each fetch
  // answers the record number the buffer holds.
  std::vector<int32_t> codes(int32_t h, int32_t dir) {
    std::vector<int32_t> out;
    for (int32_t n; (n = dir > 0 ? FetchCursor(h) : FetchCursorPrev(h)) > 0;) {
      EXPECT_EQ(recno(), n);
      out.push_back(std::stoi(get(t_, "code")));
    }
    return out;
  }

  // Table "keyed" without a declared size: code (unique index 0), name,
  // qty, the creation date as a stamp and price; records 1..1200 with code
  // and qty i, name "odd" or "even", price 10 i.
  void fillKeyed() {
    t_ = table("keyed", {{"code", 0, 9}, {"name", 1, 20}, {"qty", 0, 9}, {"cdate", 2, 0}, {"price", 0, 9}});
    ASSERT_GT(t_, 0);
    index(t_, "bycode", true, {"code"});
    _GetTabPtr(t_)->d.size = 0;  // more records than a new table's declared size (kLib.newTableSize)
    BeginTransaction();
    for (int32_t i = 1; i <= 1200; ++i) {
      InitRecord(t_);
      put(t_, "code", std::to_string(i));
      put(t_, "name", i % 2 ? "odd" : "even");
      put(t_, "qty", std::to_string(i));
      put(t_, "price", std::to_string(i * 10));
      ASSERT_TRUE(added(AddRecord(t_))) << i;
    }
    ASSERT_EQ(EndTransaction(), 1);
  }

  int32_t t_ = 0;
};

// The codes of records 1..300 in the order of index `idx` whose key lies
// within the range (duplicates in the order they were added); -1 marks an
// open end.
std::vector<int32_t> model(int32_t idx, int32_t low, bool lowx, int32_t high, bool highx) {
  std::vector<std::pair<int32_t, int32_t>> keys;  // key, code
  for (int32_t i = 1; i <= 300; ++i) keys.push_back({idx == 0 ? i * 2 : i % 4, i * 2});
  std::sort(keys.begin(), keys.end());
  std::vector<int32_t> out;
  for (auto [k, code] : keys) {
    if (low >= 0 && (lowx ? k <= low : k < low)) continue;
    if (high >= 0 && (highx ? k >= high : k > high)) continue;
    out.push_back(code);
  }
  return out;
}

TEST_F(Cursor, RangesWalkBothWaysAcrossBlocks) {
  fill();
  struct Case {
    int32_t idx, low;
    bool lowx;
    int32_t high;
    bool highx;
    int32_t cap;
  };
  Case const cases[] = {
      {0, -1, false, -1, false, 7},   {0, 100, false, 150, false, 7}, {0, 100, true, 150, true, 7},
      {0, 101, false, 149, false, 1}, {0, 590, false, -1, false, 3},  {0, -1, false, 9, true, 2},
      {0, 151, false, 151, false, 7}, {0, 150, true, 152, true, 7},   {0, 300, false, 300, false, 300},
      {1, -1, false, -1, false, 7},   {1, 1, false, 2, false, 7},     {1, 1, true, 3, true, 16},
      {1, 0, true, 3, false, 75},     {1, 2, false, 2, false, 1},     {1, 4, false, -1, false, 7},
      {0, 200, false, 200, true, 7},  {1, 1, false, 1, false, 300},
  };
  for (Case const& k : cases) {
    SCOPED_TRACE(::testing::Message() << "index " << k.idx << " [" << k.low << (k.lowx ? "x" : "") << ", " << k.high
                                      << (k.highx ? "x" : "") << "] block " << k.cap);
    int32_t h = cursor(k.idx, k.cap);
    if (k.low >= 0) bound(h, k.idx, k.low, 1 | (k.lowx ? 4 : 0));
    if (k.high >= 0) bound(h, k.idx, k.high, 2 | (k.highx ? 8 : 0));
    std::vector<int32_t> want = model(k.idx, k.low, k.lowx, k.high, k.highx);
    EXPECT_EQ(codes(h, 1), want);
    EXPECT_EQ(FetchCursor(h), -1);  // stays at the end
    EXPECT_EQ(CountCursor(h), int32_t(want.size()));
    std::reverse(want.begin(), want.end());
    EXPECT_EQ(codes(h, -1), want);  // a new start goes backward from the last
    EXPECT_EQ(DeleteCursor(h), 0);
  }
  for (int32_t idx : {0, 1}) {
    int32_t h = cursor(idx, 7);
    EXPECT_EQ(CountCursor(h), TabNRecords(t_));
    DeleteCursor(h);
  }
}

TEST_F(Cursor, DirectionChangesAcrossBlockBoundaries) {
  fill();
  int32_t h = cursor(0, 3);
  // Fetch f, prev p; the codes expected (-1: none).
  struct Step {
    char op;
    int32_t code;
  };
  Step const steps[] = {{'f', 2}, {'f', 4},  {'f', 6},  {'f', 8}, {'p', 6}, {'p', 4},
                        {'p', 2}, {'p', -1}, {'p', -1}, {'f', 2}, {'f', 4}};
  for (Step const& s : steps) {
    int32_t n = s.op == 'f' ? FetchCursor(h) : FetchCursorPrev(h);
    EXPECT_EQ(n > 0 ? std::stoi(get(t_, "code")) : -1, s.code) << s.op;
  }
  // From the end backward, then forward again off the end.
  bound(h, 0, 590, 1);
  EXPECT_EQ(codes(h, 1), (std::vector<int32_t>{590, 592, 594, 596, 598, 600}));
  ASSERT_GT(FetchCursorPrev(h), 0);
  EXPECT_EQ(get(t_, "code"), "600");
  ASSERT_GT(FetchCursorPrev(h), 0);
  EXPECT_EQ(get(t_, "code"), "598");
  ASSERT_GT(FetchCursor(h), 0);
  EXPECT_EQ(get(t_, "code"), "600");
  EXPECT_EQ(FetchCursor(h), -1);
  // Counting starts the cursor again at its first record, or leaves it
  // at its end.
  EXPECT_EQ(CountCursor(h), 6);
  if (kLib.countRestarts) {
    ASSERT_GT(FetchCursor(h), 0);
    EXPECT_EQ(get(t_, "code"), "590");
  } else {
    EXPECT_EQ(FetchCursor(h), -1);
  }
  // A change made after a block of three was fetched: the next block
  // sees it. (The server fills a block as it chooses.)
  if (kLib.programBlocks) {
    InitRecord(t_);
    EXPECT_EQ(SetCursorFromFld(h, 0), 0);
    EXPECT_EQ(FetchCursor(h), 1);  // the block holds codes 2, 4, 6
    row(7, 3);
    EXPECT_EQ(AddRecord(t_), 301);
    EndTransaction();
    EXPECT_EQ(FetchCursor(h), 2);
    EXPECT_EQ(FetchCursor(h), 3);
    EXPECT_EQ(FetchCursor(h), 301);
    EXPECT_EQ(get(t_, "code"), "7");
  }
  DeleteCursor(h);
}

// A cursor that does not wait for locks (flag 2) whose first record
// another process holds: the local library steps past that record, the
// client library's fetch answers -2 (kLib.cursorSkipsLocked). Once the
// record is free the cursor reads every record.
TEST_F(Interface, ACursorThatDoesNotWaitMeetsALockedFirstRecord) {
  for (int32_t code = 1; code <= 5; ++code) {
    item(code, code);
    ASSERT_TRUE(added(AddRecord(item_)));
  }
  ASSERT_EQ(EndTransaction(), 1);
  int32_t const one = find(1);
  ASSERT_GT(startPeer({[] {
                         if (OpenSchema(schemaPath("shop").c_str(), 0x10) != kSchema) return -100;
                         int32_t item = FindDbTable(kSchema, "item");
                         InitRecord(item);
                         SFld(FindDbField(item, "code"), 0, "1");
                         return GetRecord(item, 1, 1, 0);  // lock, waiting for it
                       },
                       [] {
                         int32_t item = FindDbTable(kSchema, "item");
                         InitRecord(item);
                         SFld(FindDbField(item, "code"), 0, "1");
                         return FreeRecord(item, 1, 0);
                       }}),
            0);
  reopen();
  int32_t c = CreateCursor(item_, 2);
  ASSERT_GT(c, 0);
  if (kLib.cursorSkipsLocked) {
    std::vector<int32_t> codes;
    while (FetchCursor(c) > 0) codes.push_back(std::stoi(get(item_, "code")));
    EXPECT_EQ(codes, (std::vector<int32_t>{2, 3, 4, 5}));
  } else {
    EXPECT_EQ(FetchCursor(c), -2);
  }
  EXPECT_EQ(DeleteCursor(c), 0);
  EXPECT_EQ(advance(), wrote(one));
  RunResult peer = endPeer();
  EXPECT_EQ(peer.status, 0) << peer.out << peer.err;
  c = CreateCursor(item_, 2);
  ASSERT_GT(c, 0);
  std::vector<int32_t> codes;
  while (FetchCursor(c) > 0) codes.push_back(std::stoi(get(item_, "code")));
  EXPECT_EQ(codes, (std::vector<int32_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(DeleteCursor(c), 0);
}

#if defined(ZF_IFACE_OMDB)
// A locking cursor (flag 1) of a program whose lock waits the database
// server bounds (as a query engine's worker's are) meets a record another
// process holds: the server gives the wait up after its LockWait, and the
// fetch fails with the lock refused, ending the transaction rolled back; it never
// waits for the holder. (Should it wait after all, the holder goes after
// a while and the walk reads on, which the test sees.)
TEST_F(Interface, ALockingCursorGivesUpAfterTheServersLockWait) {
  for (int32_t code = 1; code <= 3; ++code) {
    item(code, code);
    ASSERT_TRUE(added(AddRecord(item_)));
  }
  ASSERT_EQ(EndTransaction(), 1);
  // The server's lock wait shortened (the server may write its
  // configuration as it stops).
  EndTransaction();
  CloseAllSchemas();
  ASSERT_EQ(server_->stop(), 0) << server_->log();
  std::ofstream(server_->configFile(), std::ios::app) << "LockWait\t2\n";
  ASSERT_TRUE(server_->start()) << server_->log();
  reopen();
  int32_t const two = find(2);
  auto holdTwo = [](bool hold) {
    int32_t item = FindDbTable(kSchema, "item");
    InitRecord(item);
    SFld(FindDbField(item, "code"), 0, "2");
    if (!hold) return FreeRecord(item, 1, 0);
    return GetRecord(item, 1, 1, 0);
  };
  ASSERT_GT(startPeer({[holdTwo] {
                         if (OpenSchema(schemaPath("shop").c_str(), 0x10) != kSchema) return -100;
                         int32_t const r = holdTwo(true);
                         ::signal(SIGALRM, SIG_DFL);
                         ::alarm(20);
                         return r;
                       },
                       [holdTwo] {
                         ::alarm(0);
                         return holdTwo(false);
                       }}),
            0);
  reopen();
  DbConnection::boundLockWaits(true);
  BeginTrans(0);
  int32_t const c = CreateCursor(item_, 1);
  ASSERT_GT(c, 0);
  std::vector<int32_t> codes;
  int32_t r = 0;
  while ((r = FetchCursor(c)) > 0) codes.push_back(std::stoi(get(item_, "code")));
  int32_t const why = Exception::last().code();
  DbConnection::boundLockWaits(false);
  EXPECT_LT(r, 0);
  EXPECT_EQ(why, kExcDeadLock);
  EXPECT_EQ(codes, std::vector<int32_t>{1});
  EXPECT_EQ(DeleteCursor(c), 0);
  EndTransaction();
  EXPECT_EQ(advance(), wrote(two));
  RunResult peer = endPeer();
  EXPECT_EQ(peer.status, 0) << peer.out << peer.err;
}
#endif

}  // namespace

namespace {

// A cursor of key fields only (flag 0x200) walks the keys in key order from
// its range's start, each fetch answering the record number the buffer
// holds; the other fields stay zero where the library sends the keys alone
// (kLib.cursorSelects), else they are the record's.
TEST_F(Cursor, AKeyFieldsOnlyCursorGetsTheKeysInKeyOrder) {
  fillKeyed();
  int32_t cur = CreateCursor(t_, 0x200);
  ASSERT_GT(cur, 0);
  InitRecord(t_);
  put(t_, "code", "500");
  ASSERT_EQ(SetCursorFromFld(cur, 1), 0);
  for (int32_t id = 500; id <= 1200; ++id) {
    int32_t r = FetchCursor(cur);
    ASSERT_GT(r, 0) << id;
    EXPECT_EQ(recno(), r);
    ASSERT_EQ(get(t_, "code"), std::to_string(id));
    EXPECT_EQ(get(t_, "name"), kLib.cursorSelects ? "" : (id % 2 ? "odd" : "even")) << id;
    EXPECT_EQ(get(t_, "qty"), kLib.cursorSelects ? "0" : std::to_string(id)) << id;
  }
  EXPECT_EQ(FetchCursor(cur), -1);
  EXPECT_EQ(DeleteCursor(cur), 0);
}

// SetCursorFields chooses the fields a cursor fills (kLib.cursorSelects:
// the others stay zero; the stamps come with every record) and starts the
// walk again; 0 fields chooses every field again. Numbers outside the
// table, a missing list, and a selection on a key-fields-only cursor are
// refused and change nothing.
TEST_F(Cursor, SelectedFieldsAreFilledAndTheWalkStartsAgain) {
  fillKeyed();
  int32_t cur = CreateCursor(t_, 0);
  ASSERT_GT(cur, 0);
  ASSERT_EQ(codes(cur, 1).size(), 1200u);
  int32_t const code = FindDbField(t_, "code") & 0xff, qty = FindDbField(t_, "qty") & 0xff,
                cdate = FindDbField(t_, "cdate") & 0xff;
  int32_t const sel[] = {qty, code, cdate};
  ASSERT_EQ(SetCursorFields(cur, 3, sel), 0);
  ASSERT_GT(FetchCursor(cur), 0);
  EXPECT_EQ(get(t_, "code"), "1");
  EXPECT_EQ(get(t_, "qty"), "1");
  EXPECT_EQ(get(t_, "name"), kLib.cursorSelects ? "" : "odd");
  EXPECT_EQ(get(t_, "price"), kLib.cursorSelects ? "0" : "10");
  int16_t const stamp = ldshort(_GetTabBuff(t_) + _GetFldPtr(t_ | cdate)->d.offset);
  EXPECT_EQ(stamp, CTimeStamp(t_).date);
  EXPECT_NE(stamp, -32768);
  ASSERT_EQ(_RewindCursor(cur), 0);
  std::vector<int32_t> all(1200);
  for (int32_t i = 0; i < 1200; ++i) all[size_t(i)] = i + 1;
  EXPECT_EQ(codes(cur, 1), all);
  ASSERT_EQ(_RewindCursor(cur), 0);
  std::vector<int32_t> back = codes(cur, -1);
  ASSERT_EQ(back.size(), 1200u);
  EXPECT_EQ(back.front(), 1200);

  ASSERT_EQ(SetCursorFields(cur, 0, nullptr), 0);
  ASSERT_GT(FetchCursor(cur), 0);
  EXPECT_EQ(get(t_, "name"), "odd");
  int32_t const none[] = {0}, past[] = {int32_t(_GetTabPtr(t_)->d.nfields) + 1};
  EXPECT_EQ(SetCursorFields(cur, 1, none), -1);
  EXPECT_EQ(SetCursorFields(cur, 1, past), -1);
  EXPECT_EQ(SetCursorFields(cur, 1, nullptr), -1);
  EXPECT_EQ(_GetCursorPtr(cur)->nflds, 0);
  int32_t keys = CreateCursor(t_, 0x200);
  ASSERT_GT(keys, 0);
  EXPECT_EQ(SetCursorFields(keys, 1, sel), -1);
  EXPECT_EQ(DeleteCursor(keys), 0);
  EXPECT_EQ(DeleteCursor(cur), 0);
}

}  // namespace
