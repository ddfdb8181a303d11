// A damaged leaf of a non-unique index: bytes overwritten in the second
// page of "item.i01" (its first leaf) leave keys out of order. The schema
// still opens, but a cursor walk ends with an error naming the index file
// as damaged, whatever its block size, instead of going round in a circle
// or leaving records out without a word; the consistency check finds the
// damage too, and passes the sound index beside it. A record whose bytes
// no longer hold the key its index files it under leaves the walk going on
// in the index's order.
#include <dbm/DbInterface.h>
#include <zeph/Cursors.h>
#include <zeph/Dict.h>

#include <zfound/Portable.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ChildRun.h"
#include "LocalTable.h"

using namespace zxdbtest;

namespace {

class IndexDamage : public LocalTable {
protected:
  // Records 1..300 (grp i % 4: three leaves of index 1), then 42 bytes of
  // the first leaf of index 1 overwritten from its 21st slot.
  void damage() {
    fill();
    poke(tmp_.path() + "/shop/item.i01", 1024 + 20 * 8, std::vector<uint8_t>(42, 0x7f));
  }
  void fill() {
    open(0);
    ASSERT_NO_FATAL_FAILURE(addRecords(300, 1, 4));
    ASSERT_EQ(EndTransaction(), 1);
    CloseAllSchemas();
  }
};

// Walks index `index` with a block of `cap` records in a child: counted,
// or fetched one by one (and with `back`, then fetched back to the start).
// A walk that ends prints what it got; a damage report is an error, which
// ends the child with status 1 and its text.
RunResult walkChild(int32_t index, int32_t cap, bool count, bool back = false, int seconds = 20) {
  return runInChild(
      [=] {
        if (OpenSchema("shop", 0) != 0x10000) return 2;
        int32_t h = CreateCursor(0x10100 | index, 0);
        if (h <= 0) return 3;
        _GetCursorPtr(h)->capacity = cap;
        int32_t got = 0;
        if (count) {
          got = CountCursor(h);
        } else {
          // Far more fetches than records would be a walk in a circle.
          while (got < 1000 && FetchCursor(h) > 0) ++got;
          if (back) {
            int32_t before = 0;
            while (before < 1000 && FetchCursorPrev(h) > 0) ++before;
            std::printf("back %d, ", int(before));
          }
        }
        std::printf("got %d\n", int(got));
        return 0;
      },
      seconds);
}

TEST_F(IndexDamage, CursorWalksEndWithTheDamage) {
  damage();
  for (int32_t cap : {1, 7, 64, 500}) {
    for (bool count : {true, false}) {
      SCOPED_TRACE(::testing::Message() << "block " << cap << (count ? " CountCursor" : " FetchCursor"));
      RunResult r = walkChild(1, cap, count);
      EXPECT_FALSE(r.signalled);
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      EXPECT_NE((r.out + r.err).find("Database file item.i01 is damaged (key order)"), std::string::npos)
          << r.out << r.err;
    }
  }
  // The sound index of the same table walks every record.
  RunResult sound = walkChild(0, 7, true);
  EXPECT_EQ(sound.status, 0) << sound.err;
  EXPECT_EQ(sound.out, "got 300\n");
}

// The third root entry of index 1 names the first entry's leaf: a walk
// that comes to that leaf again stops and names the index, and so does the
// consistency check.
TEST_F(IndexDamage, ALeafNamedTwiceStopsTheWalk) {
  fill();
  std::string const path = tmp_.path() + "/shop/item.i01";
  std::string const head = readFile(path).substr(0, 1024);
  // Root entries from offset 12: key (4), record number (4), count (2), node (2).
  ASSERT_GE(at(head, 8), 3);
  poke(path, 12 + 2 * 12 + 10, {uint8_t(head[12 + 10]), uint8_t(head[12 + 11])});
  // In one block the walk steps into the leaf again; a block ending
  // between them searches again and meets a key out of order.
  char const report[] = "Database file item.i01 is damaged (leaf met twice)";
  for (bool count : {true, false}) {
    SCOPED_TRACE(count ? "CountCursor" : "FetchCursor");
    RunResult r = walkChild(1, 500, count);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(report), std::string::npos) << r.out << r.err;
    r = walkChild(1, 7, count);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find("Database file item.i01 is damaged ("), std::string::npos) << r.out << r.err;
  }
  RunResult r = runInChild(
      [] {
        if (OpenSchema("shop", 0) != 0x10000) return 2;
        _DbVerifyConsist("test", 1, 0x10100 | 1);
        return 4;
      },
      20);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE((r.out + r.err).find(report), std::string::npos) << r.out << r.err;
}

// Records 98 and 200 hold codes 1 and 299 in the data file while the
// sound unique index still files them under 98 and 200. A block that ends
// on either goes on from the index's key, not from the record's bytes: a
// search from those would turn the walk back and repeat it for ever.
TEST_F(IndexDamage, ARecordUnlikeItsKeyDoesNotTurnTheWalkBack) {
  fill();
  std::string const path = tmp_.path() + "/shop/item.tab";
  poke(path, 1024 + 97 * 16 + 4, be32(1));
  poke(path, 1024 + 199 * 16 + 4, be32(299));
  struct {
    int32_t cap;
    bool count, back;
    char const* out;
  } const cases[] = {
      {1, true, false, "got 300\n"},
      {7, true, false, "got 300\n"},
      {1, false, true, "back 300, got 300\n"},
      {7, false, true, "back 300, got 300\n"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(::testing::Message() << "block " << c.cap << (c.count ? " CountCursor" : " FetchCursor"));
    RunResult r = walkChild(0, c.cap, c.count, c.back, 5);
    EXPECT_FALSE(r.signalled) << r.out << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
}

TEST_F(IndexDamage, ConsistencyCheckReportsTheIndex) {
  damage();
  RunResult r = runInChild(
      [] {
        if (OpenSchema("shop", 0) != 0x10000) return 2;
        if (_DbVerifyConsist("test", 1, 0x10100 | 0) != 0) return 3;
        std::printf("index 0 sound\n");
        std::fflush(stdout);
        _DbVerifyConsist("test", 2, 0x10100 | 1);
        return 4;
      },
      20);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(r.out.find("index 0 sound\n"), 0u) << r.out;
  EXPECT_NE((r.out + r.err).find("Database file item.i01 is damaged (key order)"), std::string::npos) << r.out << r.err;
}

}  // namespace
