// Cursors over a live server's table of 1,200 records, as the wire holds
// them: blocks come forward and backward in key order, the last block of a
// walk is negative, the count equals the table's, a range is sent once per
// walk (not with every block), counting in the middle of a walk neither
// resends the range nor restarts the walk, and a cursor with selected
// fields gets those alone (more records a block). A read-ahead cursor
// walks the same records while it asks for blocks before they are needed,
// and drops what its walk no longer wants. A first record locked
// elsewhere, key-fields-only cursors and what a selection fills are tested
// for both libraries in tests/dbm/interface.
#include <gtest/gtest.h>

#include <zeph/Cursors.h>
#include <zfound/DbConnection.h>

#include <sys/ipc.h>
#include <sys/msg.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "RecordSupport.h"

namespace {

using namespace omtest;

constexpr int32_t kRows = 1200;

class Cursors : public RecordFixture {
protected:
  void SetUp() override {
    RecordFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    BeginTransaction();
    for (int32_t id = 1; id <= kRows; ++id) {
      fill(id, id % 2 ? "odd" : "even", id, 1, 1, id, 0, 0);
      ASSERT_EQ(AddRecord(table_), 0);
    }
    ASSERT_EQ(EndTransaction(), 1);
    ASSERT_EQ(TabNRecords(table_), kRows);
  }

