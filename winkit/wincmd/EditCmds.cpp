// The editing commands, registered in the order of their table.
//
// Every command works on the desktop's current editable view (the EditCmd
// base beeps in a view that cannot edit).
#include <winkit/EditCmds.h>

#include <winkit/EditView.h>
#include <winkit/WinApp.h>

#include <zfound/CharClass.h>

using winkit_cmd::bindDefault;

ZF_WINCMD_DEFINE(EditInsChar)
ZF_WINCMD_REGISTER(EditInsChar, 0x8F)
ZF_WINCMD_DEFINE(EditInsAsciiChar)
ZF_WINCMD_REGISTER(EditInsAsciiChar, 0x9B23)
ZF_WINCMD_DEFINE(EditDelChar)
ZF_WINCMD_REGISTER(EditDelChar, 0x90)
ZF_WINCMD_DEFINE(EditDelLine)
ZF_WINCMD_REGISTER(EditDelLine, 0x9A64)
ZF_WINCMD_DEFINE(EditDelWord)
ZF_WINCMD_REGISTER(EditDelWord, 0x9A77)
ZF_WINCMD_DEFINE(EditDelEndOfLine)
ZF_WINCMD_REGISTER(EditDelEndOfLine, 0x9A65)
ZF_WINCMD_DEFINE(EditBackSpace)
ZF_WINCMD_REGISTER(EditBackSpace, 0x8D)
ZF_WINCMD_DEFINE(EditEnter)
ZF_WINCMD_REGISTER(EditEnter, 0x84)
ZF_WINCMD_DEFINE(EditAddNewLine)
ZF_WINCMD_REGISTER(EditAddNewLine, 0x9A6F)
ZF_WINCMD_DEFINE(EditInsNewLine)
ZF_WINCMD_REGISTER(EditInsNewLine, 0x9A4F)
ZF_WINCMD_DEFINE(EditJoinLines)
ZF_WINCMD_REGISTER(EditJoinLines, 0x9A6A)
ZF_WINCMD_DEFINE(EditTab)
ZF_WINCMD_REGISTER(EditTab, 0x92)
ZF_WINCMD_DEFINE(EditBackTab)
ZF_WINCMD_REGISTER(EditBackTab, 0x9A8D)
ZF_WINCMD_DEFINE(ChgInsMode)
ZF_WINCMD_REGISTER(ChgInsMode, 0x8F)
ZF_WINCMD_DEFINE(ChgCtrolMode)
ZF_WINCMD_REGISTER(ChgCtrolMode, 0x9A6C)

namespace {

// Marks a tab's fill position in a line: a fill byte just before the cursor puts it inside a tab
// cell, and undoing the deletion of a fill byte puts back a '\t'.
constexpr char kFill = 0x1F;

// n characters of s from `from` (null when there are none).
String piece(String const& s, long from, long n) {
  // Returns null, never a shorter piece, when the range leaves the string. Example: a 5-character
  // s with from 3 and n 3 reaches 6 > 5, so the result is null.
  if (from < 0 || n <= 0 || from + n > s.length()) return String();
  return String(toCharPtr(s) + from, n);
}

// The cursor's line (null without one).
String lineAt(TextCursor const& c) { return c.valid() ? c.value() : String(); }

// The character at col of the cursor's line, 0 past its end or without one.
char charAt(TextCursor const& c, long col) {
  // Callers treat 0 as "no character": delete, backspace and typing check it to tell an edit at or
  // past a line's end from one on a real character.
  if (!c.valid() || col < 0 || col >= c.value().length()) return 0;
  return c.value()[col];
}

// The tab cell before a tab or fill byte at col: the b = col mod tab size
// characters that begin at col - b (null when b is 0).
String tabCell(TextCursor const& c, long col) {
  // Example: with a tab size of 8, col 11 gives b = 3 and the characters at 8..10; col 16 gives b
  // = 0 and null.
  long b = col % Text::tabSize();
  return b > 0 ? piece(lineAt(c), col - b, b) : String();
}

// Does nothing for a null cell. It passes a local copy, so the saved cell stays as recorded
// whatever rebuildTab does with its argument.
void rebuild(EditableTextCursor& c, String const& cell) {
  if (cell.isNull()) return;
  String s(cell);
  c.rebuildTab(s);
}

}  // namespace

// For bool redo methods: with no editable view it returns what cannotEdit() returns. It declares v
// and cur in the calling scope, so it can appear only once per function, and (void)cur keeps
// commands that never use cur free of unused warnings.
#define EDIT_VIEW_OR_FALSE()                \
  EditableView* v = currEdView();           \
  if (!v) return cannotEdit();              \
  EditableTextCursor& cur = *v->edCursor(); \
  (void)cur

