// The compiler's command line run as a process: usage, options, operand
// names, the debug trace that changes nothing, the message line and the
// exit status. Nothing here needs a server: with -D3 the statements are
// traced and not run.
#include "DdlcSupport.h"
#include "SysVEndpoint.h"

#include <zfound/SourceText.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace ddlctest {
namespace {

struct CommandCase {
  std::vector<std::string> args;
  int status;
  char const* err;  // a part of the standard error output
};

TEST(Driver, UsageOptionsAndOperandNames) {
  zftest::TempDir d;
  d.write("dir.v2/shop.sc", "schema shop;\ntable t (a int);\n");
  std::vector<CommandCase> const cases = {
      {{}, 1, "Usage: ddlc [options]"},
      {{"-l"}, 0, "The option -l is obsolete."},
      {{"-t"}, 1, "Usage: ddlc [options]"},
      {{"-D"}, 1, "Usage: ddlc [options]"},
      {{"-C"}, 0, "libomdb_s"},
      {{"x.sql"}, 1, "ddlc: a source file has the extension .sc or none."},
      {{"-b", "-D3", "dir.v2/shop"}, 0, "\"dir.v2/shop.sc\", 002."},
      {{"-b", "-D", "3", "dir.v2/shop.sc"}, 0, "---- Phase 2 ----"},
      // A mistyped option is refused, never passed over.
      {{"-b", "-D", "3", "-v", "-z", "dir.v2/shop"}, 1, "ddlc: unknown option -z.\nUsage: ddlc [options]"},
      {{"-b", "--modify", "dir.v2/shop"}, 1, "ddlc: unknown option --modify.\nUsage: ddlc [options]"},
      // A wait is a whole number of seconds, at most a day.
      {{"-b", "-w", "5x", "dir.v2/shop"}, 1, "Usage: ddlc [options]"},
      {{"-b", "-w86401", "dir.v2/shop"}, 1, "Usage: ddlc [options]"},
      {{"-b", "-w", "86400", "-D3", "dir.v2/shop"}, 0, "---- Phase 2 ----"},
      {{"-b", "-D3", "-v", "dir.v2/shop"}, 0, "Compiling dir.v2/shop.sc."},
      // The last file's own result: -1 for a source that cannot be opened.
      {{"-b", "none"}, 255, "Error: Cannot open the source file none.sc."},
  };
  for (CommandCase const& c : cases) {
    zftest::RunResult r = runDdlc(c.args, d.path());
    std::string what;
    for (auto const& a : c.args) what += a + " ";
    EXPECT_EQ(r.status, c.status) << what << r.err;
    EXPECT_TRUE(has(r.err, c.err)) << what << "\n" << r.err;
  }
  // Help is an answer on standard output.
  for (char const* ask : {"-?", "--help"}) {
    zftest::RunResult r = runDdlc({ask}, d.path());
    EXPECT_EQ(r.status, 0) << ask << r.err;
    EXPECT_EQ(r.out.rfind("Usage: ddlc [options] file[.sc] ...\n", 0), 0u) << ask << r.out;
  }
  // The banner, unless -b.
  EXPECT_TRUE(has(runDdlc({"-D3", "dir.v2/shop"}, d.path()).err, "ddlc: "));
  EXPECT_FALSE(has(runDdlc({"-b", "-D3", "dir.v2/shop"}, d.path()).err, "(Linux"));
}

TEST(Driver, DebugLevelsTraceThePhasesAndTheArguments) {
  zftest::TempDir d;
  d.write("s.sc", "schema shop;\n\ntable t (a int, b char(3));\n");
  zftest::RunResult r = runDdlc({"-b", "-D2", "s"}, d.path(), {{"SERVERS", "nosuchserver"}, {"OMBREL", d.path()}});
  // Level 2 runs the statements: without a server the schema cannot be
  // made, and the run stops there with -1, the exit status. The message
  // names the server and why: it has no configuration, or it does not
  // answer.
  EXPECT_EQ(r.status, 255);
  EXPECT_TRUE(has(r.err, "---- Phase 1 ----\n\"s.sc\", 001.\n  \"shop\"\n")) << r.err;
  EXPECT_TRUE(has(r.err,
                  "Runtime error: Cannot create schema shop: the database server nosuchserver has no "
                  "configuration file (" +
                      d.path() +
                      "/servers/nosuchserver.sv: No such file or directory; SERVERS "
                      "names first the server new schemas go to).\n"))
      << r.err;
  d.write("servers/down.sv", "ServerId\t" + std::to_string(zftest::uniqueServerId()) + "\n");
  zftest::RunResult down = runDdlc({"-b", "-D2", "s"}, d.path(), {{"SERVERS", "down"}, {"OMBREL", d.path()}});
  EXPECT_EQ(down.status, 255);
  EXPECT_TRUE(has(down.err,
                  "Runtime error: Cannot create schema shop: the database server down does not answer (is it "
                  "running? SERVERS names first the server new schemas go to).\n"))
      << down.err;
  zftest::RunResult none = runDdlc({"-b", "-D2", "s"}, d.path(), {{"SERVERS", ""}});
  EXPECT_EQ(none.status, 255);
  EXPECT_TRUE(has(none.err, "Runtime error: Cannot create schema shop: SERVERS names no database server.\n"))
      << none.err;
  zftest::RunResult t = runDdlc({"-b", "-D4", "s"}, d.path());
  EXPECT_EQ(t.status, 0) << t.err;
  EXPECT_TRUE(has(t.err, "\"s.sc\", 003.\n  \"t\"\n")) << t.err;
  EXPECT_TRUE(has(t.err, "field b type 1 kind 0 length 3")) << t.err;
}

TEST(Driver, ParseFailuresKeepTheBatchFromRunningAndExitOne) {
  zftest::TempDir d;
  d.write("long.sc", "schema shop;\ntable abcdefghijk (a int);\n");
  d.write("syntax.sc", "schema shop;\ntable t (a int b);\ntable u (c int);\n");
  zftest::RunResult r = runDdlc({"-b", "-D3", "long"}, d.path());
  EXPECT_EQ(r.status, 1);
  // The one message, and nothing of the batch run.
  EXPECT_EQ(r.err, "\"long.sc\", line 2, Error: Name too long: at most 10 characters.\n");
  zftest::RunResult s = runDdlc({"-b", "-D3", "syntax"}, d.path());
  EXPECT_EQ(s.status, 1);
  // Parsing resumed after the ';': nothing said of line 3.
  EXPECT_EQ(s.err, "\"syntax.sc\", line 2, Error: Syntax error at \"b\" (column 16).\n");
  // The last file's result is the exit status.
  zftest::RunResult both = runDdlc({"-b", "-D3", "syntax", "long.sc"}, d.path());
  EXPECT_EQ(both.status, 1);
  d.write("good.sc", "schema shop;\n");
  EXPECT_EQ(runDdlc({"-b", "-D3", "syntax", "good"}, d.path()).status, 0);
  EXPECT_EQ(runDdlc({"-b", "-D3", "good", "none"}, d.path()).status, 255);
  EXPECT_EQ(runDdlc({"-b", "-D3", "none", "syntax"}, d.path()).status, 1);
}

// Only a regular file of at most 16 MiB is a source: a directory, a link
// to an endless device or to the program's own input, and a larger file are
// refused as a file that cannot be compiled (-1: status 255).
TEST(Driver, ASourceIsARegularFileOfBoundedSize) {
  zftest::TempDir d;
  zftest::makeRefusedSources(d.path(), "sc", int64_t(kMaxSourceText) + 1);
  struct Case {
    char const* name;
    char const* err;
  };
  for (Case const& c :
       std::vector<Case>{{"dir", "\"dir.sc\", line 1, Error: Cannot open the source file dir.sc.\n"},
                         {"zero", "\"zero.sc\", line 1, Error: Cannot open the source file zero.sc.\n"},
                         {"stdin", "\"stdin.sc\", line 1, Error: Cannot open the source file stdin.sc.\n"},
                         {"big",
                          "\"big.sc\", line 1, Error: The source file big.sc is larger than 16777216 bytes: it is not "
                          "compiled.\n"}}) {
    zftest::RunResult r = runDdlc({"-b", "-D3", c.name}, d.path());
    EXPECT_EQ(r.status, 255) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
  }
}

// A source that holds nothing (or white space alone) is refused as every
// compiler refuses it (status 1), and nothing is written; a file it
// includes may be empty.
TEST(Driver, ASourceHoldingNothingIsRefused) {
  zftest::TempDir d;
  d.write("empty.sc", "");
  d.write("blank.sc", " \n\t\n\n");
  for (char const* name : {"empty", "blank"}) {
    zftest::RunResult r = runDdlc({"-b", "-D3", name}, d.path());
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_EQ(r.err, std::string("\"") + name + ".sc\", line 1, Error: The source file " + name +
                         ".sc holds nothing to compile: it is not compiled.\n")
        << name;
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(d.path()), std::filesystem::directory_iterator()), 2);
}

