// File and directory selectors (see Selectors.h).
#include <winkit/Selectors.h>

#include <winkit/DirView.h>
#include <zeph/PathSearch.h>

#include <zfound/Assert.h>
#include <zfound/Format.h>
#include <zfound/Message.h>
#include <zfound/RegExp.h>

#include <sys/stat.h>

#include <cerrno>

namespace {

// Key codes compared with the lastKey() of the cell and of the file list.
constexpr unsigned char kEsc = 129;
constexpr unsigned char kEnter = 132;
// Width of the directory label in the full layout; the compact layout sets its own width in
// layoutFor.
constexpr long kDirLabelWidth = 39;
// The compact layout's size (see FileSelector::Layout).
constexpr long kCompactRows = 10;
// A requested size that does not fit switches the selector to this size when it does fit (see
// layoutFor).
constexpr long kCompactCols = 38;

// dir + "/" + name without a doubled "/" after the root.
String joinPath(String const& dir, String const& name) {
  String out = dir;
  // The isNull test keeps out[length - 1] from reading an empty string, so a null dir gives "/" +
  // name; "/" with "a" gives "/a", and "/usr" with "a" gives "/usr/a".
  if (out.isNull() || out[out.length() - 1] != '/') out += '/';
  out += name;
  return out;
}

// The cells hold one character more than a name may have (see Selectors.h).
constexpr long kCellMax = kMaxSelectorName + 1;

// False for a null path and whenever stat fails, as well as for anything that is not a directory.
bool isDirectory(String const& path) {
  struct stat st;
  return !path.isNull() && ::stat(toCharPtr(path), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// ------------------------------------------------------------- DirSelector

DirSelector::DirSelector(String const& title, long h, long w, long r, long c, String const& start)
    : Panel(title, h, w, r, c),
      start_(start),
      cell_(kCellMax, 25, 0, 1, 2, nullptr),
      dirs_(8, 20, 4, 4, start),
      getDirAction_(this, &DirSelector::getDir),
      okAction_(this, &DirSelector::ok),
      cancelAction_(this, &DirSelector::cancel),
      okButton_(14, 3, libMsg("OK"), 10, &okAction_),
      cancelButton_(14, 17, libMsg("CANCEL"), 10, &cancelAction_),
      objs_{&cell_, &dirs_, &okButton_, &cancelButton_} {
  // The cell starts out holding the start directory; each choice in the list then overwrites it
  // through getDir.
  cell_.setValue(start);
  dirs_.setAction(&getDirAction_);
  // The count has to match the four entries of objs_.
  InitObjs(objs_, 4);
  setDefaultAction(&okAction_);
}

// Removes the window before the members it shows are destroyed.
DirSelector::~DirSelector() { unDisplay(); }

long DirSelector::getDir() {
  // Copies the list's directory into the cell and redraws the cell at once.
  cell_.setValue(dirs_.retDir());
  cell_.writeStr();
  return 0;
}

long DirSelector::ok() {
  // A length of kCellMax or more means more than kMaxSelectorName characters were typed.
  if (cell_.value().length() >= kCellMax) {
    MsgBox box(libMsg("ERR"), formatText(toCharPtr(libMsg("NAMETOOLONG")), kMaxSelectorName), 6, 50, 6, 15);
    box.execute(0);
    // The message box covers the panel, so the panel is drawn again unless it is hidden.
    if (!wi->hidden()) display(-1, -1);
    return 0;
  }
  result_ = expandEnvVars(Window::toLocale(cell_.value()));
  // Gives -1 when the expanded result equals the start directory, so an unchanged choice is told
  // apart from a new one (1).
  return cmp(result_, start_) != 0 ? 1 : -1;
}

// ------------------------------------------------------------- FileSelector

std::vector<String> FileSelector::splitNames(String const& selection) {
  std::vector<String> out;
  // Null and highest strings both count as empty, so no names are produced.
  long n = selection.isNull() || selection.isHighest() ? 0 : selection.length();
  char const* s = toCharPtr(selection);
  for (long i = 0; i < n;) {
    while (i < n && s[i] == ' ') ++i;
    if (i >= n) break;
    long from, to;
    // A quoted name runs to the next '"', or to the end if it is never closed; for a "b c" d this
    // gives a, b c and d, and an empty "" is dropped at the push_back test.
    if (s[i] == '"') {
      from = ++i;
      while (i < n && s[i] != '"') ++i;
      to = i;
      if (i < n) ++i;
    } else {
      from = i;
      while (i < n && s[i] != ' ') ++i;
      to = i;
    }
    if (to > from) out.push_back(String(s + from, to - from));
  }
  return out;
}

String FileSelector::quoteName(String const& name) {
  // Only names that hold a space get quotes, which is what splitNames needs to read them back as
  // one name; quotes inside a name are not escaped.
  if (name.isNull() || name.index(' ') < 0) return name;
  return String("\"") + name + String("\"");
}

FileSelector::Layout FileSelector::layoutFor(long h, long w) {
  // The full layout is kept when the requested size fits, and also when even the compact size does
  // not fit; only the remaining case gets the compact layout.
  if (fits(h, w) || !fits(kCompactRows, kCompactCols))
    return {false, 1, 39, 2, 3, kDirLabelWidth, 5, 10, 2, 23, 16, 8, 23};
  return {true, 0, 36, 1, 2, 36, 4, 4, 1, 20, 9, 6, 22};
}

// layoutFor runs once per Panel argument because the base is built before lay_; lay_ has to be
// declared before the cells, lists, buttons and labels, since their initialisers read it and
// members are initialised in declaration order. The compact layout also centres the panel.
FileSelector::FileSelector(String const& title, long h, long w, long r, long c, String const& dir,
                           String const& pattern, String const& path, StrHistory* history)
    : Panel(title, layoutFor(h, w).compact ? kCompactRows : h, layoutFor(h, w).compact ? kCompactCols : w,
            layoutFor(h, w).compact ? kCentred : r, layoutFor(h, w).compact ? kCentred : c),
      start_(dir),
      curDir_(dir),
      path_(path),
      lay_(layoutFor(h, w)),
      cell_(kCellMax, lay_.cellWidth, 0, lay_.cellRow, lay_.filesCol, history),
      files_(lay_.listRows, 16, lay_.listRow, lay_.filesCol, dir, pattern),
      dirs_(&files_, lay_.listRows, 16, lay_.listRow, lay_.dirsCol, dir),
      setFileAction_(this, &FileSelector::setFile),
      selectAction_(this, &FileSelector::doSelection),
      dirAction_(this, &FileSelector::setDirectory),
      okAction_(this, &FileSelector::ok),
      cancelAction_(this, &FileSelector::cancel),
      okButton_(lay_.buttonRow, lay_.okCol, libMsg("OK"), 10, &okAction_),
      cancelButton_(lay_.buttonRow, lay_.cancelCol, libMsg("CANCEL"), 10, &cancelAction_),
      dirLabel_(String(), lay_.dirRow, lay_.filesCol, lay_.labelWidth, -1),
      filterLabel_(String(), lay_.filterRow, lay_.filesCol, 10, -1),
      objs_{&cell_, &files_, &dirs_, &okButton_, &cancelButton_},
      labels_{&dirLabel_, &filterLabel_} {
  cell_.setAction(&setFileAction_);
  files_.setAction(&selectAction_);
  // The list starts without a current entry, so ok() falls back to remembered() until the user
  // picks one.
  files_.setCurrent(-1, true);
  dirs_.setAction(&dirAction_);
  // Both labels are filled in before InitLabels; their window must already exist, which the
  // asserts in these helpers check.
  shrunkDirLabel(dir);
  updateFilterLabel(pattern);
  // The counts must match objs_ (five) and labels_ (two).
  InitObjs(objs_, 5);
  InitLabels(labels_, 2);
  setDefaultAction(&okAction_);
}

FileSelector::~FileSelector() { unDisplay(); }

void FileSelector::shrunkDirLabel(String const& dir) {
  ZF_ASSERT_TEXT(dirLabel_.window() != nullptr, "wi != (0)");
  String shown = Window::fromLocale(dir);
  // Its first characters, " ... " and its last 23 (10 first in the full
  // width of 39).
  long const width = lay_.labelWidth;
  // With width 39, a 60-character path keeps its first 10 characters, then " ... ", then its last
  // 23, which is 38 characters; the compact width of 36 keeps 7 at the front, giving 35.
  if (shown.length() > width) shown = String(shown, width - 29) + " ... " + String(shown(shown.length() - 23));
  dirLabel_.setValue(shown);
  dirLabel_.draw();
}

void FileSelector::updateFilterLabel(String const& pattern) {
  ZF_ASSERT_TEXT(filterLabel_.window() != nullptr, "wi != (0)");
  filterLabel_.setValue(pattern);
  filterLabel_.draw();
}

String FileSelector::calcStr(String const& name, bool fromCell) const {
  String dir = files_.retDir();
  // A name in the start directory stays as given, and so does a name typed in the cell that
  // already holds a '/'.
  if (cmp(dir, start_) == 0 || (fromCell && name.index('/') >= 0)) return name;
  String under = joinPath(start_, String());
  // Matching against start_ plus "/" keeps a sibling such as /home/user2 from counting as under
  // /home/u; with start_ /home/u and dir /home/u/src, "a.c" becomes "src/a.c", while dir /tmp
  // gives "/tmp/a.c".
  if (dir.startsWith(under) && dir.length() > under.length()) return joinPath(String(dir(under.length())), name);
  return joinPath(dir, name);
}

String FileSelector::calcCellStr(String const& name) const { return calcStr(name, true); }

String FileSelector::calcMenuStr(String const& name) const { return calcStr(name, false); }

String FileSelector::cellSelection(String const& text) const {
  String out;
  // Each name is rewritten on its own, requoted if needed, and joined with single spaces.
  for (String const& name : splitNames(text)) {
    if (!out.isNull()) out += ' ';
    out += quoteName(calcCellStr(name));
  }
  return out;
}

String FileSelector::resolve(String const& name) const {
  // Absolute names pass unchanged; every other name is taken as relative to start_, not to the
  // directory being listed.
  return !name.isNull() && name[0] == '/' ? name : joinPath(start_, name);
}

bool FileSelector::cellTooLong() {
  // Returns true only after the error box has been shown and the panel redrawn; callers then stay
  // in the panel.
  if (cell_.value().length() < kCellMax) return false;
  MsgBox box(libMsg("ERR"), formatText(toCharPtr(libMsg("NAMETOOLONG")), kMaxSelectorName), 6, 50, 6, 15);
  box.execute(0);
  if (!wi->hidden()) display(-1, -1);
  return true;
}

void FileSelector::showError(char const* key, String const& text, long w) {
  MsgBox box(libMsg("ERR"), libMsg(key) + text, 5, w, 6, 20);
  box.execute(0);
  if (!wi->hidden()) display(-1, -1);
}

long FileSelector::checkPerms() {
  UserAccess const& user = UserAccess::current();
  String accepted;
  long all = 3;
  bool any = false;
  // A name is first expanded, then looked up in path_, and the plain expanded form is kept when
  // the lookup finds nothing. Bit 1 of flags stands for read and bit 2 for write, and all is the
  // AND over every accepted name; for example, a read-only name (1) and a read-write one (3) give
  // 1.
  for (String const& name : splitNames(selection_)) {
    String expanded = expandEnvVars(name);
    String found = findInPath(expanded, path_);
    if (found.isNull()) found = expanded;
    String full = resolve(found);
    long flags = 3;
    long slash = found.backIndex('/');
    // Names without a '/' skip the directory check; a '/' at index 0 means the root directory.
    if (slash >= 0) {
      String dir = slash == 0 ? String("/") : resolve(String(found, slash));
      struct stat st;
      if (::stat(toCharPtr(dir), &st) != 0 || !S_ISDIR(st.st_mode)) {
        showError("CANTACCESSDIR", " (" + name + ")", 35);
        // A name whose directory cannot be read with stat, or is not a directory, is reported and
        // left out of the selection.
        continue;
      }
      long r = user.rights(st.st_mode, st.st_uid, st.st_gid);
      // Without search rights on the directory, neither reading nor writing is possible.
      if (!(r & UserAccess::kSearch)) flags = 0;
      if (!(r & UserAccess::kRead)) flags &= ~1;
      if (!(r & UserAccess::kWrite)) flags &= ~2;
    }
    struct stat st;
    if (::stat(toCharPtr(full), &st) == 0) {
      if (!S_ISREG(st.st_mode)) {
        showError("NOTREGFILE", "(" + name + ")", 40);
        continue;
      }
      long r = user.rights(st.st_mode, st.st_uid, st.st_gid);
      if (!(r & UserAccess::kRead)) flags &= ~1;
      if (!(r & UserAccess::kWrite)) flags &= ~2;
    } else if (errno != ENOENT) {
      flags = 0;
    }
    if (any) accepted += ' ';
    // What is kept is the path-search result, not the resolved full path.
    accepted += quoteName(found);
    all &= flags;
    any = true;
  }
  selection_ = accepted;
  perms_ = any ? all : 0;
  // When every name was rejected, selection_ is empty, perms_ is 0 and -1 is returned.
  return any ? 0 : -1;
}

long FileSelector::ok() {
  if (!cell_.value().isNull()) {
    if (cellTooLong()) return 0;
    // Text typed in the cell wins over any choice made in the list.
    selection_ = cellSelection(Window::toLocale(cell_.value()));
  } else {
    // The list's last choice: a file chosen with Space stays chosen after
    // the list was left (each run of the list starts without a result).
    long i = files_.currOpt();
    if (i < 0) i = files_.remembered();
    if (i < 0 || files_.name(i).isNull()) return -1;
    selection_ = quoteName(calcMenuStr(files_.name(i)));
  }
  // 1 closes with the checked selection; 0 keeps the panel open after the errors checkPerms
  // showed.
  return checkPerms() == 0 ? 1 : 0;
}

void FileSelector::clearCell() {
  cell_.setValue(String());
  cell_.writeStr();
}

long FileSelector::setFile() {
  // Esc in the cell gives -1, and a name that is too long gives 3 after the error box.
  if (cell_.lastKey() == kEsc) return -1;
  if (cellTooLong()) return 3;
  // A name typed in the cell is encoded as the locale says.
  String text = expandEnvVars(Window::toLocale(cell_.value()));
  if (text.isNull()) return 0;
  // Relative names are taken from curDir_, the directory that is shown.
  String full = text[0] == '/' ? text : joinPath(curDir_, text);
  if (isDirectory(full)) {
    // A directory name moves both lists there, clears the list choice and the cell, and relabels
    // the panel; 3 keeps the dialog running.
    DirName next(dirs_.buildDirStr(text), true);
    curDir_ = next.value();
    dirs_.setDir(curDir_);
    files_.setDir(curDir_);
    files_.clearOpt();
    clearCell();
    shrunkDirLabel(curDir_);
    return 3;
  }
  // Text that does not compile as a pattern is reported and the dialog goes on.
  RegExp re(text, true);
  if (!re) {
    showError("NOTREGFILE", "(" + text + ")", 40);
    return 3;
  }
  // Every key other than Enter stops here with 0, once the text has passed the directory and
  // pattern checks.
  if (cell_.lastKey() != kEnter) return 0;
  // Plain names are taken as the selection (1 on success, 3 to stay); text with metacharacters
  // becomes the list's filter and is shown in the filter label instead.
  if (!re.hasMetaChars()) {
    selection_ = cellSelection(text);
    return checkPerms() == 0 ? 1 : 3;
  }
  files_.setFile(text);
  updateFilterLabel(text);
  clearCell();
  return 3;
}

long FileSelector::doSelection() {
  unsigned char k = files_.lastKey();
  long i = files_.currOpt();
  if (k == ' ') {
    // Space with a user function and a current entry checks that single file, runs the function on
    // it only if it passes, and redraws the panel afterwards; Space always gives 3.
    if (userFunc_ && i >= 0) {
      selection_ = quoteName(calcMenuStr(files_.name(i)));
      if (checkPerms() == 0) userFunc_(*this);
      display(-1, -1);
    }
    return 3;
  }
  if (k == kEnter) {
    // Enter with no current entry gives 0; otherwise 1 once checkPerms accepts the file, and 0
    // after its errors.
    if (i < 0) return 0;
    selection_ = quoteName(calcMenuStr(files_.name(i)));
    return checkPerms() == 0 ? 1 : 0;
  }
  if (k == kEsc) return -1;
  return 0;
}

long FileSelector::setDirectory() {
  String dir = dirs_.retDir();
  // The list choice is cleared only when the directory really changed; the label is redrawn in
  // either case.
  if (cmp(dir, curDir_) != 0) {
    curDir_ = dir;
    files_.clearOpt();
  }
  shrunkDirLabel(curDir_);
  return 0;
}
