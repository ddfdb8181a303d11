// Date and Time: the calendar against an independent computation, parts and
// saturating arithmetic, text reading and writing with the national
// settings and CENTURY_WRAP, the mask form, the stored forms (golden bytes
// and byte order), clock conversions past 2038 and in two time zones.
#include <gtest/gtest.h>

#include <zfound/Date.h>
#include <zfound/Num.h>
#include <zfound/String.h>
#include <zfound/Time.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <string>

#include "TestSupport.h"
#include "dates_support.h"

using dates_test::hex;
using dates_test::NationalSettings;
using dates_test::ScopedZone;
using dates_test::storedHex;
using zftest::ScopedEnv;
using zftest::TempDir;

namespace {

// INT32_MIN is the value a null Date or Time reports and INT32_MAX the value of highest, so the
// tables below give expected results as kNull or kHigh, e.g. Date(30, 2, 2000).value() is kNull.
constexpr int32_t kNull = INT32_MIN;
constexpr int32_t kHigh = INT32_MAX;
// The pointer 1 is never dereferenced: readers take it to mean highest, and writers hand it back
// for a highest value, as str() and the reader cases show.
char const* const kHighPtr = reinterpret_cast<char const*>(1);

// Day number of a proleptic Gregorian date by the standard library.
int64_t chronoDays(int y, unsigned m, unsigned d) {
  using namespace std::chrono;
  // std::chrono counts days on the proleptic Gregorian calendar, so subtracting 1.1.1984 gives the
  // same origin as Date value 0; it serves as a reference only from 15.10.1582 on.
  sys_days sd = year_month_day{year{y}, month{m}, day{d}};
  sys_days base = year_month_day{year{1984}, month{1}, day{1}};
  return (sd - base).count();
}

// Turns the two marker pointers into readable text, so EXPECT_EQ can compare writer output without
// dereferencing null or the pointer 1.
std::string str(char const* p) {
  if (p == nullptr) return "<null>";
  if (p == kHighPtr) return "<high>";
  return p;
}

// Date format code set for one scope.
struct ScopedFmt {
  // The format code is global to Date, so each scope saves it and puts it back, keeping one test's
  // setting out of the others.
  explicit ScopedFmt(int32_t f) : old(Date::fmt()) { Date::setFmt(f); }
  ~ScopedFmt() { Date::setFmt(old); }
  int32_t old;
};

// CENTURY_WRAP set (or unset) for one scope, read again on both ends.
struct ScopedWrap {
  explicit ScopedWrap(char const* v) : env("CENTURY_WRAP", v ? v : "", v == nullptr) { _resetCenturyWrap(); }
  ~ScopedWrap() { _resetCenturyWrap(); }
  ScopedEnv env;
};

}  // namespace

// ------------------------------------------------------------ calendar

TEST(DateCalendar, KnownDaysAndRejections) {
  // 15.10.1582 and 4.10.1582 are consecutive days (-146540, -146541), so 5 to 14 October 1582 are
  // null; 29.2.1500 is valid and 29.2.1900 is not, Julian leap years before the switch and
  // Gregorian after; a day of 32 or a month of 13 gives highest, while a zero part or a day
  // missing from its month gives null.
  struct Case {
    int32_t d, m, y, value;
  } const cases[] = {
      {1, 1, 1984, 0},        {31, 12, 1983, -1},      {1, 1, 1970, -5113},   {15, 10, 1582, -146540},
      {4, 10, 1582, -146541}, {1, 1, -4712, -2445701},  // Julian day 0
      {29, 2, 1500, -176709}, {1, 3, 1500, -176708},   {29, 2, 2000, 5903},   {30, 2, 2000, kNull},
      {0, 1, 2000, kNull},    {1, 0, 2000, kNull},     {29, 2, 1900, kNull},  {10, 10, 1582, kNull},
      {32, 1, 2000, kHigh},   {1, 13, 2000, kHigh},    {1, 1, 142001, kHigh}, {1, 1, -100001, kNull},
  };
  for (auto const& c : cases) {
    EXPECT_EQ(Date(c.d, c.m, c.y).value(), c.value) << c.d << "." << c.m << "." << c.y;
  }
  Date d(15, 10, 1582);
  // Decrementing across the switch steps from 15 October straight back to 4 October.
  --d;
  EXPECT_EQ(d.day(), 4);
  EXPECT_EQ(d.month(), 10);
  EXPECT_EQ(d.year(), 1582);
  EXPECT_EQ(Date(1, 1, 1984).dayOfWeek(), 0);
  EXPECT_EQ(Date().day(), kNull);
  // Highest keeps kHigh in its parts instead of a calendar year.
  EXPECT_EQ(toDate(kHigh).year(), kHigh);
}

