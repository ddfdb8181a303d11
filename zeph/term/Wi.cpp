// The Wi functions: the terminal window layer over the window model, drawn
// through ncurses on a terminal or kept in memory in headless mode.
//
// States of the layer (one per process):
//   Closed    nothing opened; every output call does nothing, key calls
//             connect first (WiGetc) or answer 0.
//   Terminal  WiConnect found a terminal: ncurses is in program mode, the
//             composed screen is drawn at every flush.
//   Headless  WiConnect found ZEPH_HEADLESS: keys come from the parsed
//             script, the screen is only the model; every Wi call is logged.
//   Released  WiDisconnect, exit, stop, a fatal report or a fatal signal gave
//             the terminal back (endwin) / the headless session ended. The
//             model stays, so the final screen can still be written; a
//             released terminal is taken again by WiConnect.
// Transitions: Closed -> Terminal | Headless (WiConnect); Terminal ->
// Released (release: WiDisconnect, the end hooks, the fatal-report wrapper,
// the signal handlers); Released -> Terminal (WiConnect, and the return from
// a shell escape, which releases for its duration). Headless -> Released at
// the end of the process, after the final screen was appended.
//
// Invariants: release runs at most once per taking of the terminal and is
// safe at any time (end hooks, signal handlers); the final screen is
// appended once; a fatal report's text is written only after the terminal
// was given back.
#include <zeph/Wi.h>
#include <zeph/WiTest.h>

#include <zfound/Charset.h>
#include <zfound/EditMask.h>
#include <zfound/Format.h>
#include <zfound/Message.h>
#include <zfound/Process.h>

#include "KeyDecoder.h"
#include "KeyScript.h"
#include "Screen.h"
#include "WiLayer.h"

#include <fcntl.h>
#include <langinfo.h>
#include <signal.h>
#include <strings.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#define NCURSES_NOMACROS 1
#include <curses.h>

