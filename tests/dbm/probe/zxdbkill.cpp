// zxdbkill ROUNDS [SEED]: writers of the local library on one schema,
// killed with SIGKILL at random while they write.
//
// Each round makes schema "pair" in a directory of its own (log directory
// DIR/log) with two tables, "a" and "b", and keeps kWriters (or
// ZXDB_WRITERS, 1 to 8) writer processes busy for kRoundMs (or
// ZXDB_ROUND_MS). Every 50 to 400 ms (about 4 kills a second) the driver
// kills a random writer and starts another; at the end of the round it
// kills every writer. The rounds take two shapes in turn:
// - keyed (odd rounds): each table a record of one id with a unique index
//   on it; each writer ("write" mode) in a place of its own adds the same id
//   to a and to b in one transaction and, once EndTransaction reported the
//   commit, appends the id to its place's acknowledgement file; every 16th
//   transaction's add to b fails on purpose (an id b holds) and the
//   transaction is rolled back. A writer started in a killed one's place
//   goes on after the place's last acknowledged id: it adds again the id the
//   killed writer was adding, a record of the same bytes as the one an undo
//   of the killed writer's log takes away.
// - counted (even rounds): tables without an index, a record of one
//   number; every writer ("count" mode) is fresh, with an acknowledgement
//   file of its own, and counts its transactions from 1001, adding its
//   number to a and to b: the records of one writer's first commits have
//   the same bytes as those of every other writer's, the ones its killed
//   predecessors left unfinished among them, and the new writers start
//   while survivors undo what the killed ones left.
//
// An add that fails must say why (a nonzero _io_errno_); the writer then
// rolls back and goes on. Adds that failed other than on purpose (the id
// of a commit the killed writer did not acknowledge, say) are shown with
// their reasons.
//
// States of a round: running -> killing the rest -> checking (a process of
// this program in "check" mode opens the schema, which recovers what the
// killed writers left, and looks) -> cleaned (the schema's semaphore set
// removed). The round fails when a writer ended by itself (its output is
// shown: an add that failed without a reason, a rollback that did not
// happen, or a writer stopped by a lock a dead process left, say), when no
// writer got a commit through, or when the check finds an acknowledged id
// missing from a table (in a counted round: fewer records of a number than
// its acknowledged commits), an id in one table only (a half transaction;
// counted: a number that a and b hold a different number of times),
// indexes that disagree with the data, a header left marked or a log left
// behind.
//
// The last line is "zxdbkill: N passed, M failed (C commits, K kills, F adds
// failed)"; the status is 0 only when no round failed. Every process it
// started is killed by its id and reaped, the semaphore sets are removed
// and the directory is deleted (TempDir), also after INT or TERM.
#include <dbm/DbInterface.h>
#include <zeph/Dict.h>
#include <zeph/Proc.h>

#include <zfound/Portable.h>
#include <zfound/Process.h>

#include "DescrEncoder.h"
#include "TestSupport.h"
#include "TortureArgs.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr int kWriters = 4;
constexpr int kRoundMs = 3000;
constexpr int32_t kSchema = 0x10000;
constexpr int32_t kTabA = 0x10100, kTabB = 0x10200;
constexpr int32_t kIdsPerWriter = 100000;  // the ids of a place: its number x this + 1, ...

// A table of one id, with a unique index on it when `keyed`.
zftest::EncTable idTable(char const* name, int32_t slot, bool keyed) {
  zftest::EncTable t;
  t.name = name;
  t.longs = {zftest::privEntry(0, 2, 1023)};
  t.size = 0;
  t.len = 8;
  zftest::EncField id;
  id.name = "id", id.itype = 3, id.len = 9, id.offset = 4;
  t.fields = {id};
  if (keyed) {
    zftest::EncIndex pk;
    pk.name = "pk", pk.flags = 1, pk.klen = 4, pk.parts = {{3, 0, 4, 0, 4, slot << 8 | 1}};
    t.indexes = {pk};
  }
  return t;
}

zftest::EncSchema pairSchema(bool keyed) {
  zftest::EncSchema s;
  s.name = "pair";
  s.longs = {zftest::privEntry(0, 2, 8)};
  s.tables = {idTable("a", 1, keyed), idTable("b", 2, keyed)};
  return s;
}

