// Fuzz target: the server's request dispatch. An in-process server (one
// schema "fz" with table "T" (id int, name string 10, vals int[4]), a
// primary and a unique index and a few records) takes each input as parts
// from four clients, received and dispatched by its own main loop over
// simulated queues; the reply sink checks every reply (ServerFuzz.h). The
// clients carry an idle child's pid and are dropped after each input with
// their locks, objects and transactions; the server is made afresh every
// kRebuild inputs, so what inputs changed in the records does not pile up.
//
// Input: steps, each
//   byte c     bits 0-1 client slot, bit 2 the Connect type (pid | flag),
//              bit 3 continuation queue, bit 4 raw part, bit 5 MSG_CONT,
//              bit 6 a request of the sequence kinds below
//   raw:       u16 n (mod 1025) then n bytes: the part as sent
//   sequence:  byte k, then the words its kind takes (u32 each): a
//              well-formed request whose numbers come from the input, so
//              that sessions of connect, attach of schema and table (any
//              version word), cursors, reads and transactions are reached:
//                0 Connect (version)          1 Attach schema "fz" (info)
//                2 Attach "T" on the slot's last result (info, version)
//                3 Attach a cursor on "T" (mode, index, limit)
//                4 SetRange on the last result (flags, from, to)
//                5 GetNextBlock / 6 GetPrevBlock on the last result
//                7 BegTransact (options)      8 EndTransact (sync)
//                9 AbortTransact             10 GetRecord on "T" (index,
//                  mode, wait, key)          11 AddRecord on "T" (id)
//               12 Alter / 13 Copy / 14 Replace of "T" naming the last
//                  result (word)             15 Attach "T" of the
//                  slot's last result (create, version)
//   otherwise: byte o (object: 0 server, 1 schema, 2 table, 3 the slot's
//              last result, 4 the slot's result before it, else a u32
//              that follows), byte op (signed), byte n (mod 254), n u32
//              body words (big-endian in the input)
// A slot's type is its client id + 1 once a Connect of it was answered,
// else an id no client has.
#include "FuzzSupport.h"
#include "ServerFuzz.h"

#include <zfound/LoopConnection.h>
#include <zfound/MsgHeader.h>
#include <zfound/String.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t kServerObject = 0x70000000u;
constexpr int kRebuild = 500;
constexpr int kMaxSteps = 96;

zffuzz::FuzzServer server;
int inputs = 0;
uint32_t schemaId = 0, tableId = 0;

struct Slot {
  int32_t id = -1;
  uint32_t last = 0, before = 0;
};
Slot slots[4];
std::deque<int> connecting;  // slots whose Connect awaits its reply

long connectType() { return zffuzz::FuzzServer::connectType(); }

// A request body from the channel's own encoders.
struct Body {
  LoopConnection enc{4096};
  Body& w(uint32_t v) {
    enc << int32_t(v);
    return *this;
  }
  Body& s(char const* v) {
    enc << String(v);
    return *this;
  }
  std::vector<uint32_t> words() const { return enc.words(); }
};

// A request of the sequence kinds (see the input form): its object code
// (0 server, 2 table, 3 the slot's last result), operation and body.
struct Scripted {
  int o = 0;
  int32_t op = 0;
  Body body;
  bool connect = false;
};

void scripted(zffuzz::Input& in, Scripted& r) {
  uint8_t const k = in.u8() % 16;
  switch (k) {
    case 0:
      r.op = DBM_CONNECT;
      r.connect = true;
      r.body.w(in.u8() < 224 ? 1101u : in.u32()).w(uint32_t(geteuid())).w(uint32_t(getegid()));
      r.body.s("/usr/bin/fz").s("").s("node").s("tty").w(in.u8() & 1);
      break;
    case 1: r.op = DBM_ATTACH, r.body.w(16).w(in.u32()).w(0).s("fz"); break;
    case 2:
    case 15:
      r.o = 3;
      r.op = DBM_ATTACH;
      r.body.w(32).w(in.u32()).w(k == 2 ? 0 : in.u32() & 3).s("T").w(in.u32());
      break;
    case 3:
      r.o = 1;
      r.op = DBM_ATTACH;
      r.body.w(64).w(0).w(in.u32()).w(tableId).w(in.u8() % 4).w(in.u32());
      break;
    case 4: r.o = 3, r.op = DBM_SETRANGE, r.body.w(in.u32()).w(0).w(in.u32()).w(in.u32()); break;
    case 5: r.o = 3, r.op = DBM_GETNEXTBLOCK; break;
    case 6: r.o = 3, r.op = DBM_GETPREVBLOCK; break;
    case 7: r.op = DBM_BEGTRANSACT, r.body.w(in.u32()); break;
    case 8: r.op = DBM_ENDTRANSACT, r.body.w(in.u32()); break;
    case 9: r.op = DBM_ABORTTRANSACT; break;
    case 10:
      r.o = 2;
      r.op = DBM_GETRECORD;
      r.body.w(in.u8() % 4).w(in.u32()).w(in.u8()).w(0).w(0).w(in.u32());
      break;
    case 11:
      r.o = 2;
      r.op = DBM_ADDRECORD;
      r.body.w(1).w(in.u32()).s("fuzz").w(1).w(2).w(3).w(4);
      break;
    default:
      r.o = 2;
      r.op = k == 12 ? DBM_ALTER : k == 13 ? DBM_COPY : DBM_REPLACE;
      r.body.w(in.u32());
      if (k == 12) r.body.w(in.u8() & 1);
      break;
  }
}

