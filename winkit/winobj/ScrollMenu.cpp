// Scroll menus over lists, string arrays and directories (see ScrollMenu.h).
#include <winkit/ScrollMenu.h>

#include <zfound/Assert.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>

namespace {

constexpr unsigned char kEsc = 129;
constexpr unsigned char kEnter = 132;
constexpr unsigned char kFind = 154;
// Scroll marks of the line-drawing set.
constexpr unsigned char kTopMark = 0xAC;
constexpr unsigned char kBottomMark = 0xAD;
constexpr char kReadOnly = '\xAB';

// A working directory that getcwd cannot return, for example one longer than the buffer, falls
// back to "/".
String workingDir() {
  char buf[4096];
  return ::getcwd(buf, sizeof buf) ? String(buf) : String("/");
}

// True when `text`, in upper case, contains `what` (already upper case).
bool containsUpper(String const& text, String const& what) {
  // Null and highest texts never match.
  if (text.isNull() || text.isHighest()) return false;
  String up = text.toUpper();
  return std::strstr(toCharPtr(up), toCharPtr(what)) != nullptr;
}

}  // namespace

// ------------------------------------------------------------- UserAccess

// Every supplementary group, sized by asking first: a fixed table would make
// getgroups fail for users in more groups, and every mark and check with it.
UserAccess UserAccess::read() {
  // The effective gid comes first, then the supplementary groups. The second getgroups may return
  // fewer than asked, so only the count it returns is copied. If it fails, the list holds just the
  // effective gid.
  UserAccess u;
  u.uid_ = ::geteuid();
  u.groups_.push_back(::getegid());
  int n = ::getgroups(0, nullptr);
  if (n > 0) {
    std::vector<gid_t> g(static_cast<size_t>(n));
    n = ::getgroups(n, g.data());
    if (n > 0) u.groups_.insert(u.groups_.end(), g.begin(), g.begin() + n);
  }
  return u;
}

UserAccess const& UserAccess::current() {
  static UserAccess const u = read();
  return u;
}

// The owner bits apply when the uid matches, even if the group or other bits would give more. The
// group bits apply when any group matches, and the other bits otherwise; uid 0 gets everything.
// Example: mode 0754 for a group member gives (0754 >> 3) & 7 = 5, which is read and search.
long UserAccess::rights(long mode, long uid, long gid) const {
  if (uid_ == 0) return kRead | kWrite | kSearch;
  long shift;
  if (static_cast<uid_t>(uid) == uid_) {
    shift = 6;
  } else {
    shift = 0;
    for (gid_t g : groups_)
      if (static_cast<gid_t>(gid) == g) shift = 3;
  }
  long bits = (mode >> shift) & 7;
  return (bits & 4 ? kRead : 0) | (bits & 2 ? kWrite : 0) | (bits & 1 ? kSearch : 0);
}

// ------------------------------------------------------------- ScrollMenu

ScrollMenu::ScrollMenu(String const& title, TextFunc text, long rows, long width, long r, long c, bool hilit)
    : PoppableMenu(title, r, c, hilit), text_(text), rows_(rows > kMaxRows ? kMaxRows : rows), width_(width) {}

ScrollMenu::ScrollMenu(TextFunc text, long rows, long width, long r, long c, bool hilit)
    : ScrollMenu(String(), text, rows, width, r, c, hilit) {}

// The highest text marks the end of a list: the fpRead versions return it past the last entry.
String ScrollMenu::highest() { return String(2147483647L, static_cast<char const*>(nullptr)); }

void ScrollMenu::fpRead(long i, String& text, String& sec, long& attr) {
  attr = 0;
  // sec is the highest text for every entry here, and makeItem turns that into no secondary text.
  // text_ yields the entry text; without text_ the list is empty.
  sec = highest();
  text = text_ ? text_(i) : highest();
}

void ScrollMenu::newSMenu(TextFunc text, long rows, long width) {
  text_ = text;
  rows_ = rows > kMaxRows ? kMaxRows : rows;
  width_ = width;
  reFill();
}

