// Cursors of local tables: creating, deleting and counting them, and the
// block fetch that fills the run-time layer's cursor blocks.
//
// A fetch starts after (before) the outermost record of the block on its
// side, or at the range's end on that side for a cursor without a block,
// and walks the cursor's index in key order (IndexWalk). It goes on from
// the index position the previous fetch reached when that position is
// still good (the index unchanged since), and by a search from the leaf key
// of the block's outermost record otherwise: the key the index gave it
// under, not one made from the record's bytes, which damage or a change
// since may have moved. The key a search finds must lie beyond that one,
// so a walk never turns back. It stops at the block's end, at the end of
// the index or of the range (the count is then negative), or at a record
// locked elsewhere (the count stays positive: the next fetch starts at
// that record again). A cursor that skips locked records steps past them
// without reading them. A walk that meets a key out of order, or a leaf it
// already entered, reports the index as damaged and the fetch fails (-1).
//
// A cursor that locks nothing (and skips no locked record) takes the keys
// first, a run of the walk at a time, and then reads their records lowest
// number first, records near each other in the data file with one read.
// One made with kCursorReadAhead, walking forward, takes the keys and
// records of the blocks after its first one ahead (twice as many each
// time, up to kAheadBytes): a walk by key over records that lie in no
// order in the file then reads it in long runs. They stand while the
// cursor's index and the process's writes are unchanged: a change of the
// index here, or in another process (which the block's look at the index
// header shows), or any write of the process drops them, and the walk goes
// on from the block's last record. A record the process's record cache
// holds is taken from there. The memory they are read into passes to the
// next walk when the cursor is rewound or deleted (gSpare); what was read
// into it never does.
//
// State per cursor (gCursors): the records its block keeps locked, the
// walk, the index positions of the block's two outermost records with
// their record numbers (taken when the block was filled), and what it
// read ahead.
//
// Invariants: a fetch that finds nothing leaves the block and its counts as
// they were, so the cursor keeps its place; the records a block keeps
// locked are listed per cursor and released before the next fetch, by
// _FreeCursorCache and when the cursor is deleted.
#include "TableAccess.h"
#include "TableFiles.h"
#include "VFile.h"

#include <dbm/DbInterface.h>
#include <zeph/Cursors.h>
#include <zeph/Dict.h>
#include <zeph/Keys.h>
#include <zeph/Proc.h>

#include <zfound/Message.h>
#include <zfound/MsgTable.h>
#include <zfound/Portable.h>

#include <sys/mman.h>

#include <algorithm>
#include <utility>

#include <cstring>
#include <map>
#include <vector>

using namespace zxdb;

namespace {

// An index position of a record of the block.
struct Place {
  int32_t recno = 0;
  IndexWalk at;  // its root entry, slot, key and generation
};

// Records a read ahead takes at most: a few megabytes of images.
constexpr int32_t kAheadBytes = 4 << 20;
// Records of one read lie within this many bytes of the file, and records
// further apart than kSpanGap bytes are read apart: one read costs about
// as much as copying that many bytes.
constexpr int64_t kSpanBytes = 256 << 10, kSpanGap = 4 << 10;
// Bytes of a region that the kernel may give as one huge page.
constexpr size_t kHugePage = size_t(2) << 20;

// The sizes of a read ahead's entry: its record image (record + number)
// and its leaf key (key + number).
struct EntrySize {
  size_t step, slot;
  size_t all() const { return 20 + step + slot; }
};

// The memory of a walk's read ahead, one region: the entries' record
// numbers, their sort keys and the sort's second array, the record images,
// the leaf keys, and a span of the data file read at once. Every
// byte is written before it is read, so growing keeps nothing. A region of
// a huge page or more is taken in huge pages where the kernel offers them:
// on a machine where the first touch of a page of memory costs tens of
// microseconds, a read ahead of a few megabytes would otherwise cost more
// than all its reads.
class AheadMemory {
public:
  AheadMemory() = default;
  AheadMemory(AheadMemory&& o) noexcept { swap(o); }
  AheadMemory& operator=(AheadMemory&& o) noexcept {
    swap(o);
    return *this;
  }
  ~AheadMemory() { release(); }

