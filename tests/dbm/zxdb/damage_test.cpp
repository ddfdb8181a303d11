// A local schema's files damaged as an administrator meets damage: a file
// removed, cut, zeroed in part, swapped with another table's, a dead
// writer's log damaged or removed. Each is refused naming the file, or the
// committed records are all served as they were: no hang, no record served
// wrong or silently missing. A table of named cases, then a seeded pass of
// random file kinds and shapes (ZXDB_DAMAGE_ROUNDS and ZXDB_DAMAGE_SEED;
// scripts/zxdb-damage-fuzz runs a long one).
//
// Not caught, for want of checksums: bytes changed inside a record's
// fields or a log's images, and index leaves zeroed in place.
#include <dbm/DbInterface.h>
#include <zeph/Dict.h>
#include <zeph/Proc.h>

#include <zfound/Portable.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ChildRun.h"
#include "DescrEncoder.h"
#include "SchemaSets.h"
#include "TestSupport.h"

using namespace zftest;

namespace {

constexpr int32_t kA = 0x10100, kB = 0x10200;
constexpr int32_t kRecords = 200;

// Schema "pair": tables a and b, each an id (unique index 0), a value
// (index 1) and a filler, so that a record is 64 bytes.
EncSchema pairSchema() {
  EncSchema s;
  s.name = "pair";
  s.longs = {privEntry(0, 2, 8)};
  for (int32_t slot : {1, 2}) {
    EncTable t;
    t.name = slot == 1 ? "a" : "b";
    t.longs = {privEntry(0, 2, 1023)};
    t.size = 0;
    t.len = 64;
    EncField id, val, fill;
    id.name = "id", id.itype = 3, id.len = 9, id.offset = 4;
    val.name = "val", val.itype = 3, val.len = 9, val.offset = 8;
    fill.name = "fill", fill.type = 1, fill.itype = 0, fill.len = 51, fill.offset = 12;
    t.fields = {id, val, fill};
    EncIndex pk, byval;
    pk.name = "pk", pk.flags = 1, pk.klen = 4, pk.parts = {{3, 0, 4, 0, 4, slot << 8 | 1}};
    byval.name = "byval", byval.flags = 0, byval.klen = 4, byval.parts = {{3, 0, 4, 0, 8, slot << 8 | 2}};
    t.indexes = {pk, byval};
    s.tables.push_back(t);
  }
  return s;
}

void setRec(int32_t table, int32_t id, int32_t val) {
  char* b = _GetTabBuff(table);
  stlong(id, b + 4);
  stlong(val, b + 8);
  std::memset(b + 12, 'x', 50);
  b[62] = 0;
}

// The value of `table`'s committed record `id`: a's ids 1..200 hold id x 10,
// b's ids 1001..1200 hold id x 3.
int32_t committedVal(int32_t table, int32_t id) { return table == kA ? id * 10 : id * 3; }
int32_t firstId(int32_t table) { return table == kA ? 1 : 1001; }

enum class Kind { Data, Index0, Index1, Log };
enum class Shape { Remove, Cut, Zero512, Swap, LogLength };

struct Damage {
  Kind kind;
  Shape shape;
  bool deadWriter;  // a writer killed inside its transaction on a first
  uint32_t at;      // where in the file (a fraction of 2^32)
};

char const* extOf(Kind k) { return k == Kind::Data ? "tab" : k == Kind::Index0 ? "i00" : "i01"; }
char const* kindName(Kind k) { return k == Kind::Log ? "dead log" : extOf(k); }

class LocalDamage : public ::testing::Test {
protected:
  void SetUp() override {
    startUpOnce("zxdbtest-1.0");
    env_ = std::make_unique<ScopedEnv>("dbase", tmp_.path());
    logs_ = tmp_.path() + "/log";
    mkdir(logs_.c_str(), 0700);
    logEnv_ = std::make_unique<ScopedEnv>("LOGDIR", logs_);
  }
  void TearDown() override {
    CloseAllSchemas();
    SetLogStatus(0);
  }
  std::string file(char const* table, char const* ext) const { return tmp_.path() + "/pair/" + table + "." + ext; }

