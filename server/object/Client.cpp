// Client identity, state, transaction and the lock side's data.
#include <svobject/Client.h>

#include <svobject/ClientEnv.h>
#include <svobject/SvObject.h>
#include <svobject/Transaction.h>

#include <zfound/Assert.h>
#include <zfound/UserInfo.h>

#include <cerrno>
#include <cstddef>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

// Records the process's start time at Connect, so that processAlive can later tell this process
// from a newer one given the same pid; it is -1 when /proc cannot be read, and only existence is
// checked then.
Client::Client(int32_t pid, String const& path, String const& args, int32_t uid, int32_t gid, String const& node,
               String const& tty, bool stoppable)
    : pid_(pid),
      proc_(path.baseFullName()),
      args_(args),
      uid_(uid),
      gid_(gid),
      node_(node),
      tty_(tty),
      connTime_(Time::now()),
      stoppable_(stoppable),
      procStart_(processStartTime(pid)) {}

// The fields are joined with colons: program, then a blank and the arguments when there are any,
// then the account name of uid_, node, terminal and pid.
String Client::descr() const {
  String s = proc_;
  if (!args_.isNull()) s += String(" ") + args_;
  Password pw{int64_t(uid_)};
  return s + ":" + pw.userName() + ":" + node_ + ":" + tty_ + ":" + toString(long(pid_));
}

// Unknown states give "?" and never fail.
char const* Client::stateLetter(int32_t st) {
  switch (st) {
    case STATE_READY: return "N";
    case STATE_BLK_LOCK: return "L";
    case STATE_BLK_TRANS: return "B";
    case STATE_ZOMBIE: return "Z";
    default: return "?";
  }
}

void Client::getUser(String& user, String& group) const {
  // The account database names the group of the user's account.
  Password pw{int64_t(uid_)};
  user = pw.userName();
  group = pw.groupName();
}

// The client's own process lock is released by the server before the
// client goes (the server keeps the count of holders).
Client::~Client() {
  // The client is taken off the wake-up list and its transaction and locks are given up before any
  // attached object goes.
  ClientEnv::delWakeUpClient(this);
  leaveTrans();
  // Objects of type 64 are detached first, from the back; the bound is checked again because a
  // detach may shrink objects_ by more than the one entry it removes.
  for (size_t i = objects_.size(); i-- > 0;) {
    if (i < objects_.size() && objects_[i]->objectType() == 64) delObject(objects_[i]);
  }
  while (!objects_.empty()) delObject(objects_.back());
}

// Passes true to freeAllLocks, then leaves any blocked state. lostTrans is told only of a
// transaction that exists and was not aborted.
void Client::leaveTrans() {
  freeAllLocks(true);
  if (state_ == STATE_BLK_LOCK || state_ == STATE_BLK_TRANS) chgState(STATE_READY);
  if (trans_ && !trans_->isAborted() && ClientEnv::hooks().lostTrans != nullptr) ClientEnv::hooks().lostTrans(this);
  trans_.reset();
}

