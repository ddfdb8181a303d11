// catdump and catload run as real processes on a data directory of their
// own: the text exchange form both ways, the loader's line rules, and the
// refusals that leave the message file as it was.
#include <gtest/gtest.h>

#include <msgcat/MsgEditor.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "MsgBytes.h"
#include "TestSupport.h"

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

class CatProgramsTest : public ::testing::Test {
protected:
  CatProgramsTest()
      : built_(std::getenv("DATADIR") ? std::getenv("DATADIR") : ""),
        data_("DATADIR", dir.path()),
        lang_("LANGUAGE", "english") {
    dir.write("english/.keep", "");
  }
  zftest::RunResult run(std::string const& program, std::vector<std::string> const& args,
                        std::string const& input = "") {
    std::vector<std::string> argv = {zftest::binPath(program)};
    argv.insert(argv.end(), args.begin(), args.end());
    return zftest::runProgram(argv, input, {{"DATADIR", searchPath()}, {"LANGUAGE", "english"}});
  }
  // The test's directory first, then the build's catalogues (for the
  // programs' own texts).
  std::string searchPath() const { return dir.path() + ":" + built_; }
  std::string bytesOf(std::string const& name) { return zftest::readFile(dir.file("english/" + name + ".msg")); }
  // The entries of one section as the editor reads them (key order).
  static Entries entries(std::string const& file, std::string const& section) {
    MsgEditor ed(file.c_str(), "english");
    EXPECT_TRUE(ed.read()) << toCharPtr(ed.errorText());
    Entries out;
    MsgSection* s = ed.section(section.c_str());
    for (int32_t i = 0; i < s->nEntries(); ++i)
      out.emplace_back(toCharPtr(s->entry(i)->key), toCharPtr(s->entry(i)->text));
    return out;
  }

  std::string built_;
  zftest::TempDir dir;
  zftest::ScopedEnv data_;
  zftest::ScopedEnv lang_;
};

// catload's input is read within bounds: an endless line or text is
// refused as soon as it is longer than a message file holds, an endless
// input once it passes 16 MiB, and input that cannot be read (a directory)
// is refused too; the message file stays as it was each time.
TEST_F(CatProgramsTest, EndlessOrUnreadableInputIsRefusedAndChangesNothing) {
  dir.write("english/t.msg", zftest::msgFileBytes({{"main", {{"A", "a"}}}}));
  std::string const before = bytesOf("t");
  struct Case {
    std::string before, after;  // the shell text around the program
    char const* err;
  };
  std::vector<Case> const cases = {
      {"", "</dev/zero", "The first line of the input is not \"@(#)@\""},
      {"", "<'" + dir.path() + "'", "The input could not be read"},
      {"(echo '@(#)@'; echo KEY; yes) | ", "", "Line 2: the text of KEY is longer than 32767 bytes"},
      {"(echo '@(#)@'; tr '\\0' K </dev/zero) | ", "", "Line 2 is longer than 32767 bytes"},
      {"yes \"$(printf '@(#)@\\nK')\" | ", "", "The input is longer than 16777216 bytes"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.before + c.after);
    std::string const cmd = c.before + "exec '" + zftest::binPath("catload") + "' t english main " + c.after;
    zftest::RunResult r =
        zftest::runProgram({"/bin/sh", "-c", cmd}, "", {{"DATADIR", searchPath()}, {"LANGUAGE", "english"}}, 120);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_EQ(bytesOf("t"), before);
  }
}

