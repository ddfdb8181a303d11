// Schema and dictionary handles as a program sees them under either
// library: a closed or never-opened schema handle is refused by the calls
// that close and drop, a bad handle handed to the dictionary is a raised
// report, and with no schema open there is no current one.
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
