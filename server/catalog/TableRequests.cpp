// The record requests of a table attachment: finding, reading, locking and
// freeing records and the whole table, emptying and counting it, and
// putting, adding, updating and deleting records.
//
// Every request reads its arguments from SvObject::con and answers as
// RequestEnv.h describes. Nothing a client sends reaches an assertion: index
// numbers, record numbers, field numbers and update codes are checked
// before use, and a record image is received into a scratch copy, so a
// value that does not fit changes neither the buffer nor the file.
#include <svcatalog/SvTable.h>

#include "RequestArgs.h"

#include <blkfile/StorageEnv.h>
#include <sindex/SvIndRep.h>
#include <sindex/SvIndex.h>
#include <svcatalog/LockObject.h>
#include <svcatalog/RequestEnv.h>
#include <svcatalog/SvField.h>
#include <svcatalog/TableEnv.h>
#include <svcatalog/TableSchema.h>
#include <svobject/Client.h>
#include <svcatalog/HeldRequests.h>
#include <zfound/Connection.h>
#include <zfound/Exception.h>
#include <zfound/SmallBytes.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

using svcatalog::abortPending;
using svcatalog::abortWith;
using svcatalog::answer;
using svcatalog::failWith;
using svcatalog::RequestEnv;
using svcatalog::TableEnv;
using svstore::StorageEnv;

using svcatalog::args::pending;
using svcatalog::args::readString;
using svcatalog::args::readWord;
using svcatalog::args::truncated;

namespace {

// Record images up to this many bytes are copied on the stack.
constexpr size_t kImageInline = 512;

// The give-up seconds of a held lock request: -1 waits without end; any
// other count gives up that many seconds from now, so 0 (or a count below
// -1) gives up at the next housekeeping pass.
int32_t giveUpSeconds(int32_t s) { return s == -1 ? -1 : (s < 0 ? 0 : s); }

// The pending error, or InvalidData(what) when none was recorded.
void ensureError(String const& what) {
  if (!pending()) Exception::last(InvalidData(what));
}

}  // namespace

// ---- held requests ---------------------------------------------------------------------------

namespace svcatalog {

// Copies the key only when the mode searches by key. Its length is the index key length, plus four
// bytes for the record number behind the key of an index that takes duplicates: a 20-byte key on
// such an index copies 24 bytes. A null table, an unknown index or a first/last mode leaves the
// key empty.
GetRecord::GetRecord(SvTable* table, int32_t index, char const* key, int32_t mode, int32_t seconds, int32_t nParts)
    : table_(table), seconds_(seconds) {
  req_.index = index;
  req_.mode = mode;
  req_.parts = nParts;
  SvIndex* ix = table != nullptr ? table->index(index) : nullptr;
  if (ix != nullptr && key != nullptr && (mode & (SvIndex::kFirst | SvIndex::kLast)) == 0)
    req_.key.assign(key, size_t(ix->length() + (ix->isDup() ? 4 : 0)));
}

// Runs the search and any lock. True means the request is finished and result_ holds its answer.
// False means the lock still has to wait, so getRecord parks this request on the client and it
// runs again later.
bool GetRecord::exec(Client* c) {
  bool held = false;
  result_ = table_->execGetRecord(c, req_, held);
  return !held;
}

// Same contract as GetRecord::exec, for a lock on the whole table in mode_.
bool LockTable::exec(Client* c) {
  bool held = false;
  result_ = table_->execLockTable(c, mode_, held);
  return !held;
}

}  // namespace svcatalog

// ---- record output ---------------------------------------------------------------------------

int32_t SvTable::sendRecord(Client* c, int32_t recno) {
  // Answers -1 for a record number outside 1..getLast(), for no connection, or for a page that
  // cannot be read. Otherwise it sends the prefix and then the stored fields in field order, and
  // returns the record number.
  if (recno < 1 || recno > getLast() || SvObject::con == nullptr) return -1;
  char* rec = rep_->get(recno);
  if (rec == nullptr) return -1;
  // A copy: sending a field may read other pages, which may take this one.
  SmallBytes<kImageInline> img(rec, size_t(recordLength()));
  sendPrefixOf(img.data());
  char* p = nullptr;
  // Virtual fields are skipped, so the client reads exactly the non-virtual fields, in the order
  // of their field numbers.
  for (int32_t i = 0; i < nFields(); ++i) {
    SvField* f = field(i);
    if (f->isVirtual()) continue;
    p = img.data() + f->tableOffset();
    f->send(SvObject::con, p, true);
  }
  return recno;
}

