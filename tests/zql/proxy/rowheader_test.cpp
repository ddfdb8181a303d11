// The row header's layout of a row: the SQL types it converts and the
// offsets of columns with and without the texts of a row.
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

}  // namespace
