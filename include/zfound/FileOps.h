// The durable-I/O seam: every system call that opens, reads, writes, syncs,
// truncates, renames, removes or closes a stored file goes through the one
// operations table here (PhysFile and so OsFile and the file streams, the
// configuration file store, the message-file editor, the server's state
// file), and so does the sync of a directory after a rename in it. Production uses the
// plain system calls; a test installs its own table to fail the Nth write or
// sync, count syncs, or drop what was never synced (the test support's FaultFs).
//
// Each entry has the contract of the system call it is named after,
// including errno on failure. The table in force is reached through one
// pointer, so the seam costs one indirect call per system call.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <functional>
#include <string>
#include <utility>

struct FileOps {
  int (*open)(char const* path, int flags, mode_t mode);
  int (*close)(int fd);
  ssize_t (*pread)(int fd, void* buffer, size_t length, off_t offset);
  ssize_t (*pwrite)(int fd, void const* buffer, size_t length, off_t offset);
  ssize_t (*write)(int fd, void const* buffer, size_t length);
  int (*fsync)(int fd);
  int (*ftruncate)(int fd, off_t length);
  int (*rename)(char const* from, char const* to);
  int (*unlink)(char const* path);
};

// The plain system calls.
FileOps const& systemFileOps();

namespace zf_detail {
extern FileOps const* fileOps;
}

// The table in force.
inline FileOps const& fileOps() { return *zf_detail::fileOps; }

// Installs `ops` and returns the table it replaces; nullptr puts the system
// calls back. `ops` must stay alive while installed. Not thread-safe: tests
// swap it while no other thread does I/O.
FileOps const* setFileOps(FileOps const* ops);

// Writes all `length` bytes to `fd` through the seam, repeating partial and
// interrupted writes; false with errno set when a write fails.
bool writeAll(int fd, void const* buffer, size_t length);

// Creates a new file beside `path`, in its directory, named `path` followed
// by ".new", the process id, "_" and a number, exclusively (another name is
// tried on a clash), open for reading and writing, mode 0666 filtered by the
// umask. Answers its descriptor and sets `name`; -1 with errno on failure.
int createBeside(char const* path, std::string& name);

// Replaces the file at `path` by `length` bytes so that a crash leaves the
// old file or the new one, never a mix: the bytes go into a file created
// exclusively beside it (with the old file's permission bits when there is
// one), are synced, pass `check` when given (called with the new file's
// name), are renamed over `path`, and the directory is synced. Answers 0,
// kReplaceCheckFailed when `check` refused, or the errno of the failed step;
// on failure the old file is untouched and nothing new is left.
inline constexpr int kReplaceCheckFailed = -1;
int replaceFile(char const* path, void const* bytes, size_t length,
                std::function<bool(char const* newFile)> const& check = {});

// A file that takes the place of `path` once it is complete: written
// through a stream under a new name beside it (createBeside, exclusively),
// then synced and renamed over `path` (putInPlace), so that a link or any
// other file at `path` is never written through, and a run that fails or
// is cut short leaves what was at `path` as it was. A new file not put in
// place is removed with the object.
class StagedFile {
public:
  explicit StagedFile(std::string path) : path_(std::move(path)) {}
  ~StagedFile() { discard(); }
  StagedFile(StagedFile const&) = delete;
  StagedFile& operator=(StagedFile const&) = delete;

  // Makes the new file and a stream on it for reading and writing (binary,
  // at its start); null with errno when it cannot be made.
  FILE* open();
  // Closes the stream, syncs the new file and renames it over `path`: 0,
  // or the errno of the failed step (the new file is then removed).
  int putInPlace();
  // Closes the stream and removes the new file (nothing when none is open).
  void discard();
  std::string const& path() const { return path_; }

private:
  std::string path_;
  std::string staged_;  // the new file's name while it exists
  FILE* stream_ = nullptr;
};

// How a file that a process keeps in a directory another user may own
// (the server's files, written by root) was opened, or why it was not.
enum class KeptOpen : int32_t {
  Opened,         // an existing regular file
  Created,        // made now, exclusively
  Link,           // a symbolic link is at the name (dangling or not): not followed
  NotRegular,     // a directory, device, pipe or socket is at the name
  OpenDirectory,  // its directory may be written by other users and is not sticky
  Failed,         // the system refused (errno tells)
};

// Opens `path` with `flags` (the access mode, O_TRUNC) the way a process
// keeps a file of its own in a directory another user may own: never
// through a symbolic link, only a regular file (a pipe does not hold the
// open up), and, when it is missing and `create` is set, made exclusively
// (mode 0666 less the umask), so that a link put at the name is never
// followed, dangling or not. The directory must be one that only its owner
// and root may write, or sticky (as /tmp): there no other user can put
// something in place of the file once it was opened. O_TRUNC cuts only a
// file that passed; a file made gets `mode` less the umask. Answers the
// descriptor (close-on-exec), or -1 with errno; `how` says which.
int openKeptFile(char const* path, int flags, bool create, KeptOpen& how, mode_t mode = 0666);

// True when only the owner of `dir` and root may write it, or it is sticky.
bool closedDirectory(char const* dir);

// The directory part of `path` ("." when it has none, "/" for a name in
// the root) and its last name.
std::string directoryOf(std::string const& path);
std::string baseNameOf(std::string const& path);

// Syncs the directory `dir` through the seam (open read-only, fsync, close),
// so that a file created, renamed or removed in it stays so after a crash;
// false with errno set when it cannot be opened or synced.
bool syncDirectory(char const* dir);
