// Writers killed while they hold tables, and the processes that go on: a
// survivor that meets a dead writer's mark in the middle of its own change,
// a writer killed just before its commit record, and a process opening the
// schema while live processes hold its tables. Real processes, stopped at
// named points; a process is known to wait for a lock when /proc/locks
// shows it blocked.
#include <dbm/DbInterface.h>
#include <zeph/Dict.h>
#include <zeph/Proc.h>

#include <zfound/FileOps.h>
#include <zfound/Message.h>
#include <zfound/Portable.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DescrEncoder.h"
#include "SchemaSets.h"
#include "TestSupport.h"

using namespace zftest;

namespace {

constexpr int32_t kA = 0x10100, kB = 0x10200;

// Schema "pair": tables "a" and "b", each an id (unique index) and a value;
// with `byVal` table a has an index on its value too that record operations
// do not maintain (built on demand).
EncSchema pairSchema(bool byVal = false) {
  EncSchema s;
  s.name = "pair";
  s.longs = {privEntry(0, 2, 8)};
  for (int32_t slot : {1, 2}) {
    EncTable t;
    t.name = slot == 1 ? "a" : "b";
    t.longs = {privEntry(0, 2, 1023)};
    t.size = 0;
    t.len = 12;
    EncField id, val;
    id.name = "id", id.itype = 3, id.len = 9, id.offset = 4;
    val.name = "val", val.itype = 3, val.len = 9, val.offset = 8;
    t.fields = {id, val};
    EncIndex pk;
    pk.name = "pk", pk.flags = 1, pk.klen = 4, pk.parts = {{3, 0, 4, 0, 4, slot << 8 | 1}};
    t.indexes = {pk};
    if (byVal && slot == 1) {
      EncIndex bv;
      bv.name = "byval", bv.flags = 8, bv.klen = 4, bv.parts = {{3, 0, 4, 0, 8, slot << 8 | 2}};
      t.indexes.push_back(bv);
    }
    s.tables.push_back(t);
  }
  return s;
}

void setRec(int32_t table, int32_t id, int32_t val) {
  char* b = _GetTabBuff(table);
  stlong(id, b + 4);
  stlong(val, b + 8);
}

// The value of record `id`, or -1 when there is none.
int32_t valueOf(int32_t table, int32_t id) {
  setRec(table, id, 0);
  return GetRecord(table, 1, 0, 0) > 0 ? ldlong(_GetTabBuff(table) + 8) : -1;
}

// The id of the record with value `val` through index 1, or -1.
int32_t idOf(int32_t table, int32_t val) {
  setRec(table, 0, val);
  return GetRecord(table | 1, 1, 0, 0) > 0 ? ldlong(_GetTabBuff(table) + 4) : -1;
}

ino_t inodeOf(std::string const& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Writes `header` over the start of file `path` with the held mark of a
// process that is gone: -1 at `markAt`, its holder text at `textAt`.
void plantDeadMark(std::string const& path, std::string header, size_t markAt, size_t textAt) {
  stlong(-1, reinterpret_cast<uint8_t*>(&header[markAt]));
  header.replace(textAt, 20, "  4242 gone         ");
  int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, header.data(), header.size(), 0), ssize_t(header.size()));
  ::close(fd);
}

// A process of the test that stops at named points: it tells the test when
// it stands at one (`say`) and waits there until the test lets it go on
// (`hear`). Killed by its id and reaped when the test leaves it.
class Peer {
public:
  explicit Peer(std::function<int(Peer&)> const& body) {
    if (pipe(up_) != 0 || pipe(down_) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(up_[0]), close(down_[1]);
      _exit(body(*this));
    }
    close(up_[1]), close(down_[0]);
  }
  ~Peer() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(up_[0]), close(down_[1]);
  }
  Peer(Peer const&) = delete;
  Peer& operator=(Peer const&) = delete;

  // In the peer.
  void say() {
    if (write(up_[1], "s", 1) != 1) _exit(90);
  }
  void hear() {
    char c;
    if (read(down_[0], &c, 1) != 1) _exit(91);
  }
  // In the test: true once the peer stands at its next point.
  bool heard() {
    char c;
    return read(up_[0], &c, 1) == 1;
  }
  void tell() { ASSERT_EQ(write(down_[1], "t", 1), 1); }
  // Waits up to a minute until the peer waits for a lock (on the file of
  // inode `ino` when it is not 0), or, with `orEnded`, has ended.
  bool blocked(ino_t ino = 0, bool orEnded = false) {
    for (int i = 0; i < 6000; ++i) {
      if (waitingForLock(pid_, ino)) return true;
      if (orEnded && waitpid(pid_, &ended_, WNOHANG) == pid_) {
        pid_ = -1;
        return true;
      }
      usleep(10000);
    }
    return false;
  }
  // Kills the peer where it stands.
  void killNow() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // Waits for the peer's end: its exit status, 128 + signal when killed.
  int status() {
    if (pid_ > 0) waitpid(pid_, &ended_, 0), pid_ = -1;
    return WIFEXITED(ended_) ? WEXITSTATUS(ended_) : 128 + WTERMSIG(ended_);
  }

