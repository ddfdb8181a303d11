// A test process that ends without its teardown - killed together with
// every process it started, as a test runner does at a time-out or a stop,
// or ended by a signal - still leaves none of the System V objects it made:
// the servers' queues and semaphore sets, the query engine's record and
// the queues it made for a client, the test's own private queues.
#include <gtest/gtest.h>

#include "ChildRun.h"
#include "Leftovers.h"
#include "RawClient.h"
#include "TestServer.h"

#include <signal.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <thread>

namespace {

bool queueExists(int q) {
  struct msqid_ds ds {};
  return q >= 0 && msgctl(q, IPC_STAT, &ds) == 0;
}

// What the test process in the child made, as it prints it.
struct Made {
  int32_t db = 0, engine = 0;
  int ownQueue = -1;  // a queue the engine made for the child's client
  int privateQ = -1;  // the child's own private queue
  bool any() const {
    return zftest::serverObjectsExist(db) || zftest::serverObjectsExist(engine) || queueExists(ownQueue) ||
           queueExists(privateQ);
  }
};

// Kills `pid` and every process below it with SIGKILL, stopping each
// first, as a test runner ends a test that ran out of time.
void killTree(pid_t pid) {
  kill(pid, SIGSTOP);
  for (pid_t child : zftest::childProcesses(pid)) killTree(child);
  kill(pid, SIGKILL);
}

TEST(Leftovers, ATestProcessEndedWithoutItsTeardownLeavesNoSystemObjects) {
  if (geteuid() != 0) GTEST_SKIP() << "the servers must be started by root";
  struct Case {
    char const* how;
    int sig;  // 0: killTree
  } const cases[] = {
      {"killed with every process below it", 0},
      {"ended by SIGTERM", SIGTERM},
  };
  for (Case const& k : cases) {
    zftest::ChildRun test = zftest::startChild([] {
      zftest::TestServer db("omsrv");
      zftest::TestServer engine(db.dir(), "qeng", "Schemas\tEnviron\n");
      engine.setProgram("qengine");
      ZF_CHILD_CHECK(db.start() && engine.start());
      zftest::RawClient client(engine.serverId());
      ZF_CHILD_CHECK(client.ok() && client.connect().ok && client.ownQueues());
      zftest::PrivateQueue own;
      ZF_CHILD_CHECK(own.id() >= 0);
      std::printf("%d %d %d %d %s\n", int(db.serverId()), int(engine.serverId()), client.replyQueue(), own.id(),
                  db.dir().path().c_str());
      std::fflush(stdout);
      for (;;) pause();
    });
    Made m;
    std::string dir;
    std::istringstream(test.readLine()) >> m.db >> m.engine >> m.ownQueue >> m.privateQ >> dir;
    // The servers' directory is the killed test's to remove: this one does.
    struct RemoveDir {
      std::string const& dir;
      ~RemoveDir() {
        if (!dir.empty()) std::filesystem::remove_all(dir);
      }
    } removeDir{dir};
    ASSERT_TRUE(queueExists(m.ownQueue) && queueExists(m.privateQ)) << k.how << ": " << test.wait(1).err;
    if (k.sig == 0)
      killTree(test.pid());
    else
      kill(test.pid(), k.sig);
    test.wait();
    auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (m.any() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(m.any()) << k.how;
  }
}

}  // namespace
