// ZQLScriptCmd: one script text, parsed into its list of statements.
//
// States: 0 no text, 1 text set, 2 parsed. set() drops an earlier scanner
// and statements; parse() of a parsed script answers 0 at once.
#pragma once

#include "Statements.h"

#include <zfound/String.h>

#include <memory>
#include <vector>

class Source;

class ZQLScriptCmd {
public:
  ZQLScriptCmd() = default;
  ~ZQLScriptCmd();
  ZQLScriptCmd(ZQLScriptCmd const&) = delete;
  ZQLScriptCmd& operator=(ZQLScriptCmd const&) = delete;

  // Takes the text (the process's macro table must exist): 0.
  int32_t set(String const& text);
  // 0 when parsed; -1 with the error text: the grammar's message,
  // " ( line = ", the line, ", column = ", the column, " ) " and the
  // scanner's own message.
  int32_t parse();
  // The statements (the script must have been parsed).
  std::vector<Statement*>& exe();
  void delExe();
  String const& errorDesc() const { return error_; }
  int32_t state() const { return state_; }

private:
  int32_t state_ = 0;
  Source* source_ = nullptr;
  std::vector<Statement*>* statements_ = nullptr;
  String error_;
};