bool Client::processExists(int32_t pid) {
  // kill of 0 or a negative pid reaches process groups, never one process.
  if (pid <= 0) return false;
  // Signal 0 only tests for the process; EPERM means it exists but belongs to another user, so it
  // still counts as alive.
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

namespace {

// The second number after `label` ("Uid:" or "Gid:") at the start of a line
// of a /proc status text: the effective id.
bool effectiveId(char const* text, char const* label, int32_t& id) {
  // Walks the text line by line. The first strtoll skips the real id, and the second reads the
  // effective one; errno is reset so ERANGE shows. Values up to 0xffffffff are kept as their 32
  // bits, so 4294967295 is stored as -1.
  size_t const n = std::strlen(label);
  for (char const* line = text; line != nullptr && *line != '\0';) {
    if (std::strncmp(line, label, n) == 0) {
      char const* p = line + n;
      char* end = nullptr;
      errno = 0;
      std::strtoll(p, &end, 10);  // the real id
      if (end == p || errno != 0) return false;
      p = end;
      long long const v = std::strtoll(p, &end, 10);
      if (end == p || errno != 0 || v < 0 || v > 0xffffffffLL) return false;
      id = int32_t(uint32_t(v));
      return true;
    }
    line = std::strchr(line, '\n');
    if (line != nullptr) ++line;
  }
  return false;
}

}  // namespace

// False when the pid is not positive, the status file cannot be opened, or either line is missing
// or malformed; the text read is NUL-terminated.
bool Client::processIds(int32_t pid, int32_t& uid, int32_t& gid) {
  if (pid <= 0) return false;
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%d/status", int(pid));
  int const fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // The ids come within the first lines; a longer text is cut.
  char buf[4096];
  size_t got = 0;
  for (;;) {
    // Reads until end of file or a full buffer, always leaving one byte for the terminator and
    // retrying when a signal interrupts.
    ssize_t const n = ::read(fd, buf + got, sizeof buf - 1 - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += size_t(n);
    if (got == sizeof buf - 1) break;
  }
  ::close(fd);
  buf[got] = '\0';
  return effectiveId(buf, "Uid:", uid) && effectiveId(buf, "Gid:", gid);
}

// Field 22 of /proc/<pid>/stat, counted after the command name's closing
// parenthesis (the name itself may hold blanks and parentheses).
int64_t Client::processStartTime(int32_t pid) {
  // Returns -1 on any failure: a bad pid, an unreadable file, a missing ')', a missing field or a
  // non-numeric value. The last ')' is used because the command name may itself hold one.
  if (pid <= 0) return -1;
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
  int const fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char buf[1024];
  ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return -1;
  buf[n] = '\0';
  char const* p = std::strrchr(buf, ')');
  if (p == nullptr) return -1;
  ++p;
  // After ")": field 3 (state) is the first; the start time is field 22.
  for (int field = 3; field < 22; ++field) {
    while (*p == ' ') ++p;
    while (*p != ' ' && *p != '\0') ++p;
    if (*p == '\0') return -1;
  }
  while (*p == ' ') ++p;
  char* end = nullptr;
  errno = 0;
  long long const v = std::strtoll(p, &end, 10);
  if (end == p || errno != 0 || v < 0) return -1;
  return int64_t(v);
}

// A negative start means it was never known, so only existence counts; a start time that cannot be
// read now also counts as alive.
bool Client::processAlive(int32_t pid, int64_t start) {
  if (!processExists(pid)) return false;
  if (start >= 0) {
    int64_t const now = processStartTime(pid);
    // The pid was handed to a process started after the Connect.
    if (now >= 0 && now != start) return false;
  }
  return true;
}

// False only when the process is gone. Otherwise a transaction that has been idle too long is
// aborted and the client becomes a zombie. For example, with a last operation at 100, a stamp of
// 130 and a time-out of 30, idle is 30 ≥ 30, so it aborts.
bool Client::heartBeat() {
  if (!processAlive(pid_, procStart_)) return false;
  // A voted transaction waits for its end, which its leader may have
  // decided already: it never times out.
  if (ClientEnv::transTimeOut() != 0 && trans_ && !trans_->isAborted() && !hasReadyToEndTrans() &&
      state_ != STATE_ZOMBIE) {
    // Both times come from server stamps, so a replayed run reaches the same verdict.
    int64_t const idle = int64_t(ClientEnv::stamp().time().value()) - int64_t(trans_->lastOpStamp().time().value());
    if (idle >= ClientEnv::transTimeOut()) {
      abortTrans(ZombieClient(id_));
      chgState(STATE_ZOMBIE);
    }
  }
  return true;
}

// Only a positive pid is signalled, never a process group.
void Client::stopAsap() const {
  if (pid_ > 0) ::kill(pid_, SIGTERM);
}

// A limit of 0 or below means no limit. The TooManyAttachs error is set only when no error is
// pending, so an earlier cause stays.
bool Client::canAttach() const {
  if (ClientEnv::maxAttachsPerClient() > 0 && nObjects() >= ClientEnv::maxAttachsPerClient()) {
    if (Exception::last().code() == 0) Exception::last(TooManyAttachs(ClientEnv::maxAttachsPerClient()));
    return false;
  }
  return true;
}

// The reference is taken only once the object is in the list.
bool Client::addObject(SvObject* o) {
  if (o == nullptr || !canAttach()) return false;
  objects_.push_back(o);
  o->incReference();
  return true;
}

int32_t Client::findObject(SvObject const* o) const {
  for (size_t i = 0; i < objects_.size(); ++i)
    if (objects_[i] == o) return int32_t(i);
  return -1;
}

// Returns -1 for an object that is not attached. Otherwise the detachObject hook decides
// destruction when set, and the object's temp flag decides when it is not.
int32_t Client::delObject(SvObject* o) {
  int32_t const i = findObject(o);
  if (o == nullptr || i < 0) return -1;
  objects_.erase(objects_.begin() + i);
  o->decReference();
  bool const destroy =
      ClientEnv::hooks().detachObject != nullptr ? ClientEnv::hooks().detachObject(this, o) : o->isTemp();
  if (destroy) delete o;
  return 0;
}

// Removes every entry of the object without destroying it, from the back so that erasing skips
// nothing; returns how many were removed.
int32_t Client::takeObject(SvObject const* o) {
  int32_t n = 0;
  for (size_t i = objects_.size(); i-- > 0;) {
    if (objects_[i] != o) continue;
    objects_[i]->decReference();
    objects_.erase(objects_.begin() + std::ptrdiff_t(i));
    ++n;
  }
  return n;
}

// Any state but blocked-on-lock clears a give-up time, which also recomputes nextEvent_.
void Client::chgState(ClientState s) {
  state_ = s;
  if (s != STATE_BLK_LOCK && !giveUp_.isNull()) lockGiveUp(Time());
}

// A pid from outside that is 0 or negative names a process group (the
// server's own, or every process); only a single process is signalled.
void Client::notify() const {
  if (pid_ > 0) ::kill(pid_, SIGUSR1);
}

void Client::waitFor(svcatalog::LockObject* lock) {
  // state_ is set directly, not through chgState, so a give-up time set before is kept.
  state_ = STATE_BLK_LOCK;
  pendLock_ = lock;
  if (ClientEnv::pendLockNotifTime() > 0) pendLockNotif(ClientEnv::stamp().time() + ClientEnv::pendLockNotifTime());
}

// The pointer is cleared before destroyWaiting runs, so the client no longer refers to the lock
// the hook disposes of.
void Client::clearPendLock() {
  svcatalog::LockObject* const lock = pendLock_;
  pendLock_ = nullptr;
  if (lock != nullptr && ClientEnv::hooks().destroyWaiting != nullptr) ClientEnv::hooks().destroyWaiting(lock);
}

// The pending lock goes first, then the state becomes ready, and only then is the client queued to
// be woken.
void Client::toBeWaken() {
  clearPendLock();
  chgState(STATE_READY);
  ClientEnv::addWakeUpClient(this);
}

void Client::freeAllLocks(bool freeP) {
  if (ClientEnv::hooks().freeAllLocks != nullptr) {
    ClientEnv::hooks().freeAllLocks(this, freeP);
    return;
  }
  // Without a lock manager no entry was ever linked; only the pointer goes.
  pendLock_ = nullptr;
}

// chgState may clear an earlier give-up time before the new one is set; a negative number of
// seconds leaves none.
void Client::setPending(Coroutine const& co, ClientState st, int32_t seconds) {
  pending_.reset(co.clone());
  chgState(st);
  lockGiveUp(seconds < 0 ? Time() : ClientEnv::stamp().time() + seconds);
}

void Client::clearPending() {
  chgState(STATE_READY);
  pendLockNotif(Time());
  pending_.reset();
}

// A side without a transaction is judged by the requester alone: this client counts as having
// worked less only when it is the requester, and cl only when it is not.
bool Client::workedLess(Client const* cl, Client const* requester) const {
  if (!ZF_ASSERT_TEXT(cl != nullptr, "cl != (0)")) return false;
  if (!trans_) return this == requester;
  if (!cl->trans_) return cl != requester;
  return trans_->workedLess(cl->trans_.get());
}

void Client::lockGiveUp(Time const& t) {
  giveUp_ = t;
  updateEvent(t);
}

void Client::pendLockNotif(Time const& t) {
  notifAt_ = t;
  updateEvent(t);
}

// A non-null time can only bring nextEvent_ earlier, and eventAt is told only then. A null time,
// meaning a deadline was cleared, recomputes the earlier non-null one of giveUp_ and notifAt_
// without telling the hook; for example, give-up at 50 and no notice gives 50.
void Client::updateEvent(Time const& t) {
  if (!t.isNull()) {
    if (nextEvent_.isNull() || t < nextEvent_) {
      nextEvent_ = t;
      if (ClientEnv::hooks().eventAt != nullptr) ClientEnv::hooks().eventAt(t);
    }
    return;
  }
  if (giveUp_.isNull())
    nextEvent_ = notifAt_;
  else if (notifAt_.isNull() || giveUp_ < notifAt_)
    nextEvent_ = giveUp_;
  else
    nextEvent_ = notifAt_;
}

// A client holds at most one transaction; when the check fails, nothing is made.
void Client::beginTrans(int32_t number, int32_t options) {
  if (!ZF_ASSERT_TEXT(trans_ == nullptr, "trans == (0)")) return;
  trans_ = std::make_unique<Transaction>(number, options);
}

void Client::delTrans() {
  ZF_ASSERT_TEXT(trans_ != nullptr, "trans != (0)");
  trans_.reset();
}

// Aborting twice is refused by the second check; the abortTrans hook is told after the transaction
// records e.
void Client::abortTrans(Exception const& e) {
  if (!ZF_ASSERT_TEXT(trans_ != nullptr, "trans != (0)")) return;
  if (!ZF_ASSERT_TEXT(!trans_->isAborted(), "!trans->isAborted()")) return;
  trans_->abort(e);
  if (ClientEnv::hooks().abortTrans != nullptr) ClientEnv::hooks().abortTrans(this, true);
}

// Without a transaction, a static exception of code 0 is returned so the caller still gets a
// reference.
Exception const& Client::abortionCause() const {
  static Exception const none(0);
  if (!ZF_ASSERT_TEXT(trans_ != nullptr, "trans != (0)")) return none;
  ZF_ASSERT_TEXT(trans_->isAborted(), "trans->isAborted()");
  return trans_->exception();
}

bool Client::transAborted() const { return trans_ && trans_->isAborted(); }
bool Client::hasOptimisticTrans() const { return trans_ && (trans_->flags() & Transaction::kOptimistic) != 0; }

void Client::transTic() {
  if (trans_) trans_->tic();
}

// -1 means no transaction.
int32_t Client::transNum() const { return trans_ ? trans_->number() : -1; }

TimeStamp const& Client::transStamp() const {
  static TimeStamp const none;
  if (!ZF_ASSERT_TEXT(trans_ != nullptr, "trans != (0)")) return none;
  return trans_->startStamp();
}

TimeStamp Client::leaderTS() const { return trans_ ? trans_->leaderStamp() : TimeStamp(); }
String Client::leader() const { return trans_ ? trans_->leader() : String(); }

void Client::setTransLeader(String const& name, TimeStamp const& stamp) {
  if (ZF_ASSERT_TEXT(trans_ != nullptr, "trans != (0)")) trans_->setLeader(name, stamp);
}

void Client::readyToEnd() {
  if (ZF_ASSERT_TEXT(trans_ != nullptr, "trans != (0)")) trans_->setReadyToEnd();
}

// Both this and hasReadyToEndTrans assert that a transaction exists; callers such as heartBeat
// check trans_ first.
bool Client::hasLeaderTrans() const {
  return ZF_ASSERT_TEXT(trans_ != nullptr, "trans != (0)") && (trans_->flags() & Transaction::kLeader) != 0;
}

bool Client::hasReadyToEndTrans() const {
  return ZF_ASSERT_TEXT(trans_ != nullptr, "trans != (0)") && (trans_->flags() & Transaction::kReadyToEnd) != 0;
}
