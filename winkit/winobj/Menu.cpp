// Menu items, pop-up menus and the menu bar (see Menu.h).
#include <winkit/Menu.h>

#include <zfound/Assert.h>

#include <cctype>

namespace {

// Key codes as read from the window. All of them lie above 127, so none falls in the range
// isLetterKey accepts (33 to 126), and a letter can never be taken for a command key.
constexpr unsigned char kEsc = 129;
constexpr unsigned char kEnter = 132;
constexpr unsigned char kUp = 133;
constexpr unsigned char kLeft = 134;
constexpr unsigned char kDown = 135;
constexpr unsigned char kRight = 136;
constexpr unsigned char kPgUp = 137;
constexpr unsigned char kPgDn = 139;
constexpr unsigned char kTab = 146;
constexpr unsigned char kHelp = 148;
constexpr unsigned char kFind = 154;
constexpr unsigned char kAlt = 155;

// Of the line-drawing set: a separator's line and its joints to the frame,
// and the mark of a sub-menu.
constexpr unsigned char kSepLine = 0xA1;
constexpr unsigned char kSepJoinLeft = 0xA7;
constexpr unsigned char kSepJoinRight = 0xA5;
constexpr unsigned char kSubMark = 0xAF;

// The cast to unsigned char keeps std::toupper defined for chars with the high bit set. Hot keys
// are compared in upper case on both sides.
int upper(int c) { return std::toupper(static_cast<unsigned char>(c)); }

// Keys that look for an item by its hot key.
bool isLetterKey(unsigned char k) { return k > ' ' && k < 127; }

// The highest text marks an end or an absent secondary text. Counting it as empty keeps it from
// widening any column.
long len(String const& s) { return s.isHighest() ? 0 : s.length(); }

}  // namespace

// ------------------------------------------------------------- MenuItem

MenuItem::MenuItem(String const& text, char marker, long attr) : attr_(attr) { init(text, marker, kCod); }

MenuItem::MenuItem(String const& text, long code, char marker, long attr) : attr_(attr), code_(code) {
  init(text, marker, kCod);
}

MenuItem::MenuItem(String const& text, PoppableMenu& sub, char marker, long attr) : attr_(attr), sub_(&sub) {
  init(text, marker, kMenu);
}

MenuItem::MenuItem(String const& text, long (*func)(), char marker, long attr) : attr_(attr), func_(func) {
  init(text, marker, kFunc);
}

// A null or highest text makes a separator, whatever kind the constructor asked for. Separators
// get no hot key, so hotKeyChar returns 0 for them.
void MenuItem::init(String const& text, char marker, Kind kind) {
  text_ = text;
  kind_ = text.isNull() || text.isHighest() ? kLine : kind;
  if (kind_ != kLine) setHotKey(marker);
}

// The marker is removed from the text, and the character after it becomes the hot key: "Sa~ve"
// with '~' gives "Save" and hotPos_ 2. When the marker is absent, zero or the last character, the
// hot key falls back to the first character, and a trailing marker is still removed. An empty text
// gets -1.
void MenuItem::setHotKey(char marker) {
  long at = marker ? text_.index(marker) : -1;
  if (at >= 0 && at < text_.length() - 1) {
    text_.delChar(at);
    hotPos_ = at;
  } else {
    if (at >= 0) text_.delChar(at);
    hotPos_ = text_.length() > 0 ? 0 : -1;
  }
}

// Returns the hot character in upper case, or 0 when there is none, so callers compare it with
// upper(key) and letters match in either case.
int MenuItem::hotKeyChar() const {
  if (kind_ == kLine || hotPos_ < 0 || hotPos_ >= text_.length()) return 0;
  return upper(text_[hotPos_]);
}

// The result is the code the caller acts on, and -1 means nothing was chosen. A sub-menu runs its
// own loop, and its last key is copied so that a pull-down bar can follow Left, Right or Esc. Its
// currOpt is returned only when its run did not end with -1.
long MenuItem::execute() {
  switch (kind_) {
    case kMenu: {
      if (!sub_) return -1;
      long r = sub_->execute(0);
      lastKey_ = sub_->lastKey();
      return r == -1 ? -1 : sub_->currOpt();
    }
    case kCod: return code_;
    case kFunc: return func_ ? func_() : -1;
    case kLine: break;
  }
  return -1;
}

// ------------------------------------------------------------- Menu

