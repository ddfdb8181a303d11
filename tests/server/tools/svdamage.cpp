// svdamage TRIALS [SEED]: damage fuzzer of a server's files.
//
// In a temporary directory it makes a journalled server with two schemas:
// "d7" with tables acct (3,500 rows), pub (1,900) and tiny (60), five
// indexes in all, and "d8" with table misc (200 rows, another record
// length). It keeps three copies of the server's files: "early" (a clean
// stop with half the rows), "clean" (a clean stop with all of them) and
// "killed" (four synchronous commits after "clean", then SIGKILL), and the
// journal file of "killed" as it stood after its second commit.
//
// Each trial puts one copy back, damages one file of one kind (table data,
// index, catalog, journal, state file, disk layout, configuration) in one
// shape (bits flipped, a range zeroed or made random, cut, bytes appended,
// a 4 KB block copied over another, two 4 KB blocks swapped, its two
// halves exchanged, the file exchanged with another of its kind, an older
// copy put back, the file removed), then:
//   - runs `ombrel -p -e 1`, which must end;
//   - starts the server, which must either refuse (exit 1, naming the
//     damaged file) or serve: every table then either refuses (attach or a
//     read answers an error) or serves exactly the committed rows, each
//     index walking them in its order and finding each row by its key;
//   - follows advice to rebuild indexes and checks the table again, and
//     takes advice to skip a transaction (-i) for a wrong row unless the
//     journal was damaged;
//   - stops the server, which must end;
//   - compares with -p: a start that refused or set a table aside while
//     -p verified is a disagreement.
// What no check can see without checksums is not counted as wrong: values
// (not keys) changed inside the records of a data file, and commits lost
// with a journal file put back from an older copy (the docs say so) or cut
// inside its last transactions (a crash's torn end).
//
// One line per trial; a trial with a finding says what. It ends with
// "damage fuzz: T trials, H hangs, W wrong rows, N unnamed refusals, A bad
// advice, D disagreements with -p" and exits 0 only when all are 0.
// `svdamage 1 SEED TRIAL` runs trial TRIAL of seed SEED alone; `svdamage
// --short` runs the short pass of scripts/damage-fuzz (one trial of each
// kind of file, in the shapes that found faults, with a fixed seed).
#include "RawClient.h"
#include "RequestBody.h"
#include "TestServer.h"
#include "TestSupport.h"
#include "TortureArgs.h"

#include <svcatalog/SvField.h>
#include <zfound/MsgHeader.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using zftest::RawClient;
using zftest::RawReply;
using Body = zftest::RequestBody;

constexpr int32_t kServerObject = 0x70000000;
constexpr int32_t kExact = 0x80, kNext = 0x100, kFirst = 0x400;
constexpr int32_t kBlock = 4096;
constexpr int kStartSeconds = 30, kCheckSeconds = 60, kRequestSeconds = 15;

// ---- the tables and their rows ------------------------------------------------------------

struct Row {
  std::string name;
  std::vector<int32_t> vals;
  bool operator==(Row const& o) const { return name == o.name && vals == o.vals; }
  bool operator!=(Row const& o) const { return !(*this == o); }
};
using Rows = std::map<int32_t, Row>;

struct TableDef {
  char const* schema;
  char const* name;
  int32_t rows;    // in "clean"
  int32_t values;  // int fields after the name
  bool byName;     // a unique index on the name besides the primary key
};
constexpr TableDef kTables[] = {
    {"d7", "acct", 3500, 1, true},
    {"d7", "pub", 1900, 1, true},
    {"d7", "tiny", 60, 1, false},
    {"d8", "misc", 200, 2, true},
};

std::string qualified(TableDef const& t) { return std::string(t.schema) + "." + t.name; }

Row rowOf(TableDef const& t, int32_t id) {
  char b[32];
  // Names sort against the ids in pub, with them elsewhere.
  std::snprintf(b, sizeof b, "%c%05d", t.name[0], std::string(t.name) == "pub" ? 99999 - id : id);
  Row r{b, {}};
  for (int32_t v = 0; v < t.values; ++v) r.vals.push_back(id * 7 + v);
  return r;
}

using State = std::map<std::string, Rows>;

State statesUpTo(int32_t fraction) {
  State s;
  for (TableDef const& t : kTables)
    for (int32_t id = 1; id <= t.rows / fraction; ++id) s[qualified(t)][id] = rowOf(t, id);
  return s;
}

bool ok(RawReply const& r) { return r.ok && r.status == 0; }

std::vector<uint32_t> rowWords(int32_t id, Row const& r) {
  Body b;
  b.w(id).s(r.name);
  for (int32_t v : r.vals) b.w(v);
  return b.words();
}