private:
  pid_t pid_ = -1;
  int ended_ = -1;
  int up_[2] = {-1, -1}, down_[2] = {-1, -1};
};

// A writer that adds record `id` to `table` inside its transaction, tells
// the test and stands there until it is killed.
int addAndStand(Peer& p, int32_t table, int32_t id, int32_t val) {
  if (OpenSchema("pair", 0) != 0x10000) return 2;
  BeginTransaction();
  setRec(table, id, val);
  if (AddRecord(table) <= 0) return 3;
  p.say();
  for (;;) pause();
}

class DeadHolder : public ::testing::Test {
protected:
  void SetUp() override {
    startUpOnce("zxdbtest-1.0");
    env_ = std::make_unique<ScopedEnv>("dbase", tmp_.path());
    std::string const logs = tmp_.path() + "/log";
    mkdir(logs.c_str(), 0700);
    logEnv_ = std::make_unique<ScopedEnv>("LOGDIR", logs);
    SetLogStatus(0);
    writeDescriptorFile(tmp_.path(), pairSchema());
  }
  void TearDown() override {
    EndTransaction();
    CloseAllSchemas();
    SetLogStatus(0);
  }
  // Commits records `id` = `id` x 10 into `table` and closes the schema
  // again, so that the test's processes inherit nothing of it.
  void commit(int32_t table, std::vector<int32_t> const& ids) {
    ASSERT_EQ(OpenSchema("pair", 0), 0x10000);
    for (int32_t id : ids) {
      setRec(table, id, id * 10);
      ASSERT_GT(AddRecord(table), 0);
    }
    CloseAllSchemas();
    SetLogStatus(0);
  }

  TempDir tmp_;
  SchemaSetSweep sweep_{tmp_.path()};
  std::unique_ptr<ScopedEnv> env_, logEnv_;
};

// A writer killed inside its transaction leaves table a marked; a process
// that had the schema open already meets the mark in the middle of its own
// add: the dead writer's record is undone there and then, and the record
// the survivor adds is its own.
TEST_F(DeadHolder, ASurvivorsAddKeepsItsOwnRecordWhileTheDeadWritersIsUndone) {
  Peer doomed([](Peer& p) { return addAndStand(p, kA, 7, 70); });
  ASSERT_TRUE(doomed.heard());
  ASSERT_EQ(OpenSchema("pair", 0), 0x10000);
  doomed.killNow();
  setRec(kA, 1, 10);
  ASSERT_GT(AddRecord(kA), 0);
  EXPECT_EQ(ldlong(_GetTabBuff(kA) + 4), 1);
  EXPECT_EQ(valueOf(kA, 1), 10);
  EXPECT_EQ(valueOf(kA, 7), -1);
  EXPECT_EQ(TabNRecords(kA), 1);
  EXPECT_EQ(_DbVerifyConsist("t", 1, kA), 0);
}

// The commit record (op 4) alone, as the commit writes it.
bool isCommitRecord(void const* b, size_t n) {
  static uint8_t const op4[] = {6, 0, 4, 0, 6, 0};
  return n == sizeof op4 && std::memcmp(b, op4, n) == 0;
}

// Where the process dies at its commit: 0 nowhere, 1 before its commit
// record is written, 2 right after it.
int gDieAtCommit = 0;

