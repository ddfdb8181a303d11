// Transactions and the before-image log: the log's records byte by byte,
// the log cut back by a rollback, damaged and cut logs, refused log writes,
// and real processes: a writer killed inside a transaction and a reader
// waiting for a writer. (Two writers at once, and what a rollback puts
// back, stamps included, are tested for both libraries in
// tests/dbm/interface.)
#include <dbm/DbInterface.h>
#include <zeph/Dict.h>
#include <zeph/Proc.h>

#include <zfound/Message.h>
#include <zfound/Portable.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ChildRun.h"
#include "DescrEncoder.h"
#include "FaultFs.h"
#include "SchemaSets.h"
#include "TestSupport.h"

using namespace zftest;

namespace {

constexpr int32_t kTab = 0x10100;
constexpr int32_t kLen = 20;

// Table "acct": code (unique index 0), grp (index 1), val, and the creation
// and modification dates as stamps.
EncSchema bankSchema(uint16_t textLen = 0, uint16_t privileges = 1023) {
  EncSchema s;
  s.name = "bank";
  s.longs = {privEntry(0, 2, 8)};
  EncTable t;
  t.name = "acct";
  t.longs = {privEntry(0, 2, privileges)};
  t.size = 0;
  t.flags = 2 | 4;
  t.len = kLen;
  EncField code, grp, val, cday, mday;
  code.name = "code", code.itype = 3, code.len = 9, code.offset = 4;
  grp.name = "grp", grp.itype = 3, grp.len = 9, grp.offset = 8;
  val.name = "val", val.itype = 3, val.len = 9, val.offset = 12;
  cday.name = "cday", cday.type = 2, cday.itype = 5, cday.len = 8, cday.offset = 16, cday.flags = 0x40;
  mday.name = "mday", mday.type = 2, mday.itype = 5, mday.len = 8, mday.offset = 18, mday.flags = 0x80;
  t.fields = {code, grp, val, cday, mday};
  if (textLen) {
    EncField big;
    big.name = "note", big.type = 1, big.itype = 0, big.len = textLen, big.offset = 20;
    t.fields.push_back(big);
    t.len = uint16_t(20 + textLen + 1);
  }
  EncIndex i0;
  i0.name = "bycode", i0.flags = 1, i0.klen = 4, i0.parts = {{3, 0, 4, 0, 4, 0x101}};
  EncIndex i1;
  i1.name = "bygrp", i1.flags = 0, i1.klen = 4, i1.parts = {{3, 0, 4, 0, 8, 0x102}};
  t.indexes = {i0, i1};
  s.tables = {t};
  return s;
}

struct Rec {
  int32_t op, len;
};

// Reads a whole log: every record's operation and length, checking the
// length at both ends; `whole` is false when the file does not end at a
// record's end.
std::vector<Rec> parseLog(std::string const& bytes, bool& whole) {
  std::vector<Rec> out;
  size_t at = 0;
  whole = true;
  while (at + 6 <= bytes.size()) {
    auto p = reinterpret_cast<uint8_t const*>(bytes.data()) + at;
    uint32_t L = ldLe16(p);
    if (L < 6 || at + L > bytes.size() || ldLe16(p + L - 2) != L) {
      whole = false;
      return out;
    }
    out.push_back({int32_t(ldLe16(p + 2)), int32_t(L)});
    at += L;
  }
  whole = at == bytes.size();
  return out;
}

std::vector<std::string> filesIn(std::string const& dir) {
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') out.push_back(e->d_name);
    closedir(d);
  }
  return out;
}

class TransLog : public ::testing::Test {
protected:
  void SetUp() override {
    startUpOnce("zxdbtest-1.0");
    env_ = std::make_unique<ScopedEnv>("dbase", tmp_.path());
    logDir_ = tmp_.path() + "/log";
    mkdir(logDir_.c_str(), 0700);
    logEnv_ = std::make_unique<ScopedEnv>("LOGDIR", logDir_);
    oldHandler_ = displayErrorHandler(recordWarning);
    shown().clear();
    SetLogStatus(0);
  }
  void TearDown() override {
    EndTransaction();
    CloseAllSchemas();
    SetLogStatus(0);
    displayErrorHandler(oldHandler_);
  }
  void open(uint16_t textLen = 0, uint16_t privileges = 1023) {
    writeDescriptorFile(tmp_.path(), bankSchema(textLen, privileges));
    ASSERT_EQ(OpenSchema("bank", 0), 0x10000);
    buf_ = _GetTabBuff(kTab);
  }
  void set(int32_t code, int32_t grp, int32_t val) {
    stlong(code, buf_ + 4);
    stlong(grp, buf_ + 8);
    stlong(val, buf_ + 12);
  }
  // The record with `code` through index 0 (empty when absent).
  std::string get(int32_t code, int32_t index = 0) {
    set(code, code * 10, 0);
    if (GetRecord(kTab | index, 1, 0, 0) <= 0) return "";
    return std::string(buf_, kLen);
  }
  std::string logPath() {
    for (std::string const& f : filesIn(logDir_))
      if (f.rfind("l_", 0) == 0) return logDir_ + "/" + f;
    return "";
  }
  bool warned(std::string const& text) {
    for (std::string const& s : shown())
      if (s.find(text) != std::string::npos) return true;
    return false;
  }

  TempDir tmp_;
  SchemaSetSweep sweep_{tmp_.path()};
  std::unique_ptr<ScopedEnv> env_, logEnv_;
  std::string logDir_;
  MsgHandler oldHandler_ = nullptr;
  char* buf_ = nullptr;
};

