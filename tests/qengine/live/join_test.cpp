// The inner side of a join: a cursor filtered once per outer row reads its
// table in blocks once and answers the later filters itself (a scan of the
// same table beside it going on from what it read). Its answers
// are those of reads by key: each join gives the rows, in the order, that
// the same statement gives under locking reads (which read by key every
// time); a join of many outer rows makes far fewer requests of the
// database server than it has outer rows, except over a table too large
// to be read whole; and a statement sees the writes made before it.
#include "EngineFixture.h"

#include "RawClient.h"

#include <algorithm>
#include <cstdio>
#include <thread>
#include <tuple>
#include <vector>

using namespace qetest;

namespace {

constexpr int32_t kControl = 0x70000000;
constexpr int kRows = 300;       // rows of t (k = 2, 4, .., 600)
constexpr int kBigRows = 50001;  // rows of big: more than a cache holds

class Join : public EngineFixture {
protected:
  // Locking reads of the reference answers lock every row they read.
  std::string dbServerConfig() const override {
    return EngineFixture::dbServerConfig() + "Locks\t100000\nLocksPerClient\t100000\n";
  }

  // A figure of the database server's Monitor answer: the requests it has
  // served (word 2), the tries of its page cache (word 9).
  int64_t serverFigure(size_t word) {
    zftest::RawClient raw(db_->serverId());
    if (!raw.ok() || raw.connect().status != 0) return -1;
    zftest::RawReply r = raw.request(kControl, DBM_MONITOR);
    if (!r.ok || r.status != 0 || r.body.size() < 11) return -1;
    return int64_t(uint32_t(r.body[word]));
  }
  int64_t serverRequests() { return serverFigure(2); }

  // Schema "joins":
  //   t    k (key, even numbers 2..600), v = k % 37 (index of its own,
  //        about 8 rows a value), s a text (index of its own; empty for
  //        every 23rd row), n = k but NULL for every 5th row, w = k * 7 % 1000
  //   m    a = i % 50, b = 'b' || i / 50 (a unique key of both), c = i
  //   p    as m, 2,000 rows of a = i % 250, b = 'b' || i / 250
  //   big  k = 1..kBigRows (key)
  void makeTables() {
    int32_t const s = makeSchema("joins");
    int32_t const t = CreateTable(s, "t", "", 0, 0, 5);
    ASSERT_GE(t, 0);
    int32_t const tk = AddTabField(t, "k", "", 0, 0, 0, 6, 0, 1, nullptr, nullptr);
    int32_t const tv = AddTabField(t, "v", "", 0, 0, 0, 6, 0, 0, nullptr, nullptr);
    int32_t const ts = AddTabField(t, "s", "", 0, 1, 0, 8, 0, 0, nullptr, nullptr);
    int32_t const tn = AddTabField(t, "n", "", 0, 0, 0, 6, 0, 0, nullptr, nullptr);
    int32_t const tw = AddTabField(t, "w", "", 0, 0, 0, 6, 0, 0, nullptr, nullptr);
    ASSERT_TRUE(tk >= 0 && tv >= 0 && ts >= 0 && tn >= 0 && tw >= 0);
    struct Ix {
      char const* name;
      int32_t field, flags;
    } const tix[] = {{"tbyk", tk, 1}, {"tbyv", tv, 0}, {"tbys", ts, 0}};
    for (Ix const& x : tix) {
      int32_t const ix = CreateIndex(t, x.name, x.flags, 0);
      ASSERT_TRUE(ix >= 0 && AddIndField(ix, x.field, 0, 0, 0) == 0 && CompleteIndex(ix) >= 0) << x.name;
    }
    // m and p: a, b (a unique key of both), c.
    struct Abc {
      int32_t t, a, b, c;
    };
    auto makeAbc = [&](char const* name) {
      Abc x{CreateTable(s, name, "", 0, 0, 3), -1, -1, -1};
      if (x.t < 0) return x;
      x.a = AddTabField(x.t, "a", "", 0, 0, 0, 4, 0, 1, nullptr, nullptr);
      x.b = AddTabField(x.t, "b", "", 0, 1, 0, 6, 0, 1, nullptr, nullptr);
      x.c = AddTabField(x.t, "c", "", 0, 0, 0, 6, 0, 0, nullptr, nullptr);
      int32_t const ix = CreateIndex(x.t, (name + std::string("byab")).c_str(), 1, 0);
      if (ix < 0 || AddIndField(ix, x.a, 0, 0, 0) != 0 || AddIndField(ix, x.b, 0, 0, 0) != 0 || CompleteIndex(ix) < 0)
        x.t = -1;
      return x;
    };
    Abc const m = makeAbc("m"), p = makeAbc("p");
    ASSERT_TRUE(m.t >= 0 && p.t >= 0);
    KeyedTable const big = makeKeyed(s, "big", 6);
    ASSERT_GE(big.t, 0);

    BeginTransaction();
    for (int i = 1; i <= kRows; ++i) {
      int const k = 2 * i;
      InitRecord(t);
      SFld(tk, 0, std::to_string(k).c_str());
      SFld(tv, 0, std::to_string(k % 37).c_str());
      SFld(ts, 0, k % 23 == 0 ? "" : ("s" + std::to_string(k % 23)).c_str());
      if (k % 5 != 0) SFld(tn, 0, std::to_string(k).c_str());
      SFld(tw, 0, std::to_string(k * 7 % 1000).c_str());
      ASSERT_GE(AddRecord(t), 0);
    }
    for (auto [x, rows, values] : {std::tuple{m, 400, 50}, std::tuple{p, 2000, 250}})
      for (int i = 0; i < rows; ++i) {
        InitRecord(x.t);
        SFld(x.a, 0, std::to_string(i % values).c_str());
        SFld(x.b, 0, ("b" + std::to_string(i / values)).c_str());
        SFld(x.c, 0, std::to_string(i).c_str());
        ASSERT_GE(AddRecord(x.t), 0);
      }
    for (int k = 1; k <= kBigRows; ++k) {
      InitRecord(big.t);
      SFld(big.k, 0, std::to_string(k).c_str());
      ASSERT_GE(AddRecord(big.t), 0);
    }
    ASSERT_EQ(EndTransaction(), 1);
    publish(s);
  }

