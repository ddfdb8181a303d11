// The data file of a local table: its header and the hold of it, the
// record slots and their free chain, the per-table record cache, and what
// the record calls and cursors read and write through them.
//
// Data file (numbers big-endian):
//   0   4  highest record number; -1 while a process holds the header
//   4   4  free-record head (0 none)
//   8   4  live records
//   12 500 while held: the holder text, NUL-terminated, then the path of
//          the holder's log (NUL-terminated) when it fits in 480 bytes;
//          @492 "HIGH" and @496 the highest record number when the holder
//          took the header (so that a repair sees a file cut since)
//   512 12 download time stamp
//   1024 + (n-1) x record length: record n; prefix = record length when live,
//   minus the next free record when deleted.
//
// States of a table header in a process: free -> held (lockTabHeader:
// region locked, -1 and the holder text written, the holder's log path
// behind the text) -> free (freeTabHeader at the flush after the
// transaction's commit record writes the counters back). A header found
// marked with its region free is repaired first (repairTable). A cached
// record is clean (its number) or dirty (its number negated) until
// flushCache writes it.
//
// Invariants: the counters read from a header are checked against the
// file's size before use (highest number within the file, free head and
// count within the highest number) and a damaged header is reported naming
// the file with nothing written; a slot is live exactly when its prefix
// holds the record length; a held header stays held until FreeTable.
#include "TableAccess.h"
#include "TableFiles.h"
#include "Trans.h"
#include "VFile.h"

#include <dbm/DbInterface.h>
#include <zeph/Dict.h>
#include <zeph/Proc.h>
#include <zeph/Records.h>

#include <zfound/Date.h>
#include <zfound/Format.h>
#include <zfound/Message.h>
#include <zfound/MsgTable.h>
#include <zfound/Portable.h>
#include <zfound/ShortDate.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <vector>

