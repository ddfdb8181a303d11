// What the compilers and the designer define through the dictionary, on a
// local schema: value checks built item by item and read back after they
// were stored, enumerations, privileges kept through a rewrite of the
// descriptor, and expressions compiled over a table's fields.
#include <zfound/AnyValue.h>
#include <zfound/Expr.h>
#include <zfound/InCheck.h>
#include <zfound/Process.h>
#include <zfound/String.h>
// After the foundation: the interface's TimeStamp() call hides the class.
#include <dbm/DbInterface.h>
#include <zeph/Dict.h>
#include <zeph/Proc.h>
#include <zeph/Records.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "SchemaSets.h"
#include "TestSupport.h"

namespace {

// The entry of `id`/`kind` in a privilege array: its bits, -1 none.
int32_t privOf(int32_t const* privs, int32_t n, int32_t id, int32_t kind) {
  // A linear scan that returns the first entry matching both id and kind; a null array skips the
  // loop.
  for (int32_t i = 0; privs && i < n; ++i)
    if (dbPrivId(privs[i]) == id && dbPrivType(privs[i]) == kind) return dbPrivBits(privs[i]);
  // -1 means no entry at all, which differs from an entry holding no bits (that returns 0).
  return -1;
}

// Runs with the recorded user id set to a user who owns nothing.
class AsPlainUser {
public:
  // Saves the current id before switching to 4321, and the destructor restores it, so the id comes
  // back even when an ASSERT leaves the test early.
  AsPlainUser() : old_(procUserId()) { setProcUserId(4321); }
  ~AsPlainUser() { setProcUserId(old_); }

private:
  uid_t old_;
};

TEST(Design, ValueChecksAreBuiltStoredAndReadBack) {
  zftest::SampleSchemaDir dir("shop");
  // Handles pack the schema and the table slot: item and clients come out as slots of 0x10000, and
  // a field's handle adds its number in the low byte.
  int32_t h = OpenSchema("shop", 0x10);
  ASSERT_EQ(h, 0x10000);
  int32_t item = FindDbTable(h, "item"), clients = FindDbTable(h, "clients");
  int32_t qty = FindDbField(item, "qty"), tiny = FindDbField(item, "tiny");
  int32_t id = FindDbField(clients, "id");

  // A negative count is refused with no check made.
  EXPECT_EQ(CreateInList(-1, 0), nullptr);
  std::unique_ptr<InCheck> list(CreateInList(2, 1));
  ASSERT_NE(list, nullptr);
  AnyValue one(1L), two(2L), text{String("two")};
  EXPECT_EQ(AddInCheckKeyVal(list.get(), &one), 0);
  EXPECT_EQ(AddInCheckKeyVal(list.get(), &two), 0);
  EXPECT_EQ(AddInCheckDspVal(list.get(), &text), 0);
  EXPECT_EQ(AddInCheckKeyVal(nullptr, &one), -1);
  EXPECT_EQ(AddInCheckKeyVal(list.get(), nullptr), -1);
  EXPECT_TRUE(InCheckIsInList(list.get()));
  EXPECT_TRUE(InCheckIsNegated(list.get()));
  // A value list is tied to no index, so both the index and the key field read -1.
  EXPECT_EQ(IntegrityIndex(list.get()), -1);
  EXPECT_EQ(IntegrityGetKeyFld(list.get(), 0), -1);

  // Through the first index of clients; a field of item as its leading key
  // value, a constant, and the id shown as its description.
  std::unique_ptr<InCheck> ref(CreateIntegrity(clients, 2, 1, 0));
  ASSERT_NE(ref, nullptr);
  EXPECT_EQ(AddInCheckKeyFld(ref.get(), qty), 0);
  EXPECT_EQ(AddInCheckKeyVal(ref.get(), &two), 0);
  EXPECT_EQ(AddInCheckDspFld(ref.get(), id), 0);
  // Handles that name nothing are refused quietly.
  EXPECT_EQ(AddInCheckKeyFld(ref.get(), item | 200), -1);
  // 0x20101 names a field of schema 0x20000, which is not open.
  EXPECT_EQ(AddInCheckDspFld(ref.get(), 0x20101), -1);
  // 0x10000 is the schema's own handle with slot 0, so there is no table or index to refer
  // through.
  EXPECT_EQ(CreateIntegrity(0x10000, 0, 0, 0), nullptr) << "a schema is no index";
  // Position 0 holds a field, so it is not a constant (0) and its field reads back. Position 1
  // holds a constant, so it has no field (-1) and reads 1. Position 2 is past the two key values,
  // so it reads -1.
  auto expectRef = [&](InCheck const* c) {
    ASSERT_NE(c, nullptr);
    EXPECT_FALSE(InCheckIsInList(c));
    EXPECT_EQ(IntegrityIndex(c), clients);
    EXPECT_EQ(InCheckNKeyVal(c), 2);
    EXPECT_EQ(IntegrityGetKeyFld(c, 0), qty);
    EXPECT_EQ(IntegrityKeyValConst(c, 0), 0);
    EXPECT_EQ(IntegrityGetKeyFld(c, 1), -1);
    EXPECT_EQ(IntegrityKeyValConst(c, 1), 1);
    EXPECT_EQ(IntegrityKeyValConst(c, 2), -1);
    EXPECT_EQ(InCheckNDspFld(c), 1);
    EXPECT_EQ(IntegrityGetDspFld(c, 0), id);
    EXPECT_EQ(IntegrityGetDspFld(c, 1), -1);
  };
  expectRef(ref.get());
  // The check's stored form (what the libraries keep and send) reads back
  // the same.
  int32_t len = 0;
  // `len` receives the stored size, which LoadInCheck needs to read the buffer back.
  uint8_t* stored = StoreInCheck(ref.get(), &len);
  ASSERT_NE(stored, nullptr);
  std::unique_ptr<InCheck> loaded(LoadInCheck(stored, len));
  // The buffer is freed before the loaded check is examined, so the loaded check must keep its own
  // copy of everything it reads.
  def_Free(stored, __FILE__, __LINE__);
  expectRef(loaded.get());
  // A list set on a field stays through a rewrite of the descriptor.
  ASSERT_EQ(SetInCheck(tiny, list.get()), 0);
  ASSERT_EQ(CloseSchema(h), 0);
  ASSERT_EQ(OpenSchema("shop", 0x10), h);
  // After the reopen, the list comes from the rewritten descriptor, not from `list`. Its second
  // key value is still 2 and it is still negated.
  InCheck const* kept = _GetFldPtr(tiny)->incheck;
  EXPECT_TRUE(InCheckIsNegated(kept));
  ASSERT_EQ(InCheckNKeyVal(kept), 2);
  EXPECT_EQ(toInt(*InCheckGetKeyVal(kept, 1)), 2);
  EXPECT_EQ(SetInCheck(item | 200, list.get()), -1);
  CloseSchema(h);
}

TEST(Design, EnumerationsAndTheirFields) {
  zftest::SampleSchemaDir dir("shop");
  int32_t h = OpenSchema("shop", 0x10);
  ASSERT_EQ(h, 0x10000);
  EXPECT_EQ(GetAddPerm(), 1);
  int32_t v = -1;
  EXPECT_EQ(_FindDbEnumItemValue(h, "colour", "green", &v), 1);
  EXPECT_EQ(v, 2);
  EXPECT_EQ(_FindDbEnumItemValue(0, "colour", "red", &v), 1) << "0: the current schema";
  EXPECT_EQ(v, 1);
  EXPECT_EQ(_FindDbEnumItemValue(h, "colour", "blue", &v), 0);
  EXPECT_EQ(_FindDbEnumItemValue(0x20000, "colour", "red", &v), 0) << "a schema not open";

  // Cleared first, so the code checked next can only come from this call.
  _io_errno_ = 0;
  // "colour" already exists in the schema, so a second enumeration of that name is refused.
  EXPECT_EQ(_CreateEnum(h, "colour", 2), -1);
  EXPECT_EQ(_io_errno_, 7);
  EXPECT_EQ(_CreateEnum(h, "", 1), -1);
  ASSERT_EQ(_CreateEnum(h, "shape", 2), 0);
  ASSERT_EQ(_AddEnumItem(h, "shape", "round", 0), 1);
  ASSERT_EQ(_AddEnumItem(h, "shape", "square", 1), 1);
  {
    AsPlainUser plain;
    _io_errno_ = 0;
    // A user who owns nothing may not add an enumeration; the error code differs from the
    // duplicate-name case.
    EXPECT_EQ(_CreateEnum(h, "other", 1), -1);
    EXPECT_EQ(_io_errno_, 1);
  }

  int32_t whole = FindDbField(FindDbTable(h, "item"), "whole");
  EXPECT_EQ(SetEnumType(whole, "nosuch"), -1);
  // Typing the field by an enumeration gives it a value list built from the items. The key values
  // are the item values (0 and 1 as added above), the display values are the item names, and
  // inctext keeps the enumeration's name.
  ASSERT_EQ(SetEnumType(whole, "shape"), 0);
  InCheck const* c = _GetFldPtr(whole)->incheck;
  ASSERT_TRUE(InCheckIsInList(c));
  ASSERT_EQ(InCheckNKeyVal(c), 2);
  EXPECT_EQ(toInt(*InCheckGetKeyVal(c, 1)), 1);
  EXPECT_EQ(toString(*InCheckGetDspVal(c, 0)), "round");
  EXPECT_STREQ(_GetFldPtr(whole)->d.inctext, "shape");
  CloseSchema(h);
}

TEST(Design, PrivilegesAreMergedCheckedAndKept) {
  zftest::SampleSchemaDir dir("shop");
  int32_t h = OpenSchema("shop", 0x10);
  ASSERT_EQ(h, 0x10000);
  int32_t item = FindDbTable(h, "item");
  {
    // Everyone holds select on item, without its grant option.
    AsPlainUser plain;
    _io_errno_ = 0;
    EXPECT_EQ(_AddGrantPrivilege(item, 8, 5, DB_PRIV_USER), -1) << "no grant option";
    EXPECT_EQ(_io_errno_, 1);
    EXPECT_EQ(_AddSchemaPriv(h, 1, 5, DB_PRIV_USER, 1), -1);
    EXPECT_EQ(_io_errno_, 1);
  }
  // The two grants to user 1 are merged into one entry. After the reopen it reads 1|4|64 = 69.
  EXPECT_EQ(_AddGrantPrivilege(item, 1 | 4, 1, DB_PRIV_USER), 0);
  EXPECT_EQ(_AddGrantPrivilege(item, 1 << 6, 1, DB_PRIV_USER), 0);
  EXPECT_EQ(_AddGrantPrivilege(item, 0x3cf, 0xffff, DB_PRIV_EVERYONE), 0);
  _io_errno_ = 0;
  // The request is refused with code 16, unlike the permission refusals above, which set 1.
  EXPECT_EQ(_AddGrantPrivilege(item, 0x10, 1, DB_PRIV_USER), -1);
  EXPECT_EQ(_io_errno_, 16);
  // 3 is none of the kinds the other calls use, so it is refused.
  EXPECT_EQ(_AddGrantPrivilege(item, 1, 1, 3), -1);
  EXPECT_EQ(_AddGrantPrivilege(0x10200, 1, 1, DB_PRIV_USER), -1) << "a free table slot";

  EXPECT_EQ(_AddSchemaPriv(h, 4, 1, DB_PRIV_USER, 1), 0);
  EXPECT_EQ(_AddSchemaPriv(h, 2, 1, DB_PRIV_USER, 1), 0) << "a grant never lowers a level";
  EXPECT_EQ(_AddSchemaPriv(h, 8, 2, DB_PRIV_GROUP, 1), 0);
  // With 0 as the last argument the group grant is undone. After the reopen, no group entry is
  // found.
  EXPECT_EQ(_AddSchemaPriv(h, 8, 2, DB_PRIV_GROUP, 0), 0);
  EXPECT_EQ(_AddSchemaPriv(h, 3, 1, DB_PRIV_USER, 1), -1);
  // The local library writes the arrays with the descriptor.
  ASSERT_EQ(CloseSchema(h), 0);
  ASSERT_EQ(OpenSchema("shop", 0x10), h);
  s_table* t = _GetTabPtr(item);
  EXPECT_EQ(privOf(t->d.privs, t->d.nprivs, 1, DB_PRIV_USER), 1 | 4 | 1 << 6);
  EXPECT_EQ(privOf(t->d.privs, t->d.nprivs, 0xffff, DB_PRIV_EVERYONE), 0x3cf);
  // The entry for everyone (id 0, bits 8) was read from the schema file and is still there after
  // the rewrite.
  EXPECT_EQ(privOf(t->d.privs, t->d.nprivs, 0, DB_PRIV_EVERYONE), 8) << "the entry read from the file stays";
  s_schema* sp = _GetSchPtr(h);
  EXPECT_EQ(privOf(sp->d.privs, sp->d.nprivs, 1, DB_PRIV_USER), 4);
  EXPECT_EQ(privOf(sp->d.privs, sp->d.nprivs, 2, DB_PRIV_GROUP), -1);
  CloseSchema(h);
}

// Resolves enumeration references for the expression compiler. It only knows "colour", looks the
// item up in the current schema (handle 0), and on any failure returns false with `values` left
// null.
bool shapes(String const& enumName, String const& item, int32_t*& values) {
  values = nullptr;
  if (toCharPtr(enumName) != std::string("colour")) return false;
  int32_t v = 0;
  if (item.isNull() || !_FindDbEnumItemValue(0, "colour", toCharPtr(item), &v)) return false;
  // A one-element array holding the item's value, for example 2 for colour::green.
  values = new int32_t[1]{v};
  return true;
}

TEST(Design, ExpressionsOverTheFieldsOfATable) {
  zftest::SampleSchemaDir dir("shop");
  int32_t h = OpenSchema("shop", 0x10);
  ASSERT_EQ(h, 0x10000);
  int32_t item = FindDbTable(h, "item");
  int32_t count = FindDbField(item, "count");
  // "this" names the field the expression is compiled for (count); qty is resolved as another
  // field of the same table.
  std::unique_ptr<Expr> e(DbExpr(count, "this > 5 and qty < 3", nullptr));
  ASSERT_NE(e, nullptr);
  // The compiled expression keeps its source text as written, and that text is what the dictionary
  // stores.
  EXPECT_EQ(std::string(toCharPtr(e->getExpr())), "this > 5 and qty < 3");
  EXPECT_EQ(DbExpr(count, "nosuch > 1", nullptr), nullptr) << "a name the table does not have";
  // An incomplete expression fails to compile and gives null.
  EXPECT_EQ(DbExpr(count, "this >", nullptr), nullptr);
  EXPECT_EQ(DbExpr(item | 200, "1", nullptr), nullptr);
  // The `colour::green` reference compiles only because `shapes` resolves it; with no resolver it
  // is not looked up.
  std::unique_ptr<Expr> en(DbExpr(count, "this == colour::green", shapes));
  ASSERT_NE(en, nullptr);
  // The check is stored on the field. After the reopen it is rebuilt from its saved text, which
  // matches the source.
  ASSERT_EQ(SetRelCheck(count, en.get()), 0);
  ASSERT_EQ(CloseSchema(h), 0);
  ASSERT_EQ(OpenSchema("shop", 0x10), h);
  ASSERT_NE(_GetFldPtr(count)->check, nullptr);
  EXPECT_EQ(std::string(toCharPtr(_GetFldPtr(count)->check->getExpr())), "this == colour::green");
  CloseSchema(h);
}

}  // namespace