TEST_F(TransLog, LogHoldsEveryRecordAtBothEnds) {
  for (bool rollForward : {false, true}) {
    SCOPED_TRACE(rollForward);
    std::unique_ptr<ScopedEnv> keep;
    if (rollForward)
      keep = std::make_unique<ScopedEnv>("ROLLFORW", "1");
    else
      keep = std::make_unique<ScopedEnv>("ROLLFORW", "", true);
    SetLogStatus(0);
    open();
    int32_t base = rollForward ? 100 : 0;
    BeginTransaction();
    set(base + 1, 1, 1);
    ASSERT_GT(AddRecord(kTab), 0);
    set(base + 2, 2, 2);
    ASSERT_GT(AddRecord(kTab), 0);
    EXPECT_EQ(EndTransaction(), 1);
    set(base + 1, 1, 5);
    ASSERT_GT(PutRecord(kTab), 0);
    std::string path = logPath();
    ASSERT_FALSE(path.empty());
    bool whole = false;
    std::vector<Rec> recs = parseLog(readFile(path), whole);
    EXPECT_TRUE(whole);
    int32_t sch = 18 + int32_t(tmp_.path().size() + 1) + 4;
    std::vector<std::pair<int32_t, int32_t>> want = {
        {2, sch},       {8, 14}, {4, 6}, {2, sch},           {3, 6}, {7, 10 + kLen},
        {7, 10 + kLen}, {4, 6},  {3, 6}, {6, 10 + 2 * kLen}, {4, 6}};
    ASSERT_EQ(recs.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(recs[i].op, want[i].first) << i;
      EXPECT_EQ(recs[i].len, want[i].second) << i;
    }
    std::string six = path.substr(path.size() - 6);
    CloseAllSchemas();
    EXPECT_TRUE(logPath().empty());
    std::vector<std::string> left = filesIn(logDir_);
    if (rollForward) {
      ASSERT_EQ(left.size(), 1u);
      EXPECT_EQ(left[0], "f_" + six);
      unlink((logDir_ + "/" + left[0]).c_str());
    } else {
      EXPECT_TRUE(left.empty());
    }
  }
}

TEST_F(TransLog, WithoutLogdirChangesAreFinalAndRollbackFails) {
  logEnv_ = std::make_unique<ScopedEnv>("LOGDIR", "", true);
  open();
  set(1, 10, 1);
  ASSERT_GT(AddRecord(kTab), 0);
  EXPECT_EQ(RollBack(), -1);
  EXPECT_EQ(LogStatus(), 2);
  EXPECT_EQ(EndTransaction(), 1);
  EXPECT_FALSE(get(1).empty());
  EXPECT_TRUE(filesIn(logDir_).empty());
}

// A transaction begun without LOGDIR is warned about, once a process,
// naming LOGDIR; with LOGDIR set nothing is said.
TEST_F(TransLog, ATransactionWithoutLogdirIsWarnedAboutOnce) {
  writeDescriptorFile(tmp_.path(), bankSchema());
  for (bool set : {false, true}) {
    logEnv_.reset();  // the one before goes first: it puts back what it replaced
    logEnv_ = set ? std::make_unique<ScopedEnv>("LOGDIR", logDir_) : std::make_unique<ScopedEnv>("LOGDIR", "", true);
    RunResult r = set ? runProgram({ZXDB_PROBE, "trans", "bank", "11", "12", "13"})
                      : runProgram({ZXDB_PROBE, "trans", "bank", "1", "2", "3"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("add -1"), std::string::npos) << r.out;
    std::string const warning = "LOGDIR is not set: transactions run without a log, so they cannot be rolled back";
    size_t const first = r.err.find(warning);
    if (set) {
      EXPECT_EQ(r.err.find("LOGDIR"), std::string::npos) << r.err;
    } else {
      ASSERT_NE(first, std::string::npos) << r.err;
      EXPECT_EQ(r.err.find(warning, first + 1), std::string::npos) << r.err;
    }
  }
}

// Files another user may put where the library looks: a named pipe as a
// log in LOGDIR (which every user of a shared LOGDIR may write), a named
// pipe or a link in place of a table's data or index file. Nothing hangs
// (a plain open of a named pipe waits for a writer for ever): each is left
// unused with a warning naming it. Run as root with the pipe made by
// nobody, and as nobody.
TEST_F(TransLog, ANamedPipeOrLinkIsNotOpenedButNamed) {
  struct Case {
    char const* name;  // under the test's directory
    bool pipe;         // else a link to a file of the schema
    bool asNobody;
    bool changes;  // an add still goes through
  } cases[] = {
      {"log/l_x", true, false, true},         {"log/l_x", true, true, true},
      {"bank/acct.tab", true, false, false},  {"bank/acct.i01", true, false, false},
      {"bank/acct.tab", false, false, false}, {"bank/acct.i00", false, true, false},
  };
  uid_t const nobody = 65534;
  for (Case const& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.pipe ? " pipe" : " link") + (c.asNobody ? " nobody" : ""));
    CloseAllSchemas();
    SetLogStatus(0);
    std::string const root = tmp_.path();
    for (char const* f : {"/bank/acct.tab", "/bank/acct.i00", "/bank/acct.i01"}) unlink((root + f).c_str());
    open();
    set(1, 10, 1);
    ASSERT_GT(AddRecord(kTab), 0);
    CloseAllSchemas();
    SetLogStatus(0);
    std::string const path = root + "/" + c.name;
    unlink(path.c_str());
    chmod(root.c_str(), 0755);
    chmod(logDir_.c_str(), 01777);
    if (c.pipe) {
      // Made by nobody in the shared LOGDIR, or by root among the tables.
      RunResult m = runInChild([&] {
        if (c.name[0] == 'l' && setuid(nobody) != 0) return 2;
        return mkfifo(path.c_str(), 0666) == 0 ? 0 : 3;
      });
      ASSERT_EQ(m.status, 0);
    } else {
      ASSERT_EQ(symlink((root + "/bank/acct.i01").c_str(), path.c_str()), 0);
    }
    if (c.asNobody) {
      ASSERT_EQ(system(("chown -R 65534 " + root + "/bank " + root + "/log").c_str()), 0);
    }
    RunResult r = runInChild(
        [&] {
          if (c.asNobody && setuid(nobody) != 0) return 2;
          displayErrorHandler(oldHandler_);
          int32_t const opened = OpenSchema("bank", 0);
          if (opened == 0x10000) {
            BeginTransaction();
            char* b = _GetTabBuff(kTab);
            stlong(2, b + 4), stlong(20, b + 8);
            int32_t const added = AddRecord(kTab);
            std::printf("%s\n", added > 0 && EndTransaction() == 1 ? "added" : "refused");
          }
          return 0;
        },
        30);
    // Refused, or ended by the error an index that cannot be opened raises;
    // never waiting.
    EXPECT_FALSE(r.signalled);
    EXPECT_TRUE(r.status == 0 || r.status == 1) << r.status << r.out << r.err;
    std::string const kind = c.pipe ? "a named pipe" : "a link";
    EXPECT_NE(r.err.find(path + " is " + kind + ", not a regular file: it is not used."), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("added") != std::string::npos, c.changes) << r.out << r.err;
    unlink(path.c_str());
    ASSERT_EQ(system(("chown -R 0 " + root).c_str()), 0);
  }
}

