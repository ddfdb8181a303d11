// TableModule: the SQL evaluator's virtual table over one table of an open
// schema, read through the database interface.
//
// A virtual table is made by
//   CREATE VIRTUAL TABLE <db>.<name> USING zdb(<table handle>)
// and declares one column per field (an array field of n elements as
// <field>_1 .. <field>_n) with the declared types of Values.h.
//
// Access paths, chosen per use by xBestIndex and reported in its index text
// (which "explain" shows):
//   point read   every key part of a unique index fixed by '=': one
//                GetRecord through that index        "point read by index I"
//   key range    the leading key parts fixed by '=' (any number of them,
//                in any order of the constraints), and/or a range ('<',
//                '<=', '>', '>=') on the next part: a cursor over that
//                range of the index                  "key range on index I"
//   scan         a cursor over the whole of the first index   "scan by index I"
//   no index     the local library: every record by its number; the
//                database server reads through indexes only, and a
//                table without one holds no record: none is read
//                                                      "scan by record number"
// The key parts after the constrained ones take their lowest and highest
// keys in the range's ends (KeyRanges.h); an index with a part whose
// extremes cannot be written serves only queries that constrain every
// part up to it. Ranges are inclusive and may hold more records than the
// constraints accept: the evaluator checks every constraint again on each
// row. A value bounds a key part only where the key compares as the
// evaluator compares the values in a scan (a number bounds no text part:
// the evaluator may compare a text column with it as a number, '07' = 7);
// a part it does not bound, and those after it, are read whole.
//
// A cursor asks for the fields of the columns the statement uses only
// (the evaluator's column mask), so that its blocks carry no others.
//
// The inner side of a join: a cursor filtered again and again by one point
// read or range on the equal leading parts of an index (a nested loop)
// would make one request per filter. Once its filters have made about as
// many requests as the table's records fill blocks (at its second filter
// where another cursor of the statement scans the table), the index is
// read whole, in blocks through a read-ahead cursor, into an image of it
// for the statement's run, and the filters after it are answered from
// there without a request: the records whose leading key parts hold the
// key's bytes, in index order, as the database would give them (a filter
// whose value gives no exact key of a part, as a number for a text part,
// is answered by the records whose parts before it match). The image holds
// the fields of every cursor of the run on the table, which share it: the
// inner sides on that index, and a scan of the index, which goes on from
// the image after the record it stands on (a self-join reads its table
// about once; an image of whole key parts alone is read in blocks of
// keys). Only where that is the same answer: a plain read (no
// locking read, no change in the statement), key parts compared by their
// bytes (no floating or decimal number, no flagged part), and a table of
// at most kImageRows records and kImageBytes of them. The image goes with
// the last cursor of the run (xClose), so every run of a statement reads
// the records as they stand (TableImages.cpp).
//
// Locking reads (host.lockReads): a point read asks for the record with a
// lock; a cursor reads whole records without locks and each row it gives
// is read again by its primary key with a lock (so its values are those
// of the locked record; a record deleted meanwhile is passed over). A
// lock the database refuses fails the statement with its text. The locks
// are the transaction's: the database releases them when it ends.
//
// Every open cursor reads through a table slot of its own (an alias of the
// table, with its own record buffer), so that one table may be read by
// several cursors of one statement (a self-join). Alias slots are kept per
// table and reused.
//
// Writes (xUpdate), made through the table's own slot:
//   INSERT   the record starts from its initial values (empty fields and
//            the fields' defaults); every value given is stored exactly
//            (Values.h storeValue), and a column the INSERT does not name
//            keeps its initial value; a NULL for a NOT NULL field leaves
//            its initial value; AddRecord.
//   UPDATE   the record is read again by its primary key with a lock, its
//            new values stored, and put back (PutRecord); when the primary
//            key changes, the old record is deleted and the new one added.
//            A NULL for a NOT NULL field is a constraint (under OR REPLACE
//            the field takes its default, when it has one).
//   DELETE   read again by its primary key with a lock; DelRecord.
// Before a record is written it passes the database's record checks and
// the table's unique indexes are searched for a record that holds its key
// (the evaluator's constraints, handled by the statement's conflict
// clause): a refusal or a key there already is SQLITE_CONSTRAINT before
// anything is changed (OR IGNORE then passes the row over; OR ABORT, FAIL
// and ROLLBACK are the caller's, Command.h), and OR REPLACE deletes the
// records that hold the key first; a row the statement read that its OR
// REPLACE deleted is passed over when its turn comes.
// A row the statement will change (xRowid during a change) is read again by
// its primary key with a lock: when it differs from what the statement read
// (another client changed it, or rolled a change back, before the lock was
// had), the statement stops, marked stale, to be run again from the records
// as they stand; the records it locked stay locked. The database server may
// keep a changed record under a new number: the values decide, not the
// number.
// The evaluator names a row by its record number; the server library reads
// records by key only, so while a write statement runs (host.writing) the
// record behind every row number the evaluator asks for is kept
// (host.seen) until the write reads it again. Stamp fields are filled by
// the database: a write that gives one a value of its own is refused. The
// caller runs the writes inside a transaction of the interface, and learns
// whether the database took them (confirmWrites) before it says they were
// made.
#pragma once

