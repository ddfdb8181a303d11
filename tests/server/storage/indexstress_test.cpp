// Index stress over real files: six indexes of one table (unique int, text
// with the object id, a duplicate-key range, a descending part, a notNull
// part and a range part), keys loaded ascending, descending and in random
// order, half deleted at random and then nearly all, with simulated
// checkpoints between the phases. After every phase each index verifies
// and agrees with a sorted reference in every search mode, in counts over
// ranges and in whole walks both ways.
#include "IndexFixture.h"
#include "Sanitizers.h"

#include <algorithm>
#include <map>
#include <random>

namespace storagetest {
namespace {

#if defined(ZFTEST_ASAN)
constexpr int32_t kKeys = 12000;  // sanitizer builds: same paths, fewer keys
#else
constexpr int32_t kKeys = 200000;
#endif

std::string textOf(int32_t i) {
  if (i % 7 == 0) return std::string();  // null text
  char b[16];
  snprintf(b, sizeof b, "%08x", uint32_t(i) * 2654435761u);
  return b;
}

struct Ref {
  SvIndex* ix;
  // key bytes (K, record number included for duplicates) -> record
  std::vector<std::pair<std::string, int32_t>> rows;
};

class IndexStress : public IndexTest, public ::testing::WithParamInterface<int32_t> {
protected:
  void SetUp() override { setUpWith(GetParam(), 65536); }

  std::string keyOf(SvIndex* ix, std::vector<char> const& rec, int32_t recno) {
    ix->buildKey(rec.data(), recno);
    return std::string(ix->getKey(), size_t(ix->keyLength()));
  }

  void sortRef(Ref& r) {
    SvIndRep* rep = r.ix->indRep();
    std::sort(r.rows.begin(), r.rows.end(),
              [rep](auto const& a, auto const& b) { return rep->cmpKeys(a.first.data(), b.first.data(), 0) < 0; });
  }

  bool included(SvIndex* ix, std::vector<char> const& rec) {
    if (!ix->hasNotNull()) return true;
    return !textOf(ldlong(rec.data() + 16)).empty();
  }

  void insert(int32_t i) {
    int32_t recno = i + 1;
    std::vector<char> rec = record(i, 2 * i, textOf(i));
    for (Ref& r : refs) {
      r.ix->buildKey(rec.data(), recno);
      ASSERT_TRUE(r.ix->addKey(nullptr, recno, true)) << zftest::str(r.ix->qualifiedName()).c_str() << " rec " << recno;
      if (included(r.ix, rec)) r.rows.emplace_back(keyOf(r.ix, rec, recno), recno);
    }
    live.insert(i);
    t->nRecs = int32_t(live.size());
    t->lastRec = std::max(t->lastRec, recno);
  }

  void remove(int32_t i) {
    int32_t recno = i + 1;
    std::vector<char> rec = record(i, 2 * i, textOf(i));
    for (Ref& r : refs) {
      r.ix->buildKey(rec.data(), recno);
      bool expect = included(r.ix, rec);
      ASSERT_EQ(r.ix->delKey(recno), expect) << zftest::str(r.ix->qualifiedName()).c_str() << " rec " << recno;
    }
    live.erase(i);
    t->nRecs = int32_t(live.size());
  }

