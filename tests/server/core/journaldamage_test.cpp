// A running server over a damaged journal, or over table files damaged
// under the journal's committed changes: a record lying in the middle, a
// torn or cut end, a file shorter than the checkpoint that names it, a
// broken chain of files, a header changed; a row the replay does not find
// where the files hold it. Damage is refused by file and offset, a torn end
// after a crash is dropped with a line that says so, a transaction is
// advised skipped only where the journal is at fault, and nothing is
// written over a record the replay cannot trust.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <svcatalog/SvField.h>
#include <zfound/MsgHeader.h>
#include <zfound/Portable.h>
#include <zfound/Time.h>
#include <zfound/TimeStamp.h>

#include "RawClient.h"
#include "RequestBody.h"
#include "ShopTable.h"
#include "TestServer.h"

namespace {

using namespace shoptest;
namespace fs = std::filesystem;
using zftest::readFile;
using zftest::writeFile;

// The record offsets of a journal file, from the end of its 80-byte prefix.
std::vector<size_t> recordOffsets(std::string const& j) {
  std::vector<size_t> out;
  for (size_t at = 80; at + 32 <= j.size();) {
    int32_t const body = beWord(j, at + 4);
    if (body < 0 || at + 32 + size_t(body) > j.size()) break;
    out.push_back(at);
    at += 32 + size_t(body);
  }
  return out;
}

// The journal file still being written (closed flag 0) in `dir`.
std::string openJournal(std::string const& dir) {
  for (auto const& e : fs::directory_iterator(dir)) {
    std::string const p = e.path().string();
    if (e.path().filename().string().rfind("rlog", 0) != 0) continue;
    std::string const j = readFile(p);
    if (j.size() >= 80 && beWord(j, 8) == 0) return p;
  }
  return "";
}

// A journalled server (no timed checkpoints) whose schema "shop" was made
// and checkpointed: what its client writes next lives only in the journal.
class JournalledShop : public ::testing::Test {
public:
  // Starts server `name` and makes shop.T with `rows` records; `client`
  // and `tab` are its client and the table (call under
  // ASSERT_NO_FATAL_FAILURE).
  void startWithShop(char const* name, int32_t rows) {
    server = std::make_unique<zftest::TestServer>(name, "");
    journalDir = server->dir().file("journal");
    fs::create_directories(journalDir);
    server->writeConfig("JournalDir\t" + journalDir + "\nCkPointFreq\t0\n");
    ASSERT_TRUE(server->start()) << server->log();
    client = std::make_unique<zftest::RawClient>(server->serverId());
    ASSERT_EQ(client->connect().status, 0) << server->log();
    tab = makeShopTable(*client, rows);
    ASSERT_GT(tab, 0) << server->log();
    ASSERT_TRUE(client->request(kServerObject, DBM_CHECKPOINT, Body().w(0).words()).ok);
  }
  // What a start stopped on a damaged table says: `blame` (the table and
  // the file at fault) and the journal's place of the committed change it
  // met, at `offset`; never the advice to skip a committed transaction.
  void expectTableBlamed(std::string const& said, std::string const& blame, size_t offset) const {
    EXPECT_NE(said.find(blame), std::string::npos) << said;
    EXPECT_NE(said.find("(journal file " + fs::path(journal).filename().string() + ", offset " +
                        std::to_string(offset) + ")"),
              std::string::npos)
        << said;
    EXPECT_EQ(said.find("restart with -i"), std::string::npos) << said;
  }
  // Kills the server and reads the journal file it was writing into
  // `original`, its records' offsets into `records`.
  void killAndRead() {
    server->kill();
    server->removeIpc();
    client.reset();
    journal = openJournal(journalDir);
    ASSERT_FALSE(journal.empty());
    original = readFile(journal);
    records = recordOffsets(original);
  }

  std::unique_ptr<zftest::TestServer> server;
  std::unique_ptr<zftest::RawClient> client;
  int32_t tab = 0;
  std::string journalDir, journal, original;
  std::vector<size_t> records;
};

// A server with a journal whose client committed `n` one-row transactions
// (synced) and was then killed: the journal holds everything since the
// start-up checkpoint.
class JournalDamage : public JournalledShop {
protected:
  void SetUp() override {
    // The structure is checkpointed; the rows live only in the journal.
    ASSERT_NO_FATAL_FAILURE(startWithShop("jrnl", 0));
    zftest::RawClient& a = *client;
    for (int32_t id = 1; id <= kRows; ++id) {
      ASSERT_EQ(a.request(kServerObject, DBM_BEGTRANSACT, Body().w(0).words()).status, 0) << server->log();
      std::string name = "n" + std::to_string(100 + id);
      ASSERT_TRUE(a.send(tab, DBM_ADDRECORD, Body().w(1).w(id * 10).s(name).w(id).w(id).w(id + 1).w(0).words()));
      zftest::RawReply e = a.request(kServerObject, DBM_ENDTRANSACT, Body().w(1).words());
      ASSERT_EQ(e.status, 0) << server->log();
    }
    ASSERT_NO_FATAL_FAILURE(killAndRead());
    ASSERT_GT(records.size(), size_t(2 * kRows));
  }

  // Starts the server and counts the rows of T (-1 when it did not start).
  int32_t startAndCount() {
    if (!server->start()) return -1;
    zftest::RawClient c(server->serverId());
    if (c.connect().status != 0) return -1;
    int32_t const tab = attachShopTable(c);
    if (tab == 0) return -1;
    zftest::RawReply r = c.request(tab, DBM_CARDINAL);
    return r.ok ? r.result : -1;
  }

