// The server's own housekeeping and administration against a running
// server: a checkpoint given up releases the transaction starts held behind
// it and says why; SetAttrib of the lock pools is applied or refused, never
// reported and dropped; Debug "psd" lists the table's structure; profiling
// says where it writes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <zfound/Exception.h>
#include <zfound/MsgHeader.h>

#include "RawClient.h"
#include "RequestBody.h"
#include "ShopTable.h"
#include "TestServer.h"

namespace {

using namespace shoptest;

// Checkpoints due 2 seconds after the last one and given up 4 seconds
// later; no journal. A client holding the process lock keeps the checkpoint
// pending, so another client's transaction start is held: when the
// checkpoint is given up the start is answered, and the warning names the
// process lock, not transactions.
TEST(ServerAdmin, AGivenUpCheckpointReleasesHeldStarts) {
  zftest::TestServer server("giveup", "CkPointFreq\t4\nCkPointLowBound\t2\nCkPointUpBound\t2\n");
  ASSERT_TRUE(server.start()) << server.log();
  auto const t0 = std::chrono::steady_clock::now();
  zftest::RawClient a(server.serverId()), b(server.serverId());
  ASSERT_EQ(a.connect().status, 0) << server.log();
  ASSERT_EQ(b.connect().status, 0) << server.log();
  ASSERT_EQ(a.request(kServerObject, DBM_LOCK).status, 0) << server.log();
  // Past the low bound and a housekeeping pass (every 2 seconds): the
  // checkpoint is pending.
  std::this_thread::sleep_until(t0 + std::chrono::milliseconds(5500));
  zftest::RawReply r = b.request(kServerObject, DBM_BEGTRANSACT, Body().w(0).words(), 15);
  ASSERT_TRUE(r.ok) << "the held start was never answered\n" << server.log();
  EXPECT_EQ(r.status, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(14));
  std::string const log = server.log();
  EXPECT_NE(log.find("process lock"), std::string::npos) << log;
  EXPECT_EQ(log.find("transactions are still active"), std::string::npos) << log;
  EXPECT_EQ(server.stop(), 0) << server.log();
}

// SetAttrib with every setting as configured but the lock pools: applied
// while no lock is held (Monitor shows the pool's new size), refused (-1,
// the value kept) while one is.
TEST(ServerAdmin, LockPoolSettingsAreAppliedOrRefused) {
  zftest::TestServer server("pools", "Locks\t1024\nNotifies\t1024\nJournalBuffer\t32\nCacheSize\t256\n");
  ASSERT_TRUE(server.start()) << server.log();
  zftest::RawClient a(server.serverId()), b(server.serverId());
  ASSERT_EQ(a.connect().status, 0) << server.log();
  ASSERT_EQ(b.connect().status, 0) << server.log();
  auto setAttrib = [&](int32_t locks, int32_t notifies) {
    Body s;
    s.w(3600).w(300).w(15).w(locks).w(256).w(200).w(notifies).s("").w(32).w(0).s(server.dbase());
    s.w(256).w(100).w(1).w(1).w(0).w(0).s(server.runLogFile());
    return a.request(kServerObject, DBM_SETATTRIB, s.words());
  };
  auto poolSize = [&]() {
    zftest::RawReply m = a.request(kServerObject, DBM_MONITOR);
    return m.body.size() > 6 ? int32_t(m.body[6]) : -1;
  };
  // GetInfo 2's words: the id, the schemas text, three checkpoint words,
  // Locks, LocksPerClient, LockUnifyBound, Notifies.
  auto configured = [&](size_t after) {
    zftest::RawReply g = a.request(kServerObject, DBM_GETINFO, Body().w(2).words());
    if (g.body.size() < 2) return -1;
    int32_t const len = int32_t(g.body[1]);
    size_t const word = 2 + size_t(len > 0 ? (len + 3) / 4 : 0) + after;
    return g.body.size() > word ? int32_t(g.body[word]) : -1;
  };
  constexpr size_t kLocksWord = 3, kNotifiesWord = 6;
  ASSERT_EQ(poolSize(), 1024);
  zftest::RawReply r = setAttrib(2048, 512);
  ASSERT_TRUE(r.ok) << server.log();
  EXPECT_EQ(r.result, 0) << server.log();
  EXPECT_EQ(poolSize(), 2048);
  EXPECT_EQ(configured(kLocksWord), 2048);
  EXPECT_EQ(configured(kNotifiesWord), 512);

  int32_t const tabA = makeShopTable(a, 12);
  ASSERT_GT(tabA, 0) << server.log();
  ASSERT_EQ(a.request(tabA, DBM_GETRECORD, getByKey(kTakeX, 0, 50)).status, 0) << server.log();
  r = setAttrib(4096, 512);
  ASSERT_TRUE(r.ok) << server.log();
  EXPECT_EQ(r.result, -1);
  EXPECT_EQ(poolSize(), 2048);
  EXPECT_EQ(configured(kLocksWord), 2048);
  // The pool still serves: b is refused the held record, not the pool.
  int32_t const tabB = attachShopTable(b);
  ASSERT_GT(tabB, 0);
  EXPECT_EQ(-b.request(tabB, DBM_GETRECORD, getByKey(kTakeX | 2, 0, 50)).status, kExcLocked);
  expectStopsVerified(server);
}

// Debug "psd" lists the table's structure (its row, fields and indexes),
// "lcl" each client with the time it has been connected and its program
// with its arguments; a profiling server says at start where its
// statistics go.
TEST(ServerAdmin, StructureAndClientListingsAndProfileNotice) {
  zftest::TestServer server("psd");
  std::string const prof = server.dir().file("ombrel.prof");
  server.writeConfig("ProfileFile\t" + prof + "\nProfileFrequency\t600\n");
  ASSERT_TRUE(server.start({"-P"})) << server.log();
  zftest::RawClient a(server.serverId());
  ASSERT_EQ(a.connect().status, 0) << server.log();
  ASSERT_GT(makeShopTable(a, 3), 0) << server.log();
  zftest::RawReply r = a.request(kServerObject, DBM_DEBUG, Body().s("psd").w(2).s("shop").s("T").words());
  ASSERT_TRUE(r.ok) << server.log();
  EXPECT_EQ(r.result, 0);
  std::string const log = server.log();
  EXPECT_NE(log.find("FIELDS..."), std::string::npos) << log;
  EXPECT_NE(log.find("Name : vals"), std::string::npos) << log;
  EXPECT_NE(log.find("Name    : byname"), std::string::npos) << log;
  EXPECT_NE(log.find("Profile statistics are written to " + prof), std::string::npos) << log;
  zftest::RawClient b(server.serverId());
  ASSERT_EQ(b.connect(Body()
                          .w(1101)
                          .w(int32_t(geteuid()))
                          .w(int32_t(getegid()))
                          .s("/usr/bin/shop")
                          .s("-v report")
                          .s("node")
                          .s("tty")
                          .w(1)
                          .words())
                .status,
            0);
  r = a.request(kServerObject, DBM_DEBUG, Body().s("lcl").w(0).words());
  ASSERT_TRUE(r.ok) << server.log();
  std::string const clients = server.log();
  EXPECT_NE(clients.find(", tty tty, time 00:0"), std::string::npos) << clients;
  EXPECT_NE(clients.find(", proc shop -v report, node node, "), std::string::npos) << clients;
  EXPECT_EQ(server.stop(), 0) << server.log();
}

}  // namespace
