// SvTable: a table attachment: record buffer, open indexes, statistics,
// diagnostics and the record primitives.
#include <svcatalog/SvTable.h>

#include <blkfile/CacheBuffer.h>
#include <blkfile/StorageEnv.h>
#include <sindex/SvIndRep.h>
#include <sindex/SvIndex.h>
#include <svcatalog/LockObject.h>
#include <svcatalog/SvExpr.h>
#include <svcatalog/SvField.h>
#include <svcatalog/TableEnv.h>
#include <svcatalog/TableSchema.h>
#include <svobject/Client.h>
#include <zfound/AnyValue.h>
#include <zfound/Exception.h>
#include <zfound/Message.h>
#include <zfound/Portable.h>

#include <algorithm>
#include <cstring>

using svcatalog::TableEnv;
using svstore::StorageEnv;

namespace {

// The constructor makes one statistics object for each type number from 1 to kStatTypes, but only
// while profiling is on.
constexpr int32_t kStatTypes = 8;

// The line goes in as the argument of a fixed format, so its own text is never read as a format.
void say(String const& line) { warning(String("%S"), &line); }

}  // namespace

// ---- construction ---------------------------------------------------------------------------

SvTable::SvTable(SvTabRep* rep, int32_t version) : rep_(rep), version_(version) {
  // Everything below reads the representation, so an attachment without one cannot be built.
  SV_ASSERT(rep != nullptr, "rep != (0)");
  temporary_ = rep->isTemp();
  indexes_.reserve(8);
  // The buffer is sized before the indexes are opened, because they are attached to a table whose
  // record image already exists.
  resizeBuffer();
  // Only slots that hold a definition with a non-null name get an open index; the others stay
  // empty in indexes_.
  for (int32_t i = 0; i < rep->nIndexSlots(); ++i) {
    SvIndRep* d = rep->index(i);
    if (d != nullptr && !d->name().isNull()) new SvIndex(d, this, version);  // it adds itself through addIndex
  }
  // Registering with the representation is undone by delTable in the destructor, which must run
  // before the representation can be deleted.
  rep->addTable(this);
  if (StorageEnv::profiling_sd) {
    for (int32_t t = 1; t <= kStatTypes; ++t) {
      auto st = std::make_unique<GServObjStats>();
      st->statType(GServObjStats::sttype(t));
      getSObjs().push_back(std::move(st));
    }
  }
}

SvTable::~SvTable() {
  // The representation is deleted only by an owning attachment of the current version (-1), or by
  // one whose representation is temporary.
  bool owns = ownsRep_ && (version_ == -1 || rep_->isTemp());
  // The older versions' attachments go first: they use the fields and
  // index definitions that the representation is about to destroy.
  if (owns) rep_->destroyOlderAttachments();
  // The loop runs over a copy, so any change the index teardown makes to indexes_ does not disturb
  // the iteration.
  std::vector<SvIndex*> open = indexes_;
  for (SvIndex* ix : open) {
    if (ix == nullptr) continue;
    // A temporary index that has a creator is handed to the object registry for removal; every
    // other index is deleted directly.
    if (ix->isTemporary() && ix->creator() != nullptr && TableEnv::objects != nullptr)
      TableEnv::objects->delObject(ix->creator(), ix);
    else
      delete ix;
  }
  indexes_.clear();
  rep_->delTable(this);
  if (owns) delete rep_;
}

void SvTable::resizeBuffer() {
  int32_t n = rep_->recordLength();
  // A record length of zero or less gives an empty buffer, and the record methods then fail with
  // -1 or return 0.
  buffer_.assign(size_t(n > 0 ? n : 0), 0);
}

String SvTable::objType() {
  String s = "SvTable";
  // Version 3, for example, gives "SvTable - version 3"; the current version (-1) gives just
  // "SvTable".
  if (version_ != -1) s += String(" - version ") + toString(long(version_));
  return s;
}

// ---- indexes --------------------------------------------------------------------------------

