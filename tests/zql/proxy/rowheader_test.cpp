// The row header's layout of a row: the SQL types it converts and the
// offsets of columns with and without the texts of a row; its output
// settings taken from an engine's statement tree.
#include "RowHeader.h"

#include <gtest/gtest.h>

#include <zfound/Portable.h>

#include <vector>

namespace {

TEST(RowHeader, SqlTypesConvertToColumnTypes) {
  struct {
    int32_t sql, column;
  } const table[] = {{0, 0}, {1, 2}, {2, 4},  {3, 5},  {4, 1},  {5, 3},
                     {8, 8}, {9, 7}, {10, 6}, {6, -1}, {7, -1}, {11, -1}};
  for (auto const& c : table) EXPECT_EQ(RowHeader::convert(c.sql), c.column) << c.sql;
}

TEST(RowHeader, OffsetsCountTextsByWidthWithoutARowAndByLengthWithOne) {
  RowHeader h;
  h.addColumn(int16_t(0), 8, 2, String("n"), 10);   // number: 16
  h.addColumn(int16_t(1), 20, 0, String("t"), 20);  // text: 20 + 4 without a row
  h.addColumn(int16_t(2), 10, 0, String("d"), 10);  // date: 4
  h.addColumn(int16_t(9), 12, 0, String("b"), 12);  // binary object id: 12
  h.addColumn(int16_t(8), 17, 0, String("o"), 17);  // object id: 8
  h.addColumn(int16_t(5), 1, 0, String("l"), 1);    // logical: 4
  ASSERT_EQ(h.getnCols(), 6);
  EXPECT_EQ(h.getColumnType(1), 2);
  EXPECT_EQ(h.offsetField(nullptr, 0), 0);
  EXPECT_EQ(h.offsetField(nullptr, 1), 16);
  EXPECT_EQ(h.offsetField(nullptr, 2), 40);
  EXPECT_EQ(h.offsetField(nullptr, 3), 44);
  EXPECT_EQ(h.offsetField(nullptr, 4), 56);
  EXPECT_EQ(h.storeLength(), 68);
  // A row whose text is empty (its length word alone), holds 3 characters,
  // or is longer than its width.
  for (int32_t len : {0, 3, 45}) {
    std::vector<char> row(200, 0);
    stlong(len, row.data() + 16);
    EXPECT_EQ(h.offsetField(row.data(), 2), 16 + 4 + len);
    EXPECT_EQ(h.offsetField(row.data(), -1), 68 - 24 + 4 + len);
  }
}

TEST(RowHeader, OutputSettingsFromAStatementTree) {
  auto i = [](int32_t v) { return Node::of(v); };
  auto t = [](char const* s) { return Node::of(String(s)); };
  struct Want {
    int32_t type, dest;
    char const* name;
    char const* destName;
    char const* delimiter;
    int32_t graphType;
    bool vertical;
    int32_t width, length;
  };
  struct Case {
    char const* what;
    Node tree;
    Want want;
  } const cases[] = {
      {"default to a file", Node::list({i(0), t(""), i(0), t("out.txt")}), {0, 0, "", "out.txt", "", 0, false, -1, -1}},
      {"report to the printer",
       Node::list({i(2), t("monthly"), i(2), t("")}),
       {2, 2, "monthly", "", "", 0, false, -1, -1}},
      {"delimited", Node::list({i(5), t(""), i(3), t(""), t(";")}), {5, 3, "", "", ";", 0, false, -1, -1}},
      {"graph in full",
       Node::list({i(3), t("g"), i(2), i(1), i(3), i(60), i(20)}),
       {3, 3, "g", "", "", 2, true, 60, 20}},
      {"graph without its size", Node::list({i(3), t("g"), i(1), i(0), i(4)}), {3, 4, "g", "", "", 1, false, -1, -1}},
      {"stream", Node::list({i(1), t("")}), {1, 4, "", "", "", 0, false, -1, -1}},
  };
  for (Case const& k : cases) {
    RowHeader h;
    h.addColumn(int16_t(0), 8, 2, String("n"), 10);
    // Settings of an earlier statement never carry over.
    ASSERT_TRUE(h.initOutput(&cases[3].tree));
    ASSERT_TRUE(h.initOutput(&k.tree)) << k.what;
    EXPECT_EQ(h.outputType(), k.want.type) << k.what;
    EXPECT_STREQ(toCharPtr(h.outputName()), k.want.name) << k.what;
    EXPECT_EQ(h.destType(), k.want.dest) << k.what;
    EXPECT_STREQ(toCharPtr(h.destName()), k.want.destName) << k.what;
    EXPECT_STREQ(toCharPtr(h.delimiter()), k.want.delimiter) << k.what;
    EXPECT_EQ(h.graphType(), k.want.graphType) << k.what;
    EXPECT_EQ(h.graphDirection(), k.want.vertical) << k.what;
    EXPECT_EQ(h.graphWidth(), k.want.width) << k.what;
    EXPECT_EQ(h.graphLength(), k.want.length) << k.what;
    EXPECT_EQ(h.getnCols(), 1) << k.what << ": the columns stay";
  }

  // A tree that is not such a list changes nothing.
  Node const bad[] = {
      i(0),                                                            // not a list
      Node::list({}),                                                  // empty
      Node::list({t("0"), t("")}),                                     // the type is a text
      Node::list({i(0), i(0), i(0), t("f")}),                          // the name is an integer
      Node::list({i(9), t("")}),                                       // no such output type
      Node::list({i(0), t(""), i(0)}),                                 // its destination name missing
      Node::list({i(5), t(""), i(0), t("")}),                          // the delimiter missing
      Node::list({i(2), t(""), t("0"), t("")}),                        // the destination type a text
      Node::list({i(3), t("g"), i(1), i(0)}),                          // the graph's destination missing
      Node::list({i(3), t("g"), i(1), i(0), i(4), i(1), i(2), i(3)}),  // too many
      Node::list({i(1), t(""), i(0)}),                                 // a stream takes nothing further
  };
  RowHeader h;
  Node const kept = Node::list({i(5), t("kept"), i(0), t("f"), t("|")});
  ASSERT_TRUE(h.initOutput(&kept));
  EXPECT_FALSE(h.initOutput(nullptr));
  for (Node const& n : bad) EXPECT_FALSE(h.initOutput(&n)) << &n - bad;
  EXPECT_EQ(h.outputType(), 5);
  EXPECT_STREQ(toCharPtr(h.outputName()), "kept");
  EXPECT_STREQ(toCharPtr(h.destName()), "f");
  EXPECT_STREQ(toCharPtr(h.delimiter()), "|");
}

}  // namespace
