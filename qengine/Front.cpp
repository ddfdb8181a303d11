// The engine's front process: endpoint, Connect (whole or held in parts),
// clients' own queues, workers, housekeeping.
#include "Front.h"

#include "Worker.h"

#include <svobject/Client.h>
#include <svtransport/ConnectionPort.h>
#include <svtransport/Handshake.h>
#include <svtransport/SvConnection.h>

#include <zfound/Connection.h>
#include <zfound/DbConfigFile.h>
#include <zfound/Exception.h>
#include <zfound/LoopConnection.h>
#include <zfound/Message.h>
#include <zfound/MsgHeader.h>
#include <zfound/OwnQueues.h>
#include <zfound/Process.h>
#include <zfound/QueueWait.h>
#include <zfound/String.h>

#include <poll.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/msg.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qengine {

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds a Connect in parts is held for its other parts.
constexpr int kPartsMs = 2000;
// Connects in parts held at once.
constexpr size_t kMaxHeld = 16;
// Milliseconds an answered Connect waits for its process to show itself
// (its first request on its own queues), and such clients at once: one a
// claimed process (a new Connect in its name replaces the one waiting), and
// kMaxUnproven in all (beyond, the one that has waited longest goes).
constexpr int kProofMs = 5000;
constexpr size_t kMaxUnproven = 256;
// Body words of the largest Connect: four texts of 65,535 characters and
// four words.
constexpr int32_t kMaxConnectWords = 4 + 4 * (1 + (Connection::kMaxLength + 3) / 4);
// Bytes asked for a client's own reply queue (raised by root only): a
// batch of rows in its parts, and room to spare.
constexpr unsigned long kOwnReplyBytes = 64ul * 1024ul;
// The tick of the loop's wait: the housekeeping period, and the look for
// the parts of a held Connect.
constexpr long kTickMs = 1000;
constexpr long kHeldTickMs = 20;
// The look at the clients that have not yet shown themselves: a genuine
// one sends its first request at once, and its worker starts at this tick.
constexpr long kProofTickMs = 2;

// One connected client as the front knows it.
struct FrontClient {
  FrontClient() = default;
  FrontClient(FrontClient const&) = delete;
  FrontClient& operator=(FrontClient const&) = delete;
  ~FrontClient() {
    if (pidfd >= 0) close(pidfd);
  }
  int32_t pid = 0;
  int64_t start = -1;
  int32_t uid = -1;
  int32_t gid = -1;
  // The client's process as the kernel names it (readable once it ended),
  // -1 when none could be had: the dead-client check then reads /proc.
  int pidfd = -1;
  pid_t worker = -1;
  int queues[3] = {-1, -1, -1};  // its own request, continuation and reply queues
  // Its process has sent its first request on its own queues, which only
  // the claimed user may write: until then it holds none of that user's
  // slots and has no worker, and it goes at `proofBy`.
  bool proven = false;
  Clock::time_point proofBy{};
  bool standIn = false;  // its worker failed (or it is refused): a stand-in answers it
  bool refused = false;  // it showed itself when its user had no slot left: it holds none
  bool ending = false;   // gone; the slot waits for its worker's end
};

std::vector<std::unique_ptr<FrontClient>> clients;
// Clients whose processes have not shown themselves yet.
size_t unproven = 0;
// Heap objects: a worker ends with exit(), which must not remove the
// front's endpoint through a destructor.
SvConnection* con = nullptr;
SvReplyPort* port = nullptr;

// Workers reaped by the SIGCHLD handler, taken by the front's loop.
constexpr int kReapedMax = 256;
volatile pid_t reaped[kReapedMax];
volatile int reapedStatus[kReapedMax];
volatile std::sig_atomic_t reapedIn = 0;
int reapedOut = 0;

// SIGTERM and SIGINT end the engine at the next housekeeping pass, which
// the signal brings on at once (the wait is cut short).
volatile std::sig_atomic_t endRequested = 0;

void onEnd(int) {
  endRequested = 1;
  QueueWait::noteSignal();  // a request wait spinning now ends as its blocking call would
}