  static constexpr int32_t kRows = 120;
};

// One record in the middle whose length word lies (a bit flipped, so it
// runs past the end of the file, or a few bytes short): the start is
// refused, exit 1, naming the file and the offset; -p reports it the same
// way, with or without -f. The same file intact then replays every commit.
TEST_F(JournalDamage, ALyingRecordInTheMiddleIsRefusedByName) {
  size_t const at = records[records.size() / 2];
  std::string const base = fs::path(journal).filename().string();
  for (int32_t delta : {1 << 20, 1 << 12, -4}) {
    std::string bad = original;
    int32_t const len = beWord(bad, at + 4) + delta;
    for (int i = 0; i < 4; ++i) bad[at + 4 + size_t(i)] = char(uint32_t(len) >> (24 - 8 * i));
    writeFile(journal, bad);
    zftest::RunResult r = server->run({"-f", server->name()});
    EXPECT_EQ(r.status, 1) << delta << r.out << r.err;
    std::string const said = r.out + r.err;
    EXPECT_NE(said.find(base), std::string::npos) << delta << said;
    EXPECT_NE(said.find("offset"), std::string::npos) << delta << said;
    // The check stays in the foreground with or without -f.
    for (std::vector<std::string> const& args :
         {std::vector<std::string>{"-f", "-p", server->name()}, std::vector<std::string>{"-p", server->name()}}) {
      zftest::RunResult p = server->run(args);
      EXPECT_EQ(p.status, 1) << delta << args.size() << p.out << p.err;
      EXPECT_NE((p.out + p.err).find(base), std::string::npos) << delta << p.out << p.err;
    }
    server->removeIpc();
  }
  writeFile(journal, original);
  EXPECT_EQ(startAndCount(), kRows) << server->log();
  EXPECT_EQ(server->stop(), 0) << server->log();
}

// The file cut in the middle of a record: the end after a crash. The server
// starts with the commits before the cut and says where it dropped the
// torn record and how many transactions it replayed.
TEST_F(JournalDamage, ATornEndIsDroppedWithALine) {
  size_t const at = records[records.size() / 2];
  writeFile(journal, original.substr(0, at + 20));
  int32_t const n = startAndCount();
  EXPECT_GT(n, 0) << server->log();
  EXPECT_LT(n, kRows);
  std::string const log = server->log();
  EXPECT_NE(log.find(fs::path(journal).filename().string() + ", offset " + std::to_string(at)), std::string::npos)
      << log;
  EXPECT_NE(log.find("transactions replayed"), std::string::npos) << log;
  EXPECT_EQ(server->stop(), 0) << server->log();
}

// The journal file the last checkpoint names, gone or ending before the
// checkpoint's position: what the checkpoint relied on is lost, and the
// start and -p are refused naming the file, and for a file gone, the state
// file that names it.
TEST_F(JournalDamage, AJournalShorterThanItsCheckpointIsRefused) {
  std::string const state = readFile(server->stateFile());
  ASSERT_GE(state.size(), 92u);
  int32_t const pos = beWord(state, 20);
  ASSERT_GE(pos, 80);
  std::string const base = fs::path(journal).filename().string();
  ASSERT_NE(state.find(base), std::string::npos);
  std::string const at = "journal file " + base + ", offset " + std::to_string(pos) + ": ";
  for (bool gone : {false, true}) {
    SCOPED_TRACE(gone ? "gone" : "short");
    if (gone)
      fs::rename(journal, journal + ".away");
    else
      writeFile(journal, original.substr(0, size_t(pos) - 8));
    std::string const said =
        at + (gone ? "the file the last checkpoint names is missing (state file " + server->stateFile() + ")"
                   : "the file ends at offset " + std::to_string(pos - 8));
    for (std::vector<std::string> const& args :
         {std::vector<std::string>{"-f", server->name()}, std::vector<std::string>{"-f", "-p", server->name()}}) {
      zftest::RunResult r = server->run(args);
      EXPECT_EQ(r.status, 1) << args.size() << r.out << r.err;
      EXPECT_NE((r.out + r.err).find(said), std::string::npos) << args.size() << r.out << r.err;
      server->removeIpc();
    }
  }
  fs::rename(journal + ".away", journal);
  writeFile(journal, original);
  EXPECT_EQ(startAndCount(), kRows) << server->log();
  EXPECT_EQ(server->stop(), 0) << server->log();
}

// The chain of journal files broken after the file the checkpoint names
// (closed, naming a next file, or left open with a file made after it): a
// file met twice, a file that does not name its predecessor, and the file
// being written older than a file that names it before it. The start and
// -p end (they read for ever before), exit 1 and name the file and what is
// wrong. The journal put back replays every commit.
TEST_F(JournalDamage, ABrokenChainOfJournalFilesStopsTheStartByName) {
  auto prefixed = [](std::string body, int32_t closed, std::string const& next, std::string const& prev) {
    body.resize(std::max<size_t>(body.size(), 80));
    for (int i = 0; i < 4; ++i) body[8 + size_t(i)] = char(uint32_t(closed) >> (24 - 8 * i));
    body.replace(16, 32, std::string(32, '\0'));
    body.replace(16, next.size(), next);
    body.replace(48, 32, std::string(32, '\0'));
    body.replace(48, prev.size(), prev);
    return body;
  };
  std::string const name = fs::path(journal).filename().string();
  std::string const prev = original.substr(48, original.find('\0', 48) - 48);
  std::string const other = journalDir + "/rlogzz";
  struct Case {
    char const* shape;
    std::string current;  // the file the checkpoint names
    std::string after;    // the file rlogzz ("" for none)
    std::string named;    // the file the report must name
  } const cases[] = {
      {"met twice", prefixed(original, 1, name, prev), "", name},
      {"met twice", prefixed(original, 1, "rlogzz", prev), prefixed(original.substr(0, 80), 1, name, name), name},
      {"out of order", prefixed(original, 1, "rlogzz", prev), prefixed(original.substr(0, 80), 0, "", "rlogyy"),
       "rlogzz"},
      {"older than the file after it", original, prefixed(original.substr(0, 80), 0, "", name), name},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.shape);
    writeFile(journal, c.current);
    if (!c.after.empty()) writeFile(other, c.after);
    for (std::vector<std::string> const& args :
         {std::vector<std::string>{"-f", server->name()}, std::vector<std::string>{"-f", "-p", server->name()}}) {
      zftest::RunResult r = server->run(args, 20);
      std::string const said = r.out + r.err;
      EXPECT_EQ(r.status, 1) << args.size() << said;
      EXPECT_NE(said.find("journal file " + c.named + " is " + c.shape), std::string::npos) << args.size() << said;
      server->removeIpc();
    }
    fs::remove(other);
  }
  writeFile(journal, original);
  EXPECT_EQ(startAndCount(), kRows) << server->log();
  EXPECT_EQ(server->stop(), 0) << server->log();
}

