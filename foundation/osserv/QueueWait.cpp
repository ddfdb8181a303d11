#include <zfound/QueueWait.h>

#include <sched.h>
#include <sys/msg.h>

void QueueWait::pause(int64_t spunNs) {
  if (spunNs >= kYieldAfterNs) {
    // Where processes outnumber processors, the one that owes the message
    // may be waiting for this one.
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
