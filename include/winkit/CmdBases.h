// The command bases that every command family derives from, the pattern of
// a family's command class, and the families' binding functions. The
// registry and the interface the frame runs commands through are in
// WinCmd.h, one layer below.
//
// The family pattern (every concrete command class C):
//   class C : public PosCmd {               // or another base below
//     ZF_WINCMD_CLASS(C)                    // statics, clone(), id()
//   public:
//     C() = default;
//     explicit C(char const* name);         // the registering constructor
//     bool redo() override; ...
//   };
//   ZF_WINCMD_DEFINE(C)                     // in the family's source: the
//                                           // statics and the static instance
//   C::C(char const* name) { cmdId = WinCmd::registerCmd(name, this, KEY, eventId); }
// KEY is the default key code, or 0 for a command without a key, whose
// eventId becomes cmdId | 0x8000 (a code that no key produces).
//
// Binding functions: each family provides one, binding each command's
// eventId to its cmdId in the family's order:
//   bindPosCmds, bindEditCmds, bindBlockCmds, bindFileCmds, bindDesktopCmds,
//   bindSysCmds (declared below). The help family has none. The frame's
//   defaults (system commands for the application; movement, editing and
//   blocks for views; movement for help views) reach it as FrameBindings.
//
// Invocation: execute stores the key and the application (both overwritten
// at every invocation), then clear() and _redo(). What a redo changes is
// recorded in the command so that the matching undo could reverse that one
// invocation; nothing in the frame calls undo.
#pragma once

#include <winkit/Text.h>
#include <winkit/WinCmd.h>

class View;
class EditableView;

// Commands on the current view. The saved position (line and column, from
// 0) has the meaning each base below gives it; `extra` is the subclass's.
class ViewCmd : public WinCmd {
public:
  // Asserts the application; without a current view it beeps and runs
  // nothing (a menu may reach a view command on an empty desktop).
  void execute(unsigned char key, WinApp* app) override;
  virtual void _undo() = 0;
  virtual WinCmd* clone() = 0;

protected:
  // The desktop's current view / editable view (null: none).
  View* currView() const;
  EditableView* currEdView() const;
  // The answer to a key that edits in a view that cannot edit: a beep and
  // false.
  bool cannotEdit();

  long line = 0;
  long column = 0;
  long extra = 0;
};

// Cursor movement: the saved position is the cursor before the move; a
// marked block keeps its anchor and re-marks up to the new cursor.
class PosCmd : public ViewCmd {
public:
  bool _redo() override;
  void _undo() override;
  void clear() override {}
  void print() override {}
  virtual bool redo() = 0;
  virtual void undo() {}
};

// Movement inside an editable view; as PosCmd, reached through the view.
class EdPosCmd : public ViewCmd {
public:
  bool _redo() override;
  void _undo() override;
  void clear() override {}
  void print() override {}
  virtual bool redo() = 0;
  virtual void undo() {}
};

// Operations on the marked block: the saved position is the anchor. Without
// a block _redo answers false and redo is not called; redo gets a copy of
// the anchor (the mark already removed) and false from it lays the mark
// again.
class BlockCmd : public ViewCmd {
public:
  bool _redo() override;
  void _undo() override;
  void clear() override {}
  void print() override {}
  virtual bool redo(TextCursor& anchor) = 0;
  virtual void undo() = 0;
};

// Text changes: the saved position is the anchor lifted before the change,
// (-1, -1) without a block; false from redo lays the block again.
class EditCmd : public ViewCmd {
public:
  bool _redo() override;
  void _undo() override;
  void clear() override {}
  void print() override {}
  virtual bool redo() = 0;
  virtual void undo() = 0;
};

// Commands on the desktop or the application.
class DesktopCmd : public WinCmd {
public:
  // Asserts the application; when the command needs a view and the desktop
  // has none it only beeps (the key is not stored).
  void execute(unsigned char key, WinApp* app) override;
  virtual void _undo() = 0;
  virtual WinCmd* clone() = 0;
  virtual bool allowEmptyDesktop() = 0;
};

class EmptyDesktopCmd : public DesktopCmd {
public:
  bool _redo() override { return redo(); }
  void _undo() override { undo(); }
  void clear() override {}
  void print() override {}
  bool allowEmptyDesktop() override { return true; }
  virtual bool redo() = 0;
  virtual void undo() = 0;
};

class NoEmptyDesktopCmd : public DesktopCmd {
public:
  bool _redo() override { return redo(); }
  void _undo() override { undo(); }
  void clear() override {}
  void print() override {}
  bool allowEmptyDesktop() override { return false; }
  virtual bool redo() = 0;
  virtual void undo() = 0;
};

// Inside the class body of a command C: its statics, clone() and id().
#define ZF_WINCMD_CLASS(C)                          \
public:                                             \
  static long cmdId;                                \
  static long eventId;                              \
  static C instance;                                \
  WinCmd* clone() override { return new C(*this); } \
  long id() const override { return C::cmdId; }     \
                                                    \
private:

// In the family's source: the constant-initialised statics of C and its
// registered instance (named after the class).
#define ZF_WINCMD_DEFINE(C)       \
  constinit long C::cmdId = -1;   \
  constinit long C::eventId = -1; \
  C C::instance(#C);

// The families' binding functions (each command's eventId to its cmdId).
void bindPosCmds(CmdBinding* binding);
void bindEditCmds(CmdBinding* binding);
void bindBlockCmds(CmdBinding* binding);
void bindFileCmds(CmdBinding* binding);
void bindDesktopCmds(CmdBinding* binding);
void bindSysCmds(CmdBinding* binding);
