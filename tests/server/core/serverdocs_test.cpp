// What docs/server.md tells a user holds when pasted: its configuration
// example starts a server, a line whose keyword and value are separated by
// blanks is named with its number, and SIGTERM and SIGINT end a server as
// the doc says (exit status 15 and 2), leaving no queue or semaphore set
// behind.
#include <gtest/gtest.h>

#include <svcore/StateFile.h>

#include <zfound/Time.h>
#include <zfound/TimeStamp.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <utility>
#include <vector>
#include <string>

#include "RawClient.h"
#include "ShopTable.h"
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

// A key given twice, as when a line is added under the one the server's
// rewrite left, is named with both lines and the one that counts.
TEST(ServerDocs, AKeyGivenTwiceIsNamedWithTheLineThatCounts) {
  zftest::TestServer server;
  std::string config = zftest::readFile(server.configFile());
  config += "Mirroring\t\t0\n";
  int const first = int(std::count(config.begin(), config.end(), '\n'));
  config += "CacheSize\t512\nMirroring\ton\n";
  int const second = first + 2;
  writeText(server.configFile(), config);
  ASSERT_TRUE(server.start()) << server.log();
  EXPECT_EQ(server.stop(), 0) << server.log();
  std::string const want = "Server configuration file " + server.configFile() + ", line " + std::to_string(second) +
                           ": Mirroring was given on line " + std::to_string(first) + " already; line " +
                           std::to_string(second) + " counts";
  EXPECT_NE(server.log().find(want), std::string::npos) << server.log();
  EXPECT_EQ(server.log().find("CacheSize was given"), std::string::npos) << server.log();
}

std::vector<std::pair<std::string, std::string>> sectionBlocks(std::string const& heading);

// The shortened long options the doc gives: `--hel` is `--help`, `--h`
// is refused as the beginning of two options.
TEST(ServerDocs, ALongOptionMayBeShortenedToABeginningItAloneHas) {
  std::string const doc = zftest::readFile(std::string(std::getenv("ZF_SOURCE_DIR")) + "/docs/server.md");
  ASSERT_NE(doc.find("`--hel` is `--help`; `--h`\nis refused (`Invalid option: --h`)"), std::string::npos);
  zftest::TestServer server;
  zftest::RunResult help = server.run({"--hel"});
  EXPECT_EQ(help.status, 0) << help.err;
  EXPECT_NE(help.out.find("Usage: ombrel [options] name"), std::string::npos) << help.out;
  zftest::RunResult both = server.run({"--h", server.name()});
  EXPECT_EQ(both.status, 1);
  EXPECT_NE(both.err.find("Invalid option: --h"), std::string::npos) << both.err;
}