TEST(DateCalendar, GregorianMatchesStandardLibraryAndRoundTrips) {
  std::mt19937 rng(1984);
  // The Gregorian range starts at -146540, 15.10.1582, where chronoDays agrees with Date; the
  // wider anyDay range reaches Julian dates, which are checked only by the round trip through the
  // parts.
  std::uniform_int_distribution<int32_t> gregorian(-146540, 11000000);
  std::uniform_int_distribution<int32_t> anyDay(-37000000, 51000000);
  for (int i = 0; i < 20000; ++i) {
    int32_t v = gregorian(rng);
    Date d = toDate(v);
    ASSERT_EQ(chronoDays(d.year(), unsigned(d.month()), unsigned(d.day())), v) << v;
    // Weekday: 1984-01-01 was a Sunday.
    int64_t wd = ((int64_t(v) % 7) + 7) % 7;
    ASSERT_EQ(d.dayOfWeek(), wd) << v;
    int32_t w = anyDay(rng);
    Date e = toDate(w);
    // Splitting into parts and building again must give the same day number on both calendars.
    ASSERT_EQ(Date(e.day(), e.month(), e.year()).value(), w) << w;
  }
}

// ------------------------------------------------------- parts, arithmetic

TEST(DateParts, MonthsWeeksAndQuarters) {
  Date d(15, 8, 2024);
  // dayOfYear counts from zero: 31+29+31+30+31+30+31 days of January to July plus 14 gives 227 for
  // 15 August 2024.
  EXPECT_EQ(d.dayOfYear(), 227);
  EXPECT_EQ(d.quarter(), 3);
  // The week number is the zero-based day of the year plus the weekday of 1 January, divided by 7,
  // so weeks start on Sunday.
  EXPECT_EQ(d.weekOfYear(), (227 + Date(1, 1, 2024).dayOfWeek()) / 7);
  EXPECT_EQ(d.firstOfMonth(), Date(1, 8, 2024));
  EXPECT_EQ(d.lastOfMonth(), Date(31, 8, 2024));
  EXPECT_EQ(Date(10, 2, 2000).lastOfMonth(), Date(29, 2, 2000));
  // 1900 is not a leap year under the Gregorian rule, while 2000 is.
  EXPECT_EQ(Date(10, 2, 1900).lastOfMonth(), Date(28, 2, 1900));
  EXPECT_EQ(Date(10, 12, 1999).lastOfMonth(), Date(31, 12, 1999));
  // October 1582 loses ten days to the switch, yet its last day is still the 31st.
  EXPECT_EQ(Date(1, 10, 1582).lastOfMonth(), Date(31, 10, 1582));
  // Only months count, not days: (2001·12 + 3) − (1999·12 + 11) = 24015 − 23999 = 16, although the
  // span is fifteen full months and a few days.
  EXPECT_EQ(Date(3, 3, 2001).monthsSince(Date(28, 11, 1999)), 16);
  EXPECT_EQ(Date(15, 11, 2023).addMonths(3), Date(15, 2, 2024));
  EXPECT_EQ(Date(15, 2, 2024).addMonths(-14), Date(15, 12, 2022));
  // addMonths does not clamp to the month's end: 31 January plus one month would be 31 February,
  // which is null.
  EXPECT_TRUE(Date(31, 1, 2001).addMonths(1).isNull());
  // Days before 1984 count weekdays back from Sunday 1.1.1984: -1 is Saturday, -7 Sunday again.
  EXPECT_EQ(toDate(-1).dayOfWeek(), 6);
  EXPECT_EQ(toDate(-7).dayOfWeek(), 0);
  EXPECT_EQ(toDate(-8).dayOfWeek(), 6);
}

TEST(DateArithmetic, SaturatesAtNullAndHighest) {
  Date high = toDate(kHigh), null;
  // Arithmetic saturates: highest stays highest and null stays null instead of wrapping.
  EXPECT_TRUE((high + 1).isHigh());
  EXPECT_TRUE((null - 1).isNull());
  Date d = high;
  ++d;
  EXPECT_TRUE(d.isHigh());
  // 2147483000 + 1000 = 2147484000 passes INT32_MAX, so the sum becomes highest rather than a
  // negative value.
  EXPECT_TRUE((toDate(2147483000) + 1000).isHigh());
  EXPECT_EQ((Date(1, 1, 1984) + 31).value(), 31);
  // Subtracting two Dates gives a day count; February 2000 has 29 days.
  EXPECT_EQ(Date(1, 3, 2000) - Date(1, 2, 2000), 29);
  EXPECT_EQ((Date(1, 1, 1984) + toNum(int32_t(10))).value(), 10);
  Date m = toDate(100000);
  // 100000 × 100000 = 10^10 passes 32 bits and saturates to highest.
  m *= 100000;
  EXPECT_TRUE(m.isHigh());
  Date q = toDate(-7);
  // Dividing by zero yields null.
  q /= 0;
  EXPECT_TRUE(q.isNull());
  // Null sorts below every real date and highest above every one.
  EXPECT_LT(null, Date(1, 1, 1));
  EXPECT_GT(high, Date(31, 12, 9999));
  EXPECT_EQ(Date(2, 1, 1984).cmp(Date(1, 1, 1984)), 1);
}