  size_t bytes() const { return bytes_; }
  // Entries of size `e` the region holds.
  size_t entries(EntrySize e) const { return bytes_ > kFixed ? (bytes_ - kFixed) / e.all() : 0; }
  // Room for `entries` entries of size `e`; what it held is gone.
  void reset(size_t entries, EntrySize e) {
    release();
    size_t const want = entries * e.all() + kFixed;
    if (want >= kHugePage / 4) {
      // Aligned to a huge page: the parts of the mapping before and after
      // the aligned region go back at once.
      size_t const bytes = (want + kHugePage - 1) & ~(kHugePage - 1);
      void* raw = mmap(nullptr, bytes + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (raw != MAP_FAILED) {
        uintptr_t const at = (uintptr_t(raw) + kHugePage - 1) & ~uintptr_t(kHugePage - 1);
        if (size_t head = at - uintptr_t(raw)) munmap(raw, head);
        if (size_t tail = kHugePage - (at - uintptr_t(raw))) munmap(reinterpret_cast<char*>(at) + bytes, tail);
        madvise(reinterpret_cast<void*>(at), bytes, MADV_HUGEPAGE);
        p_ = reinterpret_cast<char*>(at), bytes_ = bytes, mapped_ = true;
        return;
      }
    }
    p_ = new char[want];
    bytes_ = want;
  }
  void swap(AheadMemory& o) noexcept {
    std::swap(p_, o.p_);
    std::swap(bytes_, o.bytes_);
    std::swap(mapped_, o.mapped_);
  }
  // The parts of the region for entries of size `e`.
  int32_t* recnos() { return reinterpret_cast<int32_t*>(p_); }
  uint64_t* order(EntrySize e) { return reinterpret_cast<uint64_t*>(p_ + sortAt(e)); }
  uint64_t* sortSpare(EntrySize e) { return order(e) + entries(e); }
  char* recs(EntrySize e) { return p_ + sortAt(e) + 16 * entries(e); }
  uint8_t* keys(EntrySize e) { return reinterpret_cast<uint8_t*>(recs(e) + e.step * entries(e)); }
  char* span(EntrySize e) { return reinterpret_cast<char*>(keys(e) + e.slot * entries(e)); }

private:
  // The span, and room to align the sort keys.
  static constexpr size_t kFixed = size_t(kSpanBytes) + 8;

  size_t sortAt(EntrySize e) const { return (4 * entries(e) + 7) & ~size_t(7); }
  void release() {
    if (mapped_)
      munmap(p_, bytes_);
    else
      delete[] p_;
    p_ = nullptr, bytes_ = 0, mapped_ = false;
  }

  char* p_ = nullptr;
  size_t bytes_ = 0;
  bool mapped_ = false;
};

// Records read ahead of the block (a cursor that locks nothing), in the
// walk's order: `count` numbers, images and the leaf keys the walk met them
// under, `next` the first not yet given out. `end`: the walk met the end of
// the index or range behind them. They stand for the index generation and
// the process's write count they were read at.
struct Ahead {
  AheadMemory mem;
  int32_t* recnos = nullptr;  // in mem
  char* recs = nullptr;       // in mem: record + number each
  uint8_t* keys = nullptr;    // in mem: key + number each
  size_t count = 0, next = 0;
  bool end = false;
  uint64_t ixGen = 0, writes = 0;
  int32_t want = 0;  // records the next read ahead takes (0: one block)
  int32_t most = 0;  // records a read ahead takes at most, as last seen

