// The proxies against an engine played by a test endpoint, which sends what
// no engine of ours would: column lengths past what the tool formats, a
// text longer than its column's width, a Detach answer that must not be
// taken for the next call's. Every request arrives in 32-bit words.
#include "Environ.h"
#include "ZQLCmd.h"

#include "ChildRun.h"
#include "SysVEndpoint.h"
#include "TestSupport.h"

#include <zfound/Connection.h>
#include <zfound/DbConfigFile.h>
#include <zfound/DbConnection.h>
#include <zfound/IpcConnection.h>
#include <zfound/MsgHeader.h>
#include <zfound/Format.h>
#include <zfound/Num.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int32_t kEnv = 0x100;
constexpr int32_t kCmd = 0x200;
// The Detach of a command answers this: a proxy that left it unread would
// take it for the answer of its next call.
constexpr int32_t kDetachAnswer = 77;
// A parameter of this number sets the type of the header's last column.
constexpr uint32_t kTypeParameter = 99;
// One of this number sets the type the second row's last value comes as
// in a column of values of their own kinds (type 9).
constexpr uint32_t kKindParameter = 98;

std::string str(String const& s) { return zftest::str(s); }

class PlayedEngine : public ::testing::Test {
protected:
  void SetUp() override {
    zftest::startUpOnce("zqlproxytest");
    ombrel_ = std::make_unique<zftest::ScopedEnv>("OMBREL", dir_.path());
    servers_ = std::make_unique<zftest::ScopedEnv>("SERVERS", "played");
    id_ = zftest::uniqueServerId();
    dir_.write("servers/played.sv", "ServerId\t" + std::to_string(id_) + "\nSchemas\tEnviron\n");
    ASSERT_TRUE(startEndpoint());
  }
  // The played engine forks as it starts: what it plays is set before.
  bool startEndpoint() {
    ep_.reset();
    ep_ = std::make_unique<zftest::SysVEndpoint>(id_, dir_.file("requests.log"), "played",
                                                 [this](zftest::EndpointRequest const& r) { return answer(r); });
    // As every engine: a client of an engine takes no Connect answer
    // without queues of its own.
    ep_->giveOwnQueues();
    return ep_->start();
  }
  void TearDown() override { ep_.reset(); }

  zftest::EndpointReply answer(zftest::EndpointRequest const& r) {
    zftest::EndpointReply rep;
    int32_t const method = r.body.empty() ? -1 : int32_t(r.body[0]);
    if (r.op == DBM_ATTACH) {
      rep.retValue = r.objId == DbConnection::kServerObject ? kEnv : kCmd;
    } else if (r.op == DBM_DETACH) {
      rep.retValue = r.objId == kEnv ? kDetachAnswer : 0;
    } else if (r.op == DBM_OBJMETHODEXEC && r.objId == kCmd && method == 7 && r.body.size() >= 4 &&
               r.body[1] == kTypeParameter) {
      // The played engine runs in a child: a test names the type of the
      // header's last column through this parameter.
      lastType_ = int32_t(r.body[3]);
    } else if (r.op == DBM_OBJMETHODEXEC && r.objId == kCmd && method == 7 && r.body.size() >= 4 &&
               r.body[1] == kKindParameter) {
      secondKind_ = int32_t(r.body[3]);
      batches_ = 0;
    } else if (r.op == DBM_OBJMETHODEXEC && r.objId == kCmd && method == 6) {
      // The header: a number and a logical whose display lengths pass 39,
      // a text of width 4, an integer.
      rep.retValue = 1;
      rep.body = zftest::encodeWords([this](Connection& c) {
        c << int32_t(0) << int32_t(0) << int32_t(0) << int32_t(-1) << int32_t(-1) << String() << String() << int32_t(4)
          << String() << int32_t(4);
        c << int32_t(0) << int32_t(0) << int32_t(12) << int32_t(2) << String("amount") << int32_t(60);
        c << int32_t(3) << int32_t(5) << int32_t(1) << int32_t(0) << String("flag") << int32_t(50);
        c << int32_t(2) << int32_t(1) << int32_t(4) << int32_t(0) << String("note") << int32_t(4);
        c << lastType_ << int32_t(10) << int32_t(9) << int32_t(0) << String("i") << int32_t(11);
      });
    } else if (r.op == DBM_OBJMETHODEXEC && r.objId == kCmd && method == 14 && standIn_) {
      // The stand-in for a failed worker answers every request with one error.
      rep = zftest::errorReply(InvalidData(String("the engine's worker of this client ended: connect again")));
    } else if (r.op == DBM_OBJMETHODEXEC && r.objId == kCmd && method == 14) {
      // A statement's start in one request: the set's answer, the words of
      // parse, start and run, 1 and the header, then the first batch.
      zftest::EndpointRequest one = r;
      one.body = {6};
      zftest::EndpointReply const header = answer(one);
      one.body = {5};
      zftest::EndpointReply const batch = answer(one);
      rep.body = {0, 0, 0, uint32_t(header.retValue)};
      rep.body.insert(rep.body.end(), header.body.begin(), header.body.end());
      rep.body.push_back(uint32_t(batch.retValue));
      rep.body.insert(rep.body.end(), batch.body.begin(), batch.body.end());
    } else if (r.op == DBM_OBJMETHODEXEC && r.objId == kCmd && method == 5) {
      // One batch of two rows, then none. In a last column of values of
      // their own kinds: an integer, then a text of the type asked for.
      rep.retValue = batches_++ == 0 ? 2 : 0;
      bool const own = lastType_ == 9;
      int32_t const second = secondKind_;
      if (rep.retValue == 2)
        rep.body = zftest::encodeWords([own, second](Connection& c) {
          c << Num("1234.5") << int32_t(1) << String("a text longer than four");
          if (own) c << int32_t(6);
          c << int32_t(42);
          c << Num("-7") << int32_t(0) << String("ok");
          if (own)
            c << second << String("n/a");
          else
            c << int32_t(INT32_MIN);
        });
    }
    return rep;
  }

