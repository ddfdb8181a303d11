// AnyValue: null rules, conversions, comparison, arithmetic and the wire form
// through a loopback connection.
#include <gtest/gtest.h>

#include <zfound/AnyValue.h>
#include <zfound/Boolean.h>
#include <zfound/LoopConnection.h>
#include <zfound/ObjectId.h>

#include <cstdint>
#include <string>

namespace {

// Gives tests a comparable text for a value: the highest string is shown as "(high)", and a null
// string becomes an empty std::string so that toCharPtr is never given a null string.
std::string str(AnyValue const& v) {
  String s = toString(v);
  if (s.isHighest()) return "(high)";
  return s.isNull() ? std::string() : std::string(toCharPtr(s));
}

TEST(AnyValue, NullOfEveryKindAndClearKeepsTheKind) {
  EXPECT_TRUE(AnyValue().isNull());
  EXPECT_TRUE(AnyValue(Num()).isNull());
  EXPECT_TRUE(AnyValue(String()).isNull());
  EXPECT_TRUE(AnyValue(Date()).isNull());
  EXPECT_TRUE(AnyValue(Time()).isNull());
  EXPECT_TRUE(AnyValue(Boolean()).isNull());
  // A point whose first coordinate is -1 counts as null, even with a second coordinate of 3.
  EXPECT_TRUE(AnyValue(long(-1), long(3)).isNull());
  EXPECT_TRUE(AnyValue(ObjectId()).isNull());
  // An object id is null only when both words are 0.
  EXPECT_FALSE(AnyValue(ObjectId(0, 5)).isNull());
  EXPECT_FALSE(AnyValue(ObjectId(5, 0)).isNull());

  // Holds one non-null value of each kind, so the loop checks that clear() nulls every kind
  // without changing its type.
  AnyValue values[] = {AnyValue(5),
                       AnyValue("x"),
                       AnyValue(toDate(100)),
                       AnyValue(toTime(7)),
                       AnyValue(true),
                       AnyValue(long(1), long(2)),
                       AnyValue(ObjectId(1, 2))};
  for (AnyValue& v : values) {
    // The type is read before clear() so the check after it can compare against it; it is also
    // streamed into failure messages to name the kind that failed.
    int16_t ty = v.getType();
    EXPECT_FALSE(v.isNull()) << ty;
    v.clear();
    EXPECT_TRUE(v.isNull()) << ty;
    EXPECT_EQ(v.getType(), ty);
  }
  AnyValue logical(true);
  logical.clear();
  // A cleared logical converts to INT32_MIN, the same marker that toInt gives for other nulls.
  EXPECT_EQ(toInt(logical), INT32_MIN);
}

TEST(AnyValue, NullLogicalStaysNullThroughConversions) {
  AnyValue v{Boolean()};
  EXPECT_EQ(toInt(v), INT32_MIN);
  EXPECT_TRUE(toBoolean(v).isNull());
  EXPECT_TRUE(toNum(v).isNull());
  EXPECT_TRUE(toString(v).isNull());
  EXPECT_EQ(toCharPtr(v), nullptr);
  EXPECT_TRUE(toBool(v));  // a condition of a null logical is taken as true
}

TEST(AnyValue, Conversions) {
  // A point prints as "(x,y)" and an object id as "*(a,b)", yet toCharPtr gives nullptr for both
  // kinds.
  EXPECT_EQ(str(AnyValue(long(3), long(-4))), "(3,-4)");
  EXPECT_EQ(str(AnyValue(ObjectId(7, 12))), "*(7,12)");
  EXPECT_EQ(toCharPtr(AnyValue(long(3), long(-4))), nullptr);
  EXPECT_EQ(toCharPtr(AnyValue(ObjectId(7, 12))), nullptr);
  EXPECT_EQ(toCharPtr(AnyValue()), nullptr);
  EXPECT_EQ(std::string(toCharPtr(AnyValue(Num("12.5")))), "12.5");
  EXPECT_EQ(toInt(AnyValue("42")), 42);
  // A point has no integer form, so toInt gives the null marker INT32_MIN.
  EXPECT_EQ(toInt(AnyValue(long(1), long(2))), INT32_MIN);
  EXPECT_EQ(toDate(AnyValue(1000)).value(), 1000);
  EXPECT_EQ(toTime(AnyValue(90)).value(), 90);
  EXPECT_TRUE(toDate(AnyValue(true)).isNull());
  EXPECT_TRUE(toNum(AnyValue(toDate(0))).isZero());
  EXPECT_FALSE(toBool(AnyValue(0)));
  EXPECT_TRUE(toBool(AnyValue("7")));
  EXPECT_TRUE(toBool(AnyValue()));
  // Any non-zero number becomes the logical value 1; here 3 gives 1.
  EXPECT_EQ(toBoolean(AnyValue(3)).value(), 1);
  EXPECT_TRUE(toBoolean(AnyValue(toDate(1))).isNull());
  EXPECT_EQ(toObjectId(AnyValue(ObjectId(0xFFFFFFFFu, 2))), ObjectId(0xFFFFFFFFu, 2));
  EXPECT_TRUE(toObjectId(AnyValue(5)).isNull());
  AnyValue p(long(9), long(8));
  // AnyValue(&p) refers to p, so x() and y() read p's coordinates; on a non-point, x() gives -1.
  AnyValue ref(&p);
  EXPECT_EQ(ref.x(), 9);
  EXPECT_EQ(ref.y(), 8);
  EXPECT_EQ(AnyValue(5).x(), -1);
}

TEST(AnyValue, Compare) {
  EXPECT_EQ(cmp(AnyValue(), AnyValue()), 0);
  EXPECT_LT(cmp(AnyValue(), AnyValue(1)), 0);
  // These points differ in both coordinates yet compare equal.
  EXPECT_EQ(cmp(AnyValue(long(1), long(5)), AnyValue(long(2), long(4))), 0);
  EXPECT_LT(cmp(AnyValue(2), AnyValue("10")), 0);  // the left kind decides: numbers
  EXPECT_GT(cmp(AnyValue("2"), AnyValue(10)), 0);  // texts
  EXPECT_EQ(cmp(AnyValue(toDate(5)), AnyValue(5)), 0);
  // The extreme dates compare as exactly -1. The result is a sign, not a difference, so it does
  // not overflow.
  EXPECT_EQ(cmp(AnyValue(toDate(INT32_MIN)), AnyValue(toDate(INT32_MAX))), -1);
  EXPECT_EQ(cmp(AnyValue(toTime(9)), AnyValue(toTime(3))), 1);
  EXPECT_EQ(cmp(AnyValue(true), AnyValue(false)), 1);
  // Ids far apart order by their unsigned words.
  EXPECT_LT(cmp(AnyValue(ObjectId(1, 0)), AnyValue(ObjectId(0xF0000000u, 0))), 0);
  EXPECT_GT(cmp(AnyValue(ObjectId(1, 0xFFFFFFFFu)), AnyValue(ObjectId(1, 1))), 0);
  // Point differences that pass 32 bits keep their sign.
  EXPECT_GT(cmp(AnyValue(long(INT32_MAX), long(INT32_MAX)), AnyValue(long(INT32_MIN), long(0))), 0);
}

TEST(AnyValue, Arithmetic) {
  AnyValue d1(toDate(100)), d2(toDate(40));
  // Date minus date gives a plain number (100 - 40 = 60), but date minus number keeps the date
  // kind (100 - 30 = date 70).
  d1 -= d2;
  EXPECT_EQ(d1.getType(), AnyValue::T_NUM);
  EXPECT_EQ(toInt(d1), 60);
  AnyValue d(toDate(100));
  d -= AnyValue(30);
  EXPECT_EQ(d.getType(), AnyValue::T_DATE);
  EXPECT_EQ(toInt(d), 70);
  // Text that is not a number leaves the date unchanged at 70.
  d -= AnyValue("5");
  EXPECT_EQ(toInt(d), 70);
  AnyValue t("abc");
  // Subtracting from text gives a null text, and the type stays T_STRING.
  t -= AnyValue(1);
  EXPECT_EQ(t.getType(), AnyValue::T_STRING);
  EXPECT_TRUE(t.isNull());
  AnyValue n(3);
  // Number plus date takes the date kind: 3 + date 10 = date 13.
  n += AnyValue(toDate(10));
  EXPECT_EQ(n.getType(), AnyValue::T_DATE);
  EXPECT_EQ(toInt(n), 13);
  AnyValue n2(3);
  // Adding non-numeric text leaves the number at 3.
  n2 += AnyValue("x");
  EXPECT_EQ(str(n2), "3");
  AnyValue tm(toTime(100));
  tm -= AnyValue(toTime(40));
  EXPECT_EQ(tm.getType(), AnyValue::T_NUM);
  EXPECT_EQ(toInt(tm), 60);
  AnyValue s("ab");
  s += AnyValue(12);
  EXPECT_EQ(str(s), "ab12");
  AnyValue big(toDate(INT32_MAX - 1));
  big += AnyValue(5);  // saturates at the highest date
  EXPECT_EQ(toInt(big), INT32_MAX);
  AnyValue nul(toDate(INT32_MIN));
  // A null date stays null: subtracting 1 from INT32_MIN gives INT32_MIN again.
  nul -= AnyValue(1);
  EXPECT_EQ(toInt(nul), INT32_MIN);
  AnyValue q(7);
  q /= AnyValue(2);
  // Division is not integer division: 7 / 2 gives 3.5.
  EXPECT_EQ(str(q), "3.5");
  AnyValue dd(toDate(10));
  dd *= AnyValue(3);
  EXPECT_EQ(toInt(dd), 30);
  AnyValue lg(true);
  // Arithmetic on a logical gives a null logical, and the type stays T_BOOL.
  lg += AnyValue(1);
  EXPECT_TRUE(lg.isNull());
  EXPECT_EQ(lg.getType(), AnyValue::T_BOOL);

  AnyValue target(10);
  AnyValue ref(&target);
  // Compound assignment acts on the target, 10 + 5 = 15, while ref itself stays a reference.
  ref += AnyValue(5);
  EXPECT_EQ(ref.getType(), AnyValue::T_REF);
  EXPECT_EQ(toInt(target), 15);
  ref = AnyValue("now text");  // assignment writes through the reference
  EXPECT_EQ(str(target), "now text");
}

TEST(AnyValue, WireFormOfEveryKind) {
  AnyValue pointed(77);
  AnyValue values[] = {
      AnyValue(),
      AnyValue(Num("-123.4567")),
      AnyValue(Num()),
      AnyValue(toNum("1e40")),
      AnyValue("text"),
      AnyValue(String()),
      AnyValue(String((char const*)1)),
      AnyValue(toDate(3000)),
      AnyValue(toDate(INT32_MIN)),
      AnyValue(toDate(INT32_MAX)),
      AnyValue(toTime(3600)),
      AnyValue(toTime(INT32_MIN)),
      AnyValue(toTime(INT32_MAX)),
      AnyValue(true),
      AnyValue(false),
      AnyValue(Boolean()),
      AnyValue(long(3), long(-4)),
      AnyValue(long(-1), long(-1)),
      AnyValue(ObjectId(7, 12)),
      AnyValue(ObjectId()),
      AnyValue(ObjectId(0xFFFFFFFFu, 0xFFFFFFFFu)),
  };
  LoopConnection c(5);  // small parts: values cross part boundaries
  for (AnyValue const& v : values) c << v;
  // A reference is written as the value it points to, so it is read back as the number 77, not as
  // a reference.
  c << AnyValue(&pointed);
  c.rewind();
  for (AnyValue const& v : values) {
    // Each read starts from a non-null text, so every field of got must be overwritten, including
    // its type and null state.
    AnyValue got("junk");
    c >> got;
    EXPECT_EQ(got.getType(), v.getType()) << str(v);
    EXPECT_EQ(got.isNull(), v.isNull()) << str(v);
    // Void values are not compared with cmp; only their type, null state and text are checked.
    if (v.getType() != AnyValue::T_VOID) {
      EXPECT_EQ(cmp(got, v), 0) << str(v);
    }
    EXPECT_EQ(str(got), str(v));
  }
  AnyValue got;
  c >> got;
  EXPECT_EQ(got.getType(), AnyValue::T_NUM);
  EXPECT_EQ(toInt(got), 77);
  EXPECT_FALSE(c.bad());
  // No words are left, so the reader consumed exactly what was written and stayed in step.
  EXPECT_EQ(c.wordsLeft(), 0);
}

TEST(AnyValue, DateAndTimeTravelAsOnePlainWord) {
  // Values next to the highest, the channel's counter marker among them, are
  // one word each and read back as themselves.
  LoopConnection c;
  for (int32_t v : {INT32_MAX - 1, INT32_MAX - 2}) {
    c << AnyValue(toDate(v)) << AnyValue(toTime(v));
  }
  EXPECT_EQ(c.words().size(), 4u * 2u);  // tag and value
  // The trailing number shows that reading stayed aligned after the eight date and time words.
  c << AnyValue(9);
  c.rewind();
  for (int32_t v : {INT32_MAX - 1, INT32_MAX - 2}) {
    AnyValue d, t;
    c >> d >> t;
    EXPECT_EQ(d.getType(), AnyValue::T_DATE);
    EXPECT_EQ(toInt(d), v);
    EXPECT_EQ(t.getType(), AnyValue::T_TIME);
    EXPECT_EQ(toInt(t), v);
  }
  AnyValue n;
  c >> n;
  EXPECT_EQ(toInt(n), 9);
  EXPECT_FALSE(c.bad());
  EXPECT_EQ(c.wordsLeft(), 0);
}

TEST(AnyValue, WireFormReceiverRefusesUnknownTags) {
  LoopConnection c;
  // Each fed word is read as a tag. The first two reads yield void without setting bad(); the
  // third marks the connection bad.
  c.feed({4u, 10u, 11u, 0x12345u});
  AnyValue v(5);
  c >> v;
  EXPECT_TRUE(v.isVoid());
  c >> v;
  EXPECT_TRUE(v.isVoid());
  EXPECT_FALSE(c.bad());
  c >> v;  // a reference cannot arrive
  EXPECT_TRUE(v.isVoid());
  EXPECT_TRUE(c.bad());
  // A truncated value does not read past the input.
  LoopConnection t;
  // A point tag with only one following word: the read needs more, so the connection is marked bad
  // instead of reading past the input.
  t.feed({uint32_t(AnyValue::T_POINT), 3u});
  t >> v;
  EXPECT_TRUE(t.bad());
}

TEST(AnyValue, ReceivedValueIsAssignedThroughAReference) {
  LoopConnection c;
  c << AnyValue("abc");
  c.rewind();
  AnyValue target(1);
  AnyValue ref(&target);
  // Receiving into a reference assigns the target, and ref keeps its T_REF type.
  c >> ref;
  EXPECT_EQ(ref.getType(), AnyValue::T_REF);
  EXPECT_EQ(str(target), "abc");
}

}  // namespace
