// TextFunctions: the evaluator's functions that count the characters of a
// text, for the system's stored character set.
//
// Stored text is in an 8-bit set where one byte is one character, and the
// engine hands it to the evaluator as it is stored. The evaluator's own
// length, substr, substring and instr count characters as UTF-8 would, so
// a byte that UTF-8 takes as the continuation of a character ('°', '½',
// every byte from 0x80 to 0xBF) would be counted with the one before it.
// These replacements count bytes, with the evaluator's rules otherwise
// (NULL arguments, negative positions and lengths, blobs).
#pragma once

#include <sqlite3.h>

namespace qengine {

// Registers the functions on connection `db`, in place of the built-ins of
// the same names; false when the evaluator refused one.
bool registerTextFunctions(sqlite3* db);

}  // namespace qengine