SvIndex* SvTable::index(int32_t n) const { return n >= 0 && n < nIndexSlots() ? indexes_[size_t(n)] : nullptr; }

SvIndex* SvTable::index(String const& name) const {
  // Unnamed slots are skipped, and the first index whose name compares equal wins.
  for (SvIndex* ix : indexes_)
    if (ix != nullptr && !ix->name().isNull() && cmp(ix->name(), name) == 0) return ix;
  return nullptr;
}

// The number comes from the representation's numbering, which is the same slot that addIndex uses;
// a null index gives -1.
int32_t SvTable::nIndex(SvIndex const* ix) const { return ix ? rep_->indexNumber(ix->indRep()) : -1; }

int32_t SvTable::nIndices() const {
  // Empty slots and temporary indexes are not counted, so this can be smaller than nIndexSlots().
  int32_t n = 0;
  for (SvIndex const* ix : indexes_)
    if (ix != nullptr && !ix->isTemporary()) ++n;
  return n;
}

void SvTable::addIndex(SvIndex* ix) {
  // A null index or one already held is ignored, so an index that registers twice keeps a single
  // slot.
  if (ix == nullptr || std::find(indexes_.begin(), indexes_.end(), ix) != indexes_.end()) return;
  rep_->addIndexRep(ix->indRep());
  int32_t n = rep_->indexNumber(ix->indRep());
  if (n < 0) return;
  // The vector grows with empty slots up to the number: with 3 slots and n = 5 it becomes 6 long,
  // and slots 3 and 4 stay null.
  if (nIndexSlots() <= n) indexes_.resize(size_t(n) + 1, nullptr);
  indexes_[size_t(n)] = ix;
}

void SvTable::delIndex(SvIndex* ix) {
  // The slot is only cleared, never erased, so every other index keeps the position the
  // representation numbered it with.
  for (SvIndex*& x : indexes_)
    if (x == ix) x = nullptr;
}

// ---- record image ---------------------------------------------------------------------------

uint32_t SvTable::recInstId() const { return buffer_.empty() ? 0u : SvTabRep::recInstId(buffer()); }

void SvTable::setRecInstId(uint32_t id) {
  // The id is written into the record image at its fixed offset; with an empty buffer nothing is
  // stored.
  if (!buffer_.empty()) stlong(int32_t(id), buffer() + SvTabRep::kInstIdAt);
}

TimeStamp SvTable::mTimeStamp(char const* image) const {
  // A null image means the attachment's own buffer.
  char const* p = (image ? image : buffer()) + SvTabRep::kMStampAt;
  TimeStamp ts;
  ts.load(p);
  return ts;
}

void SvTable::setMTimeStamp(TimeStamp const& ts) {
  char* p = buffer() + SvTabRep::kMStampAt;
  ts.store(p);
}

TimeStamp SvTable::cTimeStamp(char const* image) const {
  // Only records that have a creation stamp carry one at kCStampAt.
  SV_ASSERT(hasCreationStamp(), "hasCreationStamp()");
  char const* p = (image ? image : buffer()) + SvTabRep::kCStampAt;
  TimeStamp ts;
  ts.load(p);
  return ts;
}

void SvTable::setCTimeStamp(TimeStamp const& ts) {
  SV_ASSERT(hasCreationStamp(), "hasCreationStamp()");
  char* p = buffer() + SvTabRep::kCStampAt;
  ts.store(p);
}

bool SvTable::fillBuffer(int32_t recno) { return !buffer_.empty() && rep_->fill(buffer(), recno); }

