// A key of a text index matched with a number: the evaluator compares a
// text column with a number column's value as numbers ('07' = 7, '3' =
// 3.0), so the rows found through the index (a point read of a primary
// key, a unique index, a composite index whose next part is a number, in
// a join, a subquery, IN, a range) are those a scan finds, and so are the
// rows an UPDATE or a DELETE changes. Every expected line is the SQLite
// shell's answer on a native file of the same rows (text columns of TEXT
// affinity, numbers of INTEGER and REAL). The cases run in order on one
// server and engine, each a run of zql.
#include "ZqlLines.h"
#include "ZqlSchema.h"

using namespace zqltest;

namespace {

char const* const kSchema =
    "schema keys;\n"
    "table dept (code char(2) primary key, name char(8));\n"
    "table chk (id int primary key, code char(2), note char(8)) unique index bycode (code);\n"
    "table val (id int primary key, a int, x float);\n"
    "table tag (id int primary key, code char(2), n int, label char(8)) index bytag (code, n);\n";

class Keys : public ZqlSchema {
protected:
  Keys() : ZqlSchema("keys.sc", kSchema) {}

  // Runs `script` on schema keys: what zql printed (delimited), and its
  // errors (standard error without the banner).
  std::pair<std::string, std::string> run(std::string const& script) {
    zftest::RunResult r = zql({"-delimited", "-command", "database keys; " + script});
    EXPECT_EQ(r.status, 0) << r.err;
    return {r.out, errors(r.err)};
  }

  void load() {
    auto const [out, err] =
        run("insert into dept values ('07', 'seven'), ('3', 'three'), ('ab', 'letters'), ('10', 'ten');"
            "insert into chk values (50, '07', 'start'), (51, '3', 'start'), (52, 'ab', 'start'), (53, '7', 'start');"
            "insert into val values (1, 1, 1.5), (4, 7, 7.0), (6, 3, 3.0), (8, 10, 10.0), (9, NULL, NULL);"
            "insert into tag values (1, '07', 1, 'a'), (2, '07', 2, 'b'), (3, '3', 1, 'c'), (4, 'ab', 1, 'd');");
    ASSERT_EQ(err, "");
  }

  struct Case {
    char const* script;
    char const* out;
  };

  void expect(Case const& c) {
    SCOPED_TRACE(c.script);
    auto const [out, err] = run(c.script);
    EXPECT_EQ(err, "");
    EXPECT_EQ(out, c.out);
  }
};

TEST_F(Keys, ATextKeyMatchedWithANumberFindsWhatAScanFinds) {
  ASSERT_NO_FATAL_FAILURE(load());
  Case const cases[] = {
      // Joins through the primary key: an integer and a real column.
      {"select v.id, d.code from val v join dept d on d.code = v.a order by v.id;", "4|07\n6|3\n8|10\n"},
      {"select v.id, d.code from val v join dept d on d.code = v.x order by v.id;", "4|07\n6|3\n8|10\n"},
      // A subquery's column, and IN.
      {"select code from dept where code = (select a from val where id = 4);", "07\n"},
      {"select code from dept where code in (select a from val) order by code;", "07\n10\n3\n"},
      // A range of the key.
      {"select v.id, d.code from val v join dept d on d.code > v.a order by v.id, d.code;",
       "1|07\n1|10\n1|3\n1|ab\n4|10\n4|ab\n6|07\n6|10\n6|ab\n8|ab\n"},
      {"select v.id, d.code from val v join dept d on d.code >= v.a and d.code < v.a + 1 order by v.id, d.code;",
       "1|07\n1|10\n4|07\n4|10\n6|07\n6|10\n6|3\n8|10\n"},
      // A unique text index: two of its keys, '07' and '7', equal 7.
      {"select v.id, c.id from val v join chk c on c.code = v.a order by v.id, c.id;", "4|50\n4|53\n6|51\n"},
      {"select id from chk where code = (select a from val where id = 4) order by id;", "50\n53\n"},
      // A text index whose next part is a number.
      {"select t.id, t.label from val v join tag t on t.code = v.a order by t.id;", "1|a\n2|b\n3|c\n"},
      {"select label from tag where code = (select a from val where id = 4) and n = 2;", "b\n"},
      // A number written in the statement has no affinity: the key is
      // compared as a text, '7' is no '07'.
      {"select code from dept where code = 7;", ""},
      {"select code from dept where code = '07';", "07\n"},
  };
  for (Case const& c : cases) expect(c);
}

TEST_F(Keys, ChangesThroughATextKeyMatchedWithANumberChangeWhatAScanFinds) {
  ASSERT_NO_FATAL_FAILURE(load());
  Case const cases[] = {
      {"update chk set note = 'found' where code in (select a from val where id in (4, 6));"
       "select id, note from chk order by id;",
       "50|found\n51|found\n52|start\n53|found\n"},
      {"update chk set note = 'seven' where code = (select a from val where id = 4); select id, note from chk order by "
       "id;",
       "50|seven\n51|found\n52|start\n53|seven\n"},
      // Keys before the one found in the index's order, and the first.
      {"delete from dept where code = (select a from val where id = 6); select code from dept order by code;",
       "07\n10\nab\n"},
      {"delete from dept where code = (select a from val where id = 4); select code from dept order by code;",
       "10\nab\n"},
      {"update tag set label = 'z' where code = (select a from val where id = 6); select id, label from tag order by "
       "id;",
       "1|a\n2|b\n3|z\n4|d\n"},
  };
  for (Case const& c : cases) expect(c);
}

}  // namespace
