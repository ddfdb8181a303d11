// Structure changes as catalog rows: tables, fields and their checks, indexes
// and their key parts, table privileges, and the structure listing. Every
// value of a change is checked before its first row is written.
#include <svcatalog/CatalogOps.h>

#include <sindex/SvIndex.h>
#include <svcatalog/CatalogEnv.h>
#include <svcatalog/CatalogTables.h>
#include <svcatalog/SchemaNames.h>
#include <svcatalog/SvExpr.h>
#include <svcatalog/SvField.h>
#include <svcatalog/SvFieldTypes.h>
#include <svcatalog/SvInCheck.h>
#include <svcatalog/SvSchema.h>
#include <svcatalog/SvTable.h>
#include <svcatalog/TableEnv.h>
#include <zfound/CollateSet.h>
#include <zfound/Exception.h>
#include <zfound/Message.h>

namespace svcatalog {

namespace {

// Null for a null table or when the table's schema is not an SvSchema; callers take either case
// down their uncatalogued path.
SvSchema* schemaOf(SvTabRep* t) { return t != nullptr ? dynamic_cast<SvSchema*>(t->schema()) : nullptr; }

// A null expression becomes a null String, which columnFits counts as empty.
String exprText(SvExpr const* e) { return e != nullptr ? e->getExpr() : String(); }

// A name stored in a 16-character name column: not empty and fitting.
bool nameFits(Cat c, int32_t col, String const& name, char const* what) {
  // The null and the highest String both count as empty here, although columnFits alone would let
  // them pass as length 0.
  if (name.isNull() || name.isHighest()) {
    keepFirstError(InvalidData(String(what) + " name is empty"));
    return false;
  }
  return columnFits(c, col, name);
}

// Whether every value of a check fits the "$integr.tab" columns.
bool checkFits(InCheck const* check) {
  if (check == nullptr) return true;
  // Key values and display fields share one FldInNum numbering, so their total must fit that
  // column. Each value is then checked as the same text consIn writes.
  int32_t const n = check->nKeyValues() + check->nDspFields();
  if (!columnFits(Cat::Integr, IntegrCol::FldInNum, n)) return false;
  for (int32_t i = 0; i < check->nKeyValues(); ++i)
    if (AnyValue* v = check->keyValue(i);
        v != nullptr && !columnFits(Cat::Integr, IntegrCol::Value, integrValueText(*v)))
      return false;
  for (int32_t i = 0; i < check->nDspFields(); ++i)
    if (AnyValue* v = check->dspField(i);
        v != nullptr && !columnFits(Cat::Integr, IntegrCol::Value, integrValueText(*v)))
      return false;
  return true;
}

// Sets the check columns of a "$member.tab" row in the buffer.
void setCheckColumns(CatalogTable* ft, InCheck const* check) {
  using namespace MemberCol;
  // With no check, the type column gets 2 and the negation 0.
  int32_t const kind = check != nullptr ? check->getType() : 2;
  ft->set(IntegType, kind);
  ft->set(IntegNeg, check != nullptr && check->negation() ? 1 : 0);
  ObjectId ind;
  // Only type 0 stores an index oid, read from the check as an Integrity; every other type leaves
  // IntegInd null.
  if (kind == 0) ind = const_cast<Integrity*>(static_cast<Integrity const*>(check))->index();
  ft->set(IntegInd, ind);
}

// Returns the record number of f's $member row. It returns -1 with no error kept when the schema
// has no catalog, and the negative read result with an error kept when the row is missing.
int32_t readFieldRow(Client* c, SvField* f) {
  SvSchema* s = schemaOf(f->table());
  if (s == nullptr || !s->hasCatalog()) return -1;
  int32_t const r = s->fieldStruct()->readThis(c, f->instId());
  if (r < 0) keepFirstError(InvalidData(String("no catalog row for field ") + f->qualifiedName()));
  return r;
}

// Writes the buffer back to record rec with fixed arguments; every rewrite of an existing row in
// this file goes through it.
int32_t update(Client* c, CatalogTable* t, int32_t rec) { return t->updateRecNo(c, rec, true, nullptr, false, 0); }

// A new table's instance number whose low 12 bits name no live table of
// the schema: the journal's table word keeps only those bits, so one word
// names one table. 0 (with an error kept) when all 4096 are taken.
uint32_t freshTableInst(SvSchema* s, SvTabTable* ct) {
  // Draws up to 4096 candidates from the $class table's instance counter.
  for (int32_t tries = 0; tries < 4096; ++tries) {
    uint32_t const n = ct->tabRep()->newInstId();
    bool clash = false;
    for (int32_t i = 0; i < s->tablesDim() && !clash; ++i) {
      SvTabRep const* r = s->table(i);
      // Temporary tables are ignored. A live table 0x2005 rules out a candidate 0x3005, since both
      // have 0x005 in the low 12 bits.
      clash = r != nullptr && !r->isTemp() && (r->instId() & 0xFFFu) == (n & 0xFFFu);
    }
    if (!clash) return n;
  }
  keepFirstError(InvalidData(String("schema ") + s->name() + " has no free table number"));
  return 0;
}

}  // namespace

// ---- tables ------------------------------------------------------------------

SvTable* consTable(Client* c, SvSchema* s, String const& name, String const& descr, int32_t recLength, TabFlags flags,
                   int32_t size, uint32_t inst) {
  // A null name makes an uncatalogued temporary table named t_0, t_1 and so on from a process-wide
  // counter. No catalog row is written, and the attachment number is -1.
  if (name.isNull()) {
    static int32_t nTemp = 0;
    String const tname = String("t_") + toString(long(nTemp++));
    String const file = s->newFileName(tname, String("tab"));
    if (file.isNull()) return nullptr;
    SvTabRep* t = new SvTabRep(s, 0, tname, file, descr, recLength, 0, 0, flags, size, true);
    // A representation that failed to open is deleted, and the call returns null.
    if (!t->opened()) {
      delete t;
      return nullptr;
    }
    return new SvTable(t, -1);
  }
  // On the catalog path the name is checked and must not already name a table of the schema. The
  // record length and flags must fit before the $class buffer is touched.
  if (!checkObjectName(name, "table")) return nullptr;
  if (s->findTabRep(name) != nullptr) {
    keepFirstError(InvalidData(String("table '") + name + "' exists in schema " + s->name()));
    return nullptr;
  }
  if (!tableRowFits(name, recLength, int32_t(flags))) return nullptr;
  SvTabTable* ct = s->tableStruct();
  // Cleared so that no column of a previous row carries into this one.
  ct->clearRow();
  using namespace ClassCol;
  // The columns that can be refused go first; a refused description, flags, length or size stops
  // here with nothing written.
  if (!ct->set(Descr, descr) || !ct->set(Flags, int32_t(flags)) || !ct->set(Len, recLength) || !ct->set(Size, size))
    return nullptr;
  String const file = s->newFileName(name, String("tab"));
  if (file.isNull()) return nullptr;
  ct->set(Name, name);
  ct->set(File, file);
  ct->set(RelCheck, String());
  // An inst of 0 asks for a fresh instance number; one given by the caller is used as is.
  if (inst == 0 && (inst = freshTableInst(s, ct)) == 0) return nullptr;
  if (ct->addCurrRecord(c, true, true, -1, nullptr, inst) < 0) return nullptr;
  // The new table is reached by name once its row is added; if no representation exists then, the
  // call fails with an error kept.
  SvTabRep* t = s->findTabRep(name);
  if (t == nullptr) {
    keepFirstError(InvalidData(String("table '") + name + "' could not be made"));
    return nullptr;
  }
  return t->attachment(-1);
}

// Removes fields from last to first, then the table's privilege rows. It goes on past a failed
// step and returns false if any step failed.
bool clearStructure(Client* c, SvTabRep* t) {
  bool ok = true;
  for (int32_t i = t->nFields() - 1; i >= 0; --i)
    if (!destructField(c, t->field(i))) ok = false;
  SvSchema* s = schemaOf(t);
  if (s != nullptr && s->hasCatalog() && !s->delPrivgs(c, t->oid())) ok = false;
  return ok;
}

bool destructTable(Client* c, SvTable* att) {
  SvTabRep* t = att->tabRep();
  SvSchema* s = schemaOf(t);
  // Temporary or uncatalogued tables have no rows: the attachment is taken from the clients and
  // deleted.
  if (t->isTemp() || s == nullptr || !s->hasCatalog()) {
    if (TableEnv::objects != nullptr) TableEnv::objects->takeFromClients(att);
    delete att;
    return true;
  }
  // Order matters: index parts go first, then fields and privileges, then the index rows, and the
  // table row last. This way each row goes before the rows it refers to.
  for (int32_t i = t->nIndexSlots() - 1; i >= 0; --i)
    if (SvIndRep* ir = t->index(i); ir != nullptr && !ir->isTemp()) {
      for (int32_t p = ir->nFields() - 1; p >= 0; --p) destructIndField(c, ir->iField(p));
    }
  clearStructure(c, t);
  // The index rows go after their parts; their hook drops each index.
  for (int32_t i = t->nIndexSlots() - 1; i >= 0; --i)
    if (SvIndRep* ir = t->index(i); ir != nullptr && !ir->isTemp()) {
      int32_t const r = s->indexStruct()->readThis(c, ir->instId());
      if (r >= 0) s->indexStruct()->delRecordNo(c, r, nullptr, false);
    }
  int32_t const r = s->tableStruct()->readThis(c, t->instId());
  if (r < 0) {
    keepFirstError(InvalidData(String("no catalog row for table ") + t->qualifiedName()));
    return false;
  }
  return s->tableStruct()->delRecordNo(c, r, nullptr, false) >= 0;
}

bool updateTablePrivg(Client* c, SvTabRep* t, Privilege const& list) {
  SvSchema* s = schemaOf(t);
  if (t->isTemp() || s == nullptr || !s->hasCatalog()) {
    t->setPrivileges(list);
    return true;
  }
  // Existing privilege rows are deleted only when the table has any, and then the new list is
  // written; a failed delete writes nothing.
  if (t->privileges().size() > 0 && !s->delPrivgs(c, t->oid())) return false;
  return s->consPrivgs(c, t->oid(), list);
}

// ---- fields ------------------------------------------------------------------

SvField* consField(Client* c, SvTabRep* t, int32_t number, String const& name, String const& descr, SvExpr* deflt,
                   String const& mask, int32_t length, int32_t decimals, int32_t type, int32_t sqlType,
                   ObjectId const& objRef, TabFldFlags flags, int32_t dim, InCheck* check, SvExpr* expression,
                   CollateSet* collate, String const& enumName) {
  SvSchema* s = schemaOf(t);
  // Fields of temporary tables draw a temporary id; those of uncatalogued tables use 0.
  if (t->isTemp() || s == nullptr || !s->hasCatalog())
    return SvField::mkField(t, t->isTemp() ? SvIndRep::nextTempId() : 0, name, descr, deflt, mask, length, decimals,
                            type, sqlType, flags, dim, check, expression, collate, objRef, enumName);
  SvFldTable* ft = s->fieldStruct();
  ft->clearRow();
  using namespace MemberCol;
  // Stored without its .cs suffix, as collateName returns it.
  String const collName = CatalogEnv::collateName(collate);
  // One && chain, so the first column the buffer refuses, or an empty or too long name, stops the
  // rest. The check's values are only tested here; consIn writes them later.
  bool ok = nameFits(Cat::Member, Name, name, "field") && ft->set(Class, t->oid()) && ft->set(FldNum, number) &&
            ft->set(Name, name) && ft->set(Descr, descr) && ft->set(Dim, dim) && ft->set(Type, type) &&
            ft->set(SqlType, sqlType) && ft->set(Flags, int32_t(flags)) && ft->set(Len, length) &&
            ft->set(NDec, decimals) && ft->set(Mask, mask) && ft->set(RelCheck, exprText(expression)) &&
            ft->set(Deflt, exprText(deflt)) && ft->set(CollSet, collName) && ft->set(ObjRef, objRef) &&
            ft->set(EnumName, enumName) && checkFits(check);
  if (ok) setCheckColumns(ft, check);
  // The row's hook builds the descriptor from the row; what was given here
  // is only its source. A shape the factory refuses is refused before the
  // row is written, on a scratch table.
  delete deflt;
  // On the catalog path deflt, expression and check belong to this call and are deleted on every
  // return, whether or not the field is made.
  delete expression;
  if (ok) {
    // The scratch table takes t's flags; the field made on it only shows that mkField accepts this
    // shape.
    SvTabRep scratch(ObjectId(0, 0), String("scratch"), String(), t->flags(), 1, true);
    ok = SvField::mkField(&scratch, 0, name, descr, nullptr, mask, length, decimals, type, sqlType, flags, dim, nullptr,
                          nullptr, nullptr, objRef, enumName) != nullptr;
  }
  if (!ok) {
    delete check;
    return nullptr;
  }
  int32_t const rec = ft->addRow(c);
  // The new field object is found by its oid, built from the schema's field class word and the
  // instance number of the row just added; a failed add gives null.
  SvField* f =
      rec < 0 ? nullptr
              : dynamic_cast<SvField*>(PObject::find(ObjectId(s->classWord(SvSchema::kKindField), ft->recInstId())));
  // The check rows are written only after the field exists, because they carry its oid; if writing
  // them fails, null is returned.
  if (f != nullptr && check != nullptr && !consIn(c, s->inStruct(), f->oid(), check)) f = nullptr;
  delete check;
  return f;
}

bool consIn(Client* c, SvInTable* in, ObjectId const& field, InCheck const* check) {
  if (check == nullptr) return true;
  if (!checkFits(check)) return false;
  int32_t n = 0;
  // Each call writes one $integr row and advances n, so rows are numbered across both lists. Two
  // key values and one display field give rows 0 and 1 with type 0, then row 2 with type 1. A null
  // value is written as a null String.
  auto put = [&](AnyValue const* v, int32_t type) {
    in->clearRow();
    in->set(IntegrCol::Member, field);
    in->set(IntegrCol::FldInNum, n++);
    in->set(IntegrCol::Type, type);
    in->set(IntegrCol::Value, v != nullptr ? integrValueText(*v) : String());
    return in->addRow(c) >= 0;
  };
  // Stops at the first row that fails; rows already written stay.
  for (int32_t i = 0; i < check->nKeyValues(); ++i)
    if (!put(check->keyValue(i), 0)) return false;
  for (int32_t i = 0; i < check->nDspFields(); ++i)
    if (!put(check->dspField(i), 1)) return false;
  return true;
}

bool delIn(Client* c, SvInTable* in, ObjectId const& field) {
  bool ok = true;
  // Scans every row, skipping those that fail to load, and deletes each whose member oid matches
  // field in both class and instance. A failed delete is noted, but the scan goes on.
  for (int32_t r : in->rows(c)) {
    if (!in->load(r)) continue;
    ObjectId const m = in->oid(IntegrCol::Member);
    if (m.classId() == field.classId() && m.instId() == field.instId() && in->delRecordNo(c, r, nullptr, false) < 0)
      ok = false;
  }
  return ok;
}

// A null field fails. A field of a temporary or uncatalogued table has no rows, so it succeeds at
// once.
bool destructField(Client* c, SvField* f) {
  if (f == nullptr) return false;
  SvSchema* s = schemaOf(f->table());
  if (f->table()->isTemp() || s == nullptr || !s->hasCatalog()) return true;
  // The check rows go before the member row; if deleting them fails, the member row stays.
  if (f->inCheck() != nullptr && !delIn(c, s->inStruct(), f->oid())) return false;
  int32_t const r = readFieldRow(c, f);
  return r >= 0 && s->fieldStruct()->delRecordNo(c, r, nullptr, false) >= 0;
}

bool updateData(Client* c, SvField* f, ObjectId const& table, String const& name, String const& descr, int32_t dim,
                String const& mask, int32_t length, int32_t decimals, TabFldFlags flags, int32_t type,
                int32_t sqlType) {
  SvSchema* s = schemaOf(f->table());
  if (f->table()->isTemp() || s == nullptr || !s->hasCatalog())
    return f->setData(name, descr, dim, mask, length, decimals, flags, type, sqlType);
  // The row's hook applies the shape; one it would refuse writes no row.
  if (!f->canTakeShape(dim, length, decimals, flags, type)) return false;
  // Reading the row loads it into the buffer, so the sets below change that row and update writes
  // it back.
  int32_t const r = readFieldRow(c, f);
  if (r < 0) return false;
  SvFldTable* ft = s->fieldStruct();
  using namespace MemberCol;
  bool ok = true;
  // An empty name and a null table oid keep the current values; every other column is rewritten
  // from the arguments.
  if (!name.isNull() && !name.isHighest()) ok = ok && ft->set(Name, name);
  if (table.classId() != 0 || table.instId() != 0) ok = ok && ft->set(Class, table);
  ok = ok && ft->set(Descr, descr) && ft->set(Dim, dim) && ft->set(Mask, mask) && ft->set(Len, length) &&
       ft->set(NDec, decimals) && ft->set(Flags, int32_t(flags)) && ft->set(Type, type) && ft->set(SqlType, sqlType);
  return ok && update(c, ft, r) >= 0;
}

bool updateInCheck(Client* c, SvField* f, InCheck* check, String const& enumName) {
  // An enumeration name needs a list of values (check type 1); any other pairing is refused, and
  // the check is deleted.
  if (!enumName.isNull() && (check == nullptr || check->getType() != 1)) {
    keepFirstError(InvalidData(String("an enumeration goes only with a list of values: ") + f->qualifiedName()));
    delete check;
    return false;
  }
  SvSchema* s = schemaOf(f->table());
  // Uncatalogued fields get the check and the enumeration set on them directly, without the fit
  // checks.
  if (f->table()->isTemp() || s == nullptr || !s->hasCatalog()) {
    f->setInCheck(check);
    f->setEnum(enumName);
    return true;
  }
  // All values are checked before any row changes, so a value that is too long leaves the old
  // check rows in place.
  if (!checkFits(check) || !columnFits(Cat::Member, MemberCol::EnumName, enumName)) {
    delete check;
    return false;
  }
  // The old check rows are deleted first; consIn writes the new ones only after the member row is
  // updated.
  if (f->inCheck() != nullptr && !delIn(c, s->inStruct(), f->oid())) {
    delete check;
    return false;
  }
  int32_t const r = readFieldRow(c, f);
  bool ok = r >= 0;
  if (ok) {
    setCheckColumns(s->fieldStruct(), check);
    s->fieldStruct()->set(MemberCol::EnumName, enumName);
    ok = update(c, s->fieldStruct(), r) >= 0 && consIn(c, s->inStruct(), f->oid(), check);
  }
  delete check;
  return ok;
}

namespace {

// Rewrites one text column of a field's row.
bool updateText(Client* c, SvField* f, int32_t col, String const& text) {
  // The text is checked before the row is read, so a value that is too long changes nothing. Every
  // caller has already confirmed the field is catalogued, so s is not null here.
  SvSchema* s = schemaOf(f->table());
  if (!columnFits(Cat::Member, col, text)) return false;
  int32_t const r = readFieldRow(c, f);
  return r >= 0 && s->fieldStruct()->set(col, text) && update(c, s->fieldStruct(), r) >= 0;
}

bool catalogued(SvField* f) {
  SvSchema* s = schemaOf(f->table());
  return !f->table()->isTemp() && s != nullptr && s->hasCatalog();
}

}  // namespace

// Uncatalogued fields get the expression set directly. On the catalog path only its text is
// stored, and the expression is deleted.
bool updateDeflt(Client* c, SvField* f, SvExpr* deflt) {
  if (!catalogued(f)) {
    f->setDeflt(deflt);
    return true;
  }
  bool const ok = updateText(c, f, MemberCol::Deflt, exprText(deflt));
  delete deflt;
  return ok;
}

bool updateExpression(Client* c, SvField* f, SvExpr* expression) {
  if (!catalogued(f)) {
    f->setExpression(expression);
    return true;
  }
  bool const ok = updateText(c, f, MemberCol::RelCheck, exprText(expression));
  delete expression;
  return ok;
}

// Only string fields have a collating set; any other field returns false.
bool updateCollateSet(Client* c, SvField* f, CollateSet* collate) {
  SvStringField* sf = f->stringField();
  if (sf == nullptr) return false;
  if (!catalogued(f)) {
    sf->setCollateSet(collate);
    return true;
  }
  return updateText(c, f, MemberCol::CollSet, CatalogEnv::collateName(collate));
}

// Only object fields take a reference; any other field returns false.
bool updateObjReference(Client* c, SvField* f, ObjectId const& ref) {
  SvObjectField* of = f->objectField();
  if (of == nullptr) return false;
  if (!catalogued(f)) {
    of->setObjReference(ref);
    return true;
  }
  SvSchema* s = schemaOf(f->table());
  int32_t const r = readFieldRow(c, f);
  return r >= 0 && s->fieldStruct()->set(MemberCol::ObjRef, ref) && update(c, s->fieldStruct(), r) >= 0;
}

// ---- indexes -----------------------------------------------------------------

SvIndRep* consIndex(Client* c, SvTabRep* t, int32_t number, String const& name, int32_t length, int32_t nParts,
                    IndFlags flags) {
  // Unnamed indexes, and indexes on temporary or uncatalogued tables, are built directly without a
  // $mindex row.
  SvSchema* s = schemaOf(t);
  if (name.isNull() || t->isTemp() || s == nullptr || !s->hasCatalog())
    return SvIndRep::consIndex(c, t, number, name, length, nParts, flags);
  // Whether duplicates are allowed is part of the length limit.
  if (!SvIndRep::lengthFits(length, (flags & IndFlag::kDup) != 0)) {
    keepFirstError(
        InvalidData(String("key of ") + toString(long(length)) + " bytes too long for table " + t->qualifiedName()));
    return nullptr;
  }
  // A negative part count would make the row unreadable at the next open.
  if (nParts < 0) {
    keepFirstError(InvalidData(String("index '") + name + "' of " + t->qualifiedName() + " has " +
                               toString(long(nParts)) + " key parts"));
    return nullptr;
  }
  SvIndTable* it = s->indexStruct();
  it->clearRow();
  using namespace MIndexCol;
  // Number, flags, length and part count are set before the duplicate-name check, so a refused
  // column fails first; nothing is written either way.
  if (!nameFits(Cat::MIndex, Name, name, "index") || !it->set(IndNum, number) || !it->set(Flags, int32_t(flags)) ||
      !it->set(Len, length) || !it->set(NFields, nParts))
    return nullptr;
  if (t->index(name) != nullptr) {
    keepFirstError(InvalidData(String("index '") + name + "' exists in table " + t->qualifiedName()));
    return nullptr;
  }
  // The index file takes the table's base name: the physical name from its second character up to
  // its first dot. So "/cust.tab" gives "cust", and newFileName adds the new index extension.
  String ph = t->phName();
  long const dot = ph.index('.');
  String const base = ph.length() > 1 ? ph(1, (dot < 0 ? ph.length() : dot) - 1) : String();
  String const file = s->newFileName(base, t->getNewIndExt());
  if (file.isNull() || !it->set(File, file)) return nullptr;
  it->set(Class, t->oid());
  it->set(Name, name);
  // Adding the row makes the index, which is then found by name; the result is null if it was not
  // made.
  if (it->addRow(c) < 0) return nullptr;
  return t->index(name);
}

// A null part fails. Parts of temporary indexes or uncatalogued tables have no row, so they
// succeed at once.
bool destructIndField(Client* c, SvIndFld* part) {
  if (part == nullptr) return false;
  SvIndRep* ir = part->indRep();
  SvSchema* s = schemaOf(dynamic_cast<SvTabRep*>(ir->tableRep()));
  if (ir->isTemp() || s == nullptr || !s->hasCatalog()) return true;
  int32_t const r = s->indFieldStruct()->readThis(c, part->instId());
  return r >= 0 && s->indFieldStruct()->delRecordNo(c, r, nullptr, false) >= 0;
}

bool destructIndex(Client* c, SvIndex* ix) {
  SvIndRep* ir = ix->indRep();
  SvSchema* s = schemaOf(dynamic_cast<SvTabRep*>(ir->tableRep()));
  if (ir->isTemp() || s == nullptr || !s->hasCatalog()) {
    SvIndRep::destructIndex(c, ix);
    return true;
  }
  // Key parts are deleted from last to first before the index row.
  for (int32_t p = ir->nFields() - 1; p >= 0; --p) destructIndField(c, ir->iField(p));
  int32_t const r = s->indexStruct()->readThis(c, ir->instId());
  if (r < 0) {
    keepFirstError(InvalidData(String("no catalog row for index ") + ir->qualifiedName()));
    return false;
  }
  return s->indexStruct()->delRecordNo(c, r, nullptr, false) >= 0;
}

SvIndFld* consIndField(Client* c, SvIndRep* r, int32_t n, SvField* f, IndFldFlags flags, int32_t offset,
                       int32_t length) {
  SvSchema* s = schemaOf(dynamic_cast<SvTabRep*>(r->tableRep()));
  if (r->isTemp() || s == nullptr || !s->hasCatalog()) return SvIndFld::consIndField(c, r, n, f, flags, offset, length);
  // An offset of -1 skips the range check; any other offset must keep the part inside the field's
  // key. With a key length of 10, offset 6 and length 4 fit, while length 5 fails because 6 > 10 -
  // 5.
  if (f != nullptr && offset != -1 && (offset < 0 || length < 1 || offset > f->keyLength() - length)) {
    keepFirstError(InvalidData(String("key range outside its field in index ") + r->qualifiedName()));
    return nullptr;
  }
  SvIndFldTable* mt = s->indFieldStruct();
  mt->clearRow();
  using namespace MIMembrCol;
  if (!mt->set(IndFldNum, n) || !mt->set(Flags, int32_t(flags)) || !mt->set(Len, length) || !mt->set(Offset, offset))
    return nullptr;
  mt->set(Index, r->oid());
  // A part without a field stores the null oid (0, 0).
  mt->set(Member, f != nullptr ? f->oid() : ObjectId(0, 0));
  if (mt->addRow(c) < 0) return nullptr;
  // Found like a new field: the index's part class word with the instance number of the row just
  // added.
  return dynamic_cast<SvIndFld*>(PObject::find(ObjectId(r->classWord(SvIndRep::kKindPart), mt->recInstId())));
}

bool updateIndexData(Client* c, SvIndRep* r, ObjectId const& table, String const& name, String const& file,
                     IndFlags flags, int32_t length) {
  SvSchema* s = schemaOf(dynamic_cast<SvTabRep*>(r->tableRep()));
  if (r->isTemp() || s == nullptr || !s->hasCatalog()) return r->setData(name, file, flags, length);
  SvIndTable* it = s->indexStruct();
  int32_t const rec = it->readThis(c, r->instId());
  if (rec < 0) {
    keepFirstError(InvalidData(String("no catalog row for index ") + r->qualifiedName()));
    return false;
  }
  using namespace MIndexCol;
  // The file becomes a path: a plain name, checked before the row changes.
  if (!nameFits(Cat::MIndex, Name, name, "index")) return false;
  if (!isPlainFileName(file)) {
    keepFirstError(
        InvalidData(String("index file name '") + file + "' of " + r->qualifiedName() + " is not a plain file name"));
    return false;
  }
  // A key length the hook would refuse writes no row.
  if (!SvIndRep::lengthFits(length, (flags & IndFlag::kDup) != 0) || length < r->partsLength()) {
    keepFirstError(
        InvalidData(String("key of ") + toString(long(length)) + " bytes does not fit index " + r->qualifiedName()));
    return false;
  }
  // A null table oid keeps the index on its current table.
  if ((table.classId() != 0 || table.instId() != 0) && !it->set(Class, table)) return false;
  if (!it->set(Name, name) || !it->set(File, file) || !it->set(Flags, int32_t(flags)) || !it->set(Len, length))
    return false;
  return update(c, it, rec) >= 0;
}

// A catalogued index is emptied by giving it a new file. The old file is unlinked, and a fresh
// name with the table's base and the index's extension is written to its row, with name, flags and
// length unchanged.
bool emptyIndex(Client* c, SvIndRep* r) {
  SvSchema* s = schemaOf(dynamic_cast<SvTabRep*>(r->tableRep()));
  if (r->isTemp() || s == nullptr || !s->hasCatalog()) {
    r->empty(c);
    return true;
  }
  String const ext = r->ext();
  // Without an extension no new file name could be made, so nothing is unlinked.
  if (ext.isNull()) {
    keepFirstError(InvalidData(String("index file ") + r->phName() + " has no extension"));
    return false;
  }
  SvTabRep* t = dynamic_cast<SvTabRep*>(r->tableRep());
  String ph = t->phName();
  long const dot = ph.index('.');
  String const base = ph.length() > 1 ? ph(1, (dot < 0 ? ph.length() : dot) - 1) : String();
  r->unlink();
  String const file = s->newFileName(base, ext);
  if (file.isNull()) return false;
  return updateIndexData(c, r, ObjectId(), r->name(), file, r->flags(), r->length());
}

// ---- listing -------------------------------------------------------------------

void listStructure(Client* c, SvTabRep* t) {
  // Writes through warning. A table without a catalog lists nothing, and a missing table row ends
  // the listing after its heading.
  SvSchema* s = schemaOf(t);
  if (s == nullptr || !s->hasCatalog()) return;
  SvTabTable* ct = s->tableStruct();
  warning(String("Listing contents for table '") + t->qualifiedName() + "'...");
  if (ct->readThis(c, t->instId()) < 0) return;
  using namespace ClassCol;
  warning(String("IID  : ") + toString(long(t->instId())));
  warning(String("Name : ") + ct->str(Name));
  warning(String("File : ") + ct->str(File));
  warning(String("Descr: ") + ct->str(Descr));
  warning(String("Len  : ") + toString(long(ct->num(Len))));
  warning(String("Flags: ") + toString(long(ct->num(Flags))));
  warning(String("Size : ") + toString(long(ct->num(Size))));
  warning(String("Expr : ") + ct->str(RelCheck));
  warning(String("FIELDS..."));
  SvFldTable* ft = s->fieldStruct();
  for (int32_t i = 0; i < t->nFields(); ++i) {
    // Fields and key parts whose rows cannot be read are skipped without a message.
    if (ft->readThis(c, t->field(i)->instId()) < 0) continue;
    warning(String("   Name : ") + ft->str(MemberCol::Name));
    warning(String("   Len  : ") + toString(long(ft->num(MemberCol::Len))));
    warning(String("   NDec : ") + toString(long(ft->num(MemberCol::NDec))));
    warning(String("   -------------------------"));
  }
  warning(String("INDICES..."));
  SvIndTable* it = s->indexStruct();
  SvIndFldTable* mt = s->indFieldStruct();
  for (int32_t i = 0; i < t->nIndexSlots(); ++i) {
    SvIndRep* ir = t->index(i);
    // Empty slots and temporary indexes have no row and are skipped.
    if (ir == nullptr || ir->isTemp() || it->readThis(c, ir->instId()) < 0) continue;
    warning(String("   Name    : ") + it->str(MIndexCol::Name));
    warning(String("   Ph. Name: ") + it->str(MIndexCol::File));
    warning(String("   NFields : ") + toString(long(it->num(MIndexCol::NFields))));
    warning(String("   --------------------------"));
    warning(String("   INDEX FIELDS..."));
    for (int32_t p = 0; p < ir->nFields(); ++p) {
      if (mt->readThis(c, ir->iField(p)->instId()) < 0) continue;
      ObjectId const m = mt->oid(MIMembrCol::Member);
      warning(String("      Field      : (") + toString(long(m.classId())) + ", " + toString(long(m.instId())) + ")");
      // The part's member oid is looked up as a live field; a miss prints <<Not found>>.
      SvField* f = dynamic_cast<SvField*>(PObject::find(m));
      warning(String("      Field name : ") + (f != nullptr ? f->name() : String("<<Not found>>")));
    }
  }
}

}  // namespace svcatalog
