// TestServer: a real ombrel process in a temporary server directory.
#include "TestServer.h"

#include "Leftovers.h"
#include "RawClient.h"
#include "SysVEndpoint.h"

#include <zfound/MsgHeader.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/prctl.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

namespace zftest {

namespace {

// The System V key of one server object: the id shifted left by eight, with `what` in the low
// byte. For id 5 and 's' (0x73) the key is 0x573; `what` 0 gives the semaphore set's key.
key_t keyOf(int32_t id, int what) { return key_t((uint32_t(id) << 8) | uint32_t(what)); }

// OMBREL always names the server directory. DATADIR and LANGUAGE are passed on only when the test
// process has them set.
std::map<std::string, std::string> serverEnv(std::string const& dir) {
  std::map<std::string, std::string> env = {{"OMBREL", dir}};
  for (char const* v : {"DATADIR", "LANGUAGE"})
    if (char const* s = getenv(v)) env[v] = s;
  return env;
}

}  // namespace

// own_ is declared before dir_, so it is built first and dir_ can take its address. Each server
// gets a fresh uniqueServerId().
TestServer::TestServer(std::string name, std::string const& extraKeys)
    : own_(new TempDir), dir_(own_.get()), name_(std::move(name)), id_(uniqueServerId()) {
  init(extraKeys);
}

// The caller owns the directory, and it must outlive this server. own_ stays empty, so nothing
// here removes the directory.
TestServer::TestServer(TempDir& dir, std::string name, std::string const& extraKeys)
    : dir_(&dir), name_(std::move(name)), id_(uniqueServerId()) {
  init(extraKeys);
}

// Anything left under the new id is removed last, so that ready() sees only objects made by the
// process that start() runs.
void TestServer::init(std::string const& extraKeys) {
  logFile_ = dir_->file(name_ + ".out");
  mkdir(dbase().c_str(), 0700);
  writeConfig(extraKeys);
  removeIpc();
}

void TestServer::writeConfig(std::string const& extraKeys) {
  // Each key and its value are separated by a tab, one pair per line. extraKeys is appended as
  // given, so it must bring its own line breaks.
  std::string text = "ServerId\t" + std::to_string(id_) + "\n" + "Dbase\t" + dbase() + "\n" + "DiskConfiguration\t" +
                     dir_->file(name_ + ".disks") + "\n" + "StateFile\t" + stateFile() + "\n" + "RunLogFile\t" +
                     runLogFile() + "\n" + extraKeys;
  dir_->write("servers/" + name_ + ".sv", text);
}

TestServer::~TestServer() {
  kill();
  removeIpc();
}

bool TestServer::start(std::vector<std::string> const& args, int timeoutSec) {
  std::vector<std::string> argv = {binPath(program_), "-f"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(name_);
  std::map<std::string, std::string> env = serverEnv(dir_->path());
  pid_t const parent = getpid();
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // A test that ends without its destructor (killed, timed out) takes its
    // server with it: SIGTERM stops ombrel, which then removes its queues
    // and semaphore set.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died before prctl took effect, no signal will ever come, so the child ends at
    // once with 127.
    if (getppid() != parent) _exit(127);
    // The log is opened in append mode, so log() holds the output of every start of this server.
    // Standard input reads /dev/null.
    int fd = open(logFile_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    int nul = open("/dev/null", O_RDONLY);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    if (nul >= 0) dup2(nul, 0);
    for (auto const& e : env) setenv(e.first.c_str(), e.second.c_str(), 1);
    std::vector<char*> av;
    for (std::string const& a : argv) av.push_back(const_cast<char*>(a.c_str()));
    av.push_back(nullptr);
    execv(av[0], av.data());
    _exit(127);
  }
  pid_ = pid;
  // The process and its id are registered with the sweeper before the wait, so a test that dies
  // while waiting still leaves nothing behind.
  killAtEnd(pid);
  removeAtEnd(id_);
  // The loop polls every 10 ms. With timeoutSec 30 it runs until the clock passes the start second
  // plus 30, which is just under 31 seconds. A process that ends first stops the wait at once.
  time_t end = time(nullptr) + timeoutSec;
  while (time(nullptr) <= end) {
    if (ready()) return true;
    if (!running()) return false;
    usleep(10000);
  }
  return false;
}

int TestServer::wait(int timeoutSec) {
  if (pid_ < 0) return -1;
  time_t end = time(nullptr) + timeoutSec;
  for (;;) {
    int st = 0;
    // With WNOHANG, 0 means the process still runs. A negative result, or the deadline passing,
    // gives -1, and pid_ stays set; for example, SIGKILL (9) reports 137.
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      reaped();
      return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    if (r < 0 || time(nullptr) > end) return -1;
    usleep(10000);
  }
}

int TestServer::stop(int32_t force, int timeoutSec) {
  // Stop is sent only by a connected client. If the queues can't be reached or Connect is refused,
  // the result is -1 and there is no wait.
  RawClient c(id_);
  if (!c.ok()) return -1;
  RawReply r = c.connect();
  if (!r.ok || r.status != 0) return -1;
  c.send(0x70000000, DBM_STOP, {uint32_t(force)});
  return wait(timeoutSec);
}

int TestServer::terminate(int timeoutSec, int sig) {
  if (pid_ < 0) return -1;
  ::kill(pid_, sig);
  return wait(timeoutSec);
}

void TestServer::kill() {
  if (pid_ < 0) return;
  ::kill(pid_, SIGKILL);
  int st = 0;
  waitpid(pid_, &st, 0);
  reaped();
}

void TestServer::reaped() {
  forgetAtEnd(pid_);
  pid_ = -1;
}

bool TestServer::running() {
  if (pid_ < 0) return false;
  int st = 0;
  if (waitpid(pid_, &st, WNOHANG) == pid_) {
    reaped();
    return false;
  }
  return true;
}

std::string TestServer::log() const { return readFile(logFile_); }

RunResult TestServer::run(std::vector<std::string> const& args, int timeoutSec) const {
  std::vector<std::string> argv = {binPath(program_)};
  argv.insert(argv.end(), args.begin(), args.end());
  return runProgram(argv, "", serverEnv(dir_->path()), timeoutSec);
}

void TestServer::removeIpc() const { removeServerObjects(id_); }

bool TestServer::ready() const {
  // Semaphore 0 must be above zero (the running-server lock) and all three queues must exist. A
  // missing set, a zero value or any missing queue gives false.
  int sem = semget(keyOf(id_, 0), 2, 0);
  if (sem < 0 || semctl(sem, 0, GETVAL) <= 0) return false;
  for (int w : {'s', 'c', 'r'})
    if (msgget(keyOf(id_, w), 0) < 0) return false;
  return true;
}

bool TestServer::ipcExists() const { return serverObjectsExist(id_); }

bool TestServer::listsSchema(std::string const& schema) const {
  // The check runs 200 times, 50 ms apart, which is about ten seconds. The search for "<schema>:"
  // starts at the first "Schemas\t" and runs to the end of the file.
  for (int i = 0; i < 200; ++i) {
    std::string cfg = readFile(configFile());
    size_t at = cfg.find("Schemas\t");
    if (at != std::string::npos && cfg.find(schema + ":", at) != std::string::npos) return true;
    usleep(50 * 1000);
  }
  return false;
}

}  // namespace zftest
