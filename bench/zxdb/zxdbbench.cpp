// zxdbbench [records...]: the local database library beside SQLite on the
// same work in the same run (default sizes 100000 and 1000000).
//
// Per size, a table of an integer key "k" (unique index 0), a 20-character
// text "t" and a number "n", declared size 0 (unlimited):
//   insert  every key 1..records in shuffled order, inside one transaction,
//           with the before-image log on (LOGDIR in the run's directory) and
//           the node and record caches of the interface set;
//   read    point reads by a random key (GetRecord), each on its own
//           (autocommit: each read locks and reads the index header);
//   read-tx the same reads inside one transaction (BeginTransaction ..
//           EndTransaction: the header is locked once for all);
//   scan    one pass over every record in key order through a cursor;
//   scan-ahead the same through a cursor that reads ahead
//           (kCursorReadAhead: forward only, locking nothing), as SQLite's
//           scan is.
// SQLite does the same on a file in the same directory: a table with
// "k INTEGER PRIMARY KEY", default journal and synchronous settings,
// prepared statements, the inserts in one transaction; its reads once in
// autocommit (each statement takes and drops its own lock) and once inside
// BEGIN .. COMMIT, so each of our two read modes meets its fair peer.
// The reads run in kRounds rounds, each of min(records, kRoundReads)
// random keys (another slice of the shuffled keys per round), the two
// libraries taking turns at going first, so that a change of the machine's
// load between them weighs on both alike; a read figure is the middle of
// its rounds, and its ratio the middle of the rounds' ratios (each round's
// two runs side by side).
// One line per size and measure:
//   insert|read|read-tx|scan|scan-ahead <records> zxdb <rate>/s sqlite <rate>/s ratio <x.xx>
// with ratio = zxdb / sqlite, then, last, one line per goal:
//   goal <measure> <records> ratio <x.xx> >= <goal> met|short
// Every phase checks what it read; a mismatch ends the run with status 1.
#include "BenchTiming.h"
#include "BenchUsage.h"

#include <dbm/DbInterface.h>
#include <zeph/Cursors.h>
#include <zeph/Dict.h>
#include <zeph/Proc.h>

#include <zfound/Portable.h>
#include <zfound/Process.h>

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int32_t kTextLen = 20;
// Record layout: prefix 4, k (long) at 4, t (20 characters and its end) at
// 8, n (8-byte number) at 29.
constexpr int32_t kOffK = 4, kOffT = 8, kOffN = 29, kRecLen = 37;

[[noreturn]] void die(char const* what) {
  std::fprintf(stderr, "zxdbbench: %s\n", what);
  std::exit(1);
}

// The text stored with key k: 20 characters that differ between keys.
void textOf(int32_t k, char* out) { std::snprintf(out, kTextLen + 1, "row%017d", k); }

constexpr int kRounds = 5;
constexpr int32_t kRoundReads = 100000;

// Schema "bench" with one table per size, "t0", "t1", ..., made through
// the design calls; each table's declared size is set to 0 (unlimited) in
// its descriptor, as the schema tools do. False when a call refused.
bool makeSchema(size_t tables) {
  int32_t sh = CreateSchema("bench", "zxdbbench");
  if (sh < 0) return false;
  for (size_t i = 0; i < tables; ++i) {
    std::string name = "t" + std::to_string(i);
    int32_t t = CreateTable(sh, name.c_str(), "", 0, 0, 3);
    if (t < 0 || AddTabField(t, "k", "", 0, 0, 0, 9, 0, 0, nullptr, nullptr) < 0 ||
        AddTabField(t, "t", "", 0, 1, 0, kTextLen, 0, 0, nullptr, nullptr) < 0 ||
        AddTabField(t, "n", "", 0, 0, 0, 15, 2, 0, nullptr, nullptr) < 0)
      return false;
    int32_t i0 = CreateIndex(t, "byk", 1, 0);
    if (i0 < 0 || AddIndField(i0, FindDbField(t, "k"), 0, 0, 0) != 0) return false;
    s_table* tp = _GetTabPtr(t);
    if (tp->d.len != kRecLen || _GetFldPtr(FindDbField(t, "n"))->d.offset != kOffN) return false;
    tp->d.size = 0;
    _ModifySchema(sh);
  }
  return CloseSchema(sh) == 0;
}

