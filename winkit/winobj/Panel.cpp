// Panels and message boxes (see Panel.h).
#include <winkit/Panel.h>

#include <zfound/Assert.h>
#include <zfound/Format.h>
#include <zfound/Message.h>
#include <winkit/WaitHook.h>

#include <algorithm>
#include <cctype>

namespace {

constexpr unsigned char kEsc = 129;
constexpr unsigned char kEnter = 132;

// Widget hot keys match in either case.
int lower(long c) { return std::tolower(static_cast<unsigned char>(c)); }

}  // namespace

Panel::Panel(String const& title, long h, long w, long r, long c) : WinObj(r, c) {
  label = title;
  height = h;
  width = w;
}

Panel::~Panel() = default;

// accepted_ is null from the start of execute until the run decides, so it may be asked only once
// a run has ended.
bool Panel::isAccepted() const {
  ZF_ASSERT(!accepted_.isNull());
  return static_cast<bool>(accepted_);
}

// A panel already shown only raises itself and its visible widgets. Otherwise its labels and
// widgets are displayed while this window is the default parent, so they open inside it, and the
// previous default parent is restored afterwards.
bool Panel::display(long r, long c) {
  if (!wi->hidden()) {
    front();
    for (long i = 0; i < nObjs_; ++i)
      if (objs_[i] && !objs_[i]->window()->hidden()) objs_[i]->front();
    return true;
  }
  WinObj::display(r, c);
  Window* prev = Window::setDefPar(wi);
  for (long i = 0; i < nLabels_; ++i)
    if (labels_[i]) labels_[i]->display(-1, -1);
  Window::refresh();
  for (long i = 0; i < nObjs_; ++i)
    if (objs_[i]) objs_[i]->display(-1, -1);
  Window::setDefPar(prev);
  return true;
}

// Children are hidden before the panel's own window.
void Panel::unDisplay() {
  for (long i = 0; i < nLabels_; ++i)
    if (labels_[i]) labels_[i]->unDisplay();
  for (long i = 0; i < nObjs_; ++i)
    if (objs_[i]) objs_[i]->unDisplay();
  WinObj::unDisplay();
}

long Panel::hotKeyObject(unsigned char key) const {
  for (long i = 0; i < nObjs_; ++i)
    if (objs_[i] && objs_[i]->hotKey() > 0 && lower(objs_[i]->hotKey()) == lower(key)) return i;
  return -1;
}

// The two extra rows and columns are the frame.
bool Panel::fits(long h, long w) {
  Window* root = Window::rootWindow();
  return h + 2 <= root->height() && w + 2 <= root->width();
}

// Returns -2 when the panel did not run (inactive, no widgets, none active, or the screen is too
// small) or when it ended by cancel; it returns 0 otherwise. Widget answers drive the loop: 1
// accepts, -1 cancels, and 0 or -2 move the focus according to the widget's last key.
long Panel::execute(unsigned char start) {
  if (!active || nObjs_ <= 0 || !objs_) return -2;
  bool anyActive = false;
  for (long i = 0; i < nObjs_; ++i)
    if (objs_[i] && objs_[i]->isActive()) anyActive = true;
  if (!anyActive) return -2;

  accepted_ = Boolean();
  bool wasHidden = wi->hidden();
  if (wasHidden && !fits(height, width)) {
    // The box that says so is a panel too: on a screen too small even for
    // it, the bell says it alone (it would be refused in turn, without end).
    static bool refusing = false;
    if (refusing) {
      wi->beep();
    } else {
      refusing = true;
      MsgBox box(libMsg("ERR"), formatText(toCharPtr(libMsg("SCREENTOOSMALL")), height + 2, width + 2), 6, 40, -1, -1);
      box.execute(0);
      box.unDisplay();
      refusing = false;
    }
    accepted_ = Boolean(false);
    return -2;
  }
  display(-1, -1);
  long focus = start < nObjs_ ? start : 0;
  unsigned char key = start;
  // 146 is the value Menu.cpp names kTab. When the first focused widget is inactive, the loop
  // therefore moves the focus on as if Tab had been pressed.
  unsigned char last = 146;
  long res = 0;
  for (;;) {
    WinObj* obj = objs_[focus];
    if (obj && obj->isActive()) {
      obj->enter();
      // A widget that answers 3 is run again at once.
      do res = obj->execute(key);
      while (res == 3);
      obj->leave();
      // Only the first widget run gets the start key. Later ones get a blank, except after a
      // hot-key jump.
      key = ' ';
      last = obj->lastKey();
    }
    if (res == 1 || res == -1) break;
    // A widget that ended on Esc cancels, whatever it answered.
    if (last == kEsc) {
      res = -1;
      break;
    }
    ZF_ASSERT(res == 0 || res == -2);
    // 146, 135 and 136 are the values Menu.cpp names kTab, kDown and kRight; with Enter and the
    // blank they move the focus forward, with wrap-around. 133 and 134 (kUp, kLeft) move it back.
    // 155 (kAlt) is a prefix: Enter after it runs the default action, and any other key jumps to
    // the widget with that hot key.
    if (last == 146 || last == 135 || last == 136 || last == kEnter || last == ' ') {
      focus = (focus + 1) % nObjs_;
    } else if (last == 133 || last == 134) {
      focus = (focus + nObjs_ - 1) % nObjs_;
    } else if (last == 155) {
      unsigned char k;
      *wi >> k;
      if (k == kEnter) {
        // Without a default action, Alt and Enter accept the panel. A result of 0 or -2 keeps the
        // panel open.
        long r = defaultAction_ ? defaultAction_->execute() : 1;
        if (r != 0 && r != -2) {
          res = r;
          break;
        }
      } else {
        long i = hotKeyObject(k);
        if (i >= 0 && objs_[i]->isActive())
          focus = i;
        else
          wi->beep();
      }
      last = 0;
    } else {
      // A plain key that is some widget's hot key moves the focus there, and that widget receives
      // the key as its entry key.
      long i = hotKeyObject(last);
      if (i >= 0 && objs_[i]->isActive()) {
        focus = i;
        key = last;
      }
    }
  }
  if (wasHidden) unDisplay();
  // An action may already have set accepted_. Otherwise only an answer of 1 counts as accepted.
  if (accepted_.isNull()) accepted_ = Boolean(res == 1);
  return res == 0 || res == 1 ? 0 : -2;
}

