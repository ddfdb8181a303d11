// qengine-local: the same engine over local schema files (libzxdb_s under
// "dbase"), no database server. The tables are written by this process
// through the local library; the engine reads them from the same files.
#include "../live/DiffData.h"
#include "../live/Scenarios.h"

#include "SchemaSets.h"

using namespace qetest;

namespace {

class Local : public ::testing::Test {
protected:
  void SetUp() override {
    zftest::startUpOnce("qenginelocaltest");
    if (geteuid() != 0) GTEST_SKIP() << "the engine is started as root here";
    dir_ = std::make_unique<zftest::TempDir>();
    sweep_ = std::make_unique<zftest::SchemaSetSweep>(dir_->path());
    mkdir(dir_->file("db").c_str(), 0755);
    dbase_ = std::make_unique<zftest::ScopedEnv>("dbase", dir_->file("db"));
    ombrel_ = std::make_unique<zftest::ScopedEnv>("OMBREL", dir_->path());
    servers_ = std::make_unique<zftest::ScopedEnv>("SERVERS", "qeng");
    mkdir(dir_->file("log").c_str(), 0755);
    logdir_ = std::make_unique<zftest::ScopedEnv>("LOGDIR", dir_->file("log"));
    engine_ = std::make_unique<zftest::TestServer>(*dir_, "qeng", "Schemas\tEnviron\n");
    engine_->setProgram("qengine-local");
    ASSERT_TRUE(engine_->start()) << engine_->log();
  }
  void TearDown() override {
    CloseAllSchemas();
    if (engine_) engine_->terminate();
  }
  std::unique_ptr<zftest::TempDir> dir_;
  // The engine's workers hold the local schemas' lock sets: whatever a
  // failed or killed run left goes before the directory does.
  std::unique_ptr<zftest::SchemaSetSweep> sweep_;
  std::unique_ptr<zftest::ScopedEnv> dbase_, ombrel_, servers_, logdir_;
  std::unique_ptr<zftest::TestServer> engine_;
};

TEST_F(Local, TheLocalEngineReadsLocalSchemasByTheirIndexes) {
  zftest::TempDir nat;
  sqlite3* native = nullptr;
  ASSERT_EQ(sqlite3_open(nat.file("shop.db").c_str(), &native), SQLITE_OK);
  int32_t s = CreateSchema("shop", "local");
  ASSERT_GE(s, 0);
  Shop shop;
  ASSERT_TRUE(shop.make(s, 30, 200, native));
  CloseSchema(s);

  Environ env;
  ASSERT_TRUE(env.connected()) << toCharPtr(env.errorDesc());
  String list;
  ASSERT_EQ(env.getSchemas(list), 0) << toCharPtr(Exception::last().message());
  EXPECT_EQ(std::string(toCharPtr(list)), "shop");
  ASSERT_EQ(env.schemaIs(String("shop")), 0) << toCharPtr(Exception::last().message());
  std::string const sql =
      "SELECT c.city, count(*), sum(o.total) FROM customer c JOIN orders o ON o.custno = c.custno "
      "WHERE o.odate >= '2024-06-01' GROUP BY c.city ORDER BY c.city";
  std::string tool = sql;
  for (char& c : tool)
    if (c == '\'') c = '"';
  Result r = query(env, tool + ";");
  ASSERT_EQ(r.status, 9) << r.error << engine_->log();
  Rows want = nativeRows(native, sql);
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(r.rows, want) << "engine:\n" << show(r.rows) << "native:\n" << show(want);

  ZQLCmd cmd(env);
  cmd.set(String("SELECT name FROM customer WHERE custno = 7;"));
  std::string plan = toCharPtr(cmd.explainQuery());
  EXPECT_NE(plan.find("point read by index bycustno"), std::string::npos) << plan;
  EXPECT_EQ(query(env, "SELECT name FROM customer WHERE custno = 7;").rows, (Rows{{Val::text("cust7")}}));
  sqlite3_close(native);
}

// Writes through the engine, compared with the same statements on SQLite;
// a change inside a transaction is seen by a second client only once
// committed, and a rollback leaves the rows as they were.
TEST_F(Local, WritesCommitAndRollBackLikeSqlite) {
  zftest::TempDir nat;
  sqlite3* native = nullptr;
  ASSERT_EQ(sqlite3_open(nat.file("shop.db").c_str(), &native), SQLITE_OK);
  int32_t s = CreateSchema("shop", "local");
  ASSERT_GE(s, 0);
  Shop shop;
  ASSERT_TRUE(shop.make(s, 20, 60, native));
  sqlite3_exec(native, "COMMIT", nullptr, nullptr, nullptr);
  CloseSchema(s);

  Environ env;
  ASSERT_TRUE(env.connected()) << toCharPtr(env.errorDesc());
  ASSERT_EQ(env.schemaIs(String("shop")), 0) << toCharPtr(Exception::last().message());
  auto both = [&](std::string const& sql) {
    std::string tool = sql;
    for (char& c : tool)
      if (c == '\'') c = '"';
    Result r = query(env, tool + ";");
    EXPECT_EQ(r.status, 9) << sql << ": " << r.error;
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(native, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << err;
    sqlite3_free(err);
  };
  auto same = [&](std::string const& sql) {
    std::string tool = sql;
    for (char& c : tool)
      if (c == '\'') c = '"';
    Result r = query(env, tool + ";");
    ASSERT_EQ(r.status, 9) << r.error;
    Rows want = nativeRows(native, sql);
    EXPECT_EQ(r.rows, want) << sql << "\nengine:\n" << show(r.rows) << "native:\n" << show(want);
  };
  both("INSERT INTO customer(custno, name, city) VALUES (101, 'new one', 'Brest')");
  both("INSERT INTO orders VALUES (9001, 101, 12.5, '2024-07-01'), (9002, 101, 7.25, '2024-07-02')");
  // The record number of the last record added.
  same("SELECT last_insert_rowid() = (SELECT rowid FROM orders WHERE orderno = 9002), last_insert_rowid() > 0");
  both("UPDATE customer SET city = 'Rennes' WHERE custno = 3");
  both("UPDATE orders SET total = total * 2 WHERE orderno BETWEEN 10 AND 20");
  both("UPDATE orders SET orderno = orderno + 10000 WHERE custno = 5");
  both("DELETE FROM orders WHERE custno = 4");
  both("DELETE FROM customer WHERE custno > 15 AND custno < 101");
  same("SELECT custno, name, city FROM customer ORDER BY custno");
  same("SELECT orderno, custno, total, odate FROM orders ORDER BY orderno");

  // A key that is there already fails the statement and changes nothing.
  Result dup = query(env, "INSERT INTO customer VALUES (1, \"twice\", \"x\"), (102, \"other\", \"y\");");
  EXPECT_EQ(dup.status, -1);
  EXPECT_NE(dup.error.find("rolled back"), std::string::npos) << dup.error;
  same("SELECT custno, name, city FROM customer ORDER BY custno");
  // A value that does not fit its field is refused with the field's name.
  Result wide = query(env, "UPDATE customer SET name = \"" + std::string(30, 'x') + "\" WHERE custno = 1;");
  EXPECT_EQ(wide.status, -1);
  EXPECT_NE(wide.error.find("name"), std::string::npos) << wide.error;

  // ROLLBACK in the text: nothing changes.
  Result rb = query(env,
                    "BEGIN WORK; INSERT INTO customer VALUES (200, \"gone\", \"x\"); UPDATE customer SET city = "
                    "\"Nowhere\" WHERE custno = 1; ROLLBACK WORK;");
  EXPECT_EQ(rb.status, 9) << rb.error;
  same("SELECT custno, name, city FROM customer ORDER BY custno");

  // Methods 9-11: a second client sees the changes once committed.
  Environ other;
  ASSERT_TRUE(other.connected());
  ASSERT_EQ(other.schemaIs(String("shop")), 0);
  ASSERT_EQ(env.beginTransaction(), 0) << toCharPtr(Exception::last().message());
  EXPECT_TRUE(env.inTransaction());
  EXPECT_EQ(env.beginTransaction(), -1);  // one at a time
  Result in = query(env,
                    "INSERT INTO customer VALUES (300, \"later\", \"Caen\"); UPDATE customer SET name = "
                    "\"renamed\" WHERE custno = 2;");
  EXPECT_EQ(in.status, 9) << in.error;
  // A failed statement inside the client's transaction leaves it open.
  Result bad = query(env, "INSERT INTO customer VALUES (300, \"again\", \"x\");");
  EXPECT_EQ(bad.status, -1);
  EXPECT_NE(bad.error.find("the transaction stays open"), std::string::npos) << bad.error;
  EXPECT_TRUE(env.inTransaction());
  ASSERT_EQ(env.endTransaction(TransCommit), 0) << toCharPtr(Exception::last().message());
  EXPECT_FALSE(env.inTransaction());
  EXPECT_EQ(env.endTransaction(TransCommit), -1);
  Result seen = query(other, "SELECT custno, name FROM customer WHERE custno IN (2, 300) ORDER BY custno;");
  EXPECT_EQ(seen.rows, (Rows{{Val::num(2), Val::text("renamed")}, {Val::num(300), Val::text("later")}}))
      << show(seen.rows);

  ASSERT_EQ(env.beginTransaction(), 0);
  EXPECT_EQ(query(env, "DELETE FROM customer WHERE custno = 300;").status, 9);
  ASSERT_EQ(env.endTransaction(TransRollback), 0);
  EXPECT_EQ(query(other, "SELECT count(*) FROM customer WHERE custno = 300;").rows, (Rows{{Val::num(1)}}));
  sqlite3_close(native);
}

// The differential suite on local files: the queries, then the writes.
TEST_F(Local, TheDifferentialSuiteWithWritesGivesTheRowsOfTheEvaluatorOnTheNativeFile) {
  zftest::TempDir nat;
  sqlite3* native = nullptr;
  ASSERT_EQ(sqlite3_open(nat.file("diff.db").c_str(), &native), SQLITE_OK);
  int32_t s = CreateSchema("diff", "local");
  ASSERT_GE(s, 0);
  Data data;
  ASSERT_TRUE(data.make(s, native));
  CloseSchema(s);
  Environ env;
  ASSERT_EQ(env.schemaIs(String("diff")), 0) << toCharPtr(Exception::last().message());
  EXPECT_GE(compareQueries(env, native), 95);
  compareWrites(env, native);
  sqlite3_close(native);
}

// A table without an index is read by its record numbers.
TEST_F(Local, ATableWithoutAnIndexIsReadByRecordNumber) {
  int32_t s = CreateSchema("plain", "local");
  ASSERT_GE(s, 0);
  int32_t t = CreateTable(s, "notes", "", 0, 0, 2);
  ASSERT_GE(t, 0);
  int32_t fn = AddTabField(t, "n", "", 0, 0, 0, 4, 0, 0, nullptr, nullptr);
  int32_t ft = AddTabField(t, "txt", "", 0, 1, 0, 10, 0, 0, nullptr, nullptr);
  for (int i = 1; i <= 5; ++i) {
    InitRecord(t);
    SFld(fn, 0, std::to_string(i).c_str());
    SFld(ft, 0, ("note" + std::to_string(i)).c_str());
    ASSERT_GT(AddRecord(t), 0);
  }
  CloseSchema(s);

  Environ env;
  ASSERT_EQ(env.schemaIs(String("plain")), 0);
  Result r = query(env, "SELECT n, txt FROM notes;");
  ASSERT_EQ(r.status, 9) << r.error;
  EXPECT_EQ(r.rows, (Rows{{Val::num(1), Val::text("note1")},
                          {Val::num(2), Val::text("note2")},
                          {Val::num(3), Val::text("note3")},
                          {Val::num(4), Val::text("note4")},
                          {Val::num(5), Val::text("note5")}}))
      << show(r.rows);
  ZQLCmd cmd(env);
  cmd.set(String("SELECT count(*) FROM notes WHERE n > 3;"));
  EXPECT_NE(std::string(toCharPtr(cmd.explainQuery())).find("scan by record number"), std::string::npos);
  // Read with locks inside a transaction too.
  ASSERT_EQ(env.selectModeIs(SelectWithLocks), 0);
  ASSERT_EQ(env.beginTransaction(), 0);
  EXPECT_EQ(query(env, "SELECT count(*) FROM notes WHERE n > 3;").rows, (Rows{{Val::num(2)}}));
  EXPECT_EQ(env.endTransaction(TransCommit), 0);
}

// Stored text is Latin-1, one byte a character: the evaluator's pattern
// matching and the functions that take a text apart must not read its
// bytes from 0x80 up as UTF-8 (where 0xE9 0xA9, "é©", would be one
// character and every lone byte from 0xC0 up the same one). Case folding
// is ASCII's: the letters above 127 keep their case.
TEST_F(Local, StoredLatin1TextIsMatchedAndTakenApartOneByteACharacter) {
  int32_t s = CreateSchema("latin", "local");
  ASSERT_GE(s, 0);
  int32_t t = CreateTable(s, "words", "", 0, 0, 2);
  ASSERT_GE(t, 0);
  int32_t fn = AddTabField(t, "n", "", 0, 0, 0, 4, 0, 0, nullptr, nullptr);
  int32_t fw = AddTabField(t, "w", "", 0, 1, 0, 12, 0, 0, nullptr, nullptr);
  char const* const words[] = {
      "caf\xE9",        // 1 café
      "CAF\xC9",        // 2 CAFÉ
      "\xE9t\xE9",      // 3 été
      "\xE0 la",        // 4 à la
      "25\xB0\x43",     // 5 25°C
      "\xE9\xA9t\xE9",  // 6 é©té
      "100%\xBD",       // 7 100%½
      "a_\xFF",         // 8 a_ÿ
  };
  for (int i = 0; i < 8; ++i) {
    InitRecord(t);
    SFld(fn, 0, std::to_string(i + 1).c_str());
    SFld(fw, 0, words[i]);
    ASSERT_GT(AddRecord(t), 0);
  }
  CloseSchema(s);

  Environ env;
  ASSERT_EQ(env.schemaIs(String("latin")), 0) << toCharPtr(Exception::last().message());
  auto numbers = [](std::initializer_list<int> ns) {
    Rows rows;
    for (int n : ns) rows.push_back({Val::num(n)});
    return rows;
  };
  struct Match {
    char const* where;
    Rows rows;
  };
  Match const matches[] = {
      // '_' is one byte, never a byte with the ones after it.
      {"w LIKE \"_t_\"", numbers({3})},
      {"w LIKE \"__t_\"", numbers({6})},
      {"w LIKE \"_\xA9t_\"", numbers({6})},
      // '%' spans them, and what follows it is found byte by byte.
      {"w LIKE \"\xE9%\xE9\"", numbers({3, 6})},
      {"w LIKE \"%\xA9%\"", numbers({6})},
      // ASCII letters fold; the others are only themselves.
      {"w LIKE \"caf%\"", numbers({1, 2})},
      {"w LIKE \"caf\xC9\"", numbers({2})},
      {"w LIKE \"%\xC9\"", numbers({2})},
      {"w LIKE \"\xE0%\"", numbers({4})},
      {"w NOT LIKE \"%\xE9\"", numbers({2, 4, 5, 7, 8})},
      // ESCAPE with a character above 127: it escapes itself only.
      {"w LIKE \"a\xE0_\xFF\" ESCAPE \"\xE0\"", numbers({8})},
      {"w LIKE \"a\xE9_\xFF\" ESCAPE \"\xE0\"", numbers({})},
      {"w LIKE \"100\xA7%_\" ESCAPE \"\xA7\"", numbers({7})},
      {"w LIKE \"%!%\xBD\" ESCAPE \"!\"", numbers({7})},
      // GLOB: case kept, '?' one byte, classes of bytes.
      {"w GLOB \"*\xC9\"", numbers({2})},
      {"w GLOB \"?t?\"", numbers({3})},
      {"w GLOB \"??t?\"", numbers({6})},
      {"w GLOB \"[\xE0-\xEF]*\"", numbers({3, 4, 6})},
      {"w GLOB \"[^\xE9]*\"", numbers({1, 2, 4, 5, 7, 8})},
      {"w GLOB \"*[\xA9\xB0]*\"", numbers({5, 6})},
      {"w GLOB \"*[^a-z0-9%]\"", numbers({1, 2, 3, 5, 6, 7, 8})},
      // Functions of the same: a stored text from char(), the character
      // of unicode(), trim sets of single bytes.
      {"w = char(233, 116, 233)", numbers({3})},
      {"unicode(w) = 233", numbers({3, 6})},
      {"unicode(substr(w, 3)) = 176", numbers({5})},
      {"rtrim(w, \"\xE9\xA9\") = \"caf\"", numbers({1})},
      {"trim(w, \"\xE9\xA9\") = \"t\"", numbers({3, 6})},
  };
  for (Match const& m : matches) {
    Result r = query(env, std::string("SELECT n FROM words WHERE ") + m.where + " ORDER BY n;");
    EXPECT_EQ(r.status, 9) << m.where << ": " << r.error;
    EXPECT_EQ(r.rows, m.rows) << m.where << "\n" << show(r.rows);
  }

  struct Value {
    char const* expr;
    int row;
    Val want;
  };
  Value const values[] = {
      {"upper(w)", 1, Val::text("CAF\xE9")},
      {"lower(w)", 2, Val::text("caf\xC9")},
      {"upper(w)", 8, Val::text("A_\xFF")},
      {"unicode(w)", 8, Val::num(97)},
      {"unicode(substr(w, 3))", 8, Val::num(255)},
      {"char(unicode(w), 0xA9, 0xFF)", 4, Val::text("\xE0\xA9\xFF")},
      {"hex(char(233, 116))", 1, Val::text("E974")},
      {"ltrim(w, \"\xE9\xA9\")", 6, Val::text("t\xE9")},
      {"trim(w, \"\xE9\")", 6, Val::text("\xA9t")},
      {"trim(w, \"C\xB0\")", 5, Val::text("25")},
      {"like(\"_\xA9__\", w)", 6, Val::num(1)},
      {"glob(\"[\xA9-\xAF]*\", substr(w, 2))", 6, Val::num(1)},
      // Both ends of the ranges: a start before the first character, the
      // top of a class, an escaped wildcard.
      {"substr('abcdef', 0, 3)", 1, Val::text("ab")},
      {"'c' GLOB '[a-c]'", 1, Val::num(1)},
      {"substr(w, 3) GLOB '[\xE0-\xFF]'", 8, Val::num(1)},
      {"'abc' LIKE 'a\\_c' ESCAPE '\\'", 1, Val::num(0)},
      {"'a_c' LIKE 'a\\_c' ESCAPE '\\'", 1, Val::num(1)},
  };
  for (Value const& v : values) {
    Result r = query(env, std::string("SELECT ") + v.expr + " FROM words WHERE n = " + std::to_string(v.row) + ";");
    EXPECT_EQ(r.status, 9) << v.expr << ": " << r.error;
    EXPECT_EQ(r.rows, (Rows{{v.want}})) << v.expr << "\n" << show(r.rows);
  }

  // printf() and format() take a stored byte as a character too: %c gives
  // one byte, and the width and precision of %c, and of %s, %q and %w
  // with the '!' flag, count bytes, where UTF-8 would take "\xE9\xA9" as
  // one character and a byte from 0x80 to 0xBF as none.
  Value const formats[] = {
      {"printf(\"%c\", w)", 6, Val::text("\xE9")},
      {"printf(\"[%3c]\", substr(w, 3))", 5, Val::text("[  \xB0]")},
      {"printf(\"%.3c|%-3c|\", w, substr(w, 2))", 6, Val::text("\xE9\xE9\xE9|\xA9  |")},
      {"printf(\"%!.3s\", w)", 6, Val::text("\xE9\xA9t")},
      {"printf(\"[%-!6s]\", w)", 7, Val::text("[100%\xBD ]")},
      {"printf(\"[%!*.*s]\", 4, 2, w)", 6, Val::text("[  \xE9\xA9]")},
      {"printf(\"%!.2q|%!.1w\", w, w)", 6, Val::text("\xE9\xA9|\xE9")},
      {"format(\"%s:%5.2c|\", n, substr(w, 2))", 6, Val::text("6:   \xA9\xA9|")},
      {"format(\"%!.2z\", w)", 6, Val::text("\xE9\xA9")},
  };
  // JSON keeps a stored text's bytes; a value taken out of it is the
  // stored text's, and an escape of a character of the set gives its byte
  // (where UTF-8 would give two).
  Value const json[] = {
      {"json_object(\"w\", w)", 5, Val::text("{\"w\":\"25\xB0\x43\"}")},
      {"json_extract(json_object(\"w\", w), \"$.w\")", 6, Val::text("\xE9\xA9t\xE9")},
      {"json_extract('{\"a\":\"\\u00e9t\\u00C9\"}', \"$.a\")", 1, Val::text("\xE9t\xC9")},
      {"json_extract('{\"a\":\"\\u00ff\"}', '$.a')", 1, Val::text("\xFF")},
      {"'[\"x\\u00a9\"]' ->> \"$[0]\"", 1, Val::text("x\xA9")},
      {"json_extract('{\"a\":[1,\"\\u00e9\"]}', \"$.a\")", 1, Val::text("[1,\"\xE9\"]")},
      {"json_extract('{\"caf\\u00e9\":1}', \"$.caf\xE9\")", 1, Val::num(1)},
      {"json_extract('[\"\\\\u00e9\", \"\\u0041\"]', \"$[0]\", \"$[1]\")", 1, Val::text("[\"\\\\u00e9\",\"\\u0041\"]")},
      {"json_extract('[\"\\\\u00e9\"]', \"$[0]\")", 1, Val::text("\\u00e9")},
      {"(SELECT group_concat(key || \"=\" || value, \";\") FROM "
       "json_each('{\"a\":\"\\u00e9\",\"c\\u00e9\":\"\\u00a9\"}'))",
       1, Val::text("a=\xE9;c\xE9=\xA9")},
      {"(SELECT group_concat(atom, \";\") FROM json_tree('[\"x\\u00a9\",[\"\\u00c9\"]]'))", 1, Val::text("x\xA9;\xC9")},
      {"(SELECT group_concat(value, \";\") FROM json_each(json_object(\"w\", w), \"$\"))", 6,
       Val::text("\xE9\xA9t\xE9")},
  };
  for (Value const& v : json) {
    Result r = query(env, std::string("SELECT ") + v.expr + " FROM words WHERE n = " + std::to_string(v.row) + ";");
    EXPECT_EQ(r.status, 9) << v.expr << ": " << r.error;
    EXPECT_EQ(r.rows, (Rows{{v.want}})) << v.expr << "\n" << show(r.rows);
  }
  for (Value const& v : formats) {
    Result r = query(env, std::string("SELECT ") + v.expr + " FROM words WHERE n = " + std::to_string(v.row) + ";");
    EXPECT_EQ(r.status, 9) << v.expr << ": " << r.error;
    EXPECT_EQ(r.rows, (Rows{{v.want}})) << v.expr << "\n" << show(r.rows);
  }
  // On ASCII text every result is the evaluator's own, whatever the
  // conversion: each is compared with the built-in's on a plain
  // connection. ("%-5!s" puts a flag after the width, which the evaluator
  // takes for an unknown conversion: the text ends before it.)
  sqlite3* plain = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &plain), SQLITE_OK);
  char const* const ascii[] = {
      "printf('%5.2f|%-6d|%x|%,d|%+.3e|%G', 3.14159, 42, 255, 1234567, -1234.5, 1e-10)",
      "printf('%c|%5c|%-4.3c|%.*c|', 'ab', 'c', 'd', 2, 'e')",
      "printf('%s|%!.2s|%-!5s|%10.3s|%-*s|%.*s|', 'abc', 'abc', 'ab', 'abcdef', 4, 'x', -2, 'abc')",
      "format('%q|%Q|%w|%!.3Q|%Q', 'it' || char(39) || 's', 'a', 'b' || char(34), 'abcdef', NULL)",
      "printf('%lld %ld %p %r %o %X %#x', -1, 7, 255, 22, 8, 3054, 255)",
      "printf('%5%%n|%z|%T|after', 'z', 1)",
      "printf('a%-5!s', 'b')",
      "printf('%d %s %f %q|', 1)",
      "printf('%')",
      "printf('')",
      "printf(NULL, 1)",
  };
  for (char const* sql : ascii) {
    std::string tool = std::string("SELECT ") + sql + ";";
    for (char& c : tool)
      if (c == '\'') c = '"';
    Result r = query(env, tool);
    EXPECT_EQ(r.status, 9) << sql << ": " << r.error;
    EXPECT_EQ(r.rows, nativeRows(plain, std::string("SELECT ") + sql)) << sql << "\n" << show(r.rows);
  }
  sqlite3_close(plain);