  // Walks the cursor to its end in one direction: the ids met, and the
  // blocks fetched (a block starts where the position lands on its first
  // entry).
  std::vector<int32_t> walk(int32_t cur, bool forward, int32_t* blocks = nullptr) {
    std::vector<int32_t> ids;
    s_dbcurs* c = _GetCursorPtr(cur);
    int32_t n = 0;
    for (;;) {
      int32_t r = forward ? FetchCursor(cur) : FetchCursorPrev(cur);
      if (r < 0) break;
      if (c->pos == (forward ? 0 : c->capacity - 1)) ++n;
      EXPECT_EQ(recno(), r);
      ids.push_back(getLong(fId));
    }
    if (blocks) *blocks = n;
    return ids;
  }
};

TEST_F(Cursors, BlocksComeForwardAndBackwardInKeyOrderWithOneRangeAWalk) {
  int32_t cur = CreateCursor(table_, 0);
  ASSERT_GT(cur, 0) << server().log();
  int32_t blocks = 0;
  std::vector<int32_t> ids;
  int32_t requests = sent([&] { ids = walk(cur, true, &blocks); });
  ASSERT_EQ(ids.size(), size_t(kRows));
  for (int32_t i = 0; i < kRows; ++i) ASSERT_EQ(ids[size_t(i)], i + 1);
  EXPECT_GT(blocks, 1);
  EXPECT_LT(_GetCursorPtr(cur)->fnrec, 0);  // the last block is negative
  EXPECT_EQ(requests, blocks + 1);          // the blocks and one range

  ASSERT_EQ(_RewindCursor(cur), 0);
  ids = walk(cur, false);
  ASSERT_EQ(ids.size(), size_t(kRows));
  for (int32_t i = 0; i < kRows; ++i) ASSERT_EQ(ids[size_t(i)], kRows - i);
  EXPECT_LT(_GetCursorPtr(cur)->bnrec, 0);

  EXPECT_EQ(CountCursor(cur), TabNRecords(table_));
  // Counting starts the walk again.
  EXPECT_GT(FetchCursor(cur), 0);
  EXPECT_EQ(getLong(fId), 1);
  EXPECT_EQ(DeleteCursor(cur), 0);
}

TEST_F(Cursors, CountingInAWalkSendsNoRangeAndTheWalkGoesOn) {
  int32_t cur = CreateCursor(table_, 0);
  ASSERT_GT(cur, 0);
  ASSERT_GT(FetchCursor(cur), 0);
  ASSERT_EQ(getLong(fId), 1);
  // Records of a block carry their creation stamp from the prefix.
  EXPECT_EQ(getShort(fCdate), CTimeStamp(table_).date);
  EXPECT_NE(getShort(fCdate), 0);
  int32_t n = -1;
  EXPECT_EQ(sent([&] { n = CountCursor(cur); }), 1);  // Cardinal only
  EXPECT_EQ(n, kRows);
  ASSERT_GT(FetchCursor(cur), 0);
  EXPECT_EQ(getLong(fId), 2);
  // A range set anew is sent with the count, and the walk starts again.
  InitRecord(table_);
  setLong(fId, 1001);
  ASSERT_EQ(SetCursorFromFld(cur, 1), 0);
  EXPECT_EQ(sent([&] { n = CountCursor(cur); }), 2);
  EXPECT_EQ(n, kRows - 1000);
  ASSERT_GT(FetchCursor(cur), 0);
  EXPECT_EQ(getLong(fId), 1001);
  EXPECT_EQ(DeleteCursor(cur), 0);
}

// Selected fields alone travel: a walk with a selection takes fewer blocks
// than one of whole records, and sends its range (with the selection) once.
// What a selection fills, and its refusals, are tested for both libraries
// in tests/dbm/interface.
TEST_F(Cursors, SelectedFieldsAloneTravelAndTheBlocksHoldMoreRecords) {
  int32_t cur = CreateCursor(table_, 0);
  ASSERT_GT(cur, 0);
  int32_t wholeBlocks = 0;
  ASSERT_EQ(walk(cur, true, &wholeBlocks).size(), size_t(kRows));

  int32_t const sel[] = {fCode, fId, fCdate};
  ASSERT_EQ(SetCursorFields(cur, 3, sel), 0);
  ASSERT_EQ(_RewindCursor(cur), 0);
  int32_t selBlocks = 0;
  std::vector<int32_t> ids;
  int32_t requests = sent([&] { ids = walk(cur, true, &selBlocks); });
  ASSERT_EQ(ids.size(), size_t(kRows));
  for (int32_t i = 0; i < kRows; ++i) ASSERT_EQ(ids[size_t(i)], i + 1);
  EXPECT_LT(selBlocks, wholeBlocks);
  EXPECT_EQ(requests, selBlocks + 1);  // one range with the selection, then the blocks
  EXPECT_EQ(DeleteCursor(cur), 0);
}

// Blocks asked for ahead of the walk: the same records in the same order,
// other requests in the middle of the walk get their own replies, and a new
// range, the end of the range and the cursor's end drop the replies owed.
TEST_F(Cursors, ReadAheadWalksTheSameRecordsAndDropsWhatTheWalkNoLongerWants) {
  DbConnection* conn = DbConnection::head();
  ASSERT_NE(conn, nullptr);
  ASSERT_GT(conn->aheadLimit(), 0) << "the server's reply queue has room for replies sent ahead";
  int32_t cur = CreateCursor(table_, kCursorReadAhead);
  ASSERT_GT(cur, 0);
  std::vector<int32_t> ids;
  bool owed = false;
  for (int32_t r; (r = FetchCursor(cur)) > 0;) {
    EXPECT_EQ(recno(), r);
    ids.push_back(getLong(fId));
    owed = owed || conn->aheadOwed() > 0;
    if (ids.size() == 300) {
      // Requests in the middle of the walk: a record by key, a count of
      // another cursor.
      ASSERT_GT(readId(1100), 0);
      EXPECT_EQ(getLong(fId), 1100);
      int32_t other = CreateCursor(table_, 0);
      ASSERT_GT(other, 0);
      EXPECT_EQ(CountCursor(other), kRows);
      EXPECT_EQ(DeleteCursor(other), 0);
    }
  }
  EXPECT_TRUE(owed) << "blocks were asked for ahead";
  ASSERT_EQ(ids.size(), size_t(kRows));
  for (int32_t i = 0; i < kRows; ++i) ASSERT_EQ(ids[size_t(i)], i + 1);
  EXPECT_EQ(conn->aheadOwed(), 0) << "the last block drops what was asked for past it";
  EXPECT_EQ(FetchCursorPrev(cur), -1) << "a read-ahead cursor does not move backward";

  // A new range in the middle of a walk: the walk starts again on it.
  ASSERT_EQ(_RewindCursor(cur), 0);
  for (int32_t i = 1; i <= 200; ++i) {
    ASSERT_GT(FetchCursor(cur), 0);
    ASSERT_EQ(getLong(fId), i);
  }
  InitRecord(table_);
  setLong(fId, 1001);
  ASSERT_EQ(SetCursorFromFld(cur, 1), 0);
  EXPECT_EQ(conn->aheadOwed(), 0);
  ids.clear();
  while (FetchCursor(cur) > 0) ids.push_back(getLong(fId));
  ASSERT_EQ(ids.size(), size_t(kRows - 1000));
  for (size_t i = 0; i < ids.size(); ++i) ASSERT_EQ(ids[i], int32_t(1001 + i));

  // The cursor's end in the middle of a walk: the next request gets its
  // own reply.
  ASSERT_EQ(SetCursorFromFld(cur, 0), 0);
  for (int32_t i = 1; i <= 200; ++i) {
    ASSERT_GT(FetchCursor(cur), 0);
    ASSERT_EQ(getLong(fId), i);
  }
  EXPECT_GT(conn->aheadOwed(), 0);
  EXPECT_EQ(DeleteCursor(cur), 0);
  EXPECT_EQ(conn->aheadOwed(), 0);
  EXPECT_EQ(TabNRecords(table_), kRows);
  ASSERT_GT(readId(7), 0);
  EXPECT_EQ(getLong(fId), 7);
}

// A walk reads ahead only once its caller took a block whole, and then
// one request at a time (each reply several blocks): a join's inner side,
// whose walks mostly end in their first block, asks for no block it will
// not read.
TEST_F(Cursors, ReadAheadStartsOnceABlockWasTakenWhole) {
  DbConnection* conn = DbConnection::head();
  ASSERT_NE(conn, nullptr);
  ASSERT_GT(conn->aheadLimit(), 1);
  int32_t cur = CreateCursor(table_, kCursorReadAhead);
  ASSERT_GT(cur, 0);
  for (int walkNo = 0; walkNo < 2; ++walkNo) {
    ASSERT_GT(FetchCursor(cur), 0);
    EXPECT_EQ(conn->aheadOwed(), 0) << "walk " << walkNo << ": nothing is asked for ahead in the first block";
    int32_t rows = 1, first = 0, most = 0;  // the first owed count above 0, the largest
    while (FetchCursor(cur) > 0) {
      ++rows;
      if (first == 0) first = conn->aheadOwed();
      most = std::max(most, conn->aheadOwed());
    }
    EXPECT_EQ(rows, kRows);
    EXPECT_EQ(first, 1) << "the second block asks for one ahead";
    EXPECT_EQ(most, 1) << "one request of several blocks at a time";
    EXPECT_EQ(conn->aheadOwed(), 0);
    // A new walk starts again without read-ahead.
    ASSERT_EQ(_RewindCursor(cur), 0);
  }
  EXPECT_EQ(DeleteCursor(cur), 0);
}

// Other clients' replies come and go in the reply queue that every client
// of the server shares, so the room a walk finds for blocks ahead changes
// from one look to the next: a block request refused room as it goes must
// leave no request behind, or the next one would send it and drop its
// block (the walk then skipped a block, silently). A thread keeps the
// queue's fill around the half where requests stop going ahead.
TEST_F(Cursors, ReadAheadReadsEveryBlockWhileTheSharedReplyQueueFillsAndEmpties) {
  DbConnection* conn = DbConnection::head();
  ASSERT_NE(conn, nullptr);
  int const q = msgget(key_t((uint32_t(server().serverId()) << 8) + 'r'), 0);
  ASSERT_GE(q, 0);
  msqid_ds ds{};
  ASSERT_EQ(msgctl(q, IPC_STAT, &ds), 0);
  // Types no client has: the filler's own.
  constexpr long kBase = 0x3ffffff0, kToggle = 0x3ffffff1;
  struct Part {
    long mtype;
    char text[8000];
  };
  static Part part{};
  unsigned long const half = ds.msg_qbytes / 2;
  unsigned long filled = 0;
  part.mtype = kBase;
  while (filled + 1024 + sizeof part.text < half && msgsnd(q, &part, sizeof part.text, IPC_NOWAIT) == 0)
    filled += sizeof part.text;
  ASSERT_GT(half, filled + 256);
  ASSERT_EQ(msgsnd(q, &part, half - filled - 256, IPC_NOWAIT), 0);
  std::atomic<bool> stop{false};
  std::thread toggler([&] {
    Part t{};
    t.mtype = kToggle;
    while (!stop.load(std::memory_order_relaxed)) {
      if (msgsnd(q, &t, 512, IPC_NOWAIT) == 0) msgrcv(q, &t, sizeof t.text, kToggle, IPC_NOWAIT);
    }
  });
  int32_t cur = CreateCursor(table_, kCursorReadAhead);
  ASSERT_GT(cur, 0);
  bool whole = true;
  for (int walkNo = 0; walkNo < 150 && whole; ++walkNo) {
    int32_t expect = 1;
    for (int32_t r; (r = FetchCursor(cur)) > 0; ++expect)
      if (getLong(fId) != expect) {
        ADD_FAILURE() << "walk " << walkNo << ": record " << getLong(fId) << " where " << expect << " comes";
        whole = false;
        break;
      }
    if (whole) {
      EXPECT_EQ(expect, kRows + 1) << "walk " << walkNo;
    }
    ASSERT_EQ(_RewindCursor(cur), 0);
  }
  stop.store(true);
  toggler.join();
  Part drained{};
  while (msgrcv(q, &drained, sizeof drained.text, kBase, IPC_NOWAIT) >= 0) {}
  while (msgrcv(q, &drained, sizeof drained.text, kToggle, IPC_NOWAIT) >= 0) {}
  EXPECT_EQ(DeleteCursor(cur), 0);
  EXPECT_EQ(conn->aheadOwed(), 0);
}

}  // namespace
