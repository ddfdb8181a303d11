// The catalog attachments: row access and the hooks that apply a catalog
// row change to the schema's memory.
#include <svcatalog/CatalogTables.h>

#include <cstring>

#include <sindex/SvIndex.h>
#include <svcatalog/CatalogEnv.h>
#include <svcatalog/CatalogOps.h>
#include <svcatalog/SvExpr.h>
#include <svcatalog/SvField.h>
#include <svcatalog/SvFieldTypes.h>
#include <svcatalog/SvInCheck.h>
#include <svcatalog/SvSchema.h>
#include <svcatalog/TableEnv.h>
#include <zfound/Exception.h>
#include <zfound/Message.h>

namespace svcatalog {

namespace {

// Entry i names the catalog of kind i, read by objType through int32_t(kind_), so this order has
// to follow the order of the Cat kinds.
char const* const kClassNames[kNCatalogs] = {"SvTabTable",    "SvFldTable",  "SvIndTable",
                                             "SvIndFldTable", "SvPrivTable", "SvInTable"};

}  // namespace

// Formats an id as its class and instance numbers for messages, e.g. class 5, instance 12 gives
// "<5, 12>".
String oidText(ObjectId const& id) {
  return String("<") + toString(long(id.classId())) + ", " + toString(long(id.instId())) + ">";
}

void unlinkTableFiles(SvTabRep* t) {
  // Every index slot is visited and slots holding no index are skipped, so each index file is
  // unlinked before the data file.
  for (int32_t i = 0; i < t->nIndexSlots(); ++i)
    if (SvIndRep* ir = t->index(i); ir != nullptr) ir->unlink();
  // A rolled-back drop opens the file again, also after a checkpoint taken
  // meanwhile, and no checkpoint writes the header of a file that no table
  // holds: the file is written out as it stands first (its header into the
  // copy of this interval, which a reopen reads) and synced.
  t->writeOut();
  t->syncCache();
  t->BlockedFile::unlink(t->schemaName());
}

// ---- CatalogTable ------------------------------------------------------------

CatalogTable::CatalogTable(SvTabRep* rep, SvSchema* schema, Cat kind)
    : SvTable(rep, -1), schema_(schema), kind_(kind) {}

// The kind's class name, with the version appended when vers() is not -1: a field catalog at
// version 3 reads "SvFldTable - version 3".
String CatalogTable::objType() {
  String s(kClassNames[int32_t(kind_)]);
  if (vers() != -1) s += String(" - version ") + toString(long(vers()));
  return s;
}

void CatalogTable::clearRow() {
  // The whole record is zeroed, so columns that a later read leaves untouched hold zero and not
  // the previous row's values; without a buffer nothing happens.
  if (buffer() != nullptr) std::memset(buffer(), 0, size_t(recordLength()));
}

int32_t CatalogTable::readThis(Client* c, uint32_t inst) {
  // The row is cleared and its instance set before the read, so the base read looks up that
  // instance and a negative result tells the caller there is no such row.
  clearRow();
  setRecInstId(inst);
  return SvTable::readThis(c);
}

// Collects the record numbers first, in the order of index 0, starting from findKey(0x400) and
// following next() until a result is not positive. The index is unlocked before returning, so
// callers load rows without holding it; a table without index 0 gives an empty list.
std::vector<int32_t> CatalogTable::rows(Client* c) {
  std::vector<int32_t> out;
  SvIndex* ix = index(0);
  if (ix == nullptr) return out;
  for (int32_t r = ix->findKey(c, 0x400); r > 0; r = ix->next()) out.push_back(r);
  ix->unLock();
  return out;
}

// False when the record cannot be filled; every caller skips such a row.
bool CatalogTable::load(int32_t recno) { return fillBuffer(recno); }

String CatalogTable::str(int32_t col) const {
  String v;
  getFld(col, v);
  return v;
}

// Returns 0, and oid returns <0, 0>, when getFld does not set the value.
int32_t CatalogTable::num(int32_t col) const {
  int32_t v = 0;
  getFld(col, v);
  return v;
}

ObjectId CatalogTable::oid(int32_t col) const {
  uint32_t cls = 0, inst = 0;
  getFld(col, cls, inst);
  return ObjectId(cls, inst);
}

// String and number values are stored only when columnFits accepts them for this catalog kind; on
// false nothing is written. Object ids are stored without that check.
bool CatalogTable::set(int32_t col, String const& v) { return columnFits(kind_, col, v) && setFld(col, v); }

bool CatalogTable::set(int32_t col, int32_t v) { return columnFits(kind_, col, v) && setFld(col, v); }

bool CatalogTable::set(int32_t col, ObjectId const& v) { return setFld(col, v.classId(), v.instId()); }

// Adds the buffer as a new row with no old record (-1), no lock and instance 0.
int32_t CatalogTable::addRow(Client* c) { return addCurrRecord(c, true, true, -1, nullptr, 0); }

// Reports the current row under BADCATROW with its catalog file and instance, and marks the schema
// damaged. The hooks below use it where memory cannot follow a row and still return the row
// number, so the catalog write stands.
void CatalogTable::badRow(String const& why) {
  warning(appMsg("BADCATROW"), toCharPtr(String(catalogDef(kind_).file)), long(recInstId()), toCharPtr(why));
  schema_->setDamaged();
}

// ---- $class ------------------------------------------------------------------

int32_t SvTabTable::addCurrRecord(Client* c, bool stampNow, bool keyFirst, int32_t oldRec, LockObject* lk,
                                  uint32_t inst) {
  // Every hook writes through the base first and changes memory only when that succeeds (r >= 0).
  int32_t const r = SvTable::addCurrRecord(c, stampNow, keyFirst, oldRec, lk, inst);
  if (r < 0) return r;
  uint32_t const id = recInstId();
  if (id == kSchemaRowInst) {
    // The schema's objects are registered under its id: a row that names
    // another (a damaged journal record) leaves the schema as it is.
    if (num(ClassCol::Size) != owner()->id()) {
      badRow(String("schema id ") + toString(long(num(ClassCol::Size))) + " is not " + toString(long(owner()->id())));
      return r;
    }
    // The row's Size is passed, which the check above has just found equal to the schema id.
    owner()->setData(str(ClassCol::Descr), num(ClassCol::Len), num(ClassCol::Size));
    owner()->setDbase(str(ClassCol::File));
  } else {
    // readTable reads the new row again by its instance and brings in any field, index and
    // privilege rows that this table already owns.
    readTable(c, owner(), id);
  }
  return r;
}

int32_t SvTabTable::updateRecNo(Client* c, int32_t rec, bool keyMayChange, LockObject* lk, bool optCheck, uint32_t inst,
                                bool stampNow) {
  // The instance is taken before the base update, which may change it; the table in memory is
  // still registered under the old one.
  uint32_t const oldInst = tabRep()->recInstId(rec);
  int32_t const r = SvTable::updateRecNo(c, rec, keyMayChange, lk, optCheck, inst, stampNow);
  if (r < 0) return r;
  SvSchema* s = owner();
  if (oldInst == kSchemaRowInst) {
    if (num(ClassCol::Size) != s->id()) {
      badRow(String("schema id ") + toString(long(num(ClassCol::Size))) + " is not " + toString(long(s->id())));
      return r;
    }
    s->setData(str(ClassCol::Descr), num(ClassCol::Len), num(ClassCol::Size));
    return r;
  }
  SvTabRep* t = s->findTabRep(ObjectId(s->classWord(SvSchema::kKindTable), oldInst));
  if (t == nullptr) {
    badRow(String("no table of instance ") + toString(long(oldInst)));
    return r;
  }
  uint32_t const now = recInstId();
  // A changed instance is passed as the new one and an unchanged one as 0: old 7 and new 9 pass 9,
  // while 7 and 7 pass 0.
  t->setData(str(ClassCol::Name), str(ClassCol::File), str(ClassCol::Descr), TabFlags(num(ClassCol::Flags)),
             num(ClassCol::Size), now != oldInst ? now : 0, str(ClassCol::RelCheck));
  SvTable* att = t->attachment(-1);
  int32_t const len = num(ClassCol::Len);
  // The open attachment's record length follows the row only when Len is positive and differs from
  // it; Len 0 leaves it as it is.
  if (att != nullptr && len > 0 && len != att->length()) att->setRecLength(len);
  return r;
}

int32_t SvTabTable::delRecordNo(Client* c, int32_t rec, LockObject* lk, bool optCheck) {
  int32_t const r = SvTable::delRecordNo(c, rec, lk, optCheck);
  if (r < 0) return r;
  uint32_t const id = recInstId();
  SvSchema* s = owner();
  if (id == kSchemaRowInst) {
    // Deleting the schema row unlinks and destroys the whole schema, so neither the owner nor this
    // object is touched afterwards.
    s->unlink();
    delete s;  // destroys this attachment too: nothing of it is used after
    return r;
  }
  SvTabRep* t = s->findTabRep(ObjectId(s->classWord(SvSchema::kKindTable), id));
  if (t == nullptr) {
    badRow(String("no table of instance ") + toString(long(id)));
    return r;
  }
  SvTable* att = t->attachment(-1);
  // The open attachment is taken from clients before its files are unlinked. Then either the
  // attachment or, when none is open, the rep itself is deleted.
  if (TableEnv::objects != nullptr && att != nullptr) TableEnv::objects->takeFromClients(att);
  unlinkTableFiles(t);
  if (att != nullptr)
    delete att;
  else
    delete t;
  return r;
}

// ---- $member -----------------------------------------------------------------

int32_t SvFldTable::addCurrRecord(Client* c, bool stampNow, bool keyFirst, int32_t oldRec, LockObject* lk,
                                  uint32_t inst) {
  int32_t const r = SvTable::addCurrRecord(c, stampNow, keyFirst, oldRec, lk, inst);
  if (r < 0) return r;
  // The owning table comes from the row's Class column; readField reads the rest of the row from
  // the buffer, which still holds it, and then reads its check values.
  SvTabRep* t = owner()->findTabRep(oid(MemberCol::Class));
  if (t == nullptr) {
    badRow(String("no table ") + oidText(oid(MemberCol::Class)));
    return r;
  }
  readField(c, owner(), t, recInstId());
  return r;
}

int32_t SvFldTable::updateRecNo(Client* c, int32_t rec, bool keyMayChange, LockObject* lk, bool optCheck, uint32_t inst,
                                bool stampNow) {
  uint32_t const oldInst = tabRep()->recInstId(rec);
  int32_t const r = SvTable::updateRecNo(c, rec, keyMayChange, lk, optCheck, inst, stampNow);
  if (r < 0) return r;
  SvSchema* s = owner();
  // The field is found under the instance the row had before the update.
  SvField* f = dynamic_cast<SvField*>(PObject::find(ObjectId(s->classWord(SvSchema::kKindField), oldInst)));
  if (f == nullptr) {
    badRow(String("no field of instance ") + toString(long(oldInst)));
    return r;
  }
  using namespace MemberCol;
  // A shape the field rejects is reported, yet the check, enumeration, expressions and reference
  // below are still applied.
  if (!f->setData(str(Name), str(Descr), num(Dim), str(Mask), num(Len), num(NDec), TabFldFlags(num(Flags)), num(Type),
                  num(SqlType)))
    badRow(String("field ") + f->qualifiedName() + " cannot take the row's shape");
  int32_t const kind = num(IntegType);
  bool const neg = num(IntegNeg) != 0;
  // IntegType 0 gives an integrity check against the index in IntegInd, 1 gives a value list, and
  // any other value gives no check; IntegNeg sets negation.
  if (kind == 0)
    f->setInCheck(new SvIntegrity(neg, oid(IntegInd)));
  else if (kind == 1)
    f->setInCheck(new SvInList(neg));
  else
    f->setInCheck(nullptr);
  // The new check takes the values its rows hold now: a change of another
  // column (a default, a description) keeps them.
  readCheckValues(c, s, f);
  f->setEnum(str(EnumName));
  // The default and the check expression as their rows hold them now.
  auto exprOf = [&](String const& text) -> SvExpr* {
    // Unlike readField, each expression is resolved at once against the field's table and number,
    // since no resolveExpressions pass follows here.
    if (text.isNull()) return nullptr;
    SvExpr* e = new SvExpr(text, s);
    e->resolveFields(f->table(), f->number());
    return e;
  };
  f->setDeflt(exprOf(str(Deflt)));
  f->setExpression(exprOf(str(RelCheck)));
  // The collate set changes only when the row names one, so a null CollSet keeps the current set;
  // an object field always takes the row's reference.
  if (SvStringField* sf = f->stringField(); sf != nullptr && !str(CollSet).isNull())
    sf->setCollateSet(CatalogEnv::findCollateSet(str(CollSet)));
  if (SvObjectField* of = f->objectField(); of != nullptr) of->setObjReference(oid(ObjRef));
  return r;
}

// ---- $mindex -----------------------------------------------------------------

int32_t SvIndTable::addCurrRecord(Client* c, bool stampNow, bool keyFirst, int32_t oldRec, LockObject* lk,
                                  uint32_t inst) {
  int32_t const r = SvTable::addCurrRecord(c, stampNow, keyFirst, oldRec, lk, inst);
  if (r < 0) return r;
  SvTabRep* t = owner()->findTabRep(oid(MIndexCol::Class));
  if (t == nullptr) {
    badRow(String("no table ") + oidText(oid(MIndexCol::Class)));
    return r;
  }
  // Read without key parts, which come later as their own $mimembr rows, and not yet added to the
  // table. An open table gets an SvIndex on its attachment, and a failure to open it is reported;
  // a closed table takes the rep directly.
  SvIndRep* ir = readIndex(c, owner(), t, recInstId(), false);
  if (ir == nullptr) return r;
  SvTable* att = t->attachment(-1);
  if (att != nullptr) {
    SvIndex* ix = new SvIndex(ir, att, -1);
    if (!ix->ok()) badRow(String("index ") + ir->qualifiedName() + " does not open");
  } else {
    t->addIndex(ir);
  }
  return r;
}

int32_t SvIndTable::updateRecNo(Client* c, int32_t rec, bool keyMayChange, LockObject* lk, bool optCheck, uint32_t inst,
                                bool stampNow) {
  uint32_t const oldInst = tabRep()->recInstId(rec);
  int32_t const r = SvTable::updateRecNo(c, rec, keyMayChange, lk, optCheck, inst, stampNow);
  if (r < 0) return r;
  SvSchema* s = owner();
  // Only name, file, flags and key length are taken over; the key parts stay as they are.
  SvIndRep* ir = dynamic_cast<SvIndRep*>(PObject::find(ObjectId(s->classWord(SvSchema::kKindIndex), oldInst)));
  if (ir == nullptr) {
    badRow(String("no index of instance ") + toString(long(oldInst)));
    return r;
  }
  // The key length is the len column (nfields counts the key parts).
  if (!ir->setData(str(MIndexCol::Name), str(MIndexCol::File), IndFlags(num(MIndexCol::Flags)), num(MIndexCol::Len)))
    badRow(String("index ") + ir->qualifiedName() + " cannot take the row's key length");
  return r;
}

int32_t SvIndTable::delRecordNo(Client* c, int32_t rec, LockObject* lk, bool optCheck) {
  int32_t const r = SvTable::delRecordNo(c, rec, lk, optCheck);
  if (r < 0) return r;
  SvSchema* s = owner();
  // The index is looked up by the instance still held in the buffer after the base delete.
  SvIndRep* ir = dynamic_cast<SvIndRep*>(PObject::find(ObjectId(s->classWord(SvSchema::kKindIndex), recInstId())));
  if (ir == nullptr) {
    badRow(String("no index of instance ") + toString(long(recInstId())));
    return r;
  }
  SvIndex* ix = ir->index();
  // The index file is unlinked before the object is deleted.
  ir->unlink();
  if (ix != nullptr)
    delete ix;  // the current open index takes its definition with it
  else
    delete ir;
  return r;
}

// ---- $mimembr ----------------------------------------------------------------

int32_t SvIndFldTable::addCurrRecord(Client* c, bool stampNow, bool keyFirst, int32_t oldRec, LockObject* lk,
                                     uint32_t inst) {
  int32_t const r = SvTable::addCurrRecord(c, stampNow, keyFirst, oldRec, lk, inst);
  if (r < 0) return r;
  // The owning index must already be in memory; readIndexField reads the rest of the row from the
  // buffer.
  SvIndRep* ir = dynamic_cast<SvIndRep*>(PObject::find(oid(MIMembrCol::Index)));
  if (ir == nullptr) {
    badRow(String("no index ") + oidText(oid(MIMembrCol::Index)));
    return r;
  }
  readIndexField(owner(), ir, recInstId());
  return r;
}

// ---- $privg ------------------------------------------------------------------

int32_t SvPrivTable::addCurrRecord(Client* c, bool stampNow, bool keyFirst, int32_t oldRec, LockObject* lk,
                                   uint32_t inst) {
  int32_t const r = SvTable::addCurrRecord(c, stampNow, keyFirst, oldRec, lk, inst);
  if (r < 0) return r;
  ObjectId const cls = oid(PrivgCol::Class);
  // The columns are cut to 16 bits, as readPrivileges does while reading.
  auto const id = uint16_t(num(PrivgCol::Id)), type = uint16_t(num(PrivgCol::IdType)),
             priv = uint16_t(num(PrivgCol::Priv));
  // The owner <0, 0> stands for the schema's own privileges.
  if (cls.classId() == 0 && cls.instId() == 0) {
    owner()->privileges().add(id, type, priv);
    return r;
  }
  SvTabRep* t = owner()->findTabRep(cls);
  if (t == nullptr) {
    badRow(String("no table ") + oidText(cls));
    return r;
  }
  // The table's list is copied, extended and set back, so the change goes through setPrivileges.
  Privilege p = t->privileges();
  p.add(id, type, priv);
  t->setPrivileges(p);
  return r;
}

int32_t SvPrivTable::delRecordNo(Client* c, int32_t rec, LockObject* lk, bool optCheck) {
  int32_t const r = SvTable::delRecordNo(c, rec, lk, optCheck);
  if (r < 0) return r;
  // Deleting one row clears the owner's whole list, whether the schema's or a table's. A table
  // that is not found is skipped without a report, unlike in addCurrRecord.
  ObjectId const cls = oid(PrivgCol::Class);
  if (cls.classId() == 0 && cls.instId() == 0) {
    owner()->privileges().clear();
    return r;
  }
  if (SvTabRep* t = owner()->findTabRep(cls); t != nullptr) t->setPrivileges(Privilege());
  return r;
}

// ---- $integr -----------------------------------------------------------------

int32_t SvInTable::addCurrRecord(Client* c, bool stampNow, bool keyFirst, int32_t oldRec, LockObject* lk,
                                 uint32_t inst) {
  int32_t const r = SvTable::addCurrRecord(c, stampNow, keyFirst, oldRec, lk, inst);
  if (r < 0) return r;
  ObjectId const member = oid(IntegrCol::Member);
  // The low 12 bits of the class word give the member's kind, as in reportOrphans: a field gets a
  // check value and an enumeration is built up.
  uint32_t const kind = member.classId() & 0xFFFu;
  SvSchema* s = owner();
  if (kind == SvSchema::kKindField) {
    SvField* f = dynamic_cast<SvField*>(PObject::find(member));
    if (f == nullptr || f->inCheck() == nullptr) {
      badRow(String("no field with a check ") + oidText(member));
      return r;
    }
    AnyValue const v = integrValue(str(IntegrCol::Value));
    // A non-zero Type adds a display value, and 0 adds a key value.
    if (num(IntegrCol::Type) != 0)
      f->inCheck()->addDspFld(v);
    else
      f->inCheck()->addKeyVal(v);
  } else if (kind == SvSchema::kKindEnum) {
    // FldInNum 0 is an enumeration's header row and holds its name. A row with n >= 1 is item n
    // and must land at position n - 1, e.g. the row with n = 3 must get item 2, otherwise it is
    // reported.
    int32_t const n = num(IntegrCol::FldInNum);
    if (n == 0) {
      int32_t const e = s->addEnum(str(IntegrCol::Value));
      // A number that differs from the member's instance only gives a warning; the schema is not
      // marked damaged.
      if (uint32_t(e) != member.instId())
        warning(String("Enumeration number ") + toString(long(e)) + " is not " + toString(long(member.instId())));
    } else {
      int32_t const item = s->addEnumItem(int32_t(member.instId()), str(IntegrCol::Value), num(IntegrCol::Type));
      if (item != n - 1) badRow(String("enumeration item ") + toString(long(n)) + " out of order");
    }
  } else {
    badRow(String("member of kind ") + toString(long(kind)));
  }
  return r;
}

int32_t SvInTable::delRecordNo(Client* c, int32_t rec, LockObject* lk, bool optCheck) {
  // The row is loaded before the delete because its member and name are needed afterwards; an
  // unreadable record returns -1 without deleting anything. Only a header row removes its
  // enumeration by name, and only after a successful delete; item rows and field check rows leave
  // memory unchanged.
  if (!fillBuffer(rec)) return -1;
  ObjectId const member = oid(IntegrCol::Member);
  bool const header = (member.classId() & 0xFFFu) == SvSchema::kKindEnum && num(IntegrCol::FldInNum) == 0;
  String const name = str(IntegrCol::Value);
  int32_t const r = SvTable::delRecordNo(c, rec, lk, optCheck);
  if (r >= 0 && header) owner()->delEnum(name);
  return r;
}

}  // namespace svcatalog
