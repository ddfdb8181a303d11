// A running server against clients that break the rules: version words at
// the ends of their range, a client that never reads its replies, a no-wait
// lock under run-log recording, table ids a client never attached, schema
// names that are paths. Each is refused or answered, the server keeps
// serving, and no client reads another's replies.
#include <gtest/gtest.h>

#include <sys/ipc.h>
#include <sys/msg.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <svcatalog/SvField.h>
#include <zfound/Exception.h>
#include <zfound/MsgHeader.h>

#include "ChildRun.h"
#include "RawClient.h"
#include "RequestBody.h"
#include "ShopTable.h"
#include "TestServer.h"

namespace {

using namespace shoptest;

// Lines of `log` that hold `part`.
int linesWith(std::string const& log, std::string const& part) {
  int n = 0;
  for (size_t at = log.find(part); at != std::string::npos; at = log.find(part, at + part.size())) ++n;
  return n;
}

// Waits up to `seconds` for `part` to show in the server's output.
bool awaitLog(zftest::TestServer& server, std::string const& part, int seconds) {
  for (int i = 0; i < seconds * 10; ++i) {
    if (server.log().find(part) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// Attach of table "T" at a version word from the whole 32-bit range: the
// words no version can be are refused with BadVersion, and the server goes
// on serving the table.
TEST(HostileClients, VersionWordsOutOfRangeAreRefused) {
  zftest::TestServer server("versions");
  ASSERT_TRUE(server.start()) << server.log();
  zftest::RawClient a(server.serverId());
  ASSERT_EQ(a.connect().status, 0) << server.log();
  int32_t sch = 0;
  ASSERT_GT(makeShopTable(a, 12, &sch), 0) << server.log();
  for (int32_t v : {int32_t(0x80000000), int32_t(0x80000001), int32_t(0x7fffffff), -1, -122, 2, 123}) {
    zftest::RawReply r = a.request(sch, DBM_ATTACH, Body().w(32).w(0).w(0).s("T").w(v).words());
    ASSERT_TRUE(r.ok) << v << server.log();
    EXPECT_EQ(-r.status, kExcBadVersion) << v;
    ASSERT_TRUE(server.running()) << v << server.log();
  }
  zftest::RawReply r = a.request(sch, DBM_ATTACH, Body().w(32).w(0).w(0).s("T").w(0).words());
  ASSERT_EQ(r.status, 0) << server.log();
  r = a.request(r.result, DBM_CARDINAL);
  EXPECT_EQ(r.result, 12);
  expectStopsVerified(server);
}

// A client that never reads its replies is removed once the reply queue
// stays full. Its id is not handed out while its process lives: the next
// client reads only its own replies, never the stale answers to the removed
// client's later requests, and the log counts the repeated refusals instead
// of writing each.
TEST(HostileClients, ARemovedClientsRepliesReachNobodyElse) {
  zftest::TestServer server("deaf");
  ASSERT_TRUE(server.start()) << server.log();
  zftest::RawClient deaf(server.serverId());
  ASSERT_EQ(deaf.connect().status, 0) << server.log();
  int32_t const deafId = deaf.clientId();
  std::string const text(900, 'x');  // one part: no go-ahead to read
  std::vector<uint32_t> const echo = Body().s("echo").w(1).s(text).words();
  bool removed = false;
  for (int i = 0; i < 3000 && !removed; ++i) {
    ASSERT_TRUE(deaf.send(kServerObject, DBM_DEBUG, echo));
    if (i % 100 == 99) removed = server.log().find("removed client") != std::string::npos;
  }
  ASSERT_TRUE(removed || awaitLog(server, "removed client", 20)) << server.log();
  // The removed client goes on asking; every answer is a refusal of its id.
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(deaf.send(kServerObject, DBM_GETINFO, Body().w(1).words()));

  for (int n = 0; n < 3; ++n) {
    zftest::RawClient fresh(server.serverId());
    zftest::RawReply c = fresh.connect();
    ASSERT_TRUE(c.ok) << server.log();
    ASSERT_EQ(c.status, 0) << server.log();
    EXPECT_NE(fresh.clientId(), deafId);
    zftest::RawReply r = fresh.request(kServerObject, DBM_GETINFO, Body().w(16).words(), 10);
    ASSERT_TRUE(r.ok) << server.log();
    EXPECT_EQ(r.status, 0) << "client " << fresh.clientId() << " read another's reply";
    EXPECT_EQ(r.result, 0);
    fresh.send(kServerObject, DBM_DISCONNECT);
  }
  EXPECT_EQ(server.stop(), 0) << server.log();
  std::string const log = server.log();
  EXPECT_LT(linesWith(log, "Invalid client id"), 10) << log.substr(0, 4000);
  EXPECT_NE(log.find("repeated"), std::string::npos) << log.substr(0, 4000);
}

// Another user sends, under the id the next client will be given, a
// malformed part and a request: each is refused with an error reply on the
// shared reply queue under that id. The client then given the id reads its
// own answers, not those (the replies of an id are cleared before it is
// given again).
TEST(HostileClients, RepliesUnderAnUnheldIdReachNoNewClient) {
  zftest::TestServer server("stale");
  ASSERT_TRUE(server.start()) << server.log();
  int32_t const id = server.serverId();
  // The first id a fresh server gives.
  int32_t const next = 0;
  zftest::RunResult r = zftest::runInChild([id, next] {
    ZF_CHILD_CHECK(setgid(65534) == 0 && setuid(65534) == 0);
    zftest::RawClient stray(id);
    ZF_CHILD_CHECK(stray.ok());
    long const type = long(next) + 1;
    // A header whose length lies, then a request of a client nobody is.
    std::vector<uint32_t> bad = zftest::RawClient::header(type, kServerObject, DBM_GETINFO, 5, false);
    bad.push_back(1);
    ZF_CHILD_CHECK(stray.sendRaw('s', type, bad));
    stray.setClientId(next);
    ZF_CHILD_CHECK(stray.send(kServerObject, DBM_GETINFO, Body().w(1).words()));
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  // Both taken and answered by the server.
  ASSERT_TRUE(awaitLog(server, "malformed", 10)) << server.log();
  int const replies = msgget(key_t((uint32_t(id) << 8) | 'r'), 0);
  ASSERT_GE(replies, 0);
  auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    struct msqid_ds ds {};
    ASSERT_EQ(msgctl(replies, IPC_STAT, &ds), 0);
    if (ds.msg_qnum >= 2 || std::chrono::steady_clock::now() > end) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  zftest::RawClient fresh(id);
  ASSERT_EQ(fresh.connect().status, 0) << server.log();
  ASSERT_EQ(fresh.clientId(), next);
  for (int i = 0; i < 3; ++i) {
    zftest::RawReply a = fresh.request(kServerObject, DBM_GETINFO, Body().w(16).words(), 10);
    ASSERT_TRUE(a.ok) << server.log();
    EXPECT_EQ(a.status, 0) << "the new client read a reply of another's request";
  }
  EXPECT_EQ(server.stop(), 0) << server.log();
}

// Under run-log recording a no-wait lock on a held record is answered at
// once (Locked), a wait gives up at its deadline (DeadLock), and each time
// the client's next request gets its own answer.
TEST(HostileClients, LockWaitsAreAnsweredOnTimeWhileRecording) {
  zftest::TestServer server("nowait");
  ASSERT_TRUE(server.start({"-w", "0"})) << server.log();
  zftest::RawClient a(server.serverId()), b(server.serverId());
  ASSERT_EQ(a.connect().status, 0) << server.log();
  ASSERT_EQ(b.connect().status, 0) << server.log();
  int32_t const tabA = makeShopTable(a, 12);
  ASSERT_GT(tabA, 0) << server.log();
  int32_t const tabB = attachShopTable(b);
  ASSERT_GT(tabB, 0) << server.log();
  zftest::RawReply r = a.request(tabA, DBM_GETRECORD, getByKey(kTakeX, 0, 50));
  ASSERT_EQ(r.status, 0) << server.log();
  // The table lock and the record read, both without waiting.
  struct Case {
    int32_t op;
    std::vector<uint32_t> body;
  } const cases[] = {{DBM_GETRECORD, getByKey(kTakeX | 2, 0, 50)}, {DBM_LOCK, Body().w(1 | 2 | 8).w(0).w(0).words()}};
  for (Case const& k : cases) {
    auto const t0 = std::chrono::steady_clock::now();
    r = b.request(tabB, k.op, k.body, 5);
    ASSERT_TRUE(r.ok) << k.op << server.log();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3)) << k.op;
    EXPECT_EQ(-r.status, kExcLocked) << k.op;
    r = b.request(tabB, DBM_CARDINAL, {}, 5);
    ASSERT_TRUE(r.ok) << k.op << server.log();
    EXPECT_EQ(r.status, 0) << k.op;
    EXPECT_EQ(r.result, 12) << k.op;
  }
  // A wait of 2 seconds gives up on time (DeadLock), though housekeeping
  // runs every 30 seconds while recording; the next request gets its own
  // answer.
  auto const t0 = std::chrono::steady_clock::now();
  r = b.request(tabB, DBM_GETRECORD, getByKey(kTakeX, 2, 50), 8);
  ASSERT_TRUE(r.ok) << "the wait was not given up on time\n" << server.log();
  EXPECT_EQ(r.status, kExcDeadLock);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
  r = b.request(tabB, DBM_CARDINAL, {}, 5);
  ASSERT_TRUE(r.ok) << server.log();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.result, 12);
  EXPECT_EQ(server.stop(), 0) << server.log();
}

// A client whose request is held (it waits for a lock) sends nothing before
// the answer. One that does anyway is not served until then: a second lock
// wait would leave the first one queued for a client that may go, and a
// Detach of the cursor whose block is held would leave the held read on a
// cursor that is gone. The lock is freed, and the server goes on serving.
TEST(HostileClients, RequestsOfAClientWithAHeldRequestAreNotServed) {
  zftest::TestServer server("held");
  ASSERT_TRUE(server.start()) << server.log();
  zftest::RawClient a(server.serverId());
  ASSERT_EQ(a.connect().status, 0) << server.log();
  int32_t const tabA = makeShopTable(a, 12);
  ASSERT_GT(tabA, 0) << server.log();
  for (bool const cursor : {false, true}) {
    SCOPED_TRACE(cursor ? "a detach of the held cursor" : "a second lock wait, then the client goes");
    ASSERT_EQ(a.request(tabA, DBM_GETRECORD, getByKey(kTakeX, 0, 50)).status, 0) << server.log();
    zftest::RawClient b(server.serverId());
    ASSERT_EQ(b.connect().status, 0) << server.log();
    zftest::RawReply r = b.request(kServerObject, DBM_ATTACH, Body().w(16).w(0).w(0).s("shop").words());
    ASSERT_EQ(r.status, 0) << server.log();
    int32_t const schB = r.result;
    r = b.request(schB, DBM_ATTACH, Body().w(32).w(0).w(0).s("T").w(0).words());
    ASSERT_EQ(r.status, 0) << server.log();
    int32_t const tabB = r.result;
    if (cursor) {
      r = b.request(schB, DBM_ATTACH, Body().w(64).w(0).w(1 | 8).w(tabB).w(0).w(5).words());
      ASSERT_EQ(r.status, 0) << server.log();
      int32_t const cur = r.result;
      ASSERT_TRUE(b.send(cur, DBM_SETRANGE, Body().w(2 | 8).w(0).w(50).w(60).words()));
      ASSERT_TRUE(b.send(cur, DBM_GETNEXTBLOCK));  // held: record 50 is a's
      ASSERT_TRUE(b.send(schB, DBM_DETACH, Body().w(cur).words()));
    } else {
      ASSERT_TRUE(b.send(tabB, DBM_GETRECORD, getByKey(kTakeX, 60, 50)));  // held
      ASSERT_TRUE(b.send(tabB, DBM_GETRECORD, getByKey(kTakeX, 60, 50)));
      ASSERT_TRUE(b.send(kServerObject, DBM_DISCONNECT));
    }
    // a frees the record: the held request (if its client is still there)
    // goes on.
    ASSERT_TRUE(a.send(tabA, DBM_FREERECORD, Body().w(0).w(kExactKey).w(0).w(50).words()));
    r = a.request(tabA, DBM_CARDINAL);
    ASSERT_TRUE(r.ok) << server.log();
    EXPECT_EQ(r.result, 12);
    if (cursor) {
      r = b.reply(0, 10);
      ASSERT_TRUE(r.ok) << "the held block was never answered\n" << server.log();
      EXPECT_EQ(r.result, -2) << server.log();  // records 50 and 60, the last block
      b.send(kServerObject, DBM_DISCONNECT);
    }
    zftest::RawClient c(server.serverId());
    ASSERT_EQ(c.connect().status, 0) << server.log();
    int32_t const tabC = attachShopTable(c);
    ASSERT_GT(tabC, 0) << server.log();
    r = c.request(tabC, DBM_GETRECORD, getByKey(kTakeX | 2, 0, 50));
    EXPECT_EQ(r.status, 0) << "record 50 is still locked\n" << server.log();
    c.send(kServerObject, DBM_DISCONNECT);
    ASSERT_TRUE(server.running()) << server.log();
  }
  expectStopsVerified(server);
}

// One client's request whose other parts never come holds back nobody
// else: a client that connects and asks meanwhile is answered at once. The
// request is dropped for its client alone, with an error reply (for a void
// request, the client's next request gets the error), and the client is
// served again.
TEST(HostileClients, AHalfSentRequestDelaysNoOtherClient) {
  zftest::TestServer server("half");
  ASSERT_TRUE(server.start()) << server.log();
  zftest::RawClient a(server.serverId()), v(server.serverId());
  ASSERT_EQ(a.connect().status, 0) << server.log();
  ASSERT_EQ(v.connect().status, 0) << server.log();
  for (auto [c, op] : {std::pair<zftest::RawClient*, int32_t>{&a, DBM_GETCLIENTSINFO}, {&v, DBM_ADDRECORD}}) {
    std::vector<uint32_t> first = zftest::RawClient::header(c->ownType(), kServerObject, op, 253, true);
    first.resize(3 + 253, 0);
    ASSERT_TRUE(c->sendRaw('s', c->ownType(), first));
    ASSERT_TRUE(c->goAhead(10)) << server.log();
  }
  auto const asked = std::chrono::steady_clock::now();
  zftest::RawClient b(server.serverId());
  zftest::RawReply r = b.connect();
  ASSERT_TRUE(r.ok && r.status == 0) << server.log();
  r = b.request(kServerObject, DBM_GETCLIENTSINFO, {0});
  ASSERT_TRUE(r.ok) << server.log();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.result, 3);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(1)) << server.log();
  int32_t const invalidData = int32_t(InvalidData(String()).code());
  r = a.reply(0, 20);
  ASSERT_TRUE(r.ok) << server.log();
  EXPECT_EQ(-r.status, invalidData);
  EXPECT_TRUE(awaitLog(server, "did not arrive", 5)) << server.log();
  EXPECT_EQ(v.pendingReplies(), 0);
  r = v.request(kServerObject, DBM_GETCLIENTSINFO, {0});
  EXPECT_EQ(-r.status, invalidData) << server.log();
  for (zftest::RawClient* c : {&a, &v}) {
    r = c->request(kServerObject, DBM_GETCLIENTSINFO, {0});
    EXPECT_EQ(r.status, 0) << server.log();
  }
  expectStopsVerified(server);
}

// A genuine Connect that waits behind a flood is not refused because the
// flooder's messages, sent before and after it, were drained: the flooder
// dies while the server is stopped, and the pass that removes it (draining
// what it sent) comes before the Connect is taken.
TEST(HostileClients, AConnectBehindADrainedFloodIsNotRefused) {
  zftest::TestServer server("flood");
  ASSERT_TRUE(server.start()) << server.log();
  int cmd[2];
  ASSERT_EQ(pipe(cmd), 0);
  zftest::ChildRun flooder = zftest::startChild([&]() {
    close(cmd[1]);
    zftest::RawClient f(server.serverId());
    zftest::RawReply const c = f.connect();
    ZF_CHILD_CHECK(c.ok && c.status == 0);
    std::printf("ready\n");
    std::fflush(stdout);
    for (char c = 0; read(cmd[0], &c, 1) == 1;) {
      for (int i = 0; i < 20; ++i) ZF_CHILD_CHECK(f.send(kServerObject, DBM_GETRECORD, {0}));
      std::printf("sent\n");
      std::fflush(stdout);
    }
    return 0;
  });
  close(cmd[0]);
  ASSERT_EQ(flooder.readLine(), "ready") << server.log();
  int const reqQ = msgget(key_t((uint32_t(server.serverId()) << 8) | 's'), 0);
  ASSERT_GE(reqQ, 0);
  auto waiting = [reqQ] {
    struct msqid_ds ds {};
    return msgctl(reqQ, IPC_STAT, &ds) == 0 ? long(ds.msg_qnum) : -1L;
  };
  ASSERT_EQ(::kill(server.pid(), SIGSTOP), 0);
  auto const stopped = std::chrono::steady_clock::now();
  ASSERT_EQ(write(cmd[1], "a", 1), 1);
  ASSERT_EQ(flooder.readLine(), "sent");
  long const before = waiting();
  zftest::ChildRun genuine = zftest::startChild([&]() {
    zftest::RawClient g(server.serverId());
    zftest::RawReply const r = g.connect();
    std::printf("status %d\n", int(r.status));
    return r.ok && r.status == 0 ? 0 : 1;
  });
  for (int i = 0; i < 500 && waiting() != before + 1; ++i) ::usleep(10000);
  ASSERT_EQ(waiting(), before + 1);
  ASSERT_EQ(write(cmd[1], "b", 1), 1);
  ASSERT_EQ(flooder.readLine(), "sent");
  flooder.stop();
  close(cmd[1]);
  // Housekeeping is due when the server goes on.
  std::this_thread::sleep_until(stopped + std::chrono::milliseconds(2500));
  ASSERT_EQ(::kill(server.pid(), SIGCONT), 0);
  zftest::RunResult const r = genuine.wait(30);
  EXPECT_EQ(r.status, 0) << r.out << r.err << server.log();
  EXPECT_EQ(server.log().find("another process"), std::string::npos) << server.log();
  expectStopsVerified(server);
}

// A table whose flags put a creation stamp in the primary key while its
// records carry none (asked for at creation, or by a primary index over a
// field that shows the creation stamp): the stamp has no place, the flag is
// not kept, and adding records stops nothing.
TEST(HostileClients, AStampInTheKeyWithoutCreationStampsStopsNothing) {
  zftest::TestServer server("stamps");
  ASSERT_TRUE(server.start()) << server.log();
  zftest::RawClient a(server.serverId());
  ASSERT_EQ(a.connect().status, 0) << server.log();
  zftest::RawReply r = a.request(kServerObject, DBM_ATTACH, Body().w(16).w(0).w(1).s("shop").s("").words());
  ASSERT_EQ(r.status, 0) << server.log();
  int32_t const sch = r.result;
  struct Case {
    char const* name;
    int32_t tableFlags;  // 2: the creation stamp is part of the primary key
    int32_t stampFieldFlags;
  } const cases[] = {{"A", 2, 0}, {"B", 0, 8}};  // 8: the field shows the creation stamp
  for (Case const& k : cases) {
    SCOPED_TRACE(k.name);
    Body t;
    t.w(32).w(0).w(1).s(k.name).s("").w(k.tableFlags).w(0).w(2);
    field(t, "id", SvField::INT, 0, 1);
    t.s("made").s("").w(1).w(SvField::DATE).w(0).w(0).w(0).w(k.stampFieldFlags).e().s("").s("");
    r = a.request(sch, DBM_ATTACH, t.words());
    ASSERT_EQ(r.status, 0) << server.log();
    int32_t const tab = r.result;
    int32_t const keyField = k.stampFieldFlags != 0 ? 1 : 0;
    r = a.request(tab, DBM_CREATE, Body().s("pk").w(0).w(1).w(keyField).w(0).w(0).w(0).words());
    ASSERT_EQ(r.status, 0) << server.log();
    for (int32_t id = 1; id <= 3; ++id) {
      r = a.request(tab, DBM_ADDRECORDTEST, Body().w(0).w(0).w(id).w(0).words());
      ASSERT_TRUE(r.ok) << "no answer to an add\n" << server.log();
      ASSERT_TRUE(server.running()) << server.log();
    }
  }
  expectStopsVerified(server);
}

// Alter, Copy and Replace name a second table by its object id: one the
// client never attached is refused, and the other client's table stays
// as it was.
TEST(HostileClients, TablesNotAttachedAreRefusedByAlterCopyAndReplace) {
  zftest::TestServer server("foreign");
  ASSERT_TRUE(server.start()) << server.log();
  zftest::RawClient a(server.serverId()), b(server.serverId());
  ASSERT_EQ(a.connect().status, 0) << server.log();
  ASSERT_EQ(b.connect().status, 0) << server.log();
  int32_t const tabA = makeShopTable(a, 12);
  ASSERT_GT(tabA, 0) << server.log();
  zftest::RawReply r = b.request(kServerObject, DBM_ATTACH, Body().w(16).w(0).w(0).s("shop").words());
  ASSERT_EQ(r.status, 0) << server.log();
  Body own;
  own.w(32).w(0).w(1).s("U").s("").w(0).w(0).w(3);
  field(own, "id", SvField::INT, 0, 1);
  field(own, "name", SvField::STRING, 10, 1);
  field(own, "vals", SvField::INT, 0, 4);
  r = b.request(r.result, DBM_ATTACH, own.words());
  ASSERT_EQ(r.status, 0) << server.log();
  int32_t const tabU = r.result;
  struct Case {
    int32_t op;
    std::vector<uint32_t> body;
  } const cases[] = {{DBM_ALTER, Body().w(tabA).w(1).words()},
                     {DBM_COPY, Body().w(tabA).words()},
                     {DBM_REPLACE, Body().w(tabA).words()}};
  for (Case const& k : cases) {
    r = b.request(tabU, k.op, k.body);
    ASSERT_TRUE(r.ok) << k.op << server.log();
    EXPECT_EQ(-r.status, kExcInvalidObjectId) << k.op;
  }
  r = a.request(tabA, DBM_CARDINAL);
  EXPECT_EQ(r.result, 12) << server.log();
  expectStopsVerified(server);
}

// A schema name that is a path (or names a directory) is refused with
// InvalidData, as a table name is, and the log says why.
TEST(HostileClients, SchemaNamesThatArePathsAreRefusedWithAReason) {
  zftest::TestServer server("paths");
  ASSERT_TRUE(server.start()) << server.log();
  zftest::RawClient a(server.serverId());
  ASSERT_EQ(a.connect().status, 0) << server.log();
  for (char const* name : {"../up", "a/b", "/tmp/abs", "..", "."}) {
    for (int32_t create : {0, 1}) {
      Body b;
      b.w(16).w(0).w(create).s(name);
      if (create != 0) b.s("x");
      zftest::RawReply r = a.request(kServerObject, DBM_ATTACH, b.words());
      ASSERT_TRUE(r.ok) << name << server.log();
      EXPECT_EQ(-r.status, kExcInvalidData) << name << " create " << create;
    }
  }
  EXPECT_NE(server.log().find("'../up'"), std::string::npos) << server.log();
  EXPECT_EQ(server.stop(), 0) << server.log();
}

}  // namespace
