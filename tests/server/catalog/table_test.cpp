// Tables over real files: the record slot's bytes, the record primitives
// with their indexes kept in step, shadow slots, undo of a refused key,
// deferred deletes, attachments and their lifetime, readThis, alter's
// equivalence and the profile line.
#include "TableFixture.h"

#include <zfound/LoopConnection.h>
#include <zfound/Portable.h>

#include <cstring>
#include <unistd.h>

namespace tabletest {
namespace {

// ---- record slot ---------------------------------------------------------------------------

TEST_F(TableTest, RecordSlotBytes) {
  struct Case {
    TabFlags flags;
    int32_t prefix;
  };
  // Each pass makes a new table with these flags, and deletes and clears `current` at its end
  // before the next pass makes its own. The prefix is 20 bytes plainly and 28 when the creation
  // stamp adds 8 bytes at offset 20.
  for (Case const k : {Case{0, 20}, Case{TabFlag::kCreationStamp, 28}}) {
    SCOPED_TRACE(k.flags);
    makeTable(k.flags);
    EXPECT_EQ(rep->prefixSize(), k.prefix);
    EXPECT_EQ(rep->field(0)->tableOffset(), k.prefix);
    EXPECT_EQ(rep->field(1)->tableOffset(), k.prefix + 4);
    // The name field takes 13 bytes after the 4-byte int, so the code starts at prefix + 17:
    // offset 37 without the creation stamp, 45 with it.
    EXPECT_EQ(rep->field(2)->tableOffset(), k.prefix + 4 + 13);
    image(0x01020304, "ab", "c");
    // The clock is advanced and read before the add, so the expected modification stamp is exactly
    // the value in effect for the add.
    ++svstore::StorageEnv::timeStamp;
    TimeStamp now = svstore::StorageEnv::timeStamp;
    // The last argument gives the instance id explicitly; it is expected at offset 16 of the slot
    // and back from recInstId.
    int32_t recno = current->addCurrRecord(nullptr, true, true, -1, nullptr, 0x0A0B0C0D);
    ASSERT_EQ(recno, 1);
    char const* slot = rep->get(recno);
    ASSERT_NE(slot, nullptr);
    char stamp[8];
    // A separate pointer is handed to store so that `stamp` still marks the start of the 8 stored
    // bytes.
    char* sp = stamp;
    now.store(sp);
    struct Bytes {
      int32_t at;
      std::vector<unsigned char> want;
    };
    // Offsets into the slot with the bytes expected there; the texts include their terminating
    // zero.
    std::vector<Bytes> table = {
        {8, std::vector<unsigned char>(stamp, stamp + 8)},  // modification stamp
        {16, {0x0A, 0x0B, 0x0C, 0x0D}},                     // instance id, big-endian
        {k.prefix + 4, {'a', 'b', 0}},                      // name after the int
        {k.prefix + 17, {'c', 0}},                          // code
    };
    // Only the creation-stamp table has bytes 20 to 27; they hold the same stamp, since both were
    // taken at one clock value.
    if (k.flags & TabFlag::kCreationStamp)
      table.push_back({20, std::vector<unsigned char>(stamp, stamp + 8)});  // creation stamp
    // Each expected byte is compared on its own, and a mismatch reports its absolute offset in the
    // slot.
    for (Bytes const& b : table)
      for (size_t i = 0; i < b.want.size(); ++i)
        EXPECT_EQ((unsigned char)slot[b.at + int32_t(i)], b.want[i]) << "byte " << b.at + int32_t(i);
    // Whatever the stored byte order, recInstId returns the id as a plain number.
    EXPECT_EQ(rep->recInstId(recno), 0x0A0B0C0Du);
    delete current;
    current = nullptr;
  }
}

// The table's counter hands out instance ids, and a refused add gives its id back, so the second
// accepted add gets before + 2.
TEST_F(TableTest, InstanceIdsComeFromTheCounterAndAFailedAddGivesItBack) {
  makeTable();
  int32_t before = rep->lastRecId();
  ASSERT_EQ(add(1, "x", "a"), 1);
  EXPECT_EQ(current->recInstId(), uint32_t(before + 1));
  EXPECT_EQ(add(1, "y", "b"), -1);  // duplicate primary key
  EXPECT_EQ(rep->lastRecId(), before + 1);
  EXPECT_EQ(add(2, "y", "b"), 3);  // a freed slot waits for the next checkpoint
  EXPECT_EQ(current->recInstId(), uint32_t(before + 2));
}

// ---- record primitives -------------------------------------------------------------------------

TEST_F(TableTest, AddUpdateDeleteKeepEveryIndexInStep) {
  // `live` mirrors what the table should hold: primary id to name, code and record number.
  // expectInStep checks the table and every index against it after each step.
  makeTable();
  std::map<int32_t, Row> live;
  struct Step {
    char op;  // a add, u update (new name/code), k update with a new id, d delete
    int32_t id;
    char const* name;
    char const* code;
    int32_t newId;
  };
  // The steps change one index at a time: name of 3, code of 9, the primary key of 5 (to 7), then
  // delete 1 and add it back with another code.
  std::vector<Step> const steps = {
      {'a', 5, "eve", "e1", 0}, {'a', 3, "bob", "b1", 0}, {'a', 9, "bob", "b2", 0}, {'a', 1, "amy", "a1", 0},
      {'u', 3, "zed", "b1", 0}, {'u', 9, "bob", "zz", 0}, {'k', 5, "eve", "e1", 7}, {'d', 1, "", "", 0},
      {'a', 1, "amy", "a9", 0}, {'d', 9, "", "", 0},      {'u', 7, "ann", "q", 0},
  };
  for (Step const& s : steps) {
    SCOPED_TRACE(std::string(1, s.op) + " " + std::to_string(s.id));
    ++svstore::StorageEnv::timeStamp;
    if (s.op == 'a') {
      int32_t r = add(s.id, s.name, s.code);
      ASSERT_GT(r, 0);
      live[s.id] = {s.name, s.code, r};
    } else if (s.op == 'u' || s.op == 'k') {
      // Each update or delete step names a live id; otherwise operator[] would insert an empty row
      // with record number 0.
      Row& row = live[s.id];
      int32_t nid = s.op == 'k' ? s.newId : s.id;
      image(nid, s.name, s.code);
      // A true third argument tells updateRecNo that the primary key changes; the number it
      // returns is where the record now lives, kept for later steps.
      int32_t r = current->updateRecNo(nullptr, row.recno, s.op == 'k', nullptr, false, 0);
      ASSERT_GT(r, 0);
      // `moved` is built before the erase, because `row` refers into the map entry being removed.
      Row moved{s.name, s.code, r};
      live.erase(s.id);
      live[nid] = moved;
    } else {
      // Without a transaction the delete takes effect at once and returns the record number it
      // removed.
      ASSERT_EQ(current->delRecordNo(nullptr, live[s.id].recno, nullptr, false), live[s.id].recno);
      live.erase(s.id);
    }
    expectInStep(live);
  }
  // nReg counts the records left: one per live id.
  EXPECT_EQ(rep->nReg(), int32_t(live.size()));
}

// Code "same" passes the primary and name indexes but the unique third index rejects it, so the
// add must take back the two keys it had already entered.
TEST_F(TableTest, ARefusedKeyInTheThirdIndexUndoesTheFirstTwoAndFreesTheSlot) {
  makeTable();
  ASSERT_EQ(add(1, "amy", "same"), 1);
  // `last` is the highest slot in use, 1 here. The refused add took slot 2, so the retry lands in
  // slot 3, last + 2.
  int32_t last = rep->last();
  int32_t nreg = rep->nReg();
  EXPECT_EQ(add(2, "bob", "same"), -1);
  EXPECT_EQ(Exception::last().code(), DuplicatedKey().code());
  Exception::last(Exception(0));
  EXPECT_EQ(rep->nReg(), nreg);
  expectInStep({{1, {"amy", "same", 1}}});
  // The slot went back to the free list, reused after the next checkpoint.
  EXPECT_EQ(add(2, "bob", "other"), last + 2);
  expectInStep({{1, {"amy", "same", 1}}, {2, {"bob", "other", last + 2}}});
}

TEST_F(TableTest, AnUpdateRefusedByAUniqueIndexLeavesRecordAndIndexes) {
  makeTable();
  ASSERT_EQ(add(1, "amy", "a"), 1);
  ASSERT_EQ(add(2, "bob", "b"), 2);
  ++svstore::StorageEnv::timeStamp;
  image(2, "bobby", "a");  // code "a" is amy's
  // The unique code index refuses "a"; record 2 still reads bob/b in every index.
  EXPECT_EQ(current->updateRecNo(nullptr, 2, false, nullptr, false, 0), -1);
  Exception::last(Exception(0));
  expectInStep({{1, {"amy", "a", 1}}, {2, {"bob", "b", 2}}});
}

TEST_F(TableTest, ACheckpointedRecordMovesOnceUntilTheNextCheckpoint) {
  makeTable();
  ASSERT_EQ(add(1, "amy", "a"), 1);
  ASSERT_EQ(add(2, "bob", "b"), 2);
  // After the checkpoint, record 1's slot holds checkpointed state, so the first update writes a
  // copy into slot 3 and returns 3.
  checkpoint();
  image(1, "amy2", "a");
  int32_t moved = current->updateRecNo(nullptr, 1, false, nullptr, false, 0);
  EXPECT_EQ(moved, 3);
  ++svstore::StorageEnv::timeStamp;
  image(1, "amy3", "a");
  // A second update before the next checkpoint rewrites slot 3 in place and returns the same
  // number.
  EXPECT_EQ(current->updateRecNo(nullptr, moved, false, nullptr, false, 0), moved);
  expectInStep({{1, {"amy3", "a", 3}}, {2, {"bob", "b", 2}}});
  // The old slot is reused only after the next checkpoint.
  EXPECT_EQ(add(4, "cy", "c"), 4);
}

TEST_F(TableTest, UpdatesAndDeletesAreJournalledOnlyWhenTheyHappen) {
  makeTable();
  // With the journal attached, each change appends an entry of an operation letter and two numbers
  // to journal.log.
  journalled();
  ASSERT_EQ(add(1, "amy", "a"), 1);
  ASSERT_EQ(add(2, "bob", "b"), 2);
  EXPECT_EQ(add(3, "cy", "a"), -1);  // refused: nothing journalled
  Exception::last(Exception(0));
  image(1, "amy", "a2");
  ASSERT_EQ(current->updateRecNo(&alice, 1, false, nullptr, false, 0), 1);
  image(5, "bob", "b");
  // Record 2's id changes from 2 to 5, and the true third argument marks a key change, journalled
  // as 'K' rather than 'U'.
  ASSERT_EQ(current->updateRecNo(&alice, 2, true, nullptr, false, 0), 2);
  ASSERT_EQ(current->delRecordNo(&alice, 1, nullptr, false), 1);
  // Two adds, the plain update, the key-changing update and the delete, in call order; the refused
  // add left no entry.
  std::vector<FakeJournal::Entry> want = {{'A', 1, 1}, {'A', 2, 2}, {'U', 1, 1}, {'K', 2, 2}, {'D', 1, 1}};
  EXPECT_EQ(journal.log, want);
}

TEST_F(TableTest, AnOptimisticTransactionRefusesARecordChangedSinceItBegan) {
  makeTable();
  journalled();
  ASSERT_EQ(add(1, "amy", "a"), 1);
  ++svstore::StorageEnv::timeStamp;
  // Record 1 was last changed before the transaction began, while record 2, added after, counts as
  // changed since then.
  alice.beginTrans(1, 1);  // optimistic, begun after record 1 changed
  ASSERT_TRUE(alice.hasOptimisticTrans());
  ASSERT_EQ(add(2, "bob", "b"), 2);
  image(2, "bob2", "b");
  // The fifth argument asks for the optimistic check; it refuses the update with OptTransCorrupt
  // and leaves the record as it was.
  EXPECT_EQ(current->updateRecNo(&alice, 2, false, nullptr, true, 0), -1);
  EXPECT_EQ(Exception::last().code(), OptTransCorrupt().code());
  Exception::last(Exception(0));
  EXPECT_EQ(current->delRecordNo(&alice, 2, nullptr, true), -1);
  Exception::last(Exception(0));
  // bob has no transaction, so the same check does not stop his delete.
  EXPECT_EQ(current->delRecordNo(&bob, 2, nullptr, true), 2);  // bob has no transaction
  // Record 1 is unchanged since alice began, so her checked delete succeeds and the table ends
  // empty.
  EXPECT_EQ(current->delRecordNo(&alice, 1, nullptr, true), 1);
  expectInStep({});
}

// ---- deferred deletes ---------------------------------------------------------------------------

TEST_F(TableTest, ADeferredDeleteHidesTheRecordFromItsClientUntilCompleted) {
  makeTable();
  journalled();
  ASSERT_EQ(add(1, "amy", "a"), 1);
  ASSERT_EQ(add(2, "bob", "b"), 2);
  // A non-optimistic transaction; with the journal attached, canWrite then gives alice a lock of
  // type 3.
  alice.beginTrans(1, 0);
  bool created = false;
  // canWrite takes a write lock on record 1 for alice and reports through `created` that the lock
  // is new.
  LockObject* lk = current->canWrite(&alice, 1, created);
  ASSERT_NE(lk, nullptr);
  EXPECT_TRUE(created);
  EXPECT_EQ(lk->type, 3);  // exclusive, kept to the transaction's end
  EXPECT_TRUE(current->isDeferrable(lk));
  // Given the deferrable lock, the delete is journalled now but only marked: the record waits for
  // the transaction's end.
  ASSERT_EQ(current->delRecordNo(&alice, 1, lk, false), 1);
  EXPECT_EQ(rep->nReg(), 2);  // record and keys stay
  EXPECT_EQ(current->deferredDel(&alice, 1), lk);
  EXPECT_TRUE(current->delByMe(&alice, 1));
  // bob gets null without an error, so for him the record is not deleted.
  EXPECT_EQ(current->deferredDel(&bob, 1), nullptr);  // bob meets the write lock
  EXPECT_EQ(Exception::last().code(), 0);
  EXPECT_FALSE(current->delByMe(&bob, 1));
  image(1, "amy", "a");
  SvIndex* pk = current->index(0);
  // buildKey makes the primary key of the image in the buffer; findKey answers per client: hidden
  // from alice, still found at slot 1 for bob.
  pk->buildKey(current->buffer(), 0);
  EXPECT_EQ(pk->findKey(&alice, SvIndex::kExact), -1);
  EXPECT_EQ(pk->findKey(&bob, SvIndex::kExact), 1);
  // The index is released after the two searches.
  pk->unLock();
  EXPECT_EQ(current->readThis(&alice), -1);
  EXPECT_EQ(journal.log.back(), (FakeJournal::Entry{'D', 1, 1}));

  // The transaction ends: the lock manager completes the delete.
  current->completeDefDel(&alice, 1);
  // completeDefDel removed record 1 and its keys, leaving only bob's record.
  EXPECT_EQ(rep->nReg(), 1);
  expectInStep({{2, {"bob", "b", 2}}});
}

TEST_F(TableTest, AddingTheDeletedKeyAgainReplacesTheRecordUnderOneLock) {
  makeTable();
  journalled();
  ASSERT_EQ(add(1, "amy", "a"), 1);
  alice.beginTrans(1, 0);
  bool created = false;
  LockObject* lk = current->canWrite(&alice, 1, created);
  ASSERT_EQ(current->delRecordNo(&alice, 1, lk, false), 1);
  ++svstore::StorageEnv::timeStamp;
  image(1, "amy again", "a");
  // deferredDel hands back alice's own lock, which addCurrRecord takes to replace the deleted
  // record.
  LockObject* def = current->deferredDel(&alice, 1);
  ASSERT_EQ(def, lk);
  // Added since the last checkpoint: the slot is reused.
  int32_t r = current->addCurrRecord(&alice, true, false, 1, def, 0);
  EXPECT_EQ(r, 1);
  // The replacement clears the lock's deferred-delete bit, and no second record lock is created.
  EXPECT_FALSE(lk->type & LockObject::kDefDel);
  EXPECT_EQ(recordLocks(), 1);
  expectInStep({{1, {"amy again", "a", 1}}}, &alice);

  // After a checkpoint the replacement takes a new slot and the lock moves.
  ASSERT_EQ(current->delRecordNo(&alice, 1, lk, false), 1);
  // After this checkpoint the re-added record takes slot 2, the lock moves from record 1 to record
  // 2, and nReg stays 1.
  checkpoint();
  image(1, "amy third", "a3");
  r = current->addCurrRecord(&alice, true, false, 1, current->deferredDel(&alice, 1), 0);
  EXPECT_EQ(r, 2);
  EXPECT_EQ(rep->findLock(1), nullptr);
  EXPECT_EQ(rep->findLock(2), lk);
  EXPECT_EQ(recordLocks(), 1);
  EXPECT_EQ(rep->nReg(), 1);
  expectInStep({{1, {"amy third", "a3", 2}}}, &alice);
}

TEST_F(TableTest, WithoutATransactionOrAJournalNothingIsDeferred) {
  makeTable();
  ASSERT_EQ(add(1, "amy", "a"), 1);
  bool created = false;
  // alice has no transaction and the table no journal, so the lock is plain and the delete removes
  // the record at once.
  LockObject* lk = current->canWrite(&alice, 1, created);
  ASSERT_NE(lk, nullptr);
  EXPECT_EQ(lk->type, 1);  // no journal: not kept to the end
  EXPECT_FALSE(current->isDeferrable(lk));
  EXPECT_EQ(current->deferredDel(&alice, 1), nullptr);
  ASSERT_EQ(current->delRecordNo(&alice, 1, lk, false), 1);
  EXPECT_EQ(rep->nReg(), 0);
  // `restarting` is process-wide; while it is set delByMe answers true even for bob, and it is
  // cleared so later tests see normal answers.
  svstore::StorageEnv::restarting = true;
  EXPECT_TRUE(current->delByMe(&bob, 1));
  svstore::StorageEnv::restarting = false;
}

TEST_F(TableTest, CanWriteAnswersNullWithLockedForAnotherClientsRecord) {
  makeTable();
  journalled();
  ASSERT_EQ(add(1, "amy", "a"), 1);
  bool created = false;
  ASSERT_NE(current->canWrite(&alice, 1, created), nullptr);
  // bob is refused with Locked while alice holds her lock.
  EXPECT_EQ(current->canWrite(&bob, 1, created), nullptr);
  EXPECT_EQ(Exception::last().code(), Locked().code());
}

// ---- attachments ------------------------------------------------------------------------------

class Taken : public svcatalog::TableObjects {
public:
  // delObject deletes what it is given; takeFromClients records the version of each table passed
  // in, showing which older attachments the current one takes down.
  void delObject(Client*, SvObject* o) override { delete o; }
  void takeFromClients(SvTable* t) override { taken.push_back(t->vers()); }
  std::vector<int32_t> taken;
};

TEST_F(TableTest, AttachmentsOfOlderVersionsAndTheirLifetime) {
  makeTable();
  ASSERT_EQ(add(1, "amy", "a"), 1);
  Taken objects;
  TableEnv::objects = &objects;
  // Two more attachments to the same rep, for versions 3 and 4; each carries its own three
  // indexes.
  SvTable* v3 = new SvTable(rep, 3);
  SvTable* v4 = new SvTable(rep, 4);
  EXPECT_EQ(zftest::str(current->objType()), "SvTable");
  EXPECT_EQ(zftest::str(v3->objType()), "SvTable - version 3");
  EXPECT_EQ(current->objectType(), 32);
  EXPECT_EQ(rep->attachment(3), v3);
  EXPECT_EQ(rep->attachments().front(), v4);  // newest first
  EXPECT_EQ(v3->nIndices(), 3);
  // Only index slots 0 to 2 exist; a negative or too large number yields null.
  for (int32_t n : {-1, 3, 99}) EXPECT_EQ(current->index(n), nullptr) << n;

  // Dropping an older attachment leaves the table whole.
  delete v4;
  EXPECT_EQ(rep->attachment(4), nullptr);
  // With v4 gone, reads through current still work: missing key 42 gives -1, key 1 gives record 1.
  image(42, "", "");
  EXPECT_EQ(current->readThis(nullptr), -1);
  image(1, "", "");
  EXPECT_EQ(current->readThis(nullptr), 1);

  // Modifying requests only on the current version.
  EXPECT_TRUE(current->allowed(&alice, SvTable::kPrivAdd));  // alice owns the schema
  // An older version may read but not add; bob may not even read the current one.
  EXPECT_FALSE(v3->allowed(&alice, SvTable::kPrivAdd));
  EXPECT_TRUE(v3->allowed(&alice, SvTable::kPrivRead));
  EXPECT_FALSE(current->allowed(&bob, SvTable::kPrivRead));

  // The current attachment takes the older ones down first.
  int32_t objectsBefore = GServObj::nObjects();
  delete current;
  current = nullptr;
  EXPECT_EQ(objects.taken, std::vector<int32_t>{3});
  // The count drops by eight: current and v3, with three indexes each; v4 and its indexes were
  // gone before the count was taken.
  EXPECT_EQ(GServObj::nObjects(), objectsBefore - 1 - 1 - 3 - 3);  // two tables, six indexes
  EXPECT_TRUE(schema.tables.empty());
}

TEST_F(TableTest, IndexSlotsAndExtensions) {
  makeTable();
  // With three indexes the next extension is i03.
  EXPECT_EQ(zftest::str(rep->getNewIndExt()), "i03");
  SvIndex* byname = current->index(String("byname"));
  ASSERT_NE(byname, nullptr);
  EXPECT_EQ(current->nIndex(byname), 1);
  // Deleting the index object empties slot 1; bycode stays in slot 2, and the next extension is
  // still i03, not reused from the freed slot.
  delete byname;
  EXPECT_EQ(current->index(1), nullptr);
  EXPECT_EQ(rep->nIndices(), 2);
  EXPECT_EQ(current->nIndices(), 2);
  EXPECT_EQ(zftest::str(rep->getNewIndExt()), "i03");
  EXPECT_EQ(current->index(String("bycode")), current->index(2));
  // belongs accepts the data file and the index files and refuses any other name.
  EXPECT_TRUE(rep->belongs(String("_fix.tab")));
  EXPECT_TRUE(rep->belongs(rep->index(2)->phName()));
  EXPECT_FALSE(rep->belongs(String("_other.tab")));
}

// ---- definition changes ---------------------------------------------------------------------------

TEST_F(TableTest, UpdateRecLengthGoesThroughTheCatalogRowWhenThereIsOne) {
  makeTable(0, false);
  int32_t len = rep->length();
  // With no catalog class set, the length changes directly and no catalog row is written.
  ASSERT_TRUE(current->updateRecLength(nullptr, len + 8));  // no catalog: directly
  EXPECT_EQ(rep->length(), len + 8);
  // recordLength adds the 20-byte prefix: len + 8 + 20.
  EXPECT_EQ(current->recordLength(), len + 8 + 20);
  EXPECT_TRUE(schema.rows.empty());
  // Once a catalog class exists, the change goes through a catalog row carrying the new length and
  // the table's name.
  schema.cls = new SvTabRep(ObjectId(0x123001, 1), "$class", "srv.demo", 0, 0, true);
  ASSERT_TRUE(current->updateRecLength(nullptr, len + 16));
  ASSERT_EQ(schema.rows.size(), 1u);
  EXPECT_EQ(schema.rows[0].recLength, len + 16);
  EXPECT_EQ(zftest::str(schema.rows[0].name), "fix");
  EXPECT_EQ(rep->length(), len + 16);
}

TEST_F(TableTest, AlterEquivalenceWords) {
  makeTable();
  // A second definition of the same fields, each changed as the row says.
  struct Case {
    char const* name;
    int32_t type, len, dec;
    uint32_t want;
  };
  // Each word holds the field's position in this table in its low bits (id 0 to born 4) and the
  // kind of change in its high bits; name, 13 bytes here and 20 in other, gives kEqLessLen | 1,
  // and extra, absent here, gets kEqNoField alone.
  std::vector<Case> const cases = {
      {"id", SvField::INT, 0, 0, SvTabRep::kEqSame | 0},
      {"name", SvField::STRING, 20, 0, SvTabRep::kEqLessLen | 1},
      {"code", SvField::STRING, 4, 0, 2},  // shorter: changed, no message
      {"amount", SvField::NUM, 8, 4, SvTabRep::kEqLessNDec | 3},
      {"born", SvField::INT, 0, 0, SvTabRep::kEqBadType | 4},
      {"extra", SvField::INT, 0, 0, SvTabRep::kEqNoField},
  };
  SvTabRep other(ObjectId(0x123001, 99), "other", "srv.demo", 0, 6, true);
  std::vector<uint32_t> words;
  for (Case const& k : cases) {
    // Only name, length, decimals and type vary between the cases; every other argument is the
    // same.
    SvField* f = SvField::mkField(&other, 0, String(k.name), String(), nullptr, String(), k.len, k.dec, k.type, -1, 0,
                                  1, nullptr, nullptr, nullptr, ObjectId(), String());
    ASSERT_NE(f, nullptr);
    words.push_back(rep->fieldEquiv(f));
    EXPECT_EQ(words.back(), k.want) << k.name;
  }
  String msgs;
  bool changed = false;
  // Though the fields are compared, other has no primary key, so isEquiv answers false.
  EXPECT_FALSE(rep->isEquiv(&other, words, false, msgs, changed));  // no primary key on other
  EXPECT_TRUE(changed);
  // One line for each field of `other` (the table the records would come
  // from) that this definition holds shorter, with fewer decimals, of
  // another type or not at all; the lines name `other`.
  std::string lines = zftest::str(msgs);
  // Four lines: name, amount, born and extra; code, held here at least as long, gives none.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 4) << lines;
  // The server's catalogue (this process may have started as another program).
  if (zftest::str(appMsg("EQ_LESS_LEN")).find("becomes shorter") != std::string::npos) {
    EXPECT_NE(lines.find("Table other: field name becomes shorter; longer values would be cut.\n"), std::string::npos)
        << lines;
    EXPECT_NE(lines.find("Table other: field extra is not in the new definition"), std::string::npos) << lines;
  }
  // Called with true, isEquiv leaves msgs null.
  rep->isEquiv(&other, words, true, msgs, changed);
  EXPECT_TRUE(msgs.isNull());
  int32_t map[8];
  // alter answers -1 with its flag false and 0 with it set.
  EXPECT_EQ(rep->alter(nullptr, &other, msgs, false, map), -1);
  EXPECT_EQ(rep->alter(nullptr, &other, msgs, true, map), 0);
}

TEST_F(TableTest, AlterOfTheSameLayoutExchangesIdentitiesAndAdvancesTheCatalogCounter) {
  makeTable();
  ASSERT_EQ(add(1, "amy", "a"), 1);
  // A catalog class table that is really opened; its record counter supplies the instance id alter
  // gives the new definition.
  schema.cls = new SvTabRep(&schema, 1, "$class", "_class.tab", "", 64, 0, 0, 0, 0, false);
  ASSERT_TRUE(schema.cls->opened());
  int32_t before = schema.cls->lastRecId();
  // The new definition: the same fields and primary key, another index 1.
  SvTable* ncur = nullptr;
  SvTabRep* nrep = twin(0, ncur);
  String oldPk = rep->index(0)->phName();
  String newPk = nrep->index(0)->phName();

  String msgs;
  int32_t map[8];
  // Same layout and primary key: alter returns 1 and swaps identities and primary index files
  // instead of copying records.
  ASSERT_EQ(rep->alter(nullptr, nrep, msgs, false, map), 1);
  EXPECT_TRUE(msgs.isNull());
  EXPECT_EQ(std::vector<int32_t>(map, map + 3), (std::vector<int32_t>{1, 2, -1}));
  // The new definition is the table now, under a fresh catalog instance.
  EXPECT_EQ(zftest::str(nrep->name()), "fix");
  EXPECT_EQ(zftest::str(nrep->phName()), "_fix.tab");
  // nrep takes the next catalog instance id, before + 1, and the counter advances to it.
  EXPECT_EQ(nrep->instId(), uint32_t(before + 1));
  EXPECT_EQ(schema.cls->lastRecId(), before + 1);
  EXPECT_EQ(zftest::str(rep->name()), "fix_new");
  EXPECT_EQ(rep->instId(), 30u);
  // The primary index files changed hands; the records came along.
  EXPECT_EQ(zftest::str(nrep->index(0)->phName()), zftest::str(oldPk));
  EXPECT_EQ(zftest::str(rep->index(0)->phName()), zftest::str(newPk));
  EXPECT_EQ(nrep->nReg(), 1);
  image(1, "", "");
  // The key image is copied into ncur's buffer, so the record, still in the data file nrep now
  // names, is found through the new attachment.
  std::copy(current->buffer(), current->buffer() + current->recordLength(), ncur->buffer());
  EXPECT_EQ(ncur->readThis(nullptr), 1);
  delete ncur;
}

TEST_F(TableTest, AnotherRecordPrefixIsAChangedLayout) {
  makeTable();
  SvTable* ncur = nullptr;
  SvTabRep* nrep = twin(TabFlag::kCreationStamp, ncur);
  String msgs;
  int32_t map[8];
  // The creation stamp turns the 20-byte prefix into 28, so alter returns 0, and nrep stays under
  // the name fix_new.
  EXPECT_EQ(rep->alter(nullptr, nrep, msgs, false, map), 0);  // copied, never swapped
  EXPECT_TRUE(msgs.isNull());
  EXPECT_EQ(zftest::str(nrep->name()), "fix_new");
  delete ncur;
}

// ---- statistics ---------------------------------------------------------------------------------

TEST_F(TableTest, TheProfileLineAddsOnlyWhatHappenedSinceTheLastLine) {
  // profiling_sd is process-wide: set before makeTable and cleared at the end of the test.
  svstore::StorageEnv::profiling_sd = true;
  makeTable();
  ASSERT_EQ(add(1, "amy", "a"), 1);
  // Two delete counts are recorded by hand, plus one read below, so the line has work to report.
  current->profile(GServObjStats::kDel);
  current->profile(GServObjStats::kDel);
  rep->get(1);
  String line;
  int64_t hits = 0, tries = 0;
  current->getMethInfo(line, &hits, &tries);
  EXPECT_GT(tries, 0);
  std::string s = zftest::str(line);
  // rfind from position 50 finds only an occurrence starting at or before 50, so the name must
  // lead the line.
  EXPECT_EQ(s.rfind("fix(SvTable)", 50) != std::string::npos, true);
  EXPECT_NE(s.find("------------"), std::string::npos);  // the Add column
  EXPECT_EQ(std::count(s.begin(), s.end(), '\t'), 2 + 8);
  int64_t again = 0;
  // A second line right after the first reports nothing new, so both totals come back 0.
  current->getMethInfo(line, &again, &again);
  EXPECT_EQ(again, 0);
  svstore::StorageEnv::profiling_sd = false;
}

TEST_F(TableTest, WithoutProfilingTheLineHasOnlyTheName) {
  makeTable(0, false);
  String line;
  current->getMethInfo(line);
  std::string s = zftest::str(line);
  // Without profiling only the two tabs of the name part remain, against ten with profiling, and
  // the line ends in a newline.
  EXPECT_EQ(std::count(s.begin(), s.end(), '\t'), 2);
  EXPECT_EQ(s.back(), '\n');
}

}  // namespace
}  // namespace tabletest

