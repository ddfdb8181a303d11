// Editing a text: writing it back byte for byte, region copy, insertion and
// deletion, and the cursor primitives that keep the tab layout (each tab at
// the last column of its stop, preceded by the fill bytes that reach it).
#include <winkit/EditText.h>
#include <winkit/FileStore.h>

#include <zfound/CharClass.h>

#include <algorithm>
#include <cerrno>

namespace {

// The byte that pads the columns in front of a tab up to its stop.
constexpr char kFill = 0x1F;
// A column past the end of any line.
constexpr long kLineEnd = String::kMaxLength + 1;

// Never below zero, so it can be used directly as a count of tabs to lay out.
long tabsIn(String const& s) { return std::max(s.count('\t'), 0L); }

int cmpPos(long l1, long c1, long l2, long c2) {
  if (l1 != l2) return l1 < l2 ? -1 : 1;
  if (c1 != c2) return c1 < c2 ? -1 : 1;
  return 0;
}

// A line that does not exist counts as empty.
long lineLength(Text& t, long line) {
  ListNode* n = t.nodeAt(line);
  return n ? static_cast<StringN*>(n)->str.length() : 0;
}

}  // namespace

// ---- EditableText ---------------------------------------------------------

EditableText::EditableText(String const& name) : Text(name) { type_ |= TextEditable; }

EditableText::EditableText() { type_ |= TextEditable; }

EditableText::EditableText(String const& command, bool deferRead) : Text(command, deferRead) { type_ |= TextEditable; }

void EditableText::deActivate() {
  bool wasActive = active_;
  Text::deActivate();
  // The type falls back to TextEditable only when this call actually made the text inactive.
  if (wasActive && !active_) type_ = TextEditable;
}

// Unchanged lines are written with the exact bytes and line end they were read with. A line counts
// as unchanged when it still shares its character buffer with the recorded line and its written
// form matches. Any other line gets its written form and the text's usual end. The last line gets
// no end when the file had no final newline.
std::string EditableText::fileBytes() {
  std::string data;
  std::string const usualEnd = crlf_ ? "\r\n" : "\n";
  TextCursor c(*this);
  // Carries attribute state from one line to the next while writing.
  int32_t prev = 0;
  for (c.goToFirst(); c.valid(); ++c) {
    String line = writtenForm(c, prev);
    auto form = forms_.find(c.node());
    bool asRead =
        form != forms_.end() && toCharPtr(form->second.line) == toCharPtr(c.value()) && form->second.written == line;
    if (asRead)
      data += form->second.content;
    else if (!line.isNull())
      data.append(toCharPtr(line), static_cast<size_t>(line.length()));
    if (c.isLast() && !finalNewline_) continue;
    data += asRead && !form->second.end.empty() ? form->second.end : usualEnd;
  }
  return toFileSet(data);
}

bool EditableText::store() {
  // Any copy kept from an earlier failure is dropped before every attempt.
  keptCopy_ = String();
  if (!active_) {
    errNo_ = EINVAL;
    return false;
  }
  // A text holding a cut or refused line is never written, because its bytes would not match the
  // file.
  if (cutLine_ != 0) {
    errNo_ = EFBIG;
    return false;
  }
  if (refusedLine_ != 0) {
    errNo_ = EILSEQ;
    return false;
  }
  std::string data = fileBytes();
  winkit_store::Outcome r =
      winkit_store::storeFile(name_.isNull() ? std::string() : std::string(toCharPtr(name_)), data);
  if (r.err != 0) {
    errNo_ = r.err;
    // On failure, the bytes that storeFile hands back are kept in keptCopy_.
    keptCopy_ = r.copy.empty() ? String() : String(static_cast<long>(r.copy.size()), r.copy.data());
    return false;
  }
  markStored();
  return true;
}

void EditableText::markStored() {
  errNo_ = 0;
  keptCopy_ = String();
  stored_ = true;
  type_ = TextEditable;
  resetModif();
}

