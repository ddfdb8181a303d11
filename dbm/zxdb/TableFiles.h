// What the process keeps of a table's files, shared by the sources that
// work on them: the index B-tree (IndexTree.cpp), the data file
// (DataFile.cpp), the record calls (RecordCalls.cpp) and index building and
// checks (IndexBuild.cpp).
//
// Per index (IndexState, one per s_index in gIndex) and per table
// (TableState, one per s_table in gTable), created on first use and
// forgotten when the table is flushed whole or dropped. An `Ix` is a view of
// one index of one table with its sizes; it holds a reference into gIndex,
// so it lives no longer than one call.
//
// Invariants: a state's `held` says the process holds the file's header
// region and has written its held mark; the leaf buffer belongs to node
// `leafNode` (0: none) and is written back before another node takes it;
// the root holds `nroot` entries in ascending order.
#pragma once

#include <dbm/DbDescr.h>

#include <zfound/Portable.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zxdb {

inline constexpr int32_t kHeader = 1024;        // header of an index or data file
inline constexpr int32_t kRootInHeader = 1012;  // root bytes that fit in the index header
inline constexpr int32_t kTabHeader = 512;      // the data file header's held part
inline constexpr int32_t kMaxRoot = 32766;      // root entries of an index
inline constexpr int32_t kMaxNode = 65535;      // nodes of an index file

// One node of an index's cache: node n always maps to entry n % size.
struct NodeEntry {
  int32_t node = 0;
  bool dirty = false;
  std::vector<uint8_t> buf;
};

// A number no state of any index had before: the generation of a state
// changes whenever its root or leaves change or are read anew.
uint64_t nextGeneration();

struct IndexState {
  uint64_t gen = nextGeneration();  // places taken in another generation are stale
  std::vector<NodeEntry> ncache;    // empty: no node cache
  bool loaded = false;
  bool held = false;
  uint16_t seq = 0;
  int32_t nodes = 0, freeHead = 0, nroot = 0;
  std::vector<uint8_t> root;  // nroot entries
  std::vector<uint8_t> leaf;  // the current leaf
  int32_t leafNode = 0;
  bool dirty = false;
  bool broken = false;           // a failed build: the header keeps its update mark
  bool blockHold = false;        // read-locked across a cursor's block (holdIndexForBlock)
  bool txHold = false;           // read-locked to the end of the caller's transaction
  void const* caller = nullptr;  // of the last successful search
  int32_t posRoot = 0, posSlot = 0;
};

// PushRecord's record numbers of one table slot.
struct RecordStack {
  std::vector<int32_t> numbers;
};

// One record of a table's cache: its number (negative while dirty, 0 none).
struct CacheEntry {
  int32_t recno = 0;
  std::vector<char> buf;
};

struct TableState {
  bool held = false;
  bool whole = false;
  int32_t high = 0, freeHead = 0, count = 0;
  std::vector<CacheEntry> cache;  // record n in entry (n - 1) % size
  bool window = false;            // a miss loads the whole aligned window
  // PushRecord's record numbers, per table slot (an alias has its own).
  std::map<int32_t, RecordStack> pushed;
};

extern std::map<s_index const*, IndexState> gIndex;
extern std::map<s_table const*, TableState> gTable;

inline s_schema* schemaOf(s_table const* t) { return t->schema; }

// ---- shared helpers (DataFile.cpp) --------------------------------------------
// The holder text of a held mark: process, program, user, terminal, time;
// behind its terminating NUL, when there is room, the path of the holder's
// log (markLogPath), NUL-terminated.
void holderText(char* out, size_t n);
// The log path behind the holder text of `n` bytes at `text`; empty when
// there is none or it does not name a log ("l_" file name).
std::string markedLog(char const* text, size_t n);
// The process id at the start of the holder text of `n` bytes at `text`;
// 0 when there is none.
int32_t markedPid(char const* text, size_t n);
// Reports damage of file "<name>.<ext>" ("IO_DAMAGED_FILE"), naming what.
void damaged(char const* name, char const* ext, char const* what);

