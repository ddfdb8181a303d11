// A running server over damaged table and catalog files: a schema whose
// catalog file was cut or overwritten, a table's data or index file cut,
// damaged or another table's. Damage is refused by name (the file, and
// what repairs it), nothing of a damaged schema or table is deleted or
// written, and a schema whose files only an interrupted checkpoint wrote
// is not taken for a damaged one.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <svcatalog/SvField.h>
#include <zfound/Exception.h>
#include <zfound/MsgHeader.h>
#include <zfound/Portable.h>
#include <zfound/Time.h>
#include <zfound/TimeStamp.h>

#include "RawClient.h"
#include "RequestBody.h"
#include "ShopTable.h"
#include "TestServer.h"

namespace {

using namespace shoptest;
namespace fs = std::filesystem;
using zftest::readFile;
using zftest::writeFile;

// Starts `server`, makes schema "shop" with `rows` records (ShopTable.h)
// and stops it (call under ASSERT_NO_FATAL_FAILURE).
void makeShopAndStop(zftest::TestServer& server, int32_t rows) {
  ASSERT_TRUE(server.start()) << server.log();
  {
    zftest::RawClient a(server.serverId());
    ASSERT_EQ(a.connect().status, 0) << server.log();
    ASSERT_GT(makeShopTable(a, rows), 0) << server.log();
  }
  ASSERT_EQ(server.stop(), 0) << server.log();
}

// A catalog file cut to half its size: the schema is refused with an error
// that says it is damaged and names the file; nothing of it is deleted, and
// once the file is whole again every row is there.
TEST(CatalogDamage, ACatalogFileCutShortIsRefusedAndKept) {
  zftest::TestServer server("catcut");
  ASSERT_NO_FATAL_FAILURE(makeShopAndStop(server, 300));
  std::string const dir = server.dbase() + "/shop";
  std::map<std::string, std::string> before;
  for (auto const& e : fs::directory_iterator(dir)) before[e.path().filename().string()] = readFile(e.path().string());
  for (char const* file : {"$class.tab", "$member.tab", "$mimembr.tab"}) {
    std::string const whole = before.at(file);
    writeFile(dir + "/" + file, whole.substr(0, whole.size() / 2));
    ASSERT_TRUE(server.start()) << file << server.log();
    zftest::RawClient a(server.serverId());
    ASSERT_EQ(a.connect().status, 0) << server.log();
    zftest::RawReply r = a.request(kServerObject, DBM_ATTACH, Body().w(16).w(0).w(0).s("shop").words());
    ASSERT_TRUE(r.ok) << file << server.log();
    EXPECT_EQ(-r.status, kExcInvalidData) << file;
    EXPECT_NE(server.log().find(file), std::string::npos) << file << server.log();
    EXPECT_EQ(server.log().find("_t.tab"), std::string::npos) << file << server.log();
    EXPECT_EQ(server.stop(), 0) << server.log();
    for (auto const& [name, bytes] : before) {
      if (name == file) continue;
      EXPECT_EQ(readFile(dir + "/" + name), bytes) << file << ": " << name << " changed";
    }
    writeFile(dir + "/" + file, whole);
  }
  ASSERT_TRUE(server.start()) << server.log();
  EXPECT_EQ(shopRows(server), 300) << server.log();
  EXPECT_EQ(server.stop(), 0) << server.log();
}

// The first 4 KB of a catalog index file overwritten (zeros, a pattern,
// noise): the schema is refused naming the file (never served as a schema
// without tables), no file of it is taken for a stray one, and once the
// file is put back every row is there.
TEST(CatalogDamage, AnOverwrittenCatalogIndexRefusesTheSchemaByName) {
  zftest::TestServer server("catidx");
  ASSERT_NO_FATAL_FAILURE(makeShopAndStop(server, 300));
  std::string const path = server.dbase() + "/shop/$member.i00";
  std::string const whole = readFile(path);
  ASSERT_GE(whole.size(), 4096u);
  std::string noise(4096, '\0');
  uint32_t x = 12345;
  for (char& c : noise) c = char((x = x * 1103515245u + 12345u) >> 24);
  for (std::string const& head : {std::string(4096, '\0'), std::string(4096, '\xA5'), noise}) {
    SCOPED_TRACE(int(uint8_t(head[0])));
    writeFile(path, head + whole.substr(4096));
    size_t const logged = server.log().size();
    ASSERT_TRUE(server.start()) << server.log();
    zftest::RawClient a(server.serverId());
    ASSERT_EQ(a.connect().status, 0) << server.log();
    zftest::RawReply r = a.request(kServerObject, DBM_ATTACH, Body().w(16).w(0).w(0).s("shop").words());
    ASSERT_TRUE(r.ok) << server.log();
    EXPECT_EQ(-r.status, kExcInvalidData);
    std::string const said(reinterpret_cast<char const*>(r.body.data()), r.body.size() * sizeof(uint32_t));
    EXPECT_NE(said.find("$member.i00"), std::string::npos) << said;
    std::string const log = server.log().substr(logged);
    EXPECT_NE(log.find("$member.i00"), std::string::npos) << log;
    EXPECT_EQ(log.find("belongs to no table"), std::string::npos) << log;
    EXPECT_EQ(server.stop(), 0) << server.log();
  }
  writeFile(path, whole);
  ASSERT_TRUE(server.start()) << server.log();
  EXPECT_EQ(shopRows(server), 300) << server.log();
  EXPECT_EQ(server.stop(), 0) << server.log();
}

// The files of schema "shop" (ShopTable.h) and of its second table "U"
// (one number, its key), as they are on disk.
class TableDamage : public ::testing::Test {
protected:
  static constexpr int32_t kRowsT = 600;
  static constexpr int32_t kRowsU = 40;