Menu::Menu(long r, long c) : WinObj(r, c) {
  border = 242;
  nAttr = 0;
}

Menu::~Menu() { clearItems(); }

// items_ owns the heap copies made by addItem. Each one is deleted and its slot cleared, so the
// array can be filled again.
void Menu::clearItems() {
  for (long i = 0; i < nitems_; ++i) {
    delete items_[i];
    items_[i] = nullptr;
  }
  nitems_ = 0;
}

// Items past kMaxItems are dropped without notice. A copy is stored, so the argument may be a
// temporary.
void Menu::addItem(MenuItem const& item) {
  if (nitems_ >= kMaxItems) return;
  items_[nitems_++] = new MenuItem(item);
}

// Hook called with the absolute index of each new current item; here it does nothing.
void Menu::newCurrItem(long) {}

Menu& Menu::operator<<(MenuItem const& item) {
  addItem(item);
  return *this;
}

// A plain text line becomes a command with code -1 and '~' as its hot-key marker. Choosing it
// returns -1 from MenuItem::execute, which PoppableMenu::execute treats as no choice, so the menu
// stays open.
Menu& Menu::operator<<(String const& text) { return *this << MenuItem(text, -1L, '~', 0L); }

// start_ is the absolute index execute begins on. With remember set, each successful run stores
// the chosen index there for the next run.
void Menu::setCurrent(long start, bool remember) {
  start_ = start;
  remember_ = remember;
}

// Every command item whose code equals code gets the text, so items that share a code all change.
void Menu::setSecText(String const& text, long code) {
  for (long i = 0; i < nitems_; ++i)
    if (items_[i]->isCod() && items_[i]->retCod() == code) items_[i]->setSecText(text);
}

// Clearing curr_ means no row is drawn as current when the menu is shown again before execute
// picks one.
void Menu::unDisplay() {
  WinObj::unDisplay();
  curr_ = -1;
}

// ------------------------------------------------------------- PoppableMenu

PoppableMenu::PoppableMenu(String const& title, long r, long c, bool hilit) : Menu(r, c), hilit_(hilit) {
  label = title;
}

PoppableMenu::PoppableMenu(long r, long c, bool hilit) : Menu(r, c), hilit_(hilit) {}

// Only coordinates still at -1 are set, so a position given by the caller wins. PullDownMenu uses
// this to open a sub-menu under its title.
void PoppableMenu::placeIfOpen(long r, long c) {
  if (row == -1) row = r;
  if (col == -1) col = c;
}

// Example: "Open" with secondary text "F3", in a menu that has any sub-menu, gives 6 + 2 blanks +
// 2 for the mark = 10 columns.
void PoppableMenu::calcDim(long& rows, long& cols) {
  rows = nitems_;
  long longest = 0;
  bool sub = false;
  for (long i = 0; i < nitems_; ++i) {
    long n = len(items_[i]->getText()) + len(items_[i]->getSecText());
    if (n > longest) longest = n;
    if (items_[i]->isMenu()) sub = true;
  }
  cols = longest + 2 + (sub ? 2 : 0);
}

// A menu already shown is only raised and redrawn. A hidden empty menu is not shown unless
// dspAlways_ is set, and the false return makes execute give up with -1.
bool PoppableMenu::display(long r, long c) {
  if (!wi->hidden()) {
    front();
    fillWindow(false);
    Window::refresh();
    return true;
  }
  if (nitems_ == 0 && !dspAlways_) return false;
  long rows, cols;
  calcDim(rows, cols);
  height = rows > 0 ? rows : 1;
  width = cols > 0 ? cols : 1;
  WinObj::display(r, c);
  // Full rows must not scroll the window when the last one is drawn.
  wi->wrap(false);
  fillWindow(false);
  Window::refresh();
  return true;
}

