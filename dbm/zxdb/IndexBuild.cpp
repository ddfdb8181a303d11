// Index building and checking in the local library: the pass that builds
// an index from a table's slots (and rebuilds the free chain of a header
// that lies), the rebuild of what a process that died left marked, and the
// checks of an index (its root, and on demand its leaves) with their report
// file.
//
// A build holds the table header for the whole pass and empties the index
// file first; the index is held from its first key, so a reader waits for
// the pass. A build that meets a duplicate key of a unique index leaves
// the header's held mark in place (the index is "broken"), so that the
// next user rebuilds it rather than trusting a partial index.
//
// Invariants: the slots in the data file decide what a rebuilt header
// counts (a header that counts fewer or more is rebuilt, so that no live
// record is left out of the index); the checks read what they check and
// change nothing; a finding goes to the report file first when "INDEX_BAD"
// asks for it, and is an error otherwise.
#include "TableAccess.h"
#include "TableFiles.h"
#include "Trans.h"
#include "VFile.h"

#include <dbm/DbInterface.h>
#include <zeph/Dict.h>
#include <zeph/Proc.h>

#include <zfound/Environ.h>
#include <zfound/FileLock.h>
#include <zfound/Format.h>
#include <zfound/Message.h>
#include <zfound/MsgTable.h>
#include <zfound/Portable.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace zxdb {

namespace {

int32_t tableCount(s_table* t) {
  int32_t high, fh, cnt;
  return peekCounters(t, high, fh, cnt) ? cnt : -1;
}

// Appends one line about a faulty root to "$ZEPHRA/adm/index.bad": 0, or -1
// when the file cannot be opened or locked.
int32_t badRootNode(s_table* t, s_index const* ip, int32_t kind, int64_t sum, int32_t count) {
  ReadEnvHandler old = SetReadEnvHandler(nullptr);
  char const* home = def_ReadEnv("ZEPHRA", __FILE__, __LINE__);
  SetReadEnvHandler(old);
  if (!home) return -1;
  std::string path = std::string(home) + "/adm/index.bad";
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  if (lockFile(fd, true, false, 0, 0) != 0) {
    ::close(fd);
    return -1;
  }
  char sd[16], st[16], now[16];
  zfSnprintf(sd, sizeof sd, "%d", int(ProcStartDate()));
  zfSnprintf(st, sizeof st, "%d", int(ProcStartTime()));
  time_t tnow = time(nullptr);
  struct tm tmv;
  localtime_r(&tnow, &tmv);
  strftime(now, sizeof now, "%H:%M:%S", &tmv);
  char** args = ProcArgs();
  char const* prog = args && args[0] ? args[0] : "";
  char const* user = UserName(ProcUserId());
  char const* tty = ProcTtyName();
  char iname[16];
  zfSnprintf(iname, sizeof iname, "%d", int(ip - t->indexes));
  char line[2048];
  int32_t len = zfSnprintf(line, sizeof line, "%s\t%s\t%s\t%d\t%s\t%d\t%s\t%s\t%s\t%s\t%d\t%ld\t%ld\n", sd, st, now,
                           int(ProcPid()), prog, int(ProcSignal()), user ? user : "", tty ? tty : "", t->d.name,
                           ip->d.name ? ip->d.name : iname, int(kind), long(sum), long(count));
  bool ok = len > 0 && ::write(fd, line, size_t(std::min<int32_t>(len, int32_t(sizeof line) - 1))) > 0;
  freeFile(fd, 0, 0);
  ::close(fd);
  return ok ? 0 : -1;
}

// Checks the leaves behind a loaded root, as a walk meets them: each named
// by one entry, its first key the entry's, its keys ascending and below the
// next entry's. What is wrong, or null.
char const* leafFault(Ix& x) {
  // What the process changed goes to the file first.
  if (x.st.held && readLeaf(x, 0) != 0) return "leaf unreadable";
  std::vector<bool> seen(size_t(x.st.nodes) + 1, false);
  std::vector<uint8_t> node(size_t(x.node()));
  size_t const sl = size_t(x.slot());
  for (int32_t i = 0; i < x.st.nroot; ++i) {
    int32_t n = x.enode(i), c = x.ecount(i);
    if (seen[size_t(n)]) return "leaf met twice";
    seen[size_t(n)] = true;
    if (!readNode(x, n, node.data())) return "leaf unreadable";
    uint8_t const* base = node.data();
    if (std::memcmp(base, x.entry(i), size_t(x.ckey())) != 0) return "root entry key";
    for (int32_t k = 1; k < c; ++k)
      if (cmpKeys(x.ip, base + size_t(k - 1) * sl, base + size_t(k) * sl) >= 0) return "key order";
    if (i + 1 < x.st.nroot && cmpKeys(x.ip, base + size_t(c - 1) * sl, x.entry(i + 1)) >= 0) return "key order";
  }
  return nullptr;
}

}  // namespace