void onChild(int) {
  int saved = errno;
  int st = 0;
  pid_t p;
  while ((p = waitpid(-1, &st, WNOHANG)) > 0) {
    reaped[reapedIn % kReapedMax] = p;
    reapedStatus[reapedIn % kReapedMax] = st;
    reapedIn = reapedIn + 1;
  }
  QueueWait::noteSignal();
  errno = saved;
}

// The tick: the wait is cut short for housekeeping or a held Connect.
void onTick(int) { QueueWait::noteSignal(); }

FrontClient* clientOf(int32_t id) {
  if (id < 0 || size_t(id) >= clients.size()) return nullptr;
  return clients[size_t(id)].get();
}

void say(char const* text) { warning(String("%s"), text); }

// A line of the log that other users can bring on without end: at most one
// a second, the lines not written counted in the next.
class BoundedLine {
public:
  void say(String const& text) {
    auto const now = Clock::now();
    if (last_ != Clock::time_point{} && now - last_ < std::chrono::seconds(1)) {
      ++untold_;
      return;
    }
    String line = text;
    if (untold_ > 0) line += String(" (and ") + toString(long(untold_)) + " more since the last such line)";
    qengine::say(toCharPtr(line));
    last_ = now;
    untold_ = 0;
  }

private:
  Clock::time_point last_{};
  int32_t untold_ = 0;
};

// Per client id, whether its worker took a request it has not answered:
// memory shared with every worker (made before the first fork).
constexpr int32_t kMaxClients = 4096;
static_assert(kMaxClients <= OwnQueueRecord::kSlots, "every client's queues are recorded");
std::atomic<int32_t>* owedBoard = nullptr;

// ---- settings ----------------------------------------------------------------------------

// The engine's own keys of its configuration file (the others are the
// transport's, or ignored).
struct Settings {
  // Clients one user may have at once: no user takes every slot.
  int32_t clientsPerUser = 256;
  // Mebibytes the SQL evaluator of a worker may hold for its client's
  // statements.
  int32_t statementMemoryMb = 256;
  // 1: a commit waits until the database server has its journal on disk.
  int32_t syncCommit = 1;
};
Settings settings;

// Reads the settings of `cfg`; false with `why` set for a value outside
// its range.
bool readSettings(DbConfigFile const& cfg, Settings& out, std::string& why) {
  struct Key {
    char const* name;
    int32_t Settings::*field;
    int32_t low, high;
    char const* unit;
  };
  static Key const kKeys[] = {{"ClientsPerUser", &Settings::clientsPerUser, 1, kMaxClients, "clients"},
                              {"StatementMemory", &Settings::statementMemoryMb, 1, 1 << 20, "MiB"},
                              {"SyncCommit", &Settings::syncCommit, 0, 1, "(0 or 1)"}};
  for (auto const& [key, value] : cfg.otherKeys()) {
    for (Key const& k : kKeys) {
      if (icmp(key, k.name) != 0) continue;
      char const* text = value.isNull() ? "" : toCharPtr(value);
      char* end = nullptr;
      errno = 0;
      long const v = std::strtol(text, &end, 10);
      if (end == text || *end != '\0' || errno != 0 || v < k.low || v > k.high) {
        why = std::string(k.name) + " \"" + text + "\": a whole number from " + std::to_string(k.low) + " to " +
              std::to_string(k.high) + " " + k.unit;
        return false;
      }
      out.*k.field = int32_t(v);
    }
  }
  return true;
}

// ---- clients' own queues --------------------------------------------------------------

// Where the clients' queues are recorded, so that an engine killed with
// them still there has them removed by the next one.
OwnQueueRecord queueRecord;

void removeQueues(int32_t id, FrontClient* c) {
  for (int& q : c->queues) {
    if (q >= 0) msgctl(q, IPC_RMID, nullptr);
    q = -1;
  }
  queueRecord.forget(id);
}

