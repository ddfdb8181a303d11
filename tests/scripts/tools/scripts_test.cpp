// The tree's own scripts as a user meets them: scripts/setup while another
// package manager holds the package locks, and scripts/fuzz given a target
// that does not exist. The package tools are stand-ins on PATH (a shell
// script each, in a temporary directory), so nothing is installed and no
// lock of the machine is touched.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "TestSupport.h"

namespace {

using zftest::RunResult;
using zftest::TempDir;

std::string sourceDir() { return std::getenv("ZF_SOURCE_DIR"); }

// A directory of stand-ins for dpkg, apt-get and sudo: dpkg knows no
// package, so set-up has everything to install; apt-get logs each call to
// calls.log and answers `update` the first `lockedUpdates` times as apt
// does when another process holds the package lists' lock (or, with
// `otherFailure`, with an error that is not a lock).
std::string fakeTools(TempDir const& dir, int lockedUpdates, bool otherFailure = false) {
  std::string const log = dir.file("calls.log");
  dir.write("bin/dpkg", "#!/bin/sh\nexit 1\n");
  dir.write("bin/sudo", "#!/bin/sh\nexec \"$@\"\n");
  std::string apt = "#!/bin/sh\necho \"$*\" >>'" + log + "'\n";
  apt += "case \" $* \" in *\" update \"*)\n";
  apt += "  n=$(grep -c ' update' '" + log + "')\n";
  if (otherFailure)
    apt += "  echo 'E: The repository does not have a Release file.' >&2; exit 100;;\n";
  else
    apt += "  if [ \"$n\" -le " + std::to_string(lockedUpdates) +
           " ]; then\n"
           "    echo 'E: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (apt-get)' >&2\n"
           "    echo 'E: Unable to lock directory /var/lib/apt/lists/' >&2\n"
           "    exit 100\n"
           "  fi;;\n";
  apt += "esac\nexit 0\n";
  dir.write("bin/apt-get", apt);
  for (char const* t : {"dpkg", "sudo", "apt-get"}) chmod(dir.file(std::string("bin/") + t).c_str(), 0755);
  return dir.file("bin") + ":" + std::getenv("PATH");
}

int countOf(std::string const& text, std::string const& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(Setup, WaitsWhileAnotherPackageManagerHoldsTheListsThenInstalls) {
  TempDir dir;
  std::string const path = fakeTools(dir, 2);
  RunResult r = zftest::runProgram({"bash", sourceDir() + "/scripts/setup"}, "",
                                   {{"PATH", path}, {"ZF_SETUP_LOCK_POLL", "1"}}, 120);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  std::string const calls = zftest::readFile(dir.file("calls.log"));
  EXPECT_EQ(countOf(calls, " update"), 3) << calls;
  EXPECT_EQ(countOf(calls, " install "), 1) << calls;
  EXPECT_NE(calls.find("DPkg::Lock::Timeout=600 install"), std::string::npos) << calls;
  EXPECT_NE(r.err.find("waiting for it"), std::string::npos) << r.err;
}

TEST(Setup, AFailedUpdateThatIsNoLockFailsAtOnce) {
  TempDir dir;
  std::string const path = fakeTools(dir, 0, true);
  RunResult r = zftest::runProgram({"bash", sourceDir() + "/scripts/setup"}, "",
                                   {{"PATH", path}, {"ZF_SETUP_LOCK_POLL", "1"}}, 120);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("does not have a Release file"), std::string::npos) << r.err;
  std::string const calls = zftest::readFile(dir.file("calls.log"));
  EXPECT_EQ(countOf(calls, " update"), 1) << calls;
  EXPECT_EQ(countOf(calls, " install "), 0) << calls;
}

TEST(Fuzz, AnUnknownTargetIsRefusedBeforeAnythingIsBuilt) {
  TempDir dir;
  std::string const build = dir.file("fuzz-build");
  RunResult r = zftest::runProgram({"bash", sourceDir() + "/scripts/fuzz", "nosuchtarget", "1"}, "",
                                   {{"ZF_FUZZ_BUILD", build}}, 120);
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  EXPECT_NE(r.err.find("no target nosuchtarget"), std::string::npos) << r.err;
  struct stat st {};
  EXPECT_NE(stat(build.c_str(), &st), 0) << "the fuzz tree was configured";
}

}  // namespace
