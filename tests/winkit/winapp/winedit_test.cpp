// The winedit program end to end: two files opened through the file
// selector, a block copied from one and pasted into the other, the views
// tiled and help shown on a command, headless and in a real terminal with
// equal screens; the help index.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <winkit/FileText.h>

#include "../winobj/TermSupport.h"
#include "OwnTmpDir.h"
#include "TestSupport.h"

namespace {

using zftest::binPath;
using zftest::readFile;
using zftest::runProgram;
using zftest::RunResult;
using zftest::TempDir;

char const kA[] = "alpha one\nalpha two\nalpha three\n";
char const kB[] = "beta one\nbeta two\n";

struct EditRun {
  RunResult r;
  std::vector<std::vector<std::string>> screens;
};

// Runs winedit in `dir` with a key script; its dumped screens.
EditRun winedit(TempDir& dir, std::string const& keys) {
  std::string script = dir.write("keys", keys + "\n");
  std::string screen = dir.file("screen");
  EditRun run;
  run.r = runProgram({"/bin/sh", "-c", "cd '" + dir.path() + "' && exec '" + binPath("winedit") + "'"}, "",
                     {{"ZEPH_HEADLESS", script}, {"ZEPH_SCREEN", screen}, {"ZEPH_SIZE", "24x80"}}, 60);
  run.screens = zftest::screens(screen, 24);
  return run;
}

// The rows without trailing blanks, joined.
std::string text(std::vector<std::string> const& rows) {
  std::string out;
  for (std::string const& row : rows) out += zftest::rstrip(row) + "\n";
  return out;
}

// The session's steps; the screens are dumped after the tile and after the
// help request.
char const* const kSteps[] = {
    "open \"a.txt\" enter",        // F3, a.txt
    "open \"b.txt\" enter",        // F3, b.txt
    "k154 k154 down k154 ins",     // mark a line of b.txt and copy it
    "k155 \"n\" k154 enter save",  // to a.txt, paste, save
    "k155 \"m\"",                  // tile
    "help k154 ins",               // help on the copy command
};

TEST(WinEdit, CopiesALineBetweenFilesTilesAndShowsHelp) {
  TempDir dir;
  dir.write("a.txt", kA);
  dir.write("b.txt", kB);
  std::string keys;
  for (size_t i = 0; i < std::size(kSteps); ++i) keys += std::string(kSteps[i]) + (i >= 4 ? " dump\n" : "\n");
  EditRun run = winedit(dir, keys + "k155 \"x\"");
  ASSERT_EQ(run.r.status, 0) << run.r.err;
  EXPECT_EQ(readFile(dir.file("a.txt")), std::string("beta one\n") + kA);
  EXPECT_EQ(readFile(dir.file("b.txt")), kB);
  ASSERT_GE(run.screens.size(), 2u);
  std::vector<std::string> const& tiled = run.screens[0];
  EXPECT_EQ(zftest::rstrip(tiled[0]), " File Edit Desktop Help");
  EXPECT_NE(tiled[1].find(" a.txt "), std::string::npos) << tiled[1];
  EXPECT_NE(tiled[12].find(" b.txt "), std::string::npos) << tiled[12];
  std::vector<std::string> const& help = run.screens[1];
  EXPECT_NE(help[2].find(" Copy block "), std::string::npos) << text(help);
  EXPECT_NE(help[3].find("Copies the marked block to the clipboard."), std::string::npos) << text(help);
}

// The same keys in an 80x24 terminal: the panes equal the headless dumps.
TEST(WinEdit, TerminalShowsTheHeadlessScreens) {
  if (!zftest::Tmux::available()) GTEST_SKIP() << "tmux is not installed";
  TempDir h;
  h.write("a.txt", kA);
  h.write("b.txt", kB);
  std::string keys;
  for (char const* step : kSteps) keys += std::string(step) + " dump\n";
  EditRun run = winedit(h, keys + "k155 \"x\"");
  ASSERT_EQ(run.r.status, 0) << run.r.err;
  ASSERT_GE(run.screens.size(), std::size(kSteps));

  TempDir dir;
  dir.write("a.txt", kA);
  dir.write("b.txt", kB);
  zftest::Tmux tmux(dir);
  ASSERT_TRUE(tmux.start(zftest::paneCommand(dir, binPath("winedit"))));
  // tmux key names for each step.
  std::vector<std::vector<std::string>> const tmuxSteps = {
      {"F3", "a.txt", "Enter"},
      {"F3", "b.txt", "Enter"},
      {"F9", "F9", "Down", "F9", "IC"},
      {"F10", "n", "F9", "Enter", "F2"},
      {"F10", "m"},
      {"F1", "F9", "IC"},
  };
  tmux.waitFor([](auto const& p) { return zftest::has(p, " File Edit Desktop Help"); });
  for (size_t i = 0; i < tmuxSteps.size(); ++i) {
    for (std::string const& k : tmuxSteps[i]) tmux.keys(k);
    std::string want = text(run.screens[i]);
    auto pane = tmux.waitFor([&](auto const& p) { return text(p) == want; });
    EXPECT_EQ(text(pane), want) << "after step " << i;
  }
  tmux.keys("F10");
  tmux.keys("x");
  EXPECT_EQ(zftest::waitForFile(dir.file("status")), "0\n");
  EXPECT_EQ(readFile(dir.file("a.txt")), std::string("beta one\n") + kA);
  EXPECT_EQ(readFile(dir.file("b.txt")), kB);
  EXPECT_EQ(zftest::waitForFile(dir.file("after")), readFile(dir.file("before")));
}

// What comes before a SIGTERM to winedit: the key that opens a dialog or a
// menu (none when null), what the open dialog shows, and the answer then
// given to the leave question.
struct SigtermStep {
  char const* opens;
  char const* shows;
  char const* answer;
};

// Runs winedit in tmux on a.txt, changes its text and takes `steps`: each
// SIGTERM closes the open dialog and asks the leave question; Cancel ("c")
// keeps the edits on the screen and in the running program, and the last
// answer, No, leaves without writing.
void sigtermSteps(std::vector<SigtermStep> const& steps) {
  TempDir dir;
  dir.write("a.txt", "one\n");
  zftest::Tmux tmux(dir);
  ASSERT_TRUE(tmux.start(zftest::paneCommand(dir, "sh -c 'echo $$ > pid; exec " + binPath("winedit") + " a.txt'")));
  tmux.waitFor([](auto const& p) { return zftest::has(p, "one"); });
  std::string pid = zftest::waitForFile(dir.file("pid"));
  ASSERT_FALSE(pid.empty());
  tmux.keys("X");
  tmux.waitFor([](auto const& p) { return zftest::has(p, "Xone"); });
  char const question[] = "The text has been changed. Save it before leaving?";
  for (SigtermStep const& st : steps) {
    SCOPED_TRACE(st.opens ? st.opens : st.answer);
    if (st.opens) {
      tmux.keys(st.opens);
      auto pane = tmux.waitFor([&](auto const& p) { return zftest::has(p, st.shows); });
      ASSERT_TRUE(zftest::has(pane, st.shows)) << text(pane);
    }
    ASSERT_EQ(::kill(pid_t(std::stol(pid)), SIGTERM), 0);
    auto pane = tmux.waitFor([&](auto const& p) { return zftest::has(p, question); });
    ASSERT_TRUE(zftest::has(pane, question)) << text(pane);
    if (st.opens) {
      EXPECT_FALSE(zftest::has(pane, st.shows)) << text(pane);
    }
    tmux.keys(st.answer);
    if (std::string(st.answer) == "c") {
      pane = tmux.waitFor([&](auto const& p) { return !zftest::has(p, question); });
      EXPECT_TRUE(zftest::has(pane, "Xone")) << text(pane);
      EXPECT_EQ(readFile(dir.file("status")), "");
    }
  }
  EXPECT_EQ(zftest::waitForFile(dir.file("status")), "0\n");
  EXPECT_EQ(readFile(dir.file("a.txt")), "one\n");
  EXPECT_EQ(zftest::waitForFile(dir.file("after")), readFile(dir.file("before")));
}

// SIGTERM to winedit with a changed text asks the leave question as Alt-x
// does; a second SIGTERM asks again, and so does one in help mode (F1
// waiting for the key whose help to show), which ends help mode: the
// signal is no key to show the help of.
TEST(WinEdit, SigtermWithAChangedTextAsksFirst) {
  if (!zftest::Tmux::available()) GTEST_SKIP() << "tmux is not installed";
  sigtermSteps({{nullptr, nullptr, "c"}, {"F1", "▒Help▒", "c"}, {nullptr, nullptr, "n"}});
}

// SIGTERM while a dialog or a menu is open: the dialog is cancelled and the
// leave question comes as from the editor.
TEST(WinEdit, SigtermDuringADialogClosesItAndAsks) {
  if (!zftest::Tmux::available()) GTEST_SKIP() << "tmux is not installed";
  sigtermSteps({{"F3", " Open file ", "c"}, {"M-f", "│ Save as ", "n"}});
}

// A file named in the locale's character set (UTF-8) on the command line
// shows as the user typed it in the view's frame, in the menu of views and
// in the question on leaving; the file itself keeps its name.
TEST(WinEdit, ALocaleFileNameShowsAsTypedEverywhere) {
  if (!zftest::Tmux::available()) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  std::string const name = "caf\xc3\xa9.txt";
  dir.write(name, "one\n");
  zftest::Tmux tmux(dir);
  ASSERT_TRUE(tmux.start(zftest::paneCommand(dir, "LANG=C.UTF-8 " + binPath("winedit") + " '" + name + "'")));
  auto pane = tmux.waitFor([](auto const& p) { return zftest::has(p, "║one"); });
  EXPECT_TRUE(zftest::has(pane, "═ café.txt ═")) << text(pane);
  tmux.keys("X");
  tmux.keys("M-d");
  tmux.keys("s");
  pane = tmux.waitFor([](auto const& p) { return zftest::has(p, "Select (1)"); });
  EXPECT_TRUE(zftest::has(pane, "│ « café.txt")) << text(pane);
  tmux.keys("Escape");
  tmux.keys("M-x");
  pane = tmux.waitFor([](auto const& p) { return zftest::has(p, "Save it before leaving?"); });
  EXPECT_TRUE(zftest::has(pane, "│ café.txt ")) << text(pane);
  tmux.keys("n");
  EXPECT_EQ(zftest::waitForFile(dir.file("status")), "0\n");
  EXPECT_EQ(readFile(dir.file(name)), "one\n");
}

// A menu item whose command lost its key to another (FileLoad's key opens
// files) still reaches it: the text of b.txt is loaded into a.txt's view.
TEST(WinEdit, MenuItemReachesACommandWithoutItsKey) {
  TempDir dir;
  dir.write("a.txt", kA);
  dir.write("b.txt", kB);
  EditRun run = winedit(dir, "open \"a.txt\" enter k155 \"f\" down down enter \"b.txt\" enter dump k155 \"x\" \"n\"");
  ASSERT_EQ(run.r.status, 0) << run.r.err;
  ASSERT_GE(run.screens.size(), 1u);
  std::vector<std::string> const& s = run.screens[0];
  EXPECT_NE(s[1].find(" b.txt "), std::string::npos) << text(s);
  EXPECT_NE(s[2].find("beta one"), std::string::npos) << text(s);
  EXPECT_EQ(s[4].find("alpha"), std::string::npos) << text(s);
  EXPECT_EQ(readFile(dir.file("a.txt")), kA);
}

TEST(WinEdit, HelpIndexListsEveryCommand) {
  TempDir dir;
  EditRun run = winedit(dir, "k155 \"i\" dump esc k155 \"x\"");
  ASSERT_EQ(run.r.status, 0) << run.r.err;
  ASSERT_GE(run.screens.size(), 1u);
  EXPECT_TRUE(zftest::has(run.screens[0], " Help index (68) ")) << text(run.screens[0]);
}

}  // namespace

