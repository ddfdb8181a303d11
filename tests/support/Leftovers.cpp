// The sweeper of what a test process leaves: see Leftovers.h.
//
// The test process talks to its sweeper over a datagram socket, one Note a
// datagram. The sweeper runs in a forked child of a possibly threaded
// process: from the fork on it makes system calls only (no allocation, no
// locks, no stdio), keeping what it is told in fixed arrays.
#include "Leftovers.h"

#include <zfound/OwnQueues.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <initializer_list>

namespace zftest {

namespace {

enum Kind : int32_t { kRemove = 1, kKill = 2, kForget = 3, kQueue = 4 };

struct Note {
  int32_t kind;
  int32_t value;  // a server id (kRemove), a queue id (kQueue) or a process id
  int64_t start;  // the process's start time (kKill)
};

// The start time of process `pid` (field 22 of /proc/<pid>/stat), or -1
// when it is gone or has ended (a zombie). System calls only.
int64_t startTimeOf(pid_t pid) {
  char path[32] = "/proc/";
  char digits[12];
  int n = 0;
  for (uint32_t v = uint32_t(pid); n == 0 || v != 0; v /= 10) digits[n++] = char('0' + v % 10);
  int at = 6;
  while (n > 0) path[at++] = digits[--n];
  for (char const* s = "/stat"; *s != '\0'; ++s) path[at++] = *s;
  path[at] = '\0';
  int const fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char buf[1024];
  ssize_t const got = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (got <= 0) return -1;
  buf[got] = '\0';
  // The name (field 2) may hold blanks and parentheses: the fields after it
  // start after the last ')'.
  char const* p = nullptr;
  for (char const* s = buf; *s != '\0'; ++s)
    if (*s == ')') p = s;
  if (p == nullptr || p[1] != ' ' || p[2] == 'Z' || p[2] == '\0') return -1;
  int field = 3;
  for (p += 2; *p != '\0' && field < 22; ++p)
    if (*p == ' ') ++field;
  if (field != 22) return -1;
  int64_t v = 0;
  while (*p >= '0' && *p <= '9') v = v * 10 + (*p++ - '0');
  return v;
}

// ---- the sweeper's side -----------------------------------------------------------------

constexpr int kMaxIds = 1024;
constexpr int kMaxProcesses = 1024;
int32_t ids[kMaxIds];
int idCount = 0;
int32_t queues[kMaxIds];
int queueCount = 0;
struct Started {
  pid_t pid;
  int64_t start;
};
Started started[kMaxProcesses];
int startedCount = 0;

// Adds `v` to list[0..count) unless it is there or the list is full.
void addOnce(int32_t (&list)[kMaxIds], int& count, int32_t v) {
  for (int i = 0; i < count; ++i)
    if (list[i] == v) return;
  if (count < kMaxIds) list[count++] = v;
}

void take(Note const& n) {
  switch (n.kind) {
    case kRemove: addOnce(ids, idCount, n.value); break;
    case kQueue: addOnce(queues, queueCount, n.value); break;
    case kKill:
      if (startedCount < kMaxProcesses) started[startedCount++] = Started{pid_t(n.value), n.start};
      break;
    case kForget:
      for (int i = startedCount - 1; i >= 0; --i)
        if (started[i].pid == pid_t(n.value)) started[i] = started[--startedCount];
      break;
    default: break;
  }
}

void pause(long ms) {
  timespec t{ms / 1000, (ms % 1000) * 1000000};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {}
}

// Sends `sig` to the registered processes that still run as registered.
void signalStarted(int sig) {
  for (int i = 0; i < startedCount; ++i)
    if (startTimeOf(started[i].pid) == started[i].start) kill(started[i].pid, sig);
}

// Waits up to `ms` milliseconds for every registered process to end.
void awaitStarted(int ms) {
  for (int waited = 0; waited < ms; waited += 20) {
    bool live = false;
    for (int i = 0; i < startedCount && !live; ++i) live = startTimeOf(started[i].pid) == started[i].start;
    if (!live) return;
    pause(20);
  }
}

// The test process has ended: its processes go first (one still running
// could make objects again), asked with SIGTERM (on which a server removes
// its own objects) and killed when still there two seconds later; then the
// objects of its ids.
void finish() {
  signalStarted(SIGTERM);
  awaitStarted(2000);
  signalStarted(SIGKILL);
  awaitStarted(10000);
  for (int i = 0; i < idCount; ++i) removeServerObjects(ids[i]);
  for (int i = 0; i < queueCount; ++i) {
    // Still a private queue: a removed queue's id comes back only after
    // tens of thousands of others were made.
    struct msqid_ds ds {};
    if (msgctl(queues[i], IPC_STAT, &ds) == 0 && ds.msg_perm.__key == IPC_PRIVATE) msgctl(queues[i], IPC_RMID, nullptr);
  }
}

[[noreturn]] void sweep(int in, pid_t test) {
  // Only the end of the test process ends the sweeper: no signal of the
  // terminal or of the test's process group reaches it.
  sigset_t all;
  sigfillset(&all);
  sigprocmask(SIG_SETMASK, &all, nullptr);
  setsid();
  // Nothing of the test's is held open: a runner waits for the end of the
  // test's output, and a lock held through a shared descriptor would stay.
  int const nul = open("/dev/null", O_RDWR);
  for (int fd = 0; fd < 3; ++fd)
    if (nul >= 0 && nul != fd) dup2(nul, fd);
  if (in != 3) {
    dup2(in, 3);
    in = 3;
  }
  syscall(SYS_close_range, 4u, ~0u, 0u);
  // Without a descriptor of the test process (it ended already, or an old
  // system), the end of the socket tells: every holder of its other end ended.
  int const ended = int(syscall(SYS_pidfd_open, test, 0));
  for (;;) {
    pollfd p[2] = {{in, POLLIN, 0}, {ended, POLLIN, 0}};
    int const n = poll(p, ended >= 0 ? 2 : 1, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    if ((p[0].revents & POLLIN) != 0) {
      Note note;
      ssize_t const got = recv(in, &note, sizeof note, 0);
      if (got == 0) break;
      if (got == ssize_t(sizeof note)) take(note);
      continue;
    }
    if (p[0].revents != 0 || (ended >= 0 && p[1].revents != 0)) break;
  }
  // What the test sent just before it ended.
  Note note;
  while (recv(in, &note, sizeof note, MSG_DONTWAIT) == ssize_t(sizeof note)) take(note);
  finish();
  _exit(0);
}

// ---- the test process's side ------------------------------------------------------------

int toSweeper = -1;
pid_t sweeperOf = -1;  // the process toSweeper is the sweeper of

// The socket to this process's sweeper, started at the first call; -1
// when it cannot be started (the test then goes on without it). A forked
// child of the test (a test's other process) gets a sweeper of its own,
// which sweeps when the child ends.
int sweeper() {
  if (toSweeper >= 0 && sweeperOf == getpid()) return toSweeper;
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) return -1;
  pid_t const test = getpid();
  std::fflush(nullptr);
  pid_t const middle = fork();
  if (middle == 0) {
    close(sv[1]);
    // The sweeper is the middle process's child, orphaned at once: no
    // longer in the test's process tree.
    if (fork() == 0) sweep(sv[0], test);
    _exit(0);
  }
  close(sv[0]);
  if (middle < 0) {
    close(sv[1]);
    return -1;
  }
  while (waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {}
  if (toSweeper >= 0) close(toSweeper);
  toSweeper = sv[1];
  sweeperOf = test;
  return toSweeper;
}

void tell(Note const& n) {
  int const fd = sweeper();
  if (fd < 0) return;
  while (send(fd, &n, sizeof n, MSG_NOSIGNAL) < 0 && errno == EINTR) {}
}

}  // namespace

void removeServerObjects(int32_t serverId) {
  OwnQueueRecord::removeLeft(serverId);
  key_t const key = key_t(uint32_t(serverId) << 8);
  for (int what : {'s', 'c', 'r'}) {
    int const q = msgget(key + what, 0);
    if (q >= 0) msgctl(q, IPC_RMID, nullptr);
  }
  int const sem = semget(key, 0, 0);
  if (sem >= 0) semctl(sem, 0, IPC_RMID);
}

bool serverObjectsExist(int32_t serverId) {
  key_t const key = key_t(uint32_t(serverId) << 8);
  for (int what : {'s', 'c', 'r'})
    if (msgget(key + what, 0) >= 0) return true;
  return semget(key, 0, 0) >= 0 || shmget(key + 'q', 0, 0) >= 0;
}

void removeAtEnd(int32_t serverId) { tell(Note{kRemove, serverId, 0}); }

void killAtEnd(pid_t pid) {
  int64_t const start = pid > 0 ? startTimeOf(pid) : -1;
  if (start >= 0) tell(Note{kKill, int32_t(pid), start});
}

void forgetAtEnd(pid_t pid) {
  if (pid > 0 && toSweeper >= 0 && sweeperOf == getpid()) tell(Note{kForget, int32_t(pid), 0});
}

void removeQueueAtEnd(int id) {
  if (id >= 0) tell(Note{kQueue, int32_t(id), 0});
}

PrivateQueue::PrivateQueue(int mode) : id_(msgget(IPC_PRIVATE, IPC_CREAT | mode)) { removeQueueAtEnd(id_); }

PrivateQueue::~PrivateQueue() {
  if (id_ >= 0) msgctl(id_, IPC_RMID, nullptr);
}

}  // namespace zftest
