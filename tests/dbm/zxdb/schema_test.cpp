// Local schemas: descriptor files read and rewritten byte for byte, damaged
// descriptors refused, slots, listing, identity, virtual files and region
// locks, with real processes where more than one process is involved.
#include <dbm/DbInterface.h>
#include <zeph/Dict.h>
#include <zeph/Proc.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ChildRun.h"
#include "DescrEncoder.h"
#include "SchemaSets.h"
#include "TestSupport.h"

using namespace zftest;

namespace {

// Counts the descriptors open in this process by probing 0 to 1023 with F_GETFD, which fails only
// on a closed descriptor. Comparing two counts shows whether a run of opens left files behind;
// descriptors at 1024 or above are not counted.
int openFds() {
  int n = 0;
  for (int fd = 0; fd < 1024; ++fd) n += fcntl(fd, F_GETFD) != -1;
  return n;
}

// Two database directories, one and two, are joined with ':' in dbase, so lookups search both in
// that order. tmp_ is declared before sweep_ and env_ because sweep_ takes its path at
// construction, and members are destroyed in reverse order, so tmp_ goes last.
class LocalSchema : public ::testing::Test {
protected:
  void SetUp() override {
    startUpOnce("zxdbtest-1.0");
    // Both directories must exist before descriptor files are written into them; the mkdir results
    // are not checked.
    mkdir(dir1().c_str(), 0777);
    mkdir(dir2().c_str(), 0777);
    env_ = std::make_unique<ScopedEnv>("dbase", dir1() + ":" + dir2());
  }
  void TearDown() override { CloseAllSchemas(); }
  std::string dir1() const { return tmp_.path() + "/one"; }
  std::string dir2() const { return tmp_.path() + "/two"; }
  // Shows that no schema stayed open: there is neither a current schema nor a first one in the
  // slot list. It runs after each refused open, so a failed OpenSchema must leave no slot behind.
  void noneOpen() {
    EXPECT_EQ(CurrentSchema(), -1);
    EXPECT_EQ(FindNextSchema(0), -1);
  }

