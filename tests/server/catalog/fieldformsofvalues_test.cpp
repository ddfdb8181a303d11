// Field record, key and text forms: text round trips, key order against
// value order for every class, stamp fields, representation and shape
// rules, and the refusals of the factory and of the text stores.
#include "FieldFixture.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>

#include <zfound/Boolean.h>
#include <zfound/Num.h>
#include <zfound/Portable.h>
#include <zfound/TimeStamp.h>

namespace {

// An empty subclass, so every test below runs with the FieldTest fixture and its helpers as they
// are.
class FieldForms : public FieldTest {};

// For each type and shape this checks one element's record width, key width and client width. With
// dimension 3 the table's next offset must be 20 plus three record widths, e.g. STRING 5 takes 6
// record bytes and keys 5, so nextOffset is 20 + 3 * 6 = 38.
TEST_F(FieldForms, ElementSizes) {
  struct Size {
    // record, key and client are the expected ilength(true), ilength(false) and clength() of one
    // element.
    int32_t type, len, dec, record, key, client;
  };
  for (Size const& z :
       {Size{SvField::STRING, 5, 0, 6, 5, 12}, Size{SvField::STRING, 8, 0, 9, 8, 12},
        Size{SvField::NUM, 5, 2, 4, 4, Num::conLength(5, 2)}, Size{SvField::NUM, 4, 0, 2, 2, Num::conLength(4, 0)},
        Size{SvField::NUM, 28, 10, 16, 16, Num::conLength(28, 10)}, Size{SvField::FLOAT, 0, 0, 16, 16, 16},
        Size{SvField::INT, 0, 0, 4, 4, 4}, Size{SvField::TIME, 0, 0, 2, 2, 4}, Size{SvField::DATE, 0, 0, 2, 2, 4},
        Size{SvField::BOOL, 0, 0, 1, 1, 4}, Size{SvField::OBJECT, 0, 0, 8, 8, 8},
        Size{SvField::VSO, 0, 0, 12, 12, 12}}) {
    SCOPED_TRACE(z.type);
    auto t = makeTable();
    // The trailing 3 is the dimension, which the offset and client record length checks below
    // multiply by.
    SvField* f = add(*t, z.type, z.len, z.dec, 3);
    EXPECT_EQ(f->ilength(true), z.record);
    EXPECT_EQ(f->ilength(false), z.key);
    EXPECT_EQ(f->clength(), z.client);
    // 20 is where the first field of a table from makeTable starts;
    // TheFactoryRefusesUnknownTypesAndShapes likewise expects 24 after one 4-byte INT.
    EXPECT_EQ(t->nextOffset(), 20 + 3 * z.record);
    EXPECT_EQ(t->conRecLength(), 20 + 3 * z.client);
    EXPECT_EQ(f->getSqlType(), -1);
  }
}

// One text case: field type, length and decimals, the text stored and the text expected back from
// load.
struct TextCase {
  int32_t type, len, dec;
  std::string in, out;
};

// Each case stores in, renders it and expects out, then stores out into a fresh record and
// requires identical bytes, so the rendered text stores back to the same value. E.g. STRING 5
// "abcdefg" is cut to "abcde", and storing "abcde" gives the same record.
TEST_F(FieldForms, TextRoundTrips) {
  // INT -2147483648 is 0x80000000, the INT null, so it renders empty like the empty text; empty
  // OBJECT and VSO texts store zeros, OBJECT words render as signed, and INT accepts hex.
  std::vector<TextCase> const cases = {
      {SvField::STRING, 5, 0, "ab", "ab"},
      {SvField::STRING, 5, 0, "abcdefg", "abcde"},
      {SvField::STRING, 5, 0, "", ""},
      {SvField::NUM, 9, 2, "-1234.5", "-1234.5"},
      {SvField::NUM, 9, 2, "1.23456", "1.2345"},
      {SvField::NUM, 9, 2, "", ""},
      {SvField::FLOAT, 0, 0, "-1.25e-3", "-0.00125"},
      {SvField::FLOAT, 0, 0, "", ""},
      {SvField::INT, 0, 0, "-5", "-5"},
      {SvField::INT, 0, 0, "0x10", "16"},
      {SvField::INT, 0, 0, "2147483647", "2147483647"},
      {SvField::INT, 0, 0, "-2147483648", ""},
      {SvField::INT, 0, 0, "", ""},
      {SvField::TIME, 0, 0, "12:34:56", "12:34:56"},
      {SvField::TIME, 0, 0, "", ""},
      {SvField::DATE, 0, 0, "29/02/2000", "29/02/2000"},
      {SvField::DATE, 0, 0, "", ""},
      {SvField::BOOL, 0, 0, "1", "1"},
      {SvField::BOOL, 0, 0, "0", "0"},
      {SvField::BOOL, 0, 0, "", ""},
      {SvField::BOOL, 0, 0, "-1", ""},
      {SvField::OBJECT, 0, 0, "42", "<0, 42>"},
      {SvField::OBJECT, 0, 0, " < 12 ,34 > ", "<12, 34>"},
      {SvField::OBJECT, 0, 0, "<-1, 4294967295>", "<-1, -1>"},
      {SvField::OBJECT, 0, 0, "", "<0, 0>"},
      {SvField::VSO, 0, 0, "<1, -2, 3>", "<1, -2, 3>"},
      {SvField::VSO, 0, 0, "", "<0, 0, 0>"},
  };
  for (auto const& tc : cases) {
    SCOPED_TRACE(tc.in);
    auto t = makeTable();
    SvField* f = add(*t, tc.type, tc.len, tc.dec);
    auto rec = record(*t);
    fill(f, rec, {tc.in});
    // No error is left even where the text was cut or rounded to fit.
    EXPECT_EQ(pending(), 0) << pendingText();
    EXPECT_EQ(texts(f, rec)[0], tc.out);
    // The rendered text stores the same bytes again (copies through text keep the value).
    auto again = record(*t);
    fill(f, again, {tc.out});
    // memcmp over the whole record, not just the element, requires the second store to reproduce
    // every byte.
    EXPECT_EQ(0, std::memcmp(rec.data(), again.data(), rec.size()));
  }
}

// String(kHighLength, nullptr) builds the highest text; for each listed type it must survive a
// store and load and still test isHighest.
TEST_F(FieldForms, HighestTextsRoundTrip) {
  String high(String::kHighLength, nullptr);
  for (int32_t type : {SvField::STRING, SvField::TIME, SvField::DATE, SvField::NUM, SvField::FLOAT}) {
    SCOPED_TRACE(type);
    auto t = makeTable();
    SvField* f = add(*t, type, 6, 0);
    auto rec = record(*t);
    char* p = rec.data() + f->tableOffset();
    f->store(p, high, true, -1);
    String back;
    char const* q = rec.data() + f->tableOffset();
    f->load(back, q, true, -1);
    EXPECT_TRUE(back.isHighest()) << zftest::str(back);
  }
}

// OBJECT, BOOL and INT accept the highest text and show it as 2147483647 (BOOL as empty), while
// VSO refuses it and keeps its zero words.
TEST_F(FieldForms, TheHighestTextIntoIdAndLogicalFields) {
  // A stored text may be the highest value; it reads as the highest long.
  String high(String::kHighLength, nullptr);
  struct Case {
    int32_t type;
    bool ok;
    char const* shown;
  };
  for (Case const& c : {Case{SvField::OBJECT, true, "<0, 2147483647>"}, Case{SvField::BOOL, true, ""},
                        Case{SvField::INT, true, "2147483647"}, Case{SvField::VSO, false, "<0, 0, 0>"}}) {
    SCOPED_TRACE(c.type);
    // Drops any error left by the previous case, so each store result is judged alone.
    clearError();
    auto t = makeTable();
    SvField* f = add(*t, c.type);
    auto rec = record(*t);
    char* p = rec.data() + f->tableOffset();
    EXPECT_EQ(f->store(p, high, true, -1), c.ok);
    // Refused or not, store moves p past the element by one record width, so a caller walking
    // elements stays aligned.
    EXPECT_EQ(p, rec.data() + f->tableOffset() + f->ilength(true));
    EXPECT_EQ(texts(f, rec)[0], c.shown);
  }
}

// Builds one record with three BOOL elements and then INT, OBJECT and VSO elements, and checks the
// null encodings, value() and what send() writes to the connection.
TEST_F(FieldForms, NullsAndValues) {
  auto t = makeTable();
  SvField* b = add(*t, SvField::BOOL, 0, 0, 3, 0, "b");
  SvField* i = add(*t, SvField::INT, 0, 0, 1, 0, "i");
  SvField* o = add(*t, SvField::OBJECT, 0, 0, 1, 0, "o");
  SvField* v = add(*t, SvField::VSO, 0, 0, 1, 0, "v");
  auto rec = record(*t);
  fill(b, rec, {"", "0", "1"});
  fill(i, rec, {""});
  fill(o, rec, {"<3, 4>"});
  fill(v, rec, {"<1, 2, 3>"});
  char const* e = rec.data() + b->tableOffset();
  // Each boolean is one byte, filled in the order "", "0", "1": 7f is the null, 80 false, 81 true.
  EXPECT_EQ(std::string(e, 3), "\x7f\x80\x81");
  EXPECT_TRUE(b->isNull(e));
  EXPECT_FALSE(b->isNull(e + 1));
  EXPECT_TRUE(b->value(e).isNull());
  EXPECT_EQ(toBoolean(b->value(e + 1)), Boolean(false));
  EXPECT_EQ(toBoolean(b->value(e + 2)), Boolean(true));
  LoopConnection c;
  char* p = rec.data() + b->tableOffset();
  // Sending the three-element BOOL field writes three words: null goes out as -1, false as 0 and
  // true as 1.
  b->send(&c, p, true);
  EXPECT_EQ(c.words(), (std::vector<uint32_t>{uint32_t(-1), 0, 1}));
  char const* ie = rec.data() + i->tableOffset();
  EXPECT_TRUE(i->isNull(ie));
  EXPECT_TRUE(i->value(ie).isNull());
  // x() and y() of an OBJECT value are its two words, here 3 and 4.
  AnyValue ov = o->value(rec.data() + o->tableOffset());
  EXPECT_EQ(ov.x(), 3);
  EXPECT_EQ(ov.y(), 4);
  // For the VSO <1, 2, 3>, value() gives x 2 and y 3, the last two of its three words.
  AnyValue vv = v->value(rec.data() + v->tableOffset());
  EXPECT_EQ(vv.x(), 2);
  EXPECT_EQ(vv.y(), 3);
  int32_t l = 0;
  // loadInt answers false on a null INT instead of producing a number.
  EXPECT_FALSE(i->loadInt(l, ie));
}

// The long overload of store is tried on five fields with one shared pointer p: each call starts
// where the previous element ended, so p walks the fields in add order.
TEST_F(FieldForms, StoresFromALong) {
  auto t = makeTable();
  SvField* n = add(*t, SvField::NUM, 5, 1, 1, 0, "n");
  SvField* i = add(*t, SvField::INT, 0, 0, 1, 0, "i");
  SvField* o = add(*t, SvField::OBJECT, 0, 0, 1, 0, "o");
  SvField* s = add(*t, SvField::STRING, 4, 0, 1, 0, "s");
  SvField* v = add(*t, SvField::VSO, 0, 0, 1, 0, "v");
  auto rec = record(*t);
  char* p = rec.data() + n->tableOffset();
  EXPECT_TRUE(n->store(p, 123));
  EXPECT_TRUE(i->store(p, -9));
  EXPECT_TRUE(o->store(p, 77));
  // STRING refuses a long but leaves no error, unlike the VSO below, whose refusal names the
  // value.
  EXPECT_FALSE(s->store(p, 1));
  EXPECT_EQ(pending(), 0);
  EXPECT_FALSE(v->store(p, 5));
  EXPECT_EQ(pendingText(), "Invalid data: s.t.v = 5");
  // p ends at the record's end, so every call, refused ones included, advanced past its own
  // element.
  EXPECT_EQ(p, rec.data() + rec.size());
  EXPECT_EQ(texts(n, rec)[0], "123");
  EXPECT_EQ(texts(i, rec)[0], "-9");
  // An OBJECT stored from a long gets 0 as its first word and the long as its second.
  EXPECT_EQ(texts(o, rec)[0], "<0, 77>");
  int32_t back = 0;
  EXPECT_TRUE(n->loadInt(back, rec.data() + n->tableOffset()));
  EXPECT_EQ(back, 123);
  clearError();
  p = rec.data() + n->tableOffset();
  // 123 fits NUM 5,1 but 100000 does not, so the store is refused and the message carries the
  // field's qualified name and the value.
  EXPECT_FALSE(n->store(p, 100000));
  EXPECT_EQ(pendingText(), "Invalid data: s.t.n = 100000");
}

// Each malformed text must be refused while p still moves past the element, the element keeps its
// earlier value, and the error message ends with the refused text.
TEST_F(FieldForms, MalformedObjectAndVsoTextsAreRefused) {
  struct Bad {
    int32_t type;
    char const* text;
  };
  for (Bad const& b : {Bad{SvField::OBJECT, "<1, x>"}, Bad{SvField::OBJECT, "<1, 2, 3>"}, Bad{SvField::OBJECT, "<1 2>"},
                       Bad{SvField::VSO, "5"}, Bad{SvField::VSO, "<1, 2>"}, Bad{SvField::VSO, "<1, 2, 3> x"},
                       Bad{SvField::VSO, "<1, 2, 99999999999>"}}) {
    SCOPED_TRACE(b.text);
    clearError();
    auto t = makeTable();
    SvField* f = add(*t, b.type);
    auto rec = record(*t);
    // The first fill leaves OBJECT at zeros, since it refuses three words, and sets VSO to <7, 7,
    // 7>; the bare 7 then makes the OBJECT <0, 7>.
    fill(f, rec, {"<7, 7, 7>"});
    fill(f, rec, {"7"});  // a bare number for the object; refused for the VSO (keeps <7, 7, 7>)
    // The value before the bad store is taken as rendered text, so the check below needs nothing
    // per type.
    std::string before = texts(f, rec)[0];
    // Drops the error left by the VSO's refusal of the bare 7.
    clearError();
    char* p = rec.data() + f->tableOffset();
    EXPECT_FALSE(f->store(p, String(b.text), true, -1));
    EXPECT_EQ(p, rec.data() + f->tableOffset() + f->ilength(true));
    EXPECT_EQ(texts(f, rec)[0], before);
    EXPECT_EQ(pendingText(), std::string("Invalid data: s.t.f = ") + b.text);
  }
}

// Invalid bytes are written into four elements, and each read is checked: the unterminated string
// is cut to its four characters, the bad number unit and bad float exponent read as null, and a
// BOOL byte of 05 renders "-123".
TEST_F(FieldForms, DamagedRecordBytesReadAsNullOrBounded) {
  auto t = makeTable();
  SvField* s = add(*t, SvField::STRING, 4, 0, 1, 0, "s");
  SvField* n = add(*t, SvField::NUM, 4, 0, 1, 0, "n");
  SvField* fl = add(*t, SvField::FLOAT, 0, 0, 1, 0, "fl");
  SvField* b = add(*t, SvField::BOOL, 0, 0, 1, 0, "b");
  auto rec = record(*t);
  // The string's terminating byte (offset L) is not 0.
  std::memset(rec.data() + s->tableOffset(), 'z', 5);
  // A packed number's unit above 9999 (0x8000 + 10000).
  rec[size_t(n->tableOffset())] = char(0xA7);
  rec[size_t(n->tableOffset()) + 1] = char(0x10);
  // A float whose exponent byte is out of range.
  rec[size_t(fl->tableOffset())] = char(0xFF);
  rec[size_t(b->tableOffset())] = char(0x05);
  EXPECT_EQ(texts(s, rec)[0], "zzzz");
  EXPECT_EQ(texts(n, rec)[0], "");
  EXPECT_TRUE(n->value(rec.data() + n->tableOffset()).isNull());
  EXPECT_EQ(texts(fl, rec)[0], "");
  EXPECT_TRUE(fl->isNull(rec.data() + fl->tableOffset()));
  EXPECT_EQ(texts(b, rec)[0], "-123");
  LoopConnection c;
  char* p = rec.data() + s->tableOffset();
  s->send(&c, p, true);
  std::vector<uint32_t> w = c.words();
  ASSERT_EQ(w.size(), 2u);
  // The first word is 4, so the send is bounded by the field length although the bytes run on.
  EXPECT_EQ(w[0], 4u);  // no more than L characters go out
}

// ---- key order ---------------------------------------------------------------------

// Checks that the keys of `values` (already in ascending value order, equal
// values next to each other, `same(a, b)` telling equal ones) are in the same
// memcmp order.
void checkKeyOrder(SvField* f, SvTabRep& t, std::vector<std::string> const& values,
                   std::function<bool(size_t, size_t)> same) {
  // One key per value: each text goes into a fresh zero record, then the key store with a null
  // first argument forms the key from that element.
  std::vector<std::string> keys;
  for (auto const& v : values) {
    std::vector<char> rec(size_t(t.nextOffset()), 0);
    char* p = rec.data() + f->tableOffset();
    f->store(p, String(long(v.size()), v.data()), true, -1);
    std::string key(size_t(f->ilength(false)), '\0');
    char* k = key.data();
    // The key store must succeed; the width it is given is the key width, ilength(false).
    ASSERT_TRUE(f->store(nullptr, k, rec.data() + f->tableOffset(), f->ilength(false), rec.data()));
    keys.push_back(key);
  }
  for (size_t i = 1; i < keys.size(); ++i) {
    // Only neighbours are compared: with sorted values, memcmp below zero for each distinct pair
    // and zero for each equal pair gives the whole order.
    int c = std::memcmp(keys[i - 1].data(), keys[i].data(), keys[i].size());
    if (same(i - 1, i))
      EXPECT_EQ(c, 0) << values[i - 1] << " / " << values[i];
    else
      EXPECT_LT(c, 0) << values[i - 1] << " / " << values[i];
  }
}

// The fixed seed makes the random values the same on every run. Each block adds its own field to
// one shared table, so later fields sit further in, which is why every record is sized by
// nextOffset at that point.
TEST_F(FieldForms, KeyFormsOrderLikeTheValues) {
  std::mt19937 rng(20261210);
  auto t = makeTable();
  String high(String::kHighLength, nullptr);
  std::string highText = "\x01HIGH";  // replaced by the highest String below

  {  // int: signed order, null (0x80000000) first
    SvField* f = add(*t, SvField::INT, 0, 0, 1, 0, "i");
    // Both ends and the values around 0 are listed explicitly; INT32_MIN is the null value, which
    // must key first.
    std::vector<int32_t> v = {INT32_MIN, INT32_MAX, -1, 0, 1, 0x7FFFFFFE};
    for (int k = 0; k < 200; ++k) v.push_back(int32_t(rng()));
    // Sorted by signed value, so equal random draws become neighbours and must give equal keys.
    std::sort(v.begin(), v.end());
    std::vector<std::string> s;
    for (int32_t x : v) s.push_back(std::to_string(x));
    checkKeyOrder(f, *t, s, [&](size_t a, size_t b) { return v[a] == v[b]; });
  }
  {  // number 11,3 and float: Num order, null first, highest last
    for (int32_t type : {SvField::NUM, SvField::FLOAT}) {
      SvField* f = add(*t, type, 11, 3, 1, 0, "n");
      std::vector<Num> v = {
          Num(), -Num(), Num(0), toNum("0.001"), toNum("-0.001"), toNum("99999999.999"), toNum("-99999999.999")};
      std::uniform_int_distribution<int64_t> d(-99999999999LL, 99999999999LL);
      for (int k = 0; k < 200; ++k) v.push_back(toNum(std::to_string(d(rng)).c_str()).shift(-int32_t(3 + rng() % 2)));
      // NumCmp is the order the keys must follow, so sorting by it lets the neighbour check below
      // prove the order.
      std::sort(v.begin(), v.end(), [](Num const& a, Num const& b) { return NumCmp(&a, &b) < 0; });
      std::vector<std::string> s;
      // The texts only label failure messages; the highest value gets a fixed label.
      for (Num const& x : v) s.push_back(x.isMax() ? std::string("(high value)") : zftest::str(toString(x)));
      std::vector<char> recs;
      // The highest number has no text that toNum reads back: store it directly.
      SvField* g = f;
      std::vector<std::string> keys;
      for (Num const& x : v) {
        std::vector<char> rec(size_t(t->nextOffset()), 0);
        char* p = rec.data() + g->tableOffset();
        // NUM goes in through its numField's put, which can refuse a value it cannot hold, hence
        // the assert; FLOAT uses the static put.
        if (type == SvField::NUM)
          ASSERT_TRUE(g->numField()->put(p, x)) << zftest::str(toString(x));
        else
          SvFloatField::put(p, x);
        std::string key(size_t(g->ilength(false)), '\0');
        char* k = key.data();
        g->store(nullptr, k, p, g->ilength(false), rec.data());
        keys.push_back(key);
      }
      for (size_t i = 1; i < keys.size(); ++i) {
        int c = std::memcmp(keys[i - 1].data(), keys[i].data(), keys[i].size());
        if (NumCmp(&v[i - 1], &v[i]) == 0)
          EXPECT_EQ(c, 0);
        else
          EXPECT_LT(c, 0) << s[i - 1] << " / " << s[i];
      }
    }
  }
  {  // string: byte order of the characters, null first, highest last
    // STRING 6 keys six bytes, one fewer than its record width, as in the STRING cases of
    // ElementSizes.
    SvField* f = add(*t, SvField::STRING, 6, 0, 1, 0, "s");
    // Texts use only bytes 1 to 254; byte 0 never appears.
    std::vector<std::string> v = {"", "a", "a\x01", "\xfe\xfe\xfe\xfe\xfe\xfe", "\x01"};
    for (int k = 0; k < 200; ++k) {
      // rng() % 7 gives lengths 0 to 6, never more than the field length, so no text is cut and
      // distinct texts keep distinct keys.
      std::string x(rng() % 7, ' ');
      for (char& ch : x) ch = char(1 + rng() % 254);
      v.push_back(x);
    }
    // Sorted by unsigned bytes, the order memcmp uses, with a prefix first, e.g. "a" before
    // "a\x01".
    std::sort(v.begin(), v.end(), [](std::string const& a, std::string const& b) {
      return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                          [](char x, char y) { return uint8_t(x) < uint8_t(y); });
    });
    std::vector<std::string> keys;
    auto keyOf = [&](String const& text) {
      std::vector<char> rec(size_t(t->nextOffset()), 0);
      char* p = rec.data() + f->tableOffset();
      f->store(p, text, true, -1);
      std::string key(6, '\0');
      char* k = key.data();
      f->store(nullptr, k, rec.data() + f->tableOffset(), 6, rec.data());
      return key;
    };
    for (auto const& x : v) keys.push_back(keyOf(String(long(x.size()), x.data())));
    // The highest text is added after all sorted texts and must key strictly above each.
    keys.push_back(keyOf(high));
    for (size_t i = 1; i < keys.size(); ++i) {
      int c = std::memcmp(keys[i - 1].data(), keys[i].data(), 6);
      // The equality test applies only to pairs inside v; the last pair involves the highest key
      // and must be strictly less.
      if (i < v.size() && v[i - 1] == v[i])
        EXPECT_EQ(c, 0);
      else
        EXPECT_LT(c, 0) << i;
    }
  }
  {  // time (two-second steps of the day): null first, highest last
    SvField* f = add(*t, SvField::TIME, 0, 0, 1, 0, "tm");
    // kNull and kHigh join the day's ends 0 and 86398; the random values are even numbers below
    // 86400, matching the two-second steps.
    std::vector<int32_t> v = {Time::kNull, Time::kHigh, 0, 86398};
    for (int k = 0; k < 200; ++k) v.push_back(int32_t(rng() % 43200) * 2);
    std::sort(v.begin(), v.end());
    std::vector<std::string> s;
    for (int32_t x : v) s.push_back(zftest::str(String(toCharPtr(toTime(x), 6))));
    for (auto& x : s)
      if (x == "(high)") x = "";
    std::vector<std::string> keys;
    for (int32_t x : v) {
      std::vector<char> rec(size_t(t->nextOffset()), 0);
      char* p = rec.data() + f->tableOffset();
      // The time goes in by storeShort rather than text, so kNull and kHigh need no text form.
      toTime(x).storeShort(p);
      std::string key(2, '\0');
      char* k = key.data();
      f->store(nullptr, k, rec.data() + f->tableOffset(), 2, rec.data());
      keys.push_back(key);
    }
    for (size_t i = 1; i < keys.size(); ++i) {
      int c = std::memcmp(keys[i - 1].data(), keys[i].data(), 2);
      if (v[i - 1] == v[i])
        EXPECT_EQ(c, 0);
      else
        EXPECT_LT(c, 0) << v[i - 1] << " / " << v[i];
    }
  }
  {  // date: day order, null first, highest last
    SvField* f = add(*t, SvField::DATE, 0, 0, 1, 0, "d");
    // Random draws of rng() % 65531 - 32765 land in -32765 to 32765; -32767, 32765, 0 and the
    // neighbours of 0 are listed explicitly.
    std::vector<int32_t> v = {Date::kNull, Date::kHigh, 0, -1, 1, 32765, -32767};
    for (int k = 0; k < 200; ++k) v.push_back(int32_t(rng() % 65531) - 32765);
    std::sort(v.begin(), v.end());
    std::vector<std::string> keys;
    for (int32_t x : v) {
      std::vector<char> rec(size_t(t->nextOffset()), 0);
      char* p = rec.data() + f->tableOffset();
      toDate(x).storeShort(p);
      std::string key(2, '\0');
      char* k = key.data();
      f->store(nullptr, k, rec.data() + f->tableOffset(), 2, rec.data());
      keys.push_back(key);
    }
    for (size_t i = 1; i < keys.size(); ++i) {
      int c = std::memcmp(keys[i - 1].data(), keys[i].data(), 2);
      if (v[i - 1] == v[i])
        EXPECT_EQ(c, 0);
      else
        EXPECT_LT(c, 0) << v[i - 1] << " / " << v[i];
    }
  }
  {  // bool: null < false < true
    SvField* f = add(*t, SvField::BOOL, 0, 0, 1, 0, "b");
    // The order is null, null, false, true, true: same marks the pairs (0,1) and (3,4) as equal,
    // and the other neighbours must be strictly less.
    checkKeyOrder(f, *t, {"", "", "0", "1", "1"}, [](size_t a, size_t b) { return (a == 0 && b == 1) || a == 3; });
  }
  {  // object and VSO: the words in unsigned order
    for (int n : {2, 3}) {
      SvField* f = add(*t, n == 2 ? SvField::OBJECT : SvField::VSO, 0, 0, 1, 0, "o");
      // The all-zero and all-ones vectors are the ends; about a third of the words are drawn from
      // 0 to 2, so ties in one word often leave the next word to decide.
      std::vector<std::vector<uint32_t>> v = {std::vector<uint32_t>(size_t(n), 0),
                                              std::vector<uint32_t>(size_t(n), 0xFFFFFFFFu)};
      for (int k = 0; k < 200; ++k) {
        std::vector<uint32_t> w;
        for (int j = 0; j < n; ++j) w.push_back(rng() % 3 == 0 ? rng() % 3 : rng());
        v.push_back(w);
      }
      // Sorting vectors of uint32_t compares word by word as unsigned, the order the keys must
      // follow; the texts give each word in decimal, e.g. 4294967295.
      std::sort(v.begin(), v.end());
      std::vector<std::string> s;
      for (auto const& w : v) {
        std::string x = "<";
        for (int j = 0; j < n; ++j) x += (j ? ", " : "") + std::to_string(w[size_t(j)]);
        s.push_back(x + ">");
      }
      checkKeyOrder(f, *t, s, [&](size_t a, size_t b) { return v[a] == v[b]; });
    }
  }
  // Any error left by a store in the blocks above fails the test here.
  EXPECT_EQ(pending(), 0) << pendingText();
}

