// The index B-tree of the local library: each index of a table in a file of
// its own, a two-level tree of one root array and fixed-size leaves; the
// header reads and writes, the leaf buffer and node cache, searches, and
// insertion with splits and deletion with joins.
//
// Index file (numbers big-endian):
//   0    2  header sequence, raised on every header write
//   2    2  node count (highest node allocated)
//   4    4  free-node head (0 none); -1 while a process holds the index
//   8    4  root entry count; while held, from 8 the holder text and,
//           behind its NUL, the path of the holder's log
//   12 1012 root entries when they fit, else behind the last node
//   1024 + (n-1) x node size: node n. A free node holds the next free node
//   number in its first two bytes.
// A leaf slot is the key (klen bytes) and the record number (4 bytes); a
// root entry is the compared key (klen, or klen + 4 with the record number
// for a non-unique index), the leaf's key count and its node (16 bits each).
//
// Structure:
//   part   where                            holds
//   root   the header from 12, or behind    one entry per leaf in key order: the leaf's first
//          the last node when it outgrows    compared key, its key count, its node; kept in
//          1012 bytes                        memory (IndexState::root) while the index is loaded
//   leaf   node n                            `count` slots in key order (key, record number);
//                                            one current leaf buffer, or the node cache
//   free   a chain from the free-node head   the next free node in each node's first two bytes
//
// Changes, each while the header is held (addKey, delKey):
//   change          when                         what, and why
//   insert          the leaf has room            slots shift up; the entry takes the leaf's first key
//   first key       the index is empty           node from addNode, root entry 0
//   split           the leaf is full             a node after it in the root. A key past the leaf's
//                                                end starts the new node empty, so keys added in
//                                                order fill every leaf whole; otherwise the upper
//                                                half (count / 2) moves, so both halves have room.
//                                                When the new key stays in the old leaf (there is
//                                                one current leaf buffer) the moved half goes to
//                                                its node's cache entry, written at the flush point
//                                                like every dirty node, or without a cache straight
//                                                to its node.
//   delete          the key is there             slots shift down
//   free            the only leaf empties        the root empties, the node goes to the free chain
//   join next       this and the next leaf fit   the next leaf's slots are appended, its entry
//                   one node                     removed and its node freed
//   join previous   else, this and the           the previous leaf's slots move in front, its entry
//                   previous leaf fit one node   removed and its node freed
// Joining keeps the root short (it lives in memory, at most 32766 entries)
// and leaves no empty leaf behind: an emptied leaf always fits beside a
// neighbour.
//
// States of an index in a process: unloaded -> loaded (root cached with the
// sequence it was read at) -> held (header region locked and marked -1 by
// readRoot mode 1) -> loaded again by writeRoot. Leaves are only written
// while held; a reader reuses its root while the sequence is unchanged.
//
// The header sequence changes at every header write: the hold mark raises
// it and so does the write that ends the hold, and an index file made empty
// (truncateIndex) starts from the next value of the one it had. It skips 0,
// which only a file never written (or just emptied) holds. So while bytes
// 0-1 still hold the sequence a reader saw, no leaf was written since.
//
// A search outside a transaction and outside a cursor's block first tries
// without the header lock (findKey): it reads the sequence and the hold
// mark, and when they show the root it holds, unchanged and not held, it
// searches its root and leaves and then reads them again; the same bytes
// prove that no writer came between (a writer raises the sequence before
// it writes a leaf), else the root is read anew and the search made again
// under the lock. A torn read of the two bytes never shows the old value
// (the sequence only moves on by one or two at a time), so this is sound.
//
// Invariants: root entries ascend strictly; an entry's key is its leaf's
// first compared key; entry counts lie in 1..keys per leaf and nodes in
// 1..node count (both checked when the header is read); no leaf is empty;
// every number read from the file is checked before it is used, and damage
// is reported naming the file with nothing written.
#include "Design.h"
#include "TableAccess.h"
#include "TableFiles.h"
#include "Trans.h"
#include "VFile.h"

#include <dbm/DbInterface.h>
#include <zeph/Dict.h>
#include <zeph/Keys.h>
#include <zeph/Proc.h>
#include <zeph/Records.h>

#include <zfound/Format.h>
#include <zfound/Message.h>
#include <zfound/MsgTable.h>
#include <zfound/Portable.h>

#include <fcntl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

