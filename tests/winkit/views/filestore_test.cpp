// Storing a user's file: an editor killed at each write, sync, rename and
// removal of its store leaves the file wholly old or wholly new (where the
// file must be written in place, a whole copy of the new text beside it);
// symbolic links stay links, hard links stay linked, mode, owner and
// extended attributes stay; a directory or an owner that forbids the rename
// falls back to the write in place; the order that makes the store durable;
// and a failed write in place that keeps the copy and says where.
#include <winkit/EditText.h>
#include <winkit/FileText.h>

#include <zfound/FileOps.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <dirent.h>
#include <functional>
#include <string>
#include <vector>

#include "ChildRun.h"
#include "FaultFs.h"
#include "OwnTmpDir.h"
#include "TestSupport.h"

namespace {

using zftest::readFile;
using zftest::TempDir;

std::string str(String const& s) { return s.isNull() ? std::string() : std::string(toCharPtr(s), size_t(s.length())); }

constexpr uid_t kNobody = 65534;

std::string const kOld = "old line one\nold line two\nold line three\n";
// One longer and one shorter than the old text, so that a write in place
// stopped anywhere leaves bytes of both.
std::string const kNewLonger = "NEW LINE ONE\nNEW LINE TWO\nNEW LINE THREE\nNEW LINE FOUR\n";
std::string const kNewShorter = "NEW\n";

// A seam table for a forked editor: the nth write, sync, truncation, rename
// or removal from its installation kills the process with SIGKILL; a write
// first puts half of its bytes down.
struct KillAt {
  static int n, seen;
  static bool due() { return ++seen == n; }
  static ssize_t write(int fd, void const* b, size_t len) {
    if (due()) {
      (void)!::write(fd, b, len / 2);
      ::raise(SIGKILL);
    }
    return ::write(fd, b, len);
  }
  static ssize_t pwrite(int fd, void const* b, size_t len, off_t off) {
    if (due()) {
      (void)!::pwrite(fd, b, len / 2, off);
      ::raise(SIGKILL);
    }
    return ::pwrite(fd, b, len, off);
  }
  static int fsync(int fd) {
    if (due()) ::raise(SIGKILL);
    return ::fsync(fd);
  }
  static int ftruncate(int fd, off_t len) {
    if (due()) ::raise(SIGKILL);
    return ::ftruncate(fd, len);
  }
  static int rename(char const* from, char const* to) {
    if (due()) ::raise(SIGKILL);
    return ::rename(from, to);
  }
  static int unlink(char const* path) {
    if (due()) ::raise(SIGKILL);
    return ::unlink(path);
  }
  static FileOps const* table() {
    static FileOps ops = [] {
      FileOps o = systemFileOps();
      o.write = write;
      o.pwrite = pwrite;
      o.fsync = fsync;
      o.ftruncate = ftruncate;
      o.rename = rename;
      o.unlink = unlink;
      return o;
    }();
    seen = 0;
    return &ops;
  }
};
int KillAt::n = 0;
int KillAt::seen = 0;

// The names in `dir` that hold `part`.
std::vector<std::string> namesWith(std::string const& dir, std::string const& part) {
  std::vector<std::string> out;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d))
      if (std::string(e->d_name).find(part) != std::string::npos) out.push_back(dir + "/" + e->d_name);
    ::closedir(d);
  }
  return out;
}

// A preserve file is empty (never stored) or whole: its header's count of
// lines and exactly that many lines.
bool wholePreserve(std::string const& p) {
  std::string all = readFile(p);
  if (all.empty()) return true;
  size_t tab = all.find('\t'), nl = all.find('\n');
  if (tab == std::string::npos || nl == std::string::npos || tab > nl) return false;
  long count = std::stol(all.substr(tab + 1, nl - tab - 1));
  long lines = 0;
  for (size_t i = nl + 1; i < all.size(); ++i) lines += all[i] == '\n';
  return lines == count && all.back() == '\n';
}

// Where the user's file is and what the store must keep of it.
struct Case {
  std::string edit;  // the name the editor opens
  std::string file;  // the file it stands for
  bool asNobody = false;
  bool inPlace = false;  // the store must write in place (a copy beside it first)
};

