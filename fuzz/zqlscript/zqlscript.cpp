// Fuzz target: script text of the query tool. The input is scanned and
// parsed as a script with fresh macro and variable tables (macros expand
// in place, DEFINE fills the table as the parse goes); then each statement
// does what it can without an engine: SET and UNSET change the variables,
// EXIT's value is evaluated (the process does not end), FORM's call is
// described and a standard statement's text is preprocessed. Last the
// input itself is preprocessed with the tables the script left. Code that
// holds a loop is never evaluated, and the statements stop once a
// variable's value passes 4 KB, so that no input can make a run take for
// ever or grow without end.
//
// The expansion bounds still let a 35 KB input become a megabyte of script,
// half a million statements: about a second of work, ten under the
// sanitizers and several times that on a busy machine. The target's
// time-out (options) leaves room for that; a scan that is not linear takes
// far longer (minutes without the sanitizers).
#include "FuzzSupport.h"
#include "MacTable.h"
#include "Source.h"
#include "Statements.h"
#include "VarTable.h"
#include "ZQLScriptCmd.h"

#include <zfound/AnyValue.h>
#include <zfound/String.h>

#include <string>
#include <vector>

namespace {

constexpr long kMaxValue = 4096;

// Whether a variable's value passed kMaxValue.
bool grown() {
  ZqlVarTable* vars = zqlVarTable();
  for (int32_t i = 0; i < vars->count(); ++i)
    if (AnyValue const* v = vars->getVariable(vars->nameAt(i)); v && toString(*v).length() > kMaxValue) return true;
  return false;
}

void runStatements(std::vector<Statement*> const& list) {
  for (Statement* st : list) {
    st->config(OutRemote, kDestStdout, nullptr);
    if (auto* set = dynamic_cast<Set*>(st)) {
      if (set->expression() != nullptr && zffuzz::hasLoop(*set->expression())) continue;
      set->run();
      if (grown()) return;
    } else if (auto* unset = dynamic_cast<UnSet*>(st)) {
      unset->run();
    } else if (auto* exit = dynamic_cast<Exit*>(st)) {
      int32_t status = 0;
      if (!zffuzz::hasLoop(exit->expression())) exit->evaluate(status);
    } else if (auto* form = dynamic_cast<ZQLForm*>(st)) {
      bool loops = false;
      for (auto const& arg : form->arguments()) loops = loops || zffuzz::hasLoop(*arg);
      if (!loops) form->run();
    } else if (auto* standard = dynamic_cast<ZQLStdCmd*>(st)) {
      String const& text = standard->text();
      ZQLStdCmd::preprocess(text.isNull() ? std::string() : std::string(toCharPtr(text), size_t(text.length())),
                            macTable());
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  zffuzz::init();
  if (size > (size_t(1) << 20)) return 0;
  // A fatal report of an earlier input may have left its tables behind.
  if (macTable() != nullptr) deleteMacrosTab();
  delete zqlVarTable();
  setZqlVarTable(nullptr);
  createMacrosTab();
  setZqlVarTable(new ZqlVarTable);
  setStatementMessages([](String const&, String const&) {});
  zffuzz::guarded([&] {
    std::string text(reinterpret_cast<char const*>(data), size);
    {
      ZQLScriptCmd cmd;
      cmd.set(String(long(size), text.data()));
      releaseTokens();
      if (cmd.parse() == 0) runStatements(cmd.exe());
    }
    ZQLStdCmd::preprocess(text, macTable());
  });
  return 0;
}