  void checkAll(char const* phase) {
    SCOPED_TRACE(phase);
    for (Ref& r : refs) {
      sortRef(r);
      SvIndex* ix = r.ix;
      SCOPED_TRACE(zftest::str(ix->qualifiedName()).c_str());
      ASSERT_TRUE(ix->verify(true));
      ASSERT_TRUE(ix->verify(false));
      std::vector<int32_t> want;
      for (auto const& row : r.rows) want.push_back(row.second);
      ASSERT_EQ(walk(ix), want);
      std::vector<int32_t> back(want.rbegin(), want.rend());
      ASSERT_EQ(walkBack(ix), back);
      ASSERT_EQ(ix->count(false, nullptr, false, nullptr), int32_t(want.size()));
      if (want.empty()) continue;
      size_t n = r.rows.size();
      for (int probe = 0; probe < 200; ++probe) {
        size_t a = rng() % n, b = rng() % n;
        if (a > b) std::swap(a, b);
        bool loInc = rng() & 1, hiInc = rng() & 1;
        std::string lo = r.rows[a].first, hi = r.rows[b].first;
        int32_t expect = int32_t(b - a + 1) - (loInc ? 0 : 1) - (hiInc ? 0 : 1);
        if (a == b) expect = loInc && hiInc ? 1 : 0;
        ASSERT_EQ(ix->count(loInc, lo.data(), hiInc, hi.data()), std::max(expect, 0)) << a << ".." << b;
        // Exact, next, previous and their combinations on a present key.
        ix->setKey(r.rows[a].first.data());
        ASSERT_EQ(ix->findKey(nullptr, SvIndex::kExact), r.rows[a].second);
        ix->setKey(r.rows[a].first.data());
        ASSERT_EQ(ix->findKey(nullptr, SvIndex::kNext), a + 1 < n ? r.rows[a + 1].second : -1);
        ix->setKey(r.rows[a].first.data());
        ASSERT_EQ(ix->findKey(nullptr, SvIndex::kPrev), a > 0 ? r.rows[a - 1].second : -1);
        ix->setKey(r.rows[a].first.data());
        ASSERT_EQ(ix->findKey(nullptr, SvIndex::kExact | SvIndex::kNext), r.rows[a].second);
        ASSERT_EQ(ix->next(), a + 1 < n ? r.rows[a + 1].second : -1);
      }
      ASSERT_EQ(ix->findKey(nullptr, SvIndex::kFirst), r.rows.front().second);
      ASSERT_EQ(ix->findKey(nullptr, SvIndex::kLast), r.rows.back().second);
    }
    // Absent keys of the unique int index: odd values sit between the rows.
    Ref& u = refs[0];
    for (int probe = 0; probe < 200 && !u.rows.empty(); ++probe) {
      size_t a = rng() % u.rows.size();
      std::string k = u.rows[a].first;
      stlong(ldlong(k.data()) + 1, k.data());
      u.ix->setKey(k.data());
      ASSERT_EQ(u.ix->findKey(nullptr, SvIndex::kExact), -1);
      u.ix->setKey(k.data());
      ASSERT_EQ(u.ix->findKey(nullptr, SvIndex::kExact | SvIndex::kNext),
                a + 1 < u.rows.size() ? u.rows[a + 1].second : -1);
      u.ix->setKey(k.data());
      ASSERT_EQ(u.ix->findKey(nullptr, SvIndex::kExact | SvIndex::kPrev), u.rows[a].second);
    }
  }

  // Drops the rows of the given keys (record number = key + 1).
  void eraseRef(std::vector<int32_t> const& gone) {
    std::set<int32_t> recs;
    for (int32_t i : gone) recs.insert(i + 1);
    for (Ref& r : refs)
      r.rows.erase(std::remove_if(r.rows.begin(), r.rows.end(),
                                  [&recs](auto const& row) { return recs.count(row.second) != 0; }),
                   r.rows.end());
  }