// ---- index B-tree (IndexTree.cpp) ----------------------------------------------
// One index of one table, with its sizes.
struct Ix {
  s_index* ip;
  s_table* t;
  int32_t number;
  IndexState& st;
  char ext[8];
  char const* fname;  // file name: the table's, or a temporary index's own
  bool unique() const { return ip->d.flags & 1; }
  bool temp() const { return ip->d.flags & 2; }
  int32_t klen() const { return ip->d.klen; }
  int32_t slot() const { return ip->d.klen + 4; }
  int32_t ckey() const { return unique() ? ip->d.klen : ip->d.klen + 4; }
  int32_t esize() const { return ckey() + 4; }
  int32_t node() const { return ip->d.node ? ip->d.node : 1024; }
  int32_t perLeaf() const { return node() / slot(); }
  uint8_t* entry(int32_t i) { return st.root.data() + size_t(i) * esize(); }
  int32_t ecount(int32_t i) { return ldushort(entry(i) + ckey()); }
  int32_t enode(int32_t i) { return ldushort(entry(i) + ckey() + 2); }
  void setCount(int32_t i, int32_t c) { stshort(c, entry(i) + ckey()); }
  int64_t nodeOff(int32_t n) const { return kHeader + int64_t(n - 1) * node(); }
};

// Index `number` of `t` (its state made on first use).
Ix ixOf(s_table* t, int32_t number);
// Opens the index file when it is not open yet; false (reported) on failure.
bool openIndexFile(Ix& x);
// Compares two keys (or root entries) of the index.
int32_t cmpKeys(s_index const* ip, void const* a, void const* b);
// Makes node `n` the current leaf (0: flush only); -1 on a read failure.
int32_t readLeaf(Ix& x, int32_t n, bool noread = false);
// Reads node n into `out` (node size), from the cache when it holds it.
bool readNode(Ix& x, int32_t n, uint8_t* out);
// Reads the header: held for update (mode 1, or 4 without waiting) or
// locked for a search (mode 0, or 5 without waiting; released by
// releaseRoot). 0, -1 error, -2 busy.
int32_t readRoot(Ix& x, int32_t mode);
void releaseRoot(Ix& x);
// Writes back a held header and releases it (with `release` false: keeps
// holding it, its file complete).
int32_t writeRoot(Ix& x, bool release = true);
// Empties the open index file, its header sequence moved on from the one it
// had (a process that keeps the old root sees the change); false when it
// could not be cut or written.
bool truncateIndex(Ix& x);
// Takes the index header (waiting) and empties the index to be built
// again, holding it: the header is marked first and the file cut behind
// it, so that no moment leaves an emptied index without its mark; the
// state becomes an empty held index. False (nothing held) on failure.
bool emptyHeld(Ix& x);
// Inserts the key of `rec` into index `number`; recno -1 allocates the
// record first. The record number, -existing, or 0.
int32_t addKey(s_table* t, int32_t number, int32_t recno, char* rec);
// Removes the key of record `recno`; 0, -1 failed.
int32_t delKey(s_table* t, int32_t number, int32_t recno, char const* rec);
// Searches as _FindKey does: the record number, -1 none, -2 busy.
int32_t findKey(void const* caller, s_table* t, int32_t number, char const* rec, int32_t mode, int32_t nparts,
                char** keyout, int32_t lockmode);

