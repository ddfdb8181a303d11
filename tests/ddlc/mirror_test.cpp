// Schema changes by ddlc on a primary server followed by its mirror: the
// mirror, replaying the primary's journal, shows each changed table whole
// in its new definition (every record, every index holding a key of each),
// goes on replaying the writes that follow, and once promoted (started
// without -m after the primary is lost) serves every commit the primary
// acknowledged.
#include "DdlcSupport.h"

#include <zfound/Exception.h>
// After the foundation: the interface's TimeStamp() call hides the class.
#include <dbm/DbInterface.h>
#include <zeph/Cursors.h>
#include <zeph/Dict.h>
#include <zeph/Records.h>

#include "ChildRun.h"
#include "IndexRows.h"
#include "TestServer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace ddlctest {
namespace {

char const* const kSource =
    "schema mirr;\n"
    "table parent (pk int primary key, name char(10), price num(8,2));\n"
    "table child (ck int primary key, pk int, note char(6)) index bypk (pk);\n";

constexpr int32_t kParents = 300;
constexpr int32_t kChildren = 200;

// What a table of the mirror holds: its field count, its records (by the
// table's count and through each index), -1 for what cannot be read; a
// schema that cannot be opened (a mirror refuses readers while its replay
// changes the catalog) has records -2, so that it never passes for a
// table that is gone.
struct Seen {
  int32_t fields = -1;
  int32_t records = -1;
  std::vector<int32_t> byIndex;
  bool operator==(Seen const& o) const { return fields == o.fields && records == o.records && byIndex == o.byIndex; }
};

std::string text(Seen const& s) {
  std::string t = "fields " + std::to_string(s.fields) + ", records " + std::to_string(s.records) + ", by index";
  for (int32_t n : s.byIndex) t += " " + std::to_string(n);
  return t;
}

class Mirror : public ::testing::Test {
protected:
  void SetUp() override {
    zftest::startUpOnce("ddlctest-1.0");
    if (geteuid() != 0) GTEST_SKIP() << "the server must be started by root";
    std::string const journal = dir_.file("journal");
    ::mkdir(journal.c_str(), 0700);
    std::string const keys = "JournalDir\t" + journal + "\nBackup\t1\n";
    primary_ = std::make_unique<zftest::TestServer>(dir_, "dprim", keys);
    mirror_ = std::make_unique<zftest::TestServer>(dir_, "dmirr", keys);
    ombrel_ = std::make_unique<zftest::ScopedEnv>("OMBREL", dir_.path());
    ASSERT_TRUE(primary_->start()) << primary_->log();
    ASSERT_TRUE(mirror_->start({"-m"})) << mirror_->log();
  }
  void TearDown() override {
    CloseAllSchemas();
    for (auto* s : {mirror_.get(), primary_.get()})
      if (s != nullptr && s->running()) s->stop();
  }

  // Runs ddlc with `args` on `source` against the primary.
  zftest::RunResult compile(std::string const& source, std::vector<std::string> args) {
    work_.write("mirr.sc", source);
    args.insert(args.begin(), "-b");
    args.push_back("mirr.sc");
    return runDdlc(args, work_.path(),
                   {{"OMBREL", dir_.path()}, {"SERVERS", primary_->name()}, {"DATADIR", std::getenv("DATADIR")}});
  }

  std::string schema(zftest::TestServer const& s) const { return s.name() + "/mirr"; }

