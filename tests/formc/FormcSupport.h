// Helpers of the form compiler's tests: a work directory with a catalogue
// directory of its own (a copy of the build's "forms" catalogue, so that
// enumeration entries are written there and never into the build tree),
// the compiler run as a process there, and the compiled form read back.
#pragma once

#include <gtest/gtest.h>

#include <zeph/Forms.h>

#include "TestSupport.h"

#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace formctest {

inline bool has(std::string const& text, std::string const& part) { return text.find(part) != std::string::npos; }

class Work {
public:
  Work() {
    char const* built = std::getenv("DATADIR");
    built_ = built ? built : "";
    dir_.write("data/english/forms.msg", zftest::readFile(built_ + "/english/forms.msg"));
    dataDir_ = dir_.file("data") + ":" + built_;
  }
  std::string const& path() const { return dir_.path(); }
  std::string file(std::string const& name) const { return dir_.file(name); }
  std::string write(std::string const& name, std::string const& text) const { return dir_.write(name, text); }
  std::string const& dataDir() const { return dataDir_; }
  bool exists(std::string const& name) const { return access(file(name).c_str(), F_OK) == 0; }

  // Runs formc with `args` here (the banner off unless `banner`).
  zftest::RunResult run(std::vector<std::string> args, std::map<std::string, std::string> env = {}, bool banner = false,
                        std::string const& prefix = "") const {
    if (!banner) args.insert(args.begin(), "-b");
    std::string cmd = "cd '" + path() + "' && " + prefix + "exec '" + zftest::binPath("formc") + "'";
    for (auto const& a : args) cmd += " '" + a + "'";
    env.emplace("DATADIR", dataDir_);
    return zftest::runProgram({"/bin/sh", "-c", cmd}, "", env, 120);
  }
  // Writes `source` as `name` and compiles it with `args`.
  zftest::RunResult compile(std::string const& name, std::string const& source,
                            std::vector<std::string> args = {}) const {
    write(name, source);
    args.push_back(name);
    return run(args);
  }
  // Loads a compiled form; fails the test when it does not load.
  FormFile load(std::string const& name) const {
    FormFile f;
    std::string error;
    EXPECT_TRUE(f.load(file(name).c_str(), error)) << name << ": " << error;
    return f;
  }

private:
  zftest::TempDir dir_;
  std::string built_, dataDir_;
};

}  // namespace formctest