  // The body words of every request for `objId` with operation `op`.
  std::vector<std::vector<uint32_t>> requests(int32_t op, int32_t objId) const {
    std::vector<std::vector<uint32_t>> out;
    std::ifstream in(dir_.file("requests.log"));
    for (std::string line; std::getline(in, line);) {
      std::istringstream words(line);
      std::string tag;
      int64_t number = 0, o = 0, obj = 0, parts = 0;
      words >> tag >> number >> o >> obj >> parts;
      if (o != op || obj != objId) continue;
      std::vector<uint32_t> body;
      for (std::string w; words >> w;) body.push_back(uint32_t(std::stoul(w, nullptr, 16)));
      out.push_back(body);
    }
    return out;
  }

  zftest::TempDir dir_;
  std::unique_ptr<zftest::ScopedEnv> ombrel_, servers_;
  std::unique_ptr<zftest::SysVEndpoint> ep_;
  int32_t id_ = 0;
  int batches_ = 0;
  bool standIn_ = false;  // method 14 is answered as a stand-in answers it
  int32_t lastType_ = 6;  // the column type the header gives its last column
  int32_t secondKind_ = 2;
};

// A Connect answer without queues of the client's own, such as another
// user puts on the engine's shared reply queue before the engine answers,
// is refused at once, and the reason the tool gives says so.
TEST_F(PlayedEngine, AConnectAnswerWithoutOwnQueuesIsRefusedSayingWhy) {
  ep_.reset();
  ep_ = std::make_unique<zftest::SysVEndpoint>(id_, dir_.file("requests.log"), "played");
  ASSERT_TRUE(ep_->start());
  Environ env;
  EXPECT_FALSE(env.connected());
  EXPECT_NE(str(env.errorDesc()).find("offers no queues of this client's own"), std::string::npos)
      << str(env.errorDesc());
}

