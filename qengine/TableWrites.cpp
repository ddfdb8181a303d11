// The virtual table module "zdb": writes (xUpdate) through the database
// interface, the answers of the writes the database server has not given
// yet, and the undoing of a statement's changes.
#include "TableModule.h"

#include "ModuleTables.h"

// After the foundation: the interface's function TimeStamp hides the class.
#include <zfound/Exception.h>
#include <zfound/Format.h>
#include <zfound/MsgTable.h>
#include <zfound/Portable.h>

#include <dbm/DbInterface.h>
#include <zeph/Dict.h>
#include <zeph/Keys.h>
#include <zeph/Records.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <strings.h>
#include <unordered_set>
#include <vector>

namespace qengine {

namespace {

using namespace vtab;

// A table written through the database server whose writes it has not
// answered yet (-1 none): record writes are sent without waiting for an
// answer, so a refusal reaches the client only with its next request that
// waits for one.
int32_t unanswered = -1;

// Notes a write of `table` the database may not have answered yet.
void wrote(int32_t table) {
  if (overServerLibrary()) unanswered = table;
}

// An add sent ahead whose answer is not taken yet.
struct AddAhead {
  uint32_t number = 0;  // Change::ahead
  int32_t table = 0;    // the table's handle
  uint32_t ticket = 0;  // the library's
  int32_t statement = 0;
  s_table const* t = nullptr;
  std::string name;   // the table as the statement names it
  std::string image;  // the record, to name its key when refused
};

// The adds sent ahead since forgetAdds.
struct AddsAhead {
  std::deque<AddAhead> owed;
  std::unordered_set<uint32_t> refused;
  std::optional<AddRefusal> first;
  uint32_t last = 0;  // the number given last
  bool inDoubt = false;
};

AddsAhead& addsAhead() {
  static AddsAhead adds;
  return adds;
}

// The record the session added last, for last_insert_rowid(). The local
// library answers an add with its record number; the database server
// answers an add later (an add sent ahead, when its answer is taken) or
// never (a plain add, which waits for no answer): its number is then found
// by the record's primary key when it is asked for, or when the session
// deletes or changes that record first.
struct LastAdd {
  int32_t table = -1;  // the table's handle; -1 none since the last was known
  std::string image;   // the record as added
  uint32_t ahead = 0;  // the add sent ahead (AddAhead::number), 0 none
  int64_t number = 0;  // the last record number known
};

LastAdd& lastAdd() {
  static LastAdd last;
  return last;
}

// Notes an add of the record `image` to `table`: `number` its record
// number, 0 when the database has not told it yet (`ahead`: the add sent
// ahead whose answer will).
void addedRecord(int32_t table, char const* image, size_t len, int64_t number, uint32_t ahead) {
  LastAdd& la = lastAdd();
  if (number > 0) {
    la.table = -1;
    la.number = number;
    return;
  }
  la.table = table;
  la.image.assign(image, len);
  la.ahead = ahead;
}

// ---- writes -----------------------------------------------------------------------------------

constexpr uint16_t kStampFlags = 0x40 | 0x80 | 0x100;
constexpr uint16_t kNotNull = 1;

// Reads record `recno` again into the table's own buffer by its primary
// key, locking it: 1, or -1 with the error set, or 0 when the statement's
// own OR REPLACE deleted it (there is nothing left to change, as for a
// table of the evaluator). The statement computed its change from the
// record as it read it: when another client changed the record since (its
// lock came later), the change would undo theirs, and fails instead.
int rereadLocked(ZTable* vt, int32_t recno) {
  if (vt->t->nindexes == 0) {
    fail(vt, vt->name + " has no index: its records are changed through a key only");
    return -1;
  }
  auto it = vt->host->seen.find({vt->handle, recno});
  char* buf = _GetTabBuff(vt->handle);
  if (it == vt->host->seen.end() || buf == nullptr) {
    fail(vt, "row " + std::to_string(recno) + " of " + vt->name + " was not read before its change");
    return -1;
  }
  for (auto const& gone : vt->host->replaced)
    if (gone.first == vt->handle && sameValues(vt, gone.second.data(), it->second.data())) {
      vt->host->seen.erase(it);
      return 0;
    }
  std::memcpy(buf, it->second.data(), it->second.size());
  Exception::last(Exception(0));
  int32_t const r = GetRecord(vt->handle, 1, lockFlags(), 0);
  if (r > 0) {
    // The database server may keep a changed record under a new number.
    if (sameValues(vt, it->second.data(), buf)) return 1;
    vt->host->stale = true;
    fail(vt, "a record of " + vt->name + " was changed by another user after the statement read it");
    return -1;
  }
  if (r == -2) {
    fail(vt, lastError(("a record of " + vt->name + " is locked by another user").c_str()));
    return -1;
  }
  if (r < 0 && Exception::last().code() != 0) {
    fail(vt, lastError("the record cannot be read"));
    return -1;
  }
  vt->host->stale = true;
  fail(vt, "a record of " + vt->name + " was deleted by another user after the statement read it");
  return -1;
}

// True when the primary key fields of the two records differ.
bool keyChanged(ZTable const* vt, char const* a, char const* b) {
  s_table const* t = vt->t;
  if (t->nindexes == 0 || t->indexes == nullptr || t->indexes[0].parts == nullptr) return false;
  s_index const& ip = t->indexes[0];
  for (int32_t j = 0; j < ip.d.nparts; ++j) {
    s_field const* f = partField(vt, ip.parts[j]);
    if (f == nullptr) continue;
    size_t const off = size_t(_FldAddr(f, const_cast<char*>(a), 0) - a);
    size_t const n = size_t(dbElemSize(f->d.f_itype, f->d.len)) * size_t(f->d.dim >= 2 ? f->d.dim : 1);
    if (std::memcmp(a + off, b + off, n) != 0) return true;
  }
  return false;
}

// The record number `recno` of the record in `buf`, which the statement
// deletes or changes: when it is the session's last add whose number is
// not known, that is its number.
void leavingRecord(ZTable const* vt, int32_t recno, char const* buf) {
  LastAdd& la = lastAdd();
  if (la.table != vt->handle || la.image.size() != size_t(vt->t->d.len) || keyChanged(vt, la.image.data(), buf)) return;
  la.table = -1;
  la.number = recno;
}

int constraint(ZTable* vt, std::string const& text);

// Sets element `elem` of `f` in `buf` to the field's default; false when
// it has none (its initial value is null).
bool toDefault(ZTable* vt, s_field const* f, int32_t elem, char* buf) {
  std::vector<char> initial(size_t(vt->t->d.len), 0);
  _InitDbRecord(vt->handle, initial.data());
  char* from = _FldAddr(f, initial.data(), elem);
  char* to = _FldAddr(f, buf, elem);
  if (from == nullptr || to == nullptr || _IsNull(f, initial.data(), elem)) return false;
  std::memcpy(to, from, size_t(dbElemSize(f->d.f_itype, f->d.len)));
  return true;
}

// A text value `v` for an enumerated field (field number `i` of the
// table, from 0) names one of its enumeration's items: `item` takes that
// item's value. False when the field is no enumerated one or the value no
// text or a text that reads as a number (stored as it is, a number the
// field's list checks); false with `error` set when the text names no
// item.
bool enumItem(ZTable const* vt, int32_t i, sqlite3_value* v, int32_t& item, std::string& error) {
  error.clear();
  if (sqlite3_value_type(v) != SQLITE_TEXT) return false;
  char const* name = _FldEnumName((vt->handle & 0xffff00) | (i + 1));
  s_schema const* sp = vt->t->schema;
  char items[1024];
  if (name == nullptr || *name == 0 || !_EnumItemsText(sp, name, items, sizeof items)) return false;
  char const* text = reinterpret_cast<char const*>(sqlite3_value_text(v));
  for (int32_t n = 0; sp->enums != nullptr && n < sp->d.nenums; ++n) {
    s_enum const& e = sp->enums[n];
    if (e.name == nullptr || std::strcmp(e.name, name) != 0) continue;
    for (int32_t k = 0; e.items != nullptr && k < e.nitems; ++k)
      if (text != nullptr && e.items[k].text != nullptr && strcasecmp(e.items[k].text, text) == 0) {
        item = e.items[k].value;
        return true;
      }
  }
  if (text != nullptr && *text != '\0') {
    char* end = nullptr;
    std::strtod(text, &end);
    while (end != nullptr && *end == ' ') ++end;
    if (end != text && end != nullptr && *end == '\0') return false;
  }
  char const* field = vt->t->fields[i].d.name != nullptr ? vt->t->fields[i].d.name : "?";
  error = std::string("the value for ") + field + " is no item of enumeration " + name + ": its items are " + items;
  return false;
}

// Stores the new values argv[0..] of every column into `buf` (`old`: the
// record before, null for an insert, whose columns the INSERT does not
// name keep their initial values).
int storeColumns(ZTable* vt, char* buf, char const* old, sqlite3_value** argv) {
  std::vector<char> probe;
  std::vector<std::string> const* named = old == nullptr ? vt->host->insertNamed : nullptr;
  for (size_t i = 0; i < vt->cols.size(); ++i) {
    Column const& col = vt->cols[i];
    s_field const* f = &vt->t->fields[col.field];
    if (named != nullptr && std::find(named->begin(), named->end(), vt->colNames[i]) == named->end()) continue;
    sqlite3_value* v = argv[i];
    // A column the UPDATE does not set keeps what the record holds.
    if (old != nullptr && sqlite3_value_nochange(v)) continue;
    bool const isNull = sqlite3_value_type(v) == SQLITE_NULL;
    std::string err;
    if ((f->d.flags & kStampFlags) != 0) {
      // Filled by the database: only its own value (or none) may come back.
      if (isNull) continue;
      if (old != nullptr) {
        probe.assign(old, old + vt->t->d.len);
        if (storeValue(f, probe.data(), col.elem, v, err) && std::memcmp(probe.data(), old, size_t(vt->t->d.len)) == 0)
          continue;
      }
      return fail(
          vt, std::string("field ") + (f->d.name ? f->d.name : "?") + " is filled by the database and cannot be set");
    }
    if (isNull && (f->d.flags & kNotNull) != 0 && old == nullptr) continue;  // its initial value
    // A change leaves a null that the record already held as it was (the
    // field was made not null after it was written).
    if (isNull && (f->d.flags & kNotNull) != 0 && _IsNull(f, old, col.elem)) continue;
    if (isNull && (f->d.flags & kNotNull) != 0) {
      // A constraint of the row: OR REPLACE gives the field its default
      // (and fails as OR ABORT when it has none).
      if (sqlite3_vtab_on_conflict(vt->db) == SQLITE_REPLACE && toDefault(vt, f, col.elem, buf)) continue;
      return constraint(vt, std::string("field ") + (f->d.name ? f->d.name : "?") + " may not be null");
    }
    // An enumerated field takes its items' names as well as their values.
    int32_t item = 0;
    char* at = _FldAddr(f, buf, col.elem);
    if (f->d.f_itype == DB_IT_LONG && at != nullptr && enumItem(vt, col.field, v, item, err)) {
      stlong(item, at);
      continue;
    }
    if (!err.empty()) return fail(vt, err);
    if (!storeValue(f, buf, col.elem, v, err, vt->host->exact)) return fail(vt, err);
  }
  return SQLITE_OK;
}

// Fails the row on a constraint (nothing of it is written yet): the
// statement's conflict clause decides what follows (Command.h).
int constraint(ZTable* vt, std::string const& text) {
  vt->host->conflict = sqlite3_vtab_on_conflict(vt->db);
  fail(vt, text);
  return SQLITE_CONSTRAINT;
}

// The database's record checks on the record in `buf` (changed from `old`,
// null for a new one): SQLITE_OK, or the refusal as a constraint, in the
// words the library gives it.
int checked(ZTable* vt, char const* buf, char const* old = nullptr) {
  char field[64] = "";
  int32_t const code = old != nullptr ? _CheckRecordChange(vt->handle & 0xffff00, buf, old, field, sizeof field)
                                      : _CheckRecord(vt->handle & 0xffff00, buf, field, sizeof field);
  if (code == 0) return SQLITE_OK;
  char detail[512];
  onRefusal(vt->handle, "IO_REC_REFUSED", _detailText(code, field, detail, sizeof detail));
  return constraint(vt, refusal());
}

// The database's words for a key of `image` in index `ix` of table `t`
// (named `name`) that another record holds.
std::string heldKey(s_table const* t, int32_t ix, char const* image, std::string const& name) {
  s_index const& ip = t->indexes[ix];
  std::vector<char> key(size_t(ip.d.klen) + 8, 0);
  _BuildKey(key.data(), &ip, image, 0);
  char text[512] = "";
  _KeyText(&ip, key.data(), text, sizeof text);
  std::string shown = text;
  while (!shown.empty() && shown.back() == ' ') shown.pop_back();
  return toCharPtr(DuplicatedKey(String((indexName(t, ix) + " of " + name).c_str()), String(shown.c_str())).message());
}

// The records other than `self` (the record being changed, by its primary
// key; null for an insert) that hold the key `image` has in a unique index
// of the table from index `firstIndex` on, each once (`lock`: read with a
// lock, to be deleted); the index and key of the first in `why`. False
// with the error set when one cannot be read.
bool holdersOfKeys(ZTable* vt, char const* image, char const* self, bool lock, std::vector<std::string>& found,
                   std::string& why, int32_t firstIndex = 0) {
  s_table const* t = vt->t;
  // Without the right to read the table there is no looking: the database
  // keeps its keys unique all the same.
  if ((t->privg & DB_TAB_SELECT) == 0) return true;
  size_t const len = size_t(t->d.len);
  int32_t const probe = takeSlot(vt);
  if (probe < 0) {
    fail(vt, "no free table slot to read " + vt->name);
    return false;
  }
  char* buf = _GetTabBuff(probe);
  bool ok = buf != nullptr;
  for (int32_t ix = firstIndex; ok && ix < t->nindexes; ++ix) {
    s_index const& ip = t->indexes[ix];
    bool const unique = (ip.d.flags & 1) != 0 || ix == 0;
    // A key with a part whose nulls are left out of the index is none.
    if (!unique || ip.parts == nullptr || ip.d.nparts == 0 || !_CheckKey(&ip, image, t->d.len)) continue;
    std::memcpy(buf, image, len);
    Exception::last(Exception(0));
    int32_t const r = GetRecord(probe | ix, 1, lock ? lockFlags() : 0, 0);
    if (r == -2 || (r < 0 && Exception::last().code() != 0)) {
      fail(vt, lastError(("a record of " + vt->name + " is locked by another user").c_str()));
      ok = false;
      break;
    }
    if (r < 0 || (self != nullptr && !keyChanged(vt, self, buf))) continue;
    bool known = false;
    for (std::string const& f : found) known = known || !keyChanged(vt, f.data(), buf);
    if (known) continue;
    if (found.empty()) why = heldKey(t, ix, image, vt->name);
    found.emplace_back(buf, len);
  }
  freeSlots()[vt->handle].push_back(probe);
  return ok;
}

// Makes room for the record in `buf` under the table's unique indexes, as
// the statement's conflict clause says: SQLITE_OK when no other record
// holds one of its keys, or (OR REPLACE) when those that did are deleted;
// SQLITE_CONSTRAINT otherwise. `self`: the record being changed, null for
// an insert.
int makeRoom(ZTable* vt, char* buf, char const* self) {
  bool const replace = sqlite3_vtab_on_conflict(vt->db) == SQLITE_REPLACE;
  std::vector<std::string> holders;
  std::string why;
  if (!holdersOfKeys(vt, buf, self, replace, holders, why)) return SQLITE_ERROR;
  if (holders.empty()) return SQLITE_OK;
  if (!replace) return constraint(vt, why);
  if ((vt->t->privg & DB_TAB_DELETE) == 0) return fail(vt, "no privilege to delete from " + vt->name);
  size_t const len = size_t(vt->t->d.len);
  std::string const now(buf, len);
  for (std::string const& h : holders) {
    std::memcpy(buf, h.data(), len);
    if (DelRecord(vt->handle) < 0) {
      std::memcpy(buf, now.data(), len);
      return fail(vt, lastError(("the record of " + vt->name + " cannot be deleted").c_str()));
    }
    wrote(vt->handle);
    vt->host->changes.push_back(Change{vt->handle, Change::kDeleted, h, std::string()});
    vt->host->replaced.emplace_back(vt->handle, h);
  }
  std::memcpy(buf, now.data(), len);
  return SQLITE_OK;
}

// Sends the add of the record in `buf` ahead (TableModule.h), its other
// unique keys looked at first: SQLITE_OK with `number` set when it went,
// or 0 when the library sends no add ahead (nothing was added: add it
// otherwise); the failure of the row otherwise.
int addAhead(ZTable* vt, char const* buf, uint32_t& number) {
  number = 0;
  // The local library writes at once: its add looks at every key itself.
  if (!overServerLibrary()) return SQLITE_OK;
  std::vector<std::string> holders;
  std::string why;
  if (!holdersOfKeys(vt, buf, nullptr, false, holders, why, 1)) return SQLITE_ERROR;
  if (!holders.empty()) {
    // Its primary key held too: that one is named, as by an add made at once.
    holders.clear();
    if (!holdersOfKeys(vt, buf, nullptr, false, holders, why)) return SQLITE_ERROR;
    return constraint(vt, why);
  }
  uint32_t ticket = 0;
  int32_t const r = _AddRecordAhead(vt->handle, &ticket);
  if (r < 0) return fail(vt, lastError(("the record cannot be added to " + vt->name).c_str()));
  if (r == 0) return SQLITE_OK;
  AddsAhead& a = addsAhead();
  number = ++a.last;
  if (number == 0) number = ++a.last;
  a.inDoubt = true;
  a.owed.push_back(AddAhead{number, vt->handle, ticket, vt->host->statement, vt->t, vt->name,
                            std::string(buf, size_t(vt->t->d.len))});
  return SQLITE_OK;
}

// The number of the session's last add, found by its primary key when the
// database has not told it; the number before it when the record is not
// there (its add was undone) or cannot be read.
void findLastAdd() {
  LastAdd& la = lastAdd();
  if (la.table < 0) return;
  s_table const* t = _GetTabPtr(la.table);
  int32_t const probe =
      t == nullptr || t->nindexes == 0 || la.image.size() != size_t(t->d.len) ? -1 : takeSlotOf(la.table);
  if (probe < 0) {
    la.table = -1;
    return;
  }
  int32_t r = -1;
  if (char* buf = _GetTabBuff(probe); buf != nullptr) {
    std::memcpy(buf, la.image.data(), la.image.size());
    Exception::last(Exception(0));
    r = GetRecord(probe, 1, 0, 0);
    Exception::last(Exception(0));
  }
  freeSlots()[la.table].push_back(probe);
  if (r > 0)
    addedRecord(la.table, nullptr, 0, r, 0);
  else
    la.table = -1;
}

}  // namespace

namespace vtab {

bool sameValues(ZTable const* vt, char const* a, char const* b) {
  s_table const* t = vt->t;
  for (int32_t i = 0; i < t->d.nfields; ++i) {
    s_field const* f = &t->fields[i];
    int32_t const n = f->d.dim >= 2 ? f->d.dim : 1;
    for (int32_t e = 0; e < n; ++e) {
      char const* pa = _FldAddr(f, const_cast<char*>(a), e);
      char const* pb = _FldAddr(f, const_cast<char*>(b), e);
      if (pa == nullptr || pb == nullptr) continue;
      bool const same = f->d.type == kText ? std::strncmp(pa, pb, f->d.len) == 0
                                           : std::memcmp(pa, pb, size_t(dbElemSize(f->d.f_itype, f->d.len))) == 0;
      if (!same) return false;
    }
  }
  return true;
}

int xUpdate(sqlite3_vtab* v, int argc, sqlite3_value** argv, sqlite3_int64* rowid) {
  auto* vt = static_cast<ZTable*>(v);
  s_table* t = vt->t;
  char* buf = _GetTabBuff(vt->handle);
  if (buf == nullptr) return fail(v, vt->name + " has no record buffer");
  size_t const len = size_t(t->d.len);
  Exception::last(Exception(0));
  refusal().clear();
  std::vector<Change>& changes = vt->host->changes;
  if (argc == 1) {
    if ((t->privg & DB_TAB_DELETE) == 0) return fail(v, "no privilege to delete from " + vt->name);
    int32_t const recno = int32_t(sqlite3_value_int64(argv[0]));
    if (int const r = rereadLocked(vt, recno); r <= 0) return r < 0 ? SQLITE_ERROR : SQLITE_OK;
    std::string const old(buf, len);
    leavingRecord(vt, recno, buf);
    if (DelRecord(vt->handle) < 0)
      return fail(v, lastError(("the record of " + vt->name + " cannot be deleted").c_str()));
    wrote(vt->handle);
    changes.push_back(Change{vt->handle, Change::kDeleted, old, std::string()});
    vt->host->seen.erase({vt->handle, recno});
    return SQLITE_OK;
  }
  if (size_t(argc) != vt->cols.size() + 2) return fail(v, "bad column count for " + vt->name);
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    if ((t->privg & DB_TAB_INSERT) == 0) return fail(v, "no privilege to insert into " + vt->name);
    if (sqlite3_value_type(argv[1]) != SQLITE_NULL) return fail(v, "the database numbers the records of " + vt->name);
    // The initial values: every field empty, then the fields' defaults
    // (the server library's InitRecord leaves the defaults out).
    InitRecord(vt->handle);
    _InitDbRecord(vt->handle, buf);
    if (int rc = storeColumns(vt, buf, nullptr, argv + 2); rc != SQLITE_OK) return rc;
    if (int rc = checked(vt, buf); rc != SQLITE_OK) return rc;
    if (vt->host->addAhead && sqlite3_vtab_on_conflict(vt->db) == SQLITE_ABORT) {
      uint32_t number = 0;
      if (int rc = addAhead(vt, buf, number); rc != SQLITE_OK) return rc;
      if (number != 0) {
        changes.push_back(Change{vt->handle, Change::kAdded, std::string(), std::string(buf, len), number});
        addedRecord(vt->handle, buf, len, 0, number);
        *rowid = 0;
        return SQLITE_OK;
      }
    }
    if (int rc = makeRoom(vt, buf, nullptr); rc != SQLITE_OK) return rc;
    int32_t const r = AddRecord(vt->handle);
    if (r < 0) return fail(v, lastError(("the record cannot be added to " + vt->name).c_str()));
    wrote(vt->handle);
    changes.push_back(Change{vt->handle, Change::kAdded, std::string(), std::string(buf, len)});
    addedRecord(vt->handle, buf, len, r, 0);
    *rowid = r;
    return SQLITE_OK;
  }
  if ((t->privg & DB_TAB_UPDATE) == 0) return fail(v, "no privilege to update " + vt->name);
  int32_t const recno = int32_t(sqlite3_value_int64(argv[0]));
  if (sqlite3_value_type(argv[1]) != SQLITE_INTEGER || sqlite3_value_int64(argv[1]) != recno)
    return fail(v, "the record numbers of " + vt->name + " cannot be changed");
  if (int const r = rereadLocked(vt, recno); r <= 0) return r < 0 ? SQLITE_ERROR : SQLITE_OK;
  std::string const old(buf, len);
  leavingRecord(vt, recno, buf);
  auto restore = [&](int rc) {
    std::memcpy(buf, old.data(), len);
    return rc;
  };
  if (int rc = storeColumns(vt, buf, old.data(), argv + 2); rc != SQLITE_OK) return restore(rc);
  // A new primary key makes a new record, which every rule holds for.
  bool const sameKey = !keyChanged(vt, old.data(), buf);
  if (int rc = checked(vt, buf, sameKey ? old.data() : nullptr); rc != SQLITE_OK) return restore(rc);
  if (int rc = makeRoom(vt, buf, old.data()); rc != SQLITE_OK) return restore(rc);
  if (sameKey) {
    if (PutRecord(vt->handle) < 0)
      return fail(v, lastError(("the record of " + vt->name + " cannot be written").c_str()));
    wrote(vt->handle);
    changes.push_back(Change{vt->handle, Change::kChanged, old, std::string(buf, len)});
    vt->host->seen.erase({vt->handle, recno});
    return SQLITE_OK;
  }
  std::string const now(buf, len);
  std::memcpy(buf, old.data(), len);
  if (DelRecord(vt->handle) < 0)
    return fail(v, lastError(("the record of " + vt->name + " cannot be written").c_str()));
  wrote(vt->handle);
  changes.push_back(Change{vt->handle, Change::kDeleted, old, std::string()});
  std::memcpy(buf, now.data(), len);
  if (AddRecord(vt->handle) < 0)
    return fail(v, lastError(("the record of " + vt->name + " cannot be written").c_str()));
  wrote(vt->handle);
  changes.push_back(Change{vt->handle, Change::kAdded, std::string(), now});
  vt->host->seen.erase({vt->handle, recno});
  return SQLITE_OK;
}

void lastInsertRowid(sqlite3_context* ctx, int, sqlite3_value**) {
  LastAdd& la = lastAdd();
  if (la.table >= 0) {
    // The answers owed first: that of the add sent ahead gives its number,
    // and a refused write is not taken for another request's answer.
    if (addsInDoubt()) settleAdds();
    std::string refused;
    if (la.table >= 0 && !confirmWrites(refused)) {
      sqlite3_result_error(ctx, refused.c_str(), -1);
      return;
    }
    findLastAdd();
  }
  sqlite3_result_int64(ctx, la.number);
}

void forgetLastAdd(int32_t schema) {
  // The last add's table closes with its schema: its number is found now.
  if (lastAdd().table >= 0 && (lastAdd().table & 0xff0000) == (schema & 0xff0000)) {
    findLastAdd();
    lastAdd().table = -1;
  }
}

}  // namespace vtab

