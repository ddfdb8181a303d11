// QueueWait: how a process waits for a message on a System V queue: a
// client for its reply, a server for its next request.
//
// A message that comes within a hundred microseconds is taken by a spin of
// non-blocking receives before the blocking one. The sender's msgsnd then
// finds nobody asleep to wake, and the receiver is not rescheduled: on a
// virtual machine each of the two costs more than the server's work of a
// read, and a read-ahead cursor whose client slept for every block would
// have the server wake it once per block. After its first two
// microseconds the spin yields the processor between receives, so that a
// process owing the message that shares this processor can run: where
// processes outnumber processors, and also on an idle virtual machine,
// whose scheduler was seen to wake a client and its server onto one
// processor after a pause and leave them there. A longer first pause kept
// the processor from the other for that long at each message: a join run
// after the session had been idle took 1.5 to 1.9 times as long.
//
// Where more processes are ready to run than there are processors (the
// machine's count of runnable tasks, looked at no more than every
// kCrowdCheckNs), the waiter blocks at once: its spin would take the
// processor from the very process that owes the message.
//
// The spin adapts to what it meets: a wait whose spin found nothing is a
// miss, and after kMisses misses in a row the waiter blocks at once for the
// next kRestWaits waits, then tries a spin again; a program whose requests
// take long spends little of its processor on spinning.
//
// Signals. A signal whose handler the waiter must act upon (a stop request,
// the timer of its housekeeping) cuts the blocking call short (EINTR). One
// that came while the spin polls would find no call to cut short; such a
// handler calls noteSignal, and the spin then ends with EINTR as the
// blocking call would have. A signal whose handler does not note it leaves
// the wait going on, as a waiter that retries after EINTR would.
#pragma once

#include <zfound/OsServ.h>

#include <sys/types.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>

class QueueWait {
public:
  static constexpr int64_t kSpinNs = 100000;          // how long one spin lasts at most
  static constexpr int64_t kYieldAfterNs = 2000;      // the spin yields the processor after this
  static constexpr int32_t kMisses = 8;               // misses in a row that stop spinning
  static constexpr int32_t kRestWaits = 8;            // waits that then block at once
  static constexpr int64_t kCrowdCheckNs = 20000000;  // how long a look at the machine's load holds

  // msgrcv(q, msg, size, type, flags) after the spin: the message's size,
  // or -1 with errno as msgrcv leaves it (EINTR for a signal or an
  // interrupted wait, EIDRM for a queue removed). `flags` must not hold
  // IPC_NOWAIT: such a receive has no wait to spin in.
  ssize_t receive(int q, void* msg, size_t size, long type, int flags = 0);

  // The same wait on another source: `poll()` tries without blocking and
  // answers >= 0, or -1 with errno `idle` while nothing is there; `block()`
  // waits. The first answer of poll that is not idle, else block's.
  // A signal noted (noteSignal) during the spin ends the wait: -1, EINTR.
  template <class Poll, class Block>
  ssize_t wait(Poll&& poll, Block&& block, int idle) {
    if (rest_ > 0) {
      --rest_;
      return block();
    }
    if (crowded()) return block();
    uint32_t const noted = signals_.load(std::memory_order_relaxed);
    int64_t const start = monotonicNs();
    for (int64_t now = start; now - start < kSpinNs; now = monotonicNs()) {
      ssize_t const r = poll();
      if (r >= 0 || errno != idle) {
        misses_ = 0;
        return r;
      }
      if (signals_.load(std::memory_order_relaxed) != noted) {
        errno = EINTR;
        return -1;
      }
      pause(now - start);
    }
    miss();
    return block();
  }

  // Called by a signal handler whose signal must end a wait: a wait that
  // spins when it comes ends with EINTR. Async-signal-safe.
  static void noteSignal() { signals_.fetch_add(1, std::memory_order_relaxed); }

  // Whether the next wait begins with a spin (on a machine not crowded).
  bool spinning() const { return rest_ == 0; }

  // Where the count of tasks ready to run comes from: `runnable` (tests
  // give a machine of their own load), or null for the machine's. The
  // next wait looks again.
  static void loadSource(int32_t (*runnable)());

private:
  // Between two polls: a short pause on the processor in the first
  // kYieldAfterNs of the spin, then the processor offered to whatever else
  // is ready to run on it.
  static void pause(int64_t spunNs);
  void miss();
  // True when more tasks are ready to run than there are processors.
  static bool crowded();

  static_assert(std::atomic<uint32_t>::is_always_lock_free, "noteSignal runs in signal handlers");
  static inline std::atomic<uint32_t> signals_{0};  // signals noted by handlers

  int32_t rest_ = 0;    // waits left that block at once
  int32_t misses_ = 0;  // spins in a row that found nothing
};
