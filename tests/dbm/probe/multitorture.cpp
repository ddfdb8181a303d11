// multitorture [--commits sync|default|mixed] [--no-schema-changes] [--index-changes] [--rows N]
//              ROUNDS [SEED]:
// crash torture of a journalled server under several writers.
//
// In a temporary directory it makes a server with a journal and, through
// `ddlc -k`, schema "multi" of two tables written by the writers and a
// third that holds kCRows rows no writer touches:
//   a (id int primary key, grp int, val int, tag char(8 or 16) [, note])
//     [index bygrp (grp)]                 -- duplicates allowed
//   b (id int primary key, code char(16), val int)
//     unique index bycode (code) [, index byval (val)]
//   c (id int, v int, k int or num(9) [, w char(8)]) primary key (id) or (v, id)
// Row id of value v is the pair a(id, v % 7, v, "t" + id % 1000) and
// b(id, "c" + id + "." + v % 100, v): every transaction writes both tables
// alike, so the two tables hold the same ids and values when every
// transaction is whole.
// Each table holds about 5600 rows (--rows sets another figure).
// kWriters writer processes (this program's writer function, on the
// server-client library) run transactions on ids of their own: adds, an
// update of both rows of an id (a new value, which moves the second index
// entries, and a new code in b's unique index), deletes, now and then a
// checkpoint request and, in half of the rounds, a rollback (which writes
// the journal's buffer out: the other rounds lose the default ends still
// in it at the kill); each transaction ends by EndSyncTransaction or
// EndTransaction as --commits says (mixed: at random).
// Each round the server is killed (SIGKILL) at a random moment under that
// load; sometimes its restart is killed again while it recovers. Before
// each restart `ombrel -p -e 1` must verify the files as of the last
// checkpoint (a crash never touches them), but for one restart in four,
// made at once (within the second of the crashed server's last stamps),
// whose files the next verification covers; after it, a check (a child on
// the library) reads both tables by every index and the driver requires:
//   - each index of a table holds exactly the ids the primary key holds, as
//     many as the table counts (else: index disagreements);
//   - per writer, a and b hold the same ids with the same values (else:
//     half transactions);
//   - per writer, the rows are those of the last check with a prefix of the
//     writer's ended transactions applied in order, the prefix holding every
//     transaction acknowledged by a synchronous end and every one
//     acknowledged before any synchronous end was sent (else: rows lost, or
//     rows of transactions never committed);
//   - no writer kept a commit whose end was sent after the acknowledgement
//     of a commit another lost: the journal keeps the order of the ends
//     (else: counted with the rows of no commit);
//   - the server's log tells of no damage (a table set aside, a journal
//     that does not replay, a rollback that stopped, an assertion).
// In a third of the rounds (every round of a run of at most 5, and every
// mirror round; none with --no-schema-changes) one kind of change of the
// definition is made under the writers' load by `ddlc -m` (-f when it
// loses something): an index dropped or added alone (a.bygrp, b.byval),
// a.tag widened or narrowed, a field added or dropped (a.note, c.w), c's
// primary key changed, c.k of another kind (int or num(9), its values
// kept), a value check added or taken away alone (b.val), a.tag and
// b.code widened or narrowed in one run. The writers let the schema go
// now and then, so that ddlc gets its lock; the server is killed while
// ddlc runs, or 0.1 to 0.5 seconds after ddlc said it was done. After the
// restart c must hold its rows whole (in its old or new definition), each
// table must have the definition ddlc said it made (the old or the new
// one when it was killed during the change) and no conversion's table
// ('2...') may be left, besides the checks above.
// With --index-changes every change drops or adds an index alone.
// Every fourth round (3, 7, ...) is a mirror round: the primary is stopped,
// a mirror seeded with its files and both started; the mirror replays the
// round's journal, must still run once the primary is killed, and is then
// promoted (stopped, pointed at a copy of the journal files, started
// without -m) and checked as the primary is, its files verified.
// The run stops at the first round that is not whole, so that the server's
// log and the writers' logs name what went wrong. After the last round the
// server is stopped and must verify.
// Writers log one line per step to their file (before the step, or after
// an acknowledgement):
//   T n         transaction n begun (its rows take the value n)
//   A id        id added;  U id: id updated;  D id: id deleted
//   R           the transaction rolled back
//   E s ns      end sent (s 1: synchronous), at ns of the monotonic clock
//   C ns        end acknowledged, at ns
// The last line is "multi torture: W of N rounds whole, L rows lost, H half
// transactions, X uncommitted rows, I index disagreements, V verification
// failures (R changes refused whole)"; the status is 0 only when W = N and
// nothing but R was counted. (A change refused whole left the old
// definition: "it is left as it was".)
// Every process it started is killed by its id, the server's queues and
// semaphores are removed (TestServer) and the directory is deleted.
#include <zfound/Expr.h>
#include <zfound/String.h>
// After the foundation: the interface's function TimeStamp hides the class.
#include <dbm/DbInterface.h>
#include <zeph/Cursors.h>
#include <zeph/Dict.h>
#include <zeph/Proc.h>
#include <zeph/Records.h>

#include "ChildRun.h"
#include "DdlcRun.h"
#include "LineLog.h"
#include "TestServer.h"
#include "TestSupport.h"
#include "TortureArgs.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr char const* kServer = "mtsrv";
constexpr int32_t kWriters = 8;
// The rows each writer holds, about: its transactions delete more than
// they add beyond it (--rows sets it as the rows of a table). It adds
// four sevenths of them before the first round.
int32_t targetRows = 700;
int32_t fillRows() { return targetRows * 4 / 7; }
// Ids and values: round r, writer w, the n-th of the writer's round.
constexpr int32_t kMaxRounds = 2000;
int32_t idBase(int32_t round, int32_t w) { return round * 1000000 + w * 100000; }
int32_t writerOf(int32_t id) { return (id % 1000000) / 100000; }

enum class Commits { kSync, kDefault, kMixed };

