// The record of the queues a server made for its clients alone (see
// OwnQueues.h).
#include <zfound/OwnQueues.h>

#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// An id of -1 marks an empty slot; changed holds the queue's msg_ctime from when it was noted, so
// a later queue that reuses the id can be told apart.
struct Entry {
  int32_t id;
  int32_t zero;
  int64_t changed;
};

struct Layout {
  uint32_t magic;
  int32_t slots;
  Entry queues[OwnQueueRecord::kSlots][3];
};

// Server id shifted left eight bits with a fixed low byte, so ids that differ only in their top
// eight bits share a key.
key_t recordKey(int32_t serverId) { return key_t((uint32_t(serverId) << 8) | uint32_t('q')); }

// The queue `e` names, when it still is the one recorded.
bool stillRecorded(Entry const& e) {
  if (e.id < 0) return false;
  struct msqid_ds ds {};
  if (msgctl(e.id, IPC_STAT, &ds) != 0) return false;
  // The queue must still be private, created by this effective user and unchanged in ctime since
  // note recorded it.
  return ds.msg_perm.__key == IPC_PRIVATE && ds.msg_perm.cuid == geteuid() && int64_t(ds.msg_ctime) == e.changed;
}

}  // namespace

OwnQueueRecord::~OwnQueueRecord() {
  if (words_ != nullptr) shmdt(words_);
}

// Returns 0 when no record exists, -1 when it is not this user's, has the wrong size or magic, or
// cannot be attached, else the count of queues removed; a record that was found is marked for
// removal in every case.
int32_t OwnQueueRecord::removeLeft(int32_t serverId) {
  int const id = shmget(recordKey(serverId), 0, 0);
  if (id < 0) return 0;
  struct shmid_ds ds {};
  int32_t removed = -1;
  // Only a record this user made is acted upon.
  if (shmctl(id, IPC_STAT, &ds) == 0 && ds.shm_perm.cuid == geteuid() && ds.shm_segsz == sizeof(Layout)) {
    void* at = shmat(id, nullptr, SHM_RDONLY);
    if (at != reinterpret_cast<void*>(-1)) {
      auto const* l = static_cast<Layout const*>(at);
      if (l->magic == kMagic && l->slots == kSlots) {
        removed = 0;
        for (auto const& slot : l->queues)
          for (Entry const& e : slot)
            if (stillRecorded(e) && msgctl(e.id, IPC_RMID, nullptr) == 0) ++removed;
      }
      shmdt(at);
    }
  }
  shmctl(id, IPC_RMID, nullptr);
  return removed;
}

bool OwnQueueRecord::make(int32_t serverId) {
  // IPC_EXCL makes this fail while a record for the server id still exists, so a leftover one must
  // be removed first, as removeLeft does.
  shmId_ = shmget(recordKey(serverId), sizeof(Layout), IPC_CREAT | IPC_EXCL | 0600);
  if (shmId_ < 0) return false;
  void* at = shmat(shmId_, nullptr, 0);
  if (at == reinterpret_cast<void*>(-1)) {
    int const err = errno;
    shmctl(shmId_, IPC_RMID, nullptr);
    shmId_ = -1;
    errno = err;
    return false;
  }
  auto* l = static_cast<Layout*>(at);
  for (auto& slot : l->queues)
    for (Entry& e : slot) e = Entry{-1, 0, 0};
  l->slots = kSlots;
  l->magic = kMagic;
  words_ = at;
  return true;
}

// Each queue that cannot be stat'ed is stored as an empty entry.
void OwnQueueRecord::note(int32_t slot, int const (&queues)[3]) {
  if (words_ == nullptr || slot < 0 || slot >= kSlots) return;
  Entry* e = static_cast<Layout*>(words_)->queues[slot];
  for (int i = 0; i < 3; ++i) {
    struct msqid_ds ds {};
    bool const known = queues[i] >= 0 && msgctl(queues[i], IPC_STAT, &ds) == 0;
    e[i] = known ? Entry{queues[i], 0, int64_t(ds.msg_ctime)} : Entry{-1, 0, 0};
  }
}

void OwnQueueRecord::forget(int32_t slot) {
  if (words_ == nullptr || slot < 0 || slot >= kSlots) return;
  for (Entry& e : static_cast<Layout*>(words_)->queues[slot]) e = Entry{-1, 0, 0};
}

// The destructor only detaches, so the segment outlives the object unless remove is called.
void OwnQueueRecord::remove() {
  if (words_ != nullptr) shmdt(words_);
  words_ = nullptr;
  if (shmId_ >= 0) shmctl(shmId_, IPC_RMID, nullptr);
  shmId_ = -1;
}
