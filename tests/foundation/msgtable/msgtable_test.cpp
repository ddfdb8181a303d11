// Message catalogue lookup: not-found texts, references and their bounded
// chains, shared files, the search path, damaged files, and the catalogue
// that the build writes from catalogs/lib.
#include <gtest/gtest.h>

#include <zfound/MsgTable.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "MsgBytes.h"
#include "TestSupport.h"

using zftest::msgFileBytes;
using zftest::MsgSectionBytes;
using zftest::ScopedEnv;
using zftest::TempDir;

namespace {

using zftest::str;

// A private data directory holding <language>/<name>.msg files; each test
// points DATADIR at it.
class MsgTableTest : public ::testing::Test {
protected:
  // The language defaults to english, matching the LANGUAGE that the fixture sets, so a plain call
  // writes where lookups search.
  void writeCatalogue(std::string const& name, std::string const& bytes, std::string const& language = "english") {
    dir.write(language + "/" + name + ".msg", bytes);
  }

  // Declared before the ScopedEnv members so that dir.path() is valid in their initializers, and
  // destroyed after them, once the variables are back as they were.
  TempDir dir;
  // Pins the language so that lookups read the english/ files written here, whatever the
  // environment running the tests holds.
  ScopedEnv lang{"LANGUAGE", "english"};
  // The later entries of the search path point into the private directory.
  ScopedEnv zephra{"ZEPHRA", dir.path() + "/zephra"};
  ScopedEnv corvane{"CORVANE", dir.path() + "/corvane"};
};

TEST_F(MsgTableTest, MissingKeyShowsItsFullNameOrTheQuietMarker) {
  writeCatalogue("prog", msgFileBytes({{"main", {{"HELLO", "Hi"}}}}));
  ScopedEnv d("DATADIR", dir.path());
  // The null section acts as main, as the not-found text below shows; the third argument false
  // makes a missing key return a readable text.
  MsgTable t("prog", String(), false);
  EXPECT_EQ(str(t.find("HELLO")), "Hi");
  // The not-found text names catalogue, section and key in that order.
  EXPECT_EQ(str(t.find("NOSUCH")), "prog.main.NOSUCH: Message not found.");
  // Asking for the quiet result on this one lookup returns the marker that isHighest detects
  // instead of the text.
  EXPECT_TRUE(t.find("NOSUCH", true).isHighest());
  // A quiet table returns the marker for each missing key; dMsg turns only that marker into its
  // fallback and leaves found texts as they are.
  MsgTable quiet("prog", "main", true);
  EXPECT_TRUE(quiet.find("NOSUCH").isHighest());
  EXPECT_EQ(str(quiet.dMsg("NOSUCH", "fallback")), "fallback");
  EXPECT_EQ(str(quiet.dMsg("HELLO", "fallback")), "Hi");
  // A catalogue found nowhere: every key is missing.
  MsgTable none("nowhere", "main", false);
  // Even with no file found anywhere, msgFile() is non-null; it just reports that it is not open.
  EXPECT_FALSE(none.msgFile()->isOpen());
  EXPECT_EQ(str(none.find("X")), "nowhere.main.X: Message not found.");
}

TEST_F(MsgTableTest, ReferencesFollowAndChainsAreBounded) {
  std::vector<std::pair<std::string, std::string>> e = {{"OTHER", "the other text"},
                                                        {"REF", "~OTHER"},
                                                        {"SELF", "~SELF"},
                                                        {"A", "~B"},
                                                        {"B", "~A"},
                                                        {"C1", "~C2"},
                                                        {"C2", "~C3"},
                                                        {"C3", "~OTHER"},
                                                        {"DANGLING", "~NOSUCH"},
                                                        {"EMPTY", ""}};
  // A long chain that never returns to an earlier key.
  for (int i = 0; i < 100; ++i) e.push_back({"L" + std::to_string(i), "~L" + std::to_string(i + 1)});
  e.push_back({"L100", "end"});
  writeCatalogue("refs", msgFileBytes({{"main", e}}));
  ScopedEnv d("DATADIR", dir.path());
  MsgTable t("refs", "main", false);
  EXPECT_EQ(str(t.find("REF")), "the other text");
  // A chain of three references resolves to the final text.
  EXPECT_EQ(str(t.find("C1")), "the other text");
  // A key that refers to itself, a two-key cycle, and the 100-step chain from L0 all end with the
  // recursion error. L90 is only 10 steps from its text and still resolves, so the bound lies
  // between these two lengths.
  EXPECT_EQ(str(t.find("SELF")), "(ERROR: infinite recursion detected)");
  EXPECT_EQ(str(t.find("A")), "(ERROR: infinite recursion detected)");
  EXPECT_EQ(str(t.find("L0")), "(ERROR: infinite recursion detected)");
  EXPECT_EQ(str(t.find("L90")), "end");
  // A reference to a missing key reports that target key, NOSUCH, not the key that was asked for.
  EXPECT_EQ(str(t.find("DANGLING")), "refs.main.NOSUCH: Message not found.");
  // An empty text is the null String, also on a second (uncached) lookup.
  EXPECT_TRUE(t.find("EMPTY").isNull());
  EXPECT_TRUE(t.find("EMPTY").isNull());
  // A lookup that resolved earlier still gives the same text after the uncached empty lookups.
  EXPECT_EQ(str(t.find("REF")), "the other text");
}

TEST_F(MsgTableTest, SectionsAreSeparateAndAMissingSectionChangesNothingOnDisk) {
  std::string bytes = msgFileBytes({{"main", {{"K", "main K"}}}, {"db", {{"K", "db K"}}}});
  writeCatalogue("secs", bytes);
  ScopedEnv d("DATADIR", dir.path());
  MsgTable m("secs", "main", false);
  MsgTable db("secs", "db", false);
  EXPECT_EQ(str(m.find("K")), "main K");
  EXPECT_EQ(str(db.find("K")), "db K");
  // The two-argument find reads another section through this same table.
  EXPECT_EQ(str(m.find("db", "K")), "db K");
  // A section that is not in the file gets the next number, 2, after the file's two sections, and
  // the check on the bytes shows this happens in memory only.
  MsgTable extra("secs", "extra", false);
  EXPECT_EQ(str(extra.find("K")), "secs.extra.K: Message not found.");
  EXPECT_EQ(extra.msgFile()->sectionNumber("extra"), 2);
  EXPECT_EQ(zftest::readFile(dir.file("english/secs.msg")), bytes);
}

TEST_F(MsgTableTest, TablesOnOneCatalogueShareOneFileUntilTheLastGoes) {
  writeCatalogue("shared", msgFileBytes({{"main", {{"K", "v"}}}}));
  ScopedEnv d("DATADIR", dir.path());
  // Counts are taken relative to the value found here, so catalogues opened elsewhere in the
  // process do not matter.
  int32_t before = MsgFile::TEST_openCount();
  {
    MsgTable a("shared", "main", false);
    EXPECT_EQ(MsgFile::TEST_openCount(), before + 1);
    {
      MsgTable b("shared", "main", true);
      // A copy shares the open file just like a second table with the same name does.
      MsgTable c(a);
      EXPECT_EQ(a.msgFile(), b.msgFile());
      // Three users: a, b and its copy c.
      EXPECT_EQ(a.msgFile()->count(), 3);
      EXPECT_EQ(MsgFile::TEST_openCount(), before + 1);
    }
    // Destroying b and c drops the count back to a's single use, and the file stays readable.
    EXPECT_EQ(a.msgFile()->count(), 1);
    EXPECT_EQ(str(a.find("K")), "v");
  }
  // Once the last table goes, the file is closed.
  EXPECT_EQ(MsgFile::TEST_openCount(), before);
}

// A catalogue open in one language is not handed out for another: a table
// opened after LANGUAGE changed reads that language's file.
TEST_F(MsgTableTest, OpenCataloguesAreSharedWithinOneLanguageOnly) {
  writeCatalogue("both", msgFileBytes({{"main", {{"K", "english text"}}}}), "english");
  writeCatalogue("both", msgFileBytes({{"main", {{"K", "spanish text"}}}}), "spanish");
  ScopedEnv d("DATADIR", dir.path());
  MsgTable english("both");
  {
    ScopedEnv l("LANGUAGE", "spanish");
    MsgTable spanish("both");
    EXPECT_NE(english.msgFile(), spanish.msgFile());
    EXPECT_EQ(str(spanish.find("K")), "spanish text");
  }
  EXPECT_EQ(str(english.find("K")), "english text");
  // A table opened again in english gets the file that the first english table holds.
  EXPECT_EQ(english.msgFile(), MsgTable("both").msgFile());
}

TEST_F(MsgTableTest, SearchPathOrderAndLanguage) {
  TempDir a, b, zephra, corvane;
  a.write("english/p1.msg", msgFileBytes({{"main", {{"K", "from a"}}}}));
  b.write("english/p1.msg", msgFileBytes({{"main", {{"K", "from b"}}}}));
  b.write("english/p2.msg", msgFileBytes({{"main", {{"K", "only b"}}}}));
  b.write("spanish/p3.msg", msgFileBytes({{"main", {{"K", "spanish"}}}}));
  ScopedEnv d("DATADIR", a.path() + ":" + b.path());
  // The first DATADIR entry that has the file wins.
  EXPECT_EQ(str(MsgTable("p1").find("K")), "from a");
  // A file found only in the second entry is still found.
  EXPECT_EQ(str(MsgTable("p2").find("K")), "only b");
  // No fallback to another language.
  EXPECT_EQ(str(MsgTable("p3").find("K")), "p3.main.K: Message not found.");
  {
    ScopedEnv l("LANGUAGE", "spanish");
    EXPECT_EQ(str(MsgTable("p3").find("K")), "spanish");
  }
  {
    // The third argument unsets the variable, and english is used.
    ScopedEnv l("LANGUAGE", "", true);  // unset: "english"
    EXPECT_EQ(str(MsgTable("p1").find("K")), "from a");
  }
  // Without DATADIR: the resources under CORVANE come before the data
  // directory under ZEPHRA.
  ScopedEnv nd("DATADIR", "", true);
  ScopedEnv z("ZEPHRA", zephra.path());
  ScopedEnv c("CORVANE", corvane.path());
  zephra.write("data/english/p4.msg", msgFileBytes({{"main", {{"K", "zephra"}}}}));
  // Each MsgTable here is a temporary, so its file is released before the next lookup and a file
  // added later is found afresh.
  EXPECT_EQ(str(MsgTable("p4").find("K")), "zephra");
  corvane.write("resources/english/p4.msg", msgFileBytes({{"main", {{"K", "corvane"}}}}));
  // Once the CORVANE resources copy exists, it is found before the ZEPHRA data copy.
  EXPECT_EQ(str(MsgTable("p4").find("K")), "corvane");
}

// A good catalogue cut or altered at a given place.
struct Damage {
  char const* what;
  std::string bytes;
  // A null text means the key must come back as the not-found text.
  std::vector<std::pair<char const*, char const*>> expect;  // key, text (null: missing)
};

TEST_F(MsgTableTest, DamagedFilesNeverReadPastTheirEnd) {
  std::string good = msgFileBytes({{"main", {{"AA", "first"}, {"BB", "second"}}}});
  // The index offset is the four-byte value at the start of the file; for this small file its low
  // two bytes, read big-endian, are enough.
  int32_t indexAt = (uint8_t(good[2]) << 8) | uint8_t(good[3]);
  // Overwrites bytes in place and keeps the length, so each case damages one field and leaves the
  // others where they were.
  auto with = [&](size_t at, std::string const& b) {
    std::string s = good;
    s.replace(at, b.size(), b);
    return s;
  };
  auto longBytes = [](int32_t v) {
    std::string s;
    zftest::putMsgLong(s, v);
    return s;
  };
  // Index entry 0 starts at indexAt: section (4), key "AA" (2+2), offset (4).
  size_t entry0Offset = size_t(indexAt) + 8;
  size_t entry1 = size_t(indexAt) + 12;
  // The cut inside an entry, entry1 + 6, keeps entry 1's section and key length but not its key
  // bytes, so only AA stays readable.
  std::vector<Damage> cases = {
      {"empty file", "", {{"AA", nullptr}}},
      {"two bytes", good.substr(0, 2), {{"AA", nullptr}}},
      {"index offset past the end", with(0, longBytes(1 << 30)), {{"AA", nullptr}}},
      {"negative index offset", with(0, longBytes(-5)), {{"AA", nullptr}}},
      {"section map cut", good.substr(0, 7), {{"AA", nullptr}}},
      {"section name length past the end", with(4, "\x7f\xff"), {{"AA", nullptr}}},
      {"no end of index", good.substr(0, good.size() - 4), {{"AA", "first"}, {"BB", "second"}}},
      {"index cut inside an entry", good.substr(0, entry1 + 6), {{"AA", "first"}, {"BB", nullptr}}},
      {"text offset past the end", with(entry0Offset, longBytes(100000)), {{"AA", nullptr}, {"BB", "second"}}},
      {"text offset at the end",
       with(entry0Offset, longBytes(int32_t(good.size()) - 1)),
       {{"AA", nullptr}, {"BB", "second"}}},
      {"text offset zero", with(entry0Offset, longBytes(0)), {{"AA", nullptr}, {"BB", "second"}}},
      {"section number out of range", with(size_t(indexAt), longBytes(7)), {{"AA", nullptr}, {"BB", "second"}}},
      {"text length past the end", with(12, "\x7f\xf0"), {{"AA", nullptr}, {"BB", "second"}}},
      {"key length past the end", with(size_t(indexAt) + 4, "\x7f\xf0"), {{"AA", nullptr}}},
  };
  ScopedEnv d("DATADIR", dir.path());
  int n = 0;
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh name for each case, so the not-found text expected below carries this case's name.
    std::string name = "damaged" + std::to_string(n++);
    writeCatalogue(name, c.bytes);
    // Damage is reported while the table opens, so standard error is captured around the
    // constructor only.
    testing::internal::CaptureStderr();
    MsgTable t(name.c_str(), "main", false);
    std::string err = testing::internal::GetCapturedStderr();
    for (auto const& [key, text] : c.expect) {
      String got = t.find(key);
      if (text) {
        EXPECT_EQ(str(got), text);
      } else {
        EXPECT_EQ(str(got), name + ".main." + key + ": Message not found.");
      }
    }
    // Texts are read on demand, so only damage in the map or index is
    // reported when the file opens.
    if (std::string(c.what) != "text length past the end") {
      EXPECT_NE(err.find("damaged message file"), std::string::npos) << err;
    }
  }
}