// The definition of the schema. Table c (kCRows rows, no writer) takes the
// changes the writers' tables do not: a new primary key, a field of
// another kind (k, whose values such a change drops by design), a field
// dropped.
struct Form {
  int32_t tagWidth = 8;
  int32_t codeWidth = 16;
  bool note = false;
  bool byGrp = true;
  bool byVal = false;
  bool valCheck = false;  // b.val check (this >= 0)
  bool cKeyVid = false;   // c's primary key (v, id) instead of (id)
  bool cNum = false;      // c.k num(9) instead of int
  bool cW = true;         // c has field w
  bool operator==(Form const& o) const {
    return tagWidth == o.tagWidth && codeWidth == o.codeWidth && note == o.note && byGrp == o.byGrp &&
           byVal == o.byVal && valCheck == o.valCheck && cKeyVid == o.cKeyVid && cNum == o.cNum && cW == o.cW;
  }
};

constexpr int32_t kCRows = 300;

std::string source(Form const& f) {
  return "schema multi;\n"
         "table a (id int primary key, grp int, val int, tag char(" +
         std::to_string(f.tagWidth) + ")" + (f.note ? ", note char(8)" : "") + ")" +
         (f.byGrp ? " index bygrp (grp)" : "") +
         ";\n"
         "table b (id int primary key, code char(" +
         std::to_string(f.codeWidth) + "), val int" + (f.valCheck ? " check (this >= 0)" : "") +
         ") unique index bycode (code)" + (f.byVal ? ", index byval (val)" : "") +
         ";\n"
         "table c (id int, v int, k " +
         std::string(f.cNum ? "num(9)" : "int") + (f.cW ? ", w char(8)" : "") + ") primary key (" +
         (f.cKeyVid ? "v, id" : "id") + ");\n";
}

// The kinds of change a round makes, one at a time: an index dropped or
// added alone (a.bygrp, b.byval), a field widened or narrowed (a.tag), a
// field added or dropped (a.note, c.w), a new primary key (c), a field's
// kind (c.k), a value check added or taken away alone (b.val), two tables
// converted in one run (a.tag and b.code widened or narrowed).
enum class Change { kByGrp, kByVal, kTag, kNote, kCKey, kCKind, kCField, kCheck, kTwo, kCount };

char const* changeName(Change k) {
  static char const* const names[] = {"index a.bygrp", "index b.byval",    "width of a.tag",
                                      "field a.note",  "primary key of c", "kind of c.k",
                                      "field c.w",     "check of b.val",   "widths of a.tag and b.code"};
  return names[int(k)];
}

Form changed(Form f, Change k) {
  switch (k) {
    case Change::kByGrp: f.byGrp = !f.byGrp; break;
    case Change::kByVal: f.byVal = !f.byVal; break;
    case Change::kTag: f.tagWidth = f.tagWidth == 8 ? 16 : 8; break;
    case Change::kNote: f.note = !f.note; break;
    case Change::kCKey: f.cKeyVid = !f.cKeyVid; break;
    case Change::kCKind: f.cNum = !f.cNum; break;
    case Change::kCField: f.cW = !f.cW; break;
    case Change::kCheck: f.valCheck = !f.valCheck; break;
    case Change::kTwo:
      f.tagWidth = f.tagWidth == 8 ? 16 : 8;
      f.codeWidth = f.codeWidth == 16 ? 24 : 16;
      break;
    case Change::kCount: break;
  }
  return f;
}

// A change from definition h to f that loses something (a field narrowed,
// dropped or of another kind) needs ddlc -f; the others -m.
bool narrows(Form const& h, Form const& f) {
  return f.tagWidth < h.tagWidth || f.codeWidth < h.codeWidth || (h.note && !f.note) || (h.cW && !f.cW) ||
         h.cNum != f.cNum;
}

// The definition of table a, b or c as the check prints it (see
// definition()): each field's name, with "(n)" for a text of n characters,
// "#" for a num and "!" for a check, then "|" and each index's name with
// its key fields.
std::string signature(Form const& f, char table) {
  switch (table) {
    case 'a':
      return "id grp val tag(" + std::to_string(f.tagWidth) + ")" + (f.note ? " note(8)" : "") + " | primary(id)" +
             (f.byGrp ? " bygrp(grp)" : "");
    case 'b':
      return "id code(" + std::to_string(f.codeWidth) + ") val" + (f.valCheck ? "!" : "") +
             " | primary(id) bycode(code)" + (f.byVal ? " byval(val)" : "");
    default:
      return std::string("id v k") + (f.cNum ? "#" : "") + (f.cW ? " w(8)" : "") + " | primary(" +
             (f.cKeyVid ? "v,id" : "id") + ")";
  }
}

std::string schemaPath() { return std::string(kServer) + "/multi"; }

std::string codeOf(int32_t id, int32_t val) { return "c" + std::to_string(id) + "." + std::to_string(val % 100); }

int64_t nowNs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

using Rows = std::map<int32_t, int32_t>;  // id -> value

// ---- the writers ------------------------------------------------------------------------------

struct Tables {
  int32_t a = -1, b = -1;
  int32_t aId = -1, aGrp = -1, aVal = -1, aTag = -1;
  int32_t bId = -1, bCode = -1, bVal = -1;
  bool open(int32_t s) {
    a = FindDbTable(s, "a");
    b = FindDbTable(s, "b");
    if (a <= 0 || b <= 0) return false;
    aId = FindDbField(a, "id");
    aGrp = FindDbField(a, "grp");
    aVal = FindDbField(a, "val");
    aTag = FindDbField(a, "tag");
    bId = FindDbField(b, "id");
    bCode = FindDbField(b, "code");
    bVal = FindDbField(b, "val");
    return aId > 0 && aGrp > 0 && aVal > 0 && aTag > 0 && bId > 0 && bCode > 0 && bVal > 0;
  }
  // Fills both record buffers with row id of value val.
  void fill(int32_t id, int32_t val) const {
    InitRecord(a);
    SFld(aId, 0, std::to_string(id).c_str());
    SFld(aGrp, 0, std::to_string(val % 7).c_str());
    SFld(aVal, 0, std::to_string(val).c_str());
    SFld(aTag, 0, ("t" + std::to_string(id % 1000)).c_str());
    InitRecord(b);
    SFld(bId, 0, std::to_string(id).c_str());
    SFld(bCode, 0, codeOf(id, val).c_str());
    SFld(bVal, 0, std::to_string(val).c_str());
  }
};

