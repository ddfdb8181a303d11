// What the library's cursor code uses of the record and key operations:
// the open table of a handle, walks through an index, and the read of one
// record slot.
#pragma once

#include <dbm/DbDescr.h>

#include <cstdint>
#include <vector>

namespace zxdb {

// The open table of a handle; null when it names none.
s_table* openTable(int32_t handle);

// A walk through one index in key order, step by step from the place it
// reached (root entry, leaf slot, and that slot's bytes), which holds for
// the generation of the index it was taken in: a change of the index, here
// or by another process, makes it stale, and the walk goes on by a search.
// Each key the walk meets must lie beyond the one before it, and while the
// index is unchanged it enters no leaf twice; otherwise the walk reports
// the index file as damaged and stops, so that a damaged index never sends
// it round in a circle.
struct IndexWalk {
  int32_t root = 0, slot = 0;
  uint64_t gen = 0;          // 0: no place
  std::vector<uint8_t> key;  // the slot at the place: key, record number
  std::vector<bool> leaves;  // the leaves entered, by node number
  int32_t dir = 0;           // the direction the leaves were entered in
};

// What a walk gives beyond a record number.
inline constexpr int32_t kWalkEnd = -1, kWalkBusy = -2, kWalkDamaged = -3, kWalkStale = -4;

// Places `w` by a search of index `number` of `t` (modes of _FindKey: 2, 3,
// 4, 5 from `record`, 8 first, 16 last) and walks on in direction `dir`.
// With `after` (key length + 4 bytes: a key and its record number) the key
// found must lie beyond it in that direction: a walk that goes on by a
// search. The record number, kWalkEnd, kWalkBusy or kWalkDamaged
// (reported); *keyout points at the key in the current leaf.
int32_t walkSearch(s_table* t, int32_t number, IndexWalk& w, char const* record, int32_t mode, int32_t dir,
                   uint8_t const* after, char** keyout);
// Moves `w` one key on (dir 1) or back (-1) from its place: the record
// number, kWalkEnd at the end of the index (the place stays), kWalkStale
// when the index changed since the place was taken, kWalkBusy, or
// kWalkDamaged (reported).
int32_t walkStep(s_table* t, int32_t number, IndexWalk& w, int32_t dir, char** keyout);
// The far end of a walk's range: a leaf key (key and record number) and
// whether a key equal to it lies outside.
struct WalkBound {
  char const* key;
  bool exclusive;
};
// Moves `w` on as walkStep does, up to `most` keys, putting their record
// numbers in out[0 .. taken) and the keys themselves (key length + 4 bytes
// each) in keys, with one look at the index's state for all of
// them; `bound` (may be null) ends the walk at the first key beyond it,
// which `w` is then placed on. 0 when it took `most`, kWalkEnd at the end
// of the index or of the range, kWalkStale (before any key), kWalkBusy, or
// kWalkDamaged (reported); `w` stands on the last key met.
int32_t walkRun(s_table* t, int32_t number, IndexWalk& w, int32_t dir, int32_t most, int32_t* out, uint8_t* keys,
                int32_t& taken, WalkBound const* bound);
// Reads live record `n`, a number an index gave, into `out` (record +
// number): 0, -1 not a live record, -2 locked elsewhere (lock mode of
// _DbRead).
int32_t readRecord(s_table* t, int32_t n, char* out, int32_t lockmode);
// Reads and locks the header of index `number` of `t` once for a cursor's
// block that locks no records: the searches of the block skip their own
// header read. True when held; releaseIndexForBlock ends the hold.
bool holdIndexForBlock(s_table* t, int32_t number);
void releaseIndexForBlock(s_table* t, int32_t number);
// The generation of index `number` of `t` as the process holds it now: it
// changes whenever the index changes here or is read anew after a change
// elsewhere.
uint64_t indexGeneration(s_table* t, int32_t number);
// True when the first bytes of the index's header, read without its lock,
// show it as the process last read it, with no process changing it now.
bool indexUnchangedElsewhere(s_table* t, int32_t number);
// True while the process holds the index's header to the end of its
// transaction (for a change, or for its reads): no other process changes it.
bool indexHeldToEnd(s_table* t, int32_t number);
// Releases the lock of record n's slot.
void freeRecordLock(s_table* t, int32_t n);
// True when another process holds a lock on record n's slot.
bool recordLockedElsewhere(s_table* t, int32_t n);

}  // namespace zxdb