// ---- stamps ------------------------------------------------------------------------

TEST_F(FieldForms, StampFieldsKeyThePrefixStamps) {
  // In a table made with kCreationStamp, virtual fields flagged kCStamp or kMStamp take their key
  // from the stamps in the record, while name is an ordinary element at offset 28.
  auto t = makeTable(TabFlag::kCreationStamp);
  SvField* user = add(*t, SvField::NUM, 5, 0, 1, FldFlag::kVirtual | FldFlag::kCStamp, "user");
  SvField* mtime = add(*t, SvField::TIME, 0, 0, 1, FldFlag::kVirtual | FldFlag::kMStamp, "mtime");
  SvField* cdate = add(*t, SvField::DATE, 0, 0, 1, FldFlag::kVirtual | FldFlag::kCStamp, "cdate");
  SvField* name = add(*t, SvField::STRING, 4, 0, 1, 0, "name");
  EXPECT_EQ(name->tableOffset(), 28);

  // Each record holds a creation stamp with the given user and time, and a modification stamp with
  // user 9.
  auto makeRec = [&](int32_t creator, Time created, Time modified) {
    std::vector<char> rec(size_t(t->nextOffset()), 0);
    TimeStamp c(created), m(modified);
    c.setUserId(creator);
    m.setUserId(9);
    char* p = rec.data() + SvTabRep::kCStampAt;
    c.store(p);
    p = rec.data() + SvTabRep::kMStampAt;
    m.store(p);
    return rec;
  };
  Time day1(10, 0, 0);  // 10:00 on the first day
  auto a = makeRec(42, day1, day1 + 3600);
  // b differs from a in creator (0 instead of 42) and in creation day (a day later), but has the
  // same modification time.
  auto b = makeRec(0, day1 + 86400, day1 + 3600);
  auto keyOf = [&](SvField* f, std::vector<char> const& rec) {
    std::string key(size_t(f->ilength(false)), '\0');
    char* k = key.data();
    // The element pointer is null; the stamp field's key comes from the record argument alone.
    EXPECT_TRUE(f->store(nullptr, k, nullptr, f->ilength(false), rec.data()));
    return key;
  };
  std::string k42(4, '\0');
  // The user key is the number 42 in NUM 5,0 form; creator 0 keys as four zero bytes, the null
  // number.
  Num(42)._store(k42.data(), 5, 0);
  EXPECT_EQ(keyOf(user, a), k42);
  EXPECT_EQ(keyOf(user, b), std::string(4, '\0'));  // user 0: the null number
  std::string t11(2, '\0');
  char* q = t11.data();
  (day1 + 3600).storeShort(q);
  EXPECT_EQ(keyOf(mtime, a), t11);
  // differ compares two records through the field: creation date and user differ between a and b,
  // and modification time does not.
  EXPECT_TRUE(cdate->differ(nullptr, a.data(), b.data(), 2));
  EXPECT_TRUE(user->differ(nullptr, a.data(), b.data(), 4));
  EXPECT_FALSE(mtime->differ(nullptr, a.data(), b.data(), 2));
  String text;
  t->load(text, a.data());
  // load renders the stamp fields from the stamps: user 42, mtime 11:00:00 (10:00 plus 3600
  // seconds), day1's date, then the empty name.
  EXPECT_EQ(zftest::str(text), "(42, 11:00:00, " + zftest::str(String(toCharPtr(Date(day1.days()), 4))) + ", )");

  // A virtual field of another type has no bytes to key: refused.
  SvField* vs = add(*t, SvField::STRING, 4, 0, 1, FldFlag::kVirtual, "vs");
  std::string key(4, 'x');
  char* k = key.data();
  // A virtual STRING has no stamp to key from: the store fails, zero-fills the 4-byte key and
  // leaves error 35.
  EXPECT_FALSE(vs->store(nullptr, k, nullptr, 4, a.data()));
  EXPECT_EQ(key, std::string(4, '\0'));
  EXPECT_EQ(pending(), 35);
}

