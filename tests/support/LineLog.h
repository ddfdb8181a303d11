// The log a torture's worker keeps of what it did: whole lines appended to
// a file, each in one write, so that a worker killed at any moment leaves
// every line it wrote whole but the last at most. A line that cannot be
// written ends the worker (exit status 3): its log would no longer tell
// what it did.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace zftest {

class LineLog {
public:
  explicit LineLog(std::string const& path) : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600)) {}
  ~LineLog() {
    if (fd_ >= 0) ::close(fd_);
  }
  LineLog(LineLog const&) = delete;
  LineLog& operator=(LineLog const&) = delete;

  void line(std::string const& s) {
    std::string const t = s + "\n";
    if (::write(fd_, t.data(), t.size()) != ssize_t(t.size())) std::_Exit(3);
  }

private:
  int fd_;
};

}  // namespace zftest
