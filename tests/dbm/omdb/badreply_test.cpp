// Replies of a broken or hostile server, played by a test endpoint: each
// one is a failure of the call that asked for it (-1, `_io_errno_` and the
// last exception set), never a crash, a failed check, an overflow or an
// allocation sized by what the reply merely claims.
// Before the interface, whose function TimeStamp hides the class.
#include <zfound/Connection.h>
#include <zfound/DbConnection.h>
#include <zfound/Exception.h>
#include <zfound/Expr.h>
#include <zfound/InCheck.h>
#include <zfound/Message.h>
#include <zfound/ObjectId.h>
#include <zfound/Privilege.h>
#include <zfound/String.h>
#include <zfound/TimeStamp.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <dbm/DbInterface.h>
#include <zeph/Cursors.h>
#include <zeph/Dict.h>
#include <zeph/Proc.h>

#include "Omdb.h"
#include "SysVEndpoint.h"
#include "TestSupport.h"

namespace {

constexpr int32_t kSchemaObj = 0x1001;
constexpr int32_t kTableObj = 0x2002;
constexpr int32_t kCursorObj = 0x4004;
constexpr int32_t kSchema = 0x10000;
constexpr int32_t kTable = kSchema | 1 << 8;  // table "t", number 4097

// A field and the one key part of a described table, as the server sends them.
struct WireField {
  std::string name;
  int32_t type = 10, len = 9;
};
struct WirePart {
  int32_t field = 0, offset = 0, length = 0;
};

// A server holding schema "s" with table "t": its description, and the
// answers a test puts in front of the usual ones.
class OmdbBadReply : public ::testing::Test {
protected:
  using Answer = std::function<std::optional<zftest::EndpointReply>(zftest::EndpointRequest const&)>;

  void SetUp() override {
    zftest::startUpOnce("omdbtest");
    ombrel_ = std::make_unique<zftest::ScopedEnv>("OMBREL", dir_.path());
    servers_ = std::make_unique<zftest::ScopedEnv>("SERVERS", "fake");
    old_ = displayErrorHandler(zftest::recordWarning);
    zftest::shown().clear();
    Exception::init(true);
    Exception::last(Exception(0));
    _io_errno_ = 0;
  }
  void TearDown() override {
    CloseAllSchemas();
    ep_.reset();
    displayErrorHandler(old_);
  }

  // Starts the endpoint under keys of its own; `connectId` answers Connect.
  bool start(int32_t connectId = zftest::SysVEndpoint::kClientId) {
    ep_.reset();
    std::remove(dir_.file("requests.log").c_str());
    int32_t id = zftest::uniqueServerId();
    dir_.write("servers/fake.sv", "ServerId\t" + std::to_string(id) + "\n");
    ep_ = std::make_unique<zftest::SysVEndpoint>(id, dir_.file("requests.log"), "fake",
                                                 [this](zftest::EndpointRequest const& r) { return answer(r); });
    ep_->answerConnects(connectId);
    return ep_->start();
  }

  zftest::EndpointReply answer(zftest::EndpointRequest const& r) {
    if (first)
      if (std::optional<zftest::EndpointReply> rep = first(r)) return *rep;
    zftest::EndpointReply rep;
    uint32_t const kind = r.body.empty() ? 0 : r.body[0];
    if (r.op == DBM_ATTACH && r.objId == DbConnection::kServerObject) {
      rep.retValue = kSchemaObj;
      rep.body = zftest::encodeWords(
          [](Connection& c) { c << int32_t(1101) << int32_t(0) << String("d") << Privilege() << int32_t(0); });
    } else if (r.op == DBM_GETTABLES) {
      rep.retValue = 1;
      rep.body = zftest::encodeWords([](Connection& c) { c << String("t:4097"); });
    } else if (r.op == DBM_ATTACH && r.objId == kSchemaObj && kind == 32 && r.body.size() > 2 && r.body[2] != 0) {
      rep.retValue = -1;  // a table made here: refused, without an error
    } else if (r.op == DBM_ATTACH && r.objId == kSchemaObj && kind == 32) {
      rep.retValue = kTableObj;
      rep.body = describe();
    } else if (r.op == DBM_ATTACH && r.objId == kSchemaObj && kind == 64) {
      rep.retValue = kCursorObj;
    } else if (r.op == DBM_BEGTRANSACT) {
      rep.body = zftest::encodeWords([](Connection& c) {
        class TimeStamp ts;
        c << ts;
      });
    }
    return rep;
  }

