// The program zql when processes die under it: a COMMIT it acknowledged
// outlives the database server killed right after.
#include "DiffData.h"

#include "ChildRun.h"
#include "ZqlLines.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

using namespace qetest;
using namespace zqltest;

namespace {

class ZqlKills : public EngineFixture {
protected:
  void SetUp() override {
    EngineFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    int32_t s = makeSchema("shop");
    ASSERT_TRUE(shop_.make(s, 6, 10, nullptr));
    publish(s);
  }

  zftest::RunResult zql(std::vector<std::string> args, std::string const& input = "") {
    args.insert(args.begin(), zftest::binPath("zql"));
    return zftest::runProgram(args, input, {}, 120);
  }

  Shop shop_;
};

// Each COMMIT that zql reports done is there after the database server was
// killed (SIGKILL) at once and started again: the commit waited for the
// server's journal on disk.
TEST_F(ZqlKills, ACommitItAcknowledgedOutlivesTheServerKilledAtOnce) {
  constexpr int kRounds = 3;
  for (int i = 1; i <= kRounds; ++i) {
    SCOPED_TRACE(i);
    zftest::RunResult r = zql({"-b", "-command",
                               "database shop; begin; insert into customer values (" + std::to_string(100 + i) +
                                   ", \"kept\", \"Brest\"); commit;"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(errors(r.err), "");
    db_->kill();
    ASSERT_TRUE(db_->start()) << db_->log();
    r = zql({"-b", "-delimited", "-command", "database shop; select count(*) from customer where name = \"kept\";"});
    ASSERT_EQ(errors(r.err), "");
    EXPECT_EQ(r.out, std::to_string(i) + "\n") << "a commit zql reported done was lost";
  }
}

}  // namespace