// Makes the three queues of a client of user uid and group gid, which
// belong to that user with mode 0600; false (none left) when one cannot be
// made.
bool makeOwnQueues(int32_t uid, int32_t gid, int (&queues)[3]) {
  for (int i = 0; i < 3; ++i) {
    queues[i] = msgget(IPC_PRIVATE, IPC_CREAT | 0600);
    struct msqid_ds ds {};
    bool ok = queues[i] >= 0 && msgctl(queues[i], IPC_STAT, &ds) == 0;
    if (ok) {
      ds.msg_perm.uid = uid_t(uid);
      ds.msg_perm.gid = gid_t(gid);
      ds.msg_perm.mode = 0600;
      unsigned long const room = ds.msg_qbytes;
      if (i == 2 && room < kOwnReplyBytes) ds.msg_qbytes = kOwnReplyBytes;
      ok = msgctl(queues[i], IPC_SET, &ds) == 0;
      if (!ok && ds.msg_qbytes != room) {
        // Only root raises a queue's limit: the system's own then.
        ds.msg_qbytes = room;
        ok = msgctl(queues[i], IPC_SET, &ds) == 0;
      }
    }
    if (!ok) {
      for (int k = 0; k <= i; ++k)
        if (queues[k] >= 0) msgctl(queues[k], IPC_RMID, nullptr);
      for (int& q : queues) q = -1;
      return false;
    }
  }
  return true;
}

// Ends the client: its worker told to end (when asked), its queues gone.
// The slot stays taken until the worker has ended.
void dropClient(int32_t id, bool endWorker) {
  FrontClient* c = clientOf(id);
  if (c == nullptr) return;
  if (endWorker && c->worker > 0) kill(c->worker, SIGTERM);
  removeQueues(id, c);
  if (!c->proven && !c->ending) --unproven;
  if (c->worker > 0)
    c->ending = true;
  else
    clients[size_t(id)].reset();
}

// Forks the worker (or the stand-in) of client id; its pid, -1 when none
// could be made.
// `refusal`: a stand-in's answer to every request instead of the failure.
pid_t startWorker(int32_t id, FrontClient const& c, bool standIn, std::string const& failure = std::string(),
                  std::string const& refusal = std::string()) {
  WorkerArgs a;
  for (int i = 0; i < 3; ++i) a.queues[i] = c.queues[i];
  a.clientId = id;
  a.clientPid = c.pid;
  a.clientStart = c.start;
  a.uid = c.uid;
  a.gid = c.gid;
  a.front = getpid();
  a.engineUid = int32_t(geteuid());
  a.owed = &owedBoard[id];
  a.standIn = standIn;
  a.failure = failure;
  a.refusal = refusal;
  a.syncCommit = settings.syncCommit != 0;
  a.statementMemory = int64_t(settings.statementMemoryMb) << 20;
  std::fflush(nullptr);
  pid_t w = fork();
  if (w == 0) {
    // The clients' processes are the front's to watch.
    if (c.pidfd >= 0) close(c.pidfd);
    for (auto const& other : clients)
      if (other != nullptr && other.get() != &c && other->pidfd >= 0) close(other->pidfd);
    runWorker(a);
  }
  return w;
}

// Workers that ended: a client whose worker failed while it lives gets a
// stand-in; any other is done.
void takeReaped() {
  while (reapedOut != reapedIn) {
    pid_t p = reaped[reapedOut % kReapedMax];
    int st = reapedStatus[reapedOut % kReapedMax];
    ++reapedOut;
    for (size_t id = 0; id < clients.size(); ++id) {
      FrontClient* c = clients[id].get();
      if (c == nullptr || c->worker != p) continue;
      c->worker = -1;
      if (c->ending) {
        clients[id].reset();
        continue;
      }
      bool const failed = WIFSIGNALED(st) || WEXITSTATUS(st) != 0;
      std::string why;
      if (failed) {
        why = WIFSIGNALED(st)
                  ? "was killed by signal " + std::to_string(WTERMSIG(st)) + " (" + strsignal(WTERMSIG(st)) + ")"
                  : "ended with status " + std::to_string(WEXITSTATUS(st));
        warning(String("%s %d %s"), "the worker of client", int(id), why.c_str());
      }
      if (failed && !c->standIn && Client::processAlive(c->pid, c->start)) {
        c->standIn = true;
        c->worker = startWorker(int32_t(id), *c, true, why);
        if (c->worker > 0) continue;
      }
      dropClient(int32_t(id), false);
    }
  }
}

// ---- housekeeping ------------------------------------------------------------------------

