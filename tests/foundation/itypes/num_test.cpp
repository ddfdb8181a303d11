// Num: representation, conversions, text forms, comparison, rounding, and
// arithmetic at the 28-digit limit checked against an exact decimal model
// written here on digit strings (independent of Num's own code).
#include <zfound/Num.h>
#include <zfound/String.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <random>
#include <string>

namespace {

// ---- exact decimal model ---------------------------------------------------------
// A value is sign * M * 10^E with M a decimal digit string without leading
// zeros ("0" for zero).

struct Dec {
  // Either 1 or -1; parseDec and signedAdd both set it to 1 whenever the digits are "0", so zero
  // is never negative.
  int sign = 1;
  std::string m = "0";
  int e = 0;
};

// Removes leading zeros, and gives "0" when nothing else is left, so an empty or all-zero string
// becomes "0".
std::string strip(std::string s) {
  size_t i = s.find_first_not_of('0');
  return i == std::string::npos ? "0" : s.substr(i);
}

// Compares magnitudes. Stripped strings of different lengths differ by length. Equal lengths
// compare correctly as plain strings because digit characters are in order. For example, "0012"
// against "9" gives 1.
int ucmp(std::string const& a, std::string const& b) {
  std::string x = strip(a), y = strip(b);
  if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
  return x < y ? -1 : x > y ? 1 : 0;
}

// Adds digit by digit from the right and builds the result reversed. The loop keeps going while a
// carry is left, so "999" plus "1" gives "1000".
std::string uadd(std::string const& a, std::string const& b) {
  std::string r;
  int carry = 0;
  for (size_t i = 0; i < std::max(a.size(), b.size()) || carry; ++i) {
    int s = carry;
    if (i < a.size()) s += a[a.size() - 1 - i] - '0';
    if (i < b.size()) s += b[b.size() - 1 - i] - '0';
    r.push_back(char('0' + s % 10));
    carry = s / 10;
  }
  std::reverse(r.begin(), r.end());
  return strip(r);
}

// Works from the right, and (s + 10) % 10 turns a negative column into its digit. For example, 100
// - 1 gives columns 9, 9, 0, which strip to "99". If a < b, the last borrow is simply dropped.
std::string usub(std::string const& a, std::string const& b) {  // a >= b
  std::string r;
  int borrow = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    int s = (a[a.size() - 1 - i] - '0') - borrow - (i < b.size() ? b[b.size() - 1 - i] - '0' : 0);
    borrow = s < 0;
    r.push_back(char('0' + (s + 10) % 10));
  }
  std::reverse(r.begin(), r.end());
  return strip(r);
}

// Column sums go to r[i + j + 1], leaving r[0] for the final carry. The product of an n-digit and
// an m-digit number has at most n + m digits, so one carry pass from the end toward index 1 is
// enough.
std::string umul(std::string const& a, std::string const& b) {
  std::vector<int> r(a.size() + b.size(), 0);
  for (size_t i = 0; i < a.size(); ++i)
    for (size_t j = 0; j < b.size(); ++j) r[i + j + 1] += (a[i] - '0') * (b[j] - '0');
  for (size_t k = r.size() - 1; k > 0; --k) {
    r[k - 1] += r[k] / 10;
    r[k] %= 10;
  }
  std::string s;
  for (int d : r) s.push_back(char('0' + d));
  return strip(s);
}

// floor(a / b), b != 0, by schoolbook long division.
std::string udiv(std::string const& a, std::string const& b) {
  // Brings down one digit at a time. The remainder stays below b, so rem * 10 + c is below 10b,
  // and each quotient digit is the number of subtractions, from 0 to 9.
  std::string q, rem = "0";
  for (char c : a) {
    rem = strip(rem + c);
    int d = 0;
    while (ucmp(rem, b) >= 0) {
      rem = usub(rem, b);
      ++d;
    }
    q.push_back(char('0' + d));
  }
  return strip(q);
}

// Reads an optional '-', digits with an optional '.', and an optional 'e' exponent; a '+' sign is
// not handled. Each digit after the point lowers the exponent by one. For example, "12.5e2" gives
// digits "125" and e = -1 + 2 = 1, which is 1250.
Dec parseDec(std::string const& s) {
  Dec d;
  size_t i = 0;
  if (s[i] == '-') {
    d.sign = -1;
    ++i;
  }
  std::string digits;
  int e = 0;
  bool frac = false;
  for (; i < s.size() && s[i] != 'e'; ++i) {
    if (s[i] == '.') {
      frac = true;
      continue;
    }
    digits.push_back(s[i]);
    if (frac) --e;
  }
  if (i < s.size()) e += std::stoi(s.substr(i + 1));
  d.m = strip(digits);
  d.e = e;
  if (d.m == "0") d.sign = 1;
  return d;
}

// Moves the exponent down to f (f <= e) by appending zeros.
std::string scaled(Dec const& d, int f) { return d.m == "0" ? "0" : d.m + std::string(size_t(d.e - f), '0'); }

// Rounds toward minus infinity to a multiple of 4. For example, 5 gives 4 and -5 gives -((5 + 3) /
// 4) * 4 = -8.
int floor4(int x) { return x >= 0 ? x / 4 * 4 : -((-x + 3) / 4) * 4; }

