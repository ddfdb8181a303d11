// The layer's dialogs: the message box (WiMsg), the vertical pop-up menu
// (PopUpVMenu) and the application help they show (WiSetAplHelp), built
// over the Wi functions.
//
// A dialog runs inside a DialogScope, which keeps the caller's state whole:
// the window current before the dialog is current again afterwards (not
// raised, so a program that tracks its current window, as the toolkit does,
// is not surprised), and a resize while the dialog reads keys runs the
// application's resize hook at once (the layer keeps the dialog in front of
// what the application draws), then lays the dialog out again. Dialogs
// nest: the menu's help box opens inside the menu's scope.
#include <zeph/Wi.h>

#include <zfound/Format.h>

#include <zeph/TextRows.h>
#include "WiLayer.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace zeph::term;

constexpr int kPlainBorder = 242;
constexpr int32_t kChosenAttr = 0x200;
// Scroll marks of the line-drawing set.
constexpr int kMarkUp = 0xAC;
constexpr int kMarkDown = 0xAD;
constexpr int kMarkNone = 0xB0;

struct AplHelp {
  std::string text, second;
};

AplHelp& aplHelp() {
  static AplHelp* help = new AplHelp;  // never destroyed: read until the end
  return *help;
}

// What a dialog does when the terminal was resized under it.
class Dialog {
public:
  virtual ~Dialog() = default;
  virtual void layout() = 0;
};

class DialogScope {
public:
  explicit DialogScope(Dialog& d) : previous_(currentHandle()), outer_(active), hook_(swapResizeHook(&resized)) {
    active = &d;
    if (hook_ != &resized) application = hook_;
  }
  // Runs after the dialog's window was removed (the dialog closes it before).
  ~DialogScope() {
    active = outer_;
    swapResizeHook(hook_);
    setCurrentHandle(previous_);
  }
  DialogScope(DialogScope const&) = delete;
  DialogScope& operator=(DialogScope const&) = delete;

private:
  // The application lays itself out first (the layer keeps the dialog in
  // front of what it draws), then the dialog.
  static void resized() {
    if (application) application();
    if (active) active->layout();
  }
  static inline Dialog* active = nullptr;
  static inline ResizeHook application = nullptr;  // the outermost dialog's hook
  int previous_;
  Dialog* outer_;
  ResizeHook hook_;
};

// A text as one row of a dialog: codes that would move the cursor or ring
// the bell show as blanks.
std::string rowText(char const* s) {
  std::string out = s ? s : "";
  for (char& c : out)
    if (c == '\n' || c == '\r' || c == '\a' || c == '\t') c = ' ';
  return out;
}

void bell() { WiPutc(7); }

// A key, with the key after a prefix read too.
int readKey() {
  int k = WiGetc();
  if (k == 154 || k == 155) WiGetc();
  return k;
}

unsigned char lowerLatin1(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c + 32);
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<unsigned char>(c + 32);
  return c;
}

bool isLetterOrDigit(int k) {
  return (k >= '0' && k <= '9') || (k >= 'A' && k <= 'Z') || (k >= 'a' && k <= 'z') ||
         (k >= 0xC0 && k <= 0xFE && k != 0xD7 && k != 0xF7);
}

int formatSink(int c, void* arg) {
  static_cast<std::string*>(arg)->push_back(char(c));
  return c;
}

// --- message box -------------------------------------------------------------------

class MessageBox : public Dialog {
public:
  explicit MessageBox(std::string const& text) {
    size_t start = 0;
    while (start < text.size()) {
      size_t nl = text.find('\n', start);
      size_t end = nl == std::string::npos ? text.size() : nl;
      lines_.push_back(rowText(text.substr(start, end - start).c_str()));
      start = end + 1;
    }
    if (lines_.empty()) lines_.emplace_back();
  }
  ~MessageBox() override { close(); }
  void close() {
    if (handle_ > 0) WiDelete(handle_);
    handle_ = -1;
  }

  void layout() override {
    std::vector<std::string> rows = wrapped(std::max(1, WiWidth(0) - 4));
    int height = std::max(1, std::min(int(rows.size()), WiHeight(0) - 2));
    size_t widest = 0;
    for (std::string const& r : rows) widest = std::max(widest, r.size());
    int cols = std::max(1, std::min(int(widest) + 2, WiWidth(0) - 2));
    if (handle_ <= 0)
      handle_ = WiCreate(0, -1, -1, height, cols, kPlainBorder, "", 0);
    else
      WiPlace(handle_, -1, -1, height, cols);
    WiSwitchTo(handle_);
    WiWrap(0);
    WiCursor(0);
    WiSetAttr(0);
    WiErase();
    for (int r = 0; r < WiHeight(handle_) && size_t(r) < rows.size(); ++r) {
      WiMoveTo(r, 1);
      WiPrintf("%s", rows[size_t(r)].c_str());
    }
  }

private:
  // The rows of the text for a box whose rows take at most `width`
  // characters.
  std::vector<std::string> wrapped(int width) const {
    std::vector<std::string> rows;
    for (std::string const& line : lines_) {
      std::vector<std::string> r = textRows(line, size_t(width));
      rows.insert(rows.end(), r.begin(), r.end());
    }
    return rows;
  }

  std::vector<std::string> lines_;
  int handle_ = -1;
};

// --- pop-up menu ------------------------------------------------------------------------

