// Cursors on the server and the blocks of records they fetch.
//
// The run-time layer owns the cursor (s_dbcurs: range records, block,
// position); this library keeps beside it (in `u`) the cursor's object on
// the server, the range last sent and where the server's cursor stands.
//
// Server position states: unsent (no range sent yet) -> at start / at end
// (a SetRange just sent, without / with the at-end flag) -> moved (a block
// was fetched: the next block in either direction continues from it) ->
// at start / at end again when a fresh walk (the run-time layer holds no
// block) needs it or the range changed. A range is sent only then: an
// unchanged range is never sent with every block.
//
// Read-ahead (a cursor made with kCursorReadAhead, walking forward): a
// walk starts without it, since most walks of a join's inner side end in
// their first block. Once the caller has read a block whole and asks for
// the next, requests for the blocks after it go out before they are
// needed (DbConnection::sendAhead), as many as the connection lets wait in
// the server's reply queue: one at first, twice as many with every block
// taken, kAheadBlocks at most, sent again when no more than half of them
// are owed; each fetch takes the oldest reply. The server reads the next blocks while the caller works
// through this one. Replies come in order, so the walk is the same as one
// block at a time. A range sent again (a new walk), a backward read or the
// cursor's end drops the replies still owed; a block that ends the range
// sends none ahead.
//
// Block entries are record length + 4 bytes: the record image (prefix,
// fields, stamp fields filled from the prefix) and its number big-endian.
// A forward block fills entries 0.., a backward one capacity-1 downwards;
// the block grows to the records a reply really holds, all read before it
// is sized (the count the reply announces is only a claim).
// The foundation first: the interface's TimeStamp() call must not hide
// the foundation's TimeStamp class.
#include <zfound/DbConnection.h>
#include <zfound/Exception.h>
#include <zfound/Message.h>
#include <zfound/MsgHeader.h>
#include <zfound/MsgTable.h>
#include <zfound/Portable.h>

#include "Omdb.h"
#include "OmdbRecords.h"
#include "OmdbTrans.h"

#include <dbm/DbInterface.h>
#include <zeph/Cursors.h>
#include <zeph/Dict.h>
#include <zeph/Proc.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <vector>

