// Stored forms of value checks and expressions, masks and key checks.
#include <dbm/DbInterface.h>
#include <zeph/Dict.h>
#include <zeph/Keys.h>
#include <zeph/Proc.h>
#include <zeph/Records.h>

#include <gtest/gtest.h>

#include <zfound/AnyValue.h>
#include <zfound/Expr.h>
#include <zfound/InCheck.h>

#include <cstring>

#include "DescrEncoder.h"
#include "SchemaSets.h"
#include "TestSupport.h"

namespace {

// The round trip must give back the same bytes, and each damaged copy changes one thing in these
// bytes, so a refusal can only come from that change.
TEST(StoredForms, ValueCheckRoundTripAndDamage) {
  zftest::startUpOnce("zephtest-1.0");
  zftest::Bytes b = zftest::inListBytes({"A", "B"});
  InCheck* c = LoadInCheck(b.data(), int32_t(b.size()));
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(InCheckIsInList(c));
  EXPECT_FALSE(InCheckIsNegated(c));
  EXPECT_EQ(InCheckNKeyVal(c), 2);
  // Two values are held, so index 2 is past them and gives null.
  EXPECT_EQ(InCheckGetKeyVal(c, 2), nullptr);
  AnyValue a(String("A")), z(String("Z"));
  EXPECT_TRUE(InCheckAccepts(c, &a));
  EXPECT_FALSE(InCheckAccepts(c, &z));
  int32_t len = 0;
  // Storing the loaded check gives back the exact input bytes, length and content, so load and
  // store keep the same form.
  uint8_t* again = StoreInCheck(c, &len);
  ASSERT_EQ(len, int32_t(b.size()));
  EXPECT_EQ(std::memcmp(again, b.data(), b.size()), 0);
  // The stored bytes are released with def_Free, not delete.
  def_Free(again, __FILE__, __LINE__);
  delete c;

  // Shorter than its length word, a length that is not whole words, a count
  // larger than the values, trailing words: all refused.
  EXPECT_EQ(LoadInCheck(b.data(), int32_t(b.size()) - 1), nullptr);
  zftest::Bytes odd = b;
  odd[0] = uint8_t(odd[0] - 1);
  // Lowering the first byte by one makes the length word disagree with whole words, while the
  // buffer size stays as before.
  EXPECT_EQ(LoadInCheck(odd.data(), int32_t(odd.size())), nullptr);
  zftest::Bytes many = b;
  // The test writes 50 into the byte at 2 + 4 * 2 + 3 as the key count, far more than the two
  // values present.
  many[2 + 4 * 2 + 3] = 50;  // key count
  EXPECT_EQ(LoadInCheck(many.data(), int32_t(many.size())), nullptr);
  zftest::Bytes extra = b;
  extra.insert(extra.end(), 4, 0);
  // The length word is raised to the new size, so only the four trailing zero bytes are wrong.
  extra[0] = uint8_t(extra.size());
  EXPECT_EQ(LoadInCheck(extra.data(), int32_t(extra.size())), nullptr);
}

TEST(StoredForms, ExpressionsAndMasks) {
  zftest::startUpOnce("zephtest-1.0");
  zftest::Bytes e = zftest::exprBytes("2 * 21");
  Expr* x = DbExpr(e.data(), int32_t(e.size()));
  ASSERT_NE(x, nullptr);
  // storeLength equals the whole input, so the parser consumed every byte of the stored
  // expression.
  EXPECT_EQ(x->storeLength(), int32_t(e.size()));
  EXPECT_EQ(toInt(x->eval()), 42);
  delete x;
  EXPECT_EQ(DbExpr(e.data(), int32_t(e.size()) - 3), nullptr);
  zftest::Bytes bad = e;
  // Flipping bits near the end may or may not leave a readable expression, so only the absence of
  // a crash is checked.
  bad[bad.size() - 2] ^= 0x5a;
  Expr* y = DbExpr(bad.data(), int32_t(bad.size()));
  // When DbExpr refuses, y is null, and deleting a null pointer does nothing in C++.
  delete y;  // refused or read, never a crash

  char* m = nullptr;
  // CompileMask writes two strings one after the other into m; both must be non-empty.
  ASSERT_EQ(CompileMask("3n-4n", &m), 0);
  EXPECT_GT(std::strlen(m), 0u);
  EXPECT_GT(std::strlen(m + std::strlen(m) + 1), 0u);
  def_Free(m, __FILE__, __LINE__);
  zftest::ScopedEnv env("ZXMASK", "3n");
  // A mask text starting with \001 names an environment variable, here ZXMASK set just above; an
  // unset name at 227 fails.
  ASSERT_EQ(CompileMask("\001ZXMASK", &m), 0);
  def_Free(m, __FILE__, __LINE__);
  EXPECT_NE(CompileMask("\001ZXNOMASK", &m), 0);
}

TEST(Keys, CheckKeyWantsPartsInsideTheRecord) {
  s_index_field parts[1] = {{DB_IT_LONG, 0, 4, 0, 10, 0x102}};
  s_index ix{};
  ix.d.nparts = 1;
  ix.d.klen = 4;
  ix.parts = parts;
  char r[16] = {};
  // A 14-byte record holds the key part; one byte less and _CheckKey refuses it.
  EXPECT_EQ(_CheckKey(&ix, r, 14), 1);
  EXPECT_EQ(_CheckKey(&ix, r, 13), 0);
}

}  // namespace