bool confirmWrites(std::string& error) {
  if (unanswered < 0) return true;
  int32_t const table = unanswered;
  unanswered = -1;
  Exception::last(Exception(0));
  refusal().clear();
  // A request that waits for its answer: the table's record count.
  if (TabNRecords(table) >= 0 || Exception::last().code() == 0) return true;
  error = lastError("a change was refused by the database");
  return false;
}

void forgetUnansweredWrites() { unanswered = -1; }

bool addsInDoubt() { return addsAhead().inDoubt; }

AddRefusal const* settleAdds() {
  AddsAhead& a = addsAhead();
  while (!a.owed.empty()) {
    AddAhead const add = std::move(a.owed.front());
    a.owed.pop_front();
    Exception::last(Exception(0));
    refusal().clear();
    int32_t const r = _TakeAddAhead(add.table, add.ticket);
    if (r > 0) {
      if (LastAdd& la = lastAdd(); la.table >= 0 && la.ahead == add.number) addedRecord(add.table, nullptr, 0, r, 0);
      continue;
    }
    a.refused.insert(add.number);
    if (a.first) continue;
    AddRefusal& f = a.first.emplace();
    f.statement = add.statement;
    f.number = add.number;
    if (r == -1 && Exception::last().code() == 0) {
      f.error = heldKey(add.t, 0, add.image.data(), add.name);
    } else {
      f.aborted = true;
      f.error = lastError(("the record cannot be added to " + add.name).c_str());
    }
  }
  return a.first ? &*a.first : nullptr;
}

