// What a record must pass before either library writes it, and what a new
// record holds: every field null after InitRecord, and each kind of stored
// check (not null, value list, value table, field check, table check, an
// enumeration in a check) refusing a bad record with the same refusal under
// both libraries: -1, nothing written, and the handler told
// "IO_REC_REFUSED" with the text of the run-time's detail number.
#include "InterfaceFixture.h"

#include <zeph/Records.h>

#include <zfound/Expr.h>
#include <zfound/InCheck.h>
#include <zfound/Message.h>
#include <zfound/ObjectId.h>

#include <cstring>

using namespace ifacetest;

namespace {

// Every field of "item" reads back null after InitRecord, and a record
// written with only its key keeps them null.
TEST_F(Interface, RecordsStartWithEveryFieldNull) {
  s_table* tp = _GetTabPtr(item_);
  ASSERT_NE(tp, nullptr);
  char* buf = _GetTabBuff(item_);  // the table is described by now
  std::memset(buf + kLib.prefix, 0x5a, size_t(tp->d.len - kLib.prefix));
  ASSERT_EQ(InitRecord(item_), 0);
  for (FieldDef const& f : itemFields()) {
    EXPECT_TRUE(_IsNull(_GetFldPtr(field(item_, f.name)), buf, 0)) << f.name;
    EXPECT_EQ(get(item_, f.name), "") << f.name;
  }
  put(item_, "code", "4");
  ASSERT_TRUE(added(AddRecord(item_)));
  ASSERT_GT(find(4), 0);
  for (char const* name : {"qty", "sold", "at", "price", "big", "whole"}) {
    EXPECT_TRUE(_IsNull(_GetFldPtr(field(item_, name)), buf, 0)) << name;
    EXPECT_EQ(get(item_, name), "") << name;
  }
}

// A floating value is written as it stands or refused, never changed:
// beyond what the backend holds, the write is refused as a failed check
// refuses it (-1, the handler told, nothing written), by AddRecord and by
// PutRecord alike. A number field kept as a double (price) goes shifted by
// its decimals: the double itself must be held as well as the shifted one.
TEST_F(Interface, AFloatingValueIsWrittenAsItStandsOrRefused) {
  struct Case {
    char const* field;
    char const* value;
    bool anywhere;  // every backend holds it
  } const cases[] = {{"ratio", "0.25", true},   {"ratio", "1e195", true},   {"ratio", "-2.5e-199", true},
                     {"ratio", "1e250", false}, {"ratio", "-1e196", false}, {"ratio", "1e-250", false},
                     {"price", "12.5", true},   {"price", "5e196", false}};
  auto refused = [](std::string const& field) {
    return "IO_REC_REFUSED: field " + field +
           " holds a number beyond those the database server carries (1e-200 to below 1e196)";
  };
  DbHandler old = SetDbHandler(tell);
  MsgHandler quiet = displayErrorHandler(recordWarning);
  int32_t code = 100;
  for (Case const& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " " + c.value);
    bool const kept = c.anywhere || kLib.keepsEveryDouble;
    int32_t const before = TabNRecords(item_);
    BeginTrans(0);
    InitRecord(item_);
    put(item_, "code", std::to_string(code));
    put(item_, c.field, c.value);
    told().clear();
    int32_t const r = AddRecord(item_);
    EndTransaction();
    if (kept) {
      EXPECT_TRUE(added(r)) << told();
      ASSERT_GT(find(code), 0);
      EXPECT_DOUBLE_EQ(std::stod(get(item_, c.field)), std::stod(c.value));
    } else {
      EXPECT_EQ(r, -1);
      EXPECT_EQ(told(), refused(c.field));
      EXPECT_EQ(TabNRecords(item_), before);
    }
    ++code;
  }
  // A put of such a value into a written record keeps the record as it was.
  BeginTransaction();
  InitRecord(item_);
  put(item_, "code", "99");
  put(item_, "ratio", "0.5");
  ASSERT_TRUE(added(AddRecord(item_)));
  ASSERT_EQ(EndTransaction(), 1);
  int32_t const n = find(99);
  ASSERT_GT(n, 0);
  put(item_, "ratio", "1e250");
  told().clear();
  int32_t const r = PutRecord(item_);
  ASSERT_EQ(find(99), n);
  if (kLib.keepsEveryDouble) {
    EXPECT_EQ(r, wrote(n)) << told();
    EXPECT_DOUBLE_EQ(std::stod(get(item_, "ratio")), 1e250);
  } else {
    EXPECT_EQ(r, -1);
    EXPECT_EQ(told(), refused("ratio"));
    EXPECT_EQ(get(item_, "ratio"), "0.5");
  }
  displayErrorHandler(quiet);
  SetDbHandler(old);
}