ssize_t dieAtCommit(int fd, void const* b, size_t n, off_t off) {
  if (gDieAtCommit == 1 && isCommitRecord(b, n)) _exit(0);
  ssize_t r = systemFileOps().pwrite(fd, b, n, off);
  if (gDieAtCommit == 2 && isCommitRecord(b, n)) _exit(0);
  return r;
}

// A writer killed just before its commit record reaches the log: its
// tables still carry its marks, so a survivor neither sees its change nor
// has its own committed change undone when a later process opens the
// schema and recovers the dead writer's log.
TEST_F(DeadHolder, AWriterKilledBeforeItsCommitRecordLeavesItsTablesMarked) {
  commit(kA, {1});
  // Started before this process opens the schema: it inherits nothing.
  Peer opener([](Peer& p) {
    p.hear();
    SetLogStatus(0);
    if (OpenSchema("pair", 0) != 0x10000) return 2;
    return valueOf(kA, 1) == 30 ? 0 : 3;
  });
  Peer doomed([](Peer& p) {
    if (OpenSchema("pair", 0) != 0x10000) return 2;
    BeginTransaction();
    setRec(kA, 1, 20);
    if (PutRecord(kA) <= 0) return 3;
    p.say();
    p.hear();
    FileOps ops = systemFileOps();
    ops.pwrite = dieAtCommit;
    setFileOps(&ops);
    gDieAtCommit = 1;
    EndTransaction();
    return 4;
  });
  ASSERT_TRUE(doomed.heard());
  ASSERT_EQ(OpenSchema("pair", 0), 0x10000);
  doomed.tell();
  ASSERT_EQ(doomed.status(), 0);
  EXPECT_EQ(ldlong(readFile(tmp_.path() + "/pair/a.tab").data()), -1);
  EXPECT_EQ(valueOf(kA, 1), 10);
  setRec(kA, 1, 30);
  ASSERT_GT(PutRecord(kA), 0);
  opener.tell();
  EXPECT_EQ(opener.status(), 0);
  EXPECT_EQ(valueOf(kA, 1), 30);
}

// A writer killed right after its commit record, its tables still marked:
// the next process to open the schema finds the transaction whole, both
// tables repaired before it reads anything (a marked data file header
// counts no records).
TEST_F(DeadHolder, AWriterKilledAfterItsCommitRecordKeepsItsTransactionWhole) {
  commit(kA, {1});
  Peer doomed([](Peer&) {
    if (OpenSchema("pair", 0) != 0x10000) return 2;
    BeginTransaction();
    setRec(kA, 1, 20);
    if (PutRecord(kA) <= 0) return 3;
    setRec(kB, 2, 30);
    if (AddRecord(kB) <= 0) return 3;
    FileOps ops = systemFileOps();
    ops.pwrite = dieAtCommit;
    setFileOps(&ops);
    gDieAtCommit = 2;
    EndTransaction();
    return 4;
  });
  ASSERT_EQ(doomed.status(), 0);
  EXPECT_EQ(ldlong(readFile(tmp_.path() + "/pair/b.tab").data()), -1);
  Peer opener([](Peer&) {
    if (OpenSchema("pair", 0) != 0x10000) return 2;
    if (TabNRecords(kA) != 1 || TabNRecords(kB) != 1) return 3;
    if (valueOf(kA, 1) != 20 || valueOf(kB, 2) != 30) return 4;
    return _DbVerifyConsist("t", 1, kA) == 0 && _DbVerifyConsist("t", 1, kB) == 0 ? 0 : 5;
  });
  EXPECT_EQ(opener.status(), 0);
  EXPECT_NE(ldlong(readFile(tmp_.path() + "/pair/a.tab").data()), -1);
  EXPECT_NE(ldlong(readFile(tmp_.path() + "/pair/b.tab").data()), -1);
}

Peer* gPauseAtMark = nullptr;

// Stops at the first hold mark written into a data file header.
ssize_t pauseAtTableMark(int fd, void const* b, size_t n, off_t off) {
  ssize_t r = systemFileOps().pwrite(fd, b, n, off);
  if (gPauseAtMark && n == 512 && off == 0 && ldlong(b) == -1) {
    Peer* p = gPauseAtMark;
    gPauseAtMark = nullptr;
    p->say();
    p->hear();
  }
  return r;
}

