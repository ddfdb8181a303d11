// The run of a batch and the statement handlers.
//
// Each handler reads its arguments in the order the grammar put them
// (DdlGram.y) and answers for the phase it is called in: kNoResult for a
// phase it has nothing to do in, 0 on success, a negative result (after a
// RunMsg) to end the run, 1 for a phase-2 attribute that could not be set
// (a warning: what phase 1 made stays).
#include "Run.h"

#include "Messages.h"
#include "Parser.h"
#include "Values.h"

#include <msgcat/EnumEntry.h>
#include <msgcat/MsgEditor.h>
#include <zfound/AnyValue.h>
#include <zfound/DbConfigFile.h>
#include <zfound/DbConnection.h>
#include <zfound/Exception.h>
#include <zfound/Expr.h>
#include <zfound/InCheck.h>
#include <zfound/String.h>
// After the foundation: the interface's TimeStamp() call hides the class.
#include <dbm/DbInterface.h>
#include <zeph/Dict.h>
#include <zeph/Proc.h>
#include <zeph/Records.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ddlc {

namespace {

int phase = 1;
int32_t CurrTable = -1;
// The tables of a schema opened for change, in the schema's order as the
// run found it. A conversion on the server gives the converted table a new
// place in that order (after the others); the run goes on comparing with
// the order it began with, which is the order of the source.
std::vector<std::string> schemaOrder;
// Schemas this run locked for its changes: a refused run frees them with
// its rollback.
std::vector<int32_t> lockedSchemas;

// What the run made that its transaction does not take back: schemas and
// tables are made by design calls, which a rollback leaves. A refused run
// drops them (the schemas it created, else the tables it added to a schema
// it changes); the schema statement's end of the transaction in phase 2
// keeps them.
std::vector<int32_t> madeSchemas;
std::vector<int32_t> madeTables;
// The statements after the one running.
Node const* nextStatement = nullptr;

// The enumerations of a schema opened for change, as they were before the
// run dropped them to define them again from the source: their items
// (text and value) by name. One defined again as it was is no news.
using EnumItems = std::vector<std::pair<std::string, int32_t>>;
std::map<std::string, EnumItems> enumsBefore;

// Drops what the refused run made (madeSchemas, madeTables).
void dropWhatWasMade() {
  // A server with a journal took a schema back with the rollback (the drop
  // finds none there); either way the checkpoint removes its directory, so
  // that its name can be used again at once.
  for (int32_t s : madeSchemas)
    if (_DropSchema(s, 1) != 0) DbCheckPoint(s);
  if (madeSchemas.empty())
    for (auto t = madeTables.rbegin(); t != madeTables.rend(); ++t) DropTable(*t);
  madeSchemas.clear();
  madeTables.clear();
}

// Locks schema s for this run's changes: LockSchema's result. While other
// clients hold the schema the lock is asked for again, for up to -w
// seconds (said once), so that a change waits for their work to end. With
// `freshTrans` the run's transaction was begun just before and holds
// nothing: it is ended while the lock is waited for and begun again once
// the lock is had, since an open transaction would hold up a checkpoint
// that one of the holders asks for, and with it the holders' next
// transactions, so that none of them would let the schema go.
int32_t lockForRun(int32_t s, bool freshTrans = false) {
  int32_t r = LockSchema(s, 3);
  if (r == -2 && settings().lockWait > 0) {
    s_schema const* sp = _GetSchPtr(s);
    WarnMsg("W_SCHEMA_BUSY", sp ? sp->d.name : "", settings().lockWait);
    if (freshTrans) RollBack();
    auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(settings().lockWait);
    while (r == -2 && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      r = LockSchema(s, 3);
    }
    if (freshTrans) BeginTransaction();
  }
  if (r == 0) lockedSchemas.push_back(s);
  return r;
}

// The other clients that hold schema s (named `name` in the source) open
// or locked, as the server lists them; empty when it does not say.
String schemaHolders(int32_t s, char const* name) {
  s_schema const* sp = _GetSchPtr(s);
  DbConnection* conn = DbConnection::findSchema(String(name), false, ConnMode(0));
  return conn != nullptr && sp != nullptr ? ClientMonitor::schemaHolders(conn, String(sp->d.name)) : String();
}

// The refusal of a lock on schema s (named `name` in the source), naming
// the clients that still hold it when the server says.
int32_t schemaHeld(int32_t s, char const* name) {
  String const holders = schemaHolders(s, name);
  if (holders.length() == 0) return RunMsg("ER_SCHEMA_LOCK", name);
  return RunMsg("ER_SCHEMA_HELD", name, settings().lockWait, toCharPtr(holders));
}

// Ends the run's transaction with a synchronous commit: once it answers,
// the changes are on the server's disk, so that the run's success means
// they last. A commit refused stops the run.
int32_t commitRun(char const* name) { return EndSyncTransaction() == 1 ? 0 : RunMsg("ER_COMMIT", name); }

// Reads a statement's arguments in order.
class Args {
public:
  explicit Args(Node const* n) : n_(n) {}
  char const* text() { return take() ? last_->u.text : nullptr; }
  int32_t integer() { return take() ? last_->u.i : 0; }
  FieldDef* fields() { return take() ? last_->u.fields : nullptr; }
  IndexDef* indexes() { return take() ? last_->u.indexes : nullptr; }
  Node const* list() { return take() ? last_->u.list : nullptr; }
  template <class T>
  T* record() {
    return take() ? static_cast<T*>(last_->u.record) : nullptr;
  }

private:
  bool take() {
    last_ = n_;
    if (n_) n_ = n_->next;
    return last_ != nullptr;
  }
  Node const* n_;
  Node const* last_ = nullptr;
};

std::string upper(char const* s) {
  std::string t(s ? s : "");
  for (char& c : t) c = char(std::toupper(static_cast<unsigned char>(c)));
  return t;
}

std::string lower(char const* s) {
  std::string t(s ? s : "");
  for (char& c : t) c = char(std::tolower(static_cast<unsigned char>(c)));
  return t;
}

s_schema* currentSchema() {
  int32_t s = CurrentSchema();
  return s < 0 ? nullptr : _GetSchPtr(s);
}

char const* schemaName() {
  s_schema* sp = currentSchema();
  return sp ? sp->d.name : "";
}

char const* ownerName() {
  s_schema* sp = currentSchema();
  return sp ? UserName(sp->owner) : "";
}

s_enum const* findEnum(char const* name) {
  s_schema* sp = currentSchema();
  for (int32_t e = 0; sp && sp->enums && e < sp->d.nenums; ++e)
    if (sp->enums[e].name && std::strcmp(sp->enums[e].name, name) == 0) return &sp->enums[e];
  return nullptr;
}

// The enumeration resolver of the expressions compiled here: an
// enumeration's values, or the value of one of its items.
bool enumResolver(String const& enumName, String const& item, int32_t*& values) {
  values = nullptr;
  std::string name = lower(toCharPtr(enumName));
  s_enum const* e = findEnum(name.c_str());
  if (item.isNull()) {
    if (!e) return false;
    values = new int32_t[size_t(e->nitems) + 1];
    for (int32_t i = 0; i < e->nitems; ++i) values[i] = e->items[i].value;
    values[e->nitems] = 2147483647;
    return true;
  }
  int32_t v = 0;
  if (!_FindDbEnumItemValue(CurrentSchema(), name.c_str(), toCharPtr(item), &v)) {
    ErrMsg("E_EITEM_NOT_FOUND", name.c_str(), toCharPtr(item));
    return false;
  }
  values = new int32_t[1]{v};
  return true;
}

// The expression text of a field's relational, range or free check.
std::string checkText(CheckDef const& c) {
  static char const* const kOps[] = {"== ", "!= ", "> ", "< ", ">= ", "<= "};
  switch (c.kind) {
    case CheckDef::Relation: return std::string("this ") + kOps[c.op] + encodeValue(c.low);
    case CheckDef::Between:
      return std::string(c.negated ? "not\t" : "") + "this between\t" + encodeValue(c.low) + " and " +
             encodeValue(c.high);
    case CheckDef::Free: return c.text ? c.text : "";
    default: return std::string();
  }
}

// Compiles `text` as an expression of field `field`; null when it does not
// compile or names what the table does not have.
std::unique_ptr<Expr> fieldExpr(int32_t field, std::string const& text) {
  return std::unique_ptr<Expr>(DbExpr(field, text.c_str(), enumResolver));
}

// ---- tables ------------------------------------------------------------------------

struct TableArgs {
  char const* name;
  char const* descr;
  int32_t size;
  int32_t nfields;
  FieldDef* fields;
  IndexDef* indexes;
  IndexDef* pkey;
};

TableArgs tableArgs(Node const* args) {
  Args a(args);
  TableArgs t{};
  t.name = a.text();
  t.descr = a.text();
  t.size = a.integer();
  t.nfields = a.integer();
  t.fields = a.fields();
  t.indexes = a.indexes();
  t.pkey = a.record<IndexDef>();
  return t;
}

FieldDef const* fieldAt(TableArgs const& a, int32_t position) {
  FieldDef const* f = a.fields;
  for (int32_t i = 1; f && i < position; ++i) f = f->next;
  return f;
}

// Makes one index of table t: 0, or the refusal's result.
int32_t makeIndex(int32_t t, TableArgs const& a, IndexDef const& ix, char const* name, bool recreate,
                  bool afterSelfKey) {
  bool unique = ix.unique;
  bool self = false;
  for (KeyPart const* k = ix.parts; k; k = k->next) self = self || k->position == 0;
  // A key holding the record itself is unique whatever was declared.
  if (self && !unique) {
    WarnMsg("W_IND_UNIQUE", name);
    unique = true;
  }
  if (afterSelfKey && ix.nparts == 1 && ix.parts->position == 0) WarnMsg("W_IDEM_PKEY", name);
  int32_t h = CreateIndex(t, name, (unique ? 1 : 0) | (ix.temporary ? 2 : 0), ix.nodeSize);
  if (h == -2) return RunMsg("ER_SCHEMA_LOCK", schemaName());
  if (h < 0) return RunMsg("ER_CREATE_INDEX", name);
  for (KeyPart const* k = ix.parts; k; k = k->next) {
    int32_t field = (t & 0xffff00) | (k->position > 0 ? k->position : 0);
    int32_t flags = (k->descending ? 1 : 0) | (k->notNull ? 2 : 0);
    if (AddIndField(h, field, flags, k->offset, k->length) < 0) {
      FieldDef const* f = k->position > 0 ? fieldAt(a, k->position) : nullptr;
      return RunMsg("ER_ADD_IFIELD", f ? f->name : "self", name);
    }
  }
  if ((recreate ? BuildIndex(h, 0) : CompleteIndex(h)) < 0) return RunMsg("ER_CREATE_INDEX", name);
  return 0;
}

// The type of a field typed by a name: an enumerated integer when an
// enumeration of that name exists, else an object reference.
void namedType(FieldDef const& f, int32_t& type, int32_t& kind, int32_t& length) {
  if (findEnum(f.typeName)) {
    type = 10, kind = 7, length = 9;
  } else {
    type = 8, kind = 17, length = 0;
  }
}

// Index 0 of a table without a primary key: the record itself, unique.
struct SelfIndex {
  SelfIndex() {
    part.position = 0;
    index.unique = true;
    index.parts = &part;
    index.nparts = 1;
  }
  SelfIndex(SelfIndex const&) = delete;
  SelfIndex& operator=(SelfIndex const&) = delete;

