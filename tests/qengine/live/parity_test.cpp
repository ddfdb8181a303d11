// The two engines side by side: the same tables behind the database server
// (qengine) and in local files (qengine-local) give byte-identical output
// through the proxies: row headers and every column formatted as the query
// tool formats it, for the differential suite's queries, before and after
// the same changes (the rows of a query without ORDER BY compared as a
// set: each library numbers its records in its own way, and equal keys of
// an index follow their record numbers).
#include "DiffData.h"

#include <sys/stat.h>

#include <algorithm>
#include <ostream>

using namespace qetest;

namespace {

class Parity : public EngineFixture {
protected:
  void SetUp() override {
#ifndef QETEST_DATA_PROGRAM
    GTEST_SKIP() << "no helper to make the local schema";
#else
    EngineFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ::mkdir(dir_->file("db").c_str(), 0755);
    ::mkdir(dir_->file("log").c_str(), 0755);
    dbase_ = std::make_unique<zftest::ScopedEnv>("dbase", dir_->file("db"));
    logdir_ = std::make_unique<zftest::ScopedEnv>("LOGDIR", dir_->file("log"));
    zftest::RunResult made = zftest::runProgram({QETEST_DATA_PROGRAM, "make", "diff"});
    swept_ = true;
    ASSERT_EQ(made.status, 0) << made.err;
    local_ = std::make_unique<zftest::TestServer>(*dir_, "qloc", "Schemas\tEnviron\n");
    local_->setProgram("qengine-local");
    ASSERT_TRUE(local_->start()) << local_->log();
#endif
  }
  void TearDown() override {
    if (local_) local_->terminate();
#ifdef QETEST_DATA_PROGRAM
    // The local schema's lock set, which the local engine's workers hold.
    if (swept_) zftest::runProgram({QETEST_DATA_PROGRAM, "sweep", dir_->path()});
#endif
    EngineFixture::TearDown();
  }
  std::unique_ptr<zftest::ScopedEnv> dbase_, logdir_;
  std::unique_ptr<zftest::TestServer> local_;
  bool swept_ = false;
};

// Everything the query tool reads of a text's run: the header of each step
// with rows, then each row with every column formatted with the tool's
// flags (once without, once with all of them). The rows of a query without
// ORDER BY are in no order of their own (the two libraries number their
// records apart): they are compared sorted.
struct Output {
  std::string text;  // headers, rows, failure
  bool operator==(Output const& o) const { return text == o.text; }
};

std::ostream& operator<<(std::ostream& os, Output const& o) { return os << o.text; }

Output render(Environ& env, std::string const& text, bool ordered = true) {
  ZQLCmd cmd(env);
  cmd.set(String(text.c_str()));
  Output out;
  if (cmd.parse() != 0 || cmd.startRun() != 0) {
    out.text = "failed: " + std::string(toCharPtr(cmd.errorDesc()));
    return out;
  }
  int32_t r;
  while ((r = cmd.run()) == 0) {
    if (!cmd.hasOutput()) continue;
    out.text += "header " + std::to_string(cmd.outputType()) + " " + std::to_string(cmd.destType()) + "\n";
    for (int32_t k = 0; k < cmd.ncols(); ++k)
      out.text += std::string(toCharPtr(cmd.columnName(k))) + " " + std::to_string(cmd.columnType(k)) + " " +
                  std::to_string(cmd.columnSqlType(k)) + " " + std::to_string(cmd.columnWidth(k)) + " " +
                  std::to_string(cmd.columnDec(k)) + " " + std::to_string(cmd.columnLength(k)) + "\n";
    std::vector<std::string> rows;
    while (cmd.getRow() == 0) {
      std::string row;
      for (int32_t flags : {0, 0x3a}) {
        for (int32_t k = 0; k < cmd.ncols(); ++k) {
          String v;
          cmd.column(k, v, flags);
          row += (k ? "|" : "") + std::string(v.isNull() ? "" : toCharPtr(v));
        }
        row += "\n";
      }
      rows.push_back(row);
    }
    if (!ordered) std::sort(rows.begin(), rows.end());
    for (std::string const& row : rows) out.text += row;
  }
  if (r != 9) out.text += "failed: " + std::string(toCharPtr(cmd.errorDesc()));
  return out;
}

TEST_F(Parity, BothEnginesGiveByteIdenticalOutputBeforeAndAfterTheSameChanges) {
  int32_t s = makeSchema("diff");
  Data data;
  zftest::TempDir nat;
  sqlite3* native = nullptr;
  ASSERT_EQ(sqlite3_open(nat.file("diff.db").c_str(), &native), SQLITE_OK);
  ASSERT_TRUE(data.make(s, native));
  sqlite3_close(native);
  publish(s);

  // Each engine is the one SERVERS leads to when its Environ is made.
  Environ server;
  ASSERT_TRUE(server.connected());
  std::unique_ptr<Environ> local;
  {
    zftest::ScopedEnv only("SERVERS", "qloc");
    local = std::make_unique<Environ>();
  }
  ASSERT_TRUE(local->connected());
  ASSERT_EQ(server.schemaIs(String("diff")), 0);
  ASSERT_EQ(local->schemaIs(String("diff")), 0);

  auto compareAll = [&] {
    int same = 0;
    for (char const* q : kQueries) {
      bool const ordered = std::string(q).find("ORDER BY") != std::string::npos;
      Output const a = render(server, toolText(q), ordered), b = render(*local, toolText(q), ordered);
      EXPECT_EQ(a, b) << q;
      same += a == b && a.text.rfind("failed", 0) != 0;
    }
    for (char const* q : {"SELECT * FROM data ORDER BY id;", "SELECT * FROM cat ORDER BY grp;"})
      EXPECT_EQ(render(server, q), render(*local, q)) << q;
    return same;
  };
  EXPECT_GE(compareAll(), 95);
  for (char const* w : kWrites) {
    EXPECT_EQ(render(server, toolText(w)).text, "") << w;
    EXPECT_EQ(render(*local, toolText(w)).text, "") << w;
  }
  EXPECT_GE(compareAll(), 95);
}

}  // namespace
