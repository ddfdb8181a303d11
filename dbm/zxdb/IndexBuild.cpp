// Index building, repairs and checks in the local library: the pass that
// builds an index from a table's slots (and rebuilds the free chain of a
// header that lies), the repair of a table that a process left marked when
// it died, and the checks of an index (its root, and on demand its leaves)
// with their report file.
//
// A build holds the table header for the whole pass; the index is marked
// before it is emptied and held from then on, so a reader waits for the
// pass and a kill during it leaves the mark. A build that meets a duplicate
// key of a unique index leaves the header's held mark in place (the index
// is "broken"), so that the next user rebuilds it rather than trusting a
// partial index.
//
// A repair of table t, the work of whoever meets a mark whose holder died:
//   step          what holds afterwards
//   let go        the process's reads of t are released; its holds for a change are let go (they
//                 changed nothing yet) unless it holds the data file header, when they stay
//   take          every other header of t is locked in headerOrder, waiting: a mark read now is
//                 one whose holder is gone
//   clean         nothing is marked (another process repaired t meanwhile): all is let go
//   rebuild       the data file header is held (its counters from the slots when it was marked);
//                 the marked indexes, or every index when the data file header was marked, are
//                 built again from the slots
//   undo          what the holder of the data file header's mark changed on t and never
//                 committed is put back from its log, which the mark names
//   write back    the indexes, the records, the data file header last and its mark with it
// Until the last step the data file header keeps the dead holder's mark, so
// a repairer killed on the way leaves the same work to the next one.
//
// Invariants: the slots in the data file decide what a rebuilt header
// counts (a header that counts fewer or more is rebuilt, so that no live
// record is left out of the index); the checks read what they check and
// change nothing; a finding goes to the report file first when "INDEX_BAD"
// asks for it, and is an error otherwise.
#include "Design.h"
#include "TableAccess.h"
#include "TableFiles.h"
#include "Trans.h"
#include "VFile.h"

#include <dbm/DbInterface.h>
#include <zeph/Dict.h>
#include <zeph/Keys.h>
#include <zeph/Proc.h>

#include <zfound/Environ.h>
#include <zfound/FileLock.h>
#include <zfound/Format.h>
#include <zfound/Message.h>
#include <zfound/MsgTable.h>
#include <zfound/Portable.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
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
  int fd = openRegular(path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0666);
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

namespace {

uint64_t repairs = 0;
std::vector<s_table const*> repairing;  // tables under repair in this process

// Counts the live slots of the data file and links the others into a new
// free chain; the highest number is what the file holds. The header is held
// by the caller: the counters go to the state, written when it is let go.
bool rescanSlots(s_table* t) {
  TableState& ts = tstate(t);
  int64_t const size = _DbStat(t->data, 1);
  if (size < 0) return false;
  int32_t const n = size > kHeader ? int32_t(std::min<int64_t>((size - kHeader) / t->d.len, INT32_MAX)) : 0;
  std::vector<char> rec(size_t(t->d.len));
  int32_t live = 0, prevFree = 0;
  for (int32_t i = 1; i <= n; ++i) {
    if (_DbRead(t->data, rec.data(), t->d.len, recOff(t, i), 0) != 0) return false;
    if (ldlong(rec.data()) == t->d.len) {
      ++live;
      continue;
    }
    stlong(-prevFree, rec.data());
    if (_DbWrite(t->data, rec.data(), 4, recOff(t, i)) != 0) return false;
    prevFree = i;
  }
  ts.high = n, ts.freeHead = prevFree, ts.count = live;
  return true;
}

// Takes the counters of a data file header the repair read (not marked)
// into the state when they check out as a hold checks them; false when
// they do not (the slots then decide).
bool takeCounters(s_table* t, uint8_t const* h) {
  TableState& ts = tstate(t);
  int32_t const high = ldlong(h), fh = ldlong(h + 4), cnt = ldlong(h + 8);
  if (counterFault(t, high, fh, cnt) != nullptr) return false;
  ts.high = high, ts.freeHead = fh, ts.count = cnt;
  return true;
}

}  // namespace