  KeyPart part;
  IndexDef index;
};

// Creates (or, with `recreate`, makes again in place) table `name` from
// the statement: its handle, or a negative result after a report.
int32_t createTable(char const* name, TableArgs const& a, bool recreate) {
  int32_t s = CurrentSchema();
  s_schema* sp = currentSchema();
  if (!sp) return RunMsg("ER_SCH_NOTF", "");
  if (!GetAddPerm()) return RunMsg("ER_NO_PERM2", "CREATE TABLE");
  // A conversion's new table left by an earlier run goes first.
  if (name[0] == '2') {
    int32_t old = FindDbTable(s, name);
    if (old >= 0) DropTable(old);
  }
  int32_t t = recreate ? _ReCreateTable(s, name, a.descr, 0, a.size, a.nfields)
                       : CreateTable(s, name, a.descr, 0, a.size, a.nfields);
  if (t < 0) {
    if (_io_errno_ == 1) return RunMsg("ER_ALTER_PERM", schemaName(), ownerName());
    if (recreate) return RunMsg("ER_CANT_DROP", name);
    return RunMsg(name[0] == '2' ? "ER_CREAT_TEMP" : "ER_CREAT_TABLE", name);
  }
  if (!recreate && name[0] != '2') madeTables.push_back(t);
  for (FieldDef const* f = a.fields; f; f = f->next) {
    int32_t type = f->type, kind = f->kind, length = f->length;
    if (f->typeName) namedType(*f, type, kind, length);
    int32_t flags = f->flags | (f->mask ? 2 : 0);
    if (AddTabField(t, f->name, f->descr, f->dim, type, kind, length, f->decimals, flags, nullptr, f->mask) < 0)
      return RunMsg("ER_ADD_FIELD", f->name, name);
  }
  // The primary key is index 0; without one, the record itself is.
  SelfIndex self;
  bool implicit = a.pkey == nullptr;
  int32_t r = makeIndex(t, a, implicit ? self.index : *a.pkey, implicit ? "self" : "primary", recreate, false);
  if (r < 0) return r;
  for (IndexDef const* ix = a.indexes; ix; ix = ix->next) {
    if (!ix->name) {
      // OBJECT DESCR: no index is made.
      for (KeyPart const* k = ix->parts; k; k = k->next)
        std::fprintf(stderr, "field = %04X\n", unsigned((t & 0xff00) | (k->position > 0 ? k->position : 0)));
      continue;
    }
    r = makeIndex(t, a, *ix, ix->name, recreate, implicit);
    if (r < 0) return r;
  }
  int32_t position = 0;
  for (FieldDef const* f = a.fields; f; f = f->next) {
    ++position;
    if (!f->hasDefault) continue;
    sql_currline = f->line;
    std::string text = f->defaultText ? f->defaultText : encodeValue(f->deflt);
    std::unique_ptr<Expr> e = fieldExpr((t & 0xffff00) | position, text);
    // A default that cannot be set refuses the statement: the run ends,
    // and what it made goes (dropWhatWasMade).
    if (!e || SetDeflt((t & 0xffff00) | position, e.get()) != 0) return ErrMsg("E_IN_DEFAULT", text.c_str());
  }
  return t;
}

// ---- comparing a table with its statement --------------------------------------------

bool sameText(char const* a, char const* b) { return std::strcmp(a ? a : "", b ? b : "") == 0; }

bool sameName(char const* a, char const* b) { return lower(a) == lower(b); }

// A mask as the table keeps it: one read from a variable is the variable's
// value.
std::string maskValue(char const* mask) {
  if (!mask || !*mask) return std::string();
  if (mask[0] != 1) return mask;
  char const* v = std::getenv(mask + 1);
  return v ? v : "";
}

// True when field f of the table is the field the statement declares.
bool sameField(int32_t t, s_field const& f, FieldDef const& d) {
  int32_t type = d.type, kind = d.kind, length = d.length;
  if (d.typeName) namedType(d, type, kind, length);
  if (type == 0 && length > 28) length = 28;
  // Only numbers and texts take their length from the statement; the
  // others have the length of their type (a binary or text object is kept
  // beside the record, with none in it).
  bool const sized = type == 0 || type == 1;
  // A kind the table did not keep (dates and times keep none) is no change.
  bool const kindKept = f.d.attr != 0xffff;
  if (!sameName(f.d.name, d.name) || f.d.type != type || (kindKept && f.d.attr != uint16_t(kind)) ||
      (sized && f.d.len != length) || f.d.dec != d.decimals || f.d.dim != (d.dim < 2 ? 0 : d.dim))
    return false;
  // Not null and the check-digit kinds; the stamps follow from the names.
  if ((f.d.flags & 0x1d) != (d.flags & 0x1d)) return false;
  if (!sameText(f.d.descr, d.descr) || maskValue(d.mask) != (f.d.mask ? f.d.mask : "")) return false;
  std::string deflt;
  if (d.hasDefault) deflt = d.defaultText ? d.defaultText : encodeValue(d.deflt);
  std::string const kept = f.deflt ? toCharPtr(f.deflt->getExpr()) : "";
  if (deflt != kept) return false;
  int32_t const fh = FindDbField(t, f.d.name);
  char const* collate = fh >= 0 ? _FldCollateName(fh) : nullptr;
  std::string const want = d.collate ? (d.collate[0] == 1 ? maskValue(d.collate) : d.collate) : "";
  return sameText(collate, want.c_str());
}

// True when index ix of the table is the index the statement declares
// (`name` as the run would make it).
bool sameIndex(s_table const* tp, int32_t n, IndexDef const& d, char const* name) {
  s_index const& ix = tp->indexes[n];
  bool unique = d.unique || n == 0;
  for (KeyPart const* k = d.parts; k; k = k->next) unique = unique || k->position == 0;
  if (!sameName(ix.d.name, name) || ((ix.d.flags & 1) != 0) != unique || ix.d.nparts != d.nparts) return false;
  int32_t p = 0;
  for (KeyPart const* k = d.parts; k; k = k->next, ++p) {
    s_index_field const& part = ix.parts[p];
    if (dbLowByte(part.field) != (k->position > 0 ? k->position : 0)) return false;
    // The primary key's parts are never null: the flag is not kept there.
    uint16_t const flags = uint16_t((k->descending ? 1 : 0) | (k->notNull && n != 0 ? 2 : 0));
    if ((part.flags & (n == 0 ? 1 : 3)) != flags) return false;
    if (k->position <= 0 || k->position > tp->d.nfields) continue;
    s_field const& f = tp->fields[k->position - 1];
    if (f.d.f_itype != DB_IT_TEXT) continue;
    int32_t const off = k->offset < 0 || k->offset >= f.d.len ? 0 : k->offset;
    int32_t const len = k->length < 1 || off + k->length > f.d.len ? f.d.len - off : k->length;
    if (part.offset != f.d.offset + off || part.len != len) return false;
  }
  return true;
}

// True when table t (attached) already has the definition of the
// statement: its conversion would change nothing. A size given again
// while the records outgrew it compares with the size adjusted before.
bool sameDefinition(int32_t t, TableArgs const& a, int32_t records) {
  s_table const* tp = _GetTabPtr(t);
  if (!tp || tp->d.len == 0 || !tp->fields || tp->d.nfields != a.nfields) return false;
  if (!sameText(tp->d.descr, a.descr)) return false;
  bool const sizeCovered = a.size > 0 && records >= a.size && int32_t(tp->d.size) > records;
  if (int32_t(tp->d.size) != a.size && !sizeCovered) return false;
  int32_t i = 0;
  for (FieldDef const* f = a.fields; f; f = f->next, ++i)
    if (i >= tp->d.nfields || !sameField(t, tp->fields[i], *f)) return false;
  SelfIndex self;
  bool const implicit = a.pkey == nullptr;
  int32_t n = 0;
  if (tp->nindexes < 1 || !tp->indexes ||
      !sameIndex(tp, n++, implicit ? self.index : *a.pkey, implicit ? "self" : "primary"))
    return false;
  for (IndexDef const* ix = a.indexes; ix; ix = ix->next) {
    if (!ix->name) continue;
    if (n >= tp->nindexes || !sameIndex(tp, n++, *ix, ix->name)) return false;
  }
  return n == tp->nindexes;
}

// Why the records of table t could not be counted, for the report.
std::string countFailure() {
  String const m = Exception::last().code() != 0 ? Exception::last().message() : String();
  if (!m.isNull() && m.length() > 0) return toCharPtr(m);
  return "error " + std::to_string(int(_io_errno_));
}

bool fieldPhase2(int32_t t, char const* table, FieldDef const& f);

// Gives the new form `nt` of table `a` the checks and references of the
// source before it takes the table's place, so that the converted table
// never stands without them, whatever moment the run is killed at. Phase 2
// sets them again and reports what cannot be set; here nothing is said.
void carryAttributes(int32_t nt, TableArgs const& a) {
  QuietMessages quiet;
  for (FieldDef const* f = a.fields; f; f = f->next) fieldPhase2(nt, a.name, *f);
}

bool isNumberType(int32_t type) { return type == 0 || type == 4 || type == 10; }

// With -f, each field of the source that table t (statement `a`) holds
// under another kind: the conversion keeps its values only between the
// number kinds (int, num, float), and only those the new kind holds
// exactly; the others become empty. Said for each such field.
void warnKindChanges(int32_t t, TableArgs const& a) {
  s_table const* tp = _GetTabPtr(t);
  for (FieldDef const* d = a.fields; tp && tp->fields && d; d = d->next) {
    int32_t type = d->type, kind = d->kind, length = d->length;
    if (d->typeName) namedType(*d, type, kind, length);
    for (int32_t i = 0; i < tp->d.nfields; ++i) {
      s_field const& f = tp->fields[i];
      if (!sameName(f.d.name, d->name) || f.d.type == type) continue;
      WarnMsg(isNumberType(f.d.type) && isNumberType(type) ? "W_KIND_NUMBERS" : "W_KIND_EMPTIED", a.name, d->name);
    }
  }
}

// The refusal of a conversion of table `name` of schema s that the server
// gave no reasons of its own for: a table other clients hold names them,
// another failure says what the server said.
int32_t conversionRefused(int32_t s, char const* name) {
  Exception const& e = Exception::last();
  String const why = e.code() != 0 ? e.message() : String();
  if (e.code() == kExcBeingUsed) {
    String const holders = schemaHolders(s, schemaName());
    if (holders.length() > 0) return RunMsg("ER_CONVERT_HELD", name, toCharPtr(holders));
  }
  if (!why.isNull() && why.length() > 0) return RunMsg("ER_CONVERT_WHY", name, toCharPtr(why));
  return RunMsg("ER_CONVERT_TABLE", name);
}

int32_t tablePhase1(TableArgs const& a) {
  int32_t s = CurrentSchema();
  if (s < 0) return RunMsg("ER_SCH_NOTF", "");
  if (findEnum(a.name)) return RunMsg("ER_ENUM_CONFLICT", a.name);
  if (CurrTable != -1) ++CurrTable;
  int32_t t = FindDbTable(s, a.name);
  if (t < 0) {
    // A new table may only follow the schema's existing ones: it is made
    // from the place of the last of them on.
    if (CurrTable != -1 && CurrTable < int32_t(schemaOrder.size())) return RunMsg("ER_APPEND", a.name);
    VMsgMsg("VM_CR_TABLE", a.name);
    if (CurrTable == -1) BeginTransaction();
    int32_t made = createTable(a.name, a, false);
    return made < 0 ? made : 0;
  }
  if (!settings().modifySchema) return RunMsg("ER_EXIST_TAB", a.name);
  if (CurrTable != -1 && (CurrTable > int32_t(schemaOrder.size()) || schemaOrder[size_t(CurrTable - 1)] != a.name))
    return RunMsg("ER_OUT_SEQ", a.name);
  // A table whose records cannot be counted may hold some: it is never
  // taken for empty (and made again without them).
  Exception::last(Exception(0));
  int32_t records = TabNRecords(t);
  if (records < 0) return RunMsg("ER_COUNT_TABLE", a.name, countFailure().c_str());
  if (sameDefinition(t, a, records)) return 0;
  if (records > 0) {
    VMsgMsg("VM_MOD_TABLE", a.name);
    if (settings().forceModify) warnKindChanges(t, a);
    TableArgs b = a;
    if (b.size > 0 && records >= b.size) {
      b.size = int32_t(int64_t(records) * 5 / 4);
      WarnMsg("W_SIZE_ADJUSTED", a.name, b.size);
    }
    std::string temp = std::string("2") + std::string(a.name).substr(0, 9);
    int32_t nt = createTable(temp.c_str(), b, false);
    if (nt < 0) return nt;
    carryAttributes(nt, a);
    // Only -f lets the conversion lose what the records hold (a shorter
    // field, fewer decimals, a field dropped); without it such a change
    // is refused with the library's reasons and the table is kept.
    int32_t flags = 256 | (settings().forceModify ? 1 : 0);
    conversionReasons = 0;
    // The conversion joins the run's transaction, which the end of the
    // schema commits with everything else the run changes: killed before
    // that, the server takes back every table's conversion and the new
    // forms' tables with it.
    if (ConvertTable(t, nt, flags, 1, sql_strerror, sql_strmsg, opcache, opdcache, 0) != 0)
      return conversionReasons > 0 ? RunMsg("ER_CONVERT_LOSS", a.name) : conversionRefused(s, a.name);
    return 0;
  }
  VMsgMsg("VM_CR_TABLE", a.name);
  int32_t made = createTable(a.name, a, true);
  return made < 0 ? made : 0;
}

// ---- phase-2 attributes -------------------------------------------------------------

// The IN-list check of field f: null after a report.
std::unique_ptr<InCheck> inList(FieldDef const& f, CheckDef const& c) {
  std::unique_ptr<InCheck> check(CreateInList(c.nitems, c.negated ? 1 : 0));
  if (!check) return RunMsg("ER_SET_INCHECK", f.name), nullptr;
  for (ListItem const* i = c.items; i; i = i->next) {
    AnyValue v = constantValue(i->value, f.type);
    AnyValue d{String(i->descr ? i->descr : "")};
    if (AddInCheckKeyVal(check.get(), &v) != 0 || AddInCheckDspVal(check.get(), &d) != 0)
      return RunMsg("ER_SET_INCHECK", f.name), nullptr;
  }
  return check;
}

// Sets the IN-list check of field fh: false after a report.
bool setInList(int32_t fh, FieldDef const& f, CheckDef const& c) {
  std::unique_ptr<InCheck> check = inList(f, c);
  if (!check) return false;
  if (SetInCheck(fh, check.get()) != 0) return RunMsg("ER_SET_INCHECK", f.name), false;
  return true;
}

// The table rt and index ix of schema s that the IN-table check c of a
// field of table t (named table; t is -1 while it is not made) looks its
// values up in, as the schema holds them: a table other than the field's
// own, the index it names (the primary key when none) with one part more
// than the check's leading key values, and the description fields. Null
// after a report.
s_index const* referencedIndex(int32_t s, int32_t t, char const* table, CheckDef const& c, int32_t& rt, int32_t& ix) {
  rt = FindDbTable(s, c.table);
  if (rt < 0) return RunMsg("ER_TAB_NOTF", c.table), nullptr;
  // (t may be the new form of the table, under a name of its own.)
  if ((t >= 0 && (rt & 0xffff00) == (t & 0xffff00)) || sameName(c.table, table))
    return RunMsg("ER_SELF_IN", c.table), nullptr;
  ix = c.index ? FindDbIndex(rt, c.index) : rt;
  if (c.index && ix < 0) return RunMsg("ER_IND_NOTF", c.index, c.table), nullptr;
  s_table* target = _GetTabPtr(rt);
  int32_t n = dbLowByte(ix);
  if (!target || n >= target->nindexes || target->indexes[n].d.nparts == 0)
    return RunMsg("ER_INV_PKEY", c.table), nullptr;
  s_index const& index = target->indexes[n];
  if (c.nkeys + 1 != index.d.nparts) return RunMsg("ER_IN_BAD_NKEYS", c.table, int(index.d.nparts)), nullptr;
  for (NameItem const* d = c.dsp; d; d = d->next)
    if (FindDbField(rt, d->name) < 0) return RunMsg("ER_FLD_NOTF", d->name, c.table), nullptr;
  return &index;
}

// The IN-table check of field f of table t (named table): null after a
// report.
std::unique_ptr<InCheck> inTable(int32_t t, char const* table, FieldDef const& f, CheckDef const& c) {
  int32_t rt = -1, ix = -1;
  s_index const* found = referencedIndex(CurrentSchema(), t, table, c, rt, ix);
  if (!found) return nullptr;
  s_index const& index = *found;
  std::unique_ptr<InCheck> check(CreateIntegrity(ix, c.nkeys, c.ndsp, c.negated ? 1 : 0));
  if (!check) return RunMsg("ER_SET_INCHECK", f.name), nullptr;
  for (NameItem const* d = c.dsp; d; d = d->next) AddInCheckDspFld(check.get(), FindDbField(rt, d->name));
  int32_t part = 0;
  for (KeyItem const* k = c.keys; k; k = k->next, ++part) {
    int32_t kh = dbKeyPartField(rt, index.parts[part]);
    s_field const* kf = kh >= 0 ? _GetFldPtr(kh) : nullptr;
    if (!k->isField) {
      Constant value = k->value;
      if (kf && !ValCheck(value, kf->d.type, kf->d.len, kf->d.dec)) return nullptr;
      AnyValue v = constantValue(value, kf ? kf->d.type : 1);
      AddInCheckKeyVal(check.get(), &v);
      continue;
    }
    int32_t own = k->table && std::strcmp(k->table, table) != 0 ? -1 : FindDbField(t, k->field);
    if (own < 0) return RunMsg("ER_FLD_NOTF", k->field, k->table ? k->table : table), nullptr;
    s_field const* of = _GetFldPtr(own);
    if (kf && of) {
      if (of->d.type != kf->d.type) return ErrMsg("E_INCPVAL", k->field), nullptr;
      if (of->d.len > index.parts[part].len && of->d.f_itype == DB_IT_TEXT)
        return ErrMsg("E_VAL_TOO_LONG", int(of->d.len), int(index.parts[part].len)), nullptr;
      if (of->d.dec != kf->d.dec) return ErrMsg("E_TOO_MANY_DEC", int(kf->d.dec)), nullptr;
    }
    AddInCheckKeyFld(check.get(), own);
  }
  return check;
}

// Sets the IN-table check of field fh of table t: false after a report.
bool setInTable(int32_t t, char const* table, int32_t fh, FieldDef const& f, CheckDef const& c) {
  std::unique_ptr<InCheck> check = inTable(t, table, f, c);
  if (!check) return false;
  if (SetInCheck(fh, check.get()) != 0) return RunMsg("ER_SET_INCHECK", f.name), false;
  return true;
}

// Adds the attributes of one field that refer to other objects: false
// after a report.
bool fieldPhase2(int32_t t, char const* table, FieldDef const& f) {
  int32_t fh = FindDbField(t, f.name);
  if (fh < 0) return RunMsg("ER_FLD_NOTF", f.name, table), false;
  sql_currline = f.line;
  bool ok = true;
  CheckDef const* c = f.check;
  if (c && (c->kind == CheckDef::Relation || c->kind == CheckDef::Between || c->kind == CheckDef::Free)) {
    std::string text = checkText(*c);
    std::unique_ptr<Expr> e = fieldExpr(fh, text);
    if (!e || SetRelCheck(fh, e.get()) != 0) ok = ErrMsg("E_IN_CHECK", text.c_str()) == 0;
  }
  if (f.typeName) {
    if (findEnum(f.typeName)) {
      if (SetEnumType(fh, f.typeName) != 0) ok = RunMsg("ER_ENUM_TYPE", f.name, f.typeName) == 0;
    } else {
      int32_t rt = FindDbTable(CurrentSchema(), f.typeName);
      s_table* target = rt < 0 ? nullptr : _GetTabPtr(rt);
      if (!target)
        ok = RunMsg("ER_TAB_NOTF", f.typeName) == 0;
      else if (target->nindexes < 1 || target->indexes[0].d.nparts == 0 || SetObjReference(fh, rt & 0xffff00) != 0)
        ok = RunMsg("ER_INV_PKEY", f.typeName) == 0;
    }
  } else if (c && c->kind == CheckDef::InList) {
    ok = setInList(fh, f, *c) && ok;
  } else if (c && c->kind == CheckDef::InTable) {
    ok = setInTable(t, table, fh, f, *c) && ok;
  }
  if (f.collate && SetCollateSet(fh, f.collate) != 0) ok = RunMsg("ER_SET_COLLATE", f.name) == 0;
  // A table kept as it was (its fields and indexes unchanged) still holds
  // the checks of its last definition: those the source no longer declares
  // go. A table made by this run has none to lose.
  s_field const* kept = _GetFldPtr(fh);
  bool const relational =
      c && (c->kind == CheckDef::Relation || c->kind == CheckDef::Between || c->kind == CheckDef::Free);
  bool const valueCheck = (f.typeName && findEnum(f.typeName)) ||
                          (!f.typeName && c && (c->kind == CheckDef::InList || c->kind == CheckDef::InTable));
  if (kept && ((kept->check && !relational && SetRelCheck(fh, nullptr) != 0) ||
               (kept->incheck && !valueCheck && _SetInCheck(fh, nullptr, nullptr) != 0)))
    ok = RunMsg("ER_DROP_CHECK", f.name) == 0;
  return ok;
}

int32_t tablePhase2(TableArgs const& a) {
  int32_t t = FindDbTable(CurrentSchema(), a.name);
  bool ok = true;
  if (t < 0)
    ok = RunMsg("ER_TAB_NOTF", a.name) == 0;
  else
    for (FieldDef const* f = a.fields; f; f = f->next) ok = fieldPhase2(t, a.name, *f) && ok;
  if (ok) return 0;
  WarnMsg("W_NO_ROLLBACK");
  return 1;
}

// ---- privileges ------------------------------------------------------------------------

// Every privilege to everyone: the schema's design level and all four
// table privileges with their grant options on every table.
int32_t grantEverything(int32_t s) {
  s_schema* sp = _GetSchPtr(s);
  if (_AddSchemaPriv(s, DB_SCH_DESIGN, 0xffff, DB_PRIV_EVERYONE, 1) != 0)
    return RunMsg("ER_NO_PERM", "GRANT SCHEMA", UserName(ProcUserId()));
  for (int32_t slot = 1; sp->tables && slot <= kDbMaxTables; ++slot) {
    if (!sp->tables[slot].tab || sp->tables[slot].alias) continue;
    if (_AddGrantPrivilege(dbTableHandle(s, slot), 0x3cf, 0xffff, DB_PRIV_EVERYONE) != 0)
      return RunMsg("ER_NO_PERM", "GRANT", UserName(ProcUserId()));
  }
  _FlushTabPrivileges(sp);
  _FlushSchPrivileges(sp);
  return 0;
}

// ---- the enumeration's catalogue entry ------------------------------------------------

// Adds KEY = "item:ITEM:\n..." to section "enum" of the schema's catalogue
// unless the key is there, and to an entry that is there a line for each
// item it lacks (an item added by -m); the read and the rewrite happen
// under the directory's lock, so two compilers at once lose no entry.
void enumCatalogueEntry(char const* schema, char const* name, EnumItem const* items) {
  MsgEditor editor{String(schema), String()};
  // The schema's catalogue is the user's: written into the first directory
  // of DATADIR, never into the system's own.
  editor.forUser();
  MsgUpdateLock lock(editor);
  if (!editor.read() && editor.damaged()) {
    WarnMsg("W_ENUM_ENTRY", upper(name).c_str(), schema, toCharPtr(editor.errorText()));
    return;
  }
  MsgSection* section = editor.section(String("enum"));
  std::string key = upper(name);
  String const language = String("LANGUAGE").getEnv();
  for (int32_t i = 0; i < section->nEntries(); ++i) {
    MsgEntry* e = section->entry(i);
    if (!e || e->key.isNull() || std::strcmp(toCharPtr(e->key), key.c_str()) != 0) continue;
    std::vector<std::string> names;
    for (EnumItem const* i = items; i; i = i->next) names.emplace_back(i->name);
    std::string const added = addEnumItemLines(*e, names);
    if (added.empty()) return;
    if (!editor.write()) {
      WarnMsg("W_ENUM_ENTRY", key.c_str(), schema, toCharPtr(editor.errorText()));
      return;
    }
    WarnMsg("W_GEN_ENUM_ITEMS", key.c_str(), schema, "enum", toCharPtr(language), name, added.c_str());
    return;
  }
  std::string text;
  for (EnumItem const* i = items; i; i = i->next) {
    if (!text.empty()) text += "\n";
    text += std::string(i->name) + ":" + upper(i->name) + ":";
  }
  section->ins(0, String(key.c_str()), String(text.c_str()));
  if (!editor.write()) {
    WarnMsg("W_ENUM_ENTRY", key.c_str(), schema, toCharPtr(editor.errorText()));
    return;
  }
  WarnMsg("W_GEN_ENUM_ENTRY", key.c_str(), schema, "enum", toCharPtr(language), name);
}

// The program's items of the statements of handler `h` from `from` on
// (with oneSchema, up to the next schema statement).
std::vector<Node const*> statementsOf(Node const* from, Handler h, bool oneSchema) {
  std::vector<Node const*> found;
  for (Node const* item = from; item; item = item->next) {
    Node const* st = item->kind == Node::List ? item->u.list : nullptr;
    if (!st || st->kind != Node::HandlerKind || !st->next) continue;
    if (oneSchema && st->u.handler == &RunCrSchema) break;
    if (st->u.handler == h) found.push_back(item);
  }
  return found;
}

// The arguments of the statement of program item `item`.
Node const* statementArgs(Node const* item) { return item->u.list->next->next; }

// The table statements of the program from `from` on (with oneSchema,
// up to the next schema statement).
std::vector<TableArgs> sourceTables(Node const* from, bool oneSchema) {
  std::vector<TableArgs> tables;
  for (Node const* item : statementsOf(from, &RunCrTable, oneSchema)) tables.push_back(tableArgs(statementArgs(item)));
  return tables;
}

// A check naming a table the source does not declare finds it in the
// schema the run changes: it is checked there before anything is changed,
// so that a refusal cannot come once tables have been converted (phase 2
// only warns of a check it cannot set, and the run commits what phase 1
// made) and leave one without the check. A schema the run creates gets
// such checks reported in phase 2.
int32_t checkSchemaReferences(int32_t s) {
  int32_t result = 0;
  int32_t const line = sql_currline;
  std::vector<TableArgs> const tables = sourceTables(nextStatement, true);
  for (TableArgs const& a : tables)
    for (FieldDef const* f = a.fields; f; f = f->next) {
      CheckDef const* c = f->check;
      if (f->typeName || !c || c->kind != CheckDef::InTable) continue;
      bool declared = false;
      for (TableArgs const& other : tables) declared = declared || (other.name && sameName(other.name, c->table));
      if (declared) continue;
      sql_currline = f->line;
      int32_t rt = -1, ix = -1;
      if (!referencedIndex(s, -1, a.name, *c, rt, ix)) result = -1;
    }
  sql_currline = line;
  return result;
}

// The enumerations of the source from `from` to the next schema statement,
// each with the statement it is declared by; the run makes them in that
// order.
struct SourceEnum {
  char const* name;
  EnumItem const* items;
  Node const* at;
};
std::vector<SourceEnum> sourceEnums(Node const* from) {
  std::vector<SourceEnum> enums;
  for (Node const* item : statementsOf(from, &RunCrEnum, true)) {
    Args a(statementArgs(item));
    char const* name = a.text();
    enums.push_back(SourceEnum{name, a.record<EnumItem>(), item});
  }
  return enums;
}

// Every name a field of the source is typed by must be an enumeration the
// source declares before the field's table (the run drops a changed
// schema's enumerations and makes those of the source, in their order), or
// a table of the source or of schema s (-1 while the run makes the
// schema); a value check through a table of a schema the run makes must
// name a table of the source. Checked before anything is made or changed,
// so that a misspelt type refuses the run rather than make the field a
// reference to a table that is not there.
int32_t checkSourceNames(int32_t s) {
  int32_t result = 0;
  int32_t const line = sql_currline;
  std::vector<TableArgs> const tables = sourceTables(nextStatement, true);
  std::vector<SourceEnum> const enums = sourceEnums(nextStatement);
  auto declaredTable = [&](char const* name) {
    for (TableArgs const& t : tables)
      if (t.name && sameName(t.name, name)) return true;
    return s >= 0 && FindDbTable(s, lower(name).c_str()) >= 0;
  };
  // The statement of each table, to see which enumerations come before it.
  std::vector<Node const*> const statements = statementsOf(nextStatement, &RunCrTable, true);
  for (size_t n = 0; n < tables.size(); ++n) {
    TableArgs const& a = tables[n];
    auto enumBefore = [&](char const* name) {
      for (SourceEnum const& e : enums) {
        bool before = false;
        for (Node const* item = e.at; item && !before; item = item->next) before = item == statements[n];
        if (before && e.name && std::strcmp(e.name, name) == 0) return true;
      }
      return false;
    };
    for (FieldDef const* f = a.fields; f; f = f->next) {
      sql_currline = f->line;
      if (f->typeName) {
        if (!enumBefore(f->typeName) && !declaredTable(f->typeName))
          result = RunMsg("ER_TYPE_NOTF", f->name, a.name, f->typeName);
        continue;
      }
      CheckDef const* c = f->check;
      if (s < 0 && c && c->kind == CheckDef::InTable && !declaredTable(c->table))
        result = RunMsg("ER_TAB_NOTF", c->table);
    }
  }
  sql_currline = line;
  return result;
}

// ---- records that a new rule finds broken ----------------------------------------------

// The rules of a field that its records are held to: not null, a value
// check (a list, a table or an enumeration's items) and a check expression.
struct Rules {
  bool notNull = false;
  std::unique_ptr<InCheck> owned;  // a check made for the comparison
  InCheck* check = nullptr;
  std::unique_ptr<Expr> ownedExpr;
  Expr const* expr = nullptr;
  std::string enumName;  // the enumeration whose items the check lists
};

// The rules field `d` of the source gives field number `i` of table t
// (named `table`), which holds the records: what can be built of them
// over the field as it is now (a rule that cannot be built is reported by
// phase 2, and holds no record back here).
Rules sourceRules(int32_t t, char const* table, int32_t i, FieldDef const& d, std::vector<SourceEnum> const& enums) {
  Rules r;
  QuietMessages quiet;
  r.notNull = (d.flags & 1) != 0;
  int32_t const fh = (t & 0xffff00) | (i + 1);
  CheckDef const* c = d.check;
  if (c && (c->kind == CheckDef::Relation || c->kind == CheckDef::Between || c->kind == CheckDef::Free)) {
    r.ownedExpr = fieldExpr(fh, checkText(*c));
    r.expr = r.ownedExpr.get();
  }
  if (d.typeName) {
    for (SourceEnum const& e : enums) {
      if (!e.name || std::strcmp(e.name, d.typeName) != 0) continue;
      auto list = std::make_unique<InList>(false);
      for (EnumItem const* item = e.items; item; item = item->next) list->addKeyVal(AnyValue(long(item->value)));
      r.owned = std::move(list);
      r.enumName = e.name;
    }
  } else if (c && c->kind == CheckDef::InList) {
    r.owned = inList(d, *c);
  } else if (c && c->kind == CheckDef::InTable) {
    r.owned = inTable(t, table, d, *c);
  }
  r.check = r.owned.get();
  return r;
}

// The rules field number `i` of table t holds its records to now.
Rules keptRules(int32_t t, int32_t i) {
  Rules r;
  s_field const* f = _GetFldPtr((t & 0xffff00) | (i + 1));
  if (!f) return r;
  r.notNull = (f->d.flags & 1) && !_IsStampField(f);
  r.check = f->incheck;
  r.expr = f->check;
  return r;
}

// How a message names the rule of detail number `code` of `rules`.
std::string ruleWords(int32_t code, Rules const& rules) {
  switch (code) {
    case 1: return catText("msg", "M_RULE_NOT_NULL");
    case 2:
      if (!rules.enumName.empty()) return toCharPtr(formatText(catText("msg", "M_RULE_ENUM"), rules.enumName.c_str()));
      return catText("msg", "M_RULE_LIST");
    case 3: {
      auto* ref = static_cast<Integrity*>(rules.check);
      s_table const* rt = ref ? _GetTabPtr(int32_t(ref->index().instId()) & 0xffff00) : nullptr;
      return toCharPtr(formatText(catText("msg", "M_RULE_TABLE"), rt ? rt->d.name : ""));
    }
    default: {
      std::string text = rules.expr ? toCharPtr(rules.expr->getExpr()) : "";
      std::replace(text.begin(), text.end(), '\t', ' ');
      return text;
    }
  }
}

// The primary key of the record in table t's buffer (record number
// `recno`), as a message shows it: the parts' display texts, in
// parentheses when there are several; the record number for a table keyed
// by its records.
std::string keyShown(int32_t t, int32_t recno) {
  s_table const* tp = _GetTabPtr(t & 0xffff00);
  if (!tp || tp->nindexes < 1 || !tp->indexes || tp->indexes[0].d.nparts < 1) return "#" + std::to_string(int(recno));
  s_index const& ix = tp->indexes[0];
  std::string shown;
  for (int32_t p = 0; p < ix.d.nparts; ++p) {
    int32_t const fh = dbKeyPartField(t, ix.parts[p]);
    char text[256] = "";
    if (fh < 0)
      std::snprintf(text, sizeof text, "#%d", int(recno));
    else
      GetDspFld(fh, 0, text, sizeof text);
    std::string part = text;
    while (!part.empty() && part.back() == ' ') part.pop_back();
    shown += (p ? ", " : "") + part;
  }
  return ix.d.nparts > 1 ? "(" + shown + ")" : shown;
}

// The records a rule of the source would find broken: of one field, by one
// rule (the detail number of _CheckFieldRules), how many, the first keys.
struct Breach {
  std::string table, field, rule;
  int32_t code = 0;
  int32_t count = 0;
  std::string keys;
};
constexpr int32_t kKeysShown = 5;

// The records of table t (named as `a` declares it) that the rules of the
// source break while they keep the rules the table has now: a rule made
// or tightened by the source that records already there do not pass.
// False when the records cannot all be read (the conversion, if any, then
// meets them as before).
bool breaches(int32_t t, TableArgs const& a, std::vector<SourceEnum> const& enums, std::vector<Breach>& out) {
  s_table const* tp = _GetTabPtr(t & 0xffff00);
  if (!tp || !tp->fields) return false;
  struct FieldRules {
    int32_t i;
    FieldDef const* d;
    Rules now, then;
    bool wholeTable;  // a new field that may not be null: every record breaks it
  };
  std::vector<FieldRules> fields;
  for (FieldDef const* d = a.fields; d; d = d->next) {
    int32_t i = 0;
    while (i < tp->d.nfields && !sameName(tp->fields[i].d.name, d->name)) ++i;
    if (i == tp->d.nfields) {
      if ((d->flags & 1) && !d->hasDefault) fields.push_back(FieldRules{-1, d, Rules{}, Rules{}, true});
      continue;
    }
    int32_t type = d->type, kind = d->kind, length = d->length;
    if (d->typeName) namedType(*d, type, kind, length);
    FieldRules fr{i, d, keptRules(t, i), Rules{}, false};
    if (tp->fields[i].d.type == type)
      fr.then = sourceRules(t, a.name, i, *d, enums);
    else
      fr.then.notNull = (d->flags & 1) != 0;
    bool const stricter = (fr.then.notNull && !fr.now.notNull) || fr.then.check || fr.then.expr;
    if (stricter) fields.push_back(std::move(fr));
  }
  if (fields.empty()) return true;
  std::vector<Breach> found(fields.size());
  char const* buf = _GetTabBuff(t & 0xffff00);
  int32_t recno = GetRecord(t & 0xffff00, 8, 0, 0);
  for (; recno > 0; recno = GetRecord(t & 0xffff00, 2, 0, 0)) {
    for (size_t n = 0; n < fields.size(); ++n) {
      FieldRules const& fr = fields[n];
      int32_t code = 1;
      if (!fr.wholeTable) {
        code = _CheckFieldRules(t, fr.i, buf, fr.then.notNull, fr.then.check, fr.then.expr);
        if (code == 0 || _CheckFieldRules(t, fr.i, buf, fr.now.notNull, fr.now.check, fr.now.expr) != 0) continue;
      }
      Breach& b = found[n];
      if (b.count == 0) b.code = code;
      if (b.code != code) continue;
      if (++b.count <= kKeysShown) b.keys += (b.count > 1 ? ", " : "") + keyShown(t, recno);
    }
  }
  if (recno < -1) return false;
  for (size_t n = 0; n < fields.size(); ++n) {
    Breach& b = found[n];
    if (b.count == 0) continue;
    if (b.count > kKeysShown) b.keys += ", ...";
    b.table = a.name;
    b.field = fields[n].d->name;
    b.rule = ruleWords(b.code, fields[n].then);
    out.push_back(std::move(b));
  }
  return true;
}

// A rule that the source makes or tightens (not null, a check, a value
// check, an enumeration's items) and that records of the schema's tables
// already break: without -f the run is refused before anything changes,
// naming the records (how many, the first keys); with -f the change is
// made and those records are kept as they are, with a warning naming them
// (a later change of such a record that leaves the field alone is not
// refused for it).
int32_t checkExistingRecords(int32_t s) {
  int32_t const line = sql_currline;
  std::vector<SourceEnum> const enums = sourceEnums(nextStatement);
  std::vector<Breach> found;
  for (Node const* item : statementsOf(nextStatement, &RunCrTable, true)) {
    TableArgs const a = tableArgs(statementArgs(item));
    int32_t const t = a.name ? FindDbTable(s, a.name) : -1;
    if (t < 0 || TabNRecords(t) <= 0) continue;
    size_t const before = found.size();
    breaches(t, a, enums, found);
    for (size_t n = before; n < found.size(); ++n) {
      Breach const& b = found[n];
      sql_currline = item->u.list->next->u.i;
      if (settings().forceModify)
        WarnMsg("W_RECORDS_BREAK", b.table.c_str(), b.field.c_str(), b.rule.c_str(), b.count, b.keys.c_str());
      else
        RunMsg("ER_RECORDS_BREAK", b.table.c_str(), b.field.c_str(), b.rule.c_str(), b.count, b.keys.c_str());
    }
  }
  sql_currline = line;
  if (found.empty() || settings().forceModify) return 0;
  return RunMsg("ER_RECORDS_KEPT");
}

}  // namespace