// Four commits, each an update of row i (its vals set to 77) and an insert
// of row 10 + i, synced, after a checkpoint that holds the 8 rows; then the
// server is killed. The journal file being written holds the four
// transactions (nothing else), record by record.
class JournalCommits : public JournalledShop {
public:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(startWithShop("jrnlmid", 8));
    zftest::RawClient& a = *client;
    for (int32_t i = 1; i <= kCommits; ++i) {
      ASSERT_EQ(a.request(kServerObject, DBM_BEGTRANSACT, Body().w(0).words()).status, 0) << server->log();
      ASSERT_TRUE(
          a.send(tab, DBM_UPDATERECORD, Body().w(1).w(10 * i).w(2).w(SvField::SET).w(0).w(3).w(77).w(-1).words()));
      std::string const name = "n" + std::to_string(10 + i);
      ASSERT_TRUE(a.send(tab, DBM_ADDRECORD, Body().w(1).w(10 * (10 + i)).s(name).w(1).w(1).w(1).w(1).words()));
      ASSERT_EQ(a.request(kServerObject, DBM_ENDTRANSACT, Body().w(1).words()).status, 0) << server->log();
    }
    ASSERT_NO_FATAL_FAILURE(killAndRead());
    // The ADDCLIENT of the checkpoint, then three records per commit.
    ASSERT_EQ(records.size(), size_t(1 + 3 * kCommits));
    ASSERT_EQ(recordOffsets(original + std::string(32, '\x01')).size(), records.size());
  }

  // The offsets of transaction i's update, insert and commit (its three
  // records).
  size_t updateOf(int32_t i) const { return records[size_t(1 + 3 * (i - 1))]; }
  size_t insertOf(int32_t i) const { return records[size_t(1 + 3 * (i - 1) + 1)]; }
  size_t commitOf(int32_t i) const { return records[size_t(1 + 3 * (i - 1) + 2)]; }

  // Starts the server over the journal and reads, for each commit, whether
  // its update and its insert are there; the row count in `rows`.
  std::vector<std::pair<bool, bool>> startAndRead(int32_t& rows) {
    std::vector<std::pair<bool, bool>> out;
    rows = -1;
    if (!server->start()) return out;
    zftest::RawClient c(server->serverId());
    if (c.connect().status != 0) return out;
    int32_t const tab = attachShopTable(c);
    if (tab == 0) return out;
    rows = c.request(tab, DBM_CARDINAL).result;
    for (int32_t i = 1; i <= kCommits; ++i) {
      zftest::RawReply u = c.request(tab, DBM_GETRECORD, getByKey(kExactKey, 0, 10 * i));
      zftest::RawReply n = c.request(tab, DBM_GETRECORD, getByKey(kExactKey, 0, 10 * (10 + i)));
      bool const updated = u.ok && u.status == 0 && u.result > 0 && !u.body.empty() && int32_t(u.body.back()) == 77;
      out.emplace_back(updated, n.ok && n.status == 0 && n.result > 0);
    }
    return out;
  }

  // Starts the server over the journal: every commit's update and insert
  // are there, and no other row.
  void expectEveryCommit() {
    int32_t rows = 0;
    std::vector<std::pair<bool, bool>> const seen = startAndRead(rows);
    EXPECT_EQ(seen, kAllWhole) << server->log();
    EXPECT_EQ(rows, 8 + kCommits);
  }

  static constexpr int32_t kCommits = 4;
  // Every commit's update and insert there.
  std::vector<std::pair<bool, bool>> const kAllWhole = std::vector<std::pair<bool, bool>>(kCommits, {true, true});
};

// Damage inside the journal, before its end: bytes inverted in the middle
// of the file or in the changes of transaction 2's update, one header field
// of its insert changed (its table word to another table's of the schema,
// its link to the record before it, the instance id it names), or a table
// word in its commit's header, which has none. The start stops, exit 1,
// naming the file and the record's offset once, and advises skipping no
// number but a transaction the journal holds; -p says the same, but for an
// update's changes, which only the replay reads. Nothing is served with one
// commit replayed in part. The journal put back replays every commit.
TEST_F(JournalCommits, DamageBeforeTheEndStopsTheStartByFileAndOffset) {
  struct Damage {
    char const* name;
    size_t (*at)(JournalCommits const& f);  // the byte where it begins
    std::string (*bytes)(std::string const& j, size_t at);
    // -p reads each record's header and links, not an update's changes.
    bool checkFinds = true;
  };
  static Damage const damages[] = {
      {"16 bytes inverted in the middle of the file", [](JournalCommits const& f) { return f.original.size() / 2; },
       [](std::string const& j, size_t at) {
         std::string b = j.substr(at, 16);
         for (char& x : b) x = char(~x);
         return b;
       }},
      {"the insert's table word", [](JournalCommits const& f) { return f.insertOf(2) + 24 + 3; },
       [](std::string const& j, size_t at) { return std::string(1, char(j[at] ^ 0x40)); }},
      {"the insert's link", [](JournalCommits const& f) { return f.insertOf(2) + 16 + 3; },
       [](std::string const& j, size_t at) { return std::string(1, char(j[at] ^ 0x08)); }},
      {"the insert's instance id", [](JournalCommits const& f) { return f.insertOf(2) + 28 + 3; },
       [](std::string const& j, size_t at) { return std::string(1, char(j[at] ^ 0x01)); }},
      {"a table word in the commit's header", [](JournalCommits const& f) { return f.commitOf(2) + 24 + 3; },
       [](std::string const& j, size_t at) { return std::string(1, char(j[at] ^ 0x40)); }},
      {"16 bytes of the update's changes inverted", [](JournalCommits const& f) { return f.updateOf(2) + 32 + 32; },
       [](std::string const& j, size_t at) {
         std::string b = j.substr(at, 16);
         for (char& x : b) x = char(~x);
         return b;
       },
       false},
  };
  std::string const base = fs::path(journal).filename().string();
  for (Damage const& d : damages) {
    SCOPED_TRACE(d.name);
    size_t const at = d.at(*this);
    size_t record = 0;
    for (size_t r : records)
      if (r <= at) record = r;
    std::string bad = original;
    std::string const bytes = d.bytes(original, at);
    bad.replace(at, bytes.size(), bytes);
    writeFile(journal, bad);
    for (std::vector<std::string> const& args :
         {std::vector<std::string>{"-f", server->name()}, std::vector<std::string>{"-f", "-p", server->name()}}) {
      if (args.size() == 3 && !d.checkFinds) continue;
      zftest::RunResult r = server->run(args);
      std::string const said = r.out + r.err;
      EXPECT_EQ(r.status, 1) << args.size() << said;
      EXPECT_NE(said.find(base + ", offset " + std::to_string(record)), std::string::npos) << args.size() << said;
      // Each line names the place once.
      std::string const place = "offset " + std::to_string(record);
      for (size_t from = 0, end; from < said.size(); from = end + 1) {
        end = std::min(said.find('\n', from), said.size());
        std::string const line = said.substr(from, end - from);
        size_t const first = line.find(place);
        EXPECT_TRUE(first == std::string::npos || line.find(place, first + 1) == std::string::npos) << line;
      }
      size_t const advice = said.find("restart with -i ");
      if (advice != std::string::npos) {
        EXPECT_EQ(said.substr(advice, 18), "restart with -i 2 ") << said;
      }
      server->removeIpc();
    }
  }
  writeFile(journal, original);
  expectEveryCommit();
  EXPECT_EQ(server->stop(), 0) << server->log();
}

