// The fixture of the live tests that run the program zql: a database
// server and a query engine on a temporary directory (EngineFixture), the
// schema "shop" with six customers and ten orders published, and zql run
// with its arguments, input and environment.
#pragma once

#include "EngineFixture.h"

#include <map>
#include <string>
#include <vector>

namespace zqltest {

class ZqlShop : public qetest::EngineFixture {
protected:
  void SetUp() override {
    EngineFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    int32_t s = makeSchema("shop");
    ASSERT_TRUE(shop_.make(s, 6, 10, nullptr));
    publish(s);
  }

  // zql run with `args`, `input` on its standard input and `env` added to
  // its environment (at most 120 seconds).
  zftest::RunResult zql(std::vector<std::string> args, std::string const& input = "",
                        std::map<std::string, std::string> const& env = {}) {
    args.insert(args.begin(), zftest::binPath("zql"));
    return zftest::runProgram(args, input, env, 120);
  }

  qetest::Shop shop_;
};

}  // namespace zqltest