// The first number of a counting writer's transactions.
constexpr int32_t kFirstCount = 1001;

// The environment of every process of a round: the schema and its logs in
// `dir`.
void roundEnv(std::string const& dir) {
  ::mkdir((dir + "/log").c_str(), 0700);
  ::setenv("dbase", dir.c_str(), 1);
  ::setenv("LOGDIR", (dir + "/log").c_str(), 1);
}

// ---- writer ---------------------------------------------------------------------------------

// Adds record `id` to `table`; false when it was not added, with the
// reason in `_io_errno_`.
bool addId(int32_t table, int32_t id) {
  InitRecord(table);
  stlong(id, _GetTabBuff(table) + 4);
  _io_errno_ = 0;
  return AddRecord(table) > 0;
}

// Every kDupEvery-th transaction adds its id to a and then to b the id of
// the writer's last commit, which b holds already: that add must fail with
// its reason and the transaction roll back whole.
constexpr int32_t kDupEvery = 16;

// A writer of ids base, base + 1, ...; a writer that takes the place of
// a killed one goes on after the last id its acknowledgement file holds,
// so it adds again the id its predecessor was killed adding: a record with
// the same bytes as the one an undo of the predecessor's log removes.
int writer(int32_t base, char const* ackPath) {
  if (OpenSchema("pair", 0) != kSchema) {
    std::printf("writer: open failed (%d)\n", int(_io_errno_));
    return 3;
  }
  int32_t last = 0;  // the last id committed
  {
    std::ifstream in(ackPath);
    for (long id; in >> id;) last = int32_t(id);
  }
  if (last) base = last + 1;
  int ack = ::open(ackPath, O_WRONLY | O_APPEND | O_CREAT, 0600);
  if (ack < 0) return 3;
  for (int32_t id = base;; ++id) {
    bool const dup = last && (id - base) % kDupEvery == kDupEvery - 1;
    BeginTransaction();
    bool const addedA = addId(kTabA, id);
    if (!addedA || !addId(kTabB, dup ? last : id)) {
      int32_t const why = _io_errno_;
      if (why == 0) {
        std::printf("writer: id %d not added, and no reason given\n", int(id));
        return 4;
      }
      // Not on purpose: a record its predecessor committed but did not
      // acknowledge, say. Shown by the driver.
      if (!dup) std::printf("writer: id %d not added (%d)\n", int(id), int(why));
      // What the transaction added is undone: it must not commit.
      CorruptTrans();
      if (EndTransaction() != 0 && addedA) {
        std::printf("writer: id %d not rolled back\n", int(id));
        return 5;
      }
      continue;
    }
    if (dup) {
      std::printf("writer: id %d added to b twice\n", int(last));
      return 4;
    }
    if (EndTransaction() != 1) {
      std::printf("writer: id %d not committed\n", int(id));
      return 5;
    }
    last = id;
    std::string line = std::to_string(id) + "\n";
    if (::write(ack, line.data(), line.size()) != ssize_t(line.size())) return 6;
  }
}

// A fresh writer of a counted round: its transactions add 1001, 1002, ...
// to a and to b, each number acknowledged in `ackPath` once committed.
int counter(char const* ackPath) {
  if (OpenSchema("pair", 0) != kSchema) {
    std::printf("writer: open failed (%d)\n", int(_io_errno_));
    return 3;
  }
  int ack = ::open(ackPath, O_WRONLY | O_APPEND | O_CREAT, 0600);
  if (ack < 0) return 3;
  for (int32_t n = kFirstCount;; ++n) {
    BeginTransaction();
    if (!addId(kTabA, n) || !addId(kTabB, n)) {
      std::printf("writer: number %d not added (%d)\n", int(n), int(_io_errno_));
      return 4;
    }
    if (EndTransaction() != 1) {
      std::printf("writer: number %d not committed\n", int(n));
      return 5;
    }
    std::string line = std::to_string(n) + "\n";
    if (::write(ack, line.data(), line.size()) != ssize_t(line.size())) return 6;
  }
}

// ---- checker --------------------------------------------------------------------------------

std::set<int32_t> scan(int32_t table) {
  std::set<int32_t> ids;
  char const* b = _GetTabBuff(table);
  for (int32_t r = GetRecord(table, 8, 0, 0); r > 0; r = GetRecord(table, 2, 0, 0)) ids.insert(ldlong(b + 4));
  return ids;
}