// Builds index `number` of `t` afresh from slots 1 to the held header's
// highest number: the index file emptied (marked all the while), every
// live record's key added; the index stays held. With `chain` the slots that are not live are
// linked into a new free chain. The live records, or -1: a duplicate key of
// a unique index leaves the index broken (its mark stays) and is reported.
int32_t fillIndex(s_table* t, int32_t number, int32_t flags, bool chain) {
  TableState& ts = tstate(t);
  int32_t const n = ts.high;
  Ix x = ixOf(t, number);
  if (x.st.held) {
    x.st.held = false;
    if (!x.temp() && x.ip->file) _DbFree(x.ip->file, kHeader, 0);
  }
  // Reset in place: a caller up the stack may hold a reference to it.
  x.st = IndexState{};
  if (!openIndexFile(x) || !emptyHeld(x)) return -1;
  if (flags & 256) {
    zfPrintf(__DbErrmsg("IO_DOING"), t->d.name, x.ip->d.name ? x.ip->d.name : x.ext);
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
        x.st.broken = true;
        Error(__DbErrmsg("IO_BUILD_DUP"), t->d.name, x.ip->d.name ? x.ip->d.name : x.ext, int(-r), int(i));
        return -1;
      }
      ++live;
    } else if (chain) {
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
  if (chain) ts.freeHead = prevFree;
  return live;
}

namespace {

std::map<s_table const*, bool> filesChecked;  // table -> its files belong together

// The check of `t`'s files; a fault is reported naming the file.
bool checkFiles(s_table* t) {
  if (t->d.flags & 1) return true;
  s_schema* sp = schemaOf(t);
  char path[DB_PATH_MAX];
  // The size of a file of the table; -1 when there is none, -2 when it is
  // no regular file (left to the open, which names it).
  auto sizeOf = [&](char const* ext) -> int64_t {
    _DbFileName(path, sp, t->d.name, ext);
    struct stat st {};
    if (lstat(path, &st) != 0) return -1;
    return S_ISREG(st.st_mode) ? int64_t(st.st_size) : -2;
  };
  int64_t const dsize = sizeOf("tab");
  if (dsize == -2) return true;
  auto fault = [&](char const* ext, char const* what, auto... args) {
    char text[256];
    zfSnprintf(text, sizeof text, what, args...);
    damaged(t->d.name, ext, text);
    return false;
  };
  // Index 0's header is locked (without waiting) for the whole check: no
  // writer changes the table meanwhile, and one that is changing it holds
  // that header already (then nothing is checked now).
  std::vector<int32_t> order = headerOrder(t, false);
  bool const firstIsIndex = !order.empty() && order[0] == 0;
  bool locked = false, ok = true;
  for (int32_t i = 0; i < t->nindexes; ++i) {
    s_index* ip = &t->indexes[i];
    // An index that record operations do not keep is built on demand and
    // may lag behind the data file.
    if (!maintained(ip) || (ip->d.flags & 2) || tempIndexName(t, i)) continue;
    Ix x = ixOf(t, i);
    char const* ext = x.ext;
    int64_t const isize = sizeOf(ext);
    if (isize == -2) continue;
    if (isize == -1) {
      // No index file: right for a table without records only.
      if (dsize <= kHeader) continue;
      int32_t high = 0, fh = 0, cnt = 0;
      if (!peekCounters(t, high, fh, cnt)) ok = false;
      if (ok && high != 0 && cnt != 0) ok = fault(ext, "missing, while %s.tab holds records", t->d.name);
      if (!ok) break;
      continue;
    }
    // The contents are looked at only under index 0's header lock.
    if (!firstIsIndex || (i != 0 && !locked)) continue;
    // A header held by a dead holder is repaired at the table's first use;
    // what it left is no fault of the files.
    int32_t high = 0, fh = 0, cnt = 0;
    if (dsize > kHeader && !peekCounters(t, high, fh, cnt)) {
      ok = false;
      break;
    }
    if (high == -1) break;
    int32_t r = readRoot(x, 5);
    if (r != 0) {
      ok = r == -2;  // -2: a writer holds it (checked by a later process); -1 reported
      break;
    }
    if (i == 0) locked = true;
    // Sizes as they stand now that no writer can change the table.
    int64_t const dataSize = sizeOf("tab");
    int64_t keys = 0;
    for (int32_t e = 0; e < x.st.nroot; ++e) keys += x.ecount(e);
    if (keys > 0 && dataSize <= kHeader) {
      ok = fault("tab", "missing or empty, while %s.%s holds %ld keys", t->d.name, ext, long(keys));
    } else if (keys > 0) {
      if (!peekCounters(t, high, fh, cnt) || high == -1) {
        // Taken by a holder since: nothing more is checked now.
      } else {
        // The first and the last key: each names a live record that has
        // that key.
        std::vector<uint8_t> node(size_t(x.node()));
        std::vector<char> rec(size_t(t->d.len) + 4);
        std::vector<char> key(size_t(ip->d.klen) + 4);
        for (int32_t e : {0, x.st.nroot - 1}) {
          int32_t const slot = e == 0 ? 0 : x.ecount(e) - 1;
          if (!readNode(x, x.enode(e), node.data())) {
            ok = false;
            break;
          }
          uint8_t const* at = node.data() + size_t(slot) * size_t(x.slot());
          int32_t const recno = ldlong(at + ip->d.klen);
          if (recno < 1 || recOff(t, recno) + t->d.len > dataSize) {
            ok = fault("tab", "record %d, which %s.%s names, is past its end", int(recno), t->d.name, ext);
            break;
          }
          if (readSlot(t, recno, rec.data(), 0, true) != 0) {
            ok = fault(ext, "it names record %d, which %s.tab does not hold", int(recno), t->d.name);
            break;
          }
          _BuildKey(key.data(), ip, rec.data(), recno);
          if (std::memcmp(key.data(), at, size_t(ip->d.klen)) != 0) {
            ok = fault(ext, "it names record %d of %s.tab under another key", int(recno), t->d.name);
            break;
          }
        }
      }
    }
    if (i != 0) releaseRoot(x);
    if (!ok) break;
  }
  if (locked) {
    Ix x0 = ixOf(t, 0);
    releaseRoot(x0);
  }
  return ok;
}

}  // namespace