// The undo form of the macro above: with no editable view it returns silently.
#define EDIT_VIEW_OR_RETURN()               \
  EditableView* v = currEdView();           \
  if (!v) return;                           \
  EditableTextCursor& cur = *v->edCursor(); \
  (void)cur

// ---- typing -------------------------------------------------------------

bool EditInsChar::redo() {
  EDIT_VIEW_OR_FALSE();
  long col = cur.column();
  // Everything is recorded before insChar changes the line and column, because undo picks one of
  // three cases from these fields.
  insMode_ = v->inInsMode();
  // The character that overwrite mode replaces is kept so undo can restore it. It is 0 past the
  // line's end.
  under_ = charAt(cur, col);
  tabCell_ = charAt(cur, col - 1) == kFill ? tabCell(cur, col) : String();
  linesBefore_ = v->sizeOfText();
  if (cur.line() > linesBefore_ - 1) {
    addLine_ = linesBefore_ > 0 ? linesBefore_ - 1 : 0;
    TextCursor last(cur);
    last.goTo(addLine_);
    addCol_ = lineAt(last).length();
  } else {
    // Inside the text, addCol_ is set only past the line's end, where padding is added. Example: a
    // line of length 4 and column 7 give addCol_ 4; a column within the line gives -1, which marks
    // a plain insert.
    addLine_ = -1;
    long len = lineAt(cur).length();
    addCol_ = col > len ? len : -1;
  }
  v->insChar(key_);
  return true;
}

void EditInsChar::undo() {
  EDIT_VIEW_OR_RETURN();
  // Plain insert: step back over the typed character and delete it, restore an overwritten
  // character unless it was a fill byte or none, then rebuild the tab cell.
  if (addLine_ < 0 && addCol_ < 0) {
    cur.moveCol(-1, false);
    cur.delChar();
    if (!insMode_ && under_ != kFill && under_ != 0) cur.insChar(under_);
    rebuild(cur, tabCell_);
    cur.reAssignNextTab(cur.column(), 1);
  } else if (addLine_ < 0) {
    long col = cur.column();
    cur.delRange(addCol_, col - 1, true);
    cur.goToCol(col - 1);
  } else {
    // The lines typing added go, then the padding it put on the old last line.
    long line = cur.line(), col = cur.column();
    // A separate cursor does the deletions, so cur's line and column stay for the final
    // positioning. Lines come off the end until the count equals linesBefore_.
    EditableTextCursor d(cur);
    while (v->sizeOfText() > linesBefore_) {
      d.goTo(v->sizeOfText() - 1, 0);
      d.del();
    }
    // An empty text had no old last line to trim, and only a line longer than addCol_ has padding
    // to remove.
    if (linesBefore_ > 0) {
      d.goTo(addLine_, 0);
      long len = lineAt(d).length();
      if (len > addCol_) d.delRange(addCol_, len - 1, true);
    }
    cur.goTo(line, col > 0 ? col - 1 : 0);
  }
  // Every undo path edits through the cursor, so the text is marked modified and the view redrawn
  // here.
  v->getText().setModif();
  v->redraw();
}

// ---- deleting -------------------------------------------------------------

bool EditDelChar::redo() {
  EDIT_VIEW_OR_FALSE();
  long col = cur.column();
  ch_ = charAt(cur, col);
  // A tab or fill byte under the cursor also saves the cell before it, so undo can rebuild the
  // tab's layout.
  tabCell_ = (ch_ == '\t' || ch_ == kFill) ? tabCell(cur, col) : String();
  long before = v->sizeOfText();
  v->delChar();
  // The line count dropping shows that delChar joined the next line, as it does when ch_ is 0 at
  // the line's end.
  joined_ = v->sizeOfText() < before;
  // False when nothing changed, for example at the end of the last line.
  return ch_ != 0 || joined_;
}

void EditDelChar::undo() {
  EDIT_VIEW_OR_RETURN();
  long line = cur.line(), col = cur.column();
  if (ch_ != 0) {
    rebuild(cur, tabCell_);
    // A deleted fill byte comes back as a tab. The cursor is then put back at col, since inserting
    // moves it.
    cur.insChar(ch_ == kFill ? '\t' : ch_);
    cur.reAssignNextTab(col, 2);
    cur.goToCol(col);
  } else if (joined_) {
    cur.insNewLine(false);
    cur.goTo(line, col);
  }
  v->getText().setModif();
  v->redraw();
}

