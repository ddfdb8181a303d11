// The durable-I/O seam's production table (the plain system calls) and the
// pointer to the table in force.
#include <zfound/FileOps.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// open takes a variable argument list, so this wrapper gives the table an entry with one fixed
// three-argument signature.
int sysOpen(char const* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int sysRename(char const* from, char const* to) { return std::rename(from, to); }

// The entries are positional and must follow the field order of FileOps: open, close, pread,
// pwrite, write, fsync, ftruncate, rename, unlink.
FileOps const kSystemOps = {
    sysOpen, ::close, ::pread, ::pwrite, ::write, ::fsync, ::ftruncate, sysRename, ::unlink,
};

}  // namespace

namespace zf_detail {
// The table in force. It starts at the system table, and setFileOps changes it.
FileOps const* fileOps = &kSystemOps;
}

FileOps const& systemFileOps() { return kSystemOps; }

// A null argument puts the system table back. The previous pointer is returned so that the caller
// can restore it later.
FileOps const* setFileOps(FileOps const* ops) {
  FileOps const* previous = zf_detail::fileOps;
  zf_detail::fileOps = ops ? ops : &kSystemOps;
  return previous;
}

// Syncing the directory makes a rename or creation inside it durable. The errno from fsync is kept
// across close, so a false result carries the fsync cause.
bool syncDirectory(char const* dir) {
  int fd = fileOps().open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = fileOps().fsync(fd) == 0;
  int err = errno;
  fileOps().close(fd);
  errno = err;
  return ok;
}

