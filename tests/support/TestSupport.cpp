// Test helpers: temporary directories, scoped environment, child processes.
#include "TestSupport.h"

#include <zfound/Process.h>
#include <zfound/String.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zftest {

// The highest value is shown as the marker "(high)" and null as an empty string. Any other value
// becomes its length() bytes, embedded NULs included.
std::string str(String const& s) {
  if (s.isHighest()) return "(high)";
  if (s.isNull()) return std::string();
  return std::string(toCharPtr(s), size_t(s.length()));
}

// An unset or empty TMPDIR means /tmp. mkdtemp rewrites the six X characters in place and creates
// the directory, so the template is copied into a writable buffer with a closing NUL.
TempDir::TempDir() {
  char const* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/zftest-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

// Errors go into ec, so the destructor never throws, even when the directory is already gone.
TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::file(std::string const& name) const { return path_ + "/" + name; }

// Missing parent directories are created first ("servers/x.sv" makes servers/). An existing file
// is truncated, and the full path is returned.
std::string TempDir::write(std::string const& name, std::string const& text) const {
  std::string p = file(name);
  std::filesystem::create_directories(std::filesystem::path(p).parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << text;
  return p;
}

std::string asanOptionsForPreload() {
  // The ASAN_OPTIONS already set are kept, with ':' as separator. "a=1" becomes
  // "a=1:verify_asan_link_order=0"; an unset variable gives the option alone.
  char const* now = std::getenv("ASAN_OPTIONS");
  std::string options = now != nullptr ? now : "";
  return options + (options.empty() ? "" : ":") + "verify_asan_link_order=0";
}

// The old state is recorded before the change, and a variable set to the empty string counts as
// set. That lets the destructor restore exactly what was there.
ScopedEnv::ScopedEnv(std::string name, std::string const& value, bool unset) : name_(std::move(name)) {
  if (char const* old = std::getenv(name_.c_str())) {
    hadOld_ = true;
    old_ = old;
  }
  if (unset)
    ::unsetenv(name_.c_str());
  else
    ::setenv(name_.c_str(), value.c_str(), 1);
}

// Two ScopedEnv objects for one name restore correctly only when they are destroyed in reverse
// order of creation.
ScopedEnv::~ScopedEnv() {
  if (hadOld_)
    ::setenv(name_.c_str(), old_.c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

// A missing or unreadable file gives an empty string.
std::string readFile(std::string const& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void writeFile(std::string const& path, std::string const& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), std::streamsize(bytes.size()));
}

// An empty read means /proc has no entry, so the process is gone. Otherwise the state letter two
// characters past the last ')' must be Z, a zombie not yet reaped. The last ')' is used because
// the name inside the parentheses may itself contain ')'.
bool processEnded(pid_t pid) {
  std::string const stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  size_t const close = stat.rfind(')');
  return stat.empty() || (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z');
}

// atoi turns non-numeric /proc entries such as "self" into 0, and these are skipped. A process
// that vanishes mid-scan reads empty and is skipped too. Only live children of parent are kept;
// zombies are not.
std::vector<pid_t> childProcesses(pid_t parent) {
  std::vector<pid_t> out;
  DIR* d = opendir("/proc");
  if (d == nullptr) return out;
  while (dirent* e = readdir(d)) {
    pid_t const pid = pid_t(std::atoi(e->d_name));
    if (pid <= 0) continue;
    std::string const stat = readFile("/proc/" + std::string(e->d_name) + "/stat");
    size_t const close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent && state != 'Z')
      out.push_back(pid);
  }
  closedir(d);
  return out;
}

bool waitingForLock(pid_t pid, ino_t ino) {
  // A waiter's line: "n: -> POSIX ADVISORY WRITE <pid> <major:minor:inode> ...".
  std::ifstream in("/proc/locks");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::vector<std::string> w;
    for (std::string t; ls >> t;) w.push_back(t);
    // In a waiter's line the pid is four tokens after "->" and device:major:inode is five after
    // it, so i + 5 < size keeps both in range. ino 0 matches any file; otherwise the part after
    // the last ':' must equal ino.
    for (size_t i = 0; i + 5 < w.size(); ++i)
      if (w[i] == "->" && w[i + 4] == std::to_string(pid) &&
          (!ino || w[i + 5].substr(w[i + 5].rfind(':') + 1) == std::to_string(ino)))
        return true;
  }
  return false;
}

// rfind(key, 0) is a prefix test. With key "VmRSS:", the line "VmRSS:   1234 kB" gives 1234,
// because atoll skips the spaces and stops at " kB". A missing file or key gives -1.
int64_t processStatusNumber(pid_t pid, std::string const& key) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(f, line);)
    if (line.rfind(key, 0) == 0) return std::atoll(line.c_str() + key.size());
  return -1;
}

