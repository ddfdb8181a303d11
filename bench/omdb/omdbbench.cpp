// omdbbench: the server-client library against a live server, beside a raw
// System V request/reply ping-pong measured in the same run. Run as root
// (the server must be started by root).
//
// omdbbench [rows]: rows of the table, 1,000,000 by default.
// omdbbench --attaches [n]: what a client's attaches cost the server (below).
//
// A server is started on a temporary directory (TestServer). One client
// process makes schema "bench" with table "b": an integer key "k" (unique
// index 0), a 20-character text "t" and a number "n", then
//   load   adds rows 1..rows in transactions of 1,000 records;
//   scan   reads every row in key order through a cursor (blocks).
// Then per client count C in 1, 4, 8, 16, in kRounds rounds that alternate
// the two (so that a change of the machine's load between them weighs on
// both alike):
//   reads      C processes each open the schema and read by a random unique
//              key (GetRecord) for kSeconds;
//   ping-pong  C processes each send a request to one echo process on a
//              private queue and wait for its reply on another, for the
//              same time. Request and reply have the sizes of a read's
//              (kPingRequest, kPingReply bytes of message text), and like
//              the library's, the two queues are shared by every client.
//              Both ends wait with the blocking receive alone (the raw
//              round trip, the peer of the goals), and in a second
//              ping-pong as the library and the server wait (QueueWait: a
//              short spin before the blocking receive), printed beside.
// Both phases start their processes together and run a warm-up of
// kWarmUp seconds before the measured kSeconds. A figure is the mean of
// its rounds.
// The server's page cache (CacheSize) holds the table and its index, as
// a server would be set up for the data it serves: the reads measure the
// request path, not the operating system's file reads.
// Output:
//   load: N rows/s
//   scan: N rows/s
//   clients C: R reads/s, ping-pong P round trips/s, ratio X (ping-pong
//     waiting as the library does L, ratio Y)
// and last one line per goal (reads at 0.7 of the round trip with one
// client, 0.8 with four and with eight):
//   goal clients C ratio X >= G met|short
// With --attaches, after the table is made (with no rows), one raw client
// attaches n times (default 20,000) each of: the schema, the table, a
// cursor on the table's index; after each kind the server's resident
// memory (VmRSS) is read, and the growth over n is the cost of one attach
// of that kind, printed beside the server's memory when it serves this
// one client (no attach of another client is made):
//   attaches: server K KB with one client
//   attach schema|table|cursor: n, B bytes each
// Every read checks the record it got; a mismatch or a refusal ends the run
// with status 1. Whatever the outcome, the server is stopped, its queues and
// semaphores, the ping-pong queues and the directory removed, and every
// process started is ended by its pid.
// The time stamp class before the interface, whose function TimeStamp
// hides it (the request body writes stamps).
#include "BenchTiming.h"
#include "BenchUsage.h"

#include <zfound/TimeStamp.h>

#include <zeph/Cursors.h>
#include <zeph/Dict.h>
#include <zeph/Proc.h>

#include <zfound/Portable.h>

#include <zfound/MsgHeader.h>
#include <zfound/QueueWait.h>
#include <zfound/String.h>

// After the foundation: the interface's function TimeStamp hides the class.
#include <dbm/DbInterface.h>

#include "RawClient.h"
#include "RequestBody.h"
#include "TestServer.h"
#include "TestSupport.h"

#include <signal.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Set by SIGINT, SIGTERM or SIGHUP in the parent: the run stops at its next
// wait and its destructors end the children and the server and remove
// every IPC object and the directory.
volatile sig_atomic_t gStop = 0;
void onStop(int) { gStop = 1; }
// Installed after the run's own start-up, which sets handlers of its own.
// No SA_RESTART: a signal ends the parent's blocking read with EINTR.
void catchStop() {
  struct sigaction sa = {};
  sa.sa_handler = onStop;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
}

