// The layer's dialogs and window definitions in headless mode: the pop-up
// menu and the message box as they show while they wait for a key, what
// they answer, and that the caller's screen, current window and resize hook
// come back as they were; WiDefPar with WiCreate; the mark that clears a
// frame mark; the text helpers.
#include <zeph/StrUtil.h>
#include <zeph/Wi.h>
#include <zeph/WiTest.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HeadlessScreen.h"

namespace {

using zftest::countCalls;
using zftest::giveKeys;
using zftest::screenLine;
using zftest::screenRow;

// The screen rows seen each time a key was handed out.
std::vector<std::vector<std::string>> seen;
std::vector<std::vector<int32_t>> seenAttrs;  // the attributes of row 5 then

void recordScreen() {
  std::vector<std::string> rows;
  std::vector<int32_t> attrs;
  for (int r = 0; r < WiTestRows(); ++r) rows.push_back(screenLine(r));
  for (int c = 0; c < WiTestCols(); ++c) attrs.push_back(WiTestAttr(5, c));
  seen.push_back(std::move(rows));
  seenAttrs.push_back(std::move(attrs));
}

// The row of a recorded screen that holds `text`, or -1.
int screenRowOf(std::vector<std::string> const& screen, std::string const& text) {
  for (size_t r = 0; r < screen.size(); ++r)
    if (screen[r].find(text) != std::string::npos) return int(r);
  return -1;
}

int resizeHookRuns = 0;
// Lays "the application" out: a row of marks across the screen window.
void paintOnResize() {
  ++resizeHookRuns;
  WiSwitchTo(0);
  WiMoveTo(10, 0);
  WiPrintf("%s", std::string(size_t(WiTestCols()), '#').c_str());
}

class Dialogs : public ::testing::Test {
protected:
  void SetUp() override {
    zftest::headlessOnce();
    WiSwitchTo(0);
    WiErase();
    WiSetAttr(0);
    seen.clear();
    seenAttrs.clear();
    WiTestOnKey(recordScreen);
    WiSetAplHelp(nullptr, nullptr);
    WiTestClearCalls();
  }
  void TearDown() override {
    WiTestOnKey(nullptr);
    WiOnResize(nullptr);
    for (int h : made_) WiDelete(h);
    WiTestKeys("");
  }
  int make(int row, int col, int rows, int cols, int border = 242, char const* label = "") {
    int h = WiCreate(0, row, col, rows, cols, border, label, 0);
    made_.push_back(h);
    return h;
  }
  std::vector<int> made_;
};

char const* const kThree[] = {"alpha", "beta", "gamma", nullptr};

TEST_F(Dialogs, MenuShowsItsTextsAtItsPlaceWithTheChosenOneReversed) {
  giveKeys("down enter");
  EXPECT_EQ(PopUpVMenu(5, 10, "Pick", kThree, 3), 1);
  ASSERT_EQ(seen.size(), 2u);
  std::vector<std::string> const& first = seen[0];
  EXPECT_EQ(first[4], std::string(9, ' ') + "┌ Pick ─┐");
  EXPECT_EQ(first[5], std::string(9, ' ') + "│ alpha │");
  EXPECT_EQ(first[6], std::string(9, ' ') + "│ beta  │");
  EXPECT_EQ(first[7], std::string(9, ' ') + "│ gamma │");
  EXPECT_EQ(first[8], std::string(9, ' ') + "└───────┘");
  for (int c = 10; c < 17; ++c) EXPECT_EQ(seenAttrs[0][size_t(c)], 0x200) << c;
  EXPECT_EQ(seenAttrs[0][9], 0);
  EXPECT_EQ(seenAttrs[1][10], 0);  // after Down the second row is the chosen one
  // Closed: the screen is as it was.
  EXPECT_EQ(screenLine(5), "");
}

TEST_F(Dialogs, MenuKeys) {
  struct Case {
    char const* keys;
    int result;
    int bells;
  } const cases[] = {
      {"enter", 0, 0},
      {"\" \"", 0, 0},
      {"esc", -1, 0},
      {"up enter", 2, 0},              // wraps round to the last
      {"down down down enter", 0, 0},  // and back to the first
      {"end enter", 2, 0},
      {"end home enter", 0, 0},
      {"\"G\" enter", 2, 0},  // a letter in either case
      {"\"x\" enter", 0, 1},  // no text begins with it
      {"tab enter", 0, 1},
      {"k155 \"x\" enter", 0, 1},  // a prefix key takes its key with it
      {"help enter", 0, 1},        // no application help
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.keys);
    int bells = WiTestBells();
    giveKeys(c.keys);
    EXPECT_EQ(PopUpVMenu(-1, -1, "", kThree, -1), c.result);
    EXPECT_EQ(WiTestBells() - bells, c.bells);
    EXPECT_EQ(WiTestKeysLeft(), 0);
  }
}