// What a user meets, headless: each row's keys run winedit on its files;
// the files afterwards and a text some screen showed are compared.
namespace {

struct UserCase {
  char const* what;
  std::vector<std::pair<std::string, std::string>> files;  // before
  std::vector<std::string> args;
  std::string keys;
  std::vector<std::pair<std::string, std::string>> after;  // files after
  std::string shown;                                       // a row shows this
};

}  // namespace

TEST(WinEdit, WhatAUserMeets) {
  std::string const longLine = std::string(70006, 'x') + "\n";
  UserCase const cases[] = {
      {"quit asks; cancel keeps the edits; no leaves them unsaved",
       {{"a.txt", "one\n"}},
       {"a.txt"},
       "\"X\" k155 \"x\" dump \"c\" dump k155 \"x\" \"n\"",
       {{"a.txt", "one\n"}},
       "The text has been changed. Save it before leaving?"},
      {"quit asks; yes saves", {{"a.txt", "one\n"}}, {"a.txt"}, "\"X\" k155 \"x\" \"y\"", {{"a.txt", "Xone\n"}}, ""},
      {"the leave item of a menu asks too",
       {{"a.txt", "one\n"}},
       {"a.txt"},
       "\"X\" k155 \"x\" \"c\" dump k155 \"x\" \"y\"",
       {{"a.txt", "Xone\n"}},
       "║Xone"},
      {"an existing noname survives a new text and F2",
       {{"noname", "original\n"}},
       {},
       "k154 \"n\" \"ab\" save dump k155 \"x\"",
       {{"noname", "original\n"}, {"noname1", "ab\n"}},
       " noname1 "},
      {"a 70,007-byte line is never written shorter",
       {{"long.txt", longLine}},
       {"long.txt"},
       "\"q\" k154 save dump enter k155 \"x\"",
       {{"long.txt", longLine}},
       "Read only: line 1 is longer than 65535 characters"},
      {"unedited files are saved byte for byte",
       {{"crlf.txt", "one\r\ntwo\r\n"},
        {"nonl.txt", "no final newline"},
        {"fill.txt",
         "a\x1f"
         "b\tc\n"}},
       {"crlf.txt", "nonl.txt", "fill.txt"},
       "k154 save dump k155 \"n\" k154 save k155 \"n\" k154 save k155 \"x\"",
       {{"crlf.txt", "one\r\ntwo\r\n"},
        {"nonl.txt", "no final newline"},
        {"fill.txt",
         "a\x1f"
         "b\tc\n"}},
       "The file has 0x1F bytes: a line you change loses them"},
      {"an edited CRLF file keeps its line ends",
       {{"crlf.txt", "one\r\ntwo"}},
       {"crlf.txt"},
       "down end \"!\" k154 save k155 \"x\"",
       {{"crlf.txt", "one\r\ntwo!"}},
       ""},
      {"home, end and alt+right",
       {{"k.txt", "alpha beta\n"}},
       {"k.txt"},
       "end \"E\" home \"H\" k155 right \"W\" k154 save k155 \"x\"",
       {{"k.txt", "Halpha WbetaE\n"}},
       ""},
      {"a Latin-1 character is kept as one byte",
       {},
       {"u.txt"},
       "\"caf\" 233 dump k154 save k155 \"x\"",
       {{"u.txt", "caf\351\n"}},
       "║café"},
      {"a reloaded text is shown at once; reload starts on No",
       {{"r.txt", "one\n"}},
       {"r.txt"},
       "\"X\" k154 open enter dump k154 open \"y\" dump k155 \"x\"",
       {{"r.txt", "one\n"}},
       "║one "},
      {"closing a changed view asks; Cancel keeps the view and its changes",
       {{"a.txt", "one\n"}},
       {"a.txt"},
       "\"X\" close dump \"c\" dump k155 \"x\" \"n\"",
       {{"a.txt", "one\n"}},
       "Save it before the view closes?"},
      {"closing a changed view: No gives the changes up with the view",
       {{"a.txt", "one\n"}},
       {"a.txt"},
       "\"X\" close \"n\" k155 \"x\"",
       {{"a.txt", "one\n"}},
       ""},
      {"closing a changed view: Yes saves it first",
       {{"a.txt", "one\n"}},
       {"a.txt"},
       "\"X\" close \"y\" k155 \"x\"",
       {{"a.txt", "Xone\n"}},
       ""},
      {"a directory is refused", {}, {"."}, "dump enter k155 \"x\"", {}, "That is a directory, not a file."},
      {"menu letters: Save as by its own letter, not Save's",
       {{"a.txt", "one\n"}},
       {"a.txt"},
       "k155 \"f\" \"a\" dump esc k155 \"x\"",
       {},
       "── Save as ──"},
      {"menu letters: the two Help on items each by theirs",
       {},
       {},
       "k155 \"h\" \"h\" dump k155 \"x\"",
       {},
       " Help on help "},
      {"help, then the leave key: the help of leaving, and winedit stays",
       {{"a.txt", "one\n"}},
       {"a.txt"},
       "help k155 \"x\" dump close \"X\" k155 \"x\" \"y\"",
       {{"a.txt", "Xone\n"}},
       "Leaves the program (Alt-x)."},
      {"help, then Save chosen from the File menu: its help, and nothing is saved",
       {{"a.txt", "one\n"}},
       {"a.txt"},
       "\"X\" help k155 \"f\" down down down down down enter esc dump k155 \"x\" \"n\"",
       {{"a.txt", "one\n"}},
       "Writes the text of the current view to its file."},
  };
  for (UserCase const& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    for (auto const& [name, content] : c.files) dir.write(name, content);
    std::string script = dir.write("keys", c.keys + "\n");
    std::string screen = dir.file("screen");
    std::string cmd = "cd '" + dir.path() + "' && exec '" + binPath("winedit") + "'";
    for (std::string const& a : c.args) cmd += " '" + a + "'";
    RunResult r = runProgram(
        {"/bin/sh", "-c", cmd}, "",
        {{"ZEPH_HEADLESS", script}, {"ZEPH_SCREEN", screen}, {"ZEPH_SIZE", "24x80"}, {"TMPDIR", dir.path()}}, 60);
    EXPECT_EQ(r.status, 0) << r.err;
    for (auto const& [name, content] : c.after) EXPECT_EQ(readFile(dir.file(name)), content) << name;
    if (!c.shown.empty()) {
      EXPECT_NE(readFile(screen).find(c.shown), std::string::npos) << readFile(screen);
    }
  }
}