namespace {

TEST(References, CorrectedWhenATableMoves) {
  zftest::SampleSchemaDir dir("shop");
  int32_t h = OpenSchema("shop", 0x10);
  ASSERT_EQ(h, 0x10000);
  s_schema* sp = _GetSchPtr(h);
  // A move from table 2 touches no stored reference, so nothing changes and rewrite stays 0.
  EXPECT_EQ(_CorrectRefs(sp, 2, 4), 0);
  EXPECT_EQ(sp->rewrite, 0);
  // Moving table 1 to 4 corrects one reference and marks the schema for rewriting.
  EXPECT_EQ(_CorrectRefs(sp, 1, 4), 1);
  EXPECT_EQ(sp->rewrite, 1);
  s_field const& f = sp->tables[3].tab->fields[3];
  InCheck* again = LoadInCheck(f.d.incheck.data, f.d.incheck.len);
  ASSERT_NE(again, nullptr);
  ASSERT_EQ(again->getType(), InCheck::INTEGRITY);
  // After the move, the integrity check's index carries the new table number 4 shifted left by
  // eight bits.
  EXPECT_EQ(static_cast<Integrity*>(again)->index().instId(), uint32_t(4 << 8));
  delete again;
  CloseSchema(h);
}

}  // namespace

namespace {

// Display texts: a number kept as a scaled integer shows its decimal point;
// a byte element reads signed.
TEST(Fields, DisplayTextsAndBytes) {
  zftest::SampleSchemaDir dir("shop");
  int32_t h = OpenSchema("shop", 0);
  ASSERT_EQ(h, 0x10000);
  int32_t count = FindDbField(0x10300, "count");
  ASSERT_GT(count, 0);
  char out[32];
  struct Case {
    char const* value;
    uint8_t dec;
    char const* shown;
  } cases[] = {{"12345", 2, "123.45"}, {"-5", 2, "-0.05"}, {"0", 2, "0.00"}, {"7", 0, "7"}, {"-100", 1, "-10.0"}};
  for (Case const& c : cases) {
    // Setting dec straight in the descriptor lets one field serve every case; "-5" with dec 2 pads
    // to "-0.05".
    _GetFldPtr(count)->d.dec = c.dec;
    ASSERT_EQ(SFld(count, 0, c.value), 0) << c.value;
    EXPECT_EQ(GetDspFld(count, 0, out, sizeof out), 0);
    EXPECT_STREQ(out, c.shown) << c.value;
    EXPECT_EQ(GetFld(count, 0, out, sizeof out), 0);
    // GetFld still gives the stored whole number; only GetDspFld places the point.
    EXPECT_STREQ(out, c.value);
  }
  int32_t code = FindDbField(0x10300, "code");
  ASSERT_EQ(SFld(code, 0, "AB"), 0);
  EXPECT_EQ(GetDspFld(code, 0, out, sizeof out), 0);
  EXPECT_STREQ(out, "AB");
  EXPECT_EQ(GetDspFld(FindDbField(0x10300, "hist"), 3, out, sizeof out), -1);

  signed char const bytes[] = {-1, 127, 0, -128};
  // BtoI reads the byte as signed, so 0xff gives -1 and 0x80 gives -128, not 255 and 128.
  EXPECT_EQ(BtoI(&bytes[0]), -1);
  EXPECT_EQ(BtoI(&bytes[1]), 127);
  EXPECT_EQ(BtoI(&bytes[2]), 0);
  EXPECT_EQ(BtoI(&bytes[3]), -128);
  CloseSchema(h);
}

}  // namespace

