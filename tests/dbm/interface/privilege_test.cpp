// Privileges as a program of another user meets them under either library:
// the schema level a design call needs, and the table bits a read through
// a cursor and an added record need. The owner of "shop" gives user 65534
// its privileges and a child process of that user tries the calls.
#include "InterfaceFixture.h"

#include <dbm/DbDescr.h>

#include <zfound/Process.h>

#include <filesystem>

using namespace ifacetest;

namespace {

class Privileges : public Interface {
protected:
  static constexpr uint16_t kOther = 65534;

  void SetUp() override {
    Interface::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (::geteuid() != 0) GTEST_SKIP() << "another user's process needs root to start";
    // The other user reaches the schema's files (local) or the server's
    // client configuration (client library).
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::permissions(tmp_.path(), fs::perms::all, ec);
    for (auto const& e : fs::recursive_directory_iterator(tmp_.path(), ec))
      fs::permissions(e.path(), fs::perms::all, ec);
#if defined(ZF_IFACE_OMDB)
    ::chmod(server_->dir().path().c_str(), 0755);
    ::chmod(server_->dir().file("servers").c_str(), 0755);
    ::chmod(server_->configFile().c_str(), 0644);
#endif
  }

  // Gives user `user` (65534 unless said) schema level `level` and the
  // table bits of `tables` (table handle, bits); kept by the schema at once.
  // A level below 0 leaves the schema with no privilege entry at all.
  void grant(int32_t level, std::vector<std::pair<int32_t, int32_t>> const& tables, uint16_t user = kOther) {
    s_schema* sp = _GetSchPtr(kSchema);
    ASSERT_NE(sp, nullptr);
    int32_t sch = dbPrivEntry(user, DB_PRIV_USER, uint16_t(level));
#if defined(ZF_IFACE_OMDB)
    // The client library sends privileges through its flush calls; the
    // arrays are the program's for the call only.
    std::vector<int32_t> tabs(tables.size());
    std::vector<std::pair<int32_t*, uint16_t>> old;
    for (size_t i = 0; i < tables.size(); ++i) {
      s_table* tp = _GetTabPtr(tables[i].first);
      tabs[i] = dbPrivEntry(user, DB_PRIV_USER, uint16_t(tables[i].second));
      old.emplace_back(tp->d.privs, tp->d.nprivs);
      tp->d.privs = &tabs[i];
      tp->d.nprivs = 1;
    }
    int32_t* oldSch = sp->d.privs;
    uint16_t oldSchN = sp->d.nprivs;
    sp->d.privs = &sch;
    sp->d.nprivs = level < 0 ? 0 : 1;
    EXPECT_EQ(_FlushSchPrivileges(sp), 1);
    EXPECT_EQ(_FlushTabPrivileges(sp), 1);
    sp->d.privs = oldSch;
    sp->d.nprivs = oldSchN;
    for (size_t i = 0; i < tables.size(); ++i) {
      s_table* tp = _GetTabPtr(tables[i].first);
      tp->d.privs = old[i].first;
      tp->d.nprivs = old[i].second;
    }
#else
    // The local library keeps privileges in the descriptor, written when
    // the schema closes.
    sp->d.privs = static_cast<int32_t*>(_MemValPut(sp, &sch, sizeof sch));
    sp->d.nprivs = level < 0 ? 0 : 1;
    for (auto const& [t, bits] : tables) {
      int32_t e = dbPrivEntry(user, DB_PRIV_USER, uint16_t(bits));
      s_table* tp = _GetTabPtr(t);
      tp->d.privs = static_cast<int32_t*>(_MemValPut(sp, &e, sizeof e));
      tp->d.nprivs = 1;
    }
    sp->rewrite = 1;
#endif
    reopen();
  }