// One table of the local library: its fill, reads and scan, each giving
// its rate.
class Zxdb {
public:
  explicit Zxdb(int32_t slot) : tab_(0x10000 | (slot + 1) << 8), buf_(_GetTabBuff(tab_)) {}

  double insert(std::vector<int32_t> const& keys) {
    int32_t const n = int32_t(keys.size());
    // Record cache: the most the interface allows; node cache: room for
    // every leaf of the index.
    if (SetDataCache(tab_, 64, 0) != 0) die("SetDataCache refused");
    if (SetIndexCache(tab_, std::clamp(n / 32, 64, 65535)) != 0) die("SetIndexCache refused");
    char text[kTextLen + 1];
    // The log is started once per process (its start syncs every file
    // system, a cost of the machine's other writers): before the clock, as
    // SQLite's open is.
    if (LogStatus() != 1) die("the before-image log could not be started");
    auto t0 = std::chrono::steady_clock::now();
    BeginTransaction();
    for (int32_t k : keys) {
      std::memset(buf_, 0, kRecLen);
      stlong(k, buf_ + kOffK);
      textOf(k, text);
      std::memcpy(buf_ + kOffT, text, kTextLen + 1);
      stdbl(k * 0.5, buf_ + kOffN);
      if (AddRecord(tab_) <= 0) die("AddRecord refused");
    }
    if (EndTransaction() != 1) die("the transaction did not commit");
    return n / benchSince(t0);
  }

  // Reads `probes` each on its own, or all inside one transaction.
  double read(std::vector<int32_t> const& probes, bool inTransaction) {
    auto from = std::chrono::steady_clock::now();
    if (inTransaction) BeginTransaction();
    for (int32_t k : probes) {
      stlong(k, buf_ + kOffK);
      if (GetRecord(tab_, 1, 0, 0) <= 0) die("GetRecord did not find a key");
      if (ldlong(buf_ + kOffK) != k || lddbl(buf_ + kOffN) != k * 0.5) die("GetRecord read a wrong record");
    }
    if (inTransaction && EndTransaction() != 1) die("the read transaction did not end");
    return double(probes.size()) / benchSince(from);
  }

  double scan(int32_t n, int32_t flags) {
    auto t0 = std::chrono::steady_clock::now();
    int32_t cur = CreateCursor(tab_, flags);
    if (cur <= 0) die("CreateCursor refused");
    int32_t seen = 0, last = 0;
    while (FetchCursor(cur) > 0) {
      int32_t k = ldlong(buf_ + kOffK);
      if (k <= last) die("the cursor is out of key order");
      if (lddbl(buf_ + kOffN) != k * 0.5) die("the cursor read a wrong record");
      last = k;
      ++seen;
    }
    DeleteCursor(cur);
    if (seen != n) die("the cursor did not see every record");
    return n / benchSince(t0);
  }

private:
  int32_t tab_;
  char* buf_;
};

void check(int rc, sqlite3* db, int want) {
  if (rc != want) {
    std::fprintf(stderr, "zxdbbench: sqlite: %s\n", sqlite3_errmsg(db));
    std::exit(1);
  }
}

// The same table in a SQLite file: its fill, reads and scan.
class Sqlite {
public:
  explicit Sqlite(std::string const& file) {
    check(sqlite3_open(file.c_str(), &db_), db_, SQLITE_OK);
    check(sqlite3_exec(db_, "CREATE TABLE b(k INTEGER PRIMARY KEY, t TEXT, n REAL)", nullptr, nullptr, nullptr), db_,
          SQLITE_OK);
  }
  ~Sqlite() {
    sqlite3_finalize(get_);
    sqlite3_close(db_);
  }
  Sqlite(Sqlite const&) = delete;
  Sqlite& operator=(Sqlite const&) = delete;

