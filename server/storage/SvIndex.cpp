// Open indexes: the node path, key building and transfer, search in every
// mode, maintenance with its undo, the modified list and header writes,
// verification and listings. See SvIndex.h for the states.
#include <sindex/SvIndex.h>

#include <blkfile/CacheBuffer.h>
#include <blkfile/StorageEnv.h>

#include <zfound/BoolArray.h>
#include <zfound/Connection.h>
#include <zfound/Exception.h>
#include <zfound/Message.h>
#include <zfound/Portable.h>

#include <algorithm>
#include <cstring>

using svstore::StorageEnv;

// Head of a singly linked list, chained through nextMod_, of the open indexes whose header has
// changes not yet written; inList_ keeps an index from entering it twice.
SvIndex* SvIndex::modList_ = nullptr;

namespace {

// Flags an exhaustive verification starts with; more come as records are met.
constexpr long kFirstMarks = 1L << 16;

// The text goes in as a %S argument, so percent signs in it are not read as format directives.
void report(String const& text) { warning(String("%S"), &text); }

}  // namespace

// The index of version -1 becomes its definition's current one. A stored depth outside 2 to
// kMaxDepth marks the index not ok but builds it at depth 2, so the nodes still exist.
SvIndex::SvIndex(SvIndRep* rep, svstore::IndexTable* table, int32_t version)
    : rep_(rep), table_(table), version_(version) {
  temporary_ = rep->isTemp();
  ++rep_->nOpen;
  if (version == -1) rep_->current = this;
  int32_t d = rep_->rDepth(version);
  if (d < 2 || d > kMaxDepth) {
    StorageEnv::exception(
        InvalidData(String("index ") + rep_->qualifiedName() + " has a stored depth of " + toString(long(d))));
    ok_ = false;
    d = 2;
  }
  depth_ = d;
  // Nodes are built only when the definition has a key length or parts.
  if (rep_->length() != 0 || rep_->nFields() != 0) reBuildNodes();
  if (root_ && root_->nSlots() > root_->maxSlots()) {
    StorageEnv::exception(InvalidData(String("index ") + rep_->qualifiedName() + " has a stored root of " +
                                      toString(long(root_->nSlots())) + " slots"));
    root_->setCount(0);
    // An unreadable root makes nothingToRead and addCurrent fail instead of treating the index as
    // empty.
    root_->setUnreadable();
    ok_ = false;
  }
  if (table_) table_->addIndex(this);
}

SvIndex::~SvIndex() {
  // The index leaves the modified list before its nodes go.
  removeFromModList();
  destroyNodes();
  if (table_) table_->delIndex(this);
  if (rep_->current == this) rep_->current = nullptr;
  // The definition goes with the last open index only when it is temporary or this was the current
  // version.
  if (--rep_->nOpen == 0 && (temporary_ || version_ == -1)) delete rep_;
}

String SvIndex::objType() {
  String s = "SvIndex";
  if (version_ != -1) s += String(" - version ") + toString(long(version_));
  return s;
}

void SvIndex::getMethInfo(String& s, int64_t* schemaHits, int64_t* schemaTries) {
  // Counters are reported as the change since the previous call, then the baselines move up.
  if (schemaHits) *schemaHits += rep_->nObjHits() - shownHits_;
  if (schemaTries) *schemaTries += rep_->nObjTries() - shownTries_;
  shownHits_ = rep_->nObjHits();
  shownTries_ = rep_->nObjTries();
  String head = name() + "(" + objType() + ")" + " Related Table: " + (table_ ? table_->tableName() : String(""));
  head.center(50);
  s = head + "\t\t";
  // Six dashed columns of 12 characters follow the heading.
  for (int i = 0; i < 6; ++i) s += String("\t") + String(12L, '-');
  if (StorageEnv::profiling_sd) {
    // Reads and writes appear only while profiling and are also deltas.
    int64_t values[2] = {rep_->nObjReads() - shownReads_, rep_->nObjWrites() - shownWrites_};
    shownReads_ = rep_->nObjReads();
    shownWrites_ = rep_->nObjWrites();
    for (int64_t v : values) {
      String col = toString(long(v));
      col.center(12);
      s += String("\t") + col;
    }
  }
  s += "\n";
}

// ---- path ---------------------------------------------------------------------

