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
// the next, the walk's requests ask for kBlocksPerReply blocks in one
// reply (a word of GetNextBlock): the server sends them as parts of one
// message, each a block with its count in its own header, as many as its
// shared reply queue has room for, so that the client wakes once for
// several blocks. The blocks after the first wait in `more` for the next
// fetches. A server that knows no such word answers one block. One such
// request goes out before it is needed (DbConnection::sendAhead), where
// the connection lets its reply wait in the server's reply queue, so that
// the server reads the next blocks while the caller works through these:
// one, since a second sent with it would find the queue half full with the
// first's blocks and be answered with one block. Replies come in order, so
// the walk is the same as one block at a time. A range sent again (a new
// walk), a backward read or the cursor's end drops the replies still owed
// and the blocks not taken; a block that ends the range sends none ahead.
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

// Blocks a read-ahead walk takes in one reply at most: eight parts, the
// room a reply sent ahead is counted at (IpcConnection::kBytesPerAhead).
constexpr int32_t kBlocksPerReply = 8;

// A block of a reply, read and not yet handed to the run-time layer: its
// count as the server gave it (negative: it ends the range) and its entries.
struct Block {
  int32_t n = 0;
  std::vector<char> recs;
};

struct OmCursor {
  int32_t objId = -1;
  DbConnection* conn = nullptr;
  std::vector<char> low, high;  // the range records last sent (empty: open end)
  uint8_t lowx = 0, highx = 0;
  std::vector<int32_t> fields;  // the selected fields last sent (1-based), empty: every field
  Where where = Where::kUnsent;
  std::deque<uint32_t> ahead;  // tickets of the block requests sent ahead, oldest first
  std::deque<Block> more;      // blocks of replies read and not yet taken, in order
  bool ended = false;          // the last block received ends the range: nothing follows it
};

// Forgets the requests sent ahead, whose replies are not wanted.
void dropRequests(OmCursor* oc) {
  if (oc->conn)
    for (uint32_t t : oc->ahead) oc->conn->dropAhead(t);
  oc->ahead.clear();
}