// Two adds, a replace and a delete, undone (marked corrupt before the
// first change or after the last): the log is cut back to the undone
// transaction's op 3, and the next transaction goes there. (What the undo
// puts back, stamps given with AddRecordTS included, is tested for both
// libraries in tests/dbm/interface.)
TEST_F(TransLog, AnUndoneTransactionIsCutFromTheLog) {
  for (bool corruptFirst : {true, false}) {
    SCOPED_TRACE(corruptFirst);
    open();
    int32_t b = corruptFirst ? 0 : 100;
    for (int32_t i = 1; i <= 3; ++i) {
      set(b + i, (b + i) * 10, i);
      time_stamp c{0, 100 + i, 0, 7}, m{0, 200 + i, 0, 7};
      ASSERT_GT(AddRecordTS(kTab, &c, &m), 0);
    }
    off_t logSize = off_t(readFile(logPath()).size());
    BeginTransaction();
    if (corruptFirst) CorruptTrans();
    set(b + 10, 1, 1);
    ASSERT_GT(AddRecord(kTab), 0);
    set(b + 11, 2, 2);
    ASSERT_GT(AddRecord(kTab), 0);
    set(b + 1, (b + 1) * 10, 999);
    ASSERT_GT(PutRecord(kTab), 0);
    set(b + 2, 0, 0);
    ASSERT_GT(DelRecord(kTab), 0);
    if (!corruptFirst) CorruptTrans();
    EXPECT_EQ(EndTransaction(), 0);
    // Cut back to the undone transaction's op 3; the next one goes there.
    EXPECT_EQ(off_t(readFile(logPath()).size()), logSize);
    set(b + 20, 5, 5);
    ASSERT_GT(AddRecord(kTab), 0);
    bool whole = false;
    std::vector<Rec> recs = parseLog(readFile(logPath()), whole);
    EXPECT_TRUE(whole);
    ASSERT_GE(recs.size(), 3u);
    EXPECT_EQ(recs[recs.size() - 3].op, 3);
    EXPECT_EQ(recs[recs.size() - 2].op, 7);
    EXPECT_EQ(recs[recs.size() - 1].op, 4);
    EXPECT_EQ(off_t(readFile(logPath()).size()), logSize + 6 + 10 + kLen + 6);
    CloseAllSchemas();
    SetLogStatus(0);
  }
}