bool filesBelongTogether(s_table* t) {
  auto it = filesChecked.find(t);
  if (it != filesChecked.end()) return it->second;
  // What the process holds of the table (a repair under way, a change) is
  // not in the files yet: checked at a later use.
  if (tstate(t).held || std::find(repairing.begin(), repairing.end(), t) != repairing.end()) return true;
  for (int32_t i = 0; i < t->nindexes; ++i)
    if (gIndex.count(&t->indexes[i]) && gIndex[&t->indexes[i]].held) return true;
  // Taken as sound while it is checked: a repair the check starts uses the
  // table's record calls.
  filesChecked[t] = true;
  bool const ok = checkFiles(t);
  filesChecked[t] = ok;
  return ok;
}

void forgetFilesCheck(s_table const* t) { filesChecked.erase(t); }

uint64_t repairCount() { return repairs; }

bool markVisible(s_table* t) {
  uint8_t b[8];
  if (!t->data || (t->d.flags & 1)) return false;
  if (_DbRead(t->data, b, 4, 0, 0) == 0 && ldlong(b) == -1) return true;
  for (int32_t i = 0; i < t->nindexes; ++i) {
    Ix x = ixOf(t, i);
    if (x.temp() || !x.ip->d.nparts || !openIndexFile(x)) continue;
    if (_DbRead(x.ip->file, b, 8, 0, 0) == 0 && ldlong(b + 4) == -1) return true;
  }
  return false;
}