// The id and row of a GetRecord reply of table t: instance id, stamp (two
// words), then the fields; nullopt when it does not read as one.
std::optional<std::pair<int32_t, Row>> decode(TableDef const& t, RawReply const& r) {
  if (r.body.size() < 5) return std::nullopt;
  int32_t const id = int32_t(r.body[3]);
  uint32_t const len = r.body[4];
  if (len > 64) return std::nullopt;
  size_t const nw = (len + 3) / 4;
  if (r.body.size() != 5 + nw + size_t(t.values)) return std::nullopt;
  Row row;
  row.name.assign(len, '\0');
  for (uint32_t i = 0; i < len; ++i) row.name[i] = char((r.body[5 + i / 4] >> (8 * (i % 4))) & 0xff);
  for (int32_t v = 0; v < t.values; ++v) row.vals.push_back(int32_t(r.body[5 + nw + size_t(v)]));
  if (rowWords(id, row) != std::vector<uint32_t>(r.body.begin() + 3, r.body.end())) return std::nullopt;
  return std::make_pair(id, row);
}

int32_t attachSchema(RawClient& a, char const* schema, bool create) {
  Body b;
  b.w(16).w(0).w(create ? 1 : 0).s(schema);
  if (create) b.s("damage fuzz");
  RawReply r = a.request(kServerObject, DBM_ATTACH, b.words(), kRequestSeconds);
  return ok(r) ? r.result : 0;
}

void field(Body& b, char const* name, int32_t type, int32_t len) {
  b.s(name).s("").w(1).w(type).w(0).w(len).w(0).w(0).e().s("").s("");
}

// Makes table t in schema object sch; its object id, or 0.
int32_t makeTable(RawClient& a, int32_t sch, TableDef const& t) {
  Body b;
  b.w(32).w(0).w(1).s(t.name).s("").w(0).w(0).w(2 + t.values);
  field(b, "id", SvField::INT, 0);
  field(b, "name", SvField::STRING, 12);
  for (int32_t v = 0; v < t.values; ++v) field(b, v == 0 ? "val" : "val2", SvField::INT, 0);
  RawReply r = a.request(sch, DBM_ATTACH, b.words(), kRequestSeconds);
  if (!ok(r)) return 0;
  int32_t const tab = r.result;
  std::vector<std::pair<char const*, int32_t>> ixs = {{"pk", 0}};
  if (t.byName) ixs.emplace_back("byname", 1);
  for (auto const& [ix, fieldNo] : ixs)
    if (!ok(a.request(tab, DBM_CREATE, Body().s(ix).w(0).w(1).w(fieldNo).w(0).w(0).w(0).words(), kRequestSeconds)))
      return 0;
  return tab;
}

int32_t attachTable(RawClient& a, int32_t sch, TableDef const& t, RawReply* refusal = nullptr) {
  RawReply r = a.request(sch, DBM_ATTACH, Body().w(32).w(0).w(0).s(t.name).w(0).words(), kRequestSeconds);
  if (refusal != nullptr) *refusal = r;
  return ok(r) && r.result > 0 ? r.result : 0;
}

bool addRows(RawClient& a, int32_t tab, TableDef const& t, int32_t from, int32_t to) {
  for (int32_t id = from; id <= to; ++id) {
    Row const r = rowOf(t, id);
    Body b;
    b.w(1).w(id).s(r.name);
    for (int32_t v : r.vals) b.w(v);
    if (!a.send(tab, DBM_ADDRECORD, b.words())) return false;
  }
  RawReply c = a.request(tab, DBM_CARDINAL, {}, kRequestSeconds);
  return ok(c) && c.result == to;
}

// ---- files --------------------------------------------------------------------------------

using zftest::readFile;
using zftest::writeFile;

enum class Kind { Data, Index, Catalog, Journal, State, Layout, Config };
char const* kindName(Kind k) {
  switch (k) {
    case Kind::Data: return "table data";
    case Kind::Index: return "index";
    case Kind::Catalog: return "catalog";
    case Kind::Journal: return "journal";
    case Kind::State: return "state file";
    case Kind::Layout: return "disk layout";
    case Kind::Config: return "configuration";
  }
  return "?";
}

enum class Shape { Flip, Zero, Random, Cut, Append, Move, Swap, Halves, Exchange, Older, Remove };
constexpr Shape kShapes[] = {Shape::Flip, Shape::Zero,   Shape::Random,   Shape::Cut,   Shape::Append, Shape::Move,
                             Shape::Swap, Shape::Halves, Shape::Exchange, Shape::Older, Shape::Remove};

// The server's files, relative to its directory, saved in each copy.
struct Fixture {
  std::unique_ptr<zftest::TestServer> server;
  std::string dir, journalDir, snapDir;
  std::map<std::string, State> states;  // by copy: the committed rows
  std::string olderJournal;             // "killed"'s journal after two commits
  std::string olderJournalName;
  size_t logSeen = 0;