namespace {

// Range flags of SetRange.
constexpr int32_t kFromExcl = 1, kFromIncl = 2, kToExcl = 4, kToIncl = 8, kAtEnd = 0x80, kGiveUp = 0x100,
                  kKeysOnly = 0x200;

enum class Where { kUnsent, kStart, kEnd, kMoved };

// Block requests a read-ahead cursor keeps sent ahead of the caller: up
// to kAheadBlocks, sent again when no more than half are left, so that
// several go together and wake the server once.
constexpr size_t kAheadBlocks = 32;

struct OmCursor {
  int32_t objId = -1;
  DbConnection* conn = nullptr;
  std::vector<char> low, high;  // the range records last sent (empty: open end)
  uint8_t lowx = 0, highx = 0;
  std::vector<int32_t> fields;  // the selected fields last sent (1-based), empty: every field
  Where where = Where::kUnsent;
  std::deque<uint32_t> ahead;  // tickets of the block requests sent ahead, oldest first
  size_t aheadWant = 0;        // block requests this walk keeps ahead (grows with the blocks taken)
};

// Forgets the blocks asked for ahead: the walk they continue is over.
void dropAhead(OmCursor* oc) {
  if (!oc) return;
  if (oc->conn)
    for (uint32_t t : oc->ahead) oc->conn->dropAhead(t);
  oc->ahead.clear();
}

OmCursor* stateOf(s_dbcurs* c) { return c ? static_cast<OmCursor*>(c->u) : nullptr; }

struct CursorTarget {
  s_dbcurs* c = nullptr;
  OmCursor* oc = nullptr;
  s_table* t = nullptr;
  om_table* ot = nullptr;
  s_index* ip = nullptr;
};

bool cursorTarget(s_dbcurs* c, CursorTarget& x) {
  x.c = c;
  x.oc = stateOf(c);
  if (!c || !x.oc || !x.oc->conn || x.oc->objId == -1) return false;
  x.t = omTable(c->table & 0xffff00);
  x.ot = x.t ? omOf(x.t) : nullptr;
  int32_t idx = dbLowByte(c->index);
  if (!x.ot || idx >= x.t->nindexes || !x.t->indexes || x.t->indexes[idx].d.nparts == 0 || !x.t->indexes[idx].parts)
    return false;
  x.ip = &x.t->indexes[idx];
  return true;
}

std::vector<char> rangeOf(char const* rec, int32_t len) {
  return rec ? std::vector<char>(rec, rec + len) : std::vector<char>();
}

// The cursor's selected fields as the server is asked for them: stamp
// fields come from the prefix, so they are left out; a key-fields-only
// cursor reads keys. Empty: the whole record.
std::vector<int32_t> selectionOf(s_dbcurs const* c, s_table const* t) {
  std::vector<int32_t> sel;
  if (c->nflds <= 0 || !c->fields || (c->flags & kKeysOnly) != 0) return sel;
  for (int32_t i = 0; i < c->nflds; ++i) {
    int32_t const f = c->fields[i];
    if (f < 1 || f > t->d.nfields || (t->fields[f - 1].d.flags & omdb::kStampBits) != 0) continue;
    if (std::find(sel.begin(), sel.end(), f) == sel.end()) sel.push_back(f);
  }
  // A selection that names no field the server sends still asks for none
  // of them: one field keeps it a selection.
  if (sel.empty()) {
    for (int32_t f = 1; f <= t->d.nfields; ++f)
      if ((t->fields[f - 1].d.flags & omdb::kStampBits) == 0) {
        sel.push_back(f);
        break;
      }
  }
  return sel;
}

// Sends the range when it changed since it was last sent, or when the
// server's cursor must stand at the start (forward) or the end of it (with
// kMoved: only when it changed). True when it was sent.
bool sendRange(CursorTarget const& x, Where need) {
  s_dbcurs* c = x.c;
  OmCursor* oc = x.oc;
  int32_t len = x.t->d.len + 4;
  std::vector<char> low = rangeOf(c->low, len), high = rangeOf(c->high, len);
  std::vector<int32_t> sel = selectionOf(c, x.t);
  bool changed = oc->where == Where::kUnsent || low != oc->low || high != oc->high || c->lowx != oc->lowx ||
                 c->highx != oc->highx || sel != oc->fields;
  if (!changed && (need == Where::kMoved || oc->where == need)) return false;
  // The server's cursor starts again: blocks asked for ahead continue the
  // old walk.
  dropAhead(oc);
  // A key-fields-only cursor asks the server for keys: its blocks are read
  // as keys.
  int32_t flags =
      (c->lowx ? kFromExcl : kFromIncl) | (c->highx ? kToExcl : kToIncl) | (c->flags & (kGiveUp | kKeysOnly));
  if (need == Where::kEnd) flags |= kAtEnd;
  DbConnection& w = omBegin(*oc->conn, oc->objId, DBM_SETRANGE);
  // The server numbers fields from 0.
  w << flags << int32_t(sel.size());
  for (int32_t f : sel) w << int32_t(f - 1);
  if (c->low)
    omdb::sendKey(w, x.t, x.ip, c->low, 0, false);
  else
    omdb::sendEndKey(w, x.t, x.ip, false);
  if (c->high)
    omdb::sendKey(w, x.t, x.ip, c->high, 0, false);
  else
    omdb::sendEndKey(w, x.t, x.ip, true);
  omExecute(w);
  oc->low = std::move(low);
  oc->high = std::move(high);
  oc->lowx = c->lowx;
  oc->highx = c->highx;
  oc->fields = std::move(sel);
  oc->where = need == Where::kEnd ? Where::kEnd : Where::kStart;
  return true;
}

int32_t blockFailure(int32_t code) {
  if (code == 0) return -1;
  if (code == kExcLocked) return -2;
  if (omdb::inTrans()) {
    omdb::corruptTrans();
    if (omdb::transMode() & 4) Exception::last().raise();
  } else {
    Exception::last().raise();
  }
  return -3;
}

int32_t fetchBlock(s_dbcurs* cursor, bool forward) {
  CursorTarget x;
  if (!cursorTarget(cursor, x)) return -1;
  s_dbcurs* c = x.c;
  bool fresh = c->fnrec == 0 && c->bnrec == 0;
  bool const readAhead = forward && (c->flags & kCursorReadAhead) != 0;
  if (fresh || !readAhead) dropAhead(x.oc);
  // A walk reads ahead once its caller has taken a block whole, more with
  // every further block.
  if (fresh || !readAhead)
    x.oc->aheadWant = 0;
  else
    x.oc->aheadWant = std::min(kAheadBlocks, x.oc->aheadWant == 0 ? size_t(1) : 2 * x.oc->aheadWant);
  if (!omdb::joinTrans(x.oc->conn, true)) return -3;
  sendRange(x, fresh ? (forward ? Where::kStart : Where::kEnd) : Where::kMoved);
  DbConnection& w = *x.oc->conn;
  int32_t r = 0;
  if (!x.oc->ahead.empty()) {
    uint32_t const t = x.oc->ahead.front();
    x.oc->ahead.pop_front();
    r = w.takeAhead(t);
  } else {
    omBegin(w, x.oc->objId, forward ? DBM_GETNEXTBLOCK : DBM_GETPREVBLOCK);
    r = omExecute(w);
  }
  int32_t code = omLastError();
  x.oc->where = Where::kMoved;
  int32_t n = int16_t(r);
  if (n == 0 || code != 0) {
    dropAhead(x.oc);
    return blockFailure(code);
  }
  int32_t count = n < 0 ? -n : n;
  size_t const step = size_t(x.t->d.len) + 4;
  // The records are read before the block is sized: the count is only what
  // the reply claims, and each record it really holds takes reply words.
  bool keysOnly = (c->flags & kKeysOnly) != 0;
  // The blocks carry the fields of the selection last sent.
  int32_t const* list = x.oc->fields.empty() ? nullptr : x.oc->fields.data();
  int32_t const nlist = int32_t(x.oc->fields.size());
  std::vector<char> recs;
  // Room for what one reply part can hold (a record takes a word at least).
  recs.reserve(size_t(std::min<int32_t>(count, MSG_PART_WORDS)) * step);
  for (int32_t i = 0; i < count; ++i) {
    recs.resize(size_t(i + 1) * step, 0);
    char* img = recs.data() + size_t(i) * step;
    bool ok = keysOnly ? omdb::receiveKeyParts(w, x.t, x.ip, img)
                       : omdb::receivePrefix(w, x.t, img) && omdb::receiveFields(w, x.t, img, list, nlist);
    int32_t recno = 0;
    w >> recno;
    if (!ok || omReplyBad(w)) {
      // A block that does not read whole is dropped: the walk starts again.
      Warning(__DbErrmsg("IO_BAD_RECORD"), x.t->schema ? x.t->schema->d.name : "", x.t->d.name,
              forward ? "GetNextBlock" : "GetPrevBlock");
      c->fnrec = c->bnrec = 0;
      x.oc->where = Where::kUnsent;
      dropAhead(x.oc);
      return omBadReply(w);
    }
    stlong(recno, img + x.t->d.len);
  }
  // The reply is read: the next blocks may be asked for (a block that ends
  // the range has a negative count, and no block follows it: what was asked
  // for past it is not wanted).
  if (n < 0) dropAhead(x.oc);
  if (readAhead && n > 0 && x.oc->ahead.size() <= x.oc->aheadWant / 2)
    while (x.oc->ahead.size() < x.oc->aheadWant && w.mayGoAhead()) {
      omBegin(w, x.oc->objId, DBM_GETNEXTBLOCK);
      uint32_t const t = w.sendAhead();
      // 0: no room after all (the shared reply queue filled since the look
      // above), the request is taken back: completed later, it would move
      // the server's cursor past a block nobody reads. Or the part could not
      // be sent (the connection failed, its error recorded): the next fetch
      // asks again and meets the failure.
      if (t == 0) {
        w.withdraw();
        break;
      }
      x.oc->ahead.push_back(t);
    }
  if (c->capacity < count || !c->block) {
    def_Free(c->block, __FILE__, __LINE__);
    c->block = static_cast<char*>(def_Alloc(size_t(count) * step, __FILE__, __LINE__));
    c->capacity = count;
  }
  for (int32_t i = 0; i < count; ++i) {
    int32_t at = forward ? i : c->capacity - 1 - i;
    std::memcpy(c->block + size_t(at) * step, recs.data() + size_t(i) * step, step);
  }
  if (forward) {
    c->fnrec = n;
    c->bnrec = 0;
    c->pos = -1;
  } else {
    c->bnrec = n;
    c->fnrec = 0;
    c->pos = c->capacity;
  }
  return count;
}

}  // namespace