namespace tabletest {
namespace {

TEST_F(TableTest, GetPoolReadsTheHeaderPageSavedForAVersion) {
  makeTable();
  ASSERT_EQ(add(1, "amy", "a"), 1);
  svstore::StorageEnv::currVersion = 0;
  // currVersion is set to 0 first, so newVers saves the header page under version 0.
  rep->newVers();
  struct Row {
    int32_t saved, which, want;
  };
  // Saved version, page number and expected answer: version 0 gives 0 for pages 0 to 119 and -1
  // from 120; versions 5, 122 and -1 were never saved and give -1.
  for (Row const r : {Row{0, 0, 0}, Row{0, 119, 0}, Row{0, 120, -1}, Row{5, 0, -1}, Row{122, 0, -1}, Row{-1, 0, -1}})
    EXPECT_EQ(rep->getPool(r.saved, r.which), r.want) << r.saved << " " << r.which;
}

TEST_F(TableTest, AnIndependentKeyChangeKeepsTheOldRecordAsADeferredDelete) {
  makeTable(0, false);
  ASSERT_NE(addIndex("pk", 0, {"id"}), nullptr);
  // The table is built with a primary key on id and a byname index allowing duplicates and marked
  // independent.
  ASSERT_NE(addIndex("byname", IndFlag::kDup | IndFlag::kIndep, {"name"}), nullptr);
  EXPECT_TRUE(rep->hasIndepKey());
  journalled();
  ASSERT_EQ(add(1, "amy", "a"), 1);
  alice.beginTrans(1, 0);
  bool created = false;
  LockObject* lk = current->canWrite(&alice, 1, created);
  ASSERT_NE(lk, nullptr);
  ++svstore::StorageEnv::timeStamp;
  image(1, "ann", "a");
  // A new name in the independent key, under alice's lock, writes the record into slot 2 and keeps
  // record 1 as a deferred delete.
  int32_t r = current->updateRecNo(&alice, 1, false, lk, false, 0);
  ASSERT_EQ(r, 2);
  EXPECT_TRUE(rep->deferredDel(lk));  // the old record waits for the end
  EXPECT_NE(rep->findLock(2), nullptr);
  EXPECT_EQ(rep->nReg(), 2);
  EXPECT_TRUE(current->delByMe(&alice, 1));
  // The independent index holds both names until the delete completes.
  SvIndex* byname = current->index(1);
  // byname holds both amy and ann until the deferred delete completes.
  EXPECT_EQ(byname->count(false, nullptr, false, nullptr), 2);
  byname->unLock();
  // Completion removes record 1, leaving ann in slot 2 as the only record.
  current->completeDefDel(&alice, 1);
  EXPECT_EQ(rep->nReg(), 1);
  expectInStep({{1, {"ann", "a", 2}}}, &alice);
}

}  // namespace
}  // namespace tabletest