// "INDEX_BAD", read once.
char const* indexBadSetting() {
  static bool read = false;
  static std::string value;
  static bool set = false;
  if (!read) {
    read = true;
    ReadEnvHandler old = SetReadEnvHandler(nullptr);
    char const* v = def_ReadEnv("INDEX_BAD", __FILE__, __LINE__);
    SetReadEnvHandler(old);
    if (v) value = v, set = true;
  }
  return set ? value.c_str() : nullptr;
}

// Checks a held root: entries ascending and leaf counts summing to the
// table's records. With `report`, findings go to the report file first.
void checkRoot(Ix& x, int32_t report) {
  int64_t sum = 0;
  bool order = true;
  for (int32_t i = 0; i < x.st.nroot; ++i) {
    sum += x.ecount(i);
    if (i && cmpKeys(x.ip, x.entry(i - 1), x.entry(i)) >= 0) order = false;
  }
  int32_t n = tableCount(x.t);
  bool partial = (x.ip->d.flags & 2);
  for (int32_t p = 0; p < x.ip->d.nparts; ++p) partial |= (x.ip->parts[p].flags & 2) != 0;
  char iname[16];
  zfSnprintf(iname, sizeof iname, "%d", int(x.number));
  if (!order && !(report && badRootNode(x.t, x.ip, 1, sum, n) == 0))
    Error(__DbErrmsg("IO_BAD_ROOT_SEQ"), x.t->d.name, x.ip->d.name ? x.ip->d.name : iname);
  if (sum != n && !(partial && sum < n) && !(report && badRootNode(x.t, x.ip, 2, sum, n) == 0))
    Error(__DbErrmsg("IO_BAD_ROOT_NREC"), x.t->d.name, x.ip->d.name ? x.ip->d.name : iname, int(sum), int(n));
}

// Rebuilds the header of a table that no index pass rebuilds (it has no
// index to build): counters from the slots in the file, the free list made
// again. Held like an index pass; a header no longer marked stays.
void rebuildTableHeader(s_table* t) {
  TableState& ts = tstate(t);
  if (ts.held || !flushCache(t)) return;
  for (CacheEntry& e : ts.cache) e.recno = 0;
  uint8_t h[kTabHeader];
  int32_t lk = (t->d.flags & 1) ? 0 : 1;
  if (_DbRead(t->data, h, kTabHeader, 0, lk) != 0) return;
  ts.held = true;
  if (ldlong(h) != -1) {
    ts.high = ldlong(h), ts.freeHead = ldlong(h + 4), ts.count = ldlong(h + 8);
    freeTabHeader(t);
    return;
  }
  int64_t size = _DbStat(t->data, 1);
  int32_t n = size > kHeader ? int32_t(std::min<int64_t>((size - kHeader) / t->d.len, INT32_MAX)) : 0;
  std::vector<char> rec(size_t(t->d.len) + 4);
  int32_t live = 0, prevFree = 0;
  for (int32_t i = 1; i <= n; ++i) {
    if (_DbRead(t->data, rec.data(), t->d.len, recOff(t, i), 0) != 0) {
      n = i - 1;
      break;
    }
    if (ldlong(rec.data()) == t->d.len) {
      ++live;
    } else {
      stlong(-prevFree, rec.data());
      _DbWrite(t->data, rec.data(), 4, recOff(t, i));
      prevFree = i;
    }
  }
  ts.high = n, ts.freeHead = prevFree, ts.count = live;
  freeTabHeader(t);
}

