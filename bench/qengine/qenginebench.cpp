// qenginebench: the query engine against its peers, on the same data in the
// same run. Run as root (the servers must be started by root).
//
// A database server and a query engine are started on a temporary
// directory (TestServer), SERVERS naming both. Table "b" of schema "bench"
// (an integer key "k" with a unique index, a group "g" of 100 values, a
// 20-character text "t" and a number "n" with 2 decimals) is loaded with
// 100,000 rows through the database interface, and the same rows go into a
// native SQLite file with an index on k and, for the printing, into a
// PostgreSQL server of the bench's own (PgPeer.h; none where the machine
// lacks PostgreSQL). Then, in kRounds rounds:
//   lookups direct   10,000 reads by key (GetRecord through libomdb_s);
//   lookups engine   the same 10,000 keys read by the engine in one
//                    statement through the proxies (a join of the keys with
//                    b: a point read each), every row fetched;
//   statements       kStatements statements of one lookup each through the
//                    proxies as the query tool runs them (set, parse,
//                    start, run and the first rows in one round, whose
//                    batch tells the end of the rows and of the text), a
//                    figure for information;
//   scan engine      SELECT g, count(*), sum(n) FROM b GROUP BY g through
//                    the proxies;
//   scan native      the same statement through the SQLite library on the
//                    native file;
//   cursor read      every row read through a cursor of libomdb_s that
//                    reads ahead (as the engine's do), whole and with the
//                    scan's fields (g, n) selected, what the engine's scan
//                    costs below the evaluator (information);
//   fetch            every row of the printing's statement fetched through
//                    the proxies, not formatted (information);
//   zql print        the program zql printing all rows of b delimited to
//                    /dev/null (zql -delimited -command), a whole process;
//   shell print      the SQLite shell printing the same text on the native
//                    file (sqlite3 -separator '|', n asked for in its two
//                    decimals as zql shows it);
//   psql print       psql printing the same text from the PostgreSQL peer
//                    (psql -A -t -F '|'); the three texts are compared once
//                    before the rounds.
// Once after the rounds, for information: the block round trips of the
// cursor reads (the requests the server counts) and one System V round
// trip with a reply of one whole part, measured between this process and
// an echo process, both waiting as the library and the server do; their
// product is what the blocks would cost one at a time (the cursors read
// ahead, so they overlap), printed beside SQLite's time.
// Then the inserts (they add rows the reads do not expect), in
// kInsertRounds rounds, each adding new rows of the same pattern in one
// transaction:
//   inserts direct   10,000 single-row adds (AddRecord through libomdb_s);
//   inserts script   10,000 INSERT statements of one row each through the
//                    proxies, as a script: texts of as many statements as
//                    a text holds (65,000 characters), run one after the
//                    other by one command;
// and once, for information (2,000 rows each, a request or more per row):
//   one command per INSERT   as zql runs the statements of a script;
//   parameters               one INSERT with four parameters, given and
//                            run again for every row;
// and the ways a user loads rows with zql (a whole process reading its
// standard input in pieces of a text's length, one transaction): one
// single-row INSERT statement per row (2,000 rows), braced blocks of them
// and multi-row INSERTs (10,000 rows each). Beside the script's line:
// what one System V queue call costs here (queueCallMicros), and what the
// queue calls of a row of the script take beside the time the goal allows
// a row.
// Every side runs once before the rounds (its files and programs in the
// caches). A figure is the middle of its rounds, and a goal the middle of
// the rounds' ratios (each round's two figures taken side by side, under
// the same load of the machine). Output: the figures, the ratios and,
// last, one line per goal with both sides' figures and the ratio, ending
// in "met" or "short":
//   single-row inserts in one transaction through the engine (the script)
//     >= 0.3x the rate of the same adds through libomdb_s
//   lookups through the proxies >= 0.3x the direct rate
//   the grouping scan through the engine <= 3x the native time
//   zql printing the rows <= 3x the SQLite shell
// Between the reads and the inserts, the joins and work made of many small
// steps, each beside its peer (joins and smallSteps, below), with their
// goal lines. With --inserts only the inserts are measured; with
// --printing only the printing, quiet and beside kBusy busy processes
// (printings below); with --joins only the joins; with --points only the
// script of point SELECTs beside the shell. Every lookup checks its
// row, every insert its outcome; a mismatch ends the run with status 1. The
// servers are ended and their queues, semaphores and directory removed
// whatever the outcome.
#include "BenchTiming.h"
#include "BenchUsage.h"
#include "PgPeer.h"

#include <zfound/Date.h>
#include <zfound/DbConnection.h>
#include <zfound/MsgHeader.h>
#include <zfound/Num.h>
#include <zfound/QueueWait.h>
#include <zfound/String.h>
// After the foundation: the interface's function TimeStamp hides the class.
#include <dbm/DbInterface.h>
#include <zeph/Cursors.h>
#include <zeph/Dict.h>
#include <zeph/Records.h>

#include "Environ.h"
#include "ZQLCmd.h"

#include "TestServer.h"
#include "TestSupport.h"

#include <sqlite3.h>
#include <sys/msg.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int32_t kRows = 100000;
constexpr int32_t kLookups = 10000;
constexpr int32_t kInserts = 10000;
// Characters of one text of the script inserts (a text holds at most
// 65,535).
constexpr size_t kTextMax = 65000;
// Rows of the insert figures given for information (a request or more per
// row: slow).
constexpr int32_t kInfoInserts = 2000;
constexpr int32_t kStatements = 1000;
constexpr int32_t kGroups = 100;
constexpr int kRounds = 5;
// Rounds of the inserts (short: more of them steady the best figure).
constexpr int kInsertRounds = 5;
// Kilobytes of server page cache: room for the rows and the index.
constexpr int32_t kCacheKb = 32768;

// The key of lookup i: spread over the whole table.
int32_t keyOf(int32_t i) { return int32_t((int64_t(i) * 7919) % kRows) + 1; }
std::string textOf(int32_t k) {
  char b[32];
  std::snprintf(b, sizeof b, "row%017d", int(k));
  return b;
}
long centsOf(int32_t k) { return long(k) * 37 % 100000; }

bool fail(char const* what) {
  std::fprintf(stderr, "qenginebench: %s\n", what);
  return false;
}

// Who prints the rows of b: zql, the SQLite shell, psql.
enum class Printer { kZql, kShell, kPsql };

struct Bench {
  std::unique_ptr<zftest::TempDir> dir;
  std::unique_ptr<zftest::TestServer> db, engine;
  std::unique_ptr<zftest::ScopedEnv> ombrel, servers;
  sqlite3* native = nullptr;
  int32_t table = -1, fk = -1, fg = -1, ft = -1, fn = -1;
  // The PostgreSQL peer of the printing, with the rows of b; null when it
  // cannot be had (the lines are then printed without it).
  std::unique_ptr<PgPeer> pg;

  ~Bench() {
    CloseAllSchemas();
    if (native) sqlite3_close(native);
    if (engine) engine->terminate();
    if (db) db->terminate();
  }

  bool start() {
    dir = std::make_unique<zftest::TempDir>();
    db = std::make_unique<zftest::TestServer>(*dir, "omsrv", "CacheSize\t" + std::to_string(kCacheKb) + "\n");
    engine = std::make_unique<zftest::TestServer>(*dir, "qeng", "Schemas\tEnviron\n");
    engine->setProgram("qengine");
    ombrel = std::make_unique<zftest::ScopedEnv>("OMBREL", dir->path());
    servers = std::make_unique<zftest::ScopedEnv>("SERVERS", "omsrv;qeng");
    if (!db->start()) return fail(("the database server did not start: " + db->log()).c_str());
    if (!engine->start()) return fail(("the engine did not start: " + engine->log()).c_str());
    return true;
  }

