// Recovery of a real server process with a journal: a start after SIGKILL
// replays the journal and reports its progress at verbose level 1, a start
// with -i names what it skips, and every start leaves one new journal file
// behind the state file's position.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "RawClient.h"
#include "ShopTable.h"
#include "TestServer.h"

namespace {

int journalFiles(std::string const& dir) {
  int n = 0;
  for (auto const& e : std::filesystem::directory_iterator(dir))
    if (e.path().filename().string().rfind("rlog", 0) == 0) ++n;
  return n;
}

// The server answers once its queues exist, before its recovery ends: a
// wait (bounded) for what the start leaves.
template <class F>
bool waitFor(F const& done) {
  for (int i = 0; i < 200; ++i) {
    if (done()) return true;
    ::usleep(50000);
  }
  return done();
}

TEST(RecoveryLive, KilledServerRestartsFromItsJournal) {
  zftest::TempDir dir;
  dir.write("jrnl/.keep", "");
  zftest::TestServer sv(dir, "rec", "JournalDir\t" + dir.file("jrnl") + "\n");
  ASSERT_TRUE(sv.start()) << sv.log();
  EXPECT_TRUE(waitFor([&] { return journalFiles(dir.file("jrnl")) >= 1; })) << sv.log();
  sv.kill();
  sv.removeIpc();

  ASSERT_TRUE(sv.start({"-v", "-i", "3,4"})) << sv.log();
  waitFor([&] { return sv.log().find("No transactions were found.") != std::string::npos; });
  sv.kill();
  sv.removeIpc();
  std::string const log = sv.log();
  EXPECT_NE(log.find("Reading journal from file rlog"), std::string::npos) << log;
  EXPECT_NE(log.find("Rolling back incomplete transactions"), std::string::npos) << log;
  EXPECT_NE(log.find("No transactions were found."), std::string::npos) << log;
  EXPECT_EQ(log.find("assertion"), std::string::npos) << log;

  // A third start still finds a sound journal and state.
  ASSERT_TRUE(sv.start()) << sv.log();
  sv.stop();
}

// A journal that does not read is refused at start with exit 1, naming the
// file and the offset: one damaged throughout (every 7th byte of its file
// inverted, the magic with it), or only in its magic. Only a record cut at
// the end of the file being written, the end a crash leaves, is dropped,
// with a line in the log; the transactions before it are kept and the one
// it ended is rolled back.
TEST(RecoveryLive, ADamagedJournalIsRefusedAndOnlyATornLastRecordIsDropped) {
  using namespace shoptest;
  zftest::TempDir dir;
  dir.write("jrnl/.keep", "");
  zftest::TestServer sv(dir, "dmg", "JournalDir\t" + dir.file("jrnl") + "\n");
  ASSERT_TRUE(sv.start()) << sv.log();
  {
    zftest::RawClient a(sv.serverId());
    ASSERT_EQ(a.connect().status, 0) << sv.log();
    int32_t const tab = makeShopTable(a, 0);
    ASSERT_NE(tab, 0) << sv.log();
    for (int32_t k = 1; k <= 20; ++k) {
      ASSERT_EQ(a.request(kServerObject, DBM_BEGTRANSACT, {0}).status, 0) << sv.log();
      std::string const name = "n" + std::to_string(k);
      ASSERT_TRUE(a.send(tab, DBM_ADDRECORD, Body().w(1).w(k * 10).s(name.c_str()).w(k).w(k).w(k).w(k).words()));
      ASSERT_EQ(a.request(kServerObject, DBM_ENDTRANSACT, {1}).status, 0) << sv.log();
    }
  }
  sv.kill();
  sv.removeIpc();
  std::string file;
  for (auto const& e : std::filesystem::directory_iterator(dir.file("jrnl")))
    if (e.path().filename().string().rfind("rlog", 0) == 0) file = e.path().string();
  ASSERT_EQ(journalFiles(dir.file("jrnl")), 1);
  std::string const base = std::filesystem::path(file).filename().string();
  std::string const sound = zftest::readFile(file);

  for (size_t step : {size_t(7), sound.size()}) {
    SCOPED_TRACE(step == 7 ? "every 7th byte inverted" : "the magic alone");
    std::string damaged = sound;
    for (size_t i = 0; i < damaged.size(); i += step) damaged[i] = char(~damaged[i]);
    dir.write("jrnl/" + base, damaged);
    zftest::RunResult const r = sv.run({"-f", sv.name()}, 30);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find("Not a journal file of the server: " + base + ", offset 0"), std::string::npos)
        << r.out << r.err;
    sv.removeIpc();
    // The check of the last checkpoint (-p) says the same.
    zftest::RunResult const p = sv.run({"-f", "-p", sv.name()}, 30);
    EXPECT_EQ(p.status, 1) << p.out << p.err;
    EXPECT_NE((p.out + p.err).find(base + ", offset 0"), std::string::npos) << p.out << p.err;
    sv.removeIpc();
  }

  dir.write("jrnl/" + base, sound.substr(0, sound.size() - 3));
  ASSERT_TRUE(sv.start()) << sv.log();
  EXPECT_TRUE(waitFor([&] { return sv.log().find("cut short at the end is dropped") != std::string::npos; }))
      << sv.log();
  EXPECT_NE(sv.log().find("journal file " + base), std::string::npos) << sv.log();
  zftest::RawClient c(sv.serverId());
  ASSERT_EQ(c.connect().status, 0) << sv.log();
  int32_t const tab = attachShopTable(c);
  ASSERT_NE(tab, 0) << sv.log();
  std::vector<int32_t> present;
  for (int32_t k = 1; k <= 20; ++k) {
    zftest::RawReply const got = c.request(tab, DBM_GETRECORD, getByKey(kExactKey, 0, k * 10));
    if (got.ok && got.status == 0 && got.result != -1) present.push_back(k);
  }
  EXPECT_EQ(present.size(), 19u) << sv.log();
  EXPECT_TRUE(present.empty() || present.back() == 19) << sv.log();
  EXPECT_EQ(sv.stop(), 0) << sv.log();
}

}  // namespace
