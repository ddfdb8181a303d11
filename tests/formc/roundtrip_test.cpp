// A form compiled in process and read back through the run time's loader:
// the header, the screen image, every field record and the value pool the
// loader gives equal what the compiler held when it wrote the file.
#include "FormcSupport.h"

namespace formctest {
namespace {

TEST(RoundTrip, TheLoaderReadsBackTheCompiledModel) {
  zftest::startUpOnce("formctest-1.0");
  Work w;
  // Every kind of field, a group, a multi-line field, a subform, checks,
  // messages, formal arguments, a window and two enumerations.
  w.write("orders.fm", zftest::readFile(std::string(FORMC_GOLDEN_DIR) + "/orders.fm"));
  ASSERT_EQ(compileInProcess(w, w.path(), "orders.fm"), 0);
  expectFileEqualsModel(w.file("orders.fmo"));
  EXPECT_EQ(w.load("orders.fmo").poolString(formc::model().header.label), "Orders");
}

}  // namespace
}  // namespace formctest
