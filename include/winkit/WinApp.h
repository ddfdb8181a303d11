// WinApp: the frame of a full-screen toolkit application.
//
// It owns the menu bar, the four key bindings (application, default
// editable view, help view, special keys), the desktop of views, a
// background window between the menu bar and the bottom line, the working
// directory and, process-wide, the clipboard. An application derives from
// it, fills the menu bar in loadMenus, may add bindings in bindCmds, and
// calls init and then execute.
//
// Key loop (sense): a key code is built from bytes; prefix keys (154, 155)
// shift into the high byte, so two prefixes in a row keep only the last.
// States: normal -> help key (148) -> help mode (the current view marked)
// -> a bound key shows that command's help and runs nothing, or the help key
// again -> normal. The leave key (155 'x' / 'X'), a menu item of value -4
// or a SIGTERM / SIGINT (delivered as the leave key) ends the loop, once
// every changed text was saved or given up: for each one a question offers
// to save it (yes), discard it (no) or stay (cancel). In help mode the leave
// key and a menu's item show their help instead. A hangup of the terminal
// ends the loop at once, the changed texts kept in their preserve files.
#pragma once

#include <winkit/HelpView.h>

#include <zfound/String.h>

class CmdBinding;
class Desktop;
class EditableView;
class MsgTable;
class PullDownMenu;
class StrHistory;
class StringList;
class View;
class Window;
class ZqlApp;

class WinApp : public HelpLabelSource {
public:
  explicit WinApp(String const& name);
  WinApp(WinApp const&) = delete;
  WinApp& operator=(WinApp const&) = delete;
  ~WinApp() override;

  // Fills the menu bar; nothing here.
  virtual void loadMenus();
  // The key loop; 0 when left.
  virtual long execute();
  // Whether the application may end: every changed text of the desktop is
  // saved or given up after asking; false when the user chose to stay or a
  // save failed (it is shown). A text without a file is saved under a name
  // asked for (the registered command "FileSaveAs"); no name given, it stays.
  bool mayLeave();
  // Asks what becomes of the changed text of `v` before a command gives it
  // up (leaving, closing its view, loading another text into it): Yes saves
  // it (under a name asked for when it has no file), No gives the changes
  // up, Cancel keeps them. True when the command may go on: the text is
  // saved, given up, or had no changes; false when the user chose to keep
  // it or the save failed (it is shown). `question` is the key of the
  // question's text in the catalogue's section "disp".
  bool askToKeep(EditableView* v, char const* question);
  // Fills the bindings (the frame's defaults; applications add theirs).
  virtual void bindCmds();
  // The terminal hung up: every changed text's preserve file is written and
  // kept, to be offered back the next time (an application keeps more of
  // its own work, after the frame's).
  virtual void keepWork();
  // Offers back, one question each, the work that editors which ended
  // without saving left in preserve files (FileText::leftBehind): Yes puts
  // it in a view of its file (restoreLeftBehind), No throws it away,
  // Cancel keeps it for the next time. The key loop does so once, first.
  void offerLeftBehind();
  // Shows the file `file` (a view showing it, else openFile) with the lines
  // kept in `preserve` in place of the file's.
  virtual void restoreLeftBehind(String const& file, String const& preserve);
  // After a view was shown: says in a box when its file is held by another
  // editor (then it is read-only here).
  void sayIfBusy(EditableView* v);
  // The "help" text and the "disp" label of a command name (the highest
  // String when there is none).
  virtual String getHlpContents(String const& name);
  String getHlpLabel(String const& name) override;
  // Hooks of the file commands; nothing here.
  virtual void newFile(String const& name);
  virtual void openFile(String const& name);
  virtual void loadFile(String const& name);
  virtual void saveFile(String const& name);
  virtual ZqlApp* zqlApp();

  // bindCmds, loadMenus, then the menu bar shown; true.
  bool init();

  Desktop* getDesktop() const;
  CmdBinding* getAppBinding() const;
  CmdBinding* getDefViewBinding() const;
  CmdBinding* getHlpBinding() const;
  CmdBinding* getSpecialKeyBinding() const;
  PullDownMenu* getMenuBar() const { return menuBar_; }
  Window* getBackground() const { return background_; }
  String const& getWorkingDir() const { return workingDir_; }
  // Makes `dir` the directory the selectors start in.
  void setWorkingDir(String const& dir) { workingDir_ = dir; }

  // Gives `v` the binding `b` (null: the default view binding) and adds it
  // to the desktop; true when added. On false `v` has been deleted.
  bool addView(View* v, CmdBinding* b, long row, long col, long height, long width);
  // Shows the help of a command name: its open help view made current, or a
  // new one; a box when there is no help.
  void addHelpView(String const& name);
  // A one-line question on the bottom line; 0 with `result` set, -1 when
  // cancelled.
  long dialogLine(String const& prompt, String& result, StrHistory* history);
  // The next key byte (from the current view when views are displayed).
  unsigned char getKey();
  // Reads one event: its code, or -1 to leave; `key` holds the key code.
  long sense(unsigned short& key);
  // The command bound to an event (view binding first), -1 when unbound.
  long getCmdId(long event);
  void beep();

  // Texts of the catalogue "winapp". A command's name text in "disp" marks
  // with "~" the letter that chooses it in a menu, unless that is the first
  // (a text starting with "~" refers to another key); the help labels come
  // without the mark.
  static String wappMsg(String const& key);
  static String wappErrMsg(String const& key);
  static String wappDispMsg(String const& key);
  static String wappHlpMsg(String const& key);
  static String wappHlpLabelMsg(String const& key);
  // A text without its menu letter's mark ("~").
  static String withoutMark(String const& text);
  // The name of a key as a menu item shows it beside its text: a blank and
  // the key's name; for a two-byte key a blank, the prefix's name, a blank
  // and the second key's name (or its letter). Empty for no key (-1, or a
  // command's code without a key).
  static String menuKeyText(long code);

  // The lines cut or copied by the block commands, shared by all views.
  static StringList* clipboard;

  // Lays the frame out again for the screen's present size: the background,
  // the menu bar and the desktop's views (tiled). Run at once when the
  // screen changes size, also while a dialog or a command waits for a key:
  // the layer keeps such a dialog in front. An application with windows of
  // its own that follow the screen lays them out after the frame's.
  virtual void fitScreen();

private:
  // Saves `v` under a name the user gives; false when it was not saved.
  bool saveUnderName(EditableView* v);
  // The current view when the desktop has displayed views, else null.
  View* displayedView() const;
  // Fills the background window with its shade.
  void paintBackground();
  // The layer's resize hook: lays the frame out at once.
  static void screenResized();
  // A character typed that the set does not hold: the current view's
  // status line names it.
  static void charRefused(long codePoint);

  Window* background_ = nullptr;
  Desktop* desktop_ = nullptr;
  String workingDir_;
  PullDownMenu* menuBar_ = nullptr;
  CmdBinding* appBinding_ = nullptr;
  CmdBinding* defViewBinding_ = nullptr;
  CmdBinding* helpBinding_ = nullptr;
  CmdBinding* specialKeyBinding_ = nullptr;
  static WinApp* resizeTarget_;  // the frame told of screen resizes
  bool offered_ = false;         // the work left behind was offered

  static MsgTable* wappMsg_;
  static MsgTable* wappErrMsg_;
  static MsgTable* wappDispMsg_;
  static MsgTable* wappHlpMsg_;
  static MsgTable* wappHlpLabelMsg_;
};

// Links the toolkit's build stamp into the program: the library "libwinkit"
// registers with its build text once.
void foolink();
