// Files through the durable-I/O seam: a sync reaches every physical part
// that was written, a failing write or sync is reported and leaves the file
// as the caller was told, and writes never synced are lost in a crash while
// synced ones survive it.
#include <zfound/FileOps.h>
#include <zfound/OsFile.h>
#include <zfound/PhysLayout.h>
#include <zfound/String.h>
#include <zfound/TrustedPaths.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <filesystem>
#include <iterator>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ChildRun.h"
#include "FaultFs.h"
#include "TestSupport.h"

namespace {

String S(std::string const& s) { return String(s.c_str()); }

int const kRw = OsFile::Read | OsFile::Write | OsFile::Create;

TEST(FileOpsTest, SyncReachesEveryPartWritten) {
  zftest::TempDir dir;
  std::string a = dir.file("a"), b = dir.file("b"), c = dir.file("c");
  for (auto const& d : {a, b, c}) mkdir(d.c_str(), 0777);
  PhysLayout lay(S(dir.write("layout", "s*\tROUNDROBIN\t8K\t" + a + "," + b + "," + c + "\n")));
  zftest::FaultFs fs;
  OsFile f(lay, "striped", "dat", kRw | OsFile::Truncate, 1024);
  ASSERT_TRUE(f.ok());
  // 12 KB from offset 0: the first stripe in part 0, the start of the second
  // in part 1; part 2 is never written.
  std::string data(12 * 1024, 'x');
  ASSERT_EQ(int64_t(data.size()), f.write(data.data(), 0, int64_t(data.size())));
  EXPECT_EQ(0, f.sync());
  std::string part[3] = {toCharPtr(f.fullName(0)), toCharPtr(f.fullName(1)), toCharPtr(f.fullName(2))};
  EXPECT_EQ(1, fs.syncs(part[0]));
  EXPECT_EQ(1, fs.syncs(part[1]));
  EXPECT_EQ(0, fs.syncs(part[2]));
  // A second write to part 1 only: the next sync syncs that part alone.
  ASSERT_EQ(10, f.write("0123456789", 8192 + 100, 10));
  f.sync();
  EXPECT_EQ(1, fs.syncs(part[0]));
  EXPECT_EQ(2, fs.syncs(part[1]));
}

// A layout is stored whole or not at all: a crash right after the store
// finds the new text, and a store that fails leaves the old file as it was
// and no file beside it.
TEST(FileOpsTest, AStoredLayoutReplacesTheOldFileWhole) {
  zftest::TempDir dir;
  std::string const file = dir.write("layout", "old*\tPACKED\t/d/old\n");
  zftest::RunResult r = zftest::runInChild([&]() -> int {
    zftest::FaultFs fs;
    PhysLayout lay(S(file));
    lay.addPackedEntry("new*", "/d/new");
    fs.failRename(1);
    lay.store();
    _exit(0);  // before the layout's destructor stores it again
  });
  EXPECT_EQ("old*\tPACKED\t/d/old\n", zftest::readFile(file)) << r.err;
  EXPECT_EQ(1u, std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()));
  {
    zftest::FaultFs fs;
    {
      PhysLayout lay(S(file));
      lay.addPackedEntry("new*", "/d/new");
      lay.store();
    }
    fs.crash();
  }
  EXPECT_EQ("old*\tPACKED\t/d/old\nnew*\tPACKED\t/d/new\n", zftest::readFile(file));
}

