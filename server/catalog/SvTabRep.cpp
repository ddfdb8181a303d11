// SvTabRep: the field array, the record layout and the access to fields by
// number in a record image; the data file, the index definitions, the
// attachments, definition changes and alter.
#include <svcatalog/SvTabRep.h>

#include <blkfile/CacheBuffer.h>
#include <blkfile/StorageEnv.h>
#include <sindex/IndexEnv.h>
#include <sindex/SvIndRep.h>
#include <sindex/SvIndex.h>
#include <svcatalog/SvExpr.h>
#include <svcatalog/SvField.h>
#include <svcatalog/SvTable.h>
#include <svcatalog/TableEnv.h>
#include <svcatalog/TableSchema.h>
#include <zfound/Exception.h>
#include <zfound/Format.h>
#include <zfound/Message.h>
#include <zfound/Portable.h>
#include <zfound/Time.h>
#include <zfound/TimeStamp.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace {

bool sameName(String const& a, String const& b) { return cmp(a, b) == 0; }

// The creation stamp is part of the primary key only where records carry
// one: without it the stamp has no place in the record, whatever a request
// or a catalog row says.
TabFlags fitStampFlags(TabFlags f) { return (f & TabFlag::kCreationStamp) != 0 ? f : (f & ~TabFlag::kStampInPKey); }

}  // namespace

SvTabRep::SvTabRep(ObjectId const& id, String const& name, String const& schemaName, TabFlags flags, int32_t nFields,
                   bool temp)
    : PObject(id, temp),
      TableLocks(temp),
      name_(name),
      schemaName_(schemaName),
      flags_(fitStampFlags(flags)),
      temp_(temp) {
  // This form opens no file; only the capacity of the field array is reserved.
  fields_.reserve(size_t(nFields > 0 ? nFields : 8));
}

SvTabRep::SvTabRep(svcatalog::TableSchema* schema, uint32_t inst, String const& name, String const& file,
                   String const& descr, int32_t recLength, int32_t nFields, int32_t nIndexes, TabFlags flags,
                   int32_t size, bool temp)
    : PObject(tableId(schema ? schema->schemaId() : 0u, inst == 0 && temp ? SvIndRep::nextTempId() : inst, temp), temp),
      TableLocks(temp),
      name_(name),
      schemaName_(schema ? schema->qualifiedName() : String()),
      descr_(descr),
      flags_(fitStampFlags(flags)),
      size_(size),
      temp_(temp),
      schema_(schema) {
  fields_.reserve(size_t(nFields > 0 ? nFields : 8));
  indexes_.reserve(size_t(nIndexes > 0 ? nIndexes : 8));
  // opened_ records whether the data file opened. The destructor removes a temporary table's file
  // only in that case.
  opened_ = open(logicalName(schema ? schema->schemaName() : String(), name), file, String(), recLength, -1);
  // Registering with the schema re-sorts the schema's table list.
  if (schema_) schema_->addTable(this);
}

SvTabRep::~SvTabRep() {
  // Attachments left (a representation destroyed directly) go first; none
  // of them owns this representation any more.
  while (!tables_.empty()) {
    SvTable* t = tables_.back();
    t->releaseRep();
    if (svcatalog::TableEnv::objects) svcatalog::TableEnv::objects->takeFromClients(t);
    delete t;
  }
  // Index definitions and fields go before the expression and the file. Removal from the schema's
  // list comes last.
  emptyStructure();
  delete expr_;
  if (temp_ && opened_) BlockedFile::unlink(schemaName());
  if (schema_) schema_->delTable(this);
}

ObjectId SvTabRep::tableId(uint32_t schemaId, uint32_t inst, bool temp) {
  uint32_t cls;
  if (temp) {
    uint32_t owner = ((uint32_t(svstore::IndexEnv::installation) & 255u) << 12) |
                     ((uint32_t(svstore::IndexEnv::serverId) & 63u) << 6);
    cls = (owner << 12) | 1u;
  } else {
    // A persistent class keeps the low 20 bits of the schema id above 12 low bits holding 1. For
    // example, schema 5 gives 0x5001, and schemaId() recovers 5 by shifting right 12. A temporary
    // class is built the same way from the installation and server bits instead.
    cls = ((schemaId & 0xFFFFFu) << 12) | 1u;
  }
  return ObjectId(cls, inst);
}

