// Fuzz target: the files of a local schema (libzxdb_s), opened and then
// walked. The library itself makes schema "fz" once: a descriptor, table
// "item" (code, a unique index; grp, a non-unique one; a text and a date)
// with 200 records in several leaves of each index. Each input is a list
// of patches to those files:
//   byte f      file number (modulo the files, sorted by name: fz.sco,
//               item.i00, item.i01, item.tab); with bit 7 the file is cut
//               to the u32 size that follows (mod 64 KB)
//   otherwise   u32 offset (mod 64 KB), byte n, n bytes written there
// The patched files are opened as a program opens a schema, and every
// index of every table is walked with a cursor (counted, then fetched one
// by one, with a block size from the input) and checked (_DbVerifyConsist).
//
// The library reports damage as a fatal error, which ends the process, so
// each input runs in a child of its own: a report ends the child with its
// own status, which is not a finding. A child killed by a signal or by a
// sanitizer, one that fetches more records than the file has slots, and
// one still running after its time are findings: the parent aborts.
#include "FuzzSupport.h"

#include <dbm/DbInterface.h>
#include <zeph/Cursors.h>
#include <zeph/Dict.h>
#include <zeph/Records.h>

#include <zfound/Message.h>
#include <zfound/Portable.h>

#include <fcntl.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kReported = 3;  // a child ended by the library's report
constexpr int kCircle = 4;    // a walk that fetched more than there is
constexpr int kSeconds = 8;   // a child's time

std::map<std::string, std::string> pristine;