TEST(TimeParts, ComposeDecomposeAndSaturate) {
  // 1·3600 + 2·60 + 3 = 3723 seconds; the four-argument form puts a day count first.
  EXPECT_EQ(Time(1, 2, 3).value(), 3723);
  EXPECT_EQ(Time(2, 1, 2, 3).value(), 2 * 86400 + 3723);
  // 30000 days are 2592000000 seconds, past the 32-bit range: highest when positive, null when
  // negative.
  EXPECT_TRUE(Time(30000, 0, 0, 0).isHigh());
  EXPECT_TRUE(Time(-30000, 0, 0, 0).isNull());
  // 2147483647 seconds equals INT32_MAX, which is itself the highest value.
  EXPECT_TRUE(Time(0, 0, 0, 2147483647).isHigh());
  // 24855·86400 = 2147472000, and adding 23·3600 = 82800 gives 2147554800, past INT32_MAX.
  EXPECT_TRUE(Time(24855, 23, 0, 0).isHigh());  // each part fits, the sum does not
  Time t = toTime(-1);                          // 1983-12-31 23:59:59
  EXPECT_EQ(t.hour(), 23);
  EXPECT_EQ(t.minute(), 59);
  EXPECT_EQ(t.second(), 59);
  EXPECT_EQ(toDate(t), Date(31, 12, 1983));
  // Times count seconds from 1.1.1984 00:00, so day 1 plus 10:20:30 is 86400 + 37230 = 123630
  // seconds.
  Time u = toTime(Date(2, 1, 1984)) + Time(10, 20, 30);
  // days(), hours() and minutes() are totals, unlike hour() and minute(): 123630 seconds make 34
  // whole hours and 2060 whole minutes.
  EXPECT_EQ(u.days(), 1);
  EXPECT_EQ(u.hours(), 34);
  EXPECT_EQ(u.minutes(), 34 * 60 + 20);
  EXPECT_EQ(toDate(u), Date(2, 1, 1984));
  EXPECT_TRUE((toTime(kHigh) + 1).isHigh());
  EXPECT_TRUE((Time() - 1).isNull());
  EXPECT_TRUE(toTime(Date()).isNull());
  EXPECT_TRUE(toTime(toDate(kHigh)).isHigh());
  EXPECT_TRUE(toTime(toDate(30000)).isHigh());  // 30000 days pass 32-bit seconds
  // The 16-bit constructor reads the short stored form: 0 is null and n stands for (n − 1) · 2
  // seconds, so 43200 gives 86398.
  EXPECT_TRUE(Time(uint16_t(0)).isNull());
  EXPECT_EQ(Time(uint16_t(1)).value(), 0);
  EXPECT_EQ(Time(uint16_t(43200)).value(), 86398);
}

// -------------------------------------------------------- clock, zones

TEST(DateClock, PastTwentyThirtyEight) {
  // osDate counts seconds from 1.1.1970 in 64 bits: 2040 is 70·365 + 17 = 25567 days later, and
  // 25567·86400 = 2208988800, beyond the signed 32-bit range that ends in January 2038.
  EXPECT_EQ(Date(1, 1, 2040).osDate(), int64_t(2208988800));
  EXPECT_EQ(Date(19, 1, 2038).osDate() + 86400, Date(20, 1, 2038).osDate());
  EXPECT_EQ(Date::osDate(int64_t(4102444800)), Date(1, 1, 2100));
  EXPECT_EQ(toTime(Date(1, 1, 2050)).osTime(), int64_t(2524608000));
  // Negative clock values work too: -1 falls on the last day of 1969.
  EXPECT_EQ(Date::osDate(-1), Date(31, 12, 1969));
  // osTime from a clock value yields local time, so the zone is fixed to UTC before comparing with
  // a plain sum.
  ScopedZone utc("UTC0");
  EXPECT_EQ(Time::osTime(int64_t(2524608000) + 3661), toTime(Date(1, 1, 2050)) + 3661);
  // A clock value beyond the 32-bit range of Time saturates.
  EXPECT_TRUE(Time::osTime(int64_t(441763200) + int64_t(3000000000)).isHigh());
}

