// Reading a whole source text that a program was given by name: a
// compiler's source, a query script.
//
// Only a regular file is read. A directory, a device (/dev/zero, a
// terminal), a pipe or a socket, also reached through a symbolic link, is
// refused before anything of it is read: none of them is a source, and an
// endless one would be read for ever. The text is bounded too: a file longer
// than the limit, or one that grows past it while it is read, is refused
// with nothing kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The bound of a compiler's source and of other texts read whole: 16 MiB.
inline constexpr size_t kMaxSourceText = size_t(16) << 20;

enum class SourceRead : int32_t {
  Ok,
  NotOpened,   // missing, not readable, or not a regular file (errno tells)
  TooLarge,    // longer than the limit
  ReadFailed,  // a read failed (errno tells)
};

// Reads the regular file `path` whole into `text` (emptied first), at most
// `limit` bytes. On anything but Ok, `text` is left empty.
SourceRead readSourceText(char const* path, size_t limit, std::string& text);

// True when `text` holds nothing but blanks, tabs and line ends: a source
// with nothing to compile, which every compiler refuses the same way.
inline bool holdsNothing(std::string const& text) { return text.find_first_not_of(" \t\r\n\f\v") == std::string::npos; }
