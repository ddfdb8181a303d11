// ResultKinds: the kind of a computed result column that the evaluator does
// not declare, where its text shows one.
//
// The evaluator declares a type for a result column only when it is a table
// column; sum(price) of a field NUM(8,2) is a plain real to it, and would
// show as the real it is (60105.5). An aggregate of one column of a table
// (sum, total, avg, min or max of [table.]column, DISTINCT or not) is read
// from the statement's text: the column's declared type is asked of a
// probe statement over the same FROM clause.
#pragma once

#include <sqlite3.h>

#include <cstdint>

namespace qengine {

// The decimals of the field kind result column `column` of `stmt` (a
// prepared statement of connection `db`) has: those of the NUM(p,s) field
// it aggregates, -1 when it aggregates no number field or its text is not
// one the reader follows (a compound head with '*', a WITH clause).
int32_t aggregateDecimals(sqlite3* db, sqlite3_stmt* stmt, int column);

}  // namespace qengine
