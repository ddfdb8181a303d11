// Renaming a local schema: the directory and the descriptor take the new
// name, the tables and their records come along, and a step that fails or
// is cut short leaves a schema that opens under exactly one of its names.
#include <dbm/DbInterface.h>
#include <zeph/Dict.h>
#include <zeph/Proc.h>
#include <zeph/Records.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>

#include "FaultFs.h"
#include "SchemaSets.h"
#include "TestSupport.h"

using namespace zftest;

namespace {

class RenameSchema : public ::testing::Test {
protected:
  void SetUp() override {
    startUpOnce("zxdbtest-1.0");
    env_ = std::make_unique<ScopedEnv>("dbase", tmp_.path());
    int32_t s = CreateSchema("old", "d");
    ASSERT_EQ(s, 0x10000);
    int32_t t = CreateTable(s, "t", "", 0, 0, 1);
    ASSERT_GT(AddTabField(t, "a", "", 0, 0, 65535, 5, 0, 0, nullptr, nullptr), 0);
    int32_t ix = CreateIndex(t, "primary", 1, 0);
    ASSERT_EQ(AddIndField(ix, t | 1, 0, 0, 0), 0);
    for (int32_t i = 1; i <= 3; ++i) {
      SFld(t | 1, 0, std::to_string(i).c_str());
      ASSERT_GT(AddRecord(t), 0);
    }
    CloseAllSchemas();
  }
  void TearDown() override { CloseAllSchemas(); }

  // The records of t in schema `name` (-1 when it does not open).
  int32_t records(char const* name) {
    CloseAllSchemas();
    int32_t s = OpenSchema(name, 0x10);
    if (s < 0) return -1;
    int32_t t = FindDbTable(s, "t");
    return t < 0 ? -1 : TabNRecords(t);
  }
  bool exists(std::string const& rel) {
    struct stat st {};
    return stat((tmp_.path() + "/" + rel).c_str(), &st) == 0;
  }

  TempDir tmp_;
  SchemaSetSweep sweep_{tmp_.path()};
  std::unique_ptr<ScopedEnv> env_;
};

TEST_F(RenameSchema, MovesTheSchemaWithItsTables) {
  int32_t s = OpenSchema("old", 0x10);
  ASSERT_EQ(s, 0x10000);
  ASSERT_EQ(_RenameSchema(s, "New"), 0);
  EXPECT_STREQ(_GetSchPtr(s)->d.name, "new");
  // Still usable under the new name.
  int32_t t = FindDbTable(s, "t");
  SFld(t | 1, 0, "4");
  EXPECT_GT(AddRecord(t), 0);
  EXPECT_EQ(records("new"), 4);
  EXPECT_EQ(records("old"), -1);
  EXPECT_FALSE(exists("old"));
  EXPECT_FALSE(exists("new/old.sco"));
  EXPECT_FALSE(exists("new/new.scw"));
  EXPECT_TRUE(exists("new/t.tab"));
}

TEST_F(RenameSchema, Refusals) {
  ASSERT_EQ(CreateSchema("other", ""), 0x10000);
  CloseAllSchemas();
  int32_t s = OpenSchema("old", 0x10);
  EXPECT_EQ(_RenameSchema(s, "other"), -1);
  EXPECT_EQ(_io_errno_, 7);
  EXPECT_EQ(_RenameSchema(s, "a/b"), -1);
  EXPECT_EQ(_RenameSchema(s, "old"), 0);
  CloseAllSchemas();
  // Without the design texts loaded it cannot write the descriptor.
  s = OpenSchema("old", 0);
  EXPECT_EQ(_RenameSchema(s, "new"), -1);
  EXPECT_EQ(_io_errno_, 17);
  EXPECT_EQ(records("old"), 3);
}

TEST_F(RenameSchema, AFailedStepLeavesTheOldName) {
  int32_t s = OpenSchema("old", 0x10);
  {
    FaultFs fs;
    fs.failRename(1);
    EXPECT_EQ(_RenameSchema(s, "new"), -1);
    EXPECT_EQ(_io_errno_, 4);
  }
  EXPECT_STREQ(_GetSchPtr(s)->d.name, "old");
  EXPECT_EQ(records("old"), 3);
  EXPECT_EQ(records("new"), -1);
  EXPECT_FALSE(exists("old/new.sco"));
  EXPECT_FALSE(exists("old/new.scw"));
}

TEST_F(RenameSchema, CutShortAfterTheMoveItOpensUnderTheNewName) {
  int32_t s = OpenSchema("old", 0x10);
  {
    // The last step's write of the descriptor fails: the side file stays,
    // as a kill at that point leaves it, and the next open finishes it.
    FaultFs fs;
    fs.failWrite(1, 5, "new/new.sco");
    EXPECT_EQ(_RenameSchema(s, "new"), 0);
  }
  EXPECT_TRUE(exists("new/new.scw"));
  EXPECT_EQ(records("new"), 3);
  EXPECT_FALSE(exists("new/new.scw"));
  EXPECT_EQ(records("old"), -1);
}

}  // namespace
