// IpcConnection: the System V transport of a client: opening the server's
// endpoint, the connect request, sending parts (with the go-ahead wait of a
// request in several parts), receiving reply parts, and the liveness test
// of the server that bounds every blocking queue call to 10 seconds.
//
// Received parts are checked (size, length field) before they are used; a
// malformed one fails the receive. The client id that Connect answers is
// kept only when it is one the transport can carry (validClientId).
//
// The watch. A reply (or go-ahead) wait is one receive of QueueWait (a short
// spin of non-blocking receives, then the blocking one) and no timer: the
// waiting thread notes when it began and for which message type. One watch
// thread per process (IpcWatch, made at the first such wait, made again in
// a child after fork) looks at each wait once it has lasted 10 seconds and
// again every 10 seconds after: while semaphore 0 shows the server running
// it does nothing; once it shows the server ended, it puts a wake-up
// message (4 bytes, kWakeWord) of the waiter's type on the reply queue. The
// receive takes it as it takes an interrupted call: checkIntr looks at the
// semaphore, finds the server ended, and the connection becomes not valid.
// A wake-up that meets no wait (the reply came in the same moment) stays
// on the queue of the dead server and ends the next wait at once, which is
// right: the server is dead. Nothing here sends a signal, so no blocking
// call of the program is cut short, unlike an alarm or a timer left pending
// between requests. Only a reply queue too full to take the wake-up makes
// the watch signal the waiting thread (SIGALRM, and only while the empty
// handler is the one installed).
//
// Per wait:  Idle --receiveWatched--> Waiting (waitSince_ set)
//            Waiting --part or go-ahead--> Idle
//            Waiting --wake-up or signal--> checkIntr: server alive -> Waiting
//                                                      ended -> not valid
// The alarm stays where no watch can stand in: a send that waits for room
// on a full request queue, a wait bounded by a reply limit, and every wait
// of a process whose watch thread could not be made.
#include <zfound/IpcConnection.h>

#include <zfound/Assert.h>
#include <zfound/DbConfigFile.h>
#include <zfound/Exception.h>
#include <zfound/Message.h>
#include <zfound/MsgHeader.h>
#include <zfound/OsServ.h>
#include <zfound/Process.h>
#include <zfound/ProcValues.h>
#include <zfound/QueueWait.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <unistd.h>

