// The engine's front process: endpoint, clients, workers, housekeeping.
#include "Front.h"

#include "Worker.h"

#include <svobject/Client.h>
#include <svtransport/ConnectionPort.h>
#include <svtransport/Handshake.h>
#include <svtransport/SvConnection.h>

#include <zfound/Connection.h>
#include <zfound/DbConfigFile.h>
#include <zfound/Exception.h>
#include <zfound/Message.h>
#include <zfound/MsgHeader.h>
#include <zfound/Process.h>
#include <zfound/QueueWait.h>
#include <zfound/String.h>

#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace qengine {

namespace {

// One connected client as the front knows it.
struct FrontClient {
  int32_t pid = 0;
  int64_t start = -1;
  int32_t uid = -1;
  pid_t worker = -1;
  int sock = -1;         // the front's end of the worker's socket pair
  int64_t handedOn = 0;  // requests handed to the worker
  bool broken = false;   // its worker ended: requests are refused
  bool ending = false;   // gone; the slot waits for its worker's end
};

std::vector<std::unique_ptr<FrontClient>> clients;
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

FrontClient* clientOf(int32_t id) {
  if (id < 0 || size_t(id) >= clients.size()) return nullptr;
  return clients[size_t(id)].get();
}

void say(char const* text) { warning(String("%s"), text); }

// Per client id, the requests its worker has dealt with: memory shared
// with every worker (made before the first fork), one word each.
constexpr int32_t kMaxClients = 4096;
std::atomic<int64_t>* dealtBoard = nullptr;

int64_t dealt(int32_t id) { return dealtBoard != nullptr ? dealtBoard[id].load(std::memory_order_acquire) : 0; }

// Ends the client: its worker told to end (when asked), its messages
// gone. The slot stays taken until the worker has ended, so that nothing
// the worker still sent reaches a later client of the same id.
void dropClient(int32_t id, bool endWorker) {
  FrontClient* c = clientOf(id);
  if (c == nullptr) return;
  if (endWorker && c->worker > 0) kill(c->worker, SIGTERM);
  if (c->sock >= 0) close(c->sock);
  c->sock = -1;
  if (c->worker > 0)
    c->ending = true;
  else
    clients[size_t(id)].reset();
  if (con != nullptr) con->drain(id);
}

// Workers that ended: a client left waiting gets an error answer.
void takeReaped() {
  while (reapedOut != reapedIn) {
    pid_t p = reaped[reapedOut % kReapedMax];
    int st = reapedStatus[reapedOut % kReapedMax];
    ++reapedOut;
    for (size_t id = 0; id < clients.size(); ++id) {
      FrontClient* c = clients[id].get();
      if (c == nullptr || c->worker != p) continue;
      if (c->ending) {
        // The client went before its worker: what the worker sent last goes.
        if (con != nullptr) con->drain(int32_t(id));
        clients[id].reset();
        continue;
      }
      c->worker = -1;
      if (WIFSIGNALED(st) || WEXITSTATUS(st) != 0) {
        String why = WIFSIGNALED(st) ? String("signal ") + toString(long(WTERMSIG(st)))
                                     : String("status ") + toString(long(WEXITSTATUS(st)));
        warning(String("%s %d %S"), "the worker of client", int(id), &why);
      }
      if (c->sock >= 0) close(c->sock);
      c->sock = -1;
      c->broken = true;
      if (c->handedOn > dealt(int32_t(id)) && port != nullptr) {
        InvalidData e(String("the engine's worker of this client ended"));
        port->reply(int32_t(id), -e.code(), -1);
        e.send(&port->channel());
        port->reply();
      }
    }
  }
}

// ---- the transport's hooks ---------------------------------------------------------------------

bool heartBeat() {
  bool removed = false;
  for (size_t id = 0; id < clients.size(); ++id) {
    FrontClient* c = clients[id].get();
    if (c == nullptr || c->ending || Client::processAlive(c->pid, c->start)) continue;
    dropClient(int32_t(id), true);
    removed = true;
  }
  return removed;
}

void stopAll() {
  for (size_t id = 0; id < clients.size(); ++id)
    if (clients[id] != nullptr && !clients[id]->ending) dropClient(int32_t(id), true);
}

void houseKeeping() {
  takeReaped();
  heartBeat();
  if (con != nullptr && (endRequested || con->stopTime())) {
    // The stop flag of the endpoint, or a signal to end: end now.
    stopAll();
    con->removeSystemObjects();
    exit(0);
  }
}

bool knownClient(int32_t id) {
  FrontClient const* c = clientOf(id);
  return c != nullptr && !c->ending;
}

void removeClient(int32_t id) { dropClient(id, true); }

// ---- requests -----------------------------------------------------------------------------------

void connectClient(int32_t headerId) {
  svtransport::ConnectRequest r;
  if (std::unique_ptr<Exception> refused = svtransport::readConnect(*con, headerId, r)) {
    svtransport::refuseConnect(port, headerId, *refused);
    return;
  }
  int32_t verdict = svtransport::identityVerdict(r.pid, r.uid, r.gid, con);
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
  size_t id = 0;
  while (id < clients.size() && clients[id] != nullptr) ++id;
  if (id >= size_t(kMaxClients)) {
    svtransport::refuseConnect(port, headerId, TooManyClients(kMaxClients));
    return;
  }
  if (id == clients.size()) clients.emplace_back();
  dealtBoard[id].store(0, std::memory_order_relaxed);
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) {
    svtransport::refuseConnect(port, headerId, TooManyClients(int32_t(id)));
    return;
  }
  auto c = std::make_unique<FrontClient>();
  c->pid = r.pid;
  c->start = Client::processStartTime(r.pid);
  c->uid = r.uid;
  WorkerArgs a;
  a.replyQueue = con->replyQueue();
  a.clientId = int32_t(id);
  a.clientPid = r.pid;
  a.clientStart = c->start;
  a.uid = r.uid;
  a.gid = r.gid;
  a.front = getpid();
  a.dealt = &dealtBoard[id];
  std::fflush(nullptr);
  pid_t w = fork();
  if (w == 0) {
    close(sv[0]);
    for (auto const& other : clients)
      if (other != nullptr && other->sock >= 0) close(other->sock);
    a.sock = sv[1];
    runWorker(a);
  }
  close(sv[1]);
  if (w < 0) {
    close(sv[0]);
    svtransport::refuseConnect(port, headerId, TooManyClients(int32_t(id)));
    return;
  }
  c->worker = w;
  c->sock = sv[0];
  clients[id] = std::move(c);
  svtransport::acceptConnect(port, headerId, int32_t(id));
}

