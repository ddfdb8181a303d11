// The shared page cache: sizing, lookup, victim choice, write-back and its
// checks. See CacheBuffer.h for the buffer states and invariants.
#include <blkfile/CacheBuffer.h>

#include <blkfile/BlockedFile.h>
#include <blkfile/StorageEnv.h>

#include <zfound/Message.h>
#include <zfound/OutOfMemory.h>
#include <zfound/Portable.h>
#include <zfound/TimeStamp.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

using svstore::StorageEnv;

CacheBuffer* CacheBuffer::head = nullptr;
CacheBuffer* CacheBuffer::fhead = nullptr;
int32_t CacheBuffer::nLocked_ = 0;
int32_t CacheBuffer::cacheTabSize = 0;
int32_t CacheBuffer::pageSize_ = 0;
int32_t CacheBuffer::nExtra_ = 0;
int32_t CacheBuffer::nBuffers_ = 0;
bool CacheBuffer::warnedExtra_ = false;
bool CacheBuffer::writeFailed_ = false;
int32_t CacheBuffer::nModified_ = 0;

namespace {

constexpr int32_t kMinCacheKb = CacheBuffer::kMinKb;
constexpr int32_t kMaxCacheKb = CacheBuffer::kMaxKb;
// Buffers looked at from the cold end before falling back to any unpinned.
constexpr int32_t kVictimWindow = 3;

// The size of a huge page of the processor's address translation.
constexpr size_t kHugeBytes = size_t(2) << 20;

// A block of at least `bytes`, aligned to a huge page, so that the kernel
// may back it with huge pages where it does so on its own; freed with
// std::free. The block is not advised for huge pages: an advised fault may
// compact memory before it returns, milliseconds per chunk, and a server
// touches its whole cache while it starts.
void* hugeAlloc(size_t bytes) {
  size_t const whole = (bytes + kHugeBytes - 1) / kHugeBytes * kHugeBytes;
  void* p = std::aligned_alloc(kHugeBytes, whole);
  if (p == nullptr) zfOutOfMemory(whole);
  return p;
}

// The lookup of the ring's blocks by (file serial, block). Open addressing
// with linear probing over a power-of-two array of slots, each holding its
// key beside the buffer: a lookup reads one or two adjacent slots and no
// buffer, where a chained table reads a node and a buffer per step. The
// table is kept at most half full (it grows when extra buffers are made);
// a removal shifts the rest of its run back, so there are no tombstones.
//
// Invariants: every entry lies in the run that starts at its home slot
// (no empty slot between the two); no two entries have the same key;
// `used` counts the entries.
class PageTable {
public:
  // An empty table for about n entries.
  explicit PageTable(int32_t n) { allocate(capacityFor(n)); }
  ~PageTable() { std::free(slots_); }
  PageTable(PageTable const&) = delete;
  PageTable& operator=(PageTable const&) = delete;

  CacheBuffer* find(uint32_t serial, int32_t block) const {
    for (uint32_t i = home(serial, block);; i = (i + 1) & mask_) {
      Slot const& s = slots_[i];
      if (s.buf == nullptr) return nullptr;
      if (s.serial == serial && s.block == block) return s.buf;
    }
  }

  // Enters b under its key; an entry of the same key is replaced.
  void add(CacheBuffer* b) {
    if (2 * (used_ + 1) > mask_ + 1) grow();
    uint32_t i = home(b->fileSerial, b->block);
    for (; slots_[i].buf != nullptr; i = (i + 1) & mask_) {
      if (slots_[i].serial == b->fileSerial && slots_[i].block == b->block) {
        slots_[i].buf = b;
        return;
      }
    }
    slots_[i] = Slot{b->fileSerial, b->block, b};
    ++used_;
  }

  // Removes b (by its key; by a scan when its key was changed while it was
  // entered). Nothing when b is not in the table.
  void del(CacheBuffer* b) {
    uint32_t i = home(b->fileSerial, b->block);
    for (; slots_[i].buf != b; i = (i + 1) & mask_) {
      if (slots_[i].buf == nullptr) {
        for (i = 0; i <= mask_ && slots_[i].buf != b; ++i) {}
        if (i > mask_) return;
        break;
      }
    }
    // Backward shift: each later entry of the run whose home does not lie
    // cyclically in (hole, its slot] moves into the hole.
    uint32_t hole = i;
    for (uint32_t j = (hole + 1) & mask_; slots_[j].buf != nullptr; j = (j + 1) & mask_) {
      uint32_t h = home(slots_[j].serial, slots_[j].block);
      bool stays = hole <= j ? (hole < h && h <= j) : (hole < h || h <= j);
      if (stays) continue;
      slots_[hole] = slots_[j];
      hole = j;
    }
    slots_[hole].buf = nullptr;
    --used_;
  }