// The dead-client check: a client whose process ended is dropped. One
// poll over the clients' process descriptors tells which ended (a pass
// over thousands of idle clients costs the front next to nothing); a client
// without one has its process looked up in /proc.
bool heartBeat() {
  static std::vector<pollfd> watched;
  static std::vector<int32_t> ids;
  watched.clear();
  ids.clear();
  bool removed = false;
  for (size_t id = 0; id < clients.size(); ++id) {
    FrontClient* c = clients[id].get();
    if (c == nullptr || c->ending) continue;
    if (c->pidfd >= 0) {
      watched.push_back(pollfd{c->pidfd, POLLIN, 0});
      ids.push_back(int32_t(id));
    } else if (!Client::processAlive(c->pid, c->start)) {
      dropClient(int32_t(id), true);
      removed = true;
    }
  }
  if (watched.empty() || poll(watched.data(), nfds_t(watched.size()), 0) <= 0) return removed;
  for (size_t i = 0; i < watched.size(); ++i) {
    if (watched[i].revents == 0) continue;
    dropClient(ids[i], true);
    removed = true;
  }
  return removed;
}

// Ends the engine: the endpoint first (a client waiting for an answer then
// finds the engine gone), then every worker and every client's queues.
[[noreturn]] void endAll() {
  con->removeSystemObjects();
  for (size_t id = 0; id < clients.size(); ++id)
    if (clients[id] != nullptr) dropClient(int32_t(id), true);
  queueRecord.remove();
  exit(0);
}

void houseKeeping() {
  takeReaped();
  heartBeat();
  if (endRequested || con->stopTime()) endAll();
}

bool knownClient(int32_t id) {
  FrontClient const* c = clientOf(id);
  return c != nullptr && !c->ending;
}

void removeClient(int32_t id) { dropClient(id, true); }

// ---- the shared queue ------------------------------------------------------------------

// A request that does not belong on the shared queue: a line in the log,
// at most one a second (the refusals not written are counted in the next).
void refuseShared(int32_t cid, int32_t op, char const* why) {
  static BoundedLine line;
  line.say(String("request refused on the shared queue (clients send on their own): ") +
           (validSvMessage(op) ? svMessageName(op) : "?") + " of client " + toString(long(cid)) + ", " + why);
}

// A Connect whose parts are being received.
struct Held {
  MsgJoiner body{kMaxConnectWords};
  Clock::time_point until;
};
std::map<long, Held> held;
// A Connect received whole.
struct Ready {
  long type = 0;
  std::vector<uint32_t> body;
  // The process that sent its last part, as the queue tells it when that
  // part was the only message there: 0 when not known.
  int32_t sender = 0;
};
std::deque<Ready> ready;

// The continuation queue had parts taken off out of turn (a dropped
// request's) since it was last seen empty: its last sender then names
// nobody in particular.
bool partsTakenOutOfTurn = false;

// The last sender on queue q when nothing else waits there, so that it
// sent the part just taken: the front takes every part in turn, but for
// the drops above. 0 when not known.
int32_t idleSender(int q) {
  struct msqid_ds ds {};
  if (msgctl(q, IPC_STAT, &ds) != 0 || ds.msg_qnum != 0) return 0;
  if (q == con->continuationQueue() && partsTakenOutOfTurn) return 0;
  return int32_t(ds.msg_lspid);
}

void dropHeld(std::map<long, Held>::iterator it, char const* why) {
  long const type = it->first;
  held.erase(it);
  // What else of it comes later is taken off with the rest.
  SysVMsgPart m;
  while (msgrcv(con->continuationQueue(), &m, MSG_PART_BYTES, type, IPC_NOWAIT | MSG_NOERROR) >= 0)
    partsTakenOutOfTurn = true;
  String text = String(appMsg("NOMSGCONT", "No continuation of a request from client")) + " " +
                toString(long(type - 1)) + ": " + why;
  say(toCharPtr(text));
}

