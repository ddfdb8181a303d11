// SvConnection: set-up of the endpoint, reception of requests in parts,
// batches of void requests, replies under the queue-full policy, draining
// and the stop flag. The receive state machine is described in the header.
//
// The received request sits in rcv_ as it came off the queues: part k at
// word k * 256, each part a 3-word header and its body. A batch (several
// requests in the first part) is checked as a whole before any request of
// it is handed out, so every header used later is known to lie inside the
// received data.
#include <svtransport/SvConnection.h>

#include <svtransport/RunLog.h>

#include <svobject/Client.h>

#include <zfound/Exception.h>
#include <zfound/Message.h>
#include <zfound/MsgHeader.h>
#include <zfound/OsServ.h>
#include <zfound/String.h>

#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>
#include <unistd.h>

namespace {

constexpr int32_t kSlotWords = MSG_PART_BYTES / 4;  // 256: one part's room
constexpr int32_t kMaxRequestWords = SvConnection::kMaxRequestBytes / 4;
// The reply queue's byte limit asked for at creation.
constexpr unsigned long kReplyQueueBytes = 1024ul * 1024ul;
// Rounds of the queue-full policy before a reply is given up.
constexpr int kSendRounds = 4;
// The places of a full reply queue looked at, from its head (a look at
// 4096 costs some tens of milliseconds; a queue of the system's usual size
// holds fewer replies than that).
constexpr long kLookedAtPlaces = 4096;
// While requests are held, the longest wait on the continuation queue: a
// first part of another client waits no longer than this to be taken.
constexpr auto kHeldWait = std::chrono::milliseconds(2);

key_t keyOf(int32_t serverId, int32_t what) { return key_t((uint32_t(serverId) << 8) | uint32_t(what)); }

// SIGALRMs taken, to tell the wait's own timer from other signals.
std::atomic<uint32_t> alarmsTaken{0};

// Housekeeping is due: a request wait spinning now ends as its blocking
// receive would.
void onAlarm(int) {
  alarmsTaken.fetch_add(1, std::memory_order_relaxed);
  QueueWait::noteSignal();
}

// True when a process of that pid exists (EPERM: it exists, not ours).
bool processExists(int32_t pid) { return pid > 0 && (kill(pid_t(pid), 0) == 0 || errno == EPERM); }

[[noreturn]] void fatalSys(char const* key, int err) {
  String text = libMsg(key, key);
  error(String("%S%d"), &text, err);
  _exit(1);
}

}  // namespace

// ---- set-up ------------------------------------------------------------------------

SvConnection::SvConnection(int32_t serverId, Hooks const& hooks) : hooks_(hooks) {
  capacity_ = kPartWords;
  peerId_ = -1;
  rcv_.assign(kSlotWords, 0);
  buffer_ = send_;
  writePos_ = send_ + 3;
  writeLeft_ = capacity_;
  setUp(serverId);
}

bool SvConnection::failSetUp(char const* key, char const* call, int err) {
  failure_ = SvConnectionFailure{key, call, err};
  return false;
}

bool SvConnection::setUp(int32_t serverId) {
  key_t key = keyOf(serverId, 0);
  bool existed = true;
  semId_ = semget(key, 2, 0);
  if (semId_ < 0) {
    existed = false;
    semId_ = semget(key, 2, IPC_CREAT | IPC_EXCL | kSemMode);
    if (semId_ < 0 && errno == EEXIST) {
      // Made meanwhile (a server starting beside this one): its lock decides.
      existed = true;
      semId_ = semget(key, 2, 0);
    }
    if (semId_ < 0) return failSetUp(errno == ENOSPC ? "NOMSEM" : "SYSCFAILED", "semget", errno);
  }
  auto takeLock = [this]() {
    struct sembuf ops[2] = {{0, 0, IPC_NOWAIT}, {0, 1, SEM_UNDO}};
    return semop(semId_, ops, 2);
  };
  if (takeLock() < 0) {
    int err = errno;
    semId_ = -1;  // not ours: never removed here
    if (err == EAGAIN) return failSetUp("SVALREADYRUN", "", 0);
    return failSetUp("SYSCFAILED", "semop", err);
  }
  if (existed) {
    // A set left by an earlier run: start afresh with both values 0.
    semctl(semId_, 0, IPC_RMID);
    semId_ = semget(key, 2, IPC_CREAT | IPC_EXCL | kSemMode);
    if (semId_ < 0) return failSetUp(errno == ENOSPC ? "NOMSEM" : "SYSCFAILED", "semget", errno);
    if (takeLock() < 0) {
      int err = errno;
      semctl(semId_, 0, IPC_RMID);
      semId_ = -1;
      return failSetUp(err == EAGAIN ? "SVALREADYRUN" : "SYSCFAILED", "semop", err);
    }
  }
  int* ids[3] = {&reqQ_, &contQ_, &repQ_};
  char const tags[3] = {'s', 'c', 'r'};
  for (int i = 0; i < 3; ++i) {
    // Always a queue of its own: one left under the key (by an earlier run
    // or by another user) is removed, and the new one is made exclusively,
    // so that nobody else owns a queue the server reads or answers on.
    key_t k = keyOf(serverId, tags[i]);
    for (int tries = 0;; ++tries) {
      int old = msgget(k, 0);
      if (old >= 0) msgctl(old, IPC_RMID, nullptr);
      *ids[i] = msgget(k, IPC_CREAT | IPC_EXCL | kQueueMode);
      if (*ids[i] >= 0) break;
      int err = errno;
      if (err != EEXIST || tries >= 16) return failSetUp(err == ENOSPC ? "NOMQ" : "SYSCFAILED", "msgget", err);
    }
  }
  // Made empty: whatever comes is taken in order.
  reqInOrder_ = true;
  // Room for the replies of many clients: a full reply queue must not be
  // the normal state (root may raise the limit).
  struct msqid_ds ds {};
  if (msgctl(repQ_, IPC_STAT, &ds) == 0 && ds.msg_qbytes < kReplyQueueBytes) {
    ds.msg_qbytes = kReplyQueueBytes;
    msgctl(repQ_, IPC_SET, &ds);
  }
  return true;
}