// The two halves of the table's primary index file exchanged after the
// commits: its header reads as another index, or as none. The journal is
// whole; the damage is the table's: the start stops naming the index file
// and advises rebuilding the indexes, never skipping a transaction, and -p
// says the same. Rebuilt (before the replay), the table has every commit.
TEST_F(JournalCommits, AnIndexDamagedAfterTheCommitsIsNotTheJournals) {
  std::string const path = server->dbase() + "/shop/_t.i00";
  std::string const whole = readFile(path);
  size_t const half = whole.size() / 2;
  writeFile(path, whole.substr(half) + whole.substr(0, half));
  for (std::vector<std::string> const& args :
       {std::vector<std::string>{"-f", server->name()}, std::vector<std::string>{"-f", "-p", server->name()}}) {
    zftest::RunResult r = server->run(args);
    std::string const said = r.out + r.err;
    EXPECT_EQ(r.status, 1) << args.size() << said;
    EXPECT_NE(said.find("_t.i00"), std::string::npos) << args.size() << said;
    EXPECT_NE(said.find("--rebuild-indexes shop.T"), std::string::npos) << args.size() << said;
    EXPECT_EQ(said.find("restart with -i"), std::string::npos) << args.size() << said;
    server->removeIpc();
  }
  ASSERT_TRUE(server->start({"--rebuild-indexes", "shop.T"})) << server->log();
  EXPECT_EQ(server->stop(), 0) << server->log();
  expectEveryCommit();
  expectStopsVerified(*server);
}

// Row 1's key bytes changed in the data file after the commits, and its
// stamp made later than the checkpoint (a page the crash left written: the
// start's check of the files passes such records over, the replay changes
// them). The replay of commit 1's update finds the row by its key, but the
// record the index names holds another key: nothing is written over it,
// and the start stops naming the table and the journal's place, advising
// no skip of a committed transaction. Put back, every commit is replayed.
TEST_F(JournalCommits, AReplayedChangeWritesNothingOverARecordOfAnotherKey) {
  std::string const path = server->dbase() + "/shop/_t.tab";
  std::string const whole = readFile(path);
  // Row 1: its id (10) before its name, the record's prefix before them.
  size_t const name = whole.find(std::string("n101\0", 5));
  ASSERT_NE(name, std::string::npos);
  ASSERT_EQ(beWord(whole, name - 4), int32_t(10u ^ 0x80000000u));
  std::string const damaged = rekeyedLater(whole, name - 4, 15);
  writeFile(path, damaged);
  // Served (as it is with the record taken as the key's), -f runs on.
  zftest::RunResult r = server->run({"-f", server->name()}, 20);
  std::string const said = r.out + r.err;
  EXPECT_EQ(r.status, 1) << said;
  EXPECT_TRUE(readFile(path) == damaged) << "the record was written over";
  expectTableBlamed(said,
                    "Table shop.T is damaged: its index " + server->name() + ".shop.T.pk (file " + server->dbase() +
                        "/shop/_t.i00) names record",
                    updateOf(1));
  EXPECT_NE(said.find("Put the table's own file back"), std::string::npos) << said;
  server->removeIpc();
  writeFile(path, whole);
  expectEveryCommit();
  EXPECT_EQ(server->stop(), 0) << server->log();
}

