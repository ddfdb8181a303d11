// A journalled server killed (SIGKILL) in the middle of what the schema
// tools do: after the restart every table is served, its indexes agree with
// its records, and the files as of the last checkpoint verify.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "ChildRun.h"
#include "OmdbFixture.h"

// After the foundation: the interface's function TimeStamp hides the class.
#include <zeph/Cursors.h>
#include <zeph/Dict.h>
#include <zeph/Records.h>

#include "IndexRows.h"

namespace {

using namespace omtest;

// Defines table `name` (id int, v int, with `w` also w int) with a primary
// key on id and, with `byV`, an index on v allowing duplicates and, with
// `byW`, one on w; the table's handle, or -1.
int32_t defineTable(int32_t s, char const* name, bool byV, bool w = false, bool byW = false) {
  int32_t const t = CreateTable(s, name, "", 0, 0, w ? 3 : 2);
  if (t <= 0 || AddTabField(t, "id", "", 0, 10, 7, 9, 0, 0, nullptr, nullptr) <= 0 ||
      AddTabField(t, "v", "", 0, 10, 7, 9, 0, 0, nullptr, nullptr) <= 0 ||
      (w && AddTabField(t, "w", "", 0, 10, 7, 9, 0, 0, nullptr, nullptr) <= 0))
    return -1;
  int32_t const pk = CreateIndex(t, "primary", 1, 0);
  if (pk < 0 || AddIndField(pk, FindDbField(t, "id"), 0, 0, 0) != 0 || CompleteIndex(pk) < 0) return -1;
  if (byV) {
    int32_t const ix = CreateIndex(t, "byv", 0, 0);
    if (ix < 0 || AddIndField(ix, FindDbField(t, "v"), 0, 0, 0) != 0 || CompleteIndex(ix) < 0) return -1;
  }
  if (byW) {
    int32_t const ix = CreateIndex(t, "byw", 0, 0);
    if (ix < 0 || AddIndField(ix, FindDbField(t, "w"), 0, 0, 0) != 0 || CompleteIndex(ix) < 0) return -1;
  }
  return t;
}

class CrashSafety : public OmdbFixture {
protected:
  std::string serverName() const override { return "omcrash"; }
  std::string serverKeys() const override {
    std::string const d = journals_.file("j");
    ::mkdir(d.c_str(), 0700);
    return "JournalDir\t" + d + "\n";
  }

  // Schema cs with table t (defineTable with byV, w and byW) holding rows
  // 1..n (v = id % 10, w = id % 7), committed with a synchronous end; the
  // raw client lets the schema go.
  void makeFilledTable(int32_t n, bool byV = false, bool w = false, bool byW = false) {
    ASSERT_GT(makeSchema("cs"), 0) << server().log();
    raw().send(kServerObj, DBM_DISCONNECT);
    raw_.reset();
    zftest::RunResult const made = zftest::runInChild([this, n, byV, w, byW] {
      int32_t const s = OpenSchema(path("cs").c_str(), 16);
      ZF_CHILD_CHECK(s > 0);
      BeginTransaction();
      int32_t const t = defineTable(s, "t", byV, w, byW);
      ZF_CHILD_CHECK(t > 0);
      ZF_CHILD_CHECK(EndSyncTransaction() == 1);
      BeginTransaction();
      for (int32_t id = 1; id <= n; ++id) {
        InitRecord(t);
        SFld(FindDbField(t, "id"), 0, std::to_string(id).c_str());
        SFld(FindDbField(t, "v"), 0, std::to_string(id % 10).c_str());
        if (w) SFld(FindDbField(t, "w"), 0, std::to_string(id % 7).c_str());
        ZF_CHILD_CHECK(AddRecord(t) == 0);
      }
      ZF_CHILD_CHECK(EndSyncTransaction() == 1);
      CloseAllSchemas();
      return 0;
    });
    ASSERT_EQ(made.status, 0) << made.out << made.err << server().log();
  }

