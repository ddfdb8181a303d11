// TextFunctions: the evaluator's functions that read a text character by
// character, for the system's stored character set.
//
// Stored text is in an 8-bit set where one byte is one character, and the
// engine hands it to the evaluator as it is stored. The evaluator's own
// functions read a text as UTF-8: a byte that UTF-8 takes as the
// continuation of a character ('©', '°', every byte from 0x80 to 0xBF)
// would go with the one before it, and every lone byte from 0xC0 up would
// be one same replacement character ('é' LIKE 'à'). These replacements
// take one byte as one character, with the evaluator's rules otherwise
// (NULL arguments, negative positions and lengths, blobs, limits, errors):
// length, substr, substring and instr; like (with ESCAPE) and glob
// (classes of byte ranges); unicode and char (a byte's code is its code
// point; char refuses a code above 255); trim, ltrim and rtrim (sets of
// bytes); printf and format (%c gives one byte; widths and precisions,
// with the '!' flag too, count bytes). Case folds for ASCII letters only,
// as the evaluator's upper and lower do, which thus stay.
//
// The evaluator's JSON functions keep the bytes of a text as they are,
// but decode an escape \uXXXX of a string they give as a value into
// UTF-8: json_extract, ->>, and the tables json_each and json_tree are
// replaced by the evaluator's own run on a connection of their own, on the
// JSON with each escape of a character of the set turned into its byte;
// an escape of any other character is refused, naming it.
#pragma once

#include <sqlite3.h>

namespace qengine {

// Registers the functions on connection `db`, in place of the built-ins of
// the same names; false when the evaluator refused one.
bool registerTextFunctions(sqlite3* db);

}  // namespace qengine
