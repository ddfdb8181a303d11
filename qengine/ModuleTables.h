// ModuleTables: what the two halves of the virtual table module "zdb"
// share (TableModule.h): its tables and cursors, the reads and the access
// paths (TableModule.cpp), and the writes (TableWrites.cpp).
#pragma once

#include "KeyRanges.h"
#include "TableModule.h"

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace qengine::vtab {

// One column: a field and one of its elements.
struct Column {
  int32_t field;  // field number in the table
  int32_t elem;
};

struct ZCursor;

struct ZTable : sqlite3_vtab {
  ModuleHost* host = nullptr;
  sqlite3* db = nullptr;
  int32_t handle = 0;  // the table's own slot
  s_table* t = nullptr;
  std::string name;  // schema.table, for messages
  std::vector<Column> cols;
  std::vector<std::string> colNames;  // lower case, as an INSERT names them
  std::vector<int32_t> firstCol;      // per field: its first column
  double nrec = 0;
  // Field selections of the plans made (field numbers 1-based); a plan
  // names its selection by number, 0 for every field.
  std::vector<std::vector<int32_t>> selections;
  // The cursors open on the table (their images are the table's images).
  std::vector<ZCursor*> cursors;
};

// Plan bits of idxNum.
constexpr int kPlanPoint = 1 << 18;
constexpr int kPlanLow = 1 << 16;
constexpr int kPlanHigh = 1 << 17;
constexpr int kPlanScan = 1 << 19;
// The index number of a scan of a table that has no index.
constexpr int kNoIndex = 0xff;
// Bits 20-29: the plan's field selection (ZTable::selections + 1), 0 all.
constexpr int kPlanSelShift = 20;
constexpr int kPlanSelMax = 0x3ff;
// The last equality value is the list of an IN on a text column, taken
// whole (sqlite3_vtab_in): one filter per value of the list.
constexpr int kPlanInList = 1 << 30;

// The records of one index of a table as the plain reads of one statement
// run found them, read once in blocks, in index order, with the fields the
// plans of the run's cursors on the table use and the index's key fields
// (TableImages.cpp). It serves those cursors without a request: a filter
// by the equality of leading key parts (a join's inner side) gets the
// records whose leading key parts hold the bytes of the filter's key, as a
// point read or a range of the index would find them, in the same order;
// a scan of the index goes on from it after the record it stands on. The
// cursors of the run share it, and it goes with the last of them (xClose):
// every run reads the records as they stand.
struct TableImage {
  uint64_t run = 0;             // ModuleHost::run of the cursors it serves
  int32_t index = -1;           // the index whose order it holds
  std::vector<int32_t> fields;  // the fields it holds (1-based); empty: every field
  size_t reclen = 0;            // bytes of a record image
  size_t keylen = 0;            // bytes of a key built by _BuildKey (with a record number)
  std::vector<char> records;    // reclen bytes each
  std::vector<int32_t> recnos;
  // Per number of leading key parts (built when first asked): the key
  // bytes of those parts -> the first record holding them and how many
  // do (records with equal leading parts lie side by side in the index).
  std::vector<std::unordered_map<std::string, std::pair<int32_t, int32_t>>> byParts;
  std::vector<bool> built;
  // Records of one key found apart from each other: the index changed
  // while it was read, and the image serves no filter.
  bool broken = false;
  // A key being built and the bytes of its leading parts looked up: kept,
  // so that a filter answered from the image allocates nothing.
  std::vector<char> key;
  std::string probe;
};

struct ZCursor : sqlite3_vtab_cursor {
  int32_t slot = -1;  // table handle of the alias slot read through
  int32_t dbc = -1;   // database cursor, -1 none
  int32_t dbcIndex = -1;
  bool dbcAhead = false;  // the database cursor reads ahead (kCursorReadAhead)
  bool point = false;
  bool byNumber = false;  // a table without index, read by record number
  int32_t highest = 0;    // its highest record number
  bool eof = true;
  int32_t recno = 0;
  uint64_t run = 0;  // the statement run it reads for (ModuleHost::run when opened)
  int plan = -1;     // the plan of its last filter
  // A plain read of a whole index through the database cursor: an image
  // of the index that the run loads meanwhile takes it over.
  bool scanning = false;
  // The filters of this cursor in the run whose plan an image could
  // answer, and the plan they had (an image is made for one).
  int32_t repeats = 0;
  int lastPlan = -1;
  bool noImage = false;  // none for this cursor: the table is above the bounds, or changed as it was read
  std::shared_ptr<TableImage> image;
  bool fromImage = false;   // the rows of this filter come from the image
  int32_t at = 0, end = 0;  // the image's records of this filter: [at, end)
  // A filter of an IN list taken whole (kPlanInList): its plan, copies of
  // its values with the list's values one after the other in the last
  // equality's place, and the list's values not filtered yet.
  int listPlan = 0;
  std::vector<sqlite3_value*> listArgs;
  std::vector<sqlite3_value*> listLeft;

  void dropList() {
    for (sqlite3_value* v : listArgs) sqlite3_value_free(v);
    for (sqlite3_value* v : listLeft) sqlite3_value_free(v);
    listArgs.clear();
    listLeft.clear();
  }
  ~ZCursor() { dropList(); }
};

inline ZTable* tableOf(sqlite3_vtab_cursor* c) { return static_cast<ZTable*>(c->pVtab); }

// Sets `v`'s error text to `text`; SQLITE_ERROR.
int fail(sqlite3_vtab* v, std::string const& text);
// The text of the last refusal the database library reported through its
// refusal handler (a record check, a privilege, a lock), empty when none
// since it was cleared; onRefusal is that handler.
std::string& refusal();
void onRefusal(int32_t table, char const* key, char const* detail);
// The text of the error the last call left (the error object, else the
// refusal reported), or `fallback`.
std::string lastError(char const* fallback);
// The lock flags of a read that locks its record. The database server
// holds a request that waits for a lock, finds a circle of waits and gives
// up after its lock wait; the local library's wait can be neither
// interrupted nor given up, so there a record locked by another process is
// refused at once.
int32_t lockFlags();
// Alias slots of each table, free for the next cursor, shared by every
// virtual table over that table; takeSlotOf takes one from the table's
// pool (made when the pool is empty): -1 when none can be had.
std::map<int32_t, std::vector<int32_t>>& freeSlots();
int32_t takeSlotOf(int32_t handle);
int32_t takeSlot(ZTable* vt);
// An index's name for plans and lists ("#n" when its name is not loaded).
std::string indexName(s_table const* t, int32_t ix);
// The field of a key part of the table; null when it names none.
s_field const* partField(ZTable const* vt, s_index_field const& part);

// Deletes the cursor's database cursor (its read-ahead dropped).
void dropDbCursor(ZCursor* c);
// The constraints of access path `plan` on index `ip` (KeyRanges.h).
KeyPath keyPath(s_index const& ip, int plan);
// Writes the plan's equality values into the slot's record buffer as an
// exact key: the number of leading parts written exactly (writeExactKey),
// -1 when the slot has no buffer. A point read needs them all; a value with
// no exact stored form (2.5 for an integer part), or one that bounds no
// key (a number for a text part), needs a range around it.
int32_t exactKey(ZTable* vt, ZCursor* c, s_index const& ip, int plan, sqlite3_value** argv);

// ---- images (TableImages.cpp) ----

// Answers a filter of `plan` from an image of the plan's index (TableImage)
// where one serves, or loads one once the same plan has filtered the
// cursor often enough (the inner side of a nested loop): true with the
// cursor on the filter's first row (or at its end), or with `rc` set to an
// error; false when the filter takes the database's path.
bool filterFromImage(ZTable* vt, ZCursor* c, int plan, sqlite3_value** argv, int& rc);
// A scan of a whole index starts from an image of it that serves the
// cursor's plan: true with the cursor on the first row (or at the end).
bool scanFromImage(ZTable* vt, ZCursor* c, int plan);
// A scan reading through the database cursor goes on from an image of its
// index, if the run has one that serves it, after the record it stands on;
// true when it did (the database cursor dropped).
bool takeOverScan(ZTable* vt, ZCursor* c);
// Moves a cursor reading an image to its next record (eof past the last).
void nextFromImage(ZCursor* c);

// True when every field of the two records holds the same value (a text
// up to its end, anything else by its stored bytes).
bool sameValues(ZTable const* vt, char const* a, char const* b);
// The evaluator's xUpdate: an insert, an update or a delete of one row.
int xUpdate(sqlite3_vtab* v, int argc, sqlite3_value** argv, sqlite3_int64* rowid);
// last_insert_rowid(): the record number of the last record the session
// added (0 before its first).
void lastInsertRowid(sqlite3_context* ctx, int, sqlite3_value**);
// Before schema handle `schema` closes: the number of the session's last
// add, when it went to one of its tables, is found now.
void forgetLastAdd(int32_t schema);

}  // namespace qengine::vtab
