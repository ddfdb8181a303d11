// Key decoding on a real terminal: the helper program keyecho opens window
// mode on a pseudo-terminal of the test (TERM=xterm unless a case names
// another) and reports every key
// WiGetc gives; the test types byte sequences into the terminal and compares
// the codes. The same terminal shows that a failed assertion in window mode
// leaves the terminal as it was, with the text written after window mode
// ended.
#include <gtest/gtest.h>

#include "TestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// A locale whose character set is Latin-1, made with localedef into a
// directory of this run's own (given to the programs as LOCPATH, which the
// child sets for it); "" when it cannot be made.
char const* const kLatin1Locale = "en_US.ISO-8859-1";
std::string const& latin1LocaleDir() {
  static zftest::TempDir dir;
  static std::string made = [] {
    std::string out = dir.file(kLatin1Locale);
    zftest::RunResult r = zftest::runProgram({"localedef", "-i", "en_US", "-f", "ISO-8859-1", out}, "", {}, 120);
    return r.status == 0 ? dir.path() : std::string();
  }();
  return made;
}

// One step of typing: bytes, then a pause before the next step.
struct Typed {
  std::string bytes;
  int pauseMs;
  int resizeRows = 0;  // when set, the terminal is resized to this first
  int resizeCols = 0;
};

struct PtyRun {
  std::vector<int> keys;           // the codes keyecho reported
  std::vector<std::string> sizes;  // its "S rows cols" lines
  std::string terminal;            // everything it wrote to the terminal
  int status = -1;                 // exit status, 128 + signal when killed
  bool modesKept = false;          // the terminal's settings are as before the run
};

bool sameModes(termios const& a, termios const& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// A new pseudo-terminal of 24 rows and 80 columns: its master side, -1
// when none could be had; `slave` receives the other side's name.
int openPty(std::string& slave) {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) return -1;
  if (::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    ::close(master);
    return -1;
  }
  struct winsize ws {};
  ws.ws_row = 24;
  ws.ws_col = 80;
  ::ioctl(master, TIOCSWINSZ, &ws);
  slave = ::ptsname(master);
  return master;
}

