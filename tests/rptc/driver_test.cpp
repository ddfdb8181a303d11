// The compiler as a process: its command line, the names it accepts, the
// outputs per source, the header kept when unchanged, and no outputs left
// behind by a failed file.
#include "RptcSupport.h"

#include <zfound/SourceText.h>

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <fstream>

namespace rptctest {
namespace {

char const* const kGood = "%z(a, b)\n___.__ ___\n%fields\na;\nb;\n";
char const* const kBad = "%z(a, b)\n___.__ ___\n%report\nflength 3;\n";

bool exists(std::string const& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

class Driver : public ::testing::Test {
protected:
  void SetUp() override { zftest::startUpOnce("rptctest-1.0"); }
  zftest::RunResult run(std::vector<std::string> args) {
    args.insert(args.begin(), "-b");
    return runRptc(args, dir_.path());
  }
  std::string file(std::string const& name) const { return dir_.file(name); }
  zftest::TempDir dir_;
};

// The compiled report and the header are written under new names and put
// in place whole: a link at their names, to a file or to none, is replaced;
// the file it names is neither written nor made.
TEST_F(Driver, AnOutputIsNeverWrittenThroughALinkAtItsName) {
  dir_.write("x.rp", kGood);
  dir_.write("kept/precious", "precious\n");
  for (char const* target : {"kept/precious", "kept/none"}) {
    SCOPED_TRACE(target);
    for (char const* out : {"x.rpo", "x.rph"}) {
      unlink(file(out).c_str());
      ASSERT_EQ(symlink(file(target).c_str(), file(out).c_str()), 0) << out;
    }
    zftest::RunResult r = run({"-h", "x"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (char const* out : {"x.rpo", "x.rph"}) {
      struct stat st {};
      ASSERT_EQ(lstat(file(out).c_str(), &st), 0) << out;
      EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_size > 0) << out << " is not the output";
    }
  }
  EXPECT_EQ(zftest::readFile(file("kept/precious")), "precious\n");
  EXPECT_FALSE(exists(file("kept/none")));
}

TEST_F(Driver, SeveralSourcesAreAnnouncedAndCompiled) {
  dir_.write("a.rp", kGood);
  dir_.write("b.rp", kGood);
  zftest::RunResult r = run({"a", "b.rp"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.err, "a.rp:\n")) << r.err;
  EXPECT_TRUE(has(r.err, "b.rp:\n")) << r.err;
  EXPECT_TRUE(exists(file("a.rpo")));
  EXPECT_TRUE(exists(file("b.rpo")));
  EXPECT_FALSE(exists(file("a.rph")));
  // One source is not announced.
  r = run({"a.rp"});
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(has(r.err, "a.rp:")) << r.err;
}

TEST_F(Driver, OutputsAreNamedAfterTheSourceInTheCurrentDirectory) {
  dir_.write("src/x.RP", kGood);
  zftest::RunResult r = run({"-h", "src/x.RP"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(exists(file("x.RPo")));
  EXPECT_TRUE(exists(file("x.RPh")));
  EXPECT_FALSE(exists(file("src/x.RPo")));
  EXPECT_TRUE(has(zftest::readFile(file("x.RPh")), "RP_X_CHKSUM"));
  // A name that is no C identifier is made one in the checksum's name.
  dir_.write("pay-roll.rp", kGood);
  r = run({"-h", "pay-roll.rp"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(zftest::readFile(file("pay-roll.rph")), "# define RP_PAY_ROLL_CHKSUM ((Int) 0x0005)\n"));
}

TEST_F(Driver, BadNamesAreSkippedWithoutFailing) {
  dir_.write("abcdefghi.rp", kGood);
  dir_.write("abcdefghi", kGood);
  dir_.write("a.txt", kGood);
  zftest::RunResult r = run({"abcdefghi.rp", "abcdefghi", "a.txt"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.err, "the name abcdefghi.rp is longer than 8 characters")) << r.err;
  EXPECT_TRUE(has(r.err, "the name abcdefghi is longer than 8 characters")) << r.err;
  EXPECT_TRUE(has(r.err, "a.txt does not end in .rp or .RP")) << r.err;
  EXPECT_FALSE(exists(file("abcdefghi.rpo")));
  // An argument of 128 characters or more is refused, never copied whole.
  std::string longArg = std::string(120, 'd') + "/a.rp";
  r = run({longArg + "xxxx"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "128 characters or longer")) << r.err;
}

TEST_F(Driver, UsageAndUnopenableSources) {
  zftest::RunResult r = run({});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "Usage: rptc")) << r.err;
  r = run({"-x", "a.rp"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "Usage: rptc")) << r.err;
  // Help is an answer on standard output that says what each letter does.
  for (char const* ask : {"-?", "--help"}) {
    r = run({ask});
    EXPECT_EQ(r.status, 0) << ask << r.err;
    EXPECT_EQ(r.out.rfind("Usage: rptc ", 0), 0u) << ask << r.out;
    EXPECT_TRUE(has(r.out, "\n  -h   write the C header (.rph) of every report\n")) << r.out;
  }
  r = run({"-D", "nosuch.rp"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "cannot open nosuch.rp")) << r.err;
  EXPECT_FALSE(exists(file("nosuch.rpo")));
}

// Only a regular file of at most 16 MiB is a source: a directory, a link
// to an endless device or to the program's own input, and a larger file are
// refused before anything is compiled or made.
TEST_F(Driver, ASourceIsARegularFileOfBoundedSize) {
  zftest::makeRefusedSources(dir_.path(), "rp", int64_t(kMaxSourceText) + 1);
  struct Case {
    char const* name;
    char const* err;
  };
  for (Case const& c :
       std::vector<Case>{{"dir", "rptc: cannot open dir.rp.\n"},
                         {"zero", "rptc: cannot open zero.rp.\n"},
                         {"stdin", "rptc: cannot open stdin.rp.\n"},
                         {"big", "rptc: big.rp is larger than 16777216 bytes: it is not compiled.\n"}}) {
    zftest::RunResult r = run({c.name});
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_FALSE(exists(file(std::string(c.name) + ".rpo"))) << c.name;
  }
}

// A source that holds nothing (or white space alone) is refused as every
// compiler refuses it, and nothing is written.
TEST_F(Driver, ASourceHoldingNothingIsRefused) {
  dir_.write("empty.rp", "");
  dir_.write("blank.rp", " \n\t\n\n");
  for (char const* name : {"empty", "blank"}) {
    zftest::RunResult r = run({std::string(name) + ".rp"});
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_EQ(r.err, std::string("rptc: ") + name + ".rp holds nothing to compile: it is not compiled.\n") << name;
    EXPECT_FALSE(exists(file(std::string(name) + ".rpo"))) << name;
  }
}

TEST_F(Driver, AnUnchangedHeaderKeepsItsTime) {
  dir_.write("pay.rp", kGood);
  ASSERT_EQ(run({"-h", "pay.rp"}).status, 0);
  std::string header = file("pay.rph");
  struct utimbuf old = {1000000000, 1000000000};
  ASSERT_EQ(utime(header.c_str(), &old), 0);
  ASSERT_EQ(run({"-h", "pay.rp"}).status, 0);
  struct stat st;
  ASSERT_EQ(stat(header.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1000000000);
  // A changed report rewrites it.
  dir_.write("pay.rp", "%z(a, b, c)\n___.__ ___ ___\n%fields\na;\nb;\nc;\n");
  ASSERT_EQ(run({"-h", "pay.rp"}).status, 0);
  ASSERT_EQ(stat(header.c_str(), &st), 0);
  EXPECT_NE(st.st_mtime, 1000000000);
  EXPECT_TRUE(has(zftest::readFile(header), "# define C "));
}

TEST_F(Driver, AFailedFileLeavesNoOutputs) {
  dir_.write("pay.rp", kGood);
  ASSERT_EQ(run({"pay.rp"}).status, 0);
  ASSERT_TRUE(exists(file("pay.rpo")));
  dir_.write("pay.rp", kBad);
  zftest::RunResult r = run({"-h", "pay.rp"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "\"pay.rp\", line 4, (SYNTAX): Syntax error.")) << r.err;
  EXPECT_FALSE(exists(file("pay.rpo")));
  EXPECT_FALSE(exists(file("pay.rph")));
  // Nothing else is left in the directory either.
  std::string listing = zftest::runProgram({"/bin/ls", "-A", dir_.path()}).out;
  EXPECT_EQ(listing, "pay.rp\n");
  // The next file is still compiled; the status tells of the failure.
  dir_.write("ok.rp", kGood);
  r = run({"pay.rp", "ok.rp"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(exists(file("ok.rpo")));
}

TEST_F(Driver, AHeaderWrittenByAFailedRunIsRemovedAnOlderOneKeptWithoutH) {
  // The compiled report cannot take its name (a directory holds it), after
  // the header was written.
  dir_.write("pay.rpo/keep", "");
  dir_.write("pay.rp", "%z(a)\n___\n%report\nlanguage \"C\";\n%fields\na;\n");
  zftest::RunResult r = run({"pay.rp"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "Cannot write pay.rpo.")) << r.err;
  EXPECT_FALSE(exists(file("pay.rph")));
  // An unchanged header from an earlier run was not written by this one:
  // without -h it stays.
  ASSERT_EQ(std::rename(file("pay.rpo").c_str(), file("away").c_str()), 0);
  ASSERT_EQ(run({"pay.rp"}).status, 0);
  ASSERT_EQ(std::remove(file("pay.rpo").c_str()), 0);
  ASSERT_EQ(std::rename(file("away").c_str(), file("pay.rpo").c_str()), 0);
  r = run({"pay.rp"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(exists(file("pay.rph")));
}

// With -h a file that fails loses its header too, one an earlier run wrote
// included, whether the source has an error or an output cannot be written.
TEST_F(Driver, WithHAFailedFileLosesAnOlderHeader) {
  struct Case {
    char const* what;
    char const* failing;  // the source of the failing run
    bool blockRpo;        // a directory takes the compiled report's name
  } const cases[] = {
      {"syntax error", kBad, false},
      {"unwritable compiled report", kGood, true},
  };
  for (Case const& c : cases) {
    dir_.write("pay.rp", kGood);
    ASSERT_EQ(run({"-h", "pay.rp"}).status, 0) << c.what;
    ASSERT_TRUE(exists(file("pay.rph"))) << c.what;
    if (c.blockRpo) {
      ASSERT_EQ(std::remove(file("pay.rpo").c_str()), 0);
      dir_.write("pay.rpo/keep", "");
    }
    dir_.write("pay.rp", c.failing);
    EXPECT_EQ(run({"-h", "pay.rp"}).status, 1) << c.what;
    EXPECT_FALSE(exists(file("pay.rph"))) << c.what;
    if (c.blockRpo) {
      ASSERT_EQ(std::remove(file("pay.rpo/keep").c_str()), 0);
      ASSERT_EQ(std::remove(file("pay.rpo").c_str()), 0);
    }
  }
}

TEST_F(Driver, ALanguageStatementWritesTheHeader) {
  dir_.write("lang.rp", "%z(a)\n___\n%report\nlanguage \"c\";\n%fields\na;\n");
  zftest::RunResult r = run({"lang.rp"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(exists(file("lang.rph")));
  // Warnings only with -w.
  dir_.write("w.rp", "%z(a, b)\n___ ___\n%fields\na;\n");
  r = run({"w.rp"});
  EXPECT_FALSE(has(r.err, "DEFAULT_ORDER")) << r.err;
  r = run({"-w", "w.rp"});
  EXPECT_TRUE(has(r.err, "\"w.rp\", line 5, (Warning DEFAULT_ORDER): ")) << r.err;
}

}  // namespace
}  // namespace rptctest