// The base-10,000 exponent of a non-zero value: its first group stands for
// 10000^(e-1).
int groupExp(Dec const& d) {
  // Aligns the exponent down to a group boundary f, then counts the groups of the scaled digits.
  // For example, 12345 (m "12345", e 0) has 2 groups, so its value is 2. For 0.5 (m "5", e -1), f
  // = -4 and the scaled digits "5000" form one group, giving 1 + (-1) = 0.
  int f = floor4(d.e);
  std::string m = scaled(d, f);
  return int((m.size() + 3) / 4) + f / 4;
}

// What a Num holds of d: seven base-10,000 groups from the first non-zero one,
// cut or rounded half up on the eighth group alone.
Dec toWindow(Dec d, bool round) {
  if (d.m == "0") return Dec{};
  int f = floor4(d.e);
  std::string m = scaled(d, f);
  // Pads on the left to whole groups, so the first 28 characters are exactly the seven leading
  // groups.
  m = std::string((4 - m.size() % 4) % 4, '0') + m;
  int groups = int(m.size() / 4);
  if (groups > 7) {
    std::string keep = m.substr(0, 28);
    // Only the eighth group decides the rounding, and groups below it are ignored. When round is
    // set, an eighth group of 5000 or more adds one to the kept digits, and a carry through all
    // nines only makes the digits longer. The exponent rises by 4 for each dropped group.
    int eighth = std::stoi(m.substr(28, 4));
    keep = strip(keep);
    if (round && eighth >= 5000) keep = uadd(keep, "1");
    f += 4 * (groups - 7);
    m = keep;
  }
  Dec r;
  r.sign = d.sign;
  r.m = strip(m);
  r.e = f;
  return r;
}

// Exact fixed notation, as Num writes it with all decimals.
std::string text(Dec d) {
  // Zero is written as a bare "0", with no sign and no point.
  if (d.m == "0") return "0";
  // Trailing zeros move into the exponent, so the fixed form never ends in a decimal zero.
  while (d.m.size() > 1 && d.m.back() == '0') {
    d.m.pop_back();
    ++d.e;
  }
  std::string s;
  if (d.e >= 0) {
    s = d.m + std::string(size_t(d.e), '0');
  } else {
    // point is the number of digits before the decimal point. For example, m "125" with e -4 gives
    // point -1, so the text is "0." + "0" + "125", which is 0.0125.
    int point = int(d.m.size()) + d.e;
    if (point <= 0)
      s = "0." + std::string(size_t(-point), '0') + d.m;
    else
      s = d.m.substr(0, size_t(point)) + "." + d.m.substr(size_t(point));
  }
  return (d.sign < 0 ? "-" : "") + s;
}

// Truncates |d| to a multiple of 10^f.
Dec cutBelow(Dec d, int f) {
  // Drops the digits below 10^f, which truncates toward zero. For example, 12.345 (m "12345", e
  // -3) cut at f -1 drops two digits and gives 12.3. A value lying wholly below 10^f becomes zero.
  if (d.m == "0" || d.e >= f) return d;
  int drop = f - d.e;
  if (drop >= int(d.m.size())) return Dec{};
  d.m = strip(d.m.substr(0, d.m.size() - size_t(drop)));
  d.e = f;
  if (d.m == "0") return Dec{};
  return d;
}

// Both operands are aligned to the smaller exponent. With like signs the magnitudes are added.
// Otherwise the smaller magnitude is taken from the larger, and the result gets the sign of the
// larger; an exact tie gives zero, which is then made positive.
Dec signedAdd(Dec a, Dec b) {
  int f = std::min(a.e, b.e);
  std::string x = scaled(a, f), y = scaled(b, f);
  Dec r;
  r.e = f;
  if (a.sign == b.sign) {
    r.sign = a.sign;
    r.m = uadd(x, y);
  } else if (ucmp(x, y) >= 0) {
    r.sign = a.sign;
    r.m = usub(x, y);
  } else {
    r.sign = b.sign;
    r.m = usub(y, x);
  }
  if (r.m == "0") r.sign = 1;
  return r;
}

// Num addition: both operands cut to the seven groups below the larger
// one's exponent, added exactly, the sum cut to seven groups.
Dec modelAdd(Dec a, Dec b) {
  // A zero operand returns the other one unchanged, because the caller has already reduced it to a
  // window.
  if (a.m == "0") return b;
  if (b.m == "0") return a;
  int top = std::max(groupExp(a), groupExp(b));
  // low is the decimal exponent at the foot of the seven groups under the larger operand. For 1 +
  // 1e-40, top is 1 and low is -24, so 1e-40 is cut to zero and the sum is exactly 1.
  int low = 4 * (top - 7);
  return toWindow(signedAdd(cutBelow(a, low), cutBelow(b, low)), false);
}

Dec modelMul(Dec a, Dec b) {
  // The exact product of the two digit strings, with the exponents added, is rounded once on its
  // eighth group.
  if (a.m == "0" || b.m == "0") return Dec{};
  Dec r;
  r.sign = a.sign * b.sign;
  r.m = umul(a.m, b.m);
  r.e = a.e + b.e;
  return toWindow(r, true);
}