TEST(DateClock, LocalConversionsInTwoZones) {
  // POSIX TZ strings without a summer rule, so each offset is fixed: UTC, 5:30 east of UTC and 8
  // hours west, a half-hour offset included.
  for (char const* zone : {"UTC0", "XST-5:30", "YST8"}) {
    ScopedZone z(zone);
    time_t now = time(nullptr);
    struct tm lt;
    localtime_r(&now, &lt);
    // tm_gmtoff is the zone's offset east of UTC in seconds.
    int64_t offset = lt.tm_gmtoff;
    // Local seconds since 1984 are the clock plus the offset minus 441763200, the clock value of
    // 1.1.1984 (5113 days after 1970, times 86400).
    EXPECT_EQ(Time::osTime(int64_t(now)).value(), int64_t(now) + offset - 441763200) << zone;
    // "NOW" for a time is the clock without a zone step.
    Time t = Time::now();
    // Two seconds allow the clock to tick between the two reads.
    EXPECT_LE(std::abs(int64_t(t.osTime()) - int64_t(now)), 2) << zone;
    // Today is the local date.
    for (int attempt = 0; attempt < 3; ++attempt) {
      time_t before = time(nullptr);
      Date today = Date::today();
      // The text "NOW" reads as today's date.
      Date fromText("NOW");
      time_t after = time(nullptr);
      struct tm a, b;
      localtime_r(&before, &a);
      localtime_r(&after, &b);
      if (a.tm_mday != b.tm_mday) continue;  // midnight passed: measure again
      EXPECT_EQ(today, Date(a.tm_mday, a.tm_mon + 1, a.tm_year + 1900)) << zone;
      EXPECT_EQ(fromText, today) << zone;
      break;
    }
  }
}

// ---------------------------------------------------------- text forms

TEST(DateText, WriterFormatCodes) {
  NationalSettings spanish(dates_test::kSpanishConfig);
  Date d(5, 3, 2007);  // a Monday
  // Code 0 writes ddmmyyyy with no separators; 4 adds slashes, 1 puts the month first and 2
  // shortens the year; 8 and 16 put the short or full weekday name in place of the day, 32 and 64
  // the short or full month name.
  struct Case {
    int32_t fmt;
    char const* text;
  } const cases[] = {
      {0, "05032007"},           {4, "05/03/2007"},       {5, "03/05/2007"},
      {6, "05/03/07"},           {7, "03/05/07"},         {4 | 8, "LUN/03/2007"},
      {4 | 16, "LUNES/03/2007"}, {4 | 32, "05/MAR/2007"}, {4 | 64 | 1, "MARZO/05/2007"},
  };
  for (auto const& c : cases) EXPECT_EQ(str(toCharPtr(d, c.fmt)), c.text) << c.fmt;
  {
    ScopedFmt f(4);
    // With the global code at 4, the call with code 2 writes what code 6 writes above.
    EXPECT_EQ(str(toCharPtr(d, 2)), "05/03/07");
  }
  // Null and highest come back as the marker pointers, not as text; as String they are the null
  // and highest strings.
  EXPECT_EQ(str(toCharPtr(Date())), "<null>");
  EXPECT_EQ(str(toCharPtr(toDate(kHigh))), "<high>");
  EXPECT_TRUE(toString(Date()).isNull());
  EXPECT_TRUE(toString(toDate(kHigh)).isHighest());
  // A year below 1000 keeps four digits, so it never reads as a short year.
  EXPECT_EQ(str(toCharPtr(Date(1, 2, 84), 4)), "01/02/0084");
}

