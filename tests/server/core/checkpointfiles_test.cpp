// The files a checkpoint removes while transactions are open: only those
// listed for removal before the first open transaction began. A file
// listed by a transaction still open may come back with its rollback,
// however many transactions began after it. A table dropped by a
// transaction that aborts comes back whole, with or without a checkpoint
// taken meanwhile.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "RawClient.h"
#include "RequestBody.h"
#include "ShopTable.h"
#include "TestServer.h"

namespace {

using namespace shoptest;
namespace fs = std::filesystem;

// The names of schema "shop"'s files that begin with `prefix`.
std::set<std::string> filesOf(zftest::TestServer& server, std::string const& prefix) {
  std::set<std::string> names;
  for (auto const& e : fs::directory_iterator(server.dbase() + "/shop"))
    if (e.path().filename().string().rfind(prefix, 0) == 0) names.insert(e.path().filename().string());
  return names;
}

// The records of table T for `x` found by key 10..`last`, or -1 when the
// table cannot be attached.
int32_t rowsFound(zftest::RawClient& x, int32_t last = 80) {
  int32_t const t = attachShopTable(x);
  if (t <= 0) return -1;
  int32_t found = 0;
  for (int32_t key = 10; key <= last; key += 10) {
    zftest::RawReply const r = x.request(t, DBM_GETRECORD, getByKey(kExactKey, 0, key));
    if (r.ok && r.status == 0 && r.result > 0) ++found;
  }
  return found;
}

// Starts `server` with a journal, checkpoints taken only when asked for.
bool startJournalled(zftest::TestServer& server) {
  std::string const journal = server.dir().file("journal");
  fs::create_directories(journal);
  server.writeConfig("JournalDir\t" + journal + "\nCkPointFreq\t0\n");
  return server.start();
}

// A erases every record of T (its data file listed for removal, a fresh
// one made); B begins a transaction after; a checkpoint is taken with both
// open; A aborts: T has its old file and every record, at once and after a
// restart. (Taking the latest-begun open transaction for the first, the
// checkpoint removed T's old file.)
TEST(CheckpointFiles, AFileListedByAnOpenTransactionOutlivesACheckpointWhateverBeganAfter) {
  zftest::TestServer server("cpfiles", "");
  ASSERT_TRUE(startJournalled(server)) << server.log();
  zftest::RawClient a(server.serverId()), b(server.serverId()), c(server.serverId());
  for (zftest::RawClient* x : {&a, &b, &c}) ASSERT_EQ(x->connect().status, 0) << server.log();
  int32_t const tab = makeShopTable(a, 8);
  ASSERT_GT(tab, 0) << server.log();
  ASSERT_TRUE(a.request(kServerObject, DBM_CHECKPOINT, Body().w(0).words()).ok);
  std::set<std::string> const files = filesOf(server, "_t.");
  ASSERT_FALSE(files.empty());

  ASSERT_EQ(a.request(kServerObject, DBM_BEGTRANSACT, Body().w(0).words()).status, 0) << server.log();
  zftest::RawReply const clear = a.request(tab, DBM_CLEAR);
  ASSERT_TRUE(clear.ok && clear.status == 0) << clear.status << server.log();
  ASSERT_EQ(a.request(tab, DBM_CARDINAL).result, 0);
  ASSERT_EQ(b.request(kServerObject, DBM_BEGTRANSACT, Body().w(0).words()).status, 0) << server.log();
  zftest::RawReply const cp = c.request(kServerObject, DBM_CHECKPOINT, Body().w(0).words());
  ASSERT_TRUE(cp.ok && (cp.result & 8) != 0) << cp.result << server.log();
  std::set<std::string> const during = filesOf(server, "_t.");
  for (std::string const& f : files) EXPECT_EQ(during.count(f), 1u) << f << " removed by the checkpoint";
  ASSERT_EQ(a.request(kServerObject, DBM_ABORTTRANSACT).status, 0) << server.log();
  ASSERT_EQ(b.request(kServerObject, DBM_ENDTRANSACT, Body().w(1).words()).status, 0) << server.log();
  EXPECT_EQ(rowsFound(c), 8) << server.log();

  // With no transaction open, a checkpoint removes what is listed but
  // keeps the file T names again.
  ASSERT_TRUE(c.request(kServerObject, DBM_CHECKPOINT, Body().w(0).words()).ok);
  EXPECT_EQ(rowsFound(c), 8) << server.log();
  expectStopsVerified(server);
  ASSERT_TRUE(server.start()) << server.log();
  zftest::RawClient d(server.serverId());
  ASSERT_EQ(d.connect().status, 0) << server.log();
  EXPECT_EQ(rowsFound(d), 8) << server.log();
  expectStopsVerified(server);
}

// A drops T (detach, then drop through the schema) in a transaction, after a
// record was added since the last checkpoint; a checkpoint may be taken
// while the drop is open; A then aborts or commits. An abort gives T back
// whole, at once, after a kill and restart and after a clean restart; a
// commit removes T and, at the next checkpoint with no transaction open,
// its files. (A table closed by its drop kept only the header copy of the
// checkpoint before: after a checkpoint taken meanwhile the abort reopened
// it from a copy never written, empty; without one, it lost the records
// added since.)
TEST(CheckpointFiles, ADroppedTableComesBackWholeFromAnAbortWithOrWithoutACheckpoint) {
  struct Case {
    char const* name;
    bool checkpoint;
    bool commit;
  };
  for (Case const& k : {Case{"checkpoint, abort", true, false}, Case{"no checkpoint, abort", false, false},
                        Case{"checkpoint, commit", true, true}}) {
    SCOPED_TRACE(k.name);
    zftest::TestServer server("cpdrop", "");
    ASSERT_TRUE(startJournalled(server)) << server.log();
    zftest::RawClient a(server.serverId()), c(server.serverId());
    for (zftest::RawClient* x : {&a, &c}) ASSERT_EQ(x->connect().status, 0) << server.log();
    int32_t sch = 0;
    int32_t const tab = makeShopTable(a, 8, &sch);
    ASSERT_GT(tab, 0) << server.log();
    ASSERT_TRUE(a.request(kServerObject, DBM_CHECKPOINT, Body().w(0).words()).ok);
    ASSERT_TRUE(a.send(tab, DBM_ADDRECORD, Body().w(1).w(90).s("n109").w(9).w(9).w(10).w(0).words()));
    std::set<std::string> const files = filesOf(server, "_t.");
    ASSERT_FALSE(files.empty());

    ASSERT_EQ(a.request(kServerObject, DBM_BEGTRANSACT, Body().w(0).words()).status, 0) << server.log();
    ASSERT_EQ(a.request(kServerObject, DBM_DETACH, Body().w(tab).words()).result, 0) << server.log();
    zftest::RawReply const drop = a.request(sch, DBM_DROP, Body().w(32).w(0).s("T").words());
    ASSERT_TRUE(drop.ok && drop.status == 0 && drop.result == 0) << drop.status << server.log();
    EXPECT_EQ(rowsFound(c, 90), -1) << server.log();
    if (k.checkpoint) {
      zftest::RawReply const cp = c.request(kServerObject, DBM_CHECKPOINT, Body().w(0).words());
      ASSERT_TRUE(cp.ok && (cp.result & 8) != 0) << cp.result << server.log();
    }
    zftest::RawReply const ended = k.commit ? a.request(kServerObject, DBM_ENDTRANSACT, Body().w(1).words())
                                            : a.request(kServerObject, DBM_ABORTTRANSACT);
    ASSERT_EQ(ended.status, 0) << server.log();
    int32_t const rows = k.commit ? -1 : 9;
    EXPECT_EQ(rowsFound(c, 90), rows) << server.log();

    server.kill();
    server.removeIpc();
    ASSERT_TRUE(server.start()) << server.log();
    zftest::RawClient d(server.serverId());
    ASSERT_EQ(d.connect().status, 0) << server.log();
    EXPECT_EQ(rowsFound(d, 90), rows) << server.log();
    ASSERT_TRUE(d.request(kServerObject, DBM_CHECKPOINT, Body().w(0).words()).ok);
    std::set<std::string> const after = filesOf(server, "_t.");
    for (std::string const& f : files) EXPECT_EQ(after.count(f), k.commit ? 0u : 1u) << f;
    expectStopsVerified(server);
    ASSERT_TRUE(server.start()) << server.log();
    zftest::RawClient e(server.serverId());
    ASSERT_EQ(e.connect().status, 0) << server.log();
    EXPECT_EQ(rowsFound(e, 90), rows) << server.log();
    expectStopsVerified(server);
  }
}

// The records of T in schema `name` (ids 1..9) found by key and by name
// alike, or -1 when the table cannot be attached.
int32_t rowsByBothIndexes(zftest::RawClient& x, char const* name) {
  int32_t const t = attachShopTable(x, name);
  if (t <= 0) return -1;
  int32_t found = 0;
  for (int32_t id = 1; id <= 9; ++id) {
    zftest::RawReply const k = x.request(t, DBM_FINDRECORD, Body().w(0).w(kExactKey).w(0).w(id * 10).words());
    std::string const n = "n" + std::to_string(100 + id);
    zftest::RawReply const m = x.request(t, DBM_FINDRECORD, Body().w(1).w(kExactKey).w(0).s(n.c_str()).words());
    if (k.ok && m.ok && k.result > 0 && k.result == m.result) ++found;
  }
  return found;
}

// Beside the single drop: two tables (of two schemas) dropped in one
// transaction, or T dropped and made again under its name; a checkpoint
// may be taken while the drop is open. An abort gives every dropped table
// back whole through both indexes, leaving no file of the one made again;
// a commit removes them. So at once, after a kill and restart, and after a
// clean restart.
TEST(CheckpointFiles, DropsOfTwoTablesOrOfATableMadeAgainEndWhole) {
  struct Case {
    char const* name;
    bool checkpoint;
    bool commit;
    bool recreate;
  };
  for (Case const& k :
       {Case{"two, checkpoint, abort", true, false, false}, Case{"two, abort", false, false, false},
        Case{"two, commit", false, true, false}, Case{"two, checkpoint, commit", true, true, false},
        Case{"recreate, abort", false, false, true}, Case{"recreate, checkpoint, abort", true, false, true}}) {
    SCOPED_TRACE(k.name);
    zftest::TestServer server("cpdrop2", "");
    ASSERT_TRUE(startJournalled(server)) << server.log();
    zftest::RawClient a(server.serverId()), c(server.serverId());
    for (zftest::RawClient* x : {&a, &c}) ASSERT_EQ(x->connect().status, 0) << server.log();
    int32_t sch = 0, sch2 = 0;
    int32_t const tab = makeShopTable(a, 8, &sch);
    int32_t const tab2 = makeShopTable(a, 8, &sch2, "shop2");
    ASSERT_GT(tab, 0) << server.log();
    ASSERT_GT(tab2, 0) << server.log();
    ASSERT_TRUE(a.request(kServerObject, DBM_CHECKPOINT, Body().w(0).words()).ok);
    for (int32_t t : {tab, tab2})
      ASSERT_TRUE(a.send(t, DBM_ADDRECORD, Body().w(1).w(90).s("n109").w(9).w(9).w(10).w(0).words()));
    std::set<std::string> const before = filesOf(server, "");

    ASSERT_EQ(a.request(kServerObject, DBM_BEGTRANSACT, Body().w(0).words()).status, 0) << server.log();
    ASSERT_EQ(a.request(kServerObject, DBM_DETACH, Body().w(tab).words()).result, 0) << server.log();
    zftest::RawReply drop = a.request(sch, DBM_DROP, Body().w(32).w(0).s("T").words());
    ASSERT_TRUE(drop.ok && drop.status == 0 && drop.result == 0) << drop.status << server.log();
    if (k.recreate) {
      Body table;
      table.w(32).w(0).w(1).s("T").s("").w(0).w(0).w(1);
      field(table, "other", SvField::INT, 0, 1);
      zftest::RawReply const r = a.request(sch, DBM_ATTACH, table.words());
      ASSERT_TRUE(r.ok && r.status == 0) << r.status << server.log();
      ASSERT_EQ(a.request(r.result, DBM_CREATE, Body().s("pk").w(0).w(1).w(0).w(0).w(0).w(0).words()).status, 0);
      ASSERT_TRUE(a.send(r.result, DBM_ADDRECORD, Body().w(1).w(7).words()));
      ASSERT_EQ(a.request(r.result, DBM_CARDINAL).result, 1) << server.log();
    } else {
      ASSERT_EQ(a.request(kServerObject, DBM_DETACH, Body().w(tab2).words()).result, 0) << server.log();
      drop = a.request(sch2, DBM_DROP, Body().w(32).w(0).s("T").words());
      ASSERT_TRUE(drop.ok && drop.status == 0 && drop.result == 0) << drop.status << server.log();
    }
    if (k.checkpoint) {
      zftest::RawReply const cp = c.request(kServerObject, DBM_CHECKPOINT, Body().w(0).words());
      ASSERT_TRUE(cp.ok && (cp.result & 8) != 0) << cp.result << server.log();
    }
    zftest::RawReply const ended = k.commit ? a.request(kServerObject, DBM_ENDTRANSACT, Body().w(1).words())
                                            : a.request(kServerObject, DBM_ABORTTRANSACT);
    ASSERT_EQ(ended.status, 0) << server.log();
    int32_t const rows = k.commit ? -1 : 9;
    int32_t const rows2 = k.commit && !k.recreate ? -1 : 9;
    EXPECT_EQ(rowsByBothIndexes(c, "shop"), rows) << server.log();
    EXPECT_EQ(rowsByBothIndexes(c, "shop2"), rows2) << server.log();

    server.kill();
    server.removeIpc();
    ASSERT_TRUE(server.start()) << server.log();
    zftest::RawClient d(server.serverId());
    ASSERT_EQ(d.connect().status, 0) << server.log();
    EXPECT_EQ(rowsByBothIndexes(d, "shop"), rows) << server.log();
    EXPECT_EQ(rowsByBothIndexes(d, "shop2"), rows2) << server.log();
    ASSERT_TRUE(d.request(kServerObject, DBM_CHECKPOINT, Body().w(0).words()).ok);
    EXPECT_EQ(filesOf(server, "_t.").empty(), k.commit) << server.log();
    if (!k.commit) {
      EXPECT_TRUE(filesOf(server, "") == before) << "orphans or losses in shop";
    }
    EXPECT_EQ(fs::exists(server.dbase() + "/shop2/_t.tab"), rows2 > 0);
    expectStopsVerified(server);
    ASSERT_TRUE(server.start()) << server.log();
    zftest::RawClient e(server.serverId());
    ASSERT_EQ(e.connect().status, 0) << server.log();
    EXPECT_EQ(rowsByBothIndexes(e, "shop"), rows) << server.log();
    EXPECT_EQ(rowsByBothIndexes(e, "shop2"), rows2) << server.log();
    expectStopsVerified(server);
  }
}

}  // namespace
