// Environ: the query tool's client-side proxy of the engine's environment
// object: the connection to the query engine and the settings of that
// connection (schema, options, catalogue lists, transactions).
//
// Every call is a request on the engine's connection: a method is message
// 44 addressed to the environment's object id with the method number as
// the first long; the reply's result word is the method's result.
//
// Made, the environment asks the engine for the values of a column that
// may hold several kinds each in its own (method 12, ownKindsAre).
//
// States: without a connection (no engine found) every call answers -1 and
// sends nothing. An engine that answers the creation with -1 counts as no
// engine: the connection is let go at once, so no request is ever sent on
// object id -1.
#pragma once

#include <zfound/ClientObject.h>
#include <zfound/String.h>

#include <cstdint>
#include <vector>

class DbConnection;
class StringRefStringRefBaseAction;

// How a query reads: 0 without locks, 2 with locks.
enum SelectMode : int32_t { SelectNoLocks = 0, SelectWithLocks = 2 };
// How a transaction ends.
enum TransactionOp : int32_t { TransCommit = 0, TransRollback = 1 };

class Environ : public ClientObject {
public:
  // The engine found as the server of the schema "Environ" (SERVERS).
  // With `reportErrors`, a failure of the connection (the engine stopped)
  // is a fatal report; without, requests fail with -1.
  explicit Environ(bool reportErrors = true);
  // The engine of the remote server `server`, reached with `text` and the
  // login action (handed to the connection layer).
  Environ(String const& server, String const& text, StringRefStringRefBaseAction* action);
  // Deletes the engine object (message 1 on the connection's own object
  // id) and lets the connection go.
  ~Environ() override;

  DbConnection* conn() const { return conn_; }
  bool connected() const { return conn_ != nullptr; }
  // Why there is no engine: the text that says why none was found
  // ("ENGINEDOWN" or "ENGINENOTLISTED", catalogue "zqlcl") when no error
  // was recorded, else the error's text (an invalid login, a Connect
  // answer the connection refused or that did not come).
  String errorDesc() const;

  int32_t setExplain(bool on);
  int32_t warningsAre(bool errors);
  int32_t selectModeIs(SelectMode mode);
  int32_t schemaIs(String const& schema);
  // The list operations answer 0 and the text (names separated by tabs),
  // or the engine's result without a text.
  int32_t getSchemas(String& out);
  int32_t getTables(String& out, String const& schema);
  int32_t getFields(String& out, String const& schema, String const& table);
  int32_t getIndices(String& out, String const& schema, String const& table);
  int32_t getIndexFields(String& out, String const& schema, String const& table, String const& index);
  int32_t beginTransaction();
  int32_t endTransaction(TransactionOp op);
  bool inTransaction();
  // Whether a column that may hold values of several kinds brings each in
  // its own (ZQLCmd.h); asked for when the environment is made. The
  // engine's answer (not 0 from an engine without the method).
  int32_t ownKindsAre(bool on);

  // The options set on the engine (setExplain, warningsAre, selectModeIs)
  // that it accepted; -1 where none was set.
  struct Options {
    int32_t explain = -1, warnings = -1, selectMode = -1;
  };
  Options options() const { return options_; }
  // Sets those of `o` that were set, on this environment's engine.
  void setOptions(Options const& o);

  // Engine commands whose text ran to its end, handed back by their proxies
  // (ZQLCmd) for the next proxy made on this environment, whose set
  // replaces the text: a command reused costs no request to make and none
  // to delete. They go with the environment (the engine deletes an
  // environment's commands with it).
  bool takeSpareCommand(int32_t& id);
  // False when enough are kept: the caller deletes the command.
  bool keepSpareCommand(int32_t id);
  static constexpr size_t kSpareCommands = 8;

private:
  // Creates the engine object on the connection found (or lets it go).
  void create();
  // Begins method `m` on the environment; null without an engine object.
  DbConnection* method(int32_t m);
  int32_t list(int32_t m, String& out, String const* a, String const* b, String const* c);

  std::vector<int32_t> spareCommands_;
  Options options_;
};
