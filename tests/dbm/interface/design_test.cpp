// The design calls as a program sees them under either library: the
// storage type of every field type, tables that other tables refer to,
// renames onto taken names, and the refusals of the design calls with
// their codes.
#include "InterfaceFixture.h"

#include <zeph/Dict.h>

#include <zfound/Expr.h>
#include <zfound/Message.h>
#include <zfound/Portable.h>

#include <cstdio>
#include <cstring>
#include <functional>

using namespace ifacetest;

namespace {

// The storage type CalcItype gives each field type and length; types 8 and
// 9 only where the library stores objects.
TEST_F(Interface, CalcItypeGivesEachTypesStorage) {
  int32_t const object = kLib.objectTypes ? DB_IT_OBJECT : -1;
  int32_t const binary = kLib.objectTypes ? DB_IT_BINARY : -1;
  struct Case {
    int32_t type, length, itype;
  } const cases[] = {
      {0, 0, DB_IT_BYTE},  {0, 2, DB_IT_BYTE},    {0, 3, DB_IT_SHORT},   {0, 4, DB_IT_SHORT}, {0, 5, DB_IT_LONG},
      {0, 9, DB_IT_LONG},  {0, 10, DB_IT_DOUBLE}, {0, 15, DB_IT_DOUBLE}, {0, 16, DB_IT_NUM},  {0, 28, DB_IT_NUM},
      {0, 29, -1},         {0, -1, -1},           {1, 20, DB_IT_TEXT},   {1, 30, DB_IT_TEXT}, {2, 0, DB_IT_DATE},
      {3, 0, DB_IT_TIME},  {4, 0, DB_IT_DOUBLE},  {4, 8, DB_IT_DOUBLE},  {5, 0, DB_IT_BYTE},  {5, 1, DB_IT_BYTE},
      {10, 0, DB_IT_LONG}, {10, 9, DB_IT_LONG},   {8, 0, object},        {9, 0, binary},      {6, 0, -1},
      {7, 0, -1},          {-1, 0, -1},
  };
  for (Case const& c : cases) EXPECT_EQ(CalcItype(c.type, c.length), c.itype) << c.type << "/" << c.length;
  // A field of an object type is taken exactly where CalcItype gives it a
  // storage type.
  int32_t t = CreateTable(kSchema, "objs", "", 0, 0, 3);
  ASSERT_GT(t, 0);
  ASSERT_GT(AddTabField(t, "id", "", 0, 0, 0, 9, 0, 0, nullptr, nullptr), 0);
  for (int32_t type : {8, 9}) {
    SCOPED_TRACE(type);
    int32_t f = AddTabField(t, type == 8 ? "obj" : "bin", "", 0, type, 0, 0, 0, 0, nullptr, nullptr);
    if (kLib.objectTypes) {
      ASSERT_GT(f, 0);
      EXPECT_EQ(_GetFldPtr(f)->d.f_itype, CalcItype(type, 0));
    } else {
      EXPECT_EQ(f, -1);
    }
  }
}

// A table whose key another table's value check looks up is not dropped:
// -1 with code 12, before and after a fresh open that has not described
// the referring table yet; once the referring table is gone it is.
TEST_F(Interface, AReferencedTableIsNotDropped) {
  int32_t detail = table("detail", {{"code", 0, 9}, {"ref", 0, 9}});
  ASSERT_GT(detail, 0);
  setReference(FindDbField(detail, "ref"), note_ | 0);
  _io_errno_ = 0;
  EXPECT_EQ(DropTable(note_), -1);
  EXPECT_EQ(_io_errno_, 12);
  EXPECT_NE(_GetTabPtr(note_), nullptr);
  reopen();
  detail = FindDbTable(kSchema, "detail");
  ASSERT_GT(detail, 0);
  _io_errno_ = 0;
  EXPECT_EQ(DropTable(note_), -1);
  EXPECT_EQ(_io_errno_, 12);
  EXPECT_NE(_GetTabPtr(note_), nullptr);
  // With table flag 4 the refusal is raised, naming the referring table.
  RunResult r = raisedInChild([] {
    int32_t note = FindDbTable(kSchema, "note");
    _GetTabPtr(note)->d.flags |= 4;
    DropTable(note);
  });
  EXPECT_EQ(r.status, 3) << r.out << r.err;
  EXPECT_NE((r.out + r.err).find("is referenced by table detail"), std::string::npos) << r.out << r.err;
  detail = FindDbTable(kSchema, "detail");
  EXPECT_EQ(DropTable(detail), 0);
  EXPECT_EQ(DropTable(note_), 0);
  EXPECT_EQ(FindDbTable(kSchema, "note"), -1);
  reopen();
  EXPECT_EQ(FindDbTable(kSchema, "note"), -1);
  EXPECT_EQ(FindDbTable(kSchema, "detail"), -1);
}

// Renaming a table or a field onto a name taken in its scope is refused
// with code 7 and changes nothing; a free name is taken and kept.
TEST_F(Interface, RenamesOntoTakenNamesAreRefused) {
  _io_errno_ = 0;
  EXPECT_EQ(RenameTable(note_, "item"), -1);
  EXPECT_EQ(_io_errno_, 7);
  EXPECT_EQ(FindDbTable(kSchema, "note"), note_);
  int32_t qty = FindDbField(item_, "qty");
  _io_errno_ = 0;
  if (kLib.renamesFields) {
    EXPECT_EQ(RenameField(qty, "name"), -1);
    EXPECT_EQ(_io_errno_, 7);
    ASSERT_EQ(RenameField(qty, "count"), 0);
  } else {
    EXPECT_EQ(RenameField(qty, "name"), 1);
    EXPECT_EQ(RenameField(qty, "count"), 1);
  }
  ASSERT_EQ(RenameTable(note_, "memo"), 0);
  reopen();
  EXPECT_EQ(FindDbTable(kSchema, "note"), -1);
  int32_t memo = FindDbTable(kSchema, "memo");
  ASSERT_GT(memo, 0);
  EXPECT_GT(FindDbField(memo, "text"), 0);
  EXPECT_EQ(FindDbField(item_, "count") > 0, kLib.renamesFields);
  EXPECT_EQ(FindDbField(item_, "qty") > 0, !kLib.renamesFields);
  EXPECT_GT(FindDbField(item_, "name"), 0);
}

// Refusals of the design calls: -1 with the code in _io_errno_ (or a
// report that ends the program), and nothing made or changed; the limits
// of a record (65,535 bytes), of a table (254 fields) and of a stored
// value list (8 KB) included.
TEST_F(Interface, DesignRefusalsGiveTheirCodesAndChangeNothing) {
  int32_t two = CreateTable(kSchema, "two", "", 0, 0, 2);
  ASSERT_GT(two, 0);
  ASSERT_GT(AddTabField(two, "a", "", 0, 0, 0, 9, 0, 0, nullptr, nullptr), 0);
  ASSERT_GT(AddTabField(two, "b", "", 0, 1, 0, 10, 0, 0, nullptr, nullptr), 0);
  int32_t other = CreateTable(kSchema, "other", "", 0, 0, 4);
  ASSERT_GT(other, 0);
  ASSERT_GT(AddTabField(other, "a", "", 0, 1, 0, 200, 0, 0, nullptr, nullptr), 0);
  ASSERT_GT(AddTabField(other, "b", "", 0, 1, 0, 100, 0, 0, nullptr, nullptr), 0);
  int32_t len = _GetTabPtr(other)->d.len;
  struct Case {
    char const* what;
    std::function<int32_t()> call;
    int32_t code;  // _io_errno_ when not 0
  } const cases[] = {
      {"type 7", [&] { return AddTabField(other, "c", "", 0, 7, 0, 9, 0, 0, nullptr, nullptr); }, 0},
      {"taken field name", [&] { return AddTabField(other, "A", "", 0, 0, 0, 9, 0, 0, nullptr, nullptr); }, 7},
      {"bad mask", [&] { return AddTabField(other, "c", "", 0, 0, 0, 9, 0, 2, nullptr, "\001ZF_IFACE_NO_SUCH_MASK"); },
       8},
      {"taken table name", [&] { return CreateTable(kSchema, "TWO", "", 0, 0, 1); }, 7},
      {"taken index name", [&] { return CreateIndex(item_, "BYQTY", 0, 0); }, 7},
      // A key of 200 + 56 bytes: one past the longest key.
      {"256-byte key",
       [&] {
         int32_t ix = CreateIndex(other, "long", 0, 0);
         if (ix < 0) return -9;
         if (AddIndField(ix, FindDbField(other, "a"), 0, 0, 0) != 0) return -8;
         return AddIndField(ix, FindDbField(other, "b"), 0, 0, 56);
       },
       0},
      {"a key part where one is",
       [&] { return AddIndField(FindDbIndex(other, "long"), FindDbField(other, "a"), 0, 0, 10); }, 7},
      // 300 texts of 300 characters: a record past 65,535 bytes.
      {"record over 65535", [&] { return AddTabField(other, "c", "", 300, 1, 0, 300, 0, 0, nullptr, nullptr); }, 0},
      {"255 fields", [&] { return CreateTable(kSchema, "wide", "", 0, 0, 255); }, 0},
      {"value list past 8 KB",
       [&] {
         InList big(false);
         for (int i = 0; i < 1200; ++i) big.addKeyVal(AnyValue(String("a value of some length")));
         return _SetInCheck(FindDbField(two, "b"), &big, "big");
       },
       0},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    _io_errno_ = 0;
    EXPECT_EQ(c.call(), -1);
    if (c.code) {
      EXPECT_EQ(_io_errno_, c.code);
    }
  }
  EXPECT_EQ(_GetTabPtr(two)->d.nfields, 2);
  EXPECT_EQ(_GetTabPtr(other)->d.nfields, 2);
  EXPECT_EQ(_GetTabPtr(other)->d.len, len);
  EXPECT_EQ(FindDbIndex(item_, "byqty"), item_ | 1);
  EXPECT_EQ(FindDbTable(kSchema, "two"), two);
  EXPECT_EQ(FindDbTable(kSchema, "wide"), -1);
  EXPECT_EQ(_GetFldPtr(FindDbField(two, "b"))->incheck, nullptr);
  ASSERT_GE(FindDbIndex(other, "long"), 0);
  EXPECT_EQ(_GetIndPtr(FindDbIndex(other, "long"))->d.klen, 200);
  EXPECT_EQ(_GetIndPtr(FindDbIndex(other, "long"))->d.nparts, 1);

  // A table asked for no field is raised; a field past the number declared
  // is refused with a report that ends the program or lets it go on.
  RunResult none = raisedInChild([] { CreateTable(kSchema, "none", "", 0, 0, 0); });
  EXPECT_EQ(none.status, 3) << none.out << none.err;
  EXPECT_NE(none.err.find("at least one field"), std::string::npos) << none.err;
  RunResult third = raisedInChild([] {
    int32_t t = CreateTable(kSchema, "pair", "", 0, 0, 1);
    AddTabField(t, "a", "", 0, 0, 0, 9, 0, 0, nullptr, nullptr);
    MsgHandler old = displayErrorHandler(recordWarning);
    shown().clear();
    int32_t r = AddTabField(t, "b", "", 0, 0, 0, 9, 0, 0, nullptr, nullptr);
    displayErrorHandler(old);
    std::fprintf(stderr, "result %d: %s\n", int(r), shown().empty() ? "" : shown()[0].c_str());
  });
  EXPECT_EQ(third.status, kLib.fieldOverflowRaised ? 3 : 0) << third.out << third.err;
  EXPECT_NE(third.err.find("made for 1 field"), std::string::npos) << third.err;
  if (!kLib.fieldOverflowRaised) {
    EXPECT_NE(third.err.find("result -1"), std::string::npos) << third.err;
  }
}

// Dropping the middle one of three indexes moves the last down to its
// number: reads through both remaining indexes find every record, and the
// value checks of another table that name the first and the last index
// name them by their new numbers, at once and after a fresh open; one that
// named the dropped index names none (0xff).
TEST_F(Interface, DroppingAnIndexMovesTheLastDownAndItsReferencesWithIt) {
  int32_t t = table("tri", {{"a", 0, 9}, {"b", 0, 9}, {"c", 0, 9}});
  ASSERT_GT(t, 0);
  for (char const* f : {"a", "b", "c"}) {
    std::string name = std::string("by") + f;
    ASSERT_EQ(index(t, name.c_str(), true, {f}), t | (f[0] - 'a'));
  }
  int32_t ref = table("ref", {{"r0", 0, 9}, {"r1", 0, 9}, {"r2", 0, 9}});
  ASSERT_GT(ref, 0);
  setReference(FindDbField(ref, "r0"), t | 0);
  setReference(FindDbField(ref, "r1"), t | 1);
  setReference(FindDbField(ref, "r2"), t | 2);
  BeginTransaction();
  for (int32_t k = 1; k <= 20; ++k) {
    InitRecord(t);
    put(t, "a", std::to_string(k));
    put(t, "b", std::to_string(100 + k));
    put(t, "c", std::to_string(200 - k));
    ASSERT_TRUE(added(AddRecord(t))) << k;
  }
  ASSERT_EQ(EndTransaction(), 1);
  // The index handle the value check of field `name` of "ref" names.
  auto named = [](char const* name) -> int64_t {
    int32_t r = FindDbTable(kSchema, "ref");
    s_field const* f = r > 0 ? _GetFldPtr(FindDbField(r, name)) : nullptr;
    if (f == nullptr || f->incheck == nullptr || f->incheck->getType() != InCheck::INTEGRITY) return -1;
    ObjectId const& ix = static_cast<Integrity*>(f->incheck)->index();
    return ix.classId() == 0 ? int64_t(ix.instId()) : -1;
  };
  ASSERT_EQ(named("r2"), t | 2);
  ASSERT_EQ(DropIndex(t | 1), 0);
  auto check = [&](char const* when) {
    SCOPED_TRACE(when);
    t = FindDbTable(kSchema, "tri");
    ASSERT_GT(t, 0);
    ASSERT_NE(_GetTabPtr(t), nullptr);
    EXPECT_EQ(_GetTabPtr(t)->nindexes, 2);
    EXPECT_EQ(FindDbIndex(t, "byb"), -1);
    EXPECT_EQ(FindDbIndex(t, "byc"), t | 1);
    EXPECT_STREQ(_GetIndPtr(t | 1)->d.name, "byc");
    EXPECT_EQ(named("r0"), t | 0);
    EXPECT_EQ(named("r1"), t | 0xff) << "the dropped index: none";
    EXPECT_EQ(named("r2"), t | 1);
    for (int32_t k = 1; k <= 20; ++k) {
      InitRecord(t);
      put(t, "a", std::to_string(k));
      EXPECT_GT(GetRecord(t | 0, 1, 0, 0), 0) << k;
      EXPECT_EQ(get(t, "c"), std::to_string(200 - k));
      InitRecord(t);
      put(t, "c", std::to_string(200 - k));
      EXPECT_GT(GetRecord(t | 1, 1, 0, 0), 0) << k;
      EXPECT_EQ(get(t, "a"), std::to_string(k));
    }
  };
  check("at once");
  reopen();
  check("opened again");
}

// CopyTable into a table made in the same run (its design not yet closed)
// copies every record field by field, a wider text keeping its value; the
// copy outlives a fresh open. The local library pairs the fields through
// GetTabEquiv's words, the server by name.
TEST_F(Interface, CopyTableIntoAFreshTableKeepsEveryRecord) {
  BeginTransaction();
  for (int32_t id = 1; id <= 12; ++id) {
    InitRecord(note_);
    put(note_, "id", std::to_string(id));
    put(note_, "text", "note " + std::to_string(id));
    ASSERT_TRUE(added(AddRecord(note_))) << id;
  }
  ASSERT_EQ(EndTransaction(), 1);
  int32_t to = table("wide", {{"id", 0, 9}, {"text", 1, 60}});
  ASSERT_GT(to, 0);
  index(to, "byid", true, {"id"});
  uint32_t* eq = kLib.tabEquiv ? GetTabEquiv(to, note_) : nullptr;
  int32_t copied = CopyTable(to, note_, eq, 1);
  if (eq) def_Free(eq, __FILE__, __LINE__);
  EXPECT_EQ(copied, 12) << _io_errno_;
  EndTransaction();
  for (bool again : {false, true}) {
    SCOPED_TRACE(again ? "opened again" : "at once");
    if (again) reopen();
    to = FindDbTable(kSchema, "wide");
    ASSERT_GT(to, 0);
    EXPECT_EQ(TabNRecords(to), 12);
    for (int32_t id = 1; id <= 12; ++id) {
      InitRecord(to);
      put(to, "id", std::to_string(id));
      ASSERT_GT(GetRecord(to, 1, 0, 0), 0) << id;
      EXPECT_EQ(get(to, "text"), "note " + std::to_string(id));
    }
  }
}

// A default text given to AddTabField becomes the field's default when it
// compiles (one that does not is dropped): InitRecord gives each such field
// its value, computed in field order over the record made so far, and
// leaves the others null; so does the table read afresh.
TEST_F(Interface, DefaultTextsGiveTheInitialValues) {
  int32_t t = CreateTable(kSchema, "deflt", "", 0, 0, 6);
  ASSERT_GT(t, 0);
  struct Def {
    char const* name;
    int32_t type, length;
    char const* deflt;
  } const defs[] = {{"code", 0, 9, nullptr}, {"two", 0, 4, "1 + 1"},      {"four", 0, 4, "two * 2"},
                    {"day", 2, 0, nullptr},  {"name", 1, 10, "\"none\""}, {"bad", 0, 9, "1 + + ("}};
  for (Def const& d : defs)
    ASSERT_GT(AddTabField(t, d.name, "", 0, d.type, 0, d.length, 0, 0, d.deflt, nullptr), 0) << d.name;
  index(t, "bycode", true, {"code"});
  struct Want {
    char const* name;
    char const* value;
    bool deflt;
  } const wants[] = {{"code", "", false}, {"two", "2", true},     {"four", "4", true},
                     {"day", "", false},  {"name", "none", true}, {"bad", "", false}};
  for (bool again : {false, true}) {
    SCOPED_TRACE(again ? "opened again" : "as made");
    if (again) reopen();
    t = FindDbTable(kSchema, "deflt");
    ASSERT_GT(t, 0);
    s_table* tp = _GetTabPtr(t);
    char* buf = _GetTabBuff(t);
    std::memset(buf, 0x33, size_t(tp->d.len) + 4);
    ASSERT_EQ(InitRecord(t), 0);
    for (int32_t i = 0; i < kLib.prefix; ++i) EXPECT_EQ(buf[i], 0) << "prefix byte " << i;
    EXPECT_EQ(ldlong(buf + tp->d.len), 0) << "the record number";
    for (Want const& w : wants) {
      s_field* f = _GetFldPtr(FindDbField(t, w.name));
      ASSERT_NE(f, nullptr) << w.name;
      EXPECT_EQ(get(t, w.name), w.value) << w.name;
      EXPECT_EQ(f->deflt != nullptr, w.deflt) << w.name;
      if (!w.deflt) {
        EXPECT_TRUE(_IsNull(f, buf, 0)) << w.name;
      }
    }
  }
}

// The owner gives the schema away: ChownSchema answers 1 and the new owner
// outlives the process's view of the schema; the super-user gives it back
// the same way.
TEST_F(Interface, ChownSchemaGivesTheSchemaAwayForGood) {
  int32_t const owner = _GetSchPtr(kSchema)->owner;
  EXPECT_EQ(ChownSchema(kSchema, owner), 1);
  if (::geteuid() != 0) GTEST_SKIP() << "giving a schema to another user needs the super-user";
  ASSERT_EQ(ChownSchema(kSchema, 1234), 1);
  EXPECT_EQ(_GetSchPtr(kSchema)->owner, 1234);
  reopen();
  EXPECT_EQ(_GetSchPtr(kSchema)->owner, 1234);
  ASSERT_EQ(ChownSchema(kSchema, owner), 1);
  reopen();
  EXPECT_EQ(_GetSchPtr(kSchema)->owner, owner);
}

// A mask beginning with the byte 1 names the environment variable that
// holds it: the field's mask is compiled from the variable's value; a
// variable that is not set is a bad mask (code 8), never the end of the
// program; and a later open reads the variable again. The descriptor shows
// the value or the name (kLib.maskShowsValue); a plain mask is kept as
// given.
TEST_F(Interface, AMaskIsReadFromTheVariableItNames) {
  ScopedEnv maskVar("ZF_IFACE_MASK", "3n");
  ScopedEnv noVar("ZF_IFACE_NOMASK", "", true);
  int32_t t = CreateTable(kSchema, "masked", "", 0, 0, 2);
  ASSERT_GT(t, 0);
  _io_errno_ = 0;
  EXPECT_EQ(AddTabField(t, "code", "", 0, 0, 0, 3, 0, 2, nullptr, "\001ZF_IFACE_NOMASK"), -1);
  EXPECT_EQ(_io_errno_, 8);
  ASSERT_GT(AddTabField(t, "code", "", 0, 0, 0, 3, 0, 2, nullptr, "\001ZF_IFACE_MASK"), 0);
  s_field const* f = _GetFldPtr(FindDbField(t, "code"));
  ASSERT_NE(f, nullptr);
  char const* const named = "\001ZF_IFACE_MASK";
  EXPECT_STREQ(f->d.mask, kLib.maskShowsValue ? "3n" : named);
  EXPECT_NE(f->cmask, nullptr);
  ASSERT_GT(AddTabField(t, "name", "", 0, 1, 0, 8, 0, 0, nullptr, "8x"), 0);

  ScopedEnv changed("ZF_IFACE_MASK", "4n");
  reopen();
  int32_t g = FindDbTable(kSchema, "masked");
  ASSERT_GT(g, 0);
  EXPECT_STREQ(_GetFldPtr(FindDbField(g, "code"))->d.mask, kLib.maskShowsValue ? "4n" : named);
  EXPECT_NE(_GetFldPtr(FindDbField(g, "code"))->cmask, nullptr);
  EXPECT_STREQ(_GetFldPtr(FindDbField(g, "name"))->d.mask, "8x");
}

// Indexes through the design calls: a unique one refuses a second record
// of its key, one with duplicates keeps each group in the order its
// records came, and one over a part flagged descending keeps the flag and
// walks its keys downward where the library orders by it
// (kLib.descendingParts), in the process that made it and after a fresh
// open. A dropped index and a
// dropped table are gone for the next open too; the stamp fields of a
// record read are filled.
TEST_F(Interface, IndexesStampsAndDropsOutliveTheProcess) {
  int32_t t = table("stock", {{"id", 10, 9}, {"grp", 10, 9}, {"cdate", 2, 0}, {"muid", 0, 5}});
  ASSERT_GT(t, 0);
  int32_t pk = index(t, "pk", true, {"id"});
  int32_t byGrp = index(t, "bygrp", false, {"grp"});
  int32_t down = CreateIndex(t, "down", 1, 0);
  ASSERT_GT(down, 0);
  ASSERT_EQ(AddIndField(down, FindDbField(t, "id"), 1, 0, 0), 0);  // descending
  ASSERT_GE(CompleteIndex(down), 0) << _io_errno_;
  EXPECT_EQ(_GetIndPtr(down)->parts[0].flags & 1, 1);
  for (int32_t id = 1; id <= 5; ++id) {
    InitRecord(t);
    put(t, "id", std::to_string(id));
    put(t, "grp", std::to_string(id % 2));
    ASSERT_GT(AddRecordTest(t), 0) << id;
  }
  DbHandler quiet = SetDbHandler([](int32_t, char const*, char const*) {});
  InitRecord(t);
  put(t, "id", "3");
  put(t, "grp", "7");
  EXPECT_LT(AddRecordTest(t), 0);
  SetDbHandler(quiet);
  EndTransaction();
  EXPECT_EQ(TabNRecords(t), 5);
  InitRecord(t);
  put(t, "id", "2");
  ASSERT_GT(GetRecord(t, 1, 0, 0), 0);
  EXPECT_FALSE(_IsNull(_GetFldPtr(FindDbField(t, "cdate")), _GetTabBuff(t), 0));
  EXPECT_FALSE(_IsNull(_GetFldPtr(FindDbField(t, "muid")), _GetTabBuff(t), 0));

  // The ids a cursor meets walking index `ix` forward.
  auto ids = [&](int32_t ix) {
    std::vector<int32_t> out;
    int32_t c = CreateCursor(ix, 0);
    EXPECT_GT(c, 0);
    while (c > 0 && FetchCursor(c) > 0) out.push_back(std::stoi(get(t, "id")));
    if (c > 0) DeleteCursor(c);
    return out;
  };
  std::vector<int32_t> const downward =
      kLib.descendingParts ? std::vector<int32_t>{5, 4, 3, 2, 1} : std::vector<int32_t>{1, 2, 3, 4, 5};
  EXPECT_EQ(ids(pk), (std::vector<int32_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(ids(byGrp), (std::vector<int32_t>{2, 4, 1, 3, 5}));
  EXPECT_EQ(ids(down), downward);

  ASSERT_EQ(DropIndex(byGrp), 0);
  int32_t gone = table("gone", {{"a", 0, 9}});
  ASSERT_GT(gone, 0);
  reopen();
  t = FindDbTable(kSchema, "stock");
  ASSERT_GT(t, 0);
  EXPECT_EQ(FindDbIndex(t, "bygrp"), -1);
  EXPECT_EQ(FindDbIndex(t, "pk"), t | 0);
  down = FindDbIndex(t, "down");
  ASSERT_GT(down, 0);
  EXPECT_EQ(_GetIndPtr(down)->parts[0].flags & 1, 1) << "descending";
  EXPECT_EQ(ids(down), downward);
  gone = FindDbTable(kSchema, "gone");
  ASSERT_GT(gone, 0);
  EXPECT_EQ(DropTable(gone), 0);
  reopen();
  EXPECT_EQ(FindDbTable(kSchema, "gone"), -1);
  EXPECT_GT(FindDbTable(kSchema, "stock"), 0);
}

// An index over a part flagged not null (AddIndField flag 2) leaves out
// the records whose value there is null, as the descriptor read afresh
// still says; they stay live records of the table, reached through its
// other index. A replacement that gives a record a value brings it into
// the index, one that takes the value away takes it out; a deleted record
// the index left out is gone, and a rebuild counts the live records and
// still leaves the nulls out.
TEST_F(Interface, NullsLeftOutOfAnIndexStayLiveRecords) {
  int32_t t = table("grouped", {{"code", 0, 9}, {"grp", 0, 9}});
  ASSERT_GT(t, 0);
  index(t, "bycode", true, {"code"});
  int32_t byGrp = CreateIndex(t, "bygrp", 0, 0);
  ASSERT_GT(byGrp, 0);
  ASSERT_EQ(AddIndField(byGrp, FindDbField(t, "grp"), 2, 0, 0), 0);  // nulls left out
  ASSERT_GE(CompleteIndex(byGrp), 0) << _io_errno_;
  reopen();
  t = FindDbTable(kSchema, "grouped");
  ASSERT_GT(t, 0);
  byGrp = FindDbIndex(t, "bygrp");
  ASSERT_EQ(byGrp, t | 1);
  EXPECT_EQ(_GetIndPtr(byGrp)->parts[0].flags & 2, 2);
  // A record of `code`, its grp null when `grp` is 0.
  auto set = [&](int32_t code, int32_t grp) {
    InitRecord(t);
    put(t, "code", std::to_string(code));
    if (grp) put(t, "grp", std::to_string(grp));
  };
  // The record number of `code`'s record, -1 when none.
  auto number = [&](int32_t code) {
    set(code, 0);
    return GetRecord(t, 1, 0, 0);
  };
  auto count = [&](int32_t idx) {
    int32_t c = CreateCursor(t | idx, 0);
    EXPECT_GT(c, 0);
    int32_t n = c > 0 ? CountCursor(c) : -1;
    if (c > 0) DeleteCursor(c);
    return n;
  };
  for (int32_t code = 1; code <= 6; ++code) {
    set(code, code % 2 ? 0 : code);
    ASSERT_TRUE(added(AddRecord(t))) << code;
  }
  ASSERT_EQ(EndTransaction(), 1);
  EXPECT_EQ(count(0), 6);
  EXPECT_EQ(count(1), 3);
  if (kLib.checksFiles) {
    EXPECT_EQ(_DbVerifyConsist("t", 1, byGrp), 0);
  }
  int32_t const one = number(1), two = number(2);
  ASSERT_GT(one, 0);
  ASSERT_GT(two, 0);
  set(1, 7);
  EXPECT_EQ(PutRecord(t), wrote(one));
  set(2, 0);
  EXPECT_EQ(PutRecord(t), wrote(two));
  ASSERT_EQ(EndTransaction(), 1);
  EXPECT_EQ(count(1), 3);
  set(0, 7);
  EXPECT_EQ(GetRecord(byGrp, 1, 0, 0), one);
  EXPECT_EQ(get(t, "code"), "1");
  int32_t const three = number(3);
  ASSERT_GT(three, 0);
  EXPECT_EQ(DelRecord(t), wrote(three));
  ASSERT_EQ(EndTransaction(), 1);
  int32_t const five = number(5);
  ASSERT_GT(five, 0);
  EXPECT_EQ(BuildIndex(byGrp, 0x80), 5);
  EXPECT_EQ(TabNRecords(t), 5);
  EXPECT_EQ(count(1), 3);
  EXPECT_EQ(number(3), -1);
  EXPECT_EQ(number(5), five);
  EXPECT_EQ(get(t, "code"), "5");
}

// An enumeration made through the design calls (counted first where
// kLib.enumsCountedFirst) is kept by the schema and read again by the next
// open. DelAllRecords empties a table and every index of it, which then
// take new records and find them after a restart.
TEST_F(Interface, EnumerationsAreKeptAndEmptyingClearsEveryIndex) {
  if (kLib.enumsCountedFirst) {
    ASSERT_EQ(_AddEnumItem(kSchema, "colour", nullptr, 2), 1);
  }
  ASSERT_EQ(_AddEnumItem(kSchema, "colour", "red", 1), 1);
  ASSERT_EQ(_AddEnumItem(kSchema, "colour", "blue", 2), 1);
  BeginTransaction();
  for (int32_t code = 1; code <= 30; ++code) {
    item(code, code % 3);
    ASSERT_TRUE(added(AddRecord(item_))) << code;
  }
  ASSERT_EQ(EndTransaction(), 1);
  reopen();
  int32_t v = 0;
  EXPECT_TRUE(_FindEnumItem(_GetSchPtr(kSchema), "colour", "blue", &v));
  EXPECT_EQ(v, 2);
  EXPECT_TRUE(_FindEnumItem(_GetSchPtr(kSchema), "colour", "red", &v));
  EXPECT_EQ(v, 1);
  EXPECT_EQ(TabNRecords(item_), 30);

  ASSERT_EQ(DelAllRecords(item_), 0);
  EndTransaction();
  EXPECT_EQ(TabNRecords(item_), 0);
  EXPECT_EQ(find(5), -1);
  EXPECT_EQ(walk(0), std::vector<int32_t>{});
  EXPECT_EQ(walk(1), std::vector<int32_t>{});
  item(5, 1);
  ASSERT_TRUE(added(AddRecord(item_)));
  ASSERT_EQ(EndTransaction(), 1);
  EXPECT_GT(find(5), 0);
  EXPECT_EQ(walk(1), std::vector<int32_t>{5});
  reopen();
  EXPECT_EQ(TabNRecords(item_), 1);
  EXPECT_EQ(walk(0), std::vector<int32_t>{5});
  // The emptied indexes are the ones a new start opens: they still find
  // the record.
  reopen(true);
  EXPECT_EQ(TabNRecords(item_), 1);
  EXPECT_GT(find(5), 0);
  EXPECT_EQ(walk(0), std::vector<int32_t>{5});
  EXPECT_EQ(walk(1), std::vector<int32_t>{5});
}

#if defined(ZF_IFACE_OMDB)
// An emptying rolled back gives the table its files back: the checkpoint
// that carries out the removals listed meanwhile keeps them, and a new
// start finds every record through every index.
TEST_F(Interface, AnEmptyingRolledBackKeepsItsFilesAcrossACheckpoint) {
  BeginTransaction();
  for (int32_t code = 1; code <= 12; ++code) {
    item(code, code % 4);
    ASSERT_TRUE(added(AddRecord(item_))) << code;
  }
  ASSERT_EQ(EndTransaction(), 1);
  BeginTransaction();
  ASSERT_EQ(DelAllRecords(item_), 0);
  EXPECT_EQ(TabNRecords(item_), 0);
  RollBack();
  EXPECT_EQ(TabNRecords(item_), 12);
  EXPECT_TRUE(DbCheckPoint(kSchema));
  reopen(true);
  EXPECT_EQ(TabNRecords(item_), 12);
  for (int32_t code = 1; code <= 12; ++code) EXPECT_GT(find(code), 0) << code;
  EXPECT_EQ(walk(1).size(), 12u);
}
#endif

}  // namespace

namespace {

// A renamed table keeps as much of its name as the library keeps
// (kLib.renamedNameLength), found by that name whole; a name whose first
// 10 characters name a table is taken, and where more are kept those 10
// characters name no table of their own. Kept by a fresh open.
TEST_F(Interface, ARenamedTableKeepsItsNameAsTheLibraryKeepsNames) {
  int32_t t = table("short", {{"code", 0, 6}, {"name", 1, 20}});
  ASSERT_GT(t, 0);
  ASSERT_EQ(RenameTable(t, "A_Rather_Long_Table_Name"), 0) << _io_errno_;
  std::string const whole = std::string("a_rather_long_table_name").substr(0, size_t(kLib.renamedNameLength));
  bool const longer = kLib.renamedNameLength > 10;
  EXPECT_STREQ(_TabName(_GetTabPtr(t)), whole.c_str());
  EXPECT_STREQ(_GetTabPtr(t)->d.name, "a_rather_l");
  EXPECT_EQ(FindDbTable(kSchema, whole.c_str()), t & 0xffff00);
  _io_errno_ = 0;
  int32_t u = CreateTable(kSchema, "a_rather_l", "", 0, 0, 2);
  if (longer) {
    ASSERT_GT(u, 0) << _io_errno_;
    ASSERT_GT(AddTabField(u, "code", "", 0, 0, 0, 6, 0, 0, nullptr, nullptr), 0);
    ASSERT_GT(AddTabField(u, "name", "", 0, 1, 0, 20, 0, 0, nullptr, nullptr), 0);
    _io_errno_ = 0;
    EXPECT_EQ(RenameTable(u, whole.c_str()), -1);
  } else {
    EXPECT_EQ(u, -1);
  }
  EXPECT_EQ(_io_errno_, 7);
  _io_errno_ = 0;
  EXPECT_EQ(CreateTable(kSchema, "a_rather_long", "", 0, 0, 1), -1);
  EXPECT_EQ(_io_errno_, 7);

  reopen();
  int32_t g = FindDbTable(kSchema, whole.c_str());
  ASSERT_GT(g, 0);
  EXPECT_STREQ(_TabName(_GetTabPtr(g)), whole.c_str());
  int32_t k = FindDbTable(kSchema, "a_rather_l");
  EXPECT_GT(k, 0);
  EXPECT_EQ(k != g, longer);
  EXPECT_EQ(DropSchema(kSchema), 0);
}

// A design call while another process has the schema open: the local
// library refuses it with -2 until that process lets the schema go; the
// server orders it beside its other clients (kLib.designBesideOpeners). A
// temporary table needs no lock.
TEST_F(Interface, ADesignCallWhileAnotherProcessHasTheSchemaOpen) {
  ASSERT_GT(table("t", {{"a", 0, 9}}), 0);
  ASSERT_EQ(startPeer({[] { return OpenSchema(schemaPath("shop").c_str(), 0x10); }}), kSchema);
  reopen();
  int32_t t = FindDbTable(kSchema, "t");
  ASSERT_GT(t, 0);
  bool const beside = kLib.designBesideOpeners;
  int32_t u = CreateTable(kSchema, "u", "", 0, 0, 1);
  if (beside) {
    EXPECT_GT(u, 0);
  } else {
    EXPECT_EQ(u, -2);
  }
  EXPECT_EQ(RenameField(t | 1, "b"), beside ? (kLib.renamesFields ? 0 : 1) : -2);
  int32_t ix = CreateIndex(t, "pk", 0, 0);
  if (beside) {
    EXPECT_GE(ix, 0);
  } else {
    EXPECT_EQ(ix, -2);
  }
  EXPECT_EQ(DeleteTable(t), beside ? 0 : -2);
  EXPECT_GT(CreateTable(kSchema, "tmp", "", 1, 0, 1), 0);
  RunResult peer = endPeer();
  EXPECT_EQ(peer.status, 0) << peer.out << peer.err;
  if (!beside) {
    EXPECT_GT(CreateTable(kSchema, "u", "", 0, 0, 1), 0);
  }
}

}  // namespace

namespace {

// A field's default, its check and its value list, and a table's check,
// set once are kept by a fresh open; set again they replace the old one or
// are refused and the old one stays (kLib.attributesReplace).
TEST_F(Interface, AnAttributeSetAgainReplacesOrIsRefused) {
  int32_t t = table("attrs", {{"a", 1, 20}, {"n", 0, 4}});
  ASSERT_GT(t, 0);
  int32_t const a = FindDbField(t, "a"), n = FindDbField(t, "n");
  Expr ok{String("\"ok\"")}, other{String("\"no\"")}, positive{String("this > 0")}, small{String("n < 100")};
  InList two(false);
  two.addKeyVal(AnyValue(String("A")));
  two.addKeyVal(AnyValue(String("B")));
  int32_t const again = kLib.attributesReplace ? 0 : -1;
  EXPECT_EQ(SetDeflt(a, &ok), 0);
  EXPECT_EQ(SetDeflt(a, &other), again);
  EXPECT_EQ(SetRelCheck(n, &positive), 0);
  EXPECT_EQ(SetRelCheck(n, &positive), again);
  EXPECT_EQ(SetTabRelCheck(t, &small), 0);
  EXPECT_EQ(SetTabRelCheck(t, &small), again);
  EXPECT_EQ(_SetInCheck(a, &two, "A, B"), 0);
  EXPECT_EQ(_SetInCheck(a, &two, "A, B"), again);
  reopen();
  t = FindDbTable(kSchema, "attrs");
  ASSERT_GT(t, 0);
  s_field const* fa = _GetFldPtr(FindDbField(t, "a"));
  ASSERT_NE(fa, nullptr);
  EXPECT_NE(fa->deflt, nullptr);
  EXPECT_NE(fa->incheck, nullptr);
  EXPECT_NE(_GetFldPtr(FindDbField(t, "n"))->check, nullptr);
  EXPECT_NE(_GetTabPtr(t)->check, nullptr);
  InitRecord(t);
  EXPECT_EQ(get(t, "a"), kLib.attributesReplace ? "no" : "ok");
}

}  // namespace
