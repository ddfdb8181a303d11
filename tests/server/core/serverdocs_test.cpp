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
#include <utility>
#include <vector>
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

// The fenced blocks of the section of docs/server.md under `heading`, up to
// the next heading of its level, each with its info string ("sh", "").
std::vector<std::pair<std::string, std::string>> sectionBlocks(std::string const& heading) {
  std::string const doc = zftest::readFile(std::string(std::getenv("ZF_SOURCE_DIR")) + "/docs/server.md");
  std::vector<std::pair<std::string, std::string>> out;
  size_t at = doc.find(heading + "\n");
  if (at == std::string::npos) return out;
  size_t const end = doc.find("\n## ", at + heading.size());
  for (;;) {
    at = doc.find("```", at);
    if (at == std::string::npos || at > end) return out;
    size_t const eol = doc.find('\n', at);
    size_t const close = doc.find("```", eol);
    out.emplace_back(doc.substr(at + 3, eol - at - 3), doc.substr(eol + 1, close - eol - 1));
    at = close + 3;
  }
}

// The query engine's section: its shell lines write the two configurations
// it shows (with the test's directory and ids); a database server and the
// engine started on them answer zql, and the ombstop lines of the next
// section stop both, the engine first, each ending with 0 and leaving no
// queue or semaphore set.
TEST(ServerDocs, TheEngineExampleServesZqlAndOmbstopStopsBoth) {
  zftest::TempDir dir;
  zftest::TestServer db(dir, "demo"), engine(dir, "query");
  engine.setProgram("qengine");
  auto own = [&](std::string text) {
    replaceAll(text, "/srv/ombrel", dir.path());
    for (auto const& [from, id] : {std::pair{"4242", db.serverId()}, std::pair{"4243", engine.serverId()}}) {
      replaceAll(text, std::string("ServerId\t") + from, "ServerId\t" + std::to_string(id));
      replaceAll(text, std::string("ServerId\\t") + from, "ServerId\\t" + std::to_string(id));
    }
    return text;
  };
  auto const blocks = sectionBlocks("## The query engine");
  ASSERT_EQ(blocks.size(), 3u);
  ASSERT_EQ(blocks[2].first, "sh");
  // The servers are started here, in the foreground, so that the test can
  // end them whatever happens: the shell block's lines up to the starts.
  std::string const shell = own(blocks[2].second);
  size_t const starts = shell.find("\nombrel demo\n");
  ASSERT_NE(starts, std::string::npos) << shell;
  ASSERT_NE(shell.find("\nqengine query\n"), std::string::npos) << shell;
  zftest::RunResult made = zftest::runProgram({"bash", "-c", shell.substr(0, starts + 1)});
  ASSERT_EQ(made.status, 0) << shell << made.err;
  EXPECT_EQ(zftest::readFile(db.configFile()), own(blocks[0].second));
  EXPECT_EQ(zftest::readFile(engine.configFile()), own(blocks[1].second));
  EXPECT_NE(blocks[1].second.find("Schemas\tEnviron\n"), std::string::npos) << blocks[1].second;

  ASSERT_TRUE(db.start()) << db.log();
  ASSERT_TRUE(engine.start()) << engine.log();
  zftest::RunResult r = zftest::runProgram({zftest::binPath("zql"), "-b", "-delimited", "-command", "select 6 * 7;"},
                                           "", {{"OMBREL", dir.path()}, {"SERVERS", "demo;query"}}, 60);
  EXPECT_EQ(r.out, "42\n") << r.err;
  auto const stopping = sectionBlocks("## Stopping from the shell: `ombstop`");
  ASSERT_EQ(stopping.size(), 2u);
  std::string stops = own(stopping[1].second);
  replaceAll(stops, " ombstop ", " " + zftest::binPath("ombstop") + " ");
  r = zftest::runProgram({"bash", "-e", "-c", stops});
  EXPECT_EQ(r.status, 0) << stops << r.out << r.err;
  EXPECT_EQ(r.out, "The server query has stopped.\nThe server demo has stopped.\n");
  EXPECT_EQ(engine.wait(30), 0) << engine.log();
  EXPECT_EQ(db.wait(30), 0) << db.log();
  EXPECT_FALSE(db.ipcExists());
  EXPECT_FALSE(engine.ipcExists());
}

}  // namespace
