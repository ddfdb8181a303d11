// The source reader: a stack of open source files read character by
// character with line counting.
//
// States of the top entry: reading -> (end of file met: one blank given,
// end marked) -> popped by the next read, which gives kEndOfFile. A pop
// with an entry left below empties the current name and sets line 0; a pop
// that empties the stack sets line -1 and keeps the name. With no file
// open, and at a byte 0x01 (the end of a batch), a read gives kEndOfInput.
//
// A file is read whole when it is pushed: only a regular file of at most
// kMaxSourceText bytes is taken. Once the file's errors were cut off
// (errorsStopped()), a read empties the stack and gives kEndOfInput.
//
// Invariants: at most kMaxSources entries; no two entries name the same
// file (compared up to the end of the name or a '.' in the new one); the
// pushed-back characters are given again, last first, before the file is
// read on.
#pragma once

#include <cstdint>
#include <string>

namespace ddlc {

inline constexpr int kMaxSources = 16;
inline constexpr int kEndOfInput = -1;
inline constexpr int kEndOfFile = -2;

// Opens `name` on top of the stack (".sc" appended when its base name has
// no '.'); the entry's index, or -1 (reported with E_NO_FILE when the file
// cannot be opened or is no regular file, with E_FILE_TOO_BIG when it is
// longer than kMaxSourceText; a name already on the stack and a full stack
// give -1), or kEmptySource for a first file that holds nothing but white
// space (reported with E_EMPTY_FILE).
inline constexpr int kEmptySource = -2;
int push_file(std::string const& name);
// Closes every file and empties the stack.
void reset_src_stack();
// The index of the top entry, -1 when the stack is empty.
int top_pos();
// The name of the top entry's file; empty when the stack is empty.
std::string top_name();
// The next character (0..255), kEndOfFile or kEndOfInput.
int sql_getc();
// Gives c back to be read again; a newline given back counts its line off.
void sql_ungetc(int c);
// The offset in the top file of the next character to be read (characters
// given back count as unread); -1 when the stack is empty.
int64_t sourceOffset();
// The top file's text from offset `from` up to `to`, and the column (from
// 1) of offset `at` in its line; "" and 0 when the stack is empty or the
// offsets are not in the file.
std::string sourceText(int64_t from, int64_t to);
int32_t sourceColumn(int64_t at);

}  // namespace ddlc