SvConnection::SvConnection(SvQueueCalls const& calls, Hooks const& hooks) : hooks_(hooks), calls_(calls) {
  capacity_ = kPartWords;
  peerId_ = -1;
  reqQ_ = 0;
  contQ_ = 1;
  repQ_ = 2;
  rcv_.assign(kSlotWords, 0);
  buffer_ = send_;
  writePos_ = send_ + 3;
  writeLeft_ = capacity_;
}

SvConnection::~SvConnection() { removeSystemObjects(); }

void SvConnection::removeSystemObjects() {
  if (calls_.receive) return;  // nothing of the system's was made
  if (waitTimerMade_) timer_delete(waitTimer_);
  waitTimerMade_ = false;
  if (semId_ >= 0) semctl(semId_, 0, IPC_RMID);
  semId_ = -1;
  for (int* q : {&reqQ_, &contQ_, &repQ_}) {
    if (*q >= 0) msgctl(*q, IPC_RMID, nullptr);
    *q = -1;
  }
}

bool SvConnection::serverRunning(int32_t serverId) {
  int id = semget(keyOf(serverId, 0), 2, 0);
  if (id < 0) return false;
  int v = semctl(id, 0, GETVAL);
  return v > 0;
}

String SvConnection::runningServer(int32_t serverId) {
  int const id = semget(keyOf(serverId, 0), 2, 0);
  if (id < 0 || semctl(id, 0, GETVAL) <= 0) return String();
  int const pid = semctl(id, 0, GETPID);
  String const pidText = String("pid ") + toString(pid);
  std::string cmd;
  if (FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/cmdline").c_str(), "r")) {
    char buf[4096];
    size_t const n = std::fread(buf, 1, sizeof buf, f);
    std::fclose(f);
    cmd.assign(buf, n);
  }
  // The words of the command line, each ended by a NUL byte.
  std::vector<std::string> words;
  for (size_t at = 0; at < cmd.size();) {
    size_t end = cmd.find('\0', at);
    if (end == std::string::npos) end = cmd.size();
    words.push_back(cmd.substr(at, end - at));
    at = end + 1;
  }
  if (words.size() < 2) return pidText;
  std::string program = words.front().substr(words.front().rfind('/') + 1);
  return String((program + " " + words.back()).c_str()) + " (" + pidText + ")";
}

long SvConnection::rcvPart(int q, SysVMsgPart* m, long type, int flags) {
  if (calls_.receive) return calls_.receive(calls_.ctx, q, m, type, flags | MSG_NOERROR);
  return long(msgrcv(q, m, MSG_PART_BYTES, type, flags | MSG_NOERROR));
}

int SvConnection::sndPart(int q, SysVMsgPart const* m, unsigned long bytes, int flags) {
  if (calls_.send) return calls_.send(calls_.ctx, q, m, bytes, flags);
  return msgsnd(q, m, size_t(bytes), flags);
}

void SvConnection::warn(char const* text) const {
  if (hooks_.warning)
    hooks_.warning(text);
  else
    warning(String("%s"), text);
}

// ---- receiving ------------------------------------------------------------------

namespace {

// Checks the layout of a whole received request of n words (parts at
// 256-word slots): the first part a chain of whole requests of one client
// type, of which only the last may go on; every further part one full
// header of the same type, continued but for the last. `why` names the
// first fault.
bool checkRequest(uint32_t const* w, int32_t n, int32_t type, char const*& why) {
  int32_t nParts = n <= 0 ? 0 : (n + kSlotWords - 1) / kSlotWords;
  if (nParts == 0) {
    why = "empty request";
    return false;
  }
  int32_t first = nParts == 1 ? n : kSlotWords;
  int32_t count = 0;
  bool goesOn = false;
  why = nullptr;
  bool chained = forEachMsgRequest(w, first, [&](MsgBatchItem const& it, bool last) {
    ++count;
    goesOn = it.h.continued();
    if (it.h.clientId != type)
      why = "batched request of another client";
    else if (goesOn && !last)
      why = "continued request inside a batch";
    return why == nullptr;
  });
  if (!chained) {
    if (why == nullptr) why = "malformed part";
    return false;
  }
  if (goesOn != (nParts > 1) || (goesOn && count != 1)) {
    why = "continuation part missing or not full";
    return false;
  }
  for (int32_t k = 1; k < nParts; ++k) {
    uint32_t const* p = w + k * kSlotWords;
    int32_t size = k + 1 == nParts ? n - k * kSlotWords : kSlotWords;
    if (size < 3) {
      why = "short continuation part";
      return false;
    }
    s_MsgBuff h = s_MsgBuff::read(p);
    bool last = k + 1 == nParts;
    if (h.clientId != type || h.length() != size - 3 || h.continued() == last) {
      why = "malformed continuation part";
      return false;
    }
  }
  return true;
}

}  // namespace

