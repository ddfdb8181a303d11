// The worker process of one client: identity, the request loop and the
// Environ and ZQLCmd methods.
#include "Worker.h"

#include "Command.h"
#include "Session.h"

#include <svobject/Client.h>
#include <svtransport/ConnectionPort.h>
#include <svtransport/SvConnection.h>

#include <zfound/Connection.h>
#include <zfound/Date.h>
#include <zfound/DbConfigFile.h>
#include <zfound/DbConnection.h>
#include <zfound/Exception.h>
#include <zfound/IpcConnection.h>
#include <zfound/Message.h>
#include <zfound/MsgHeader.h>
#include <zfound/Num.h>
#include <zfound/QueueWait.h>
#include <zfound/String.h>
#include <zfound/Time.h>

// After the foundation: the interface's function TimeStamp hides the class.
#include <dbm/DbInterface.h>

#include <grp.h>
#include <malloc.h>
#include <pwd.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <csignal>
#include <ctime>
#include <map>
#include <memory>

namespace qengine {

namespace {

constexpr int32_t kControlObject = 0x70000000;
constexpr int32_t kEnvironKind = 16;

volatile std::sig_atomic_t endRequested = 0;
// A request of the client is being dealt with.
volatile std::sig_atomic_t inRequest = 0;
// The worker talks to a database server (not to local files).
bool serverLibrary = false;
// Fires kCutSeconds after SIGTERM (SIGUSR1), see onCut.
timer_t cutTimer{};
bool cutTimerMade = false;
constexpr int kCutSeconds = 1;
// Bytes of free heap a worker keeps rather than hand back to the system.
constexpr int kKeptHeap = 64 << 20;

// SIGTERM (the client has gone, or the engine stops): the statement being
// stepped is interrupted, and the worker ends once the request is dealt
// with. A request may instead be waiting inside the database library (for
// a lock another client holds), where no interrupt reaches it: the cut
// timer ends such a worker a moment later.
void onTerm(int) {
  endRequested = 1;
  QueueWait::noteSignal();  // a wait spinning now ends as its blocking call would
  Session::interruptAll();
  if (cutTimerMade) {
    itimerspec t{};
    t.it_value.tv_sec = kCutSeconds;
    timer_settime(cutTimer, 0, &t, nullptr);
  }
}

// The cut timer: a request still not dealt with is waiting in the database
// server's library. The worker ends at once; the database server takes back
// its transaction and its waits when it finds the process gone, as it does
// for any client that ends. Its client's queues go with it: when the engine
// is gone too, no one else is left to remove them. (The local library is
// never cut off: a process ended in the middle of its writes would leave its
// files to be repaired.)
void removeQueues();
void onCut(int) {
  if (!inRequest || !serverLibrary) return;
  removeQueues();  // msgctl only: safe in a handler that ends the process
  _exit(0);
}

// The tick of a wait for the other parts of a request (SIGUSR2): the wait
// is cut short to count the passes the transport allows them.
timer_t tickTimer{};
bool tickTimerMade = false;

void onTick(int) { QueueWait::noteSignal(); }

// SIGINT: the client's interrupt. The statement being stepped stops and
// fails with "the statement was stopped"; the worker goes on.
void onInterrupt(int) { Session::stopStatement(); }

void setTick(bool on) {
  if (!tickTimerMade) return;
  itimerspec t{};
  t.it_value.tv_sec = t.it_interval.tv_sec = on ? 1 : 0;
  timer_settime(tickTimer, 0, &t, nullptr);
}

struct Environ {
  std::unique_ptr<Session> session;
};

struct Cmd {
  std::unique_ptr<Command> command;
  int32_t environ = 0;  // the owner's id
};

// The worker's state, one per process.
struct WorkerState {
  WorkerArgs args;
  std::map<int32_t, Environ> environs;
  std::map<int32_t, Cmd> commands;
  int32_t nextId = 1;
  SvConnection* con = nullptr;
  SvReplyPort* port = nullptr;
  // No part of a request has been read yet: the worker waits between two
  // requests, and may use the wait.
  bool betweenRequests = false;
  QueueWait requestWait;  // how the client's queues are waited on
  // The command whose client was handed a batch and may ask for the next
  // (0: none).
  int32_t batchCommand = 0;
};

void useWait(WorkerState* w);

WorkerState* state = nullptr;

void removeQueues() {
  if (state == nullptr) return;
  for (int& q : state->args.queues) {
    if (q >= 0) msgctl(q, IPC_RMID, nullptr);
    q = -1;
  }
}

[[noreturn]] void finish(int status) {
  if (state != nullptr && state->args.standIn) {
    removeQueues();
    _exit(status);
  }
  // Statements first (they hold cursors of the schemas), then the schemas:
  // closing them releases what the database server keeps for this process.
  if (state != nullptr) {
    state->commands.clear();
    state->environs.clear();
  }
  // A transaction the client left open is taken back: its changes undone,
  // its locks released.
  std::string ignored;
  if (Session::inTransaction()) Session::rollback(ignored);
  CloseAllSchemas();
  // Nobody sends on the client's queues any more, nor reads from them.
  removeQueues();
  Stop(status);
  _exit(status);
}

// ---- the transport's calls over the client's own queues -------------------------------

long receivePart(void* ctx, int queue, SysVMsgPart* part, long type, int flags) {
  auto* w = static_cast<WorkerState*>(ctx);
  if (queue == 2) {
    // Only this client's replies pass there: none to read back.
    errno = ENOMSG;
    return -1;
  }
  int const q = w->args.queues[queue];
  auto const poll = [&] { return ssize_t(msgrcv(q, part, MSG_PART_BYTES, type, IPC_NOWAIT | MSG_NOERROR)); };
  if (flags & IPC_NOWAIT) return long(poll());
  for (;;) {
    if (endRequested) finish(0);
    // A part already there (the client sends a statement's requests in one
    // round) is taken without arming the tick of a blocking wait.
    ssize_t n = poll();
    bool const wait = n < 0 && errno == ENOMSG;
    // Before it waits between two requests, the worker does what the
    // client will likely ask for next (useWait).
    if (wait && queue == 0 && w->betweenRequests) {
      useWait(w);
      if (endRequested) finish(0);
    }
    if (wait) {
      // A wait spins briefly before the blocking receive (QueueWait): a
      // part that comes soon then wakes nobody. A wait for the next request
      // then blocks until something happens: a request, the queues removed
      // (the front dropped the client), or a signal (SIGTERM: the client
      // gone, or the engine's end through the parent-death signal). An idle
      // client's worker thus never runs. Only a wait for the other parts of
      // a request has the tick, which counts how long they are awaited; a
      // spin is over long before it would fire, and a request taken by the
      // spin costs no timer calls.
      bool const ticks = queue == 1;
      n = w->requestWait.wait(
          poll,
          [&] {
            if (ticks) setTick(true);
            ssize_t const r = msgrcv(q, part, MSG_PART_BYTES, type, MSG_NOERROR);
            int const err = errno;
            if (ticks) setTick(false);
            errno = err;
            return r;
          },
          ENOMSG);
    }
    if (n >= 0) {
      if (queue == 0) w->betweenRequests = false;
      return long(n);
    }
    if (errno == EINTR) {
      if (endRequested || getppid() != w->args.front) finish(0);
      // A wait for the other parts of a request ends at each tick: the
      // transport counts these waits and drops a request that got no part
      // in SvConnection::kContinuationPasses of them.
      if (queue == 1) return -1;
      continue;
    }
    // The queues were removed: the front has dropped the client.
    if (errno == EIDRM || errno == EINVAL) finish(0);
    finish(1);
  }
}

int sendPart(void* ctx, int queue, SysVMsgPart const* part, unsigned long bytes, int) {
  auto* w = static_cast<WorkerState*>(ctx);
  // A worker told to end answers nobody (its client is gone).
  if (queue != 2 || endRequested || Session::interrupted()) return 0;
  for (int tries = 0;; ++tries) {
    if (msgsnd(w->args.queues[2], part, bytes, IPC_NOWAIT) == 0) return 0;
    if (errno == EIDRM || errno == EINVAL) {
      // Removed: the front has dropped the client, nobody reads.
      endRequested = 1;
      return 0;
    }
    if (errno != EAGAIN && errno != EINTR) return -1;
    // A full queue: wait while the client lives to read it.
    if (endRequested) return 0;
    if (tries % 500 == 0 && !Client::processAlive(w->args.clientPid, w->args.clientStart)) {
      errno = EAGAIN;
      return -1;
    }
    usleep(2000);
  }
}

// The wait of the worker for the client's next request: the rows of the
// batch the client is likely to ask for next are read meanwhile
// (Command::readAhead), then the replies the database server library
// asked for ahead are taken off the server's queue, which every client of
// that server shares (nothing of this worker waits there while it waits).
void useWait(WorkerState* w) {
  if (w->batchCommand != 0) {
    auto it = w->commands.find(w->batchCommand);
    w->batchCommand = 0;
    if (it != w->commands.end()) {
      inRequest = 1;
      it->second.command->readAhead();
      inRequest = 0;
    }
  }
  if (serverLibrary) DbConnection::collectAheadAll();
}

// ---- waits on the database server ---------------------------------------------------------

// Seconds a worker waits for an answer of a database server whose lock
// wait ("LockWait" of its configuration) is `lockWait`: a request held for
// a lock is answered by then, with the record or with the give-up.
int32_t answerLimit(int32_t lockWait) { return lockWait + lockWait / 2 + 5; }
constexpr int32_t kDefaultLockWait = 120;

// The lock wait of the database server of that name, from its
// configuration.
int32_t lockWaitOf(String const& server) {
  static std::map<std::string, int32_t> known;
  std::string const name = server.isNull() ? std::string() : std::string(toCharPtr(server));
  auto it = known.find(name);
  if (it != known.end()) return it->second;
  int32_t wait = kDefaultLockWait;
  DbConfigFile cfg;
  if (!name.empty() && cfg.read(server, 'i'))
    for (auto const& [key, value] : cfg.otherKeys())
      if (icmp(key, "LockWait") == 0 && toInt(value, 10) > 0) wait = toInt(value, 10);
  known.emplace(name, wait);
  return wait;
}

// Every wait of the worker on a database server is bounded: a request
// given up fails its statement with the library's text that the server did
// not answer (IpcConnection::setReplyLimit).
void boundServerWaits() {
  for (DbConnection* c = DbConnection::head(); c != nullptr; c = c->next())
    if (auto* ipc = dynamic_cast<IpcConnection*>(c)) ipc->setReplyLimit(answerLimit(lockWaitOf(c->serverName())));
}

// ---- answers ------------------------------------------------------------------------------------

Connection& chan() { return state->port->channel(); }

void answer(int32_t cid, int32_t result) {
  state->port->reply(cid, 0, result);
  state->port->getRemainder();
  state->port->reply();
}

void answerText(int32_t cid, int32_t result, std::string const& text) {
  state->port->reply(cid, 0, result);
  chan() << (text.empty() ? String() : String(long(text.size()), text.data()));
  state->port->getRemainder();
  state->port->reply();
}

// A refusal that the client records as its last error: result -1.
void answerError(int32_t cid, Exception const& e) {
  state->port->reply(cid, e.code(), -1);
  e.send(&chan());
  state->port->getRemainder();
  state->port->reply();
}

void refuse(int32_t cid, std::string const& text) { answerError(cid, InvalidData(String(text.c_str()))); }

std::string readText() {
  String s;
  chan() >> s;
  return s.isNull() ? std::string() : std::string(toCharPtr(s), size_t(s.length()));
}

// ---- Environ methods --------------------------------------------------------------------------

void environMethod(int32_t cid, Session& s, int32_t method) {
  Connection& c = chan();
  int32_t v = 0;
  std::string a, b, d, out;
  switch (method) {
    case 0:
      c >> v;
      s.setExplain(v != 0);
      return answer(cid, 0);
    case 1:
      c >> v;
      s.setWarningsAreErrors(v != 0);
      return answer(cid, 0);
    case 2: c >> v; return s.setSelectMode(v) ? answer(cid, 0) : refuse(cid, s.error());
    case 3:
      a = readText();
      if (c.bad()) return refuse(cid, "schemaIs: the request was cut short");
      return s.useSchema(a) ? answer(cid, 0) : refuse(cid, s.error());
    case 4: return s.schemas(out) ? answerText(cid, 0, out) : refuse(cid, s.error());
    case 5: a = readText(); return s.tables(a, out) ? answerText(cid, 0, out) : refuse(cid, s.error());
    case 6:
      a = readText();
      b = readText();
      return s.fields(a, b, out) ? answerText(cid, 0, out) : refuse(cid, s.error());
    case 7:
      a = readText();
      b = readText();
      return s.indexes(a, b, out) ? answerText(cid, 0, out) : refuse(cid, s.error());
    case 8:
      a = readText();
      b = readText();
      d = readText();
      return s.indexFields(a, b, d, out) ? answerText(cid, 0, out) : refuse(cid, s.error());
    case 9: return Session::begin(out) ? answer(cid, 0) : refuse(cid, out);
    case 10: {
      c >> v;
      // 0 commits, 1 rolls back.
      bool const ok = v == 1   ? Session::rollback(out)
                      : v == 0 ? Session::commit(out)
                               : (out = "no such end of a transaction", false);
      return ok ? answer(cid, 0) : refuse(cid, out);
    }
    case 11: return answer(cid, Session::inTransaction() ? 1 : 0);
    case 12:
      c >> v;
      s.setOwnKinds(v != 0);
      return answer(cid, 0);
    default: return answerError(cid, InvalidMsgOnObject(method, 0));
  }
}

// ---- ZQLCmd methods --------------------------------------------------------------------------

String wireText(std::string const& t) { return t.empty() ? String() : String(long(t.size()), t.data()); }

// The row header: the output settings of the statement's clause (without
// one, output type 0 and destination 4: the tool's own settings decide),
// then the columns.
void sendHeader(std::vector<ColumnDef> const& h, Output const& o) {
  Connection& c = chan();
  c << o.type << o.graphType << int32_t(o.graphDirection ? 1 : 0) << o.graphWidth << o.graphLength << wireText(o.name)
    << wireText(o.delimiter) << o.dest << wireText(o.destName) << int32_t(h.size());
  for (ColumnDef const& d : h) c << d.type << d.sqlType << d.width << d.decimals << String(d.name.c_str()) << d.length;
}

// Reads a parameter's value of wire type `type` (9.102's codes: Num 0,
// String 2, logical 3, Date 4, Time 5, long 6) as the evaluator takes it;
// false for another type.
bool readParameter(Connection& c, int32_t type, Param& p) {
  switch (type) {
    case 0: {
      Num v;
      c >> v;
      if (v.isNull()) return true;
      int32_t nint = 0, ndec = 0;
      v.totDigits(nint, ndec);
      std::string const text = toCharPtr(v);
      if (ndec == 0 && nint <= 18) {
        p.type = SQLITE_INTEGER;
        p.i = std::strtoll(text.c_str(), nullptr, 10);
      } else {
        p.type = SQLITE_FLOAT;
        p.d = std::strtod(text.c_str(), nullptr);
        p.lostDigits = nint + ndec > 15;
      }
      return true;
    }
    case 2: {
      String v;
      c >> v;
      if (!v.isNull() && v.length() > 0) {
        p.type = SQLITE_TEXT;
        p.s.assign(toCharPtr(v), size_t(v.length()));
      }
      return true;
    }
    case 3:
    case 6: {
      int32_t v = 0;
      c >> v;
      // The null long stands for NULL; a logical is 0 or 1.
      if (type == 6 && v == INT32_MIN) return true;
      p.type = SQLITE_INTEGER;
      p.i = type == 3 ? (v != 0 ? 1 : 0) : v;
      return true;
    }
    case 4: {
      Date v;
      c >> v;
      std::string const t = v.isNull() ? std::string() : isoDate(v.value());
      if (!t.empty()) p.type = SQLITE_TEXT, p.s = t;
      return true;
    }
    case 5: {
      Time v;
      c >> v;
      std::string const t = v.isNull() ? std::string() : isoTime(((v.value() % 86400) + 86400) % 86400);
      if (!t.empty()) p.type = SQLITE_TEXT, p.s = t;
      return true;
    }
    default: return false;
  }
}

// Reads a text to set (its length word first: a text longer than a text
// can be is refused by its limit, not as a request cut short) and sets it:
// the set's answer.
int32_t setFrom(Connection& c, Command& cmd) {
  int32_t n = 0;
  c >> n;
  if (!c.bad() && n > Connection::kMaxLength && n != Connection::kHighLength)
    return cmd.refuseText("set: the text has " + std::to_string(n) + " characters; a query text has " +
                          std::to_string(Connection::kMaxLength) + " at most");
  std::string text;
  if (n > 0 && n != Connection::kHighLength) {
    text.resize(size_t(n) + 1);
    c.receive(n, text.data());
    text.resize(size_t(n));
  }
  if (c.bad() || n < 0) return cmd.refuseText("set: the request was cut short");
  return cmd.set(text);
}

// Writes the `n` rows of the batch nextBatch read, then whether the rows
// (and the text) end here, only where the last part has room: the word
// never makes a part of its own, which a reader that does not know it
// would leave unread.
void writeBatch(Connection& c, Command& cmd, int32_t n) {
  if (n > 0) cmd.writeBatch(c);
  if (n >= 0 && c.getCnt() >= 4) c << cmd.batchEnd();
}

void commandMethod(int32_t cid, Command& cmd, int32_t method) {
  Connection& c = chan();
  switch (method) {
    case 0: return answer(cid, cmd.state());
    case 1: return answer(cid, setFrom(c, cmd));
    case 2: return answer(cid, cmd.parse());
    case 3: return answer(cid, cmd.startRun());
    case 4: return answer(cid, cmd.run());
    case 5: {
      int32_t n = cmd.nextBatch();
      state->port->reply(cid, 0, n);
      writeBatch(c, cmd, n);
      state->port->getRemainder();
      state->port->reply();
      return;
    }
    case 6: {
      if (!cmd.hasOutput()) return answer(cid, 0);
      state->port->reply(cid, 0, 1);
      sendHeader(cmd.header(), cmd.output());
      state->port->getRemainder();
      state->port->reply();
      return;
    }
    case 7: {
      int32_t n = 0, type = 0;
      c >> n >> type;
      Param p;
      bool const known = readParameter(c, type, p);
      if (c.bad()) return answer(cid, cmd.failWith("parameterIs: the request was cut short"));
      if (!known)
        return answer(cid, cmd.refuse("parameter " + std::to_string(n) + ": no value type " + std::to_string(type) +
                                      " (0 number, 2 text, 3 logical, 4 date, 5 time, 6 integer)"));
      return answer(cid, cmd.setParameter(n, p));
    }
    case 8: return answerText(cid, 0, cmd.errorText());
    case 9: return answer(cid, cmd.abortStatement());
    case 10: return answer(cid, cmd.abortCommand());
    case 11: return answer(cid, cmd.rowCount());
    case 12: return answer(cid, cmd.parameterCount());
    case 13: {
      std::string text;
      if (!cmd.explainText(text)) return answer(cid, -1);
      return answerText(cid, 0, text);
    }
    case 14: {
      // Set, parse, start and run, the question for rows and the first
      // batch in one request, answered in one reply: the set's answer, the
      // words of parse, start and run, 1 and the row header or 0, then the
      // batch as method 5 gives it. The batch is read before the header
      // is made (it lays out what the batch read ahead).
      int32_t const set = setFrom(c, cmd);
      int32_t const parsed = cmd.parse(), started = cmd.startRun(), ran = cmd.run();
      int32_t const n = cmd.nextBatch();
      bool const rows = cmd.hasOutput();
      state->port->reply(cid, 0, set);
      c << parsed << started << ran << int32_t(rows ? 1 : 0);
      if (rows) sendHeader(cmd.header(), cmd.output());
      c << n;
      writeBatch(c, cmd, n);
      state->port->getRemainder();
      state->port->reply();
      return;
    }
    default: return answerError(cid, InvalidMsgOnObject(method, 0));
  }
}

// ---- the request loop ---------------------------------------------------------------------------

void attach(int32_t cid, int32_t oid) {
  Connection& c = chan();
  if (oid == kControlObject) {
    int32_t kind = 0, info = 0, create = 0;
    c >> kind >> info >> create;
    std::string name = readText();
    if (c.bad() || kind != kEnvironKind || name != "Environ") return answer(cid, -1);
    Environ e;
    e.session = std::make_unique<Session>();
    if (!e.session->ok()) return refuse(cid, e.session->error());
    int32_t id = state->nextId++;
    state->environs.emplace(id, std::move(e));
    return answer(cid, id);
  }
  auto env = state->environs.find(oid);
  if (env == state->environs.end()) return answerError(cid, InvalidObjectId(oid));
  Cmd cmd;
  cmd.command = std::make_unique<Command>(*env->second.session);
  cmd.environ = oid;
  int32_t id = state->nextId++;
  state->commands.emplace(id, std::move(cmd));
  // The new id is the result and, for a reader of the body, a long.
  state->port->reply(cid, 0, id);
  c << id;
  state->port->getRemainder();
  state->port->reply();
}

void detach(int32_t cid, int32_t oid) {
  int32_t id = 0;
  chan() >> id;
  if (chan().bad()) return answer(cid, -1);
  if (oid == kControlObject) {
    auto env = state->environs.find(id);
    if (env == state->environs.end()) return answer(cid, -1);
    for (auto it = state->commands.begin(); it != state->commands.end();)
      it = it->second.environ == id ? state->commands.erase(it) : std::next(it);
    state->environs.erase(env);
    return answer(cid, 0);
  }
  auto cmd = state->commands.find(id);
  if (state->environs.count(oid) == 0 || cmd == state->commands.end() || cmd->second.environ != oid)
    return answer(cid, -1);
  state->commands.erase(cmd);
  answer(cid, 0);
}

void method(int32_t cid, int32_t oid) {
  int32_t m = 0;
  chan() >> m;
  if (chan().bad()) return answerError(cid, InvalidData(String("method call cut short")));
  Exception::last(Exception(0));
  auto env = state->environs.find(oid);
  if (env != state->environs.end()) return environMethod(cid, *env->second.session, m);
  auto cmd = state->commands.find(oid);
  if (cmd != state->commands.end()) {
    commandMethod(cid, *cmd->second.command, m);
    // A batch handed out: the client will likely ask for the next one.
    if (m == 5 || m == 14) state->batchCommand = oid;
    return;
  }
  answerError(cid, InvalidObjectId(oid));
}

// GetInfo on the control object: kind 1 asks for the schemas, of which
// none lives here.
void getInfo(int32_t cid) {
  int32_t kind = 0;
  chan() >> kind;
  answer(cid, kind == 1 ? 0 : -1);
}

// Stop: for root and the engine's own user. The answer is read before the
// front is told to end (its end removes the client's queues).
void stopEngine(int32_t cid) {
  int32_t force = 0;
  chan() >> force;
  int32_t const uid = state->args.uid;
  if (uid != 0 && uid != state->args.engineUid)
    return state->con->replyError(cid, NoPrivilege(0, state->args.engineUid));
  answer(cid, 0);
  for (int waited = 0; waited < 2000; waited += 10) {
    struct msqid_ds ds {};
    if (msgctl(state->args.queues[2], IPC_STAT, &ds) != 0 || ds.msg_qnum == 0) break;
    usleep(10000);
  }
  kill(state->args.front, SIGTERM);
  finish(0);
}

// What the stand-in tells its client.
std::string standInText() {
  if (!state->args.refusal.empty()) return state->args.refusal;
  return "the query engine's worker for this client " + state->args.failure +
         "; its open transaction, if any, was not committed: connect again";
}

// The stand-in's answer to every request that expects one: a refusal,
// but for a command's errorDesc (method 8 and nothing after it), which is
// answered with the text, so that the client shows it as the reason its
// statement failed.
void refuseAsStandIn(int32_t cid, int32_t msg) {
  if (msg == DBM_OBJMETHODEXEC) {
    std::vector<std::vector<uint32_t>> const parts = state->con->requestParts();
    bool const errorDesc = parts.size() == 1 && parts[0].size() == 4 && parts[0][3] == 8u;
    if (errorDesc) return answerText(cid, 0, standInText());
  }
  if (!state->args.refusal.empty()) {
    String const who = String("uid ") + toString(long(state->args.uid));
    return answerError(cid, InvalidLogin(who, String(state->args.refusal.c_str())));
  }
  answerError(cid, InvalidData(String(standInText().c_str())));
}

// Reports of the libraries while a request is served go nowhere: a failed
// call answers with its own text.
int quiet(int, char const*, char const*) { return 0; }

bool takeIdentity(WorkerArgs const& a) {
  if (geteuid() != 0) return true;  // the front serves its own user only
  passwd* pw = getpwuid(uid_t(a.uid));
  bool groups = pw != nullptr ? initgroups(pw->pw_name, gid_t(a.gid)) == 0 : false;
  if (!groups) {
    gid_t g = gid_t(a.gid);
    if (setgroups(1, &g) != 0) return false;
  }
  if (setgid(gid_t(a.gid)) != 0 || setuid(uid_t(a.uid)) != 0) return false;
  return getuid() == uid_t(a.uid) && geteuid() == uid_t(a.uid) && getgid() == gid_t(a.gid);
}

}  // namespace

void runWorker(WorkerArgs const& args) {
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = onTerm;
  sigaction(SIGTERM, &sa, nullptr);
  sa.sa_handler = onInterrupt;
  sigaction(SIGINT, &sa, nullptr);
  sa.sa_handler = onCut;
  sigaction(SIGUSR1, &sa, nullptr);
  sa.sa_handler = onTick;
  sigaction(SIGUSR2, &sa, nullptr);
  sa.sa_handler = SIG_DFL;
  sigaction(SIGCHLD, &sa, nullptr);
  sa.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &sa, nullptr);
  alarm(0);
  if (!takeIdentity(args)) _exit(1);
  // The front's end ends the worker at once (SIGTERM). Set after the ids
  // changed, which clear it; a front that ended before is seen here.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != args.front) endRequested = 1;
  serverLibrary = !args.standIn && overServerLibrary();
  // A statement that waits for a row another client holds is answered by
  // the database server after its lock wait, with the lock refused: the
  // worker's own bound on a wait is then never what ends it, and the
  // connection to the server is kept.
  if (serverLibrary) DbConnection::boundLockWaits(true);
  Session::syncCommits(args.syncCommit);
  Session::boundMemory(args.statementMemory);
  // Connections made before the first request knows their server (the
  // schema's opening) wait as long as a default lock wait allows.
  IpcConnection::setDefaultReplyLimit(answerLimit(kDefaultLockWait));
  sigevent ev{};
  ev.sigev_notify = SIGEV_SIGNAL;
  ev.sigev_signo = SIGUSR1;
  cutTimerMade = timer_create(CLOCK_MONOTONIC, &ev, &cutTimer) == 0;
  ev.sigev_signo = SIGUSR2;
  tickTimerMade = timer_create(CLOCK_MONOTONIC, &ev, &tickTimer) == 0;
  // The heap keeps what it has: a script's statements are made and freed
  // again for every text, and handing their pages back to the system only
  // to fault them in again costs more than the memory.
  mallopt(M_TRIM_THRESHOLD, kKeptHeap);
  mallopt(M_MMAP_THRESHOLD, kKeptHeap / 8);
  // A fatal report of a library must not end the worker in the middle of
  // a request: without a fatal handler the report returns, and the failed
  // call answers as a refusal.
  fatalErrorHandler(nullptr);
  displayErrorHandler(&quiet);
  displayHandler(&quiet);

