// The query text cut into steps, its string literals rewritten.
#include "Rewrite.h"

#include <gtest/gtest.h>

using qengine::splitSteps;
using qengine::Step;

namespace {

std::vector<Step> steps(std::string const& text) {
  std::vector<Step> out;
  std::string err;
  EXPECT_TRUE(splitSteps(text, out, err)) << err;
  return out;
}

TEST(Rewrite, DoubleQuotedStringsBecomeLiteralsAndStatementsSplitAtSemicolons) {
  struct Case {
    char const* in;
    std::vector<std::string> out;
  } const cases[] = {
      {"select \"a\"", {"select 'a'"}},
      {"select \"it's\";", {"select 'it''s';"}},
      {"select \"say \"\"hi\"\"\"", {"select 'say \"hi\"'"}},
      {"select 'kept;' ; select 2;", {"select 'kept;' ;", " select 2;"}},
      {"select [a;b], `c;d` from t", {"select [a;b], `c;d` from t"}},
      {"select 1 -- a; comment\n; /* x; */ select 2", {"select 1 -- a; comment\n;", " /* x; */ select 2"}},
      {";;  ; ", {}},
      {"-- only a comment", {}},
  };
  for (Case const& c : cases) {
    std::vector<Step> s = steps(c.in);
    ASSERT_EQ(s.size(), c.out.size()) << c.in;
    for (size_t i = 0; i < s.size(); ++i) {
      EXPECT_EQ(s[i].kind, Step::kSql) << c.in;
      EXPECT_EQ(s[i].text, c.out[i]) << c.in;
    }
  }
}

TEST(Rewrite, DatabaseChoosesASchemaInAnyCase) {
  std::vector<Step> s = steps("database shop; SELECT 1; Database [my schema] ; DATABASE \"x\"");
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(s[0].kind, Step::kDatabase);
  EXPECT_EQ(s[0].text, "shop");
  EXPECT_EQ(s[1].kind, Step::kSql);
  EXPECT_EQ(s[2].text, "my schema");
  EXPECT_EQ(s[3].text, "x");
}

TEST(Rewrite, UnclosedTextsAndABadDatabaseAreRefused) {
  for (char const* bad :
       {"select \"open", "select 'open", "select [open", "select /* open", "DATABASE;", "DATABASE a b;"}) {
    std::vector<Step> out;
    std::string err;
    EXPECT_FALSE(splitSteps(bad, out, err)) << bad;
    EXPECT_FALSE(err.empty()) << bad;
  }
}

}  // namespace