  TempDir tmp_;
  SchemaSetSweep sweep_{tmp_.path()};
  std::unique_ptr<ScopedEnv> env_;
};

// The descriptor lies in the second directory, so the open has to search past dir1. Only the
// description changes, and close must write an image equal to a fresh encoding with that one
// change.
TEST_F(LocalSchema, DescriptorIsRewrittenByteForByte) {
  EncSchema s = sampleSchema("shop");
  std::string path = writeDescriptorFile(dir2(), s);
  // With flag 0x10 the texts are loaded (description, index names); the next test opens with 0 and
  // finds them null.
  int32_t h = OpenSchema("shop", 0x10);
  ASSERT_EQ(h, 0x10000);
  s_schema* sp = _GetSchPtr(h);
  ASSERT_NE(sp, nullptr);
  EXPECT_STREQ(sp->d.descr, "Shop data");
  // The stored directory keeps a trailing slash.
  EXPECT_EQ(std::string(sp->dir), dir2() + "/");
  ASSERT_NE(sp->tables[3].tab, nullptr);
  // Tables are kept by slot, and an empty slot in the descriptor stays a null entry.
  EXPECT_EQ(sp->tables[2].tab, nullptr);
  EXPECT_STREQ(sp->tables[3].tab->indexes[1].d.name, "byQty");
  EXPECT_NE(sp->tables[3].tab->fields[0].incheck, nullptr);
  EXPECT_NE(sp->tables[3].tab->fields[0].cmask, nullptr);
  ASSERT_EQ(SetDescrSchema(h, "New shop text"), 0);
  ASSERT_EQ(CloseSchema(h), 0);
  s.descr = "New shop text";
  Bytes want = encodeDescriptor(s);
  EXPECT_EQ(readFile(path), std::string(want.begin(), want.end()));
  struct stat st {};
  // After a clean close no .scw side file remains; InterruptedRewriteIsCompletedOrDiscarded shows
  // what such a file holds.
  EXPECT_NE(stat((dir2() + "/shop/shop.scw").c_str(), &st), 0);
  noneOpen();
}

TEST_F(LocalSchema, WithoutDesignFlagTextsAreAbsent) {
  writeDescriptorFile(dir1(), sampleSchema("shop"));
  int32_t h = OpenSchema("shop", 0);
  ASSERT_EQ(h, 0x10000);
  s_schema* sp = _GetSchPtr(h);
  EXPECT_EQ(sp->d.descr, nullptr);
  EXPECT_EQ(sp->tables[3].tab->d.descr, nullptr);
  EXPECT_EQ(sp->tables[3].tab->fields[1].d.descr, nullptr);
  EXPECT_EQ(sp->tables[3].tab->indexes[0].d.name, nullptr);
  // Field names are loaded even without the flag, unlike descriptions and index names.
  EXPECT_STREQ(sp->tables[3].tab->fields[1].d.name, "tiny");
}

// Schemas are looked for in every "dbase" directory and by a path with a
// directory, and listed from every directory (a directory without a
// descriptor is no schema). The slots, the current schema and the list as
// both libraries keep them are tested in tests/dbm/interface.
TEST_F(LocalSchema, SchemasOfEveryDbaseDirectoryAreFoundAndListed) {
  writeDescriptorFile(dir1(), sampleSchema("shop"));
  writeDescriptorFile(dir2(), sampleSchema("stock"));
  writeDescriptorFile(dir2(), sampleSchema("third"));
  mkdir((dir2() + "/notaschema").c_str(), 0777);
  int32_t a = OpenSchema("shop", 0);
  int32_t b = OpenSchema("stock", 0);
  EXPECT_EQ(a, 0x10000);
  // Handles grow by 0x10000 per slot: the first open gets 0x10000, the second 0x20000.
  EXPECT_EQ(b, 0x20000);
  EXPECT_EQ(std::string(_GetSchPtr(a)->dir), dir1() + "/");
  EXPECT_EQ(std::string(_GetSchPtr(b)->dir), dir2() + "/");
  // Opening an open schema again by its full path returns the existing handle, not a new slot, and
  // afterwards a is current.
  EXPECT_EQ(OpenSchema((dir1() + "/shop").c_str(), 0), a);
  EXPECT_EQ(CurrentSchema(), a);
  char* list = GetSchemas();
  ASSERT_NE(list, nullptr);
  std::string l = list;
  // The list is allocated by the library and released with def_Free.
  def_Free(list, __FILE__, __LINE__);
  EXPECT_NE(l.find("shop"), std::string::npos);
  EXPECT_NE(l.find("stock"), std::string::npos);
  EXPECT_NE(l.find("third"), std::string::npos);
  EXPECT_EQ(l.find("notaschema"), std::string::npos);
  // Listing leaves the current schema as it was.
  EXPECT_EQ(CurrentSchema(), a);
}

// Damaged descriptors, each a change of a good image and the code it gives.
TEST_F(LocalSchema, OverlongDirectoriesAreSkipped) {
  writeDescriptorFile(dir1(), sampleSchema("shop"));
  // The first dbase entry is a 998-character directory. It is skipped and the search goes on to
  // dir1, so the listing is exactly "shop" with nothing from the long entry.
  ScopedEnv longer("dbase", "/" + std::string(997, 'd') + ":" + dir1());
  EXPECT_EQ(OpenSchema("shop", 0), 0x10000);
  char* list = GetSchemas();
  ASSERT_NE(list, nullptr);
  EXPECT_STREQ(list, "shop");
  def_Free(list, __FILE__, __LINE__);
  std::string path = "/" + std::string(1100, 'p') + "/shop";
  // A directory over 1023 characters is refused, never cut.
  EXPECT_EQ(OpenSchema(path.c_str(), 0), -1);
  // The refusal gives code 11, the same code as a schema not found in the later tests.
  EXPECT_EQ(_io_errno_, 11);
}

TEST_F(LocalSchema, DamagedDescriptorsAreRefused) {
  EncSchema s = sampleSchema("shop");
  Bytes good = encodeDescriptor(s);
  std::string path = writeDescriptorFile(dir1(), s);
  // Overwrites the descriptor with img (an empty image leaves an empty file), then opens it with
  // texts. It returns _io_errno_ on failure or 0 on success, and closes any opened schema so the
  // next attempt starts with no slot in use.
  auto tryOpen = [&](Bytes const& img) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!img.empty()) std::fwrite(img.data(), 1, img.size(), f);
    std::fclose(f);
    int32_t h = OpenSchema("shop", 0x10);
    int32_t code = h < 0 ? _io_errno_ : 0;
    if (h >= 0) CloseSchema(h);
    return code;
  };
  // Taken before all the damaged opens and compared at the end, so every refused or accepted open
  // must release its file.
  int fdsBefore = openFds();
  // Every cut of the file is refused.
  for (size_t n = 0; n < good.size(); n += (n < 200 ? 1 : 7)) {
    // n steps by 1 up to 200, then by 7: cuts at 0, 1, …, 199, 200, 207, 214 and so on. Each
    // prefix must be refused with 9 or 5.
    int32_t code = tryOpen(Bytes(good.begin(), good.begin() + long(n)));
    EXPECT_TRUE(code == 9 || code == 5) << "cut at " << n << " gave " << code;
    noneOpen();
  }
  // Each case sets one byte of the good image to value and expects code; at is an offset in the
  // image that encodeDescriptor builds.
  struct Case {
    char const* what;
    size_t at;
    uint8_t value;
    int32_t code;
  } cases[] = {
      {"magic", 0, 0x8c, 9},        {"name", 34, 'x', 9},
      {"version", 4, 0, 6},         {"description offset", 51, 0x7f, 9},
      {"area size", 57, 0xff, 9},   {"part 1 size", 61, 0xff, 9},
      {"longs count", 68, 0xff, 9}, {"table count", 52, 200, 5},
      {"enum count", 70, 40, 9},
  };
  for (auto const& c : cases) {
    Bytes img = good;
    img[c.at] = c.value;
    EXPECT_EQ(tryOpen(img), c.code) << c.what;
    noneOpen();
  }
  // Named bytes of the table records: slot 1 "clients" (one field), slot 2
  // empty, slot 3 "item" (fields, then its two indexes with key parts).
  size_t tables = 72 + (good[56] | (good[57] << 8)) + 8 * 5;
  size_t clients = tables, item = tables + 2 * 44 + 44;
  size_t itemFields = item + 44, index0 = itemFields + 44 * s.tables[2].fields.size();
  struct TableCase {
    char const* what;
    size_t at;
    std::vector<uint8_t> bytes;
  } tcases[] = {
      {"no fields", clients + 22, {0}},
      {"record shorter than its prefix", clients + 24, {2, 0}},
      {"field past the record", itemFields + 10, {0xf0, 0}},
      {"unknown storage type", itemFields + 14, {11, 0}},
      {"field without a name", itemFields, {0xff, 0xff, 0xff, 0xff}},
      {"name offset outside part 1", itemFields, {0xf0, 0xff, 0, 0}},
      {"node size not a multiple of 1024", index0 + 10, {0xe8, 0x03}},
      {"node size 0", index0 + 10, {0, 0}},
      {"no key parts", index0 + 8, {0, 0}},
      {"key part naming no field", index0 + 12 + 8, {99}},
      {"key part of another table", index0 + 12 + 9, {1}},
      {"key part outside the record", index0 + 12 + 6, {0xf0, 0}},
      {"key length not the parts' sum", index0 + 6, {9, 0}},
      {"field count past the file", item + 22, {250}},
  };
  for (auto const& c : tcases) {
    Bytes img = good;
    std::copy(c.bytes.begin(), c.bytes.end(), img.begin() + long(c.at));
    // Every damage inside the table records is refused with code 5, while most header cases above
    // give 9.
    EXPECT_EQ(tryOpen(img), 5) << c.what;
    noneOpen();
  }
  // Flips in every byte of the table records: refused or read, never a crash.
  for (size_t at = tables; at < good.size(); ++at) {
    Bytes img = good;
    img[at] ^= 0xff;
    int32_t code = tryOpen(img);
    EXPECT_TRUE(code == 0 || code == 5 || code == 9) << "flip at " << at << " gave " << code;
    noneOpen();
  }
  EXPECT_EQ(openFds(), fdsBefore);
}