// ---- the end of a schema ---------------------------------------------------------------

namespace {

// A schema whose statements of phase 2 are running: its end comes after
// the last of them, so that the checks, references and grants they set
// are part of the run's transaction, which the end commits.
struct SchemaEnd {
  int32_t s;
  std::string name;
  int32_t line;
};
std::optional<SchemaEnd> schemaToEnd;

// Ends the schema of schemaToEnd: the synchronous commit of everything
// the run changed in it, which is on the server's disk once it answers;
// then its declarations.
int32_t endSchema() {
  SchemaEnd const e = *schemaToEnd;
  schemaToEnd.reset();
  int32_t const line = sql_currline;
  sql_currline = e.line;
  int32_t r = commitRun(e.name.c_str());
  if (r >= 0) {
    madeSchemas.clear();
    madeTables.clear();
    lockedSchemas.clear();
    if (CurrTable != -1) _ReOpenSchema(e.s);
    if (!settings().gen_header.empty()) {
      VMsgMsg("VM_GEN_HEADER", e.name.c_str());
      if (writeSchemaHeaders(e.s) != 0) {
        if (_io_errno_ == 5)
          r = RunMsg("ER_STORE_OPEN", e.name.c_str());
        else if (_io_errno_ == 11)
          r = RunMsg("ER_SCH_NOTF", e.name.c_str());
        else
          r = RunMsg("ER_STORE_SCH", e.name.c_str());
      }
    }
  }
  sql_currline = line;
  return r;
}

}  // namespace

