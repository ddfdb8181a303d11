// Window: each operation makes its window current, then calls one function
// of the terminal window layer. The guard keeps `currwin` in step with the
// layer: a switch must answer the handle the toolkit believed current.
#include <winkit/Window.h>

#include <zeph/Wi.h>

#include <zfound/Assert.h>
#include <zfound/Num.h>
#include <zfound/Process.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

// Buffers of the layer calls that fill text: key names and field input.
constexpr int kKeyNameSize = 16;
// These buffers are shared by all windows. A field holds at most kFieldSize - 1 = 511 characters
// plus its terminator.
constexpr int kFieldSize = 512;
char keyNameBuffer[kKeyNameSize];
char fieldBuffer[kFieldSize];

// The layer takes positions and sizes as 16-bit values.
int short16(long v) { return int16_t(v); }

// Null or highest strings reach the layer as "", so these wrappers never pass it a null text
// pointer.
char const* text(String const& s) { return s.isNull() || s.isHighest() ? "" : toCharPtr(s); }

}  // namespace

// `wmConnection` is set once by connect(). `currwin` mirrors the handle the layer treats as
// current. `headwin` heads the list of created windows, linked through next_. `defWinPar` is the
// parent used when no parent is given.
bool Window::wmConnection = false;
Window* Window::rootWindow_ = nullptr;
long Window::currwin = 0;
Window* Window::headwin = nullptr;
Window* Window::defWinPar = nullptr;

Window::Window() = default;

// Wraps an existing layer handle without creating anything; connect() uses it for the root window,
// handle 0.
Window::Window(long handle, bool) : handle_(handle) {}

Window::Window(Window& parent, long row, long col, long rows, long cols, long border, String const& label, long attr) {
  create(parent.handle_, row, col, rows, cols, border, label, attr);
}

Window::Window(long row, long col, long rows, long cols, long border, String const& label, long attr) {
  create(defWinPar ? defWinPar->handle_ : 0, row, col, rows, cols, border, label, attr);
}

Window::Window(long rows, long cols, long border, String const& label, long attr)
    : Window(-1L, -1L, rows, cols, border, label, attr) {}

// Only positive handles are deleted, so the root (0) and an already destroyed window (-1) are left
// alone.
Window::~Window() {
  if (handle_ > 0) destroy();
}

// Copies the handle and the list link, so both objects then name the same layer window.
Window& Window::operator=(Window const& other) {
  handle_ = other.handle_;
  next_ = other.next_;
  return *this;
}

void Window::create(long parentHandle, long row, long col, long rows, long cols, long border, String const& label,
                    long attr) {
  // Any creation connects to the layer first if needed.
  if (!wmConnection) connect();
  handle_ = WiCreate(int(parentHandle), short16(row), short16(col), short16(rows), short16(cols), int(border),
                     text(label), int32_t(attr));
  // The layer makes a new window current, so the mirror follows, and the window is pushed at the
  // head of the list.
  currwin = handle_;
  next_ = headwin;
  headwin = this;
}

void Window::destroy() {
  WiDelete(int(handle_));
  // Walks the list through pointers to the links, so unlinking the head needs no special case.
  for (Window** p = &headwin; *p; p = &(*p)->next_) {
    if (*p == this) {
      *p = next_;
      break;
    }
  }
  next_ = nullptr;
  // Deleting a window can change the layer's current window, so the mirror is reread. This happens
  // only while other windows remain.
  if (headwin) currwin = WiCurrent();
  // A handle of -1 makes the destructor and unDisplay() skip this window.
  handle_ = -1;
}

void Window::display(long row, long col, long rows, long cols, long border, String const& label, long attr) {
  // Creates only while hidden, so displaying a window that is already shown does nothing.
  if (hidden()) create(defWinPar ? defWinPar->handle_ : 0, row, col, rows, cols, border, label, attr);
}

void Window::display(Window* parent, long row, long col, long rows, long cols, long border, String const& label,
                     long attr) {
  // A null parent fails the assertion and leaves the window untouched.
  if (!ZF_ASSERT_TEXT(parent != nullptr, "parent != (0)")) return;
  if (hidden()) create(parent->handle_, row, col, rows, cols, border, label, attr);
}

void Window::unDisplay() {
  if (handle_ > 0) destroy();
}

void Window::connect() {
  // May run only once; a second call fails the assertion and returns.
  if (!ZF_ASSERT(!wmConnection && !rootWindow_)) return;
  // Before start-up is done, the terminal and program name are unknown and are passed as empty
  // texts.
  String tty = startUpDone() ? getTty() : String();
  String prog = startUpDone() ? argVal(0) : String();
  WiConnect(text(tty), text(prog), 0);
  wmConnection = true;
  rootWindow_ = new Window(0L, true);
  currwin = 0;
}

Window* Window::rootWindow() {
  if (!wmConnection) connect();
  ZF_ASSERT_TEXT(rootWindow_ != nullptr, "rootWindow_ != (0)");
  return rootWindow_;
}