namespace {

void onAlarm(int) {}

// The word of a wake-up message of the watch; its 4 bytes are a size no
// part or go-ahead has.
constexpr uint32_t kWakeWord = 0x57414B45u;
constexpr long kWakeBytes = 4;

bool isWakeUp(SysVMsgPart const& in, ssize_t r) { return r == kWakeBytes && in.words[0] == kWakeWord; }

// What semaphore 0 tells of the server, which holds it above zero while it
// lives: a wait for zero that would block means it runs; one that succeeds,
// or a set that is gone, means it ended; any other failure tells nothing.
enum class ServerState { running, ended, unknown };

ServerState serverState(int semId) {
  sembuf test{0, 0, IPC_NOWAIT};
  if (semop(semId, &test, 1) == 0) return ServerState::ended;
  if (errno == EAGAIN) return ServerState::running;
  return errno == EIDRM || errno == EINVAL ? ServerState::ended : ServerState::unknown;
}

// The Signal count for SIGALRM just after this file installed onAlarm (0:
// not installed): while the count is the same the handler is in place, and
// a wait costs no sigaction.
uint32_t handlerInstalled = 0;

// Installs the empty SIGALRM handler unless it is still in place: a stray
// alarm then interrupts a wait (which goes on) instead of ending the
// program.
void installHandler() {
  if (!handlerInstalled || signalInstalls(SIGALRM) != handlerInstalled) {
    Signal(SIGALRM, onAlarm);
    handlerInstalled = signalInstalls(SIGALRM);
  }
}

// True when queue q belongs to this process's effective user alone (its
// owner with mode 0600, made by that user or by root) and is new: nothing
// was sent on it or taken off it yet. No other user can make a queue that
// passes, and the queues of another client of the same user, once used,
// do not pass either.
bool ownQueue(int q) {
  struct msqid_ds ds {};
  if (q < 0 || msgctl(q, IPC_STAT, &ds) != 0) return false;
  uid_t const me = geteuid();
  return ds.msg_perm.uid == me && (ds.msg_perm.cuid == me || ds.msg_perm.cuid == 0) &&
         (ds.msg_perm.mode & 0777) == 0600 && ds.msg_lspid == 0 && ds.msg_lrpid == 0 && ds.msg_qnum == 0;
}

// Arms the alarm around one blocking queue call.
void armAlarm(int32_t seconds) {
  installHandler();
  alarm(unsigned(seconds));
}

// Cancels the alarm after the call. A call that failed also sets SIGALRM
// to be ignored (a retry installs the handler again). After a successful
// one the empty handler stays: no alarm is pending, and the next wait
// needs no sigaction.
void disarmAlarm(bool failed) {
  alarm(0);
  if (failed) {
    Signal(SIGALRM, SIG_IGN);
    handlerInstalled = 0;
  }
}

// One msgrcv of a part of `type` on queue q under alarm(seconds); a
// wake-up of the watch left on the queue counts as an interruption.
ssize_t receiveUnderAlarm(int q, SysVMsgPart& in, long type, int32_t seconds) {
  armAlarm(seconds);
  ssize_t r = msgrcv(q, &in, MSG_PART_BYTES, type, 0);
  int err = errno;
  disarmAlarm(r < 0);
  if (isWakeUp(in, r)) r = -1, err = EINTR;
  errno = err;
  return r;
}

// A part of `type` on queue q taken if it is there: -1 with ENOMSG when
// none is; a wake-up of the watch counts as an interruption.
ssize_t takeIfThere(int q, SysVMsgPart& in, long type) {
  ssize_t r = msgrcv(q, &in, MSG_PART_BYTES, type, IPC_NOWAIT);
  int err = errno;
  if (isWakeUp(in, r)) r = -1, err = EINTR;
  errno = err;
  return r;
}

// receiveUnderAlarm, but a part already there (a reply sent ahead, the
// next part of a reply) is taken at once, without the two calls that arm
// and cancel the alarm.
ssize_t takeOrReceiveUnderAlarm(int q, SysVMsgPart& in, long type, int32_t seconds) {
  ssize_t const r = takeIfThere(q, in, type);
  return r < 0 && errno == ENOMSG ? receiveUnderAlarm(q, in, type, seconds) : r;
}

}  // namespace

// ---- the watch -------------------------------------------------------------------

// The watch thread and its list of connections. The list and every field
// of a connection marked as the watch's own are used under `lock`; the
// thread holds it while it looks and drops it while it sleeps. A fork
// takes the lock first, so the child gets it free, and the child has no
// watch thread until its own first wait makes one.
struct IpcWatch {
  static constexpr int64_t kPeriodNs = int64_t(IpcConnection::kAlarmSeconds) * 1000000000;
  static constexpr int64_t kOwnPeriodNs = int64_t(IpcConnection::kOwnLookSeconds) * 1000000000;

  static pthread_mutex_t lock;
  static IpcConnection* list;
  static std::atomic<bool> running;  // the thread exists in this process
  static bool failed;                // it could not be made: waits use the alarm
  static bool forkHooked;            // the fork handlers are registered

  static void beforeFork() { pthread_mutex_lock(&lock); }
  static void afterForkParent() { pthread_mutex_unlock(&lock); }
  static void afterForkChild() {
    pthread_mutex_unlock(&lock);
    running.store(false, std::memory_order_relaxed);
    failed = false;
  }

  // Puts c on the list and makes the thread when there is none; false when
  // the thread cannot be made (c stays off the list).
  static bool watch(IpcConnection* c) {
    pthread_mutex_lock(&lock);
    if (!forkHooked) forkHooked = pthread_atfork(beforeFork, afterForkParent, afterForkChild) == 0;
    if (!running.load(std::memory_order_relaxed) && !failed && forkHooked) running.store(start());
    bool const ok = running.load(std::memory_order_relaxed);
    if (!ok) failed = true;
    if (ok && !c->watched_) {
      c->watchNext_ = list;
      c->watchPrev_ = nullptr;
      if (list) list->watchPrev_ = c;
      list = c;
      c->watched_ = true;
    }
    pthread_mutex_unlock(&lock);
    return ok;
  }