// Writer w of round `round`: runs transactions until it is killed or the
// server is gone. `own` holds its rows as the last check found them; a
// fill (round 0) adds fillRows() rows in transactions of 40 with
// synchronous ends and returns. It rolls some transactions back when
// `rollbacks` says so.
// Opens the schema, again and again while it is locked (a schema change
// holds it); the schema, or 0 once the server is gone.
int32_t openSchema() {
  for (int tries = 0; tries < 6000; ++tries) {
    int32_t const s = OpenSchema(schemaPath().c_str(), 0);
    if (s > 0) return s;
    ::usleep(20000);
  }
  return 0;
}

int writer(int32_t round, int32_t w, uint32_t seed, std::string const& logPath, Rows own, Commits commits,
           bool rollbacks) {
  zftest::LineLog log(logPath);
  // A failed step is logged ("X step error") and the schema let go at once:
  // the server would take a process that is gone but not yet reaped for a
  // holder of the schema.
  auto failed = [&log](char const* step) {
    log.line(std::string("X ") + step + " " + std::to_string(_io_errno_));
    CloseAllSchemas();
    return 2;
  };
  int32_t s = openSchema();
  if (s <= 0) return failed("open");
  Tables t;
  if (!t.open(s)) return failed("tables");
  std::mt19937 rnd(seed);
  int32_t nextId = idBase(round, w) + 1;
  bool const fill = round == 0;
  for (int32_t n = round * 100000 + 1;; ++n) {
    if (fill && int32_t(own.size()) >= fillRows()) return 0;
    if (!fill && rnd() % 150 == 0 && DbCheckPoint(s) != 1) return failed("checkpoint");
    // Now and then the schema is let go for a moment, as a program that
    // opens it for a while does: a schema change waiting for it gets it,
    // and the writer goes on with the definition it then finds.
    if (!fill && rnd() % 8 == 0) {
      CloseAllSchemas();
      s = openSchema();
      if (s <= 0 || !t.open(s)) return failed("reopen");
    }
    log.line("T " + std::to_string(n));
    if (BeginTransaction() != 0) return failed("begin");
    Rows next = own;
    int32_t const adds = fill ? 40 : own.size() >= size_t(targetRows) ? int32_t(rnd() % 2) : 1 + int32_t(rnd() % 3);
    for (int32_t k = 0; k < adds; ++k) {
      int32_t const id = nextId++;
      log.line("A " + std::to_string(id));
      t.fill(id, n);
      if (AddRecord(t.a) != 0 || AddRecord(t.b) != 0) return failed("add");
      next[id] = n;
    }
    // Ids of earlier transactions, picked at random.
    auto pick = [&]() -> int32_t {
      std::vector<int32_t> older;
      for (auto const& [id, v] : next)
        if (own.count(id) != 0) older.push_back(id);
      return older.empty() ? 0 : older[rnd() % older.size()];
    };
    int32_t const updates = fill ? 0 : rnd() % 3 == 0 ? 1 : 0;
    for (int32_t k = 0; k < updates; ++k) {
      int32_t const id = pick();
      if (id == 0) break;
      log.line("U " + std::to_string(id));
      t.fill(id, n);
      if (PutRecord(t.a) != 0 || PutRecord(t.b) != 0) return failed("update");
      next[id] = n;
    }
    int32_t const deletes = fill ? 0 : own.size() >= size_t(targetRows) ? 2 : rnd() % 4 == 0 ? 1 : 0;
    for (int32_t k = 0; k < deletes; ++k) {
      int32_t const id = pick();
      if (id == 0 || next[id] == n) break;
      log.line("D " + std::to_string(id));
      t.fill(id, next[id]);
      if (DelRecord(t.a) != 0 || DelRecord(t.b) != 0) return failed("delete");
      next.erase(id);
    }
    if (rollbacks && rnd() % 12 == 0) {
      if (RollBack() < 0) return failed("rollback");
      log.line("R");
      continue;
    }
    bool const sync = fill || commits == Commits::kSync || (commits == Commits::kMixed && rnd() % 2 == 0);
    log.line("E " + std::string(sync ? "1 " : "0 ") + std::to_string(nowNs()));
    if ((sync ? EndSyncTransaction() : EndTransaction()) != 1) {
      failed("end");
      return 3;
    }
    log.line("C " + std::to_string(nowNs()));
    own = next;
  }
}

// ---- what the writers did -----------------------------------------------------------------

struct Tx {
  int32_t n = 0;
  std::vector<std::pair<char, int32_t>> ops;  // 'A', 'U' or 'D' and the id
  bool rolledBack = false, sent = false, sync = false, acked = false;
  int64_t sentNs = 0, ackedNs = 0;
};

std::vector<Tx> readLog(std::string const& path) {
  std::vector<Tx> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    char kind = 0;
    ls >> kind;
    if (kind == 'T') {
      out.emplace_back();
      ls >> out.back().n;
      continue;
    }
    if (out.empty()) continue;
    Tx& tx = out.back();
    if (kind == 'A' || kind == 'U' || kind == 'D') {
      int32_t id = 0;
      ls >> id;
      tx.ops.emplace_back(kind, id);
    } else if (kind == 'R') {
      tx.rolledBack = true;
    } else if (kind == 'E') {
      int s = 0;
      ls >> s >> tx.sentNs;
      tx.sent = true;
      tx.sync = s != 0;
    } else if (kind == 'C') {
      ls >> tx.ackedNs;
      tx.acked = true;
    }
  }
  return out;
}

void apply(Rows& rows, Tx const& tx) {
  for (auto const& [kind, id] : tx.ops) {
    if (kind == 'D')
      rows.erase(id);
    else
      rows[id] = tx.n;
  }
}

// ---- the check ------------------------------------------------------------------------------

// What the check child found: per table the rows by the primary key, the
// ids each other index holds, the table's count.
struct Found {
  std::map<int32_t, std::pair<int32_t, std::string>> a, b;  // id -> (val, grp or code as text)
  std::map<std::string, std::multiset<int32_t>> byIndex;    // "a.bygrp" -> ids
  std::map<char, std::string> definitions;                  // 'a' -> signature()
  int32_t countA = -1, countB = -1;
  std::string trouble;
};

