// IpcConnection: the DbConnection for a server on the same machine, over
// the server's System V endpoint.
//
// The endpoint's keys derive from the server id (key = id << 8): request
// queue key + 's', continuation queue key + 'c', reply queue key + 'r', and a
// set of two semaphores under key itself: semaphore 0 is held above zero by
// the running server, semaphore 1 is the stop flag. The client only opens
// them. Parts are at most 1024 bytes after the message type (header and 253
// body words); the message type is the client id + 1.
//
// Liveness: no blocking queue call outlasts 10 seconds (kAlarmSeconds)
// without a look at semaphore 0, which tells a slow server (wait again)
// from a dead one (the connection becomes not valid). A reply wait costs
// only its msgrcv: the process's watch thread looks at every wait that has
// lasted 10 seconds (and again every 10) and wakes the waiter of a dead
// server with a wake-up message of the waiter's own type on the reply
// queue; no signal is sent, so the program's own blocking calls are never
// cut short. A send that finds the request queue full, and a wait with a
// reply limit (setReplyLimit), run under alarm(10) instead.
//
// A request longer than one part goes out as its first part on the request
// queue; the client then waits for the server's empty go-ahead on the reply
// queue and sends the other parts on the continuation queue.
//
// Own queues: a server that answers Connect with the ids of three queues
// made for this client (MsgHeader.h, MSG_OWN_QUEUES_MARK) is spoken to on
// those from then on, once each is found to belong to the process's
// effective user with mode 0600 and to have been made by that user or by
// root, and to be new (nothing sent on or taken off them yet): no other
// user can then send as this client or read its replies, and no answer
// leads it onto the queues of another client of its user. Queues that fail
// the check fail the Connect. A connection to a server that gives every
// client queues of its own (the query engine: requireOwnQueues, set from a
// configuration that isQueryEngine) takes no Connect answer without them:
// such an answer, which only another user could have put on the shared
// reply queue, fails the Connect at once ("NOOWNQUEUES"), so that nothing
// of the client ever goes through the shared queues after its Connect. Its
// Connect waits at most kConnectAnswerSeconds for the answer, which another
// user can take off the shared queue: that Connect fails rather than wait
// for ever. A reply wait on own queues
// is looked at every second (kOwnLookSeconds): a request taken off them by
// a process that has ended since, with nothing of it left there, is
// answered by nobody (the serving process was killed; the kernel may even
// have handed it the request as it died), and the wait fails with
// "REQUESTLOST" rather than last for ever, once the request has been seen
// lost for kLostGraceSeconds: a server that replaces a killed process
// (the query engine's stand-in) answers what it owed within that time.
#pragma once

#include <zfound/DbConnection.h>
#include <zfound/MsgHeader.h>
#include <zfound/QueueWait.h>

#include <pthread.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>

struct IpcWatch;

class IpcConnection : public DbConnection {
public:
  // Seconds of the alarm around each blocking queue call.
  static constexpr int32_t kAlarmSeconds = 10;
  // Seconds between two looks of the watch at a reply wait on own queues.
  static constexpr int32_t kOwnLookSeconds = 1;
  // Seconds a request stays seen lost before its wait fails.
  static constexpr int32_t kLostGraceSeconds = 5;
  // Seconds the Connect of a connection that requires own queues waits for
  // its answer (less when a lower reply limit is set).
  static constexpr int32_t kConnectAnswerSeconds = 30;

  // The connection for cfg; then initialize(server id of cfg).
  IpcConnection(DbConfigFile const& cfg, ConnMode mode);
  // Type 'i', empty host, that id and name; then initialize(id).
  IpcConnection(int32_t id, String const& name, ConnMode mode);
  ~IpcConnection() override;

  // Opens the endpoint of server id and checks that the server runs; the
  // status becomes -1 when it cannot (reported under abortOnInit).
  void initialize(int32_t id);
  // Sends the connect request (nothing when the status is -1) and takes the
  // client id from its answer, and the client's own queues when the answer
  // offers them; a refused connect (or own queues that are not the user's
  // alone) sets the status to -1 and leaves the error as the current
  // exception.
  void connect(bool secondary) override;
  // DbConnection::begin, then the client word = client id + 1.
  void begin(int32_t objid, SvMessage op) override;
  // Raises semaphore 1 by 1; true on success.
  bool stopSv() override;
  // Waits until semaphore 0 is zero (or the set is gone): true; false on
  // other failures.
  bool waitForServerHalt() override;
  // False once semaphore 0 is zero or the set is gone (the server ended).
  bool serverAlive() override;
  bool addSchema(String const& s) override;
  bool delSchema(String const& s) override;
  uint32_t* beginOfBuffer() override { return buf_; }
  uint32_t* realBuffer() override { return buf_; }

