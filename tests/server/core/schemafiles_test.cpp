// Stray files of open schemas: a server-named file no table claims is
// reported and kept, whether the catalog read back whole or not.
#include <sys/stat.h>

#include <svcatalog/CatalogOps.h>
#include <svcatalog/CatalogTables.h>
#include <svcatalog/SvTable.h>
#include <svcore/SchemaFiles.h>

#include "../catalog/SchemaFixture.h"
#include "CoreFixture.h"

namespace {

class SchemaFilesTest : public coretest::CoreTest {};

// True for anything stat can reach, not only regular files.
bool exists(std::string const& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

TEST_F(SchemaFilesTest, StrayFilesAreKeptWhateverTheCatalog) {
  // The damaged pass adds a member row named "orphan" whose class id uses table number 999, which
  // no table made here has; the schema reopened from it must then report damaged().
  for (bool damaged : {false, true}) {
    SCOPED_TRACE(damaged ? "damaged" : "whole");
    zftest::TempDir dir;
    catalogtest::SchemaEnv env(dir.path());
    SvSchema* s = SvSchema::consSchema(nullptr, String("demo"), String(env.db().c_str()), String(), 0);
    ASSERT_NE(s, nullptr);
    SvTable* t = svcatalog::consTable(nullptr, s, String("T"), String(), 4, 0, 0);
    ASSERT_NE(t, nullptr);
    ASSERT_NE(svcatalog::consField(nullptr, t->tabRep(), 0, String("n"), String(), nullptr, String(), 0, 0,
                                   SvField::INT, 0, ObjectId(), 0, 1, nullptr, nullptr, nullptr, String()),
              nullptr);
    if (damaged) {
      svcatalog::CatalogTable* ft = s->fieldStruct();
      ft->clearRow();
      ft->set(svcatalog::MemberCol::Class, ObjectId(s->classWord(SvSchema::kKindTable), 999));
      ft->set(svcatalog::MemberCol::Name, String("orphan"));
      ASSERT_GE(ft->SvTable::addCurrRecord(nullptr, true, true, -1, nullptr, 0), 0);
    }
    int32_t const id = s->id();
    // The checkpoint and close put everything on disk, so the new SvSchema reads the catalog back
    // from the files.
    catalogtest::SchemaEnv::checkpoint();
    catalogtest::SchemaEnv::closeAll();
    env.addLayout(String("demo"));
    std::string const stray = env.db() + "/demo/_stray.tab";
    dir.write("db/demo/_stray.tab", "x");
    s = new SvSchema(nullptr, String("demo"), id);
    EXPECT_EQ(s->damaged(), damaged);
    zftest::shown().clear();
    // The stray file is reported and kept in both passes, and the files the schema does use stay
    // as well.
    svcore::unlinkUnUsedFiles();
    EXPECT_TRUE(exists(stray));
    EXPECT_TRUE(sawWarning("File " + stray + " belongs to no table of the schema; it is kept."));
    EXPECT_TRUE(exists(env.db() + "/demo/_t.tab"));
    EXPECT_TRUE(exists(env.db() + "/demo/$class.tab"));
    catalogtest::SchemaEnv::closeAll();
  }
}

}  // namespace