namespace {

using zeph::term::Cell;
using zeph::term::Screen;
using Win = zeph::term::Window;

enum class Mode { Closed, Terminal, Headless, Released };

constexpr int kFieldBuffer = 512;
constexpr int kMaxField = kFieldBuffer - 1;
constexpr int kEscWaitMs = 100;
constexpr size_t kMaxCalls = 100000;

struct Layer {
  Mode mode = Mode::Closed;
  bool wasHeadless = false;
  Screen screen;
  int current = 0;  // the handle made current last (may have been deleted)
  int bells = 0;
  bool raw = false;
  bool services = false;
  // headless
  std::vector<int> keys;
  size_t keyPos = 0;
  std::string screenFile;
  bool finalWritten = false;
  std::vector<std::string> calls;
  void (*testKeyHook)(void) = nullptr;
  // terminal
  std::deque<int> pending;  // decoded keys read ahead
  std::u32string rawAhead;  // input read past a sequence, to be decoded again
  std::string bytesAhead;   // bytes read past a character
  zeph::term::KeyDecoder decoder;
  SCREEN* term = nullptr;
  bool colors = false;
  void (*resizeHook)(void) = nullptr;
  void (*refusedHook)(long) = nullptr;
  // Draws the field being edited again (set while a field is edited).
  std::function<void()> fieldRedraw;
  bool localeUtf8 = false;   // the environment's character set is UTF-8
  bool localeAscii = false;  // it is ASCII (the C and POSIX locales): no letter above 127
  // the window WiDefPar defined
  int defRow = -1, defCol = -1, defRows = 0, defCols = 0, defBorder = 242;
  std::string defLabel;
};

Layer& L() {
  static Layer* layer = new Layer;  // never destroyed: end hooks use it
  return *layer;
}

MsgHandler previousFatal = nullptr;

// --- call log ------------------------------------------------------------------

void logArg(std::string& s, int v) { s += std::to_string(v); }
void logArg(std::string& s, char const* v) { s += v ? v : "(null)"; }

template <class... A>
void logCall(char const* name, A const&... a) {
  Layer& l = L();
  if (l.mode != Mode::Headless) return;
  std::string s = name;
  s += '(';
  bool first = true;
  ((s += first ? "" : ",", first = false, logArg(s, a)), ...);
  s += ')';
  zeph::term::logCallText(s);
}

// --- ending ---------------------------------------------------------------------

void appendScreen() {
  Layer& l = L();
  if (l.screenFile.empty()) return;
  std::string text = l.screen.dump();
  int fd = ::open(l.screenFile.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += size_t(n);
  }
  ::close(fd);
}

// Gives the terminal back (idempotent, callable from a signal handler).
void release() {
  Layer& l = L();
  if (l.mode == Mode::Terminal) {
    l.mode = Mode::Released;
    ::endwin();
  }
}

// Everything a process end owes: the terminal, then the final screen.
void atEnd() {
  Layer& l = L();
  release();
  if (l.mode == Mode::Headless) {
    if (!l.finalWritten) {
      l.finalWritten = true;
      appendScreen();
    }
    l.mode = Mode::Released;
  }
}

// A fatal report passes here first, so that its text lands on a restored
// terminal and stays readable.
int fatalWrapper(int flags, char const* title, char const* text) {
  release();
  return previousFatal ? previousFatal(flags, title, text) : -1;
}

void signalRelease(int sig) {
  release();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// Termination signals delivered as the application's leave keys.
volatile sig_atomic_t leaveState = 0;  // 0 armed or off, 1 requested, 2 delivered
volatile sig_atomic_t leavePrefix = 0, leaveKey = 0;
constexpr int kLeaveSignals[] = {SIGTERM, SIGINT};
struct sigaction leaveSaved[2];  // the actions before the leave keys were armed
bool leaveInstalled = false;
// Where the leave keys go: the application's key loop, once it said which
// reads are its own; a dialog reading meanwhile is cancelled, at most
// kMaxLeaveCancels times in a row, after which it reads as usual (a dialog
// that does not close on the cancel key keeps the request waiting).
bool keyLoopKnown = false, inKeyLoop = false;
int leaveCancels = 0;
constexpr int kMaxLeaveCancels = 50;
constexpr int kCancelKey = 129;
// A leave request and a resize also write a byte here, which wakes a read
// that was about to wait when the signal came (the read waits on this pipe
// too).
int wakePipe[2] = {-1, -1};

void openWakePipe() {
  if (wakePipe[0] < 0 && ::pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) wakePipe[0] = wakePipe[1] = -1;
}

void wake() {
  int saved = errno;
  if (wakePipe[1] >= 0) (void)!::write(wakePipe[1], "", 1);
  errno = saved;
}

// ncurses notes a resize in its own SIGWINCH handler and reports it at the
// next read; one that came while the program was busy would wait for the
// next key. This handler runs ncurses' and wakes the waiting read.
struct sigaction resizeSaved;
bool resizeInstalled = false;

void signalResize(int sig) {
  if (!(resizeSaved.sa_flags & SA_SIGINFO) && resizeSaved.sa_handler != SIG_DFL && resizeSaved.sa_handler != SIG_IGN)
    resizeSaved.sa_handler(sig);
  wake();
}

// After newterm, which installs ncurses' handler.
void installResizeWake() {
  if (resizeInstalled) return;
  if (::sigaction(SIGWINCH, nullptr, &resizeSaved) != 0 || (resizeSaved.sa_flags & SA_SIGINFO)) return;
  openWakePipe();
  struct sigaction sa {};
  sa.sa_handler = signalResize;
  sa.sa_mask = resizeSaved.sa_mask;
  sa.sa_flags = resizeSaved.sa_flags & ~SA_RESETHAND;
  if (::sigaction(SIGWINCH, &sa, nullptr) == 0) resizeInstalled = true;
}

// The terminal hung up (SIGHUP, or its input ended) while the leave keys
// were armed: no key comes any more. The application's key loop gets its
// leave keys and a dialog the cancel key, each time it reads, at most
// kMaxHangupReads times in all (then the process ends); nothing is drawn.
volatile sig_atomic_t hungUp = 0;
int hangupReads = 0;
constexpr int kMaxHangupReads = 10000;
struct sigaction hangupSaved;

void hangUp() {
  hungUp = 1;
  if (leaveState == 0) leaveState = 1;
  wake();
}

void signalHangup(int sig) {
  if (leaveKey != 0) return hangUp();
  if (hangupSaved.sa_handler == SIG_IGN) return;
  if (hangupSaved.sa_handler == SIG_DFL || (hangupSaved.sa_flags & SA_SIGINFO)) return signalRelease(sig);
  hangupSaved.sa_handler(sig);
}

// A first SIGTERM or SIGINT while the leave keys are armed is a request to
// leave; any other goes where it went before they were armed.
void signalLeave(int sig) {
  if (leaveKey != 0 && leaveState == 0) {
    leaveState = 1;
    wake();
    return;
  }
  struct sigaction const& before = leaveSaved[sig == SIGTERM ? 0 : 1];
  if (before.sa_handler == SIG_IGN) return;
  if (before.sa_handler == SIG_DFL || (before.sa_flags & SA_SIGINFO)) {
    signalRelease(sig);
    return;
  }
  before.sa_handler(sig);
}

void installEndHooks() {
  static bool done = false;
  if (done) return;
  done = true;
  std::atexit(atEnd);
  if (startUpDone()) {
    onStop(atEnd);
    MsgHandler prev = fatalErrorHandler(fatalWrapper);
    if (prev)
      previousFatal = prev;
    else
      fatalErrorHandler(nullptr);
  }
  // Signals that nobody handles would end the process with the terminal in
  // program mode: give it back first.
  for (int s : {SIGTERM, SIGINT, SIGQUIT, SIGHUP, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
    struct sigaction old;
    if (::sigaction(s, nullptr, &old) == 0 && !(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_DFL) {
      struct sigaction sa {};
      sa.sa_handler = signalRelease;
      sigemptyset(&sa.sa_mask);
      ::sigaction(s, &sa, nullptr);
    }
  }
}

// A fatal report from the layer: through the foundation's fatal handler
// when one is installed, else on standard error with status 1.
[[noreturn]] void fatal(std::string const& text) {
  release();
  Error("%s", text.c_str());
  std::string line = text + "\n";
  (void)!::write(2, line.data(), line.size());
  std::exit(1);
}

// --- terminal drawing -----------------------------------------------------------

attr_t cursesAttr(int32_t a) {
  attr_t r = A_NORMAL;
  if (a & 0x100) r |= A_UNDERLINE;
  if (a & 0x200) r |= A_REVERSE;
  if (a & 0x400) r |= A_BLINK;
  if (a & 0x800) r |= A_BOLD;
  if (a & 0x2000) r |= A_STANDOUT;
  return r;
}

short colorPair(int32_t a) {
  Layer& l = L();
  int fg = (a >> 16) & 7, bg = (a >> 20) & 7;
  if (!l.colors || (fg == 0 && bg == 0)) return 0;
  short pair = short(fg * 8 + bg);
  static bool made[64] = {};
  if (!made[pair]) {
    made[pair] = true;
    ::init_pair(pair, short(fg ? fg : -1), short(bg ? bg : -1));
  }
  return pair;
}

Win* cur() {
  Layer& l = L();
  Win* w = l.screen.find(l.current);
  return w ? w : l.screen.find(l.screen.top());
}

// The terminal's alternate character of a line, corner, joint, arrow or
// shade glyph, or null for any other (a double line is drawn as a single
// one: the terminal's set has none).
cchar_t const* alternateGlyph(char32_t ch) {
  switch (ch) {
    case U'─':
    case U'═': return WACS_HLINE;
    case U'│':
    case U'║': return WACS_VLINE;
    case U'┌':
    case U'╔': return WACS_ULCORNER;
    case U'┐':
    case U'╗': return WACS_URCORNER;
    case U'└':
    case U'╚': return WACS_LLCORNER;
    case U'┘':
    case U'╝': return WACS_LRCORNER;
    case U'├': return WACS_LTEE;
    case U'┤': return WACS_RTEE;
    case U'▲': return WACS_UARROW;
    case U'▼': return WACS_DARROW;
    case U'◄': return WACS_LARROW;
    case U'►': return WACS_RARROW;
    case U'▒': return WACS_CKBOARD;
    case U'░': return WACS_BOARD;
    default: return nullptr;
  }
}

// A cell as the terminal's character set shows it: under UTF-8 every glyph
// as itself; under any other set a Latin-1 character as its byte and a
// line-drawing glyph from the terminal's own line-drawing set; under ASCII
// (the C and POSIX locales), which has no character above 127, such a
// character as "?" in its one column.
void cellChar(cchar_t& cc, Cell const& cell) {
  attr_t attr = cursesAttr(cell.attr);
  short pair = colorPair(cell.attr);
  char32_t ch = cell.ch;
  if (!L().localeUtf8 && ch > 0xFF) {
    if (cchar_t const* alt = alternateGlyph(ch)) {
      wchar_t wc[CCHARW_MAX + 1] = {};
      attr_t altAttr = 0;
      short altPair = 0;
      ::getcchar(alt, wc, &altAttr, &altPair, nullptr);
      ::setcchar(&cc, wc, attr | (altAttr & A_ALTCHARSET), pair, nullptr);
      return;
    }
    ch = U'?';
  }
  if (L().localeAscii && ch > 0x7F) ch = U'?';
  wchar_t wc[2] = {wchar_t(ch), 0};
  ::setcchar(&cc, wc, attr, pair, nullptr);
}

void draw() {
  Layer& l = L();
  if (l.mode != Mode::Terminal || hungUp) return;
  std::vector<Cell> grid = l.screen.compose();
  int rows = l.screen.rows(), cols = l.screen.cols();
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      cchar_t cc;
      cellChar(cc, grid[size_t(r) * size_t(cols) + size_t(c)]);
      ::mvwadd_wch(stdscr, r, c, &cc);
    }
  }
  Win* w = cur();
  int orow = 0, ocol = 0;
  if (w) l.screen.origin(*w, orow, ocol);
  if (w && w->cursorOn) {
    int sr = orow + w->curRow, sc = ocol + w->curCol;
    if (sr >= 0 && sr < rows && sc >= 0 && sc < cols) {
      ::curs_set(1);
      ::wmove(stdscr, sr, sc);
    } else {
      ::curs_set(0);
    }
  } else {
    ::curs_set(0);
  }
  ::wnoutrefresh(stdscr);
  ::doupdate();
}

// Sets the input modes: raw, or cbreak with the signal keys. Leaving raw
// mode, the curses library turns on the marking of parity errors, under
// which the terminal doubles every byte 0xFF (ÿ typed on a Latin-1
// terminal would come twice): the mark is turned off again, and that is
// the program mode restored after a suspension.
void inputModes() {
  if (L().raw) {
    ::raw();
    return;
  }
  ::noraw();
  ::cbreak();
  termios t{};
  if (::tcgetattr(0, &t) == 0 && (t.c_iflag & (PARMRK | ISTRIP))) {
    t.c_iflag &= ~tcflag_t(PARMRK | ISTRIP);
    ::tcsetattr(0, TCSANOW, &t);
    ::def_prog_mode();
  }
}

// Takes the terminal: program mode; the keypad stays off, so that every
// key sequence reaches the layer's own decoder.
void takeTerminal() {
  inputModes();
  ::noecho();
  ::nonl();
  ::keypad(stdscr, FALSE);
  ::intrflush(stdscr, FALSE);
  ::scrollok(stdscr, FALSE);
  L().mode = Mode::Terminal;
}

void loadTerminalKeys(zeph::term::KeyDecoder& d);

void connectTerminal() {
  Layer& l = L();
  if (!::isatty(0) || !::isatty(1)) fatal("Window mode needs a terminal: standard input or output is not one.");
  // Only the character type follows the environment: the terminal is
  // written and read in its character set. A UTF-8 locale that names no
  // installed locale is taken as C.UTF-8; any other set passes bytes as
  // they are, its lines drawn from the terminal's line-drawing set.
  bool known = std::setlocale(LC_CTYPE, "") != nullptr;
  char const* cs = nl_langinfo(CODESET);
  l.localeUtf8 = cs && (std::strcmp(cs, "UTF-8") == 0 || std::strcmp(cs, "utf8") == 0);
  if (!known && zfcharset::localeUtf8()) l.localeUtf8 = std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
  if (!l.localeUtf8) {
    cs = nl_langinfo(CODESET);
    l.localeAscii = cs && (std::strcmp(cs, "ANSI_X3.4-1968") == 0 || strcasecmp(cs, "ASCII") == 0 ||
                           strcasecmp(cs, "US-ASCII") == 0);
  }
  l.term = ::newterm(nullptr, stdout, stdin);
  if (!l.term) fatal("Window mode cannot use this terminal (TERM is unknown).");
  ::set_term(l.term);
  installResizeWake();
  if (::has_colors()) {
    ::start_color();
    ::use_default_colors();
    l.colors = true;
  }
  loadTerminalKeys(l.decoder);
  l.screen.reset(LINES, COLS);
  l.current = 0;
  takeTerminal();
  ::clearok(curscr, TRUE);
  draw();
}

bool parseSize(char const* text, int& rows, int& cols) {
  if (!text || !*text) return true;
  char* end = nullptr;
  long r = std::strtol(text, &end, 10);
  if (end == text || (*end != 'x' && *end != 'X')) return false;
  char const* c0 = end + 1;
  long c = std::strtol(c0, &end, 10);
  if (end == c0 || *end != '\0') return false;
  if (r < 1 || r > 1000 || c < 1 || c > 1000) return false;
  rows = int(r);
  cols = int(c);
  return true;
}

void connectHeadless(char const* scriptFile) {
  Layer& l = L();
  int fd = ::open(scriptFile, O_RDONLY | O_CLOEXEC);
  if (fd < 0) fatal(std::string("Cannot read the key script ") + scriptFile + ": " + std::strerror(errno) + ".");
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fatal(std::string("Cannot read the key script ") + scriptFile + ": " + std::strerror(errno) + ".");
    if (n == 0) break;
    text.append(buf, size_t(n));
  }
  ::close(fd);
  int badLine = 0;
  std::string badToken;
  if (!zeph::term::parseKeyScript(text, l.keys, badLine, badToken))
    fatal(std::string("Key script ") + scriptFile + ", line " + std::to_string(badLine) + ": " + badToken +
          " is not a key.");
  int rows = 24, cols = 80;
  char const* size = std::getenv("ZEPH_SIZE");
  if (!parseSize(size, rows, cols)) fatal(std::string("ZEPH_SIZE \"") + size + "\" is not ROWSxCOLS (each 1 to 1000).");
  char const* screenFile = std::getenv("ZEPH_SCREEN");
  l.screenFile = screenFile ? screenFile : "";
  if (!l.screenFile.empty()) {
    // Refused now rather than losing every dump later.
    int out = ::open(screenFile, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (out < 0) fatal(std::string("Cannot write the screen file ") + screenFile + ": " + std::strerror(errno) + ".");
    ::close(out);
  }
  l.screen.reset(rows, cols);
  l.current = 0;
  l.mode = Mode::Headless;
  l.wasHeadless = true;
}

void ensureConnected() {
  if (L().mode == Mode::Closed) WiConnect(nullptr, nullptr, 0);
}

// --- keys -------------------------------------------------------------------------

// The bell of a refused key.
void ring() {
  Layer& l = L();
  ++l.bells;
  if (l.mode == Mode::Terminal) ::beep();
}

// Runs an application's hook from inside a key read: whatever it draws,
// the stacking and the current window are given back after it.
template <class F>
void asideOfTheWindows(F hook) {
  Layer& l = L();
  std::vector<int> order = l.screen.stackOrder();
  int current = l.current;
  hook();
  l.screen.restoreOrder(order);
  if (l.screen.find(current)) l.current = current;
}

// A character typed that the keys' set (Latin-1) does not hold: the bell,
// and the application is told which it was.
void refused(char32_t cp) {
  Layer& l = L();
  logCall("WiRefusedChar", int(cp));
  ring();
  if (l.refusedHook) asideOfTheWindows([&] { l.refusedHook(long(cp)); });
  draw();
}

// The terminal (or a headless script) changed the screen's size: window 0
// follows, the other windows are fitted again, the application is told,
// and the terminal's picture is redrawn whole. The application may draw in
// any window meanwhile: the stacking and the current window are given back
// afterwards, so a dialog that waits for a key stays in front, and a field
// being edited is shown again as it stands.
void resized(int rows, int cols) {
  Layer& l = L();
  logCall("WiResized", rows, cols);
  l.screen.resize(rows, cols);
  if (l.resizeHook) asideOfTheWindows(l.resizeHook);
  if (l.fieldRedraw) l.fieldRedraw();
  if (l.mode == Mode::Terminal) ::clearok(curscr, TRUE);
  draw();
}

// The key sequences of the terminal's description, added to the built-in
// ones (extended names carry Alt held with a key).
void loadTerminalKeys(zeph::term::KeyDecoder& d) {
  struct Cap {
    char const* name;
    std::vector<int> keys;
  };
  Cap const caps[] = {
      {"kcuu1", {133}},      {"kcud1", {135}},      {"kcub1", {134}},      {"kcuf1", {136}},      {"khome", {138}},
      {"kend", {140}},       {"kpp", {137}},        {"knp", {139}},        {"kich1", {143}},      {"kdch1", {144}},
      {"kent", {132}},       {"kf1", {148}},        {"kf2", {147}},        {"kf3", {150}},        {"kf4", {130}},
      {"kf5", {131}},        {"kf6", {128}},        {"kf9", {154}},        {"kf10", {155}},       {"kUP3", {155, 133}},
      {"kDN3", {155, 135}},  {"kLFT3", {155, 134}}, {"kRIT3", {155, 136}}, {"kHOM3", {155, 138}}, {"kEND3", {155, 140}},
      {"kPRV3", {155, 137}}, {"kNXT3", {155, 139}}, {"kIC3", {155, 143}},  {"kDC3", {155, 144}},
  };
  for (Cap const& c : caps) {
    char* s = ::tigetstr(c.name);
    if (s && s != reinterpret_cast<char*>(-1)) d.add(s, c.keys);
  }
}

// One byte from the terminal. False when nothing came within timeoutMs
// (>= 0), or when a leave request interrupted a blocking read.
bool readByte(int timeoutMs, unsigned char& out) {
  for (;;) {
    int wait = timeoutMs;
    if (timeoutMs < 0) {
      // Waits for input, a leave request and a resize at once: a signal that
      // came just before the wait has left its byte in the pipe.
      if (leaveState == 1) return false;
      struct pollfd p[2] = {{0, POLLIN, 0}, {wakePipe[0], POLLIN, 0}};
      int n = ::poll(p, 2, -1);
      if (p[1].revents & POLLIN) {
        char drain[16];
        while (::read(wakePipe[0], drain, sizeof drain) > 0) {}
      }
      if (leaveState == 1) return false;
      // Woken by a resize or another signal: only what is pending is taken
      // (the resize among it), the wait starts again.
      if (n < 0 || !(p[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) wait = 0;
    }
    ::wtimeout(stdscr, wait);
    // The end of the input comes as ERR without errno set: an EINTR left
    // from an earlier interrupted call must not make it look like a signal.
    errno = 0;
    // Bytes, not characters: the layer makes characters of them itself, so
    // that no byte sequence can hold the input back.
    int rc = ::wgetch(stdscr);
    ::wtimeout(stdscr, -1);
    if (rc == ERR) {
      if (timeoutMs >= 0) return false;
      if (errno == EINTR) {
        if (leaveState == 1) return false;
        continue;
      }
      if (wait == 0) continue;
      // The terminal is gone: a hangup, when the application can end its
      // own way.
      if (leaveKey != 0) {
        hangUp();
        return false;
      }
      fatal("Window mode lost its terminal input.");
    }
    if (rc > 0xFF) {
      // With the keypad off only the resize comes as a key code.
      if (rc == KEY_RESIZE) resized(LINES, COLS);
      continue;
    }
    out = static_cast<unsigned char>(rc);
    return true;
  }
}

// One character from the terminal (KeyDecoder::character: a UTF-8
// sequence begun is waited for as briefly as the rest of an Esc sequence).
// False when nothing came within timeoutMs (>= 0), or when a leave request
// interrupted a blocking read.
bool readRaw(int timeoutMs, char32_t& out) {
  Layer& l = L();
  if (!l.rawAhead.empty()) {
    out = l.rawAhead.front();
    l.rawAhead.erase(0, 1);
    return true;
  }
  unsigned char b;
  if (l.bytesAhead.empty()) {
    if (!readByte(timeoutMs, b)) return false;
    l.bytesAhead += char(b);
  }
  size_t used = 0;
  bool final = false;
  while (!zeph::term::KeyDecoder::character(l.bytesAhead, l.localeUtf8, final, used, out)) {
    if (readByte(kEscWaitMs, b))
      l.bytesAhead += char(b);
    else
      final = true;
  }
  l.bytesAhead.erase(0, used);
  return true;
}

// Reads until a key is decoded into the pending keys. Characters beyond
// Latin-1 and unknown sequences are refused with a bell and read over.
// False when nothing came within timeoutMs (>= 0) or a leave request came.
bool readKeys(int timeoutMs) {
  Layer& l = L();
  for (;;) {
    char32_t c;
    if (!readRaw(timeoutMs, c)) return false;
    if (c != 27) {
      int k = zeph::term::KeyDecoder::characterCode(c);
      if (k >= 0) {
        l.pending.push_back(k);
        return true;
      }
      // A C1 control code is no character one types: only the bell.
      if (c <= 0xFF)
        ring();
      else
        refused(c);
      continue;
    }
    std::u32string seq(1, c);
    std::vector<int> keys;
    size_t used = 0;
    zeph::term::KeyDecoder::Result r;
    for (;;) {
      r = l.decoder.match(seq, false, used, keys);
      if (r != zeph::term::KeyDecoder::Result::Partial) break;
      char32_t more;
      if (!readRaw(kEscWaitMs, more)) {
        r = l.decoder.match(seq, true, used, keys);
        break;
      }
      seq += more;
    }
    // What follows the sequence is read again as input of its own.
    l.rawAhead.insert(0, seq.substr(used));
    if (r == zeph::term::KeyDecoder::Result::Keys) {
      l.pending.insert(l.pending.end(), keys.begin(), keys.end());
      return true;
    }
    ring();
  }
}

// The key read after a hangup (see hungUp).
int hangupKey() {
  Layer& l = L();
  if (++hangupReads > kMaxHangupReads) {
    release();
    std::exit(1);
  }
  if (!l.pending.empty()) {
    int k = l.pending.front();
    l.pending.pop_front();
    return k;
  }
  if (!keyLoopKnown || inKeyLoop) {
    leaveState = 2;
    l.pending.push_front(int(leaveKey));
    return int(leavePrefix);
  }
  return kCancelKey;
}

int nextKey() {
  Layer& l = L();
  ensureConnected();
  for (;;) {
    if (hungUp) return hangupKey();
    if (leaveState == 1) {
      if (!keyLoopKnown || inKeyLoop) {
        leaveState = 2;
        leaveCancels = 0;
        l.pending.push_front(int(leaveKey));
        return int(leavePrefix);
      }
      if (leaveCancels < kMaxLeaveCancels) {
        ++leaveCancels;
        return kCancelKey;
      }
    }
    if (l.mode == Mode::Headless) {
      while (l.keyPos < l.keys.size() && l.keys[l.keyPos] < 0) {
        int e = l.keys[l.keyPos++];
        if (e == zeph::term::kDumpMark)
          appendScreen();
        else if (e == zeph::term::kHangupMark)
          hangUp();
        else if (zeph::term::isRefusedMark(e))
          refused(zeph::term::refusedChar(e));
        else
          resized(zeph::term::resizeRows(e), zeph::term::resizeCols(e));
      }
      if (hungUp) return hangupKey();
      if (l.keyPos >= l.keys.size()) {
        l.finalWritten = true;
        appendScreen();
        static char const kEnded[] = "key script ended\n";
        (void)!::write(2, kEnded, sizeof kEnded - 1);
        if (startUpDone()) stop(3);
        std::exit(3);
      }
      if (l.testKeyHook) l.testKeyHook();
      return l.keys[l.keyPos++];
    }
    if (l.mode == Mode::Released) WiConnect(nullptr, nullptr, 0);
    // Keys typed ahead (a paste) are taken without drawing between them:
    // the screen is drawn once the input waits.
    if (l.pending.empty() && leaveState != 1) readKeys(0);
    if (!l.pending.empty()) {
      int k = l.pending.front();
      l.pending.pop_front();
      return k;
    }
    draw();
    readKeys(-1);
  }
}

// --- shell escapes -----------------------------------------------------------------

// Runs argv with window mode suspended; the exit status, or -1.
int runSuspended(char const* const* argv) {
  Layer& l = L();
  bool wasTerminal = l.mode == Mode::Terminal;
  if (wasTerminal) {
    ::def_prog_mode();
    release();
  }
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    if (l.mode == Mode::Headless) {
      int fd = ::open("/dev/null", O_RDONLY);
      if (fd > 0) {
        ::dup2(fd, 0);
        ::close(fd);
      }
    }
    ::execv(argv[0], const_cast<char* const*>(argv));
    ::_exit(127);
  }
  int status = -1;
  if (pid > 0) {
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {}
    status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  if (wasTerminal) {
    ::reset_prog_mode();
    takeTerminal();
    ::clearok(curscr, TRUE);
    draw();
  }
  return status;
}

// --- field editor --------------------------------------------------------------------

struct MaskPos {
  bool slot;  // a placeholder
  char literal;
};

std::vector<MaskPos> maskPositions(char const* edit) {
  std::vector<MaskPos> out;
  if (!edit || !*edit) return out;
  char const* p = edit;
  if (*p == 'l' || *p == 'L' || *p == 'r' || *p == 'R') ++p;
  for (; *p; ++p) {
    if (*p == '\\' && p[1]) {
      out.push_back({false, *++p});
    } else if (*p == '_' || *p == '#' || *p == '\1') {
      out.push_back({true, 0});
    } else {
      out.push_back({false, *p});
    }
  }
  return out;
}

bool isEndKey(int k) { return k == 129 || k == 132 || k == 133 || k == 135 || k == 146 || k == 148 || k == 155; }

bool isTextKey(int k) { return (k >= 32 && k < 127) || (k >= 160 && k <= 255); }

int editField(char* buffer, int start, int maxLength, int width, char const* checks, char const* edit) {
  Layer& l = L();
  Win* w = cur();
  if (!w) return 129;
  int handle = w->handle;
  int fieldRow = w->curRow, fieldCol = w->curCol;
  if (maxLength <= 0 || maxLength > kMaxField) maxLength = kMaxField;
  std::vector<MaskPos> mask = maskPositions(edit);
  std::vector<int> slotAt;  // display position of each placeholder
  for (size_t i = 0; i < mask.size(); ++i)
    if (mask[i].slot) slotAt.push_back(int(i));
  bool masked = !mask.empty();
  if (masked) maxLength = std::min(maxLength, int(slotAt.size()));
  size_t checkLen = checks ? std::strlen(checks) : 0;
  std::string text(buffer, strnlen(buffer, kMaxField));
  if (int(text.size()) > maxLength) text.resize(size_t(maxLength));
  if (width <= 0) width = std::max(1, w->cols - fieldCol);
  int pos = std::clamp(start, 0, int(text.size()));
  int offset = 0;
  // The field is text, whatever set the window last wrote.
  int32_t attr = w->attr & ~int32_t(WI_LINES);
  // Shows the field as it stands and puts the cursor in it; run again
  // after a resize, whose redrawing may have written over the field.
  auto show = [&] {
    Win* fw = l.screen.find(handle);
    if (!fw) return;
    // What is shown, and where the cursor stands in it.
    std::string shown;
    int cursorAt;
    if (masked) {
      for (size_t i = 0, k = 0; i < mask.size(); ++i) {
        if (mask[i].slot) {
          shown += k < text.size() ? text[k] : ' ';
          ++k;
        } else {
          shown += mask[i].literal;
        }
      }
      cursorAt = pos < int(slotAt.size()) ? slotAt[size_t(pos)] : int(mask.size());
    } else {
      shown = text;
      cursorAt = pos;
    }
    if (cursorAt < offset) offset = cursorAt;
    if (cursorAt >= offset + width) offset = cursorAt - width + 1;
    // A field as wide as all it can hold never scrolls: typed full, its
    // cursor stands after the last character, the first one still in
    // sight. A narrower field scrolls to keep the cursor in view.
    if ((masked ? int(mask.size()) : maxLength) <= width) offset = 0;
    bool wrap = fw->wrap;
    int32_t was = fw->attr;
    fw->wrap = false;
    fw->attr = attr;
    fw->curRow = fieldRow;
    fw->curCol = fieldCol;
    for (int i = 0; i < width; ++i) {
      size_t at = size_t(offset + i);
      l.screen.put(*fw, at < shown.size() ? static_cast<unsigned char>(shown[at]) : ' ', l.bells);
    }
    fw->wrap = wrap;
    fw->attr = was;
    fw->curRow = fieldRow;
    fw->curCol = fieldCol + cursorAt - offset;
  };
  struct Redraw {
    std::function<void()>& slot;
    std::function<void()> saved;
    ~Redraw() { slot = std::move(saved); }
  } redraw{l.fieldRedraw, std::move(l.fieldRedraw)};
  l.fieldRedraw = [&] { show(); };
  for (;;) {
    w = l.screen.find(handle);
    if (!w) return 129;
    show();
    int key = nextKey() & 0xFF;
    w = l.screen.find(handle);
    if (!w) return key;
    if (isEndKey(key)) {
      std::memcpy(buffer, text.data(), text.size());
      buffer[text.size()] = '\0';
      w->curRow = fieldRow;
      w->curCol = fieldCol;
      return key;
    }
    switch (key) {
      case 134:  // left
        if (pos > 0)
          --pos;
        else
          ring();
        break;
      case 136:  // right
        if (pos < int(text.size()))
          ++pos;
        else
          ring();
        break;
      case 138:  // home
        pos = 0;
        break;
      case 140:  // end
        pos = int(text.size());
        break;
      case 141:  // backspace
        if (pos > 0)
          text.erase(size_t(--pos), 1);
        else
          ring();
        break;
      case 144:  // delete
        if (pos < int(text.size()))
          text.erase(size_t(pos), 1);
        else
          ring();
        break;
      default:
        if (!isTextKey(key)) {
          ring();
          break;
        }
        if (masked) {
          if (pos >= maxLength) {
            ring();
            break;
          }
          char flags = size_t(pos) < checkLen ? checks[pos] : char(MASK_ANY);
          char c = TstChrMask(char(key), flags, text.substr(0, size_t(pos)).c_str());
          if (!c) {
            ring();
            break;
          }
          if (size_t(pos) < text.size())
            text[size_t(pos)] = c;
          else
            text += c;
          ++pos;
        } else {
          if (int(text.size()) >= maxLength) {
            // A full field takes typing over the character under the
            // cursor, as a masked one always does; past its end nothing.
            if (pos < int(text.size()))
              text[size_t(pos++)] = char(key);
            else
              ring();
            break;
          }
          text.insert(size_t(pos), 1, char(key));
          ++pos;
        }
        break;
    }
  }
}

// Interactive move or resize of a window; true when kept.
int moveOrResize(int handle, bool resize) {
  Layer& l = L();
  Win* w = l.screen.find(handle);
  if (!w || handle == 0) return 0;
  Win saved = *w;
  for (;;) {
    int key = nextKey() & 0xFF;
    w = l.screen.find(handle);
    if (!w) return 0;
    if (key == 132) return 1;
    if (key == 129) {
      *w = saved;
      return 0;
    }
    int dr = key == 133 ? -1 : key == 135 ? 1 : 0;
    int dc = key == 134 ? -1 : key == 136 ? 1 : 0;
    if (!dr && !dc) continue;
    if (resize)
      l.screen.place(*w, w->row, w->col, std::max(1, w->rows + dr), std::max(1, w->cols + dc), false);
    else
      l.screen.place(*w, w->row + dr, w->col + dc, w->rows, w->cols, false);
  }
}

// Copies `text` into out (size bytes, NUL included); its length, or -1.
int copyOut(std::string const& text, char* out, int size) {
  if (!out || size <= 0 || text.size() >= size_t(size)) return -1;
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return int(text.size());
}

int formatSink(int c, void* arg) {
  static_cast<std::string*>(arg)->push_back(char(c));
  return c;
}

}  // namespace

// --- what the dialogs use ------------------------------------------------------------

namespace zeph::term {

int currentHandle() { return L().current; }

void setCurrentHandle(int handle) {
  Layer& l = L();
  l.current = l.screen.find(handle) ? handle : l.screen.top();
}

bool windowModeOpen() { return L().mode == Mode::Terminal || L().mode == Mode::Headless; }

ResizeHook swapResizeHook(ResizeHook hook) {
  ResizeHook old = L().resizeHook;
  L().resizeHook = hook;
  return old;
}

void logCallText(std::string const& call) {
  Layer& l = L();
  if (l.mode != Mode::Headless) return;
  if (l.calls.size() >= kMaxCalls) l.calls.erase(l.calls.begin(), l.calls.begin() + long(kMaxCalls / 2));
  l.calls.push_back(call);
}

}  // namespace zeph::term

// --- the interface ---------------------------------------------------------------------

extern "C" {

int WiConnect(char const* tty, char const* program, int flags) {
  Layer& l = L();
  if (l.mode == Mode::Terminal || l.mode == Mode::Headless) return 0;
  installEndHooks();
  if (l.mode == Mode::Released) {
    if (l.wasHeadless) return 0;
    ::reset_prog_mode();
    takeTerminal();
    ::clearok(curscr, TRUE);
    draw();
    return 0;
  }
  char const* script = std::getenv("ZEPH_HEADLESS");
  if (script && *script)
    connectHeadless(script);
  else
    connectTerminal();
  logCall("WiConnect", tty, program, flags);
  return 0;
}

int WiCanConnect(void) {
  char const* script = std::getenv("ZEPH_HEADLESS");
  return (script != nullptr && *script != '\0') || (::isatty(0) && ::isatty(1)) ? 1 : 0;
}

void WiDisconnect(void) {
  logCall("WiDisconnect");
  release();
}

int WiCreate(int parent, int row, int col, int rows, int cols, int border, char const* label, int32_t attr) {
  ensureConnected();
  Layer& l = L();
  logCall("WiCreate", parent, row, col, rows, cols, border, label ? label : "", int(attr));
  std::string text = label ? label : "";
  if (parent == WI_DEFINED) {
    parent = 0;
    row = l.defRow;
    col = l.defCol;
    rows = l.defRows;
    cols = l.defCols;
    border = l.defBorder;
    text = l.defLabel;
  }
  int h = l.screen.create(parent, row, col, rows, cols, border, text, attr);
  l.current = h;
  return h;
}

int WiDefPar(int row, int col, int rows, int cols, int border, char const* label) {
  Layer& l = L();
  logCall("WiDefPar", row, col, rows, cols, border, label ? label : "");
  l.defRow = row;
  l.defCol = col;
  l.defRows = rows;
  l.defCols = cols;
  l.defBorder = border;
  l.defLabel = label ? label : "";
  return 0;
}

int WiDelete(int handle) {
  logCall("WiDelete", handle);
  L().screen.remove(handle);
  return 0;
}

int WiCurrent(void) {
  Layer& l = L();
  logCall("WiCurrent");
  l.current = l.screen.top();
  return l.current;
}

int WiSwitchTo(int handle) {
  Layer& l = L();
  logCall("WiSwitchTo", handle);
  if (!l.screen.find(handle)) return -1;
  int prev = l.current;
  l.screen.raise(handle);
  l.current = handle;
  return prev;
}

namespace {

// Keys wait to be read (a paste, keys typed ahead): the screen is drawn
// once they are dealt with, when the key read finds none (nextKey), not
// after each of them, which would cost a whole screen per key.
bool typedAhead() {
  Layer& l = L();
  if (l.mode != Mode::Terminal) return false;
  if (!l.pending.empty() || !l.rawAhead.empty()) return true;
  struct pollfd p = {0, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

}  // namespace

void WiFlush(void) {
  logCall("WiFlush");
  if (!typedAhead()) draw();
}

void WiRefresh(void) {
  logCall("WiRefresh");
  if (!typedAhead()) draw();
}

void WiRedraw(void) {
  logCall("WiRedraw");
  if (L().mode == Mode::Terminal) ::clearok(curscr, TRUE);
  draw();
}

int WiGetc(void) {
  logCall("WiGetc");
  return nextKey() & 0xFF;
}

int WiKeyReady(void) {
  Layer& l = L();
  logCall("WiKeyReady");
  if (hungUp) return 1;
  if (l.mode == Mode::Headless) {
    for (size_t i = l.keyPos; i < l.keys.size(); ++i)
      if (l.keys[i] >= 0) return 1;
    return 0;
  }
  if (l.mode != Mode::Terminal) return 0;
  if (!l.pending.empty() || leaveState == 1) return 1;
  return readKeys(0) ? 1 : 0;
}

int WiPeekKey(void) {
  Layer& l = L();
  logCall("WiPeekKey");
  if (l.mode == Mode::Headless) {
    for (size_t i = l.keyPos; i < l.keys.size(); ++i)
      if (l.keys[i] >= 0) return l.keys[i];
    return -1;
  }
  if (l.mode != Mode::Terminal || leaveState == 1) return -1;
  if (l.pending.empty() && !readKeys(0)) return -1;
  return l.pending.front();
}

char const* WiKeyHelp(int key, char* buffer) {
  logCall("WiKeyHelp", key);
  std::string name = zeph::term::keyName(key);
  if (name.size() > 15) name.resize(15);
  if (buffer) {
    std::memcpy(buffer, name.data(), name.size());
    buffer[name.size()] = '\0';
  }
  return buffer;
}

int WiPrintf(char const* format, ...) {
  Layer& l = L();
  std::string text;
  va_list ap;
  va_start(ap, format);
  if (format) doFormatV(formatSink, &text, format, ap);
  va_end(ap);
  logCall("WiPrintf", text.c_str());
  Win* w = cur();
  if (!w || l.mode == Mode::Closed) return 0;
  for (char c : text) l.screen.put(*w, static_cast<unsigned char>(c), l.bells);
  if (l.mode == Mode::Terminal && text.find('\a') != std::string::npos) ::beep();
  return int(text.size());
}

int WiPutc(int c) {
  Layer& l = L();
  logCall("WiPutc", c);
  Win* w = cur();
  if (!w || l.mode == Mode::Closed) return 0;
  l.screen.put(*w, static_cast<unsigned char>(c), l.bells);
  if (c == 7 && l.mode == Mode::Terminal) ::beep();
  return c;
}

int WiSetBorder(int border, char const* label) {
  Layer& l = L();
  logCall("WiSetBorder", border, label ? label : "");
  Win* w = cur();
  if (!w || w->handle == 0) return 0;
  bool hadFrame = w->border != 0;
  w->border = border;
  w->label = label ? label : "";
  // Gaining or losing the frame changes the box that must fit the parent.
  if (hadFrame != (border != 0))
    l.screen.place(*w, w->askRow, w->askCol, w->askRows, w->askCols, true);
  else
    l.screen.drawFrame(*w);
  return 0;
}

int WiScroll(int n) {
  logCall("WiScroll", n);
  if (Win* w = cur()) L().screen.scroll(*w, n);
  return 0;
}

int WiSetScroll(int top, int bottom, int left, int right) {
  logCall("WiSetScroll", top, bottom, left, right);
  if (Win* w = cur()) L().screen.setScroll(*w, top, bottom, left, right);
  return 0;
}

int WiSetAttr(int32_t attr) {
  logCall("WiSetAttr", int(attr));
  if (Win* w = cur()) w->attr = attr;
  return 0;
}

int WiSetBackGr(int32_t attr) {
  logCall("WiSetBackGr", int(attr));
  if (Win* w = cur()) w->back = attr;
  return 0;
}

int WiMoveTo(int row, int col) {
  logCall("WiMoveTo", row, col);
  if (Win* w = cur()) {
    w->curRow = row;
    w->curCol = col;
  }
  return 0;
}

int WiEraEol(void) {
  logCall("WiEraEol");
  if (Win* w = cur()) L().screen.eraseEol(*w);
  return 0;
}

int WiErase(void) {
  logCall("WiErase");
  if (Win* w = cur()) L().screen.erase(*w);
  return 0;
}

int WiInsLines(int row, int n) {
  logCall("WiInsLines", row, n);
  if (Win* w = cur()) L().screen.insLines(*w, row, n);
  return 0;
}

int WiDelLines(int row, int n) {
  logCall("WiDelLines", row, n);
  if (Win* w = cur()) L().screen.delLines(*w, row, n);
  return 0;
}

int WiInsChar(int n, int unused) {
  logCall("WiInsChar", n, unused);
  if (Win* w = cur()) L().screen.insChar(*w, n);
  return 0;
}

int WiDelChar(int n, int unused) {
  logCall("WiDelChar", n, unused);
  if (Win* w = cur()) L().screen.delChar(*w, n);
  return 0;
}

int WiCursor(int on) {
  logCall("WiCursor", on);
  if (Win* w = cur()) w->cursorOn = on != 0;
  return 0;
}

int WiWrap(int on) {
  logCall("WiWrap", on);
  if (Win* w = cur()) w->wrap = on != 0;
  return 0;
}

#define ZEPH_QUERY(name, expr)        \
  int name(int handle) {              \
    logCall(#name, handle);           \
    Win* w = L().screen.find(handle); \
    if (!w) return -1;                \
    return (expr);                    \
  }
ZEPH_QUERY(WiHeight, w->rows)
ZEPH_QUERY(WiWidth, w->cols)
ZEPH_QUERY(WiLine, w->curRow)
ZEPH_QUERY(WiCol, w->curCol)
#undef ZEPH_QUERY

int WiOrgRow(int handle) {
  logCall("WiOrgRow", handle);
  Win* w = L().screen.find(handle);
  if (!w) return -1;
  int r, c;
  L().screen.origin(*w, r, c);
  return r;
}

int WiOrgCol(int handle) {
  logCall("WiOrgCol", handle);
  Win* w = L().screen.find(handle);
  if (!w) return -1;
  int r, c;
  L().screen.origin(*w, r, c);
  return c;
}

int WiGetField(int type, char* buffer, int start, int maxLength, int width, int32_t flags, char const* checks,
               char const* edit) {
  logCall("WiGetField", type, buffer ? buffer : "", start, maxLength, width, int(flags), checks ? checks : "",
          edit ? edit : "");
  if (!buffer) return 129;
  ensureConnected();
  return editField(buffer, start, maxLength, width, checks, edit);
}

int WiMove(int handle) {
  logCall("WiMove", handle);
  return moveOrResize(handle, false);
}

int WiResize(int handle) {
  logCall("WiResize", handle);
  return moveOrResize(handle, true);
}

int WiPlace(int handle, int row, int col, int rows, int cols) {
  Layer& l = L();
  logCall("WiPlace", handle, row, col, rows, cols);
  Win* w = l.screen.find(handle);
  if (!w || handle == 0) return -1;
  l.screen.place(*w, row, col, rows, cols, false);
  // Its children are brought back inside it.
  l.screen.resize(l.screen.rows(), l.screen.cols());
  return 0;
}

void WiOnRefusedChar(void (*hook)(long codePoint)) { L().refusedHook = hook; }

void (*WiOnResize(void (*hook)(void)))(void) {
  void (*old)(void) = L().resizeHook;
  L().resizeHook = hook;
  return old;
}

void WiKeyLoop(int on) {
  keyLoopKnown = true;
  inKeyLoop = on != 0;
}

int WiSignalKeys(int prefix, int key) {
  logCall("WiSignalKeys", prefix, key);
  installEndHooks();
  leavePrefix = prefix & 0xFF;
  leaveKey = key & 0xFF;
  leaveState = 0;
  // Armed, the layer takes SIGTERM and SIGINT (without SA_RESTART, so that
  // a blocking read ends); disarmed, they go back where they went.
  if (leaveKey != 0 && !leaveInstalled) {
    struct sigaction sa {};
    sa.sa_handler = signalLeave;
    sigemptyset(&sa.sa_mask);
    openWakePipe();
    for (size_t i = 0; i < 2; ++i) {
      ::sigaction(kLeaveSignals[i], &sa, &leaveSaved[i]);
      // A signal the process ignores (a background job's interrupt) stays so.
      if (!(leaveSaved[i].sa_flags & SA_SIGINFO) && leaveSaved[i].sa_handler == SIG_IGN)
        ::sigaction(kLeaveSignals[i], &leaveSaved[i], nullptr);
    }
    // A hangup: the application ends its own way (see hungUp).
    sa.sa_handler = signalHangup;
    ::sigaction(SIGHUP, &sa, &hangupSaved);
    if (!(hangupSaved.sa_flags & SA_SIGINFO) && hangupSaved.sa_handler == SIG_IGN)
      ::sigaction(SIGHUP, &hangupSaved, nullptr);
    leaveInstalled = true;
  } else if (leaveKey == 0 && leaveInstalled) {
    for (size_t i = 0; i < 2; ++i) ::sigaction(kLeaveSignals[i], &leaveSaved[i], nullptr);
    ::sigaction(SIGHUP, &hangupSaved, nullptr);
    leaveInstalled = false;
  }
  return 0;
}

int WiHungUp(void) { return hungUp ? 1 : 0; }

int WiLeaveSignalled(void) { return leaveState == 2 ? 1 : 0; }

int WiToLocale(char const* in, int length, char* out, int size) {
  std::string s(in ? in : "", in && length > 0 ? size_t(length) : 0);
  if (!L().localeUtf8 || zfcharset::isUtf8Text(s)) return copyOut(s, out, size);
  return copyOut(zfcharset::latin1ToUtf8(s), out, size);
}

int WiFromLocale(char const* in, int length, char* out, int size) {
  std::string s(in ? in : "", in && length > 0 ? size_t(length) : 0);
  if (!L().localeUtf8) return copyOut(s, out, size);
  // A name from the file system may hold characters beyond the set: each
  // shows as "?".
  return copyOut(zfcharset::utf8ToLatin1Shown(s), out, size);
}

int WiSetRaw(int mode) {
  Layer& l = L();
  logCall("WiSetRaw", mode);
  l.raw = mode != 0;
  if (l.mode == Mode::Terminal) inputModes();
  return 0;
}

int WiSetServices(int flag) {
  logCall("WiSetServices", flag);
  L().services = flag != 0;
  return 0;
}

int WiExecCmd(char const* command, char const* unused) {
  logCall("WiExecCmd", command ? command : "", unused ? unused : "");
  if (!command) return -1;
  char const* argv[] = {"/bin/sh", "-c", command, nullptr};
  return runSuspended(argv);
}

int WiService(char const* name) {
  logCall("WiService", name ? name : "");
  if (!name || std::strcmp(name, "GoToShell") != 0) return 0;
  char const* shell = std::getenv("SHELL");
  if (!shell || !*shell) shell = "/bin/sh";
  char const* argv[] = {shell, nullptr};
  return runSuspended(argv) == 127 ? 0 : 1;
}

// --- test access ------------------------------------------------------------------------------

int WiTestHeadless(void) { return L().wasHeadless ? 1 : 0; }
int WiTestRows(void) { return L().screen.rows(); }
int WiTestCols(void) { return L().screen.cols(); }

int WiTestChar(int row, int col) {
  Layer& l = L();
  if (row < 0 || row >= l.screen.rows() || col < 0 || col >= l.screen.cols()) return -1;
  return int(l.screen.compose()[size_t(row) * size_t(l.screen.cols()) + size_t(col)].ch);
}

int32_t WiTestAttr(int row, int col) {
  Layer& l = L();
  if (row < 0 || row >= l.screen.rows() || col < 0 || col >= l.screen.cols()) return -1;
  return l.screen.compose()[size_t(row) * size_t(l.screen.cols()) + size_t(col)].attr;
}

int WiTestRow(int row, char* buffer, int size) {
  Layer& l = L();
  if (row < 0 || row >= l.screen.rows() || !buffer || size <= 0) return -1;
  std::vector<Cell> grid = l.screen.compose();
  std::string text;
  for (int c = 0; c < l.screen.cols(); ++c)
    zfcharset::appendUtf8(text, grid[size_t(row) * size_t(l.screen.cols()) + size_t(c)].ch);
  if (int(text.size()) >= size) return -1;
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return int(text.size());
}

int WiTestBells(void) { return L().bells; }
int WiTestCallCount(void) { return int(L().calls.size()); }

char const* WiTestCall(int i) {
  Layer& l = L();
  if (i < 0 || size_t(i) >= l.calls.size()) return nullptr;
  return l.calls[size_t(i)].c_str();
}

void WiTestClearCalls(void) { L().calls.clear(); }

int WiTestKeys(char const* script) {
  Layer& l = L();
  std::vector<int> keys;
  int badLine = 0;
  std::string badToken;
  if (!zeph::term::parseKeyScript(script ? script : "", keys, badLine, badToken)) return badLine;
  l.keys = std::move(keys);
  l.keyPos = 0;
  return 0;
}

void WiTestOnKey(void (*hook)(void)) { L().testKeyHook = hook; }

int WiTestKeysLeft(void) {
  Layer& l = L();
  int n = 0;
  for (size_t i = l.keyPos; i < l.keys.size(); ++i)
    if (l.keys[i] >= 0) ++n;
  return n;
}

}  // extern "C"