String SvTabRep::logicalName(String const& schemaName, String const& table) {
  String t = table;
  // A leading '2' is dropped. For example, "2orders" in schema "sales" gives "sales.orders".
  if (t.length() > 0 && t[0] == '2') t = String(t(1, t.length() - 1));
  return schemaName + "." + t;
}

String SvTabRep::qualifiedName() const { return schemaName_ + "." + name_; }

String SvTabRep::layoutName() const { return logicalName(schemaName(), name_); }

// The live schema's name wins over the one saved at construction.
String SvTabRep::schemaName() const { return schema_ ? schema_->schemaName() : schemaName_; }

uint32_t SvTabRep::schemaId() const { return schema_ ? schema_->schemaId() : classId() >> 12; }

String SvTabRep::phName() const { return nameExt(); }

String SvTabRep::phFullName() const { return const_cast<SvTabRep*>(this)->fullName(); }

bool SvTabRep::belongs(String const& file) const {
  // True for the data file's name or any index file's name; a null name never matches.
  if (file.isNull()) return false;
  if (sameName(nameExt(), file)) return true;
  for (SvIndRep const* r : indexes_)
    if (r != nullptr && sameName(r->phName(), file)) return true;
  return false;
}

String SvTabRep::newFileName(String const& base, String const& ext) {
  if (schema_) return schema_->newFileName(base, ext);
  // Without a schema the name is only "_" + base + "." + ext, with no check that the file is free.
  return String("_") + base + "." + ext;
}

bool SvTabRep::completeDefDel(Client* c, int32_t record) {
  // Only the current (-1) attachment completes the deletion; false when there is none.
  SvTable* t = attachment(-1);
  if (t == nullptr) return false;
  t->completeDefDel(c, record);
  return true;
}

// ---- index definitions --------------------------------------------------------------------

int32_t SvTabRep::nIndices() const {
  // Empty slots and unnamed definitions are not counted, unlike nIndexSlots.
  int32_t n = 0;
  for (SvIndRep const* r : indexes_)
    if (r != nullptr && !r->name().isNull()) ++n;
  return n;
}

SvIndRep* SvTabRep::index(int32_t n) const { return n >= 0 && n < nIndexSlots() ? indexes_[size_t(n)] : nullptr; }

SvIndRep* SvTabRep::index(String const& name) const {
  for (SvIndRep* r : indexes_)
    if (r != nullptr && !r->name().isNull() && sameName(r->name(), name)) return r;
  return nullptr;
}

String SvTabRep::getNewIndExt() const {
  char b[16];
  // The number counts every slot, empty ones included. For example, three slots give "i03".
  zfSnprintf(b, sizeof b, "i%02d", int(indexes_.size()));
  return String(b);
}

// An index keeps the number it was made with: a dropped index leaves its
// slot empty, and an index read from the catalog goes back into its own
// slot, so that value checks and object references, which name an index by
// its number, name the same index after the schema is read again.
void SvTabRep::addIndexRep(SvIndRep* r) {
  // A definition already in a slot is ignored.
  if (r == nullptr || indexNumber(r) != -1) return;
  int32_t const n = r->wantedNumber();
  // A negative wish, or a wished slot that is taken, appends the definition. For example, with
  // slots [A, null, C], a wish of 1 fills slot 1, a wish of 5 grows the array to 6 with null gaps,
  // and a wish of 0 appends at 3.
  if (n < 0 || (n < nIndexSlots() && indexes_[size_t(n)] != nullptr)) {
    indexes_.push_back(r);
  } else {
    if (n >= nIndexSlots()) indexes_.resize(size_t(n) + 1, nullptr);
    indexes_[size_t(n)] = r;
  }
  checkIndepKeys();
}

void SvTabRep::delIndexRep(SvIndRep* r) {
  // The slot is emptied, not erased, so later indexes keep their numbers.
  for (SvIndRep*& x : indexes_)
    if (x == r) x = nullptr;
  checkIndepKeys();
}

int32_t SvTabRep::indexNumber(SvIndRep const* r) const {
  for (size_t i = 0; i < indexes_.size(); ++i)
    if (indexes_[i] == r) return int32_t(i);
  return -1;
}

void SvTabRep::checkIndepKeys() {
  // The flag is recomputed from every definition, so adding and dropping both keep it exact.
  bool indep = false;
  for (SvIndRep const* r : indexes_)
    if (r != nullptr && r->isIndep()) indep = true;
  flags_ = indep ? (flags_ | TabFlag::kIndepKey) : (flags_ & ~TabFlag::kIndepKey);
}

