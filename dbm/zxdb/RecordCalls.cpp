// The record calls of the local library on a table's files: adds, puts,
// deletes, reads by key or number, finds and frees, the record stack,
// table locks, time stamps, flushes, and the refusals that go to the
// program's handler; with what the log and the design calls ask of a
// table's files as a whole.
//
// A change holds, before it moves anything, every header it will write
// (holdAll: the primary index, the table header, the other maintained
// indexes, in that order for every change), so that a change starts only
// once it can finish; refusals (privileges, checks, an existing key) come
// before a slot is taken. The holds last until the table is flushed at the
// end of the transaction (_FlushTable).
//
// Invariants: a refused call changes nothing and reports through the
// handler (SetDbHandler) or the foundation's Error; during an undo (a
// rollback or a recovery) privileges, checks and stamps are skipped, so a
// before image goes back exactly.
#include "Design.h"
#include "TableAccess.h"
#include "TableFiles.h"
#include "Trans.h"
#include "VFile.h"

#include <dbm/DbInterface.h>
#include <zeph/Dict.h>
#include <zeph/Keys.h>
#include <zeph/Proc.h>
#include <zeph/Records.h>

#include <zfound/Date.h>
#include <zfound/Format.h>
#include <zfound/Message.h>
#include <zfound/MsgTable.h>
#include <zfound/Portable.h>
#include <zfound/ShortDate.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

