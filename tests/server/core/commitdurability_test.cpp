// What a commit that did not ask to sync keeps when the server ends: with
// JournalFlushFreq the journal's buffer reaches its file within that many
// seconds even while the server is idle, so a kill after that keeps the
// commit; a server ended by SIGTERM writes its buffer out as it goes, so
// the restart replays every commit. Each test runs `ombrel -f` in a
// temporary directory; TestServer kills it and removes its IPC objects
// even on failure.
#include <svcore/Journal.h>

#include "RawClient.h"
#include "ShopTable.h"
#include "TestServer.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace shoptest;

// The journal files of dir, oldest first as the server chains them.
std::vector<std::string> journalFiles(std::string const& dir) {
  std::vector<std::string> out;
  for (auto const& e : std::filesystem::directory_iterator(dir))
    if (e.path().filename().string().rfind("rlog", 0) == 0) out.push_back(e.path().filename().string());
  return out;
}

// ENDTRANSACTION records in every journal file of dir, read as recovery
// reads them.
int endsJournalled(std::string const& dir) {
  int ends = 0;
  for (std::string const& f : journalFiles(dir)) {
    Journal r(32, String(dir.c_str()));
    if (!r.restart(String(f.c_str()), Journal::kPrefixSize)) continue;
    int32_t cid, tn, off, len;
    SvTable* t;
    for (int32_t k; (k = r.nextOp(cid, tn, t, off, len)) != -1 && k != Journal::kDamaged;)
      ends += k == Journal::ENDTRANSACTION;
  }
  return ends;
}

// Keys present in table T of a server just started, read by a new client.
std::vector<int32_t> keysPresent(zftest::TestServer& sv, std::vector<int32_t> const& keys) {
  zftest::RawClient c(sv.serverId());
  std::vector<int32_t> present;
  if (c.connect().status != 0) return present;
  int32_t const tab = attachShopTable(c);
  if (tab == 0) return present;
  for (int32_t k : keys) {
    zftest::RawReply const r = c.request(tab, DBM_GETRECORD, getByKey(kExactKey, 0, k));
    if (r.ok && r.status == 0 && r.result > 0) present.push_back(k);
  }
  return present;
}

// Commits the rows of `keys` in one transaction, with the sync wish or
// without it.
void commitRows(zftest::RawClient& a, int32_t tab, std::vector<int32_t> const& keys, bool sync) {
  ASSERT_EQ(a.request(kServerObject, DBM_BEGTRANSACT, {0}).status, 0);
  for (int32_t k : keys) {
    std::string const name = "c" + std::to_string(k);
    ASSERT_TRUE(a.send(tab, DBM_ADDRECORD, Body().w(1).w(k).s(name.c_str()).w(k).w(k).w(k).w(k).words()));
  }
  ASSERT_EQ(a.request(kServerObject, DBM_ENDTRANSACT, {sync ? 1u : 0u}).status, 0);
}

// Commits one row of key k in a transaction of its own, without the sync
// wish.
void commitRow(zftest::RawClient& a, int32_t tab, int32_t k) { commitRows(a, tab, {k}, false); }

class CommitDurability : public ::testing::Test {
protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "the server must be started by root";
  }
  // A server whose timed checkpoints are off, with journal directory
  // `journal`: only the journal keeps what is committed after the table
  // was made.
  std::string keys(std::string const& journal, int flushFreq) {
    dir_.write(journal + "/.keep", "");
    return "JournalDir\t" + dir_.file(journal) + "\nCkPointFreq\t0\nJournalFlushFreq\t" + std::to_string(flushFreq) +
           "\n";
  }
  zftest::TempDir dir_;
};

// A commit read back by another client, then nothing: the server, idle,
// writes the journal out within JournalFlushFreq seconds, and a kill after
// that keeps the row. It does so while it records a run log too, when its
// housekeeping comes every 30 seconds only.
TEST_F(CommitDurability, AnIdleServerFlushesItsJournalWithinTheFlushPeriod) {
  for (bool const recording : {false, true}) {
    SCOPED_TRACE(recording ? "recording a run log" : "plain");
    std::string const name = recording ? "idlerec" : "idle";
    zftest::TestServer sv(dir_, name, keys(name + ".jrnl", 1));
    std::vector<std::string> const args = recording ? std::vector<std::string>{"-w", "0"} : std::vector<std::string>{};
    ASSERT_TRUE(sv.start(args)) << sv.log();
    int32_t const key = recording ? 502 : 501;
    {
      zftest::RawClient a(sv.serverId());
      ASSERT_EQ(a.connect().status, 0) << sv.log();
      int32_t const tab = makeShopTable(a, 0);
      ASSERT_NE(tab, 0) << sv.log();
      int const ends = endsJournalled(dir_.file(name + ".jrnl"));
      ASSERT_NO_FATAL_FAILURE(commitRow(a, tab, key)) << sv.log();
      zftest::RawClient b(sv.serverId());
      ASSERT_EQ(b.connect().status, 0) << sv.log();
      int32_t const tabB = attachShopTable(b);
      ASSERT_NE(tabB, 0) << sv.log();
      zftest::RawReply const got = b.request(tabB, DBM_GETRECORD, getByKey(kExactKey, 0, key));
      ASSERT_TRUE(got.ok && got.status == 0 && got.result > 0) << sv.log();
      // Both clients stay connected and silent while the server idles.
      ::sleep(3);
      EXPECT_EQ(endsJournalled(dir_.file(name + ".jrnl")), ends + 1) << sv.log();
      sv.kill();
    }
    sv.removeIpc();
    ASSERT_TRUE(sv.start()) << sv.log();
    EXPECT_EQ(keysPresent(sv, {key}), std::vector<int32_t>{key}) << sv.log();
    EXPECT_EQ(sv.stop(), 0) << sv.log();
  }
}

