// What docs/server.md tells a user holds when pasted: its configuration
// example starts a server, a line whose keyword and value are separated by
// blanks is named with its number, and SIGTERM and SIGINT end a server as
// the doc says (exit status 15 and 2), leaving no queue or semaphore set
// behind.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>

#include "RawClient.h"
#include "TestServer.h"
#include "TestSupport.h"

namespace {

// The first block fenced with `fence` after `heading` in docs/server.md.
std::string docBlock(std::string const& heading, std::string const& fence = "```\n") {
  std::string const doc = zftest::readFile(std::string(std::getenv("ZF_SOURCE_DIR")) + "/docs/server.md");
  size_t at = doc.find(heading);
  if (at == std::string::npos) return "";
  at = doc.find(fence, at);
  if (at == std::string::npos) return "";
  at += fence.size();
  size_t end = doc.find("```", at);
  return end == std::string::npos ? "" : doc.substr(at, end - at);
}

void replaceAll(std::string& s, std::string const& from, std::string const& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

void writeText(std::string const& path, std::string const& text) { std::ofstream(path) << text; }

TEST(ServerDocs, TheConfigurationExampleStartsAServer) {
  zftest::TestServer server;
  std::string config = docBlock("## The server directory");
  ASSERT_NE(config.find("ServerId\t42\n"), std::string::npos) << config;
  // The example's directory and id become the test's own.
  replaceAll(config, "/srv/ombrel", server.dir().path());
  replaceAll(config, "ServerId\t42\n", "ServerId\t" + std::to_string(server.serverId()) + "\n");
  // The shell lines beside it make the directories and write the same file.
  std::string shell = docBlock("## The server directory", "```sh\n");
  ASSERT_NE(shell.find("printf"), std::string::npos) << shell;
  replaceAll(shell, "/srv/ombrel", server.dir().path());
  zftest::RunResult made = zftest::runProgram({"bash", "-c", shell});
  ASSERT_EQ(made.status, 0) << shell << made.err;
  std::string written = zftest::readFile(server.configFile());
  replaceAll(written, "ServerId\t42\n", "ServerId\t" + std::to_string(server.serverId()) + "\n");
  EXPECT_EQ(written, config);
  writeText(server.configFile(), config);
  ASSERT_TRUE(server.start()) << config << server.log();
  EXPECT_EQ(server.stop(), 0) << server.log();
  EXPECT_EQ(server.log().find("Unknown entry"), std::string::npos) << server.log();
}

TEST(ServerDocs, AKeywordSeparatedByBlanksIsNamedWithItsLine) {
  zftest::TestServer server;
  std::string config = zftest::readFile(server.configFile());
  writeText(server.configFile(), config + "CacheSize    512\n");
  int const line = int(std::count(config.begin(), config.end(), '\n')) + 1;
  ASSERT_TRUE(server.start()) << server.log();
  EXPECT_EQ(server.stop(), 0) << server.log();
  std::string const want = "Unknown entry in the server configuration file " + server.configFile() + ", line " +
                           std::to_string(line) +
                           ": \"CacheSize    512\" (a keyword and its value are separated by a tab)";
  EXPECT_NE(server.log().find(want), std::string::npos) << server.log();
}

TEST(ServerDocs, SigtermOrSigintEndsTheServerWithItsNumberAndRemovesItsQueuesAndSemaphores) {
  // A server ended by a signal leaves its memory to the system: under the
  // sanitizers, a leak report would change its exit status.
  zftest::ScopedEnv noLeakCheck("ASAN_OPTIONS", "detect_leaks=0");
  for (int const sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    // A server started with SIGINT ignored keeps it ignored (as one started
    // in the background by a shell does), so the row needs it caught here.
    struct sigaction was {};
    sigaction(SIGINT, nullptr, &was);
    if (sig == SIGINT && was.sa_handler == SIG_IGN) continue;
    zftest::TestServer server;
    ASSERT_TRUE(server.start()) << server.log();
    {
      // Serving: the start-up behind the queues has ended.
      zftest::RawClient c(server.serverId());
      ASSERT_EQ(c.connect().status, 0) << server.log();
    }
    EXPECT_EQ(server.terminate(30, sig), sig) << server.log();
    EXPECT_FALSE(server.ipcExists());
  }
}

}  // namespace