// ------------------------------------------------------------- MsgBox

MsgBox::MsgBox(String const& title, String const& message, long h, long w, long r, long c)
    : Panel(title, h < 5 ? 5 : h, w < 10 ? 10 : w, r, c), okAction_(this, &MsgBox::ok) {
  // A box too big for the screen is narrowed to the screen less its frame (at least 10 columns),
  // made tall enough for the wrapped text and centred. Example: on an 80 by 24 screen, h 6 and w
  // 100 give width 78. If wordWrap returns 8 at width 76, rows is 7 and height is max(5,
  // min(max(6, 10), 22)) = 10.
  if (!fits(height, width)) {
    Window* root = Window::rootWindow();
    width = std::max(10L, std::min(width, root->width() - 2));
    String wrapped = message;
    long const rows = Label::wordWrap(wrapped, width - 2) - 1;
    height = std::max(5L, std::min(std::max(height, rows + 3), root->height() - 2));
    row = col = kCentred;
  }
  layOut(message);
}

void MsgBox::layOut(String const& message) {
  delete button_;
  delete label_;
  // The 10-column OK button is centred on the second row from the bottom. The label fills the
  // inside from row 1, with one column of margin. The old widgets are deleted first, so a second
  // layOut replaces them.
  button_ = new DefaultButton(height - 2, (width - 10) / 2, libMsg("OK"), 10, &okAction_);
  label_ = new Label(message, 1, 1, width - 2, -1);
  objArray_[0] = button_;
  labelArray_[0] = label_;
  InitObjs(objArray_, 1);
  InitLabels(labelArray_, 1);
}

MsgBox::~MsgBox() {
  delete button_;
  delete label_;
}

// Laid out at its final size, so the button is centred and the text wraps
// at 38 columns.
CntrBox::CntrBox(String const& title, String const& message) : MsgBox(title, message, 5, 40, kCentred, kCentred) {}

// ------------------------------------------------------------- MLDBox

namespace {

// The first n characters of s (s itself when shorter).
String cut(String const& s, long n) { return s.length() > n ? String(s, n) : s; }

}  // namespace

MLDBox::MLDBox(String const& title, String const& message, long defaultAnswer)
    : Panel(title, 5, 40, -1, -1),
      default_(defaultAnswer < 0 || defaultAnswer > 2 ? 2 : defaultAnswer),
      yes_(this, &MLDBox::yes),
      no_(this, &MLDBox::no),
      cancel_(this, &MLDBox::cancel) {
  Window* root = Window::rootWindow();
  long rootW = root->width();
  String lines[kMaxLines];
  long n = message.length(), start = 0;
  // The message is split at each '\n' into at most kMaxLines lines. The step at i == n takes the
  // text after the last newline, so there is always at least one line: "A\nBC" gives "A" and "BC".
  for (long i = 0; i <= n && nLines_ < kMaxLines; ++i) {
    if (i < n && message[i] != '\n') continue;
    lines[nLines_++] = i > start ? String(String(message)(start, i - start)) : String();
    start = i + 1;
  }
  // The width starts at the full message length plus 2 (newlines included), never below 40, and
  // then grows for any longer line.
  long w = n + 2 >= 40 ? n + 2 : 40;
  for (long i = 0; i < nLines_; ++i)
    if (lines[i].length() + 2 > w) w = lines[i].length() + 2;
  // The box and its frame within the screen: lines that do not fit are
  // cut, the last ones go first.
  if (w > rootW - 4) w = std::max(36L, rootW - 4);
  nLines_ = std::max(1L, std::min(nLines_, root->height() - 6));
  for (long i = 0; i < nLines_; ++i) lines_[i] = new Label(cut(lines[i], w - 2), i + 1, 1, -1, -1);
  width = w + 2;
  height = nLines_ + 4;
  row = col = kCentred;
  // The three 10-column buttons are 12 columns apart and span 34 columns. Width 42 puts them at
  // columns 3, 15 and 27.
  long x = (width - 36) / 2;
  MemberAction<MLDBox>* acts[3] = {&yes_, &no_, &cancel_};
  char const* keys[3] = {"YES", "NO", "CANCEL"};
  // The default answer gets the DefaultButton; values outside 0 to 2 were clamped to 2.
  for (long i = 0; i < 3; ++i) {
    if (i == default_)
      buttons_[i] = new DefaultButton(height - 2, x + 12 * i, libMsg(keys[i]), 10, acts[i]);
    else
      buttons_[i] = new PushButton(height - 2, x + 12 * i, libMsg(keys[i]), 10, acts[i]);
  }
  InitObjs(buttons_, 3);
  InitLabels(lines_, nLines_);
}

