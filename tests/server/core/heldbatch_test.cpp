// A client's batch of requests against a running server while other
// clients' held requests are resumed: what the batch still holds after the
// request that woke them is served, whatever the woken requests do.
#include "ShopTable.h"

#include <gtest/gtest.h>

namespace {

using namespace shoptest;

// Two clients wait for a record a third holds. The holder frees it with a
// void request followed, in the same part, by a request that expects its
// answer: both waiters are woken, one gets the record and the other waits
// again, and the holder's second request still gets its answer. (The
// waiter that waits again used to take the rest of the holder's part with
// it, and the holder waited for ever.)
TEST(HeldBatch, AWaiterHeldAgainLeavesTheRestOfAnotherClientsBatch) {
  zftest::TestServer server("heldbatch");
  ASSERT_TRUE(server.start()) << server.log();
  ShopTrio trio(server);
  ASSERT_NO_FATAL_FAILURE(trio.open(server));
  auto& [a, b, c, tabA, tabB, tabC] = trio;

  zftest::RawReply r = a.request(tabA, DBM_GETRECORD, getByKey(kTakeX, 0, 50));
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.status, 0) << server.log();
  ASSERT_TRUE(b.send(tabB, DBM_GETRECORD, getByKey(kTakeX, -1, 50)));
  ASSERT_TRUE(c.send(tabC, DBM_GETRECORD, getByKey(kTakeX, -1, 50)));
  // Both wait: a third request of a is served first.
  r = a.request(tabA, DBM_CARDINAL);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.result, 12);
  EXPECT_EQ(b.pendingReplies() + c.pendingReplies(), 0);

  // FreeRecord (void) and Cardinal in one part.
  std::vector<uint32_t> const freeBody = Body().w(0).w(kExactKey).w(0).w(50).words();
  std::vector<uint32_t> part =
      zftest::RawClient::header(a.ownType(), tabA, DBM_FREERECORD, int32_t(freeBody.size()), false);
  part.insert(part.end(), freeBody.begin(), freeBody.end());
  std::vector<uint32_t> const cardinal = zftest::RawClient::header(a.ownType(), tabA, DBM_CARDINAL, 0, false);
  part.insert(part.end(), cardinal.begin(), cardinal.end());
  ASSERT_TRUE(a.sendRaw('s', a.ownType(), part));
  r = a.reply(0, 10);
  ASSERT_TRUE(r.ok) << "the Cardinal after FreeRecord was not answered\n" << server.log();
  EXPECT_EQ(r.result, 12);

  // One waiter has the record, the other still waits; freeing it again
  // gives it to the other.
  zftest::RawClient* first = b.pendingReplies() > 0 ? &b : &c;
  zftest::RawClient* second = first == &b ? &c : &b;
  r = first->reply();
  ASSERT_TRUE(r.ok) << server.log();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.result, 5);
  EXPECT_EQ(second->pendingReplies(), 0);
  ASSERT_TRUE(first->send(first == &b ? tabB : tabC, DBM_FREERECORD, freeBody));
  r = second->reply();
  ASSERT_TRUE(r.ok) << server.log();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.result, 5);

  expectStopsVerified(server);
}

}  // namespace