// Row 2's record stamped later than the checkpoint after the commits (a
// page the crash left written: the start's whole check of the files passes
// it over), and T's primary index made to lack its key (20): either its
// leaf slot names row 2 by another key (25), or it names row 3 (stamped
// later too) by 25, so that only the index on name still reaches row 2.
// Named by another key, the start's check passes the slot over; the
// replay of commit 2's update does not find its row by the key, though the
// data file holds it: the files are at fault, not the journal. The start
// stops naming the table and the journal's place, advising the table's
// files put back. Not named at all, the start's check finds the index
// lacking a key and advises rebuilding it. Neither advises skipping a
// committed transaction; put back, every commit is replayed.
TEST_F(JournalCommits, ARowTheIndexLacksIsTheFilesFaultNotTheJournals) {
  std::string const index = server->dbase() + "/shop/_t.i00";
  std::string const data = server->dbase() + "/shop/_t.tab";
  std::string const wholeIndex = readFile(index), wholeData = readFile(data);
  auto key = [](int32_t k) {
    char word[4];
    stlong(int32_t(uint32_t(k) ^ 0x80000000u), word);
    return std::string(word, 4);
  };
  auto recno = [](int32_t r) {
    char word[4];
    stlong(r, word);
    return std::string(word, 4);
  };
  // Row r's key word in the data file, checked to hold 10 * r.
  auto keyAt = [&](int32_t r) {
    size_t const name = wholeData.find("n10" + std::to_string(r) + std::string(1, '\0'));
    EXPECT_NE(name, std::string::npos) << r;
    EXPECT_EQ(beWord(wholeData, name - 4), int32_t(uint32_t(10 * r) ^ 0x80000000u)) << r;
    return name - 4;
  };
  struct Case {
    char const* what;
    int32_t named;  // the record the primary index's slot of key 25 names
  };
  for (Case const& c : {Case{"named by another key", 2}, Case{"not named at all", 3}}) {
    SCOPED_TRACE(c.what);
    std::string badIndex = wholeIndex;
    size_t const slot = badIndex.find(key(20) + recno(2));
    ASSERT_NE(slot, std::string::npos);
    badIndex.replace(slot, 8, key(25) + recno(c.named));
    // A parent slot keeps a child's first key: it follows.
    for (size_t at = badIndex.find(key(20)); at != std::string::npos; at = badIndex.find(key(20), at + 4))
      badIndex.replace(at, 4, key(25));
    std::string badData = rekeyedLater(wholeData, keyAt(2), 20);
    if (c.named != 2) badData = rekeyedLater(badData, keyAt(c.named), 10 * c.named);
    writeFile(index, badIndex);
    writeFile(data, badData);
    zftest::RunResult r = server->run({"-f", server->name()}, 20);
    std::string const said = r.out + r.err;
    EXPECT_EQ(r.status, 1) << said;
    EXPECT_TRUE(readFile(data) == badData) << "the data file was written";
    // The replay stops at commit 2's update, the start's check at the first
    // change to the table.
    if (c.named == 2) {
      expectTableBlamed(said,
                        "Table shop.T is damaged: its index " + server->name() + ".shop.T.pk (file " + index +
                            ") lacks the key (20) of record 2, which its data file holds",
                        updateOf(2));
      EXPECT_NE(said.find("Put the table's own file back"), std::string::npos) << said;
    } else {
      expectTableBlamed(said,
                        "Table shop.T is damaged: its index file _t.i00 does not match the records of its data "
                        "file _t.tab (it lacks keys of them)",
                        updateOf(1));
      EXPECT_NE(said.find("--rebuild-indexes shop.T"), std::string::npos) << said;
    }
    server->removeIpc();
    writeFile(index, wholeIndex);
    writeFile(data, wholeData);
  }
  expectEveryCommit();
  EXPECT_EQ(server->stop(), 0) << server->log();
}

// As above for the table's last record: a committed update of row 2 of two,
// the primary index's slot of key 20 naming it by 25 and the record stamped
// later than the checkpoint: the last record is looked at too.
TEST_F(JournalledShop, ARowTheIndexLacksIsFoundInTheLastRecord) {
  ASSERT_NO_FATAL_FAILURE(startWithShop("jrnllast", 2));
  ASSERT_EQ(client->request(kServerObject, DBM_BEGTRANSACT, Body().w(0).words()).status, 0) << server->log();
  ASSERT_TRUE(
      client->send(tab, DBM_UPDATERECORD, Body().w(1).w(20).w(2).w(SvField::SET).w(0).w(3).w(77).w(-1).words()));
  ASSERT_EQ(client->request(kServerObject, DBM_ENDTRANSACT, Body().w(1).words()).status, 0) << server->log();
  ASSERT_NO_FATAL_FAILURE(killAndRead());
  std::string const index = server->dbase() + "/shop/_t.i00";
  std::string const data = server->dbase() + "/shop/_t.tab";
  std::string const wholeIndex = readFile(index), wholeData = readFile(data);
  std::string const key20("\x80\x00\x00\x14", 4), key25("\x80\x00\x00\x19", 4);
  std::string badIndex = wholeIndex;
  for (size_t at = badIndex.find(key20); at != std::string::npos; at = badIndex.find(key20, at + 4))
    badIndex.replace(at, 4, key25);
  size_t const name = wholeData.find(std::string("n102\0", 5));
  ASSERT_NE(name, std::string::npos);
  std::string const badData = rekeyedLater(wholeData, name - 4, 20);
  writeFile(index, badIndex);
  writeFile(data, badData);
  zftest::RunResult r = server->run({"-f", server->name()}, 20);
  std::string const said = r.out + r.err;
  EXPECT_EQ(r.status, 1) << said;
  EXPECT_NE(said.find("lacks the key (20) of record 2, which its data file holds"), std::string::npos) << said;
  EXPECT_EQ(said.find("restart with -i"), std::string::npos) << said;
  server->removeIpc();
  writeFile(index, wholeIndex);
  writeFile(data, wholeData);
  ASSERT_TRUE(server->start()) << server->log();
  EXPECT_EQ(shopRows(*server), 2) << server->log();
  EXPECT_EQ(server->stop(), 0) << server->log();
}

// Commit 1's update names a key no row holds (its key bytes changed in the
// journal), over sound table files: the journal is at fault. The start
// stops naming the record and advises skipping its transaction, and does
// not call the table damaged.
TEST_F(JournalCommits, ARowMissingFromSoundFilesIsTheJournalsFault) {
  // The update changes a key (its kind is 6): the key it had, then the
  // one it finds the row by.
  size_t const at = updateOf(1) + 32;
  ASSERT_EQ(beWord(original, updateOf(1)), 6);
  std::string const key10("\x80\x00\x00\x0a\x80\x00\x00\x0a", 8);
  ASSERT_EQ(original.substr(at, 8), key10);
  std::string bad = original;
  bad.replace(at, 8, std::string("\x80\x00\x00\x0f\x80\x00\x00\x0f", 8));
  writeFile(journal, bad);
  zftest::RunResult r = server->run({"-f", server->name()}, 20);
  std::string const said = r.out + r.err;
  EXPECT_EQ(r.status, 1) << said;
  std::string const trans = std::to_string(beWord(original, updateOf(1) + 12));
  EXPECT_NE(said.find(" at offset " + std::to_string(updateOf(1)) + ": the row to update is missing, transaction #" +
                      trans + "; restart with -i " + trans + " to skip it"),
            std::string::npos)
      << said;
  EXPECT_EQ(said.find("is damaged"), std::string::npos) << said;
  server->removeIpc();
  writeFile(journal, original);
  expectEveryCommit();
  EXPECT_EQ(server->stop(), 0) << server->log();
}