// ---- representation, shape and the factory --------------------------------------------

TEST_F(FieldForms, CopyFromNeedsTheSameRepresentation) {
  // copyFrom copies an element only between fields of the same representation; otherwise it
  // returns false and leaves the record unchanged.
  auto t = makeTable();
  SvField* s10 = add(*t, SvField::STRING, 10, 0, 1, 0, "s10");
  SvField* s12 = add(*t, SvField::STRING, 12, 0, 1, 0, "s12");
  SvField* s10b = add(*t, SvField::STRING, 10, 0, 1, 0, "s10b");
  SvField* n52 = add(*t, SvField::NUM, 5, 2, 1, 0, "n52");
  SvField* n62 = add(*t, SvField::NUM, 6, 2, 1, 0, "n62");
  SvField* n92 = add(*t, SvField::NUM, 9, 2, 1, 0, "n92");
  auto rec = record(*t);
  fill(s10, rec, {"hello"});
  fill(n52, rec, {"123.45"});
  auto before = rec;
  // STRING 10 and STRING 12 differ in length, so the copy is refused and the record is unchanged.
  EXPECT_FALSE(s12->copyFrom(rec.data(), s10));
  EXPECT_EQ(rec, before);
  EXPECT_TRUE(s10b->copyFrom(rec.data(), s10));
  EXPECT_EQ(texts(s10b, rec)[0], "hello");
  // NUM 5,2 and NUM 6,2 count as the same representation here, while NUM 9,2 does not.
  EXPECT_TRUE(n62->copyFrom(rec.data(), n52));
  EXPECT_EQ(texts(n62, rec)[0], "123.45");
  EXPECT_FALSE(n92->copyFrom(rec.data(), n52));
  EXPECT_FALSE(s10->sameRep(n52));
}