TEST_F(Dialogs, MenuWithoutTextsShowsNothing) {
  EXPECT_EQ(PopUpVMenu(1, 1, "Empty", kThree + 3, -1), -1);
  EXPECT_EQ(PopUpVMenu(1, 1, "Empty", nullptr, 5), -1);
  EXPECT_EQ(countCalls("WiCreate"), 0);
}

TEST_F(Dialogs, LongMenuScrollsWithMarksOnItsFrame) {
  std::vector<std::string> names;
  for (int i = 0; i < 30; ++i) names.push_back("item" + std::to_string(i));
  std::vector<char const*> items;
  for (auto const& n : names) items.push_back(n.c_str());
  giveKeys("pgdn end enter");
  EXPECT_EQ(PopUpVMenu(0, 0, "", items.data(), int(items.size())), 29);
  ASSERT_EQ(seen.size(), 3u);
  // 22 rows fit between the frame lines of a 24-row screen.
  EXPECT_EQ(seen[0][0], "┌────────┐");
  EXPECT_EQ(seen[0][1], "│ item0  │");
  EXPECT_EQ(seen[0][22], "│ item21 ▼");
  EXPECT_EQ(seen[0][23], "└────────┘");
  // PgDn moves by a window: item22 is the chosen one, at the bottom.
  EXPECT_EQ(seen[1][1], "│ item1  ▲");
  EXPECT_EQ(seen[1][22], "│ item22 ▼");
  // At the end the bottom mark is the frame again.
  EXPECT_EQ(seen[2][1], "│ item8  ▲");
  EXPECT_EQ(seen[2][22], "│ item29 │");
}

TEST_F(Dialogs, MenuHelpKeyShowsTheApplicationHelp) {
  WiSetAplHelp("Use the arrows", "topic");
  EXPECT_STREQ(WiAplHelp(0), "Use the arrows");
  EXPECT_STREQ(WiAplHelp(1), "topic");
  giveKeys("help esc down enter");
  EXPECT_EQ(PopUpVMenu(2, 2, "M", kThree, 3), 1);
  ASSERT_EQ(seen.size(), 4u);
  bool shown = false;
  for (std::string const& row : seen[1]) shown = shown || row.find("│ Use the arrows │") != std::string::npos;
  EXPECT_TRUE(shown);
  // The menu is whole again after the box.
  EXPECT_EQ(seen[2][2], " │ alpha │");
}

