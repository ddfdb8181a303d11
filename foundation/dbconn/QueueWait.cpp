#include <zfound/QueueWait.h>

#include <cerrno>
#include <ctime>
#include <sched.h>
#include <sys/msg.h>

namespace {

int64_t nowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// A short pause between two non-blocking receives, leaving the queue's lock
// to the sender for a moment.
inline void relax() {
  for (int i = 0; i < 16; ++i) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    asm volatile("" ::: "memory");
#endif
  }
}

}  // namespace

ssize_t QueueWait::receive(int q, void* msg, size_t size, long type, int flags) {
  if (rest_ > 0) {
    --rest_;
    return msgrcv(q, msg, size, type, flags);
  }
  int64_t const start = nowNs();
  for (int64_t now = start; now - start < kSpinNs; now = nowNs()) {
    ssize_t r = msgrcv(q, msg, size, type, flags | IPC_NOWAIT);
    if (r >= 0 || errno != ENOMSG) {
      misses_ = 0;
      return r;
    }
    // Past the first microseconds the processor is offered to whatever else
    // is ready to run on it: where processes outnumber processors, the
    // server that owes the reply may be among them.
    if (now - start < kYieldAfterNs)
      relax();
    else
      sched_yield();
  }
  if (++misses_ >= kMisses) {
    misses_ = 0;
    rest_ = kRestWaits;
  }
  return msgrcv(q, msg, size, type, flags);
}
