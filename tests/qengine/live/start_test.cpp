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

}  // namespace