  int32_t entries() const { return int32_t(used_); }

private:
  struct Slot {
    uint32_t serial = 0;
    int32_t block = 0;
    CacheBuffer* buf = nullptr;  // null: empty
  };

  // Fibonacci hashing of the 64-bit key: the top bits of the product.
  uint32_t home(uint32_t serial, int32_t block) const {
    uint64_t k = (uint64_t(serial) << 32) | uint32_t(block);
    return uint32_t((k * 0x9E3779B97F4A7C15ull) >> shift_);
  }

  // The power of two (at least 16) that holds n entries at most half full.
  static uint32_t capacityFor(int32_t n) {
    uint32_t c = 16;
    while (c < 2u * uint32_t(n > 0 ? n : 1)) c *= 2;
    return c;
  }

  void allocate(uint32_t capacity) {
    size_t const bytes = size_t(capacity) * sizeof(Slot);
    slots_ = static_cast<Slot*>(bytes >= kHugeBytes / 2 ? hugeAlloc(bytes) : std::malloc(bytes));
    if (slots_ == nullptr) zfOutOfMemory(bytes);
    for (uint32_t i = 0; i < capacity; ++i) new (&slots_[i]) Slot;
    mask_ = capacity - 1;
    shift_ = 64;
    for (uint32_t c = capacity; c > 1; c /= 2) --shift_;
    used_ = 0;
  }

  void grow() {
    Slot* old = slots_;
    uint32_t const n = mask_ + 1;
    allocate(2 * n);
    for (uint32_t i = 0; i < n; ++i)
      if (old[i].buf != nullptr) add(old[i].buf);
    std::free(old);
  }

  Slot* slots_ = nullptr;
  uint32_t mask_ = 0;
  uint32_t shift_ = 64;
  uint32_t used_ = 0;
};

PageTable* pages = nullptr;

// Memory of many equal slots, carved from chunks of 2 MB aligned to 2 MB
// (hugeAlloc), which the kernel may back with huge pages. The cache's
// buffers and their pages come from two such pools: side by side rather
// than strewn between each other, the ring's links lie in a few megabytes
// and the pages in few chunks, so a lookup, a move in the ring and a page
// read miss the processor's address translation far less often. Slots are handed out
// and taken back one by one; the chunks are given back when no slot is
// out, and only then may the slot size change. A pool has no destructor:
// it may be used until the process ends.
class SlotPool {
public:
  void* take(size_t size) {
    size_t const slot = (std::max(size, sizeof(FreeSlot)) + 63) / 64 * 64;
    if (live_ == 0 && slot != slot_) {
      release();
      slot_ = slot;
    }
    SV_ASSERT(slot <= slot_, "slot <= slot_");
    if (free_ == nullptr) grow();
    FreeSlot* f = free_;
    free_ = f->next;
    ++live_;
    return f;
  }

  void give(void* p) {
    FreeSlot* f = static_cast<FreeSlot*>(p);
    f->next = free_;
    free_ = f;
    if (--live_ == 0) release();
  }

private:
  struct FreeSlot {
    FreeSlot* next;
  };

  void grow() {
    size_t const bytes = std::max(kHugeBytes, slot_);
    char* c = static_cast<char*>(hugeAlloc(bytes));
    if (!chunks_) chunks_ = new std::vector<char*>;
    chunks_->push_back(c);
    size_t const n = bytes / slot_;
    for (size_t i = n; i-- > 0;) {
      FreeSlot* f = reinterpret_cast<FreeSlot*>(c + i * slot_);
      f->next = free_;
      free_ = f;
    }
  }

  void release() {
    if (chunks_)
      for (char* c : *chunks_) std::free(c);
    if (chunks_) chunks_->clear();
    free_ = nullptr;
  }

  FreeSlot* free_ = nullptr;
  std::vector<char*>* chunks_ = nullptr;  // made at the first chunk, kept for the process
  size_t slot_ = 0;
  int64_t live_ = 0;
};

SlotPool bufferPool;  // the CacheBuffer objects
SlotPool pagePool;    // their pages

// Calls fn for each buffer of the ring, from the head toward the cold end.
// fn may take the buffer it is given out of the ring (a release) and must
// change nothing else in it.
template <class Fn>
void forEachInRing(Fn fn) {
  CacheBuffer* b = CacheBuffer::head;
  if (!b) return;
  CacheBuffer* const last = b->prev;
  for (;;) {
    CacheBuffer* next = b->next;
    bool const end = b == last || next == nullptr;
    fn(b);
    if (end) return;
    b = next;
  }
}

}  // namespace

