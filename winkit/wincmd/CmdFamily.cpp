// The services the command families share, and the frame's default
// bindings, which the command layer installs as its commands register.
#include <winkit/CmdFamily.h>

#include <winkit/Desktop.h>
#include <winkit/Panel.h>
#include <winkit/View.h>
#include <winkit/WinApp.h>

#include <zfound/Message.h>

namespace winkit_cmd {

View* deskView(WinApp* app) { return app->getDesktop()->getCurrView(); }

EditableView* deskEdView(WinApp* app) { return app->getDesktop()->getCurrEdView(); }

void errorBox(char const* key, long height, long width, long row, long col) {
  MsgBox box(libMsg("ERR", "Error"), WinApp::wappErrMsg(key), height, width, row, col);
  box.execute(0);
  box.unDisplay();
}

bool askYes(String const& message, long defaultAnswer) {
  MLDBox box(libMsg("MESSAGE", "Message"), message, defaultAnswer);
  box.execute(0);
  box.unDisplay();
  return box.getOpt() == 0;
}

}  // namespace winkit_cmd

namespace {

// A view's default commands: movement, editing, blocks, in that order.
void bindViewCmds(CmdBinding* binding) {
  bindPosCmds(binding);
  bindEditCmds(binding);
  bindBlockCmds(binding);
}

// The frame's defaults, installed as the families register: the system
// commands for the application, a view's commands, movement in help views.
struct InstallFrameBindings {
  InstallFrameBindings() { WinCmd::setFrameBindings({bindSysCmds, bindViewCmds, bindPosCmds}); }
} installFrameBindings;

}  // namespace
