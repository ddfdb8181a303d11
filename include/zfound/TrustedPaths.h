// Paths that follow no link another user placed.
//
// A process of root (the database server) works in directories that other
// users may own: such a user can put a symbolic link in place of any name
// there, of a directory on a path as well as of its last name, and O_NOFOLLOW
// guards only the last. The calls here resolve a path one name at a time
// from "/" (or the working directory, for a relative path) and follow a
// symbolic link only when it belongs to root or to the process's effective
// user: a link placed by them (a system's own, such as /var/run). At a
// link of any other user they fail with ELOOP, so that nothing is read,
// made, renamed or removed where such a link leads. Each step holds the
// directory it reached open (O_PATH) and takes the next name relative to
// it, so that a name changed meanwhile is met as it then is, never as it
// was looked at.
//
// A path without any symbolic link costs one system call (openat2 with
// RESOLVE_NO_SYMLINKS); the walk runs only where a link is met, or where
// the kernel has no openat2.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

struct FileOps;

// open(2) of `path` with `flags` and `mode`, resolved as above. The last
// name is followed when it is a link of root or of the process's user,
// unless `flags` holds O_NOFOLLOW (then any link there fails with ELOOP).
int trustedOpen(char const* path, int flags, mode_t mode);
// rename(2), unlink(2), mkdir(2) and rmdir(2) of the last name, in the
// directory the path leads to; the last name itself is never followed.
int trustedRename(char const* from, char const* to);
int trustedUnlink(char const* path);
int trustedMkdir(char const* path, mode_t mode);
int trustedRmdir(char const* path);
// lstat(2) of the last name (not followed), and stat(2) (followed as
// trustedOpen follows it).
int trustedLstat(char const* path, struct stat* st);
int trustedStat(char const* path, struct stat* st);
// opendir(3) of the directory the path names, followed as trustedOpen.
DIR* trustedOpendir(char const* path);

// The system's file operations with open, rename and unlink resolved as
// above: the table a process of root installs (setFileOps) before it
// touches a file in a directory another user may own.
FileOps const& trustedFileOps();

// True when `st` belongs to user `uid` and neither its group nor other
// users may write it: only `uid` (and root) can change it.
bool writableOnlyBy(struct stat const& st, uid_t uid);