namespace zxdb {

std::map<s_table const*, TableState> gTable;

void holderText(char* out, size_t n) {
  char** args = ProcArgs();
  char const* prog = args && args[0] ? args[0] : "";
  char const* slash = strrchr(prog, '/');
  if (slash) prog = slash + 1;
  char const* tty = ProcTtyName();
  time_t now = time(nullptr);
  struct tm tmv;
  localtime_r(&now, &tmv);
  char when[32];
  strftime(when, sizeof when, "%H:%M:%S %d/%m/%Y", &tmv);
  memset(out, 0, n);
  zfSnprintf(out, n, "%6d %-20.20s %6d %-15.15s %s", int(processId()), prog, int(ProcUserId()), tty ? tty : "", when);
  // Behind the text, unseen by whoever shows it: the holder's log.
  std::string const& log = markLogPath();
  size_t const at = strnlen(out, n) + 1;
  if (!log.empty() && at + log.size() < n) memcpy(out + at, log.c_str(), log.size() + 1);
}

std::string markedLog(char const* text, size_t n) {
  size_t const at = strnlen(text, n) + 1;
  if (at >= n) return {};
  size_t const len = strnlen(text + at, n - at);
  if (len == n - at) return {};
  std::string path(text + at, len);
  size_t const slash = path.rfind('/');
  return path.compare(slash == std::string::npos ? 0 : slash + 1, 2, "l_") == 0 ? path : std::string();
}

int32_t markedPid(char const* text, size_t n) {
  // "%6d" is a least width: a pid of more digits takes them all, so the
  // number runs to the first character that is no digit (a mark written
  // with 6 columns reads as before).
  size_t at = 0;
  while (at < n && text[at] == ' ') ++at;
  int64_t pid = 0;
  size_t const first = at;
  for (; at < n && text[at] >= '0' && text[at] <= '9'; ++at) {
    pid = pid * 10 + (text[at] - '0');
    if (pid > INT32_MAX) return 0;
  }
  return at > first && pid > 0 ? int32_t(pid) : 0;
}

void damaged(char const* name, char const* ext, char const* what) {
  Error(__DbErrmsg("IO_DAMAGED_FILE"), name, ext, what);
}

TableState& tstate(s_table* t) { return gTable[t]; }

namespace {

// Makes the cache entry of record n hold it; null on a read failure. With
// `whole` the caller replaces the whole record: outside window mode it is
// not read first.
CacheEntry* cacheLoad(s_table* t, int32_t n, bool whole = false) {
  TableState& ts = tstate(t);
  int32_t size = int32_t(ts.cache.size());
  CacheEntry& e = ts.cache[size_t((n - 1) % size)];
  if (e.recno == n || e.recno == -n) return &e;
  int32_t len = t->d.len;
  if (ts.window) {
    if (!flushCache(t)) return nullptr;
    int32_t first = ((n - 1) / size) * size + 1;
    std::vector<char> all(size_t(size) * len);
    if (_DbRead(t->data, all.data(), int32_t(all.size()), recOff(t, first), 0) != 0) return nullptr;
    for (int32_t i = 0; i < size; ++i) {
      CacheEntry& w = ts.cache[size_t((first + i - 1) % size)];
      memcpy(w.buf.data(), all.data() + size_t(i) * len, size_t(len));
      w.recno = first + i;
    }
    return &e;
  }
  // A dirty record in the way goes out with every other dirty one: records
  // added in order leave one write per cache of them.
  if (e.recno < 0 && !flushCache(t)) return nullptr;
  e.recno = 0;
  if (!whole && _DbRead(t->data, e.buf.data(), len, recOff(t, n), 0) != 0) return nullptr;
  e.recno = n;
  return &e;
}

// Reads the raw slot of record n (through the cache when there is one and
// no lock is asked for): 0, -1, -2 locked.
int32_t slotRead(s_table* t, int32_t n, char* out, int32_t lockmode) {
  TableState& ts = tstate(t);
  if (!ts.cache.empty()) {
    if (lockmode & 3) {
      CacheEntry& e = ts.cache[size_t((n - 1) % int32_t(ts.cache.size()))];
      if (e.recno == -n) {
        if (_DbWrite(t->data, e.buf.data(), t->d.len, recOff(t, n)) != 0) return -1;
        e.recno = n;
      }
    } else {
      CacheEntry* e = cacheLoad(t, n);
      if (!e) return -1;
      memcpy(out, e->buf.data(), size_t(t->d.len));
      return 0;
    }
  }
  int32_t r = _DbRead(t->data, out, t->d.len, recOff(t, n), lockmode & 3);
  return r == -2 ? -2 : (r == 0 ? 0 : -1);
}

void warnFill(s_table* t, int32_t n) {
  int32_t cap = t->d.size;
  if (cap <= 0) return;
  static int32_t const marks[] = {75, 85, 90, 95, 98};
  int64_t before = int64_t(n - 1) * 100, after = int64_t(n) * 100;
  for (int32_t m : marks)
    if (before < int64_t(m) * cap && after >= int64_t(m) * cap && n < cap)
      Warning(__DbErrmsg("IO_ALMOST_FULL"), t->d.name, int(m));
  if (n == cap) Warning(__DbErrmsg("IO_ALMOST_FULL"), t->d.name, 100);
}

// Whether record `high` (0: none yet) ends within a data file of `size`
// bytes; the record's end is reckoned in 64 bits, so the largest number
// cannot wrap.
bool highWithinFile(s_table const* t, int32_t high, int64_t size) {
  return high <= 0 || recOff(t, high) + t->d.len <= size;
}

}  // namespace

char const* counterFault(s_table const* t, int32_t high, int32_t freeHead, int32_t count) {
  if (high < 0 || !highWithinFile(t, high, _DbStat(t->data, 1))) return "highest record number";
  if (freeHead < 0 || freeHead > high) return "free-record head";
  if (count < 0 || count > high) return "record count";
  return nullptr;
}

// Holds the header; 0, -1 when it is damaged or unreadable, -2 when its
// lock could not be had.
int32_t lockTabHeader(s_table* t, bool check, int32_t attempt) {
  TableState& ts = tstate(t);
  if (ts.held) return 0;
  uint8_t h[kTabHeader];
  int32_t lk = (t->d.flags & 1) ? 0 : 1;
  if (int32_t r = _DbRead(t->data, h, kTabHeader, 0, lk); r != 0) return r == -2 ? -2 : -1;
  int32_t high = ldlong(h), fh = ldlong(h + 4), cnt = ldlong(h + 8);
  auto fail = [&](char const* what) {
    if (lk) _DbFree(t->data, kTabHeader, 0);
    if (what) damaged(t->d.name, "tab", what);
    return -1;
  };
  if (high == -1) {
    // The region was had, so the process that marked the header is gone:
    // the table is repaired (every header taken again in order) and the
    // header read anew. Only a mark that the repair could not take away
    // is reported.
    fail(nullptr);
    int32_t const repaired = repairTable(t, true);
    if (repaired == -2) return -2;
    if (repaired == 1 && attempt < kRepairAttempts) return lockTabHeader(t, check, attempt + 1);
    if (_DbRead(t->data, h, kTabHeader, 0, lk) != 0) return -1;
    if (ldlong(h) != -1) {
      if (lk) _DbFree(t->data, kTabHeader, 0);
      return attempt < kRepairAttempts ? lockTabHeader(t, check, attempt + 1) : -1;
    }
    if (check) {
      char who[501];
      memcpy(who, h + 12, 500);
      who[500] = 0;
      Error(__DbErrmsg("IO_BAD_POOL"), schemaOf(t)->d.name, t->d.name, who);
    }
    return fail(nullptr);
  }
  if (char const* what = counterFault(t, high, fh, cnt)) return fail(what);
  ts.high = high;
  ts.freeHead = fh;
  ts.count = cnt;
  if (writeTabMark(t) != 0) return fail(nullptr);
  ts.held = true;
  return 0;
}

int32_t writeTabMark(s_table* t) {
  TableState const& ts = tstate(t);
  uint8_t mark[kTabHeader];
  memset(mark, 0, sizeof mark);
  stlong(-1, mark);
  stlong(ts.freeHead, mark + 4);
  stlong(ts.count, mark + 8);
  holderText(reinterpret_cast<char*>(mark) + 12, kMarkHighAt - 12);
  memcpy(mark + kMarkHighAt, "HIGH", 4);
  stlong(ts.high, mark + kMarkHighAt + 4);
  return _DbWrite(t->data, mark, kTabHeader, 0);
}

int32_t markedHigh(uint8_t const* header) {
  return memcmp(header + kMarkHighAt, "HIGH", 4) == 0 ? ldlong(header + kMarkHighAt + 4) : -1;
}

int32_t freeTabHeader(s_table* t, bool release) {
  TableState& ts = tstate(t);
  if (!ts.held) return 0;
  uint8_t h[kTabHeader];
  memset(h, 0, sizeof h);
  stlong(ts.high, h);
  stlong(ts.freeHead, h + 4);
  stlong(ts.count, h + 8);
  int32_t rc = _DbWrite(t->data, h, kTabHeader, 0);
  if (!release) return rc;
  if (!(t->d.flags & 1) && !ts.whole) _DbFree(t->data, kTabHeader, 0);
  ts.held = false;
  return rc;
}

// Writes every dirty cached record, each run of consecutive record numbers
// with one write; false when a write failed.
bool flushCache(s_table* t) {
  std::vector<CacheEntry*> dirty;
  for (CacheEntry& e : tstate(t).cache)
    if (e.recno < 0) dirty.push_back(&e);
  if (dirty.empty()) return true;
  std::sort(dirty.begin(), dirty.end(), [](CacheEntry const* a, CacheEntry const* b) { return a->recno > b->recno; });
  size_t const len = size_t(t->d.len);
  bool ok = true;
  std::vector<char> run;
  for (size_t i = 0; i < dirty.size();) {
    size_t j = i + 1;
    while (j < dirty.size() && dirty[j]->recno == dirty[j - 1]->recno - 1) ++j;
    run.resize((j - i) * len);
    for (size_t k = i; k < j; ++k) memcpy(run.data() + (k - i) * len, dirty[k]->buf.data(), len);
    if (_DbWrite(t->data, run.data(), int32_t(run.size()), recOff(t, -dirty[i]->recno)) != 0) ok = false;
    for (size_t k = i; k < j; ++k) dirty[k]->recno = -dirty[k]->recno;
    i = j;
  }
  return ok;
}

// Writes `len` bytes from the start of record n's slot.
int32_t slotWrite(s_table* t, int32_t n, char const* data, int32_t len) {
  TableState& ts = tstate(t);
  if (ts.cache.empty()) return _DbWrite(t->data, data, len, recOff(t, n));
  CacheEntry* e = cacheLoad(t, n, len == t->d.len);
  if (!e) return -1;
  noteWrite();
  memcpy(e->buf.data(), data, size_t(len));
  e->recno = -n;
  return 0;
}

// Reads the counters without holding the header.
bool peekCounters(s_table* t, int32_t& high, int32_t& fh, int32_t& cnt) {
  TableState& ts = tstate(t);
  if (ts.held) {
    high = ts.high, fh = ts.freeHead, cnt = ts.count;
    return true;
  }
  uint8_t h[12];
  if (_DbRead(t->data, h, 12, 0, 0) != 0) return false;
  high = ldlong(h), fh = ldlong(h + 4), cnt = ldlong(h + 8);
  return true;
}

// Bytes a stamp field takes: a short date or time, else the user's long.
int32_t stampBytes(s_field const* f) { return (f->d.type == 2 || f->d.type == 3) ? 2 : 4; }

void putStamp(s_table const* t, s_field const* f, char* rec, int32_t date, int32_t time, int32_t user, bool onlyNull) {
  int32_t const size = stampBytes(f);
  int32_t const step = std::max(dbElemSize(f->d.f_itype, f->d.len), size);
  int32_t const count = f->d.dim ? f->d.dim : 1;
  for (int32_t e = 0; e < count; ++e) {
    int32_t at = f->d.offset + e * step;
    if (at + size > t->d.len) break;
    if (onlyNull && !_IsNull(f, rec, e)) continue;
    char* p = rec + at;
    if (f->d.type == 2)
      stshort(date, p);
    else if (f->d.type == 3)
      stshort(time, p);
    else if (f->d.type == 0 && f->d.len == 5)
      stlong(user, p);
  }
}

void fillStamps(s_table* t, char* rec, uint16_t which, bool onlyNull) {
  // Short forms: days from 1 January 1984 and two-second units of the day
  // plus 1, both of the local clock.
  int32_t day = Today();
  int32_t tm2 = Hour();
  int32_t uid = ProcUserId();
  for (int32_t i = 0; i < t->d.nfields; ++i) {
    s_field* f = &t->fields[i];
    if (f->d.flags & which) putStamp(t, f, rec, day, tm2, uid, onlyNull);
  }
}

// Allocates and writes a record; its number, or -1.
int32_t allocRecord(s_table* t, char* rec) {
  if (lockTabHeader(t, true) != 0) return -1;
  TableState& ts = tstate(t);
  if (t->d.size > 0 && ts.count >= t->d.size) {
    tableFull(t);
    return -1;
  }
  int32_t n;
  int32_t const high0 = ts.high, free0 = ts.freeHead;
  if (ts.freeHead >= 1 && ts.freeHead <= ts.high) {
    uint8_t p[4];
    std::vector<char> raw(size_t(t->d.len));
    if (slotRead(t, ts.freeHead, raw.data(), 0) != 0) return -1;
    memcpy(p, raw.data(), 4);
    int32_t next = -ldlong(p);
    if (next < 0 || next > ts.high || ldlong(p) > 0) {
      damaged(t->d.name, "tab", "free-record link");
      return -1;
    }
    n = ts.freeHead;
    ts.freeHead = next;
  } else {
    if (ts.high == INT32_MAX) return -1;
    n = ++ts.high;
  }
  // The logged image names its slot: minus the number in the prefix, so
  // that an undo frees this slot and no other record of the same bytes.
  stlong(-n, rec);
  bool const logged = logRecord(t, 7, nullptr, rec);
  stlong(t->d.len, rec);
  if (!logged) {
    ts.high = high0, ts.freeHead = free0;
    return -1;
  }
  ++ts.count;
  warnFill(t, ts.count);
  if (slotWrite(t, n, rec, t->d.len) != 0) {
    ts.high = high0, ts.freeHead = free0, --ts.count;
    return -1;
  }
  stlong(n, rec + t->d.len);
  return n;
}

int32_t freeRecord(s_table* t, int32_t n) {
  if (lockTabHeader(t, true) != 0) return -1;
  TableState& ts = tstate(t);
  uint8_t p[4];
  stlong(-ts.freeHead, p);
  if (slotWrite(t, n, reinterpret_cast<char*>(p), 4) != 0) return -1;
  ts.freeHead = n;
  --ts.count;
  return 0;
}

// Reads record `n` into `out`; 0, -1 not a live record, -2 locked. A number
// that an index gave (`indexed`) names a slot of the file already; another
// is first checked against the highest record number.
int32_t readSlot(s_table* t, int32_t n, char* out, int32_t lockmode, bool indexed) {
  int32_t high, fh, cnt;
  if (n < 1) return -1;
  if (!indexed && (!peekCounters(t, high, fh, cnt) || (high >= 0 && n > high && !tstate(t).held))) return -1;
  if (tstate(t).held && n > tstate(t).high) return -1;
  int32_t r = slotRead(t, n, out, lockmode);
  if (r != 0) return r;
  if (ldlong(out) != t->d.len) {
    // A slot the library wrote always keeps a prefix or its old bytes: one
    // an index names that holds nothing but zeros was zeroed (or cut) since.
    if (indexed && !tstate(t).held && std::all_of(out, out + t->d.len, [](char c) { return c == 0; })) {
      char what[64];
      zfSnprintf(what, sizeof what, "record %d, which an index names, is zeros", int(n));
      damaged(t->d.name, "tab", what);
    }
    return -1;
  }
  stlong(n, out + t->d.len);
  return 0;
}

// ---- what the cursor code uses ----------------------------------------------

int32_t readRecord(s_table* t, int32_t n, char* out, int32_t lockmode) { return readSlot(t, n, out, lockmode, true); }

void freeRecordLock(s_table* t, int32_t n) { _DbFree(t->data, t->d.len, recOff(t, n)); }

bool recordLockedElsewhere(s_table* t, int32_t n) {
  int fd = vfd(t->data, 1);
  if (fd < 0) return false;
  struct flock fl {};
  fl.l_type = F_RDLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = off_t(recOff(t, n));
  fl.l_len = off_t(t->d.len);
  return fcntl(fd, F_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
}

}  // namespace zxdb

using namespace zxdb;

extern "C" {

int32_t TabNRecords(int32_t table) {
  s_table* t = recTable(table);
  int32_t high, fh, cnt;
  if (!t || !peekCounters(t, high, fh, cnt)) return -1;
  return high == -1 ? -1 : cnt;
}

int32_t TabActualSize(int32_t table) {
  s_table* t = recTable(table);
  int32_t high, fh, cnt;
  if (!t || !peekCounters(t, high, fh, cnt)) return -1;
  // Copies and conversions read every slot up to this number: one beyond
  // the file's end is damage, not a walk of that many slots.
  if (!tstate(t).held && !highWithinFile(t, high, _DbStat(t->data, 1))) {
    damaged(t->d.name, "tab", "highest record number");
    return -1;
  }
  return high;
}

int32_t SetDataCache(int32_t table, int32_t kilobytes, int32_t flags) {
  s_table* t = recTable(table);
  if (!t || kilobytes < 0) return -1;
  TableState& ts = tstate(t);
  int32_t size = std::min<int32_t>(int32_t(std::min<int64_t>(int64_t(kilobytes) * 1024, 65535)) / t->d.len, 65535);
  if (size == int32_t(ts.cache.size())) return 0;
  if (!flushCache(t)) return -1;
  ts.cache.clear();
  if ((flags & 1) && !ts.whole) {
    if (_DbLockf(t->data, 3) != 0) return -2;
    ts.whole = true;
  }
  ts.window = (flags & 0x1000) != 0;
  ts.cache.resize(size_t(size));
  for (CacheEntry& e : ts.cache) e.buf.assign(size_t(t->d.len), 0);
  return 0;
}

}  // extern "C"
