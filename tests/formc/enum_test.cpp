// Enumerations: item values, the catalogue entry added once with its
// warning, a malformed entry refused, hand-edited texts taken over, and
// two compilers adding entries at once.
#include "FormcSupport.h"

#include <sys/wait.h>

#include <cstring>

namespace formctest {
namespace {

char const kForm[] = "Colour: ______\n%form\nenum colour { red, green = 5, blue, };\n%fields\nc: colour;\n";

TEST(Enums, EntryAddedOnceWithItsValues) {
  Work w;
  zftest::RunResult r = w.compile("col.fm", kForm, {"-h"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.err, "(W_GEN_ENUM_ENTRY): Entry COLOUR added to catalogue forms, section enum, language english"))
      << r.err;
  EXPECT_EQ(entry(w, "COLOUR"), "red:RED:\ngreen:GREEN:\nblue:BLUE:");
  FormFile f = w.load("col.fmo");
  EXPECT_TRUE(f.fields[0].flags & kFmEnum);
  EXPECT_EQ(items(f, 0), (std::vector<std::string>{"RED", "", "0", "GREEN", "", "5", "BLUE", "", "6"}));
  EXPECT_TRUE(has(zftest::readFile(w.file("col.fmh")), "\t\tgreen\t\t= 5,\n"));
  // The second compilation finds the entry and says nothing.
  r = w.compile("col.fm", kForm);
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(has(r.err, "W_GEN_ENUM_ENTRY")) << r.err;
  // Two forms in one run: the second finds what the first added.
  w.write("one.fm", "S: ____\n%form\nenum size { small, large };\n%fields\ns: size;\n");
  w.write("two.fm", "S: ____\n%form\nenum size { small, large };\n%fields\ns: size;\n");
  r = w.run({"one", "two"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("W_GEN_ENUM_ENTRY"), r.err.rfind("W_GEN_ENUM_ENTRY")) << r.err;
}

// A form that fails writes nothing anywhere: not its outputs, nor the
// catalogue entries of its enumerations, which its next successful
// compilation adds (with their warning, on the line that took them).
TEST(Enums, AFormThatFailsAddsNoEntry) {
  Work w;
  std::string const broken = "Mood: ____ __\n%form\nenum mood { glad, sad };\n%fields\nm: mood;\nm;\n";
  zftest::RunResult r = w.compile("mood.fm", broken);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "(E_DUP_NAME)")) << r.err;
  EXPECT_FALSE(has(r.err, "W_GEN_ENUM_ENTRY")) << r.err;
  EXPECT_FALSE(w.exists("mood.fmo"));
  EXPECT_FALSE(has(entry(w, "MOOD"), "glad")) << entry(w, "MOOD");
  std::string fixed = broken;
  fixed.replace(fixed.rfind("m;"), 2, "n;");
  r = w.compile("mood.fm", fixed);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.err, "\"mood.fm\", line 5, (W_GEN_ENUM_ENTRY): Entry MOOD added")) << r.err;
  EXPECT_EQ(entry(w, "MOOD"), "glad:GLAD:\nsad:SAD:");
}

TEST(Enums, HandEditedTextsAndMalformedEntries) {
  Work w;
  ASSERT_EQ(w.compile("col.fm", kForm).status, 0);
  setEntry(w, "COLOUR", "red:RED:Rouge\ngreen:GREEN:Vert\nblue:BLUE:Bleu");
  ASSERT_EQ(w.compile("col.fm", kForm).status, 0);
  EXPECT_EQ(items(w.load("col.fmo"), 0),
            (std::vector<std::string>{"RED", "Rouge", "0", "GREEN", "Vert", "5", "BLUE", "Bleu", "6"}));
  // One line fewer than the enumeration has items.
  setEntry(w, "COLOUR", "red:RED:Rouge\ngreen:GREEN:Vert");
  zftest::RunResult r = w.compile("col.fm", kForm);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "\"col.fm\", line 5, (E_MALFORMED_ENUM)")) << r.err;
  EXPECT_FALSE(w.exists("col.fmo"));
  // A line without its two ':'.
  setEntry(w, "COLOUR", "red:RED:Rouge\ngreen\nblue:BLUE:");
  EXPECT_TRUE(has(w.compile("col.fm", kForm).err, "(E_MALFORMED_ENUM)"));
}

TEST(Enums, DefinitionErrors) {
  Work w;
  zftest::RunResult r = w.compile("e.fm", "X: __\n%form\nenum a { x };\nenum a { y };\n%fields\nx;\n");
  EXPECT_TRUE(has(r.err, "\"e.fm\", line 4, (E_ENUM_REDEF)")) << r.err;
  r = w.compile("e.fm", "X: __\n%form\nenum a { x, x = 3 };\n%fields\nx;\n");
  EXPECT_TRUE(has(r.err, "\"e.fm\", line 3, (E_ADDING_ENUM_ITEM)")) << r.err;
  r = w.compile("e.fm", "X: __\n%fields\nx: nosuch;\n");
  EXPECT_TRUE(has(r.err, "\"e.fm\", line 3, (E_ENUM_NOT_FOUND)")) << r.err;
  r = w.compile("e.fm", "X: __\n%form\nenum a { p, q };\n%fields\nx: check this == a::r;\n");
  EXPECT_TRUE(has(r.err, "(E_EITEM_NOT_FOUND)")) << r.err;
}