// The server with its schema, table, indexes and records.
void build() {
  if (server.running()) server.stop();
  server.onReply = nullptr;
  server.resolve = nullptr;
  server.start();
  server.makeSchema();
  schemaId = server.schemaId();
  tableId = server.tableId();
  zffuzz::idleChild();

  server.resolve = [](zffuzz::FuzzServer::Part& p) {
    int const c = p.tag & 0xff;
    int const slot = c & 3;
    p.type = (c & 4) ? connectType() : long(slots[slot].id) + 1;
    if (p.type <= 0) p.type = 1000 + slot;
    if (c & 4) connecting.push_back(slot);
    if (c & 16) return;  // raw: the bytes as given
    s_MsgBuff h = s_MsgBuff::read(p.bytes.data());
    h.clientId = int32_t(p.type);
    int const o = (p.tag >> 8) & 0xff;
    if (o == 3) h.objId = int32_t(slots[slot].last);
    if (o == 4) h.objId = int32_t(slots[slot].before);
    h.write(p.bytes.data());
  };
  server.onReply = [](zffuzz::FuzzServer::Reply const& r) {
    int slot = -1;
    if (r.type == connectType()) {
      if (connecting.empty()) return;
      slot = connecting.front();
      connecting.pop_front();
      if (r.status == 0) slots[slot].id = r.result;
    } else {
      for (int s = 0; s < 4; ++s)
        if (long(slots[s].id) + 1 == r.type) slot = s;
    }
    if (slot < 0) return;
    slots[slot].before = slots[slot].last;
    slots[slot].last = uint32_t(r.result);
  };
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  zffuzz::init();
  if (!server.running() || inputs++ % kRebuild == 0) build();
  zffuzz::idleChild();
  for (Slot& s : slots) s = Slot();
  connecting.clear();

  zffuzz::Input in(data, size);
  for (int step = 0; step < kMaxSteps && !in.empty(); ++step) {
    uint8_t const c = in.u8();
    zffuzz::FuzzServer::Part p;
    int const queue = (c & 8) ? 1 : 0;
    int o = 0;
    if (c & 16) {
      size_t n = in.u16() % (MSG_PART_BYTES + 1);
      for (size_t k = 0; k < n && !in.empty(); ++k) p.bytes.push_back(in.u8());
    } else if (c & 64) {
      Scripted r;
      scripted(in, r);
      uint32_t const obj = r.o == 1 ? schemaId : r.o == 2 ? tableId : kServerObject;
      std::vector<uint32_t> body = r.body.words();
      if (body.size() > size_t(MSG_PART_WORDS)) body.resize(size_t(MSG_PART_WORDS));
      p = zffuzz::FuzzServer::part(0, obj, r.op, body, false);
      // One part on the request queue; the resolver takes the connect bit
      // and the object code from the tag.
      int const tag = r.connect ? ((c | 4) & ~(8 | 16 | 32)) : (c & ~(4 | 8 | 16 | 32));
      p.tag = tag | (r.o << 8);
      server.push(0, p);
      continue;
    } else {
      o = in.u8();
      uint32_t obj = 0;
      switch (o % 8) {
        case 0: obj = kServerObject; break;
        case 1: obj = schemaId; break;
        case 2: obj = tableId; break;
        case 3:
        case 4: break;  // resolved when it is received
        default: obj = in.u32(); break;
      }
      int32_t const op = int8_t(in.u8());
      size_t const n = in.u8() % (MSG_PART_WORDS + 1);
      std::vector<uint32_t> body;
      for (size_t k = 0; k < n && !in.empty(); ++k) body.push_back(in.u32());
      p = zffuzz::FuzzServer::part(0, obj, op, body, (c & 32) != 0);
      o %= 8;
    }
    p.tag = c | (o << 8);
    server.push(queue, p);
  }
  bool const ok = zffuzz::guarded([] { server.run(); });
  if (!ok) {
    // A fatal report while serving requests: a client could end the server.
    std::fprintf(stderr, "zffuzz: fatal report while serving requests\n");
    std::abort();
  }
  server.dropClients();
  server.takeReplies();
  return 0;
}
