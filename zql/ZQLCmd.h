// ZQLCmd: the query tool's client-side proxy of one query statement on the
// engine: parsing, running, fetching rows in batches.
//
// Every call is a request on the environment's connection: message 44 on
// the command's object id, the method number first. The command is made by
// message 0 on the environment's object id and deleted by message 1 there.
//
// Rows: getRow takes a batch (method 5) when the rows of the last one are
// used up, and keeps it in the row buffer laid out by the row header
// (RowHeader.h). Row r of a batch starts at r times the row length; the row
// length is the header's length of a row without data, or more when a text
// of the batch is longer than its column's width (the buffer grows to hold
// it). Numeric and logical columns are formatted within 39 characters.
//
// Values of their own kinds: a column the engine declares as kOwnKinds
// (the environment asks for them, Environ.h) brings each value with its own
// column type, of the column's kind (columnKind) when the value is one of
// it, else a number or a text; valueType tells it, and column formats each
// value by its own type (a number with the column's decimals, or its own
// when it has more).
//
// Commands are reused: a proxy deleted after its text ran to its end hands
// its engine command to the environment, and the next proxy made takes it
// there (Environ::takeSpareCommand). Its first call is then a set, which
// replaces the text: asked anything else first, the proxy deletes it and
// makes a new one, so that every call is answered as by a new command.
//
// Requests in a row: setAndParse and startAndRun send their requests one
// after the other without waiting for each answer (the connection's
// requests sent ahead, where the transport allows it; else one at a time),
// then take the answers in order. The engine answers a client's requests
// in the order they come, and one that follows a failed request fails
// too, so the answers are those of the calls made one by one.
//
// The end told with a batch: the engine may follow a batch's rows with a
// word saying that its rows end there (the next getRow would be answered
// with no rows), whether its text ends too (the next run would answer 9)
// and whether its errorDesc is then the empty text (no warning waits).
// getRow, run and that errorDesc then answer without a request: a query
// alone in its text costs one round of requests. A run answered so is
// owed to the engine, whose command still holds the finished step: it is
// sent before any later call but a set (which replaces the text), a run
// or the errorDesc answered so. Calls that only read the command (state,
// errorDesc, rowCount, parameterNbr) leave a command whose text ran to
// its end to be handed back to the environment.
//
// States: a command whose creation was answered -1 (or whose environment
// has no engine) sends nothing: every call answers -1.
#pragma once

#include "RowHeader.h"

#include <zfound/ClientObject.h>
#include <zfound/String.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

class BinaryObjId;
class Date;
class Environ;
class Num;
class ObjectId;
class Time;

// The text of a number in `decimals` decimals as a column without
// separators shows it: no leading blanks, '.' the decimal point; the null
// text for the null number.
String plainNumberText(Num const& v, int32_t decimals);

class ZQLCmd : public ClientObject {
public:
  explicit ZQLCmd(Environ& env);
  // Frees the row buffer, deletes the engine's command (its answer read)
  // and frees the row header.
  ~ZQLCmd() override;
  ZQLCmd& operator=(String const& text);
  ZQLCmd& operator=(char const* text);