  std::vector<std::string> kept() const {
    std::string const n = server->name();
    return {n + ".db", "journal", n + ".state", n + ".disks", "servers/" + n + ".sv"};
  }
  void save(std::string const& copy) {
    for (std::string const& k : kept()) {
      if (!fs::exists(fs::path(dir) / k)) continue;
      fs::path const to = fs::path(snapDir) / copy / k;
      fs::create_directories(to.parent_path());
      fs::copy(fs::path(dir) / k, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }
  }
  void restore(std::string const& copy) {
    for (std::string const& k : kept()) {
      fs::remove_all(fs::path(dir) / k);
      if (fs::exists(fs::path(snapDir) / copy / k))
        fs::copy(fs::path(snapDir) / copy / k, fs::path(dir) / k, fs::copy_options::recursive);
    }
  }
  std::string newLog() {
    std::string const all = server->log();
    std::string out = all.size() > logSeen ? all.substr(logSeen) : std::string();
    logSeen = all.size();
    return out;
  }
};

// Files of one kind in the live directory (absolute paths, sorted).
std::vector<std::string> filesOf(Fixture const& f, Kind k) {
  std::vector<std::string> out;
  std::string const n = f.server->name();
  switch (k) {
    case Kind::State: return {f.dir + "/" + n + ".state"};
    case Kind::Layout: return {f.dir + "/" + n + ".disks"};
    case Kind::Config: return {f.dir + "/servers/" + n + ".sv"};
    case Kind::Journal:
      for (auto const& e : fs::directory_iterator(f.journalDir)) out.push_back(e.path().string());
      break;
    default:
      for (auto const& e : fs::recursive_directory_iterator(f.dir + "/" + n + ".db")) {
        if (!e.is_regular_file()) continue;
        std::string const base = e.path().filename().string();
        bool const catalog = base[0] == '$';
        bool const index = e.path().extension().string().rfind(".i", 0) == 0;
        if ((k == Kind::Catalog && catalog) || (k == Kind::Index && !catalog && index) ||
            (k == Kind::Data && !catalog && !index))
          out.push_back(e.path().string());
      }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// ---- one trial ----------------------------------------------------------------------------

struct Findings {
  int hangs = 0, wrong = 0, unnamed = 0, advice = 0, disagree = 0;
  int total() const { return hangs + wrong + unnamed + advice + disagree; }
};

struct Damage {
  std::string copy;  // the copy put back
  Kind kind = Kind::Data;
  Shape shape = Shape::Flip;
  std::string file;              // the damaged file
  std::string other;             // the file it was exchanged with, if any
  std::string what;              // a description
  bool valuesMayChange = false;  // values inside records can change unseen
  bool commitsMayGo = false;     // later commits can go unseen
};

std::string base(std::string const& path) { return fs::path(path).filename().string(); }

uint64_t pick(std::mt19937_64& rnd, uint64_t n) { return n == 0 ? 0 : rnd() % n; }

// Applies a damage of `shape` to one file of `kind`; false when the shape
// does not apply to any file of it (the trial then draws again).
bool applyDamage(Fixture& f, std::mt19937_64& rnd, Damage& d) {
  std::vector<std::string> const files = filesOf(f, d.kind);
  if (files.empty()) return false;
  // A file named by base name (the short pass), else one drawn.
  std::string const wanted = d.file;
  d.file = files[pick(rnd, files.size())];
  if (!wanted.empty()) {
    auto it = std::find_if(files.begin(), files.end(), [&](std::string const& p) { return base(p) == wanted; });
    if (it == files.end()) return false;
    d.file = *it;
  }
  std::string bytes = readFile(d.file);
  size_t const size = bytes.size();
  char buf[160];
  switch (d.shape) {
    case Shape::Flip: {
      if (size == 0) return false;
      int const n = 1 + int(pick(rnd, 8));
      size_t const at = pick(rnd, size);
      for (int i = 0; i < n; ++i) {
        size_t const byte = std::min(size - 1, at + pick(rnd, 64));
        bytes[byte] = char(bytes[byte] ^ (1 << pick(rnd, 8)));
      }
      std::snprintf(buf, sizeof buf, "%d bits flipped near offset %zu", n, at);
      break;
    }
    case Shape::Zero:
    case Shape::Random: {
      if (size == 0) return false;
      size_t const at = pick(rnd, size);
      size_t const len = std::min(size - at, size_t(1 + pick(rnd, kBlock)));
      for (size_t i = 0; i < len; ++i) bytes[at + i] = d.shape == Shape::Zero ? '\0' : char(rnd());
      std::snprintf(buf, sizeof buf, "%zu bytes at %zu %s", len, at, d.shape == Shape::Zero ? "zeroed" : "made random");
      break;
    }
    case Shape::Cut: {
      if (size == 0) return false;
      size_t const at = pick(rnd, size);
      bytes.resize(at);
      std::snprintf(buf, sizeof buf, "cut at %zu of %zu", at, size);
      // A journal cut inside its last transaction is the end a crash
      // leaves: the transaction is dropped, and logged, as a torn end is.
      d.commitsMayGo = d.kind == Kind::Journal;
      break;
    }
    case Shape::Append: {
      size_t const len = 1 + pick(rnd, 2 * kBlock);
      bool const zeros = pick(rnd, 2) == 0;
      for (size_t i = 0; i < len; ++i) bytes.push_back(zeros ? '\0' : char(rnd()));
      std::snprintf(buf, sizeof buf, "%zu %s bytes appended", len, zeros ? "zero" : "random");
      break;
    }
    case Shape::Move:
    case Shape::Swap: {
      size_t const blocks = size / kBlock;
      if (blocks < 2) return false;
      size_t const a = pick(rnd, blocks);
      size_t b = pick(rnd, blocks - 1);
      if (b >= a) ++b;
      std::string const from = bytes.substr(a * kBlock, kBlock), to = bytes.substr(b * kBlock, kBlock);
      bytes.replace(b * kBlock, kBlock, from);
      if (d.shape == Shape::Swap) bytes.replace(a * kBlock, kBlock, to);
      std::snprintf(buf, sizeof buf, "4 KB block %zu %s block %zu", a,
                    d.shape == Shape::Swap ? "swapped with" : "copied over", b);
      break;
    }
    case Shape::Halves: {
      if (size < 2) return false;
      bytes = bytes.substr(size / 2) + bytes.substr(0, size / 2);
      std::snprintf(buf, sizeof buf, "its two halves exchanged");
      break;
    }
    case Shape::Exchange: {
      std::vector<std::string> others;
      for (std::string const& o : files)
        if (o != d.file && (d.kind != Kind::Catalog || base(o) == base(d.file))) others.push_back(o);
      // A journal file of the copy before: the file the server wrote before.
      if (d.kind == Kind::Journal) {
        std::string const before = d.copy == "killed" ? "clean" : "early";
        for (auto const& e : fs::directory_iterator(f.snapDir + "/" + before + "/journal"))
          if (!fs::exists(f.journalDir + "/" + e.path().filename().string()))
            others.push_back(f.journalDir + "/" + e.path().filename().string() + "|" + e.path().string());
      }
      if (!d.other.empty())
        others.erase(std::remove_if(others.begin(), others.end(),
                                    [&](std::string const& o) { return base(o.substr(0, o.find('|'))) != d.other; }),
                     others.end());
      if (others.empty()) return false;
      std::string o = others[pick(rnd, others.size())];
      std::string otherBytes;
      size_t const bar = o.find('|');
      if (bar != std::string::npos) {
        otherBytes = readFile(o.substr(bar + 1));
        o = o.substr(0, bar);
      } else {
        otherBytes = readFile(o);
      }
      writeFile(o, bytes);
      bytes = otherBytes;
      d.other = o;
      std::snprintf(buf, sizeof buf, "exchanged with %s", base(o).c_str());
      break;
    }
    case Shape::Older: {
      std::string older;
      if (d.kind == Kind::Journal) {
        if (d.copy != "killed" || base(d.file) != f.olderJournalName) return false;
        older = f.olderJournal;
      } else {
        std::string const before = d.copy == "killed" ? "clean" : "early";
        std::string const rel = fs::relative(d.file, f.dir).string();
        std::string const p = f.snapDir + "/" + before + "/" + rel;
        if (!fs::exists(p)) return false;
        older = readFile(p);
      }
      if (older == bytes) return false;
      bytes = older;
      std::snprintf(buf, sizeof buf, "an older copy put back");
      d.commitsMayGo = d.kind == Kind::Journal;
      break;
    }
    case Shape::Remove:
      fs::remove(d.file);
      d.what = "removed";
      return true;
  }
  d.what = buf;
  d.valuesMayChange =
      d.kind == Kind::Data && (d.shape == Shape::Flip || d.shape == Shape::Zero || d.shape == Shape::Random);
  writeFile(d.file, bytes);
  return true;
}

// True when `text` names the damaged file (or the file it was exchanged
// with), by its name or its full path.
bool namesFile(std::string const& text, Damage const& d) {
  for (std::string const& p : {d.file, d.other})
    if (!p.empty() && (text.find(base(p)) != std::string::npos)) return true;
  return false;
}

struct TableCheck {
  bool refused = false;  // attach or a read answered an error
  std::vector<std::string> wrong;
};

// Walks index `ix` of table t from its first key; the rows in walk order,
// nullopt (with `refused`) when a read answers an error.
std::optional<std::vector<std::pair<int32_t, Row>>> walk(RawClient& a, int32_t tab, TableDef const& t, int32_t ix,
                                                         size_t bound, bool& refused, std::string& why) {
  std::vector<std::pair<int32_t, Row>> out;
  RawReply r = a.request(tab, DBM_GETRECORD, Body().w(ix).w(kFirst).w(0).w(0).w(0).words(), kRequestSeconds);
  for (;;) {
    if (!r.ok) {
      why = "no answer to a read";
      return std::nullopt;
    }
    if (r.status != 0) {
      refused = true;
      return std::nullopt;
    }
    if (r.result == -1) return out;
    auto row = decode(t, r);
    if (!row) {
      why = "a reply that does not read as a row";
      return std::nullopt;
    }
    out.push_back(*row);
    if (out.size() > bound) {
      why = "the walk of index " + std::to_string(ix) + " does not end";
      return std::nullopt;
    }
    Body next;
    next.w(ix).w(kNext).w(0).w(0).w(0);
    if (ix == 0)
      next.w(row->first);
    else
      next.s(row->second.name);
    r = a.request(tab, DBM_GETRECORD, next.words(), kRequestSeconds);
  }
}

// Reads table t of a served server and compares it with `expected`; where
// later commits may be lost unseen, a row as it was before them
// (`before`) is no wrong row either.
TableCheck checkTable(RawClient& a, TableDef const& t, Rows const& expected, Rows const& before, Damage const& d) {
  TableCheck out;
  RawReply refusal = a.request(kServerObject, DBM_ATTACH, Body().w(16).w(0).w(0).s(t.schema).words(), kRequestSeconds);
  int32_t const sch = ok(refusal) ? refusal.result : 0;
  int32_t const tab = sch != 0 ? attachTable(a, sch, t, &refusal) : 0;
  if (tab == 0) {
    // Refused: an error answered (a table of no schema answers none).
    if (!refusal.ok || (refusal.status == 0 && sch != 0)) out.wrong.push_back("attach answered nothing or no error");
    out.refused = true;
    return out;
  }
  auto wrongRow = [&](std::string const& what) {
    if (out.wrong.size() < 4) out.wrong.push_back(qualified(t) + ": " + what);
  };
  for (int32_t ix = 0; ix < (t.byName ? 2 : 1); ++ix) {
    std::string why;
    auto rows = walk(a, tab, t, ix, expected.size() + 64, out.refused, why);
    if (out.refused) return out;
    if (!rows) {
      wrongRow(why);
      return out;
    }
    std::set<int32_t> seen;
    for (size_t i = 0; i < rows->size(); ++i) {
      auto const& [id, row] = (*rows)[i];
      if (!seen.insert(id).second)
        wrongRow("index " + std::to_string(ix) + " serves id " + std::to_string(id) + " twice");
      if (i > 0) {
        auto const& [pid, prow] = (*rows)[i - 1];
        bool const ordered = ix == 0 ? pid < id : prow.name < row.name;
        if (!ordered) wrongRow("index " + std::to_string(ix) + " walks out of order at id " + std::to_string(id));
      }
      auto e = expected.find(id);
      auto b = d.commitsMayGo ? before.find(id) : before.end();
      bool const asBefore = b != before.end() && b->second == row;
      if (e == expected.end() && !asBefore)
        wrongRow("index " + std::to_string(ix) + " serves id " + std::to_string(id) + ", no committed row");
      else if (e != expected.end() && e->second != row && !d.valuesMayChange && !asBefore)
        wrongRow("id " + std::to_string(id) + " served as " + row.name);
    }
    if (!d.commitsMayGo)
      for (auto const& [id, row] : expected)
        if (seen.count(id) == 0) {
          wrongRow("index " + std::to_string(ix) + " misses id " + std::to_string(id));
          break;
        }
  }
  // Rows by their keys, through each index: every tenth and seventh, and
  // those the commits changed (the walks have read every row).
  for (auto const& [id, row] : expected) {
    if (id % 7 != 0 && id % 10 != 0 && id <= 5000) continue;
    for (int32_t ix = 0; ix < (t.byName ? 2 : 1); ++ix) {
      Body b;
      b.w(ix).w(kExact).w(0).w(0).w(0);
      if (ix == 0)
        b.w(id);
      else
        b.s(row.name);
      RawReply r = a.request(tab, DBM_GETRECORD, b.words(), kRequestSeconds);
      if (!r.ok) {
        wrongRow("no answer to a read by key");
        return out;
      }
      if (r.status != 0) {
        out.refused = true;
        return out;
      }
      if (r.result == -1) {
        if (!d.commitsMayGo && !d.valuesMayChange) wrongRow("key of id " + std::to_string(id) + " not found");
        continue;
      }
      auto got = decode(t, r);
      if (!got || (ix == 0 && got->first != id))
        wrongRow("index " + std::to_string(ix) + " finds another row for id " + std::to_string(id));
    }
  }
  return out;
}

// The table named by an advice to rebuild indexes in `log` ("schema.table"),
// or "".
std::string rebuildAdvice(std::string const& log) {
  std::string const key = "--rebuild-indexes ";
  for (size_t at = log.find(key); at != std::string::npos; at = log.find(key, at + 1)) {
    size_t const from = at + key.size();
    size_t end = from;
    while (end < log.size() &&
           (std::isalnum(static_cast<unsigned char>(log[end])) || log[end] == '.' || log[end] == '_'))
      ++end;
    std::string const t = log.substr(from, end - from);
    if (t.find('.') != std::string::npos) return t;
  }
  return "";
}

bool advisesSkip(std::string const& log) { return log.find("restart with -i") != std::string::npos; }

// Serves and checks every table; false when the server did not answer.
bool checkServed(Fixture& f, Damage const& d, std::string const& copy, std::vector<std::string>& wrong,
                 std::set<std::string>& refused) {
  RawClient a(f.server->serverId());
  if (!a.ok() || !ok(a.connect(RawClient::connectBody(1101), -1, kRequestSeconds))) return false;
  for (TableDef const& t : kTables) {
    std::string const older = copy == "killed" ? "clean" : "early";
    TableCheck c = checkTable(a, t, f.states[copy][qualified(t)], f.states[older][qualified(t)], d);
    if (c.refused) refused.insert(qualified(t));
    for (std::string const& w : c.wrong) wrong.push_back(w);
  }
  return true;
}

// The short pass: one trial of each kind of file, in the shapes that found
// faults (copy, kind, shape, file, the file it is exchanged with).
struct ShortTrial {
  char const* copy;
  Kind kind;
  Shape shape;
  char const* file;
  char const* other;
};
constexpr ShortTrial kShortPass[] = {
    {"killed", Kind::Journal, Shape::Exchange, "", ""},
    {"killed", Kind::Data, Shape::Move, "_acct.tab", ""},
    {"killed", Kind::Data, Shape::Older, "_acct.tab", ""},
    {"killed", Kind::Index, Shape::Halves, "_tiny.i00", ""},
    {"clean", Kind::Data, Shape::Exchange, "_acct.tab", "_pub.tab"},
    {"clean", Kind::Catalog, Shape::Exchange, "$member.tab", ""},
    {"clean", Kind::Layout, Shape::Remove, "", ""},
    {"killed", Kind::State, Shape::Random, "", ""},
};

int runTrial(Fixture& f, uint64_t seed, long trial, bool shortPass, Findings& total) {
  std::mt19937_64 rnd(seed * 1000003u + uint64_t(trial));
  Damage d;
  for (int draws = 0;; ++draws) {
    d = Damage();
    if (shortPass) {
      ShortTrial const& s = kShortPass[size_t(trial) % std::size(kShortPass)];
      d.copy = s.copy;
      d.kind = s.kind;
      d.shape = s.shape;
      d.file = s.file;
      d.other = s.other;
      f.restore(d.copy);
      if (applyDamage(f, rnd, d)) break;
      std::printf("trial %ld: the short pass's damage does not apply\n", trial);
      ++total.wrong;
      return 1;
    }
    d.copy = pick(rnd, 3) == 0 ? "clean" : "killed";
    f.restore(d.copy);
    d.kind = Kind(pick(rnd, 7));
    // Table files most, as most damage falls there.
    if (pick(rnd, 3) == 0) d.kind = pick(rnd, 2) == 0 ? Kind::Data : Kind::Index;
    d.shape = kShapes[pick(rnd, std::size(kShapes))];
    if (applyDamage(f, rnd, d)) break;
    if (draws > 100) return 0;
  }
  std::string const line = "trial " + std::to_string(trial) + " (" + d.copy + "): " + kindName(d.kind) + " " +
                           fs::relative(d.file, f.dir).string() + ", " + d.what;
  std::vector<std::string> problems;
  Findings found;
  f.newLog();
  auto const began = std::chrono::steady_clock::now();
  if (std::getenv("SVDAMAGE_KEEP") != nullptr) {
    fs::remove_all(fs::path(f.snapDir) / "damaged");
    f.save("damaged");
  }

  zftest::RunResult p = f.server->run({"-f", "-p", "-e", "1", f.server->name()}, kCheckSeconds);
  if (p.signalled) {
    ++found.hangs;
    problems.push_back("-p did not end");
  }
  bool const pVerified = p.status == 255;

  bool started = f.server->start({}, kStartSeconds);
  std::string log;
  bool startRefused = false, setAside = false;
  std::set<std::string> refused;
  if (!started) {
    // start() reaps a server that ended; one that runs has not served in time.
    bool const hung = f.server->running() && f.server->wait(5) == -1;
    log = f.newLog();
    if (hung) {
      ++found.hangs;
      problems.push_back("the start neither served nor ended");
      f.server->kill();
    } else {
      startRefused = true;
      if (!namesFile(log, d)) {
        ++found.unnamed;
        problems.push_back("the refusal names no damaged file");
      }
    }
  } else {
    std::vector<std::string> wrong;
    if (!checkServed(f, d, d.copy, wrong, refused)) {
      started = false;
      // A refusal made after its queues: the queues go first, then the
      // process ends.
      if (f.server->wait(kStartSeconds) == -1) {
        ++found.hangs;
        problems.push_back("the started server does not answer");
        f.server->kill();
      } else {
        startRefused = true;
      }
    }
    log = f.newLog();
    if (startRefused && !namesFile(log, d)) {
      ++found.unnamed;
      problems.push_back("the refusal names no damaged file");
    }
    if (!wrong.empty()) {
      ++found.wrong;
      problems.insert(problems.end(), wrong.begin(), wrong.end());
    }
    setAside = !refused.empty();
  }
  if (advisesSkip(log) && d.kind != Kind::Journal) {
    ++found.advice;
    problems.push_back("advises -i for damage outside the journal");
  }
  if (started && f.server->stop(1, kCheckSeconds) == -1) {
    ++found.hangs;
    problems.push_back("the stop did not end");
    f.server->kill();
  }
  log += f.newLog();
  f.server->removeIpc();
  std::string const rebuild = rebuildAdvice(log);
  if (!rebuild.empty()) {
    // The advice followed: the table then serves every committed row, or
    // stays refused.
    if (f.server->start({"--rebuild-indexes", rebuild}, kStartSeconds)) {
      std::vector<std::string> wrong;
      std::set<std::string> ignored;
      if (!checkServed(f, d, d.copy, wrong, ignored)) {
        ++found.hangs;
        problems.push_back("the server started with --rebuild-indexes does not answer");
        f.server->kill();
      } else if (!wrong.empty()) {
        ++found.advice;
        problems.push_back("--rebuild-indexes " + rebuild + " as advised serves wrong rows: " + wrong.front());
      } else if (f.server->stop(1, kCheckSeconds) == -1) {
        f.server->kill();
      }
    } else {
      f.server->wait(5);
    }
    f.newLog();
    f.server->removeIpc();
  }
  if ((startRefused || setAside) && pVerified) {
    ++found.disagree;
    problems.push_back("-p verified what the start " + std::string(startRefused ? "refused" : "set aside"));
  }
  std::string result = startRefused ? "refused" : !started ? "hung" : setAside ? "served, tables set aside" : "served";
  long const seconds =
      long(std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began).count());
  std::printf("%s: -p %s, %s (%ld s)%s\n", line.c_str(), pVerified ? "verified" : "found damage", result.c_str(),
              seconds, problems.empty() ? "" : " -- FINDING");
  for (std::string const& pr : problems) std::printf("    %s\n", pr.c_str());
  if (!problems.empty() && !log.empty()) {
    std::string shown = log.substr(0, 1500);
    std::printf("    log: %s\n", shown.c_str());
  }
  std::fflush(stdout);
  // SVDAMAGE_KEEP=DIR keeps the damaged files of a trial with a finding, as
  // the trial left them, in DIR/trial-N for a closer look.
  if (char const* keep = std::getenv("SVDAMAGE_KEEP"); keep != nullptr && !problems.empty()) {
    fs::path const to = fs::path(keep) / ("trial-" + std::to_string(trial));
    fs::remove_all(to);
    fs::create_directories(to);
    fs::copy(fs::path(f.snapDir) / "damaged", to, fs::copy_options::recursive);
    std::printf("    kept in %s (paths inside name %s)\n", to.c_str(), f.dir.c_str());
  }
  total.hangs += found.hangs;
  total.wrong += found.wrong;
  total.unnamed += found.unnamed;
  total.advice += found.advice;
  total.disagree += found.disagree;
  return 1;
}

// ---- the copies ---------------------------------------------------------------------------

bool build(Fixture& f) {
  zftest::TestServer& s = *f.server;
  auto fail = [&](char const* what) {
    std::fprintf(stderr, "svdamage: %s\n%s\n", what, s.log().c_str());
    return false;
  };
  std::map<std::string, int32_t> tabs;
  // "early": half the rows, a clean stop.
  if (!s.start({}, kStartSeconds)) return fail("the server did not start");
  {
    RawClient a(s.serverId());
    if (!ok(a.connect())) return fail("no connect");
    for (char const* schema : {"d7", "d8"}) {
      int32_t const sch = attachSchema(a, schema, true);
      if (sch == 0) return fail("schema not made");
      for (TableDef const& t : kTables) {
        if (std::string(t.schema) != schema) continue;
        int32_t const tab = makeTable(a, sch, t);
        if (tab == 0 || !addRows(a, tab, t, 1, t.rows / 2)) return fail("table not made");
      }
    }
  }
  if (s.stop() != 0) return fail("the stop failed");
  f.save("early");
  f.states["early"] = statesUpTo(2);
  // "clean": every row, a clean stop.
  if (!s.start({}, kStartSeconds)) return fail("the server did not start again");
  {
    RawClient a(s.serverId());
    if (!ok(a.connect())) return fail("no connect");
    for (TableDef const& t : kTables) {
      int32_t const sch = attachSchema(a, t.schema, false);
      int32_t const tab = sch != 0 ? attachTable(a, sch, t) : 0;
      if (tab == 0 || !addRows(a, tab, t, t.rows / 2 + 1, t.rows)) return fail("rows not added");
    }
  }
  if (s.stop() != 0) return fail("the second stop failed");
  f.save("clean");
  f.states["clean"] = statesUpTo(1);
  // "killed": four synchronous commits, then SIGKILL.
  if (!s.start({}, kStartSeconds)) return fail("the server did not start a third time");
  State st = f.states["clean"];
  {
    RawClient a(s.serverId());
    if (!ok(a.connect())) return fail("no connect");
    int32_t const d7 = attachSchema(a, "d7", false);
    int32_t const acct = attachTable(a, d7, kTables[0]), pub = attachTable(a, d7, kTables[1]),
                  tiny = attachTable(a, d7, kTables[2]);
    if (acct == 0 || pub == 0 || tiny == 0) return fail("tables not attached");
    for (int32_t k = 1; k <= 4; ++k) {
      if (!ok(a.request(kServerObject, DBM_BEGTRANSACT, Body().w(0).words()))) return fail("no begin");
      // acct: a row's name and value changed; pub: a row added; tiny: a row deleted.
      int32_t const id = 100 * k;
      Row upd{"z" + std::to_string(k), {7000 + k}};
      a.send(acct, DBM_UPDATERECORD,
             Body().w(1).w(id).w(1).w(SvField::SET).s(upd.name).w(2).w(SvField::SET).w(upd.vals[0]).w(-1).words());
      st["d7.acct"][id] = upd;
      Row add{"q" + std::to_string(k), {k}};
      a.send(pub, DBM_ADDRECORD, Body().w(1).w(5000 + k).s(add.name).w(add.vals[0]).words());
      st["d7.pub"][5000 + k] = add;
      a.send(tiny, DBM_DELRECORD, Body().w(10 * k).words());
      st["d7.tiny"].erase(10 * k);
      RawReply e = a.request(kServerObject, DBM_ENDTRANSACT, Body().w(1).words());
      if (!ok(e)) return fail("a commit failed");
      if (k == 2) {
        for (auto const& j : fs::directory_iterator(f.journalDir)) {
          std::string const b = readFile(j.path().string());
          if (b.size() >= 12 && b[8] == 0 && b[9] == 0 && b[10] == 0 && b[11] == 0) {
            f.olderJournal = b;
            f.olderJournalName = j.path().filename().string();
          }
        }
      }
    }
  }
  s.kill();
  s.removeIpc();
  f.save("killed");
  f.states["killed"] = st;
  if (f.olderJournalName.empty()) return fail("no journal file being written after two commits");
  f.newLog();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bool const shortPass = argc == 2 && std::string(argv[1]) == "--short";
  std::optional<zftest::TortureArgs> args;
  if (shortPass) {
    args = zftest::TortureArgs{long(std::size(kShortPass)), 20261215u};
  } else {
    args = zftest::tortureArgs(argc, argv, "svdamage", "TRIALS", "trial count", 100000);
    if (!args) return 2;
  }
  long only = -1;
  if (!shortPass && argc > 3) only = std::strtol(argv[3], nullptr, 10);
  zftest::catchInterrupt();
  Fixture f;
  auto tmp = std::make_unique<zftest::TempDir>();
  f.dir = tmp->path();
  f.journalDir = tmp->file("journal");
  f.snapDir = tmp->file("copies");
  fs::create_directories(f.journalDir);
  f.server = std::make_unique<zftest::TestServer>(*tmp, "dmg", "JournalDir\t" + f.journalDir + "\nCkPointFreq\t0\n");
  std::printf("damage fuzz: seed %u\n", args->seed);
  std::fflush(stdout);
  if (!build(f)) return 2;
  Findings total;
  long ran = 0;
  for (long i = 0; i < args->count && !zftest::interrupted(); ++i) {
    long const trial = only >= 0 ? only : i;
    ran += runTrial(f, args->seed, trial, shortPass, total);
  }
  std::printf(
      "damage fuzz: %ld trials, %d hangs, %d wrong rows, %d unnamed refusals, %d bad advice, %d "
      "disagreements with -p\n",
      ran, total.hangs, total.wrong, total.unnamed, total.advice, total.disagree);
  f.server.reset();
  tmp.reset();
  return total.total() == 0 ? 0 : 1;
}
