// Record calls as a program sees them under either library: a read of a
// record that must exist, the record stack of a table (push, pop,
// discard), and the creation and modification stamps, made by the library
// or given by the program.
#include "InterfaceFixture.h"

#include <zeph/Proc.h>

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
    t_ = table("stamped", {{"code", 0, 9}, {"cdate", 2, 0}, {"ctime", 3, 0}, {"mdate", 2, 0}, {"mtime", 3, 0}});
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
      {2, {100, 1234, 0, 0}, {200, 1300, 0, 0}}, {5, {21601, -1, 0, 0}, {1, 10, 0, 0}},  // noon of the day before day 0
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
    EXPECT_EQ(date("cdate"), k.created.date);
    EXPECT_EQ(date("mdate"), k.modified.date);
  }
}

}  // namespace