// Each stored field gets its default, or an empty value when it has none, in every one of its
// dim() elements.
void SvTable::initRecord(char* image) {
  for (int32_t i = 0; i < nFields(); ++i) {
    SvField* f = field(i);
    // A virtual field has no bytes to hold a value.
    if (f->isVirtual()) continue;
    String v;
    if (f->deflt() != nullptr) {
      // The default expression is evaluated against the image being built, so it can refer to
      // fields already filled in.
      f->deflt()->setInfo(rep_, i, image);
      v = toString(f->deflt()->eval());
    }
    for (int32_t e = 0; e < f->dim(); ++e) {
      // Elements follow each other at the field's item length: with offset 16 and length 4, they
      // sit at 16, 20 and 24.
      char* p = image + f->tableOffset() + e * f->ilength(true);
      f->store(p, v, true, -1);
    }
  }
}

int32_t SvTable::readThis(Client* c) {
  // The record is found again through the first index, using the key taken from the current
  // buffer.
  SvIndex* ix = index(0);
  if (ix == nullptr || buffer_.empty()) return -1;
  ix->buildKey(buffer(), 0);
  int32_t rec = ix->findKey(c, SvIndex::kExact);
  // The index lock is released before the record is read, so the early returns below never leave
  // it held.
  ix->unLock();
  if (rec == -1) return -1;
  return fillBuffer(rec) ? rec : -1;
}

void SvTable::setRecLength(int32_t length) {
  rep_->setRecLength(length);
  // Every attachment's buffer follows the new length, not only this one's.
  for (SvTable* t : rep_->attachments()) t->resizeBuffer();
  resizeBuffer();
}

bool SvTable::updateRecLength(Client* c, int32_t length) {
  svcatalog::TableSchema* s = schema();
  // For a persistent table that has a catalog class file, the catalog row is rewritten first; if
  // that fails, nothing in memory changes.
  if (s != nullptr && s->classFile() != nullptr && !isTemp()) {
    svcatalog::TableRow row;
    row.name = rep_->name();
    row.file = rep_->phName();
    row.descr = rep_->descr();
    row.flags = rep_->flags();
    row.recLength = length;
    row.size = rep_->size();
    row.expr = rep_->expr() ? rep_->expr()->getExpr() : String("");
    if (!s->updateTableRow(c, rep_, row)) return false;
  }
  // Buffers are resized only when the length or this buffer's size differs from what is wanted.
  if (rep_->length() != length || int32_t(buffer_.size()) != rep_->recordLength()) setRecLength(length);
  return true;
}

// ---- privileges -----------------------------------------------------------------------------

bool SvTable::allowed(Client* c, int32_t priv) const {
  // Attachments to older versions may be read but never changed.
  if ((priv & (kPrivAdd | kPrivDel | kPrivUpdate)) != 0 && version_ != -1) return false;
  // A catalog table changes only through the structure requests: a client's
  // record change there is refused to everyone.
  if ((priv & (kPrivAdd | kPrivDel | kPrivUpdate)) != 0 && structTab() && c != nullptr) return false;
  // A missing client counts as uid 0 and passes every check that follows.
  int32_t uid = c ? c->uid() : 0;
  int32_t gid = c ? c->gid() : 0;
  // Without a schema the owner is -1, so only uid 0 or the privilege table can grant access.
  int32_t owner = schema() ? schema()->owner() : -1;
  if (uid == 0 || uid == owner) return true;
  return privileges().allowed(owner, uid, gid, priv);
}

// ---- maintenance ----------------------------------------------------------------------------

bool SvTable::flush(bool release) {
  bool ok = true;
  // Every index is flushed even after one fails, and the result reports any failure.
  for (SvIndex* ix : indexes_)
    if (ix != nullptr && !ix->flush(release)) ok = false;
  // The file flush is the left operand, so it runs whatever the indexes returned.
  return rep_->BlockedFile::flush(release) && ok;
}

bool SvTable::newVers() {
  bool ok = true;
  // Temporary indexes take no part in versioning or verification.
  for (SvIndex* ix : indexes_)
    if (ix != nullptr && !ix->isTemporary() && !ix->newVers(-1)) ok = false;
  return ok;
}

bool SvTable::verify(bool check) {
  bool ok = true;
  for (SvIndex* ix : indexes_)
    if (ix != nullptr && !ix->isTemporary() && !ix->verify(check)) ok = false;
  return ok;
}