void SvIndex::destroyNodes() {
  // The son is taken before the root is deleted, since it is reached through the root; the rest of
  // the chain is then freed from the top down to the leaf.
  IndexNode* below = root_ ? root_->son() : nullptr;
  delete root_;  // writes the root chain first when it is on the list
  root_ = nullptr;
  while (below) {
    IndexNode* n = below->son();
    delete below;
    below = n;
  }
  leaf_ = nullptr;
  delete[] key_;
  key_ = nullptr;
  // No saved position survives the nodes, since its key lived with them.
  posState_ = 0;
}

bool SvIndex::setLength(int32_t l) {
  // The nodes are rebuilt only when the definition accepts the new length.
  if (!rep_->setLength(l)) return false;
  reBuildNodes();
  return true;
}

void SvIndex::reBuildNodes() {
  // The header is written from the old tree before its nodes are discarded.
  updateHeader();
  destroyNodes();
  // A duplicate index's key carries the 4-byte record number: length 12 gives 16.
  keyLen_ = rep_->length() + (rep_->isDup() ? 4 : 0);
  // Both buffers have 4 spare bytes past the key.
  key_ = new char[size_t(keyLen_) + 4]();
  posKey_.assign(size_t(keyLen_) + 4, 0);
  posState_ = 0;
  // Leaf slots hold the key plus a 4-byte record number and upper slots hold keyLen_ + 6 bytes:
  // length 12 gives leaf slots of 16 and upper slots of 18, or 22 for a duplicate index.
  leaf_ = new LeafNode(this, uint16_t(rep_->length() + 4));
  IndexNode* top = leaf_;
  // Depth counts the root and the leaf, so depth d has d - 2 middle nodes and depth 2 puts the
  // root straight over the leaf.
  for (int32_t i = 0; i < depth_ - 2; ++i) top = new MiddleNode(this, top, uint16_t(keyLen_ + 6));
  root_ = new RootNode(this, top, uint16_t(keyLen_ + 6), rep_->rBegin(version_));
  int32_t n = rep_->rSlots(version_);
  // A stored count beyond the root's capacity is taken as 0 and the root is marked unreadable.
  root_->setCount(n <= root_->maxSlots() ? n : 0);
  if (n > root_->maxSlots()) {
    fail(String("root slot count ") + toString(long(n)) + " out of range");
    root_->setUnreadable();
  }
}

bool SvIndex::incDepth() {
  if (!root_ || depth_ >= kMaxDepth) {
    fail("index too deep");
    return false;
  }
  // The new middle node goes right under the root, so the root's slots then lead to it.
  root_->setSon(new MiddleNode(this, root_->son(), uint16_t(keyLen_ + 6)));
  ++depth_;
  return true;
}

// The node right under the root is removed; the depth never drops below 2.
bool SvIndex::decDepth() {
  if (depth_ < 3 || !root_) return false;
  IndexNode* m = root_->son();
  root_->setSon(m->son());
  // The removed node is detached from its son before deletion, and the son becomes the root's.
  m->setSon(nullptr);
  delete m;
  --depth_;
  return true;
}

void SvIndex::fail(String const& what) {
  // Only the first failure sets the text and the exception; failed_ stays set for later calls.
  if (!failed_) {
    failure_ = what;
    String const file = rep_->fullName(0);
    StorageEnv::exception(
        InvalidData(String("damaged index ") + rep_->qualifiedName() + " (file " + file + "): " + what));
    // The log names the file once; every request that meets it is refused.
    if (!rep_->damageReported) {
      rep_->damageReported = true;
      warning(appMsg("DAMAGEDINDEX"), toCharPtr(file), toCharPtr(rep_->qualifiedName()), toCharPtr(what));
    }
  }
  failed_ = true;
}

// posState_ 1 means posKey_ holds the current slot's key, 2 that the cursor stood past the last
// slot and posKey_ holds that last key, and 0 that there is no position. With 5 slots and cSlot 5,
// the key of slot 4 is kept with state 2; a negative cSlot keeps nothing.
void SvIndex::unLock() {
  if (!root_) return;
  // The position is saved only while the leaf still holds its page: once
  // let go, its slots point into a cache page that may since have been
  // reused or freed (a cache resize frees every unpinned page), and the
  // position saved when it was let go stands.
  if (leaf_ && leaf_->held()) {
    posState_ = 0;
    if (leaf_->nSlots() > 0 && leaf_->slots() && !failed_) {
      int32_t c = leaf_->cSlot();
      int32_t at = std::min(c, leaf_->nSlots() - 1);
      if (c >= 0) {
        std::memcpy(posKey_.data(), leaf_->slotAt(at), size_t(keyLen_));
        posState_ = c > at ? 2 : 1;
      }
    }
  }
  // Every level lets go of its page, from the root down.
  for (IndexNode* n = root_; n; n = n->son()) n->unLock();
}