// A damaged tail of the process's own log stops the rollback with its
// warning, and RollBack says it failed.
TEST_F(TransLog, DamagedLogStopsTheRollback) {
  struct Case {
    char const* name;
    int32_t fromEnd;  // offset of the poked 16 bits, counted back from the end
    uint16_t value;
    char const* warning;
  } const cases[] = {
      {"last length before the start", 2, 0xfff0, "Log file corrupted     3"},
      {"last length below a record", 2, 3, "Log file corrupted     3"},
      {"unknown operation", 10 + kLen - 2, 99, "LOG-FILE: Operador 99 DESCONOCIDO"},
      {"leading length differs", 10 + kLen, 12, "Log file corrupted     4"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    open();
    BeginTransaction();
    set(1, 1, 1);
    ASSERT_GT(AddRecord(kTab), 0);
    std::string path = logPath();
    off_t size = off_t(readFile(path).size());
    int fd = ::open(path.c_str(), O_WRONLY);
    uint8_t v[2];
    stLe16(c.value, v);
    ASSERT_EQ(pwrite(fd, v, 2, size - c.fromEnd), 2);
    ::close(fd);
    shown().clear();
    EXPECT_EQ(RollBack(), -1);
    EXPECT_TRUE(warned(c.warning)) << (shown().empty() ? "" : shown()[0]);
    EndTransaction();
    CloseAllSchemas();
    SetLogStatus(0);
    std::remove((tmp_.path() + "/bank/acct.tab").c_str());
    std::remove((tmp_.path() + "/bank/acct.i00").c_str());
    std::remove((tmp_.path() + "/bank/acct.i01").c_str());
  }
}

// Marks the header of table "acct" as held by a process that died with
// the log at `log`, as such a process leaves it.
void markHeldBy(std::string const& tab, std::string const& log) {
  int fd = ::open(tab.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0) << tab;
  std::string mark(512, '\0');
  stlong(-1, reinterpret_cast<uint8_t*>(&mark[0]));
  std::string const who = "  4242 doomed                    0                 ";
  mark.replace(12, who.size(), who);
  mark.replace(12 + who.size() + 1, log.size(), log);
  ASSERT_EQ(pwrite(fd, mark.data(), mark.size(), 0), ssize_t(mark.size()));
  ::close(fd);
}

// A dead log made by hand, cut at every length and with every byte
// garbled in turn, its table marked by its process: the next open recovers
// what it can and never reads past a record.
TEST_F(TransLog, CutAndGarbledDeadLogsNeverCrash) {
  logEnv_ = std::make_unique<ScopedEnv>("LOGDIR", "", true);
  open();
  set(50, 500, 5);
  ASSERT_GT(AddRecord(kTab), 0);
  EndTransaction();
  std::string image = get(50);
  CloseAllSchemas();
  logEnv_ = std::make_unique<ScopedEnv>("LOGDIR", logDir_);
  std::string dir = tmp_.path() + "/";
  auto rec = [](int32_t op, std::string const& body) {
    std::string r(4, '\0');
    stLe16(uint16_t(body.size() + 6), reinterpret_cast<uint8_t*>(&r[0]));
    stLe16(uint16_t(op), reinterpret_cast<uint8_t*>(&r[2]));
    r += body;
    std::string l(2, '\0');
    stLe16(uint16_t(body.size() + 6), reinterpret_cast<uint8_t*>(&l[0]));
    return r + l;
  };
  auto longs = [](std::vector<int32_t> v) {
    std::string s(v.size() * 4, '\0');
    for (size_t i = 0; i < v.size(); ++i) stLe32(uint32_t(v[i]), reinterpret_cast<uint8_t*>(&s[i * 4]));
    return s;
  };
  std::string opened = dir + std::string(1, '\0') + "bank" + std::string(1, '\0') + std::string(2, '\0');
  std::string log = rec(2, longs({0, 0x10000}) + opened) + rec(8, longs({0, -1})) + rec(4, "") +
                    rec(2, longs({-1, 0x10000}) + opened) + rec(3, "") + rec(7, longs({kTab}) + image);
  std::string dead = logDir_ + "/l_dead01";
  std::string const tab = dir + "bank/acct.tab";
  auto run = [&](std::string const& bytes) {
    TempDir unused;
    int fd = ::open(dead.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    ::close(fd);
    markHeldBy(tab, dead);
    SetLogStatus(2);
    ASSERT_EQ(OpenSchema("bank", 0), 0x10000);
    CloseAllSchemas();
    unlink(dead.c_str());
  };
  for (size_t cut = 0; cut < log.size(); ++cut) run(log.substr(0, cut));
  for (size_t i = 0; i < log.size(); ++i) {
    std::string g = log;
    g[i] = char(g[i] ^ 0xa5);
    run(g);
  }
  // The whole log: its unfinished add is undone and the log removed.
  ASSERT_EQ(OpenSchema("bank", 0), 0x10000);
  buf_ = _GetTabBuff(kTab);
  set(50, 500, 5);
  ASSERT_GT(AddRecord(kTab), 0);
  EndTransaction();
  CloseAllSchemas();
  int fd = ::open(dead.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_EQ(write(fd, log.data(), log.size()), ssize_t(log.size()));
  ::close(fd);
  markHeldBy(tab, dead);
  SetLogStatus(2);
  ASSERT_EQ(OpenSchema("bank", 0), 0x10000);
  buf_ = _GetTabBuff(kTab);
  EXPECT_TRUE(get(50).empty());
  EXPECT_TRUE(filesIn(logDir_).empty());
  EXPECT_EQ(_DbVerifyConsist("t", 1, kTab), 0);
}

// A log write that fails refuses the change and dooms the transaction.
TEST_F(TransLog, FailedLogWriteRefusesTheChange) {
  for (int n : {1, 2}) {
    SCOPED_TRACE(n);
    FaultFs fs;
    SetLogStatus(0);
    open();
    set(n, 1, 1);
    ASSERT_GT(AddRecord(kTab), 0);  // opens the log through the injector
    int32_t records = TabNRecords(kTab);
    BeginTransaction();
    fs.failWrite(n, ENOSPC, "/l_");  // 1: its op 3, 2: its op 7
    set(n + 10, 1, 1);
    EXPECT_EQ(AddRecord(kTab), -1);
    EXPECT_EQ(_io_errno_, 22);  // "could not be logged or written"
    EXPECT_EQ(TransOk(), 0);
    EXPECT_EQ(EndTransaction(), 0);
    EXPECT_TRUE(get(n + 10).empty());
    EXPECT_EQ(TabNRecords(kTab), records);
    bool whole = false;
    parseLog(readFile(logPath()), whole);
    EXPECT_TRUE(whole);
    CloseAllSchemas();
  }
}

// A change made outside the program's transaction is a transaction of its
// own: when its commit record cannot be written it is rolled back, and the
// call says it failed (and why), not the record number of a record that is
// gone.
TEST_F(TransLog, ASingleChangeWhoseCommitFailsIsReportedAsFailed) {
  FaultFs fs;
  open();
  set(1, 1, 1);
  ASSERT_GT(AddRecord(kTab), 0);   // opens the log through the injector
  fs.failWrite(3, ENOSPC, "/l_");  // 1: its op 3, 2: its op 7, 3: its op 4
  set(2, 1, 1);
  _io_errno_ = 0;
  EXPECT_EQ(AddRecord(kTab), -1);
  EXPECT_EQ(_io_errno_, 22);
  EXPECT_TRUE(get(2).empty());
  EXPECT_EQ(TabNRecords(kTab), 1);
}

TEST_F(TransLog, LogStartsWithNoSchemaOpen) {
  EXPECT_EQ(LogStatus(), 1);
  bool whole = false;
  std::vector<Rec> recs = parseLog(readFile(logPath()), whole);
  EXPECT_TRUE(whole);
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].op, 8);
  EXPECT_EQ(recs[1].op, 4);
}

TEST_F(TransLog, ReplaceTooBigForTheLogIsRefused) {
  open(32780);
  set(1, 1, 1);
  ASSERT_GT(AddRecord(kTab), 0);  // 10 + 32,801 bytes still fit
  set(1, 1, 2);
  EXPECT_EQ(PutRecord(kTab), -1);
  EXPECT_TRUE(warned("cannot be logged"));
  EXPECT_EQ(ldlong(get(1).data() + 12), 1);
}

// ---- real processes ----------------------------------------------------------

// Commits `n` single adds from `from`, then begins a transaction that adds,
// replaces and deletes; reports on `ready` and waits to be killed.
[[noreturn]] void doomedWriter(int32_t from, int32_t n, int ready) {
  if (OpenSchema("bank", 0) != 0x10000) _exit(2);
  char* b = _GetTabBuff(kTab);
  auto set = [b](int32_t code, int32_t val) {
    stlong(code, b + 4);
    stlong(code * 10, b + 8);
    stlong(val, b + 12);
  };
  for (int32_t i = from; i < from + n; ++i) {
    set(i, i);
    if (AddRecord(kTab) <= 0) _exit(3);
  }
  BeginTransaction();
  for (int32_t i = 1000; i < 1040; ++i) {
    set(i, i);
    if (AddRecord(kTab) <= 0) _exit(4);
  }
  set(from, -1);
  if (PutRecord(kTab) <= 0) _exit(5);
  set(from + 1, 0);
  if (DelRecord(kTab) <= 0) _exit(6);
  if (write(ready, "r", 1) != 1) _exit(7);
  for (;;) pause();
}

// Runs doomedWriter(from, n) in a child, waits until it stands inside its
// transaction and kills it there; false (with its status) when it never
// got there.
::testing::AssertionResult killDoomedWriter(int32_t from, int32_t n) {
  int p[2];
  if (pipe(p) != 0) return ::testing::AssertionFailure() << "pipe";
  pid_t w = fork();
  if (w == 0) doomedWriter(from, n, p[1]);
  close(p[1]);
  char c = 0;
  bool ready = read(p[0], &c, 1) == 1;
  close(p[0]);
  kill(w, SIGKILL);
  int st = 0;
  waitpid(w, &st, 0);
  if (ready) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the writer ended with status " << st << " before its transaction";
}

TEST_F(TransLog, WriterKilledInsideATransactionIsUndoneByTheNextOpener) {
  writeDescriptorFile(tmp_.path(), bankSchema());
  ASSERT_TRUE(killDoomedWriter(1, 30));
  std::string dir = tmp_.path() + "/bank/acct.";
  EXPECT_EQ(ldlong(readFile(dir + "tab").data()), -1);
  EXPECT_EQ(filesIn(logDir_).size(), 1u);
  open();
  for (int32_t i = 1; i <= 30; ++i) {
    std::string r = get(i);
    ASSERT_FALSE(r.empty()) << i;
    EXPECT_EQ(ldlong(r.data() + 12), i) << i;
    EXPECT_EQ(get(i, 1), r) << i;
  }
  EXPECT_TRUE(get(1000).empty());
  EXPECT_EQ(TabNRecords(kTab), 30);
  EXPECT_EQ(_DbVerifyConsist("t", 1, kTab), 0);
  EXPECT_EQ(_DbVerifyConsist("t", 1, kTab | 1), 0);
  EXPECT_NE(ldlong(readFile(dir + "tab").data()), -1);
  EXPECT_NE(ldlong(readFile(dir + "i00").data() + 4), -1);
  EXPECT_NE(ldlong(readFile(dir + "i01").data() + 4), -1);
  EXPECT_TRUE(filesIn(logDir_).empty());
}

// Ends a child of the test that is still running when a failed assertion
// leaves the scope (by its id); a reaped child is forgotten.
struct ChildGuard {
  pid_t& pid;
  ~ChildGuard() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

// A reader meets the writer's transaction, waits, and sees all of it after a
// commit, none of it after a rollback.
TEST_F(TransLog, ReaderWaitsForTheWriterAndSeesAllOrNothing) {
  writeDescriptorFile(tmp_.path(), bankSchema());
  for (bool commit : {true, false}) {
    SCOPED_TRACE(commit);
    int r[2], g[2];
    ASSERT_EQ(pipe(r), 0);
    ASSERT_EQ(pipe(g), 0);
    int32_t code = commit ? 7 : 8;
    pid_t w = fork();
    pid_t wLive = w;
    ChildGuard wg{wLive};
    if (w == 0) {
      close(r[0]), close(g[1]);
      if (OpenSchema("bank", 0) != 0x10000) _exit(2);
      char* b = _GetTabBuff(kTab);
      BeginTransaction();
      stlong(code, b + 4), stlong(code * 10, b + 8), stlong(1, b + 12);
      if (AddRecord(kTab) <= 0) _exit(3);
      if (write(r[1], "r", 1) != 1) _exit(4);
      char c;
      if (read(g[0], &c, 1) != 1) _exit(5);
      if (!commit) CorruptTrans();
      _exit(EndTransaction() == (commit ? 1 : 0) ? 0 : 6);
    }
    close(r[1]), close(g[0]);
    char c;
    ASSERT_EQ(read(r[0], &c, 1), 1);
    std::string out = tmp_.path() + "/reader.out";
    pid_t rd = fork();
    pid_t rdLive = rd;
    ChildGuard rg{rdLive};
    if (rd == 0) {
      int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd, 1), dup2(fd, 2);
      displayErrorHandler(oldHandler_);  // the wait is reported as a user sees it
      if (OpenSchema("bank", 0) != 0x10000) _exit(2);
      char* b = _GetTabBuff(kTab);
      stlong(code, b + 4);
      _exit(GetRecord(kTab, 1, 0, 0) > 0 ? 10 : 11);
    }
    // Long enough for the reader's wait to be reported once.
    sleep(4);
    ASSERT_EQ(write(g[1], "g", 1), 1);
    int ws = 0, rs = 0;
    waitpid(w, &ws, 0);
    waitpid(rd, &rs, 0);
    wLive = rdLive = -1;
    close(r[0]), close(g[1]);
    EXPECT_EQ(WEXITSTATUS(ws), 0);
    EXPECT_EQ(WEXITSTATUS(rs), commit ? 10 : 11);
    std::string said = readFile(out);
    EXPECT_NE(said.find("Process " + std::to_string(w) + " holds a lock"), std::string::npos) << said;
  }
}

}  // namespace