int32_t kRows = 1000000;  // set once from the command line
constexpr int32_t kTransaction = 1000;
constexpr int32_t kTextLen = 20;
constexpr int kRounds = 3;
constexpr double kSeconds = 1.0;
constexpr double kWarmUp = 0.5;
// The message text of a read by key on this table: a 36-byte request (the
// header and six words) and a 60-byte reply (the header, the record
// number, the stamp and the three fields).
constexpr size_t kPingRequest = 36;
constexpr size_t kPingReply = 60;
// Kilobytes of server page cache: room for the rows and the index (about
// 40 and 8 bytes a row, with room to spare).
int32_t cacheKb() { return std::max<int32_t>(32768, int32_t(int64_t(kRows) * 128 / 1024)); }
char const kServer[] = "omsrv";
char const kSchemaPath[] = "omsrv/bench";

struct Fail : std::runtime_error {
  using std::runtime_error::runtime_error;
};

void textOf(int32_t k, char* out) { std::snprintf(out, kTextLen + 1, "row%017d", k); }

// Offsets of the table's fields in its record buffer.
struct Layout {
  int32_t table = -1, k = 0, t = 0, n = 0;
};

Layout layoutOf(int32_t table) {
  Layout l;
  l.table = table;
  // Fields by number from 1, in the order they were made.
  l.k = _GetFldPtr(table | 1)->d.offset;
  l.t = _GetFldPtr(table | 2)->d.offset;
  l.n = _GetFldPtr(table | 3)->d.offset;
  return l;
}

// ---- child processes ---------------------------------------------------------

// A child process started by the run; its result comes back on a pipe.
struct Child {
  pid_t pid = -1;
  int fd = -1;  // read end of its result pipe
};

// Two figures a child sends back (the first negative: it failed).
struct Res {
  double a = -1, b = 0;
};

// Runs `work` in a child that writes its result to a pipe and ends with
// _exit, so no destructor of the parent's objects runs there.
Child spawn(std::function<Res()> const& work) {
  int p[2];
  if (pipe(p) != 0) throw Fail("cannot make a pipe");
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) throw Fail("cannot fork");
  if (pid == 0) {
    ::close(p[0]);
    Res r;
    try {
      r = work();
    } catch (std::exception const& e) {
      std::fprintf(stderr, "omdbbench: %s\n", e.what());
    }
    ssize_t w = ::write(p[1], &r, sizeof r);
    _exit(r.a >= 0 && w == ssize_t(sizeof r) ? 0 : 1);
  }
  ::close(p[1]);
  return Child{pid, p[0]};
}

// Collects a child's result and reaps it; throws when it failed.
Res collect(Child& c) {
  Res r;
  ssize_t got = gStop ? -1 : ::read(c.fd, &r, sizeof r);
  if (got < 0 && (gStop || errno == EINTR)) throw Fail("interrupted");
  ::close(c.fd);
  int st = 0;
  waitpid(c.pid, &st, 0);
  c.pid = -1;
  if (got != ssize_t(sizeof r) || !WIFEXITED(st) || WEXITSTATUS(st) != 0 || r.a < 0)
    throw Fail("a client process failed (wait status " + std::to_string(st) + ")");
  return r;
}

// Children still running when the run fails: ended by their pid.
struct Children {
  std::vector<Child> list;
  ~Children() {
    for (Child& c : list)
      if (c.pid > 0) {
        ::kill(c.pid, SIGKILL);
        waitpid(c.pid, nullptr, 0);
        ::close(c.fd);
      }
  }
};