// Inserts lines at the cursor and leaves it at the start of the insertion. The first line goes in
// at the cursor. With more lines, the original line is split after the first one's text, the last
// line is put before that tail, and the middle lines are added between. Tab fills are then laid
// out again on every touched line, and attributes are encoded over the whole span.
bool EditableText::insertText(StringList& lines, EditableTextCursor& at) {
  if (at.list() != this) return false;
  if (lines.size() == 0) return true;
  long l0 = at.line(), c0 = at.column();
  String first = lines.first();
  at.makeLine();
  // Fill bytes left of the cursor become spaces, so the following tab can be laid out again after
  // insertion.
  at.delFillTabs();
  at.insRaw(first);
  // Marks the end of the inserted characters; it follows later edits.
  TextCursor end(at);
  end.goToCol(c0 + first.length());
  if (lines.size() == 1) {
    // The inserted tabs plus the first original tab after them, which the insertion shifts.
    at.reAssignNextTab(c0, tabsIn(first) + 1);
    encodeAttrs(l0, c0, end.line(), end.column());
    at.goTo(l0, c0);
    return true;
  }
  at.goToCol(end.column());
  at.insNewLine(false);
  String last = lines.last();
  at.goToCol(0);
  at.insRaw(last);
  end = at;
  end.goToCol(last.length());
  StringListCursor li(lines);
  // The list's first and last entries are already placed, so only the ones between are added.
  for (++li; li.valid() && li.order() < lines.size() - 1; ++li) at.ins(li.value());
  at.goToCol(0);
  at.reAssignNextTab(0, tabsIn(last) + 1);
  EditableTextCursor mid(at);
  for (long l = l0 + 1; l < at.line(); ++l) {
    mid.goTo(l, 0);
    mid.reAssignNextTab(0, tabsIn(mid.value()));
  }
  mid.goTo(l0, c0);
  mid.reAssignNextTab(c0, tabsIn(first) + 1);
  encodeAttrs(l0, c0, end.line(), end.column());
  at.goTo(l0, c0);
  return true;
}

// Copies decoded text from from up to to, one entry per line. An invalid to means the end of the
// text. A single-line range from (2,3) to (2,7) with inclusiveEnd has cEnd 8 and copies 5
// characters. Empty, reversed or foreign ranges return false.
bool EditableText::getRegion(StringList& out, TextCursor const& from, TextCursor const& to, bool inclusiveEnd) {
  if (from.list() != this || to.list() != this || !from.valid() || size() == 0) return false;
  long l2, cEnd;  // cEnd: the column after the last one copied
  if (!to.valid()) {
    l2 = size() - 1;
    cEnd = lineLength(*this, l2);
    if (cmpPos(from.line(), from.column(), l2, cEnd) >= 0) return false;
  } else {
    if (from.cmp(to) >= 0) return false;
    l2 = to.line();
    cEnd = to.column() + (inclusiveEnd ? 1 : 0);
  }
  int32_t prev = 0;
  TextCursor c(from);
  if (from.line() == l2) {
    out.add(decodeAttrs(c, prev, cEnd - from.column()));
    return true;
  }
  // -1 copies the rest of the line.
  out.add(decodeAttrs(c, prev, -1));
  for (long l = from.line() + 1; l < l2; ++l) {
    c.goTo(l, 0);
    out.add(decodeAttrs(c, prev, -1));
  }
  c.goTo(l2, 0);
  out.add(decodeAttrs(c, prev, cEnd));
  return true;
}

bool EditableText::delRegion(EditableTextCursor& from, TextCursor& to, bool remove, bool exclusiveEnd) {
  if (from.list() != this || to.list() != this || !from.valid() || size() == 0) return false;
  long l2, c2;
  if (!to.valid()) {
    l2 = size() - 1;
    c2 = lineLength(*this, l2) - 1;
    if (cmpPos(from.line(), from.column(), l2, c2 + 1) >= 0) return false;
  } else {
    if (from.cmp(to) >= 0) return false;
    l2 = to.line();
    c2 = to.column();
    if (exclusiveEnd) {
      if (c2 > 0) {
        --c2;
      } else {
        // The end of the line above: its line end belongs to the region.
        --l2;
        c2 = lineLength(*this, l2);
      }
    }
  }
  // An empty last line gives c2 of -1, which is clamped to column 0.
  from.delTo(l2, std::max(c2, 0L), true, remove);
  return true;
}

// ---- EditableTextCursor ---------------------------------------------------

void EditableTextCursor::makeLine() {
  // A cursor past the last line gets an empty line to work on.
  if (!node_ && list_) set(String());
}

void EditableTextCursor::setChar(char c) {
  makeLine();
  if (!node_) return;
  if (value().setChar(c, column_)) list_->setModif();
}

char EditableTextCursor::getChar() const { return node_ ? value()[column_] : 0; }

// Inserting stops at the first character insChar refuses, and since insertion runs backwards, the
// part that got in is the string's tail.
void EditableTextCursor::insRaw(String const& s) {
  makeLine();
  for (long i = s.length() - 1; i >= 0; --i)
    if (!insChar(s[i])) break;
}

