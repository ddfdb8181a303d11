// A checkpoint makes every file it wrote durable before the state file
// records it: each data and index file written is synced after its last
// write and before the state file's first write, so a power loss right
// after the state file names the checkpoint finds every file as the
// checkpoint left it; and a file opened after it reads its copy.
#include "../catalog/TableFixture.h"

#include "FaultFs.h"

#include <svcore/Server.h>
#include <svcore/StateFile.h>
#include <svcore/SvConfigFile.h>

#include <map>

namespace tabletest {
namespace {

class CheckpointSyncTest : public TableTest {
protected:
  void TearDown() override {
    TableTest::TearDown();
    Server::reset();
  }

  // The files that the events show written and not synced after their last
  // write before position `end` of the events, with the write left.
  static std::vector<std::string> unsyncedBefore(std::vector<std::string> const& events, size_t end) {
    std::map<std::string, bool> dirty;
    for (size_t i = 0; i < end; ++i) {
      std::string const& e = events[i];
      if (e.rfind("write ", 0) == 0) dirty[e.substr(6)] = true;
      if (e.rfind("sync ", 0) == 0) dirty[e.substr(5)] = false;
    }
    std::vector<std::string> out;
    for (auto const& [path, d] : dirty)
      if (d) out.push_back(path);
    return out;
  }
};

TEST_F(CheckpointSyncTest, EveryFileWrittenIsSyncedBeforeTheStateFileRecordsIt) {
  std::string const state = tmp.file("state");
  Server::stateFile = new StateFile(String(state.c_str()));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    zftest::FaultFs fs;
    fs.logWrites();
    if (round == 0) makeTable();  // the table's files are opened under the injector
    for (int32_t id = 1; id <= 30; ++id) {
      std::string code = "c" + std::to_string(round * 100 + id);
      ASSERT_GT(add(round * 100 + id, "name", code.c_str()), 0);
    }
    ASSERT_EQ(Server::chkPoint(false, -1), 0);
    std::vector<std::string> const& ev = fs.events();
    // The state file's record: its first write (of a temporary beside it,
    // or of the file itself).
    size_t record = ev.size();
    for (size_t i = 0; i < ev.size(); ++i)
      if (ev[i].rfind("write ", 0) == 0 && ev[i].find(state) != std::string::npos) {
        record = i;
        break;
      }
    ASSERT_LT(record, ev.size()) << "the state file was not written";
    std::vector<std::string> written;
    for (size_t i = 0; i < record; ++i)
      if (ev[i].rfind("write ", 0) == 0) written.push_back(ev[i].substr(6));
    EXPECT_GE(written.size(), 2u) << "the table's data and index files were written";
    EXPECT_EQ(unsyncedBefore(ev, record), std::vector<std::string>());
    // A power loss now takes nothing that the checkpoint wrote.
    std::map<std::string, std::string> before;
    for (std::string const& p : written) before[p] = zftest::readFile(p);
    fs.crash();
    for (auto const& [p, content] : before) EXPECT_TRUE(zftest::readFile(p) == content) << p;
  }
}

// The configuration (its schema list) and the disk layout that changed in
// an interval are in their places before the state file names the
// checkpoint: a crash in between must not restart from the new checkpoint
// with the older list of schemas or files.
TEST_F(CheckpointSyncTest, TheConfigurationAndLayoutAreStoredBeforeTheStateFile) {
  std::string const state = tmp.file("state");
  Server::stateFile = new StateFile(String(state.c_str()));
  tmp.write("servers/ckpt.sv", "ServerId\t1\nSchemas\tdemo,gone\n");
  zftest::ScopedEnv const home("OMBREL", tmp.path());
  Server::configFile = new SvConfigFile(String("ckpt"));
  ASSERT_TRUE(Server::configFile->delSchema(String("gone")));
  layout_->addPackedEntry(String("more*"), String(tmp.path().c_str()));
  makeTable();
  ASSERT_GT(add(1, "name", "c1"), 0);
  zftest::FaultFs fs;
  fs.logWrites();
  ASSERT_EQ(Server::chkPoint(false, -1), 0);
  std::vector<std::string> const& ev = fs.events();
  // The first event of a kind whose text ends with `path`.
  auto first = [&](std::string const& kind, std::string const& path) {
    for (size_t i = 0; i < ev.size(); ++i)
      if (ev[i].rfind(kind, 0) == 0 && ev[i].size() >= path.size() &&
          ev[i].compare(ev[i].size() - path.size(), path.size(), path) == 0)
        return i;
    return ev.size();
  };
  // The state file's record: its first write (of a temporary beside it, or
  // of the file itself).
  size_t record = ev.size();
  for (size_t i = 0; i < ev.size() && record == ev.size(); ++i)
    if (ev[i].rfind("write ", 0) == 0 && ev[i].find(state) != std::string::npos) record = i;
  ASSERT_LT(record, ev.size()) << "the state file was not written";
  EXPECT_LT(first("rename ", tmp.file("servers/ckpt.sv")), record);
  EXPECT_LT(first("rename ", tmp.file("tables")), record);
  EXPECT_FALSE(Server::configFile->isModified());
}

// A header copy written in one interval is not the current one in the
// next: after the checkpoint a file opened again reads the copy of that
// checkpoint, never the other copy, which the interval has not written.
TEST_F(CheckpointSyncTest, AFileOpenedAfterTheCheckpointReadsTheCheckpointsCopy) {
  Server::stateFile = new StateFile(String(tmp.file("state").c_str()));
  makeTable();
  for (int32_t id = 1; id <= 5; ++id) ASSERT_GT(add(id, "name", ("c" + std::to_string(id)).c_str()), 0);
  ASSERT_TRUE(rep->flush(true));  // the header of the current parity
  ASSERT_EQ(Server::chkPoint(false, -1), 0);
  storagetest::PrefixFile again(rep->prefixSize());
  ASSERT_TRUE(again.open(rep->OsFile::logicalName(), rep->phName(), String(), rep->length(), -1));
  EXPECT_EQ(again.last(), 5);
  EXPECT_EQ(again.nReg(), 5);
}

}  // namespace
}  // namespace tabletest
