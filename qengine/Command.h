// Command: the engine's "ZQLCmd" object: one query text of a client, cut
// into steps, run step by step, its rows handed out in batches.
//
// States (state() answers the number):
//   kEmpty   5   made, no text yet
//   kSet     1   text kept                     set()
//   kParsed  2   text cut and compiled          parse()
//   kStarted 3   at the first step              startRun()
//   kStepped 0   a step ran (its rows, if any, are read with nextBatch)
//   kDone    9   every step ran                 run() after the last
//   kFailed -1   a step or a parse failed; errorText() tells why
// set() leads to kSet from any state; startRun() from kParsed, kStepped,
// kDone and kStarted starts the steps again (a listed statement run
// anew); run() from kStarted or kStepped runs the next step; abortStatement
// leaves the current step's rows unread (kStepped), abortCommand ends the
// command (kDone).
//
// The text's statements are a DATABASE statement, BEGIN, COMMIT or
// ROLLBACK (the database interface's transaction, held across statements
// and commands of the session's process) or an SQL statement. A step runs
// them in order up to and including the first that has rows (a query), or
// to the end: statements without rows (changes, DATABASE, transactions)
// cost the client no request each, so a script of many changes is one
// step. A failure stops the step at the statement that failed; its text
// names that statement when others ran before it in the step. parse()
// compiles the statements up to the first that does not compile. When a
// statement runs before it (a DATABASE statement aside, which chooses its
// schema as the text is parsed), it fails its step when the step comes to
// it (its text says where it is in the text, or its number): the
// statements before it run, as before one that fails as it runs. Else
// parse() fails. A form the engine does not serve (by its words, or as the
// evaluator compiles it: RETURNING, an upsert) fails parse(), so nothing of
// such a text runs. A statement
// that changes rows outside such a transaction is a transaction of its
// own; one that fails inside it leaves the transaction open for the client
// to roll back. The database server answers record writes later (a refusal
// comes with the next request that waits for an answer): a step that
// changed rows inside the client's transaction asks once before it answers
// (confirmWrites, TableModule.h), and a commit asks first. A query's rows
// are cut into batches of at most kBatchBytes bytes on the wire, at least
// one row each. Its row header is known once the first rows are read (the
// kinds of computed columns are those of the values read), so hasOutput
// reads them ahead. A failure met while rows are read (a run-time error of
// the evaluator, a text too long) counts when nextBatch reaches its row:
// the rows before it are handed out first, then the step fails. While the
// client handles a batch, the worker may read the rows of the next one
// (readAhead): the exact values of the numbers read then count only when
// nextBatch reaches their row too, so the client is handed what it would
// be handed without it.
//
// Parameters: every '?' (or ':name', '@name', '$name') of the text's
// statements is numbered from 1 in the order of the text, across its
// statements; a value given (setParameter) is bound at once and stays bound
// when the command runs again; a parameter not given is NULL. Values go in
// as the columns hold them: numbers as integers (without decimals) or
// reals, texts (the empty text is NULL), logicals as 0 or 1, dates as
// 'YYYY-MM-DD' and times as 'HH:MM:SS'.
//
// Single-row INSERTs of constants (a script of them) are compiled once per
// shape: the text with its constants as parameters (Rewrite.h
// insertShape); each such statement runs the shape with its own values.
// Compiled statements are taken from the session and given back to it
// (Session::take, give), which keeps them for the next command of the
// same text.
//
// Output: a step with rows carries its statement's output clause
// (Rewrite.h) in its row header.
//
// Values: a plain column keeps its field's kind, width and decimals, and a
// number of it goes out exactly; a computed number goes out with at most 15
// significant digits. A computed value above 15 digits, or one made from a
// value of more than 15 digits, is a warning; with warnings as errors
// (Environ method 1) the step fails instead. A text (or a blob, as the
// characters of its bytes up to a NUL) goes out whole: one longer than a
// text on the wire holds fails the step at its row.
//
// Kinds: the header gives each column a kind: a table column its field's,
// a computed column that of the values read ahead (numbers; text when they
// are texts or of several kinds), shown with the values' own decimals. A
// column that may hold values of other kinds (a computed one, or any of a
// statement that merges columns: UNION, INTERSECT, EXCEPT, NATURAL, USING)
// goes to a client that reads values of their own kinds (Environ method
// 12, Session::setOwnKinds) as column type kOwnKinds: its SQL
// type is the header's kind, which its width and alignment follow, and each
// value goes as a word, the column type of its own kind (the header's kind
// when the value is one of it, else a number, or a text for a text or a
// blob; NULL the empty text), then the value in that type's form. A client
// that does not read them is given every value in the column's kind, as
// near as it goes.
#pragma once

