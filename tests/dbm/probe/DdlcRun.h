// What the torture drivers of the server-client library share: running
// `ddlc` on a source (killed after a delay, or left to finish) and counting
// the lines of a server's log that a sound run never leaves.
#pragma once

#include "TestSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <initializer_list>
#include <string>

namespace zftest {

// Writes `src` to `dir`/`file` and runs `ddlc -b <option> <file>` in `dir`,
// its output appended to `dir`/ddlc.log; kills it (SIGKILL) after `delayUs`
// microseconds, or lets it finish when the delay is negative. Its exit
// status (128 + 9 when killed), -1 when it could not be started.
inline int runDdlc(std::string const& dir, std::string const& file, std::string const& src, long delayUs,
                   char const* option) {
  std::string const path = dir + "/" + file;
  FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) return -1;
  std::fputs(src.c_str(), f);
  std::fclose(f);
  std::string const ddlc = binPath("ddlc");
  std::string const log = dir + "/ddlc.log";
  pid_t const pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    int const fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    ::execl(ddlc.c_str(), ddlc.c_str(), "-b", option, file.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (delayUs >= 0) {
    ::usleep(useconds_t(delayUs));
    ::kill(pid, SIGKILL);
  }
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {}
  return WIFSIGNALED(st) ? 128 + WTERMSIG(st) : WEXITSTATUS(st);
}

// The lines of a server's log that tell of damage: a row naming no object,
// a table set aside, a journal that does not replay, a rollback that
// stopped, a failed assertion.
inline int badLogLines(std::string const& log,
                       std::initializer_list<char const*> texts = {"is left out", "is damaged", "Journal damaged",
                                                                   "Rollback stopped", "Assertion"}) {
  int n = 0;
  for (char const* text : texts)
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
  return n;
}

}  // namespace zftest
