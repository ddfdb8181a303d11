// The Java classes of a form: equal to their golden files and compiled by
// javac against the stand-in of the Java forms library; the form class the
// programmer edits kept unless -f; the package directory's rules.
#include "FormcSupport.h"

#include <sys/stat.h>

#include <algorithm>
#include <dirent.h>

namespace formctest {
namespace {

// Java golden files live in a java subdirectory of the golden directory, apart from the C header
// goldens.
std::string golden(std::string const& name) {
  return zftest::readFile(std::string(FORMC_GOLDEN_DIR) + "/java/" + name);
}

// Returns the entries of `dir` sorted by name, so comparisons do not depend on readdir order; a
// directory that cannot be opened gives an empty list.
std::vector<std::string> listDir(std::string const& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    // Skipping every name that starts with a point drops "." and ".." and also any hidden file.
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The shell's `command -v` exits with status 0 only when javac is found on the PATH.
bool haveJavac() { return zftest::runProgram({"/bin/sh", "-c", "command -v javac"}).status == 0; }

// Compiles every class under the package root `root` of `w` with javac;
// the result names what javac said.
zftest::RunResult javac(Work const& w, std::string const& root) {
  // The -sourcepath lets javac compile the library classes the generated ones refer to on demand,
  // and -Werror turns any lint warning into a failure, so the generated code must compile without
  // warnings.
  return zftest::runProgram({"/bin/sh", "-c",
                             "cd '" + w.path() + "' && mkdir -p classes && javac -Xlint:all -Werror -d classes " +
                                 "-sourcepath '" + JAVA_STANDIN_DIR + "' $(find '" + root + "' -name '*.java')"},
                            "", {}, 300);
}

// The three forms: cust (every kind of member, two subforms, callbacks,
// two enumerations) and its subforms addr and note.
void writeForms(Work const& w) {
  // Each form source is copied from its golden file, so the goldens are both the input and the
  // expected output.
  for (char const* f : {"cust.fm", "addr.fm", "note.fm"}) w.write(f, golden(f));
  // The compiler refuses a package directory whose parent is missing, as
  // RefusedPackageDirectoryEndsTheRun shows, so corvane/forms must exist before a run.
  ASSERT_EQ(mkdir(w.file("corvane").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(w.file("corvane/forms").c_str(), 0755), 0);
}

TEST(Java, GoldenClassesCompiledByJavac) {
  Work w;
  writeForms(w);
  // The subforms addr and note are compiled in the same run as cust, named before it.
  zftest::RunResult r = w.run({"addr", "note", "cust"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string dir = w.file("corvane/forms/cust");
  std::vector<std::string> const want = {"Colour.java",         "CustForm.java", "CustFormBase.java",
                                         "LinesMultiLine.java", "State.java",    "CodeSubform.java"};
  // A sorted copy is compared with listDir's sorted output; `want` keeps its own order for the
  // golden comparisons below.
  std::vector<std::string> sorted = want;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(listDir(dir), sorted);
  for (auto const& f : want) EXPECT_EQ(zftest::readFile(dir + "/" + f), golden(f)) << f;
  struct stat st {};
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  // The package directory the compiler made must have mode 0775 with the process umask taken away;
  // e.g. with umask 022 that is 0755.
  EXPECT_EQ(
      st.st_mode & 07777, 0775u & ~[] {
        // umask cannot be read without being set, so it is set to 0 and the old mask put straight
        // back.
        mode_t m = umask(0);
        umask(m);
        return m;
      }());
  // The C language of the same clause: the header is there too.
  EXPECT_TRUE(w.exists("cust.fmh"));
  EXPECT_TRUE(w.exists("cust.fmo"));
  // The skip comes after every file check, so those checks still run on a machine without javac.
  if (!haveJavac()) GTEST_SKIP() << "javac is not installed";
  zftest::RunResult c = javac(w, "corvane");
  EXPECT_EQ(c.status, 0) << c.out << c.err;
  EXPECT_TRUE(w.exists("classes/corvane/forms/cust/CodeSubform.class"));
  EXPECT_TRUE(w.exists("classes/corvane/forms/addr/AddrForm.class"));
}

TEST(Java, FormClassKeptUnlessForced) {
  Work w;
  writeForms(w);
  ASSERT_EQ(w.run({"addr", "note", "cust"}).status, 0);
  std::string form = w.file("corvane/forms/cust/CustForm.java");
  std::string base = w.file("corvane/forms/cust/CustFormBase.java");
  // An appended line marks the form class as edited by hand, so a rewrite would show.
  std::string edited = zftest::readFile(form) + "// the programmer's own code\n";
  w.write("corvane/forms/cust/CustForm.java", edited);
  // Damaging the base class shows that the next run rewrites it even while the form class is kept.
  w.write("corvane/forms/cust/CustFormBase.java", "damaged\n");
  zftest::RunResult r = w.run({"cust"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.err, "W_OVERWRITE")) << r.err;
  EXPECT_TRUE(has(r.err, "CustForm")) << r.err;
  EXPECT_EQ(zftest::readFile(form), edited);
  EXPECT_EQ(zftest::readFile(base), golden("CustFormBase.java")) << "the base class is always rewritten";
  // -w silences the warning, and the class is still kept.
  r = w.run({"-w", "cust"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(has(r.err, "W_OVERWRITE")) << r.err;
  EXPECT_EQ(zftest::readFile(form), edited);
  // With -f the edited form class is replaced by the generated one and no W_OVERWRITE warning is
  // given.
  r = w.run({"-f", "cust"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(has(r.err, "W_OVERWRITE")) << r.err;
  EXPECT_EQ(zftest::readFile(form), golden("CustForm.java"));
}

TEST(Java, PackageAndDirectoryOptionsAndAFormWithoutCallbacks) {
  Work w;
  // A field named with a word Java reserves gets a member that compiles.
  w.write("plain.fm",
          "Name: ______  Born: __/__/____  Class: __\n%form\nlanguage \"java\";\n%fields\nname;\nborn;\nclass;\n");
  // With -s shop the package gains a shop segment and -pout puts its root under out, so
  // out/corvane/shop/forms must exist first.
  ASSERT_EQ(mkdir(w.file("out").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(w.file("out/corvane").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(w.file("out/corvane/shop").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(w.file("out/corvane/shop/forms").c_str(), 0755), 0);
  zftest::RunResult r = w.run({"-s", "shop", "-pout", "plain"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(w.exists("plain.fmh")) << "Java alone writes no C header";
  std::string dir = "out/corvane/shop/forms/plain/";
  EXPECT_EQ(listDir(w.file(dir)), (std::vector<std::string>{"PlainForm.java", "PlainFormBase.java"}));
  std::string base = zftest::readFile(w.file(dir + "PlainFormBase.java"));
  std::string form = zftest::readFile(w.file(dir + "PlainForm.java"));
  EXPECT_TRUE(has(base, "package corvane.shop.forms.plain;\n")) << base;
  EXPECT_TRUE(has(base, "\tsuper(\"plain\");\n")) << base;
  EXPECT_TRUE(has(base, "{\n\tregisterOffset(0, 0);\n\tregisterOffset(1, 1);\n\tregisterOffset(2, 2);\n}\n")) << base;
  // The field named class gets a member with a trailing underscore, bound to field index 2.
  EXPECT_TRUE(has(base, "public final StringField class_ = new StringField(this, 2);\n")) << base;
  // The form declares no callbacks, so the base class registers no before, after or help handlers.
  EXPECT_FALSE(has(base, "\tregisterBefore") || has(base, "\tregisterAfter") || has(base, "\tregisterHelp")) << base;
  EXPECT_FALSE(has(form, "Validation method")) << form;
  EXPECT_TRUE(has(form, "public\nclass PlainForm\n\textends PlainFormBase\n")) << form;
  if (!haveJavac()) GTEST_SKIP() << "javac is not installed";
  zftest::RunResult c = javac(w, "out");
  EXPECT_EQ(c.status, 0) << c.out << c.err;
}

TEST(Java, RefusedPackageDirectoryEndsTheRun) {
  Work w;
  w.write("plain.fm", "Name: ______\n%form\nlanguage \"C\", \"Java\";\n%fields\nname;\n");
  w.write("other.fm", "Name: ______\n%fields\nname;\n");
  struct Case {
    char const* what;
    std::vector<std::string> setup;  // directories made first
    bool lastIsFile;                 // the last of them a plain file
    std::string message;
  };
  Case const cases[] = {
      {"a plain file at the directory",
       {"corvane", "corvane/forms", "corvane/forms/plain"},
       true,
       "Can't create directory 'corvane/forms/plain', a file with that name exists\n"},
      {"the parent directory missing",
       {"corvane"},
       false,
       "Can't create directory 'corvane/forms/plain', its parent directory does not exist\n"},
      {"a plain file in the path",
       {"corvane", "corvane/forms"},
       true,
       "Can't create directory 'corvane/forms/plain', a file is in its path\n"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from no corvane tree at all, so what one case made cannot leak into the
    // next.
    zftest::runProgram({"/bin/rm", "-rf", w.file("corvane")});
    for (size_t i = 0; i < c.setup.size(); ++i) {
      // Every setup path is made a directory except the last one of a lastIsFile case, which is
      // written as a plain file.
      if (i + 1 < c.setup.size() || !c.lastIsFile)
        ASSERT_EQ(mkdir(w.file(c.setup[i]).c_str(), 0755), 0);
      else
        w.write(c.setup[i], "not a directory\n");
    }
    zftest::RunResult r = w.run({"plain", "other"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, c.message)) << r.err;
    EXPECT_FALSE(w.exists("plain.fmo"));
    EXPECT_FALSE(w.exists("plain.fmh"));
    // other.fm comes after plain.fm in the run, so its missing output proves the run stopped at
    // the refused directory rather than only failing plain.
    EXPECT_FALSE(w.exists("other.fmo")) << "the run ends at the refused directory";
  }
}

TEST(Java, ClassThatCannotBeWrittenFailsTheFile) {
  Work w;
  w.write("plain.fm", "Name: ______\n%form\nlanguage \"Java\";\n%fields\nname;\n");
  // A directory where the base class goes: it cannot be opened for writing.
  ASSERT_EQ(mkdir(w.file("corvane").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(w.file("corvane/forms").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(w.file("corvane/forms/plain").c_str(), 0755), 0);
  // A directory at the base class's path cannot be opened as a file for writing.
  ASSERT_EQ(mkdir(w.file("corvane/forms/plain/PlainFormBase.java").c_str(), 0755), 0);
  zftest::RunResult r = w.run({"plain"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "cannot write corvane/forms/plain/PlainFormBase.java")) << r.err;
  // Failing to write one Java class fails the whole file, so no compiled form is left either.
  EXPECT_FALSE(w.exists("plain.fmo"));
}

}  // namespace
}  // namespace formctest