CacheBuffer::~CacheBuffer() {
  if (data) pagePool.give(data);
}

void* CacheBuffer::operator new(size_t size) { return bufferPool.take(size); }

void CacheBuffer::operator delete(void* p) {
  if (p) bufferPool.give(p);
}

int CacheBuffer::cmp(CacheBuffer const* x, CacheBuffer const* y) {
  if (x->fileSerial != y->fileSerial) return x->fileSerial < y->fileSerial ? -1 : 1;
  if (x->block != y->block) return x->block < y->block ? -1 : 1;
  return 0;
}

CacheBuffer* CacheBuffer::make() {
  CacheBuffer* b = new CacheBuffer;
  // The cache's page size, which init fixes while any buffer exists.
  b->data = static_cast<char*>(pagePool.take(size_t(pageSize_)));
  std::memset(b->data, 0, size_t(pageSize_));
  ++nBuffers_;
  return b;
}

void CacheBuffer::resize(int32_t n) {
  cacheTabSize = n;
  while (nBuffers_ < n) {
    CacheBuffer* b = make();
    b->chain = fhead;
    fhead = b;
  }
  nExtra_ = nBuffers_ > n ? nBuffers_ - n : 0;
  trimExtras();
  // The table is sized for every buffer that exists, pinned ones included.
  delete pages;
  pages = new PageTable(nBuffers_);
  forEachInRing([](CacheBuffer* b) { pages->add(b); });
}

void CacheBuffer::trimExtras() {
  while (nExtra_ > 0 && fhead) {
    CacheBuffer* b = fhead;
    fhead = b->chain;
    delete b;
    --nBuffers_;
    --nExtra_;
  }
}

bool CacheBuffer::init(int32_t kb) {
  if (kb < kMinCacheKb || kb > kMaxCacheKb || cacheTabSize > 0) return false;
  int32_t p = StorageEnv::cachePageSize() / 1024;
  if (p <= 0 || (nBuffers_ > 0 && pageSize_ != StorageEnv::cachePageSize())) return false;
  pageSize_ = StorageEnv::cachePageSize();
  int32_t n = kb / p;
  if (kb % p != 0) {
    if (n * p <= 63) ++n;
    warning(appMsg("CORRECTCACHESIZE"), n * p);
  }
  resize(n);
  return true;
}

bool CacheBuffer::setSize(int32_t kb) {
  // Refused before the present cache is let go, so a refusal changes nothing.
  if (kb < kMinCacheKb || kb > kMaxCacheKb) return false;
  cleanUp();
  return init(kb);
}

void CacheBuffer::cleanUp() {
  if (nBuffers_ == 0) return;
  flushAll(nullptr, true);
  // Free buffers go; what stays in the ring (pinned, or dirty after a
  // failed write) is kept and given back as it comes free.
  cacheTabSize = 0;
  nExtra_ = nBuffers_;
  trimExtras();
  if (nBuffers_ == 0) {
    delete pages;
    pages = nullptr;
    head = nullptr;
    fhead = nullptr;
    nLocked_ = 0;
    nExtra_ = 0;
    warnedExtra_ = false;
  }
}

CacheBuffer* CacheBuffer::find(BlockedFile* f, int32_t block) {
  if (!pages || !f) return nullptr;
  return pages->find(f->serial(), block);
}

CacheBuffer* CacheBuffer::getFree() {
  if (!pages) return nullptr;
  if (fhead) {
    CacheBuffer* b = fhead;
    fhead = b->chain;
    b->chain = nullptr;
    warnedExtra_ = false;
    return b;
  }
  if (head) {
    // The window: the coldest few buffers, a clean one at once, else the
    // first dirty one seen.
    CacheBuffer* start = head->prev;
    CacheBuffer* c = start;
    CacheBuffer* firstDirty = nullptr;
    int32_t looked = 0;
    do {
      CacheBuffer* warmer = c->prev;
      if (!c->locked) {
        if (!c->mod && c->freeTail()) {
          warnedExtra_ = false;
          return c;
        }
        if (c->mod && !firstDirty) firstDirty = c;
      }
      c = warmer;
    } while (++looked < kVictimWindow && c != start);
    if (firstDirty && firstDirty->freeTail()) {
      warnedExtra_ = false;
      return firstDirty;
    }
    // Then on from where the window stopped, any buffer that can be freed.
    while (c != start) {
      CacheBuffer* warmer = c->prev;
      if (!c->locked && c->freeTail()) {
        warnedExtra_ = false;
        return c;
      }
      c = warmer;
    }
  }
  // Every buffer is pinned (or cannot be written back): one more buffer
  // keeps the server going; it is given back when a buffer comes free.
  if (!warnedExtra_) {
    warning(appMsg("CACHEALLPINNED"), cacheTabSize);
    warnedExtra_ = true;
  }
  ++nExtra_;
  return make();
}