bool SvTable::verifyFilled() {
  // An empty table has nothing to compare, so it passes.
  int32_t const records = rep_->nRecords();
  if (records <= 0) return true;
  bool ok = true;
  for (SvIndex* ix : indexes_) {
    // A non-temporary index without hasNotNull() that holds no key while the table has records is
    // reported, and the check fails.
    if (ix == nullptr || ix->isTemporary() || ix->hasNotNull() || ix->nKeys() != 0) continue;
    String const text = String("Inconsistency in index '") + ix->qualifiedName() + "'\nCount: table says " +
                        toString(long(records)) + ", index says 0.  nMethods " + toString(long(StorageEnv::nMeth)) +
                        ".\n";
    warning(String("%S"), &text);
    ok = false;
  }
  return ok;
}

void SvTable::emptyStructure() {
  // Unlike the destructor, this deletes every open index directly, temporary ones included, before
  // emptying the representation.
  std::vector<SvIndex*> open = indexes_;
  for (SvIndex* ix : open) delete ix;
  indexes_.clear();
  rep_->emptyStructure();
}

void SvTable::unlink() {
  // The table file and the file of each defined index are removed, whether or not that index is
  // open.
  rep_->BlockedFile::unlink(rep_->schemaName());
  for (int32_t i = 0; i < rep_->nIndexSlots(); ++i)
    if (SvIndRep* r = rep_->index(i)) r->unlink();
}

// ---- statistics -----------------------------------------------------------------------------

void SvTable::countFetch(int32_t records) {
  if (!StorageEnv::profiling_sd) return;
  // Only the first fetch statistic is counted: one more call, with the record count passed as its
  // extra information.
  for (auto& st : getSObjs())
    if (st->statType() == GServObjStats::kFetch) {
      st->nTimes(1);
      st->extraInfo(records);
      return;
    }
}

void SvTable::profile(int32_t type) {
  if (!StorageEnv::profiling_sd) return;
  for (auto& st : getSObjs()) {
    int32_t t = st->statType();
    // Types 1 to 6 count one call when they match; the read and write statistics are set again to
    // the current totals on every call.
    if (t == type && t >= 1 && t <= 6) st->nTimes(1);
    if (t == GServObjStats::kRead) {
      st->resetNTimes();
      st->nTimes(int32_t(nReads()));
    }
    if (t == GServObjStats::kWrite) {
      st->resetNTimes();
      st->nTimes(int32_t(nWrites()));
    }
  }
}

void SvTable::getMethInfo(String& s) { getMethInfo(s, nullptr, nullptr); }

void SvTable::getMethInfo(String& s, int64_t* schemaHits, int64_t* schemaTries) {
  // Only what happened since the last line reaches the schema's totals.
  if (schemaHits) *schemaHits += rep_->nObjHits() - shownHits_;
  if (schemaTries) *schemaTries += rep_->nObjTries() - shownTries_;
  shownHits_ = rep_->nObjHits();
  shownTries_ = rep_->nObjTries();
  // The heading is centred in 50 characters and each statistic in 12; an unknown type shows a row
  // of dashes.
  String head = name() + "(" + objType() + ")";
  head.center(50);
  s = head + "\t\t";
  for (auto& st : getSObjs()) {
    String col;
    switch (st->statType()) {
      case GServObjStats::kDel:
      case GServObjStats::kFind:
      case GServObjStats::kGet:
      case GServObjStats::kPut: col = toString(long(st->nTimes())); break;
      case GServObjStats::kFetch: col = toString(long(st->nTimes())) + "/" + toString(long(st->extraInfo())); break;
      case GServObjStats::kRead:
        // Resetting first makes the column show the current read total, not that total added to an
        // earlier one.
        st->resetNTimes();
        col = toString(long(st->nTimes(int32_t(nReads()))));
        break;
      case GServObjStats::kWrite:
        st->resetNTimes();
        col = toString(long(st->nTimes(int32_t(nWrites()))));
        break;
      default: col = String(12L, '-'); break;
    }
    col.center(12);
    s += String("\t") + col;
  }
  s += "\n";
}