// A delete names its record by key: one whose floating key lies beyond
// what the backend holds names no record there, and deletes none (the
// server's wire would have named the record keyed 0).
TEST_F(Interface, ADeleteByAFloatingKeyBeyondTheBackendDeletesNothing) {
  int32_t const t = table("reading", {{"r", 4, 0}, {"note", 1, 8}});
  ASSERT_GT(t, 0);
  index(t, "byr", true, {"r"});
  InitRecord(t);
  put(t, "r", "0");
  put(t, "note", "zero");
  ASSERT_TRUE(added(AddRecord(t)));
  DbHandler old = SetDbHandler(tell);
  MsgHandler quiet = displayErrorHandler(recordWarning);
  InitRecord(t);
  put(t, "r", "1e-250");
  told().clear();
  EXPECT_EQ(DelRecord(t), -1);
  if (!kLib.keepsEveryDouble) {
    EXPECT_EQ(told(),
              "IO_REC_REFUSED: field r holds a number beyond those the database server carries "
              "(1e-200 to below 1e196)");
  }
  displayErrorHandler(quiet);
  SetDbHandler(old);
  EXPECT_EQ(TabNRecords(t), 1);
  InitRecord(t);
  put(t, "r", "0");
  ASSERT_GT(GetRecord(t, 1, 0, 0), 0);
  EXPECT_EQ(get(t, "note"), "zero");
}

// A value table and a relation whose index is keyed on the related
// table's last field: the key field is found, so a value there passes the
// check and the relation reads its record.
TEST_F(Interface, ACheckAndARelationKeyedOnTheRelatedTablesLastField) {
  int32_t owner = table("owner", {{"name", 1, 8}, {"code", 0, 9}});
  ASSERT_GT(owner, 0);
  index(owner, "bycode", true, {"code"});
  int32_t pet = table("pet", {{"id", 0, 9}, {"code", 0, 9}});
  ASSERT_GT(pet, 0);
  index(pet, "byid", true, {"id"});
  setReference(field(pet, "code"), owner | 0);
  InitRecord(owner);
  put(owner, "name", "ann");
  put(owner, "code", "7");
  ASSERT_TRUE(added(AddRecord(owner)));
  ASSERT_EQ(EndTransaction(), 1);
  char named[32] = {};
  for (char const* code : {"7", "8"}) {
    InitRecord(pet);
    put(pet, "id", "1");
    put(pet, "code", code);
    EXPECT_EQ(_CheckRecord(pet, _GetTabBuff(pet), named, sizeof named), code[0] == '7' ? 0 : 3) << code;
  }
  put(pet, "code", "7");
  ASSERT_TRUE(added(AddRecord(pet)));
  ASSERT_EQ(EndTransaction(), 1);
  ASSERT_EQ(_SetRel(pet, owner | 0), 0);
  InitRecord(owner);
  InitRecord(pet);
  put(pet, "id", "1");
  EXPECT_GT(GetRecord(pet, 1, 0, 0), 0);
  EXPECT_EQ(get(owner, "name"), "ann");
  ASSERT_EQ(_SetRel(pet, 0), 0);
}

class Checks : public Interface {
protected:
  void SetUp() override {
    Interface::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    makeChecked();
    if (HasFatalFailure()) return;
    // Read again: the checks come from what each library stored.
    ASSERT_EQ(CloseSchema(kSchema), 0);
    ASSERT_EQ(OpenSchema(schemaPath("shop").c_str(), 0x10), kSchema) << _io_errno_;
    checked_ = FindDbTable(kSchema, "checked");
    note_ = FindDbTable(kSchema, "note");
    ASSERT_GT(checked_, 0);
    InitRecord(note_);
    put(note_, "id", "7");
    ASSERT_TRUE(added(AddRecord(note_)));
    ASSERT_EQ(EndTransaction(), 1);
  }