bool rebuildMarked(s_table* t) {
  if (!t->data || tstate(t).held) return true;
  auto marked = [t] {
    uint8_t b[8];
    if (_DbRead(t->data, b, 4, 0, 0) == 0 && ldlong(b) == -1) return true;
    for (int32_t i = 0; i < t->nindexes; ++i) {
      Ix x = ixOf(t, i);
      if (x.temp() || x.st.held || !openIndexFile(x)) continue;
      if (_DbRead(x.ip->file, b, 8, 0, 0) == 0 && ldlong(b + 4) == -1) return true;
    }
    return false;
  };
  if (!marked()) return true;
  int32_t h = tableHandle(t);
  bool built = false;
  // A writer that died holding the table header may have written some index
  // headers back already (its commit writes them first): those indexes are
  // rebuilt as well, since the data they were written for may not all be in
  // the file. With the table header free, only the marked indexes are.
  uint8_t th[4];
  bool const tableMarked = _DbRead(t->data, th, 4, 0, 0) == 0 && ldlong(th) == -1;
  for (int32_t i = 0; i < t->nindexes; ++i)
    if (!(t->indexes[i].d.flags & 2) && t->indexes[i].d.nparts > 0)
      BuildIndex(h | i, tableMarked ? 128 : 2 | 128), built = true;
  if (!built) rebuildTableHeader(t);
  return !marked();
}

}  // namespace zxdb

using namespace zxdb;

