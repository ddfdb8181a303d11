// Index definitions and their index files, key parts, key comparison and
// text. See SvIndRep.h for the record and key layouts.
#include <sindex/SvIndRep.h>

#include <sindex/IndexEnv.h>
#include <sindex/SvIndex.h>

#include <blkfile/CacheBuffer.h>
#include <blkfile/StorageEnv.h>

#include <zfound/Connection.h>
#include <zfound/Exception.h>
#include <zfound/Portable.h>

#include <algorithm>
#include <cstring>

using svstore::IndexEnv;
using svstore::IndexField;
using svstore::StorageEnv;

int32_t IndexEnv::installation = 0;
int32_t IndexEnv::serverId = 0;

namespace {

// The owner number of a definition's object ids, shifted into place.
uint32_t ownerBits(svstore::IndexTableRep* tab, bool temp) {
  // A temporary definition carries the installation's low 8 bits at bit 12 and the server id's low
  // 6 bits at bit 6, all shifted 12 further; installation 1 and server 2 give (4096 + 128) << 12 =
  // 17301504. The low 12 bits stay zero for the kind that the constructor and classWord put there.
  if (temp)
    return ((uint32_t(IndexEnv::installation) & 0xFFu) << 12 | (uint32_t(IndexEnv::serverId) & 0x3Fu) << 6) << 12;
  // A named definition carries the low 20 bits of its table's schema id above the 12 kind bits;
  // with no table the owner bits are 0.
  return (tab ? tab->schemaId() & 0xFFFFFu : 0u) << 12;
}

}  // namespace

// ---- key parts --------------------------------------------------------------

SvIndFld::SvIndFld(SvIndRep* rep, uint32_t inst, IndFldFlags flags, int32_t length)
    : PObject(rep ? rep->classWord(SvIndRep::kKindPart) : 0u, inst, inst == 0 || !rep || rep->isTemp()),
      flags_(flags),
      rep_(rep),
      length_(length) {
  // The initializer list already tests rep for null, so a null rep reaches this assertion without
  // having been dereferenced.
  SV_ASSERT(rep != nullptr, "r != (0)");
}

// The base part shows a fixed text and leaves p where it was.
void SvIndFld::load(String& s, char const*&) const { s = "N/A"; }

// Picks the part kind: no field gives an object-id part, offset -1 the whole field, any other
// offset a byte range of it. The range must lie inside the field's key: with a key length of 10,
// offset 6 and length 4 pass, while length 5 fails because 6 > 10 - 5. Comparing against keyLength
// minus length keeps the sum from overflowing.
SvIndFld* SvIndFld::consIndField(Client*, SvIndRep* rep, int32_t, IndexField* f, IndFldFlags flags, int32_t offset,
                                 int32_t length) {
  if (!rep) return nullptr;
  if (f && offset != -1 && (offset < 0 || length < 1 || offset > f->keyLength() - length)) {
    StorageEnv::exception(InvalidData(String("key range outside its field in index ") + rep->qualifiedName()));
    return nullptr;
  }
  // Parts of a temporary definition get a fresh instance number; parts of a named one get 0.
  uint32_t inst = rep->isTemp() ? SvIndRep::nextTempId() : 0u;
  SvIndFld* part;
  if (!f)
    part = new SvIndObject(rep, inst);
  else if (offset == -1)
    part = new SvIndTabFld(rep, inst, f, flags);
  else
    part = new SvIndRangeFld(rep, inst, f, flags, offset, length);
  // addField refuses a part that does not fit the remaining key length and has already set the
  // exception; the part is freed here and the caller gets null.
  if (!rep->addField(part, rep->number())) {
    delete part;
    return nullptr;
  }
  return part;
}

// Does nothing: parts are freed by ~SvIndRep.
void SvIndFld::destructIndField(Client*, SvIndFld*) {}

SvIndTabFld::SvIndTabFld(SvIndRep* rep, uint32_t inst, IndexField* f, IndFldFlags flags)
    : SvIndFld(rep, inst, flags, f->keyLength()), field_(f) {}

SvIndTabFld::SvIndTabFld(SvIndRep* rep, uint32_t inst, IndexField* f, IndFldFlags flags, int32_t length)
    : SvIndFld(rep, inst, flags, length), field_(f) {}

// keyStore is handed both the field's bytes at its table offset and the whole record, and it
// advances key itself.
bool SvIndTabFld::store(SvTable* t, char*& key, char const* record) {
  return field_->keyStore(t, key, record + tableOffset(), length_, record);
}

