// The command registry and the run of each command base.
#include <winkit/WinCmd.h>

#include <winkit/Desktop.h>
#include <winkit/EditView.h>
#include <winkit/WinApp.h>

#include <zfound/Assert.h>

#include <cstring>

namespace {

// Made on the first registration; a constant-initialised null pointer, so
// registrations from any module's static initialisation find it.
constinit CmdItem* commands = nullptr;

// Allocates the table on first use with kMaxCmds value-initialised items, so each unused slot has
// a null name. The getters below test `commands` directly instead of calling this, so they answer
// "nothing" until the first registration.
CmdItem* table() {
  if (!commands) commands = new CmdItem[WinCmd::kMaxCmds]();
  return commands;
}

// Valid ids are 0 to kMaxCmds - 1; every getter checks this before it indexes the table.
bool inRange(long id) { return id >= 0 && id < WinCmd::kMaxCmds; }

}  // namespace

WinCmd::~WinCmd() = default;

// Slots are filled from the front with no gaps, so the first null name ends the used part. A name
// already present, compared by content, returns its existing id and keeps its old command. A null
// name or a full table gives -1. The name pointer is stored, not copied, so it must outlive the
// table.
long WinCmd::addCmd(char const* name, WinCmd* cmd) {
  if (!name) return -1;
  CmdItem* t = table();
  for (long i = 0; i < kMaxCmds; ++i) {
    if (!t[i].name) {
      t[i].name = name;
      t[i].cmd = cmd;
      return i;
    }
    if (std::strcmp(t[i].name, name) == 0) return i;
  }
  return -1;
}

long WinCmd::registerCmd(char const* name, WinCmd* cmd, long key, long& eventId) {
  long id = addCmd(name, cmd);
  // A nonzero key is the event id itself; otherwise the slot id is tagged with kNoKey. For
  // example, the third registration with key 0 gets 2 | kNoKey. A failed registration gets -1.
  eventId = id < 0 ? -1 : key != 0 ? key : (id | kNoKey);
  // The stored event id is written only when the slot holds this very command. A different command
  // registered under a taken name leaves the slot as it was, even though `eventId` is still set
  // for the caller.
  if (id >= 0 && commands[id].cmd == cmd) commands[id].eventId = eventId;
  return id;
}

WinCmd* WinCmd::getCmd(long id) { return inRange(id) && commands ? commands[id].cmd : nullptr; }

String WinCmd::getName(long id) {
  return inRange(id) && commands && commands[id].name ? String(commands[id].name) : String();
}

long WinCmd::findCmd(char const* name) {
  if (!name || !commands) return -1;
  // The scan can stop at the first empty slot because addCmd never leaves gaps.
  for (long i = 0; i < kMaxCmds && commands[i].name; ++i)
    if (std::strcmp(commands[i].name, name) == 0) return i;
  return -1;
}

long WinCmd::getEventId(long id) { return inRange(id) && commands ? commands[id].eventId : -1; }

// --- view commands ------------------------------------------------------

void ViewCmd::execute(unsigned char key, WinApp* app) {
  ZF_ASSERT_TEXT(app != nullptr, "app != (0)");
  // Must be stored before currView(), which reads app_.
  app_ = app;
  // Without a current view, the command only beeps: key_ is not updated, and neither clear() nor
  // _redo() runs.
  if (!currView()) {
    app->beep();
    return;
  }
  key_ = key;
  clear();
  _redo();
}

// Returns false so that each _redo can end with `return cannotEdit();` after the beep.
bool ViewCmd::cannotEdit() {
  app_->beep();
  return false;
}

// Null when no app is set or the desktop reports no current view.
View* ViewCmd::currView() const { return app_ ? app_->getDesktop()->currentOrNull() : nullptr; }

EditableView* ViewCmd::currEdView() const {
  View* v = currView();
  return v ? v->edView() : nullptr;
}

namespace {

// Runs `move` with a marked block lifted first and laid again from a copy
// of its anchor afterwards, so the region follows the cursor.
template <class F>
bool keepingBlock(EditableView* ev, F move) {
  // The anchor is copied before the block is removed, and the block is laid again after `move`
  // whatever it returns, so the block survives the move.
  if (ev && ev->hasBlock()) {
    TextCursor anchor(ev->getBlock());
    ev->delBlock(false);
    bool r = move();
    ev->setBlock(anchor);
    return r;
  }
  return move();
}

}  // namespace