TEST(DateText, ReaderWithCenturyWrap) {
  NationalSettings defaults("");  // month names are looked up for letters
  // With pivot 2050, a two-digit year takes the latest year ending in those digits that is not
  // after 2050: 49 → 2049, 50 → 2050, 51 → 1951.
  ScopedWrap wrap("2050");
  // Rows cover slash forms and packed forms of eight and six digits, the month-first flag,
  // surrounding blanks and a negative year; rejections cover an impossible day, missing or extra
  // digits, letters inside a number, and empty text.
  struct Case {
    char const* text;
    bool monthFirst;
    int32_t d, m, y;  // d == 0: null
  } const cases[] = {
      {"01/02/49", false, 1, 2, 2049}, {"01/02/51", false, 1, 2, 1951},  {"01/02/50", false, 1, 2, 2050},
      {"1/2/1984", false, 1, 2, 1984}, {"01/02/49", true, 2, 1, 2049},   {"01021984", false, 1, 2, 1984},
      {"010284", false, 1, 2, 1984},   {"12311999", true, 31, 12, 1999}, {" 05/03/2007 ", false, 5, 3, 2007},
      {"1/2/-44", false, 1, 2, -44},   {"30/02/2000", false, 0, 0, 0},   {"01/02", false, 0, 0, 0},
      {"1x/02/2000", false, 0, 0, 0},  {"01/02/20a0", false, 0, 0, 0},   {"123/02/2000", false, 0, 0, 0},
      {"0102", false, 0, 0, 0},        {"garbage", false, 0, 0, 0},      {"", false, 0, 0, 0},
  };
  for (auto const& c : cases) {
    Date expect = c.d ? Date(c.d, c.m, c.y) : Date();
    // _str_to_date returns the raw value, so null and highest compare as kNull and kHigh.
    EXPECT_EQ(_str_to_date(c.text, c.monthFirst), expect.value()) << c.text << " " << c.monthFirst;
  }
  EXPECT_EQ(_str_to_date(kHighPtr, false), kHigh);
  EXPECT_EQ(_str_to_date(nullptr, false), kNull);
  EXPECT_EQ(toDate(String("01/02/51")), Date(1, 2, 1951));
  {
    // Pivot 1999 puts every two-digit year in 1900..1999, so 00 is 1900, not 2000.
    ScopedWrap wrap2("1999");
    EXPECT_EQ(Date("01/02/99"), Date(1, 2, 1999));
    EXPECT_EQ(Date("01/02/00"), Date(1, 2, 1900));
  }
  {
    // Without CENTURY_WRAP the pivot is this year plus 20.
    ScopedWrap unset(nullptr);
    int32_t pivot = Date::today().year() + 20;
    EXPECT_EQ(_centuryWrap(), pivot);
    int yy = pivot % 100;
    char text[16];
    snprintf(text, sizeof text, "01/01/%02d", yy);
    // The last two digits of the pivot year read as the pivot itself, the top of its hundred-year
    // window.
    EXPECT_EQ(Date(text).year(), pivot);
  }
}

TEST(DateText, WhatIsWrittenReadsBackInTheSameOrder) {
  NationalSettings spanish(dates_test::kSpanishConfig);
  ScopedWrap wrap("2050");
  std::mt19937 rng(7);
  // With pivot 2050 every date from 1951 to 2050 reads back from its two-digit year, so short-year
  // formats round-trip too.
  std::uniform_int_distribution<int32_t> days(Date(1, 1, 1951).value(), Date(31, 12, 2050).value());
  // Every format without weekday names, month first or not, with or without
  // separators, short or full year, numbers or month names.
  for (int32_t fmt = 0; fmt < 128; ++fmt) {
    // Codes 8 and 16 write a weekday name in place of the day number, so such text cannot give the
    // date back.
    if (fmt & (8 | 16)) continue;
    ScopedFmt f(fmt);
    for (int i = 0; i < 50; ++i) {
      Date d = toDate(days(rng));
      // Without a code, toCharPtr uses the scoped global code, and Date(text) reads with the same
      // setting, month order included.
      char const* text = toCharPtr(d);
      ASSERT_EQ(Date(text), d) << "fmt " << fmt << " text " << text;
    }
  }
  // Month names are found whatever their case.
  EXPECT_EQ(_str_to_date("05/marzo/2007", false), Date(5, 3, 2007).value());
  // A month name settles which field is the month, so 'Mar/05/2007' reads as 5 March even though
  // monthFirst is false.
  EXPECT_EQ(_str_to_date("Mar/05/2007", false), Date(5, 3, 2007).value());
  // Letters that match no month name make the text null.
  EXPECT_EQ(_str_to_date("05/XYZ/2007", false), kNull);
}

