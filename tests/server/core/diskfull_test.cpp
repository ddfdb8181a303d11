// A running server whose database directory lies on a file system that
// fills up: the server says "No space left" once, naming the file, names a
// file it cannot write back once rather than at every retry, goes on
// answering the requests that need no write, and puts off a checkpoint
// without holding transaction starts behind it; once space is back the
// rows reach the disk and the server stops cleanly.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include <zfound/MsgHeader.h>

#include "RawClient.h"
#include "RequestBody.h"
#include "ShopTable.h"
#include "SmallMount.h"
#include "TestServer.h"

namespace {

using namespace shoptest;

int linesWith(std::string const& log, std::string const& part) {
  int n = 0;
  for (size_t at = log.find(part); at != std::string::npos; at = log.find(part, at + part.size())) ++n;
  return n;
}

TEST(DiskFull, ReadsAreServedAndTheCauseIsSaidOnce) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  zftest::TestServer server("full", "CacheSize\t2048\nCkPointFreq\t3600\nMatureTime\t0\n");
  zftest::SmallMount disk(server.dbase(), "4m");
  if (!disk.mounted()) GTEST_SKIP() << "no tmpfs mount here";
  ASSERT_TRUE(server.start()) << server.log();
  zftest::RawClient a(server.serverId());
  ASSERT_EQ(a.connect().status, 0) << server.log();
  int32_t const tab = makeShopTable(a, 0);
  ASSERT_GT(tab, 0) << server.log();
  ASSERT_EQ(a.request(kServerObject, DBM_CHECKPOINT, Body().w(0).words()).result & 8, 8) << server.log();
  disk.fill();
  // Rows in the cache only; writing them back finds the disk full.
  for (int32_t id = 1; id <= 400; ++id) {
    std::string name = "n" + std::to_string(100 + id);
    ASSERT_TRUE(a.send(tab, DBM_ADDRECORD, Body().w(1).w(id * 10).s(name).w(id).w(id).w(id + 1).w(0).words()));
  }
  ASSERT_EQ(a.request(tab, DBM_CARDINAL).result, 400) << server.log();
  // A checkpoint asked for now is put off, and no transaction start waits
  // behind it.
  EXPECT_EQ(a.request(kServerObject, DBM_CHECKPOINT, Body().w(0).words()).result & 16, 16) << server.log();
  zftest::RawClient b(server.serverId());
  ASSERT_EQ(b.connect().status, 0) << server.log();
  zftest::RawReply begun = b.request(kServerObject, DBM_BEGTRANSACT, Body().w(0).words(), 3);
  ASSERT_TRUE(begun.ok) << "a transaction start waits for a checkpoint put off\n" << server.log();
  EXPECT_EQ(begun.status, 0);
  EXPECT_EQ(b.request(kServerObject, DBM_ENDTRANSACT, Body().w(1).words(), 3).status, 0) << server.log();
  // Several housekeeping rounds try to write back; each read is answered.
  auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(7);
  int served = 0;
  while (std::chrono::steady_clock::now() < until) {
    zftest::RawReply r = a.request(tab, DBM_GETRECORD, getByKey(kExactKey, 0, 10 * (1 + served % 400)), 3);
    ASSERT_TRUE(r.ok) << "a read was not answered while the disk is full\n" << server.log();
    EXPECT_EQ(r.status, 0);
    ++served;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  std::string const log = server.log();
  EXPECT_EQ(linesWith(log, "No space left"), 1) << log;
  EXPECT_NE(log.find("_t.tab"), std::string::npos) << log;
  // Each file whose pages stay is named once, not at every retry.
  for (char const* file : {"_t.tab", "_t.i00", "_t.i01"})
    EXPECT_LE(linesWith(log, std::string("Cannot write file ") + file), 1) << file << "\n" << log;
  disk.remove();
  expectStopsVerified(server);
}

}  // namespace
