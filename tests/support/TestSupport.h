// Helpers shared by the test suites: a private temporary directory removed
// with everything in it, an environment variable set for one scope, and a
// runner that starts a program and collects its status and output.
// Tests use these so that they never touch fixed paths or leave files behind.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class String;

namespace zftest {

// A String as test output: "" for null, "(high)" for the highest value,
// otherwise its characters (NULs included).
std::string str(String const& s);

// A fresh directory under $TMPDIR (or /tmp); removed recursively on destruction.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(TempDir const&) = delete;
  TempDir& operator=(TempDir const&) = delete;

  // The directory's absolute path.
  std::string const& path() const { return path_; }
  // path() + "/" + name.
  std::string file(std::string const& name) const;
  // Writes `text` to path()/name (creating parent directories) and returns the path.
  std::string write(std::string const& name, std::string const& text) const;

private:
  std::string path_;
};

// Sets (or, with unset=true, removes) an environment variable for the life
// of the object and restores the previous state afterwards.
class ScopedEnv {
public:
  ScopedEnv(std::string name, std::string const& value, bool unset = false);
  ~ScopedEnv();
  ScopedEnv(ScopedEnv const&) = delete;
  ScopedEnv& operator=(ScopedEnv const&) = delete;

private:
  std::string name_;
  bool hadOld_ = false;
  std::string old_;
};

// The sanitizer options of this process with the check of the library
// order turned off, for a child that preloads a library of a test (the
// sanitizer's run-time would otherwise refuse to start after it).
std::string asanOptionsForPreload();

// What a finished child process left.
struct RunResult {
  int status = -1;  // exit status, or 128 + signal number when killed
  bool signalled = false;
  std::string out;  // everything written to standard output
  std::string err;  // everything written to standard error
};

// Runs `argv` (argv[0] is a path or a name looked up on PATH) with `input`
// on its standard input and `env` added to the environment; kills it after
// `timeoutSec` seconds.
RunResult runProgram(std::vector<std::string> const& argv, std::string const& input = "",
                     std::map<std::string, std::string> const& env = {}, int timeoutSec = 60);

// Starts `argv` (argv[0] a path) beside the caller, its standard output and
// error going to the file `outPath` (created or emptied); its process id, or
// -1 when it could not be forked. The caller waits for it.
pid_t startProgram(std::vector<std::string> const& argv, std::string const& outPath);

// Collects what the child `pid` writes on `outFd` and `errFd` (both closed
// here), writes `input` to `inFd` (-1 for none), waits for the child and
// returns its status; kills it after `timeoutSec` seconds.
RunResult collectChild(pid_t pid, int outFd, int errFd, int inFd, std::string const& input, int timeoutSec);

// Reads a whole file; empty when it cannot be read.
std::string readFile(std::string const& path);
// Replaces a file's content with `bytes` (creating it).
void writeFile(std::string const& path, std::string const& bytes);
// True once process `pid` has ended: gone, or a zombie its parent (or,
// for an orphan, the reaper of the machine, which may take a while) has
// not reaped yet.
bool processEnded(pid_t pid);
// The live processes whose parent is `parent` (zombies left out).
std::vector<pid_t> childProcesses(pid_t parent);
// Whether /proc/locks shows process `pid` waiting for a lock now (on the
// file of inode `ino` when it is not 0).
bool waitingForLock(pid_t pid, ino_t ino = 0);
// The number after `key` (with its colon, "VmHWM:") in the status of
// process `pid` (/proc/PID/status); -1 when the process or the key is not
// there.
int64_t processStatusNumber(pid_t pid, std::string const& key);
// The processor time process `pid` has used (user and system), in clock
// ticks; -1 when it is gone.
int64_t processorTicks(pid_t pid);

// Bytes from..from+n of s (cut at its end) as upper-case hex pairs
// separated by blanks: "7E 3A C1 C0".
std::string hexBytes(std::string const& s, size_t from, size_t n);

// The lines of `text`, without their newlines.
std::vector<std::string> textLines(std::string const& text);

// The compiler messages of `file` in `text` ("\"FILE\", line N, (KEY): ...")
// as "line N KEY" lines in the order given: what a test compares whole, so
// that a follow-on message is seen as surely as a missing one.
std::string messageKeys(std::string const& text, std::string const& file);

// Sources that a program reading a named file must refuse, made in `dir`
// as NAME.`ext`: "dir" a directory, "zero" a symbolic link to /dev/zero,
// "stdin" a symbolic link to /dev/stdin (a pipe when the program's input is
// one), and "big" a regular file (a hole) of `bigSize` bytes.
void makeRefusedSources(std::string const& dir, std::string const& ext, int64_t bigSize);

// The path of a program built into the build tree's bin directory.
std::string binPath(std::string const& program);

// The texts that recordWarning received, in order; tests clear it as they go.
std::vector<std::string>& shown();
// True when one of the texts in shown() holds `part`.
bool wasShown(std::string const& part);

// A report handler (display, warning, error) that keeps the text in shown()
// and lets the program go on.
int recordWarning(int, char const*, char const* text);

// Runs the foundation's start-up once for this test process, as the program
// `name` (a "name-version" text) with the given further arguments; later
// calls do nothing. Every suite that needs started-up state calls this.
void startUpOnce(char const* name, std::vector<std::string> const& args = {});

}  // namespace zftest