// Prints "d <table> <signature>" for table `name` as the schema holds it
// (see signature()).
void definition(int32_t s, char const* name) {
  int32_t const t = FindDbTable(s, name);
  s_table const* tp = t > 0 ? _GetTabPtr(t) : nullptr;
  if (tp == nullptr || tp->fields == nullptr) return;
  std::string sig;
  for (int32_t i = 0; i < tp->d.nfields; ++i) {
    s_field const& f = tp->fields[i];
    sig += std::string(i > 0 ? " " : "") + f.d.name;
    if (f.d.type == 1) sig += "(" + std::to_string(f.d.len) + ")";
    if (f.d.type == 0) sig += "#";
    if ((f.check != nullptr && !!*f.check) || f.incheck != nullptr) sig += "!";
  }
  sig += " |";
  for (int32_t ix = 0; tp->indexes != nullptr && ix < tp->nindexes; ++ix) {
    s_index const& x = tp->indexes[ix];
    sig += std::string(" ") + (x.d.name != nullptr ? x.d.name : "?") + "(";
    for (int32_t p = 0; p < x.d.nparts; ++p) {
      s_field const* kf = _GetFldPtr(dbKeyPartField(t, x.parts[p]));
      sig += std::string(p > 0 ? "," : "") + (kf != nullptr ? kf->d.name : "?");
    }
    sig += ")";
  }
  std::printf("d %s %s\n", name, sig.c_str());
}

// Prints "x ..." for each table of the schema that a conversion left
// behind (its new form's table, named with a leading '2').
void strayTables(int32_t s) {
  s_schema const* sp = _GetSchPtr(s);
  for (int32_t slot = 1; sp != nullptr && sp->tables != nullptr && slot <= kDbMaxTables; ++slot)
    if (s_table const* t = sp->tables[slot].tab; t != nullptr && !sp->tables[slot].alias && t->d.name[0] == '2')
      std::printf("x stray table %s\n", t->d.name);
}

// Reads one table through every index; prints "<table> <id> <val> <text>"
// for the primary key, "i <table>.<index> <id>" for the others, and
// "n <table> <count>".
bool dumpTable(int32_t s, char const* name, char const* textField) {
  int32_t const t = FindDbTable(s, name);
  if (t <= 0 || _GetTabPtr(t) == nullptr) {
    std::printf("x table %s not served\n", name);
    return false;
  }
  int32_t const fId = FindDbField(t, "id"), fVal = FindDbField(t, "val"), fText = FindDbField(t, textField);
  s_table const* tp = _GetTabPtr(t);
  for (int32_t ix = 0; ix < tp->nindexes; ++ix) {
    int32_t const c = CreateCursor(t | ix, 0);
    if (c < 0) {
      std::printf("x no cursor on index %d of %s\n", int(ix), name);
      return false;
    }
    std::string const ixName = tp->indexes[ix].d.name != nullptr ? tp->indexes[ix].d.name : std::to_string(ix);
    while (FetchCursor(c) > 0) {
      char id[32] = "", val[32] = "", text[64] = "";
      GetFld(fId, 0, id, sizeof id);
      if (ix == 0) {
        GetFld(fVal, 0, val, sizeof val);
        GetFld(fText, 0, text, sizeof text);
        std::printf("%s %s %s %s\n", name, id, val, text[0] != 0 ? text : "-");
      } else {
        std::printf("i %s.%s %s\n", name, ixName.c_str(), id);
      }
    }
    DeleteCursor(c);
  }
  std::printf("n %s %d\n", name, int(TabNRecords(t)));
  return true;
}

// Reads table c by its primary key: "x ..." for a row whose v or k is not
// its id, or rows missing; nothing when it holds kCRows rows 1.. whole.
bool checkC(int32_t s) {
  int32_t const t = FindDbTable(s, "c");
  if (t <= 0 || _GetTabPtr(t) == nullptr) {
    std::printf("x table c not served\n");
    return false;
  }
  int32_t const fId = FindDbField(t, "id"), fV = FindDbField(t, "v"), fK = FindDbField(t, "k");
  std::set<int32_t> ids;
  int32_t const cur = CreateCursor(t, 0);
  if (cur < 0) {
    std::printf("x no cursor on c\n");
    return false;
  }
  while (FetchCursor(cur) > 0) {
    char id[32] = "", v[32] = "", k[32] = "";
    GetFld(fId, 0, id, sizeof id);
    GetFld(fV, 0, v, sizeof v);
    GetFld(fK, 0, k, sizeof k);
    if (std::atoi(id) != std::atoi(v)) std::printf("x c row %s holds v %s\n", id, v);
    // k keeps its value through a change of kind between int and num(9).
    if (std::atoi(id) != std::atoi(k)) std::printf("x c row %s holds k %s\n", id, k);
    ids.insert(std::atoi(id));
  }
  DeleteCursor(cur);
  int32_t const n = TabNRecords(t);
  if (n != kCRows || int32_t(ids.size()) != kCRows || *ids.begin() != 1 || *ids.rbegin() != kCRows)
    std::printf("x table c counts %d records, its primary key holds %zu of its %d\n", int(n), ids.size(), int(kCRows));
  return true;
}

// The check of the schema on server `server`: both tables, c, every
// table's definition and the tables a conversion left behind.
int dumpAll(char const* server) {
  int32_t const s = OpenSchema((std::string(server) + "/multi").c_str(), 0);
  if (s <= 0) {
    std::printf("x the schema does not open (error %d)\n", int(_io_errno_));
    return 1;
  }
  bool const ok = dumpTable(s, "a", "grp") && dumpTable(s, "b", "code") && checkC(s);
  for (char const* t : {"a", "b", "c"}) definition(s, t);
  strayTables(s);
  CloseAllSchemas();
  return ok ? 0 : 1;
}

