// The editable view's typing, tab, line and block operations.
//
// Each operation changes the text through the view's EditableTextCursor,
// then moves the cursor and redraws: the cursor's line alone when no origin
// moved and the line count stayed, the whole view otherwise.
#include <winkit/EditView.h>
#include <winkit/FileText.h>

#include <zfound/Assert.h>
#include <zfound/CharClass.h>
#include <zfound/Format.h>
#include <zfound/MsgTable.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace {

// Byte that the tab code writes beside a tab to pad the columns it covers; the edits below handle
// it apart from ordinary characters.
constexpr char kFill = 0x1F;

// Gives a run of n fill bytes: fills(3) gives three, and fills(0) or fills(-1) gives an empty
// string.
String fills(long n) { return n > 0 ? String(n, kFill) : String(); }

}  // namespace

// Runs inside the constructor's initializer list. A given text wins; otherwise another view
// already open on the name lends its text, which must be editable; only when neither exists is a
// new FileText made.
Text* EditableView::editText(String const& name, Text* given) {
  if (given) return given;
  View* other = existText(name);
  if (other) {
    ZF_ASSERT(other->edText() != nullptr);
    return &other->getText();
  }
  return new FileText(name, false);
}

// True only when the text has no file behind it and is neither a stream nor an admin text.
bool EditableView::ownsNoFile() const {
  // (A help view's text carries the stream bit.)
  return text_->fileText() == nullptr && !text_->isType(TextStream | TextAdmin);
}

// Busy means the file text is active and its permission reads PermBusy; the status line reports
// this as TEXTBUSY.
bool EditableView::busyFile() const {
  FileText* ft = text_->fileText();
  return ft != nullptr && ft->isActive() && ft->getFilePerm() == FileText::PermBusy;
}

// Starts in insert mode. The block_ cursor belongs to the view and is deleted in the destructor,
// so each constructor must allocate it.
EditableView::EditableView(String const& name, Text* text, TextCursor* cursor)
    : View(name, editText(name, text), cursor ? cursor : new EditableTextCursor()), block_(new TextCursor()) {
  flags_ |= FlagInsert;
}

// Without a given text, an EditableText is built from the command and the deferRead choice.
EditableView::EditableView(String const& command, bool deferRead, Text* text, TextCursor* cursor)
    : View(command, deferRead, text ? text : new EditableText(command, deferRead),
           cursor ? cursor : new EditableTextCursor()),
      block_(new TextCursor()) {
  flags_ |= FlagInsert;
}

EditableView::~EditableView() { delete block_; }

// Every edit below goes through this, so calling it on a view whose text is not editable trips the
// assertion.
EditableText* EditableView::edText() {
  ZF_ASSERT_TEXT(text_->edText() != nullptr, "text->edText() != ((void *) 0)");
  return text_->edText();
}

EditableTextCursor* EditableView::edCursor() {
  ZF_ASSERT_TEXT(cursor_->edTextCur() != nullptr, "_cursor->edTextCur() != ((void *) 0)");
  return cursor_->edTextCur();
}

// The checks run in order: easyExit_ overrides dontExit_, and an unmodified or stream text may
// always leave. A modified one leaves only when existActText() finds something and either force is
// set or this is not view number 0.
bool EditableView::exit(bool force) {
  if (easyExit_) return true;
  if (dontExit_) return false;
  if (!text_->modif() || text_->isType(TextStream)) return true;
  return existActText() != nullptr && (force || viewNumber_ != 0);
}

namespace {

// A text of the toolkit's catalogue, section "disp".
String dispText(char const* key) {
  // Built on the first call and kept for the rest of the run, so each later lookup reuses the same
  // table.
  static MsgTable* table = new MsgTable(String("winapp"), String("disp"));
  return table->find(String(key));
}

}  // namespace