// The quotient to well past eight groups (cut), then rounded on the eighth.
Dec modelDiv(Dec a, Dec b) {
  if (a.m == "0") return Dec{};
  // Appending k zeros to a gives the integer quotient at least 40 + (digits of a) digits, which is
  // at least 41. That is more than the 32 digits of eight groups plus up to three digits of group
  // alignment, so the eighth group is exact before rounding.
  int k = 40 + int(b.m.size());
  Dec r;
  r.sign = a.sign * b.sign;
  r.m = udiv(a.m + std::string(size_t(k), '0'), b.m);
  r.e = a.e - b.e - k;
  return toWindow(r, true);
}

// Full text of n at the widest width and the maximum precision; the tests compare this text with
// the model's fixed form.
std::string numText(Num const& n) { return NumToStr(&n, 255, Num::kMaxPrecision); }

// A random decimal text of 1..28 significant digits with a point somewhere
// within +-40 places.
std::string randomText(std::mt19937& rng) {
  // The first digit is 1 to 9, so every value is non-zero and has exactly nd significant digits.
  // The exponent lies between -40 and 12.
  int nd = std::uniform_int_distribution<int>(1, 28)(rng);
  std::string m;
  m.push_back(char('1' + rng() % 9));
  for (int i = 1; i < nd; ++i) m.push_back(char('0' + rng() % 10));
  int e = std::uniform_int_distribution<int>(-40, 12)(rng);
  return std::string(rng() % 2 ? "-" : "") + m + "e" + std::to_string(e);
}

// Normalizes any input text to the model's fixed notation. For example, "1.5e3" becomes "1500".
std::string exactText(std::string const& s) { return text(parseDec(s)); }

// ---- tests ------------------------------------------------------------------------

TEST(NumRepresentation, DigitsExponentAndCount) {
  // The exponent bytes in these cases are 50 plus the base-10,000 group exponent, negated for
  // negative values. For example, 10000 is one group 1 at byte 52, and 0.5 is group 5000 at byte
  // 50. Zero has byte 0, while null and highest have bytes -100 and 100 with no digits. The
  // extreme int32, int16 and char values give these markers.
  struct Case {
    Num n;
    int8_t exp;
    uint8_t count;
    uint16_t d0, d1;
  } cases[] = {
      {Num(10000), 52, 1, 1, 0},
      {Num(0.5), 50, 1, 5000, 0},
      {Num(-3), -51, 1, 3, 0},
      {Num("123456789"), 53, 3, 1, 2345},
      {Num(0), 0, 0, 0, 0},
      {Num(), -100, 0, 0, 0},
      {Num(INT32_MIN), -100, 0, 0, 0},
      {Num(INT32_MAX), 100, 0, 0, 0},
      {toNum(int16_t(-32768)), -100, 0, 0, 0},
      {toNum(int16_t(32767)), 100, 0, 0, 0},
      {toNum(int16_t(32766)), 52, 2, 3, 2766},
      {toNum(char(-128)), -100, 0, 0, 0},
      {toNum(char(127)), 100, 0, 0, 0},
      {toNum(char(-7)), -51, 1, 7, 0},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(numText(c.n));
    EXPECT_EQ(c.n.expByte(), c.exp);
    EXPECT_EQ(c.n.count(), c.count);
    EXPECT_EQ(c.n.digit(0), c.d0);
    EXPECT_EQ(c.n.digit(1), c.d1);
  }
  // A 64-bit long is taken whole; only the 32-bit markers are null/highest.
  EXPECT_EQ(numText(Num(9223372036854775807L)), "9223372036854775807");
  EXPECT_EQ(numText(Num(-9223372036854775807L - 1)), "-9223372036854775808");
  EXPECT_EQ(numText(Num(4294967296L)), "4294967296");
  EXPECT_TRUE(Num(long(INT32_MIN)).isNull());
  EXPECT_TRUE(Num(long(INT32_MAX)).isMax());
  // Zero, null and highest all test false with operator!.
  EXPECT_TRUE(!Num(0) && !Num() && !Num(INT32_MAX) && !!Num(1));
  // Negation swaps the null and highest markers and leaves zero as zero.
  EXPECT_TRUE((-Num(INT32_MAX)).isNull());
  EXPECT_TRUE((-Num()).isMax());
  EXPECT_TRUE((-Num(0)).isZero());
}

TEST(NumRepresentation, SetRawRefusesImpossibleParts) {
  uint16_t d[7] = {12, 3400, 0, 0, 0, 0, 0};
  Num n;
  // The digits 12 and 3400 at byte 51 mean 12 units and 3400 ten-thousandths, which is 12.34.
  EXPECT_TRUE(n.setRaw(d, 51, 2));
  EXPECT_EQ(numText(n), "12.34");
  uint16_t big[7] = {10000, 0, 0, 0, 0, 0, 0};
  EXPECT_FALSE(n.setRaw(big, 51, 1));
  // A refused setRaw leaves the number null.
  EXPECT_TRUE(n.isNull());
  EXPECT_FALSE(n.setRaw(d, 51, 8));          // count above 7
  EXPECT_FALSE(n.setRaw(d, 101, 1));         // exponent byte out of range
  EXPECT_FALSE(n.setRaw(d, 51, 0));          // finite exponent without digits
  EXPECT_FALSE(n.setRaw(d, 100, 2));         // highest with digits
  uint16_t lead[7] = {0, 0, 5, 0, 0, 0, 0};  // leading zeros are shifted out
  // The groups 0, 0, 5 at byte 52 lose their two zero groups. That leaves 5 at byte 50, which is 5
  // * 10^-4.
  EXPECT_TRUE(n.setRaw(lead, 52, 3));
  EXPECT_EQ(numText(n), "0.0005");
}