// A file's errors stop at the hundredth, with a line that says the rest is
// not compiled; the next file is compiled with a count of its own.
TEST(Driver, AFilesErrorsStopAtTheHundredth) {
  zftest::TempDir d;
  std::string junk;
  for (int i = 0; i < 300; ++i) junk += "@\n";
  // A batch after the cut is not read: nothing of it is traced or run.
  d.write("junk.sc", junk + "\x01schema shop;\n");
  d.write("good.sc", "schema shop;\n");
  zftest::RunResult r = runDdlc({"-b", "-D3", "junk"}, d.path());
  EXPECT_EQ(r.status, 1);
  std::vector<std::string> lines = zftest::textLines(r.err);
  ASSERT_EQ(lines.size(), 101u) << r.err;
  EXPECT_EQ(lines[99], "\"junk.sc\", line 100, Error: Illegal character '@'.");
  EXPECT_EQ(lines[100], "\"junk.sc\", line 100, Error: Too many errors (100): the rest of this file is not compiled.");
  EXPECT_FALSE(has(r.err, "Phase")) << r.err;
  zftest::RunResult both = runDdlc({"-b", "-D3", "junk", "junk", "good"}, d.path());
  EXPECT_EQ(both.status, 0) << both.err;
  std::vector<std::string> all = zftest::textLines(both.err);
  EXPECT_EQ(std::count_if(all.begin(), all.end(), [](std::string const& l) { return has(l, ", Error: "); }), 202)
      << both.err;
  EXPECT_TRUE(has(both.err, "\"good.sc\", 001.\n")) << both.err;
}

}  // namespace
}  // namespace ddlctest
