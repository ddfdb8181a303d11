// The compiler against a live server: a schema created from source and read
// back through the server-client library as written, a second compilation
// refused or converting a table in place with its records, the
// enumeration's catalogue entry, a large schema in one run. The compiler
// runs as a process (as root, on a server of the test's own); the test
// reads back with the library linked in.
#include "DdlcSupport.h"

#include <zfound/AnyValue.h>
#include <zfound/DbConnection.h>
#include <zfound/Expr.h>
#include <zfound/InCheck.h>
#include <zfound/Process.h>
// After the foundation: the interface's TimeStamp() call hides the class.
#include <dbm/DbInterface.h>
#include <msgcat/MsgEditor.h>
#include <zeph/Dict.h>
#include <zeph/Proc.h>
#include <zeph/Records.h>

#include "Omdb.h"
#include "Run.h"
#include "LiveServer.h"
#include "TestServer.h"

#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace ddlctest {
namespace {

char const* const kShop =
    "schema shop descr \"the shop\";\n"
    "enum colour (red, green);\n"
    "table customer descr \"customers\" (\n"
    "  code int primary key,\n"
    "  name char(30) not null descr \"the name\",\n"
    "  city char(20) default \"Lyon\",\n"
    "  since date,\n"
    ");\n"
    "table article [100] (\n"
    "  code int,\n"
    "  name char(40),\n"
    "  price num(8,2) > 0,\n"
    "  stock int between 0 and 1000,\n"
    "  size char(1) in (\"S\": \"small\", \"M\": \"medium\", \"L\": \"large\"),\n"
    "  tint colour,\n"
    ") primary key (code), unique index byname (name), index bysize (size);\n"
    "table orders (\n"
    "  number int primary key,\n"
    "  customer int in customer : name,\n"
    "  article int in article,\n"
    "  buyer customer,\n"
    "  qty int default 1,\n"
    ") index bycust (customer);\n"
    "grant insert, update on article to daemon;\n"
    "grant all on orders to daemon with grant option;\n"
    "grant manip on schema shop to daemon;\n";

int32_t fieldOf(int32_t t, char const* name) { return FindDbField(t, name); }

std::string exprText(Expr const* e) { return e ? toCharPtr(e->getExpr()) : std::string("(none)"); }

// The entry of `id`/`kind` in a privilege array: its bits, -1 none.
int32_t privOf(int32_t const* privs, int32_t n, int32_t id, int32_t kind) {
  for (int32_t i = 0; privs && i < n; ++i)
    if (dbPrivId(privs[i]) == id && dbPrivType(privs[i]) == kind) return dbPrivBits(privs[i]);
  return -1;
}

TEST_F(Live, ShopIsCreatedAndReadBackAsWritten) {
  // -k: the checkpoint lists the new schema in the server's configuration,
  // where the next compilation finds it by its name.
  zftest::RunResult r = compile("shop.sc", kShop, {"-p", "-v", "-k"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.err, "Creating schema shop.")) << r.err;
  ASSERT_TRUE(listed("shop"));
  EXPECT_TRUE(has(r.err, "Warning: Entry COLOUR added to catalogue shop, section enum, language english")) << r.err;

  int32_t s = reopen("shop");
  ASSERT_GT(s, 0) << _io_errno_ << r.err;
  s_schema* sp = _GetSchPtr(s);
  EXPECT_STREQ(sp->d.descr, "the shop");
  ASSERT_EQ(sp->d.nenums, 1);
  EXPECT_STREQ(sp->enums[0].name, "colour");
  ASSERT_EQ(sp->enums[0].nitems, 2);
  EXPECT_STREQ(sp->enums[0].items[1].text, "green");
  EXPECT_EQ(sp->enums[0].items[1].value, 1);

  int32_t customer = FindDbTable(s, "customer"), article = FindDbTable(s, "article"), orders = FindDbTable(s, "orders");
  EXPECT_EQ(dbTableSlot(customer), 1);
  EXPECT_EQ(dbTableSlot(article), 2);
  EXPECT_EQ(dbTableSlot(orders), 3);
  s_table* ct = _GetTabPtr(customer);
  s_table* at = _GetTabPtr(article);
  s_table* ot = _GetTabPtr(orders);
  ASSERT_TRUE(ct && at && ot);
  EXPECT_STREQ(ct->d.descr, "customers");
  EXPECT_EQ(at->d.size, 100);

  // Every field in its place with its type code, SQL kind, length and
  // decimals (the server keeps no SQL kind for a date: 0xffff).
  struct FieldRow {
    int32_t table;
    char const* name;
    int32_t position, type, kind, len, dec;
  };
  FieldRow const rows[] = {
      {customer, "code", 1, 10, 7, 9, 0},      {customer, "name", 2, 1, 0, 30, 0}, {customer, "city", 3, 1, 0, 20, 0},
      {customer, "since", 4, 2, 0xffff, 0, 0}, {article, "code", 1, 10, 7, 9, 0},  {article, "name", 2, 1, 0, 40, 0},
      {article, "price", 3, 0, 3, 8, 2},       {article, "stock", 4, 10, 7, 9, 0}, {article, "size", 5, 1, 0, 1, 0},
      {article, "tint", 6, 10, 7, 9, 0},       {orders, "number", 1, 10, 7, 9, 0}, {orders, "customer", 2, 10, 7, 9, 0},
      {orders, "article", 3, 10, 7, 9, 0},     {orders, "buyer", 4, 8, 17, 0, 0},  {orders, "qty", 5, 10, 7, 9, 0},
  };
  EXPECT_EQ(ct->d.nfields, 4);
  EXPECT_EQ(at->d.nfields, 6);
  EXPECT_EQ(ot->d.nfields, 5);
  for (FieldRow const& row : rows) {
    int32_t h = fieldOf(row.table, row.name);
    ASSERT_EQ(h, row.table | row.position) << row.name;
    s_field const* f = _GetFldPtr(h);
    EXPECT_EQ(f->d.type, row.type) << row.name;
    EXPECT_EQ(f->d.attr, row.kind) << row.name;
    if (row.len) {
      EXPECT_EQ(f->d.len, row.len) << row.name;
    }
    EXPECT_EQ(f->d.dec, row.dec) << row.name;
  }

  // Flags, descriptions and defaults.
  s_field* name = _GetFldPtr(fieldOf(customer, "name"));
  EXPECT_EQ(name->d.type, 1);
  EXPECT_EQ(name->d.len, 30);
  EXPECT_EQ(name->d.flags & 1, 1);
  EXPECT_STREQ(name->d.descr, "the name");
  EXPECT_EQ(exprText(_GetFldPtr(fieldOf(customer, "city"))->deflt), "\"Lyon\"");
  EXPECT_EQ(_GetFldPtr(fieldOf(customer, "since"))->d.type, 2);
  EXPECT_EQ(exprText(_GetFldPtr(fieldOf(orders, "qty"))->deflt), "1");

  // Checks: relational, between, a value list, an enumeration.
  EXPECT_EQ(exprText(_GetFldPtr(fieldOf(article, "price"))->check), "this > 0.00");
  EXPECT_EQ(exprText(_GetFldPtr(fieldOf(article, "stock"))->check), "this between\t0 and 1000");
  InCheck const* size = _GetFldPtr(fieldOf(article, "size"))->incheck;
  ASSERT_TRUE(InCheckIsInList(size));
  ASSERT_EQ(InCheckNKeyVal(size), 3);
  EXPECT_EQ(toString(*InCheckGetKeyVal(size, 1)), "M");
  EXPECT_EQ(toString(*InCheckGetDspVal(size, 2)), "large");
  int32_t tint = fieldOf(article, "tint");
  s_field* tf = _GetFldPtr(tint);
  EXPECT_EQ(tf->d.type, 10);
  EXPECT_EQ(omOf(at)->fields[size_t(dbLowByte(tint) - 1)].enumName, "colour");
  ASSERT_TRUE(InCheckIsInList(tf->incheck));
  EXPECT_EQ(toInt(*InCheckGetKeyVal(tf->incheck, 1)), 1);
  EXPECT_EQ(toString(*InCheckGetDspVal(tf->incheck, 0)), "red");

  // A check in another table: its primary key, the name shown.
  InCheck const* cust = _GetFldPtr(fieldOf(orders, "customer"))->incheck;
  ASSERT_FALSE(InCheckIsInList(cust));
  EXPECT_EQ(IntegrityIndex(cust), customer);
  ASSERT_EQ(InCheckNDspFld(cust), 1);
  EXPECT_EQ(IntegrityGetDspFld(cust, 0), fieldOf(customer, "name"));
  EXPECT_EQ(IntegrityIndex(_GetFldPtr(fieldOf(orders, "article"))->incheck), article);
  // An object reference to the customer's primary key.
  int32_t buyer = fieldOf(orders, "buyer");
  EXPECT_EQ(_GetFldPtr(buyer)->d.type, 8);
  om_field const& bf = omOf(ot)->fields[size_t(dbLowByte(buyer) - 1)];
  EXPECT_EQ(bf.refClass, uint32_t(omOf(ct)->number));
  EXPECT_EQ(bf.refInst, 0u);

  // Indexes: the primary key, a unique and a duplicate one.
  ASSERT_EQ(at->nindexes, 3);
  EXPECT_EQ(at->indexes[0].d.flags & 1, 1);
  EXPECT_EQ(at->indexes[0].parts[0].field, fieldOf(article, "code"));
  EXPECT_STREQ(at->indexes[1].d.name, "byname");
  EXPECT_EQ(at->indexes[1].d.flags & 1, 1);
  EXPECT_STREQ(at->indexes[2].d.name, "bysize");
  EXPECT_EQ(at->indexes[2].d.flags & 1, 0);
  EXPECT_EQ(FindDbIndex(orders, "bycust"), orders | 1);

  // Privileges: the grants, and -p's to everyone.
  EXPECT_EQ(privOf(at->d.privs, at->d.nprivs, kDaemon, DB_PRIV_USER), 5);
  EXPECT_EQ(privOf(ot->d.privs, ot->d.nprivs, kDaemon, DB_PRIV_USER), 0x3cf);
  EXPECT_EQ(privOf(ct->d.privs, ct->d.nprivs, 0xffff, DB_PRIV_EVERYONE), 0x3cf);
  EXPECT_EQ(privOf(sp->d.privs, sp->d.nprivs, kDaemon, DB_PRIV_USER), 4);
  EXPECT_EQ(privOf(sp->d.privs, sp->d.nprivs, 0xffff, DB_PRIV_EVERYONE), 8);
  // An entry holds the id in its low half and kind | privilege << 2 in its
  // high half.
  bool stored = false;
  for (int32_t i = 0; i < at->d.nprivs; ++i)
    stored = stored || uint32_t(at->d.privs[i]) == (uint32_t(kDaemon) | uint32_t(DB_PRIV_USER | 5 << 2) << 16);
  EXPECT_TRUE(stored);

  // The enumeration's entry in the schema's catalogue.
  MsgEditor cat("shop", "english");
  ASSERT_TRUE(cat.read()) << toCharPtr(cat.errorText());
  MsgSection* enums = cat.section(String("enum"));
  ASSERT_EQ(enums->nEntries(), 1);
  EXPECT_EQ(zftest::str(enums->entry(0)->key), "COLOUR");
  EXPECT_EQ(zftest::str(enums->entry(0)->text), "red:RED:\ngreen:GREEN:");
  CloseAllSchemas();

  // Again without -m: refused before anything changes.
  zftest::RunResult again = compile("shop.sc", kShop);
  EXPECT_EQ(again.status, 255);  // the refused run's -1
  EXPECT_TRUE(has(again.err, "\"shop.sc\", line 1, Runtime error: Schema shop exists already")) << again.err;
  // A changed source is refused the same way, and nothing of it is made.
  std::string changedShop = std::string(kShop) + "table extra (a int);\nenum shade (dark);\n";
  changedShop.replace(changedShop.find("name char(30)"), 13, "name char(50)");
  zftest::RunResult refused = compile("shop.sc", changedShop, {"-p"});
  EXPECT_EQ(refused.status, 255);
  EXPECT_TRUE(has(refused.err, "Runtime error: Schema shop exists already")) << refused.err;
  s = reopen("shop");
  ASSERT_GT(s, 0);
  EXPECT_LT(FindDbTable(s, "extra"), 0);
  EXPECT_EQ(_GetFldPtr(fieldOf(FindDbTable(s, "customer"), "name"))->d.len, 30);
  EXPECT_EQ(_GetSchPtr(s)->d.nenums, 1);
  CloseAllSchemas();
  // With -m: the schema is made again from the source; the catalogue keeps
  // its one entry.
  zftest::RunResult changed = compile("shop.sc", kShop, {"-m"});
  EXPECT_EQ(changed.status, 0) << changed.err;
  EXPECT_FALSE(has(changed.err, "Entry COLOUR added")) << changed.err;
  ASSERT_TRUE(cat.read());
  EXPECT_EQ(cat.section(String("enum"))->nEntries(), 1);
  s = reopen("shop");
  ASSERT_GT(s, 0);
  EXPECT_EQ(exprText(_GetFldPtr(fieldOf(FindDbTable(s, "article"), "price"))->check), "this > 0.00");
  EXPECT_EQ(_GetSchPtr(s)->d.nenums, 1);
}

// The schema's catalogue is the user's: it goes into the first directory of
// DATADIR, never into a directory of the system's own catalogues (the
// build's, whose file .system-catalogues marks it). With only the system's
// directory the schema is made and the entry is refused with a warning
// saying what to do; the build's directory gets nothing.
TEST_F(Live, TheSchemasCatalogueNeverGoesIntoTheSystemsDirectory) {
  std::string const built = std::getenv("DATADIR") ? std::getenv("DATADIR") : "";
  std::string const system = built.substr(built.rfind(':') + 1);
  ASSERT_EQ(access((system + "/.system-catalogues").c_str(), F_OK), 0) << system;
  work_.write("tint.sc", "schema tint;\nenum hue (light, dark);\ntable t (a int primary key, h hue);\n");
  zftest::RunResult r = runDdlc({"-b", "-k", "tint.sc"}, work_.path(),
                                {{"OMBREL", server_->dir().path()}, {"SERVERS", server_->name()}, {"DATADIR", system}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.err, "the first directory of DATADIR, " + system + ", holds the system's own catalogues")) << r.err;
  EXPECT_NE(access((system + "/english/tint.msg").c_str(), F_OK), 0);
  // A directory of the user's first: the entry goes there.
  std::string const mine = work_.file("mine");
  r = runDdlc({"-b", "-m", "tint.sc"}, work_.path(),
              {{"OMBREL", server_->dir().path()}, {"SERVERS", server_->name()}, {"DATADIR", mine + ":" + system}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(zftest::readFile(mine + "/english/tint.msg"), "light:LIGHT:\ndark:DARK:")) << r.err;
  EXPECT_NE(access((system + "/english/tint.msg").c_str(), F_OK), 0);
}

// The records of table items of schema conv: codes 1..n, names "n<code>".
void fillItems(int32_t s, int32_t n) {
  int32_t t = FindDbTable(s, "items");
  ASSERT_GT(t, 0);
  int32_t code = FindDbField(t, "code"), name = FindDbField(t, "name");
  BeginTransaction();
  for (int32_t i = 1; i <= n; ++i) {
    InitRecord(t);
    ASSERT_EQ(SFld(code, 0, std::to_string(i).c_str()), 0);
    ASSERT_EQ(SFld(name, 0, ("n" + std::to_string(i)).c_str()), 0);
    ASSERT_EQ(AddRecord(t), 0) << i;
  }
  ASSERT_EQ(EndTransaction(), 1);
}

TEST_F(Live, ChangingAWidenedTableKeepsItsRecords) {
  ASSERT_EQ(compile("conv.sc",
                    "schema conv;\ntable items (code int primary key, name char(10));\n"
                    "table notes (a int);\n",
                    {"-k"})
                .status,
            0);
  ASSERT_TRUE(listed("conv"));
  int32_t s = reopen("conv");
  ASSERT_GT(s, 0);
  fillItems(s, 1000);
  CloseAllSchemas();

  // Tables out of the schema's order are refused.
  zftest::RunResult order = compile("conv.sc", "schema conv;\ntable notes (a int);\ntable items (code int);\n", {"-m"});
  EXPECT_EQ(order.status, 255);
  EXPECT_TRUE(has(order.err, "\"conv.sc\", line 2, Runtime error: Table notes comes out of the schema's order."))
      << order.err;

  // A widened field: the table is converted, its size adjusted.
  zftest::RunResult r = compile("conv.sc",
                                "schema conv;\ntable items [800] (code int primary key, name char(20));\n"
                                "table notes (a int, b char(2));\ntable added (x int);\n",
                                {"-m"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.err, "Warning: Table items holds more records than its size: 1250 is used.")) << r.err;
  s = reopen("conv");
  ASSERT_GT(s, 0);
  int32_t t = FindDbTable(s, "items");
  ASSERT_GT(t, 0);
  EXPECT_EQ(TabNRecords(t), 1000);
  EXPECT_EQ(_GetTabPtr(t)->d.size, 1250);
  int32_t code = FindDbField(t, "code"), name = FindDbField(t, "name");
  EXPECT_EQ(_GetFldPtr(name)->d.len, 20);
  for (int32_t i = 1; i <= 1000; ++i) {
    InitRecord(t);
    SFld(code, 0, std::to_string(i).c_str());
    ASSERT_GT(GetRecord(t, 1, 0, 0), 0) << i;
    char out[32];
    GetFld(name, 0, out, sizeof out);
    ASSERT_STREQ(out, ("n" + std::to_string(i)).c_str());
  }
  EXPECT_EQ(_GetFldPtr(FindDbField(FindDbTable(s, "notes"), "b"))->d.len, 2);
  EXPECT_GT(FindDbTable(s, "added"), 0) << "a new table after the last one is made";
}

// A change that would lose what the records hold (a shorter field) is
// refused under -m with the reasons, and the table keeps its form and
// records; -f forces it.
TEST_F(Live, ATableThatWouldLoseDataIsConvertedOnlyWithForce) {
  char const* const kNarrow = "schema conv;\ntable items (code int primary key, name char(2));\n";
  ASSERT_EQ(compile("conv.sc", "schema conv;\ntable items (code int primary key, name char(10));\n", {"-k"}).status, 0);
  ASSERT_TRUE(listed("conv"));
  int32_t s = reopen("conv");
  ASSERT_GT(s, 0);
  fillItems(s, 20);
  CloseAllSchemas();

  zftest::RunResult m = compile("conv.sc", kNarrow, {"-m"});
  EXPECT_EQ(m.status, 255) << m.err;
  EXPECT_TRUE(has(m.err, "\"conv.sc\", line 2, Error: \t ")) << m.err;
  EXPECT_TRUE(has(m.err,
                  "line 2, Runtime error: Cannot convert table items without losing values: it is left as it "
                  "was (-f converts it all the same)."))
      << m.err;
  s = reopen("conv");
  ASSERT_GT(s, 0);
  int32_t t = FindDbTable(s, "items");
  ASSERT_GT(t, 0);
  EXPECT_EQ(_GetFldPtr(FindDbField(t, "name"))->d.len, 10);
  EXPECT_EQ(TabNRecords(t), 20);
  EXPECT_LT(FindDbTable(s, "2items"), 0) << "the new form is not left behind";
  CloseAllSchemas();

  zftest::RunResult f = compile("conv.sc", kNarrow, {"-f"});
  ASSERT_EQ(f.status, 0) << f.err;
  s = reopen("conv");
  ASSERT_GT(s, 0);
  t = FindDbTable(s, "items");
  int32_t code = FindDbField(t, "code"), name = FindDbField(t, "name");
  EXPECT_EQ(_GetFldPtr(name)->d.len, 2);
  EXPECT_EQ(TabNRecords(t), 20);
  InitRecord(t);
  SFld(code, 0, "17");
  ASSERT_GT(GetRecord(t, 1, 0, 0), 0);
  char out[16];
  GetFld(name, 0, out, sizeof out);
  EXPECT_STREQ(out, "n1");
}

// A value check through a table of the same source that does not fit it
// (an index it does not have, key values its key does not take, a
// description field it does not hold) is reported before anything is
// made: every one of them, and nothing of the run stays.
TEST_F(Live, ChecksThatDoNotFitTheirTableRefuseTheRunBeforeAnythingIsMade) {
  zftest::RunResult r = compile("p1.sc",
                                "schema p1;\n"
                                "table a (k int primary key, n char(5));\n"
                                "table d (x int in a by noindex);\n"
                                "table e (x int in a (1, 2));\n"
                                "table f (x int in a : nofield);\n"
                                "table g (x int, y int in g2 : n);\n"
                                "table g2 (k int, n char(2)) primary key (k, n);\n");
  EXPECT_EQ(r.status, 255) << r.err;
  for (char const* line : {"line 3, Runtime error: Index noindex not found in table a.",
                           "line 4, Runtime error: The key values do not fit the index of table a (1 key parts).",
                           "line 5, Runtime error: Field nofield not found in table a.",
                           "line 6, Runtime error: The key values do not fit the index of table g2 (2 key parts)."})
    EXPECT_TRUE(has(r.err, line)) << line << "\n" << r.err;
  EXPECT_FALSE(has(r.err, "What was made before stays")) << r.err;
  EXPECT_LT(reopen("p1"), 0);
}

// Attributes that cannot be set in phase 2 are reported one by one with a
// warning that what was made stays; the run goes on, and its failure is
// the exit status even though later statements succeed. A default that
// cannot be set in phase 1 refuses its statement instead: nothing of the
// run stays.
TEST_F(Live, PhaseTwoRefusalsWarnAndTheRunGoesOn) {
  zftest::RunResult r = compile("p2.sc",
                                "schema p2;\n"
                                "table a (k int primary key, n char(5));\n"
                                "table b (x int);\n"
                                "table c (x int in c);\n"
                                "table d (x int);\n"
                                "table e (x int);\n"
                                "table f (x int);\n"
                                "table g (x int);\n"
                                "table h (x int check (nosuchname > 1));\n"
                                "table i (x float default 2.5e3 = 1.5E-3, y float = 1e5);\n"
                                "table j (y int);\n"
                                "table k (z int) index byself (self);\n"
                                "table l (m int, n char(3)) object descr (n);\n",
                                {"-v"});
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(has(r.err, "Done.")) << r.err;
  for (char const* line :
       {"line 4, Runtime error: A field cannot look its value up in its own table c.",
        "line 9, Error: Invalid check: nosuchname > 1", "line 9, Warning: What was made before stays",
        "line 12, Warning: Index byself holds the record itself: it is made unique.",
        "line 12, Warning: Index byself is the primary key again.", "field = 0C02\n"})
    EXPECT_TRUE(has(r.err, line)) << line << "\n" << r.err;
  int32_t s = reopen("p2");
  ASSERT_GT(s, 0);
  EXPECT_GT(FindDbTable(s, "j"), 0);
  EXPECT_FALSE(has(r.err, "line 10")) << r.err;
  // Numbers with an exponent go into defaults and checks in plain digits.
  int32_t i = FindDbTable(s, "i");
  EXPECT_EQ(exprText(_GetFldPtr(fieldOf(i, "x"))->deflt), "2500");
  EXPECT_EQ(exprText(_GetFldPtr(fieldOf(i, "x"))->check), "this == 0.0015");
  EXPECT_EQ(exprText(_GetFldPtr(fieldOf(i, "y"))->check), "this == 100000");
  CloseAllSchemas();
  // A default that does not compile refuses its statement: the run ends
  // (-1, the exit status) and neither the schema nor the table made
  // before it stays.
  zftest::RunResult d = compile("d.sc", "schema d;\ntable t (x int);\ntable u (x int default (this +));\n");
  EXPECT_EQ(d.status, 255) << d.err;
  EXPECT_TRUE(has(d.err, "line 3, Error: Invalid default: this +")) << d.err;
  EXPECT_LT(reopen("d"), 0);
  // Its name can be used again at once.
  d = compile("d.sc", "schema d;\ntable t (x int);\n", {"-k"});
  ASSERT_EQ(d.status, 0) << d.err;
  // In a schema it changes, a refused run drops the tables it added.
  d = compile("d.sc", "schema d;\ntable t (x int);\ntable u (x int);\ntable v (x int default (this +));\n", {"-m"});
  EXPECT_EQ(d.status, 255) << d.err;
  s = reopen("d");
  ASSERT_GT(s, 0);
  EXPECT_GT(FindDbTable(s, "t"), 0);
  EXPECT_LT(FindDbTable(s, "u"), 0);
  EXPECT_LT(FindDbTable(s, "v"), 0);
}

// A look-up through a named index whose first key part is a constant: the
// constant is checked against the index's field and kept with the check.
TEST_F(Live, InTableCheckWithAConstantKeyPart) {
  zftest::RunResult r = compile("k.sc",
                                "schema k;\n"
                                "table article (code int, name char(40), size char(1), tint int)\n"
                                "  primary key (code), index bysize (size, tint);\n"
                                "table orders (number int primary key,\n"
                                "  shade int in article by bysize (\"M\") : name,\n"
                                "  wide int in article by bysize (\"ML\"));\n");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_FALSE(has(r.err, "Invalid database handle")) << r.err;
  EXPECT_TRUE(has(r.err, "line 6, Error:")) << r.err;
  int32_t s = reopen("k");
  ASSERT_GT(s, 0) << r.err;
  int32_t article = FindDbTable(s, "article"), orders = FindDbTable(s, "orders");
  InCheck const* c = _GetFldPtr(fieldOf(orders, "shade"))->incheck;
  ASSERT_NE(c, nullptr) << r.err;
  ASSERT_FALSE(InCheckIsInList(c));
  EXPECT_EQ(IntegrityIndex(c), FindDbIndex(article, "bysize"));
  EXPECT_LT(IntegrityGetKeyFld(c, 0), 0);
  EXPECT_EQ(toString(*InCheckGetKeyVal(c, 0)), "M");
  ASSERT_EQ(InCheckNDspFld(c), 1);
  EXPECT_EQ(IntegrityGetDspFld(c, 0), fieldOf(article, "name"));
  EXPECT_EQ(_GetFldPtr(fieldOf(orders, "wide"))->incheck, nullptr);
}

// Neither a trace (-D3) nor a process without the right to add (the
// start-up letter A) changes anything.
TEST_F(Live, TracesAndRefusedRightsChangeNothing) {
  zftest::RunResult r = compile("quiet.sc", "schema quiet;\ntable t (a int);\n", {"-D3"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_LT(reopen("quiet"), 0);
  zftest::RunResult a = runDdlc({"!A", "-b", "quiet.sc"}, work_.path(),
                                {{"OMBREL", server_->dir().path()}, {"SERVERS", server_->name()}});
  EXPECT_EQ(a.status, 255);
  EXPECT_TRUE(has(a.err, "\"quiet.sc\", line 1, Runtime error: No permission to CREATE SCHEMA.")) << a.err;
  EXPECT_LT(reopen("quiet"), 0);
}

// A refused run's transaction goes at once, not when the program ends:
// nothing of it is left for a later file's run to commit. (Run in process,
// where the transaction can be looked at.)
TEST_F(Live, ARefusedRunRollsBackAtOnce) {
  ASSERT_EQ(compile("base.sc", "schema base;\ntable t (a int);\n", {"-k"}).status, 0);
  ASSERT_TRUE(listed("base"));
  OpenSource src("schema base;\ntable t (a int);\ntable u (b int);\nenum u (x);\n");
  ASSERT_TRUE(src.ok());
  ddlc::settings().modifySchema = true;
  Captured out;
  ddlc::Node* program = nullptr;
  ASSERT_EQ(ddlc::parseBatch(program), 0) << Captured::text();
  EXPECT_LT(ddlc::run(program), 0);
  EXPECT_TRUE(has(Captured::text(), "line 4, Runtime error: Enumeration u has the name of a table."))
      << Captured::text();
  EXPECT_EQ(InTransaction(), 0);
  // Nothing holds the schema: it closes here, and another client may lock
  // it at once.
  CloseAllSchemas();
  EXPECT_EQ(FindNextSchema(0), -1);
  zftest::RunResult other = compile("again.sc", "schema base;\ntable t (a int);\n", {"-m"});
  EXPECT_EQ(other.status, 0) << other.err;
}

TEST_F(Live, TwoHundredTablesAndFourHundredIndexesInOneRun) {
  std::string src = "schema big;\n";
  for (int t = 0; t < 200; ++t) {
    src += "table t" + std::to_string(t) + " (\n";
    for (int f = 0; f < 20; ++f)
      src += "  f" + std::to_string(f) + (f % 2 ? " char(8)" : " int") + (f == 0 ? " primary key" : "") + ",\n";
    src += ") unique index by1 (f1, f0);\n";
  }
  zftest::RunResult r = compile("big.sc", src);
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(server_->stop(), 0);
  ASSERT_TRUE(server_->start()) << server_->log();
  int32_t s = reopen("big");
  ASSERT_GT(s, 0) << _io_errno_;
  int32_t indexes = 0;
  for (int t = 0; t < 200; ++t) {
    int32_t h = FindDbTable(s, ("t" + std::to_string(t)).c_str());
    ASSERT_EQ(dbTableSlot(h), t + 1) << t;
    s_table* tp = _GetTabPtr(h);
    ASSERT_EQ(tp->d.nfields, 20) << t;
    indexes += tp->nindexes;
  }
  EXPECT_EQ(indexes, 400);
}

}  // namespace
}  // namespace ddlctest