// The window size comes from rows_ and width_, not from measuring items, because items_ holds only
// the entries of the page shown.
void ScrollMenu::calcDim(long& rows, long& cols) {
  rows = rows_;
  cols = width_;
}

MenuItem ScrollMenu::makeItem(long i, String const& text, String const& sec, long attr, char marker) const {
  // The item's code is its absolute index in the list, so MenuItem::execute returns that index.
  // Without hilit_ the item has no hot key.
  MenuItem it(text, i, hilit_ ? marker : '\0', attr);
  it.setSecText(sec.isHighest() ? String() : sec);
  if (!hilit_) it.setNHKey(-1);
  return it;
}

void ScrollMenu::fillItems(long cur) {
  if (cur < 0) cur = 0;
  for (int pass = 0; pass < 2; ++pass) {
    clearItems();
    // Once cur is past the first page, the page is placed so that cur lands on its last row. With
    // rows_ 10, cur 25 gives top_ 16 and curr_ 9, while cur 5 gives top_ 0 and curr_ 5.
    top_ = cur >= rows_ - 1 ? cur + 1 - rows_ : 0;
    if (top_ < 0) top_ = 0;
    for (long i = top_; nitems_ < rows_; ++i) {
      String text, sec;
      long attr;
      fpRead(i, text, sec, attr);
      if (isEnd(text, sec)) break;
      addItem(makeItem(i, text, sec, attr, '\x01'));
    }
    // A second pass runs only when cur lies past the list's end.
    if (cur - top_ < nitems_) break;
    // The list became shorter than the remembered entry: start at its top.
    cur = 0;
  }
  // curr_ is relative to top_, and -1 when the list is empty.
  curr_ = nitems_ == 0 ? -1 : cur - top_;
}

void ScrollMenu::startItem() { fillItems(start_ >= 0 ? start_ : 0); }

bool ScrollMenu::display(long r, long c) {
  if (wi->hidden()) {
    // A menu that has a current row keeps it when shown again. Otherwise the page starts at
    // start_, and no row is current until execute's startItem picks one.
    bool open = curr_ >= 0;
    fillItems(open ? top_ + curr_ : (start_ >= 0 ? start_ : 0));
    if (!open) curr_ = -1;
  }
  return PoppableMenu::display(r, c);
}

bool ScrollMenu::incCurrItem(long n) {
  if (nitems_ == 0 || curr_ < 0) return false;
  long moved = 0;
  // Each step moves down within the page. On the last row it scrolls by one instead: the next
  // entry is read, the first item deleted and the rest shifted up. It stops at the list's end. The
  // result is false only when not one step was made, which makes execute beep.
  for (; moved < n; ++moved) {
    if (curr_ < nitems_ - 1) {
      ++curr_;
      continue;
    }
    String text, sec;
    long attr;
    fpRead(top_ + nitems_, text, sec, attr);
    if (isEnd(text, sec)) break;
    delete items_[0];
    for (long i = 1; i < nitems_; ++i) items_[i - 1] = items_[i];
    items_[nitems_ - 1] = new MenuItem(makeItem(top_ + nitems_, text, sec, attr, '~'));
    ++top_;
  }
  if (moved == 0) return false;
  newCurrItem(top_ + curr_);
  return true;
}

bool ScrollMenu::decCurrItem(long n) {
  if (nitems_ == 0 || curr_ < 0) return false;
  long moved = 0;
  // This mirrors incCurrItem: on the first row the page scrolls up one entry at a time until top_
  // reaches 0.
  for (; moved < n; ++moved) {
    if (curr_ > 0) {
      --curr_;
      continue;
    }
    if (top_ == 0) break;
    String text, sec;
    long attr;
    fpRead(top_ - 1, text, sec, attr);
    if (isEnd(text, sec)) break;
    delete items_[nitems_ - 1];
    for (long i = nitems_ - 1; i > 0; --i) items_[i] = items_[i - 1];
    items_[0] = new MenuItem(makeItem(top_ - 1, text, sec, attr, '\x01'));
    --top_;
  }
  if (moved == 0) return false;
  newCurrItem(top_ + curr_);
  return true;
}

