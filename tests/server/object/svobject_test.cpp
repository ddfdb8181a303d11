// Server objects: ids from registry slots with their check bits, slot
// reuse, the attribute table and names, and the default answer.
#include <svobject/Client.h>
#include <svobject/SvObject.h>

#include "TestSupport.h"

#include <zfound/Exception.h>
#include <zfound/UserInfo.h>

#include <gtest/gtest.h>

#include <memory>

namespace {

// A minimal concrete SvObject: getInfo returns 42, so a test can tell that a message reached this
// override rather than a default handler.
class Plain : public SvObject {
public:
  int32_t objectType() const override { return 99; }
  String objType() override { return "Plain"; }
  long getInfo(Client*) override { return 42; }
};

class ServerObjects : public ::testing::Test {
protected:
  // Clears the last exception before each test, because several checks read Exception::last() and
  // would otherwise see an error left by an earlier test.
  void SetUp() override {
    zftest::startUpOnce("ombrel-3.3.2");
    Exception::init(true);
    Exception::last(Exception(0));
  }
  // Clears it again so an error raised here does not reach the next test.
  void TearDown() override { Exception::last(Exception(0)); }
};

TEST_F(ServerObjects, IdsComeFromSlotsWithCheckBits) {
  std::vector<std::unique_ptr<Plain>> objs;
  for (int i = 0; i < 7; ++i) objs.push_back(std::make_unique<Plain>());
  // The low bits hold the slot index and the high bits hold check bits, so objects 0 and 5 get
  // slots 0 and 5 with differing check bits.
  EXPECT_EQ(objs[0]->getId(), 0x70000000u);
  EXPECT_EQ(objs[5]->getId(), 0x20000005u);
  EXPECT_TRUE(GServObj::validObject(0x70000000u));
  // A valid id needs its slot in use and its check bits matching, so the next two ids fail too.
  EXPECT_FALSE(GServObj::validObject(0x60000000u));  // slot 0, wrong check bits
  EXPECT_FALSE(GServObj::validObject(0x80000005u));
  EXPECT_FALSE(GServObj::validObject(0x7000ffffu));
  // Freeing object 5 empties slot 5, which makes its old id invalid.
  objs[5].reset();
  EXPECT_FALSE(GServObj::validObject(0x20000005u));
  // The new object takes the lowest free slot, which is 5, and gets the same check bits and id as
  // the freed one.
  Plain again;
  EXPECT_EQ(again.getId(), 0x20000005u);  // the freed slot, the same id
  EXPECT_EQ(GServObj::object(0x20000005u), &again);
  // The lookup through GServObj::object on the line above is expected to mark the object as
  // accessed.
  EXPECT_TRUE(again.wasAccessed());
  // Six objects remain in the vector and `again` makes seven.
  EXPECT_EQ(GServObj::nObjects(), 7);
}

TEST_F(ServerObjects, MessagesSelectOperationsAndDefaultToInvalid) {
  Plain p;
  // execute sends DBM_GETINFO to getInfo; DBM_GETRECORD has no override here, and -1 and 48 are
  // not valid messages, so each of those three sets a nonzero last exception.
  EXPECT_EQ(p.execute(DBM_GETINFO, nullptr), 42);
  EXPECT_EQ(Exception::last().code(), 0);
  p.execute(DBM_GETRECORD, nullptr);
  EXPECT_NE(Exception::last().code(), 0);
  // Cleared so the next check sees only the error from its own call.
  Exception::last(Exception(0));
  p.execute(-1, nullptr);
  EXPECT_NE(Exception::last().code(), 0);
  Exception::last(Exception(0));
  p.execute(48, nullptr);
  EXPECT_NE(Exception::last().code(), 0);
  EXPECT_EQ(p.getSvObject(), &p);
  // Counts start at 0; two increments and one decrement leave 1.
  EXPECT_EQ(p.refCount(), 0);
  p.incReference();
  p.incReference();
  p.decReference();
  EXPECT_EQ(p.refCount(), 1);
}

TEST_F(ServerObjects, AttributesAndNames) {
  struct Row {
    int32_t code;
    char const* name;
    bool isVoid, ends, connect, stop, disconnect, modify;
  };
  Row const rows[] = {
      {DBM_ATTACH, "Attach", false, false, false, false, false, false},
      {DBM_FREE, "Free", true, false, false, false, false, false},
      {DBM_GETINFO, "GetInfo", false, true, false, false, false, false},
      {DBM_CONNECT, "Connect", false, false, true, false, false, false},
      {DBM_DISCONNECT, "Disconnect", false, true, false, false, true, false},
      {DBM_ADDRECORD, "AddRecord", true, false, false, false, false, true},
      {DBM_STOP, "Stop", false, false, false, true, false, false},
      {DBM_ENDTRANSACT, "EndTransact", false, true, false, false, false, true},
      {DBM_DEBUG, "Debug", false, false, false, false, false, false},
      {DBM_ADDRECORDTEST, "AddRecordTest", false, false, false, false, false, false},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.name);
    // Each row gives a message's name and the flags its predicates must report.
    EXPECT_STREQ(GServObj::msgName(r.code), r.name);
    EXPECT_EQ(isVoid(r.code), r.isVoid);
    EXPECT_EQ(terminateTrans(r.code), r.ends);
    EXPECT_EQ(isConnect(r.code), r.connect);
    EXPECT_EQ(isStop(r.code), r.stop);
    EXPECT_EQ(isDisconnect(r.code), r.disconnect);
    EXPECT_EQ(mayModify(r.code), r.modify);
  }
  // 48 has no name, and -3 is not a modifying message.
  EXPECT_EQ(GServObj::msgName(48), nullptr);
  EXPECT_FALSE(mayModify(-3));
  EXPECT_STREQ(GServObjStats::statTypeDescr(0), "Invalid statistic type");
  EXPECT_STREQ(GServObjStats::statTypeDescr(8), "Write");
  EXPECT_EQ(GServObjStats::statTypeDescr(9), nullptr);
  GServObjStats s;
  // nTimes(n) adds n and returns the running total: 3, then 3+2=5, and 0 after the reset.
  EXPECT_EQ(s.nTimes(3), 3);
  EXPECT_EQ(s.nTimes(2), 5);
  s.resetNTimes();
  EXPECT_EQ(s.nTimes(), 0);
}

}  // namespace