#include "Rewrite.h"
#include "TableModule.h"
#include "Values.h"

#include <sqlite3.h>

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

class Connection;

namespace qengine {

class Session;

// One column of a row header, as the proxies read it.
struct ColumnDef {
  int32_t type = 2;     // column type (0 number .. 8 object id)
  int32_t sqlType = 1;  // the field type code
  int32_t width = 0;
  int32_t decimals = 0;  // negative: the value's own
  std::string name;
  int32_t length = 0;  // display width
  bool plain = false;  // a table column (its value passes unchanged)
  // The column type its values are of, or for a kOwnKinds column the one
  // they are shown as when they are of it.
  int32_t kind = 2;
};

// A parameter's value as the evaluator takes it.
struct Param {
  int type = SQLITE_NULL;  // SQLITE_NULL, _INTEGER, _FLOAT or _TEXT
  int64_t i = 0;
  double d = 0;
  std::string s;
  bool lostDigits = false;  // a number of more than 15 digits as a real
};

// One value of a row as the evaluator gave it.
struct Cell {
  int type = SQLITE_NULL;
  int64_t i = 0;
  double d = 0;
  std::string s;
  Num num;  // the value of a number column, as it goes out
};

class Command {
public:
  static constexpr int32_t kEmpty = 5, kSet = 1, kParsed = 2, kStarted = 3, kStepped = 0, kDone = 9, kFailed = -1;
  // Bytes of the values of one batch on the wire.
  static constexpr int32_t kBatchBytes = 8192;
  // Runs again of a change that met rows changed under it.
  static constexpr int32_t kStaleRuns = 16;
  // The column type of a column of values of their own kinds.
  static constexpr int32_t kOwnKinds = 9;
  // The longest text a value on the wire holds.
  static constexpr size_t kMaxText = 65535;
  // The refusal of a change with RETURNING (INSERT, UPDATE or DELETE).
  static constexpr char const* kNoReturning =
      "RETURNING is not served: INSERT, UPDATE and DELETE return no rows (read the rows with a SELECT)";

  explicit Command(Session& s);
  ~Command();
  Command(Command const&) = delete;
  Command& operator=(Command const&) = delete;

