// SvConnection: the server end of the System V message-queue transport.
//
// Endpoint (keys from the server id: base = id << 8):
//   semaphore set  base        two semaphores: 0 the running-server lock
//                              (taken with SEM_UNDO), 1 the stop flag
//   request queue  base | 's'  first parts of every request
//   continuation   base | 'c'  further parts of a request
//   reply queue    base | 'r'  replies and go-ahead messages
// Queues are created with mode 0666 (every local user may be a client),
// the semaphore set with 0644: a client's liveness test (wait for zero)
// needs only read permission, while raising the stop flag or touching the
// running-server lock is left to the server's own user. Every object is
// created exclusively after any left under its key is removed. A part is a 12-byte header
// (MsgHeader.h) and at most 253 body words; its System V type is the client
// id + 1. A Connect comes with the type (pid | 0x40000000) + 1 and is
// answered on that type.
//
// Receive state machine (one request at a time):
//   Empty    -- receive(): fill from the run log (replay) or the queues -->
//   Request  (the current header and its body are being read)
//   Request  -- receive() with data left after a void request --> Request
//               (the next request of the same batch, no queue read)
//   Request  -- clear(), drain() of the owner, getRemainder() + reply() -->
//   Empty
// Beside them, per client type, a request in parts:
//   (none) -- first part with the continuation flag, go-ahead sent --> Held
//   Held   -- a continuation part, not the last --> Held
//   Held   -- its last part --> Request
//   Held   -- limit passed, a new first part of the type, drain() of the
//             client --> (none), the type noted as given up
// Reception of a request in several parts: the first part arrives on the
// request queue; after it the server sends an empty go-ahead on the reply
// queue; the other parts come on the continuation queue with the client's
// type. The request is then held (one per type) while the connection goes
// on taking first parts of every other client: a client that never sends
// its other parts delays nobody but itself. While requests are held the
// wait polls both queues (continuation parts first), then waits on the
// continuation queue for 2 ms at most: a part of a request begun is taken
// at once, another client's first part within those 2 ms. A held request
// that gets no part for kContinuationSeconds (kContinuationPasses
// interrupted waits on a connection of its own) is dropped with
// "NOMSGCONT"; a live sender gets an error reply for it, as for any
// refused request. A new first part of a type whose request is held drops
// the held one (a client sends one request at a time); a void one dropped
// so is refused to its client like any void request. At most
// kMaxHeldRequests are held, with kMaxHeldBytes between them: a first part
// beyond them is refused in place of its go-ahead, and a request whose
// later part goes past the bytes is refused once it ends. Parts of a type
// with no request held are dropped: those of a request given up before
// its type's next request in parts is held, any others at the next
// housekeeping pass with no request held.
//
// The sender of a request (requestSender): the kernel names the last
// process that sent on the request queue (msg_lspid). Right after a first
// part is taken, with the queue empty, that is its sender, provided every
// message sent since the queue was last seen empty was taken in order;
// removing a client's messages by type (drain) breaks that order until
// the queue is seen empty again, and meanwhile the sender is not known.
//
// Housekeeping: a pass runs when the server's request count asks for one,
// and at the latest two seconds (30 while a run log is recorded) after the
// last pass, whether the server waited all that time or kept taking
// requests: a mirror replays its primary's journal in these passes, also
// while readers keep it busy. The alarm only cuts the wait short at that
// time; a pass that fell due while a request was handled runs before the
// next request is taken.
//
// Untrusted input: nothing a client sends reaches an assertion. A request
// above kMaxRequestBytes, a continuation part that is not full, a part whose
// length field does not match its size, a batched request naming another
// client: the request gets an error reply (InvalidData) and its remaining
// parts are drained; a void request is dropped with a warning instead, and
// the hook refusedVoid lets the client's next request carry the error. A
// read past the received data marks the channel bad (Connection::bad())
// and yields zero words; the dispatch answers such a request with an error.
//
// Replies: the reply queue's byte limit is raised at creation; every send
// is made without blocking. When the queue is full the connection runs the
// dead-client check, drains the replies of clients that are dead or unknown
// and tries again; if the queue stays full, the client with the most unread
// replies is removed (warning "QUEUEFULL"). A dead or slow client never
// freezes the server. The waiting replies are looked at in place (copies,
// MSG_COPY), never taken and sent back, so that a client reading its own
// meanwhile reads them in order; only the oldest few thousand, so that a
// look at a large queue of small replies stays short.
#pragma once