bool SvTabRep::indexFileChanged(Client* c, SvIndRep* r) {
  // Temporary definitions, temporary tables and schemas without a catalog file need no catalog
  // row, so they count as success.
  if (r == nullptr || r->isTemp() || temp_ || schema_ == nullptr || schema_->classFile() == nullptr) return true;
  return schema_->updateIndexRow(c, r);
}

// ---- attachments ----------------------------------------------------------------------------

SvTable* SvTabRep::attachment(int32_t version) const {
  // Version -1 is the current attachment. Newer attachments sit at the front, so among equal
  // versions the most recently added is found first.
  for (SvTable* t : tables_)
    if (t->vers() == version) return t;
  return nullptr;
}

svstore::IndexTable* SvTabRep::findTable(int32_t version) { return attachment(version); }

void SvTabRep::addTable(SvTable* t) {
  // An attachment already registered is not added twice.
  if (t != nullptr && std::find(tables_.begin(), tables_.end(), t) == tables_.end()) tables_.insert(tables_.begin(), t);
}

void SvTabRep::delTable(SvTable* t) {
  auto it = std::find(tables_.begin(), tables_.end(), t);
  SV_ASSERT(it != tables_.end(), "attachment registered");
  if (it != tables_.end()) tables_.erase(it);
}

void SvTabRep::destroyOlderAttachments() {
  // The attachments are copied out first, so tables_ is not walked while they are destroyed.
  std::vector<SvTable*> older;
  for (SvTable* t : tables_)
    if (t->vers() != -1) older.push_back(t);
  for (SvTable* t : older) {
    if (svcatalog::TableEnv::objects) svcatalog::TableEnv::objects->takeFromClients(t);
    delete t;
  }
}

CacheBuffer* SvTabRep::add(char*& p, int32_t& recno, bool lock) {
  // The buffer is always taken locked, so the modification stamp is written while the buffer is
  // held. It is released only afterwards, if the caller did not ask for the lock.
  CacheBuffer* cb = BlockedFile::add(p, recno, true);
  if (cb == nullptr) return nullptr;
  char* sp = p + kMStampAt;
  svstore::StorageEnv::timeStamp.store(sp);
  cb->mod = true;
  if (!lock) cb->unlock();
  return cb;
}

// ---- records --------------------------------------------------------------------------------

uint32_t SvTabRep::recInstId(int32_t recno) {
  char* p = get(recno);
  // An unreadable record gives 0.
  return p ? uint32_t(ldlong(p + kInstIdAt)) : 0u;
}

uint32_t SvTabRep::newInstId() {
  // The counter is advanced and saved before use, so the returned number is the new highest.
  // dropInstId takes the last one back.
  ++lastRecId();
  markModified();
  return uint32_t(lastRecId());
}

void SvTabRep::dropInstId() {
  --lastRecId();
  markModified();
}

void SvTabRep::coverInstId(uint32_t inst) {
  // Only raises the counter, and only within int32 range. For example, with a counter of 10,
  // covering 15 sets it to 15 and covering 7 leaves it at 10.
  if (inst <= uint32_t(lastRecId()) || inst > uint32_t(INT32_MAX)) return;
  lastRecId() = int32_t(inst);
  markModified();
}

bool SvTabRep::newVers() {
  // A table set aside waits, files untouched, for its own file to be put
  // back: a new version's page is not written into them either.
  if (!damage_.isNull()) return true;
  bool ok = true;
  // Only current attachments are renewed. The data file's own version runs even after one of them
  // fails.
  for (SvTable* t : tables_)
    if (t->vers() == -1 && !t->newVers()) ok = false;
  return BlockedFile::newVers(-1) && ok;
}

bool SvTabRep::verify(bool check) {
  bool ok = true;
  // The data file is verified even when an attachment fails, so every fault reaches the log.
  for (SvTable* t : tables_)
    if (t->vers() == -1 && !t->verify(check)) ok = false;
  return BlockedFile::verify(check) && ok;
}

bool SvTabRep::verifyFilled() {
  bool ok = true;
  for (SvTable* t : tables_)
    if (t->vers() == -1 && !t->verifyFilled()) ok = false;
  return ok;
}

int32_t SvTabRep::getPool(int32_t saved, int32_t which) { return versionChain(saved, which); }

// ---- definition changes ---------------------------------------------------------------------