  // ---- methods ----
  int32_t state();
  int32_t set(String const& text);
  int32_t parse();
  int32_t startRun();
  // Replaces the row header by a new empty one, then runs the next step:
  // 0 a step ran, 9 finished, -1 failed.
  int32_t run();
  // 0 when a row is current, 10 when there are no more, -1 on failure.
  int32_t getRow();
  // True when the step has rows; the row header is read.
  bool hasOutput();
  // set(text) and parse() in a row: parse's answer, or -1 when set failed.
  int32_t setAndParse(String const& text);
  // startRun(), run() and hasOutput() in a row: run's answer (-1 when
  // startRun failed); `output` is hasOutput's answer when run answered 0.
  int32_t startAndRun(bool& output);
  // set(text), parse(), startRun(), run(), hasOutput() and the first batch
  // in one round: run's answer, -1 when a call failed (`compiled` false
  // when the text did not set or parse), or 9 when the step had no rows:
  // such a step ran the text to its end, and the batch's answer (0, or -1
  // when a failure stopped it) stands for the run that would say so.
  // `output` as for startAndRun; the batch is the first getRow's.
  int32_t runText(String const& text, bool& compiled, bool& output);
  static constexpr int32_t kFinished = 9;
  // Parameter n of the text, by type: Num 0, String 2, bool 3 (a long 0 or
  // 1), Date 4, Time 5, long 6.
  int32_t parameterIs(int32_t n, Num const& v);
  int32_t parameterIs(int32_t n, String const& v);
  int32_t parameterIs(int32_t n, bool v);
  int32_t parameterIs(int32_t n, Date const& v);
  int32_t parameterIs(int32_t n, Time const& v);
  int32_t parameterIs(int32_t n, int32_t v);
  // The engine's description of the failure (the empty text otherwise);
  // for a command the engine refused to make, its refusal.
  String errorDesc();
  int32_t abortStm();
  int32_t abortCmd();
  int32_t rowCount();
  int32_t parameterNbr();
  // The engine's plan of the statement, else the empty text.
  String explainQuery();

  // ---- the current header ----
  String const& query() const { return query_; }
  int32_t ncols() const { return header_ ? header_->getnCols() : 0; }
  int32_t columnType(int32_t n) const { return header_->getColumnType(n); }
  // The column type column n's values are shown as (RowHeader::getColumnKind).
  int32_t columnKind(int32_t n) const { return header_->getColumnKind(n); }
  int16_t columnSqlType(int32_t n) const { return header_->getColumnSqlType(n); }
  int32_t columnWidth(int32_t n) const { return header_->getColumnWidth(n); }
  int32_t columnDec(int32_t n) const { return header_->getColumnDec(n); }
  String const& columnName(int32_t n) const { return header_->getColumnName(n); }
  int32_t columnLength(int32_t n) const { return header_->getColumnLength(n); }
  int32_t outputType() const { return header_ ? header_->outputType() : 0; }
  String outputName() const { return header_ ? header_->outputName() : String(); }
  int32_t destType() const { return header_ ? header_->destType() : 4; }
  String destName() const { return header_ ? header_->destName() : String(); }
  String delimitedSepar() const { return header_ ? header_->delimiter() : String(); }
  int32_t graphType() const { return header_ ? header_->graphType() : 0; }
  bool graphDirection() const { return header_ && header_->graphDirection(); }
  int32_t graphWidth() const { return header_ ? header_->graphWidth() : -1; }
  int32_t graphLength() const { return header_ ? header_->graphLength() : -1; }
  int32_t offsetField(int32_t n) const { return header_ ? header_->offsetField(nullptr, n) : 0; }
  RowHeader const* rowHeader() const { return header_; }
  // The rows of the batch in the buffer and the current one among them.
  int32_t batchSize() const { return nRows_; }
  int32_t currentRow() const { return current_; }