namespace {

// Runs winedit on `args` in `dir` with a key script, its preserve files in
// dir/tmp; its dumped screens.
EditRun wineditOn(TempDir& dir, std::vector<std::string> const& args, std::string const& keys) {
  ::mkdir(dir.file("tmp").c_str(), 0700);
  std::string script = dir.write("keys", keys + "\n");
  std::string screen = dir.file("screen");
  ::unlink(screen.c_str());
  std::string cmd = "cd '" + dir.path() + "' && exec '" + binPath("winedit") + "'";
  for (std::string const& a : args) cmd += " '" + a + "'";
  EditRun run;
  run.r = runProgram(
      {"/bin/sh", "-c", cmd}, "",
      {{"ZEPH_HEADLESS", script}, {"ZEPH_SCREEN", screen}, {"ZEPH_SIZE", "24x80"}, {"TMPDIR", dir.file("tmp")}}, 60);
  run.screens = zftest::screens(screen, 24);
  return run;
}

// The names in a directory, in order.
std::vector<std::string> namesIn(std::string const& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto const& e : std::filesystem::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

// A file another editor holds open and locked (this test's own file text):
// winedit says so when it opens the file, from its command line or through
// Load file (F3), shows it read-only on the status line, refuses typing
// (the bell) and its save; the file keeps its bytes.
TEST(WinEdit, AFileAnotherEditorHoldsIsReadOnlyHere) {
  zftest::startUpOnce("wineditlock-1.0");
  TempDir dir;
  std::string const file = dir.write("a.txt", kA);
  ::mkdir(dir.file("pres").c_str(), 0700);
  FileText::setPreserveDir(String(dir.file("pres").c_str()));
  FileText other(String(file.c_str()), false);
  ASSERT_TRUE(other.activate());
  ASSERT_EQ(other.getFilePerm(), FileText::PermLocked);
  struct Way {
    char const* what;
    std::vector<std::string> args;
    char const* open;  // the keys that open it
  } const ways[] = {{"on the command line", {"a.txt"}, ""}, {"through Load file", {}, "open \"a.txt\" enter "}};
  for (Way const& w : ways) {
    SCOPED_TRACE(w.what);
    EditRun run = wineditOn(dir, w.args,
                            std::string(w.open) + "dump enter dump \"X\" dump k154 save dump enter k155 \"x\" \"n\"");
    EXPECT_EQ(run.r.status, 0) << run.r.err;
    ASSERT_GE(run.screens.size(), 4u) << run.r.err;
    EXPECT_TRUE(zftest::has(run.screens[0], "The file is being edited elsewhere")) << text(run.screens[0]);
    EXPECT_TRUE(zftest::has(run.screens[1], "Read only: another editor has the file open")) << text(run.screens[1]);
    EXPECT_EQ(run.screens[2], run.screens[1]) << "typing refused";
    EXPECT_TRUE(zftest::has(run.screens[3], "cannot be written from here.")) << text(run.screens[3]);
    EXPECT_EQ(readFile(file), kA);
  }
  other.deActivate();
  // Once the other editor is gone, winedit holds the file and saves it.
  EditRun run = wineditOn(dir, {"a.txt"}, "\"X\" save dump k155 \"x\"");
  EXPECT_EQ(run.r.status, 0) << run.r.err;
  EXPECT_EQ(readFile(file), std::string("X") + kA);
  EXPECT_TRUE(namesIn(dir.file("tmp")).empty());
}

// A change not saved when the terminal hangs up is kept in its preserve
// file (beside it the file's path); the next winedit offers it back: Yes
// puts it in a view of its file, No throws it away. Nothing stays in the
// preserve directory.
TEST(WinEdit, WorkLeftByAHangupIsOfferedBack) {
  struct Case {
    char const* what;
    char const* answer;  // to the offer, then what winedit does
    char const* after;   // a.txt at the end
  } const cases[] = {
      {"yes restores the change, which is saved", "dump enter dump save k155 \"x\"", "Xone\n"},
      {"no throws it away", "dump \"n\" dump k155 \"x\"", "one\n"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::string const file = dir.write("a.txt", "one\n");
    EditRun run = wineditOn(dir, {"a.txt"}, "\"X\" hangup");
    EXPECT_EQ(run.r.status, 0) << run.r.err;
    EXPECT_EQ(readFile(file), "one\n") << "nothing is saved by a hangup";
    std::vector<std::string> kept = namesIn(dir.file("tmp"));
    ASSERT_EQ(kept.size(), 2u) << "the preserve file and its path file";
    EXPECT_EQ(readFile(dir.file("tmp/" + kept[0])), "a.txt\t1\nXone\n");
    EXPECT_EQ(readFile(dir.file("tmp/" + kept[1])), file + "\n");
    run = wineditOn(dir, {}, c.answer);
    EXPECT_EQ(run.r.status, 0) << run.r.err;
    ASSERT_GE(run.screens.size(), 2u) << run.r.err;
    EXPECT_TRUE(zftest::has(run.screens[0], "Changes to " + file + " were not saved")) << text(run.screens[0]);
    EXPECT_EQ(zftest::has(run.screens[1], "║Xone"), std::string(c.after) == "Xone\n") << text(run.screens[1]);
    EXPECT_EQ(readFile(file), c.after);
    EXPECT_TRUE(namesIn(dir.file("tmp")).empty());
  }
}

// A preserve file of another user in the preserve directory is none of this
// editor's work: it is neither offered nor removed (as root, which may read
// it, too).
TEST(WinEdit, AnotherUsersPreserveFileIsLeftAlone) {
  TempDir dir;
  std::string const file = dir.write("a.txt", "one\n");
  ::mkdir(dir.file("tmp").c_str(), 0777);
  std::string const kept = dir.write("tmp/fileAbC123", "a.txt\t1\nXone\n");
  std::string const path = dir.write("tmp/pathAbC123", file + "\n");
  if (::chown(kept.c_str(), 65534, 65534) != 0 || ::chown(path.c_str(), 65534, 65534) != 0)
    GTEST_SKIP() << "files cannot be given to user 65534";
  EditRun run = wineditOn(dir, {}, "dump k155 \"x\"");
  EXPECT_EQ(run.r.status, 0) << run.r.err;
  ASSERT_GE(run.screens.size(), 1u) << run.r.err;
  EXPECT_FALSE(zftest::has(run.screens[0], "were not saved")) << text(run.screens[0]);
  EXPECT_EQ(readFile(kept), "a.txt\t1\nXone\n");
  EXPECT_EQ(readFile(path), file + "\n");
  EXPECT_EQ(readFile(file), "one\n");
}

// Saving through a symbolic link replaces the link's target and leaves the
// link a link; a file with a second name stays one file under both; the
// mode stays and nothing is left beside the files.
TEST(WinEdit, SavingKeepsLinksAndMode) {
  TempDir dir;
  std::string real = dir.write("real.txt", "one\n");
  ASSERT_EQ(::chmod(real.c_str(), 0600), 0);
  ASSERT_EQ(::symlink("real.txt", dir.file("link.txt").c_str()), 0);
  dir.write("h.txt", "two\n");
  ASSERT_EQ(::link(dir.file("h.txt").c_str(), dir.file("h2.txt").c_str()), 0);
  for (char const* name : {"link.txt", "h.txt"}) {
    std::string script = dir.write("keys", "\"X\" k154 save k155 \"x\"\n");
    std::string cmd = "cd '" + dir.path() + "' && exec '" + binPath("winedit") + "' " + name;
    RunResult r = runProgram({"/bin/sh", "-c", cmd}, "",
                             {{"ZEPH_HEADLESS", script}, {"ZEPH_SCREEN", dir.file("screen")}, {"ZEPH_SIZE", "24x80"}});
    EXPECT_EQ(r.status, 0) << name << r.err;
  }
  struct stat st;
  ASSERT_EQ(::lstat(dir.file("link.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(readFile(real), "Xone\n");
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(readFile(dir.file("h2.txt")), "Xtwo\n");
  ASSERT_EQ(::stat(dir.file("h.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_nlink, 2u);
  RunResult ls = runProgram({"/bin/ls", "-A", dir.path()});
  EXPECT_EQ(ls.out, "h.txt\nh2.txt\nkeys\nlink.txt\nreal.txt\nscreen\n");
}

// Resized while it waits for a key, the frame is laid out for the new size:
// the menu bar across the top, the two views tiled, whole, on the screen.
TEST(WinEdit, ResizedScreenIsLaidOutAgain) {
  TempDir dir;
  dir.write("a.txt", "first\n");
  dir.write("b.txt", "second\n");
  std::string script = dir.write("keys", "resize:15x60 dump resize:45x140 dump k155 \"x\"\n");
  std::string screen = dir.file("screen");
  RunResult r =
      runProgram({"/bin/sh", "-c", "cd '" + dir.path() + "' && exec '" + binPath("winedit") + "' a.txt b.txt"}, "",
                 {{"ZEPH_HEADLESS", script}, {"ZEPH_SCREEN", screen}, {"ZEPH_SIZE", "30x100"}}, 60);
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> all = zftest::splitLines(readFile(screen));
  ASSERT_GE(all.size(), 15u + 45u);
  std::vector<std::string> small(all.begin(), all.begin() + 15), large(all.begin() + 15, all.begin() + 60);
  auto cells = [](std::string const& row) {
    size_t n = 0;
    for (unsigned char ch : row) n += (ch & 0xC0) != 0x80;
    return n;
  };
  for (auto const* s : {&small, &large}) {
    size_t width = s == &small ? 60 : 140, height = s->size();
    SCOPED_TRACE(width);
    EXPECT_EQ(zftest::rstrip((*s)[0]), " File Edit Desktop Help");
    for (std::string const& row : *s) EXPECT_EQ(cells(row), width);
    // Two views one above the other, each framed from column 0 to the last;
    // the lower one reaches the row above the bottom line.
    size_t half = (height - 2) / 2;
    for (auto [top, bottom] : {std::pair{size_t(1), half}, std::pair{1 + half, height - 2}}) {
      EXPECT_TRUE((*s)[top].rfind("╔", 0) == 0 || (*s)[top].rfind("┌", 0) == 0) << (*s)[top];
      EXPECT_TRUE((*s)[bottom].rfind("╚", 0) == 0 || (*s)[bottom].rfind("└", 0) == 0) << (*s)[bottom];
    }
  }
  EXPECT_TRUE(zftest::has(small, " a.txt ") && zftest::has(small, " b.txt "));
  EXPECT_TRUE(zftest::has(large, " a.txt ") && zftest::has(large, " b.txt "));
}
