// The fixture of the compiler's tests against a live server: a server of
// the test's own, the compiler run on sources written into the test's
// directory, schemas read back through the server-client library linked
// into the test.
#pragma once

#include "DdlcSupport.h"

#include <dbm/DbInterface.h>

#include "TestServer.h"

#include <unistd.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ddlctest {

// A user and a group every system has, as grantees.
constexpr int32_t kDaemon = 1;

class Live : public ::testing::Test {
protected:
  void SetUp() override {
    zftest::startUpOnce("ddlctest-1.0");
    if (geteuid() != 0) GTEST_SKIP() << "the server must be started by root";
    server_ = std::make_unique<zftest::TestServer>("ddlcsrv", serverKeys());
    ASSERT_TRUE(server_->start()) << server_->log();
    ombrel_ = std::make_unique<zftest::ScopedEnv>("OMBREL", server_->dir().path());
    servers_ = std::make_unique<zftest::ScopedEnv>("SERVERS", server_->name());
    // New catalogues go to the test's directory; the compiler's own come
    // from the build.
    char const* built = std::getenv("DATADIR");
    work_.write("data/english/.keep", "");
    dataDir_ = work_.file("data") + ":" + (built ? built : "");
    data_ = std::make_unique<zftest::ScopedEnv>("DATADIR", dataDir_);
  }
  void TearDown() override {
    CloseAllSchemas();
    if (server_) server_->stop();
  }

  // Runs ddlc with options `args` in the test's directory on `source`
  // written as `file`, then on the files `more`.
  zftest::RunResult compile(std::string const& file, std::string const& source, std::vector<std::string> args = {},
                            std::vector<std::string> const& more = {}) {
    work_.write(file, source);
    args.insert(args.begin(), "-b");
    args.push_back(file);
    args.insert(args.end(), more.begin(), more.end());
    return runDdlc(args, work_.path(), ddlcEnv());
  }

  // The environment ddlc runs in against the test's server.
  std::map<std::string, std::string> ddlcEnv() const {
    return {{"OMBREL", server_->dir().path()}, {"SERVERS", server_->name()}, {"DATADIR", dataDir_}};
  }

  // Configuration keys of the test's server beyond the usual ones.
  virtual std::string serverKeys() { return std::string(); }

  // True once the server's configuration lists `schema` (ddlc -k asks for
  // the checkpoint that writes it there).
  bool listed(std::string const& schema) { return server_->listsSchema(schema); }

  // The schema opened afresh from the server.
  int32_t reopen(char const* schema) {
    CloseAllSchemas();
    return OpenSchema((server_->name() + "/" + schema).c_str(), 16);
  }

  std::unique_ptr<zftest::TestServer> server_;
  std::unique_ptr<zftest::ScopedEnv> ombrel_, servers_, data_;
  zftest::TempDir work_;
  std::string dataDir_;
};

}  // namespace ddlctest
