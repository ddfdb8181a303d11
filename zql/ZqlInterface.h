// ZqlInterface: the one object through which script text runs. It owns the
// engine's environment (Environ), the process's macro and variable tables
// and the list of scripts that ran successfully (the history the windowed
// mode walks).
//
// Creating it connects to the query engine; without an engine it stops the
// program with a fatal error (the text of Environ::errorDesc). While it
// lives, a stop of the process (an EXIT statement, a fatal error) first
// lets the engine's objects go.
#pragma once

#include "script/Statements.h"
#include "script/ZQLScriptCmd.h"

#include <zfound/String.h>

#include <cstdint>
#include <vector>

class Environ;

class ZqlInterface {
public:
  // Connects to the engine; without one the program ends. With
  // `engineEndsProgram`, an engine that stops later ends the program at the
  // next request (a batch run cannot go on); without it the requests fail
  // and engineGone() tells why.
  explicit ZqlInterface(bool engineEndsProgram = true);
  virtual ~ZqlInterface();
  ZqlInterface(ZqlInterface const&) = delete;
  ZqlInterface& operator=(ZqlInterface const&) = delete;

  // Shows a message: title, a blank, the text (standard error here). The
  // statements' own messages (statementMessage) come here while the
  // interface lives.
  virtual void msgfmt(String const& title, String const& text);

  Environ& getEnviron();
  String errorDesc() const { return error_; }
  // True once the engine was found to have stopped.
  bool engineGone() const;
  // Without engineEndsProgram: when the engine has stopped, connects again
  // to the one found now (a restarted engine), on which the options set
  // before are set again, and says so; true when an engine answers. The
  // runs call it first, so a stopped engine is told at once, before
  // anything is sent to it. With engineEndsProgram: true.
  bool findEngine();
  // True when the last failure says that a database server behind the
  // engine has stopped (the library's text of a server not running any
  // more): the engine's worker still holds its connections to that server.
  bool databaseServerGone() const;
  // True when the last failure is the engine's answer to a client whose
  // worker ended (killed, or failed): every request of this connection is
  // refused from then on, until zql connects again (connectAgain).
  bool workerLost() const;
  // Lets the engine's connection go and connects again: a new worker, which
  // reaches the database servers running now; the options set before are
  // set again, and the schema chosen last with a DATABASE statement; it is
  // said with the tool's text of `key` (of `key` "SCH" with the schema's
  // name when one was chosen again). False without an engine. When the
  // schema chosen before cannot be chosen again, schemaLost() tells why,
  // and nothing is said unless `sayLost`.
  bool connectAgain(char const* key, bool sayLost = true);
  // After connectAgain: why the schema chosen before could not be chosen
  // on the new connection (a database server not running); null when it
  // was, or none had been chosen.
  String const& schemaLost() const { return schemaLost_; }
  // The script line of the statement whose failure errorDesc() tells; 0
  // when the script did not parse (the text then holds the position).
  int32_t errorLine() const { return errorLine_; }
  // Of the last run that failed: how many of its statements had run to
  // their end before the failing one, and where the failing one begins in
  // the script's text (-1 when not known).
  int32_t statementsRun() const { return statementsRun_; }
  int32_t failedOrigin() const { return failedOrigin_; }

  // Parses and runs `text`: the index of the script in the list, or -1
  // with errorDesc() set.
  int32_t runCommand(String const& text, OutputType output, int32_t dest);
  // Runs the listed script at `index` again: index, or -1.
  int32_t runCommand(int32_t index, OutputType output, int32_t dest);
  // Runs every statement of a parsed script: true when all succeeded.
  bool exec(ZQLScriptCmd* cmd, OutputType output, int32_t dest);
  // Removes the script at `index` from the list (it is not deleted).
  void delCommand(int32_t index);
  int32_t commandCount() const { return int32_t(commands_.size()); }

  // Class-identity hooks (for a debugger): they do nothing.
  void idCheck() const {}
  static void idStart() {}
  static void idStop() {}

private:
  static void stopHook();

  bool engineEndsProgram_;
  String error_;
  int32_t errorLine_ = 0;
  int32_t statementsRun_ = 0;
  String schema_;  // the schema the last DATABASE statement that ran chose
  String schemaLost_;
  int32_t failedOrigin_ = -1;
  Environ* env_ = nullptr;
  std::vector<ZQLScriptCmd*> commands_;
};
