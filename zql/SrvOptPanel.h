// The configuration dialogs of the windowed application: the panel of the
// three options the engine keeps for the connection (select mode, warnings
// as errors, force), and the line source of the script variables' list.
//
// The panel's results are set only when it ends with OK; the accepted flag
// is null until it ends (true after OK, false after Cancel or Esc).
#pragma once

#include "Environ.h"

#include <winkit/Buttons.h>
#include <winkit/Panel.h>

#include <zfound/String.h>

class SrvOptPanel;

// A BaseAction that calls a member function of the panel and returns its
// result (the OK and Cancel actions).
class SrvOptPanelObjectAction : public BaseAction {
public:
  SrvOptPanelObjectAction(SrvOptPanel* p, long (SrvOptPanel::*f)()) : p_(p), f_(f) {}
  long execute() override { return (p_->*f_)(); }

private:
  SrvOptPanel* p_;
  long (SrvOptPanel::*f_)();
};

class SrvOptPanel : public Panel {
public:
  // A 10 x 60 panel at (row, col): the select mode (without locks chosen),
  // the warnings and force check boxes (unchecked), OK and Cancel.
  SrvOptPanel(String const& title, long row, long col);
  ~SrvOptPanel() override;

  // Shows the given values: the first option for mode 0, the second for 2.
  void set(bool force, bool warningsAsErrors, SelectMode mode);
  // OK: takes the values shown as the results; accepted; 1.
  long setOptions();
  // Cancel: -1.
  long cancel() { return -1; }

  bool getForce() const { return force_; }
  bool getWarningAsError() const { return warnings_; }
  SelectMode getSelectMode() const { return SelectMode(mode_); }

private:
  RadioButton* mode_w;
  CheckBox* warnings_w;
  CheckBox* force_w;
  DefaultButton* ok_w;
  PushButton* cancel_w;
  SrvOptPanelObjectAction okAct_, cancelAct_;
  WinObj* objArray_[5] = {};
  int32_t mode_ = 0;
  bool warnings_ = false;
  bool force_ = false;
};

// Line n of the variables' list: the name trimmed in a field of 15
// characters, a blank, 0xA0, a blank and the value as text with each tab
// shown as "<TAB>", cut to 76 characters; the highest String past the end.
String const fpReadLine(long n);
