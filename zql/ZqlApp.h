// ZqlApp: the query tool's windowed application on the toolkit's frame.
//
// The user writes statements in an editor view and runs them with a key;
// results are paged in a window over the editor, messages and errors go to
// a message view below it. Statements entered are kept in a query history;
// the file commands keep the names they were given in two name histories.
// Both live in the directory ".zql" of the user's home directory
// ("queries.hst", "cmds.hst", the toolkit's text form of histories) and are
// read when the application starts and written anew when it ends: each file
// is written beside its old version and renamed over it, so an end that
// fails half-way leaves the old history whole. A file that is there but
// cannot be read (or whose form is refused) is said in the message view and
// never written over.
//
// Life: construction lays out the frame, the two views, asks for the home
// directory's ".zql" when it is missing (without it the program ends with
// status 2 after a box saying so), reads the histories and connects to the
// query engine (without one the program ends with a fatal report). The
// commands reach the application through WinApp::zqlApp().
//
// Server options: the last values the engine accepted (all 0 at start);
// setSrvOpts sends only values that differ from them.
#pragma once

#include "Environ.h"

#include <winkit/WinApp.h>

#include <zfound/String.h>

#include <cstdint>
#include <memory>
#include <vector>

class CmdBinding;
class EditableView;
class ExtStrHistory;
class PoppableMenu;
class StrHistory;
class View;
class ZqlWinInterface;

class ZqlApp : public WinApp {
public:
  // The whole start (see above); the frame is ready for execute().
  explicit ZqlApp(int32_t debug);
  // Writes the histories, then lets the interface and the views go.
  ~ZqlApp() override;

  void loadMenus() override;
  void bindCmds() override;
  String getHlpContents(String const& name) override;
  String getHlpLabel(String const& name) override;
  // Loads the file into the current view and gives it the application's label.
  void loadFile(String const& name) override;
  // A file is shown in the editor view (its text is the file's).
  void openFile(String const& name) override;
  // After the frame's: a statement typed and not sent goes to the history
  // (which is written when the application ends).
  void keepWork() override;
  // The frame's layout, then the results window of a run under way.
  void fitScreen() override;
  ZqlApp* zqlApp() override { return this; }

  ZqlWinInterface& zqlInterface();
  ExtStrHistory& getExtStrHistory();
  View& msgView();

  // Tells the engine each of the three options that differs from the value
  // it last accepted, and reports each answer in the message view.
  void setSrvOpts(bool force, bool warningsAsErrors, SelectMode mode);

  // The directory of the user's histories ("$HOME/.zql").
  static String userDirectory();
  // Why history files could not be written when the application ended
  // (each file and its reason; null when all were): the window mode is gone
  // by the time the program can say it.
  static String const& historyWriteError() { return historyError_; }

private:
  // Makes sure the user's directory exists (asking to create it); false
  // when it cannot be had.
  bool haveUserDirectory();
  void loadHistories();
  void storeHistories();
  // Writes the histories of the application that lives when the process
  // stops from within (a script's EXIT).
  static void stopHook();
  // The event code of a menu item running command `name`: its default key
  // when that key reaches it, else 0x8000 | its id, bound to it here.
  long itemCode(long id);
  // A pull-down menu of `items` (command names; null: a separator line)
  // titled `title` and opened with prefix 155 and `key`; texts of the
  // tool's catalogue where `own` says so.
  void addMenu(String const& title, String const& key, char const* const* items, size_t n, bool own);

  EditableView* editView_ = nullptr;  // the editor made at the start (the user may close it later)
  View* msgView_ = nullptr;
  CmdBinding* msgBinding_ = nullptr;
  ExtStrHistory* queryHst_ = nullptr;
  String queryHstPath_;  // null: not to be written
  String cmdsHstPath_;
  ZqlWinInterface* interface_ = nullptr;
  bool force_ = false;
  bool warningsAsErrors_ = false;
  int32_t selectMode_ = 0;

  StrHistory* fileHst_ = nullptr;    // FileLoad and FileSaveAs
  StrHistory* insertHst_ = nullptr;  // FileInsert
  std::vector<std::unique_ptr<PoppableMenu>> menus_;

  // The editor and messages split (rows and columns from the screen's
  // edges where they follow it).
  struct Split {
    long editRow, editCol, editRowsLess, editColsLess;
    long msgRowsLess, msgCol, msgRows, msgColsLess;
  } split_{};

  static String historyError_;
  static ZqlApp* live_;
};
