// The viewdemo program headless: typing, joining, splitting, blocks, tabs
// and overwrite leave the expected bytes in the stored file; the labels of
// two views of one file, the control mode and the status line on screen;
// in a terminal, what was typed outlives a hangup in its preserve file.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "../winobj/TermSupport.h"
#include "TestSupport.h"

namespace {

using zftest::binPath;
using zftest::readFile;
using zftest::runProgram;
using zftest::RunResult;
using zftest::TempDir;

// Runs viewdemo on files of `dir` with a key script; the dumped screens.
RunResult viewdemo(TempDir& dir, std::vector<std::string> files, std::string const& keys, std::string& screens) {
  std::string script = dir.write("keys", keys + "\n");
  std::string screen = dir.file("screen");
  std::vector<std::string> argv{binPath("viewdemo")};
  argv.insert(argv.end(), files.begin(), files.end());
  RunResult r = runProgram(argv, "", {{"ZEPH_HEADLESS", script}, {"ZEPH_SCREEN", screen}}, 30);
  screens = readFile(screen);
  return r;
}

// The screen rows (80 columns in UTF-8) of the first dump.
std::vector<std::string> rows(std::string const& dump) {
  std::vector<std::string> out;
  size_t start = 0;
  for (int i = 0; i < 24 && start < dump.size(); ++i) {
    size_t nl = dump.find('\n', start);
    out.push_back(dump.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

TEST(ViewDemo, StoredBytesAfterEditing) {
  struct {
    char const* before;
    char const* keys;
    char const* after;
  } cases[] = {
      {"hello\nworld\n", "\"X\" down \"Y\"", "Xhello\nwYorld\n"},
      {"one\ntwo\n", "down bs", "onetwo\n"},
      {"hello\n", "right right enter", "he\nllo\n"},
      {"abc\ndef\n", "k155 \"b\" right right k155 \"c\" down k155 \"v\"", "abc\ndeabf\n"},
      {"aaa\nbbb\nccc\n", "right k155 \"b\" down down k155 \"d\"", "acc\n"},
      {"\t\n", "\"x\"", "x\t\n"},
      {"abc\n", "ins \"X\"", "Xbc\n"},
      // The mark after the cursor: its own character belongs to the region.
      {"abcdefgh\n", "right right right right right right k155 \"b\" left left left left k155 \"d\"", "abh\n"},
      {"ab\n", "del del", "\n"},
      {"x\n", "tab \"y\"", "\tyx\n"},
  };
  for (auto const& c : cases) {
    TempDir dir;
    std::string f = dir.write("f", c.before);
    std::string screens;
    RunResult r = viewdemo(dir, {f}, std::string(c.keys) + " save esc", screens);
    EXPECT_EQ(r.status, 0) << c.keys << "\n" << r.err;
    EXPECT_EQ(readFile(f), c.after) << c.keys;
  }
}

TEST(ViewDemo, TwoViewsOfOneFileAreNumbered) {
  TempDir dir;
  std::string f = dir.write("f", "shared\n");
  std::string screens;
  RunResult r = viewdemo(dir, {"f", "f"}, "dump esc", screens);
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> s = rows(screens);
  ASSERT_EQ(s.size(), 24u);
  EXPECT_NE(s[0].find(" f [0] "), std::string::npos) << s[0];
  EXPECT_NE(s[11].find(" f [1] "), std::string::npos) << s[11];
  EXPECT_EQ(s[10].rfind("└───Ins─1:1─", 0), 0u) << "not current: a single frame, lines: " << s[10];
}

TEST(ViewDemo, ControlModeAndStatusLine) {
  TempDir dir;
  std::string f = dir.write("f", "");
  std::string screens;
  RunResult r = viewdemo(dir, {f}, "dump \"a\" tab \"b\" k155 \"t\" dump ins dump esc", screens);
  ASSERT_EQ(r.status, 0) << r.err;
  std::string all = screens;
  std::vector<std::string> first = rows(all);
  ASSERT_EQ(first.size(), 24u);
  // Current view: the bottom frame row filled with the shade, "Ins" at 3, "1:1" at 7.
  EXPECT_EQ(first[10].substr(0, 12), "╚▒▒▒") << "the current view: double frame, shaded";
  EXPECT_NE(first[10].find("Ins▒1:1▒"), std::string::npos) << first[10];
  size_t secondAt = 0;
  for (int i = 0; i < 24; ++i) secondAt = all.find('\n', secondAt) + 1;
  std::vector<std::string> second = rows(all.substr(secondAt));
  EXPECT_EQ(second[1].substr(0, std::string("║a..«b$").size()), "║a..«b$") << second[1];
  EXPECT_NE(second[10].find("Ins▒1:6▒"), std::string::npos) << second[10];
  size_t thirdAt = secondAt;
  for (int i = 0; i < 24; ++i) thirdAt = all.find('\n', thirdAt) + 1;
  std::vector<std::string> third = rows(all.substr(thirdAt));
  EXPECT_NE(third[10].find("Ovr"), std::string::npos) << third[10];
}

TEST(ViewDemo, SharedTextRedrawsBothViewsAndNextViewTakesTheKeys) {
  TempDir dir;
  std::string f = dir.write("f", "abc\n");
  std::string g = dir.write("g", "xyz\n");
  std::string screens;
  // Two views of f: typing in the current one shows in both.
  RunResult r = viewdemo(dir, {f, f}, "\"Q\" dump esc", screens);
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> s = rows(screens);
  ASSERT_EQ(s.size(), 24u);
  EXPECT_EQ(s[1].substr(0, 7), "│Qabc") << s[1];
  EXPECT_EQ(s[12].substr(0, 7), "║Qabc") << s[12];
  // f then g: g is current; Alt n makes f current, and the keys go there.
  r = viewdemo(dir, {f, g}, "k155 \"n\" \"Z\" save esc", screens);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readFile(f), "Zabc\n");
  EXPECT_EQ(readFile(g), "xyz\n");
}

// The preserve files (name "file...") in `dir` and what each holds.
std::vector<std::string> preserved(std::string const& dir) {
  std::vector<std::string> out;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d))
      if (std::string(e->d_name).rfind("file", 0) == 0) out.push_back(readFile(dir + "/" + e->d_name));
    ::closedir(d);
  }
  return out;
}