namespace zxdb {

namespace {

// Set while a table conversion copies its records (setConverting).
bool converting = false;

DbHandler dbHandler = nullptr;
// The table handle of the record call under way: the handler is told the
// slot the caller used, an alias's or the table's own.
int32_t callHandle = 0;

void refuse(s_table* t, char const* key, char const* detail) {
  s_schema* sp = schemaOf(t);
  int32_t h = 0, slot = dbTableSlot(callHandle);
  if (dbSchemaSlot(callHandle) == dbSchemaSlot(sp->handle) && slot >= 1 && sp->tables[slot].tab == t) h = callHandle;
  for (int32_t s = 1; !h && s <= kDbMaxTables; ++s)
    if (sp->tables[s].tab == t && !sp->tables[s].alias) h = dbTableHandle(sp->handle, s);
  if (std::strcmp(key, "IO_REC_REFUSED") == 0) _SetDbRefusal(IO_REC_REFUSED_CODE, key, sp->d.name, t->d.name, detail);
  if (dbHandler)
    dbHandler(h, key, detail);
  else
    Warning(__DbErrmsg(key), sp->d.name, t->d.name, detail ? detail : "");
}

// The run-time's checks of the record (_CheckRecord): true when it passes;
// otherwise the refusal goes to the handler with the detail's text naming
// the field, as the server-client library reports it. A change of record
// `stored` (PutRecord) is not refused for what it leaves as the stored
// record has it (_CheckRecordChange).
bool checkRecord(s_table* t, int32_t table, char const* rec, int32_t stored = 0) {
  if (converting) return true;
  char field[64] = "";
  int32_t code = _CheckRecord(table & 0xffff00, rec, field, sizeof field);
  if (code != 0 && stored > 0) {
    std::vector<char> before(size_t(t->d.len) + 4);
    if (readSlot(t, stored, before.data(), 0) == 0)
      code = _CheckRecordChange(table & 0xffff00, rec, before.data(), field, sizeof field);
  }
  // A value table is looked up through the database calls, which name the
  // table they touch last: the refusal names this one.
  recTable(table);
  if (code == 0) return true;
  char detail[512];
  refuse(t, "IO_REC_REFUSED", _detailText(code, field, detail, sizeof detail));
  _io_errno_ = kRefusedByCheck;
  return false;
}

// Raises "IO_REC_NOT_FOUND" with the key of `rec` through index `idx`,
// each part's display text followed by a blank.
void notFound(s_table* t, int32_t idx, char const* rec) {
  s_index const* ip = &t->indexes[idx];
  std::vector<char> key(size_t(ip->d.klen) + 4, 0);
  std::string shown;
  if (_CheckKey(ip, rec, t->d.len)) {
    _BuildKey(key.data(), ip, rec, 0);
    char text[1024];
    _KeyText(ip, key.data(), text, sizeof text);
    shown = text;
    if (ip->d.nparts > 0) shown += ' ';
  }
  Error(__DbErrmsg("IO_REC_NOT_FOUND"), schemaOf(t)->d.name, t->d.name, shown.c_str());
}

// The open table of a handle whose records the user may read; null (with
// the refusal raised) otherwise.
s_table* readableTable(int32_t table) {
  s_table* t = recTable(table);
  if (t && !(t->privg & DB_TAB_SELECT)) {
    refuse(t, "IO_NO_PERMS", "SELECT");
    return nullptr;
  }
  return t;
}

// The record number the key in `rec` names through the handle's index
// (FindRecord, FreeRecord): -1 none, -2 busy; mode 0 is refused.
int32_t locateByKey(void const* slot, s_table* t, int32_t table, char const* rec, int32_t mode, int32_t nparts,
                    char const* op) {
  if (mode == 0) {
    Error(__DbErrmsg("IO_NO_MORE_RECNO"), op, schemaOf(t)->d.name, t->d.name);
    return -1;
  }
  int32_t idx = dbLowByte(table);
  if (idx >= t->nindexes) return -1;
  int32_t n = findKey(slot, t, idx, rec, nparts ? (mode | 0x20) : mode, nparts, nullptr, 0);
  return n < 0 ? n : (n == 0 ? -1 : n);
}

// Starts the transaction of the first change.
void logChange() { beginChange(); }

int32_t addInternal(int32_t table, char const* name, bool autoStamps = true);
int32_t putInternal(int32_t table);
int32_t delInternal(int32_t table);

// The result of an add or a put: `n` (its record number; negative: a
// record holds the key, 0: failed) once the transaction of a single change
// made outside the program's committed; -1 otherwise, with the reason in
// _io_errno_ (kNotWritten when the failure set none).
int32_t changeMade(int32_t n) {
  bool const committed = endSingleChange();
  if (n > 0 && committed) return n;
  if (n < 0) _io_errno_ = kKeyTaken;
  if (_io_errno_ == 0 || (n > 0 && !committed)) _io_errno_ = kNotWritten;
  return -1;
}

}  // namespace

void tableFull(s_table* t) {
  char size[16];
  zfSnprintf(size, sizeof size, "%d", int(t->d.size));
  refuse(t, "IO_FULL", size);
  _SetDbRefusal(kTableFull, "IO_FULL", schemaOf(t)->d.name, t->d.name, size);
}

void lockedRecord(s_table* t, char const* op) {
  if (trans().mode & 4)
    refuse(t, "IO_LOCKED_RECORD", op);
  else
    trans().ok = false;
  _io_errno_ = kLockedElsewhere;
}

std::vector<int32_t> headerOrder(s_table const* t, bool all) {
  std::vector<int32_t> order;
  for (int32_t i = 0; i < t->nindexes; ++i) {
    if (!maintained(&t->indexes[i])) continue;
    order.push_back(i);
    if (i == 0) order.push_back(-1);
  }
  if (order.empty() || order[0] != 0) order.push_back(-1);
  if (all)
    for (int32_t i = 0; i < t->nindexes; ++i)
      if (!maintained(&t->indexes[i]) && t->indexes[i].d.nparts > 0) order.push_back(i);
  return order;
}

// Holds, in one order for every change, the primary index's header, the
// table header and the other maintained indexes' headers, so that a change
// starts only once it can finish: a hold that cannot be had fails the
// operation as a locked record does and changes nothing. A dead holder's
// mark met on the way is repaired, which lets go of the headers held
// before it: they are all let go and taken again in order, so that no
// process ever waits for a header while it holds one that comes later.
// 0 or -1.
int32_t holdAll(s_table* t, char const* op) {
  auto failed = [&](int32_t r) {
    if (r == -2) lockedRecord(t, op);
    return -1;
  };
  for (int32_t attempt = 0;; ++attempt) {
    uint64_t const repairs = repairCount();
    for (int32_t k : headerOrder(t, false)) {
      if (k < 0) {
        if (int32_t r = lockTabHeader(t, true); r != 0) return failed(r);
      } else {
        Ix x = ixOf(t, k);
        if (int32_t r = readRoot(x, 1); r != 0) return failed(r);
      }
    }
    if (repairCount() == repairs || attempt == kRepairAttempts) return 0;
    // Nothing is changed yet: what is held goes back as it was read.
    for (int32_t i = 0; i < t->nindexes; ++i) {
      Ix x = ixOf(t, i);
      if (x.st.held) writeRoot(x);
    }
    freeTabHeader(t);
  }
}

bool maintained(s_index const* ip) { return ip->d.nparts > 0 && !(ip->d.flags & 8); }

s_table* recTable(int32_t table) {
  s_table* t = tableOf(table);
  return t && filesBelongTogether(t) ? t : nullptr;
}

s_table* tableOf(int32_t table) {
  s_table* t = _GetTabPtr(table);
  if (!t || !t->data) return nullptr;
  callHandle = table & 0xffff00;
  return t;
}

s_table* openTable(int32_t handle) { return recTable(handle); }

// ---- what the log and the design calls ask of the tables ---------------------

void setConverting(bool on) { converting = on; }

int32_t writeKeepingHolds(s_table* t) {
  int32_t rc = 0;
  for (int32_t i = 0; i < t->nindexes; ++i) {
    if (gIndex.find(&t->indexes[i]) == gIndex.end()) continue;
    Ix x = ixOf(t, i);
    if (x.st.held && writeRoot(x, false) != 0) rc = -1;
  }
  if (gTable.find(t) == gTable.end()) return rc;
  if (!flushCache(t)) rc = -1;
  if (freeTabHeader(t, false) != 0) rc = -1;
  return rc;
}

int32_t writeBeforeCommit(s_table* t) {
  int32_t rc = 0;
  for (int32_t i = 0; i < t->nindexes; ++i) {
    if (gIndex.find(&t->indexes[i]) == gIndex.end()) continue;
    Ix x = ixOf(t, i);
    if (x.st.held && readLeaf(x, 0) != 0) rc = -1;
  }
  if (gTable.find(t) != gTable.end() && !flushCache(t)) rc = -1;
  return rc;
}

int32_t tableHandle(s_table const* t) {
  s_schema* sp = t->schema;
  for (int32_t s = 1; s <= kDbMaxTables; ++s)
    if (sp->tables[s].tab == t) return dbTableHandle(sp->handle, s);
  return 0;
}

int32_t undoKeylessAdd(s_table* t, char const* image, int32_t recno) {
  if (holdAll(t, "DelRecord") != 0) return -1;
  std::vector<char> slot(size_t(t->d.len) + 4);
  // The slot the add wrote, when the log names it: another record of the
  // same bytes is someone else's, and an add that never reached its slot
  // leaves nothing to undo.
  if (recno > 0) {
    if (readSlot(t, recno, slot.data(), 0) != 0 || memcmp(slot.data(), image, size_t(t->d.len)) != 0) return 0;
    return freeRecord(t, recno) == 0 ? recno : -1;
  }
  // A log written before its images named their slots: the newest copy
  // goes (an add takes the free slot freed last or the next one past the
  // high mark).
  for (int32_t n = tstate(t).high; n >= 1; --n) {
    if (readSlot(t, n, slot.data(), 0) != 0 || memcmp(slot.data(), image, size_t(t->d.len)) != 0) continue;
    return freeRecord(t, n) == 0 ? n : -1;
  }
  return 0;
}

int32_t truncateTableFiles(s_table* t) {
  int32_t rc = 0;
  for (int32_t i = 0; i < t->nindexes; ++i) {
    s_index* ip = &t->indexes[i];
    if (!ip->d.nparts) continue;
    Ix x = ixOf(t, i);
    if (x.st.held && ip->file && !x.temp()) _DbFree(ip->file, kHeader, 0);
    x.st = IndexState{};
    if (!openIndexFile(x) || !truncateIndex(x)) rc = -1;
  }
  TableState& ts = tstate(t);
  for (CacheEntry& e : ts.cache) e.recno = 0;
  bool wasHeld = ts.held;
  ts.high = ts.freeHead = ts.count = 0;
  ts.held = false;
  if (!truncateFile(t->data, 0)) rc = -1;
  if (wasHeld && !(t->d.flags & 1) && !ts.whole) _DbFree(t->data, kTabHeader, 0);
  return rc;
}

bool syncTableFiles(s_table* t) {
  bool ok = writeKeepingHolds(t) == 0;
  for (int32_t i = 0; i < t->nindexes; ++i)
    if (t->indexes[i].file && !syncFile(t->indexes[i].file)) ok = false;
  return (!t->data || syncFile(t->data)) && ok;
}

namespace {

// Reads stored record n, which a put replaces or a delete removes, under
// its lock tried without waiting: a record another process holds locked
// is left as it is, and the operation fails as on a locked header. An undo
// reads without the lock: a before image goes back whoever reads the
// record. 0, or -1 (the record is not there, or is locked elsewhere).
int32_t readStored(s_table* t, int32_t n, char* out, char const* op) {
  int32_t r = readSlot(t, n, out, undoing() ? 0 : 3);
  if (r == -2) lockedRecord(t, op);
  return r == 0 ? 0 : -1;
}

int32_t addInternal(int32_t table, char const* name, bool autoStamps) {
  s_table* t = recTable(table);
  if (!t) return 0;
  s_schema* sp = schemaOf(t);
  // Undo puts a before image back exactly, whoever runs it.
  bool const undo = undoing();
  autoStamps = autoStamps && !undo;
  if (!undo && sp->privg < DB_SCH_MANIP) {
    _io_errno_ = kNoPrivilege;
    Error(__DbErrmsg("IO_MANIP_PERM"), name, sp->d.name, t->d.name);
    return 0;
  }
  char* rec = _GetTabBuff(table);
  if (autoStamps && (t->d.flags & 8)) fillStamps(t, rec, 0x100, true);
  if (autoStamps && (t->d.flags & 4)) fillStamps(t, rec, 0x80, false);
  if (autoStamps && (t->d.flags & 2)) fillStamps(t, rec, 0x40, false);
  // Refusals come before a slot is taken: nothing moves for a refused add.
  bool exists = false;
  if (t->nindexes > 0) {
    Ix x = ixOf(t, 0);
    int32_t f = findKey(nullptr, t, 0, rec, 1, 0, nullptr, 0);
    if (f == -2) {
      lockedRecord(t, name);
      return 0;
    }
    exists = f > 0;
    if (exists) return -f;
    (void)x;
  }
  if (!undo && !(t->privg & DB_TAB_INSERT)) {
    refuse(t, "IO_NO_PERMS", "INSERT");
    _io_errno_ = kNoPrivilege;
    return 0;
  }
  if (!undo && !checkRecord(t, table, rec)) return 0;
  logChange();
  if (holdAll(t, name) != 0) return 0;
  int32_t n;
  if (t->nindexes > 0 && maintained(&t->indexes[0]))
    n = addKey(t, 0, -1, rec);
  else
    n = allocRecord(t, rec);
  if (n <= 0) return n < 0 && t->nindexes > 0 ? n : 0;
  for (int32_t i = 1; i < t->nindexes; ++i)
    if (maintained(&t->indexes[i])) addKey(t, i, n, rec);
  return n;
}

int32_t putInternal(int32_t table) {
  s_table* t = recTable(table);
  if (!t) return -1;
  int32_t n = addInternal(table, "PutRecord");
  if (n > 0) return n;
  if (n == 0) return -1;
  n = -n;
  char* rec = _GetTabBuff(table);
  bool const undo = undoing();
  if (!undo && !(t->privg & DB_TAB_UPDATE)) {
    refuse(t, "(21)", "UPDATE");
    _io_errno_ = kNoPrivilege;
    return -1;
  }
  if (!undo && !checkRecord(t, table, rec, n)) return -1;
  std::vector<char> old(size_t(t->d.len) + 4);
  if (readStored(t, n, old.data(), "PutRecord") != 0) return -1;
  logChange();
  if (holdAll(t, "PutRecord") != 0) return -1;
  for (int32_t i = 0; i < t->d.nfields && !undo; ++i) {
    s_field* f = &t->fields[i];
    if (f->d.flags & 0x40) {
      int32_t sz = dbElemSize(f->d.f_itype, f->d.len) * (f->d.dim ? f->d.dim : 1);
      if (f->d.offset + sz <= t->d.len) memcpy(rec + f->d.offset, old.data() + f->d.offset, size_t(sz));
    }
  }
  stlong(t->d.len, rec);
  if (!logRecord(t, 6, old.data(), rec)) return -1;
  for (int32_t i = 1; i < t->nindexes; ++i) {
    s_index* ip = &t->indexes[i];
    if (!maintained(ip)) continue;
    std::vector<char> a(size_t(ip->d.klen) + 4), b(size_t(ip->d.klen) + 4);
    _BuildKey(a.data(), ip, old.data(), n);
    _BuildKey(b.data(), ip, rec, n);
    if (_KeyCmp(ip, a.data(), b.data()) == 0) continue;
    delKey(t, i, n, old.data());
    addKey(t, i, n, rec);
  }
  if (slotWrite(t, n, rec, t->d.len) != 0) return -1;
  stlong(n, rec + t->d.len);
  return n;
}

int32_t delInternal(int32_t table) {
  s_table* t = recTable(table);
  if (!t) return -1;
  s_schema* sp = schemaOf(t);
  bool const undo = undoing();
  if (!undo && sp->privg < DB_SCH_MANIP) {
    Error(__DbErrmsg("IO_MANIP_PERM"), "DelRecord", sp->d.name, t->d.name);
    return -1;
  }
  if (!undo && !(t->privg & DB_TAB_DELETE)) {
    refuse(t, "IO_NO_PERMS", "DELETE");
    return -1;
  }
  if (t->nindexes < 1) return -1;
  char* rec = _GetTabBuff(table);
  logChange();
  if (holdAll(t, "DelRecord") != 0) return -1;
  int32_t n = findKey(nullptr, t, 0, rec, 1, 0, nullptr, 0);
  if (n <= 0) return -1;
  std::vector<char> old(size_t(t->d.len) + 4);
  if (readStored(t, n, old.data(), "DelRecord") != 0) return -1;
  // Undoing an add removes only the record the add wrote.
  if (undo && memcmp(old.data(), rec, t->d.len) != 0) return -1;
  if (!logRecord(t, 5, old.data(), nullptr)) return -1;
  for (int32_t i = 0; i < t->nindexes; ++i)
    if (maintained(&t->indexes[i])) delKey(t, i, n, old.data());
  if (freeRecord(t, n) != 0) return -1;
  return n;
}

}  // namespace

}  // namespace zxdb