  int32_t state() const { return state_; }
  // Keeps `text` as the query (any running step is dropped); 0.
  int32_t set(std::string const& text);
  // A text that could not be set: the command is left without one (made,
  // kEmpty) and `why` is its error text; -1.
  int32_t refuseText(std::string const& why);
  // 0 when the text cuts into steps and holds no form the engine does not
  // serve, else -1; a statement that does not compile fails parse() when it
  // is the first to run, else its step.
  int32_t parse();
  // 0 at the first step, -1 when the command was not parsed.
  int32_t startRun();
  // Runs the next step: 0 (kStepped), 9 when none is left, -1 on failure.
  // A step runs the text's statements in order up to the first one with
  // rows, or to the end.
  int32_t run();
  // True when the step that ran has rows (a result, even of none).
  bool hasOutput();
  // The row header of the step's rows (hasOutput first), and the output
  // settings of its statement.
  std::vector<ColumnDef> const& header() const { return header_; }
  Output const& output() const { return output_; }
  // Reads the next batch; its row count (0: no more rows), -1 on failure.
  int32_t nextBatch();
  // While the client handles the batch it was given: steps the rows of the
  // next batch (as many rows as the last batch had), so that the next
  // nextBatch finds them read. A failure met is kept for that nextBatch;
  // nothing the client can see changes (state, counts, errors, the exact
  // numbers). Nothing for a statement that locks what it reads, whose locks
  // follow the rows handed out, or one that changes rows. True when rows
  // were read.
  bool readAhead();
  // Writes the batch read by nextBatch in the column types of the header.
  void writeBatch(Connection& c);
  // What the client may know after the batch nextBatch answered: the word
  // that follows it (where the reply's part has room for it; a client that
  // does not read it loses nothing). kBatchEndRows: the next nextBatch
  // answers 0 with nothing changed; kBatchEndText: so does it, and the next
  // run() answers kDone with nothing done but the step ended;
  // kBatchEndTextClear: as kBatchEndText, and errorText() is empty (no
  // warning to tell after the rows). 0 when more rows may follow, or when
  // the next batch or run would do anything else (a failure or a warning
  // waiting, another step of the text). The client then answers those
  // calls itself: a command of one query is one round of requests.
  int32_t batchEnd() const;
  static constexpr int32_t kBatchEndRows = 0x454E4401, kBatchEndText = 0x454E4402, kBatchEndTextClear = 0x454E4403;
  // Leaves the rest of the current step's rows unread; 0.
  int32_t abortStatement();
  // Ends the command; 0.
  int32_t abortCommand();
  // Rows handed out by the current step's statement with rows, else the
  // rows its statements changed.
  int32_t rowCount() const { return rowCount_; }
  // Parameters named in the text ('?', ':name' ...), once parsed.
  int32_t parameterCount() const;
  // Gives parameter n (from 1) its value (parsing the text first when it
  // is not); 0, or -1 with the error text set (the command's state kept)
  // when there is no such parameter or the value is refused.
  int32_t setParameter(int32_t n, Param const& v);
  // The evaluator's plan of every step; false with the error set.
  bool explainText(std::string& out);
  // The failure's text, else the warnings (may be empty).
  std::string const& errorText() const { return error_.empty() ? warnings_ : error_; }
  // Fails the command with `text`; -1.
  int32_t failWith(std::string const& text);
  // Sets the error text without failing the command (a refused call); -1.
  int32_t refuse(std::string const& text);

private:
  struct Prepared {
    Step step;
    sqlite3_stmt* stmt = nullptr;  // kSql steps (null for a shaped one)
    uint64_t closed = 0;           // Session::schemasClosed() when prepared
    int32_t shape = -1;            // a single-row INSERT: its shape's index
    std::vector<Literal> values;   // the shape's parameters
    bool merges = false;           // mergesColumns (Rewrite.h)
    // Why it did not compile (a DATABASE statement: why its schema did not
    // open): the step fails here when it comes to it. `placed`: the text
    // says where the statement is (a line and a column).
    std::string error;
    bool placed = false;
  };
  // A statement compiled once for the INSERTs of one shape (insertShape).
  struct Shape {
    std::string text;
    sqlite3_stmt* stmt = nullptr;
    uint64_t closed = 0;
  };
  // The compiled statement a step runs.
  sqlite3_stmt* stmtOf(Prepared const& p) const { return p.shape >= 0 ? shapes_[size_t(p.shape)].stmt : p.stmt; }
  void finalizeAll();
  void endStep();
  // Makes the header from the declared types and the batch read ahead.
  void makeHeader();
  // Runs one statement of the text: 0 done (no rows), 1 its rows are to
  // be read, -1 failed (the command failed with the text).
  int runStatement(Prepared& p);
  // Runs a statement that changes rows, inside the client's transaction
  // or one of its own (committed when it succeeds, rolled back when it
  // fails), adding the rows changed to rowCount(); 0, or -1 failed. A
  // statement that meets a row changed by another client before it could
  // lock it runs again (at most kStaleRuns more times), its changes undone.
  int32_t runWrite(Prepared const& p, sqlite3_stmt* stmt);
  // Fails a change with `e` as its conflict clause says: OR ROLLBACK rolls
  // the transaction back, OR FAIL keeps the rows changed before, anything
  // else undoes the statement's changes (its own transaction rolled back,
  // or its changes undone inside the client's).
  int32_t failedWrite(std::string const& e, bool own);
  // Takes the answers of the adds sent ahead (TableModule.h); true when
  // none was refused. On a refusal, what the statements from the refused
  // one on changed is undone (`current`: the changes of the statement
  // failing now, if any) and the command fails with the refused
  // statement's text, its number in failedAt_.
  bool settleAhead(std::vector<Change> const* current = nullptr);
  // A failure of statement `statement` handled: when an add of a statement
  // before it was refused, that statement fails instead, as it would have
  // when the add was made (settleAhead, `current` the changes of the
  // failing one); true then.
  bool failedEarlier(int32_t statement, std::vector<Change> const* current = nullptr);
  // Steps the statement once into `row`; 1 a row, 0 the end, -1 failure.
  // With `deferred`, a failure ends the rows without failing the command:
  // its text waits in deferredError_ for nextBatch (0). The exact numbers
  // read are noted in `notes`, else in exact_.
  int stepRow(std::vector<Cell>& row, bool deferred = false, ExactValues* notes = nullptr);
  // A row to fill: one handed out before (its cells' buffers kept), or new.
  std::vector<Cell> spareRow();
  // Bytes of `row` on the wire under the header.
  int32_t rowBytes(std::vector<Cell> const& row) const;
  // Sets the numbers of the row's number columns; false when a lost
  // digit fails the step (warnings as errors).
  bool convertNumbers(std::vector<Cell>& row);
  // The text of a statement of `step` that did not compile: the
  // evaluator's message with the line and column of the text it is about,
  // or what the engine says of a form it does not serve.
  std::string compileError(Step const& step) const;
  // What the engine says of a form it does not serve that statement
  // `stmt` compiled to, or that the statement of `step` failed to compile
  // as (the session's error); empty for any other.
  static std::string notServed(sqlite3_stmt* stmt);
  std::string notServed(Step const& step) const;
  // Appends the evaluator's plan of a step to `out`.
  bool planOf(Prepared const& p, std::string& out);
  void warn(std::string const& text);
  // Binds the values given to the parameters of the compiled steps; false
  // with the error text set when one names no parameter.
  bool bindParameters();
  // Prepares a step again when a schema was closed since it was prepared
  // (it may name one no longer attached, which is opened again); false
  // with the command failed when it no longer compiles.
  bool current(Prepared& p);