#include <zfound/Connection.h>
#include <zfound/MsgHeader.h>
#include <zfound/QueueWait.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <map>
#include <vector>

class Client;
class Exception;
class RunLog;

// The queue calls of the transport, as msgrcv and msgsnd take them: queue
// 0 is the request queue, 1 the continuation queue, 2 the reply queue. A
// connection made with its own calls creates no IPC object and never reads
// the stop flag; the receive and reply code runs unchanged over them.
struct SvQueueCalls {
  // As msgrcv (MSG_NOERROR given): bytes received, or -1 with errno.
  long (*receive)(void* ctx, int queue, SysVMsgPart* part, long type, int flags) = nullptr;
  // As msgsnd: 0, or -1 with errno.
  int (*send)(void* ctx, int queue, SysVMsgPart const* part, unsigned long bytes, int flags) = nullptr;
  void* ctx = nullptr;
};

// What the connection asks of the server while it waits and sends. Every
// hook may be null (a connection of its own: nothing happens there).
struct SvConnectionHooks {
  // True when a housekeeping pass is due before the next wait.
  bool (*isHouseKeepingTime)() = nullptr;
  // One housekeeping pass (the connection calls it with no client).
  void (*houseKeeping)() = nullptr;
  // The dead-client check; true when a client was removed.
  bool (*heartBeat)() = nullptr;
  // True when a client of that id is registered.
  bool (*knownClient)(int32_t clientId) = nullptr;
  // Removes the client of that id (its replies were not read).
  void (*removeClient)(int32_t clientId) = nullptr;
  // Reports a warning text.
  void (*warning)(char const* text) = nullptr;
  // A void request of the client was refused by the transport (text says
  // why): its sender reads no reply, so its next request must learn of it.
  void (*refusedVoid)(int32_t clientId, char const* text) = nullptr;
  // Seconds until the earliest deadline a housekeeping pass keeps (a lock
  // wait's give-up, a pending-lock notice, the journal's flush period), 0
  // when due; -1 when none is set. A wait never sleeps past it, so a
  // deadline is kept whatever the housekeeping period.
  int32_t (*secondsToDeadline)() = nullptr;
  // A request came from the queues. Called before a run log records it, so
  // that the server's stamp, brought to the clock here, is the one a replay
  // gives the request back.
  void (*arrived)() = nullptr;
};

// A refused set-up of the endpoint: the catalogue key (server or library
// catalogue; null when the set-up succeeded), the system call that failed
// (may be empty) and errno.
struct SvConnectionFailure {
  char const* key = nullptr;
  char const* call = "";
  int err = 0;
};

class SvConnection : public Connection {
public:
  // Body words of one part.
  static constexpr int32_t kPartWords = 253;
  // Bytes of one part after the System V type (header and body).
  static constexpr int32_t kPartBytes = 1024;
  // The largest request accepted, in bytes of parts (header and body).
  static constexpr int32_t kMaxRequestBytes = 1024 * 1024;
  // Seconds a held request waits for its next part on the queues.
  static constexpr int32_t kContinuationSeconds = 5;
  // Interrupted waits a held request waits for its next part on a
  // connection of its own (which has no clock of housekeeping).
  static constexpr int32_t kContinuationPasses = 30;
  // Requests in parts held at once, and the bytes of their parts.
  static constexpr int32_t kMaxHeldRequests = 64;
  static constexpr int32_t kMaxHeldBytes = 16 * kMaxRequestBytes;
  // The flag added to a connecting client's pid to form its reply type - 1.
  static constexpr int32_t kConnectFlag = 0x40000000;
  // Modes of the queues and of the semaphore set.
  static constexpr int kQueueMode = 0666;
  static constexpr int kSemMode = 0644;

  using Hooks = SvConnectionHooks;