// Every listed field number is checked before anything is written. A bad or virtual entry answers
// -1 with nothing sent, while an empty list (n of 0) sends only the prefix.
int32_t SvTable::sendFields(int32_t const* list, int32_t n, int32_t recno) {
  if (recno < 1 || recno > getLast() || SvObject::con == nullptr) return -1;
  for (int32_t i = 0; i < n; ++i)
    if (field(list[i]) == nullptr || field(list[i])->isVirtual()) return -1;
  char* rec = rep_->get(recno);
  if (rec == nullptr) return -1;
  SmallBytes<kImageInline> img(rec, size_t(recordLength()));
  sendPrefixOf(img.data());
  for (int32_t i = 0; i < n; ++i) {
    SvField* f = field(list[i]);
    char* p = img.data() + f->tableOffset();
    f->send(SvObject::con, p, true);
  }
  return recno;
}

// Sends nothing for a table without a record layout.
void SvTable::sendPrefix() {
  if (buffer() != nullptr) sendPrefixOf(buffer());
}

// The client must read the prefix in this order: the instance id as a 32-bit word, the
// modification stamp, then the creation stamp, but only for tables that keep one.
void SvTable::sendPrefixOf(char const* image) {
  Connection* c = SvObject::con;
  if (c == nullptr) return;
  *c << int32_t(SvTabRep::recInstId(image));
  *c << mTimeStamp(image);
  if (hasCreationStamp()) *c << cTimeStamp(image);
}

// recno is -1 until a record number is read, and one is read only when withRecno is set. On false
// the error is pending and the buffer is as it was.
bool SvTable::receiveRecord(bool withRecno, int32_t& recno) {
  recno = -1;
  if (buffer() == nullptr) {
    Exception::last(InvalidData(String("table ") + qualifiedName() + " has no record layout"));
    return false;
  }
  if (withRecno && !readWord(recno)) {
    Exception::last(truncated("record number"));
    return false;
  }
  // Into a copy first: a value that does not fit leaves the buffer as it was.
  SmallBytes<kImageInline> img(buffer(), size_t(recordLength()));
  // The connection is checked after each field, so a truncated stream stops at the first field it
  // cannot supply.
  for (int32_t i = 0; i < nFields(); ++i) {
    SvField* f = field(i);
    if (f->isVirtual()) continue;
    char* p = img.data() + f->tableOffset();
    if (SvObject::con == nullptr || !f->receive(SvObject::con, p, true, -1) || SvObject::con->bad()) {
      ensureError(String("value of field ") + f->name() + " cannot be received");
      return false;
    }
  }
  // The buffer changes only here, after every field has been received.
  std::memcpy(buffer(), img.data(), img.size());
  return true;
}

// A record counts as live only when its image can be read and the primary key built from that
// image finds that same record number. A slot whose key search lands elsewhere, or nowhere, gives
// false.
bool SvTable::liveRecord(Client* c, int32_t recno) {
  if (recno < 1 || recno > getLast()) return false;
  SvIndex* pk = index(0);
  if (pk == nullptr) return false;
  std::vector<char> img(size_t(recordLength()), 0);
  int32_t before = Exception::last().code();
  if (!rep_->fill(img.data(), recno)) {
    if (before == 0) Exception::last(Exception(0));
    return false;
  }
  pk->buildKey(img.data(), recno);
  int32_t found = pk->findKey(c, SvIndex::kExact);
  // The search's lock on the index is released whatever it found.
  pk->unLock();
  return found == recno;
}

// ---- reads and locks ---------------------------------------------------------------------------

long SvTable::detach(Client* c) {
  // Reads the object id. An unknown id or a refused delete answers -1; success answers 0.
  int32_t id = 0;
  if (!readWord(id)) return failWith(truncated("object id"));
  SvObject* const o = RequestEnv::services().getObject(id);
  if (o == nullptr || !RequestEnv::services().delObject(c, o)) return answer(c, -1);
  return answer(c, 0);
}

