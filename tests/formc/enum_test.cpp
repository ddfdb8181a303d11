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
