// Record calls as a program sees them under either library: a read of a
// record that must exist, the record stack of a table (push, pop,
// discard), and the creation and modification stamps, made by the library
// or given by the program.
#include <algorithm>
#include <climits>
#include <cstring>

#include "InterfaceFixture.h"

#include <zeph/Proc.h>
#include <zeph/Records.h>

#include <zfound/Portable.h>
#include <zfound/ShortDate.h>

using namespace ifacetest;

namespace {

// A read with lock flag 4 asks for a record that must exist: without the
// flag a missing key gives -1; with it the refusal is raised, naming the
// schema, the table and the key.
TEST_F(Interface, AMissingRecordThatMustExistIsRaisedWithItsKey) {
  item(1, 1);
  ASSERT_TRUE(added(AddRecord(item_)));
  ASSERT_EQ(EndTransaction(), 1);
  RunResult r = raisedInChild([] {
    int32_t item = FindDbTable(kSchema, "item");
    InitRecord(item);
    SFld(FindDbField(item, "code"), 0, "42");
    if (GetRecord(item, 1, 0, 0) != -1) return;
    GetRecord(item, 1, 4, 0);
  });
  EXPECT_EQ(r.status, 3) << r.out << r.err;
  std::string all = r.out + r.err;
  std::string want = std::string("Schema shop, table item: no record with key 42") + (kLib.keyPartBlank ? " ." : ".");
  EXPECT_NE(all.find(want), std::string::npos) << all;
  // Under the run time's own handler the report ends the program with
  // status 1.
  RunResult plain = inChild([] {
    int32_t item = FindDbTable(kSchema, "item");
    InitRecord(item);
    SFld(FindDbField(item, "code"), 0, "4242");
    GetRecord(item, 1, 4, 0);
    return 0;
  });
  EXPECT_EQ(plain.status, 1) << plain.out << plain.err;
  EXPECT_NE(plain.err.find("no record with key 4242"), std::string::npos) << plain.err;
}

// Each table keeps a stack of records: PushRecord saves the buffer's,
// PopRecord reads the last saved one again (0 when none is left, or when
// it was deleted meanwhile), DiscardRecord drops it unread (-1 when the
// stack is empty).
TEST_F(Interface, PushPopAndDiscardKeepRecordsPerTable) {
  for (int32_t i = 1; i <= 4; ++i) {
    item(i, i * 10);
    ASSERT_TRUE(added(AddRecord(item_)));
  }
  ASSERT_EQ(EndTransaction(), 1);
  EXPECT_EQ(DiscardRecord(item_), -1);
  EXPECT_EQ(PopRecord(item_), 0);
  for (int32_t code : {2, 4, 1}) {
    ASSERT_GT(find(code), 0) << code;
    EXPECT_EQ(PushRecord(item_), 0);
  }
  EXPECT_EQ(DiscardRecord(item_), 0);  // drops record 1
  InitRecord(item_);
  EXPECT_EQ(PopRecord(item_), 1);
  EXPECT_EQ(get(item_, "code"), "4");
  EXPECT_EQ(get(item_, "qty"), "40");
  // A saved record deleted meanwhile is not found again.
  item(2, 0);
  ASSERT_EQ(DelRecord(item_), wrote(find(2)));
  ASSERT_EQ(EndTransaction(), 1);
  EXPECT_EQ(PopRecord(item_), 0);
  EXPECT_EQ(PopRecord(item_), 0);
}

class Stamps : public Interface {
protected:
  // Table "stamped": code (unique index 0), and the stamp fields the
  // design calls know by name.
  void SetUp() override {
    Interface::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    t_ = table("stamped", {{"code", 0, 9},
                           {"cdate", 2, 0},
                           {"ctime", 3, 0},
                           {"cuid", 0, 5},
                           {"mdate", 2, 0},
                           {"mtime", 3, 0},
                           {"muid", 0, 5}});
    ASSERT_GT(t_, 0);
    index(t_, "bycode", true, {"code"});
    reopen();
    t_ = FindDbTable(kSchema, "stamped");
    ASSERT_GT(t_, 0);
  }
  void key(int32_t code) {
    InitRecord(t_);
    put(t_, "code", std::to_string(code));
  }
  int32_t read(int32_t code) {
    key(code);
    return GetRecord(t_, 1, 0, 0);
  }
  // The stored short date of stamp field `name` in the buffer.
  int32_t date(char const* name) { return ldshort(_GetTabBuff(t_) + _GetFldPtr(field(t_, name))->d.offset); }
  int32_t t_ = 0;
};

// A record added without stamps takes today's date as its creation and
// modification stamps; a replacement keeps the stored creation stamp
// whatever the buffer holds.
TEST_F(Stamps, TheLibraryStampsARecordAndKeepsItsCreation) {
  int16_t before = Today();
  key(1);
  ASSERT_TRUE(added(AddRecord(t_)));
  ASSERT_EQ(EndTransaction(), 1);
  int16_t after = Today();
  ASSERT_GT(read(1), 0);
  time_stamp c = CTimeStamp(t_), m = MTimeStamp(t_);
  EXPECT_TRUE(c.date == before || c.date == after) << c.date;
  EXPECT_EQ(m.date, c.date);
  // The time in its short form (1 + seconds / 2), the user the process's.
  EXPECT_TRUE(c.time >= 1 && c.time <= 43200) << c.time;
  EXPECT_EQ(c.user, int16_t(ProcUserId()));
  EXPECT_EQ(m.user, int16_t(ProcUserId()));
  EXPECT_FALSE(_IsNull(_GetFldPtr(field(t_, "cdate")), _GetTabBuff(t_), 0));
  EXPECT_FALSE(_IsNull(_GetFldPtr(field(t_, "mtime")), _GetTabBuff(t_), 0));
  stshort(5, _GetTabBuff(t_) + _GetFldPtr(field(t_, "cdate"))->d.offset);
  ASSERT_TRUE(added(PutRecord(t_)));
  ASSERT_EQ(EndTransaction(), 1);
  ASSERT_GT(read(1), 0);
  time_stamp c2 = CTimeStamp(t_);
  EXPECT_EQ(c2.date, c.date);
  EXPECT_EQ(c2.time, c.time);
}

// Stamps the program gives are stored as they are, the automatic ones
// switched off for that record; a date before day 0 is kept.
TEST_F(Stamps, GivenStampsAreStoredAsGiven) {
  struct Case {
    int32_t code;
    time_stamp created, modified;
  } const cases[] = {
      {2, {100, 1234, 0, 7}, {200, 1300, 0, 8}}, {5, {21601, -1, 0, 0}, {1, 10, 0, 0}},  // noon of the day before day 0
  };
  for (Case const& k : cases) {
    SCOPED_TRACE(k.code);
    key(k.code);
    time_stamp created = k.created, modified = k.modified;
    ASSERT_TRUE(added(AddRecordTS(t_, &created, &modified)));
    ASSERT_EQ(EndTransaction(), 1);
    ASSERT_GT(read(k.code), 0);
    time_stamp c = CTimeStamp(t_), m = MTimeStamp(t_);
    EXPECT_EQ(c.time, k.created.time);
    EXPECT_EQ(c.date, k.created.date);
    EXPECT_EQ(m.time, k.modified.time);
    EXPECT_EQ(m.date, k.modified.date);
    EXPECT_EQ(c.user, k.created.user);
    EXPECT_EQ(m.user, k.modified.user);
    EXPECT_EQ(date("cdate"), k.created.date);
    EXPECT_EQ(date("mdate"), k.modified.date);
  }
}

}  // namespace

