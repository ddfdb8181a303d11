// The query tool's history files (see HistoryFile.h).
#include "HistoryFile.h"

#include <winkit/StrHistory.h>

#include <zfound/FileOps.h>
#include <zfound/Stream.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

// An output stream that gathers its bytes in memory.
class BytesOut : public OutputStream {
public:
  // count_ is set just as flush sets it, so a new stream and a flushed one start alike.
  BytesOut() : OutputStream(1024) { count_ = bsize_ - 1; }
  ~BytesOut() override { BytesOut::flush(); }
  // Moves what the buffer holds onto the end of `bytes` and starts the buffer over, so the bytes
  // keep their order across flushes.
  void flush() override {
    bytes.append(buf_, size_t(cur_ - buf_));
    cur_ = buf_;
    count_ = bsize_ - 1;
  }
  std::string bytes;
};

}  // namespace

bool storeHistoryFile(String const& path, std::initializer_list<StrHistory const*> histories, String& why) {
  BytesOut out;
  for (StrHistory const* h : histories) h->store(out);
  // Flushed here and not left to the destructor, because `bytes` is read below while `out` still
  // lives.
  out.flush();
  int err = replaceFile(toCharPtr(path), out.bytes.data(), out.bytes.size());
  if (err == 0) return true;
  // A failure that gives no positive error number is reported as EIO.
  why = path + String(": ") + String(std::strerror(err > 0 ? err : EIO));
  return false;
}

bool loadHistoryFile(String const& path, std::initializer_list<StrHistory*> histories) {
  int fd = ::open(toCharPtr(path), O_RDONLY | O_CLOEXEC);
  // No file yet is not a failure: the histories are left as they were.
  if (fd < 0) return errno == ENOENT;
  bool whole = true;
  {
    // The reader lives in its own block, so it is gone before the descriptor is closed.
    InputFdFile in(fd, 1024);
    for (StrHistory* h : histories)
      if (!h->load(in)) {
        whole = false;
        break;
      }
  }
  ::close(fd);
  return whole;
}