  bool load() {
    int32_t s = CreateSchema("omsrv/bench", "qenginebench");
    if (s < 0) return fail("CreateSchema");
    table = CreateTable(s, "b", "", 0, 0, 4);
    if (table < 0) return fail("CreateTable");
    fk = AddTabField(table, "k", "", 0, 0, 0, 8, 0, 1, nullptr, nullptr);
    fg = AddTabField(table, "g", "", 0, 0, 0, 4, 0, 0, nullptr, nullptr);
    ft = AddTabField(table, "t", "", 0, 1, 0, 20, 0, 0, nullptr, nullptr);
    fn = AddTabField(table, "n", "", 0, 0, 0, 12, 2, 0, nullptr, nullptr);
    int32_t ix = CreateIndex(table, "byk", 1, 0);
    if (ix < 0 || AddIndField(ix, fk, 0, 0, 0) != 0 || CompleteIndex(ix) < 0) return fail("CreateIndex");
    if (sqlite3_open(dir->file("native.db").c_str(), &native) != SQLITE_OK) return fail("sqlite3_open");
    sqlite3_exec(native, "CREATE TABLE b(k INTEGER, g INTEGER, t TEXT, n REAL); BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(native, "INSERT INTO b VALUES(?, ?, ?, ?)", -1, &ins, nullptr);
    for (int32_t k = 1; k <= kRows; ++k) {
      if (k % 1000 == 1) BeginTransaction();
      std::string t = textOf(k);
      InitRecord(table);
      SFld(fk, 0, std::to_string(k).c_str());
      SFld(fg, 0, std::to_string(k % kGroups).c_str());
      SFld(ft, 0, t.c_str());
      SFld(fn, 0, std::to_string(centsOf(k)).c_str());
      AddRecord(table);
      if (k % 1000 == 0) EndTransaction();
      sqlite3_bind_int(ins, 1, k);
      sqlite3_bind_int(ins, 2, k % kGroups);
      sqlite3_bind_text(ins, 3, t.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_double(ins, 4, double(centsOf(k)) / 100);
      sqlite3_step(ins);
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    sqlite3_exec(native, "COMMIT; CREATE UNIQUE INDEX byk ON b(k)", nullptr, nullptr, nullptr);
    if (TabNRecords(table) != kRows) return fail("the table was not loaded");
    // The server lists the schema in its configuration at a checkpoint.
    DbCheckPoint(s);
    return true;
  }

  // The rows of b in a PostgreSQL server of the bench's own (PgPeer), n
  // as a decimal of two places as zql shows it; without it (said why) the
  // printing has no psql beside it.
  void loadPsqlPeer() {
    pg = std::make_unique<PgPeer>();
    std::string rows;
    for (int32_t k = 1; k <= kRows; ++k) {
      char n[32];
      std::snprintf(n, sizeof n, "%ld.%02ld", centsOf(k) / 100, centsOf(k) % 100);
      rows += std::to_string(k) + "|" + std::to_string(k % kGroups) + "|" + textOf(k) + "|" + n + "\n";
    }
    std::string const file = dir->write("b.copy", rows);
    bool const ok = pg->start() && pg->exec("CREATE TABLE b (k integer, g integer, t text, n numeric(12, 2))") &&
                    pg->exec("\\copy b from '" + file + "' with (delimiter '|')") && pg->exec("VACUUM ANALYZE b");
    if (!ok) {
      std::printf("no psql beside the printing: %s\n", pg->why().c_str());
      pg.reset();
    }
  }

  // Seconds for kLookups reads by key through libomdb_s; -1 on a mismatch.
  double direct() {
    auto t0 = std::chrono::steady_clock::now();
    char got[64];
    for (int32_t i = 0; i < kLookups; ++i) {
      int32_t k = keyOf(i);
      InitRecord(table);
      SFld(fk, 0, std::to_string(k).c_str());
      if (GetRecord(table, 1, 0, 0) < 0) return -1;
      GetFld(ft, 0, got, sizeof got);
      if (textOf(k) != got) return -1;
    }
    return benchSince(t0);
  }

  // Seconds for the same kLookups keys read by the engine in one statement.
  double engineLookups(Environ& env) {
    auto t0 = std::chrono::steady_clock::now();
    ZQLCmd cmd(env);
    cmd.set(String(("WITH RECURSIVE x(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM x WHERE i < " +
                    std::to_string(kLookups - 1) + ") SELECT x.i, b.t FROM x JOIN b ON b.k = x.i * 7919 % " +
                    std::to_string(kRows) + " + 1;")
                       .c_str()));
    if (cmd.parse() != 0 || cmd.startRun() != 0 || cmd.run() != 0 || !cmd.hasOutput()) return -1;
    int32_t n = 0;
    while (cmd.getRow() == 0) {
      Num i;
      String t;
      cmd.columnValue(0, i);
      cmd.columnValue(1, t);
      if (textOf(keyOf(toInt(i))) != toCharPtr(t)) return -1;
      ++n;
    }
    if (n != kLookups || cmd.run() != 9) return -1;
    return benchSince(t0);
  }

  // Seconds for kStatements statements of one lookup each, as the query
  // tool runs a statement: a command made (the one the last gave back),
  // its text set and started with its first batch in one round of
  // requests; the batch tells the end of the rows and of the text.
  double statements(Environ& env) {
    auto t0 = std::chrono::steady_clock::now();
    for (int32_t i = 0; i < kStatements; ++i) {
      int32_t k = keyOf(i);
      ZQLCmd cmd(env);
      bool compiled = false, output = false;
      if (cmd.runText(String(("SELECT t FROM b WHERE k = " + std::to_string(k) + ";").c_str()), compiled, output) !=
              0 ||
          !output)
        return -1;
      if (cmd.getRow() != 0) return -1;
      String t;
      cmd.columnValue(0, t);
      if (textOf(k) != toCharPtr(t) || cmd.getRow() != 10 || cmd.run() != 9) return -1;
    }
    return benchSince(t0);
  }

  // Seconds for kInserts single-row adds in one transaction through
  // libomdb_s, keys from `first`; -1 when one fails.
  double directInserts(int32_t first) {
    auto t0 = std::chrono::steady_clock::now();
    BeginTransaction();
    for (int32_t i = 0; i < kInserts; ++i) {
      int32_t const k = first + i;
      InitRecord(table);
      SFld(fk, 0, std::to_string(k).c_str());
      SFld(fg, 0, std::to_string(k % kGroups).c_str());
      SFld(ft, 0, textOf(k).c_str());
      SFld(fn, 0, std::to_string(centsOf(k)).c_str());
      if (AddRecord(table) < 0) {
        RollBack();
        return -1;
      }
    }
    if (EndTransaction() != 1) return -1;
    return benchSince(t0);
  }

  // The INSERT statement of row k, as a client writes it.
  static std::string insertOf(int32_t k) {
    char cents[32];
    std::snprintf(cents, sizeof cents, "%.2f", double(centsOf(k)) / 100);
    return "INSERT INTO b VALUES (" + std::to_string(k) + ", " + std::to_string(k % kGroups) + ", \"" + textOf(k) +
           "\", " + cents + ");";
  }

  // Seconds for `n` single-row inserts, keys from `first`, in one
  // transaction of the engine, sent as a script: texts of as many INSERT
  // statements as a text holds, run one after the other by one command
  // (set, start, run, run: four requests a text; the engine runs a text's
  // statements without rows in one step). -1 when one fails; `texts`
  // counts the texts sent.
  double engineScriptInserts(Environ& env, int32_t first, int32_t n, int32_t& texts) {
    auto t0 = std::chrono::steady_clock::now();
    if (env.beginTransaction() != 0) return -1;
    ZQLCmd cmd(env);
    texts = 0;
    for (int32_t done = 0; done < n;) {
      std::string text, next;
      int32_t rows = 0;
      while (done + rows < n && text.size() + (next = insertOf(first + done + rows) + "\n").size() <= kTextMax) {
        text += next;
        ++rows;
      }
      cmd.set(String(long(text.size()), text.data()));
      if (cmd.startRun() != 0 || cmd.run() != 0 || cmd.rowCount() != rows || cmd.run() != 9) {
        std::fprintf(stderr, "qenginebench: %s\n", toCharPtr(cmd.errorDesc()));
        env.endTransaction(TransRollback);
        return -1;
      }
      done += rows;
      ++texts;
    }
    if (env.endTransaction(TransCommit) != 0) return -1;
    return benchSince(t0);
  }

  // Seconds for `n` single-row inserts in one transaction of the engine,
  // one command per INSERT statement as the query tool runs the
  // statements of a script (the command the last gave back, its set,
  // parse, start, run, first batch and question for rows in one round).
  double engineStatementInserts(Environ& env, int32_t first, int32_t n) {
    auto t0 = std::chrono::steady_clock::now();
    if (env.beginTransaction() != 0) return -1;
    for (int32_t i = 0; i < n; ++i) {
      ZQLCmd cmd(env);
      bool compiled = false, output = false;
      if (cmd.runText(String(insertOf(first + i).c_str()), compiled, output) != 9 || output) {
        env.endTransaction(TransRollback);
        return -1;
      }
    }
    if (env.endTransaction(TransCommit) != 0) return -1;
    return benchSince(t0);
  }

  // Seconds for `n` single-row inserts in one transaction of the engine
  // by one prepared INSERT with four parameters, given and run again per
  // row (four parameters, start, run, run: seven requests each).
  double engineParameterInserts(Environ& env, int32_t first, int32_t n) {
    auto t0 = std::chrono::steady_clock::now();
    if (env.beginTransaction() != 0) return -1;
    ZQLCmd cmd(env);
    cmd.set(String("INSERT INTO b VALUES (?, ?, ?, ?);"));
    if (cmd.parse() != 0) return env.endTransaction(TransRollback), -1;
    for (int32_t i = 0; i < n; ++i) {
      int32_t const k = first + i;
      char cents[32];
      std::snprintf(cents, sizeof cents, "%.2f", double(centsOf(k)) / 100);
      if (cmd.parameterIs(1, k) != 0 || cmd.parameterIs(2, int32_t(k % kGroups)) != 0 ||
          cmd.parameterIs(3, String(textOf(k).c_str())) != 0 || cmd.parameterIs(4, toNum(cents)) != 0 ||
          cmd.startRun() != 0 || cmd.run() != 0 || cmd.run() != 9) {
        env.endTransaction(TransRollback);
        return -1;
      }
    }
    if (env.endTransaction(TransCommit) != 0) return -1;
    return benchSince(t0);
  }

  // The ways a user loads rows with zql (zqlLoad).
  enum class Load { Statements, Braced, MultiRow };

  // Seconds for zql to load `n` rows, keys from `first`, in one
  // transaction, read from its standard input in pieces of at most a
  // text's length (each ended by 0x01): as single-row INSERT statements
  // (zql runs each as a command of its own), as braced blocks of them (one
  // text each), or as multi-row INSERTs (INSERT ... VALUES (...), (...)).
  // A whole process, as a user runs it; -1 when it fails or says anything.
  double zqlLoad(Load how, int32_t first, int32_t n) const {
    std::string input =
                    "database bench;\x01"
                    "begin;\x01",
                piece;
    auto endPiece = [&] {
      if (how == Load::Braced) piece = "{\n" + piece + "}";
      if (how == Load::MultiRow) piece.replace(piece.size() - 2, 2, ";\n");  // the last row's ",\n"
      input += piece + "\x01";
      piece.clear();
    };
    for (int32_t k = first; k < first + n; ++k) {
      std::string row = insertOf(k);
      if (how == Load::MultiRow) {
        // "INSERT INTO b VALUES (...);" becomes a row "(...)," of one INSERT.
        row = "(" + row.substr(row.find('(') + 1);
        row.back() = ',';
      }
      if (piece.size() + row.size() + 8 > kTextMax) endPiece();
      if (how == Load::MultiRow && piece.empty()) piece = "INSERT INTO b VALUES\n";
      piece += row + "\n";
    }
    endPiece();
    input += "commit;\x01";
    auto t0 = std::chrono::steady_clock::now();
    zftest::RunResult r = zftest::runProgram({zftest::binPath("zql"), "-b", "-stdin"}, input);
    if (r.status != 0 || !r.err.empty()) {
      std::fprintf(stderr, "qenginebench: zql load: %s\n", r.err.c_str());
      return -1;
    }
    return benchSince(t0);
  }

  static constexpr char kScan[] = "SELECT g, count(*), sum(n) FROM b GROUP BY g";

  // Seconds to run `select` through the proxies as the query tool runs a
  // statement (its text, run and first batch in one round of requests) and
  // fetch its rows, which must number `rows`: -1 when they do not or a step
  // fails.
  double engineRows(Environ& env, char const* select, int32_t rows) {
    auto t0 = std::chrono::steady_clock::now();
    ZQLCmd cmd(env);
    bool compiled = false, output = false;
    if (cmd.runText(String((std::string(select) + ";").c_str()), compiled, output) != 0 || !output) return -1;
    int32_t n = 0;
    while (cmd.getRow() == 0) ++n;
    if (n != rows || cmd.run() != 9) return -1;
    return benchSince(t0);
  }

  double engineScan(Environ& env) { return engineRows(env, kScan, kGroups); }

  // Seconds to read every row through a cursor of libomdb_s (no grouping):
  // what the engine's scan costs below the evaluator. The cursor reads its
  // blocks ahead, as the engine's do; with `selected`, it asks for the
  // fields of the grouping scan (g and n) alone, as the engine does.
  double cursorScan(bool selected) {
    auto t0 = std::chrono::steady_clock::now();
    int32_t c = CreateCursor(table, kCursorReadAhead);
    if (c < 0) return -1;
    int32_t const sel[] = {fg & 0xff, fn & 0xff};
    if (selected && SetCursorFields(c, 2, sel) != 0) return DeleteCursor(c), -1;
    int32_t n = 0;
    while (FetchCursor(c) >= 0) ++n;
    DeleteCursor(c);
    return n == kRows ? benchSince(t0) : -1;
  }

  static constexpr char kPrint[] = "SELECT k, g, t, n FROM b";
  static constexpr char kShellPrint[] = "SELECT k, g, t, printf('%.2f', n) FROM b";

  // Seconds to fetch every row of the printing's statement through the
  // proxies, without formatting them: what zql's printing costs before zql
  // formats and writes (information).
  double engineFetch(Environ& env) { return engineRows(env, kPrint, kRows); }

  // The command that prints every row of b delimited: through zql, the
  // SQLite shell on the native file, or psql (of the PostgreSQL peer). All
  // print the same text: zql shows n in its field's two decimals, the shell
  // is asked for them (its own form of a real would drop trailing zeros),
  // and PostgreSQL keeps n as a decimal of two places.
  std::string printCommand(Printer p) const {
    switch (p) {
      case Printer::kZql: return zftest::binPath("zql") + " -delimited -command 'database bench; " + kPrint + ";'";
      case Printer::kShell: return "sqlite3 -separator '|' " + dir->file("native.db") + " \"" + kShellPrint + ";\"";
      case Printer::kPsql: return pg ? pg->printCommand(kPrint) : "false";
    }
    return "false";
  }

  // What the command prints; empty when it fails.
  std::string printed(Printer p) const {
    zftest::RunResult r = zftest::runProgram({"/bin/sh", "-c", printCommand(p)});
    return r.status == 0 ? r.out : std::string();
  }

  // Seconds for the command to print every row to /dev/null; -1 when it
  // fails.
  double print(Printer p) const {
    auto t0 = std::chrono::steady_clock::now();
    zftest::RunResult r = zftest::runProgram({"/bin/sh", "-c", printCommand(p) + " > /dev/null"});
    return r.status == 0 ? benchSince(t0) : -1;
  }

  // The requests this process sent to the database server while `f` ran
  // (the server counts them; asking costs one more).
  template <class F>
  int32_t requests(F f) {
    DbConnection* c = nullptr;
    for (DbConnection* d = DbConnection::head(); d; d = d->next())
      if (std::string(toCharPtr(d->serverName())) == "omsrv") c = d;
    if (c == nullptr) return -1;
    int32_t const before = ClientMonitor::nMethods(c);
    f();
    return ClientMonitor::nMethods(c) - before - 1;
  }

  double nativeScan() {
    auto t0 = std::chrono::steady_clock::now();
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(native, kScan, -1, &st, nullptr) != SQLITE_OK) return -1;
    int32_t n = 0;
    while (sqlite3_step(st) == SQLITE_ROW) ++n;
    sqlite3_finalize(st);
    return n == kGroups ? benchSince(t0) : -1;
  }
};

// Microseconds of one System V round trip as the protocol makes it: a
// short request and a reply of one whole part (1,024 bytes, a block of a
// cursor), between this process and an echo process, each waiting as the
// library and the server do (QueueWait); the middle of kPingRounds runs of
// kPings. -1 when the queues cannot be had.
double pingPongMicros() {
  constexpr int kPings = 2000, kPingRounds = 3;
  struct Part {
    long type;
    char text[MSG_PART_BYTES];
  };
  int const req = msgget(IPC_PRIVATE, 0600), rep = msgget(IPC_PRIVATE, 0600);
  if (req < 0 || rep < 0) {
    if (req >= 0) msgctl(req, IPC_RMID, nullptr);
    if (rep >= 0) msgctl(rep, IPC_RMID, nullptr);
    return -1;
  }
  pid_t const echo = fork();
  if (echo == 0) {
    Part m{};
    QueueWait wait;
    for (int i = 0; i < kPings * kPingRounds; ++i) {
      if (wait.receive(req, &m, sizeof m.text, 0) < 0) _exit(1);
      m.type = 1;
      if (msgsnd(rep, &m, sizeof m.text, 0) != 0) _exit(1);
    }
    _exit(0);
  }
  std::vector<double> us;
  Part m{};
  m.type = 1;
  QueueWait wait;
  for (int r = 0; echo > 0 && r < kPingRounds; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    bool ok = true;
    for (int i = 0; ok && i < kPings; ++i)
      ok = msgsnd(req, &m, 12, 0) == 0 && wait.receive(rep, &m, sizeof m.text, 0) >= 0;
    if (!ok) break;
    us.push_back(benchSince(t0) * 1e6 / kPings);
  }
  if (echo > 0) {
    kill(echo, SIGKILL);
    waitpid(echo, nullptr, 0);
  }
  msgctl(req, IPC_RMID, nullptr);
  msgctl(rep, IPC_RMID, nullptr);
  std::sort(us.begin(), us.end());
  return us.size() == size_t(kPingRounds) ? us[us.size() / 2] : -1;
}

// A goal line's ratio: two decimals, more where two would show the goal
// itself for a ratio on the other side of it (0.0996 is not "0.10").
std::string ratioText(double ratio, double goal) {
  char text[32];
  for (int decimals = 2;; ++decimals) {
    std::snprintf(text, sizeof text, "%.*f", decimals, ratio);
    if (decimals == 6 || ratio == goal || std::strtod(text, nullptr) != goal) return text;
  }
}

// The line of a goal: "goal: <what>: <figures>: <ratio>x <= <goal>x met"
// (or ">=", "short"): the ratio beside the figures of ours and of the
// peer it was taken from. A ratio of 0 or less (no peer to compare) is
// short.
std::string goalLine(std::string const& what, std::string const& figures, double ratio, bool atLeast, double goal) {
  bool const met = ratio > 0 && (atLeast ? ratio >= goal : ratio <= goal);
  char tail[96];
  std::snprintf(tail, sizeof tail, ": %sx %s %gx %s\n", ratioText(ratio, goal).c_str(), atLeast ? ">=" : "<=", goal,
                met ? "met" : "short");
  return "goal: " + what + ": " + figures + tail;
}

// Figures of a goal line: "<ours> <a> <unit>, <peer> <b> <unit>".
std::string figures(char const* ours, double a, char const* peer, double b, char const* unit,
                    char const* format = "%.1f") {
  char x[32], y[32];
  std::snprintf(x, sizeof x, format, a);
  std::snprintf(y, sizeof y, format, b);
  return std::string(ours) + " " + x + " " + unit + ", " + peer + " " + y + " " + unit;
}

// What one System V queue call costs on this machine, in microseconds,
// with no process to wake: `call` a send or a receive of a short part
// (half of a send and its receive in this process), `empty` a receive
// that finds nothing. The middle of three runs each; false when no queue
// can be had.
bool queueCallMicros(double& call, double& empty) {
  constexpr int kCalls = 20000;
  struct Part {
    long type;
    char text[16];
  };
  int const q = msgget(IPC_PRIVATE, 0600);
  if (q < 0) return false;
  std::vector<double> calls, empties;
  Part m{};
  for (int r = 0; r < 3; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kCalls; ++i) {
      m.type = 1;
      msgsnd(q, &m, sizeof m.text, 0);
      msgrcv(q, &m, sizeof m.text, 1, IPC_NOWAIT);
    }
    calls.push_back(benchSince(t0) * 1e6 / (2 * kCalls));
    t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kCalls; ++i) msgrcv(q, &m, sizeof m.text, 1, IPC_NOWAIT);
    empties.push_back(benchSince(t0) * 1e6 / kCalls);
  }
  msgctl(q, IPC_RMID, nullptr);
  call = benchMiddle(calls);
  empty = benchMiddle(empties);
  return true;
}

