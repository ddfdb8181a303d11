// A server's schemas when the files that say where they lie or what they
// hold are damaged: the disk layout file removed or missing a schema's
// entries, a catalog file exchanged with another schema's or its header
// copies exchanged. What is damaged is named and not served; nothing is
// dropped or written that keeps the files from being put back, and the
// other schemas are served.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>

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

// Three schemas, "shop", "two" and "three", each with table T of kRows
// rows, stopped cleanly.
class SchemaDamage : public ::testing::Test {
protected:
  static constexpr int32_t kRows = 30;
  static constexpr char const* kSchemas[] = {"shop", "two", "three"};

  void SetUp() override {
    ASSERT_TRUE(server.start()) << server.log();
    {
      zftest::RawClient a(server.serverId());
      ASSERT_EQ(a.connect().status, 0) << server.log();
      for (char const* s : kSchemas) ASSERT_GT(makeShopTable(a, kRows, nullptr, s), 0) << s << server.log();
    }
    ASSERT_EQ(server.stop(), 0) << server.log();
    layout = server.dir().file(server.name() + ".disks");
  }

  // The rows of schema s's table T for a new client: -1 when the schema is
  // refused (its text in `refusal`).
  int32_t rows(char const* s, std::string* refusal = nullptr) {
    zftest::RawClient c(server.serverId());
    if (c.connect().status != 0) return -2;
    zftest::RawReply sr = c.request(kServerObject, DBM_ATTACH, Body().w(16).w(0).w(0).s(s).words());
    if (sr.status != 0) {
      EXPECT_EQ(-sr.status, kExcInvalidData) << s;
      if (refusal != nullptr)
        refusal->assign(reinterpret_cast<char const*>(sr.body.data()), sr.body.size() * sizeof(uint32_t));
      return -1;
    }
    int32_t const tab = attachShopTable(c, s);
    return tab > 0 ? c.request(tab, DBM_CARDINAL).result : -1;
  }

  // Starts the server and expects the schemas in `refused` refused naming
  // `file`, the others served whole; then stops it.
  void expectServed(std::set<std::string> const& refused, std::string const& file) {
    ASSERT_TRUE(server.start()) << server.log();
    for (char const* s : kSchemas) {
      SCOPED_TRACE(s);
      std::string refusal;
      if (refused.count(s) == 0) {
        EXPECT_EQ(rows(s), kRows) << server.log();
        continue;
      }
      EXPECT_EQ(rows(s, &refusal), -1) << server.log();
      EXPECT_NE(refusal.find(file), std::string::npos) << refusal;
    }
    EXPECT_EQ(server.stop(), 0) << server.log();
  }

  zftest::TestServer server{"schdmg"};
  std::string layout;
};

// The layout file removed: the start refuses, naming it (it made the file
// empty before and dropped every schema from the configuration). The
// entries of one schema removed: that schema is not served, naming the
// layout file, and stays configured (the start warns so); the others are
// served. Each time, the layout put back serves every schema.
TEST_F(SchemaDamage, ALayoutWithoutASchemasEntriesDropsNoSchema) {
  std::string const whole = readFile(layout);
  fs::remove(layout);
  zftest::RunResult r = server.run({"-f", server.name()});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE((r.out + r.err).find("The disk configuration file is missing"), std::string::npos) << r.out << r.err;
  EXPECT_NE((r.out + r.err).find(layout + " (shop, two, three)"), std::string::npos) << r.out << r.err;
  EXPECT_FALSE(fs::exists(layout));
  server.removeIpc();

  std::istringstream lines(whole);
  std::string kept;
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("two.", 0) != 0) kept += line + "\n";
  writeFile(layout, kept);
  ASSERT_NO_FATAL_FAILURE(expectServed({"two"}, "no entry in the disk configuration file " + layout));
  EXPECT_NE(
      server.log().find("Schema two has no entry in the disk configuration file " + layout + ": it is not served"),
      std::string::npos)
      << server.log();
  EXPECT_NE(readFile(server.configFile()).find("two:"), std::string::npos) << readFile(server.configFile());

  writeFile(layout, whole);
  ASSERT_NO_FATAL_FAILURE(expectServed({}, ""));
}

// Catalog damage stays within its schema: the header copies of shop's
// $class.tab exchanged, or the $member.tab files of shop and two exchanged.
// The damaged schemas are refused naming the catalog file, the others are
// served (the start stopped whole before). Put back, every schema is served.
TEST_F(SchemaDamage, CatalogDamageIsConfinedToItsSchema) {
  std::string const shop = server.dbase() + "/shop/", two = server.dbase() + "/two/";
  std::string const classFile = readFile(shop + "$class.tab");
  std::string swapped = classFile;
  ASSERT_GE(swapped.size(), 1024u + 1012u);
  std::string const first = swapped.substr(0, 1012);
  swapped.replace(0, 1012, swapped.substr(1024, 1012));
  swapped.replace(1024, 1012, first);
  writeFile(shop + "$class.tab", swapped);
  ASSERT_NO_FATAL_FAILURE(expectServed({"shop"}, "its catalog file $class."));
  writeFile(shop + "$class.tab", classFile);

  std::string const a = readFile(shop + "$member.tab"), b = readFile(two + "$member.tab");
  writeFile(shop + "$member.tab", b);
  writeFile(two + "$member.tab", a);
  ASSERT_NO_FATAL_FAILURE(expectServed({"shop", "two"}, "its catalog file $member."));
  writeFile(shop + "$member.tab", a);
  writeFile(two + "$member.tab", b);
  ASSERT_NO_FATAL_FAILURE(expectServed({}, ""));
}

}  // namespace