  void SetUp() override {
    ASSERT_TRUE(server.start()) << server.log();
    zftest::RawClient a(server.serverId());
    ASSERT_EQ(a.connect().status, 0) << server.log();
    int32_t schema = 0;
    ASSERT_GT(makeShopTable(a, kRowsT, &schema), 0) << server.log();
    Body table;
    table.w(32).w(0).w(1).s("U").s("").w(0).w(0).w(1);
    field(table, "k", SvField::INT, 0, 1);
    zftest::RawReply r = a.request(schema, DBM_ATTACH, table.words());
    ASSERT_EQ(r.status, 0) << server.log();
    int32_t const u = r.result;
    ASSERT_EQ(a.request(u, DBM_CREATE, Body().s("byk").w(0).w(1).w(0).w(0).w(0).w(0).words()).status, 0);
    for (int32_t k = 1; k <= kRowsU; ++k) ASSERT_TRUE(a.send(u, DBM_ADDRECORD, Body().w(1).w(k).words()));
    ASSERT_EQ(a.request(u, DBM_CARDINAL).result, kRowsU) << server.log();
    ASSERT_EQ(server.stop(), 0) << server.log();
    dir = server.dbase() + "/shop";
    for (auto const& e : fs::directory_iterator(dir)) {
      std::string const name = e.path().filename().string();
      if (name.rfind("_t.", 0) == 0) filesOfT.push_back(name);
    }
    std::sort(filesOfT.begin(), filesOfT.end());
    ASSERT_EQ(filesOfT.size(), 3u);  // _t.i00, _t.i01, _t.tab
  }

  // The record count of `table` for a new client: -1 when the attach is
  // refused, its error text in `refusal`.
  int32_t count(char const* table, std::string* refusal = nullptr) {
    zftest::RawClient c(server.serverId());
    if (c.connect().status != 0) return -2;
    zftest::RawReply s = c.request(kServerObject, DBM_ATTACH, Body().w(16).w(0).w(0).s("shop").words());
    if (s.status != 0) return -2;
    zftest::RawReply t = c.request(s.result, DBM_ATTACH, Body().w(32).w(0).w(0).s(table).w(0).words());
    if (t.status != 0) {
      EXPECT_EQ(-t.status, kExcInvalidData) << table;
      if (refusal != nullptr)
        refusal->assign(reinterpret_cast<char const*>(t.body.data()), t.body.size() * sizeof(uint32_t));
      return -1;
    }
    return c.request(t.result, DBM_CARDINAL).result;
  }

  // Started again, both tables serve every row of their own; the stop and
  // -p then find nothing wrong.
  void expectServedWhole() {
    ASSERT_TRUE(server.start()) << server.log();
    EXPECT_EQ(count("T"), kRowsT) << server.log();
    EXPECT_EQ(count("U"), kRowsU) << server.log();
    expectStopsVerified(server);
  }

  // Gives the server a journal (added to what it wrote: its schema list
  // among it) with no timed checkpoints; its directory.
  std::string journalled() {
    std::string const journalDir = server.dir().file("journal");
    fs::create_directories(journalDir);
    writeFile(server.configFile(), readFile(server.configFile()) + "JournalDir\t" + journalDir + "\nCkPointFreq\t0\n");
    return journalDir;
  }

