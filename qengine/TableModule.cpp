// The virtual table module "zdb": columns, access path choice and reads.
#include "TableModule.h"

// After the foundation: the interface's function TimeStamp hides the class.
#include <zfound/Exception.h>
#include <zfound/Format.h>
#include <zfound/MsgTable.h>
#include <zfound/Portable.h>

#include <dbm/DbInterface.h>
#include <zeph/Cursors.h>
#include <zeph/Dict.h>
#include <zeph/Keys.h>
#include <zeph/Records.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <strings.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace qengine {

namespace {

// One column: a field and one of its elements.
struct Column {
  int32_t field;  // field number in the table
  int32_t elem;
};

struct ZTable : sqlite3_vtab {
  ModuleHost* host = nullptr;
  sqlite3* db = nullptr;
  int32_t handle = 0;  // the table's own slot
  s_table* t = nullptr;
  std::string name;  // schema.table, for messages
  std::vector<Column> cols;
  std::vector<std::string> colNames;  // lower case, as an INSERT names them
  std::vector<int32_t> firstCol;      // per field: its first column
  double nrec = 0;
  // Field selections of the plans made (field numbers 1-based); a plan
  // names its selection by number, 0 for every field.
  std::vector<std::vector<int32_t>> selections;
};

// The records of one index of a table as a statement's plain reads found
// them, read once in blocks, in index order, with the fields of the plan
// that filters the cursor again and again (a join's inner side) and the
// index's key fields. It answers that plan's later filters without a
// request: the records whose leading key parts hold the same bytes as the
// key the filter's values give, as a point read or a range of the index
// would find them, in the same order.
struct InnerCache {
  size_t reclen = 0;          // bytes of a record image
  size_t keylen = 0;          // bytes of a key built by _BuildKey (with a record number)
  std::vector<char> records;  // reclen bytes each
  std::vector<int32_t> recnos;
  // Per number of leading key parts (built when first asked): the key
  // bytes of those parts -> the first record holding them and how many
  // do (records with equal leading parts lie side by side in the index).
  std::vector<std::unordered_map<std::string, std::pair<int32_t, int32_t>>> byParts;
  std::vector<bool> built;
  // A key being built and the bytes of its leading parts looked up: kept,
  // so that a filter answered from the cache allocates nothing.
  std::vector<char> key;
  std::string probe;
};

struct ZCursor : sqlite3_vtab_cursor {
  int32_t slot = -1;  // table handle of the alias slot read through
  int32_t dbc = -1;   // database cursor, -1 none
  int32_t dbcIndex = -1;
  bool dbcAhead = false;  // the database cursor reads ahead (kCursorReadAhead)
  bool point = false;
  bool byNumber = false;  // a table without index, read by record number
  int32_t highest = 0;    // its highest record number
  bool eof = true;
  int32_t recno = 0;
  // The filters of this cursor in the statement whose plan the inner
  // cache could answer, and the plan they had (a cache is made for one).
  int32_t repeats = 0;
  int lastPlan = -1;
  bool noCache = false;  // none for this cursor: the table is above the bounds, or changed as it was read
  std::unique_ptr<InnerCache> cache;
  bool fromCache = false;   // the rows of this filter come from the cache
  int32_t at = 0, end = 0;  // the cache's records of this filter: [at, end)
};

// Plan bits of idxNum.
constexpr int kPlanPoint = 1 << 18;
constexpr int kPlanLow = 1 << 16;
constexpr int kPlanHigh = 1 << 17;
constexpr int kPlanScan = 1 << 19;
// The index number of a scan of a table that has no index.
constexpr int kNoIndex = 0xff;
// Bits 20-30: the plan's field selection (ZTable::selections + 1), 0 all.
constexpr int kPlanSelShift = 20;
constexpr int kPlanSelMax = 0x7ff;

ZTable* tableOf(sqlite3_vtab_cursor* c) { return static_cast<ZTable*>(c->pVtab); }

int fail(sqlite3_vtab* v, std::string const& text) {
  sqlite3_free(v->zErrMsg);
  v->zErrMsg = sqlite3_mprintf("%s", text.c_str());
  return SQLITE_ERROR;
}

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

// The text of the last refusal the database library reported through its
// refusal handler (a record check, a privilege, a lock), empty when none
// since it was cleared.
std::string& refusal() {
  static std::string text;
  return text;
}

void onRefusal(int32_t table, char const* key, char const* detail) {
  s_table const* t = _GetTabPtr(table & 0xffff00);
  char const* schema = t != nullptr && t->schema != nullptr ? t->schema->d.name : "";
  char const* name = t != nullptr ? _TabName(t) : "";
  String text = formatText(__DbErrmsg(key), schema, name, detail != nullptr ? detail : "");
  refusal() = text.isNull() ? std::string(key) : std::string(toCharPtr(text));
}

// When the last read that locks its record asked for the lock
// (lockFlags).
std::chrono::steady_clock::time_point lockAskedAt{};

// The words the database server's last lock refusal was said with.
std::string& lockRefusal() {
  static std::string text;
  return text;
}

// The text of the error the last call left (the error object, else the
// refusal reported), or `fallback`.
std::string lastError(char const* fallback) {
  Exception const& e = Exception::last();
  if (e.code() != 0) {
    String m = e.message();
    // The database server refuses a lock with this one error, and no text,
    // both where the wait would close a circle (at once: the request that
    // closes it is refused) and where a wait lasted longer than its lock
    // wait (a second at least). The time since the lock was asked for
    // tells them apart.
    if (e.code() == kExcDeadLock && !m.isNull()) {
      auto const waited = std::chrono::steady_clock::now() - lockAskedAt;
      if (waited >= std::chrono::seconds(1))
        lockRefusal() =
            "the wait for a lock another client holds ran out after " +
            std::to_string(std::chrono::duration_cast<std::chrono::seconds>(waited).count()) +
            " seconds: the database server gives a wait up after its lock wait (LockWait of its configuration, 120 "
            "seconds when not given)";
      else
        lockRefusal() = std::string(toCharPtr(m)) +
                        " the lock another client holds was refused: waiting for it would close a circle of waits";
      return lockRefusal();
    }
    if (!m.isNull() && m.length() > 0) return toCharPtr(m);
  }
  if (!refusal().empty()) return refusal();
  return fallback;
}

std::string quoted(char const* name) {
  std::string out = "\"";
  for (char const* p = name; *p != '\0'; ++p) {
    if (*p == '"') out += '"';
    out += *p;
  }
  return out + "\"";
}

// Alias slots of each table, free for the next cursor, shared by every
// virtual table over that table.
std::map<int32_t, std::vector<int32_t>>& freeSlots() {
  static std::map<int32_t, std::vector<int32_t>> slots;
  return slots;
}

// Open cursors per schema handle.
std::map<int32_t, int32_t>& cursorsOpen() {
  static std::map<int32_t, int32_t> open;
  return open;
}

// An index's name for plans and lists ("#n" when its name is not loaded).
std::string indexName(s_table const* t, int32_t ix) {
  char const* n = t->indexes[ix].d.name;
  return n != nullptr ? std::string(n) : "#" + std::to_string(ix);
}

s_field const* partField(ZTable const* vt, s_index_field const& part) {
  int32_t const f = (part.field & 0xff) - 1;
  if (f < 0 || f >= vt->t->d.nfields) return nullptr;
  return &vt->t->fields[f];
}

// True when key part `part` may be filled with its lowest and highest
// values (a text part).
bool fillable(ZTable const* vt, s_index_field const& part) {
  s_field const* f = partField(vt, part);
  return f != nullptr && f->d.type == kText && f->d.dim < 2;
}

// The column a key part constrains (-1: none usable).
int32_t partColumn(ZTable const* vt, s_index_field const& part) {
  s_field const* f = partField(vt, part);
  if (f == nullptr || f->d.dim >= 2) return -1;
  return vt->firstCol[size_t((part.field & 0xff) - 1)];
}

// True when part's order follows its column's order (a range bound may
// use it): everything but a text part that starts inside its field.
bool ordered(ZTable const* vt, s_index_field const& part) {
  s_field const* f = partField(vt, part);
  return f != nullptr && (f->d.type != kText || part.offset == f->d.offset);
}

// ---- connecting ----------------------------------------------------------------------------

int xConnect(sqlite3* db, void* aux, int argc, char const* const* argv, sqlite3_vtab** out, char** err) {
  if (argc < 4) {
    *err = sqlite3_mprintf("zdb: a table handle is needed");
    return SQLITE_ERROR;
  }
  int32_t const handle = int32_t(std::strtol(argv[3], nullptr, 10));
  s_table* t = describedTable(_GetTabPtr(handle));
  if (t == nullptr) {
    *err = sqlite3_mprintf("%s", lastError("the table cannot be read").c_str());
    return SQLITE_ERROR;
  }
  auto* vt = new ZTable;
  vt->host = static_cast<ModuleHost*>(aux);
  vt->handle = handle;
  vt->t = t;
  vt->name = std::string(t->schema ? t->schema->d.name : "") + "." + _TabName(t);
  std::string decl = "CREATE TABLE x(";
  for (int32_t i = 0; i < t->d.nfields; ++i) {
    s_field const* f = &t->fields[i];
    vt->firstCol.push_back(int32_t(vt->cols.size()));
    std::string type = declaredType(f);
    int32_t const n = f->d.dim >= 2 ? f->d.dim : 1;
    for (int32_t e = 0; e < n; ++e) {
      std::string name = f->d.name ? f->d.name : "";
      if (n > 1) name += "_" + std::to_string(e + 1);
      if (!vt->cols.empty()) decl += ", ";
      decl += quoted(name.c_str()) + " " + type;
      vt->cols.push_back(Column{i, e});
      for (char& ch : name)
        if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
      vt->colNames.push_back(name);
    }
  }
  decl += ")";
  int rc = sqlite3_declare_vtab(db, decl.c_str());
  if (rc != SQLITE_OK) {
    *err = sqlite3_mprintf("%s", sqlite3_errmsg(db));
    delete vt;
    return rc;
  }
  // xUpdate answers SQLITE_CONSTRAINT before it changes anything, so that
  // the evaluator may pass a row over (OR IGNORE) or stop the statement.
  sqlite3_vtab_config(db, SQLITE_VTAB_CONSTRAINT_SUPPORT, 1);
  vt->db = db;
  int32_t const n = TabNRecords(handle);
  vt->nrec = n > 0 ? double(n) : 1.0;
  *out = vt;
  return SQLITE_OK;
}

int xDisconnect(sqlite3_vtab* v) {
  delete static_cast<ZTable*>(v);
  return SQLITE_OK;
}

// ---- choosing the access path ----------------------------------------------------------------

struct Choice {
  double cost = 0;
  double rows = 0;
  int plan = 0;
  std::vector<int> args;  // constraint numbers in argv order
  std::string text;
  bool unique = false;
};

// The fields of the columns a statement uses (the evaluator's column
// mask; its last bit stands for every column from 63 on), as the number
// of a selection of vt: 0 when every field is used or no number is left.
int selectionFor(ZTable* vt, sqlite3_uint64 used) {
  std::vector<bool> want(size_t(vt->t->d.nfields), false);
  for (size_t col = 0; col < vt->cols.size(); ++col) {
    bool const on = col < 63 ? ((used >> col) & 1) != 0 : ((used >> 63) & 1) != 0;
    if (on) want[size_t(vt->cols[col].field)] = true;
  }
  std::vector<int32_t> sel;
  for (size_t f = 0; f < want.size(); ++f)
    if (want[f]) sel.push_back(int32_t(f + 1));
  if (sel.size() == want.size()) return 0;
  for (size_t i = 0; i < vt->selections.size(); ++i)
    if (vt->selections[i] == sel) return int(i + 1);
  if (vt->selections.size() >= size_t(kPlanSelMax)) return 0;
  vt->selections.push_back(std::move(sel));
  return int(vt->selections.size());
}

int xBestIndex(sqlite3_vtab* v, sqlite3_index_info* info) {
  auto* vt = static_cast<ZTable*>(v);
  s_table* t = vt->t;
  double const n = vt->nrec;
  Choice best;
  int32_t scanIndex = -1;
  for (int32_t ix = 0; ix < t->nindexes; ++ix)
    if (t->indexes && t->indexes[ix].parts && t->indexes[ix].d.nparts > 0) {
      scanIndex = ix;
      break;
    }
  best.cost = n + 10;
  best.rows = n;
  best.plan = kPlanScan | (scanIndex < 0 ? kNoIndex : scanIndex);
  best.text = scanIndex < 0 ? std::string("scan by record number") : "scan by index " + indexName(t, scanIndex);

  auto usable = [&](int i, int col) {
    sqlite3_index_info::sqlite3_index_constraint const& c = info->aConstraint[i];
    if (!c.usable || c.iColumn != col) return false;
    char const* coll = sqlite3_vtab_collation(info, i);
    if (coll != nullptr && sqlite3_stricmp(coll, "BINARY") != 0) {
      // Keys order texts by their bytes.
      Column const& cc = vt->cols[size_t(col)];
      if (t->fields[cc.field].d.type == kText) return false;
    }
    return true;
  };
  for (int32_t ix = 0; ix < t->nindexes; ++ix) {
    s_index const& ip = t->indexes[ix];
    if (ip.parts == nullptr || ip.d.nparts == 0) continue;
    int32_t const np = ip.d.nparts;
    Choice c;
    int32_t k = 0;
    for (; k < np; ++k) {
      int32_t col = partColumn(vt, ip.parts[k]);
      int eq = -1;
      for (int i = 0; col >= 0 && i < info->nConstraint; ++i)
        if (info->aConstraint[i].op == SQLITE_INDEX_CONSTRAINT_EQ && usable(i, col)) {
          eq = i;
          break;
        }
      if (eq < 0) break;
      c.args.push_back(eq);
    }
    int lo = -1, hi = -1;
    if (k < np) {
      int32_t col = partColumn(vt, ip.parts[k]);
      if (col >= 0 && ordered(vt, ip.parts[k])) {
        for (int i = 0; i < info->nConstraint; ++i) {
          int op = info->aConstraint[i].op;
          if (!usable(i, col)) continue;
          if (lo < 0 && (op == SQLITE_INDEX_CONSTRAINT_GT || op == SQLITE_INDEX_CONSTRAINT_GE)) lo = i;
          if (hi < 0 && (op == SQLITE_INDEX_CONSTRAINT_LT || op == SQLITE_INDEX_CONSTRAINT_LE)) hi = i;
        }
      }
    }
    bool const uniq = (ip.d.flags & 1) != 0 || ix == 0;
    if (k == np && uniq) {
      c.plan = kPlanPoint | ix | (k << 8);
      c.rows = 1;
      c.cost = 1 + std::log2(n + 1);
      c.unique = true;
      c.text = "point read by index " + indexName(t, ix);
    } else {
      int32_t used = k + ((lo >= 0 || hi >= 0) ? 1 : 0);
      if (used == 0) continue;
      bool rest = true;
      for (int32_t j = used; j < np; ++j) rest = rest && fillable(vt, ip.parts[j]);
      if (!rest) continue;
      c.plan = ix | (k << 8) | (lo >= 0 ? kPlanLow : 0) | (hi >= 0 ? kPlanHigh : 0);
      if (lo >= 0) c.args.push_back(lo);
      if (hi >= 0) c.args.push_back(hi);
      double rows = n;
      for (int32_t j = 0; j < k; ++j) rows /= 10;
      if (lo >= 0) rows /= 4;
      if (hi >= 0) rows /= 4;
      if (k == np) rows = std::min(rows, 10.0);
      c.rows = std::max(rows, 1.0);
      c.cost = c.rows + std::log2(n + 1);
      c.text = "key range on index " + indexName(t, ix);
    }
    if (c.cost < best.cost) best = c;
  }
  info->idxNum = best.plan | (selectionFor(vt, info->colUsed) << kPlanSelShift);
  info->idxStr = sqlite3_mprintf("%s", best.text.c_str());
  info->needToFreeIdxStr = 1;
  info->estimatedCost = best.cost;
  info->estimatedRows = sqlite3_int64(best.rows);
  if (best.unique) info->idxFlags |= SQLITE_INDEX_SCAN_UNIQUE;
  int arg = 0;
  for (int i : best.args) {
    info->aConstraintUsage[i].argvIndex = ++arg;
    info->aConstraintUsage[i].omit = 0;
  }
  return SQLITE_OK;
}

// ---- cursors ----------------------------------------------------------------------------------

// An alias slot of the table from its pool (made when the pool is empty);
// -1 when none can be had.
int32_t takeSlotOf(int32_t handle) {
  std::vector<int32_t>& pool = freeSlots()[handle];
  if (pool.empty()) return _CreateAlias(handle);
  int32_t const slot = pool.back();
  pool.pop_back();
  return slot;
}

int32_t takeSlot(ZTable* vt) { return takeSlotOf(vt->handle); }

int xOpen(sqlite3_vtab* v, sqlite3_vtab_cursor** out) {
  auto* vt = static_cast<ZTable*>(v);
  int32_t const slot = takeSlot(vt);
  if (slot < 0) return fail(v, "no free table slot to read " + vt->name);
  auto* c = new ZCursor;
  c->slot = slot;
  ++cursorsOpen()[vt->handle & 0xff0000];
  *out = c;
  return SQLITE_OK;
}

void dropDbCursor(ZCursor* c) {
  if (c->dbc >= 0) DeleteCursor(c->dbc);
  c->dbc = -1;
  c->dbcIndex = -1;
}

int xClose(sqlite3_vtab_cursor* cur) {
  auto* c = static_cast<ZCursor*>(cur);
  dropDbCursor(c);
  freeSlots()[tableOf(cur)->handle].push_back(c->slot);
  --cursorsOpen()[tableOf(cur)->handle & 0xff0000];
  delete c;
  return SQLITE_OK;
}

// Writes one end of the range into the slot's record buffer: the bounds
// of the constrained parts, the extremes of the text parts after them.
// False when that end stays open.
bool buildEnd(ZTable* vt, ZCursor* c, s_index const& ip, int plan, sqlite3_value** argv, bool low) {
  InitRecord(c->slot);
  char* buf = _GetTabBuff(c->slot);
  if (buf == nullptr) return false;
  int32_t const np = ip.d.nparts;
  int32_t const k = (plan >> 8) & 0xff;
  Bound const side = low ? Bound::kLow : Bound::kHigh;
  int32_t bounded = 0;  // leading parts with a bound
  for (; bounded < k; ++bounded) {
    s_field const* f = partField(vt, ip.parts[bounded]);
    if (f == nullptr || !setBound(f, buf, argv[bounded], side)) break;
  }
  if (bounded == k && k < np) {
    int const at = low ? k : k + ((plan & kPlanLow) != 0 ? 1 : 0);
    bool has = low ? (plan & kPlanLow) != 0 : (plan & kPlanHigh) != 0;
    s_field const* f = partField(vt, ip.parts[k]);
    if (has && f != nullptr && setBound(f, buf, argv[at], side)) ++bounded;
  }
  if (bounded == 0) return false;
  for (int32_t j = bounded; j < np; ++j) {
    if (!fillable(vt, ip.parts[j])) return false;
    setTextExtreme(partField(vt, ip.parts[j]), buf, !low);
  }
  return true;
}

// The lock flags of a read that locks its record. The database server
// holds a request that waits for a lock, finds a circle of waits and gives
// up after its lock wait; the local library's wait can be neither
// interrupted nor given up, so there a record locked by another process is
// refused at once.
int32_t lockFlags() {
  constexpr int32_t kLocalLibrary = 2, kWait = 1, kNoWait = 3;
  lockAskedAt = std::chrono::steady_clock::now();
  return dbmsType() == kLocalLibrary ? kNoWait : kWait;
}

// Reads the row under the cursor again by its primary key with a lock
// (locking reads); 1 read, 0 the record is gone, -1 failed (the error set).
int lockRow(ZTable* vt, ZCursor* c) {
  Exception::last(Exception(0));
  int32_t const r = c->byNumber ? GetRecord(c->slot, 0, lockFlags(), c->recno) : GetRecord(c->slot, 1, lockFlags(), 0);
  if (r > 0) {
    c->recno = r;
    return 1;
  }
  if (r == -2 || Exception::last().code() != 0) {
    fail(vt, lastError(("a record of " + vt->name + " is locked by another user").c_str()));
    return -1;
  }
  return 0;
}

// Moves a cursor over a table without index to its next live record from
// record number `from` on; SQLITE_OK (eof at the end) or an error.
int nextByNumber(ZTable* vt, ZCursor* c, int32_t from) {
  for (int32_t n = from; n <= c->highest; ++n) {
    Exception::last(Exception(0));
    int32_t const r = GetRecord(c->slot, 0, vt->host->lockReads ? lockFlags() : 0, n);
    if (r > 0) {
      c->recno = r;
      c->eof = false;
      return SQLITE_OK;
    }
    if (r == -2) return fail(vt, lastError(("a record of " + vt->name + " is locked by another user").c_str()));
    if (Exception::last().code() != 0) return fail(vt, lastError("the table cannot be read"));
  }
  c->eof = true;
  return SQLITE_OK;
}

// Moves a cursor over an index to its next record (the first after
// xFilter set its range): SQLITE_OK (eof at the end) or an error. Under
// locking reads each record is read again with a lock; one deleted
// meanwhile is passed over.
int fetchNext(ZTable* vt, ZCursor* c) {
  for (;;) {
    // Errors of this cursor's fetches were cleared by xFilter: a record
    // read leaves none, so the code is looked at only when no record came.
    int32_t const r = FetchCursor(c->dbc);
    if (r < 0) {
      c->eof = true;
      if (r == -2) return fail(vt, lastError(("a record of " + vt->name + " is locked by another user").c_str()));
      if (Exception::last().code() != 0) return fail(vt, lastError("the table cannot be read"));
      return SQLITE_OK;
    }
    c->recno = r;
    c->eof = false;
    if (!vt->host->lockReads) return SQLITE_OK;
    int const l = lockRow(vt, c);
    if (l < 0) {
      c->eof = true;
      return SQLITE_ERROR;
    }
    if (l > 0) return SQLITE_OK;
  }
}

// ---- the inner cache ----------------------------------------------------------------------------

// The tables an inner cache holds whole: at most this many records and
// bytes of records (from the table's record count and record length).
constexpr int32_t kCacheRows = 50000;
constexpr int64_t kCacheBytes = int64_t(4) << 20;

// True when equal values of key part `part` are equal bytes of the key
// (integers, dates, times, texts, raw bytes): not a floating or decimal
// number (0 and -0, a value kept at two scales), not a part with flags.
bool byteEqualPart(s_index_field const& part) {
  if (part.flags != 0) return false;
  switch (part.itype) {
    case DB_IT_TEXT:
    case DB_IT_BYTE:
    case DB_IT_SHORT:
    case DB_IT_LONG:
    case DB_IT_DATE:
    case DB_IT_TIME:
    case DB_IT_BINARY:
    case DB_IT_OBJECT: return true;
    default: return false;
  }
}

// True when filters of `plan` may be answered from an inner cache: a plain
// read (the statement locks and changes nothing) by the equality of the
// leading parts of an index, each compared by its bytes, with no range on
// a further part.
bool cacheable(ZTable const* vt, int plan) {
  if (vt->host->lockReads || vt->host->writing) return false;
  if ((plan & (kPlanScan | kPlanLow | kPlanHigh)) != 0) return false;
  s_table const* t = vt->t;
  int32_t const ix = plan & 0xff;
  int32_t const k = (plan >> 8) & 0xff;
  if (ix >= t->nindexes || t->indexes[ix].parts == nullptr || k == 0 || k > t->indexes[ix].d.nparts) return false;
  for (int32_t j = 0; j < k; ++j)
    if (!byteEqualPart(t->indexes[ix].parts[j])) return false;
  return true;
}

// The filters of one plan after which reading the table whole has cost
// about what their reads by key did: the blocks its records fill, each
// about one request as a read by key is.
int32_t cacheAfter(ZTable const* vt) {
  double const bytes = vt->nrec * double(vt->t->d.len + 4);
  return std::max(int32_t(1), int32_t(std::ceil(bytes / kDbCursorBlock)));
}

// Shows the cache's record `c->at` through the slot's record buffer (eof
// past the filter's last).
void showCached(ZCursor* c) {
  InnerCache const& cache = *c->cache;
  char* buf = _GetTabBuff(c->slot);
  c->eof = c->at >= c->end || buf == nullptr;
  if (c->eof) return;
  std::memcpy(buf, cache.records.data() + size_t(c->at) * cache.reclen, cache.reclen);
  c->recno = cache.recnos[size_t(c->at)];
}

// Reads index `plan & 0xff` whole, through a read-ahead cursor with the
// plan's fields and the index's key fields, into a new inner cache:
// SQLITE_OK with c->cache set, or with c->noCache set when the table is
// above the bounds; an error when a read fails.
int loadCache(ZTable* vt, ZCursor* c, int plan) {
  s_table const* t = vt->t;
  int32_t const ix = plan & 0xff;
  s_index const& ip = t->indexes[ix];
  size_t const reclen = size_t(t->d.len);
  int32_t const n = TabNRecords(vt->handle);
  char const* buf = _GetTabBuff(c->slot);
  if (n < 0 || n > kCacheRows || int64_t(n) * int64_t(reclen) > kCacheBytes || buf == nullptr) {
    c->noCache = true;
    return SQLITE_OK;
  }
  int const selNo = (plan >> kPlanSelShift) & kPlanSelMax;
  std::vector<int32_t> fields;
  if (selNo > 0 && size_t(selNo) <= vt->selections.size()) {
    fields = vt->selections[size_t(selNo - 1)];
    for (int32_t j = 0; j < ip.d.nparts; ++j) {
      int32_t const f = ip.parts[j].field & 0xff;
      if (f > 0 && std::find(fields.begin(), fields.end(), f) == fields.end()) fields.push_back(f);
    }
  }
  if (c->dbc >= 0 && (c->dbcIndex != ix || !c->dbcAhead)) dropDbCursor(c);
  if (c->dbc < 0) {
    c->dbc = CreateCursor(c->slot | ix, kCursorReadAhead);
    if (c->dbc < 0) return fail(vt, lastError(("no cursor can read " + vt->name).c_str()));
    c->dbcIndex = ix;
    c->dbcAhead = true;
  }
  if (SetCursorFields(c->dbc, int32_t(fields.size()), fields.empty() ? nullptr : fields.data()) < 0)
    return fail(vt, "bad field selection for " + vt->name);
  SetCursorFromFld(c->dbc, 0);
  auto cache = std::make_unique<InnerCache>();
  cache->reclen = reclen;
  cache->keylen = size_t(ip.d.klen) + 4;
  cache->records.reserve(size_t(n) * reclen);
  cache->recnos.reserve(size_t(n));
  Exception::last(Exception(0));
  for (;;) {
    int32_t const r = FetchCursor(c->dbc);
    if (r < 0) {
      if (r == -2) return fail(vt, lastError(("a record of " + vt->name + " is locked by another user").c_str()));
      if (Exception::last().code() != 0) return fail(vt, lastError("the table cannot be read"));
      break;
    }
    if (cache->recnos.size() >= size_t(kCacheRows) || int64_t(cache->records.size() + reclen) > kCacheBytes) {
      c->noCache = true;  // the table grew past the bounds meanwhile
      return SQLITE_OK;
    }
    cache->records.insert(cache->records.end(), buf, buf + reclen);
    cache->recnos.push_back(r);
  }
  cache->byParts.resize(size_t(ip.d.nparts) + 1);
  cache->built.assign(size_t(ip.d.nparts) + 1, false);
  c->cache = std::move(cache);
  return SQLITE_OK;
}

// Sets [c->at, c->end) to the cache's records whose first `k` key parts of
// index `ip` hold the bytes the key of record image `probe` has there.
// False when the cache cannot tell (records of one key apart from each
// other: the index changed while it was read).
bool cachedRange(ZCursor* c, s_index const& ip, int32_t k, char const* probe) {
  InnerCache& cache = *c->cache;
  size_t prefix = 0;
  for (int32_t j = 0; j < k; ++j) prefix += ip.parts[j].len;
  std::vector<char>& key = cache.key;
  key.resize(cache.keylen);
  auto& map = cache.byParts[size_t(k)];
  if (!cache.built[size_t(k)]) {
    map.reserve(cache.recnos.size());
    for (size_t i = 0; i < cache.recnos.size(); ++i) {
      _BuildKey(key.data(), &ip, cache.records.data() + i * cache.reclen, cache.recnos[i]);
      auto [it, fresh] = map.try_emplace(std::string(key.data(), prefix), int32_t(i), 0);
      if (!fresh && size_t(it->second.first + it->second.second) != i) {
        c->noCache = true;
        return false;
      }
      ++it->second.second;
    }
    cache.built[size_t(k)] = true;
  }
  _BuildKey(key.data(), &ip, probe, 0);
  cache.probe.assign(key.data(), prefix);
  auto it = map.find(cache.probe);
  c->at = it == map.end() ? 0 : it->second.first;
  c->end = it == map.end() ? 0 : it->second.first + it->second.second;
  return true;
}

// Writes the first `k` parts' values into the slot's record buffer as an
// exact key: the buffer, or nullptr when a value has no exact stored form
// (2.5 for an integer part), which then needs the range around it.
char* exactKey(ZTable* vt, ZCursor* c, s_index const& ip, int32_t k, sqlite3_value** argv) {
  InitRecord(c->slot);
  char* buf = _GetTabBuff(c->slot);
  bool exact = buf != nullptr;
  for (int32_t j = 0; exact && j < k; ++j) {
    s_field const* f = partField(vt, ip.parts[j]);
    exact = f != nullptr && setBound(f, buf, argv[j], Bound::kEqual, &exact) && exact;
  }
  return exact ? buf : nullptr;
}

// Answers a filter of `plan` from the cursor's inner cache, made once the
// same plan has filtered the cursor often enough (the inner side of a
// nested loop): true with the cursor on the filter's first row (or at its
// end), or with `rc` set to an error; false when the filter takes the
// database's path (no cache, a key value that gives no exact key).
bool filterCached(ZTable* vt, ZCursor* c, int plan, sqlite3_value** argv, int& rc) {
  rc = SQLITE_OK;
  if (c->noCache || !cacheable(vt, plan)) return false;
  if (plan != c->lastPlan) {
    c->lastPlan = plan;
    c->repeats = 0;
    c->cache.reset();
  }
  if (!c->cache && ++c->repeats > cacheAfter(vt)) {
    rc = loadCache(vt, c, plan);
    if (rc != SQLITE_OK) return true;
  }
  if (!c->cache || c->noCache) return false;
  s_index const& ip = vt->t->indexes[plan & 0xff];
  int32_t const k = (plan >> 8) & 0xff;
  char* buf = exactKey(vt, c, ip, k, argv);
  if (buf == nullptr) return false;
  if (!cachedRange(c, ip, k, buf)) {
    c->cache.reset();
    return false;
  }
  // A point read finds one record.
  if ((plan & kPlanPoint) != 0) c->end = std::min(c->end, c->at + 1);
  c->fromCache = true;
  showCached(c);
  return true;
}

int xFilter(sqlite3_vtab_cursor* cur, int plan, char const*, int argc, sqlite3_value** argv) {
  auto* c = static_cast<ZCursor*>(cur);
  ZTable* vt = tableOf(cur);
  s_table* t = vt->t;
  c->eof = true;
  c->point = false;
  c->byNumber = false;
  c->fromCache = false;
  if ((t->privg & DB_TAB_SELECT) == 0) return fail(cur->pVtab, "no privilege to read " + vt->name);
  refusal().clear();
  int32_t const ix = plan & 0xff;
  if ((plan & kPlanScan) != 0 && ix == kNoIndex) {
    Exception::last(Exception(0));
    constexpr int32_t kLocalLibrary = 2;
    if (dbmsType() != kLocalLibrary) {
      // The database server reads a table only through an index, and a
      // table without one holds no record written through the interface.
      int32_t const n = TabNRecords(vt->handle);
      if (n <= 0) return SQLITE_OK;  // the server counts none (or cannot)
      return fail(cur->pVtab, vt->name + " has no index: the database server reads a table through its indexes only");
    }
    c->byNumber = true;
    c->highest = TabActualSize(vt->handle);
    if (c->highest < 0) return fail(cur->pVtab, lastError("the table cannot be read"));
    return nextByNumber(vt, c, 1);
  }
  if ((plan & kPlanScan) != 0 && (t->nindexes == 0 || ix >= t->nindexes || t->indexes[ix].d.nparts == 0))
    return fail(cur->pVtab, vt->name + " has no index to read it by");
  if (ix >= t->nindexes) return fail(cur->pVtab, "bad access path for " + vt->name);
  s_index const& ip = t->indexes[ix];
  int32_t const k = (plan >> 8) & 0xff;
  if (k > ip.d.nparts || k > argc) return fail(cur->pVtab, "bad access path for " + vt->name);
  // A key part equal to NULL: no record (= never holds for NULL).
  for (int32_t j = 0; (plan & kPlanScan) == 0 && j < k; ++j)
    if (sqlite3_value_type(argv[j]) == SQLITE_NULL) return SQLITE_OK;
  if (int rc = SQLITE_OK; filterCached(vt, c, plan, argv, rc)) return rc;
  Exception::last(Exception(0));

  if ((plan & kPlanPoint) != 0) {
    if (exactKey(vt, c, ip, k, argv) != nullptr) {
      int32_t r = GetRecord(c->slot | ix, 1, vt->host->lockReads ? lockFlags() : 0, 0);
      if (r >= 0) {
        c->point = true;
        c->eof = false;
        c->recno = r;
        return SQLITE_OK;
      }
      if (r == -2)
        return fail(cur->pVtab, lastError(("a record of " + vt->name + " is locked by another user").c_str()));
      if (Exception::last().code() != 0 || r < -1) return fail(cur->pVtab, lastError("the record cannot be read"));
      return SQLITE_OK;  // no record has that key
    }
    // A key value between stored steps: the range around it.
  }
  // Only the fields the statement uses travel in the cursor's blocks.
  // A locking read and a change read each record again by its primary key
  // (a change from the whole record kept at xRowid), which the statement
  // need not use: their blocks carry every field.
  bool const whole = vt->host->lockReads || vt->host->writing;
  // A plain read lets the database library ask for the next blocks before
  // the evaluator needs them; a locking read or a change reads the records
  // as they stand when it reaches them, one block at a time.
  bool const ahead = !whole;
  if (c->dbc >= 0 && (c->dbcIndex != ix || c->dbcAhead != ahead)) dropDbCursor(c);
  if (c->dbc < 0) {
    c->dbc = CreateCursor(c->slot | ix, ahead ? kCursorReadAhead : 0);
    if (c->dbc < 0) return fail(cur->pVtab, lastError(("no cursor can read " + vt->name).c_str()));
    c->dbcIndex = ix;
    c->dbcAhead = ahead;
  }
  int const selNo = whole ? 0 : (plan >> kPlanSelShift) & kPlanSelMax;
  std::vector<int32_t> const* sel =
      selNo > 0 && size_t(selNo) <= vt->selections.size() ? &vt->selections[size_t(selNo - 1)] : nullptr;
  if (SetCursorFields(c->dbc, sel ? int32_t(sel->size()) : 0, sel ? sel->data() : nullptr) < 0)
    return fail(cur->pVtab, "bad field selection for " + vt->name);
  SetCursorFromFld(c->dbc, 0);
  if ((plan & kPlanScan) == 0) {
    int rangePlan = plan & ~kPlanPoint;
    if (buildEnd(vt, c, ip, rangePlan, argv, true)) SetCursorFromFld(c->dbc, 1);
    if (buildEnd(vt, c, ip, rangePlan, argv, false)) SetCursorFromFld(c->dbc, 2);
  }
  return fetchNext(vt, c);
}

int xNext(sqlite3_vtab_cursor* cur) {
  auto* c = static_cast<ZCursor*>(cur);
  ZTable* vt = tableOf(cur);
  if (c->byNumber) return nextByNumber(vt, c, c->recno + 1);
  if (c->fromCache) {
    ++c->at;
    showCached(c);
    return SQLITE_OK;
  }
  if (c->point || c->dbc < 0) {
    c->eof = true;
    return SQLITE_OK;
  }
  return fetchNext(vt, c);
}

int xEof(sqlite3_vtab_cursor* cur) { return static_cast<ZCursor*>(cur)->eof ? 1 : 0; }

int xColumn(sqlite3_vtab_cursor* cur, sqlite3_context* ctx, int i) {
  auto* c = static_cast<ZCursor*>(cur);
  ZTable* vt = tableOf(cur);
  if (i < 0 || size_t(i) >= vt->cols.size()) {
    sqlite3_result_null(ctx);
    return SQLITE_OK;
  }
  // A column an UPDATE leaves as it is: no value, so that xUpdate keeps
  // the field's bytes (a number of more than 15 digits is no real).
  if (sqlite3_vtab_nochange(ctx)) return SQLITE_OK;
  Column const& col = vt->cols[size_t(i)];
  char* buf = _GetTabBuff(c->slot);
  if (buf == nullptr) {
    sqlite3_result_null(ctx);
    return SQLITE_OK;
  }
  resultOf(ctx, &vt->t->fields[col.field], buf, col.elem, vt->host->exact);
  return SQLITE_OK;
}

bool sameValues(ZTable const* vt, char const* a, char const* b);

int xRowid(sqlite3_vtab_cursor* cur, sqlite3_int64* rowid) {
  auto* c = static_cast<ZCursor*>(cur);
  ZTable* vt = tableOf(cur);
  char const* buf = _GetTabBuff(c->slot);
  if (vt->host->writing && buf != nullptr) {
    size_t const len = size_t(vt->t->d.len);
    if (!vt->host->lockReads && vt->t->nindexes > 0) {
      // The statement changes this row (the evaluator names it by its
      // number for the change): it is locked now, and must be as the
      // statement read it, else the statement computed from a record that
      // is no more (another client changed it, or rolled a change back).
      std::string const read(buf, len);
      int const l = lockRow(vt, c);
      if (l < 0) return SQLITE_ERROR;
      if (l == 0 || !sameValues(vt, read.data(), buf)) {
        vt->host->stale = true;
        return fail(vt, "a record of " + vt->name + " was changed by another user after the statement read it");
      }
    }
    vt->host->seen[{vt->handle, c->recno}] = std::string(buf, len);
  }
  *rowid = c->recno;
  return SQLITE_OK;
}

// ---- writes -----------------------------------------------------------------------------------

constexpr uint16_t kStampFlags = 0x40 | 0x80 | 0x100;
constexpr uint16_t kNotNull = 1;

// True when every field of the two records holds the same value (a text
// up to its end, anything else by its stored bytes).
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

sqlite3_module const kModule = {
    /* iVersion */ 0,
    /* xCreate */ xConnect,
    /* xConnect */ xConnect,
    /* xBestIndex */ xBestIndex,
    /* xDisconnect */ xDisconnect,
    /* xDestroy */ xDisconnect,
    /* xOpen */ xOpen,
    /* xClose */ xClose,
    /* xFilter */ xFilter,
    /* xNext */ xNext,
    /* xEof */ xEof,
    /* xColumn */ xColumn,
    /* xRowid */ xRowid,
    /* xUpdate */ xUpdate,
    /* xBegin */ nullptr,
    /* xSync */ nullptr,
    /* xCommit */ nullptr,
    /* xRollback */ nullptr,
    /* xFindFunction */ nullptr,
    /* xRename */ nullptr,
    /* xSavepoint */ nullptr,
    /* xRelease */ nullptr,
    /* xRollbackTo */ nullptr,
    /* xShadowName */ nullptr,
};

}  // namespace

