// Cursors of local tables through the interface: records locked by another
// process (kept, skipped, stopping a block), the index header read once a
// block, blocks read from records that lie out of key order in the data
// file (and read ahead), what a scan sees of changes made during it, and
// the library's own privilege check through an alias. Ranges,
// changes of direction, counting, the SELECT refusal and the slots of
// aliases are tested for both libraries in tests/dbm/interface.
#include <dbm/DbInterface.h>
#include <zeph/Cursors.h>
#include <zeph/Dict.h>

#include <zfound/FileOps.h>
#include <zfound/Portable.h>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "ChildRun.h"
#include "LocalTable.h"

using namespace zxdbtest;

namespace {

class LocalCursor : public LocalTable {
protected:
  // Records 1..300: code 2i (unique index 0), grp i % 4 (non-unique 1).
  void fill() {
    open(0);
    ASSERT_NO_FATAL_FAILURE(addRecords(300, 2, 4));
    EndTransaction();
  }
  // A cursor over index `idx` with a block of `cap` records.
  int32_t cursor(int32_t idx, int32_t cap, int32_t flags = 0) {
    int32_t h = CreateCursor(tab_ | idx, flags);
    EXPECT_GT(h, 0);
    if (h > 0) _GetCursorPtr(h)->capacity = cap;
    return h;
  }
  // Sets one end of the range to `value` of the index's field.
  void bound(int32_t h, int32_t idx, int32_t value, int32_t which) {
    stlong(value, buf_ + (idx == 0 ? 4 : 8));
    ASSERT_EQ(SetCursorFromFld(h, which), 0);
  }
  // The codes of every fetch in one direction until -1.
  std::vector<int32_t> walk(int32_t h, int32_t dir, char const* into = nullptr) {
    std::vector<int32_t> out;
    char const* b = into ? into : buf_;
    for (int32_t n; (n = dir > 0 ? FetchCursor(h) : FetchCursorPrev(h)) > 0;) {
      EXPECT_EQ(ldlong(b + 16), n);
      out.push_back(ldlong(b + 4));
    }
    return out;
  }
};

// The codes of records 1..300 in the order of index `idx` whose key lies
// within the range; -1 marks an open end.
std::vector<int32_t> model(int32_t idx, int32_t low, bool lowx, int32_t high, bool highx) {
  std::vector<std::pair<int32_t, int32_t>> keys;  // key, record number
  for (int32_t i = 1; i <= 300; ++i) keys.push_back({idx == 0 ? i * 2 : i % 4, i});
  std::sort(keys.begin(), keys.end());
  std::vector<int32_t> out;
  for (auto [k, n] : keys) {
    if (low >= 0 && (lowx ? k <= low : k < low)) continue;
    if (high >= 0 && (highx ? k >= high : k > high)) continue;
    out.push_back(n * 2);
  }
  return out;
}

// In a child: holds the record with `code` locked until a byte arrives on
// `go`, after writing one to `ready`.
pid_t holdLocked(int32_t code, int ready, int go) {
  pid_t p = fork();
  if (p == 0) {
    CloseAllSchemas();
    OpenSchema("shop", 0);
    stlong(code, _GetTabBuff(0x10100) + 4);
    int32_t r = GetRecord(0x10100, 1, 1, 0);
    char ch = 'x';
    ssize_t w = ::write(ready, &ch, 1);
    w = ::read(go, &ch, 1);
    (void)w;
    _exit(r > 0 ? 0 : 1);
  }
  return p;
}

// In a child: whether the record with `code` can be locked without waiting
// (0), is locked elsewhere (1), or another status.
int tryLock(int32_t code) {
  return runInChild([code] {
           CloseAllSchemas();
           OpenSchema("shop", 0);
           stlong(code, _GetTabBuff(0x10100) + 4);
           int32_t r = GetRecord(0x10100, 1, 3, 0);
           return r == -2 ? 1 : (r > 0 ? 0 : 2);
         })
      .status;
}

TEST_F(LocalCursor, LockedRecordsAreSkippedKeptOrStopTheBlock) {
  fill();
  int ready[2], go[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  pid_t p = holdLocked(110, ready[1], go[0]);
  char ch;
  ASSERT_EQ(::read(ready[0], &ch, 1), 1);
  std::vector<int32_t> all = model(0, 100, false, 150, false), but = all;
  but.erase(std::find(but.begin(), but.end(), 110));
  // Skipping, without and with keeping locks: 110 is the first record of
  // the second block of 5, stepped past by its key.
  for (int32_t flags : {2, 3}) {
    SCOPED_TRACE(flags);
    int32_t h = cursor(0, 5, flags);
    bound(h, 0, 100, 1);
    bound(h, 0, 150, 2);
    EXPECT_EQ(walk(h, 1), but);
    std::vector<int32_t> back(but.rbegin(), but.rend());
    EXPECT_EQ(walk(h, -1), back);
    EXPECT_EQ(CountCursor(h), int32_t(but.size()));
    DeleteCursor(h);
  }
  // Not skipping and not locking: every record is read.
  int32_t h = cursor(0, 5, 0);
  bound(h, 0, 100, 1);
  bound(h, 0, 150, 2);
  EXPECT_EQ(walk(h, 1), all);
  DeleteCursor(h);
  // Keeping locks: the block stops before the locked record without
  // ending the walk, and holds its records until the cursor moves on.
  h = cursor(0, 50, 1);
  bound(h, 0, 100, 1);
  bound(h, 0, 150, 2);
  EXPECT_EQ(FetchCursor(h), 50);
  s_dbcurs* c = _GetCursorPtr(h);
  EXPECT_EQ(c->fnrec, 5);
  EXPECT_EQ(c->nlocked, 5);
  EXPECT_EQ(tryLock(104), 1);
  EXPECT_EQ(tryLock(112), 0);
  EXPECT_EQ(DeleteCursor(h), 0);
  EXPECT_EQ(tryLock(104), 0);
  ASSERT_EQ(::write(go[1], "x", 1), 1);
  int st = 0;
  waitpid(p, &st, 0);
  EXPECT_EQ(WEXITSTATUS(st), 0);
  for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
  // Released, the record is read again by a keeping cursor.
  h = cursor(0, 50, 1);
  bound(h, 0, 100, 1);
  bound(h, 0, 150, 2);
  EXPECT_EQ(walk(h, 1), all);
  DeleteCursor(h);
}

// Reads of a 1024-byte index header (offset 0, read under its lock) and of
// its first 8 bytes (a search without the lock looks there before and
// after), counted through the file operations while a test installs them.
int headerReads = 0, headerPeeks = 0;
ssize_t countHeaderReads(int fd, void* b, size_t n, off_t off) {
  if (off == 0 && n == 1024) ++headerReads;
  if (off == 0 && n == 8) ++headerPeeks;
  return systemFileOps().pread(fd, b, n, off);
}

// A block of 50 records reads (and locks) the index header once, not once
// a record; so does a run of reads inside one transaction. Reads on their
// own, with the root already read and nobody writing, take no lock: each
// looks at the header's first bytes before and after its search.
TEST_F(LocalCursor, ABlockAndATransactionReadTheIndexHeaderOnce) {
  fill();
  int32_t h = cursor(0, 50);
  FileOps ops = systemFileOps();
  ops.pread = countHeaderReads;
  FileOps const* old = setFileOps(&ops);
  headerReads = 0;
  ASSERT_GT(FetchCursor(h), 0);  // the first block
  int const block = headerReads;
  headerReads = headerPeeks = 0;
  for (int32_t i = 1; i <= 20; ++i) {
    set(i * 2, 0, 0);
    ASSERT_GT(GetRecord(tab_, 1, 0, 0), 0) << i;
    EXPECT_EQ(ldlong(buf_ + 12), i) << i;
  }
  int const alone = headerReads, peeks = headerPeeks;
  headerReads = headerPeeks = 0;
  BeginTransaction();
  for (int32_t i = 1; i <= 20; ++i) {
    set(i * 2, 0, 0);
    ASSERT_GT(GetRecord(tab_, 1, 0, 0), 0) << i;
  }
  EndTransaction();
  int const inside = headerReads, insidePeeks = headerPeeks;
  setFileOps(old);
  DeleteCursor(h);
  EXPECT_EQ(block, 1);
  EXPECT_EQ(alone, 0);
  EXPECT_EQ(peeks, 40);
  EXPECT_EQ(inside, 1);
  EXPECT_EQ(insidePeeks, 0);
}

// The library's own privilege check through an alias: a refusal names the
// slot the caller used. The alias's buffer, cursors and record stack are
// tested for both libraries in tests/dbm/interface.
TEST_F(LocalCursor, AnAliasRefusalNamesItsSlotAndCloseFreesIt) {
  fill();
  int32_t alias = _CreateAlias(tab_);
  ASSERT_GT(alias, 0);
  int32_t h = CreateCursor(alias | 0, 0);
  ASSERT_GT(h, 0);
  static int32_t told;
  DbHandler old = SetDbHandler([](int32_t table, char const*, char const*) { told = table; });
  _GetTabPtr(tab_)->privg &= ~DB_TAB_INSERT;
  for (int32_t t : {alias, tab_, alias}) {
    told = 0;
    stlong(2000 + t, _GetTabBuff(t) + 4);
    EXPECT_EQ(AddRecord(t), -1);
    EXPECT_EQ(told, t);
  }
  _GetTabPtr(tab_)->privg |= DB_TAB_INSERT;
  SetDbHandler(old);
  // Closing the schema frees the alias and its cursor (the sanitizer
  // build sees a leak otherwise) and leaves the table to its own slot.
  CloseAllSchemas();
  ASSERT_EQ(OpenSchema("shop", 0), 0x10000);
  EXPECT_EQ(FindDbTable(0x10000, "item"), tab_);
  EXPECT_EQ(TabNRecords(tab_), 300);
  EXPECT_EQ(_GetSchPtr(0x10000)->tables[2].tab, nullptr);
}

// Records out of key order in the data file: codes 2..600 added in a
// scrambled order (record i gets code ((i * 7919) % 300 + 1) * 2), then
// every code divisible by 14 deleted and codes 1001, 1003, ... added into
// the freed slots. Each record's val is 3 x its code and grp its code % 4,
// so that a record in the wrong place of a block shows. `live` maps each
// code to its record number.
class ScrambledCursor : public LocalCursor {
protected:
  void fill() {
    open(0);
    for (int32_t i = 1; i <= 300; ++i) {
      int32_t code = ((i * 7919) % 300 + 1) * 2;
      set(code, code % 4, code * 3);
      ASSERT_EQ(AddRecord(tab_), i);
      live[code] = i;
    }
    std::vector<int32_t> gone;
    for (auto [code, n] : live)
      if (code % 14 == 0) gone.push_back(code);
    for (int32_t code : gone) {
      set(code, 0, 0);
      ASSERT_EQ(DelRecord(tab_), live[code]) << code;
      live.erase(code);
    }
    for (int32_t code = 1001; code < 1001 + 2 * 15; code += 2) {
      set(code, code % 4, code * 3);
      int32_t n = AddRecord(tab_);
      ASSERT_GT(n, 0);
      ASSERT_LE(n, 300);  // a freed slot
      live[code] = n;
    }
    EndTransaction();
  }
  // The codes of the live records in the order of index `idx` between
  // `low` and `high` (-1: open end), both inclusive.
  std::vector<int32_t> expected(int32_t idx, int32_t low, int32_t high) const {
    std::vector<std::pair<int32_t, int32_t>> keys;  // key, record number
    for (auto [code, n] : live)
      if ((low < 0 || (idx == 0 ? code : code % 4) >= low) && (high < 0 || (idx == 0 ? code : code % 4) <= high))
        keys.push_back({idx == 0 ? code : code % 4, idx == 0 ? 0 : n});
    std::sort(keys.begin(), keys.end());
    std::vector<int32_t> out;
    for (auto [k, n] : keys) {
      if (idx == 0) {
        out.push_back(k);
        continue;
      }
      for (auto [code, m] : live)
        if (m == n) out.push_back(code);
    }
    return out;
  }
  // Every fetch in one direction until -1: the codes, each record checked
  // whole (number behind it, grp and val of its code).
  std::vector<int32_t> scan(int32_t h, int32_t dir) {
    std::vector<int32_t> out;
    for (int32_t n; (n = dir > 0 ? FetchCursor(h) : FetchCursorPrev(h)) > 0;) {
      int32_t code = ldlong(buf_ + 4);
      EXPECT_EQ(ldlong(buf_ + 16), n) << code;
      auto it = live.find(code);
      EXPECT_TRUE(it != live.end() && it->second == n) << code << " in record " << n;
      EXPECT_EQ(ldlong(buf_ + 8), code % 4) << code;
      EXPECT_EQ(ldlong(buf_ + 12), code * 3) << code;
      out.push_back(code);
    }
    return out;
  }
  std::map<int32_t, int32_t> live;
};

// Blocks of every size, across the index's leaves (128 keys a leaf), with
// and without a range, over both indexes, forward and back, with and
// without reading ahead: each fetch gives the record the index names, in
// key order, and no slot the index no longer names.
TEST_F(ScrambledCursor, BlocksOfRecordsOutOfKeyOrderHoldTheRightRecords) {
  ASSERT_NO_FATAL_FAILURE(fill());
  struct Case {
    int32_t idx, cap, flags, low, high;
  };
  Case const cases[] = {
      {0, 1, 0, -1, -1},     {0, 7, 0, -1, -1},     {0, 50, 0, -1, -1},     {0, 99, 0, -1, -1},
      {0, 7, 0, 253, 258},   {0, 50, 0, 100, 401},  {1, 7, 0, -1, -1},      {1, 50, 0, 1, 2},
      {0, 1, 0x400, -1, -1}, {0, 7, 0x400, -1, -1}, {0, 99, 0x400, 3, 590}, {1, 13, 0x400, 2, 3},
  };
  for (Case const& k : cases) {
    SCOPED_TRACE(testing::Message() << "index " << k.idx << " block " << k.cap << " flags " << k.flags << " range "
                                    << k.low << ".." << k.high);
    int32_t h = cursor(k.idx, k.cap, k.flags);
    if (k.low >= 0) bound(h, k.idx, k.low, 1);
    if (k.high >= 0) bound(h, k.idx, k.high, 2);
    std::vector<int32_t> want = expected(k.idx, k.low, k.high);
    EXPECT_EQ(scan(h, 1), want);
    if (!(k.flags & 0x400)) {
      std::vector<int32_t> back(want.rbegin(), want.rend());
      EXPECT_EQ(scan(h, -1), back);
    }
    EXPECT_EQ(CountCursor(h), int32_t(want.size()));
    // Started again, half way, then back one block.
    if (!(k.flags & 0x400) && want.size() > 4) {
      ASSERT_EQ(_RewindCursor(h), 0);
      size_t half = want.size() / 2;
      for (size_t i = 0; i < half; ++i) ASSERT_GT(FetchCursor(h), 0);
      EXPECT_EQ(ldlong(buf_ + 4), want[half - 1]);
      ASSERT_GT(FetchCursorPrev(h), 0);
      EXPECT_EQ(ldlong(buf_ + 4), want[half - 2]);
    }
    DeleteCursor(h);
  }
  // A range that holds no record, and one past every key.
  for (int32_t flags : {0, 0x400}) {
    int32_t h = cursor(0, 7, flags);
    bound(h, 0, 14, 1);
    bound(h, 0, 14, 2);
    EXPECT_EQ(FetchCursor(h), -1);
    bound(h, 0, 2000, 1);
    SetCursorFromFld(h, 1);
    EXPECT_EQ(FetchCursor(h), -1);
    DeleteCursor(h);
  }
}

// An empty table, and one whose every record was deleted: nothing to
// fetch, with or without reading ahead.
TEST_F(ScrambledCursor, AnEmptyTableGivesNothing) {
  open(0);
  EndTransaction();
  for (bool emptied : {false, true}) {
    if (emptied) {
      for (int32_t i = 1; i <= 20; ++i) {
        set(i, 0, 0);
        ASSERT_GT(AddRecord(tab_), 0);
      }
      for (int32_t i = 1; i <= 20; ++i) {
        set(i, 0, 0);
        ASSERT_GT(DelRecord(tab_), 0);
      }
      EndTransaction();
    }
    for (int32_t flags : {0, 0x400}) {
      SCOPED_TRACE(testing::Message() << "emptied " << emptied << " flags " << flags);
      int32_t h = cursor(0, 7, flags);
      EXPECT_EQ(FetchCursor(h), -1);
      EXPECT_EQ(FetchCursor(h), -1);
      EXPECT_EQ(CountCursor(h), 0);
      DeleteCursor(h);
    }
  }
}

// Changes of the scanning process itself between two fetches reach the
// records it has not fetched yet, also those a cursor read ahead: a record
// put with another val (alone: no key changes), and with it one deleted
// and one added between two keys; with and without a record cache, inside
// a transaction and outside.
TEST_F(ScrambledCursor, ChangesOfTheScanningProcessAreSeenAhead) {
  ASSERT_NO_FATAL_FAILURE(fill());
  struct Case {
    int32_t flags, cache;
    bool inTrans, keys;
  };
  Case const cases[] = {{0, 0, false, true},     {0x400, 0, false, false}, {0x400, 1, false, false},
                        {0x400, 1, true, false}, {0x400, 0, true, false},  {0x400, 0, false, true},
                        {0x400, 1, true, true}};
  for (Case const& k : cases) {
    SCOPED_TRACE(testing::Message() << "flags " << k.flags << " cache " << k.cache << " in transaction " << k.inTrans
                                    << " keys " << k.keys);
    ASSERT_EQ(SetDataCache(tab_, k.cache, 0), 0);
    int32_t h = cursor(0, 5, k.flags);
    std::vector<int32_t> want = expected(0, -1, -1);
    std::vector<int32_t> seen;
    // Four blocks: a cursor that reads ahead holds the next ones read.
    for (int i = 0; i < 16; ++i) {
      ASSERT_GT(FetchCursor(h), 0);
      seen.push_back(ldlong(buf_ + 4));
    }
    if (k.inTrans) BeginTransaction();
    // Another val for the 28th; the 30th deleted, a code added after the
    // 32nd.
    int32_t put = want[27], del = want[29], added = want[31] + 1;
    set(put, put % 4, put * 3 + 1);
    ASSERT_EQ(PutRecord(tab_), live[put]);
    if (k.keys) {
      set(del, 0, 0);
      ASSERT_EQ(DelRecord(tab_), live[del]);
      live.erase(del);
      set(added, added % 4, added * 3);
      int32_t n = AddRecord(tab_);
      ASSERT_GT(n, 0);
      live[added] = n;
    }
    for (int32_t r; (r = FetchCursor(h)) > 0;) {
      int32_t code = ldlong(buf_ + 4);
      EXPECT_EQ(ldlong(buf_ + 16), r) << code;
      EXPECT_EQ(ldlong(buf_ + 12), code == put ? put * 3 + 1 : code * 3) << code;
      seen.push_back(code);
    }
    if (k.inTrans) EndTransaction();
    EXPECT_EQ(seen, expected(0, -1, -1));
    DeleteCursor(h);
    // Back as the other cases expect it.
    set(put, put % 4, put * 3);
    ASSERT_EQ(PutRecord(tab_), live[put]);
    if (k.keys) {
      set(added, 0, 0);
      ASSERT_EQ(DelRecord(tab_), live[added]);
      live.erase(added);
    }
    EndTransaction();
  }
}

// In a child: gives the record with `code` the val -7; 0 when it did.
int putElsewhere(int32_t code) {
  return runInChild([code] {
           CloseAllSchemas();
           if (OpenSchema("shop", 0) != 0x10000) return 2;
           char* b = _GetTabBuff(0x10100);
           stlong(code, b + 4);
           if (GetRecord(0x10100, 1, 0, 0) <= 0) return 3;
           stlong(-7, b + 12);
           int32_t r = PutRecord(0x10100);
           EndTransaction();
           return r > 0 ? 0 : 4;
         })
      .status;
}

// Another process's change of a record the cursor read ahead reaches it:
// a change holds the table's first index, whose header the next block
// reads.
TEST_F(ScrambledCursor, AnotherProcessChangeOfARecordReadAheadIsSeen) {
  ASSERT_NO_FATAL_FAILURE(fill());
  std::vector<int32_t> want = expected(0, -1, -1);
  int32_t h = cursor(0, 5, 0x400);
  for (int i = 0; i < 16; ++i) ASSERT_GT(FetchCursor(h), 0);
  int32_t put = want[27];
  ASSERT_EQ(putElsewhere(put), 0);
  bool met = false;
  for (int32_t r; (r = FetchCursor(h)) > 0;)
    if (ldlong(buf_ + 4) == put) {
      met = true;
      EXPECT_EQ(ldlong(buf_ + 12), -7);
    }
  EXPECT_TRUE(met);
  DeleteCursor(h);
}

// The memory a walk read ahead into serves the next walk (a cursor
// rewound, or a new one after the last is deleted), but what it read does
// not: another process's change between the two walks, of a record the
// first had read ahead, is what the second sees.
TEST_F(ScrambledCursor, AWalkAfterAnotherProcessChangeReadsTheRecordAnew) {
  ASSERT_NO_FATAL_FAILURE(fill());
  std::vector<int32_t> const want = expected(0, -1, -1);
  std::vector<int32_t> changed;
  for (bool rewound : {false, true}) {
    SCOPED_TRACE(testing::Message() << "rewound " << rewound);
    int32_t const put = want[rewound ? 40 : 27];
    changed.push_back(put);
    int32_t h = cursor(0, 5, 0x400);
    // Four blocks: the next ones, with `put`, are read ahead.
    for (int i = 0; i < 16; ++i) ASSERT_GT(FetchCursor(h), 0);
    if (rewound) {
      ASSERT_EQ(_RewindCursor(h), 0);
    } else {
      DeleteCursor(h);
      h = cursor(0, 5, 0x400);
    }
    ASSERT_EQ(putElsewhere(put), 0);
    int met = 0;
    for (int32_t r; (r = FetchCursor(h)) > 0;) {
      int32_t const code = ldlong(buf_ + 4);
      bool const isChanged = std::count(changed.begin(), changed.end(), code) != 0;
      EXPECT_EQ(ldlong(buf_ + 12), isChanged ? -7 : code * 3) << code;
      met += code == put;
    }
    EXPECT_EQ(met, 1);
    DeleteCursor(h);
  }
}

// Reads of records of 16 bytes from the data file (not 1024-byte index
// nodes), counted through the file operations while a test installs them.
int dataReads = 0;
ssize_t countDataReads(int fd, void* b, size_t n, off_t off) {
  if (off >= 1024 && n % 16 == 0 && n != 1024) ++dataReads;
  return systemFileOps().pread(fd, b, n, off);
}

// A block of records that lie in key order in the data file takes one read
// of it, not one a record.
TEST_F(LocalCursor, ABlockOfNeighbouringRecordsIsOneRead) {
  fill();
  int32_t h = cursor(0, 50);
  FileOps ops = systemFileOps();
  ops.pread = countDataReads;
  FileOps const* old = setFileOps(&ops);
  dataReads = 0;
  EXPECT_GT(FetchCursor(h), 0);
  int const reads = dataReads;
  setFileOps(old);
  DeleteCursor(h);
  EXPECT_EQ(reads, 1);
}

}  // namespace
