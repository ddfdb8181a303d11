#include <zfound/QueueWait.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/msg.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// The processors this process may run on.
int32_t processors() {
  static int32_t const n = [] {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return int32_t(CPU_COUNT(&set));
    long const online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? int32_t(online) : 1;
  }();
  return n;
}

// The tasks ready to run on the machine now (the fourth field of
// /proc/loadavg, "running/total", counts the reader too); -1 when it
// cannot be read.
int32_t runnable() {
  int const fd = open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char text[128];
  ssize_t const n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return -1;
  text[n] = '\0';
  char const* p = text;
  for (int field = 0; field < 3 && p != nullptr; ++field) {
    p = std::strchr(p, ' ');
    if (p != nullptr) ++p;
  }
  return p != nullptr ? int32_t(std::strtol(p, nullptr, 10)) : -1;
}

std::atomic<int32_t (*)()> source{&runnable};  // the count of tasks ready to run
std::atomic<int64_t> lookedAt{INT64_MIN / 2};  // when it was last looked at (never yet)
std::atomic<bool> busy{false};                 // what that look found

}  // namespace

void QueueWait::loadSource(int32_t (*count)()) {
  source.store(count != nullptr ? count : &runnable);
  lookedAt.store(INT64_MIN / 2);
}

bool QueueWait::crowded() {
  int64_t const now = monotonicNs();
  if (now - lookedAt.load(std::memory_order_relaxed) >= kCrowdCheckNs) {
    lookedAt.store(now, std::memory_order_relaxed);
    busy.store(source.load()() > processors(), std::memory_order_relaxed);
  }
  return busy.load(std::memory_order_relaxed);
}

void QueueWait::pause(int64_t spunNs) {
  if (spunNs >= kYieldAfterNs) {
    // The process that owes the message may be waiting for this processor:
    // where processes outnumber processors, or where the scheduler left it
    // on this one after a pause.
    sched_yield();
    return;
  }
  // Leaves the queue's lock to the sender for a moment.
  for (int i = 0; i < 16; ++i) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    asm volatile("" ::: "memory");
#endif
  }
}

void QueueWait::miss() {
  if (++misses_ >= kMisses) {
    misses_ = 0;
    rest_ = kRestWaits;
  }
}

ssize_t QueueWait::receive(int q, void* msg, size_t size, long type, int flags) {
  return wait([&] { return msgrcv(q, msg, size, type, flags | IPC_NOWAIT); },
              [&] { return msgrcv(q, msg, size, type, flags); }, ENOMSG);
}