  Session& session_;
  std::string text_;
  std::vector<Prepared> steps_;
  std::vector<Shape> shapes_;
  int32_t state_ = kEmpty;
  int32_t next_ = 0;      // the step run() runs next
  int32_t failedAt_ = 0;  // the number of the statement that failed
  // The changes of the write statements run while adds sent ahead were in
  // doubt, with their numbers: undone when one of those adds is refused.
  std::vector<std::pair<int32_t, std::vector<Change>>> window_;
  sqlite3_stmt* current_ = nullptr;  // the step whose rows are read
  bool hasRows_ = false;
  bool ended_ = false;  // the current step's rows are all read
  std::vector<ColumnDef> header_;
  bool headerMade_ = false;
  bool merges_ = false;                   // the current step's statement merges columns
  Output output_;                         // the current step's output clause
  std::map<int32_t, Param> params_;       // values given, by number
  std::deque<std::vector<Cell>> ahead_;   // rows read, not handed out yet
  std::vector<std::vector<Cell>> batch_;  // the batch nextBatch read
  std::vector<std::vector<Cell>> spare_;  // rows written out, for reuse
  size_t lastBatchRows_ = 0;              // rows of the last batch handed out
  std::string deferredError_;             // a failure readAhead met, for nextBatch
  // The exact numbers of the rows readAhead read (the last of ahead_),
  // noted in exact_ only when nextBatch takes their row, as if it had read
  // it then: a row handed out converts as it would without reading ahead.
  std::deque<ExactValues> aheadNotes_;
  int32_t rowCount_ = 0;
  ExactValues exact_;
  bool computedLoss_ = false;
  std::string error_;
  std::string warnings_;
};

}  // namespace qengine