TEST_F(CatProgramsTest, DumpFedToLoadRebuildsTheSection) {
  Entries texts = {{"EMPTYLINES", "a\n\n\nb"},
                   {"LEAD", "\n\nafter two empty lines"},
                   {"MULTI", "line one\nline two"},
                   {"NOTEXT", ""},
                   {"REF", "~MULTI"},
                   {"TABS", "\tone\ttwo\t"},
                   {"TRAIL", "ends with a newline\n"}};
  std::vector<zftest::MsgSectionBytes> src = {{"other", {{"X", "x"}}}, {"main", texts}};
  dir.write("english/src.msg", zftest::msgFileBytes(src));

  auto dump = run("catdump", {"src", "english", "main", "*"});
  ASSERT_EQ(dump.status, 0) << dump.err;
  EXPECT_EQ(dump.out.substr(0, 33), "@(#)@\nEMPTYLINES\na\n\n\nb\n@(#)@\nLEAD");
  auto load = run("catload", {"dst", "english", "main"}, dump.out);
  ASSERT_EQ(load.status, 0) << load.err;
  EXPECT_EQ(entries("dst", "main"), texts);
  EXPECT_EQ(bytesOf("dst"), zftest::msgFileBytes({{"main", texts}}));

  auto keys = run("catdump", {"-k", "src", "english", "main", "*"});
  ASSERT_EQ(keys.status, 0) << keys.err;
  EXPECT_EQ(keys.out, "EMPTYLINES\nLEAD\nMULTI\nNOTEXT\nREF\nTABS\nTRAIL\n");

  // A section or file that does not exist dumps nothing and is not created.
  auto none = run("catdump", {"src", "english", "absent", "*"});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "");
  for (std::vector<std::string> const& args : {std::vector<std::string>{"nofile", "english", "main", "*"},
                                               std::vector<std::string>{"-k", "nofile", "english", "main", "*"},
                                               std::vector<std::string>{"src", "nolanguage", "main", "*"}}) {
    auto r = run("catdump", args);
    EXPECT_EQ(r.status, 0) << args[1] << r.err;
    EXPECT_EQ(r.out, "") << args[1];
  }
  EXPECT_FALSE(std::filesystem::exists(dir.file("english/nofile.msg")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("nolanguage")));
  EXPECT_EQ(bytesOf("src"), zftest::msgFileBytes(src));
}