TEST(TimeText, ReaderAndWriter) {
  // Fields are carried, not range-checked: 12:60 becomes 13:00, 99:00 is 99 hours and 009075 is 90
  // minutes plus 75 seconds; a day count before a blank or dash adds whole days, while two or
  // three digits alone, a fourth field or stray letters give null.
  struct Case {
    char const* text;
    int32_t value;
  } const cases[] = {
      {"12:30", 45000},
      {"1230", 45000},
      {"12:30:15", 45015},
      {"123015", 45015},
      {"8:05", 29100},
      {"0001 12:30:00", 86400 + 45000},
      {"0002-123000", 2 * 86400 + 45000},
      {"99:00", 99 * 3600},
      {"12:60", 13 * 3600},
      {"12", kNull},
      {"12:30:15:01", kNull},
      {"1230x", kNull},
      {"ab:cd", kNull},
      {"12:", kNull},
      {"123", kNull},
      {"", kNull},
      {"abcd 12:30:00", kNull},
      {"009075", 90 * 60 + 75},
  };
  for (auto const& c : cases) EXPECT_EQ(_str_to_time(c.text), c.value) << c.text;
  EXPECT_EQ(_str_to_time(nullptr), kNull);
  EXPECT_EQ(_str_to_time(kHighPtr), kHigh);
  EXPECT_TRUE(Time("not a time").isNull());
  EXPECT_EQ(toTime(String("08:30")).value(), 8 * 3600 + 1800);

  Time t(9, 5, 7);
  // Without flags the writer gives hhmm; Colons adds separators and Seconds appends the seconds.
  EXPECT_EQ(str(toCharPtr(t)), "0905");
  EXPECT_EQ(str(toCharPtr(t, Time::Colons)), "09:05");
  EXPECT_EQ(str(toCharPtr(t, Time::Colons | Time::Seconds)), "09:05:07");
  EXPECT_EQ(str(toCharPtr(t, Time::Seconds)), "090507");
  EXPECT_EQ(str(toCharPtr(Time())), "<null>");
  EXPECT_EQ(str(toCharPtr(toTime(kHigh))), "<high>");
  // What is written reads back.
  Time back(toCharPtr(t, Time::Colons | Time::Seconds));
  EXPECT_EQ(back, t);
}

// ----------------------------------------------------------- mask form

TEST(DateMask, CodesCaseAndLiterals) {
  NationalSettings spanish(dates_test::kSpanishConfig);
  Date d(1, 1, 1984);
  // Name codes take the case of the mask: "Day" capitalises, "day" lowers and "DAY" upper-cases;
  // DN drops the leading zero; a backslash makes the next character literal, and time codes stay
  // literal text in a Date mask.
  struct Case {
    char const* mask;
    char const* text;
  } const dateCases[] = {
      {"Day DD-Mon-YYYY", "Domingo 01-Ene-1984"},
      {"day dd-mon-yyyy", "domingo 01-ene-1984"},
      {"DAY, DN MONTH YY", "DOMINGO, 1 ENERO 84"},
      {"YYYYYY QUART DDD YDAY WNUM", "001984 1 00000 000 000"},
      {"\\DD=DD \\\\", "DD=01 \\"},
      {"HH:MI", "HH:MI"},  // time codes need a time
      {"Dy", "Dom"},
      {"", ""},
  };
  for (auto const& c : dateCases) EXPECT_EQ(str(d.format(c.mask)), c.text) << c.mask;
  // The national letter of Saturday follows the case rules too.
  EXPECT_EQ(str(Date(7, 1, 1984).format("day")),
            "s\xE1"
            "bado");
  EXPECT_EQ(str(Date(7, 1, 1984).format("Day")),
            "S\xE1"
            "bado");
  EXPECT_EQ(str(Date(7, 1, 1984).format(String("DAY"))),
            "S\xC1"
            "BADO");

  // 15.8.2024 is day 14837 (40 years with 10 leap days, plus 227), so SSS gives 14837·86400 +
  // 47109 = 1281963909; MIN and HHH divide that total by 60 and by 3600.
  Time t = toTime(Date(15, 8, 2024)) + Time(13, 5, 9);
  struct Case const timeCases[] = {
      {"YYYY-MM-DD HH:MI:SS", "2024-08-15 13:05:09"},
      {"H12:MI AM", "01:05 PM"},
      {"h12 am", "01 pm"},
      {"H12 Am", "01 Pm"},
      {"SSS", "1281963909"},
      {"MIN HHH", "21366065 356101"},
  };
  // AM and PM follow the case of the marker in the mask, as "am", "Am" and "AM" show.
  for (auto const& c : timeCases) EXPECT_EQ(str(t.format(c.mask)), c.text) << c.mask;
  // The twelve-hour clock: midnight and noon are 12.
  EXPECT_EQ(str(toTime(Date(1, 1, 1984)).format("H12 AM")), "12 AM");
  EXPECT_EQ(str(Time(12, 0, 0).format("H12 AM")), "12 PM");
  EXPECT_EQ(str(Time(11, 59, 0).format("H12 AM")), "11 AM");
  // Null and highest give the marker pointers, whatever the mask.
  EXPECT_EQ(str(Date().format("DD")), "<null>");
  EXPECT_EQ(str(toDate(kHigh).format("DD")), "<high>");
  EXPECT_EQ(str(Time().format("HH")), "<null>");
  EXPECT_EQ(str(toTime(kHigh).format("HH")), "<high>");
}