int64_t processorTicks(pid_t pid) {
  std::string const stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  size_t const close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream in(stat.substr(close + 1));
  std::string field;
  int64_t user = 0, sys = 0;
  // After the name: the state and ten more fields, then user and system time.
  for (int i = 0; i < 11 && in >> field; ++i) {}
  // The result is user plus system time in clock ticks, or -1 when the process is gone or the
  // fields don't parse.
  return in >> user >> sys ? user + sys : -1;
}

// Bytes are read as unsigned, so high bytes don't sign-extend. Bytes 0x0A and 0xFF give "0A FF".
// The output stops at the string's end even when n reaches past it.
std::string hexBytes(std::string const& s, size_t from, size_t n) {
  static char const digits[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = from; i < from + n && i < s.size(); ++i) {
    if (!out.empty()) out += ' ';
    out += digits[uint8_t(s[i]) >> 4];
    out += digits[uint8_t(s[i]) & 15];
  }
  return out;
}

// A trailing newline adds no empty last line: "a\nb\n" gives two lines.
std::vector<std::string> textLines(std::string const& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

std::string messageKeys(std::string const& text, std::string const& file) {
  std::string out, lead = "\"" + file + "\", line ";
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) {
    if (l.rfind(lead, 0) != 0) continue;
    size_t comma = l.find(", (", lead.size());
    size_t close = comma == std::string::npos ? comma : l.find(')', comma);
    if (close == std::string::npos) continue;
    out += "line " + l.substr(lead.size(), comma - lead.size()) + " " + l.substr(comma + 3, close - comma - 3) + "\n";
  }
  return out;
}

// One source of each refused kind is made: a directory, links to /dev/zero and /dev/stdin, and a
// sparse file of bigSize bytes. create_symlink throws when a name already exists, so dir must not
// hold them yet.
void makeRefusedSources(std::string const& dir, std::string const& ext, int64_t bigSize) {
  std::filesystem::create_directories(dir + "/dir." + ext);
  std::filesystem::create_symlink("/dev/zero", dir + "/zero." + ext);
  std::filesystem::create_symlink("/dev/stdin", dir + "/stdin." + ext);
  std::ofstream(dir + "/big." + ext).close();
  std::filesystem::resize_file(dir + "/big." + ext, uintmax_t(bigSize));
}

std::string binPath(std::string const& program) {
  char const* dir = std::getenv("ZF_BIN_DIR");
  return std::string(dir ? dir : ".") + "/" + program;
}

RunResult runProgram(std::vector<std::string> const& argv, std::string const& input,
                     std::map<std::string, std::string> const& env, int timeoutSec) {
  int inPipe[2], outPipe[2], errPipe[2];
  // Every pipe is close-on-exec, so the child keeps only what dup2 put on 0, 1 and 2; dup2 clears
  // the flag there. execvp searches PATH, unlike startProgram, and env is added to the inherited
  // environment.
  if (pipe2(inPipe, O_CLOEXEC) || pipe2(outPipe, O_CLOEXEC) || pipe2(errPipe, O_CLOEXEC))
    throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(inPipe[0], 0);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    for (auto const& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> args;
    for (auto const& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    std::fprintf(stderr, "exec %s: %s\n", args[0], std::strerror(errno));
    _exit(127);
  }
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);
  // With no input, the write end is closed at once, so the child reads end of file on standard
  // input.
  if (input.empty()) {
    close(inPipe[1]);
    inPipe[1] = -1;
  }
  return collectChild(pid, outPipe[0], errPipe[0], inPipe[1], input, timeoutSec);
}

