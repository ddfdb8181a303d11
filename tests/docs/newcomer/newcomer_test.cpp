// A newcomer's first day, followed from the documents themselves: on a
// fresh copy of the tree's tracked files (what a clone holds), the README's
// commands (the quick start, then the installation into $HOME/zephra), then
// every example of the user's guides in order, with the installed programs
// only: a schema made with ddlc, its rows loaded and queried with zql,
// forms and a report compiled, the declarations and the forms' Java
// classes compiled against the installation, a compiled form run headless.
// A guide whose example stops working fails here.
//
// The build is the one the tests run in (the copy's build/ is a link to
// it): the quick start is told not to build (ZF_DEMO_BUILT), and the
// README's build of what the installation holds has nothing left to do.
// The guides' database server "demo" and query engine "query" are started
// by the test (so that they end with it) in the directory the guides name,
// $HOME/servers.
//
// The documents mark what the test does with a fenced block by words after
// the block's language:
//   run          a shell script, run by bash in the working directory;
//                status=N expects exit status N (0 otherwise); needs=PROG
//                skips the block when PROG is not installed
//   output       what the `run` block before it printed (standard output,
//                then standard error): the same lines, a line "..." standing
//                for any number of lines; blank lines at either end and
//                trailing blanks do not count, and $HOME shows as /home/me;
//                with `like` as well, what changes from run to run does not
//                count either: every run of digits stands for any other
//                (ids, pids, dates), and so do a path to a build directory
//                and the name of the quick start's throw-away directory
//   env          shell lines (exports) whose environment every later
//                block runs in
//   file=NAME    the block's text, written to NAME in the working
//                directory
// The README's blocks run at the top of the copy; the guides' in
// $HOME/library. Nothing else of the caller's environment reaches a block.
// The relay example of docs/server.md runs on its own, every block as an
// unprivileged user (65534) in that user's home.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ChildRun.h"
#include "Sanitizers.h"
#include "TestServer.h"
#include "TestSupport.h"