  static void forget(IpcConnection* c) {
    pthread_mutex_lock(&lock);
    if (c->watched_) {
      if (c->watchPrev_)
        c->watchPrev_->watchNext_ = c->watchNext_;
      else
        list = c->watchNext_;
      if (c->watchNext_) c->watchNext_->watchPrev_ = c->watchPrev_;
      c->watched_ = false;
    }
    pthread_mutex_unlock(&lock);
  }

  // The thread, detached, with every signal blocked: signals meant for the
  // program go to the program's own threads. Called under the lock.
  static bool start() {
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t t;
    bool const ok = pthread_create(&t, &attr, &run, nullptr) == 0;
    pthread_attr_destroy(&attr);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return ok;
  }

  static void* run(void*) {
    pthread_mutex_lock(&lock);
    for (;;) {
      int64_t const now = monotonicNs();
      // With no wait to look at, the watch still wakes every second: a
      // wait begun meanwhile gets its first look on time, even on a
      // connection that took own queues (one-second looks) after the watch
      // last went to sleep, as every one does once its Connect is answered.
      int64_t wake = now + kOwnPeriodNs;
      for (IpcConnection* c = list; c; c = c->watchNext_) {
        int64_t const period = c->ownQueues_ ? kOwnPeriodNs : kPeriodNs;
        int64_t const since = c->waitSince_.load(std::memory_order_acquire);
        if (since == 0) continue;
        if (since != c->seenWait_) {
          c->seenWait_ = since;
          c->nextLook_ = since + period;
        }
        if (now >= c->nextLook_) {
          bool const hopeless = serverState(c->semId_) == ServerState::ended || (c->ownQueues_ && c->requestLost());
          if (c->wokenWait_ != since && hopeless && wakeUp(c, since)) c->wokenWait_ = since;
          c->nextLook_ += ((now - c->nextLook_) / period + 1) * period;
        }
        if (c->nextLook_ < wake) wake = c->nextLook_;
      }
      pthread_mutex_unlock(&lock);
      timespec at{};
      at.tv_sec = time_t(wake / 1000000000);
      at.tv_nsec = long(wake % 1000000000);
      while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {}
      pthread_mutex_lock(&lock);
    }
    return nullptr;
  }

  // Wakes the wait of c that began at `since`: a wake-up message of its
  // type; when the reply queue has no room for it, SIGALRM to the waiting
  // thread, provided the wait is still that one and the empty handler is
  // in place (the signal then cuts only the wait short). True when sent.
  static bool wakeUp(IpcConnection* c, int64_t since) {
    struct {
      long mtype;
      uint32_t word;
    } m{c->waitType_.load(std::memory_order_relaxed), kWakeWord};
    if (msgsnd(c->repQ_, &m, size_t(kWakeBytes), IPC_NOWAIT) == 0) return true;
    if (errno != EAGAIN) return true;  // the queue is gone: the wait has ended with it
    struct sigaction now {};
    if (sigaction(SIGALRM, nullptr, &now) != 0 || now.sa_handler != onAlarm) return false;
    if (c->waitSince_.load(std::memory_order_acquire) != since) return false;
    return pthread_kill(c->waiter_.load(std::memory_order_relaxed), SIGALRM) == 0;
  }
};

pthread_mutex_t IpcWatch::lock = PTHREAD_MUTEX_INITIALIZER;
IpcConnection* IpcWatch::list = nullptr;
std::atomic<bool> IpcWatch::running{false};
bool IpcWatch::failed = false;
bool IpcWatch::forkHooked = false;

ssize_t IpcConnection::receivePolled(SysVMsgPart& in, long type) {
  int64_t hookAt = monotonicNs() + int64_t(kWaitHookMs) * 1000000;
  for (;;) {
    ssize_t const r = takeIfThere(repQ_, in, type);
    if (r >= 0 || errno != ENOMSG) return r;
    timespec pause{0, 2000000};
    nanosleep(&pause, nullptr);  // a signal cuts it short: the queue is looked at again
    if (monotonicNs() < hookAt) continue;
    // As the watch does: a server ended, or a request lost on own queues
    // (the caller then waits out the grace of its replacement).
    if (serverState(semId_) == ServerState::ended || (ownQueues_ && requestLost())) {
      errno = EINTR;
      return -1;
    }
    if (waitHook_ != nullptr) waitHook_();
    hookAt = monotonicNs() + int64_t(kWaitHookMs) * 1000000;
  }
}