TEST(NumInfinities, NullAndHighestActAsMinusAndPlusInfinity) {
  // From these cases: null prints "" and highest prints "(high value)". Opposite infinities cancel
  // to 0, division by zero gives the infinity of the dividend's sign (0/0 gives 0), and highest
  // times a tiny positive value stays highest.
  Num hi(INT32_MAX), lo;
  struct Case {
    Num r;
    char const* want;
  } cases[] = {
      {hi + lo, "0"},
      {hi - hi, "0"},
      {hi + Num(5), "(high value)"},
      {Num(5) + lo, ""},
      {Num(5) / Num(0), "(high value)"},
      {Num(-5) / Num(0), ""},
      {Num(5) / hi, "0"},
      {hi / hi, "1"},
      {hi / lo, "-1"},
      {lo / Num(-2), "(high value)"},
      {hi / Num(0), "(high value)"},
      {hi * Num(-2), ""},
      {lo * lo, "(high value)"},
      {Num(0) * hi, "0"},
      {hi * Num(0), "0"},
      {hi * Num("1e-190"), "(high value)"},
      {Num(0) / Num(0), "0"},
  };
  for (auto const& c : cases) EXPECT_STREQ(NumToStr(&c.r, 255, Num::kMaxPrecision), c.want);
}

TEST(NumArithmetic, SubtractionLeavesTheRightOperand) {
  Num a(10), b(3);
  // Chained subtraction must leave b at 3, since each step works on a temporary.
  Num r = a - b - b;
  EXPECT_EQ(numText(r), "4");
  EXPECT_EQ(numText(b), "3");
  Num x(7);
  // Passing the same object as both operands must still give zero, and y += y must still double.
  NumSub(&x, &x);
  EXPECT_TRUE(x.isZero());
  Num y(7);
  y += y;
  EXPECT_EQ(numText(y), "14");
  Num c(1);
  // The postfix form returns the value before the increment.
  EXPECT_EQ(numText(c++), "1");
  EXPECT_EQ(numText(++c), "3");
  EXPECT_EQ(numText(--c), "2");
}

TEST(NumConversion, ToInt) {
  // Values beyond int32 clamp to INT32_MAX or INT32_MIN, null gives INT32_MIN, and fractions
  // truncate toward zero: -12.5 becomes -12.
  struct Case {
    Num n;
    int32_t want;
  } cases[] = {
      {Num("2147483648"), INT32_MAX},
      {Num("-2147483649"), INT32_MIN},
      {Num("0.9"), 0},
      {Num(), INT32_MIN},
      {Num(INT32_MAX), INT32_MAX},
      {Num("-2147483647.9"), -2147483647},
      {Num("123456789.75"), 123456789},
      {Num("-12.5"), -12},
      {Num("1e30"), INT32_MAX},
      {Num(0), 0},
  };
  for (auto const& c : cases) EXPECT_EQ(toInt(c.n), c.want) << numText(c.n);
}

TEST(NumConversion, ReadsText) {
  // Blank text reads as null (written ""). Text with no digits reads as zero, and anything after
  // the number is ignored. A number with more than 28 significant digits is cut, not rounded, and
  // keeps its place.
  struct Case {
    char const* in;
    char const* want;
  } cases[] = {
      {"1.5E3", "1500"},
      {"  -0012.50", "-12.5"},
      {"", ""},
      {"   ", ""},
      {"+7", "7"},
      {"-", "0"},
      {"abc", "0"},
      {"12abc", "12"},
      {"1e-3", "0.001"},
      {"2e+2", "200"},
      {"2E#2", "200"},
      {".25", "0.25"},
      {"0.00000000000000000000000000000000012345", "0.00000000000000000000000000000000012345"},
      // 35 digits: 28 significant digits kept, the rest cut, the place kept.
      {"12345678901234567890123456789012345", "12345678901234567890123456700000000"},
      {"123456789.0123456789012345678999", "123456789.0123456789012345"},
      {"1e200", "(high value)"},
      {"-1e200", ""},
      {"1e-210", "0"},
  };
  for (auto const& c : cases) {
    Num n(c.in);
    EXPECT_STREQ(NumToStr(&n, 255, Num::kMaxPrecision), c.want) << c.in;
  }
  EXPECT_TRUE(Num(static_cast<char const*>(nullptr)).isNull());
  // The pointer value 1 stands for the highest marker, in the same way as kHighPtr in the date
  // tests.
  EXPECT_TRUE(Num(reinterpret_cast<char const*>(1)).isMax());
  EXPECT_TRUE(Num("").isNull());
  EXPECT_EQ(numText(Num(String("42.5"))), "42.5");
}

