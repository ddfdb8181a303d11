// The state of one parse of a script: the scanner, the statement list
// being built, the macro table, the pending FORM arguments and the message
// of a failed parse.
#pragma once

#include "Statements.h"

#include <zfound/String.h>

#include <memory>
#include <vector>

class MacTable;
class Source;

struct ScriptParse {
  Source* source = nullptr;
  MacTable* macros = nullptr;
  std::vector<Statement*>* statements = nullptr;
  std::vector<std::unique_ptr<ZQLExpr>> formArgs;
  bool singleRef = false;  // the last expression was a single name reference
  String message;          // the grammar's message when the parse failed

  // Appends a statement that begins on `line` of the script, at index
  // `origin` of its text.
  void add(Statement* s, int line, int origin) {
    s->setLine(int32_t(line));
    s->setOrigin(int32_t(origin));
    statements->push_back(s);
  }
};

// Runs the grammar over the scanner's tokens: 0 when the script parsed.
int runScriptGrammar(ScriptParse& P);