ssize_t IpcConnection::receiveWatched(SysVMsgPart& in, long type) {
  if (waitHook_ != nullptr) return receivePolled(in, type);
  installHandler();
  // Watched already, by a watch of this process (a child after fork has
  // none until here).
  bool const watched = watched_ && IpcWatch::running.load(std::memory_order_relaxed);
  if (!watched && !IpcWatch::watch(this)) return receiveUnderAlarm(repQ_, in, type, kAlarmSeconds);
  waiter_.store(pthread_self(), std::memory_order_relaxed);
  waitType_.store(type, std::memory_order_relaxed);
  waitSince_.store(monotonicNs(), std::memory_order_release);
  ssize_t r = replyWait_.receive(repQ_, &in, MSG_PART_BYTES, type);
  int err = errno;
  waitSince_.store(0, std::memory_order_release);
  if (isWakeUp(in, r)) r = -1, err = EINTR;
  errno = err;
  return r;
}

ssize_t IpcConnection::receiveBounded(SysVMsgPart& in, long type, int32_t seconds) {
  return replyWait_.wait([&] { return takeIfThere(repQ_, in, type); },
                         [&] { return takeOrReceiveUnderAlarm(repQ_, in, type, seconds); }, ENOMSG);
}

IpcConnection::IpcConnection(DbConfigFile const& cfg, ConnMode mode) : DbConnection(cfg, mode) {
  type_ = 'i';
  replyLimit_ = defaultReplyLimit_;
  ownQueuesRequired_ = cfg.isQueryEngine();
  initialize(cfg.getServerId());
}

IpcConnection::IpcConnection(int32_t id, String const& name, ConnMode mode)
    : DbConnection('i', String(), id, name, mode) {
  replyLimit_ = defaultReplyLimit_;
  initialize(id);
}

IpcConnection::~IpcConnection() {
  if (watched_) IpcWatch::forget(this);
}

void IpcConnection::createError(char const* call, int expected) {
  int err = errno;
  lastErrno_ = err;
  status_ = -1;
  if (!(mode_ & abortOnInit)) return;
  // The connection leaves the list before the report ends the process.
  unlinkFromList();
  // One report: a fatal report does not return, so both parts go in it.
  String text;
  if (err == expected || expected == -1) {
    text = msgText("SERNOTRUNN");
    text += "\n";
  }
  text += call;
  text += msgText("SYSCFAILED");
  text += toString(long(err));
  error(String("%s"), toCharPtr(text));
}

void IpcConnection::initialize(int32_t id) {
  setPeerId(-1);
  int32_t key = int32_t(uint32_t(id) << 8);
  semId_ = semget(key, 2, 0);
  if (semId_ < 0) {
    createError("semget", ENOENT);
    return;
  }
  reqQ_ = msgget(key + 's', 0);
  contQ_ = msgget(key + 'c', 0);
  repQ_ = msgget(key + 'r', 0);
  if (reqQ_ < 0 || contQ_ < 0 || repQ_ < 0) {
    createError("msgget", ENOENT);
    return;
  }
  sembuf test{0, 0, IPC_NOWAIT};
  if (semop(semId_, &test, 1) == 0) {
    errno = 0;
    createError("semop", -1);  // nobody holds semaphore 0: not running
    return;
  }
  if (errno != EAGAIN) {
    createError("semop", EAGAIN);
    return;
  }
  // Replies sent ahead wait in the server's reply queue, which all its
  // clients share.
  struct msqid_ds ds {};
  if (msgctl(repQ_, IPC_STAT, &ds) == 0) {
    queueBytes_ = ds.msg_qbytes;
    aheadLimit_ = int32_t(std::min<unsigned long>(ds.msg_qbytes / kBytesPerAhead, 64));
  }
  capacity_ = MSG_PART_WORDS;
  std::memset(buf_, 0, sizeof buf_);
  buffer_ = buf_;
  readPos_ = writePos_ = buf_ + 3;
  writeLeft_ = capacity_;
  readLeft_ = 0;
  contState_ = 0;
}

