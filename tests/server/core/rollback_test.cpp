// The rollback of a client's transaction along its journal chain, over a
// real table: every row the chain added is taken out again, newest first;
// a record whose own length differs from the length its successor's link
// gives is damage: the rollback stops there with a report naming the
// journal file and offset, and nothing is undone from that record or any
// older one.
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
  // Rolls alice's chain back through a journal reading the file.
  bool rollBack() {
    reader = std::make_unique<Journal>(32, String(tmp.file("jrnl").c_str()));
    reader->setTableFinder(findTable);
    EXPECT_TRUE(reader->restart(writer->baseName(), Journal::kPrefixSize));
    Server::journal_ = reader.get();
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

}  // namespace
}  // namespace tabletest