void ScrollMenu::fillWindow(bool passive) {
  if (wi->hidden()) return;
  // The frame and its label are redrawn first, because the scroll marks are drawn on the frame.
  wi->setBorder(border, label);
  PoppableMenu::fillWindow(passive);
  // The top mark sits on the upper frame row (-1) when entries lie above the page. The bottom mark
  // sits on the lower frame row (height) when one more entry can be read after the page.
  if (top_ > 0) {
    wi->goTo(-1, width - 1);
    wi->lines(kTopMark, 1, 0);
  }
  String text, sec;
  long attr;
  fpRead(top_ + nitems_, text, sec, attr);
  if (nitems_ > 0 && !isEnd(text, sec)) {
    wi->goTo(height, width - 1);
    wi->lines(kBottomMark, 1, 0);
  }
  wi->goTo(curr_ >= 0 ? curr_ : 0, 0);
}

bool ScrollMenu::incFind() {
  String what;
  // Typed characters build an upper-case search text. Each one searches from the current entry
  // onward, so the current entry stays while it still matches. A failed search beeps and starts
  // the text over. Find clears it, Enter returns true to choose the current entry, and Esc returns
  // false.
  for (;;) {
    unsigned char k;
    *wi >> k;
    lastKey_ = k;
    if (k == kFind) {
      what = String();
    } else if (k == kEnter) {
      return curr_ >= 0;
    } else if (k == kEsc) {
      return false;
    } else if (k >= ' ' && k != 127 && k < 128 && curr_ >= 0) {
      what += static_cast<char>(std::toupper(k));
      for (long i = top_ + curr_;; ++i) {
        String text, sec;
        long attr;
        fpRead(i, text, sec, attr);
        if (isEnd(text, sec)) {
          wi->beep();
          what = String();
          break;
        }
        if (containsUpper(text, what)) {
          if (i != top_ + curr_) {
            // Once the match is past the first page, fillItems puts it on the page's last row.
            fillItems(i);
            newCurrItem(i);
          }
          fillWindow(false);
          Window::refresh();
          break;
        }
      }
    } else {
      wi->beep();
    }
  }
}

void ScrollMenu::refreshItems() {
  // The page keeps the same top_, and the current entry keeps its absolute index. When the list
  // got shorter, the current entry moves to the last row, or becomes -1 when nothing is left on
  // the page.
  long cur = curr_ >= 0 ? top_ + curr_ : -1;
  long keepTop = top_;
  clearItems();
  for (long i = keepTop; nitems_ < rows_; ++i) {
    String text, sec;
    long attr;
    fpRead(i, text, sec, attr);
    if (isEnd(text, sec)) break;
    addItem(makeItem(i, text, sec, attr, '\x01'));
  }
  top_ = keepTop;
  if (cur >= 0) curr_ = cur - top_ < nitems_ ? cur - top_ : nitems_ - 1;
}

// Goes back to the top of the list; a menu with no current row stays without one.
void ScrollMenu::reFill() {
  bool open = curr_ >= 0;
  fillItems(0);
  if (!open) curr_ = -1;
}

void ScrollMenu::refresh() {
  refreshItems();
  if (!wi->hidden()) {
    fillWindow(false);
    Window::refresh();
  }
}

// ------------------------------------------------------------- StringMenu

long StringMenu::widthFor(String const* arr, long count, long width) {
  // The width follows the widest entry, counting up to count or to the first null entry. If any
  // entry is longer than the screen less 6, the menu takes the screen width less 4. A width other
  // than -1 caps the result, and 2 is added for the blanks. Example: on 80 columns, a longest
  // entry of 30 gives 32 and one of 90 gives 78.
  long rootW = Window::rootWindow()->width();
  long w = 0;
  bool tooLong = false;
  for (long i = 0; i < count && arr && !arr[i].isNull(); ++i) {
    long n = arr[i].isHighest() ? 0 : arr[i].length();
    if (n > w) w = n;
    if (n > rootW - 6) tooLong = true;
  }
  if (tooLong) w = rootW - 4;
  if (width != -1 && w > width) w = width;
  return w + 2;
}

