// Growable pointer arrays, their cursors and the sorted-table search.
//
// Invariants: storage holds capacityFor(dimension) entries (a whole number
// of steps) and is null exactly when that capacity is 0; entries from the
// dimension up to the capacity are null; every index from a caller is checked
// before it is used.
#include <zfound/PtrArray.h>
#include <zfound/OutOfMemory.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include <zfound/Assert.h>

namespace {

// Largest number of entries an array may hold: keeps every capacity and
// byte-count computation far from overflow.
constexpr long kMaxEntries = LONG_MAX / long(sizeof(void*)) / 4;

}  // namespace

// The step is forced to at least 1, so capacityFor never divides by zero. A negative or oversized
// n makes reAlloc refuse, and the array then starts empty with null storage.
BasePtrArray::BasePtrArray(long n, long stp) : dimension(0), step(stp < 1 ? 1 : stp), data(nullptr) { reAlloc(n); }

BasePtrArray::BasePtrArray(BasePtrArray const& a) : dimension(0), step(a.step), data(nullptr) {
  // Only the live entries are copied. reAlloc has already nulled the slots between the dimension
  // and the capacity.
  if (reAlloc(a.dimension) && a.dimension > 0) std::memcpy(data, a.data, size_t(a.dimension) * sizeof(void*));
}

BasePtrArray& BasePtrArray::operator=(BasePtrArray const& a) {
  if (this == &a) return *this;
  // Storage is freed before the step changes. If it were not, the old capacity would not be a
  // multiple of the new step, and capacityFor(dimension) would no longer match the storage.
  reAlloc(0);
  step = a.step;
  if (reAlloc(a.dimension) && a.dimension > 0) std::memcpy(data, a.data, size_t(a.dimension) * sizeof(void*));
  return *this;
}

BasePtrArray::~BasePtrArray() { reAlloc(0); }

// Rounds n up to a whole number of steps. With step 8, n = 1..8 gives 8 and n = 9 gives 16. Zero
// or a negative n gives 0.
long BasePtrArray::capacityFor(long n) const {
  if (n <= 0) return 0;
  return ((n + step - 1) / step) * step;
}

bool BasePtrArray::reAlloc(long n) {
  // A refused size leaves the dimension and the storage unchanged.
  if (n < 0 || n > kMaxEntries) return false;
  long oldCap = capacityFor(dimension);
  long newCap = capacityFor(n);
  if (newCap == oldCap) {
    // The capacity stays the same, so entries that fall out of the dimension are nulled in place.
    // With step 8, shrinking from 5 to 3 nulls entries 3 and 4 and keeps the storage.
    for (long i = n; i < dimension; ++i) data[i] = nullptr;
    dimension = n;
    return true;
  }
  void** fresh = nullptr;
  if (newCap > 0) {
    fresh = new (std::nothrow) void*[size_t(newCap)];
    if (fresh == nullptr) zfOutOfMemory(size_t(newCap) * sizeof(void*));
    long keep = n < dimension ? n : dimension;
    if (keep > 0) std::memcpy(fresh, data, size_t(keep) * sizeof(void*));
    // The copied prefix is min(n, dimension). Everything after it, up to the new capacity, starts
    // null.
    for (long i = keep; i < newCap; ++i) fresh[i] = nullptr;
  }
  delete[] data;
  data = fresh;
  dimension = n;
  return true;
}

// Returns the first null slot, or the dimension when there is none; add then grows the array by
// one.
long BasePtrArray::nextFree() const {
  for (long i = 0; i < dimension; ++i)
    if (data[i] == nullptr) return i;
  return dimension;
}

long BasePtrArray::add(void const* p) {
  long i = nextFree();
  // The array grows only when it has no hole. If reAlloc refuses, the result is -1 and nothing is
  // stored.
  if (i == dimension && !reAlloc(dimension + 1)) return -1;
  data[i] = const_cast<void*>(p);
  return i;
}

bool BasePtrArray::ins(long i, void const* p) {
  // i may equal the dimension, which appends.
  if (i < 0 || i > dimension) {
    reportIndex(i, dimension);
    return false;
  }
  if (!reAlloc(dimension + 1)) return false;
  // After reAlloc the dimension is already one larger. So dimension - 1 - i is the old count from
  // i on: old dimension 3 and i = 1 move entries 1 and 2 to 2 and 3.
  std::memmove(data + i + 1, data + i, size_t(dimension - 1 - i) * sizeof(void*));
  data[i] = const_cast<void*>(p);
  return true;
}

bool BasePtrArray::del(long i) {
  if (!isInRange(i)) {
    // The bound reported is the largest valid index.
    reportIndex(i, dimension - 1);
    return false;
  }
  std::memmove(data + i, data + i + 1, size_t(dimension - 1 - i) * sizeof(void*));
  data[dimension - 1] = nullptr;
  return reAlloc(dimension - 1);
}

// Unlike del(long), this only nulls the first matching slot. The dimension stays, and the hole is
// reused by a later add.
long BasePtrArray::del(void const* p) {
  long i = find(p);
  if (i >= 0) data[i] = nullptr;
  return i;
}

// Compares pointer identity and returns the first match, or -1.
long BasePtrArray::find(void const* p) const {
  for (long i = 0; i < dimension; ++i)
    if (data[i] == p) return i;
  return -1;
}

// Keeps the dimension and the storage; every slot becomes a hole for add.
void BasePtrArray::clear() {
  for (long i = 0; i < dimension; ++i) data[i] = nullptr;
}