  // What cannot be a stored character is refused with what it is.
  struct Refusal {
    char const* sql;
    char const* says;
  };
  Refusal const refusals[] = {
      {"SELECT char(20013);", "U+4E2D"},
      {"SELECT char(-1);", "-1"},
      {"SELECT \"a\" LIKE \"a\" ESCAPE \"\xE9\xA9\";", "ESCAPE expression must be a single character"},
      {"SELECT json_extract('{\"a\":\"\\u4e2d\"}', \"$.a\");", "json_extract(): the character U+4E2D"},
      {"SELECT '\"\\ud83d\\ude00\"' ->> \"$\";", "the character U+1F600"},
      {"SELECT count(*) FROM json_each('[\"\\u4e2d\"]');", "json_each(): the character U+4E2D"},
  };
  for (Refusal const& f : refusals) {
    Result r = query(env, f.sql);
    EXPECT_EQ(r.status, -1) << f.sql;
    EXPECT_NE(r.error.find(f.says), std::string::npos) << f.sql << ": " << r.error;
  }

  // A text made by char() is stored one byte a character.
  ASSERT_EQ(outcome(query(env, "INSERT INTO words VALUES (9, char(233, 116, 233, 0xA9));")), "9");
  EXPECT_EQ(query(env, "SELECT n, length(w) FROM words WHERE w LIKE \"\xE9t\xE9\xA9\";").rows,
            (Rows{{Val::num(9), Val::num(4)}}));
}