namespace {

TEST(Clients, IdentityAndDescription) {
  zftest::startUpOnce("ombrel-3.3.2");
  zftest::TempDir tmp;
  tmp.write("passwd", "root:x:0:0:root:/root:/bin/sh\n");
  tmp.write("group", "root:x:0:\n");
  // Points user lookup at temporary passwd and group files, so uid 0 resolves to root.
  Password::TEST_setAccountFiles(tmp.file("passwd").c_str(), tmp.file("group").c_str());
  Client c(4242, "/usr/local/bin/report", "-x data", 0, 0, "hostA", "/dev/pts/3", true);
  EXPECT_EQ(c.id(), -1);
  EXPECT_TRUE(c.isReady());
  EXPECT_EQ(zftest::str(c.proc()), "report");
  // descr joins the program's base name and its arguments, then user, host, terminal and pid, with
  // ':' between them.
  EXPECT_EQ(zftest::str(c.descr()), "report -x data:root:hostA:/dev/pts/3:4242");
  Client bare(7, "prog", String(), 0, 0, "h", "t", false);
  // With empty arguments, descr drops both the arguments and the space before them.
  EXPECT_EQ(zftest::str(bare.descr()), "prog:root:h:t:7");
  EXPECT_STREQ(Client::stateLetter(Client::STATE_ZOMBIE), "Z");
  EXPECT_STREQ(Client::stateLetter(9), "?");
  // Restores the default account files so later tests do not read this test's temporary files.
  Password::TEST_setAccountFiles(nullptr, nullptr);
}

}  // namespace
