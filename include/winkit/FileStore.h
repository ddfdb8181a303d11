// Storing a text's bytes as a user's file so that a crash or a kill at any
// moment leaves the file's old bytes or its new ones, never a mix: the new
// bytes go into a new file that takes the name in one rename, or, where a
// rename cannot keep what the user has, are written in place only after a
// whole copy of them is on the disk. The steps and their states are set out
// in FileStore.cpp.
#pragma once

#include <functional>
#include <string>

namespace winkit_store {

// How a store ended.
struct Outcome {
  int err = 0;       // 0 stored; otherwise the errno of the step that failed
  std::string copy;  // a failed write in place: the file holding the whole new text
};

// Takes on a descriptor the locks the caller holds on the old file; false
// when they cannot be had.
using TakeLocks = std::function<bool(int fd)>;

// Stores `bytes` as the file `name` (a symbolic link is followed and its
// target replaced; a missing file is made with mode 0666 filtered by the
// umask). `held` is null or the descriptor the caller keeps open on the file
// with locks on it: the new file gets the same locks (`takeLocks`) before it
// takes the name, and then `*held` is closed and becomes the new file's
// descriptor, open for reading and writing. A failed store leaves the file
// at the name whole (old bytes) unless `copy` names a kept copy, and leaves
// `*held` as it was.
Outcome storeFile(std::string const& name, std::string const& bytes, int* held = nullptr,
                  TakeLocks const& takeLocks = {});

// Replaces the whole content of the open file `fd` in place: space reserved
// first (so a full disk is found before a byte changes), written from
// offset 0, cut to its length, synced; a device takes the bytes unsynced.
// False with errno on a failure; one found before the first byte changes
// nothing. Only for a file whose loss would cost nothing, or whose new
// bytes are already safe elsewhere.
bool writeInPlace(int fd, std::string const& bytes);

// The directory where a copy goes when the file's own directory takes no new
// file: the preserve directory of file texts, else the system's temporary
// directory.
std::string spareDir();

}  // namespace winkit_store