bool SvTabRep::updateData(Client* c, String const& name, String const& file, String const& descr, TabFlags flags,
                          int32_t size, int32_t recLength, uint32_t newRecord, String const& exprText) {
  // The catalog row is written first. If that fails, nothing in memory changes.
  if (schema_ && schema_->classFile() && !temp_) {
    svcatalog::TableRow row;
    row.name = name;
    row.file = file;
    row.descr = descr;
    row.flags = flags;
    row.recLength = recLength;
    row.size = size;
    row.expr = exprText;
    row.newRecord = newRecord;
    if (!schema_->updateTableRow(c, this, row)) return false;
  }
  // The expression text goes only into the catalog row; setData gets a null text, so the
  // expression in memory stays as it is.
  return setData(name, file, descr, flags, size, newRecord, String());
}

bool SvTabRep::setData(String const& name, String const& file, String const& descr, TabFlags flags, int32_t size,
                       uint32_t newRecord, String const& exprText) {
  bool ok = true;
  if (!exprText.isNull()) {
    SvExpr* e = new SvExpr(exprText, schema_ ? schema_->enums() : nullptr);
    // A bad expression is reported and deleted, but the name, flags and file below are still
    // applied.
    if (e->isNull()) {
      keepFirstError(InvalidData(qualifiedName() + " = " + exprText));
      delete e;
      ok = false;
    } else {
      setExpression(e);
      e->resolveFields(this, -1);
    }
  }
  name_ = name;
  descr_ = descr;
  // The creation-stamp bit fixes the record prefix; it never changes under
  // a live data file.
  flags_ = fitStampFlags((flags & ~TabFlag::kCreationStamp) | (flags_ & TabFlag::kCreationStamp));
  checkIndepKeys();
  size_ = size;
  // A new instance changes the object id and the sort key, so the schema re-sorts its tables.
  if (newRecord != 0 && newRecord != instId()) {
    setOid(tableId(schemaId(), newRecord, temp_));
    if (schema_) schema_->sortTables();
  }
  // The data file is renamed only when the name differs; a failed rename makes the result false.
  if (!file.isNull() && !sameName(file, nameExt()) && !chgPhName(file)) ok = false;
  return ok;
}

bool SvTabRep::rename(String const& base) {
  auto moveTo = [&base](BlockedFile& f) {
    String n = f.nameExt();
    // Each file keeps its extension from its first dot. For example, "orders.tab" with base "x"
    // becomes "x.tab". The file is flushed before it moves.
    long dot = n.index('.');
    String e = dot < 0 ? String() : String(n(dot, n.length() - dot));
    f.flush(true);
    f.OsFile::rename(base + e, f.ext());
  };
  moveTo(*this);
  for (SvIndRep* r : indexes_)
    if (r != nullptr) moveTo(*r);
  return true;
}

bool SvTabRep::empty(Client* c) {
  // The old data file is removed and a fresh name is chosen. The catalog update then reopens the
  // table on that name, and instance 0 leaves the id unchanged.
  BlockedFile::unlink(schemaName());
  String base = name_;
  String file = newFileName(base, "tab");
  return updateData(c, name_, file, descr_, flags_, size_, length(), 0, String());
}

bool SvTabRep::updateExpression(Client* c, SvExpr* e) {
  // The expression is owned from here on: it is deleted when the catalog write fails, and
  // installed otherwise. A null expression is written as empty text.
  if (schema_ && schema_->classFile() && !temp_) {
    svcatalog::TableRow row;
    row.name = name_;
    row.file = nameExt();
    row.descr = descr_;
    row.flags = flags_;
    row.recLength = length();
    row.size = size_;
    row.expr = e ? e->getExpr() : String("");
    if (!schema_->updateTableRow(c, this, row)) {
      delete e;
      return false;
    }
  }
  setExpression(e);
  return true;
}

// ---- alter ----------------------------------------------------------------------------------

uint32_t SvTabRep::fieldEquiv(SvField const* f) const {
  // The low 24 bits hold the current field's number and the bits above hold the verdicts. A
  // missing field gives kEqNoField without a number. A type change returns before the length
  // checks.
  SvField const* cur = field(f->name());
  if (cur == nullptr) return kEqNoField;
  uint32_t num = uint32_t(nField(cur)) & 0xFFFFFFu;
  if (cur->getType() != f->getType()) return kEqBadType | num;
  uint32_t w = 0;
  if (cur->length() < f->length()) w |= kEqLessLen;
  if (cur->nDecimals() < f->nDecimals()) w |= kEqLessNDec;
  if (cur->dim() < f->dim()) w |= kEqLessDim;
  // kEqSame needs no shrinking, the same position and the same representation.
  if (w == 0 && nField(cur) == f->number() && cur->sameRep(f)) w |= kEqSame;
  return w | num;
}