// Each level searches the page its parent's found slot points to; the result is the leaf's match.
// An empty index, an unloadable root or any failure on the way gives false.
bool SvIndex::descend(char const* key) {
  if (!root_ || !root_->get() || nKeys() == 0) return false;
  bool found = root_->find(key);
  IndexNode* up = root_;
  for (IndexNode* s = root_->son(); s && !failed_; s = s->son()) {
    if (!up->loadSon()) return false;
    found = s->find(key);
    up = s;
  }
  return found && !failed_;
}

// ---- search -------------------------------------------------------------------

int32_t SvIndex::nKeys() const { return root_ ? root_->nSlots() : 0; }

// An unreadable root makes the index fail here, so every reader gets -1 rather than a silently
// empty result.
bool SvIndex::nothingToRead() {
  if (root_ != nullptr && root_->unreadable()) {
    // It only looks empty: reading it as empty would pass its keys over.
    fail("root not readable; the index must be emptied and rebuilt");
    return true;
  }
  return nKeys() == 0;
}

int32_t SvIndex::searchKey() {
  if (nothingToRead()) return -1;
  // A fresh descent makes any saved position stale.
  posState_ = 0;
  bool found = descend(key_);
  return found ? leaf_->nRec() : -1;
}

int32_t SvIndex::next() { return checked(step(true)); }

int32_t SvIndex::prev() { return checked(step(false)); }

// When the leaf's page was let go, the saved key is searched again. Going forward, an exact match
// moves on with next(), while a miss already stands on the next larger key, which is returned
// unless the leaf is past its end. Going back, a match whose state was 2 is itself the previous
// key, so it is returned.
int32_t SvIndex::step(bool forward) {
  if (nKeys() == 0) return -1;
  if (!leaf_->held()) {
    if (posState_ == 0) return -1;
    std::vector<char> k(posKey_);
    bool const wasPast = posState_ == 2;
    posState_ = 0;
    bool found = descend(k.data());
    if (failed_) return -1;
    if (forward) {
      if (!found) return leaf_->cSlot() < leaf_->nSlots() ? leaf_->nRec() : root_->next();
    } else if (found && wasPast) {
      return leaf_->nRec();
    }
  }
  return forward ? root_->next() : root_->prev();
}

int32_t SvIndex::skipHidden(Client* c, int32_t rec, bool forward) {
  // Records the table holds as deferred deletions for this client are stepped over in the same
  // direction.
  while (rec != -1 && !failed_ && table_ && table_->isDeferredDel(c, rec))
    rec = forward ? root_->next() : root_->prev();
  return failed_ ? -1 : rec;
}

int32_t SvIndex::realNext(Client* c) { return checked(skipHidden(c, step(true), true)); }

int32_t SvIndex::realPrev(Client* c) { return checked(skipHidden(c, step(false), false)); }

bool SvIndex::nullInNotNull(char const* key) const {
  // Only parts flagged notNull are tested, each at its place in the key.
  if (!hasNotNull()) return false;
  char const* p = key;
  for (int32_t i = 0; i < rep_->nFields(); ++i) {
    SvIndFld* f = rep_->iField(i);
    if (f->notNull() && f->isNull(p)) return true;
    p += f->length();
  }
  return false;
}

// out receives the parts and then the record number at offset length, so it needs at least length
// + 4 bytes; false means a notNull part is null.
bool SvIndex::slotOf(char const* record, int32_t recno, char* out) {
  char* p = out;
  SvTable* const t = table_ ? table_->table() : nullptr;
  for (int32_t i = 0; i < rep_->nFields(); ++i) rep_->iField(i)->store(t, p, record);
  stlong(recno, out + rep_->length());
  return !nullInNotNull(out);
}

uint64_t SvIndex::slotHash(char const* slot, size_t n) {
  // FNV-1a over the bytes, then a finaliser that spreads every bit: the
  // sum of the hashes of a set of slots tells sets apart.
  uint64_t h = 0xcbf29ce484222325ull;
  for (size_t i = 0; i < n; ++i) h = (h ^ uint8_t(slot[i])) * 0x100000001b3ull;
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  return h ^ (h >> 33);
}