  std::vector<uint32_t> describe() const {
    return zftest::encodeWords([&](Connection& c) {
      c << String("a table") << int32_t(0) << int32_t(0) << Expr() << int32_t(0x5001) << int32_t(fields.size());
      for (WireField const& f : fields) {
        c << String(f.name.c_str()) << f.type << int32_t(0) << Expr() << String() << int32_t(0) << f.len << int32_t(0)
          << int32_t(0);
        InCheck::sendEmpty(c);
        c << Expr() << "" << ObjectId() << "" << int32_t(0);
      }
      c << int32_t(1) << int32_t(0) << String("pk") << int32_t(0) << int32_t(1);
      c << part.field << int32_t(0) << part.offset << part.length;
      c << Privilege();
    });
  }

  // The object ids of the requests the endpoint received.
  std::vector<int32_t> addressed() const {
    std::vector<int32_t> out;
    std::ifstream in(dir_.file("requests.log"));
    std::string line, tag, number, op;
    int64_t obj = 0;
    while (std::getline(in, line)) {
      std::istringstream words(line);
      words >> tag >> number >> op >> obj;
      out.push_back(int32_t(obj));
    }
    return out;
  }

  std::vector<WireField> fields{{"id"}};
  WirePart part;
  Answer first;  // answers before the usual ones (nothing: the usual)