// The entries a user's forms add go into the user's copy of "forms", the
// first directory of DATADIR; the system's own catalogue (in a directory
// marked .system-catalogues, as the build's and the installation's are) is
// read but never written. Without a directory of the user's first, a form
// that needs a new entry fails saying why; one whose enumerations are there
// compiles.
TEST(Enums, EntriesGoIntoTheUsersCatalogueNeverTheSystems) {
  Work w;
  std::string const built = std::getenv("DATADIR") ? std::getenv("DATADIR") : "";
  std::string const system = w.file("system"), mine = w.file("mine");
  w.write("system/.system-catalogues", "");
  std::string const original = zftest::readFile(built + "/english/forms.msg");
  w.write("system/english/forms.msg", original);
  w.write("system/english/formc.msg", zftest::readFile(built + "/english/formc.msg"));
  w.write("col.fm", kForm);
  w.write("yes.fm", "Ok: ___\n%form\nenum yesno { no, yes };\n%fields\nok: yesno;\n");
  // Without DATADIR the texts come from $ZEPHRA/data: the test's own.
  w.write("data/english/formc.msg", zftest::readFile(built + "/english/formc.msg"));

  zftest::RunResult r = w.run({"col"}, {{"DATADIR", mine + ":" + system}});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string const copy = zftest::readFile(mine + "/english/forms.msg");
  EXPECT_TRUE(has(copy, "red:RED:\ngreen:GREEN:\nblue:BLUE:")) << "the new entry";
  EXPECT_TRUE(has(copy, "no:NO:No\nyes:YES:Yes")) << "the system's entries carried over";
  EXPECT_EQ(zftest::readFile(system + "/english/forms.msg"), original);

  struct Case {
    char const* what;
    std::map<std::string, std::string> env;
    char const* says;
  } const refusals[] = {
      {"the system's directory first", {{"DATADIR", system + ":" + mine}}, "holds the system's own catalogues"},
      {"no DATADIR", {{"DATADIR", ""}, {"ZEPHRA", w.path()}}, "DATADIR is not set"},
  };
  for (Case const& c : refusals) {
    SCOPED_TRACE(c.what);
    w.write("sys.fm", "S: ____\n%form\nenum shape { round, square };\n%fields\ns: shape;\n");
    r = w.run({"sys"}, c.env);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, "(E_ENUM_CATALOGUE)")) << r.err;
    EXPECT_TRUE(has(r.err, c.says)) << r.err;
    EXPECT_FALSE(w.exists("sys.fmo"));
    EXPECT_EQ(zftest::readFile(system + "/english/forms.msg"), original);
  }
  // An enumeration the catalogue holds needs no write.
  r = w.run({"yes"}, {{"DATADIR", system}});
  EXPECT_EQ(r.status, 0) << r.err;
}

// A catalogue that cannot be read is reported on the field's line; the
// form leaves no outputs and the catalogue stays as it was.
TEST(Enums, ADamagedCatalogueFailsTheForm) {
  Work w;
  w.write("data/english/forms.msg", "damaged");
  zftest::RunResult r = w.compile("col.fm", kForm, {"-h"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "\"col.fm\", line 5, (E_ENUM_CATALOGUE)")) << r.err;
  EXPECT_FALSE(w.exists("col.fmo"));
  EXPECT_FALSE(w.exists("col.fmh"));
  EXPECT_EQ(zftest::readFile(w.file("data/english/forms.msg")), "damaged");
}

TEST(Enums, TwoCompilersAtOnceLoseNoEntry) {
  Work w;
  // Six compilers at once, two of them on each of three enumerations:
  // every entry is there, once.
  constexpr int kRuns = 6;
  for (int i = 0; i < kRuns; ++i) {
    std::string e = "en" + std::to_string(i / 2);
    w.write("e" + std::to_string(i) + ".fm", "X: ____\n%form\nenum " + e + " { a, b };\n%fields\nx: " + e + ";\n");
  }
  std::vector<pid_t> kids;
  for (int i = 0; i < kRuns; ++i) {
    pid_t p = fork();
    if (p == 0) {
      zftest::RunResult r = w.run({"e" + std::to_string(i)});
      _exit(r.status);
    }
    kids.push_back(p);
  }
  for (pid_t p : kids) {
    int st = 0;
    waitpid(p, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  }
  zftest::ScopedEnv data("DATADIR", w.dataDir());
  MsgEditor editor{String("forms"), String("english")};
  ASSERT_TRUE(editor.read());
  MsgSection* section = editor.section(String("enum"));
  ASSERT_NE(section, nullptr);
  for (int k = 0; k < kRuns / 2; ++k) {
    std::string key = "EN" + std::to_string(k);
    int found = 0;
    for (int32_t i = 0; i < section->nEntries(); ++i)
      if (MsgEntry* e = section->entry(i); e && std::strcmp(toCharPtr(e->key), key.c_str()) == 0) {
        ++found;
        EXPECT_STREQ(toCharPtr(e->text), "a:A:\nb:B:") << key;
      }
    EXPECT_EQ(found, 1) << key;
  }
}

}  // namespace
}  // namespace formctest
