// Storing a user's file: a crash, a power loss or a kill -9 at any moment
// leaves the file at the name whole, old or new.
//
// One store goes through these states (the last column is what a crash in
// that state leaves at the name):
//
//   state        reached by                                     at the name
//   Planning     the name followed through symbolic links to    old file
//                the file it stands for (resolveLinks); that
//                file examined
//   Created      a new file made exclusively beside it          old file
//                (createBeside); given the old file's owner,
//                group, mode and extended attributes
//                (keepMetadata) before any byte goes in
//   Copied       the whole new text written to it and synced    old file
//   -- rename path: the new file keeps all the old one had --
//   Locked       the caller's locks taken on the new file       old file
//   Renamed      rename(new file, name): atomic                 new file
//   Durable      the directory synced                           new file
//   Done         the old file's descriptor closed (its locks    new file
//                go with it); the caller holds the new one
//   -- in-place path: the old file has several hard links, its directory
//      takes no new file (the copy then goes to spareDir()), or its owner,
//      group, mode or attributes cannot be kept, or the rename is refused --
//   Kept         the copy's directory synced: the copy is       old file
//                found after a crash                            (copy whole)
//   Overwriting  writeInPlace through the old file's            old, new or a
//                descriptor (the locks stay on it)              mix (copy whole)
//   Done         the write synced; the copy removed             new file
//
// Failures: in Planning, Created (apart from a directory that refuses the
// new file), Copied and Locked the new file is removed and the store fails
// with the old file untouched. A rename refused for permission (EPERM,
// EACCES, EBUSY, EXDEV) turns to the in-place path with the new file as the
// copy; any other failed rename fails as above. A failed directory sync
// after the rename fails the store, but the name is the new file and the
// caller holds it. A failed write in place keeps the copy and names it in
// the outcome. A kill leaves at most the new file (named "<name>.new<pid>_<n>")
// behind, never a damaged old one without a whole copy beside it.
//
// A name that is no regular file (a terminal, /dev/null) holds nothing to
// lose: its bytes are written straight to it.
//
// Locks: the caller's whole-file locks are on the old file's descriptor
// from before the store until Done and on the new file from Locked on, so
// another editor that opens the name at any moment meets one of them; one
// that opened the old file and finds it unlocked after Done must see that
// the name is another file now (FileText's opening does).
#include <winkit/FileStore.h>
#include <winkit/FileText.h>

#include <zfound/FileOps.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

namespace winkit_store {

namespace {

// Follows symbolic links from `path` to the name that is no link (which
// may not exist yet: a dangling link's target is made). False with errno.
bool resolveLinks(std::string& path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
    if (!S_ISLNK(st.st_mode)) return true;
    std::vector<char> buf(PATH_MAX);
    ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0) return false;
    if (n == 0 || size_t(n) >= buf.size()) {
      errno = n == 0 ? ENOENT : ENAMETOOLONG;
      return false;
    }
    std::string to(buf.data(), size_t(n));
    path = to[0] == '/' ? to : directoryOf(path) + "/" + to;
  }
  errno = ELOOP;
  return false;
}

// Gives `fd` the extended attributes of the file `from` (access lists
// among them); false when one cannot be read or set.
bool copyAttributes(std::string const& from, int fd) {
  ssize_t n = ::listxattr(from.c_str(), nullptr, 0);
  if (n <= 0) return n == 0 || errno == ENOTSUP;
  std::vector<char> names(static_cast<size_t>(n));
  n = ::listxattr(from.c_str(), names.data(), names.size());
  if (n < 0) return false;
  for (size_t i = 0; i < size_t(n); i += std::strlen(names.data() + i) + 1) {
    char const* key = names.data() + i;
    ssize_t len = ::getxattr(from.c_str(), key, nullptr, 0);
    if (len < 0) return false;
    std::vector<char> value(size_t(len) + 1);
    len = ::getxattr(from.c_str(), key, value.data(), value.size());
    if (len < 0 || ::fsetxattr(fd, key, value.data(), size_t(len), 0) != 0) return false;
  }
  return true;
}

// Gives the new file `fd` what the old file `old` (examined as `st`) has:
// owner and group, mode, extended attributes. False when one cannot be kept.
bool keepMetadata(int fd, std::string const& old, struct stat const& st) {
  struct stat now;
  if (::fstat(fd, &now) != 0) return false;
  if ((now.st_uid != st.st_uid || now.st_gid != st.st_gid) && ::fchown(fd, st.st_uid, st.st_gid) != 0) return false;
  if (::fchmod(fd, st.st_mode & 07777) != 0) return false;
  return copyAttributes(old, fd);
}