// The plain entries keep their "lib" tables for the life of the process, so
// this runs in a child process of its own.
TEST(MsgTableErrmsg, PlainEntriesKeepTenResultsValid) {
  TempDir dir;
  std::vector<std::pair<std::string, std::string>> e;
  for (int i = 0; i < 10; ++i) e.push_back({"K" + std::to_string(i), "text " + std::to_string(i)});
  // The main section is empty; db holds ten keys for the plain entry to fetch.
  dir.write("english/lib.msg", msgFileBytes({{"main", {}}, {"db", e}}));
  auto child = [&] {
    // These variables are set inside the death-test child, so the test process's environment is
    // left as it was.
    setenv("DATADIR", dir.path().c_str(), 1);
    setenv("LANGUAGE", "english", 1);
    char const* got[10];
    // Each result is kept as a raw pointer, and all ten are checked only after every lookup has
    // run, so an earlier result must stay valid through nine later calls.
    for (int i = 0; i < 10; ++i) got[i] = __DbErrmsg(("K" + std::to_string(i)).c_str());
    int bad = 0;
    for (int i = 0; i < 10; ++i)
      if (std::string(got[i]) != "text " + std::to_string(i)) ++bad;
    if (std::string(__DbErrmsg("NOSUCH")) != "lib.db.NOSUCH: Message not found.") ++bad;
    // The wi section is not in this file, so its lookup reports not-found under lib.wi.
    if (std::string(__WiErrmsg("NOSUCH")) != "lib.wi.NOSUCH: Message not found.") ++bad;
    // The count goes to standard error, where EXPECT_EXIT matches it against bad=0.
    std::fprintf(stderr, "bad=%d\n", bad);
    std::exit(bad == 0 ? 0 : 1);
  };
  EXPECT_EXIT(child(), testing::ExitedWithCode(0), "bad=0");
}

