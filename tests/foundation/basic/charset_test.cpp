// The stored character set at the user's edge: which locales are UTF-8,
// texts taken in (decoded, passed as they are, or refused whole at the
// first character beyond the set) and given out.
#include <zfound/Charset.h>

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace {

TEST(Charset, TheLocaleIsUtf8WhenItsFirstSetVariableSaysSo) {
  struct Case {
    char const *all, *ctype, *lang;
    bool utf8;
  } const cases[] = {
      {"C.UTF-8", nullptr, nullptr, true},          {nullptr, "de_DE.utf8", nullptr, true},
      {nullptr, nullptr, "es_ES.UTF-8@euro", true}, {"C", nullptr, "en_US.UTF-8", false},  // LC_ALL decides
      {"", "fr_FR.ISO-8859-1", "C.UTF-8", false},  // an empty one is passed over
      {nullptr, nullptr, "POSIX", false},           {nullptr, nullptr, nullptr, false},
  };
  for (Case const& c : cases) {
    zftest::ScopedEnv all("LC_ALL", c.all ? c.all : "", c.all == nullptr);
    zftest::ScopedEnv ctype("LC_CTYPE", c.ctype ? c.ctype : "", c.ctype == nullptr);
    zftest::ScopedEnv lang("LANG", c.lang ? c.lang : "", c.lang == nullptr);
    EXPECT_EQ(zfcharset::localeUtf8(), c.utf8)
        << (c.all ? c.all : "-") << " " << (c.ctype ? c.ctype : "-") << " " << (c.lang ? c.lang : "-");
  }
}

TEST(Charset, TextIsTakenInWholeOrRefusedAtItsFirstCharacterBeyondTheSet) {
  struct Case {
    char const* in;
    bool ok;
    char const* out;  // when taken
    char32_t bad;     // when refused
    size_t at;
  } const cases[] = {
      {"select 1;", true, "select 1;", 0, 0},
      {"Gr\xc3\xb6\xc3\x9f"
       "e",
       true,
       "Gr\xf6\xdf"
       "e",
       0, 0},
      {"caf\xe9", true, "caf\xe9", 0, 0},  // not UTF-8: Latin-1 already
      {"a\n\xe4\xb8\xad", false, nullptr, 0x4E2D, 2},
      {"\xc3\xa9 \xf0\x9f\x98\x80", false, nullptr, 0x1F600, 3},
  };
  zftest::ScopedEnv all("LC_ALL", "C.UTF-8");
  for (Case const& c : cases) {
    std::string out = "untouched";
    char32_t bad = 0;
    size_t at = 99;
    EXPECT_EQ(zfcharset::fromLocale(c.in, out, bad, at), c.ok) << c.in;
    if (c.ok) {
      EXPECT_EQ(out, c.out) << c.in;
    } else {
      EXPECT_EQ(out, "untouched") << "nothing is taken in part";
      EXPECT_EQ(bad, c.bad) << c.in;
      EXPECT_EQ(at, c.at) << c.in;
    }
  }
  EXPECT_EQ(zfcharset::toLocale("Gr\xf6\xdf"
                                "e"),
            "Gr\xc3\xb6\xc3\x9f"
            "e");
  EXPECT_EQ(zfcharset::describe(0x4E2D), "U+4E2D");
  // Under another locale the bytes pass as they are, both ways.
  zftest::ScopedEnv c("LC_ALL", "C");
  std::string out;
  char32_t bad = 0;
  size_t at = 0;
  EXPECT_TRUE(zfcharset::fromLocale("\xe4\xb8\xad", out, bad, at));
  EXPECT_EQ(out, "\xe4\xb8\xad");
  EXPECT_EQ(zfcharset::toLocale("\xf6"), "\xf6");
}

}  // namespace