// A repair holds every header of the table, so any mark it reads is one
// whose holder is gone. The data file header's mark is the last to go: it
// names the holder's log until the holder's unfinished changes on the
// table are undone, so that a repairer killed on the way leaves the same
// work to the next one.
int32_t repairTable(s_table* t, bool wait) {
  if (!t->data || (t->d.flags & 1)) return 1;
  if (std::find(repairing.begin(), repairing.end(), t) != repairing.end()) return 0;
  ++repairs;
  TableState& ts = tstate(t);
  bool const tabOurs = ts.held;
  // What the process holds of the table: its reads are let go (taken again
  // when needed); its holds for a change (none has changed anything unless
  // the data file header is held too) are let go, or, with the header
  // held, come first in the order and stay.
  std::vector<bool> kept(size_t(t->nindexes), false);
  for (int32_t i = 0; i < t->nindexes; ++i) {
    if (gIndex.find(&t->indexes[i]) == gIndex.end()) continue;
    Ix x = ixOf(t, i);
    if (x.temp()) continue;
    if (x.st.txHold || x.st.blockHold) {
      x.st.txHold = x.st.blockHold = false;
      releaseRoot(x);
    }
    if (x.st.held && !tabOurs) writeRoot(x);
    kept[size_t(i)] = x.st.held;
  }
  // Every other header, in order, with its bytes as the dead holder left
  // them.
  struct Taken {
    int32_t k;
    s_vfile* file;
    std::vector<uint8_t> bytes;
  };
  std::vector<Taken> taken;
  auto letTakenGo = [&] {
    for (Taken const& e : taken) _DbFree(e.file, int32_t(e.bytes.size()), 0);
  };
  for (int32_t k : headerOrder(t, true)) {
    s_vfile* file = t->data;
    if (k < 0 && tabOurs) continue;
    if (k >= 0) {
      Ix x = ixOf(t, k);
      if (x.temp() || kept[size_t(k)]) continue;
      if (!openIndexFile(x)) {
        letTakenGo();
        return 0;
      }
      file = x.ip->file;
    }
    Taken e{k, file, std::vector<uint8_t>(size_t(k < 0 ? kTabHeader : kHeader))};
    int32_t r = _DbRead(file, e.bytes.data(), int32_t(e.bytes.size()), 0, wait ? 1 : 3);
    if (r != 0) {
      letTakenGo();
      return r == -2 ? -2 : 0;
    }
    taken.push_back(std::move(e));
  }
  bool tabMarked = false;
  uint8_t const* tabBytes = nullptr;
  std::string log;
  int32_t holder = 0;
  std::vector<int32_t> rebuild;
  for (Taken const& e : taken) {
    if (e.k < 0) {
      tabBytes = e.bytes.data();
      tabMarked = ldlong(tabBytes) == -1;
      if (tabMarked) {
        log = markedLog(reinterpret_cast<char const*>(tabBytes) + 12, kTabHeader - 12);
        holder = markedPid(reinterpret_cast<char const*>(tabBytes) + 12, kTabHeader - 12);
      }
    } else if (ldlong(e.bytes.data() + 4) == -1) {
      rebuild.push_back(e.k);
    }
  }
  // A holder that died with the data file header may have written any of
  // the indexes: all are rebuilt from the slots.
  if (tabMarked) {
    rebuild.clear();
    for (Taken const& e : taken)
      if (e.k >= 0) rebuild.push_back(e.k);
  }
  std::sort(rebuild.begin(), rebuild.end());
  if (!tabMarked && rebuild.empty()) {
    letTakenGo();
    return 1;
  }
  // A holder that changed the table held its data file header too: an
  // index it marked whose holder's log changed the table, beside a data
  // file header without the mark, means the data file is not the one the
  // holder wrote (replaced or made anew since); rebuilding the indexes from
  // it would serve another file's records.
  if (!tabMarked && !tabOurs) {
    for (Taken const& e : taken) {
      if (e.k < 0 || ldlong(e.bytes.data() + 4) != -1) continue;
      std::string const path = markedLog(reinterpret_cast<char const*>(e.bytes.data()) + 8, kHeader - 8);
      if (!path.empty() && deadTailChanged(t, path)) {
        letTakenGo();
        damaged(t->d.name, "tab", "its header lost the mark of the process that was changing it");
        return 0;
      }
    }
  }
  // Slots are never taken from a data file while its header is held: one
  // that holds fewer than when the dead holder took it was cut since, and
  // rebuilding from what is left would drop committed records.
  if (tabMarked && !tabOurs) {
    int64_t const size = _DbStat(t->data, 1);
    int64_t const slots = size > kHeader ? (size - kHeader) / t->d.len : 0;
    int32_t const was = markedHigh(tabBytes);
    if (was > 0 && slots < was) {
      letTakenGo();
      damaged(t->d.name, "tab", "cut: it holds fewer records than it did");
      return 0;
    }
    // Every slot it held keeps its record, or a free link with the old
    // bytes: only the end of the free chain can be all zeros, once.
    std::vector<char> rec(size_t(t->d.len));
    int32_t zeros = 0;
    for (int32_t n = 1; n <= was && zeros < 2; ++n) {
      if (_DbRead(t->data, rec.data(), t->d.len, recOff(t, n), 0) != 0) break;
      if (std::all_of(rec.begin(), rec.end(), [](char c) { return c == 0; })) ++zeros;
    }
    if (zeros > 1) {
      letTakenGo();
      damaged(t->d.name, "tab", "records it held are zeros");
      return 0;
    }
  }
  repairing.push_back(t);
  // The cached records are older than what the dead holder wrote.
  bool ok = flushCache(t);
  for (CacheEntry& e : ts.cache) e.recno = 0;
  if (!tabOurs) {
    ts.held = true;
    if (ok) ok = (!tabMarked && takeCounters(t, tabBytes)) || rescanSlots(t);
  }
  for (int32_t k : rebuild)
    if (ok && fillIndex(t, k, 0, false) < 0) ok = false;
  // The records the holder changed on this table and never committed: put
  // back from its log, through the holds the repair has now.
  if (ok && tabMarked && !log.empty()) undoDeadTail(t, log, holder);
  repairing.erase(std::find(repairing.begin(), repairing.end(), t));
  if (!ok) {
    // The marks stay for the next one; nothing of the rebuild is written.
    for (int32_t i = 0; i < t->nindexes; ++i) {
      Ix x = ixOf(t, i);
      if (kept[size_t(i)] || x.temp() || !x.st.held) continue;
      x.st.held = false;
      x.st.loaded = false;
      _DbFree(x.ip->file, kHeader, 0);
    }
    if (!tabOurs) ts.held = false;
    letTakenGo();
    return 0;
  }
  // Written back in the order of a flush (the indexes, the records, the
  // data file header last) and let go, all but what the process held.
  int32_t rc = 0;
  for (int32_t i = 0; i < t->nindexes; ++i) {
    Ix x = ixOf(t, i);
    if (!kept[size_t(i)] && !x.temp() && x.st.held && writeRoot(x) != 0) rc = -1;
  }
  if (!flushCache(t)) rc = -1;
  if (!tabOurs && freeTabHeader(t) != 0) rc = -1;
  // A header taken above was locked once more than its hold frees.
  for (Taken const& e : taken)
    if (e.k >= 0) _DbFree(e.file, kHeader, 0);
  return rc == 0 ? 1 : 0;
}

}  // namespace zxdb