// After the base line, the mode word goes at column 3 of the bottom row, then at most one note.
void EditableView::_writeStLine() {
  View::_writeStLine();
  goTo(height_, 3);
  *this << (inInsMode() ? "Ins" : "Ovr");
  // What reading the file could not keep, after the position.
  String note;
  // A refusal at the longest line is said until the cursor's line is
  // shorter again.
  if (limitSaid_ && (!cursor_->valid() || cursor_->value().length() < String::kMaxLength)) limitSaid_ = false;
  // Only one note is shown, in this priority: a refusal at the line limit, then a line cut on
  // reading, then a busy file, then fill bytes.
  if (limitSaid_)
    note = doFormat(dispText("LINELIMIT"), static_cast<long>(String::kMaxLength));
  else if (text_->cutLine() != 0)
    note = doFormat(dispText("LINETOOLONG"), text_->cutLine(), static_cast<long>(String::kMaxLength));
  else if (busyFile())
    note = dispText("TEXTBUSY");
  else if (text_->hadFillBytes() && !text_->isType(TextStream | TextAdmin))
    note = dispText("FILLBYTES");
  if (note.isNull()) return;
  String pos = String(std::to_string(cursor_->line() + 1).c_str()) + String(":") +
               String(std::to_string(cursor_->column() + 1).c_str());
  // The note begins two columns after the position, which starts at column 7. With "1:5" it begins
  // at 7+3+2 = 12.
  long at = 7 + pos.length() + 2;
  // The note needs at least three columns inside the width, otherwise it is skipped; a longer note
  // is cut at the right edge.
  if (at + 2 >= width_) return;
  goTo(height_, at);
  *this << (note.length() > width_ - at ? String(note, width_ - at) : note);
}

void EditableView::chgInsMode(bool redrawStatus) {
  // Toggling the flag is the whole state change; only the status line shows it.
  flags_ ^= FlagInsert;
  if (redrawStatus) writeStLine();
}

bool EditableView::store() {
  // A help view's text lives in memory only.
  if (helpView()) return false;
  return edText()->store();
}

void EditableView::noteKeptCopy() {
  EditableText* t = text_->edText();
  if (!t || t->keptCopy().isNull()) return;
  // One line: the name relative to the working directory when it lies there,
  // and, when the line is still too short for it, the name's end.
  std::string copy(toCharPtr(t->keptCopy()), size_t(t->keptCopy().length()));
  // getcwd with a null buffer allocates the result, so it is released with free.
  if (char* cwd = ::getcwd(nullptr, 0)) {
    std::string here = std::string(cwd) + "/";
    std::free(cwd);
    if (copy.compare(0, here.size(), here) == 0) copy.erase(0, here.size());
  }
  long pos = long(std::to_string(cursor_->line() + 1).size() + std::to_string(cursor_->column() + 1).size() + 1);
  // The room left for the name is the width, less 9 plus the digits of the position, less the
  // STORECOPY text formatted with an empty name.
  long room = width_ - (9 + pos) - doFormat(dispText("STORECOPY"), "").length();
  // A name that is too long keeps only its last room-3 characters after "...": room 10 turns a
  // 20-character name into "..." plus its final 7.
  if (room > 3 && long(copy.size()) > room) copy = "..." + copy.substr(copy.size() - size_t(room - 3));
  writeStLine(doFormat(dispText("STORECOPY"), copy.c_str()));
}

bool EditableView::chgFileName(String const& name) {
  // Giving the current file's name again is a success with nothing changed; a name that another
  // view holds is refused.
  if (sameFile(name, text_->getTextName())) return true;
  View* other = existText(name);
  if (other && other != this) return false;
  text_->setFile(name, false);
  chgLabel(name);
  return true;
}

// actOrigins() decides the scope: a whole redraw when the origins moved, otherwise only the
// cursor's line.
void EditableView::redrawAfterEdit() {
  text_->setModif();
  if (actOrigins())
    redraw();
  else
    redrawCurrLine();
}

// ---- typing -------------------------------------------------------------------

void EditableView::insChar(unsigned char uc) {
  char c = static_cast<char>(uc);
  // A typed tab goes through tab(), which pads to the next tab stop.
  if (c == '\t') return tab();
  EditableTextCursor& cur = *edCursor();
  long col = cur.column();
  if (col >= String::kMaxLength) return refuseAtLineLimit();
  if (cur.valid()) {
    // A character that would not fit is refused before anything changes.
    long len = cur.value().length();
    char under = cur.getChar();
    // The growth is worked out before any change. Example: length 5, column 8 gives 8+1-5 = 4.
    // Over a tab it is tabSize in insert mode and 0 in overwrite; over an ordinary character in
    // insert mode it is 1; over a fill byte or in overwrite it is 0.
    long grows = col >= len                        ? col + 1 - len
                 : under == '\t'                   ? (inInsMode() ? Text::tabSize() : 0)
                 : (under != kFill && inInsMode()) ? 1
                                                   : 0;
    if (len + grows > String::kMaxLength) return refuseAtLineLimit();
  }
  // A successful insert clears the refusal, so the next refusal beeps again.
  limitSaid_ = false;
  if (!cur.valid()) {
    cur.makeLine();
    cur.setChar(c);
  } else {
    long len = cur.value().length();
    char under = cur.getChar();
    if (col >= len) {
      cur.setChar(c);
    } else if (under == '\t') {
      cur.delFillTabs();
      if (inInsMode())
        cur.insRaw(fills(Text::tabSize() - 1));
      else
        cur.delChar();
      cur.insChar(c);
    } else if (under == kFill) {
      cur.delFillTabs();
      cur.delChar();
      cur.insChar(c);
    } else {
      if (!inInsMode()) cur.delChar();
      cur.insChar(c);
    }
    // Tab padding after the changed column is recomputed for each single-byte edit.
    cur.reAssignNextTab(col, 1);
  }
  // This is read before the cursor moves. Typing in the view's last visible column (column 79 with
  // width 80 and origin 0) scrolls, so the whole view is redrawn.
  bool lastColumn = col - colOrigin_ >= width_ - 1;
  cur.goToCol(col + 1);
  text_->setModif();
  if (actOrigins() || lastColumn)
    redraw();
  else
    redrawCurrLine();
}

