// Session: the engine's "Environ" object, one SQL evaluator connection with
// the settings a client gives it (schema, explain, warnings, select mode)
// and the catalogue lists it answers.
//
// Schemas: a schema is opened through the database interface when a
// statement first names it (DATABASE s, schemaIs, or s.table in a query)
// and stays open. Each open schema is attached to the evaluator under its
// own name, so s.table names it, and the current schema's tables are also
// found in the evaluator's main database, where plain names find them. A
// table becomes a virtual table there (TableModule.h) when a statement
// first names it: a table that cannot be opened (a damaged one) fails the
// statements that name it, with its reason, and no other. The database interface
// holds at most kDbMaxSchemas open schemas in a process: when another is
// needed, the one used least recently that is no session's current schema
// is closed first. The open schemas are the process's, shared by its
// sessions.
//
// An authorizer lets a client's statement read, select, call functions and
// change rows (of the virtual tables, the only tables there are), and
// refuses everything else (definitions, the evaluator's own transactions,
// attaching) and the functions that reach outside the data (those that
// take or give addresses inside the process, and the loading of code; the
// tokenizer call is also turned off on the connection); the session's own
// work (attaching, making virtual tables) runs with it opened. Transactions are the database interface's
// (Command.h).
#pragma once

#include "TableModule.h"

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qengine {

class Session {
public:
  Session();
  ~Session();
  Session(Session const&) = delete;
  Session& operator=(Session const&) = delete;

  // False when the evaluator could not be set up (error() tells why).
  bool ok() const { return db_ != nullptr; }
  sqlite3* db() const { return db_; }
  ModuleHost& host() { return host_; }

  // ---- settings ----
  void setExplain(bool on) { explain_ = on; }
  bool explain() const { return explain_; }
  void setWarningsAreErrors(bool on) { warningsAreErrors_ = on; }
  bool warningsAreErrors() const { return warningsAreErrors_; }
  // Select modes: 0 reads without locks; 2 reads with locks inside a
  // transaction (the records read stay locked until it ends; outside one
  // there is nothing to keep them for). Other modes are refused.
  bool setSelectMode(int32_t mode);
  int32_t selectMode() const { return selectMode_; }
  // True when the statements run now lock what they read.
  bool locksReads() const { return selectMode_ == 2 && inTransaction(); }
  // The client reads columns of values of their own kinds (Command.h).
  void setOwnKinds(bool on) { ownKinds_ = on; }
  bool ownKinds() const { return ownKinds_; }

  // ---- transactions ----
  // The transaction of the database interface, one per process (shared by
  // its sessions). False with `error` set when refused: begin inside an
  // open transaction, commit or roll back outside one, a commit the
  // database rolled back.
  static bool inTransaction();
  // Whether a commit waits until the database has it on disk (the
  // default): a commit the client was told of then outlives a crash of
  // the database server. Off, it is written with the server's next flush.
  static void syncCommits(bool on);
  static bool begin(std::string& error);
  // `statement`: the transaction is a statement's own (a change outside the
  // client's transaction), and a failure says so in the statement's words.
  static bool commit(std::string& error, bool statement = false);
  // The words a failure adds once what it changed is rolled back: the
  // statement's changes, or the client's whole transaction.
  static char const* rolledBack(bool statement) {
    return statement ? " (the statement's changes were rolled back)" : " (the transaction was rolled back)";
  }
  static bool rollback(std::string& error);

  // ---- schemas ----
  // Makes `name` the current schema (opening it when needed).
  bool useSchema(std::string const& name);
  std::string const& currentSchema() const { return current_; }
  // Opens `name` and attaches it under its name (nothing when it is).
  bool attachSchema(std::string const& name);

  // Prepares one statement of `sql` (tail: where the next begins),
  // attaching a schema that a qualified table name names when needed.
  // Null with error() set when it does not compile, and errorOffset() the
  // byte of `sql` the evaluator's message is about (-1 when it names none).
  sqlite3_stmt* prepare(char const* sql, char const** tail);
  int32_t errorOffset() const { return errorOffset_; }
  // prepare() for the whole of `text` (one statement), taking a statement
  // given back before for the same text when there is one: a client that
  // runs the same text again (a script's statements, a loop) compiles it
  // once. Null with error() set as prepare().
  sqlite3_stmt* take(std::string const& text);
  // Gives back a statement of take() (or prepare()) for `text`: reset, its
  // parameters cleared, kept for the next take of the text, or finalized.
  // Kept statements are dropped (finalized) whenever the schemas they may
  // name change: another current schema, a schema attached or closed.
  void give(std::string const& text, sqlite3_stmt* st);
  static constexpr size_t kKeptStatements = 64;
  // Schemas closed so far in the process (to make room for another): a
  // statement prepared when the count was lower may name a schema that is
  // no longer attached, and is prepared again before it runs.
  static uint64_t schemasClosed();

  // ---- catalogue lists (names separated by tabs) ----
  bool schemas(std::string& out);
  bool tables(std::string const& schema, std::string& out);
  bool fields(std::string const& schema, std::string const& table, std::string& out);
  bool indexes(std::string const& schema, std::string const& table, std::string& out);
  bool indexFields(std::string const& schema, std::string const& table, std::string const& index, std::string& out);

  // Bounds what the evaluator holds for the statements of the process
  // (bytes; 0: no bound): a statement that would need more fails with
  // stepError's text, which names the setting.
  static void boundMemory(int64_t bytes);
  // The text of the failure of a statement being stepped: stopped, beyond
  // the memory bound, or the evaluator's own.
  std::string stepError() const;

  // The text of the last failure.
  std::string const& error() const { return error_; }
  void setError(std::string const& e) { error_ = e; }

  // Stops the statement being stepped by any session (from a signal
  // handler: the evaluator's interrupt and a flag its progress checks).
  static void interruptAll();
  static bool interrupted();
  // The client's interrupt (SIGINT, from a signal handler): the statement
  // being stepped stops with "the statement was stopped" and the worker
  // goes on serving the client. Forgotten at the start of each request, so
  // an interrupt that came after its statement ended stops nothing later.
  static void stopStatement();
  static void forgetStop();
  // A statement being stepped is to stop: the client's interrupt, or the
  // worker's end.
  static bool stopping();
  // The client process the sessions serve (its start time, -1 not
  // compared): a statement being stepped looks at it every kWatchMs
  // milliseconds and stops when the client has gone, so that a worker
  // does not wait for the front's next dead-client check.
  static void watchClient(int32_t pid, int64_t start);
  static constexpr int32_t kWatchMs = 200;

  // One schema open in the process (Session.cpp).
  struct Opened;

private:
  // The open schema of that name, null when it is not open.
  static Opened* findOpen(std::string const& name);
  // Opens the schema (closing another when every slot is taken).
  Opened* open(std::string const& name);
  // The table handle of `table` in `schema`, -1 with error() set.
  int32_t tableHandle(std::string const& schema, std::string const& table);
  // Makes the virtual table of `table` (any case) of schema `s` in
  // evaluator database `dbName`: 1 made, 0 `s` holds no such table, -1 it
  // could not be made (error() tells why).
  int makeTable(Opened* s, std::string const& dbName, std::string const& table);
  // Makes the table that the evaluator's "no such table" names ("db.table"
  // or a plain "table") where the evaluator looks for it, attaching its
  // schema when needed: false, with error() set, when none can be made.
  bool makeNamedTable(std::string const& name);
  // A virtual table of that name (any case) is made in main.
  bool madeInMain(std::string const& table) const;
  // Drops the virtual tables of the main database.
  void dropMainTables();
  // Finalizes the statements kept for take(): checkKept when they were
  // prepared under other schemas than now, dropKept in any case.
  void checkKept();
  void dropKept();
  // Runs the session's own SQL with the authorizer opened.
  bool exec(std::string const& sql);
  // Detaches schema `name` from every session (it is being closed).
  static void detachEverywhere(std::string const& name);

  static int authorize(void* self, int action, char const*, char const*, char const*, char const*);
  static int progress(void*);

  sqlite3* db_ = nullptr;
  ModuleHost host_;
  std::string current_;
  std::vector<std::string> mainTables_;  // virtual tables made in main
  std::vector<std::string> mainNames_;   // every name made in main so far
  std::vector<std::string> attached_;    // schemas attached to this session
  bool explain_ = false;
  bool warningsAreErrors_ = false;
  int32_t selectMode_ = 0;
  bool ownKinds_ = false;
  bool internal_ = false;        // the session's own SQL is running
  std::string refusedFunction_;  // the function the authorizer refused last
  std::string error_;
  int32_t errorOffset_ = -1;
  // Statements given back, the last given last; the schemas they were
  // prepared under (the current one, the attached ones, the process's
  // count of schemas closed) are those of keptEpoch_.
  std::vector<std::pair<std::string, sqlite3_stmt*>> kept_;
  uint64_t schemaEpoch_ = 0;  // grows whenever this session's schemas change
  uint64_t keptEpoch_ = 0;
  uint64_t keptClosed_ = 0;
  // Statements handed out by take(), with the schemas they were prepared
  // under (the session's epoch, the process's count of schemas closed).
  std::map<sqlite3_stmt*, std::pair<uint64_t, uint64_t>> lent_;
};

}  // namespace qengine