void SvConnection::refuse(int32_t cid, int32_t msg, char const* why) {
  String text = String("request of client ") + toString(cid) + ": " + why;
  cur_ = reqStart_ = -1;
  rcvEnd_ = 0;
  if (msg < 0 || (validSvMessage(msg) && isVoid(SvMessage(msg)))) {
    warn(toCharPtr(text + " (dropped)"));
    if (hooks_.refusedVoid) hooks_.refusedVoid(cid, toCharPtr(text));
    return;
  }
  InvalidData e(text);
  replyError(cid, e);
}

bool SvConnection::setCurrent(int32_t at) {
  if (at < 0 || at + 3 > rcvEnd_) return false;
  s_MsgBuff h = s_MsgBuff::read(&rcv_[size_t(at)]);
  cur_ = reqStart_ = at;
  // The type is the sender's word: any value, the lowest included. The id
  // it gives is checked against the clients by the dispatch.
  clientId_ = int32_t(uint32_t(h.clientId) - 1u);
  objectId_ = h.objId;
  msg_ = h.serverOp;
  curVoid_ = validSvMessage(msg_) && isVoid(SvMessage(msg_));
  readPos_ = &rcv_[size_t(at)] + 3;
  readLeft_ = h.length();
  clearBad();
  counter_ = -1;
  return true;
}

// The word index just after the request whose header is at `at` (a request
// that goes on ends with the received data).
static int32_t requestEnd(std::vector<uint32_t> const& w, int32_t at, int32_t end) {
  s_MsgBuff h = s_MsgBuff::read(&w[size_t(at)]);
  if (h.continued()) return end;
  return at + 3 + h.length();
}

bool SvConnection::isBufferingMsg() const { return reqStart_ >= 0 && requestEnd(rcv_, reqStart_, rcvEnd_) < rcvEnd_; }

std::vector<std::vector<uint32_t>> SvConnection::requestParts() const {
  std::vector<std::vector<uint32_t>> parts;
  if (reqStart_ < 0) return parts;
  // The first part from the request's header; the others each in its slot.
  int32_t at = reqStart_;
  for (;;) {
    if (at + 3 > rcvEnd_) break;
    s_MsgBuff h = s_MsgBuff::read(&rcv_[size_t(at)]);
    int32_t end = std::min(at + 3 + h.length(), rcvEnd_);
    parts.emplace_back(rcv_.begin() + at, rcv_.begin() + end);
    if (!h.continued()) break;
    at = (at / kSlotWords + 1) * kSlotWords;
  }
  return parts;
}

int32_t SvConnection::receive(int32_t& objectId, int32_t& msg) {
  if (reqStart_ >= 0) {
    int32_t next = requestEnd(rcv_, reqStart_, rcvEnd_);
    if (next < rcvEnd_) {
      if (curVoid_) {
        if (trace_) std::fputs("B>", stderr);
        setCurrent(next);  // checked with the whole batch
        objectId = objectId_;
        msg = msg_;
        return clientId_;
      }
      warn(toCharPtr(String(appMsg("MSGAFTERNONVOIDMSG", "Requests after a request with a reply dropped, client")) +
                     " " + toString(clientId_)));
    }
  }
  cur_ = reqStart_ = -1;
  rcvEnd_ = 0;
  clientId_ = -1;
  requestSender_ = 0;
  for (;;) {
    bool fromLog = runLog_ && runLog_->replaying() && receiveFromLog();
    if (!fromLog) receiveFromQueues();
    if (rcvEnd_ == 0) continue;  // refused: wait for the next request
    if (!fromLog && hooks_.arrived) hooks_.arrived();
    if (runLog_ && runLog_->recording()) runLog_->writeMsg(rcv_.data(), rcvEnd_ * 4);
    setCurrent(0);
    objectId = objectId_;
    msg = msg_;
    return clientId_;
  }
}

bool SvConnection::receiveFromLog() {
  int32_t len = runLog_->readMsgSize();
  if (len < 0) return false;
  // A refused log (its hook reports it) leaves nothing to serve from it.
  if (len < 12 || len % 4 != 0 || len > kMaxRequestBytes) return runLog_->invalid(), false;
  int32_t n = len / 4;
  rcv_.resize(size_t((n + kSlotWords - 1) / kSlotWords * kSlotWords));
  runLog_->readMsg(rcv_.data(), len);
  if (runLog_->refusal() != nullptr) return false;
  rcvEnd_ = n;
  char const* why = nullptr;
  if (!checkRequest(rcv_.data(), n, msgClientId(rcv_.data()), why)) {
    rcvEnd_ = 0;
    runLog_->invalid();
    return false;
  }
  return true;
}

unsigned SvConnection::houseKeepingPeriod() const { return runLog_ && runLog_->recording() ? 30u : 2u; }

void SvConnection::passHouseKeeping() {
  if (hooks_.houseKeeping) hooks_.houseKeeping();
  houseKeepingDue_ = std::chrono::steady_clock::now() + std::chrono::seconds(houseKeepingPeriod());
}