  // Fills parent (pk 1..300, name "p<pk>") and child (ck 1..200 naming
  // parent ck % 300 + 1) on the primary, with synchronous ends.
  void fill() {
    zftest::RunResult const r = zftest::runInChild([this] {
      int32_t const s = OpenSchema(schema(*primary_).c_str(), 0);
      ZF_CHILD_CHECK(s > 0);
      int32_t const p = FindDbTable(s, "parent"), c = FindDbTable(s, "child");
      BeginTransaction();
      for (int32_t i = 1; i <= kParents; ++i) {
        InitRecord(p);
        SFld(FindDbField(p, "pk"), 0, std::to_string(i).c_str());
        SFld(FindDbField(p, "name"), 0, ("p" + std::to_string(i)).c_str());
        ZF_CHILD_CHECK(AddRecord(p) == 0);
      }
      for (int32_t i = 1; i <= kChildren; ++i) {
        InitRecord(c);
        SFld(FindDbField(c, "ck"), 0, std::to_string(i).c_str());
        SFld(FindDbField(c, "pk"), 0, std::to_string(i % kParents + 1).c_str());
        ZF_CHILD_CHECK(AddRecord(c) == 0);
      }
      ZF_CHILD_CHECK(EndSyncTransaction() == 1);
      CloseAllSchemas();
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.out << r.err << primary_->log();
  }

  // Table `table` of server s, read afresh by a child process (a reader
  // of a mirror whose replay changes the table under it is refused).
  Seen seen(zftest::TestServer const& s, char const* table) {
    std::string const path = schema(s);
    zftest::RunResult const r = zftest::runInChild([&] {
      int32_t const sh = OpenSchema(path.c_str(), 0);
      if (sh <= 0) return 2;
      int32_t const t = FindDbTable(sh, table);
      s_table const* tp = t > 0 ? _GetTabPtr(t) : nullptr;
      if (tp == nullptr) return 1;
      std::printf("%d %d", int(tp->d.nfields), int(TabNRecords(t)));
      for (int32_t ix = 0; ix < tp->nindexes; ++ix) std::printf(" %d", int(zftest::rowsByIndex(t, ix)));
      CloseAllSchemas();
      return 0;
    });
    Seen out;
    if (r.status == 2) out.records = -2;
    if (r.status != 0) return out;
    std::istringstream in(r.out);
    in >> out.fields >> out.records;
    for (int32_t n = 0; in >> n;) out.byIndex.push_back(n);
    return out;
  }

  // Waits (within a minute) for the mirror to show `table` as the primary
  // does; false, with both told, when it does not.
  ::testing::AssertionResult mirrored(char const* table) {
    Seen const want = seen(*primary_, table);
    Seen got;
    for (int i = 0; i < 300 && mirror_->running(); ++i) {
      if (i > 0) ::usleep(200000);
      got = seen(*mirror_, table);
      if (got == want) break;
    }
    if (got == want) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << table << " on the primary: " << text(want)
                                         << "; on the mirror: " << text(got) << "\n"
                                         << mirror_->log();
  }

  zftest::TempDir dir_, work_;
  std::unique_ptr<zftest::TestServer> primary_, mirror_;
  std::unique_ptr<zftest::ScopedEnv> ombrel_;
};

// Every kind of change the mirror meets whole: a field widened (the table
// copied into its new form), an index added (built from the records), a
// field dropped with -f, two tables converted in one run.
TEST_F(Mirror, EverySchemaChangeReachesTheMirrorWhole) {
  ASSERT_EQ(compile(kSource, {"-k"}).status, 0);
  ASSERT_NO_FATAL_FAILURE(fill());
  auto with = [](std::vector<std::pair<char const*, char const*>> const& changes) {
    std::string s = kSource;
    for (auto const& [from, to] : changes) s.replace(s.find(from), std::string(from).size(), to);
    return s;
  };
  std::string const widened = with({{"name char(10)", "name char(20)"}});
  std::string const indexed =
      with({{"name char(10)", "name char(20)"}, {"price num(8,2))", "price num(8,2)) index byname (name)"}});
  std::string const dropped =
      with({{"name char(10)", "name char(20)"}, {", price num(8,2))", ") index byname (name)"}});
  std::string const both = with({{"name char(10)", "name char(20), extra int"},
                                 {", price num(8,2))", ") index byname (name)"},
                                 {"note char(6)", "note char(12)"}});
  struct Case {
    char const* what;
    std::string source;
    char const* option;
  } const cases[] = {{"a field widened", widened, "-m"},
                     {"an index added", indexed, "-m"},
                     {"a field dropped", dropped, "-f"},
                     {"two tables converted", both, "-m"}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    zftest::RunResult const r = compile(c.source, {c.option, "-k"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(mirrored("parent"));
    EXPECT_TRUE(mirrored("child"));
    Seen const p = seen(*mirror_, "parent");
    EXPECT_EQ(p.records, kParents);
    for (int32_t n : p.byIndex) EXPECT_EQ(n, kParents);
  }
  EXPECT_FALSE(has(mirror_->log(), "damaged")) << mirror_->log();
}

// A table dropped in a transaction on the primary: rolled back, the
// mirror keeps it whole; committed, the mirror drops it too.
TEST_F(Mirror, ADroppedTableFollowsItsTransactionsEnd) {
  ASSERT_EQ(compile(kSource, {"-k"}).status, 0);
  ASSERT_NO_FATAL_FAILURE(fill());
  ASSERT_TRUE(mirrored("child"));
  for (bool commit : {false, true}) {
    SCOPED_TRACE(commit);
    zftest::RunResult const r = zftest::runInChild([&] {
      int32_t const s = OpenSchema(schema(*primary_).c_str(), 0);
      ZF_CHILD_CHECK(s > 0);
      int32_t const c = FindDbTable(s, "child");
      ZF_CHILD_CHECK(c > 0);
      BeginTransaction();
      ZF_CHILD_CHECK(DropTable(c) == 0);
      if (commit) {
        ZF_CHILD_CHECK(EndSyncTransaction() == 1);
      } else {
        ZF_CHILD_CHECK(RollBack() == 0);
      }
      CloseAllSchemas();
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.out << r.err << primary_->log();
    EXPECT_TRUE(mirrored("child"));
    EXPECT_TRUE(mirrored("parent"));
    Seen const c = seen(*mirror_, "child");
    EXPECT_EQ(c.records, commit ? -1 : kChildren) << text(c);
  }
  EXPECT_FALSE(has(mirror_->log(), "damaged")) << mirror_->log();
}

// Writers add children and update their parents on the primary, each
// commit synchronous, letting the schema go now and then, while ddlc
// changes both tables; the last change is cut short by a kill of the
// primary. The mirror replays all of it without stopping, and promoted in
// the primary's place (started again without -m) it holds every
// acknowledged commit, each changed table in its old or its new
// definition, and its files verify.
TEST_F(Mirror, UnderWritersTheMirrorFollowsAndItsPromotionKeepsEveryCommit) {
  ASSERT_EQ(compile(kSource, {"-k"}).status, 0);
  ASSERT_NO_FATAL_FAILURE(fill());
  constexpr int32_t kWriters = 4;
  std::string const path = schema(*primary_);
  auto logOf = [this](int32_t w) { return work_.file("w" + std::to_string(w) + ".log"); };
  std::vector<zftest::ChildRun> writers;
  for (int32_t w = 0; w < kWriters; ++w)
    writers.push_back(zftest::startChild([path, w, log = logOf(w)] {
      FILE* out = std::fopen(log.c_str(), "w");
      for (int32_t n = 1;;) {
        int32_t const s = OpenSchema(path.c_str(), 0);
        if (s <= 0) {
          ::usleep(20000);
          continue;
        }
        int32_t const p = FindDbTable(s, "parent"), c = FindDbTable(s, "child");
        for (int32_t k = 0; k < 10; ++k, ++n) {
          BeginTransaction();
          InitRecord(c);
          SFld(FindDbField(c, "ck"), 0, std::to_string(100000 * (w + 1) + n).c_str());
          SFld(FindDbField(c, "pk"), 0, std::to_string(w * 50 + n % 50 + 1).c_str());
          bool ok = AddRecord(c) == 0;
          int32_t const pk = w * 50 + n % 50 + 1;
          InitRecord(p);
          SFld(FindDbField(p, "pk"), 0, std::to_string(pk).c_str());
          SFld(FindDbField(p, "name"), 0, ("p" + std::to_string(pk)).c_str());
          SFld(FindDbField(p, "price"), 0, std::to_string(n).c_str());
          ok = ok && PutRecord(p) == 0;
          if (ok && EndSyncTransaction() == 1) {
            std::fprintf(out, "%d\n", int(n));
            std::fflush(out);
          } else if (InTransaction()) {
            RollBack();
          }
        }
        CloseAllSchemas();
        ::usleep(20000);
      }
      return 0;
    }));
  std::string widened = kSource;
  widened.replace(widened.find("name char(10)"), 13, "name char(20)");
  std::string indexed = widened;
  indexed.replace(indexed.find("price num(8,2))"), 15, "price num(8,2)) index byprice (price)");
  std::string noted = indexed;
  noted.replace(noted.find("note char(6)"), 12, "note char(12)");
  for (std::string const& source : {widened, indexed}) {
    zftest::RunResult const r = compile(source, {"-m", "-w", "60"});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // The last change: the primary killed while ddlc converts the child.
  zftest::ChildRun last = zftest::startChild([&] { return compile(noted, {"-m", "-w", "60"}).status; });
  ::usleep(useconds_t(200000 + std::rand() % 800000));
  primary_->kill();
  last.wait();
  for (zftest::ChildRun& w : writers) w.stop();
  std::vector<std::vector<int32_t>> acked(kWriters);
  for (int32_t w = 0; w < kWriters; ++w) {
    std::ifstream in(logOf(w));
    for (int32_t n = 0; in >> n;) acked[size_t(w)].push_back(n);
    EXPECT_FALSE(acked[size_t(w)].empty()) << "writer " << w;
  }
  // The mirror has replayed what the primary's journal holds; promoted, it
  // replays the rest and takes back what never ended.
  ::sleep(3);
  ASSERT_TRUE(mirror_->running()) << mirror_->log();
  EXPECT_FALSE(has(mirror_->log(), "damaged")) << mirror_->log();
  mirror_->terminate();
  ASSERT_TRUE(mirror_->start()) << mirror_->log();
  zftest::RunResult const read = zftest::runInChild([&] {
    int32_t const s = OpenSchema(schema(*mirror_).c_str(), 0);
    ZF_CHILD_CHECK(s > 0);
    int32_t const c = FindDbTable(s, "child");
    ZF_CHILD_CHECK(c > 0 && _GetTabPtr(c) != nullptr);
    int32_t lost = 0;
    for (int32_t w = 0; w < kWriters; ++w)
      for (int32_t n : acked[size_t(w)]) {
        InitRecord(c);
        SFld(FindDbField(c, "ck"), 0, std::to_string(100000 * (w + 1) + n).c_str());
        if (GetRecord(c, 1, 0, 0) <= 0) ++lost;
      }
    std::printf("%d %d", int(lost), int(_GetTabPtr(c)->d.nfields));
    return 0;
  });
  ASSERT_EQ(read.status, 0) << read.out << read.err << mirror_->log();
  int32_t lost = -1, fields = -1;
  std::istringstream(read.out) >> lost >> fields;
  EXPECT_EQ(lost, 0) << mirror_->log();
  EXPECT_EQ(fields, 3);
  for (char const* table : {"parent", "child"}) {
    Seen const t = seen(*mirror_, table);
    for (int32_t n : t.byIndex) EXPECT_EQ(n, t.records) << table;
  }
  EXPECT_FALSE(has(mirror_->log(), "damaged")) << mirror_->log();
  EXPECT_EQ(mirror_->stop(), 0) << mirror_->log();
  zftest::RunResult const check = mirror_->run({"-f", "-b", "-p", "-e", "1", mirror_->name()}, 120);
  EXPECT_EQ(check.status, 255) << check.out << check.err;
}

}  // namespace
}  // namespace ddlctest