// A start line for the measuring children: each reports ready on one pipe
// and waits until the parent closes the other.
struct Barrier {
  int ready[2] = {-1, -1}, go[2] = {-1, -1};
  Barrier() {
    if (pipe(ready) != 0 || pipe(go) != 0) throw Fail("cannot make a pipe");
  }
  ~Barrier() {
    for (int fd : {ready[0], ready[1], go[0], go[1]})
      if (fd >= 0) ::close(fd);
  }
  // In a child.
  void arrive() {
    // Every child holds a copy of the write end of `go` from its fork:
    // dropping its own is what lets the parent's close reach end of file.
    ::close(go[1]);
    go[1] = -1;
    ::close(ready[0]);
    ready[0] = -1;
    char b = 1;
    if (::write(ready[1], &b, 1) != 1) throw Fail("barrier");
    if (::read(go[0], &b, 1) != 0) throw Fail("barrier");
  }
  // In the parent, once every child was started.
  void release(int count) {
    ::close(ready[1]);
    ready[1] = -1;
    for (int i = 0; i < count; ++i) {
      char b;
      if (gStop || ::read(ready[0], &b, 1) != 1)
        throw Fail(gStop ? "interrupted" : "a client process failed before it was ready");
    }
    ::close(go[1]);
    go[1] = -1;
  }
};

// Starts `count` children running `work`, releases them together and sums
// their results.
double measure(int count, std::function<double(Barrier&)> const& work) {
  Barrier bar;
  Children kids;
  for (int i = 0; i < count; ++i) kids.list.push_back(spawn([&] { return Res{work(bar), 0}; }));
  bar.release(count);
  double sum = 0;
  for (Child& c : kids.list) sum += collect(c).a;
  return sum;
}

// Shows a refusal of the library with its key and detail.
void showRefusal(int32_t table, char const* key, char const* detail) {
  std::fprintf(stderr, "omdbbench: refused on table %#x: %s %s\n", unsigned(table), key ? key : "",
               detail ? detail : "");
}

// ---- the library's work --------------------------------------------------------

// Makes the schema and table, loads the rows and scans them: the load and
// scan rates.
Res loadAndScan() {
  SetDbHandler(showRefusal);
  int32_t sh = OpenSchema(kSchemaPath, 0);
  if (sh < 0) throw Fail("OpenSchema refused, error " + std::to_string(_io_errno_));
  int32_t t = FindDbTable(sh, "b");
  if (t <= 0) throw Fail("table b is missing");
  Layout l = layoutOf(t);
  char* buf = _GetTabBuff(t);
  int32_t const len = _GetTabPtr(t)->d.len;
  char text[kTextLen + 1];

  auto t0 = std::chrono::steady_clock::now();
  for (int32_t k = 1; k <= kRows;) {
    BeginTransaction();
    for (int32_t j = 0; j < kTransaction && k <= kRows; ++j, ++k) {
      std::memset(buf, 0, size_t(len));
      stlong(k, buf + l.k);
      textOf(k, text);
      std::memcpy(buf + l.t, text, kTextLen + 1);
      stdbl(k * 0.5, buf + l.n);
      if (AddRecord(t) < 0) throw Fail("AddRecord refused");
    }
    if (EndTransaction() != 1) throw Fail("a transaction did not commit");
  }
  Res r;
  r.a = kRows / benchSince(t0);

  t0 = std::chrono::steady_clock::now();
  int32_t cur = CreateCursor(t, 0);
  if (cur <= 0) throw Fail("CreateCursor refused");
  int32_t seen = 0, last = 0;
  while (FetchCursor(cur) >= 0) {
    int32_t k = ldlong(buf + l.k);
    if (k <= last || lddbl(buf + l.n) != k * 0.5) throw Fail("the cursor read out of order or a wrong row");
    last = k;
    ++seen;
  }
  DeleteCursor(cur);
  if (seen != kRows) throw Fail("the cursor did not see every row");
  r.b = kRows / benchSince(t0);
  CloseAllSchemas();
  return r;
}

// Runs `batch` (64 operations) for the warm-up, then for kSeconds: the
// operations per second of the measured part.
double timed(std::function<void()> const& batch) {
  auto t0 = std::chrono::steady_clock::now();
  do batch();
  while (benchSince(t0) < kWarmUp);
  int64_t n = 0;
  t0 = std::chrono::steady_clock::now();
  double el = 0;
  do {
    batch();
    n += 64;
  } while ((el = benchSince(t0)) < kSeconds);
  return double(n) / el;
}