  zftest::TestServer server{"tabcut"};
  std::string dir;
  std::vector<std::string> filesOfT;
};

// A table's data or index file cut to half its length while the server was
// down: that table is refused by name (the file, and what to do), the other
// table of the schema is served, the cut file is left as it is, and `-p`
// reports it. A cut index is rebuilt from the records by --rebuild-indexes;
// a cut data file is not (its records are lost), and once it is put back
// every row is there.
TEST_F(TableDamage, AFileCutShortSetsItsTableAsideByName) {
  // The data file first: the index rebuild gives the table new index files.
  for (std::string const& file : {std::string("_t.tab"), filesOfT[1]}) {
    SCOPED_TRACE(file);
    bool const data = file == "_t.tab";
    std::string const path = dir + "/" + file;
    std::string const whole = readFile(path);
    std::string const cut = whole.substr(0, whole.size() / 2);
    writeFile(path, cut);
    ASSERT_TRUE(server.start()) << server.log();
    std::string refusal;
    EXPECT_EQ(count("T", &refusal), -1) << server.log();
    EXPECT_NE(refusal.find(file + " is cut short"), std::string::npos) << refusal;
    EXPECT_EQ(count("U"), kRowsU) << server.log();
    std::string const log = server.log();
    EXPECT_NE(log.find("Table shop.T is damaged: its"), std::string::npos) << log;
    EXPECT_NE(log.find(path + " is cut short"), std::string::npos) << log;
    EXPECT_NE(log.find(data ? "put the file back from a backup" : "--rebuild-indexes shop.T"), std::string::npos)
        << log;
    EXPECT_EQ(server.stop(), 0) << server.log();
    EXPECT_EQ(readFile(path), cut) << "the cut file was written";
    zftest::RunResult check = server.run({"-f", "-p", server.name()});
    EXPECT_EQ(check.status, 1) << check.out << check.err;

    ASSERT_TRUE(server.start({"--rebuild-indexes", "shop.T"})) << server.log();
    EXPECT_EQ(count("T"), data ? -1 : kRowsT) << server.log();
    char const* const said = data
                                 ? "The indexes of table shop.T could not be rebuilt: its data file _t.tab is cut short"
                                 : "The indexes of table shop.T were rebuilt";
    EXPECT_NE(server.log().find(said), std::string::npos) << server.log();
    EXPECT_EQ(server.stop(), 0) << server.log();
    if (data) writeFile(path, whole);
  }
  expectServedWhole();
}

// A data file whose header block is damaged while the server was down
// (its two halves exchanged, or its first 4 KB overwritten with ones): its
// header holds numbers no file can hold and says nothing of its records. The table stays known and is
// refused naming the file and what is wrong (not as "no such table"), the
// other table is served, -p -e 1 reports it, its indexes are not rebuilt
// from it, nothing is written into it, and once it is put back every row
// is there.
TEST_F(TableDamage, ADataFileWithADamagedHeaderSetsItsTableAsideByName) {
  std::string const path = dir + "/_t.tab";
  std::string const whole = readFile(path);
  constexpr size_t kBlock = 4096;
  ASSERT_GE(whole.size(), 2 * kBlock);
  std::pair<char const*, std::string> const cases[] = {
      {"halves exchanged", whole.substr(whole.size() / 2) + whole.substr(0, whole.size() / 2)},
      {"first block overwritten", std::string(kBlock, '\xff') + whole.substr(kBlock)},
  };
  // With data versions kept, a new version writes its page into every
  // served table's files, never into those of a table set aside.
  writeFile(server.configFile(), readFile(server.configFile()) + "HandleVersions\ton\n");
  for (auto const& [shape, damaged] : cases) {
    SCOPED_TRACE(shape);
    writeFile(path, damaged);
    ASSERT_TRUE(server.start()) << server.log();
    std::string refusal;
    EXPECT_EQ(count("T", &refusal), -1) << server.log();
    EXPECT_NE(refusal.find("its data file _t.tab has a damaged header"), std::string::npos) << refusal;
    {
      zftest::RawClient a(server.serverId());
      ASSERT_EQ(a.connect().status, 0) << server.log();
      EXPECT_GT(a.request(kServerObject, DBM_NEWVERSION).result, 0) << server.log();
    }
    EXPECT_EQ(count("U"), kRowsU) << server.log();
    std::string const log = server.log();
    EXPECT_NE(log.find("Table shop.T is damaged: its data file " + path + " has a damaged header"), std::string::npos)
        << log;
    EXPECT_NE(log.find("put the table's own file back from a backup"), std::string::npos) << log;
    EXPECT_EQ(server.stop(), 0) << server.log();
    zftest::RunResult check = server.run({"-f", "-p", "-e", "1", server.name()});
    EXPECT_EQ(check.status, 1) << check.out << check.err;

    ASSERT_TRUE(server.start({"--rebuild-indexes", "shop.T"})) << server.log();
    EXPECT_EQ(count("T"), -1) << server.log();
    EXPECT_NE(server.log().find("The indexes of table shop.T could not be rebuilt: its data file _t.tab has a "
                                "damaged header"),
              std::string::npos)
        << server.log();
    EXPECT_EQ(server.stop(), 0) << server.log();
    EXPECT_TRUE(readFile(path) == damaged) << "the damaged file was written";
  }
  writeFile(path, whole);
  expectServedWhole();
}

// An index file damaged in its middle while the server was down (bytes
// inverted, or zeroed), with every count and header intact: the start
// finds it before anything is served. T is refused naming the index file,
// U is served, -p -e 1 reports it, no read of T can loop or pass keys over,
// and the indexes rebuilt from the records serve every row again.
TEST_F(TableDamage, AnIndexDamagedInItsMiddleSetsItsTableAsideByName) {
  struct Damage {
    char const* name;
    size_t length;
    char (*byte)(char);
  } const damages[] = {
      {"64 bytes inverted", 64, [](char c) { return char(~c); }},
      {"512 zero bytes", 512, [](char) { return char(0); }},
  };
  std::string const file = filesOfT[0];  // _t.i00, the primary index
  std::string const path = dir + "/" + file;
  std::string const whole = readFile(path);
  auto damage = [&](Damage const& d) {
    std::string bytes = whole;
    for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + d.length; ++i) bytes[i] = d.byte(bytes[i]);
    writeFile(path, bytes);
  };
  ASSERT_GT(whole.size(), 2 * damages[1].length);
  for (Damage const& d : damages) {
    SCOPED_TRACE(d.name);
    damage(d);
    ASSERT_TRUE(server.start()) << server.log();
    std::string refusal;
    EXPECT_EQ(count("T", &refusal), -1) << server.log();
    EXPECT_NE(refusal.find("its index file " + file), std::string::npos) << refusal;
    EXPECT_EQ(count("U"), kRowsU) << server.log();
    EXPECT_NE(server.log().find("Table shop.T is damaged: its index file " + path), std::string::npos) << server.log();
    EXPECT_EQ(server.stop(), 0) << server.log();
    zftest::RunResult check = server.run({"-f", "-p", "-e", "1", server.name()});
    EXPECT_EQ(check.status, 1) << check.out << check.err;
  }
  // The rebuild gives the table new index files from its records.
  ASSERT_TRUE(server.start({"--rebuild-indexes", "shop.T"})) << server.log();
  EXPECT_EQ(count("T"), kRowsT) << server.log();
  EXPECT_EQ(server.stop(), 0) << server.log();
  ASSERT_TRUE(server.start()) << server.log();
  EXPECT_EQ(count("T"), kRowsT) << server.log();
  expectStopsVerified(server);
}

