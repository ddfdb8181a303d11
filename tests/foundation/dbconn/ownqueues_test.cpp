// The record of the queues a server made for its clients alone: what a run
// that ended without removing it (killed) left is removed by the next, but
// only the queues that still are the ones recorded, and a record of
// another layout is dropped without acting on it.
#include <gtest/gtest.h>

#include <zfound/OwnQueues.h>

#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/shm.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "Leftovers.h"
#include "SysVEndpoint.h"

namespace {

key_t recordKey(int32_t serverId) { return key_t((uint32_t(serverId) << 8) | uint32_t('q')); }

bool queueExists(int q) {
  struct msqid_ds ds {};
  return msgctl(q, IPC_STAT, &ds) == 0;
}

// Three private queues, removed with the object whatever is left of them.
struct Queues {
  int q[3] = {-1, -1, -1};
  Queues() {
    for (int& x : q) {
      x = msgget(IPC_PRIVATE, IPC_CREAT | 0600);
      zftest::removeQueueAtEnd(x);
    }
  }
  ~Queues() {
    for (int x : q)
      if (x >= 0) msgctl(x, IPC_RMID, nullptr);
  }
};

// A shared memory segment, removed with the object when still there.
struct Segment {
  int id;
  explicit Segment(int shm) : id(shm) {}
  ~Segment() {
    if (id >= 0) shmctl(id, IPC_RMID, nullptr);
  }
};

TEST(OwnQueueRecord, WhatAKilledRunLeftIsRemovedByTheNextOnlyWhereStillAsRecorded) {
  int32_t const id = zftest::uniqueServerId();
  ASSERT_EQ(OwnQueueRecord::removeLeft(id), 0);  // nothing there
  Queues kept, forgotten, changed;
  {
    OwnQueueRecord run;
    ASSERT_TRUE(run.make(id));
    // Only one record at a time.
    OwnQueueRecord other;
    EXPECT_FALSE(other.make(id));
    run.note(0, kept.q);
    run.note(7, forgotten.q);
    run.forget(7);
    run.note(OwnQueueRecord::kSlots - 1, changed.q);
    // Slots outside the record are no slots.
    run.note(-1, forgotten.q);
    run.note(OwnQueueRecord::kSlots, forgotten.q);
    // Queue 1 of the last slot changed since (its change time moves): it
    // is no longer the queue recorded.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    struct msqid_ds ds {};
    ASSERT_EQ(msgctl(changed.q[1], IPC_STAT, &ds), 0);
    ASSERT_EQ(msgctl(changed.q[1], IPC_SET, &ds), 0);
    // The run ends without remove(): the record stays, as for a kill.
  }
  EXPECT_EQ(OwnQueueRecord::removeLeft(id), 5);
  for (int q : kept.q) EXPECT_FALSE(queueExists(q));
  for (int q : forgotten.q) EXPECT_TRUE(queueExists(q));
  EXPECT_FALSE(queueExists(changed.q[0]));
  EXPECT_TRUE(queueExists(changed.q[1]));
  EXPECT_FALSE(queueExists(changed.q[2]));
  EXPECT_LT(shmget(recordKey(id), 0, 0), 0) << "the record outlived its removal";
  // A run that ends well leaves nothing.
  {
    OwnQueueRecord run;
    ASSERT_TRUE(run.make(id));
    run.remove();
  }
  EXPECT_LT(shmget(recordKey(id), 0, 0), 0);
}

// A record whose size or slot count is not today's is dropped, though its
// words would name a live queue, as recorded, in today's layout.
TEST(OwnQueueRecord, ARecordOfAnotherLayoutIsDroppedWithoutActingOnIt) {
  size_t const todays = 8 + size_t(OwnQueueRecord::kSlots) * 3 * 16;
  struct Case {
    char const* what;
    size_t size;
    int32_t slots;
  };
  for (Case const& c : {Case{"another size", 4096, OwnQueueRecord::kSlots},
                        Case{"another slot count", todays, OwnQueueRecord::kSlots / 2}}) {
    SCOPED_TRACE(c.what);
    int32_t const id = zftest::uniqueServerId();
    Queues q;
    struct msqid_ds ds {};
    ASSERT_EQ(msgctl(q.q[0], IPC_STAT, &ds), 0);
    Segment seg(shmget(recordKey(id), c.size, IPC_CREAT | IPC_EXCL | 0600));
    ASSERT_GE(seg.id, 0);
    void* at = shmat(seg.id, nullptr, 0);
    ASSERT_NE(at, reinterpret_cast<void*>(-1));
    auto* w = static_cast<int32_t*>(at);
    w[0] = int32_t(OwnQueueRecord::kMagic);
    w[1] = c.slots;
    w[2] = q.q[0];
    w[3] = 0;
    int64_t const changed = ds.msg_ctime;
    std::memcpy(w + 4, &changed, sizeof changed);
    shmdt(at);
    EXPECT_EQ(OwnQueueRecord::removeLeft(id), -1);
    EXPECT_TRUE(queueExists(q.q[0]));
    EXPECT_LT(shmget(recordKey(id), 0, 0), 0);
  }
}

}  // namespace
