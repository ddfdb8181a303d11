// Views: the process-wide list, numbering, display, drawing and movement.
//
// Drawing never changes the text: a line is turned into display bytes
// (tabs, fill bytes and control bytes mapped), cut to the visible columns
// and written in runs of equal attribute. The status line lives in the
// bottom frame row, which the interior's scrolling never touches.
#include <winkit/FileText.h>
#include <winkit/Pipes.h>
#include <winkit/View.h>

#include <zfound/Assert.h>
#include <zfound/CharClass.h>
#include <zfound/MsgTable.h>
#include <zfound/OsServ.h>

#include <sys/stat.h>

#include <algorithm>
#include <string>

// Head of the list of every view, in creation order: registerView appends at the tail and the
// destructor unlinks.
View* View::head = nullptr;
MsgTable* View::msgs = nullptr;
Window* View::defViewPar = nullptr;
// When false, redraw leaves the other views of the same text alone; cascade turns it off while it
// moves views one by one.
bool View::fullRedraw = true;

namespace {

// Byte that drawing shows as a space, or as '.' in control mode.
constexpr char kFill = 0x1F;
// Of the line-drawing set: the status line's fill (the current view's and
// the others') and the mark of a control character.
constexpr unsigned char kStatusCurrent = 0xB1;
constexpr unsigned char kStatusOther = 0xA1;
constexpr unsigned char kControlMark = 0xFF;
constexpr int kBorderCurrent = 243;
constexpr int kBorderOther = 242;

// Word characters for tokens and word moves; ':' counts, so "a::b" is one token.
bool isWordChar(char c) { return isAlphaChar(c) || isDigitChar(c) || c == '_' || c == ':'; }

// Decimal text of n, e.g. 42 gives "42", used for line:column and view numbers.
String numText(long n) {
  std::string s = std::to_string(n);
  return String(static_cast<long>(s.size()), s.data());
}

// Directory part of a name ("." without one) and its last component.
void splitName(String const& name, std::string& dir, std::string& base) {
  // A null name acts as an empty one, giving dir "." and an empty base.
  std::string s = name.isNull() ? std::string() : std::string(toCharPtr(name));
  size_t slash = s.rfind('/');
  if (slash == std::string::npos) {
    dir.assign(1, '.');
    base = s;
  } else {
    // A slash at position 0 keeps "/" as the directory: "/etc" gives dir "/" and base "etc", while
    // "a/b/c" gives dir "a/b" and base "c".
    dir.assign(s, 0, slash == 0 ? 1 : slash);
    base.assign(s, slash + 1, std::string::npos);
  }
}

// Renumbers the views of text above `number` after one of them left.
void subText(Text* text, long number) {
  // View numbers of a text run from 0 up; every view with a higher number moves down one, so
  // removing view 1 of views 0, 1 and 2 turns 2 into 1.
  for (View* v = View::firstView(); v; v = v->nextView())
    if (&v->getText() == text && v->viewNumber() > number) v->renumber(v->viewNumber() - 1);
}

}  // namespace

// ---- construction -----------------------------------------------------------

Text* View::constructText(String const& name) {
  // Reuses the Text of a view already showing the same file, so both views share one text and its
  // edits; otherwise a new Text is made.
  View* other = existText(name);
  return other ? other->text_ : new Text(name);
}

View::View(String const& name, Text* text, TextCursor* cursor)
    : text_(text ? text : constructText(name)), cursor_(cursor ? cursor : new TextCursor(*text_)), flags_(0) {
  registerView();
}

// Used for a command's output: with deferRead, readDone_ stays false and the first activate reads
// the output through readStream.
View::View(String const& command, bool deferRead, Text* text, TextCursor* cursor)
    : text_(text ? text : new Text(command, deferRead)),
      cursor_(cursor ? cursor : new TextCursor(*text_)),
      flags_(0),
      created_(Time::now()),
      readDone_(!deferRead) {
  registerView();
}

