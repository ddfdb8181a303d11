// QueueWait: a spin of non-blocking receives before the blocking one, and
// the adaptation that stops spinning where messages come late.
#include <gtest/gtest.h>

#include <zfound/QueueWait.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <pthread.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <memory>
#include <thread>

#include "Leftovers.h"

namespace {

struct Msg {
  long mtype;
  char text[16];
};

class QueueWaitTest : public ::testing::Test {
protected:
  // A quiet machine, whatever else runs beside the test.
  void SetUp() override {
    QueueWait::loadSource([] { return int32_t(1); });
    queue_ = std::make_unique<zftest::PrivateQueue>();
    q_ = queue_->id();
    ASSERT_GE(q_, 0);
  }
  void TearDown() override {
    QueueWait::loadSource(nullptr);
    queue_.reset();
  }

  void send(long type, char const* text) const {
    Msg m{type, {}};
    std::strncpy(m.text, text, sizeof m.text - 1);
    ASSERT_EQ(msgsnd(q_, &m, sizeof m.text, 0), 0);
  }
  // Sends `text` of `type` after `delay` from another thread.
  std::thread sendLater(long type, char const* text, std::chrono::microseconds delay) const {
    return std::thread([this, type, text, delay] {
      std::this_thread::sleep_for(delay);
      send(type, text);
    });
  }

  std::unique_ptr<zftest::PrivateQueue> queue_;
  int q_ = -1;
};

TEST_F(QueueWaitTest, TakesAMessageOfItsTypeWhetherItIsThereComesSoonOrComesLate) {
  QueueWait w;
  Msg m{};
  send(7, "other");
  send(5, "there");
  ASSERT_EQ(w.receive(q_, &m, sizeof m.text, 5), ssize_t(sizeof m.text));
  EXPECT_STREQ(m.text, "there");
  // Soon: within the spin. Late: well after it, taken by the blocking receive.
  for (auto delay : {std::chrono::microseconds(20), std::chrono::microseconds(50000)}) {
    std::thread t = sendLater(5, "later", delay);
    ASSERT_EQ(w.receive(q_, &m, sizeof m.text, 5), ssize_t(sizeof m.text));
    t.join();
    EXPECT_STREQ(m.text, "later");
  }
  // The message of the other type waited all along.
  ASSERT_EQ(w.receive(q_, &m, sizeof m.text, 0), ssize_t(sizeof m.text));
  EXPECT_EQ(m.mtype, 7);
  EXPECT_STREQ(m.text, "other");
}

TEST_F(QueueWaitTest, MessagesThatComeLateStopTheSpinForSomeWaits) {
  QueueWait w;
  Msg m{};
  auto lateWait = [&] {
    // Far past the spin, even on a loaded machine.
    std::thread t = sendLater(1, "late", std::chrono::milliseconds(20));
    ssize_t r = w.receive(q_, &m, sizeof m.text, 1);
    t.join();
    return r;
  };
  for (int32_t i = 0; i < QueueWait::kMisses; ++i) {
    EXPECT_TRUE(w.spinning()) << "miss " << i;
    ASSERT_EQ(lateWait(), ssize_t(sizeof m.text));
  }
  // Blocked at once for the next waits, then spinning again.
  for (int32_t i = 0; i < QueueWait::kRestWaits; ++i) {
    EXPECT_FALSE(w.spinning()) << "rest " << i;
    send(1, "x");
    ASSERT_EQ(w.receive(q_, &m, sizeof m.text, 1), ssize_t(sizeof m.text));
  }
  EXPECT_TRUE(w.spinning());
  // A wait whose spin finds its message clears the misses counted so far.
  ASSERT_EQ(lateWait(), ssize_t(sizeof m.text));
  send(1, "x");
  ASSERT_EQ(w.receive(q_, &m, sizeof m.text, 1), ssize_t(sizeof m.text));
  for (int32_t i = 0; i < QueueWait::kMisses - 1; ++i) ASSERT_EQ(lateWait(), ssize_t(sizeof m.text));
  EXPECT_TRUE(w.spinning());
}

// More tasks ready to run than processors: every wait blocks at once, so
// that the process owing the message gets the processor; such waits are
// no misses, and a quiet machine spins again at once.
TEST_F(QueueWaitTest, ACrowdedMachineBlocksAtOnceAndCountsNoMiss) {
  QueueWait::loadSource([] { return int32_t(100000); });
  QueueWait w;
  Msg m{};
  for (int32_t i = 0; i < 2 * QueueWait::kMisses; ++i) {
    std::thread t = sendLater(1, "late", std::chrono::milliseconds(1));
    ASSERT_EQ(w.receive(q_, &m, sizeof m.text, 1), ssize_t(sizeof m.text));
    t.join();
  }
  EXPECT_TRUE(w.spinning()) << "waits that did not spin are no misses";
  // A signal noted while the waiter is blocked does not end the wait: only
  // one that cuts the blocking call short does.
  QueueWait::noteSignal();
  send(1, "there");
  ASSERT_EQ(w.receive(q_, &m, sizeof m.text, 1), ssize_t(sizeof m.text));
  EXPECT_STREQ(m.text, "there");
  QueueWait::loadSource([] { return int32_t(1); });
  std::thread t = sendLater(1, "soon", std::chrono::microseconds(20));
  ASSERT_EQ(w.receive(q_, &m, sizeof m.text, 1), ssize_t(sizeof m.text));
  t.join();
  EXPECT_STREQ(m.text, "soon");
}

void onSignal(int) {}

TEST_F(QueueWaitTest, ASignalOrARemovedQueueEndsTheWaitWithTheReceivesError) {
  struct sigaction sa {
  }, old{};
  sa.sa_handler = onSignal;  // no SA_RESTART: the blocking receive is cut short
  ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
  QueueWait w;
  Msg m{};
  pthread_t const me = pthread_self();
  std::thread t([me] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pthread_kill(me, SIGUSR1);
  });
  errno = 0;
  EXPECT_EQ(w.receive(q_, &m, sizeof m.text, 1), -1);
  EXPECT_EQ(errno, EINTR);
  t.join();
  sigaction(SIGUSR1, &old, nullptr);

