// The rollback of a client's transaction along its journal chain, over a
// real table: every row the chain added is taken out again, newest first;
// a record whose own length differs from the length its successor's link
// gives is damage: the rollback stops there with a report naming the
// journal file and offset, and nothing is undone from that record or any
// older one. And the forward replay's clock over the same table.
#include "../catalog/TableFixture.h"

#include <svcore/Journal.h>
#include <svcore/Server.h>

#include <zfound/Portable.h>

#include <fstream>

namespace tabletest {
namespace {

constexpr int32_t kWord = 0x00105007;
SvTable* g_table = nullptr;
SvTable* findTable(int32_t w) { return w == kWord ? g_table : nullptr; }

class RollbackTest : public TableTest {
protected:
  void SetUp() override {
    TableTest::SetUp();
    makeTable();
    g_table = current;
    tmp.write("jrnl/.keep", "");
    for (int32_t id = 1; id <= 2; ++id) {
      std::string code = "c" + std::to_string(id);
      int32_t const r = add(id, "kept", code.c_str());
      ASSERT_GT(r, 0);
      live[id] = Row{"kept", code, r};
    }
  }
  void TearDown() override {
    Server::journal_ = nullptr;
    reader.reset();
    writer.reset();
    g_table = nullptr;
    TableTest::TearDown();
    Server::reset();
  }

  // Adds rows 3, 4 and 5 and journals them as ADDs on alice's chain; the
  // offsets of their records.
  std::vector<int32_t> addJournalled() {
    writer = std::make_unique<Journal>(32, String(tmp.file("jrnl").c_str()));
    writer->setTableFinder(findTable);
    EXPECT_TRUE(writer->newFile());
    alice.setRollbackStart(-1, -1);
    std::vector<int32_t> at;
    for (int32_t id = 3; id <= 5; ++id) {
      std::string code = "c" + std::to_string(id);
      int32_t const r = add(id, "new", code.c_str());
      EXPECT_GT(r, 0);
      EXPECT_TRUE(current->fillBuffer(r));
      at.push_back(writer->putRow(Journal::ADD, &alice, JournalRowLayout::of(current), kWord, current->buffer()));
      live[id] = Row{"new", code, r};
    }
    EXPECT_TRUE(writer->sync());
    return at;
  }
  // Writes v over the word at offset of the journal file.
  void patch(int32_t offset, int32_t v) {
    std::fstream f(toCharPtr(writer->fileName()), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(offset);
    char b[4];
    stlong(v, b);
    f.write(b, 4);
  }
  // A journal reading the writer's file from its first record.
  void openReader() {
    reader = std::make_unique<Journal>(32, String(tmp.file("jrnl").c_str()));
    reader->setTableFinder(findTable);
    EXPECT_TRUE(reader->restart(writer->baseName(), Journal::kPrefixSize));
    Server::journal_ = reader.get();
  }
  // Rolls alice's chain back through a journal reading the file.
  bool rollBack() {
    openReader();
    zftest::shown().clear();
    return Server::rollBack(&alice, alice.rollbackStart(0), alice.rollbackStart(1));
  }
  bool reported(std::string const& part) const {
    for (std::string const& l : zftest::shown())
      if (l.find("Rollback stopped") != std::string::npos && l.find(part) != std::string::npos) return true;
    return false;
  }

  std::map<int32_t, Row> live;
  std::unique_ptr<Journal> writer, reader;
};

TEST_F(RollbackTest, EveryRowOfTheChainIsTakenOut) {
  addJournalled();
  EXPECT_TRUE(rollBack());
  for (int32_t id = 3; id <= 5; ++id) live.erase(id);
  expectInStep(live);
  EXPECT_FALSE(reported(""));
}

TEST_F(RollbackTest, ARecordWhoseLengthDiffersFromItsLinkIsReportedAndNotUndone) {
  struct Case {
    char const* name;
    size_t damaged;  // which of the three records
    int32_t delta;   // added to its own body length
    std::vector<int32_t> undone;
  };
  std::vector<Case> const cases = {
      {"the newest record, longer", 2, 4, {}},
      {"the newest record, shorter", 2, -4, {}},
      {"the middle record", 1, 8, {5}},
      {"the oldest record", 0, -8, {5, 4}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int32_t> const at = addJournalled();
    int32_t const body = JournalRowLayout::of(current).recordLength - 8;
    patch(at[c.damaged] + 4, body + c.delta);
    EXPECT_FALSE(rollBack());
    for (int32_t id : c.undone) live.erase(id);
    expectInStep(live);
    std::string const where =
        std::string(toCharPtr(reader->fileName())) + " at offset " + std::to_string(at[c.damaged]);
    EXPECT_TRUE(reported(where)) << (zftest::shown().empty() ? std::string("nothing shown") : zftest::shown().front());
    EXPECT_TRUE(reported("length differs"))
        << (zftest::shown().empty() ? std::string("nothing shown") : zftest::shown().front());
    // Start again from the rows that stayed: the journalled ones go.
    Server::journal_ = nullptr;
    for (int32_t id = 3; id <= 5; ++id) {
      if (live.count(id) == 0) continue;
      ASSERT_EQ(current->delRecordNo(nullptr, live[id].recno, nullptr, false), live[id].recno);
      live.erase(id);
    }
    expectInStep(live);
  }
}

// The crashed server's stamps may run ahead of the restarting server's
// clock (the same second, or more than 65,536 stamps a second). The replay
// writes rows and index pages with those stamps, and a checkpoint stamped
// below them would take them for changes made after it, to be overwritten
// in place while the checkpoint's own files still hold them: after the
// replay the clock is past every stamp it wrote.
TEST_F(RollbackTest, TheClockAfterAReplayIsPastEveryStampItWrote) {
  TimeStamp const restartClock = Server::timeStamp;
  // Row 6 is journalled five seconds ahead; the data file lacks it.
  writer = std::make_unique<Journal>(32, String(tmp.file("jrnl").c_str()));
  writer->setTableFinder(findTable);
  ASSERT_TRUE(writer->newFile());
  Server::timeStamp += 5;
  int32_t const r = add(6, "ahead", "c6");
  ASSERT_GT(r, 0);
  ASSERT_TRUE(current->fillBuffer(r));
  TimeStamp const written = current->mTimeStamp();
  writer->putRow(Journal::ADD, nullptr, JournalRowLayout::of(current), kWord, current->buffer());
  ASSERT_TRUE(writer->sync());
  ASSERT_EQ(current->delRecordNo(nullptr, r, nullptr, false), r);

  Server::timeStamp = restartClock;
  openReader();
  Server::restarting = true;
  Server::logDisable = true;
  EXPECT_TRUE(Server::readJournalFiles());
  Server::restarting = false;
  Server::logDisable = false;
  EXPECT_GT(Server::timeStamp.cmp(written), 0) << "the clock went back behind the replayed row";

  // After the checkpoint the replayed row is the checkpoint's: an update
  // writes it to a new slot and leaves the checkpoint's record as it was.
  checkpoint();
  image(6, "ahead", "c6");
  SvIndex* pk = current->index(0);
  pk->buildKey(current->buffer(), 0);
  int32_t const found = pk->findKey(nullptr, SvIndex::kExact);
  pk->unLock();
  ASSERT_GT(found, 0);
  image(6, "updated", "c6");
  int32_t const moved = current->updateRecNo(nullptr, found, true, nullptr, false, 0);
  EXPECT_NE(moved, found) << "the checkpoint's record was overwritten in place";
  EXPECT_GT(moved, 0);
}

}  // namespace
}  // namespace tabletest