// Reads the index number, mode and part count, in that order. ix stays null on any failure, with
// the error pending.
bool SvTable::readSearch(int32_t& ind, int32_t& mode, int32_t& parts, SvIndex*& ix) {
  ix = nullptr;
  if (!readWord(ind) || !readWord(mode) || !readWord(parts)) {
    Exception::last(truncated("search arguments"));
    return false;
  }
  ix = index(ind);
  if (ix == nullptr) {
    Exception::last(InvalidIndexNum(ind));
    return false;
  }
  return true;
}

// The part count (only with the partial mode) and, unless the mode positions
// on the first or last key, the key; false with the error pending. Behind
// the key of an index that takes duplicates comes the record number that
// places the search among equal keys (0 before the first of them,
// 0x7fffffff after the last, else the record the program stands on), so
// that next and previous step from that record rather than from the first
// duplicate.
static bool receiveSearchKey(SvIndex* ix, int32_t mode, int32_t parts) {
  // Example: on an index of 3 fields, a partial mode with a part count of 0 or 4 is refused. Modes
  // without the partial bit ignore the count and set 0 parts.
  if ((mode & SvIndex::kPartial) != 0 && (parts < 1 || parts > ix->nFields())) {
    Exception::last(InvalidData(String("bad key part count ") + toString(long(parts))));
    return false;
  }
  ix->setNParts((mode & SvIndex::kPartial) != 0 ? parts : 0);
  // First and last modes position without a key, so none is read from the connection.
  if ((mode & (SvIndex::kFirst | SvIndex::kLast)) == 0 && !ix->receiveKey(nullptr, true)) {
    ensureError(String("bad key"));
    return false;
  }
  return true;
}

// Answers the record number and, when one was found, then sends the key found. The part count is
// reset and the index unlocked after the search.
long SvTable::findRecord(Client* c) {
  profile(GServObjStats::kFind);
  int32_t ind = 0, mode = 0, parts = 0;
  SvIndex* ix = nullptr;
  if (!readSearch(ind, mode, parts, ix)) return -1;
  if (!receiveSearchKey(ix, mode, parts)) return -1;
  int32_t recno = ix->findKey(c, mode);
  answer(c, recno);
  if (recno != -1 && SvObject::con != nullptr) ix->sendKey(ix->currentKey());
  ix->setNParts(0);
  ix->unLock();
  return recno;
}

// Arguments come in this order: index, mode, wait seconds, a flag to use the server's default
// wait, and part count.
long SvTable::getRecord(Client* c) {
  profile(GServObjStats::kGet);
  int32_t ind = 0, mode = 0, wait = 0, useDefault = 0, parts = 0;
  if (!readWord(ind) || !readWord(mode) || !readWord(wait) || !readWord(useDefault) || !readWord(parts))
    return abortWith(c, truncated("GetRecord arguments"));
  SvIndex* ix = index(ind);
  if (ix == nullptr) return abortWith(c, InvalidIndexNum(ind));
  if (!receiveSearchKey(ix, mode, parts)) {
    ix->setNParts(0);
    return -1;
  }
  ix->setNParts(0);
  // Without a client there is nothing to hold the request on, so it fails at once rather than
  // waiting.
  if (c == nullptr) return failWith(DeadLock(String()));
  // The request keeps its own copy of the key (the search may change the
  // index's key buffer, and a held request runs again later).
  svcatalog::GetRecord co(this, ind, ix->getKey(), mode, wait, (mode & SvIndex::kPartial) != 0 ? parts : 0);
  if (co.exec(c)) return co.result();
  // A nonzero flag takes the service-wide lock wait instead of the sent seconds. giveUpSeconds
  // then maps, say, -5 to 0, while -1 waits without end.
  c->setPending(co, Client::STATE_BLK_LOCK, giveUpSeconds(useDefault != 0 ? RequestEnv::services().lockWait() : wait));
  return kHeld;
}