// Handles partial writes: with 10 bytes and a first write of 4, the next write starts 4 bytes in
// with 6 left. EINTR retries, and a zero-byte write is reported as ENOSPC so the loop cannot spin.
bool writeAll(int fd, void const* buffer, size_t length) {
  char const* p = static_cast<char const*>(buffer);
  while (length > 0) {
    ssize_t n = fileOps().write(fd, p, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    p += n;
    length -= size_t(n);
  }
  return true;
}

// "a/b" gives "a", "/x" gives "/", and a name with no slash gives ".".
std::string directoryOf(std::string const& path) {
  size_t const slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseNameOf(std::string const& path) {
  size_t const slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Each name is the path plus ".new", the process id, "_" and a counter kept across calls, and
// O_EXCL never opens an existing file. Only EEXIST moves on to another name, for up to 100 tries;
// any other failure returns -1 with open's errno.
int createBeside(char const* path, std::string& name) {
  static uint32_t counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = std::string(path) + ".new" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
    int fd = fileOps().open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// True when only the owner can write the directory, or when the sticky bit is set: 0777 gives
// false, while 01777 and 0755 give true.
bool closedDirectory(char const* dir) {
  struct stat st {};
  if (::stat(dir, &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX) != 0;
}

// Opens a regular file only if its directory passes closedDirectory, and reports the outcome
// through how.
int openKeptFile(char const* path, int flags, bool create, KeptOpen& how, mode_t mode) {
  struct stat st {};
  std::string const dir = directoryOf(path);
  if (::stat(dir.c_str(), &st) != 0) {
    how = KeptOpen::Failed;
    return -1;
  }
  if (!closedDirectory(dir.c_str())) {
    how = KeptOpen::OpenDirectory;
    errno = EPERM;
    return -1;
  }
  // Non-blocking, so that a pipe at the name holds nothing up; the flag is
  // taken off once the file passed.
  int const base = (flags & ~(O_TRUNC | O_CREAT | O_EXCL)) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  int fd = fileOps().open(path, base, 0);
  how = KeptOpen::Opened;
  if (fd < 0 && errno == ENOENT && create) {
    fd = fileOps().open(path, base | O_CREAT | O_EXCL, mode);
    how = KeptOpen::Created;
    // Made meanwhile: a link, or a file that is looked at as any other.
    if (fd < 0 && errno == EEXIST) {
      fd = fileOps().open(path, base, 0);
      how = KeptOpen::Opened;
    }
  }
  if (fd < 0) {
    int const err = errno;
    how = err == ELOOP ? KeptOpen::Link : KeptOpen::Failed;
    // A directory, say: the open fails for it before it is looked at.
    if (how == KeptOpen::Failed && ::lstat(path, &st) == 0 && !S_ISREG(st.st_mode))
      how = S_ISLNK(st.st_mode) ? KeptOpen::Link : KeptOpen::NotRegular;
    errno = err;
    return -1;
  }
  // fstat checks the object actually opened, so a name swapped after the open cannot pass the
  // regular-file check.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    fileOps().close(fd);
    how = KeptOpen::NotRegular;
    errno = EINVAL;
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // Truncation waits until after the type check, so a non-regular file is never cut. A created
  // file is already empty.
  if ((flags & O_TRUNC) != 0 && how == KeptOpen::Opened && fileOps().ftruncate(fd, 0) != 0) {
    int const err = errno;
    fileOps().close(fd);
    how = KeptOpen::Failed;
    errno = err;
    return -1;
  }
  return fd;
}

// Any earlier staged file is dropped first. If fdopen fails, the descriptor is closed and the
// staged name is removed, with errno kept.
FILE* StagedFile::open() {
  discard();
  int const fd = createBeside(path_.c_str(), staged_);
  if (fd < 0) {
    staged_.clear();
    return nullptr;
  }
  stream_ = ::fdopen(fd, "w+b");
  if (stream_ == nullptr) {
    int const err = errno;
    fileOps().close(fd);
    fileOps().unlink(staged_.c_str());
    staged_.clear();
    errno = err;
  }
  return stream_;
}

int StagedFile::putInPlace() {
  if (stream_ == nullptr) return EBADF;
  auto const failed = [] { return errno != 0 ? errno : EIO; };
  errno = 0;
  // The order matters: flush and fsync come before close, and close before rename, so path only
  // ever names complete, synced data. errno was cleared, so a failure that sets none gives EIO. On
  // any failure the staged file is unlinked.
  int err = std::fflush(stream_) == 0 && std::ferror(stream_) == 0 ? 0 : failed();
  if (err == 0 && fileOps().fsync(::fileno(stream_)) != 0) err = failed();
  if (std::fclose(stream_) != 0 && err == 0) err = failed();
  stream_ = nullptr;
  if (err == 0 && fileOps().rename(staged_.c_str(), path_.c_str()) != 0) err = failed();
  if (err != 0) {
    fileOps().unlink(staged_.c_str());
    staged_.clear();
    return err;
  }
  staged_.clear();
  syncDirectory(directoryOf(path_).c_str());
  return 0;
}

void StagedFile::discard() {
  if (stream_ != nullptr) std::fclose(stream_);
  stream_ = nullptr;
  if (!staged_.empty()) fileOps().unlink(staged_.c_str());
  staged_.clear();
}

// Writes the bytes to a new sibling, syncs and closes it, lets check inspect it by name, then
// renames it over path. A false check gives kReplaceCheckFailed, and any failure unlinks the
// sibling and leaves path as it was.
int replaceFile(char const* path, void const* bytes, size_t length,
                std::function<bool(char const* newFile)> const& check) {
  std::string tmp;
  int fd = createBeside(path, tmp);
  if (fd < 0) return errno;
  // The old file's permissions (never those of a link's target).
  struct stat st;
  if (::lstat(path, &st) == 0 && S_ISREG(st.st_mode)) ::fchmod(fd, st.st_mode & 0777);
  int err = 0;
  auto const failed = [] { return errno != 0 ? errno : EIO; };
  if (!writeAll(fd, bytes, length)) err = failed();
  if (err == 0 && fileOps().fsync(fd) != 0) err = failed();
  if (fileOps().close(fd) != 0 && err == 0) err = failed();
  if (err == 0 && check && !check(tmp.c_str())) err = kReplaceCheckFailed;
  if (err == 0 && fileOps().rename(tmp.c_str(), path) != 0) err = failed();
  if (err != 0) {
    fileOps().unlink(tmp.c_str());
    return err;
  }
  syncDirectory(directoryOf(path).c_str());
  return 0;
}