// Only this field's bytes are compared, taken at the same table offset in both records.
bool SvIndTabFld::differ(SvTable* t, char const* a, char const* b) {
  int32_t at = tableOffset();
  return field_->keyDiffer(t, a + at, b + at, length_);
}

bool SvIndTabFld::sameRep(SvIndFld const* o) const {
  // Negating both sides compares only whether each part is a range part, so a whole-field part
  // never matches a range part of the same field.
  return SvIndFld::sameRep(o) && o->field() && field_->sameField(o->field()) && !o->rangeFld() == !rangeFld();
}

SvIndRangeFld::SvIndRangeFld(SvIndRep* rep, uint32_t inst, IndexField* f, IndFldFlags flags, int32_t offset,
                             int32_t length)
    : SvIndTabFld(rep, inst, f, flags, length), offset_(offset) {}

std::vector<char> SvIndRangeFld::whole(char const* p) const {
  // The buffer has the field's full key length, or length_ if that is larger. Only this part's
  // bytes are copied and the rest stay zero, so the field's whole-key routines can read a range:
  // key length 10, range length 4 gives 4 copied bytes and 6 zeros.
  std::vector<char> v(size_t(std::max(field_->keyLength(), length_)), 0);
  std::memcpy(v.data(), p, size_t(length_));
  return v;
}

void SvIndRangeFld::send(Connection* c, char*& p) {
  std::vector<char> v = whole(p);
  char* q = v.data();
  field_->keySend(c, q);
  // The padded copy is what is sent, but p moves only past the range's own bytes in the key.
  p += length_;
}

bool SvIndRangeFld::isNull(char const* p) const { return field_->keyIsNull(whole(p).data()); }

bool SvIndRangeFld::sameRep(SvIndFld const* o) const {
  // Besides the same field, the offset and the length must both match.
  return o->rangeFld() && SvIndTabFld::sameRep(o) && o->offset() == offset_ && o->length() == length_;
}

// An object-id part is always 4 bytes with no flags.
SvIndObject::SvIndObject(SvIndRep* rep, uint32_t inst) : SvIndFld(rep, inst, 0, 4) {}

bool SvIndObject::receive(Connection* c, char*& p) {
  int32_t v = 0;
  *c >> v;
  // The value is stored and p advanced even when the read failed; the return value reports the
  // stream's state.
  stlong(v, p);
  p += 4;
  return !c->bad();
}

void SvIndObject::send(Connection* c, char*& p) {
  *c << ldlong(p);
  p += 4;
}

void SvIndObject::load(String& s, char const*& p) const {
  // Shown as unsigned, so ids with the top bit set do not print as negative.
  s = toString(long(uint32_t(ldlong(p))));
  p += 4;
}

bool SvIndObject::store(SvTable*, char*& key, char const* record) {
  // The object id is copied raw from offset kAt of the record, whatever the table layout.
  std::memcpy(key, record + kAt, 4);
  key += 4;
  return true;
}

bool SvIndObject::differ(SvTable*, char const* a, char const* b) { return ldlong(a + kAt) != ldlong(b + kAt); }

// The part's bytes in a key: an instance number of 0 is null.
bool SvIndObject::isNull(char const* p) const { return ldlong(p) == 0; }

// ---- the definition ------------------------------------------------------------

SvIndRep::SvIndRep(svstore::IndexTableRep* tab, uint32_t inst, String const& name, String const& file, int32_t length,
                   int32_t nPartsDeclared, IndFlags flags, Client* creator)
    : PObject(ownerBits(tab, name.isNull()) | uint32_t(kKindIndex), inst, inst == 0 || name.isNull()),
      flags_(flags),
      length_(length),
      name_(name),
      tab_(tab),
      creator_(creator) {
  // A negative declared part count reserves nothing.
  parts_.reserve(size_t(std::max<int32_t>(nPartsDeclared, 0)));
  // Each record's usable size is the cache page size less kPrefix, the bytes that add stamps and
  // that add and get step over.
  open(tab->layoutName(), file, String(), StorageEnv::cachePageSize() - kPrefix, -1);
}

// Parts are freed, a temporary index's file is removed, and the table stops referring to this
// definition.
SvIndRep::~SvIndRep() {
  for (SvIndFld* f : parts_) delete f;
  parts_.clear();
  if (isTemp()) unlink();
  if (tab_) tab_->delIndexRep(this);
}

