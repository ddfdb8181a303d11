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
//   ... OUTPUT kind [TO destination];
//                  the output clause at the end of a statement: where and
//                  how the tool writes its rows (taken off the SQL text)
// Kept as they stand: single-quoted literals, identifiers in [] or ``,
// comments (-- to the end of the line, /* */). A ';' outside those ends a
// statement; empty statements are dropped.
//
// The output clause (keywords in any case, texts in double quotes):
//   kind         STREAM | REPORT "name" | DELIMITED [BY "c"]
//                | REMOTE [BY "c"]
//                | GRAPH [type] [HORIZONTAL | VERTICAL] [WIDTH n] [LENGTH n]
//   destination  FILE "name" | PRINTER | SCREEN
// A word OUTPUT followed by one of the kinds starts the clause, which must
// run to the end of the statement.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qengine {

// The output settings of a statement, in the row header's numbers.
struct Output {
  // Output types: 0 none given, 1 stream, 2 report, 3 graph, 4 remote,
  // 5 delimited.
  int32_t type = 0;
  std::string name;  // the report's name
  // Destinations: 0 a file by name, 2 the printer, 3 the screen, 4 none.
  int32_t dest = 4;
  std::string destName;
  std::string delimiter;  // empty: the output's own
  int32_t graphType = 0;
  bool graphDirection = false;  // true: vertical
  int32_t graphWidth = -1, graphLength = -1;
};

struct Step {
  enum Kind { kSql, kDatabase, kBegin, kCommit, kRollback };
  Kind kind = kSql;
  std::string text;  // the SQL text (with its ';'), or the schema name
  Output output;     // a kSql step's output clause
  size_t begin = 0;  // where its characters begin in the text it was cut from
};

// Cuts `text` into steps; false with `error` set when a string, an
// identifier or a comment is not closed, a DATABASE statement does not
// name one schema or an output clause is not well formed.
bool splitSteps(std::string_view text, std::vector<Step>& out, std::string& error);

// Where character `at` of a step's SQL text stands in the text the step
// was cut from, as "line L, column C" (both from 1).
std::string positionOf(std::string_view text, Step const& step, size_t at);

// The columns an INSERT (or REPLACE) statement names for its table, lower
// case and without their quotes: true with `named` filled when it names
// them (DEFAULT VALUES names none); false when the statement is no INSERT
// or gives a value to every column (no column list).
bool insertColumns(std::string const& sql, std::vector<std::string>& named);

// True when a column of the statement's result may hold values of other
// kinds than the one its declared type names: a compound SELECT (UNION,
// INTERSECT, EXCEPT: a column is declared by its first SELECT) or a join
// that merges the columns of two tables (NATURAL, USING). A word inside a
// literal, a quoted name or a comment does not count.
bool mergesColumns(std::string const& sql);

// What the engine says of a statement it does not serve, by its first
// words (PRAGMA, ATTACH, SAVEPOINT, a definition, REINDEX ...); empty for
// any other.
std::string refusedStatement(std::string const& sql);

// A constant of an INSERT's values, as the evaluator reads it in the text.
struct Literal {
  enum Kind { kInteger, kReal, kText } kind = kInteger;
  int64_t integer = 0;  // kInteger
  std::string text;     // kReal: the number as written (sign included); kText
};

// The shape of a single-row INSERT of constants:
//   INSERT INTO name[.name] [(name, ...)] VALUES (value, ...);
// (plain names, values NULL, a number without exponent, optionally
// signed, or a string), with each number and string replaced by a
// parameter: `shape` is the statement the evaluator compiles once for
// every INSERT of that shape, `values` what its parameters take, in order.
// A real is taken as CAST(? AS REAL) of its text, which the evaluator
// converts as it converts the number in the text; an integer of more than
// 18 digits gives no shape. False for any other statement.
bool insertShape(std::string const& sql, std::string& shape, std::vector<Literal>& values);

}  // namespace qengine
