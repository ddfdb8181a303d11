// Two live servers at once: two-phase commit between a leader and a
// participant (a restarted participant asks its leader, the option decides
// with the leader down, a client dead after its vote), and a mirror that
// replays its primary's journal (committed rows shown, changes refused, a
// transaction open across its stop shown whole once it ends). Raw clients
// on real servers, as in liverequest_test.cpp.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <svcatalog/SvField.h>
#include <svcore/Journal.h>
#include <svobject/SvObject.h>
#include <zfound/Exception.h>
#include <zfound/Expr.h>
#include <zfound/LoopConnection.h>
#include <zfound/String.h>
#include <zfound/TimeStamp.h>

#include <sys/stat.h>

#include "ChildRun.h"
#include "RawClient.h"
#include "RequestBody.h"
#include "SysVEndpoint.h"
#include "TestServer.h"
#include "ShopTable.h"

namespace {

using namespace shoptest;

// ---- two-phase commit across two live servers ----------------------------------

// A client of `server` with the table of schema "shop", made (and
// checkpointed, so that a kill keeps it) or attached.
struct ShopClient {
  ShopClient(zftest::TestServer& server, bool make) : c(server.serverId()) {
    if (c.connect().status != 0) return;
    tab = make ? makeShopTable(c, 0) : attachShopTable(c);
    if (make && tab > 0 && c.request(kServerObject, DBM_CHECKPOINT, {0}).status != 0) tab = 0;
  }
  bool has(int32_t key) {
    zftest::RawReply r = c.request(tab, DBM_GETRECORD, getByKey(kExactKey, 0, key));
    return r.ok && r.status == 0 && r.result > 0;
  }
  zftest::RawClient c;
  int32_t tab = 0;
};

// The AddRecord body of a row with key `key` and a name of its own.
std::vector<uint32_t> rowOf(int32_t key) {
  std::string const name = "k" + std::to_string(key);
  return Body().w(1).w(key).s(name.c_str()).w(1).w(2).w(3).w(4).words();
}

TimeStamp stampOf(zftest::RawReply const& r) {
  zftest::WireCodec rc;
  rc.feed(r.body);
  TimeStamp ts;
  rc >> ts;
  return ts;
}

// Begins a transaction through each client, adds the row `key` through
// each and votes, the participant first, for leader `leader` (the first
// client's server). The leader's stamp; a null stamp when a step failed.
TimeStamp writeAndVote(ShopClient& lead, ShopClient& part, std::string const& leader, int32_t key) {
  zftest::RawReply const begin = lead.c.request(kServerObject, DBM_BEGTRANSACT, {0});
  if (!begin.ok || begin.status != 0) return TimeStamp();
  if (part.c.request(kServerObject, DBM_BEGTRANSACT, {0}).status != 0) return TimeStamp();
  TimeStamp const ts = stampOf(begin);
  for (ShopClient* sc : {&lead, &part})
    if (!sc->c.send(sc->tab, DBM_ADDRECORD, rowOf(key))) return TimeStamp();
  std::vector<uint32_t> const vote = Body().s(leader.c_str()).w(2).t(ts).words();
  for (ShopClient* sc : {&part, &lead}) {
    zftest::RawReply const r = sc->c.request(kServerObject, DBM_READYTOEND, vote);
    if (!r.ok || r.status != 0 || r.result != 0) return TimeStamp();
  }
  return ts;
}

int32_t askComplete(zftest::RawClient& c, TimeStamp const& ts) {
  return c.request(kServerObject, DBM_GETINFO, Body().w(4).t(ts).words()).result;
}

// B, killed after its vote, asks its live leader A at the restart and keeps
// its row; A keeps the transaction complete until its own EndTransact.
TEST(LiveTwoPhase, ARestartedParticipantAsksItsLeaderAndKeepsItsRow) {
  zftest::TempDir dir;
  zftest::TestServer a(dir, "tpa", journalKeys(dir, "tpa"));
  zftest::TestServer b(dir, "tpb", journalKeys(dir, "tpb"));
  ASSERT_TRUE(a.start()) << a.log();
  ASSERT_TRUE(b.start()) << b.log();
  ShopClient ca(a, true), cb(b, true);
  ASSERT_GT(ca.tab, 0) << a.log();
  ASSERT_GT(cb.tab, 0) << b.log();
  TimeStamp const ts = writeAndVote(ca, cb, "tpa", 510);
  ASSERT_FALSE(ts.isNull()) << a.log() << b.log();

  b.kill();
  b.removeIpc();
  ASSERT_TRUE(b.start({"-v"})) << b.log();
  ShopClient cb2(b, false);
  ASSERT_GT(cb2.tab, 0) << b.log();
  EXPECT_TRUE(cb2.has(510)) << b.log();
  std::string const log = b.log();
  EXPECT_NE(log.find("Asking the leader server about an in-doubt transaction: tpa"), std::string::npos) << log;
  EXPECT_NE(log.find("END"), std::string::npos) << log;

  EXPECT_EQ(0, askComplete(ca.c, ts));
  zftest::RawReply const end = ca.c.request(kServerObject, DBM_ENDTRANSACT, {1});
  EXPECT_EQ(0, end.status);
  EXPECT_EQ(0, end.result);
  EXPECT_EQ(-1, askComplete(ca.c, ts));
  EXPECT_TRUE(ca.has(510));
  expectStopsVerified(b);
  expectStopsVerified(a);
}

// With the leader down, the restart's decision is the option's: -t 2 ends
// (the row stays), -t 4 aborts (the row goes), none ends the start with
// CANTCONNECT.
TEST(LiveTwoPhase, WithTheLeaderDownTheOptionDecides) {
  zftest::TempDir dir;
  zftest::TestServer a(dir, "tpa", journalKeys(dir, "tpa"));
  zftest::TestServer b(dir, "tpb", journalKeys(dir, "tpb"));
  ASSERT_TRUE(b.start()) << b.log();
  {
    ShopClient made(b, true);
    ASSERT_GT(made.tab, 0) << b.log();
  }
  struct Round {
    std::vector<std::string> args;
    int32_t key;
    bool kept;
  } const rounds[] = {{{"-t", "2"}, 520, true}, {{"-t", "4"}, 530, false}, {{}, 540, false}};
  bool first = true;
  for (Round const& r : rounds) {
    SCOPED_TRACE(r.key);
    ASSERT_TRUE(a.start()) << a.log();
    if (!b.running()) {
      ASSERT_TRUE(b.start()) << b.log();
    }
    ShopClient ca(a, first), cb(b, false);
    first = false;
    ASSERT_GT(ca.tab, 0) << a.log();
    ASSERT_GT(cb.tab, 0) << b.log();
    ASSERT_FALSE(writeAndVote(ca, cb, "tpa", r.key).isNull()) << a.log() << b.log();
    b.kill();
    b.removeIpc();
    a.kill();
    a.removeIpc();
    if (r.args.empty()) {
      zftest::RunResult const ended = b.run({"-f", "tpb"});
      b.removeIpc();
      EXPECT_EQ(1, ended.status) << ended.out << ended.err;
      EXPECT_NE((ended.out + ended.err).find("Cannot connect to the leader server tpa"), std::string::npos)
          << ended.out << ended.err;
      break;
    }
    ASSERT_TRUE(b.start(r.args)) << b.log();
    ShopClient check(b, false);
    ASSERT_GT(check.tab, 0) << b.log();
    EXPECT_EQ(r.kept, check.has(r.key)) << b.log();
  }
}

// A client that dies after voting on B: B's heartbeat asks the leader A
// without stopping its other clients. A that completed the transaction ends
// it (the row stays, free); A that did not aborts it (the row goes); A down
// leaves it in doubt with its lock.
TEST(LiveTwoPhase, AClientDeadAfterItsVoteLeavesTheParticipantServing) {
  struct Case {
    char const* what;
    bool leaderUp;
    bool leaderVotes;
    bool rowThere;
    bool rowLocked;
  } const cases[] = {
      {"leader completed", true, true, true, false},
      {"leader never voted", true, false, false, false},
      {"leader down", false, false, true, true},
  };
  int32_t key = 600;
  for (Case const& k : cases) {
    SCOPED_TRACE(k.what);
    ++key;
    zftest::TempDir dir;
    zftest::TestServer a(dir, "tpa", journalKeys(dir, "tpa"));
    zftest::TestServer b(dir, "tpb", journalKeys(dir, "tpb"));
    ASSERT_TRUE(b.start()) << b.log();
    if (k.leaderUp) {
      ASSERT_TRUE(a.start()) << a.log();
    }
    {
      ShopClient made(b, true);
      ASSERT_GT(made.tab, 0) << b.log();
      if (k.leaderUp) {
        ShopClient madeA(a, true);
        ASSERT_GT(madeA.tab, 0) << a.log();
      }
    }
    zftest::RunResult voter = zftest::runInChild([&] {
      ShopClient cb(b, false);
      if (cb.tab <= 0) return 2;
      if (!k.leaderVotes) {
        if (cb.c.request(kServerObject, DBM_BEGTRANSACT, {0}).status != 0) return 3;
        if (!cb.c.send(cb.tab, DBM_ADDRECORD, rowOf(key))) return 4;
        zftest::RawReply const r =
            cb.c.request(kServerObject, DBM_READYTOEND, Body().s("tpa").w(2).t(TimeStamp()).words());
        return r.ok && r.status == 0 && r.result == 0 ? 0 : 5;
      }
      ShopClient ca(a, false);
      if (ca.tab <= 0) return 6;
      return writeAndVote(ca, cb, "tpa", key).isNull() ? 7 : 0;
    });
    ASSERT_EQ(0, voter.status) << voter.out << voter.err << b.log();

    ShopClient other(b, false);
    ASSERT_GT(other.tab, 0) << b.log();
    // The heartbeat finds the voter gone and asks the leader.
    bool asked = false;
    for (int i = 0; i < 100 && !asked; ++i) {
      asked = b.log().find("Asking the leader server about an in-doubt transaction: tpa") != std::string::npos;
      if (!asked) usleep(100000);
    }
    EXPECT_TRUE(asked) << b.log();
    zftest::RawReply r = other.c.request(other.tab, DBM_GETRECORD, getByKey(kTakeX | 2, 0, key));
    ASSERT_TRUE(r.ok) << b.log();
    if (k.rowLocked) {
      EXPECT_EQ(kExcLocked, -r.status) << b.log();
      EXPECT_NE(b.log().find("Cannot connect to the leader server tpa"), std::string::npos) << b.log();
    } else {
      EXPECT_EQ(k.rowThere, r.status == 0 && r.result > 0) << r.status << " " << r.result << b.log();
    }
    // Served meanwhile: another client's add and read.
    ASSERT_TRUE(other.c.send(other.tab, DBM_ADDRECORD, rowOf(key + 50)));
    EXPECT_TRUE(other.has(key + 50)) << b.log();
    EXPECT_TRUE(b.running());
    EXPECT_EQ(0, b.stop()) << b.log();
    if (k.rowLocked) {
      // Stopped in doubt, the transaction is in the journal for the next
      // start to decide: ended by -t 2, its row is there and free.
      ASSERT_TRUE(b.start({"-t", "2"})) << b.log();
      ShopClient again(b, false);
      ASSERT_GT(again.tab, 0) << b.log();
      r = again.c.request(again.tab, DBM_GETRECORD, getByKey(kTakeX | 2, 0, key));
      EXPECT_TRUE(r.ok && r.status == 0 && r.result > 0) << r.status << " " << b.log();
      EXPECT_EQ(0, b.stop()) << b.log();
    }
    if (k.leaderUp) {
      EXPECT_EQ(0, a.stop()) << a.log();
    }
  }
}

// ---- a mirror on the primary's journal ------------------------------------------

// A primary and its mirror in one directory, the primary's journal files
// kept; started by start(), the mirror with -m and `mirrorArgs`.
struct MirrorPair {
  MirrorPair() : keys(journalKeys(dir, "mprim") + "Backup\t1\n"), p(dir, "mprim", keys), m(dir, "mmirr", keys) {}
  bool start(std::vector<std::string> mirrorArgs = {}) {
    mirrorArgs.insert(mirrorArgs.begin(), "-m");
    return p.start() && m.start(mirrorArgs);
  }
  zftest::TempDir dir;
  std::string keys;
  zftest::TestServer p, m;
};

// The mirror shows the primary's committed rows once the primary closed
// the journal file that holds them, and refuses every change.
TEST(LiveMirror, AMirrorShowsCommittedRowsAndRefusesChanges) {
  MirrorPair pair;
  ASSERT_TRUE(pair.start({"-v"})) << pair.p.log() << pair.m.log();
  zftest::TestServer& p = pair.p;
  zftest::TestServer& m = pair.m;
  ShopClient cp(p, false);
  cp.tab = makeShopTable(cp.c, 0);
  ASSERT_GT(cp.tab, 0) << p.log();

  ASSERT_EQ(0, cp.c.request(kServerObject, DBM_BEGTRANSACT, {0}).status) << p.log();
  for (int32_t key : {701, 702}) ASSERT_TRUE(cp.c.send(cp.tab, DBM_ADDRECORD, rowOf(key)));
  ASSERT_EQ(0, cp.c.request(kServerObject, DBM_ENDTRANSACT, {1}).status) << p.log();
  ASSERT_EQ(0, cp.c.request(kServerObject, DBM_BEGTRANSACT, {0}).status) << p.log();
  ASSERT_TRUE(cp.c.send(cp.tab, DBM_ADDRECORD, rowOf(703)));
  ASSERT_EQ(0, cp.c.request(kServerObject, DBM_ABORTTRANSACT).status) << p.log();
  // Another client's committed delete lies between the last row of an open
  // transaction and its end: the mirror, applying that transaction's held
  // row at its end, reads on after the end, never that delete again.
  ShopClient other(p, false);
  ASSERT_GT(other.tab, 0) << p.log();
  ASSERT_EQ(0, cp.c.request(kServerObject, DBM_BEGTRANSACT, {0}).status) << p.log();
  ASSERT_TRUE(cp.c.send(cp.tab, DBM_ADDRECORD, rowOf(705)));
  ASSERT_TRUE(cp.has(705)) << p.log();
  ASSERT_EQ(0, other.c.request(kServerObject, DBM_BEGTRANSACT, {0}).status) << p.log();
  ASSERT_TRUE(other.c.send(other.tab, DBM_DELRECORD, Body().w(702).words()));
  ASSERT_EQ(0, other.c.request(kServerObject, DBM_ENDTRANSACT, {1}).status) << p.log();
  ASSERT_FALSE(other.has(702)) << p.log();
  ASSERT_EQ(0, cp.c.request(kServerObject, DBM_ENDTRANSACT, {1}).status) << p.log();
  // The checkpoint closes the primary's file.
  ASSERT_EQ(0, cp.c.request(kServerObject, DBM_CHECKPOINT, {0}).status) << p.log();

  // The mirror replays in its housekeeping rounds, which run while it is
  // idle: the schema and the rows appear within a bounded wait of quiet
  // spells.
  zftest::RawClient cm(m.serverId());
  ASSERT_EQ(0, cm.connect().status) << m.log();
  int32_t mtab = 0;
  for (int i = 0; i < 12 && mtab <= 0; ++i) {
    usleep(2500000);
    mtab = attachShopTable(cm);
  }
  ASSERT_GT(mtab, 0) << m.log();
  auto has = [&](int32_t key) {
    zftest::RawReply r = cm.request(mtab, DBM_GETRECORD, getByKey(kExactKey, 0, key));
    return r.ok && r.status == 0 && r.result > 0;
  };
  bool seen = false;
  for (int i = 0; i < 12 && !seen; ++i) {
    seen = has(701) && has(705);
    if (!seen) usleep(2500000);
  }
  EXPECT_TRUE(seen) << m.log();
  EXPECT_FALSE(has(702)) << m.log();
  EXPECT_FALSE(has(703)) << m.log();
  // Every replayed transaction ended, the aborted one too: the mirror
  // counts none active (its checkpoints and file removal wait on that).
  zftest::RawReply mon = cm.request(kServerObject, DBM_MONITOR);
  ASSERT_TRUE(mon.ok && mon.body.size() > 3) << m.log();
  EXPECT_EQ(0, int32_t(mon.body[3])) << m.log();
  // AddRecord is void: the mirror drops it and its refusal answers the
  // client's next request; the one after is served.
  ASSERT_TRUE(cm.send(mtab, DBM_ADDRECORD, rowOf(704))) << m.log();
  zftest::RawReply r = cm.request(mtab, DBM_GETRECORD, getByKey(kExactKey, 0, 701));
  ASSERT_TRUE(r.ok) << m.log();
  EXPECT_EQ(InvalidForMirror(String()).code(), -r.status) << m.log();
  // The refusal names the request and says where the change can be made.
  LoopConnection why;
  why.feed(r.body);
  String detail;
  why >> detail;
  std::string const text = toCharPtr(detail);
  EXPECT_EQ(text.find("AddRecord would change data"), 0u) << text;
  EXPECT_NE(text.find("make the change on the primary"), std::string::npos) << text;
  EXPECT_TRUE(has(701));
  EXPECT_FALSE(has(704));
  EXPECT_TRUE(m.running());
  EXPECT_EQ(0, p.stop()) << p.log();
}

// A transaction of the primary open across a stop of the mirror: it made a
// table and rows in it, deleted a row, and a checkpoint of the primary
// wrote it into ACTIVETRANS with that delete. The mirror shows nothing of
// it while it is open, takes no checkpoint inside it when stopped, and once
// started again shows all of it when it ends; its files verify.
TEST(LiveMirror, AMirrorStoppedInsideATransactionShowsItWholeOnceItEnds) {
  MirrorPair pair;
  ASSERT_TRUE(pair.start()) << pair.p.log() << pair.m.log();
  zftest::TestServer& p = pair.p;
  zftest::TestServer& m = pair.m;
  zftest::RawClient a(p.serverId()), b(p.serverId());
  ASSERT_EQ(0, a.connect().status) << p.log();
  ASSERT_EQ(0, b.connect().status) << p.log();
  int32_t schema = 0;
  int32_t const tab = makeShopTable(a, 3, &schema);
  ASSERT_GT(tab, 0) << p.log();
  int32_t const tabB = attachShopTable(b);
  ASSERT_GT(tabB, 0) << p.log();

  ASSERT_EQ(0, a.request(kServerObject, DBM_BEGTRANSACT, {0}).status) << p.log();
  Body table;
  table.w(32).w(0).w(1).s("U").s("").w(0).w(0).w(1);
  field(table, "id", SvField::INT, 0, 1);
  zftest::RawReply r = a.request(schema, DBM_ATTACH, table.words());
  ASSERT_TRUE(r.ok && r.status == 0) << p.log();
  int32_t const tabU = r.result;
  ASSERT_EQ(0, a.request(tabU, DBM_CREATE, Body().s("upk").w(0).w(1).w(0).w(0).w(0).w(0).words()).status) << p.log();
  ASSERT_TRUE(a.send(tabU, DBM_ADDRECORD, Body().w(1).w(7).words()));
  ASSERT_TRUE(a.send(tab, DBM_ADDRECORD, rowOf(101)));
  ASSERT_TRUE(a.send(tab, DBM_DELRECORD, Body().w(20).words()));
  // b's synced commit puts a's records so far on disk; its checkpoint
  // writes a's open transaction, with its delete, into ACTIVETRANS.
  ASSERT_EQ(0, b.request(kServerObject, DBM_BEGTRANSACT, {0}).status);
  ASSERT_TRUE(b.send(tabB, DBM_ADDRECORD, rowOf(301)));
  ASSERT_EQ(0, b.request(kServerObject, DBM_ENDTRANSACT, {1}).status) << p.log();
  ASSERT_EQ(0, b.request(kServerObject, DBM_CHECKPOINT, {0}).status) << p.log();

  std::vector<int32_t> const keysRead = {10, 20, 30, 101, 102, 301};
  auto seen = [&](std::vector<int32_t> const& want, bool uRow) {
    for (int i = 0; i < 100; ++i) {
      zftest::RawClient c(m.serverId());
      if (c.connect().status == 0) {
        int32_t const t = attachShopTable(c);
        std::vector<int32_t> got;
        for (int32_t k = 0; t != 0 && k < int32_t(keysRead.size()); ++k) {
          zftest::RawReply g = c.request(t, DBM_GETRECORD, getByKey(kExactKey, 0, keysRead[size_t(k)]));
          if (g.ok && g.status == 0 && g.result > 0) got.push_back(keysRead[size_t(k)]);
        }
        Body sb;
        sb.w(16).w(0).w(0).s("shop");
        zftest::RawReply sr = c.request(kServerObject, DBM_ATTACH, sb.words());
        zftest::RawReply ur = c.request(sr.result, DBM_ATTACH, Body().w(32).w(0).w(0).s("U").w(0).words());
        bool const hasU = ur.ok && ur.status == 0 && ur.result > 0 &&
                          c.request(ur.result, DBM_GETRECORD, getByKey(kExactKey, 0, 7)).result > 0;
        c.send(kServerObject, DBM_DISCONNECT);
        if (got == want && hasU == uRow) return true;
      }
      ::usleep(200000);
    }
    return false;
  };
  EXPECT_TRUE(seen({10, 20, 30, 301}, false)) << m.log();
  ::sleep(3);
  EXPECT_TRUE(seen({10, 20, 30, 301}, false)) << m.log();
  EXPECT_EQ(0, m.stop()) << m.log();
  ASSERT_TRUE(m.start({"-m"})) << m.log();
  EXPECT_TRUE(seen({10, 20, 30, 301}, false)) << m.log();

  ASSERT_TRUE(a.send(tab, DBM_ADDRECORD, rowOf(102)));
  ASSERT_EQ(0, a.request(kServerObject, DBM_ENDTRANSACT, {1}).status) << p.log();
  EXPECT_TRUE(seen({10, 30, 101, 102, 301}, true)) << m.log();
  EXPECT_EQ(m.log().find("assertion"), std::string::npos) << m.log();
  EXPECT_EQ(0, m.stop()) << m.log();
  zftest::RunResult const check = m.run({"-f", "-p", "-e", "1", m.name()});
  EXPECT_EQ(check.status, 255) << check.out << check.err;
  a.send(kServerObject, DBM_DISCONNECT);
  b.send(kServerObject, DBM_DISCONNECT);
  EXPECT_EQ(0, p.stop()) << p.log();
}

}  // namespace