  // Sets up the semaphore set and the three queues of the server id (see the
  // top of this file). A refused set-up leaves ok() false and failure()
  // naming the catalogue key and errno: "SVALREADYRUN" (another server holds
  // the key), "NOMSEM", "NOMQ", or a failed system call ("semget", "semop",
  // "msgget"); deleting it then removes what it made.
  explicit SvConnection(int32_t serverId, Hooks const& hooks = Hooks());
  // False when the set-up was refused.
  bool ok() const { return failure_.key == nullptr; }
  SvConnectionFailure const& failure() const { return failure_; }
  // A connection over `calls` (both set): no semaphore set, no queue.
  SvConnection(SvQueueCalls const& calls, Hooks const& hooks);
  // Removes the semaphore set and the queues it created.
  ~SvConnection() override;
  // Removes them now, once: system calls only, so a stop on a signal may
  // call it before the process ends.
  void removeSystemObjects();

  // True when a server of that id holds its running-server lock (semaphore
  // 0 above zero). Makes and changes nothing.
  static bool serverRunning(int32_t serverId);
  // Who holds that id's running-server lock, for the refusal of a second
  // server: "<program> <last argument> (pid N)" as its command line gives
  // them (the program and the server name it was started for), "pid N"
  // when the command line cannot be read; null when no server runs.
  static String runningServer(int32_t serverId);

  // ---- receiving -----------------------------------------------------------------
  // The client id of the next request (the System V type - 1; for a Connect
  // the pid | kConnectFlag), its object id and its message code. The body
  // is then read through the Connection operators.
  int32_t receive(int32_t& objectId, int32_t& msg);
  // Skips whatever is left unread of the current request.
  void getRemainder();
  // True when received data remains beyond the current request (a batch).
  bool isBufferingMsg() const;
  // The request being handled as it came off the queues: its parts, each
  // a header and its body words (a request of a batch on its own). Empty
  // between requests. A process that serves a client elsewhere hands these
  // on unchanged.
  std::vector<std::vector<uint32_t>> requestParts() const;
  // Reads one body word, stepping to the next part when the current one is
  // used up (as popWord).
  void recInt(int32_t& w);
  // The client id of the request being handled; -1 between requests.
  int32_t clientId() const { return clientId_; }
  // The object id and message code of the request being handled.
  int32_t objectId() const { return objectId_; }
  int32_t message() const { return msg_; }

  // ---- replying ------------------------------------------------------------------
  // Starts a reply in the send part: type = clientId + 1, result word,
  // status, continuation flag set; the body follows through the Connection
  // operators. A status that does not fit 16 bits is sent as -1.
  void reply(int32_t clientId, int32_t status, int32_t result);
  // Clears the flag bits of the current part and sends it: the last (or
  // only) part of a reply.
  void reply();
  // reply(client id, code of e, -1) and e's fields into the body.
  void reply(Client* c, Exception const& e);
  // Warning with e's text, then reply(client id, -code, -1) and e's fields;
  // the caller sends it with reply().
  void replyError(Client* c, Exception const& e);
  // The same for a client id, then getRemainder() and reply().
  void replyError(int32_t clientId, Exception const& e);
  // Sets the status of the reply started (no body word written yet) to e's
  // code and writes its fields. With body words already written, the part
  // is restarted first.
  void sendException(Exception const& e);
  // Clears the flag bits of the send part and marks the received data as
  // consumed.
  void clear();