// Forgets the blocks asked for ahead and those read and not taken: the
// walk they continue is over.
void dropAhead(OmCursor* oc) {
  if (!oc) return;
  dropRequests(oc);
  oc->more.clear();
  oc->ended = false;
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

// Reads the entries of a block of `count` records (the selection last
// sent) into recs; false when the reply does not hold them.
bool receiveBlock(CursorTarget const& x, DbConnection& w, int32_t count, std::vector<char>& recs) {
  s_dbcurs* c = x.c;
  size_t const step = size_t(x.t->d.len) + 4;
  // The records are read before the block is sized: the count is only what
  // the reply claims, and each record it really holds takes reply words.
  bool keysOnly = (c->flags & kKeysOnly) != 0;
  // The blocks carry the fields of the selection last sent.
  int32_t const* list = x.oc->fields.empty() ? nullptr : x.oc->fields.data();
  int32_t const nlist = int32_t(x.oc->fields.size());
  recs.clear();
  // Room for what one reply part can hold (a record takes a word at least).
  recs.reserve(size_t(std::min<int32_t>(count, MSG_PART_WORDS)) * step);
  for (int32_t i = 0; i < count; ++i) {
    recs.resize(size_t(i + 1) * step, 0);
    char* img = recs.data() + size_t(i) * step;
    bool ok = keysOnly ? omdb::receiveKeyParts(w, x.t, x.ip, img)
                       : omdb::receivePrefix(w, x.t, img) && omdb::receiveFields(w, x.t, img, list, nlist);
    int32_t recno = 0;
    w >> recno;
    if (!ok || omReplyBad(w)) return false;
    stlong(recno, img + x.t->d.len);
  }
  return true;
}

int32_t fetchBlock(s_dbcurs* cursor, bool forward) {
  CursorTarget x;
  if (!cursorTarget(cursor, x)) return -1;
  s_dbcurs* c = x.c;
  bool fresh = c->fnrec == 0 && c->bnrec == 0;
  bool const readAhead = forward && (c->flags & kCursorReadAhead) != 0;
  if (fresh || !readAhead) dropAhead(x.oc);
  if (!omdb::joinTrans(x.oc->conn, true)) return -3;
  DbConnection& w = *x.oc->conn;
  // A range changed since it was sent drops what was read ahead.
  sendRange(x, fresh ? (forward ? Where::kStart : Where::kEnd) : Where::kMoved);
  Block b;
  if (!x.oc->more.empty()) {
    // A block of a reply read already: no request.
    b = std::move(x.oc->more.front());
    x.oc->more.pop_front();
  } else {
    int32_t r = 0;
    if (!x.oc->ahead.empty()) {
      uint32_t const t = x.oc->ahead.front();
      x.oc->ahead.pop_front();
      r = w.takeAhead(t);
    } else {
      omBegin(w, x.oc->objId, forward ? DBM_GETNEXTBLOCK : DBM_GETPREVBLOCK);
      if (readAhead && !fresh) w << kBlocksPerReply;
      r = omExecute(w);
    }
    int32_t code = omLastError();
    x.oc->where = Where::kMoved;
    b.n = int16_t(r);
    if (b.n == 0 || code != 0) {
      dropAhead(x.oc);
      return blockFailure(code);
    }
    bool ok = receiveBlock(x, w, b.n < 0 ? -b.n : b.n, b.recs);
    x.oc->ended = b.n < 0;
    // The blocks after it in the same reply, each in parts of its own.
    int32_t next = 0;
    int16_t status = 0;
    while (ok && !x.oc->ended && w.nextReplyPart(next, status)) {
      Block m;
      m.n = int16_t(next);
      // An empty block ends the reply (what stopped it, the next request
      // meets again).
      if (m.n == 0 || status != 0) break;
      ok = receiveBlock(x, w, m.n < 0 ? -m.n : m.n, m.recs);
      x.oc->ended = m.n < 0;
      x.oc->more.push_back(std::move(m));
    }
    if (!ok || omReplyBad(w)) {
      // A block that does not read whole is dropped: the walk starts again.
      Warning(__DbErrmsg("IO_BAD_RECORD"), x.t->schema ? x.t->schema->d.name : "", x.t->d.name,
              forward ? "GetNextBlock" : "GetPrevBlock");
      c->fnrec = c->bnrec = 0;
      x.oc->where = Where::kUnsent;
      dropAhead(x.oc);
      return omBadReply(w);
    }
  }
  int32_t const n = b.n;
  int32_t const count = n < 0 ? -n : n;
  size_t const step = size_t(x.t->d.len) + 4;
  // The reply is read: the next blocks may be asked for (a block that ends
  // the range has a negative count, and no block follows it: what was asked
  // for past it is not wanted).
  if (x.oc->ended) dropRequests(x.oc);
  // A walk reads ahead once its caller has taken a block whole.
  if (readAhead && !fresh && !x.oc->ended && x.oc->ahead.empty() && w.mayGoAhead()) {
    omBegin(w, x.oc->objId, DBM_GETNEXTBLOCK);
    w << kBlocksPerReply;
    uint32_t const t = w.sendAhead();
    // 0: no room after all (the shared reply queue filled since the look
    // above), the request is taken back: completed later, it would move
    // the server's cursor past a block nobody reads. Or the part could not
    // be sent (the connection failed, its error recorded): the next fetch
    // asks again and meets the failure.
    if (t == 0)
      w.withdraw();
    else
      x.oc->ahead.push_back(t);
  }
  if (c->capacity < count || !c->block) {
    def_Free(c->block, __FILE__, __LINE__);
    c->block = static_cast<char*>(def_Alloc(size_t(count) * step, __FILE__, __LINE__));
    c->capacity = count;
  }
  for (int32_t i = 0; i < count; ++i) {
    int32_t at = forward ? i : c->capacity - 1 - i;
    std::memcpy(c->block + size_t(at) * step, b.recs.data() + size_t(i) * step, step);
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
