// Attribute zones: sorted, non-overlapping blocks of attribute bits between
// two text cursors. Setting or removing bits over a range first splits the
// zones at the range's ends, so every zone is then wholly inside or outside
// the range; gaps inside the range become zones when bits are set.
#include <winkit/Text.h>

#include <zfound/StdStreams.h>

#include <algorithm>

namespace {

constexpr long kEndCol = 0x7fffffff;

int cmpPos(long l1, long c1, long l2, long c2) {
  if (l1 != l2) return l1 < l2 ? -1 : 1;
  if (c1 != c2) return c1 < c2 ? -1 : 1;
  return 0;
}

int cmpPos(TextCursor const& a, TextCursor const& b) { return cmpPos(a.line(), a.column(), b.line(), b.column()); }

// An invalid cursor counts as a line of length 0, so the step helpers below move it by whole
// lines.
long lineLength(TextCursor const& c) { return c.valid() ? c.value().length() : 0; }

// The position after c: the next column, or the next line's column 0 when
// that passes the line's end.
void stepAfter(TextCursor& c) {
  // On a line of length 5, column 3 steps to column 4, but column 4 steps to column 0 of the next
  // line; an empty line always steps to the next line.
  if (c.column() + 1 < lineLength(c)) {
    c.goToCol(c.column() + 1);
  } else {
    c.next(1);
    c.goToCol(0);
  }
}

// The position before c: the previous column, or the last character of the
// line above when c stands in column 0.
void stepBefore(TextCursor& c) {
  if (c.column() > 0) {
    c.goToCol(c.column() - 1);
  } else if (c.line() > 0) {
    c.next(-1);
    // The max keeps column 0 when the line above is empty, where length minus one would give -1.
    c.goToCol(std::max(lineLength(c) - 1, 0L));
  }
}

}  // namespace

AttributeZones::AttributeZones() : cacheValid_(false), cacheIsGap_(false), cacheIndex_(0) { zones_.reserve(20); }

AttributeZones::~AttributeZones() = default;

void AttributeZones::reAlloc(long n) {
  // Only ever grows the capacity, never shrinks it.
  if (n >= static_cast<long>(zones_.capacity())) zones_.reserve(static_cast<size_t>(n));
}

