// The file viewer as a user meets it: the program runs in a child process
// in the terminal layer's headless mode, and the screen and the bell count
// are read each time it asks for a key; in tmux when tmux is installed.
#include <zeph/WiTest.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "ChildRun.h"
#include "HeadlessScreen.h"
#include "TermSupport.h"
#include "TestSupport.h"
#include "Viewer.h"

namespace {

using zftest::TempDir;

struct Shot {
  int bells = 0;
  int blinking = 0;               // cells shown blinking
  std::vector<std::string> rows;  // without trailing blanks
  bool shows(std::string const& text) const {
    for (std::string const& r : rows)
      if (r.find(text) != std::string::npos) return true;
    return false;
  }
};

struct ViewerRun {
  int status = -1;
  std::vector<Shot> steps;  // before each key
  Shot last;                // when the process ended
  std::string err;
  bool anyShows(std::string const& text) const {
    for (Shot const& s : steps)
      if (s.shows(text)) return true;
    return last.shows(text);
  }
};

void report(char const* tag) {
  int blinking = 0;
  for (int r = 0; r < WiTestRows(); ++r)
    for (int c = 0; c < WiTestCols(); ++c) blinking += (WiTestAttr(r, c) & 0x400) ? 1 : 0;
  std::string s = std::string("@@") + tag + " " + std::to_string(WiTestBells()) + " " + std::to_string(blinking) + "\n";
  for (int r = 0; r < WiTestRows(); ++r) s += zftest::screenLine(r) + "\n";
  for (size_t done = 0; done < s.size();) {
    ssize_t n = ::write(1, s.data() + done, s.size() - done);
    if (n <= 0) break;
    done += size_t(n);
  }
}
void reportStep() { report("STEP"); }
void reportEnd() { report("END"); }

// Runs zxshow with `args` in directory `dir` on a headless screen of `size`
// with the keys of a key script, under locale `locale` when one is given.
ViewerRun runViewer(TempDir const& dir, std::vector<std::string> const& args, std::string const& keys,
                    std::string const& size = "24x80", char const* locale = nullptr) {
  std::string script = dir.write("keys.script", keys);
  zftest::RunResult r = zftest::runInChild([&]() -> int {
    if (::chdir(dir.path().c_str()) != 0) return 99;
    if (locale) ::setenv("LC_ALL", locale, 1);
    ::setenv("ZEPH_HEADLESS", script.c_str(), 1);
    ::setenv("ZEPH_SIZE", size.c_str(), 1);
    ::unsetenv("ZEPH_SCREEN");
    WiTestOnKey(reportStep);
    std::atexit(reportEnd);
    std::vector<std::string> words = {"zxshow"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    zxshowMain(int(words.size()), argv.data());
  });
  ViewerRun out;
  out.status = r.status;
  out.err = r.err;
  Shot* cur = nullptr;
  for (std::string const& line : zftest::splitLines(r.out)) {
    if (line.rfind("@@STEP ", 0) == 0 || line.rfind("@@END ", 0) == 0) {
      bool end = line[2] == 'E';
      if (end) {
        cur = &out.last;
      } else {
        out.steps.emplace_back();
        cur = &out.steps.back();
      }
      std::istringstream words(line.substr(end ? 6 : 7));
      words >> cur->bells >> cur->blinking;
    } else if (cur) {
      cur->rows.push_back(line);
    }
  }
  return out;
}

// The text of n lines "line 1" .. "line n".
std::string numbered(int n, char const* prefix = "line ") {
  std::string s;
  for (int i = 1; i <= n; ++i) s += prefix + std::to_string(i) + "\n";
  return s;
}

std::string repeat(char const* token, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += std::string(token) + " ";
  return s;
}

// The interior rows of a full-screen view (rows 1 .. rows - 2, without the
// frame's side lines and trailing blanks).
std::vector<std::string> page(Shot const& s) {
  std::vector<std::string> out;
  for (size_t r = 1; r + 1 < s.rows.size(); ++r) {
    std::string t = s.rows[r];
    // "║" and the mark "◄" take three bytes each.
    if (t.size() >= 6) t = t.substr(3, t.size() - 6);
    t.erase(t.find_last_not_of(' ') + 1);
    out.push_back(t);
  }
  return out;
}

TEST(Viewer, LongFileStopsAtTheTableAndSaysSo) {
  TempDir dir;
  dir.write("big.txt", numbered(1500));
  // 12 rows: a view of 10 lines; 102 pages down reach the end.
  ViewerRun r = runViewer(dir, {"-b", "big.txt"}, repeat("pgdn", 102) + "pgdn down esc", "12x70");
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(r.steps.size(), 105u);
  Shot const& end = r.steps[102];
  std::vector<std::string> rows = page(end);
  EXPECT_EQ(rows[0], "line 1021");
  EXPECT_EQ(rows[2], "line 1023");
  EXPECT_EQ(rows[3], "<< El archivo sigue: sólo se muestran sus primeras 1023 líneas >>");
  EXPECT_FALSE(r.anyShows("line 1024"));
  // Page down and cursor down at the end ring the bell and keep the page.
  EXPECT_EQ(r.steps[103].bells, end.bells + 1);
  EXPECT_EQ(r.steps[104].bells, end.bells + 2);
  EXPECT_EQ(r.steps[104].rows, end.rows);
  // Marks: lines above, none below.
  EXPECT_EQ(end.rows[0].substr(0, 3), "▲");
  EXPECT_EQ(end.rows[11].substr(0, 3), "╚");
}

TEST(Viewer, LongLineShowsAsTwoLines) {
  TempDir dir;
  dir.write("wide.txt", std::string(600, 'A') + "\nnext\n");
  // 17 shifts of 5 columns: 85 hidden, so the 89-character second part
  // shows its last 4.
  ViewerRun r = runViewer(dir, {"-b", "wide.txt"}, repeat("end", 17) + "esc");
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> first = page(r.steps[0]);
  EXPECT_EQ(first[0], std::string(78, 'A'));
  EXPECT_EQ(first[1], std::string(78, 'A'));
  EXPECT_EQ(first[2], "next");
  std::vector<std::string> shifted = page(r.steps[17]);
  EXPECT_EQ(shifted[0], std::string(78, 'A'));
  EXPECT_EQ(shifted[1], "AAAA");
  EXPECT_EQ(shifted[2], "");
  EXPECT_EQ(r.steps[17].bells, 0);
}

// A line of exactly the longest length is one line, whatever ends it; one
// character more makes two.
TEST(Viewer, ALineOfTheLongestLengthIsOneLine) {
  struct Case {
    std::string text;
    std::vector<std::string> shown;
  } const cases[] = {
      {std::string(511, 'B') + "\nnext\n", {std::string(78, 'B'), "next", ""}},
      {std::string(511, 'B') + "\r\nnext\n", {std::string(78, 'B'), "next", ""}},
      {std::string(511, 'B') + "\rnext", {std::string(78, 'B'), "next", ""}},
      {std::string(512, 'B') + "\nnext\n", {std::string(78, 'B'), "B", "next"}},
      {std::string(1022, 'B') + "\nnext\n", {std::string(78, 'B'), std::string(78, 'B'), "next"}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.text.size());
    TempDir dir;
    dir.write("wide.txt", c.text);
    ViewerRun r = runViewer(dir, {"-b", "wide.txt"}, "esc");
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.steps.size(), 1u);
    std::vector<std::string> rows = page(r.steps[0]);
    EXPECT_EQ(std::vector<std::string>(rows.begin(), rows.begin() + 3), c.shown);
  }
}

TEST(Viewer, MissingPatternBeepsAndKeepsThePage) {
  TempDir dir;
  dir.write("f.txt", numbered(100));
  ViewerRun r = runViewer(dir, {"-b", "f.txt"}, "pgdn k154 \"zzz\" enter k154 esc esc");
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(r.steps.size(), 9u);
  Shot const& before = r.steps[1];
  // The search window below the view, titled with the help key's name.
  EXPECT_TRUE(r.steps[2].shows(" Search (F1: help) "));
  EXPECT_EQ(r.steps[6].bells, before.bells + 1);
  // The page is as it was; the pattern is offered again at the next search.
  EXPECT_EQ(page(r.steps[6]), page(before));
  EXPECT_TRUE(r.steps[7].shows("║zzz"));
  EXPECT_EQ(page(r.steps[8]), page(before));
}

TEST(Viewer, SearchFindsForwardFromBelowThePageAndBackwardFromAboveIt) {
  TempDir dir;
  dir.write("f.txt", numbered(100));
  // A view of 10 lines shows 1-10: line 11, right below it, is found.
  // From the page 11-20, "5$" backwards finds 5, not 15 on the page; again
  // backwards nothing is left above: the bell, and the page stays.
  ViewerRun r = runViewer(dir, {"-b", "f.txt"},
                          "k154 \"line 11$\" enter k154 " + repeat("bs", 8) + "\"5$\" up k154 up esc", "12x70");
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(r.steps.size(), 25u);
  EXPECT_EQ(page(r.steps[10])[0], "line 11");
  EXPECT_EQ(page(r.steps[22])[0], "line 5");
  EXPECT_EQ(r.steps[24].bells, r.steps[22].bells + 1);
  EXPECT_EQ(page(r.steps[24])[0], "line 5");
}

TEST(Viewer, ScrollingAndItsLimits) {
  TempDir dir;
  dir.write("f.txt", numbered(30));
  struct Case {
    char const* keys;
    char const* top;  // first line shown at the last step
    int bells;
  } const cases[] = {
      {"pgup esc", "line 1", 1},  // page up on the first page
      {"up esc", "line 1", 1},    // cursor up at the start
      {"down enter esc", "line 3", 0},
      {"pgdn pgdn pgup esc", "line 11", 0},
      {"pgdn pgdn pgdn pgdn esc", "line 21", 2},   // 30 lines: three pages
      {"pgdn pgdn down enter esc", "line 21", 2},  // cursor down or enter on the last line
      {"down up esc", "line 1", 0},
      {"left esc", "line 1", 1},  // nothing hidden at the left
      {"home esc", "line 1", 1},
      {"\"z\" esc", "line 1", 1},  // a key without a meaning
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.keys);
    ViewerRun r = runViewer(dir, {"-b", "f.txt"}, c.keys, "12x70");
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_FALSE(r.steps.empty());
    EXPECT_EQ(page(r.steps.back())[0], c.top);
    EXPECT_EQ(r.steps.back().bells, c.bells);
  }
}