// Fills table c with its rows (id = v = 1..kCRows), with a synchronous end.
int fillC() {
  int32_t const s = OpenSchema(schemaPath().c_str(), 0);
  if (s <= 0) return 2;
  int32_t const t = FindDbTable(s, "c");
  if (t <= 0) return 2;
  BeginTransaction();
  for (int32_t id = 1; id <= kCRows; ++id) {
    InitRecord(t);
    SFld(FindDbField(t, "id"), 0, std::to_string(id).c_str());
    SFld(FindDbField(t, "v"), 0, std::to_string(id).c_str());
    SFld(FindDbField(t, "k"), 0, std::to_string(id).c_str());
    SFld(FindDbField(t, "w"), 0, ("w" + std::to_string(id)).c_str());
    if (AddRecord(t) != 0) return 2;
  }
  if (EndSyncTransaction() != 1) return 2;
  CloseAllSchemas();
  return 0;
}

Found parseDump(std::string const& out) {
  Found f;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string kind;
    ls >> kind;
    if (kind == "a" || kind == "b") {
      int32_t id = 0, val = 0;
      std::string text;
      ls >> id >> val >> text;
      auto& m = kind == "a" ? f.a : f.b;
      if (!m.emplace(id, std::make_pair(val, text)).second)
        f.trouble += " " + kind + " holds id " + std::to_string(id) + " twice;";
    } else if (kind == "i") {
      std::string ix;
      int32_t id = 0;
      ls >> ix >> id;
      f.byIndex[ix].insert(id);
    } else if (kind == "n") {
      std::string t;
      int32_t n = 0;
      ls >> t >> n;
      (t == "a" ? f.countA : f.countB) = n;
    } else if (kind == "d") {
      std::string t;
      ls >> t;
      std::string sig;
      std::getline(ls, sig);
      f.definitions[t.empty() ? '?' : t[0]] = sig.empty() ? sig : sig.substr(1);
    } else if (kind == "x") {
      f.trouble += line.substr(2) + ";";
    }
  }
  return f;
}

struct Totals {
  int32_t whole = 0, lost = 0, half = 0, uncommitted = 0, index = 0, verify = 0, refused = 0;
  bool any() const { return lost + half + uncommitted + index + verify > 0; }
};

// The index check: every index of a table holds the primary key's ids, as
// many as the table counts; and every row's derived fields are as written.
void checkIndexes(Found const& f, Totals& tot, std::string& why) {
  for (char const* t : {"a", "b"}) {
    auto const& rows = *t == 'a' ? f.a : f.b;
    std::multiset<int32_t> ids;
    for (auto const& [id, row] : rows) ids.insert(id);
    int32_t const count = *t == 'a' ? f.countA : f.countB;
    if (count != int32_t(rows.size())) {
      ++tot.index;
      why += std::string(" table ") + t + " counts " + std::to_string(count) + " records, its primary key holds " +
             std::to_string(rows.size()) + ";";
    }
    for (auto const& [ix, held] : f.byIndex) {
      if (ix.rfind(std::string(t) + ".", 0) != 0 || held == ids) continue;
      ++tot.index;
      why += " index " + ix + " holds " + std::to_string(held.size()) + " keys for " + std::to_string(ids.size()) +
             " rows;";
    }
    for (auto const& [id, row] : rows) {
      std::string const want = *t == 'a' ? std::to_string(row.first % 7) : codeOf(id, row.first);
      if (row.second != want) {
        ++tot.index;
        why += std::string(" ") + t + " row " + std::to_string(id) + " holds " + row.second + ";";
      }
    }
  }
}

// The writers' check: a and b agree per writer, each writer's rows are its
// base with a prefix of its ended transactions applied, long enough to hold
// what must have lasted, and no writer kept a commit sent after another's
// lost one was acknowledged. `base` becomes what was found. Answers how
// many acknowledged commits were lost (none may be synchronous).
int32_t checkWriters(Found const& f, std::vector<std::vector<Tx>> const& logs, std::vector<Rows>& base, Totals& tot,
                     std::string& why) {
  // The last synchronous end sent: every end acknowledged before it was on
  // disk with it.
  int64_t lastSyncSent = 0;
  for (auto const& txs : logs)
    for (Tx const& tx : txs)
      if (tx.acked && tx.sync && tx.sentNs > lastSyncSent) lastSyncSent = tx.sentNs;
  // The first acknowledgement of a commit found lost, and the last end sent
  // of one found kept.
  int64_t firstLostAck = INT64_MAX, lastKeptSent = 0;
  int32_t lostAcked = 0;
  for (int32_t w = 0; w < kWriters; ++w) {
    Rows inA, inB;
    for (auto const& [id, row] : f.a)
      if (writerOf(id) == w) inA[id] = row.first;
    for (auto const& [id, row] : f.b)
      if (writerOf(id) == w) inB[id] = row.first;
    if (inA != inB) {
      int32_t diff = 0;
      for (auto const& [id, v] : inA)
        if (inB.count(id) == 0 || inB.at(id) != v) ++diff;
      for (auto const& [id, v] : inB)
        if (inA.count(id) == 0) ++diff;
      tot.half += diff;
      why += " writer " + std::to_string(w) + ": a and b differ in " + std::to_string(diff) + " rows;";
    }
    std::vector<Tx const*> ended;
    size_t required = 0;
    for (Tx const& tx : logs[size_t(w)]) {
      if (tx.rolledBack || !tx.sent) continue;
      ended.push_back(&tx);
      if (tx.acked && (tx.sync || tx.ackedNs < lastSyncSent)) required = ended.size();
    }
    Rows state = base[size_t(w)];
    std::vector<Rows> prefixes{state};
    for (Tx const* tx : ended) {
      apply(state, *tx);
      prefixes.push_back(state);
    }
    // The shortest and the longest prefix that give the rows found.
    size_t shortest = prefixes.size(), longest = 0;
    for (size_t p = required; p < prefixes.size(); ++p) {
      if (prefixes[p] != inA) continue;
      shortest = std::min(shortest, p);
      longest = p;
    }
    bool const matched = shortest < prefixes.size();
    if (matched) {
      if (longest < ended.size() && ended[longest]->acked)
        firstLostAck = std::min(firstLostAck, ended[longest]->ackedNs);
      for (size_t p = longest; p < ended.size(); ++p) lostAcked += ended[p]->acked ? 1 : 0;
      if (shortest > 0) lastKeptSent = std::max(lastKeptSent, ended[shortest - 1]->sentNs);
    } else {
      Rows const& must = prefixes[required];
      Rows const& most = prefixes.back();
      int32_t lost = 0, extra = 0;
      for (auto const& [id, v] : must)
        if (inA.count(id) == 0) ++lost;
      for (auto const& [id, v] : inA)
        if (most.count(id) == 0 && must.count(id) == 0) ++extra;
      if (lost == 0 && extra == 0) ++extra;  // values of no prefix
      tot.lost += lost;
      tot.uncommitted += extra;
      why += " writer " + std::to_string(w) + ": no prefix of its " + std::to_string(ended.size()) +
             " ended transactions (at least " + std::to_string(required) + ") gives its rows: " + std::to_string(lost) +
             " rows lost, " + std::to_string(extra) + " rows of no commit;";
    }
    base[size_t(w)] = inA;
  }
  // The journal holds the ends in the order the server took them: a commit
  // lost takes with it every end sent after its acknowledgement.
  if (lastKeptSent > firstLostAck) {
    ++tot.uncommitted;
    why += " a commit was lost while one sent after its acknowledgement was kept;";
  }
  return lostAcked;
}

