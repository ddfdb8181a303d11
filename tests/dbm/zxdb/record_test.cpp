// Local tables: the data file's header and free chain, the index file's
// header and root entries, repairs after a dead writer, damaged files,
// index builds and the node cache. (Random changes checked against a model,
// and two writers at once, are tested for both libraries in
// tests/dbm/interface.)
#include <dbm/DbInterface.h>
#include <zeph/Dict.h>
#include <zeph/Proc.h>

#include <zfound/Date.h>
#include <zfound/FileOps.h>
#include <zfound/MsgTable.h>
#include <zfound/Portable.h>
#include <zfound/ShortDate.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "ChildRun.h"
#include "DescrEncoder.h"
#include "SchemaSets.h"
#include "TestSupport.h"
#include "LocalTable.h"

using namespace zftest;

namespace {

using namespace zxdbtest;

// In a child: opens "shop" and adds records with codes from..to.
int addRange(int32_t from, int32_t to, bool end) {
  if (OpenSchema("shop", 0) != 0x10000) return 2;
  char* b = _GetTabBuff(0x10100);
  for (int32_t i = from; i <= to; ++i) {
    stlong(i, b + 4);
    stlong(i % 5, b + 8);
    stlong(i, b + 12);
    if (AddRecord(0x10100) <= 0) return 3;
  }
  if (end) EndTransaction();
  return 0;
}

TEST_F(LocalTable, DataFileHeaderAndFreeChain) {
  open(0);
  for (int i = 1; i <= 3; ++i) {
    set(i, 7, i * 10);
    EXPECT_EQ(AddRecord(tab_), i);
  }
  EXPECT_EQ(EndTransaction(), 1);
  std::string f = file("tab");
  EXPECT_EQ(at(f, 0), 3);
  EXPECT_EQ(at(f, 4), 0);
  EXPECT_EQ(at(f, 8), 3);
  EXPECT_EQ(at(f, 1024), 16);
  for (int i = 4; i <= 5; ++i) set(i, 7, 0), AddRecord(tab_);
  set(3, 0, 0);
  EXPECT_EQ(DelRecord(tab_), 3);
  set(5, 0, 0);
  EXPECT_EQ(DelRecord(tab_), 5);
  EndTransaction();
  f = file("tab");
  EXPECT_EQ(at(f, 4), 5);
  EXPECT_EQ(at(f, 1024 + 4 * 16), -3);
  EXPECT_EQ(at(f, 1024 + 2 * 16), 0);
  EXPECT_EQ(GetRecord(tab_, 0, 0, 3), -1);
  set(8, 1, 0);
  EXPECT_EQ(AddRecord(tab_), 5);
  set(9, 1, 0);
  EXPECT_EQ(AddRecord(tab_), 3);
  EXPECT_EQ(TabNRecords(tab_), 5);
}

// A refusal handler that records what it was told.
std::vector<std::string> gRefusals;
void noteRefusal(int32_t, char const* key, char const* detail) {
  gRefusals.push_back(std::string(key) + " " + (detail ? detail : ""));
}

// A table of size 100 warns at 75, 85, 90, 95, 98 and 100 % and refuses
// the 101st record: -1 with _io_errno_ 23, the refusal handler told, and
// the program goes on (the table unchanged, another table takes records).
// A table of size 0 has no bound and never warns.
TEST_F(LocalTable, CapacityWarningsAndFull) {
  for (int32_t size : {100, 0}) {
    writeDescriptorFile(tmp_.path(), itemSchema(size));
    RunResult r = runInChild([&] {
      ZF_CHILD_CHECK(OpenSchema("shop", 0) == 0x10000);
      char* b = _GetTabBuff(0x10100);
      for (int32_t i = 1; i <= 100; ++i) {
        stlong(i, b + 4);
        ZF_CHILD_CHECK(AddRecord(0x10100) == i);
      }
      EndTransaction();
      SetDbHandler(noteRefusal);
      stlong(101, b + 4);
      int32_t const more = AddRecord(0x10100);
      if (size == 0) {
        ZF_CHILD_CHECK(more == 101);
        ZF_CHILD_CHECK(gRefusals.empty());
        return 0;
      }
      ZF_CHILD_CHECK(more == -1 && _io_errno_ == 23);
      ZF_CHILD_CHECK(gRefusals.size() == 1 && gRefusals[0] == "IO_FULL 100");
      // The default handler's warning names the table and its size.
      SetDbHandler(nullptr);
      ZF_CHILD_CHECK(AddRecord(0x10100) == -1 && _io_errno_ == 23);
      return EndTransaction() == 1 ? 0 : 5;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    std::string all = r.out + r.err;
    if (size == 0) {
      EXPECT_EQ(all.find("full"), std::string::npos) << all;
      continue;
    }
    size_t pos = 0;
    for (char const* want : {"75% full", "85% full", "90% full", "95% full", "98% full", "100% full",
                             "Schema shop, table item: the table is full (its size is 100 records)"}) {
      size_t p = all.find(want, pos);
      ASSERT_NE(p, std::string::npos) << want << "\n" << all;
      pos = p;
    }
    EXPECT_EQ(all.find("80%"), std::string::npos);
    // The refused adds changed nothing: 100 records, highest number 100.
    std::string f = file("tab");
    EXPECT_EQ(at(f, 0), 100);
    EXPECT_EQ(at(f, 8), 100);
    std::remove((tmp_.path() + "/shop/item.tab").c_str());
    std::remove((tmp_.path() + "/shop/item.i00").c_str());
    std::remove((tmp_.path() + "/shop/item.i01").c_str());
  }
}

// A table made through CreateTable takes the size given: 0 holds records
// without bound (past 1,024), 3 refuses the fourth (23) and goes on.
TEST_F(LocalTable, CreateTableTakesItsSize) {
  ASSERT_GT(CreateSchema((tmp_.path() + "/clinic").c_str(), "made"), 0);
  int32_t const s = 0x10000;
  auto make = [&](char const* name, int32_t size) {
    int32_t t = CreateTable(s, name, "", 0, size, 1);
    EXPECT_GT(t, 0);
    EXPECT_GT(AddTabField(t, "n", nullptr, 0, 0, 0, 9, 0, 0, nullptr, nullptr), 0);
    int32_t ix = CreateIndex(t, "pk", 1, 0);
    EXPECT_EQ(AddIndField(ix, t | 1, 0, 0, 0), 0);
    return t;
  };
  int32_t const appt = make("appt", 0), small = make("small", 3);
  EXPECT_EQ(CreateTable(s, "bad", "", 0, -1, 1), -1);
  auto add = [&](int32_t t, int32_t n) {
    InitRecord(t);
    stlong(n, _GetTabBuff(t) + 4);
    return AddRecord(t);
  };
  SetDbHandler(noteRefusal);
  gRefusals.clear();
  for (int32_t n = 1; n <= 1100; ++n) ASSERT_EQ(add(appt, n), n);
  for (int32_t n = 1; n <= 3; ++n) EXPECT_EQ(add(small, n), n);
  EXPECT_EQ(add(small, 4), -1);
  EXPECT_EQ(_io_errno_, 23);
  EXPECT_EQ(add(appt, 1101), 1101);
  SetDbHandler(nullptr);
  EXPECT_EQ(gRefusals, std::vector<std::string>{"IO_FULL 3"});
  EXPECT_EQ(TabNRecords(appt), 1101);
  EXPECT_EQ(TabNRecords(small), 3);
}

TEST_F(LocalTable, IndexHeaderAndRootEntries) {
  open(0);
  // 8-byte slots: 128 per 1 KB leaf; ascending keys fill each leaf.
  for (int i = 1; i <= 300; ++i) {
    set(i, i % 3, 0);
    ASSERT_EQ(AddRecord(tab_), i);
  }
  EndTransaction();
  std::string f = file("i00");
  EXPECT_EQ(ldushort(f.data()), 2);  // two header writes: the hold mark and its end
  EXPECT_EQ(ldushort(f.data() + 2), 3);
  EXPECT_EQ(at(f, 4), 0);
  EXPECT_EQ(at(f, 8), 3);
  struct {
    int32_t key, count, node;
  } want[] = {{1, 128, 1}, {129, 128, 2}, {257, 44, 3}};
  for (int e = 0; e < 3; ++e) {
    size_t off = 12 + size_t(e) * 8;
    EXPECT_EQ(at(f, off), want[e].key) << e;
    EXPECT_EQ(ldushort(f.data() + off + 4), want[e].count) << e;
    EXPECT_EQ(ldushort(f.data() + off + 6), want[e].node) << e;
  }
  EXPECT_EQ(_DbVerifyConsist("t", 1, 0x10100), 0);
  EXPECT_EQ(_DbVerifyConsist("t", 1, 0x10101), 0);
}

// An index held for an add shows its holder in its header. What the finds
// of every mode give is tested for both libraries in tests/dbm/interface.
TEST_F(LocalTable, AHeldIndexShowsItsHolder) {
  open(0);
  int32_t codes[] = {10, 20, 30, 40};
  for (int i = 0; i < 4; ++i) set(codes[i], i < 2 ? 5 : 6, 0), AddRecord(tab_);
  std::string f = file("i00");
  EXPECT_EQ(at(f, 4), -1);
  EXPECT_NE(f.substr(8, 40).find(std::to_string(getpid())), std::string::npos);
}

TEST_F(LocalTable, CrashedWriterIsRepairedByTheNextUser) {
  writeDescriptorFile(tmp_.path(), itemSchema(0));
  std::string dir = tmp_.path() + "/shop/";
  // A writer that dies while it holds the table and both indexes.
  RunResult crash = runInChild([] {
    if (addRange(1, 3, false)) return 2;
    char* b = _GetTabBuff(0x10100);
    stlong(2, b + 4);
    if (DelRecord(0x10100) != 2) return 3;
    _exit(0);
  });
  ASSERT_EQ(crash.status, 0) << crash.err;
  EXPECT_EQ(at(readFile(dir + "item.i00"), 4), -1);
  EXPECT_EQ(at(readFile(dir + "item.tab"), 0), -1);
  // Without a log nothing can be undone: the next user rebuilds the marked
  // headers from the data file and goes on.
  RunResult next = runInChild([] {
    OpenSchema("shop", 0);
    stlong(1, _GetTabBuff(0x10100) + 4);
    return GetRecord(0x10100, 1, 0, 0) == 1 ? 0 : 2;
  });
  EXPECT_EQ(next.status, 0) << next.out << next.err;
  std::string tab = readFile(dir + "item.tab");
  EXPECT_EQ(at(tab, 0), 3);
  EXPECT_EQ(at(tab, 4), 2);
  EXPECT_EQ(at(tab, 8), 2);
  EXPECT_EQ(at(tab, 1024 + 16), 0);
  EXPECT_NE(at(readFile(dir + "item.i00"), 4), -1);
  ASSERT_EQ(OpenSchema("shop", 0), 0x10000);
  tab_ = 0x10100;
  buf_ = _GetTabBuff(tab_);
  set(3, 0, 0);
  EXPECT_EQ(GetRecord(tab_, 1, 0, 0), 3);
  EXPECT_EQ(_DbVerifyConsist("t", 1, 0x10100), 0);
  EXPECT_EQ(_DbVerifyConsist("t", 1, 0x10101), 0);
  set(9, 0, 0);
  EXPECT_EQ(AddRecord(tab_), 2);  // the rebuilt free chain
}

TEST_F(LocalTable, TableHeldMarkWithoutHolderIsRebuilt) {
  writeDescriptorFile(tmp_.path(), itemSchema(0));
  ASSERT_EQ(runInChild([] { return addRange(1, 2, true); }).status, 0);
  poke(tmp_.path() + "/shop/item.tab", 0, be32(-1));
  RunResult r = runInChild([] { return addRange(5, 5, true); });
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  std::string tab = file("tab");
  EXPECT_EQ(at(tab, 0), 3);
  EXPECT_EQ(at(tab, 8), 3);
}

TEST_F(LocalTable, BuildProgressAndDuplicateKey) {
  writeDescriptorFile(tmp_.path(), itemSchema(0));
  ASSERT_EQ(runInChild([] { return addRange(1, 250, true); }).status, 0);
  RunResult r = runInChild([] {
    OpenSchema("shop", 0);
    return BuildIndex(0x10101, 128 | 256) == 250 ? 0 : 2;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\b\b\b050"), std::string::npos);
  size_t hundred = r.out.find("\b\b\b100");
  ASSERT_NE(hundred, std::string::npos);
  EXPECT_NE(r.out.find("250 records", hundred), std::string::npos) << r.out;
  // A second record with key 7 written behind the index's back.
  std::string tab = readFile(tmp_.path() + "/shop/item.tab");
  std::string rec = tab.substr(1024 + 6 * 16, 16);
  poke(tmp_.path() + "/shop/item.tab", 1024 + 250 * 16, std::vector<uint8_t>(rec.begin(), rec.end()));
  poke(tmp_.path() + "/shop/item.tab", 0, be32(251));
  RunResult d = runInChild([] {
    OpenSchema("shop", 0);
    BuildIndex(0x10100, 128);
    return 9;
  });
  EXPECT_NE(d.status, 9);
  EXPECT_NE((d.out + d.err).find("records 7 and 251"), std::string::npos) << d.out << d.err;
  EXPECT_EQ(at(readFile(tmp_.path() + "/shop/item.i00"), 4), -1);  // left for rebuilding
  EXPECT_EQ(readFile(tmp_.path() + "/shop/item.tab").substr(1024 + 250 * 16, 16), rec);
}

TEST_F(LocalTable, IndexBadReportsTamperedCount) {
  writeDescriptorFile(tmp_.path(), itemSchema(0));
  ASSERT_EQ(runInChild([] { return addRange(1, 3, true); }).status, 0);
  mkdir((tmp_.path() + "/adm").c_str(), 0777);
  poke(tmp_.path() + "/shop/item.tab", 8, be32(2));
  // "INDEX_BAD" is read once per process: a fresh one.
  RunResult r = runProgram({ZXDB_PROBE, "add", "shop", "4"}, "",
                           {{"dbase", tmp_.path()}, {"INDEX_BAD", "1"}, {"ZEPHRA", tmp_.path()}});
  EXPECT_EQ(r.out, "add 4\n") << r.err;
  std::string line = readFile(tmp_.path() + "/adm/index.bad");
  ASSERT_FALSE(line.empty());
  EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 12 * 2) << line;  // both indexes
  EXPECT_NE(line.find("\titem\t0\t2\t4\t3\n"), std::string::npos) << line;
}

TEST_F(LocalTable, ReaderWaitsForWriterThenFindsItsRecords) {
  writeDescriptorFile(tmp_.path(), itemSchema(0));
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t w = fork();
  if (w == 0) {
    ::close(ready[0]);
    int rc = addRange(1, 20, false);
    ssize_t n = ::write(ready[1], "x", 1);
    (void)n;
    sleep(5);
    EndTransaction();
    CloseAllSchemas();
    _exit(rc);
  }
  ::close(ready[1]);
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);
  RunResult r = runInChild([] {
    if (OpenSchema("shop", 0) != 0x10000) return 2;
    stlong(17, _GetTabBuff(0x10100) + 4);
    return GetRecord(0x10100, 1, 0, 0) == 17 ? 0 : 3;
  });
  int st = 0;
  waitpid(w, &st, 0);
  EXPECT_EQ(WEXITSTATUS(st), 0);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  std::string all = r.out + r.err;
  EXPECT_NE(all.find("Process " + std::to_string(w) + " holds a lock on item.i00"), std::string::npos) << all;
}

std::string gLockRefusals;
void noteLockRefusal(int32_t, char const* key, char const* detail) {
  gLockRefusals += std::string(key) + " " + (detail ? detail : "") + ";";
}

// A record that another process holds locked (GetRecord with lock flag 1)
// is neither replaced nor deleted, with a log or without one: in
// transaction mode 4 the handler hears "IO_LOCKED_RECORD" and the rest of
// the transaction commits; otherwise the transaction is marked for
// rollback, without a word to the handler.
TEST_F(LocalTable, ARecordLockedElsewhereIsNeitherReplacedNorDeleted) {
  open(0);
  ASSERT_NO_FATAL_FAILURE(addRecords(5, 1, 3));
  ASSERT_EQ(EndTransaction(), 1);
  CloseAllSchemas();
  std::string const logDir = tmp_.path() + "/log";
  ASSERT_EQ(mkdir(logDir.c_str(), 0700), 0);
  struct Row {
    bool log, put, mode4;
  };
  int32_t code = 100;
  for (Row const row :
       {Row{true, true, true}, Row{true, true, false}, Row{true, false, true}, Row{true, false, false},
        Row{false, true, true}, Row{false, true, false}, Row{false, false, true}, Row{false, false, false}}) {
    SCOPED_TRACE(::testing::Message() << (row.put ? "PutRecord" : "DelRecord") << (row.log ? " with" : " without")
                                      << " a log" << (row.mode4 ? ", mode 4" : ", mode 0"));
    ChildRun holder = startChild([] {
      ZF_CHILD_CHECK(OpenSchema("shop", 0) == 0x10000);
      stlong(3, _GetTabBuff(0x10100) + 4);
      ZF_CHILD_CHECK(GetRecord(0x10100, 1, 1, 0) == 3);
      std::printf("held\n");
      std::fflush(stdout);
      for (;;) pause();
    });
    ASSERT_EQ(holder.readLine(), "held");
    ++code;
    RunResult w = runInChild([&] {
      ScopedEnv log("LOGDIR", row.log ? logDir : std::string(), !row.log);
      SetLogStatus(0);
      ZF_CHILD_CHECK(OpenSchema("shop", 0) == 0x10000);
      ZF_CHILD_CHECK(LogStatus() == (row.log ? 1 : 2));
      char* b = _GetTabBuff(0x10100);
      gLockRefusals.clear();
      SetDbHandler(noteLockRefusal);
      if (row.mode4) BeginTransaction();
      // A change before it, which the end of a mode 4 transaction keeps.
      stlong(code, b + 4), stlong(0, b + 8), stlong(code, b + 12);
      ZF_CHILD_CHECK(AddRecord(0x10100) > 0);
      stlong(3, b + 4), stlong(0, b + 8), stlong(99, b + 12);
      ZF_CHILD_CHECK((row.put ? PutRecord(0x10100) : DelRecord(0x10100)) == -1);
      ZF_CHILD_CHECK(_io_errno_ == 19);  // another process holds the record
      std::string const heard = std::string("IO_LOCKED_RECORD ") + (row.put ? "PutRecord;" : "DelRecord;");
      if (row.mode4) {
        ZF_CHILD_CHECK(gLockRefusals == heard);
        ZF_CHILD_CHECK(EndTransaction() == 1);
      } else {
        ZF_CHILD_CHECK(gLockRefusals.empty());
        // Without a log the transaction begun by the add is still open.
        if (!row.log) ZF_CHILD_CHECK(TransOk() == 0 && EndTransaction() == 0);
      }
      CloseAllSchemas();
      return 0;
    });
    EXPECT_EQ(w.status, 0) << w.out << w.err;
    holder.stop();
    ASSERT_EQ(OpenSchema("shop", 0), 0x10000);
    set(3, 0, 0);
    EXPECT_EQ(GetRecord(tab_, 1, 0, 0), 3);
    EXPECT_EQ(ldlong(buf_ + 12), 3);
    set(code, 0, 0);
    EXPECT_GT(GetRecord(tab_, 1, 0, 0), 0);
    CloseAllSchemas();
  }
}

// Index 0 reads of the 1024-byte header (under its lock) counted, and a
// step run once just before the next leaf read of 1 KB.
int lockedHeaderReads = 0;
std::function<void()> beforeLeafRead;
ssize_t watchIndexReads(int fd, void* b, size_t n, off_t off) {
  if (n == 1024 && off == 0) ++lockedHeaderReads;
  if (n == 1024 && off >= 1024 && beforeLeafRead) {
    std::function<void()> step = std::move(beforeLeafRead);
    beforeLeafRead = nullptr;
    step();
  }
  return systemFileOps().pread(fd, b, n, off);
}

// Writes one byte to `fd` and waits for one on `back`.
void handOver(int fd, int back) {
  char c = 1;
  ASSERT_EQ(::write(fd, &c, 1), 1);
  ASSERT_EQ(::read(back, &c, 1), 1);
}

// A read without the header lock that a writer's split overtakes: between
// its look at the header and its leaf read another process adds 259 to the
// full leaf of 258..512, which moves its upper half (from 386, the key
// looked for) to a new node and shifts the lower half up over 386's old
// place, so the old root's view of the leaf no longer holds 386. The header
// shows the writer afterwards, and the read is made again under the lock,
// finding the record.
TEST_F(LocalTable, AReadWithoutTheLockIsMadeAgainWhenAWriterCameBetween) {
  open(0);
  // Codes 2, 4, .. 600: leaves of 128 keys, the second from 258 to 512.
  ASSERT_NO_FATAL_FAILURE(addRecords(300, 2, 3));
  ASSERT_EQ(EndTransaction(), 1);
  CloseAllSchemas();
  int go[2], done[2];
  ASSERT_EQ(pipe(go), 0);
  ASSERT_EQ(pipe(done), 0);
  ChildRun writer = startChild([&] {
    char c;
    ZF_CHILD_CHECK(::read(go[0], &c, 1) == 1);
    ZF_CHILD_CHECK(addRange(259, 259, true) == 0);  // into the full second leaf
    CloseAllSchemas();
    ZF_CHILD_CHECK(::write(done[1], &c, 1) == 1);
    return 0;
  });
  ASSERT_EQ(OpenSchema("shop", 0), 0x10000);
  set(10, 0, 0);
  ASSERT_EQ(GetRecord(tab_, 1, 0, 0), 5);  // the root read
  FileOps ops = systemFileOps();
  ops.pread = watchIndexReads;
  FileOps const* old = setFileOps(&ops);
  lockedHeaderReads = 0;
  beforeLeafRead = [&] { handOver(go[1], done[0]); };
  set(386, 0, 0);
  int32_t got = GetRecord(tab_, 1, 0, 0);
  int const again = lockedHeaderReads;
  bool const overtaken = !beforeLeafRead;
  beforeLeafRead = nullptr;
  setFileOps(old);
  RunResult w = writer.wait();
  ASSERT_EQ(w.status, 0) << w.err;
  EXPECT_TRUE(overtaken);
  EXPECT_EQ(got, 193);
  EXPECT_EQ(ldlong(buf_ + 12), 193);
  EXPECT_EQ(again, 1);
  // The key the writer added is there, and the next read goes unlocked.
  lockedHeaderReads = 0;
  setFileOps(&ops);
  set(259, 0, 0);
  got = GetRecord(tab_, 1, 0, 0);
  setFileOps(old);
  EXPECT_EQ(got, 301);
  EXPECT_EQ(lockedHeaderReads, 0);
  for (int fd : {go[0], go[1], done[0], done[1]}) ::close(fd);
}

// Reads without the lock beside a writer that splits and joins leaves all
// the time: keys nobody changes are always found, with their values.
TEST_F(LocalTable, ReadsBesideASplittingWriterFindEveryKeptKey) {
  open(0);
  // Kept: even codes 2..2000; the writer adds and removes odd ones.
  ASSERT_NO_FATAL_FAILURE(addRecords(1000, 2, 3));
  ASSERT_EQ(EndTransaction(), 1);
  CloseAllSchemas();
  int done[2];
  ASSERT_EQ(pipe(done), 0);
  ChildRun writer = startChild([&] {
    ::close(done[0]);
    ZF_CHILD_CHECK(OpenSchema("shop", 0) == 0x10000);
    char* b = _GetTabBuff(0x10100);
    std::mt19937 rng(7);
    std::vector<int32_t> odd;
    for (int32_t c = 1; c < 2000; c += 2) odd.push_back(c);
    for (int round = 0; round < 24; ++round) {
      std::shuffle(odd.begin(), odd.end(), rng);
      for (size_t at = 0; at < odd.size(); at += 50) {
        for (size_t k = at; k < at + 50 && k < odd.size(); ++k) {
          stlong(odd[k], b + 4);
          stlong(0, b + 8);
          stlong(-odd[k], b + 12);
          ZF_CHILD_CHECK(round % 2 == 0 ? AddRecord(0x10100) > 0 : DelRecord(0x10100) > 0);
        }
        ZF_CHILD_CHECK(EndTransaction() == 1);
      }
    }
    CloseAllSchemas();
    return 0;
  });
  ::close(done[1]);
  ASSERT_EQ(fcntl(done[0], F_SETFL, O_NONBLOCK), 0);
  ASSERT_EQ(OpenSchema("shop", 0), 0x10000);
  std::mt19937 rng(11);
  int64_t reads = 0, wrong = 0;
  for (;;) {
    for (int i = 0; i < 100; ++i, ++reads) {
      int32_t k = 1 + int32_t(rng() % 1000);
      set(k * 2, 0, 0);
      if (GetRecord(tab_, 1, 0, 0) <= 0 || ldlong(buf_ + 12) != k) ++wrong;
    }
    char c;
    if (::read(done[0], &c, 1) == 0) break;  // the writer has ended
  }
  ::close(done[0]);
  RunResult w = writer.wait();
  ASSERT_EQ(w.status, 0) << w.err;
  EXPECT_EQ(wrong, 0) << "of " << reads << " reads";
}

// A process that keeps a root while another empties the table and fills it
// again: the emptied index file's sequence moves on from the one it had, so
// the kept root is read again, not taken for the new one.
TEST_F(LocalTable, ARootKeptAcrossAnEmptyingIsReadAgain) {
  open(0);
  ASSERT_NO_FATAL_FAILURE(addRecords(300, 1, 3));
  ASSERT_EQ(EndTransaction(), 1);
  CloseAllSchemas();
  int go[2], ready[2];
  ASSERT_EQ(pipe(go), 0);
  ASSERT_EQ(pipe(ready), 0);
  ChildRun reader = startChild([&] {
    ZF_CHILD_CHECK(OpenSchema("shop", 0) == 0x10000);
    char* b = _GetTabBuff(0x10100);
    stlong(100, b + 4);
    ZF_CHILD_CHECK(GetRecord(0x10100, 1, 0, 0) == 100);
    char c = 1;
    ZF_CHILD_CHECK(::write(ready[1], &c, 1) == 1);
    ZF_CHILD_CHECK(::read(go[0], &c, 1) == 1);
    for (int32_t code : {1000, 1200, 1299}) {
      stlong(code, b + 4);
      ZF_CHILD_CHECK(GetRecord(0x10100, 1, 0, 0) > 0);
      ZF_CHILD_CHECK(ldlong(b + 12) == code * 2);
    }
    stlong(100, b + 4);
    ZF_CHILD_CHECK(GetRecord(0x10100, 1, 0, 0) == -1);
    return 0;
  });
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(OpenSchema("shop", 0), 0x10000);
  ASSERT_EQ(DelAllRecords(tab_), 0);
  for (int32_t i = 1000; i < 1300; ++i) {
    set(i, i % 3, i * 2);
    ASSERT_GT(AddRecord(tab_), 0);
  }
  ASSERT_EQ(EndTransaction(), 1);
  ASSERT_EQ(::write(go[1], &c, 1), 1);
  RunResult r = reader.wait();
  EXPECT_EQ(r.status, 0) << r.err;
  for (int fd : {go[0], go[1], ready[0], ready[1]}) ::close(fd);
}

// Damaged bytes of either file: an error naming the file, never a crash.
TEST_F(LocalTable, DamagedFilesAreReported) {
  struct Case {
    char const* name;
    char const* ext;
    int64_t off;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"node count", "i00", 2, be16(0x7fff)},       {"free-node head", "i00", 4, be32(999)},
      {"root count", "i00", 8, be32(5000)},         {"root entry count", "i00", 12 + 4, be16(0)},
      {"root entry node", "i00", 12 + 6, be16(77)}, {"root order", "i00", 12 + 8, be32(0)},
      {"highest record", "tab", 0, be32(100000)},   {"highest possible record", "tab", 0, be32(0x7fffffff)},
      {"free-record head", "tab", 4, be32(400)},    {"record count", "tab", 8, be32(-5)},
      {"free-record link", "tab", 4, be32(3)},
  };
  for (auto const& c : cases) {
    TempDir d;
    SchemaSetSweep sweep(d.path());
    ScopedEnv env("dbase", d.path());
    writeDescriptorFile(d.path(), itemSchema(0));
    ASSERT_EQ(runInChild([] { return addRange(1, 300, true); }).status, 0);
    poke(d.path() + "/shop/item." + c.ext, c.off, c.bytes);
    std::string before = readFile(d.path() + "/shop/item." + c.ext);
    RunResult r = runInChild([] {
      if (OpenSchema("shop", 0) != 0x10000) return 2;
      char* b = _GetTabBuff(0x10100);
      stlong(1000, b + 4);
      if (AddRecord(0x10100) > 0) EndTransaction();
      stlong(150, b + 4);
      GetRecord(0x10100, 1, 0, 0);
      return 9;
    });
    EXPECT_FALSE(r.signalled) << c.name;
    EXPECT_NE(r.status, 9) << c.name;
    EXPECT_NE((r.out + r.err).find("item." + std::string(c.ext) + " is damaged"), std::string::npos)
        << c.name << ": " << r.out << r.err;
    EXPECT_EQ(readFile(d.path() + "/shop/item." + c.ext), before) << c.name;
  }
}

// A highest record number beyond the data file's end is damage for the
// callers that walk every slot up to it (copies and conversions): reported
// naming the file, never a walk of a billion slots.
TEST_F(LocalTable, ActualSizeBeyondTheFileIsReported) {
  writeDescriptorFile(tmp_.path(), itemSchema(0));
  ASSERT_EQ(runInChild([] { return addRange(1, 30, true); }).status, 0);
  RunResult r = runInChild([] {
    if (OpenSchema("shop", 0) != 0x10000) return 2;
    return TabActualSize(0x10100) == 30 ? 0 : 3;
  });
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  poke(tmp_.path() + "/shop/item.tab", 0, be32(0x60000000));
  r = runInChild([] {
    if (OpenSchema("shop", 0) != 0x10000) return 2;
    std::printf("size %d\n", int(TabActualSize(0x10100)));
    return 9;
  });
  EXPECT_NE(r.status, 9) << r.out;
  EXPECT_NE((r.out + r.err).find("item.tab is damaged (highest record number)"), std::string::npos) << r.out << r.err;
}

TEST_F(LocalTable, RefusedAddMovesNothing) {
  open(0);
  _GetTabPtr(tab_)->privg &= ~DB_TAB_INSERT;  // the descriptor's owner holds every right
  std::string got;
  static std::string* sink;
  sink = &got;
  DbHandler old = SetDbHandler(
      [](int32_t, char const* key, char const* detail) { *sink += std::string(key) + " " + detail + ";"; });
  set(1, 1, 1);
  EXPECT_EQ(AddRecord(tab_), -1);
  SetDbHandler(old);
  EXPECT_EQ(got, "IO_NO_PERMS INSERT;");
  EndTransaction();
  struct stat st {};
  EXPECT_TRUE(stat((tmp_.path() + "/shop/item.tab").c_str(), &st) != 0 || st.st_size == 0);
}

// An add or a put that fails leaves why in _io_errno_, a number whose
// catalogue text "(N)" says it (never 0, never a number without a text):
// a record holds the key, no privilege, a check refuses the record; a
// success after a failure is not mistaken for one.
TEST_F(LocalTable, AFailedAddSaysWhyInItsErrorNumber) {
  open(0);
  set(1, 1, 1);
  ASSERT_EQ(AddRecord(tab_), 1);
  DbHandler old = SetDbHandler([](int32_t, char const*, char const*) {});
  struct Case {
    char const* what;
    std::function<int32_t()> call;
    int32_t code;
  };
  s_table* t = _GetTabPtr(tab_);
  int32_t const rights = t->privg;
  Case const cases[] = {
      {"AddRecord of a key there", [&] { return set(1, 2, 2), AddRecord(tab_); }, 18},
      {"AddRecordTest of a key there", [&] { return set(1, 2, 2), AddRecordTest(tab_); }, 18},
      {"AddRecord without INSERT", [&] { return t->privg = rights & ~DB_TAB_INSERT, set(2, 2, 2), AddRecord(tab_); },
       21},
      {"PutRecord without UPDATE", [&] { return t->privg = rights & ~DB_TAB_UPDATE, set(1, 2, 2), PutRecord(tab_); },
       21},
      {"AddRecord of a null where none may be",
       [&] { return t->fields[2].d.flags |= 1, set(4, 4, INT32_MIN), AddRecord(tab_); }, 20},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    _io_errno_ = 0;
    EXPECT_EQ(c.call(), -1);
    EXPECT_EQ(_io_errno_, c.code);
    t->privg = rights;
    t->fields[2].d.flags &= ~1;
  }
  SetDbHandler(old);
  set(3, 3, 3);
  EXPECT_GT(AddRecord(tab_), 0);
  EXPECT_EQ(TabNRecords(tab_), 2);
  for (char const* key : {"(18)", "(19)", "(20)", "(21)", "(22)", "(23)"}) {
    std::string const text = __DbErrmsg(key);
    EXPECT_EQ(text.find("not found"), std::string::npos) << key << ": " << text;
  }
}

// Table "word" with a 250-byte text key: 4 slots per 1 KB leaf, 3 root
// entries in the header, a fourth moves the root behind the last node.
EncSchema wordSchema() {
  EncSchema s;
  s.name = "shop";
  s.longs = {privEntry(0, 2, 8)};
  EncTable t;
  t.name = "word";
  t.longs = {privEntry(0, 2, 1023)};
  t.size = 0;
  t.len = 254;
  EncField w;
  w.name = "w", w.type = 1, w.itype = 0, w.len = 249, w.offset = 4;
  t.fields = {w};
  EncIndex i0;
  i0.name = "byw", i0.flags = 1, i0.klen = 250, i0.parts = {{0, 0, 250, 0, 4, 0x101}};
  t.indexes = {i0};
  s.tables = {t};
  return s;
}

TEST_F(LocalTable, IndexGoldenSplitsMergesAndRootBehindNodes) {
  writeDescriptorFile(tmp_.path(), wordSchema());
  ASSERT_EQ(OpenSchema("shop", 0), 0x10000);
  int32_t tab = 0x10100;
  char* b = _GetTabBuff(tab);
  std::string path = tmp_.path() + "/shop/word.i00";
  auto put = [&](char const* w) {
    memset(b + 4, 0, 250);
    strcpy(b + 4, w);
  };
  auto add = [&](char const* w) {
    put(w);
    return AddRecord(tab);
  };
  auto del = [&](char const* w) {
    put(w);
    return DelRecord(tab);
  };
  struct Entry {
    char const* key;
    int32_t count, node;
  };
  // The root as stored: in the header or behind the last node.
  auto root = [&](std::vector<Entry> const& want, int32_t nodes, int32_t freeHead) {
    std::string f = readFile(path);
    ASSERT_GE(f.size(), 1024u);
    EXPECT_EQ(ldushort(f.data() + 2), nodes);
    EXPECT_EQ(at(f, 4), freeHead);
    ASSERT_EQ(at(f, 8), int32_t(want.size()));
    size_t base = want.size() * 254 <= 1012 ? 12 : 1024 + size_t(nodes) * 1024;
    ASSERT_GE(f.size(), base + want.size() * 254);
    for (size_t e = 0; e < want.size(); ++e) {
      char const* p = f.data() + base + e * 254;
      EXPECT_STREQ(p, want[e].key) << e;
      EXPECT_EQ(ldushort(p + 250), want[e].count) << e;
      EXPECT_EQ(ldushort(p + 252), want[e].node) << e;
    }
  };
  for (char const* w : {"b", "d", "f", "h"}) ASSERT_GT(add(w), 0);
  std::string held = readFile(path);
  EXPECT_EQ(at(held, 4), -1);
  char pid[8];
  snprintf(pid, sizeof pid, "%6d", int(getpid()));
  EXPECT_EQ(held.substr(8, 6), pid);
  EndTransaction();
  root({{"b", 4, 1}}, 1, 0);
  EXPECT_EQ(ldushort(readFile(path).data()), 2);
  add("j");  // at the end of a full leaf: a new empty node
  EndTransaction();
  root({{"b", 4, 1}, {"j", 1, 2}}, 2, 0);
  add("c");  // in the middle: the upper half moves
  EndTransaction();
  root({{"b", 3, 1}, {"f", 2, 3}, {"j", 1, 2}}, 3, 0);
  for (char const* w : {"k", "l", "m", "n"}) add(w);
  EndTransaction();
  root({{"b", 3, 1}, {"f", 2, 3}, {"j", 4, 2}, {"n", 1, 4}}, 4, 0);
  EXPECT_EQ(ldushort(readFile(path).data()), 8);  // two header writes per transaction
  // Reopened, the root comes back from behind the last node.
  CloseAllSchemas();
  ASSERT_EQ(OpenSchema("shop", 0), 0x10000);
  b = _GetTabBuff(tab);
  for (char const* w : {"b", "c", "d", "f", "h", "j", "k", "l", "m", "n"}) {
    put(w);
    EXPECT_GT(GetRecord(tab, 1, 0, 0), 0) << w;
  }
  EXPECT_EQ(_DbVerifyConsist("t", 1, tab), 0);
  // Deletes merge a leaf with its neighbour and free the emptied node.
  EXPECT_GT(del("n"), 0);
  EndTransaction();
  root({{"b", 3, 1}, {"f", 2, 3}, {"j", 4, 4}}, 4, 2);
  EXPECT_GT(del("c"), 0);
  EndTransaction();
  root({{"b", 4, 1}, {"j", 4, 4}}, 4, 3);
  EXPECT_EQ(ldushort(readFile(path).data() + 1024 + 2 * 1024), 2);  // node 3 links to node 2
  EXPECT_EQ(_DbVerifyConsist("t", 1, tab), 0);
  CloseAllSchemas();
}

TEST_F(LocalTable, OneLeafEmptiedFreesNodeOneForReuse) {
  open(0);
  set(5, 5, 0);
  AddRecord(tab_);
  set(6, 5, 0);
  AddRecord(tab_);
  set(7, 6, 0);
  AddRecord(tab_);
  EndTransaction();
  // Non-unique root entry: key, record number, count, node.
  std::string f = file("i01");
  EXPECT_EQ(at(f, 12), 5);
  EXPECT_EQ(at(f, 16), 1);
  EXPECT_EQ(ldushort(f.data() + 20), 3);
  EXPECT_EQ(ldushort(f.data() + 22), 1);
  for (int32_t k : {5, 6, 7}) set(k, 0, 0), DelRecord(tab_);
  EndTransaction();
  f = file("i00");
  EXPECT_EQ(at(f, 8), 0);
  EXPECT_EQ(at(f, 4), 1);
  set(9, 1, 0);
  AddRecord(tab_);
  EndTransaction();
  f = file("i00");
  EXPECT_EQ(ldushort(f.data() + 2), 1);
  EXPECT_EQ(at(f, 4), 0);
  EXPECT_EQ(ldushort(f.data() + 12 + 6), 1);
}

}  // namespace

// Table "item" with creation (cdate, ctime, cuser) and modification stamps.
EncSchema stampSchema() {
  EncSchema s = itemSchema(0);
  EncTable& t = s.tables[0];
  t.flags = 2 | 4;
  t.len = 28;
  auto field = [](char const* name, uint16_t type, uint16_t itype, uint16_t len, uint16_t off, uint16_t flags) {
    EncField f;
    f.name = name, f.type = type, f.itype = itype, f.len = len, f.offset = off, f.flags = flags;
    return f;
  };
  t.fields.push_back(field("cdate", 2, 2, 2, 16, 0x40));
  t.fields.push_back(field("ctime", 3, 2, 2, 18, 0x40));
  t.fields.push_back(field("cuser", 0, 3, 5, 20, 0x40));
  t.fields.push_back(field("mdate", 2, 2, 2, 24, 0x80));
  t.fields.push_back(field("mtime", 3, 2, 2, 26, 0x80));
  return s;
}

// The stamps the data file keeps for the table: the download stamp in its
// header, kept through header holds, and the file's modification time in
// the short forms. What both libraries do with the stamps of records is
// tested in tests/dbm/interface.
TEST_F(LocalTable, TheDataFileKeepsTheDownloadStampAndItsTime) {
  writeDescriptorFile(tmp_.path(), stampSchema());
  ASSERT_EQ(OpenSchema("shop", 0), 0x10000);
  buf_ = _GetTabBuff(tab_ = 0x10100);
  set(1, 0, 0);
  ASSERT_EQ(AddRecord(tab_), 1);
  set(2, 0, 0);
  ASSERT_EQ(AddRecord(tab_), 2);
  EndTransaction();

  // The download stamp at 512 survives header holds.
  time_stamp d{300, 15000, 0, 9};
  ASSERT_EQ(SetDownLoadTS(tab_, &d), 0);
  set(3, 0, 0);
  ASSERT_EQ(AddRecord(tab_), 3);
  EndTransaction();
  time_stamp back = GetDownLoadTS(tab_);
  EXPECT_EQ(back.time, 300);
  EXPECT_EQ(back.date, 15000);
  EXPECT_EQ(back.user, 9);
  std::string f = file("tab");
  EXPECT_EQ(at(f, 512), 300);
  EXPECT_EQ(at(f, 516), 15000);
  EXPECT_EQ(ldshort(f.data() + 522), 9);
  EXPECT_EQ(at(f, 0), 3);

  // The data file's modification time in the short forms.
  struct stat st {};
  ASSERT_EQ(stat((tmp_.path() + "/shop/item.tab").c_str(), &st), 0);
  struct tm tmv;
  time_t mt = st.st_mtime;
  localtime_r(&mt, &tmv);
  time_stamp tt = TableTimeStamp(tab_);
  EXPECT_EQ(tt.date, _dmy_to_date(tmv.tm_mday, tmv.tm_mon + 1, tmv.tm_year + 1900));
  EXPECT_EQ(tt.time, (tmv.tm_hour * 3600 + tmv.tm_min * 60 + tmv.tm_sec) / 2 + 1);
  EXPECT_EQ(tt.spare, -1);
  EXPECT_EQ(tt.user, -1);
}

// A stamp field with several elements takes the stamp in each of them:
// the creation dates of an array of three and the modifying user of an
// array of two when a record is added, and given stamps likewise.
TEST_F(LocalTable, EveryElementOfAStampFieldIsStamped) {
  EncSchema s = itemSchema(0);
  EncTable& t = s.tables[0];
  t.flags = 2 | 4;
  t.len = 30;
  EncField cdates;
  cdates.name = "cdates", cdates.type = 2, cdates.itype = 5, cdates.len = 2, cdates.offset = 16;
  cdates.dim = 3, cdates.flags = 0x40;
  EncField musers;
  musers.name = "musers", musers.type = 0, musers.itype = 3, musers.len = 5, musers.offset = 22;
  musers.dim = 2, musers.flags = 0x80;
  t.fields.push_back(cdates);
  t.fields.push_back(musers);
  writeDescriptorFile(tmp_.path(), s);
  ASSERT_EQ(OpenSchema("shop", 0), 0x10000);
  buf_ = _GetTabBuff(tab_ = 0x10100);
  memset(buf_ + 16, 0, 14);
  set(1, 0, 0);
  ASSERT_EQ(AddRecord(tab_), 1);
  ASSERT_EQ(EndTransaction(), 1);
  int16_t const today = CTimeStamp(tab_).date;
  EXPECT_NE(today, 0);
  std::string f = file("tab");
  for (int e = 0; e < 3; ++e) EXPECT_EQ(ldshort(f.data() + 1024 + 16 + 2 * e), today) << "cdates[" << e << "]";
  for (int e = 0; e < 2; ++e) EXPECT_EQ(at(f, 1024 + 22 + 4 * e), ProcUserId()) << "musers[" << e << "]";
  // Given stamps go into each element too.
  std::vector<char> rec(34, 0);
  time_stamp c{0, 1234, 0, 0}, m{0, 0, 0, 77};
  ASSERT_EQ(SetFieldStamps(tab_, rec.data(), &c, &m), 0);
  for (int e = 0; e < 3; ++e) EXPECT_EQ(ldshort(rec.data() + 16 + 2 * e), 1234) << "cdates[" << e << "]";
  for (int e = 0; e < 2; ++e) EXPECT_EQ(ldlong(rec.data() + 22 + 4 * e), 77) << "musers[" << e << "]";
}

// Records added in order through a record cache smaller than them reach
// the data file each in its own slot (the cache writes runs of them at
// once), and a new slot is never read before it is written.
TEST_F(LocalTable, CachedAddsReachTheirSlots) {
  open(0);
  ASSERT_EQ(SetDataCache(tab_, 1, 0), 0);  // 64 records of 16 bytes
  BeginTransaction();
  for (int32_t i = 1; i <= 300; ++i) {
    set(i * 3, i % 5, -i);
    ASSERT_EQ(AddRecord(tab_), i);
  }
  ASSERT_EQ(EndTransaction(), 1);
  CloseAllSchemas();
  std::string f = file("tab");
  ASSERT_EQ(f.size(), size_t(1024 + 300 * 16));
  for (int32_t i = 1; i <= 300; ++i) {
    size_t off = 1024 + size_t(i - 1) * 16;
    ASSERT_EQ(at(f, off), 16) << i;
    EXPECT_EQ(at(f, off + 4), i * 3);
    EXPECT_EQ(at(f, off + 12), -i);
  }
}