// ---- diagnostics ----------------------------------------------------------------------------

void SvTable::debug() const { say(String("farray.dim() = ") + toString(long(nFields()))); }

void SvTable::listIndices() const {
  for (int32_t n = 0; n < nIndexSlots(); ++n) {
    SvIndex* ix = indexes_[size_t(n)];
    if (ix == nullptr) continue;
    say(String("Index #") + toString(long(n)) + " (" + ix->name() + "):");
    for (int32_t i = 0; i < ix->nFields(); ++i) {
      SvIndFld* part = ix->iField(i);
      // The type stays -1 when a key part has no field, or when its field is not an SvField.
      int32_t type = -1;
      if (part->field() != nullptr)
        if (SvField const* f = dynamic_cast<SvField const*>(part->field())) type = f->getType();
      say(String("    Field #") + toString(long(i)) + ": type = " + toString(long(type)));
    }
  }
}

void SvTable::listContents() const {
  say(String("Table '") + qualifiedName() + "' (file: '" + phName() + "')");
  for (SvIndex* ix : indexes_)
    if (ix != nullptr) ix->listContents();
}

// The heading is printed even when there is no first index or no buffer to walk with.
void SvTable::dumpTable(Client* c) {
  say(String("Contents of table '") + qualifiedName() + "'...");
  SvIndex* ix = index(0);
  if (ix == nullptr || buffer_.empty()) return;
  int32_t rec = ix->findKey(c, SvIndex::kFirst);
  // The walk goes in first-index order, and each step rebuilds the key from the record just loaded
  // so that kNext can continue from it.
  while (rec != -1 && fillBuffer(rec)) {
    String text;
    load(text);
    say(toString(long(recInstId())) + " (" + toString(long(rec)) + "): " + text);
    ix->buildKey(buffer(), rec);
    rec = ix->findKey(c, SvIndex::kNext);
  }
  ix->unLock();
}

// ---- record primitives ----------------------------------------------------------------------

namespace {

// A new error recorded since `before` is dropped.
void dropNewError(int32_t before) {
  // If an error was already pending, nothing is cleared, so that earlier error is kept.
  if (before == 0 && Exception::last().code() != 0) Exception::last(Exception(0));
}

}  // namespace

SvTable::LockObject* SvTable::canWrite(Client* c, int32_t recno, bool& created) {
  created = false;
  SV_ASSERT(!isTemp(), "!isTemp()");
  // A write lock also keeps kLockKeep whenever a journal exists.
  uint16_t type = uint16_t(kLockWrite | (TableEnv::journal != nullptr ? kLockKeep : 0));
  LockObject* out = nullptr;
  rep_->applyLock(c, recno, type, 0, true, &out, created);
  // Any pending error makes the result null, even if the lock was created.
  if (Exception::last().code() != 0) return nullptr;
  return out;
}

// Only a change inside a transaction is deferred: it may still be rolled
// back. A client outside a transaction commits each change alone, so its
// delete is completed at once; deferred, it would live in the files until
// the client went and, across a checkpoint, come back after a crash.
bool SvTable::isDeferrable(LockObject const* lk) const {
  return TableEnv::journalActive() && !structTab() && lk != nullptr && lk->record != 0 && lk->client != nullptr &&
         lk->client->hasTrans();
}

SvTable::LockObject* SvTable::deferredDel(Client* c, int32_t recno) {
  // Only a client inside a transaction can have a deferred delete.
  if (c == nullptr || !c->hasTrans()) return nullptr;
  int32_t before = Exception::last().code();
  LockObject* lk = nullptr;
  bool created = false;
  rep_->applyLock(c, recno, kLockWrite, 0, false, &lk, created);
  // A failure to look up the lock is cleared and taken to mean that no deferred delete exists.
  if (before == 0 && Exception::last().code() != 0) {
    dropNewError(before);
    return nullptr;
  }
  if (lk != nullptr && isDeferrable(lk) && rep_->deferredDel(lk)) return lk;
  return nullptr;
}