using namespace zxdb;

extern "C" {

DbHandler SetDbHandler(DbHandler h) {
  DbHandler old = dbHandler;
  dbHandler = h;
  return old;
}

int32_t AddRecord(int32_t table) {
  _io_errno_ = 0;
  return changeMade(addInternal(table, "AddRecord"));
}

int32_t AddRecordTest(int32_t table) {
  _io_errno_ = 0;
  return changeMade(addInternal(table, "AddRecordTest"));
}

// The local library writes at once: nothing goes ahead.
int32_t _AddRecordAhead(int32_t, uint32_t* ticket) {
  *ticket = 0;
  return 0;
}

int32_t _TakeAddAhead(int32_t, uint32_t) { return -3; }

int32_t GetRecord(int32_t table, int32_t mode, int32_t lockflags, int32_t number) {
  s_table* t = readableTable(table);
  if (!t) return -1;
  char* rec = _GetTabBuff(table);
  std::vector<char> work(size_t(t->d.len) + 4);
  int32_t n = _ReadRecord(t, table, mode, lockflags, number, rec, work.data());
  if (n < 0) return n;
  memcpy(rec, work.data(), work.size());
  // A table with a relation reads the related record too.
  _GetRel(table & 0xffff00);
  return n;
}

int32_t _ReadRecord(void const* slot, int32_t table, int32_t mode, int32_t lockflags, int32_t number, char const* key,
                    char* out) {
  s_table* t = recTable(table);
  if (!t || !key || !out) return -1;
  int32_t n = number;
  if (mode) {
    int32_t idx = dbLowByte(table);
    if (idx >= t->nindexes) return -1;
    n = findKey(slot, t, idx, key, number ? (mode | 0x20) : mode, number, nullptr, lockflags);
    if (n == -2) return -2;
    if (n < 0) {
      if (lockflags & 4) notFound(t, idx, key);
      return -1;
    }
  }
  int32_t r = readSlot(t, n, out, lockflags & 3, mode != 0);
  return r != 0 ? r : n;
}

int32_t PutRecord(int32_t table) {
  _io_errno_ = 0;
  int32_t const n = putInternal(table);
  return changeMade(n > 0 ? n : 0);
}

int32_t DelRecord(int32_t table) {
  int32_t n = delInternal(table);
  if (endSingleChange() || n <= 0) return n;
  _io_errno_ = kNotWritten;
  return -1;
}

int32_t FindRecord(int32_t table, int32_t mode, int32_t nparts) {
  s_table* t = readableTable(table);
  if (!t) return -1;
  return _FindRecord(t, table, mode, nparts, _GetTabBuff(table));
}

int32_t _FindRecord(void const* slot, int32_t table, int32_t mode, int32_t nparts, char* record) {
  s_table* t = recTable(table);
  if (!t || !record) return -1;
  int32_t n = locateByKey(slot, t, table, record, mode, nparts, "FindRecord");
  if (n <= 0) return n;
  // The slot is read under the record lock only to see that it is live.
  std::vector<char> work(size_t(t->d.len) + 4);
  int32_t r = readSlot(t, n, work.data(), 1);
  if (r != 0) return r;
  s_index const* ip = &t->indexes[dbLowByte(table)];
  if (!_CheckKey(ip, work.data(), t->d.len)) return -1;
  for (int32_t i = 0; i < ip->d.nparts; ++i) {
    s_index_field const& p = ip->parts[i];
    memcpy(record + p.offset, work.data() + p.offset, p.len);
  }
  stlong(n, record + t->d.len);
  return n;
}

int32_t _AddRecord(int32_t table, char* record) {
  s_table* t = recTable(table);
  if (!t || !record) return -1;
  if (schemaOf(t)->privg < DB_SCH_MANIP) {
    Error(__DbErrmsg("IO_MANIP_PERM"), "_AddRecord", schemaOf(t)->d.name, t->d.name);
    return -1;
  }
  if (!undoing() && (t->d.flags & 2)) fillStamps(t, record, 0x40, false);
  logChange();
  return allocRecord(t, record);
}

int32_t FreeRecord(int32_t table, int32_t mode, int32_t nparts) {
  s_table* t = recTable(table);
  if (!t) return -1;
  char* rec = _GetTabBuff(table);
  int32_t n = locateByKey(t, t, table, rec, mode, nparts, "FreeRecord");
  if (n <= 0) return n;
  TableState& ts = tstate(t);
  if (ts.whole || (t->d.flags & 1)) return n;
  return _DbFree(t->data, t->d.len, recOff(t, n)) == 0 ? n : -1;
}

int32_t PushRecord(int32_t table) {
  s_table* t = recTable(table);
  if (!t) return -1;
  tstate(t).pushed[table & 0xffff00].numbers.push_back(ldlong(_GetTabBuff(table) + t->d.len));
  return 0;
}

int32_t PopRecord(int32_t table) {
  s_table* t = recTable(table);
  if (!t) return 0;
  std::vector<int32_t>& st = tstate(t).pushed[table & 0xffff00].numbers;
  if (st.empty()) return 0;
  int32_t n = st.back();
  st.pop_back();
  return GetRecord(table, 0, 0, n) == n ? 1 : 0;
}

int32_t DiscardRecord(int32_t table) {
  s_table* t = recTable(table);
  if (!t) return -1;
  std::vector<int32_t>& st = tstate(t).pushed[table & 0xffff00].numbers;
  if (st.empty()) return -1;
  st.pop_back();
  return 0;
}

int32_t LockTable(int32_t table, int32_t mode) {
  s_table* t = recTable(table);
  if (!t) return -1;
  TableState& ts = tstate(t);
  if (ts.whole) return 0;
  int32_t r = _DbLockf(t->data, mode == 3 ? 3 : 1);
  if (r != 0) return r == -2 ? -2 : -1;
  ts.whole = true;
  return 0;
}

// ---- time stamps ---------------------------------------------------------------
// ---- time stamps ---------------------------------------------------------------
time_stamp TimeStamp(int32_t table, int32_t tableflags, int32_t fieldflags) {
  time_stamp ts{0, -32768, 0, 0};
  s_table* t = _GetTabPtr(table);
  if (!t || !(t->d.flags & tableflags)) return ts;
  char const* rec = _GetTabBuff(table);
  for (int32_t i = 0; i < t->d.nfields; ++i) {
    s_field const* f = &t->fields[i];
    if (!(f->d.flags & fieldflags)) continue;
    char const* p = rec + f->d.offset;
    if (f->d.offset + stampBytes(f) > t->d.len) continue;
    if (f->d.type == 2)
      ts.date = ldshort(p);
    else if (f->d.type == 3)
      ts.time = uint16_t(ldshort(p));
    else if (f->d.type == 0 && f->d.len == 5)
      ts.user = int16_t(ldlong(p));
  }
  return ts;
}

time_stamp MTimeStamp(int32_t table) { return TimeStamp(table, 4, 0x80); }

time_stamp CTimeStamp(int32_t table) { return TimeStamp(table, 10, 0x140); }

time_stamp TableTimeStamp(int32_t table) {
  time_stamp ts{0, -32768, -1, -1};
  s_table* t = recTable(table);
  if (!t) return ts;
  int64_t m = _DbStat(t->data, 0);
  if (m < 0) return ts;
  time_t when = time_t(m);
  struct tm tmv;
  if (!localtime_r(&when, &tmv)) return ts;
  int32_t day = _dmy_to_date(tmv.tm_mday, tmv.tm_mon + 1, tmv.tm_year + 1900);
  ts.date = std::clamp<int32_t>(day, -32768, 32766);
  ts.time = (tmv.tm_hour * 3600 + tmv.tm_min * 60 + tmv.tm_sec) / 2 + 1;
  return ts;
}

int32_t SetFieldStamps(int32_t table, char* buffer, time_stamp const* creation, time_stamp const* modification) {
  s_table* t = _GetTabPtr(table);
  if (!t || !buffer) return -1;
  for (int32_t i = 0; i < t->d.nfields; ++i) {
    s_field const* f = &t->fields[i];
    time_stamp const* ts = (f->d.flags & 0x140) ? creation : (f->d.flags & 0x80) ? modification : nullptr;
    if (ts) putStamp(t, f, buffer, ts->date, ts->time, ts->user, false);
  }
  return 0;
}

int32_t AddRecordTS(int32_t table, time_stamp const* creation, time_stamp const* modification) {
  _io_errno_ = 0;
  s_table* t = recTable(table);
  if (!t) return changeMade(0);
  int32_t uid = ProcUserId();
  if (uid != 0 && uid != schemaOf(t)->owner) {
    refuse(t, "IO_NO_PERMS", "INSERT");
    _io_errno_ = kNoPrivilege;
    return -1;
  }
  SetFieldStamps(table, _GetTabBuff(table), creation, modification);
  return changeMade(addInternal(table, "AddRecordTS", false));
}

// The download stamp at 512: time and date as longs, then the spare and
// the user as shorts.
time_stamp GetDownLoadTS(int32_t table) {
  time_stamp ts{0, -32768, 0, 0};
  s_table* t = recTable(table);
  uint8_t b[12];
  if (!t || _DbRead(t->data, b, 12, kTabHeader, 0) != 0) return ts;
  ts.time = ldlong(b), ts.date = ldlong(b + 4);
  ts.spare = int16_t(ldshort(b + 8)), ts.user = int16_t(ldshort(b + 10));
  return ts;
}

int32_t SetDownLoadTS(int32_t table, time_stamp const* stamp) {
  s_table* t = recTable(table);
  if (!t || !stamp) return -1;
  uint8_t b[12];
  stlong(stamp->time, b);
  stlong(stamp->date, b + 4);
  stshort(stamp->spare, b + 8);
  stshort(stamp->user, b + 10);
  return _DbWrite(t->data, b, 12, kTabHeader) == 0 ? 0 : -1;
}

int32_t InitRecord(int32_t table) {
  s_table* t = recTable(table);
  if (!t) return -1;
  char* rec = _GetTabBuff(table);
  // The prefix and the number stay 0: the record is not in the file yet.
  memset(rec, 0, 4);
  stlong(0, rec + t->d.len);
  return _InitDbRecord(table, rec) == 0 ? 0 : -1;
}

int32_t _FlushTable(int32_t table, int32_t) {
  s_table* t = _GetTabPtr(table);
  if (!t) return -1;
  int32_t rc = 0;
  for (int32_t i = 0; i < t->nindexes; ++i) {
    auto it = gIndex.find(&t->indexes[i]);
    if (it == gIndex.end()) continue;
    Ix x = ixOf(t, i);
    if (x.st.held && writeRoot(x) != 0) rc = -1;
  }
  if (!flushCache(t)) rc = -1;
  if (freeTabHeader(t) != 0) rc = -1;
  // Record locks go with the flush; a whole-table lock stays until FreeTable.
  if (t->data && !tstate(t).whole && !(t->d.flags & 1)) _DbFree(t->data, 0, 0);
  return rc;
}

int32_t FreeTable(int32_t table) {
  s_table* t = _GetTabPtr(table);
  if (!t) return -1;
  int32_t rc = _FlushTable(table, -1);
  if (t->data && !(t->d.flags & 1)) {
    _DbFree(t->data, 0, 0);
    tstate(t).whole = false;
  }
  return rc;
}

int32_t FlushTable(int32_t table) {
  s_table* t = _GetTabPtr(table);
  if (!t) return -1;
  int32_t rc = FreeTable(table);
  for (int32_t i = 0; i < t->nindexes; ++i) gIndex.erase(&t->indexes[i]);
  tstate(t).cache.clear();
  return rc;
}

void _ForgetTableState(s_table* t) {
  for (int32_t i = 0; i < t->nindexes; ++i) gIndex.erase(&t->indexes[i]);
  gTable.erase(t);
  forgetFilesCheck(t);
}

}  // extern "C"
