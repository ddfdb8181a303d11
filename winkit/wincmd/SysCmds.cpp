// The system commands, registered in the order of their table.
#include <winkit/SysCmds.h>

#include <winkit/Panel.h>
#include <winkit/WinApp.h>
#include <winkit/Window.h>

#include <zfound/Format.h>
#include <zfound/Message.h>

using winkit_cmd::bindDefault;

ZF_WINCMD_DEFINE(SysCalculator)
ZF_WINCMD_REGISTER(SysCalculator, 0)
ZF_WINCMD_DEFINE(SysPrintScreen)
ZF_WINCMD_REGISTER(SysPrintScreen, 0)
ZF_WINCMD_DEFINE(SysCharSet)
ZF_WINCMD_REGISTER(SysCharSet, 0)
ZF_WINCMD_DEFINE(SysGotoShell)
ZF_WINCMD_REGISTER(SysGotoShell, 0x9A7A)
ZF_WINCMD_DEFINE(SysDsktRefresh)
ZF_WINCMD_REGISTER(SysDsktRefresh, 0x9A52)

namespace {

// Runs a service of the terminal layer. The calculator and the prints are
// services a terminal may lack: one it does not offer is said in a box,
// named as the command's menu item names it, rather than doing nothing.
void runService(WinApp* app, char const* service, char const* command) {
  if (Window::execService(String(service))) return;
  String label = app ? app->getHlpLabel(String(command)) : String();
  if (label.isNull() || label.isHighest()) label = String(command);
  MsgBox box(libMsg("MESSAGE", "Message"), formatText(toCharPtr(WinApp::wappErrMsg("NOSERVICE")), toCharPtr(label)), 5,
             60, 6, 10);
  box.execute(0);
  box.unDisplay();
}

}  // namespace

bool SysCalculator::redo() {
  runService(app_, "calculador", "SysCalculator");
  return false;
}

bool SysPrintScreen::redo() {
  runService(app_, "_print_scr", "SysPrintScreen");
  return false;
}

bool SysCharSet::redo() {
  runService(app_, "_print_ichset", "SysCharSet");
  return false;
}

bool SysGotoShell::redo() {
  Window::execService(String("GoToShell"));
  return false;
}

bool SysDsktRefresh::redo() {
  Window::redraw();
  return false;
}

void bindSysCmds(CmdBinding* b) {
  bindDefault<SysCalculator>(b);
  bindDefault<SysCharSet>(b);
  bindDefault<SysPrintScreen>(b);
  bindDefault<SysGotoShell>(b);
  bindDefault<SysDsktRefresh>(b);
}