char const* SvTable::recordImage(int32_t recno) {
  // Valid numbers run from 1 to getLast(); anything outside that range gives null without touching
  // the file.
  if (recno < 1 || recno > getLast()) return nullptr;
  return rep_->get(recno);
}

// The index and record number are ignored; only the text reaches the representation.
void SvTable::recordMismatch(SvIndex*, int32_t, String const& what) { rep_->setAsideAfterRead(what); }

bool SvTable::delByMe(Client* c, int32_t recno) {
  // While restarting, every delete counts as this client's own.
  if (StorageEnv::restarting) return true;
  LockObject* lk = deferredDel(c, recno);
  return lk != nullptr && lk->client == c;
}

void SvTable::delKeys(char const* image, int32_t recno) {
  // For each open index, the key is built from the given image and then removed.
  for (SvIndex* ix : indexes_) {
    if (ix == nullptr) continue;
    ix->buildKey(image, recno);
    ix->delKey(recno);
    ix->unLock();
  }
}

void SvTable::completeDefDel(Client*, int32_t recno) {
  // A record that cannot be read is left alone, with its keys and its slot.
  if (!fillBuffer(recno)) return;
  delKeys(buffer(), recno);
  rep_->del(recno);
}

bool SvTable::indepIndChanged(char const* oldImage) {
  if (!hasIndepKey()) return false;
  bool changed = false;
  // The loop does not stop at the first change, so indepChanged runs on every independent index.
  for (SvIndex* ix : indexes_)
    if (ix != nullptr && ix->isIndep() && ix->indepChanged(oldImage, buffer())) changed = true;
  return changed;
}

void SvTable::clearIndepChanged() {
  for (SvIndex* ix : indexes_)
    if (ix != nullptr) ix->resetIndepChanged();
}

bool SvTable::optimisticOk(Client* c, TimeStamp const& recStamp) const {
  if (c == nullptr || !c->hasOptimisticTrans()) return true;
  TimeStamp start = c->transStamp();
  // For example, a record stamped before the transaction started passes; one stamped at the start
  // or after it raises OptTransCorrupt and fails.
  if (recStamp < start) return true;
  Exception::last(OptTransCorrupt(qualifiedName(), Time(recStamp), Time(start)));
  return false;
}

