// The windowed zql against a database server and a query engine started on
// a temporary server directory, driven headless through key scripts: the
// screens it dumps, the history files it leaves in its home directory, and
// the requests that reach the engine (read by a tap preloaded into the
// engine, which logs every request part the engine takes off its queue).
#include "DiffData.h"

#include "ChildRun.h"
#include "TermSupport.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

using namespace qetest;

namespace {

// One request as the engine received it.
struct Request {
  int op = 0;
  int32_t obj = 0;
  int32_t w0 = 0;  // a method call's method number
  int32_t w1 = 0;  // and its first argument word
};

constexpr int kMethod = 44;

class ZqlWin : public EngineFixture {
protected:
  void SetUp() override {
    tapDir_ = std::make_unique<zftest::TempDir>();
    tapFile_ = tapDir_->file("requests");
    {
      std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
      zftest::ScopedEnv preload("LD_PRELOAD", ZQL_TAP_LIBRARY);
      zftest::ScopedEnv file("ZQL_TAP_FILE", tapFile_);
      zftest::ScopedEnv order("ASAN_OPTIONS", asan + (asan.empty() ? "" : ":") + "verify_asan_link_order=0");
      EngineFixture::SetUp();
    }
    if (IsSkipped() || HasFatalFailure()) return;
    int32_t s = makeSchema("shop");
    ASSERT_TRUE(shop_.make(s, 6, 10, nullptr));
    publish(s);
    home_ = std::make_unique<zftest::TempDir>();
    ASSERT_EQ(::mkdir(home_->file(".zql").c_str(), 0700), 0);
  }

  struct Run {
    zftest::RunResult result;
    std::vector<std::vector<std::string>> screens;
    // The first screen (from `from`) with a row holding `text`; -1 if none.
    int find(std::string const& text, size_t from = 0) const {
      for (size_t i = from; i < screens.size(); ++i)
        if (zftest::has(screens[i], text)) return int(i);
      return -1;
    }
    std::string show(size_t i) const {
      std::string out;
      if (i < screens.size())
        for (std::string const& l : screens[i]) out += l + "\n";
      return out;
    }
    std::string showAll() const {
      std::string out;
      for (size_t i = 0; i < screens.size(); ++i) out += "---- screen " + std::to_string(i) + "\n" + show(i);
      return out + "---- stderr\n" + result.err;
    }
  };

  // Runs zql headless over the key script `keys` on a `rows` x `cols` screen.
  Run zql(std::string const& keys, int rows = 24, int cols = 80, std::map<std::string, std::string> env = {}) {
    zftest::TempDir run;
    env.insert({"ZEPH_HEADLESS", run.write("keys", keys)});
    env.insert({"ZEPH_SCREEN", run.file("screen")});
    env.insert({"ZEPH_SIZE", std::to_string(rows) + "x" + std::to_string(cols)});
    env.insert({"HOME", home_->path()});
    Run r;
    r.result = zftest::runProgram({zftest::binPath("zql")}, "", env, 120);
    r.screens = zftest::screens(run.file("screen"), size_t(rows));
    return r;
  }

  // The requests the engine has received since the last call.
  std::vector<Request> requests() {
    std::vector<Request> out;
    std::istringstream in(zftest::readFile(tapFile_));
    for (Request q; in >> q.op >> q.obj >> q.w0 >> q.w1;) out.push_back(q);
    std::vector<Request> fresh(out.begin() + long(std::min(seen_, out.size())), out.end());
    seen_ = out.size();
    return fresh;
  }
  // The method calls numbered `method` among `rs`.
  static std::vector<Request> calls(std::vector<Request> const& rs, int32_t method) {
    std::vector<Request> out;
    for (Request const& q : rs)
      if (q.op == kMethod && q.w0 == method) out.push_back(q);
    return out;
  }

  std::string history(char const* name) { return zftest::readFile(home_->file(std::string(".zql/") + name)); }

  Shop shop_;
  std::unique_ptr<zftest::TempDir> tapDir_;
  std::string tapFile_;
  std::unique_ptr<zftest::TempDir> home_;
  size_t seen_ = 0;
};

constexpr char kQuery[] = "database shop; select custno, name from customer order by custno;";

TEST_F(ZqlWin, AQueryRunsOnTheTerminalAndTheEditorClears) {
  Run r = zql(std::string("\"") + kQuery + "\" dump 128 dump enter dump k155 \"x\"");
  ASSERT_EQ(r.result.status, 0) << r.showAll();
  ASSERT_GE(r.screens.size(), 3u) << r.showAll();
  EXPECT_TRUE(zftest::has(r.screens[0], kQuery)) << r.show(0);
  EXPECT_TRUE(zftest::has(r.screens[1], "cust6")) << r.show(1);
  EXPECT_FALSE(zftest::has(r.screens[2], kQuery)) << r.show(2);
  std::cerr << r.showAll();
}

}  // namespace
