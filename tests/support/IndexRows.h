// The records a table shows through one of its indexes, read with a cursor
// of the database interface (the client or the local library, whichever the
// test links).
#pragma once

#include <dbm/DbInterface.h>
#include <zeph/Cursors.h>

#include <cstdint>

namespace zftest {

// Counts the records of table t reached through its index `ix`; -1 when no
// cursor can be made on it.
inline int32_t rowsByIndex(int32_t t, int32_t ix) {
  int32_t const c = CreateCursor(t | ix, 0);
  if (c < 0) return -1;
  int32_t n = 0;
  while (FetchCursor(c) > 0) ++n;
  DeleteCursor(c);
  return n;
}

}  // namespace zftest