bool refusedAhead(Change const& c) { return c.ahead != 0 && addsAhead().refused.count(c.ahead) != 0; }

void forgetAdds() {
  settleAdds();
  AddsAhead& a = addsAhead();
  a.refused.clear();
  a.first.reset();
  a.inDoubt = false;
}

bool undoChanges(std::vector<Change> const& changes, std::string& error) {
  // An add refused is no record to delete: the record with its key is
  // another's.
  if (addsInDoubt()) settleAdds();
  for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
    if (refusedAhead(*it)) continue;
    s_table const* t = _GetTabPtr(it->table);
    char* buf = _GetTabBuff(it->table);
    if (t == nullptr || buf == nullptr) {
      error = "a table the statement changed is no longer open";
      return false;
    }
    size_t const len = size_t(t->d.len);
    Exception::last(Exception(0));
    refusal().clear();
    int32_t r = 0;
    switch (it->kind) {
      case Change::kAdded:
        std::memcpy(buf, it->after.data(), std::min(len, it->after.size()));
        r = DelRecord(it->table);
        break;
      case Change::kDeleted:
        std::memcpy(buf, it->before.data(), std::min(len, it->before.size()));
        r = AddRecord(it->table);
        break;
      case Change::kChanged:
        std::memcpy(buf, it->before.data(), std::min(len, it->before.size()));
        r = PutRecord(it->table);
        break;
    }
    if (r < 0) {
      error = lastError("a change of the statement could not be undone");
      return false;
    }
    wrote(it->table);
  }
  return true;
}

}  // namespace qengine