namespace {

// The log a recoverer opened and that another recoverer then removed: the
// open below removes `gGoneLog` right after opening it.
std::string gGoneLog;
int openThenGone(char const* path, int flags, mode_t mode) {
  int fd = systemFileOps().open(path, flags, mode);
  if (fd >= 0 && !gGoneLog.empty() && gGoneLog == path) {
    unlink(path);
    gGoneLog.clear();
  }
  return fd;
}

// A dead log that another process recovered (and removed) between this
// process's open and its lock is not undone a second time: a change
// committed after the first recovery stays.
TEST_F(TransLog, LogRemovedBeforeItsLockIsNotRecoveredAgain) {
  writeDescriptorFile(tmp_.path(), bankSchema());
  ASSERT_TRUE(killDoomedWriter(1, 5));
  std::string dead = logPath();
  ASSERT_FALSE(dead.empty());
  std::string bytes = readFile(dead);
  // The first recoverer undoes the tail, then commits record 1 as 77.
  pid_t r = fork();
  if (r == 0) {
    if (OpenSchema("bank", 0) != 0x10000) _exit(2);
    char* b = _GetTabBuff(kTab);
    stlong(1, b + 4), stlong(10, b + 8), stlong(77, b + 12);
    if (PutRecord(kTab) <= 0) _exit(3);
    CloseAllSchemas();
    _exit(0);
  }
  int st = 0;
  waitpid(r, &st, 0);
  ASSERT_EQ(st, 0);
  ASSERT_TRUE(filesIn(logDir_).empty());
  // This process opened the log before the first recoverer removed it.
  int fd = ::open(dead.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  close(fd);
  gGoneLog = dead;
  FileOps ops = systemFileOps();
  ops.open = openThenGone;
  FileOps const* old = setFileOps(&ops);
  open();
  setFileOps(old);
  gGoneLog.clear();
  EXPECT_EQ(ldlong(get(1).data() + 12), 77);
}

}  // namespace

namespace {

// A table without indexes: an add rolled back is gone again.
TEST_F(TransLog, RolledBackAddOnATableWithoutIndexesIsGone) {
  EncSchema s = bankSchema();
  s.tables[0].indexes.clear();
  writeDescriptorFile(tmp_.path(), s);
  ASSERT_EQ(OpenSchema("bank", 0), 0x10000);
  buf_ = _GetTabBuff(kTab);
  set(1, 10, 1);
  ASSERT_GT(AddRecord(kTab), 0);
  BeginTransaction();
  set(2, 20, 2);
  ASSERT_GT(AddRecord(kTab), 0);
  set(3, 30, 3);
  ASSERT_GT(AddRecord(kTab), 0);
  CorruptTrans();
  EXPECT_EQ(EndTransaction(), 0);
  EXPECT_EQ(TabNRecords(kTab), 1);
  ASSERT_EQ(GetRecord(kTab, 0, 0, 1), 1);
  EXPECT_EQ(ldlong(buf_ + 12), 1);
  EXPECT_EQ(GetRecord(kTab, 0, 0, 2), -1);
  EXPECT_EQ(GetRecord(kTab, 0, 0, 3), -1);
}

}  // namespace

namespace {

// A writer killed inside a transaction on a table without indexes: the next
// opener finds the committed records only, and no held mark.
TEST_F(TransLog, KilledWriterOnATableWithoutIndexesIsUndone) {
  EncSchema s = bankSchema();
  s.tables[0].indexes.clear();
  writeDescriptorFile(tmp_.path(), s);
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  pid_t w = fork();
  if (w == 0) {
    if (OpenSchema("bank", 0) != 0x10000) _exit(2);
    char* b = _GetTabBuff(kTab);
    for (int32_t i = 1; i <= 4; ++i) {
      if (i == 3) BeginTransaction();
      stlong(i, b + 4), stlong(i, b + 8), stlong(i, b + 12);
      if (AddRecord(kTab) <= 0) _exit(3);
    }
    if (write(p[1], "r", 1) != 1) _exit(4);
    for (;;) pause();
  }
  close(p[1]);
  char c = 0;
  bool ready = read(p[0], &c, 1) == 1;
  close(p[0]);
  kill(w, SIGKILL);
  int st = 0;
  waitpid(w, &st, 0);
  ASSERT_TRUE(ready) << st;
  ASSERT_EQ(OpenSchema("bank", 0), 0x10000);
  buf_ = _GetTabBuff(kTab);
  EXPECT_EQ(TabNRecords(kTab), 2);
  ASSERT_EQ(GetRecord(kTab, 0, 0, 2), 2);
  EXPECT_EQ(GetRecord(kTab, 0, 0, 3), -1);
  EXPECT_EQ(GetRecord(kTab, 0, 0, 4), -1);
  CloseAllSchemas();
  EXPECT_NE(ldlong(readFile(tmp_.path() + "/bank/acct.tab").data()), -1);
  EXPECT_TRUE(filesIn(logDir_).empty());
}

}  // namespace

namespace {

// ---- the files as a kill would leave them, at every write ----------------

// Every regular file under a directory: path -> bytes.
using Snapshot = std::map<std::string, std::string>;

void snapshotTree(std::string const& dir, Snapshot& out) {
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string path = dir + "/" + name;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode))
      snapshotTree(path, out);
    else if (S_ISREG(st.st_mode))
      out[path] = readFile(path);
  }
  closedir(d);
}