void IpcConnection::connect(bool secondary) {
  if (status_ == -1) return;
  int32_t version;
  String node, program, args, tty;
  getProcessValues(version, node, program, args, tty);
  setPeerId(int32_t(uint32_t(getpid()) | uint32_t(MSG_CONNECT_TYPE)));
  // The answer comes on the endpoint's shared reply queue, where another
  // user can take it: a server that gives its clients queues of their own
  // answers at once, and a Connect to one waits a bounded time.
  int32_t const limit = replyLimit_;
  if (ownQueuesRequired_ && (replyLimit_ == 0 || replyLimit_ > kConnectAnswerSeconds))
    replyLimit_ = kConnectAnswerSeconds;
  (*this)(kServerObject, DBM_CONNECT) << version << int32_t(geteuid()) << int32_t(getegid()) << program << args << node
                                      << tty << int32_t(secondary ? 1 : 0);
  int32_t id = int32_t(*this);
  replyLimit_ = limit;
  // A refused connect (an error reply, a dead server) leaves no usable
  // client id: the connection is not kept. Nor is it for an answer that is
  // no id the transport can carry: as a message type it would overflow or
  // take the replies of connect requests.
  if (Exception::last().code() == 0 && id != -1 && !validClientId(id)) Exception::last(InvalidClientId(id));
  if (Exception::last().code() == 0 && validClientId(id)) takeOwnQueues();
  if (Exception::last().code() != 0 || !validClientId(id)) {
    setPeerId(-1);
    status_ = -1;
    return;
  }
  setPeerId(id);
  connected_ = true;
}

bool IpcConnection::takeOwnQueues() {
  // The mark and three ids, or an answer without a body: from a server
  // that gives every client queues of its own, only another user sends
  // that, and the client would go on through the shared queues, where that
  // user reads and answers its requests.
  if (readLeft_ < 4 || readPos_ == nullptr || *readPos_ != MSG_OWN_QUEUES_MARK) {
    if (!ownQueuesRequired_) return true;
    Exception::last(InvalidData(msgText("NOOWNQUEUES") + " " + serverName_));
    return false;
  }
  int32_t mark = 0, q[3] = {-1, -1, -1};
  *this >> mark >> q[0] >> q[1] >> q[2];
  if (bad() || !ownQueue(q[0]) || !ownQueue(q[1]) || !ownQueue(q[2])) {
    Exception::last(InvalidData(msgText("NOTOWNQUEUES") + " " + serverName_));
    return false;
  }
  reqQ_ = q[0];
  contQ_ = q[1];
  repQ_ = q[2];
  ownQueues_ = true;
  struct msqid_ds ds {};
  if (msgctl(repQ_, IPC_STAT, &ds) == 0) {
    queueBytes_ = ds.msg_qbytes;
    aheadLimit_ = int32_t(std::min<unsigned long>(ds.msg_qbytes / kBytesPerAhead, 64));
  }
  return true;
}

void IpcConnection::begin(int32_t objid, SvMessage op) {
  // A request given up may still be answered: that answer could not be
  // told from the next one's, so the connection is no longer used.
  if (timedOut_ && valid_) {
    valid_ = false;
    unreadParts_ = true;
  }
  DbConnection::begin(objid, op);
  if (buffer_ == nullptr) return;
  setMsgClientId(buffer_, ipcClientId());
  if (nMsgs_ == 1) contState_ = 0;
}

bool IpcConnection::serverAlive() {
  if (!valid_) return false;
  if (serverState(semId_) != ServerState::ended) return true;
  valid_ = false;
  return false;
}

bool IpcConnection::stopSv() {
  sembuf op{1, 1, 0};
  if (semId_ >= 0 && semop(semId_, &op, 1) == 0) return true;
  int err = errno;
  if (mode_ & reportErrors) {
    String text("semop");
    text += msgText("SYSCFAILED");
    text += toString(long(err));
    error(String("%s"), toCharPtr(text));
  }
  return false;
}

bool IpcConnection::waitForServerHalt() {
  sembuf op{0, 0, 0};
  for (;;) {
    if (semop(semId_, &op, 1) == 0) return true;
    if (errno == EINTR) continue;
    return errno == EIDRM || errno == EINVAL;
  }
}

bool IpcConnection::addSchema(String const& s) {
  if (config_ && config_->objectRepository().length() > 0 && procUserServer()) {
    DbConfigFile remote;
    if (remote.findServer(serverName_, true, 'r')) remote.addSchema(s);
  }
  return true;
}

