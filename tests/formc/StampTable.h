// Table "stamp" over the design calls of the database interface, for the
// tests of the length verification: whichever library links the test
// (the server's client or the local one) makes it.
#pragma once

#include <gtest/gtest.h>

#include <dbm/DbInterface.h>
#include <zeph/Dict.h>
#include <zeph/Proc.h>

namespace formctest {

// Adds table "stamp" to schema `s`: code N(4), the key of index "bycode",
// a date "since" of 8, a time "at" of 6, a logical "ok" of 4 positions and
// the creation date "cdate" (a stamp field, by its name). `ix` receives the index, which is left to the caller to
// complete or close.
inline void addStampTable(int32_t s, int32_t& ix) {
  int32_t t = CreateTable(s, "stamp", "", 0, 0, 5);
  ASSERT_GT(t, 0) << _io_errno_;
  ASSERT_GT(AddTabField(t, "code", "", 0, 0, 0, 4, 0, 0, nullptr, nullptr), 0);
  ASSERT_GT(AddTabField(t, "since", "", 0, 2, 0, 8, 0, 0, nullptr, nullptr), 0);
  ASSERT_GT(AddTabField(t, "at", "", 0, 3, 0, 6, 0, 0, nullptr, nullptr), 0);
  ASSERT_GT(AddTabField(t, "ok", "", 0, 5, 0, 4, 0, 0, nullptr, nullptr), 0);
  ASSERT_GT(AddTabField(t, "cdate", "", 0, 2, 0, 8, 0, 0, nullptr, nullptr), 0);
  ix = CreateIndex(t, "bycode", 1, 0);
  ASSERT_GE(ix, 0);
  ASSERT_EQ(AddIndField(ix, FindDbField(t, "code"), 0, 0, 0), 0);
}

}  // namespace formctest