// argv[0] must be a path, since execv does not search PATH. The call returns at once and the
// caller must reap the pid. A failed fork returns a negative value.
pid_t startProgram(std::vector<std::string> const& argv, std::string const& outPath) {
  pid_t pid = fork();
  if (pid == 0) {
    int fd = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    std::vector<char*> args;
    for (auto const& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  return pid;
}

RunResult collectChild(pid_t pid, int outFd, int errFd, int inFd, std::string const& input, int timeoutSec) {
  RunResult r;
  // Feed the input and drain both outputs without deadlocking on full pipes.
  size_t written = 0;
  // The setting is process-wide. A child that exits without reading all of its input then makes
  // write fail instead of killing the test, and that failure closes the input pipe.
  signal(SIGPIPE, SIG_IGN);
  int fds[3] = {outFd, errFd, inFd};
  time_t deadline = time(nullptr) + timeoutSec;
  bool killed = false;
  while (fds[0] >= 0 || fds[1] >= 0) {
    pollfd p[3];
    int n = 0;
    // map[k] is the fds index of poll entry k, because closed descriptors are left out of p.
    int map[3];
    for (int i = 0; i < 3; ++i) {
      if (fds[i] < 0) continue;
      p[n].fd = fds[i];
      p[n].events = i == 2 ? POLLOUT : POLLIN;
      p[n].revents = 0;
      map[n++] = i;
    }
    // poll waits at most 500 ms, so the deadline is checked even while the child is silent. Past
    // it the child is killed once, and the loop goes on until both outputs reach end of file.
    int rc = poll(p, n, 500);
    if (time(nullptr) > deadline && !killed) {
      kill(pid, SIGKILL);
      killed = true;
    }
    if (rc <= 0) continue;
    for (int k = 0; k < n; ++k) {
      int i = map[k];
      if (!p[k].revents) continue;
      if (i == 2) {
        ssize_t w = write(fds[2], input.data() + written, input.size() - written);
        if (w > 0) written += size_t(w);
        if (w < 0 || written == input.size()) {
          close(fds[2]);
          fds[2] = -1;
        }
      } else {
        char buf[4096];
        ssize_t got = read(fds[i], buf, sizeof buf);
        if (got > 0) {
          (i == 0 ? r.out : r.err).append(buf, size_t(got));
        } else {
          close(fds[i]);
          fds[i] = -1;
        }
      }
    }
  }
  if (fds[2] >= 0) close(fds[2]);
  int st = 0;
  // The child is reaped only after both outputs closed. A deadline kill gives status 137 with
  // signalled set.
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {}
  if (WIFEXITED(st)) {
    r.status = WEXITSTATUS(st);
  } else if (WIFSIGNALED(st)) {
    r.signalled = true;
    r.status = 128 + WTERMSIG(st);
  }
  return r;
}

void startUpOnce(char const* name, std::vector<std::string> const& args) {
  if (startUpDone()) return;
  // startUp keeps pointers into argv for the life of the process.
  static std::vector<std::string> words;
  static std::vector<char*> argv;
  std::string prog(name);
  // The program word is name up to its first '-', so "dbm-test" gives "dbm". startUp still
  // receives the full name.
  words.assign(1, prog.substr(0, prog.find('-')));
  words.insert(words.end(), args.begin(), args.end());
  argv.clear();
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  int argc = int(words.size());
  char** av = argv.data();
  startUp(String(name), argc, av);
}

std::vector<std::string>& shown() {
  // A function-local static is built on first use, whatever the order in which other files are
  // initialised.
  static std::vector<std::string> texts;
  return texts;
}

bool wasShown(std::string const& part) {
  for (std::string const& s : shown())
    if (s.find(part) != std::string::npos) return true;
  return false;
}

// Each shown text is kept for wasShown(), and null is kept as empty. The result is always 0.
int recordWarning(int, char const*, char const* text) {
  shown().push_back(text ? text : "");
  return 0;
}

}  // namespace zftest