// The timer of a blocking receive. It falls due no later than the next
// housekeeping pass does (or the bound of a wait while requests are held,
// when that is earlier), and then every second (every bound while requests
// are held) until the pass has run and set the next due time: a signal that comes just before the wait begins (and so
// interrupts nothing) is followed by another within a second. It is not
// cancelled when a request arrives: one that falls due while a request is
// handled runs the empty handler and interrupts nothing (outside the wait
// the server makes no blocking call that a signal cuts short but the retry
// sleep of a file error, which retries all the same); the due pass is then
// found by its time before the next request. Unlike alarm(), the timer is
// left alone by the alarms of client connections the server makes (the
// in-doubt query); one of them may set SIGALRM to be ignored after its own
// calls, so the handler is installed again when another install was made.
void SvConnection::armWaitTimer(std::chrono::steady_clock::time_point due, std::chrono::nanoseconds every) {
  if (handlerInstalls_ == 0 || signalInstalls(SIGALRM) != handlerInstalls_) {
    Signal(SIGALRM, onAlarm);
    handlerInstalls_ = signalInstalls(SIGALRM);
  }
  if (!waitTimerMade_) {
    struct sigevent ev {};
    ev.sigev_notify = SIGEV_SIGNAL;
    ev.sigev_signo = SIGALRM;
    if (timer_create(CLOCK_MONOTONIC, &ev, &waitTimer_) != 0) fatalSys("SYSCFAILED", errno);
    waitTimerMade_ = true;
  }
  // A pass run by the request count moves the due time on at every
  // request of a busy second: the timer is left earlier than the due time
  // while it has not fired, and its early signal runs one pass more.
  if (timerDue_ <= due && timerDue_ > std::chrono::steady_clock::now() && timerEvery_ <= every) return;
  // steady_clock is CLOCK_MONOTONIC: the due time is set as it stands.
  auto const ns = std::chrono::duration_cast<std::chrono::nanoseconds>(due.time_since_epoch()).count();
  struct itimerspec its {};
  its.it_value.tv_sec = time_t(ns / 1000000000);
  its.it_value.tv_nsec = long(ns % 1000000000);
  its.it_interval.tv_sec = time_t(every.count() / 1000000000);
  its.it_interval.tv_nsec = long(every.count() % 1000000000);
  if (timer_settime(waitTimer_, TIMER_ABSTIME, &its, nullptr) != 0) fatalSys("SYSCFAILED", errno);
  timerDue_ = due;
  timerEvery_ = every;
}

void SvConnection::receiveFromQueues() {
  if (trace_) std::fputs(">", stderr);
  bool const timed = !calls_.receive;
  for (;;) {
    // A pass due by the request count, or by its time on the queues (a
    // connection with its own calls has no clock of housekeeping).
    auto const now = std::chrono::steady_clock::now();
    if (timed && houseKeepingDue_ == std::chrono::steady_clock::time_point{})
      houseKeepingDue_ = now + std::chrono::seconds(houseKeepingPeriod());
    // A deadline falls due before the period ends (a run log's 30
    // seconds, or a journal flush period shorter than 2): the pass comes
    // then, so a waiting client gets its answer, and the journal its
    // flush, on time.
    int32_t const toEvent = timed && hooks_.secondsToDeadline ? hooks_.secondsToDeadline() : -1;
    if (toEvent >= 0 && now + std::chrono::seconds(toEvent) < houseKeepingDue_)
      houseKeepingDue_ = now + std::chrono::seconds(toEvent);
    if ((hooks_.isHouseKeepingTime && hooks_.houseKeeping && hooks_.isHouseKeepingTime()) ||
        (timed && now >= houseKeepingDue_)) {
      passHouseKeeping();
      sweepContinuations();
    }
    expireHeld();
    uint32_t const alarmsBefore = alarmsTaken.load(std::memory_order_relaxed);
    if (timed) {
      if (held_.empty())
        armWaitTimer(houseKeepingDue_, std::chrono::seconds(1));
      else
        armWaitTimer(std::min(houseKeepingDue_, now + kHeldWait), kHeldWait);
    }
    int queue = 0;
    long r;
    if (held_.empty()) {
      // The next request is awaited with a short spin before the blocking
      // receive (QueueWait): a client sending it then wakes nobody.
      r = timed ? long(requestWait_.receive(reqQ_, &in_, MSG_PART_BYTES, 0, MSG_NOERROR)) : rcvPart(reqQ_, &in_, 0, 0);
    } else {
      r = receiveEither(queue, alarmsBefore);
    }
    if (r < 0) {
      int const err = errno;
      if (err == ENOMSG) continue;  // neither queue had a part
      if (err != EINTR) fatalSys("ERRRMSG", err);
      // The timer set to bound a wait while requests are (or were) held,
      // before housekeeping is due: only the wait begins again. Any other
      // signal (a stop, the timer of housekeeping) is taken by a pass at
      // once, as ever.
      if (timed && timerEvery_ == kHeldWait && alarmsTaken.load(std::memory_order_relaxed) != alarmsBefore &&
          std::chrono::steady_clock::now() < houseKeepingDue_)
        continue;
      passHouseKeeping();
      sweepContinuations();
      for (Held& h : held_) ++h.waits;
      continue;
    }
    if (queue == 1 ? takeContinuation(r) : takeFirstPart(r)) return;
  }
}

