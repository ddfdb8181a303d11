// A table alias: a second slot over the same table, with its own record
// buffer, cursors and record stack.
#include "InterfaceFixture.h"

using namespace ifacetest;

namespace {

TEST_F(Interface, AnAliasHasItsOwnBufferOverTheSameTable) {
  for (int32_t code : {1, 2, 3, 4}) {
    item(code, code * 10);
    ASSERT_TRUE(added(AddRecord(item_)));
  }
  ASSERT_EQ(EndTransaction(), 1);
  int32_t alias = _CreateAlias(item_);
  ASSERT_GT(alias, 0);
  EXPECT_NE(alias & 0xff00, item_ & 0xff00);
  EXPECT_EQ(alias & 0xff0000, kSchema);
  EXPECT_EQ(_GetTabPtr(alias), _GetTabPtr(item_));
  char* ab = _GetTabBuff(alias);
  ASSERT_NE(ab, nullptr);
  ASSERT_NE(ab, _GetTabBuff(item_));
  // A record added through the alias is found through the table.
  InitRecord(alias);
  put(alias, "code", "1001");
  put(alias, "qty", "7");
  put(alias, "name", "through the alias");
  ASSERT_TRUE(added(AddRecord(alias)));
  ASSERT_EQ(EndTransaction(), 1);
  ASSERT_GT(find(1001), 0);
  EXPECT_EQ(get(item_, "name"), "through the alias");
  // A cursor over the alias fills the alias's buffer only.
  put(item_, "code", "4");
  int32_t c = CreateCursor(alias | 0, 0);
  ASSERT_GT(c, 0);
  std::vector<std::string> seen;
  while (FetchCursor(c) > 0) seen.push_back(get(alias, "code"));
  DeleteCursor(c);
  EXPECT_EQ(seen, (std::vector<std::string>{"1", "2", "3", "4", "1001"}));
  EXPECT_EQ(get(item_, "code"), "4");
  // Each slot keeps its own record stack.
  ASSERT_GT(find(2), 0);
  EXPECT_EQ(PushRecord(item_), 0);
  InitRecord(alias);
  put(alias, "code", "3");
  ASSERT_GT(GetRecord(alias, 1, 0, 0), 0);
  EXPECT_EQ(PushRecord(alias), 0);
  ASSERT_GT(find(4), 0);
  EXPECT_EQ(PopRecord(item_), 1);
  EXPECT_EQ(get(item_, "code"), "2");
  EXPECT_EQ(PopRecord(item_), 0);
  EXPECT_EQ(PopRecord(alias), 1);
  EXPECT_EQ(get(alias, "code"), "3");
  // Closing the schema frees the alias (its slot is free again) and the
  // table keeps its own slot.
  reopen();
  EXPECT_EQ(FindDbTable(kSchema, "item"), item_);
  EXPECT_EQ(TabNRecords(item_), 5);
  EXPECT_EQ(_CreateAlias(item_), alias);
}

}  // namespace

namespace {

// An alias that takes a slot below its table's (the slot of a dropped
// table): the table is still found under its name in its own slot.
TEST_F(Interface, ATableIsFoundInItsOwnSlotNotInItsAliasBelowIt) {
  int32_t const slot1 = item_;
  ASSERT_EQ(DropTable(item_), 0);
  ASSERT_EQ(FindDbTable(kSchema, "note"), note_);
  ASSERT_GT(note_ & 0xff00, slot1 & 0xff00);
  EXPECT_EQ(_CreateAlias(note_), slot1);
  EXPECT_EQ(FindDbTable(kSchema, "note"), note_);
}

}  // namespace