// T's record of key 3000 made to hold the key 3010 while the server was
// down, stamped after the checkpoint (so the start's check passes it over):
// a new definition of T with a shorter name field, which no stored name
// is longer than, walks T's records by the key and stops on that record.
// The walk did not see every record, so the shortening is refused; T is
// set aside naming the record, and its records are left as they are.
TEST_F(TableDamage, AShorteningWhoseWalkStopsOnARecordOfAnotherKeyIsRefused) {
  std::string const path = dir + "/_t.tab";
  std::string const whole = readFile(path);
  size_t const name = whole.find(std::string("n400\0", 5));
  ASSERT_NE(name, std::string::npos);
  ASSERT_EQ(beWord(whole, name - 4), int32_t(3000u ^ 0x80000000u));
  std::string const damaged = rekeyedLater(whole, name - 4, 3010);
  writeFile(path, damaged);
  ASSERT_TRUE(server.start()) << server.log();
  {
    zftest::RawClient a(server.serverId());
    ASSERT_EQ(a.connect().status, 0) << server.log();
    zftest::RawReply s = a.request(kServerObject, DBM_ATTACH, Body().w(16).w(0).w(0).s("shop").words());
    ASSERT_EQ(s.status, 0) << server.log();
    int32_t const t = attachShopTable(a);
    ASSERT_GT(t, 0) << server.log();
    Body table;
    table.w(32).w(0).w(1).s("T2").s("").w(0).w(0).w(3);
    field(table, "id", SvField::INT, 0, 1);
    field(table, "name", SvField::STRING, 4, 1);
    field(table, "vals", SvField::INT, 0, 4);
    zftest::RawReply r = a.request(s.result, DBM_ATTACH, table.words());
    ASSERT_EQ(r.status, 0) << server.log();
    int32_t const to = r.result;
    ASSERT_EQ(a.request(to, DBM_CREATE, Body().s("pk").w(0).w(1).w(0).w(0).w(0).w(0).words()).status, 0);
    r = a.request(to, DBM_ALTER, Body().w(t).w(0).words());
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(-r.status, kExcCantConvertTable) << server.log();
    std::string const said(reinterpret_cast<char const*>(r.body.data()), r.body.size() * sizeof(uint32_t));
    EXPECT_NE(said.find("Table T: field name becomes shorter"), std::string::npos) << said;
  }
  std::string refusal;
  EXPECT_EQ(count("T", &refusal), -1) << server.log();
  EXPECT_NE(refusal.find("names record"), std::string::npos) << refusal;
  EXPECT_NE(server.log().find("Table shop.T is damaged: its index " + server.name() + ".shop.T.pk (file " + dir +
                              "/_t.i00) names record"),
            std::string::npos)
      << server.log();
  EXPECT_EQ(server.stop(), 0) << server.log();
  // Its records are as they were (a start and a stop write the header).
  size_t const first = damaged.find(std::string("n101\0", 5)) - 4 - 20;
  EXPECT_TRUE(readFile(path).substr(first) == damaged.substr(first)) << "the records were written";
}

