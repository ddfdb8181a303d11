// A script and its statements (see ZQLScriptCmd.h).
#include "ZQLScriptCmd.h"

#include "MacTable.h"
#include "ScriptParse.h"
#include "Source.h"

#include <zfound/Assert.h>

#include <string>

// The statements are freed first, then the scanner.
ZQLScriptCmd::~ZQLScriptCmd() {
  delExe();
  delete source_;
}

int32_t ZQLScriptCmd::set(String const& text) {
  ZF_ASSERT(macTable() != nullptr);
  // Any earlier statements and Source are discarded, and the command returns to state 1 with no
  // error.
  delExe();
  delete source_;
  source_ = new Source(macTable(), text);
  state_ = 1;
  error_ = String();
  return 0;
}

int32_t ZQLScriptCmd::parse() {
  if (state_ == 0) {
    error_ = String("Should set command first.");
    return -1;
  }
  // An already parsed script is not parsed again.
  if (state_ == 2) {
    error_ = String();
    return 0;
  }
  delExe();
  // Each parse starts with a fresh vector, which the grammar fills through P.statements.
  statements_ = new std::vector<Statement*>;
  ScriptParse P;
  P.source = source_;
  P.macros = macTable();
  P.statements = statements_;
  if (runScriptGrammar(P) == 0) {
    state_ = 2;
    error_ = String();
    return 0;
  }
  // On failure, the state stays 1, so exe() still refuses, while the statements parsed so far stay
  // in statements_ until delExe or the next parse.
  std::string text = P.message.isNull() ? std::string() : std::string(toCharPtr(P.message));
  text += " ( line = " + std::to_string(source_->line()) + ", column = " + std::to_string(source_->column()) + " ) ";
  if (!source_->message().isNull()) text += toCharPtr(source_->message());
  error_ = String(text.c_str());
  return -1;
}

std::vector<Statement*>& ZQLScriptCmd::exe() {
  ZF_ASSERT(state_ == 2 && statements_ != nullptr);
  return *statements_;
}

void ZQLScriptCmd::delExe() {
  // A second call does nothing.
  if (statements_ == nullptr) return;
  for (Statement* s : *statements_) delete s;
  delete statements_;
  statements_ = nullptr;
}
