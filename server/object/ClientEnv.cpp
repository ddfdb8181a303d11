// The server-wide settings, stamp, hooks and wake-up list that clients and
// the lock manager read.
#include <svobject/ClientEnv.h>

#include <svobject/Client.h>

#include <zfound/Assert.h>

// Fallback values for each setting below; an accessor uses its field here only when the matching
// function pointer in settings() is null.
OwnClientSettings ClientEnv::own;
Client* ClientEnv::head_ = nullptr;
Client* ClientEnv::tail_ = nullptr;

namespace {

TimeStamp const* g_stamp = nullptr;

TimeStamp const& ownStamp() {
  static TimeStamp const s;
  return s;
}

}  // namespace

// Function-local static, so it exists on first use; every function pointer in it starts null,
// which sends each accessor to `own`.
ClientSettings& ClientEnv::settings() {
  static ClientSettings s;
  return s;
}

int32_t ClientEnv::locksPerClient() {
  // A set pointer always wins: if settings().locksPerClient is non-null its result is returned,
  // else own.locksPerClient; the six accessors that follow pick their value the same way.
  return settings().locksPerClient != nullptr ? settings().locksPerClient() : own.locksPerClient;
}
int32_t ClientEnv::lockUnifyBound() {
  return settings().lockUnifyBound != nullptr ? settings().lockUnifyBound() : own.lockUnifyBound;
}
int32_t ClientEnv::lockUnifyPercent() {
  return settings().lockUnifyPercent != nullptr ? settings().lockUnifyPercent() : own.lockUnifyPercent;
}
int32_t ClientEnv::pendLockNotifTime() {
  return settings().pendLockNotifTime != nullptr ? settings().pendLockNotifTime() : own.pendLockNotifTime;
}
int32_t ClientEnv::maxAttachsPerClient() {
  return settings().maxAttachsPerClient != nullptr ? settings().maxAttachsPerClient() : own.maxAttachsPerClient;
}
int32_t ClientEnv::transTimeOut() {
  return settings().transTimeOut != nullptr ? settings().transTimeOut() : own.transTimeOut;
}
String const& ClientEnv::serverName() {
  return settings().serverName != nullptr ? settings().serverName() : own.serverName;
}

TimeStamp const& ClientEnv::stamp() { return g_stamp != nullptr ? *g_stamp : ownStamp(); }
// Only the pointer is kept, so the caller must keep the stamp alive while it is set; null goes
// back to the default-constructed local stamp.
void ClientEnv::setStamp(TimeStamp const* ts) { g_stamp = ts; }

ClientHooks& ClientEnv::hooks() {
  static ClientHooks h;
  return h;
}

// The tail has a null resumeNext_, hence the tail test; this holds only because every removal
// clears resumeNext_.
bool ClientEnv::isListed(Client const* c) { return c != nullptr && (c->resumeNext_ != nullptr || c == tail_); }

void ClientEnv::addWakeUpClient(Client* c) {
  // A client already queued is ignored, so each client appears at most once; new ones go to the
  // tail (first in, first out).
  if (!ZF_ASSERT_TEXT(c != nullptr, "c != (0)") || isListed(c)) return;
  if (tail_ == nullptr) {
    head_ = tail_ = c;
  } else {
    tail_->resumeNext_ = c;
    tail_ = c;
  }
}

Client* ClientEnv::wakeUpClient() {
  Client* const c = head_;
  if (c == nullptr) return nullptr;
  head_ = c->resumeNext_;
  if (head_ == nullptr) tail_ = nullptr;
  // Cleared so that isListed reports false for the popped client.
  c->resumeNext_ = nullptr;
  return c;
}

void ClientEnv::delWakeUpClient(Client* c) {
  if (!ZF_ASSERT_TEXT(c != nullptr, "c != (0)") || !isListed(c)) return;
  Client* prev = nullptr;
  // Linear search for c's predecessor; reaching the end without finding c trips the assert and
  // leaves the list unchanged.
  for (Client* p = head_; p != c; p = p->resumeNext_) {
    if (!ZF_ASSERT_TEXT(p != nullptr, "prevCl")) return;
    prev = p;
  }
  (prev == nullptr ? head_ : prev->resumeNext_) = c->resumeNext_;
  // Removing the last element moves the tail back to prev, which is null when c was the only
  // entry.
  if (tail_ == c) tail_ = prev;
  c->resumeNext_ = nullptr;
}

void ClientEnv::reset() {
  own = OwnClientSettings();
  settings() = ClientSettings();
  g_stamp = nullptr;
  hooks() = ClientHooks();
  // Draining rather than nulling head_ clears every listed client's resumeNext_, so none still
  // looks listed.
  while (wakeUpClient() != nullptr) {}
}
