// The macro table (see MacTable.h).
#include "MacTable.h"

#include "Msgs.h"

#include <zfound/Assert.h>
#include <zfound/Format.h>

#include <algorithm>
#include <cstring>

namespace {

// The process's one table: createMacrosTab sets it, deleteMacrosTab deletes and clears it, and
// macTable hands it out, null in between.
MacTable* theTable = nullptr;

// Orders by raw bytes as memcmp does, over the shorter length, and then puts the shorter name
// first, so "AB" sorts before "ABC" and "Z" before "a"; a null String compares as empty.
int byteCompare(String const& a, String const& b) {
  long la = a.isNull() ? 0 : a.length(), lb = b.isNull() ? 0 : b.length();
  int c = std::memcmp(la ? toCharPtr(a) : "", lb ? toCharPtr(b) : "", size_t(la < lb ? la : lb));
  if (c != 0) return c;
  return la < lb ? -1 : la > lb ? 1 : 0;
}

}  // namespace

String expansionLimitText() {
  return formatText(toCharPtr(Msgs::error(String("MACROLIMIT"))), MacTable::kMaxExpansions,
                    int32_t(MacTable::kMaxExpandedText));
}

MacTable* macTable() { return theTable; }

MacTable* createMacrosTab() {
  ZF_ASSERT(theTable == nullptr);
  theTable = new MacTable;
  return theTable;
}

void deleteMacrosTab() {
  ZF_ASSERT(theTable != nullptr);
  delete theTable;
  theTable = nullptr;
}

// Binary search over the sorted list: the index of the first name not below `name`, with `found`
// set when that one equals it, so add can insert there and keep the order.
size_t MacTable::locate(String const& name, bool& found) const {
  auto const at = std::lower_bound(macros_.begin(), macros_.end(), name,
                                   [](auto const& e, String const& n) { return byteCompare(e.name, n) < 0; });
  found = at != macros_.end() && byteCompare(at->name, name) == 0;
  return size_t(at - macros_.begin());
}

int32_t MacTable::add(String const& name, String const& text) {
  bool found;
  size_t at = locate(name, found);
  if (found) {
    macros_[at].text = text;
    return 0;
  }
  // Only a new name counts against the limit; replacing the text of one of the 64 still works.
  if (int32_t(macros_.size()) >= kMaxMacros) return -1;
  macros_.insert(macros_.begin() + long(at), Macro{name, text});
  return 0;
}

int32_t MacTable::get(String const& name, String& text) const {
  bool found;
  size_t at = locate(name, found);
  if (!found) return -1;
  text = macros_[at].text;
  return 0;
}