// Puts the files of `root` back as `s` holds them, in place (a file keeps
// its inode, so the schema's semaphore key stays), removing the others.
void restoreTree(std::string const& root, Snapshot const& s) {
  Snapshot now;
  snapshotTree(root, now);
  for (auto const& f : now)
    if (!s.count(f.first)) unlink(f.first.c_str());
  for (auto const& f : s) {
    int fd = ::open(f.first.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0) << f.first;
    ASSERT_EQ(write(fd, f.second.data(), f.second.size()), ssize_t(f.second.size()));
    close(fd);
  }
}

struct Shot {
  bool committing;  // taken once EndTransaction was called
  Snapshot files;
};

struct ShotTaker {
  std::string root;
  bool on = false, committing = false;
  std::vector<Shot> shots;
} gShots;

ssize_t shootAfterWrite(int fd, void const* b, size_t n, off_t off) {
  ssize_t r = systemFileOps().pwrite(fd, b, n, off);
  if (gShots.on) {
    gShots.shots.push_back({gShots.committing, {}});
    snapshotTree(gShots.root, gShots.shots.back().files);
  }
  return r;
}

// The table's contents through index 0 and 1 in a fresh process that opens
// the files of a kill: code -> val; empty when a check failed.
std::map<int32_t, int32_t> contentsAfterRecovery(int32_t upTo) {
  int p[2];
  if (pipe(p) != 0) return {};
  pid_t c = fork();
  if (c == 0) {
    close(p[0]);
    SetLogStatus(0);
    if (OpenSchema("bank", 0) != 0x10000) _exit(2);
    char* b = _GetTabBuff(kTab);
    std::vector<int32_t> out;
    for (int32_t code = 1; code <= upTo; ++code) {
      stlong(code, b + 4), stlong(code * 10, b + 8);
      if (GetRecord(kTab, 1, 0, 0) <= 0) continue;
      int32_t val = ldlong(b + 12);
      stlong(code * 10, b + 8);
      if (GetRecord(kTab | 1, 1, 0, 0) <= 0 || ldlong(b + 4) != code) _exit(3);
      out.push_back(code), out.push_back(val);
    }
    if (TabNRecords(kTab) != int32_t(out.size() / 2)) _exit(4);
    if (_DbVerifyConsist("t", 1, kTab) != 0 || _DbVerifyConsist("t", 1, kTab | 1) != 0) _exit(5);
    CloseAllSchemas();
    size_t bytes = out.size() * sizeof(int32_t);
    if (write(p[1], out.data(), bytes) != ssize_t(bytes)) _exit(6);
    _exit(0);
  }
  close(p[1]);
  std::vector<int32_t> got;
  int32_t v;
  while (read(p[0], &v, sizeof v) == ssize_t(sizeof v)) got.push_back(v);
  close(p[0]);
  int st = 0;
  waitpid(c, &st, 0);
  if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
    ADD_FAILURE() << "the recovering process ended with status " << st;
    return {};
  }
  std::map<int32_t, int32_t> out;
  for (size_t i = 0; i + 1 < got.size(); i += 2) out[got[i]] = got[i + 1];
  return out;
}