// One row: a separator is a line joined to the frame; an item is a blank,
// its text (cut to leave room for the right part), blanks, the sub-menu mark
// and the secondary text.
void PoppableMenu::drawRow(long i, long attr, bool hot) {
  MenuItem const& it = *items_[i];
  long w = width;
  wi->setAttr(attr);
  // A separator runs from column -1 to column w, so it lies on the frame itself.
  if (it.isLine()) {
    wi->goTo(i, -1);
    wi->lines(kSepJoinLeft, 1, attr);
    wi->goTo(i, 0);
    wi->lines(kSepLine, w, attr);
    wi->goTo(i, w);
    wi->lines(kSepJoinRight, 1, attr);
    wi->setAttr(0);
    return;
  }
  bool sub = it.isMenu();
  String right = len(it.getSecText()) > 0 ? it.getSecText() : String();
  // room is what is left for the text. With w 20, secondary text "F3" and a sub-menu mark, room is
  // 20 - 2 - 2 - 1 = 15, and a longer text is cut to 15 characters.
  long room = w - 2 - len(right) - (sub ? 1 : 0);
  String text = it.getText();
  if (room < 0) room = 0;
  if (len(text) > room) text = String(text, room);
  wi->goTo(i, 0);
  *wi << ' ';
  long n = len(text);
  for (long k = 0; k < n; ++k) {
    if (hot && k == it.getNHKey()) {
      wi->setAttr(attr | hkAttr_);
      *wi << text[k];
      wi->setAttr(attr);
    } else {
      *wi << text[k];
    }
  }
  // Padding stops where the mark and the secondary text begin. With w 20, "F3" and a mark, the
  // blanks run to column 15, the mark goes at 16, "F3" at 17 and 18, and the last blank at 19.
  for (long k = 1 + n; k < w - len(right) - (sub ? 1 : 0) - 1; ++k) *wi << ' ';
  if (sub) wi->lines(kSubMark, 1, attr);
  *wi << right;
  for (long k = w - 1; k < w; ++k) *wi << ' ';
  wi->setAttr(0);
}

// The current row uses oAttr_. In passive mode the row of the start entry is shown in the hot-key
// colour instead; start_ is absolute, hence the firstShown() offset.
void PoppableMenu::fillWindow(bool passive) {
  if (wi->hidden()) return;
  wi->erase();
  for (long i = 0; i < nitems_; ++i) {
    if (i == curr_)
      drawRow(i, oAttr_, hilit_);
    else if (passive && i + firstShown() == start_)
      drawRow(i, hkAttr_, false);
    else
      drawRow(i, items_[i]->getDspAttr(), hilit_);
  }
  wi->goTo(curr_ >= 0 ? curr_ : 0, 0);
}

// The current row moves forward with wrap-around, then separators are skipped. The skip loop runs
// at most nitems_ times, so a menu of separators alone still ends. Example: with 5 items, curr_ 4
// and n 1 give 0.
bool PoppableMenu::incCurrItem(long n) {
  if (nitems_ == 0) return false;
  curr_ = (curr_ + n) % nitems_;
  for (long k = 0; k < nitems_ && items_[curr_]->isLine(); ++k) curr_ = (curr_ + 1) % nitems_;
  newCurrItem(curr_);
  return true;
}

bool PoppableMenu::decCurrItem(long n) {
  if (nitems_ == 0) return false;
  // Taking n % nitems_ keeps the subtraction non-negative for any step. Example: with 5 items,
  // curr_ 1 and n 7 give (1 + 5 - 2) % 5 = 4.
  curr_ = ((curr_ + nitems_ - n % nitems_) % nitems_ + nitems_) % nitems_;
  for (long k = 0; k < nitems_ && items_[curr_]->isLine(); ++k) curr_ = (curr_ + nitems_ - 1) % nitems_;
  newCurrItem(curr_);
  return true;
}

bool PoppableMenu::incFind() { return false; }

// A start_ out of range falls back to 0, and separators are skipped forward. An empty menu gets
// -1, so no row is current.
void PoppableMenu::startItem() {
  curr_ = start_ >= 0 && start_ < nitems_ ? start_ : 0;
  for (long k = 0; k < nitems_ && items_[curr_]->isLine(); ++k) curr_ = (curr_ + 1) % nitems_;
  if (nitems_ == 0) curr_ = -1;
}