TEST(NumConversion, Doubles) {
  EXPECT_EQ(numText(Num(0.1)), "0.1");
  EXPECT_EQ(numText(Num(-1234.5)), "-1234.5");
  // A double gives at most 15 significant digits.
  EXPECT_EQ(numText(Num(1.0 / 3.0)), "0.333333333333333");
  EXPECT_TRUE(Num(-1e50).isNull());
  EXPECT_TRUE(Num(1e50).isMax());
  EXPECT_TRUE(Num(0.0).isZero());
  EXPECT_TRUE(Num(-HUGE_VAL).isNull());
  EXPECT_TRUE(Num(std::nan("")).isNull());
  EXPECT_EQ(numText(Num(1e60)), "1" + std::string(60, '0'));
  EXPECT_TRUE(Num(1e250).isMax());
  EXPECT_DOUBLE_EQ(toDouble(Num(-2.5e60)), -2.5e60);
  EXPECT_DOUBLE_EQ(toDouble(Num("1.25")), 1.25);
  EXPECT_DOUBLE_EQ(toDouble(Num("-1e100")), -1e100);
  EXPECT_EQ(toDouble(Num(INT32_MAX)), 1e50);
  EXPECT_EQ(toDouble(Num()), -1e50);
  Num a(2);
  // NumMulF multiplies in place by a double, and NumCmpF's sign orders the Num against a double.
  NumMulF(&a, 1.5);
  EXPECT_EQ(numText(a), "3");
  EXPECT_LT(NumCmpF(&a, 3.5), 0);
}

// Every number converts to the real its full text reads as: the numbers
// that take the short way (an integer below 2^53 times or over an exact
// power of ten) and those around its edges that do not.
TEST(NumConversion, DoublesAreTheRealsOfTheirText) {
  std::vector<std::string> texts = {"0",
                                    "1",
                                    "-1",
                                    "9999",
                                    "10000",
                                    "0.01",
                                    "-0.05",
                                    "123.45",
                                    "0.1",
                                    "0.3",
                                    "1e-22",
                                    "1e-23",
                                    "3e22",
                                    "9007199254740991",
                                    "9007199254740992",
                                    "9007199254740993",
                                    "99999999999999999",
                                    "1234567890123.45",
                                    "0.0001",
                                    "-99999.99",
                                    "1e15",
                                    "12345678e10",
                                    "1.5e-20",
                                    "4.35"};
  // Random mantissas of up to 16 digits, with exponents from -26 to 12, fall on both sides of the
  // exact powers of ten a double holds.
  std::mt19937 gen(7);
  for (int i = 0; i < 2000; ++i) {
    long long m = std::uniform_int_distribution<long long>(-9999999999999999LL, 9999999999999999LL)(gen);
    int shift = std::uniform_int_distribution<int>(-26, 12)(gen);
    texts.push_back(std::to_string(m) + "e" + std::to_string(shift));
  }
  for (std::string const& t : texts) {
    Num n(t.c_str());
    std::string const full = numText(n);
    // The expected double is strtod of Num's own full text, so each conversion must equal the
    // correctly rounded real of the exact decimal.
    EXPECT_EQ(toDouble(n), std::strtod(full.c_str(), nullptr)) << t << " = " << full;
  }
}

TEST(NumText, FixedAndExponentForms) {
  // At a fixed precision, halves round away from zero (12.5 to 13, -2.5 to -3). A value that
  // rounds to zero loses its minus sign. A width too small for the fixed form switches to the
  // exponent form, trimmed to fit that width.
  struct Case {
    char const* in;
    int32_t width, precision;
    char const* want;
  } cases[] = {
      {"12.5", 255, 3, "12.500"},
      {"12.5", 255, 0, "13"},
      {"0.05", 255, 1, "0.1"},
      {"1e30", 12, 7, "1e+30"},
      {"0", 255, 2, "0.00"},
      {"0", 255, 0, "0"},
      {"0", 255, Num::kMaxPrecision, "0"},
      {"-0.004", 255, 2, "0.00"},
      {"123000", 255, Num::kMaxPrecision, "123000"},
      {"-0.5", 255, Num::kMaxPrecision, "-0.5"},
      {"7", 255, 2, "7.00"},
      {"-2.5", 255, 0, "-3"},
      {"1234567.891", 5, 2, "1.23456e+6"},  // width below 10 counts as 10
      {"123456789.5", 10, 1, "1.23456e+8"},
      {"123456.5", 10, 1, "123456.5"},
      {"-0.000012345", 13, Num::kMaxPrecision, "-0.000012345"},
      {"-0.000012345", 12, Num::kMaxPrecision, "-1.2345e-5"},
      {"-0.0000123456", 12, Num::kMaxPrecision, "-1.23456e-5"},
      {"9.9999", 255, 2, "10.00"},
  };
  for (auto const& c : cases) {
    Num n(c.in);
    EXPECT_STREQ(NumToStr(&n, c.width, c.precision), c.want) << c.in << " w" << c.width << " p" << c.precision;
  }
  Num hi(INT32_MAX), lo;
  // The markers print the same at any precision.
  EXPECT_STREQ(NumToStr(&hi, 255, 2), "(high value)");
  EXPECT_STREQ(NumToStr(&lo, 255, 2), "");
  String s = toString(Num("1.5"), 255, 2);
  EXPECT_STREQ(toCharPtr(s), "1.50");
}

