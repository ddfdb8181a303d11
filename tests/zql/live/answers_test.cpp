// The answers of the query tool and the engine against a schema compiled by
// ddlc, statement by statement, as a user loading a small application meets
// them: every expected line was written from the SQLite shell's answer on
// the same data (a native file with the same defaults, checks and unique
// keys), except where the engine's documented language differs (the
// comments say so); an expected failure is its whole message. The
// cases run in order on one server and engine, each a run of zql.
#include "DiffData.h"

#include "ChildRun.h"
#include "ZqlLines.h"

#include <algorithm>
#include <span>
#include <sstream>

using namespace qetest;
using namespace zqltest;

namespace {

// Fields of every kind: defaults of each form, a range, a relation and a
// value list on optional fields, numbers of several widths, the three float
// kinds, and a unique index beside the primary key.
char const* const kSchema =
    "schema ans;\n"
    "table book (\n"
    "  id int primary key,\n"
    "  title char(20) not null,\n"
    "  code char(2) default \"yy\",\n"
    "  qty int default 7,\n"
    "  added date default today,\n"
    "  inprint bool default true,\n"
    "  pubyear int between 1450 and 2100,\n"
    "  fee num(5,2) check (this >= 0 and this <= 500),\n"
    "  lang char(2) in (\"en\", \"fr\", \"de\"),\n"
    "  price num(7,2),\n"
    "  big num(9,2),\n"
    "  small num(6,2),\n"
    "  f float,\n"
    "  r real,\n"
    "  d double precision,\n"
    "  tiny tinyint,\n"
    "  isbn char(13),\n"
    "  shelf char(3) not null default \"a1\",\n"
    "  at time\n"
    ") unique index byisbn (isbn not null);\n"
    "table a (k int primary key, v int);\n"
    "table b (k int primary key, v int);\n"
    "table u (k int primary key, w int between 100 and 199) unique index byw (w);\n"
    "table t (id int primary key, n int, d num(7,2), f float, day date, ok bool);\n"
    "table money (id int primary key, m num(8,2));\n"
    "table r6 (id int primary key, amt num(8,2), big bigint);\n"
    "table w (id int primary key, n9 num(9,2), n15 num(15,4), n16 num(16,4), n18 num(18,4), n28 num(28,4),\n"
    "  m28 num(28,4));\n";

// One run of zql: its script, the lines it prints (delimited), and the
// whole of the error it reports after "Error --command, line N: " ("" for
// none).
struct Case {
  char const* script;
  char const* out;
  char const* err;
  int line = 1;               // the line where the failed statement begins
  char const* warnings = "";  // the lines "Warning ..." zql prints
};

class Answers : public EngineFixture {
protected:
  void SetUp() override {
    EngineFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    dir_->write("ans.sc", kSchema);
    // -k: the checkpoint lists the schema where the engine finds it.
    zftest::RunResult r = zftest::runProgram(
        {"/bin/sh", "-c", "cd '" + dir_->path() + "' && exec '" + zftest::binPath("ddlc") + "' -b -k ans.sc"}, "", {},
        120);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }

  zftest::RunResult zql(std::vector<std::string> args, std::string const& input = "") {
    args.insert(args.begin(), zftest::binPath("zql"));
    // The statements and expected rows are written in UTF-8: zql reads and
    // prints in the locale's set, so the test names it.
    return zftest::runProgram(args, input, {{"LC_ALL", "C.UTF-8"}}, 120);
  }

