// Forked test bodies: see ChildRun.h.
#include "ChildRun.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <utility>

namespace zftest {

namespace {

// Forks a child running `body` with its output on two pipes; returns the
// child's id and the parent's read ends. A peer is killed when its parent dies.
pid_t forkChild(std::function<int()> const& body, bool peer, int& outFd, int& errFd) {
  int outPipe[2], errPipe[2];
  // Both pipes are close-on-exec; the dup2 copies on descriptors 1 and 2 are not, so only those
  // reach a program the body executes.
  if (pipe2(outPipe, O_CLOEXEC) || pipe2(errPipe, O_CLOEXEC)) throw std::runtime_error("pipe failed");
  // Flushing first keeps stdio output buffered before the fork from being written twice, once by
  // each process.
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (peer) prctl(PR_SET_PDEATHSIG, SIGKILL);
    int nullFd = open("/dev/null", O_RDONLY);
    if (nullFd >= 0) dup2(nullFd, 0);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    // Only descriptors 1 and 2 lead to the pipes, so a process that closes or
    // redirects them (a daemon) lets the parent see the end of the output.
    for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1], nullFd})
      if (fd > 2) close(fd);
    int code = body();
    std::fflush(nullptr);
    // `_exit` skips exit handlers and static destructors in the child's copy of the test process,
    // and only the low 8 bits reach the parent, so 257 reads as 1.
    _exit(code & 255);
  }
  // The parent drops its write ends; otherwise its own copies would keep the pipes open and its
  // reads would never see the end of the output.
  close(outPipe[1]);
  close(errPipe[1]);
  outFd = outPipe[0];
  errFd = errPipe[0];
  return pid;
}

}  // namespace

bool runnableAs(uid_t uid, gid_t gid, std::string const& path) {
  return statusOfChild([&]() {
           // This runs in a child, so changing identity never touches the test process. The group
           // is set before the user because a process that has dropped its user may not change its
           // group. Any failure gives false.
           if (setgid(gid) != 0 || setuid(uid) != 0) return 1;
           return access(path.c_str(), X_OK) == 0 ? 0 : 1;
         }) == 0;
}

RunResult runInChild(std::function<int()> const& body, int timeoutSec) {
  int outFd = -1, errFd = -1;
  // Not a peer: this child gets no death signal, because the parent waits for it right here.
  pid_t pid = forkChild(body, false, outFd, errFd);
  return collectChild(pid, outFd, errFd, -1, "", timeoutSec);
}

int statusOfChild(std::function<int()> const& body, int timeoutSec) {
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    int code = body();
    std::fflush(nullptr);
    _exit(code & 255);
  }
  int st = 0;
  // `time` counts whole seconds and the test is `>`, so a child may run up to about one second
  // past `timeoutSec` before the kill. The loop polls every 10 ms.
  time_t deadline = time(nullptr) + timeoutSec;
  for (;;) {
    pid_t w = waitpid(pid, &st, WNOHANG);
    // A waitpid error other than EINTR ends the loop with `st` still 0, so the result is 0.
    if (w == pid || (w < 0 && errno != EINTR)) break;
    if (time(nullptr) > deadline) {
      kill(pid, SIGKILL);
      while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {}
      break;
    }
    usleep(10000);
  }
  // For example, a child ended by SIGKILL (9) gives 137.
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

ChildRun startChild(std::function<int()> const& body) {
  ChildRun c;
  c.pid_ = forkChild(body, true, c.out_, c.err_);
  return c;
}

// The source is left holding -1 everywhere, so its destructor does nothing.
ChildRun::ChildRun(ChildRun&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)), out_(std::exchange(o.out_, -1)), err_(std::exchange(o.err_, -1)) {}

ChildRun& ChildRun::operator=(ChildRun&& o) noexcept {
  if (this != &o) {
    // The child this handle already owns is killed and reaped before it takes over the other one.
    if (pid_ > 0) stop();
    pid_ = std::exchange(o.pid_, -1);
    out_ = std::exchange(o.out_, -1);
    err_ = std::exchange(o.err_, -1);
  }
  return *this;
}

ChildRun::~ChildRun() {
  if (pid_ > 0) stop();
}

RunResult ChildRun::wait(int timeoutSec) {
  if (pid_ <= 0) return RunResult();
  RunResult r =
      collectChild(std::exchange(pid_, -1), std::exchange(out_, -1), std::exchange(err_, -1), -1, "", timeoutSec);
  return r;
}

RunResult ChildRun::stop() {
  RunResult r;
  if (pid_ <= 0) return r;
  kill(pid_, SIGKILL);
  int st = 0;
  // SIGKILL cannot be caught, so this blocking wait returns once the child is gone. EINTR only
  // retries it.
  while (waitpid(pid_, &st, 0) < 0 && errno == EINTR) {}
  pid_ = -1;
  r.signalled = WIFSIGNALED(st);
  r.status = r.signalled ? 128 + WTERMSIG(st) : WEXITSTATUS(st);
  // Take what is already in the pipes, then close them.
  for (int* fd : {&out_, &err_}) {
    // Non-blocking mode makes read return at once on an empty pipe even while a process started by
    // the child still holds the write end. The loop then stops on end of output (0) or on EAGAIN
    // (-1).
    fcntl(*fd, F_SETFL, fcntl(*fd, F_GETFL) | O_NONBLOCK);
    char buf[4096];
    ssize_t got;
    while ((got = read(*fd, buf, sizeof buf)) > 0) (fd == &out_ ? r.out : r.err).append(buf, size_t(got));
    close(std::exchange(*fd, -1));
  }
  return r;
}

std::string ChildRun::readLine(int timeoutSec) {
  std::string line;
  auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSec);
  for (char c; out_ >= 0;) {
    if (timeoutSec >= 0) {
      auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      pollfd p{out_, POLLIN, 0};
      // Time already used up counts as a timeout without polling. Errors other than EINTR fall
      // through to read.
      int const rc = left.count() > 0 ? poll(&p, 1, int(left.count())) : 0;
      if (rc == 0) break;
      if (rc < 0 && errno == EINTR) continue;
    }
    // Reading one byte at a time takes nothing past the newline out of the pipe, so later calls
    // and wait still see the rest. End of output or a read error ends the line early.
    if (read(out_, &c, 1) != 1 || c == '\n') break;
    line += c;
  }
  return line;
}

}  // namespace zftest