int32_t _CursorBuildIndex(s_dbcurs* cursor, int32_t index, int32_t flag) {
  CursorTarget x;
  if (!cursorTarget(cursor, x)) return -1;
  s_index* target = _GetIndPtr(index);
  int32_t idx = dbLowByte(index);
  if (!target || size_t(idx) >= x.ot->indexes.size()) return -1;
  sendRange(x, Where::kStart);
  if (!omdb::joinTrans(x.oc->conn, false)) {
    _io_errno_ = 15;
    return -1;
  }
  // Summed wide: the answers are the server's, and a count past 32 bits
  // stops at the largest one.
  int64_t total = 0;
  for (;;) {
    DbConnection& w = omBegin(*x.oc->conn, x.oc->objId, DBM_BUILD);
    w << omIndexNumber(x.ot, idx, true) << int32_t(flag & 0xff);
    int32_t r = omExecute(w);
    x.oc->where = Where::kMoved;
    if (r > 0) {
      total = std::min<int64_t>(total + r, INT32_MAX);
      continue;
    }
    if (r < 0 && omLastError() == 0)
      total = std::min<int64_t>(total - int64_t(r), INT32_MAX);
    else if (r < 0)
      total = -1;
    break;
  }
  omdb::endImplicit();
  return int32_t(total);
}