StringMenu::StringMenu(String const& title, String const* arr, long count, long r, long c, long width)
    : ScrollMenu(title, nullptr, count < kMaxRows ? count : kMaxRows, widthFor(arr, count, width), r, c, true),
      arr_(arr),
      count_(count) {}

void StringMenu::fpRead(long i, String& text, String& sec, long& attr) {
  attr = 0;
  // A null entry ends the list early, even when count is larger.
  if (i < 0 || i >= count_ || !arr_ || arr_[i].isNull()) {
    text = sec = highest();
    return;
  }
  text = arr_[i];
  sec = String();
}

// ------------------------------------------------------------- ExtStringMenu

ExtStringMenu::ExtStringMenu(String const& title, String const* arr, long count, long infoHeight, long r, long c,
                             long width)
    : StringMenu(title, arr, count, r, c, width), infoRow_(r - infoHeight - 2), infoCol_(c), infoHeight_(infoHeight) {
  // The menu shows 5 rows whatever count was. The info panel sits above it, at infoRow_: its own
  // rows plus two for its frame above r.
  rows_ = 5;
  allowMovedKeys();
  info_ = new InfoPanel(String(), infoHeight, width_, infoRow_, infoCol_);
}

ExtStringMenu::~ExtStringMenu() { delete info_; }

void ExtStringMenu::fpRead(long i, String& text, String& sec, long& attr) {
  StringMenu::fpRead(i, text, sec, attr);
  if (isEnd(text, sec)) return;
  text.prune();
  // Entries are cut to the inside width; the info panel shows the full text.
  if (text.length() > width_ - 2) text = String(text, width_ - 2 > 0 ? width_ - 2 : 0);
  // An entry of blanks only still shows as one row.
  if (text.isNull()) text = " ";
}

void ExtStringMenu::newCurrItem(long i) {
  // last_ keeps the absolute index, so the panel can be refilled when it is shown again.
  last_ = i;
  showInfo(i);
}

void ExtStringMenu::showInfo(long i) {
  ZF_ASSERT(info_);
  // An index outside the array shows an empty panel.
  info_->show(i >= 0 && i < count_ && arr_ ? arr_[i] : String());
}

void ExtStringMenu::dispinfo(long hide) {
  // A value of 1 hides the panel and keeps it hidden on later displays. Any other value shows it,
  // but only while the menu is up, and then raises the menu above it.
  infoWanted_ = hide != 1;
  if (!infoWanted_) {
    info_->unDisplay();
    return;
  }
  if (wi->hidden()) return;
  showInfoPanel();
  if (last_ >= 0) showInfo(last_);
  front();
}

void ExtStringMenu::showInfoPanel() {
  info_->display(-1, -1);
  // A menu that would run off the screen is moved up by the terminal layer;
  // the panel follows it, so that its frame does not vanish under the menu's.
  long shift = wi->orgRow() - (info_->window()->orgRow() + infoHeight_ + 2);
  if (shift != 0) info_->place(infoRow_ + shift, infoCol_, infoHeight_, width_);
}

bool ExtStringMenu::display(long r, long c) {
  bool shown = StringMenu::display(r, c);
  // The panel opens with the menu only when it is hidden. It shows the last current entry, or else
  // the start entry.
  if (shown && infoWanted_ && info_->window()->hidden()) {
    showInfoPanel();
    showInfo(last_ >= 0 ? last_ : start_ >= 0 ? start_ : 0);
    front();
  }
  return shown;
}

void ExtStringMenu::unDisplay() {
  // The panel is hidden first, while the menu is still up.
  info_->unDisplay();
  StringMenu::unDisplay();
}

// ------------------------------------------------------------- FileMenu

