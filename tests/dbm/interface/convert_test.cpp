// Building an index over a loaded table, converting a table to a new
// definition and copying one into another, as a program sees them under
// either library: every row is found through the new index, a conversion
// keeps every row under its number, a definition that adds only an index
// has that index built, a conversion refused for a field of another type
// leaves the table whole, and a copy keeps numbers in fields of more
// decimals.
#include "InterfaceFixture.h"

#include <zfound/Portable.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace ifacetest;

namespace {

std::vector<std::string>& progressSeen() {
  static std::vector<std::string> seen;
  return seen;
}
std::string& messageSeen() {
  static std::string seen;
  return seen;
}
void progress(char const* text) { progressSeen().push_back(text ? text : ""); }
// Answers 1: a field that changes stops the conversion.
int32_t message(char const* text) {
  messageSeen() = text ? text : "";
  return 1;
}

class Convert : public Interface {
protected:
  static constexpr int32_t kRows = 1000;

  // Table `name`: id (unique index "pk"), name (text of `nameLen`, or a
  // date), and with `byName` an index "byname" on name.
  int32_t big(char const* name, int32_t nameLen, bool byName, int32_t nameType = 1) {
    int32_t t = table(name, {{"id", 10, 9}, {"name", nameType, nameLen}});
    if (t <= 0) return -1;
    index(t, "pk", true, {"id"});
    if (byName) index(t, "byname", false, {"name"});
    return t;
  }
  static std::string nameOf(int32_t id) {
    char n[16];
    std::snprintf(n, sizeof n, "n%05d", int(id));
    return n;
  }
  // How many rows index `ix` finds by their name under their own number.
  int32_t foundByName(int32_t t, int32_t ix) {
    int32_t found = 0;
    for (int32_t id = 1; id <= kRows; ++id) {
      InitRecord(t);
      put(t, "name", nameOf(id));
      if (FindRecord(ix, 1, 0) == recnos_[size_t(id)]) ++found;
      FreeRecord(ix, 1, 0);
    }
    return found;
  }