// The scenarios of the engine behind the server, on local files.
class LocalShop : public Local {
protected:
  void SetUp() override {
    Local::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    int32_t s = CreateSchema("shop", "local");
    ASSERT_GE(s, 0);
    ASSERT_TRUE(shop_.make(s, 10, 30, nullptr));
    CloseSchema(s);
  }
  Shop shop_;
};

// The local library keeps the index headers a transaction reads until it
// ends: a reader's open transaction refuses a writer of that table even in
// select mode 0.
TEST_F(LocalShop, AReadInSelectModeTwoHoldsItsRowsUntilTheTransactionEnds) { lockingReadsHoldUntilCommit(true); }

TEST_F(LocalShop, AChangeLocksItsRowsAndLosesNoneOfAnother) { aChangeLocksItsRowsAndLosesNoneOfAnother(); }

// The local library's lock waits can be neither interrupted nor given up:
// a locking read of a record another client holds is refused at once, the
// statement fails with the text, and the transaction stays open.
TEST_F(LocalShop, ALockHeldElsewhereFailsTheStatementAtOnceWithItsText) {
  LinePipe go, said;
  ASSERT_TRUE(go.ok() && said.ok());
  zftest::ChildRun holder = zftest::startChild([&go, &said] {
    Environ e;
    ZF_CHILD_CHECK(e.schemaIs(String("shop")) == 0);
    ZF_CHILD_CHECK(e.selectModeIs(SelectWithLocks) == 0);
    ZF_CHILD_CHECK(e.beginTransaction() == 0);
    ZF_CHILD_CHECK(query(e, "SELECT city FROM customer WHERE custno = 1;").status == 9);
    said.put("holding");
    std::string line;
    ZF_CHILD_CHECK(go.get(line));
    ZF_CHILD_CHECK(e.endTransaction(TransCommit) == 0);
    said.put("ended");
    return 0;
  });
  std::string line;
  ASSERT_TRUE(said.get(line));
  ASSERT_EQ(line, "holding");
  Environ env;
  ASSERT_EQ(env.schemaIs(String("shop")), 0);
  ASSERT_EQ(env.selectModeIs(SelectWithLocks), 0);
  ASSERT_EQ(env.beginTransaction(), 0);
  Result r = query(env, "SELECT city FROM customer WHERE custno = 1;");
  EXPECT_EQ(r.status, -1);
  EXPECT_NE(r.error.find("locked"), std::string::npos) << r.error;
  EXPECT_TRUE(env.inTransaction());
  go.put("end");
  ASSERT_TRUE(said.get(line));
  EXPECT_EQ(line, "ended");
  EXPECT_EQ(outcome(query(env, "SELECT city FROM customer WHERE custno = 1;")), "9");
  EXPECT_EQ(env.endTransaction(TransCommit), 0);
  zftest::RunResult w = holder.wait();
  EXPECT_EQ(w.status, 0) << w.err;
}