void EditableView::refuseAtLineLimit() {
  // Refusals one after the other at the same place (the rest of a paste)
  // ring once.
  long const line = cursor_->line(), col = cursor_->column();
  // Only the first refusal at a given line and column beeps and rewrites the status line.
  if (limitSaid_ && line == limitLine_ && col == limitCol_) return;
  limitSaid_ = true;
  limitLine_ = line;
  limitCol_ = col;
  beep();
  writeStLine();
}

void EditableView::tab() {
  EditableTextCursor& cur = *edCursor();
  long ts = Text::tabSize();
  long col = cur.column();
  // The next tab stop strictly after the column: with tabSize 8, column 3 goes to 8 and column 8
  // goes to 16.
  long stop = (col / ts + 1) * ts;
  if (!cur.valid()) {
    cur.makeLine();
    // A new line becomes stop-1 fill bytes and a tab, so it is exactly stop bytes long.
    cur.value() = fills(stop - 1) + String("\t");
  } else {
    long len = cur.value().length();
    char under = cur.getChar();
    if (col > len) cur.value().setChar(' ', col - 1);
    if (under == kFill) cur.delFillTabs();
    cur.insRaw(String("\t"));
    cur.reAssignNextTab(col, 2);
  }
  cur.goToCol(stop);
  text_->setModif();
  if (actOrigins())
    redraw();
  else
    redrawCurrLine();
}

void EditableView::delChar() {
  EditableTextCursor& cur = *edCursor();
  if (!cur.valid()) return;
  long col = cur.column();
  long len = cur.value().length();
  if (col >= len) {
    TextCursor next(cur);
    next.goTo(cur.line() + 1, 0);
    // A join that would pass the line limit is refused.
    if (next.valid() && std::max(col, len) + next.value().length() > String::kMaxLength) {
      beep();
      return;
    }
    if (col > len) cur.value().setChar(' ', col - 1);
    cur.joinLines();
    cur.goToCol(col);
    text_->setModif();
    redraw();
    return;
  }
  char under = cur.getChar();
  if (under == '\t') {
    cur.delFillTabs();
    // Over a tab that is followed by a fill byte, tabSize bytes go at once; otherwise just the
    // tab.
    if (cur.value()[col + 1] == kFill && col + 1 < len)
      cur.delChars(Text::tabSize());
    else
      cur.delChar();
  } else if (under == kFill) {
    cur.delFillTabs();
    // Over a fill byte, deletion runs through the next tab. Column 2 with a tab at 5 removes 4
    // bytes; with no tab it removes 1.
    long t = cur.value().index('\t', col);
    cur.delChars(t < 0 ? 1 : t - col + 1);
  } else {
    cur.delChar();
  }
  cur.reAssignNextTab(col, 1);
  cur.goToCol(col);
  redrawAfterEdit();
}

void EditableView::backSpace() {
  EditableTextCursor& cur = *edCursor();
  // Without a line there is nothing to delete, so backspace is only a move left.
  if (!cur.valid()) return cursLeft(1);
  long col = cur.column();
  if (col > 0) {
    cur.goToCol(col - 1);
    // In the blank past the line end there is nothing to delete: only a
    // move, never a join with the next line.
    if (col - 1 >= cur.value().length()) return endMove(actOrigins());
    actOrigins();
    return delChar();
  }
  if (cur.line() == 0) {
    beep();
    return;
  }
  cur.goTo(cur.line() - 1);
  if (!cur.joinLines()) {
    // The joined line would pass the line limit: nothing changes.
    cur.goTo(cur.line() + 1, 0);
    beep();
    return;
  }
  text_->setModif();
  actOrigins();
  redraw();
}

