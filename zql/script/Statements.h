// The statements a script is made of, and the expression class through
// which script expressions see script variables, process arguments and
// environment variables.
//
// Every statement owns copies of its texts (names, statement text,
// expressions): nothing points into the parser's token store, which is
// released when the next script is parsed.
//
// A statement is configured (output type, destination, environment) before
// each run; run() answers 0 on success and -1 with errorDesc() set.
#pragma once

#include <zfound/Expr.h>
#include <zfound/String.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class BaseOutput;
class Environ;
class MacTable;
class ZQLCmd;

// Output type of query results.
enum OutputType : int32_t {
  OutDefault = 0,
  OutStream = 1,
  OutReport = 2,
  OutGraph = 3,
  OutRemote = 4,
  OutDelimited = 5,
};

// Destinations of results: a file by name, standard output, the printer,
// the terminal; kDestNone when none is given.
enum : int32_t { kDestFile = 0, kDestStdout = 1, kDestPrinter = 2, kDestTerminal = 3, kDestNone = 4 };

// Where a statement shows a message (a title, a blank and the text, one
// line): the script interface's own way (its message view in the windowed
// tool) while one is set, else standard error.
using StatementMessages = void (*)(String const& title, String const& text);
void setStatementMessages(StatementMessages show);
void statementMessage(String const& title, String const& text);

// How rows paged on the screen (destination terminal) are shown: the key
// read at the end of a page and the writer of one line (its text without
// the line end). Null for either: the window layer's key and current
// window.
void setScreenPager(int (*key)(), void (*line)(std::string const&));

// The value of the argument reference `$n` (`len` decimal digits at
// `digits`): process argument n + 1, so $0 is the first operand after the
// options; the null text when n is past the arguments, however many digits
// it has.
String argumentText(char const* digits, size_t len);

// An expression of a script statement: `$name` is a script variable, else
// an environment variable; `$n` (digits) is argumentText.
class ZQLExpr : public Expr {
public:
  explicit ZQLExpr(String const& text);
  // False when the text did not compile.
  bool compiled() const { return compiled_; }
  void getEnv() override;
  // The tool binds no names of its own: running one is a fault.
  void resolveOthers(Instruction::Id id) override;

private:
  bool compiled_ = false;
};

class Statement {
public:
  Statement() = default;
  virtual ~Statement();
  Statement(Statement const&) = delete;
  Statement& operator=(Statement const&) = delete;

  // Not supported on any statement.
  virtual void abort();
  virtual int32_t run() = 0;

  void config(OutputType output, int32_t dest, Environ* env) {
    output_ = output;
    dest_ = dest;
    env_ = env;
  }
  String const& errorDesc() const { return error_; }
  // The script line the statement begins on (0 when not known).
  int32_t line() const { return line_; }
  void setLine(int32_t line) { line_ = line; }
  // Where the statement begins in its script's text (an index; -1 when
  // not known).
  int32_t origin() const { return origin_; }
  void setOrigin(int32_t origin) { origin_ = origin; }

protected:
  String error_;
  Environ* env_ = nullptr;
  OutputType output_ = OutDefault;
  int32_t dest_ = kDestNone;
  int32_t line_ = 0;
  int32_t origin_ = -1;
};

// SET name = value; and SET name; (the null value).
class Set : public Statement {
public:
  Set(String const& name, ZQLExpr* expr) : name_(name), expr_(expr) {}
  int32_t run() override;
  ZQLExpr const* expression() const { return expr_.get(); }

private:
  String name_;
  std::unique_ptr<ZQLExpr> expr_;
};

// UNSET name;
class UnSet : public Statement {
public:
  explicit UnSet(String const& name) : name_(name) {}
  int32_t run() override;

private:
  String name_;
};

// EXIT value; ends the process with the value as its exit status. A value
// that is not a number is refused with an error line and status 1, where a
// plain integer conversion of the text would give 0: a script that meant to
// fail with a status it misspelt ("EXIT 'x1'", "EXIT $rc" with rc empty)
// would otherwise end as a success, and the calling shell go on.
class Exit : public Statement {
public:
  explicit Exit(ZQLExpr* expr) : expr_(expr) {}
  int32_t run() override;
  ZQLExpr const& expression() const { return *expr_; }
  // Evaluates the value without ending the process: 0 and the `status` it
  // gives; -1 when the expression fails, 1 when the value is no number
  // (both with the error text set).
  int32_t evaluate(int32_t& status);
  // The status EXIT gives `v`; false (and `bad` its text) when v is not a
  // number.
  static bool exitStatus(AnyValue const& v, int32_t& status, String& bad);

private:
  std::unique_ptr<ZQLExpr> expr_;
};

// FORM name(arguments); forms are not run: the call is shown as a message
// (statementMessage).
class ZQLForm : public Statement {
public:
  ZQLForm(String const& name, std::vector<std::unique_ptr<ZQLExpr>> args) : name_(name), args_(std::move(args)) {}
  int32_t run() override;
  // The text of the message (after "Some day ... ").
  String describe();
  std::vector<std::unique_ptr<ZQLExpr>> const& arguments() const { return args_; }

private:
  String name_;
  std::vector<std::unique_ptr<ZQLExpr>> args_;
};

// A standard statement: query text for the engine.
class ZQLStdCmd : public Statement {
public:
  ZQLStdCmd(MacTable* macros, String const& text);
  ~ZQLStdCmd() override;
  int32_t run() override;

  // Where the text begins in its script (line and column, both from 1): the
  // engine places a compile error within the text, the user's message
  // places it in the script.
  void startsAt(int32_t line, int32_t column) {
    startLine_ = line;
    startColumn_ = column;
  }

  // Rewrites the statement text: $-references, STRING($x) casts and macro
  // names outside quoted text (runs once, on the first run). -1, with the
  // error text set, when the text would pass MacTable::kMaxExpandedText.
  int32_t ppcesor();
  String const& text() const { return text_; }

  // The preprocessor on its own: `text` rewritten with `macros` (may be
  // null) and the current variable table and process arguments; none when
  // the result would pass MacTable::kMaxExpandedText. Time and memory are
  // linear in the text and the result.
  static std::optional<std::string> preprocess(std::string const& text, MacTable const* macros);

private:
  int32_t createOutput();
  void closeOutput();

  MacTable* macros_;
  String text_;
  bool ok_ = true;
  ZQLCmd* cmd_ = nullptr;
  BaseOutput* out_ = nullptr;
  int32_t ppPos_ = -1;
  int32_t startLine_ = 1;
  int32_t startColumn_ = 1;
};