// A committed delete of row 2 (key 20) after the checkpoint, then a kill;
// row 2's key bytes changed to 25 in the data file and its stamp made later
// than the checkpoint (the start's check passes it over). The replay finds
// the row by its key, but the record the index names holds another key:
// nothing of it is deleted, and the start stops naming the table and the
// journal's place, advising no skip of the committed delete. Put back, the
// delete is replayed.
TEST_F(JournalledShop, AReplayedDeleteRemovesNothingOfAnotherKey) {
  ASSERT_NO_FATAL_FAILURE(startWithShop("jrnldel", 8));
  ASSERT_EQ(client->request(kServerObject, DBM_BEGTRANSACT, Body().w(0).words()).status, 0) << server->log();
  ASSERT_TRUE(client->send(tab, DBM_DELRECORD, Body().w(20).words()));
  ASSERT_EQ(client->request(kServerObject, DBM_ENDTRANSACT, Body().w(1).words()).status, 0) << server->log();
  ASSERT_NO_FATAL_FAILURE(killAndRead());
  size_t del = 0;
  for (size_t r : records)
    if (beWord(original, r) == 1) del = r;
  ASSERT_GT(del, 0u);
  std::string const path = server->dbase() + "/shop/_t.tab";
  std::string const whole = readFile(path);
  size_t const name = whole.find(std::string("n102\0", 5));
  ASSERT_NE(name, std::string::npos);
  ASSERT_EQ(beWord(whole, name - 4), int32_t(20u ^ 0x80000000u));
  std::string const damaged = rekeyedLater(whole, name - 4, 25);
  writeFile(path, damaged);
  zftest::RunResult r = server->run({"-f", server->name()}, 20);
  std::string const said = r.out + r.err;
  EXPECT_EQ(r.status, 1) << said;
  EXPECT_TRUE(readFile(path) == damaged) << "the record was deleted";
  expectTableBlamed(said,
                    "Table shop.T is damaged: its index " + server->name() + ".shop.T.pk (file " + server->dbase() +
                        "/shop/_t.i00) names record",
                    del);
  server->removeIpc();
  writeFile(path, whole);
  ASSERT_TRUE(server->start()) << server->log();
  EXPECT_EQ(shopRows(*server), 7) << server->log();
  expectStopsVerified(*server);
}

// What follows the last record. Zeros to the end of the file (the file grew
// and its last blocks were never written) are the end a crash leaves: they
// are dropped, the log says where, and every commit is there whole, with
// nothing said about a transaction that cannot be rolled back. Zeros with
// a record after them, or bytes that are no record, stop the start naming
// the file and the offset, advising no number.
TEST_F(JournalCommits, WhatFollowsTheLastRecordIsAnEndOrStopsTheStart) {
  std::string noise(200, '\0');
  uint32_t x = 777;
  for (char& c : noise) c = char((x = x * 1103515245u + 12345u) >> 24);
  std::string const last = original.substr(records.back());
  struct Case {
    char const* name;
    std::string tail;  // appended to the journal
    bool served;
  } const cases[] = {
      {"zeros, then a record", std::string(64, '\0') + last, false},
      {"random bytes", noise, false},
      {"4 KB of zeros", std::string(4096, '\0'), true},
  };
  std::string const base = fs::path(journal).filename().string();
  std::string const end = std::to_string(original.size());
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(journal, original + c.tail);
    if (!c.served) {
      zftest::RunResult r = server->run({"-f", server->name()});
      std::string const said = r.out + r.err;
      EXPECT_EQ(r.status, 1) << said;
      EXPECT_NE(said.find(base + ", offset " + end), std::string::npos) << said;
      EXPECT_EQ(said.find("restart with -i"), std::string::npos) << said;
      server->removeIpc();
      continue;
    }
    expectEveryCommit();
    std::string const log = server->log();
    EXPECT_NE(log.find(base + ", offset " + end + ": zeros after the last record are dropped"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("cannot be rolled back"), std::string::npos) << log;
    expectStopsVerified(*server);
  }
}