  FakeTable* t = nullptr;
  std::vector<Ref> refs;
  std::set<int32_t> live;
  std::mt19937 rng{12345};
};

TEST_P(IndexStress, PhasesAgreeWithReferenceAndCheckpointsHold) {
  t = &table();
  auto mk = [&](char const* name, IndFlags f, std::vector<Part> parts) {
    SvIndex* ix = makeIndex(*t, name, f, parts);
    EXPECT_NE(ix, nullptr) << name;
    refs.push_back({ix, {}});
  };
  mk("uint", 0, {{&intF, 0, -1, 0}});
  mk("utext", 0, {{&textF, 0, -1, 0}, {nullptr, 0, -1, 0}});
  mk("dup", IndFlag::kDup, {{&textF, 0, 0, 2}});
  mk("desc", 0, {{&intF, IndFldFlag::kDescending, -1, 0}});
  mk("notnull", 0, {{&textF, IndFldFlag::kNotNull, -1, 0}});
  mk("range", 0, {{&textF, 0, 2, 4}, {&intF, 0, -1, 0}});
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(refs[3].ix->hasDescending());
  ASSERT_TRUE(refs[4].ix->hasNotNull());

  int32_t third = kKeys / 3;
  for (int32_t i = 0; i < third; ++i) insert(i);
  ASSERT_FALSE(HasFailure());
  checkAll("ascending");
  ASSERT_FALSE(HasFailure());
  indexCheckpoint();

  // The tree of the checkpoint, for reading back from its header later.
  std::vector<int32_t> atCheckpoint = walk(refs[0].ix);
  String file = refs[0].ix->indRep()->phName();

  for (int32_t i = 2 * third - 1; i >= third; --i) insert(i);
  ASSERT_FALSE(HasFailure());
  checkAll("descending");
  ASSERT_FALSE(HasFailure());

  // Every change since the checkpoint copied its nodes: with the dirty
  // pages on disk, the file read through the checkpoint's header copy
  // still holds the checkpointed tree whole.
  SvIndex::updateAllHeaders(Time());
  CacheBuffer::flushAll(nullptr, false);
  {
    FakeTable& old = table("p.t");
    old.nRecs = int32_t(atCheckpoint.size());
    old.lastRec = t->lastRec;
    SvIndRep* rep = new SvIndRep(&old, 0, "uint", file, 4, 1, 0, nullptr);
    ASSERT_TRUE(rep->ok());
    SvIndFld::consIndField(nullptr, rep, 0, &intF, 0, -1, 0);
    SvIndex* ix = new SvIndex(rep, &old, -1);
    ASSERT_TRUE(ix->ok());
    EXPECT_EQ(walk(ix), atCheckpoint);
    EXPECT_TRUE(ix->verify(true));
    delete ix;
  }
  indexCheckpoint();

  std::vector<int32_t> order;
  for (int32_t i = 2 * third; i < kKeys; ++i) order.push_back(i);
  std::shuffle(order.begin(), order.end(), rng);
  for (int32_t i : order) insert(i);
  ASSERT_FALSE(HasFailure());
  checkAll("random");
  ASSERT_FALSE(HasFailure());
  int32_t peak = 0;
  for (Ref& r : refs) peak = std::max(peak, r.ix->depth());
  indexCheckpoint();

  std::vector<int32_t> victims(live.begin(), live.end());
  std::shuffle(victims.begin(), victims.end(), rng);
  victims.resize(victims.size() / 2);
  for (int32_t i : victims) remove(i);
  eraseRef(victims);
  ASSERT_FALSE(HasFailure());
  checkAll("half deleted");
  ASSERT_FALSE(HasFailure());
  indexCheckpoint();

  // Nearly everything goes: joins empty the leaves and the depth falls
  // back to 2.
  std::vector<int32_t> rest(live.begin(), live.end());
  std::shuffle(rest.begin(), rest.end(), rng);
  rest.resize(rest.size() - 20);
  for (int32_t i : rest) remove(i);
  eraseRef(rest);
  ASSERT_FALSE(HasFailure());
  checkAll("nearly all deleted");
  // With the full load on 1 KB pages the trees grew a level; the smaller
  // sanitizer load reaches depth changes through the wide-key cases.
  if (GetParam() == 1 && kKeys >= 200000) {
    EXPECT_GE(peak, 3);
  }
  for (Ref& r : refs) EXPECT_EQ(r.ix->depth(), 2) << zftest::str(r.ix->qualifiedName()).c_str();

  // Close and reopen: the same trees.
  indexCheckpoint();
  std::vector<std::vector<std::string>> before;
  std::vector<String> files;
  for (Ref& r : refs) {
    before.push_back(tree(r.ix));
    files.push_back(r.ix->indRep()->phName());
  }
  closeAll();
  FakeTable& again = table("p.t");
  again.nRecs = t->nRecs;
  again.lastRec = t->lastRec;
  SvIndRep* rep = new SvIndRep(&again, 0, "uint", files[0], 4, 1, 0, nullptr);
  SvIndFld::consIndField(nullptr, rep, 0, &intF, 0, -1, 0);
  SvIndex* ix = new SvIndex(rep, &again, -1);
  EXPECT_EQ(tree(ix), before[0]);
  EXPECT_TRUE(ix->verify(true));
}

INSTANTIATE_TEST_SUITE_P(Pages, IndexStress, ::testing::Values(1, 8),
                         [](auto const& info) { return std::to_string(info.param) + "KB"; });

}  // namespace
}  // namespace storagetest
