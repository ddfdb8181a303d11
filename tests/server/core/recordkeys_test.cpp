// Records that are not the ones their index names: a 4 KB block of a data
// file copied over another, or swapped with it, while the server runs (a
// read then meets records whose keys are not the index's) or while it is
// down (its start finds them). No read serves a record under another
// record's key: the read is refused, naming the files, and the table is
// set aside; the other tables are served.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <zfound/Exception.h>
#include <zfound/MsgHeader.h>

#include "RawClient.h"
#include "RequestBody.h"
#include "ShopTable.h"
#include "TestServer.h"
#include "TestSupport.h"

namespace {

using namespace shoptest;
namespace fs = std::filesystem;

using zftest::readFile;
using zftest::writeFile;

// Copies 4 KB block `from` of the file over block `to`; with `swap`, block
// `to` goes to `from` too.
void moveBlock(std::string const& path, size_t from, size_t to, bool swap) {
  constexpr size_t kBlock = 4096;
  std::string bytes = readFile(path);
  ASSERT_LE((std::max(from, to) + 1) * kBlock, bytes.size());
  std::string const a = bytes.substr(from * kBlock, kBlock), b = bytes.substr(to * kBlock, kBlock);
  bytes.replace(to * kBlock, kBlock, a);
  if (swap) bytes.replace(from * kBlock, kBlock, b);
  writeFile(path, bytes);
}

// shop.T with kRows records (ids 10, 20, ...), in a cache much smaller
// than its data file, stopped cleanly.
class RecordKeys : public ::testing::Test {
protected:
  static constexpr int32_t kRows = 5000;

  void SetUp() override {
    ASSERT_TRUE(server.start()) << server.log();
    {
      zftest::RawClient a(server.serverId());
      ASSERT_EQ(a.connect().status, 0) << server.log();
      int32_t const t = makeShopTable(a, kRows);
      ASSERT_GT(t, 0) << server.log();
      ASSERT_EQ(a.request(t, DBM_CARDINAL).result, kRows) << server.log();
    }
    ASSERT_EQ(server.stop(), 0) << server.log();
    data = server.dbase() + "/shop/_t.tab";
  }

  // Reads every id by the primary key through client a (table tab): the
  // reads refused, and the ids served for another id (none may be).
  void readAll(zftest::RawClient& a, int32_t tab, int32_t& refused, std::vector<int32_t>& wrong) {
    refused = 0;
    for (int32_t id = 1; id <= kRows; ++id) {
      zftest::RawReply r = a.request(tab, DBM_GETRECORD, getByKey(kExactKey, 0, 10 * id));
      ASSERT_TRUE(r.ok) << server.log();
      if (r.status != 0) {
        EXPECT_EQ(std::abs(r.status), kExcInvalidData);
        ++refused;
      } else if (r.result == -1 || r.body.size() < 4 || int32_t(r.body[3]) != 10 * id) {
        wrong.push_back(10 * id);
      }
    }
  }

  // A new client's attach of shop.T: true when it is refused as damaged,
  // its text in `refusal`.
  bool attachRefused(std::string* refusal = nullptr) {
    zftest::RawClient c(server.serverId());
    if (c.connect().status != 0) return false;
    zftest::RawReply s = c.request(kServerObject, DBM_ATTACH, Body().w(16).w(0).w(0).s("shop").words());
    zftest::RawReply t = c.request(s.result, DBM_ATTACH, Body().w(32).w(0).w(0).s("T").w(0).words());
    if (refusal != nullptr)
      refusal->assign(reinterpret_cast<char const*>(t.body.data()), t.body.size() * sizeof(uint32_t));
    return t.ok && -t.status == kExcInvalidData;
  }

  // The start's verdict on a data file that lost records (`says` names how),
  // then -p's, then the rebuild refused: the table stays set aside, and
  // nothing advises a rebuild.
  void expectDataFileBlamed(std::string const& says) {
    ASSERT_TRUE(server.start()) << server.log();
    std::string refusal;
    EXPECT_TRUE(attachRefused(&refusal));
    EXPECT_NE(refusal.find("its data file _t.tab " + says), std::string::npos) << refusal;
    std::string const log = server.log();
    EXPECT_NE(log.find("put the table's own file back from a backup"), std::string::npos) << log;
    EXPECT_EQ(log.find("--rebuild-indexes shop.T"), std::string::npos) << log;
    EXPECT_EQ(server.stop(), 0) << server.log();
    zftest::RunResult check = server.run({"-f", "-p", server.name()});
    EXPECT_EQ(check.status, 1) << check.out << check.err;
    EXPECT_NE((check.out + check.err).find("_t.tab " + says), std::string::npos) << check.out << check.err;
    ASSERT_TRUE(server.start({"--rebuild-indexes", "shop.T"})) << server.log();
    EXPECT_TRUE(attachRefused());
    EXPECT_NE(server.log().find("The indexes of table shop.T could not be rebuilt"), std::string::npos) << server.log();
    EXPECT_EQ(server.stop(), 0) << server.log();
  }

