// KeyRanges: the keys of an index that the constraint values of an access
// path give, written into a record buffer as a cursor's range ends or as
// an exact key.
//
// An access path constrains the leading parts of one index: `eq` parts by
// equality, then possibly the next part by a lower and/or an upper bound.
// A range end is a record image whose key parts hold, in key order:
//   - each equality value (a value between two stored steps, 2.5 for an
//     integer part, as the step below it in the first end and the step
//     above it in the last);
//   - the bound of the range part on its side, or the part's extreme where
//     that side has none;
//   - the extreme of every part after them: the first key of its type in
//     the first end, the last in the last end.
// So the range holds every record whose leading parts match, whatever the
// parts after them hold (nulls, which every type keeps as its lowest
// value, and the highest value included). A part whose extremes cannot be
// written (keyPartFillable) leaves the index out of any path that does not
// constrain it.
//
// Values bound a part only where the part's key order agrees with the way
// the evaluator compares them in a scan. A text part takes text values
// only: a number compared with a text column may be compared as a number
// (the evaluator gives the text the column of a number's affinity: '07' =
// 7, '3' = 3.0), which no one key of the text holds. A value that bounds
// nothing leaves its part, and every part after it, at its extremes: the
// range is wider, and the evaluator checks each of its rows again.
//
// Key order: the local library orders every part from its lowest value up;
// the database server orders a descending part from its highest value down
// (keyPartReversed), so there a first end holds such a part's highest
// value and the upper bound of a range on it.
#pragma once

#include "Values.h"

#include <dbm/DbDescr.h>

#include <sqlite3.h>

#include <cstdint>

namespace qengine {

// The field of key part `part` of table `t`; null when it names none.
s_field const* keyPartField(s_table const* t, s_index_field const& part);
// True when the database orders `part` from its highest value down.
bool keyPartReversed(s_index_field const& part);
// True when the first and the last key of `part` can be written: a part of
// a plain field (no array), the whole of its value (a text part may start
// inside its text).
bool keyPartFillable(s_table const* t, s_index_field const& part);
// True when the order of `part` follows its column's order, so that a
// range of the column bounds it: every part but a text part that starts
// inside its text.
bool keyPartOrdered(s_table const* t, s_index_field const& part);

// The constraints of an access path on one index.
struct KeyPath {
  s_index const* index = nullptr;
  int32_t eq = 0;     // leading parts fixed by equality (argv[0 .. eq-1])
  bool low = false;   // a lower bound on part eq follows them in argv
  bool high = false;  // and then an upper bound
};

// Writes the first (`first`) or last end of the path's range into `record`
// (every key part, on the record's initial values): true when the end is
// bounded, false when it stays open (no value bounds it, or a part after
// the bounded ones cannot be filled).
bool writeRangeEnd(s_table const* t, KeyPath const& path, sqlite3_value** argv, char* record, bool first);
// Writes the path's equality values into `record` as an exact key: the
// number of leading parts written exactly, path.eq when each value gives
// one key of its part (a value between stored steps, one that bounds
// nothing, and those after it, do not).
int32_t writeExactKey(s_table const* t, KeyPath const& path, sqlite3_value** argv, char* record);

}  // namespace qengine