// Home shifts back to the first column from any shift, a part of 5 columns
// too; it rings only with nothing hidden at the left.
TEST(Viewer, HomeShiftsBackFromAnyShift) {
  TempDir dir;
  dir.write("f.txt", "0123456789abcdefghij" + std::string(100, '-') + "\n");
  for (int shifts = 0; shifts <= 7; ++shifts) {
    SCOPED_TRACE(shifts);
    std::string keys;
    for (int i = 0; i < shifts; ++i) keys += "right ";
    ViewerRun r = runViewer(dir, {"-b", "f.txt"}, keys + "home esc", "12x70");
    ASSERT_FALSE(r.steps.empty());
    // Past 5 shifts Home goes back by 5 columns.
    EXPECT_EQ(page(r.steps.back())[0].substr(0, 4),
              std::string("0123456789").substr(size_t(std::max(0, shifts - 5)), 4));
    EXPECT_EQ(r.steps.back().bells, shifts == 0 ? 1 : 0);
  }
}

// The file menu opens over the page, which stays where it was: left
// with Esc, or with the file already shown chosen, the page is the one
// paged to, not the first.
TEST(Viewer, TheFileMenuKeepsThePage) {
  TempDir dir;
  dir.write("one.txt", numbered(100));
  dir.write("two.txt", "second file\n");
  for (char const* leave : {"esc", "enter"}) {
    SCOPED_TRACE(leave);
    ViewerRun r =
        runViewer(dir, {"-b", "one.txt", "two.txt"}, std::string("pgdn pgdn help ") + leave + " esc", "12x70");
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.steps.size(), 5u);
    EXPECT_EQ(page(r.steps[2])[0], "line 21");
    // The menu over the page: the page's lines beside it.
    EXPECT_TRUE(r.steps[3].shows("Seleccione un archivo"));
    EXPECT_TRUE(r.steps[3].shows("line 21"));
    EXPECT_EQ(page(r.steps[4])[0], "line 21");
  }
}

