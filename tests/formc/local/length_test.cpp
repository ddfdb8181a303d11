// The compiler's length verification against a dictionary whose date, time
// and logical fields have lengths. A server keeps no length for those types
// (they describe themselves with length 0, as the schema compiler makes
// them), so only a schema of the local library, made through the design
// calls, gives one: the compiler runs in this process over that library.
#include <dbm/DbInterface.h>
#include <zeph/Dict.h>
#include <zeph/Proc.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "FormcSupport.h"
#include "SchemaSets.h"
#include "StampTable.h"

namespace formctest {
namespace {

class LocalLengths : public ::testing::Test {
protected:
  void SetUp() override {
    zftest::startUpOnce("formclocal-1.0");
    dbase_ = std::make_unique<zftest::ScopedEnv>("dbase", work_.path());
    // Schema "flen": a date of 8, a time of 6 and a logical of 4 positions.
    int32_t s = CreateSchema("flen", "Field lengths");
    ASSERT_GE(s, 0) << _io_errno_;
    int32_t ix = -1;
    ASSERT_NO_FATAL_FAILURE(addStampTable(s, ix));
    ASSERT_EQ(CloseSchema(s), 0);
  }
  void TearDown() override { CloseAllSchemas(); }

  struct Run {
    int32_t result;
    std::string messages;
  };
  // Compiles `source` as "e.fm" beside the schema, with the C header asked
  // for: its result and every message it printed.
  Run compile(std::string const& source) {
    work_.write("e.fm", source);
    Run r{-1, ""};
    FILE* out = std::tmpfile();
    EXPECT_NE(out, nullptr);
    if (out == nullptr) return r;
    r.result = compileInProcess(work_, work_.path(), "e.fm", 1, out);
    CloseAllSchemas();
    std::rewind(out);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, out)) > 0) r.messages.append(buf, n);
    std::fclose(out);
    return r;
  }

  Work work_;
  zftest::SchemaSetSweep sweep_{work_.path()};
  std::unique_ptr<zftest::ScopedEnv> dbase_;
};

// A date, time or logical field shorter than its database field is refused
// on the line where the checks run, and leaves no outputs.
TEST_F(LocalLengths, AShorterDateTimeOrLogicalFieldIsRefused) {
  struct Case {
    char const* what;
    std::string source;
  };
  std::vector<Case> const cases = {
      {"date", "__/__/__\n%form\nuse flen;\n%fields\nd: stamp.since;\n"},
      {"time", "__:__\n%form\nuse flen;\n%fields\na: stamp.at;\n"},
      {"logical", "__?\n%form\nuse flen;\n%fields\no: stamp.ok;\n"},
  };
  for (Case const& c : cases) {
    Run r = compile(c.source);
    EXPECT_EQ(r.result, -1) << c.what;
    EXPECT_TRUE(has(r.messages, "\"e.fm\", line 6, (E_BAD_FM_LEN): Field ")) << c.what << "\n" << r.messages;
    EXPECT_FALSE(has(r.messages, "Message not found")) << r.messages;
    EXPECT_FALSE(work_.exists("e.fmo")) << c.what;
    EXPECT_FALSE(work_.exists("e.fmh")) << c.what;
  }
}

// As long as the database field, or display-only or skipped, it compiles:
// a field that is never entered takes the database field's length.
TEST_F(LocalLengths, AFieldAsLongOrNeverEnteredCompiles) {
  struct Case {
    char const* what;
    std::string source;
    uint16_t length;
  };
  std::vector<Case> const cases = {
      {"date of 8", "__/__/____\n%form\nuse flen;\n%fields\nd: stamp.since;\n", 8},
      {"time of 6", "__:__:__\n%form\nuse flen;\n%fields\na: stamp.at;\n", 6},
      {"display-only date", "__/__/__\n%form\nuse flen;\n%fields\nd: stamp.since, display only;\n", 8},
      {"skipped time", "__:__ ____.\n%form\nuse flen;\n%fields\na: stamp.at, skip;\nc: stamp.code;\n", 6},
      // A stamp field is skipped by the final checks, never entered.
      {"stamp date", "__/__/__\n%form\nuse flen;\n%fields\nd: stamp.cdate;\n", 8},
  };
  for (Case const& c : cases) {
    Run r = compile(c.source);
    EXPECT_EQ(r.result, 0) << c.what << "\n" << r.messages;
    EXPECT_FALSE(has(r.messages, "E_BAD_FM_LEN")) << c.what;
    FormFile f = work_.load("e.fmo");
    ASSERT_FALSE(f.fields.empty()) << c.what;
    EXPECT_EQ(f.fields[0].length, c.length) << c.what;
  }
}

// A field bound to a stamp field is never entered: unless it is
// display-only it is skipped (and so not required), whatever order its
// attributes come in, after every declaration of the form.
TEST_F(LocalLengths, AStampFieldIsSkippedUnlessDisplayOnly) {
  struct Case {
    char const* decl;
    uint32_t flags;  // of skip, display only and required
  };
  std::vector<Case> const cases = {
      {"c: stamp.cdate;", kFmSkip},
      {"c: stamp.cdate, display only;", kFmDisplayOnly},
      {"c: display only, stamp.cdate;", kFmDisplayOnly},
      {"c: stamp.cdate, not null;", kFmSkip},
      {"c: stamp.since;", 0},  // no stamp
  };
  for (Case const& c : cases) {
    Run r = compile(std::string("__/__/____\n%form\nuse flen;\n%fields\n") + c.decl + "\n");
    EXPECT_EQ(r.result, 0) << c.decl << "\n" << r.messages;
    FormFile f = work_.load("e.fmo");
    ASSERT_FALSE(f.fields.empty()) << c.decl;
    EXPECT_EQ(f.fields[0].flags & (kFmSkip | kFmDisplayOnly | kFmRequired), c.flags) << c.decl;
  }
}

}  // namespace
}  // namespace formctest
