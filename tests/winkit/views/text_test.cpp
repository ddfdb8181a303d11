// The text model: tab layout, escape sequences both ways, texts read from
// files, commands and the administered store, and the text cursor's moves.
#include <winkit/Text.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "ViewsSupport.h"

namespace {

using viewstest::caret;
using viewstest::zones;

// Collects every line of the text in caret form by walking one cursor from the first line until it
// runs off the end, so tests can compare whole texts as vectors.
std::vector<std::string> lines(Text& t) {
  std::vector<std::string> out;
  TextCursor c(t);
  for (c.goToFirst(); c.valid(); ++c) out.push_back(caret(c.value()));
  return out;
}

// Restores the tab width after a test that changes it.
struct TabWidth {
  // Text::tabSize is one setting shared by every text, so the width set here holds for all texts
  // until the destructor runs.
  explicit TabWidth(long n) { Text::tabSize(n); }
  // Puts back 4 rather than the width in force before, which the checks on refused widths below
  // rely on.
  ~TabWidth() { Text::tabSize(4); }
};

TEST(TextTabs, LayoutAndBack) {
  struct {
    long width;
    char const* raw;
    char const* laidOut;
  } const cases[] = {
      {4, "a\tb", "a^_^_^Ib"},
      {4, "abc\td", "abc^Id"},
      {4, "\t", "^_^_^_^I"},
      {4, "\t\tx", "^_^_^_^I^_^_^_^Ix"},
      {4, "abcd\te", "abcd^_^_^_^Ie"},
      {8, "ab\tc", "ab^_^_^_^_^_^Ic"},
      {4, "", ""},
      {4, "\351t\351", "\351t\351"},
  };
  for (auto const& k : cases) {
    // A fresh TabWidth for each case, so encoding and decoding use the same width and 4 is back
    // before the next case.
    TabWidth w(k.width);
    String laid = Text::encodeTabs(String(k.raw));
    EXPECT_EQ(caret(laid), k.laidOut) << k.raw;
    // Decoding drops the fill bytes and turns each laid-out tab back into one tab, so every case,
    // the empty one included, must come back to its raw bytes.
    EXPECT_EQ(zftest::str(Text::decodeTabs(laid)), k.raw);
  }
  // Widths outside 1..256 are refused and leave the width as it was.
  for (long bad : {0L, -1L, 257L, 100000L}) {
    // Each refused width is checked right after the call; the last case's TabWidth already
    // restored 4, so 4 shows that nothing changed.
    Text::tabSize(bad);
    EXPECT_EQ(Text::tabSize(), 4) << bad;
  }
  {
    // 256 is the largest width accepted: a lone tab then takes the whole stop, 255 fill bytes plus
    // the tab byte, length 256.
    TabWidth widest(256);
    EXPECT_EQ(Text::tabSize(), 256);
    EXPECT_EQ(Text::encodeTabs(String("\t")).length(), 256);
  }
}

TEST(TextSequences, ReadingParameters) {
  // sequenceToAttrib returns the bits for one sequence and reports through length how many bytes
  // it took, 6 for "\033[1;4m"; a refused sequence returns -1 with the shorter lengths listed,
  // such as 4 for "\033[1;9m". The order of parameters does not matter ("1;4" and "4;1" give the
  // same bits).
  struct {
    char const* seq;
    int32_t bits;
    long length;
  } const cases[] = {
      {"\033[1m", 0x800, 4},
      {"\033[1;4m", 0x900, 6},
      {"\033[4;1m", 0x900, 6},
      {"\033[5;7m", 0x600, 6},
      {"\033[31m", 0x10000, 5},
      {"\033[33m", 0x30000, 5},
      {"\033[41;1m", 0x100000, 7},
      {"\033[42m", 0x200000, 5},  // a background, not Underline followed by "2"
      {"\033[31;42m", 0x210000, 8},
      {"\033[1;46;1m", 0x600800, 9},
      {"\033[31;32m", 0x20000, 8},  // the foreground is one field: the last colour wins
      {"\033[9m", -1, 2},
      {"\033[1;9m", -1, 4},
      {"\033[14m", -1, 2},
      {"\033[41m", -1, 2},
      {"\033[1", -1, 2},
  };
  for (auto const& k : cases) {
    // Reset for each case, so a length left over from the case before cannot pass the check.
    long length = 0;
    EXPECT_EQ(Text::sequenceToAttrib(k.seq, length), k.bits) << caret(String(k.seq));
    EXPECT_EQ(length, k.length) << caret(String(k.seq));
  }
}

TEST(TextSequences, WritingAttributes) {
  // attribToSequence writes its parameters in a fixed order whatever bits are set; 0, and a bit it
  // does not write (0x2000), give an empty string.
  struct {
    int32_t bits;
    char const* seq;
  } const cases[] = {
      {0x800, "\033[1m"},
      {0x900, "\033[1;4m"},
      {0xF00, "\033[1;4;5;7m"},
      {0x10000, "\033[31m"},
      {0x30000, "\033[33m"},
      {0x70000, "\033[37m"},
      {0x210000, "\033[31;42m"},
      {0x100800, "\033[1;41;1m"},
      {0x600000, "\033[46;1m"},
      {0, ""},
      {0x2000, ""},
  };
  for (auto const& k : cases) {
    String s = Text::attribToSequence(k.bits);
    EXPECT_EQ(zftest::str(s), k.seq) << std::hex << k.bits;
    // Only non-empty sequences are read back: every written sequence must give the same bits
    // again, including the "\033[1;41;1m" form.
    if (k.seq[0]) {
      long length = 0;
      EXPECT_EQ(Text::sequenceToAttrib(toCharPtr(s), length), k.bits) << "round trip " << std::hex << k.bits;
    }
  }
}

// Each test gets its own temporary directory, and load overwrites f.txt there for every case.
class TextFiles : public ::testing::Test {
protected:
  zftest::TempDir dir;
  // A text read from a file holding content, activated.
  std::unique_ptr<Text> load(std::string const& content) {
    auto t = std::make_unique<Text>(String(dir.write("f.txt", content).c_str()));
    // A Text built from a file name holds no lines until activate reads it, as ActivationAndTypes
    // shows.
    t->activate();
    return t;
  }
};

TEST_F(TextFiles, SequencesBecomeZones) {
  // Zones read line,col-line,col:bits with both ends included, so "\033[1mab" gives 0,0-0,1 over a
  // and b. An attribute still open at a line end carries on to the last character before the reset
  // or the end of the text (0,1-2,0 in the third case, stopping before an empty last line), and a
  // refused sequence stays in the line as plain bytes.
  struct {
    char const* content;
    std::vector<std::string> lines;
    char const* zones;
  } const cases[] = {
      {"\033[1mab\033[4mcd\033[0mef\n", {"abcdef"}, "0,0-0,1:800;0,2-0,3:900;"},
      {"x\033[9my\n", {"x^[[9my"}, ""},
      {"a\033[31mbc\nde\nf\n", {"abc", "de", "f"}, "0,1-2,0:10000;"},
      {"a\033[31mbc\n\n", {"abc", ""}, "0,1-0,2:10000;"},
      {"\033[1;4mab\033[0mcd\n", {"abcd"}, "0,0-0,1:900;"},
      {"start \033[31;42mcol\nacross\033[0m end\n", {"start col", "across end"}, "0,6-1,5:210000;"},
      {"\033[44mbg\n\033[0mnext\n", {"bg", "next"}, "0,0-0,1:400000;"},
      {"\033[1m\033[0mx\n", {"x"}, ""},
      {"a\033[0mb\033x\033[m\n", {"ab^[x^[[m"}, ""},
      {"a\tb\033[1mc\033[0m\n", {"a^_^_^Ibc"}, "0,5-0,5:800;"},
      // A tab after a sequence is laid out for the line without it.
      {"\033[31mab\tc\n", {"ab^_^Ic"}, "0,0-0,4:10000;"},
      {"\033[1mx\033[0m\tc\tm\n", {"x^_^_^Ic^_^_^Im"}, "0,0-0,0:800;"},
  };
  for (auto const& k : cases) {
    auto t = load(k.content);
    EXPECT_EQ(lines(*t), k.lines) << caret(String(k.content));
    EXPECT_EQ(zones(*t), k.zones) << caret(String(k.content));
    // Turning sequences into zones is not an edit: every loaded text is unmodified.
    EXPECT_FALSE(t->modif());
  }
}

TEST_F(TextFiles, WritingBackCarriesTheAttribute) {
  auto t = load("\033[1mab\033[4mcd\033[0mef\nx\033[31my\nz\n");
  TextCursor c(*t);
  int32_t prev = 0;
  std::vector<std::string> out;
  // prev carries the attribute still open at the end of one line into the next, so a single prev
  // is kept for the whole walk.
  for (c.goToFirst(); c.valid(); ++c) {
    c.goToCol(0);
    // decodeAttrs starts at the cursor column, hence goToCol(0) on every line; -1 asks for the
    // rest of the line. Each change writes a reset before the new sequence, as in ^[[0m^[[1;4m
    // between b and c.
    out.push_back(caret(t->decodeAttrs(c, prev, -1)));
  }
  EXPECT_EQ(out, (std::vector<std::string>{"^[[1mab^[[0m^[[1;4mcd^[[0mef", "x^[[31my", "z"}));
  EXPECT_EQ(prev, 0x10000);  // a zone reaching the end of the text gets no reset
  TextCursor mid(*t);
  mid.goTo(0, 1);
  prev = 0;
  // From column 1 with a count of 2 only b and c are written, each with its own sequence, and no
  // reset follows c because the count ends inside its zone.
  EXPECT_EQ(caret(t->decodeAttrs(mid, prev, 2)), "^[[1mb^[[0m^[[1;4mc");
  mid.goTo(0, 9);
  EXPECT_TRUE(t->decodeAttrs(mid, prev, -1).isNull());
}

TEST_F(TextFiles, ActivationAndTypes) {
  auto t = std::make_unique<Text>(String(dir.write("g.txt", "one\ntwo").c_str()));
  EXPECT_FALSE(t->isActive());
  // Until activate a file text holds no lines.
  EXPECT_EQ(t->nLines(), 0);
  EXPECT_TRUE(t->activate());
  // activate returns true only when it loads; on a text that is already active it returns false.
  EXPECT_FALSE(t->activate());
  EXPECT_EQ(lines(*t), (std::vector<std::string>{"one", "two"}));
  t->deActivate();
  EXPECT_FALSE(t->isActive());
  // deActivate drops the lines again, back to 0.
  EXPECT_EQ(t->nLines(), 0);
  // A missing file whose administered read fails is an empty text of type 0.
  zftest::ScopedEnv path("PATH", dir.path());
  // With PATH narrowed to the temporary directory, the administered read for the missing file
  // finds no program to run and fails as well.
  Text missing(String(dir.file("nothing-here").c_str()));
  EXPECT_EQ(missing.type(), 0);
  EXPECT_TRUE(missing.activate());
  EXPECT_EQ(missing.nLines(), 0);
  // Renaming an active text keeps its lines unless it is reloaded.
  t->activate();
  t->setFile(String(dir.file("nothing-here").c_str()), false);
  EXPECT_EQ(t->nLines(), 2);
  // setFile with false only renames the text; with true it reloads from the new name, which does
  // not exist, leaving no lines.
  t->setFile(String(dir.file("nothing-here").c_str()), true);
  EXPECT_EQ(t->nLines(), 0);
}

// A "checkout" on PATH that prints its arguments, or fails.
TEST_F(TextFiles, AdministeredStoreGetsTheNameAsOneArgument) {
  // The script's second argument is the name: "fail" prints a partial line and exits 3; any other
  // name gives the argument count, the name, a bold line with a tab, and a line on stderr.
  dir.write("bin/checkout",
            "#!/bin/sh\n"
            "[ \"$2\" = fail ] && { echo partial; exit 3; }\n"
            "echo \"args:$#\"\n"
            "printf 'name:%s\\n' \"$2\"\n"
            "printf '\\033[1mb\\tx\\033[0m\\n'\n"
            "echo oops >&2\n");
  ASSERT_EQ(::chmod(dir.file("bin/checkout").c_str(), 0755), 0);
  zftest::ScopedEnv path("PATH", dir.file("bin") + ":/usr/bin:/bin");
  // The name holds a semicolon, a command substitution and both kinds of quote; the expected lines
  // show it arriving unchanged as the second of two arguments.
  String odd("no such; touch PWNED $(touch PWNED2) 'q\" x");
  // The children run in the test's directory, where PWNED must not appear.
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  // Constructing the texts inside the temporary directory makes it the children's working
  // directory, where the marker files are looked for; the old directory comes back right after.
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  Text t(odd);
  Text failed(String("fail"));
  ASSERT_EQ(::chdir(cwd), 0);
  // A text whose administered read succeeds is of type TextAdmin, active and stored as soon as it
  // is constructed.
  EXPECT_EQ(t.type(), TextAdmin);
  EXPECT_TRUE(t.isActive());
  EXPECT_TRUE(t.isStored());
  EXPECT_EQ(lines(t),
            (std::vector<std::string>{"args:2", "name:no such; touch PWNED $(touch PWNED2) 'q\" x", "b^_^_^Ix"}));
  EXPECT_EQ(zones(t), "2,0-2,4:800;");
  EXPECT_NE(::access(dir.file("PWNED").c_str(), F_OK), 0);
  EXPECT_NE(::access(dir.file("PWNED2").c_str(), F_OK), 0);
  EXPECT_FALSE(t.activate());  // never reloaded

  // The failing script's partial output is not kept: type 0, inactive and empty.
  EXPECT_EQ(failed.type(), 0);
  EXPECT_FALSE(failed.isActive());
  EXPECT_EQ(failed.nLines(), 0);
}

TEST(TextStream, ReadsTheWholeOutputWithTheWaitMessage) {
  // Static so the lambda given to textWaitMsg needs no capture to reach it.
  static std::vector<std::string> shown;
  shown.clear();
  // The callback receives the message when reading starts and null when it is taken down, recorded
  // as "(removed)".
  textWaitMsg = [](char const* text) { shown.push_back(text ? text : "(removed)"); };
  // With false the command's output is read during construction; true defers the reading, as
  // deferred below shows.
  Text t(String("printf 'a\\tb\\n\\033[1mx\\n'"), false);
  // Cleared at once because the callback is global and refers to this test's vector.
  textWaitMsg = nullptr;
  EXPECT_EQ(shown, (std::vector<std::string>{"Processing InputStream ...", "(removed)"}));
  EXPECT_EQ(t.type(), TextStream);
  EXPECT_TRUE(t.isActive());
  EXPECT_FALSE(t.modif());
  // Sequences are not decoded in a stream text.
  EXPECT_EQ(lines(t), (std::vector<std::string>{"a^_^_^Ib", "^[[1mx"}));
  // A stream text cannot be read again: load returns false and deActivate leaves its lines in
  // place.
  EXPECT_FALSE(t.load());
  t.deActivate();
  EXPECT_TRUE(t.isActive());

  Text deferred(String("echo never"), true);
  EXPECT_EQ(deferred.nLines(), 0);
  EXPECT_EQ(zftest::str(deferred.getTextName()), "echo never");
}

TEST(TextCursorMoves, MoveColAndCharacters) {
  Text t;
  t.add(String("abc"));
  t.add(String("defgh"));
  t.add(String("ij"));
  t.add(String(""));
  TextCursor c(t);
  c.goTo(3, 0);
  // Crossing into the line above lands past its last character when the flag is true (column 2 of
  // "ij"), and on its last character when false: from (2,2) four steps go to (2,1), (2,0), (1,4),
  // (1,3).
  c.moveCol(-1, true);
  EXPECT_EQ(c.line(), 2);
  EXPECT_EQ(c.column(), 2);
  c.moveCol(-4, false);
  EXPECT_EQ(c.line(), 1);
  EXPECT_EQ(c.column(), 3);
  c.moveCol(-20, true);
  EXPECT_EQ(c.line(), 0);
  EXPECT_EQ(c.column(), 0);
  c.moveCol(30, true);  // moving right is not limited by the line
  EXPECT_EQ(c.column(), 30);

  // Other cursors on the line follow inserted and deleted characters.
  // One exactly at the insertion column stays on its character, which moves
  // right.
  TextCursor ins(t), atIns(t), other(t), pastEnd(t);
  ins.goTo(1, 1);
  atIns.goTo(1, 1);
  other.goTo(1, 3);
  // ins and atIns share column 1; pastEnd sits at column 5, just past "defgh".
  pastEnd.goTo(1, 5);
  // The inserting cursor stays on the new X; atIns follows its e to column 2 and other moves from
  // 3 to 4, but pastEnd keeps column 5.
  EXPECT_TRUE(ins.insChar('X'));
  EXPECT_EQ(zftest::str(ins.value()), "dXefgh");
  EXPECT_EQ(ins.column(), 1);
  EXPECT_EQ(atIns.column(), 2);
  EXPECT_EQ(toCharPtr(atIns.value())[atIns.column()], 'e');
  EXPECT_EQ(other.column(), 4);
  EXPECT_EQ(pastEnd.column(), 5);
  // Deleting the X moves the shifted cursors back by one.
  EXPECT_TRUE(ins.delChar());
  EXPECT_EQ(atIns.column(), 1);
  EXPECT_EQ(other.column(), 3);
  TextCursor none(t);
  none.goTo(10, 0);
  EXPECT_FALSE(none.insChar('x'));
  EXPECT_FALSE(none.delChar());

  // Deleting several characters at once moves other cursors exactly as
  // deleting them one by one.
  for (long n : {1L, 3L, 8L, 20L}) {
    Text one, many;
    one.add(String("abcdefghij"));
    many.add(String("abcdefghij"));
    std::vector<std::unique_ptr<TextCursor>> a, b;
    // A cursor at every column 0..12 in each text, including columns past the ten characters.
    for (long col = 0; col <= 12; ++col) {
      a.push_back(std::make_unique<TextCursor>(one));
      a.back()->goToCol(col);
      b.push_back(std::make_unique<TextCursor>(many));
      b.back()->goToCol(col);
    }
    TextCursor d1(one), d2(many);
    d1.goToCol(2);
    d2.goToCol(2);
    long done = 0;
    // delChar returns false once nothing is left at column 2, so done counts only real deletions:
    // at most the 8 characters from c to j, for both n = 8 and n = 20.
    for (long i = 0; i < n; ++i) done += d1.delChar() ? 1 : 0;
    // delChars returns the number it deleted, which must match the one-by-one count.
    EXPECT_EQ(d2.delChars(n), done);
    EXPECT_EQ(zftest::str(many.first()), zftest::str(one.first()));
    for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(b[i]->column(), a[i]->column()) << n << " " << i;
  }

  Text sp;
  // The \037 fill byte counts as blank for goFirstNonSp, so the first non-blank, x, is at column
  // 3.
  sp.add(String("  \037x"));
  sp.add(String("   "));
  TextCursor s(sp);
  EXPECT_EQ(s.goFirstNonSp(), 3);
  ++s;
  // A line of only blanks gives its length, 3.
  EXPECT_EQ(s.goFirstNonSp(), 3);
  EXPECT_FALSE(s < TextCursor(sp));
  EXPECT_TRUE(TextCursor(sp) < s);
}

}  // namespace
