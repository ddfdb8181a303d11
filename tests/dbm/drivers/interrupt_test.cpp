// The torture drivers stopped by INT or TERM in the middle of a run: each
// ends its writers and servers and removes what it made, as at the end of a
// run, whatever handlers of those signals the run-time library's start-up
// set. Each run's temporary directories go under a TMPDIR of the test's
// own, which must be empty once the driver has ended.
#include <gtest/gtest.h>

#include "ChildRun.h"
#include "TestSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;

TEST(TortureDrivers, AnInterruptedRunRemovesWhatItMade) {
  if (geteuid() != 0) GTEST_SKIP() << "the servers must be started by root";
  struct Case {
    char const* program;
    char const* count;  // seconds or rounds: more than the run is given
    int sig;
  } const cases[] = {
      {"omdbtorture", "120", SIGINT},
      {"multitorture", "50", SIGTERM},
      {"convtorture", "50", SIGINT},
      {"zxdbkill", "1000", SIGTERM},
  };
  for (Case const& k : cases) {
    SCOPED_TRACE(k.program);
    zftest::TempDir tmp, logs;
    std::string const program = std::string(ZF_DRIVER_DIR) + "/" + k.program;
    std::string const log = logs.file("log");
    zftest::ChildRun run = zftest::startChild([&] {
      setenv("TMPDIR", tmp.path().c_str(), 1);
      setenv("ZF_BIN_DIR", ZF_BIN_DIR, 1);
      setenv("DATADIR", ZF_DATA_DIR, 1);
      setenv("LANGUAGE", "english", 1);
      int const fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd >= 0) dup2(fd, 1), dup2(fd, 2);
      char const* argv[] = {program.c_str(), k.count, nullptr};
      execv(argv[0], const_cast<char**>(argv));
      return 127;
    });
    // Well into the run: its first processes started, and a moment more.
    auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (zftest::childProcesses(run.pid()).empty() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_FALSE(zftest::childProcesses(run.pid()).empty()) << zftest::readFile(log);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ASSERT_EQ(kill(run.pid(), k.sig), 0);
    zftest::RunResult const r = run.wait(180);
    std::string const said = zftest::readFile(log);
    EXPECT_FALSE(r.signalled) << said;
    EXPECT_TRUE(r.status == 0 || r.status == 1) << r.status << "\n" << said;
    for (auto const& e : fs::directory_iterator(tmp.path())) {
      ADD_FAILURE() << e.path() << " was left\n" << said;
      fs::remove_all(e.path());
    }
  }
}

}  // namespace
