// Records that are not the ones their index names: a 4 KB block of a data
// file copied over another, or swapped with it, while the server runs (a
// read then meets records whose keys are not the index's) or while it is
// down (its start finds them). No read serves a record under another
// record's key: the read is refused, naming the files, and the table is
// set aside; the other tables are served.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <zfound/Exception.h>
#include <zfound/MsgHeader.h>

#include "RawClient.h"
#include "RequestBody.h"
#include "ShopTable.h"
#include "TestServer.h"

namespace {

using namespace shoptest;
namespace fs = std::filesystem;

std::string readFile(std::string const& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void writeFile(std::string const& path, std::string const& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), std::streamsize(bytes.size()));
}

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

  // A new client's attach of shop.T: true when it is refused as damaged.
  bool attachRefused() {
    zftest::RawClient c(server.serverId());
    if (c.connect().status != 0) return false;
    zftest::RawReply s = c.request(kServerObject, DBM_ATTACH, Body().w(16).w(0).w(0).s("shop").words());
    zftest::RawReply t = c.request(s.result, DBM_ATTACH, Body().w(32).w(0).w(0).s("T").w(0).words());
    return t.ok && -t.status == kExcInvalidData;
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

}  // namespace