TEST(NumText, PrecisionAndWidthNeverPassTheBuffer) {
  Num n("1.5");
  // A huge width and precision are both held to 255 characters of output, which is still the fixed
  // form "1.500..." padded with zeros.
  char const* s = NumToStr(&n, 100000, 100000);
  EXPECT_EQ(std::strlen(s), 255u);
  EXPECT_EQ(std::string(s, 5), "1.500");
  Num z(0);
  EXPECT_EQ(std::strlen(NumToStr(&z, 255, 100000)), 255u);
  Num big("-1234567890123456789012345678e164");
  char buf[256];
  // NumExpFmt writes into the caller's buffer, limited to the given width. With width 12 the
  // mantissa keeps only what fits beside "e+191".
  NumExpFmt(&big, buf, 1000);
  EXPECT_STREQ(buf, "-1.234567890123456789012345678e+191");
  NumExpFmt(&big, buf, 12);
  EXPECT_STREQ(buf, "-1.2345e+191");
  // A width too small for the number writes width '*'s and nothing past them.
  Num hi(INT32_MAX);
  struct Narrow {
    Num const* n;
    int32_t width;
    char const* want;
  } const narrow[] = {{&big, 6, "******"}, {&big, 7, "-1e+191"}, {&hi, 5, "*****"}, {&big, 0, "*"}};
  for (auto const& c : narrow) {
    std::memset(buf, '#', sizeof buf);
    NumExpFmt(c.n, buf, c.width);
    EXPECT_STREQ(buf, c.want) << c.width;
    EXPECT_EQ(buf[std::strlen(c.want) + 1], '#') << c.width;
  }
  EXPECT_STREQ(NumToStr(&big, 30, Num::kMaxPrecision), "-1.2345678901234567890123e+191");
}

TEST(NumCompare, OrderAndSign) {
  char const* ascending[] = {nullptr, "-1e100", "-12345", "-1.5", "-1.25", "-0.5",  "-1e-100",
                             "0",     "1e-100", "0.5",    "1.25", "1.5",   "12345", "1e100"};
  std::vector<Num> v;
  // The nullptr entry stands for the null number, which sorts below every finite value, and
  // highest is appended last, so the index order is the expected order.
  for (char const* s : ascending) v.push_back(s ? Num(s) : Num());
  v.push_back(Num(INT32_MAX));
  // Every pair is checked, so NumCmp and the operators must agree with each other and be
  // antisymmetric.
  for (size_t i = 0; i < v.size(); ++i)
    for (size_t j = 0; j < v.size(); ++j) {
      int32_t c = NumCmp(&v[i], &v[j]);
      EXPECT_EQ(c < 0, i < j) << i << " " << j;
      EXPECT_EQ(c == 0, i == j) << i << " " << j;
      EXPECT_EQ(v[i] < v[j], i < j);
      EXPECT_EQ(v[i] >= v[j], i >= j);
    }
  EXPECT_EQ(NumCmp(&v[10], &v[10]), 0);
  Num a("1.5"), b("1.50");
  // Trailing decimal zeros do not affect equality.
  EXPECT_EQ(NumCmp(&a, &b), 0);
  EXPECT_TRUE(a == b);
  EXPECT_EQ(NumCmpL(&a, 1) > 0, true);
}

TEST(NumRounding, TruncAndRound) {
  struct Case {
    char const* in;
    int32_t dec;
    // Rounding takes halves away from zero, so -2.345 becomes -2.35. The round-up variant of
    // truncation moves any cut digits away from zero (-2.341 becomes -2.35). A negative dec rounds
    // to tens, hundreds and so on, so 600 at -3 becomes 1000, and a carry can add a digit to the
    // result.
    int mode;  // 0 trunc, 1 trunc up, 2 round
    char const* want;
  } cases[] = {
      {"2.345", 2, 2, "2.35"},
      {"-2.345", 2, 2, "-2.35"},
      {"2.344", 2, 2, "2.34"},
      {"1234.5", -2, 2, "1200"},
      {"1250", -2, 2, "1300"},
      {"2.349", 2, 0, "2.34"},
      {"2.341", 2, 1, "2.35"},
      {"-2.341", 2, 1, "-2.35"},
      {"2.34", 2, 1, "2.34"},
      {"0.004", 2, 2, "0"},
      {"0.006", 2, 2, "0.01"},
      {"-0.006", 2, 2, "-0.01"},
      {"0.00001", 2, 1, "0.01"},
      {"40", -3, 2, "0"},
      {"600", -3, 2, "1000"},
      {"9999.99995", 4, 2, "10000"},
      {"123.45", 10, 2, "123.45"},
      {"0.12345678", 5, 0, "0.12345"},
      {"999999999999999999999999.95", 1, 2, "1000000000000000000000000"},
  };
  for (auto const& c : cases) {
    Num n(c.in);
    if (c.mode == 2)
      NumRound(&n, c.dec);
    else
      NumTrunc(&n, c.dec, c.mode == 1);
    EXPECT_EQ(numText(n), c.want) << c.in << " dec " << c.dec << " mode " << c.mode;
  }
  Num hi(INT32_MAX);
  // Rounding leaves the highest marker as it is.
  NumRound(&hi, 2);
  EXPECT_TRUE(hi.isMax());
}