// A transaction of adds, replaces and deletes with small record and node
// caches, the files taken as they stand after every write the process
// makes: each state, opened by a new process, shows none of the transaction
// before its commit began, and all or none of it during the commit. A
// change that reached a data file before its log record would show here.
TEST_F(TransLog, AKillAtAnyWriteLosesNothingCommittedAndKeepsNothingElse) {
  open();
  std::map<int32_t, int32_t> before, after;
  for (int32_t code = 1; code <= 40; ++code) {
    set(code, code * 10, code);
    ASSERT_GT(AddRecord(kTab), 0);
    before[code] = code;
  }
  after = before;
  ASSERT_EQ(SetDataCache(kTab, 1, 0), 0);  // 51 records
  ASSERT_EQ(SetIndexCache(kTab, 2), 0);    // two nodes
  ASSERT_EQ(SetIndexCache(kTab | 1, 2), 0);
  gShots = ShotTaker{};
  gShots.root = tmp_.path();
  FileOps ops = systemFileOps();
  ops.pwrite = shootAfterWrite;
  FileOps const* old = setFileOps(&ops);
  gShots.on = true;
  BeginTransaction();
  for (int32_t code = 41; code <= 400; ++code) {
    set(code, code * 10, code);
    ASSERT_GT(AddRecord(kTab), 0);
    after[code] = code;
  }
  for (int32_t code = 1; code <= 20; ++code) {
    set(code, code * 10, -code);
    ASSERT_GT(PutRecord(kTab), 0);
    after[code] = -code;
  }
  for (int32_t code = 21; code <= 30; ++code) {
    set(code, code * 10, 0);
    ASSERT_GT(DelRecord(kTab), 0);
    after.erase(code);
  }
  gShots.committing = true;
  EXPECT_EQ(EndTransaction(), 1);
  gShots.on = false;
  setFileOps(old);
  CloseAllSchemas();
  std::vector<Shot> shots = std::move(gShots.shots);
  gShots = ShotTaker{};
  ASSERT_GT(shots.size(), 20u);
  size_t sawAfter = 0;
  for (size_t i = 0; i < shots.size(); ++i) {
    SCOPED_TRACE(i);
    restoreTree(tmp_.path(), shots[i].files);
    std::map<int32_t, int32_t> got = contentsAfterRecovery(400);
    if (shots[i].committing && got == after) {
      ++sawAfter;
      continue;
    }
    ASSERT_EQ(got, before) << "write " << i << " of " << shots.size() << " committing " << shots[i].committing;
  }
  EXPECT_GT(sawAfter, 0u);  // the last writes come after the commit record
}

// On a table without indexes an undo finds the record an add wrote by the
// slot its log record names, never by its bytes: a kill after the add's
// log record, before or after its slot was written, leaves a committed
// record of the same bytes (its twin) where it was, whether the twin lies
// below the add's slot or above it (a free chain rebuilt by a repair hands
// out the higher free slots first).
TEST_F(TransLog, AnUndoneAddOnATableWithoutIndexesLeavesItsCommittedTwin) {
  EncSchema s = bankSchema();
  s.tables[0].indexes.clear();
  auto add = [&](int32_t code) {
    set(code, 0, 0);
    return AddRecord(kTab);
  };
  // Closed and opened again with a log decided anew.
  auto reopen = [&] {
    CloseAllSchemas();
    SetLogStatus(0);
    ASSERT_EQ(OpenSchema("bank", 0), 0x10000);
    buf_ = _GetTabBuff(kTab);
  };
  for (bool twinAbove : {false, true}) {
    SCOPED_TRACE(twinAbove);
    CloseAllSchemas();
    unlink((tmp_.path() + "/bank/acct.tab").c_str());
    writeDescriptorFile(tmp_.path(), s);
    reopen();
    for (int32_t code : {1, 2, 3}) ASSERT_EQ(add(code), code);
    // Slots 4, 5 and 6 taken and given back: the free chain is 4, 5, 6.
    BeginTransaction();
    for (int32_t code : {4, 5, 6}) ASSERT_EQ(add(code), code);
    CorruptTrans();
    ASSERT_EQ(EndTransaction(), 0);
    if (twinAbove) {
      // A writer killed holding slot 4: the repair rebuilds the chain from
      // the slots (6, 5) and then gives 4 back in front of it.
      CloseAllSchemas();
      SetLogStatus(0);
      ChildRun w = startChild([&] {
        if (OpenSchema("bank", 0) != 0x10000) return 2;
        BeginTransaction();
        set(8, 0, 0);
        if (AddRecord(kTab) != 4) return 3;
        std::printf("added\n");
        std::fflush(stdout);
        for (;;) pause();
      });
      ASSERT_EQ(w.readLine(), "added");
      w.stop();
      reopen();
      ASSERT_EQ(add(9), 4);
    }
    int32_t const twin = add(7);
    ASSERT_EQ(twin, twinAbove ? 6 : 4);
    reopen();
    gShots = ShotTaker{};
    gShots.root = tmp_.path();
    FileOps ops = systemFileOps();
    ops.pwrite = shootAfterWrite;
    FileOps const* old = setFileOps(&ops);
    gShots.on = true;
    BeginTransaction();
    int32_t const again = add(7);
    gShots.on = false;
    setFileOps(old);
    EXPECT_EQ(again, 5);
    // The process's own rollback takes the same slot.
    CorruptTrans();
    EXPECT_EQ(EndTransaction(), 0);
    EXPECT_EQ(GetRecord(kTab, 0, 0, twin), twin);
    EXPECT_EQ(GetRecord(kTab, 0, 0, again), -1);
    CloseAllSchemas();
    SetLogStatus(0);
    std::vector<Shot> shots = std::move(gShots.shots);
    gShots = ShotTaker{};
    ASSERT_GT(shots.size(), 1u);
    for (size_t i = 0; i < shots.size(); ++i) {
      SCOPED_TRACE(i);
      restoreTree(tmp_.path(), shots[i].files);
      RunResult r = runInChild([&] {
        SetLogStatus(0);
        ZF_CHILD_CHECK(OpenSchema("bank", 0) == 0x10000);
        char* b = _GetTabBuff(kTab);
        int32_t twins = 0, live = 0;
        for (int32_t n = 1, high = TabActualSize(kTab); n <= high; ++n)
          if (GetRecord(kTab, 0, 0, n) == n) ++live, twins += ldlong(b + 4) == 7;
        ZF_CHILD_CHECK(twins == 1);
        ZF_CHILD_CHECK(GetRecord(kTab, 0, 0, twin) == twin && ldlong(b + 4) == 7);
        ZF_CHILD_CHECK(live == TabNRecords(kTab));
        return 0;
      });
      EXPECT_EQ(r.status, 0) << r.err;
    }
  }
}