using namespace zxdb;

extern "C" {

int32_t _DbVerifyConsist(char const* module, int32_t line, int32_t index) {
  s_table* t = tableOf(index);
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
  s_table* t = tableOf(index);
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
  s_table* t = tableOf(index);
  if (!t || dbLowByte(index) >= t->nindexes) return -1;
  int32_t number = dbLowByte(index);
  TableState& ts = tstate(t);
  // The pass reads and writes the file directly.
  if (!flushCache(t)) return -1;
  for (CacheEntry& e : ts.cache) e.recno = 0;
  // Hold the table header. A mark whose holder died is repaired first (what
  // the holder left unfinished undone); one the repair could not take away
  // is built over.
  bool rebuild = false;
  if (!ts.held) {
    uint8_t h[kTabHeader];
    int32_t lk = (t->d.flags & 1) ? 0 : 1;
    if (_DbRead(t->data, h, kTabHeader, 0, lk) != 0) return -1;
    for (int32_t attempt = 0; lk && ldlong(h) == -1 && attempt < kRepairAttempts; ++attempt) {
      _DbFree(t->data, kTabHeader, 0);
      int32_t const repaired = repairTable(t, true);
      if (_DbRead(t->data, h, kTabHeader, 0, lk) != 0) return -1;
      if (repaired != 1) break;
    }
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
    writeTabMark(t);
  }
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
  int32_t const live = fillIndex(t, number, flags, rebuild);
  if (live < 0) {
    if (x.st.broken) freeTabHeader(t);
    return -1;
  }
  ts.count = live;
  int32_t rc = writeRoot(x);
  if (freeTabHeader(t) != 0) rc = -1;
  return rc == 0 ? live : -1;
}

}  // extern "C"