void View::registerView() {
  // A cursor not yet tied to a list is bound to the text by assignment.
  if (!cursor_->list()) *cursor_ = *text_;
  // Walks to the last link so the new view goes at the tail.
  View** end = &head;
  while (*end) end = &(*end)->next_;
  *end = this;
  // The number is the count of views before this one, so the first view of a text gets 0 and the
  // second 1; when the second arrives, all labels of the text are redrawn, because getLabel adds
  // numbers only from two views up.
  viewNumber_ = static_cast<int32_t>(text_->nroViews());
  text_->incViews();
  label_ = text_->getTextName();
  if (viewNumber_ == 1) relabelTextViews();
}

View::~View() {
  if (!hidden()) {
    // The position is saved before the window goes, as deActivate does.
    savedLine_ = cursor_->line();
    savedCol_ = cursor_->column();
    unDisplay();
  }
  ZF_ASSERT(text_->nroViews() > 0);
  text_->decViews();
  // Unlinks this view from the process-wide list.
  for (View** p = &head; *p; p = &(*p)->next_)
    if (*p == this) {
      *p = next_;
      break;
    }
  delete cursor_;
  cursor_ = nullptr;
  // The text is shared: while other views remain they are renumbered, and it is deactivated when
  // none of them is shown or relabelled otherwise; the last view to go deletes it.
  if (text_->nroViews() > 0) {
    subText(text_, viewNumber_);
    if (!existActText())
      text_->deActivate();
    else
      relabelTextViews();
  } else {
    text_->deActivate();
    delete text_;
  }
  text_ = nullptr;
}

void View::renumber(long n) { viewNumber_ = static_cast<int32_t>(n); }

// Redraws the border label of each shown view of this text, this one included.
void View::relabelTextViews() {
  for (View* v = head; v; v = v->next_)
    if (v->text_ == text_ && !v->hidden()) v->drawLabel();
}

// A text shown by several views is asked once per view.
void View::preserveChanged() {
  for (View* v = head; v; v = v->next_)
    if (FileText* ft = v->getText().fileText()) ft->preserveIfChanged();
}

// Help views and stream texts are never matched, so a file can be shared only with ordinary file
// views.
View* View::existText(String const& name) {
  if (name.isNull()) return nullptr;
  for (View* v = head; v; v = v->next_)
    if (!v->helpView() && !v->text_->isType(TextStream) && sameFile(v->text_->getTextName(), name)) return v;
  return nullptr;
}

View* View::existActText() const {
  for (View* v = head; v; v = v->next_)
    if (v != this && v->text_ == text_ && !v->hidden()) return v;
  return nullptr;
}