// The read privilege is checked on every run, including a rerun of a held request, and so is the
// index number.
long SvTable::execGetRecord(Client* c, HeldRead const& req, bool& held) {
  held = false;
  if (!allowed(c, kPrivRead)) return abortWith(c, NoPrivilege(kPrivRead, -1));
  SvIndex* ix = index(req.index);
  if (ix == nullptr) return abortWith(c, InvalidIndexNum(req.index));
  // The key as the request received it, no longer than the index's key now.
  if ((req.mode & (SvIndex::kFirst | SvIndex::kLast)) == 0 && !req.key.empty())
    std::memcpy(ix->getKey(), req.key.data(), std::min(req.key.size(), size_t(ix->length() + (ix->isDup() ? 4 : 0))));
  ix->setNParts(req.parts);
  int32_t recno = ix->findKey(c, req.mode);
  ix->setNParts(0);
  ix->unLock();
  // A search that found nothing with an error pending aborts. Not found with no error answers -1
  // below.
  if (pending() && recno == -1) return abortPending(c);
  if (recno != -1) {
    // The notify mode only registers the client on the record and takes no lock. A no-wait mode
    // tries the lock with wait 0, otherwise it waits without end (-1). Only the acquire mode turns
    // a lock that cannot be granted yet into a held request.
    if ((req.mode & kModeNotify) != 0) {
      rep_->addNotify(c, recno);
    } else if ((req.mode & (kModeAcquire | kModeNoWait)) != 0) {
      uint16_t type = lockType(req.mode);
      LockObject* out = nullptr;
      bool created = false;
      bool goesOn = rep_->applyLock(c, recno, type, (req.mode & kModeNoWait) != 0 ? 0 : -1,
                                    (req.mode & kModeAcquire) != 0, &out, created);
      if (!goesOn && (req.mode & kModeAcquire) != 0) {
        held = true;
        return kHeld;
      }
    }
    // The error is cloned first, so failWith is not handed a reference to Exception::last()
    // itself.
    if (pending()) {
      // A plain conflict is the answer; any other error aborts.
      if (Exception::last().code() == kExcLocked) {
        std::unique_ptr<Exception> keep(Exception::last().clone());
        return failWith(*keep);
      }
      return abortPending(c);
    }
  }
  // Not found answers -1 with no record. Found answers the number, followed by the record from
  // sendRecord.
  bool found = recno >= 1 && recno <= getLast();
  answer(c, found ? recno : -1);
  return found ? sendRecord(c, recno) : -1;
}

// The exclusive bit gives type 1 and the other-type bit adds 8, so both together give 9 and
// neither gives 0.
uint16_t SvTable::lockType(int32_t mode) {
  uint16_t type = (mode & kModeExclusive) != 0 ? 1 : 0;
  if ((mode & kModeOtherType) != 0) type = uint16_t(type | 8);
  return type;
}

// Searches the same way as findRecord, then releases this client's lock on the record found. It
// answers that record number, or -1.
long SvTable::freeRecord(Client* c) {
  int32_t ind = 0, mode = 0, parts = 0;
  SvIndex* ix = nullptr;
  if (!readSearch(ind, mode, parts, ix)) return -1;
  if (!receiveSearchKey(ix, mode, parts)) {
    ix->setNParts(0);
    return -1;
  }
  if (!allowed(c, kPrivRead)) {
    ix->setNParts(0);
    return failWith(NoPrivilege(kPrivRead, -1));
  }
  int32_t recno = ix->findKey(c, mode);
  ix->setNParts(0);
  if (recno != -1) rep_->freeLock(c, recno);
  ix->unLock();
  return answer(c, recno);
}

// Arguments come as mode, wait seconds and the default-wait flag. Holding works as in getRecord.
long SvTable::lock(Client* c) {
  int32_t mode = 0, wait = 0, useDefault = 0;
  if (!readWord(mode) || !readWord(wait) || !readWord(useDefault)) return failWith(truncated("Lock arguments"));
  if (c == nullptr) return failWith(DeadLock(String()));
  svcatalog::LockTable co(this, mode, wait);
  if (co.exec(c)) return co.result();
  c->setPending(co, Client::STATE_BLK_LOCK, giveUpSeconds(useDefault != 0 ? RequestEnv::services().lockWait() : wait));
  return kHeld;
}

// With acquire, a lock that cannot be granted yet holds the request. Any pending error, a conflict
// included, fails with a copy of that error.
long SvTable::execLockTable(Client* c, int32_t mode, bool& held) {
  held = false;
  LockObject* out = nullptr;
  bool goesOn =
      rep_->applyTabLock(c, lockType(mode), (mode & kModeNoWait) != 0 ? 0 : -1, (mode & kModeAcquire) != 0, &out);
  if (!goesOn && (mode & kModeAcquire) != 0) {
    held = true;
    return kHeld;
  }
  if (pending()) {
    std::unique_ptr<Exception> keep(Exception::last().clone());
    return failWith(*keep);
  }
  return answer(c, 0);
}