void EditableView::backTab() {
  // Nothing is redrawn or marked modified unless the cursor's backTab reports a change.
  if (edCursor()->backTab()) redrawAfterEdit();
}

void EditableView::insNewLine(bool indent) {
  edCursor()->insNewLine(indent);
  text_->setModif();
  // The horizontal origin is reset before actOrigins() so that it is recomputed for the cursor's
  // new line.
  colOrigin_ = 0;
  actOrigins();
  redraw();
}

void EditableView::delLine() {
  EditableTextCursor& cur = *edCursor();
  if (!cur.valid()) {
    beep();
    return;
  }
  cur.del();
  text_->setModif();
  redraw();
}

void EditableView::insLine(String const& line) {
  EditableTextCursor& cur = *edCursor();
  // Tabs in the given line are encoded before it enters the text.
  String s = Text::encodeTabs(line);
  if (cur.valid()) {
    long l = cur.line();
    cur.ins(s);
    // After the insert, the cursor returns to the line number it was on.
    cur.goTo(l);
  } else {
    cur.set(s);
  }
  text_->setModif();
  actOrigins();
  redraw();
}

void EditableView::setLine(String const& line) {
  edCursor()->set(Text::encodeTabs(line));
  redrawAfterEdit();
}

void EditableView::joinLines() {
  // A refused join, for example one past the line limit, changes nothing and is not redrawn.
  if (edCursor()->joinLines()) {
    actOrigins();
    redraw();
  }
}

void EditableView::delWord() {
  EditableTextCursor& cur = *edCursor();
  if (!cur.valid()) return;
  long line = cur.line(), col = cur.column(), len = cur.value().length();
  long l, c;
  // Without a next word, delete-word does nothing.
  if (!findNextWord(1, l, c)) return;
  // If the next word is on this line, the range up to it is deleted: column 3 with the word at 7
  // deletes 3..6. Otherwise, if text follows the cursor, delete-word acts as
  // delete-to-end-of-line.
  if (l == line) {
    if (c > col) cur.delRange(col, c - 1, true);
  } else if (col < len) {
    return delEndOfLine();
  } else if (l == line + 1) {
    if (col > len) cur.value().setChar(' ', col - 1);
    cur.joinLines();
    // After the join, the next line's bytes begin at col, so its word at c now sits at col+c.
    if (c > 0) cur.delRange(col, col + c - 1, true);
  } else {
    // If the next word is two or more lines down, only the line right below is deleted.
    EditableTextCursor next(cur);
    next.goTo(line + 1, 0);
    next.del();
  }
  cur.goTo(line, col);
  text_->setModif();
  redraw();
}

void EditableView::delEndOfLine() {
  EditableTextCursor& cur = *edCursor();
  if (!cur.valid()) {
    beep();
    return;
  }
  long col = cur.column();
  cur.delRange(col, cur.value().length() - 1, true);
  cur.goToCol(col);
  redrawAfterEdit();
}

// ---- blocks and regions -----------------------------------------------------------

bool EditableView::regionEnds(TextCursor const& mark, TextCursor& from, TextCursor& to, bool& inclusive) const {
  // No region exists when the mark lies in another text, has no line, or sits at the cursor. The
  // region ends are ordered, and the later end counts as inside only when it is the mark.
  if (mark.list() != text_ || !mark.valid() || mark.cmp(*cursor_) == 0) return false;
  bool markFirst = mark.cmp(*cursor_) < 0;
  from = markFirst ? mark : *cursor_;
  to = markFirst ? *cursor_ : mark;
  inclusive = !markFirst;
  return true;
}

void EditableView::setAttribute(TextCursor& mark, long bits) {
  TextCursor from, to;
  bool inclusive;
  if (!regionEnds(mark, from, to, inclusive)) return;
  // An excluded end steps back one column; from column 0 it steps to the last column of the
  // previous line, which is column 0 when that line is empty.
  if (!inclusive) {
    if (to.column() > 0) {
      to.goToCol(to.column() - 1);
    } else {
      to.goTo(to.line() - 1);
      if (!to.valid()) return;
      to.goToCol(std::max(to.value().length(), 1L) - 1);
    }
  }
  // An end beyond the last line is clamped to the text's last column.
  if (!to.valid()) to.goTo(text_->nLines() - 1, std::max(text_->last().length(), 1L) - 1);
  text_->setAttr(from, to, static_cast<int32_t>(bits));
}

