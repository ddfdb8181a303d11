// The fixture of the live tests that run zql over a schema compiled by
// ddlc: a database server and a query engine on a temporary directory
// (EngineFixture), the schema's source compiled there, and zql run with its
// arguments and input in a UTF-8 locale.
#pragma once

#include "EngineFixture.h"

#include <string>
#include <vector>

namespace zqltest {

class ZqlSchema : public qetest::EngineFixture {
protected:
  // `file`: the name the source `source` is written under.
  ZqlSchema(char const* file, char const* source) : file_(file), source_(source) {}

  void SetUp() override {
    EngineFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    dir_->write(file_, source_);
    // -k: the checkpoint lists the schema where the engine finds it.
    zftest::RunResult r = zftest::runProgram(
        {"/bin/sh", "-c", "cd '" + dir_->path() + "' && exec '" + zftest::binPath("ddlc") + "' -b -k " + file_}, "", {},
        120);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }

  zftest::RunResult zql(std::vector<std::string> args, std::string const& input = "") {
    args.insert(args.begin(), zftest::binPath("zql"));
    // The statements and expected rows are written in UTF-8: zql reads and
    // prints in the locale's set, so the test names it.
    return zftest::runProgram(args, input, {{"LC_ALL", "C.UTF-8"}}, 120);
  }

private:
  std::string file_, source_;
};

}  // namespace zqltest
