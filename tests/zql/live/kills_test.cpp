// The program zql when processes die under it: a COMMIT it acknowledged
// outlives the database server killed right after; a worker of the engine
// killed while the client is in a transaction ends the client's next
// statement at once with what happened; and the exit status tells a failed
// run (-bail) and a script that cannot be read.
#include "EngineFixture.h"

#include "ChildRun.h"
#include "ZqlLines.h"
#include "ZqlShop.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

using namespace qetest;
using namespace zqltest;

namespace {

using ZqlKills = ZqlShop;

// The statement that keeps a worker busy until it is stopped.
constexpr char kLongStatement[] =
    "select count(*) from (with recursive c(x) as (select 1 union all select x + 1 from c "
    "where x < 1000000000) select x from c);";

// Ends process `pid` with exit status `status` as if it had called exit
// itself: traced, it is stopped at its next system call, which becomes
// exit_group(status), and let go. (The test runs as root, or the process
// is its descendant.)
bool endWithStatus(pid_t pid, int status) {
#if defined(__x86_64__)
  if (ptrace(PTRACE_ATTACH, pid, nullptr, nullptr) != 0) return false;
  int st = 0;
  if (waitpid(pid, &st, __WALL) != pid || !WIFSTOPPED(st)) return false;
  ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD);
  int sig = 0;
  for (int i = 0; i < 100; ++i) {
    if (ptrace(PTRACE_SYSCALL, pid, nullptr, sig) != 0) return false;
    if (waitpid(pid, &st, __WALL) != pid || !WIFSTOPPED(st)) return false;
    if (WSTOPSIG(st) == (SIGTRAP | 0x80)) {
      user_regs_struct regs{};
      if (ptrace(PTRACE_GETREGS, pid, nullptr, &regs) != 0) return false;
      regs.orig_rax = SYS_exit_group;
      regs.rdi = uint64_t(status);
      if (ptrace(PTRACE_SETREGS, pid, nullptr, &regs) != 0) return false;
      return ptrace(PTRACE_DETACH, pid, nullptr, 0) == 0;
    }
    sig = WSTOPSIG(st) == SIGSTOP ? 0 : WSTOPSIG(st);
  }
  ptrace(PTRACE_DETACH, pid, nullptr, 0);
#else
  (void)pid, (void)status;
#endif
  return false;
}

// Each COMMIT that zql reports done is there after the database server was
// killed (SIGKILL) at once and started again: the commit waited for the
// server's journal on disk.
TEST_F(ZqlKills, ACommitItAcknowledgedOutlivesTheServerKilledAtOnce) {
  constexpr int kRounds = 3;
  for (int i = 1; i <= kRounds; ++i) {
    SCOPED_TRACE(i);
    zftest::RunResult r = zql({"-b", "-command",
                               "database shop; begin; insert into customer values (" + std::to_string(100 + i) +
                                   ", \"kept\", \"Brest\"); commit;"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(errors(r.err), "");
    db_->kill();
    ASSERT_TRUE(db_->start()) << db_->log();
    r = zql({"-b", "-delimited", "-command", "database shop; select count(*) from customer where name = \"kept\";"});
    ASSERT_EQ(errors(r.err), "");
    EXPECT_EQ(r.out, std::to_string(i) + "\n") << "a commit zql reported done was lost";
  }
}

// zql reading statements from a pipe, in a transaction, its worker killed
// between two statements and while a statement runs: that statement, or
// the next, fails at once with the reason; with -bail zql ends there with
// status 1; the change is taken back.
TEST_F(ZqlKills, AKilledWorkerFailsTheStatementWithTheReason) {
  struct Case {
    char const* name;
    char const* statement;  // sent before the worker is ended
    int status;             // the worker ends with this exit status; 0: killed by SIGKILL
    char const* reason;     // what zql tells
  } const cases[] = {
      {"between statements", nullptr, 0, "was killed by signal 9"},
      {"while a statement runs", kLongStatement, 0, "was killed by signal 9"},
      {"ending with a status", nullptr, 3, "ended with status 3"},
  };
  for (Case const& k : cases) {
    SCOPED_TRACE(k.name);
    int in[2];
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    std::string const program = zftest::binPath("zql");
    std::vector<pid_t> const before = childrenOf(engine_->pid());
    zftest::ChildRun run = zftest::startChild([&] {
      dup2(in[0], 0);
      char const* argv[] = {program.c_str(), "-b", "-bail", "-stdin", nullptr};
      execv(argv[0], const_cast<char**>(argv));
      return 127;
    });
    close(in[0]);
    auto const say = [&](std::string const& text) {
      std::string const s = text + "\x01";
      return write(in[1], s.data(), s.size()) == ssize_t(s.size());
    };
    ASSERT_TRUE(say("database shop; begin; update customer set city = \"Killed\" where custno = 1; select 7;"));
    // The names and the row: the transaction is open.
    std::string line;
    for (int i = 0; i < 2; ++i) line = run.readLine(60);
    ASSERT_EQ(line, "7");
    pid_t const worker = newOne(childrenOf(engine_->pid()), before);
    ASSERT_NE(worker, 0);
    if (k.statement != nullptr) {
      ASSERT_TRUE(say(k.statement));
      ASSERT_TRUE(waitForCpu(worker, 300));
    }
    if (k.status == 0)
      ASSERT_EQ(kill(worker, SIGKILL), 0);
    else
      ASSERT_TRUE(endWithStatus(worker, k.status));
    // Between statements, the next goes out once the worker has ended: one
    // sent while it dies can be handed to it by the kernel and lost with it.
    auto const dead = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (k.statement == nullptr && !gone(worker) && std::chrono::steady_clock::now() < dead)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // zql ends (-bail) at the statement that fails, and it may have ended
    // before the rest is written: those writes then meet a pipe no one
    // reads, which must fail them rather than end the test by SIGPIPE.
    struct sigaction ignore {};
    struct sigaction old {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGPIPE, &ignore, &old), 0);
    bool const sent = say("select count(*) from customer;");
    (void)say("select 8;");
    sigaction(SIGPIPE, &old, nullptr);
    // Between statements, zql is alive to take the statement that fails.
    if (k.statement == nullptr) {
      EXPECT_TRUE(sent);
    }
    close(in[1]);
    zftest::RunResult r = run.wait(60);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(k.reason), std::string::npos) << r.err;
    // The engine's log tells it too.
    EXPECT_NE(engine_->log().find(k.reason), std::string::npos) << engine_->log();
    EXPECT_EQ(r.out.find("8"), std::string::npos) << "a statement after the failed one ran: " << r.out;
    // The change is taken back with the transaction, once the database
    // server has found the worker gone.
    auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    do {
      r = zql({"-b", "-delimited", "-command", "database shop; select city from customer where custno = 1;"});
      if (r.out == std::string(Shop::cityOf(1)) + "\n") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    } while (std::chrono::steady_clock::now() < end);
    EXPECT_EQ(r.out, std::string(Shop::cityOf(1)) + "\n") << r.err;
  }
}

