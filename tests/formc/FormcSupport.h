// Helpers of the form compiler's tests: a work directory with a catalogue
// directory of its own (a copy of the build's "forms" catalogue, so that
// enumeration entries are written there and never into the build tree),
// the compiler run as a process there, and the compiled form read back.
#pragma once

#include <gtest/gtest.h>

#include <msgcat/MsgEditor.h>
#include <zeph/Forms.h>
#include <zfound/String.h>

#include "TestSupport.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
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

// The text of `key` in section "enum" of the work directory's "forms".
inline std::string entry(Work const& w, char const* key) {
  zftest::ScopedEnv data("DATADIR", w.dataDir());
  MsgEditor editor{String("forms"), String("english")};
  if (!editor.read()) return "(unreadable)";
  MsgSection* s = editor.section(String("enum"));
  for (int32_t i = 0; i < s->nEntries(); ++i)
    if (MsgEntry* e = s->entry(i); e && std::strcmp(toCharPtr(e->key), key) == 0) return toCharPtr(e->text);
  return "(none)";
}

inline void setEntry(Work const& w, char const* key, char const* text) {
  zftest::ScopedEnv data("DATADIR", w.dataDir());
  MsgEditor editor{String("forms"), String("english")};
  ASSERT_TRUE(editor.read());
  MsgSection* s = editor.section(String("enum"));
  for (int32_t i = 0; i < s->nEntries(); ++i)
    if (MsgEntry* e = s->entry(i); e && std::strcmp(toCharPtr(e->key), key) == 0) e->text = String(text);
  ASSERT_TRUE(editor.write()) << toCharPtr(editor.errorText());
}

// The in list of an enum field: (key, text, value) of every item.
inline std::vector<std::string> items(FormFile const& f, int32_t field) {
  std::vector<std::string> out;
  int32_t at = f.fields[size_t(field)].inCheck;
  if (at < 0) return out;
  std::string pool(f.pool.begin(), f.pool.end());
  EXPECT_EQ(zftest::hexBytes(pool, size_t(at), 4), "00 FF 00 07");
  int32_t n = int32_t(uint8_t(pool[size_t(at) + 7]));
  size_t p = size_t(at) + 8;
  for (int32_t i = 0; i < n * 3; ++i) {
    std::string s = f.poolString(int32_t(p));
    out.push_back(s);
    p += s.size() + 1;
  }
  return out;
}

}  // namespace formctest
