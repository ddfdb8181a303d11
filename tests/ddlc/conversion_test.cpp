// Schema changes under `ddlc -m` on a journalled server, with records in a
// parent table and in a child whose value check names the parent: the
// changed table is converted (and said so once), the others are left as
// they are, both keep every record across a Stop and a SIGTERM restart,
// the check and the privileges follow the converted table, a change that
// cannot be made stops the run and keeps both tables, and a table whose
// index no longer matches its records is refused alone at start until the
// server rebuilds its indexes.
#include "DdlcSupport.h"

#include <zfound/DbConnection.h>
#include <zfound/Exception.h>
#include <zfound/Expr.h>
#include <zfound/InCheck.h>
// After the foundation: the interface's TimeStamp() call hides the class.
#include <dbm/DbInterface.h>
#include <zeph/Dict.h>
#include <zeph/Records.h>

#include "ChildRun.h"
#include "LiveServer.h"
#include "TestServer.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ddlctest {
namespace {

char const* const kLibrary =
    "schema conv;\n"
    "table parent descr \"parents\" (pk int primary key, name char(10) not null descr \"the name\",\n"
    "  since date, at time, price num(8,2) default 1, ok bool, ratio float);\n"
    "table child (ck int primary key, pk int in parent);\n"
    "grant update on parent to daemon;\n";

// The same with a field added to parent only.
std::string withExtra() {
  std::string s = kLibrary;
  s.replace(s.find("since date"), 10, "since date, extra int");
  return s;
}

constexpr int32_t kParents = 30;
constexpr int32_t kChildren = 50;

class Conversion : public Live {
protected:
  std::string serverKeys() override {
    std::string const journal = work_.file("journal");
    ::mkdir(journal.c_str(), 0700);
    return "JournalDir\t" + journal + "\n";
  }

  // ddlc's environment with the tap preloaded that acts at `step` (its
  // ZF_KILL_AT).
  std::map<std::string, std::string> tappedEnv(std::string const& step) const {
    std::map<std::string, std::string> env = ddlcEnv();
    env.insert(
        {{"LD_PRELOAD", DDLC_CONVERT_KILL}, {"ASAN_OPTIONS", zftest::asanOptionsForPreload()}, {"ZF_KILL_AT", step}});
    return env;
  }