  // ---- the current row ----
  // The column type of column n's value in the current row: the column's,
  // or in a kOwnKinds column the value's own; -1 when n is not below the
  // column count (or no row is current).
  int32_t valueType(int32_t n) const;
  // Each loads column n of the current row: -1 when n is not below the
  // column count (or no row is current), else 0. In a kOwnKinds column a
  // value of another type than the reader's gives the reader's null (the
  // text reader: its text).
  int32_t columnValue(int32_t n, Num& v) const;
  int32_t columnValue(int32_t n, bool& v) const;
  int32_t columnValue(int32_t n, Date& v) const;
  int32_t columnValue(int32_t n, Time& v) const;
  int32_t columnValue(int32_t n, String& v) const;
  int32_t columnValue(int32_t n, int32_t& v) const;
  int32_t columnValue(int32_t n, BinaryObjId& v) const;
  int32_t columnValue(int32_t n, ObjectId& v) const;
  // Column n of the current row as text (flags: 0x02 dates as y-m-d, 0x08
  // times in form 2, 0x10 numbers with separators, 0x20 logical texts);
  // -1 when n is not below the column count.
  int32_t column(int32_t n, String& out, int32_t flags) const;

private:
  // Makes the engine's command (message 0 on the environment).
  void attach();
  // Lays out the batch of `n` rows of the reply in hand and takes the
  // word of its end that may follow them (readEnd); 0, -1 when cut.
  int32_t readBatch(DbConnection* c, int32_t n);
  // Takes the word of the end that may follow a batch (end_).
  void readEnd(DbConnection* c);
  // Begins method `m` on the command; null without an engine command.
  DbConnection* method(int32_t m);
  int32_t call(int32_t m);
  // The longest text setAndParse sends ahead (one request part holds it).
  static constexpr long kAheadText = 768;
  // The engine's method that sets a text, parses, starts and runs it,
  // answers whether the step has rows and hands out the first batch, in
  // one request: its value the set's, then the words of parse, start and
  // run, 1 and the row header or 0, and the batch as method 5 gives it.
  static constexpr int32_t kRunTextMethod = 14;
  // runText for a text of one part: one request (kRunTextMethod).
  int32_t runAtOnce(String const& text, bool& compiled, bool& output);
  // A new row header, no rows in hand.
  void newRows();
  // The end of runText once the step's answers are in: the first batch
  // `batch` (its rows in the reply in hand) read when the step has rows.
  int32_t firstBatch(DbConnection* c, int32_t started, int32_t ran, bool withRows, int32_t batch, bool& output);
  // True when `n` requests may go ahead on the connection now.
  bool roomAhead(int32_t n) const;
  // Sends the request begun on `c` ahead: its ticket; 0 when it could not
  // go ahead and was completed at once (its answer in `value`).
  static uint32_t sendAhead(DbConnection* c, int32_t& value);
  // The answer of a request sent by sendAhead (the reply in hand after).
  static int32_t answer(DbConnection* c, uint32_t ticket, int32_t value);
  // Reads the row header that follows hasOutput's answer `r`.
  bool outputAnswer(DbConnection* c, int32_t r);
  // The bytes of column n's value in the current row and its column type
  // (valueType); null when n is no column or no row is current.
  char const* field(int32_t n, int32_t& type) const;
  // True when column n is a kOwnKinds column and `type`, its value's, is
  // neither `a` nor `b`.
  bool otherKind(int32_t n, int32_t type, int32_t a, int32_t b) const;

  String query_;
  std::vector<char> row_;  // the row buffer
  // Each row of the last batch as read, before it is laid out (kept for
  // the next batch: no allocation per row).
  std::vector<std::string> parsed_;
  int32_t current_ = 0;  // the current row within the batch
  int32_t nRows_ = 0;    // rows in the batch
  int32_t envId_ = -1;
  Environ* env_ = nullptr;
  // Taken from the environment's spare commands and not asked yet.
  bool recycled_ = false;
  // Why the engine made no command object (its refusal's text): the
  // reason every call of this proxy fails.
  String attachError_;
  // The last answer said the text ran to its end (9).
  bool finished_ = false;
  // The first batch's answer, read by runText for the first getRow.
  static constexpr int32_t kNoBatch = INT32_MIN;
  int32_t prefetched_ = kNoBatch;
  // What the engine said with the last batch: kEndRows, kEndText,
  // kEndTextClear (the text ends and errorDesc would answer the empty
  // text), else 0 (more rows may follow). Dropped by any call but getRow.
  static constexpr int32_t kEndRows = 0x454E4401, kEndText = 0x454E4402, kEndTextClear = 0x454E4403;
  int32_t end_ = 0;
  // The run answered without a request: sent before a later call.
  bool runOwed_ = false;
  // While the run is owed: the engine's errorDesc is the empty text, which
  // errorDesc answers without a request.
  bool clearOwed_ = false;
  RowHeader* header_ = nullptr;
  int32_t stride_ = 0;  // bytes from one row to the next
  // The offsets of the values of row offsetsRow_ of the batch (-1: none
  // found yet), found at its first value asked for.
  mutable std::vector<int32_t> offsets_;
  mutable int32_t offsetsRow_ = -1;
};