// ---- handlers ------------------------------------------------------------------------------

int32_t RunCrSchema(Node const* args) {
  Args a(args);
  char const* name = a.text();
  char const* descr = a.text();
  int32_t s = OpenSchema(name, 16);
  if (s < 0) {
    if (phase == 2) return -1;
    switch (_io_errno_) {
      case 6: return RunMsg("ER_DIF_CPU", name);
      case 9: return RunMsg("ER_SCH_CORRUPTED", name);
      case 10: return RunMsg("ER_SCH_LOCKED", name);
      case 16: return RunMsg("ER_NO_PERM2", "CREATE SCHEMA");
      case 11:
        if (_io_err_detail != 2) return RunMsg("ER_OSPRIV_SCH", name);
        break;
      default: break;
    }
    if (!GetAddPerm()) return RunMsg("ER_NO_PERM2", "CREATE SCHEMA");
    if (int32_t const r = checkSourceNames(-1); r != 0) return r;
    VMsgMsg("VM_CR_SCHEMA", name);
    BeginTransaction();
    int32_t made = CreateSchema(name, descr);
    if (made < 0) {
      // The server-client library answers 2 when the server the schema goes
      // to (named before a '/', else the first of SERVERS) cannot be reached.
      if (dbmsType() == 1 && _io_errno_ == 2) {
        char const* slash = std::strchr(name, '/');
        std::vector<String> listed = DbConfigFile::serverList();
        std::string server = slash            ? std::string(name, size_t(slash - name))
                             : listed.empty() ? std::string()
                                              : std::string(toCharPtr(listed.front()));
        if (server.empty()) return RunMsg("ER_CREATE_NO_SERVERS", name);
        // A server without a configuration file is not one that is down.
        DbConfigFile config;
        if (!config.read(String(server.c_str()), 0))
          return RunMsg("ER_CREATE_NO_CONFIG", name, server.c_str(),
                        toCharPtr(ConfigFile::unreadReason(String(server.c_str()), 'i')));
        return RunMsg("ER_CREATE_NO_SERVER", name, server.c_str());
      }
      return RunMsg("ER_CREATE_SCHEMA", name);
    }
    madeSchemas.push_back(made);
    CurrTable = -1;
    return 0;
  }
  if (phase == 1) {
    if (!settings().modifySchema) return RunMsg("ER_EXIST_SCHEMA", name);
    s_schema* sp = _GetSchPtr(s);
    schemaOrder.clear();
    for (int32_t slot = 1; sp->tables && slot <= kDbMaxTables; ++slot)
      if (sp->tables[slot].tab && !sp->tables[slot].alias) {
        s_table* t = _AttachTable(sp->tables[slot].tab);
        schemaOrder.push_back(lower(t ? _TabName(t) : sp->tables[slot].tab->d.name));
      }
    BeginTransaction();
    if (lockForRun(s, true) != 0) return schemaHeld(s, name);
    if (int32_t const r = checkSchemaReferences(s); r != 0) return r;
    if (int32_t const r = checkSourceNames(s); r != 0) return r;
    if (int32_t const r = checkExistingRecords(s); r != 0) return r;
    // A table the source leaves out is kept as it is: said, so that a
    // source that lost a table is noticed.
    std::vector<TableArgs> const declared = sourceTables(nextStatement, true);
    for (std::string const& kept : schemaOrder)
      if (std::none_of(declared.begin(), declared.end(),
                       [&kept](TableArgs const& d) { return d.name && sameName(d.name, kept.c_str()); }))
        WarnMsg("W_TABLE_KEPT", kept.c_str(), name);
    VMsgMsg("VM_MOD_SCHEMA", name);
    SetDescrSchema(s, descr);
    enumsBefore.clear();
    for (int32_t e = 0; sp->enums && e < sp->d.nenums; ++e) {
      s_enum const& en = sp->enums[e];
      if (!en.name) continue;
      EnumItems& items = enumsBefore[en.name];
      for (int32_t i = 0; en.items && i < en.nitems; ++i)
        items.emplace_back(en.items[i].text ? en.items[i].text : "", en.items[i].value);
    }
    _DropAllEnums(s);
    CurrTable = 0;
    return 0;
  }
  if (settings().PublicPvg) {
    int32_t r = grantEverything(s);
    if (r < 0) return r;
  }
  // The schema's end waits for its last statement of phase 2.
  schemaToEnd = SchemaEnd{s, name, sql_currline};
  return 0;
}