extern "C" {

int32_t _DbVerifyConsist(char const* module, int32_t line, int32_t index) {
  s_table* t = recTable(index);
  if (!t || dbLowByte(index) >= t->nindexes) return -1;
  Ix x = ixOf(t, dbLowByte(index));
  if (readRoot(x, 0) != 0) return -1;
  int64_t sum = 0;
  bool order = true;
  for (int32_t i = 0; i < x.st.nroot; ++i) {
    sum += x.ecount(i);
    if (i && cmpKeys(x.ip, x.entry(i - 1), x.entry(i)) >= 0) order = false;
  }
  char const* fault = order ? leafFault(x) : nullptr;
  releaseRoot(x);
  if (!order) {
    Error("\n\tFallo Chequeo Indice\n\tModulo: %s, linea: %d\n\tIndice fuera de Orden (1)\n", module, int(line));
    return -1;
  }
  if (fault) {
    damaged(t->d.name, x.ext, fault);
    return -1;
  }
  int32_t n = TabNRecords(index);
  bool partial = (x.ip->d.flags & 2);
  for (int32_t p = 0; p < x.ip->d.nparts; ++p) partial |= (x.ip->parts[p].flags & 2) != 0;
  if (sum != n && !(partial && sum < n)) {
    Error(
        "\n\tFallo Chequeo Indice\n\tModulo: %s, linea: %d\n\tDiferencia en la Cantidad de Registros (2)\n\tcount "
        "%d  nreg %d\n",
        module, int(line), int(sum), int(n));
    return -1;
  }
  return 0;
}

int32_t EmptyIndex(int32_t index) {
  s_table* t = recTable(index);
  if (!t || dbLowByte(index) >= t->nindexes) return -1;
  Ix x = ixOf(t, dbLowByte(index));
  bool cached = x.ip->file != nullptr;
  if (x.st.held && !x.temp() && cached) _DbFree(x.ip->file, kHeader, 0);
  if (cached) _DbClose(x.ip->file);
  x.ip->file = nullptr;
  if (x.temp()) _DbUnlink(schemaOf(t), x.fname, x.ext);
  gIndex.erase(x.ip);
  return 0;
}

int32_t BuildIndex(int32_t index, int32_t flags) {
  s_table* t = recTable(index);
  if (!t || dbLowByte(index) >= t->nindexes) return -1;
  int32_t number = dbLowByte(index);
  TableState& ts = tstate(t);
  // The pass reads and writes the file directly.
  if (!flushCache(t)) return -1;
  for (CacheEntry& e : ts.cache) e.recno = 0;
  // Hold the table header, accepting the mark a dead writer left.
  bool rebuild = false;
  if (!ts.held) {
    uint8_t h[kTabHeader];
    int32_t lk = (t->d.flags & 1) ? 0 : 1;
    if (_DbRead(t->data, h, kTabHeader, 0, lk) != 0) return -1;
    int32_t high = ldlong(h), fh = ldlong(h + 4), cnt = ldlong(h + 8);
    int64_t size = _DbStat(t->data, 1);
    int32_t fileHigh = size > kHeader ? int32_t(std::min<int64_t>((size - kHeader) / t->d.len, INT32_MAX)) : 0;
    // The slots in the file decide: a header that counts fewer (or more)
    // is rebuilt, so that no live record is left out of the index.
    if (high != fileHigh || fh < 0 || fh > high || cnt < 0 || cnt > high) {
      rebuild = true;
      high = fileHigh;
      fh = 0;
    }
    ts.high = high, ts.freeHead = fh, ts.count = cnt;
    ts.held = true;
    uint8_t mark[kTabHeader];
    memset(mark, 0, sizeof mark);
    stlong(-1, mark);
    holderText(reinterpret_cast<char*>(mark) + 12, 500);
    _DbWrite(t->data, mark, 4, 0);
    _DbWrite(t->data, mark + 12, 500, 12);
  }
  int32_t n = ts.high;
  Ix x = ixOf(t, number);
  if (flags & 2) {
    bool marked = true;
    if (openIndexFile(x)) {
      uint8_t h[8];
      marked = _DbRead(x.ip->file, h, 8, 0, 0) == 0 && ldlong(h + 4) == -1;
    }
    if (!marked && !rebuild) {
      freeTabHeader(t);
      return 0;
    }
  }
  if (x.st.held) {
    x.st.held = false;
    if (!x.temp() && x.ip->file) _DbFree(x.ip->file, kHeader, 0);
  }
  // Reset in place: a caller up the stack may hold a reference to it.
  x.st = IndexState{};
  Ix& y = x;
  if (!openIndexFile(y) || !truncateIndex(y)) return -1;
  if (readRoot(y, 1) != 0) return -1;
  if (flags & 256) {
    zfPrintf(__DbErrmsg("IO_DOING"), t->d.name, y.ip->d.name ? y.ip->d.name : y.ext);
    zfPrintf("%s", __DbErrmsg("IO_PERCENT"));
    fflush(stdout);
  }
  std::vector<char> rec(size_t(t->d.len) + 4);
  int32_t live = 0, prevFree = 0, every = std::max<int32_t>(1, n / 100), lastPct = -1;
  for (int32_t i = 1; i <= n; ++i) {
    if (_DbRead(t->data, rec.data(), t->d.len, recOff(t, i), 0) != 0) return -1;
    if (ldlong(rec.data()) == t->d.len) {
      stlong(i, rec.data() + t->d.len);
      int32_t r = addKey(t, number, i, rec.data());
      if (r < 0) {
        y.st.broken = true;
        freeTabHeader(t);
        Error(__DbErrmsg("IO_BUILD_DUP"), t->d.name, y.ip->d.name ? y.ip->d.name : y.ext, int(-r), int(i));
        return -1;
      }
      ++live;
    } else if (rebuild) {
      stlong(-prevFree, rec.data());
      _DbWrite(t->data, rec.data(), 4, recOff(t, i));
      prevFree = i;
    }
    if ((flags & 256) && i % every == 0) {
      int32_t pct = int32_t(int64_t(i) * 100 / n);
      if (pct != lastPct && pct < 100) zfPrintf("\b\b\b%3.3d", int(pct)), fflush(stdout);
      lastPct = pct;
    }
  }
  if (flags & 256) {
    zfPrintf("\b\b\b100");
    zfPrintf(__DbErrmsg("IO_DONE"), int(live));
    fflush(stdout);
  }
  ts.count = live;
  if (rebuild) ts.freeHead = prevFree, ts.high = n;
  int32_t rc = writeRoot(y);
  if (freeTabHeader(t) != 0) rc = -1;
  return rc == 0 ? live : -1;
}

}  // extern "C"