// Takes the parts that came for held Connects; those complete go to
// `ready`, those too late or malformed are dropped.
void collectHeld() {
  auto const now = Clock::now();
  struct msqid_ds ds {};
  if (msgctl(con->continuationQueue(), IPC_STAT, &ds) == 0 && ds.msg_qnum == 0) partsTakenOutOfTurn = false;
  for (auto it = held.begin(); it != held.end();) {
    bool done = false;
    char const* bad = nullptr;
    SysVMsgPart in;
    ssize_t r;
    while (!done && bad == nullptr &&
           (r = msgrcv(con->continuationQueue(), &in, MSG_PART_BYTES, it->first, IPC_NOWAIT | MSG_NOERROR)) >= 0) {
      s_MsgBuff h;
      if (unpackSysVPart(in, long(r), h) != SysVPartKind::Part || h.clientId != int32_t(it->first) ||
          (h.continued() && r != MSG_PART_BYTES)) {
        bad = "malformed continuation part";
        break;
      }
      MsgJoiner::Result const j = it->second.body.add(h, in.words + 3);
      if (j == MsgJoiner::TooLong) bad = "request above the size of a Connect";
      done = j == MsgJoiner::Done;
    }
    if (bad != nullptr) {
      dropHeld(it++, bad);
    } else if (done) {
      ready.push_back(Ready{it->first, it->second.body.body(), idleSender(con->continuationQueue())});
      it = held.erase(it);
    } else if (now >= it->second.until) {
      dropHeld(it++, "its parts did not come in time");
    } else {
      ++it;
    }
  }
}

// A part taken off the shared request queue.
void takePart(SysVMsgPart const& in, ssize_t r) {
  long const type = in.mtype;
  int32_t const cid = int32_t(uint32_t(type) - 1u);
  int32_t const op = r >= MSG_HEADER_BYTES ? msgServerOp(in.words) : -1;
  bool goesOn = false;
  if (type <= 0 || !isSysVPartSize(long(r)) || !msgRequestsChain(in.words, int32_t(r / 4), &goesOn))
    return refuseShared(cid, op, "malformed part");
  s_MsgBuff const h = s_MsgBuff::read(in.words);
  // A Connect stands alone in its part, under the type of a connecting
  // process.
  if ((cid & MSG_CONNECT_TYPE) == 0 || op != DBM_CONNECT || h.clientId != int32_t(type) ||
      3 + h.length() != int32_t(r / 4))
    return refuseShared(cid, op, "no Connect");
  if (!goesOn) {
    ready.push_back(
        Ready{type, std::vector<uint32_t>(in.words + 3, in.words + r / 4), idleSender(con->requestQueue())});
    return;
  }
  if (r != MSG_PART_BYTES) return refuseShared(cid, op, "continued part that is not full");
  auto old = held.find(type);
  if (old != held.end()) dropHeld(old, "started again");
  if (held.size() >= kMaxHeld) {
    svtransport::refuseConnect(port, cid, InvalidData(String("too many Connect requests in parts at once")));
    return;
  }
  Held& hd = held[type];
  hd.until = Clock::now() + std::chrono::milliseconds(kPartsMs);
  hd.body.add(h, in.words + 3);
  // The go-ahead for the other parts: an empty message of the type.
  SysVMsgPart go;
  go.mtype = type;
  if (msgsnd(con->replyQueue(), &go, 0, IPC_NOWAIT) != 0) dropHeld(held.find(type), "no room for its go-ahead");
}

// ---- Connect ------------------------------------------------------------------------------

// The refusal of a Connect of user uid, which holds `held` clients: the
// most it may have.
String tooManyOfUser(int32_t held) {
  return String("has ") + toString(long(held)) +
         " clients of this query engine, the most one user may have (ClientsPerUser of its configuration)";
}

// The clients that user uid holds: those proven and not refused (a client
// still waiting for its process to show itself holds none).
int32_t clientsOfUser(int32_t uid) {
  int32_t held = 0;
  for (auto const& c : clients) held += c != nullptr && !c->ending && c->proven && !c->refused && c->uid == uid;
  return held;
}

BoundedLine unprovenLine;

// Drops a client that did not show itself (`why`), with a line in the log.
void dropUnproven(int32_t id, char const* why) {
  FrontClient* c = clientOf(id);
  if (c == nullptr) return;
  unprovenLine.say(String("the Connect of client ") + toString(long(id)) + " in the name of process " +
                   toString(long(c->pid)) + " (uid " + toString(long(c->uid)) + ") is dropped: " + why);
  dropClient(id, false);
}