// Returns an empty string when no check applies or when the record rebuilds to the leaf's key;
// only the key bytes are compared, not the record number. Otherwise it describes the key shown
// against what the record holds, or says the record is missing.
String SvIndex::keyNotRecords(int32_t rec) {
  if (table_ == nullptr || !table_->checksRecords() || leaf_ == nullptr || !leaf_->held() || leaf_->cSlot() < 0 ||
      leaf_->cSlot() >= leaf_->nSlots() || leaf_->nRec() != rec)
    return String();
  char const* const image = table_->recordImage(rec);
  std::vector<char> built(size_t(keyLen_) + 4, 0);
  if (image != nullptr) {
    slotOf(image, rec, built.data());
    if (std::memcmp(built.data(), leaf_->key(), size_t(rep_->length())) == 0) return String();
  }
  String want, have;
  char const* w = leaf_->key();
  rep_->load(want, w);
  char const* h = built.data();
  if (image != nullptr) rep_->load(have, h);
  return String("index ") + rep_->qualifiedName() + " (file " + rep_->fullName(0) + ") names record " +
         toString(long(rec)) + " by the key " + want +
         (image != nullptr ? String(", but the record holds ") + have : String(", which is not there"));
}

bool SvIndex::recordHoldsKey(int32_t rec) {
  // Checking is off, or a failure is already recorded: the read stands.
  if (!checkReads_ || failed_) return true;
  String const what = keyNotRecords(rec);
  if (what.isNull()) return true;
  // failed_ is set directly rather than through fail, so the damaged-index log line is not
  // written; the table is told of the mismatch instead.
  failed_ = true;
  failure_ = what;
  StorageEnv::exception(InvalidData(String("damaged table: ") + what));
  table_->recordMismatch(this, rec, what);
  return false;
}

char* SvIndex::currentKey() { return leaf_ ? leaf_->key() : nullptr; }

// kFirst and kLast go to an end; otherwise the cursor is placed by key_, and deferred deletions of
// this client are skipped in the direction of travel. kPartial then requires the result's first
// nParts parts to equal key_.
int32_t SvIndex::findKey(Client* c, int32_t mode) {
  failed_ = false;
  if (nothingToRead()) return -1;
  posState_ = 0;
  int32_t r;
  if (mode & kFirst) {
    r = skipHidden(c, root_->goToFirst(), true);
  } else if (mode & kLast) {
    r = skipHidden(c, root_->goToLast(), false);
  } else {
    bool found = descend(key_);
    if (failed_) return -1;
    r = leaf_->nRec();
    if (mode & kExact) {
      // A duplicate index's key_ holds a record number that may differ, so the descent can miss;
      // the cursor then stands at the next entry, moving to the next leaf if past its end, and
      // only the key bytes are compared.
      if (!found && isDup()) {
        if (leaf_->cSlot() >= leaf_->nSlots()) r = root_->next();
        found = r != -1 && std::memcmp(leaf_->key(), key_, size_t(rep_->length())) == 0;
      }
      // An exact match that is a deferred deletion falls through to kNext or kPrev.
      if (found && !(table_ && table_->isDeferredDel(c, r))) return checked(r);
    }
    if (mode & kNext) {
      // After an exact match the next entry is taken; after a miss the cursor already stands on
      // the next larger key unless it is past the leaf's end.
      if (found || leaf_->cSlot() >= leaf_->nSlots())
        r = root_->next();
      else
        r = leaf_->nRec();
      r = skipHidden(c, r, true);
    } else if (mode & kPrev) {
      r = skipHidden(c, root_->prev(), false);
    } else {
      r = -1;
    }
    if ((mode & kPartial) && rep_->nParts != 0 && r != -1) {
      if (rep_->nParts < 0 || rep_->nParts > rep_->nFields()) {
        warning(appMsg("IOILLEGALNPARTS"));
        return -1;
      }
      if (rep_->cmpKeys(leaf_->key(), key_, rep_->nParts) != 0) return -1;
    }
  }
  if (failed_) return -1;
  // Record numbers in leaves are positive; 0 or below counts as damage.
  if (r != -1 && r <= 0) {
    fail(String("record number ") + toString(long(r)) + " in a leaf");
    return -1;
  }
  return checked(r);
}

int32_t SvIndex::count(bool loInc, char* lo, bool hiInc, char* hi) {
  failed_ = false;
  // Bounds may be null; any failure counts as 0 keys.
  if (nothingToRead() || !root_->get()) return 0;
  posState_ = 0;
  int32_t n = root_->count(loInc, lo, hiInc, hi);
  return failed_ ? 0 : n;
}

int32_t SvIndex::cmpCurrKeyTo(char const* key, int32_t n) { return rep_->cmpKeys(leaf_->key(), key, n); }

