// Helpers of the schema compiler's tests: sources read in process through
// the compiler's own reader, with every message it prints collected, and
// the compiler run as a process.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "Lexer.h"
#include "Messages.h"
#include "Nodes.h"
#include "Parser.h"
#include "Source.h"
#include "TestSupport.h"

namespace ddlctest {

// Collects what the compiler prints through its character hook.
class Captured {
public:
  Captured() : old_(ddlc::prterr) {
    text().clear();
    ddlc::prterr = [](int c) { text() += char(c); };
  }
  ~Captured() { ddlc::prterr = old_; }
  Captured(Captured const&) = delete;
  Captured& operator=(Captured const&) = delete;
  static std::string& text() {
    static std::string t;
    return t;
  }

private:
  ddlc::CharOut old_;
};

// The messages of `printed`, one a line, each without the place that
// opens it (file and line): "Error: Unclosed string."
inline std::string withoutPlace(std::string const& printed) {
  std::string out;
  size_t at = 0;
  while (at < printed.size()) {
    size_t end = printed.find('\n', at);
    if (end == std::string::npos) end = printed.size();
    std::string line = printed.substr(at, end - at);
    for (char const* kind : {"Error: ", "Warning: "}) {
      size_t const k = line.find(std::string(", ") + kind);
      if (k != std::string::npos) {
        line = line.substr(k + 2);
        break;
      }
    }
    out += line + "\n";
    at = end + 1;
  }
  return out;
}

// A source written to a temporary file and opened on the compiler's
// source stack, the compiler's state reset for a new file.
class OpenSource {
public:
  explicit OpenSource(std::string const& text, std::string const& name = "t.sc") {
    zftest::startUpOnce("ddlctest-1.0");
    path_ = dir_.write(name, text);
    ddlc::reset_src_stack();
    ddlc::resetLexer();
    ddlc::pool().clear();
    ddlc::batchError = false;
    ddlc::settings() = ddlc::Settings();
    ok_ = ddlc::push_file(path_) >= 0;
  }
  ~OpenSource() {
    ddlc::reset_src_stack();
    ddlc::pool().clear();
  }
  bool ok() const { return ok_; }
  std::string const& path() const { return path_; }

private:
  zftest::TempDir dir_;
  std::string path_;
  bool ok_ = false;
};

// True when `text` holds `part`.
inline bool has(std::string const& text, std::string const& part) { return text.find(part) != std::string::npos; }

// Runs the built ddlc with `args` in `cwd` (empty: the test's own), with
// `env` added.
inline zftest::RunResult runDdlc(std::vector<std::string> const& args, std::string const& cwd = "",
                                 std::map<std::string, std::string> env = {}) {
  std::vector<std::string> argv = {"/bin/sh", "-c", ""};
  std::string cmd = cwd.empty() ? std::string() : "cd '" + cwd + "' && ";
  cmd += "exec '" + zftest::binPath("ddlc") + "'";
  for (auto const& a : args) cmd += " '" + a + "'";
  argv[2] = cmd;
  return zftest::runProgram(argv, "", env, 120);
}

}  // namespace ddlctest