int32_t RunCrTable(Node const* args) {
  TableArgs a = tableArgs(args);
  return phase == 1 ? tablePhase1(a) : tablePhase2(a);
}

int32_t RunCrEnum(Node const* args) {
  if (phase != 1) return kNoResult;
  Args a(args);
  char const* name = a.text();
  EnumItem const* items = a.record<EnumItem>();
  int32_t s = CurrentSchema();
  if (s < 0) return RunMsg("ER_SCH_NOTF", "");
  if (FindDbTable(s, name) >= 0) return RunMsg("ER_TABLE_CONFLICT", name);
  if (findEnum(name)) return RunMsg("ER_ENUM_EXISTS", name);
  auto before = enumsBefore.find(name);
  if (before == enumsBefore.end()) {
    VMsgMsg("VM_CR_ENUM", name);
  } else {
    EnumItems now;
    for (EnumItem const* i = items; i; i = i->next) now.emplace_back(i->name, i->value);
    if (now != before->second) VMsgMsg("VM_MOD_ENUM", name);
  }
  if (!GetAddPerm()) return RunMsg("ER_NO_PERM2", "CREATE ENUM");
  int32_t n = 0;
  for (EnumItem const* i = items; i; i = i->next) ++n;
  if (_CreateEnum(s, name, n) != 0) {
    if (_io_errno_ == 1) return RunMsg("ER_ALTER_PERM", schemaName(), ownerName());
    return RunMsg("ER_CANT_CREATE_ENUM", name);
  }
  for (EnumItem const* i = items; i; i = i->next)
    if (_AddEnumItem(s, name, i->name, i->value) != 1) return RunMsg("ER_ADD_ITEM", i->name, name);
  enumCatalogueEntry(schemaName(), name, items);
  return 0;
}