  double insert(std::vector<int32_t> const& keys) {
    char text[kTextLen + 1];
    sqlite3_stmt* ins = nullptr;
    check(sqlite3_prepare_v2(db_, "INSERT INTO b VALUES(?, ?, ?)", -1, &ins, nullptr), db_, SQLITE_OK);
    auto t0 = std::chrono::steady_clock::now();
    check(sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr), db_, SQLITE_OK);
    for (int32_t k : keys) {
      textOf(k, text);
      sqlite3_bind_int(ins, 1, k);
      sqlite3_bind_text(ins, 2, text, kTextLen, SQLITE_STATIC);
      sqlite3_bind_double(ins, 3, k * 0.5);
      check(sqlite3_step(ins), db_, SQLITE_DONE);
      sqlite3_reset(ins);
    }
    check(sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr), db_, SQLITE_OK);
    double r = double(keys.size()) / benchSince(t0);
    sqlite3_finalize(ins);
    check(sqlite3_prepare_v2(db_, "SELECT k, t, n FROM b WHERE k = ?", -1, &get_, nullptr), db_, SQLITE_OK);
    return r;
  }

  // Reads `probes` each in autocommit, or all inside BEGIN .. COMMIT.
  double read(std::vector<int32_t> const& probes, bool inTransaction) {
    auto from = std::chrono::steady_clock::now();
    if (inTransaction) check(sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr), db_, SQLITE_OK);
    for (int32_t k : probes) {
      sqlite3_bind_int(get_, 1, k);
      check(sqlite3_step(get_), db_, SQLITE_ROW);
      if (sqlite3_column_int(get_, 0) != k || sqlite3_column_double(get_, 2) != k * 0.5) die("sqlite read a wrong row");
      sqlite3_reset(get_);
    }
    if (inTransaction) check(sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr), db_, SQLITE_OK);
    return double(probes.size()) / benchSince(from);
  }

  double scan(int32_t n) {
    sqlite3_stmt* all = nullptr;
    check(sqlite3_prepare_v2(db_, "SELECT k, t, n FROM b ORDER BY k", -1, &all, nullptr), db_, SQLITE_OK);
    auto t0 = std::chrono::steady_clock::now();
    int64_t seen = 0;
    int32_t last = 0;
    int rc;
    while ((rc = sqlite3_step(all)) == SQLITE_ROW) {
      int32_t k = sqlite3_column_int(all, 0);
      if (k <= last || !sqlite3_column_text(all, 1)) die("sqlite scan out of key order");
      last = k;
      ++seen;
    }
    check(rc, db_, SQLITE_DONE);
    if (seen != int64_t(n)) die("sqlite scan did not see every row");
    double r = n / benchSince(t0);
    sqlite3_finalize(all);
    return r;
  }

private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* get_ = nullptr;
};

// A read figure of both: the middle of each one's rounds and of the
// rounds' ratios.
struct Paired {
  double zxdb = 0, sqlite = 0, ratio = 0;
};

// kRounds rounds of reads (each on its own, or inside one transaction),
// each of its own slice of `probes`; the two take turns at going first.
Paired readRounds(Zxdb& z, Sqlite& s, std::vector<int32_t> const& probes, bool inTransaction) {
  size_t const per = std::min(probes.size(), size_t(kRoundReads));
  std::vector<double> zr, sr, ratio;
  for (int r = 0; r < kRounds; ++r) {
    size_t const from = (size_t(r) * per) % probes.size();
    std::vector<int32_t> slice;
    slice.reserve(per);
    for (size_t i = 0; i < per; ++i) slice.push_back(probes[(from + i) % probes.size()]);
    double a, b;
    if (r % 2 == 0) {
      a = z.read(slice, inTransaction);
      b = s.read(slice, inTransaction);
    } else {
      b = s.read(slice, inTransaction);
      a = z.read(slice, inTransaction);
    }
    zr.push_back(a);
    sr.push_back(b);
    ratio.push_back(a / b);
  }
  return {benchMiddle(zr), benchMiddle(sr), benchMiddle(ratio)};
}

