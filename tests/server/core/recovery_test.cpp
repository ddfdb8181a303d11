// Forward replay of hand-made journal files without tables: clients,
// transactions, votes, completed two-phase entries, the ignore list, the end
// of the restart, and damage fixtures that must end the start with a report
// naming file, offset and transaction (status 1), never an assertion.
#include "CoreFixture.h"

#include <cstdio>

#include <svcore/Journal.h>
#include <svcore/StateFile.h>
#include <svcore/SvConfigFile.h>
#include <svobject/Client.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace coretest {
namespace {

// Reports of a child reach its collected output.
int toStderr(int, char const*, char const* text) {
  std::fprintf(stderr, "%s\n", text);
  return 0;
}

class RecoveryTest : public CoreTest {
protected:
  void SetUp() override {
    CoreTest::SetUp();
    Server::name_sd = "self";
    jdir = tmp.file("jrnl");
    tmp.write("jrnl/.keep", "");
    w = std::make_unique<Journal>(32, String(jdir.c_str()));
    ASSERT_TRUE(w->newFile());
  }
  void TearDown() override {
    for (Client* c : writers) delete c;
    writers.clear();
    w.reset();
    Server::closeJournal();
    CoreTest::TearDown();
  }

  // Removes every journal file and starts writing a first one again.
  void freshJournal() {
    for (auto const& e : std::filesystem::directory_iterator(jdir))
      if (e.path().filename().string().rfind("rlog", 0) == 0) std::filesystem::remove(e.path());
    w = std::make_unique<Journal>(32, String(jdir.c_str()));
    ASSERT_TRUE(w->newFile());
  }

  // A client of the writing side, journalled as ADDCLIENT.
  Client* writer(int32_t id) {
    Client* c = new Client(100 + id, "prog", "", 0, 0, "node", "tty", false);
    c->setId(id);
    writers.push_back(c);
    JournalClient jc;
    jc.id = id;
    jc.pid = 100 + id;
    jc.path = "prog";
    w->putAddClient(jc);
    return c;
  }
  static void begin(Client* c, int32_t n) {
    c->beginTrans(n, 0);
    c->setRollbackStart(-1, -1);
  }

  // Flushes the writer and replays its file from the first record.
  bool replay(String base = String()) {
    w->flush();
    delete Server::journal_;
    Server::journal_ = new Journal(32, String(jdir.c_str()));
    Server::rollbackHook = &Server::rollBackClient;
    Server::restarting = true;
    Server::logDisable = true;
    EXPECT_TRUE(Server::journal_->restart(base.isNull() ? w->baseName() : base, Journal::kPrefixSize));
    return Server::readJournalFiles();
  }

  // Writes a chain of three files, one client each: their paths and their
  // names.
  void threeFiles(std::vector<std::string>& paths, std::vector<std::string>& names) {
    for (int32_t id : {0, 1, 2}) {
      if (id > 0) {
        ASSERT_TRUE(w->newFile());
      }
      writer(id);
      w->flush();
      paths.push_back(toCharPtr(w->fileName()));
      names.push_back(toCharPtr(w->baseName()));
    }
  }