// ---- data file (DataFile.cpp) --------------------------------------------------
TableState& tstate(s_table* t);
// Offset of record n's slot.
inline int64_t recOff(s_table const* t, int32_t n) { return kHeader + int64_t(n - 1) * t->d.len; }
// How often a header found with the mark of a holder that died is
// repaired and read again before the mark is reported: each time needs
// another holder that died since.
inline constexpr int32_t kRepairAttempts = 16;
// What of a data file header's counters no file of `t` can hold (named for
// a damage report), or null when they all check out.
char const* counterFault(s_table const* t, int32_t high, int32_t freeHead, int32_t count);
// Holds the header; 0, -1 when damaged or unreadable, -2 when its lock
// could not be had. The mark of a holder that died is repaired first.
int32_t lockTabHeader(s_table* t, bool check, int32_t attempt = 0);
// Writes the counters back and (with `release`) releases the header.
int32_t freeTabHeader(s_table* t, bool release = true);
// Writes the held mark into the header the process holds: -1, the state's
// free head and count, the holder text, and the highest record number at
// kMarkHighAt (behind the tag "HIGH"). 0 or -1.
inline constexpr int32_t kMarkHighAt = 492;
int32_t writeTabMark(s_table* t);
// The highest record number a held mark of the data file header `header`
// (kTabHeader bytes) keeps; -1 for a mark written without it.
int32_t markedHigh(uint8_t const* header);
// Writes every dirty cached record; false when a write failed.
bool flushCache(s_table* t);
// Writes `len` bytes from the start of record n's slot.
int32_t slotWrite(s_table* t, int32_t n, char const* data, int32_t len);
// Reads the counters without holding the header.
bool peekCounters(s_table* t, int32_t& high, int32_t& fh, int32_t& cnt);
// Bytes a stamp field takes.
int32_t stampBytes(s_field const* f);
// Writes a stamp into every element of stamp field `f` of record `rec`: the
// date or the time as a short, the user as a long; with `onlyNull` only
// into the elements that are null. An element past the record is left.
void putStamp(s_table const* t, s_field const* f, char* rec, int32_t date, int32_t time, int32_t user, bool onlyNull);
// Fills the stamp fields with flag `which` (with `onlyNull`, their null
// elements only).
void fillStamps(s_table* t, char* rec, uint16_t which, bool onlyNull);
// Allocates and writes a record; its number, or -1.
int32_t allocRecord(s_table* t, char* rec);
// Puts record n on the free chain; 0 or -1.
int32_t freeRecord(s_table* t, int32_t n);
// Reads record `n` into `out`; 0, -1 not a live record, -2 locked. A
// number an index gave (`indexed`) names a slot of the file already.
int32_t readSlot(s_table* t, int32_t n, char* out, int32_t lockmode, bool indexed = false);

// ---- record calls (RecordCalls.cpp) --------------------------------------------
// Why an add or a put failed, left in _io_errno_; the catalogue's "(N)"
// gives each one's text, formatted with the schema and the table.
inline constexpr int32_t kKeyTaken = 18;         // a record holds its key
inline constexpr int32_t kLockedElsewhere = 19;  // another process holds the record or a header
inline constexpr int32_t kRefusedByCheck = 20;   // a check refused it (the handler heard which)
inline constexpr int32_t kNoPrivilege = 21;      // the user may not make it
inline constexpr int32_t kNotWritten = 22;       // not logged, read or written (reported)
inline constexpr int32_t kTableFull = 23;        // the table holds its size of records
// The open table of a handle whose files belong together (null when none,
// or when they do not: reported); remembers the handle for the refusal
// handler.
s_table* recTable(int32_t table);
// The same without the check of the files: for the calls that rebuild or
// empty them.
s_table* tableOf(int32_t table);
// A record or header lock that another process holds fails the operation:
// the handler hears of it ("IO_LOCKED_RECORD" and `op`) when the
// transaction mode has bit 2, otherwise the transaction is marked for
// rollback.
void lockedRecord(s_table* t, char const* op);
// A table that holds its size of records refuses an add: the handler
// hears of it ("IO_FULL" and the size), _io_errno_ is kTableFull and the
// program goes on.
void tableFull(s_table* t);
// True for an index that record operations maintain.
bool maintained(s_index const* ip);
// Holds every header a change needs, in one order; 0 or -1.
int32_t holdAll(s_table* t, char const* op);
// The headers of `t` in the one order every process takes them: index 0
// when record operations maintain it, the data file (-1), the other
// maintained indexes; with `all` then every other index of the file that
// has key parts.
std::vector<int32_t> headerOrder(s_table const* t, bool all);

// ---- index building and checks (IndexBuild.cpp) ------------------------------
// Checks, once a process per open table (before its first record call),
// that its files belong together: a data file missing or empty while an
// index holds keys, an index file missing while the data file holds
// records, an index whose first or last key names a record the data file
// does not hold under that key (another table's file in its place, a file
// cut or zeroed). What it finds is reported naming the file (IO_DAMAGED_FILE) and
// the table refused: false.
bool filesBelongTogether(s_table* t);
// Forgets the check of `t` (its state is dropped; a later use checks again).
void forgetFilesCheck(s_table const* t);
// "INDEX_BAD", read once; null when unset.
char const* indexBadSetting();
// Checks a held root against the table's records, reporting what it finds.
void checkRoot(Ix& x, int32_t report);
// Builds index `number` of `t` afresh from slots 1 to the held table
// header's highest number; the index stays held. With `chain` the slots
// that are not live form a new free chain. The live records, or -1 (a
// duplicate key of a unique index leaves the index broken, reported).
int32_t fillIndex(s_table* t, int32_t number, int32_t flags, bool chain);

}  // namespace zxdb