// Hands the request being handled to the client's worker.
void handOn(int32_t cid, FrontClient* c) {
  bool ok = c->sock >= 0;
  static std::vector<char> packet;
  packet.clear();
  auto sendPacket = [&] {
    ssize_t const n = send(c->sock, packet.data(), packet.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    bool const sent = n == ssize_t(packet.size());
    packet.clear();
    return sent;
  };
  for (auto const& part : con->requestParts()) {
    if (!ok) break;
    uint32_t const len = uint32_t(part.size() * 4);
    if (!packet.empty() && packet.size() + 4 + len > kPacketBytes) ok = sendPacket();
    char word[4];
    std::memcpy(word, &len, 4);
    packet.insert(packet.end(), word, word + 4);
    auto const* bytes = reinterpret_cast<char const*>(part.data());
    packet.insert(packet.end(), bytes, bytes + len);
  }
  if (ok && !packet.empty()) ok = sendPacket();
  con->getRemainder();
  if (ok) {
    ++c->handedOn;
    return;
  }
  if (c->worker > 0) kill(c->worker, SIGTERM);
  c->broken = true;
  con->replyError(cid, InvalidData(String("the engine's worker of this client does not take requests")));
}

bool mayStop(FrontClient const* c) { return c != nullptr && (c->uid == 0 || uid_t(c->uid) == geteuid()); }

// One request; false when the engine is to end.
bool serve(int32_t cid, int32_t oid, int32_t msg) {
  if (!validSvMessage(msg)) {
    con->replyError(cid, MsgOutOfBounds(msg));
    return true;
  }
  if (isConnect(SvMessage(msg))) {
    connectClient(cid);
    return true;
  }
  FrontClient* c = clientOf(cid);
  if (c == nullptr || c->ending) {
    if (isVoid(SvMessage(msg)))
      con->getRemainder();
    else
      con->replyError(cid, InvalidClientId(cid));
    return true;
  }
  switch (msg) {
    case DBM_DISCONNECT:
      if (!c->broken) handOn(cid, c);
      dropClient(cid, false);
      return true;
    case DBM_GETINFO: {
      int32_t kind = 0;
      *con >> kind;
      con->getRemainder();
      // No schema of data lives here.
      port->reply(cid, 0, kind == 1 ? 0 : -1);
      port->reply();
      return true;
    }
    case DBM_STOP: {
      int32_t force = 0;
      *con >> force;
      con->getRemainder();
      if (!mayStop(c)) {
        con->replyError(cid, NoPrivilege(0, int32_t(geteuid())));
        return true;
      }
      stopAll();
      port->reply(cid, 0, 0);
      port->reply();
      return false;
    }
    case DBM_ATTACH:
    case DBM_DETACH:
    case DBM_OBJMETHODEXEC:
      if (c->broken) {
        con->replyError(cid, InvalidData(String("the engine's worker of this client ended: connect again")));
        return true;
      }
      handOn(cid, c);
      return true;
    default:
      if (isVoid(SvMessage(msg)))
        con->getRemainder();
      else
        con->replyError(cid, InvalidMsgOnObject(msg, 0));
      return true;
  }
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
    String text = String(appMsg("NOCONFIG", "No server configuration for")) + " " + name;
    error(String("%S"), &text);
    return 1;
  }
  int32_t const id = cfg.getServerId();
  if (id <= 0 || id > 0x7fffff) {
    String text = String(appMsg("INVSERVERID", "Invalid server id")) + " " + toString(long(id));
    error(String("%S"), &text);
    return 1;
  }
  if (SvConnection::serverRunning(id)) {
    String text = String(appMsg("SVALREADYRUN", "A server already runs with the id of")) + " " + name;
    error(String("%S"), &text);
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
  sa.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &sa, nullptr);

  void* board = mmap(nullptr, sizeof(std::atomic<int64_t>) * kMaxClients, PROT_READ | PROT_WRITE,
                     MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (board == MAP_FAILED) {
    error(String("%s"), "qengine: no shared memory for the workers' counts");
    return 1;
  }
  dealtBoard = new (board) std::atomic<int64_t>[kMaxClients];
  SvConnectionHooks hooks;
  hooks.houseKeeping = &houseKeeping;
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
  port = new ConnectionPort(*con);
  for (;;) {
    int32_t oid = 0, msg = 0;
    int32_t cid = con->receive(oid, msg);
    Exception::last(Exception(0));
    takeReaped();
    if (!serve(cid, oid, msg)) break;
  }
  // The stopping client reads its answer before the queues go.
  con->awaitRepliesRead(2000);
  delete port;
  port = nullptr;
  delete con;
  con = nullptr;
  return 0;
}

}  // namespace qengine
