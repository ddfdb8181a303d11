// The sample program run as a real process: what the common entry makes of
// its start name and command line, its exit status, and its refusal of bad
// input.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "TestSupport.h"

using zftest::binPath;
using zftest::runProgram;
using zftest::RunResult;
using zftest::TempDir;

namespace {

// Substring test behind every output check, so each expectation needs its text somewhere in the
// output rather than as the whole of it.
bool has(std::string const& text, std::string const& part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST(Sample, NameAndVersionFromTheStartName) {
  TempDir dir;
  // The program starts through a link named srv-2.0, and the expected report takes srv as the name
  // and 2.0 as the version from that start name.
  ASSERT_EQ(::symlink(binPath("zsample").c_str(), dir.file("srv-2.0").c_str()), 0);
  RunResult r = runProgram({dir.file("srv-2.0"), "--hide-banner"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.out, "name: srv\nversion: 2.0\n")) << r.out;

  // Started under its own name, which carries no version, the program reports 1.0; without
  // --hide-banner it also writes the banner to standard error.
  RunResult plain = runProgram({binPath("zsample")});
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_TRUE(has(plain.out, "name: zsample\nversion: 1.0\n")) << plain.out;
  EXPECT_TRUE(has(plain.err, "zsample: 1.0 (Linux")) << plain.err;  // the banner
}

TEST(Sample, StartLettersArgumentFileAndEnvironmentFile) {
  TempDir dir;
  std::string args = dir.write("args", "--hide-banner one \"two words\"\n");
  std::string env = dir.write("demo.env", "ZF_GREETING=hello $ZF_WHO/x\n");

  // The !T word takes the next word, pts/9, as the terminal, and the letter words and
  // --hide-banner are consumed, so first is the only argument reported.
  RunResult letters = runProgram({binPath("zsample"), "!adM", "!T", "pts/9", "--hide-banner", "first"});
  EXPECT_EQ(letters.status, 0) << letters.err;
  EXPECT_TRUE(has(letters.out, "may add: no, delete: no, update: yes\n")) << letters.out;
  EXPECT_TRUE(has(letters.out, "message counts: yes\nterminal: pts/9\n")) << letters.out;
  EXPECT_TRUE(has(letters.out, "arguments: 1\n  1: first\n")) << letters.out;

  // The argument file's words replace the @ word, and the quotes keep "two words" together; the
  // expected text goes straight from the second argument to the exit code line, so the trailing
  // word more is not listed.
  RunResult file = runProgram({binPath("zsample"), "@" + args, "more"});
  EXPECT_EQ(file.status, 0) << file.err;
  EXPECT_TRUE(has(file.out, "arguments: 2\n  1: one\n  2: two words\nexit code")) << file.out;

  // The environment file is named in the same word as !E; its $ZF_WHO is expanded from the
  // environment given to the child, so the value becomes hello world/x.
  RunResult envFile =
      runProgram({binPath("zsample"), "!E" + env, "-b", "--show", "ZF_GREETING"}, "", {{"ZF_WHO", "world"}});
  EXPECT_EQ(envFile.status, 0) << envFile.err;
  EXPECT_TRUE(has(envFile.out, "ZF_GREETING=hello world/x\n")) << envFile.out;
}

TEST(Sample, ExitStatusIsTheLowByteOfTheResult) {
  struct Case {
    char const* code;
    int status;
  };
  // Only the low eight bits survive: 300 - 256 = 44, -1 is all ones in its low byte and gives 255,
  // and 512 = 2 * 256 leaves 0.
  Case const cases[] = {{"0", 0}, {"7", 7}, {"300", 44}, {"-1", 255}, {"512", 0}};
  for (Case const& c : cases) {
    RunResult r = runProgram({binPath("zsample"), "-b", "--exit", c.code});
    EXPECT_EQ(r.status, c.status) << c.code << "\n" << r.err;
    EXPECT_FALSE(r.signalled);
  }
}

TEST(Sample, CompileInfoShowsTheBuildText) {
  RunResult r = runProgram({binPath("zsample"), "--compile-info"});
  for (char const* label : {"User: ", "O.S.: ", "Comp: ", "Date: ", "P.L.: "})
    EXPECT_TRUE(has(r.err, std::string("\n") + label) || r.err.rfind(label, 0) == 0) << label << r.err;
  EXPECT_TRUE(has(r.err, "libzeph")) << r.err;
  EXPECT_FALSE(has(r.out, "name:"));  // the program did not run on
}

TEST(Sample, HelpComesFromTheProgramsCatalogue) {
  RunResult r = runProgram({binPath("zsample"), "--help"});
  EXPECT_EQ(r.status, 0);  // help is an answer: the program does not run on
  EXPECT_TRUE(has(r.out, "Usage: zsample")) << r.out;
  EXPECT_TRUE(has(r.out, "-x, --exit num : end with this exit code\n")) << r.out;
  EXPECT_TRUE(has(r.out, "-s, --show str : show this environment variable\n")) << r.out;
  EXPECT_FALSE(has(r.out, "Message not found")) << r.out;
  EXPECT_FALSE(has(r.out, "name:"));
}

TEST(Sample, BadInputIsRefusedWithAClearError) {
  TempDir dir;
  // A value of 4000 characters in an environment file; the refusal must name this file.
  std::string longEnv = dir.write("long.env", "X=" + std::string(4000, 'v') + "\n");
  // A config made only of commas, placed where a data directory named bad will find it.
  dir.write("bad/english/config", ",\n,\n");
  char const* data = std::getenv("DATADIR");
  // The bad directory comes first, so its damaged english/config is found before any config in the
  // build's DATADIR; an unset DATADIR leaves an empty entry after the colon.
  std::string badData = dir.file("bad") + ":" + (data ? data : "");
  struct Case {
    std::vector<std::string> args;
    std::string dataDir;
    std::string mention;
  };
  Case const cases[] = {
      {{"@" + dir.file("missing")}, "", dir.file("missing")},
      {{"!E", longEnv}, "", longEnv},
      {{"-b"}, badData, dir.file("bad/english/config")},
      {{"--no-such-option"}, "", "--no-such-option"},
  };
  for (Case const& c : cases) {
    std::vector<std::string> argv = {binPath("zsample")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::map<std::string, std::string> env;
    // Only the damaged-config case sets DATADIR; the others pass an empty map.
    if (!c.dataDir.empty()) env["DATADIR"] = c.dataDir;
    RunResult r = runProgram(argv, "", env);
    // Each refusal ends with status 1 and no signal, names the offending word or file, shows no
    // not-found catalogue text, and stops before the program prints its name: report.
    EXPECT_EQ(r.status, 1) << c.mention << "\n" << r.err;
    EXPECT_FALSE(r.signalled);
    EXPECT_TRUE(has(r.err, c.mention)) << r.err;
    EXPECT_FALSE(has(r.err, "Message not found")) << r.err;
    EXPECT_FALSE(has(r.out, "name:")) << r.out;
  }
}