  std::thread r([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    msgctl(q_, IPC_RMID, nullptr);
  });
  errno = 0;
  EXPECT_EQ(w.receive(q_, &m, sizeof m.text, 1), -1);
  EXPECT_EQ(errno, EIDRM);
  r.join();
  q_ = -1;
}

// Handlers of SIGUSR1 that count their runs; the first notes its signal
// for the waits, as the handlers of a stop request or of housekeeping do.
volatile sig_atomic_t handled = 0;
void countAndNote(int) {
  handled = handled + 1;
  QueueWait::noteSignal();
}
void countOnly(int) { handled = handled + 1; }

// A signal that comes while the spin polls finds no call to cut short: one
// whose handler notes it ends the wait as it would end the blocking call
// (EINTR); one whose handler does not leaves the wait going on.
TEST_F(QueueWaitTest, ASignalNotedDuringTheSpinEndsTheWaitAsItEndsTheBlockingCall) {
  struct Case {
    char const* what;
    void (*handler)(int);
    int foundAtPoll;  // the poll (1-based) that finds a message, 0: none
    ssize_t want;     // what the wait answers (-1: EINTR)
    bool blocks;      // the blocking call is made
  } const cases[] = {
      {"noted", countAndNote, 0, -1, false},
      {"not noted", countOnly, 0, 42, true},
      {"noted as a message comes", countAndNote, 1, 7, false},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    struct sigaction sa {
    }, old{};
    sa.sa_handler = c.handler;
    ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
    handled = 0;
    QueueWait w;
    int polls = 0;
    bool blocked = false;
    auto poll = [&]() -> ssize_t {
      if (++polls == 1) pthread_kill(pthread_self(), SIGUSR1);
      if (polls == c.foundAtPoll) return 7;
      errno = EAGAIN;
      return -1;
    };
    auto block = [&]() -> ssize_t {
      blocked = true;
      return 42;
    };
    errno = 0;
    ssize_t const r = w.wait(poll, block, EAGAIN);
    int const err = errno;
    sigaction(SIGUSR1, &old, nullptr);
    EXPECT_EQ(r, c.want);
    if (c.want < 0) {
      EXPECT_EQ(err, EINTR);
    }
    EXPECT_EQ(blocked, c.blocks);
    EXPECT_EQ(handled, 1);
    // A wait ended by a signal is no miss: the next one spins.
    EXPECT_TRUE(w.spinning());
  }
}

}  // namespace