FileMenu::FileMenu(String const& title, String const& pattern, long rows, long width, long r, long c, String const& dir)
    : ScrollMenu(title, nullptr, rows, width, r, c, true), pattern_(pattern) {
  init(dir);
}

FileMenu::FileMenu(String const& title, long rows, long width, long r, long c, String const& dir)
    : ScrollMenu(title, nullptr, rows, width, r, c, true) {
  init(dir);
}

FileMenu::FileMenu(long rows, long width, long r, long c, String const& dir, String const& pattern)
    : ScrollMenu(String(), nullptr, rows, width, r, c, true), pattern_(pattern) {
  init(dir);
}

void FileMenu::init(String const& dir) {
  // The working directory is read once, here; a null dir later means this one.
  cwd_ = workingDir();
  dir_ = dir.isNull() ? cwd_ : dir;
  allowMovedKeys();
  // The list is shown even when no file matches.
  setDspAlways(true);
}

void FileMenu::setDir(String const& dir) {
  dir_ = dir.isNull() ? cwd_ : dir;
  // A remembered entry of another listing means nothing here.
  start_ = -1;
  reFill();
  if (!wi->hidden()) {
    fillWindow(false);
    Window::refresh();
  }
}

void FileMenu::setFile(String const& pattern) {
  pattern_ = pattern;
  // A remembered entry of another listing means nothing here.
  start_ = -1;
  reFill();
  if (!wi->hidden()) {
    fillWindow(false);
    Window::refresh();
  }
}

// Entry i of the listing of dir (read again when it is stale) into text,
// with the user's rights on it in r; false, with text and sec the highest
// text, outside the listing.
static bool listedEntry(DirView& view, bool& read, String const& dir, String const& pat, long select, long i,
                        String& text, String& sec, long& r) {
  // The listing is read again only when none has been read yet or when the dir or pattern changed.
  // Moving through the same listing reuses it.
  if (!read || cmp(view.dir(), dir) != 0 || cmp(view.rexp(), pat) != 0) {
    view.reset(dir, pat, select, DirView::kByName);
    read = true;
  }
  if (!view.isInRange(i)) {
    text = sec = ScrollMenu::highest();
    return false;
  }
  DirElem const& e = view.elem(i);
  text = e.name;
  // The rights are the current user's on that entry, decided by owner, group and mode.
  r = UserAccess::current().rights(e.mode, e.uid, e.gid);
  return true;
}

void FileMenu::entry(long i, String& text, String& sec) {
  long r;
  if (!listedEntry(view_, read_, dir_, pattern_.isNull() ? String("*") : pattern_, DirView::kRegular, i, text, sec, r))
    return;
  // sec is "-" when the file cannot be read and the read-only mark when it can be read but not
  // written; otherwise it is empty. A null pattern lists with "*".
  sec = !(r & UserAccess::kRead) ? String("-") : !(r & UserAccess::kWrite) ? String(1L, &kReadOnly) : String();
}

void FileMenu::fpRead(long i, String& text, String& sec, long& attr) {
  attr = 0;
  entry(i, text, sec);
  // Names are converted from the locale for display only.
  if (!isEnd(text, sec)) text = Window::fromLocale(text);
}

String FileMenu::name(long i) {
  String text, sec;
  entry(i, text, sec);
  // Returns the name as the listing holds it, without the locale conversion fpRead applies, or an
  // empty string past the end.
  return isEnd(text, sec) ? String() : text;
}

long FileMenu::execute(unsigned char key) {
  if (!active) return -1;
  long r = PoppableMenu::execute(key);
  // Esc or an inactive menu ends with -1, as PoppableMenu::execute gives. Otherwise the action,
  // when set, gives the result.
  if (r != 0) return r;
  return action ? action->execute() : 0;
}

// ------------------------------------------------------------- DirMenu

DirMenu::DirMenu(String const& title, FileMenu* files, long rows, long width, long r, long c, String const& dir)
    : ScrollMenu(title, nullptr, rows, width, r, c, true), files_(files) {
  init(dir);
}