TEST_F(Dialogs, MessageBoxShowsLatin1TextCentredAndAnswersTheKey) {
  giveKeys("esc");
  EXPECT_EQ(WiMsg("Est\341 visualizando el \372ltimo archivo de la lista"), 129);
  ASSERT_EQ(seen.size(), 1u);
  std::string text = "Está visualizando el último archivo de la lista";
  // 47 characters and a blank on each side, centred on 80 columns.
  EXPECT_EQ(seen[0][11], std::string(14, ' ') + "│ " + text + " │");
  EXPECT_EQ(
      seen[0][10], std::string(14, ' ') + "┌" + [] {
        std::string s;
        for (int i = 0; i < 49; ++i) s += "─";
        return s;
      }() + "┐");

  giveKeys("\"y\"");
  EXPECT_EQ(WiMsg("Uso: %s [-b] arch\n", "zxshow"), 'y');
  EXPECT_NE(seen[1][11].find("│ Uso: zxshow [-b] arch │"), std::string::npos);
  EXPECT_EQ(seen[1][10].find("┌"), seen[1][11].find("│"));  // one row: the last newline adds none
  EXPECT_EQ(seen[1][12].find("└"), seen[1][11].find("│"));

  // A line wider than the screen breaks after a blank; one without blanks
  // at the edge.
  giveKeys("enter enter");
  EXPECT_EQ(WiMsg("%s tail", std::string(74, 'a').c_str()), 132);
  EXPECT_NE(screenRowOf(seen.back(), "│ " + std::string(74, 'a') + " │"), -1);
  EXPECT_NE(screenRowOf(seen.back(), "│ tail" + std::string(71, ' ') + "│"), -1);
  EXPECT_EQ(WiMsg("%s", std::string(100, 'b').c_str()), 132);
  EXPECT_NE(screenRowOf(seen.back(), "│ " + std::string(76, 'b') + " │"), -1);
  EXPECT_NE(screenRowOf(seen.back(), "│ " + std::string(24, 'b') + std::string(53, ' ') + "│"), -1);

  giveKeys("k155 \"x\"");
  EXPECT_EQ(WiMsg("two\nrows"), 155);
  EXPECT_EQ(WiTestKeysLeft(), 0);
  EXPECT_NE(seen[4][11].find("│ two  │"), std::string::npos);
  EXPECT_NE(seen[4][12].find("│ rows │"), std::string::npos);
}

TEST_F(Dialogs, CallersWindowStaysCurrentAndWhole) {
  int a = make(2, 2, 5, 30);
  WiPrintf("under the dialogs");
  giveKeys("enter \"k\"");
  EXPECT_EQ(PopUpVMenu(3, 3, "", kThree, 3), 0);
  EXPECT_EQ(WiMsg("over it"), 'k');
  // The window current before is current again: the toolkit's check of
  // the previous handle holds, and output goes on where it stopped.
  EXPECT_EQ(WiSwitchTo(a), a);
  WiPrintf("!");
  EXPECT_NE(screenLine(2).find(" │under the dialogs! "), std::string::npos);
}

TEST_F(Dialogs, ResizeDuringADialogLaysTheApplicationOutAtOnceUnderIt) {
  WiOnResize(paintOnResize);
  resizeHookRuns = 0;
  giveKeys("resize:12x40 enter");
  EXPECT_EQ(PopUpVMenu(20, 70, "", kThree, 3), 0);
  EXPECT_EQ(resizeHookRuns, 1);
  // The application drew while the dialog waited; the dialog, laid out
  // again inside the smaller screen, stays in front of it.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0][10], std::string(31, '#') + "│ gamma │");
  giveKeys("resize:24x80 esc");
  EXPECT_EQ(WiMsg("back"), 129);
  EXPECT_EQ(resizeHookRuns, 2);
  EXPECT_EQ(WiTestRows(), 24);
}

TEST_F(Dialogs, DefinedWindowIsMadeByWiCreate) {
  WiDefPar(3, 4, 10, 40, 243, "Title");
  int h = WiCreate(WI_DEFINED, 0, 0, 0, 0, 0, nullptr, 0);
  made_.push_back(h);
  EXPECT_EQ(WiOrgRow(h), 3);
  EXPECT_EQ(WiOrgCol(h), 4);
  EXPECT_EQ(WiHeight(h), 10);
  EXPECT_EQ(WiWidth(h), 40);
  EXPECT_EQ(WiTestChar(2, 3), U'╔');
  EXPECT_NE(screenLine(2).find(" Title "), std::string::npos);
  // Size 0 x 0: the layer's default, up to the screen's edges.
  WiDefPar(-1, -1, 0, 0, 243, nullptr);
  int full = WiCreate(WI_DEFINED, 5, 5, 5, 5, 242, "ignored", 0);
  made_.push_back(full);
  EXPECT_EQ(WiHeight(full), 22);
  EXPECT_EQ(WiWidth(full), 78);
  EXPECT_EQ(WiTestChar(0, 0), U'╔');
}