  // Restarts the killed server; false when it does not start.
  bool restart() {
    raw_.reset();
    server().removeIpc();
    if (!server().start({}, 120)) return false;
    raw_ = std::make_unique<zftest::RawClient>(server().serverId());
    return raw_->ok() && raw_->connect().status == 0;
  }

  // Stops the server and verifies every file (`ombrel -p -e 1`); the
  // verification's output when it fails, else empty.
  std::string stopAndVerify() {
    raw_.reset();
    server().stop();
    server().removeIpc();
    zftest::RunResult const p = server().run({"-f", "-b", "-p", "-e", "1", server().name()}, 120);
    server().removeIpc();
    return p.status == 255 ? std::string() : p.out + p.err;
  }

  // Opens schema cs again and finds its table t served (its definition
  // loaded): t's handle in `t`.
  void openServedTable(int32_t& t) {
    int32_t const s = OpenSchema(path("cs").c_str(), 0);
    ASSERT_GT(s, 0);
    t = FindDbTable(s, "t");
    ASSERT_GT(t, 0);
    ASSERT_NE(_GetTabPtr(t), nullptr) << server().log();
  }

  // Stops the server and starts it again: t is served with `rows` rows, and
  // the files verify.
  void expectRowsKeptOverRestart(int32_t rows) {
    server().stop();
    ASSERT_TRUE(restart()) << server().log();
    int32_t t = 0;
    ASSERT_NO_FATAL_FAILURE(openServedTable(t));
    EXPECT_EQ(TabNRecords(t), rows) << server().log();
    CloseAllSchemas();
    EXPECT_EQ(stopAndVerify(), "");
  }

  void crashAfterConversion(bool inTrans);
  void crashAfterIndexDrop(bool writes);

