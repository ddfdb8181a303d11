// Fuzz target: the server-client database library against a server that
// answers from the input. The process's connection to server "fz" is the
// System V transport with its queues replaced by the input: what it sends
// goes nowhere, and each reply part it waits for is the next one of the
// input. Every interface call -- open, table attach, record calls,
// cursors, transactions, the schema list, data definition -- reaches it, so
// every value the library reads from a reply (the Connect answer
// included) comes from the peer.
//
// Input:
//   u8 calls, then per call 4 bytes: operation (bits 5-7 the group:
//   0-1 schemas, 2-3 records, 4 cursors, 5 transactions, 6-7 data
//   definition; bits 0-4 the call in it), three arguments;
//   then reply parts to the end: return word (u32), status (u16), flags
//   (u8, bit 0 MSG_CONT), body words n (u16, taken modulo 254), n words.
// Words are big-endian in the input. The first part answers Connect.
//
// With OMDBREPLY_TRACE set, the requests sent, the reply parts taken and
// what each call left in _io_errno_ and the current exception are written
// to standard error, to follow a conversation being written.
//
// Handles are picked among what is open (schemas, their tables, the
// cursors made), never forged: a forged handle is the caller's fault, which
// the library reports as fatal by design. A fatal report ends the input
// (the library raises a server's error outside a transaction that way); a
// failed check, a sanitizer report, a time-out or a memory blow-up is a
// finding. After every input the connection is made unusable, every schema
// closed and the transaction state reset, so inputs do not meet.
#include <zfound/DbConnection.h>
#include <zfound/Exception.h>
#include <zfound/Expr.h>
#include <zfound/InCheck.h>
#include <zfound/IpcConnection.h>
#include <zfound/MsgHeader.h>
#include <zfound/ObjectId.h>
#include <zfound/String.h>
// After the foundation: the interface's function TimeStamp hides the class.
#include <dbm/DbInterface.h>
#include <zeph/Cursors.h>
#include <zeph/Dict.h>
#include <zeph/Proc.h>

#include "FuzzSupport.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

namespace {

// A server id whose System V keys no server uses: the transport below
// never opens them, and a connection the library would make itself for
// "fz" finds nothing there.
constexpr int32_t kServerId = 0x2f5a3;
constexpr int32_t kMaxCalls = 48;
constexpr int32_t kMaxParts = 512;

// The System V transport with the script in place of its queues.
class ScriptedIpc : public IpcConnection {
public:
  ScriptedIpc() : IpcConnection(kServerId, String("fz"), ConnMode(0)) {
    // Whatever opening the endpoint gave: the transport is the script.
    status_ = 0;
    capacity_ = MSG_PART_WORDS;
    setValues();
  }
  bool serverAlive() override { return isValid(); }
  int32_t sendPart() override {
    if (!isValid()) return -1;
    if (trace) {
      std::vector<MsgBatchItem> items;
      if (splitMsgWords(beginOfBuffer(), int32_t(writePos_ - beginOfBuffer()), items))
        for (MsgBatchItem const& it : items)
          std::fprintf(stderr, "omdbreply: sent %s to %d\n", svMessageName(it.h.serverOp), int(it.h.objId));
    }
    buffer_ = beginOfBuffer();
    readPos_ = writePos_ = buffer_ + 3;
    writeLeft_ = readLeft_ = capacity_ - 1;
    return 0;
  }
  int32_t fillPart() override {
    if (!isValid() || replies.empty()) return -1;
    std::vector<uint32_t> p = std::move(replies.front());
    replies.pop_front();
    if (trace) std::fprintf(stderr, "omdbreply: reply %d, %zu words\n", int(int32_t(p[1])), p.size() - 3);
    uint32_t* b = beginOfBuffer();
    std::copy(p.begin(), p.end(), b);
    setMsgClientId(b, ipcClientId());
    buffer_ = b;
    readPos_ = writePos_ = b + 3;
    writeLeft_ = capacity_ - 1;
    readLeft_ = int32_t(p.size()) - 4;
    return int32_t(p.size()) * 4;
  }