  // Runs `body` in a child process of user `uid` (65534 unless said) that
  // opens "shop" itself (unless `open` is false).
  RunResult asOther(std::function<int()> const& body, bool open = true, uint16_t uid = kOther) {
    EndTransaction();
    CloseAllSchemas();
    RunResult r = runInChild([&] {
      ZF_CHILD_CHECK(::setgid(uid) == 0 && ::setuid(uid) == 0);
      setProcUserId(uid);
      if (open) ZF_CHILD_CHECK(OpenSchema(schemaPath("shop").c_str(), 0x10) == kSchema);
      int rc = body();
      EndTransaction();
      CloseAllSchemas();
      return rc;
    });
    reopen();
    return r;
  }
};

// A named index: -1 with code 1 when the design is refused, at the call
// that asks for it (CreateIndex locally, CompleteIndex at the server).
int32_t makeIndex() {
  int32_t t = FindDbTable(0x10000, "note");
  _io_errno_ = 0;
  int32_t ix = CreateIndex(t, "bytext", 0, 0);
  if (ix < 0) return _io_errno_ == 1 ? -1 : 90;
  if (AddIndField(ix, FindDbField(t, "text"), 0, 0, 0) != 0) return 91;
  if (CompleteIndex(ix) >= 0) return 0;
  return _io_errno_ == 1 ? -1 : 92;
}

// Design calls need level 8: at levels 1 and 4 a named index is refused
// with code 1 and nothing is made; at 8 it is made. Whatever its level,
// a user who does not own the schema cannot give it away: ChownSchema
// answers 0 and the owner stays.
TEST_F(Privileges, DesignNeedsTheDesignLevel) {
  int32_t const owner = _GetSchPtr(kSchema)->owner;
  for (int32_t level : {1, 4, 8}) {
    grant(level, {});
    RunResult r = asOther([&] {
      int32_t got = makeIndex();
      std::printf("made %d\n", got);
      ZF_CHILD_CHECK(ChownSchema(kSchema, kOther) == kLib.chownRefused);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(level == 8 ? "made 0" : "made -1"), std::string::npos) << level << ": " << r.out << r.err;
    EXPECT_EQ(FindDbIndex(note_, "bytext") > 0, level == 8) << level;
    EXPECT_EQ(_GetSchPtr(kSchema)->owner, owner) << level;
  }
}

// A table without SELECT refuses a cursor (kLib.cursorRefusalRaised); one
// without INSERT refuses an added record, telling the program's handler
// "IO_NO_PERMS", and nothing is written. Record changes need schema level 4.
TEST_F(Privileges, SelectAndInsertAreRefusedByTheTablesBits) {
  grant(DB_SCH_MANIP, {{item_, DB_TAB_SELECT}, {note_, DB_TAB_INSERT}});
  RunResult cursor = asOther([&] {
    int32_t note = FindDbTable(kSchema, "note");
    _io_errno_ = 0;
    int32_t c = CreateCursor(note, 0);
    std::printf("cursor %d code %d\n", c, _io_errno_);
    ZF_CHILD_CHECK(CreateCursor(FindDbTable(kSchema, "item"), 0) > 0);
    return 0;
  });
  std::string all = cursor.out + cursor.err;
  if (kLib.cursorRefusalRaised) {
    EXPECT_NE(cursor.status, 0) << all;
    EXPECT_NE(all.find("Not enough privileges for this operation"), std::string::npos) << all;
  } else {
    EXPECT_EQ(cursor.status, 0) << all;
    EXPECT_NE(all.find("cursor -1 code 21"), std::string::npos) << all;
    EXPECT_NE(all.find("Schema shop, table note: no SELECT privilege."), std::string::npos) << all;
  }
  RunResult add = asOther([&] {
    int32_t item = FindDbTable(kSchema, "item");
    SetDbHandler(tell);
    told().clear();
    InitRecord(item);
    SFld(FindDbField(item, "code"), 0, "5");
    SFld(FindDbField(item, "qty"), 0, "5");
    int32_t a = AddRecord(item);
    EndTransaction();
    std::printf("add %d told [%s]\n", a, told().c_str());
    return 0;
  });
  EXPECT_EQ(add.status, 0) << add.out << add.err;
  if (kLib.writesGiveNumber) {
    EXPECT_NE(add.out.find("add -1 told [IO_NO_PERMS: INSERT]"), std::string::npos) << add.out << add.err;
  } else {
    // The write is a request without an answer, committed alone: the
    // server's refusal rolls it back and is reported then.
    EXPECT_NE(add.out.find("add 0 told []"), std::string::npos) << add.out << add.err;
    EXPECT_NE((add.out + add.err).find("rolled back: Not enough privileges for this operation"), std::string::npos)
        << add.out << add.err;
  }
  EXPECT_EQ(find(5), -1);
  EXPECT_EQ(TabNRecords(item_), 0);
}

// A user the schema gives no level, whether its list names others only or
// nobody, is refused the open with code 16 and no schema is current; the
// client library names the owner in _io_err_detail
// (kLib.refusalNamesOwner). The owner, here another user than the
// super-user, opens it all the same.
TEST_F(Privileges, AUserWithoutALevelIsRefusedTheSchema) {
  int32_t const owner = _GetSchPtr(kSchema)->owner;
  auto open = [] {
    _io_errno_ = 0;
    _io_err_detail = -1;
    int32_t s = OpenSchema(schemaPath("shop").c_str(), 0x10);
    std::printf("open %d code %d current %d\n", int(s), int(_io_errno_), int(CurrentSchema()));
    if (kLib.refusalNamesOwner) std::printf("owner %d\n", int(_io_err_detail));
    return 0;
  };
  struct Case {
    char const* what;
    int32_t level;
  } const cases[] = {{"others only", DB_SCH_READ}, {"nobody", -1}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    grant(c.level, {}, 4321);
    ASSERT_EQ(ChownSchema(kSchema, 1234), 1);
    RunResult r = asOther(open, false);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("open -1 code 16 current -1"), std::string::npos) << r.out << r.err;
    if (kLib.refusalNamesOwner) {
      EXPECT_NE(r.out.find("owner 1234"), std::string::npos) << r.out << r.err;
    }
    RunResult own = asOther(open, false, 1234);
    EXPECT_EQ(own.status, 0) << own.out << own.err;
    EXPECT_NE(own.out.find("open 65536 code 0 current 65536"), std::string::npos) << own.out << own.err;
  }
  EXPECT_EQ(_GetSchPtr(kSchema)->owner, 1234);
  ASSERT_EQ(ChownSchema(kSchema, owner), 1);
}

// Below the design level a stored table is refused with code 1 and a
// temporary one below level 2 with code 13, at the call that asks for it
// (CreateTable locally, the last field at the server); with flag 4 the
// refusal is reported and ends the program. At level 2 a temporary table
// is made.
TEST_F(Privileges, TablesNeedTheirLevels) {
  // A table of one field: its handle, or -1 with the code.
  static auto make = [](int32_t flags) {
    _io_errno_ = 0;
    int32_t t = CreateTable(kSchema, "t", "", flags, 0, 1);
    if (t > 0) t = AddTabField(t, "a", "", 0, 0, 0, 9, 0, 0, nullptr, nullptr) > 0 ? t : -1;
    std::printf("made %d code %d\n", t > 0 ? 1 : int(t), int(_io_errno_));
    return 0;
  };
  grant(DB_SCH_READ, {});
  RunResult stored = asOther([] { return make(0); });
  EXPECT_NE(stored.out.find("made -1 code 1\n"), std::string::npos) << stored.out << stored.err;
  RunResult temp = asOther([] { return make(1); });
  EXPECT_NE(temp.out.find("made -1 code 13\n"), std::string::npos) << temp.out << temp.err;
  RunResult told = asOther([] { return make(4); });
  EXPECT_NE(told.status, 0) << told.out << told.err;
  EXPECT_NE((told.out + told.err).find("may not change its design"), std::string::npos) << told.out << told.err;
  grant(DB_SCH_WRITE, {});
  RunResult allowed = asOther([] { return make(1); });
  EXPECT_NE(allowed.out.find("made 1 code 0\n"), std::string::npos) << allowed.out << allowed.err;
  EXPECT_EQ(FindDbTable(kSchema, "t"), -1);
}

// Stamps given with AddRecordTS are the super-user's and the schema
// owner's to give (here an owner other than the super-user): a user who
// may add records but does not own the schema is refused, telling the
// handler "IO_NO_PERMS" where the write answers at once, and nothing is
// added.
TEST_F(Privileges, GivenStampsNeedTheOwnerOrTheSuperUser) {
  // Adds code `code` with given stamps: the result ("number" for a record
  // number), the end of the transaction and what the handler was told.
  static auto addStamped = [](int32_t code) {
    int32_t item = FindDbTable(kSchema, "item");
    SetDbHandler(tell);
    told().clear();
    InitRecord(item);
    SFld(FindDbField(item, "code"), 0, std::to_string(code).c_str());
    SFld(FindDbField(item, "qty"), 0, "1");
    time_stamp c{100, 200, 0, 7};
    int32_t a = AddRecordTS(item, &c, &c);
    int32_t e = EndTransaction();
    SetDbHandler(nullptr);
    std::string got = a > 0 ? "number" : std::to_string(a);
    std::printf("add %s end %d told [%s]\n", got.c_str(), int(e), told().c_str());
    return 0;
  };
  int32_t const owner = _GetSchPtr(kSchema)->owner;
  grant(DB_SCH_MANIP, {{item_, DB_TAB_SELECT | DB_TAB_INSERT}});
  struct Case {
    char const* who;
    uint16_t uid;
    bool owns;  // the schema is given to the user first
    int32_t code;
  } const cases[] = {{"super-user", 0, false, 1}, {"user who may add", kOther, false, 2}, {"owner", 1234, true, 3}};
  int32_t records = 0;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.who);
    if (c.owns) {
      ASSERT_EQ(ChownSchema(kSchema, c.uid), 1);
    }
    RunResult r = asOther([&] { return addStamped(c.code); }, true, c.uid);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    bool const refused = c.uid != 0 && !c.owns;
    if (!refused) {
      EXPECT_EQ(r.out, kLib.writesGiveNumber ? "add number end 1 told []\n" : "add 0 end 1 told []\n") << r.err;
      EXPECT_GT(find(c.code), 0);
      ++records;
    } else if (kLib.writesGiveNumber) {
      EXPECT_EQ(r.out, "add -1 end 1 told [IO_NO_PERMS: INSERT]\n") << r.err;
    } else {
      // The write is a request without an answer, committed alone: the
      // server's refusal rolls it back and is reported then.
      EXPECT_EQ(r.out, "add 0 end 1 told []\n") << r.err;
      EXPECT_NE(r.err.find("rolled back: Not enough privileges for this operation"), std::string::npos) << r.err;
    }
    if (refused) {
      EXPECT_EQ(find(c.code), -1);
    }
    EXPECT_EQ(TabNRecords(item_), records);
  }
  ASSERT_EQ(ChownSchema(kSchema, owner), 1);
}