  void patch(int32_t offset, uint32_t v) {
    w->flush();
    std::fstream f(toCharPtr(w->fileName()), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(offset);
    char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    f.write(b, 4);
  }

  std::string jdir;
  std::unique_ptr<Journal> w;
  std::vector<Client*> writers;
};

TEST_F(RecoveryTest, ClientsAreRebuiltAndRemoved) {
  writer(0);
  writer(2);
  writer(2);  // an id already registered: accepted, no second client
  w->putDelClient(0);
  EXPECT_TRUE(replay());
  EXPECT_EQ(Server::clientOfId(0), nullptr);
  ASSERT_NE(Server::clientOfId(2), nullptr);
  EXPECT_EQ(Server::clientOfId(2)->pid(), 102);
  EXPECT_EQ(Server::clientCount(), 1);
  EXPECT_EQ(Server::transFound, 0);
}

TEST_F(RecoveryTest, VotesEndsAndTheEndOfTheRestart) {
  Server::verboseLevel_sd = 1;
  Client* ended = writer(1);
  Client* led = writer(2);
  Client* voted = writer(3);
  TimeStamp ls;
  ls.setNow();
  begin(ended, 7);
  w->putReadyToEnd(ended, "other", 2, ls);
  w->putEndTransaction(ended);
  begin(led, 8);
  w->putReadyToEnd(led, "self", 2, ls);
  begin(voted, 9);
  w->putReadyToEnd(voted, "other", 2, ls);
  EXPECT_TRUE(replay());
  EXPECT_EQ(Server::transFound, 3);
  EXPECT_FALSE(Server::clientOfId(1)->hasTrans());
  ASSERT_NE(Server::ctrans, nullptr);
  EXPECT_EQ(Server::ctrans->size(), 1u);
  ASSERT_TRUE(Server::clientOfId(3)->hasReadyToEndTrans());
  EXPECT_EQ(Server::clientOfId(3)->transNum(), 9);
  // Aborting is forced: the voted transaction of another leader is rolled
  // back, the one this server leads stays.
  Server::tqBehavior_sd = 4;
  shown().clear();
  Server::endRestart();
  EXPECT_TRUE(sawWarning("Rolling back incomplete transactions"));
  EXPECT_TRUE(sawWarning("*** Forcing AbortTransaction in a two phase commit transaction."));
  EXPECT_EQ(Server::clientCount(), 0);
  EXPECT_EQ(Server::activeTrans, 0);
  EXPECT_FALSE(Server::isRestarting());
  EXPECT_FALSE(Server::logDisabled());
  EXPECT_EQ(Server::ctrans->size(), 1u);
}

// On a mirror the primary's replayed clients keep their own ids apart from
// the mirror's readers: a reader in slot 0 meets none of client 0's records.
TEST_F(RecoveryTest, MirrorKeepsReplayedClientsApartFromItsReaders) {
  Client* c = writer(0);
  begin(c, 5);
  w->putReadyToEnd(c, "other", 2, TimeStamp());
  Server::mirror_sd = true;
  Client* reader = new Client(4242, "reader", "", 0, 0, "node", "tty", false);
  Server::addClient(reader);
  ASSERT_EQ(reader->id(), 0);
  replay();
  EXPECT_EQ(Server::clientOfId(0), reader);
  EXPECT_FALSE(reader->hasTrans());
  ASSERT_GT(Server::replayed.size(), 0u);
  ASSERT_NE(Server::replayed[0], nullptr);
  EXPECT_EQ(Server::replayed[0]->pid(), 100);
  EXPECT_EQ(Server::replayed[0]->transNum(), 5);
  w->putDelClient(0);
  w->flush();
  Server::readJournalFiles();
  EXPECT_EQ(Server::replayed[0], nullptr);
  EXPECT_EQ(Server::clientOfId(0), reader);
}

// A mirror deletes a closed file of its primary only once the next file is
// closed too: until the primary's checkpoint records its next file, a
// restart of the primary starts from the closed one.
TEST_F(RecoveryTest, MirrorDeletesAPrimaryFileOnceItsSuccessorIsClosed) {
  writeConfig("mirror", "Backup\t0\n");
  Server::configFile = new SvConfigFile(String("mirror"));
  ASSERT_EQ(Server::configFile->serverOptions(), 0);
  Server::mirror_sd = true;
  writer(0);
  String const a = w->baseName();
  std::string const pathA = toCharPtr(w->fileName());
  ASSERT_TRUE(w->newFile());
  writer(1);
  std::string const pathB = toCharPtr(w->fileName());
  ASSERT_TRUE(w->newFile());
  writer(2);
  replay(a);
  EXPECT_FALSE(std::filesystem::exists(pathA));
  EXPECT_TRUE(std::filesystem::exists(pathB));
  EXPECT_TRUE(std::filesystem::exists(toCharPtr(w->fileName())));
}

TEST_F(RecoveryTest, NoTransactionFoundIsReportedVerbose) {
  Server::verboseLevel_sd = 1;
  writer(0);
  replay();
  Server::endRestart();
  EXPECT_TRUE(sawWarning("No transactions were found."));
}

TEST_F(RecoveryTest, IgnoredTransactionIsNeitherReplayedNorCounted) {
  Client* c = writer(0);
  begin(c, 5);
  w->putReadyToEnd(c, "other", 2, TimeStamp());
  Server::ignore_sd = "4,5";
  replay();
  EXPECT_TRUE(sawWarning("Ignoring transaction #5"));
  EXPECT_EQ(Server::transFound, 0);
  EXPECT_FALSE(Server::clientOfId(0)->hasTrans());
}

TEST_F(RecoveryTest, CompletedEntriesAreKeptThirtyOneDays) {
  TimeStamp now;
  now.setNow();
  TimeStamp keep = now, drop = now;
  keep -= 2678400;
  drop -= 2678401;
  w->putCompleteTransTable(2);
  w->putCompleteTransItem(keep, 2);
  w->putCompleteTransItem(drop, 3);
  Server::timeStamp = now;
  replay();
  ASSERT_NE(Server::ctrans, nullptr);
  ASSERT_EQ(Server::ctrans->size(), 1u);
  EXPECT_EQ((*Server::ctrans)[0].number(), 2);
}

TEST_F(RecoveryTest, CutRecordEndsReplayOfTheFileBeingWritten) {
  writer(0);
  int32_t const at = w->putDelClient(0);
  patch(at + 4, 0xFFFFFFFFu);  // length never stored back
  replay();
  ASSERT_NE(Server::clientOfId(0), nullptr);  // the cut DELCLIENT not applied
}

// With no position to start from, reading starts at the first file of the
// chain of previous names, whatever the files' times say: the writer
// closes a file (writing its prefix) in the clock tick it makes the next
// one in, or later. A first file deleted, the chain begins at its next.
TEST_F(RecoveryTest, ReadingFromTheOldestFileFollowsTheChainNotTheTimes) {
  std::vector<std::string> paths, names;
  ASSERT_NO_FATAL_FAILURE(threeFiles(paths, names));
  struct stat last {};
  ASSERT_EQ(stat(paths[2].c_str(), &last), 0);
  // The earlier files as recent as the last one, then more recent.
  struct Case {
    long laterBy;
    bool firstDeleted;
    size_t oldest;
  } const cases[] = {{0, false, 0}, {1, false, 0}, {1, true, 1}};
  for (Case const& k : cases) {
    SCOPED_TRACE(k.laterBy);
    if (k.firstDeleted) {
      ASSERT_TRUE(std::filesystem::remove(paths[0]));
    }
    struct timespec t[2] = {last.st_mtim, last.st_mtim};
    t[1].tv_sec += k.laterBy;
    for (size_t i = k.firstDeleted ? 1 : 0; i < 2; ++i) ASSERT_EQ(utimensat(AT_FDCWD, paths[i].c_str(), t, 0), 0);
    Journal r(32, String(jdir.c_str()));
    r.restart(String(), -1);
    ASSERT_TRUE(r.nextFile());
    EXPECT_EQ(toCharPtr(r.baseName()), names[k.oldest]);
  }
}

// With a file in the middle deleted, the chain has two beginnings: the
// first file and the one after the gap. Reading starts at the least
// recently changed of them, whichever that is.
TEST_F(RecoveryTest, OfSeveralChainBeginningsReadingStartsAtTheLeastRecentlyChanged) {
  std::vector<std::string> paths, names;
  ASSERT_NO_FATAL_FAILURE(threeFiles(paths, names));
  ASSERT_TRUE(std::filesystem::remove(paths[1]));
  struct stat last {};
  ASSERT_EQ(stat(paths[2].c_str(), &last), 0);
  for (size_t older : {size_t(0), size_t(2)}) {
    SCOPED_TRACE(older);
    struct timespec t[2] = {last.st_mtim, last.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, paths[2 - older].c_str(), t, 0), 0);
    t[1].tv_sec -= 5;
    ASSERT_EQ(utimensat(AT_FDCWD, paths[older].c_str(), t, 0), 0);
    Journal r(32, String(jdir.c_str()));
    r.restart(String(), -1);
    ASSERT_TRUE(r.nextFile());
    EXPECT_EQ(toCharPtr(r.baseName()), names[older]);
  }
}

// A mirror's round that meets the record being written before its length
// is stored back stops there; a later round reads that record again from
// the file, finished by then, and goes on past it.
TEST_F(RecoveryTest, AMirrorReadsARecordFinishedAfterARoundMetItUnfinished) {
  Server::mirror_sd = true;
  writer(0);
  int32_t const at = w->putDelClient(0);
  patch(at + 4, 0xFFFFFFFFu);  // the length not stored back yet
  replay();
  ASSERT_GT(Server::replayed.size(), 0u);
  EXPECT_NE(Server::replayed[0], nullptr);
  patch(at + 4, 4);
  writer(1);
  w->flush();
  Server::readJournalFiles();
  EXPECT_EQ(Server::replayed[0], nullptr);
  ASSERT_GT(Server::replayed.size(), 1u);
  EXPECT_NE(Server::replayed[1], nullptr);
}

// Damage: the start ends with status 1 and a report naming the file, the
// offset and, where skipping one gets the replay past it, the transaction.
TEST_F(RecoveryTest, DamagedJournalEndsTheStartWithAReport) {
  enum Fix { UnknownKind, ChangedTransaction, UnknownClient, LengthBeyondRecord, CutInClosedFile };
  // The advice to skip a transaction names the one whose skipping gets the
  // replay past the damage, never a number read from the damaged bytes; a
  // record that does not read gets none (skipping cannot pass it).
  struct Case {
    Fix fix;
    char const* text;
    char const* advice;  // null: no advice
  } const cases[] = {
      {UnknownKind, "unknown record kind", nullptr},
      {ChangedTransaction, "transaction number 7 of client #0 differs", "restart with -i 6 "},
      {UnknownClient, "client #4 is not registered", nullptr},
      {LengthBeyondRecord, "runs past its record", "restart with -i 6 "},
      {CutInClosedFile, "runs past the end of the file", nullptr},
  };
  for (Case const& k : cases) {
    SCOPED_TRACE(int(k.fix));
    ASSERT_NO_FATAL_FAILURE(freshJournal());
    String const first = w->baseName();
    Client* c = writer(0);
    begin(c, 5);
    w->putReadyToEnd(c, "other", 2, TimeStamp());
    w->putEndTransaction(c);
    c->delTrans();
    begin(c, 6);
    int32_t at = -1;
    switch (k.fix) {
      case UnknownKind:
        at = w->putEndTransaction(c);
        patch(at, 13);
        break;
      case ChangedTransaction:
        w->putReadyToEnd(c, "other", 2, TimeStamp());
        at = w->putEndTransaction(c);
        patch(at + 12, 7);
        break;
      case UnknownClient:
        c->setId(4);
        w->putEndTransaction(c);
        break;
      case LengthBeyondRecord:
        at = w->putReadyToEnd(c, "other", 2, TimeStamp());
        patch(at + 32, 0x7FFFFFF0u);  // the leader name's length
        break;
      case CutInClosedFile: {
        at = w->putReadyToEnd(c, "other", 2, TimeStamp());
        w->flush();
        std::string const old = toCharPtr(w->fileName());
        ASSERT_TRUE(w->newFile());
        ASSERT_EQ(::truncate(old.c_str(), at + 40), 0);
        break;
      }
    }
    w->flush();
    zftest::RunResult r = zftest::runInChild([&] {
      displayErrorHandler(toStderr);
      replay(first);
      return 3;
    });
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(k.text), std::string::npos) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find("rlog"), std::string::npos) << r.out << r.err;
    if (k.advice != nullptr)
      EXPECT_NE((r.out + r.err).find(k.advice), std::string::npos) << r.out << r.err;
    else
      EXPECT_EQ((r.out + r.err).find("restart with -i"), std::string::npos) << r.out << r.err;
    for (Client* x : writers) delete x;
    writers.clear();
  }
}

