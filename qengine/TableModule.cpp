// The virtual table module "zdb": columns, access path choice and reads.
#include "TableModule.h"

#include "KeyRanges.h"
#include "ModuleTables.h"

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
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

namespace qengine {

namespace {

// When the last read that locks its record asked for the lock
// (lockFlags).
std::chrono::steady_clock::time_point lockAskedAt{};

// The words the database server's last lock refusal was said with.
std::string& lockRefusal() {
  static std::string text;
  return text;
}

}  // namespace

namespace vtab {

int fail(sqlite3_vtab* v, std::string const& text) {
  sqlite3_free(v->zErrMsg);
  v->zErrMsg = sqlite3_mprintf("%s", text.c_str());
  return SQLITE_ERROR;
}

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

std::map<int32_t, std::vector<int32_t>>& freeSlots() {
  static std::map<int32_t, std::vector<int32_t>> slots;
  return slots;
}

std::string indexName(s_table const* t, int32_t ix) {
  char const* n = t->indexes[ix].d.name;
  return n != nullptr ? std::string(n) : "#" + std::to_string(ix);
}

s_field const* partField(ZTable const* vt, s_index_field const& part) { return keyPartField(vt->t, part); }

int32_t takeSlotOf(int32_t handle) {
  std::vector<int32_t>& pool = freeSlots()[handle];
  if (pool.empty()) return _CreateAlias(handle);
  int32_t const slot = pool.back();
  pool.pop_back();
  return slot;
}

int32_t takeSlot(ZTable* vt) { return takeSlotOf(vt->handle); }

int32_t lockFlags() {
  constexpr int32_t kLocalLibrary = 2, kWait = 1, kNoWait = 3;
  lockAskedAt = std::chrono::steady_clock::now();
  return dbmsType() == kLocalLibrary ? kNoWait : kWait;
}

void dropDbCursor(ZCursor* c) {
  if (c->dbc >= 0) DeleteCursor(c->dbc);
  c->dbc = -1;
  c->dbcIndex = -1;
}

KeyPath keyPath(s_index const& ip, int plan) {
  return KeyPath{&ip, (plan >> 8) & 0xff, (plan & kPlanLow) != 0, (plan & kPlanHigh) != 0};
}

int32_t exactKey(ZTable* vt, ZCursor* c, s_index const& ip, int plan, sqlite3_value** argv) {
  InitRecord(c->slot);
  char* buf = _GetTabBuff(c->slot);
  return buf == nullptr ? -1 : writeExactKey(vt->t, keyPath(ip, plan), argv, buf);
}

}  // namespace vtab

namespace {

using namespace vtab;

std::string quoted(char const* name) {
  std::string out = "\"";
  for (char const* p = name; *p != '\0'; ++p) {
    if (*p == '"') out += '"';
    out += *p;
  }
  return out + "\"";
}

// Open cursors per schema handle.
std::map<int32_t, int32_t>& cursorsOpen() {
  static std::map<int32_t, int32_t> open;
  return open;
}

// The column a key part constrains (-1: none usable).
int32_t partColumn(ZTable const* vt, s_index_field const& part) {
  s_field const* f = partField(vt, part);
  if (f == nullptr || f->d.dim >= 2) return -1;
  return vt->firstCol[size_t((part.field & 0xff) - 1)];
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
  int inList = -1;  // the constraint taken as an IN list (kPlanInList)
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
  // An IN on a text column, which the evaluator compares as it compares
  // the column with each value of the list (a number of a subquery's
  // column as a number: '07' IN (7)). Taken one value at a time, the
  // evaluator would check each row against the value as a text ('7'), so
  // the list is taken whole: the evaluator then checks the IN itself.
  auto textIn = [&](int i) {
    return t->fields[vt->cols[size_t(info->aConstraint[i].iColumn)].field].d.type == kText &&
           sqlite3_vtab_in(info, i, -1) != 0;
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
        if (info->aConstraint[i].op == SQLITE_INDEX_CONSTRAINT_EQ && usable(i, col) && (eq < 0 || textIn(eq))) eq = i;
      if (eq < 0) break;
      c.args.push_back(eq);
      // A list taken whole is the last equality of the path.
      if (textIn(eq)) {
        c.inList = eq;
        ++k;
        break;
      }
    }
    int lo = -1, hi = -1;
    if (k < np && c.inList < 0) {
      int32_t col = partColumn(vt, ip.parts[k]);
      if (col >= 0 && keyPartOrdered(t, ip.parts[k])) {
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
      c.plan = kPlanPoint | ix | (k << 8) | (c.inList >= 0 ? kPlanInList : 0);
      c.rows = 1;
      c.cost = 1 + std::log2(n + 1);
      c.unique = true;
      c.text = "point read by index " + indexName(t, ix);
    } else {
      int32_t used = k + ((lo >= 0 || hi >= 0) ? 1 : 0);
      if (used == 0) continue;
      bool rest = true;
      for (int32_t j = used; j < np; ++j) rest = rest && keyPartFillable(t, ip.parts[j]);
      if (!rest) continue;
      c.plan = ix | (k << 8) | (lo >= 0 ? kPlanLow : 0) | (hi >= 0 ? kPlanHigh : 0) | (c.inList >= 0 ? kPlanInList : 0);
      if (lo >= 0) c.args.push_back(lo);
      if (hi >= 0) c.args.push_back(hi);
      double rows = n;
      for (int32_t j = 0; j < k; ++j) rows /= 10;
      if (lo >= 0) rows /= 4;
      if (hi >= 0) rows /= 4;
      if (k == np) rows = std::min(rows, 10.0);
      c.rows = std::max(rows, 1.0);
      // More than a point read, and the fewer rows the less, however few
      // the table counted when it was connected.
      c.cost = 2 + std::log2(n + 1) + rows;
      c.text = "key range on index " + indexName(t, ix);
    }
    if (c.cost < best.cost) best = c;
  }
  info->idxNum = best.plan | (selectionFor(vt, info->colUsed) << kPlanSelShift);
  info->idxStr = sqlite3_mprintf("%s", best.text.c_str());
  info->needToFreeIdxStr = 1;
  info->estimatedCost = best.cost;
  info->estimatedRows = sqlite3_int64(best.rows);
  // At most one row a filter: not where a text part may be compared with
  // a number (two texts, '7' and '07', may equal one), nor for a list.
  if (best.unique && best.inList < 0) {
    s_index const& ip = t->indexes[best.plan & 0xff];
    bool text = false;
    for (int32_t j = 0; j < ip.d.nparts; ++j) {
      s_field const* f = partField(vt, ip.parts[j]);
      text = text || f == nullptr || f->d.type == kText;
    }
    if (!text) info->idxFlags |= SQLITE_INDEX_SCAN_UNIQUE;
  }
  if (best.inList >= 0) sqlite3_vtab_in(info, best.inList, 1);
  int arg = 0;
  for (int i : best.args) {
    info->aConstraintUsage[i].argvIndex = ++arg;
    info->aConstraintUsage[i].omit = 0;
  }
  return SQLITE_OK;
}

// ---- cursors ----------------------------------------------------------------------------------

int xOpen(sqlite3_vtab* v, sqlite3_vtab_cursor** out) {
  auto* vt = static_cast<ZTable*>(v);
  int32_t const slot = takeSlot(vt);
  if (slot < 0) return fail(v, "no free table slot to read " + vt->name);
  auto* c = new ZCursor;
  c->slot = slot;
  c->run = vt->host->run;
  vt->cursors.push_back(c);
  ++cursorsOpen()[vt->handle & 0xff0000];
  *out = c;
  return SQLITE_OK;
}

int xClose(sqlite3_vtab_cursor* cur) {
  auto* c = static_cast<ZCursor*>(cur);
  dropDbCursor(c);
  std::vector<ZCursor*>& open = tableOf(cur)->cursors;
  open.erase(std::remove(open.begin(), open.end(), c), open.end());
  freeSlots()[tableOf(cur)->handle].push_back(c->slot);
  --cursorsOpen()[tableOf(cur)->handle & 0xff0000];
  delete c;
  return SQLITE_OK;
}

// Writes one end of the plan's range into the slot's record buffer; false
// when that end stays open.
bool buildEnd(ZTable* vt, ZCursor* c, s_index const& ip, int plan, sqlite3_value** argv, bool low) {
  InitRecord(c->slot);
  char* buf = _GetTabBuff(c->slot);
  return buf != nullptr && writeRangeEnd(vt->t, keyPath(ip, plan), argv, buf, low);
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

// Moves the cursor to the first row of one filter (one value of an IN
// list taken whole): SQLITE_OK, eof when it has none.
int filterOnce(ZTable* vt, ZCursor* c, int plan, int argc, sqlite3_value** argv) {
  s_table* t = vt->t;
  c->eof = true;
  c->point = false;
  c->byNumber = false;
  c->fromImage = false;
  c->scanning = false;
  c->plan = plan;
  int32_t const ix = plan & 0xff;
  if ((plan & kPlanScan) != 0 && ix == kNoIndex) {
    Exception::last(Exception(0));
    constexpr int32_t kLocalLibrary = 2;
    if (dbmsType() != kLocalLibrary) {
      // The database server reads a table only through an index, and a
      // table without one holds no record written through the interface.
      int32_t const n = TabNRecords(vt->handle);
      if (n <= 0) return SQLITE_OK;  // the server counts none (or cannot)
      return fail(vt, vt->name + " has no index: the database server reads a table through its indexes only");
    }
    c->byNumber = true;
    c->highest = TabActualSize(vt->handle);
    if (c->highest < 0) return fail(vt, lastError("the table cannot be read"));
    return nextByNumber(vt, c, 1);
  }
  if ((plan & kPlanScan) != 0 && (t->nindexes == 0 || ix >= t->nindexes || t->indexes[ix].d.nparts == 0))
    return fail(vt, vt->name + " has no index to read it by");
  if (ix >= t->nindexes) return fail(vt, "bad access path for " + vt->name);
  s_index const& ip = t->indexes[ix];
  int32_t const k = (plan >> 8) & 0xff;
  if (k > ip.d.nparts || k > argc) return fail(vt, "bad access path for " + vt->name);
  // A key part equal to NULL: no record (= never holds for NULL).
  for (int32_t j = 0; (plan & kPlanScan) == 0 && j < k; ++j)
    if (sqlite3_value_type(argv[j]) == SQLITE_NULL) return SQLITE_OK;
  if (int rc = SQLITE_OK; filterFromImage(vt, c, plan, argv, rc)) return rc;
  if ((plan & kPlanScan) != 0 && scanFromImage(vt, c, plan)) return SQLITE_OK;
  Exception::last(Exception(0));

  if ((plan & kPlanPoint) != 0) {
    if (exactKey(vt, c, ip, plan, argv) == k) {
      int32_t r = GetRecord(c->slot | ix, 1, vt->host->lockReads ? lockFlags() : 0, 0);
      if (r >= 0) {
        c->point = true;
        c->eof = false;
        c->recno = r;
        return SQLITE_OK;
      }
      if (r == -2) return fail(vt, lastError(("a record of " + vt->name + " is locked by another user").c_str()));
      if (Exception::last().code() != 0 || r < -1) return fail(vt, lastError("the record cannot be read"));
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
    if (c->dbc < 0) return fail(vt, lastError(("no cursor can read " + vt->name).c_str()));
    c->dbcIndex = ix;
    c->dbcAhead = ahead;
  }
  int const selNo = whole ? 0 : (plan >> kPlanSelShift) & kPlanSelMax;
  std::vector<int32_t> const* sel =
      selNo > 0 && size_t(selNo) <= vt->selections.size() ? &vt->selections[size_t(selNo - 1)] : nullptr;
  if (SetCursorFields(c->dbc, sel ? int32_t(sel->size()) : 0, sel ? sel->data() : nullptr) < 0)
    return fail(vt, "bad field selection for " + vt->name);
  SetCursorFromFld(c->dbc, 0);
  if ((plan & kPlanScan) == 0) {
    int rangePlan = plan & ~kPlanPoint;
    if (buildEnd(vt, c, ip, rangePlan, argv, true)) SetCursorFromFld(c->dbc, 1);
    if (buildEnd(vt, c, ip, rangePlan, argv, false)) SetCursorFromFld(c->dbc, 2);
  }
  // A plain read of the whole index: an image of it the run loads may take
  // it over (takeOverScan).
  c->scanning = (plan & kPlanScan) != 0 && !whole;
  return fetchNext(vt, c);
}

// Past the rows of one value of an IN list taken whole: the filters of the
// values after it, up to one that has rows.
int nextOfList(ZTable* vt, ZCursor* c) {
  int rc = SQLITE_OK;
  while (rc == SQLITE_OK && c->eof && !c->listLeft.empty()) {
    int32_t const last = ((c->listPlan >> 8) & 0xff) - 1;
    sqlite3_value_free(c->listArgs[size_t(last)]);
    c->listArgs[size_t(last)] = c->listLeft.back();
    c->listLeft.pop_back();
    rc = filterOnce(vt, c, c->listPlan, int(c->listArgs.size()), c->listArgs.data());
  }
  return rc;
}

int xFilter(sqlite3_vtab_cursor* cur, int plan, char const*, int argc, sqlite3_value** argv) {
  auto* c = static_cast<ZCursor*>(cur);
  ZTable* vt = tableOf(cur);
  c->eof = true;
  c->dropList();
  if ((vt->t->privg & DB_TAB_SELECT) == 0) return fail(cur->pVtab, "no privilege to read " + vt->name);
  refusal().clear();
  int32_t const k = (plan >> 8) & 0xff;
  if ((plan & kPlanInList) == 0 || k == 0 || k > argc) return filterOnce(vt, c, plan, argc, argv);
  // The list's values (a NULL is equal to none), each the last equality
  // of a filter of its own. A value that bounds no key of the text part
  // (a number, which the evaluator may compare as a number) bounds none
  // for any: one filter reads the rows of the parts before it.
  bool copied = true;
  auto copy = [&copied](sqlite3_value* x) {
    sqlite3_value* d = sqlite3_value_dup(x);
    copied = copied && d != nullptr;
    return d;
  };
  c->listPlan = plan;
  for (int i = 0; i < argc; ++i) c->listArgs.push_back(i == k - 1 ? nullptr : copy(argv[i]));
  std::vector<sqlite3_value*>& values = c->listLeft;
  sqlite3_value* v = nullptr;
  int rc = sqlite3_vtab_in_first(argv[k - 1], &v);
  for (; rc == SQLITE_OK && v != nullptr; rc = sqlite3_vtab_in_next(argv[k - 1], &v)) {
    if (sqlite3_value_type(v) == SQLITE_NULL) continue;
    if (sqlite3_value_type(v) != SQLITE_TEXT) {
      for (sqlite3_value* x : values) sqlite3_value_free(x);
      values.assign(1, copy(v));
      rc = SQLITE_DONE;
      break;
    }
    values.push_back(copy(v));
  }
  if (rc != SQLITE_DONE) return fail(vt, "the values of an IN list cannot be read");
  if (!copied) return SQLITE_NOMEM;
  // Taken from the back: the list's order.
  std::reverse(values.begin(), values.end());
  return nextOfList(vt, c);
}

int xNext(sqlite3_vtab_cursor* cur) {
  auto* c = static_cast<ZCursor*>(cur);
  ZTable* vt = tableOf(cur);
  int rc = SQLITE_OK;
  if (c->byNumber) {
    rc = nextByNumber(vt, c, c->recno + 1);
  } else if (c->fromImage || takeOverScan(vt, c)) {
    nextFromImage(c);
  } else if (c->point || c->dbc < 0) {
    c->eof = true;
  } else {
    rc = fetchNext(vt, c);
  }
  return rc == SQLITE_OK ? nextOfList(vt, c) : rc;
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

int registerTableModule(sqlite3* db, ModuleHost* host) {
  // The library's refusals come back as the failed statement's text.
  SetDbHandler(&onRefusal);
  if (int const rc =
          sqlite3_create_function(db, "last_insert_rowid", 0, SQLITE_UTF8, nullptr, &lastInsertRowid, nullptr, nullptr);
      rc != SQLITE_OK)
    return rc;
  return sqlite3_create_module(db, "zdb", &kModule, host);
}

int32_t openCursors(int32_t schema) {
  auto it = cursorsOpen().find(schema & 0xff0000);
  return it == cursorsOpen().end() ? 0 : it->second;
}

void forgetTableSlots(int32_t schema) {
  forgetLastAdd(schema);
  auto& all = freeSlots();
  for (auto it = all.begin(); it != all.end();)
    if ((it->first & 0xff0000) == (schema & 0xff0000))
      it = all.erase(it);
    else
      ++it;
}

}  // namespace qengine