// Emptying a table needs its DELETE bit: without it DelAllRecords is
// refused (kLib.emptyRefused) and every record stays.
TEST_F(Privileges, EmptyingNeedsTheDeleteBit) {
  for (int32_t code = 1; code <= 3; ++code) {
    item(code, code);
    ASSERT_TRUE(added(AddRecord(item_)));
  }
  ASSERT_EQ(EndTransaction(), 1);
  grant(DB_SCH_MANIP, {{item_, DB_TAB_SELECT | DB_TAB_INSERT}});
  RunResult r = asOther([] {
    MsgHandler quiet = displayErrorHandler(recordWarning);
    BeginTrans(0);
    int32_t got = DelAllRecords(FindDbTable(kSchema, "item"));
    EndTransaction();
    displayErrorHandler(quiet);
    std::printf("emptied %d\n", int(got));
    for (std::string const& t : shown()) std::printf("shown %s\n", t.c_str());
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("emptied " + std::to_string(kLib.emptyRefused) + "\n"), std::string::npos) << r.out << r.err;
  // The local library warns of the refusal itself; the client library's
  // refusal marks the transaction, which ends rolled back.
  EXPECT_NE(r.out.find(kLib.emptyRefused == -1 ? "no DELETE privilege" : "rolled back"), std::string::npos)
      << r.out << r.err;
  EXPECT_EQ(TabNRecords(item_), 3);
}

// PutRecord over a key that is there is an update: a user who may add but
// not update cannot overwrite the row with it, and still adds a new key.
TEST_F(Privileges, PuttingOverAnExistingKeyNeedsTheUpdateBit) {
  item(1, 10);
  ASSERT_TRUE(added(AddRecord(item_)));
  ASSERT_EQ(EndTransaction(), 1);
  grant(DB_SCH_MANIP, {{item_, DB_TAB_SELECT | DB_TAB_INSERT}});
  RunResult r = asOther([] {
    int32_t item = FindDbTable(kSchema, "item");
    SetDbHandler(tell);
    MsgHandler quiet = displayErrorHandler(recordWarning);
    auto put = [item](char const* code, char const* qty) {
      told().clear();
      InitRecord(item);
      SFld(FindDbField(item, "code"), 0, code);
      SFld(FindDbField(item, "qty"), 0, qty);
      int32_t p = PutRecord(item);
      EndTransaction();
      std::printf("put %s %s told [%s]\n", code, p > 0 ? "number" : std::to_string(p).c_str(), told().c_str());
    };
    put("1", "99");
    put("2", "20");
    displayErrorHandler(quiet);
    for (std::string const& t : shown()) std::printf("shown %s\n", t.c_str());
    return 0;
  });
  std::string const all = r.out + r.err;
  EXPECT_EQ(r.status, 0) << all;
  if (kLib.writesGiveNumber) {
    EXPECT_NE(all.find("put 1 -1 told [(21): UPDATE]"), std::string::npos) << all;
    EXPECT_NE(all.find("put 2 number told []"), std::string::npos) << all;
  } else {
    EXPECT_NE(all.find("rolled back: Not enough privileges for this operation"), std::string::npos) << all;
  }
  ASSERT_GT(find(1), 0);
  EXPECT_EQ(get(item_, "qty"), "10");
  EXPECT_GT(find(2), 0) << all;
  EXPECT_EQ(TabNRecords(item_), 2);
}

// Undoing is not a change of the user's: a user who may add but not delete
// still has an add of a transaction that ends corrupt undone.
TEST_F(Privileges, UndoIsNotRefusedByPrivileges) {
  grant(DB_SCH_MANIP, {{item_, DB_TAB_SELECT | DB_TAB_INSERT}});
  RunResult r = asOther([] {
    int32_t item = FindDbTable(kSchema, "item");
    MsgHandler quiet = displayErrorHandler(recordWarning);
    BeginTrans(0);  // the end of a corrupt transaction is a warning
    InitRecord(item);
    SFld(FindDbField(item, "code"), 0, "1");
    SFld(FindDbField(item, "qty"), 0, "10");
    int32_t a = AddRecord(item);
    CorruptTrans();
    int32_t e = EndTransaction();
    displayErrorHandler(quiet);
    std::printf("add %s end %d\n", a > 0 ? "number" : std::to_string(a).c_str(), int(e));
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, kLib.writesGiveNumber ? "add number end 0\n" : "add 0 end 0\n") << r.err;
  EXPECT_EQ(find(1), -1);
  EXPECT_EQ(TabNRecords(item_), 0);
}

}  // namespace