// Busy processes beside a measure: as many as the processors of the
// machine the goals were set on.
constexpr int kBusy = 8;

// Runs `busy` processes that spin until they are ended; their ids.
std::vector<pid_t> startBusy(int busy) {
  std::vector<pid_t> pids;
  for (int i = 0; i < busy; ++i) {
    pid_t const p = fork();
    if (p == 0) {
      for (;;) __asm__ volatile("");
    }
    if (p > 0) pids.push_back(p);
  }
  return pids;
}

void endBusy(std::vector<pid_t> const& pids) {
  for (pid_t p : pids) kill(p, SIGKILL);
  for (pid_t p : pids) waitpid(p, nullptr, 0);
}

// The printing of every row of b by zql beside its peers, the SQLite shell
// and psql (where they are), quiet or with kBusy busy processes beside it:
// each round takes the three one after the other, under the same load of
// the machine; a figure is the middle of the rounds and a ratio the middle
// of the rounds' ratios. The three print the same text (same() looks once).
struct Printing {
  bool loaded = false;
  bool shell = false, psql = false;  // the peers that print
  std::vector<double> zql, byShell, byPsql, shellRatios, psqlRatios;

  // Whether the peers print, and the same text as zql: false when zql
  // does not print every row or a peer prints another text.
  bool same(Bench const& b) {
    std::string const z = b.printed(Printer::kZql), sh = b.printed(Printer::kShell), ps = b.printed(Printer::kPsql);
    shell = !sh.empty();
    psql = !ps.empty();
    if (std::count(z.begin(), z.end(), '\n') != kRows) return fail("zql did not print every row");
    if (shell && z != sh) return fail("zql and the sqlite3 shell printed different texts");
    if (psql && z != ps) return fail("zql and psql printed different texts");
    return true;
  }