// Starts keyecho `mode` with terminal `slave` as its controlling terminal,
// TERM `term` and the locale `locale`, its report going to `reportFd` (its
// descriptor 3); `closeInChild`, when not -1, is closed in the child first.
// Its pid.
pid_t startKeyecho(std::string const& slave, char const* mode, char const* term, int reportFd, int closeInChild = -1,
                   char const* locale = "C.UTF-8") {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    if (closeInChild != -1) ::close(closeInChild);
    int fd = ::open(slave.c_str(), O_RDWR);
    ::ioctl(fd, TIOCSCTTY, 0);
    ::dup2(fd, 0);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    ::dup2(reportFd, 3);
    ::setenv("TERM", term, 1);
    ::setenv("LC_ALL", locale, 1);
    if (std::strcmp(locale, kLatin1Locale) == 0) ::setenv("LOCPATH", latin1LocaleDir().c_str(), 1);
    ::unsetenv("ZEPH_HEADLESS");
    ::execl(ZEPH_KEYECHO, "keyecho", mode, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

// Runs keyecho `mode` on a new pseudo-terminal with TERM `term` in locale
// `locale`, types `steps` and then 'q'.
PtyRun runKeyecho(char const* mode, std::vector<Typed> const& steps, char const* term = "xterm",
                  char const* locale = "C.UTF-8") {
  PtyRun run;
  std::string slave;
  int master = openPty(slave);
  if (master < 0) return run;
  int slaveFd = ::open(slave.c_str(), O_RDWR | O_NOCTTY);
  termios before{};
  ::tcgetattr(slaveFd, &before);
  int report[2];
  if (::pipe(report) != 0) return run;
  pid_t pid = startKeyecho(slave, mode, term, report[1], -1, locale);
  ::close(report[1]);
  // The terminal's output is collected, so that keyecho never blocks on it.
  std::atomic<bool> done{false};
  std::mutex m;
  std::thread drain([&] {
    char buf[4096];
    for (;;) {
      struct pollfd p {
        master, POLLIN, 0
      };
      if (::poll(&p, 1, 50) <= 0) {
        if (done) break;  // nothing more is pending
        continue;
      }
      ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) break;
      std::lock_guard<std::mutex> lock(m);
      run.terminal.append(buf, size_t(n));
    }
  });
  char c = 0;
  struct pollfd ready {
    report[0], POLLIN, 0
  };
  if (::poll(&ready, 1, 20000) > 0 && ::read(report[0], &c, 1) == 1) {
    for (Typed const& t : steps) {
      if (t.resizeRows) {
        struct winsize nws {};
        nws.ws_row = static_cast<unsigned short>(t.resizeRows);
        nws.ws_col = static_cast<unsigned short>(t.resizeCols);
        ::ioctl(master, TIOCSWINSZ, &nws);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
      (void)!::write(master, t.bytes.data(), t.bytes.size());
      std::this_thread::sleep_for(std::chrono::milliseconds(t.pauseMs));
    }
    // An asserting keyecho ends by itself; a 'q' typed then would be echoed
    // into its report once the terminal's modes are given back.
    if (std::strcmp(mode, "assert") != 0) (void)!::write(master, "q", 1);
  }
  std::string out;
  char buf[256];
  for (;;) {
    struct pollfd p {
      report[0], POLLIN, 0
    };
    if (::poll(&p, 1, 20000) <= 0) break;
    ssize_t n = ::read(report[0], buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, size_t(n));
  }
  int status = 0;
  for (int i = 0; i < 200 && ::waitpid(pid, &status, WNOHANG) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (::waitpid(pid, &status, WNOHANG) == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  done = true;
  drain.join();
  termios after{};
  ::tcgetattr(slaveFd, &after);
  run.modesKept = sameModes(before, after);
  ::close(slaveFd);
  ::close(report[0]);
  ::close(master);
  size_t at = 0;
  while (at < out.size()) {
    size_t nl = out.find('\n', at);
    if (nl == std::string::npos) break;
    std::string line = out.substr(at, nl - at);
    if (line.rfind("S ", 0) == 0)
      run.sizes.push_back(line.substr(2));
    else if (line.rfind("Z ", 0) != 0 && line != "B")  // resizes and busy marks are not keys
      run.keys.push_back(std::atoi(line.c_str()));
    at = nl + 1;
  }
  if (!run.keys.empty() && run.keys.back() == 'q') run.keys.pop_back();
  return run;
}

// keyecho `mode` running on a new pseudo-terminal of its own (TERM=xterm),
// driven step by step. With `onlyTestHoldsTerminal`, the program does not
// keep the terminal's other side, so closing it here hangs the terminal up.
class Session {
public:
  explicit Session(char const* mode, bool onlyTestHoldsTerminal = false) {
    std::string slave;
    master_ = openPty(slave);
    if (master_ < 0 || ::pipe(report_) != 0) return;
    pid_ = startKeyecho(slave, mode, "xterm", report_[1], onlyTestHoldsTerminal ? master_ : -1);
    ::close(report_[1]);
    report_[1] = -1;
  }
  ~Session() {
    closeTerminal();
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    for (int fd : report_)
      if (fd >= 0) ::close(fd);
  }
  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  std::string const& report() const { return got_; }

  void type(char const* bytes) { (void)!::write(master_, bytes, std::strlen(bytes)); }
  void resize(int rows, int cols) {
    struct winsize ws {};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    ::ioctl(master_, TIOCSWINSZ, &ws);
  }
  void closeTerminal() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

  // Reads the report until `want` came (at most `polls` polls of 50 ms);
  // the terminal's output is read meanwhile, so that the program never
  // blocks on it.
  bool until(std::string const& want, int polls = 400) {
    char buf[4096];
    for (int i = 0; i < polls && got_.find(want) == std::string::npos; ++i) {
      struct pollfd p[2] = {{report_[0], POLLIN, 0}, {master_, POLLIN, 0}};
      if (::poll(p, 2, 50) <= 0) continue;
      if (p[1].revents & POLLIN) (void)!::read(master_, buf, sizeof buf);
      if (p[0].revents & POLLIN) {
        ssize_t n = ::read(report_[0], buf, sizeof buf);
        if (n <= 0) break;
        got_.append(buf, size_t(n));
      }
    }
    return got_.find(want) != std::string::npos;
  }

  // Waits at most 10 s for the program to end: its status, or -1 when it
  // did not (it is then killed).
  int reap() {
    int status = 0;
    for (int i = 0; i < 200; ++i) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return status;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
  }

private:
  int master_ = -1;
  int report_[2] = {-1, -1};
  pid_t pid_ = -1;
  std::string got_;
};

TEST(TerminalKeys, ByteSequencesGiveToolkitCodes) {
  struct Case {
    char const* what;
    std::string bytes;
    std::vector<int> codes;
  } const cases[] = {
      {"up", "\x1bOA", {133}},
      {"down", "\x1bOB", {135}},
      {"right", "\x1bOC", {136}},
      {"left", "\x1bOD", {134}},
      {"home", "\x1bOH", {138}},
      {"end", "\x1bOF", {140}},
      {"pgup", "\x1b[5~", {137}},
      {"pgdn", "\x1b[6~", {139}},
      {"ins", "\x1b[2~", {143}},
      {"del", "\x1b[3~", {144}},
      {"F1", "\x1bOP", {148}},
      {"F2", "\x1bOQ", {147}},
      {"F3", "\x1bOR", {150}},
      {"F4", "\x1bOS", {130}},
      {"F5", "\x1b[15~", {131}},
      {"F6", "\x1b[17~", {128}},
      {"F9", "\x1b[20~", {154}},
      {"F10", "\x1b[21~", {155}},
      {"enter", "\r", {132}},
      {"tab", "\t", {146}},
      {"backspace", "\x7f", {141}},
      {"ctrl-h", "\x08", {141}},
      {"ctrl-k", "\x0b", {154}},
      {"letter", "a", {'a'}},
      {"latin-1 é", "\xc3\xa9", {0xE9}},
      {"beyond latin-1 is not a key", "\xe2\x82\xac", {}},
      {"alt-x", "\x1bx", {155, 'x'}},
      {"home, vt220", "\x1b[1~", {138}},
      {"end, vt220", "\x1b[4~", {140}},
      {"home, normal cursor mode", "\x1b[H", {138}},
      {"end, normal cursor mode", "\x1b[F", {140}},
      {"alt-right", "\x1b[1;3C", {155, 136}},
      {"alt-pgdn", "\x1b[6;3~", {155, 139}},
      {"unknown sequence, then a letter", "\x1b[99~b", {'b'}},
      {"unknown modifier, then a letter", "\x1b[1;5Cc", {'c'}},
  };
  std::vector<Typed> steps;
  std::vector<int> want;
  for (Case const& c : cases) {
    steps.push_back({c.bytes, 30});
    want.insert(want.end(), c.codes.begin(), c.codes.end());
  }
  steps.push_back({"\x1b", 1000});  // Esc alone: nothing follows within 100 ms
  want.push_back(129);
  PtyRun run = runKeyecho("", steps);
  EXPECT_EQ(run.keys, want);
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(run.modesKept);
}

// The keys a terminal multiplexer sends reach the same codes under both
// descriptions a program meets inside it; what has no code rings the bell
// and types nothing.
TEST(TerminalKeys, SameCodesUnderXtermAndTmuxDescriptions) {
  struct Case {
    std::string bytes;
    std::vector<int> codes;
    bool bell;
  } const cases[] = {
      {"\x1b[1~", {138}, false},        {"\x1b[4~", {140}, false},        {"\x1bOH", {138}, false},
      {"\x1bOF", {140}, false},         {"\x1b[H", {138}, false},         {"\x1b[F", {140}, false},
      {"\x1b[1;3C", {155, 136}, false}, {"\x1b[1;3D", {155, 134}, false}, {"\x1b[3~", {144}, false},
      {"\xe4\xb8\xad", {}, true},       {"\x1b[4;7~", {}, true},          {"\x1b[99z", {}, true},
  };
  std::vector<Typed> steps;
  std::vector<int> want;
  long bells = 0;
  for (Case const& c : cases) {
    steps.push_back({c.bytes, 30});
    steps.push_back({"z", 30});
    want.insert(want.end(), c.codes.begin(), c.codes.end());
    want.push_back('z');
    bells += c.bell ? 1 : 0;
  }
  for (char const* term : {"xterm-256color", "tmux-256color"}) {
    SCOPED_TRACE(term);
    PtyRun run = runKeyecho("", steps, term);
    EXPECT_EQ(run.keys, want);
    EXPECT_EQ(std::count(run.terminal.begin(), run.terminal.end(), '\a'), bells);
    EXPECT_EQ(run.status, 0);
  }
}

// A byte that begins no UTF-8 character (what a Latin-1 terminal sends for
// é) never holds the keys back: under a UTF-8 locale it is the Latin-1
// character of that byte, taken at once when what follows shows it begins
// nothing, or after the short wait for the rest of a sequence; a C1
// control code rings the bell and types nothing. Under a locale that is
// not UTF-8 each byte is a character as it stands. Either way the keys
// after it (F2, Esc, Alt-x) arrive.
TEST(TerminalKeys, ABytePastUtf8NeverHoldsTheKeysBack) {
  struct Case {
    std::string bytes;
    int pauseMs;
    std::vector<int> utf8, plain;  // codes under C.UTF-8, under C
  } const cases[] = {
      {"\xe9", 300, {0xE9}, {0xE9}},
      {"\xe9z", 30, {0xE9, 'z'}, {0xE9, 'z'}},
      {"\x80", 30, {}, {}},
      {"\xff", 30, {0xFF}, {0xFF}},
      {"\xf6", 300, {0xF6}, {0xF6}},
      {"\xfc", 300, {0xFC}, {0xFC}},
      {"\xc3"
       "a",
       30,
       {0xC3, 'a'},
       {0xC3, 'a'}},
      {"\xc3\xa9", 30, {0xE9}, {0xC3, 0xA9}},
      {"\xe2\x82", 300, {0xE2}, {0xE2}},
      {"\x1bOQ", 30, {147}, {147}},
      {"\x1b", 300, {129}, {129}},
      {"\x1bx", 30, {155, 'x'}, {155, 'x'}},
  };
  for (char const* locale : {"C.UTF-8", "C"}) {
    SCOPED_TRACE(locale);
    bool utf8 = std::strcmp(locale, "C") != 0;
    std::vector<Typed> steps;
    std::vector<int> want;
    for (Case const& c : cases) {
      steps.push_back({c.bytes, c.pauseMs});
      auto const& codes = utf8 ? c.utf8 : c.plain;
      want.insert(want.end(), codes.begin(), codes.end());
    }
    PtyRun run = runKeyecho("", steps, "xterm-256color", locale);
    EXPECT_EQ(run.keys, want);
    // The C1 codes 0x80 and 0x82 (of the sequence broken off).
    EXPECT_EQ(std::count(run.terminal.begin(), run.terminal.end(), '\a'), 2);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.modesKept);
  }
}

// The screen is written in the locale's character set: under UTF-8 "café"
// and the frame's lines as UTF-8; under any other locale the Latin-1 byte
// of é and the lines through the terminal's own line-drawing set (its
// alternate characters), never a UTF-8 byte.
TEST(TerminalKeys, TheScreenIsWrittenInTheLocalesSet) {
  for (char const* term : {"xterm-256color", "screen"}) {
    SCOPED_TRACE(term);
    PtyRun utf8 = runKeyecho("draw", {}, term, "C.UTF-8");
    EXPECT_NE(utf8.terminal.find("caf\xc3\xa9"), std::string::npos);
    EXPECT_NE(utf8.terminal.find("\xe2\x94\x80"), std::string::npos);  // ─
    EXPECT_EQ(utf8.status, 0);
    // A locale of Latin-1: its bytes, the lines from the terminal's own
    // line-drawing set; under the C locale (ASCII), which has no "é", a
    // stand-in in its one column.
    struct Set {
      char const* locale;
      char const* cafe;
    } const sets[] = {{kLatin1Locale, "caf\xe9"}, {"C", "caf?"}, {"POSIX", "caf?"}};
    for (Set const& set : sets) {
      SCOPED_TRACE(set.locale);
      if (std::strcmp(set.locale, kLatin1Locale) == 0 && latin1LocaleDir().empty()) {
        ADD_FAILURE() << "localedef made no Latin-1 locale";
        continue;
      }
      PtyRun plain = runKeyecho("draw", {}, term, set.locale);
      EXPECT_NE(plain.terminal.find(set.cafe), std::string::npos);
      // The terminal's switch to its line-drawing set.
      EXPECT_NE(plain.terminal.find(std::strcmp(term, "screen") == 0 ? "\x0e" : "\x1b(0"), std::string::npos);
      EXPECT_EQ(plain.terminal.find("\xe2"), std::string::npos);
      EXPECT_EQ(plain.terminal.find("\xc3"), std::string::npos);
      if (set.cafe[3] == '?') {
        EXPECT_EQ(plain.terminal.find("\xe9"), std::string::npos);
      }
      EXPECT_EQ(plain.status, 0);
    }
  }
}

TEST(TerminalKeys, RawModeDeliversCtrlCAndCtrlZ) {
  std::vector<int> want = {3, 26};
  PtyRun run = runKeyecho("raw", {{"\x03", 30}, {"\x1a", 30}});
  EXPECT_EQ(run.keys, want);
  EXPECT_TRUE(run.modesKept);
}

TEST(TerminalKeys, ResizedTerminalResizesTheScreenWindow) {
  PtyRun run = runKeyecho("", {{"s", 100}, {"s", 100, 30, 100}, {"s", 100, 20, 60}});
  std::vector<std::string> want = {"24 80", "30 100", "20 60"};
  EXPECT_EQ(run.sizes, want);
  EXPECT_EQ(run.status, 0);
}

// A terminal that goes away (its window closed) ends window mode with the
// report of the lost input, also after signals interrupted reads (a resize,
// a SIGTERM taken as the leave keys): the layer never reads on and on from
// a terminal that is gone.
TEST(TerminalKeys, AClosedTerminalEndsTheProgramAfterAnInterruptedRead) {
  Session run("leave", true);
  ASSERT_TRUE(run.started());
  EXPECT_TRUE(run.until("R"));
  // A resize interrupts the read; a key then shows it was taken.
  run.resize(30, 100);
  // A key read before the program took the resize reports the old size, so
  // on a loaded machine the key is sent again until the new one shows.
  bool resized = false;
  for (int k = 0; k < 40 && !resized; ++k) {
    run.type("s");
    resized = run.until("S 30 100", 10);
  }
  EXPECT_TRUE(resized);
  ::kill(run.pid(), SIGTERM);
  EXPECT_TRUE(run.until("155\n120\n"));
  run.closeTerminal();
  int status = run.reap();
  ASSERT_NE(status, -1) << "the program went on reading a closed terminal";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
}

// A resize that comes while the program is busy (not yet waiting for a key)
// is taken as soon as it waits again, with no key typed after it.
TEST(TerminalKeys, AResizeWhileBusyIsTakenWithoutAKey) {
  Session run("");
  ASSERT_TRUE(run.started());
  EXPECT_TRUE(run.until("R"));
  run.type("b");
  EXPECT_TRUE(run.until("B\n"));
  run.resize(30, 100);
  EXPECT_TRUE(run.until("Z 30 100", 100)) << run.report();
  run.type("q");
  EXPECT_TRUE(run.until("113\n"));
  int status = run.reap();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(TerminalKeys, AssertionInWindowModeRestoresTheTerminalFirst) {
  PtyRun run = runKeyecho("assert", {});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.modesKept);
  size_t text = run.terminal.find("keyecho in window mode");
  size_t leave = run.terminal.rfind("\x1b[?1049l");
  ASSERT_NE(text, std::string::npos) << run.terminal;
  ASSERT_NE(leave, std::string::npos);
  EXPECT_GT(text, leave) << "the text comes after the screen was given back";
}

}  // namespace