// The data file header of table a carries the mark of a process that died
// holding it (its index 0 free). A writer repairs the table in the middle
// of taking its headers, which lets go of index 0; while it holds the data
// file header again, a second writer takes index 0 and waits for the data
// file header. The first writer takes its headers again in order, so
// neither waits for the other for good: both adds go through.
TEST_F(DeadHolder, AWriterThatRepairedTakesItsHeadersAgainInOrder) {
  commit(kA, {1, 2, 3});
  std::string const tab = tmp_.path() + "/pair/a.tab";
  ASSERT_NO_FATAL_FAILURE(plantDeadMark(tab, std::string(512, '\0'), 0, 12));
  Peer first([](Peer& p) {
    if (OpenSchema("pair", 0) != 0x10000) return 2;
    p.say();
    p.hear();
    FileOps ops = systemFileOps();
    ops.pwrite = pauseAtTableMark;
    setFileOps(&ops);
    gPauseAtMark = &p;
    setRec(kA, 100, 1000);
    return AddRecord(kA) > 0 ? 0 : 3;
  });
  Peer second([](Peer& p) {
    if (OpenSchema("pair", 0) != 0x10000) return 2;
    p.say();
    p.hear();
    setRec(kA, 200, 2000);
    return AddRecord(kA) > 0 ? 0 : 3;
  });
  ASSERT_TRUE(first.heard());
  ASSERT_TRUE(second.heard());
  first.tell();
  ASSERT_TRUE(first.heard());
  second.tell();
  ASSERT_TRUE(second.blocked(inodeOf(tab)));
  first.tell();
  EXPECT_EQ(first.status(), 0);
  EXPECT_EQ(second.status(), 0);
  ASSERT_EQ(OpenSchema("pair", 0), 0x10000);
  EXPECT_EQ(valueOf(kA, 100), 1000);
  EXPECT_EQ(valueOf(kA, 200), 2000);
  EXPECT_EQ(TabNRecords(kA), 5);
  EXPECT_EQ(_DbVerifyConsist("t", 1, kA), 0);
}

// Index 0 of table a carries the mark of a process that died, and a live
// process holds the data file header. A read that does not wait meets the
// mark; its repair cannot take the data file header without waiting: the
// read answers a locked record (-2, which a program retries), not damage,
// and the mark stays. Once the header is free, the same read repairs the
// table and finds the record.
TEST_F(DeadHolder, ARepairThatCannotTakeTheHeadersAnswersALockedRecord) {
  commit(kA, {1, 2, 3});
  std::string const index = tmp_.path() + "/pair/a.i00";
  std::string const tab = tmp_.path() + "/pair/a.tab";
  ASSERT_NO_FATAL_FAILURE(plantDeadMark(index, readFile(index).substr(0, 1024), 4, 8));
  Peer holder([&](Peer& p) {
    int fd = ::open(tab.c_str(), O_RDWR);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 1;
    if (fd < 0 || fcntl(fd, F_SETLK, &fl) != 0) return 2;
    p.say();
    p.hear();
    return 0;
  });
  ASSERT_TRUE(holder.heard());
  ASSERT_EQ(OpenSchema("pair", 0), 0x10000);
  setRec(kA, 2, 0);
  EXPECT_EQ(GetRecord(kA, 1, 2, 0), -2);
  EXPECT_EQ(ldlong(readFile(index).data() + 4), -1);
  holder.tell();
  ASSERT_EQ(holder.status(), 0);
  setRec(kA, 2, 0);
  EXPECT_GT(GetRecord(kA, 1, 2, 0), 0);
  EXPECT_EQ(ldlong(_GetTabBuff(kA) + 8), 20);
  EXPECT_NE(ldlong(readFile(index).data() + 4), -1);
  EXPECT_EQ(_DbVerifyConsist("t", 1, kA), 0);
}

