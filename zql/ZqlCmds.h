// The windowed query tool's commands: named commands of the toolkit's
// registry, registered at start-up under their class names with their
// default keys (a command without a key gets 0x8000 | its id).
//
//   command        key     needs a view  what it does
//   QueryAdd       0x9A80  yes           adds the editor's text to the query history
//   QueryProcess   0x80    yes           runs the editor's text, rows paged on the screen
//   QueryNext      0x9B85  yes           the next (older) history entry into the editor
//   QueryPrev      0x9B87  yes           the previous (newer) history entry
//   QuerySelector  0x9B73  yes           an entry chosen from the history, inserted
//   QueryClear     0x9B90  no            clears the current view
//   DataSelector   0x9B64  yes           catalogue names chosen in the browser, inserted
//   CfgSrvOpts     none    no            the server options panel
//   CfgVariables   none    no            the list of script variables
//   ZqlAbout       none    no            the name and version of the tool
//
// QueryNext and QueryPrev are Alt-Up and Alt-Down (Home and End stay the
// editor's), and keep a statement typed and not sent in the history before
// they show another. Every command reaches the application through
// WinApp::zqlApp(); undo does nothing.
#pragma once

#include <winkit/CmdFamily.h>

class EditableView;
class WinApp;

#define ZQL_COMMAND(C, Base) \
  class C : public Base {    \
    ZF_WINCMD_PLAIN(C)       \
    bool redo() override;    \
    void undo() override {}  \
  };

ZQL_COMMAND(QueryAdd, NoEmptyDesktopCmd)
ZQL_COMMAND(QueryProcess, NoEmptyDesktopCmd)
ZQL_COMMAND(QueryNext, NoEmptyDesktopCmd)
ZQL_COMMAND(QueryPrev, NoEmptyDesktopCmd)
ZQL_COMMAND(QuerySelector, NoEmptyDesktopCmd)
ZQL_COMMAND(QueryClear, EmptyDesktopCmd)
ZQL_COMMAND(DataSelector, NoEmptyDesktopCmd)
ZQL_COMMAND(CfgSrvOpts, EmptyDesktopCmd)
ZQL_COMMAND(CfgVariables, EmptyDesktopCmd)
ZQL_COMMAND(ZqlAbout, EmptyDesktopCmd)

#undef ZQL_COMMAND

// Binds the default keys: the query commands, DataSelector and the file
// commands FileLoad, FileReload, FileSaveAs and FileInsert into the view
// binding; FileChgWorkDir, CfgSrvOpts, CfgVariables, ZqlAbout, HelpHelp and
// HelpIndex into the application binding.
void bindQueryCmds(CmdBinding* view, CmdBinding* app);

// Lays the results window of a run out again for the screen's present size
// (nothing when no run shows its rows).
void fitResultWindow();

// A statement typed (or changed) in the editor view `ev` and not sent is
// kept in the query history as its newest entry; true when it was.
bool keepUnsent(WinApp* app, EditableView* ev);
