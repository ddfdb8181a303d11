// ZqlWinInterface: the script interface of the windowed application. It runs
// scripts as ZqlInterface does and shows every message as one line (title, a
// blank, the text) at the end of a view instead of on standard error.
#pragma once

#include "ZqlInterface.h"

class View;

class ZqlWinInterface : public ZqlInterface {
public:
  // Connects to the engine (see ZqlInterface; an engine that stops later
  // makes the runs fail, the program stays); `messages` receives the
  // messages and must outlive the interface.
  explicit ZqlWinInterface(View& messages);

  void msgfmt(String const& title, String const& text) override;

private:
  View& messages_;
};
