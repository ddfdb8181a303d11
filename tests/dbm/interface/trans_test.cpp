// Transactions as a program sees them under either library: a write
// outside a transaction commits alone, and a transaction marked corrupt
// before anything reached the tables still ends without committing.
#include "InterfaceFixture.h"

#include <zfound/Message.h>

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

}  // namespace
