// Scroll menus in a headless session: 100 entries scrolling with the frame
// marks, incremental search, string arrays with a null entry, directory
// lists (".." at the root, marks), the access rules over all the user's
// groups, and the history choosers.
#include <winkit/Cell.h>
#include <winkit/ScrollMenu.h>
#include <winkit/StrHistory.h>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ChildRun.h"
#include "WidgetSupport.h"

namespace {

using zftest::giveKeys;
using zftest::screenLine;
using zftest::screenText;
using ScrollMenuTest = zftest::WidgetTest;

// The isNull test comes first, so a null String turns into an empty std::string and toCharPtr is
// only given strings that are not null.
std::string str(String const& s) { return s.isNull() ? std::string() : std::string(toCharPtr(s)); }

// Indices 0..99 yield "entry0".."entry99". Any other index yields ScrollMenu::highest(), which
// bounds the list at 100 entries.
String const hundred(long i) {
  if (i < 0 || i >= 100) return ScrollMenu::highest();
  return String(("entry" + std::to_string(i)).c_str());
}

// These cases expect every run to begin on entry 0: Up there rings the bell, and two Page Downs of
// 20 rows reach entry 40.
TEST_F(ScrollMenuTest, HundredEntriesScrollWithMarks) {
  ScrollMenu m("List", hundred, 20, 12, 1, 1, true);
  struct {
    char const* keys;
    long opt;
  } cases[] = {
      {"enter", 0},
      {"down down enter", 2},
      {"up esc", -1},  // up on the first entry beeps
      {"pgdn pgdn enter", 40},
      {"\"e\"", 0},  // a letter chooses the first shown entry with it
  };
  for (auto const& c : cases) {
    giveKeys(c.keys);
    m.execute(0);
    EXPECT_EQ(m.currOpt(), c.opt) << c.keys;
  }
  // Only the Up on entry 0 rang the bell.
  EXPECT_EQ(bells(), 1);

  // The frame spans rows 0 to 21: the menu starts at row 1 and shows 20 entry rows. Its marks sit
  // in column 12.
  m.display(-1, -1);
  EXPECT_EQ(screenLine(1), "│ entry0     │");
  EXPECT_EQ(WiTestChar(21, 12), 0x25BC) << "more below: 0xAD on the bottom row";
  EXPECT_EQ(WiTestChar(0, 12), 0x2500) << "nothing above";
  std::string keys;
  for (int i = 0; i < 20; ++i) keys += "down ";
  giveKeys((keys + "enter").c_str());
  m.execute(0);
  EXPECT_EQ(m.currOpt(), 20) << "down on row 20 scrolled by one";
  m.unDisplay();
  // Making entry 20 current before display scrolls it onto the last of the 20 rows, so entry 1
  // becomes the top row.
  m.setCurrent(20, false);
  m.display(-1, -1);
  EXPECT_EQ(m.first(), 1);
  EXPECT_EQ(WiTestChar(0, 12), 0x25B2) << "hidden entries above: 0xAC on the top row";
  EXPECT_EQ(screenLine(1), "│ entry1     │");
  EXPECT_EQ(screenLine(20), "│ entry20    │");
  m.unDisplay();
}

// Key 154 starts the search text. Matching is on a substring and ignores case: "ry4" finds entry4
// first, and "ENTRY99" finds entry99. Bells are counted per case as a difference; in the third
// case each unmatched z rings once, which makes 2.
TEST_F(ScrollMenuTest, IncrementalSearch) {
  ScrollMenu m(hundred, 5, 12, 1, 1, true);
  struct {
    char const* keys;
    long opt;
    int bells;
  } cases[] = {
      {"k154 \"ry4\" enter", 4, 0},          {"k154 \"y42\" enter", 42, 0},
      {"k154 \"zz\" \"57\" enter", 57, 2},    // nothing has "Z": beep, start anew
      {"k154 \"4\" k154 \"9\" enter", 9, 0},  // 154 clears the text
      {"k154 \"4\" esc enter", 4, 0},         // Esc ends the search where it stood
      {"k154 \"ENTRY99\" enter", 99, 0},
  };
  for (auto const& c : cases) {
    int before = bells();
    giveKeys(c.keys);
    m.execute(0);
    EXPECT_EQ(m.currOpt(), c.opt) << c.keys;
    EXPECT_EQ(bells() - before, c.bells) << c.keys;
  }
}

// Down moves past "three" onto the null entry and rings the bell instead. The width is the longest
// entry, "three" with 5 letters, plus 2.
TEST_F(ScrollMenuTest, StringMenuStopsAtANullEntryAndSizesItself) {
  String arr[] = {"one", "three", String(), "four"};
  StringMenu m("T", arr, 4, 2, 2, -1);
  giveKeys("down down enter");
  m.execute(0);
  EXPECT_EQ(m.currOpt(), 1) << "the null entry ends the list";
  EXPECT_EQ(bells(), 1);
  m.display(-1, -1);
  EXPECT_EQ(m.window()->width(), 7) << "the longest entry + 2";
  EXPECT_EQ(m.window()->height(), 4);
  m.unDisplay();
  std::string longText(600, 'x');
  String big[] = {String(longText.c_str())};
  StringMenu wide(String(), big, 1, 2, 2, -1);
  wide.display(-1, -1);
  EXPECT_EQ(wide.window()->width(), 78) << "an entry past the screen: screen width - 4, + 2";
  wide.unDisplay();
  // The last argument caps the entry width: 30 + 2 = 32.
  StringMenu cut(String(), big, 1, 2, 2, 30);
  cut.display(-1, -1);
  EXPECT_EQ(cut.window()->width(), 32);
  cut.unDisplay();
}

// The pattern keeps only top.txt: z.c does not match it, and the directories a and b are skipped.
// In the directory list ".." comes before a and b, so two Downs land on b. The linked file menu
// follows into b and lists x.txt.
TEST_F(ScrollMenuTest, DirectoryListsAndDotDotAtTheRoot) {
  zftest::TempDir d;
  d.write("b/x.txt", "");
  d.write("a/y.c", "");
  d.write("top.txt", "");
  d.write("z.c", "");
  String root(d.path().c_str());
  FileMenu files(5, 16, 1, 1, root, "*.txt");
  DirMenu dirs(&files, 5, 16, 1, 30, root);
  EXPECT_EQ(str(files.name(0)), "top.txt");
  EXPECT_TRUE(files.name(1).isNull()) << "only regular files matching the pattern";
  giveKeys("down down enter esc");
  EXPECT_EQ(dirs.execute(0), -1);
  EXPECT_EQ(str(dirs.retDir()), d.path() + "/b") << ".., a, b: into b";
  EXPECT_EQ(str(files.retDir()), d.path() + "/b");
  EXPECT_EQ(str(files.name(0)), "x.txt");
  EXPECT_TRUE(files.window()->hidden() && dirs.window()->hidden());
  // A null directory sends the file menu back to the current working directory.
  files.setFile("*");
  files.setDir(String());
  EXPECT_EQ(str(files.retDir()), str(files.retCwd()));

  DirMenu top(5, 16, 1, 1, "/");
  giveKeys("enter esc");
  top.execute(0);
  EXPECT_EQ(str(top.retDir()), "/") << ".. at the root stays at the root";
  // ".." drops the last component but never goes above "/". A relative "rel" becomes "." and ".."
  // becomes "../..". An absolute name replaces the directory. Any other name is appended with a
  // single slash, also at the root.
  struct {
    char const* dir;
    char const* name;
    char const* want;
  } cases[] = {{"/", "..", "/"}, {"/usr", "..", "/"},    {"/a/b", "..", "/a"}, {"/a", "x", "/a/x"},
               {"/", "x", "/x"}, {"/a", "/abs", "/abs"}, {"rel", "..", "."},   {"..", "..", "../.."}};
  for (auto const& c : cases) {
    DirMenu m(5, 16, 1, 1, c.dir);
    EXPECT_EQ(str(m.buildDirStr(c.name)), c.want) << c.dir << " + " << c.name;
  }
}

// Access over every group of the user: a user in more than 16 groups reads a
// file through its 24th group. Needs root to set up such a user.
TEST_F(ScrollMenuTest, AccessReadsAllTheUsersGroups) {
  // setgroups and seteuid need root. They run in a child so the test process keeps its own
  // identity.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to take other groups";
  // The user is given the 24 groups 40000..40023 and uid 40100. A file in group 40023, the last
  // one, gets the group bits; a file in 50000 gets none. Owner 40100 uses the owner bits of 0750.
  // Mode 0742 in group 40005 gives only the group's read, not the other class's write, so the
  // group class is chosen over the other class.
  zftest::RunResult r = zftest::runInChild([] {
    std::vector<gid_t> groups;
    for (gid_t g = 40000; g < 40024; ++g) groups.push_back(g);
    ZF_CHILD_CHECK(::setgroups(groups.size(), groups.data()) == 0);
    ZF_CHILD_CHECK(::setegid(40000) == 0);
    ZF_CHILD_CHECK(::seteuid(40100) == 0);
    UserAccess u = UserAccess::read();
    ZF_CHILD_CHECK(u.groups().size() >= 24);
    long all = UserAccess::kRead | UserAccess::kWrite | UserAccess::kSearch;
    ZF_CHILD_CHECK(u.rights(0070, 1, 40023) == all);
    ZF_CHILD_CHECK(u.rights(0070, 1, 50000) == 0);
    ZF_CHILD_CHECK(u.rights(0750, 40100, 50000) == all);
    ZF_CHILD_CHECK(u.rights(0704, 1, 50000) == UserAccess::kRead);
    ZF_CHILD_CHECK(u.rights(0742, 1, 40005) == UserAccess::kRead);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// An empty history opens no menu and returns false. Esc also returns false and leaves the output
// string as it was.
TEST_F(ScrollMenuTest, HistoryChoosers) {
  StrHistory h(5);
  String out = "keep";
  EXPECT_FALSE(h.execute(out)) << "no entries: no menu";
  h << "first"
    << "second"
    << "third";
  giveKeys("down enter");
  EXPECT_TRUE(h.execute(out));
  EXPECT_EQ(str(out), "second");
  giveKeys("esc");
  EXPECT_FALSE(h.execute(out));
  EXPECT_EQ(str(out), "second");

  ExtStrHistory e(5, 3);
  e << "alpha"
    << "a much longer entry\nwith two lines"
    << "gamma";
  // Only the entry chosen and currPos are checked: the Tabs must not close the menu.
  giveKeys("down tab tab down enter");
  String got;
  EXPECT_TRUE(e.execute(got));
  EXPECT_EQ(str(got), "alpha") << "Tab kept the menu open and its place";
  EXPECT_EQ(e.currPos(), 3) << "browsing continues from the chosen entry";
  giveKeys("esc");
  got = "unchanged";
  EXPECT_FALSE(e.execute(got));
  EXPECT_EQ(str(got), "unchanged");
}

// Column 19 is the frame, one left of the requested column 20. The panel's bottom edge sits on the
// row just above the menu's title, and its top edge four rows above that.
TEST_F(ScrollMenuTest, ExtChooserShowsTheWholeEntryAbove) {
  String arr[] = {"  spaced  out  ", "a much longer entry\nwith two lines"};
  ExtStringMenu menu("Query Selector", arr, 2, 3, 19, 20, 50);
  menu.display(-1, -1);
  std::string all = screenText();
  EXPECT_NE(all.find("Query Selector"), std::string::npos) << all;
  EXPECT_NE(all.find("│ spaced out"), std::string::npos) << "shown trimmed\n" << all;
  EXPECT_NE(all.find("  spaced  out"), std::string::npos) << "whole in the panel\n" << all;
  // Row 19 leaves no room below for the menu's five rows on the screen: the
  // menu is moved up, and the panel with it, its frame whole just above.
  int title = -1;
  for (int r = 0; r < WiTestRows(); ++r)
    if (screenLine(r).find("Query Selector") != std::string::npos) title = r;
  ASSERT_GT(title, 0) << all;
  EXPECT_EQ(screenLine(title).find("┌─"), 19u) << all;
  EXPECT_EQ(screenLine(title - 1).find("└─"), 19u) << all;
  EXPECT_EQ(screenLine(title - 5).find("┌─"), 19u) << all;
  // With entry 1 current, the panel shows that entry's second line, indented. dispinfo(1) clears
  // that panel text and dispinfo(0) brings it back.
  menu.setCurrent(1, false);
  giveKeys("esc");
  menu.execute(0);
  all = screenText();
  EXPECT_NE(all.find("│  with two lines"), std::string::npos) << all;
  menu.dispinfo(1);
  EXPECT_EQ(screenText().find("│  with two lines"), std::string::npos);
  menu.dispinfo(0);
  EXPECT_NE(screenText().find("│  with two lines"), std::string::npos);
  menu.unDisplay();
}

// Help opens the history chooser on the cell. The first Enter takes the chosen entry, and the
// second ends the cell with last key 132. The cell keeps only its first 64 characters.
TEST_F(ScrollMenuTest, LongHistoryEntryChosenIntoACell) {
  std::string longText(600, 'q');
  StrHistory h(3);
  h << String(longText.c_str()) << "short";
  StrCell c(64, 39, 0, 3, 5, &h);
  giveKeys("help down enter enter");
  EXPECT_EQ(c.execute(0), 0);
  EXPECT_EQ(c.lastKey(), 132);
  EXPECT_EQ(str(c.value()), std::string(64, 'q')) << "kept within the cell's length";
  c.unDisplay();
}

}  // namespace