TEST_F(PlayedEngine, ColumnsAreFormattedWithin39AndTextsKeepTheirLength) {
  Environ env;
  ASSERT_TRUE(env.connected());
  ZQLCmd cmd(env);
  ASSERT_EQ(cmd.objId(), kCmd);
  ASSERT_EQ(cmd.run(), 0);
  ASSERT_TRUE(cmd.hasOutput());
  ASSERT_EQ(cmd.ncols(), 4);
  EXPECT_EQ(cmd.columnLength(0), 60);

  // Column `col` of the row in hand formatted with `flags`, or its value
  // (flags -1); "(refused)" when the call fails.
  auto column = [&](int32_t col, int32_t flags) {
    String v;
    int32_t rc = flags < 0 ? cmd.columnValue(col, v) : cmd.column(col, v, flags);
    return rc == 0 ? str(v) : std::string("(refused)");
  };
  ASSERT_EQ(cmd.getRow(), 0);
  EXPECT_EQ(column(0, 0), "1234.50");
  EXPECT_EQ(column(0, 0x10), std::string(39 - 8, ' ') + "1,234.50");
  EXPECT_EQ(column(1, 0x20).size(), 39u);
  EXPECT_EQ(column(1, 0), "1");
  EXPECT_EQ(column(2, -1), "a text longer than four");
  EXPECT_EQ(column(3, 0), "42");

  // The second row lies past the first's long text.
  ASSERT_EQ(cmd.getRow(), 0);
  EXPECT_EQ(column(0, 0), "-7.00");
  EXPECT_EQ(column(2, -1), "ok");
  EXPECT_EQ(column(3, 0), "");  // the null integer
  EXPECT_EQ(cmd.getRow(), 10);
}

// A column type the proxies do not know would have its rows read with
// another's layout: the header is refused. Types 0 to 8 are known.
TEST_F(PlayedEngine, AHeaderWithAnUnknownColumnTypeIsRefused) {
  Environ env;
  ASSERT_TRUE(env.connected());
  struct Case {
    int32_t type;
    bool taken;
  } const cases[] = {{0, true}, {8, true}, {9, true}, {10, false}, {-1, false}, {0x10006, false}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.type);
    ZQLCmd cmd(env);
    ASSERT_EQ(cmd.parameterIs(int32_t(kTypeParameter), c.type), 0);
    ASSERT_EQ(cmd.run(), 0);
    EXPECT_EQ(cmd.hasOutput(), c.taken);
    EXPECT_EQ(cmd.ncols(), c.taken ? 4 : 0);
    if (c.taken) {
      EXPECT_EQ(cmd.columnType(3), c.type);
    }
  }
}

// A column of values of their own kinds: each value is read in its type
// and shown as one of it; a type word the proxies do not know ends the
// rows (the words after it cannot be counted).
TEST_F(PlayedEngine, AColumnOfOwnKindsReadsEachValueInItsType) {
  Environ env;
  ASSERT_TRUE(env.connected());
  {
    ZQLCmd cmd(env);
    ASSERT_EQ(cmd.parameterIs(int32_t(kTypeParameter), 9), 0);
    ASSERT_EQ(cmd.run(), 0);
    ASSERT_TRUE(cmd.hasOutput());
    EXPECT_EQ(cmd.columnType(3), 9);
    EXPECT_EQ(cmd.columnKind(3), 6);  // its SQL type 10
    ASSERT_EQ(cmd.getRow(), 0);
    EXPECT_EQ(cmd.valueType(3), 6);
    int32_t i = 0;
    ASSERT_EQ(cmd.columnValue(3, i), 0);
    EXPECT_EQ(i, 42);
    String text;  // a reader of texts is given the value's text
    ASSERT_EQ(cmd.columnValue(3, text), 0);
    EXPECT_EQ(str(text), "42");
    ASSERT_EQ(cmd.getRow(), 0);
    EXPECT_EQ(cmd.valueType(3), 2);
    ASSERT_EQ(cmd.columnValue(3, i), 0);
    EXPECT_EQ(i, INT32_MIN);  // no integer: the null one
    String v;
    ASSERT_EQ(cmd.column(3, v, 0x38), 0);
    EXPECT_EQ(str(v), "n/a");
    ASSERT_EQ(cmd.columnValue(2, v), 0);
    EXPECT_EQ(str(v), "ok");
    EXPECT_EQ(cmd.getRow(), 10);
  }
  for (int32_t bad : {9, -1, 12}) {
    SCOPED_TRACE(bad);
    ZQLCmd cmd(env);
    ASSERT_EQ(cmd.parameterIs(int32_t(kTypeParameter), 9), 0);
    ASSERT_EQ(cmd.parameterIs(int32_t(kKindParameter), bad), 0);
    ASSERT_EQ(cmd.run(), 0);
    ASSERT_TRUE(cmd.hasOutput());
    EXPECT_EQ(cmd.getRow(), -1);
  }
}