double reads(Barrier& bar) {
  SetDbHandler(showRefusal);
  int32_t sh = OpenSchema(kSchemaPath, 0);
  if (sh < 0) throw Fail("OpenSchema refused, error " + std::to_string(_io_errno_));
  int32_t t = FindDbTable(sh, "b");
  if (t <= 0) throw Fail("table b is missing");
  Layout l = layoutOf(t);
  char* buf = _GetTabBuff(t);
  std::mt19937 rng{uint32_t(getpid())};
  std::uniform_int_distribution<int32_t> key(1, kRows);
  auto batch = [&] {
    for (int i = 0; i < 64; ++i) {
      int32_t k = key(rng);
      stlong(k, buf + l.k);
      if (GetRecord(t, 1, 0, 0) < 0) throw Fail("GetRecord did not find a key");
      if (ldlong(buf + l.k) != k || lddbl(buf + l.n) != k * 0.5) throw Fail("GetRecord read a wrong record");
    }
  };
  bar.arrive();
  double r = timed(batch);
  CloseAllSchemas();
  return r;
}

// ---- the raw ping-pong ---------------------------------------------------------------

struct PingMsg {
  long mtype;
  char body[kPingReply > kPingRequest ? kPingReply : kPingRequest];
};
constexpr long kStop = 1;  // no client has pid 1

struct PingQueues {
  int req = -1, rep = -1;
  PingQueues() {
    req = msgget(IPC_PRIVATE, IPC_CREAT | 0600);
    rep = msgget(IPC_PRIVATE, IPC_CREAT | 0600);
    if (req < 0 || rep < 0) throw Fail("cannot make the ping-pong queues");
  }
  ~PingQueues() {
    if (req >= 0) msgctl(req, IPC_RMID, nullptr);
    if (rep >= 0) msgctl(rep, IPC_RMID, nullptr);
  }
};

// How both ends of a ping-pong wait: with the blocking receive alone (the
// raw round trip), or as the library and the server wait (QueueWait: a
// short spin before the blocking receive).
enum class Wait { kBlocking, kLibrary };

ssize_t receive(Wait how, QueueWait& w, int q, PingMsg& m, long type) {
  return how == Wait::kLibrary ? w.receive(q, &m, sizeof m.body, type) : msgrcv(q, &m, sizeof m.body, type, 0);
}