long SvConnection::receiveEither(int& queue, uint32_t alarmsBefore) {
  // Continuation parts first: they finish requests already begun.
  auto const poll = [this, &queue]() -> long {
    queue = 1;
    long const r = rcvPart(contQ_, &in_, 0, IPC_NOWAIT);
    if (r >= 0 || errno != ENOMSG) return r;
    queue = 0;
    return rcvPart(reqQ_, &in_, 0, IPC_NOWAIT);
  };
  long const r = poll();
  if (r >= 0 || errno != ENOMSG) return r;
  if (calls_.receive) {
    // A connection of its own waits as its calls wait, on the continuation
    // queue, where the parts of the requests begun come (a wait on the
    // request queue would outlast parts that come meanwhile). A wait cut
    // short counts a pass; the next poll takes a first part sent since.
    queue = 1;
    return rcvPart(contQ_, &in_, 0, 0);
  }
  // No call waits on two queues: a short spin over both (QueueWait), then
  // a wait on the continuation queue, where the parts of requests begun
  // come, cut short by the wait's timer after kHeldWait at the latest. The
  // timer repeats every kHeldWait meanwhile: one that falls due just before
  // the wait begins is followed by another so soon.
  auto const block = [this, &queue, alarmsBefore]() -> long {
    queue = 1;
    if (alarmsTaken.load(std::memory_order_relaxed) != alarmsBefore) {
      errno = EINTR;
      return -1;
    }
    return rcvPart(contQ_, &in_, 0, 0);
  };
  return heldWait_.wait(poll, block, ENOMSG);
}

int32_t SvConnection::senderNow() {
  if (calls_.receive) return 0;
  struct msqid_ds ds {};
  if (reqQ_ < 0 || msgctl(reqQ_, IPC_STAT, &ds) != 0) return -1;
  if (ds.msg_qnum != 0) return 0;
  int32_t const sender = reqInOrder_ ? int32_t(ds.msg_lspid) : 0;
  reqInOrder_ = true;  // empty now: what comes from here on is taken in order
  return sender;
}

bool SvConnection::takeFirstPart(long r) {
  SysVMsgPart& in = in_;
  // One request, or a batch of them: the headers must chain exactly.
  int32_t const type = int32_t(in.mtype);
  int32_t const firstOp = r >= 12 ? msgServerOp(in.words) : -1;
  bool goesOn = false;
  if (type <= 0 || !isSysVPartSize(r) || !msgRequestsChain(in.words, int32_t(r / 4), &goesOn)) {
    refuse(type - 1, firstOp, "malformed part");
    return false;
  }
  // The sender is asked for while the queue is as the part left it; only
  // a Connect needs it.
  int32_t const sender = ((type - 1) & kConnectFlag) != 0 ? senderNow() : 0;
  // A client sends one request at a time: one begun before is given up. A
  // void one is refused to the client (its next request carries the error);
  // an answer to one that waits for a reply would be taken for this one's.
  for (auto it = held_.begin(); it != held_.end(); ++it) {
    if (it->type != type) continue;
    int32_t const op = it->firstOp;
    held_.erase(it);
    warn(toCharPtr(String(appMsg("NOMSGCONT", "No continuation of a request from client")) + " " + toString(type - 1)));
    givenUp(type);
    if (validSvMessage(op) && isVoid(SvMessage(op))) refuse(type - 1, op, "a request came before its other parts");
    break;
  }
  if (!goesOn) {
    if (rcv_.size() < size_t(kSlotWords)) rcv_.resize(size_t(kSlotWords));
    std::memcpy(rcv_.data(), in.words, size_t(r));
    rcvEnd_ = int32_t(r / 4);
    char const* why = nullptr;
    if (!checkRequest(rcv_.data(), rcvEnd_, type, why)) {
      refuse(type - 1, firstOp, why);
      return false;
    }
    requestSender_ = sender;
    return true;
  }
  if (r != MSG_PART_BYTES) {
    refuse(type - 1, firstOp, "continuation part that is not full");
    return false;
  }
  // Parts of a request of the type given up before, sent after all, would
  // be taken for parts of this one: they go first.
  auto const stale = std::find(givenUp_.begin(), givenUp_.end(), type);
  if (stale != givenUp_.end()) {
    givenUp_.erase(stale);
    drainQueue(contQ_, long(type), nullptr);
  }
  if (int32_t(held_.size()) >= kMaxHeldRequests || heldBytes() + kPartBytes > kMaxHeldBytes) {
    // Its client waits for the go-ahead, void request or not: the refusal
    // comes in its place.
    InvalidData const e(String("request of client ") + toString(type - 1) + ": too many requests in parts at once");
    replyError(type - 1, e);
    return false;
  }
  Held h;
  h.type = type;
  h.firstOp = firstOp;
  h.sender = sender;
  h.words.assign(in.words, in.words + kSlotWords);
  h.end = kSlotWords;
  h.parts = 1;
  h.due = std::chrono::steady_clock::now() + continuationLimit_;
  // The go-ahead for the other parts: an empty message of the type.
  in.mtype = long(type);
  if (!sendPart(in, 0)) return false;
  held_.push_back(std::move(h));
  return false;
}

