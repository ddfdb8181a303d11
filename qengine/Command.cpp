// The ZQLCmd object: steps, batches, row header and wire values.
#include "Command.h"
#include "ResultKinds.h"

#include "Session.h"

#include <zfound/Connection.h>
#include <zfound/Date.h>
#include <zfound/Num.h>
#include <zfound/String.h>
#include <zfound/Time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace qengine {

namespace {

// Column type and SQL type of a kind.
void typesOf(Kind k, ColumnDef& d) {
  switch (k) {
    case kNumber: d.type = 0, d.sqlType = 0; break;
    case kFloat: d.type = 1, d.sqlType = 4; break;
    case kLogical: d.type = 3, d.sqlType = 5; break;
    case kDate: d.type = 4, d.sqlType = 2; break;
    case kTime: d.type = 5, d.sqlType = 3; break;
    case kInteger: d.type = 6, d.sqlType = 10; break;
    case kBinary: d.type = 7, d.sqlType = 9; break;
    case kObjectId: d.type = 8, d.sqlType = 8; break;
    default: d.type = 2, d.sqlType = 1; break;
  }
}

// The thousands separators of a number with `n` digits before its point.
int32_t separators(int32_t n) { return n > 3 ? (n - 1) / 3 : 0; }

// Significant digits a double holds, as the evaluator shows a real: the
// precision a float column is printed with.
constexpr int32_t kRealDigits = 15;

int32_t displayLength(ColumnDef const& d) {
  switch (d.type) {
    case 0: {
      // Sign, digits, separators and point: the widest value of the field.
      int32_t const before = std::max(d.width - std::max(d.decimals, 0), 1);
      return 1 + before + separators(before) + (d.decimals > 0 ? 1 + d.decimals : 0);
    }
    case 1: return kRealDigits;
    case 3: return 1;
    case 4: return 10;
    case 5: return 8;
    case 6: return 11;
    case 7: return 12;
    case 8: return 17;
    default: return d.width;
  }
}

// The text of a real as a number column shows it: fixed notation, at most
// 15 significant digits.
std::string realText(double v) { return toCharPtr(numOfReal(v)); }

// The text a cell shows in a text column. A blob is the characters of its
// bytes up to the first NUL, as the evaluator's shell shows it.
std::string textOf(Cell const& c) {
  switch (c.type) {
    case SQLITE_INTEGER: return std::to_string(c.i);
    case SQLITE_FLOAT: return realText(c.d);
    case SQLITE_TEXT: return c.s;
    case SQLITE_BLOB: return c.s.substr(0, c.s.find('\0'));
    default: return std::string();
  }
}

// The column type cell `c` goes out as in a kOwnKinds column of kind
// `kind`: that kind when the value is one of it, else its own (a number, or
// a text for a text or a blob). NULL is the empty text.
int32_t ownType(int32_t kind, Cell const& c) {
  switch (c.type) {
    case SQLITE_INTEGER:
      if (kind == 3 && (c.i == 0 || c.i == 1)) return 3;
      if (kind == 6 && c.i > INT32_MIN && c.i <= INT32_MAX) return 6;
      return kind == 8 ? 8 : 0;
    case SQLITE_FLOAT: return kind == 1 ? 1 : 0;
    case SQLITE_TEXT: {
      int32_t x = 0;
      if (kind == 4 && parseIsoDate(c.s.c_str(), x)) return 4;
      if (kind == 5 && parseIsoTime(c.s.c_str(), x)) return 5;
      return 2;
    }
    case SQLITE_BLOB: return kind == 7 && c.s.size() == 12 ? 7 : 2;
    default: return 2;
  }
}

// `v` as a number of `decimals` decimals when it is one to well within
// the real's precision (the value of a field of that many decimals, read as
// the stored whole number / 10^decimals): false for any other real, which
// is rounded in decimal instead.
bool scaledOfReal(double v, int32_t decimals, Num& out) {
  static constexpr double kPow10[] = {1, 10, 100, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
  if (decimals > 9) return false;
  double const x = v * kPow10[decimals];
  if (!(std::fabs(x) < 1e15)) return false;
  double const whole = std::nearbyint(x);
  if (std::fabs(x - whole) > 1e-6) return false;
  out = numOfInt(int64_t(whole));
  if (decimals > 0 && !out.isZero()) NumShift(&out, -decimals);
  return true;
}

std::string lostDigitsText(int32_t n) {
  return "parameter " + std::to_string(n) + " has more than 15 significant digits: it is used with 15";
}

// The characters of a number in a computed column as the tool prints it:
// sign, digits, point and decimals; with `decimals` at least that many and
// the thousands separators of a field's kind (-1: its own decimals and no
// separators, as an integer or a floating column shows a number).
int32_t shownLength(Cell const& c, int32_t decimals) {
  Num n = c.type == SQLITE_INTEGER ? numOfInt(c.i) : numOfReal(c.d);
  if (n.isNull()) return 0;
  int32_t nint = 0, ndec = 0;
  n.totDigits(nint, ndec);
  nint = std::max(nint, 1);
  ndec = std::max(ndec, decimals);
  bool const negative = c.type == SQLITE_INTEGER ? c.i < 0 : c.d < 0;
  return (negative ? 1 : 0) + nint + (decimals >= 0 ? separators(nint) : 0) + (ndec > 0 ? 1 + ndec : 0);
}

int32_t numWords(Num const& n) { return n.count() == 0 ? 1 : 1 + n.count() / 2; }

// Words of a text of n characters.
int32_t textWords(size_t n) { return 1 + int32_t((n + 3) / 4); }

// Words of cell `c` on the wire as a value of column type `type`.
int32_t valueWords(int32_t type, Cell const& c) {
  switch (type) {
    case 0:
    case 1: return numWords(c.num);
    case 2: return textWords(c.type == SQLITE_TEXT ? c.s.size() : textOf(c).size());
    case 7: return 3;
    case 8: return 2;
    default: return 1;
  }
}

// Writes cell `c` as a value of column type `type`: a value of another
// kind as near as that type goes.
void writeValue(Connection& out, int32_t type, Cell const& v) {
  switch (type) {
    case 0:
    case 1: out << v.num; return;
    case 2: {
      // The text form of the value: a text as it stands, anything else as
      // its text; the empty text null.
      std::string other;
      std::string const* t = &v.s;
      if (v.type != SQLITE_TEXT) {
        other = textOf(v);
        t = &other;
      }
      int32_t const n = int32_t(t->size());
      out << n;
      if (n > 0) out.send(n, t->data());
      return;
    }
    case 3: {
      int32_t b = -1;  // the null logical
      if (v.type == SQLITE_INTEGER) b = v.i != 0 ? 1 : 0;
      if (v.type == SQLITE_FLOAT) b = v.d != 0 ? 1 : 0;
      if (v.type == SQLITE_TEXT) b = std::atof(v.s.c_str()) != 0 ? 1 : 0;
      out << b;
      return;
    }
    case 4: {
      int32_t day = 0;
      out << (v.type == SQLITE_TEXT && parseIsoDate(v.s.c_str(), day) ? toDate(day) : Date());
      return;
    }
    case 5: {
      int32_t sec = 0;
      out << (v.type == SQLITE_TEXT && parseIsoTime(v.s.c_str(), sec) ? toTime(sec) : Time());
      return;
    }
    case 6: {
      int32_t w = INT32_MIN;  // the null long
      if (v.type == SQLITE_INTEGER && v.i > INT32_MIN && v.i <= INT32_MAX) w = int32_t(v.i);
      out << w;
      return;
    }
    case 7: {
      uint8_t b[12] = {};
      if (v.type == SQLITE_BLOB && v.s.size() == 12) std::memcpy(b, v.s.data(), 12);
      for (int k = 0; k < 3; ++k)
        out << int32_t(uint32_t(b[4 * k]) << 24 | uint32_t(b[4 * k + 1]) << 16 | uint32_t(b[4 * k + 2]) << 8 |
                       uint32_t(b[4 * k + 3]));
      return;
    }
    case 8: {
      uint64_t x = v.type == SQLITE_INTEGER ? uint64_t(v.i) : 0;
      out << int32_t(uint32_t(x >> 32)) << int32_t(uint32_t(x));
      return;
    }
    default: out << int32_t(0); return;
  }
}

}  // namespace

Command::Command(Session& s) : session_(s) {}

Command::~Command() { finalizeAll(); }

int32_t Command::failWith(std::string const& text) {
  error_ = text.empty() ? std::string("the command failed") : text;
  state_ = kFailed;
  return -1;
}

void Command::warn(std::string const& text) {
  if (warnings_.find(text) != std::string::npos) return;
  if (!warnings_.empty()) warnings_ += "\n";
  warnings_ += text;
}

void Command::endStep() {
  if (current_ != nullptr) sqlite3_reset(current_);
  current_ = nullptr;
  hasRows_ = false;
  ended_ = false;
  ahead_.clear();
  batch_.clear();
  lastBatchRows_ = 0;
  deferredError_.clear();
  spare_.clear();
  aheadNotes_.clear();
  header_.clear();
  headerMade_ = false;
  output_ = Output();
}

void Command::finalizeAll() {
  endStep();
  // Given back to the session, which keeps them for the same texts.
  for (Prepared& p : steps_) session_.give(p.step.text, p.stmt);
  steps_.clear();
  for (Shape& sh : shapes_) session_.give(sh.text, sh.stmt);
  shapes_.clear();
}

int32_t Command::set(std::string const& text) {
  finalizeAll();
  text_ = text;
  state_ = kSet;
  next_ = 0;
  rowCount_ = 0;
  error_.clear();
  warnings_.clear();
  params_.clear();
  return 0;
}

int32_t Command::refuseText(std::string const& why) {
  set(std::string());
  state_ = kEmpty;
  error_ = why;
  return -1;
}

int32_t Command::refuse(std::string const& text) {
  error_ = text;
  return -1;
}

bool Command::bindParameters() {
  int32_t const total = parameterCount();
  for (auto const& [n, v] : params_) {
    if (n < 1 || n > total) {
      error_ = "no parameter " + std::to_string(n) + ": the text has " + std::to_string(total);
      return false;
    }
    int32_t k = n;
    for (Prepared& p : steps_) {
      int32_t const here = p.stmt ? sqlite3_bind_parameter_count(p.stmt) : 0;
      if (k > here) {
        k -= here;
        continue;
      }
      int rc = SQLITE_OK;
      switch (v.type) {
        case SQLITE_INTEGER: rc = sqlite3_bind_int64(p.stmt, k, v.i); break;
        case SQLITE_FLOAT: rc = sqlite3_bind_double(p.stmt, k, v.d); break;
        case SQLITE_TEXT: rc = sqlite3_bind_text(p.stmt, k, v.s.data(), int(v.s.size()), SQLITE_TRANSIENT); break;
        default: rc = sqlite3_bind_null(p.stmt, k); break;
      }
      if (rc != SQLITE_OK) {
        error_ = "parameter " + std::to_string(n) + ": " + sqlite3_errstr(rc);
        return false;
      }
      break;
    }
  }
  return true;
}

int32_t Command::setParameter(int32_t n, Param const& v) {
  if (state_ == kSet && parse() != 0) return -1;
  if (state_ == kEmpty) return refuse("no query text: set the text first");
  if (steps_.empty() && state_ == kFailed) return -1;
  int32_t const total = parameterCount();
  if (n < 1 || n > total)
    return refuse("no parameter " + std::to_string(n) + ": the text has " + std::to_string(total));
  if (v.lostDigits) {
    std::string const w = lostDigitsText(n);
    if (session_.warningsAreErrors()) return refuse(w);
    warn(w);
  }
  auto const before = params_;
  params_[n] = v;
  if (!bindParameters()) {
    params_ = before;
    return -1;
  }
  return 0;
}

int32_t Command::parse() {
  if (state_ == kParsed || state_ == kStarted || state_ == kStepped || state_ == kDone) return 0;
  if (state_ == kEmpty) return failWith("no query text: set the text first");
  finalizeAll();
  error_.clear();
  std::vector<Step> split;
  std::string err;
  if (!splitSteps(text_, split, err)) return failWith(err);
  // A form the engine does not serve is refused by its first words, before
  // the evaluator compiles anything: some compile to nothing (DROP ... IF
  // EXISTS of a table not made yet, REINDEX) or fail with the evaluator's
  // own words (ALTER TABLE, VACUUM).
  for (Step const& st : split)
    if (st.kind == Step::kSql)
      if (std::string const refused = refusedStatement(st.text); !refused.empty()) return failWith(refused);
  steps_.reserve(split.size());
  std::map<std::string, int32_t> shapeIndex;
  std::string shapeText;
  // Past a statement that does not compile, the statements after it are
  // only looked at for the forms the engine does not serve. One that no
  // statement runs before (a DATABASE statement chooses its schema now)
  // fails the text here.
  bool failed = false, runsBefore = false;
  for (Step& s : split) {
    if (failed) {
      if (s.kind != Step::kSql) continue;
      sqlite3_stmt* const stmt = session_.take(s.text);
      std::string const refused = stmt != nullptr ? notServed(stmt) : notServed(s);
      session_.give(s.text, stmt);
      if (!refused.empty()) {
        finalizeAll();
        return failWith(refused);
      }
      continue;
    }
    Prepared p;
    p.step = std::move(s);
    Step const& st = p.step;
    if (st.kind == Step::kDatabase) {
      // The schema is chosen now, so that the steps after it compile
      // against its tables (their shapes too); run() chooses it again.
      shapeIndex.clear();
      if (!session_.useSchema(st.text)) {
        if (!runsBefore) {
          finalizeAll();
          return failWith(session_.error());
        }
        p.error = session_.error();
        failed = true;
      }
    } else if (st.kind == Step::kSql) {
      p.merges = mergesColumns(st.text);
      if (insertShape(st.text, shapeText, p.values)) {
        auto const known = shapeIndex.find(shapeText);
        if (known != shapeIndex.end()) {
          p.shape = known->second;
        } else if (sqlite3_stmt* ss = session_.take(shapeText)) {
          p.shape = int32_t(shapes_.size());
          shapes_.push_back(Shape{shapeText, ss, Session::schemasClosed()});
          shapeIndex.emplace(shapeText, p.shape);
        }
        // A shape that does not compile: the statement's own text, for
        // its own error.
        if (p.shape >= 0) {
          runsBefore = true;
          steps_.push_back(std::move(p));
          continue;
        }
        p.values.clear();
      }
      p.stmt = session_.take(st.text);
      p.closed = Session::schemasClosed();
      std::string const refused = p.stmt != nullptr ? notServed(p.stmt) : notServed(st);
      if (!refused.empty()) {
        steps_.push_back(std::move(p));
        finalizeAll();
        return failWith(refused);
      }
      if (p.stmt == nullptr) {
        std::string const e = compileError(p.step);
        if (!runsBefore) {
          finalizeAll();
          return failWith(e);
        }
        // It fails when its step comes to it: the statements before it
        // run, as they would before one that fails as it runs.
        p.error = e;
        p.placed = session_.errorOffset() >= 0;
        failed = true;
      }
    }
    runsBefore = runsBefore || p.step.kind != Step::kDatabase;
    steps_.push_back(std::move(p));
  }
  if (!bindParameters()) {
    std::string e = error_;
    finalizeAll();
    return failWith(e);
  }
  state_ = kParsed;
  return 0;
}

std::string Command::notServed(sqlite3_stmt* stmt) {
  // A change with rows is one with RETURNING (INSERT compiles so).
  return !sqlite3_stmt_readonly(stmt) && sqlite3_column_count(stmt) != 0 ? std::string(kNoReturning) : std::string();
}

std::string Command::notServed(Step const& step) const {
  std::string const e = session_.error();
  if (e == "not authorized") {
    std::string const refused = refusedStatement(step.text);
    return refused.empty() ? std::string("this engine changes rows only: definitions are not served") : refused;
  }
  if (e.find("UPSERT not implemented") != std::string::npos)
    return "INSERT ... ON CONFLICT (an upsert) is not served: write INSERT OR REPLACE, INSERT OR IGNORE, or an "
           "UPDATE and an INSERT";
  // UPDATE and DELETE with RETURNING do not compile on a virtual table.
  if (e.find("RETURNING") != std::string::npos) return kNoReturning;
  return std::string();
}

std::string Command::compileError(Step const& step) const {
  if (std::string const refused = notServed(step); !refused.empty()) return refused;
  std::string e = session_.error();
  if (e.empty()) return "empty statement";
  if (int32_t const at = session_.errorOffset(); at >= 0) e += " (" + positionOf(text_, step, size_t(at)) + ")";
  return e;
}

bool Command::current(Prepared& p) {
  if (p.shape >= 0) {
    Shape& sh = shapes_[size_t(p.shape)];
    if (sh.closed == Session::schemasClosed()) return true;
    sqlite3_stmt* st = session_.take(sh.text);
    if (st == nullptr) {
      failWith(session_.error());
      return false;
    }
    session_.give(sh.text, sh.stmt);
    sh.stmt = st;
    sh.closed = Session::schemasClosed();
    return true;
  }
  if (p.stmt == nullptr || p.closed == Session::schemasClosed()) return true;
  sqlite3_stmt* st = session_.take(p.step.text);
  if (st == nullptr) {
    failWith(compileError(p.step));
    return false;
  }
  session_.give(p.step.text, p.stmt);
  p.stmt = st;
  p.closed = Session::schemasClosed();
  if (!bindParameters()) {
    state_ = kFailed;
    return false;
  }
  return true;
}

int32_t Command::startRun() {
  if (state_ == kSet && parse() != 0) return -1;
  if (state_ != kParsed && state_ != kStepped && state_ != kDone && state_ != kStarted) {
    if (state_ == kFailed) return -1;
    return failWith("no query text: set the text first");
  }
  endStep();
  for (Prepared& p : steps_)
    if (p.stmt) sqlite3_reset(p.stmt);
  for (Shape& sh : shapes_) sqlite3_reset(sh.stmt);
  next_ = 0;
  error_.clear();
  warnings_.clear();
  for (auto const& [n, v] : params_)
    if (v.lostDigits) warn(lostDigitsText(n));
  state_ = kStarted;
  return 0;
}

int32_t Command::run() {
  if (state_ == kDone) return kDone;
  if (state_ == kFailed) return -1;
  if (state_ != kStarted && state_ != kStepped) return failWith("the command was not started");
  endStep();
  if (next_ >= int32_t(steps_.size())) {
    state_ = kDone;
    return kDone;
  }
  exact_.clear();
  computedLoss_ = false;
  rowCount_ = 0;
  int32_t const first = next_ + 1;  // the number of the first statement run in this call
  ModuleHost& host = session_.host();
  auto failed = [&] {
    failedEarlier(failedAt_);
    window_.clear();
    forgetAdds();
    // Statements before it ran in this call: say which one failed (where
    // the text of one that did not compile does not say it).
    if (failedAt_ > first && !steps_[size_t(failedAt_ - 1)].placed)
      error_ += " (statement " + std::to_string(failedAt_) + " of the text)";
    return -1;
  };
  while (next_ < int32_t(steps_.size())) {
    failedAt_ = host.statement = next_ + 1;
    int const r = runStatement(steps_[size_t(next_++)]);
    if (r < 0) return failed();
    if (r > 0) break;
    if (Session::stopping()) {
      if (!settleAhead()) return failed();
      return failWith("the statement was stopped");
    }
  }
  if (!settleAhead()) return failed();
  // The step's changes inside the client's transaction, once for the step:
  // the database has taken them, or the step fails.
  std::string refused;
  if (session_.inTransaction() && !confirmWrites(refused)) {
    endStep();
    return failWith(refused + " (the transaction stays open: roll it back)");
  }
  state_ = kStepped;
  return 0;
}

int Command::runStatement(Prepared& p) {
  // A statement that writes nothing waits for the adds sent ahead: the
  // statement before it may have failed, and it may read them.
  bool const writes = p.step.kind == Step::kSql && !session_.explain() && p.error.empty();
  if (!writes && !settleAhead()) return -1;
  if (!p.error.empty()) return failWith(p.error);
  if (p.step.kind == Step::kDatabase) return session_.useSchema(p.step.text) ? 0 : failWith(session_.error());
  if (p.step.kind == Step::kBegin || p.step.kind == Step::kCommit || p.step.kind == Step::kRollback) {
    std::string e;
    bool const ok = p.step.kind == Step::kBegin    ? session_.begin(e)
                    : p.step.kind == Step::kCommit ? session_.commit(e)
                                                   : session_.rollback(e);
    return ok ? 0 : failWith(e);
  }
  if (session_.explain()) {
    // The plan in place of the rows.
    std::string plan;
    if (!planOf(p, plan)) return -1;
    rowCount_ = 0;
    size_t b = 0;
    while (b < plan.size()) {
      size_t e = plan.find('\n', b);
      if (e == std::string::npos) e = plan.size();
      std::vector<Cell> row(1);
      row[0].type = SQLITE_TEXT;
      row[0].s = plan.substr(b, e - b);
      ahead_.push_back(std::move(row));
      b = e + 1;
    }
    ColumnDef d;
    d.name = "plan";
    d.type = 2;
    d.sqlType = 1;
    for (auto const& r : ahead_) d.width = std::max<int32_t>(d.width, int32_t(r[0].s.size()));
    d.length = d.width;
    header_.push_back(d);
    headerMade_ = true;
    hasRows_ = true;
    ended_ = true;
    return 1;
  }
  if (!current(p)) return -1;
  sqlite3_stmt* const stmt = stmtOf(p);
  sqlite3_reset(stmt);
  ++session_.host().run;
  if (p.shape >= 0) {
    // The statement's own constants (they live as long as the step).
    int k = 0;
    for (Literal const& l : p.values) {
      ++k;
      int const rc = l.kind == Literal::kInteger
                         ? sqlite3_bind_int64(stmt, k, l.integer)
                         : sqlite3_bind_text(stmt, k, l.text.data(), int(l.text.size()), SQLITE_STATIC);
      if (rc != SQLITE_OK) return failWith(sqlite3_errstr(rc));
    }
  }
  if (!sqlite3_stmt_readonly(stmt)) return runWrite(p, stmt);
  if (!settleAhead()) return -1;
  if (sqlite3_column_count(stmt) == 0) {
    // A statement without rows runs at once.
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {}
    if (rc != SQLITE_DONE) {
      std::string e = session_.stepError();
      sqlite3_reset(stmt);
      return failWith(e);
    }
    sqlite3_reset(stmt);
    return 0;
  }
  rowCount_ = 0;
  current_ = stmt;
  hasRows_ = true;
  merges_ = p.merges;
  output_ = p.step.output;
  return 1;
}

int32_t Command::runWrite(Prepared const& p, sqlite3_stmt* stmt) {
  if (sqlite3_column_count(stmt) != 0) return failWith(kNoReturning);
  // Outside the client's transaction the statement is one of its own.
  bool const own = !session_.inTransaction();
  std::string e;
  if (own && !session_.begin(e)) return failWith(e);
  ModuleHost& host = session_.host();
  std::vector<std::string> named;
  bool const listed = insertColumns(p.step.text, named);
  int rc = SQLITE_DONE;
  // The numbers of more than 15 digits the statement reads, so that a real
  // it stores of one is stored whole (storeValue).
  ExactValues read;
  for (int32_t run = 0;; ++run) {
    read.clear();
    host.exact = &read;
    host.seen.clear();
    host.changes.clear();
    host.replaced.clear();
    host.conflict = 0;
    host.stale = false;
    host.insertNamed = listed ? &named : nullptr;
    host.writing = true;
    host.lockReads = session_.locksReads();
    host.addAhead = !own;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {}
    host.exact = nullptr;
    host.addAhead = false;
    host.writing = false;
    host.lockReads = false;
    host.insertNamed = nullptr;
    host.seen.clear();
    if (rc == SQLITE_DONE) break;
    e = session_.stepError();
    sqlite3_reset(stmt);
    if (!host.stale || run >= kStaleRuns || Session::stopping()) break;
    // A row it is to change changed before the statement had its lock: it
    // runs again from the records as they stand (those it locked stay
    // locked, so that each run finds more of them as it will change them).
    std::string undone;
    if (!undoChanges(host.changes, undone)) {
      e += " (" + undone + ")";
      break;
    }
  }
  if (rc != SQLITE_DONE) return failedEarlier(host.statement, &host.changes) ? -1 : failedWrite(e, own);
  if (addsInDoubt()) window_.emplace_back(host.statement, std::move(host.changes));
  rowCount_ += sqlite3_changes(session_.db());
  sqlite3_reset(stmt);
  if (own && !session_.commit(e, true)) return failWith(e);
  return 0;
}

int32_t Command::failedWrite(std::string const& e, bool own) {
  ModuleHost& host = session_.host();
  std::string why;
  if (host.conflict == SQLITE_ROLLBACK) {
    // OR ROLLBACK: the whole transaction, the client's too (outside one,
    // the statement's own).
    return failWith(e + (session_.rollback(why) ? std::string(Session::rolledBack(own))
                                                : " (the transaction could not be rolled back: " + why + ")"));
  }
  if (host.conflict == SQLITE_FAIL) {
    // OR FAIL: the rows changed before the one that failed stay changed.
    if (own && !session_.commit(why, true)) return failWith(e + " (" + why + ")");
    return failWith(e + (own ? " (the rows changed before it stay changed)"
                             : " (the rows changed before it stay changed; the transaction stays open)"));
  }
  // Any other failure aborts the statement: what it changed is undone.
  if (own) {
    return failWith(e + (session_.rollback(why) ? std::string(Session::rolledBack(true))
                                                : " (the statement's changes could not be rolled back: " + why + ")"));
  }
  if (!undoChanges(host.changes, why))
    return failWith(e + " (its changes could not all be undone: " + why +
                    "; the transaction stays open: roll it back)");
  return failWith(e + (host.changes.empty() ? " (the transaction stays open)"
                                            : " (the statement's changes were undone; the transaction stays open)"));
}

bool Command::failedEarlier(int32_t statement, std::vector<Change> const* current) {
  if (!addsInDoubt()) return false;
  AddRefusal const* earlier = settleAdds();
  if (earlier == nullptr || earlier->statement >= statement) return false;
  settleAhead(current);
  return true;
}

bool Command::settleAhead(std::vector<Change> const* current) {
  if (!addsInDoubt()) return true;
  AddRefusal const* refused = settleAdds();
  if (refused == nullptr) {
    window_.clear();
    forgetAdds();
    return true;
  }
  AddRefusal const r = *refused;
  failedAt_ = r.statement;
  if (r.aborted) {
    failWith(r.error + " (the transaction stays open: roll it back)");
  } else {
    // The refused statement and those after it, as if they had not run;
    // the refused statement had changed what it changed before that row.
    std::vector<Change> undo;
    bool itsOwn = false, before = true;
    for (auto const& [n, changes] : window_) {
      if (n < r.statement) continue;
      for (Change const& c : changes) {
        before = before && c.ahead != r.number;
        itsOwn = itsOwn || (n == r.statement && before && !refusedAhead(c));
      }
      undo.insert(undo.end(), changes.begin(), changes.end());
    }
    if (current != nullptr) undo.insert(undo.end(), current->begin(), current->end());
    std::string why;
    if (!undoChanges(undo, why))
      failWith(r.error + " (its changes could not all be undone: " + why +
               "; the transaction stays open: roll it back)");
    else
      failWith(r.error + (itsOwn ? " (the statement's changes were undone; the transaction stays open)"
                                 : " (the transaction stays open)"));
  }
  window_.clear();
  forgetAdds();
  return false;
}

std::vector<Cell> Command::spareRow() {
  if (spare_.empty()) return std::vector<Cell>();
  std::vector<Cell> row = std::move(spare_.back());
  spare_.pop_back();
  return row;
}

int Command::stepRow(std::vector<Cell>& row, bool deferred, ExactValues* notes) {
  if (ended_ || current_ == nullptr) return 0;
  session_.host().exact = notes != nullptr ? notes : &exact_;
  session_.host().lockReads = session_.locksReads();
  int rc = sqlite3_step(current_);
  session_.host().exact = nullptr;
  session_.host().lockReads = false;
  if (rc == SQLITE_DONE) {
    ended_ = true;
    return 0;
  }
  // A failure ends the rows; deferred, it waits for nextBatch.
  auto const failed = [&](std::string const& e) {
    sqlite3_reset(current_);
    ended_ = true;
    if (!deferred) return failWith(e);
    deferredError_ = e;
    return 0;
  };
  if (rc != SQLITE_ROW) return failed(session_.stepError());
  int const n = sqlite3_column_count(current_);
  // Every cell is set afresh; a reused row keeps its texts' buffers.
  row.resize(size_t(n));
  for (int i = 0; i < n; ++i) {
    Cell& c = row[size_t(i)];
    c.type = sqlite3_column_type(current_, i);
    c.i = 0;
    c.d = 0;
    c.s.clear();
    c.num = Num();
    switch (c.type) {
      case SQLITE_INTEGER: c.i = sqlite3_column_int64(current_, i); break;
      case SQLITE_FLOAT: c.d = sqlite3_column_double(current_, i); break;
      case SQLITE_TEXT:
      case SQLITE_BLOB: {
        void const* p = c.type == SQLITE_TEXT ? static_cast<void const*>(sqlite3_column_text(current_, i))
                                              : sqlite3_column_blob(current_, i);
        int len = sqlite3_column_bytes(current_, i);
        if (p != nullptr && len > 0) c.s.assign(static_cast<char const*>(p), size_t(len));
        break;
      }
      default: break;
    }
    if ((c.type == SQLITE_TEXT && c.s.size() > kMaxText) || (c.type == SQLITE_BLOB && textOf(c).size() > kMaxText)) {
      char const* name = sqlite3_column_name(current_, i);
      return failed("the value of column " + std::to_string(i + 1) + " (" + (name ? name : "") + ") has " +
                    std::to_string(textOf(c).size()) + " characters: a value of a result holds at most " +
                    std::to_string(kMaxText));
    }
  }
  return 1;
}

void Command::makeHeader() {
  header_.clear();
  if (current_ == nullptr) return;
  int const n = sqlite3_column_count(current_);
  for (int i = 0; i < n; ++i) {
    ColumnDef d;
    char const* name = sqlite3_column_name(current_, i);
    d.name = name ? name : "";
    ColumnType ct = parseDeclaredType(sqlite3_column_decltype(current_, i));
    if (ct.kind != kUnknown) {
      d.plain = true;
      typesOf(ct.kind, d);
      d.width = ct.width;
      d.decimals = ct.decimals;
      d.length = displayLength(d);
    } else {
      // A computed column: numbers when the values read ahead are, shown
      // with their own decimals; else text.
      bool numbers = false, texts = false;
      for (auto const& r : ahead_) {
        int const type = r[size_t(i)].type;
        numbers = numbers || type == SQLITE_INTEGER || type == SQLITE_FLOAT;
        texts = texts || type == SQLITE_TEXT || type == SQLITE_BLOB;
      }
      if (numbers && !texts) {
        typesOf(kNumber, d);
        // An aggregate of a number field keeps the field's decimals (sum of a
        // NUM(8,2) is 60105.50); any other computed number its own.
        d.decimals = aggregateDecimals(session_.db(), current_, i);
        // As wide as the widest value read ahead, as it is printed (a row
        // after them with a wider value is printed whole by the tool).
        d.width = 1;
        d.length = 1;
        for (auto const& r : ahead_) {
          Cell const& c = r[size_t(i)];
          if (c.type == SQLITE_INTEGER) d.width = std::max<int32_t>(d.width, int32_t(std::to_string(c.i).size()));
          if (c.type == SQLITE_FLOAT) d.width = std::max(d.width, kRealDigits);
          if (c.type == SQLITE_INTEGER || c.type == SQLITE_FLOAT)
            d.length = std::max(d.length, shownLength(c, d.decimals));
        }
      } else {
        typesOf(kText, d);
        d.width = 1;
        for (auto const& r : ahead_) d.width = std::max<int32_t>(d.width, int32_t(textOf(r[size_t(i)]).size()));
        d.length = d.width;
      }
    }
    d.kind = d.type;
    // Values of other kinds than the header's go as their own to a client
    // that reads them.
    if (session_.ownKinds() && (ct.kind == kUnknown || merges_)) d.type = kOwnKinds;
    header_.push_back(d);
  }
  headerMade_ = true;
}

bool Command::hasOutput() {
  if (state_ != kStepped || !hasRows_) return false;
  if (!headerMade_) {
    // Read ahead enough rows to know the kinds of computed columns. A
    // failure after the first of them waits until they are handed out.
    while (ahead_.size() < 64 && !ended_) {
      std::vector<Cell> row;
      if (stepRow(row, true) == 0) break;
      ahead_.push_back(std::move(row));
    }
    if (ahead_.empty() && !deferredError_.empty()) {
      failWith(deferredError_);
      deferredError_.clear();
      return false;
    }
    makeHeader();
  }
  return true;
}

int32_t Command::rowBytes(std::vector<Cell> const& row) const {
  int32_t words = 0;
  for (size_t i = 0; i < row.size() && i < header_.size(); ++i) {
    ColumnDef const& d = header_[i];
    words += d.type == kOwnKinds ? 1 + valueWords(ownType(d.kind, row[i]), row[i]) : valueWords(d.type, row[i]);
  }
  return words * 4;
}

// The number a cell carries out as a number; notes lost digits.
bool Command::convertNumbers(std::vector<Cell>& row) {
  for (size_t i = 0; i < row.size() && i < header_.size(); ++i) {
    ColumnDef const& d = header_[i];
    Cell& c = row[i];
    bool const own = d.type == kOwnKinds;
    int32_t const type = own ? ownType(d.kind, c) : d.type;
    if (type != 0 && type != 1) continue;
    switch (c.type) {
      case SQLITE_INTEGER: c.num = numOfInt(c.i); break;
      case SQLITE_FLOAT: {
        Num exact;
        if (d.plain && exact_.find(c.d, exact)) {
          c.num = exact;
          exact_.passed(c.d);
          break;
        }
        if (d.plain && d.decimals >= 0 && d.kind == 0) {
          // A field's value: a whole number of its last decimal place.
          if (scaledOfReal(c.d, d.decimals, c.num)) break;
          if (!own) {
            // A value of another kind, for a client that takes every
            // value in the column's kind: in the field's decimals.
            c.num = numOfReal(c.d);
            NumRound(&c.num, d.decimals);
            break;
          }
        }
        c.num = numOfReal(c.d);
        if (!d.plain && std::fabs(c.d) >= 1e15) computedLoss_ = true;
        break;
      }
      case SQLITE_TEXT: c.num = Num(c.s.c_str()); break;
      default: c.num = Num(); break;
    }
  }
  if (computedLoss_) {
    warn("a computed number has more than 15 significant digits: its last digits are lost");
    if (session_.warningsAreErrors()) {
      failWith(warnings_);
      return false;
    }
  }
  return true;
}

int32_t Command::nextBatch() {
  if (state_ == kFailed) return -1;
  if (state_ != kStepped || !hasRows_) return 0;
  if (!headerMade_ && !hasOutput()) return state_ == kFailed ? -1 : 0;
  for (auto& row : batch_) spare_.push_back(std::move(row));
  batch_.clear();
  int32_t bytes = 0;
  for (;;) {
    if (ahead_.empty()) {
      // A failure met reading the rows ends the batch before it; the next
      // batch is the failure.
      if (!deferredError_.empty()) {
        if (!batch_.empty()) break;
        std::string const e = std::move(deferredError_);
        deferredError_.clear();
        return failWith(e);
      }
      std::vector<Cell> row = spareRow();
      if (stepRow(row, true) == 0) {
        if (batch_.empty() && !deferredError_.empty()) continue;
        break;
      }
      ahead_.push_back(std::move(row));
    }
    std::vector<Cell>& row = ahead_.front();
    if (!aheadNotes_.empty() && aheadNotes_.size() == ahead_.size()) {
      // A row read ahead: its numbers are noted now, when it is taken.
      exact_.absorb(aheadNotes_.front());
      aheadNotes_.pop_front();
    }
    if (!convertNumbers(row)) return -1;
    int32_t rb = rowBytes(row);
    if (!batch_.empty() && bytes + rb > kBatchBytes) break;
    bytes += rb;
    batch_.push_back(std::move(row));
    ahead_.pop_front();
  }
  if (batch_.empty() && exact_.lost()) {
    warn("a number of more than 15 significant digits was computed with 15 of them");
    if (session_.warningsAreErrors()) return failWith(warnings_);
  }
  rowCount_ += int32_t(batch_.size());
  lastBatchRows_ = batch_.size();
  return int32_t(batch_.size());
}

int32_t Command::batchEnd() const {
  // The step read its last row, every row read went out, and its end met
  // no failure; a number that lost digits would warn at the empty batch.
  if (state_ != kStepped || !hasRows_ || !headerMade_ || !ended_ || !ahead_.empty() || !deferredError_.empty() ||
      exact_.lost())
    return 0;
  if (next_ < int32_t(steps_.size())) return kBatchEndRows;
  return errorText().empty() ? kBatchEndTextClear : kBatchEndText;
}

bool Command::readAhead() {
  // Only a statement that reads: one that changes rows changes them as
  // the client asks for them.
  if (state_ != kStepped || !hasRows_ || !headerMade_ || ended_ || current_ == nullptr || lastBatchRows_ == 0 ||
      session_.locksReads() || sqlite3_stmt_readonly(current_) == 0)
    return false;
  bool read = false;
  // Rows read here come after every row already ahead: their notes stay
  // with the last rows of ahead_.
  while (ahead_.size() < lastBatchRows_ && !ended_) {
    std::vector<Cell> row = spareRow();
    ExactValues notes;
    if (stepRow(row, true, &notes) <= 0) break;
    ahead_.push_back(std::move(row));
    aheadNotes_.push_back(std::move(notes));
    read = true;
  }
  return read;
}

void Command::writeBatch(Connection& c) {
  for (auto const& row : batch_) {
    for (size_t i = 0; i < header_.size(); ++i) {
      Cell const& v = i < row.size() ? row[i] : Cell();
      ColumnDef const& d = header_[i];
      if (d.type != kOwnKinds) {
        writeValue(c, d.type, v);
        continue;
      }
      int32_t const type = ownType(d.kind, v);
      c << type;
      writeValue(c, type, v);
    }
  }
  for (auto& row : batch_) spare_.push_back(std::move(row));
  batch_.clear();
}

int32_t Command::abortStatement() {
  if (state_ == kStepped || state_ == kStarted) {
    endStep();
    if (state_ == kStarted) state_ = kStepped;
  }
  return 0;
}

int32_t Command::abortCommand() {
  endStep();
  next_ = int32_t(steps_.size());
  if (state_ != kEmpty && state_ != kSet && state_ != kFailed) state_ = kDone;
  return 0;
}

int32_t Command::parameterCount() const {
  int32_t n = 0;
  for (Prepared const& p : steps_)
    if (p.stmt) n += sqlite3_bind_parameter_count(p.stmt);
  return n;
}

bool Command::planOf(Prepared const& p, std::string& out) {
  if (p.step.kind == Step::kDatabase) {
    out += "DATABASE " + p.step.text + "\n";
    return true;
  }
  if (p.step.kind != Step::kSql) return true;
  char const* sql = p.step.text.c_str();
  char const* tail = nullptr;
  sqlite3_stmt* st = session_.prepare((std::string("EXPLAIN QUERY PLAN ") + sql).c_str(), &tail);
  if (st == nullptr) {
    failWith(session_.error());
    return false;
  }
  // Lines indented by their depth in the plan tree.
  std::vector<std::pair<int, int>> depth;  // (id, depth)
  while (sqlite3_step(st) == SQLITE_ROW) {
    int id = sqlite3_column_int(st, 0), parent = sqlite3_column_int(st, 1);
    int d = 0;
    for (auto const& x : depth)
      if (x.first == parent) d = x.second + 1;
    depth.emplace_back(id, d);
    char const* detail = reinterpret_cast<char const*>(sqlite3_column_text(st, 3));
    out += std::string(size_t(2 * d), ' ') + (detail ? detail : "") + "\n";
  }
  sqlite3_finalize(st);
  return true;
}

bool Command::explainText(std::string& out) {
  out.clear();
  if (state_ == kSet && parse() != 0) return false;
  if (state_ == kEmpty) {
    failWith("no query text: set the text first");
    return false;
  }
  if (state_ == kFailed && steps_.empty()) return false;
  for (Prepared const& p : steps_) {
    if (!p.error.empty()) {
      failWith(p.error);
      return false;
    }
    if (!planOf(p, out)) return false;
  }
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return true;
}

}  // namespace qengine