// setData may change a field in place only while its representation stays the same; each change of
// units, fraction, length, dimension, type or virtual flag is refused with error 35 and leaves
// name, length, decimals and dimension as they were.
TEST_F(FieldForms, SetDataKeepsTheShapeOfALiveField) {
  auto t = makeTable();
  SvField* n = add(*t, SvField::NUM, 5, 2, 1, 0, "n");
  SvField* s = add(*t, SvField::STRING, 8, 0, 1, 0, "s");
  SvField* after = add(*t, SvField::INT, 0, 0, 1, 0, "after");
  int32_t offset = after->tableOffset();

  // NUM 5,2 to 6,2 is accepted, the same pair that copyFrom treats as one representation.
  EXPECT_TRUE(n->setData(String(), String("d"), 1, String(), 6, 2, 0, SvField::NUM, 3));
  EXPECT_EQ(zftest::str(n->name()), "n");  // a null name keeps the old one
  EXPECT_EQ(n->length(), 6);
  EXPECT_EQ(zftest::str(n->descr()), "d");

  struct Change {
    char const* what;
    SvField* f;
    int32_t dim, len, dec, type;
    TabFldFlags flags;
  };
  for (Change const& c :
       {Change{"more units", n, 1, 9, 2, SvField::NUM, 0}, Change{"other fraction", n, 1, 6, 5, SvField::NUM, 0},
        Change{"string length", s, 1, 12, 0, SvField::STRING, 0}, Change{"dimension", s, 3, 8, 0, SvField::STRING, 0},
        Change{"type", s, 1, 8, 0, SvField::INT, 0},
        Change{"virtual", s, 1, 8, 0, SvField::STRING, FldFlag::kVirtual}}) {
    SCOPED_TRACE(c.what);
    clearError();
    int32_t len = c.f->length(), dec = c.f->nDecimals(), dim = c.f->getDim();
    EXPECT_FALSE(c.f->setData(String("renamed"), String(), c.dim, String(), c.len, c.dec, c.flags, c.type, 0));
    EXPECT_EQ(pending(), 35);
    EXPECT_NE(zftest::str(c.f->name()), "renamed");
    EXPECT_EQ(c.f->length(), len);
    EXPECT_EQ(c.f->nDecimals(), dec);
    EXPECT_EQ(c.f->getDim(), dim);
  }
  // The later field keeps its offset and nextOffset stays 4 bytes past it, so no accepted or
  // refused change moved the record layout.
  EXPECT_EQ(after->tableOffset(), offset);
  EXPECT_EQ(t->nextOffset(), offset + 4);
}

