// Process and user values and the system-error retry policy.
#include <zeph/Proc.h>
#include <zeph/StartUp.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "TestSupport.h"

namespace {

TEST(SysError, RetriesOnlyInterruptionsAndABoundedNumberOfTimes) {
  zftest::startUpOnce("zephtest-1.0");
  int granted = 0;
  for (int i = 0; i < 20; ++i) {
    errno = EINTR;
    if (!_SysError("test")) break;
    ++granted;
  }
  EXPECT_EQ(granted, ZEPH_SYSERR_RETRIES);
  errno = ENOENT;
  EXPECT_EQ(_SysError("test"), 0);
}

TEST(ProcessValues, MatchTheProcess) {
  zftest::startUpOnce("zephtest-1.0");
  EXPECT_EQ(ProcPid(), int32_t(getpid()));
  EXPECT_EQ(ProcUserId(), int32_t(getuid()));
  ASSERT_NE(ProcArgs(), nullptr);
  EXPECT_NE(ProcArgs()[0], nullptr);
  EXPECT_STREQ(UserName(0), "root");
  EXPECT_STREQ(GroupName(0), "root");
  EXPECT_STREQ(UserName(-5), "");
  EXPECT_GT(ProcStartDate(), 14000);  // days from 1 January 1984
  EXPECT_GE(ProcStartTime(), 0);
  EXPECT_LT(ProcStartTime(), 86400);
}

// Without a terminal on the descriptor, ProcTty falls back on the process's
// terminal; a pseudo-terminal on it is named.
TEST(ProcessValues, ProcTtyNamesTheTerminalOfTheDescriptor) {
  zftest::startUpOnce("zephtest-1.0");
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  EXPECT_STREQ(ProcTty(p[0], "viewer 1.0"), ProcTtyName());
  EXPECT_STREQ(ProcTtyIdent(), "viewer 1.0");
  ::close(p[0]);
  ::close(p[1]);
  int const m = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(m, 0);
  ASSERT_EQ(::grantpt(m), 0);
  ASSERT_EQ(::unlockpt(m), 0);
  std::string const slave = ::ptsname(m);
  int const s = ::open(slave.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(s, 0);
  EXPECT_EQ(std::string(ProcTty(s, nullptr)), slave);
  EXPECT_STREQ(ProcTtyIdent(), "");
  ::close(s);
  ::close(m);
}

TEST(ProcessValues, InterruptsAndConversionHandler) {
  zftest::startUpOnce("zephtest-1.0");
  static volatile sig_atomic_t got = 0;
  struct sigaction mine {};
  mine.sa_handler = [](int) { got = 1; };
  struct sigaction before {};
  sigaction(SIGINT, &mine, &before);
  EXPECT_EQ(EnableInterrupts(1), 0);
  raise(SIGINT);
  EXPECT_EQ(got, 0);  // held off
  EXPECT_EQ(EnableInterrupts(0), 1);
  EXPECT_EQ(got, 1);  // delivered at the end of the hold
  sigaction(SIGINT, &before, nullptr);
  static std::string seen;
  ZephConvHandler old =
      _SetConvHandler([](char const* key, char const* detail) { seen = std::string(key) + ":" + detail; });
  _ConvHandler("IO_NOT_OBJECT", "f");
  EXPECT_EQ(seen, "IO_NOT_OBJECT:f");
  EXPECT_NE(_SetConvHandler(old), nullptr);
}

// FopenPath: a name with "/" as it stands, then the given directory, then
// the run time's search path (the current directory, $ZEPHRA/sql).
TEST(PathOpen, FollowsTheDirectoryThenTheSearchPath) {
  zftest::startUpOnce("zephtest-1.0");
  zftest::TempDir dir;
  dir.write("given/a.txt", "given");
  dir.write("sql/a.txt", "product");
  dir.write("sql/b.txt", "product b");
  zftest::ScopedEnv product("ZEPHRA", dir.path());
  auto contents = [](FILE* f) {
    if (!f) return std::string("(none)");
    char buf[64] = {};
    size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    return std::string(buf, n);
  };
  EXPECT_EQ(contents(FopenPath("a.txt", "r", (dir.path() + "/given").c_str())), "given");
  EXPECT_EQ(contents(FopenPath("b.txt", "r", (dir.path() + "/given/").c_str())), "product b");
  EXPECT_EQ(contents(FopenPath("a.txt", "r", "")), "product");
  EXPECT_EQ(contents(FopenPath((dir.path() + "/given/a.txt").c_str(), "r", nullptr)), "given");
  errno = 0;
  EXPECT_EQ(FopenPath("missing.txt", "r", nullptr), nullptr);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(FopenPath("", "r", nullptr), nullptr);
}

// findInPath: the base name and extension in the first directory of the
// list that holds it readable; a null list is the run time's search path,
// the current directory by its full name first.
TEST(PathOpen, FindInPathGivesTheFullNameOfTheFirstFileFound) {
  zftest::startUpOnce("zephtest-1.0");
  zftest::TempDir dir;
  dir.write("one/report.sql", "1");
  dir.write("two/report.sql", "2");
  dir.write("two/other.sql", "2");
  dir.write("sql/shipped.sql", "p");
  zftest::ScopedEnv product("ZEPHRA", dir.path());
  std::string const list = dir.path() + "/none:" + dir.path() + "/one:" + dir.path() + "/two";
  String found;
  ASSERT_EQ(findInPath(found, String("report"), String(".sql"), list.c_str()), 0);
  EXPECT_EQ(zftest::str(found), dir.path() + "/one/report.sql");
  ASSERT_EQ(findInPath(found, String("other"), String(".sql"), list.c_str()), 0);
  EXPECT_EQ(zftest::str(found), dir.path() + "/two/other.sql");
  EXPECT_EQ(findInPath(found, String("report"), String(".txt"), list.c_str()), -1);
  EXPECT_EQ(findInPath(found, String(), String(), list.c_str()), -1);
  ASSERT_EQ(findInPath(found, String("shipped"), String(".sql"), nullptr), 0);
  EXPECT_EQ(zftest::str(found), dir.path() + "/sql/shipped.sql");
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir((dir.path() + "/two").c_str()), 0);
  int32_t const here = findInPath(found, String("other"), String(".sql"), nullptr);
  std::string const got = zftest::str(found);
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_EQ(here, 0);
  EXPECT_EQ(got, dir.path() + "/two/other.sql");
}

}  // namespace