// A transaction left open across a checkpoint its client asked for (an
// update of row 1 and a delete of row 2 before it), then the server
// killed. The start replays from the checkpoint, where the transaction is
// only an entry naming its last record, and rolls it back along its chain
// into the records before the checkpoint, which the replay never reads.
// One of them damaged (its kind) stops the start, naming the transaction
// and the record's offset, advising no transaction to skip (skipping it
// would not undo those records): nothing is served with the transaction
// undone in part. The journal put back rolls the transaction back whole.
TEST_F(JournalledShop, AnOpenTransactionThatCannotBeRolledBackStopsTheStart) {
  ASSERT_NO_FATAL_FAILURE(startWithShop("jrnlopen", 8));
  zftest::RawClient& a = *client;
  ASSERT_EQ(a.request(kServerObject, DBM_BEGTRANSACT, Body().w(0).words()).status, 0) << server->log();
  ASSERT_TRUE(a.send(tab, DBM_UPDATERECORD, Body().w(1).w(10).w(2).w(SvField::SET).w(0).w(3).w(77).w(-1).words()));
  ASSERT_TRUE(a.send(tab, DBM_DELRECORD, Body().w(20).words()));
  zftest::RawReply const cp = a.request(kServerObject, DBM_CHECKPOINT, Body().w(0).words());
  ASSERT_TRUE(cp.ok && (cp.result & 8) != 0) << cp.result << server->log();
  ASSERT_NO_FATAL_FAILURE(killAndRead());
  // The checkpoint's records come after the transaction's two (the update
  // changes a key: its kind is 6).
  size_t update = 0, del = 0;
  for (size_t r : records) {
    if (beWord(original, r) == 2 || beWord(original, r) == 6) update = r;
    if (beWord(original, r) == 1) del = r;
  }
  ASSERT_GT(update, 0u);
  ASSERT_GT(del, update);
  ASSERT_GT(records.back(), del);
  std::string const trans = "transaction #" + std::to_string(beWord(original, update + 12));
  for (size_t const record : {del, update}) {
    SCOPED_TRACE(record == del ? "the delete's kind" : "the update's kind");
    std::string bad = original;
    bad[record + 3] = char(bad[record + 3] ^ 0x40);
    writeFile(journal, bad);
    // A server that serves stays in the foreground until the run's time
    // runs out.
    zftest::RunResult const r = server->run({"-f", server->name()});
    std::string const log = r.out + r.err;
    EXPECT_EQ(r.status, 1) << log;
    server->removeIpc();
    EXPECT_NE(log.find("cannot be rolled back"), std::string::npos) << log;
    EXPECT_NE(log.find(trans), std::string::npos) << log;
    EXPECT_NE(log.find("offset " + std::to_string(record)), std::string::npos) << log;
    // Skipping the transaction's records after the checkpoint leaves these
    // to be rolled back: no number is advised.
    EXPECT_EQ(log.find("restart with -i"), std::string::npos) << log;
  }
  writeFile(journal, original);
  ASSERT_TRUE(server->start()) << server->log();
  zftest::RawClient c(server->serverId());
  ASSERT_EQ(c.connect().status, 0) << server->log();
  int32_t const t = attachShopTable(c);
  ASSERT_GT(t, 0) << server->log();
  EXPECT_EQ(c.request(t, DBM_CARDINAL).result, 8) << server->log();
  zftest::RawReply const u = c.request(t, DBM_GETRECORD, getByKey(kExactKey, 0, 10));
  ASSERT_TRUE(u.ok && u.status == 0 && u.result > 0 && !u.body.empty()) << server->log();
  EXPECT_NE(int32_t(u.body.back()), 77);
  zftest::RawReply const d = c.request(t, DBM_GETRECORD, getByKey(kExactKey, 0, 20));
  EXPECT_TRUE(d.ok && d.status == 0 && d.result > 0) << server->log();
  EXPECT_EQ(server->log().find("cannot be rolled back"), std::string::npos) << server->log();
  expectStopsVerified(*server);
}

// A transaction open across a checkpoint, with an update after it, then
// committed; its client goes on with another. The update's header is
// changed: its transaction number (the record continues the transaction's
// chain), or its link alone. The start stops naming the record and advises
// skipping the transaction; skipped, the transaction is undone whole where
// its end stands (its records before the checkpoint rolled back, the
// changed one not applied) and the client's next commit is kept. With its
// number and its link changed the record continues nothing, and no skip is
// advised.
TEST_F(JournalledShop, ARecordWithADamagedHeaderIsSkippedWithItsTransaction) {
  ASSERT_NO_FATAL_FAILURE(startWithShop("jrnlnum", 8));
  zftest::RawClient& a = *client;
  ASSERT_EQ(a.request(kServerObject, DBM_BEGTRANSACT, Body().w(0).words()).status, 0) << server->log();
  ASSERT_TRUE(a.send(tab, DBM_UPDATERECORD, Body().w(1).w(10).w(2).w(SvField::SET).w(0).w(3).w(77).w(-1).words()));
  zftest::RawReply const cp = a.request(kServerObject, DBM_CHECKPOINT, Body().w(0).words());
  ASSERT_TRUE(cp.ok && (cp.result & 8) != 0) << cp.result << server->log();
  ASSERT_TRUE(a.send(tab, DBM_UPDATERECORD, Body().w(1).w(30).w(2).w(SvField::SET).w(0).w(3).w(78).w(-1).words()));
  // It commits, and its client goes on with another transaction.
  ASSERT_EQ(a.request(kServerObject, DBM_ENDTRANSACT, Body().w(1).words()).status, 0) << server->log();
  ASSERT_EQ(a.request(kServerObject, DBM_BEGTRANSACT, Body().w(0).words()).status, 0) << server->log();
  ASSERT_TRUE(a.send(tab, DBM_ADDRECORD, Body().w(1).w(90).s("n190").w(9).w(9).w(10).w(0).words()));
  ASSERT_EQ(a.request(kServerObject, DBM_ENDTRANSACT, Body().w(1).words()).status, 0) << server->log();
  ASSERT_NO_FATAL_FAILURE(killAndRead());
  size_t after = 0, active = 0;
  for (size_t r : records) {
    if (beWord(original, r) == 5) active = r;
    if (beWord(original, r) == 6) after = r;
  }
  ASSERT_GT(active, 0u);
  ASSERT_GT(after, active) << "the update after the checkpoint is not in the journal";
  std::string const trans = "transaction #" + std::to_string(beWord(original, after + 12));
  std::string const skip = trans.substr(trans.find('#') + 1);
  // The server's directory as the kill left it, put back before each case
  // (a start that skips the transaction takes a checkpoint).
  zftest::TempDir saved;
  std::string const home = server->dir().path();
  fs::copy(home, saved.path(), fs::copy_options::recursive);
  auto const putBack = [&] {
    for (auto const& e : fs::directory_iterator(home)) fs::remove_all(e.path());
    fs::copy(saved.path(), home, fs::copy_options::recursive);
  };
  struct Case {
    char const* name;
    bool number, link;
    char const* says;
  } const cases[] = {
      {"the number and the link", true, true, "differs from its "},
      {"the number", true, false, "differs from its "},
      {"the link", false, true, "is not its transaction's record before it"},
  };
  for (Case const& k : cases) {
    SCOPED_TRACE(k.name);
    putBack();
    std::string bad = original;
    if (k.number) bad[after + 15] = char(bad[after + 15] + 1);
    if (k.link) bad[after + 19] = char(bad[after + 19] + 4);
    writeFile(journal, bad);
    zftest::RunResult const r = server->run({"-f", server->name()});
    std::string const log = r.out + r.err;
    EXPECT_EQ(r.status, 1) << log;
    server->removeIpc();
    EXPECT_NE(log.find(k.says), std::string::npos) << log;
    EXPECT_NE(log.find("offset " + std::to_string(after)), std::string::npos) << log;
    if (k.number && k.link) {
      EXPECT_EQ(log.find("restart with -i"), std::string::npos) << log;
      continue;
    }
    EXPECT_NE(log.find("restart with -i " + skip + " to skip it"), std::string::npos) << log;
    ASSERT_TRUE(server->start({"-i", skip})) << server->log();
    zftest::RawClient c(server->serverId());
    ASSERT_EQ(c.connect().status, 0) << server->log();
    int32_t const t = attachShopTable(c);
    ASSERT_GT(t, 0) << server->log();
    EXPECT_EQ(c.request(t, DBM_CARDINAL).result, 9) << server->log();
    for (int32_t const key : {10, 30}) {
      zftest::RawReply const u = c.request(t, DBM_GETRECORD, getByKey(kExactKey, 0, key));
      ASSERT_TRUE(u.ok && u.status == 0 && u.result > 0 && !u.body.empty()) << key << server->log();
      EXPECT_EQ(int32_t(u.body.back()), 0) << key << ": not as it was added";
    }
    EXPECT_EQ(server->stop(), 0) << server->log();
  }
  // The transaction's end, its number changed into one that is skipped:
  // it still continues the transaction's chain, and is not taken for the
  // skipped one's (the committed transaction would be rolled back).
  putBack();
  size_t end = 0;
  for (size_t r : records)
    if (r > after && beWord(original, r) == 3 && end == 0) end = r;
  ASSERT_GT(end, 0u);
  std::string bad = original;
  bad[end + 14] = char(bad[end + 14] + 1);
  std::string const other = std::to_string(beWord(bad, end + 12));
  writeFile(journal, bad);
  zftest::RunResult const r = server->run({"-f", "-i", other, server->name()}, 30);
  std::string const log = r.out + r.err;
  EXPECT_EQ(r.status, 1) << log;
  server->removeIpc();
  EXPECT_NE(log.find("offset " + std::to_string(end) + ": transaction number " + other), std::string::npos) << log;
}

