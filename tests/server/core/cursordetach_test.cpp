// A locking cursor detached by its client (or gone with the client's other
// objects) frees the records its last block locked: another client can
// lock every one of them, the block's last record included.
#include "../catalog/TableFixture.h"

#include "LoopPort.h"

#include <svcatalog/SvCursor.h>
#include <svcore/Server.h>
#include <svcore/SvConfigFile.h>

#include <functional>

namespace tabletest {
namespace {

class CursorDetachTest : public TableTest {
protected:
  void SetUp() override {
    TableTest::SetUp();
    makeTable();
    for (int32_t id = 1; id <= 12; ++id) {
      std::string code = "c" + std::to_string(id);
      ASSERT_GT(add(id, "n", code.c_str()), 0);
      recOf[id] = current->getLast();
    }
    // The settings the clients read: the configuration's defaults.
    Server::configFile = new SvConfigFile();
    Server::installRequests();
  }
  void TearDown() override {
    SvObject::con = nullptr;
    TableTest::TearDown();
    Server::reset();
  }

  // Runs fn with `in` as the request's words; the result word of the reply.
  static int32_t run(std::vector<uint32_t> const& in, std::function<long()> const& fn) {
    zftest::LoopPort port;
    port.feed(in);
    Exception::last(Exception(0));
    long const r = fn();
    return port.begun() ? port.take().result : int32_t(r);
  }
  // A cursor of alice's over keys from..to, attached to her, that has read
  // its blocks of maxRecs records forwards until `blocks` were read.
  SvCursor* readBlocks(int32_t from, int32_t to, int32_t maxRecs, int blocks) {
    auto* cu = new SvCursor(current, current->index(0), SvTable::kModeAcquire | SvTable::kModeExclusive, maxRecs);
    EXPECT_TRUE(alice.addObject(cu));
    int32_t const flags = SvCursor::kFromIncl | SvCursor::kToIncl | SvCursor::kKeysOnly;
    EXPECT_EQ(run({uint32_t(flags), 0, uint32_t(from), uint32_t(to)}, [&] { return cu->setRange(&alice); }), 0);
    for (int i = 0; i < blocks; ++i) EXPECT_NE(run({}, [&] { return cu->getNextBlock(&alice); }), 0);
    return cu;
  }
  // Bob's exclusive lock on the record of key, without waiting: whether he
  // got it (then freed again).
  bool bobLocks(int32_t key) { return locksNow(bob, recOf[key]); }

  std::map<int32_t, int32_t> recOf;  // key -> record number
};

TEST_F(CursorDetachTest, DetachedLockingCursorFreesItsLastBlock) {
  struct Case {
    int32_t from, to, maxRecs;
    int blocks;
    std::vector<int32_t> lastBlock;
  };
  Case const cases[] = {
      {1, 12, 5, 1, {1, 2, 3, 4, 5}},                           // a block in the middle
      {1, 12, 5, 3, {11, 12}},                                  // the block that meets the end of the index
      {3, 8, 4, 2, {7, 8}},                                     // the block that meets the end of the range
      {1, 12, 12, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},  // everything at once
  };
  for (Case const& k : cases) {
    SCOPED_TRACE(std::to_string(k.from) + ".." + std::to_string(k.to) + " by " + std::to_string(k.maxRecs));
    SvCursor* cu = readBlocks(k.from, k.to, k.maxRecs, k.blocks);
    EXPECT_EQ(recordLocks(), int32_t(k.lastBlock.size()));
    for (int32_t key : k.lastBlock) EXPECT_FALSE(bobLocks(key)) << "key " << key;
    ASSERT_EQ(alice.delObject(cu), 0);
    EXPECT_EQ(recordLocks(), 0);
    for (int32_t key = k.from; key <= k.to; ++key) EXPECT_TRUE(bobLocks(key)) << "key " << key;
  }
}

}  // namespace
}  // namespace tabletest
