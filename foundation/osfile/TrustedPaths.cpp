// Paths resolved one name at a time, following only the symbolic links of
// root or of the process's user (see TrustedPaths.h).
//
// A walk holds the directory it has reached (an O_PATH descriptor) and the
// names still to take. Each name is opened relative to that directory with
// O_PATH|O_NOFOLLOW and looked at through its descriptor: a directory is
// entered; a symbolic link of root or of the process's user is read
// through the same descriptor and its target's names take its place (from
// "/" for an absolute target); a link of anyone else ends the walk with
// ELOOP. The last name is left for the operation itself, which takes it
// relative to the directory reached and never follows it.
#include <zfound/TrustedPaths.h>

#include <zfound/FileOps.h>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>

namespace {

// As many links as the kernel follows on one path.
constexpr int kMaxLinks = 40;

// A descriptor closed with its holder (errno kept).
class Fd {
public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd const&) = delete;
  Fd& operator=(Fd const&) = delete;
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) {
      int const err = errno;
      ::close(fd_);
      errno = err;
    }
    fd_ = fd;
  }

private:
  int fd_;
};

int openDirectory(char const* path) { return ::open(path, O_PATH | O_DIRECTORY | O_CLOEXEC); }

// Puts the names of `path` (empty ones and "." left out) in front of `names`.
void prependNames(std::string const& path, std::deque<std::string>& names) {
  std::deque<std::string> own;
  for (size_t at = 0; at <= path.size();) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    std::string name = path.substr(at, end - at);
    if (!name.empty() && name != ".") own.push_back(std::move(name));
    at = end + 1;
  }
  names.insert(names.begin(), own.begin(), own.end());
}

struct Walk {
  Fd dir;                         // the directory reached
  std::deque<std::string> names;  // the names still to take
  int links = 0;                  // links followed so far
};

bool startWalk(char const* path, Walk& w) {
  if (path == nullptr || *path == '\0') {
    errno = ENOENT;
    return false;
  }
  w.dir = Fd(openDirectory(path[0] == '/' ? "/" : "."));
  if (w.dir.get() < 0) return false;
  prependNames(path, w.names);
  return true;
}

// The front name is the symbolic link `link` (described by `st`): a link
// of root or of the process's user gives way to its target's names; any
// other ends the walk with ELOOP.
bool followLink(Walk& w, int link, struct stat const& st) {
  if ((st.st_uid != 0 && st.st_uid != ::geteuid()) || ++w.links > kMaxLinks) {
    errno = ELOOP;
    return false;
  }
  char target[PATH_MAX];
  ssize_t const n = ::readlinkat(link, "", target, sizeof target);
  if (n < 0) return false;
  if (size_t(n) >= sizeof target) {
    errno = ENAMETOOLONG;
    return false;
  }
  w.names.pop_front();
  std::string const t(target, size_t(n));
  if (!t.empty() && t[0] == '/') {
    w.dir = Fd(openDirectory("/"));
    if (w.dir.get() < 0) return false;
  }
  prependNames(t, w.names);
  return true;
}

// Takes every name but the last, and the last too while it is a link to
// follow (`followLast`). Afterwards w.dir holds w.names.front(), which may
// not exist yet; or w.names is empty and w.dir is what the path names.
bool walk(Walk& w, bool followLast) {
  while (!w.names.empty()) {
    bool const last = w.names.size() == 1;
    Fd next(::openat(w.dir.get(), w.names.front().c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) return last && errno == ENOENT;  // a last name may be made
    struct stat st {};
    if (::fstat(next.get(), &st) != 0) return false;
    if (S_ISLNK(st.st_mode)) {
      if (last && !followLast) return true;
      if (!followLink(w, next.get(), st)) return false;
      continue;
    }
    if (last) return true;
    if (!S_ISDIR(st.st_mode)) {
      errno = ENOTDIR;
      return false;
    }
    w.dir = std::move(next);
    w.names.pop_front();
  }
  return true;
}

// The directory that holds the last name of `path` (never followed).
bool toLastName(char const* path, Walk& w) {
  if (!startWalk(path, w) || !walk(w, false)) return false;
  if (!w.names.empty()) return true;
  errno = EINVAL;  // "/" or "." has no last name of its own
  return false;
}

FileOps const kTrustedOps = {
    trustedOpen, ::close, ::pread, ::pwrite, ::write, ::fsync, ::ftruncate, trustedRename, trustedUnlink,
};

}  // namespace

int trustedOpen(char const* path, int flags, mode_t mode) {
  // A path without a link: the kernel resolves it in one call.
  open_how how{};
  how.flags = uint64_t(uint32_t(flags));
  how.mode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? mode : 0;
  how.resolve = RESOLVE_NO_SYMLINKS;
  long const fd = ::syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof how);
  if (fd >= 0 || (errno != ELOOP && errno != ENOSYS && errno != EINVAL && errno != EPERM)) return int(fd);
  Walk w;
  if (!startWalk(path, w) || !walk(w, (flags & O_NOFOLLOW) == 0)) return -1;
  if (w.names.empty()) return ::openat(w.dir.get(), ".", flags, mode);
  return ::openat(w.dir.get(), w.names.front().c_str(), flags | O_NOFOLLOW, mode);
}

int trustedRename(char const* from, char const* to) {
  Walk a, b;
  if (!toLastName(from, a) || !toLastName(to, b)) return -1;
  return ::renameat(a.dir.get(), a.names.front().c_str(), b.dir.get(), b.names.front().c_str());
}

int trustedUnlink(char const* path) {
  Walk w;
  return toLastName(path, w) ? ::unlinkat(w.dir.get(), w.names.front().c_str(), 0) : -1;
}

int trustedMkdir(char const* path, mode_t mode) {
  Walk w;
  return toLastName(path, w) ? ::mkdirat(w.dir.get(), w.names.front().c_str(), mode) : -1;
}

int trustedRmdir(char const* path) {
  Walk w;
  return toLastName(path, w) ? ::unlinkat(w.dir.get(), w.names.front().c_str(), AT_REMOVEDIR) : -1;
}

int trustedLstat(char const* path, struct stat* st) {
  Walk w;
  if (!startWalk(path, w) || !walk(w, false)) return -1;
  if (w.names.empty()) return ::fstat(w.dir.get(), st);
  return ::fstatat(w.dir.get(), w.names.front().c_str(), st, AT_SYMLINK_NOFOLLOW);
}

int trustedStat(char const* path, struct stat* st) {
  Walk w;
  if (!startWalk(path, w) || !walk(w, true)) return -1;
  if (w.names.empty()) return ::fstat(w.dir.get(), st);
  return ::fstatat(w.dir.get(), w.names.front().c_str(), st, AT_SYMLINK_NOFOLLOW);
}

DIR* trustedOpendir(char const* path) {
  int const fd = trustedOpen(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) Fd closed(fd);
  return d;
}

FileOps const& trustedFileOps() { return kTrustedOps; }

bool writableOnlyBy(struct stat const& st, uid_t uid) {
  return st.st_uid == uid && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}