// Answers 1 when the client's table lock was released, else 0.
long SvTable::free(Client* c) { return answer(c, rep_->freeTabLock(c) ? 1 : 0); }

// Takes the table write lock without waiting, and a pending error at that point aborts at once.
// After that, every path gives the lock back before answering.
long SvTable::clear(Client* c) {
  LockObject* out = nullptr;
  rep_->applyTabLock(c, kLockWrite, 0, true, &out);
  if (pending()) return abortPending(c);
  // A refused erase gives the table lock back: the request is answered once,
  // with the refusal, and the table stays free for others.
  if (!allowed(c, kPrivDel)) {
    rep_->freeTabLock(c);
    return abortWith(c, NoPrivilege(kPrivDel, -1));
  }
  // Every index is emptied before the records themselves.
  for (SvIndex* ix : indexes_)
    if (ix != nullptr) ix->empty(c);
  rep_->empty(c);
  if (pending()) {
    rep_->freeTabLock(c);
    return abortPending(c);
  }
  rep_->freeTabLock(c);
  return answer(c, 0);
}

// Counts records from the storage when version_ is -1, else by counting primary index entries. A
// table with no primary index fails.
long SvTable::cardinal(Client* c) {
  SvIndex* pk = index(0);
  if (pk == nullptr) return failWith(NoIndexes());
  if (version_ == -1) return answer(c, rep_->nReg());
  int32_t n = pk->count(false, nullptr, false, nullptr);
  pk->unLock();
  return answer(c, n);
}

// A type other than the table's answers -1. A match answers 0, followed by the time of the last
// modification.
long SvTable::getInfo(Client* c) {
  int32_t type = 0;
  if (!readWord(type)) return failWith(truncated("object type"));
  if (type != kObjectType) return answer(c, -1);
  answer(c, 0);
  if (SvObject::con != nullptr) *SvObject::con << rep_->lastMod();
  return 0;
}

// ---- updates --------------------------------------------------------------------------------------

bool SvTable::readStamps(Client* c, bool normal, TimeStamp& cStamp, TimeStamp& mStamp, uint32_t& instId) {
  // The instance id is read first, and only for tables whose primary key holds it. The stamps
  // follow.
  instId = 0;
  if (hasIdInPKey()) {
    int32_t id = 0;
    if (!readWord(id)) {
      abortWith(c, truncated("instance id"));
      return false;
    }
    instId = uint32_t(id);
  }
  TimeStamp const& now = StorageEnv::timeStamp;
  // A normal add stamps both times with the current time. It reads a creation stamp only when the
  // primary key holds one, and a null one there means now.
  if (normal) {
    mStamp = now;
    cStamp = now;
    if (hasStampInPKey()) {
      *SvObject::con >> cStamp;
      if (cStamp.isNull()) cStamp = now;
    }
  } else {
    *SvObject::con >> cStamp >> mStamp;
    if (mStamp.isNull()) mStamp = now;
    if (cStamp.isNull()) {
      cStamp = mStamp;
      --cStamp;
    }
  }
  if (SvObject::con->bad()) {
    abortWith(c, truncated("time stamps"));
    return false;
  }
  // Only the table owner, or uid 0, may supply its own stamps. The stamps must not lie in the
  // future, and creation must not come after modification.
  if (!normal) {
    int32_t user = c != nullptr ? c->uid() : 0;
    if (user != 0 && user != schema()->owner()) {
      abortWith(c, NoPrivilege(kPrivAdd, -1));
      return false;
    }
    if (cStamp > now || mStamp > now || cStamp > mStamp) {
      abortWith(c, InvalidTimeStamp(qualifiedName(), cStamp.time(), mStamp.time(), now.time()));
      return false;
    }
  }
  return true;
}