// Starts zql running `text` with -b -delimited -command; `worker` is set to
// the engine's worker that serves it (0 when none showed within 10 s).
zftest::ChildRun startZqlText(std::string const& text, pid_t engine, pid_t& worker) {
  std::string const program = zftest::binPath("zql");
  std::vector<pid_t> const before = childrenOf(engine);
  zftest::ChildRun run = zftest::startChild([&] {
    char const* argv[] = {program.c_str(), "-b", "-delimited", "-command", text.c_str(), nullptr};
    execv(argv[0], const_cast<char**>(argv));
    return 127;
  });
  worker = 0;
  for (int i = 0; i < 1000 && worker == 0; ++i) {
    worker = newOne(childrenOf(engine), before);
    if (worker == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return run;
}

// zql running one text (-command, as a script runs it), its worker killed
// while a statement of the text runs, again and again: each run reports
// the failure with its reason (the engine's text naming the kill), never
// an error line without one, and ends.
TEST_F(ZqlKills, EachRunWhoseWorkerIsKilledSaysWhy) {
  for (int round = 1; round <= 14; ++round) {
    SCOPED_TRACE(round);
    pid_t worker = 0;
    zftest::ChildRun run = startZqlText(std::string("database shop; begin; update customer set city = \"Killed\" "
                                                    "where custno = 1; ") +
                                            kLongStatement + " select 8;",
                                        engine_->pid(), worker);
    ASSERT_NE(worker, 0);
    // While the long statement runs, at a different moment each round.
    ASSERT_TRUE(waitForCpu(worker, 200 + 50 * round));
    ASSERT_EQ(kill(worker, SIGKILL), 0);
    zftest::RunResult r = run.wait(60);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> const e = lines(errors(r.err));
    ASSERT_EQ(e.size(), 1u) << r.err;
    EXPECT_NE(e[0].find("was killed by signal 9"), std::string::npos) << e[0];
    EXPECT_EQ(r.out, "") << "a statement after the failed one ran";
  }
}

// The engine itself killed while a statement of the run's text runs: the
// run says why (the engine is no longer running), never a failure without
// a reason.
TEST_F(ZqlKills, ARunWhoseEngineIsKilledSaysWhy) {
  pid_t worker = 0;
  zftest::ChildRun run =
      startZqlText(std::string("database shop; ") + kLongStatement + " select 8;", engine_->pid(), worker);
  ASSERT_NE(worker, 0);
  ASSERT_TRUE(waitForCpu(worker, 300));
  engine_->kill();
  zftest::RunResult r = run.wait(60);
  engine_->removeIpc();
  std::vector<std::string> const e = lines(errors(r.err));
  ASSERT_EQ(e.size(), 1u) << r.err;
  EXPECT_NE(e[0].find("is not running any more"), std::string::npos) << e[0];
  EXPECT_EQ(r.out, "") << "a statement after the failed one ran";
}

// A failed statement ends a -bail run with status 1; without it the run
// goes on and ends with 0. A script that cannot be read ends the run with
// status 1 whatever the options.
TEST_F(ZqlKills, TheExitStatusTellsAFailedRun) {
  std::string const failing = "select 1;\nselect nosuchcolumn from customer;\nselect 2;\n";
  dir_->write("fails.sql", "database shop;\n" + failing);
  zftest::RunResult r = zql({"-b", "-delimited", dir_->file("fails.sql")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(errors(r.err), "");
  r = zql({"-b", "-bail", "-delimited", "-command", "database shop; select nosuchcolumn from customer;",
           dir_->file("fails.sql")});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, "") << "the script after the failed command ran";
  r = zql({"-b", "-bail", "-stdin"}, "select 1;\x01select nosuchcolumn;\x01select 2;\x01");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out.find("2"), std::string::npos) << r.out;
  // Not there, not of the extension, not readable (a directory).
  ::mkdir(dir_->file("adir.sql").c_str(), 0700);
  for (std::string const& script :
       {dir_->file("nosuch.sql"), dir_->file("notes.txt"), dir_->file("adir.sql"), std::string("nosuchname")}) {
    SCOPED_TRACE(script);
    r = zql({"-b", script});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(errors(r.err), "");
  }
}

}  // namespace