bool SvTabRep::isEquiv(SvTabRep const* other, std::vector<uint32_t> const& words, bool force, String& msgs,
                       bool& changed, std::vector<String> const* shortened) const {
  msgs = String();
  changed = false;
  for (size_t i = 0; i < words.size(); ++i) {
    uint32_t w = words[i];
    if ((w & kEqSame) == 0) changed = true;
    // Under force, or when no bit of the top mask is set, a word adds no message, though it may
    // still mark a change.
    if ((w & 0xFE000000u) == 0 || force) continue;
    // The last that applies in this order names the fault.
    static constexpr struct {
      uint32_t bit;
      char const* key;
    } kKeys[] = {{kEqNoField, "EQ_NO_FIELD"},   {kEqBadType, "EQ_BAD_TYPE"}, {kEqLessLen, "EQ_LESS_LEN"},
                 {kEqLessNDec, "EQ_LESS_NDEC"}, {kEqLessDim, "EQ_LESS_DIM"}, {kEqDiffMask, "EQ_DIFF_MASK"},
                 {kEqNotNull, "EQ_NOT_NULL"}};
    char const* key = nullptr;
    for (auto const& k : kKeys)
      if (w & k.bit) key = k.key;
    if (key == nullptr) continue;
    // A count of cut values, when one was made, replaces the generic shorter-length message for
    // that field.
    if (std::strcmp(key, "EQ_LESS_LEN") == 0 && shortened != nullptr && i < shortened->size() &&
        !(*shortened)[i].isNull()) {
      msgs += (*shortened)[i] + "\n";
      continue;
    }
    String fname = other->field(int32_t(i)) ? other->field(int32_t(i))->name() : String();
    String text = appMsg(key);
    // The client asks the table of the new definition to alter from the
    // table that holds the records: a line names that table, as its users
    // know it, and says what its field would lose.
    String const& from = other->name_;
    char const* table = from.isNull() ? "" : toCharPtr(from);
    char const* fld = fname.isNull() ? "" : toCharPtr(fname);
    msgs += formatText(toCharPtr(text), table, fld) + "\n";
  }
  // A changed field count, stamp prefix or primary index also means the records need copying. The
  // result is whether both tables have the same primary index.
  if (other->nFields() != nFields()) changed = true;
  // A different record prefix is a different layout.
  if ((other->flags() & TabFlag::kCreationStamp) != (flags_ & TabFlag::kCreationStamp)) changed = true;
  SvIndRep const* mine = index(0);
  SvIndRep const* theirs = other->index(0);
  bool same = mine != nullptr && theirs != nullptr && mine->same(theirs);
  if (!same) changed = true;
  return same;
}

void SvTabRep::indexEquiv(SvTabRep const* other, int32_t* map) const {
  // map gets, in order, the slots of named indexes with no same counterpart, ended by -1. For
  // example, slot 0 same, slot 1 different and slot 2 empty give {1, -1}. The caller sizes map for
  // the named indexes plus one.
  int32_t k = 0;
  for (int32_t i = 0; i < nIndexSlots(); ++i) {
    SvIndRep const* r = index(i);
    if (r == nullptr || r->name().isNull()) continue;
    SvIndRep const* o = other->index(i);
    if (o == nullptr || !r->same(o)) map[k++] = i;
  }
  map[k] = -1;
}

bool SvTabRep::swapIndexFiles(Client* c, SvIndRep* a, SvIndRep* b) {
  String fa = a->phName();
  String fb = b->phName();
  auto reopen = [](SvIndRep* r, String const& file) {
    return r->index() ? r->index()->chgPhName(file) : r->chgPhName(file);
  };
  // Both files are flushed before each definition opens the other's file. If the first reopen
  // fails, the second is not tried.
  if (a->index())
    a->index()->flush(true);
  else
    a->flush(true);
  if (b->index())
    b->index()->flush(true);
  else
    b->flush(true);
  bool ok = reopen(a, fb) && reopen(b, fa);
  if (schema_ && schema_->classFile()) {
    if (!a->isTemp() && !schema_->updateIndexRow(c, a)) ok = false;
    if (!b->isTemp() && !schema_->updateIndexRow(c, b)) ok = false;
  }
  return ok;
}