  size_t left() const { return count - next; }
  void clear() { count = 0, next = 0, end = false; }
};

// The memory of the last walk that read ahead, for the next one: a scan
// after a scan touches no fresh memory. Only memory is handed on: what a
// walk read stands for that walk alone.
AheadMemory gSpare;

// Room in `a` for `n` entries of size `e` (for `room` when it must grow),
// from the spare when that holds them; what `a` read is gone.
void takeRoom(Ahead& a, size_t n, EntrySize e, size_t room) {
  a.clear();
  if (a.mem.entries(e) < n) {
    if (gSpare.entries(e) >= n)
      a.mem.swap(gSpare);
    else
      a.mem.reset(std::max(n, room), e);
  }
  a.recnos = a.mem.recnos(), a.recs = a.mem.recs(e), a.keys = a.mem.keys(e);
}

// Hands the memory of `a` on to the next walk (the larger of its and the
// spare's kept), and forgets what `a` read.
void retire(Ahead& a) {
  if (a.mem.bytes() > gSpare.bytes()) a.mem.swap(gSpare);
  a = Ahead{};
}

struct CursorState {
  std::vector<int32_t> locked;  // records the block holds locked
  IndexWalk walk;
  Place low, high;  // the block's first and last records
  Ahead ahead;
};

std::map<s_dbcurs const*, CursorState> gCursors;

// Releases the record locks the cursor's block holds (`t` null: the table
// is gone, and its locks with it).
void freeBlockLocks(s_table* t, s_dbcurs* c, CursorState& cs) {
  if (t != nullptr)
    for (int32_t n : cs.locked) freeRecordLock(t, n);
  cs.locked.clear();
  c->nlocked = 0;
}

// The key of `record` (with its number) as index `ip` holds it in a leaf.
std::vector<uint8_t> leafKey(s_index const* ip, char const* record, int32_t len) {
  std::vector<uint8_t> k(size_t(ip->d.klen) + 4, 0);
  int32_t recno = ldlong(record + len);
  _BuildKey(reinterpret_cast<char*>(k.data()), ip, record, recno);
  stlong(recno, k.data() + ip->d.klen);
  return k;
}

// Whether a leaf key lies beyond the range end `limit` in direction `dir`.
// The limit carries the record number that puts it after (before) every
// duplicate of its key that the range takes in, so that a non-unique
// index's keys compare whole.
bool beyond(s_index const* ip, char const* key, std::vector<char> const& limit, bool exclusive, int32_t dir) {
  int32_t c = _KeyCmp(ip, key, limit.data());
  if (dir > 0) return exclusive ? c >= 0 : c > 0;
  return exclusive ? c <= 0 : c < 0;
}

// Sorts `n` entries (record number above, entry below) by record number:
// as many stable passes of 11 bits as the highest number needs, one count
// and one move of every entry each, where a comparison sort of a shuffled
// read ahead cost more than its reads. The sorted entries end in `v` or in
// `tmp`: the one returned.
uint64_t* sortByRecord(uint64_t* v, uint64_t* tmp, size_t n) {
  uint32_t bits = 0;
  for (size_t i = 0; i < n; ++i) bits |= uint32_t(v[i] >> 32);
  for (int shift = 32; shift < 64 && (bits >> (shift - 32)) != 0; shift += 11) {
    size_t at[2048] = {};
    for (size_t i = 0; i < n; ++i) ++at[(v[i] >> shift) & 2047];
    size_t sum = 0;
    for (size_t& k : at) sum += std::exchange(k, sum);
    for (size_t i = 0; i < n; ++i) tmp[at[(v[i] >> shift) & 2047]++] = v[i];
    std::swap(v, tmp);
  }
  return v;
}

// Reads the records of a's entries (at least one), lowest record number
// first, records near each other with one read of the data file; a record
// the process's record cache holds comes from there (its own changes not
// yet written). Entries whose slot holds no live record are dropped.
void readAhead(s_table* t, Ahead& a, EntrySize es) {
  int32_t const len = t->d.len;
  size_t const step = es.step, count = a.count;
  char* const recs = a.recs;
  char* const span = a.mem.span(es);
  // Record number above, entry below.
  uint64_t* order = a.mem.order(es);
  for (size_t i = 0; i < count; ++i) order[i] = uint64_t(uint32_t(a.recnos[i])) << 32 | i;
  order = sortByRecord(order, a.mem.sortSpare(es), count);
  auto entry = [&](size_t k) { return size_t(uint32_t(order[k])); };
  TableState& ts = tstate(t);
  int32_t const size = int32_t(ts.cache.size());
  auto dead = [&](int32_t n) { return n < 1 || (ts.held && n > ts.high); };
  for (size_t i = 0; i < count;) {
    int32_t const n0 = a.recnos[entry(i)];
    if (dead(n0)) {
      ++i;
      continue;
    }
    // The run of records that one read takes, each near the one before.
    size_t j = i + 1;
    int32_t last = n0;
    while (j < count) {
      int32_t n = a.recnos[entry(j)];
      if (int64_t(n - last) * len > kSpanGap || int64_t(n - n0 + 1) * len > kSpanBytes) break;
      last = n, ++j;
    }
    size_t const bytes = size_t(last - n0 + 1) * size_t(len);
    // A failed or short read leaves zeros: no record there is live.
    _DbRead(t->data, span, int32_t(bytes), recOff(t, n0), 0);
    for (size_t k = i; k < j; ++k) {
      int32_t const n = a.recnos[entry(k)];
      char const* from = span + size_t(n - n0) * size_t(len);
      if (size) {
        CacheEntry const& e = ts.cache[size_t((n - 1) % size)];
        if (e.recno == n || e.recno == -n) from = e.buf.data();
      }
      memcpy(recs + entry(k) * step, from, size_t(len));
    }
    i = j;
  }
  // Keep the live ones, in the walk's order.
  size_t out = 0;
  for (size_t i = 0; i < count; ++i) {
    char* r = recs + i * step;
    if (dead(a.recnos[i]) || ldlong(r) != len) continue;
    stlong(a.recnos[i], r + len);
    if (out != i) {
      a.recnos[out] = a.recnos[i];
      memcpy(recs + out * step, r, step);
      memcpy(a.keys + out * es.slot, a.keys + i * es.slot, es.slot);
    }
    ++out;
  }
  a.count = out;
}

int32_t fetchBlock(s_dbcurs* c, int32_t dir) {
  s_table* t = openTable(c->table);
  int32_t idx = dbLowByte(c->index);
  if (!t || openTable(c->index) != t || idx >= t->nindexes || t->indexes[idx].d.nparts == 0 || !c->block ||
      c->capacity < 1)
    return -1;
  s_index* ip = &t->indexes[idx];
  for (int32_t i = 0; i < ip->d.nparts; ++i)
    if (!ip->parts || int32_t(ip->parts[i].offset) + ip->parts[i].len > t->d.len) return -1;
  CursorState& cs = gCursors[c];
  freeBlockLocks(t, c, cs);
  int32_t len = t->d.len, step = len + 4, cap = c->capacity;
  size_t const slot = size_t(ip->d.klen) + 4;
  EntrySize const es{size_t(step), slot};
  bool keep = (c->flags & 1) != 0, skip = (c->flags & 2) != 0;
  // A block that waits for no record lock reads the index header once.
  struct BlockHold {
    s_table* t;
    int32_t idx;
    bool held;
    ~BlockHold() {
      if (held) releaseIndexForBlock(t, idx);
    }
  };

  // Records read ahead still stand while neither the index (here or in
  // another process) nor, by this process, any file changed since. A
  // block that they fill whole walks no index: the first bytes of the
  // index header, read without its lock, show whether another process
  // changed the index since (a writer marks the header before it changes
  // anything), and only a change takes the lock and reads the header.
  Ahead& ahead = cs.ahead;
  bool const readsAhead = dir > 0 && !keep && !skip && (c->flags & kCursorReadAhead) != 0;
  bool const fresh = c->fnrec == 0 && c->bnrec == 0;
  uint64_t const writes = writeCount();
  bool const fromMemory = readsAhead && !fresh && ahead.ixGen == indexGeneration(t, idx) && ahead.writes == writes &&
                          (ahead.left() >= size_t(cap) || (ahead.end && ahead.left() > 0)) &&
                          indexUnchangedElsewhere(t, idx);
  BlockHold blockHold{t, idx, !keep && !fromMemory && holdIndexForBlock(t, idx)};
  uint64_t const ixGen = indexGeneration(t, idx);
  bool const stale =
      ahead.ixGen != ixGen || ahead.writes != writes || (!fromMemory && !blockHold.held && !indexHeldToEnd(t, idx));
  // A caller that changes the table as it walks gets one block at a time
  // again, not ever more records read only to be dropped.
  if (fresh || !readsAhead || stale) ahead.want = 0;
  if (!readsAhead || fresh || stale) ahead.clear();
  bool const fromAhead = ahead.left() > 0 || ahead.end;

  // Where to start: the block's outermost record on this side (from the
  // place its fetch reached when the index is unchanged), else the range's
  // end, else the first (last) key.
  IndexWalk& w = cs.walk;
  std::vector<char> cur(size_t(step), 0);
  int32_t mode;
  bool fromBlock = false, placed = false;
  // Whether a search starts from the leaf key the walk stands on (w.key),
  // made a record only when one is needed, rather than from `cur`. The
  // walk goes on from the keys the index gave, never from a record's
  // bytes: those may hold another key (a record damaged, or changed since
  // it was read), and a search from it would turn the walk back.
  bool walked = false;
  int32_t lo = -1, hi = -1;
  if (c->fnrec)
    lo = 0, hi = (c->fnrec < 0 ? -c->fnrec : c->fnrec) - 1;
  else if (c->bnrec)
    lo = cap - (c->bnrec < 0 ? -c->bnrec : c->bnrec), hi = cap - 1;
  if (fromAhead && ahead.left() > 0) {
    // The walk stands on the last key read ahead (or past it, on a slot
    // that held no live record).
    memcpy(cur.data(), ahead.recs + (ahead.count - 1) * size_t(step), size_t(step));
    mode = 2;
    fromBlock = placed = walked = true;
  } else if (fromAhead) {
    // The walk ended behind the records read ahead: nothing is searched.
    mode = 2;
  } else if (lo >= 0 && lo <= hi && hi < cap) {
    memcpy(cur.data(), c->block + size_t(dir > 0 ? hi : lo) * step, size_t(step));
    mode = dir > 0 ? 2 : 4;
    fromBlock = true;
    Place const& p = dir > 0 ? cs.high : cs.low;
    if (p.recno == ldlong(cur.data() + len) && p.at.key.size() == slot) {
      // The leaves met before count from this place on: the walk may have
      // gone past it into the next leaf (a record beyond the range, one
      // locked elsewhere). A leaf met again past it repeats keys, which the
      // order check finds. Without a good place, a search from its key.
      w.root = p.at.root, w.slot = p.at.slot, w.gen = p.at.gen, w.key = p.at.key;
      w.leaves.assign(w.leaves.size(), false);
      w.dir = dir;
      placed = p.at.gen != 0;
      walked = true;
    }
  } else if (char const* bound = dir > 0 ? c->low : c->high) {
    memcpy(cur.data(), bound, size_t(step));
    bool excl = dir > 0 ? c->lowx : c->highx;
    if (dir > 0) {
      // Next-or-equal finds the first duplicate; past every duplicate, a
      // search from the highest record number.
      mode = excl ? 2 : 3;
      stlong(excl ? 0x7fffffff : 0, cur.data() + len);
    } else {
      mode = excl ? 4 : 5;
      stlong(0, cur.data() + len);
    }
  } else {
    mode = dir > 0 ? 8 : 16;
  }

  // The range's far end in this direction, as a key.
  char const* far = dir > 0 ? c->high : c->low;
  bool farExcl = dir > 0 ? c->highx : c->lowx;
  std::vector<char> limit;
  if (far) {
    limit.assign(size_t(ip->d.klen) + 4, 0);
    _BuildKey(limit.data(), ip, far, (dir > 0) != farExcl ? 0x7fffffff : 0);
  }
  WalkBound const bound{limit.data(), farExcl};

  // The next key of the walk within the range: its record number (the walk
  // placed on it), kWalkEnd past the index or the range, kWalkBusy or
  // kWalkDamaged.
  auto nextKey = [&]() -> int32_t {
    char* key = nullptr;
    int32_t recno = kWalkStale;
    if (placed) recno = walkStep(t, idx, w, dir, &key);
    if (recno == kWalkStale) {
      // No good place: a search, from the last key met when there is
      // one, whose key must then lie beyond that one.
      std::vector<uint8_t> after;
      if (walked) {
        _UnBuildKey(cur.data(), ip, reinterpret_cast<char const*>(w.key.data()));
        stlong(ldlong(w.key.data() + ip->d.klen), cur.data() + len);
        after = w.key;
        walked = false;
      } else if (fromBlock) {
        after = leafKey(ip, cur.data(), len);
      }
      recno = walkSearch(t, idx, w, cur.data(), mode, dir, fromBlock ? after.data() : nullptr, &key);
    }
    placed = true;
    if (recno == kWalkDamaged || recno == kWalkBusy) return recno;
    if (recno < 0 || !key || (far && beyond(ip, key, limit, farExcl, dir))) return kWalkEnd;
    // A search from this key goes on should the place be lost to a change
    // of the index.
    walked = true;
    mode = dir > 0 ? 2 : 4;
    fromBlock = true;
    return recno;
  };

  std::vector<int32_t>& locked = cs.locked;
  int32_t n = 0;
  bool end = false, stoppedLocked = false, damaged = false;
  Place first, last;
  auto took = [&](int32_t recno, IndexWalk const& at) {
    Place& here = n == 0 ? first : last;
    here.recno = recno;
    here.at.root = at.root, here.at.slot = at.slot, here.at.gen = at.gen, here.at.key = at.key;
    if (n == 0) last = first;
    ++n;
  };
  if (keep || skip) {
    // Record by record: each is locked, or tested for another's lock, as
    // the walk meets it.
    std::vector<char> rec(static_cast<size_t>(step), 0);
    while (n < cap) {
      int32_t recno = nextKey();
      if (recno == kWalkDamaged) {
        damaged = true;
        break;
      }
      if (recno == kWalkBusy) {
        stoppedLocked = true;
        break;
      }
      if (recno == kWalkEnd) {
        end = true;
        break;
      }
      int32_t lk = keep ? ((n == 0 && !skip) ? 1 : 3) : 0;
      int32_t r;
      if (skip && !keep && recordLockedElsewhere(t, recno))
        r = -2;
      else
        r = readRecord(t, recno, rec.data(), lk);
      if (r == -2) {
        if (skip) continue;
        stoppedLocked = true;
        break;
      }
      if (r != 0) {
        // A slot the index still names but that holds no live record.
        if (lk) freeRecordLock(t, recno);
        continue;
      }
      if (lk) locked.push_back(recno);
      int32_t at = dir > 0 ? n : cap - 1 - n;
      memcpy(c->block + size_t(at) * step, rec.data(), size_t(step));
      took(recno, w);
    }
  } else {
    // Nothing to lock: the keys of the block (of the blocks ahead, for a
    // cursor that reads ahead) first, then their records in the order of
    // the data file. The block's ends keep no index place, only their leaf
    // keys: a walk from them (when what was read ahead is dropped, or the
    // direction changes) starts with a search from the key.
    auto placeOf = [&](Place& p, size_t e) {
      p.recno = ahead.recnos[e], p.at.gen = 0;
      p.at.key.assign(ahead.keys + e * slot, ahead.keys + (e + 1) * slot);
    };
    while (n < cap) {
      if (ahead.left() == 0) {
        if (ahead.end) {
          end = true;
          break;
        }
        int32_t want = cap - n;
        if (readsAhead) {
          if (ahead.want > want) want = ahead.want;
          // Read ahead takes twice as many each block, up to kAheadBytes
          // and a quarter of the table's slots: reading the file a few
          // times over costs less than memory for the whole table.
          int32_t high = 0, freeHead = 0, count = 0;
          int32_t quarter = peekCounters(t, high, freeHead, count) ? high / 4 : 0;
          ahead.most = std::max(cap, std::min(kAheadBytes / step, quarter));
        }
        // Memory for the most a read ahead takes, once it takes more than
        // a block.
        takeRoom(ahead, size_t(want), es, size_t(want > cap ? ahead.most : want));
        ahead.ixGen = ixGen, ahead.writes = writes;
        int32_t recno = 0;
        while (int32_t(ahead.count) < want) {
          recno = nextKey();
          if (recno < 0) break;
          memcpy(ahead.keys + ahead.count * slot, w.key.data(), slot);
          ahead.recnos[ahead.count++] = recno;
          // The keys after it in one run of the walk (a stale place: the
          // next key by a search).
          int32_t const more = want - int32_t(ahead.count);
          if (more == 0) break;
          int32_t taken = 0;
          int32_t const run = walkRun(t, idx, w, dir, more, ahead.recnos + ahead.count, ahead.keys + ahead.count * slot,
                                      taken, far ? &bound : nullptr);
          ahead.count += size_t(taken);
          if (run == kWalkStale) continue;
          walked = true;
          if (run != 0) {
            recno = run;
            break;
          }
        }
        ahead.end = recno == kWalkEnd;
        if (ahead.count) readAhead(t, ahead, es);
        if (recno == kWalkDamaged) {
          damaged = true;
          break;
        }
        if (recno == kWalkBusy) {
          // What was read before the busy index still goes out.
          stoppedLocked = true;
          if (ahead.left() == 0) break;
        }
        continue;
      }
      // As many as the block takes, and the records read ahead hold.
      size_t const i = ahead.next;
      int32_t const k = int32_t(std::min(ahead.left(), size_t(cap - n)));
      if (dir > 0)
        memcpy(c->block + size_t(n) * step, ahead.recs + i * size_t(step), size_t(k) * step);
      else
        for (int32_t j = 0; j < k; ++j)
          memcpy(c->block + size_t(cap - 1 - n - j) * step, ahead.recs + (i + size_t(j)) * size_t(step), size_t(step));
      // The places of the block's outermost records, while their entries
      // are at hand.
      if (n == 0) placeOf(first, i);
      placeOf(last, i + size_t(k) - 1);
      ahead.next += size_t(k);
      n += k;
      if (stoppedLocked && ahead.left() == 0) break;
    }
    if (readsAhead) {
      // The bound as the last read ahead saw the table.
      ahead.want = std::min(std::max(cap, ahead.most), ahead.want ? 2 * ahead.want : 2 * cap);
    } else {
      ahead.clear();
    }
  }
  c->nlocked = int32_t(locked.size());
  if (damaged) {
    ahead.clear();
    return -1;
  }
  if (n == 0) return stoppedLocked ? -2 : 0;
  if (dir > 0) {
    c->fnrec = end ? -n : n;
    c->bnrec = 0;
    c->pos = -1;
    cs.low = std::move(first), cs.high = std::move(last);
  } else {
    c->bnrec = end ? -n : n;
    c->fnrec = 0;
    c->pos = cap;
    cs.high = std::move(first), cs.low = std::move(last);
  }
  return n;
}

}  // namespace

extern "C" {

int32_t _GetNextBlock(s_dbcurs* cursor) { return cursor ? fetchBlock(cursor, 1) : -1; }

int32_t _GetPrevBlock(s_dbcurs* cursor) { return cursor ? fetchBlock(cursor, -1) : -1; }

void _FreeCursorCache(s_dbcurs* cursor) {
  if (!cursor) return;
  auto it = gCursors.find(cursor);
  if (it == gCursors.end()) return;
  freeBlockLocks(openTable(cursor->table), cursor, it->second);
  // The cursor starts again or goes: what it read ahead goes with it, and
  // its memory to the next walk.
  retire(it->second.ahead);
}

int32_t CreateCursor(int32_t index, int32_t flags) {
  s_table* t = openTable(index);
  if (!t) return -1;
  if (!(t->privg & DB_TAB_SELECT)) {
    Warning(__DbErrmsg("(21)"), t->schema->d.name, t->d.name, "SELECT");
    _io_errno_ = 21;
    return -1;
  }
  int32_t h = _CreateCursor(index, flags);
  if (h < 0) return -1;
  s_dbcurs* c = _GetCursorPtr(h);
  gCursors.erase(c);
  c->nlocked = 0;
  return h;
}

int32_t DeleteCursor(int32_t cursor) { return _DeleteCursor(cursor); }

int32_t CountCursor(int32_t cursor) {
  s_dbcurs* c = _GetCursorPtr(cursor);
  if (!c || _RewindCursor(cursor) != 0) return -1;
  // Counting locks nothing; a cursor that skips locked records counts
  // without them.
  int32_t flags = c->flags;
  c->flags &= ~1;
  int32_t total = 0;
  for (;;) {
    int32_t n = _GetNextBlock(c);
    if (n < 0) {
      total = n;
      break;
    }
    total += n;
    if (n == 0 || c->fnrec < 0) break;
  }
  c->flags = flags;
  _RewindCursor(cursor);
  return total;
}

}  // extern "C"