class FileStore : public ::testing::Test {
protected:
  void SetUp() override { zftest::startUpOnce("filestoretests-1.0"); }

  // Writes "f.txt" of the old text with a second name, "other.txt", so
  // that a store writes it in place; `f` is its path.
  static void linkedFile(TempDir& tmp, std::string& f) {
    f = tmp.write("f.txt", kOld);
    ASSERT_EQ(::link(f.c_str(), tmp.file("other.txt").c_str()), 0);
  }

  // Reads the text, adds the line "more" and marks it changed.
  static void addMore(EditableText& t) {
    t.activate();
    t.add(String("more"));
    t.setModif();
  }

  // Runs an editor of setup.edit in a child killed at the 1st, 2nd, ...
  // step of its store until one store runs to its end; after each kill the
  // file must be old or new (or a whole copy of the new text must exist),
  // and `check` looks at what the finished store left.
  void killAtEachStep(std::function<Case(TempDir&)> const& make, std::string const& newText, bool fileText,
                      std::function<void(TempDir&, Case const&)> const& check) {
    int kills = 0;
    for (int n = 1; n < 100; ++n) {
      TempDir tmp;
      ::chmod(tmp.path().c_str(), 0755);
      std::string pres = tmp.file("pres");
      ::mkdir(pres.c_str(), 0777);
      ::chmod(pres.c_str(), 01777);
      Case s = make(tmp);
      int status = zftest::statusOfChild([&]() -> int {
        if (s.asNobody && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) return 4;
        FileText::setPreserveDir(String(pres.c_str()));
        std::unique_ptr<EditableText> t;
        if (fileText)
          t = std::make_unique<FileText>(String(s.edit.c_str()), false);
        else
          t = std::make_unique<EditableText>(String(s.edit.c_str()));
        t->activate();
        if (fileText && static_cast<FileText*>(t.get())->getFilePerm() != FileText::PermLocked) return 5;
        t->delAll();
        size_t from = 0;
        for (size_t nl; (nl = newText.find('\n', from)) != std::string::npos; from = nl + 1)
          t->add(String(newText.substr(from, nl - from).c_str()));
        t->setModif();
        KillAt::n = n;
        setFileOps(KillAt::table());
        bool ok = t->store();
        setFileOps(nullptr);
        return ok ? 0 : 3;
      });
      std::string got = readFile(s.file);
      SCOPED_TRACE("killed at step " + std::to_string(n));
      if (status == 0) {
        EXPECT_EQ(got, newText);
        EXPECT_TRUE(namesWith(s.file.substr(0, s.file.rfind('/')), ".new").empty()) << "no file left beside it";
        EXPECT_TRUE(namesWith(pres, ".new").empty()) << "no copy left";
        check(tmp, s);
        EXPECT_GT(kills, 2);
        return;
      }
      ASSERT_EQ(status, 128 + SIGKILL);
      ++kills;
      if (got != kOld && got != newText) {
        EXPECT_TRUE(s.inPlace) << "a file stored by a rename is never mixed: " << got;
        bool copied = false;
        for (std::string const& c : namesWith(s.file.substr(0, s.file.rfind('/')), ".new"))
          copied = copied || readFile(c) == newText;
        for (std::string const& c : namesWith(pres, ".new")) copied = copied || readFile(c) == newText;
        EXPECT_TRUE(copied) << "a whole copy of the new text while the file is mixed";
      }
      for (std::string const& p : namesWith(pres, "file")) {
        if (p.find(".new") == std::string::npos) {
          EXPECT_TRUE(wholePreserve(p)) << readFile(p);
        }
      }
    }
    FAIL() << "the store never ran to its end";
  }
};

TEST_F(FileStore, KilledAtEachStepTheFileIsWhollyOldOrNew) {
  struct {
    char const* what;
    bool fileText;
    std::string const* text;
  } const cases[] = {
      {"file text, longer", true, &kNewLonger},
      {"file text, shorter", true, &kNewShorter},
      {"editable text", false, &kNewLonger},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    bool root = ::geteuid() == 0;
    killAtEachStep(
        [&](TempDir& tmp) {
          Case s;
          s.edit = s.file = tmp.write("f.txt", kOld);
          ::chmod(s.file.c_str(), 0640);
          if (root) (void)!::chown(s.file.c_str(), kNobody, kNobody);
          return s;
        },
        *c.text, c.fileText,
        [&](TempDir&, Case const& s) {
          struct stat st;
          ASSERT_EQ(::stat(s.file.c_str(), &st), 0);
          EXPECT_EQ(st.st_mode & 07777, 0640u) << "mode kept";
          if (root) {
            EXPECT_EQ(st.st_uid, kNobody) << "owner kept";
            EXPECT_EQ(st.st_gid, kNobody) << "group kept";
          }
        });
  }
}

