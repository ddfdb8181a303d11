// SvSchema: the schema list, the tables array, file names, privileges in
// memory, enumerations in memory and the listings. The catalog rows that
// change a schema are in SchemaRows.cpp.
#include <svcatalog/SvSchema.h>

#include <algorithm>
#include <memory>
#include <vector>

#include <sindex/SvIndex.h>
#include <svcatalog/CatalogDefs.h>
#include <svcatalog/CatalogEnv.h>
#include <svcatalog/SchemaNames.h>
#include <svcatalog/SvField.h>
#include <svcatalog/SvTabRep.h>
#include <svcatalog/SvTable.h>
#include <zfound/Connection.h>
#include <zfound/Exception.h>
#include <zfound/Message.h>

using svcatalog::CatalogEnv;

// Head of the singly linked list of schemas, chained through next_. pushOnList puts each schema at
// the front, so find and the listings visit the schemas from the most recently pushed back to the
// first.
SvSchema* SvSchema::schemaHead = nullptr;

namespace {

bool sameText(String const& a, String const& b) { return cmp(a, b) == 0; }

// Case-blind comparison of two names (ASCII letters).
bool sameNameAnyCase(String const& a, String const& b) {
  // A null name counts as length 0, so it equals the empty name. Only a to z are folded to upper
  // case; every other byte must match exactly. For example, "Colors" and "COLORS" both have length
  // 6 and fold to the same letters, so they match.
  long const na = a.isNull() ? 0 : a.length(), nb = b.isNull() ? 0 : b.length();
  if (na != nb) return false;
  for (long i = 0; i < na; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = char(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = char(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

// Sort key of a representation: temporary tables last, then by instance.
int64_t sortKey(SvTabRep const* t) {
  // A null entry gets a key above the key of a temporary table, so it sorts after every temporary
  // table. All temporary tables share one key, so the stable sort keeps them in the order they
  // were added.
  if (t == nullptr) return int64_t(1) << 40;
  return t->isTemp() ? int64_t(0x7fffffff) : int64_t(t->instId());
}

}  // namespace

// Sets the same three fields as setData and also reserves room for eight tables and eight
// enumerations. Reserving changes only capacity, not the contents of either list.
void SvSchema::init(String const& descr, int32_t owner, int32_t id) {
  descr_ = descr;
  owner_ = owner;
  id_ = id;
  tables_.reserve(8);
  enums_.reserve(8);
}

void SvSchema::pushOnList() {
  // Prepending makes this schema the first one that find and the listings meet.
  next_ = schemaHead;
  schemaHead = this;
}

void SvSchema::addStats() {
  // Appends one statistics object for each of the stat types 9 and 10 to the list that getSObjs
  // returns. The unique_ptr moves ownership into that list.
  for (int32_t t = 9; t <= 10; ++t) {
    auto s = std::make_unique<GServObjStats>();
    s->statType(GServObjStats::sttype(t));
    getSObjs().push_back(std::move(s));
  }
}

SvSchema* SvSchema::find(String const& name) {
  // Linear walk from the head: the first schema whose name matches exactly wins, and null means no
  // schema has that name.
  for (SvSchema* s = schemaHead; s != nullptr; s = s->next_)
    if (sameText(s->name_, name)) return s;
  return nullptr;
}

// For example, a dbase_ of "/data" and the name "sales" give "/data/sales".
String SvSchema::directory() const { return dbase_ + "/" + name_; }

String SvSchema::qualifiedName() const {
  String const server = CatalogEnv::serverName();
  // Without a server name the result is just the schema name; with one it is prefixed, for example
  // "srv.sales".
  return server.isNull() ? name_ : server + "." + name_;
}

void SvSchema::setData(String const& descr, int32_t owner, int32_t id) {
  descr_ = descr;
  owner_ = owner;
  id_ = id;
}

bool SvSchema::allowed(int32_t user, int32_t group, int32_t priv) const {
  // The owner is passed along so that the privilege set can judge the owner apart from other
  // users.
  return privs_.allowed(owner_, user, group, priv);
}

// ---- tables ----------------------------------------------------------------

void SvSchema::addTable(SvTabRep* t) {
  // A null table is ignored. Each add re-sorts the list, so persistent tables stay in instance
  // order ahead of temporary ones. nTabs_ counts each add and each delTable removal.
  if (t == nullptr) return;
  tables_.push_back(t);
  ++nTabs_;
  sortTables();
}

void SvSchema::delTable(SvTabRep* t) {
  // Only the first occurrence is removed, and nothing changes when the table is absent. Erasing
  // keeps the remaining order, so no re-sort is needed.
  auto it = std::find(tables_.begin(), tables_.end(), t);
  if (it == tables_.end()) return;
  tables_.erase(it);
  --nTabs_;
}

void SvSchema::sortTables() {
  // Called again by SvTabRep::setData when a table gets a new instance number, because the
  // instance is the sort key.
  std::stable_sort(tables_.begin(), tables_.end(),
                   [](SvTabRep const* a, SvTabRep const* b) { return sortKey(a) < sortKey(b); });
}

// An index outside 0..tablesDim()-1 gives null.
SvTabRep* SvSchema::table(int32_t i) const { return i >= 0 && i < tablesDim() ? tables_[size_t(i)] : nullptr; }

SvTabRep* SvSchema::findTabRep(String const& name) const {
  // Temporary tables are searched too. A persistent table comes before them in the sorted list, so
  // it wins over a temporary table of the same name.
  for (SvTabRep* t : tables_)
    if (t != nullptr && sameText(t->name(), name)) return t;
  return nullptr;
}

SvTabRep* SvSchema::findTabRep(ObjectId const& id) const {
  for (SvTabRep* t : tables_)
    if (t != nullptr && !t->isTemp() && t->classId() == id.classId() && t->instId() == id.instId()) return t;
  return nullptr;
}

int32_t SvSchema::nTables() const {
  int32_t n = 0;
  for (SvTabRep const* t : tables_)
    if (t != nullptr && !t->isTemp()) ++n;
  return n;
}

bool SvSchema::belongs(String const& file) const {
  // True when any table holds the name as its data file or as one of its index files.
  for (SvTabRep const* t : tables_)
    if (t != nullptr && t->belongs(file)) return true;
  return false;
}

// A name is taken by a table, by a file waiting for its deferred removal,
// and by any file of the schema's directories: a file left there is never
// opened as a new table's (its records would become the new table's).
String SvSchema::newFileName(String const& name, String const& ext) {
  return svcatalog::newFileName(name, ext, [this](String const& f) {
    return belongs(f) || CatalogEnv::belongsDeferUnlink(f, name_) || CatalogEnv::fileExists(f, name_);
  });
}

// ---- enumerations in memory --------------------------------------------------

SvEnum* SvSchema::findEnum(String const& name) const {
  for (SvEnum* e : enums_)
    if (sameNameAnyCase(e->name(), name)) return e;
  return nullptr;
}

SvEnum* SvSchema::enumAt(int32_t n) const { return n >= 0 && n < nEnums() ? enums_[size_t(n)] : nullptr; }

int32_t SvSchema::addEnum(String const& name) {
  // A duplicate is only warned about and is still added. findEnum then returns the earlier
  // enumeration of that name.
  if (findEnum(name) != nullptr) warning(String("Enumeration '") + name + "' added twice to schema " + name_);
  return addEnum(new SvEnum(name));
}

int32_t SvSchema::addEnum(SvEnum* e) {
  // The enumeration becomes owned by the schema, and delEnum deletes it. The returned position is
  // the number that addEnumItem and enumAt take.
  enums_.push_back(e);
  return nEnums() - 1;
}

int32_t SvSchema::addEnumItem(int32_t number, String const& name, int32_t value) {
  SvEnum* e = enumAt(number);
  // -1 means the enumeration number is out of range; otherwise the result is whatever addItem
  // returns.
  if (e == nullptr) return -1;
  return e->addItem(name, value);
}

bool SvSchema::delEnum(String const& name) {
  for (size_t i = 0; i < enums_.size(); ++i) {
    // Matching here is exact, unlike the case-blind findEnum.
    if (sameText(enums_[i]->name(), name)) {
      delete enums_[i];
      // Later enumerations shift down by one. For example, after removing number 1 of three, the
      // former number 2 becomes number 1.
      enums_.erase(enums_.begin() + long(i));
      return true;
    }
  }
  warning(String("Enumeration '") + name + "' is not in schema " + name_);
  return false;
}

bool SvSchema::checkEnum(String const& name, std::vector<std::pair<String, int32_t>> const& items) {
  using svcatalog::Cat;
  using svcatalog::IntegrCol::Value;
  // A highest-value name counts as having no name. Only the first error is kept for the caller to
  // report.
  if (name.isNull() || name.isHighest()) {
    keepFirstError(InvalidData(String("enumeration name is empty")));
    return false;
  }
  if (!svcatalog::columnFits(Cat::Integr, Value, name)) return false;
  if (items.size() > size_t(kMaxEnumItems)) {
    keepFirstError(InvalidData(String("enumeration '") + name + "' has more than 9999 items"));
    return false;
  }
  for (auto const& [item, value] : items) {
    if (item.isNull() || item.isHighest()) {
      keepFirstError(InvalidData(String("enumeration '") + name + "' has an item without a name"));
      return false;
    }
    if (!svcatalog::columnFits(Cat::Integr, Value, item)) return false;
    // The bounds are inclusive: exactly -kMaxEnumValue or kMaxEnumValue passes.
    if (value < -kMaxEnumValue || value > kMaxEnumValue) {
      keepFirstError(InvalidData(String("enumeration '") + name + "' item '" + item + "' = " + toString(value) +
                                 " is outside -9999..9999"));
      return false;
    }
  }
  return true;
}

bool SvSchema::getEnumInfo(String const& enumName, String const& itemName, int32_t*& values) {
  // values is nulled first, so every false return leaves it null.
  values = nullptr;
  SvEnum const* e = findEnum(enumName);
  if (e == nullptr) return false;
  if (!itemName.isNull()) {
    int32_t const v = e->itemValue(itemName);
    if (v == SvEnum::kNoValue) return false;
    // A single item is returned in a one-element array allocated here with new[], which this
    // method hands to the caller and does not keep.
    values = new int32_t[1]{v};
    return true;
  }
  values = e->itemsValues();
  return values != nullptr;
}

void SvSchema::sendEnums(Connection* c) const {
  *c << int32_t(nEnums());
  for (SvEnum const* e : enums_) {
    *c << e->name() << int32_t(e->nItems());
    for (int32_t i = 0; i < e->nItems(); ++i) *c << e->item(i)->name() << e->item(i)->value();
  }
}

// ---- whole-schema passes -------------------------------------------------------

bool SvSchema::verify(bool exhaustive, bool setAside, bool atStart) {
  // Turns false only for unsound tables that stay in service, meaning catalog tables or any table
  // when setAside is off. A table set aside below leaves the result true.
  bool ok = true;
  for (SvTabRep* t : tables_) {
    // Temporary tables and tables already set aside are not checked again.
    if (t == nullptr || t->isTemp() || !t->damage().isNull()) continue;
    // Both run, so that the log says everything found.
    bool const sound = t->verify(exhaustive);
    // The filled check runs only at start and never for catalog tables.
    bool const filled = !atStart || isCatalogRep(t) || t->verifyFilled();
    if (sound && filled) continue;
    if (!setAside || isCatalogRep(t)) {
      ok = false;
      continue;
    }
    // Which file is to blame; where judging finds nothing more, the two
    // disagree on something the judgement does not look at.
    if (!t->judgeFiles(exhaustive) || !t->damage().isNull()) continue;
    String const name = name_ + "." + t->name();
    t->setDamage(String("table ") + name +
                 " is damaged: its index and data files disagree; it is not served until the server rebuilds its "
                 "indexes (ombrel --rebuild-indexes " +
                 name + ")");
    // The message is given the qualified name twice.
    warning(appMsg("DAMAGEDTABLE"), toCharPtr(name), toCharPtr(name));
  }
  return ok;
}

void SvSchema::walkIndexesWhole(int64_t budget) {
  // Spends a byte budget over all schemas: whole tables first, smallest first, then single index
  // files of the tables that did not fit. For example, with budget 100 and tables of 30, 50 and 80
  // bytes, the first two are judged (20 left) and the third goes to the index pass.
  struct Files {
    int64_t bytes;
    SvTabRep* table;
  };
  // The cast to 64 bits before multiplying keeps large files from overflowing a 32-bit product.
  auto fileBytes = [](BlockedFile* f) { return int64_t(f->last()) * f->recordLength(); };
  std::vector<Files> tables;
  for (SvSchema* s = schemaHead; s != nullptr; s = s->next_)
    for (SvTabRep* t : s->tables_) {
      // Only persistent, non-catalog tables with a current (-1) attachment are considered. A
      // table's size is its data file plus its non-temporary index files.
      SvTable* const att = t != nullptr && !t->isTemp() && !s->isCatalogRep(t) ? t->attachment(-1) : nullptr;
      if (att == nullptr) continue;
      int64_t bytes = fileBytes(t);
      for (int32_t i = 0; i < att->nIndexSlots(); ++i)
        if (SvIndex* ix = att->index(i); ix != nullptr && !ix->isTemporary()) bytes += fileBytes(ix->indRep());
      tables.push_back(Files{bytes, t});
    }
  std::stable_sort(tables.begin(), tables.end(), [](Files const& a, Files const& b) { return a.bytes < b.bytes; });
  std::vector<SvTabRep*> left;
  for (Files const& f : tables) {
    // Sizes ascend and a skipped table leaves the budget unchanged, so once one table does not
    // fit, none after it fits either.
    if (f.bytes > budget) {
      left.push_back(f.table);
      continue;
    }
    budget -= f.bytes;
    f.table->judgeFiles(true);
  }
  // The tables too big to judge whole: their smaller index files walked.
  struct Walk {
    int64_t bytes;
    SvTabRep* table;
    SvIndex* index;
  };
  std::vector<Walk> walks;
  for (SvTabRep* t : left) {
    SvTable* const att = t->attachment(-1);
    for (int32_t i = 0; i < att->nIndexSlots(); ++i)
      if (SvIndex* ix = att->index(i); ix != nullptr && !ix->isTemporary())
        walks.push_back(Walk{fileBytes(ix->indRep()), t, ix});
  }
  std::stable_sort(walks.begin(), walks.end(), [](Walk const& a, Walk const& b) { return a.bytes < b.bytes; });
  for (Walk const& w : walks) {
    // Index files ascend too, so the first one that does not fit ends the pass.
    if (w.bytes > budget) break;
    budget -= w.bytes;
    w.table->judgeFiles(false, w.index);  // nothing more once the table is set aside
  }
}

bool SvSchema::hasTableSetAside() const {
  return std::any_of(tables_.begin(), tables_.end(),
                     [](SvTabRep const* t) { return t != nullptr && !t->damage().isNull(); });
}

bool SvSchema::newVers() {
  bool ok = true;
  for (SvTabRep* t : tables_)
    if (t != nullptr && !t->isTemp() && !t->newVers()) ok = false;
  return ok;
}

void SvSchema::unifyLocks(Client* c, svcatalog::LockObject*& lock) {
  // The same lock pointer, passed by reference, goes to each table in turn, so a table sees what
  // the earlier tables left in it.
  for (SvTabRep* t : tables_)
    if (t != nullptr) t->unifyLocks(c, lock);
}

void SvSchema::nLocks(int32_t& tabLocks, int32_t& recLocks) const {
  // Both totals are zeroed first, so the caller's old values never leak into the sums.
  tabLocks = recLocks = 0;
  for (SvTabRep const* t : tables_) {
    if (t == nullptr) continue;
    int32_t a = 0, b = 0;
    t->nLocks(a, b);
    tabLocks += a;
    recLocks += b;
  }
}

void SvSchema::listLocks() const {
  for (SvTabRep const* t : tables_)
    if (t != nullptr) t->listLocks();
}

// ---- listings ----------------------------------------------------------------

void SvSchema::listSchemas() {
  warning(String("---------- Schema List ------------"));
  for (SvSchema* s = schemaHead; s != nullptr; s = s->next_) warning(String("Schema: '") + s->name_ + "'");
  warning(String("-----------------------------------"));
}

void SvSchema::printPrivs() {
  for (SvSchema* s = schemaHead; s != nullptr; s = s->next_) {
    warning(String("Privileges for schema ") + s->name_);
    s->privs_.print();
    for (SvTabRep const* t : s->tables_)
      if (t != nullptr) t->printPrivs();
  }
}

void SvSchema::listContents() const {
  for (SvTabRep const* t : tables_)
    if (SvTable const* a = t != nullptr ? t->attachment(-1) : nullptr; a != nullptr) a->listContents();
}

void SvSchema::listTables() const {
  warning(String("---------- Table List ------------"));
  for (SvTabRep const* t : tables_)
    if (t != nullptr) warning(String(" - ") + t->name());
  warning(String("----------------------------------"));
}

void SvSchema::getMethInfo(String& out) {
  // Centres the text in 50 columns and puts any odd space on the right. For example, 21 characters
  // give 14 spaces on the left and 15 on the right. Text of 50 or more characters gets no padding.
  // The line ends with a newline.
  String text = name_ + "(" + objType() + ")";
  long const n = text.length();
  long const left = n < 50 ? (50 - n) / 2 : 0;
  long const right = n < 50 ? 50 - n - left : 0;
  out = String(std::string(size_t(left), ' ').c_str()) + text + String(std::string(size_t(right), ' ').c_str()) + "\n";
}