bool SvConnection::takeContinuation(long r) {
  int32_t const type = int32_t(in_.mtype);
  if (trace_) std::fputs("|", stderr);
  auto it = std::find_if(held_.begin(), held_.end(), [type](Held const& h) { return h.type == type; });
  if (it == held_.end()) {
    // Its request was given up (or never begun): nobody waits for it.
    warn(toCharPtr(String("continuation part without its request dropped, client ") + toString(type - 1)));
    return false;
  }
  s_MsgBuff h;
  SysVPartKind const kind = unpackSysVPart(in_, r, h);
  char const* why = nullptr;
  if (kind != SysVPartKind::Part || h.clientId != type)
    why = "malformed continuation part";
  else if (h.continued() && r != MSG_PART_BYTES)
    why = "continuation part that is not full";
  if (why != nullptr) {
    int32_t const firstOp = it->firstOp;
    held_.erase(it);
    refuse(type - 1, firstOp, why);
    drainQueue(contQ_, long(type), nullptr);
    return false;
  }
  Held& held = *it;
  held.waits = 0;
  held.due = std::chrono::steady_clock::now() + continuationLimit_;
  if (!held.oversize) {
    if ((held.parts + 1) * kSlotWords > kMaxRequestWords || heldBytes() + kPartBytes > kMaxHeldBytes) {
      // Read on to its last part, keeping nothing more.
      held.oversize = true;
      std::vector<uint32_t>().swap(held.words);
    } else {
      held.words.resize(size_t((held.parts + 1) * kSlotWords));
      std::memcpy(&held.words[size_t(held.parts * kSlotWords)], in_.words, size_t(r));
      held.end = held.parts * kSlotWords + int32_t(r / 4);
    }
  }
  ++held.parts;
  if (h.continued()) return false;
  Held done = std::move(held);
  held_.erase(it);
  if (done.oversize) {
    refuse(type - 1, done.firstOp, "request above the size bound");
    return false;
  }
  rcv_.swap(done.words);
  rcvEnd_ = done.end;
  char const* bad = nullptr;
  if (!checkRequest(rcv_.data(), rcvEnd_, type, bad)) {
    refuse(type - 1, done.firstOp, bad);
    return false;
  }
  requestSender_ = done.sender;
  return true;
}

void SvConnection::expireHeld() {
  if (held_.empty()) return;
  auto const now = std::chrono::steady_clock::now();
  // Taken out first: answering one may remove clients (the queue-full
  // policy) and so change the list.
  std::vector<Held> late;
  for (auto it = held_.begin(); it != held_.end();) {
    if (calls_.receive ? it->waits >= kContinuationPasses : now >= it->due) {
      late.push_back(std::move(*it));
      it = held_.erase(it);
    } else {
      ++it;
    }
  }
  for (Held const& h : late) {
    int32_t const cid = h.type - 1;
    warn(toCharPtr(String(appMsg("NOMSGCONT", "No continuation of a request from client")) + " " + toString(cid)));
    givenUp(h.type);
    // A sender that still lives may yet send the rest and wait for the
    // answer: it gets the refusal. The replies of a client that is gone
    // would wait for a reader that never comes.
    if (replyTypeKnown(h.type)) refuse(cid, h.firstOp, "the other parts of the request did not come in time");
  }
}

void SvConnection::givenUp(int32_t type) {
  if (std::find(givenUp_.begin(), givenUp_.end(), type) != givenUp_.end()) return;
  // The oldest is forgotten: a sweep takes its parts if any come.
  if (givenUp_.size() >= size_t(kMaxHeldRequests)) givenUp_.erase(givenUp_.begin());
  givenUp_.push_back(type);
}

void SvConnection::sweepContinuations() {
  // With no request held, no client was told to send parts: whatever lies
  // on the continuation queue belongs to requests given up.
  if (!held_.empty() || calls_.receive) return;
  SysVMsgPart m;
  int32_t n = 0;
  while (rcvPart(contQ_, &m, 0, IPC_NOWAIT) >= 0) ++n;
  givenUp_.clear();
  if (n > 0) warn(toCharPtr(String("continuation parts without their request dropped: ") + toString(n)));
}

int64_t SvConnection::heldBytes() const {
  int64_t n = 0;
  for (Held const& h : held_) n += int64_t(h.words.size()) * 4;
  return n;
}

void SvConnection::fillBuff() { _fill(); }

void SvConnection::_fill() {
  // The words of the current part are used up: the request must go on in
  // the next part, which must lie inside the received data.
  if (cur_ < 0 || cur_ + 3 > rcvEnd_) {
    readPos_ = nullptr;
    readLeft_ = -1;
    return;
  }
  s_MsgBuff h = s_MsgBuff::read(&rcv_[size_t(cur_)]);
  int32_t next = cur_ + kSlotWords;
  if (!h.continued() || next + 3 > rcvEnd_) {
    readPos_ = nullptr;
    readLeft_ = -1;
    return;
  }
  s_MsgBuff nh = s_MsgBuff::read(&rcv_[size_t(next)]);
  cur_ = next;
  readPos_ = &rcv_[size_t(next)] + 3;
  readLeft_ = nh.length() - 1;
}

void SvConnection::recInt(int32_t& w) { popWord(w); }

void SvConnection::getRemainder() {
  if (reqStart_ < 0) return;
  s_MsgBuff h = s_MsgBuff::read(&rcv_[size_t(cur_)]);
  while (h.continued() && cur_ + kSlotWords + 3 <= rcvEnd_) {
    cur_ += kSlotWords;
    h = s_MsgBuff::read(&rcv_[size_t(cur_)]);
  }
  readLeft_ = 0;
  readPos_ = nullptr;
}

void SvConnection::clear() {
  s_MsgBuff h = s_MsgBuff::read(send_);
  h.setFlags(0);
  h.write(send_);
  cur_ = reqStart_ = -1;
  rcvEnd_ = 0;
  readLeft_ = 0;
  readPos_ = nullptr;
}

// ---- replying ---------------------------------------------------------------------