// A rename refused for what the file or directory allows, not for a fault
// of the disk: the in-place path may still store.
bool renameRefused(int err) { return err == EPERM || err == EACCES || err == EBUSY || err == EXDEV; }

int errOr(int fallback) { return errno != 0 ? errno : fallback; }

// Writes the bytes through `held` when given, else through a descriptor of
// its own; 0 or the errno.
int writeThrough(std::string const& path, std::string const& bytes, int* held) {
  FileOps const& ops = fileOps();
  bool own = !held || *held < 0;
  int fd = own ? ops.open(path.c_str(), O_WRONLY | O_CLOEXEC, 0) : *held;
  if (fd < 0) return errOr(EIO);
  int err = writeInPlace(fd, bytes) ? 0 : errOr(EIO);
  if (own && ops.close(fd) != 0 && err == 0) err = errOr(EIO);
  return err;
}

}  // namespace

std::string spareDir() {
  String const& dir = FileText::getPreserveDir();
  return dir.isNull() ? std::string("/tmp") : std::string(toCharPtr(dir), size_t(dir.length()));
}

bool writeInPlace(int fd, std::string const& bytes) {
  FileOps const& ops = fileOps();
  if (!bytes.empty()) {
    // The size stays: a failed write must not leave the file longer.
    if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes.size())) != 0 &&
        (errno == ENOSPC || errno == EFBIG || errno == EIO || errno == EDQUOT))
      return false;
  }
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ops.pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += size_t(n);
  }
  // A device (a terminal, /dev/null) has no length to cut and nothing to sync.
  struct stat st;
  bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (regular && ops.ftruncate(fd, static_cast<off_t>(bytes.size())) != 0) return false;
  return ops.fsync(fd) == 0 || (!regular && errno == EINVAL);
}

Outcome storeFile(std::string const& name, std::string const& bytes, int* held, TakeLocks const& takeLocks) {
  FileOps const& ops = fileOps();
  Outcome out;
  auto failed = [&out](int err) {
    out.err = err != 0 ? err : EIO;
    return out;
  };
  if (name.empty()) return failed(ENOENT);

  // Planning.
  std::string path = name;
  if (!resolveLinks(path)) return failed(errno);
  struct stat st;
  bool exists = ::stat(path.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) return failed(errno);
  if (exists && !S_ISREG(st.st_mode)) {
    out.err = writeThrough(path, bytes, held);
    return out;
  }

  // Created: beside the file, or, for an existing file whose directory takes
  // no new one, a copy in the spare directory.
  std::string fresh;
  int fd = createBeside(path.c_str(), fresh);
  bool beside = fd >= 0;
  if (fd < 0 && exists && (errno == EACCES || errno == EPERM))
    fd = createBeside((spareDir() + "/" + baseNameOf(path)).c_str(), fresh);
  if (fd < 0) return failed(errno);
  bool renamable = beside && (!exists || (st.st_nlink == 1 && keepMetadata(fd, path, st)));
  // A copy is never open to more readers than the file.
  if (!renamable) ::fchmod(fd, (st.st_mode & 0777) | S_IRUSR | S_IWUSR);
  auto drop = [&](int err) {
    ops.close(fd);
    ops.unlink(fresh.c_str());
    return failed(err);
  };

  // Copied.
  if (!writeAll(fd, bytes.data(), bytes.size()) || ops.fsync(fd) != 0) return drop(errOr(EIO));

  if (renamable) {
    // Locked.
    if (held && takeLocks && !takeLocks(fd)) return drop(errOr(EAGAIN));
    // Renamed, Durable, Done.
    if (ops.rename(fresh.c_str(), path.c_str()) == 0) {
      int err = syncDirectory(directoryOf(path).c_str()) ? 0 : errOr(EIO);
      if (held) {
        if (*held >= 0) ops.close(*held);
        *held = fd;
      } else {
        ops.close(fd);
      }
      out.err = err;
      return out;
    }
    if (!renameRefused(errno)) return drop(errOr(EIO));
  }

  // Kept, Overwriting, Done.
  ops.close(fd);
  if (!syncDirectory(directoryOf(fresh).c_str())) {
    int err = errOr(EIO);
    ops.unlink(fresh.c_str());
    return failed(err);
  }
  int err = writeThrough(path, bytes, held);
  if (err != 0) {
    out.copy = fresh;
    return failed(err);
  }
  ops.unlink(fresh.c_str());
  return out;
}

}  // namespace winkit_store