  zftest::TempDir dir_;
  std::unique_ptr<zftest::ScopedEnv> ombrel_, servers_;
  std::unique_ptr<zftest::SysVEndpoint> ep_;
  MsgHandler old_ = nullptr;
};

// The schema list as the highest text (length word 0x7fffffff) is no list
// of names: the call answers an empty list and says why.
TEST_F(OmdbBadReply, SchemaListThatIsNoTextIsRefused) {
  first = [](zftest::EndpointRequest const& r) -> std::optional<zftest::EndpointReply> {
    if (r.op != DBM_GETINFO) return std::nullopt;
    zftest::EndpointReply rep;
    rep.body = zftest::encodeWords([](Connection& c) { c << reinterpret_cast<char const*>(1); });
    return rep;
  };
  ASSERT_TRUE(start());
  char* list = GetSchemas();
  ASSERT_NE(list, nullptr);
  EXPECT_STREQ(list, "");
  EXPECT_EQ(Exception::last().code(), kExcInvalidData);
  EXPECT_EQ(_io_errno_, 5);

  first = [](zftest::EndpointRequest const& r) -> std::optional<zftest::EndpointReply> {
    if (r.op != DBM_GETINFO) return std::nullopt;
    zftest::EndpointReply rep;
    rep.body = zftest::encodeWords([](Connection& c) { c << String("s\tu"); });
    return rep;
  };
  ASSERT_TRUE(start());
  _io_errno_ = 0;
  EXPECT_STREQ(GetSchemas(), "s\tu");
  EXPECT_EQ(Exception::last().code(), 0);
  EXPECT_EQ(_io_errno_, 0);
}

// A table whose create request the server refuses is only defined here:
// every call that needs it on the server fails cleanly, nothing addresses
// an object it does not have, and it can still be dropped.
TEST_F(OmdbBadReply, RefusedCreateLeavesNothingAttached) {
  ASSERT_TRUE(start());
  ASSERT_EQ(OpenSchema("fake/s", 0), kSchema);
  int32_t t = CreateTable(kSchema, "n", "", 0, 0, 1);
  ASSERT_GT(t, 0);
  EXPECT_EQ(AddTabField(t, "id", "", 0, 10, 0, 9, 0, 0, nullptr, nullptr), -1);
  s_table* tp = _GetSchPtr(kSchema)->tables[dbTableSlot(t)].tab;
  ASSERT_NE(tp, nullptr);
  EXPECT_EQ(omOf(tp)->objId, -1);

  EXPECT_EQ(TabNRecords(t), -1);
  EXPECT_EQ(GetRecord(t, 1, 0, 0), -1);
  EXPECT_EQ(FindRecord(t, 1, 0), -1);
  EXPECT_EQ(LockTable(t, 0), -1);
  EXPECT_EQ(AddRecord(t), -1);
  EXPECT_EQ(CreateCursor(t, 0), -1);
  EXPECT_EQ(FreeTable(t), -1);
  for (int32_t obj : addressed()) EXPECT_NE(obj, -1);

  EXPECT_EQ(DropTable(t), 0);
  EXPECT_EQ(_GetSchPtr(kSchema)->tables[dbTableSlot(t)].tab, nullptr);
}

// The client id that Connect answers becomes the message type of every
// reply: one the transport cannot carry (past 0x3fffffff the types of the
// connect requests begin, and 0x7fffffff + 1 overflows) refuses the
// connection.
TEST_F(OmdbBadReply, ConnectAnswerOutsideTheClientIdsIsRefused) {
  for (int32_t id : {0x7fffffff, 0x40000000, int32_t(0x80000000), -2}) {
    ASSERT_TRUE(start(id));
    _io_errno_ = 0;
    EXPECT_EQ(OpenSchema("fake/s", 0), -1) << id;
    EXPECT_EQ(_io_errno_, 2) << id;
    EXPECT_EQ(DbConnection::head(), nullptr) << id;
    CloseAllSchemas();
  }
  ASSERT_TRUE(start(0x3fffffff));
  EXPECT_EQ(OpenSchema("fake/s", 0), kSchema);
  ASSERT_NE(DbConnection::head(), nullptr);
  EXPECT_EQ(DbConnection::head()->peerId(), 0x3fffffff);
}

// A record reply cut short, or a record number that is none, fails the
// read: -1 with _io_errno_ 5 and InvalidData, the record buffer unchanged.
TEST_F(OmdbBadReply, RecordRepliesThatDoNotReadWholeFailTheCall) {
  struct Case {
    char const* what;
    int32_t op, ret;
    std::vector<uint32_t> body;
  } const cases[] = {
      {"record number 0", DBM_GETRECORD, 0, {}},
      {"record number below -1", DBM_GETRECORD, -7, {}},
      {"record cut short", DBM_GETRECORD, 5, {5, 0}},
      {"key cut short", DBM_FINDRECORD, 5, {}},
  };
  for (Case const& k : cases) {
    first = [&k](zftest::EndpointRequest const& r) -> std::optional<zftest::EndpointReply> {
      if (r.op != k.op) return std::nullopt;
      zftest::EndpointReply rep;
      rep.retValue = k.ret;
      rep.body = k.body;
      return rep;
    };
    ASSERT_TRUE(start());
    ASSERT_EQ(OpenSchema("fake/s", 0), kSchema);
    ASSERT_NE(_GetTabPtr(kTable), nullptr);
    char* buf = _GetTabBuff(kTable);
    std::vector<char> before(buf, buf + _GetTabPtr(kTable)->d.len + 4);
    _io_errno_ = 0;
    int32_t r = k.op == DBM_GETRECORD ? GetRecord(kTable, 1, 0, 0) : FindRecord(kTable, 1, 0);
    EXPECT_EQ(r, -1) << k.what;
    EXPECT_EQ(_io_errno_, 5) << k.what;
    EXPECT_EQ(Exception::last().code(), kExcInvalidData) << k.what;
    EXPECT_EQ(std::vector<char>(buf, buf + before.size()), before) << k.what;
    CloseAllSchemas();
  }
}

// A version number is answered + 1 by VersionNumber and kept + 1 by an open
// schema: the largest word leaves no room for that and is refused.
TEST_F(OmdbBadReply, VersionWithoutRoomForItsSuccessorIsRefused) {
  first = [](zftest::EndpointRequest const& r) -> std::optional<zftest::EndpointReply> {
    if (r.op != DBM_GETVERSINFO) return std::nullopt;
    zftest::EndpointReply rep;
    rep.retValue = 0x7fffffff;
    return rep;
  };
  ASSERT_TRUE(start());
  EXPECT_EQ(VersionNumber("fake/s", 3), -1);
  EXPECT_EQ(_io_errno_, 5);
  EXPECT_EQ(Exception::last().code(), kExcInvalidData);
  EXPECT_EQ(OpenSchemaVersion("fake/s", 0, 3), -1);
  EXPECT_EQ(_io_errno_, 11);
  EXPECT_EQ(CurrentSchema(), -1);
}

// A text key part whose offset and length pass the field only once added
// (and overflow 32 bits there) is refused; the table stays unattached.
TEST_F(OmdbBadReply, KeyPartBoundsAreSummedWide) {
  fields = {{"name", 1, 20}};
  for (WirePart p : {WirePart{0, 7, 0x7fffffff}, WirePart{0, 0x7fffffff, 1}, WirePart{0, 7, 14}}) {
    part = p;
    ASSERT_TRUE(start());
    ASSERT_EQ(OpenSchema("fake/s", 0), kSchema);
    _io_errno_ = 0;
    zftest::shown().clear();
    EXPECT_EQ(_GetTabPtr(kTable), nullptr) << p.offset << "+" << p.length;
    EXPECT_EQ(_io_errno_, 5);
    EXPECT_TRUE(zftest::wasShown("key part length"));
    CloseAllSchemas();
  }
  part = WirePart{0, 7, 13};
  ASSERT_TRUE(start());
  ASSERT_EQ(OpenSchema("fake/s", 0), kSchema);
  s_table* tp = _GetTabPtr(kTable);
  ASSERT_NE(tp, nullptr);
  EXPECT_EQ(tp->indexes[0].d.klen, 13);
}

// A block announcing 32767 records of 30 KB holds one: the block buffer is
// never sized by the announced count, the fetch fails and the cursor keeps
// the buffer it had.
TEST_F(OmdbBadReply, BlockCountBeyondItsRecordsAllocatesNothing) {
  fields = {{"id"}, {"big", 1, 30000}};
  first = [](zftest::EndpointRequest const& r) -> std::optional<zftest::EndpointReply> {
    if (r.op != DBM_GETNEXTBLOCK) return std::nullopt;
    zftest::EndpointReply rep;
    rep.retValue = -32767;
    rep.body = zftest::encodeWords(
        [](Connection& c) { c << int32_t(1) << int32_t(0) << int32_t(0) << int32_t(10) << String("x") << int32_t(1); });
    return rep;
  };
  ASSERT_TRUE(start());
  ASSERT_EQ(OpenSchema("fake/s", 0), kSchema);
  int32_t cur = CreateCursor(kTable, 0);
  ASSERT_GT(cur, 0);
  int32_t capacity = _GetCursorPtr(cur)->capacity;
  ASSERT_LT(capacity, 32767);
  EXPECT_EQ(FetchCursor(cur), -1);
  EXPECT_EQ(_GetCursorPtr(cur)->capacity, capacity);
  EXPECT_EQ(_io_errno_, 5);
  EXPECT_EQ(Exception::last().code(), kExcInvalidData);
  EXPECT_EQ(DeleteCursor(cur), 0);
}

}  // namespace