void EditableTextCursor::insString(String const& s) {
  makeLine();
  if (!node_) return;
  delFillTabs();
  long col = column_;
  insRaw(s);
  reAssignNextTab(col, tabsIn(s) + 1);
}

void EditableTextCursor::delFillTabs() {
  if (!node_) return;
  String& s = value();
  bool changed = false;
  for (long i = std::min(static_cast<long>(column_), s.length()) - 1; i >= 0 && s[i] == kFill; --i) {
    s.setChar(' ', i);
    changed = true;
  }
  if (changed) list_->setModif();
}

// For up to count tabs from column from, resizes the fill run in front of each tab so the tab sits
// on the last column of its stop. With tab size 8, a run starting at column 5 needs 2 fill bytes,
// putting the tab at 7; at 8 it needs 7, putting the tab at 15. The cursor column is restored
// afterwards.
void EditableTextCursor::reAssignNextTab(long from, long count) {
  if (!node_) return;
  long tab = Text::tabSize();
  int32_t saved = column_;
  long pos = std::max(from, 0L);
  for (long k = 0; k < count; ++k) {
    String const& s = value();
    long t = s.index('\t', pos);
    if (t < 0) break;
    long f = t;
    while (f > pos && s[f - 1] == kFill) --f;
    long want = tab - f % tab - 1;  // fill bytes the run starting at f must hold
    long have = t - f;
    column_ = static_cast<int32_t>(f);
    bool ok = true;
    for (; have > want; --have) delChar();
    for (; have < want && ok; ++have) ok = insChar(kFill);
    // An insChar failure ends the layout, leaving later tabs as they were.
    if (!ok) break;
    pos = f + want + 1;
  }
  column_ = saved;
}

void EditableTextCursor::del() {
  if (!node_) return;
  long line = order_, col = column_;
  Text* t = text();
  if (t) {
    // The line's zones go with it instead of moving onto the next line,
    // those that start past its last character (or on an empty line) too.
    TextCursor a(*this), b(*this);
    a.goToCol(0);
    b.goToCol(kLineEnd);
    t->delAttr(a, b, -1);
  }
  BaseListCursor::del();
  // The cursor returns to the same line and column, which now hold the following line.
  TextCursor::goTo(line, col);
}

// Clamps the range to the line. Characters are removed when remove is set or the range reaches the
// line's end; otherwise they become spaces, so later columns keep their place. The next tab is
// then laid out again.
bool EditableTextCursor::delRange(long first, long last, bool remove) {
  if (!node_) return false;
  long len = value().length();
  first = std::max(first, 0L);
  last = std::min(last, len - 1);
  if (first > last) return false;
  column_ = static_cast<int32_t>(first);
  delFillTabs();
  bool changed = false;
  if (remove || last >= len - 1) {
    changed = delChars(last - first + 1) > 0;
  } else {
    String& s = value();
    for (long i = first; i <= last; ++i) changed |= s.setChar(' ', i);
    if (changed) list_->setModif();
  }
  reAssignNextTab(first, 1);
  column_ = static_cast<int32_t>(first);
  return changed;
}

// Deletes between the cursor and (line, col) in either order. With join and remove both set, a
// range covering a line's end also joins the next line on.
void EditableTextCursor::delTo(long line, long col, bool join, bool remove) {
  long l1 = order_, c1 = column_, l2 = line, c2 = col;
  if (cmpPos(l1, c1, l2, c2) > 0) {
    std::swap(l1, l2);
    std::swap(c1, c2);
  }
  TextCursor::goTo(l1, c1);
  if (!node_) return;
  bool joinBoth = join && remove;
  // A range reaches a line's end when it covers the column after the last
  // character; only then does the line end (and the next line) go with it.
  if (l1 == l2) {
    long len = value().length();
    // A range that covers a whole line and its end deletes the line outright.
    if (joinBoth && c1 == 0 && c2 >= len) {
      del();
      return;
    }
    bool reachedEnd = c2 >= len;
    delRange(c1, c2, remove);
    if (reachedEnd && joinBoth) {
      if (c1 > value().length()) value().setChar(' ', c1 - 1);  // pad up to the cursor
      joinLines();
    }
    column_ = static_cast<int32_t>(c1);
    return;
  }
  // The lines between.
  TextCursor::goTo(l1 + 1, 0);
  // With remove, each del pulls the next line up, so the cursor stays on line l1 + 1; without it,
  // each line is emptied and the cursor steps on.
  for (long l = l1 + 1; l < l2 && node_; ++l) {
    if (remove) {
      del();
    } else {
      delRange(0, value().length() - 1, true);
      TextCursor::goTo(order_ + 1, 0);
    }
  }
  // Once the middle lines are removed, the last line sits directly after the first.
  if (remove) l2 = l1 + 1;
  // The last line up to col.
  TextCursor::goTo(l2, 0);
  bool joinAfter = false;
  if (node_) {
    long lastLen = value().length();
    // The length is read before delRange shortens the line.
    joinAfter = joinBoth && c2 >= lastLen;
    delRange(0, c2, remove);
  }
  // The first line from the cursor on.
  TextCursor::goTo(l1, c1);
  long firstLen = value().length();
  if (c1 < firstLen) delRange(c1, firstLen - 1, remove);
  if (remove) {
    if (c1 > value().length()) value().setChar(' ', c1 - 1);
    joinLines();
    // The second join brings up the line that followed the range, whose line end the range
    // covered.
    if (joinAfter) joinLines();
  }
  column_ = static_cast<int32_t>(c1);
}