namespace {

struct Block {
  std::string doc;  // the document's name, for messages
  int line = 0;     // the line of the opening fence
  std::string lang;
  std::map<std::string, std::string> attrs;  // "run" -> "", "status" -> "1", ...
  std::string text;
  bool has(std::string const& a) const { return attrs.count(a) != 0; }
  std::string where() const { return doc + ":" + std::to_string(line); }
};

// The fenced blocks of a markdown text.
std::vector<Block> blocksOf(std::string const& doc, std::string const& text) {
  std::vector<Block> out;
  std::istringstream in(text);
  std::string line;
  int n = 0;
  Block* open = nullptr;
  while (std::getline(in, line)) {
    ++n;
    if (line.rfind("```", 0) != 0) {
      if (open) open->text += line + "\n";
      continue;
    }
    if (open) {
      open = nullptr;
      continue;
    }
    Block b;
    b.doc = doc;
    b.line = n;
    std::istringstream words(line.substr(3));
    std::string w;
    bool first = true;
    while (words >> w) {
      if (first && w.find('=') == std::string::npos && w != "run" && w != "output" && w != "env") {
        b.lang = w;
      } else {
        size_t eq = w.find('=');
        b.attrs[w.substr(0, eq)] = eq == std::string::npos ? "" : w.substr(eq + 1);
      }
      first = false;
    }
    out.push_back(b);
    open = &out.back();
  }
  return out;
}

void replaceAll(std::string& s, std::string const& from, std::string const& to) {
  if (from.empty()) return;
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

// The lines of a text without trailing blanks, and without blank lines at
// either end.
std::vector<std::string> shownLines(std::string const& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) {
    while (!l.empty() && (l.back() == ' ' || l.back() == '\t' || l.back() == '\r')) l.pop_back();
    lines.push_back(l);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  size_t first = 0;
  while (first < lines.size() && lines[first].empty()) ++first;
  return std::vector<std::string>(lines.begin() + long(first), lines.end());
}

// A line as an output block marked `like` compares it (see the top).
std::string likeForm(std::string const& line) {
  static std::regex const scratch("/tmp/zfdemo\\.[A-Za-z0-9]+"), build("/[^ ]*/build\\b"), digits("[0-9]+");
  std::string s = std::regex_replace(line, scratch, "/tmp/zfdemo.X");
  s = std::regex_replace(s, build, "BUILD");
  return std::regex_replace(s, digits, "0");
}

// True when `got` from line g on is `want` from line w on, a "..." line of
// `want` standing for any number of lines.
bool matches(std::vector<std::string> const& want, size_t w, std::vector<std::string> const& got, size_t g) {
  if (w == want.size()) return g == got.size();
  if (want[w] == "...") {
    for (size_t k = g; k <= got.size(); ++k)
      if (matches(want, w + 1, got, k)) return true;
    return false;
  }
  return g < got.size() && got[g] == want[w] && matches(want, w + 1, got, g + 1);
}

class Newcomer : public ::testing::Test {
protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "the servers must be started by root";
    source_ = std::getenv("ZF_SOURCE_DIR");
    std::string const bin = std::getenv("ZF_BIN_DIR");
    build_ = bin.substr(0, bin.rfind('/'));
    home_ = work_.file("home");
    clone_ = work_.file("clone");
    ASSERT_EQ(::mkdir(home_.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(clone_.c_str(), 0755), 0);
    env_ = {{"HOME", home_}, {"PATH", "/usr/local/bin:/usr/bin:/bin"}, {"TERM", "dumb"}};
  }

  // The tracked files of the tree, as a clone holds them (the tree itself
  // when it is no git checkout), and build/ linked to the tests' build.
  void freshCopy() {
    std::string const copy = "cd '" + source_ + "' && if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then " +
                             "git ls-files -z | tar --null -T - -cf - | tar -xf - -C '" + clone_ + "'; else cp -a . '" +
                             clone_ + "'; fi";
    zftest::RunResult r = zftest::runProgram({"bash", "-c", copy}, "", {}, 120);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string const link = clone_ + "/build";
    ::unlink(link.c_str());
    ASSERT_EQ(::symlink(build_.c_str(), link.c_str()), 0);
  }

  // Runs `script` with bash in `dir`, in the blocks' environment plus
  // `extra`.
  zftest::RunResult shell(std::string const& script, std::string const& dir,
                          std::map<std::string, std::string> const& extra = {}) {
    std::vector<std::string> argv = {"env", "-i"};
    if (asUser_ >= 0) {
      std::string const id = std::to_string(asUser_);
      argv.insert(argv.begin(), {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups"});
    }
    std::map<std::string, std::string> env = env_;
    for (auto const& [k, v] : extra) env[k] = v;
    for (auto const& [k, v] : env) argv.push_back(k + "=" + v);
    argv.insert(argv.end(), {"bash", "-c", "cd '" + dir + "' && { " + script + "\n}"});
    return zftest::runProgram(argv, "", {}, 300);
  }

  // Does what each block of `doc` (a file of the copy) asks, in `dir`.
  void follow(std::string const& doc, std::string const& dir, std::map<std::string, std::string> const& extra = {}) {
    std::string const text = zftest::readFile(clone_ + "/" + doc);
    ASSERT_FALSE(text.empty()) << doc << " is not in the copy: is it tracked?";
    zftest::RunResult last;
    bool ran = false, skipped = false;
    for (Block const& b : blocksOf(doc, text)) {
      SCOPED_TRACE(b.where());
      if (b.has("file")) {
        std::ofstream(dir + "/" + b.attrs.at("file")) << b.text;
      } else if (b.has("env")) {
        zftest::RunResult r = shell(b.text + "\nenv -0", dir, extra);
        ASSERT_EQ(r.status, 0) << b.text << r.err;
        env_.clear();
        for (size_t at = 0; at < r.out.size();) {
          size_t end = r.out.find('\0', at);
          std::string entry = r.out.substr(at, end - at);
          size_t eq = entry.find('=');
          std::string key = entry.substr(0, eq);
          if (eq != std::string::npos && key != "PWD" && key != "OLDPWD" && key != "SHLVL" && key != "_")
            env_[key] = entry.substr(eq + 1);
          at = end == std::string::npos ? r.out.size() : end + 1;
        }
      } else if (b.has("run")) {
        skipped = b.has("needs") && shell("command -v " + b.attrs.at("needs"), dir).status != 0;
        if (skipped) continue;
        last = shell(b.text, dir, extra);
        ran = true;
        int const status = b.has("status") ? std::atoi(b.attrs.at("status").c_str()) : 0;
        EXPECT_EQ(last.status, status) << b.text << "---- output:\n" << last.out << last.err;
      } else if (b.has("output")) {
        if (skipped) continue;
        ASSERT_TRUE(ran) << "an output block with no run block before it";
        std::string got = last.out + last.err;
        replaceAll(got, home_, "/home/me");
        std::vector<std::string> want = shownLines(b.text), lines = shownLines(got);
        if (b.has("like")) {
          for (std::string& l : want) l = likeForm(l);
          for (std::string& l : lines) l = likeForm(l);
        }
        EXPECT_TRUE(matches(want, 0, lines, 0)) << "---- the document shows:\n"
                                                << b.text << "---- the run printed:\n"
                                                << got;
      }
    }
  }

  zftest::TempDir work_;
  std::string source_, build_, home_, clone_;
  std::map<std::string, std::string> env_;
  int asUser_ = -1;  // the user the blocks run as (-1: the test's own)
};

TEST_F(Newcomer, FollowsTheReadmeAndEveryGuide) {
#if defined(ZFTEST_ASAN)
  // The guides build a user's programs with a plain c++ against the
  // installation; a sanitizer build's libraries need the sanitizer's run time
  // linked in as well, which no user's command line has.
  GTEST_SKIP() << "the guides' programs link only against an installation built without sanitizers";
#endif
  freshCopy();
  if (HasFatalFailure()) return;
  // The quick start and the installation, as the README gives them.
  follow("README.md", clone_, {{"ZF_DEMO_BUILT", "1"}, {"ZF_BUILD_DIR", clone_ + "/build"}});
  ASSERT_FALSE(HasFailure()) << "the README's commands failed";
  struct stat st;
  ASSERT_EQ(::stat((home_ + "/zephra/bin/zql").c_str(), &st), 0) << "the README installs into $HOME/zephra";

  // The guides' servers, in $HOME/servers.
  zftest::TempDir servers;
  std::string const journal = servers.file("journal");
  ASSERT_EQ(::mkdir(journal.c_str(), 0700), 0);
  zftest::TestServer db(servers, "demo", "JournalDir\t" + journal + "\n");
  zftest::TestServer engine(servers, "query", "Schemas\tEnviron\n");
  engine.setProgram("qengine");
  // The engine finds the database server's schemas through SERVERS.
  zftest::ScopedEnv servedBy("SERVERS", "demo;query");
  ASSERT_TRUE(db.start()) << db.log();
  ASSERT_TRUE(engine.start()) << engine.log();
  ASSERT_EQ(::symlink(servers.path().c_str(), (home_ + "/servers").c_str()), 0);

  std::string const library = home_ + "/library";
  ASSERT_EQ(::mkdir(library.c_str(), 0755), 0);
  for (char const* guide : {"docs/guide-schemas.md", "docs/guide-queries.md", "docs/guide-forms.md",
                            "docs/guide-reports.md", "docs/guide-programs.md"}) {
    follow(guide, library);
    ASSERT_FALSE(HasFatalFailure()) << guide;
  }
  engine.terminate();
  db.terminate();
}

// docs/server.md, "A client through the relay": a user's client
// configuration (.rsv) reaches the guides' server "demo" through zfrelay,
// started by that user, over TCP and over the local socket; a client that
// reaches no relay says what to set. Every block runs as user 65534, with
// the build's programs and catalogues.
TEST_F(Newcomer, TheRelayExampleRunsAsAnUnprivilegedUser) {
  constexpr uid_t kNobody = 65534;
  std::string const bin = std::getenv("ZF_BIN_DIR");
  if (!zftest::runnableAs(kNobody, kNobody, bin + "/zfrelay")) GTEST_SKIP() << "user 65534 cannot run " << bin;
  clone_ = source_;
  // The user's home, reached through the test's own directory.
  ASSERT_EQ(::chmod(work_.path().c_str(), 0711), 0);
  ASSERT_EQ(::chown(home_.c_str(), kNobody, kNobody), 0);
  zftest::TempDir servers;
  ASSERT_EQ(::chmod(servers.path().c_str(), 0755), 0);
  zftest::TestServer db(servers, "demo");
  ASSERT_TRUE(db.start()) << db.log();
  ASSERT_EQ(::symlink(servers.path().c_str(), (home_ + "/servers").c_str()), 0);
  env_["PATH"] = bin + ":/usr/bin:/bin";
  for (char const* key : {"DATADIR", "LANGUAGE"})
    if (char const* v = std::getenv(key)) env_[key] = v;
  asUser_ = int(kNobody);
  ASSERT_NE(zftest::readFile(source_ + "/docs/server.md").find("\n### A client through the relay\n"),
            std::string::npos);
  follow("docs/server.md", home_);
  // The example ends its relays; one a failed block left running goes
  // with the test.
  for (char const* file : {"/tcprelay.pid", "/localrelay.pid"}) {
    pid_t const relay = pid_t(std::atol(zftest::readFile(home_ + file).c_str()));
    for (int i = 0; relay > 0 && i < 100 && ::kill(relay, 0) == 0; ++i) ::usleep(100000);
    if (relay > 0 && ::kill(relay, 0) == 0) {
      ADD_FAILURE() << "a relay of the example still runs: " << file;
      ::kill(relay, SIGKILL);
    }
  }
  db.terminate();
}

// The README's install step works right after the quick start, which
// builds only part of the tree: its `cmake --build build --target
// installable` builds every file the installation copies from the build.
// Each file named by the install rules (cmake_install.cmake) must be among
// what the target reaches through ninja's build graph.
TEST(Installable, BuildsEveryFileTheInstallationCopies) {
  std::string const bin = std::getenv("ZF_BIN_DIR");
  std::string const build = bin.substr(0, bin.rfind('/'));
  auto ninja = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"ninja", "-C", build, "-t"});
    return zftest::runProgram(args, "", {}, 120);
  };
  // Every file the build makes ("path: rule" lines).
  zftest::RunResult all = ninja({"targets", "all"});
  ASSERT_EQ(all.status, 0) << all.err;
  std::map<std::string, bool> made;
  std::istringstream targets(all.out);
  for (std::string line; std::getline(targets, line);) made[line.substr(0, line.rfind(": "))] = true;
  // The nodes `installable` reaches through the targets (phony nodes), one
  // level of the graph per query.
  std::vector<std::string> level = {"installable"};
  std::map<std::string, bool> reached;
  while (!level.empty()) {
    std::vector<std::string> args = {"query"};
    args.insert(args.end(), level.begin(), level.end());
    zftest::RunResult q = ninja(args);
    ASSERT_EQ(q.status, 0) << q.err;
    level.clear();
    std::istringstream in(q.out);
    bool inputs = false, phony = false;
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("  input:", 0) == 0) {
        inputs = true;
        phony = line.find("phony") != std::string::npos;
        continue;
      }
      if (line.rfind("  outputs:", 0) == 0 || line.empty() || line[0] != ' ') inputs = false;
      if (!inputs || line.rfind("    ", 0) != 0) continue;
      std::string node = line.substr(4);
      if (node.rfind("| ", 0) == 0 || node.rfind("|| ", 0) == 0) node = node.substr(node.find(' ') + 1);
      if (reached.emplace(node, true).second && phony) level.push_back(node);
    }
  }
  // The build's files the install rules name (their paths are quoted in the
  // cmake_install.cmake files); those the build does not make (written when
  // it is configured) are there already.
  zftest::RunResult files =
      zftest::runProgram({"bash", "-c",
                          "cd '" + build + "' && find . -name cmake_install.cmake -exec grep -ho '\"" + build +
                              "/[^\"$:]*\"' {} + | tr -d '\"' | sort -u"});
  ASSERT_EQ(files.status, 0) << files.err;
  std::istringstream in(files.out);
  int copied = 0;
  for (std::string path; std::getline(in, path);) {
    std::string const rel = path.substr(build.size() + 1);
    if (!made.count(rel)) continue;
    ++copied;
    EXPECT_TRUE(reached.count(rel)) << path << " is installed but `installable` does not build it";
  }
  EXPECT_GT(copied, 20);
}

// Every script a developer runs by hand is named in the architecture
// document, which says what it is for: one left out there is found by no
// one (a long fuzzing pass, a torture run).
TEST(Documents, EveryScriptIsNamedInTheArchitecture) {
  std::string const source = std::getenv("ZF_SOURCE_DIR");
  std::string const text = zftest::readFile(source + "/docs/architecture.md");
  ASSERT_FALSE(text.empty());
  for (auto const& e : std::filesystem::directory_iterator(source + "/scripts")) {
    if (!e.is_regular_file()) continue;
    std::string const name = e.path().filename().string();
    EXPECT_NE(text.find("`" + name + "`"), std::string::npos) << "scripts/" << name;
  }
}

}  // namespace
