// Reading a whole source text (see SourceText.h).
#include <zfound/SourceText.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// errno for a name that is no regular file.
int notRegularErrno(mode_t mode) { return S_ISDIR(mode) ? EISDIR : EINVAL; }

}  // namespace

SourceRead readSourceText(char const* path, size_t limit, std::string& text) {
  text.clear();
  // Looked at before it is opened: opening a device or a pipe may block or
  // act on the device.
  struct stat st {};
  if (::stat(path, &st) != 0) return SourceRead::NotOpened;
  if (!S_ISREG(st.st_mode)) {
    errno = notRegularErrno(st.st_mode);
    return SourceRead::NotOpened;
  }
  if (uint64_t(st.st_size) > uint64_t(limit)) return SourceRead::TooLarge;
  int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return SourceRead::NotOpened;
  // The name may have been replaced since it was looked at.
  int refused = 0;
  if (::fstat(fd, &st) != 0)
    refused = errno;
  else if (!S_ISREG(st.st_mode))
    refused = notRegularErrno(st.st_mode);
  if (refused != 0) {
    ::close(fd);
    errno = refused;
    return SourceRead::NotOpened;
  }
  text.reserve(size_t(st.st_size));
  // One byte more than the limit tells a file that grew past it.
  char buf[65536];
  SourceRead result = SourceRead::Ok;
  while (text.size() <= limit) {
    size_t want = std::min(sizeof buf, limit + 1 - text.size());
    ssize_t n = ::read(fd, buf, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result = SourceRead::ReadFailed;
      break;
    }
    if (n == 0) break;
    text.append(buf, size_t(n));
  }
  int const e = errno;
  ::close(fd);
  if (result == SourceRead::Ok && text.size() > limit) result = SourceRead::TooLarge;
  if (result != SourceRead::Ok) {
    text.clear();
    text.shrink_to_fit();
    errno = e;
  }
  return result;
}
