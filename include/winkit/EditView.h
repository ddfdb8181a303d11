// The editable view: the view in which the user types.
//
// Its status line tells what reading its file could not keep: a line cut
// because it is longer than the text model holds (the view is then read
// only and its text is never written), or fill bytes (0x1F) of the file's
// own, which a changed line loses.
//
// It edits its text through an EditableTextCursor, so the tab layout (fill
// bytes 0x1F before each tab up to its stop) holds after every operation.
// Insert mode is view flag 1 and is on when a view is made.
//
// Block states: none (the mark has no text) -> beginBlock/setBlock ->
// marked (the mark is a registered cursor that follows every edit) ->
// delBlock -> none. While marked, showBlock() lays the display attribute
// 0x2000 over the region; that attribute never marks the text modified.
//
// Region rule: a region runs from the earlier of the mark and the cursor to
// the later; the earlier end always belongs to it, the later end only when
// it is the mark.
#pragma once
#include <winkit/EditText.h>
#include <winkit/View.h>

class EditableView : public View {
public:
  // A view of the file `name` (the text of a view showing it, else a new
  // FileText: none for a null name) with an EditableTextCursor unless given.
  explicit EditableView(String const& name, Text* text = nullptr, TextCursor* cursor = nullptr);
  // A stream view over a new stream EditableText unless given.
  EditableView(String const& command, bool deferRead, Text* text = nullptr, TextCursor* cursor = nullptr);
  EditableView(EditableView const&) = delete;
  EditableView& operator=(EditableView const&) = delete;
  ~EditableView() override;

  EditableText* edText() override;
  EditableTextCursor* edCursor() override;
  EditableView* edView() override { return this; }
  bool exit(bool force) override;
  void _writeStLine() override;

  bool inInsMode() const { return (flags_ & FlagInsert) != 0; }
  // True for a text that must not change (the status line says why):
  // reading cut one of its lines, so it could never be written back whole,
  // or another editor holds its file.
  bool isReadOnly() const { return text_->cutLine() != 0 || busyFile(); }
  // Toggles insert mode; rewrites the status line when asked.
  void chgInsMode(bool redrawStatus = true);
  bool isTextMod() const { return text_->modif(); }
  // Writes the text back to its file (never a help view's text).
  bool store();
  // After a store that failed but kept a whole copy of the new text: says in
  // the status line where the copy is. Nothing otherwise.
  void noteKeptCopy();
  // Gives the text the file `name`: false when another view shows that file.
  bool chgFileName(String const& name);
  // True while the text's file is held by another editor: it was read
  // read-only and cannot be written from here (the status line says so).
  bool busyFile() const;

  void insChar(unsigned char c);
  void delChar();
  void tab();
  void backSpace();
  void backTab();
  void insNewLine(bool indent);
  void delLine();
  // A line before the cursor's line; the cursor moves onto it.
  void insLine(String const& line);
  void setLine(String const& line);
  void joinLines();
  void delWord();
  void delEndOfLine();

  // The mark goes to the cursor (beep without a line).
  void beginBlock();
  void setBlock(TextCursor& mark);
  bool hasBlock() const { return block_->list() != nullptr; }
  TextCursor& getBlock() { return *block_; }
  // Removes the display attribute and clears the mark.
  void delBlock(bool redraw);
  // Lays / removes the display attribute over the region and redraws.
  void blockOn(bool redraw);
  void blockOff(bool redraw);
  // Moves the shown region to the current cursor (after a movement).
  void showBlock();
  // Adds / removes bits over the region between mark and cursor.
  void setAttribute(TextCursor& mark, long bits);
  void delAttribute(TextCursor& mark, long bits);
  // The region between mark and cursor as lines with attribute sequences.
  bool getRegion(StringList& out, TextCursor& mark);
  // Deletes (remove) or blanks the region; the cursor goes to its start.
  bool delRegion(TextCursor& mark, bool remove);
  bool insertText(StringList& lines);
  // Inserts the file's lines before the cursor's line; their number.
  long insertFile(String const& name);

protected:
  // The text of a view showing the file, else a new FileText (which holds
  // the file open and locked while it is edited).
  Text* constructText(String const& name) override { return editText(name, nullptr); }
  // An editable text that is no file's (made in memory): loading a file
  // into the view gives it a text of its own for the file.
  bool ownsNoFile() const override;
  static Text* editText(String const& name, Text* given);
  // The region's ends: from, to and whether `to` belongs to it.
  bool regionEnds(TextCursor const& mark, TextCursor& from, TextCursor& to, bool& inclusive) const;
  // Redraws the cursor's line, or the view when an origin moved.
  void redrawAfterEdit();
  // A character refused because its line would pass the longest line
  // (String::kMaxLength): the bell, once for refusals one after the other
  // at one place (a paste may bring thousands), and a note on the status
  // line while the cursor's line is that long.
  void refuseAtLineLimit();

  TextCursor* block_;
  bool limitSaid_ = false;  // a refusal at the longest line was said
  long limitLine_ = -1;     // where the cursor stood then
  long limitCol_ = -1;
};