// Under a UTF-8 locale a file of well-formed UTF-8 shows its characters
// decoded (one beyond Latin-1 as "?"), as the editors read it; any other
// file, and any file under another locale, shows its bytes as Latin-1.
TEST(Viewer, AUtf8FileShowsDecodedUnderAUtf8Locale) {
  TempDir dir;
  dir.write("u.txt", "Caf\xc3\xa9 \xe6\xbc\xa2!\n");
  dir.write("l.txt", "Caf\xe9!\n");
  struct Case {
    char const* file;
    char const* locale;
    char const* shown;
  } const cases[] = {
      {"u.txt", "C.UTF-8", "Café ?!"},
      {"l.txt", "C.UTF-8", "Café!"},
      {"u.txt", "C", "CafÃ© æ¼¢!"},
      {"l.txt", "C", "Café!"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.locale);
    ViewerRun r = runViewer(dir, {"-b", c.file}, "esc", "12x70", c.locale);
    ASSERT_FALSE(r.steps.empty()) << r.err;
    EXPECT_EQ(page(r.steps[0])[0], c.shown);
  }
}

TEST(Viewer, TerminalResizeLaysTheViewOutAgain) {
  TempDir dir;
  dir.write("f.txt", numbered(100));
  ViewerRun r = runViewer(dir, {"-b", "f.txt"}, "down resize:15x50 down resize:24x80 k154 resize:12x40 esc esc");
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(r.steps.size(), 5u);
  // The same first line, the frame on the new edges, the marks again.
  Shot const& small = r.steps[1];
  ASSERT_EQ(small.rows.size(), 15u);
  EXPECT_EQ(page(small)[0], "line 2");
  EXPECT_EQ(page(small)[12], "line 14");
  EXPECT_EQ(small.rows[14].substr(0, 3), "▼");
  EXPECT_EQ(small.rows[0].substr(0, 3), "▲");
  EXPECT_EQ(small.rows[1].size(), size_t(3 + 48 + 3));
  Shot const& big = r.steps[2];
  ASSERT_EQ(big.rows.size(), 24u);
  EXPECT_EQ(page(big)[0], "line 3");
  EXPECT_EQ(page(big)[21], "line 24");
  // A resize while the search field is open keeps the field on top; the
  // view follows when the search closes.
  EXPECT_TRUE(r.steps[3].shows("Search"));
  Shot const& after = r.steps[4];
  ASSERT_EQ(after.rows.size(), 12u);
  EXPECT_FALSE(after.shows("Search"));
  EXPECT_EQ(page(after)[0], "line 3");
  EXPECT_EQ(page(after)[9], "line 12");
}

