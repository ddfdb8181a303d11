// Transactions and the before-image log inside the library: what the table
// and schema sources ask of the log, and what recovery asks of the tables.
#pragma once

#include <cstdint>
#include <string>

#include <dbm/DbDescr.h>

namespace zxdb {

// Transaction state of the process.
struct Trans {
  int32_t logStatus = 0;      // 0 undecided, 1 logging, 2 no log, 3 undoing
  bool active = false;        // a change has begun the transaction
  bool ok = true;             // the transaction may commit
  bool begun = false;         // begun explicitly and not ended
  bool corruptFirst = false;  // CorruptTrans before the first change
  int32_t mode = 0;           // bit 2 of BeginTrans's flags
};
Trans& trans();

// Starts the transaction of a change (deciding the log first).
void beginChange();
// Logs a change of table `t` before it is made: op 5 (deleted, `before`),
// 6 (replaced, `before` and `after`) or 7 (added, `after`), images of
// t->d.len bytes. False: the change must not be made; the log could not
// take it and the transaction will roll back.
bool logRecord(s_table* t, int32_t op, char const* before, char const* after);
// Writes the log records still buffered to the log file; called before a
// data or descriptor file is written, so that every change is logged before
// it reaches a file. Skipped while undoing (what is undone needs no log).
// False when they could not be written: the write must not be made, and the
// transaction will roll back.
bool logBeforeFileWrite();
// Ends the transaction of a single change made outside an explicit one;
// false when it could not commit and was rolled back (the change is gone).
bool endSingleChange();
// True while a rollback or a recovery puts before images back: such
// changes skip privileges, checks and stamps.
bool undoing();
// Logs a schema opened (op 2), closed (op 1) or made current (op 8).
void logSchemaOpen(s_schema const* sp, int32_t previous);
void logSchemaClose(s_schema const* sp, int32_t current);
void logSwitch(int32_t previous, int32_t current);
// Recovers every dead log that names schema `sp` (just opened): repairs the
// tables it left marked and removes it.
void recoverDeadLogs(s_schema* sp);
// The path of the process's log while it logs, else empty: a held mark
// carries it, so that whoever finds the mark of a holder that died knows
// which log holds what that holder left unfinished.
std::string const& markLogPath();
// The id of this process (asked of the system again after a fork): the
// holder a mark names.
int32_t processId();
// Undoes, on table `t` (held whole by the caller), the unfinished tail of
// the log at `path` when its process is gone: only the records of `t`,
// newest first, with the table's record buffer kept as it was. `holder` is
// the process id of the mark that named the log: the caller took the
// header that process marked, so it has ended or is ending, and while it
// still holds its log (a process that ends lets go of its files one by
// one) the undo waits for it. False when the log could not be read or a
// change not undone.
bool undoDeadTail(s_table* t, std::string const& path, int32_t holder);
// True when the log at `path` is a dead process's whose unfinished tail
// changed table `t`.
bool deadTailChanged(s_table* t, std::string const& path);

// ---- table side -------------------------------------------------------------
// Writes a table's held headers, nodes and cached records while keeping its
// holds: its files are complete, and no other process may use them yet.
int32_t writeKeepingHolds(s_table* t);
// Writes what a commit needs in the files before its commit record: the
// cached records and the index nodes. The headers keep their held marks
// until the commit record is written, so that a holder killed before it
// always leaves its tables marked, and its changes are undone.
int32_t writeBeforeCommit(s_table* t);
// Releases the index headers that reads inside the transaction kept locked.
void releaseTxReads();
// The table's handle in its open schema (0 when it has no slot).
int32_t tableHandle(s_table const* t);
// Undoes an add on a table without indexes: frees slot `recno` when it
// holds `image` (t->d.len bytes); with `recno` 0 (a log that does not name
// the slot), the last slot whose bytes equal `image`. Its number, 0 when
// none does, -1 failed.
int32_t undoKeylessAdd(s_table* t, char const* image, int32_t recno);
// Repairs what a holder that died left on table `t`: takes every header of
// the table in the order of every change (waiting, or with `wait` false
// giving up at once), rebuilds what is marked from the data file, undoes
// from the holder's log what it left unfinished on the table, and writes
// and lets go of what the repair took. 1 when no mark of a dead holder is
// left, -2 when a header was busy and `wait` false, 0 when the repair
// failed (reported).
int32_t repairTable(s_table* t, bool wait);
// Repairs run so far: a caller that holds headers in order sees whether a
// repair let some of them go.
uint64_t repairCount();
// True when a header of `t` shows a held mark, read without a lock.
bool markVisible(s_table* t);

}  // namespace zxdb
