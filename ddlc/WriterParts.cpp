// What the declaration and source writers share.
#include "WriterParts.h"

#include <zfound/FileOps.h>
// After the foundation: the interface's TimeStamp() call hides the class.
#include <dbm/DbInterface.h>
#include <zeph/Dict.h>
#include <zeph/Proc.h>

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace schemaw::detail {

std::string upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string format(char const* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list again;
  va_copy(again, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  std::string out(size_t(n > 0 ? n : 0), '\0');
  if (n > 0) std::vsnprintf(out.data(), out.size() + 1, fmt, again);
  va_end(again);
  return out;
}

std::string cut(char const* s, size_t n) {
  if (!s) return std::string();
  return std::string(s, strnlen(s, n));
}

std::string commentText(char const* s, bool blockComment) {
  std::string out = s ? s : "";
  for (char& c : out)
    if (c == '\n' || c == '\r') c = ' ';
  if (blockComment)
    for (size_t at = out.find("*/"); at != std::string::npos; at = out.find("*/", at + 3)) out.insert(at + 1, " ");
  return out;
}

s_schema* dictSchema(int32_t schema) {
  s_schema* sp = nullptr;
  for (int32_t s = FindNextSchema(0); s > 0 && !sp; s = FindNextSchema(s))
    if (dbSchemaSlot(s) == dbSchemaSlot(schema)) sp = _GetSchPtr(s);
  if (!sp || !(sp->oflags & 0x10)) {
    _io_errno_ = 17;
    return nullptr;
  }
  return sp;
}

std::vector<TableRef> schemaTables(s_schema* sp, bool withTemporary) {
  std::vector<TableRef> out;
  for (int32_t slot = 1; sp->tables && slot <= kDbMaxTables; ++slot) {
    tab_array const& e = sp->tables[slot];
    if (!e.tab || e.alias || (!withTemporary && (e.tab->d.flags & 1))) continue;
    int32_t h = dbTableHandle(sp->handle, slot);
    // Described on first use (the server-client library reads a table's
    // fields when it is first named).
    s_table* t = _GetTabPtr(h);
    if (t) out.push_back({slot, h, t});
  }
  return out;
}

char const* typeName(uint16_t itype) {
  static char const* const kNames[] = {"String", "Integer", "Integer", "Long",        "Float", "Date",
                                       "Time",   "Float",   "Num",     "Binary/Text", "Object"};
  return itype < sizeof(kNames) / sizeof(kNames[0]) ? kNames[itype] : "Binary/Text";
}

std::string filePath(std::string const& directory, std::string const& name, char const* ext) {
  std::string p = directory;
  if (!p.empty() && p.back() != '/') p += '/';
  return p + name + "." + ext;
}

namespace {

// Writes `text` into a file created exclusively beside `path` and syncs it:
// 0 (the file's name in `tmp`) or the errno of the failed step, with
// nothing left behind.
int writeBeside(std::string const& path, std::string const& text, std::string& tmp) {
  static uint32_t counter = 0;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    tmp = path + ".new" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
    fd = fileOps().open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return errno;
  }
  if (fd < 0) return EEXIST;
  auto const failed = [] { return errno != 0 ? errno : EIO; };
  int err = 0;
  if (!writeAll(fd, text.data(), text.size())) err = failed();
  if (err == 0 && fileOps().fsync(fd) != 0) err = failed();
  if (fileOps().close(fd) != 0 && err == 0) err = failed();
  if (err != 0) fileOps().unlink(tmp.c_str());
  return err;
}

}  // namespace

int writeWhole(std::string const& path, std::string const& text) {
  return replaceFile(path.c_str(), text.data(), text.size());
}

int writeNew(std::string const& path, std::string const& text) {
  std::string tmp;
  int err = writeBeside(path, text, tmp);
  if (err != 0) return err;
  // A link is made only where no file of that name is: an existing source
  // is never replaced, not even by one made at the same moment.
  if (::link(tmp.c_str(), path.c_str()) != 0) err = errno;
  fileOps().unlink(tmp.c_str());
  return err;
}

}  // namespace schemaw::detail