// viewdemo has no question to ask on a hangup: what was typed is in the
// preserve file, written while the user paused, and stays there when the
// terminal closes; the next application of the toolkit (winedit) offers it
// back.
TEST(ViewDemo, WhatWasTypedOutlivesAHangup) {
  if (!zftest::Tmux::available()) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  std::string const file = dir.write("a.txt", "one\ntwo\n");
  std::string const pres = dir.file("pres");
  ASSERT_EQ(::mkdir(pres.c_str(), 0700), 0);
  zftest::Tmux tmux(dir);
  ASSERT_TRUE(tmux.start(
      zftest::paneCommand(dir, "sh -c 'echo $$ > pid; TMPDIR=" + pres + " exec " + binPath("viewdemo") + " a.txt'")));
  tmux.waitFor([](auto const& p) { return zftest::has(p, "one"); });
  std::string const pid = zftest::waitForFile(dir.file("pid"));
  ASSERT_FALSE(pid.empty());
  tmux.run({"send-keys", "-t", "t", "-l", "XY"});
  auto pane = tmux.waitFor([](auto const& p) { return zftest::has(p, "XYone"); });
  ASSERT_TRUE(zftest::has(pane, "XYone"));
  std::vector<std::string> const want{"a.txt\t2\nXYone\ntwo\n"};
  auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (preserved(pres) != want && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(preserved(pres), want) << "kept while the user paused";
  tmux.run({"kill-session", "-t", "t"});
  while (::kill(pid_t(std::stol(pid)), 0) == 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(preserved(pres), want) << "kept after the hangup";
  EXPECT_EQ(readFile(file), "one\ntwo\n");

  std::string const script = dir.write("keys", "dump \"n\" k155 \"x\"\n");
  RunResult r = runProgram({"/bin/sh", "-c", "cd '" + dir.path() + "' && exec '" + binPath("winedit") + "'"}, "",
                           {{"ZEPH_HEADLESS", script}, {"ZEPH_SCREEN", dir.file("screen")}, {"TMPDIR", pres}}, 60);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(readFile(dir.file("screen")).find("Changes to " + file + " were not saved"), std::string::npos)
      << readFile(dir.file("screen"));
  EXPECT_TRUE(preserved(pres).empty());
}

TEST(ViewDemo, WithoutFilesShowsItsUsage) {
  RunResult r = runProgram({binPath("viewdemo")}, "", {}, 30);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Usage: viewdemo FILE..."), std::string::npos) << r.err;
}

}  // namespace