// The same for a number field: table N (id, its key; amount, a number of 6
// digits, every value 0) with the record of key 30 made to hold 35, stamped
// after the checkpoint. A definition of N whose amount has 3 digits, which
// no stored value exceeds, walks N's records by the key and stops on that
// record: the shortening is refused and N is set aside naming the record.
TEST_F(TableDamage, ANumberShorteningWhoseWalkStopsOnARecordOfAnotherKeyIsRefused) {
  auto define = [](char const* name, int32_t digits) {
    Body table;
    table.w(32).w(0).w(1).s(name).s("").w(0).w(0).w(2);
    field(table, "id", SvField::INT, 0, 1);
    field(table, "amount", SvField::NUM, digits, 1);
    return table.words();
  };
  auto attachShop = [](zftest::RawClient& a) {
    return a.request(kServerObject, DBM_ATTACH, Body().w(16).w(0).w(0).s("shop").words()).result;
  };
  ASSERT_TRUE(server.start()) << server.log();
  {
    zftest::RawClient a(server.serverId());
    ASSERT_EQ(a.connect().status, 0) << server.log();
    zftest::RawReply r = a.request(attachShop(a), DBM_ATTACH, define("N", 6));
    ASSERT_EQ(r.status, 0) << server.log();
    ASSERT_EQ(a.request(r.result, DBM_CREATE, Body().s("pk").w(0).w(1).w(0).w(0).w(0).w(0).words()).status, 0);
    for (int32_t k = 1; k <= 40; ++k) ASSERT_TRUE(a.send(r.result, DBM_ADDRECORD, Body().w(1).w(10 * k).w(0).words()));
    ASSERT_EQ(a.request(r.result, DBM_CARDINAL).result, 40) << server.log();
  }
  ASSERT_EQ(server.stop(), 0) << server.log();
  std::string const path = dir + "/_n.tab";
  std::string const whole = readFile(path);
  size_t const key = whole.find(std::string("\x80\x00\x00\x1e", 4));
  ASSERT_NE(key, std::string::npos);
  std::string const damaged = rekeyedLater(whole, key, 35);
  writeFile(path, damaged);
  ASSERT_TRUE(server.start()) << server.log();
  {
    zftest::RawClient a(server.serverId());
    ASSERT_EQ(a.connect().status, 0) << server.log();
    int32_t const schema = attachShop(a);
    zftest::RawReply n = a.request(schema, DBM_ATTACH, Body().w(32).w(0).w(0).s("N").w(0).words());
    ASSERT_EQ(n.status, 0) << server.log();
    zftest::RawReply r = a.request(schema, DBM_ATTACH, define("N2", 3));
    ASSERT_EQ(r.status, 0) << server.log();
    ASSERT_EQ(a.request(r.result, DBM_CREATE, Body().s("pk").w(0).w(1).w(0).w(0).w(0).w(0).words()).status, 0);
    r = a.request(r.result, DBM_ALTER, Body().w(n.result).w(0).words());
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(-r.status, kExcCantConvertTable) << server.log();
    std::string const said(reinterpret_cast<char const*>(r.body.data()), r.body.size() * sizeof(uint32_t));
    EXPECT_NE(said.find("Table N: field amount becomes shorter"), std::string::npos) << said;
  }
  std::string refusal;
  EXPECT_EQ(count("N", &refusal), -1) << server.log();
  EXPECT_NE(refusal.find("names record"), std::string::npos) << refusal;
  EXPECT_EQ(server.stop(), 0) << server.log();
}

// Two tables' files swapped while the server was down: their data files
// (T's rows are longer than U's), or their data files and primary indexes.
// Each table is refused naming its data file as holding another table's
// records (not as cut short, though U's file is shorter than T's rows
// need), -p -e 1 reports them, and once the files are back in place every
// row of both is served.
TEST_F(TableDamage, FilesOfAnotherTableAreRefusedByName) {
  std::vector<std::pair<std::string, std::string>> const dataFiles = {{"_t.tab", "_u.tab"}};
  std::vector<std::pair<std::string, std::string>> const dataAndIndex = {{"_t.tab", "_u.tab"}, {filesOfT[0], "_u.i00"}};
  auto swap = [&](std::vector<std::pair<std::string, std::string>> const& files) {
    for (auto const& [a, b] : files) {
      fs::rename(dir + "/" + a, dir + "/swap.tmp");
      fs::rename(dir + "/" + b, dir + "/" + a);
      fs::rename(dir + "/swap.tmp", dir + "/" + b);
    }
  };
  ASSERT_TRUE(fs::exists(dir + "/_u.i00"));
  for (auto const* files : {&dataFiles, &dataAndIndex}) {
    SCOPED_TRACE(files->size());
    swap(*files);
    ASSERT_TRUE(server.start()) << server.log();
    for (char const* table : {"T", "U"}) {
      std::string refusal;
      EXPECT_EQ(count(table, &refusal), -1) << table << server.log();
      std::string const data = std::string("_") + char(std::tolower(table[0])) + ".tab";
      EXPECT_NE(refusal.find("its data file " + data + " does not hold the records of this table"), std::string::npos)
          << refusal;
    }
    std::string const log = server.log();
    EXPECT_EQ(log.find("cut short"), std::string::npos) << log;
    EXPECT_NE(log.find("Table shop.U is damaged: its data file " + dir + "/_u.tab does not hold"), std::string::npos)
        << log;
    EXPECT_EQ(server.stop(), 0) << server.log();
    zftest::RunResult check = server.run({"-f", "-p", "-e", "1", server.name()});
    EXPECT_EQ(check.status, 1) << check.out << check.err;
    swap(*files);
  }
  expectServedWhole();
}

// Two tables' primary index files swapped while the server was down (each
// keyed on one number, so each header fits the other table): each index is
// sound in itself but names records whose keys are not its own. Each table
// is refused naming its index file as not matching its data file, and
// once the files are back every row of both is served.
TEST_F(TableDamage, AnIndexFileOfAnotherTableIsRefusedByName) {
  std::string const ofT = filesOfT[0], ofU = "_u.i00";
  auto swap = [&] {
    fs::rename(dir + "/" + ofT, dir + "/swap.tmp");
    fs::rename(dir + "/" + ofU, dir + "/" + ofT);
    fs::rename(dir + "/swap.tmp", dir + "/" + ofU);
  };
  ASSERT_TRUE(fs::exists(dir + "/" + ofU));
  swap();
  ASSERT_TRUE(server.start()) << server.log();
  for (auto const& [table, index, data] :
       {std::tuple<char const*, std::string, std::string>{"T", ofT, "_t.tab"}, {"U", ofU, "_u.tab"}}) {
    std::string refusal;
    EXPECT_EQ(count(table, &refusal), -1) << table << server.log();
    EXPECT_NE(refusal.find("its index file " + index + " does not match the records of its data file " + data),
              std::string::npos)
        << refusal;
  }
  EXPECT_NE(server.log().find(dir + "/" + ofT + " does not match"), std::string::npos) << server.log();
  EXPECT_EQ(server.stop(), 0) << server.log();
  swap();
  expectServedWhole();
}

