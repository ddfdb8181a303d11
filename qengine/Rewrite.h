// Rewrite: the query text as the query tool sends it, cut into the steps
// the engine runs, in the forms the SQL evaluator reads.
//
// Forms of the tool's text that differ from the evaluator's:
//   "text"         every double-quoted string is a string literal; it
//                  becomes 'text' (a ' inside is doubled, "" inside stands
//                  for one ")
//   DATABASE s;    a statement of its own: the schema s becomes current
//   BEGIN [WORK]; COMMIT [WORK]; ROLLBACK [WORK];
//                  the transaction of the database interface, not the
//                  evaluator's
// Kept as they stand: single-quoted literals, identifiers in [] or ``,
// comments (-- to the end of the line, /* */). A ';' outside those ends a
// statement; empty statements are dropped.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qengine {

struct Step {
  enum Kind { kSql, kDatabase, kBegin, kCommit, kRollback };
  Kind kind = kSql;
  std::string text;  // the SQL text (with its ';'), or the schema name
};

// Cuts `text` into steps; false with `error` set when a string, an
// identifier or a comment is not closed or a DATABASE statement does not
// name one schema.
bool splitSteps(std::string_view text, std::vector<Step>& out, std::string& error);

}  // namespace qengine
