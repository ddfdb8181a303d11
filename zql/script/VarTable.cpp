// Script variables (see VarTable.h).
#include "VarTable.h"

#include <zfound/Assert.h>

#include <algorithm>

namespace {
// The process-wide table, which stays null until setZqlVarTable is called.
ZqlVarTable* theTable = nullptr;
}  // namespace

ZqlVarTable* zqlVarTable() { return theTable; }
void setZqlVarTable(ZqlVarTable* table) { theTable = table; }

// The table owns each entry through a raw pointer.
VarTable::~VarTable() {
  for (Entry* e : entries_) delete e;
}

// A binary search over entries_, which are kept sorted by cmp. For example, with botmarg and
// debug, "c" gives index 1 with found false.
size_t VarTable::locate(String const& name, bool& found) const {
  auto const at = std::lower_bound(entries_.begin(), entries_.end(), name,
                                   [](auto const& e, String const& n) { return cmp(e->name, n) < 0; });
  found = at != entries_.end() && cmp((*at)->name, name) == 0;
  return size_t(at - entries_.begin());
}

AnyValue const* VarTable::getVariable(String const& name) const {
  bool found;
  size_t at = locate(name, found);
  return found ? &entries_[at]->value : nullptr;
}

void VarTable::defineVariable(String const& name, AnyValue const& value) {
  bool found;
  size_t at = locate(name, found);
  // Names are unique, so defining an existing one is an assertion failure.
  ZF_ASSERT(!found);
  Entry* e = new Entry;
  e->name = name;
  e->value.set(value);
  // Inserting at the lower_bound index keeps entries_ sorted.
  entries_.insert(entries_.begin() + long(at), e);
}

int32_t VarTable::setVariable(String const& name, AnyValue const& value) {
  bool found;
  size_t at = locate(name, found);
  // setVariable never creates a variable; callers fall back to defineVariable.
  if (!found) return -1;
  entries_[at]->value.set(value);
  return 0;
}

void VarTable::deleteVariable(String const& name) {
  bool found;
  size_t at = locate(name, found);
  if (!found) return;
  delete entries_[at];
  // Erasing shifts the later entries down, so the vector stays sorted.
  entries_.erase(entries_.begin() + long(at));
}

ZqlVarTable::ZqlVarTable() {
  defineVariable(String("botmarg"), AnyValue(2));
  defineVariable(String("debug"), AnyValue(String()));
  defineVariable(String("flength"), AnyValue(66));
  defineVariable(String("footing"), AnyValue(String("\t-#P-")));
  defineVariable(String("fwidth"), AnyValue(80));
  defineVariable(String("glabelx"), AnyValue(String()));
  defineVariable(String("glabely"), AnyValue(String()));
  defineVariable(String("gstitle"), AnyValue(String()));
  defineVariable(String("gtitle"), AnyValue(String()));
  defineVariable(String("heading"), AnyValue(String("zql\t\t#D")));
  defineVariable(String("leftmarg"), AnyValue(0));
  defineVariable(String("ncopies"), AnyValue(1));
  defineVariable(String("topmarg"), AnyValue(2));
}