// Binary search on zone begins. It returns the index of a zone beginning exactly at b.begin,
// otherwise the complement of the insertion point: with zones beginning at (0,0) and (2,0),
// searching (1,0) ends with lo 1 and returns ~1, which is -2.
long AttributeZones::find(AttributeBlock const& b) const {
  long lo = 0, hi = count() - 1;
  while (lo <= hi) {
    long mid = (lo + hi) / 2;
    int c = cmpPos(zones_[mid]->begin, b.begin);
    if (c == 0) return mid;
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return ~lo;
}

// A zone with the same begin is overwritten in place. Anything else is inserted at the position
// find reports, so the order by begin is kept, though overlap is not checked.
void AttributeZones::add(AttributeBlock const& b) {
  invalidate();
  long i = find(b);
  if (i >= 0) {
    *zones_[i] = b;
    return;
  }
  if (count() + 1 >= static_cast<long>(zones_.capacity())) reAlloc(count() + 10);
  zones_.insert(zones_.begin() + ~i, std::make_unique<AttributeBlock>(b));
}

void AttributeZones::del(long i) {
  if (i < 0 || i >= count()) return;
  invalidate();
  zones_.erase(zones_.begin() + i);
}

void AttributeZones::clear() {
  invalidate();
  zones_.clear();
}

// Because zones are sorted and disjoint, the last zone beginning at or before a position is the
// only one that can contain it; -1 means the position precedes every zone.
long AttributeZones::lastAtOrBefore(long line, long col) const {
  long lo = 0, hi = count() - 1, best = -1;
  while (lo <= hi) {
    long mid = (lo + hi) / 2;
    AttributeBlock const& z = *zones_[mid];
    if (cmpPos(z.begin.line(), z.begin.column(), line, col) <= 0) {
      best = mid;
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  return best;
}

// Makes at the first position of a zone. Zone (3,2)-(3,9) split at (3,5) becomes (3,2)-(3,4) plus
// (3,5)-(3,9). When at already begins the zone or lies past its end, nothing changes.
void AttributeZones::splitAt(TextCursor const& at) {
  long i = lastAtOrBefore(at.line(), at.column());
  if (i < 0) return;
  AttributeBlock& z = *zones_[i];
  if (cmpPos(z.begin, at) >= 0 || cmpPos(at, z.end) > 0) return;
  auto tail = std::make_unique<AttributeBlock>(at, z.end, z.attrib);
  z.end = at;
  stepBefore(z.end);
  // Keeps the head from ending before it begins after stepBefore crosses to a shorter line.
  if (cmpPos(z.end, z.begin) < 0) z.end = z.begin;
  zones_.insert(zones_.begin() + i + 1, std::move(tail));
}

// Makes to the last position of a zone: (3,2)-(3,9) with to (3,5) becomes (3,2)-(3,5) plus
// (3,6)-(3,9).
void AttributeZones::splitAfter(TextCursor const& to) {
  long i = lastAtOrBefore(to.line(), to.column());
  if (i < 0) return;
  AttributeBlock& z = *zones_[i];
  if (cmpPos(to, z.end) >= 0) return;
  TextCursor start(to);
  stepAfter(start);
  if (cmpPos(start, z.end) > 0) {  // the rest lies past the line's end
    z.end = to;
    return;
  }
  auto tail = std::make_unique<AttributeBlock>(start, z.end, z.attrib);
  z.end = to;
  zones_.insert(zones_.begin() + i + 1, std::move(tail));
}

long AttributeZones::splitRange(TextCursor const& from, TextCursor const& to) {
  invalidate();
  // splitAt runs first because, when both ends fall in one zone, splitAfter must split the tail
  // that splitAt created.
  splitAt(from);
  splitAfter(to);
  long i = lastAtOrBefore(from.line(), from.column());
  // After the splits, a zone found beginning before from ends before it, so the range starts at
  // the next index.
  if (i < 0 || cmpPos(zones_[i]->begin, from) < 0) ++i;
  return i;
}

// pos is the first position of the range not yet covered. Each zone in the range gains bits, and
// each gap before a zone becomes a new zone holding only bits.
bool AttributeZones::setAttribute(TextCursor from, TextCursor const& to, int32_t bits) {
  if (cmpPos(from, to) > 0) return false;
  long i = splitRange(from, to);
  TextCursor pos(from);
  while (i < count() && cmpPos(zones_[i]->begin, to) <= 0) {
    AttributeBlock& z = *zones_[i];
    if (cmpPos(pos, z.begin) < 0) {
      TextCursor gapEnd(z.begin);
      stepBefore(gapEnd);
      // Skips the gap when stepping back from the zone's begin lands before pos, so no zone ends
      // before it begins.
      if (cmpPos(pos, gapEnd) <= 0) {
        zones_.insert(zones_.begin() + i, std::make_unique<AttributeBlock>(pos, gapEnd, bits));
        // Moves i back onto the zone the gap preceded.
        ++i;
      }
    }
    AttributeBlock& cur = *zones_[i];
    cur.attrib |= bits;
    pos = cur.end;
    stepAfter(pos);
    ++i;
  }
  // Covers what remains after the last zone, up to and including to.
  if (cmpPos(pos, to) <= 0) zones_.insert(zones_.begin() + i, std::make_unique<AttributeBlock>(pos, to, bits));
  return true;
}

bool AttributeZones::delAttribute(TextCursor from, TextCursor const& to, int32_t bits) {
  if (cmpPos(from, to) > 0) return false;
  long i = splitRange(from, to);
  while (i < count() && cmpPos(zones_[i]->begin, to) <= 0) {
    zones_[i]->attrib &= ~bits;
    // A zone left with no bits is erased, and i stays put because the next zone slides into its
    // place.
    if (zones_[i]->attrib == 0)
      zones_.erase(zones_.begin() + i);
    else
      ++i;
  }
  return true;
}

// Returns the bits at a position and sets lastCol to the last column of this line where they hold
// unchanged. The cache remembers the run (a zone, or the gap before zone k) found last, so a
// left-to-right scan skips the binary search until it leaves that run.
int32_t AttributeZones::getAttribute(TextCursor const& at, long& lastCol) {
  if (zones_.empty() || !at.valid()) {
    lastCol = kEndCol;
    return 0;
  }
  long line = at.line(), col = at.column();
  // The run as positions: a zone, or the gap between two zones.
  auto runOf = [&](bool gap, long k, long& bl, long& bc, long& el, long& ec) {
    if (!gap) {
      AttributeBlock const& z = *zones_[k];
      bl = z.begin.line(), bc = z.begin.column(), el = z.end.line(), ec = z.end.column();
      return;
    }
    // Gap k precedes zone k: gap 0 starts at the text's start, and gap count() reaches past every
    // line.
    if (k == 0) {
      bl = 0, bc = 0;
    } else {
      TextCursor s(zones_[k - 1]->end);
      stepAfter(s);
      bl = s.line(), bc = s.column();
    }
    if (k >= count()) {
      el = kEndCol, ec = kEndCol;
    } else {
      AttributeBlock const& z = *zones_[k];
      // A zone beginning at column 0 leaves the gap ending at the end of the previous line.
      if (z.begin.column() > 0)
        el = z.begin.line(), ec = z.begin.column() - 1;
      else
        el = z.begin.line() - 1, ec = kEndCol;
    }
  };
  long bl, bc, el, ec;
  bool hit = false;
  // The cached index is checked against the current zone count before it is used.
  if (cacheValid_ && cacheIndex_ <= count() && (cacheIsGap_ || cacheIndex_ < count())) {
    runOf(cacheIsGap_, cacheIndex_, bl, bc, el, ec);
    hit = cmpPos(bl, bc, line, col) <= 0 && cmpPos(line, col, el, ec) <= 0;
  }
  if (!hit) {
    long i = lastAtOrBefore(line, col);
    AttributeBlock const* z = i >= 0 ? zones_[i].get() : nullptr;
    if (z && cmpPos(line, col, z->end.line(), z->end.column()) <= 0) {
      cacheIsGap_ = false;
      cacheIndex_ = i;
    } else {
      cacheIsGap_ = true;
      cacheIndex_ = i + 1;
    }
    cacheValid_ = true;
    runOf(cacheIsGap_, cacheIndex_, bl, bc, el, ec);
  }
  // Zone (2,3)-(2,7) queried at (2,5) gives lastCol 7; zone (2,3)-(4,1) at the same spot gives
  // kEndCol, because the run continues onto later lines.
  lastCol = el == line ? ec : kEndCol;
  return cacheIsGap_ ? 0 : zones_[cacheIndex_]->attrib;
}

void AttributeZones::debug() const {
  stdOut << "Table limit : " << count() << "\n";
  for (auto const& z : zones_)
    stdOut << "  " << z->begin.line() << "," << z->begin.column() << " - " << z->end.line() << "," << z->end.column()
           << " : " << static_cast<long>(z->attrib) << "\n";
  stdOut << flush;
}

// False when either bound has no list; both ends are inclusive.
bool AttributeZones::inZone(TextCursor const& at, TextCursor const& begin, TextCursor const& end) {
  if (!begin.list() || !end.list()) return false;
  return cmpPos(begin, at) <= 0 && cmpPos(at, end) <= 0;
}
