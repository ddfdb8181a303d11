// ExactSums: the evaluator's sum(), total() and avg() over exact decimal
// numbers.
//
// The evaluator adds reals in binary: 1,000 values of 123.45 sum to
// 123449.999999998. A number of the database is decimal, and a real read
// from one is the real nearest a decimal of at most 15 significant digits.
// These replacements add each value that is such a real, or an integer, as
// the decimal it stands for, exactly, and give the real nearest the sum
// (avg: the real nearest that sum, divided by the count). Once a value is
// none (a real of more digits, such as 1/3.0, an infinity) or the exact sum
// passes 38 digits, the result is the evaluator's own, added in reals.
// Otherwise the evaluator's rules hold: NULLs are passed over, a text
// counts as the number it reads as (one that reads as none as the real 0);
// sum() of integers only is an integer (past 64 bits an error, "integer
// overflow"), of no value NULL; total() is a real, 0.0 of no value; avg()
// is a real, NULL of no value. All three serve as window functions too.
#pragma once

#include <sqlite3.h>

namespace qengine {

// Registers sum, total and avg on connection `db` in place of the
// built-ins; false when the evaluator refused one.
bool registerExactSums(sqlite3* db);

}  // namespace qengine
