// A small live schema for tests against a running server: schema "shop"
// with table "T" (id, name, vals[4]) and two indexes, filled through a raw
// client, and the request bodies that read it by key.
#pragma once

#include "RawClient.h"
#include "RequestBody.h"
#include "TestServer.h"

#include <svcatalog/SvField.h>
#include <zfound/MsgHeader.h>
#include <zfound/Portable.h>
#include <zfound/Time.h>
#include <zfound/TimeStamp.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace shoptest {

constexpr int32_t kServerObject = 0x70000000;

using Body = zftest::RequestBody;

// One field of a table creation.
inline void field(Body& b, char const* name, int32_t type, int32_t len, int32_t dim) {
  b.s(name).s("").w(dim).w(type).w(0).w(len).w(0).w(0).e().s("").s("");
}

// A schema "shop" (or `name`) with table "T" (id, name, vals) made by `a`,
// indexes on id and name, records id*10 for id 1..n; the table's object
// id, or 0.
inline int32_t makeShopTable(zftest::RawClient& a, int32_t n, int32_t* schOut = nullptr, char const* name = "shop") {
  Body schema;
  schema.w(16).w(0).w(1).s(name).s("a shop");
  zftest::RawReply r = a.request(kServerObject, DBM_ATTACH, schema.words());
  if (!r.ok || r.status != 0) return 0;
  if (schOut != nullptr) *schOut = r.result;
  Body table;
  table.w(32).w(0).w(1).s("T").s("").w(0).w(0).w(3);
  field(table, "id", SvField::INT, 0, 1);
  field(table, "name", SvField::STRING, 10, 1);
  field(table, "vals", SvField::INT, 0, 4);
  r = a.request(r.result, DBM_ATTACH, table.words());
  if (!r.ok || r.status != 0) return 0;
  int32_t const tab = r.result;
  for (auto const& [name, fieldNo] : {std::pair<char const*, int32_t>{"pk", 0}, {"byname", 1}}) {
    Body ix;
    ix.s(name).w(0).w(1).w(fieldNo).w(0).w(0).w(0);
    r = a.request(tab, DBM_CREATE, ix.words());
    if (!r.ok || r.status != 0) return 0;
  }
  for (int32_t id = 1; id <= n; ++id) {
    std::string name = "n" + std::to_string(100 + id);
    Body add;
    add.w(1).w(id * 10).s(name.c_str()).w(id).w(id).w(id + 1).w(0);
    if (!a.send(tab, DBM_ADDRECORD, add.words())) return 0;
  }
  return tab;
}

// Attaches the existing table "T" of schema "shop" (or `name`) for `b`; its
// id, or 0.
inline int32_t attachShopTable(zftest::RawClient& b, char const* name = "shop") {
  Body sb;
  sb.w(16).w(0).w(0).s(name);
  zftest::RawReply r = b.request(kServerObject, DBM_ATTACH, sb.words());
  if (!r.ok || r.status != 0) return 0;
  Body tb;
  tb.w(32).w(0).w(0).s("T").w(0);  // version 0: the current data
  r = b.request(r.result, DBM_ATTACH, tb.words());
  return r.ok && r.status == 0 ? r.result : 0;
}

// The records of shop.T for a new client of the running server; -1 when
// it cannot be attached.
inline int32_t shopRows(zftest::TestServer& server) {
  zftest::RawClient a(server.serverId());
  if (a.connect().status != 0) return -1;
  int32_t const tab = attachShopTable(a);
  return tab > 0 ? a.request(tab, DBM_CARDINAL).result : -1;
}

// The stored (big-endian) word at `at` of a file's bytes.
inline int32_t beWord(std::string const& s, size_t at) {
  return int32_t((uint32_t(uint8_t(s[at])) << 24) | (uint32_t(uint8_t(s[at + 1])) << 16) |
                 (uint32_t(uint8_t(s[at + 2])) << 8) | uint32_t(uint8_t(s[at + 3])));
}

// A data file's bytes with the record whose key (its first field, 20 bytes
// into the record) is at `at` made to hold `key`, and stamped a minute from
// now, later than any checkpoint: a page a crash left written, which the
// start's checks of the files pass over.
inline std::string rekeyedLater(std::string bytes, size_t at, int32_t key) {
  char word[8];
  stlong(int32_t(uint32_t(key) ^ 0x80000000u), word);
  bytes.replace(at, 4, word, 4);
  char* p = word;
  TimeStamp(Time::now() + 60).store(p);
  bytes.replace(at - 20 + 8, 8, word, 8);
  return bytes;
}

// GetRecord by the primary key: index 0, mode, wait seconds, server-wait
// flag 0, part count 0, the key.
inline std::vector<uint32_t> getByKey(int32_t mode, int32_t wait, int32_t key) {
  return Body().w(0).w(mode).w(wait).w(0).w(0).w(key).words();
}

constexpr int32_t kExactKey = 0x80;
constexpr int32_t kTakeX = kExactKey | 1 | 8;  // acquire, exclusive

// Three clients of one server on the table of 12 records: a made it, b
// and c attached it. open() fails the test when any step is refused (call
// it under ASSERT_NO_FATAL_FAILURE).
struct ShopTrio {
  explicit ShopTrio(zftest::TestServer& server) : a(server.serverId()), b(server.serverId()), c(server.serverId()) {}

  void open(zftest::TestServer& server) {
    for (zftest::RawClient* x : {&a, &b, &c}) ASSERT_EQ(x->connect().status, 0) << server.log();
    tabA = makeShopTable(a, 12);
    ASSERT_GT(tabA, 0) << server.log();
    tabB = attachShopTable(b);
    tabC = attachShopTable(c);
    ASSERT_GT(tabB, 0);
    ASSERT_GT(tabC, 0);
  }

  zftest::RawClient a, b, c;
  int32_t tabA = 0, tabB = 0, tabC = 0;
};

// Stops the server; every data and index file it leaves must verify.
inline void expectStopsVerified(zftest::TestServer& server) {
  EXPECT_EQ(server.stop(), 0) << server.log();
  zftest::RunResult check = server.run({"-f", "-p", "-e", "1", server.name()});
  EXPECT_EQ(check.status, 255) << check.out << check.err;
}

// A server with a journal, in a directory shared with its peer so that a
// participant finds its leader by name.
inline std::string journalKeys(zftest::TempDir& dir, std::string const& name) {
  std::string const j = dir.file(name + ".jrnl");
  mkdir(j.c_str(), 0700);
  return "JournalDir\t" + j + "\n";
}

}  // namespace shoptest