// The numbers of a table without an index, read slot by slot, with how
// many records hold each.
std::map<int32_t, long> scanSlots(int32_t table, long& records) {
  std::map<int32_t, long> counts;
  char const* b = _GetTabBuff(table);
  records = 0;
  for (int32_t n = 1, high = TabActualSize(table); n <= high; ++n)
    if (GetRecord(table, 0, 0, n) == n) ++counts[ldlong(b + 4)], ++records;
  return counts;
}

bool marked(std::string const& path, size_t at) {
  std::ifstream in(path, std::ios::binary);
  char b[8] = {};
  in.read(b, 8);
  return in.gcount() == 8 && ldlong(b + at) == -1;
}

// How many times each id or number is acknowledged in the acknowledgement
// files "ack*" of `dir`.
std::map<int32_t, long> acknowledged(std::string const& dir) {
  std::map<int32_t, long> acked;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d))
      if (std::strncmp(e->d_name, "ack", 3) == 0) {
        std::ifstream in(dir + "/" + e->d_name);
        long id;
        while (in >> id) ++acked[int32_t(id)];
      }
    ::closedir(d);
  }
  return acked;
}

void show(int& rc, char const* what, std::vector<int32_t> const& ids) {
  if (ids.empty()) return;
  std::printf("%zu %s:", ids.size(), what);
  for (size_t i = 0; i < ids.size() && i < 10; ++i) std::printf(" %d", int(ids[i]));
  std::printf("\n");
  rc = 1;
}

// What a counted round left: each number at least as often in a as it was
// acknowledged, and as often in b as in a.
int checkCounted(std::map<int32_t, long> const& acked) {
  long inA = 0, inB = 0;
  std::map<int32_t, long> a = scanSlots(kTabA, inA), b = scanSlots(kTabB, inB);
  int rc = 0;
  std::vector<int32_t> lost, uneven;
  long commits = 0;
  for (auto const& [n, times] : acked) {
    commits += times;
    if (a[n] < times || b[n] < times) lost.push_back(n);
  }
  std::set<int32_t> all;
  for (auto const& e : a) all.insert(e.first);
  for (auto const& e : b) all.insert(e.first);
  for (int32_t n : all)
    if (a[n] != b[n]) uneven.push_back(n);
  show(rc, "numbers with fewer records than acknowledged commits", lost);
  show(rc, "numbers held unevenly by a and b (half transactions)", uneven);
  if (TabNRecords(kTabA) != inA || TabNRecords(kTabB) != inB) {
    std::printf("counts disagree: a %d counted, %ld live; b %d counted, %ld live\n", int(TabNRecords(kTabA)), inA,
                int(TabNRecords(kTabB)), inB);
    rc = 1;
  }
  std::printf("%ld acknowledged, %ld in a, %ld in b\n", commits, inA, inB);
  return rc;
}

// What a keyed round left.
int checkKeyed(std::map<int32_t, long> const& ackedTimes) {
  std::set<int32_t> acked;
  for (auto const& e : ackedTimes) acked.insert(e.first);
  std::set<int32_t> a = scan(kTabA), b = scan(kTabB);
  int rc = 0;
  std::vector<int32_t> lostA, lostB, onlyA, onlyB;
  for (int32_t id : acked) {
    if (!a.count(id)) lostA.push_back(id);
    if (!b.count(id)) lostB.push_back(id);
  }
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(onlyA));
  std::set_difference(b.begin(), b.end(), a.begin(), a.end(), std::back_inserter(onlyB));
  show(rc, "acknowledged ids missing from a", lostA);
  show(rc, "acknowledged ids missing from b", lostB);
  show(rc, "ids in a only (half transactions)", onlyA);
  show(rc, "ids in b only (half transactions)", onlyB);
  if (TabNRecords(kTabA) != int32_t(a.size()) || TabNRecords(kTabB) != int32_t(b.size())) {
    std::printf("counts disagree: a %d counted, %zu indexed; b %d counted, %zu indexed\n", int(TabNRecords(kTabA)),
                a.size(), int(TabNRecords(kTabB)), b.size());
    rc = 1;
  }
  if (_DbVerifyConsist("zxdbkill", 0, kTabA) != 0 || _DbVerifyConsist("zxdbkill", 0, kTabB) != 0) rc = 1;
  std::printf("%zu acknowledged, %zu in a, %zu in b\n", acked.size(), a.size(), b.size());
  return rc;
}

