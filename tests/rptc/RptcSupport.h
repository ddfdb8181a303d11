// Helpers of the report compiler's tests: sources compiled in process with
// every message collected, and the compiler run as a process.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "Compiler.h"
#include "Messages.h"
#include "TestSupport.h"

namespace rptctest {

// Collects what the compiler prints for the life of the object.
class Captured {
public:
  Captured() : old_(rptc::sink) {
    text().clear();
    rptc::sink = [](std::string const& t) { text() += t; };
  }
  ~Captured() { rptc::sink = old_; }
  Captured(Captured const&) = delete;
  Captured& operator=(Captured const&) = delete;
  static std::string& text() {
    static std::string t;
    return t;
  }

private:
  rptc::Sink old_;
};

// A source compiled in process as "t.rp" with options (warnings shown),
// and what it printed.
struct Compiled {
  rptc::CompileResult result;
  std::string messages;
  ReportRep& report() { return *result.report; }
};

inline Compiled compile(std::string const& source, bool undeclared = false, std::string const& name = "t") {
  zftest::startUpOnce("rptctest-1.0");
  Captured c;
  rptc::settings() = rptc::Settings();
  rptc::settings().warnings = true;
  rptc::settings().undeclared = undeclared;
  rptc::currentSource = name + ".rp";
  Compiled out;
  out.result = rptc::compileReport(name, source);
  out.messages = Captured::text();
  return out;
}

inline bool has(std::string const& text, std::string const& part) { return text.find(part) != std::string::npos; }

// Runs the built rptc with `args` in `cwd`, with `env` added.
inline zftest::RunResult runRptc(std::vector<std::string> const& args, std::string const& cwd,
                                 std::map<std::string, std::string> env = {}) {
  std::string cmd = "cd '" + cwd + "' && exec '" + zftest::binPath("rptc") + "'";
  for (auto const& a : args) cmd += " '" + a + "'";
  return zftest::runProgram({"/bin/sh", "-c", cmd}, "", env, 120);
}

}  // namespace rptctest