  std::deque<std::vector<uint32_t>> replies;  // header and body words of each part
  bool trace = std::getenv("OMDBREPLY_TRACE") != nullptr;
};

struct Call {
  uint8_t op, a, b, c;
};

ScriptedIpc* conn = nullptr;
std::vector<int32_t> cursors;  // cursors made and not deleted

// The open schemas' handles.
std::vector<int32_t> openSchemas() {
  std::vector<int32_t> out;
  for (int32_t h = FindNextSchema(0); h > 0; h = FindNextSchema(h)) out.push_back(h);
  return out;
}

// An open schema's handle chosen by k; 0 when none is open.
int32_t pickSchema(uint8_t k) {
  std::vector<int32_t> s = openSchemas();
  return s.empty() ? 0 : s[k % s.size()];
}

// A table of an open schema chosen by k (schema | slot << 8); 0 none.
int32_t pickTable(uint8_t k) {
  int32_t sh = pickSchema(uint8_t(k >> 4));
  s_schema* sp = sh ? _GetSchPtr(sh) : nullptr;
  if (!sp || !sp->tables) return 0;
  std::vector<int32_t> t;
  for (int32_t s = 1; s <= kDbMaxTables; ++s)
    if (sp->tables[s].tab && !sp->tables[s].alias) t.push_back(dbTableHandle(sh, s));
  return t.empty() ? 0 : t[(k & 15) % t.size()];
}

// The table's descriptor as it stands (not attached by looking).
s_table* tableNow(int32_t table) {
  s_schema* sp = _GetSchPtr(table & 0xff0000);
  return sp && sp->tables ? sp->tables[dbTableSlot(table)].tab : nullptr;
}

// An index of the table chosen by k: one it has once attached, else 0.
int32_t withIndex(int32_t table, uint8_t k) {
  s_table* t = tableNow(table);
  int32_t n = t && t->d.len ? t->nindexes : 0;
  return table | (n > 0 ? k % n : 0);
}

// A field of the table chosen by k (table | number); the table itself when
// it has none yet.
int32_t withField(int32_t table, uint8_t k) {
  s_table* t = tableNow(table);
  int32_t n = t && t->d.len ? t->d.nfields : 0;
  return table | (n > 0 ? 1 + k % n : 0);
}

// Calls that may take tables away leave no cursor to be used after them.
void forgetCursors() { cursors.clear(); }

void schemaCall(Call const& c) {
  static char const* const names[] = {"fz/s", "fz/t", "s", "fz/"};
  int32_t sh = pickSchema(c.b);
  switch ((c.op & 31) % 12) {
    case 0: OpenSchema(names[c.a % 4], (c.b & 1) | ((c.b & 2) ? 4 : 0) | ((c.b & 4) ? 0x800 : 0)); break;
    case 1: OpenSchemaVersion(names[c.a % 2], 0, int32_t(int8_t(c.c))); break;
    case 2:
      if (sh) CloseSchema(sh);
      forgetCursors();
      break;
    case 3: GetSchemas(); break;
    case 4: CreateSchema((c.a & 1) ? "fz/n" : "n", "new"); break;
    case 5:
      if (sh) _DropSchema(sh, c.c & 1);
      forgetCursors();
      break;
    case 6: VersionNumber("fz/s", int32_t(int8_t(c.c))); break;
    case 7:
      if (sh) (c.c & 1) ? LockSchema(sh, 1) : FreeSchema(sh);
      break;
    case 8:
      if (sh) (c.c & 1) ? DbCheckPoint(sh) : DbFlushReq(sh);
      break;
    case 9:
      if (sh) {
        s_schema* sp = _GetSchPtr(sh);
        (c.c & 1) ? _FlushTabPrivileges(sp) : _FlushSchPrivileges(sp);
      }
      break;
    case 10:
      if (sh) {
        _ReOpenSchema(sh);
        forgetCursors();
      }
      break;
    default: NMethods((c.c & 1) ? "fz" : nullptr); break;
  }
}

void recordCall(Call const& c) {
  int32_t t = pickTable(c.a);
  if (!t) return;
  int32_t ix = withIndex(t, c.c);
  int32_t mode = 1 + c.b % 6;
  switch ((c.op & 31) % 16) {
    case 0: GetRecord(ix, mode, (c.c & 0x10) ? 1 : 0, c.b); break;
    case 1: FindRecord(ix, mode, c.c & 3); break;
    case 2: AddRecord(t); break;
    case 3: AddRecordTest(t); break;
    case 4: PutRecord(t); break;
    case 5: DelRecord(t); break;
    case 6: UpdateRecord(t, 1, 5, 1 + c.b % 4, 0); break;
    case 7: LockTable(t, c.b & 3); break;
    case 8: (c.b & 1) ? FreeTable(t) : FreeRecord(ix, mode, 0); break;
    case 9: TabNRecords(t); break;
    case 10: TableTimeStamp(t); break;
    case 11: DelAllRecords(t); break;
    case 12: {
      // An object id of one of the server's table numbers the seeds use.
      uint32_t const id[2] = {uint32_t(4096 + (c.c & 3)), uint32_t(c.b)};
      GetObject(id, 0);
      break;
    }
    case 13:
      SetTableCache(t, c.b & 7);
      GetRecord(ix, 1, 0, 0);
      break;
    case 14: InitRecord(t); break;
    default: FindDbField(t, "id"); break;
  }
}

void cursorCall(Call const& c) {
  int32_t const call = (c.op & 31) % 6;
  if (call == 0) {
    int32_t t = pickTable(c.a);
    if (!t) return;
    int32_t h = CreateCursor(withIndex(t, c.c), (c.b & 1) | ((c.b & 2) ? 0x200 : 0));
    if (h > 0) cursors.push_back(h);
    return;
  }
  if (cursors.empty()) return;
  size_t at = c.a % cursors.size();
  int32_t h = cursors[at];
  switch (call) {
    case 1:
      for (int32_t i = 0; i <= c.b % 8; ++i) FetchCursor(h);
      break;
    case 2:
      for (int32_t i = 0; i <= c.b % 8; ++i) FetchCursorPrev(h);
      break;
    case 3: CountCursor(h); break;
    case 4: SetCursorFromFld(h, c.b & 15); break;
    default:
      DeleteCursor(h);
      cursors.erase(cursors.begin() + long(at));
      break;
  }
}

void transCall(Call const& c) {
  switch ((c.op & 31) % 8) {
    case 0: BeginTransaction(); break;
    case 1: BeginTrans(0); break;
    case 2: EndTransaction(); break;
    case 3: EndSyncTransaction(); break;
    case 4: RollBack(); break;
    case 5: TransOk(); break;
    case 6: OptimisticTransaction(); break;
    default: EndTrans(); break;
  }
}

void designCall(Call const& c) {
  int32_t sh = pickSchema(c.a);
  int32_t t = pickTable(c.a);
  static int32_t const types[][2] = {{10, 9}, {1, 12}, {0, 5}, {2, 0}, {3, 0}, {0, 20}, {5, 1}, {8, 0}};
  int32_t const call = (c.op & 31) % 16;
  switch (call) {
    case 0: {
      if (!sh) return;
      std::string const name = "n" + std::to_string(c.b % 4);
      int32_t n = 1 + c.c % 3;
      int32_t h = CreateTable(sh, name.c_str(), "", (c.b & 0x10) ? 1 : 0, 0, n);
      for (int32_t i = 0; h > 0 && i < n; ++i) {
        int32_t const* ty = types[((c.c >> 2) + i) & 7];
        std::string const fname = (i == 0 ? "id" : "f") + std::to_string(i);
        AddTabField(h, fname.c_str(), "", 0, ty[0], 0, ty[1], 0, 0, i == 1 ? "1" : nullptr, nullptr);
      }
      break;
    }
    case 1: {
      if (!t) return;
      int32_t ix = CreateIndex(t, (c.b & 1) ? "i1" : "i2", c.b & 2, 0);
      if (ix < 0) return;
      AddIndField(ix, withField(t, c.c), 0, 0, 0);
      (c.b & 4) ? BuildIndex(ix, (c.b & 8) ? 0x80 : 0) : CompleteIndex(ix);
      break;
    }
    case 2:
      if (t) DropIndex(withIndex(t, c.c));
      break;
    case 3:
      if (t) RenameTable(t, (c.b & 1) ? "r" : "t");
      break;
    case 4:
      if (t) {
        DropTable(t);
        forgetCursors();
      }
      break;
    case 5:
      if (t) {
        Expr e(String("1"));
        (c.b & 1) ? SetDeflt(withField(t, c.c), &e) : SetTabRelCheck(t, &e);
      }
      break;
    case 6:
      if (t) SetCollateSet(withField(t, c.c), (c.b & 1) ? "c" : nullptr);
      break;
    case 7:
      if (sh) {
        _AddEnumItem(sh, "e", nullptr, 1);
        _AddEnumItem(sh, "e", "a", c.b);
      }
      break;
    case 8:
      if (sh) _DropAllEnums(sh);
      break;
    case 9:
    case 10: {
      int32_t u = pickTable(c.b);
      if (!t || !u) return;
      if (call == 9) {
        int32_t* list = nullptr;
        if (AlterTable(t, u, c.c & 1, &list) == 1) def_Free(list, __FILE__, __LINE__);
      } else {
        (c.c & 1) ? ReplaceTable(t, u) : CopyTable(t, u, nullptr, 1);
      }
      forgetCursors();
      break;
    }
    case 11:
      if (t) {
        int32_t u = pickTable(c.b);
        if (u) SetObjReference(withField(t, c.c), withIndex(u, c.c));
      }
      break;
    case 12:
      if (sh) ChownSchema(sh, c.b);
      break;
    case 13:
      if (t) {
        // A list check by enumeration name, or a referential one on an index.
        int32_t u = pickTable(c.b);
        Integrity check(false, ObjectId(0, uint32_t(u ? withIndex(u, c.c) : 0)));
        _SetInCheck(withField(t, c.c), (c.b & 1) && u ? &check : nullptr, "e");
      }
      break;
    case 14:
      if (t) {
        int32_t u = pickTable(c.b);
        if (u) ConvertTable(t, u, c.c & 1, 0, nullptr, nullptr, 0, 0, 0);
        forgetCursors();
      }
      break;
    default:
      if (sh) _ReCreateTable(sh, "t", "", 0, 0, 1 + c.c % 2);
      forgetCursors();
      break;
  }
}

void run(Call const& c) {
  switch (c.op >> 5) {
    case 0:
    case 1: schemaCall(c); break;
    case 2:
    case 3: recordCall(c); break;
    case 4: cursorCall(c); break;
    case 5: transCall(c); break;
    default: designCall(c); break;
  }
}

// Ends the input's use of the library: nothing more goes out, every schema
// is closed and the transaction state is back to none.
void reset() {
  conn->setInvalid();
  for (DbConnection* d = DbConnection::head(); d; d = d->next()) {
    d->inTransaction(false);
    d->readyToEnd(false);
  }
  CloseAllSchemas();
  BeginTrans(0);
  EndTrans();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  static bool once = [] {
    std::string const& dir = zffuzz::init();
    std::string cfg = "ServerId\t" + std::to_string(kServerId) + "\nSchemas\ts,t\n";
    zffuzz::writeFile("servers/fz.sv", cfg.data(), cfg.size());
    ::setenv("SERVERS", "fz", 1);
    (void)dir;
    return true;
  }();
  (void)once;
  zffuzz::Input in(data, size);
  std::vector<Call> calls(size_t(in.u8() % (kMaxCalls + 1)));
  for (Call& c : calls) c = Call{in.u8(), in.u8(), in.u8(), in.u8()};

  conn = new ScriptedIpc;
  Exception::last(Exception(0));
  for (int32_t k = 0; k < kMaxParts && !in.empty(); ++k) {
    s_MsgBuff h;
    h.objId = int32_t(in.u32());
    h.serverOp = int16_t(in.u16());
    bool more = (in.u8() & 1) != 0;
    int32_t n = in.u16() % (MSG_PART_WORDS + 1);
    h.lenFlags = uint16_t((more ? MSG_CONT : 0) | n);
    std::vector<uint32_t> p(3);
    h.write(p.data());
    for (int32_t i = 0; i < n; ++i) p.push_back(in.u32());
    conn->replies.push_back(std::move(p));
  }

  zffuzz::guarded([&] {
    conn->connect(false);
    for (Call const& c : calls) {
      _io_errno_ = 0;
      run(c);
      if (conn->trace)
        std::fprintf(stderr, "omdbreply: call %02x: _io_errno_ %d, error %d\n", c.op, int(_io_errno_),
                     int(Exception::last().code()));
    }
  });
  if (!zffuzz::guarded(reset) || FindNextSchema(0) != -1) {
    std::fprintf(stderr, "omdbreply: the schemas could not be closed after the input\n");
    std::abort();
  }
  cursors.clear();
  delete conn;
  conn = nullptr;
  Exception::last(Exception(0));
  _io_errno_ = 0;
  return 0;
}