// A journal file whose 80 bytes are no journal prefix ends the start with
// the report "INVJRNLFILE" naming it and offset 0 (status 1), wherever the
// replay meets it: the file the last checkpoint names, the oldest file when
// none is named, the successor of a replayed file. A successor a crash cut
// while it was made (shorter than its prefix) is no damage, and a record
// cut at the end of the file being written is dropped with a line.
TEST_F(RecoveryTest, AFileThatIsNoJournalFileEndsTheStartWithItsName) {
  enum Fix { Named, Oldest, Successor, SuccessorCutWhileMade, CutLastRecord };
  struct Case {
    Fix fix;
    int status;
    char const* text;
  } const cases[] = {
      {Named, 1, "Not a journal file of the server: "},
      {Oldest, 1, "Not a journal file of the server: "},
      {Successor, 1, "Not a journal file of the server: "},
      {SuccessorCutWhileMade, 3, ""},
      {CutLastRecord, 3, "a record cut short at the end is dropped"},
  };
  for (Case const& k : cases) {
    SCOPED_TRACE(int(k.fix));
    ASSERT_NO_FATAL_FAILURE(freshJournal());
    String const first = w->baseName();
    std::string const firstPath = toCharPtr(w->fileName());
    writer(0);
    std::string bad = toCharPtr(first);  // the file damaged
    switch (k.fix) {
      case Named:
      case Oldest: break;
      case Successor:
      case SuccessorCutWhileMade: {
        ASSERT_TRUE(w->newFile());
        writer(1);
        w->flush();
        bad = toCharPtr(w->baseName());
        if (k.fix == SuccessorCutWhileMade) {
          ASSERT_EQ(::truncate(toCharPtr(w->fileName()), 40), 0);
        }
        break;
      }
      case CutLastRecord: {
        int32_t const at = w->putDelClient(0);
        w->flush();
        ASSERT_EQ(::truncate(firstPath.c_str(), at + 34), 0);
        break;
      }
    }
    w->flush();
    if (k.fix == Named || k.fix == Oldest || k.fix == Successor) {
      std::string const path = jdir + "/" + bad;
      std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(0);
      f.put('\0');
    }
    zftest::RunResult r = zftest::runInChild([&] {
      displayErrorHandler(toStderr);
      Server::journal_ = new Journal(32, String(jdir.c_str()));
      Server::rollbackHook = &Server::rollBackClient;
      Server::stateFile = new StateFile(String(tmp.file("state").c_str()));
      if (k.fix != Oldest) {
        Server::stateFile->journalFile = first;
        Server::stateFile->journalPos = Journal::kPrefixSize;
      }
      Server::beginRestart();
      Server::readJournalFiles();
      return 3;
    });
    std::string const out = r.out + r.err;
    EXPECT_EQ(r.status, k.status) << out;
    EXPECT_NE(out.find(k.text), std::string::npos) << out;
    if (k.status == 1) {
      EXPECT_NE(out.find(bad + ", offset 0"), std::string::npos) << out;
    }
    for (Client* x : writers) delete x;
    writers.clear();
  }
}

