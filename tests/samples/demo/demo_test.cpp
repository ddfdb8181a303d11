// The quick start, scripts/demo, run as root against the programs this
// build made (ZF_DEMO_BUILT=1: no set-up, no build), with the servers in the
// background and as daemons. It must end with 0 and show the rows zql and
// omdbdemo read back, and leave nothing of its run: no queue or semaphore
// set of either ServerId it printed, no process (neither the server nor the
// engine by the pids it printed, nor anything else whose environment names
// its directory, such as an engine's worker) and no directory. Whatever a
// failed run leaves is removed here, so that the machine stays clean.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "Leftovers.h"
#include "TestSupport.h"

namespace {

bool has(std::string const& text, std::string const& part) { return text.find(part) != std::string::npos; }

// The word of `text` after `label` (up to a blank, ")" or the line's end);
// empty when the label is missing.
std::string wordAfter(std::string const& text, std::string const& label) {
  size_t at = text.find(label);
  if (at == std::string::npos) return "";
  at += label.size();
  size_t end = text.find_first_of(" )\n", at);
  return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// The running processes (not those that ended and wait to be reaped) whose
// environment holds `entry`.
std::vector<pid_t> processesWith(std::string const& entry) {
  std::vector<pid_t> out;
  DIR* d = opendir("/proc");
  if (d == nullptr) return out;
  while (dirent* e = readdir(d)) {
    pid_t pid = pid_t(std::atoi(e->d_name));
    if (pid <= 0) continue;
    std::string const env = zftest::readFile("/proc/" + std::string(e->d_name) + "/environ");
    std::string const nul(1, '\0');
    if ((nul + env).find(nul + entry + nul) != std::string::npos) out.push_back(pid);
  }
  closedir(d);
  return out;
}

// True while process `pid` runs program `comm`.
bool runs(pid_t pid, std::string const& comm) {
  std::string const proc = "/proc/" + std::to_string(pid);
  if (zftest::readFile(proc + "/comm") != comm + "\n") return false;
  std::string const stat = zftest::readFile(proc + "/stat");
  size_t close = stat.rfind(')');
  return close != std::string::npos && stat.compare(close + 1, 3, " Z ") != 0;
}

// What one run of the script printed and what it named.
struct DemoRun {
  zftest::RunResult r;
  std::string dir;
  std::vector<int32_t> ids;
  pid_t server = -1, engine = -1;

  // Removes whatever the run left (after the checks have seen it).
  ~DemoRun() {
    if (server > 0 && runs(server, "ombrel")) ::kill(server, SIGKILL);
    if (engine > 0 && runs(engine, "qengine")) ::kill(engine, SIGKILL);
    if (!dir.empty())
      for (pid_t p : processesWith("OMBREL=" + dir)) ::kill(p, SIGKILL);
    for (int32_t id : ids) zftest::removeServerObjects(id);
    if (dir.rfind("/tmp/zfdemo.", 0) == 0) zftest::runProgram({"rm", "-rf", dir});
  }
};

void runDemo(DemoRun& run, std::vector<std::string> const& args) {
  std::string const bin = std::getenv("ZF_BIN_DIR");
  std::string const build = bin.substr(0, bin.rfind('/'));
  std::vector<std::string> argv = {"bash", std::string(std::getenv("ZF_SOURCE_DIR")) + "/scripts/demo"};
  argv.insert(argv.end(), args.begin(), args.end());
  run.r = zftest::runProgram(argv, "", {{"ZF_DEMO_BUILT", "1"}, {"ZF_BUILD_DIR", build}}, 300);
  std::string const& out = run.r.out;
  run.dir = wordAfter(out, "== A throw-away server directory ");
  std::string const first = wordAfter(out, "(ServerIds ");
  std::string const second = wordAfter(out, "(ServerIds " + first + " and ");
  for (std::string const& id : {first, second})
    if (!id.empty()) run.ids.push_back(int32_t(std::atol(id.c_str())));
  std::string const server = wordAfter(out, "(server pid "), engine = wordAfter(out, "(engine pid ");
  if (!server.empty()) run.server = pid_t(std::atol(server.c_str()));
  if (!engine.empty()) run.engine = pid_t(std::atol(engine.c_str()));
}

void expectRecordsAndNothingLeft(DemoRun const& run) {
  std::string const& out = run.r.out;
  EXPECT_EQ(run.r.status, 0) << out << run.r.err;
  EXPECT_EQ(run.r.err, "");
  // zql: the customers by name, the orders joined with their customers, the
  // customers per city.
  size_t const dubois = out.find("          2 Dubois               Lyon\n");
  size_t const leroy = out.find("          3 Leroy                Paris\n");
  size_t const martin = out.find("          1 Martin               Paris\n");
  ASSERT_NE(dubois, std::string::npos) << out;
  ASSERT_NE(leroy, std::string::npos) << out;
  ASSERT_NE(martin, std::string::npos) << out;
  EXPECT_TRUE(dubois < leroy && leroy < martin) << out;
  EXPECT_TRUE(has(out, "         10 Martin                     25.50 ")) << out;
  EXPECT_TRUE(has(out, "         11 Dubois                     12.00 ")) << out;
  EXPECT_TRUE(has(out, "         12 Martin                      8.75 ")) << out;
  EXPECT_TRUE(has(out, "Lyon                         1\nParis                        2\n")) << out;
  // omdbdemo: by key and by cursor.
  EXPECT_TRUE(has(out, "record by key: code 2, name notebook, price 3.50")) << out;
  EXPECT_TRUE(has(out, "record by cursor: code 3, name eraser,  price 1.20")) << out;
  EXPECT_TRUE(has(out, "asked the server to stop\n")) << out;

  ASSERT_EQ(run.ids.size(), 2u) << out;
  EXPECT_NE(run.ids[0], run.ids[1]);
  for (int32_t id : run.ids)
    EXPECT_FALSE(zftest::serverObjectsExist(id)) << "ServerId " << id << " left a queue, semaphore set or record";
  ASSERT_GT(run.server, 0) << out;
  ASSERT_GT(run.engine, 0) << out;
  EXPECT_FALSE(runs(run.server, "ombrel")) << "the server " << run.server << " still runs";
  EXPECT_FALSE(runs(run.engine, "qengine")) << "the engine " << run.engine << " still runs";
  ASSERT_EQ(run.dir.rfind("/tmp/zfdemo.", 0), 0u) << out;
  EXPECT_TRUE(processesWith("OMBREL=" + run.dir).empty()) << "a process of the run still runs";
  struct stat st;
  EXPECT_NE(stat(run.dir.c_str(), &st), 0) << run.dir << " is still there";
}

class Demo : public ::testing::Test {
protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "the quick start's servers must be started by root";
  }
};

TEST_F(Demo, InTheBackgroundShowsTheRecordsAndLeavesNothing) {
  DemoRun run;
  runDemo(run, {});
  expectRecordsAndNothingLeft(run);
  EXPECT_TRUE(has(run.r.out, "$ ombrel -b -f demo &\n")) << run.r.out;
}

TEST_F(Demo, AsDaemonsShowsTheRecordsAndLeavesNothing) {
  DemoRun run;
  runDemo(run, {"--daemon"});
  expectRecordsAndNothingLeft(run);
  EXPECT_TRUE(has(run.r.out, "$ qengine -b query\n")) << run.r.out;
}

}  // namespace