TEST(Viewer, ScrollMarksFollowThePage) {
  TempDir dir;
  dir.write("f.txt", numbered(30, "a line number "));
  ViewerRun r = runViewer(dir, {"-b", "-t", "f.txt"}, "down right left esc", "12x70");
  ASSERT_EQ(r.steps.size(), 4u);
  auto at = [](Shot const& s, size_t row) { return s.rows[row].substr(0, 3); };
  auto atEnd = [](Shot const& s, size_t row) { return s.rows[row].substr(s.rows[row].size() - 3); };
  // First page: lines below only.
  EXPECT_EQ(at(r.steps[0], 0), "╔");
  EXPECT_EQ(atEnd(r.steps[0], 0), "╗");
  EXPECT_EQ(at(r.steps[0], 11), "▼");
  EXPECT_EQ(atEnd(r.steps[0], 11), "▼");
  EXPECT_EQ(at(r.steps[0], 2), "║");
  // A line down: lines above too.
  EXPECT_EQ(at(r.steps[1], 0), "▲");
  EXPECT_EQ(atEnd(r.steps[1], 0), "▲");
  // Shifted right: the left marks on rows 1 and height - 2.
  EXPECT_EQ(at(r.steps[2], 2), "◄");
  EXPECT_EQ(at(r.steps[2], 9), "◄");
  EXPECT_EQ(at(r.steps[2], 3), "║");
  EXPECT_EQ(page(r.steps[2])[0], " line number 2");
  // And back.
  EXPECT_EQ(at(r.steps[3], 2), "║");
  EXPECT_EQ(at(r.steps[3], 9), "║");
}