  Session::watchClient(args.clientPid, args.clientStart);
  static WorkerState w;
  w.args = args;
  state = &w;
  SvQueueCalls calls;
  calls.receive = &receivePart;
  calls.send = &sendPart;
  calls.ctx = &w;
  w.con = new SvConnection(calls, SvConnectionHooks());
  w.port = new ConnectionPort(*w.con);
  if (args.standIn && args.owed != nullptr && args.owed->exchange(0) != 0) refuseAsStandIn(args.clientId, -1);
  for (;;) {
    int32_t oid = 0, msg = 0;
    w.betweenRequests = true;
    int32_t cid = w.con->receive(oid, msg);
    w.betweenRequests = false;
    Exception::last(Exception(0));
    if (cid != args.clientId) {
      // The client's own queues carry its requests only.
      w.con->getRemainder();
      continue;
    }
    bool const answered = validSvMessage(msg) && !isVoid(SvMessage(msg)) && !isDisconnect(SvMessage(msg));
    if (answered && args.owed != nullptr) args.owed->store(1, std::memory_order_release);
    if (serverLibrary) boundServerWaits();
    Session::forgetStop();
    inRequest = 1;
    if (msg == DBM_DISCONNECT) {
      inRequest = 0;
      finish(0);
    } else if (!answered) {
      w.con->getRemainder();
    } else if (args.standIn) {
      refuseAsStandIn(cid, msg);
    } else {
      switch (msg) {
        case DBM_ATTACH: attach(cid, oid); break;
        case DBM_DETACH: detach(cid, oid); break;
        case DBM_OBJMETHODEXEC: method(cid, oid); break;
        case DBM_GETINFO: getInfo(cid); break;
        case DBM_STOP: stopEngine(cid); break;
        default: state->con->replyError(cid, InvalidMsgOnObject(msg, 0)); break;
      }
    }
    inRequest = 0;
    if (args.owed != nullptr) args.owed->store(0, std::memory_order_release);
    // A statement stopped because the client went: nobody waits any more.
    if (Session::interrupted()) finish(0);
  }
}

}  // namespace qengine