// Returns the previous default parent so the caller can restore it.
Window* Window::setDefPar(Window* parent) {
  Window* old = defWinPar;
  defWinPar = parent;
  return old;
}

void Window::flush() { WiFlush(); }

void Window::refresh() {
  // Unlike most operations, refresh and redraw assert a connection instead of making one.
  ZF_ASSERT(wmConnection);
  WiFlush();
  WiRefresh();
}

void Window::redraw() {
  ZF_ASSERT(wmConnection);
  WiRedraw();
}

void Window::setRaw(long mode) {
  if (!wmConnection) connect();
  WiSetRaw(int(mode));
}

void Window::setServices(bool on) {
  if (!wmConnection) connect();
  WiSetServices(on ? 1 : 0);
}

void Window::execCommand(char* command, char* other) {
  if (!wmConnection) connect();
  WiExecCmd(command, other);
}

bool Window::execService(String const& name) {
  if (!wmConnection) connect();
  return WiService(text(name)) != 0;
}

String& Window::keyHelp(unsigned char key, String& name) {
  if (!wmConnection) connect();
  // The layer fills the shared key-name buffer, and the name is copied out at once.
  name = String(WiKeyHelp(key, keyNameBuffer));
  return name;
}

// Every drawing operation below goes through this. When it fails (hidden window, or the layer
// refuses the switch), the operation silently does nothing and `currwin` is left unchanged.
bool Window::makeCurrent() {
  if (handle_ == currwin) return true;
  if (hidden()) return false;
  // The layer answers the handle it had as current before the switch; the assertion checks that
  // the toolkit believed the same one.
  long prevwin = WiSwitchTo(int(handle_));
  if (prevwin == -1) return false;
  ZF_ASSERT(prevwin == currwin);
  currwin = handle_;
  return true;
}

void Window::goTo(long row, long col) {
  if (makeCurrent()) WiMoveTo(int(row), int(col));
}

Window& Window::operator<<(String const& s) {
  if (s.isNull() || s.isHighest()) return *this;
  // The text is passed as a "%s" argument, so any percent signs in it are printed, not read as
  // formats.
  if (makeCurrent()) WiPrintf("%s", toCharPtr(s));
  return *this;
}

Window& Window::operator<<(char const* s) {
  if (s && makeCurrent()) WiPrintf("%s", s);
  return *this;
}

Window& Window::operator<<(Num const& n) {
  if (makeCurrent()) WiPrintf("%N", &n);
  return *this;
}

// Converted to unsigned first, so characters above 127 do not reach "%c" as negative values.
Window& Window::operator<<(char c) { return *this << static_cast<unsigned char>(c); }

Window& Window::operator<<(unsigned char c) {
  if (makeCurrent()) WiPrintf("%c", int(c));
  return *this;
}

Window& Window::operator<<(long v) {
  if (makeCurrent()) WiPrintf("%ld", v);
  return *this;
}

Window& Window::operator<<(int v) { return *this << long(v); }

void Window::setAttr(long attr) {
  if (makeCurrent()) WiSetAttr(int32_t(attr));
}

// The line-set attribute bit goes to the layer unchanged, so the two values must match.
static_assert(Window::kLineSet == WI_LINES);

// Prints the code `count` times with the line-set bit added, then sets `attr` without the bit
// again. For example, a count of 3 prints the code three times. A count of zero or less prints
// nothing.
Window& Window::lines(unsigned char code, long count, long attr) {
  if (count <= 0 || !makeCurrent()) return *this;
  WiSetAttr(int32_t(attr | kLineSet));
  WiPrintf("%s", std::string(size_t(count), char(code)).c_str());
  WiSetAttr(int32_t(attr));
  return *this;
}

void Window::setBackGr(long attr) {
  if (makeCurrent()) WiSetBackGr(int32_t(attr));
}

void Window::eraseEol() {
  if (makeCurrent()) WiEraEol();
}

void Window::erase() {
  if (makeCurrent()) WiErase();
}

void Window::scroll(long n) {
  if (makeCurrent()) WiScroll(int(n));
}

void Window::setScroll(long top, long bottom, long left, long right) {
  if (makeCurrent()) WiSetScroll(int(top), int(bottom), int(left), int(right));
}

void Window::insLines(long row, long n) {
  if (makeCurrent()) WiInsLines(int(row), int(n));
}

void Window::delLines(long row, long n) {
  if (makeCurrent()) WiDelLines(int(row), int(n));
}

void Window::insChar(long n) {
  if (makeCurrent()) WiInsChar(int(n), 0);
}

void Window::delChar(long n) {
  if (makeCurrent()) WiDelChar(int(n), 0);
}

void Window::cursor(bool on) {
  if (makeCurrent()) WiCursor(on ? 1 : 0);
}

void Window::wrap(bool on) {
  if (makeCurrent()) WiWrap(on ? 1 : 0);
}

void Window::setBorder(long border, String const& label) {
  if (!makeCurrent()) return;
  WiSetBorder(int(border), text(label));
  WiFlush();
}

void Window::beep() {
  if (!makeCurrent()) return;
  // Sends the terminal bell character (7) and flushes it at once.
  WiPutc(7);
  WiFlush();
}