int32_t RunCrIndex(Node const* args) {
  if (phase != 1) return kNoResult;
  Args a(args);
  char const* table = a.text();
  IndexDef const* ix = a.indexes();
  int32_t s = CurrentSchema();
  int32_t t = s < 0 ? -1 : FindDbTable(s, table);
  if (t < 0) return RunMsg("ER_TAB_NOTF", table);
  if (!GetAddPerm()) return RunMsg("ER_NO_PERM2", "CREATE INDEX");
  std::vector<int32_t> fields;
  for (KeyPart const* k = ix->parts; k; k = k->next) {
    int32_t f = k->name ? FindDbField(t, k->name) : (t & 0xffff00);
    if (f < 0) return RunMsg("ER_FLD_NOTF", k->name, table);
    fields.push_back(f);
  }
  int32_t h = CreateIndex(t, ix->name, (ix->unique ? 1 : 0) | (ix->temporary ? 2 : 0), ix->nodeSize);
  if (h == -2) return RunMsg("ER_SCHEMA_LOCK", schemaName());
  if (h < 0) {
    if (_io_errno_ == 1) return RunMsg("ER_ALTER_PERM", schemaName(), ownerName());
    if (_io_errno_ == 13) return RunMsg("ER_TEMP_PERM", schemaName(), ownerName());
    return RunMsg("ER_CREATE_INDEX", ix->name);
  }
  size_t i = 0;
  for (KeyPart const* k = ix->parts; k; k = k->next, ++i) {
    int32_t flags = (k->descending ? 1 : 0) | (k->notNull ? 2 : 0);
    if (AddIndField(h, fields[i], flags, k->offset, k->length) < 0)
      return RunMsg("ER_ADD_IFIELD", k->name ? k->name : "self", ix->name);
  }
  SetIndexCache(h, opcache);
  SetDataCache(t, opdcache, 4096);
  int32_t built = BuildIndex(h, 128);
  SetIndexCache(h, 0);
  SetDataCache(t, 0, 0);
  if (built < 0) return RunMsg("ER_CREATE_INDEX", ix->name);
  return 0;
}