TEST(DateMask, OutputNeverPassesItsBuffer) {
  std::string longName(1000, 'N');
  // The settings follow the layout of kSpanishConfig: three lines, then seven day names and twelve
  // month names, here each 1000 characters long.
  std::string config = ",\n.\ninter\n";
  for (int i = 0; i < 7; ++i) config += longName + "\n";
  for (int i = 0; i < 12; ++i) config += longName + "\n";
  NationalSettings huge(config);
  std::string mask;
  // 1200 codes of six characters each would write 7200 characters; output stops at 255.
  for (int i = 0; i < 200; ++i) mask += "YYYYYY";
  char const* a = Date(1, 1, 1984).format(mask.c_str());
  EXPECT_EQ(strlen(a), 255u);
  // Truncation keeps the start, here "001984" twice.
  EXPECT_EQ(std::string(a, 12), "001984001984");
  char const* b = Date(1, 1, 1984).format("MONTH DAY");
  EXPECT_EQ(strlen(b), 255u);
  // Name codes in the writer are cut at the same length.
  char const* c = toCharPtr(Date(1, 1, 1984), Date::FullDayName | Date::FullMonthName);
  EXPECT_EQ(strlen(c), 255u);
  // A Time mask with seconds appended is limited in the same way.
  char const* e = (toTime(Date(1, 1, 1984)) + 1).format((mask + "SSSSSS").c_str());
  EXPECT_EQ(strlen(e), 255u);
}

// -------------------------------------------------------- stored forms

TEST(DateStored, GoldenBytes) {
  struct Case {
    int32_t value;
    char const* hex;
  } const cases[] = {
      {kNull, "00000000"}, {kHigh, "FFFFFFFF"}, {0, "80000000"},
      {-1, "7FFFFFFF"},    {1, "80000001"},     {-146540, "7FFDC394"},
  };
  for (auto const& c : cases) {
    // Date and Time share a four-byte form, the value with its sign bit flipped and most
    // significant byte first: kNull becomes 00000000, 0 becomes 80000000, and -146540 becomes
    // 80000000 − 23C6C = 7FFDC394.
    EXPECT_EQ(storedHex(toDate(c.value), 4), c.hex) << c.value;
    EXPECT_EQ(storedHex(toTime(c.value), 4), c.hex) << c.value;
    char buf[4];
    char* p = buf;
    toDate(c.value).store(p);
    char const* q = buf;
    Date d;
    d.load(q);
    EXPECT_EQ(d.value(), c.value);
    // load advances the read pointer past exactly four bytes.
    EXPECT_EQ(q, buf + 4);
  }
  EXPECT_EQ(Date::storeLength(), 4);
  EXPECT_EQ(Time::storeLength(), 4);
}

TEST(DateStored, ShortDateGoldenBytes) {
  // The short form holds the value plus 32768 in two bytes: -32767..32765 keep their value, 0000
  // is null and takes everything from -32768 down, and FFFE is highest and takes everything from
  // 32766 up.
  struct Case {
    int32_t value;
    char const* hex;
    int32_t loaded;
  } const cases[] = {
      {kNull, "0000", kNull}, {-40000, "0000", kNull}, {-32768, "0000", kNull}, {-32767, "0001", -32767},
      {-1, "7FFF", -1},       {0, "8000", 0},          {1, "8001", 1},          {32765, "FFFD", 32765},
      {32766, "FFFE", kHigh}, {40000, "FFFE", kHigh},  {kHigh, "FFFE", kHigh},
  };
  for (auto const& c : cases) {
    char buf[2];
    char* p = buf;
    toDate(c.value).storeShort(p);
    EXPECT_EQ(p, buf + 2);
    EXPECT_EQ(hex(buf, 2), c.hex) << c.value;
    char const* q = buf;
    EXPECT_EQ(Date().loadShort(q).value(), c.loaded) << c.value;
  }
  EXPECT_TRUE(Date(int16_t(-32768)).isNull());
  EXPECT_TRUE(Date(int16_t(32766)).isHigh());
  EXPECT_EQ(Date(int16_t(-5)).value(), -5);
  EXPECT_EQ(Date(int16_t(32767)).value(), 32767);  // only 32766 stands for highest
}

