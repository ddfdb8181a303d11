// The engine's refusals at start, before any queue is made: a
// configuration that cannot be read is named with the path tried and why.
#include <gtest/gtest.h>

#include <string>

#include "TestSupport.h"

namespace {

TEST(EngineStart, AMissingConfigurationIsNamedWithItsPath) {
  zftest::TempDir dir;
  dir.write("servers/.keep", "");
  for (char const* program : {"qengine", "qengine-local"}) {
    SCOPED_TRACE(program);
    zftest::RunResult r =
        zftest::runProgram({zftest::binPath(program), "-b", "-f", "nosuch"}, "", {{"OMBREL", dir.path()}});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("No server configuration for nosuch: " + dir.file("servers/nosuch.sv") +
                         ": No such file or directory"),
              std::string::npos)
        << r.err;
  }
}

// A wrong command line names the program as it was started: each of the
// two engines sends the user to its own help. A ServerId that is no
// 32-bit number is named as written.
TEST(EngineStart, EachEngineNamesItselfAndItsConfigurationAsWritten) {
  zftest::TempDir dir;
  dir.write("servers/big.sv", "ServerId\t9999999999\nSchemas\tEnviron\n");
  for (std::string const program : {"qengine", "qengine-local"}) {
    SCOPED_TRACE(program);
    zftest::RunResult r = zftest::runProgram({zftest::binPath(program), "-b", "-Z"}, "", {{"OMBREL", dir.path()}});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("Invalid option: -Z\nTry '" + program + " --help' for the usage and the options."),
              std::string::npos)
        << r.err;
    r = zftest::runProgram({zftest::binPath(program), "-b", "-f", "big"}, "", {{"OMBREL", dir.path()}});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("9999999999"), std::string::npos) << r.err;
  }
}

}  // namespace