  // One round; false when zql failed.
  bool round(Bench const& b) {
    std::vector<pid_t> const busy = startBusy(loaded ? kBusy : 0);
    double const z = b.print(Printer::kZql), sh = shell ? b.print(Printer::kShell) : -1,
                 ps = psql ? b.print(Printer::kPsql) : -1;
    endBusy(busy);
    if (z < 0) return fail("zql failed to print");
    zql.push_back(z);
    if (sh > 0) byShell.push_back(sh), shellRatios.push_back(z / sh);
    if (ps > 0) byPsql.push_back(ps), psqlRatios.push_back(z / ps);
    return true;
  }

  // Its lines, and its goal lines appended to `goals`: within
  // `shellGoal` of the shell and `psqlGoal` of psql (0: psql for
  // information only).
  void report(double shellGoal, double psqlGoal, std::string& goals) const {
    std::string const what = "zql printing " + std::to_string(kRows) + " rows" +
                             (loaded ? " with " + std::to_string(kBusy) + " busy processes beside it" : "");
    double const z = benchMiddle(zql) * 1000;
    std::printf("%s delimited to /dev/null (the same text): zql %.1f ms", what.c_str(), z);
    if (shell)
      std::printf(", sqlite3 shell %.1f ms (ratio %.2f)", benchMiddle(byShell) * 1000, benchMiddle(shellRatios));
    if (psql) std::printf(", psql %.1f ms (ratio %.2f)", benchMiddle(byPsql) * 1000, benchMiddle(psqlRatios));
    std::printf("\n");
    goals += goalLine(what + " vs the sqlite3 shell",
                      shell ? figures("zql", z, "sqlite3 shell", benchMiddle(byShell) * 1000, "ms") : "no shell",
                      shell ? benchMiddle(shellRatios) : -1, false, shellGoal);
    if (psqlGoal > 0)
      goals +=
          goalLine(what + " vs psql", psql ? figures("zql", z, "psql", benchMiddle(byPsql) * 1000, "ms") : "no psql",
                   psql ? benchMiddle(psqlRatios) : -1, false, psqlGoal);
  }
};