TEST_F(PlayedEngine, ACommandsDetachAnswerIsReadAndEveryLongIs32Bits) {
  Environ env;
  ASSERT_TRUE(env.connected());
  {
    ZQLCmd cmd(env);
    ASSERT_EQ(cmd.objId(), kCmd);
    EXPECT_EQ(cmd.parameterIs(3, int32_t(-5)), 0);
    EXPECT_EQ(cmd.parameterIs(4, true), 0);
  }
  // The next call answers its own result, not the Detach's.
  EXPECT_EQ(env.schemaIs(String("s")), 0);
  EXPECT_EQ(requests(DBM_DETACH, kEnv), (std::vector<std::vector<uint32_t>>{{uint32_t(kCmd)}}));
  // A parameter: method, number, type code and value, a word each.
  EXPECT_EQ(requests(DBM_OBJMETHODEXEC, kCmd),
            (std::vector<std::vector<uint32_t>>{{7, 3, 6, uint32_t(-5)}, {7, 4, 3, 1}}));
  // The Environ's creation: the longs 16, 0, 0 and the text.
  std::vector<std::vector<uint32_t>> made = requests(DBM_ATTACH, DbConnection::kServerObject);
  ASSERT_EQ(made.size(), 1u);
  ASSERT_GE(made[0].size(), 4u);
  EXPECT_EQ(std::vector<uint32_t>(made[0].begin(), made[0].begin() + 4), (std::vector<uint32_t>{16, 0, 0, 7}));
}

// A statement whose text fits a part starts in one request: its rows come
// whole and nothing is left owed.
TEST_F(PlayedEngine, AStatementStartsInOneRequest) {
  Environ env;
  ASSERT_TRUE(env.connected());
  {
    ZQLCmd cmd(env);
    bool compiled = false, output = false;
    ASSERT_EQ(cmd.runText(String("select"), compiled, output), 0);
    EXPECT_TRUE(compiled);
    ASSERT_TRUE(output);
    String v;
    ASSERT_EQ(cmd.getRow(), 0);
    ASSERT_EQ(cmd.columnValue(2, v), 0);
    EXPECT_EQ(str(v), "a text longer than four");
    ASSERT_EQ(cmd.getRow(), 0);
    EXPECT_EQ(cmd.columnValue(3, v), 0);
    EXPECT_EQ(str(v), "");  // the null integer, the last word of the batch
    EXPECT_EQ(cmd.getRow(), 10);
    EXPECT_EQ(env.conn()->aheadOwed(), 0);
  }
  std::vector<uint32_t> methods;
  for (std::vector<uint32_t> const& body : requests(DBM_OBJMETHODEXEC, kCmd))
    if (!body.empty()) methods.push_back(body[0]);
  // The next batch is asked for by getRow: this engine never says that
  // the rows end with a batch.
  EXPECT_EQ(methods, (std::vector<uint32_t>{14, 5}));
}

// A statement's start answered by a stand-in for a failed worker (one
// error in place of the answers) fails the statement with that error: the
// client waits for nothing more, reads no answer out of the error's words,
// and the next call gets its own answer.
TEST_F(PlayedEngine, AStatementsStartRefusedByAStandInFailsTheStatement) {
  standIn_ = true;
  ASSERT_TRUE(startEndpoint());
  zftest::RunResult const run = zftest::runInChild(
      [] {
        Environ env;
        if (!env.connected()) return 1;
        ZQLCmd cmd(env);
        bool compiled = false, output = false;
        if (cmd.runText(String("select"), compiled, output) != -1) return 2;
        std::printf("%s|", toCharPtr(Exception::last().message()));
        if (compiled || output || env.conn()->aheadOwed() != 0) return 3;
        // In step: the state's answer is its own (the played 0).
        return cmd.state() == 0 ? 0 : 4;
      },
      20);
  EXPECT_FALSE(run.signalled) << "the client waited for answers that never come";
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("worker of this client ended"), std::string::npos) << run.out;
}