int32_t RunGrant(Node const* args) {
  if (phase != 2) return kNoResult;
  Args a(args);
  int32_t privilege = a.integer();
  GrantObject const* objects = a.record<GrantObject>();
  Grantee const* grantees = a.record<Grantee>();
  for (GrantObject const* o = objects; o; o = o->next) {
    int32_t s = o->schema ? FindSchema(o->schema) : CurrentSchema();
    if (s < 0) return RunMsg("ER_SCH_NOTF", o->schema ? o->schema : "");
    if (lockForRun(s) != 0) return RunMsg("ER_SCH_LOCKED", o->schema ? o->schema : schemaName());
    s_schema* sp = _GetSchPtr(s);
    std::vector<int32_t> tables;
    if (o->table) {
      int32_t t = FindDbTable(s, o->table);
      if (t < 0) return RunMsg("ER_TAB_NOTF", o->table);
      tables.push_back(t);
    } else {
      for (int32_t slot = 1; sp->tables && slot <= kDbMaxTables; ++slot)
        if (sp->tables[slot].tab && !sp->tables[slot].alias) tables.push_back(dbTableHandle(s, slot));
    }
    for (int32_t t : tables)
      for (Grantee const* g = grantees; g; g = g->next)
        if (_AddGrantPrivilege(t, privilege, g->id, g->kind) != 0)
          return RunMsg("ER_NO_PERM", "GRANT", UserName(ProcUserId()));
    _FlushTabPrivileges(sp);
  }
  return 0;
}

