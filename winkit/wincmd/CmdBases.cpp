// The run of each command base: what every view and desktop command does
// around its own redo and undo.
#include <winkit/CmdBases.h>

#include <winkit/Desktop.h>
#include <winkit/EditView.h>
#include <winkit/WinApp.h>

#include <zfound/Assert.h>

// --- view commands ------------------------------------------------------

void ViewCmd::execute(unsigned char key, WinApp* app) {
  // Without a current view, the command only beeps and neither clear() nor _redo runs.
  ZF_ASSERT_TEXT(app != nullptr, "app != (0)");
  app_ = app;
  if (!currView()) {
    app->beep();
    return;
  }
  key_ = key;
  clear();
  _redo();
}

// Returns false so that redo can end with return cannotEdit().
bool ViewCmd::cannotEdit() {
  app_->beep();
  return false;
}

// Null until execute has set app_.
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
  // The block is lifted so that moving does not change the region; it is laid again even when move
  // answers false.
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
  // The starting position is saved so that _undo can put the cursor back after the command's own
  // undo.
  line = v->getRow();
  column = v->getCol();
  bool r = keepingBlock(ev, [this] { return redo(); });
  v->writeStLine(String());
  return r;
}

void PosCmd::_undo() {
  View* v = currView();
  ZF_ASSERT_TEXT(v != nullptr, "view != (0)");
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
  // With no block marked there is nothing to do, and it answers false without a beep.
  if (!ev->hasBlock()) return false;
  TextCursor anchor(ev->getBlock());
  line = anchor.line();
  column = anchor.column();
  ev->delBlock(true);
  bool r = redo(anchor);
  // A failed redo lays the block again from the copied anchor.
  if (!r) ev->setBlock(anchor);
  return r;
}

void BlockCmd::_undo() {
  EditableView* ev = currEdView();
  ZF_ASSERT_TEXT(ev != nullptr, "view != (0)");
  undo();
  // Undo lays a fresh anchor at the saved line and column, because the old one was removed.
  TextCursor anchor(ev->getText());
  anchor.goTo(line, column);
  ev->setBlock(anchor);
}

bool EditCmd::_redo() {
  EditableView* ev = currEdView();
  if (!ev || ev->isReadOnly()) return cannotEdit();
  bool marked = ev->hasBlock();
  TextCursor anchor;
  // The pair -1, -1 tells _undo that no block was marked, so none is laid again.
  line = -1;
  column = -1;
  if (marked) {
    anchor = ev->getBlock();
    line = anchor.line();
    column = anchor.column();
    ev->delBlock(true);
  }
  bool r = redo();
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
  // Commands that do not allow an empty desktop only beep when no view exists.
  if (!allowEmptyDesktop() && app->getDesktop()->getViews() == 0) {
    app->beep();
    return;
  }
  key_ = key;
  clear();
  _redo();
}