// The client's process has shown itself: its worker starts, as its user,
// unless that user holds every slot it may (two of its Connects answered
// at once): a stand-in then answers every request with the refusal.
void prove(int32_t id, FrontClient* c) {
  int32_t const held = clientsOfUser(c->uid);
  --unproven;
  c->proven = true;
  owedBoard[id].store(0, std::memory_order_relaxed);
  if (held >= settings.clientsPerUser) {
    c->standIn = c->refused = true;
    c->worker = startWorker(id, *c, true, std::string(), toCharPtr(tooManyOfUser(held)));
  } else {
    c->worker = startWorker(id, *c, false);
  }
  if (c->worker < 0) dropClient(id, false);
}

// Looks at the clients whose processes have not shown themselves yet. A
// client shows itself by its first request on its own request queue,
// which belongs to the claimed user with mode 0600: the kernel names its
// sender, and only that user's processes (and root's) could have sent it.
// One that sent nothing within kProofMs, or whose queue was written by
// another process, goes.
void checkUnproven() {
  if (unproven == 0) return;
  auto const now = Clock::now();
  for (size_t id = 0; id < clients.size(); ++id) {
    FrontClient* c = clients[id].get();
    if (c == nullptr || c->ending || c->proven) continue;
    struct msqid_ds ds {};
    if (msgctl(c->queues[0], IPC_STAT, &ds) != 0) {
      dropUnproven(int32_t(id), "its queues were removed");
    } else if (ds.msg_qnum == 0 && ds.msg_stime == 0) {
      if (now >= c->proofBy) dropUnproven(int32_t(id), "the process sent no request within 5 seconds");
    } else if (int32_t(ds.msg_lspid) != c->pid || !Client::processAlive(c->pid, c->start)) {
      dropUnproven(int32_t(id), "its first request came from another process");
    } else {
      prove(int32_t(id), c);
    }
  }
}

// Makes room for one more client waiting to show itself: a client of the
// same claimed process waiting still is replaced (that process has given
// up its earlier Connect, or never made it), and beyond kMaxUnproven the
// one that has waited longest goes.
void roomForUnproven(int32_t pid) {
  int32_t oldest = -1;
  for (size_t id = 0; id < clients.size(); ++id) {
    FrontClient const* c = clients[id].get();
    if (c == nullptr || c->ending || c->proven) continue;
    if (c->pid == pid) {
      dropUnproven(int32_t(id), "another Connect came in the name of its process");
      continue;
    }
    if (oldest < 0 || c->proofBy < clients[size_t(oldest)]->proofBy) oldest = int32_t(id);
  }
  if (unproven >= kMaxUnproven && oldest >= 0) dropUnproven(oldest, "too many Connects wait for their processes");
}