void SvConnection::startSendPart() {
  buffer_ = send_;
  writePos_ = send_ + 3;
  writeLeft_ = capacity_;
}

void SvConnection::reply(int32_t cid, int32_t status, int32_t result) {
  s_MsgBuff h;
  h.clientId = int32_t(uint32_t(cid) + 1u);  // back to the type the request came under
  h.objId = result;
  h.serverOp = int16_t(status);
  if (int32_t(h.serverOp) != status) h.serverOp = -1;
  h.setContinued(true);
  h.write(send_);
  startSendPart();
}

void SvConnection::reply() {
  s_MsgBuff h = s_MsgBuff::read(send_);
  h.setFlags(0);
  h.write(send_);
  _flush();
}

void SvConnection::reply(Client* c, Exception const& e) {
  reply(c ? c->id() : clientId_, e.code(), -1);
  e.send(this);
}

void SvConnection::replyError(Client* c, Exception const& e) {
  String text = e.message();
  warn(toCharPtr(text));
  reply(c ? c->id() : clientId_, -e.code(), -1);
  e.send(this);
}

void SvConnection::replyError(int32_t cid, Exception const& e) {
  String text = e.message();
  warn(toCharPtr(text));
  reply(cid, -e.code(), -1);
  e.send(this);
  getRemainder();
  reply();
}

void SvConnection::sendException(Exception const& e) {
  if (writePos_ != send_ + 3) startSendPart();
  setMsgServerOp(send_, int16_t(e.code()));
  e.send(this);
}

void SvConnection::_flush() {
  int32_t n = int32_t(writePos_ - (send_ + 3));
  s_MsgBuff h = s_MsgBuff::read(send_);
  h.setLength(n);
  h.write(send_);
  if (!(runLog_ && runLog_->replaying()) && h.clientId > 0) {
    if (trace_) std::fputs("<", stderr);
    out_.mtype = long(h.clientId);
    sendPart(out_, 12 + 4 * n);
  }
  startSendPart();
  // Called by pushWord when the part is full: the word about to be written
  // is the first of the new part, so one less is left (a full part is 253
  // body words, never one more past the send buffer).
  writeLeft_ = capacity_ - 1;
  ++nFlushs_;
}

bool SvConnection::sendPart(SysVMsgPart const& out, int32_t n) {
  long const type = out.mtype;
  int32_t removed = -1;
  for (int round = 0; round < kSendRounds; ++round) {
    if (sndPart(repQ_, &out, unsigned(n), IPC_NOWAIT) == 0) return true;
    int err = errno;
    if (err != EAGAIN && err != EINTR) fatalSys("ERRSMSG", err);
    if (removed >= 0 && removed == int32_t(type) - 1)
      return false;  // the addressee was removed: its reply goes nowhere
    switch (round) {
      case 0:
        if (hooks_.heartBeat) hooks_.heartBeat();
        break;
      case 1: {
        // Replies of clients the server does not know any more.
        std::vector<long> types;
        if (!waitingReplyTypes(types)) {
          takeEveryReplyBack(false);
          break;
        }
        std::sort(types.begin(), types.end());
        types.erase(std::unique(types.begin(), types.end()), types.end());
        for (long t : types)
          if (!replyTypeKnown(t)) drainQueue(repQ_, t, nullptr);
        break;
      }
      default: {
        int32_t heavy = heaviestReader();
        if (heavy < 0 || !hooks_.removeClient) break;
        String t = String(appMsg("QUEUEFULL", "Reply queue full: client removed")) + " " + toString(heavy);
        warn(toCharPtr(t));
        removed = heavy;
        drain(heavy);
        hooks_.removeClient(heavy);
        break;
      }
    }
  }
  String t = String(appMsg("QUEUEFULL", "Reply queue full: client removed")) + " " + toString(int32_t(type) - 1);
  warn(toCharPtr(t));
  return false;
}

int32_t SvConnection::replyPartsFree() const {
  if ((runLog_ != nullptr && (runLog_->recording() || runLog_->replaying())) || repQ_ < 0) return 0;
  struct msqid_ds ds {};
  if (msgctl(repQ_, IPC_STAT, &ds) != 0) return 0;
  unsigned long const half = ds.msg_qbytes / 2;
  return ds.msg_cbytes >= half ? 0 : int32_t(std::min<unsigned long>((half - ds.msg_cbytes) / kPartBytes, 64));
}

bool SvConnection::replyTypeKnown(long type) const {
  int32_t const cid = int32_t(type) - 1;
  return (cid & kConnectFlag) ? processExists(cid & ~kConnectFlag) : (!hooks_.knownClient || hooks_.knownClient(cid));
}

bool SvConnection::waitingReplyTypes(std::vector<long>& types) {
  if (calls_.receive) return false;
  // A copy of the message at each place (MSG_COPY) leaves every reply
  // where it is: clients reading meanwhile read theirs in order. Their
  // reads move the places, so a reply may be missed or seen twice: the
  // types are what the sweep and the count need.
  //
  // The copy has room for the largest message the system takes: anyone
  // may send on the reply queue, and a message larger than the room would
  // fail the copy (and the look with it).
  struct msginfo info {};
  size_t room = MSG_PART_BYTES;
  if (msgctl(0, IPC_INFO, reinterpret_cast<struct msqid_ds*>(&info)) >= 0)
    room = std::clamp<size_t>(size_t(std::max(info.msgmax, 0)), MSG_PART_BYTES, kReplyQueueBytes);
  std::vector<long> copy(1 + (room + sizeof(long) - 1) / sizeof(long));
  // Each copy walks the queue up to its place: a look at every place of a
  // queue of many small messages would take a time that grows with their
  // square (half a minute for a megabyte of header-only replies that a
  // client never reads), while the server answers nobody. The first
  // kLookedAtPlaces, the oldest replies, are what is looked at.
  for (long at = 0; at < kLookedAtPlaces; ++at) {
    if (msgrcv(repQ_, copy.data(), room, at, IPC_NOWAIT | MSG_COPY | MSG_NOERROR) < 0) return errno == ENOMSG;
    types.push_back(copy[0]);
  }
  return true;
}