std::string readAll(std::string const& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeAll(std::string const& path, std::string const& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

// Schema "fz" made by the library in `dir`, and its files kept.
void build(std::string const& dir) {
  std::filesystem::create_directories(dir);
  ::setenv("dbase", dir.c_str(), 1);
  SetLogStatus(2);
  int32_t s = CreateSchema("fz", "fuzz");
  int32_t t = s > 0 ? CreateTable(s, "item", "", 0, 0, 4) : -1;
  if (t <= 0) std::abort();
  struct {
    char const* name;
    int32_t type, length;
  } const fields[] = {{"code", 0, 9}, {"grp", 0, 4}, {"name", 1, 12}, {"day", 2, 0}};
  for (auto const& f : fields)
    if (AddTabField(t, f.name, "", 0, f.type, 0, f.length, 0, 0, nullptr, nullptr) <= 0) {
      std::abort();
    }
  // An index takes the first slot without key parts: each gets its part
  // before the next is made.
  int32_t i0 = CreateIndex(t, "bycode", 1, 0);
  if (i0 < 0 || AddIndField(i0, t | 1, 0, 0, 0) != 0) std::abort();
  int32_t i1 = CreateIndex(t, "bygrp", 0, 0);
  if (i1 < 0 || AddIndField(i1, t | 2, 0, 0, 0) != 0) std::abort();
  for (int32_t i = 1; i <= 200; ++i) {
    InitRecord(t);
    char text[16];
    std::snprintf(text, sizeof text, "n%d", int(i));
    if (SFld(t | 1, 0, std::to_string(i * 7 % 211).c_str()) != 0 ||
        SFld(t | 2, 0, std::to_string(i % 5).c_str()) != 0 || SFld(t | 3, 0, text) != 0 ||
        SFld(t | 4, 0, std::to_string(i * 3).c_str()) != 0 || AddRecord(t) <= 0)
      std::abort();
  }
  EndTransaction();
  CloseAllSchemas();
  for (char const* name : {"fz.sco", "item.i00", "item.i01", "item.tab"}) {
    pristine[name] = readAll(dir + "/fz/" + name);
    if (pristine[name].empty()) std::abort();
  }
}

int quitReported(int, char const*, char const*) { _exit(kReported); }

// The child ends without closing its schema, so the semaphore set that
// locks it stays behind: removed here, found by the descriptor's key.
void removeSchemaLock(std::string const& descriptor) {
  int fd = ::open(descriptor.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  int semid = semget(_get_key(fd), 2, 0);
  ::close(fd);
  if (semid >= 0) semctl(semid, 0, IPC_RMID);
}

// The child's work: open the patched schema and walk every index.
int walk(std::string const& dir, int32_t cap) {
  fatalErrorHandler(quitReported);
  ::setenv("dbase", dir.c_str(), 1);
  int32_t s = OpenSchema("fz", 0);
  if (s < 0) return 0;
  s_schema* sp = _GetSchPtr(s);
  for (int32_t slot = 1; sp && sp->tables && slot <= kDbMaxTables; ++slot) {
    s_table* t = sp->tables[slot].tab;
    if (!t) continue;
    int32_t th = dbTableHandle(s, slot);
    // The slots the data file holds: a header whose highest record number
    // was damaged downwards still has its indexes name the records behind
    // it, which a walk rightly reads; only more than the file holds is a
    // walk in a circle. A file cut inside a slot still holds that slot's
    // prefix, and a read fills the rest with zeros, so it counts.
    std::error_code ec;
    auto bytes = std::filesystem::file_size(dir + "/fz/" + t->d.name + ".tab", ec);
    int64_t held = !ec && bytes > 1024 && t->d.len > 0 ? (int64_t(bytes - 1024) + t->d.len - 1) / t->d.len : 0;
    int64_t const slots = std::max<int64_t>(TabActualSize(th), held);
    for (int32_t i = 0; i < t->nindexes; ++i) {
      if (t->indexes[i].d.nparts == 0) continue;
      _DbVerifyConsist("zxschema", 0, th | i);
      int32_t c = CreateCursor(th | i, 0);
      if (c <= 0) continue;
      _GetCursorPtr(c)->capacity = cap;
      int32_t counted = CountCursor(c);
      if (slots >= 0 && counted > slots) return kCircle;
      // Counted in 64 bits: a header may claim the largest record number.
      int64_t got = 0;
      while (FetchCursor(c) > 0)
        if (++got > slots + 1) return kCircle;
      while (FetchCursorPrev(c) > 0)
        if (++got > 2 * slots + 2) return kCircle;
      DeleteCursor(c);
    }
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  std::string const& top = zffuzz::init();
  if (pristine.empty()) build(top + "/pristine");
  std::map<std::string, std::string> files = pristine;
  std::vector<std::string> names;
  for (auto const& f : files) names.push_back(f.first);
  zffuzz::Input in(data, size);
  int32_t const cap = 1 + in.u8() % 64;
  for (int k = 0; k < 64 && !in.empty(); ++k) {
    uint8_t const f = in.u8();
    std::string& bytes = files[names[(f & 0x7f) % names.size()]];
    if (f & 0x80) {
      bytes.resize(in.u32() % (1u << 16), '\0');
      continue;
    }
    size_t const at = in.u32() % (1u << 16);
    std::string const patch = in.text(255);
    if (bytes.size() < at + patch.size()) bytes.resize(at + patch.size(), '\0');
    bytes.replace(at, patch.size(), patch);
  }
  std::string const dir = top + "/run";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir + "/fz");
  for (auto const& f : files) writeAll(dir + "/fz/" + f.first, f.second);

  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) std::abort();
  if (pid == 0) _exit(walk(dir, cap));
  int status = 0;
  time_t const deadline = time(nullptr) + kSeconds;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (time(nullptr) > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      removeSchemaLock(dir + "/fz/fz.sco");  // the finding ends the process: the set goes first
      std::fprintf(stderr, "zxschema: a walk did not end in %d seconds\n", kSeconds);
      std::abort();
    }
    usleep(1000);
  }
  removeSchemaLock(dir + "/fz/fz.sco");
  if (WIFSIGNALED(status) || (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != kReported)) {
    std::fprintf(stderr, "zxschema: the child ended with %s %d\n", WIFSIGNALED(status) ? "signal" : "status",
                 WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
    std::abort();
  }
  return 0;
}