MLDBox::~MLDBox() {
  for (WinObj* b : buttons_) delete b;
  for (Label* l : lines_) delete l;
}

long MLDBox::execute(unsigned char) {
  opt_ = 2;
  // The default answer is also the start key, so Panel::execute puts the focus on its button
  // first.
  return Panel::execute(static_cast<unsigned char>(default_));
}

// opt_ is reset to 2 before each run. Unless the panel was accepted, getOpt reports 2 whatever
// opt_ holds.
long MLDBox::getOpt() const { return !accepted_.isNull() && static_cast<bool>(accepted_) ? opt_ : 2; }

// ------------------------------------------------------------- InfoPanel

InfoPanel::InfoPanel(String const& title, long h, long w, long r, long c) : Panel(title, h, w, r, c), nfil_(h) {
  ZF_ASSERT(nfil_ < 20);
  long la = 0;
  // One empty label per row, at column 2 and w - 2 wide, for at most 19 rows.
  for (; la < nfil_; ++la) rows_[la] = new Label(String(), la, 2, w - 2, -1);
  ZF_ASSERT(la == nfil_);
  InitLabels(rows_, nfil_);
}

InfoPanel::~InfoPanel() {
  for (Label* l : rows_) delete l;
}

// Each line of text goes to one row, cut to width - 2. Extra lines are dropped and leftover rows
// are blanked, so an earlier, longer text leaves nothing behind.
void InfoPanel::show(String const& text) {
  long n = text.length(), start = 0, r = 0;
  for (long i = 0; i <= n && r < nfil_; ++i) {
    if (i < n && text[i] != '\n') continue;
    rows_[r++]->setValue(cut(i > start ? String(String(text)(start, i - start)) : String(), width - 2));
    start = i + 1;
  }
  for (; r < nfil_; ++r) rows_[r]->setValue(String());
  for (long i = 0; i < nfil_; ++i) rows_[i]->draw();
  Window::refresh();
}

// ------------------------------------------------------------- WaitMsg

WaitMsg::WaitMsg(String const& message, String const& title, unsigned char abortKey)
    : WinObj(-1, -1), message_(message), abortKey_(abortKey) {
  border = 242;
  label = title;
  height = 3;
  // The box has two columns of margin on each side of the longer of message and title. It is
  // centred vertically, and the column is (root width - width - 8) / 2: a 24-column box on an
  // 80-column screen goes at column 24.
  width = (message.length() > title.length() ? message.length() : title.length()) + 4;
  Window* root = Window::rootWindow();
  row = (root->height() - 3) / 2;
  col = (root->width() - width - 8) / 2;
}

long WaitMsg::execute(unsigned char) {
  // The message is shown once; a call while the box is shown does nothing. The result is always 0.
  if (!wi->hidden()) return 0;
  display(-1, -1);
  wi->setAttr(1024);
  *wi << "\n  " << message_;
  Window::refresh();
  return 0;
}

bool WaitMsg::isAborted() {
  ZF_ASSERT(!wi->hidden());
  // A key is read only when one is ready, so this never blocks. A ready key other than abortKey_
  // is consumed and lost.
  if (abortKey_ == 0 || !wi->keyReady()) return false;
  unsigned char k;
  *wi >> k;
  return k == abortKey_;
}

// ------------------------------------------------------------- wait hook

namespace {

WaitMsg* waitBox = nullptr;

// Shows the text model's wait message, and only on a screen already open,
// so tools without a screen never open one.
void showWaitMsg(char const* text) {
  // A null text closes the box. While a box is up, further texts are ignored until it is closed.
  if (!text) {
    delete waitBox;
    waitBox = nullptr;
    return;
  }
  if (!Window::connected() || waitBox) return;
  waitBox = new WaitMsg(text, String(), 0);
  waitBox->execute(0);
}

struct InstallWaitHook {
  // The static object installs the hook during static initialisation, before main runs.
  InstallWaitHook() { textWaitMsg = showWaitMsg; }
} installWaitHook;

}  // namespace