// Appends the next line to this one. Cursors on the next line move onto this one, shifted right by
// this line's old length. Refuses without changing anything when the joined line would exceed
// String::kMaxLength.
bool EditableTextCursor::joinLines() {
  if (!node_ || !list_ || node_ == list_->tail()) return false;
  ListNode* nx = node_->next;
  String& cur = value();
  String const& nextLine = static_cast<StringN*>(nx)->str;
  long len = cur.length();
  if (len + nextLine.length() > String::kMaxLength) return false;  // would not fit: nothing lost
  cur += nextLine;
  for (BaseListCursor* o = list_->listCursorHead(); o; o = o->nextCursor()) {
    if (o == this || o->node() != nx) continue;
    o->place(node_, order_);
    if (auto t = dynamic_cast<TextCursor*>(o)) t->goToCol(t->column() + len);
  }
  list_->delNode(nx, order_ + 1);
  column_ = static_cast<int32_t>(len);
  list_->setModif();
  // The joined part's first tab was laid out for column 0; the rest follows it.
  reAssignNextTab(len, 1);
  return true;
}

// On a tab, deletes the fill bytes in front of it, leaving the cursor on the tab at the column
// where the run began.
bool EditableTextCursor::backTab() {
  if (getChar() != '\t') return false;
  while (column_ > 0 && value()[column_ - 1] == kFill) {
    --column_;
    delChar();
  }
  return true;
}

// Overwrites the columns that end at the cursor with s, starting no further left than column 0;
// the cursor ends after the last byte written.
void EditableTextCursor::rebuildTab(String& s) {
  column_ = static_cast<int32_t>(std::max(column_ - s.length(), 0L));
  for (long i = 0; i < s.length(); ++i) {
    setChar(s[i]);
    ++column_;
  }
}

// The line's leading run of fill bytes and space characters, used as the indent for a new line.
String EditableTextCursor::findIndentSpace() const {
  if (!node_) return String();
  String const& s = value();
  long n = 0;
  while (n < s.length() && (s[n] == kFill || isSpaceChar(s[n]))) ++n;
  return n > 0 ? String(s, n) : String();
}

// Splits the line at the cursor and moves to the new line, returning its column. At column 0 of a
// nonempty line, an empty line is inserted instead. Other cursors at or after the split move with
// the tail: with the split at 10 and a 4-byte indent, a cursor at column 12 goes to column 6.
long EditableTextCursor::insNewLine(bool indent) {
  if (!list_) return 0;
  if (!node_) {
    makeLine();
    next(1);
    column_ = 0;
    return 0;
  }
  String& s = value();
  long len = s.length();
  if (column_ == 0 && len > 0) {
    ins(String());
    return 0;
  }
  String prefix = indent ? findIndentSpace() : String();
  long c = column_;
  if (c >= len) {
    if (c > len) s.setChar(' ', c - 1);  // pad up to the cursor
    add(prefix);
  } else {
    delFillTabs();
    String rest(value()(c, len - c));
    value() = String(value(), c);
    add(prefix + rest);
  }
  list_->setModif();
  ListNode* newNode = node_->next;
  long shift = prefix.length() - c;
  for (BaseListCursor* o = list_->listCursorHead(); o; o = o->nextCursor()) {
    if (o == this || o->node() != node_) continue;
    auto t = dynamic_cast<TextCursor*>(o);
    if (!t || t->column() < c) continue;
    o->place(newNode, order_ + 1);
    t->goToCol(t->column() + shift);
  }
  next(1);
  column_ = static_cast<int32_t>(prefix.length());
  reAssignNextTab(column_, 1);
  return column_;
}