// Each unknown type code or bad shape makes add return nullptr with error 35 and the field's
// qualified name in the message; no field is added and nextOffset stays 24, 20 plus the INT's 4
// bytes.
TEST_F(FieldForms, TheFactoryRefusesUnknownTypesAndShapes) {
  auto t = makeTable();
  add(*t, SvField::INT, 0, 0, 1, 0, "a");
  struct Bad {
    int32_t type, len, dec, dim;
  };
  // The bad shapes are NUM with length 0, NUM with more decimals than length (4,5), STRING with
  // length 0 and dimension -2.
  for (Bad const& b : {Bad{6, 0, 0, 1}, Bad{7, 0, 0, 1}, Bad{11, 0, 0, 1}, Bad{-1, 0, 0, 1}, Bad{SvField::NUM, 0, 0, 1},
                       Bad{SvField::NUM, 4, 5, 1}, Bad{SvField::STRING, 0, 0, 1}, Bad{SvField::INT, 0, 0, -2}}) {
    SCOPED_TRACE(b.type);
    clearError();
    EXPECT_EQ(add(*t, b.type, b.len, b.dec, b.dim), nullptr);
    EXPECT_EQ(pending(), 35);
    EXPECT_NE(pendingText().find("s.t.f = "), std::string::npos) << pendingText();
  }
  EXPECT_EQ(t->nFields(), 1);
  EXPECT_EQ(t->nextOffset(), 24);
}