namespace {

// The stored values of a field that a shorter definition would cut.
struct CutValues {
  int32_t count = 0;
  String keys;  // the primary keys of the first records, ", " between
};

constexpr int32_t kCutKeysShown = 5;

// Digits before the point of a number's text ("-0012.50": 2).
int32_t wholeDigits(String const& text) {
  char const* p = toCharPtr(text);
  while (*p == '-' || *p == '+' || *p == ' ' || *p == '0') ++p;
  int32_t n = 0;
  while (p[n] >= '0' && p[n] <= '9') ++n;
  return n;
}

// Walks the records of `from` by its primary key and counts those whose
// value of field `old` does not fit `shorter`: a text of more characters,
// a number of more digits before its point. False when the two fields are
// of no such kind, or the records cannot be walked to their end (the
// shortening is then refused as before).
bool cutValues(SvTabRep& from, SvField* old, SvField* shorter, CutValues& out) {
  bool const text = old->stringField() != nullptr && shorter->stringField() != nullptr;
  bool const number = old->numField() != nullptr && shorter->numField() != nullptr;
  SvTable* const att = from.attachment(-1);
  SvIndex* const pk = att != nullptr ? att->index(0) : nullptr;
  if ((!text && !number) || old->isVirtual() || pk == nullptr || from.recordLength() <= 0) return false;
  // A text's room is its length. A number's room is its digits before the point: for example,
  // length 6 with 2 decimals gives 4, so "12345.00" is cut.
  int32_t const room = text ? shorter->length() : shorter->length() - shorter->nDecimals();
  std::vector<char> rec(size_t(from.recordLength()));
  bool walked = true;
  // The walk follows the primary key from its first key until the index returns -1.
  for (int32_t r = pk->findKey(nullptr, SvIndex::kFirst); r != -1; r = pk->next()) {
    if (!from.fill(rec.data(), r)) {
      walked = false;
      break;
    }
    bool cut = false;
    for (int32_t e = 0; e < old->dim() && !cut; ++e) {
      // Each element of an array field is checked; null elements never count as cut.
      char const* p = rec.data() + old->tableOffset() + e * old->ilength(true);
      if (old->isNull(p)) continue;
      if (text) {
        cut = int32_t(strnlen(p, size_t(old->length()))) > room;
      } else {
        String value;
        old->load(value, p, true, old->ilength(true));
        cut = wholeDigits(value) > room;
      }
    }
    if (!cut) continue;
    // Every cut record is counted, but only the first kCutKeysShown keys are named.
    if (out.count++ < kCutKeysShown) {
      String key;
      char const* k = pk->currentKey();
      if (k != nullptr) pk->load(key, k);
      // A key of one part without its parentheses, as other refusals name
      // keys ("10"); one of several parts as it loads ("(10, 2)").
      long const n = key.length();
      if (n >= 2 && key[0] == '(' && key[n - 1] == ')' && key.index(',') < 0) key = String(toCharPtr(key) + 1, n - 2);
      if (out.count > 1) out.keys += ", ";
      out.keys += key;
    }
  }
  // A step onto a record not holding its key ends the walk early (the
  // table is set aside): the records past it were never judged.
  if (pk->failed()) walked = false;
  // The index is unlocked and the last exception is cleared, so the walk's own errors are not
  // reported as the alter's.
  pk->unLock();
  Exception::last(Exception(0));
  return walked;
}

}  // namespace