void BasePtrArray::sort(PtrArrayCmp cmp) {
  // qsort hands cmp the addresses of two entries, not the entries themselves.
  if (data != nullptr && dimension > 1) std::qsort(data, size_t(dimension), sizeof(void*), cmp);
}

long BasePtrArray::find(void const* key, PtrArrayCmp cmp) const {
  if (data == nullptr) return -1;
  // The entries must already be sorted by the same cmp. The result is the index found, or the
  // complement of the insertion point.
  return locate(key, data, (unsigned long)dimension, sizeof(void*), cmp);
}

void BasePtrArray::reportIndex(long i, long hi) const { _outOfBounds(i, hi); }

void*& BasePtrArray::elemTest(long i) {
  if (isInRange(i)) return data[i];
  reportIndex(i, dimension);
  // An index out of range yields a reference to this shared slot, reset to null on each call. A
  // write through it reaches no array.
  static void* scratch;
  scratch = nullptr;
  return scratch;
}

void* BasePtrArray::elemTest(long i) const {
  if (isInRange(i)) return data[i];
  reportIndex(i, dimension);
  return nullptr;
}

// ---------------------------------------------------------------------------

BasePtrArrayScanner::BasePtrArrayScanner(BasePtrArray const& a) {
  // Starts on the first non-null entry. If there is none, it stands past the end.
  assign(a);
  goToFirst();
}

BasePtrArrayScanner::BasePtrArrayScanner(BasePtrArray const& a, GoToLast) {
  assign(a);
  goToLast();
}

void BasePtrArrayScanner::reset() {
  first = nullptr;
  current = 0;
  count = 0;
}

void BasePtrArrayScanner::assign(BasePtrArray const& a) {
  if (a.dim() <= 0 || a.entries() == nullptr) {
    reset();
    return;
  }
  // The scanner points into the array's own storage. A reAlloc that changes the capacity frees
  // that storage, so the array must not be resized while a scanner is in use.
  first = const_cast<void**>(a.entries());
  current = 0;
  count = a.dim();
}

void BasePtrArrayScanner::skipForward() {
  // Stops on a non-null entry, or when current leaves 0..count-1. Current equal to count means the
  // scanner is past the end.
  if (first == nullptr) return;
  while (current >= 0 && current < count && first[current] == nullptr) ++current;
}

void BasePtrArrayScanner::skipBackward() {
  // Moving backward, running off the start leaves current at -1.
  if (first == nullptr) return;
  while (current >= 0 && current < count && first[current] == nullptr) --current;
}

void BasePtrArrayScanner::goToFirst() {
  current = 0;
  skipForward();
}

void BasePtrArrayScanner::goToLast() {
  // On an empty array count is 0, so current becomes -1.
  current = count - 1;
  skipBackward();
}

void BasePtrArrayScanner::goTo(long i) {
  current = i;
  skipForward();
}

BasePtrArrayScanner& BasePtrArrayScanner::operator+=(long n) {
  // Clamped at LONG_MAX rather than wrapping. The value is then out of range, so skipForward
  // leaves it there.
  if (n > LONG_MAX - current)
    current = LONG_MAX;
  else
    current += n;
  skipForward();
  return *this;
}

BasePtrArrayScanner& BasePtrArrayScanner::operator-=(long n) {
  // Clamps at LONG_MIN instead of wrapping below it.
  if (current < LONG_MIN + n)
    current = LONG_MIN;
  else
    current -= n;
  skipBackward();
  return *this;
}

// ---------------------------------------------------------------------------

namespace {

// The search itself, over a comparison on element indexes.
template <class Compare>
long locateBy(unsigned long n, Compare compare) {
  if (n == 0) return -1;
  // The limit keeps the doubling of p below from overflowing.
  if (n > (unsigned long)LONG_MAX / 2) return -1;
  long p = 1;
  while ((unsigned long)p <= n) p <<= 1;
  long step = p / 2;
  long probe = step - 1;
  int r = 0;
  for (;;) {
    // A probe beyond the table counts as a key below the element there.
    r = (unsigned long)probe >= n ? -1 : compare(probe);
    if (r == 0) return probe;
    step >>= 1;
    if (step == 0) break;
    // r > 0 means the key sorts after the element probed, so the search moves right.
    probe += r > 0 ? step : -step;
  }
  // Complement of the insertion point. For table 10,20,30,40,50 and key 35, the probes are 3
  // (r<0), 1 (r>0) and 2 (r>0), so the result is ~3. Key 40 returns 3 at once.
  return r > 0 ? ~(probe + 1) : ~probe;
}

}  // namespace

long locate(char const* key, char const* base, unsigned long n, unsigned long size, int (*cmp)(char*, char*)) {
  if (base == nullptr || size == 0 || cmp == nullptr) return -1;
  // Keeps i * size inside LONG_MAX for every index below n.
  if (n > (unsigned long)LONG_MAX / size) return -1;
  return locateBy(
      n, [&](long i) { return cmp(const_cast<char*>(key), const_cast<char*>(base) + (unsigned long)i * size); });
}

long locate(void const* key, void const* base, unsigned long n, unsigned long size,
            int (*cmp)(void const*, void const*)) {
  if (base == nullptr || size == 0 || cmp == nullptr) return -1;
  if (n > (unsigned long)LONG_MAX / size) return -1;
  char const* b = static_cast<char const*>(base);
  return locateBy(n, [&](long i) { return cmp(key, b + (unsigned long)i * size); });
}