void SvIndex::empty(Client* c) {
  // The index moves to a new file first, its keys written to the old one:
  // a rollback that gives the index its old file back finds them there.
  rep_->empty(c);
  removeFromModList();
  IndexNode* below = root_ ? root_->son() : nullptr;
  // The root is set to no slots before it is deleted.
  if (root_) root_->setCount(0);
  delete root_;
  root_ = nullptr;
  while (below) {
    IndexNode* n = below->son();
    delete below;
    below = n;
  }
  // The new tree has depth 2 with a root at record 0; marking it modified gets that header
  // written.
  leaf_ = new LeafNode(this, uint16_t(rep_->length() + 4));
  root_ = new RootNode(this, leaf_, uint16_t(keyLen_ + 6), 0);
  root_->setCount(0);
  depth_ = 2;
  markModified();
}

// ---- keys ---------------------------------------------------------------------

void SvIndex::buildKey(char const* record, int32_t recno) {
  char* p = key_;
  SvTable* t = table_ ? table_->table() : nullptr;
  // Parts are stored in order, and a duplicate index appends the record number after them.
  for (int32_t i = 0; i < rep_->nFields(); ++i) rep_->iField(i)->store(t, p, record);
  if (isDup()) stlong(recno, key_ + rep_->length());
}

// Copies keyLen_ bytes, the record number of a duplicate index included.
void SvIndex::setKey(char const* key) { std::memcpy(key_, key, size_t(keyLen_)); }

void SvIndex::setRecno(int32_t recno) {
  if (isDup()) stlong(recno, key_ + rep_->length());
}

// Reads into buf, or key_ when buf is null. Each part's start is set from its length rather than
// from how far receive moved p, so a part always occupies exactly its length.
bool SvIndex::receiveKey(char* buf, bool withRec) {
  char* p = buf ? buf : key_;
  char* start = p;
  if (!con) {
    StorageEnv::exception(InvalidData("no client connection for a key"));
    return false;
  }
  for (int32_t i = 0; i < rep_->nFields(); ++i) {
    char* before = p;
    if (!rep_->iField(i)->receive(con, p) || con->bad()) {
      StorageEnv::exception(InvalidData(String("bad key received for index ") + rep_->qualifiedName()));
      return false;
    }
    p = before + rep_->iField(i)->length();
  }
  if (isDup()) {
    int32_t rec = 0;
    // Without withRec a duplicate index's record number is stored as 0; a negative received number
    // is refused.
    if (withRec) {
      *con >> rec;
      if (con->bad() || rec < 0) {
        StorageEnv::exception(InvalidData(String("bad record number ") + toString(long(rec)) + " in a key for index " +
                                          rep_->qualifiedName()));
        return false;
      }
    }
    stlong(rec, start + rep_->length());
  }
  return true;
}

void SvIndex::sendKey(char* buf) {
  char* p = buf ? buf : key_;
  if (!con) return;
  // Positions follow part lengths, as in receiveKey.
  for (int32_t i = 0; i < rep_->nFields(); ++i) {
    char* before = p;
    rep_->iField(i)->send(con, p);
    p = before + rep_->iField(i)->length();
  }
}

// True as soon as any part's bytes differ between the two records.
bool SvIndex::differ(char const* a, char const* b) {
  SvTable* t = table_ ? table_->table() : nullptr;
  for (int32_t i = 0; i < rep_->nFields(); ++i)
    if (rep_->iField(i)->differ(t, a, b)) return true;
  return false;
}

bool SvIndex::indepChanged(char const* a, char const* b) {
  // Recorded on the definition, where update and reverseUpdate read it.
  rep_->indepChanged_ = isIndep() && differ(a, b);
  return rep_->indepChanged_;
}

void SvIndex::delField(SvIndFld* f) {
  if (f && f->field()) f->field()->unuseIndex(number());
  rep_->removeField(f);
}

// ---- maintenance ------------------------------------------------------------------

bool SvIndex::addCurrent(int32_t recno) {
  if (!root_) return false;
  if (root_->unreadable()) {
    // It only looks empty: a new tree would replace the stored one.
    fail("root not readable; the index must be emptied and rebuilt");
    return false;
  }
  int32_t r = root_->addKey(recno);
  if (r == IndexNode::kError || failed_) return false;
  markModified();
  return true;
}

bool SvIndex::delCurrent() {
  if (!root_ || nKeys() == 0) return false;
  int32_t r = root_->delKey();
  if (r == IndexNode::kError || failed_) return false;
  markModified();
  // Leave a whole path: position again on the key just removed.
  if (nKeys() > 0) descend(key_);
  return !failed_;
}