int32_t RunGrantSch(Node const* args) {
  if (phase != 2) return kNoResult;
  Args a(args);
  int32_t privilege = a.integer();
  Node const* names = a.list();
  Grantee const* grantees = a.record<Grantee>();
  for (Node const* n = names; n; n = n->next) {
    int32_t s = FindSchema(n->u.text);
    if (s < 0) return RunMsg("ER_SCH_NOTF", n->u.text);
    for (Grantee const* g = grantees; g; g = g->next)
      if (_AddSchemaPriv(s, privilege, g->id, g->kind, 1) != 0)
        return RunMsg("ER_NO_PERM", "GRANT SCHEMA", UserName(ProcUserId()));
    _FlushSchPrivileges(_GetSchPtr(s));
  }
  return 0;
}

int32_t RunChgFile(Node const* args) {
  Args a(args);
  char const* name = a.text();
  sql_currfile = name ? name : "";
  return kNoResult;
}

// ---- references within the source ----------------------------------------------------------

namespace {

// Checks the source's value checks through other tables against the
// tables the same source declares, before anything is made or changed: a
// check the run could only find wrong once it had made or converted
// tables (its key values do not fit the referenced table's key as the
// source declares it, or its index or description fields are not in that
// table) is reported, and the run refused while every table is as it was,
// rather than leave a table without a check its source declares. A check
// naming a table the source does not declare is checked against the schema
// when a run that changes one opens it.
int32_t checkReferences(Node const* program) {
  int32_t result = 0;
  std::vector<TableArgs> const tables = sourceTables(program, false);
  auto declared = [&](char const* name) -> TableArgs const* {
    for (TableArgs const& t : tables)
      if (t.name && name && sameName(t.name, name)) return &t;
    return nullptr;
  };
  for (TableArgs const& a : tables)
    for (FieldDef const* f = a.fields; f; f = f->next) {
      CheckDef const* c = f->check;
      if (f->typeName || !c || c->kind != CheckDef::InTable) continue;
      TableArgs const* r = declared(c->table);
      if (!r || r == &a) continue;
      sql_currline = f->line;
      int32_t nparts = r->pkey ? r->pkey->nparts : 1;
      if (c->index && !(r->pkey && sameName(c->index, "primary"))) {
        IndexDef const* ix = r->indexes;
        while (ix && !(ix->name && sameName(ix->name, c->index))) ix = ix->next;
        if (!ix) {
          result = RunMsg("ER_IND_NOTF", c->index, c->table);
          continue;
        }
        nparts = ix->nparts;
      }
      if (c->nkeys + 1 != nparts) result = RunMsg("ER_IN_BAD_NKEYS", c->table, int(nparts));
      for (NameItem const* d = c->dsp; d; d = d->next) {
        FieldDef const* df = r->fields;
        while (df && !sameName(df->name, d->name)) df = df->next;
        if (!df) result = RunMsg("ER_FLD_NOTF", d->name, c->table);
      }
    }
  return result;
}

}  // namespace

// ---- the run -------------------------------------------------------------------------------

void printArgs(Node const* n, int depth) {
  std::string pad(size_t(depth) * 2, ' ');
  for (; n; n = n->next) {
    switch (n->kind) {
      case Node::Integer: std::fprintf(stderr, "%s%d\n", pad.c_str(), int(n->u.i)); break;
      case Node::Long: std::fprintf(stderr, "%s%lld\n", pad.c_str(), static_cast<long long>(n->u.l)); break;
      case Node::Text: std::fprintf(stderr, "%s\"%s\"\n", pad.c_str(), n->u.text ? n->u.text : "(null)"); break;
      case Node::Value: std::fprintf(stderr, "%svalue %s\n", pad.c_str(), constantText(*n->u.value).c_str()); break;
      case Node::List:
        std::fprintf(stderr, "%slist\n", pad.c_str());
        printArgs(n->u.list, depth + 1);
        break;
      case Node::Fields:
        for (FieldDef const* f = n->u.fields; f; f = f->next)
          std::fprintf(stderr, "%sfield %s type %d kind %d length %d decimals %d flags %d dim %d%s%s\n", pad.c_str(),
                       f->name, int(f->type), int(f->kind), int(f->length), int(f->decimals), int(f->flags),
                       int(f->dim), f->typeName ? " typed by " : "", f->typeName ? f->typeName : "");
        break;
      case Node::Indexes:
        for (IndexDef const* ix = n->u.indexes; ix; ix = ix->next) {
          std::fprintf(stderr, "%sindex %s%s parts", pad.c_str(), ix->name ? ix->name : "(none)",
                       ix->unique ? " unique" : "");
          for (KeyPart const* k = ix->parts; k; k = k->next) std::fprintf(stderr, " %d", int(k->position));
          std::fprintf(stderr, "\n");
        }
        break;
      case Node::Record: std::fprintf(stderr, "%srecord\n", pad.c_str()); break;
      default: std::fprintf(stderr, "%snode %d\n", pad.c_str(), int(n->kind)); break;
    }
  }
}

int32_t run(Node const* program) {
  int32_t result = 0;
  CurrTable = -1;
  schemaOrder.clear();
  enumsBefore.clear();
  lockedSchemas.clear();
  madeSchemas.clear();
  madeTables.clear();
  schemaToEnd.reset();
  int32_t debug = settings().debug;
  if (debug <= 2) {
    int32_t r = checkReferences(program);
    if (r < 0) return r;
  }
  // Takes a statement's result (or a schema's end's) into the run's; false
  // when the run ends there.
  auto settle = [&result](int32_t r) {
    if (r == kNoResult) return true;
    // A failure stays the run's result: no later success replaces it.
    if (r != 0 || result == 0) result = r;
    if (r >= 0) return true;
    // The refused run's changes and locks go at once, not when the
    // connection ends.
    schemaToEnd.reset();
    if (InTransaction()) RollBack();
    dropWhatWasMade();
    // A free travels with the next request: the flush sends it now.
    for (int32_t s : lockedSchemas)
      if (FreeSchema(s) == 0) DbFlushReq(s);
    lockedSchemas.clear();
    return false;
  };
  for (phase = 1; phase <= 2; ++phase) {
    if (debug > 0) std::fprintf(stderr, "---- Phase %d ----\n", phase);
    for (Node const* item = program; item; item = item->next) {
      // Each element of the program is a statement list (handler, line,
      // args...).
      Node const* st = item->kind == Node::List ? item->u.list : nullptr;
      if (!st || st->kind != Node::HandlerKind) continue;
      // The next schema's statement ends the one before.
      if (schemaToEnd && st->u.handler == &RunCrSchema && !settle(endSchema())) return result;
      Node const* line = st->next;
      sql_currline = line ? line->u.i : 0;
      Node const* args = line ? line->next : nullptr;
      if (debug > 0) std::fprintf(stderr, "\"%s\", %03d.\n", sql_currfile.c_str(), int(sql_currline));
      if (debug == 2 || debug == 4) printArgs(args, 1);
      if (debug > 2) continue;
      nextStatement = item->next;
      if (!settle(st->u.handler(args))) return result;
    }
  }
  if (schemaToEnd) settle(endSchema());
  return result;
}

void DdlcReport::report(Kind kind, char const* key, std::vector<std::string> const& args) {
  FmtArg list[4] = {FmtArg(nullptr), FmtArg(nullptr), FmtArg(nullptr), FmtArg(nullptr)};
  size_t n = std::min(args.size(), size_t(4));
  for (size_t i = 0; i < n; ++i) list[i] = FmtArg(args[i].c_str());
  problemList(kind == SourceError ? kCompileError : kind == RunError ? kRunError : kWarning, key, list, n);
}

int32_t writeSchemaHeaders(int32_t schema) {
  DdlcReport report;
  schemaw::HeaderOptions options;
  options.cobolSchSpecif = settings().cobolSchSpecif;
  return schemaw::_WrSchHeader(schema, settings().gen_header, report, options);
}

}  // namespace ddlc