// STRING 65535 takes 65536 record bytes per element, as STRING 5 takes 6; dimensions 65535 and
// 16384 are refused with a "dimension" message, while 64 fits and gives 24 + 65536 * 64.
TEST_F(FieldForms, AFieldThatWouldOverflowTheRecordIsRefused) {
  auto t = makeTable();
  add(*t, SvField::INT, 0, 0, 1, 0, "a");
  for (int32_t dim : {65535, 16384}) {
    clearError();
    EXPECT_EQ(add(*t, SvField::STRING, 65535, 0, dim, 0, "s"), nullptr);
    EXPECT_EQ(pending(), 35);
    EXPECT_NE(pendingText().find("s.t.s = dimension"), std::string::npos) << pendingText();
  }
  EXPECT_EQ(t->nFields(), 1);
  EXPECT_EQ(t->nextOffset(), 24);
  // A large field that fits is kept, and so is a virtual one after it.
  EXPECT_NE(add(*t, SvField::STRING, 65535, 0, 64, 0, "big"), nullptr);
  // The virtual NUM after it takes no record bytes, which the nextOffset check below confirms.
  EXPECT_NE(add(*t, SvField::NUM, 5, 0, 1, FldFlag::kVirtual, "v"), nullptr);
  EXPECT_EQ(t->nextOffset(), 24 + 65536 * 64);
}