// A connection whose room for replies ahead is gone by the time a batch
// request goes ahead, as when other clients fill a shared reply queue
// between the look and the send.
class NoRoomForBatches : public IpcConnection {
public:
  using IpcConnection::IpcConnection;
  int32_t aheadLimit() const override {
    bool const batch =
        pending_ && curOp_ == DBM_OBJMETHODEXEC && buffer_ != nullptr && writePos_ > buffer_ + 3 && buffer_[3] == 5;
    return batch ? 0 : IpcConnection::aheadLimit();
  }
};

// A statement's first batch that finds no room to go ahead is asked for by
// the first getRow, after the header that lays its rows out: none of its
// rows is lost and the statement does not fail.
TEST_F(PlayedEngine, AFirstBatchRefusedRoomAheadIsAskedForWithTheFirstRow) {
  DbConfigFile cfg;
  ASSERT_TRUE(cfg.find(String("Environ")));
  NoRoomForBatches conn(cfg, ConnMode(0));
  conn.connect(false);
  ASSERT_TRUE(conn.isConnected());
  ASSERT_GT(conn.aheadLimit(), 0) << "requests go ahead on this transport";
  Environ env;
  ASSERT_EQ(env.conn(), &conn);
  {
    ZQLCmd cmd(env);
    bool compiled = false, output = false;
    // A text longer than a part: its requests go one by one.
    ASSERT_EQ(cmd.runText(String(("select" + std::string(1000, ' ')).c_str()), compiled, output), 0);
    EXPECT_TRUE(compiled);
    ASSERT_TRUE(output);
    ASSERT_EQ(cmd.getRow(), 0);
    String v;
    ASSERT_EQ(cmd.columnValue(2, v), 0);
    EXPECT_EQ(str(v), "a text longer than four");
    ASSERT_EQ(cmd.getRow(), 0);
    ASSERT_EQ(cmd.columnValue(2, v), 0);
    EXPECT_EQ(str(v), "ok");
    EXPECT_EQ(cmd.getRow(), 10);
  }
  EXPECT_EQ(conn.aheadOwed(), 0);
}

// A number column without separators shows the text the format's %N
// gives in the column's width, less its leading blanks and with '.' for
// its first ',': the column's own conversion gives that text for every
// kind of number, decimals and width.
TEST(PlainNumbers, TheTextIsTheFormatsWithoutItsBlanks) {
  zftest::startUpOnce("zqlproxytest");
  auto viaFormat = [](Num const& v, int32_t length, int32_t dec) {
    String text = formatText("%*.*N", length, dec, &v);
    std::string s = text.isNull() ? std::string() : std::string(toCharPtr(text), size_t(text.length()));
    size_t b = s.find_first_not_of(' ');
    s = b == std::string::npos ? std::string() : s.substr(b);
    size_t comma = s.find(',');
    if (comma != std::string::npos) s[comma] = '.';
    return s;
  };
  std::vector<Num> values = {Num(),     Num(INT32_MAX),         Num(0),        Num(1),
                             Num(-1),   Num("0.005"),           Num("-0.005"), Num("1234.5"),
                             Num("-7"), Num("99999999999.995"), Num("1e-9"),   Num("123456789012345678901234.5678")};
  std::mt19937 gen(11);
  for (int i = 0; i < 500; ++i) {
    long long m = std::uniform_int_distribution<long long>(-99999999999LL, 99999999999LL)(gen);
    int shift = std::uniform_int_distribution<int>(-8, 4)(gen);
    values.push_back(Num((std::to_string(m) + "e" + std::to_string(shift)).c_str()));
  }
  for (Num const& v : values)
    for (int32_t dec : {0, 2, 6})
      for (int32_t length : {1, 12, 39}) {
        String got = plainNumberText(v, dec);
        std::string want = viaFormat(v, length, dec);
        EXPECT_EQ(got.isNull() ? std::string() : std::string(toCharPtr(got), size_t(got.length())), want)
            << toCharPtr(v, 255, 12) << " dec " << dec << " width " << length;
        EXPECT_EQ(got.isNull(), want.empty());
      }
}

}  // namespace