bool IpcConnection::delSchema(String const& s) {
  if (config_ && config_->objectRepository().length() > 0 && procUserServer()) {
    DbConfigFile remote;
    if (remote.findServer(serverName_, true, 'r')) remote.delSchema(s);
  }
  return true;
}

void IpcConnection::setDefCurrMsgLength() { setCurrMsgLength(int32_t(writePos_ - buffer_) - 3); }

void IpcConnection::setCurrMsgLength(int32_t n) {
  s_MsgBuff h = header();
  h.setLength(n);
  setHeader(h);
}

void IpcConnection::setBuffFlags(int16_t f) {
  s_MsgBuff h = header();
  h.setFlags(f);
  setHeader(h);
}

int32_t IpcConnection::getBuffFlags() const { return header().flags(); }

bool IpcConnection::checkIntr(char const* what, int err) {
  lastErrno_ = err;
  ServerState const state = serverState(semId_);
  if (state == ServerState::running && err == EINTR) return true;  // the alarm fired; the server lives
  if (state != ServerState::ended) {
    if (mode_ & reportErrors) {
      String text = msgText(what);
      text += toString(long(err));
      error(String("%s"), toCharPtr(text));
    }
    return false;
  }
  // Nobody holds semaphore 0, or the set is gone: the server has ended.
  valid_ = false;
  if (mode_ & reportErrors) error(msgText("SERVERDEAD"), toCharPtr(serverName_));
  return false;
}

void IpcConnection::giveUp() {
  lastErrno_ = ETIMEDOUT;
  timedOut_ = true;
  failText_ = msgText("NOANSWER") + " " + serverName_ + " after " + toString(long(replyLimit_)) + " seconds";
}

bool IpcConnection::requestLost() const {
  struct msqid_ds ds {};
  if (msgctl(reqQ_, IPC_STAT, &ds) != 0 || ds.msg_qnum != 0) return false;
  pid_t const taker = ds.msg_lrpid;
  // A taker that lives (or that this process may not look at) answers.
  if (taker <= 0 || kill(taker, 0) == 0 || errno != ESRCH) return false;
  return msgctl(contQ_, IPC_STAT, &ds) == 0 && ds.msg_qnum == 0;
}

int32_t IpcConnection::roundOf(int32_t waited) const {
  return replyLimit_ > 0 && replyLimit_ - waited < kAlarmSeconds ? replyLimit_ - waited : kAlarmSeconds;
}

bool IpcConnection::waitGoAhead() {
  SysVMsgPart& in = in_;
  int32_t waited = 0;
  for (;;) {
    int32_t const round = roundOf(waited);
    ssize_t r =
        replyLimit_ > 0 ? receiveBounded(in, long(ipcClientId()), round) : receiveWatched(in, long(ipcClientId()));
    int err = errno;
    if (r == 0) return true;
    if (r > 0) {
      // Anything but the empty go-ahead: the server did not take the request.
      lastErrno_ = EPROTO;
      return false;
    }
    if (!checkIntr("ERRRMSG", err)) return false;
    waited += round;
    if (replyLimit_ > 0 && waited >= replyLimit_) {
      giveUp();
      return false;
    }
  }
}

int32_t IpcConnection::sendPart() {
  if (!valid_) return -1;
  int32_t nWords = int32_t(writePos_ - buf_);
  // The requests of the part must chain exactly; the last tells whether
  // the message goes on.
  bool continued = false;
  if (!msgRequestsChain(buf_, nWords, &continued) || msgClientId(buf_) <= 0) {
    lastErrno_ = EINVAL;
    return -1;
  }
  int queue = reqQ_;
  switch (contState_) {
    case 0:
      if (continued) contState_ = 1;
      break;
    case 1:
      if (!waitGoAhead()) return -1;
      contState_ = 2;
      queue = contQ_;
      break;
    case 2: queue = contQ_; break;
    default: ZF_PRECOND(0); return -1;
  }
  part_.mtype = msgClientId(buf_);
  size_t const size = size_t(nWords) * 4;
  // A queue with room takes the part at once: no wait, so no alarm. Only
  // a full queue makes the send wait, under the alarm.
  bool sent = msgsnd(queue, &part_, size, IPC_NOWAIT) == 0;
  if (!sent && errno != EAGAIN && !checkIntr("ERRSMSG", errno)) return -1;
  int32_t waited = 0;
  while (!sent) {
    int32_t const round = roundOf(waited);
    armAlarm(round);
    int r = msgsnd(queue, &part_, size, 0);
    int err = errno;
    disarmAlarm(r != 0);
    if (r == 0) break;
    if (!checkIntr("ERRSMSG", err)) return -1;
    waited += round;
    if (replyLimit_ > 0 && waited >= replyLimit_) {
      giveUp();
      return -1;
    }
  }
  if (!continued) contState_ = 0;
  buffer_ = buf_;
  readPos_ = writePos_ = buf_ + 3;
  writeLeft_ = readLeft_ = capacity_ - 1;
  return 0;
}

