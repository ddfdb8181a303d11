// A running server whose database directory lies on a file system that
// fills up: the server says "No space left" once, naming the file, and goes
// on answering the requests that need no write; once space is back the
// rows reach the disk and the server stops cleanly.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include <zfound/MsgHeader.h>

#include "RawClient.h"
#include "RequestBody.h"
#include "ShopTable.h"
#include "TestServer.h"

namespace {

using namespace shoptest;
namespace fs = std::filesystem;

int linesWith(std::string const& log, std::string const& part) {
  int n = 0;
  for (size_t at = log.find(part); at != std::string::npos; at = log.find(part, at + part.size())) ++n;
  return n;
}

// A small file system mounted on a directory for the test's length.
class SmallMount {
public:
  SmallMount(std::string dir, char const* size) : dir_(std::move(dir)) {
    std::string const opts = std::string("size=") + size + ",mode=0700";
    mounted_ = ::mount("tmpfs", dir_.c_str(), "tmpfs", 0, opts.c_str()) == 0;
  }
  ~SmallMount() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  // Fills what is left with a file of its own; remove() gives it back.
  void fill() {
    FILE* f = std::fopen(filler().c_str(), "w");
    if (f == nullptr) return;
    std::string const block(4096, 'f');
    while (std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {}
    std::fclose(f);
  }
  void remove() { fs::remove(filler()); }

private:
  std::string filler() const { return dir_ + "/filler"; }
  std::string dir_;
  bool mounted_ = false;
};

TEST(DiskFull, ReadsAreServedAndTheCauseIsSaidOnce) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  zftest::TestServer server("full", "CacheSize\t2048\nCkPointFreq\t3600\nMatureTime\t0\n");
  SmallMount disk(server.dbase(), "4m");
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
  disk.remove();
  expectStopsVerified(server);
}

}  // namespace