// Inserts or replaces by primary key. The client sends the instance id (if in the key), then the
// creation stamp (if in the key), then the record.
long SvTable::putRecord(Client* c) {
  profile(GServObjStats::kPut);
  if (SvObject::con == nullptr) return abortWith(c, truncated("record"));
  uint32_t instId = 0;
  if (hasIdInPKey()) {
    int32_t id = 0;
    if (!readWord(id)) return abortWith(c, truncated("instance id"));
    instId = uint32_t(id);
  }
  TimeStamp cStamp;
  if (hasStampInPKey()) {
    *SvObject::con >> cStamp;
    if (cStamp.isNull()) cStamp = StorageEnv::timeStamp;
  }
  int32_t unused = 0;
  if (!receiveRecord(false, unused)) return abortPending(c);
  SvIndex* pk = index(0);
  if (pk == nullptr) return abortWith(c, NoIndexes());
  bool tookId = false;
  // An id of 0 draws a new one from the counter. tookId marks it so that each failing path before
  // the add gives it back with dropInstId.
  if (hasIdInPKey()) {
    if (instId == 0) {
      instId = rep_->newInstId();
      tookId = true;
    }
    setRecInstId(instId);
  }
  if (hasStampInPKey()) setCTimeStamp(cStamp);
  setMTimeStamp(StorageEnv::timeStamp);
  pk->buildKey(buffer(), 0);
  int32_t found = pk->searchKey();
  // The record found must hold the key: one that does not is damage, and
  // writing it would change another record.
  bool const holds = found == -1 || pk->recordHoldsKey(found);
  pk->unLock();
  if (!holds) {
    if (tookId) rep_->dropInstId();
    return abortPending(c);
  }
  LockObject* lk = nullptr;
  bool created = false;
  int32_t oldRec = -1;
  // An existing record is locked unless the table is temporary. If this transaction already
  // deleted it, the put becomes an add that reuses oldRec. Otherwise it is an update that needs
  // the update privilege, and a lock it created is freed when that is refused.
  if (found != -1) {
    if (!isTemp()) {
      lk = canWrite(c, found, created);
      if (lk == nullptr) {
        if (tookId) rep_->dropInstId();
        return abortPending(c);
      }
    }
    if (lk != nullptr && rep_->deferredDel(lk)) {
      oldRec = found;
    } else {
      if (!allowed(c, kPrivUpdate)) {
        if (created) rep_->freeLock(c, found);
        return abortWith(c, NoPrivilege(kPrivUpdate, -1));
      }
      return finishUpdate(c, updateRecNo(c, found, false, lk, created, 0), lk);
    }
  }
  if (!allowed(c, kPrivAdd)) {
    if (tookId) rep_->dropInstId();
    return abortWith(c, NoPrivilege(kPrivAdd, -1));
  }
  // A creation stamp kept outside the key is set to now only for a real add, not for an update.
  if (hasCreationStamp() && !hasStampInPKey()) setCTimeStamp(StorageEnv::timeStamp);
  if (!hasIdInPKey()) {
    setRecInstId(rep_->newInstId());
    tookId = true;
  }
  // idFromCounter_ tells addCurrRecord whether the id came from the counter, and it is set back to
  // true right after.
  idFromCounter_ = tookId;
  int32_t r = addCurrRecord(c, false, false, oldRec, lk, 0);
  idFromCounter_ = true;
  return finishAdd(c, r, true);
}

// Reads the normal flag, which selects how readStamps treats the stamps.
long SvTable::addRecord(Client* c) {
  int32_t normal = 0;
  if (!readWord(normal)) return abortWith(c, truncated("normal flag"));
  return addCommon(c, normal != 0, false);
}

// A test add is a normal add that answers -1 instead of failing on a duplicate key.
long SvTable::addRecordTest(Client* c) { return addCommon(c, true, true); }

long SvTable::addCommon(Client* c, bool normal, bool test) {
  if (SvObject::con == nullptr) return abortWith(c, truncated("record"));
  TimeStamp cStamp, mStamp;
  uint32_t instId = 0;
  if (!readStamps(c, normal, cStamp, mStamp, instId)) return -1;
  profile(GServObjStats::kAdd);
  // A creation stamp that is part of the key is set before the key is built from the buffer.
  if (hasStampInPKey() && buffer() != nullptr) setCTimeStamp(cStamp);
  int32_t unused = 0;
  if (!receiveRecord(false, unused)) return abortPending(c);
  SvIndex* pk = index(0);
  if (pk == nullptr) return abortWith(c, NoIndexes());
  setMTimeStamp(mStamp);
  if (hasIdInPKey()) setRecInstId(instId);
  pk->buildKey(buffer(), 0);
  int32_t found = pk->searchKey();
  if (found != -1 && !pk->recordHoldsKey(found)) {
    pk->unLock();
    return abortPending(c);
  }
  if (!allowed(c, kPrivAdd)) {
    pk->unLock();
    return abortWith(c, NoPrivilege(kPrivAdd, -1));
  }
  LockObject* lk = nullptr;
  int32_t oldRec = -1;
  // An existing key may only be replaced by a record this transaction deleted (deferredDel).
  // Otherwise the key text is loaded for the duplicate-key error, or the test add answers -1.
  if (found != -1) {
    if (!isTemp()) lk = deferredDel(c, found);
    if (lk == nullptr) {
      String keyText;
      char const* k = pk->getKey();
      pk->load(keyText, k);
      pk->unLock();
      if (test) return answer(c, -1);
      return abortWith(c, DuplicatedKey(pk->qualifiedName(), keyText));
    }
    oldRec = found;
  }
  pk->unLock();
  if (hasCreationStamp() && !hasStampInPKey()) setCTimeStamp(cStamp);
  // A new id is drawn when the key holds none or the client sent 0.
  bool tookId = !hasIdInPKey() || instId == 0;
  if (tookId) setRecInstId(rep_->newInstId());
  idFromCounter_ = tookId;
  int32_t r = addCurrRecord(c, false, false, oldRec, lk, 0);
  idFromCounter_ = true;
  return finishAdd(c, r, normal);
}