  // Table "checked": id (unique index 0), must (not null), colour (a value
  // list), ref (a value table: note's index 0), qty (check "this > 0"),
  // size (check "this in size", an enumeration of 1, 2 and 3); the table's
  // check "must < 100".
  void makeChecked() {
    if (kLib.enumsCountedFirst) {
      ASSERT_EQ(_AddEnumItem(kSchema, "size", nullptr, 3), 1);
    }
    ASSERT_EQ(_AddEnumItem(kSchema, "size", "small", 1), 1);
    ASSERT_EQ(_AddEnumItem(kSchema, "size", "medium", 2), 1);
    ASSERT_EQ(_AddEnumItem(kSchema, "size", "large", 3), 1);
    int32_t t = CreateTable(kSchema, "checked", "", 0, 0, 6);
    ASSERT_GT(t, 0) << _io_errno_;
    struct {
      char const* name;
      int32_t type, length, flags;
    } const fields[] = {{"id", 0, 9, 0},  {"must", 0, 4, 1}, {"colour", 1, 8, 0},
                        {"ref", 0, 9, 0}, {"qty", 0, 4, 0},  {"size", 0, 2, 0}};
    for (auto const& f : fields)
      ASSERT_GT(AddTabField(t, f.name, "", 0, f.type, 0, f.length, 0, f.flags, nullptr, nullptr), 0) << f.name;
    int32_t i0 = CreateIndex(t, "byid", 1, 0);
    ASSERT_GE(i0, 0);
    ASSERT_EQ(AddIndField(i0, FindDbField(t, "id"), 0, 0, 0), 0);
    ASSERT_GE(CompleteIndex(i0), 0) << _io_errno_;

    InList list(false);
    list.addKeyVal(AnyValue(String("red")));
    list.addKeyVal(AnyValue(String("green")));
    ASSERT_EQ(_SetInCheck(FindDbField(t, "colour"), &list, nullptr), 0);
    setReference(FindDbField(t, "ref"), note_ | 0);
    Expr positive{String("this > 0")};
    ASSERT_EQ(SetRelCheck(FindDbField(t, "qty"), &positive), 0);
    Expr sized{String("this in size"), nullptr, enumValues};
    ASSERT_FALSE(sized.isNull()) << zftest::str(sized.errorDescr());
    ASSERT_EQ(SetRelCheck(FindDbField(t, "size"), &sized), 0);
    Expr small{String("must < 100")};
    ASSERT_EQ(SetTabRelCheck(t, &small), 0);
  }

  // The enumerations of the open schema, for the expression compiler.
  static bool enumValues(String const& name, String const& item, int32_t*& values) {
    s_schema* sp = _GetSchPtr(kSchema);
    for (int32_t e = 0; sp && e < sp->d.nenums; ++e) {
      s_enum const& en = sp->enums[e];
      if (!en.name || zftest::str(name) != en.name) continue;
      values = new int32_t[size_t(en.nitems) + 1];
      int32_t n = 0;
      for (int32_t i = 0; i < en.nitems; ++i)
        if (item.isNull() || (en.items[i].text && zftest::str(item) == en.items[i].text))
          values[n++] = en.items[i].value;
      values[n] = 0x7fffffff;
      return n > 0;
    }
    return false;
  }

  // A record that passes every check.
  void good(int32_t id) {
    InitRecord(checked_);
    put(checked_, "id", std::to_string(id));
    put(checked_, "must", "5");
    put(checked_, "colour", "red");
    put(checked_, "ref", "7");
    put(checked_, "qty", "3");
    put(checked_, "size", "2");
  }

  // The refusal that detail number `code` gives for `name`.
  static std::string refusal(int32_t code, std::string const& name) {
    std::string d = _detailMsg(code);
    size_t at = d.find("%s");
    if (at != std::string::npos) d.replace(at, 2, name);
    return "IO_REC_REFUSED: " + d;
  }

  int32_t checked_ = 0;
};