// Keeps the owner bits of the class id and replaces its low 12 bits with the kind: class id
// 0x12345007 and kind 3 give 0x12345003.
uint32_t SvIndRep::classWord(int32_t kind) const { return (classId() & ~0xFFFu) | uint32_t(kind); }

uint32_t SvIndRep::nextTempId() {
  // Wraps past 0, since an instance number of 0 is what named definitions use: after 0xFFFFFFFF
  // comes 1.
  if (++StorageEnv::lastTempId == 0) StorageEnv::lastTempId = 1;
  return StorageEnv::lastTempId;
}

CacheBuffer* SvIndRep::add(char*& p, int32_t& recno, bool lock) {
  // The page is always locked here so the timestamp can be written at offset 8 of the prefix; p is
  // then moved past the prefix.
  CacheBuffer* cb = BlockedFile::add(p, recno, true);
  if (!cb) return nullptr;
  char* sp = p + 8;
  StorageEnv::timeStamp.store(sp);
  p += kPrefix;
  // Without a lock the buffer is let go and null returned, so null means failure only when a lock
  // was asked for.
  if (!lock) {
    cb->unlock();
    return nullptr;
  }
  return cb;
}

void SvIndRep::reRead(CacheBuffer* cb) {
  // A page changed in memory but never marked belongs to a copied node:
  // reading it again restores the checkpointed bytes. A marked one is
  // left alone rather than losing a change.
  if (cb && !cb->mod) cb->reRead();
}

CacheBuffer* SvIndRep::get(char*& p, int32_t recno, bool lock) {
  CacheBuffer* cb = BlockedFile::get(p, recno, lock);
  // On success the caller's pointer skips the prefix, matching add.
  if (p) p += kPrefix;
  return cb;
}

void SvIndRep::setNodeChecked(int32_t recno) {
  if (recno < 0) return;
  // Negative record numbers are ignored; growth is at least double: size 4 and record 10 grow to
  // max(11, 8) = 11 entries.
  if (size_t(recno) >= checked_.size()) checked_.resize(std::max(size_t(recno) + 1, 2 * checked_.size()), false);
  checked_[size_t(recno)] = true;
}

// A node slot is the key, 4 bytes more for a duplicate index, plus 6 bytes; the page less its
// prefix must hold at least kMinSlots of them. Lengths below 0 or above a whole page are refused
// at once.
bool SvIndRep::lengthFits(int32_t l, bool dup) {
  if (l < 0 || l > StorageEnv::cachePageSize()) return false;
  int32_t k = l + (dup ? 4 : 0);
  return (StorageEnv::cachePageSize() - kPrefix) / (k + 6) >= kMinSlots;
}

int32_t SvIndRep::partsLength() const {
  int32_t n = 0;
  for (SvIndFld const* f : parts_) n += f->length();
  return n;
}

// The key must hold every part and still leave room for the minimum slots per node; on refusal
// length_ stays unchanged.
bool SvIndRep::setLength(int32_t l) {
  if (l < partsLength()) {
    StorageEnv::exception(InvalidData(String("key of ") + toString(long(l)) +
                                      " bytes shorter than the parts of index " + qualifiedName()));
    return false;
  }
  if (!lengthFits(l, isDup())) {
    StorageEnv::exception(InvalidData(String("key of ") + toString(long(l)) + " bytes too long for index " +
                                      qualifiedName() + ": a node must hold at least 4 keys"));
    return false;
  }
  length_ = l;
  return true;
}

SvIndRep* SvIndRep::consIndex(Client* c, svstore::IndexTableRep* tab, int32_t number, String const& name,
                              int32_t length, int32_t nPartsDeclared, IndFlags flags) {
  // The length is checked before anything is created, so a refusal leaves no file behind.
  if (!lengthFits(length, (flags & IndFlag::kDup) != 0)) {
    StorageEnv::exception(InvalidData(String("key of ") + toString(long(length)) + " bytes too long for table " +
                                      tab->qualifiedName() + ": a node must hold at least 4 keys"));
    return nullptr;
  }
  String ph = tab->physName();
  // The table's physical name must begin with an underscore; the base is the text between it and
  // the first dot: "_cust.t01" gives "cust", and "_cust" with no dot also gives "cust".
  if (ph.length() < 2 || ph[0] != '_') {
    StorageEnv::exception(InvalidData(String("table file name ") + ph + " does not begin with _"));
    return nullptr;
  }
  long dot = ph.index('.');
  String base = ph(1, dot < 0 ? ph.length() - 1 : dot - 1);
  String file = tab->newFileName(base, tab->newIndExt());
  // A null name makes a temporary definition with its own instance number.
  uint32_t inst = name.isNull() ? nextTempId() : 0u;
  SvIndRep* rep = new SvIndRep(tab, inst, name, file, length, nPartsDeclared, flags, c);
  // Deleting a definition that failed to open also removes a temporary file and detaches it from
  // the table.
  if (!rep->ok()) {
    delete rep;
    return nullptr;
  }
  rep->setWantedNumber(number);
  // With the table open, an SvIndex is opened for the current version and becomes current. If it
  // fails, deleting it deletes the definition as well, because it was the last open index of
  // version -1.
  svstore::IndexTable* t = tab->findTable(-1);
  if (t) {
    SvIndex* ix = new SvIndex(rep, t, -1);
    if (!ix->ok()) {
      delete ix;
      return nullptr;
    }
  } else {
    // With no open table, the table keeps the bare definition.
    tab->addIndexRep(rep);
  }
  return rep;
}