// setFld and getFld address fields by number in add order and need the overload to match the
// field: a long into the STRING, any value into field 4 or -1, and reading the NUM into a String
// are refused.
TEST_F(FieldForms, FieldAccessByNumber) {
  auto t = makeTable();
  add(*t, SvField::STRING, 10, 0, 1, 0, "name");
  add(*t, SvField::NUM, 9, 0, 1, 0, "count");
  add(*t, SvField::OBJECT, 0, 0, 1, 0, "table");
  add(*t, SvField::INT, 0, 0, 1, 0, "flags");
  auto rec = record(*t);
  EXPECT_TRUE(t->setFld(0, String("abc"), rec.data()));
  EXPECT_TRUE(t->setFld(1, int32_t(12345), rec.data()));
  EXPECT_TRUE(t->setFld(2, 0x5001u, 0xFFFFFFF0u, rec.data()));
  EXPECT_TRUE(t->setFld(3, int32_t(-3), rec.data()));
  EXPECT_FALSE(t->setFld(0, int32_t(1), rec.data()));
  EXPECT_FALSE(t->setFld(4, String("x"), rec.data()));
  EXPECT_FALSE(t->setFld(-1, int32_t(1), rec.data()));
  String s;
  int32_t n = 0, f = 0;
  uint32_t c = 0, i = 0;
  EXPECT_TRUE(t->getFld(0, s, rec.data()));
  EXPECT_TRUE(t->getFld(1, n, rec.data()));
  EXPECT_TRUE(t->getFld(2, c, i, rec.data()));
  EXPECT_TRUE(t->getFld(3, f, rec.data()));
  EXPECT_FALSE(t->getFld(1, s, rec.data()));
  EXPECT_EQ(zftest::str(s), "abc");
  EXPECT_EQ(n, 12345);
  EXPECT_EQ(c, 0x5001u);
  EXPECT_EQ(i, 0xFFFFFFF0u);
  EXPECT_EQ(f, -3);
  // field() finds a field by name or by number, and gives nullptr for an unknown name or a number
  // past the last field.
  EXPECT_EQ(t->field(String("count")), t->field(1));
  EXPECT_EQ(t->field(String("none")), nullptr);
  EXPECT_EQ(t->field(9), nullptr);
  EXPECT_EQ(t->field(1)->number(), 1);
  EXPECT_EQ(zftest::str(t->field(1)->qualifiedName()), "s.t.count");
  String text;
  t->load(text, rec.data());
  // The OBJECT's unsigned words render as signed: 0x5001 is 20481 and 0xFFFFFFF0 is -16.
  EXPECT_EQ(zftest::str(text), "(abc, 12345, <20481, -16>, -3)");
}