  // The rows of `sql` read by key every time: under locking reads, inside
  // the open transaction or one of their own.
  Result byKey(Environ& env, std::string const& sql) {
    bool const own = !env.inTransaction();
    EXPECT_EQ(env.selectModeIs(SelectWithLocks), 0);
    if (own) {
      EXPECT_EQ(env.beginTransaction(), 0);
    }
    Result r = query(env, sql);
    if (own) {
      EXPECT_EQ(env.endTransaction(TransCommit), 0);
    }
    EXPECT_EQ(env.selectModeIs(SelectNoLocks), 0);
    return r;
  }
};

TEST_F(Join, JoinsAnsweredFromTheInnerCacheGiveTheRowsOfReadsByKey) {
  ASSERT_NO_FATAL_FAILURE(makeTables());
  Environ env;
  ASSERT_TRUE(env.connected()) << toCharPtr(env.errorDesc());
  ASSERT_EQ(env.schemaIs(String("joins")), 0);
  // What the join's requests of the database server are: far fewer than
  // its outer rows, one a row at least, or not looked at.
  enum Requests { kFew, kPerRow, kAny };
  struct Case {
    char const* what;
    char const* sql;
    char const* inner;  // the inner side's access, as the plan shows it
    Requests requests;
  } const cases[] = {
      {"unique key, some missing", "SELECT a.k, b.k, b.w FROM t a JOIN t b ON b.k = a.k + 8;",
       "point read by index tbyk", kFew},
      {"missing keys only", "SELECT a.k, b.w FROM t a LEFT JOIN t b ON b.k = a.k + 1;", "point read by index tbyk",
       kFew},
      {"non-unique key with duplicates", "SELECT a.k, b.k, b.s FROM t a JOIN t b ON b.v = a.v;",
       "key range on index tbyv", kFew},
      {"text key, empty texts among them", "SELECT a.k, b.k, b.s FROM t a JOIN t b ON b.s = a.s;",
       "key range on index tbys", kFew},
      {"NULL keys", "SELECT a.k, a.n, b.w FROM t a LEFT JOIN t b ON b.k = a.n;", "point read by index tbyk", kFew},
      {"keys between stored steps", "SELECT a.k, b.k FROM t a LEFT JOIN t b ON b.k = a.k / 4.0;",
       "point read by index tbyk", kAny},
      {"leading part of a two-part key", "SELECT a.k, b.a, b.b, b.c FROM t a JOIN m b ON b.a = a.v;",
       "key range on index tbyv", kFew},
      {"both parts of a two-part key", "SELECT a.c, b.c FROM m a JOIN m b ON b.a = (a.a + 1) % 50 AND b.b = a.b;",
       "point read by index mbyab", kFew},
      {"an inner side first filtered after the image was read",
       "SELECT a.k, c.s, c.w FROM t a JOIN t b ON b.k = a.k - 2 JOIN t c ON c.k = b.k;", "point read by index tbyk",
       kFew},
      {"two inner sides, grouped",
       "SELECT a.v, count(*), sum(c.w) FROM t a JOIN t b ON b.k = a.k + 2 JOIN t c ON c.k = b.k + 2 GROUP BY a.v;",
       "point read by index tbyk", kFew},
      {"a table above the cache's bounds", "SELECT a.k, b.k FROM t a JOIN big b ON b.k = a.k * 100;",
       "point read by index byk", kPerRow},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    // The plan a user would pick: the outer side scanned, the inner read by
    // the index of its join key.
    ZQLCmd explain(env);
    explain.set(String(c.sql));
    std::string const plan = toCharPtr(explain.explainQuery());
    EXPECT_NE(plan.find("scan by index"), std::string::npos) << plan;
    EXPECT_NE(plan.find(c.inner), std::string::npos) << plan;
    Result const want = byKey(env, c.sql);
    ASSERT_EQ(want.status, 9) << want.error;
    int64_t const before = serverRequests();
    Result const got = query(env, c.sql);
    int64_t const requests = serverRequests() - before;
    ASSERT_EQ(got.status, 9) << got.error;
    EXPECT_FALSE(got.rows.empty());
    // The same rows in the same order (no ORDER BY: the order of the reads).
    EXPECT_EQ(got.rows, want.rows) << "cached:\n" << show(got.rows) << "by key:\n" << show(want.rows);
    if (c.requests == kFew) {
      EXPECT_LT(requests, kRows / 4) << "requests of the join";
    }
    // Too large to be read whole: one read by key per outer row.
    if (c.requests == kPerRow) {
      EXPECT_GE(requests, kRows) << "requests of the join";
    }
  }
}

// A scan that an inner side of its statement filters per row goes on from
// the image that inner side loads, and inner sides on one index share one
// image: a self-join, and a join of three, read their table about once, as
// a scan of the fields they use does, and give the rows of reads by key.
TEST_F(Join, ASelfJoinReadsItsTableAboutOnce) {
  ASSERT_NO_FATAL_FAILURE(makeTables());
  Environ env;
  ASSERT_EQ(env.schemaIs(String("joins")), 0);
  int64_t before = serverRequests();
  ASSERT_EQ(query(env, "SELECT k, v, w FROM t;").rows.size(), size_t(kRows));
  int64_t const once = serverRequests() - before;
  for (char const* sql : {"SELECT a.k, b.w FROM t a JOIN t b ON b.k = a.k + 2;",
                          "SELECT a.v, count(*), sum(c.w) FROM t a JOIN t b ON b.k = a.k + 2 JOIN t c ON c.k = b.k + "
                          "2 GROUP BY a.v;"}) {
    SCOPED_TRACE(sql);
    Result const want = byKey(env, sql);
    ASSERT_EQ(want.status, 9) << want.error;
    before = serverRequests();
    Result const got = query(env, sql);
    int64_t const requests = serverRequests() - before;
    ASSERT_EQ(got.status, 9) << got.error;
    EXPECT_EQ(got.rows, want.rows) << "imaged:\n" << show(got.rows) << "by key:\n" << show(want.rows);
    // The scan's first blocks (with those it asked for ahead) and the
    // inner sides' first reads by key on top of one reading of the table.
    EXPECT_LE(requests, once + 8) << "a scan of the table makes " << once;
  }
}

// An image whose fields the index's keys hold whole is read in blocks of
// keys: the server reads no record for it (its page cache is tried for the
// index alone, where the records' fields take a try a record), and the
// rows are those of reads by key (a text part among them). A field outside
// the keys reads the records' fields as before.
TEST_F(Join, AnImageTheKeysHoldIsReadInBlocksOfKeys) {
  ASSERT_NO_FATAL_FAILURE(makeTables());
  Environ env;
  ASSERT_EQ(env.schemaIs(String("joins")), 0);
  auto triesOf = [&](std::string const& sql, Result& got) {
    int64_t const before = serverFigure(9);
    got = query(env, sql);
    EXPECT_EQ(got.status, 9) << sql << ": " << got.error;
    return serverFigure(9) - before;
  };
  // Both read p's index whole once (the scan goes on from the image).
  std::string const sql = "SELECT x.a, x.b, y.b FROM p x JOIN p y ON y.a = x.a;";
  Result keyed, fielded;
  int64_t const keys = triesOf(sql, keyed);
  int64_t const fields = triesOf("SELECT x.a, x.b, y.c FROM p x JOIN p y ON y.a = x.a;", fielded);
  EXPECT_EQ(fielded.rows.size(), size_t(2000 * 8));
  EXPECT_LT(keys * 3, fields * 2) << "page cache tries: keys " << keys << ", fields " << fields;
  Result const want = byKey(env, sql);
  ASSERT_EQ(want.status, 9) << want.error;
  EXPECT_EQ(keyed.rows.size(), size_t(2000 * 8));
  EXPECT_TRUE(keyed.rows == want.rows) << "imaged:\n" << show(keyed.rows) << "by key:\n" << show(want.rows);
}

// A scan reads its table several blocks a reply (the server sends them as
// parts of one message). A block is one part of at most 253 words, and a
// row of p takes 5 words at least (a, b's length and text, c, the record
// number), so the 2,000 rows are 40 blocks or more: a block a request would
// be as many requests.
TEST_F(Join, AScanTakesSeveralBlocksInOneReply) {
  ASSERT_NO_FATAL_FAILURE(makeTables());
  Environ env;
  ASSERT_EQ(env.schemaIs(String("joins")), 0);
  std::string const sql = "SELECT a, b, c FROM p;";
  int64_t const before = serverRequests();
  Result const got = query(env, sql);
  int64_t const requests = serverRequests() - before;
  ASSERT_EQ(got.status, 9) << got.error;
  Result const want = byKey(env, sql);
  ASSERT_EQ(want.status, 9) << want.error;
  EXPECT_EQ(got.rows.size(), 2000u);
  EXPECT_TRUE(got.rows == want.rows);
  EXPECT_LT(requests, 20);
}

TEST_F(Join, AJoinSeesTheWritesMadeBeforeItAndInItsOwnStatement) {
  ASSERT_NO_FATAL_FAILURE(makeTables());
  Environ env;
  ASSERT_TRUE(env.connected()) << toCharPtr(env.errorDesc());
  ASSERT_EQ(env.schemaIs(String("joins")), 0);
  std::string const join = "SELECT count(*), sum(b.w) FROM t a JOIN t b ON b.v = a.v;";
  Result const first = query(env, join);
  ASSERT_EQ(first.status, 9) << first.error;
  ASSERT_EQ(first.rows.size(), 1u);

  ASSERT_EQ(env.beginTransaction(), 0);
  // A statement that writes t joins t: its reads are by key, from the
  // records as they stand (the rows k = 601.. copy those of v = 1).
  Result ins = query(env,
                     "INSERT INTO t (k, v, s, n, w) SELECT 600 + a.k, a.v, a.s, a.n, b.w FROM t a "
                     "JOIN t b ON b.k = a.k + 2 WHERE a.v = 1;");
  ASSERT_EQ(ins.status, 9) << ins.error;
  Result del = query(env, "DELETE FROM t WHERE k IN (SELECT b.k FROM t a JOIN t b ON b.k = a.k + 2 WHERE a.v = 2);");
  ASSERT_EQ(del.status, 9) << del.error;
  // The same join again, in the transaction: it reads the rows as they are
  // now (the cache of the first statement went with it).
  Result const now = query(env, join);
  ASSERT_EQ(now.status, 9) << now.error;
  Result const want = byKey(env, join);
  ASSERT_EQ(want.status, 9) << want.error;
  EXPECT_EQ(now.rows, want.rows);
  EXPECT_NE(now.rows, first.rows);
  Result const added = query(env, "SELECT count(*) FROM t a JOIN t b ON b.k = a.k WHERE a.k > 600;");
  ASSERT_EQ(added.status, 9) << added.error;
  EXPECT_EQ(added.rows, (Rows{{Val::num(8)}}));  // the rows of v = 1
  ASSERT_EQ(env.endTransaction(TransRollback), 0);
  Result const after = query(env, join);
  ASSERT_EQ(after.status, 9) << after.error;
  EXPECT_EQ(after.rows, first.rows);
}

// An image serves the run of a statement that read it and no other: a
// join left open with rows not fetched keeps its image, and the same join
// run by another command after a change of the table reads the change.
TEST_F(Join, AnImageServesTheRunThatReadItAlone) {
  ASSERT_NO_FATAL_FAILURE(makeTables());
  Environ env;
  ASSERT_EQ(env.schemaIs(String("joins")), 0);
  std::string const join = "SELECT a.k, b.k, b.w FROM t a JOIN t b ON b.v = a.v;";
  // More rows than a batch holds: the statement stays open.
  ZQLCmd open(env);
  open.set(String(join.c_str()));
  ASSERT_EQ(open.parse(), 0);
  ASSERT_EQ(open.startRun(), 0);
  ASSERT_EQ(open.run(), 0);
  ASSERT_TRUE(open.hasOutput());
  ASSERT_EQ(open.getRow(), 0);
  Result const changed = query(env, "UPDATE t SET w = w + 1000 WHERE k > 300;");
  ASSERT_EQ(changed.status, 9) << changed.error;
  Result const got = query(env, join);
  ASSERT_EQ(got.status, 9) << got.error;
  Result const want = byKey(env, join);
  ASSERT_EQ(want.status, 9) << want.error;
  EXPECT_EQ(got.rows, want.rows);
  int32_t rows = 1;
  while (open.getRow() == 0) ++rows;
  EXPECT_EQ(rows, int32_t(got.rows.size()));
}

}  // namespace

// Clients reading ahead at once share the database server's reply queue:
// their blocks asked ahead keep within it, so none is removed for a full
// queue, and the room each finds changes under it as the others' replies
// come and go, so every client gets all its rows, none skipped.
TEST_F(Join, ClientsReadingAheadAtOnceKeepWithinTheSharedReplyQueue) {
  makeTables();
  if (HasFatalFailure()) return;
  constexpr int kClients = 6;
  std::vector<zftest::RunResult> runs(kClients);
  std::vector<std::thread> threads;
  for (int i = 0; i < kClients; ++i)
    threads.emplace_back([&runs, i] {
      runs[size_t(i)] = zftest::runProgram(
          {zftest::binPath("zql"), "-delimited", "-command", "database joins; select k from big; select k from big;"},
          "", {}, 120);
    });
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kClients; ++i) {
    zftest::RunResult const& r = runs[size_t(i)];
    EXPECT_EQ(r.status, 0) << "client " << i << ": " << r.err;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2 * kBigRows) << "client " << i << "\n" << db_->log();
  }
  EXPECT_EQ(db_->log().find("reply queue stays full"), std::string::npos) << db_->log();
}
