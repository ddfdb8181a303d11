// The files a checkpoint removes while transactions are open: only those
// listed for removal before the first open transaction began. A file
// listed by a transaction still open may come back with its rollback,
// however many transactions began after it.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "RawClient.h"
#include "RequestBody.h"
#include "ShopTable.h"
#include "TestServer.h"

namespace {

using namespace shoptest;
namespace fs = std::filesystem;

// The names of schema "shop"'s files that begin with `prefix`.
std::set<std::string> filesOf(zftest::TestServer& server, std::string const& prefix) {
  std::set<std::string> names;
  for (auto const& e : fs::directory_iterator(server.dbase() + "/shop"))
    if (e.path().filename().string().rfind(prefix, 0) == 0) names.insert(e.path().filename().string());
  return names;
}

// The records of table T for `x` found by key 10..80, or -1 when the table
// cannot be attached.
int32_t rowsFound(zftest::RawClient& x) {
  int32_t const t = attachShopTable(x);
  if (t <= 0) return -1;
  int32_t found = 0;
  for (int32_t key = 10; key <= 80; key += 10) {
    zftest::RawReply const r = x.request(t, DBM_GETRECORD, getByKey(kExactKey, 0, key));
    if (r.ok && r.status == 0 && r.result > 0) ++found;
  }
  return found;
}

// A erases every record of T (its data file listed for removal, a fresh
// one made); B begins a transaction after; a checkpoint is taken with both
// open; A aborts: T has its old file and every record, at once and after a
// restart. (Taking the latest-begun open transaction for the first, the
// checkpoint removed T's old file.)
TEST(CheckpointFiles, AFileListedByAnOpenTransactionOutlivesACheckpointWhateverBeganAfter) {
  zftest::TestServer server("cpfiles", "");
  std::string const journal = server.dir().file("journal");
  fs::create_directories(journal);
  server.writeConfig("JournalDir\t" + journal + "\nCkPointFreq\t0\n");
  ASSERT_TRUE(server.start()) << server.log();
  zftest::RawClient a(server.serverId()), b(server.serverId()), c(server.serverId());
  for (zftest::RawClient* x : {&a, &b, &c}) ASSERT_EQ(x->connect().status, 0) << server.log();
  int32_t const tab = makeShopTable(a, 8);
  ASSERT_GT(tab, 0) << server.log();
  ASSERT_TRUE(a.request(kServerObject, DBM_CHECKPOINT, Body().w(0).words()).ok);
  std::set<std::string> const files = filesOf(server, "_t.");
  ASSERT_FALSE(files.empty());

  ASSERT_EQ(a.request(kServerObject, DBM_BEGTRANSACT, Body().w(0).words()).status, 0) << server.log();
  zftest::RawReply const clear = a.request(tab, DBM_CLEAR);
  ASSERT_TRUE(clear.ok && clear.status == 0) << clear.status << server.log();
  ASSERT_EQ(a.request(tab, DBM_CARDINAL).result, 0);
  ASSERT_EQ(b.request(kServerObject, DBM_BEGTRANSACT, Body().w(0).words()).status, 0) << server.log();
  zftest::RawReply const cp = c.request(kServerObject, DBM_CHECKPOINT, Body().w(0).words());
  ASSERT_TRUE(cp.ok && (cp.result & 8) != 0) << cp.result << server.log();
  std::set<std::string> const during = filesOf(server, "_t.");
  for (std::string const& f : files) EXPECT_EQ(during.count(f), 1u) << f << " removed by the checkpoint";
  ASSERT_EQ(a.request(kServerObject, DBM_ABORTTRANSACT).status, 0) << server.log();
  ASSERT_EQ(b.request(kServerObject, DBM_ENDTRANSACT, Body().w(1).words()).status, 0) << server.log();
  EXPECT_EQ(rowsFound(c), 8) << server.log();

  // With no transaction open, a checkpoint removes what is listed but
  // keeps the file T names again.
  ASSERT_TRUE(c.request(kServerObject, DBM_CHECKPOINT, Body().w(0).words()).ok);
  EXPECT_EQ(rowsFound(c), 8) << server.log();
  expectStopsVerified(server);
  ASSERT_TRUE(server.start()) << server.log();
  zftest::RawClient d(server.serverId());
  ASSERT_EQ(d.connect().status, 0) << server.log();
  EXPECT_EQ(rowsFound(d), 8) << server.log();
  expectStopsVerified(server);
}

}  // namespace