// The figures of the reads: lookups, statements, the scan, the cursor
// reads and the printing; their goal lines appended to `goals`. False when
// one failed. Every figure is the middle of kRounds rounds, and a goal the
// middle of the rounds' ratios: each round takes the two sides one after
// the other, under the same load of the machine. Both sides run once
// before the rounds (their files and programs in the caches), and the
// printings must print the same text.
bool reads(Bench& b, Environ& env, std::string& goals) {
  std::vector<double> tDirect, tEngine, tStatements, tScan, tNative, tCursor, tCursorSel, tFetch;
  std::vector<double> lookupRatios, scanRatios;
  Printing printing;
  if (!printing.same(b)) return false;
  if (b.engineScan(env) < 0 || b.nativeScan() < 0) return fail("a measured read failed");
  for (int round = 0; round < kRounds; ++round) {
    if (!printing.round(b)) return false;
    double d = b.direct(), e = b.engineLookups(env), s = b.statements(env), sc = b.engineScan(env),
           nat = b.nativeScan(), cu = b.cursorScan(false), cs = b.cursorScan(true), fe = b.engineFetch(env);
    if (d < 0 || e < 0 || s < 0 || sc < 0 || nat < 0 || cu < 0 || cs < 0 || fe < 0)
      return fail("a measured read failed");
    tDirect.push_back(d);
    tEngine.push_back(e);
    lookupRatios.push_back(d / e);
    tStatements.push_back(s);
    tScan.push_back(sc);
    tNative.push_back(nat);
    scanRatios.push_back(sc / nat);
    tCursor.push_back(cu);
    tCursorSel.push_back(cs);
    tFetch.push_back(fe);
  }
  // What the blocks would cost one at a time: the round trips of the
  // blocks that carry the rows (counted on the cursor reads), each one
  // System V round trip with a reply of one part.
  int32_t const scanTrips = b.requests([&] { b.cursorScan(true); });
  int32_t const printTrips = b.requests([&] { b.cursorScan(false); });
  double const rtt = pingPongMicros();
  double const rDirect = kLookups / benchMiddle(tDirect), rEngine = kLookups / benchMiddle(tEngine);
  double const rStatements = kStatements / benchMiddle(tStatements);
  double const lookupRatio = benchMiddle(lookupRatios), scanRatio = benchMiddle(scanRatios);
  std::printf("reads: every figure the middle of %d rounds, each goal the middle of the rounds' ratios\n", kRounds);
  std::printf("lookups direct (libomdb_s): %.0f lookups/s\n", rDirect);
  std::printf("lookups through the proxies (one statement): %.0f lookups/s, ratio %.2f\n", rEngine, lookupRatio);
  std::printf("statements of one lookup through the proxies: %.0f statements/s, ratio %.2f\n", rStatements,
              rStatements / rDirect);
  std::printf("scan with grouping of %d rows: engine %.1f ms, sqlite3 %.1f ms, ratio %.2f\n", int(kRows),
              benchMiddle(tScan) * 1000, benchMiddle(tNative) * 1000, scanRatio);
  std::printf("cursor read of the %d rows through libomdb_s (no grouping): %.1f ms, fields g and n only %.1f ms\n",
              int(kRows), benchMiddle(tCursor) * 1000, benchMiddle(tCursorSel) * 1000);
  std::printf("the %d rows of the printing through the proxies, not formatted: %.1f ms\n", int(kRows),
              benchMiddle(tFetch) * 1000);
  if (rtt > 0 && scanTrips > 0 && printTrips > 0) {
    std::printf(
        "System V round trip (a short request, a reply of one %d-byte part, waiting as the library does): %.1f us\n",
        int(MSG_PART_BYTES), rtt);
    std::printf("blocks of the scan one at a time: %d block round trips x %.1f us = %.1f ms (sqlite3 %.1f ms)\n",
                int(scanTrips), rtt, scanTrips * rtt / 1000, benchMiddle(tNative) * 1000);
    std::printf(
        "blocks of the printing one at a time: %d block round trips x %.1f us = %.1f ms (sqlite3 shell %s)\n",
        int(printTrips), rtt, printTrips * rtt / 1000,
        printing.shell ? (std::to_string(int(benchMiddle(printing.byShell) * 1000 + 0.5)) + " ms").c_str() : "not run");
  }
  goals += goalLine("lookups through the proxies", figures("engine", rEngine, "direct", rDirect, "lookups/s", "%.0f"),
                    lookupRatio, true, 0.3);
  goals += goalLine("scan with grouping",
                    figures("engine", benchMiddle(tScan) * 1000, "sqlite3", benchMiddle(tNative) * 1000, "ms"),
                    scanRatio, false, 3);
  printing.report(3, 0, goals);
  return true;
}

// The figures of the inserts (after the reads: they add rows the reads do
// not expect); their goal line appended to `goals`. Each round adds the
// same rows (new keys of the same pattern) through the interface and
// through the engine as a script, one transaction each; the figures for
// information follow once. False when one failed.
bool inserts(Bench& b, Environ& env, std::string& goals) {
  std::vector<double> tDirect, tScript, ratios;
  int32_t texts = 0;
  int32_t next = kRows + 1;
  for (int round = 0; round < kInsertRounds; ++round) {
    double const d = b.directInserts(next);
    double const e = b.engineScriptInserts(env, next + kInserts, kInserts, texts);
    if (d < 0 || e < 0) return fail("a measured insert failed");
    tDirect.push_back(d);
    tScript.push_back(e);
    ratios.push_back(d / e);
    next += 2 * kInserts;
  }
  double const tInsStatements = b.engineStatementInserts(env, next, kInfoInserts);
  double const tInsParams = b.engineParameterInserts(env, next + kInfoInserts, kInfoInserts);
  if (tInsStatements < 0 || tInsParams < 0) return fail("a measured insert failed");
  next += 2 * kInfoInserts;
  // The ways of loading with zql (docs/query-language.md's advice).
  double const tZqlStatements = b.zqlLoad(Bench::Load::Statements, next, kInfoInserts);
  double const tZqlBraced = b.zqlLoad(Bench::Load::Braced, next + kInfoInserts, kInserts);
  double const tZqlMulti = b.zqlLoad(Bench::Load::MultiRow, next + kInfoInserts + kInserts, kInserts);
  if (tZqlStatements < 0 || tZqlBraced < 0 || tZqlMulti < 0) return fail("a zql load failed");
  double const rInsDirect = kInserts / benchMiddle(tDirect), rInsScript = kInserts / benchMiddle(tScript);
  double const rInsStatements = kInfoInserts / tInsStatements, rInsParams = kInfoInserts / tInsParams;
  // Each round's two figures were taken side by side, under the same load
  // of the machine: the goal takes the middle of the rounds' ratios.
  double const insRatio = benchMiddle(ratios);
  std::printf(
      "%d single-row inserts in one transaction (middle of %d rounds): direct (AddRecord through libomdb_s) "
      "%.0f rows/s\n",
      int(kInserts), kInsertRounds, rInsDirect);
  std::printf("  through the engine, a script of %d texts of INSERT statements: %.0f rows/s, ratio %.2f\n", int(texts),
              rInsScript, insRatio);
  std::printf("  through the engine, one command per INSERT (as zql runs a script; %d rows): %.0f rows/s, ratio %.3f\n",
              int(kInfoInserts), rInsStatements, rInsStatements / rInsDirect);
  std::printf("  through the engine, one parameterised INSERT run again per row (%d rows): %.0f rows/s, ratio %.3f\n",
              int(kInfoInserts), rInsParams, rInsParams / rInsDirect);
  if (double call = 0, empty = 0; queueCallMicros(call, empty))
    std::printf(
        "  one System V queue call here (a send or a receive, no process woken): %.2f us, a receive that finds "
        "nothing %.2f us; the script's add is a send and a receive in the engine and in the server: %.1f us a "
        "row each, of the %.1f us a row the goal allows\n",
        call, empty, 2 * call, 1e6 / (0.3 * rInsDirect));
  std::printf("zql loading rows in one transaction from its standard input (a whole process each):\n");
  std::printf("  one INSERT statement per row (%d rows): %.0f rows/s\n", int(kInfoInserts),
              kInfoInserts / tZqlStatements);
  std::printf("  braced blocks of single-row INSERTs (%d rows): %.0f rows/s\n", int(kInserts), kInserts / tZqlBraced);
  std::printf("  multi-row INSERTs (%d rows): %.0f rows/s\n", int(kInserts), kInserts / tZqlMulti);
  goals += goalLine("single-row inserts through the engine (a script)",
                    figures("engine", rInsScript, "direct", rInsDirect, "rows/s", "%.0f"), insRatio, true, 0.3);
  return true;
}