namespace tabletest {
namespace {

TEST_F(TableTest, ANewRecordLengthReachesEveryAttachmentsBuffer) {
  makeTable(0, false);
  // A second attachment, made before the length grows, must still get a buffer of the new length.
  SvTable* older = new SvTable(rep, 2);
  int32_t len = rep->length();
  ASSERT_TRUE(current->updateRecLength(nullptr, len + 64));
  // Written whole: a buffer left at the old length overflows (sanitizer).
  std::memset(older->buffer(), 0x5A, size_t(older->recordLength()));
  EXPECT_EQ(older->recordLength(), len + 64 + 20);
}

TEST_F(TableTest, RenameMovesTheDataAndIndexFilesKeepingTheirExtensions) {
  makeTable();
  ASSERT_EQ(add(1, "amy", "a"), 1);
  // ext0 keeps the primary index file's extension with its dot.
  std::string ext0 = zftest::str(rep->index(0)->phName());
  ext0 = ext0.substr(ext0.find('.'));
  // rename takes a new base name; the data file keeps .tab and each index file its own extension.
  ASSERT_TRUE(rep->rename("_moved"));
  EXPECT_EQ(zftest::str(rep->phName()), "_moved.tab");
  EXPECT_EQ(zftest::str(rep->index(0)->phName()), "_moved" + ext0);
  // The files move on disk: the new names exist and the old data file is gone.
  EXPECT_TRUE((access(tmp.file("_moved.tab").c_str(), F_OK) == 0));
  EXPECT_FALSE((access(tmp.file("_fix.tab").c_str(), F_OK) == 0));
  EXPECT_TRUE((access(tmp.file("_moved" + ext0).c_str(), F_OK) == 0));
  image(1, "", "");
  // The record is still found by its key after the move.
  EXPECT_EQ(current->readThis(nullptr), 1);
}

TEST_F(TableTest, DumpTableListsTheRecordsInPrimaryKeyOrder) {
  makeTable();
  // Added against key order: id 5 goes to slot 1, id 2 to slot 2.
  ASSERT_EQ(add(5, "eve", "e"), 1);
  ASSERT_EQ(add(2, "bob", "b"), 2);
  zftest::shown().clear();
  current->dumpTable(nullptr);
  std::vector<std::string> const& lines = zftest::shown();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("Contents of table 'srv.demo.fix'..."), std::string::npos);
  // Each record line shows its slot in parentheses, then its fields; id 2 precedes id 5 despite
  // its higher slot.
  EXPECT_NE(lines[1].find("(2): (2, bob, b"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("(1): (5, eve, e"), std::string::npos) << lines[2];
}

}  // namespace
}  // namespace tabletest