// A table's data or index file cut short after a crash, while the journal
// holds a committed transaction that changed it and the other table since
// the last checkpoint. Serving the other table would take a checkpoint past
// the journal's changes to the damaged one, and lose them: the start stops
// before anything is written (the cut file is left as it is), naming the
// file, the journal's place and what to do. Done as it says (the data file
// put back, or the indexes rebuilt, which comes before the replay), every
// committed row of both tables is served.
TEST_F(TableDamage, RecoveryWritesNothingIntoACutFile) {
  std::string const journalDir = journalled();
  ASSERT_TRUE(server.start()) << server.log();
  {
    zftest::RawClient a(server.serverId());
    ASSERT_EQ(a.connect().status, 0) << server.log();
    int32_t const t = attachShopTable(a);
    ASSERT_GT(t, 0) << server.log();
    zftest::RawReply s = a.request(kServerObject, DBM_ATTACH, Body().w(16).w(0).w(0).s("shop").words());
    zftest::RawReply u = a.request(s.result, DBM_ATTACH, Body().w(32).w(0).w(0).s("U").w(0).words());
    ASSERT_EQ(u.status, 0) << server.log();
    // One transaction, its end synced to the journal.
    ASSERT_EQ(a.request(kServerObject, DBM_BEGTRANSACT, Body().w(0).words()).status, 0) << server.log();
    for (int32_t id = kRowsT + 1; id <= kRowsT + 20; ++id) {
      std::string const name = "n" + std::to_string(100 + id);
      ASSERT_TRUE(a.send(t, DBM_ADDRECORD, Body().w(1).w(id * 10).s(name).w(id).w(id).w(id + 1).w(0).words()));
      ASSERT_TRUE(a.send(u.result, DBM_ADDRECORD, Body().w(1).w(id).words()));
    }
    ASSERT_EQ(a.request(kServerObject, DBM_ENDTRANSACT, Body().w(1).words()).status, 0) << server.log();
    ASSERT_EQ(a.request(u.result, DBM_CARDINAL).result, kRowsU + 20) << server.log();
  }
  server.kill();
  server.removeIpc();
  // The files as the kill left them, put back for each case.
  std::string const killed = server.dir().file("killed");
  std::vector<std::string> const kept = {dir, journalDir, server.stateFile()};
  for (size_t i = 0; i < kept.size(); ++i) fs::copy(kept[i], killed + std::to_string(i), fs::copy_options::recursive);
  for (std::string const& file : {std::string("_t.tab"), filesOfT[0]}) {
    SCOPED_TRACE(file);
    bool const data = file == "_t.tab";
    for (size_t i = 0; i < kept.size(); ++i) {
      fs::remove_all(kept[i]);
      fs::copy(killed + std::to_string(i), kept[i], fs::copy_options::recursive);
    }
    std::string const path = dir + "/" + file;
    std::string const whole = readFile(path);
    std::string const cut = whole.substr(0, whole.size() / 2);
    writeFile(path, cut);
    zftest::RunResult r = server.run({"-f", server.name()});
    std::string const said = r.out + r.err;
    EXPECT_EQ(r.status, 1) << said;
    EXPECT_NE(said.find(file + " is cut short; "), std::string::npos) << said;
    EXPECT_NE(said.find("the journal holds committed changes to it (journal file rlog"), std::string::npos) << said;
    EXPECT_NE(said.find(data ? "Put the table's own file back" : "--rebuild-indexes shop.T"), std::string::npos)
        << said;
    EXPECT_EQ(readFile(path), cut) << "the cut file was written";
    server.removeIpc();
    if (data) writeFile(path, whole);
    ASSERT_TRUE(
        server.start(data ? std::vector<std::string>{} : std::vector<std::string>{"--rebuild-indexes", "shop.T"}))
        << server.log();
    EXPECT_EQ(count("T"), kRowsT + 20) << server.log();
    EXPECT_EQ(count("U"), kRowsU + 20) << server.log();
    expectStopsVerified(server);
  }
}