int32_t IpcConnection::aheadLimit() const {
  if (aheadLimit_ == 0 || ownQueues_) return aheadLimit_;
  // What waits in the queue: replies go ahead only into a queue less than
  // half full. A look is a system call, as dear as sending a request, so
  // one holds for a moment.
  int64_t const now = monotonicNs();
  if (queueLookedAt_ == 0 || now - queueLookedAt_ >= kQueueLookNs) {
    struct msqid_ds ds {};
    queueHalfFull_ = msgctl(repQ_, IPC_STAT, &ds) != 0 || ds.msg_cbytes * 2 > queueBytes_;
    queueLookedAt_ = now;
  }
  return queueHalfFull_ ? 0 : aheadLimit_;
}

int32_t IpcConnection::fillPart() {
  ZF_PRECOND(buffer_ == buf_);
  ZF_PRECOND(header().continued());
  if (!valid_) return -1;
  SysVMsgPart& in = in_;
  // A reply already there (one sent ahead) ends the wait at once: the
  // receive of the watched wait is the only call, with no timer around it,
  // and a bounded wait takes it before it would arm its alarm.
  ssize_t r;
  int32_t waited = 0;
  int64_t lostSince = 0;  // when the request was first seen lost; 0 while it is not
  for (;;) {
    int32_t const round = roundOf(waited);
    // A bounded wait counts its rounds: the alarm marks each.
    r = replyLimit_ > 0 ? receiveBounded(in, long(ipcClientId()), round) : receiveWatched(in, long(ipcClientId()));
    int err = errno;
    if (r >= 0) break;
    lastErrno_ = err;
    if (curOp_ == DBM_STOP) return -1;  // no answer comes
    if (!checkIntr("ERRRMSG", err)) return -1;
    if (ownQueues_ && requestLost()) {
      // The process that replaces the one killed answers what it owed
      // within the grace; failing earlier would leave its answer on the
      // reply queue to be taken for that of the next request.
      int64_t const now = monotonicNs();
      if (lostSince == 0) lostSince = now;
      if (now - lostSince >= int64_t(kLostGraceSeconds) * 1000000000) {
        lastErrno_ = EPIPE;
        failText_ = msgText("REQUESTLOST") + " " + serverName_;
        return -1;
      }
    } else {
      lostSince = 0;
    }
    // A live server that does not answer within the limit: given up.
    waited += round;
    if (replyLimit_ > 0 && waited >= replyLimit_) {
      giveUp();
      return -1;
    }
  }
  s_MsgBuff h;
  if (unpackSysVPart(in, long(r), h) != SysVPartKind::Part) {
    lastErrno_ = EPROTO;
    return -1;
  }
  std::memcpy(buf_, in.words, size_t(r));
  setMsgClientId(buf_, ipcClientId());
  buffer_ = buf_;
  readPos_ = writePos_ = buf_ + 3;
  writeLeft_ = capacity_ - 1;
  readLeft_ = h.length() - 1;
  actBuffSize_ = int32_t(r);
  return int32_t(r);
}

int32_t IpcConnection::passPart(uint32_t const* words, int32_t n, SvMessage op) {
  if (!words || n < 3 || n > MSG_PART_BYTES / 4) return -1;
  std::memcpy(buf_, words, size_t(n) * 4);
  buffer_ = buf_;
  writePos_ = buf_ + n;
  curOp_ = op;
  return sendPart();
}

int32_t IpcConnection::takePart(uint32_t* out, SvMessage op) {
  buffer_ = buf_;
  s_MsgBuff h = header();
  h.setContinued(true);
  setHeader(h);
  curOp_ = op;
  int32_t r = fillPart();
  if (r < 0) return -1;
  std::memcpy(out, buf_, size_t(r));
  return r / 4;
}
