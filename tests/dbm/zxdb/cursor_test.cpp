// Cursors of local tables through the interface: records locked by another
// process (kept, skipped, stopping a block), the index header read once a
// block, and the library's own privilege check through an alias. Ranges,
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

}  // namespace
