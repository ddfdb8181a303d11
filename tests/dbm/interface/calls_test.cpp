// Calls of the interface that one library carries and the other refuses
// (kLib.serverCalls, kLib.localCalls): the library that carries a call does
// what it says; the other answers -1 (the null stamp, a null table) with a
// report, and the program goes on, nothing changed.
#include "InterfaceFixture.h"

#include <zeph/Records.h>

#include <zfound/Message.h>
#include <zfound/Portable.h>

#include <cstdio>
#include <cstring>

using namespace ifacetest;

namespace {

// A table number no server gives.
constexpr int32_t kNoTable = 0x7ffffff0;

// The report a refused call gives: the local library does not carry a
// server's call; the client library has no local file to work on.
std::string refusal(char const* call, bool serverCall) {
  return std::string(call) +
         (serverCall ? " is not supported by libzxdb_s." : " is not available with a database server.");
}

TEST_F(Interface, CallsOfOneLibraryAloneAreRefusedByTheOther) {
  item(1, 1, "one");
  ASSERT_TRUE(added(AddRecord(item_)));
  ASSERT_EQ(EndTransaction(), 1);
  struct Row {
    char const* call;
    bool serverCall;  // else a call of the local files
    // Runs the call: its result, already compared with what the library
    // that carries it (or refuses it) answers; 0 when it was as expected.
    std::function<int()> run;
  };
  bool const server = kLib.serverCalls, local = kLib.localCalls;
  Row const rows[] = {
      {"UpdateRecord", true,
       [&] {
         int32_t qty = FindDbField(FindDbTable(kSchema, "item"), "qty") & 0xff;
         if (find(1) <= 0) return 1;
         _io_errno_ = 0;
         int32_t r = UpdateRecord(item_, qty, 4, 9, 0);  // set qty to 9
         if (r != (server ? 0 : -1)) return 2;
         if (!server && _io_errno_ != 17) return 3;
         EndTransaction();
         if (find(1) <= 0) return 4;
         return get(item_, "qty") == (server ? "9" : "1") ? 0 : 5;
       }},
      {"GetDbTable", true, [&] { return GetDbTable(kNoTable) == -1 ? 0 : 1; }},
      {"ldDbObj", true,
       [&] {
         uint32_t id[2] = {1, 2}, back[2] = {};
         char place[8] = {};
         if (stDbObj(place, id) != (server ? 0 : -1)) return 1;
         if (ldDbObj(place, back) != (server ? 0 : -1)) return 2;
         return !server || (back[0] == 1 && back[1] == 2) ? 0 : 3;
       }},
      {"_AttachTable", true,
       [&] {
         s_table* tp = _GetTabPtr(item_);
         return _AttachTable(tp) == (server ? tp : nullptr) ? 0 : 1;
       }},
      {"SaneTrans", false,
       [&] {
         // The mark of a corrupt transaction cleared, or kept.
         BeginTrans(0);
         CorruptTrans();
         int32_t r = SaneTrans();
         if (r != (local ? 1 : -1)) return 1;
         if (TransOk() != (local ? 1 : 0)) return 2;
         EndTransaction();
         return 0;
       }},
      {"SetDownLoadTS", false,
       [&] {
         time_stamp d{300, 15000, 0, 9};
         if (SetDownLoadTS(item_, &d) != (local ? 0 : -1)) return 1;
         EndTransaction();
         return 0;
       }},
      {"GetDownLoadTS", false,
       [&] {
         time_stamp back = GetDownLoadTS(item_);
         if (!local) return back.date == -32768 ? 0 : 1;
         return back.time == 300 && back.date == 15000 && back.user == 9 ? 0 : 2;
       }},
      {"_RenameSchema", false,
       [&] {
         _io_errno_ = 0;
         if (_RenameSchema(kSchema, "shop2") != (local ? 0 : -1)) return 1;
         if (!local) return _io_errno_ == 1 ? 0 : 2;
         if (FindSchema("shop2") != kSchema) return 3;
         return _RenameSchema(kSchema, "shop") == 0 ? 0 : 4;
       }},
  };
  MsgHandler old = displayErrorHandler(recordWarning);
  for (Row const& r : rows) {
    SCOPED_TRACE(r.call);
    shown().clear();
    EXPECT_EQ(r.run(), 0);
    bool const carried = r.serverCall ? server : local;
    EXPECT_EQ(wasShown(refusal(r.call, r.serverCall)), !carried) << (shown().empty() ? "" : shown()[0]);
  }
  displayErrorHandler(old);
  // The table cache is the client library's; the local library keeps none.
  EXPECT_EQ(SetTableCache(item_, 3), 0);
  EXPECT_EQ(TableCacheSize(item_), server ? 3 : -1);
  EXPECT_EQ(SetTableCache(item_, 0), 0);
  // A collating set nobody has is refused by both.
  EXPECT_EQ(SetCollateSet(FindDbField(item_, "name"), "zfnosuchset"), -1);
  // A refused call reports and lets the program go on.
  RunResult r = inChild([] {
    uint32_t id[2] = {1, 2};
    std::printf("%d %d %d\n", int(GetDbTable(kNoTable)), int(ldDbObj(id, id)), _AttachTable(nullptr) == nullptr);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, server ? "-1 0 1\n" : "-1 -1 1\n") << r.err;
  if (!server) {
    EXPECT_NE(r.err.find(refusal("GetDbTable", true)), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(refusal("_AttachTable", true)), std::string::npos) << r.err;
  }
  // What the calls left: the record of code 1 and the schema's name.
  ASSERT_GT(find(1), 0);
  EXPECT_EQ(FindSchema("shop"), kSchema);
  reopen();
  EXPECT_EQ(TabNRecords(item_), 1);
}

}  // namespace
