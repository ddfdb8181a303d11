// The C header: equal to its golden file, compiled by cc and g++, left
// untouched when nothing it holds changed; and the compiled form of a run
// that was killed keeps the magic 0.
#include "FormcSupport.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>

namespace formctest {
namespace {

std::string golden(std::string const& name) { return zftest::readFile(std::string(FORMC_GOLDEN_DIR) + "/" + name); }

struct timespec mtimeOf(std::string const& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mtim;
}
bool sameTime(struct timespec a, struct timespec b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

TEST(Header, GoldenAndCompiledByCAndCxx) {
  Work w;
  w.write("orders.fm", golden("orders.fm"));
  zftest::RunResult r = w.run({"-h", "orders.fm"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(zftest::readFile(w.file("orders.fmh")), golden("orders.fmh"));
  // The types the header names come from the run-time layer's
  // declarations, included first.
  w.write("use.c",
          "#include <zeph/FormDecl.h>\n"
          "#include \"orders.fmh\"\n"
          "int main(void) {\n  struct colour c;\n  c.value = green;\n"
          "  return (int)(ORDER + ITEMS + FM_ORDERS_CHKSUM + SF_LINES + M_BYE + c.value + closed);\n}\n");
  w.write("use.cpp",
          "#include <zeph/FormDecl.h>\n"
          "#include \"orders.fmh\"\n"
          "int main() { return ORDER + FM_ORDERS_CHKSUM + SF_LINES + M_WELCOME + colour::blue + state::open; }\n");
  zftest::RunResult c = zftest::runProgram({"/bin/sh", "-c",
                                            "cd '" + w.path() + "' && cc -Wall -Werror -I'" + ZF_SOURCE_INCLUDE +
                                                "' -o use_c use.c && ./use_c; echo rc=$?"});
  EXPECT_TRUE(has(c.out, "rc=")) << c.err;
  EXPECT_TRUE(c.err.empty()) << c.err;
  zftest::RunResult cxx = zftest::runProgram(
      {"/bin/sh", "-c",
       "cd '" + w.path() + "' && g++ -Wall -Werror -I'" + ZF_SOURCE_INCLUDE + "' -c -o use.o use.cpp"});
  EXPECT_EQ(cxx.status, 0) << cxx.err;
}

TEST(Header, RewrittenOnlyWhenItChanges) {
  Work w;
  std::string src = golden("orders.fm");
  w.write("orders.fm", src);
  ASSERT_EQ(w.run({"-h", "orders.fm"}).status, 0);
  std::string path = w.file("orders.fmh");
  // Make a rewrite visible in the time stamp.
  struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  utimensat(AT_FDCWD, path.c_str(), old, 0);
  struct timespec before = mtimeOf(path);
  ASSERT_EQ(w.run({"-h", "orders.fm"}).status, 0);
  EXPECT_TRUE(sameTime(mtimeOf(path), before)) << "unchanged form";
  // A message's text is not in the header; its name is.
  w.write("orders.fm", std::regex_replace(src, std::regex("\"Goodbye\""), "\"Farewell\""));
  ASSERT_EQ(w.run({"-h", "orders.fm"}).status, 0);
  EXPECT_TRUE(sameTime(mtimeOf(path), before)) << "message text changed";
  w.write("orders.fm", std::regex_replace(src, std::regex("bye:"), "later:"));
  ASSERT_EQ(w.run({"-h", "orders.fm"}).status, 0);
  EXPECT_FALSE(sameTime(mtimeOf(path), before)) << "message name changed";
  EXPECT_TRUE(has(zftest::readFile(path), "# define M_LATER")) << zftest::readFile(path);
  // Without -h and without a language clause no header is written; a
  // failing compilation removes it.
  w.write("plain.fm", "X: __\n%fields\nx;\n");
  ASSERT_EQ(w.run({"plain"}).status, 0);
  EXPECT_FALSE(w.exists("plain.fmh"));
  ASSERT_EQ(w.run({"-h", "plain"}).status, 0);
  EXPECT_TRUE(w.exists("plain.fmh"));
  w.write("plain.fm", "X: __\n%fields\nx: ;;\n");
  EXPECT_EQ(w.run({"-h", "plain"}).status, 1);
  EXPECT_FALSE(w.exists("plain.fmh"));
  EXPECT_FALSE(w.exists("plain.fmo"));
}

TEST(Header, ControlFieldAndChecksumNames) {
  Work w;
  ASSERT_EQ(w.compile("a-b.fm", "X: __ Y: ___.\n%form\nwithout control field;\n%fields\nx;\ny;\n", {"-h"}).status, 0);
  std::string h = zftest::readFile(w.file("a-b.fmh"));
  EXPECT_TRUE(has(h, "# define FM_A_B_CHKSUM (Int)0x")) << h;
  EXPECT_TRUE(has(h, "# define Y               (fmfield)  1\t/* Integer         */\n")) << h;
  EXPECT_EQ(w.load("a-b.fmo").fields.size(), 2u);
  ASSERT_EQ(w.compile("c.fm", "X: __ Y: ___.\n%fields\nx;\ny;\n", {"-h"}).status, 0);
  std::string c = zftest::readFile(w.file("c.fmh"));
  EXPECT_FALSE(has(c, "CONTROL_FLD")) << c;
  FormFile f = w.load("c.fmo");
  ASSERT_EQ(f.fields.size(), 3u);
  EXPECT_EQ(f.poolString(f.fields[2].name), "CONTROL_FLD");
  // The checksum follows the order and the types of the fields.
  ASSERT_EQ(w.compile("c.fm", "X: ___. Y: __\n%fields\nx;\ny;\n", {"-h"}).status, 0);
  EXPECT_NE(zftest::readFile(w.file("c.fmh")), c);
}

// A run killed part way through writing the compiled form leaves the form
// of the run before under its name, whole: the new one is written under a
// name of its own (with the magic 0 until it is complete) and put in place
// only once complete.
TEST(CompiledForm, AKilledRunLeavesTheEarlierFormWhole) {
  Work w;
  std::string big;
  for (int i = 0; i < 40; ++i) big += "Line " + std::to_string(i) + " of the screen: ____\n";
  big += "%fields\n";
  for (int i = 0; i < 40; ++i) big += "f" + std::to_string(i) + ";\n";
  w.write("big.fm", big);
  // A finished run: 01 9D.
  ASSERT_EQ(w.run({"big"}).status, 0);
  std::string const before = zftest::readFile(w.file("big.fmo"));
  EXPECT_EQ(zftest::hexBytes(before, 0, 2), "01 9D");
  // The file size limit kills the compiler (SIGXFSZ) part way through
  // writing the image and the field records.
  zftest::RunResult r = w.run({"big"}, {}, false, "ulimit -f 1; ");
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(zftest::readFile(w.file("big.fmo")), before);
  w.load("big.fmo");
}

// Writes that fail (the file size limit, its signal ignored) are reported
// with E_WRITE, fail the file and leave no outputs.
TEST(CompiledForm, AFailedWriteLeavesNoOutputs) {
  Work w;
  std::string big;
  for (int i = 0; i < 40; ++i) big += "Line " + std::to_string(i) + " of the screen: ____\n";
  big += "%fields\n";
  for (int i = 0; i < 40; ++i) big += "f" + std::to_string(i) + ";\n";
  w.write("big.fm", big);
  for (bool header : {false, true}) {
    std::vector<std::string> args = {"big"};
    if (header) args.insert(args.begin(), "-h");
    zftest::RunResult r = w.run(args, {}, false, "trap '' XFSZ; ulimit -f 1; ");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(has(r.err, header ? "cannot write big.fmh." : "cannot write big.fmo.")) << r.err;
    EXPECT_FALSE(w.exists("big.fmo"));
    EXPECT_FALSE(w.exists("big.fmh"));
  }
}

}  // namespace
}  // namespace formctest
