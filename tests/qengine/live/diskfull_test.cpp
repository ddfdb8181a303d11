// The database directory's disk full under the engine's users: queries
// through the query tool are answered, the run log says a file it cannot
// write once (not once per retry), and once the disk has room every row is
// there, also after a stop and a start.
#include "EngineFixture.h"

#include "SmallMount.h"

#include <chrono>
#include <thread>

using namespace qetest;

namespace {

class DiskFull : public EngineFixture {};

int linesWith(std::string const& log, std::string const& part) {
  int n = 0;
  for (size_t at = log.find(part); at != std::string::npos; at = log.find(part, at + part.size())) ++n;
  return n;
}

// The count of `table` through zql, or -1 when no answer came in time.
long countThroughTool(std::string const& table, std::string* said = nullptr) {
  zftest::RunResult r = zftest::runProgram(
      {zftest::binPath("zql"), "-delimited", "-command", "database full; select count(*) from " + table + ";"}, "", {},
      20);
  if (said != nullptr) *said = r.out + r.err;
  return r.status == 0 ? std::strtol(r.out.c_str(), nullptr, 10) : -1;
}

TEST_F(DiskFull, QueriesAreAnsweredAndEveryRowComesBackOnceThereIsRoom) {
  ASSERT_EQ(db_->stop(), 0) << db_->log();
  zftest::SmallMount disk(db_->dbase(), "4m");
  if (!disk.mounted()) GTEST_SKIP() << "no tmpfs mount here";
  ASSERT_TRUE(db_->start()) << db_->log();
  constexpr int kTables = 4, kRows = 300, kLater = 200;
  int32_t s = makeSchema("full");
  std::vector<KeyedTable> tables;
  for (int i = 0; i < kTables; ++i) {
    tables.push_back(makeKeyed(s, ("t" + std::to_string(i)).c_str(), 6, "label", 1, 12));
    ASSERT_GE(tables.back().t, 0);
    for (int k = 1; k <= kRows; ++k) ASSERT_EQ(addKeyed(tables.back(), std::to_string(k), "before"), 0);
  }
  publish(s);
  disk.fill();
  // Rows whose pages the server cannot write back: they stay in its cache
  // (and its journal, which lies elsewhere).
  for (int i = 0; i < kTables; ++i)
    for (int k = kRows + 1; k <= kRows + kLater; ++k)
      ASSERT_EQ(addKeyed(tables[size_t(i)], std::to_string(k), "later"), 0) << db_->log();
  // A client asks for a checkpoint meanwhile: it is put off, and nothing
  // waits for it.
  DbCheckPoint(s);
  auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(8);
  int asked = 0;
  while (std::chrono::steady_clock::now() < until) {
    std::string said;
    std::string const table = "t" + std::to_string(asked % kTables);
    ASSERT_EQ(countThroughTool(table, &said), kRows + kLater) << said << db_->log();
    ++asked;
  }
  std::string const log = db_->log();
  EXPECT_EQ(linesWith(log, "No space left"), 1) << log;
  // Once per file, though every housekeeping pass and query retried.
  EXPECT_LE(linesWith(log, "Cannot write file"), 2 * kTables) << log;
  disk.remove();
  CloseAllSchemas();
  ASSERT_EQ(db_->stop(), 0) << db_->log();
  ASSERT_TRUE(db_->start()) << db_->log();
  for (int i = 0; i < kTables; ++i) EXPECT_EQ(countThroughTool("t" + std::to_string(i)), kRows + kLater);
}

}  // namespace
