// What the declaration and source writers share: texts, the schema's
// tables in slot order, and files written whole.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <dbm/DbDescr.h>

namespace schemaw::detail {

std::string upper(std::string s);
// A printf-formatted text (the C library's format language).
std::string format(char const* fmt, ...) __attribute__((format(printf, 1, 2)));
// The first n characters of s (all of a shorter one).
std::string cut(char const* s, size_t n);
// Text s (null: empty) to stand inside a comment of one line: line breaks
// become blanks and, for a block comment, "*/" becomes "* /".
std::string commentText(char const* s, bool blockComment);

// The descriptor of schema handle `schema` when it is open with its
// dictionary (open mode 16); null with _io_errno_ 17 otherwise.
s_schema* dictSchema(int32_t schema);

// A table the writers name: its slot, its handle and its described
// descriptor.
struct TableRef {
  int32_t slot;
  int32_t handle;
  s_table* table;
};
// The tables of sp in slot order, aliases left out, temporary tables too
// when `withTemporary` is false.
std::vector<TableRef> schemaTables(s_schema* sp, bool withTemporary);

// The type name of storage type `itype` ("String", "Integer", ...).
char const* typeName(uint16_t itype);

// "<directory>/<name>.<ext>" ("<name>.<ext>" for an empty directory).
std::string filePath(std::string const& directory, std::string const& name, char const* ext);
// Writes `text` as the whole of `path`, replacing a file of that name only
// once the new one is complete: 0 or the errno of the failed step.
int writeWhole(std::string const& path, std::string const& text);
// Writes `text` as a new file `path`, never over an existing one, and puts
// it in place only once it is complete: 0, EEXIST when the file exists (it
// is left as it is), or the errno of the failed step.
int writeNew(std::string const& path, std::string const& text);

}  // namespace schemaw::detail