  // Runs each case as a run of zql on the schema, and compares what it
  // prints whole and its error (of line 1).
  void expectWhole(std::span<Case const> cases) {
    for (Case const& c : cases) {
      SCOPED_TRACE(c.script);
      zftest::RunResult r = zql({"-delimited", "-command", std::string("database ans; ") + c.script});
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(errors(r.err), *c.err ? "Error --command, line 1: " + std::string(c.err) + "\n" : std::string());
      EXPECT_EQ(r.out, c.out);
    }
  }
};

// The warning of a computed number of more than 15 digits.
#define LOST_DIGITS "Warning a computed number has more than 15 significant digits: its last digits are lost\n"

TEST_F(Answers, EachStatementGivesTheAnswerOfTheSqliteShell) {
  Case const cases[] = {
      // Float, real and double precision columns whole.
      {"insert into book (id, title, f, r, d) values (1, 'one', 123.456, -0.000123, 1234.5);"
       "select id, f, r, d from book where id = 1;",
       "1|123.456|-0.000123|1234.5\n", ""},
      // Computed columns whatever their width.
      {"select 1234567 as n; select 1 as x union all select 123456789 union all select 5000000000;",
       "1234567\n1\n123456789\n5000000000\n", ""},
      // Fields an INSERT does not name take their defaults; one named NULL
      // is null.
      {"insert into book (id, title) values (2, 'two'); insert into book (id, title, code) values (3, 'three', NULL);"
       "select id, code, qty, added = date('now'), inprint, pubyear, fee, lang from book where id in (2, 3) "
       "order by id;",
       "2|yy|7|1|1|||\n3||7|1|1|||\n", ""},
      // A check limits the values given: an absent value passes it.
      {"insert into book (id, title, fee, pubyear, lang) values (4, 'four', 12.5, 1999, 'fr');"
       "insert into book (id, title, lang) values (5, 'five', NULL);"
       "select id, fee, pubyear, lang from book where id in (4, 5) order by id;",
       "4|12.5|1999|fr\n5|||\n", ""},
      {"insert into book (id, title, pubyear) values (30, 'x', 1300);", "",
       "Schema ans, table book: the record is not written: Field pubyear does not pass its check. (the statement's "
       "changes were rolled back)"},
      {"insert into book (id, title, fee) values (30, 'x', 600);", "",
       "Schema ans, table book: the record is not written: Field fee does not pass its check. (the statement's changes "
       "were rolled back)"},
      {"insert into book (id, title, lang) values (30, 'x', 'es');", "",
       "Schema ans, table book: the record is not written: Field lang holds a value that its list does not allow. (the "
       "statement's changes were rolled back)"},
      // Conflict clauses on the table's unique indexes.
      {"insert or ignore into book (id, title) values (1, 'dup'); select id, title, f from book where id = 1;",
       "1|one|123.456\n", ""},
      {"insert or replace into book (id, title) values (1, 'uno'); select id, title, f from book where id = 1;",
       "1|uno|\n", ""},
      {"insert into book (id, title) values (1, 'again');", "",
       "Duplicated key in index primary of ans.book: 1 (the statement's changes were rolled back)"},
      {"insert into a (k, v) values (1, 1); insert or fail into a (k, v) values (1000, 1), (1, 1), (1001, 1);", "",
       "Duplicated key in index primary of ans.a: 1 (the rows changed before it stay changed)"},
      {"select count(*) from a where k >= 1000;", "1\n", ""},
      {"insert or abort into a (k, v) values (2000, 1), (1, 1), (2001, 1);", "",
       "Duplicated key in index primary of ans.a: 1 (the statement's changes were rolled back)"},
      {"insert into a (k, v) values (2000, 1), (1, 1), (2001, 1);", "",
       "Duplicated key in index primary of ans.a: 1 (the statement's changes were rolled back)"},
      {"select count(*) from a where k >= 2000;", "0\n", ""},
      {"insert or ignore into a (k, v) values (2000, 1), (1, 1), (2001, 1); select count(*) from a where k >= 2000;",
       "2\n", ""},
      {"update book set isbn = '111' where id = 4; insert into book (id, title, isbn) values (8, 'eight', '222');"
       "update or replace book set isbn = '111' where id = 8; select id, isbn from book where id in (4, 8) order by "
       "id;",
       "8|111\n", ""},
      {"insert into book (id, title, isbn) values (9, 'nine', '111');", "",
       "Duplicated key in index byisbn of ans.book: 111 (the statement's changes were rolled back)"},
      {"update or ignore book set isbn = '222' where id = 2; select count(*) from book where isbn = '222';", "1\n", ""},
      // A null for a NOT NULL field is a constraint of the row: passed
      // over by OR IGNORE; OR REPLACE gives the field its default, or fails
      // as OR ABORT without one.
      {"update or ignore book set title = NULL where id = 2; select title from book where id = 2;", "two\n", ""},
      {"update or replace book set title = NULL where id = 2;", "",
       "field title may not be null (the statement's changes were rolled back)"},
      {"update book set shelf = 'b2' where id = 2; update or replace book set shelf = NULL where id = 2;"
       "select shelf from book where id = 2;",
       "a1\n", ""},
      {"insert into a (k, v) values (1, 5) on conflict (k) do update set v = 5;", "",
       "INSERT ... ON CONFLICT (an upsert) is not served: write INSERT OR REPLACE, INSERT OR IGNORE, or an UPDATE and "
       "an INSERT"},
      // Literals as written: a doubled quote is one, a backslash stays.
      {"insert into book (id, title) values (6, 'it''s'); select title from book where title = 'it''s';"
       "select 'C:\\dir\\', 'say \"hi\"', '', \"O\"\"Neil\";",
       "it's\nC:\\dir\\|say \"hi\"||O\"Neil\n", ""},
      // Digits of a number field: at most p - s before the point.
      {"insert into book (id, title, price, big, small) values (7, 'seven', 99999.99, 9999999.99, 9999.99);"
       "select price, big, small from book where id = 7;",
       "99999.99|9999999.99|9999.99\n", ""},
      {"insert into book (id, title, price) values (10, 'x', 123456.78);", "",
       "the value for price has 6 digits before the point: the field (7 digits, 2 decimals) holds at most 5, "
       "-99999.99 to 99999.99 (the statement's changes were rolled back)"},
      {"insert into book (id, title, big) values (10, 'x', 12345678.9);", "",
       "the value for big has 8 digits before the point: the field (9 digits, 2 decimals) holds at most 7, -9999999.99 "
       "to 9999999.99 (the statement's changes were rolled back)"},
      {"insert into book (id, title, small) values (10, 'x', 12345.67);", "",
       "the value for small has 5 digits before the point: the field (6 digits, 2 decimals) holds at most 4, -9999.99 "
       "to 9999.99 (the statement's changes were rolled back)"},
      // Refused before anything reached the database server: nothing was
      // changed, and nothing is said to stay made.
      {"insert into book (id, title, small) values (15, 'x', 123456);", "",
       "the value for small has 6 digits before the point: the field (6 digits, 2 decimals) holds at most 4, -9999.99 "
       "to 9999.99 (the statement's changes were rolled back)"},
      {"begin work; rollback work; select count(*) from a where k = 1;", "1\n", ""},
      // 128 and 129 new records of two tables in one transaction, as 257 of
      // one would be.
      {"begin work;"
       "insert into a (k, v) with recursive s(n) as (select 100 union all select n + 1 from s where n < 227) "
       "select n, n from s;"
       "insert into b (k, v) with recursive s(n) as (select 1 union all select n + 1 from s where n < 129) "
       "select n, n from s;"
       "commit work; select (select count(*) from a where k between 100 and 227), (select count(*) from b);",
       "128|129\n", ""},
      // OR REPLACE deletes rows the statement was still to change: they are
      // passed over.
      {"update or replace b set k = k + 1 where k <= 3; select k, v from b where k <= 5 order by k;", "2|1\n4|3\n5|5\n",
       ""},
      // The messages: where a statement does not compile (a line and column
      // of the whole script, "database ans; " before it), a value's bounds
      // counted in characters, and each form that is not served by its name.
      {"select * frm book;", "", "near \"frm\": syntax error (line 1, column 24)"},
      {"select id\nfrom book\nwhere id = = 1;", "", "near \"=\": syntax error (line 3, column 12)"},
      {"\n\ninsert into a (k, v)\n  values (1 2);", "", "near \"2\": syntax error (line 4, column 13)", 3},
      {"select * /* one\ntwo */ frm a;", "", "near \"frm\": syntax error (line 2, column 8)"},
      {"{ select * frm a }", "", "near \"frm\": syntax error (line 1, column 26)"},
      {"select 1;\n{ select *\n  frm a }", "1\n", "near \"frm\": syntax error (line 3, column 3)", 2},
      {"insert into book (id, title, added) values (11, 'x', '1850-01-01');", "",
       "the value for added is outside the dates a field holds: 1894-04-15 to 2073-09-15 (and 9999-12-31, the highest "
       "date) (the statement's changes were rolled back)"},
      {"insert into book (id, title, added) values (25, 'x', '1894-04-15'), (26, 'x', '2073-09-15'), "
       "(27, 'x', '9999-12-31'); select id, added from book where id between 25 and 27 order by id;",
       "25|1894-04-15\n26|2073-09-15\n27|9999-12-31\n", ""},
      {"insert into book (id, title, added) values (28, 'x', '1894-04-14');", "",
       "the value for added is outside the dates a field holds: 1894-04-15 to 2073-09-15 (and 9999-12-31, the highest "
       "date) (the statement's changes were rolled back)"},
      {"insert into book (id, title, added) values (28, 'x', '2073-09-16');", "",
       "the value for added is outside the dates a field holds: 1894-04-15 to 2073-09-15 (and 9999-12-31, the highest "
       "date) (the statement's changes were rolled back)"},
      // Times are kept in two-second steps.
      {"insert into book (id, title, at) values (40, 'x', '00:00:00'), (41, 'x', '23:59:58'), (42, 'x', '23:59:59');"
       "select id, at from book where id between 40 and 42 order by id;",
       "40|00:00:00\n41|23:59:58\n42|23:59:58\n", ""},
      {"insert into book (id, title, at) values (43, 'x', '24:00:00');", "",
       "the value for at is not a time 'HH:MM:SS' (the statement's changes were rolled back)"},
      {"insert into book (id, title, at) values (43, 'x', '23:60:00');", "",
       "the value for at is not a time 'HH:MM:SS' (the statement's changes were rolled back)"},
      {"insert into book (id, title, at) values (43, 'x', '23:59:60');", "",
       "the value for at is not a time 'HH:MM:SS' (the statement's changes were rolled back)"},
      {"insert into book (id, title) values (12, 'ééééééééééééééééééééééé');", "",
       "the value for title has 23 characters: the field holds at most 20 (the statement's changes were rolled back)"},
      // Each bound of a field taken at itself, and refused one past it.
      {"insert into book (id, title) values (14, '12345678901234567890'); select length(title) from book where id = "
       "14;",
       "20\n", ""},
      {"insert into book (id, title) values (15, '123456789012345678901');", "",
       "the value for title has 21 characters: the field holds at most 20 (the statement's changes were rolled back)"},
      // An integer field holds 32 bits less the null value.
      {"insert into book (id, title, tiny) values (16, 'x', 2147483647), (17, 'x', -2147483647);"
       "select id, tiny from book where id in (16, 17) order by id;",
       "16|2147483647\n17|-2147483647\n", ""},
      {"insert into book (id, title, tiny) values (18, 'x', 2147483648);", "",
       "the value for tiny is outside the whole numbers the field holds: -2147483647 to 2147483647 (the statement's "
       "changes were rolled back)"},
      {"insert into book (id, title, tiny) values (18, 'x', -2147483648);", "",
       "the value for tiny is outside the whole numbers the field holds: -2147483647 to 2147483647 (the statement's "
       "changes were rolled back)"},
      // A floating field's value reaches the database server as a decimal
      // number, which holds sizes from 1e-200 to below 1e196: one outside
      // them would be kept as 0, as the highest value or, a negative one,
      // as null. At 15 significant digits 9.999999999999999e195 is 1e196.
      {"insert into book (id, title, d) values (29, 'x', 9.9e195), (30, 'x', -1e-200), (31, 'x', 0);"
       "select id, d from book where id between 29 and 31 order by id;",
       "29|9.9e+195\n30|-1e-200\n31|0\n", ""},
      {"insert into book (id, title, d) values (32, 'x', 1e196);", "",
       "the value for d is outside the sizes of number the database server carries: 1e-200 to below 1e196 (the "
       "statement's changes were rolled back)"},
      {"insert into book (id, title, d) values (32, 'x', -1e-201);", "",
       "the value for d is outside the sizes of number the database server carries: 1e-200 to below 1e196 (the "
       "statement's changes were rolled back)"},
      {"insert into book (id, title, d) values (32, 'x', -1e196);", "",
       "the value for d is outside the sizes of number the database server carries: 1e-200 to below 1e196 (the "
       "statement's changes were rolled back)"},
      {"insert into book (id, title, d) values (32, 'x', 9.999999999999999e195);", "",
       "the value for d is outside the sizes of number the database server carries: 1e-200 to below 1e196 (the "
       "statement's changes were rolled back)"},
      // 1e50 and -1e50 are the images of the highest value and of null:
      // a computed real of 1e50 or an infinity is the highest value (a real
      // above 1e50 is a number), minus infinity null; a float column
      // refuses an infinity.
      // Reals past 15 digits, each warned of.
      {"select 1e50; select 2e50; select 9e999; select -9e999;",
       "(high value)\n200000000000000000000000000000000000000000000000000\n(high value)\n\n", "", 1,
       LOST_DIGITS LOST_DIGITS LOST_DIGITS LOST_DIGITS},
      {"insert into book (id, title, d) values (32, 'x', 9e999);", "",
       "the value for d is not a number (the statement's changes were rolled back)"},
      {"insert into book (id, title, pubyear) values (19, 'x', 1450), (20, 'x', 2100);"
       "select id, pubyear from book where id in (19, 20) order by id;",
       "19|1450\n20|2100\n", ""},
      {"insert into book (id, title, pubyear) values (21, 'x', 2101);", "",
       "Schema ans, table book: the record is not written: Field pubyear does not pass its check. (the statement's "
       "changes were rolled back)"},
      {"insert into book (id, title, fee) values (22, 'x', 500), (23, 'x', 0); select id, fee from book where id in "
       "(22, 23) order by id;",
       "22|500\n23|0\n", ""},
      {"insert into book (id, title, fee) values (24, 'x', 500.01);", "",
       "Schema ans, table book: the record is not written: Field fee does not pass its check. (the statement's changes "
       "were rolled back)"},
      {"insert into book (id, title, fee) values (24, 'x', -0.01);", "",
       "Schema ans, table book: the record is not written: Field fee does not pass its check. (the statement's changes "
       "were rolled back)"},
      // Stored text is in the system's 8-bit set: twelve accented letters
      // take twelve of the field's twenty places.
      {"insert into book (id, title) values (12, 'éééééééééééé'); select title from book where id = 12;",
       "éééééééééééé\n", ""},
      // The evaluator's functions count those characters too, whatever the
      // byte (° and ½ lie where UTF-8 continues a character).
      {"select length('é½'), substr('é½x', 2, 1), substr('°é½', -2), instr('x½y', 'y'), length(title) from book "
       "where id = 12;",
       "2|½|é½|3|12\n", ""},
      {"insert into book (id, title) values (14, '°°°°°°°°°°°°°°°°°°°°°°');", "",
       "the value for title has 22 characters: the field holds at most 20 (the statement's changes were rolled back)"},
      {"insert into book (id, title, tiny) values (13, 'x', 'abc');", "",
       "the value for tiny is not a whole number (the statement's changes were rolled back)"},
      {"pragma table_info(book);", "", "PRAGMA is not served: the engine's settings are those of the connection"},
      {"attach database 'x.db' as x;", "",
       "ATTACH and DETACH are not served: a schema is reached by its name (DATABASE name; or name.table)"},
      {"savepoint s;", "",
       "SAVEPOINT, RELEASE and ROLLBACK TO are not served: a transaction is BEGIN WORK, then COMMIT WORK or ROLLBACK "
       "WORK"},
      // Documented differences: a key left out is NULL (the shell gives an
      // INTEGER PRIMARY KEY the next row id), a day that does not exist is
      // refused (the shell keeps the text).
      {"insert into b (v) values (5); select k, v from b where k is null;", "|5\n", ""},
      {"insert into b (v) values (6);", "",
       "Duplicated key in index primary of ans.b:  (the statement's changes were rolled back)"},
      {"insert into book (id, title, added) values (50, 'x', '2024-02-30');", "",
       "the value for added is not a date 'YYYY-MM-DD' (the statement's changes were rolled back)"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.script);
    zftest::RunResult r = zql({"-delimited", "-command", std::string("database ans; ") + c.script});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(errors(r.err),
              (*c.err ? "Error --command, line " + std::to_string(c.line) + ": " + c.err + "\n" : std::string()) +
                  c.warnings);
    std::vector<std::string> got = lines(r.out), want = lines(c.out);
    EXPECT_EQ(got.size(), want.size()) << r.out;
    for (size_t i = 0; i < got.size() && i < want.size(); ++i)
      EXPECT_TRUE(sameLine(got[i], want[i])) << got[i] << " / " << want[i];
  }
}

// Forms the engine does not serve, values rounded into a number field,
// the last record added, and whole numbers of 19 digits. Each line is the
// SQLite shell's on a file of the same rows, compared whole (the digits of
// 64-bit integers count), but where the comments say.
TEST_F(Answers, RefusalsRoundingTheLastRowidAndNineteenDigits) {
  char const* const kDefinitions =
      "definitions (CREATE, DROP, ALTER) are not served: the engine reads and changes the rows of the schemas' tables";
  Case const cases[] = {
      // A session that added nothing.
      {"select last_insert_rowid();", "0\n", ""},
      {"insert into r6 (id, amt) values (1, 1);", "", ""},
      // Refused, with the engine's text naming the statement (the shell
      // runs them; a DROP ... IF EXISTS was taken and did nothing).
      {"drop table if exists r6;", "", kDefinitions},
      {"drop view if exists r6;", "", kDefinitions},
      {"drop index if exists primary_r6;", "", kDefinitions},
      {"drop trigger if exists r6_t;", "", kDefinitions},
      {"alter table r6 add column x int;", "", kDefinitions},
      {"alter table r6 rename to r7;", "", kDefinitions},
      {"reindex;", "", "REINDEX is not served: the database keeps its own indexes"},
      {"reindex r6;", "", "REINDEX is not served: the database keeps its own indexes"},
      {"vacuum;", "", "VACUUM is not served: the database keeps its own indexes"},
      {"select count(*) from r6;", "1\n", ""},
      // The shell gives U+FFFD for a code that is no character; codes
      // above 255 are refused here, naming them.
      {"select char(-1);", "", "char(): -1 is not the code of a character"},
      // Half of the last decimal rounds away from zero, as the system's
      // numbers and round() do, whether the real is exact in binary (0.125,
      // 0.625) or not (1.005 is 1.00499999999999989...). The shell keeps
      // the values as given; its round(x, 2) gives the lines.
      {"delete from r6; insert into r6 (id, amt) values (1, 0.125), (2, -0.125), (3, 12.345), (4, 1.005), (5, "
       "2.675), (6, 0.625), (7, -2.675), (8, -1.005), (9, 0.115), (10, 0.124), (11, -0.135);"
       "select id, amt from r6 order by id;",
       "1|0.13\n2|-0.13\n3|12.35\n4|1.01\n5|2.68\n6|0.63\n7|-2.68\n8|-1.01\n9|0.12\n10|0.12\n11|-0.14\n", ""},
      {"select round(0.125, 2), round(-0.125, 2), round(12.345, 2), round(1.005, 2), round(2.675, 2), "
       "round(0.625, 2);",
       "0.13|-0.13|12.35|1.01|2.68|0.63\n", ""},
      {"update r6 set amt = 0.625 where id = 1; update r6 set amt = '-0.625' where id = 2;"
       "select id, amt from r6 where id <= 2 order by id;",
       "1|0.63\n2|-0.63\n", ""},
      // The record number of the last record added, after one row, after
      // several (the last), inside the client's transaction, and kept by an
      // insert that added nothing.
      {"insert into r6 (id) values (20); select last_insert_rowid() = (select rowid from r6 where id = 20), "
       "last_insert_rowid() > 0;",
       "1|1\n", ""},
      {"insert into r6 (id) values (21), (22); select last_insert_rowid() = (select rowid from r6 where id = 22);",
       "1\n", ""},
      {"begin work; insert into r6 (id) values (23); select last_insert_rowid() = (select rowid from r6 where id = "
       "23); commit work;",
       "1\n", ""},
      {"insert into r6 (id) values (24); insert or ignore into r6 (id) values (24);"
       "select last_insert_rowid() = (select rowid from r6 where id = 24);",
       "1\n", ""},
      // 19 digits: whole numbers of 64 bits compare and compute exactly.
      {"insert into r6 (id, big) values (30, 9223372036854775807), (31, -9223372036854775808), "
       "(32, 1234567890123456789); select id from r6 where big = 9223372036854775807;",
       "30\n", ""},
      {"select id from r6 where big = 9223372036854775808;", "", ""},
      {"select big - 1 from r6 where id = 30; select big + 1 from r6 where id = 31;",
       "9223372036854775806\n-9223372036854775807\n", ""},
      {"select big, big % 1000, big / 10 from r6 where id = 32;", "1234567890123456789|789|123456789012345678\n", ""},
      {"select id from r6 where big > 9223372036854775806 or big < -9223372036854775807 order by id;", "30\n31\n", ""},
  };
  expectWhole(cases);
  // The warning the docs promise for a computed number of more than 15
  // digits reaches standard error beside the rows (the shell prints
  // 9.22337203685478e+18).
  zftest::RunResult r =
      zql({"-delimited", "-command", "database ans; select big * 1.0 as x from r6 where id = 30; select 2;"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "9223372036854780000\n2\n");
  EXPECT_EQ(errors(r.err), LOST_DIGITS);
}

// A number field with decimals gives the evaluator a real, a whole value
// too, whatever its digits (one of 16 digits and more is stored as a
// decimal of its own, one of fewer as an integer or a float): each line is
// the SQLite shell's on a file of REAL columns, writes from such values
// included, but where the comments say.
TEST_F(Answers, WholeValuesOfDecimalFieldsAreRealsWhateverTheirDigits) {
  Case const cases[] = {
      {"insert into w (id, n9, n15, n16, n18, n28) values (1, 3, 3, 3, 3, 3), (2, -1, -1, -1, -1, -1);"
       "select n9 / 2, n15 / 2, n16 / 2, n18 / 2, n28 / 2 from w where id = 1;",
       "1.5|1.5|1.5|1.5|1.5\n", ""},
      {"select typeof(n9), typeof(n15), typeof(n16), typeof(n18), typeof(n28) from w where id = 2;",
       "real|real|real|real|real\n", ""},
      {"select n18 / 4, length(n18), hex(n18), json_array(n28), typeof(cast(n18 as numeric)) from w where id = 1;"
       "select n18 / 2, n28 / 4 from w where id = 2;",
       "0.75|3|332E30|[3.0]|real\n-0.5|-0.25\n", ""},
      {"insert into w (id, n16, n18) values (3, 7.0000, 100); select n16 / 2, n18 / 8 from w where id = 3;",
       "3.5|12.5\n", ""},
      // What a change stores of them (a field's value printed with its
      // decimals, a documented difference).
      {"update w set n9 = n16 / 2, n15 = n18 / 8 where id = 1; update w set n28 = n18 / 8 where id = 3;"
       "select id, n9, n15, n28 from w where id in (1, 3) order by id;",
       "1|1.50|0.3750|3.0000\n3|||12.5000\n", ""},
      // A whole number of 19 digits stays whole where the shell keeps a
      // real (1.23456789012346e+18): a change that does not set it leaves
      // it as it is (two of them that share one real too), one that copies
      // it copies it whole.
      {"insert into w (id, n28) values (4, 1234567890123456789), (6, 1234567890123456788);"
       "update w set n9 = 1 where id in (4, 6); update w set m28 = n28 where id = 4;"
       "insert into w (id, m28) select 5, n28 from w where id = 4;"
       "select id, n28, m28 from w where id in (4, 5) order by id; select n28 from w where id = 6;",
       "4|1234567890123456789.0000|1234567890123456789.0000\n5||1234567890123456789.0000\n"
       "1234567890123456788.0000\n",
       ""},
      // A real past 15 digits is stored as the digits of its own value,
      // scaled to the field's decimals in decimal (the shell keeps the
      // reals 1.0e+19 and -1.23456789012346e+19).
      {"insert into w (id, n28) values (7, 1e19), (8, -12345678901234567890.5);"
       "select n28 from w where id = 7; select n28 from w where id = 8;",
       "10000000000000000000.0000\n-12345678901234567168.0000\n", ""},
      // Whole values of more than nine digits too (they are read through
      // another path than the short ones).
      {"insert into w (id, n18) values (9, 12345678901); select n18 / 2, typeof(n18) from w where id = 9;",
       "6172839450.5|real\n", ""},
  };
  expectWhole(cases);
}

// A braced block is one text: its statements run one after the other up to
// one that does not compile, which fails there (placed in the script) and
// leaves those before it done, as the SQLite shell runs them; nothing after
// it runs. Inside the client's transaction the transaction stays open at the
// failure, and the end of zql rolls it back (the shell's end too). A form
// the engine does not serve is refused before anything of the text runs.
TEST_F(Answers, ABlockRunsItsStatementsUpToOneThatDoesNotCompile) {
  struct Expected {
    char const* block;
    std::string err;   // after "Error --command, line 1: "
    char const* keys;  // the keys of a afterwards
  };
  std::string const kReturning =
      "RETURNING is not served: INSERT, UPDATE and DELETE return no rows (read the rows with a SELECT)";
  Expected const cases[] = {
      {"{ insert into a values (1, 1); insert into a values (2); insert into a values (3, 1); }",
       "table a has 2 columns but 1 values were supplied (statement 2 of the text)", "1"},
      {"{ insert into a values (1, 1); select * frm a; }", "near \"frm\": syntax error (line 1, column 70)", "1"},
      {"{ insert into a values (1, 1);\n  insert into a values (2, 1); select * frm a; insert into a values (3, 1); }",
       "near \"frm\": syntax error (line 2, column 41)", "1 2"},
      {"{ insert into a values (1, 1); update a set nosuch = 2 where k = 1; insert into a values (3, 1); }",
       "no such column: nosuch (statement 2 of the text)", "1"},
      {"{ begin work; insert into a values (1, 1); insert into a values (2); commit work; }",
       "table a has 2 columns but 1 values were supplied (statement 3 of the text)", ""},
      {"{ insert into a values (1, 1); pragma table_info(a); }",
       "PRAGMA is not served: the engine's settings are those of the connection", ""},
      {"{ insert into a values (1, 1); insert into a values (2, 1) returning k; }", kReturning, ""},
      {"{ insert into a values (1, 1); select * frm a; delete from a returning k; }", kReturning, ""},
  };
  for (Expected const& c : cases) {
    SCOPED_TRACE(c.block);
    zftest::RunResult r = zql({"-delimited", "-command", std::string("database ans; delete from a; ") + c.block});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(errors(r.err), "Error --command, line 1: " + c.err + "\n");
    r = zql({"-delimited", "-command", "database ans; select group_concat(k, ' ') from (select k from a order by k);"});
    EXPECT_EQ(errors(r.err), "");
    EXPECT_EQ(r.out, c.keys + std::string("\n"));
  }
  // RETURNING is refused alike on each change, as a statement of its own.
  for (char const* change :
       {"insert into a values (9, 1) returning k;", "update a set v = 2 returning k;", "delete from a returning k;"}) {
    SCOPED_TRACE(change);
    zftest::RunResult r = zql({"-delimited", "-command", std::string("database ans; ") + change});
    EXPECT_EQ(errors(r.err), "Error --command, line 1: " + kReturning + "\n");
  }
}

// Inside the client's transaction, statement by statement from standard
// input (each its own text, the transaction held between them): OR ABORT
// undoes the statement's changes and keeps the transaction, OR FAIL keeps
// what the statement changed before the failing row, OR ROLLBACK ends the
// transaction.
TEST_F(Answers, ConflictClausesInsideTheClientsTransaction) {
  std::string const input =
      "database ans; insert into a (k, v) values (1, 1);\x01"
      "begin work;\x01"
      "insert into a (k, v) values (10, 1);\x01"
      "insert into a (k, v) values (11, 1), (1, 1);\x01"
      "insert or fail into a (k, v) values (12, 1), (1, 1);\x01"
      "select k from a where k between 10 and 19 order by k;\x01"
      "commit work;\x01"
      "begin work;\x01"
      "insert into a (k, v) values (20, 1);\x01"
      "insert or rollback into a (k, v) values (21, 1), (1, 1);\x01"
      "select count(*) as n from a where k between 20 and 29;\x01"
      "commit work;\x01";
  zftest::RunResult r = zql({"-stdin"}, input);
  EXPECT_EQ(r.status, 0);
  // The SQLite shell on the same statements: 10, 12 and then 0.
  EXPECT_EQ(r.out, "k\n10\n12\nn\n0\n");
  std::vector<std::string> e = lines(errors(r.err));
  ASSERT_EQ(e.size(), 4u) << r.err;
  EXPECT_NE(e[0].find("the statement's changes were undone; the transaction stays open"), std::string::npos) << e[0];
  EXPECT_NE(e[1].find("the rows changed before it stay changed"), std::string::npos) << e[1];
  EXPECT_NE(e[2].find("the transaction was rolled back"), std::string::npos) << e[2];
  EXPECT_NE(e[3].find("no transaction is open"), std::string::npos) << e[3];
}

// A duplicated key in the first, a middle or the last row of a multi-row
// INSERT, and of a text of single-row INSERTs, on the primary key and on a
// second unique index, outside and inside the client's transaction: the
// statement fails on the first row whose key is there already (in the
// table or in a row before it), with its whole message, and leaves the
// rows as the SQLite shell does. Each case starts from the rows (1, 101)
// and (2, 102); its statements go one by one from standard input (each
// its own text, so that the ones after a failure still run), then the
// rows left are listed.
TEST_F(Answers, DuplicatedKeysFailTheStatementWhereverTheRowIs) {
  char const* const kDupPrimary = "Duplicated key in index primary of ans.u: ";
  char const* const kDupByw = "Duplicated key in index byw of ans.u: ";
  std::string const undone = " (the statement's changes were rolled back)";
  std::string const kept = " (the statement's changes were undone; the transaction stays open)";
  struct Expected {
    char const* statements;  // separated by \x01
    std::string err;         // the whole message, after "Error ...: "
    char const* rows;        // the keys of u afterwards
  };
  Expected const cases[] = {
      // One INSERT of several rows, a statement of its own.
      {"insert into u values (1, 110), (3, 103), (4, 104);", kDupPrimary + std::string("1") + undone, "1 2"},
      {"insert into u values (3, 103), (1, 110), (4, 104);", kDupPrimary + std::string("1") + undone, "1 2"},
      {"insert into u values (3, 103), (4, 104), (2, 110);", kDupPrimary + std::string("2") + undone, "1 2"},
      {"insert into u values (3, 101), (4, 104), (5, 105);", kDupByw + std::string("101") + undone, "1 2"},
      {"insert into u values (3, 103), (4, 102), (5, 105);", kDupByw + std::string("102") + undone, "1 2"},
      {"insert into u values (3, 103), (4, 104), (5, 102);", kDupByw + std::string("102") + undone, "1 2"},
      // The key of a row before it in the same statement.
      {"insert into u values (3, 103), (4, 104), (3, 105);", kDupPrimary + std::string("3") + undone, "1 2"},
      {"insert into u values (3, 103), (4, 104), (5, 103);", kDupByw + std::string("103") + undone, "1 2"},
      // Both keys taken: the primary key's is found first.
      {"insert into u values (3, 103), (4, 104), (3, 104);", kDupPrimary + std::string("3") + undone, "1 2"},
      // A later row fails its check: the duplicate before it is the fault.
      {"insert into u values (3, 103), (1, 110), (4, 500);", kDupPrimary + std::string("1") + undone, "1 2"},
      // Rows read from the table being added to.
      {"insert into u select k + 10, w + 5 from u where k = 2 union all select k + 20, w from u where k = 1;",
       kDupByw + std::string("101") + undone, "1 2"},
      {"insert or rollback into u values (3, 103), (1, 110);",
       kDupPrimary + std::string("1") + " (the transaction was rolled back)", "1 2"},
      // A text of single-row INSERTs: those before the failing one stay.
      {"insert into u values (1, 110); insert into u values (3, 103); insert into u values (4, 104);",
       kDupPrimary + std::string("1") + undone, "1 2"},
      {"insert into u values (3, 103); insert into u values (4, 101); insert into u values (5, 105);",
       kDupByw + std::string("101") + undone, "1 2 3"},
      {"insert into u values (3, 103); insert into u values (4, 104); insert into u values (2, 105);",
       kDupPrimary + std::string("2") + undone, "1 2 3 4"},
      // Inside the client's transaction: the statement is undone, the
      // transaction goes on and commits what else it holds.
      {"begin work;\x01insert into u values (1, 110), (3, 103);\x01insert into u values (5, 105);\x01"
       "commit work;",
       kDupPrimary + std::string("1") + " (the transaction stays open)", "1 2 5"},
      {"begin work;\x01insert into u values (3, 103), (4, 101), (5, 105);\x01"
       "commit work;",
       kDupByw + std::string("101") + kept, "1 2"},
      // Both keys taken inside it too: the primary key's is found first.
      {"begin work;\x01insert into u values (3, 103), (4, 104), (3, 104);\x01"
       "commit work;",
       kDupPrimary + std::string("3") + kept, "1 2"},
      {"begin work;\x01insert into u values (5, 105);\x01insert into u values (3, 103), (4, 104), (5, 106);"
       "\x01"
       "commit work;",
       kDupPrimary + std::string("5") + kept, "1 2 5"},
      {"begin work;\x01insert into u values (3, 103); insert into u values (4, 102); insert into u values (5, 105);"
       "\x01"
       "commit work;",
       kDupByw + std::string("102") + " (the transaction stays open)", "1 2 3"},
      {"begin work;\x01insert into u values (3, 103); insert into u values (4, 104); insert into u values (6, 103);"
       "\x01"
       "commit work;",
       kDupByw + std::string("103") + " (the transaction stays open)", "1 2 3 4"},
  };
  for (Expected const& c : cases) {
    SCOPED_TRACE(c.statements);
    std::string const input = "database ans; delete from u; insert into u values (1, 101), (2, 102);\x01" +
                              std::string(c.statements) + "\x01select k from u order by k;\x01";
    zftest::RunResult r = zql({"-stdin", "-delimited"}, input);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> e = lines(errors(r.err));
    ASSERT_EQ(e.size(), 1u) << r.err;
    std::string const& got = e[0];
    EXPECT_EQ(got.substr(got.find(": ") + 2), c.err) << got;
    std::string keys;
    std::vector<std::string> const out = lines(r.out);  // the heading, then a key a line
    for (size_t i = 1; i < out.size(); ++i) keys += (keys.empty() ? "" : " ") + out[i];
    EXPECT_EQ(keys, c.rows) << r.out;
  }
}

// In aligned output a value wider than its column's first rows is printed
// whole: numbers with their separators, floats with their digits.
TEST_F(Answers, AlignedColumnsPrintEveryValueWhole) {
  zftest::RunResult r =
      zql({"-command",
           "SET heading; SET footing; SET topmarg = 0; database ans;"
           "insert into book (id, title, f, d) values (1, 'one', 123.456, 1234.5);"
           "select 1234567 as n; select id, f, d from book;"
           "with recursive s(n) as (select 1 union all select n + 1 from s where n < 2000) select n * 1 as c from s;"
           // Values wider than the first rows after several batches, which
           // make the row wider than the page.
           "with recursive s(n) as (select 1 union all select n + 1 from s where n < 300) select n, case when n = 250 "
           "then printf('%075d', n) else 'x' end as t, n * 1000 as m from s;"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(errors(r.err), "");
  // A line of exactly these values, whatever the blanks around them.
  auto has = [&](std::vector<std::string> const& want) {
    for (std::string const& l : lines(r.out)) {
      std::istringstream in(l);
      std::vector<std::string> words;
      for (std::string w; in >> w;) words.push_back(w);
      if (words == want) return true;
    }
    return false;
  };
  EXPECT_TRUE(has({"1,234,567"})) << r.out;
  EXPECT_TRUE(has({"1", "123.456", "1234.5"})) << r.out;
  EXPECT_TRUE(has({"1,999"})) << r.out;
  EXPECT_TRUE(has({"2,000"})) << r.out;
  EXPECT_TRUE(has({"250", std::string(72, '0') + "250"})) << r.out;
  EXPECT_TRUE(has({"250,000"})) << r.out;
  EXPECT_TRUE(has({"300", "x"})) << r.out;
  EXPECT_TRUE(has({"300,000"})) << r.out;
  for (std::string const& l : lines(r.out)) EXPECT_LE(l.size(), 80u) << l;
}

// Each value keeps its own kind in its column (the column's type is the
// hint of its width), whatever the statement makes of it: computed
// columns, the SELECTs of a UNION, a total row under a list; a blob shows
// its bytes; the rows before a run-time error are handed out. Every
// expected line is the SQLite shell's on the same rows (a table t of
// INTEGER and REAL columns), compared whole, but where the comments say.
TEST_F(Answers, EachValueKeepsItsOwnKindAndTheRowsBeforeAnErrorComeOut) {
  zftest::RunResult r = zql({"-command",
                             "database ans; insert into t values (1, 14, 1473.71, 0.002, '2024-01-02', 1), "
                             "(2, NULL, NULL, NULL, NULL, NULL), (3, 2, 25.5, 1.5, '2024-03-04', 0);"
                             "insert into money (id, m) with recursive s(k) as (select 1 union all select k + 1 from s "
                             "where k < 1000) select k, 123.45 from s;"});
  ASSERT_EQ(errors(r.err), "") << r.out;
  Case const cases[] = {
      {"select id, case when id = 1 then 1 else 2.5 end from t order by id;", "1|1\n2|2.5\n3|2.5\n", ""},
      {"select id, coalesce(n, 'none') from t order by id;", "1|14\n2|none\n3|2\n", ""},
      {"select ifnull(d, 0) from t where id >= 2 order by id;", "0\n25.5\n", ""},
      {"select id, lag(d, 1, 0) over (order by id) from t order by id;", "1|0\n2|1473.71\n3|\n", ""},
      // The SELECTs of a UNION, each with its own values.
      {"select n from t where id = 1 union all select d from t where id = 3;", "14\n25.5\n", ""},
      {"select d from t where id = 1 union all select f from t where id = 1;", "1473.71\n0.002\n", ""},
      {"select day from t where id = 1 union all select 'unknown';", "2024-01-02\nunknown\n", ""},
      {"select ok from t where id = 1 union all select 7;", "1\n7\n", ""},
      {"select n from t where id = 1 union all select -2147483648;", "14\n-2147483648\n", ""},
      {"select id, n from t where n is not null union all select 'sum', sum(n) from t;", "1|14\n3|2\nsum|16\n", ""},
      {"select x'41424344', x'41004243';", "ABCD|A\n", ""},
      // The rows before the one that fails, then its error.
      {"with recursive s(k) as (select 1 union all select k + 1 from s where k < 6) "
       "select k, abs(-9223372036854775807 - (k = 4)) from s;",
       "1|9223372036854775807\n2|9223372036854775807\n3|9223372036854775807\n", "integer overflow"},
      // The shell hands the 70,001 characters out; a value of a result
      // holds 65,535 here, the most a text of the system holds.
      {"with recursive s(k) as (select 1 union all select k + 1 from s where k < 70001) "
       "select 1 union all select length(group_concat('x', '')) from s union all select group_concat('x', '') "
       "from s;",
       "1\n70001\n", "the value of column 1 (1) has 70001 characters: a value of a result holds at most 65535"},
      // Sums of decimals are exact (the shell: 123449.999999998 and
      // 123.449999999998).
      {"select sum(m), avg(m), total(m), count(*) from money;", "123450|123.45|123450|1000\n", ""},
  };
  expectWhole(cases);
  // A failure after the rows read for the header: the rows of its batch
  // before it come out too.
  r = zql({"-delimited", "-command",
           "database ans; with recursive s(k) as (select 1 union all select k + 1 from s where k < 100) "
           "select k, abs(-9223372036854775807 - (k = 80)) / 9223372036854775807 from s;"});
  std::string rows;
  for (int k = 1; k < 80; ++k) rows += std::to_string(k) + "|1\n";
  EXPECT_EQ(r.out, rows);
  EXPECT_EQ(errors(r.err), "Error --command, line 1: integer overflow\n");
  // Whole up to 65,535 characters.
  r = zql({"-delimited", "-command",
           "database ans; with recursive s(k) as (select 1 union all select k + 1 from s where k < 65535) "
           "select group_concat('x', '') from s;"});
  EXPECT_EQ(errors(r.err), "");
  EXPECT_EQ(r.out, std::string(65535, 'x') + "\n");
  // On a page a NUM(8,2) column is 11 wide: sign, six digits, a
  // separator, the point and two decimals; a computed column of numbers
  // is aligned on the right.
  r = zql({"-command",
           "SET heading; SET footing; SET topmarg = 0; database ans; select m from money where id = 1;"
           "select n * 1 as c from t where n is not null order by c desc;"});
  EXPECT_EQ(errors(r.err), "");
  std::vector<std::string> const shown = lines(r.out);
  EXPECT_NE(std::find(shown.begin(), shown.end(), "     123.45"), shown.end()) << r.out;
  EXPECT_NE(std::find(shown.begin(), shown.end(), " 2"), shown.end()) << r.out;
}

}  // namespace