namespace zxdb {

std::map<s_index const*, IndexState> gIndex;

uint64_t nextGeneration() {
  static uint64_t last = 0;
  return ++last;
}

namespace {

// The index's keys or root changed (or were read anew): saved positions
// no longer apply.
void touched(Ix& x) {
  x.st.caller = nullptr;
  x.st.gen = nextGeneration();
}

// The sequence after `seq`: 0 is skipped, so that a header never written
// (or made empty) differs from every written one.
uint16_t nextSeq(uint16_t seq) {
  uint16_t n = uint16_t(seq + 1);
  return n ? n : 1;
}

}  // namespace

Ix ixOf(s_table* t, int32_t number) {
  s_index* ip = &t->indexes[number];
  Ix x{ip, t, number, gIndex[ip], {}, t->d.name};
  // "i%02d", made by hand: every key operation names its index.
  if (number >= 0 && number < 100) {
    x.ext[0] = 'i', x.ext[1] = char('0' + number / 10), x.ext[2] = char('0' + number % 10), x.ext[3] = 0;
  } else {
    zfSnprintf(x.ext, sizeof x.ext, "i%02d", int(number));
  }
  if (char const* own = tempIndexName(t, number)) {
    x.fname = own;
    zfSnprintf(x.ext, sizeof x.ext, "%s", kTempIndexExt);
  }
  return x;
}

bool openIndexFile(Ix& x) {
  if (x.ip->file) return true;
  x.ip->file = _DbOpen(schemaOf(x.t), x.fname, x.ext, O_RDWR | O_CREAT);
  if (!x.ip->file) {
    Error(__DbErrmsg("IO_INDEX_OPEN"), int(x.number), x.t->d.name, schemaOf(x.t)->d.name);
    return false;
  }
  return true;
}

int32_t cmpKeys(s_index const* ip, void const* a, void const* b) {
  _SetKeyCmpIp(ip);
  return XKeyCmp(a, b);
}

// Binary search of `count` entries of `size` bytes: found index or ~insert.
int32_t locate(s_index const* ip, uint8_t const* key, uint8_t const* base, int32_t count, int32_t size) {
  _SetKeyCmpIp(ip);
  int32_t lo = 0, hi = count - 1;
  while (lo <= hi) {
    int32_t mid = (lo + hi) / 2;
    int c = XKeyCmp(key, base + size_t(mid) * size);
    if (c == 0) return mid;
    if (c < 0)
      hi = mid - 1;
    else
      lo = mid + 1;
  }
  return ~lo;
}

NodeEntry* cached(Ix& x, int32_t n) {
  if (x.st.ncache.empty() || n < 1) return nullptr;
  return &x.st.ncache[size_t(n) % x.st.ncache.size()];
}

// Forgets node n in the cache (it was freed or written directly).
void dropNode(Ix& x, int32_t n) {
  NodeEntry* e = cached(x, n);
  if (e && e->node == n) e->node = 0, e->dirty = false;
}

bool flushNodes(Ix& x) {
  bool ok = true;
  for (NodeEntry& e : x.st.ncache)
    if (e.dirty) {
      if (_DbWrite(x.ip->file, e.buf.data(), x.node(), x.nodeOff(e.node)) != 0) ok = false;
      e.dirty = false;
    }
  return ok;
}

// Puts a whole node image that is not the current leaf into its cache
// entry, dirty, to be written at the flush point with the others (an entry
// holding another dirty node writes that one first); without a cache
// straight to its node.
bool putNode(Ix& x, int32_t n, uint8_t const* image) {
  NodeEntry* e = cached(x, n);
  if (!e) return _DbWrite(x.ip->file, image, x.node(), x.nodeOff(n)) == 0;
  if (e->node != n && e->dirty && _DbWrite(x.ip->file, e->buf.data(), x.node(), x.nodeOff(e->node)) != 0) return false;
  e->node = n;
  memcpy(e->buf.data(), image, size_t(x.node()));
  e->dirty = true;
  return true;
}

// Puts the current leaf back: into its cache entry, or to its node.
bool writeLeaf(Ix& x) {
  if (!x.st.leafNode) return true;
  if (NodeEntry* e = cached(x, x.st.leafNode)) {
    if (e->node != x.st.leafNode) {
      if (e->dirty && _DbWrite(x.ip->file, e->buf.data(), x.node(), x.nodeOff(e->node)) != 0) return false;
      e->node = x.st.leafNode;
      e->dirty = false;
    }
    e->buf = x.st.leaf;
    e->dirty = e->dirty || x.st.dirty;
    x.st.dirty = false;
    return true;
  }
  if (!x.st.dirty) return true;
  x.st.dirty = false;
  return _DbWrite(x.ip->file, x.st.leaf.data(), x.node(), x.nodeOff(x.st.leafNode)) == 0;
}

// Reads node n into `out` (node size), from the cache when it holds it.
bool readNode(Ix& x, int32_t n, uint8_t* out) {
  NodeEntry* e = cached(x, n);
  if (e && e->node == n) {
    memcpy(out, e->buf.data(), size_t(x.node()));
    return true;
  }
  return _DbRead(x.ip->file, out, x.node(), x.nodeOff(n), 0) == 0;
}

// Makes node `n` the current leaf (0: flush only); -1 on a read failure.
int32_t readLeaf(Ix& x, int32_t n, bool noread) {
  if (n && n == x.st.leafNode) return 0;
  if (!writeLeaf(x)) return -1;
  if (!n) {
    x.st.leafNode = 0;
    return flushNodes(x) ? 0 : -1;
  }
  // A node read fills the whole buffer; a new one starts zeroed.
  if (noread)
    x.st.leaf.assign(size_t(x.node()), 0);
  else
    x.st.leaf.resize(size_t(x.node()));
  x.st.leafNode = 0;
  if (!noread && !readNode(x, n, x.st.leaf.data())) return -1;
  x.st.leafNode = n;
  return 0;
}

// Parses a header image into the state; false (reported) when damaged.
bool parseHeader(Ix& x, uint8_t const* h) {
  int32_t nodes = ldushort(h + 2);
  int32_t freeHead = ldlong(h + 4);
  s_schema* sp = schemaOf(x.t);
  if (freeHead == -1) {
    char who[1024];
    memcpy(who, h + 8, 1016);
    who[1016] = 0;
    Error(__DbErrmsg("IO_INV_POOL"), sp->d.name, x.t->d.name, int(x.number), who);
    return false;
  }
  int32_t nroot = ldlong(h + 8);
  int64_t size = _DbStat(x.ip->file, 1);
  if (nodes < 0 || (nodes > 0 && kHeader + int64_t(nodes) * x.node() > size)) {
    damaged(x.t->d.name, x.ext, "node count");
    return false;
  }
  if (freeHead < 0 || freeHead > nodes) {
    damaged(x.t->d.name, x.ext, "free-node head");
    return false;
  }
  if (nroot < 0 || nroot > nodes || nroot > kMaxRoot) {
    damaged(x.t->d.name, x.ext, "root count");
    return false;
  }
  std::vector<uint8_t> root(size_t(nroot) * x.esize());
  int32_t rbytes = int32_t(root.size());
  if (rbytes == 0) {
  } else if (rbytes <= kRootInHeader) {
    memcpy(root.data(), h + 12, size_t(rbytes));
  } else {
    int64_t off = kHeader + int64_t(nodes) * x.node();
    if (off + rbytes > size || _DbRead(x.ip->file, root.data(), rbytes, off, 0) != 0) {
      damaged(x.t->d.name, x.ext, "root entries");
      return false;
    }
  }
  x.st.root.swap(root);
  x.st.nroot = nroot;
  for (int32_t i = 0; i < nroot; ++i) {
    int32_t c = x.ecount(i), n = x.enode(i);
    if (c < 1 || c > x.perLeaf() || n < 1 || n > nodes) {
      x.st.nroot = 0;
      damaged(x.t->d.name, x.ext, "root entry");
      return false;
    }
    if (i && cmpKeys(x.ip, x.entry(i - 1), x.entry(i)) >= 0) {
      x.st.nroot = 0;
      damaged(x.t->d.name, x.ext, "root order");
      return false;
    }
  }
  x.st.nodes = nodes;
  x.st.freeHead = freeHead;
  x.st.seq = ldushort(h);
  x.st.loaded = true;
  x.st.leafNode = 0;
  x.st.dirty = false;
  touched(x);
  for (NodeEntry& e : x.st.ncache) e.node = 0, e.dirty = false;
  return true;
}

// Reads and holds the header (mode 1, or 4 without waiting), or locks it for
// a search (mode 0, or 5 without waiting; released by releaseRoot). 0, -1
// error, -2 busy.
int32_t readRoot(Ix& x, int32_t mode) {
  if (x.st.held) return 0;
  bool const update = mode == 1 || mode == 4;
  // Locked to the transaction's end: nobody else changed it since.
  if (x.st.txHold && !update) return 0;
  if (!openIndexFile(x)) return -1;
  uint8_t h[kHeader];
  int32_t lk = (x.temp() || x.st.txHold) ? 0 : ((mode == 4 || mode == 5) ? 3 : 1);
  int32_t r = _DbRead(x.ip->file, h, kHeader, 0, lk);
  if (r == -2) return -2;
  if (r != 0) return -1;
  // The region was had, so the process that marked the header is gone: the
  // table is repaired (every header taken again in order) and the header
  // read anew. Only a mark that the repair could not take away is reported.
  for (int32_t attempt = 0; lk && ldlong(h + 4) == -1; ++attempt) {
    _DbFree(x.ip->file, kHeader, 0);
    int32_t const repaired = attempt < kRepairAttempts ? repairTable(x.t, lk == 1) : 0;
    if (repaired == -2) return -2;
    r = _DbRead(x.ip->file, h, kHeader, 0, lk);
    if (r != 0) return r == -2 ? -2 : -1;
    if (repaired != 1) break;
  }
  bool changed = !x.st.loaded || ldushort(h) != x.st.seq || ldlong(h + 4) == -1;
  if (changed && !parseHeader(x, h)) {
    if (lk) _DbFree(x.ip->file, kHeader, 0);
    return -1;
  }
  if (mode == 1 || mode == 4) {
    // The mark raises the sequence too: a reader that did not lock sees
    // that a writer came before any leaf changes.
    uint8_t mark[kHeader];
    memset(mark, 0, sizeof mark);
    uint16_t const seq = nextSeq(x.st.seq);
    stshort(seq, mark);
    memcpy(mark + 2, h + 2, 2);
    stlong(-1, mark + 4);
    holderText(reinterpret_cast<char*>(mark) + 8, sizeof mark - 8);
    if (_DbWrite(x.ip->file, mark, sizeof mark, 0) != 0) {
      if (lk) _DbFree(x.ip->file, kHeader, 0);
      return -1;
    }
    x.st.seq = seq;
    x.st.held = true;
    x.st.txHold = false;  // the update hold has the region now; writeRoot frees it
  }
  return 0;
}

void releaseRoot(Ix& x) {
  if (!x.st.held && !x.temp() && !x.st.txHold) _DbFree(x.ip->file, kHeader, 0);
}

namespace {

std::vector<std::pair<s_table*, s_index*>> gTxReads;

// Locks and reads the header for a search: 0, -1, -2 busy. `keep` tells
// that the header stays locked after the search (a cursor's block, or the
// transaction), so the search must not release it. Inside a transaction
// begun by the caller the first search keeps the lock to the transaction's
// end: one lock and header read serve all its reads, and what they see does
// not change under them.
int32_t searchHold(Ix& x, bool noWait, bool& keep) {
  keep = x.st.blockHold || x.st.txHold;
  if (keep) return 0;
  int32_t rr = readRoot(x, noWait ? 5 : 0);
  if (rr != 0 || x.st.held || x.temp() || !trans().begun) return rr;
  x.st.txHold = true;
  gTxReads.push_back({x.t, x.ip});
  keep = true;
  return 0;
}

// Lets go of a header locked for one search when the search ends, unless
// a cursor's block or the transaction keeps it (`skip`).
struct SearchRelease {
  Ix& x;
  bool skip;
  ~SearchRelease() {
    if (!skip) releaseRoot(x);
  }
};

}  // namespace

void releaseTxReads() {
  for (auto const& [t, ip] : gTxReads) {
    auto it = gIndex.find(ip);
    if (it == gIndex.end() || !it->second.txHold) continue;  // closed, or held for update since
    it->second.txHold = false;
    Ix x = ixOf(t, int32_t(ip - t->indexes));
    releaseRoot(x);
  }
  gTxReads.clear();
}

// Writes back a held header and releases it (with `release` false: keeps
// holding it, its file complete).
int32_t writeRoot(Ix& x, bool release) {
  if (!x.st.held) return 0;
  int32_t rc = 0;
  if (!writeLeaf(x) || !flushNodes(x)) rc = -1;
  if (x.st.broken) {
    if (!x.temp()) _DbFree(x.ip->file, kHeader, 0);
    x.st.held = false;
    x.st.loaded = false;
    return -1;
  }
  if (char const* bad = indexBadSetting()) checkRoot(x, atoi(bad));
  uint8_t h[kHeader];
  memset(h, 0, sizeof h);
  x.st.seq = nextSeq(x.st.seq);
  stshort(x.st.seq, h);
  stshort(x.st.nodes, h + 2);
  stlong(x.st.freeHead, h + 4);
  stlong(x.st.nroot, h + 8);
  int32_t rbytes = x.st.nroot * x.esize();
  if (rbytes == 0) {
  } else if (rbytes <= kRootInHeader)
    memcpy(h + 12, x.st.root.data(), size_t(rbytes));
  else if (_DbWrite(x.ip->file, x.st.root.data(), rbytes, kHeader + int64_t(x.st.nodes) * x.node()) != 0)
    rc = -1;
  if (rc == 0 && _DbWrite(x.ip->file, h, kHeader, 0) != 0) rc = -1;
  if (!release) return rc;
  if (!x.temp()) _DbFree(x.ip->file, kHeader, 0);
  x.st.held = false;
  return rc;
}

bool truncateIndex(Ix& x) {
  uint8_t was[2] = {0, 0};
  if (_DbRead(x.ip->file, was, 2, 0, 0) != 0) was[0] = was[1] = 0;
  if (!truncateFile(x.ip->file, 0)) return false;
  uint8_t seq[2];
  stshort(nextSeq(ldushort(was)), seq);
  return _DbWrite(x.ip->file, seq, 2, 0) == 0;
}

bool emptyHeld(Ix& x) {
  uint8_t h[kHeader];
  int32_t const lk = x.temp() ? 0 : 1;
  if (_DbRead(x.ip->file, h, kHeader, 0, lk) != 0) return false;
  uint16_t const seq = nextSeq(ldushort(h));
  memset(h, 0, sizeof h);
  stshort(seq, h);
  stlong(-1, h + 4);
  holderText(reinterpret_cast<char*>(h) + 8, sizeof h - 8);
  if (_DbWrite(x.ip->file, h, kHeader, 0) != 0 || !truncateFile(x.ip->file, kHeader)) {
    if (lk) _DbFree(x.ip->file, kHeader, 0);
    return false;
  }
  x.st.root.clear();
  x.st.nroot = x.st.nodes = x.st.freeHead = 0;
  x.st.leafNode = 0;
  x.st.dirty = false;
  x.st.seq = seq;
  x.st.loaded = x.st.held = true;
  for (NodeEntry& e : x.st.ncache) e.node = 0, e.dirty = false;
  touched(x);
  return true;
}

int32_t addNode(Ix& x) {
  if (x.st.freeHead >= 1 && x.st.freeHead <= x.st.nodes) {
    int32_t n = x.st.freeHead;
    uint8_t b[2];
    if (_DbRead(x.ip->file, b, 2, x.nodeOff(n), 0) != 0) return -1;
    int32_t next = ldushort(b);
    if (next > x.st.nodes) {
      damaged(x.t->d.name, x.ext, "free-node link");
      return -1;
    }
    x.st.freeHead = next;
    return n;
  }
  if (x.st.nodes >= kMaxNode) {
    Error(__DbErrmsg("IO_INDEX_FULL"), x.t->d.name, int(x.number));
    return -1;
  }
  return ++x.st.nodes;
}

// The freed node is written whole (its link, then zeros): a node made in
// this transaction may never have reached the file, and the node count in
// the header must never name a node past the file's end.
void delNode(Ix& x, int32_t n) {
  std::vector<uint8_t> b(size_t(x.node()), 0);
  stshort(x.st.freeHead, b.data());
  if (x.st.leafNode == n) {
    x.st.leafNode = 0;
    x.st.dirty = false;
  }
  dropNode(x, n);
  _DbWrite(x.ip->file, b.data(), x.node(), x.nodeOff(n));
  x.st.freeHead = n;
}

// A zeroed key of n bytes: on the stack for every key an index may have, so
// that a key operation allocates nothing.
class KeyBuf {
public:
  explicit KeyBuf(size_t n) {
    if (n > sizeof local_)
      big_.assign(n, 0);
    else
      memset(local_, 0, n);
  }
  uint8_t* data() { return big_.empty() ? local_ : big_.data(); }

private:
  uint8_t local_[512];
  std::vector<uint8_t> big_;
};

struct Pos {
  bool found;
  int32_t r, s, c;
};

// Searches the root and the leaf for `key`; the leaf becomes current.
bool search(Ix& x, uint8_t const* key, Pos& p) {
  p = {false, 0, 0, 0};
  if (!x.st.nroot) return true;
  int32_t r = locate(x.ip, key, x.st.root.data(), x.st.nroot, x.esize());
  if (r < 0) r = ~r - 1;
  if (r < 0) r = 0;
  if (readLeaf(x, x.enode(r)) != 0) return false;
  int32_t c = x.ecount(r);
  int32_t s = locate(x.ip, key, x.st.leaf.data(), c, x.slot());
  p.found = s >= 0;
  p.r = r;
  p.s = s >= 0 ? s : ~s;
  p.c = c;
  return true;
}

void insertEntry(Ix& x, int32_t at, uint8_t const* key, int32_t count, int32_t node) {
  x.st.root.insert(x.st.root.begin() + ptrdiff_t(at) * x.esize(), size_t(x.esize()), 0);
  ++x.st.nroot;
  memcpy(x.entry(at), key, size_t(x.ckey()));
  x.setCount(at, count);
  stshort(node, x.entry(at) + x.ckey() + 2);
}

void removeEntry(Ix& x, int32_t at) {
  auto b = x.st.root.begin() + ptrdiff_t(at) * x.esize();
  x.st.root.erase(b, b + x.esize());
  --x.st.nroot;
}

// Inserts the key of `rec`: the record number, -existing, or 0.
int32_t addKey(s_table* t, int32_t number, int32_t recno, char* rec) {
  Ix x = ixOf(t, number);
  if (!_CheckKey(x.ip, rec, t->d.len)) return 0;
  if (readRoot(x, 1) != 0) {
    lockedRecord(t, "AddRecord");
    return 0;
  }
  KeyBuf key(size_t(x.slot()));
  auto build = [&](int32_t n) {
    _BuildKey(reinterpret_cast<char*>(key.data()), x.ip, rec, n);
    stlong(n, key.data() + x.klen());
  };
  build(recno < 0 ? 0x7fffffff : recno);
  Pos p{};
  if (!search(x, key.data(), p)) return 0;
  if (x.unique() && p.found) return -ldlong(x.st.leaf.data() + size_t(p.s) * x.slot() + x.klen());
  // A key that needs a new leaf needs a root entry too; the root holds at
  // most kMaxRoot of them.
  if (x.st.nroot >= kMaxRoot && p.c >= x.perLeaf()) {
    Error("Root Node too Int Table %8.8s\nIncrement separation\n", t->d.name);
    return 0;
  }
  if (recno < 0) {
    recno = allocRecord(t, rec);
    if (recno < 0) return 0;
    build(recno);
    if (!x.unique() && !search(x, key.data(), p)) return 0;
  }
  if (!x.st.nroot) {
    int32_t n = addNode(x);
    if (n < 0) return 0;
    readLeaf(x, 0);
    readLeaf(x, n, true);
    memcpy(x.st.leaf.data(), key.data(), size_t(x.slot()));
    x.st.dirty = true;
    x.st.root.clear();
    insertEntry(x, 0, key.data(), 1, n);
    touched(x);
    return recno;
  }
  int32_t r = p.r, s = p.s, c = p.c;
  if (c >= x.perLeaf()) {
    int32_t nn = addNode(x);
    if (nn < 0) return 0;
    int32_t move = s == c ? 0 : c / 2, keep = c - move;
    std::vector<uint8_t> moved(size_t(x.node()), 0);
    memcpy(moved.data(), x.st.leaf.data() + size_t(keep) * x.slot(), size_t(move) * x.slot());
    x.setCount(r, keep);
    insertEntry(x, r + 1, move ? moved.data() : key.data(), move, nn);
    if (move == 0 || s > keep) {
      // The old leaf goes back to its cache entry (or its node without a
      // cache); the cache's other dirty nodes wait for the flush point.
      x.st.dirty = true;
      if (readLeaf(x, nn, true) != 0) return 0;
      memcpy(x.st.leaf.data(), moved.data(), moved.size());
      r = r + 1;
      s -= keep;
      c = move;
    } else {
      if (!putNode(x, nn, moved.data())) return 0;
      c = keep;
    }
  }
  uint8_t* base = x.st.leaf.data();
  memmove(base + size_t(s + 1) * x.slot(), base + size_t(s) * x.slot(), size_t(c - s) * x.slot());
  memcpy(base + size_t(s) * x.slot(), key.data(), size_t(x.slot()));
  x.setCount(r, c + 1);
  memcpy(x.entry(r), base, size_t(x.ckey()));
  x.st.dirty = true;
  touched(x);
  return recno;
}

int32_t delKey(s_table* t, int32_t number, int32_t recno, char const* rec) {
  Ix x = ixOf(t, number);
  if (readRoot(x, 1) != 0) {
    lockedRecord(t, "DelRecord");
    return -1;
  }
  KeyBuf key(size_t(x.slot()));
  _BuildKey(reinterpret_cast<char*>(key.data()), x.ip, rec, recno);
  stlong(recno, key.data() + x.klen());
  Pos p{};
  if (!search(x, key.data(), p)) return -1;
  touched(x);
  if (!p.found) return 0;
  uint8_t* base = x.st.leaf.data();
  if (ldlong(base + size_t(p.s) * x.slot() + x.klen()) != recno) return 0;
  int32_t sl = x.slot(), c = p.c - 1, r = p.r;
  memmove(base + size_t(p.s) * sl, base + size_t(p.s + 1) * sl, size_t(c - p.s) * sl);
  x.setCount(r, c);
  x.st.dirty = true;
  if (x.st.nroot == 1 && c == 0) {
    int32_t n = x.enode(0);
    removeEntry(x, 0);
    delNode(x, n);
    return 0;
  }
  std::vector<uint8_t> other(size_t(x.node()));
  if (r + 1 < x.st.nroot && c + x.ecount(r + 1) <= x.perLeaf()) {
    int32_t n2 = x.enode(r + 1), c2 = x.ecount(r + 1);
    if (!readNode(x, n2, other.data())) return -1;
    memcpy(base + size_t(c) * sl, other.data(), size_t(c2) * sl);
    c += c2;
    x.setCount(r, c);
    removeEntry(x, r + 1);
    delNode(x, n2);
  } else if (r > 0 && c + x.ecount(r - 1) <= x.perLeaf()) {
    int32_t n0 = x.enode(r - 1), c0 = x.ecount(r - 1);
    if (!readNode(x, n0, other.data())) return -1;
    memmove(base + size_t(c0) * sl, base, size_t(c) * sl);
    memcpy(base, other.data(), size_t(c0) * sl);
    c += c0;
    x.setCount(r, c);
    removeEntry(x, r - 1);
    delNode(x, n0);
    --r;
  }
  if (c > 0) memcpy(x.entry(r), base, size_t(x.ckey()));
  return 0;
}

// Moves the position one slot on (dir 1) or back (-1); false at either end.
bool step(Ix& x, int32_t& r, int32_t& s, int32_t dir) {
  if (dir > 0) {
    if (++s < x.ecount(r)) return true;
    if (r + 1 >= x.st.nroot) return false;
    ++r, s = 0;
    return true;
  }
  if (--s >= 0) return true;
  if (r == 0) return false;
  --r, s = x.ecount(r) - 1;
  return true;
}

namespace {

// Searches the loaded root and leaves of `x` as _FindKey does (the header
// read, and locked or proved unchanged, by the caller).
int32_t searchLoaded(Ix& x, void const* caller, s_table* t, char const* rec, int32_t mode, int32_t nparts,
                     char** keyout) {
  if (!x.st.nroot) {
    x.st.caller = nullptr;
    return -1;
  }
  KeyBuf key(size_t(x.slot()));
  int32_t r = 0, s = 0;
  bool found = false, atInsert = false;
  if (mode == 8) {
    found = true;
  } else if (mode == 16) {
    r = x.st.nroot - 1, s = x.ecount(r) - 1, found = true;
  } else if ((mode & 0x40) && caller && caller == x.st.caller) {
    r = x.st.posRoot, s = x.st.posSlot, found = true;
  } else {
    int32_t suffix = mode == 5 ? 0x7fffffff : (mode & 1) ? 0 : ldlong(rec + t->d.len);
    _BuildKey(reinterpret_cast<char*>(key.data()), x.ip, rec, suffix);
    stlong(suffix, key.data() + x.klen());
    _SetKeyParts((mode & 0x20) ? nparts : 0);
    Pos p{};
    bool ok = search(x, key.data(), p);
    _SetKeyParts(0);
    if (!ok) return -1;
    r = p.r, s = p.s, found = p.found, atInsert = !p.found;
    if (!found && (mode & 1) && (!x.unique() || (mode & 0x20))) {
      int32_t rr2 = r, ss = s;
      bool there = ss < x.ecount(rr2) || step(x, rr2, --ss, 1);
      if (there && readLeaf(x, x.enode(rr2)) == 0) {
        uint8_t const* k = x.st.leaf.data() + size_t(ss) * x.slot();
        bool same;
        if ((mode & 0x20) && nparts) {
          _SetKeyCmpIp(x.ip);
          _SetKeyParts(nparts);
          same = XKeyCmp(key.data(), k) == 0;
          _SetKeyParts(0);
        } else {
          same = memcmp(key.data(), k, size_t(x.klen())) == 0;
        }
        if (same) found = true, r = rr2, s = ss, atInsert = false;
      }
    }
  }
  if (mode != 8 && mode != 16) {
    if (mode & 1) {
      if (!found && !(mode & 6)) {
        x.st.caller = nullptr;
        return -1;
      }
    }
    if (!(mode & 1) || !found) {
      if (mode & 2) {
        if (!atInsert) {
          if (!step(x, r, s, 1))
            found = false;
          else
            found = true;
        } else {
          found = s < x.ecount(r) || step(x, r, --s, 1);
        }
      } else if (mode & 4) {
        found = step(x, r, s, -1);
      }
    }
  }
  if (!found) {
    x.st.caller = nullptr;
    return -1;
  }
  if (readLeaf(x, x.enode(r)) != 0) return -1;
  uint8_t* k = x.st.leaf.data() + size_t(s) * x.slot();
  if ((mode & 0x20) && nparts && mode != 8 && mode != 16 && !(mode & 0x40)) {
    _SetKeyCmpIp(x.ip);
    _SetKeyParts(nparts);
    int c = XKeyCmp(key.data(), k);
    _SetKeyParts(0);
    if (c != 0) {
      x.st.caller = nullptr;
      return -1;
    }
  }
  x.st.caller = caller;
  x.st.posRoot = r, x.st.posSlot = s;
  if (keyout) *keyout = reinterpret_cast<char*>(k);
  return ldlong(k + x.klen());
}

// The first 8 bytes of the header (sequence, node count, free-node head)
// when they show that the root `x` holds is still the file's and no
// process holds the index: a search may then go without the header lock.
bool unchangedSince(Ix& x, uint8_t* seen) {
  if (!x.st.loaded || x.st.held || x.st.seq == 0 || x.temp() || !x.ip->file) return false;
  if (_DbRead(x.ip->file, seen, 8, 0, 0) != 0) return false;
  return ldushort(seen) == x.st.seq && ldlong(seen + 4) != -1;
}

// Whether the header still holds the bytes read before a search without
// the lock; when not, what the search loaded is forgotten.
bool stillSame(Ix& x, uint8_t const* seen) {
  uint8_t now[8];
  if (_DbRead(x.ip->file, now, 8, 0, 0) == 0 && memcmp(now, seen, sizeof now) == 0) return true;
  x.st.loaded = false;
  x.st.caller = nullptr;
  return false;
}

}  // namespace

int32_t findKey(void const* caller, s_table* t, int32_t number, char const* rec, int32_t mode, int32_t nparts,
                char** keyout, int32_t lockmode) {
  Ix x = ixOf(t, number);
  if (nparts > x.ip->d.nparts || nparts < 0) {
    Error(__DbErrmsg("IO_ILLEGAL_NPARTS"), t->d.name, int(number), int(nparts));
    return -1;
  }
  // Every part asked for is the whole key: a search without the part count,
  // so that a non-unique index's record number is not compared.
  if (nparts >= x.ip->d.nparts) nparts = 0;
  if (!nparts) mode &= ~0x20;
  // A search on its own first goes without the lock; what it found stands
  // when the header shows afterwards that nobody wrote meanwhile.
  if (!x.st.blockHold && !x.st.txHold && !trans().begun) {
    uint8_t seen[8];
    if (unchangedSince(x, seen)) {
      char* key = nullptr;
      int32_t n = searchLoaded(x, caller, t, rec, mode, nparts, &key);
      if (stillSame(x, seen)) {
        if (keyout) *keyout = key;
        return n;
      }
    }
  }
  // Inside a cursor's block or a transaction the header is read and locked
  // once for all.
  bool blockHeld = false;
  int32_t rr = searchHold(x, (lockmode & 2) != 0, blockHeld);
  if (rr != 0) return rr;
  SearchRelease release{x, blockHeld};
  return searchLoaded(x, caller, t, rec, mode, nparts, keyout);
}

// ---- what the cursor code uses ----------------------------------------------

namespace {

// Whether slot `b` lies beyond slot `a` in direction `dir`, as the index
// orders its keys (with the record number for a non-unique index).
bool beyond(Ix& x, uint8_t const* a, uint8_t const* b, int32_t dir) {
  int32_t c = cmpKeys(x.ip, a, b);
  return dir > 0 ? c < 0 : c > 0;
}

// Enters leaf `node` on a walk: false (the index reported as damaged) when
// the walk entered it before while the index was unchanged.
bool enterLeaf(Ix& x, IndexWalk& w, int32_t node, int32_t dir) {
  if (w.dir != dir) w.leaves.assign(w.leaves.size(), false), w.dir = dir;
  if (size_t(node) >= w.leaves.size()) w.leaves.resize(size_t(std::max(x.st.nodes, node)) + 1, false);
  if (w.leaves[size_t(node)]) {
    damaged(x.t->d.name, x.ext, "leaf met twice");
    return false;
  }
  w.leaves[size_t(node)] = true;
  return true;
}

// Takes the place of slot (r, s) of the current leaf for `w`.
void takePlace(Ix& x, IndexWalk& w, int32_t r, int32_t s) {
  uint8_t const* k = x.st.leaf.data() + size_t(s) * x.slot();
  w.root = r, w.slot = s, w.gen = x.st.gen;
  w.key.assign(k, k + x.slot());
}

}  // namespace

int32_t walkSearch(s_table* t, int32_t number, IndexWalk& w, char const* record, int32_t mode, int32_t dir,
                   uint8_t const* after, char** keyout) {
  Ix x = ixOf(t, number);
  char* key = nullptr;
  int32_t n = findKey(&w, t, number, record, mode, 0, &key, 0);
  w.gen = 0;
  if (n == -2) return kWalkBusy;
  if (n < 0 || !key) return kWalkEnd;
  if (after && !beyond(x, after, reinterpret_cast<uint8_t*>(key), dir)) {
    damaged(t->d.name, x.ext, "key order");
    return kWalkDamaged;
  }
  w.leaves.assign(w.leaves.size(), false);
  w.dir = dir;
  if (!enterLeaf(x, w, x.enode(x.st.posRoot), dir)) return kWalkDamaged;
  takePlace(x, w, x.st.posRoot, x.st.posSlot);
  if (keyout) *keyout = key;
  return n;
}

namespace {

// Holds the index header for a step of `w` from its place (inside a
// cursor's block or a transaction it is read and locked once for all): 0,
// and the caller releases it; else the walk's status, nothing held.
int32_t holdPlace(Ix& x, IndexWalk const& w, bool& blockHeld) {
  if (!w.gen) return kWalkStale;
  blockHeld = false;
  int32_t const rr = searchHold(x, false, blockHeld);
  if (rr == -2) return kWalkBusy;
  if (rr != 0) return kWalkDamaged;
  if (w.gen != x.st.gen || w.root >= x.st.nroot || w.slot >= x.ecount(w.root)) {
    if (!blockHeld) releaseRoot(x);
    return kWalkStale;
  }
  return 0;
}

}  // namespace

int32_t walkStep(s_table* t, int32_t number, IndexWalk& w, int32_t dir, char** keyout) {
  Ix x = ixOf(t, number);
  bool blockHeld = false;
  if (int32_t const held = holdPlace(x, w, blockHeld); held != 0) return held;
  SearchRelease release{x, blockHeld};
  int32_t r = w.root, s = w.slot;
  int32_t const from = x.enode(r);
  if (!step(x, r, s, dir)) return kWalkEnd;
  if (x.enode(r) != from && !enterLeaf(x, w, x.enode(r), dir)) return kWalkDamaged;
  if (readLeaf(x, x.enode(r)) != 0) return kWalkDamaged;
  uint8_t* k = x.st.leaf.data() + size_t(s) * x.slot();
  if (!beyond(x, w.key.data(), k, dir)) {
    damaged(t->d.name, x.ext, "key order");
    return kWalkDamaged;
  }
  takePlace(x, w, r, s);
  if (keyout) *keyout = reinterpret_cast<char*>(k);
  return ldlong(k + x.klen());
}

int32_t walkRun(s_table* t, int32_t number, IndexWalk& w, int32_t dir, int32_t most, int32_t* out, uint8_t* keys,
                int32_t& taken, WalkBound const* bound) {
  taken = 0;
  Ix x = ixOf(t, number);
  bool blockHeld = false;
  if (int32_t const held = holdPlace(x, w, blockHeld); held != 0) return held;
  SearchRelease release{x, blockHeld};
  int32_t r = w.root, s = w.slot;
  size_t const slot = size_t(x.slot());
  int32_t const klen = x.klen();
  // The key met before, which the next must lie beyond: the place's own
  // at first, then one in the current leaf, copied aside when the walk
  // leaves that leaf (whose buffer the next one takes).
  std::vector<uint8_t> carry(w.key);
  uint8_t const* prev = carry.data();
  bool moved = false;
  int32_t status = 0;
  while (taken < most) {
    int32_t const from = x.enode(r), r0 = r, s0 = s;
    if (!step(x, r, s, dir)) {
      r = r0, s = s0;
      status = kWalkEnd;
      break;
    }
    if (x.enode(r) != from) {
      if (prev != carry.data()) memcpy(carry.data(), prev, slot), prev = carry.data();
      if (!enterLeaf(x, w, x.enode(r), dir)) return kWalkDamaged;
    }
    if (readLeaf(x, x.enode(r)) != 0) return kWalkDamaged;
    uint8_t const* k = x.st.leaf.data() + size_t(s) * slot;
    if (!beyond(x, prev, k, dir)) {
      damaged(t->d.name, x.ext, "key order");
      return kWalkDamaged;
    }
    prev = k;
    moved = true;
    if (bound) {
      int32_t c = _KeyCmp(x.ip, reinterpret_cast<char const*>(k), bound->key);
      if (dir > 0 ? (bound->exclusive ? c >= 0 : c > 0) : (bound->exclusive ? c <= 0 : c < 0)) {
        status = kWalkEnd;
        break;
      }
    }
    memcpy(keys + size_t(taken) * slot, k, slot);
    out[taken++] = ldlong(k + klen);
  }
  if (moved) takePlace(x, w, r, s);
  return status;
}

uint64_t indexGeneration(s_table* t, int32_t number) { return ixOf(t, number).st.gen; }

bool indexUnchangedElsewhere(s_table* t, int32_t number) {
  Ix x = ixOf(t, number);
  uint8_t seen[8];
  return unchangedSince(x, seen);
}

bool indexHeldToEnd(s_table* t, int32_t number) {
  Ix x = ixOf(t, number);
  return x.st.held || x.st.txHold;
}

bool holdIndexForBlock(s_table* t, int32_t number) {
  Ix x = ixOf(t, number);
  if (x.st.blockHold || x.st.txHold || readRoot(x, 0) != 0) return false;
  x.st.blockHold = true;
  return true;
}

void releaseIndexForBlock(s_table* t, int32_t number) {
  Ix x = ixOf(t, number);
  if (!x.st.blockHold) return;
  x.st.blockHold = false;
  releaseRoot(x);
}

}  // namespace zxdb