// Returns -1 when the run ended on Esc, and also when the menu is inactive or could not be shown;
// otherwise it returns 0 and leaves the chosen code in result_. A menu shown here is hidden again
// at the end. One shown by the caller stays up with no current row.
long PoppableMenu::execute(unsigned char) {
  if (!active) return -1;
  bool wasHidden = wi->hidden();
  startItem();
  if (wasHidden) {
    if (!display(-1, -1)) {
      curr_ = -1;
      return -1;
    }
  }
  fillWindow(leaveHilit_);
  Window::refresh();
  if (curr_ >= 0) newCurrItem(curr_ + firstShown());
  result_ = -1;
  wi->cursor(false);
  for (;;) {
    unsigned char k;
    *wi >> k;
    lastKey_ = k;
    bool choose = false;
    if (k == kEsc) break;
    if (k == kUp || k == kDown || k == kPgUp || k == kPgDn) {
      // Page keys move by the window height. Here they wrap around; ScrollMenu's versions scroll
      // through its list instead.
      long n = k == kUp || k == kDown ? 1 : (height > 0 ? height : 1);
      bool moved = k == kUp || k == kPgUp ? decCurrItem(n) : incCurrItem(n);
      if (!moved) wi->beep();
      fillWindow(false);
      Window::refresh();
      continue;
    }
    if (k == kLeft || k == kRight || k == kTab || k == kAlt) {
      // Left, Right, Tab and Alt end the run only in a sub-menu of a pull-down bar or when
      // movedKeys_ is set. lastKey_ then tells the caller which way to go.
      if (pullDown_ || movedKeys_) break;
      wi->beep();
      continue;
    }
    if (k == kHelp && helpEnds_) break;
    if (k == kFind) {
      choose = incFind();
      if (!choose) continue;
    } else if (k == ' ' || k == kEnter || k == kHelp) {
      // With nothing to choose, the run ends as if Right had been pressed, which moves a pull-down
      // bar on to its next title.
      if (nitems_ == 0 || curr_ < 0) {
        lastKey_ = kRight;
        break;
      }
      choose = true;
    } else if (isLetterKey(k)) {
      long found = -1;
      for (long i = 0; i < nitems_ && found < 0; ++i)
        if (hilit_ && items_[i]->hotKeyChar() == upper(k)) found = i;
      if (found < 0) {
        wi->beep();
        continue;
      }
      curr_ = found;
      newCurrItem(curr_ + firstShown());
      fillWindow(false);
      choose = true;
    } else {
      wi->beep();
      continue;
    }
    if (choose && curr_ >= 0) {
      long r = items_[curr_]->execute();
      // A result of -1 (Esc in a sub-menu, or an item with nothing to return) keeps this menu
      // running. The menu is raised and redrawn because a sub-menu may have covered it.
      if (r == -1) {
        if (!wi->hidden()) {
          front();
          fillWindow(false);
          Window::refresh();
        }
        continue;
      }
      result_ = r;
      break;
    }
  }
  wi->cursor(true);
  // start_ is stored as an absolute index, the form startItem reads.
  if (remember_ && result_ != -1) start_ = curr_ + firstShown();
  if (wasHidden) {
    unDisplay();
  } else {
    curr_ = -1;
    fillWindow(leaveHilit_);
    Window::refresh();
  }
  return lastKey_ == kEsc ? -1 : 0;
}

// ------------------------------------------------------------- PullDownMenu

PullDownMenu::PullDownMenu(long r, long c, long h, long w) : Menu(r, c) {
  border = 0;
  nAttr = 512;
  oAttr_ = 0;
  // The bar is at most 20 rows high; the width is taken as given.
  height = h > 20 ? 20 : h;
  width = w;
}

void PullDownMenu::addItem(MenuItem const& item) {
  if (nitems_ >= kMaxItems) return;
  // Each sub-menu is marked as pulled down. That lets Left and Right end it, so the bar can move
  // to a neighbouring title.
  if (item.isMenu()) ZF_ASSERT_TEXT(item.subMenu(), "items[nitems]->subMenu()");
  Menu::addItem(item);
  if (item.isMenu()) item.subMenu()->setPullDown(true);
}

// Titles are laid out left to right, each taking its text and one blank. With right_ set, the last
// title is pushed to the right edge when there is room: titles "File", "Edit", "Help" in width 80
// put "Help" at max(10, 80 - 1 - 4) = 75.
long PullDownMenu::titleCol(long i) const {
  long c = 0;
  for (long k = 0; k < i; ++k) c += 1 + len(items_[k]->getText());
  if (right_ && i == nitems_ - 1 && i > 0) {
    long rc = width - 1 - len(items_[i]->getText());
    if (rc > c) c = rc;
  }
  return c;
}

bool PullDownMenu::display(long r, long c) {
  if (!wi->hidden()) {
    front();
    fillWindow();
    Window::refresh();
    return true;
  }
  WinObj::display(r, c);
  wi->wrap(false);
  fillWindow();
  Window::refresh();
  return true;
}