bool EditDelLine::redo() {
  EDIT_VIEW_OR_FALSE();
  // Without a line under the cursor, delLine is still called for its beep, and the command reports
  // failure.
  if (!cur.valid()) {
    v->delLine();  // beeps
    return false;
  }
  // The line is kept as stored and passed through Text::decodeTabs when undo inserts it again.
  saved_ = cur.value();
  col_ = cur.column();
  long line = cur.line();
  v->delLine();
  v->goCursor(line, 0, false);
  return true;
}

void EditDelLine::undo() {
  EDIT_VIEW_OR_RETURN();
  long line = cur.line();
  v->insLine(Text::decodeTabs(saved_));
  v->goCursor(line, col_, false);
}

bool EditDelWord::redo() {
  EDIT_VIEW_OR_FALSE();
  col_ = cur.column();
  // The current line and the next one are both saved, because delWord may join them. joined_ tells
  // undo whether the next line must be added back.
  line_ = lineAt(cur);
  TextCursor next(cur);
  next.goTo(cur.line() + 1);
  next_ = lineAt(next);
  long before = v->sizeOfText();
  v->delWord();
  joined_ = v->sizeOfText() < before;
  return true;
}

void EditDelWord::undo() {
  EDIT_VIEW_OR_RETURN();
  // Undo overwrites the cursor's line with the saved copy, so it needs a line there.
  if (!cur.valid()) return;
  cur.value() = line_;
  if (joined_) {
    // A copy cursor adds the saved next line back, leaving cur on the restored line.
    EditableTextCursor n(cur);
    n.add(next_);
  }
  cur.goToCol(col_);
  v->getText().setModif();
  v->redraw();
}

bool EditDelEndOfLine::redo() {
  EDIT_VIEW_OR_FALSE();
  long col = cur.column();
  String line = lineAt(cur);
  // Null when col is at or past the line's end, since the length is then 0 or less, or when there
  // is no line.
  tail_ = piece(line, col, line.length() - col);
  bool had = cur.valid();
  v->delEndOfLine();
  return had && !tail_.isNull();
}

void EditDelEndOfLine::undo() {
  EDIT_VIEW_OR_RETURN();
  if (!cur.valid() || tail_.isNull()) return;
  // Appends the saved tail to what is left of the line and sets the joined line.
  v->setLine(Text::decodeTabs(cur.value() + tail_));
}

bool EditBackSpace::redo() {
  EDIT_VIEW_OR_FALSE();
  line_ = cur.line();
  col_ = cur.column();
  // The character before the cursor is 0 at column 0 or past the line's end.
  ch_ = col_ > 0 ? charAt(cur, col_ - 1) : 0;
  tabCell_ = (ch_ == '\t' || ch_ == kFill) && col_ > 0 ? tabCell(cur, col_ - 1) : String();
  long before = v->sizeOfText();
  v->backSpace();
  // A dropped line count means backSpace joined this line onto the one above.
  joined_ = v->sizeOfText() < before;
  return true;
}

void EditBackSpace::undo() {
  EDIT_VIEW_OR_RETURN();
  if (joined_) {
    cur.insNewLine(false);
    cur.goTo(line_, col_);
  } else if (ch_ == '\t' || ch_ == kFill || ch_ == 0) {
    long col = cur.column();
    rebuild(cur, tabCell_);
    if (ch_ != 0) {
      cur.insChar('\t');
      cur.reAssignNextTab(col, 2);
    }
    cur.goToCol(col + 1);
  } else {
    long col = cur.column();
    cur.insChar(ch_);
    cur.goToCol(col + 1);
  }
  v->getText().setModif();
  v->redraw();
}

// ---- new lines --------------------------------------------------------------

namespace {

// Joins the cursor's line, less its first `count` characters (the
// indentation a new line got), onto the line above.
void unsplit(EditableView* v, long count) {
  EditableTextCursor& cur = *v->edCursor();
  cur.goToCol(0);
  // Removes the indentation the split put on the line first, so backSpace joins only the original
  // text. Example: a new line indented by 4 loses 4 characters, then joins above.
  if (count > 0) cur.delChars(count);
  v->backSpace();
}

}  // namespace

bool EditEnter::redo() {
  EDIT_VIEW_OR_FALSE();
  v->insNewLine(true);
  // After insNewLine(true) the cursor is on the new line, so its column is the indentation that
  // unsplit must remove.
  count_ = v->getCol();
  return true;
}

void EditEnter::undo() {
  EDIT_VIEW_OR_RETURN();
  unsplit(v, count_);
}

bool EditAddNewLine::redo() {
  EDIT_VIEW_OR_FALSE();
  line_ = cur.line();
  col_ = cur.column();
  // Moving to the line's end first means the split adds a line below without carrying any text
  // down.
  v->goCursor(line_, lineAt(cur).length(), false);
  v->insNewLine(true);
  count_ = v->getCol();
  return true;
}

