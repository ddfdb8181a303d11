// Clients of one engine: each has its own schema and statements, a killed
// client's worker ends, and an engine started by root serves a user only
// what the database server grants that user.
#include "EngineFixture.h"

#include "ChildRun.h"
#include "RawClient.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

using namespace qetest;

namespace {

constexpr int32_t kControl = 0x70000000;

// A table "items" of n records (number key) in `schema`.
void items(int32_t schema, int n, char const* label) {
  KeyedTable t = makeKeyed(schema, "items", 6, "label", 1, 10);
  ASSERT_GE(t.t, 0);
  BeginTransaction();
  for (int i = 1; i <= n; ++i) addKeyed(t, std::to_string(i), label);
  EndTransaction();
}

class Clients : public EngineFixture {};

TEST_F(Clients, TwoClientsAtOnceEachSeeTheirOwnSchemaAndStatements) {
  int32_t a = makeSchema("first");
  items(a, 3000, "first");
  int32_t b = makeSchema("second");
  items(b, 7, "second");
  publish(a);
  publish(b);

  // The other client is a process of its own (made before this one's
  // connection, which it must not share); it runs when told, while this
  // client's statement is open, on the other schema.
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  zftest::ChildRun other = zftest::startChild([&go] {
    close(go[1]);
    char c = 0;
    ZF_CHILD_CHECK(read(go[0], &c, 1) == 1);
    Environ e;
    ZF_CHILD_CHECK(e.connected());
    ZF_CHILD_CHECK(e.schemaIs(String("second")) == 0);
    Result r = query(e, "SELECT count(*), min(label) FROM items;");
    ZF_CHILD_CHECK(r.status == 9);
    ZF_CHILD_CHECK((r.rows == Rows{{Val::num(7), Val::text("second")}}));
    return 0;
  });
  close(go[0]);

  Environ env;
  ASSERT_EQ(env.schemaIs(String("first")), 0);
  ZQLCmd cmd(env);
  cmd.set(String("SELECT k, label FROM items ORDER BY k;"));
  ASSERT_EQ(cmd.parse(), 0);
  ASSERT_EQ(cmd.startRun(), 0);
  ASSERT_EQ(cmd.run(), 0);
  ASSERT_TRUE(cmd.hasOutput());
  ASSERT_EQ(cmd.getRow(), 0);  // the first batch, the rest still to come
  ASSERT_EQ(write(go[1], "g", 1), 1);
  close(go[1]);
  zftest::RunResult r = other.wait();
  EXPECT_EQ(r.status, 0) << r.err;

  int32_t n = 1;
  while (cmd.getRow() == 0) {
    ++n;
    String label;
    cmd.columnValue(1, label);
    ASSERT_EQ(std::string(toCharPtr(label)), "first");
  }
  EXPECT_EQ(n, 3000);
  EXPECT_EQ(query(env, "SELECT count(*) FROM items;").rows, (Rows{{Val::num(3000)}}));
}

TEST_F(Clients, AClientKilledMidStatementLeavesItsWorkerGoneAndNoLock) {
  int32_t s = makeSchema("shop");
  Shop shop;
  ASSERT_TRUE(shop.make(s, 20, 400, nullptr));
  publish(s);
  std::vector<pid_t> before = childrenOf(engine_->pid());
  zftest::ChildRun child = zftest::startChild([] {
    Environ e;
    ZF_CHILD_CHECK(e.schemaIs(String("shop")) == 0);
    std::printf("connected\n");
    std::fflush(stdout);
    // Minutes of work: every pair of orders scans the orders again.
    query(e, "SELECT count(*) FROM orders a, orders b, orders c WHERE a.total + b.total + c.total < 0;");
    return 0;
  });
  ASSERT_EQ(child.readLine(), "connected");
  std::vector<pid_t> workers = childrenOf(engine_->pid());
  ASSERT_EQ(workers.size(), before.size() + 1);
  pid_t const worker = newOne(workers, before);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // well into the statement
  auto killed = std::chrono::steady_clock::now();
  child.stop();
  while (!gone(worker) && std::chrono::steady_clock::now() - killed < std::chrono::seconds(5))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count();
  EXPECT_TRUE(gone(worker));
  EXPECT_LE(secs, 3.0);
  // The database server holds no lock and no client of the worker.
  zftest::RawClient raw(db_->serverId());
  ASSERT_TRUE(raw.ok());
  ASSERT_EQ(raw.connect().status, 0);
  zftest::RawReply m = raw.request(kControl, DBM_MONITOR);
  ASSERT_TRUE(m.ok && m.body.size() >= 6);
  EXPECT_EQ(m.body[4], 0u);  // table locks
  EXPECT_EQ(m.body[5], 0u);  // record locks
  // The engine goes on serving.
  Environ env;
  EXPECT_EQ(query(env, "SELECT 1 + 1;").rows, (Rows{{Val::num(2)}}));
}

TEST_F(Clients, AnEngineStartedByRootServesAUserWhatTheServerGrantsThatUser) {
  int32_t s = makeSchema("priv");
  items(s, 3, "open");
  KeyedTable secret = makeKeyed(s, "secret", 6);
  ASSERT_GE(secret.t, 0);
  addKeyed(secret, "1");
  // Everybody may attach the schema and read items; secret grants nothing.
  s_schema* sp = _GetSchPtr(s);
  s_table* open = _GetTabPtr(FindDbTable(s, "items"));
  ASSERT_TRUE(sp != nullptr && open != nullptr);
  int32_t schPrivs[1] = {dbPrivEntry(0xFFFF, DB_PRIV_EVERYONE, DB_SCH_READ)};
  int32_t tabPrivs[1] = {dbPrivEntry(0xFFFF, DB_PRIV_EVERYONE, DB_TAB_SELECT)};
  int32_t* oldSch = sp->d.privs;
  uint16_t oldSchN = sp->d.nprivs;
  int32_t* oldTab = open->d.privs;
  uint16_t oldTabN = open->d.nprivs;
  sp->d.privs = schPrivs;
  sp->d.nprivs = 1;
  open->d.privs = tabPrivs;
  open->d.nprivs = 1;
  EXPECT_EQ(_FlushTabPrivileges(sp), 1);
  EXPECT_EQ(_FlushSchPrivileges(sp), 1);
  sp->d.privs = oldSch;
  sp->d.nprivs = oldSchN;
  open->d.privs = oldTab;
  open->d.nprivs = oldTabN;
  publish(s);

  // The user reads the servers' configurations as a client does.
  for (std::string const& p : {dir_->path(), dir_->file("servers")}) chmod(p.c_str(), 0755);
  for (char const* f : {"servers/omsrv.sv", "servers/qeng.sv"}) chmod(dir_->file(f).c_str(), 0644);
  zftest::RunResult user = zftest::runInChild([] {
    // nobody: no account of the test's files can be its.
    ZF_CHILD_CHECK(setgid(65534) == 0 && setuid(65534) == 0);
    Environ e;
    ZF_CHILD_CHECK(e.connected());
    ZF_CHILD_CHECK(e.schemaIs(String("priv")) == 0);
    Result ok = query(e, "SELECT count(*) FROM items;");
    ZF_CHILD_CHECK(ok.status == 9);
    ZF_CHILD_CHECK((ok.rows == Rows{{Val::num(3)}}));
    Result refused = query(e, "SELECT count(*) FROM secret;");
    ZF_CHILD_CHECK(refused.status == -1);
    ZF_CHILD_CHECK(refused.error.find("privilege") != std::string::npos);
    return 0;
  });
  EXPECT_EQ(user.status, 0) << user.err << engine_->log();

  // Root (whose connection is made after the user's process) reads both.
  Environ env;
  ASSERT_EQ(env.schemaIs(String("priv")), 0);
  EXPECT_EQ(query(env, "SELECT count(*) FROM secret;").rows, (Rows{{Val::num(1)}}));
}

TEST_F(Clients, AClientThatDisconnectsLeavesNoWorker) {
  std::vector<pid_t> before = childrenOf(engine_->pid());
  {
    Environ env;
    ASSERT_TRUE(env.connected());
    EXPECT_EQ(childrenOf(engine_->pid()).size(), before.size() + 1);
  }
  // The Environ's end disconnects: its worker ends.
  auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (childrenOf(engine_->pid()).size() != before.size() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(childrenOf(engine_->pid()).size(), before.size());
}

// An engine started by a user serves that user only.
TEST_F(Clients, AnEngineStartedByAUserServesThatUserOnly) {
  constexpr uid_t kNobody = 65534;
  std::string const program = zftest::binPath("qengine"), home = dir_->path();
  if (!zftest::runnableAs(kNobody, kNobody, program)) GTEST_SKIP() << "user 65534 cannot reach " << program;
  zftest::TestServer mine(*dir_, "quser", "Schemas\tEnviron\n");  // its configuration and queues
  for (std::string const& p : {dir_->path(), dir_->file("servers")}) chmod(p.c_str(), 0755);
  chmod(mine.configFile().c_str(), 0644);
  pid_t const parent = getpid();
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    int nul = open("/dev/null", O_RDWR);
    if (nul >= 0) dup2(nul, 0), dup2(nul, 1), dup2(nul, 2);
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(126);
    setenv("OMBREL", home.c_str(), 1);
    char const* av[] = {program.c_str(), "-f", "quser", nullptr};
    execv(av[0], const_cast<char**>(av));
    _exit(127);
  }
  bool ready = false;
  for (int i = 0; i < 1000 && !ready; ++i) {
    ready = mine.ready();
    if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(ready);
  if (ready) {
    // Root is another user here: refused.
    zftest::RawClient root(mine.serverId());
    ASSERT_TRUE(root.ok());
    zftest::RawReply r = root.connect();
    EXPECT_TRUE(r.ok);
    EXPECT_NE(r.status, 0);
    // The engine's own user is served.
    zftest::RunResult user = zftest::runInChild([&mine] {
      ZF_CHILD_CHECK(setgid(kNobody) == 0 && setuid(kNobody) == 0);
      zftest::RawClient c(mine.serverId());
      ZF_CHILD_CHECK(c.ok());
      zftest::RawReply a = c.connect();
      ZF_CHILD_CHECK(a.ok && a.status == 0);
      return 0;
    });
    EXPECT_EQ(user.status, 0) << user.err;
  }
  kill(pid, SIGTERM);
  int st = 0;
  waitpid(pid, &st, 0);
  EXPECT_FALSE(mine.ipcExists());
}

}  // namespace