#include "Values.h"

#include <sqlite3.h>

#include <csignal>
#include <map>
#include <string>
#include <vector>

namespace qengine {

// A change a statement made through the module, as it can be undone.
struct Change {
  enum Kind { kAdded, kDeleted, kChanged };
  int32_t table = 0;  // the table's handle
  Kind kind = kAdded;
  std::string before, after;  // the record's images (as the kind has them)
  uint32_t ahead = 0;         // an add sent ahead: its number (0: made at once)
};

// What the module shares with the statement being run.
struct ModuleHost {
  // The exact numbers read by the statement being stepped (may be null).
  ExactValues* exact = nullptr;
  // The run of a statement from its start, which the caller counts: the
  // cursors the evaluator opens for it share the images they read (each
  // run reads the records as they stand).
  uint64_t run = 0;
  // A write statement is being stepped: rows read are kept in `seen`.
  bool writing = false;
  // Reads lock what they read (select mode 2 inside a transaction): every
  // row is read again by its primary key with a lock, which the database
  // keeps until the transaction ends.
  bool lockReads = false;
  // Per table handle and record number: the record as read.
  std::map<std::pair<int32_t, int32_t>, std::string> seen;
  // The columns the INSERT being stepped names (lower case); null when it
  // gives every column a value.
  std::vector<std::string> const* insertNamed = nullptr;
  // The changes the write statement being stepped made, in order.
  std::vector<Change> changes;
  // Per table handle, the records its OR REPLACE deleted: rows the
  // statement read before are gone, and their change is passed over.
  std::vector<std::pair<int32_t, std::string>> replaced;
  // The conflict clause (SQLITE_ROLLBACK, _ABORT, _FAIL, _IGNORE or
  // _REPLACE) in force when the statement failed on a constraint (a key
  // that is there already, a record check); 0 when it failed otherwise.
  int conflict = 0;
  // A row the statement is to change was changed by another client after
  // the statement read it and before its lock was had: the statement
  // computed from the record as it was, and is to be run again.
  bool stale = false;
  // A plain INSERT (no conflict clause) may send its adds ahead (inside the
  // client's transaction, through the server library); `statement`: the
  // number of the statement being stepped in its text.
  bool addAhead = false;
  int32_t statement = 0;
};

// An add sent ahead that the database refused: the statement that made it
// failed there, and what ran after it ran in vain.
struct AddRefusal {
  int32_t statement = 0;
  uint32_t number = 0;  // the add's (Change::ahead)
  std::string error;
  // The server refused it otherwise than for a held key: it has aborted
  // the transaction, and nothing can be undone.
  bool aborted = false;
};

// True when the engine runs over the server-client database library (the
// local library's process holds the data itself).
bool overServerLibrary();
// Registers the module "zdb" on `db`; `host` must outlive it.
int registerTableModule(sqlite3* db, ModuleHost* host);
// The table's descriptor with its fields and indexes: the server-client
// library loads it on first use (_AttachTable); the local library holds it
// from the schema's opening. Null when it cannot be had.
s_table* describedTable(s_table* t);
// Forgets the alias slots kept for the tables of schema handle `schema`
// (before the schema closes, which frees them).
void forgetTableSlots(int32_t schema);
// Record writes through the database server (AddRecord, PutRecord,
// DelRecord) are sent without waiting for an answer: the server answers a
// refused one with the client's next request that waits for an answer, and
// has then aborted the transaction. confirmWrites makes such a request when
// a write is unanswered: false, with the database's text, when one was
// refused. forgetUnansweredWrites drops them (their transaction ended).
bool confirmWrites(std::string& error);
void forgetUnansweredWrites();
// The words the database server's last lock refusal was said with (a wait
// that ran out, or one that would close a circle of waits); empty when none
// since forgetLockRefusal. The server takes the client's transaction back
// with the refusal, and answers its commit with the same error.
std::string const& lastLockRefusal();
void forgetLockRefusal();
// A plain INSERT's add goes ahead without waiting for its answer where the
// library lets it (_AddRecordAhead): the database refuses a record whose
// primary key is held without aborting the transaction, so the statement's
// duplicate fails it alone, and an insert costs no round trip of its own.
// The answers are taken in the order the adds went. Whoever runs the
// statements takes them (settleAdds) before a statement that is not a
// write, before a failure is handled and before its run ends; on a
// refusal it undoes what the statements from the refused one on changed
// (undoChanges passes over the refused adds) and fails that statement.
// True while adds went ahead since forgetAdds.
bool addsInDoubt();
// Takes every answer owed; the first refusal since forgetAdds, null none.
AddRefusal const* settleAdds();
// Whether `c` is an add sent ahead that the database refused (settled).
bool refusedAhead(Change const& c);
// Settles and forgets the adds sent ahead and their refusals.
void forgetAdds();
// Undoes `changes` (a statement's, made inside a transaction that stays
// open), the last first, passing over adds sent ahead that the database
// refused; false with `error` set when one could not be undone.
bool undoChanges(std::vector<Change> const& changes, std::string& error);
// The cursors open on the tables of schema handle `schema`: a statement
// being run reads them, so the schema must stay open.
int32_t openCursors(int32_t schema);

}  // namespace qengine