int32_t SvTable::addCurrRecord(Client* c, bool stampNow, bool keyFirst, int32_t oldRec, LockObject* lk,
                               uint32_t instId) {
  if (buffer_.empty()) return -1;
  char* img = buffer();
  if (stampNow) {
    // A fresh stamp takes a new id from the counter unless the caller supplies one, and sets the
    // modification stamp and, where present, the creation stamp.
    setRecInstId(instId != 0 ? instId : rep_->newInstId());
    setMTimeStamp(StorageEnv::timeStamp);
    if (hasCreationStamp()) setCTimeStamp(StorageEnv::timeStamp);
  }
  rep_->coverInstId(recInstId());
  // The instance id goes back to the counter on failure only when it is
  // the one last taken from it.
  auto giveBackId = [this]() {
    if (idFromCounter_ && uint32_t(rep_->lastRecId()) == recInstId() && recInstId() != 0) rep_->dropInstId();
  };

  // Choose the slot.
  std::vector<char> oldImg;
  bool indepChg = false;
  bool allKeys = keyFirst;
  int32_t recno = -1;
  char* page = nullptr;
  CacheBuffer* cb = nullptr;
  if (oldRec != -1) {
    oldImg.assign(buffer_.size(), 0);
    if (!rep_->fill(oldImg.data(), oldRec)) {
      giveBackId();
      return -1;
    }
    indepChg = indepIndChanged(oldImg.data());
    // The old slot is overwritten in place only when no independent key changed and the old record
    // was written after the last checkpoint; otherwise a new slot is taken.
    if (!indepChg && mTimeStamp(oldImg.data()) > StorageEnv::lastChkPoint) {
      recno = oldRec;
      cb = rep_->get(page, oldRec, true);
    } else {
      cb = rep_->add(page, recno, true);
    }
    // When a record is replaced, the first index takes the key with allKeys true, whatever
    // keyFirst was.
    allKeys = true;
  } else {
    cb = rep_->add(page, recno, true);
  }
  if (cb == nullptr) {
    giveBackId();
    if (indepChg) clearIndepChanged();
    return -1;
  }
  bool newSlot = recno != oldRec;

  // Every open index takes the key, in slot order; a refusal undoes the
  // indexes already done.
  std::vector<SvIndex*> done;
  std::vector<bool> tookOver(indexes_.size(), false);
  for (size_t i = 0; i < indexes_.size(); ++i) {
    SvIndex* ix = indexes_[i];
    if (ix == nullptr) continue;
    bool primary = i == 0;
    ix->buildKey(img, recno);
    // Slot 0 takes the key with the allKeys flag; every other index gets true.
    if (!ix->addKey(c, recno, primary ? allKeys : true)) {
      ix->unLock();
      for (auto it = done.rbegin(); it != done.rend(); ++it) {
        (*it)->reverseAdd(img, recno);
        (*it)->unLock();
      }
      cb->unlock();
      // A refused add gives back a slot taken here, but never the old record's slot.
      if (newSlot) rep_->del(recno);
      giveBackId();
      if (indepChg) clearIndepChanged();
      return -1;
    }
    // An index whose prevRec() is the old record has already taken that key over, so its old key
    // is not removed below.
    tookOver[i] = oldRec != -1 && ix->prevRec() == oldRec;
    ix->unLock();
    done.push_back(ix);
  }

  // The journal gets the new image before it is written to the page.
  if (TableEnv::journalActive()) TableEnv::journal->putAdd(c, this, recno, img);
  rep_->flush(img, cb, page, SvTabRep::kMStampAt);
  cb->unlock();
  ++writes_;
  // After an independent-key change, the old record and its keys are kept as they are.
  if (oldRec != -1 && !indepChg) {
    for (size_t i = 0; i < indexes_.size(); ++i) {
      SvIndex* ix = indexes_[i];
      if (ix == nullptr || tookOver[i]) continue;
      ix->buildKey(oldImg.data(), oldRec);
      ix->delKey(oldRec);
      ix->unLock();
    }
    if (newSlot) rep_->del(oldRec);
  }
  if (isDeferrable(lk) && !indepChg) {
    // A deferrable lock on an add always comes with an old record whose delete is deferred; that
    // delete is cancelled and the lock follows the record to its new slot.
    SV_ASSERT(oldRec != -1 && rep_->deferredDel(lk), "lk deferred && oldRec != -1");
    rep_->unDeferDel(lk);
    if (newSlot) rep_->changeLock(lk, recno);
  }
  if (indepChg) clearIndepChanged();
  return recno;
}