unsigned char Window::getKey() {
  if (!makeCurrent()) return 0;
  // Pending output is flushed before the blocking read, so the screen is up to date while waiting.
  // Only the low byte of the result is kept.
  WiFlush();
  return static_cast<unsigned char>(WiGetc() & 0xFF);
}

Window& Window::operator>>(unsigned char& key) {
  key = getKey();
  return *this;
}

long Window::getField(long type, String& datum, long start, long length, long width, long flags, String const& mask1,
                      String const& mask2) {
  // Answers -1 without touching `datum` when the window cannot be made current.
  if (!makeCurrent()) return -1;
  // The datum comes from user data (histories, paths): a longer one is cut
  // rather than refused, and the length never exceeds what the buffer holds.
  long have = datum.isNull() || datum.isHighest() ? 0 : datum.length();
  // Clamps both lengths to 511. For example, a 600-character datum is cut to its first 511
  // characters, and a requested length of 1000 becomes 511, so the layer cannot write past the
  // buffer.
  if (have > kFieldSize - 1) have = kFieldSize - 1;
  if (length > kFieldSize - 1) length = kFieldSize - 1;
  if (have) std::memcpy(fieldBuffer, toCharPtr(datum), size_t(have));
  fieldBuffer[have] = '\0';
  long key =
      WiGetField(int(type), fieldBuffer, int(start), int(length), int(width), int32_t(flags), text(mask1), text(mask2));
  // The edited text is read back from the buffer; the layer's key result is passed through.
  datum = String(fieldBuffer);
  return key;
}

void Window::front() { makeCurrent(); }

// These queries pass the handle directly and do not make the window current.
long Window::height() const { return WiHeight(int(handle_)); }
long Window::width() const { return WiWidth(int(handle_)); }
long Window::line() const { return WiLine(int(handle_)); }
long Window::column() const { return WiCol(int(handle_)); }
long Window::orgRow() const { return WiOrgRow(int(handle_)); }
long Window::orgCol() const { return WiOrgCol(int(handle_)); }
bool Window::keyReady() const { return WiKeyReady() != 0; }
void Window::move() { WiMove(int(handle_)); }
bool Window::resize() { return WiResize(int(handle_)) != 0; }

void Window::place(long row, long col, long rows, long cols) {
  // Does nothing for a hidden window.
  if (hidden()) return;
  WiPlace(int(handle_), int(row), int(col), int(rows), int(cols));
}

namespace {

// The layer takes plain function pointers, so the hooks live here. `refusedChar` carries the code
// point into a lambda that has no captures.
void (*resizeHook)() = nullptr;
void (*refusedHook)(long) = nullptr;
long refusedChar = 0;

}  // namespace

// Runs a hook that may draw in other windows, and afterwards restores the mirror of the current
// window.
void Window::aside(void (*hook)()) {
  // The layer gives its current window back after a hook it runs inside a
  // key read; so does the toolkit's belief in it.
  long saved = currwin;
  hook();
  // If the layer still answers a height of zero or more for the saved handle, that handle is
  // current again; otherwise the layer is asked which window is.
  currwin = WiHeight(int(saved)) >= 0 ? saved : WiCurrent();
}

void Window::afterResize() {
  if (resizeHook) aside(resizeHook);
}

void Window::afterRefused(long codePoint) {
  refusedChar = codePoint;
  // A lambda without captures converts to the plain function pointer that aside() takes.
  if (refusedHook) aside([] { refusedHook(refusedChar); });
}

void Window::onResize(void (*hook)()) {
  resizeHook = hook;
  // The layer gets the trampoline, not the hook itself, so the `currwin` mirror is restored after
  // every call. A null hook unregisters it.
  WiOnResize(hook ? &Window::afterResize : nullptr);
}

void Window::onRefusedChar(void (*hook)(long codePoint)) {
  refusedHook = hook;
  WiOnRefusedChar(hook ? &Window::afterRefused : nullptr);
}

void Window::signalKeys(unsigned char prefix, unsigned char key) { WiSignalKeys(prefix, key); }

void Window::keyLoop(bool on) { WiKeyLoop(on ? 1 : 0); }

bool Window::hungUp() { return WiHungUp() != 0; }

bool Window::leaveSignalled() { return WiLeaveSignalled() != 0; }

namespace {

String convertName(String const& name, int (*convert)(char const*, int, char*, int)) {
  if (name.isNull() || name.isHighest()) return name;
  // Leaves room for twice the input length plus one; for example, a 10-byte name gets a 21-byte
  // buffer.
  std::string out(size_t(name.length()) * 2 + 1, '\0');
  int n = convert(toCharPtr(name), int(name.length()), out.data(), int(out.size()));
  // A negative answer from the converter keeps the original name; otherwise exactly n bytes of the
  // output are taken.
  return n < 0 ? name : String(long(n), out.data());
}

}  // namespace

String Window::toLocale(String const& name) { return convertName(name, WiToLocale); }

String Window::fromLocale(String const& name) { return convertName(name, WiFromLocale); }