// ---- per statement and per join ----------------------------------------------------------------
//
// Work made of many small steps, each beside the peer a user would pick
// instead, on table "j" of the same schema (kJoinRows rows: a key "k" with
// a unique index, "v" = k % kJoinValues with an index of its own, so that
// each value holds kJoinRows / kJoinValues rows, and a number "w"), on
// table "o" (kJoinRows rows: a key "oid" with a unique index, a customer
// "cid" = oid % kJoinValues and an amount "amt", with the index bycust
// (cid, oid) whose leading field a join on cid uses) and on b; the native
// file holds j and o with the same indexes.
// The joins (joins), in kRounds rounds, each join through the proxies
// (every row fetched) beside SQLite on the native file:
//   join on key      a self-join of j on k = k + 1;
//   join non-unique  a self-join of j on v (kJoinRows x 5 rows);
//   join prefix      count(*) of o joined to itself on cid (kJoinRows x 5
//                    pairs), through the leading field of bycust;
//   join 3-way       j joined to itself twice on the key, grouped by v;
// and the joins on the key and on the prefix again with kBusy busy
// processes beside both sides. Then, for information, the self-join on
// the key kIdleRuns times after kIdleMs of idleness each and kIdleRuns
// times back to back (the middle of each), as a user of zql meets it after
// a pause and in a script.
// The small steps (smallSteps), in kRounds rounds:
//   point script     kStatements point SELECTs of b by key in one script
//                    run by zql (a whole process) beside the SQLite shell
//                    running the same statements on the native file;
//   start            `zql -command 'select 1;'` beside the SQLite shell's
//                    `select 1;` on the native file, whole processes (the
//                    middle of kStartRuns runs each);
//   printing loaded  zql printing the rows of b beside the SQLite shell and
//                    psql with kBusy busy processes running beside them;
//   statements       kStatements statements of one lookup each through the
//                    proxies beside the same reads through libomdb_s.
// Then, after the joins (the rows are added to j), in kRounds rounds:
// kInfoInserts single-row adds to j in one transaction through libomdb_s,
// beside as many INSERT statements of one command each, as zql runs the
// statements of a script (the command's text, its run and first batch in
// one request), in one transaction of the engine; beside them, the time
// of the System V queue calls on a command's path (queueCallMicros)
// beside the time a command takes and the time the goal allows.
// Goals: statements of one lookup >= 0.3x the direct reads, one command
// per INSERT >= 0.1x the direct adds, the join on the key within 3x of
// SQLite (quiet and loaded), the others within 5x (the prefix join loaded
// too), the point script within 2x of the shell, the start within 3x, and
// the printing under load within 2x of the shell and 1.5x of psql.

constexpr int32_t kJoinRows = 2000;
constexpr int32_t kJoinValues = 400;
constexpr int kStartRuns = 11;
constexpr int kIdleRuns = 7;
constexpr int kIdleMs = 200;

// The joins, as the engine and SQLite run them, their rows and their
// goals: quiet, and beside kBusy busy processes (0: not measured so).
struct Join {
  char const* name;
  char const* select;
  int32_t rows;
  double goal, loadedGoal;
};
constexpr Join kJoins[] = {
    {"self-join on the key", "SELECT a.k, b.w FROM j a JOIN j b ON b.k = a.k + 1", kJoinRows - 1, 3, 3},
    {"self-join on a non-unique indexed field", "SELECT a.k, b.k FROM j a JOIN j b ON b.v = a.v",
     kJoinRows*(kJoinRows / kJoinValues), 5, 0},
    {"join on the leading field of a composite index", "SELECT count(*) FROM o a JOIN o b ON a.cid = b.cid", 1, 5, 5},
    {"3-way join with grouping",
     "SELECT a.v, count(*), sum(c.w) FROM j a JOIN j b ON b.k = a.k + 1 JOIN j c ON c.k = b.k + 1 GROUP BY a.v",
     kJoinValues, 5, 0},
};

// A table of three whole-number fields (j, o): its handle and its fields'.
struct JoinTable {
  int32_t t = -1;
  int32_t f[3] = {-1, -1, -1};
};

// The values of row k of j (k, v, w) and of o (oid, cid, amt).
std::array<int32_t, 3> rowOfJ(int32_t k) { return {k, k % kJoinValues, k * 7 % 1000}; }
std::array<int32_t, 3> rowOfO(int32_t k) { return {k, k % kJoinValues, k * 3 % 1000}; }

// Row `values` of `j` into its record buffer.
void setRow(JoinTable const& j, std::array<int32_t, 3> const& values) {
  InitRecord(j.t);
  for (int i = 0; i < 3; ++i) SFld(j.f[i], 0, std::to_string(values[size_t(i)]).c_str());
}

// One index of such a table: its name, whether unique, its fields' numbers
// (0..2) in key order.
struct JoinIndex {
  char const* name;
  bool unique;
  std::vector<int> fields;
};

// Table `name` of fields `fields` (the first not null) and `indexes`, its
// kJoinRows rows row(1..kJoinRows), through the interface and into the
// native file with the same indexes. False when it fails.
bool loadJoinTable(Bench& b, char const* name, std::array<char const*, 3> const& fields,
                   std::vector<JoinIndex> const& indexes, std::array<int32_t, 3> (*row)(int32_t), JoinTable& j) {
  int32_t const s = b.table & 0xff0000;
  std::string const n = name;
  int32_t const t = j.t = CreateTable(s, name, "", 0, 0, 3);
  if (t < 0) return fail(("CreateTable " + n).c_str());
  for (int i = 0; i < 3; ++i)
    if ((j.f[i] = AddTabField(t, fields[size_t(i)], "", 0, 0, 0, 8, 0, i == 0 ? 1 : 0, nullptr, nullptr)) < 0)
      return fail(("AddTabField " + n).c_str());
  std::string native = "CREATE TABLE " + n + "(" + fields[0] + " INTEGER, " + fields[1] + " INTEGER, " + fields[2] +
                       " INTEGER); ",
              indexed = "COMMIT;";
  for (JoinIndex const& x : indexes) {
    int32_t const ix = CreateIndex(t, x.name, x.unique ? 1 : 0, 0);
    bool ok = ix >= 0;
    std::string parts;
    for (int f : x.fields) {
      ok = ok && AddIndField(ix, j.f[f], 0, 0, 0) == 0;
      parts += (parts.empty() ? "" : ", ") + std::string(fields[size_t(f)]);
    }
    if (!ok || CompleteIndex(ix) < 0) return fail((std::string("CreateIndex ") + x.name).c_str());
    indexed +=
        std::string(" CREATE ") + (x.unique ? "UNIQUE " : "") + "INDEX " + x.name + " ON " + n + "(" + parts + ");";
  }
  sqlite3_exec(b.native, (native + "BEGIN").c_str(), nullptr, nullptr, nullptr);
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(b.native, ("INSERT INTO " + n + " VALUES(?, ?, ?)").c_str(), -1, &ins, nullptr);
  BeginTransaction();
  for (int32_t k = 1; k <= kJoinRows; ++k) {
    std::array<int32_t, 3> const values = row(k);
    setRow(j, values);
    if (AddRecord(t) < 0) return fail(("AddRecord " + n).c_str());
    for (int i = 0; i < 3; ++i) sqlite3_bind_int(ins, i + 1, values[size_t(i)]);
    sqlite3_step(ins);
    sqlite3_reset(ins);
  }
  if (EndTransaction() != 1) return fail(("EndTransaction " + n).c_str());
  sqlite3_finalize(ins);
  sqlite3_exec(b.native, indexed.c_str(), nullptr, nullptr, nullptr);
  DbCheckPoint(s);
  return TabNRecords(t) == kJoinRows || fail(("table " + n + " was not loaded").c_str());
}

// Tables j (the key k, v with an index of its own) and o (the key oid, and
// bycust (cid, oid)), through the interface and into the native file. False
// when it fails.
bool loadJoinTables(Bench& b, JoinTable& j) {
  JoinTable o;
  return loadJoinTable(b, "j", {"k", "v", "w"}, {{"jbyk", true, {0}}, {"jbyv", false, {1}}}, rowOfJ, j) &&
         loadJoinTable(b, "o", {"oid", "cid", "amt"}, {{"byoid", true, {0}}, {"bycust", false, {1, 0}}}, rowOfO, o);
}

// Seconds for SQLite to run `select` on the native file and step through
// its rows, which must number `rows`; -1 when they do not.
double nativeRows(Bench& b, char const* select, int32_t rows) {
  auto t0 = std::chrono::steady_clock::now();
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(b.native, select, -1, &st, nullptr) != SQLITE_OK) return -1;
  int32_t n = 0;
  while (sqlite3_step(st) == SQLITE_ROW) ++n;
  sqlite3_finalize(st);
  return n == rows ? benchSince(t0) : -1;
}

// Seconds for a shell command to run to its end; -1 when it fails.
double timed(std::string const& command) {
  auto t0 = std::chrono::steady_clock::now();
  zftest::RunResult r = zftest::runProgram({"/bin/sh", "-c", command});
  return r.status == 0 ? benchSince(t0) : -1;
}