CacheBuffer* CacheBuffer::readBuffer(BlockedFile* f, int32_t block) {
  int32_t page = StorageEnv::cachePageSize();
  int64_t at = f->blockToOffset(block);
  int32_t remaining = f->bsize();
  CacheBuffer* first = getFree();
  if (!first) return nullptr;
  CacheBuffer* cur = first;
  int32_t off = 0;
  bool ok = true;
  for (;;) {
    int32_t len = remaining > page ? page : remaining;
    cur->offset = off;
    cur->mod = false;
    cur->locked = false;
    std::memset(cur->data, 0, page);
    // Bytes past the end of the file read as zero: a block never written.
    int64_t got = f->OsFile::read(cur->data, at + off, len);
    if (got < 0) ok = false;
    remaining -= len;
    off += len;
    if (remaining <= 0) break;
    CacheBuffer* more = getFree();
    if (!more) {
      ok = false;
      break;
    }
    cur->chain = more;
    cur = more;
  }
  cur->chain = nullptr;
  if (!ok) {
    first->bfile = nullptr;
    first->addToFree();
    return nullptr;
  }
  first->bfile = f;
  first->fileSerial = f->serial();
  first->block = block;
  first->addBuffer();
  pages->add(first);
  return first;
}

bool CacheBuffer::writePage(int64_t at, int32_t len) {
  int64_t n = bfile->OsFile::write(data, at, len);
  return n == len;
}

bool CacheBuffer::flush() {
  if (!mod) return true;
  SV_ASSERT(bfile != nullptr, "bfile != (0)");
  int32_t page = StorageEnv::cachePageSize();
  int64_t at = bfile->blockToOffset(block);
  int32_t remaining = bfile->bsize();
  bool ok = true;
  for (CacheBuffer* c = this; c && remaining > 0; c = c->chain) {
    int32_t len = remaining > page ? page : remaining;
    c->bfile = bfile;
    if (!c->writePage(at + c->offset, len)) ok = false;
    remaining -= len;
  }
  if (ok && remaining > 0) ok = false;  // the chain was cut short
  if (!ok) {
    writeFailed_ = true;
    if (bfile->writeFailureDue()) {
      String name = bfile->nameExt();
      warning(appMsg("CACHEWRITEFAILED"), &name, block);
    }
    return false;
  }
  mod = false;
  return true;
}

void CacheBuffer::reRead() {
  SV_ASSERT(bfile != nullptr, "bfile != (0)");
  SV_ASSERT(bfile->bsize() <= StorageEnv::cachePageSize(), "bfile->bsize <= Server::cachePageSize()");
  int64_t at = bfile->blockToOffset(block);
  std::memset(data, 0, StorageEnv::cachePageSize());
  bfile->OsFile::read(data, at, bfile->bsize());
  mod = false;
}

bool CacheBuffer::freeTail() {
  if (locked) return false;
  if (!flush()) return false;
  if (pages && next) pages->del(this);
  if (next) delBuffer();
  if (chain) {
    chain->addToFree();
    chain = nullptr;
  }
  bfile = nullptr;
  return true;
}

bool CacheBuffer::free() {
  if (mod && !flush()) return false;
  if (!freeTail()) return false;
  addToFree();
  return true;
}

void CacheBuffer::addToFree() {
  CacheBuffer* end = this;
  for (CacheBuffer* c = this; c; c = c->chain) {
    if (c->locked) {
      c->locked = false;
      --nLocked_;
    }
    c->bfile = nullptr;
    c->mod = false;
    end = c;
  }
  end->chain = fhead;
  fhead = this;
  trimExtras();
}

void CacheBuffer::_markAsLastUsed() {
  SV_ASSERT(next != nullptr && prev != nullptr, "next != (0) && prev != (0)");
  SV_ASSERT(head != this, "head != this");
  prev->next = next;
  next->prev = prev;
  next = head;
  prev = head->prev;
  head->prev->next = this;
  head->prev = this;
  head = this;
}