  // Makes schema conv from kLibrary and fills both tables: parents 1..30
  // named "p<pk>", children 1..50 naming parent (ck % 30) + 1.
  void makeLibrary() {
    zftest::RunResult r = compile("conv.sc", kLibrary, {"-k"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(listed("conv"));
    addParents(1, kParents);
    int32_t s = reopen("conv");
    ASSERT_GT(s, 0);
    int32_t c = FindDbTable(s, "child");
    ASSERT_GT(c, 0);
    BeginTransaction();
    for (int32_t i = 1; i <= kChildren; ++i) {
      InitRecord(c);
      SFld(FindDbField(c, "ck"), 0, std::to_string(i).c_str());
      SFld(FindDbField(c, "pk"), 0, std::to_string(i % kParents + 1).c_str());
      ASSERT_EQ(AddRecord(c), 0) << i;
    }
    ASSERT_EQ(EndTransaction(), 1);
    CloseAllSchemas();
  }

  // Adds parents from..to, named "p<pk>".
  void addParents(int32_t from, int32_t to) {
    int32_t s = reopen("conv");
    ASSERT_GT(s, 0);
    int32_t p = FindDbTable(s, "parent");
    ASSERT_GT(p, 0);
    BeginTransaction();
    for (int32_t i = from; i <= to; ++i) {
      InitRecord(p);
      SFld(FindDbField(p, "pk"), 0, std::to_string(i).c_str());
      SFld(FindDbField(p, "name"), 0, ("p" + std::to_string(i)).c_str());
      ASSERT_EQ(AddRecord(p), 0) << i;
    }
    ASSERT_EQ(EndTransaction(), 1);
    CloseAllSchemas();
  }

  // Every record of both tables is there and found by its primary key.
  void expectBothWhole(char const* when, int32_t parents = kParents) {
    SCOPED_TRACE(when);
    int32_t s = reopen("conv");
    ASSERT_GT(s, 0);
    int32_t p = FindDbTable(s, "parent"), c = FindDbTable(s, "child");
    ASSERT_GT(p, 0);
    ASSERT_GT(c, 0);
    EXPECT_EQ(TabNRecords(p), parents);
    EXPECT_EQ(TabNRecords(c), kChildren);
    int32_t found = 0;
    for (int32_t i = 1; i <= parents; ++i) {
      InitRecord(p);
      SFld(FindDbField(p, "pk"), 0, std::to_string(i).c_str());
      char name[16] = "";
      if (GetRecord(p, 1, 0, 0) > 0 && GetFld(FindDbField(p, "name"), 0, name, sizeof name) >= 0 &&
          std::string(name) == "p" + std::to_string(i))
        ++found;
    }
    EXPECT_EQ(found, parents);
    found = 0;
    for (int32_t i = 1; i <= kChildren; ++i) {
      InitRecord(c);
      SFld(FindDbField(c, "ck"), 0, std::to_string(i).c_str());
      if (GetRecord(c, 1, 0, 0) > 0) ++found;
    }
    EXPECT_EQ(found, kChildren);
    // The child's value check names the parent's primary key.
    InCheck const* check = _GetFldPtr(FindDbField(c, "pk"))->incheck;
    ASSERT_NE(check, nullptr);
    EXPECT_EQ(IntegrityIndex(check), p);
    CloseAllSchemas();
  }

  // Restarts the server: by Stop, or by SIGTERM (no final checkpoint).
  void restart(bool byStop, std::vector<std::string> const& args = {}) {
    CloseAllSchemas();
    if (byStop)
      ASSERT_EQ(server_->stop(), 0) << server_->log();
    else
      server_->terminate();
    ASSERT_TRUE(server_->start(args)) << server_->log();
  }

  std::string schemaDir() const { return server_->dbase() + "/conv"; }
};

TEST_F(Conversion, AChangedTableKeepsItsRecordsAndItsReferencesAcrossRestarts) {
  makeLibrary();
  zftest::RunResult r = compile("conv.sc", withExtra(), {"-m", "-v"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string const said = r.out + r.err;
  // The changed table is converted, and said so once; the other is left.
  size_t const at = said.find("Converting table parent.");
  EXPECT_NE(at, std::string::npos) << said;
  EXPECT_EQ(said.find("Converting table parent.", at + 1), std::string::npos) << said;
  for (char const* line : {"table child", "malformed"}) EXPECT_FALSE(has(said, line)) << line << "\n" << said;
  expectBothWhole("after ddlc -m");
  int32_t s = reopen("conv");
  ASSERT_GT(s, 0);
  s_table const* parent = _GetTabPtr(FindDbTable(s, "parent"));
  ASSERT_NE(parent, nullptr);
  EXPECT_EQ(parent->d.nfields, 8);
  bool granted = false;
  for (int32_t i = 0; i < parent->d.nprivs; ++i)
    if (dbPrivId(parent->d.privs[i]) == kDaemon && dbPrivBits(parent->d.privs[i]) != 0) granted = true;
  EXPECT_TRUE(granted) << "the grant follows the converted table";
  CloseAllSchemas();

  restart(true);
  expectBothWhole("after a Stop");
  restart(false);
  expectBothWhole("after SIGTERM");
  // Every file is one the catalog names, and every privilege row names a
  // table.
  for (char const* line : {"belongs to no table", "is left out", "Deleting"})
    EXPECT_FALSE(has(server_->log(), line)) << line << "\n" << server_->log();

  // The same source again changes nothing: no table is converted.
  zftest::RunResult again = compile("conv.sc", withExtra(), {"-m", "-v"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_FALSE(has(again.out + again.err, "Converting")) << again.out << again.err;
  expectBothWhole("after the same source");
}

// A table whose fields and indexes stay is not converted, but its checks
// are what the source says: one added is set, one the source no longer
// declares goes (the value check naming parent, a list, a condition), and
// the records it refused are taken from then on, across a restart.
TEST_F(Conversion, AKeptTableLosesTheChecksTheSourceNoLongerDeclares) {
  makeLibrary();
  std::string checked = kLibrary;
  checked.replace(checked.find("default 1"), 9, "default 1 check (this >= 0)");
  checked.replace(checked.find("ratio float"), 11, "ratio float in (1.5, 2.5)");
  zftest::RunResult r = compile("conv.sc", checked, {"-m", "-v"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(has(r.out + r.err, "Converting")) << r.out << r.err;
  int32_t s = reopen("conv");
  ASSERT_GT(s, 0);
  int32_t p = FindDbTable(s, "parent");
  Expr const* price = _GetFldPtr(FindDbField(p, "price"))->check;
  EXPECT_TRUE(price != nullptr && !!*price);
  EXPECT_NE(_GetFldPtr(FindDbField(p, "ratio"))->incheck, nullptr);
  CloseAllSchemas();

  std::string unchecked = kLibrary;
  unchecked.replace(unchecked.find(" in parent"), 10, "");
  r = compile("conv.sc", unchecked, {"-m", "-v"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(has(r.out + r.err, "Converting")) << r.out << r.err;
  restart(false);
  s = reopen("conv");
  ASSERT_GT(s, 0);
  p = FindDbTable(s, "parent");
  int32_t c = FindDbTable(s, "child");
  EXPECT_EQ(TabNRecords(p), kParents);
  EXPECT_EQ(TabNRecords(c), kChildren);
  price = _GetFldPtr(FindDbField(p, "price"))->check;
  EXPECT_TRUE(price == nullptr || !*price);
  EXPECT_EQ(_GetFldPtr(FindDbField(p, "ratio"))->incheck, nullptr);
  EXPECT_EQ(_GetFldPtr(FindDbField(c, "pk"))->incheck, nullptr);
  BeginTransaction();
  InitRecord(p);
  SFld(FindDbField(p, "pk"), 0, "900");
  SFld(FindDbField(p, "name"), 0, "free");
  SFld(FindDbField(p, "price"), 0, "-5");
  SFld(FindDbField(p, "ratio"), 0, "7");
  EXPECT_EQ(AddRecord(p), 0) << zftest::str(Exception::last().message());
  InitRecord(c);
  SFld(FindDbField(c, "ck"), 0, "900");
  SFld(FindDbField(c, "pk"), 0, "999");
  EXPECT_EQ(AddRecord(c), 0) << zftest::str(Exception::last().message());
  EXPECT_EQ(EndTransaction(), 1);
}

// A source whose value check no longer fits the table it names (parent's
// key made of two fields, child's check still giving none of them), or
// names a table neither the source nor the schema holds, with child
// changed too, is refused before any table changes, and the run does not
// say it is done: both tables keep their records, their definitions and
// the child's check, which still refuses a child whose parent is not there.
TEST_F(Conversion, AReferenceThatNoLongerFitsRefusesTheRunBeforeAnythingChanges) {
  makeLibrary();
  struct Case {
    std::string source;
    char const* said;
  };
  std::string twoParts = withExtra();
  twoParts.replace(twoParts.find("pk int primary key, name"), 24, "pk int, name");
  twoParts.replace(twoParts.find("ratio float);"), 13, "ratio float) primary key (pk, name);");
  twoParts.replace(twoParts.find("pk int in parent"), 16, "pk int in parent, note char(8)");
  std::string elsewhere = withExtra();
  elsewhere.replace(elsewhere.find("pk int in parent"), 16, "pk int in parents, note char(8)");
  Case const cases[] = {
      {twoParts, "line 4, Runtime error: The key values do not fit the index of table parent (2 key parts)."},
      {elsewhere, "line 4, Runtime error: Table parents not found."},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.said);
    zftest::RunResult r = compile("conv.sc", c.source, {"-m", "-v"});
    EXPECT_NE(r.status, 0) << r.err;
    std::string const said = r.out + r.err;
    EXPECT_TRUE(has(said, c.said)) << said;
    for (char const* line : {"Converting", "Done.", "Changing table", "What was made before stays"})
      EXPECT_FALSE(has(said, line)) << line << "\n" << said;
    expectBothWhole("after the refusal");
    int32_t s = reopen("conv");
    ASSERT_GT(s, 0);
    EXPECT_EQ(_GetTabPtr(FindDbTable(s, "parent"))->d.nfields, 7);
    EXPECT_EQ(_GetTabPtr(FindDbTable(s, "child"))->d.nfields, 2);
    int32_t ch = FindDbTable(s, "child");
    BeginTransaction();
    InitRecord(ch);
    SFld(FindDbField(ch, "ck"), 0, "900");
    SFld(FindDbField(ch, "pk"), 0, "999");
    EXPECT_NE(AddRecord(ch), 0) << "a child of a parent that is not there";
    RollBack();
    CloseAllSchemas();
  }
}

// A source compiled again unchanged converts nothing, whatever its fields,
// also after a restart: the definition the run compares is the one the
// database keeps (types whose length and kind it sets itself, a binary or
// text object kept beside the record, a dimension of 1, not-null key
// parts). A table whose definition it took for changed would be converted
// (or, empty, made again), and said so.
TEST_F(Conversion, AnUnchangedSourceConvertsNothing) {
  char const* const source =
      "schema kinds;\n"
      "enum species (dog, cat);\n"
      "table dated (id int primary key, d date default today, t time default hour, b bool not null default true,\n"
      "  f float, r real, dp double precision);\n"
      "table numbers (id num(10) primary key, big bigint, small smallint, tiny tinyint, widest num(28, 4),\n"
      "  dc decimal(9), bits bit, w num(5,1) default 0 check (this >= 0));\n"
      "table arrays (id int primary key, one[1] int, day[1] date, two[2] char(3) in (\"a\", \"b\"));\n"
      "table keyed (a int not null, b char(4), c date) primary key (a not null, b not null desc),\n"
      "  index byc (c not null);\n"
      "table objects (id int primary key, blob binary, body text, any object, kind species, at keyed,\n"
      "  name char(8) mask \"XXXXXXXX\" descr \"a name\", ref int in numbers);\n";
  zftest::RunResult r = compile("kinds.sc", source, {"-k"});
  ASSERT_EQ(r.status, 0) << r.err;
  restart(false);
  r = compile("kinds.sc", source, {"-m", "-v"});
  EXPECT_EQ(r.status, 0) << r.err;
  for (char const* line : {"Converting", "Changing table", "Creating table", "enumeration"})
    EXPECT_FALSE(has(r.out + r.err, line)) << line << "\n" << r.out << r.err;
  // An enumeration the source changes is said to change.
  std::string more = source;
  more.replace(more.find("(dog, cat)"), 10, "(dog, cat, bird)");
  r = compile("kinds.sc", more, {"-m", "-v"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.err, "Changing enumeration species.")) << r.err;
  EXPECT_FALSE(has(r.err, "Creating enumeration")) << r.err;
}

// The refusal of name char(2): the names p10..p30 have 3 characters.
char const* const kNameCut =
    "Table parent: field name becomes shorter (10 to 2), which would cut stored values: 21, the first at the keys "
    "10, 11, 12, 13, 14; shorten them first, or compile with -f to cut them.";

// A change the conversion would lose data by (a shorter field, without
// -f) stops the run with a non-zero status: each reason on a line of its
// own, for the table as the source names it, and the refusal says that -f
// would convert it all the same; the table changed before it and the
// refused one keep every record.
TEST_F(Conversion, AChangeThatCannotBeMadeStopsTheRunAndKeepsEveryRecord) {
  makeLibrary();
  std::string narrow = withExtra();
  narrow.replace(narrow.find("ck int primary key"), 18, "ck num(1) primary key");
  zftest::RunResult r = compile("conv.sc", narrow, {"-m"});
  EXPECT_NE(r.status, 0) << r.err;
  std::string const refusal =
      "Runtime error: Cannot convert table %s without losing values: it is left as it was "
      "(-f converts it all the same).";
  auto refused = [&](char const* table) {
    std::string line = refusal;
    return line.replace(line.find("%s"), 2, table);
  };
  EXPECT_TRUE(has(r.err, refused("child"))) << r.err;
  EXPECT_TRUE(has(r.err, "Table child: field ck changes its type.")) << r.err;
  struct Case {
    std::vector<std::pair<char const*, char const*>> changes;  // what the source has, what it gets
    std::vector<std::string> reasons;
  } const cases[] = {
      {{{"name char(10)", "name char(2)"}}, {kNameCut}},
      {{{"price num(8,2)", "price num(8,1)"}}, {"Table parent: field price gets fewer decimals."}},
      {{{", ratio float", ""}}, {"Table parent: field ratio is not in the new definition; its values would be lost."}},
      {{{"name char(10)", "name char(2)"}, {"price num(8,2)", "price num(8,1)"}},
       {kNameCut, "Table parent: field price gets fewer decimals."}},
  };
  for (Case const& c : cases) {
    std::string source = withExtra();
    for (auto const& [from, to] : c.changes) source.replace(source.find(from), std::strlen(from), to);
    SCOPED_TRACE(source);
    r = compile("conv.sc", source, {"-m"});
    EXPECT_NE(r.status, 0) << r.err;
    // The reasons, then the refusal, each a whole line of its own with
    // where it is in the source; nothing else.
    std::vector<std::string> want;
    for (std::string const& reason : c.reasons) want.push_back("\"conv.sc\", line 3, Error: \t " + reason);
    want.push_back("\"conv.sc\", line 3, " + refused("parent"));
    EXPECT_EQ(r.err, [&] {
      std::string all;
      for (std::string const& l : want) all += l + "\n";
      return all;
    }());
  }
  expectBothWhole("after the refusals");
  restart(false);
  expectBothWhole("after a restart");
}

// A field made shorter than no stored value is converts, keeping every
// record whole: a text field and a number with fewer digits before its
// point. One that some value is longer than is refused, saying how many
// and the first keys (above).
TEST_F(Conversion, AShorterFieldThatCutsNoValueIsConverted) {
  makeLibrary();
  std::string source = withExtra();
  source.replace(source.find("name char(10)"), 13, "name char(3)");
  source.replace(source.find("price num(8,2)"), 14, "price num(3,2)");
  zftest::RunResult r = compile("conv.sc", source, {"-m"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(has(r.err, "becomes shorter")) << r.err;
  expectBothWhole("after the shortening");
  int32_t s = reopen("conv");
  ASSERT_GT(s, 0);
  int32_t p = FindDbTable(s, "parent");
  EXPECT_EQ(_GetFldPtr(FindDbField(p, "name"))->d.len, 3);
  EXPECT_EQ(_GetFldPtr(FindDbField(p, "price"))->d.len, 3);
  CloseAllSchemas();
  // A value longer than the shorter field now there refuses the next one.
  source.replace(source.find("name char(3)"), 12, "name char(2)");
  r = compile("conv.sc", source, {"-m"});
  EXPECT_NE(r.status, 0);
  std::string cut = kNameCut;
  cut.replace(cut.find("(10 to 2)"), 9, "(3 to 2)");
  EXPECT_TRUE(has(r.err, cut)) << r.err;
  expectBothWhole("after the refusal");
}

// ddlc killed (SIGKILL) at each step of a conversion of the child, the
// server killed or ended after it: the child comes back under its old
// definition or its new one, every record there and its value check naming
// parent either way; the run made again completes the change.
TEST_F(Conversion, AKilledConversionLeavesTheOldOrTheNewDefinitionWithItsChecks) {
  makeLibrary();
  auto child = [](char const* fields) {
    std::string s = kLibrary;
    s.replace(s.find("pk int in parent"), 16, std::string("pk int in parent") + fields);
    return s;
  };
  struct Case {
    char const* step;
    std::string source;
    int32_t fields;  // the child's under the new definition
    bool serverKilled;
  } const cases[] = {
      {"convert", child(", note char(8)"), 3, true},
      {"check", child(", tag int"), 3, false},
      {"check", child(", note char(8), tag int"), 4, true},
  };
  int32_t fields = 2;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.step + (" " + c.source));
    work_.write("conv.sc", c.source);
    zftest::RunResult r = runDdlc({"-b", "-m", "conv.sc"}, work_.path(), tappedEnv(c.step));
    EXPECT_EQ(r.status, 128 + SIGKILL) << r.out << r.err;
    CloseAllSchemas();
    if (c.serverKilled)
      server_->kill();
    else
      server_->terminate();
    ASSERT_TRUE(server_->start()) << server_->log();
    expectBothWhole("after the kills");
    int32_t s = reopen("conv");
    ASSERT_GT(s, 0);
    s_table const* t = _GetTabPtr(FindDbTable(s, "child"));
    ASSERT_NE(t, nullptr);
    int32_t const now = t->d.nfields;
    EXPECT_TRUE(now == fields || now == c.fields) << now;
    fields = now;
    CloseAllSchemas();
  }
  zftest::RunResult r = compile("conv.sc", cases[2].source, {"-m"});
  ASSERT_EQ(r.status, 0) << r.err;
  expectBothWhole("after the run made again");
  int32_t s = reopen("conv");
  ASSERT_GT(s, 0);
  EXPECT_EQ(_GetTabPtr(FindDbTable(s, "child"))->d.nfields, 4);
}

// A change that ddlc reports done (status 0) is on the server's disk: the
// server killed at once after it comes back with the change and every
// record.
TEST_F(Conversion, AChangeReportedDoneSurvivesAKillRightAfter) {
  makeLibrary();
  zftest::RunResult const r = compile("conv.sc", withExtra(), {"-m"});
  ASSERT_EQ(r.status, 0) << r.err;
  server_->kill();
  ASSERT_TRUE(server_->start()) << server_->log();
  expectBothWhole("after the kill");
  int32_t s = reopen("conv");
  ASSERT_GT(s, 0);
  EXPECT_GT(FindDbField(FindDbTable(s, "parent"), "extra"), 0);
  CloseAllSchemas();
}

// Every kind of change a run makes is on the server's disk once ddlc says
// it is done (status 0): a check added to a field that holds records (no
// table converted), a value list added, both taken away again, two tables
// converted in one run. The server killed at once after each run comes
// back with the change whole, every record, and no conversion's table
// left behind.
TEST_F(Conversion, EveryChangeReportedDoneSurvivesAKillRightAfter) {
  makeLibrary();
  std::string checked = kLibrary;
  checked.replace(checked.find("default 1"), 9, "default 1 check (this between 0 and 100)");
  std::string listed = checked;
  listed.replace(listed.find("ratio float"), 11, "ratio float in (1.5, 2.5)");
  std::string both = withExtra();
  both.replace(both.find("pk int in parent"), 16, "pk int in parent, note char(8)");
  struct Case {
    char const* what;
    std::string source;
    bool priceChecked, ratioListed;
    int32_t parentFields, childFields;
  } const cases[] = {
      {"a check added", checked, true, false, 7, 2},
      {"a value list added", listed, true, true, 7, 2},
      {"both taken away", kLibrary, false, false, 7, 2},
      {"two tables converted", both, false, false, 8, 3},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    zftest::RunResult const r = compile("conv.sc", c.source, {"-m"});
    ASSERT_EQ(r.status, 0) << r.err;
    server_->kill();
    ASSERT_TRUE(server_->start()) << server_->log();
    expectBothWhole("after the kill");
    int32_t const s = reopen("conv");
    ASSERT_GT(s, 0);
    int32_t const p = FindDbTable(s, "parent"), ch = FindDbTable(s, "child");
    ASSERT_GT(p, 0);
    ASSERT_GT(ch, 0);
    Expr const* price = _GetFldPtr(FindDbField(p, "price"))->check;
    EXPECT_EQ(price != nullptr && !!*price, c.priceChecked);
    EXPECT_EQ(_GetFldPtr(FindDbField(p, "ratio"))->incheck != nullptr, c.ratioListed);
    EXPECT_EQ(_GetTabPtr(p)->d.nfields, c.parentFields);
    EXPECT_EQ(_GetTabPtr(ch)->d.nfields, c.childFields);
    for (char const* stray : {"2parent", "2child"}) EXPECT_LT(FindDbTable(s, stray), 0) << stray;
    CloseAllSchemas();
  }
}

// ddlc killed (SIGKILL) as its conversion begins (the new form's table
// made in its transaction, held by it), then within its first 40 ms, over
// and over, while it adds, narrows or drops a field of a table that holds
// records: the server takes each dead run's transaction back, the new
// form's table with it, and goes on serving; a run let to its end then
// makes the change, and every record is there.
TEST_F(Conversion, RunsKilledAsTheyStartAreTakenBackWithoutHarmToTheServer) {
  makeLibrary();
  std::string narrow = kLibrary;
  narrow.replace(narrow.find("name char(10)"), 13, "name char(6)");
  std::string dropped = kLibrary;
  dropped.replace(dropped.find(", ratio float"), 13, "");
  struct Case {
    std::string source;
    char const* option;
  } const cases[] = {{withExtra(), "-m"}, {narrow, "-f"}, {dropped, "-f"}, {kLibrary, "-f"}};
  std::map<std::string, std::string> const env = ddlcEnv();
  std::string const dir = work_.path(), ddlc = zftest::binPath("ddlc");
  for (Case const& c : cases) {
    work_.write("conv.sc", c.source);
    zftest::RunResult const begun = runDdlc({"-b", c.option, "conv.sc"}, dir, tappedEnv("begin"));
    EXPECT_EQ(begun.status, 128 + SIGKILL) << begun.out << begun.err;
    for (useconds_t delay : {0, 2000, 5000, 10000, 20000, 30000, 40000}) {
      zftest::ChildRun run = zftest::startChild([&] {
        if (::chdir(dir.c_str()) != 0) return 127;
        for (auto const& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
        ::execl(ddlc.c_str(), "ddlc", "-b", c.option, "conv.sc", static_cast<char*>(nullptr));
        return 127;
      });
      ::usleep(delay);
      run.stop();
    }
    // The server takes the dead runs back once it finds them gone; until
    // then the schema is locked by the last of them.
    bool opened = false;
    for (int i = 0; i < 600 && !opened && server_->running(); ++i) {
      opened = reopen("conv") > 0;
      CloseAllSchemas();
      if (!opened) ::usleep(100000);
    }
    ASSERT_TRUE(opened) << server_->log();
    zftest::RunResult const r = compile("conv.sc", c.source, {c.option});
    ASSERT_EQ(r.status, 0) << r.err << server_->log();
    ASSERT_TRUE(server_->running()) << server_->log();
  }
  EXPECT_FALSE(has(server_->log(), "signal")) << server_->log();
  expectBothWhole("after the killed runs");
}

// ddlc -f giving fields another kind keeps a number's value where the new
// number kind holds it exactly (an int, a num with fewer decimals, a float)
// and empties the others, each field said; a table the source leaves out
// is kept as it is, and said so.
TEST_F(Conversion, FieldsOfAnotherKindAndTablesLeftOutAreSaid) {
  makeLibrary();
  int32_t s = reopen("conv");
  ASSERT_GT(s, 0);
  int32_t p = FindDbTable(s, "parent");
  BeginTransaction();
  for (int32_t pk = 1; pk <= kParents; ++pk) {
    InitRecord(p);
    SFld(FindDbField(p, "pk"), 0, std::to_string(pk).c_str());
    ASSERT_GT(GetRecord(p, 1, 0, 0), 0);
    ASSERT_EQ(SDspFld(FindDbField(p, "price"), 0, (std::to_string(pk) + (pk % 2 == 0 ? ".50" : ".00")).c_str()), 0);
    ASSERT_EQ(SDspFld(FindDbField(p, "ratio"), 0, std::to_string(pk * 0.25).c_str()), 0);
    ASSERT_EQ(SDspFld(FindDbField(p, "since"), 0, "2021-04-03"), 0);
    ASSERT_EQ(PutRecord(p), 0) << pk;
  }
  ASSERT_EQ(EndSyncTransaction(), 1);
  CloseAllSchemas();
  std::string source = kLibrary;
  source.replace(source.find("since date"), 10, "since char(10)");
  source.replace(source.find("price num(8,2) default 1"), 24, "price int");
  source.replace(source.find("ratio float"), 11, "ratio num(6,2)");
  source.erase(source.find("table child"), source.find("grant") - source.find("table child"));
  zftest::RunResult const r = compile("conv.sc", source, {"-f"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (char const* said :
       {"line 1, Warning: Table child of schema conv is not in the source: it is kept as it is.",
        "Warning: Table parent: field since changes its kind: its values are not kept (the field becomes empty).",
        "Warning: Table parent: field price changes its kind: a value the new kind does not hold exactly becomes "
        "empty.",
        "Warning: Table parent: field ratio changes its kind: a value the new kind does not hold exactly becomes "
        "empty."})
    EXPECT_TRUE(has(r.err, said)) << said << "\n" << r.err;
  s = reopen("conv");
  ASSERT_GT(s, 0);
  p = FindDbTable(s, "parent");
  EXPECT_EQ(TabNRecords(FindDbTable(s, "child")), kChildren);
  int32_t exact = 0;
  for (int32_t pk = 1; pk <= kParents; ++pk) {
    SCOPED_TRACE(pk);
    InitRecord(p);
    SFld(FindDbField(p, "pk"), 0, std::to_string(pk).c_str());
    ASSERT_GT(GetRecord(p, 1, 0, 0), 0);
    char price[32] = "", ratio[32] = "", since[32] = "";
    GetDspFld(FindDbField(p, "price"), 0, price, sizeof price);
    GetDspFld(FindDbField(p, "ratio"), 0, ratio, sizeof ratio);
    GetDspFld(FindDbField(p, "since"), 0, since, sizeof since);
    auto trimmed = [](std::string t) { return t.erase(0, t.find_first_not_of(' ')); };
    EXPECT_EQ(trimmed(price), pk % 2 == 0 ? "" : std::to_string(pk));
    EXPECT_DOUBLE_EQ(std::atof(ratio), pk * 0.25);
    EXPECT_EQ(trimmed(since), "");
    exact += pk % 2;
  }
  EXPECT_EQ(exact, kParents / 2);
  CloseAllSchemas();
}

// ddlc -f between other kinds: an int into num(9) keeps each value of at
// most nine digits, a float into num(6,2) each value it holds exactly; a
// text into an int and a number into a text keep none, not even a text
// that reads as a number. Each field is warned of as its kinds say.
TEST_F(Conversion, AKindChangeKeepsExactNumbersOnlyAndSaysSo) {
  zftest::RunResult r = compile(
      "kinds.sc", "schema kinds;\ntable k (id int primary key, n int, t char(10), f float, d num(8,2));\n", {"-k"});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(listed("kinds"));
  struct Case {
    char const *n, *t, *f, *d;             // the values before
    char const *nAfter, *tAfter, *fAfter;  // "" for an empty value; d always empties
  } const cases[] = {
      {"123456789", "12", "0.5", "3.25", "123456789", "", "0.5"},
      {"-7", "abc", "-2.75", "1", "-7", "", "-2.75"},
      {"2000000000", "7", "0.125", "0", "", "", ""},
  };
  int32_t s = reopen("kinds");
  ASSERT_GT(s, 0);
  int32_t k = FindDbTable(s, "k");
  BeginTransaction();
  int32_t id = 0;
  for (Case const& c : cases) {
    InitRecord(k);
    SFld(FindDbField(k, "id"), 0, std::to_string(++id).c_str());
    for (auto const& [field, value] : {std::pair{"n", c.n}, {"t", c.t}, {"f", c.f}, {"d", c.d}})
      ASSERT_EQ(SDspFld(FindDbField(k, field), 0, value), 0) << field << " " << value;
    ASSERT_EQ(AddRecord(k), 0) << id;
  }
  ASSERT_EQ(EndSyncTransaction(), 1);
  CloseAllSchemas();
  r = compile("kinds.sc", "schema kinds;\ntable k (id int primary key, n num(9), t int, f num(6,2), d char(10));\n",
              {"-f"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string const numbers = "changes its kind: a value the new kind does not hold exactly becomes empty.",
                    emptied = "changes its kind: its values are not kept (the field becomes empty).";
  for (std::string const& said :
       {"field n " + numbers, "field t " + emptied, "field f " + numbers, "field d " + emptied})
    EXPECT_TRUE(has(r.err, "Warning: Table k: " + said)) << said << "\n" << r.err;
  s = reopen("kinds");
  ASSERT_GT(s, 0);
  k = FindDbTable(s, "k");
  id = 0;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.n);
    InitRecord(k);
    SFld(FindDbField(k, "id"), 0, std::to_string(++id).c_str());
    ASSERT_GT(GetRecord(k, 1, 0, 0), 0);
    for (auto const& [field, want] : {std::pair{"n", c.nAfter}, {"t", c.tAfter}, {"f", c.fAfter}, {"d", ""}}) {
      char got[32] = "";
      GetDspFld(FindDbField(k, field), 0, got, sizeof got);
      std::string const value = std::string(got).erase(0, std::string(got).find_first_not_of(' '));
      if (*want == '\0')
        EXPECT_EQ(value, "") << field;
      else
        EXPECT_DOUBLE_EQ(std::atof(value.c_str()), std::atof(want)) << field << " reads " << value;
    }
  }
  CloseAllSchemas();
}

// ddlc -m waits while another client holds the schema open: let go during
// the wait, the change is made; still held when the wait (-w) ends, the run
// stops naming the client that holds it, and nothing changed.
TEST_F(Conversion, ASchemaInUseIsWaitedForThenItsHoldersAreNamed) {
  makeLibrary();
  ASSERT_GT(reopen("conv"), 0);
  zftest::RunResult r = compile("conv.sc", withExtra(), {"-m", "-w", "1"});
  EXPECT_EQ(r.status, 255) << r.err;
  EXPECT_TRUE(has(r.err, "Cannot lock schema conv: after 1 seconds it is still held by ")) << r.err;
  EXPECT_TRUE(has(r.err, "(pid " + std::to_string(getpid()) + ", user root)")) << r.err;
  // This process alone, never the run itself (named by its command line).
  size_t const by = r.err.find("still held by ");
  std::string const holders = by == std::string::npos ? "" : r.err.substr(by, r.err.find('\n', by) - by);
  EXPECT_EQ(holders.find("(pid "), holders.rfind("(pid ")) << holders;
  EXPECT_EQ(FindDbField(FindDbTable(reopen("conv"), "parent"), "extra"), -1);

  int32_t const s = reopen("conv");
  ASSERT_GT(s, 0);
  zftest::RunResult waited;
  std::thread run([&] { waited = compile("conv.sc", withExtra(), {"-m", "-w", "60"}); });
  // Let go once ddlc holds the schema too and has had time to ask for it.
  DbConnection* conn = DbConnection::findServer(String(server_->name().c_str()), false, ConnMode(0));
  bool asked = false;
  for (int i = 0; conn != nullptr && i < 300 && !asked; ++i) {
    asked = has(toCharPtr(ClientMonitor::schemaHolders(conn, String("conv"))), "ddlc");
    if (!asked) ::usleep(100000);
  }
  EXPECT_TRUE(asked);
  ::sleep(3);
  CloseAllSchemas();
  run.join();
  EXPECT_EQ(waited.status, 0) << waited.err;
  EXPECT_TRUE(has(waited.err, "Schema conv is held by other clients: waiting up to 60 seconds")) << waited.err;
  expectBothWhole("after the change that waited");
  EXPECT_GT(FindDbField(FindDbTable(reopen("conv"), "parent"), "extra"), 0);
  CloseAllSchemas();
}

// Clients that open the schema for a moment and read both tables, again
// and again, eight at once, leave it free of holders at no moment: ddlc -m
// gets it all the same within its wait, since the lock it waits for keeps
// new holders out, and the change is made, one table converted or two:
// the lock holds from the first table's conversion to the last's.
TEST_F(Conversion, AStreamOfShortHoldersDoesNotStarveASchemaChange) {
  makeLibrary();
  CloseAllSchemas();
  std::string const schema = server_->name() + "/conv";
  std::string both = withExtra();
  both.replace(both.find("extra int"), 9, "extra int, more int");
  both.replace(both.find("pk int in parent"), 16, "pk int in parent, note char(8)");
  struct Case {
    char const* what;
    std::string source;
    char const *parentField, *childField;  // fields the tables have after the change
  } const cases[] = {{"one table", withExtra(), "extra", "pk"}, {"two tables", both, "more", "note"}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<zftest::ChildRun> holders;
    for (int k = 0; k < 8; ++k)
      holders.push_back(zftest::startChild([schema] {
        for (;;) {
          int32_t const s = OpenSchema(schema.c_str(), 0);
          if (s > 0) {
            TabNRecords(FindDbTable(s, "parent"));
            TabNRecords(FindDbTable(s, "child"));
            ::usleep(10000);
            CloseAllSchemas();
          } else {
            ::usleep(5000);
          }
        }
        return 0;
      }));
    ::usleep(300000);
    zftest::RunResult const r = compile("conv.sc", c.source, {"-m", "-w", "10"});
    for (zftest::ChildRun& h : holders) h.stop();
    EXPECT_EQ(r.status, 0) << r.err;
    int32_t const s = reopen("conv");
    EXPECT_GT(FindDbField(FindDbTable(s, "parent"), c.parentField), 0);
    EXPECT_GT(FindDbField(FindDbTable(s, "child"), c.childField), 0);
    CloseAllSchemas();
  }
}

// A conversion that meets a table another client holds (the run made to
// let the schema's lock go at its conversion, and a client taking the
// table meanwhile) is refused naming that client, and both tables keep
// their definitions and records.
TEST_F(Conversion, AConversionRefusedForAHeldTableNamesItsHolders) {
  makeLibrary();
  std::string const schema = server_->name() + "/conv", taken = work_.file("taken");
  // The holder waits for the run to let the lock go, then takes the table.
  zftest::ChildRun holder = zftest::startChild([schema, taken] {
    std::string const released = taken + ".released";
    for (int i = 0; i < 6000 && ::access(released.c_str(), F_OK) != 0; ++i) ::usleep(10000);
    int32_t const s = OpenSchema(schema.c_str(), 0);
    if (s <= 0 || TabNRecords(FindDbTable(s, "parent")) < 0) return 1;
    std::fclose(std::fopen(taken.c_str(), "w"));
    ::pause();
    return 0;
  });
  work_.write("conv.sc", withExtra());
  std::map<std::string, std::string> env = tappedEnv("release");
  env.insert({"ZF_RELEASE_UNTIL", taken});
  zftest::RunResult const r = runDdlc({"-b", "-m", "conv.sc"}, work_.path(), env);
  pid_t const held = holder.pid();
  holder.stop();
  EXPECT_EQ(r.status, 255) << r.err;
  EXPECT_TRUE(has(r.err, "line 3, Runtime error: Cannot convert table parent: other clients hold it (ddlctest (pid " +
                             std::to_string(held) + ", user root)); it is left as it was."))
      << r.err;
  expectBothWhole("after the refusal");
  EXPECT_EQ(FindDbField(FindDbTable(reopen("conv"), "parent"), "extra"), -1);
  CloseAllSchemas();
}

// An index file that no longer matches its table's records (one from an
// earlier state, as a restored backup or a lost rename leaves it): the
// server starts, refuses that table with an error that names it and serves
// the rest; ddlc -m stops at the table it cannot count instead of making
// it again without its records; a start with --rebuild-indexes serves it
// again with every record.
TEST_F(Conversion, ATableWithAStaleIndexIsRefusedAloneUntilItsIndexesAreRebuilt) {
  makeLibrary();
  ASSERT_EQ(server_->stop(), 0) << server_->log();
  std::string index;
  for (auto const& e : std::filesystem::directory_iterator(schemaDir()))
    if (e.path().filename().string().rfind("_parent.i", 0) == 0) index = e.path().string();
  ASSERT_FALSE(index.empty());
  std::string const stale = work_.file("stale.index");
  std::filesystem::copy_file(index, stale);
  ASSERT_TRUE(server_->start()) << server_->log();
  addParents(kParents + 1, kParents + 5);
  ASSERT_EQ(server_->stop(), 0) << server_->log();
  std::filesystem::copy_file(stale, index, std::filesystem::copy_options::overwrite_existing);

  ASSERT_TRUE(server_->start()) << server_->log();
  // (Served only once the start is over, and its report written.)
  int32_t s = reopen("conv");
  ASSERT_GT(s, 0);
  EXPECT_TRUE(has(server_->log(), "Table conv.parent is damaged")) << server_->log();
  EXPECT_EQ(TabNRecords(FindDbTable(s, "child")), kChildren);
  Exception::last(Exception(0));
  EXPECT_LT(TabNRecords(FindDbTable(s, "parent")), 0);
  EXPECT_TRUE(has(zftest::str(Exception::last().message()), "table conv.parent is damaged"))
      << zftest::str(Exception::last().message());
  CloseAllSchemas();

  zftest::RunResult r = compile("conv.sc", withExtra(), {"-m"});
  EXPECT_NE(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.err, "Runtime error: Cannot count the records of table parent (")) << r.err;
  EXPECT_TRUE(has(r.err, "it is left as it was.")) << r.err;

  restart(true, {"--rebuild-indexes", "conv.parent"});
  expectBothWhole("after the rebuild", kParents + 5);
  EXPECT_TRUE(has(server_->log(), "The indexes of table conv.parent were rebuilt")) << server_->log();
  restart(false);
  expectBothWhole("after a restart", kParents + 5);

  // Index files lost: the start makes them again empty, and an empty index
  // over a table that holds records is as damaged as a stale one: the
  // table is set aside (never served as empty), `-p` reports it, and the
  // rebuild brings every record back.
  ASSERT_EQ(server_->stop(), 0) << server_->log();
  for (auto const& e : std::filesystem::directory_iterator(schemaDir()))
    if (e.path().filename().string().rfind("_parent", 0) == 0 && e.path().extension().string().rfind(".i", 0) == 0)
      std::filesystem::remove(e.path());
  EXPECT_EQ(server_->run({"-b", "-p", "-e", "1", server_->name()}).status, 1);
  auto const damaged = [this] {
    std::string const log = server_->log(), line = "Table conv.parent is damaged";
    int n = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
    return n;
  };
  int const before = damaged();
  ASSERT_TRUE(server_->start()) << server_->log();
  s = reopen("conv");
  ASSERT_GT(s, 0);
  EXPECT_EQ(damaged(), before + 1) << server_->log();
  Exception::last(Exception(0));
  EXPECT_LT(TabNRecords(FindDbTable(s, "parent")), 0);
  EXPECT_EQ(TabNRecords(FindDbTable(s, "child")), kChildren);
  CloseAllSchemas();
  restart(true, {"--rebuild-indexes", "conv.parent"});
  expectBothWhole("after the lost indexes were rebuilt", kParents + 5);
}

// A new table is made from the place of the schema's last table on; before
// it, it is refused as coming before the existing ones, and an existing
// table after it comes out of the schema's order. The refused run leaves
// nothing.
TEST_F(Conversion, NewTablesComeAfterTheExistingOnes) {
  ASSERT_EQ(compile("ab.sc", "schema ab;\ntable a (x int);\ntable b (y int);\n", {"-k"}).status, 0);
  ASSERT_TRUE(listed("ab"));
  struct Case {
    char const* source;
    char const* refusal;
  } const cases[] = {
      {"schema ab;\ntable n (z int);\ntable a (x int);\ntable b (y int);\n",
       "line 2, Runtime error: Table n is new: new tables only follow the schema's existing ones."},
      {"schema ab;\ntable a (x int);\ntable n (z int);\ntable b (y int);\n",
       "line 4, Runtime error: Table b comes out of the schema's order."},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.source);
    zftest::RunResult r = compile("ab.sc", c.source, {"-m"});
    EXPECT_NE(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, c.refusal)) << r.err;
    int32_t s = reopen("ab");
    ASSERT_GT(s, 0);
    EXPECT_LT(FindDbTable(s, "n"), 0);
    CloseAllSchemas();
  }
  zftest::RunResult r = compile("ab.sc", "schema ab;\ntable a (x int);\ntable b (y int);\ntable n (z int);\n", {"-m"});
  EXPECT_EQ(r.status, 0) << r.err;
  int32_t s = reopen("ab");
  EXPECT_GT(FindDbTable(s, "n"), 0);
}

// Rows the journal replays after a restart keep their numbers, and the
// numbers given after them are new: tables made after a SIGTERM restart
// (no checkpoint since the last ones were made) are catalogued, not
// refused as duplicates.
TEST_F(Conversion, TablesMadeAfterARestartGetNumbersOfTheirOwn) {
  ASSERT_EQ(compile("ab.sc", "schema ab;\ntable a (x int);\n", {"-k"}).status, 0);
  ASSERT_TRUE(listed("ab"));
  zftest::RunResult r = compile("ab.sc", "schema ab;\ntable a (x int);\ntable b (y int);\n", {"-m"});
  ASSERT_EQ(r.status, 0) << r.err;
  restart(false);
  r = compile("ab.sc", "schema ab;\ntable a (x int);\ntable b (y int);\ntable c (z int);\n", {"-m"});
  EXPECT_EQ(r.status, 0) << r.err;
  restart(false);
  int32_t s = reopen("ab");
  ASSERT_GT(s, 0);
  for (char const* t : {"a", "b", "c"}) EXPECT_GT(FindDbTable(s, t), 0) << t;
}

}  // namespace
}  // namespace ddlctest