// True when the path of the file this process holds as descriptor `fd`
// ends in `tail`.
bool fileEndsIn(int fd, std::string const& tail) {
  char link[64], target[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t const n = readlink(link, target, sizeof target - 1);
  if (n <= 0) return false;
  std::string const path(target, size_t(n));
  return path.size() >= tail.size() && path.compare(path.size() - tail.size(), tail.size(), tail) == 0;
}

// The writer of the next test: stops once, at the moment its repair has
// let go of the data file header and writes index 0's header back (offset
// 0, no held mark in it), until the test lets it go on.
Peer* gPauseAt = nullptr;

ssize_t pauseAtIndexRelease(int fd, void const* b, size_t n, off_t off) {
  if (gPauseAt && fileEndsIn(fd, "/pair/a.i00") && off == 0 && n >= 8 &&
      ldlong(static_cast<uint8_t const*>(b) + 4) != -1) {
    Peer* p = gPauseAt;
    gPauseAt = nullptr;
    p->say();
    p->hear();
  }
  return systemFileOps().pwrite(fd, b, n, off);
}

// Table a's data file header carries the mark of a process that died. A
// writer holding table b in its transaction adds to a: its repair waits
// for a's data file header, which another process took in between and
// holds while it waits for b's index: the wait ends in a deadlock, and the
// add answers a locked record (19), which a program retries, not a write
// that failed; the mark stays for the next process.
TEST_F(DeadHolder, ARepairCaughtInADeadlockAnswersALockedRecord) {
  commit(kA, {1, 2, 3});
  std::string const tab = tmp_.path() + "/pair/a.tab";
  std::string const indexB = tmp_.path() + "/pair/b.i00";
  ASSERT_NO_FATAL_FAILURE(plantDeadMark(tab, readFile(tab).substr(0, 512), 0, 12));
  Peer writer([](Peer& p) {
    if (OpenSchema("pair", 0) != 0x10000) return 2;
    BeginTransaction();
    setRec(kB, 5, 50);
    if (AddRecord(kB) <= 0) return 3;
    FileOps ops = systemFileOps();
    ops.pwrite = pauseAtIndexRelease;
    setFileOps(&ops);
    gPauseAt = &p;
    setRec(kA, 6, 60);
    int32_t const r = AddRecord(kA);
    setFileOps(nullptr);
    return r == -1 && _io_errno_ == 19 ? 0 : 10 + int(_io_errno_);
  });
  ASSERT_TRUE(writer.heard());
  Peer other([&](Peer& p) {
    auto lock = [](std::string const& path, off_t length, int how) {
      int fd = ::open(path.c_str(), O_RDWR);
      struct flock fl {};
      fl.l_type = F_WRLCK;
      fl.l_whence = SEEK_SET;
      fl.l_len = length;
      return fd >= 0 && fcntl(fd, how, &fl) == 0;
    };
    if (!lock(tab, 512, F_SETLK)) return 2;
    p.say();
    return lock(indexB, 1024, F_SETLKW) ? 0 : 3;
  });
  ASSERT_TRUE(other.heard());
  ASSERT_TRUE(other.blocked(inodeOf(indexB)));
  writer.tell();
  EXPECT_EQ(writer.status(), 0);
  EXPECT_EQ(other.status(), 0);
  EXPECT_EQ(ldlong(readFile(tab).data()), -1);
  ASSERT_EQ(OpenSchema("pair", 0), 0x10000);
  EXPECT_EQ(valueOf(kA, 6), -1);
  EXPECT_EQ(valueOf(kB, 5), -1);
  EXPECT_EQ(valueOf(kA, 3), 30);
  EXPECT_EQ(TabNRecords(kA), 3);
  EXPECT_EQ(_DbVerifyConsist("t", 1, kA), 0);
}

bool gDieAtCut = false;

int dieAfterCut(int fd, off_t length) {
  int r = systemFileOps().ftruncate(fd, length);
  if (gDieAtCut) _exit(0);
  return r;
}

// Index 0 of table a carries the mark of a process that died holding it
// alone. A reader repairs it and is killed right after it emptied the
// index to build it again: the index keeps a mark, so the next process
// builds it again and finds every record.
TEST_F(DeadHolder, ARepairerKilledWhileItBuildsAnIndexLeavesItMarked) {
  std::vector<int32_t> ids;
  for (int32_t id = 1; id <= 50; ++id) ids.push_back(id);
  commit(kA, ids);
  std::string const index = tmp_.path() + "/pair/a.i00";
  ASSERT_NO_FATAL_FAILURE(plantDeadMark(index, readFile(index).substr(0, 1024), 4, 8));
  Peer repairer([](Peer&) {
    if (OpenSchema("pair", 0) != 0x10000) return 2;
    FileOps ops = systemFileOps();
    ops.ftruncate = dieAfterCut;
    setFileOps(&ops);
    gDieAtCut = true;
    valueOf(kA, 1);
    return 3;
  });
  ASSERT_EQ(repairer.status(), 0);
  EXPECT_EQ(ldlong(readFile(index).data() + 4), -1);
  Peer reader([](Peer&) {
    if (OpenSchema("pair", 0) != 0x10000) return 2;
    for (int32_t id = 1; id <= 50; ++id)
      if (valueOf(kA, id) != id * 10) return 3;
    return _DbVerifyConsist("t", 1, kA) == 0 ? 0 : 4;
  });
  EXPECT_EQ(reader.status(), 0);
}

// A process opening the schema recovers a dead writer's log while live
// processes hold table a: a reader in its transaction holding a's index on
// the value (not maintained by record operations), and a writer in its
// transaction. The recovery takes a table's headers only in the order
// every writer takes them and only to look, so it waits for both and
// changes nothing of a: the reader goes on reading a sound index (its
// leaves from the file: the index has three). The dead writer's record on
// b is undone.
TEST_F(DeadHolder, RecoveryAtOpenLeavesTablesOfLiveProcessesAlone) {
  writeDescriptorFile(tmp_.path(), pairSchema(true));
  std::vector<int32_t> ids;
  for (int32_t id = 1; id <= 300; ++id) ids.push_back(id);
  commit(kA, ids);
  ASSERT_EQ(OpenSchema("pair", 0), 0x10000);
  ASSERT_EQ(BuildIndex(kA | 1, 0), 300);
  CloseAllSchemas();
  SetLogStatus(0);
  // The writer and the reader open the schema while the doomed writer
  // lives: only the opener recovers its log.
  Peer reader([](Peer& p) {
    if (OpenSchema("pair", 0) != 0x10000) return 2;
    p.say();
    p.hear();
    BeginTransaction();
    if (idOf(kA, 10) != 1) return 3;
    p.say();
    p.hear();
    if (idOf(kA, 3000) != 300 || idOf(kA, 1500) != 150) return 4;
    return EndTransaction() == 1 ? 0 : 5;
  });
  Peer writer([](Peer& p) {
    if (OpenSchema("pair", 0) != 0x10000) return 2;
    p.say();
    p.hear();
    BeginTransaction();
    setRec(kA, 1000, 5);
    if (AddRecord(kA) <= 0) return 3;
    p.say();
    p.hear();
    return EndTransaction() == 1 ? 0 : 4;
  });
  Peer doomed([](Peer& p) { return addAndStand(p, kB, 100, 1); });
  ASSERT_TRUE(reader.heard());
  ASSERT_TRUE(writer.heard());
  ASSERT_TRUE(doomed.heard());
  doomed.killNow();
  reader.tell();
  ASSERT_TRUE(reader.heard());
  writer.tell();
  ASSERT_TRUE(writer.heard());
  Peer opener([](Peer&) {
    SetLogStatus(0);
    if (OpenSchema("pair", 0) != 0x10000) return 2;
    if (valueOf(kB, 100) != -1 || TabNRecords(kB) != 0) return 3;
    if (valueOf(kA, 1000) != 5 || TabNRecords(kA) != 301) return 4;
    return _DbVerifyConsist("t", 1, kA) == 0 && _DbVerifyConsist("t", 1, kB) == 0 ? 0 : 5;
  });
  ASSERT_TRUE(opener.blocked());
  writer.tell();
  EXPECT_EQ(writer.status(), 0);
  // Past the writer's headers, the opener waits for the reader's.
  ASSERT_TRUE(opener.blocked(inodeOf(tmp_.path() + "/pair/a.i01")));
  reader.tell();
  EXPECT_EQ(reader.status(), 0);
  EXPECT_EQ(opener.status(), 0);
}

// Closes the process's descriptors of the files whose paths end in one of
// `tails`, as the system does first for a process that ends: their locks
// go, while the files opened later (its log) are still held.
void closeFilesLikeAnEnd(std::vector<std::string> const& tails) {
  for (int fd = 3; fd < 1024; ++fd)
    if (std::any_of(tails.begin(), tails.end(), [fd](std::string const& tail) { return fileEndsIn(fd, tail); }))
      ::close(fd);
}

// A writer ends inside its transaction: the system lets go of its tables
// before its log (its descriptors close in order, the log's later), so a
// survivor can take table a while the writer's log still looks held. The
// survivor waits for that end before it undoes the writer's add from the
// log; taking the log for a live process's would leave the add in a for
// good, half a transaction, once b is undone. The schema in `dir` holds
// record 1 in a.
void endingWriterIsUndone(std::string const& dir) {
  std::string const logs = dir + "/log";
  Peer ending([](Peer& p) {
    if (OpenSchema("pair", 0) != 0x10000) return 2;
    BeginTransaction();
    setRec(kA, 7, 70);
    if (AddRecord(kA) <= 0) return 3;
    setRec(kB, 7, 70);
    if (AddRecord(kB) <= 0) return 3;
    closeFilesLikeAnEnd({"/pair/a.tab", "/pair/a.i00"});
    p.say();
    for (;;) pause();
  });
  ASSERT_TRUE(ending.heard());
  Peer survivor([](Peer&) {
    SetLogStatus(0);
    if (OpenSchema("pair", 0) != 0x10000) return 2;
    setRec(kA, 2, 20);
    if (AddRecord(kA) <= 0) return 3;
    return valueOf(kA, 7) == -1 ? 0 : 4;
  });
  // The survivor waits for the writer's log (today's tree: it does not
  // wait, and finds the add left in a).
  std::string log;
  for (auto const& e : std::filesystem::directory_iterator(logs))
    if (e.path().filename().string().rfind("l_", 0) == 0) log = e.path().string();
  ASSERT_FALSE(log.empty());
  ASSERT_TRUE(survivor.blocked(inodeOf(log), true));
  ending.killNow();
  EXPECT_EQ(survivor.status(), 0);
  ASSERT_EQ(OpenSchema("pair", 0), 0x10000);
  EXPECT_EQ(valueOf(kA, 7), -1);
  EXPECT_EQ(valueOf(kB, 7), -1);
  EXPECT_EQ(valueOf(kA, 2), 20);
  EXPECT_EQ(TabNRecords(kA), 2);
  EXPECT_EQ(_DbVerifyConsist("t", 1, kA), 0);
}

TEST_F(DeadHolder, AWriterEndingAfterItLetGoOfATableIsUndoneThere) {
  commit(kA, {1});
  endingWriterIsUndone(tmp_.path());
}

// Runs `body` in a process of a new pid namespace (with /proc of its own)
// whose processes get ids from 1,000,001 up: 0 when it passed, 77 when no
// such namespace can be made here, else its failure.
int inSevenDigitPids(std::function<bool()> const& body) {
  pid_t c = fork();
  if (c == 0) {
    if (unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) _exit(77);
    pid_t init = fork();
    if (init == 0) {
      // The namespace's first process: /proc shows its processes (the lock
      // table's holders among them), and its children count from 1000001.
      if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
        _exit(77);
      int fd = ::open("/proc/sys/kernel/ns_last_pid", O_WRONLY);
      if (fd < 0 || write(fd, "1000000", 7) != 7) _exit(77);
      ::close(fd);
      pid_t probe = fork();
      if (probe == 0) _exit(getpid() > 999999 ? 0 : 77);
      int st = 0;
      waitpid(probe, &st, 0);
      if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) _exit(77);
      _exit(body() ? 0 : 1);
    }
    int st = 0;
    waitpid(init, &st, 0);
    _exit(WIFEXITED(st) ? WEXITSTATUS(st) : 2);
  }
  int st = 0;
  waitpid(c, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : 2;
}

// The same with process ids of seven digits: the mark keeps every digit of
// its holder's id, so the survivor waits for the right process (read as six
// digits, the id names another process and the add is left in a).
TEST_F(DeadHolder, AHoldersIdOfSevenDigitsIsReadWhole) {
  commit(kA, {1});
  std::string const dir = tmp_.path();
  int const rc = inSevenDigitPids([&] {
    endingWriterIsUndone(dir);
    CloseAllSchemas();
    return !::testing::Test::HasFailure();
  });
  if (rc == 77) GTEST_SKIP() << "no pid namespace with ids of seven digits here";
  EXPECT_EQ(rc, 0);
}
}  // namespace