  int32_t sendPart() override;
  int32_t fillPart() override;
  // Bytes of the server's reply queue per reply that may wait there for a
  // reader that sent requests ahead: the queue is shared by every client of
  // the server, and one full of replies makes the server remove a client,
  // so a reader keeps at most an eighth of it (two replies of a queue of
  // 16 KB, the system's usual limit; more where the server could raise it).
  static constexpr unsigned long kBytesPerAhead = 8ul * 1024ul;

  // Replies come in the order of the requests on the reply queue: the
  // replies that may wait, by the queue's byte limit; none while the queue
  // is more than half full (the server's other clients wait for theirs).
  // A client's own reply queue carries its replies alone: what waits there
  // is what it sent ahead and did not take yet, which mayGoAhead counts
  // already, and its server waits for room rather than drop the client, so
  // the queue is not looked at. A look holds for kQueueLookNs: a reader
  // that asks several times in one go (whether a request may go ahead,
  // then sending it, then the next) looks once, and its requests are not
  // refused room between its question and its send.
  int32_t aheadLimit() const override;
  static constexpr int64_t kQueueLookNs = 100000;

  // ---- passing requests on (a relay) ---------------------------------------------
  // Sends the n message words at `words` (whole requests, or one part of a
  // request in several parts, headers in host order) as one part of the
  // request op; the go-ahead of a request in several parts is awaited as
  // for the client's own. 0, or -1 when it was not sent.
  int32_t passPart(uint32_t const* words, int32_t n, SvMessage op);
  // Receives one reply part to the request op into out (room for 256
  // words); the words received, or -1.
  int32_t takePart(uint32_t* out, SvMessage op);

  // ---- accessors ------------------------------------------------------------------
  // The message type of the client's requests and replies: its id + 1.
  int32_t ipcClientId() const { return int32_t(uint32_t(peerId_) + 1u); }
  int32_t getClientId() const { return peerId_; }
  // The queues in use: request, continuation, reply (the client's own
  // once a Connect answer gave them).
  int requestQueue() const { return reqQ_; }
  int continuationQueue() const { return contQ_; }
  int replyQueue() const { return repQ_; }
  uint32_t* getBuffer() { return buffer_; }
  // Write position = header + 12 + n bytes (n a multiple of 4).
  void setPtrBuff(int32_t n) { writePos_ = buffer_ + 3 + n / 4; }
  // Length field from the write position.
  void setDefCurrMsgLength();
  // Length field = n; flags kept.
  void setCurrMsgLength(int32_t n);
  // Flag bits = f; length kept.
  void setBuffFlags(int16_t f);
  // The two flag bits.
  int32_t getBuffFlags() const;
  void resetNMsgs() { nMsgs_ = 0; }
  int32_t getActBuffSize() const { return actBuffSize_; }
  // Seconds a reply (the Connect's included), a go-ahead or room in a full
  // request queue is awaited from a server that lives but does not answer,
  // before the request fails with ETIMEDOUT, an error that says the server
  // did not answer ("NOANSWER"), and timedOut() turns true; the connection
  // is used no more after that (a late answer could not be told from the
  // next one's). 0 (the default) waits as long as the server lives.
  void setReplyLimit(int32_t seconds) { replyLimit_ = seconds > 0 ? seconds : 0; }
  // The reply limit of the connections the process makes from now on (0,
  // the default: none).
  static void setDefaultReplyLimit(int32_t seconds) { defaultReplyLimit_ = seconds > 0 ? seconds : 0; }
  bool timedOut() const { return timedOut_; }
  // Whether a Connect answer must give the client queues of its own (an
  // answer without them then fails the Connect). Set by the constructor
  // from a configuration, to whether it is a query engine's.
  void requireOwnQueues(bool on) { ownQueuesRequired_ = on; }
  bool ownQueuesRequired() const { return ownQueuesRequired_; }
  // A function run about every kWaitHookMs while a request of this process
  // waits for its answer without a reply limit (null: none), in the waiting
  // thread, so that a program showing windows can watch its keys meanwhile.
  // While one is set such a wait looks at the reply queue every few
  // milliseconds (and at the server's life at each run of the hook) instead
  // of blocking. The hook must not use a connection.
  static void whileWaiting(void (*hook)()) { waitHook_ = hook; }
  static constexpr int32_t kWaitHookMs = 50;