class PopUpMenu : public Dialog {
public:
  PopUpMenu(int row, int col, char const* title, std::vector<std::string> texts)
      : row_(row), col_(col), title_(rowText(title)), texts_(std::move(texts)) {}
  ~PopUpMenu() override { close(); }
  void close() {
    if (handle_ > 0) WiDelete(handle_);
    handle_ = -1;
  }

  void layout() override {
    size_t widest = title_.size();
    for (std::string const& t : texts_) widest = std::max(widest, t.size());
    int rows = std::max(1, std::min(int(texts_.size()), WiHeight(0) - 2));
    int cols = std::max(1, std::min(int(widest) + 2, WiWidth(0) - 2));
    if (handle_ <= 0)
      handle_ = WiCreate(0, row_, col_, rows, cols, kPlainBorder, title_.c_str(), 0);
    else
      WiPlace(handle_, row_, col_, rows, cols);
    draw();
  }

  int run() {
    int n = int(texts_.size());
    for (;;) {
      int k = readKey();
      switch (k) {
        case 129: return -1;
        case 132:
        case ' ': return chosen_;
        case 133: chosen_ = (chosen_ + n - 1) % n; break;
        case 135: chosen_ = (chosen_ + 1) % n; break;
        case 137: chosen_ = std::max(0, chosen_ - height()); break;
        case 139: chosen_ = std::min(n - 1, chosen_ + height()); break;
        case 138: chosen_ = 0; break;
        case 140: chosen_ = n - 1; break;
        case 148:
          if (aplHelp().text.empty())
            bell();
          else
            WiMsg("%s", aplHelp().text.c_str());
          break;
        default:
          if (!isLetterOrDigit(k) || !findFrom(k)) bell();
          break;
      }
      draw();
    }
  }

private:
  int height() const { return std::max(1, WiHeight(handle_)); }

  // Moves to the next text after the chosen one that begins with `key`.
  bool findFrom(int key) {
    int n = int(texts_.size());
    unsigned char want = lowerLatin1(static_cast<unsigned char>(key));
    for (int i = 1; i <= n; ++i) {
      int at = (chosen_ + i) % n;
      std::string const& t = texts_[size_t(at)];
      size_t first = t.find_first_not_of(' ');
      if (first != std::string::npos && lowerLatin1(static_cast<unsigned char>(t[first])) == want) {
        chosen_ = at;
        return true;
      }
    }
    return false;
  }

  void draw() {
    int rows = height(), cols = WiWidth(handle_);
    int n = int(texts_.size());
    if (chosen_ < top_) top_ = chosen_;
    if (chosen_ >= top_ + rows) top_ = chosen_ - rows + 1;
    top_ = std::max(0, std::min(top_, n - rows));
    WiSwitchTo(handle_);
    WiWrap(0);
    WiCursor(0);
    for (int r = 0; r < rows; ++r) {
      int i = top_ + r;
      std::string line = " ";
      if (i < n) line += texts_[size_t(i)];
      line.resize(size_t(cols), ' ');
      WiMoveTo(r, 0);
      WiSetAttr(i == chosen_ ? kChosenAttr : 0);
      WiPrintf("%s", line.c_str());
    }
    WiSetAttr(WI_LINES);
    WiMoveTo(0, cols);
    WiPutc(top_ > 0 ? kMarkUp : kMarkNone);
    WiMoveTo(rows - 1, cols);
    WiPutc(top_ + rows < n ? kMarkDown : kMarkNone);
    WiSetAttr(0);
    WiMoveTo(chosen_ - top_, 0);
  }

  int row_, col_;
  std::string title_;
  std::vector<std::string> texts_;
  int handle_ = -1;
  int chosen_ = 0;
  int top_ = 0;
};

}  // namespace

extern "C" {

int WiMsgV(char const* format, va_list ap) {
  std::string text;
  if (format) doFormatV(formatSink, &text, format, ap);
  logCallText("WiMsg(" + text + ")");
  if (!windowModeOpen()) WiConnect(nullptr, nullptr, 0);
  MessageBox box(text);
  DialogScope scope(box);
  box.layout();
  int key = readKey();
  box.close();
  return key;
}

int WiMsg(char const* format, ...) {
  va_list ap;
  va_start(ap, format);
  int key = WiMsgV(format, ap);
  va_end(ap);
  return key;
}

int PopUpVMenu(int row, int col, char const* title, char const* const* items, int count) {
  if (!items) count = 0;
  if (count < 0)
    for (count = 0; items[count];) ++count;
  logCallText("PopUpVMenu(" + std::to_string(row) + "," + std::to_string(col) + "," + (title ? title : "") + "," +
              std::to_string(count) + ")");
  if (count == 0) return -1;
  std::vector<std::string> texts;
  texts.reserve(size_t(count));
  for (int i = 0; i < count; ++i) texts.push_back(rowText(items[i]));
  if (!windowModeOpen()) WiConnect(nullptr, nullptr, 0);
  PopUpMenu menu(row, col, title, std::move(texts));
  DialogScope scope(menu);
  menu.layout();
  int chosen = menu.run();
  menu.close();
  return chosen;
}

int WiSetAplHelp(char const* text, char const* second) {
  logCallText(std::string("WiSetAplHelp(") + (text ? text : "") + "," + (second ? second : "") + ")");
  aplHelp().text = text ? text : "";
  aplHelp().second = second ? second : "";
  return 0;
}

char const* WiAplHelp(int which) { return which == 1 ? aplHelp().second.c_str() : aplHelp().text.c_str(); }

}  // extern "C"