  zftest::TempDir journals_;
};

// A change of table t that adds an index: the new definition takes t's
// place (Alter) and its new index is built (outside the journal, made
// durable by a checkpoint); then the program goes, and the server is killed.
// Inside the program's transaction, never ended, the change is taken back
// whole (t gets its data file back, with every row committed before);
// outside any, the conversion is a transaction of its own, kept or taken
// back whole. Either way t is served at the restart, holds its rows, and
// its indexes agree with them.
void CrashSafety::crashAfterConversion(bool inTrans) {
  makeFilledTable(300);
  zftest::RunResult const change = zftest::runInChild(
      [this, inTrans] {
        int32_t const s = OpenSchema(path("cs").c_str(), 16);
        ZF_CHILD_CHECK(s > 0);
        int32_t const old = FindDbTable(s, "t");
        ZF_CHILD_CHECK(old > 0 && _GetTabPtr(old) != nullptr);
        if (inTrans) BeginTransaction();
        ZF_CHILD_CHECK(LockSchema(s, 3) == 0);
        int32_t const t = defineTable(s, "2t", true);
        ZF_CHILD_CHECK(t > 0);
        ZF_CHILD_CHECK(ConvertTable(old, t, 256 | 1, 1, nullptr, nullptr, 256, 32, 0) == 0);
        // Gone without an end of its own, as a tool killed at this moment.
        ::_exit(0);
      },
      120);
  ASSERT_EQ(change.status, 0) << change.out << change.err << server().log();
  server().kill();
  ASSERT_TRUE(restart()) << server().log();
  EXPECT_EQ(server().log().find("is damaged"), std::string::npos) << server().log();
  int32_t t = 0;
  ASSERT_NO_FATAL_FAILURE(openServedTable(t));
  if (inTrans) {
    EXPECT_EQ(_GetTabPtr(t)->nindexes, 1);
  }
  EXPECT_EQ(TabNRecords(t), 300);
  // Every row committed before the change is found by its key.
  int32_t found = 0;
  for (int32_t id = 1; id <= 300; ++id) {
    InitRecord(t);
    SFld(FindDbField(t, "id"), 0, std::to_string(id).c_str());
    if (GetRecord(t, 1, 0, 0) > 0) ++found;
  }
  EXPECT_EQ(found, 300);
  CloseAllSchemas();
  EXPECT_EQ(stopAndVerify(), "");
}

TEST_F(CrashSafety, AConversionInTheProgramsTransactionIsTakenBackWhole) { crashAfterConversion(true); }

// A change of t (rows written since the last checkpoint) that only drops
// its index byw, committed with a synchronous end: the new definition takes
// t's data file and the index files of the indexes it keeps. With `writes`
// rows of t in its new definition are then updated and committed alike.
// The server is killed before any checkpoint: the restart replays the rows,
// the change and the updates onto the files of the last checkpoint, and t
// is served in its new definition with every row, each index holding every
// row, each update there; the files verify.
void CrashSafety::crashAfterIndexDrop(bool writes) {
  makeFilledTable(200, true, true, true);
  zftest::RunResult const change = zftest::runInChild(
      [this, writes] {
        int32_t const s = OpenSchema(path("cs").c_str(), 16);
        ZF_CHILD_CHECK(s > 0);
        int32_t const old = FindDbTable(s, "t");
        ZF_CHILD_CHECK(old > 0 && _GetTabPtr(old) != nullptr);
        BeginTransaction();
        ZF_CHILD_CHECK(LockSchema(s, 3) == 0);
        int32_t const t = defineTable(s, "2t", true, true, false);
        ZF_CHILD_CHECK(t > 0);
        ZF_CHILD_CHECK(ConvertTable(old, t, 256 | 1, 1, nullptr, nullptr, 256, 32, 0) == 0);
        ZF_CHILD_CHECK(EndSyncTransaction() == 1);
        FreeSchema(s);
        if (writes) {
          int32_t const now = FindDbTable(s, "t");
          ZF_CHILD_CHECK(now > 0 && _GetTabPtr(now)->nindexes == 2);
          for (int32_t id = 1; id <= 60; ++id) {
            BeginTransaction();
            InitRecord(now);
            SFld(FindDbField(now, "id"), 0, std::to_string(id).c_str());
            SFld(FindDbField(now, "v"), 0, std::to_string(1000 + id).c_str());
            SFld(FindDbField(now, "w"), 0, std::to_string(id % 7).c_str());
            ZF_CHILD_CHECK(PutRecord(now) == 0);
            ZF_CHILD_CHECK(EndSyncTransaction() == 1);
          }
        }
        ::_exit(0);
      },
      120);
  ASSERT_EQ(change.status, 0) << change.out << change.err << server().log();
  server().kill();
  ASSERT_TRUE(restart()) << server().log();
  EXPECT_EQ(server().log().find("is damaged"), std::string::npos) << server().log();
  EXPECT_EQ(server().log().find("Journal damaged"), std::string::npos) << server().log();
  int32_t t = 0;
  ASSERT_NO_FATAL_FAILURE(openServedTable(t));
  EXPECT_EQ(_GetTabPtr(t)->nindexes, 2);
  EXPECT_EQ(TabNRecords(t), 200);
  int32_t found = 0, updated = 0;
  for (int32_t id = 1; id <= 200; ++id) {
    InitRecord(t);
    SFld(FindDbField(t, "id"), 0, std::to_string(id).c_str());
    if (GetRecord(t, 1, 0, 0) <= 0) continue;
    ++found;
    char v[32] = "";
    GetFld(FindDbField(t, "v"), 0, v, sizeof v);
    if (std::to_string(1000 + id) == v) ++updated;
  }
  EXPECT_EQ(found, 200);
  EXPECT_EQ(updated, writes ? 60 : 0);
  EXPECT_EQ(zftest::rowsByIndex(t, 0), 200);
  EXPECT_EQ(zftest::rowsByIndex(t, 1), 200);
  CloseAllSchemas();
  EXPECT_EQ(stopAndVerify(), "");
}

TEST_F(CrashSafety, AnIndexDropKilledAfterItsCommitKeepsTheTableWhole) { crashAfterIndexDrop(false); }

TEST_F(CrashSafety, RowsWrittenAfterAnIndexDropAreReplayedOntoTheNewTable) { crashAfterIndexDrop(true); }

TEST_F(CrashSafety, AConversionOutsideATransactionIsWholeOrAbsent) { crashAfterConversion(false); }

// A program that made a table in its transaction (a row in it, and for the
// second a cursor open over it) ends without ending the transaction: the
// server takes the transaction back, the table with it, while the program's
// objects still hold the table, and goes on serving. t is as it was, the
// table made is gone, and its name can be made again.
TEST_F(CrashSafety, AProgramGoneWithATableItsTransactionMadeIsTakenBackWithoutHarm) {
  makeFilledTable(10);
  for (bool const cursor : {false, true}) {
    SCOPED_TRACE(cursor ? "with a cursor" : "the table held");
    std::string const rolledBack = "Rolling back the transaction of";
    auto const rollbacks = [&] {
      std::string const log = server().log();
      int n = 0;
      for (size_t at = log.find(rolledBack); at != std::string::npos; at = log.find(rolledBack, at + 1)) ++n;
      return n;
    };
    int const before = rollbacks();
    zftest::RunResult const gone = zftest::runInChild([this, cursor] {
      int32_t const s = OpenSchema(path("cs").c_str(), 16);
      ZF_CHILD_CHECK(s > 0);
      BeginTransaction();
      int32_t const t = defineTable(s, "made", true);
      ZF_CHILD_CHECK(t > 0);
      InitRecord(t);
      SFld(FindDbField(t, "id"), 0, "1");
      ZF_CHILD_CHECK(AddRecord(t) == 0);
      if (cursor) {
        int32_t const c = CreateCursor(t, 0);
        ZF_CHILD_CHECK(c >= 0 && FetchCursor(c) > 0);
      }
      ::_exit(0);
    });
    ASSERT_EQ(gone.status, 0) << gone.out << gone.err << server().log();
    for (int i = 0; i < 600 && rollbacks() == before && server().running(); ++i) ::usleep(100000);
    ASSERT_TRUE(server().running()) << server().log();
    EXPECT_GT(rollbacks(), before) << server().log();
    int32_t const s = OpenSchema(path("cs").c_str(), 0);
    ASSERT_GT(s, 0) << server().log();
    EXPECT_LT(FindDbTable(s, "made"), 0);
    EXPECT_EQ(TabNRecords(FindDbTable(s, "t")), 10);
    CloseAllSchemas();
  }
  EXPECT_EQ(server().log().find("signal"), std::string::npos) << server().log();
  EXPECT_EQ(stopAndVerify(), "");
}

// A conversion that gives t a longer record (a field added) lists t's old
// files for removal; committed, then a checkpoint taken while another
// client's transaction, begun after the change, is open: the files go at
// that checkpoint. Kept for a checkpoint with no transaction open, they
// outlived the crash that followed, named by no table, and every start
// named them again.
TEST_F(CrashSafety, AChangedTablesOldFilesGoAtACheckpointThatLaterTransactionsSpan) {
  makeFilledTable(50);
  zftest::RunResult const change = zftest::runInChild([this] {
    int32_t const s = OpenSchema(path("cs").c_str(), 16);
    ZF_CHILD_CHECK(s > 0);
    int32_t const old = FindDbTable(s, "t");
    ZF_CHILD_CHECK(old > 0 && _GetTabPtr(old) != nullptr);
    BeginTransaction();
    ZF_CHILD_CHECK(LockSchema(s, 3) == 0);
    int32_t const t = defineTable(s, "2t", false, true);
    ZF_CHILD_CHECK(t > 0);
    ZF_CHILD_CHECK(ConvertTable(old, t, 256 | 1, 1, nullptr, nullptr, 256, 32, 0) == 0);
    ZF_CHILD_CHECK(EndSyncTransaction() == 1);
    FreeSchema(s);
    CloseAllSchemas();
    return 0;
  });
  ASSERT_EQ(change.status, 0) << change.out << change.err << server().log();
  zftest::RawClient other(server().serverId());
  ASSERT_TRUE(other.ok());
  ASSERT_EQ(other.connect().status, 0);
  ASSERT_EQ(other.request(kServerObj, DBM_BEGTRANSACT, {0}).status, 0);
  zftest::RunResult const cp = zftest::runInChild([this] {
    int32_t const s = OpenSchema(path("cs").c_str(), 0);
    ZF_CHILD_CHECK(s > 0);
    ZF_CHILD_CHECK(DbCheckPoint(s) == 1);
    return 0;
  });
  ASSERT_EQ(cp.status, 0) << cp.out << cp.err << server().log();
  server().kill();
  ASSERT_TRUE(restart()) << server().log();
  EXPECT_EQ(server().log().find("belongs to no table"), std::string::npos) << server().log();
  int32_t t = 0;
  ASSERT_NO_FATAL_FAILURE(openServedTable(t));
  EXPECT_EQ(TabNRecords(t), 50);
  CloseAllSchemas();
  EXPECT_EQ(stopAndVerify(), "");
}

// A table made after the last checkpoint by a transaction ended without a
// sync: the server killed, its making is not in the journal, and its files
// (made at once) belong to no table. The start removes them, naming each
// once; the next start has nothing to name.
TEST_F(CrashSafety, TheFilesOfATableWhoseMakingDidNotLastAreRemovedAtTheStart) {
  makeFilledTable(10);
  zftest::RunResult const made = zftest::runInChild([this] {
    int32_t const s = OpenSchema(path("cs").c_str(), 16);
    ZF_CHILD_CHECK(s > 0);
    BeginTransaction();
    ZF_CHILD_CHECK(defineTable(s, "lost", true) > 0);
    ZF_CHILD_CHECK(EndTransaction() == 1);
    ::_exit(0);
  });
  ASSERT_EQ(made.status, 0) << made.out << made.err << server().log();
  server().kill();
  ASSERT_TRUE(restart()) << server().log();
  std::string const log = server().log();
  EXPECT_EQ(log.find("it is kept"), std::string::npos) << log;
  EXPECT_NE(log.find("_lost.tab belongs to no table of the schema and was written after the last checkpoint"),
            std::string::npos)
      << log;
  int32_t t = 0;
  ASSERT_NO_FATAL_FAILURE(openServedTable(t));
  EXPECT_EQ(TabNRecords(t), 10);
  CloseAllSchemas();
  server().stop();
  size_t const before = server().log().size();
  ASSERT_TRUE(restart()) << server().log();
  EXPECT_EQ(server().log().find("belongs to no table", before), std::string::npos) << server().log();
}

// A conversion that gives t a longer record (a field added), committed,
// then rows written under the new definition and committed with a sync;
// the server killed. The check of the last checkpoint (`ombrel -p`) reads
// the journal from the checkpoint on without applying it: the rows after
// the change are not judged by t's definition as of the checkpoint, and
// the files verify.
TEST_F(CrashSafety, TheCheckOfTheLastCheckpointFollowsATableThatChangedInTheJournal) {
  makeFilledTable(50);
  zftest::RunResult const change = zftest::runInChild([this] {
    int32_t const s = OpenSchema(path("cs").c_str(), 16);
    ZF_CHILD_CHECK(s > 0);
    int32_t const old = FindDbTable(s, "t");
    ZF_CHILD_CHECK(old > 0 && _GetTabPtr(old) != nullptr);
    int32_t const t = defineTable(s, "2t", false, true);
    ZF_CHILD_CHECK(t > 0);
    ZF_CHILD_CHECK(ConvertTable(old, t, 256 | 1, 1, nullptr, nullptr, 256, 32, 0) == 0);
    int32_t const now = FindDbTable(s, "t");
    ZF_CHILD_CHECK(now > 0 && FindDbField(now, "w") > 0);
    BeginTransaction();
    for (int32_t id = 51; id <= 55; ++id) {
      InitRecord(now);
      SFld(FindDbField(now, "id"), 0, std::to_string(id).c_str());
      SFld(FindDbField(now, "w"), 0, "7");
      ZF_CHILD_CHECK(AddRecord(now) == 0);
    }
    ZF_CHILD_CHECK(EndSyncTransaction() == 1);
    return 0;
  });
  ASSERT_EQ(change.status, 0) << change.out << change.err << server().log();
  server().kill();
  server().removeIpc();
  zftest::RunResult const p = server().run({"-f", "-b", "-p", "-e", "1", server().name()}, 120);
  EXPECT_EQ(p.status, 255) << p.out << p.err;
  ASSERT_TRUE(restart()) << server().log();
  int32_t const s = OpenSchema(path("cs").c_str(), 0);
  ASSERT_GT(s, 0);
  int32_t const t = FindDbTable(s, "t");
  ASSERT_GT(t, 0);
  EXPECT_EQ(TabNRecords(t), 55) << server().log();
  CloseAllSchemas();
}

// A conversion in the program's transaction lists the old table's files for
// removal; rolled back, the table has its files again, and the checkpoint
// that follows keeps them: after a restart t holds every row.
TEST_F(CrashSafety, AConversionRolledBackKeepsItsTablesFilesAtTheNextCheckpoint) {
  makeFilledTable(50);
  zftest::RunResult const change = zftest::runInChild(
      [this] {
        int32_t const s = OpenSchema(path("cs").c_str(), 16);
        ZF_CHILD_CHECK(s > 0);
        int32_t const old = FindDbTable(s, "t");
        ZF_CHILD_CHECK(old > 0 && _GetTabPtr(old) != nullptr);
        BeginTransaction();
        ZF_CHILD_CHECK(LockSchema(s, 3) == 0);
        int32_t const t = defineTable(s, "2t", true);
        ZF_CHILD_CHECK(t > 0);
        ZF_CHILD_CHECK(ConvertTable(old, t, 256 | 1, 1, nullptr, nullptr, 256, 32, 0) == 0);
        RollBack();
        ZF_CHILD_CHECK(DbCheckPoint(s) == 1);
        CloseAllSchemas();
        return 0;
      },
      120);
  ASSERT_EQ(change.status, 0) << change.out << change.err << server().log();
  expectRowsKeptOverRestart(50);
}

// Erasing every row of t in a transaction gives t a fresh file and lists
// its old one for removal; rolled back, t names its old file again, and the
// checkpoint after the transaction keeps that file: after a restart t holds
// every row.
TEST_F(CrashSafety, AnEraseRolledBackKeepsTheTablesFileAtTheNextCheckpoint) {
  makeFilledTable(50);
  zftest::RunResult const change = zftest::runInChild(
      [this] {
        int32_t const s = OpenSchema(path("cs").c_str(), 16);
        ZF_CHILD_CHECK(s > 0);
        int32_t const t = FindDbTable(s, "t");
        ZF_CHILD_CHECK(t > 0 && _GetTabPtr(t) != nullptr);
        BeginTransaction();
        ZF_CHILD_CHECK(DelAllRecords(t) == 0);
        ZF_CHILD_CHECK(TabNRecords(t) == 0);
        RollBack();
        ZF_CHILD_CHECK(TabNRecords(t) == 50);
        ZF_CHILD_CHECK(DbCheckPoint(s) == 1);
        CloseAllSchemas();
        return 0;
      },
      120);
  ASSERT_EQ(change.status, 0) << change.out << change.err << server().log();
  EXPECT_NE(server().log().find("is named by a table again"), std::string::npos) << server().log();
  expectRowsKeptOverRestart(50);
}

}  // namespace
