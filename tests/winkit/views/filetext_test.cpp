// File texts with real processes: the lock that a second editor meets
// before and after a store (also one that opened the file a store replaced),
// the preserve file (its form, its mode, restoring from it, surviving a killed
// editor), new files that are never stored, and stores that fail or are
// refused leaving the data file as it was.
#include <winkit/FileText.h>

#include <zfound/FileOps.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "ChildRun.h"
#include "FaultFs.h"
#include "TestSupport.h"

namespace {

using zftest::readFile;
using zftest::TempDir;

std::string str(String const& s) { return s.isNull() ? std::string() : std::string(toCharPtr(s), size_t(s.length())); }

bool exists(std::string const& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

// Appends a line to an active text.
void addLine(FileText& t, char const* s) {
  t.add(Text::encodeTabs(String(s)));
  t.setModif();
}

class FileTextTest : public ::testing::Test {
protected:
  void SetUp() override {
    zftest::startUpOnce("filetexttests-1.0");
    ::mkdir(tmp.file("pres").c_str(), 0700);
    FileText::setPreserveDir(String(tmp.file("pres").c_str()));
    FileText::setCwd(String(tmp.path().c_str()));
  }
  void TearDown() override {
    for (pid_t p : children) {
      ::kill(p, SIGKILL);
      ::waitpid(p, nullptr, 0);
    }
  }
  // Forks an editor of `name` that adds `line`, stores it (or, without
  // storeData, only its preserve file), tells its preserve file's name through
  // `ready` and waits to be killed.
  pid_t editor(std::string const& name, char const* line, bool storeData, std::string const& ready) {
    pid_t pid = ::fork();
    if (pid == 0) {
      FileText t(String(name.c_str()), false);
      t.activate();
      addLine(t, line);
      bool ok = storeData ? t.store() : t.storePreserve();
      std::string msg = str(t.getPreserveName()) + (ok ? "" : " FAILED");
      int fd = ::open((ready + ".tmp").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (::write(fd, msg.data(), msg.size()) < 0) _exit(2);
      ::close(fd);
      ::rename((ready + ".tmp").c_str(), ready.c_str());
      for (;;) ::pause();
    }
    children.push_back(pid);
    for (int i = 0; i < 3000 && !exists(ready); ++i) ::usleep(10000);
    return pid;
  }
  void kill(pid_t pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    children.erase(std::remove(children.begin(), children.end(), pid), children.end());
  }
  TempDir tmp;
  std::vector<pid_t> children;
};

TEST_F(FileTextTest, SecondEditorFindsTheFileLockedAndCannotStore) {
  std::string f = tmp.write("data.txt", "old\n");
  pid_t first = editor(f, "first", true, tmp.file("ready"));
  std::string pres = readFile(tmp.file("ready"));
  ASSERT_EQ(pres.find("FAILED"), std::string::npos);
  EXPECT_EQ(readFile(f), "old\nfirst\n");
  {
    FileText second(String(f.c_str()), false);
    ASSERT_TRUE(second.activate());
    EXPECT_EQ(second.getFilePerm(), FileText::PermBusy);
    EXPECT_EQ(second.nLines(), 2) << "read read-only";
    addLine(second, "second");
    EXPECT_FALSE(second.store());
    EXPECT_TRUE(second.modif());
    EXPECT_EQ(readFile(f), "old\nfirst\n") << "the first editor's file";
  }
  // Killed: the preserve file stays, the lock goes with the process.
  kill(first);
  EXPECT_TRUE(exists(pres));
  EXPECT_EQ(readFile(pres), "data.txt\t2\nold\nfirst\n");
  FileText third(String(f.c_str()), false);
  ASSERT_TRUE(third.activate());
  EXPECT_EQ(third.getFilePerm(), FileText::PermLocked);
  ::unlink(pres.c_str());
}

TEST_F(FileTextTest, TheLockOutlivesAStore) {
  std::string f = tmp.write("data.txt", "a\n");
  FileText t(String(f.c_str()), false);
  ASSERT_TRUE(t.activate());
  ASSERT_EQ(t.getFilePerm(), FileText::PermLocked);
  addLine(t, "b");
  ASSERT_TRUE(t.store());
  EXPECT_FALSE(t.modif());
  EXPECT_EQ(readFile(f), "a\nb\n");
  zftest::RunResult r = zftest::runInChild([&] {
    FileText other(String(f.c_str()), false);
    other.activate();
    ZF_CHILD_CHECK(other.getFilePerm() == FileText::PermBusy);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// A store puts a new file at the name; another editor, in another process,
// is refused while this one has the file open, before and after the store,
// and gets the file once this editor is gone.
TEST_F(FileTextTest, AnotherEditorIsRefusedBeforeAndAfterAStore) {
  std::string f = tmp.write("data.txt", "old\n");
  std::string go = tmp.file("go");
  zftest::ChildRun first = zftest::startChild([&]() -> int {
    auto say = [](char const* s) { return ::write(1, s, std::strlen(s)) > 0; };
    FileText t(String(f.c_str()), false);
    t.activate();
    say(t.getFilePerm() == FileText::PermLocked ? "open\n" : "busy\n");
    while (!exists(go)) ::usleep(10000);
    addLine(t, "saved");
    say(t.store() ? "stored\n" : "failed\n");
    for (;;) ::pause();
  });
  ASSERT_EQ(first.readLine(), "open");
  struct stat before;
  ASSERT_EQ(::stat(f.c_str(), &before), 0);
  auto second = [&](int32_t perm, char const* content) {
    zftest::RunResult r = zftest::runInChild([&] {
      FileText other(String(f.c_str()), false);
      other.activate();
      ZF_CHILD_CHECK(other.getFilePerm() == perm);
      ZF_CHILD_CHECK(readFile(f) == content);
      addLine(other, "second");
      ZF_CHILD_CHECK(other.store() == (perm == FileText::PermLocked));
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
  };
  second(FileText::PermBusy, "old\n");
  tmp.write("go", "");
  ASSERT_EQ(first.readLine(), "stored");
  EXPECT_EQ(readFile(f), "old\nsaved\n");
  struct stat after;
  ASSERT_EQ(::stat(f.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino) << "a new file took the name";
  second(FileText::PermBusy, "old\nsaved\n");
  first.stop();
  second(FileText::PermLocked, "old\nsaved\n");
  EXPECT_EQ(readFile(f), "old\nsaved\nsecond\n");
}

// An editor that opened the file just before another one stored it, and
// locks it just after, has locked a file that is no longer at the name: it
// opens the file now there and meets the other editor's lock.
TEST_F(FileTextTest, AnEditorThatOpenedTheReplacedFileMeetsTheLockOfTheNewOne) {
  std::string f = tmp.write("data.txt", "old\n");
  FileText first(String(f.c_str()), false);
  ASSERT_TRUE(first.activate());
  addLine(first, "saved");
  // The first open of the data file for writing by the second editor lets
  // the first one store right after it.
  static FileText* storing;
  static std::string dataFile;
  static int stored;
  storing = &first;
  dataFile = f;
  stored = -1;
  FileOps ops = systemFileOps();
  ops.open = [](char const* path, int flags, mode_t mode) -> int {
    int fd = ::open(path, flags, mode);
    if (storing && dataFile == path && (flags & O_ACCMODE) == O_RDWR) {
      FileText* t = storing;
      storing = nullptr;
      stored = t->store();
    }
    return fd;
  };
  FileOps const* previous = setFileOps(&ops);
  FileText second(String(f.c_str()), false);
  ASSERT_TRUE(second.activate());
  setFileOps(previous);
  EXPECT_EQ(stored, 1);
  EXPECT_EQ(second.getFilePerm(), FileText::PermBusy);
  EXPECT_EQ(second.nLines(), 2) << "the file at the name, read-only";
  EXPECT_FALSE(second.store());
  EXPECT_EQ(readFile(f), "old\nsaved\n");
}

TEST_F(FileTextTest, NewFileLeavesNoDataFileUnlessStored) {
  struct {
    bool store;
    bool kept;
  } cases[] = {{false, false}, {true, true}};
  for (auto const& c : cases) {
    std::string f = tmp.file("new.txt");
    ::unlink(f.c_str());
    FileText t(String(f.c_str()), false);
    ASSERT_TRUE(t.activate());
    EXPECT_EQ(t.getFilePerm(), FileText::PermLocked);
    std::string pres = str(t.getPreserveName());
    struct stat st;
    ASSERT_EQ(::stat(pres.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "preserve file mode";
    addLine(t, "x");
    if (c.store) {
      ASSERT_TRUE(t.store());
    }
    t.deActivate();
    EXPECT_EQ(exists(f), c.kept) << c.store;
    EXPECT_FALSE(exists(pres)) << "the preserve file goes with deactivation";
  }
}

TEST_F(FileTextTest, PreserveFileFormAndRestoring) {
  ::mkdir(tmp.file("src").c_str(), 0777);
  std::string body;
  for (int i = 1; i <= 11; ++i) body += "line " + std::to_string(i) + "\n";
  tmp.write("src/a.txt", body);
  pid_t ed = editor("src/a.txt", "\tnew", false, tmp.file("ready"));
  std::string pres = readFile(tmp.file("ready"));
  ASSERT_EQ(pres.find("FAILED"), std::string::npos);
  kill(ed);
  std::string saved = readFile(pres);
  EXPECT_EQ(saved.substr(0, 9), "a.txt\t12\n");
  EXPECT_NE(saved.find("\x1f\x1f\x1f\tnew\n"), std::string::npos) << "fill bytes kept";
  FileText r(String(pres.c_str()), true);
  EXPECT_EQ(str(r.textName()), pres);
  ASSERT_TRUE(r.activate());
  EXPECT_EQ(str(r.getTextName()), "a.txt");
  EXPECT_EQ(r.nLines(), 12);
  EXPECT_EQ(str(r.last()), "\x1f\x1f\x1f\tnew");
  ASSERT_TRUE(r.store());
  EXPECT_EQ(readFile(tmp.file("a.txt")), body + "\tnew\n") << "stored as a.txt in the working directory";
  r.deActivate();
  EXPECT_FALSE(exists(pres));
}

TEST_F(FileTextTest, DamagedPreserveFilesRestoreWithinTheWorkingDirectory) {
  struct {
    std::string content;
    char const* name;
    long lines;
  } cases[] = {
      {"", "", 0},
      {"no header line", "no header line", 0},
      {"b.txt\t-5\nx\n", "b.txt", 0},
      {"b.txt\t99999999999999999999999\nx\ny", "b.txt", 2},
      {"b.txt\t5\nonly\n", "b.txt", 1},
      {"../../up/c.txt\t1\n\x1f\x1f\x1fx\t\x1b[1\n", "c.txt", 1},
      {"b.txt\t1\n" + std::string(70000, 'z') + "\n", "b.txt", 1},
  };
  for (auto const& c : cases) {
    std::string pres = tmp.write("pres/damaged", c.content);
    FileText r(String(pres.c_str()), true);
    ASSERT_TRUE(r.activate()) << c.content.substr(0, 40);
    EXPECT_EQ(str(r.getTextName()), c.name) << c.content.substr(0, 40);
    EXPECT_EQ(r.nLines(), c.lines) << c.content.substr(0, 40);
    if (r.getFilePerm() == FileText::PermLocked) {
      // A line cut on reading is never written shorter.
      EXPECT_EQ(r.store(), r.cutLine() == 0) << c.content.substr(0, 40);
    }
    r.deActivate();
    EXPECT_FALSE(exists(pres));
  }
  EXPECT_FALSE(exists(tmp.file("../up/c.txt")));
  EXPECT_TRUE(exists(tmp.file("c.txt"))) << "the header's last component, in the working directory";
}

// Work left behind: a preserve file no editor holds, whose lines differ
// from its file's, is found with the file its path file names; one an
// editor holds is not, nor an empty one without its path file (an editor
// has just made it); one that keeps nothing the file lacks (the file's own
// lines after a store) is removed on the way. Taken back, its
// lines are the file's text, modified, and it goes.
TEST_F(FileTextTest, WorkLeftBehindIsFoundAndTakenBack) {
  std::string f = tmp.write("data.txt", "old\n");
  pid_t changed = editor(f, "new", false, tmp.file("ready1"));
  std::string changedPres = readFile(tmp.file("ready1"));
  kill(changed);
  std::string g = tmp.write("same.txt", "same\n");
  pid_t stored = editor(g, "more", true, tmp.file("ready2"));
  std::string storedPres = readFile(tmp.file("ready2"));
  kill(stored);
  std::string h = tmp.write("busy.txt", "b\n");
  pid_t busy = editor(h, "x", false, tmp.file("ready3"));
  std::string busyPres = readFile(tmp.file("ready3"));
  std::string const dir = tmp.file("pres");
  // An editor starting at this moment: its preserve file made, not yet
  // locked, nor its path file written.
  std::string const starting = tmp.write("pres/fileAbC123", "");
  std::vector<FileText::LeftBehind> left = FileText::leftBehind();
  EXPECT_TRUE(exists(starting)) << "an editor's new preserve file was taken for one left behind";
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(str(left[0].preserve), changedPres);
  EXPECT_EQ(str(left[0].data), f);
  EXPECT_EQ(left[0].lines, 2);
  EXPECT_FALSE(exists(storedPres)) << "it kept nothing the file lacks";
  EXPECT_TRUE(exists(busyPres)) << "its editor is at work";
  FileText t(String(f.c_str()), false);
  ASSERT_TRUE(t.activate());
  ASSERT_TRUE(t.takePreserved(left[0].preserve));
  EXPECT_EQ(t.nLines(), 2);
  EXPECT_TRUE(t.modif());
  EXPECT_FALSE(exists(changedPres));
  ASSERT_TRUE(t.store());
  EXPECT_EQ(readFile(f), "old\nnew\n");
  t.deActivate();
  kill(busy);
}

// The preserve file is written while the text changes (once per change,
// not again for none), and a hangup keeps it when the text's files go.
TEST_F(FileTextTest, ThePreserveFileFollowsTheChangesAndAHangupKeepsIt) {
  std::string f = tmp.write("data.txt", "a\n");
  FileText t(String(f.c_str()), false);
  ASSERT_TRUE(t.activate());
  std::string pres = str(t.getPreserveName());
  EXPECT_FALSE(t.preserveIfChanged()) << "not modified";
  addLine(t, "b");
  EXPECT_TRUE(t.preserveIfChanged());
  EXPECT_FALSE(t.preserveIfChanged()) << "no change since";
  EXPECT_EQ(readFile(pres), "data.txt\t2\na\nb\n");
  addLine(t, "c");
  EXPECT_TRUE(t.preserveIfChanged());
  EXPECT_EQ(readFile(pres), "data.txt\t3\na\nb\nc\n");
  t.keepPreserve();
  t.deActivate();
  EXPECT_EQ(readFile(pres), "data.txt\t3\na\nb\nc\n");
  EXPECT_EQ(readFile(f), "a\n");
  std::vector<FileText::LeftBehind> left = FileText::leftBehind();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(str(left[0].data), f);
  FileText::discard(left[0].preserve);
  EXPECT_TRUE(FileText::leftBehind().empty());
}

TEST_F(FileTextTest, FailedWriteKeepsTheOldFileAndTheText) {
  std::string f = tmp.write("data.txt", "old\n");
  FileText t(String(f.c_str()), false);
  {
    zftest::FaultFs fs;  // sees the data file opened
    ASSERT_TRUE(t.activate());
    addLine(t, "new");
    fs.failWrite(1, ENOSPC, "data.txt");
    EXPECT_FALSE(t.store());
  }
  EXPECT_EQ(t.errNo(), ENOSPC);
  EXPECT_TRUE(t.modif());
  EXPECT_EQ(readFile(f), "old\n");
  EXPECT_TRUE(t.store()) << "once the disk has room";
  EXPECT_EQ(readFile(f), "old\nnew\n");
}

TEST_F(FileTextTest, ReadOnlyFileIsNeverWritten) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes any file";
  std::string f = tmp.write("data.txt", "keep\n");
  ::chmod(f.c_str(), 0444);
  FileText t(String(f.c_str()), false);
  ASSERT_TRUE(t.activate());
  EXPECT_EQ(t.getFilePerm(), FileText::PermReadOnly);
  EXPECT_EQ(t.nLines(), 1);
  addLine(t, "more");
  EXPECT_FALSE(t.store());
  EXPECT_EQ(readFile(f), "keep\n");
}

TEST_F(FileTextTest, AdministeredTextHasNoFiles) {
  tmp.write("bin/checkout", "#!/bin/sh\necho from the store\n");
  ASSERT_EQ(::chmod(tmp.file("bin/checkout").c_str(), 0755), 0);
  zftest::ScopedEnv path("PATH", tmp.file("bin") + ":/usr/bin:/bin");
  std::string f = tmp.file("adm.txt");
  FileText t(String(f.c_str()), false);
  EXPECT_TRUE(t.isType(TextAdmin));
  EXPECT_TRUE(t.getPreserveName().isNull());
  EXPECT_EQ(str(t.first()), "from the store");
  EXPECT_FALSE(t.activate());
  EXPECT_FALSE(t.store()) << "never locked, never written";
  EXPECT_FALSE(exists(f));
}

TEST_F(FileTextTest, AddPathResolvesAgainstTheWorkingDirectory) {
  struct {
    char const* name;
    char const* path;
  } cases[] = {{"f.txt", "/home/u/f.txt"}, {"x/../y/f.txt", "/home/u/y/f.txt"}, {"/abs/f", "/abs/f"}};
  FileText::setCwd(String("/home/u"));
  for (auto const& c : cases) {
    FileText t(String(c.name), false);
    t.addPath();
    EXPECT_EQ(str(t.getTextName()), c.path) << c.name;
  }
}

}  // namespace