TEST_F(Checks, EachKindRefusesABadRecordTheSameWay) {
  struct Case {
    char const* what;
    char const* field;  // set to `value` in a good record ("" : left null)
    char const* value;
    int32_t code;
    char const* named;
    char const* says = nullptr;  // the refusal's text, when more than the detail's with the name
  } const cases[] = {
      {"not null left unset", "must", "", 1, "must"},
      {"value list", "colour", "blue", 2, "colour"},
      {"value table", "ref", "99", 3, "ref",
       "IO_REC_REFUSED: Field ref names a record that table note does not hold: none has the key 99."},
      {"field check", "qty", "0", 4, "qty"},
      {"enumeration", "size", "5", 4, "size"},
      {"table check", "must", "150", 5, "checked"},
  };
  DbHandler old = SetDbHandler(tell);
  MsgHandler quiet = displayErrorHandler(recordWarning);
  // Mode 0: a transaction that a refusal marks for rollback (the
  // server-client library's way) ends with a warning, not an error.
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    BeginTrans(0);
    good(1);
    if (*c.value) {
      put(checked_, c.field, c.value);
    } else {
      _InitDbField(_GetFldPtr(field(checked_, c.field)), _GetTabBuff(checked_), 0);
    }
    told().clear();
    EXPECT_EQ(AddRecord(checked_), -1);
    EXPECT_EQ(told(), c.says ? std::string(c.says) : refusal(c.code, c.named));
    EndTransaction();
    EXPECT_EQ(TabNRecords(checked_), 0);
  }
  // A record that passes them all is written; so is one whose checked
  // fields are null: a check limits the values given, it does not make an
  // optional field required (a value list and a value table have nothing
  // to look up, a field check nothing to compare).
  BeginTransaction();
  good(1);
  told().clear();
  EXPECT_TRUE(added(AddRecord(checked_))) << told();
  good(2);
  _InitDbField(_GetFldPtr(field(checked_, "colour")), _GetTabBuff(checked_), 0);
  _InitDbField(_GetFldPtr(field(checked_, "ref")), _GetTabBuff(checked_), 0);
  EXPECT_TRUE(added(AddRecord(checked_))) << told();
  good(3);
  _InitDbField(_GetFldPtr(field(checked_, "qty")), _GetTabBuff(checked_), 0);
  _InitDbField(_GetFldPtr(field(checked_, "size")), _GetTabBuff(checked_), 0);
  EXPECT_TRUE(added(AddRecord(checked_))) << told();
  EXPECT_EQ(EndTransaction(), 1);
  EXPECT_EQ(TabNRecords(checked_), 3);

  // A put of a bad value is refused the same way and keeps the record.
  BeginTrans(0);
  good(1);
  put(checked_, "colour", "blue");
  told().clear();
  EXPECT_EQ(PutRecord(checked_), -1);
  EXPECT_EQ(told(), refusal(2, "colour"));
  EndTransaction();
  InitRecord(checked_);
  put(checked_, "id", "1");
  ASSERT_GT(GetRecord(checked_, 1, 0, 0), 0);
  EXPECT_EQ(get(checked_, "colour"), "red");
  displayErrorHandler(quiet);
  SetDbHandler(old);
}

// A record that broke a rule before a change (the record its reference
// names was deleted after it was written) is written again by a change
// that leaves that field alone; a change that sets it is held to its rule,
// and the refusal names the key looked for.
TEST_F(Checks, AChangeThatLeavesABrokenFieldAloneIsWritten) {
  DbHandler old = SetDbHandler(tell);
  MsgHandler quiet = displayErrorHandler(recordWarning);
  BeginTransaction();
  good(1);
  ASSERT_TRUE(added(AddRecord(checked_))) << told();
  ASSERT_EQ(EndTransaction(), 1);
  BeginTransaction();
  InitRecord(note_);
  put(note_, "id", "7");
  ASSERT_GT(GetRecord(note_, 1, 0, 0), 0);
  ASSERT_GE(DelRecord(note_), 0);
  ASSERT_EQ(EndTransaction(), 1);

  struct Case {
    char const* field;  // set to `value` in record 1 as read
    char const* value;
    char const* says;  // the refusal, "" none
  } const cases[] = {
      {"colour", "green", ""},
      {"ref", "8", "IO_REC_REFUSED: Field ref names a record that table note does not hold: none has the key 8."},
      {"qty", "0", "IO_REC_REFUSED: Field qty does not pass its check."},
      {"qty", "4", ""},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " " + c.value);
    BeginTrans(0);
    InitRecord(checked_);
    put(checked_, "id", "1");
    ASSERT_GT(GetRecord(checked_, 1, 0, 0), 0);
    put(checked_, c.field, c.value);
    told().clear();
    int32_t const r = PutRecord(checked_);
    EXPECT_EQ(told(), c.says);
    EXPECT_EQ(r < 0, *c.says != 0) << r;
    EndTransaction();
  }
  InitRecord(checked_);
  put(checked_, "id", "1");
  ASSERT_GT(GetRecord(checked_, 1, 0, 0), 0);
  EXPECT_EQ(get(checked_, "colour"), "green");
  EXPECT_EQ(get(checked_, "qty"), "4");
  EXPECT_EQ(get(checked_, "ref"), "7");
  displayErrorHandler(quiet);
  SetDbHandler(old);
}

}  // namespace