// A mirror's checkpoint records where its replay of the primary's journal
// stands and writes nothing into that journal, whatever it replayed (here
// a complete-transactions table); with no sound file to read it keeps the
// position recorded last instead of stopping the server.
TEST_F(RecoveryTest, AMirrorsCheckpointWritesNothingIntoThePrimarysJournal) {
  Server::mirror_sd = true;
  TimeStamp now;
  now.setNow();
  Server::timeStamp = now;
  writer(0);
  w->putCompleteTransTable(1);
  w->putCompleteTransItem(now, 2);
  replay();
  ASSERT_NE(Server::ctrans, nullptr);
  ASSERT_EQ(Server::ctrans->size(), 1u);
  std::string const path = toCharPtr(w->fileName());
  auto const bytesOf = [](std::string const& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  std::string const before = bytesOf(path);
  String file;
  EXPECT_EQ(Server::journalCheckpoint(file), int32_t(before.size()));
  EXPECT_EQ(file, w->baseName());
  Server::journal_->flush();
  EXPECT_EQ(bytesOf(path), before);

  zftest::RunResult r = zftest::runInChild([&] {
    displayErrorHandler(toStderr);
    Server::stateFile = new StateFile(String(tmp.file("state").c_str()));
    Server::stateFile->journalFile = "rlogold";
    Server::stateFile->journalPos = 144;
    Server::journal_->restart(String(), -1);  // no file to read
    String f;
    int32_t const pos = Server::journalCheckpoint(f);
    return pos == 144 && f == String("rlogold") ? 0 : 2;
  });
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// A transaction that the end of the restart rolls back is journalled as
// aborted at the end of the file just replayed (a cut record cut off
// first), chained to its last record, so that a reader of the journal
// undoes it too; an ended one gets nothing.
TEST_F(RecoveryTest, RolledBackAtTheEndOfTheRestartIsJournalledAsAborted) {
  for (bool cut : {false, true}) {
    SCOPED_TRACE(cut);
    ASSERT_NO_FATAL_FAILURE(freshJournal());
    Client* ended = writer(1);
    Client* open = writer(2);
    begin(ended, 6);
    w->putAddSchema(ended, "a", 1);
    w->putEndTransaction(ended);
    begin(open, 7);
    int32_t const last = w->putAddSchema(open, "b", 2);
    int32_t const end = w->currWrOffset();
    if (cut) {
      int32_t const at = w->putDelClient(2);
      patch(at + 4, 0xFFFFFFFFu);  // length never stored back
    }
    replay();
    Server::endRestart();
    Server::journal_->flush();

    Journal r(32, String(jdir.c_str()));
    ASSERT_TRUE(r.restart(w->baseName(), end));
    int32_t cid = 0, tn = 0, off = 0, len = 0;
    SvTable* t = nullptr;
    ASSERT_EQ(r.nextOp(cid, tn, t, off, len), Journal::ABORTTRANSACTION);
    EXPECT_EQ(off, end);
    EXPECT_EQ(cid, 2);
    EXPECT_EQ(tn, 7);
    EXPECT_EQ(r.nextOp(cid, tn, t, off, len), -1);
    EXPECT_EQ(std::filesystem::file_size(toCharPtr(w->fileName())), uintmax_t(end + 32));
    // Read back along the chain, the abort leads to the transaction's last
    // record.
    int32_t o = end, l = 32;
    EXPECT_EQ(r.prevOp(t, o, l), Journal::ABORTTRANSACTION);
    EXPECT_EQ(o, last);
    EXPECT_EQ(r.prevOp(t, o, l), Journal::ADDSCHEMA);
    EXPECT_EQ(o, -1);
    for (Client* x : writers) delete x;
    writers.clear();
    Server::reset();
  }
}

}  // namespace
}  // namespace coretest
