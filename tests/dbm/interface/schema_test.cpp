// Schema and dictionary handles as a program sees them under either
// library: a closed or never-opened schema handle is refused by the calls
// that close and drop, a bad handle handed to the dictionary is a raised
// report, with no schema open there is no current one, and schemas are
// told apart by as much of their names as the library keeps.
#include "InterfaceFixture.h"

using namespace ifacetest;

namespace {

// Closing or dropping a schema that is not open answers -1 and goes on;
// the program is not ended.
TEST_F(Interface, ClosingAClosedSchemaIsRefused) {
  RunResult r = inChild([] {
    if (CloseSchema(kSchema) != 0) return 10;
    if (CloseSchema(kSchema) != -1) return 11;
    if (CloseSchema(0x30000) != -1) return 12;
    if (DropSchema(kSchema) != -1) return 13;
    if (CurrentSchema() != -1) return 14;
    if (OpenSchema(schemaPath("shop").c_str(), 0x10) != kSchema) return 15;
    if (FindDbTable(kSchema, "item") <= 0) return 16;
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// A handle that names no open schema, no table or no field of one, given
// to the dictionary's look-ups, is raised with the handle.
TEST_F(Interface, InvalidHandlesAreReported) {
  struct Case {
    char const* what;
    std::function<bool()> call;
    char const* text;
  } const cases[] = {
      {"schema slot 3", [] { return _GetSchPtr(0x30000) != nullptr; }, "Invalid schema handle"},
      {"closed slot 2", [] { return _GetSchPtr(0x20000) != nullptr; }, "Invalid schema handle"},
      {"empty table slot", [] { return _GetTabPtr(0x1fe00) != nullptr; }, "Invalid database handle"},
      {"table slot 255", [] { return _GetTabPtr(0x1ff00) != nullptr; }, "Invalid database handle"},
      {"field 99", [] { return _GetFldPtr(FindDbTable(kSchema, "item") | 99) != nullptr; }, "Invalid database handle"},
      {"field 0", [] { return _GetFldPtr(FindDbTable(kSchema, "item") | 0) != nullptr; }, "Invalid database handle"},
      {"index 5", [] { return _GetIndPtr(FindDbTable(kSchema, "item") | 5) != nullptr; }, "Invalid database handle"},
      {"no schema open",
       [] {
         CloseAllSchemas();
         return _GetSchPtr(0) != nullptr;
       },
       "No current schema"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    RunResult r = raisedInChild([&] { c.call(); });
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
  }
  if (kLib.schemaHandleWhole) {
    RunResult r = raisedInChild([] { _GetSchPtr(0x10100); });
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    EXPECT_NE(r.err.find("Invalid schema handle"), std::string::npos) << r.err;
  } else {
    EXPECT_EQ(_GetSchPtr(item_), _GetSchPtr(kSchema));
  }
  int32_t last = int32_t(itemFields().size());
  EXPECT_NE(_GetFldPtr(item_ | last), nullptr);  // the last field of "item"
  EXPECT_NE(_GetIndPtr(item_ | 1), nullptr);
  EXPECT_EQ(_GetSchPtr(0), _GetSchPtr(kSchema));
}

}  // namespace

namespace {

// Two schemas fill the two slots: a third, opened or created, is refused
// with code 14 and changes nothing. Opening an open schema again, whatever
// the case of its name, gives its handle and makes it current; the
// current schema is switched, found and walked as the slots hold them,
// and the list of schemas names every schema without moving the current
// one. A schema another process has open is not dropped (-2) until that
// process lets it go.
TEST_F(Interface, TwoSlotsHoldTheOpenSchemasAndAThirdIsRefused) {
  for (char const* name : {"two", "three"}) {
    int32_t made = CreateSchema(schemaPath(name).c_str(), "");
    ASSERT_EQ(made, 0x20000) << name << " " << _io_errno_;
    ASSERT_EQ(CloseSchema(made), 0);
  }
  int32_t const two = OpenSchema(schemaPath("two").c_str(), 0x10);
  ASSERT_EQ(two, 0x20000) << _io_errno_;
  EXPECT_EQ(CurrentSchema(), two);
  _io_errno_ = 0;
  EXPECT_EQ(OpenSchema(schemaPath("three").c_str(), 0x10), -1);
  EXPECT_EQ(_io_errno_, 14);
  _io_errno_ = 0;
  EXPECT_EQ(CreateSchema(schemaPath("four").c_str(), ""), -1);
  EXPECT_EQ(_io_errno_, 14);
  EXPECT_EQ(CurrentSchema(), two);

  EXPECT_EQ(OpenSchema(schemaPath("SHOP").c_str(), 0x10), kSchema);
  EXPECT_EQ(CurrentSchema(), kSchema);
  EXPECT_EQ(SwitchToSchema(two), kSchema);
  EXPECT_EQ(CurrentSchema(), two);
  EXPECT_EQ(FindSchema("two"), two);
  EXPECT_EQ(FindSchema(nullptr), two);
  EXPECT_EQ(FindSchema("shop"), kSchema);
  EXPECT_EQ(FindSchema("three"), -1);
  EXPECT_EQ(FindNextSchema(0), kSchema);
  EXPECT_EQ(FindNextSchema(kSchema), two);
  EXPECT_EQ(FindNextSchema(two), -1);

  char* list = GetSchemas();
  ASSERT_NE(list, nullptr);
  std::string names = list;
  if (kLib.schemaListOwned) def_Free(list, __FILE__, __LINE__);
  for (char const* name : {"shop", "two", "three"}) EXPECT_NE(names.find(name), std::string::npos) << names;
  EXPECT_EQ(names.find("four"), std::string::npos) << names;
  EXPECT_EQ(CurrentSchema(), two);

  // Another process holds "two" open: the drop is refused, and it is
  // dropped once that process has let it go.
  ASSERT_EQ(startPeer({[] { return OpenSchema(schemaPath("two").c_str(), 0x10); }}), 0x10000);
  ASSERT_EQ(OpenSchema(schemaPath("shop").c_str(), 0x10), kSchema);
  ASSERT_EQ(OpenSchema(schemaPath("two").c_str(), 0x10), two);
  EXPECT_EQ(DropSchema(two), -2);
  EXPECT_EQ(FindSchema("two"), two);
  RunResult peer = endPeer();
  EXPECT_EQ(peer.status, 0) << peer.out << peer.err;
  EXPECT_EQ(DropSchema(two), 0);
  EXPECT_EQ(FindSchema("two"), -1);
  EXPECT_EQ(OpenSchema(schemaPath("two").c_str(), 0x10), -1);
  EXPECT_EQ(OpenSchema(schemaPath("three").c_str(), 0x10), two);
}

// Two schema names alike in their first 10 characters: a library that
// keeps whole names makes and opens two schemas; one that keeps 10
// characters (kLib.schemaNameLength) refuses to make the second (code 4:
// its directory is there already) and opens the first by either name,
// unchanged.
TEST_F(Interface, SchemaNamesAreToldApartAsFarAsTheLibraryKeepsThem) {
  std::string const first = "salesdepartment1", second = "salesdepartment2";
  bool const apart = kLib.schemaNameLength == 0 || kLib.schemaNameLength > 15;
  int32_t made = CreateSchema(schemaPath(first).c_str(), "first");
  ASSERT_EQ(made, 0x20000) << _io_errno_;
  int32_t const kept = CreateTable(made, "kept", "", 0, 0, 1);
  ASSERT_GT(kept, 0) << _io_errno_;
  ASSERT_GT(AddTabField(kept, "a", "", 0, 0, 0, 9, 0, 0, nullptr, nullptr), 0) << _io_errno_;
  ASSERT_EQ(CloseSchema(made), 0);
  _io_errno_ = 0;
  made = CreateSchema(schemaPath(second).c_str(), "second");
  if (apart) {
    ASSERT_EQ(made, 0x20000) << _io_errno_;
    ASSERT_EQ(CloseSchema(made), 0);
  } else {
    EXPECT_EQ(made, -1);
    EXPECT_EQ(_io_errno_, 4);
  }
  int32_t const one = OpenSchema(schemaPath(first).c_str(), 0x10);
  ASSERT_EQ(one, 0x20000) << _io_errno_;
  EXPECT_EQ(FindDbTable(one, "kept"), kept);
  EXPECT_EQ(FindSchema(first.c_str()), one);
  EXPECT_EQ(FindSchema(second.c_str()), apart ? -1 : one);
  EXPECT_EQ(OpenSchema(schemaPath(second).c_str(), 0x10), apart ? -1 : one) << "no third slot";
  ASSERT_EQ(CloseSchema(one), 0);
  int32_t const two = OpenSchema(schemaPath(second).c_str(), 0x10);
  ASSERT_EQ(two, 0x20000) << _io_errno_;
  EXPECT_EQ(FindDbTable(two, "kept"), apart ? -1 : kept);
  EXPECT_EQ(FindSchema(first.c_str()), apart ? -1 : two);
}

// A schema that does not exist is refused with code 11 (reported when the
// open asks for it with flag 4); one another process holds exclusively with
// code 10, leaving no schema current, until that process lets it go.
TEST_F(Interface, UnknownAndLockedSchemasAreRefused) {
  _io_errno_ = 0;
  EXPECT_EQ(OpenSchema(schemaPath("nosuch").c_str(), 0x10), -1);
  EXPECT_EQ(_io_errno_, 11);
  EXPECT_EQ(FindSchema("nosuch"), -1);
  // Asked for with open flag 4, the failure is reported (and ends the
  // program where kLib.openReportEnds); without it the open is quiet.
  RunResult told = inChild([] { return OpenSchema(schemaPath("nosuch").c_str(), 4) == -1 ? 0 : 2; });
  EXPECT_EQ(told.status, kLib.openReportEnds ? 1 : 0) << told.out << told.err;
  EXPECT_NE(told.err.find("nosuch not found"), std::string::npos) << told.err;
  RunResult quiet = inChild([] { return OpenSchema(schemaPath("nosuch").c_str(), 0) == -1 ? 0 : 2; });
  EXPECT_EQ(quiet.status, 0) << quiet.out << quiet.err;
  EXPECT_EQ(quiet.err, "");
  ASSERT_EQ(startPeer({[] {
              int32_t s = OpenSchema(schemaPath("shop").c_str(), 0x10);
              return s == kSchema ? LockSchema(s, 1) : -100;
            }}),
            0);
  _io_errno_ = 0;
  EXPECT_EQ(OpenSchema(schemaPath("shop").c_str(), 0x10), -1);
  EXPECT_EQ(_io_errno_, 10);
  EXPECT_EQ(CurrentSchema(), -1);
  RunResult peer = endPeer();
  EXPECT_EQ(peer.status, 0) << peer.out << peer.err;
  reopen();
  EXPECT_EQ(CurrentSchema(), kSchema);
}

}  // namespace

namespace {

// The schema lock is refused (-2) while another process has the schema
// open, and had once that process lets it go.
TEST_F(Interface, TheSchemaLockIsRefusedWhileAnotherProcessHasTheSchemaOpen) {
  int32_t const mode = kLib.lockSchemaUsesMode ? 1 : 3;
  ASSERT_EQ(startPeer({[] { return OpenSchema(schemaPath("shop").c_str(), 0x10); }}), kSchema);
  reopen();
  EXPECT_EQ(LockSchema(kSchema, mode), -2);
  RunResult peer = endPeer();
  EXPECT_EQ(peer.status, 0) << peer.out << peer.err;
  EXPECT_EQ(LockSchema(kSchema, mode), 0);
  EXPECT_EQ(FreeSchema(kSchema), 0);
}

// A temporary table (CreateTable flag 1) and a temporary index (CreateIndex
// flag 2, and every index of a temporary table) serve the process that made
// them, through a transaction's end, and are gone once the schema closes;
// the stored table keeps its records and its own indexes.
TEST_F(Interface, TemporaryTablesAndIndexesLastUntilTheSchemaCloses) {
  int32_t tmp = table("scratch", {{"a", 0, 9}, {"b", 1, 9}}, 1);
  ASSERT_GT(tmp, 0);
  int32_t ti = index(tmp, "pk", false, {"a"});
  ASSERT_GE(ti, 0);
  EXPECT_TRUE(_GetIndPtr(ti)->d.flags & 2);
  int32_t ki = index(note_, "extra", false, {"text"}, 2);
  ASSERT_GE(ki, 0);
  for (int32_t k = 1; k <= 5; ++k) {
    InitRecord(tmp);
    put(tmp, "a", std::to_string(k));
    put(tmp, "b", "b" + std::to_string(k));
    ASSERT_TRUE(added(AddRecord(tmp))) << k;
  }
  InitRecord(note_);
  put(note_, "id", "9");
  put(note_, "text", "nine");
  ASSERT_TRUE(added(AddRecord(note_)));
  BeginTransaction();
  EndTransaction();
  InitRecord(tmp);
  put(tmp, "a", "3");
  EXPECT_GT(GetRecord(tmp, 1, 0, 0), 0);
  EXPECT_EQ(get(tmp, "b"), "b3");
  InitRecord(note_);
  put(note_, "text", "nine");
  EXPECT_GT(GetRecord(note_ | dbLowByte(ki), 1, 0, 0), 0);
  EXPECT_EQ(get(note_, "id"), "9");
  reopen();
  EXPECT_EQ(FindDbTable(kSchema, "scratch"), -1);
  EXPECT_EQ(FindDbIndex(note_, "extra"), -1);
  EXPECT_EQ(_GetTabPtr(note_)->nindexes, 1);
  EXPECT_EQ(TabNRecords(note_), 1);
}

}  // namespace