void EditAddNewLine::undo() {
  EDIT_VIEW_OR_RETURN();
  unsplit(v, count_);
  v->goCursor(line_, col_, false);
}

bool EditInsNewLine::redo() {
  EDIT_VIEW_OR_FALSE();
  line_ = cur.line();
  col_ = cur.column();
  // The split happens at the first non-space, so the line's text moves down and cursUp returns to
  // the new line above it.
  v->goFirstNonSp();
  v->insNewLine(true);
  count_ = v->getCol();
  v->cursUp(1);
  return true;
}

void EditInsNewLine::undo() {
  EDIT_VIEW_OR_RETURN();
  // The split moved the line's text down one line; join it back up.
  v->goCursor(line_ + 1, 0, false);
  unsplit(v, count_);
  v->goCursor(line_, col_, false);
}

bool EditJoinLines::redo() {
  EDIT_VIEW_OR_FALSE();
  line_ = cur.line();
  col_ = cur.column();
  long before = v->sizeOfText();
  v->joinLines();
  // True only when joinLines removed a line, for example not on the last line.
  return v->sizeOfText() < before;
}

void EditJoinLines::undo() {
  EDIT_VIEW_OR_RETURN();
  v->insNewLine(false);
  v->goCursor(line_, col_, false);
}

// ---- tabs and modes -----------------------------------------------------------

bool EditTab::redo() {
  EDIT_VIEW_OR_FALSE();
  // Only insert mode edits the line. In overwrite mode a tab is a cursor move of one tab size,
  // which undo reverses with cursLeft.
  inserted_ = v->inInsMode();
  if (inserted_) {
    hadLine_ = cur.valid();
    line_ = lineAt(cur);
    row_ = cur.line();
    col_ = cur.column();
    v->tab();
  } else {
    v->cursRight(Text::tabSize(), false);
  }
  return true;
}

// The inserted tab comes out by putting the line back as it was (a back
// tab would only move over it); a line the tab made goes again.
void EditTab::undo() {
  EDIT_VIEW_OR_RETURN();
  if (!inserted_) {
    v->cursLeft(Text::tabSize(), false);
    return;
  }
  v->goCursor(row_, 0, false);
  if (!cur.valid()) return;
  // The line is restored whole. A line that did not exist before the tab is deleted instead.
  if (hadLine_)
    cur.value() = line_;
  else
    v->delLine();
  v->getText().setModif();
  v->goCursor(row_, col_, false);
  v->redraw();
}

bool EditBackTab::redo() {
  EDIT_VIEW_OR_FALSE();
  String before = lineAt(cur);
  long col = cur.column();
  v->backTab();
  // True only when the column or the line's text changed.
  return cur.column() != col || cmp(lineAt(cur), before) != 0;
}

void EditBackTab::undo() {
  EDIT_VIEW_OR_RETURN();
  v->tab();
}

bool ChgInsMode::redo() {
  EDIT_VIEW_OR_FALSE();
  v->chgInsMode(true);
  return true;
}

void ChgInsMode::undo() {
  EDIT_VIEW_OR_RETURN();
  v->chgInsMode(false);
}

bool ChgCtrolMode::redo() {
  // Switching control mode works in any view, not only an editable one.
  View* v = currView();
  if (!v) return cannotEdit();
  v->chgCtrolMode();
  return true;
}

// Each byte whose entry in the character-class table passes the mask is bound to EditInsChar
// before the default key bindings are made.
void bindEditCmds(CmdBinding* b) {
  // Every printable byte of the set types itself, the last one (0xFF, ÿ)
  // included.
  for (int c = 0; c <= 255; ++c)
    if (_zfx_ctype[c + 1] & 0x57) b->bind(c, EditInsChar::cmdId);
  bindDefault<EditEnter>(b);
  bindDefault<EditAddNewLine>(b);
  bindDefault<EditInsNewLine>(b);
  bindDefault<EditJoinLines>(b);
  bindDefault<EditInsChar>(b);
  bindDefault<EditDelChar>(b);
  bindDefault<EditBackSpace>(b);
  bindDefault<EditDelLine>(b);
  bindDefault<EditDelWord>(b);
  bindDefault<EditDelEndOfLine>(b);
  bindDefault<EditInsAsciiChar>(b);
  bindDefault<EditTab>(b);
  bindDefault<EditBackTab>(b);
  bindDefault<ChgInsMode>(b);
  bindDefault<ChgCtrolMode>(b);
}
