// The script interface in process against a live engine: scripts kept in
// the list and run again by index, a failing statement stopping its script,
// and the outputs a destination refuses.
#include "EngineFixture.h"

#include "ChildRun.h"

#include "Msgs.h"
#include "ZqlInterface.h"

using namespace qetest;

namespace {

class Interface : public EngineFixture {
protected:
  void SetUp() override {
    EngineFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    int32_t s = makeSchema("shop");
    ASSERT_TRUE(shop_.make(s, 4, 0, nullptr));
    publish(s);
  }
  Shop shop_;
};

TEST_F(Interface, ListedScriptsRunAgainAndFailedOnesAreLeftOut) {
  zftest::RunResult r = zftest::runInChild([] {
    ZqlInterface zi;
    int32_t first = zi.runCommand(String("database shop; select custno from customer where custno < 3;"), OutDelimited,
                                  kDestStdout);
    ZF_CHILD_CHECK(first == 0);
    // Again by index, with another output type: the same engine commands
    // start again.
    ZF_CHILD_CHECK(zi.runCommand(first, OutRemote, kDestStdout) == first);
    ZF_CHILD_CHECK(zi.runCommand(5, OutDelimited, kDestStdout) == -1);
    // The second statement fails: the third does not run, the script is
    // not listed.
    ZF_CHILD_CHECK(zi.runCommand(String("select 7; select * from nothing; select 8;"), OutDelimited, kDestStdout) ==
                   -1);
    ZF_CHILD_CHECK(std::string(toCharPtr(zi.errorDesc())).find("nothing") != std::string::npos);
    ZF_CHILD_CHECK(zi.commandCount() == 1);
    // A parse error is the script's error text.
    ZF_CHILD_CHECK(zi.runCommand(String("set x = ;"), OutDelimited, kDestStdout) == -1);
    ZF_CHILD_CHECK(std::string(toCharPtr(zi.errorDesc())).find("( line = 1, column = ") != std::string::npos);
    zi.delCommand(first);
    ZF_CHILD_CHECK(zi.commandCount() == 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "1\n2\ncustno\n1\n2\n7\n");
}

TEST_F(Interface, TheTerminalRefusesRemoteAndDelimitedResults) {
  zftest::RunResult r = zftest::runInChild([] {
    ZqlInterface zi;
    struct Case {
      OutputType type;
      char const* key;
    } const cases[] = {{OutRemote, "CANTTERM"}, {OutDelimited, "NOTDELIMTERM"}};
    for (Case const& c : cases) {
      ZF_CHILD_CHECK(zi.runCommand(String("select 1;"), c.type, kDestTerminal) == -1);
      ZF_CHILD_CHECK(cmp(zi.errorDesc(), Msgs::error(String(c.key))) == 0);
    }
    // A statement without rows needs no output.
    ZF_CHILD_CHECK(zi.runCommand(String("database shop;"), OutDelimited, kDestTerminal) == 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