// A link stays a link and its target takes the new text; hard links stay
// one file (written in place, after a copy).
TEST_F(FileStore, LinksStayLinks) {
  killAtEachStep(
      [](TempDir& tmp) {
        Case s;
        s.file = tmp.write("real/f.txt", kOld);
        ::mkdir(tmp.file("work").c_str(), 0755);
        s.edit = tmp.file("work/link.txt");
        EXPECT_EQ(::symlink("../real/f.txt", s.edit.c_str()), 0);
        return s;
      },
      kNewLonger, true,
      [](TempDir&, Case const& s) {
        struct stat st;
        ASSERT_EQ(::lstat(s.edit.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        char to[256] = {};
        EXPECT_GT(::readlink(s.edit.c_str(), to, sizeof to - 1), 0);
        EXPECT_STREQ(to, "../real/f.txt");
      });
  ino_t before = 0;
  killAtEachStep(
      [&before](TempDir& tmp) {
        Case s;
        s.edit = s.file = tmp.write("f.txt", kOld);
        EXPECT_EQ(::link(s.file.c_str(), tmp.file("other.txt").c_str()), 0);
        struct stat st;
        ::stat(s.file.c_str(), &st);
        before = st.st_ino;
        s.inPlace = true;
        return s;
      },
      kNewShorter, true,
      [&before](TempDir& tmp, Case const& s) {
        struct stat st;
        ASSERT_EQ(::stat(s.file.c_str(), &st), 0);
        EXPECT_EQ(st.st_nlink, 2u);
        EXPECT_EQ(st.st_ino, before);
        EXPECT_EQ(readFile(tmp.file("other.txt")), kNewShorter);
      });
  // A dangling link makes its target.
  TempDir tmp;
  std::string link = tmp.file("dangling.txt");
  ASSERT_EQ(::symlink("made.txt", link.c_str()), 0);
  EditableText t{String(link.c_str())};
  t.activate();
  t.add(String("x"));
  ASSERT_TRUE(t.store());
  EXPECT_EQ(readFile(tmp.file("made.txt")), "x\n");
  struct stat st;
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// A user who may write the file but not its directory, or who cannot give a
// new file the old one's owner: the file is written in place, after a whole
// copy in the spare directory or beside it.
TEST_F(FileStore, DirectoryOrOwnerThatForbidsARenameWritesInPlace) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  for (bool dirWritable : {false, true}) {
    SCOPED_TRACE(dirWritable ? "root's file in an open directory" : "a directory the user cannot write");
    killAtEachStep(
        [dirWritable](TempDir& tmp) {
          Case s;
          s.edit = s.file = tmp.write("d/f.txt", kOld);
          ::chmod(tmp.file("d").c_str(), dirWritable ? 0777 : 0755);
          ::chmod(s.file.c_str(), 0666);
          s.asNobody = true;
          s.inPlace = true;
          return s;
        },
        kNewLonger, true,
        [](TempDir&, Case const& s) {
          struct stat st;
          ASSERT_EQ(::stat(s.file.c_str(), &st), 0);
          EXPECT_EQ(st.st_uid, 0u) << "still root's";
          EXPECT_EQ(st.st_mode & 07777, 0666u);
        });
  }
}

TEST_F(FileStore, ExtendedAttributesStay) {
  TempDir tmp;
  std::string f = tmp.write("f.txt", kOld);
  if (::setxattr(f.c_str(), "user.note", "kept", 4, 0) != 0) GTEST_SKIP() << "no user attributes here";
  EditableText t{String(f.c_str())};
  t.activate();
  t.add(String("more"));
  ASSERT_TRUE(t.store());
  EXPECT_EQ(readFile(f), kOld + "more\n");
  char value[16] = {};
  EXPECT_EQ(::getxattr(f.c_str(), "user.note", value, sizeof value), 4);
  EXPECT_STREQ(value, "kept");
}

// The new file is synced before it takes the name and the directory after,
// so a power loss right after the store finds the new text; a rename that
// fails leaves the old file and nothing beside it.
TEST_F(FileStore, DurableOrderAndAFailedRename) {
  TempDir tmp;
  std::string f = tmp.write("f.txt", kOld);
  EditableText t{String(f.c_str())};
  addMore(t);
  {
    zftest::FaultFs fs;
    fs.failRename(1, EIO);
    EXPECT_FALSE(t.store());
    EXPECT_EQ(t.errNo(), EIO);
    EXPECT_TRUE(t.modif());
    EXPECT_TRUE(t.keptCopy().isNull());
  }
  EXPECT_EQ(readFile(f), kOld);
  EXPECT_TRUE(namesWith(tmp.path(), ".new").empty());
  zftest::FaultFs fs;
  ASSERT_TRUE(t.store());
  std::vector<std::string> const& ev = fs.events();
  ASSERT_EQ(ev.size(), 3u);
  std::string fresh = ev[0].substr(5);
  EXPECT_EQ(ev[0], "sync " + fresh);
  EXPECT_EQ(fresh.rfind(f + ".new", 0), 0u) << fresh;
  EXPECT_EQ(ev[1], "rename " + fresh + " " + f);
  EXPECT_EQ(ev[2], "sync " + tmp.path());
  fs.crash();
  EXPECT_EQ(readFile(f), kOld + "more\n");
}

// In place, the copy is synced and its directory too before the file is
// overwritten, and the file is synced before the copy goes: a power loss
// at any point finds a whole text, and right after the store the new one.
TEST_F(FileStore, DurableOrderInPlace) {
  TempDir tmp;
  std::string f;
  ASSERT_NO_FATAL_FAILURE(linkedFile(tmp, f));
  EditableText t{String(f.c_str())};
  addMore(t);
  zftest::FaultFs fs;
  fs.logWrites();
  ASSERT_TRUE(t.store());
  std::vector<std::string> const& ev = fs.events();
  ASSERT_FALSE(ev.empty());
  std::string copy = ev[0].substr(6);
  EXPECT_EQ(copy.rfind(f + ".new", 0), 0u) << copy;
  std::string all;
  for (std::string const& e : ev) all += e + "\n";
  EXPECT_EQ(all, "write " + copy + "\nsync " + copy + "\nsync " + tmp.path() + "\nwrite " + f + "\nwrite " + f +
                     "\nsync " + f + "\nunlink " + copy + "\n");
  fs.crash();
  EXPECT_EQ(readFile(f), kOld + "more\n");
  EXPECT_EQ(readFile(tmp.file("other.txt")), kOld + "more\n");
}

// A write in place that fails keeps the copy and names it; the next store
// that succeeds removes its own copy.
TEST_F(FileStore, FailedWriteInPlaceKeepsTheCopy) {
  TempDir tmp;
  std::string f;
  ASSERT_NO_FATAL_FAILURE(linkedFile(tmp, f));
  EditableText t{String(f.c_str())};
  addMore(t);
  {
    zftest::FaultFs fs;
    fs.failWrite(2, ENOSPC, "f.txt");  // the copy's write goes through, the file's fails
    EXPECT_FALSE(t.store());
  }
  EXPECT_EQ(t.errNo(), ENOSPC);
  EXPECT_TRUE(t.modif());
  std::string copy = str(t.keptCopy());
  EXPECT_EQ(copy.rfind(f + ".new", 0), 0u) << copy;
  EXPECT_EQ(readFile(copy), kOld + "more\n");
  EXPECT_EQ(readFile(f), kOld);
  ASSERT_TRUE(t.store());
  EXPECT_TRUE(t.keptCopy().isNull());
  EXPECT_EQ(readFile(tmp.file("other.txt")), kOld + "more\n");
  EXPECT_EQ(namesWith(tmp.path(), ".new"), std::vector<std::string>{copy}) << "only the copy of the failed store";
}

}  // namespace