// The catalogue the build writes holds every text of catalogs/lib, exactly.
TEST(LibraryCatalogue, BuiltFileHoldsEverySourceText) {
  // The source tree: ZF_SOURCE_DIR, else four levels above this file.
  std::string srcDir = std::getenv("ZF_SOURCE_DIR") ? std::getenv("ZF_SOURCE_DIR") : "";
  if (srcDir.empty()) {
    srcDir = __FILE__;
    // Four cuts strip the file name and three directories:
    // .../tests/foundation/msgtable/msgtable_test.cpp leaves the tree above tests.
    for (int i = 0; i < 4; ++i) srcDir = srcDir.substr(0, srcDir.rfind('/'));
  }
  char const* src = srcDir.c_str();
  char const* sections[] = {"main", "db", "fm", "gn", "rp", "st", "wi"};
  int checked = 0;
  for (char const* section : sections) {
    std::ifstream in(std::string(src) + "/catalogs/lib/" + section + ".txt", std::ios::binary);
    // A missing section source is skipped; the check that checked is greater than 0 requires at
    // least one section to have been read.
    if (!in) continue;
    std::map<std::string, std::string> texts;
    std::string line, key, text;
    bool inRecord = false;
    // A record is stored only once a key line has been read, so lines before the first marker are
    // dropped.
    auto flush = [&] {
      if (inRecord) texts[key] = text;
    };
    bool wantKey = false;
    while (std::getline(in, line)) {
      // Strips a carriage return so that files with CRLF line endings give the same keys and
      // texts.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // A marker line closes the previous record; the next line is the key, and the lines after
      // it, joined with newlines, form the text.
      if (line == "@(#)@") {
        flush();
        inRecord = false;
        wantKey = true;
      } else if (wantKey) {
        key = line;
        text.clear();
        inRecord = true;
        wantKey = false;
      } else {
        if (!text.empty()) text += '\n';
        text += line;
      }
    }
    flush();
    MsgTable t("lib", section, false);
    for (auto const& [k, v] : texts) {
      String got = t.find(k.c_str());
      // An empty source text reads back as the null String, so it is compared as an empty string
      // without converting got.
      EXPECT_EQ(v.empty() ? std::string() : str(got), v) << section << "." << k;
      ++checked;
    }
  }
  EXPECT_GT(checked, 0);
  // The keys the reporting and the option parser look up.
  MsgTable lib("lib", "main", true);
  for (char const* k : {"ERROR", "FATALERROR", "NOTICE", "WARNING", "AB_RE_IG", "VERSION", "INVOPT", "EXPECTEDARG",
                        "HELPOPT", "VERSOPT", "BANNEROPT"})
    EXPECT_FALSE(lib.find(k).isHighest()) << k;
}

}  // namespace