  std::vector<int32_t> recnos_ = std::vector<int32_t>(kRows + 1);
};

TEST_F(Convert, IndexBuildsAndConversionsKeepEveryRow) {
  int32_t t = big("big", 10, false);
  ASSERT_GT(t, 0);
  BeginTransaction();
  for (int32_t id = 1; id <= kRows; ++id) {
    InitRecord(t);
    put(t, "id", std::to_string(id));
    put(t, "name", nameOf(id));
    recnos_[size_t(id)] = AddRecordTest(t);
    ASSERT_GT(recnos_[size_t(id)], 0) << id;
  }
  ASSERT_EQ(EndTransaction(), 1);

  // A new index built over the loaded rows finds every one.
  int32_t ix = CreateIndex(t, "byname", 0, 0);
  ASSERT_GT(ix, 0);
  ASSERT_EQ(AddIndField(ix, FindDbField(t, "name"), 0, 0, 0), 0);
  EXPECT_GE(BuildIndex(ix, 0), 0);
  EXPECT_EQ(foundByName(t, ix), kRows);

  // Widened: the rows are copied into the new definition, which takes the
  // old table's name and handle, every row under its number.
  int32_t wide = big("big2", 20, false);
  ASSERT_GT(wide, 0);
  messageSeen().clear();
  progressSeen().clear();
  ASSERT_EQ(ConvertTable(t, wide, 1, 0, message, progress, 0, 0, 0), 0) << messageSeen();
  EXPECT_EQ(progressSeen(), std::vector<std::string>{"Converting table big."});
  EXPECT_EQ(FindDbTable(kSchema, "big"), t);
  EXPECT_EQ(FindDbTable(kSchema, "big2"), -1);
  EXPECT_EQ(_GetFldPtr(FindDbField(t, "name"))->d.len, 20);
  EXPECT_EQ(TabNRecords(t), kRows);
  int32_t same = 0;
  for (int32_t id = 1; id <= kRows; ++id) {
    InitRecord(t);
    put(t, "id", std::to_string(id));
    if (GetRecord(t, 1, 0, 0) == recnos_[size_t(id)] && get(t, "name") == nameOf(id)) ++same;
  }
  EXPECT_EQ(same, kRows);

  // Only an index more: the index is built, nothing else moves.
  int32_t more = big("big3", 20, true);
  ASSERT_GT(more, 0);
  progressSeen().clear();
  ASSERT_EQ(ConvertTable(t, more, 0, 0, message, progress, 0, 0, 0), 0) << messageSeen();
  EXPECT_EQ(progressSeen(), std::vector<std::string>{"Building index byname of table big."});
  EXPECT_EQ(FindDbTable(kSchema, "big"), t);
  int32_t byName = FindDbIndex(t, "byname");
  ASSERT_GT(byName, 0);
  EXPECT_EQ(foundByName(t, byName), kRows);

  // A text become a date is said to the message function, whose answer
  // stops the conversion; the table keeps every row. The client library
  // drops the new table on that answer (kLib.refusedConversionDropsNew).
  int32_t refused = big("big4", 0, false, 2);
  ASSERT_GT(refused, 0);
  messageSeen().clear();
  EXPECT_EQ(ConvertTable(t, refused, 0, 0, message, progress, 0, 0, 0), -1);
  EXPECT_FALSE(messageSeen().empty());
  if (!kLib.refusedConversionDropsNew) {
    EXPECT_EQ(DeleteTable(refused), 0);
  }
  EXPECT_EQ(FindDbTable(kSchema, "big4"), -1);
  EXPECT_EQ(FindDbTable(kSchema, "big"), t);
  EXPECT_EQ(TabNRecords(t), kRows);
  EXPECT_EQ(_GetFldPtr(FindDbField(t, "name"))->d.len, 20);
}

// Bit 0 of ConvertTable's flags forces a conversion that loses what the
// records hold; other bits (the schema compiler passes 256) do not: a
// shorter field is said to the message function and the table keeps its
// form and rows until the flags ask for force. A forced conversion is
// what the next open (a new start of the server) finds.
TEST_F(Convert, OnlyBitZeroOfTheFlagsForcesALosingConversion) {
  int32_t t = big("big", 10, false);
  ASSERT_GT(t, 0);
  BeginTransaction();
  for (int32_t id = 1; id <= 20; ++id) {
    InitRecord(t);
    put(t, "id", std::to_string(id));
    put(t, "name", nameOf(id));
    ASSERT_TRUE(added(AddRecord(t))) << id;
  }
  ASSERT_EQ(EndTransaction(), 1);
  for (int32_t flags : {256, 257}) {
    SCOPED_TRACE(flags);
    int32_t narrow = big("narrow", 4, false);
    ASSERT_GT(narrow, 0);
    messageSeen().clear();
    int32_t const r = ConvertTable(t, narrow, flags, 0, message, progress, 0, 0, 0);
    if (flags & 1) {
      EXPECT_EQ(r, 0) << messageSeen();
    } else {
      EXPECT_EQ(r, -1);
      EXPECT_FALSE(messageSeen().empty());
      if (!kLib.refusedConversionDropsNew) {
        EXPECT_EQ(DeleteTable(narrow), 0);
      }
      EXPECT_EQ(_GetFldPtr(FindDbField(t, "name"))->d.len, 10);
    }
    EXPECT_EQ(TabNRecords(t), 20);
  }
  reopen(true);
  t = FindDbTable(kSchema, "big");
  ASSERT_GT(t, 0);
  EXPECT_EQ(_GetFldPtr(FindDbField(t, "name"))->d.len, 4);
  int32_t found = 0;
  for (int32_t id = 1; id <= 20; ++id) {
    InitRecord(t);
    put(t, "id", std::to_string(id));
    if (GetRecord(t, 1, 0, 0) > 0 && get(t, "name") == nameOf(id).substr(0, 4)) ++found;
  }
  EXPECT_EQ(found, 20);
}

// CopyTable copies field by field: a number into a field of more decimals
// keeps its value (the buffer form grows by the factor), a text into a
// wider field keeps its text, and a field the source lacks stays null.
TEST_F(Convert, CopyTableKeepsNumbersInFieldsOfMoreDecimals) {
  auto priced = [&](char const* name, int32_t decimals, bool extra) {
    int32_t t = CreateTable(kSchema, name, "", 0, 0, extra ? 4 : 3);
    if (t <= 0) return -1;
    if (AddTabField(t, "code", "", 0, 0, 0, 9, 0, 0, nullptr, nullptr) < 0 ||
        AddTabField(t, "name", "", 0, 1, 0, extra ? 20 : 10, 0, 0, nullptr, nullptr) < 0 ||
        AddTabField(t, "price", "", 0, 0, 0, 9, decimals, 0, nullptr, nullptr) < 0)
      return -1;
    if (extra && AddTabField(t, "extra", "", 0, 0, 0, 9, 0, 0, nullptr, nullptr) < 0) return -1;
    index(t, "bycode", true, {"code"});
    return t;
  };
  int32_t from = priced("item1", 1, false);
  ASSERT_GT(from, 0);
  BeginTransaction();
  for (int32_t k = 1; k <= 12; ++k) {
    InitRecord(from);
    put(from, "code", std::to_string(k));
    put(from, "name", nameOf(k));
    stlong(k * 10 + 5, _GetTabBuff(from) + _GetFldPtr(FindDbField(from, "price"))->d.offset);
    ASSERT_TRUE(added(AddRecord(from))) << k;
  }
  ASSERT_EQ(EndTransaction(), 1);
  int32_t to = priced("wide", 3, true);
  ASSERT_GT(to, 0);
  uint32_t* eq = kLib.tabEquiv ? GetTabEquiv(to, from) : nullptr;
  EXPECT_EQ(CopyTable(to, from, eq, 1), 12);
  if (eq) def_Free(eq, __FILE__, __LINE__);
  EndTransaction();
  int32_t const priceAt = _GetFldPtr(FindDbField(to, "price"))->d.offset;
  for (int32_t k = 1; k <= 12; ++k) {
    InitRecord(to);
    put(to, "code", std::to_string(k));
    ASSERT_GT(GetRecord(to, 1, 0, 0), 0) << k;
    EXPECT_EQ(ldlong(_GetTabBuff(to) + priceAt), (k * 10 + 5) * 100) << k;
    EXPECT_EQ(get(to, "name"), nameOf(k));
    EXPECT_EQ(get(to, "extra"), "") << k;
  }
}

// Rebuilding a table's only index: with no rows there is nothing to build
// (0); with rows the local library builds it from its records, the server
// has no other index to walk them through and says so (kLib.buildsAlone);
// the index still finds every record.
TEST_F(Interface, RebuildingATablesOnlyIndex) {
  int32_t t = table("alone", {{"id", 10, 9}});
  ASSERT_GT(t, 0);
  int32_t pk = index(t, "pk", true, {"id"});
  ASSERT_GE(pk, 0);
  EXPECT_EQ(BuildIndex(pk, 0x80), 0) << "no rows: nothing to build";
  InitRecord(t);
  put(t, "id", "7");
  ASSERT_GT(AddRecordTest(t), 0);
  EndTransaction();
  EXPECT_EQ(BuildIndex(pk, 0x80), kLib.buildsAlone ? 1 : -1);
  int32_t c = CreateCursor(pk, 0);
  ASSERT_GT(c, 0);
  std::vector<std::string> ids;
  while (FetchCursor(c) > 0) ids.push_back(get(t, "id"));
  DeleteCursor(c);
  EXPECT_EQ(ids, std::vector<std::string>{"7"});
  EXPECT_EQ(DropSchema(kSchema), 0);
}

}  // namespace