TEST_F(Dialogs, FrameMarkIsClearedByThePlainFrameCode) {
  int h = make(2, 2, 6, 20, 243, "Lbl");
  WiWrap(0);
  WiSetAttr(WI_LINES);
  WiMoveTo(6, -1);
  WiPutc(0xAD);
  WiMoveTo(-1, 20);
  WiPutc(0xAC);
  WiMoveTo(1, -1);
  WiPutc(0xAE);
  EXPECT_EQ(WiTestChar(8, 1), U'▼');
  EXPECT_EQ(WiTestChar(1, 22), U'▲');
  EXPECT_EQ(WiTestChar(3, 1), U'◄');
  WiMoveTo(6, -1);
  WiPutc(0xB0);
  WiMoveTo(-1, 20);
  WiPutc(0xB0);
  WiMoveTo(1, -1);
  WiPutc(0xB0);
  EXPECT_EQ(WiTestChar(8, 1), U'╚');
  EXPECT_EQ(WiTestChar(1, 22), U'╗');
  EXPECT_EQ(WiTestChar(3, 1), U'║');
  // On the label it is the label's character; inside, a blank; as text,
  // the degree sign wherever it is written.
  WiMoveTo(-1, 9);
  WiPutc(0xB0);
  EXPECT_EQ(screenLine(1), " ╔═══════ Lbl ════════╗");
  WiMoveTo(0, 0);
  WiPutc(0xB0);
  EXPECT_EQ(WiTestChar(2, 2), U' ');
  WiSetAttr(0);
  WiMoveTo(0, 0);
  WiPutc(0xB0);
  WiMoveTo(6, -1);
  WiPutc(0xB0);
  EXPECT_EQ(WiTestChar(2, 2), U'°');
  EXPECT_EQ(WiTestChar(8, 1), U'°');
  (void)h;
}

TEST(StrUtil, DisplayLength) {
  struct Case {
    char const* text;
    int32_t cols;
  } const cases[] = {{nullptr, 0}, {"", 0}, {"abc", 3}, {"\t", 8}, {"ab\tc", 9}, {"12345678\t", 16}, {"\341\372", 2}};
  for (Case const& c : cases) EXPECT_EQ(StrDspLen(c.text), c.cols) << (c.text ? c.text : "(null)");
}

TEST(StrUtil, RegularExpressionMatch) {
  struct Case {
    char const* pattern;
    char const* text;
    int32_t flags;
    int32_t result;
  } const cases[] = {
      {"b.d", "abcde", REXP_ANYWHERE, 1},
      {"b.d", "abcde", 0, 0},  // only at the start
      {"a.c", "abcde", 0, 1},
      {"^c", "abcde", REXP_ANYWHERE, 0},
      {"e$", "abcde", REXP_ANYWHERE, 1},
      {"BCD", "abcde", REXP_ANYWHERE, 0},
      {"BCD", "abcde", REXP_ANYWHERE | REXP_NOCASE, 1},
      {"[A-C]x", "zbx", REXP_ANYWHERE | REXP_NOCASE, 1},
      {"\301rbol", "el \341rbol", 3, 1},  // Latin-1 letters fold too
      {"x*", "", 3, 1},
      {"a\\(", "a(", 3, -1},  // does not compile
      {"", "abc", 3, -1},
      {nullptr, "abc", 3, -1},
      {"abc", nullptr, 3, 0},
  };
  for (Case const& c : cases)
    EXPECT_EQ(RexpMatch(c.pattern, c.text, c.flags), c.result)
        << (c.pattern ? c.pattern : "(null)") << " / " << (c.text ? c.text : "(null)");
  // The same pattern kept compiled answers the same.
  EXPECT_EQ(RexpMatch("b.d", "xbzd", 1), 1);
  EXPECT_EQ(RexpMatch("b.d", "xbzzd", 1), 0);
}

}  // namespace