s_table* describedTable(s_table* t) {
  if (t == nullptr) return nullptr;
  if (overServerLibrary()) t = _AttachTable(t);
  return t != nullptr && t->fields != nullptr ? t : nullptr;
}

bool overServerLibrary() { return dbmsType() == 1; }

std::string const& lastLockRefusal() { return lockRefusal(); }

void forgetLockRefusal() { lockRefusal().clear(); }

namespace {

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

// last_insert_rowid(): the record number of the last record the session
// added (0 before its first).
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

}  // namespace

int registerTableModule(sqlite3* db, ModuleHost* host) {
  // The library's refusals come back as the failed statement's text.
  SetDbHandler(&onRefusal);
  if (int const rc =
          sqlite3_create_function(db, "last_insert_rowid", 0, SQLITE_UTF8, nullptr, &lastInsertRowid, nullptr, nullptr);
      rc != SQLITE_OK)
    return rc;
  return sqlite3_create_module(db, "zdb", &kModule, host);
}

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

int32_t openCursors(int32_t schema) {
  auto it = cursorsOpen().find(schema & 0xff0000);
  return it == cursorsOpen().end() ? 0 : it->second;
}

void forgetTableSlots(int32_t schema) {
  // The last add's table closes with its schema: its number is found now.
  if (lastAdd().table >= 0 && (lastAdd().table & 0xff0000) == (schema & 0xff0000)) {
    findLastAdd();
    lastAdd().table = -1;
  }
  auto& all = freeSlots();
  for (auto it = all.begin(); it != all.end();)
    if ((it->first & 0xff0000) == (schema & 0xff0000))
      it = all.erase(it);
    else
      ++it;
}

}  // namespace qengine