// The whole bar is erased in nAttr first, so the gaps between titles take the bar's colour.
void PullDownMenu::fillWindow() {
  if (wi->hidden()) return;
  wi->setAttr(nAttr);
  wi->erase();
  for (long i = 0; i < nitems_; ++i) {
    MenuItem const& it = *items_[i];
    long attr = i == curr_ ? oAttr_ : nAttr;
    wi->goTo(0, titleCol(i));
    wi->setAttr(attr);
    *wi << ' ';
    String const& t = it.getText();
    for (long k = 0; k < len(t); ++k) {
      wi->setAttr(k == it.getNHKey() ? attr | hkAttr_ : attr);
      *wi << t[k];
    }
  }
  wi->setAttr(0);
  wi->goTo(0, curr_ >= 0 ? titleCol(curr_) : 0);
}

// Runs the current title's item; `next` tells which title to open after a
// sub-menu left by Left or Right (-1: none).
long PullDownMenu::choose(long& next) {
  // The sub-menu opens two rows below the bar's origin and one column right of its title. When it
  // ends with -1 on a key other than Esc, next is the title to the right for Right and the one to
  // the left for any other key, both with wrap-around.
  next = -1;
  MenuItem& it = *items_[curr_];
  if (it.isMenu()) it.subMenu()->placeIfOpen(wi->orgRow() + 2, wi->orgCol() + titleCol(curr_) + 1);
  long r = it.execute();
  if (it.isMenu()) {
    lastKey_ = it.lastKey();
    if (r == -1 && lastKey_ != kEsc)
      next = lastKey_ == kRight ? (curr_ + 1) % nitems_ : (curr_ + nitems_ - 1) % nitems_;
  }
  return r;
}

// Returns the first title whose hot key matches in either case, or -1 when none does.
long PullDownMenu::titleOf(unsigned char k) const {
  for (long i = 0; i < nitems_; ++i)
    if (items_[i]->hotKeyChar() == upper(k)) return i;
  return -1;
}

// A key given by the caller is handled as if typed, before any key is read. Left and Right only
// move the highlight; Enter, Down, Help or a title letter choose. Returns -1 when the run ended on
// Esc and 0 otherwise, with the chosen code in result_.
long PullDownMenu::execute(unsigned char key) {
  if (!active) return -1;
  bool wasHidden = wi->hidden();
  result_ = -1;
  curr_ = start_ >= 0 && start_ < nitems_ ? start_ : 0;
  display(-1, -1);
  bool given = key != 0;
  unsigned char k = key;
  if (!given) *wi >> k;
  for (;;) {
    lastKey_ = k;
    bool fromCall = given;
    given = false;
    bool choose = false;
    if (k == kEsc || nitems_ == 0) break;
    if (k == kLeft || k == kRight) {
      curr_ = k == kLeft ? (curr_ + nitems_ - 1) % nitems_ : (curr_ + 1) % nitems_;
    } else if (k == kEnter || k == kDown || k == kHelp) {
      choose = true;
    } else if (isLetterKey(k) || (k == ' ' && titleOf(' ') >= 0)) {
      // A blank title (an application's system menu) has the blank as its
      // hot key: the frame opens it with the prefix key and a blank.
      long found = titleOf(k);
      if (found < 0) {
        wi->beep();
      } else {
        curr_ = found;
        // A title letter given by the caller only opens the bar on a plain
        // command: the user confirms it with the next key.
        choose = !(fromCall && items_[curr_]->isCod());
      }
    } else {
      wi->beep();
    }
    fillWindow();
    Window::refresh();
    // After a sub-menu is left with Left or Right, the neighbouring title opens at once if it is a
    // sub-menu too. A plain command there is only highlighted and waits for the next key.
    while (choose) {
      long next;
      long r = choose ? this->choose(next) : -1;
      choose = false;
      if (r != -1) {
        result_ = r;
        break;
      }
      // Esc inside a sub-menu ends the whole bar, not just the sub-menu.
      if (lastKey_ == kEsc && items_[curr_]->isMenu()) break;
      if (next >= 0) {
        curr_ = next;
        choose = items_[curr_]->isMenu();
      }
      fillWindow();
      Window::refresh();
    }
    if (result_ != -1 || (lastKey_ == kEsc && items_[curr_]->isMenu())) break;
    *wi >> k;
  }
  if (remember_ && result_ != -1) start_ = curr_;
  if (wasHidden) {
    unDisplay();
  } else {
    curr_ = -1;
    fillWindow();
    Window::refresh();
  }
  return lastKey_ == kEsc ? -1 : 0;
}