// A file kept in a directory another user may own is never opened or made
// through a link, dangling or not, nor taken when it is no regular file;
// a missing one is made exclusively; O_TRUNC cuts only a file that passed;
// a directory other users may write (not sticky) is refused.
TEST(FileOpsTest, AKeptFileIsNeverOpenedOrMadeThroughALink) {
  zftest::TempDir dir;
  std::string const closed = dir.file("closed");
  ASSERT_EQ(::mkdir(closed.c_str(), 0700), 0);
  std::string const precious = dir.write("closed/precious", "keep");
  std::string const made = closed + "/made";
  ASSERT_EQ(::symlink(made.c_str(), dir.file("dangling").c_str()), 0);
  ASSERT_EQ(::symlink(precious.c_str(), dir.file("linked").c_str()), 0);
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0700), 0);
  dir.write("plain", "text");
  std::string const open = dir.file("open"), sticky = dir.file("sticky");
  for (std::string const& d : {open, sticky}) ASSERT_EQ(::mkdir(d.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
  struct Case {
    std::string name;
    int flags;
    KeptOpen how;
  } const cases[] = {
      {"dangling", O_RDWR | O_TRUNC, KeptOpen::Link}, {"linked", O_RDWR | O_TRUNC, KeptOpen::Link},
      {"fifo", O_RDWR, KeptOpen::NotRegular},         {"sub", O_RDONLY, KeptOpen::NotRegular},
      {"plain", O_RDONLY, KeptOpen::Opened},          {"fresh", O_RDWR, KeptOpen::Created},
      {"open/file", O_RDWR, KeptOpen::OpenDirectory}, {"sticky/file", O_RDWR, KeptOpen::Created},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    KeptOpen how = KeptOpen::Failed;
    int const fd = openKeptFile(dir.file(c.name).c_str(), c.flags, true, how, 0640);
    EXPECT_EQ(int(how), int(c.how));
    EXPECT_EQ(fd >= 0, c.how == KeptOpen::Opened || c.how == KeptOpen::Created);
    if (fd >= 0) ::close(fd);
  }
  EXPECT_FALSE(std::filesystem::exists(made)) << "made through a dangling link";
  EXPECT_EQ(zftest::readFile(precious), "keep");
  EXPECT_FALSE(std::filesystem::exists(open + "/file"));
  struct stat st {};
  ASSERT_EQ(::stat(dir.file("fresh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777 & ~0640u, 0u) << "more than the mode asked for";
  // O_TRUNC cuts a regular file that passed.
  KeptOpen how = KeptOpen::Failed;
  int const fd = openKeptFile(dir.file("plain").c_str(), O_RDWR | O_TRUNC, false, how);
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_EQ(zftest::readFile(dir.file("plain")), "");
  // Without `create`, a missing file is a failure, and nothing is made.
  EXPECT_LT(openKeptFile(dir.file("absent").c_str(), O_RDWR, false, how), 0);
  EXPECT_EQ(int(how), int(KeptOpen::Failed));
  EXPECT_FALSE(std::filesystem::exists(dir.file("absent")));
}

// A disk layout named by a link, dangling or not, is neither made, read
// nor written: the layout is empty and not storable, and says why.
TEST(FileOpsTest, ALayoutNamedByALinkIsNeitherMadeNorRead) {
  zftest::TempDir dir;
  std::string const closed = dir.file("closed");
  ASSERT_EQ(::mkdir(closed.c_str(), 0700), 0);
  std::string const precious = dir.write("closed/precious", "p*\tPACKED\t/d/p\n");
  std::string const made = closed + "/made";
  ASSERT_EQ(::symlink(made.c_str(), dir.file("dangling").c_str()), 0);
  ASSERT_EQ(::symlink(precious.c_str(), dir.file("linked").c_str()), 0);
  for (char const* name : {"dangling", "linked"}) {
    SCOPED_TRACE(name);
    {
      PhysLayout lay(S(dir.file(name)));
      EXPECT_FALSE(lay.ok());
      EXPECT_EQ(int(lay.opened()), int(KeptOpen::Link));
      EXPECT_EQ(lay.nEntries(), 0);
      lay.addPackedEntry("n*", "/d/n");
    }
    struct stat st {};
    ASSERT_EQ(::lstat(dir.file(name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced";
  }
  EXPECT_FALSE(std::filesystem::exists(made));
  EXPECT_EQ(zftest::readFile(precious), "p*\tPACKED\t/d/p\n");
}

// Paths resolved name by name follow the symbolic links of root and of the
// process's user, anywhere on the path, and no link of another user: there
// nothing is opened, made, renamed or removed where the link leads.
TEST(FileOpsTest, TrustedPathsFollowNoLinkOfAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "links of another user are made by root";
  zftest::TempDir dir;
  std::string const f = dir.write("real/f", "data");
  ASSERT_EQ(mkdir(dir.file("real/sub").c_str(), 0700), 0);
  auto link = [&](char const* name, std::string const& target, uid_t owner) {
    ASSERT_EQ(symlink(target.c_str(), dir.file(name).c_str()), 0) << name;
    ASSERT_EQ(lchown(dir.file(name).c_str(), owner, owner), 0) << name;
  };
  link("rootlink", "real", 0);
  link("userlink", dir.file("real"), 65534);
  link("chain", "userlink", 0);  // root's link to another user's
  link("real/rlast", "f", 0);
  link("real/ulast", "f", 65534);
  std::string const p = dir.path() + "/";
  struct Case {
    char const* what;
    std::function<int()> op;
    int err;  // 0: done
  } const cases[] = {
      {"a path without links", [&] { return trustedOpen((p + "real/f").c_str(), O_RDONLY, 0); }, 0},
      {"root's link on the path", [&] { return trustedOpen((p + "rootlink/f").c_str(), O_RDONLY, 0); }, 0},
      {"root's link last", [&] { return trustedOpen((p + "real/rlast").c_str(), O_RDONLY, 0); }, 0},
      {"root's link last, not followed",
       [&] { return trustedOpen((p + "real/rlast").c_str(), O_RDONLY | O_NOFOLLOW, 0); }, ELOOP},
      {"another user's link on the path", [&] { return trustedOpen((p + "userlink/f").c_str(), O_RDONLY, 0); }, ELOOP},
      {"another user's link behind root's", [&] { return trustedOpen((p + "chain/f").c_str(), O_RDONLY, 0); }, ELOOP},
      {"another user's link last", [&] { return trustedOpen((p + "real/ulast").c_str(), O_RDONLY, 0); }, ELOOP},
      {"a file made behind another user's link",
       [&] { return trustedOpen((p + "userlink/new").c_str(), O_RDWR | O_CREAT | O_EXCL, 0600); }, ELOOP},
      {"a directory made there", [&] { return trustedMkdir((p + "userlink/d").c_str(), 0700); }, ELOOP},
      {"a file removed there", [&] { return trustedUnlink((p + "userlink/f").c_str()); }, ELOOP},
      {"a directory removed there", [&] { return trustedRmdir((p + "userlink/sub").c_str()); }, ELOOP},
      {"a file renamed there", [&] { return trustedRename(f.c_str(), (p + "userlink/g").c_str()); }, ELOOP},
      {"a file looked at there",
       [&] {
         struct stat st {};
         return trustedStat((p + "userlink/f").c_str(), &st);
       },
       ELOOP},
      {"a directory listed there",
       [&] {
         DIR* d = trustedOpendir((p + "userlink/sub").c_str());
         if (d != nullptr) closedir(d);
         return d != nullptr ? 0 : -1;
       },
       ELOOP},
  };
  for (Case const& c : cases) {
    errno = 0;
    int const r = c.op();
    int const err = r < 0 ? errno : 0;
    if (r > 2) close(r);
    EXPECT_EQ(err, c.err) << c.what << ": " << std::strerror(err);
  }
  EXPECT_EQ(zftest::readFile(f), "data");
  for (char const* made : {"real/new", "real/d", "real/g"})
    EXPECT_FALSE(std::filesystem::exists(dir.file(made))) << made;
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("real/sub")));
  // The last name is never followed by the removal: another user's link
  // there is removed itself.
  EXPECT_EQ(trustedUnlink((p + "real/ulast").c_str()), 0);
  EXPECT_EQ(zftest::readFile(f), "data");
}

// A write or sync that keeps failing is reported to the handler with the
// operation and the file; without a terminal the file gives up after the
// retries the handler asks for: the call fails with the error recorded, and
// the bytes written before stay as they were.
TEST(FileOpsTest, AFailedWriteOrSyncIsReportedAndChangesNothingElse) {
  zftest::TempDir dir;
  std::string path = dir.path();
  zftest::RunResult r = zftest::runInChild([&]() -> int {
    static std::string reports;
    OsFile::setHandler([](char const* report, int) -> int {
      reports += report;
      return 0;
    });
    zftest::FaultFs fs;
    OsFile f(S(path), "data", "dat", kRw);
    ZF_CHILD_CHECK(f.write("AAAA", 0, 4) == 4);
    fs.failWrite(1, ENOSPC, "", 100);
    ZF_CHILD_CHECK(f.write("BBBB", 4, 4) == -1);
    ZF_CHILD_CHECK(f.errNo() == ENOSPC);
    ZF_CHILD_CHECK(reports.find("write(") != std::string::npos);
    ZF_CHILD_CHECK(reports.find(path + "/data.dat") != std::string::npos);
    fs.failWrite(0);
    char back[8] = {};
    ZF_CHILD_CHECK(f.read(back, 0, 8) == 4);
    ZF_CHILD_CHECK(std::string(back, 4) == "AAAA");
    // The sync that fails leaves its error on the file.
    std::string file = path + "/data.dat";
    reports.clear();
    fs.failSync(1, EIO, "", 100);
    f.sync();
    ZF_CHILD_CHECK(f.errNo() == EIO);
    ZF_CHILD_CHECK(fs.syncs(file) == 0);
    ZF_CHILD_CHECK(reports.find("sync:  (5)") != std::string::npos);
    return 0;
  });
  EXPECT_EQ(0, r.status) << r.err;
}

// A sync that failed says so, and leaves the part's writes due: the next
// sync tries them again instead of answering at once.
TEST(FileOpsTest, AFailedSyncIsRetriedByTheNextSync) {
  zftest::TempDir dir;
  std::string path = dir.path();
  zftest::RunResult r = zftest::runInChild([&]() -> int {
    OsFile::setHandler([](char const*, int) -> int { return 0; });
    zftest::FaultFs fs;
    OsFile f(S(path), "data", "dat", kRw);
    std::string file = path + "/data.dat";
    ZF_CHILD_CHECK(f.write("AAAA", 0, 4) == 4);
    fs.failSync(1, EIO, "", 100);  // fails until the disk recovers
    ZF_CHILD_CHECK(f.sync() == -1);
    ZF_CHILD_CHECK(f.errNo() == EIO);
    ZF_CHILD_CHECK(fs.syncs(file) == 0);
    fs.failSync(0);
    ZF_CHILD_CHECK(f.sync() == 0);
    ZF_CHILD_CHECK(fs.syncs(file) == 1);
    fs.crash();
    ZF_CHILD_CHECK(zftest::readFile(file) == "AAAA");
    return 0;
  });
  EXPECT_EQ(0, r.status) << r.err;
}

// With a handler that asks for a retry, the failed write is reported once
// and the retry completes it: the file holds every byte.
TEST(FileOpsTest, ARetriedWriteCompletesTheFile) {
  zftest::TempDir dir;
  std::string path = dir.path();
  zftest::RunResult r = zftest::runInChild([&]() -> int {
    static int reports = 0;
    OsFile::setHandler([](char const*, int err) -> int {
      if (err == EIO) ++reports;
      return 0;
    });
    zftest::FaultFs fs;
    OsFile f(S(path), "data", "dat", kRw);
    fs.failWrite(2);
    ZF_CHILD_CHECK(f.write("AAAA", 0, 4) == 4);
    ZF_CHILD_CHECK(f.write("BBBB", 4, 4) == 4);
    ZF_CHILD_CHECK(reports == 1);
    ZF_CHILD_CHECK(zftest::readFile(path + "/data.dat") == "AAAABBBB");
    return 0;
  });
  EXPECT_EQ(0, r.status) << r.err;
}

TEST(FileOpsTest, UnsyncedWritesAreLostInACrashAndSyncedOnesKept) {
  zftest::TempDir dir;
  std::string kept = dir.file("kept.dat"), fresh = dir.file("fresh.dat");
  {
    zftest::FaultFs fs;
    OsFile f(S(dir.path()), "kept", "dat", kRw);
    ASSERT_EQ(5, f.write("first", 0, 5));
    f.sync();
    ASSERT_EQ(11, f.write("second text", 0, 11));
    OsFile g(S(dir.path()), "fresh", "dat", kRw);
    ASSERT_EQ(3, g.write("new", 0, 3));
    fs.crash();
    // The descriptor still open sees what survived, as a reopened one does.
    char back[16] = {};
    EXPECT_EQ(5, f.read(back, 0, 16));
    EXPECT_EQ("first", std::string(back, 5));
  }
  EXPECT_EQ("first", zftest::readFile(kept));
  struct stat st;
  EXPECT_NE(0, ::stat(fresh.c_str(), &st));  // created, never synced: gone
  OsFile again(S(dir.path()), "kept", "dat", OsFile::Read);
  char back[16] = {};
  EXPECT_EQ(5, again.read(back, 0, 16));
  EXPECT_EQ(&systemFileOps(), &fileOps());  // the injector put the system calls back
}

}  // namespace