// `sender`: the process that sent the Connect's last part, 0 when not
// known. The client is answered with its own queues at once, but it holds
// no slot of its user and gets no worker before its process has shown
// itself (checkUnproven): the queues' last sender, which says who sent a
// Connect only while nothing else waits there, refuses a Connect it names
// another process for, and proves nothing.
void connectClient(int32_t headerId, std::vector<uint32_t> const& words, int32_t sender) {
  LoopConnection body;
  body.feed(words);
  svtransport::ConnectRequest r;
  if (std::unique_ptr<Exception> refused = svtransport::readConnect(body, headerId, r)) {
    svtransport::refuseConnect(port, headerId, *refused);
    return;
  }
  int32_t verdict = svtransport::identityVerdict(r.pid, r.uid, r.gid, nullptr);
  if (verdict == svtransport::kIdentityOk && sender > 0 && sender != r.pid) verdict = svtransport::kIdentityOtherSender;
  if (verdict != svtransport::kIdentityOk) {
    svtransport::refuseConnect(port, headerId, *svtransport::identityRefusal(verdict, headerId, r));
    return;
  }
  if (geteuid() != 0 && uid_t(r.uid) != geteuid()) {
    String who = String("uid ") + toString(long(r.uid));
    svtransport::refuseConnect(
        port, headerId,
        InvalidLogin(who, String("this query engine serves user ") + toString(long(geteuid())) + " only"));
    return;
  }
  int32_t const held = clientsOfUser(r.uid);
  if (held >= settings.clientsPerUser) {
    svtransport::refuseConnect(port, headerId,
                               InvalidLogin(String("uid ") + toString(long(r.uid)), tooManyOfUser(held)));
    return;
  }
  roomForUnproven(r.pid);
  size_t id = 0;
  while (id < clients.size() && clients[id] != nullptr) ++id;
  if (id >= size_t(kMaxClients)) {
    svtransport::refuseConnect(port, headerId, TooManyClients(kMaxClients));
    return;
  }
  auto c = std::make_unique<FrontClient>();
  c->pid = r.pid;
  c->start = Client::processStartTime(r.pid);
  c->uid = r.uid;
  c->gid = r.gid;
  c->proofBy = Clock::now() + std::chrono::milliseconds(kProofMs);
  // The descriptor names the process checked above only when the pid still
  // names a process of that start time once it is had.
  c->pidfd = int(syscall(SYS_pidfd_open, pid_t(r.pid), 0));
  if (c->pidfd >= 0 && Client::processStartTime(r.pid) != c->start) {
    close(c->pidfd);
    c->pidfd = -1;
  }
  if (!makeOwnQueues(r.uid, r.gid, c->queues)) {
    svtransport::refuseConnect(port, headerId, TooManyClients(int32_t(id)));
    return;
  }
  queueRecord.note(int32_t(id), c->queues);
  if (id == clients.size()) clients.emplace_back();
  // No reply left under the id's type reaches whoever has it next. (The
  // request queue is not drained: the front takes its messages in turn,
  // so that its last sender names a Connect's sender.)
  SysVMsgPart stale;
  while (msgrcv(con->replyQueue(), &stale, MSG_PART_BYTES, long(id) + 1, IPC_NOWAIT | MSG_NOERROR) >= 0) {}
  int const q[3] = {c->queues[0], c->queues[1], c->queues[2]};
  clients[id] = std::move(c);
  ++unproven;
  port->reply(headerId, 0, int32_t(id));
  port->channel() << int32_t(MSG_OWN_QUEUES_MARK) << int32_t(q[0]) << int32_t(q[1]) << int32_t(q[2]);
  port->reply();
}

// ---- the loop -----------------------------------------------------------------------------

timer_t tickTimer{};
long tickNow = 0;

void setTick(long ms) {
  if (ms == tickNow) return;
  itimerspec t{};
  t.it_value.tv_sec = t.it_interval.tv_sec = time_t(ms / 1000);
  t.it_value.tv_nsec = t.it_interval.tv_nsec = (ms % 1000) * 1000000L;
  timer_settime(tickTimer, 0, &t, nullptr);
  tickNow = ms;
}

int logReport(int prio, char const* title, char const* text) {
  syslog(prio, "%s%s%s", title ? title : "", title && *title ? ": " : "", text ? text : "");
  return 0;
}
int logError(int, char const* title, char const* text) { return logReport(LOG_ERR, title, text); }
int logWarning(int, char const* title, char const* text) { return logReport(LOG_WARNING, title, text); }
int logNotice(int, char const* title, char const* text) { return logReport(LOG_NOTICE, title, text); }

}  // namespace