namespace {

// The display forms in and out: SDspFld takes what GetDspFld gives (a
// scaled number with its point, a date yyyy-mm-dd, a time hh:mm:ss) and
// SFld the buffer's own form; each refusal says why through DbErrorText.
TEST(Fields, DisplayFormsAndTheReasonsOfARefusal) {
  zftest::SampleSchemaDir dir("shop");
  int32_t h = OpenSchema("shop", 0);
  ASSERT_EQ(h, 0x10000);
  int32_t const count = FindDbField(0x10300, "count"), sold = FindDbField(0x10300, "sold");
  int32_t const at = FindDbField(0x10300, "at"), total = FindDbField(0x10300, "total");
  ASSERT_GT(count, 0);
  // With two decimals, count becomes num(9,2): SDspFld takes "7" as 7.00 and stores 700
  // hundredths.
  _GetFldPtr(count)->d.dec = 2;
  char out[64];
  struct In {
    int32_t field;
    char const* text;
    char const* raw;    // GetFld after it
    char const* shown;  // GetDspFld after it
  } const in[] = {
      {count, "12.34", "1234", "12.34"},
      {count, "-0.5", "-50", "-0.50"},
      {count, "7", "700", "7.00"},
      {sold, "2026-12-14", "15688", "2026-12-14"},
      {sold, "1984-01-01", "0", "1984-01-01"},
      {at, "10:30", "18901", "10:30:00"},
      {at, "23:59:58", "43200", "23:59:58"},
      {total, "12.345", "12.345", "12.345"},
      {count, "", "", ""},
  };
  for (In const& c : in) {
    SCOPED_TRACE(c.text);
    ASSERT_EQ(SDspFld(c.field, 0, c.text), 0) << DbErrorText();
    EXPECT_EQ(GetFld(c.field, 0, out, sizeof out), 0);
    EXPECT_STREQ(out, c.raw);
    EXPECT_EQ(GetDspFld(c.field, 0, out, sizeof out), 0);
    EXPECT_STREQ(out, c.shown);
  }
  struct Refused {
    int32_t (*set)(int32_t, int32_t, char const*);
    int32_t field;
    char const* text;
    char const* reason;
  } const refused[] = {
      {SFld, count, "12.34",
       "Field count (num(9,2)): \"12.34\" is not the whole number of hundredths that SFld takes (\"1234\"); SDspFld "
       "takes \"12.34\""},
      {SFld, sold, "2026-12-14",
       "Field sold (date): \"2026-12-14\" is not the day number from 1984-01-01 that SFld takes (\"15688\"); SDspFld "
       "takes \"2026-12-14\""},
      {SFld, count, "abc", "Field count (num(9,2)): \"abc\" is not a whole number"},
      {SDspFld, count, "1.234", "Field count (num(9,2)): \"1.234\" has more than 2 decimals"},
      {SDspFld, count, "99999999.99",
       "Field count (num(9,2)): \"99999999.99\" is outside what the field holds (-2147483647 to 2147483647 "
       "hundredths)"},
      {SDspFld, sold, "14/12/2026",
       "Field sold (date): \"14/12/2026\" is not a date written yyyy-mm-dd from 1894 to 2073"},
      {SDspFld, sold, "2026-02-30",
       "Field sold (date): \"2026-02-30\" is not a date written yyyy-mm-dd from 1894 to 2073"},
      {SDspFld, at, "25:00", "Field at (time): \"25:00\" is not a time of day written hh:mm or hh:mm:ss"},
      {SFld, total, "1,5", "Field total (num(20)): \"1,5\" is not a number"},
  };
  for (Refused const& c : refused) {
    SCOPED_TRACE(c.text);
    // Clearing the code first makes sure 371 sees a code set by this refusal, not one left from an
    // earlier step.
    _io_errno_ = 0;
    EXPECT_EQ(c.set(c.field, 0, c.text), -1);
    EXPECT_EQ(_io_errno_, IO_VALUE_REFUSED_CODE);
    EXPECT_STREQ(DbErrorText(), c.reason);
  }
  // The reason goes with its code: another code, set without one, has none.
  _io_errno_ = 7;
  // Setting the code by hand stores no reason, so DbErrorText gives an empty text.
  EXPECT_STREQ(DbErrorText(), "");
  EXPECT_STRNE(DbErrorReason("shop"), "");
  CloseSchema(h);
}

}  // namespace