TEST(DateStored, ShortTimeGoldenBytesKeepHighestApart) {
  // Only the time of day is kept, in two-second units plus one: 08:30:00 is 30600 s and 30600/2 +
  // 1 = 15301 = 3BC5; 23:59:58 and 23:59:59 both give A8C0, leaving A8C1 for highest, and the 3
  // days of Time(3, 0, 0, 10) are dropped.
  struct Case {
    Time t;
    char const* hex;
    int32_t loaded;
  } const cases[] = {
      {Time(), "0000", kNull},         {Time(0, 0, 0), "0001", 0},        {Time(0, 0, 1), "0001", 0},
      {Time(8, 30, 0), "3BC5", 30600}, {Time(23, 59, 58), "A8C0", 86398}, {Time(23, 59, 59), "A8C0", 86398},
      {toTime(kHigh), "A8C1", kHigh},  {toTime(-2), "A8C0", 86398},  // the time of day of a time before 1984
      {Time(3, 0, 0, 10), "0006", 10},
  };
  for (auto const& c : cases) {
    char buf[2];
    char* p = buf;
    c.t.storeShort(p);
    EXPECT_EQ(p, buf + 2);
    EXPECT_EQ(hex(buf, 2), c.hex) << c.t.value();
    char const* q = buf;
    EXPECT_EQ(Time().loadShort(q).value(), c.loaded) << c.t.value();
  }
}

TEST(DateStored, ByteOrderIsValueOrder) {
  std::mt19937 rng(42);
  std::uniform_int_distribution<int32_t> any(INT32_MIN, INT32_MAX);
  std::uniform_int_distribution<int32_t> shortDays(-40000, 40000);
  std::uniform_int_distribution<int32_t> dayTimes(0, 86399);
  auto sign = [](int v) { return (v > 0) - (v < 0); };
  for (int i = 0; i < 20000; ++i) {
    // One pair in ten is equal, so a zero from memcmp is checked too.
    int32_t a = any(rng), b = i % 10 == 0 ? a : any(rng);
    char sa[4], sb[4];
    char *pa = sa, *pb = sb;
    toDate(a).store(pa);
    toDate(b).store(pb);
    // memcmp on the stored bytes must order like cmp, so stored records sort by plain byte
    // comparison.
    ASSERT_EQ(sign(memcmp(sa, sb, 4)), toDate(a).cmp(toDate(b))) << a << " " << b;
    pa = sa;
    pb = sb;
    toTime(a).store(pa);
    toTime(b).store(pb);
    ASSERT_EQ(sign(memcmp(sa, sb, 4)), toTime(a).cmp(toTime(b))) << a << " " << b;

    // Short dates: the order of the values limited to the short range.
    int32_t c = shortDays(rng), d = shortDays(rng);
    // Mirrors the short-date clamp: below -32767 to null, above 32766 to highest.
    auto limit = [](int32_t v) { return v < -32767 ? -32768 : v > 32766 ? 32766 : v; };
    pa = sa;
    pb = sb;
    toDate(c).storeShort(pa);
    toDate(d).storeShort(pb);
    ASSERT_EQ(sign(memcmp(sa, sb, 2)), sign(limit(c) - limit(d))) << c << " " << d;

    // Short times: the order of the times of day in two-second units.
    int32_t e = dayTimes(rng), f = dayTimes(rng);
    pa = sa;
    pb = sb;
    toTime(e).storeShort(pa);
    toTime(f).storeShort(pb);
    // Times in the same two-second unit store alike, so the order is compared on e/2.
    ASSERT_EQ(sign(memcmp(sa, sb, 2)), sign(e / 2 - f / 2)) << e << " " << f;
  }
}

TEST(DateStored, StreamFormIsThePlainValue) {
  TempDir dir;
  std::string path = dir.file("dates.bin");
  FILE* f = fopen(path.c_str(), "w+b");
  ASSERT_NE(f, nullptr);
  Date(2, 1, 1984).store(f);
  Time(0, 0, 0, 2).store(f);
  Date().store(f);
  rewind(f);
  unsigned char bytes[12];
  ASSERT_EQ(fread(bytes, 1, 12, f), 12u);
  // The stream form is the plain 32-bit value, most significant byte first, without the sign flip
  // of the buffer form: 1 is 00000001, 2 is 00000002 and null is INT32_MIN, 80000000.
  EXPECT_EQ(hex(reinterpret_cast<char*>(bytes), 12), "000000010000000280000000");
  rewind(f);
  Date d;
  Time t;
  // n starts non-null, so loading the null value must overwrite it.
  Date n = Date(1, 1, 1984);
  d.load(f);
  t.load(f);
  n.load(f);
  fclose(f);
  EXPECT_EQ(d, Date(2, 1, 1984));
  EXPECT_EQ(t.value(), 2);
  EXPECT_TRUE(n.isNull());
}