std::map<long, int32_t> SvConnection::takeEveryReplyBack(bool keepUnknown) {
  // Without a look that leaves them in place, every reply is taken and
  // sent back in order; a client reading meanwhile may then read a later
  // reply of its own before an earlier one.
  SysVMsgPart m;
  std::vector<std::pair<long, std::vector<uint32_t>>> all;
  ssize_t r;
  while ((r = rcvPart(repQ_, &m, 0, IPC_NOWAIT)) >= 0)
    if (keepUnknown || replyTypeKnown(m.mtype))
      all.emplace_back(m.mtype, std::vector<uint32_t>(m.words, m.words + r / 4));
  std::map<long, int32_t> count;
  for (auto const& a : all) {
    ++count[a.first];
    SysVMsgPart back;
    back.mtype = a.first;
    std::memcpy(back.words, a.second.data(), a.second.size() * 4);
    sndPart(repQ_, &back, a.second.size() * 4, IPC_NOWAIT);
  }
  return count;
}

int32_t SvConnection::heaviestReader() {
  std::map<long, int32_t> count;
  std::vector<long> types;
  if (waitingReplyTypes(types)) {
    for (long t : types) ++count[t];
  } else {
    count = takeEveryReplyBack(true);
  }
  long best = 0;
  int32_t most = 0;
  for (auto const& c : count)
    if (c.second > most) {
      most = c.second;
      best = c.first;
    }
  return most > 0 ? int32_t(best) - 1 : -1;
}

// ---- clients and the stop flag ------------------------------------------------------

void SvConnection::drainQueue(int q, long type, int32_t* disconnects) {
  SysVMsgPart m;
  ssize_t r;
  while ((r = rcvPart(q, &m, type, IPC_NOWAIT)) >= 0) {
    // Taken out of its turn: the last sender no longer names the sender
    // of the next request taken.
    if (q == reqQ_) reqInOrder_ = false;
    if (!disconnects) continue;
    std::vector<MsgBatchItem> items;
    if (splitSysVBatch(m, long(r), items)) {
      for (MsgBatchItem const& it : items)
        if (validSvMessage(it.h.serverOp) && isDisconnect(SvMessage(it.h.serverOp))) ++*disconnects;
    } else if (r >= 12 && msgServerOp(m.words) == DBM_DISCONNECT) {
      ++*disconnects;
    }
  }
  int err = errno;
  if (err != ENOMSG && err != EINTR) fatalSys(q == repQ_ ? "ERRSMSG" : "ERRRMSG", err);
  if (q == reqQ_ && !reqInOrder_ && !calls_.receive) {
    struct msqid_ds ds {};
    if (msgctl(reqQ_, IPC_STAT, &ds) == 0 && ds.msg_qnum == 0) reqInOrder_ = true;
  }
}

bool SvConnection::drain(Client* c) { return c ? drain(c->id()) : false; }

bool SvConnection::drain(int32_t cid) {
  if (runLog_ && runLog_->replaying()) return false;
  long type = long(cid) + 1;
  if (type <= 0) return false;
  // A request in parts it began is given up with it.
  held_.erase(std::remove_if(held_.begin(), held_.end(), [type](Held const& h) { return h.type == type; }),
              held_.end());
  int32_t disconnects = 0;
  drainQueue(reqQ_, type, &disconnects);
  drainQueue(contQ_, type, nullptr);
  drainQueue(repQ_, type, nullptr);
  if (reqStart_ >= 0 && clientId_ == cid) {
    s_MsgBuff h = s_MsgBuff::read(&rcv_[size_t(reqStart_)]);
    if (validSvMessage(h.serverOp) && isDisconnect(SvMessage(h.serverOp))) ++disconnects;
    cur_ = reqStart_ = -1;
    rcvEnd_ = 0;
  }
  return disconnects > 0;
}

void SvConnection::clearReplies(int32_t cid) {
  if (runLog_ && runLog_->replaying()) return;
  long const type = long(cid) + 1;
  if (type > 0) drainQueue(repQ_, type, nullptr);
}

bool SvConnection::stopTime() {
  if (semId_ < 0) return false;
  struct sembuf op = {1, 0, IPC_NOWAIT};
  if (semop(semId_, &op, 1) == 0) return false;
  int err = errno;
  if (err == EAGAIN) return true;
  String text = String("semop") + String(libMsg("SYSCFAILED", " system call failed, error number "));
  error(String("%S%d"), &text, err);
  _exit(1);
}

void SvConnection::awaitRepliesRead(int32_t ms) {
  for (int32_t waited = 0; waited < ms; waited += 10) {
    struct msqid_ds ds {};
    if (calls_.receive || repQ_ < 0 || msgctl(repQ_, IPC_STAT, &ds) != 0 || ds.msg_qnum == 0) return;
    usleep(10000);
  }
}