// With a journal, a new record in a non-temporary table is also locked for writing. If that lock
// is refused, the request aborts even though the record was added.
long SvTable::finishAdd(Client* c, int32_t r, bool withPrefix) {
  bool created = false;
  if (r != -1 && TableEnv::journal != nullptr && !isTemp() && canWrite(c, r, created) == nullptr)
    return abortPending(c);
  if (r == -1) return abortPending(c);
  answer(c, r);
  if (withPrefix) sendPrefix();
  return r;
}

// Without a journal the update's lock is released at once; with one, it is left in place.
long SvTable::finishUpdate(Client* c, int32_t r, LockObject* lk) {
  if (r == -1) return abortPending(c);
  if (TableEnv::journal == nullptr && lk != nullptr) rep_->freeLock(c, r);
  answer(c, r);
  sendPrefix();
  return r;
}

// Reads the primary key. A key that finds nothing answers -1 rather than failing.
long SvTable::delRecord(Client* c) {
  profile(GServObjStats::kDel);
  SvIndex* pk = index(0);
  if (pk == nullptr) return abortWith(c, NoIndexes());
  if (!pk->receiveKey(nullptr, false)) {
    ensureError(String("bad key"));
    return abortPending(c);
  }
  if (!allowed(c, kPrivDel)) return abortWith(c, NoPrivilege(kPrivDel, -1));
  int32_t found = pk->searchKey();
  bool const holds = found == -1 || pk->recordHoldsKey(found);
  pk->unLock();
  if (!holds) return abortPending(c);
  if (found == -1) return answer(c, -1);
  LockObject* lk = nullptr;
  bool created = false;
  if (!isTemp()) {
    lk = canWrite(c, found, created);
    if (lk == nullptr) return abortPending(c);
  }
  int32_t r = delRecordNo(c, found, lk, created);
  // Other refusals answer -1 without aborting.
  if (r == -1) {
    // The optimistic check refused: the client's transaction must learn it.
    if (Exception::last().code() == kExcOptTransCorrupt) return abortPending(c);
    return answer(c, -1);
  }
  return answer(c, r);
}