// Different strings match when the base names are equal and both directories stat to the same
// device and inode, e.g. "src/x.c" and "/home/u/src/x.c" seen from /home/u; the file itself is not
// stat'ed, and a failing stat gives false.
bool View::sameFile(String const& a, String const& b) {
  if (a.isNull() || b.isNull()) return false;
  if (a == b) return true;
  std::string da, ba, db, bb;
  splitName(a, da, ba);
  splitName(b, db, bb);
  if (ba != bb) return false;
  struct stat sa, sb;
  if (::stat(da.c_str(), &sa) != 0 || ::stat(db.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// ---- labels and display -------------------------------------------------------

String View::getLabel(bool numbered) const {
  // The number is added only when asked and the text has two or more views, giving e.g. "a.c [1]".
  if (!numbered || text_->nroViews() < 2) return label_;
  return label_ + String(" [") + numText(viewNumber_) + String("]");
}

String View::shownLabel(bool numbered) const { return Window::fromLocale(getLabel(numbered)); }

void View::drawLabel() {
  if (hidden()) return;
  setBorder(isCurrent() ? kBorderCurrent : kBorderOther, shownLabel(true));
  writeStLine();
}

void View::chgLabel(String const& label) {
  label_ = label;
  drawLabel();
}

// Opens inside defViewPar when one is set; wrapping is turned off so long lines are cut at the
// edge.
void View::displayFramed(long row, long col, long height, long width) {
  int border = isCurrent() ? kBorderCurrent : kBorderOther;
  String label = shownLabel(true);
  if (defViewPar)
    display(defViewPar, row, col, height, width, border, label, 0);
  else
    display(row, col, height, width, border, label, 0);
  wrap(false);
}

// Does nothing for a shown view. The cursor returns to the position saved on deactivation, and the
// size is recorded both as current and as original.
void View::activate(long row, long col, long height, long width, bool current) {
  if (!hidden()) return;
  text_->activate();
  cursor_->goTo(savedLine_, savedCol_);
  if (current) flags_ |= FlagCurrent;
  displayFramed(row, col, height, width);
  height_ = orgHeight_ = Window::height();
  width_ = orgWidth_ = Window::width();
  Window* par = defViewPar ? defViewPar : Window::rootWindow();
  // The origin is kept relative to the parent; a negative parent origin counts as 0.
  orgRow_ = Window::orgRow() - std::max(par->orgRow(), 0L);
  orgCol_ = Window::orgCol() - std::max(par->orgCol(), 0L);
  flags_ |= FlagOwnSize;
  actOrigins();
  redraw();
  // Deferred output is read after the first draw, so the frame is on screen while lines arrive.
  if (!readDone_) readStream();
}

// Each '\n' ends a line, '\r' is dropped and a last line without '\n' is added when input ends; a
// key can stop the read after any line.
void View::readStream() {
  reading_ = true;
  {
    // The block closes the pipe before the text is marked unmodified.
    InputPipe in(text_->getTextName(), true, true, 1024);
    std::string raw;
    for (;;) {
      char c = in.getc();
      if (!in.ok()) {
        if (!raw.empty()) appendLine(Text::encodeTabs(String(static_cast<long>(raw.size()), raw.data())));
        break;
      }
      if (c == '\n') {
        appendLine(Text::encodeTabs(String(static_cast<long>(raw.size()), raw.data())));
        raw.clear();
        if (isAborted()) break;
      } else if (c != '\r') {
        raw.push_back(c);
      }
    }
  }
  // Lines read from the command are not counted as unsaved changes.
  text_->resetModif();
  reading_ = false;
  readDone_ = true;
  redraw();
}

void View::deActivate() {
  if (hidden()) return;
  savedLine_ = cursor_->line();
  savedCol_ = cursor_->column();
  unDisplay();
  // The text is deactivated only when no other shown view uses it.
  if (!existActText()) text_->deActivate();
  flags_ &= ~FlagCurrent;
}

void View::setCurrent(bool on) {
  bool was = isCurrent();
  if (on)
    flags_ |= FlagCurrent;
  else
    flags_ &= ~FlagCurrent;
  // The label is redrawn only when the state changes and the view is shown.
  if (!hidden() && was != on) drawLabel();
}

void View::placeCursor() {
  if (hidden()) return;
  goTo(cursor_->line() - topOrigin_, cursor_->column() - colOrigin_);
}

void View::update() {
  if (hidden()) return;
  erase();
  String ext = extension();
  // A scratch cursor walks the rows so the view's own cursor stays put; rows past the end of the
  // text stay blank.
  TextCursor c(*text_);
  for (long r = 0; r < height_; ++r) {
    c.goTo(topOrigin_ + r, 0);
    if (c.valid()) redrawLine(c, ext);
  }
  writeStLine();
}

void View::redraw() {
  update();
  if (fullRedraw) updateOtherViews();
  placeCursor();
}

// Only the cursor's line is drawn here, but other views of the text are updated whole.
void View::redrawCurrLine() {
  if (hidden()) return;
  String ext = extension();
  redrawLine(*cursor_, ext);
  writeStLine();
  updateOtherViews();
  placeCursor();
}

// Each other shown view of the text first recomputes its origins, then redraws; the terminal
// cursor is put back in this view last because drawing moves it.
void View::updateOtherViews() {
  if (text_->nroViews() < 2) return;
  for (View* v = head; v; v = v->next_)
    if (v != this && v->text_ == text_ && !v->hidden()) {
      v->actOrigins();
      v->update();
    }
  placeCursor();
}

// Text after the last dot of the base name: "a.tar.gz" gives "gz", and a name without a dot gives
// a null String.
String View::extension() const {
  std::string d, b;
  splitName(text_->getTextName(), d, b);
  size_t dot = b.rfind('.');
  if (dot == std::string::npos) return String();
  std::string e = b.substr(dot + 1);
  return String(static_cast<long>(e.size()), e.data());
}

// The base class finds no keyword, so no word is decorated.
long View::keyWordAttrib(String const&, String const&) { return -1; }

// Only alphabetic runs are offered as words; each one keyWordAttrib returns an attribute for
// becomes a node, in line order, which the caller deletes.
Decoration* View::getDecoration(char const* line, String& ext) {
  Decoration* first = nullptr;
  Decoration** tail = &first;
  for (long i = 0; line[i];) {
    if (!isAlphaChar(line[i])) {
      ++i;
      continue;
    }
    long s = i;
    while (line[i] && isAlphaChar(line[i])) ++i;
    long a = keyWordAttrib(String(line + s, i - s), ext);
    if (a == -1) continue;
    if (a == static_cast<long>(static_cast<int32_t>(0x80000000))) a = 0x800;
    *tail = new Decoration(s, i - s, static_cast<int32_t>(a));
    tail = &(*tail)->next;
  }
  return first;
}

// Rows outside the window are skipped; the row is erased first so a shorter line leaves no old
// characters.
void View::redrawLine(TextCursor& line, String& ext) {
  long row = line.line() - topOrigin_;
  if (hidden() || row < 0 || row >= height_) return;
  goTo(row, 0);
  eraseEol();
  if (!line.valid()) return;
  bool ctrl = (flags_ & FlagControl) != 0;
  String const& s = line.value();
  long len = s.length();
  Decoration* decos = ctrl ? nullptr : getDecoration(toCharPtr(s), ext);
  // Only columns colOrigin_ up to colOrigin_ + width_ are drawn, e.g. origin 10, width 80 and a
  // 200-column line draw columns 10 to 89.
  long end = std::min(len, colOrigin_ + width_);
  long written = 0;  // attribute in the window
  std::string run;
  long runAttr = 0;
  auto flush = [&]() {
    if (run.empty()) return;
    if (runAttr != written) {
      setAttr(runAttr);
      written = runAttr;
    }
    *this << String(static_cast<long>(run.size()), run.data());
    run.clear();
  };
  TextCursor at(line);
  // zoneLast -1 forces getAttr at the first drawn column; afterwards getAttr is called again only
  // past the end of the zone it reported.
  long zoneAttr = 0, zoneLast = -1;
  goTo(row, 0);
  for (long c = colOrigin_; c < end; ++c) {
    if (c > zoneLast) {
      at.goToCol(c);
      zoneAttr = text_->getAttr(at, zoneLast);
    }
    long a = zoneAttr;
    // The attribute of a column is its zone's attribute plus that of each decoration covering it.
    for (Decoration* d = decos; d; d = d->next)
      if (c >= d->start && c <= d->end) a |= d->attrib;
    char ch = s[c];
    unsigned char out;
    if (ch == '\t') {
      out = ctrl ? 0xAB : ' ';
    } else if (ch == kFill) {
      out = ctrl ? '.' : ' ';
    } else if (static_cast<unsigned char>(ch) < 32) {
      out = kControlMark;
      a |= kLineSet;
    } else {
      out = static_cast<unsigned char>(ch);
    }
    // Equal attributes form one run, so "ab\tc" without attributes is written as one string "ab
    // c", and setAttr is issued only when a run differs from the last attribute written.
    if (a != runAttr) {
      flush();
      runAttr = a;
    }
    run.push_back(static_cast<char>(out));
  }
  flush();
  while (decos) {
    Decoration* n = decos->next;
    delete decos;
    decos = n;
  }
  // Later output in the window starts from attribute 0.
  if (written != 0) setAttr(0);
  // In control mode '$' marks the end of the line when that column is visible: length 10 with
  // origin 0 and width 80 puts it at column 10.
  if (ctrl && len >= colOrigin_ && len < colOrigin_ + width_) {
    goTo(row, len - colOrigin_);
    *this << '$';
  }
}

// The row below the interior is filled, then the position is written at column 7; a message
// follows the position after two spaces, e.g. "12:5" puts it at column 11.
void View::writeStLine(String const& message) {
  if (hidden()) return;
  goTo(height_, 0);
  lines(isCurrent() ? kStatusCurrent : kStatusOther, width_, 0);
  _writeStLine();
  if (flags_ & FlagHelp) {
    goTo(height_, 60);
    *this << "Help";
  }
  if (!message.isNull()) {
    String pos = numText(cursor_->line() + 1) + String(":") + numText(cursor_->column() + 1);
    goTo(height_, 7 + pos.length());
    *this << "  " << message;
  }
  placeCursor();
}

void View::_writeStLine() {
  goTo(height_, 7);
  *this << numText(cursor_->line() + 1) + String(":") + numText(cursor_->column() + 1);
}

String View::msg(String const& key) const {
  if (!msgs) return String("(No message table)");
  return msgs->find(key);
}

void View::chgCtrolMode() {
  flags_ ^= FlagControl;
  redraw();
}

void View::chgHelpMode() {
  flags_ ^= FlagHelp;
  redraw();
}

// Clearing FlagOwnSize lets a later setOrgSize restore the recorded size.
void View::setSize(long row, long col, long height, long width) {
  if (hidden()) return;
  flags_ &= ~FlagOwnSize;
  unDisplay();
  displayFramed(row, col, height, width);
  height_ = Window::height();
  width_ = Window::width();
  // The columns are shown from the first one again whenever the cursor
  // allows: a view made narrower, then wider, shows its lines whole.
  colOrigin_ = 0;
  actOrigins();
  redraw();
}

// The recorded height and width are those the window actually got, not the arguments.
void View::chgOrgSize(long row, long col, long height, long width) {
  setSize(row, col, height, width);
  orgRow_ = row;
  orgCol_ = col;
  orgHeight_ = height_;
  orgWidth_ = width_;
  flags_ |= FlagOwnSize;
}

// Restores the recorded size only after setSize changed it.
void View::setOrgSize() {
  if (flags_ & FlagOwnSize) return;
  setSize(orgRow_, orgCol_, orgHeight_, orgWidth_);
  flags_ |= FlagOwnSize;
}

void View::resize() {
  if (hidden()) return;
  Window::resize();
  height_ = Window::height();
  width_ = Window::width();
  actOrigins();
  redraw();
}

// A move changes no content, so only the status line is written.
void View::move() {
  if (hidden()) return;
  Window::move();
  Window* par = defViewPar ? defViewPar : Window::rootWindow();
  orgRow_ = Window::orgRow() - std::max(par->orgRow(), 0L);
  orgCol_ = Window::orgCol() - std::max(par->orgCol(), 0L);
  actOrigins();
  writeStLine();
}

TextCursor& View::getCursor() const {
  ZF_ASSERT(cursor_ != nullptr);
  return *cursor_;
}

Text& View::getText() const {
  ZF_ASSERT(text_ != nullptr);
  return *text_;
}

bool View::exit(bool) { return !dontExit_; }

// Never waits: a key is read only when one is ready, and a key other than the one compared is
// consumed and lost.
bool View::isAborted() {
  ZF_ASSERT(!hidden());
  if (!keyReady()) return false;
  return getKey() == 129;
}

// The cursor follows the end of the text; the view is redrawn whole only when the origins moved,
// otherwise just the new last line is drawn, and refresh shows each line as it arrives.
void View::appendLine(String const& line) {
  text_->add(line);
  long top = topOrigin_, left = colOrigin_;
  cursor_->goTo(text_->nLines(), 0);
  actOrigins();
  if (top != topOrigin_ || left != colOrigin_) {
    redraw();
  } else if (!hidden()) {
    TextCursor c(*text_);
    c.goTo(text_->nLines() - 1, 0);
    String ext = extension();
    redrawLine(c, ext);
    writeStLine();
  }
  if (!hidden()) refresh();
}

void View::clear() {
  ZF_ASSERT(text_ != nullptr);
  text_->delAll();
  topOrigin_ = colOrigin_ = 0;
  cursor_->goTo(0, 0);
  redraw();
}

// Three cases: the name is already this view's text; the text is shared, another view has the file
// or this text owns no file, so the view moves to another text; or this view's own Text loads the
// file. Returns false only when hidden.
bool View::load(String name) {
  if (hidden()) return false;
  View* other = existText(name);
  if (other && other->text_ == text_) {
    // Already this view's text.
  } else if (other || text_->nroViews() > 1 || ownsNoFile()) {
    // The old text loses this view, is renumbered and is deleted when unused; otherwise it is
    // deactivated if none of its views is shown, and its shown views are relabelled.
    Text* old = text_;
    old->decViews();
    subText(old, viewNumber_);
    cursor_->clear();
    text_ = other ? other->text_ : constructText(name);
    if (old->nroViews() == 0) {
      old->deActivate();
      delete old;
    } else {
      bool shown = false;
      for (View* v = head; v; v = v->next_)
        if (v != this && v->text_ == old && !v->hidden()) shown = true;
      if (!shown) old->deActivate();
      for (View* v = head; v; v = v->next_)
        if (v != this && v->text_ == old && !v->hidden()) v->drawLabel();
    }
    // Joins the new text with the next number, as registerView does.
    viewNumber_ = static_cast<int32_t>(text_->nroViews());
    text_->incViews();
    text_->activate();
    *cursor_ = *text_;
  } else {
    text_->setFile(name, true);
  }
  label_ = text_->getTextName();
  topOrigin_ = colOrigin_ = 0;
  cursor_->goTo(0, 0);
  relabelTextViews();
  redraw();
  return true;
}

void View::reload() {
  text_->setFile(text_->getTextName(), true);
  // The lines on the screen are the old ones: draw the new (other views of
  // the text too).
  actOrigins();
  redraw();
}

// A null view is ignored; the last file view of a file text has rmFiles called on the text before
// the view is deleted.
void View::deleteView(View* v) {
  if (!v) return;
  if (v->fileView() && v->text_->nroViews() == 1 && v->text_->fileText()) v->text_->fileText()->rmFiles();
  delete v;
}

// Grows from the cursor column both ways over word characters: "foo_bar(x)" with the cursor on 'b'
// gives 0 and 6. False when the cursor is off the line or on a non-word character.
bool View::findTokenBounds(long& first, long& last) {
  first = last = -1;
  if (!cursor_->valid()) return false;
  String const& s = cursor_->value();
  long c = cursor_->column();
  if (c >= s.length() || !isWordChar(s[c])) return false;
  first = last = c;
  while (first > 0 && isWordChar(s[first - 1])) --first;
  while (last + 1 < s.length() && isWordChar(s[last + 1])) ++last;
  return true;
}

// The mark is set for one refresh, then removed and the line redrawn, so the token only flashes.
void View::highlightToken(long first, long last) {
  TextCursor a(*cursor_), b(*cursor_);
  a.goToCol(first);
  b.goToCol(last);
  text_->setAttr(a, b, AttrDisplayMark);
  redrawCurrLine();
  refresh();
  text_->delAttr(a, b, AttrDisplayMark);
  redrawCurrLine();
}

String View::getToken() {
  long first, last;
  if (!findTokenBounds(first, last)) return String();
  highlightToken(first, last);
  return String(cursor_->value(), last + 1)(first);
}

// ---- origins and movement -----------------------------------------------------

bool View::actTopOrigin() {
  // A cursor above the window makes its line the top row.
  if (cursor_->line() >= topOrigin_) return false;
  topOrigin_ = std::max(cursor_->line(), 0L);
  return true;
}

bool View::actBotOrigin() {
  if (height_ <= 0 || cursor_->line() < topOrigin_ + height_) return false;
  topOrigin_ = cursor_->line() - height_ + 1;
  return true;
}

// Column 100 with width 80 and origin 0 gives origin 21.
bool View::actColOrigin() {
  long c = cursor_->column();
  if (c < colOrigin_) {
    colOrigin_ = c;
    return true;
  }
  if (width_ > 0 && c >= colOrigin_ + width_) {
    colOrigin_ = c - width_ + 1;
    return true;
  }
  return false;
}

bool View::actOrigins() {
  // All three are evaluated first, so no adjustment is skipped by short-circuiting.
  bool a = actTopOrigin();
  bool b = actBotOrigin();
  bool c = actColOrigin();
  return a || b || c;
}

void View::endMove(bool moved) {
  if (hidden()) return;
  if (moved)
    redraw();
  else
    writeStLine();
}

// When the top moved by exactly one line and the columns did not, the window is scrolled and only
// the cursor's line drawn; any other change goes through endMove.
void View::actCurrLine(long n) {
  long top = topOrigin_, left = colOrigin_;
  cursor_->goTo(cursor_->line() + n);
  actOrigins();
  if (hidden()) return;
  long d = topOrigin_ - top;
  if (left == colOrigin_ && (d == 1 || d == -1)) {
    scroll(d);
    String ext = extension();
    redrawLine(*cursor_, ext);
    writeStLine();
  } else {
    endMove(d != 0 || left != colOrigin_);
  }
}

// The cursor may go below the text until the last line reaches the top row: 100 lines and height
// 20 give 118; an empty text counts as one line.
long View::lastReachable() const { return std::max(text_->nLines(), 1L) + height_ - 2; }

void View::cursDown(long n) {
  if (cursor_->line() + n > lastReachable()) {
    beep();
    return;
  }
  actCurrLine(n);
}

void View::cursUp(long n) {
  if (cursor_->line() - n < 0) {
    beep();
    return;
  }
  actCurrLine(-n);
}

void View::cursLeft(long n, bool) {
  if (cursor_->line() == 0 && cursor_->column() == 0) {
    beep();
    return;
  }
  // Beeps only at the very start of the text; otherwise moveCol is asked to move left n columns.
  cursor_->moveCol(-n, true);
  endMove(actOrigins());
}

void View::cursRight(long n, bool) {
  // No bound is checked to the right.
  cursor_->goToCol(cursor_->column() + n);
  endMove(actOrigins());
}

// Each step skips the rest of the current word, then non-word characters across line ends: "ab cd"
// from column 0 gives column 3. With no later word the result is the end of the last line.
bool View::findNextWord(long n, long& line, long& col) const {
  line = col = -1;
  if (!cursor_->valid()) return false;
  TextCursor c(*cursor_);
  long l = c.line(), k = c.column();
  long last = text_->nLines() - 1;
  for (long i = 0; i < n; ++i) {
    String const* s = &c.value();
    while (k < s->length() && isWordChar((*s)[k])) ++k;
    for (;;) {
      while (k < s->length() && !isWordChar((*s)[k])) ++k;
      if (k < s->length()) break;
      if (l >= last) {
        line = l;
        col = s->length();
        return true;
      }
      c.goTo(++l, 0);
      s = &c.value();
      k = 0;
    }
  }
  line = l;
  col = k;
  return true;
}

// The start column is clamped to the line length. From column 4 of "ab cd" the result is column 3,
// the start of the current word; from column 3 it is 0. At the start of the text the result is 0,
// 0.
bool View::findPrevWord(long n, long& line, long& col) const {
  line = col = -1;
  if (!cursor_->valid()) return false;
  TextCursor c(*cursor_);
  long l = c.line(), k = std::min(static_cast<long>(c.column()), c.value().length());
  for (long i = 0; i < n; ++i) {
    // Back over non-word characters (line ends included) to a word's end.
    for (;;) {
      if (k > 0 && isWordChar(c.value()[k - 1])) break;
      if (k > 0) {
        --k;
        continue;
      }
      if (l == 0) {
        line = col = 0;
        return true;
      }
      c.goTo(--l, 0);
      k = c.value().length();
    }
    while (k > 0 && isWordChar(c.value()[k - 1])) --k;
  }
  line = l;
  col = k;
  return true;
}

// A negative count moves the other way.
void View::wordRight(long n) { n < 0 ? wordLeft(-n) : moveToWord(n, true); }

void View::wordLeft(long n) { n < 0 ? wordRight(-n) : moveToWord(n, false); }

void View::moveToWord(long n, bool forward) {
  long l, c;
  bool found = forward ? findNextWord(n, l, c) : findPrevWord(n, l, c);
  // Beeps when nothing is found or the cursor would not move.
  if (!found || (l == cursor_->line() && c == cursor_->column())) {
    beep();
    return;
  }
  goCursor(l, c, false);
}

void View::goFirstNonSp() {
  cursor_->goToCol(cursor_->goFirstNonSp());
  endMove(actOrigins());
}

void View::goToBegOfFile() {
  cursor_->goTo(0, 0);
  topOrigin_ = colOrigin_ = 0;
  redraw();
}

void View::goToEndOfFile() {
  // The last line goes on the bottom row: 100 lines and height 20 give top 80.
  long last = std::max(text_->nLines() - 1, 0L);
  cursor_->goTo(last, 0);
  topOrigin_ = std::max(last - height_ + 1, 0L);
  colOrigin_ = 0;
  redraw();
}

void View::goToBegOfScreen() {
  cursor_->goTo(topOrigin_);
  endMove(actOrigins());
}

void View::goToMiddleOfScreen() {
  // Height 20 puts the cursor 9 rows below the top.
  cursor_->goTo(topOrigin_ + (height_ - 1) / 2);
  endMove(actOrigins());
}

void View::goToEndOfScreen() {
  cursor_->goTo(topOrigin_ + height_ - 1);
  endMove(actOrigins());
}

// Cursor and top advance by n pages, the top capped at the last line; past lastReachable the
// cursor stops there, the last line becomes the top and the terminal beeps.
void View::pageDown(long n) {
  long step = n * height_;
  long target = cursor_->line() + step;
  long lastLine = std::max(text_->nLines() - 1, 0L);
  if (target > lastReachable()) {
    cursor_->goTo(lastReachable());
    topOrigin_ = lastLine;
    beep();
  } else {
    cursor_->goTo(target);
    topOrigin_ = std::min(topOrigin_ + step, lastLine);
  }
  actOrigins();
  redraw();
}

void View::pageUp(long n) {
  long step = n * height_;
  long target = cursor_->line() - step;
  if (target < 0) {
    cursor_->goTo(0);
    topOrigin_ = 0;
    beep();
  } else {
    cursor_->goTo(target);
    topOrigin_ = std::max(topOrigin_ - step, 0L);
  }
  actOrigins();
  redraw();
}

void View::goCursor(long line, long col, bool center) {
  if (line < 0) line = 0;
  cursor_->goTo(line, col);
  bool moved;
  if (center && (line < topOrigin_ || line >= topOrigin_ + height_)) {
    topOrigin_ = std::max(line - height_ / 2, 0L);
    actColOrigin();
    moved = true;
  } else {
    moved = actOrigins();
  }
  endMove(moved);
}

// Makes a 1-based line range: last -1 means the last line, a reversed range is swapped and both
// ends are clamped to 1..count. With 50 lines, 70 and -1 give 50 and 50; an empty text gives 0 and
// 0.
void View::adjustRanges(long& first, long& last) const {
  long count = text_->nLines();
  if (last == -1) last = count;
  if (first > last) std::swap(first, last);
  if (first < 1) first = 1;
  if (last < 1) last = 1;
  if (first > count) first = count;
  if (last > count) last = count;
}