  // ---- clients and the stop flag --------------------------------------------------
  // Removes every message of the client from the three queues; true when a
  // Disconnect request was among them. Nothing in run-log replay.
  bool drain(Client* c);
  bool drain(int32_t clientId);
  // Removes the replies waiting under client id `clientId`: what was
  // answered under an id nobody held (to whoever sent under it) is not
  // read by the client the id is given to next.
  void clearReplies(int32_t clientId);
  // True when the stop flag (semaphore 1) is set.
  bool stopTime();
  // The process that sent the first part of the current request as the
  // kernel names it (see the top of this file): its pid, 0 when it is not
  // known (other messages waited, or the queue's order was broken since it
  // was last seen empty), -1 when it could not be read. Looked up for a
  // Connect only; 0 for other requests.
  int32_t requestSender() const { return requestSender_; }
  // Requests in parts held now, waiting for their other parts.
  int32_t heldRequests() const { return int32_t(held_.size()); }
  // How long a held request waits for its next part on the queues
  // (kContinuationSeconds unless set).
  void setContinuationLimit(std::chrono::milliseconds ms) { continuationLimit_ = ms; }
  // Waits up to `ms` milliseconds for the replies on the reply queue to be
  // read (the stopping client's last reply), before the queues go.
  void awaitRepliesRead(int32_t ms);
  // Parts of kPartBytes that may go into the reply queue while what waits
  // there stays at most half its room (one look at the queue). 0 while a
  // run log is recorded or replayed: a reply's blocks then never depend on
  // how fast the clients read.
  int32_t replyPartsFree() const;

  // ---- run log and counters ---------------------------------------------------------
  // Records every request received to the log, or takes requests from it
  // while it replays (null: neither). Not owned.
  void setRunLog(RunLog* log) { runLog_ = log; }
  // Trace marks (">", "|", "B>", "<") on standard error when on.
  void setTrace(bool on) { trace_ = on; }
  // Parts sent so far.
  int32_t nFlushs() const { return nFlushs_; }
  // The send part: header words then body words.
  uint32_t* beginOfBuffer() { return send_; }
  // The queue and semaphore identifiers (tests, ipc clean-up).
  int requestQueue() const { return reqQ_; }
  int continuationQueue() const { return contQ_; }
  int replyQueue() const { return repQ_; }
  int semaphores() const { return semId_; }

  // ---- Connection transport hooks -----------------------------------------------------
  void _flush() override;
  void _fill() override;
  void fillBuff() override;

private:
  enum class Fill { Ok, Retry };
  // A request whose first part came and whose other parts are awaited.
  struct Held {
    int32_t type = 0;                           // its System V type
    std::vector<uint32_t> words;                // its parts at 256-word slots (none once oversize)
    int32_t end = 0;                            // words of received data
    int32_t parts = 0;                          // parts received
    bool oversize = false;                      // past a size bound: refused once it ends
    int32_t firstOp = -1;                       // the operation of its first part
    int32_t sender = 0;                         // requestSender() of its first part
    int32_t waits = 0;                          // interrupted waits since its last part
    std::chrono::steady_clock::time_point due;  // given up at this time
  };
  // Receives a whole request from the queues into rcv_.
  void receiveFromQueues();
  // With requests held: one part from the continuation queue (queue 1) or
  // the request queue (queue 0), without blocking for long: -1 with EINTR
  // when the wait's bound (or another signal) cut it short, or when a
  // SIGALRM came since alarmsBefore was read.
  long receiveEither(int& queue, uint32_t alarmsBefore);
  // Takes the first part in in_; true when it is a whole request (in rcv_).
  bool takeFirstPart(long r);
  // Takes a continuation part in in_; true when it ends its held request
  // (the request then in rcv_).
  bool takeContinuation(long r);
  // Drops the held requests that waited too long (a live sender gets an
  // error reply for each).
  void expireHeld();
  // The bytes the held requests keep.
  int64_t heldBytes() const;
  // Notes a type whose held request was given up (too late, or followed by
  // another): parts its client sends after all, as a slow client does, are
  // dropped before its next request in parts is held.
  void givenUp(int32_t type);
  // With no request held: drops what lies on the continuation queue.
  void sweepContinuations();
  // The request queue's last sender right after a first part was taken
  // (requestSender()).
  int32_t senderNow();
  // Reads the next request from the run log; false when it is exhausted.
  bool receiveFromLog();
  // Makes the header at word index `at` current; false when it is not a
  // whole part inside the received data.
  bool setCurrent(int32_t at);
  // Refuses the request received from clientId (error reply or, void,
  // dropped with a warning) and empties the buffer.
  void refuse(int32_t clientId, int32_t msg, char const* why);
  // One non-blocking send of m (type and n bytes after it) as it stands;
  // retries under the queue-full policy. False when the message could not
  // be sent.
  bool sendPart(SysVMsgPart const& m, int32_t n);
  // Reads and drops every message of `type` on queue q; counts Disconnects
  // when `disconnects` is set.
  void drainQueue(int q, long type, int32_t* disconnects);
  // The client with the most replies waiting on the reply queue; -1 none.
  int32_t heaviestReader();
  // True when replies of System V type `type` have a reader: a known
  // client, or a connecting process that lives.
  bool replyTypeKnown(long type) const;
  // Appends the types of the replies waiting (of the oldest few thousand
  // on a queue that holds more), looked at without taking them; false when
  // the queue cannot be looked at so (a connection over its own calls, a
  // system without MSG_COPY).
  bool waitingReplyTypes(std::vector<long>& types);
  // Takes every reply waiting and sends back those of known readers (of
  // every reader with keepUnknown), in order; the count sent back per type.
  std::map<long, int32_t> takeEveryReplyBack(bool keepUnknown);
  void warn(char const* text) const;
  void startSendPart();
  // The seconds between housekeeping passes of a connection on the queues.
  unsigned houseKeepingPeriod() const;
  // One housekeeping pass; the next falls due a period later.
  void passHouseKeeping();
  // msgrcv / msgsnd, or the connection's own calls.
  long rcvPart(int q, SysVMsgPart* m, long type, int flags);
  int sndPart(int q, SysVMsgPart const* m, unsigned long bytes, int flags);