// The echo process: answers each request on the reply queue with the
// sender's pid as type, until a stop message.
double echo(PingQueues const& q, Wait how) {
  PingMsg m;
  QueueWait w;
  for (;;) {
    if (receive(how, w, q.req, m, 0) < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (m.mtype == kStop) return 0;
    if (msgsnd(q.rep, &m, kPingReply, 0) != 0) return -1;
  }
}

double pings(PingQueues const& q, Barrier& bar, Wait how) {
  PingMsg m{};
  QueueWait w;
  long const me = long(getpid());
  int64_t n = 0;
  auto batch = [&] {
    for (int i = 0; i < 64; ++i, ++n) {
      m.mtype = me;
      std::memset(m.body, int(n & 0x7f), kPingRequest);
      if (msgsnd(q.req, &m, kPingRequest, 0) != 0) throw Fail("msgsnd");
      if (receive(how, w, q.rep, m, me) != ssize_t(kPingReply)) throw Fail("msgrcv");
    }
  };
  bar.arrive();
  return timed(batch);
}

double pingPong(int count, Wait how) {
  PingQueues q;
  Children echoer;
  echoer.list.push_back(spawn([&] { return Res{echo(q, how), 0}; }));
  double r = measure(count, [&](Barrier& bar) { return pings(q, bar, how); });
  PingMsg stop{};
  stop.mtype = kStop;
  if (msgsnd(q.req, &stop, sizeof stop.body, 0) != 0) throw Fail("cannot stop the echo process");
  collect(echoer.list[0]);
  return r;
}

// The goal for a client count: reads at this share of the round trip of
// the same run; 0 for none.
double goalOf(int count) {
  switch (count) {
    case 1: return 0.7;
    case 4:
    case 8: return 0.8;
    default: return 0;
  }
}

using Body = zftest::RequestBody;

// Makes schema "bench", table "b" (k integer, t text of 20, n number of 15
// with 2 decimals) and its unique index on k with a raw client.
void makeTable(int32_t serverId) {
  constexpr int32_t kServerObj = 0x70000000;
  zftest::RawClient raw(serverId);
  if (!raw.ok() || raw.connect().status != 0) throw Fail("cannot connect a raw client");
  Body b;
  b.w(16).w(0).w(1).s("bench").s("");
  zftest::RawReply r = raw.request(kServerObj, DBM_ATTACH, b.words());
  if (!r.ok || r.status != 0 || r.result <= 0) throw Fail("the schema was refused");
  struct F {
    char const* name;
    int32_t type, length, decimals;
  } const fields[] = {{"k", 10, 0, 0}, {"t", 1, kTextLen, 0}, {"n", 0, 15, 2}};
  Body tb;
  tb.w(32).w(0).w(1).s("b").s("").w(0).w(0).w(3);
  for (F const& f : fields) tb.s(f.name).s("").w(0).w(f.type).w(0).w(f.length).w(f.decimals).w(0).e().s("").s("");
  r = raw.request(r.result, DBM_ATTACH, tb.words());
  if (!r.ok || r.status != 0 || r.result <= 0) throw Fail("the table was refused");
  Body ib;
  ib.s("byk").w(0).w(1).w(0).w(0).w(0).w(0);
  r = raw.request(r.result, DBM_CREATE, ib.words());
  if (!r.ok || r.status != 0) throw Fail("the index was refused");
}

// The resident memory of process pid in kilobytes (VmRSS); -1 unknown.
int64_t residentKb(pid_t pid) {
  std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (f == nullptr) return -1;
  char line[256];
  long long kb = -1;
  while (std::fgets(line, sizeof line, f) != nullptr)
    if (std::sscanf(line, "VmRSS: %lld kB", &kb) == 1) break;
  std::fclose(f);
  return kb;
}

// Attaches of one client: n of each kind, the server's memory read after
// each kind.
int attachCost(zftest::TestServer& server, int32_t n) {
  constexpr int32_t kServerObj = 0x70000000;
  zftest::RawClient raw(server.serverId());
  if (!raw.ok() || raw.connect().status != 0) throw Fail("cannot connect a raw client");
  auto attach = [&raw](int32_t on, Body const& b) {
    zftest::RawReply r = raw.request(on, DBM_ATTACH, b.words());
    if (!r.ok || r.status != 0 || r.result <= 0)
      throw Fail("an attach was refused (status " + std::to_string(r.status) + ", result " + std::to_string(r.result) +
                 ")");
    return r.result;
  };
  Body schemaBody;
  schemaBody.w(16).w(0).w(0).s("bench");
  int32_t const schema = attach(kServerObj, schemaBody);
  Body tableBody;
  tableBody.w(32).w(0).w(0).s("b").w(0);
  int32_t const table = attach(schema, tableBody);
  Body cursorBody;
  cursorBody.w(64).w(0).w(0).w(table).w(0).w(0);
  int64_t before = residentKb(server.pid());
  std::printf("attaches: server %lld KB with one client\n", static_cast<long long>(before));
  struct Kind {
    char const* name;
    int32_t on;
    Body const& body;
  } const kinds[] = {{"schema", kServerObj, schemaBody}, {"table", schema, tableBody}, {"cursor", schema, cursorBody}};
  for (Kind const& k : kinds) {
    for (int32_t i = 0; i < n; ++i) attach(k.on, k.body);
    int64_t const after = residentKb(server.pid());
    std::printf("attach %s: %d, %.0f bytes each\n", k.name, int(n), double(after - before) * 1024.0 / n);
    std::fflush(stdout);
    before = after;
  }
  return 0;
}

int run(int32_t attaches) {
  // The server program of this build, unless the caller names another place.
  setenv("ZF_BIN_DIR", OMDBBENCH_BIN_DIR, 0);
  zftest::startUpOnce("omdbbench");
  zftest::TestServer server(kServer, "CacheSize\t" + std::to_string(cacheKb()) + "\n");
  if (!server.start()) throw Fail("the server did not start:\n" + server.log());
  zftest::ScopedEnv ombrel("OMBREL", server.dir().path());
  zftest::ScopedEnv servers("SERVERS", kServer);
  catchStop();
  makeTable(server.serverId());
  if (attaches > 0) {
    int const status = attachCost(server, attaches);
    if (server.stop() != 0) return 1;
    server.removeIpc();
    return status;
  }
  Children loader;
  loader.list.push_back(spawn(loadAndScan));
  Res ls = collect(loader.list[0]);
  std::printf("load: %.0f rows/s\nscan: %.0f rows/s\n", ls.a, ls.b);
  std::fflush(stdout);
  std::vector<std::pair<int, double>> ratios;
  for (int count : {1, 4, 8, 16}) {
    double r = 0, p = 0, l = 0;
    for (int round = 0; round < kRounds; ++round) {
      r += measure(count, reads) / kRounds;
      p += pingPong(count, Wait::kBlocking) / kRounds;
      l += pingPong(count, Wait::kLibrary) / kRounds;
    }
    std::printf(
        "clients %d: %.0f reads/s, ping-pong %.0f round trips/s, ratio %.2f"
        " (ping-pong waiting as the library does %.0f, ratio %.2f)\n",
        count, r, p, r / p, l, r / l);
    std::fflush(stdout);
    ratios.push_back({count, r / p});
  }
  for (auto const& [count, ratio] : ratios)
    if (double g = goalOf(count); g > 0)
      std::printf("goal clients %d ratio %.2f >= %.2f %s\n", count, ratio, g, ratio >= g ? "met" : "short");
  if (server.stop() != 0) {
    std::fprintf(stderr, "omdbbench: the server did not stop cleanly\n");
    return 1;
  }
  server.removeIpc();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  char const* usage =
      "usage: omdbbench [rows] | --attaches [n]   (run as root; rows from 1000 to 10000000, default 1000000;\n"
      "       n from 100 to 1000000, default 20000)";
  benchHelp(argc, argv, usage,
            "Starts a server on a temporary directory, loads the rows, scans them, reads by random key with\n"
            "1, 4, 8 and 16 client processes and runs a raw System V ping-pong beside each; prints the rates,\n"
            "the ratios and one line per goal. With --attaches, one client attaches a schema, a table and a\n"
            "cursor n times each and the server's memory growth per attach is printed. Everything it made is\n"
            "removed at the end.\n");
  int32_t attaches = 0;
  if (argc >= 2 && std::strcmp(argv[1], "--attaches") == 0) {
    long n = 20000;
    if (argc > 3) benchRefuse("omdbbench", "too many arguments", usage);
    if (argc == 3 && !benchNumber(argv[2], 100, 1000000, n))
      benchRefuse("omdbbench", (std::string("n out of range: ") + argv[2]).c_str(), usage);
    attaches = int32_t(n);
    kRows = 1000;
  } else if (argc > 2) {
    benchRefuse("omdbbench", "too many arguments", usage);
  } else if (argc == 2) {
    long rows = 0;
    if (!benchNumber(argv[1], 1000, 10000000, rows))
      benchRefuse("omdbbench", (std::string("rows out of range: ") + argv[1]).c_str(), usage);
    kRows = int32_t(rows);
  }
  if (geteuid() != 0) {
    std::fprintf(stderr, "omdbbench: run as root (the server must be started by root)\n");
    return 1;
  }
  try {
    return run(attaches);
  } catch (std::exception const& e) {
    std::fprintf(stderr, "omdbbench: %s\n", e.what());
    return 1;
  }
}
