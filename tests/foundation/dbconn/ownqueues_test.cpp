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
#include <thread>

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
    for (int& x : q) x = msgget(IPC_PRIVATE, IPC_CREAT | 0600);
  }
  ~Queues() {
    for (int x : q)
      if (x >= 0) msgctl(x, IPC_RMID, nullptr);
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

TEST(OwnQueueRecord, ARecordOfAnotherLayoutIsDroppedWithoutActingOnIt) {
  int32_t const id = zftest::uniqueServerId();
  Queues q;
  int const shm = shmget(recordKey(id), 4096, IPC_CREAT | IPC_EXCL | 0600);
  ASSERT_GE(shm, 0);
  void* at = shmat(shm, nullptr, 0);
  ASSERT_NE(at, reinterpret_cast<void*>(-1));
  // Words that would name the queue in the layout of today.
  auto* w = static_cast<int32_t*>(at);
  w[0] = int32_t(OwnQueueRecord::kMagic);
  w[1] = OwnQueueRecord::kSlots;
  w[2] = q.q[0];
  shmdt(at);
  EXPECT_EQ(OwnQueueRecord::removeLeft(id), -1);
  EXPECT_TRUE(queueExists(q.q[0]));
  EXPECT_LT(shmget(recordKey(id), 0, 0), 0);
}

}  // namespace