// Looks at what the writers of a round left (`keyed`: the round's shape).
int checker(std::string const& dir, bool keyed) {
  std::map<int32_t, long> const acked = acknowledged(dir);
  if (OpenSchema("pair", 0) != kSchema) {
    std::printf("open failed (%d)\n", int(_io_errno_));
    return 1;
  }
  int rc = keyed ? checkKeyed(acked) : checkCounted(acked);
  CloseAllSchemas();
  for (char const* name : {"a", "b"}) {
    std::string base = dir + "/pair/" + name + ".";
    if (marked(base + "tab", 0) || (keyed && marked(base + "i00", 4))) {
      std::printf("a held mark is left on %s\n", name);
      rc = 1;
    }
  }
  if (DIR* d = ::opendir((dir + "/log").c_str())) {
    while (dirent* e = ::readdir(d))
      if (std::strncmp(e->d_name, "l_", 2) == 0) {
        std::printf("a dead log is left: %s\n", e->d_name);
        rc = 1;
      }
    ::closedir(d);
  }
  return rc;
}

// ---- driver ---------------------------------------------------------------------------------

std::string self() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

void sleepMs(long ms) {
  timespec ts{ms / 1000, (ms % 1000) * 1000000};
  while (::nanosleep(&ts, &ts) != 0 && !zftest::interrupted()) {}
}

long nowMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return long(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Waits for `pid` up to `seconds`, then kills it; its exit status, or -1
// when it had to be killed.
int waitFor(pid_t pid, int seconds) {
  for (long end = nowMs() + seconds * 1000L; nowMs() < end;) {
    int st = 0;
    if (::waitpid(pid, &st, WNOHANG) == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    sleepMs(20);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return -1;
}

// Removes the semaphore set of the schema in `dir`: its last holder was
// killed, so nobody else removes it.
void removeSemaphores(std::string const& dir) {
  int fd = ::open((dir + "/pair/pair.sco").c_str(), O_RDONLY);
  if (fd < 0) return;
  int id = ::semget(_get_key(fd), 2, 0);
  if (id >= 0) ::semctl(id, 0, IPC_RMID);
  ::close(fd);
}

// A writer process: its place (keyed rounds: 1 to the number of writers,
// which names its ids and its acknowledgement file) and its output file.
struct Writer {
  pid_t pid = -1;
  int place = 0;
  std::string out;
};

struct Tally {
  long commits = 0, kills = 0, failedAdds = 0;
};

// One round in `dir` (`keyed` or counted); true when it passed.
bool round(std::string const& prog, std::string const& dir, bool keyed, int writers, long ms, std::mt19937& rnd,
           Tally& tally) {
  zftest::writeDescriptorFile(dir, pairSchema(keyed));
  roundEnv(dir);
  std::vector<std::string> outs;
  // A writer in `place`, where a killed one goes on with its ids (keyed),
  // or a fresh one with an acknowledgement file of its own (counted).
  auto start = [&](int place) {
    std::string const n = std::to_string(outs.size() + 1);
    Writer w{-1, place, dir + "/out" + n};
    outs.push_back(w.out);
    if (keyed)
      w.pid = zftest::startProgram({prog, "write", dir, std::to_string(int64_t(place) * kIdsPerWriter + 1),
                                    dir + "/ack" + std::to_string(place)},
                                   w.out);
    else
      w.pid = zftest::startProgram({prog, "count", dir, dir + "/ack" + n}, w.out);
    return w;
  };
  std::vector<Writer> live;
  for (int i = 1; i <= writers; ++i) live.push_back(start(i));
  bool good = true;
  auto endedByItself = [&](Writer const& w, int st) {
    good = false;
    std::printf("  writer in place %d ended by itself (%d): %s", w.place, st, zftest::readFile(w.out).c_str());
  };
  for (long end = nowMs() + ms; nowMs() < end && !zftest::interrupted();) {
    sleepMs(50 + long(rnd() % 351));
    for (Writer& w : live) {
      int st = 0;
      if (::waitpid(w.pid, &st, WNOHANG) == w.pid) {
        endedByItself(w, WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st));
        w = start(w.place);
      }
    }
    Writer& victim = live[rnd() % live.size()];
    ::kill(victim.pid, SIGKILL);
    int st = 0;
    ::waitpid(victim.pid, &st, 0);
    if (!(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL)) endedByItself(victim, WIFEXITED(st) ? WEXITSTATUS(st) : 0);
    ++tally.kills;
    victim = start(victim.place);
  }
  for (Writer& w : live) {
    ::kill(w.pid, SIGKILL);
    int st = 0;
    ::waitpid(w.pid, &st, 0);
    if (!(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL)) endedByItself(w, WIFEXITED(st) ? WEXITSTATUS(st) : 0);
    ++tally.kills;
  }
  long acks = 0;
  for (auto const& e : acknowledged(dir)) acks += e.second;
  tally.commits += acks;
  if (acks == 0) {
    good = false;
    std::printf("  no writer got a commit through\n");
  }
  // Adds that failed other than on purpose, with their reasons: shown and
  // counted, no failure of the round (the writer rolled back and went on).
  for (std::string const& out : outs)
    for (std::string const& line : zftest::textLines(zftest::readFile(out)))
      if (line.find(" not added (") != std::string::npos) {
        ++tally.failedAdds;
        std::printf("  %s\n", line.c_str());
      }
  std::string const out = dir + "/check";
  int st = waitFor(zftest::startProgram({prog, "check", dir, keyed ? "keyed" : "counted"}, out), 120);
  if (st != 0) {
    good = false;
    std::printf("  check (%d):\n%s", st, zftest::readFile(out).c_str());
  }
  removeSemaphores(dir);
  return good;
}

int driver(long rounds, uint32_t seed) {
  std::string const prog = self();
  int writers = kWriters;
  if (char const* e = std::getenv("ZXDB_WRITERS")) writers = std::clamp(std::atoi(e), 1, 8);
  long ms = kRoundMs;
  if (char const* e = std::getenv("ZXDB_ROUND_MS")) ms = std::clamp(std::atol(e), 100L, 600000L);
  std::mt19937 rnd(seed);
  zftest::TempDir top;
  long passed = 0, failed = 0;
  Tally tally;
  for (long r = 1; r <= rounds && !zftest::interrupted(); ++r) {
    std::string dir = top.file("r" + std::to_string(r));
    ::mkdir(dir.c_str(), 0700);
    if (round(prog, dir, r % 2 == 1, writers, ms, rnd, tally)) {
      ++passed;
    } else {
      ++failed;
      std::printf("round %ld failed\n", r);
    }
  }
  std::printf("zxdbkill: %ld passed, %ld failed (%ld commits, %ld kills, %ld adds failed)\n", passed, failed,
              tally.commits, tally.kills, tally.failedAdds);
  return failed == 0 && !zftest::interrupted() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  if (argc == 5 && std::strcmp(argv[1], "write") == 0) {
    roundEnv(argv[2]);
    startUp("zxdbkill-1.0", argc, argv);
    return writer(int32_t(std::strtol(argv[3], nullptr, 10)), argv[4]);
  }
  if (argc == 4 && std::strcmp(argv[1], "count") == 0) {
    roundEnv(argv[2]);
    startUp("zxdbkill-1.0", argc, argv);
    return counter(argv[3]);
  }
  if (argc == 4 && std::strcmp(argv[1], "check") == 0) {
    roundEnv(argv[2]);
    startUp("zxdbkill-1.0", argc, argv);
    return checker(argv[2], std::strcmp(argv[3], "keyed") == 0);
  }
  std::optional<zftest::TortureArgs> const args =
      zftest::tortureArgs(argc, argv, "zxdbkill", "ROUNDS", "rounds", 100000);
  if (!args) return 2;
  std::fprintf(stderr, "zxdbkill: seed %u\n", args->seed);
  zftest::startUpOnce("zxdbkill");
  // After the start-up, which sets its own handlers of INT, TERM and PIPE:
  // an interrupt ends the round, and the driver kills and reaps its writers
  // and removes the directory before it goes.
  zftest::catchInterrupt();
  ::signal(SIGPIPE, SIG_IGN);
  return driver(args->count, args->seed);
}