TEST(Viewer, WindowSizeOriginAndTitleOptions) {
  TempDir dir;
  dir.write("f.txt", numbered(50));
  struct Case {
    std::vector<std::string> args;
    size_t topRow, bottomRow;  // the frame's rows
    size_t leftCol, width;     // the frame's first column and its width
    char const* title;
  } const cases[] = {
      {{"-w20x70", "f.txt"}, 1, 22, 4, 72, "═ [f.txt] ═"},
      {{"-w20x70", "-o2,3", "f.txt"}, 1, 22, 2, 72, "═ [f.txt] ═"},
      {{"-w", "f.txt"}, 0, 23, 0, 80, "═ [f.txt] ═"},
      {{"-w5x30", "-lMy label", "f.txt"}, 8, 14, 24, 32, "═ My label ═"},
      {{"-w5x30", "-l", "Another", "f.txt"}, 8, 14, 24, 32, "═ Another ═"},
      {{"-w5x30", "-t", "f.txt"}, 8, 14, 24, 32, "════════"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    std::vector<std::string> args = {"-b"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ViewerRun r = runViewer(dir, args, "esc");
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.steps.size(), 1u);
    Shot const& s = r.steps[0];
    for (size_t row = 0; row < s.rows.size(); ++row) {
      std::string const& line = s.rows[row];
      bool inside = row >= c.topRow && row <= c.bottomRow;
      EXPECT_EQ(line.find_first_not_of(' ') == c.leftCol, inside) << row << ": " << line;
    }
    std::string const& top = s.rows[c.topRow];
    EXPECT_NE(top.find(c.title), std::string::npos) << top;
    // 50 lines: the marks of lines below on both bottom corners.
    EXPECT_EQ(
        s.rows[c.bottomRow].substr(c.leftCol), "▼" + [&] {
          std::string line;
          for (size_t i = 0; i + 2 < c.width; ++i) line += "═";
          return line;
        }() + "▼");
  }
}

TEST(Viewer, FileThatCannotBeOpenedIsReportedAndPassedOver) {
  TempDir dir;
  dir.write("good.txt", "good text\n");
  ViewerRun on = runViewer(dir, {"-b", "missing.txt", "good.txt"}, "\"x\" esc");
  EXPECT_EQ(on.status, 0) << on.err;
  ASSERT_EQ(on.steps.size(), 2u);
  EXPECT_TRUE(on.steps[0].shows("│ Cannot open the file missing.txt. │"));
  EXPECT_TRUE(on.steps[1].shows("║good text"));
  EXPECT_TRUE(on.steps[1].shows("═ [good.txt] ═"));

  // A directory is no file to show.
  ViewerRun dirRun = runViewer(dir, {"-b", ".", "good.txt"}, "\"x\" esc");
  ASSERT_EQ(dirRun.steps.size(), 2u);
  EXPECT_TRUE(dirRun.steps[0].shows("│ Cannot open the file .. │"));
  EXPECT_TRUE(dirRun.steps[1].shows("║good text"));

  // Esc at the box ends the program; having shown nothing, it fails.
  ViewerRun off = runViewer(dir, {"-b", "missing.txt", "good.txt"}, "esc \"never\"");
  EXPECT_EQ(off.status, 1) << off.err;
  EXPECT_EQ(off.steps.size(), 1u);
  EXPECT_FALSE(off.anyShows("good text"));
  // Only files that cannot be opened: status 1 whichever key leaves.
  for (char const* keys : {"esc", "\"x\" \"x\" enter"}) {
    SCOPED_TRACE(keys);
    ViewerRun none = runViewer(dir, {"-b", "missing.txt", "."}, keys);
    EXPECT_EQ(none.status, 1) << none.err;
  }
  // Left after a file was shown, the run succeeded.
  ViewerRun after = runViewer(dir, {"-b", "good.txt", "missing.txt"}, "\"n\" esc");
  EXPECT_EQ(after.status, 0) << after.err;
}

TEST(Viewer, FileLoopMessagesAndMenu) {
  TempDir dir;
  dir.write("one.txt", "first file\n");
  dir.write("two.txt", "second file\n");
  dir.write("three.txt", "third file\n");
  ViewerRun r = runViewer(dir, {"-b", "one.txt", "two.txt", "three.txt"},
                          "\"p\" enter \"N\" \"n\" \"n\" enter help down enter help esc \"P\" esc");
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(r.steps.size(), 13u);
  // p on the first file: the message, then the same file again.
  EXPECT_TRUE(r.steps[1].shows("│ Está visualizando el primer archivo de la lista │"));
  EXPECT_TRUE(r.steps[2].shows("║first file"));
  EXPECT_TRUE(r.steps[3].shows("║second file"));
  EXPECT_TRUE(r.steps[4].shows("║third file"));
  EXPECT_TRUE(r.steps[5].shows("│ Está visualizando el último archivo de la lista │"));
  EXPECT_TRUE(r.steps[6].shows("║third file"));
  // The help key: the file menu at row 10, column 10.
  Shot const& menu = r.steps[7];
  EXPECT_NE(menu.rows[9].find("┌ Seleccione un archivo ┐"), std::string::npos);
  EXPECT_NE(menu.rows[10].find("│ one.txt"), std::string::npos);
  EXPECT_NE(menu.rows[12].find("│ three.txt"), std::string::npos);
  EXPECT_TRUE(r.steps[9].shows("║second file"));
  // Cancelled: the file shown stays.
  EXPECT_TRUE(r.steps[11].shows("║second file"));
  EXPECT_TRUE(r.steps[12].shows("║first file"));
}

// A wrong command line gets the usage on standard error and status 1,
// before the screen is taken (no key is read); an unknown option is named.
TEST(Viewer, UsageAndBadOptions) {
  TempDir dir;
  dir.write("f.txt", "x\n");
  std::string const usage =
      "Uso: zxshow [-b] [-p] [-t] [-wNxN] [-l label] [-oR,C] [-h help] [-e Error] arch [arch...]\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } const cases[] = {
      {{}, usage},
      {{"-x", "f.txt"}, "zxshow: opcion desconocida: -x\n" + usage},
      {{"--no-such-option", "f.txt"}, "zxshow: opcion desconocida: --no-such-option\n" + usage},
      {{"-b"}, usage},
      {{"-l"}, usage},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    ViewerRun r = runViewer(dir, c.args, "esc");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(r.steps.empty());
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
  // The banner goes to standard error before the screen is taken.
  ViewerRun banner = runViewer(dir, {"f.txt"}, "esc");
  EXPECT_EQ(banner.status, 0);
  EXPECT_NE(banner.err.find("zxshow: "), std::string::npos) << banner.err;
  ViewerRun quiet = runViewer(dir, {"-b", "f.txt"}, "esc");
  EXPECT_EQ(quiet.err.find("zxshow: "), std::string::npos) << quiet.err;
}

TEST(Viewer, ErrorOptionIsReportedBeforeAnyFile) {
  TempDir dir;
  dir.write("f.txt", "content\n");
  ViewerRun r = runViewer(dir, {"-b", "-e", "Something failed", "f.txt"}, "esc");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Something failed"), std::string::npos) << r.err;
  EXPECT_FALSE(r.anyShows("content"));
  // The text is shown as it stands, never read as a format.
  ViewerRun format = runViewer(dir, {"-b", "-e50%s %d done", "f.txt"}, "esc");
  EXPECT_EQ(format.status, 1);
  EXPECT_NE(format.err.find("50%s %d done"), std::string::npos) << format.err;
}

TEST(Viewer, SearchHelpAndNoPattern) {
  TempDir dir;
  dir.write("f.txt", numbered(40));
  ViewerRun r = runViewer(dir, {"-b", "-hViewer help", "f.txt"}, "k154 help esc enter \"x\" help help esc esc esc");
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(r.steps.size(), 10u);
  // The help key in the field shows the help text, then the field again.
  EXPECT_TRUE(r.steps[2].shows("│ Type a regular expression and press Enter"));
  // Enter on an empty field with no earlier pattern: the message, until a key.
  EXPECT_TRUE(r.steps[4].shows("║No pattern to search for."));
  EXPECT_FALSE(r.steps[4].shows("[5m"));
  EXPECT_EQ(r.steps[4].blinking, 25);
  EXPECT_EQ(r.steps[5].blinking, 0);
  EXPECT_FALSE(r.steps[5].shows("No pattern to search for."));
  // The application help (-h) in the file menu.
  EXPECT_TRUE(r.steps[7].shows("│ Viewer help │"));
}

TEST(Viewer, FilesPast64KiBShowTheirLinesRight) {
  TempDir dir;
  std::string text;
  for (int i = 1; i <= 1000; ++i) {
    std::string n = std::to_string(i);
    text += std::string(6 - n.size(), '0') + n + std::string(93, '.') + "\n";  // 100 bytes a line
  }
  dir.write("large.txt", text);
  ViewerRun r = runViewer(dir, {"-b", "large.txt"}, "k154 \"^000900\" enter esc");
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> rows = page(r.steps.back());
  EXPECT_EQ(rows[0].substr(0, 6), "000900");
  EXPECT_EQ(rows[21].substr(0, 6), "000921");
}

TEST(Viewer, PathOptionFindsTheFileAlongTheSearchPath) {
  TempDir dir;
  dir.write("sql/onpath.txt", "found on the path\n");
  zftest::ScopedEnv product("ZEPHRA", dir.path());
  ViewerRun found = runViewer(dir, {"-b", "-p", "onpath.txt"}, "esc");
  EXPECT_TRUE(found.steps[0].shows("║found on the path"));
  ViewerRun plain = runViewer(dir, {"-b", "onpath.txt"}, "esc");
  EXPECT_TRUE(plain.steps[0].shows("Cannot open the file onpath.txt."));
}

TEST(Viewer, ControlCharactersAndTabsShowSafely) {
  TempDir dir;
  dir.write("ctl.txt", std::string("a\tb\x07"
                                   "c\r\nnext\rlast\n"));
  ViewerRun r = runViewer(dir, {"-b", "ctl.txt"}, "esc");
  std::vector<std::string> rows = page(r.steps[0]);
  EXPECT_EQ(rows[0], "a       b?c");
  EXPECT_EQ(rows[1], "next");
  EXPECT_EQ(rows[2], "last");
  EXPECT_EQ(r.steps[0].bells, 0);
}

// --- in a real terminal ----------------------------------------------------------------

TEST(ViewerTmux, PagesALongFileToItsEndAndShowsAccentedTexts) {
  if (!zftest::Tmux::available()) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  dir.write("long.txt", numbered(10000));
  zftest::Tmux tmux(dir);
  std::string program = "TERM=tmux-256color LANG=C.UTF-8 LC_ALL=C.UTF-8 " + zftest::binPath("zxshow") + " -b long.txt";
  ASSERT_TRUE(tmux.start(zftest::paneCommand(dir, program)));
  auto pane = tmux.waitFor([](auto const& p) { return zftest::has(p, "║line 22"); });
  ASSERT_TRUE(zftest::has(pane, "═ [long.txt] ═")) << ::testing::PrintToString(pane);
  // 22 lines a page: 47 pages reach line 1023 and the note.
  for (int i = 0; i < 47; ++i) tmux.keys("NPage");
  // Each wait is for the whole of what it checks: a screen captured while
  // it is being drawn holds only a part of it.
  char const* const note = "║<< El archivo sigue: sólo se muestran sus primeras 1023 líneas >>";
  pane = tmux.waitFor([&](auto const& p) { return zftest::has(p, note) && zftest::has(p, "║line 1023"); });
  EXPECT_TRUE(zftest::has(pane, "║line 1023")) << ::testing::PrintToString(pane);
  EXPECT_TRUE(zftest::has(pane, note));
  EXPECT_FALSE(zftest::has(pane, "line 1024"));
  EXPECT_TRUE(zftest::has(pane, "▲"));
  tmux.keys("n");
  char const* const last = "│ Está visualizando el último archivo de la lista │";
  pane = tmux.waitFor([&](auto const& p) { return zftest::has(p, last); });
  EXPECT_TRUE(zftest::has(pane, last)) << ::testing::PrintToString(pane);
  tmux.keys("Enter");
  tmux.keys("p");
  char const* const first = "│ Está visualizando el primer archivo de la lista │";
  pane = tmux.waitFor([&](auto const& p) { return zftest::has(p, first); });
  EXPECT_TRUE(zftest::has(pane, first)) << ::testing::PrintToString(pane);
  tmux.keys("Enter");
  tmux.keys("Escape");
  std::string status = zftest::waitForFile(dir.file("status"));
  EXPECT_EQ(status, "0\n");
  // The terminal is given back as it was.
  EXPECT_EQ(zftest::readFile(dir.file("before")), zftest::waitForFile(dir.file("after")));
}

}  // namespace