namespace tabletest {
namespace {

TEST_F(TableTest, UpdateDataWritesTheRowThenChangesTheTableInMemory) {
  makeTable(TabFlag::kCreationStamp);
  schema.cls = new SvTabRep(ObjectId(0x123001, 1), "$class", "srv.demo", 0, 0, true);
  // The creation-stamp bit stays: it fixes the record prefix of a live file.
  ASSERT_TRUE(rep->updateData(nullptr, "fix2", "_fix.tab", "d2", TabFlag::kIdInPKey, 9, rep->length(), 77, ""));
  ASSERT_EQ(schema.rows.size(), 1u);
  EXPECT_EQ(zftest::str(schema.rows[0].name), "fix2");
  EXPECT_EQ(schema.rows[0].newRecord, 77u);
  EXPECT_EQ(schema.rows[0].flags, TabFlag::kIdInPKey);
  EXPECT_EQ(zftest::str(rep->name()), "fix2");
  EXPECT_EQ(rep->flags(), TabFlag::kIdInPKey | TabFlag::kCreationStamp);
  EXPECT_EQ(rep->size(), 9);
  // The object id is rebuilt from class number 0x123 and new record 77, and the table is
  // registered under it.
  EXPECT_EQ(rep->oid(), SvTabRep::tableId(0x123, 77, false));
  EXPECT_EQ(PObject::find(rep->oid()), static_cast<PObject*>(rep));
  EXPECT_EQ(schema.sorts, 1);
  // 0x123 shifted left by 12 is 0x123000; or-ing 77 (0x4D) gives 0x12304D.
  EXPECT_EQ(rep->memberClassId(), (0x123u << 12) | 77u);

  // Emptying takes a fresh data file from the schema.
  ASSERT_EQ(add(1, "amy", "a"), 1);
  // Emptying switches to a fresh data file named from the new name and the schema's file counter,
  // and the catalog row takes the new file name.
  ASSERT_TRUE(rep->empty(nullptr));
  EXPECT_EQ(zftest::str(rep->phName()), "_fix2" + std::to_string(schema.files) + ".tab");
  EXPECT_EQ(rep->nReg(), 0);
  EXPECT_EQ(schema.rows.back().file, rep->phName());
}

}  // namespace
}  // namespace tabletest