// Runs `ombrel -p -e 1` on the files as they are; true when they verify.
bool verifyFiles(zftest::TestServer& sv, std::string& why) {
  sv.removeIpc();
  zftest::RunResult const p = sv.run({"-f", "-b", "-p", "-e", "1", sv.name()}, 300);
  sv.removeIpc();
  if (p.status == 255) return true;
  why += " verification ended with " + std::to_string(p.status) + ":\n" + p.out + p.err;
  return false;
}

std::string tail(std::string const& s, size_t n) { return s.substr(s.size() > n ? s.size() - n : 0); }

// Checks the schema of server `sv` after a round (read by a child): every
// index agrees with its table, the writers' rows against `base` (which
// becomes what was found), each table's definition is one of `held` (which
// becomes that one alone, and `form` with it), and the server's log tells
// of no damage. Answers the acknowledged commits lost (none synchronous).
int32_t checkServer(zftest::TestServer const& sv, std::vector<std::vector<Tx>> const& logs, std::vector<Rows>& base,
                    std::vector<Form>& held, Form& form, Totals& tot, std::string& why, Found& f) {
  int32_t lostAcked = 0;
  std::string const name = sv.name();
  zftest::RunResult const dump = zftest::runInChild([&name] { return dumpAll(name.c_str()); }, 300);
  f = parseDump(dump.out);
  if (dump.status != 0 || !f.trouble.empty()) {
    ++tot.verify;
    why +=
        " the check of " + name + " failed (" + std::to_string(dump.status) + "):" + f.trouble + tail(dump.err, 2000);
  } else {
    checkIndexes(f, tot, why);
    lostAcked = checkWriters(f, logs, base, tot, why);
    // A change that ddlc said was done is the definition found; one cut
    // short by the kill left the old or the new one.
    auto const matches = [&f](Form const& h) {
      for (char t : {'a', 'b', 'c'})
        if (f.definitions[t] != signature(h, t)) return false;
      return true;
    };
    auto const found = std::find_if(held.begin(), held.end(), matches);
    if (found == held.end()) {
      ++tot.verify;
      why += " on " + name + " a is \"" + f.definitions['a'] + "\", b \"" + f.definitions['b'] + "\", c \"" +
             f.definitions['c'] + "\": none of the " + std::to_string(held.size()) +
             " definitions it may hold (the last: \"" + signature(held.back(), 'a') + "\", \"" +
             signature(held.back(), 'b') + "\", \"" + signature(held.back(), 'c') + "\");";
    } else {
      form = *found;
      held = {form};
    }
  }
  if (int const bad = zftest::badLogLines(sv.log()); bad > 0) {
    tot.verify += bad;
    why += " the log of " + name + " tells of damage";
  }
  return lostAcked;
}

// ---- a mirror round ------------------------------------------------------------------------

constexpr char const* kMirror = "mtmir";