int32_t runFront(char const* name, bool foreground) {
  DbConfigFile cfg;
  if (!cfg.read(String(name), 'i')) {
    String text = String(appMsg("NOCONFIG", "No server configuration for")) + " " + name + ": " +
                  ConfigFile::unreadReason(String(name), 'i');
    error(String("%S"), &text);
    return 1;
  }
  int32_t const id = cfg.getServerId();
  if (id <= 0 || id > 0x7fffff) {
    String const& written = cfg.getServerIdText();
    String text = String(appMsg("INVSERVERID", "Invalid server id")) + " " +
                  (written.isNull() ? String(appMsg("NOSERVERID", "none given")) : written);
    error(String("%S"), &text);
    return 1;
  }
  std::string bad;
  if (!readSettings(cfg, settings, bad)) {
    String text = String("qengine: ") + name + ": " + bad.c_str();
    error(String("%S"), &text);
    return 1;
  }
  if (SvConnection::serverRunning(id)) {
    String holder = SvConnection::runningServer(id);
    if (holder.isNull()) holder = String(appMsg("HOLDERGONE", "it has ended meanwhile"));
    String const self(name);
    error(appMsg("SVALREADYRUN", "A server with ServerId %d is already running (%S); %S is not started."), id, &holder,
          &self);
    return 1;
  }
  if (!foreground) {
    openlog("qengine", LOG_PID, LOG_DAEMON);
    turnIntoDaemon(&logError, &logWarning, &logNotice);
  }
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = onChild;
  sa.sa_flags = SA_NOCLDSTOP;  // no SA_RESTART: the wait is cut short
  sigaction(SIGCHLD, &sa, nullptr);
  sa.sa_flags = 0;
  sa.sa_handler = onEnd;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  sa.sa_handler = onTick;
  sigaction(SIGALRM, &sa, nullptr);
  sa.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &sa, nullptr);
  sigevent ev{};
  ev.sigev_notify = SIGEV_SIGNAL;
  ev.sigev_signo = SIGALRM;
  if (timer_create(CLOCK_MONOTONIC, &ev, &tickTimer) != 0) {
    error(String("%s"), "qengine: no timer for the loop");
    return 1;
  }

  // A descriptor for each client's process (the dead-client check): room
  // for as many as the system lets this process have.
  struct rlimit files {};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
  void* board = mmap(nullptr, sizeof(std::atomic<int32_t>) * kMaxClients, PROT_READ | PROT_WRITE,
                     MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (board == MAP_FAILED) {
    error(String("%s"), "qengine: no shared memory for the workers' marks");
    return 1;
  }
  owedBoard = new (board) std::atomic<int32_t>[kMaxClients];
  // The hooks of the reply queue's policy when it is full.
  SvConnectionHooks hooks;
  hooks.heartBeat = &heartBeat;
  hooks.knownClient = &knownClient;
  hooks.removeClient = &removeClient;
  hooks.warning = &say;
  con = new SvConnection(id, hooks);
  if (!con->ok()) {
    SvConnectionFailure const e = con->failure();
    delete con;
    con = nullptr;
    String text = String(appMsg(e.key, e.key)) + " " + e.call + " " + toString(long(e.err));
    error(String("%S"), &text);
    return 1;
  }
  // The endpoint is this engine's (no other runs under the id): what a
  // killed predecessor left of its clients' queues goes now.
  int32_t const left = OwnQueueRecord::removeLeft(id);
  if (left != 0) {
    String text = left > 0 ? String("queues of clients of an earlier run removed: ") + toString(long(left))
                           : String("a record of clients' queues of another layout removed, its queues left");
    say(toCharPtr(text));
  }
  if (!queueRecord.make(id)) {
    String text = String("qengine: no shared memory for the record of the clients' queues: ") + std::strerror(errno);
    con->removeSystemObjects();
    error(String("%S"), &text);
    return 1;
  }
  port = new ConnectionPort(*con);
  QueueWait requestWait;
  auto nextPass = Clock::now() + std::chrono::milliseconds(kTickMs);
  auto nextProofLook = Clock::now();
  int32_t seenReaped = reapedIn;
  for (;;) {
    auto const now = Clock::now();
    if (now >= nextPass || endRequested || seenReaped != reapedIn) {
      seenReaped = reapedIn;
      houseKeeping();
      nextPass = now + std::chrono::milliseconds(kTickMs);
    }
    collectHeld();
    if (unproven > 0 && now >= nextProofLook) {
      checkUnproven();
      nextProofLook = now + std::chrono::milliseconds(kProofTickMs);
    }
    if (!ready.empty()) {
      Ready const r = std::move(ready.front());
      ready.pop_front();
      Exception::last(Exception(0));
      connectClient(int32_t(uint32_t(r.type) - 1u), r.body, r.sender);
      continue;
    }
    setTick(unproven > 0 ? kProofTickMs : held.empty() ? kTickMs : kHeldTickMs);
    SysVMsgPart in;
    ssize_t r = requestWait.receive(con->requestQueue(), &in, MSG_PART_BYTES, 0, MSG_NOERROR);
    if (r >= 0) {
      takePart(in, r);
    } else if (errno != EINTR) {
      String text = String(libMsg("ERRRMSG", "ERRRMSG")) + toString(long(errno));
      error(String("%S"), &text);
      return 1;
    }
  }
}

}  // namespace qengine