// The clock behind the last checkpoint: the server starts and its log has
// the line the doc shows (the times apart).
TEST(ServerDocs, AClockBehindTheLastCheckpointIsSaidAsTheDocShows) {
  std::string line;
  for (auto const& [info, text] : sectionBlocks("## Damaged files"))
    if (text.find("later than the clock") != std::string::npos) line = text;
  ASSERT_FALSE(line.empty());
  while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
  line.erase(0, line.find_first_not_of(' '));
  zftest::TestServer server;
  {
    StateFile s(String(server.stateFile().c_str()));
    s.parity = 1;
    s.lastChkPoint = TimeStamp(Time::now() + 3600);
    s.restartMarker = 0;
    s.cachePageSize = 1;
    ASSERT_TRUE(s.writeHeader());
  }
  ASSERT_TRUE(server.start()) << server.log();
  EXPECT_EQ(server.stop(), 0) << server.log();
  // Every run of digits of the doc's line stands for any other.
  std::string pattern;
  for (size_t i = 0; i < line.size(); ++i) {
    char const c = line[i];
    if (std::isdigit(static_cast<unsigned char>(c))) {
      if (i == 0 || !std::isdigit(static_cast<unsigned char>(line[i - 1]))) pattern += "[0-9]+";
    } else if (std::strchr(".()[]{}*+?^$|\\", c)) {
      pattern += std::string("\\") + c;
    } else {
      pattern += c;
    }
  }
  EXPECT_TRUE(std::regex_search(server.log(), std::regex(pattern))) << pattern << "\n" << server.log();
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

// The keys of table T that a client of `sv` finds.
std::vector<int32_t> shopKeys(zftest::TestServer& sv, std::vector<int32_t> const& keys) {
  using namespace shoptest;
  std::vector<int32_t> found;
  zftest::RawClient c(sv.serverId());
  if (c.connect().status != 0) return found;
  int32_t const tab = attachShopTable(c);
  for (int32_t k = 0; tab != 0 && k < int32_t(keys.size()); ++k) {
    zftest::RawReply const r = c.request(tab, DBM_GETRECORD, getByKey(kExactKey, 0, keys[size_t(k)]));
    if (r.ok && r.status == 0 && r.result > 0) found.push_back(keys[size_t(k)]);
  }
  c.send(kServerObject, DBM_DISCONNECT);
  return found;
}

// The mirror's section, its commands run as written (the servers started
// by the test in the foreground): a mirror seeded from a primary replays
// the primary's work. The primary dies with a transaction that its
// journal file holds only half of (its first row went out with another
// client's synced commit; its end was acknowledged but still buffered):
// the mirror's readers never see that half, and the mirror, promoted, holds
// every transaction the journal holds, takes new work and verifies.
TEST(ServerDocs, TheMirrorSectionSeedsWatchesAndPromotesAMirror) {
  using namespace shoptest;
  zftest::TempDir dir;
  dir.write("journal/.keep", "");
  zftest::TestServer prim(dir, "prim", "JournalDir\t" + dir.file("journal") + "\nMirroring\ton\n");
  zftest::TestServer mirr(dir, "mirr");
  auto own = [&](std::string text) {
    replaceAll(text, "/srv/ombrel", dir.path());
    replaceAll(text, "4242", std::to_string(prim.serverId()));
    replaceAll(text, "4343", std::to_string(mirr.serverId()));
    replaceAll(text, "ombstop ", zftest::binPath("ombstop") + " ");
    return text;
  };
  auto const blocks = sectionBlocks("## A mirror");
  ASSERT_EQ(blocks.size(), 5u);
  // The primary's configuration is the test's, but for its run log.
  std::string config = own(blocks[0].second);
  replaceAll(config, "\nJournalDir", "\nRunLogFile\t" + prim.runLogFile() + "\nJournalDir");
  EXPECT_EQ(zftest::readFile(prim.configFile()), config);

  ASSERT_TRUE(prim.start()) << prim.log();
  {
    zftest::RawClient a(prim.serverId());
    ASSERT_EQ(a.connect().status, 0) << prim.log();
    ASSERT_NE(makeShopTable(a, 3), 0) << prim.log();
    // Gone before the stop, which other clients would keep from stopping.
    ASSERT_TRUE(a.send(kServerObject, DBM_DISCONNECT));
  }
  std::string const seed = own(blocks[1].second);
  size_t const starts = seed.find("\nombrel prim\n");
  ASSERT_NE(starts, std::string::npos) << seed;
  zftest::RunResult r = zftest::runProgram({"bash", "-e", "-c", seed.substr(0, starts + 1)});
  ASSERT_EQ(r.status, 0) << seed << r.out << r.err;
  EXPECT_EQ(prim.wait(30), 0) << prim.log();
  ASSERT_TRUE(prim.start()) << prim.log();
  ASSERT_EQ(blocks[2].second, "ombrel -f -m mirr 2>>/srv/ombrel/mirr.log &\n");
  ASSERT_TRUE(mirr.start({"-m"})) << mirr.log();

  zftest::RawClient a(prim.serverId()), b(prim.serverId());
  ASSERT_EQ(a.connect().status, 0) << prim.log();
  ASSERT_EQ(b.connect().status, 0) << prim.log();
  int32_t const tabA = attachShopTable(a), tabB = attachShopTable(b);
  ASSERT_TRUE(tabA != 0 && tabB != 0) << prim.log();
  auto row = [](int32_t k) {
    return Body().w(1).w(k).s(("m" + std::to_string(k)).c_str()).w(k).w(k).w(k).w(k).words();
  };
  // Committed before a checkpoint closes the primary's file: two rows, a
  // delete and an update, the first commit by default, the second synced.
  ASSERT_EQ(a.request(kServerObject, DBM_BEGTRANSACT, {0}).status, 0);
  ASSERT_TRUE(a.send(tabA, DBM_ADDRECORD, row(101)) && a.send(tabA, DBM_ADDRECORD, row(102)));
  ASSERT_EQ(a.request(kServerObject, DBM_ENDTRANSACT, {0}).status, 0) << prim.log();
  ASSERT_EQ(b.request(kServerObject, DBM_BEGTRANSACT, {0}).status, 0);
  ASSERT_TRUE(b.send(tabB, DBM_DELRECORD, Body().w(20).words()));
  ASSERT_TRUE(b.send(tabB, DBM_UPDATERECORD, Body().w(1).w(30).w(2).w(SvField::SET).w(0).w(3).w(77).w(-1).words()));
  ASSERT_EQ(b.request(kServerObject, DBM_ENDTRANSACT, {1}).status, 0) << prim.log();
  ASSERT_EQ(a.request(kServerObject, DBM_CHECKPOINT, {0}).status, 0) << prim.log();
  // Then a's transaction is half on disk when the primary dies.
  ASSERT_EQ(a.request(kServerObject, DBM_BEGTRANSACT, {0}).status, 0);
  ASSERT_TRUE(a.send(tabA, DBM_ADDRECORD, row(201)));
  ASSERT_EQ(b.request(kServerObject, DBM_BEGTRANSACT, {0}).status, 0);
  ASSERT_TRUE(b.send(tabB, DBM_ADDRECORD, row(301)));
  ASSERT_EQ(b.request(kServerObject, DBM_ENDTRANSACT, {1}).status, 0) << prim.log();
  ASSERT_TRUE(a.send(tabA, DBM_ADDRECORD, row(202)));
  ASSERT_EQ(a.request(kServerObject, DBM_ENDTRANSACT, {0}).status, 0) << prim.log();

  std::vector<int32_t> const keys = {10, 20, 30, 101, 102, 201, 202, 301};
  std::vector<int32_t> const whole = {10, 30, 101, 102, 301};
  bool caughtUp = false;
  for (int i = 0; i < 100 && !caughtUp; ++i) {
    caughtUp = shopKeys(mirr, keys) == whole;
    if (!caughtUp) ::usleep(200000);
  }
  EXPECT_TRUE(caughtUp) << mirr.log();
  prim.kill();
  prim.removeIpc();
  // Rounds after the primary's death change nothing the readers see.
  ::sleep(3);
  EXPECT_EQ(shopKeys(mirr, keys), whole) << mirr.log();

  // Watched through its report, kept here where the section keeps it.
  dir.write("mirr.log", mirr.log());
  // The section's commands run in one shell: OMBREL stays exported.
  std::map<std::string, std::string> const session = {{"OMBREL", dir.path()}};
  r = zftest::runProgram({"bash", "-e", "-c", own(blocks[3].second)}, "", session);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Mirror: journal file rlog"), std::string::npos) << r.out;

  // Promoted: stopped and started again without -m.
  ASSERT_EQ(blocks[4].second, "ombstop mirr\nombrel mirr\n");
  r = zftest::runProgram({"bash", "-e", "-c", own("ombstop mirr\n")}, "", session);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(mirr.wait(30), 0) << mirr.log();
  ASSERT_TRUE(mirr.start()) << mirr.log();
  EXPECT_EQ(shopKeys(mirr, keys), whole) << mirr.log();
  {
    zftest::RawClient c(mirr.serverId());
    ASSERT_EQ(c.connect().status, 0) << mirr.log();
    int32_t const tab = attachShopTable(c);
    ASSERT_NE(tab, 0) << mirr.log();
    ASSERT_EQ(c.request(kServerObject, DBM_BEGTRANSACT, {0}).status, 0);
    ASSERT_TRUE(c.send(tab, DBM_ADDRECORD, row(401)));
    ASSERT_EQ(c.request(kServerObject, DBM_ENDTRANSACT, {1}).status, 0) << mirr.log();
    ASSERT_TRUE(c.send(kServerObject, DBM_DISCONNECT));
  }
  EXPECT_EQ(shopKeys(mirr, {401}), std::vector<int32_t>{401}) << mirr.log();
  EXPECT_EQ(mirr.log().find("assertion"), std::string::npos) << mirr.log();
  EXPECT_EQ(mirr.stop(), 0) << mirr.log();
  zftest::RunResult const check = mirr.run({"-f", "-p", "-e", "1", mirr.name()});
  EXPECT_EQ(check.status, 255) << check.out << check.err;
}

}  // namespace