bool SvIndex::addKey(Client* c, int32_t recno, bool unique) {
  failed_ = false;
  // prevRec and addedRec describe this call only, for reverseAdd.
  rep_->prevRec = -1;
  rep_->addedRec = -1;
  if (!root_) return false;
  // A private temporary index takes only its creator's records; other clients' adds report success
  // without entering it.
  if (temporary_ && !isPublic()) {
    SV_ASSERT(c != nullptr, "cl != (0)");
    if (c != creator()) return true;
  }
  // A key with a null in a notNull part is not indexed, and that counts as success.
  if (nullInNotNull(key_)) return true;
  int32_t r = searchKey();
  if (failed_) return false;
  if (unique && r != -1) {
    // A taken key is accepted only when its holder is being deleted by the same client, or, with
    // no table, during a restart; otherwise the add is refused as a duplicate.
    bool mine = table_ ? table_->delByMe(c, r) : StorageEnv::restarting;
    if (!mine) {
      String text;
      char const* p = key_;
      rep_->load(text, p);
      StorageEnv::exception(DuplicatedKey(rep_->qualifiedName(), text));
      unLock();
      return false;
    }
    // The displaced record is kept in prevRec; when it is this record nothing changes.
    rep_->prevRec = r;
    if (r == recno) {
      unLock();
      return true;
    }
    if (!delCurrent()) return false;
    searchKey();
    if (failed_) return false;
  }
  bool ok = addCurrent(recno);
  if (ok) rep_->addedRec = recno;
  unLock();
  return ok;
}

bool SvIndex::delKey(int32_t recno) {
  failed_ = false;
  int32_t r = searchKey();
  // A recno of -1 deletes whatever entry matches key_; any other value must be the entry's own
  // record.
  if (r == -1 || (recno != -1 && r != recno)) {
    unLock();
    return false;
  }
  bool ok = delCurrent();
  unLock();
  return ok;
}

bool SvIndex::update(Client* c, char const* oldRec, char const* newRec, int32_t newNo, int32_t oldNo) {
  // modifByUpdate tells reverseUpdate whether this index's entry changed.
  rep_->modifByUpdate = newNo != oldNo;
  if (newNo == oldNo) {
    SV_ASSERT(!rep_->indepChanged_, "!r->indepChanged_");
    rep_->modifByUpdate = differ(oldRec, newRec);
    if (!rep_->modifByUpdate) return true;
  }
  bool ret;
  // After an independent change the old entry is left in place and only the new one is added.
  if (rep_->indepChanged_) {
    buildKey(newRec, newNo);
    ret = addKey(c, newNo, true);
  } else {
    buildKey(oldRec, oldNo);
    delKey(oldNo);
    buildKey(newRec, newNo);
    ret = addKey(c, newNo, true);
    // When the new key is refused without damage, the old entry is put back, and prevRec is saved
    // around that add because addKey clears it.
    if (!ret && !failed_) {
      int32_t took = rep_->prevRec;
      buildKey(oldRec, oldNo);
      if (!addKey(c, oldNo, true)) fail("the old entry of a refused update could not be put back");
      rep_->prevRec = took;
    }
  }
  unLock();
  return ret;
}

// Undoes an add only when this record was the one added and it did not replace itself; the entry
// goes, and a displaced record is added back under the same key.
void SvIndex::reverseAdd(char const* record, int32_t recno) {
  int32_t taken = rep_->prevRec;
  if (taken == recno || rep_->addedRec != recno) {
    rep_->prevRec = -1;
    return;
  }
  buildKey(record, recno);
  delKey(recno);
  if (taken != -1) {
    searchKey();
    if (!failed_) addCurrent(taken);
  }
  rep_->prevRec = -1;
  rep_->addedRec = -1;
  unLock();
}

// The images undone here come from the transaction's change list, which a
// rollback during recovery reads back from the journal. A mismatch there is
// damaged stored data rather than a broken pairing of forward and reverse
// calls, and ending the server in the middle would leave the rest of the
// undo (the other indexes, the record itself) unmade. So an update whose
// independent change left this index's key alone is passed over, and a key
// found taken over by the re-insertion is reported and the undo goes on.
void SvIndex::reverseUpdate(Client* c, char const* oldRec, char const* newRec, int32_t newNo, int32_t oldNo) {
  // No change to this index's entry was recorded: nothing to undo.
  if (!rep_->indepChanged_ && !rep_->modifByUpdate) return;
  if (rep_->indepChanged_ && !rep_->modifByUpdate) return;
  // The new entry is removed first; the old one is re-added only when the update had removed it.
  reverseAdd(newRec, newNo);
  if (!rep_->indepChanged_) {
    buildKey(oldRec, oldNo);
    addKey(c, oldNo, true);
    SV_WARN_ASSERT(rep_->prevRec == -1, "r->prevRec == (-1)");
    unLock();
  }
}