TEST(NumShift, DecimalShifts) {
  struct Case {
    char const* in;
    int32_t by;
    char const* want;
  } cases[] = {
      {"1", 5, "100000"},
      {"123.456", -2, "1.23456"},
      {"123.456", 2, "12345.6"},
      {"1", -7, "0.0000001"},
      {"-42", 4, "-420000"},
      {"1e190", 10, "(high value)"},
      {"-1e190", 10, ""},
      {"1e-190", -20, "0"},
      {"0", 5, "0"},
      // 28 digits shifted by one place: the last digit is lost.
      {"9999999999999999999999999999", 1, "99999999999999999999999990000"},
      {"1234567890123456789012345678", -1, "123456789012345678901234567"},
      {"1234567890123456789012345678", -3, "1234567890123456789012345"},
  };
  for (auto const& c : cases) {
    Num n(c.in);
    // Only seven groups fit. 1234567890123456789012345.678 has a 25-digit integer part, one digit
    // plus six groups of four, so the fraction group is dropped. In the same way, 29 digits lose
    // their whole lowest group.
    NumShift(&n, c.by);
    EXPECT_EQ(numText(n), c.want) << c.in << " by " << c.by;
  }
  // The << and >> operators shift decimally, like NumShift.
  EXPECT_EQ(numText(Num(3) << 2), "300");
  EXPECT_EQ(numText(Num(3) >> 2), "0.03");
}

TEST(NumDigits, NthDigAndTotDigits) {
  Num n("1234.5678");
  int32_t want[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 0};  // k = 5 .. -4
  // k = 1 is the units digit, k = 0 the first decimal, and places outside the number give 0.
  for (int32_t k = 5, i = 0; k >= -4; --k, ++i) EXPECT_EQ(n.nthDig(k), want[i]) << k;
  struct Case {
    char const* in;
    int32_t nint, ndec;
  } cases[] = {{"1234.5678", 4, 4}, {"12345", 5, 0}, {"0.5", 0, 1}, {"0.00001", 1, 5},
               {"-100.25", 3, 2},   {"0", 0, 0},     {"1e8", 9, 0}};
  for (auto const& c : cases) {
    Num x(c.in);
    // The outputs start at -1, so a value left unwritten fails the checks.
    int32_t i = -1, d = -1;
    EXPECT_EQ(NumTotDigits(&x, &i, &d), c.nint + c.ndec) << c.in;
    EXPECT_EQ(i, c.nint) << c.in;
    EXPECT_EQ(d, c.ndec) << c.in;
  }
}

// ---- arithmetic at the 28-digit limit against the exact model ------------------------

struct ArithCase {
  char op;
  char const* a;
  char const* b;
};

// a is taken by value, so the plain in-place functions change only the copy that is returned.
Num apply(char op, Num a, Num const& b) {
  switch (op) {
    case '+': NumAdd(&a, &b); break;
    case '-': NumSub(&a, &b); break;
    case '*': NumMul(&a, &b); break;
    default: NumDiv(&a, &b); break;
  }
  return a;
}

std::string model(char op, std::string const& a, std::string const& b) {
  // Each operand is first cut to its seven-group window without rounding, as Num does when it
  // reads text; subtraction then adds the negated right operand.
  Dec x = toWindow(parseDec(a), false), y = toWindow(parseDec(b), false);
  switch (op) {
    case '+': return text(modelAdd(x, y));
    case '-': y.sign = -y.sign; return text(modelAdd(x, y));
    case '*': return text(modelMul(x, y));
    default: return text(modelDiv(x, y));
  }
}

TEST(NumArithmetic, LimitCasesMatchTheExactModel) {
  ArithCase cases[] = {
      // carry at 28 digits
      {'+', "9999999999999999999999999999", "1"},
      {'+', "9999999999999999999999999999", "9999999999999999999999999999"},
      {'+', "0.9999999999999999999999999999", "0.0000000000000000000000000001"},
      {'+', "0.1", "0.2"},
      {'+', "1", "1e-40"},
      {'-', "1", "1e-40"},
      {'-', "1e27", "1"},
      {'-', "1", "0.0000000000000000000000000001"},
      {'-', "0.3", "0.7"},
      {'-', "1234567890123456789012345678", "1234567890123456789012345677.9"},
      {'+', "-5000.0000000000000000000001", "4999.9999999999999999999999"},
      // rounding of products on the eighth group
      {'*', "1234567890123456789012345678", "9876543210987654321098765432"},
      {'*', "9999999999999999999999999999", "9999999999999999999999999999"},
      {'*', "0.5", "1000000000000000000000001"},
      {'*', "0.5", "1000000000000000000000003"},
      {'*', "-0.0001", "1234.5678"},
      {'*', "3", "-0.3333333333333333333333333333"},
      // division
      {'/', "1", "3"},
      {'/', "2", "3"},
      {'/', "1", "7"},
      {'/', "-9999999999999999999999999999", "7"},
      {'/', "1", "9999999999999999999999999999"},
      {'/', "1234567890123456789012345678", "0.0000000000000000000000000003"},
      {'/', "1e-20", "3e20"},
      {'/', "10", "4"},
      {'/', "9999", "0.0001"},
  };
  for (auto const& c : cases) {
    Num r = apply(c.op, Num(c.a), Num(c.b));
    EXPECT_EQ(numText(r), model(c.op, exactText(c.a), exactText(c.b))) << c.a << " " << c.op << " " << c.b;
  }
}