namespace tabletest {
namespace {

// Keys of real fields travel as the fields' values: an int part as a long,
// a text part as its text without the terminating byte.
TEST_F(TableTest, KeysOfRealFieldsTravelOnTheConnection) {
  makeTable();
  image(42, "amy", "code1");
  struct Case {
    int32_t index;
  };
  for (Case const k : {Case{0}, Case{2}}) {
    // Index 0's key is the int id; index 2's is the text code.
    SvIndex* ix = current->index(k.index);
    ix->buildKey(current->buffer(), 0);
    std::vector<char> built(ix->getKey(), ix->getKey() + ix->keyLength());
    // The key is sent onto the loop connection, which is rewound and read back; SvObject::con is
    // process-wide and reset to null after each case.
    LoopConnection loop;
    SvObject::con = &loop;
    ix->sendKey(built.data());
    loop.rewind();
    // Filled with 0x7E so the comparison passes only if receiveKey writes every byte of the key.
    std::vector<char> got(size_t(ix->keyLength()), 0x7E);
    EXPECT_TRUE(ix->receiveKey(got.data(), false)) << k.index;
    EXPECT_EQ(got, built) << k.index;
    SvObject::con = nullptr;
  }
  // A text longer than the part is refused, nothing written past the key.
  LoopConnection loop;
  SvObject::con = &loop;
  // A text longer than the code key part, written straight onto the connection.
  loop << String("much-too-long");
  loop.rewind();
  // Four spare zero bytes after the key show whether receiveKey wrote past it.
  std::vector<char> got(size_t(current->index(2)->keyLength()) + 4, 0);
  Exception::last(Exception(0));
  EXPECT_FALSE(current->index(2)->receiveKey(got.data(), false));
  EXPECT_NE(Exception::last().code(), 0);
  EXPECT_EQ(got.back(), 0);
  SvObject::con = nullptr;
}

}  // namespace
}  // namespace tabletest