// Mode 0 sends a record number and then a whole record. Any other mode sends a primary key and
// then field items. On every failure after the buffer is filled, the buffer goes back to save.
long SvTable::updateRecord(Client* c) {
  if (!allowed(c, kPrivUpdate)) return abortWith(c, NoPrivilege(kPrivUpdate, -1));
  SvIndex* pk = index(0);
  if (pk == nullptr) return abortWith(c, NoIndexes());
  if (buffer() == nullptr) return abortWith(c, NoIndexes());
  int32_t mode = 0;
  if (!readWord(mode)) return abortWith(c, truncated("update mode"));
  int32_t recno = -1;
  std::vector<char> save(buffer(), buffer() + recordLength());
  if (mode == 0) {
    if (!readWord(recno)) return abortWith(c, truncated("record number"));
    // The record must be live before it is loaded, so an unused or stale number fails before
    // anything is received.
    if (!liveRecord(c, recno))
      return abortWith(
          c, InvalidData(String("record ") + toString(long(recno)) + " of " + qualifiedName() + " is not in use"));
    fillBuffer(recno);
    int32_t unused = 0;
    if (!receiveRecord(false, unused)) {
      std::memcpy(buffer(), save.data(), save.size());
      return abortPending(c);
    }
  } else {
    if (!pk->receiveKey(nullptr, false)) {
      ensureError(String("bad key"));
      return abortPending(c);
    }
    recno = pk->searchKey();
    if (recno != -1 && !pk->recordHoldsKey(recno)) {
      pk->unLock();
      std::memcpy(buffer(), save.data(), save.size());
      return abortPending(c);
    }
    if (recno == -1) {
      String keyText;
      char const* k = pk->getKey();
      pk->load(keyText, k);
      pk->unLock();
      return abortWith(c, KeyDoesNotExist(pk->qualifiedName(), keyText));
    }
    pk->unLock();
    fillBuffer(recno);
    if (!receiveItems()) {
      std::memcpy(buffer(), save.data(), save.size());
      return abortPending(c);
    }
  }
  LockObject* lk = nullptr;
  bool created = false;
  if (!isTemp()) {
    lk = canWrite(c, recno, created);
    // A record deleted earlier in this transaction cannot be updated.
    if (lk == nullptr || rep_->deferredDel(lk)) {
      ensureError(String("record deleted in this transaction"));
      return abortPending(c);
    }
  }
  return finishUpdate(c, updateRecNo(c, recno, true, lk, created, 0), lk);
}

// Items come as a field number and an update code, and a field number of -1 ends the list. COPY is
// followed by a source field number. Arithmetic and set codes on an array field are followed by a
// first and last element, clamped to the array: with dim 5, the range -2..9 becomes 0..4, so count
// is 5. A scalar uses element 0 with a count of 1.
bool SvTable::receiveItems() {
  // Items change a copy of the record; the buffer takes it only when every
  // item was read and applied.
  std::vector<char> img(buffer(), buffer() + recordLength());
  for (;;) {
    int32_t n = 0;
    if (!readWord(n)) {
      Exception::last(truncated("field item"));
      return false;
    }
    if (n == -1) break;
    SvField* f = field(n);
    if (f == nullptr || f->isVirtual()) {
      Exception::last(InvalidData(String("no field ") + toString(long(n)) + " in " + qualifiedName()));
      return false;
    }
    int32_t code = 0;
    if (!readWord(code)) {
      Exception::last(truncated("update code"));
      return false;
    }
    if (code == SvField::COPY) {
      int32_t m = 0;
      if (!readWord(m)) {
        Exception::last(truncated("source field"));
        return false;
      }
      SvField* from = field(m);
      if (from == nullptr || !f->copyFrom(img.data(), from)) {
        Exception::last(InvalidData(String("field ") + toString(long(m)) + " cannot be copied into " + f->name()));
        return false;
      }
      continue;
    }
    if (code < SvField::ADD || code > SvField::SET) {
      Exception::last(InvalidData(String("bad update code ") + toString(long(code))));
      return false;
    }
    int32_t first = 0, last = 0;
    if (f->dim() > 1) {
      if (!readWord(first) || !readWord(last)) {
        Exception::last(truncated("element range"));
        return false;
      }
      if (first > last) {
        Exception::last(
            InvalidData(String("element range ") + toString(long(first)) + ".." + toString(long(last)) + " is empty"));
        return false;
      }
      int32_t top = f->dim() - 1;
      first = first < 0 ? 0 : (first > top ? top : first);
      last = last < 0 ? 0 : (last > top ? top : last);
    }
    // Each element takes ilength(true) bytes, so with 8-byte elements element 2 starts 16 bytes
    // into the field.
    char* p = img.data() + f->tableOffset() + first * f->ilength(true);
    int32_t count = last - first + 1;
    bool ok = false;
    switch (code) {
      case SvField::ADD: ok = f->receiveAdd(SvObject::con, p, count); break;
      case SvField::SUB: ok = f->receiveSub(SvObject::con, p, count); break;
      case SvField::MUL: ok = f->receiveMul(SvObject::con, p, count); break;
      case SvField::DIV: ok = f->receiveDiv(SvObject::con, p, count); break;
      default: ok = f->receiveSet(SvObject::con, p, count); break;
    }
    if (!ok || SvObject::con->bad() || pending()) {
      ensureError(String("update of field ") + f->name() + " refused");
      return false;
    }
  }
  std::memcpy(buffer(), img.data(), img.size());
  return true;
}