TEST(NumArithmetic, OverflowSaturatesAndUnderflowGivesZero) {
  Num big("1e100"), tiny("1e-150");
  // 1e200 lies beyond the finite range, so the product saturates to highest, and with a negative
  // operand to null.
  Num sq = big * big;
  EXPECT_STREQ(NumToStr(&sq, 255, 2), "(high value)");
  Num negBig = -big;
  Num p = negBig * big;
  EXPECT_TRUE(p.isNull());
  EXPECT_TRUE((tiny * tiny).isZero());
  EXPECT_TRUE((tiny / big).isZero());
  EXPECT_TRUE((big / tiny).isMax());
  Num top("9.999999999999999999999999999e195");
  EXPECT_TRUE((top + top).isMax());
  EXPECT_TRUE(((-top) - top).isNull());
  // Adding 1 to top leaves top unchanged, because 1 lies below its seven-group window, so the sum
  // does not overflow.
  EXPECT_FALSE((top + Num(1)).isMax());
}

TEST(NumArithmetic, ExponentsNearTheLimitsSaturate) {
  // Finite numbers lie between 1e-200 and 1e196 (exclusive) in magnitude:
  // 10^k for k past that is highest (positive) or null (negative), below it
  // zero, and in between exactly 10^k, never an exponent byte of 100 with
  // digits.
  auto power = [](int k, int sign) {
    Num r;
    if (k >= 196)
      r = sign > 0 ? -Num() : Num();
    else if (k < -200)
      r = Num(0);
    else
      r = Num(("1e" + std::to_string(k)).c_str());
    // For k of 196 or more, r already carries the sign, so only finite results and zero are
    // negated, and zero stays zero.
    return sign > 0 ? r : (k >= 196 ? r : -r);
  };
  // Structural check: zero and the markers carry no digits, while a finite number has one to seven
  // groups with a non-zero first group.
  auto sound = [](Num const& n) {
    int x = n.expByte();
    bool special = x == 0 || x == 100 || x == -100;
    return special ? n.count() == 0 : (n.count() >= 1 && n.count() <= 7 && n.digit(0) != 0);
  };
  // The exponents straddle both limits, so products and quotients land just inside, on, and past
  // each edge.
  int const exps[] = {-200, -199, -150, -101, -100, -99, -97, -96, -4, 0, 1, 4, 95, 96, 97, 98, 99, 100, 101, 150, 195};
  for (int a : exps) {
    for (int b : exps) {
      for (int sign : {1, -1}) {
        Num x = Num(("1e" + std::to_string(a)).c_str());
        Num y = Num(("1e" + std::to_string(b)).c_str());
        if (sign < 0) x = -x;
        Num p = x * y;
        Num q = x / y;
        EXPECT_TRUE(sound(p)) << a << " * " << b;
        EXPECT_TRUE(sound(q)) << a << " / " << b;
        EXPECT_TRUE(p == power(a + b, sign)) << sign << " 1e" << a << " * 1e" << b << " = " << numText(p);
        EXPECT_TRUE(q == power(a - b, sign)) << sign << " 1e" << a << " / 1e" << b << " = " << numText(q);
      }
    }
  }
  EXPECT_TRUE(Num("1e96") * Num("1e96") == Num("1e192"));
  EXPECT_TRUE((Num("1e98") * Num("1e98")).isMax());
  EXPECT_TRUE((Num("9.9999e97") * Num("1e98")).count() > 0);
  EXPECT_TRUE((-Num("1e98") * Num("1e98")).isNull());
  // The largest and smallest products: every digit set, rounding carries.
  Num top("9.999999999999999999999999999e195");
  // The product rounds up past the top of the range, so it saturates.
  EXPECT_TRUE((top * Num("1.000000000000000000000001")).isMax());
  EXPECT_TRUE(sound(top * Num("0.9999999999999999999999999999")));
  Num least("1e-200");
  // Results below 1e-200 become zero.
  EXPECT_TRUE((least * Num("0.1")).isZero());
  EXPECT_TRUE((least / Num(10)).isZero());
  EXPECT_TRUE(least * Num(1) == least);
}

TEST(NumArithmetic, RandomOperandsMatchTheExactModel) {
  // The fixed seed repeats the same operands on every run.
  std::mt19937 rng(20261210);
  char const ops[] = {'+', '-', '*', '/'};
  for (int i = 0; i < 1200; ++i) {
    std::string a = randomText(rng), b = randomText(rng);
    // Cycling through the operators gives each one 300 cases.
    char op = ops[i % 4];
    Num r = apply(op, Num(a.c_str()), Num(b.c_str()));
    ASSERT_EQ(numText(r), model(op, exactText(a), exactText(b))) << a << " " << op << " " << b;
  }
}

}  // namespace

namespace {

// Before start-up a failed assertion only reports; the plain functions then
// leave everything untouched instead of following the null pointer.
TEST(NumPlainFunctions, NullPointersAreRefused) {
  Num b(2);
  NumAdd(nullptr, &b);
  NumShift(nullptr, 3);
  NumRound(nullptr, 1);
  // With a null pointer, NumCmp gives 0, NumToL gives INT32_MIN and NumToStr gives "".
  EXPECT_EQ(NumCmp(nullptr, &b), 0);
  EXPECT_EQ(NumToL(nullptr), INT32_MIN);
  EXPECT_STREQ(NumToStr(nullptr, 255, 2), "");
  Num a(1);
  NumMul(&a, nullptr);
  EXPECT_EQ(toInt(a), 1);
  // a is given by reference and becomes 7; the next two calls give (7 + 3) / 4 = 2.5.
  LToNum(7, a);
  NumAddL(&a, 3);
  NumDivL(&a, 4);
  EXPECT_STREQ(NumToStr(&a, 255, Num::kMaxPrecision), "2.5");
}

}  // namespace