// A field made by mkField with id 77 on table (3u << 12) | 1, 40 gets the oid (3u << 12) | 2, 77,
// and that id dereferences to the field until its table is destroyed.
TEST_F(FieldForms, FieldIdentity) {
  auto t = std::make_unique<SvTabRep>(ObjectId((3u << 12) | 1, 40), String("t"), String("s"), 0, 2, false);
  SvField* f = SvField::mkField(t.get(), 77, String("f"), String(), nullptr, String(), 0, 0, SvField::INT, -1, 0, 1,
                                nullptr, nullptr, nullptr, ObjectId(), String());
  EXPECT_EQ(f->oid(), ObjectId((3u << 12) | 2, 77));
  EXPECT_EQ(*ObjectId((3u << 12) | 2, 77), static_cast<PObject*>(f));
  EXPECT_EQ(t->memberClassId(), (3u << 12) | 40);
  // A field from add, not given a catalog id, counts as temporary.
  SvField* tmp = add(*t, SvField::INT, 0, 0, 1, 0, "g");
  EXPECT_TRUE(tmp->isTemp());
  // Destroying the table also takes its fields, after which the id resolves to nullptr.
  t.reset();
  EXPECT_EQ(*ObjectId((3u << 12) | 2, 77), nullptr);
}

TEST_F(FieldForms, ARepeatedFieldIdIsRefused) {
  // Two catalog rows of a damaged schema carrying the same field id.
  auto t = std::make_unique<SvTabRep>(ObjectId((3u << 12) | 1, 41), String("t"), String("s"), 0, 2, false);
  SvField* f = SvField::mkField(t.get(), 78, String("f"), String(), nullptr, String(), 0, 0, SvField::INT, -1, 0, 1,
                                nullptr, nullptr, nullptr, ObjectId(), String());
  ASSERT_NE(f, nullptr);
  // A second mkField with id 78 on the same table is refused: nullptr, error 35 and a message
  // naming the field and the id, while the first field stays registered and is the only one.
  SvField* g = SvField::mkField(t.get(), 78, String("g"), String(), nullptr, String(), 0, 0, SvField::INT, -1, 0, 1,
                                nullptr, nullptr, nullptr, ObjectId(), String());
  EXPECT_EQ(g, nullptr);
  EXPECT_EQ(pending(), 35);
  EXPECT_NE(pendingText().find("s.t.g = id 78"), std::string::npos) << pendingText();
  EXPECT_EQ(t->nFields(), 1);
  EXPECT_EQ(*ObjectId((3u << 12) | 2, 78), static_cast<PObject*>(f));
}

}  // namespace
