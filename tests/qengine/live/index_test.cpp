// Index use: the plan names the index a statement reads by, a prefix of a
// composite index serves what fixes it as a scan would, a query by key
// reads one record of 100,000, and a join reads about as many records as
// its tables hold, not their product (the database server's count of
// record reads, from its Monitor answer).
#include "EngineFixture.h"
#include "Scenarios.h"

#include "RawClient.h"

using namespace qetest;

namespace {

constexpr int32_t kControl = 0x70000000;

class Index : public EngineFixture {
protected:
  // The server's count of block reads (every record and index page it
  // touched, from the cache or not).
  int64_t serverReads() {
    zftest::RawClient raw(db_->serverId());
    if (!raw.ok() || raw.connect().status != 0) return -1;
    zftest::RawReply r = raw.request(kControl, DBM_MONITOR);
    if (!r.ok || r.status != 0 || r.body.size() < 11) return -1;
    return int64_t(uint32_t(r.body[9]));
  }
};

TEST_F(Index, ThePlanNamesTheIndexOfEachAccess) {
  int32_t s = makeSchema("shop");
  Shop shop;
  ASSERT_TRUE(shop.make(s, 10, 50, nullptr));
  publish(s);
  Environ env;
  ASSERT_EQ(env.schemaIs(String("shop")), 0);
  struct Case {
    char const* sql;
    char const* plan;
  } const cases[] = {
      {"SELECT * FROM customer WHERE custno = 3;", "point read by index bycustno"},
      {"SELECT * FROM orders WHERE custno = 3;", "key range on index bycust"},
      {"SELECT * FROM orders WHERE custno BETWEEN 2 AND 4;", "key range on index bycust"},
      {"SELECT * FROM orders WHERE total > 10;", "scan by index byorderno"},
      {"SELECT * FROM customer c JOIN orders o ON o.custno = c.custno;", "key range on index bycust"},
  };
  for (Case const& c : cases) {
    ZQLCmd cmd(env);
    cmd.set(String(c.sql));
    std::string plan = toCharPtr(cmd.explainQuery());
    EXPECT_NE(plan.find(c.plan), std::string::npos) << c.sql << "\n" << plan;
  }
}

TEST_F(Index, APrefixOfACompositeIndexServesWhatFixesItAsAScanWould) {
  int32_t s = makeSchema("pre");
  ASSERT_TRUE(makePrefixes(s));
  publish(s);
  Environ env;
  ASSERT_EQ(env.schemaIs(String("pre")), 0);
  prefixesAnswerAsAScan(env);
}

TEST_F(Index, AQueryByKeyReadsOneRecordAndAJoinAboutAsManyAsItsTablesHold) {
  int32_t s = makeSchema("big");
  int32_t t = CreateTable(s, "big", "", 0, 0, 3);
  ASSERT_GE(t, 0);
  int32_t fk = AddTabField(t, "k", "", 0, 0, 0, 8, 0, 1, nullptr, nullptr);
  int32_t fg = AddTabField(t, "grp", "", 0, 0, 0, 6, 0, 0, nullptr, nullptr);
  int32_t fn = AddTabField(t, "name", "", 0, 1, 0, 12, 0, 0, nullptr, nullptr);
  int32_t ik = CreateIndex(t, "byk", 1, 0);
  ASSERT_TRUE(ik >= 0 && AddIndField(ik, fk, 0, 0, 0) == 0 && CompleteIndex(ik) >= 0);
  int32_t g = CreateTable(s, "grp", "", 0, 0, 2);
  int32_t gg = AddTabField(g, "grp", "", 0, 0, 0, 6, 0, 1, nullptr, nullptr);
  int32_t gl = AddTabField(g, "label", "", 0, 1, 0, 12, 0, 0, nullptr, nullptr);
  int32_t ig = CreateIndex(g, "bygrp", 1, 0);
  ASSERT_TRUE(ig >= 0 && AddIndField(ig, gg, 0, 0, 0) == 0 && CompleteIndex(ig) >= 0);
  constexpr int kRows = 100000, kGroups = 100;
  // One transaction: the rows are written without a sync each.
  BeginTransaction();
  for (int i = 1; i <= kRows; ++i) {
    InitRecord(t);
    SFld(fk, 0, std::to_string(i).c_str());
    SFld(fg, 0, std::to_string(1 + i % 1000).c_str());
    SFld(fn, 0, ("n" + std::to_string(i)).c_str());
    AddRecord(t);
  }
  for (int i = 1; i <= kGroups; ++i) {
    InitRecord(g);
    SFld(gg, 0, std::to_string(i).c_str());
    SFld(gl, 0, ("g" + std::to_string(i)).c_str());
    AddRecord(g);
  }
  EndTransaction();
  ASSERT_EQ(TabNRecords(t), kRows);
  publish(s);

  Environ env;
  ASSERT_EQ(env.schemaIs(String("big")), 0);
  // Warm: the tables' descriptions are read once.
  ASSERT_EQ(query(env, "SELECT name FROM big WHERE k = 1;").status, 9);
  int64_t before = serverReads();
  Result r = query(env, "SELECT name FROM big WHERE k = 77777;");
  int64_t key = serverReads() - before;
  ASSERT_EQ(r.status, 9) << r.error;
  EXPECT_EQ(r.rows, (Rows{{Val::text("n77777")}}));
  // One record, and the index pages above it.
  EXPECT_LE(key, 8) << "reads of a query by key";

  // For each group (100 records) the records of its key in big (100 of
  // them), through the index on k: a join reads about 100 + 100 records.
  before = serverReads();
  r = query(env, "SELECT g.label, b.name FROM grp g JOIN big b ON b.k = g.grp * 1000;");
  int64_t join = serverReads() - before;
  ASSERT_EQ(r.status, 9) << r.error;
  EXPECT_EQ(r.rows.size(), size_t(kGroups));
  EXPECT_LE(join, 10 * kGroups) << "reads of the join";
}

}  // namespace