bool PosCmd::_redo() {
  EditableView* ev = currEdView();
  View* v = currView();
  ZF_ASSERT_TEXT(ev != nullptr || v != nullptr, "(!(eview == (0)) || ( view != (0)))");
  // Records the cursor before the move so that _undo can bring it back.
  line = v->getRow();
  column = v->getCol();
  bool r = keepingBlock(ev, [this] { return redo(); });
  v->writeStLine(String());
  return r;
}

void PosCmd::_undo() {
  View* v = currView();
  ZF_ASSERT_TEXT(v != nullptr, "view != (0)");
  // The command's own undo runs first; the cursor is then returned to the saved spot with any
  // block lifted and laid again.
  undo();
  keepingBlock(currEdView(), [&] {
    v->goCursor(line, column, false);
    return true;
  });
  v->writeStLine(String());
}

bool EdPosCmd::_redo() {
  View* v = currView();
  ZF_ASSERT_TEXT(v != nullptr, "view != (0)");
  // Same as PosCmd, except that the editable view is taken from the asserted view rather than
  // looked up separately.
  line = v->getRow();
  column = v->getCol();
  bool r = keepingBlock(v->edView(), [this] { return redo(); });
  v->writeStLine(String());
  return r;
}

void EdPosCmd::_undo() {
  View* v = currView();
  ZF_ASSERT_TEXT(v != nullptr, "view != (0)");
  undo();
  keepingBlock(v->edView(), [&] {
    v->goCursor(line, column, false);
    return true;
  });
  v->writeStLine(String());
}

bool BlockCmd::_redo() {
  EditableView* ev = currEdView();
  if (!ev) return cannotEdit();
  // A view with no marked block makes this a silent no-op, unlike a missing view, which beeps.
  if (!ev->hasBlock()) return false;
  TextCursor anchor(ev->getBlock());
  line = anchor.line();
  column = anchor.column();
  // The block's start is recorded before the block is removed. If redo fails, the block is put
  // back; on success it stays removed.
  ev->delBlock(true);
  bool r = redo(anchor);
  if (!r) ev->setBlock(anchor);
  return r;
}

void BlockCmd::_undo() {
  EditableView* ev = currEdView();
  ZF_ASSERT_TEXT(ev != nullptr, "view != (0)");
  undo();
  // A fresh cursor on the view's text is moved to the recorded start, so the block comes back even
  // if undo changed the text.
  TextCursor anchor(ev->getText());
  anchor.goTo(line, column);
  ev->setBlock(anchor);
}

bool EditCmd::_redo() {
  EditableView* ev = currEdView();
  // A read-only view is refused with a beep, the same as having no editable view.
  if (!ev || ev->isReadOnly()) return cannotEdit();
  bool marked = ev->hasBlock();
  TextCursor anchor;
  // The value -1 in both fields records "no block was marked", so _undo knows whether to lay one
  // again.
  line = -1;
  column = -1;
  if (marked) {
    anchor = ev->getBlock();
    line = anchor.line();
    column = anchor.column();
    ev->delBlock(true);
  }
  bool r = redo();
  // The block is laid again only when redo failed; a successful edit consumes it.
  if (!r && marked) ev->setBlock(anchor);
  ev->writeStLine(String());
  return r;
}

void EditCmd::_undo() {
  EditableView* ev = currEdView();
  ZF_ASSERT_TEXT(ev != nullptr, "view != (0)");
  undo();
  if (line != -1 || column != -1) {
    TextCursor anchor(ev->getText());
    anchor.goTo(line, column);
    ev->setBlock(anchor);
  }
  ev->writeStLine(String());
}

// --- desktop commands ---------------------------------------------------

void DesktopCmd::execute(unsigned char key, WinApp* app) {
  ZF_ASSERT_TEXT(app != nullptr, "app != (0)");
  app_ = app;
  // Commands that do not allow an empty desktop beep and stop when the desktop holds no views.
  if (!allowEmptyDesktop() && app->getDesktop()->getViews() == 0) {
    app->beep();
    return;
  }
  key_ = key;
  clear();
  _redo();
}