// destructIndField does nothing, so this loop frees no parts. A named index's file is removed
// here; a temporary one is removed by ~SvIndRep once its last open index goes, which deleting ix
// may cause.
void SvIndRep::destructIndex(Client* c, SvIndex* ix) {
  SvIndRep* rep = ix->indRep();
  for (int32_t i = rep->nFields() - 1; i >= 0; --i) SvIndFld::destructIndField(c, rep->iField(i));
  if (!rep->isTemp()) rep->unlink();
  delete ix;
}

void SvIndRep::empty(Client* c) {
  // The new file keeps the old extension, "i00" when the current name has none.
  String e = ext();
  if (e.isNull()) e = "i00";
  // The current file is removed before the new name is set; setData then moves an open index to it
  // and the table is told.
  unlink();
  String base = tab_->physName();
  long dot = base.index('.');
  base = base(1, dot < 0 ? base.length() - 1 : dot - 1);
  setData(name_, tab_->newFileName(base, e), flags_, length_);
  tab_->indexFileChanged(c, this);
}

String SvIndRep::ext() const {
  String n = nameExt();
  long dot = n.index('.');
  // The text after the first dot, or a null string without one: "cust.i03" gives "i03".
  return dot < 0 ? String() : String(n(dot + 1, n.length() - dot - 1));
}

bool SvIndRep::setData(String const& name, String const& file, IndFlags flags, int32_t length) {
  // Both limits are checked before anything changes, so a refusal leaves name, flags and file as
  // they were.
  if (!lengthFits(length, (flags & IndFlag::kDup) != 0) || length < partsLength()) {
    StorageEnv::exception(InvalidData(String("key too long for index ") + qualifiedName()));
    return false;
  }
  name_ = name;
  // The parts decide the descending and notNull bits: a flags word stored
  // before its parts were added lacks them, and without them a descending
  // index would be searched in plain byte order.
  flags_ = flags;
  for (SvIndFld const* f : parts_) {
    if (f->descending()) flags_ |= IndFlag::kDescending;
    if (f->notNull()) flags_ |= IndFlag::kNotNull;
  }
  // The table rechecks its independent keys after the flags have changed.
  tab_->checkIndepKeys();
  SvIndex* ix = index();
  // A different file is reached through the open index, which flushes and rebuilds its nodes.
  if (ix && file != phName()) ix->chgPhName(file);
  if (length != length_) {
    // With an open index the new length goes through SvIndex::setLength, which checks it again and
    // rebuilds the nodes; otherwise it is stored directly.
    if (ix)
      ix->setLength(length);
    else
      length_ = length;
  }
  return true;
}

// current is set by the SvIndex of version -1 and cleared when that index is destroyed.
SvIndex* SvIndRep::index() const { return current; }

bool SvIndRep::addField(SvIndFld* f, int32_t n) {
  if (!f) return false;
  // Keys are built into buffers and slots of the key length: a part past
  // it would write beyond them.
  if (f->length() < 0 || f->length() > length_ - partsLength()) {
    StorageEnv::exception(InvalidData(String("key part of ") + toString(long(f->length())) +
                                      " bytes does not fit the key of index " + qualifiedName()));
    return false;
  }
  // The field learns which index number uses it.
  if (f->field()) f->field()->useIndex(n);
  // These bits are only ever added here, never cleared.
  if (f->descending()) flags_ |= IndFlag::kDescending;
  if (f->notNull()) flags_ |= IndFlag::kNotNull;
  parts_.push_back(f);
  return true;
}