int32_t SvTabRep::alter(Client* c, SvTabRep* other, String& msgs, bool force, int32_t* map) {
  // Returns -1 with msgs when refused, and 0 when the layouts differ and the records must be
  // copied. Returns 1 when the two tables trade names and files, which happens when no copy is
  // needed.
  std::vector<uint32_t> words;
  for (int32_t i = 0; i < other->nFields(); ++i) words.push_back(fieldEquiv(other->field(i)));
  // A field made shorter cuts nothing when no stored value is longer: the
  // records are then copied into the new form. When some are, the
  // refusal says how many and whose.
  std::vector<String> shortened(words.size());
  for (size_t i = 0; i < words.size() && !force; ++i) {
    if ((words[i] & kEqLessLen) == 0) continue;
    SvField* old = other->field(int32_t(i));
    SvField* shorter = old != nullptr ? field(old->name()) : nullptr;
    CutValues cut;
    if (shorter == nullptr || !cutValues(*other, old, shorter, cut)) continue;
    // No stored value is longer, so the shrink no longer refuses the alter.
    if (cut.count == 0)
      words[i] &= ~kEqLessLen;
    else
      shortened[i] = formatText(toCharPtr(appMsg("EQ_CUT_VALUES")), toCharPtr(other->name_), toCharPtr(old->name()),
                                old->length(), shorter->length(), cut.count, toCharPtr(cut.keys));
  }
  bool changed = false;
  isEquiv(other, words, force, msgs, changed, &shortened);
  if (!msgs.isNull()) return -1;
  if (changed) return 0;
  indexEquiv(other, map);
  int32_t n = std::min(nIndexSlots(), other->nIndexSlots());
  // Identical indexes trade files, so the new definition serves the existing index data.
  for (int32_t i = 0; i < n; ++i) {
    SvIndRep* a = index(i);
    SvIndRep* b = other->index(i);
    if (a != nullptr && b != nullptr && a->same(b)) swapIndexFiles(c, a, b);
  }
  // The fresh instance comes from the catalog file's own counter, which
  // it advances, so that no later table gets the same number.
  SvTabRep* cls = schema_ ? schema_->classFile() : nullptr;
  uint32_t fresh = cls ? cls->newInstId() : 0u;
  String myName = name_;
  String myFile = nameExt();
  String theirName = other->name();
  String theirFile = other->nameExt();
  uint32_t theirRec = other->instId();
  // Both data files are written out before each opens the other's.
  flush(true);
  other->flush(true);
  // The other table takes this table's name and file under a fresh instance. This table takes the
  // other's name, file and instance.
  other->updateData(c, myName, myFile, other->descr(), other->flags(), other->size(), other->length(), fresh, String());
  updateData(c, theirName, theirFile, descr_, flags_, size_, length(), theirRec, String());
  return 1;
}

// ---- listings -------------------------------------------------------------------------------

void SvTabRep::listFields() const {
  String head = String("Fields from table '") + qualifiedName() + "' iid " + toString(long(instId())) + "...";
  warning(String("%S"), &head);
  for (SvField const* f : fields_) {
    String line = String("   ") + f->name() + " type " + toString(long(f->getType())) + " offset " +
                  toString(long(f->tableOffset())) + " dim " + toString(long(f->dim()));
    warning(String("%S"), &line);
  }
}

void SvTabRep::printPrivs() const {
  String head = String("Privileges for table ") + name_;
  warning(String("%S"), &head);
  privileges_.print();
}

// The class's high bits are kept and its low 12 bits are replaced by the instance's. For example,
// class 0x5001 with instance 0x123 gives 0x5123.
uint32_t SvTabRep::memberClassId() const { return (classId() & ~0xFFFu) | (instId() & 0xFFFu); }

void SvTabRep::addField(SvField* f) {
  if (f == nullptr) return;
  fields_.push_back(f);
  // Zero clears the cached console record length, so it is recomputed.
  conRecLength_ = 0;
}

int32_t SvTabRep::nextOffset() const {
  for (size_t i = fields_.size(); i-- > 0;) {
    SvField const* f = fields_[i];
    // The next offset follows the last stored field's elements. For example, offset 20, element
    // length 6 and dim 2 give 32. With no stored field it is the prefix size.
    if (!f->isVirtual()) return f->tableOffset() + f->ilength(true) * f->dim();
  }
  return prefixSize();
}

SvField* SvTabRep::field(int32_t n) const { return n >= 0 && n < nFields() ? fields_[size_t(n)] : nullptr; }

SvField* SvTabRep::field(String const& name) const {
  for (SvField* f : fields_)
    if (sameName(f->name(), name)) return f;
  return nullptr;
}

int32_t SvTabRep::nField(SvField const* f) const {
  for (size_t i = 0; i < fields_.size(); ++i)
    if (fields_[i] == f) return int32_t(i);
  return -1;
}

void SvTabRep::emptyFields() {
  for (SvField* f : fields_) delete f;
  fields_.clear();
  conRecLength_ = 0;
}

void SvTabRep::emptyStructure() {
  std::vector<SvIndRep*> defs = indexes_;
  indexes_.clear();
  // Definitions still open are only unlinked from the table, not deleted.
  for (SvIndRep* r : defs)
    if (r != nullptr && r->nOpen == 0) delete r;
  flags_ &= ~TabFlag::kIndepKey;
  emptyFields();
}

bool SvTabRep::resolveExpressions() {
  bool ok = true;
  for (int32_t i = 0; i < nFields(); ++i) {
    SvField* f = fields_[size_t(i)];
    // Defaults and field expressions resolve with their own field's number and the table
    // expression with -1. Every one is tried, even after a failure.
    if (f->deflt() != nullptr && !f->deflt()->resolveFields(this, i)) ok = false;
    if (f->expression() != nullptr && !f->expression()->resolveFields(this, i)) ok = false;
  }
  if (expr_ != nullptr && !expr_->resolveFields(this, -1)) ok = false;
  return ok;
}