// A transaction open across a checkpoint, with an update after it, then
// aborted; its client goes on with another, committed. Started as it is,
// or skipping the aborted transaction (-i): the transaction is undone where
// its abort stands (its records before the checkpoint rolled back, the one
// after it not applied) and the client's next commit is kept.
TEST_F(JournalledShop, ASkippedTransactionThatAbortsIsUndoneWhereItsAbortStands) {
  ASSERT_NO_FATAL_FAILURE(startWithShop("jrnlskab", 8));
  zftest::RawClient& a = *client;
  ASSERT_EQ(a.request(kServerObject, DBM_BEGTRANSACT, Body().w(0).words()).status, 0) << server->log();
  ASSERT_TRUE(a.send(tab, DBM_UPDATERECORD, Body().w(1).w(10).w(2).w(SvField::SET).w(0).w(3).w(77).w(-1).words()));
  zftest::RawReply const cp = a.request(kServerObject, DBM_CHECKPOINT, Body().w(0).words());
  ASSERT_TRUE(cp.ok && (cp.result & 8) != 0) << cp.result << server->log();
  ASSERT_TRUE(a.send(tab, DBM_UPDATERECORD, Body().w(1).w(30).w(2).w(SvField::SET).w(0).w(3).w(78).w(-1).words()));
  ASSERT_EQ(a.request(kServerObject, DBM_ABORTTRANSACT).status, 0) << server->log();
  ASSERT_EQ(a.request(kServerObject, DBM_BEGTRANSACT, Body().w(0).words()).status, 0) << server->log();
  ASSERT_TRUE(a.send(tab, DBM_ADDRECORD, Body().w(1).w(90).s("n190").w(9).w(9).w(10).w(0).words()));
  ASSERT_EQ(a.request(kServerObject, DBM_ENDTRANSACT, Body().w(1).words()).status, 0) << server->log();
  ASSERT_NO_FATAL_FAILURE(killAndRead());
  size_t abort = 0;
  for (size_t r : records)
    if (beWord(original, r) == 4) abort = r;
  ASSERT_GT(abort, 0u) << "the abort is not in the journal";
  std::string const skip = std::to_string(beWord(original, abort + 12));
  zftest::TempDir saved;
  std::string const home = server->dir().path();
  fs::copy(home, saved.path(), fs::copy_options::recursive);
  for (bool const skipped : {false, true}) {
    SCOPED_TRACE(skipped ? "skipped" : "replayed");
    for (auto const& e : fs::directory_iterator(home)) fs::remove_all(e.path());
    fs::copy(saved.path(), home, fs::copy_options::recursive);
    ASSERT_TRUE(skipped ? server->start({"-i", skip}) : server->start()) << server->log();
    zftest::RawClient c(server->serverId());
    ASSERT_EQ(c.connect().status, 0) << server->log();
    int32_t const t = attachShopTable(c);
    ASSERT_GT(t, 0) << server->log();
    EXPECT_EQ(c.request(t, DBM_CARDINAL).result, 9) << server->log();
    for (int32_t const key : {10, 30}) {
      zftest::RawReply const u = c.request(t, DBM_GETRECORD, getByKey(kExactKey, 0, key));
      ASSERT_TRUE(u.ok && u.status == 0 && u.result > 0 && !u.body.empty()) << key << server->log();
      EXPECT_EQ(int32_t(u.body.back()), 0) << key << ": not as it was added";
    }
    zftest::RawReply const added = c.request(t, DBM_GETRECORD, getByKey(kExactKey, 0, 90));
    EXPECT_TRUE(added.ok && added.status == 0 && added.result > 0) << server->log();
    expectStopsVerified(*server);
  }
}

}  // namespace