// A transaction that changed a table and was rolled back leaves no
// committed change of it in the journal: with the table's data file cut
// short, the start sets it aside and serves the other table with what a
// later transaction of the same client committed to it.
TEST_F(TableDamage, AChangeRolledBackOfACutTableDoesNotStopTheStart) {
  journalled();
  ASSERT_TRUE(server.start()) << server.log();
  {
    zftest::RawClient a(server.serverId());
    ASSERT_EQ(a.connect().status, 0) << server.log();
    int32_t const t = attachShopTable(a);
    ASSERT_GT(t, 0) << server.log();
    zftest::RawReply s = a.request(kServerObject, DBM_ATTACH, Body().w(16).w(0).w(0).s("shop").words());
    zftest::RawReply u = a.request(s.result, DBM_ATTACH, Body().w(32).w(0).w(0).s("U").w(0).words());
    ASSERT_EQ(u.status, 0) << server.log();
    ASSERT_EQ(a.request(kServerObject, DBM_BEGTRANSACT, Body().w(0).words()).status, 0) << server.log();
    ASSERT_TRUE(a.send(t, DBM_ADDRECORD, Body().w(1).w(99990).s("n99999").w(1).w(1).w(2).w(0).words()));
    ASSERT_EQ(a.request(kServerObject, DBM_ABORTTRANSACT).status, 0) << server.log();
    ASSERT_EQ(a.request(kServerObject, DBM_BEGTRANSACT, Body().w(0).words()).status, 0) << server.log();
    for (int32_t k = kRowsU + 1; k <= kRowsU + 20; ++k)
      ASSERT_TRUE(a.send(u.result, DBM_ADDRECORD, Body().w(1).w(k).words()));
    ASSERT_EQ(a.request(kServerObject, DBM_ENDTRANSACT, Body().w(1).words()).status, 0) << server.log();
  }
  server.kill();
  server.removeIpc();
  std::string const path = dir + "/_t.tab";
  std::string const whole = readFile(path);
  writeFile(path, whole.substr(0, whole.size() / 2));
  ASSERT_TRUE(server.start()) << server.log();
  EXPECT_EQ(count("T"), -1) << server.log();
  EXPECT_EQ(count("U"), kRowsU + 20) << server.log();
  EXPECT_EQ(server.stop(), 0) << server.log();
}

// A data version reserves a page's worth of records for its header page,
// of which only the header (1 KB) is written: with pages of 4 KB a file
// whose last records are such a reservation ends before their slots and is
// whole all the same.
TEST(VersionPages, AReservationIsNoCutFile) {
  zftest::TestServer server("tabvers", "HandleVersions\ton\nCachePageSize\t4\n");
  ASSERT_TRUE(server.start()) << server.log();
  {
    zftest::RawClient a(server.serverId());
    ASSERT_EQ(a.connect().status, 0) << server.log();
    ASSERT_GT(makeShopTable(a, 30), 0) << server.log();
    ASSERT_EQ(a.request(kServerObject, DBM_NEWVERSION).result, 1) << server.log();
  }
  ASSERT_EQ(server.stop(), 0) << server.log();
  ASSERT_TRUE(server.start()) << server.log();
  EXPECT_EQ(shopRows(server), 30) << server.log();
  EXPECT_EQ(server.log().find("is damaged"), std::string::npos) << server.log();
  expectStopsVerified(server);
}

// A kill inside a checkpoint, after it stored the configuration (which
// names a schema made since the last checkpoint) and before the state file
// recorded it, leaves every file as the checkpoint wrote it and the state
// file as it was. The schema's empty catalog table then holds only the
// header copy that checkpoint wrote, and the copy the restart reads lies
// past its end: a file never recorded, not one cut short. The restart
// redoes the schema from the journal, with its rows. The kill is made
// exact by putting the state file back as it was before the checkpoint;
// a round with one checkpoint more puts the header copies the other way.
// A kill between storing the configuration and storing the layout leaves
// the layout file as it was too: the schema is configured but has no
// layout entries, and its replayed making gives them back without naming
// it in the configuration a second time.
TEST(CatalogDamage, AKillBeforeTheStateFileRecordsANewSchemaLosesNothing) {
  struct Case {
    int32_t extra;      // checkpoints taken before the schema is made
    bool layoutBefore;  // the layout file put back as before the checkpoint
  };
  for (Case const& k : {Case{0, false}, Case{1, false}, Case{0, true}, Case{1, true}}) {
    SCOPED_TRACE(std::to_string(k.extra) + (k.layoutBefore ? " layout before" : ""));
    zftest::TestServer server("cpkill");
    std::string const journalDir = server.dir().file("journal");
    fs::create_directories(journalDir);
    server.writeConfig("JournalDir\t" + journalDir + "\nCkPointFreq\t0\n");
    ASSERT_TRUE(server.start()) << server.log();
    zftest::RawClient a(server.serverId());
    ASSERT_EQ(a.connect().status, 0) << server.log();
    for (int32_t i = 0; i < k.extra; ++i) {
      ASSERT_EQ(a.request(kServerObject, DBM_CHECKPOINT, Body().w(0).words()).status, 0) << server.log();
    }
    std::string const layout = server.dir().file(server.name() + ".disks");
    std::string const before = readFile(server.stateFile()), layoutBefore = readFile(layout);
    ASSERT_FALSE(before.empty());
    ASSERT_GT(makeShopTable(a, 3), 0) << server.log();
    ASSERT_EQ(a.request(kServerObject, DBM_CHECKPOINT, Body().w(0).words()).status, 0) << server.log();
    server.kill();
    server.removeIpc();
    writeFile(server.stateFile(), before);
    if (k.layoutBefore) {
      ASSERT_EQ(layoutBefore.find("shop."), std::string::npos) << layoutBefore;
      writeFile(layout, layoutBefore);
    }

    ASSERT_TRUE(server.start()) << server.log();
    zftest::RawClient c(server.serverId());
    ASSERT_EQ(c.connect().status, 0) << server.log();
    int32_t const tab = attachShopTable(c);
    ASSERT_GT(tab, 0) << server.log();
    EXPECT_EQ(c.request(tab, DBM_CARDINAL).result, 3);
    EXPECT_EQ(server.log().find("does not read whole"), std::string::npos) << server.log();
    expectStopsVerified(server);
    std::string const config = readFile(server.configFile());
    size_t const first = config.find("shop:");
    ASSERT_NE(first, std::string::npos) << config;
    EXPECT_EQ(config.find("shop:", first + 1), std::string::npos) << config;
  }
}