// The point SELECTs of b as zql's script and as the shell's input.
void writePointScripts(Bench& b) {
  std::string zql = "database bench;\n", shell;
  for (int32_t i = 0; i < kStatements; ++i) {
    std::string const s = "SELECT t FROM b WHERE k = " + std::to_string(keyOf(i)) + ";\n";
    zql += s;
    shell += s;
  }
  b.dir->write("points.sql", zql);
  b.dir->write("shell-points.sql", shell);
}

std::string pointCommand(Bench& b, bool viaZql) {
  if (viaZql) return zftest::binPath("zql") + " -delimited " + b.dir->file("points.sql") + " > /dev/null";
  return "sqlite3 " + b.dir->file("native.db") + " < " + b.dir->file("shell-points.sql") + " > /dev/null";
}

std::string startCommand(Bench& b, bool viaZql) {
  if (viaZql) return zftest::binPath("zql") + " -command 'select 1;' > /dev/null";
  return "sqlite3 " + b.dir->file("native.db") + " 'select 1;' > /dev/null";
}

// The 1,000 point SELECTs of b in one script, zql's beside the SQLite
// shell's: each round takes the two one after the other; a figure is the
// middle of the rounds and the ratio the middle of the rounds' ratios.
struct PointScript {
  bool shell = false;
  std::vector<double> byZql, byShell, ratios;

  // Writes the scripts; false when zql does not print the text of every
  // key the script reads.
  bool ready(Bench& b) {
    writePointScripts(b);
    shell = timed(startCommand(b, false)) >= 0;
    zftest::RunResult const points =
        zftest::runProgram({zftest::binPath("zql"), "-delimited", b.dir->file("points.sql")});
    for (int32_t i = 0; i < kStatements; ++i)
      if (points.out.find(textOf(keyOf(i))) == std::string::npos)
        return fail(("zql did not run the point script: " + points.err).c_str());
    return true;
  }

  // One round; false when zql failed.
  bool round(Bench& b) {
    double const p = timed(pointCommand(b, true)), ps = shell ? timed(pointCommand(b, false)) : -1;
    if (p < 0) return fail("zql failed on the point script");
    byZql.push_back(p);
    if (ps > 0) byShell.push_back(ps), ratios.push_back(p / ps);
    return true;
  }

  // Its line, and its goal line (within 2x of the shell) appended to `goals`.
  void report(std::string& goals) const {
    if (shell)
      std::printf("%d point SELECTs in one script: zql %.1f ms, sqlite3 shell %.1f ms, ratio %.2f\n", int(kStatements),
                  benchMiddle(byZql) * 1000, benchMiddle(byShell) * 1000, benchMiddle(ratios));
    goals +=
        goalLine("point SELECTs in a zql script vs the sqlite3 shell",
                 shell ? figures("zql", benchMiddle(byZql) * 1000, "sqlite3 shell", benchMiddle(byShell) * 1000, "ms")
                       : "no shell",
                 shell ? benchMiddle(ratios) : -1, false, 2);
  }
};

// Seconds for kInfoInserts single-row adds to j from key `first` in one
// transaction: through libomdb_s, or through the engine one command per
// INSERT as zql runs it (make, runText: the text, its run and first batch
// in one request, delete); -1 when one fails.
double joinInserts(JoinTable const& j, Environ* env, int32_t first) {
  auto t0 = std::chrono::steady_clock::now();
  if (env == nullptr) {
    BeginTransaction();
    for (int32_t k = first; k < first + kInfoInserts; ++k) {
      setRow(j, rowOfJ(k));
      if (AddRecord(j.t) < 0) return RollBack(), -1;
    }
    return EndTransaction() == 1 ? benchSince(t0) : -1;
  }
  if (env->beginTransaction() != 0) return -1;
  for (int32_t k = first; k < first + kInfoInserts; ++k) {
    ZQLCmd cmd(*env);
    // As zql runs a command: the text's set, parse, start, run and first
    // batch in one request.
    std::array<int32_t, 3> const v = rowOfJ(k);
    std::string const text = "INSERT INTO j VALUES (" + std::to_string(v[0]) + ", " + std::to_string(v[1]) + ", " +
                             std::to_string(v[2]) + ");";
    bool compiled = false, output = false;
    if (cmd.runText(String(text.c_str()), compiled, output) != 9 || output)
      return env->endTransaction(TransRollback), -1;
  }
  return env->endTransaction(TransCommit) == 0 ? benchSince(t0) : -1;
}

// The figures of the joins (tables j and o loaded before the engine opened
// the schema): each join's engine and native figures one after the other
// in every round, quiet and then, for the joins with a loaded goal, beside
// kBusy busy processes; then the self-join on the key after idleness and
// back to back. Their lines printed and their goal lines appended to
// `goals`. False when one failed.
bool joins(Bench& b, Environ& env, std::string& goals) {
  size_t const n = std::size(kJoins);
  // Per join, quiet and loaded: engine and native times, their ratios.
  std::vector<std::vector<double>> tJoin(2 * n), tNative(2 * n), ratios(2 * n);
  for (Join const& j : kJoins)
    if (b.engineRows(env, j.select, j.rows) < 0 || nativeRows(b, j.select, j.rows) < 0)
      return fail((std::string("a join failed: ") + j.name).c_str());
  auto measure = [&](size_t i, size_t at) {
    double const e = b.engineRows(env, kJoins[i].select, kJoins[i].rows);
    double const x = nativeRows(b, kJoins[i].select, kJoins[i].rows);
    if (e < 0 || x < 0) return fail((std::string("a join failed: ") + kJoins[i].name).c_str());
    tJoin[at].push_back(e);
    tNative[at].push_back(x);
    ratios[at].push_back(e / x);
    return true;
  };
  for (int round = 0; round < kRounds; ++round) {
    for (size_t i = 0; i < n; ++i)
      if (!measure(i, i)) return false;
    std::vector<pid_t> const busy = startBusy(kBusy);
    bool ok = true;
    for (size_t i = 0; ok && i < n; ++i) ok = kJoins[i].loadedGoal <= 0 || measure(i, n + i);
    endBusy(busy);
    if (!ok) return false;
  }
  // The self-join on the key after a pause of the session, and back to back.
  std::vector<double> tIdle, tBackToBack;
  for (int i = 0; i < kIdleRuns; ++i) {
    usleep(kIdleMs * 1000);
    tIdle.push_back(b.engineRows(env, kJoins[0].select, kJoins[0].rows));
  }
  for (int i = 0; i < kIdleRuns; ++i) tBackToBack.push_back(b.engineRows(env, kJoins[0].select, kJoins[0].rows));
  if (*std::min_element(tIdle.begin(), tIdle.end()) < 0 ||
      *std::min_element(tBackToBack.begin(), tBackToBack.end()) < 0)
    return fail("a join failed");
  std::printf("joins: every figure the middle of %d rounds, each goal the middle of the rounds' ratios\n", kRounds);
  for (size_t at = 0; at < 2 * n; ++at) {
    if (tJoin[at].empty()) continue;
    Join const& j = kJoins[at % n];
    std::string const what =
        std::string(j.name) + (at < n ? "" : " with " + std::to_string(kBusy) + " busy processes beside it");
    double const e = benchMiddle(tJoin[at]) * 1000, x = benchMiddle(tNative[at]) * 1000;
    std::printf("%s (%d rows of %d): engine %.1f ms, sqlite3 %.1f ms, ratio %.2f\n", what.c_str(), int(j.rows),
                int(kJoinRows), e, x, benchMiddle(ratios[at]));
    goals += goalLine(what + " vs sqlite3", figures("engine", e, "sqlite3", x, "ms", "%.2f"), benchMiddle(ratios[at]),
                      false, at < n ? j.goal : j.loadedGoal);
  }
  std::printf("%s after %d ms idle: engine %.1f ms; back to back %.1f ms (the middle of %d runs each)\n",
              kJoins[0].name, kIdleMs, benchMiddle(tIdle) * 1000, benchMiddle(tBackToBack) * 1000, kIdleRuns);
  return true;
}