// One key dumps as its record, the text as programs look it up, which
// catload takes back under the same key; a key that is not there is refused.
TEST_F(CatProgramsTest, DumpOfOneKeyGivesItsRecordWithTheLookedUpText) {
  dir.write("english/src.msg", zftest::msgFileBytes({{"main", {{"MULTI", "one\ntwo"}, {"REF", "~MULTI"}}}}));
  struct Case {
    char const* key;
    char const* out;
  } cases[] = {
      {"MULTI", "@(#)@\nMULTI\none\ntwo\n"},
      {"REF", "@(#)@\nREF\none\ntwo\n"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.key);
    auto r = run("catdump", {"-k", "src", "english", "main", c.key});  // -k has no effect here
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
  auto one = run("catdump", {"src", "english", "main", "MULTI"});
  ASSERT_EQ(run("catload", {"dst", "english", "main"}, one.out).status, 0);
  EXPECT_EQ(entries("dst", "main"), (Entries{{"MULTI", "one\ntwo"}}));
  auto missing = run("catdump", {"src", "english", "main", "NOPE"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_NE(missing.err.find("There is no message NOPE in section main of catalogue src (language english)."),
            std::string::npos)
      << missing.err;

  // A catalogue the program has open already (its own, the library's) is
  // read in the language asked for, not in the one it started in.
  dir.write("spanish/lib.msg", zftest::msgFileBytes({{"main", {{"VERSOPT", "texto de lib"}}}}));
  dir.write("spanish/catdump.msg", zftest::msgFileBytes({{"main", {{"USAGE", "texto de catdump"}}}}));
  EXPECT_EQ(run("catdump", {"lib", "spanish", "main", "VERSOPT"}).out, "@(#)@\nVERSOPT\ntexto de lib\n");
  EXPECT_EQ(run("catdump", {"catdump", "spanish", "main", "USAGE"}).out, "@(#)@\nUSAGE\ntexto de catdump\n");
}

TEST_F(CatProgramsTest, BothProgramsTellTheirVersion) {
  for (char const* program : {"catdump", "catload"}) {
    auto r = run(program, {"-V"});
    EXPECT_NE(r.err.find(std::string(program) + " version 4.3.20"), std::string::npos) << r.err;
  }
}

TEST_F(CatProgramsTest, LoadKeepsEveryLineOfTheInput) {
  struct Case {
    char const* what;
    char const* input;
    Entries expected;
  } cases[] = {
      {"last line without newline", "@(#)@\nK\nfirst\nlast", {{"K", "first\nlast"}}},
      {"key without newline at the end", "@(#)@\nA\na\n@(#)@\nB", {{"A", "a"}, {"B", ""}}},
      {"leading empty lines", "@(#)@\nK\n\n\nafter\n", {{"K", "\n\nafter"}}},
      {"no text lines", "@(#)@\nK\n", {{"K", ""}}},
      {"carriage returns", "@(#)@\r\nK\r\none\r\ntwo\r\n", {{"K", "one\ntwo"}}},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = run("catload", {"new", "english", "main"}, c.input);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(entries("new", "main"), c.expected);
    std::remove(dir.file("english/new.msg").c_str());
  }
}

// A record of a key the section holds replaces its text in its place (the
// key is held once, also when the file held it twice); new keys follow the
// entries there, in input order.
TEST_F(CatProgramsTest, LoadReplacesAKeysTextAndAddsNewKeysAfterTheEntriesThere) {
  dir.write("english/cat.msg", zftest::msgFileBytes({{"main", {{"Z", "z"}, {"B", "b"}}}, {"db", {{"D", "d"}}}}));
  // The entries there come out in key order, the new ones after them.
  ASSERT_EQ(run("catload", {"cat", "english", "main"}, "@(#)@\nZ\nnew z\n@(#)@\nA\na\n@(#)@\nA\nlast a\n").status, 0);
  EXPECT_EQ(bytesOf("cat"),
            zftest::msgFileBytes({{"main", {{"B", "b"}, {"Z", "new z"}, {"A", "last a"}}}, {"db", {{"D", "d"}}}}));
  // The same records again leave each key once.
  ASSERT_EQ(run("catload", {"cat", "english", "main"}, "@(#)@\nZ\nnew z\n@(#)@\nA\nlast a\n").status, 0);
  EXPECT_EQ(entries("cat", "main"), (Entries{{"A", "last a"}, {"B", "b"}, {"Z", "new z"}}));
  dir.write("english/twice.msg", zftest::msgFileBytes({{"main", {{"K", "1"}, {"K", "2"}, {"L", "l"}}}}));
  ASSERT_EQ(run("catload", {"twice", "english", "main"}, "@(#)@\nK\nthree\n").status, 0);
  EXPECT_EQ(entries("twice", "main"), (Entries{{"K", "three"}, {"L", "l"}}));
  // A new section is appended to the map.
  ASSERT_EQ(run("catload", {"cat", "english", "enum"}, "@(#)@\nE\ne\n").status, 0);
  EXPECT_EQ(entries("cat", "enum"), (Entries{{"E", "e"}}));
  MsgEditor ed("cat", "english");
  ASSERT_TRUE(ed.readSectionMap());
  EXPECT_EQ(ed.findSection("enum"), 2);
}

// A new language's directory is made under the first directory of
// DATADIR; without DATADIR nothing is written anywhere. The language of the
// refused runs is named after the test's own directory, so no earlier run
// can have left "/<language>" behind, and one this run wrongly makes is
// removed at once.
TEST_F(CatProgramsTest, LoadMakesTheLanguageDirectoryItNeeds) {
  auto r = run("catload", {"cat", "french", "main"}, "@(#)@\nK\nv\n");
  ASSERT_EQ(r.status, 0) << r.err;
  MsgEditor ed("cat", "french");
  ASSERT_TRUE(ed.read()) << toCharPtr(ed.errorText());
  EXPECT_EQ(ed.path(), String(dir.file("french").c_str()));
  std::string const language = std::filesystem::path(dir.path()).filename().string();
  std::filesystem::path const underRoot = "/" + language;
  ASSERT_FALSE(std::filesystem::exists(underRoot));
  for (std::string const& data : {std::string(), ":" + built_}) {
    SCOPED_TRACE(data);
    zftest::RunResult none = zftest::runProgram({zftest::binPath("catload"), "cat", language, "main"}, "@(#)@\nK\nv\n",
                                                {{"DATADIR", data}, {"LANGUAGE", "english"}});
    EXPECT_NE(none.status, 0);
    EXPECT_NE(none.err.find("DATADIR is not set"), std::string::npos) << none.err;
    std::error_code ec;
    EXPECT_EQ(std::filesystem::remove_all(underRoot, ec), 0u);
  }
}

// Input that holds no record (nothing, or a separator alone) loads
// nothing: the message file is neither made nor rewritten, and catload
// says so.
TEST_F(CatProgramsTest, NothingToLoadChangesNothingAndSaysSo) {
  std::string const old = zftest::msgFileBytes({{"main", {{"K", "v"}}}});
  for (std::string const& input : {std::string(), std::string("@(#)@\n")}) {
    SCOPED_TRACE("input \"" + input + "\"");
    dir.write("english/cat.msg", old);
    struct stat before {};
    ASSERT_EQ(::stat(dir.file("english/cat.msg").c_str(), &before), 0);
    for (char const* file : {"cat", "fresh"}) {
      auto r = run("catload", {file, "english", "main"}, input);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_NE(r.err.find("The input holds no record; the message file was not changed."), std::string::npos) << r.err;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("english/fresh.msg")));
    struct stat after {};
    ASSERT_EQ(::stat(dir.file("english/cat.msg").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the message file was rewritten";
    EXPECT_EQ(bytesOf("cat"), old);
  }
}

TEST_F(CatProgramsTest, RefusedInputChangesNothingAndSaysWhy) {
  std::string old = zftest::msgFileBytes({{"main", {{"K", "v"}}}});
  std::string longText(32768, 'x');
  std::string longLanguage(256, 'l');
  struct Case {
    char const* what;
    char const* program;
    std::vector<std::string> args;
    std::string input;
    char const* message;
  } cases[] = {
      {"first line not the separator", "catload", {"cat", "english", "main"}, "K\ntext\n@(#)@\n", "\"@(#)@\""},
      {"record without a key", "catload", {"cat", "english", "main"}, "@(#)@\nA\na\n@(#)@\n\ntext\n", "Line 5"},
      {"text too long", "catload", {"cat", "english", "main"}, "@(#)@\nBIG\n" + longText + "\n", "32767"},
      // A message file keeps the bytes before a NUL only.
      {"text with a NUL",
       "catload",
       {"cat", "english", "main"},
       std::string("@(#)@\nA\na\n@(#)@\nB\nfirst\nab\0cd\n", 30),
       "Line 7 holds a NUL byte"},
      {"key with a NUL",
       "catload",
       {"cat", "english", "main"},
       std::string("@(#)@\nK\0EY2\ntext\n", 17),
       "Line 2 holds"},
      {"language too long (load)", "catload", {"cat", longLanguage, "main"}, "@(#)@\nA\na\n", "too long"},
      {"language too long (dump)", "catdump", {"cat", longLanguage, "main", "K"}, "", "too long"},
      {"empty section operand", "catload", {"cat", "english", ""}, "@(#)@\nA\na\n", "must not be empty"},
      {"empty file operand", "catdump", {"", "english", "main", "K"}, "", "must not be empty"},
      {"catload without a section",
       "catload",
       {"cat", "english"},
       "@(#)@\nA\na\n",
       "Usage: catload file language section <msgs.txt"},
      {"catload with one operand too many",
       "catload",
       {"cat", "english", "main", "x"},
       "",
       "Usage: catload file language section <msgs.txt"},
      {"catdump without a key",
       "catdump",
       {"cat", "english", "main"},
       "",
       "Usage: catdump [-k] file language section key|* >msgs.txt"},
      {"catdump with nothing", "catdump", {}, "", "Usage: catdump [-k] file language section key|* >msgs.txt"},
      {"catdump with an unknown option", "catdump", {"-z", "cat", "english", "main", "*"}, "", "z"},
      // A catalogue or a language is one name of the data directory.
      {"catalogue name with a slash (load)",
       "catload",
       {"sub/../cat", "english", "main"},
       "@(#)@\nA\na\n",
       "The catalogue name \"sub/../cat\" holds"},
      {"catalogue name with a backslash (dump)",
       "catdump",
       {"a\\b", "english", "main", "*"},
       "",
       "The catalogue name \"a\\b\" holds"},
      {"catalogue name \"..\" (dump)",
       "catdump",
       {"..", "english", "main", "*"},
       "",
       "The catalogue name \"..\" holds"},
      {"language with a slash (load)",
       "catload",
       {"cat", "sub/../other", "main"},
       "@(#)@\nA\na\n",
       "The language name \"sub/../other\" holds"},
      {"language leaving the data directory (dump)",
       "catdump",
       {"cat", "../../english", "main", "*"},
       "",
       "The language name \"../../english\" holds"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    dir.write("english/cat.msg", old);
    auto r = run(c.program, c.args, c.input);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(bytesOf("cat"), old);
  }
  EXPECT_FALSE(std::filesystem::exists(dir.file("other"))) << "a language holding a path was written";
  EXPECT_FALSE(std::filesystem::exists(dir.file("sub"))) << "a catalogue holding a path was written";
  // Input that cannot be read (a directory) writes nothing.
  auto unreadable = zftest::runProgram(
      {"/bin/sh", "-c", "exec \"$0\" cat english main < \"$1\"", zftest::binPath("catload"), dir.path()}, "",
      {{"DATADIR", searchPath()}, {"LANGUAGE", "english"}});
  EXPECT_NE(unreadable.status, 0);
  EXPECT_NE(unreadable.err.find("could not be read"), std::string::npos) << unreadable.err;
  EXPECT_EQ(bytesOf("cat"), old);

  // A damaged file is not overwritten.
  std::string damaged = old.substr(0, old.size() - 4);
  dir.write("english/cat.msg", damaged);
  auto r = run("catload", {"cat", "english", "main"}, "@(#)@\nA\na\n");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("damaged"), std::string::npos) << r.err;
  EXPECT_EQ(bytesOf("cat"), damaged);
}

}  // namespace
