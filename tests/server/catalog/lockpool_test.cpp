// The lock manager's pools and hash tables: sizing, refusal while in use,
// hand-out order, and look-ups that survive a refused resize.
#include <gtest/gtest.h>

#include <svcatalog/LockObject.h>

namespace {

using svcatalog::LockHash;
using svcatalog::LockObject;
using svcatalog::LockTables;
using svcatalog::NotifyLock;

class LockPoolTest : public ::testing::Test {
protected:
  // Each test starts from a lock pool of eight entries, whose hash then has four buckets, so no
  // test sees state left by another.
  void SetUp() override { ASSERT_TRUE(LockTables::initLocks(8, 4)); }
  // Releasing the pools here lets the next SetUp's initLocks start from nothing.
  void TearDown() override { LockTables::cleanUpLocks(); }
};

TEST_F(LockPoolTest, EntriesComeInArrayOrderUntilThePoolIsEmpty) {
  auto& pool = LockTables::lockPool();
  LockObject* taken[8];
  for (int i = 0; i < 8; ++i) {
    taken[i] = pool.take();
    ASSERT_NE(taken[i], nullptr);
    EXPECT_EQ(taken[i]->record, -1);
    if (i > 0) {
      // Entries come from one array: each take returns the element just after the previous one.
      EXPECT_EQ(taken[i], taken[i - 1] + 1);
    }
  }
  // With all eight taken, take answers null rather than growing the pool.
  EXPECT_EQ(pool.take(), nullptr);
  EXPECT_EQ(pool.inUse(), 8);
  for (LockObject* e : taken) pool.give(e);
  EXPECT_EQ(pool.inUse(), 0);
}

TEST_F(LockPoolTest, ResizeIsRefusedWhileAnEntryIsInUseAndTheHashStays) {
  LockObject* e = LockTables::lockPool().take();
  ASSERT_NE(e, nullptr);
  e->serial = 7;
  e->record = 42;
  LockHash<LockObject>* hash = LockTables::hashtab();
  ASSERT_NE(hash, nullptr);
  EXPECT_EQ(hash->buckets(), 4u);
  hash->insert(e);
  // While any entry is taken, a resize is refused both upward and to zero, and the hash object
  // stays the same, so the inserted entry is still found under (7, 42).
  EXPECT_FALSE(LockTables::setNumLocks(100));
  EXPECT_FALSE(LockTables::setNumLocks(0));
  EXPECT_EQ(LockTables::hashtab(), hash);
  EXPECT_EQ(LockTables::hashtab()->find(7, 42), e);
  EXPECT_EQ(LockTables::lockPool().size(), 8);
  // Asking for the present size succeeds even with an entry in use.
  EXPECT_TRUE(LockTables::setNumLocks(8));  // the present size: nothing to do

  NotifyLock* n = LockTables::notifyPool().take();
  ASSERT_NE(n, nullptr);
  EXPECT_FALSE(LockTables::setNumNotifies(0));
  LockTables::notifyPool().give(n);

  EXPECT_TRUE(hash->remove(e));
  // The second remove finds nothing and answers false.
  EXPECT_FALSE(hash->remove(e));
  LockTables::lockPool().give(e);
  EXPECT_TRUE(LockTables::setNumLocks(100));
  // The bucket count follows the pool size: 100 locks give 50 buckets, as 8 gave 4.
  EXPECT_EQ(LockTables::hashtab()->buckets(), 50u);
}

TEST_F(LockPoolTest, SizesAtTheEdges) {
  // A pool of one still has a bucket to hash into.
  ASSERT_TRUE(LockTables::setNumLocks(1));
  ASSERT_NE(LockTables::hashtab(), nullptr);
  // Halving one would give zero buckets; a pool of one still gets a bucket.
  EXPECT_EQ(LockTables::hashtab()->buckets(), 1u);
  LockObject* e = LockTables::lockPool().take();
  e->serial = 0xFFFFFFFFu;
  e->record = -5;
  LockTables::hashtab()->insert(e);
  EXPECT_EQ(LockTables::hashtab()->find(0xFFFFFFFFu, -5), e);
  // The record is part of the key: -5 and 5 under the same serial are told apart.
  EXPECT_EQ(LockTables::hashtab()->find(0xFFFFFFFFu, 5), nullptr);
  LockTables::hashtab()->remove(e);
  LockTables::lockPool().give(e);
  // Sizes that cannot be had are refused and the pool stays.
  EXPECT_FALSE(LockTables::setNumLocks(-1));
  EXPECT_FALSE(LockTables::setNumLocks(svcatalog::kMaxLockPool + 1));
  EXPECT_EQ(LockTables::lockPool().size(), 1);
  // No pool, no hash.
  ASSERT_TRUE(LockTables::setNumLocks(0));
  EXPECT_EQ(LockTables::hashtab(), nullptr);
  EXPECT_EQ(LockTables::lockPool().take(), nullptr);
}

TEST_F(LockPoolTest, NotificationHashIsMadeOnFirstUseAndDroppedAtZero) {
  EXPECT_EQ(LockTables::notiftab(), nullptr);
  ASSERT_NE(LockTables::notiftab(true), nullptr);
  EXPECT_EQ(LockTables::notiftab()->buckets(), 32u);
  ASSERT_TRUE(LockTables::setNumNotifies(0));
  EXPECT_EQ(LockTables::notiftab(), nullptr);
}

// Several keys in few buckets: each look-up finds its own entry.
TEST_F(LockPoolTest, CollidingKeysAreKeptApart) {
  // With three keys in two buckets, at least two keys must share a bucket.
  LockHash<LockObject> hash(2);
  LockObject a, b, c;
  a.serial = 1, a.record = 0;
  b.serial = 1, b.record = 2;
  c.serial = 2, c.record = 0;
  hash.insert(&a);
  hash.insert(&b);
  hash.insert(&c);
  EXPECT_EQ(hash.find(1, 0), &a);
  EXPECT_EQ(hash.find(1, 2), &b);
  EXPECT_EQ(hash.find(2, 0), &c);
  EXPECT_TRUE(hash.remove(&b));
  EXPECT_EQ(hash.find(1, 2), nullptr);
  // Removing b leaves a, which has the same serial, still found.
  EXPECT_EQ(hash.find(1, 0), &a);
}

}  // namespace