DirMenu::DirMenu(FileMenu* files, long rows, long width, long r, long c, String const& dir)
    : ScrollMenu(String(), nullptr, rows, width, r, c, true), files_(files) {
  init(dir);
}

DirMenu::DirMenu(long rows, long width, long r, long c, String const& dir)
    : ScrollMenu(String(), nullptr, rows, width, r, c, true), files_(nullptr) {
  init(dir);
}

void DirMenu::init(String const& dir) {
  cwd_ = workingDir();
  dir_ = dir.isNull() ? cwd_ : dir;
  // Tab and the cursor keys leave the list, as in the file list beside it.
  allowMovedKeys();
}

void DirMenu::setDir(String const& dir) {
  dir_ = dir.isNull() ? cwd_ : dir;
  // A remembered entry of another listing means nothing here.
  start_ = -1;
  reFill();
  if (!wi->hidden()) {
    fillWindow(false);
    Window::refresh();
  }
}

String DirMenu::buildDirStr(String const& name) const {
  // Absolute names are returned as they are. ".." is resolved in the text: "/usr/lib" gives
  // "/usr", "/usr" gives "/", "lib" gives ".", "." gives "..", and "a/.." gives "a/../..". Any
  // other name is appended after a slash: "/usr" and "bin" give "/usr/bin".
  if (!name.isNull() && name[0] == '/') return name;
  if (cmp(name, "..") == 0) {
    if (cmp(dir_, "/") == 0) return dir_;
    long slash = dir_.isNull() ? -1 : dir_.backIndex('/');
    String last = slash < 0 ? dir_ : String(dir_(slash + 1));
    if (last.isNull() || cmp(last, ".") == 0) return slash < 0 ? String("..") : String(dir_ + "/..");
    if (cmp(last, "..") == 0) return dir_ + "/..";
    // The root stays the root.
    if (slash == 0) return String("/");
    return slash < 0 ? String(".") : String(dir_, slash);
  }
  String d = dir_;
  if (d.isNull() || d[d.length() - 1] != '/') d += '/';
  d += name;
  return d;
}

void DirMenu::entry(long i, String& text, String& sec) {
  long r;
  if (!listedEntry(view_, read_, dir_, "*", DirView::kDirs | DirView::kDotDot, i, text, sec, r)) return;
  // A directory needs both search and read rights to be entered. Without them sec is "-", and
  // Enter on it changes nothing.
  sec = (r & (UserAccess::kSearch | UserAccess::kRead)) != (UserAccess::kSearch | UserAccess::kRead) ? String("-")
        : !(r & UserAccess::kWrite) ? String(1L, &kReadOnly)
                                    : String();
}

void DirMenu::fpRead(long i, String& text, String& sec, long& attr) {
  attr = 0;
  entry(i, text, sec);
  if (!isEnd(text, sec)) text = Window::fromLocale(text);
}

long DirMenu::execute(unsigned char key) {
  if (!active) return -1;
  bool selfHidden = wi->hidden();
  bool filesHidden = files_ && files_->window()->hidden();
  // Both lists stay shown for the whole run. At the end, each is hidden only if it was hidden
  // before.
  display(-1, -1);
  if (files_) files_->display(-1, -1);
  long r;
  for (;;) {
    r = PoppableMenu::execute(key);
    // Each Enter on a directory the user may enter switches both lists to it and runs the action.
    // The menu then runs again from the top, since setDir forgets start_. Any other end leaves the
    // loop.
    if (r != 0 || lastKey_ != kEnter || currOpt() < 0) break;
    String text, sec;
    entry(currOpt(), text, sec);
    if (isEnd(text, sec) || cmp(sec, "-") == 0) continue;
    String next = buildDirStr(text);
    setDir(next);
    if (files_) files_->setDir(next);
    if (action) action->execute();
  }
  if (selfHidden) unDisplay();
  if (filesHidden) files_->unDisplay();
  return r;
}