TEST_F(LocalSchema, ProgramOnTheHeader) {
  writeDescriptorFile(dir1(), sampleSchema("shop"));
  // The probe runs as its own process with dbase set to dir1. It must exit with status 3 and print
  // each of the header items.
  RunResult r = runProgram({ZXDB_PROBE, "info", "shop"}, "", {{"dbase", dir1()}});
  EXPECT_EQ(r.status, 3) << r.err;
  for (char const* s : {"dbmsType 2", "libzxdb_s", "User:", "O.S.:", "Comp:", "Date:", "P.L.:", "open 65536"})
    EXPECT_NE(r.out.find(s), std::string::npos) << s << "\n" << r.out;
  EncSchema s = sampleSchema("shop");
  s.descr = "written at stop";
  Bytes want = encodeDescriptor(s);
  // After the probe ends, the descriptor carries the description "written at stop", compared byte
  // for byte with the encoded image.
  EXPECT_EQ(readFile(dir1() + "/shop/shop.sco"), std::string(want.begin(), want.end()));
}

TEST_F(LocalSchema, DescriptorBudget) {
  writeDescriptorFile(dir1(), sampleSchema("shop"));
  // umask 022 makes the expected mode of the created table file 0644.
  mode_t oldMask = umask(022);
  // Two table files of the schema and two more: four files in use.
  RunResult r = runProgram({ZXDB_PROBE, "files", "shop", "2"}, "", {{"dbase", dir1()}, {"NFILES", "2:4"}});
  EXPECT_EQ(r.status, 0) << r.err;
  size_t fds = 0;
  // Each "fd N" in the output is one descriptor. The next "cloexec" after it must read 1, and N
  // must exceed 5.
  for (size_t at = r.out.find("fd "); at != std::string::npos; at = r.out.find("fd ", at + 1)) {
    ++fds;
    EXPECT_EQ(r.out.substr(r.out.find("cloexec", at), 9), "cloexec 1");
    EXPECT_GT(std::stoi(r.out.substr(at + 3)), 5);
  }
  EXPECT_LE(fds, 2u) << r.out;
  EXPECT_NE(r.out.find("table clients read 0"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("table item read 0"), std::string::npos) << r.out;
  size_t reads = 0;
  for (size_t at = r.out.find("read 0 abcdefg zeros 1"); at != std::string::npos;
       at = r.out.find("read 0 abcdefg zeros 1", at + 1))
    ++reads;
  // Exactly two reads of "abcdefg" with zeros reported are expected.
  EXPECT_EQ(reads, 2u) << r.out;
  struct stat st {};
  ASSERT_EQ(stat((dir1() + "/shop/f0.tab").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  umask(oldMask);

  // With the same budget, three files fail with status 1 and the message on stderr.
  r = runProgram({ZXDB_PROBE, "files", "shop", "3"}, "", {{"dbase", dir1()}, {"NFILES", "2:4"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Too many open database files"), std::string::npos) << r.err;

  std::string cwd = tmp_.path();
  // The probe runs through sh so that it starts in the temporary directory, where locks.lis is
  // then found. The budget is 1, and the listing holds one tab-separated line: schema, file and
  // lock count.
  RunResult k = runProgram({"/bin/sh", "-c", std::string("cd ") + cwd + " && exec " + ZXDB_PROBE + " locks shop"}, "",
                           {{"dbase", dir1()}, {"NFILES", "1"}});
  EXPECT_EQ(k.status, 1) << k.out << k.err;
  EXPECT_NE(k.err.find("hold locks"), std::string::npos) << k.err;
  EXPECT_EQ(readFile(cwd + "/locks.lis"), "shop\titem.tab\tLocks=1\n");
}

// Set by the SIGALRM handler; volatile sig_atomic_t makes the store in the handler visible once
// the interrupted read returns.
volatile sig_atomic_t programAlarm = 0;
void onProgramAlarm(int) { programAlarm = 1; }

// The child locks bytes 1024 to 1123 with F_SETLK, writes a byte on the pipe, then sleeps 6 s.
// fcntl locks belong to the process, so the parent closing its copy of fd does not drop the
// child's lock.
TEST_F(LocalSchema, RegionLockHeldByAnotherProcess) {
  writeDescriptorFile(dir1(), sampleSchema("shop"));
  std::string file = dir1() + "/shop/item.tab";
  int fd = open(file.c_str(), O_RDWR | O_CREAT, 0666);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, 4096), 0);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t holder = fork();
  if (holder == 0) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_start = 1024;
    fl.l_len = 100;
    fcntl(fd, F_SETLK, &fl);
    ssize_t w = write(ready[1], "x", 1);
    (void)w;
    sleep(6);
    _exit(0);
  }
  char c;
  // Blocks until the holder has its lock, so the reads below meet it.
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  close(ready[1]);
  close(fd);

  int32_t h = OpenSchema("shop", 0);
  ASSERT_GE(h, 0);
  s_schema* sp = _GetSchPtr(h);
  s_vfile* vf = _DbOpen(sp, "item", "tab", O_RDWR);
  char buf[100];
  // With mode 3, a read inside the locked range returns -2 at once, while bytes 0 to 9 outside it
  // read with 0. That read is paired with _DbFree over the same 10 bytes at offset 0.
  EXPECT_EQ(_DbRead(vf, buf, 100, 1024, 3), -2);
  EXPECT_EQ(_DbRead(vf, buf, 10, 0, 3), 0);
  _DbFree(vf, 10, 0);

  // Runs in a child so the alarm and handler stay out of the test process. sigaction is set
  // without SA_RESTART. With mode 1 the read waits on the lock; the alarm at 4 s comes before the
  // holder's 6 s sleep ends. The output must show a result of 0 and a flag set, and stderr must
  // name the holder's pid exactly once.
  RunResult r = runInChild([&] {
    struct sigaction sa {};
    sa.sa_handler = onProgramAlarm;
    sigaction(SIGALRM, &sa, nullptr);
    alarm(4);
    int32_t got = _DbRead(vf, buf, 100, 1024, 1);
    std::printf("got %d alarm %d\n", int(got), int(programAlarm));
    std::fflush(stdout);
    return 0;
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("got 0 alarm 1"), std::string::npos) << r.out << r.err;
  std::string want = "Process " + std::to_string(holder) + " holds a lock on item.tab";
  size_t at = r.err.find(want);
  EXPECT_NE(at, std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(want, at + 1), std::string::npos) << r.err;
  int st;
  // Reaps the holder so it does not outlive the test as a zombie.
  waitpid(holder, &st, 0);
}

}  // namespace

namespace {

// The side file a rewrite leaves when it stops between its two writes.
void writeSide(std::string const& path, Bytes const& image, bool complete) {
  // A complete side file is the whole image plus an 8-byte trailer: the size as 32-bit
  // little-endian, then "SCW1". A 300-byte image gives 0x2c 0x01 0x00 0x00 'S' 'C' 'W' '1'. An
  // incomplete one is the first half of the image with no trailer.
  Bytes b = image;
  if (complete) {
    uint8_t t[8] = {uint8_t(image.size()),
                    uint8_t(image.size() >> 8),
                    uint8_t(image.size() >> 16),
                    uint8_t(image.size() >> 24),
                    'S',
                    'C',
                    'W',
                    '1'};
    b.insert(b.end(), t, t + 8);
  } else {
    b.resize(b.size() / 2);
  }
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(b.data(), 1, b.size(), f);
  std::fclose(f);
}

TEST_F(LocalSchema, InterruptedRewriteIsCompletedOrDiscarded) {
  EncSchema s = sampleSchema("shop");
  std::string path = writeDescriptorFile(dir1(), s);
  std::string side = dir1() + "/shop/shop.scw";
  EncSchema changed = s;
  changed.descr = "finished";
  Bytes want = encodeDescriptor(changed);
  struct stat before {
  }, after{};
  stat(path.c_str(), &before);

  // A torn side file is discarded: the old description is read, and the side file is gone after
  // the close.
  writeSide(side, want, false);
  int32_t h = OpenSchema("shop", 0x10);
  ASSERT_GE(h, 0);
  EXPECT_STREQ(_GetSchPtr(h)->d.descr, "Shop data");
  CloseSchema(h);
  EXPECT_NE(stat(side.c_str(), &after), 0);

  // A complete side file is applied at open. The descriptor then equals want, keeps its inode
  // (written in place, not replaced) and loses its side file.
  writeSide(side, want, true);
  h = OpenSchema("shop", 0x10);
  ASSERT_GE(h, 0);
  EXPECT_STREQ(_GetSchPtr(h)->d.descr, "finished");
  CloseSchema(h);
  EXPECT_EQ(readFile(path), std::string(want.begin(), want.end()));
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_NE(stat(side.c_str(), &after), 0);
}

TEST_F(LocalSchema, OversizedRewriteKeepsTheOldFile) {
  EncSchema s = sampleSchema("shop");
  std::string path = writeDescriptorFile(dir1(), s);
  std::string old = readFile(path);
  // Runs in a child because the close ends the process. Status 1, which neither return of the
  // lambda gives, together with "does not fit", shows the library ended it, and the descriptor
  // keeps its old bytes.
  RunResult r = runInChild([&] {
    int32_t h = OpenSchema("shop", 0x10);
    std::string big(70000, 'x');
    SetDescrSchema(h, big.c_str());
    return CloseSchema(h) == 0 ? 0 : 2;
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("does not fit"), std::string::npos) << r.err;
  EXPECT_EQ(readFile(path), old);
}

}  // namespace

namespace {

TEST_F(LocalSchema, VirtualFilesAndFailedLocks) {
  writeDescriptorFile(dir1(), sampleSchema("shop"));
  int32_t h = OpenSchema("shop", 0);
  s_schema* sp = _GetSchPtr(h);
  s_vfile* a = _DbOpen(sp, "item", "tab", O_RDWR);
  // Opening the same name again returns the same s_vfile, the one table slot 3 holds as its data
  // file.
  EXPECT_EQ(_DbOpen(sp, "item", "tab", O_RDWR), a);
  EXPECT_EQ(_DbOpen(sp, "item", "tab", O_RDWR), sp->tables[3].tab->data);
  EXPECT_EQ(_DbOpen(sp, "missing", "i00", O_RDWR), nullptr);
  char path[DB_PATH_MAX];
  // Name and extension are lowercased in the built path.
  EXPECT_STREQ(_DbFileName(path, sp, "ITEM", "I01"), (dir1() + "/shop/item.i01").c_str());
  EXPECT_EQ(_DbWrite(a, "12345678", 8, 0), 0);
  EXPECT_EQ(_DbStat(a, 1), 8);
  EXPECT_EQ(_DbRename(sp, "item", "tab", "copy", "tab"), 0);
  EXPECT_EQ(_DbUnlink(sp, "copy", "tab"), 0);
  EXPECT_EQ(_DbUnlink(sp, "copy", "tab"), 0);  // a missing file is no error
  // A lock that fails for a reason no retry helps is not obtained.
  RunResult r = runInChild([] { return int(zeph_lock(-1, 3, 10)) * 10 + int(zeph_lock(-1, 1, 10)); });
  EXPECT_EQ(r.status, 11) << r.err;
  EXPECT_EQ(vfd(reinterpret_cast<s_vfile*>(path), 1), -1);
}

// A file entered unopened with create-and-truncate flags is made empty once,
// at its first opening; a reopening after the budget closed it keeps its data.
TEST_F(LocalSchema, LazyFileIsNotTruncatedWhenReopened) {
  writeDescriptorFile(dir1(), sampleSchema("shop"));
  int32_t h = OpenSchema("shop", 0);
  s_schema* sp = _GetSchPtr(h);
  ASSERT_NE(sp, nullptr);
  // Writing right after the first opening means the truncation has already happened when "kept" is
  // written.
  s_vfile* lazy = _DbOpen(sp, "lazy", "tab", O_RDWR | O_CREAT | O_TRUNC | 0x1000);
  ASSERT_NE(lazy, nullptr);
  ASSERT_EQ(_DbWrite(lazy, "kept", 4, 0), 0);
  // Enough other files to make the budget close the least recently used one.
  std::vector<s_vfile*> others;
  // Forty more files exceed the budget, so lazy gets closed. Reading "kept" and a size of 4 then
  // shows its reopening did not truncate it.
  for (int i = 0; i < 40; ++i) {
    std::string name = "o" + std::to_string(i);
    s_vfile* vf = _DbOpen(sp, name.c_str(), "tab", O_RDWR | O_CREAT);
    ASSERT_NE(vf, nullptr);
    others.push_back(vf);
  }
  char back[5] = {};
  ASSERT_EQ(_DbRead(lazy, back, 4, 0, 0), 0);
  EXPECT_STREQ(back, "kept");
  EXPECT_EQ(_DbStat(lazy, 1), 4);
  for (s_vfile* vf : others) _DbClose(vf);
  _DbClose(lazy);
}

TEST_F(LocalSchema, FlushRewritesAndReopensInTheSameSlot) {
  writeDescriptorFile(dir1(), sampleSchema("shop"));
  writeDescriptorFile(dir2(), sampleSchema("stock"));
  int32_t a = OpenSchema("shop", 0x10);
  int32_t b = OpenSchema("stock", 0x10);
  ASSERT_EQ(SetDescrSchema(a, "flushed"), 0);
  SwitchToSchema(b);
  // Rewrites a's descriptor and reopens it in the same slot. The handle still finds "shop", b
  // stays current, the rewrite mark is cleared, and the file matches the encoding.
  _flush_schemas(0);
  EXPECT_EQ(FindSchema("shop"), a);
  EXPECT_EQ(CurrentSchema(), b);
  EXPECT_STREQ(_GetSchPtr(a)->d.descr, "flushed");
  EXPECT_EQ(_GetSchPtr(a)->rewrite, 0);
  EncSchema s = sampleSchema("shop");
  s.descr = "flushed";
  Bytes want = encodeDescriptor(s);
  EXPECT_EQ(readFile(dir1() + "/shop/shop.sco"), std::string(want.begin(), want.end()));
}

TEST_F(LocalSchema, BudgetValuesOutOfRangeTakeTheDefaults) {
  writeDescriptorFile(dir1(), sampleSchema("shop"));
  // A table size of 0 or past 65,535 becomes 100 (so 16 files fit); a
  // budget past the descriptor limit, or none, becomes 12.
  for (char const* v : {"2:0", "2:70000", "0:x", "999999999:100"}) {
    // Each value asks for 14 files. "2:0" and "2:70000" keep a budget of 2; "0:x" and the
    // oversized budget fall back to 12.
    RunResult r = runProgram({ZXDB_PROBE, "files", "shop", "14"}, "", {{"dbase", dir1()}, {"NFILES", v}});
    EXPECT_EQ(r.status, 0) << v << ": " << r.err;
    size_t fds = 0;
    for (size_t at = r.out.find("fd "); at != std::string::npos; at = r.out.find("fd ", at + 1)) ++fds;
    EXPECT_LE(fds, v[0] == '2' ? 2u : 12u) << v;
  }
}

TEST(LibraryImage, ExportsTheInterfaceOnly) {
  // readelf and nm are run by name. The library must not need libzeph or anything named zfound.
  RunResult d = runProgram({"readelf", "-d", ZXDB_LIB});
  ASSERT_EQ(d.status, 0);
  EXPECT_EQ(d.out.find("libzeph"), std::string::npos) << d.out;
  EXPECT_EQ(d.out.find("zfound"), std::string::npos) << d.out;
  RunResult n = runProgram({"nm", "-D", "--defined-only", ZXDB_LIB});
  ASSERT_EQ(n.status, 0);
  for (char const* s : {" OpenSchema\n", " _DbOpen\n", " dbmsType\n", " stop\n", " Stop\n", " zeph_lock\n"})
    EXPECT_NE(n.out.find(s), std::string::npos) << s;
  // No C++ name of the library's own (the C++ library's unique objects aside).
  for (char const* kind : {" T _Z", " D _Z", " B _Z", " R _Z", " W _Z", " V _Z"})
    EXPECT_EQ(n.out.find(kind), std::string::npos) << kind << "\n" << n.out;
  // The other library must likewise not depend on libzxdb or zfound.
  RunResult z = runProgram({"readelf", "-d", ZEPH_LIB});
  EXPECT_EQ(z.out.find("libzxdb"), std::string::npos);
  EXPECT_EQ(z.out.find("zfound"), std::string::npos);
}

}  // namespace

namespace {

TEST_F(LocalSchema, FailuresAreReportedWhenAsked) {
  EncSchema s = sampleSchema("shop");
  // Removing the fields of the first table gives a descriptor refused in table clients.
  s.tables[0].fields.clear();
  writeDescriptorFile(dir1(), s);
  struct Case {
    char const* name;
    char const* text;
  } cases[] = {{"shop", "Schema descriptor damaged in table clients."},
               {"nothere", "Schema nothere not found in the database directories of dbase ("}};
  for (auto const& c : cases) {
    // Status 1, where the lambda returns only 0 or 2, shows that an open failing with flag 4
    // reports on stderr and ends the process.
    RunResult r = runInChild([&] { return OpenSchema(c.name, 4) == -1 ? 0 : 2; });
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
  }
  // Without flag 4 the same failures are quiet.
  RunResult q = runInChild([&] { return OpenSchema("shop", 0) == -1 && _io_errno_ == 5 ? 0 : 2; });
  EXPECT_EQ(q.status, 0);
  EXPECT_EQ(q.err, "");
}

// A schema not found: DbErrorText says where it was looked for (each dbase
// directory, the directory given), or that dbase is not set.
TEST_F(LocalSchema, ASchemaNotFoundNamesWhereItWasLookedFor) {
  struct Case {
    char const* dbase;  // null: unset
    std::string path, text;
  } cases[] = {
      {"set", "clinic",
       "Schema clinic not found in the database directories of dbase (" + dir1() + "/:" + dir2() + "/)."},
      {nullptr, "clinic", "Schema clinic not found: dbase is not set. Set dbase to the database directories"},
      {"set", dir2() + "/clinic", "Schema clinic not found in directory " + dir2() + "/."},
  };
  for (Case const& c : cases) {
    // Each case runs in a child so that unsetenv does not change this process. The text must start
    // the output, which rfind at 0 checks; the directories are listed with trailing slashes and
    // joined by ':'.
    RunResult r = runInChild([&] {
      if (!c.dbase) unsetenv("dbase");
      ZF_CHILD_CHECK(OpenSchema(c.path.c_str(), 0) == -1 && _io_errno_ == 11);
      std::printf("%s\n", DbErrorText());
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind(c.text, 0), 0u) << r.out;
  }
}

}  // namespace

namespace {

// The budget closes least recently used files, but never one on which the
// process holds a lock: closing any descriptor of a file drops its locks.
TEST_F(LocalSchema, LockedFilesSurviveTheBudget) {
  writeDescriptorFile(dir1(), sampleSchema("shop"));
  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    close(in[1]);
    close(out[0]);
    // NFILES is set only in the child before exec. The probe prints "ready" once it holds its lock
    // and ends when its stdin reaches end of file.
    setenv("NFILES", "2", 1);
    execl(ZXDB_PROBE, ZXDB_PROBE, "keep", "shop", "5", (char*)nullptr);
    // Reached only when execl fails.
    _exit(91);
  }
  close(in[0]);
  close(out[1]);
  std::string got;
  char c;
  while (got.find("ready\n") == std::string::npos && read(out[0], &c, 1) == 1) got += c;
  EXPECT_EQ(got, "ready\n");

  int32_t h = OpenSchema("shop", 0);
  s_vfile* vf = _DbOpen(_GetSchPtr(h), "item", "tab", O_RDWR);
  char buf[10];
  // -2 while the probe still runs under a budget of 2 with five files shows its lock survived the
  // budget. After the parent closes the probe's stdin and reaps it, the same read gets 0.
  EXPECT_EQ(_DbRead(vf, buf, 10, 0, 3), -2);
  close(in[1]);
  int st = 0;
  waitpid(pid, &st, 0);
  close(out[0]);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
  EXPECT_EQ(_DbRead(vf, buf, 10, 0, 3), 0);
}

}  // namespace