  // After a failed queue call with error err: true to retry (the server is
  // alive and the alarm fired); false to give up (a hard error, reported as
  // `what` and err under reportErrors; or the server is dead: the connection
  // becomes not valid and "SERVERDEAD" is reported under reportErrors).
  bool checkIntr(char const* what, int err);
  // A failure to open the endpoint: under abortOnInit the connection leaves
  // the list and the failure is reported; otherwise the status becomes -1.
  void createError(char const* call, int expected);

private:
  friend struct IpcWatch;

  // One blocking queue call under the alarm; retried while checkIntr says so.
  bool waitGoAhead();
  // The request is given up: no answer within the reply limit.
  void giveUp();
  // On own queues: the request was taken off them by a process that has
  // ended since, and nothing of it waits there; no answer will come.
  bool requestLost() const;
  // Seconds of the next round of a wait that has lasted `waited`: the
  // alarm's period, cut to what is left of the reply limit.
  int32_t roundOf(int32_t waited) const;
  // Takes the own queues a Connect answer offers (nothing when it offers
  // none and none are required); false, with the error as the current
  // exception, when they fail the check or are required and missing.
  bool takeOwnQueues();
  // One blocking msgrcv of a part of `type` on the reply queue under the
  // watch (or under the alarm when the watch cannot run). A wake-up of the
  // watch, like a signal, answers -1 with EINTR.
  ssize_t receiveWatched(SysVMsgPart& in, long type);
  // The same wait while a wait hook is set: the queue looked at every few
  // milliseconds, the hook run every kWaitHookMs; a server found ended or
  // a request found lost answers -1 with EINTR, as the watch's wake-up does.
  ssize_t receivePolled(SysVMsgPart& in, long type);
  // The same wait bounded by a reply limit: the spin of replyWait_, then
  // one blocking msgrcv under alarm(seconds) (a part there by then taken
  // without it: a crowded machine skips the spin). A reply that comes
  // within the spin costs no alarm calls and wakes nobody.
  ssize_t receiveBounded(SysVMsgPart& in, long type, int32_t seconds);

  // The part in hand behind its message type: a request part goes to
  // msgsnd as it stands. buf_ is its header and body.
  SysVMsgPart part_;
  uint32_t (&buf_)[MSG_PART_BYTES / 4] = part_.words;
  SysVMsgPart in_;                      // the part last taken off the reply queue
  QueueWait replyWait_;                 // spins briefly before a blocking reply wait
  int32_t contState_ = 0;               // 0 first part, 1 go-ahead awaited, 2 continuation parts
  int reqQ_ = -1;                       // request queue id
  int contQ_ = -1;                      // continuation queue id
  int repQ_ = -1;                       // reply queue id
  int semId_ = -1;                      // semaphore set id
  int32_t replyLimit_ = 0;              // seconds a reply is awaited; 0 no limit
  bool timedOut_ = false;               // a reply was given up for replyLimit_
  int32_t aheadLimit_ = 0;              // replies sent ahead that may wait in the reply queue
  unsigned long queueBytes_ = 0;        // the reply queue's byte limit
  mutable int64_t queueLookedAt_ = 0;   // monotonic ns of the last look at the reply queue (0: none)
  mutable bool queueHalfFull_ = false;  // what it found: more than half full
  bool ownQueues_ = false;              // the queues are this client's alone
  bool ownQueuesRequired_ = false;      // a Connect answer without own queues is refused
  // replyLimit_ of a new connection (setDefaultReplyLimit).
  static inline int32_t defaultReplyLimit_ = 0;
  static inline void (*waitHook_)() = nullptr;

  // ---- the watch of blocking receives (IpcConnection.cpp) ----------------
  // Written by the waiting thread, read by the watch thread.
  std::atomic<int64_t> waitSince_{0};  // monotonic ns the receive began; 0 none
  std::atomic<long> waitType_{0};      // the message type it waits for
  std::atomic<pthread_t> waiter_{};    // the thread that waits
  // The watch's own, under its lock.
  bool watched_ = false;  // on the watch's list
  IpcConnection* watchNext_ = nullptr;
  IpcConnection* watchPrev_ = nullptr;
  int64_t seenWait_ = 0;   // the wait (its start) last looked at
  int64_t nextLook_ = 0;   // when it is looked at next
  int64_t wokenWait_ = 0;  // the wait a wake-up was sent for
};
