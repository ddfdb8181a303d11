// Rules as zql meets them on a schema compiled by ddlc: a record kept by
// `ddlc -f` though it breaks a rule made after it is changed in its other
// fields; an enumerated field takes its items' names, and a value that is
// no item is refused naming the enumeration and its items; a reference
// that finds no record names the key it looked for.
#include "DiffData.h"

#include "ChildRun.h"
#include "ZqlLines.h"

using namespace qetest;
using namespace zqltest;

namespace {

char const* const kLibrary =
    "schema lib;\n"
    "enum bstate (shelf, lent, lost);\n"
    "table book (bookno int primary key, title char(20), state bstate);\n"
    "table loan (loanno int primary key, bookno int, back date, days int >= 0, note char(10));\n";

class ZqlRules : public EngineFixture {
protected:
  void SetUp() override {
    EngineFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(ddlc(kLibrary, "-k").status, 0);
  }

  // ddlc with option `option` on `source`, as lib.sc.
  zftest::RunResult ddlc(std::string const& source, std::string const& option) {
    dir_->write("lib.sc", source);
    zftest::RunResult r = zftest::runProgram(
        {"/bin/sh", "-c",
         "cd '" + dir_->path() + "' && exec '" + zftest::binPath("ddlc") + "' -b " + option + " lib.sc"},
        "", {}, 120);
    EXPECT_TRUE(r.status == 0 || option != "-k") << r.out << r.err;
    return r;
  }

  // One run of zql on schema lib: what it prints and its errors (without
  // the banner).
  std::pair<std::string, std::string> zql(std::string const& script) {
    zftest::RunResult r =
        zftest::runProgram({zftest::binPath("zql"), "-delimited", "-command", "database lib; " + script}, "",
                           {{"LC_ALL", "C.UTF-8"}}, 120);
    EXPECT_EQ(r.status, 0) << r.err;
    return {r.out, errors(r.err)};
  }
};

TEST_F(ZqlRules, AKeptRecordChangesInItsOtherFields) {
  auto [out, err] =
      zql("insert into book (bookno, title) values (1, 'one');"
          "insert into loan (loanno, bookno, days) values (10, 1, 12);"
          "insert into loan (loanno, bookno, days) values (11, 9, 40);");
  ASSERT_EQ(err, "");
  std::string strict = kLibrary;
  strict.replace(strict.find("back date"), 9, "back date not null");
  strict.replace(strict.find("days int >= 0"), 13, "days int between 0 and 30");
  strict.replace(strict.find("loanno int primary key, bookno int"), 34, "loanno int primary key, bookno int in book");
  zftest::RunResult m = ddlc(strict, "-m");
  EXPECT_EQ(m.status, 255) << m.err;
  ASSERT_EQ(ddlc(strict, "-f").status, 0);

  std::tie(out, err) =
      zql("update loan set note = 'seen' where loanno in (10, 11);"
          "select loanno, note from loan order by loanno;");
  EXPECT_EQ(err, "");
  EXPECT_EQ(out, "10|seen\n11|seen\n");
  // A value set now is held to the rule.
  std::tie(out, err) = zql("update loan set days = 41 where loanno = 11;");
  EXPECT_NE(err.find("Field days does not pass its check."), std::string::npos) << err;
  std::tie(out, err) = zql("update loan set bookno = 8 where loanno = 10;");
  EXPECT_NE(err.find("Field bookno names a record that table book does not hold: none has the key 8."),
            std::string::npos)
      << err;
  std::tie(out, err) = zql("update loan set back = NULL, note = 'again' where loanno = 10;");
  EXPECT_EQ(err, "");
}

TEST_F(ZqlRules, AnEnumeratedFieldTakesItsItemsNames) {
  auto [out, err] =
      zql("insert into book (bookno, title, state) values (1, 'one', 'lent');"
          "insert into book (bookno, title, state) values (2, 'two', 2);"
          "update book set state = 'Shelf' where bookno = 2;"
          "insert into book (bookno, title, state) values (3, 'three', '2');"
          "select bookno, state from book order by bookno;");
  EXPECT_EQ(err, "");
  EXPECT_EQ(out, "1|1\n2|0\n3|2\n");
  std::tie(out, err) = zql("update book set state = 'gone' where bookno = 1;");
  EXPECT_NE(err.find("the value for state is no item of enumeration bstate: its items are shelf = 0, lent = 1, "
                     "lost = 2"),
            std::string::npos)
      << err;
  // A number, or a text that reads as one, is held to the items' values.
  for (char const* seven : {"7", "'7'"}) {
    std::tie(out, err) = zql(std::string("update book set state = ") + seven + " where bookno = 1;");
    EXPECT_NE(err.find("Field state holds no item of enumeration bstate: its items are shelf = 0, lent = 1, lost = 2."),
              std::string::npos)
        << seven << ": " << err;
  }
  std::tie(out, err) = zql("select state from book where bookno = 1;");
  EXPECT_EQ(out, "1\n");
}

}  // namespace