// Rewrites text: every `from` replaced by `to`.
std::string replaced(std::string text, std::string const& from, std::string const& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// A configuration text whose line of `key` gives `value` instead.
std::string withKey(std::string const& config, std::string const& key, std::string const& value) {
  std::istringstream in(config);
  std::string out, line;
  while (std::getline(in, line)) {
    bool const named = line.compare(0, key.size(), key) == 0 && line.size() > key.size() &&
                       (line[key.size()] == '\t' || line[key.size()] == ' ');
    out += (named ? key + "\t" + value : line) + "\n";
  }
  return out;
}

// Seeds `mirror` from the primary's files, taken while the primary is
// stopped so that they are whole: its database, state file and disk layout,
// and the primary's configuration under the mirror's id and file names.
bool seedMirror(zftest::TempDir& dir, zftest::TestServer& primary, zftest::TestServer& mirror) {
  if (primary.stop() != 0) return false;
  std::error_code ec;
  std::filesystem::remove_all(mirror.dbase(), ec);
  std::filesystem::copy(primary.dbase(), mirror.dbase(), std::filesystem::copy_options::recursive, ec);
  if (ec) return false;
  std::filesystem::copy_file(primary.stateFile(), mirror.stateFile(), std::filesystem::copy_options::overwrite_existing,
                             ec);
  if (ec) return false;
  std::string const from = dir.file(primary.name() + "."), to = dir.file(mirror.name() + ".");
  dir.write(mirror.name() + ".disks", replaced(zftest::readFile(dir.file(primary.name() + ".disks")), from, to));
  std::string const config = replaced(zftest::readFile(primary.configFile()), from, to);
  dir.write("servers/" + mirror.name() + ".sv", withKey(config, "ServerId", std::to_string(mirror.serverId())));
  return true;
}

// Promotes the mirror as one would once the primary is lost, on a copy of
// the primary's journal files (the primary goes on with its own): stopped,
// its configuration pointed at the copy, started again without -m, so that
// it replays the rest and takes back what never ended.
bool promoteMirror(zftest::TempDir& dir, zftest::TestServer& mirror, std::string const& journal) {
  mirror.terminate();
  mirror.removeIpc();
  std::string const copy = dir.file("mjournal");
  std::error_code ec;
  std::filesystem::remove_all(copy, ec);
  std::filesystem::copy(journal, copy, ec);
  if (ec) return false;
  ::chmod(copy.c_str(), 0700);
  dir.write("servers/" + std::string(mirror.name()) + ".sv",
            withKey(zftest::readFile(mirror.configFile()), "JournalDir", copy));
  return mirror.start({}, 120);
}

int driver(int rounds, uint32_t seed, Commits commits, bool schemaChanges, bool indexesOnly) {
  zftest::TempDir dir;
  std::string const journal = dir.file("journal");
  ::mkdir(journal.c_str(), 0700);
  std::string const srcDir = dir.file("src");
  ::mkdir(srcDir.c_str(), 0700);
  zftest::TestServer server(dir, kServer, "JournalDir\t" + journal + "\n");
  ::setenv("OMBREL", dir.path().c_str(), 1);
  ::setenv("SERVERS", kServer, 1);
  ::unsetenv("SYNCLOG");
  if (!server.start()) {
    std::fprintf(stderr, "the server does not start:\n%s\n", server.log().c_str());
    return 2;
  }
  Form form;
  // The definitions the server may hold: a ddlc killed before it answered
  // may have made its change or not.
  std::vector<Form> held{form};
  if (zftest::runDdlc(srcDir, "multi.sc", source(form), -1, "-k") != 0) {
    std::fprintf(stderr, "the schema is not made:\n%s\n", zftest::readFile(srcDir + "/ddlc.log").c_str());
    return 2;
  }
  if (zftest::RunResult const c = zftest::runInChild(fillC, 120); c.status != 0) {
    std::fprintf(stderr, "table c is not filled (%d):\n%s%s\n", c.status, c.out.c_str(), c.err.c_str());
    return 2;
  }
  std::vector<Rows> base(kWriters);
  std::mt19937 rnd(seed);
  auto logOf = [&](int32_t w) { return dir.file("w" + std::to_string(w) + ".log"); };
  {
    std::vector<zftest::ChildRun> fills;
    for (int32_t w = 0; w < kWriters; ++w) {
      ::unlink(logOf(w).c_str());
      uint32_t const ws = uint32_t(rnd());
      fills.push_back(zftest::startChild([&, w, ws] { return writer(0, w, ws, logOf(w), {}, Commits::kSync, false); }));
    }
    for (int32_t w = 0; w < kWriters; ++w) {
      zftest::RunResult const r = fills[size_t(w)].wait(300);
      if (r.status != 0) {
        std::fprintf(stderr, "writer %d does not fill its rows (%d):\n%s%s\n", int(w), r.status, r.out.c_str(),
                     r.err.c_str());
        return 2;
      }
      for (Tx const& tx : readLog(logOf(w))) apply(base[size_t(w)], tx);
    }
  }
  Totals tot;
  int done = 0;
  std::string why;
  for (int round = 1; round <= rounds && !zftest::interrupted() && why.empty(); ++round) {
    // Every fourth round a mirror replays the primary's journal through
    // the round; once the primary is killed it is promoted on a copy of
    // the journal and must hold what the primary's restart holds.
    std::unique_ptr<zftest::TestServer> mirror;
    if (round % 4 == 3) {
      mirror = std::make_unique<zftest::TestServer>(dir, kMirror, "JournalDir\t" + journal + "\n");
      if (!seedMirror(dir, server, *mirror) || !server.start() || !mirror->start({"-m"})) {
        why += " the mirror is not started:\n" + tail(server.log(), 2000) + tail(mirror->log(), 2000);
        ++tot.verify;
        break;
      }
    }
    // The writers under load; the server killed at a random moment.
    std::vector<zftest::ChildRun> writers;
    bool const rollbacks = rnd() % 2 == 0;
    for (int32_t w = 0; w < kWriters; ++w) {
      ::unlink(logOf(w).c_str());
      uint32_t const ws = uint32_t(rnd());
      Rows const own = base[size_t(w)];
      writers.push_back(
          zftest::startChild([&, w, ws, own] { return writer(round, w, ws, logOf(w), own, commits, rollbacks); }));
    }
    ::usleep(useconds_t(300000 + rnd() % 1200000));
    // In a third of the rounds the definition changes under that load (one
    // kind of change, by `ddlc -m`, or -f for one that loses something):
    // the server is killed while ddlc runs, or 0.1 to 0.5 seconds after
    // ddlc said it was done.
    std::string change;
    if (schemaChanges && (rounds <= 5 || mirror || rnd() % 3 == 0)) {
      Change const kind = indexesOnly ? Change(rnd() % 2) : Change(rnd() % uint32_t(Change::kCount));
      Form const next = changed(form, kind);
      bool const during = rnd() % 2 == 0;
      bool lossy = false;
      for (Form const& h : held) lossy = lossy || narrows(h, next);
      char const* option = lossy ? "-f" : "-m";
      ::unlink((srcDir + "/ddlc.log").c_str());
      zftest::ChildRun ddlc =
          zftest::startChild([&] { return zftest::runDdlc(srcDir, "multi.sc", source(next), -1, option); });
      int st = -1;
      if (during) {
        ::usleep(useconds_t(rnd() % 1500000));
      } else {
        st = ddlc.wait(120).status;
        std::string const said = zftest::readFile(srcDir + "/ddlc.log");
        if (st != 0 && said.find("it is left as it was") != std::string::npos) {
          // Refused whole (a table still held by a client), the old
          // definition kept: counted, and the round goes on.
          ++tot.refused;
        } else if (st != 0) {
          ++tot.verify;
          why += std::string(" ddlc ") + option + " ended with " + std::to_string(st) + ":\n" + said;
        }
        ::usleep(useconds_t(100000 + rnd() % 400000));
      }
      server.kill();
      if (during) st = ddlc.wait(120).status;
      change = std::string(", ") + changeName(kind) + " changed by ddlc " + option +
               (during ? " killed during it (ddlc " + std::to_string(st) + ")" : ", killed right after");
      // A ddlc killed before it answered may have made its change or not.
      form = next;
      if (st == 0) held.clear();
      held.push_back(next);
    } else {
      server.kill();
    }
    // Now and then the server starts again at once, within the second of
    // the stamps it wrote last, and its files are verified at the next
    // kill instead.
    bool const quick = rnd() % 4 == 0;
    if (!quick) ::usleep(100000);
    for (zftest::ChildRun& c : writers) c.stop();
    std::vector<std::vector<Tx>> logs;
    int32_t ended = 0;
    std::string stopped;  // the writers that stopped at a failed step
    for (int32_t w = 0; w < kWriters; ++w) {
      logs.push_back(readLog(logOf(w)));
      for (Tx const& tx : logs.back()) ended += tx.acked ? 1 : 0;
      std::string const text = zftest::readFile(logOf(w));
      if (size_t const x = text.rfind("\nX "); x != std::string::npos)
        stopped += " w" + std::to_string(w) + ":" + text.substr(x + 2, text.find('\n', x + 1) - x - 2);
    }
    std::string mirrored;
    if (mirror) {
      // The mirror replays what the primary's journal holds (a round of its
      // housekeeping), never stopping; promoted, it is checked as the
      // primary will be, against what the writers and ddlc were told.
      ::usleep(2500000);
      std::vector<Rows> mirrorBase = base;
      std::vector<Form> mirrorHeld = held;
      Form mirrorForm = form;
      Found fm;
      if (!mirror->running()) {
        ++tot.verify;
        why += " the mirror stopped:\n" + tail(mirror->log(), 3000);
      } else if (!promoteMirror(dir, *mirror, journal)) {
        ++tot.verify;
        why += " the mirror does not start in the primary's place:\n" + tail(mirror->log(), 3000);
      } else {
        int32_t const lost = checkServer(*mirror, logs, mirrorBase, mirrorHeld, mirrorForm, tot, why, fm);
        mirrored = ", mirror promoted with " + std::to_string(fm.a.size()) + "+" + std::to_string(fm.b.size()) +
                   " rows (" + std::to_string(lost) + " lost unsynced)";
        if (mirror->stop() != 0 || !verifyFiles(*mirror, why)) ++tot.verify;
      }
      mirror.reset();
      std::error_code ec;
      for (std::string const& f : {dir.file(std::string(kMirror) + ".db"), dir.file("mjournal")})
        std::filesystem::remove_all(f, ec);
    }
    if (!quick && !verifyFiles(server, why)) ++tot.verify;
    // Killed again while the restart recovers, now and then.
    bool const twice = rnd() % 4 == 0;
    if (twice) {
      if (server.start()) ::usleep(useconds_t(rnd() % 300000));
      server.kill();
      server.removeIpc();
    }
    if (!server.start({}, 120)) {
      why += " the server does not start again:\n" + tail(server.log(), 3000);
      ++tot.verify;
      ++done;
      break;
    }
    Found f;
    int32_t const lostAcked = checkServer(server, logs, base, held, form, tot, why, f);
    ++done;
    if (why.empty()) ++tot.whole;
    std::printf("round %d: %d commits (%d lost unsynced)%s, %zu+%zu rows%s%s%s%s%s: %s\n", round, int(ended),
                int(lostAcked), rollbacks ? "" : " without rollbacks", f.a.size(), f.b.size(),
                quick ? ", restarted at once" : "", twice ? ", killed in recovery" : "", change.c_str(),
                mirrored.c_str(), stopped.empty() ? "" : (", writers stopped at" + stopped).c_str(),
                why.empty() ? "whole" : "NOT whole");
  }
  if (!why.empty()) {
    std::printf("%s\n", why.c_str());
    std::printf("the server's log:\n%s\n", tail(server.log(), 6000).c_str());
    // The files as the failure left them, for a look by hand.
    if (char const* keep = std::getenv("MULTI_TORTURE_KEEP"); keep != nullptr && *keep != 0) {
      server.kill();
      std::error_code ec;
      std::filesystem::copy(dir.path(), keep, std::filesystem::copy_options::recursive, ec);
      std::printf("the directory is kept in %s%s\n", keep, ec ? (": " + ec.message()).c_str() : "");
    }
  } else {
    std::string bad;
    if (server.stop() != 0 || !verifyFiles(server, bad)) {
      ++tot.verify;
      std::printf("the final stop or verification failed:%s\n", bad.c_str());
    }
  }
  std::printf(
      "multi torture: %d of %d rounds whole, %d rows lost, %d half transactions, %d uncommitted rows, %d index "
      "disagreements, %d verification failures (%d changes refused whole)\n",
      tot.whole, rounds, tot.lost, tot.half, tot.uncommitted, tot.index, tot.verify, tot.refused);
  return tot.whole == rounds && !tot.any() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Commits commits = Commits::kMixed;
  bool schemaChanges = true;
  bool indexesOnly = false;
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    std::string const a = argv[i];
    if (a == "--commits" && i + 1 < argc) {
      std::string const v = argv[++i];
      if (v == "sync")
        commits = Commits::kSync;
      else if (v == "default")
        commits = Commits::kDefault;
      else if (v == "mixed")
        commits = Commits::kMixed;
      else {
        std::fprintf(stderr, "multitorture: --commits takes sync, default or mixed\n");
        return 2;
      }
    } else if (a == "--no-schema-changes") {
      schemaChanges = false;
    } else if (a == "--index-changes") {
      indexesOnly = true;
    } else if (a == "--rows" && i + 1 < argc) {
      // Each writer's ids of a round stay below 100000.
      int32_t const n = std::atoi(argv[++i]);
      if (n < 400 || n > 200000) {
        std::fprintf(stderr, "multitorture: --rows takes 400 to 200000\n");
        return 2;
      }
      targetRows = n / kWriters;
    } else {
      rest.push_back(argv[i]);
    }
  }
  std::optional<zftest::TortureArgs> const args =
      zftest::tortureArgs(int(rest.size()), rest.data(), "multitorture", "ROUNDS", "round count", kMaxRounds);
  if (!args) return 2;
  // The start-up sets handlers of INT and TERM of its own, which would end
  // the run without its cleanup: the driver's own are set after it.
  zftest::startUpOnce("multitorture");
  // INT and TERM end the run early: everything is removed as at the end.
  zftest::catchInterrupt();
  ::signal(SIGPIPE, SIG_IGN);
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::printf("multitorture: seed %u\n", args->seed);
  return driver(int(args->count), args->seed, commits, schemaChanges, indexesOnly);
}