// A file's header block damaged: its halves exchanged, or its first 4 KB
// overwritten with ones.
std::vector<std::pair<char const*, std::string>> headerDamages(std::string const& whole) {
  return {{"halves exchanged", whole.substr(whole.size() / 2) + whole.substr(0, whole.size() / 2)},
          {"first block overwritten", std::string(4096, '\xff') + (whole.size() > 4096 ? whole.substr(4096) : "")}};
}

// An index file of T, or a catalog file of the schema, whose header is
// damaged while the server was down: T (or the schema) is refused naming
// the file, U is served where its schema is, -p -e 1 reports an index,
// and nothing is written into the damaged file.
TEST_F(TableDamage, AnIndexOrCatalogFileWithADamagedHeaderIsRefusedByName) {
  for (std::string const& file : {filesOfT[0], filesOfT[1], std::string("$class.tab"), std::string("$member.i00")}) {
    bool const catalog = file[0] == '$';
    std::string const path = dir + "/" + file;
    std::string const whole = readFile(path);
    for (auto const& [shape, damaged] : headerDamages(whole)) {
      SCOPED_TRACE(file + ", " + shape);
      writeFile(path, damaged);
      ASSERT_TRUE(server.start()) << server.log();
      std::string refusal;
      EXPECT_EQ(count("T", &refusal), catalog ? -2 : -1) << server.log();
      EXPECT_EQ(count("U"), catalog ? -2 : kRowsU) << server.log();
      std::string const said = catalog ? "schema 'shop' is damaged: its catalog file " + file
                                       : "Table shop.T is damaged: its index file " + path + " has a damaged header";
      EXPECT_NE(server.log().find(said), std::string::npos) << server.log();
      EXPECT_EQ(server.stop(), 0) << server.log();
      EXPECT_TRUE(readFile(path) == damaged) << "the damaged file was written";
      if (!catalog) {
        zftest::RunResult check = server.run({"-f", "-p", "-e", "1", server.name()});
        EXPECT_EQ(check.status, 1) << check.out << check.err;
      }
      writeFile(path, whole);
    }
  }
  expectServedWhole();
}

// T's data or primary index file's header damaged after a crash, while the
// journal holds committed changes to T: the start stops naming the file
// and the journal's place, writes nothing into it, and once the file is
// put back every committed row is served.
TEST_F(TableDamage, ADamagedHeaderUnderCommittedChangesStopsTheStart) {
  std::string const journalDir = journalled();
  ASSERT_TRUE(server.start()) << server.log();
  {
    zftest::RawClient a(server.serverId());
    ASSERT_EQ(a.connect().status, 0) << server.log();
    int32_t const t = attachShopTable(a);
    ASSERT_GT(t, 0) << server.log();
    ASSERT_EQ(a.request(kServerObject, DBM_BEGTRANSACT, Body().w(0).words()).status, 0) << server.log();
    for (int32_t id = kRowsT + 1; id <= kRowsT + 20; ++id) {
      std::string const name = "n" + std::to_string(100 + id);
      ASSERT_TRUE(a.send(t, DBM_ADDRECORD, Body().w(1).w(id * 10).s(name).w(id).w(id).w(id + 1).w(0).words()));
    }
    ASSERT_EQ(a.request(kServerObject, DBM_ENDTRANSACT, Body().w(1).words()).status, 0) << server.log();
  }
  server.kill();
  server.removeIpc();
  std::string const killed = server.dir().file("killed");
  std::vector<std::string> const kept = {dir, journalDir, server.stateFile()};
  for (size_t i = 0; i < kept.size(); ++i) fs::copy(kept[i], killed + std::to_string(i), fs::copy_options::recursive);
  for (std::string const& file : {std::string("_t.tab"), filesOfT[0]}) {
    std::string const path = dir + "/" + file;
    for (size_t i = 0; i < kept.size(); ++i) {
      fs::remove_all(kept[i]);
      fs::copy(killed + std::to_string(i), kept[i], fs::copy_options::recursive);
    }
    std::string const whole = readFile(path);
    for (auto const& [shape, damaged] : headerDamages(whole)) {
      SCOPED_TRACE(file + ", " + shape);
      writeFile(path, damaged);
      zftest::RunResult r = server.run({"-f", server.name()});
      std::string const said = r.out + r.err;
      EXPECT_EQ(r.status, 1) << said;
      EXPECT_NE(said.find(file + " has a damaged header; "), std::string::npos) << said;
      EXPECT_NE(said.find("the journal holds committed changes to it (journal file rlog"), std::string::npos) << said;
      EXPECT_TRUE(readFile(path) == damaged) << "the damaged file was written";
      server.removeIpc();
    }
    writeFile(path, whole);
    ASSERT_TRUE(server.start()) << server.log();
    EXPECT_EQ(count("T"), kRowsT + 20) << server.log();
    EXPECT_EQ(count("U"), kRowsU) << server.log();
    expectStopsVerified(server);
  }
}

}  // namespace