int32_t SvTable::updateRecNo(Client* c, int32_t recno, bool keyMayChange, LockObject* lk, bool optCheck,
                             uint32_t instId, bool stampNow) {
  if (buffer_.empty()) return -1;
  char* img = buffer();
  char* oldPage = nullptr;
  // The old page stays locked until the update is done or undone.
  CacheBuffer* ocb = rep_->get(oldPage, recno, true);
  if (ocb == nullptr) return -1;
  std::vector<char> oldImg(buffer_.size(), 0);
  if (!rep_->fill(oldImg.data(), recno)) {
    ocb->unlock();
    return -1;
  }
  TimeStamp oldStamp = mTimeStamp(oldImg.data());
  if (optCheck && !optimisticOk(c, oldStamp)) {
    ocb->unlock();
    return -1;
  }
  // The instance id comes from the old record unless one is given, and the creation stamp is
  // always copied from the old record.
  setRecInstId(instId != 0 ? instId : SvTabRep::recInstId(oldImg.data()));
  rep_->coverInstId(recInstId());
  if (stampNow) setMTimeStamp(StorageEnv::timeStamp);
  if (hasCreationStamp()) setCTimeStamp(cTimeStamp(oldImg.data()));
  // An independent-key change is looked for only under a deferrable lock.
  bool indepChg = isDeferrable(lk) && indepIndChanged(oldImg.data());

  int32_t newNo = recno;
  char* page = oldPage;
  CacheBuffer* cb = ocb;
  // The record moves to a new slot after an independent-key change, or when its old version
  // predates the last checkpoint.
  if (indepChg || !(oldStamp > StorageEnv::lastChkPoint)) {
    cb = rep_->add(page, newNo, true);
    if (cb == nullptr) {
      ocb->unlock();
      if (indepChg) clearIndepChanged();
      return -1;
    }
  }
  bool moved = newNo != recno;

  std::vector<SvIndex*> done;
  bool pKeyChanged = false;
  for (size_t i = 0; i < indexes_.size(); ++i) {
    SvIndex* ix = indexes_[i];
    // The first index is left alone when its key cannot change and the record keeps its slot.
    if (ix == nullptr || (i == 0 && !keyMayChange && !moved)) continue;
    if (!ix->update(c, oldImg.data(), img, newNo, recno)) {
      ix->unLock();
      for (auto it = done.rbegin(); it != done.rend(); ++it) {
        (*it)->reverseUpdate(c, oldImg.data(), img, newNo, recno);
        (*it)->unLock();
      }
      if (moved) {
        cb->unlock();
        rep_->del(newNo);
      }
      ocb->unlock();
      if (indepChg) clearIndepChanged();
      return -1;
    }
    if (i == 0 && ix->isModByUpdate()) pKeyChanged = true;
    ix->unLock();
    done.push_back(ix);
  }

  // The last flag tells the journal whether the first index's key was really changed.
  if (TableEnv::journalActive())
    TableEnv::journal->putUpdate(c, this, newNo, recno, img, oldImg.data(), keyMayChange && pKeyChanged);
  rep_->flush(img, cb, page, SvTabRep::kMStampAt);
  ++writes_;
  rep_->notifyClients(recno);
  // When the record did not move, cb and ocb are the same buffer, so it is unlocked only once.
  if (moved) cb->unlock();
  ocb->unlock();
  if (moved) {
    if (indepChg) {
      // The old record stays as this client's deferred delete; the new one
      // is written under a lock of its own.
      SV_ASSERT(lk != nullptr, "lk != (0)");
      bool deferred = rep_->deferDel(lk);
      SV_ASSERT(deferred, "deferDel(lk)");
      bool created = false;
      // The result is not checked: the call only puts a write lock on the new record for this
      // client.
      canWrite(c, newNo, created);
    } else {
      rep_->del(recno);
      // A lock held on a record follows it to its new slot.
      if (lk != nullptr && lk->record != 0) rep_->changeLock(lk, newNo);
    }
  }
  if (indepChg) clearIndepChanged();
  return newNo;
}

int32_t SvTable::delRecordNo(Client* c, int32_t recno, LockObject* lk, bool optCheck) {
  // The record is first read into the buffer, which is also the image that goes to the journal.
  if (!fillBuffer(recno)) return -1;
  if (optCheck && !optimisticOk(c, mTimeStamp())) return -1;
  // A deferred delete leaves the keys and the slot in place until it is completed or undone.
  if (isDeferrable(lk)) {
    if (!rep_->deferDel(lk)) return -1;
  } else {
    delKeys(buffer(), recno);
    rep_->del(recno);
  }
  if (TableEnv::journalActive()) TableEnv::journal->putDel(c, this, recno, buffer());
  ++writes_;
  return recno;
}