  Hooks hooks_;
  SvQueueCalls calls_;
  RunLog* runLog_ = nullptr;
  bool trace_ = false;
  int reqQ_ = -1, contQ_ = -1, repQ_ = -1, semId_ = -1;
  int32_t nFlushs_ = 0;
  int32_t clientId_ = -1;
  int32_t objectId_ = 0;
  int32_t msg_ = 0;
  // The reply part being built behind its System V type: a finished part
  // goes to msgsnd as it stands, without a copy. send_ is its header.
  SysVMsgPart out_;
  uint32_t* const send_ = out_.words;
  SysVMsgPart in_;                // the part last taken off a queue
  QueueWait requestWait_;         // how the request queue is waited on
  QueueWait heldWait_;            // how both queues are polled while requests are held
  std::vector<Held> held_;        // requests in parts, in the order their first parts came
  std::vector<int32_t> givenUp_;  // types whose held request was given up
  int32_t requestSender_ = 0;     // requestSender() of the current request
  // Every message sent on the request queue since it was last seen empty
  // was taken in order (no drain removed one meanwhile).
  bool reqInOrder_ = false;
  std::chrono::milliseconds continuationLimit_{std::chrono::seconds(kContinuationSeconds)};
  std::vector<uint32_t> rcv_;  // received words: parts back to back
  int32_t rcvEnd_ = 0;         // words of received data
  int32_t cur_ = -1;           // word index of the current part's header
  int32_t reqStart_ = -1;      // word index of the current request's header
  bool curVoid_ = false;       // the current request expects no reply
  // The timer that bounds a blocking receive: a monotonic timer sending
  // SIGALRM, made at the first wait and set again only when it has fallen due
  // or the due time of housekeeping came before it (most waits cost no
  // system call).
  timer_t waitTimer_{};
  bool waitTimerMade_ = false;
  std::chrono::steady_clock::time_point timerDue_{};
  std::chrono::nanoseconds timerEvery_{0};
  // The Signal count for SIGALRM just after the wait's handler was installed.
  uint32_t handlerInstalls_ = 0;
  // Sets the timer to fall due at `due` and then every `every`, unless it
  // falls due before and repeats as often.
  void armWaitTimer(std::chrono::steady_clock::time_point due, std::chrono::nanoseconds every);
  // When the next housekeeping pass falls due (unset before the first wait).
  std::chrono::steady_clock::time_point houseKeepingDue_{};
  SvConnectionFailure failure_;
  // The set-up of the constructor; false (failure_ set) when refused.
  bool setUp(int32_t serverId);
  bool failSetUp(char const* key, char const* call, int err);
};