// Removes the schema's lock semaphore set (keyed by its descriptor file).
void removeSchemaSet(std::string const& sco) {
  int fd = ::open(sco.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  int id = semget(_get_key(fd), 2, 0);
  if (id >= 0) semctl(id, 0, IPC_RMID);
  ::close(fd);
}

void removeDir(std::string const& dir) {
  std::string cmd = "rm -rf '" + dir + "'";
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "zxdbbench: could not remove %s\n", dir.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  char const* usage = "usage: zxdbbench [records...]   (each from 1 to 10000000; default 100000 1000000)";
  benchHelp(argc, argv, usage,
            "Per size, fills a table of the local database library in shuffled key order in one transaction,\n"
            "reads it back by random key, each read on its own and all inside one transaction (in rounds that\n"
            "take turns with SQLite's), and scans it through a cursor; SQLite does the same beside it. Prints\n"
            "insert|read|read-tx|scan|scan-ahead <records> zxdb <rate>/s sqlite <rate>/s ratio <x.xx>, then one line\n"
            "per goal.\n");
  std::vector<int32_t> sizes;
  for (int i = 1; i < argc; ++i) {
    long v = 0;
    if (!benchNumber(argv[i], 1, 10000000, v))
      benchRefuse("zxdbbench", (std::string("not a record count: ") + argv[i]).c_str(), usage);
    sizes.push_back(int32_t(v));
  }
  if (sizes.empty()) sizes = {100000, 1000000};

  char const* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/zxdbbench.XXXXXX";
  std::vector<char> tmpl(pattern.begin(), pattern.end());
  tmpl.push_back(0);
  char* dirp = mkdtemp(tmpl.data());
  if (!dirp) die("cannot make a temporary directory");
  std::string dir = dirp;
  std::string logdir = dir + "/log";
  if (mkdir(logdir.c_str(), 0700) != 0) die("cannot make the log directory");
  setenv("dbase", dir.c_str(), 1);
  setenv("LOGDIR", logdir.c_str(), 1);
  int one = 1;
  char* noArgs[] = {argv[0], nullptr};
  char** av = noArgs;
  startUp("zxdbbench-1.0", one, av);

  std::string sco = dir + "/bench/bench.sco";
  if (!makeSchema(sizes.size()) || OpenSchema("bench", 0) != 0x10000) {
    removeDir(dir);
    die("cannot open the schema");
  }

  struct Goal {
    char const* what;
    int32_t n;
    double ratio, want;
  };
  std::vector<Goal> goals;
  std::mt19937 rng(20261211);
  for (size_t i = 0; i < sizes.size(); ++i) {
    int32_t n = sizes[i];
    std::vector<int32_t> keys(static_cast<size_t>(n), 0);
    for (int32_t k = 0; k < n; ++k) keys[size_t(k)] = k + 1;
    std::shuffle(keys.begin(), keys.end(), rng);
    std::vector<int32_t> probes = keys;
    std::shuffle(probes.begin(), probes.end(), rng);

    Zxdb z{int32_t(i)};
    Sqlite s(dir + "/sqlite" + std::to_string(i) + ".db");
    double const zIns = z.insert(keys), sIns = s.insert(keys);
    Paired const read = readRounds(z, s, probes, false);
    Paired const readTx = readRounds(z, s, probes, true);
    double const zScan = z.scan(n, 0), zAhead = z.scan(n, kCursorReadAhead), sScan = s.scan(n);
    auto line = [n](char const* what, double a, double b, double ratio) {
      std::printf("%s %d zxdb %.0f/s sqlite %.0f/s ratio %.2f\n", what, n, a, b, ratio);
    };
    line("insert", zIns, sIns, zIns / sIns);
    line("read", read.zxdb, read.sqlite, read.ratio);
    line("read-tx", readTx.zxdb, readTx.sqlite, readTx.ratio);
    line("scan", zScan, sScan, zScan / sScan);
    line("scan-ahead", zAhead, sScan, zAhead / sScan);
    std::fflush(stdout);
    goals.push_back({"insert", n, zIns / sIns, n >= 1000000 ? 1.5 : 1.2});
    goals.push_back({"read", n, read.ratio, 2.0});
    goals.push_back({"read-tx", n, readTx.ratio, 0.5});
    goals.push_back({"scan-ahead", n, zAhead / sScan, 0.5});
  }
  for (Goal const& g : goals)
    std::printf("goal %s %d ratio %.2f >= %.2f %s\n", g.what, g.n, g.ratio, g.want,
                g.ratio >= g.want ? "met" : "short");
  CloseAllSchemas();
  removeSchemaSet(sco);
  removeDir(dir);
  return 0;
}
