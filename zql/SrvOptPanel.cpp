// The server options panel, the variables' list and their commands (see
// SrvOptPanel.h).
#include "SrvOptPanel.h"

#include "Msgs.h"
#include "ZqlApp.h"
#include "ZqlCmds.h"
#include "script/VarTable.h"

#include <winkit/CmdFamily.h>
#include <winkit/ScrollMenu.h>
#include <winkit/WinApp.h>

#include <zfound/Report.h>

#include <string>

ZF_WINCMD_DEFINE(CfgSrvOpts)
ZF_WINCMD_REGISTER(CfgSrvOpts, 0)
ZF_WINCMD_DEFINE(CfgVariables)
ZF_WINCMD_REGISTER(CfgVariables, 0)

namespace {

// Width of the name column, cut-off of each line, most rows shown and width of the variables'
// list.
constexpr long kNameWidth = 15;
constexpr long kLineMax = 76;
constexpr long kListRows = 12;
constexpr long kListWidth = 78;
constexpr long kNarrowWidth = 38;  // the panel's width on a narrow screen

String disp(char const* key) { return Msgs::display(String(key)); }

// The options the user last accepted, for the whole process.
bool forceOpt = false;
bool warningsOpt = false;
SelectMode selectOpt = SelectNoLocks;

}  // namespace

SrvOptPanel::SrvOptPanel(String const& title, long r, long c)
    : Panel(title, 10, 60, r, c), okAct_(this, &SrvOptPanel::setOptions), cancelAct_(this, &SrvOptPanel::cancel) {
  // On a screen narrower than the panel, a narrow one: the check boxes
  // under the select modes.
  bool const narrow = !fits(height, width) && fits(height, kNarrowWidth);
  // A narrow panel is centred, as the given position was chosen for the wide one.
  if (narrow) {
    width = kNarrowWidth;
    row = col = kCentred;
  }
  mode_w = new RadioButton(1, narrow ? 1 : 3, disp("SRVSELMODE"), -1, '*');
  mode_w->addItem(disp("SRVOPTNOTLOCK"), true);
  mode_w->addItem(disp("SRVOPTWLOCK"), false);
  warnings_w = new CheckBox(narrow ? 5 : 3, narrow ? 3 : 30, disp("SRVOPTWARNS"), false, -1);
  force_w = new CheckBox(narrow ? 6 : 4, narrow ? 3 : 30, disp("SRVOPTFORCE"), false, -1);
  ok_w = new DefaultButton(8, narrow ? 4 : 6, String("OK"), 10, &okAct_);
  cancel_w = new PushButton(8, narrow ? 22 : 32, libMsg("CANCEL"), 10, &cancelAct_);
  objArray_[0] = mode_w;
  objArray_[1] = warnings_w;
  objArray_[2] = force_w;
  objArray_[3] = ok_w;
  objArray_[4] = cancel_w;
  InitObjs(objArray_, 5);
  // The OK action is also the panel's default action.
  setDefaultAction(&okAct_);
}

SrvOptPanel::~SrvOptPanel() {
  delete mode_w;
  delete warnings_w;
  delete force_w;
  delete ok_w;
  delete cancel_w;
}

void SrvOptPanel::set(bool force, bool warningsAsErrors, SelectMode mode) {
  // Radio item 1 is the mode with locks; any other mode shows item 0.
  mode_w->setValue(mode == SelectWithLocks ? 1 : 0);
  warnings_w->setValue(warningsAsErrors);
  force_w->setValue(force);
}

// Copies the widgets' values into the fields the getters read, and marks the panel accepted.
long SrvOptPanel::setOptions() {
  mode_ = mode_w->value() == 1 ? SelectWithLocks : SelectNoLocks;
  warnings_ = warnings_w->value();
  force_ = force_w->value();
  accepted_ = Boolean(true);
  return 1;
}

// One line of the list per variable, or the highest String past its end. Example: name "ID" with
// value "a", tab, "b" gives "ID" padded to 15, the three-character separator, then "a<TAB>b"; a
// line is cut at 76.
String const fpReadLine(long n) {
  ZqlVarTable* vars = zqlVarTable();
  if (vars == nullptr || n < 0 || n >= vars->count()) return ScrollMenu::highest();
  String name = vars->nameAt(int32_t(n));
  // Only the shown copy is trimmed; the value is looked up by the name as the table holds it.
  name.fullTrim();
  std::string line(toCharPtr(name), size_t(name.length()));
  line.resize(size_t(kNameWidth), ' ');
  line += " \xA0 ";
  AnyValue const* v = vars->getVariable(vars->nameAt(int32_t(n)));
  String value = v != nullptr ? toString(*v) : String();
  for (long i = 0; i < value.length(); ++i) {
    char ch = value[i];
    if (ch == '\t')
      line += "<TAB>";
    else
      line += ch;
  }
  if (long(line.size()) > kLineMax) line.resize(size_t(kLineMax));
  return String(line.c_str(), long(line.size()));
}

bool CfgSrvOpts::redo() {
  ZqlApp* z = app_->zqlApp();
  bool accepted;
  {
    // The panel lives in this block, so it is closed before setSrvOpts runs.
    SrvOptPanel panel(WinApp::withoutMark(disp("CfgSrvOpts")), 6, 16);
    panel.set(forceOpt, warningsOpt, selectOpt);
    panel.execute(0);
    accepted = panel.isAccepted();
    // The process's options change only when the user accepts, so a cancelled panel starts next
    // time from the last accepted ones.
    if (accepted) {
      forceOpt = panel.getForce();
      warningsOpt = panel.getWarningAsError();
      selectOpt = panel.getSelectMode();
    }
  }
  if (!accepted) return false;
  z->setSrvOpts(forceOpt, warningsOpt, selectOpt);
  return true;
}

bool CfgVariables::redo() {
  ZqlVarTable* vars = zqlVarTable();
  long n = vars != nullptr ? vars->count() : 0;
  // With no table or no variables there is nothing to show, and the command answers false.
  if (n <= 0) return false;
  String title = WinApp::withoutMark(disp("CfgVariables")) + " (" + toString(n) + ")";
  long rows = n < kListRows ? n : kListRows;
  Window* root = Window::rootWindow();
  // Centred with two for the frame and clamped at 0: on a 25 by 80 screen with 12 rows, row
  // (25-12-2)/2 = 5 and col (80-78-2)/2 = 0, so the menu is at 6, 1.
  long row = (root->height() - rows - 2) / 2, col = (root->width() - kListWidth - 2) / 2;
  if (row < 0) row = 0;
  if (col < 0) col = 0;
  ScrollMenu menu(title, &fpReadLine, rows, kListWidth, row + 1, col + 1, false);
  menu.execute(0);
  return true;
}