void CacheBuffer::addBuffer() {
  SV_ASSERT(prev == nullptr && next == nullptr, "prev == (0) && next == (0)");
  if (!head) {
    next = prev = this;
  } else {
    next = head;
    prev = head->prev;
    head->prev->next = this;
    head->prev = this;
  }
  head = this;
}

void CacheBuffer::delBuffer() {
  SV_ASSERT(next != nullptr && prev != nullptr, "next != (0) && prev != (0)");
  if (bfile) bfile->clearMicroCache();
  if (next == this) {
    head = nullptr;
  } else {
    prev->next = next;
    next->prev = prev;
    if (head == this) head = next;
  }
  next = prev = nullptr;
  bfile = nullptr;
}

void CacheBuffer::unlock() {
  unpin();
  // While the cache holds buffers beyond its size, a page that comes free
  // is written back and its buffer given up.
  if (nExtra_ > 0 && bfile && next) free();
}

int32_t CacheBuffer::flushAll(BlockedFile* f, bool release) {
  int32_t count = 0;
  forEachInRing([&](CacheBuffer* b) {
    if (f && b->bfile != f) return;
    if (b->mod) ++count;
    if (!b->flush()) return;
    if (release && !b->locked) b->free();
  });
  return count;
}

void CacheBuffer::flushSome(int32_t n) {
  if (n <= 0 || !head) return;
  CacheBuffer* start = head->prev;
  CacheBuffer* b = start;
  int32_t written = 0;
  do {
    CacheBuffer* p = b->prev;
    if (b->mod && b->flush()) ++written;
    b = p;
  } while (written < n && b != start);
}

int32_t CacheBuffer::nFree() {
  int32_t n = 0;
  for (CacheBuffer* b = fhead; b && n <= nBuffers_; b = b->chain) ++n;
  return n;
}

int32_t CacheBuffer::nUsed() {
  int32_t n = 0;
  forEachInRing([&](CacheBuffer* b) {
    for (CacheBuffer* c = b; c && n <= nBuffers_; c = c->chain) ++n;
  });
  return n;
}

String CacheBuffer::descr() const {
  if (!bfile) return String("File: (none), blk: ") + toString(block);
  char const* d = data + 8;
  TimeStamp ts;
  ts.load(d);
  return String("File: ") + bfile->nameExt() + ", blk: " + toString(block) + ", lk: " + toString(locked) +
         ", mod: " + toString(mod) + ", ts: " + ts.descr() + ", link1: " + toString(ldlong(data)) +
         ", link2: " + toString(ldlong(data + 4));
}

void CacheBuffer::list() {
  forEachInRing([](CacheBuffer* b) {
    String d = b->descr();
    warning(String("%S"), &d);
  });
}

bool CacheBuffer::checkCache() {
  bool ok = true;
  if (nLocked_ != 0) {
    warning(appMsg("CACHEPINNED"), nLocked_);
    ok = false;
  }
  if (head) {
    CacheBuffer* prv = head->prev;
    CacheBuffer* aux = head;
    int32_t steps = 0;
    do {
      if (!aux || aux->prev != prv || steps > nBuffers_) {
        warning(appMsg("CACHEBADRING"));
        return false;
      }
      prv = aux;
      aux = aux->next;
      ++steps;
    } while (aux != head);
  }
  std::vector<CacheBuffer*> v;
  int32_t dirty = 0;
  forEachInRing([&](CacheBuffer* b) {
    v.push_back(b);
    dirty += b->mod ? 1 : 0;
  });
  if (dirty != nModified_) {
    warning(appMsg("CACHEBADRING"));
    ok = false;
  }
  std::sort(v.begin(), v.end(), [](CacheBuffer* a, CacheBuffer* b) { return cmp(a, b) < 0; });
  for (size_t i = 1; i < v.size(); ++i) {
    if (cmp(v[i - 1], v[i]) == 0) {
      String a = v[i - 1]->descr();
      String b = v[i]->descr();
      warning(String("A duplicated block was found in the cache\n%S\n%S"), &a, &b);
      ok = false;
    }
  }
  return ok;
}

int32_t CacheBuffer::discardFile(BlockedFile* f) {
  int32_t n = 0;
  forEachInRing([&](CacheBuffer* b) {
    if (b->bfile != f) return;
    if (pages) pages->del(b);
    b->mod = false;
    b->delBuffer();
    b->addToFree();
    ++n;
  });
  if (n > 0) {
    String name = f->nameExt();
    warning(appMsg("CACHEDISCARDED"), n, &name);
  }
  return n;
}