// Removes every occurrence of the part without freeing it.
void SvIndRep::removeField(SvIndFld* f) { parts_.erase(std::remove(parts_.begin(), parts_.end(), f), parts_.end()); }

// Returns null for an out-of-range number instead of indexing past the parts.
SvIndFld* SvIndRep::iField(int32_t n) const { return n >= 0 && n < nFields() ? parts_[size_t(n)] : nullptr; }

IndexField* SvIndRep::field(int32_t n) const {
  SvIndFld* f = iField(n);
  return f ? f->field() : nullptr;
}

// An occurrence of 0 finds the first part on the named field and 1 the second; object-id parts are
// skipped.
SvIndFld* SvIndRep::iField(String const& name, int32_t occurrence) const {
  for (SvIndFld* f : parts_)
    if (f->field() && f->field()->fieldName() == name && occurrence-- == 0) return f;
  return nullptr;
}

SvIndFld* SvIndRep::iField(IndexField const* fld) const {
  for (SvIndFld* f : parts_)
    if (f->field() == fld) return f;
  return nullptr;
}

SvIndFld* SvIndRep::objField() const {
  for (SvIndFld* f : parts_)
    if (f->oidFld()) return f;
  return nullptr;
}

String SvIndRep::qualifiedName() const { return tab_->qualifiedName() + "." + name_; }

void SvIndRep::unlink() {
  // A rollback may give the index its file back, also after a checkpoint
  // taken meanwhile, and no checkpoint writes the header of a file that no
  // index holds: the file is written out as it stands first (the root into
  // the header, the header into the copy of this interval, which a reopen
  // reads) and synced. A temporary file is never opened again.
  if (!isTemp()) {
    writeOut();
    syncCache();
  }
  // The file is removed under the table's schema name.
  BlockedFile::unlink(tab_->schemaName());
}

void SvIndRep::writeOut() {
  if (SvIndex* ix = index())
    ix->writeOut();
  else
    BlockedFile::writeOut();
}

void SvIndRep::updateHeader(uint16_t depth, uint16_t slots, int32_t rootRec) {
  // The depth is stored in 8 bits.
  rDepth() = uint8_t(depth);
  rSlots() = slots;
  rBegin() = rootRec;
  markModified();
}

// ---- keys -------------------------------------------------------------------

int32_t SvIndRep::cmpKeys(char const* a, char const* b, int32_t n) const {
  auto ua = reinterpret_cast<unsigned char const*>(a);
  auto ub = reinterpret_cast<unsigned char const*>(b);
  // An n larger than the number of parts compares them all.
  int32_t parts = n > 0 ? std::min(n, nFields()) : nFields();
  for (int32_t i = 0; i < parts; ++i) {
    SvIndFld const* f = parts_[size_t(i)];
    for (int32_t j = 0; j < f->length(); ++j)
      if (ua[j] != ub[j]) {
        int32_t d = int32_t(ua[j]) - int32_t(ub[j]);
        return f->descending() ? -d : d;
      }
    ua += f->length();
    ub += f->length();
  }
  // Only a full comparison of a duplicate index goes on to the 4-byte record number, always in
  // ascending order.
  if (isDup() && n <= 0)
    for (int j = 0; j < 4; ++j)
      if (ua[j] != ub[j]) return int32_t(ua[j]) - int32_t(ub[j]);
  return 0;
}

// Formats a key as "(a, b)", with a duplicate index adding ", [rec]", or "([rec])" when there are
// no parts; p ends past the key.
void SvIndRep::load(String& s, char const*& p) const {
  String out = "(";
  for (int32_t i = 0; i < nFields(); ++i) {
    String one;
    parts_[size_t(i)]->load(one, p);
    if (i) out += ", ";
    out += one;
  }
  if (isDup()) {
    out += String(nFields() ? ", [" : "[") + toString(long(uint32_t(ldlong(p)))) + "]";
    p += 4;
  }
  s = out + ")";
}

// Name, flags, length and part count must match, and then the parts pairwise in order; files and
// open indexes are not compared.
bool SvIndRep::same(SvIndRep const* o) const {
  if (!o || name_ != o->name_ || flags_ != o->flags_ || length_ != o->length_ || nFields() != o->nFields())
    return false;
  for (int32_t i = 0; i < nFields(); ++i)
    if (!parts_[size_t(i)]->sameRep(o->parts_[size_t(i)])) return false;
  return true;
}