// A transaction of many adds in shuffled key order, with record and node
// caches that hold the whole table: the log is written in large writes, not
// one per record, and each index node is written once at the commit, not
// again at every leaf split.
TEST_F(TransLog, ATransactionWritesTheLogInLargeWritesAndEachNodeOnce) {
  FaultFs fs;  // counts the writes of the files it sees opened
  open();
  constexpr int32_t kRecords = 3000;
  ASSERT_EQ(SetDataCache(kTab, 64, 0), 0);
  ASSERT_EQ(SetIndexCache(kTab, 64), 0);
  ASSERT_EQ(SetIndexCache(kTab | 1, 64), 0);
  ASSERT_EQ(LogStatus(), 1);
  std::string const index0 = tmp_.path() + "/bank/acct.i00";
  std::string const index1 = tmp_.path() + "/bank/acct.i01";
  std::string const log = logPath();
  int32_t const logWritesBefore = fs.writes(log);
  BeginTransaction();
  for (int32_t i = 0; i < kRecords; ++i) {
    int32_t code = 1 + (i * 7919) % kRecords;  // every code once, out of order
    set(code, code % 97, code);
    ASSERT_GT(AddRecord(kTab), 0) << code;
  }
  ASSERT_EQ(EndTransaction(), 1);
  int32_t const logBytes = int32_t(readFile(log).size());
  EXPECT_GT(logBytes, kRecords * 30);
  EXPECT_LT(fs.writes(log) - logWritesBefore, kRecords / 100) << logBytes << " log bytes";
  for (std::string const& path : {index0, index1}) {
    SCOPED_TRACE(path);
    std::string const head = readFile(path);
    ASSERT_GE(head.size(), 4u);
    int32_t const nodes = int32_t(ldushort(head.data() + 2));
    EXPECT_GT(nodes, 10);
    // Each node once; the header three times: its hold mark, and at the
    // commit once complete while still held and once released.
    EXPECT_LE(fs.writes(path), nodes + 3) << nodes << " nodes";
  }
  std::string const rec = get(kRecords / 2);
  ASSERT_EQ(rec.size(), size_t(kLen));
  EXPECT_EQ(ldlong(rec.data() + 12), kRecords / 2);
}

}  // namespace

namespace {

// Whether another process holds a lock on bytes [0, 1024) of `path`, as a
// child of the test sees it.
bool headerLockedElsewhere(std::string const& path) {
  pid_t c = fork();
  if (c == 0) {
    int fd = ::open(path.c_str(), O_RDWR);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 1024;
    if (fd < 0 || fcntl(fd, F_GETLK, &fl) != 0) _exit(2);
    _exit(fl.l_type == F_UNLCK ? 0 : 1);
  }
  int st = 0;
  waitpid(c, &st, 0);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) <= 1) << st;
  return WIFEXITED(st) && WEXITSTATUS(st) == 1;
}

// Reads inside a transaction lock the index header once and keep it to the
// transaction's end (commit or rollback), also when the transaction then
// changes the index; reads on their own leave it free.
TEST_F(TransLog, ReadsInsideATransactionHoldTheIndexToItsEnd) {
  open();
  for (int32_t code = 1; code <= 5; ++code) {
    set(code, code * 10, code);
    ASSERT_GT(AddRecord(kTab), 0);
  }
  std::string i00 = tmp_.path() + "/bank/acct.i00", i01 = tmp_.path() + "/bank/acct.i01";
  EXPECT_FALSE(get(1).empty());
  EXPECT_FALSE(headerLockedElsewhere(i00));
  for (bool change : {false, true}) {
    SCOPED_TRACE(change);
    BeginTransaction();
    EXPECT_EQ(ldlong(get(2).data() + 12), 2);
    EXPECT_EQ(ldlong(get(3).data() + 12), 3);
    EXPECT_TRUE(headerLockedElsewhere(i00));
    EXPECT_FALSE(headerLockedElsewhere(i01));
    if (change) {
      set(6, 60, 6);
      ASSERT_GT(AddRecord(kTab), 0);
      EXPECT_EQ(ldlong(get(6).data() + 12), 6);
    }
    EXPECT_EQ(EndTransaction(), 1);
    EXPECT_FALSE(headerLockedElsewhere(i00));
    EXPECT_FALSE(headerLockedElsewhere(i01));
  }
  BeginTransaction();
  EXPECT_FALSE(get(4).empty());
  EXPECT_TRUE(headerLockedElsewhere(i00));
  EXPECT_EQ(RollBack(), 0);
  EXPECT_FALSE(headerLockedElsewhere(i00));
  EXPECT_EQ(TabNRecords(kTab), 6);
}

}  // namespace