void SvTabRep::setExpression(SvExpr* e) {
  // Takes ownership and deletes the previous expression; setting the same pointer again does
  // nothing.
  if (e == expr_) return;
  delete expr_;
  expr_ = e;
}

int32_t SvTabRep::conRecLength() {
  // Computed once and cached, with zero meaning stale: the prefix plus each stored field's console
  // length times its dim.
  if (conRecLength_ == 0) {
    int32_t n = prefixSize();
    for (SvField const* f : fields_)
      if (!f->isVirtual()) n += f->clength() * f->dim();
    conRecLength_ = n;
  }
  return conRecLength_;
}

// ---- field access by number ---------------------------------------------------------------

bool SvTabRep::getFld(int32_t n, String& value, char const* record) const {
  SvField const* f = field(n);
  if (f == nullptr || f->getType() != SvField::STRING || f->isVirtual()) return false;
  char const* p = record + f->tableOffset();
  f->load(value, p, true, -1);
  return true;
}

bool SvTabRep::getFld(int32_t n, int32_t& value, char const* record) const {
  SvField const* f = field(n);
  if (f == nullptr || f->isVirtual()) return false;
  char const* p = record + f->tableOffset();
  // An INT is read directly; a NUM only when loadInt can convert it.
  if (f->getType() == SvField::INT) {
    value = ldInt(p);
    return true;
  }
  return f->getType() == SvField::NUM && f->loadInt(value, p);
}

bool SvTabRep::getFld(int32_t n, uint32_t& cls, uint32_t& inst, char const* record) const {
  SvField const* f = field(n);
  if (f == nullptr || f->getType() != SvField::OBJECT || f->isVirtual()) return false;
  char const* p = record + f->tableOffset();
  // An object reference holds its class at offset 0 and its instance at offset 4.
  cls = uint32_t(ldlong(p));
  inst = uint32_t(ldlong(p + 4));
  return true;
}

bool SvTabRep::setFld(int32_t n, String const& value, char* record) const {
  SvField const* f = field(n);
  if (f == nullptr || f->getType() != SvField::STRING || f->isVirtual()) return false;
  char* p = record + f->tableOffset();
  return f->store(p, value, true, -1);
}

bool SvTabRep::setFld(int32_t n, int32_t value, char* record) const {
  SvField const* f = field(n);
  if (f == nullptr || f->isVirtual() || (f->getType() != SvField::NUM && f->getType() != SvField::INT)) return false;
  char* p = record + f->tableOffset();
  return f->store(p, value);
}

bool SvTabRep::setFld(int32_t n, uint32_t cls, uint32_t inst, char* record) const {
  SvField const* f = field(n);
  if (f == nullptr || f->getType() != SvField::OBJECT || f->isVirtual()) return false;
  char* p = record + f->tableOffset();
  stlong(int32_t(cls), p);
  stlong(int32_t(inst), p + 4);
  return true;
}

void SvTabRep::load(String& text, char const* record) const {
  // Renders "(a, b, c)" with one entry per array element.
  text = String("(");
  bool first = true;
  for (SvField* f : fields_) {
    for (int32_t i = 0; i < f->dim(); ++i) {
      String t;
      if (f->isVirtual()) {
        // A stamp field shows its key part; other virtual fields have no value.
        char key[16] = {};
        char* k = key;
        int32_t len = f->ilength(false);
        bool stampType = f->getType() == SvField::NUM || f->getType() == SvField::TIME || f->getType() == SvField::DATE;
        // A stamp-typed virtual field builds its key part from the record and shows it. Other
        // virtual fields show empty text. Either way a virtual field adds one entry, because i
        // jumps to dim.
        if (stampType && len > 0 && len <= int32_t(sizeof key) && f->store(nullptr, k, nullptr, len, record)) {
          char const* q = key;
          f->load(t, q, false, -1);
        }
        i = f->dim();
      } else {
        char const* p = record + f->tableOffset() + i * f->ilength(true);
        f->load(t, p, true, -1);
      }
      if (!first) text += ", ";
      text += t;
      first = false;
    }
  }
  text += ")";
}

uint32_t SvTabRep::recInstId(char const* record) { return uint32_t(ldlong(record + kInstIdAt)); }
