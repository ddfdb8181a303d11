// OwnQueueRecord: the record of the System V queues a server made for its
// clients alone (the queues a Connect answer offers, MsgHeader.h
// MSG_OWN_QUEUES_MARK), kept where a server killed with SIGKILL leaves it:
// a shared memory segment under the server's keys (key (id << 8) | 'q',
// mode 0600, made by the server's user). The next run of the server under
// the same id removes the queues its killed predecessor left, then the
// record, before it makes its own.
//
// Layout of the segment (host order: only runs of one program on one
// machine read it):
//   offset 0   uint32_t  kMagic
//   offset 4   int32_t   slots (kSlots)
//   offset 8   kSlots entries of 3 queues, each queue 16 bytes:
//              int32_t id (-1: none), int32_t 0, int64_t the queue's
//              change time (msg_ctime) when it was recorded
// A queue is removed only while it still is the one recorded: a private
// queue (no key) made by this user, whose change time is the recorded
// one; the kernel gives a removed queue's id to a new queue only after
// tens of thousands of others, and the change time tells them apart.
//
// States: none (no segment) -- make() --> recording (note/forget by slot)
// -- remove() --> none. A run that ends without remove() (killed) leaves
// the segment recording; removeLeft() takes it back to none.
#pragma once

#include <cstdint>

class OwnQueueRecord {
public:
  static constexpr uint32_t kMagic = 0x4f514e31;  // "OQN1"
  static constexpr int32_t kSlots = 4096;

  OwnQueueRecord() = default;
  ~OwnQueueRecord();
  OwnQueueRecord(OwnQueueRecord const&) = delete;
  OwnQueueRecord& operator=(OwnQueueRecord const&) = delete;

  // Removes what an earlier run of server `serverId` recorded and left:
  // its queues that still exist as recorded, then the record itself. The
  // number of queues removed; -1 when a record was there but not of this
  // layout (it is removed, its queues are not).
  static int32_t removeLeft(int32_t serverId);

  // Makes the record of this run (none may exist: removeLeft first).
  // False with errno when the system refuses it.
  bool make(int32_t serverId);
  bool made() const { return words_ != nullptr; }
  // Records the three queues of client slot `slot` (0 to kSlots - 1), or
  // forgets them.
  void note(int32_t slot, int const (&queues)[3]);
  void forget(int32_t slot);
  // Removes the record (the run ends, its queues removed).
  void remove();

private:
  int shmId_ = -1;
  void* words_ = nullptr;
};