using namespace zxdb;

extern "C" {

int32_t _AddKey(int32_t index, int32_t recno, char* record, int32_t) {
  s_table* t = recTable(index);
  if (!t || dbLowByte(index) >= t->nindexes) return 0;
  beginChange();
  return addKey(t, dbLowByte(index), recno, record);
}

int32_t _DelKey(int32_t index, int32_t recno, char const* record) {
  s_table* t = recTable(index);
  if (!t || dbLowByte(index) >= t->nindexes) return -1;
  beginChange();
  return delKey(t, dbLowByte(index), recno, record);
}

int32_t _FindKey(void const* caller, int32_t index, char const* record, int32_t mode, int32_t nparts, char** keyout,
                 int32_t lockmode) {
  s_table* t = recTable(index);
  if (!t || dbLowByte(index) >= t->nindexes) return -1;
  return findKey(caller, t, dbLowByte(index), record, mode, nparts, keyout, lockmode);
}

int32_t SetIndexCache(int32_t index, int32_t kilobytes) {
  s_table* t = recTable(index);
  if (!t || dbLowByte(index) >= t->nindexes || kilobytes < 0) return -1;
  Ix x = ixOf(t, dbLowByte(index));
  int32_t entries = int32_t(std::min<int64_t>(int64_t(kilobytes) * 1024 / x.node(), 65536));
  if (entries == int32_t(x.st.ncache.size())) return 0;
  if (x.ip->file && readLeaf(x, 0) != 0) return -1;
  x.st.ncache.assign(size_t(entries), NodeEntry{});
  for (NodeEntry& e : x.st.ncache) e.buf.assign(size_t(x.node()), 0);
  return 0;
}

}  // extern "C"
