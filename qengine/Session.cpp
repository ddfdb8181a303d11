// The Environ object: evaluator connection, open schemas, catalogue lists.
#include "Session.h"
#include "ExactSums.h"
#include "TextFunctions.h"

#include <svobject/Client.h>
// After the foundation: the interface's function TimeStamp hides the class.
#include <zfound/DbConfigFile.h>
#include <zfound/DbConnection.h>
#include <zfound/Exception.h>

#include <dbm/DbInterface.h>
#include <zeph/Cursors.h>
#include <zeph/Dict.h>
#include <zeph/Proc.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <memory>

namespace qengine {

// One schema open in the process.
struct Session::Opened {
  std::string name;
  int32_t handle = -1;
  uint64_t lastUse = 0;
};

namespace {

std::vector<std::unique_ptr<Session::Opened>>& openSchemas() {
  static std::vector<std::unique_ptr<Session::Opened>> all;
  return all;
}

// The sessions of the process, walked by the signal handlers (interruptAll,
// stopStatement). Constant-initialized at namespace scope rather than a
// function's static: a first use inside a handler would register its
// destructor there, and that waits forever on the lock that exit holds
// when the signal comes while the process ends.
constinit std::vector<Session*> allSessions;

std::vector<Session*>& sessions() { return allSessions; }

uint64_t useClock = 0;
uint64_t closedCount = 0;
volatile std::sig_atomic_t stopFlag = 0;
volatile std::sig_atomic_t statementStop = 0;  // the client's interrupt
bool syncCommit = true;
int64_t memoryBound = 0;

// The client watched while statements step.
int32_t watchedPid = 0;
int64_t watchedStart = -1;
std::chrono::steady_clock::time_point lastWatch{};

std::string ident(std::string const& name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Names the evaluator keeps for itself.
bool reservedDb(std::string const& name) {
  std::string l = lower(name);
  return l == "main" || l == "temp";
}

// The slots of a schema's tables (aliases apart).
std::vector<int32_t> tableSlots(s_schema const* sp) {
  std::vector<int32_t> out;
  if (sp == nullptr || sp->tables == nullptr) return out;
  for (int32_t s = 1; s <= kDbMaxTables; ++s)
    if (sp->tables[s].tab != nullptr && !sp->tables[s].alias) out.push_back(s);
  return out;
}

}  // namespace

// ---- set-up ---------------------------------------------------------------------------------

Session::Session() {
  // A worker has one thread: the connection needs no locks of its own.
  if (sqlite3_open_v2(":memory:", &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK) {
    error_ = db_ ? sqlite3_errmsg(db_) : "the SQL evaluator cannot start";
    sqlite3_close(db_);
    db_ = nullptr;
    return;
  }
  // Every schema may be attached beside main and temp.
  sqlite3_limit(db_, SQLITE_LIMIT_ATTACHED, kDbMaxSchemas + 2);
  registerTableModule(db_, &host_);
  if (!registerTextFunctions(db_) || !registerExactSums(db_) || !registerTimeCollation(db_)) {
    error_ = sqlite3_errmsg(db_);
    sqlite3_close(db_);
    db_ = nullptr;
    return;
  }
  // The full-text tokenizer call takes and gives addresses inside the
  // process: off, whatever the library's build allows.
  sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0, nullptr);
  sqlite3_set_authorizer(db_, &Session::authorize, this);
  sqlite3_progress_handler(db_, 1000, &Session::progress, this);
  sessions().push_back(this);
}

Session::~Session() {
  dropKept();
  auto& all = sessions();
  all.erase(std::remove(all.begin(), all.end(), this), all.end());
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

namespace {

// Functions that reach outside the data: they take or give addresses
// inside the process (the full-text tokenizer call, the full-text module's
// interface) or load code.
bool outsideFunction(char const* name) {
  static char const* const kRefused[] = {"fts3_tokenizer", "fts5", "load_extension"};
  if (name == nullptr) return true;
  for (char const* r : kRefused)
    if (sqlite3_stricmp(name, r) == 0) return true;
  return false;
}

}  // namespace

int Session::authorize(void* self, int action, char const*, char const* name, char const*, char const*) {
  auto* s = static_cast<Session*>(self);
  if (s->internal_) return SQLITE_OK;
  switch (action) {
    case SQLITE_FUNCTION:
      if (!outsideFunction(name)) return SQLITE_OK;
      s->refusedFunction_ = name != nullptr ? name : "?";
      return SQLITE_DENY;
    case SQLITE_SELECT:
    case SQLITE_READ:
    case SQLITE_RECURSIVE:
    // Changes reach only the virtual tables: the client can make no table
    // of its own.
    case SQLITE_INSERT:
    case SQLITE_UPDATE:
    case SQLITE_DELETE: return SQLITE_OK;
    default: return SQLITE_DENY;
  }
}

namespace {

bool transactionOpen = false;

std::string failureText(char const* fallback) {
  Exception const& e = Exception::last();
  if (e.code() != 0) {
    String m = e.message();
    if (!m.isNull() && m.length() > 0) return std::string(fallback) + ": " + toCharPtr(m);
  }
  return fallback;
}

}  // namespace

bool Session::inTransaction() { return transactionOpen; }

void Session::syncCommits(bool on) { syncCommit = on; }

void Session::boundMemory(int64_t bytes) {
  memoryBound = bytes;
  sqlite3_hard_heap_limit64(bytes);
}

std::string Session::stepError() const {
  if (stopping()) return "the statement was stopped";
  int const code = sqlite3_errcode(db_);
  if (memoryBound > 0 && (code == SQLITE_NOMEM || code == SQLITE_TOOBIG))
    return "the statement needs more memory than the query engine gives one client's statements (StatementMemory of "
           "its configuration: " +
           std::to_string(memoryBound >> 20) + " MiB)";
  return sqlite3_errmsg(db_);
}

uint64_t Session::schemasClosed() { return closedCount; }

bool Session::begin(std::string& error) {
  if (transactionOpen) {
    error = "a transaction is open already";
    return false;
  }
  // The local library undoes a transaction from its log only: without
  // one (no LOGDIR) nothing could be rolled back, so none begins.
  if (!overServerLibrary() && LogStatus() != 1) {
    error = "changes need a transaction log here: set LOGDIR to a directory for it";
    return false;
  }
  forgetUnansweredWrites();
  forgetLockRefusal();
  Exception::last(Exception(0));
  if (BeginTransaction() < 0) {
    error = failureText("no transaction can begin");
    return false;
  }
  transactionOpen = true;
  return true;
}

bool Session::commit(std::string& error, bool statement) {
  if (!transactionOpen) {
    error = "no transaction is open";
    return false;
  }
  transactionOpen = false;
  // A write the database refused has aborted its transaction: the commit
  // would fail without saying why.
  std::string refused;
  if (!confirmWrites(refused)) {
    RollBack();
    error = refused + rolledBack(statement);
    return false;
  }
  Exception::last(Exception(0));
  if ((syncCommit ? EndSyncTransaction() : EndTransaction()) != 1) {
    // A lock refusal took the transaction back: the commit says it in the
    // words its statement was refused with (the library ends the
    // transaction with the refusal, and its commit then fails without a
    // text of its own).
    std::string const& lock = lastLockRefusal();
    int32_t const code = Exception::last().code();
    char const* const what = statement ? "the statement's changes could not commit and were rolled back"
                                       : "the transaction could not commit and was rolled back";
    if ((code == 0 || code == kExcDeadLock) && !lock.empty())
      error = std::string(what) + ": " + lock;
    else
      error = failureText(what);
    return false;
  }
  return true;
}

bool Session::rollback(std::string& error) {
  if (!transactionOpen) {
    error = "no transaction is open";
    return false;
  }
  transactionOpen = false;
  forgetUnansweredWrites();
  Exception::last(Exception(0));
  // A transaction no request of which reached a database server (its
  // statements were refused before their first write) has nothing to take
  // back: the server library then sends nothing and answers -1.
  bool const reached = !overServerLibrary() || DbConnection::inTransac();
  int32_t const undone = RollBack();
  // The local library keeps the headers a transaction held until the
  // transaction ends: ending the (now empty) one lets other processes have
  // them.
  if (!overServerLibrary()) EndTransaction();
  if (undone < 0 && reached) {
    // The database took nothing back: its changes stay made, which the
    // client must know.
    if (Exception::last().code() != 0)
      error = failureText("the transaction could not be rolled back");
    else if (overServerLibrary())
      error =
          "the database server could not roll the transaction back (a server without a journal, JournalDir, cannot): "
          "its changes stay made";
    else
      error = "the transaction could not be rolled back from its log: its changes stay made";
    return false;
  }
  return true;
}

int Session::progress(void*) {
  if (stopFlag != 0 || statementStop != 0) return 1;
  if (watchedPid <= 0) return 0;
  auto const now = std::chrono::steady_clock::now();
  if (now - lastWatch < std::chrono::milliseconds(kWatchMs)) return 0;
  lastWatch = now;
  if (Client::processAlive(watchedPid, watchedStart)) return 0;
  stopFlag = 1;
  return 1;
}

void Session::watchClient(int32_t pid, int64_t start) {
  watchedPid = pid;
  watchedStart = start;
}

void Session::interruptAll() {
  stopFlag = 1;
  for (Session* s : sessions())
    if (s->db_ != nullptr) sqlite3_interrupt(s->db_);
}

bool Session::interrupted() { return stopFlag != 0; }

void Session::stopStatement() {
  statementStop = 1;
  for (Session* s : sessions())
    if (s->db_ != nullptr) sqlite3_interrupt(s->db_);
}

void Session::forgetStop() { statementStop = 0; }

bool Session::stopping() { return stopFlag != 0 || statementStop != 0; }

bool Session::exec(std::string const& sql) {
  internal_ = true;
  char* msg = nullptr;
  int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &msg);
  internal_ = false;
  if (rc != SQLITE_OK) {
    error_ = msg ? msg : sqlite3_errmsg(db_);
    sqlite3_free(msg);
    return false;
  }
  return true;
}

bool Session::setSelectMode(int32_t mode) {
  if (mode != 0 && mode != 2) {
    error_ = "select mode " + std::to_string(mode) + " is none: 0 reads without locks, 2 with locks";
    return false;
  }
  selectMode_ = mode;
  return true;
}

// ---- schemas --------------------------------------------------------------------------------

namespace {

// Why no connection to schema `name` could be had: the server whose
// configuration lists it is not running; or no configuration lists it,
// and a running server holds it all the same (made since its last
// checkpoint, which writes the list) or none does.
std::string unreachableSchema(std::string const& name) {
  DbConfigFile listed;
  if (listed.find(String(name.c_str()))) {
    return "schema " + name + " cannot be opened: its server " + toCharPtr(listed.getServerName()) + " is not running";
  }
  std::string servers;
  for (String const& server : DbConfigFile::serverList()) {
    DbConfigFile cfg;
    // The query engine is among the servers: it holds no schema.
    if (!cfg.getServer(server) || cfg.findSchema(String("Environ"))) continue;
    std::string const held = toCharPtr(DbConnection::accessiblesSchemas(server));
    size_t b = 0;
    while (b <= held.size()) {
      size_t e = held.find('\t', b);
      if (e == std::string::npos) e = held.size();
      if (held.compare(b, e - b, name) == 0)
        return "schema " + name + " is on server " + toCharPtr(server) +
               " but not yet in its configuration file, where other programs find it: the server's next checkpoint "
               "writes it there (compile a schema with ddlc -k to have one at once)";
      b = e + 1;
    }
    servers += (servers.empty() ? "" : ", ") + std::string(toCharPtr(server));
  }
  Exception::last(Exception(0));
  if (servers.empty()) return "schema " + name + " cannot be opened: SERVERS names no database server";
  return "no schema " + name + " on the database servers " + servers;
}

}  // namespace

Session::Opened* Session::findOpen(std::string const& name) {
  for (auto& s : openSchemas())
    if (s->name == name) return s.get();
  return nullptr;
}

void Session::detachEverywhere(std::string const& name) {
  for (Session* s : sessions()) {
    if (std::find(s->attached_.begin(), s->attached_.end(), name) != s->attached_.end()) {
      ++s->schemaEpoch_;
      s->exec("DETACH DATABASE " + ident(name));
      s->attached_.erase(std::remove(s->attached_.begin(), s->attached_.end(), name), s->attached_.end());
    }
  }
}

Session::Opened* Session::open(std::string const& name) {
  if (Opened* s = findOpen(name)) {
    s->lastUse = ++useClock;
    return s;
  }
  if (name.empty() || name == "Environ") {
    error_ = name.empty() ? std::string("no schema named") : std::string("Environ is the query engine, not a schema");
    return nullptr;
  }
  auto& all = openSchemas();
  if (int32_t(all.size()) >= kDbMaxSchemas) {
    // The least recently used schema that no session has as its current
    // and no statement being run reads (its tables must stay open).
    Opened* victim = nullptr;
    std::string busy;
    for (auto& s : all) {
      bool current = false;
      for (Session* ss : sessions()) current = current || ss->current_ == s->name;
      if (current) continue;
      if (openCursors(s->handle) > 0) {
        busy += (busy.empty() ? "" : ", ") + s->name;
        continue;
      }
      if (victim == nullptr || s->lastUse < victim->lastUse) victim = s.get();
    }
    if (victim == nullptr) {
      error_ = "no more than " + std::to_string(kDbMaxSchemas) + " schemas can be open at once";
      if (!busy.empty()) error_ += " (" + busy + " is being read by a statement whose rows are not all read)";
      return nullptr;
    }
    detachEverywhere(victim->name);
    ++closedCount;
    forgetTableSlots(victim->handle);
    DeleteAllAlias(victim->handle);
    CloseSchema(victim->handle);
    all.erase(std::remove_if(all.begin(), all.end(), [&](auto const& p) { return p.get() == victim; }), all.end());
  }
  Exception::last(Exception(0));
  _io_errno_ = 0;
  // With the design texts: index names name the access paths of a plan.
  constexpr int32_t kDesignTexts = 0x10;
  int32_t h = ::OpenSchema(name.c_str(), kDesignTexts);
  if (h < 0) {
    int32_t const code = _io_errno_;
    error_ = "schema " + name + " cannot be opened";
    Exception const& e = Exception::last();
    constexpr int32_t kNoConnection = 2;
    if (e.code() != 0) {
      String m = e.message();
      if (!m.isNull()) error_ += std::string(": ") + toCharPtr(m);
    } else if (!overServerLibrary() && (code == 11 || code == 16)) {
      // The local library's own reason: no such schema in the directories
      // of dbase (11), or none of the user's privileges on it (16).
      error_ = DbErrorReason(name.c_str());
    } else if (code == 16) {
      error_ += ": no permission";
    } else if (code == kNoConnection && overServerLibrary()) {
      error_ = unreachableSchema(name);
    } else {
      error_ += " (error number " + std::to_string(code) + ")";
    }
    return nullptr;
  }
  auto s = std::make_unique<Opened>();
  s->name = name;
  s->handle = h;
  s->lastUse = ++useClock;
  all.push_back(std::move(s));
  return all.back().get();
}

int Session::makeTable(Opened* s, std::string const& dbName, std::string const& table) {
  s_schema* sp = s != nullptr ? _GetSchPtr(s->handle) : nullptr;
  if (sp == nullptr) return 0;
  for (int32_t slot : tableSlots(sp)) {
    std::string const name = _TabName(sp->tables[slot].tab);
    if (lower(name) != lower(table)) continue;
    std::string const sql = "CREATE VIRTUAL TABLE " + ident(dbName) + "." + ident(name) + " USING zdb(" +
                            std::to_string(dbTableHandle(s->handle, slot)) + ")";
    if (!exec(sql)) {
      error_ = "table " + s->name + "." + name + ": " + error_;
      return -1;
    }
    if (dbName == "main") {
      mainTables_.push_back(name);
      if (std::none_of(mainNames_.begin(), mainNames_.end(),
                       [&](std::string const& n) { return lower(n) == lower(name); }))
        mainNames_.push_back(name);
    }
    return 1;
  }
  return 0;
}

bool Session::makeNamedTable(std::string const& name) {
  std::string const missing = error_;
  size_t const dot = name.find('.');
  if (dot == std::string::npos) {
    // Where the evaluator looks for a plain name: the current schema
    // (main), then the attached schemas in the order they came.
    int made = current_.empty() ? 0 : makeTable(findOpen(current_), "main", name);
    for (size_t i = 0; made == 0 && i < attached_.size(); ++i)
      if (attached_[i] != current_) made = makeTable(findOpen(attached_[i]), attached_[i], name);
    if (made == 0) {
      error_ = missing;
      if (current_.empty()) error_ += " (no schema chosen: DATABASE name; or name the schema: schema.table)";
    }
    return made > 0;
  }
  std::string const schema = name.substr(0, dot), table = name.substr(dot + 1);
  if (lower(schema) == "main") {
    int const made = current_.empty() ? 0 : makeTable(findOpen(current_), "main", table);
    if (made == 0) error_ = missing;
    return made > 0;
  }
  if (reservedDb(schema)) return false;
  auto const at =
      std::find_if(attached_.begin(), attached_.end(), [&](std::string const& a) { return lower(a) == lower(schema); });
  std::string const db = at != attached_.end() ? *at : schema;
  if (at == attached_.end() && !attachSchema(schema)) {
    error_ = missing + " (" + error_ + ")";
    return false;
  }
  // A plain name finds main's table before an attached schema's: the
  // current schema's table of that name is made first, so that it does.
  // One that cannot be made would leave the plain name to this one: the
  // statement is refused with its reason instead.
  if (!current_.empty() && lower(db) != lower(current_) && !madeInMain(table)) {
    Opened* const cur = findOpen(current_);
    if (makeTable(cur, "main", table) < 0) {
      error_ += " (it is the table a plain " + table + " names, before " + db + "." + table + ")";
      return false;
    }
  }
  int const made = makeTable(findOpen(db), db, table);
  if (made == 0) error_ = missing;
  return made > 0;
}

bool Session::madeInMain(std::string const& table) const {
  return std::any_of(mainTables_.begin(), mainTables_.end(),
                     [&](std::string const& t) { return lower(t) == lower(table); });
}

void Session::dropMainTables() {
  for (std::string const& t : mainTables_) exec("DROP TABLE IF EXISTS main." + ident(t));
  mainTables_.clear();
}

bool Session::attachSchema(std::string const& name) {
  if (std::find(attached_.begin(), attached_.end(), name) != attached_.end()) {
    if (Opened* s = findOpen(name)) s->lastUse = ++useClock;
    return true;
  }
  ++schemaEpoch_;
  if (reservedDb(name)) {
    error_ = "a schema named " + name + " is reached as the current schema only";
    return false;
  }
  // The schema's tables are made as statements name them (makeNamedTable).
  if (open(name) == nullptr) return false;
  if (!exec("ATTACH DATABASE ':memory:' AS " + ident(name))) return false;
  attached_.push_back(name);
  return true;
}

bool Session::useSchema(std::string const& name) {
  if (name == current_ && findOpen(name) != nullptr) return true;
  Opened* s = open(name);
  if (s == nullptr) return false;
  ++schemaEpoch_;
  dropMainTables();
  current_ = name;
  SwitchToSchema(s->handle);
  // Statements compiled before the switch name main's tables by their plain
  // names and find them again when they run: the new schema's tables of the
  // names made in main so far take their places.
  std::string const saved = error_;
  for (std::string const& t : std::vector<std::string>(mainNames_)) makeTable(s, "main", t);
  error_ = saved;
  if (!reservedDb(name)) attachSchema(name);
  return true;
}

sqlite3_stmt* Session::prepare(char const* sql, char const** tail) {
  for (;;) {
    sqlite3_stmt* st = nullptr;
    errorOffset_ = -1;
    refusedFunction_.clear();
    int rc = sqlite3_prepare_v2(db_, sql, -1, &st, tail);
    if (rc == SQLITE_OK) return st;
    error_ = sqlite3_errmsg(db_);
    errorOffset_ = sqlite3_error_offset(db_);
    sqlite3_finalize(st);
    if (!refusedFunction_.empty()) {
      error_ = "function " + refusedFunction_ + " is not served: it reaches outside the data";
      return nullptr;
    }
    // A table not made yet (of a schema perhaps not attached yet): make it
    // and try again. Each round makes one more table, so this ends.
    static constexpr char kNoTable[] = "no such table: ";
    if (error_.compare(0, sizeof kNoTable - 1, kNoTable) != 0) return nullptr;
    if (!makeNamedTable(error_.substr(sizeof kNoTable - 1))) return nullptr;
  }
}

void Session::dropKept() {
  for (auto& [text, st] : kept_) sqlite3_finalize(st);
  kept_.clear();
  keptEpoch_ = schemaEpoch_;
  keptClosed_ = closedCount;
}

void Session::checkKept() {
  if (keptEpoch_ != schemaEpoch_ || keptClosed_ != closedCount) dropKept();
}

sqlite3_stmt* Session::take(std::string const& text) {
  checkKept();
  for (size_t i = kept_.size(); i-- > 0;) {
    if (kept_[i].first != text) continue;
    sqlite3_stmt* st = kept_[i].second;
    kept_.erase(kept_.begin() + std::ptrdiff_t(i));
    lent_[st] = {schemaEpoch_, closedCount};
    return st;
  }
  char const* tail = nullptr;
  sqlite3_stmt* st = prepare(text.c_str(), &tail);
  // Preparing may attach a schema: the statement is of the schemas after.
  if (st != nullptr) lent_[st] = {schemaEpoch_, closedCount};
  return st;
}

void Session::give(std::string const& text, sqlite3_stmt* st) {
  if (st == nullptr) return;
  checkKept();
  // A statement prepared under other schemas is not kept: its column count
  // and kind would answer for tables that are gone.
  auto const lent = lent_.find(st);
  bool const current = lent != lent_.end() && lent->second == std::make_pair(schemaEpoch_, closedCount);
  if (lent != lent_.end()) lent_.erase(lent);
  if (!current) {
    sqlite3_finalize(st);
    return;
  }
  sqlite3_reset(st);
  sqlite3_clear_bindings(st);
  if (kept_.size() >= kKeptStatements) {
    sqlite3_finalize(kept_.front().second);
    kept_.erase(kept_.begin());
  }
  kept_.emplace_back(text, st);
}

// ---- catalogue lists ------------------------------------------------------------------------

bool Session::schemas(std::string& out) {
  char* list = GetSchemas();
  std::string all = list != nullptr ? list : "";
  // The local library hands its list over; the server library keeps its own.
  if (list != nullptr && dbmsType() == 2) def_Free(list, __FILE__, __LINE__);
  out.clear();
  size_t b = 0;
  while (b <= all.size()) {
    size_t e = all.find('\t', b);
    if (e == std::string::npos) e = all.size();
    std::string name = all.substr(b, e - b);
    if (!name.empty() && name != "Environ") {
      if (!out.empty()) out += '\t';
      out += name;
    }
    b = e + 1;
  }
  return true;
}

bool Session::tables(std::string const& schema, std::string& out) {
  Opened* s = open(schema);
  if (s == nullptr) return false;
  s_schema* sp = _GetSchPtr(s->handle);
  out.clear();
  for (int32_t slot : tableSlots(sp)) {
    if (!out.empty()) out += '\t';
    out += _TabName(sp->tables[slot].tab);
  }
  return true;
}

int32_t Session::tableHandle(std::string const& schema, std::string const& table) {
  Opened* s = open(schema);
  if (s == nullptr) return -1;
  s_schema* sp = _GetSchPtr(s->handle);
  for (int32_t slot : tableSlots(sp))
    if (lower(_TabName(sp->tables[slot].tab)) == lower(table)) {
      if (describedTable(sp->tables[slot].tab) == nullptr) break;
      return dbTableHandle(s->handle, slot);
    }
  error_ = "no table " + schema + "." + table;
  return -1;
}

bool Session::fields(std::string const& schema, std::string const& table, std::string& out) {
  int32_t h = tableHandle(schema, table);
  s_table* t = h < 0 ? nullptr : _GetTabPtr(h);
  if (t == nullptr) return false;
  out.clear();
  for (int32_t i = 0; i < t->d.nfields; ++i) {
    s_field const& f = t->fields[i];
    int32_t n = f.d.dim >= 2 ? f.d.dim : 1;
    for (int32_t e = 0; e < n; ++e) {
      if (!out.empty()) out += '\t';
      out += f.d.name ? f.d.name : "";
      if (n > 1) out += "_" + std::to_string(e + 1);
    }
  }
  return true;
}

bool Session::indexes(std::string const& schema, std::string const& table, std::string& out) {
  int32_t h = tableHandle(schema, table);
  s_table* t = h < 0 ? nullptr : _GetTabPtr(h);
  if (t == nullptr) return false;
  out.clear();
  for (int32_t i = 0; i < t->nindexes; ++i) {
    if (t->indexes[i].d.name == nullptr || t->indexes[i].d.nparts == 0) continue;
    if (!out.empty()) out += '\t';
    out += t->indexes[i].d.name;
  }
  return true;
}

bool Session::indexFields(std::string const& schema, std::string const& table, std::string const& index,
                          std::string& out) {
  int32_t h = tableHandle(schema, table);
  s_table* t = h < 0 ? nullptr : _GetTabPtr(h);
  if (t == nullptr) return false;
  for (int32_t i = 0; i < t->nindexes; ++i) {
    s_index const& ip = t->indexes[i];
    if (ip.d.name == nullptr || lower(ip.d.name) != lower(index) || ip.parts == nullptr) continue;
    out.clear();
    for (int32_t p = 0; p < ip.d.nparts; ++p) {
      int32_t f = (ip.parts[p].field & 0xff) - 1;
      if (f < 0 || f >= t->d.nfields) continue;
      if (!out.empty()) out += '\t';
      out += t->fields[f].d.name ? t->fields[f].d.name : "";
    }
    return true;
  }
  error_ = "no index " + index + " on " + schema + "." + table;
  return false;
}

}  // namespace qengine