  // Every row of shop.T for a new client; -1 when it is refused.
  int32_t rows() {
    zftest::RawClient c(server.serverId());
    if (c.connect().status != 0) return -2;
    int32_t const tab = attachShopTable(c);
    return tab > 0 ? c.request(tab, DBM_CARDINAL).result : -1;
  }

  zftest::TestServer server{"reckeys", "CacheSize\t64\n"};
  std::string data;
};

// The damage comes while the server runs, under pages it has not cached:
// reads that land on the moved records are refused, naming the index file,
// the record and both keys, and the table is set aside (said once). No read
// serves another id.
TEST_F(RecordKeys, AReadMeetingAnotherRecordsKeyIsRefusedAndSetsTheTableAside) {
  for (bool swap : {false, true}) {
    SCOPED_TRACE(swap ? "swapped" : "copied");
    size_t const before = server.log().size();
    ASSERT_TRUE(server.start()) << server.log();
    // Attached first: the start has judged the files whole by then.
    zftest::RawClient a(server.serverId());
    ASSERT_EQ(a.connect().status, 0) << server.log();
    int32_t const tab = attachShopTable(a);
    ASSERT_GT(tab, 0) << server.log();
    std::string const whole = readFile(data);
    ASSERT_NO_FATAL_FAILURE(moveBlock(data, 20, 40, swap));
    int32_t refused = 0;
    std::vector<int32_t> wrong;
    ASSERT_NO_FATAL_FAILURE(readAll(a, tab, refused, wrong));
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " ids served as another, the first " << wrong.front();
    EXPECT_GT(refused, 0);
    EXPECT_TRUE(attachRefused());
    std::string const log = server.log().substr(before);
    size_t const said = log.find("Table shop.T is damaged: its index " + server.name() + ".shop.T.pk (file " +
                                 server.dbase() + "/shop/_t.i00) names record");
    ASSERT_NE(said, std::string::npos) << log;
    EXPECT_EQ(log.find("Table shop.T is damaged", said + 1), std::string::npos) << log;
    server.kill();
    server.removeIpc();
    writeFile(data, whole);
  }
}

// The same damage while the server is down: the start's check of the
// table's files (every key against the record it names) finds it before
// anything is served, and blames the data file, since no index agrees with
// it; rebuilding the indexes from it is refused. Put back, it serves every
// row.
TEST_F(RecordKeys, MovedBlocksFoundAtTheStartBlameTheDataFile) {
  std::string const whole = readFile(data);
  for (bool swap : {false, true}) {
    SCOPED_TRACE(swap ? "swapped" : "copied");
    ASSERT_NO_FATAL_FAILURE(moveBlock(data, 20, 40, swap));
    // Said as records not its indexes', or (records read across their
    // bounds) not this table's.
    ASSERT_NO_FATAL_FAILURE(expectDataFileBlamed("does not hold the records"));
    writeFile(data, whole);
  }
  ASSERT_TRUE(server.start()) << server.log();
  EXPECT_EQ(rows(), kRows) << server.log();
  expectStopsVerified(server);
}

// A data file put back from an older copy, its indexes newer: they name
// records it does not hold. Rebuilding the indexes from it would serve the
// table without the rows added since, with nothing said: the start blames
// the data file and the rebuild is refused. The newer file put back serves
// every row.
TEST_F(RecordKeys, AnOlderDataFileIsNotRebuiltFrom) {
  std::string const older = readFile(data);
  ASSERT_TRUE(server.start()) << server.log();
  {
    zftest::RawClient a(server.serverId());
    ASSERT_EQ(a.connect().status, 0) << server.log();
    int32_t const tab = attachShopTable(a);
    ASSERT_GT(tab, 0) << server.log();
    for (int32_t id = kRows + 1; id <= kRows + 100; ++id)
      ASSERT_TRUE(a.send(tab, DBM_ADDRECORD,
                         Body().w(1).w(10 * id).s("n" + std::to_string(100 + id)).w(id).w(id).w(0).w(0).words()));
    ASSERT_EQ(a.request(tab, DBM_CARDINAL).result, kRows + 100) << server.log();
  }
  ASSERT_EQ(server.stop(), 0) << server.log();
  std::string const newer = readFile(data);
  writeFile(data, older);
  ASSERT_NO_FATAL_FAILURE(expectDataFileBlamed("is shorter or older than its indexes"));
  writeFile(data, newer);
  ASSERT_TRUE(server.start()) << server.log();
  EXPECT_EQ(rows(), kRows + 100) << server.log();
  expectStopsVerified(server);
}

}  // namespace
