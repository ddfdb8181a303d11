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
  lockingReadsHoldUntilCommit();
  EXPECT_EQ(recordLocks(), 0);
}

TEST_F(Locks, AClientKilledInsideItsTransactionLeavesTheRowsFreeAndUnchanged) {
  int32_t const before = TabNRecords(shop_.customer);
  killedClientInTransactionRollsBack();
  // A direct reader of the interface: the inserted row is gone too.
  EXPECT_EQ(TabNRecords(shop_.customer), before);
  EXPECT_EQ(recordLocks(), 0);
}

}  // namespace
