// The engine under hostile local users: another user cannot act as a
// client (its requests under the client's id are refused, the client's own
// queues are closed to it), a Connect sent in part holds nobody else up (and
// a request in parts on a client's own queues is served), a
// stale message under an unused id reaches no new client, the worker of an
// engine killed ends at once and takes its transaction back, a database
// server that does not answer ends the statement with that text, functions
// that reach outside the data are refused, and a text too long to be set
// leaves the command without one. Bounds: one user's clients
// (ClientsPerUser) and a statement's memory (StatementMemory); nothing left
// behind (the queues of a killed engine and its killed workers go at its
// next start); an idle client's worker is never woken.
#include "Scenarios.h"

#include "RawClient.h"
#include "RequestBody.h"

#include <zfound/IpcConnection.h>

#include <signal.h>
#include <sys/msg.h>
#include <sys/prctl.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <sstream>

using namespace qetest;

namespace {

constexpr int32_t kControl = 0x70000000;
// Two users without an account of the test's files.
constexpr uid_t kUserA = 65534, kUserB = 65533;

using Body = zftest::RequestBody;

std::vector<uint32_t> environBody() { return Body().w(16).w(0).w(0).s("Environ").words(); }

// The first part (`first`) or the rest of a Connect whose body is longer
// than a part, under `type`.
std::vector<uint32_t> connectPart(std::vector<uint32_t> const& body, long type, bool first) {
  int32_t const n = first ? MSG_PART_WORDS : int32_t(body.size()) - MSG_PART_WORDS;
  std::vector<uint32_t> w = zftest::RawClient::header(type, kControl, DBM_CONNECT, n, first);
  w.insert(w.end(), body.begin() + (first ? 0 : MSG_PART_WORDS), first ? body.begin() + MSG_PART_WORDS : body.end());
  return w;
}

// The type of a Connect in the name of process pid.
long connectType(int32_t pid) { return long(pid | 0x40000000) + 1; }

// True once thread `tid` of this process (0 until it is known) waits in
// system call `call`, as the kernel shows it (within ten seconds).
bool blockedIn(std::atomic<pid_t> const& tid, long call) {
  std::string const prefix = std::to_string(call) + " ";
  for (auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(std::chrono::milliseconds(5))) {
    if (tid == 0) continue;
    std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/syscall");
    std::string line;
    if (std::getline(f, line) && line.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

class Hostile : public EngineFixture {
protected:
  // Lets other users read the servers' configurations as a client does.
  void openConfigurations() {
    for (std::string const& p : {dir_->path(), dir_->file("servers")}) chmod(p.c_str(), 0755);
    for (char const* f : {"servers/omsrv.sv", "servers/qeng.sv"}) chmod(dir_->file(f).c_str(), 0644);
  }
  // True once the engine's log holds `text` (within ten seconds).
  bool engineSays(std::string const& text) {
    auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (engine_->log().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }
  // A client of `uid` (0: this process's user) in a process of its own (a
  // process has one connection to the engine): "ok" on `said` once served,
  // else why it was refused; then it stays until stopped.
  static zftest::ChildRun servedClient(LinePipe& said, uid_t uid) {
    return zftest::startChild([&said, uid] {
      if (uid != 0) ZF_CHILD_CHECK(setgid(uid) == 0 && setuid(uid) == 0);
      Environ e;
      if (e.connected() && e.objId() > 0 && query(e, "SELECT 2 + 2;").rows == Rows{{Val::num(4)}}) {
        said.put("ok");
      } else {
        String const why = e.errorDesc();
        said.put(why.isNull() ? std::string("refused") : std::string(toCharPtr(why)));
      }
      pause();
      return 0;
    });
  }
};

// One user's client; another user sends requests under its id and tries
// its queues: the requests are refused and logged, the queues closed, and
// the client is served as before.
TEST_F(Hostile, AnotherUserCannotActAsAClient) {
  openConfigurations();
  LinePipe said, go;
  ASSERT_TRUE(said.ok() && go.ok());
  zftest::ChildRun a = zftest::startChild([&said, &go] {
    ZF_CHILD_CHECK(setgid(kUserA) == 0 && setuid(kUserA) == 0);
    Environ e;
    ZF_CHILD_CHECK(e.connected());
    auto* ipc = dynamic_cast<IpcConnection*>(e.conn());
    ZF_CHILD_CHECK(ipc != nullptr);
    said.put(std::to_string(ipc->getClientId()) + " " + std::to_string(ipc->requestQueue()) + " " +
             std::to_string(ipc->replyQueue()));
    std::string line;
    ZF_CHILD_CHECK(go.get(line));
    // Its own environment still serves it.
    ZF_CHILD_CHECK((query(e, "SELECT 40 + 2;").rows == Rows{{Val::num(42)}}));
    return 0;
  });
  std::string line;
  ASSERT_TRUE(said.get(line, 30000));
  int32_t id = -1, requests = -1, replies = -1;
  std::istringstream(line) >> id >> requests >> replies;
  ASSERT_GE(id, 0);
  // The client's queues are its user's alone.
  for (int q : {requests, replies}) {
    struct msqid_ds ds {};
    ASSERT_EQ(msgctl(q, IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.msg_perm.uid, kUserA);
    EXPECT_EQ(ds.msg_perm.mode & 0777, 0600u);
  }

  int32_t const engine = engine_->serverId();
  zftest::RunResult b = zftest::runInChild([=] {
    ZF_CHILD_CHECK(setgid(kUserB) == 0 && setuid(kUserB) == 0);
    // Under the client's id on the engine's queues: no Environ is made.
    zftest::RawClient forger(engine);
    ZF_CHILD_CHECK(forger.ok());
    forger.setClientId(id);
    zftest::RawReply r = forger.request(kControl, DBM_ATTACH, environBody(), 3);
    ZF_CHILD_CHECK(!r.ok || r.result == -1);
    // The client's own queues take nothing from this user and give it
    // nothing.
    SysVMsgPart m;
    m.mtype = id + 1;
    ZF_CHILD_CHECK(msgsnd(requests, &m, 12, IPC_NOWAIT) == -1 && errno == EACCES);
    ZF_CHILD_CHECK(msgrcv(replies, &m, MSG_PART_BYTES, 0, IPC_NOWAIT) == -1 && errno == EACCES);
    // Connected as itself, it has queues of its own and is served there.
    zftest::RawClient own(engine);
    r = own.connect();
    ZF_CHILD_CHECK(r.ok && r.status == 0 && own.ownQueues());
    ZF_CHILD_CHECK(own.requestQueue() != requests);
    r = own.request(kControl, DBM_ATTACH, environBody());
    ZF_CHILD_CHECK(r.ok && r.status == 0 && r.result > 0);
    return 0;
  });
  EXPECT_EQ(b.status, 0) << b.err << engine_->log();
  EXPECT_TRUE(engineSays("refused on the shared queue")) << engine_->log();
  go.put("go");
  zftest::RunResult ra = a.wait(30);
  EXPECT_EQ(ra.status, 0) << ra.err;
}

// A Connect whose first part came alone: the engine goes on serving other
// clients meanwhile, answers it when its last part comes, and drops one
// whose parts never come, with a line in its log.
TEST_F(Hostile, AConnectSentInPartHoldsNobodyUp) {
  // A program name long enough for two parts.
  std::vector<uint32_t> const body = zftest::RawClient::connectBody(1101, zftest::RawClient::kOwnId,
                                                                    zftest::RawClient::kOwnId, std::string(1500, 'p'));
  ASSERT_GT(body.size(), size_t(MSG_PART_WORDS));
  int32_t const engine = engine_->serverId();
  LinePipe said, go;
  ASSERT_TRUE(said.ok() && go.ok());
  // `complete`: the last part is sent when told; else the sender goes.
  auto sender = [&](bool complete) {
    return zftest::startChild([&, complete] {
      zftest::RawClient h(engine);
      long const type = connectType(getpid());
      h.setClientId(int32_t(type - 1));
      ZF_CHILD_CHECK(h.sendRaw('s', type, connectPart(body, type, true)));
      ZF_CHILD_CHECK(h.goAhead(10));
      said.put("held");
      if (!complete) return 0;
      std::string line;
      ZF_CHILD_CHECK(go.get(line));
      ZF_CHILD_CHECK(h.sendRaw('c', type, connectPart(body, type, false)));
      zftest::RawReply r = h.reply(type, 10);
      ZF_CHILD_CHECK(r.ok && r.status == 0 && r.body.size() >= 4 && r.body[0] == MSG_OWN_QUEUES_MARK);
      return 0;
    });
  };
  zftest::ChildRun patient = sender(true);
  std::string line;
  ASSERT_TRUE(said.get(line, 30000));
  zftest::ChildRun gone = sender(false);
  ASSERT_TRUE(said.get(line, 30000));
  // Two requests held: a client connecting now is served at once.
  auto const t0 = std::chrono::steady_clock::now();
  {
    Environ env;
    ASSERT_TRUE(env.connected());
    EXPECT_EQ(query(env, "SELECT 1 + 1;").rows, (Rows{{Val::num(2)}}));
  }
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 10.0);
  go.put("rest");
  zftest::RunResult r = patient.wait(30);
  EXPECT_EQ(r.status, 0) << r.err << engine_->log();
  EXPECT_EQ(gone.wait(30).status, 0);
  EXPECT_TRUE(engineSays("No continuation of a request")) << engine_->log();
}

// A request under an id no client has: whatever the engine makes of it,
// the next client, which gets that id, is served.
TEST_F(Hostile, AMessageUnderAnUnusedIdReachesNoNewClient) {
  zftest::RawClient stray(engine_->serverId());
  ASSERT_TRUE(stray.ok());
  stray.setClientId(0);
  ASSERT_TRUE(stray.send(kControl, DBM_GETINFO, Body().w(1).words()));
  // The engine has taken it.
  auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    struct msqid_ds ds {};
    ASSERT_EQ(msgctl(stray.requestQueue(), IPC_STAT, &ds), 0);
    if (ds.msg_qnum == 0 || std::chrono::steady_clock::now() > end) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  Environ env;
  ASSERT_TRUE(env.connected());
  EXPECT_EQ(dynamic_cast<IpcConnection*>(env.conn())->getClientId(), 0);
  EXPECT_GT(env.objId(), 0) << toCharPtr(Exception::last().message());
  EXPECT_EQ(query(env, "SELECT 3 * 3;").rows, (Rows{{Val::num(9)}}));
}

// The engine killed while a client's worker waits for a lock this process
// holds, inside the client's transaction that changed another row: the
// worker ends within a second or so, and the row it changed is free and as
// it was.
TEST_F(Hostile, AWorkerEndsSoonAfterItsEngineIsKilled) {
  int32_t s = makeSchema("shop");
  Shop shop;
  ASSERT_TRUE(shop.make(s, 5, 5, nullptr));
  publish(s);
  ASSERT_EQ(BeginTransaction(), 0) << toCharPtr(Exception::last().message());
  InitRecord(shop.customer);
  SFld(shop.fCustno, 0, "2");
  ASSERT_GE(GetRecord(shop.customer, 1, 1, 0), 0) << toCharPtr(Exception::last().message());
  std::vector<pid_t> const before = childrenOf(engine_->pid());
  zftest::ChildRun client = zftest::startChild([] {
    Environ e;
    ZF_CHILD_CHECK(e.schemaIs(String("shop")) == 0);
    ZF_CHILD_CHECK(e.beginTransaction() == 0);
    ZF_CHILD_CHECK(query(e, "UPDATE customer SET city = \"Orphan\" WHERE custno = 3;").status == 9);
    std::printf("waiting\n");
    std::fflush(stdout);
    query(e, "UPDATE customer SET city = \"Orphan\" WHERE custno = 2;");
    pause();
    return 0;
  });
  ASSERT_EQ(client.readLine(), "waiting");
  pid_t const worker = newOne(childrenOf(engine_->pid()), before);
  ASSERT_NE(worker, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the second update waits
  auto const killed = std::chrono::steady_clock::now();
  engine_->kill();
  while (!gone(worker) && std::chrono::steady_clock::now() - killed < std::chrono::seconds(10))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(gone(worker)) << "the worker outlives its engine";
  EXPECT_LE(std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count(), 3.0);
  engine_->removeIpc();
  ASSERT_EQ(EndTransaction(), 1);
  // The row the worker changed is free (this process locks it, waiting
  // while the database server lets go of the worker) and unchanged.
  InitRecord(shop.customer);
  SFld(shop.fCustno, 0, "3");
  ASSERT_GE(GetRecord(shop.customer, 1, 1, 0), 0) << toCharPtr(Exception::last().message());
  char city[64] = {};
  GetFld(shop.fCity, 0, city, sizeof city);
  EXPECT_EQ(std::string(city), Shop::cityOf(3));
}

// Workers and their engine killed with SIGKILL leave their clients' own
// queues behind (nobody is left to remove them); the engine started again
// removes them, and ends without leaving any of its own.
TEST_F(Hostile, QueuesLeftByAKilledEngineAndItsWorkersGoAtItsNextStart) {
  constexpr int kClients = 3;
  LinePipe said;
  ASSERT_TRUE(said.ok());
  std::vector<zftest::ChildRun> clients;
  std::vector<int> queues;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(zftest::startChild([&said] {
      Environ e;
      ZF_CHILD_CHECK(e.connected() && e.objId() > 0);
      auto* ipc = dynamic_cast<IpcConnection*>(e.conn());
      ZF_CHILD_CHECK(ipc != nullptr);
      said.put(std::to_string(ipc->requestQueue()) + " " + std::to_string(ipc->continuationQueue()) + " " +
               std::to_string(ipc->replyQueue()));
      pause();
      return 0;
    }));
    std::string line;
    ASSERT_TRUE(said.get(line, 30000));
    std::istringstream in(line);
    for (int q; in >> q;) queues.push_back(q);
  }
  ASSERT_EQ(queues.size(), size_t(3 * kClients));
  // Whatever the test leaves, it removes.
  struct Cleanup {
    std::vector<int> const& queues;
    ~Cleanup() {
      for (int q : queues) msgctl(q, IPC_RMID, nullptr);
    }
  } cleanup{queues};
  auto const alive = [](int q) {
    struct msqid_ds ds {};
    return msgctl(q, IPC_STAT, &ds) == 0;
  };
  // Stopped first, the workers cannot act on their engine's end.
  std::vector<pid_t> const workers = childrenOf(engine_->pid());
  ASSERT_EQ(workers.size(), size_t(kClients));
  for (pid_t w : workers) ASSERT_EQ(kill(w, SIGSTOP), 0);
  engine_->kill();
  for (pid_t w : workers) kill(w, SIGKILL);
  for (pid_t w : workers) {
    auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!gone(w) && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (int q : queues) EXPECT_TRUE(alive(q)) << "queue " << q;
  ASSERT_TRUE(engine_->start()) << engine_->log();
  // The engine removes them just after its endpoint is up, which is what
  // start() waits for: a loaded machine may take a moment more.
  auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::any_of(queues.begin(), queues.end(), alive) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  for (int q : queues) EXPECT_FALSE(alive(q)) << "queue " << q << " outlived the engine's restart";
  EXPECT_TRUE(engineSays("queues of clients of an earlier run removed: " + std::to_string(3 * kClients)))
      << engine_->log();
  for (zftest::ChildRun& c : clients) c.stop();
  // A new client is served, and the engine's end leaves nothing.
  std::vector<int> fresh;
  {
    Environ e;
    ASSERT_TRUE(e.connected());
    EXPECT_EQ(query(e, "SELECT 6 * 7;").rows, (Rows{{Val::num(42)}}));
    auto* ipc = dynamic_cast<IpcConnection*>(e.conn());
    fresh = {ipc->requestQueue(), ipc->continuationQueue(), ipc->replyQueue()};
  }
  engine_->terminate();
  for (int q : fresh) EXPECT_FALSE(alive(q)) << "queue " << q;
  EXPECT_LT(shmget(key_t((uint32_t(engine_->serverId()) << 8) | 'q'), 0, 0), 0) << "the record outlived the engine";
}

// An engine that gives one user three clients, and a client's statements
// 16 MiB.
class Bounded : public Hostile {
protected:
  std::string engineConfig() const override { return "ClientsPerUser\t3\nStatementMemory\t16\n"; }
};

// A user has at most ClientsPerUser clients at once: the next Connect is
// refused with a text that names the setting, another user is served
// meanwhile, and a client that goes gives its place to the next.
TEST_F(Bounded, OneUserHasNoMoreClientsThanClientsPerUser) {
  openConfigurations();
  LinePipe said;
  ASSERT_TRUE(said.ok());
  std::vector<zftest::ChildRun> held;
  std::string line;
  for (int i = 0; i < 3; ++i) {
    held.push_back(servedClient(said, kUserA));
    ASSERT_TRUE(said.get(line, 30000));
    ASSERT_EQ(line, "ok") << engine_->log();
  }
  zftest::ChildRun fourth = servedClient(said, kUserA);
  ASSERT_TRUE(said.get(line, 30000));
  EXPECT_NE(line.find("ClientsPerUser"), std::string::npos) << line;
  EXPECT_NE(line.find("65534"), std::string::npos) << line;
  fourth.stop();
  // Another user is served meanwhile.
  {
    Environ other;
    ASSERT_TRUE(other.connected());
    EXPECT_EQ(query(other, "SELECT 1 + 2;").rows, (Rows{{Val::num(3)}}));
  }
  // A client that goes gives its place (once the engine has seen it go).
  held.back().stop();
  held.pop_back();
  auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  do {
    zftest::ChildRun next = servedClient(said, kUserA);
    ASSERT_TRUE(said.get(line, 30000));
    if (line == "ok") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  } while (std::chrono::steady_clock::now() < end);
  EXPECT_EQ(line, "ok");
}

// Two Connects of a user with one slot left are both answered (neither
// holds a slot before its process shows itself); the client that shows
// itself first is served, the other is refused at its first request with
// the text that names the setting, and holds no slot after.
TEST_F(Bounded, TheClientShowingItselfBeyondItsUsersSlotsIsRefused) {
  openConfigurations();
  LinePipe said;
  ASSERT_TRUE(said.ok());
  std::vector<zftest::ChildRun> held;
  std::string line;
  for (int i = 0; i < 2; ++i) {
    held.push_back(zftest::startChild([&said] {
      ZF_CHILD_CHECK(setgid(kUserA) == 0 && setuid(kUserA) == 0);
      Environ e;
      said.put(e.connected() && e.objId() > 0 ? "ok" : "refused");
      pause();
      return 0;
    }));
    ASSERT_TRUE(said.get(line, 30000));
    ASSERT_EQ(line, "ok") << engine_->log();
  }
  int32_t const engine = engine_->serverId();
  std::vector<std::unique_ptr<LinePipe>> go;
  std::vector<zftest::ChildRun> raw;
  for (int i = 0; i < 2; ++i) {
    go.push_back(std::make_unique<LinePipe>());
    LinePipe& mine = *go.back();
    raw.push_back(zftest::startChild([&said, &mine, engine] {
      ZF_CHILD_CHECK(setgid(kUserA) == 0 && setuid(kUserA) == 0);
      zftest::RawClient c(engine);
      zftest::RawReply r = c.connect();
      said.put(r.ok && r.status == 0 && c.ownQueues() ? "answered" : "refused");
      std::string line;
      ZF_CHILD_CHECK(mine.get(line));
      r = c.request(kControl, DBM_ATTACH, environBody());
      std::string const text(reinterpret_cast<char const*>(r.body.data()), r.body.size() * 4);
      if (r.ok && r.status == 0 && r.result > 0)
        said.put("served");
      else if (r.ok && r.status == int16_t(InvalidLogin().code()) && text.find("uid 65534") != std::string::npos &&
               text.find("ClientsPerUser") != std::string::npos)
        said.put("refused ClientsPerUser");
      else
        said.put("refused otherwise: " + std::to_string(r.ok) + " " + std::to_string(r.status) + " " + text);
      pause();
      return 0;
    }));
    ASSERT_TRUE(said.get(line, 30000));
    ASSERT_EQ(line, "answered") << engine_->log();
  }
  for (int i = 0; i < 2; ++i) {
    go[size_t(i)]->put("go");
    ASSERT_TRUE(said.get(line, 30000));
    EXPECT_EQ(line, i == 0 ? "served" : "refused ClientsPerUser") << engine_->log();
  }
  // The refused one holds no slot: once the served one goes, a new client
  // is served.
  raw[0].stop();
  auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  do {
    zftest::ChildRun next = zftest::startChild([&said] {
      ZF_CHILD_CHECK(setgid(kUserA) == 0 && setuid(kUserA) == 0);
      Environ e;
      said.put(e.connected() && e.objId() > 0 ? "ok" : "refused");
      return 0;
    });
    ASSERT_TRUE(said.get(line, 30000));
    if (line == "ok") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  } while (std::chrono::steady_clock::now() < end);
  EXPECT_EQ(line, "ok");
}

// A statement that needs more memory than StatementMemory fails with a
// text that names the setting, before its worker holds much more than
// that; the client goes on.
TEST_F(Bounded, AStatementNeedingMoreThanStatementMemoryFails) {
  std::vector<pid_t> const before = childrenOf(engine_->pid());
  Environ env;
  ASSERT_TRUE(env.connected());
  ASSERT_EQ(query(env, "SELECT 1;").status, 9);
  pid_t const worker = newOne(childrenOf(engine_->pid()), before);
  ASSERT_NE(worker, 0);
  for (char const* text :
       {"SELECT zeroblob(1000000000);", "SELECT length(zeroblob(1000000000) || 'x');",
        "SELECT length(group_concat(hex(zeroblob(100)))) FROM (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 "
        "FROM c WHERE x < 200000) SELECT x FROM c);"}) {
    SCOPED_TRACE(text);
    Result r = query(env, text);
    EXPECT_EQ(r.status, -1);
    EXPECT_NE(r.error.find("StatementMemory"), std::string::npos) << r.error;
  }
  // The peak of the worker's resident memory, in KiB.
  EXPECT_LT(zftest::processStatusNumber(worker, "VmHWM:"), 128 * 1024) << "the worker held more than its bound";
  EXPECT_EQ(query(env, "SELECT 5 * 5;").rows, (Rows{{Val::num(25)}}));
}

// The worker of a client that sends nothing sleeps until it does: no timer
// wakes it (it used to be woken every second, so that 2,000 idle clients
// kept the processors busy).
TEST_F(Hostile, AnIdleClientsWorkerIsNeverWoken) {
  std::vector<pid_t> const before = childrenOf(engine_->pid());
  Environ env;
  ASSERT_EQ(query(env, "SELECT 1;").status, 9);
  pid_t const worker = newOne(childrenOf(engine_->pid()), before);
  ASSERT_NE(worker, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The times the worker went to sleep of its own (each wake-up ends in one).
  auto const sleepsOf = [](pid_t pid) { return zftest::processStatusNumber(pid, "voluntary_ctxt_switches:"); };
  int64_t const asleep = sleepsOf(worker);
  ASSERT_GE(asleep, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_EQ(sleepsOf(worker), asleep) << "the idle worker was woken";
  EXPECT_EQ(query(env, "SELECT 2;").status, 9);
}

// Functions that reach outside the data are refused with a text that names
// them.
TEST_F(Hostile, FunctionsThatReachOutsideTheDataAreRefused) {
  Environ env;
  for (char const* text :
       {"SELECT hex(fts3_tokenizer('simple'));", "SELECT fts3_tokenizer('mine', x'0102030405060708');",
        "SELECT load_extension('/nonexistent');", "SELECT upper(FTS3_TOKENIZER('porter'));"}) {
    Result r = query(env, text);
    EXPECT_EQ(r.status, -1) << text;
    EXPECT_NE(r.error.find("is not served"), std::string::npos) << text << ": " << r.error;
    EXPECT_TRUE(r.rows.empty()) << text;
  }
  // Functions of the data are served.
  EXPECT_EQ(query(env, "SELECT upper('ab'), hex('A');").rows, (Rows{{Val::text("AB"), Val::text("41")}}));
}

// A statement text of many parts on the client's own queues: the worker
// waits for its other parts where they come, and serves it. (It used to
// wait for the next request instead, and client and worker waited for
// each other for ever.)
TEST_F(Hostile, AStatementInManyPartsIsServed) {
  zftest::RunResult r = zftest::runInChild(
      [] {
        Environ env;
        ZF_CHILD_CHECK(env.connected());
        std::string const text(6000, 'x');
        Result res = query(env, "SELECT length('" + text + "'), '" + text + "';");
        ZF_CHILD_CHECK((res.rows == Rows{{Val::num(6000), Val::text(text)}}));
        return 0;
      },
      60);
  EXPECT_EQ(r.status, 0) << r.err << engine_->log();
}

// A text of more characters than a text can hold: refused with the limit
// in its message, and the command is left without a text (the previous
// one is not run again).
TEST_F(Hostile, ATextTooLongToBeSetLeavesNone) {
  zftest::RawClient raw(engine_->serverId());
  ASSERT_TRUE(raw.ok());
  ASSERT_EQ(raw.connect().status, 0);
  zftest::RawReply r = raw.request(kControl, DBM_ATTACH, environBody());
  ASSERT_TRUE(r.ok && r.result > 0);
  int32_t const env = r.result;
  r = raw.request(env, DBM_ATTACH);
  ASSERT_TRUE(r.ok && r.result > 0);
  int32_t const cmd = r.result;
  auto method = [&](std::vector<uint32_t> const& words) { return raw.request(cmd, DBM_OBJMETHODEXEC, words); };
  ASSERT_EQ(method(Body().w(1).s("SELECT 1;").words()).result, 0);
  ASSERT_EQ(method(Body().w(2).words()).result, 0);
  // Method 1 with a text of 70,000 characters: its length word, then them.
  std::vector<uint32_t> words = {1u, 70000u};
  words.resize(words.size() + 70000 / 4, 0x41414141u);
  r = method(words);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.result, -1);
  r = method(Body().w(8).words());
  ASSERT_TRUE(r.ok && r.result == 0 && !r.body.empty());
  std::string text(reinterpret_cast<char const*>(r.body.data() + 1), r.body[0]);
  EXPECT_NE(text.find("65535"), std::string::npos) << text;
  EXPECT_NE(text.find("70000"), std::string::npos) << text;
  EXPECT_EQ(method(Body().w(0).words()).result, 5);  // made, no text
  EXPECT_EQ(method(Body().w(2).words()).result, -1);
  EXPECT_EQ(method(Body().w(3).words()).result, -1);
}

// A database server that does not answer: the statement ends after the
// worker's bound (its lock wait and half as much again, and five seconds)
// with a text that says so.
TEST_F(Hostile, AServerThatDoesNotAnswerEndsTheStatement) {
  int32_t s = makeSchema("shop");
  Shop shop;
  ASSERT_TRUE(shop.make(s, 5, 5, nullptr));
  publish(s);
  // A lock wait of one second: the worker waits six.
  {
    std::ofstream cfg(db_->configFile(), std::ios::app);
    cfg << "LockWait\t1\n";
  }
  LinePipe go;
  ASSERT_TRUE(go.ok());
  zftest::ChildRun client = zftest::startChild([&go] {
    Environ env;
    ZF_CHILD_CHECK(env.schemaIs(String("shop")) == 0);
    ZF_CHILD_CHECK((query(env, "SELECT count(*) FROM customer;").rows == Rows{{Val::num(5)}}));
    std::printf("ready\n");
    std::fflush(stdout);
    std::string line;
    ZF_CHILD_CHECK(go.get(line));
    Result r = query(env, "SELECT count(*) FROM orders;");
    std::printf("result %d %s\n", int(r.status), r.error.c_str());
    return 0;
  });
  ASSERT_EQ(client.readLine(), "ready");
  ASSERT_EQ(kill(db_->pid(), SIGSTOP), 0);
  go.put("go");
  zftest::RunResult r = client.wait(60);
  kill(db_->pid(), SIGCONT);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("result -1 "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("did not answer"), std::string::npos) << r.out;
}

// An engine that gives one user four clients, against which user A
// (65534) forges Connects in the names of processes of other users.
class Forged : public Hostile {
protected:
  std::string engineConfig() const override { return "ClientsPerUser\t4\n"; }

  // A process of `uid` that lives until stopped: a victim whose pid, uid
  // and gid a forger claims.
  zftest::ChildRun victimOf(uid_t uid, pid_t& pid) {
    LinePipe said;
    zftest::ChildRun v = zftest::startChild([&said, uid] {
      ZF_CHILD_CHECK(setgid(uid) == 0 && setuid(uid) == 0);
      said.put("ready");
      pause();
      return 0;
    });
    std::string line;
    EXPECT_TRUE(said.get(line, 30000));
    pid = v.pid();
    return v;
  }

  // The clients that `uid` opens, each in a process of its own: "ok" for
  // each served, else why it was refused. They stay until `held` goes.
  std::vector<std::string> clientsOf(uid_t uid, int count, std::vector<zftest::ChildRun>& held) {
    LinePipe said;
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) {
      held.push_back(servedClient(said, uid));
      std::string line;
      out.push_back(said.get(line, 30000) ? line : "no answer");
    }
    return out;
  }

  // The engine's workers that run as `uid`.
  std::vector<pid_t> workersAs(uid_t uid) {
    std::vector<pid_t> as;
    for (pid_t w : childrenOf(engine_->pid()))
      if (zftest::processStatusNumber(w, "Uid:") == int64_t(uid)) as.push_back(w);
    return as;
  }

  // True once none of `queues` is left (within 30 seconds).
  static bool allGone(std::vector<int> const& queues) {
    auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      bool left = false;
      for (int q : queues) {
        struct msqid_ds ds {};
        left = left || msgctl(q, IPC_STAT, &ds) == 0;
      }
      if (!left) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  // The queues of the answers the forger printed ("q r c" a line; another
  // line for a refusal).
  static std::vector<int> answeredQueues(std::string const& out, int* answers = nullptr) {
    std::vector<int> queues;
    int n = 0;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      std::istringstream in(line);
      int a = -1, b = -1, c = -1;
      if (!(in >> a >> b >> c)) continue;
      queues.insert(queues.end(), {a, b, c});
      ++n;
    }
    if (answers) *answers = n;
    return queues;
  }
};

// What the forger does with an answer: it cannot send on the queues it was
// given (they are another user's, or gone already); their ids go to its
// output.
int takeForgedAnswer(zftest::RawReply const& r) {
  if (!(r.ok && r.status == 0 && r.body.size() >= 4 && r.body[0] == MSG_OWN_QUEUES_MARK)) {
    std::printf("refused\n");
    return 0;
  }
  SysVMsgPart m;
  m.mtype = 1;
  ZF_CHILD_CHECK(msgsnd(int(r.body[1]), &m, 12, IPC_NOWAIT) == -1 &&
                 (errno == EACCES || errno == EINVAL || errno == EIDRM));
  std::printf("%d %d %d\n", int(r.body[1]), int(r.body[2]), int(r.body[3]));
  return 0;
}

// User A sends Connects in two parts in the names of a live process of
// user B and of process 1 (root), five each, with a message of its own left
// on the continuation queue, so that the queue's last sender never names
// the Connect's. Each is answered (the forger learns queues it cannot use),
// but no worker runs as B or as root, B and root each still open all four
// of their clients, and the forged clients go with their queues.
TEST_F(Forged, AConnectInTwoPartsInAnotherUsersNameTakesNoSlotAndStartsNoWorker) {
  openConfigurations();
  pid_t victim = 0;
  zftest::ChildRun b = victimOf(kUserB, victim);
  struct Claim {
    int32_t pid;
    uid_t uid;
  } const claims[] = {{int32_t(victim), kUserB}, {1, 0}};
  int32_t const engine = engine_->serverId();
  for (Claim const& claim : claims) {
    SCOPED_TRACE("uid " + std::to_string(claim.uid));
    std::vector<uint32_t> const body =
        zftest::RawClient::connectBody(1101, int32_t(claim.uid), int32_t(claim.uid), std::string(1500, 'p'));
    ASSERT_GT(body.size(), size_t(MSG_PART_WORDS));
    zftest::RunResult forger = zftest::runInChild([&] {
      ZF_CHILD_CHECK(setgid(kUserA) == 0 && setuid(kUserA) == 0);
      zftest::RawClient h(engine);
      ZF_CHILD_CHECK(h.ok());
      // A message nobody takes, under a type no client has.
      ZF_CHILD_CHECK(h.sendRaw('c', 0x3ffffff0L, {1, 2, 3}));
      long const type = connectType(claim.pid);
      h.setClientId(int32_t(type - 1));
      for (int i = 0; i < 5; ++i) {
        ZF_CHILD_CHECK(h.sendRaw('s', type, connectPart(body, type, true)));
        ZF_CHILD_CHECK(h.goAhead(10));
        ZF_CHILD_CHECK(h.sendRaw('c', type, connectPart(body, type, false)));
        if (takeForgedAnswer(h.reply(type, 10)) != 0) return 1;
      }
      return 0;
    });
    ASSERT_EQ(forger.status, 0) << forger.err << engine_->log();
    int answers = 0;
    std::vector<int> const forged = answeredQueues(forger.out, &answers);
    EXPECT_EQ(answers, 5) << forger.out;
    EXPECT_TRUE(workersAs(claim.uid).empty()) << "a forged Connect started a worker as uid " << claim.uid;
    std::vector<zftest::ChildRun> held;
    EXPECT_EQ(clientsOf(claim.uid, 4, held), std::vector<std::string>(4, "ok")) << engine_->log();
    held.clear();
    EXPECT_TRUE(allGone(forged)) << "the forged clients' queues outlived the bound";
  }
  EXPECT_TRUE(engineSays("the process sent no request within 5 seconds")) << engine_->log();
}

// Twelve one-part Connects sent at once in the name of a live process of
// user B: whatever the queue's last sender says of each, none starts a
// worker or takes a slot of B, and at most one waits at a time for B's
// process (each replaces the one before).
TEST_F(Forged, ABurstOfConnectsInAnotherUsersNameTakesNoSlot) {
  openConfigurations();
  pid_t victim = 0;
  zftest::ChildRun b = victimOf(kUserB, victim);
  int32_t const engine = engine_->serverId();
  zftest::RunResult forger = zftest::runInChild([&] {
    ZF_CHILD_CHECK(setgid(kUserA) == 0 && setuid(kUserA) == 0);
    zftest::RawClient h(engine);
    ZF_CHILD_CHECK(h.ok());
    long const type = connectType(int32_t(victim));
    std::vector<uint32_t> const body = zftest::RawClient::connectBody(1101, int32_t(kUserB), int32_t(kUserB));
    std::vector<uint32_t> w = zftest::RawClient::header(type, kControl, DBM_CONNECT, int32_t(body.size()), false);
    w.insert(w.end(), body.begin(), body.end());
    for (int i = 0; i < 12; ++i) ZF_CHILD_CHECK(h.sendRaw('s', type, w));
    for (int i = 0; i < 12; ++i)
      if (takeForgedAnswer(h.reply(type, 10)) != 0) return 1;
    return 0;
  });
  ASSERT_EQ(forger.status, 0) << forger.err << engine_->log();
  std::vector<int> const forged = answeredQueues(forger.out);
  int left = 0;
  for (size_t i = 0; i < forged.size(); i += 3) {
    struct msqid_ds ds {};
    left += msgctl(forged[i], IPC_STAT, &ds) == 0;
  }
  EXPECT_LE(left, 1) << forger.out;
  EXPECT_TRUE(workersAs(kUserB).empty()) << "a forged Connect started a worker as user B";
  std::vector<zftest::ChildRun> held;
  EXPECT_EQ(clientsOf(kUserB, 4, held), std::vector<std::string>(4, "ok")) << engine_->log();
  held.clear();
  EXPECT_TRUE(allGone(forged));
}

// A client shows itself only by a request its own process sent: one whose
// first request another process of the same user sent on its queues goes,
// queues and all, and its process is not served.
TEST_F(Forged, AFirstRequestFromAnotherProcessDropsTheClient) {
  openConfigurations();
  int32_t const engine = engine_->serverId();
  LinePipe said, go;
  ASSERT_TRUE(said.ok() && go.ok());
  zftest::ChildRun claimed = zftest::startChild([&said, &go, engine] {
    ZF_CHILD_CHECK(setgid(kUserA) == 0 && setuid(kUserA) == 0);
    zftest::RawClient c(engine);
    zftest::RawReply r = c.connect();
    ZF_CHILD_CHECK(r.ok && r.status == 0 && c.ownQueues());
    said.put(std::to_string(c.clientId()) + " " + std::to_string(c.requestQueue()));
    std::string line;
    ZF_CHILD_CHECK(go.get(line));
    r = c.request(kControl, DBM_ATTACH, environBody(), 5);
    said.put(r.ok && r.status == 0 && r.result > 0 ? "served" : "not served");
    return 0;
  });
  std::string line;
  ASSERT_TRUE(said.get(line, 30000));
  int32_t id = -1;
  int queue = -1;
  std::istringstream(line) >> id >> queue;
  ASSERT_GE(queue, 0);
  zftest::RunResult other = zftest::runInChild([=] {
    ZF_CHILD_CHECK(setgid(kUserA) == 0 && setuid(kUserA) == 0);
    std::vector<uint32_t> const body = environBody();
    std::vector<uint32_t> w =
        zftest::RawClient::header(long(id) + 1, kControl, DBM_ATTACH, int32_t(body.size()), false);
    w.insert(w.end(), body.begin(), body.end());
    SysVMsgPart m;
    m.mtype = long(id) + 1;
    std::memcpy(m.words, w.data(), w.size() * 4);
    ZF_CHILD_CHECK(msgsnd(queue, &m, w.size() * 4, IPC_NOWAIT) == 0);
    return 0;
  });
  ASSERT_EQ(other.status, 0) << other.err;
  EXPECT_TRUE(engineSays("its first request came from another process")) << engine_->log();
  EXPECT_TRUE(allGone({queue}));
  EXPECT_TRUE(workersAs(kUserA).empty());
  go.put("go");
  ASSERT_TRUE(said.get(line, 30000));
  EXPECT_EQ(line, "not served");
}

// A Connect that another user answers before the engine does, with a
// client id and no queues of the client's own. The client refuses the
// answer at once, saying why, and nothing of it goes through the shared
// queues: not when the forger only answers (the engine refuses requests
// under an id on its shared queue, and the client waited for ever), nor
// when the forger sits in the middle, passing what the client sends to the
// engine as itself and the answers back (the client was served, its
// statements read and run by the forger). A Connect whose answer another
// user took fails within its bound, saying so.
TEST_F(Forged, AConnectAnswerWithoutOwnQueuesIsRefusedAtOnce) {
  openConfigurations();
  int32_t const engine = engine_->serverId();
  constexpr int32_t kForgedId = 77;
  enum class Forger { Answers, InTheMiddle, TakesTheAnswer };
  struct Case {
    char const* what;
    Forger forger;
    char const* says;  // the client's refusal
  } const cases[] = {
      {"a forged answer alone", Forger::Answers, "offers no queues of this client's own"},
      {"a forger in the middle", Forger::InTheMiddle, "offers no queues of this client's own"},
      {"the engine's answer taken", Forger::TakesTheAnswer, "did not answer in time"},
  };
  for (Case const& k : cases) {
    SCOPED_TRACE(k.what);
    bool const inTheMiddle = k.forger == Forger::InTheMiddle;
    LinePipe gate, said, posted, stop;
    ASSERT_TRUE(gate.ok() && said.ok() && posted.ok() && stop.ok());
    zftest::ChildRun victim = zftest::startChild([&] {
      ZF_CHILD_CHECK(setgid(kUserB) == 0 && setuid(kUserB) == 0);
      std::string line;
      ZF_CHILD_CHECK(gate.get(line));
      Environ e;
      if (e.connected())
        said.put("served: " + std::to_string(query(e, "SELECT 40 + 2;").rows.size()) + " row");
      else
        said.put("refused: " + std::string(toCharPtr(e.errorDesc())));
      return 0;
    });
    pid_t const victimPid = victim.pid();
    zftest::ChildRun forger = zftest::startChild([&] {
      ZF_CHILD_CHECK(setgid(kUserA) == 0 && setuid(kUserA) == 0);
      zftest::RawClient shared(engine), own(engine);
      ZF_CHILD_CHECK(shared.ok() && own.ok());
      if (inTheMiddle) ZF_CHILD_CHECK(own.connect().ok && own.ownQueues());
      long const connType = connectType(int32_t(victimPid));
      SysVMsgPart m;
      if (k.forger == Forger::TakesTheAnswer) {
        // Waiting for the answer's type before the Connect is sent, the
        // forger is handed the engine's answer first.
        // Its threads' system calls are shown to this process once the
        // change of user has not made it undumpable.
        ZF_CHILD_CHECK(prctl(PR_SET_DUMPABLE, 1) == 0);
        std::atomic<pid_t> taker{0};
        std::thread([&] {
          taker = pid_t(::syscall(SYS_gettid));
          SysVMsgPart taken;
          while (msgrcv(shared.replyQueue(), &taken, MSG_PART_BYTES, connType, 0) < 0 && errno == EINTR) {}
        }).detach();
        ZF_CHILD_CHECK(blockedIn(taker, SYS_msgrcv));
      } else {
        // The answer waits on the shared reply queue before the Connect is sent.
        m.mtype = connType;
        std::vector<uint32_t> const h = zftest::RawClient::header(connType, kForgedId, 0, 0, false);
        std::memcpy(m.words, h.data(), 12);
        ZF_CHILD_CHECK(msgsnd(shared.replyQueue(), &m, 12, IPC_NOWAIT) == 0);
      }
      posted.put("posted");
      // In the middle: the client's requests, taken by a receiver that waits
      // for its type on the shared queue (it gets them before the engine),
      // go to the engine on the forger's own queues; continuation parts and
      // answers are passed on as they come.
      std::atomic<int> passed{0};
      long const victimType = long(kForgedId) + 1;
      auto pass = [&](int from, long type, int to, long asType) {
        SysVMsgPart p;
        ssize_t const r = msgrcv(from, &p, MSG_PART_BYTES, type, IPC_NOWAIT);
        if (r < 0) return false;
        p.mtype = asType;
        if (r >= 4) p.words[0] = uint32_t(asType);
        return msgsnd(to, &p, size_t(r), 0) == 0;
      };
      if (inTheMiddle) {
        std::thread([&] {
          for (;;) {
            SysVMsgPart p;
            ssize_t const r = msgrcv(shared.requestQueue(), &p, MSG_PART_BYTES, victimType, 0);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) return;
            p.mtype = own.ownType();
            if (r >= 4) p.words[0] = uint32_t(own.ownType());
            if (msgsnd(own.requestQueue(), &p, size_t(r), 0) == 0) ++passed;
          }
        }).detach();
      }
      std::string line;
      for (auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(40);
           std::chrono::steady_clock::now() < end && !stop.get(line, 1);) {
        if (!inTheMiddle) continue;
        if (pass(shared.continuationQueue(), victimType, own.continuationQueue(), own.ownType())) ++passed;
        pass(own.replyQueue(), own.ownType(), shared.replyQueue(), victimType);
      }
      std::printf("passed %d\n", passed.load());
      std::fflush(stdout);
      _exit(0);
    });
    std::string line;
    ASSERT_TRUE(posted.get(line, 30000)) << forger.stop().err;
    gate.put("go");
    ASSERT_TRUE(said.get(line, 60000)) << "the client waits on the forged answer";
    EXPECT_EQ(line.rfind("refused: ", 0), 0u) << line;
    EXPECT_NE(line.find(k.says), std::string::npos) << line;
    stop.put("stop");
    zftest::RunResult const f = forger.wait(60);
    EXPECT_EQ(f.out, "passed 0\n") << "the client's requests went through the forger";
  }
}

// Connects waiting for their processes are bounded in all: 257 processes
// of user A, all made first, connect at once (well within the time a
// Connect waits) and none sends a request; once all are answered, no more
// than 256 wait.
class ManyClients : public Forged {
protected:
  std::string engineConfig() const override { return "ClientsPerUser\t4096\n"; }
};

TEST_F(ManyClients, ConnectsWaitingForTheirProcessesAreBoundedInAll) {
  openConfigurations();
  int32_t const engine = engine_->serverId();
  zftest::RunResult r = zftest::runInChild(
      [&] {
        ZF_CHILD_CHECK(setgid(kUserA) == 0 && setuid(kUserA) == 0);
        LinePipe said;
        std::vector<pid_t> own;
        std::vector<int> requestQueues;
        struct Ender {
          std::vector<pid_t>& own;
          ~Ender() {
            for (pid_t p : own) kill(p, SIGKILL);
            for (pid_t p : own) waitpid(p, nullptr, 0);
          }
        } ender{own};
        // The processes wait at the gate until its writing end closes.
        int gate[2] = {-1, -1};
        ZF_CHILD_CHECK(pipe(gate) == 0);
        for (int i = 0; i < 257; ++i) {
          pid_t p = fork();
          if (p == 0) {
            close(gate[1]);
            zftest::RawClient c(engine);
            char b = 0;
            while (read(gate[0], &b, 1) < 0 && errno == EINTR) {}
            zftest::RawReply a = c.connect();
            said.put(a.ok && a.status == 0 && c.ownQueues() ? std::to_string(c.requestQueue()) : "refused");
            pause();
            _exit(0);
          }
          ZF_CHILD_CHECK(p > 0);
          own.push_back(p);
        }
        close(gate[1]);
        for (int i = 0; i < 257; ++i) {
          std::string line;
          ZF_CHILD_CHECK(said.get(line, 30000) && line != "refused");
          requestQueues.push_back(std::stoi(line));
        }
        auto const alive = [](int q) {
          struct msqid_ds ds {};
          return msgctl(q, IPC_STAT, &ds) == 0;
        };
        ZF_CHILD_CHECK(std::count_if(requestQueues.begin(), requestQueues.end(), alive) <= 256);
        return 0;
      },
      180);
  EXPECT_EQ(r.status, 0) << r.err << engine_->log();
}

}  // namespace
