// Record calls of the local library alone: the record operations exported
// for the run-time layer. (The initial values InitRecord gives, defaults
// evaluated over the record, are tested for both libraries in
// tests/dbm/interface.)
#include <dbm/DbInterface.h>
#include <zeph/Dict.h>
#include <zeph/Records.h>

#include <zfound/Message.h>
#include <zfound/Portable.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "SchemaSets.h"
#include "TestSupport.h"

namespace {

using namespace zftest;

class RecordCalls : public ::testing::Test {
protected:
  void SetUp() override {
    startUpOnce("zxdbtest-1.0");
    env_ = std::make_unique<ScopedEnv>("dbase", tmp_.path());
    old_ = displayErrorHandler(recordWarning);
    int32_t s = CreateSchema("shop", "");
    ASSERT_EQ(s, 0x10000);
    t_ = CreateTable(s, "item", "", 0, 0, 5);
    ASSERT_GT(t_, 0);
    // code, a number defaulting to 1 + 1, one defaulting to twice that,
    // a date and a text without defaults.
    ASSERT_GT(AddTabField(t_, "code", "", 0, 0, 0, 9, 0, 0, nullptr, nullptr), 0);
    ASSERT_GT(AddTabField(t_, "two", "", 0, 0, 0, 4, 0, 0, "1 + 1", nullptr), 0);
    ASSERT_GT(AddTabField(t_, "four", "", 0, 0, 0, 4, 0, 0, "two * 2", nullptr), 0);
    ASSERT_GT(AddTabField(t_, "day", "", 0, 2, 0, 0, 0, 0, nullptr, nullptr), 0);
    ASSERT_GT(AddTabField(t_, "name", "", 0, 1, 0, 10, 0, 0, "\"none\"", nullptr), 0);
    int32_t i0 = CreateIndex(t_, "bycode", 1, 0);
    ASSERT_EQ(AddIndField(i0, t_ | 1, 0, 0, 0), 0);
  }
  void TearDown() override {
    EndTransaction();
    CloseAllSchemas();
    displayErrorHandler(old_);
  }
  std::string get(char const* name) {
    char out[64] = {};
    GetFld(FindDbField(t_, name), 0, out, sizeof out);
    return out;
  }

  TempDir tmp_;
  SchemaSetSweep sweep_{tmp_.path()};
  std::unique_ptr<ScopedEnv> env_;
  MsgHandler old_ = nullptr;
  int32_t t_ = 0;
};

// The three record operations under the record calls are exported
// unmangled, and do what the calls above them do.
TEST_F(RecordCalls, RecordOperationsAreExported) {
  RunResult n = runProgram({"nm", "-D", "--defined-only", ZXDB_LIB});
  ASSERT_EQ(n.status, 0);
  for (char const* s : {" T _ReadRecord\n", " T _FindRecord\n", " T _AddRecord\n"})
    EXPECT_NE(n.out.find(s), std::string::npos) << s;

  size_t len = size_t(_GetTabPtr(t_)->d.len);
  std::vector<char> rec(len + 4, 0);
  InitRecord(t_);
  std::memcpy(rec.data(), _GetTabBuff(t_), rec.size());
  stlong(41, rec.data() + 4);
  int32_t n1 = _AddRecord(t_, rec.data());
  ASSERT_GT(n1, 0);
  EXPECT_EQ(EndTransaction(), 1);
  // By number: no index names a slot _AddRecord wrote.
  std::vector<char> out(len + 4, 0);
  EXPECT_EQ(_ReadRecord(this, t_, 0, 0, n1, rec.data(), out.data()), n1);
  EXPECT_EQ(ldlong(out.data() + 4), 41);
  EXPECT_EQ(ldlong(out.data() + len), n1);

  // By key, through index 0, for a record that AddRecord keyed.
  InitRecord(t_);
  stlong(42, _GetTabBuff(t_) + 4);
  int32_t n2 = AddRecord(t_);
  ASSERT_GT(n2, 0);
  std::vector<char> key(len + 4, 0);
  stlong(42, key.data() + 4);
  EXPECT_EQ(_ReadRecord(this, t_, 1, 0, 0, key.data(), out.data()), n2);
  EXPECT_EQ(ldlong(out.data() + 4), 42);
  EXPECT_EQ(_FindRecord(this, t_, 1, 0, key.data()), n2);
  EXPECT_EQ(ldlong(key.data() + len), n2);
  stlong(43, key.data() + 4);
  EXPECT_EQ(_ReadRecord(this, t_, 1, 0, 0, key.data(), out.data()), -1);
}

}  // namespace