  // A fresh schema: both tables committed; with `deadWriter` a writer
  // killed inside a transaction of 50 updates and 5 adds on table a.
  void make(bool deadWriter) {
    sweep_.sweep();  // the killed writer's set of the schema replaced here
    std::filesystem::remove_all(tmp_.path() + "/pair");
    for (auto const& e : std::filesystem::directory_iterator(logs_)) std::filesystem::remove(e.path());
    writeDescriptorFile(tmp_.path(), pairSchema());
    RunResult r = runInChild([] {
      SetLogStatus(0);
      ZF_CHILD_CHECK(OpenSchema("pair", 0) == 0x10000);
      for (int32_t t : {kA, kB}) {
        BeginTransaction();
        for (int32_t id = firstId(t); id < firstId(t) + kRecords; ++id) {
          setRec(t, id, committedVal(t, id));
          ZF_CHILD_CHECK(AddRecord(t) > 0);
        }
        ZF_CHILD_CHECK(EndTransaction() == 1);
      }
      CloseAllSchemas();
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    if (!deadWriter) return;
    ChildRun w = startChild([] {
      SetLogStatus(0);
      if (OpenSchema("pair", 0) != 0x10000) return 2;
      BeginTransaction();
      for (int32_t id = 1; id <= 50; ++id) {
        setRec(kA, id, -id);
        if (PutRecord(kA) <= 0) return 3;
      }
      for (int32_t id = 901; id <= 905; ++id) {
        setRec(kA, id, id);
        if (AddRecord(kA) <= 0) return 4;
      }
      std::printf("standing\n");
      std::fflush(stdout);
      for (;;) pause();
    });
    ASSERT_EQ(w.readLine(), "standing");
    w.stop();
  }
  std::string deadLog() const {
    for (auto const& e : std::filesystem::directory_iterator(logs_))
      if (e.path().filename().string().rfind("l_", 0) == 0) return e.path().string();
    return "";
  }
  // Damages the files as `d` says; the path damaged.
  std::string damage(Damage const& d) {
    std::string path = d.kind == Kind::Log ? deadLog() : file("a", extOf(d.kind));
    if (path.empty()) return path;
    std::string bytes = readFile(path);
    size_t const size = bytes.size();
    size_t const at = size_t(uint64_t(d.at) * size >> 32);
    switch (d.shape) {
      case Shape::Remove: unlink(path.c_str()); return path;
      case Shape::Swap:
        std::filesystem::copy_file(file("b", extOf(d.kind)), path, std::filesystem::copy_options::overwrite_existing);
        return path;
      case Shape::Cut: bytes.resize(d.kind == Kind::Log ? at | 1 : std::max<size_t>(at, 1025)); break;
      case Shape::Zero512: {
        // Whole records of the data file (a record zeroed in part keeps a
        // live prefix: its fields are wrong and nothing can tell).
        size_t from = std::max<size_t>(1024, std::min(at, size > 512 ? size - 512 : 0));
        if (d.kind == Kind::Data) from = 1024 + (from - 1024) / 64 * 64;
        for (size_t i = from; i < from + 512 && i < size; ++i) bytes[i] = 0;
        break;
      }
      case Shape::LogLength: {
        // The length at the end of a record in the middle names no record.
        size_t pos = 0, target = size / 2;
        while (pos + 6 <= size) {
          uint32_t L = ldLe16(reinterpret_cast<uint8_t const*>(bytes.data()) + pos);
          if (L < 6 || pos + L > size) break;
          if (pos + L > target) {
            bytes[pos + L - 1] = char(bytes[pos + L - 1] ^ 0x40);
            break;
          }
          pos += L;
        }
        break;
      }
    }
    int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    ::close(fd);
    return path;
  }
  // A process that opens the schema and reads every committed record of
  // both tables: "served" when every one is there as committed and no
  // other (the dead writer's changes undone), its output otherwise.
  RunResult readAll() {
    return runInChild(
        [] {
          SetLogStatus(0);
          if (OpenSchema("pair", 0) != 0x10000) return 2;
          for (int32_t t : {kA, kB}) {
            for (int32_t id = firstId(t); id < firstId(t) + kRecords; ++id) {
              setRec(t, id, 0);
              if (GetRecord(t, 1, 0, 0) <= 0) {
                std::printf("%x: id %d missing\n", unsigned(t), int(id));
                return 3;
              }
              if (ldlong(_GetTabBuff(t) + 8) != committedVal(t, id)) {
                std::printf("%x: id %d has %d\n", unsigned(t), int(id), int(ldlong(_GetTabBuff(t) + 8)));
                return 4;
              }
            }
            if (TabNRecords(t) != kRecords) {
              std::printf("%x: %d records\n", unsigned(t), int(TabNRecords(t)));
              return 5;
            }
          }
          std::printf("served\n");
          return 0;
        },
        60);
  }

  TempDir tmp_;
  SchemaSetSweep sweep_{tmp_.path()};
  std::unique_ptr<ScopedEnv> env_, logEnv_;
  std::string logs_;
};

// Every case: the damaged file named with the reason, or every committed
// record served as committed; never served short or wrong, never "undone"
// from a log that could not be read.
TEST_F(LocalDamage, EachDamageIsRefusedNamingItsFile) {
  struct Case {
    Damage d;
    char const* said;  // what the refusal says (the path damaged follows where shown)
  } cases[] = {
      {{Kind::Data, Shape::Remove, false, 0}, "a.tab is damaged (missing or empty, while a.i00 holds 200 keys)"},
      {{Kind::Index0, Shape::Remove, false, 0}, "a.i00 is damaged (missing, while a.tab holds records)"},
      {{Kind::Index1, Shape::Remove, false, 0}, "a.i01 is damaged (missing, while a.tab holds records)"},
      {{Kind::Index0, Shape::Swap, false, 0}, "a.i00 is damaged (it names record 1 of a.tab under another key)"},
      {{Kind::Data, Shape::Swap, false, 0}, "a.i00 is damaged (it names record 1 of a.tab under another key)"},
      {{Kind::Data, Shape::Zero512, false, 1u << 31}, "a.tab is damaged (record"},
      {{Kind::Data, Shape::Cut, false, 1u << 31}, "a.tab is damaged"},
      {{Kind::Data, Shape::Cut, true, 1u << 31}, "a.tab is damaged (cut: it holds fewer records than it did)"},
      {{Kind::Log, Shape::LogLength, true, 0}, "is damaged after offset"},
      {{Kind::Log, Shape::Cut, true, 1u << 31}, "is damaged after offset"},
      {{Kind::Log, Shape::Remove, true, 0}, "Table a was left unfinished by a process that ended, and its log"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(std::string(kindName(c.d.kind)) + " shape " + std::to_string(int(c.d.shape)) +
                 (c.d.deadWriter ? " dead writer" : ""));
    ASSERT_NO_FATAL_FAILURE(make(c.d.deadWriter));
    std::string const path = damage(c.d);
    ASSERT_FALSE(path.empty());
    RunResult r = readAll();
    std::string const all = r.out + r.err;
    EXPECT_FALSE(r.signalled) << all;
    EXPECT_NE(all.find(c.said), std::string::npos) << all;
    EXPECT_EQ(all.find("served"), std::string::npos) << all;
    EXPECT_EQ(all.find("was undone and removed"), std::string::npos) << all;
  }
}

// Random kinds and shapes from a seed: each run refused naming a damaged
// file, or everything served as committed.
TEST_F(LocalDamage, SeededShapesAreRefusedOrServedWhole) {
  long rounds = 12;
  uint32_t seed = 1234;
  if (char const* e = std::getenv("ZXDB_DAMAGE_ROUNDS")) rounds = std::max(1L, std::atol(e));
  if (char const* e = std::getenv("ZXDB_DAMAGE_SEED")) seed = uint32_t(std::strtoul(e, nullptr, 10));
  std::mt19937 rnd(seed);
  struct Pick {
    Kind kind;
    Shape shape;
  } const picks[] = {{Kind::Data, Shape::Remove}, {Kind::Data, Shape::Cut},      {Kind::Data, Shape::Zero512},
                     {Kind::Data, Shape::Swap},   {Kind::Index0, Shape::Remove}, {Kind::Index0, Shape::Cut},
                     {Kind::Index0, Shape::Swap}, {Kind::Index1, Shape::Remove}, {Kind::Index1, Shape::Swap},
                     {Kind::Log, Shape::Cut},     {Kind::Log, Shape::LogLength}, {Kind::Log, Shape::Remove}};
  for (long round = 1; round <= rounds; ++round) {
    Pick const p = picks[rnd() % std::size(picks)];
    Damage const d{p.kind, p.shape, p.kind == Kind::Log || rnd() % 2 == 0, uint32_t(rnd())};
    SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round) + ": " + kindName(d.kind) +
                 " shape " + std::to_string(int(d.shape)) + (d.deadWriter ? " dead writer" : ""));
    ASSERT_NO_FATAL_FAILURE(make(d.deadWriter));
    std::string const path = damage(d);
    RunResult r = readAll();
    std::string const all = r.out + r.err;
    EXPECT_FALSE(r.signalled) << all;
    if (r.out.find("served") != std::string::npos) continue;
    // Refused: the file named (its table's file or the log), and the
    // reason given by a damage report, never a silent short answer.
    std::string const base = path.substr(path.rfind('/') + 1);
    bool const named = all.find(base) != std::string::npos || all.find("a.tab") != std::string::npos ||
                       all.find("a.i0") != std::string::npos;
    bool const said = all.find("damaged") != std::string::npos || all.find("is gone") != std::string::npos ||
                      all.find("No such file") != std::string::npos;
    EXPECT_TRUE(named && said) << all;
    EXPECT_EQ(all.find("was undone and removed"), std::string::npos) << all;
  }
}

}  // namespace