// ---- modified list and headers ---------------------------------------------------------

void SvIndex::markModified() {
  // An index enters the list once; lastMod_ moves on every call and is what updateAllHeaders
  // compares.
  if (!inList_) {
    nextMod_ = modList_;
    modList_ = this;
    inList_ = true;
  }
  lastMod_ = StorageEnv::timeStamp.time();
}

bool SvIndex::removeFromModList() {
  if (!inList_) return false;
  // A pointer-to-pointer walk unlinks the index wherever it stands, the head included.
  for (SvIndex** p = &modList_; *p; p = &(*p)->nextMod_)
    if (*p == this) {
      *p = nextMod_;
      break;
    }
  nextMod_ = nullptr;
  inList_ = false;
  lastMod_ = Time();
  return true;
}

void SvIndex::clearModified() { removeFromModList(); }

bool SvIndex::updateHeader() {
  // Only an index on the list writes: the root is flushed and its depth, slot count and record
  // copied into the header; the result is the flush's.
  if (!inList_ || !root_) return true;
  bool ok = root_->flush();
  rep_->updateHeader(uint16_t(depth_), uint16_t(root_->nSlots()), root_->getRecBegin());
  clearModified();
  return ok;
}

// A null time writes every listed header, any other only those last changed no later than it. The
// next link is read first, since updateHeader takes the index off the list.
int32_t SvIndex::updateAllHeaders(Time const& t) {
  int32_t n = 0;
  for (SvIndex* ix = modList_; ix;) {
    SvIndex* nx = ix->nextMod_;
    if (t.isNull() || !(ix->lastMod_ > t)) {
      ix->updateHeader();
      ++n;
    }
    ix = nx;
  }
  return n;
}

bool SvIndex::flush(bool release) {
  // The header goes first, then the pages are let go and the file flushed, and only then is the
  // file header written.
  updateHeader();
  unLock();
  bool ok = rep_->BlockedFile::flush(release);
  rep_->writeHeader(false);
  return ok;
}

void SvIndex::writeOut() {
  updateHeader();
  rep_->BlockedFile::writeOut();
}

bool SvIndex::newVers(int32_t v) {
  updateHeader();
  return rep_->newVers(v);
}

// The old file is flushed first; checked-node marks are dropped, and the depth is read again from
// the new file with 2 as the fallback before the nodes are rebuilt.
bool SvIndex::chgPhName(String const& file) {
  flush(true);
  bool ok = rep_->chgPhName(file);
  rep_->forgetCheckedNodes();
  int32_t d = rep_->rDepth(version_);
  depth_ = d >= 2 && d <= kMaxDepth ? d : 2;
  if (root_) root_->setCount(0);
  reBuildNodes();
  return ok;
}

// ---- verification and listings ---------------------------------------------------------

