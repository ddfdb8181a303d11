// Random adds, replacements and deletes under either library, checked
// against a model in memory: by key, by a walk through the non-unique
// index, and by cursors in both directions over both indexes.
#include <zfound/Message.h>
#include <zfound/Portable.h>

#include <algorithm>
#include <climits>
#include <map>
#include <random>

#include "InterfaceFixture.h"

using namespace ifacetest;

namespace {

// Without caches, with record and node caches, and with the record cache
// in window mode (the client library takes the cache calls and caches
// nothing). Each write outside a transaction commits alone: a refused one
// (a key that is there, or none to delete) changes nothing, and where a
// write answers no record number the refusal ends its own transaction.
TEST_F(Interface, RandomChangesMatchTheModel) {
  MsgHandler quiet = displayErrorHandler(recordWarning);
  for (int32_t cacheMode : {0, 1, 2}) {
    SCOPED_TRACE(cacheMode);
    std::string const name = "model" + std::to_string(cacheMode);
    int32_t t = table(name.c_str(), {{"code", 0, 9}, {"grp", 0, 9}, {"val", 0, 9}});
    ASSERT_GT(t, 0);
    index(t, "bycode", true, {"code"});
    index(t, "bygrp", false, {"grp"});
    if (cacheMode) {
      ASSERT_EQ(SetDataCache(t, 1, cacheMode == 2 ? 0x1000 : 0), 0);
      ASSERT_EQ(SetIndexCache(t, 3), 0);
      ASSERT_EQ(SetIndexCache(t | 1, 2), 0);
    }
    // The fields' places in the record buffer, which is looked up at each
    // use: the local library writes the new table's design at the end of
    // the first write's transaction and opens the schema again, with new
    // buffers.
    int32_t const at[3] = {_GetFldPtr(t | 1)->d.offset, _GetFldPtr(t | 2)->d.offset, _GetFldPtr(t | 3)->d.offset};
    auto value = [&](int32_t k) { return ldlong(_GetTabBuff(t) + at[k]); };
    auto set = [&](int32_t code, int32_t grp, int32_t val) {
      InitRecord(t);
      char* buf = _GetTabBuff(t);
      stlong(code, buf + at[0]);
      stlong(grp, buf + at[1]);
      stlong(val, buf + at[2]);
    };
    std::mt19937 rng(7);
    std::map<int32_t, std::pair<int32_t, int32_t>> model;  // code -> grp, val
    for (int step = 0; step < 3000; ++step) {
      int32_t code = int32_t(rng() % 700), grp = int32_t(rng() % 20), op = int32_t(rng() % 3);
      set(code, grp, step);
      if (op == 0) {
        int32_t n = AddRecord(t);
        if (kLib.writesGiveNumber) {
          EXPECT_EQ(n > 0, !model.count(code)) << step;
        } else {
          EXPECT_EQ(n, 0) << step;
        }
        if (!model.count(code)) model[code] = {grp, step};
      } else if (op == 1) {
        EXPECT_TRUE(added(PutRecord(t))) << step;
        model[code] = {grp, step};
      } else {
        int32_t n = DelRecord(t);
        if (kLib.writesGiveNumber) {
          EXPECT_EQ(n > 0, model.count(code) == 1) << step;
        } else {
          EXPECT_EQ(n, 0) << step;
        }
        model.erase(code);
      }
      if (step % 500 == 0) EndTransaction();
    }
    EndTransaction();
    EXPECT_EQ(TabNRecords(t), int32_t(model.size()));
    if (kLib.checksFiles) {
      EXPECT_EQ(_DbVerifyConsist("t", 1, t), 0);
      EXPECT_EQ(_DbVerifyConsist("t", 1, t | 1), 0);
    }
    for (auto const& [code, gv] : model) {
      set(code, 0, 0);
      ASSERT_GT(GetRecord(t, 1, 0, 0), 0) << code;
      EXPECT_EQ(value(1), gv.first);
      EXPECT_EQ(value(2), gv.second);
    }
    // Walk the non-unique index from its first key: every record once, in
    // order.
    int32_t seen = 0, last = INT32_MIN;
    for (int32_t n = GetRecord(t | 1, 8, 0, 0); n > 0 && seen <= int32_t(model.size());
         n = GetRecord(t | 1, 2 | 0x40, 0, 0)) {
      EXPECT_GE(value(1), last);
      last = value(1);
      ++seen;
    }
    EXPECT_EQ(seen, int32_t(model.size()));
    // Cursors over both indexes, in blocks of 9 where the program sets
    // the block: the model's order forward, the same backward, and the
    // table's count.
    std::vector<int32_t> codes;
    for (auto const& e : model) codes.push_back(e.first);
    for (int32_t idx : {0, 1}) {
      int32_t h = CreateCursor(t | idx, 0);
      ASSERT_GT(h, 0);
      if (kLib.programBlocks) _GetCursorPtr(h)->capacity = std::min(9, _GetCursorPtr(h)->capacity);
      std::vector<int32_t> fwd, back;
      int32_t lastGrp = INT32_MIN;
      while (FetchCursor(h) > 0) {
        fwd.push_back(value(0));
        if (idx == 1) {
          EXPECT_GE(value(1), lastGrp);
        }
        lastGrp = value(1);
      }
      EXPECT_EQ(CountCursor(h), TabNRecords(t));
      while (FetchCursorPrev(h) > 0) back.insert(back.begin(), value(0));
      EXPECT_EQ(back, fwd);
      if (idx == 1) std::sort(fwd.begin(), fwd.end());
      EXPECT_EQ(fwd, codes);
      DeleteCursor(h);
    }
  }
  displayErrorHandler(quiet);
}

}  // namespace