TEST_F(LocalShop, AClientKilledInsideItsTransactionLeavesTheRowsFreeAndUnchanged) {
  killedClientInTransactionRollsBack(engine_->pid());
  Environ env;
  EXPECT_EQ(query(env, "DATABASE shop; SELECT count(*) FROM customer;").rows, (Rows{{Val::num(10)}}));
  // A direct reader of the files: the inserted row is gone, the changed
  // one as it was.
  int32_t s = OpenSchema("shop", 0x10);
  ASSERT_GE(s, 0);
  int32_t t = FindDbTable(s, "customer");
  ASSERT_GE(t, 0);
  EXPECT_EQ(TabNRecords(t), 10);
  CloseSchema(s);
}

TEST_F(LocalShop, AParameterOfEveryTypeReachesTheQuery) {
  Environ env;
  parametersReachTheQuery(env);
}

TEST_F(LocalShop, TheOutputClauseComesBackInTheRowHeader) {
  Environ env;
  outputClauseFillsTheHeader(env);
}

TEST_F(LocalShop, AbortsLeaveTheRestAndRowCountCounts) {
  Environ env;
  abortsAndRowCounts(env);
}

TEST_F(Local, EveryColumnTypeComesWithItsWireForm) {
  int32_t s = CreateSchema("kinds", "local");
  ASSERT_GE(s, 0);
  ASSERT_TRUE(makeKinds(s, false));
  CloseSchema(s);
  Environ env;
  ASSERT_EQ(env.schemaIs(String("kinds")), 0);
  everyKindHasItsColumnType(env, false);
}

TEST_F(Local, APrefixOfACompositeIndexServesWhatFixesItAsAScanWould) {
  int32_t s = CreateSchema("pre", "local");
  ASSERT_GE(s, 0);
  ASSERT_TRUE(makePrefixes(s));
  CloseSchema(s);
  Environ env;
  ASSERT_EQ(env.schemaIs(String("pre")), 0);
  prefixesAnswerAsAScan(env);
}

TEST_F(Local, StampsAreTheLibrarysAndNotNullFieldsKeepAValue) {
  int32_t s = CreateSchema("stamps", "local");
  ASSERT_GE(s, 0);
  ASSERT_TRUE(makeStamped(s));
  CloseSchema(s);
  Environ env;
  ASSERT_EQ(env.schemaIs(String("stamps")), 0);
  stampsAndNotNullFields(env);
}

TEST_F(LocalShop, AWarningTurnedIntoAnErrorFailsTheStatement) {
  Environ env;
  warningsBecomeErrors(env);
}

}  // namespace