bool SvIndex::verify(bool exhaustive, bool announce) {
  // Results are left in fault_, failure_, namesMissing_ and named_ for the caller; an empty
  // readable index passes, with an empty named_ when exhaustive.
  failed_ = false;
  fault_ = Fault::None;
  namesMissing_ = false;
  digest_ = 0;
  named_.reset();
  SV_ASSERT(root_ != nullptr, "root != (0)");
  String head = String("Inconsistency in index '") + qualifiedName() + "'\n";
  String tail = String(".  nMethods ") + toString(long(StorageEnv::nMeth)) + ".\n";
  if (!root_->unreadable() && nKeys() == 0) {
    if (exhaustive) named_ = std::make_unique<BoolArray>(0);
    return true;
  }
  if (root_->unreadable() || !root_->get()) {
    if (failure_.length() == 0) failure_ = "root not readable";
    report(head + "Damaged index: " + failure_ + tail);
    fault_ = Fault::Tree;
    unLock();
    return false;
  }
  BoolArray* marks = nullptr;
  if (exhaustive) {
    // Sized by the records met, never by the table header's last record
    // alone: a damaged header does not make the check allocate.
    marks = new BoolArray(std::min(long(lastTableRec()) + 1, kFirstMarks));
    if (announce) report(String("Exhaustively verifying index '") + qualifiedName() + "'...");
  }
  int32_t badRec = 0, badLevel = 0, badSlot = 0, keys = 0;
  int32_t code =
      root_->verify(uint16_t(root_->nSlots()), 0, 0, exhaustive, marks, badRec, badLevel, badSlot, keys, nullptr);
  bool reported = false;
  String where = String("recno ") + toString(long(badRec)) + ", level " + toString(long(badLevel)) + ", slot " +
                 toString(long(badSlot));
  String what;
  // Codes 3 and 4 are faults of the records the index names; the others are faults of the tree
  // itself.
  switch (code) {
    case 0:
      if (exhaustive) {
        // verifyFree marks the free records too: the records named are
        // kept before.
        named_ = std::make_unique<BoolArray>(*marks);
        int32_t f = rep_->tableRep()->verifyFree(marks);
        if (f) what = String("Found free table recno ") + toString(long(f));
        namesMissing_ = f != 0;
      }
      break;
    case 1: what = String("Inter-level disordered: ") + where; break;
    case 2: what = String("Level disordered: ") + where; break;
    case 3: what = String("Record duplicated: ") + where; break;
    case 4:
      what = String("Record out of range: ") + where;
      namesMissing_ = true;
      break;
    case 5: what = String("Damaged node (") + failure_ + "): " + where; break;
    default: what = String("UNKNOWN: ") + where; break;
  }
  if (what.length() > 0) {
    report(head + what + tail);
    reported = true;
    // What the report says, for a caller that names the file.
    if (code != 5) failure_ = what;
  }
  if (code != 0) fault_ = code == 3 || code == 4 ? Fault::Records : Fault::Tree;
  if (reported && fault_ == Fault::None) fault_ = Fault::Records;
  // The quick check counts keys separately.
  if (code == 0 && !exhaustive) {
    keys = count(false, nullptr, false, nullptr);
    // The count walks the levels above the leaves.
    if (failed_) {
      report(head + "Damaged index: " + failure_ + tail);
      reported = true;
      fault_ = Fault::Tree;
    }
  }
  // Only the current version is counted against the table: keys may never outnumber records, and
  // an index that names every record, neither temporary nor with notNull parts, must match
  // exactly. With deferred deletions a shortfall is not reported: 10 records, 2 deferred and 9
  // keys pass silently, while 11 keys are reported.
  if (code == 0 && !failed_ && version_ == -1) {
    int32_t t = rep_->tableRep()->nRecords();
    int32_t d = rep_->tableRep()->nDefDels();
    bool full = !temporary_ && !hasNotNull();
    bool pass = keys <= t && (!full || keys == t);
    if (keys > t) namesMissing_ = true;
    if (!pass) {
      String cnt = String("Count: table says ") + toString(long(t)) + ", index says " + toString(long(keys));
      if (d <= 0) {
        report(head + cnt + tail);
        reported = true;
      } else if (keys > t) {
        report(head + cnt + ", defdels: " + toString(long(d)) + tail);
        reported = true;
      }
      if (reported && fault_ == Fault::None) fault_ = Fault::Records;
    }
  }
  delete marks;
  bool result = !reported;
  // The file's free lists are checked only when nothing else was reported.
  if (result) result = rep_->BlockedFile::verify(exhaustive);
  if (!result && fault_ == Fault::None) {
    fault_ = Fault::Tree;
    failure_ = "its free lists do not verify";
  }
  unLock();
  return result;
}

// Object-id parts are listed as "OID"; the tree is printed only when the index has keys and its
// root loads.
void SvIndex::printTree() {
  failed_ = false;
  if (!root_) return;
  String h = String("Tree for index '") + qualifiedName() + "'";
  if (version_ != -1) h += String("[") + toString(long(version_)) + "]";
  h += String(" (depth: ") + toString(long(depth_)) + ", root slots: " + toString(long(nKeys())) +
       ", root recno: " + toString(long(root_->getRecBegin())) + ")";
  report(h);
  String f = "Fields: (";
  for (int32_t i = 0; i < rep_->nFields(); ++i) {
    if (i) f += ", ";
    SvIndFld* p = rep_->iField(i);
    f += p->field() ? p->field()->fieldName() : String("OID");
  }
  report(f + ")");
  if (nKeys() > 0 && root_->get()) root_->printTree(uint16_t(nKeys()), 0, 0);
  unLock();
}

// One line per level from the root down, with the cursor slot and slot count of each.
void SvIndex::list() const {
  int32_t level = 0;
  for (IndexNode* n = root_; n; n = n->son(), ++level)
    report(String("Level: ") + toString(long(level)) + ", cslot: " + toString(long(n->cSlot())) +
           ", nslots: " + toString(long(n->nSlots())));
}

// Prints only the index's name.
void SvIndex::listContents() const { report(String("Index '") + qualifiedName() + "'"); }