extern "C" {

int32_t CreateCursor(int32_t index, int32_t flags) {
  s_table* t = omTable(index & 0xffff00);
  s_schema* sp = omSchema(index & 0xff0000);
  om_table* ot = t ? omOf(t) : nullptr;
  om_schema* os = sp ? omOf(sp) : nullptr;
  int32_t idx = dbLowByte(index);
  if (!ot || !os || !os->conn || size_t(idx) >= ot->indexes.size()) return -1;
  int32_t h = _CreateCursor(index, flags);
  if (h < 0) return -1;
  s_dbcurs* c = _GetCursorPtr(h);
  if (!c) return -1;
  int32_t conv = ((flags & 1) ? 9 : 0) | ((flags & 2) ? 0x0a : 0) | ((flags & 0x4000) ? 4 : 0);
  DbConnection& w = omBegin(*os->conn, os->objId, DBM_ATTACH);
  w << kOmAttachCursor << int32_t(0) << conv << ot->objId << omIndexNumber(ot, idx, true) << int32_t(0);
  int32_t id = omExecute(w);
  if (id == -1) {
    int32_t code = omLastError();
    _DeleteCursor(h);
    if (code == 0) return -1;
    if (omdb::inTrans()) {
      omdb::corruptTrans();
      if (omdb::transMode() & 4) Exception::last().raise();
    } else {
      Exception::last().raise();
    }
    return -1;
  }
  auto* oc = new OmCursor;
  oc->objId = id;
  oc->conn = os->conn;
  c->u = oc;
  if (flags & 0x4001) {
    os->conn->didLock();
    if (DbConnection::serverBoundsLockWait(os->conn)) c->flags |= kGiveUp;
  }
  return h;
}

int32_t DeleteCursor(int32_t cursor) {
  s_dbcurs* c = _GetCursorPtr(cursor);
  if (!c) return -1;
  OmCursor* oc = stateOf(c);
  dropAhead(oc);
  if (oc && oc->conn && oc->objId != -1) {
    s_schema* sp = omSchema(c->table & 0xff0000);
    om_schema* os = sp ? omOf(sp) : nullptr;
    if (os && os->objId != -1) {
      DbConnection& w = omBegin(*oc->conn, kOmServerObject, DBM_DETACH);
      w << oc->objId;
      omExecute(w);
    }
  }
  delete oc;
  c->u = nullptr;
  return _DeleteCursor(cursor);
}

int32_t CountCursor(int32_t cursor) {
  s_dbcurs* c = _GetCursorPtr(cursor);
  CursorTarget x;
  if (!cursorTarget(c, x)) return -1;
  if (!omdb::joinTrans(x.oc->conn, true)) return -3;
  // Counting needs no position: an unchanged range is not sent, and the
  // walk goes on. A range sent now puts the server's cursor at its start,
  // so the walk starts again.
  bool sent = sendRange(x, Where::kMoved);
  omBegin(*x.oc->conn, x.oc->objId, DBM_CARDINAL);
  int32_t n = omExecute(*x.oc->conn);
  if (sent) _RewindCursor(cursor);
  return n;
}

int32_t _GetNextBlock(s_dbcurs* cursor) { return fetchBlock(cursor, true); }

int32_t _GetPrevBlock(s_dbcurs* cursor) { return fetchBlock(cursor, false); }

// The server frees what a block locked when the next block is read. The
// walk is over: blocks asked for ahead are not wanted.
void _FreeCursorCache(s_dbcurs* c) { dropAhead(stateOf(c)); }

}  // extern "C"