void EditableView::delAttribute(TextCursor& mark, long bits) {
  TextCursor from, to;
  bool inclusive;
  if (!regionEnds(mark, from, to, inclusive)) return;
  if (!to.valid()) to.goTo(text_->nLines() - 1);
  // Attribute removal always reaches at least the end of the end line.
  to.goToCol(std::max(to.column(), to.valid() ? to.value().length() : 0L));
  text_->delAttr(from, to, static_cast<int32_t>(bits));
}

void EditableView::blockOn(bool redrawNow) {
  if (!hasBlock()) return;
  // Marks the span between block_ and the cursor for display.
  setAttribute(*block_, AttrDisplayMark);
  if (redrawNow) redraw();
}

void EditableView::blockOff(bool redrawNow) {
  if (text_->nLines() > 0) {
    TextCursor a(*text_), b(*text_);
    // One past the last line's end, so the mark is cleared from the whole text.
    b.goTo(text_->nLines() - 1, std::max(text_->last().length(), 1L));
    text_->delAttr(a, b, AttrDisplayMark);
  }
  if (redrawNow) redraw();
}

void EditableView::showBlock() {
  if (!hasBlock()) return;
  // Clearing before re-marking drops the part of the old span that the cursor's move left outside.
  blockOff(false);
  blockOn(true);
}

void EditableView::beginBlock() {
  if (!cursor_->valid()) {
    beep();
    return;
  }
  // Any earlier block is cleared without a redraw; blockOn then redraws once.
  if (hasBlock()) delBlock(false);
  *block_ = *cursor_;
  blockOn(true);
}

void EditableView::setBlock(TextCursor& mark) {
  if (hasBlock()) delBlock(false);
  *block_ = mark;
  blockOn(true);
}

void EditableView::delBlock(bool redrawNow) {
  if (!hasBlock()) return;
  blockOff(false);
  block_->clear();
  if (redrawNow) redraw();
}

bool EditableView::getRegion(StringList& out, TextCursor& mark) {
  TextCursor from, to;
  bool inclusive;
  if (!regionEnds(mark, from, to, inclusive)) return false;
  return edText()->getRegion(out, from, to, inclusive);
}

bool EditableView::delRegion(TextCursor& mark, bool remove) {
  TextCursor from, to;
  bool inclusive;
  if (!regionEnds(mark, from, to, inclusive)) return false;
  EditableTextCursor start(from);
  // The last argument tells delRegion whether the end is excluded. On success the cursor moves to
  // the region's start.
  bool ok = edText()->delRegion(start, to, remove, !inclusive);
  if (ok) {
    cursor_->goTo(from.line(), from.column());
    text_->setModif();
    actOrigins();
    redraw();
  }
  return ok;
}

bool EditableView::insertText(StringList& lines) {
  bool ok = edText()->insertText(lines, *edCursor());
  if (!ok) return false;
  text_->setModif();
  // A single inserted line with unchanged origins needs only the cursor's line redrawn.
  if (lines.size() == 1 && !actOrigins())
    redrawCurrLine();
  else
    redraw();
  return true;
}

long EditableView::insertFile(String const& name) {
  EditableText file;
  file.setFile(name, false);
  file.activate();
  long n = file.nLines();
  // An empty or unreadable file inserts nothing and reports 0.
  if (n == 0) return 0;
  // A file with a line cut on reading would be written shorter with this text.
  if (file.cutLine() != 0) {
    beep();
    return 0;
  }
  StringList lines;
  TextCursor first(file);
  TextCursor end;  // no line: the end of the text
  end = file;
  end.goTo(n);
  if (!file.getRegion(lines, first, end, false)) return 0;
  EditableTextCursor& cur = *edCursor();
  if (!cur.valid()) cur.makeLine();
  long l0 = cur.line();
  StringListCursor li(lines);
  for (; li.valid(); ++li) cur.ins(li.value());
  // The cursor returns to the line where the insertion began.
  cur.goTo(l0, cur.column());
  // Attributes are re-encoded over the n inserted lines, from l0 to l0+n-1.
  text_->encodeAttrs(l0, 0, l0 + n - 1, String::kMaxLength);
  text_->setModif();
  redraw();
  // Returns the number of lines inserted, so 0 means nothing changed.
  return n;
}
