// Input histories and their text and binary forms (see StrHistory.h).
#include <winkit/StrHistory.h>

#include <winkit/ScrollMenu.h>

#include <zfound/Assert.h>
#include <zfound/Portable.h>
#include <zfound/Stream.h>

#include <cstdlib>
#include <utility>

namespace {

// Stands in for '\n' inside entries in the text form, where each entry takes exactly one line.
constexpr char kNewlineMark = '\x01';
// Length written in the binary form for a highest entry, which has no characters after its length.
constexpr int32_t kHighLen = 2147483647;

// The parameter is taken by value, so pruning never changes the caller's string.
String trimmed(String s) { return s.prune(); }

// s with every occurrence of byte `from` turned into `to`.
String translate(String const& s, char from, char to) {
  if (s.isNull() || s.index(from) < 0) return s;
  String out = s;
  for (long i = 0; i < out.length(); ++i)
    if (out[i] == from) out.setChar(to, i);
  return out;
}

// A capacity line: decimal digits only, 1..65,535; else -1.
long parseCapacity(String const& line) {
  // Empty text and text longer than 10 characters are rejected before any digit is read; "300"
  // gives 300, while "0" and "12a" give -1.
  if (line.isNull() || line.length() > 10) return -1;
  long v = 0;
  for (long i = 0; i < line.length(); ++i) {
    char c = line[i];
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  return v >= 1 && v <= StrHistory::kMaxCapacity ? v : -1;
}

}  // namespace

// A capacity of zero or less gives no slots, and every slot starts out null.
StrHistory::StrHistory(long capacity) : entries_(static_cast<size_t>(capacity > 0 ? capacity : 0)) {}

StrHistory::~StrHistory() = default;

String StrHistory::entry(long i) const {
  // Indexes outside 0..capacity-1 give a null string.
  return i >= 0 && i < capacity() ? entries_[static_cast<size_t>(i)] : String();
}

StrHistory& StrHistory::operator<<(String const& s) {
  long cap = capacity();
  if (s.isNull() || cap == 0) return *this;
  // Entries are compared in their pruned form, but s is stored as given.
  String key = trimmed(s);
  long found = -1;
  for (long i = 0; i < cap; ++i)
    if (!entries_[static_cast<size_t>(i)].isNull() && cmp(trimmed(entries_[static_cast<size_t>(i)]), key) == 0) {
      found = i;
      break;
    }
  // A duplicate moves to the front and the entries above it shift down one slot; a new string
  // pushes out the last slot. With capacity 3 and entries [a, b, null], adding c gives [c, a, b],
  // and adding a after that gives [a, c, b].
  long from = found >= 0 ? found : cap - 1;
  bool dropped = found < 0 && !entries_[static_cast<size_t>(from)].isNull();
  for (long i = from; i > 0; --i) entries_[static_cast<size_t>(i)] = entries_[static_cast<size_t>(i - 1)];
  entries_[0] = s;
  // count_ grows only when a new string filled an empty slot.
  if (found < 0 && !dropped && count_ < cap) ++count_;
  return *this;
}

bool StrHistory::replace(std::vector<String>&& entries) {
  entries_ = std::move(entries);
  // The capacity becomes the vector's size, and count_ is recounted from its non-null slots.
  count_ = 0;
  for (auto const& e : entries_)
    if (!e.isNull()) ++count_;
  return true;
}

bool StrHistory::store(OutputStream& out) const {
  out << capacity() << '\n';
  // The text form is the capacity line followed by one line per slot.
  for (auto const& e : entries_) out << translate(e, '\n', kNewlineMark) << '\n';
  return true;
}

bool StrHistory::load(InputStream& in) {
  String line;
  in.get(line, '\n');
  long cap = parseCapacity(line);
  // A bad capacity line returns false before the current entries are touched; lines missing at end
  // of file leave their slots null.
  if (cap < 0) return false;
  std::vector<String> entries(static_cast<size_t>(cap));
  for (auto& e : entries) {
    if (in.eof()) break;
    String text;
    in.get(text, '\n');
    e = translate(text, kNewlineMark, '\n');
  }
  return replace(std::move(entries));
}

long StrHistory::storeLength() const {
  // 4 bytes for the capacity and, per slot, a 4-byte length plus its characters (only the length
  // for a highest entry), the layout that the binary load reads.
  long n = 4;
  for (auto const& e : entries_) n += e.isHighest() ? 4 : e.length() + 4;
  return n;
}

void StrHistory::store(char*& pos) const {
  stlong(static_cast<int32_t>(capacity()), pos);
  pos += 4;
  for (auto const& e : entries_) e.store(pos);
}

bool StrHistory::load(char const*& pos, char const* end) {
  char const* p = pos;
  // Any short, out-of-range or truncated data returns false with both pos and the entries
  // unchanged; pos moves only after the whole history has been read.
  if (!p || end - p < 4) return false;
  int32_t cap = ldlong(p);
  p += 4;
  if (cap < 1 || cap > kMaxCapacity) return false;
  std::vector<String> entries(static_cast<size_t>(cap));
  for (auto& e : entries) {
    if (end - p < 4) return false;
    int32_t len = ldlong(p);
    if (len == kHighLen) {
      e = String(static_cast<long>(kHighLen), static_cast<char const*>(nullptr));
      p += 4;
      continue;
    }
    // Lengths over 65535, and lengths that would run past end, are rejected.
    if (len < 0 || len > 65535 || end - p - 4 < len) return false;
    e = String(static_cast<long>(len), p + 4);
    p += 4 + len;
  }
  pos = p;
  return replace(std::move(entries));
}

ExtStrHistory& ExtStrHistory::operator<<(String const& s) {
  StrHistory::operator<<(s);
  // Adding a string restarts browsing from before the newest entry.
  currpos_ = -1;
  return *this;
}

String ExtStrHistory::operator--() {
  // currpos_ -1 means nothing is being browsed; each call moves one entry older and stops, without
  // moving, at the end or at a null slot.
  long next = currpos_ + 1;
  if (next >= capacity() || entries_[static_cast<size_t>(next)].isNull()) return String();
  currpos_ = next;
  return entries_[static_cast<size_t>(next)];
}

String ExtStrHistory::operator++() {
  // Moving newer from the newest entry, or from none, returns null and resets browsing.
  if (currpos_ <= 0) {
    currpos_ = -1;
    return String();
  }
  ZF_ASSERT(currpos_ > 0);
  --currpos_;
  return entries_[static_cast<size_t>(currpos_)];
}

bool StrHistory::execute(String& out) {
  // An empty history opens no menu; out is set only when an entry is chosen.
  if (count_ == 0) return false;
  StringMenu menu(String(), entries_.data(), capacity(), -1, -1, -1);
  if (menu.execute(0) < 0 || menu.currOpt() < 0) return false;
  out = entry(menu.currOpt());
  return true;
}

bool ExtStrHistory::execute(String& out) {
  helpAsked_ = false;
  if (count_ == 0) return false;
  ExtStringMenu menu("Query Selector", entries_.data(), capacity(), infoHeight_, 19, 20, 50);
  menu.helpEnds();
  // Shown for the whole choice, so Tab toggles the panel without the menu
  // closing in between.
  menu.display(-1, -1);
  bool chosen = false;
  for (;;) {
    long r = menu.execute(0);
    // Key 146 only toggles the info panel; the highlight is put back on the last item, and the
    // loop goes on.
    if (r == 0 && menu.lastKey() == 146) {
      menu.dispinfo(menu.infoShown() ? 1 : 0);
      menu.setCurrent(menu.lastItem(), false);
      continue;
    }
    // Key 148 asks for help, and no entry is chosen in that case.
    helpAsked_ = menu.lastKey() == 148;
    long i = menu.currOpt();
    if (r == 0 && i >= 0 && !helpAsked_) {
      out = entry(i);
      // Browsing with -- and ++ goes on from the chosen entry.
      currpos_ = i;
      chosen = true;
    }
    break;
  }
  menu.unDisplay();
  return chosen;
}