// The figures of the small steps and of the inserts into `jt` (which add
// rows to j: after the joins); their lines printed and their goal lines
// appended to `goals`. False when one failed.
bool smallSteps(Bench& b, JoinTable const& jt, Environ& env, std::string& goals) {
  PointScript points;
  if (!points.ready(b)) return false;
  bool const shell = points.shell;
  std::vector<double> tStart, tShellStart, startRatios;
  std::vector<double> tDirect, tStatements, statementRatios;
  Printing loaded;
  loaded.loaded = true;
  if (!loaded.same(b)) return false;
  for (int round = 0; round < kRounds; ++round) {
    double const d = b.direct(), st = b.statements(env);
    if (d < 0 || st < 0) return fail("a measured read failed");
    tDirect.push_back(d);
    tStatements.push_back(st);
    statementRatios.push_back((kStatements / st) / (kLookups / d));
    if (!points.round(b)) return false;
    std::vector<double> z, s;
    for (int i = 0; i < kStartRuns; ++i) {
      z.push_back(timed(startCommand(b, true)));
      if (shell) s.push_back(timed(startCommand(b, false)));
    }
    if (benchMiddle(z) < 0) return fail("zql did not start");
    tStart.push_back(benchMiddle(z));
    if (shell) tShellStart.push_back(benchMiddle(s)), startRatios.push_back(benchMiddle(z) / benchMiddle(s));
    if (!loaded.round(b)) return false;
  }
  // After the joins: the adds to j (warmed by a first run each), each
  // round's two sides one after the other.
  int32_t next = kJoinRows + 1;
  if (joinInserts(jt, nullptr, next) < 0 || joinInserts(jt, &env, next + kInfoInserts) < 0)
    return fail("a measured insert failed");
  next += 2 * kInfoInserts;
  std::vector<double> tAdds, tPerInsert, perInsertRatios;
  for (int round = 0; round < kRounds; ++round) {
    double const a = joinInserts(jt, nullptr, next), p = joinInserts(jt, &env, next + kInfoInserts);
    if (a < 0 || p < 0) return fail("a measured insert failed");
    tAdds.push_back(a);
    tPerInsert.push_back(p);
    perInsertRatios.push_back(a / p);
    next += 2 * kInfoInserts;
  }
  std::printf("small steps: every figure the middle of %d rounds, each goal the middle of the rounds' ratios\n",
              kRounds);
  double const rStatements = kStatements / benchMiddle(tStatements), rDirect = kLookups / benchMiddle(tDirect);
  double const rPerInsert = kInfoInserts / benchMiddle(tPerInsert), rAdds = kInfoInserts / benchMiddle(tAdds);
  std::printf("statements of one lookup through the proxies: %.0f statements/s, direct reads %.0f/s, ratio %.2f\n",
              rStatements, rDirect, benchMiddle(statementRatios));
  std::printf(
      "%d single-row inserts in one transaction: one command per INSERT %.0f rows/s, direct %.0f rows/s, "
      "ratio %.3f\n",
      int(kInfoInserts), rPerInsert, rAdds, benchMiddle(perInsertRatios));
  if (double call = 0, empty = 0; queueCallMicros(call, empty))
    std::printf(
        "  a command's path holds 8 queue calls (zql's request sent and received, the add sent to the server and "
        "received, its answer sent and received, zql's reply sent and received): %.1f us of the %.1f us a command "
        "takes; the goal allows %.1f us\n",
        8 * call, 1e6 * benchMiddle(tPerInsert) / kInfoInserts, 1e6 * benchMiddle(tAdds) / kInfoInserts / 0.1);
  std::string pointGoal;
  points.report(pointGoal);
  if (shell) {
    std::printf("start-up (select 1 as a whole process): zql %.1f ms, sqlite3 shell %.1f ms, ratio %.2f\n",
                benchMiddle(tStart) * 1000, benchMiddle(tShellStart) * 1000, benchMiddle(startRatios));
  }
  goals += goalLine("statements of one lookup vs direct reads",
                    figures("engine", rStatements, "direct", rDirect, "/s", "%.0f"), benchMiddle(statementRatios), true,
                    0.3);
  goals += goalLine("one command per INSERT vs direct adds",
                    figures("engine", rPerInsert, "direct", rAdds, "rows/s", "%.0f"), benchMiddle(perInsertRatios),
                    true, 0.1);
  goals += pointGoal;
  goals += goalLine(
      "zql start-up vs the sqlite3 shell",
      shell ? figures("zql", benchMiddle(tStart) * 1000, "sqlite3 shell", benchMiddle(tShellStart) * 1000, "ms")
            : "no shell",
      shell ? benchMiddle(startRatios) : -1, false, 3);
  loaded.report(2, 1.5, goals);
  return true;
}

// The printing alone, for work on it: zql and its peers print the rows of
// b, quiet and then beside kBusy busy processes, in kRounds rounds; the
// texts are compared once first. Its goal lines appended to `goals`.
bool printings(Bench& b, std::string& goals) {
  Printing quiet, loaded;
  loaded.loaded = true;
  if (!quiet.same(b) || !loaded.same(b)) return false;
  for (int round = 0; round < kRounds; ++round)
    if (!quiet.round(b) || !loaded.round(b)) return false;
  std::printf("printing: every figure the middle of %d rounds, each goal the middle of the rounds' ratios\n", kRounds);
  quiet.report(3, 0, goals);
  loaded.report(2, 1.5, goals);
  return true;
}

// The point script alone, for work on it: zql's and the shell's in
// kRounds rounds. Its goal line appended to `goals`.
bool pointScripts(Bench& b, std::string& goals) {
  PointScript points;
  if (!points.ready(b)) return false;
  for (int round = 0; round < kRounds; ++round)
    if (!points.round(b)) return false;
  std::printf("point script: every figure the middle of %d rounds, the goal the middle of the rounds' ratios\n",
              kRounds);
  points.report(goals);
  return true;
}

// What a run measures: everything, or the inserts, the printing, the
// joins or the point script alone.
enum class Mode { kAll, kInserts, kPrinting, kJoins, kPoints };

int run(Mode mode) {
  // The programs and catalogues of this build, unless the caller names others.
  setenv("ZF_BIN_DIR", QENGINEBENCH_BIN_DIR, 0);
  setenv("DATADIR", QENGINEBENCH_DATA_DIR, 0);
  setenv("LANGUAGE", "english", 0);
  zftest::startUpOnce("qenginebench");
  Bench b;
  JoinTable jt;
  bool const all = mode == Mode::kAll, withJoins = all || mode == Mode::kJoins;
  if (!b.start() || !b.load() || (withJoins && !loadJoinTables(b, jt))) return 1;
  if (all || mode == Mode::kPrinting) b.loadPsqlPeer();
  if (mode == Mode::kPrinting || mode == Mode::kPoints) {
    std::string goals;
    if (!(mode == Mode::kPrinting ? printings(b, goals) : pointScripts(b, goals))) return 1;
    std::fputs(goals.c_str(), stdout);
    return 0;
  }
  Environ env;
  if (!env.connected() || env.schemaIs(String("bench")) != 0) return fail("the engine cannot open the schema"), 1;
  std::string goals, readGoals, joinGoals, stepGoals;
  if (all && !reads(b, env, readGoals)) return 1;
  if (withJoins && !joins(b, env, joinGoals)) return 1;
  if (all && !smallSteps(b, jt, env, stepGoals)) return 1;
  if (mode != Mode::kJoins && !inserts(b, env, goals)) return 1;
  std::fputs((goals + readGoals + joinGoals + stepGoals).c_str(), stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  char const* usage = "usage: qenginebench [--inserts | --printing | --joins | --points]   (run as root)";
  benchHelp(argc, argv, usage,
            "Runs the query engine against its peers on servers it starts on a temporary directory and prints\n"
            "each figure beside the peer's with the ratio. Everything it made is removed at the end.\n"
            "--inserts measures the inserts alone, --printing the printing alone (quiet and loaded), --joins\n"
            "the joins alone (quiet and loaded), --points the script of point SELECTs alone.\n");
  Mode mode = Mode::kAll;
  if (argc > 1 && std::string(argv[1]) == "--inserts") mode = Mode::kInserts;
  if (argc > 1 && std::string(argv[1]) == "--printing") mode = Mode::kPrinting;
  if (argc > 1 && std::string(argv[1]) == "--joins") mode = Mode::kJoins;
  if (argc > 1 && std::string(argv[1]) == "--points") mode = Mode::kPoints;
  int const used = mode == Mode::kAll ? 1 : 2;
  if (argc > used) benchRefuse("qenginebench", (std::string("unknown argument ") + argv[used]).c_str(), usage);
  if (geteuid() != 0) {
    std::fprintf(stderr, "qenginebench: run as root (the servers must be started by root)\n");
    return 1;
  }
  return run(mode);
}