// A transaction ended with the sync wish is in the journal file when the
// server answers and survives a SIGKILL that follows at once, with the
// commits acknowledged before it; one ended without it, still in the
// journal's buffer, is lost by the kill, all of its rows.
TEST_F(CommitDurability, ASyncEndIsOnDiskWhenAnsweredAndABufferedEndIsLostWhole) {
  struct Case {
    char const* name;
    bool lastSync;  // how the last of the three transactions ends
    bool kept;      // whether the kill keeps the first two
  };
  for (Case const& c : {Case{"synced", true, true}, Case{"buffered", false, false}}) {
    SCOPED_TRACE(c.name);
    zftest::TestServer sv(dir_, c.name, keys(std::string(c.name) + ".jrnl", 0));
    ASSERT_TRUE(sv.start()) << sv.log();
    std::vector<int32_t> const first = {701, 702}, second = {703, 704}, last = {705, 706};
    {
      zftest::RawClient a(sv.serverId());
      ASSERT_EQ(a.connect().status, 0) << sv.log();
      int32_t const tab = makeShopTable(a, 0);
      ASSERT_NE(tab, 0) << sv.log();
      int const ends = endsJournalled(dir_.file(std::string(c.name) + ".jrnl"));
      ASSERT_NO_FATAL_FAILURE(commitRows(a, tab, first, false)) << sv.log();
      ASSERT_NO_FATAL_FAILURE(commitRows(a, tab, second, false)) << sv.log();
      ASSERT_NO_FATAL_FAILURE(commitRows(a, tab, last, c.lastSync)) << sv.log();
      EXPECT_EQ(endsJournalled(dir_.file(std::string(c.name) + ".jrnl")), ends + (c.lastSync ? 3 : 0)) << sv.log();
      sv.kill();
    }
    sv.removeIpc();
    ASSERT_TRUE(sv.start()) << sv.log();
    std::vector<int32_t> const all = {701, 702, 703, 704, 705, 706};
    EXPECT_EQ(keysPresent(sv, all), c.kept ? all : std::vector<int32_t>{}) << sv.log();
    EXPECT_EQ(sv.stop(), 0) << sv.log();
  }
}

// Commits that did not ask to sync, then SIGTERM: the server writes its
// journal's buffer out as it ends, and the restart replays every commit.
TEST_F(CommitDurability, SigtermKeepsCommitsThatDidNotAskToSync) {
  zftest::TestServer sv(dir_, "term", keys("jrnl", 0));
  ASSERT_TRUE(sv.start()) << sv.log();
  std::vector<int32_t> const rows = {601, 602, 603, 604, 605};
  int ends = 0;
  {
    zftest::RawClient a(sv.serverId());
    ASSERT_EQ(a.connect().status, 0) << sv.log();
    int32_t const tab = makeShopTable(a, 0);
    ASSERT_NE(tab, 0) << sv.log();
    ends = endsJournalled(dir_.file("jrnl"));
    for (int32_t k : rows) ASSERT_NO_FATAL_FAILURE(commitRow(a, tab, k)) << sv.log();
    // Nothing asked for them on disk yet.
    EXPECT_EQ(endsJournalled(dir_.file("jrnl")), ends) << sv.log();
    EXPECT_EQ(sv.terminate(), 15) << sv.log();
  }
  EXPECT_EQ(endsJournalled(dir_.file("jrnl")), ends + int(rows.size())) << sv.log();
  ASSERT_TRUE(sv.start()) << sv.log();
  EXPECT_EQ(keysPresent(sv, rows), rows) << sv.log();
  EXPECT_EQ(sv.stop(), 0) << sv.log();
}

}  // namespace