namespace {

// GetRecord by key in every mode: equal, next and previous (from a key
// that is there and from one that is not), first and last, through the
// unique index and the first of a non-unique index's duplicates, and, mode
// 5 there, the last of them. AddRecordTest of a key that is there adds
// nothing; PutRecord replaces it.
TEST_F(Interface, GetRecordFindsByEveryMode) {
  struct Row {
    int32_t code, qty;
  } const rows[] = {{10, 5}, {20, 5}, {30, 6}, {40, 6}};
  for (Row r : rows) {
    item(r.code, r.qty);
    ASSERT_TRUE(added(AddRecord(item_)));
  }
  ASSERT_EQ(EndTransaction(), 1);
  struct Case {
    int32_t index, mode, key, want;  // want: the code found, -1 none
  } const cases[] = {
      {0, 1, 20, 20}, {0, 1, 25, -1}, {0, 2, 20, 30}, {0, 2, 25, 30}, {0, 4, 20, 10}, {0, 8, 0, 10},
      {0, 16, 0, 40}, {0, 2, 40, -1}, {0, 4, 10, -1}, {1, 1, 6, 30},  {1, 5, 5, 20},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(::testing::Message() << "index " << c.index << " mode " << c.mode << " key " << c.key);
    item(c.key, c.key);
    int32_t n = GetRecord(item_ | c.index, c.mode, 0, 0);
    if (c.want < 0) {
      EXPECT_EQ(n, -1);
      continue;
    }
    ASSERT_GT(n, 0);
    EXPECT_EQ(get(item_, "code"), std::to_string(c.want));
    EXPECT_EQ(n, find(c.want));
  }
  // A walk through the non-unique index by next from its first key meets
  // every record once, duplicates in the order they were added, and back
  // by previous from its last.
  for (bool forward : {true, false}) {
    SCOPED_TRACE(forward ? "next" : "previous");
    std::vector<std::string> seen;
    InitRecord(item_);
    for (int32_t n = GetRecord(item_ | 1, forward ? 8 : 16, 0, 0); n > 0 && seen.size() <= 4;
         n = GetRecord(item_ | 1, forward ? 2 : 4, 0, 0))
      seen.push_back(get(item_, "code"));
    std::vector<std::string> want{"10", "20", "30", "40"};
    if (!forward) std::reverse(want.begin(), want.end());
    EXPECT_EQ(seen, want);
  }
  item(30, 9, "again");
  EXPECT_EQ(AddRecordTest(item_), -1);
  EndTransaction();
  EXPECT_EQ(TabNRecords(item_), 4);
  int32_t const thirty = find(30);
  item(30, 9, "replaced");
  EXPECT_EQ(PutRecord(item_), wrote(thirty));
  ASSERT_EQ(EndTransaction(), 1);
  ASSERT_EQ(find(30), thirty);
  EXPECT_EQ(get(item_, "name"), "replaced");
  item(0, 9);
  EXPECT_EQ(GetRecord(item_ | 1, 1, 0, 0), thirty);
  EXPECT_EQ(get(item_, "code"), "30");
}

// A table related to another through that table's index reads the related
// record with each record of its own; a missing one leaves the related
// buffer initialised; relations in a circle end after one step. A relation
// through an index whose key field the table lacks is refused, and 0 ends
// the relation.
TEST_F(Interface, ATableWithARelationReadsTheRelatedRecord) {
  int32_t line = table("line", {{"id", 0, 9}, {"qty", 0, 4}});
  ASSERT_GT(line, 0);
  index(line, "byid", true, {"id"});
  for (int32_t id : {1, 2}) {
    InitRecord(line);
    put(line, "id", std::to_string(id));
    put(line, "qty", std::to_string(id * 10));
    ASSERT_TRUE(added(AddRecord(line))) << id;
  }
  InitRecord(note_);
  put(note_, "id", "1");
  put(note_, "text", "first");
  ASSERT_TRUE(added(AddRecord(note_)));
  ASSERT_EQ(EndTransaction(), 1);
  auto read = [&](int32_t id) {
    InitRecord(line);
    put(line, "id", std::to_string(id));
    return GetRecord(line, 1, 0, 0);
  };

  EXPECT_EQ(_SetRel(item_, note_), -1) << "item has no field id";
  ASSERT_EQ(_SetRel(line, note_), 0);
  InitRecord(note_);
  EXPECT_GT(read(1), 0);
  EXPECT_EQ(get(note_, "text"), "first");
  EXPECT_EQ(get(note_, "id"), "1");
  put(note_, "text", "stale");
  EXPECT_GT(read(2), 0) << "the line is read without its note";
  EXPECT_EQ(get(note_, "text"), "");
  EXPECT_EQ(get(line, "qty"), "20");

  // Notes related back to lines: one step each way, not a loop.
  ASSERT_EQ(_SetRel(note_, line), 0);
  EXPECT_GT(read(1), 0);
  EXPECT_EQ(get(note_, "text"), "first");
  EXPECT_EQ(get(line, "qty"), "10");
  ASSERT_EQ(_SetRel(line, 0), 0);
  put(note_, "text", "stale");
  EXPECT_GT(read(1), 0);
  EXPECT_EQ(get(note_, "text"), "stale");
  ASSERT_EQ(_SetRel(note_, 0), 0);
}

// Every kind of value round-trips through add and read: an ordinary
// record, one of nulls and one of highest values, for a number with
// decimals, a date, a time and each element of an array; the record number
// follows the record in the buffer, big-endian.
TEST_F(Interface, NullAndHighestValuesAndArraysRoundTrip) {
  int32_t t = CreateTable(kSchema, "vals", "", 0, 0, 6);
  ASSERT_GT(t, 0);
  struct Def {
    char const* name;
    int32_t dim, type, length, decimals;
  } const defs[] = {{"id", 0, 10, 9, 0}, {"name", 0, 1, 20, 0}, {"price", 0, 0, 9, 2},
                    {"day", 0, 2, 0, 0}, {"at", 0, 3, 0, 0},    {"vals", 3, 10, 9, 0}};
  for (Def const& d : defs)
    ASSERT_GT(AddTabField(t, d.name, "", d.dim, d.type, 0, d.length, d.decimals, 0, nullptr, nullptr), 0) << d.name;
  index(t, "pk", true, {"id"});
  // The bytes of field `name` (element `e`) in the record buffer.
  auto at = [&](char const* name, int32_t e = 0) {
    s_field const* f = _GetFldPtr(FindDbField(t, name));
    return _GetTabBuff(t) + f->d.offset + e * dbElemSize(f->d.f_itype, f->d.len);
  };
  struct Row {
    int32_t id;
    char const* name;
    int32_t price, day, at, v0, v1, v2;
  } const rows[] = {{1, "widget", 12345, 15000, 1801, 7, 7, 9},
                    {2, "", INT32_MIN, -32768, 0, INT32_MIN, INT32_MIN, INT32_MIN},
                    {3, "zzzz", INT32_MAX, 32766, 43200, INT32_MAX, 0, -5}};
  for (Row const& r : rows) {
    InitRecord(t);
    stlong(r.id, at("id"));
    std::strncpy(at("name"), r.name, 20);
    stlong(r.price, at("price"));
    stshort(r.day, at("day"));
    stshort(r.at, at("at"));
    stlong(r.v0, at("vals", 0));
    stlong(r.v1, at("vals", 1));
    stlong(r.v2, at("vals", 2));
    ASSERT_TRUE(added(AddRecord(t))) << r.id;
  }
  ASSERT_EQ(EndTransaction(), 1);
  EXPECT_EQ(TabNRecords(t), 3);
  for (Row const& r : rows) {
    SCOPED_TRACE(r.id);
    InitRecord(t);
    stlong(r.id, at("id"));
    int32_t n = GetRecord(t, 1, 0, 0);
    ASSERT_GT(n, 0);
    EXPECT_STREQ(at("name"), r.name);
    EXPECT_EQ(ldlong(at("price")), r.price);
    EXPECT_EQ(ldshort(at("day")), r.day);
    EXPECT_EQ(uint16_t(ldshort(at("at"))), r.at);
    EXPECT_EQ(ldlong(at("vals", 0)), r.v0);
    EXPECT_EQ(ldlong(at("vals", 1)), r.v1);
    EXPECT_EQ(ldlong(at("vals", 2)), r.v2);
    unsigned char const* num = reinterpret_cast<unsigned char const*>(_GetTabBuff(t) + _GetTabPtr(t)->d.len);
    EXPECT_EQ((num[0] << 24) | (num[1] << 16) | (num[2] << 8) | num[3], n);
  }
}

}  // namespace
