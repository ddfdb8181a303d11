// convtorture ROUNDS [SEED]: conversion torture of a journalled server.
//
// In a temporary directory it makes a server with a journal and, through
// `ddlc -k`, schema "conv": parent (pk, name) and child (ck, pk) whose pk
// must name a parent (a value check naming the parent's primary key), a
// grant on parent; then kParents parents and kChildren children. Each
// round changes the definition of one or both tables at random (parent's
// name 10 or 20 characters wide, child with or without an extra field):
// most rounds by `ddlc -f` on the new source, the others by a program of
// the server-client library that converts parent with ConvertTable as the
// compiler does. The converter is killed (SIGKILL) at a random moment or
// left to finish; then the server is killed (SIGKILL, most rounds), ended
// by SIGTERM or stopped, and started again. After every restart:
//   - both tables hold exactly their records, under the old definition or
//     the new one, every one found by its primary key with its values, and
//     child's value check names parent (else: rows lost);
//   - after a Stop, `ombrel -p -e 1` verifies every file (else:
//     verification failures); the server is started again for the next
//     round.
// The records are filled with a synchronous end, so that they are on disk
// before the first kill. The server's log must never say that a row names no object or that a
// table is damaged (counted as verification failures).
// The last line is "conversion torture: W of N rounds whole, L rows lost,
// V verification failures"; the status is 0 only when W = N and L = V = 0.
// Every process it started is killed by its id, the server's queues and
// semaphores are removed (TestServer) and the directory is deleted.
#include <zfound/InCheck.h>
#include <zfound/String.h>
// After the foundation: the interface's function TimeStamp hides the class.
#include <dbm/DbInterface.h>
#include <zeph/Dict.h>
#include <zeph/Proc.h>
#include <zeph/Records.h>

#include "ChildRun.h"
#include "DdlcRun.h"
#include "TestServer.h"
#include "TestSupport.h"
#include "TortureArgs.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr char const* kServer = "cvsrv";
constexpr int32_t kParents = 120;
constexpr int32_t kChildren = 200;

// The definition a round asks for.
struct Form {
  int32_t width = 10;  // parent.name
  bool extra = false;  // child.note
  bool operator==(Form const& o) const { return width == o.width && extra == o.extra; }
};

std::string source(Form const& f) {
  return "schema conv;\n"
         "table parent (pk int primary key, name char(" +
         std::to_string(f.width) +
         "));\n"
         "table child (ck int primary key, pk int in parent" +
         std::string(f.extra ? ", note char(8)" : "") +
         ");\n"
         "grant update on parent to daemon;\n";
}

std::string schemaPath() { return std::string(kServer) + "/conv"; }

std::string parentName(int32_t i) { return "p" + std::to_string(i); }

// Fills both tables (a child of its own, on the library).
int fill() {
  int32_t s = OpenSchema(schemaPath().c_str(), 0);
  ZF_CHILD_CHECK(s > 0);
  int32_t p = FindDbTable(s, "parent"), c = FindDbTable(s, "child");
  ZF_CHILD_CHECK(p > 0 && c > 0);
  BeginTransaction();
  for (int32_t i = 1; i <= kParents; ++i) {
    InitRecord(p);
    SFld(FindDbField(p, "pk"), 0, std::to_string(i).c_str());
    SFld(FindDbField(p, "name"), 0, parentName(i).c_str());
    ZF_CHILD_CHECK(AddRecord(p) == 0);
  }
  ZF_CHILD_CHECK(EndTransaction() == 1);
  BeginTransaction();
  for (int32_t i = 1; i <= kChildren; ++i) {
    InitRecord(c);
    SFld(FindDbField(c, "ck"), 0, std::to_string(i).c_str());
    SFld(FindDbField(c, "pk"), 0, std::to_string(i % kParents + 1).c_str());
    ZF_CHILD_CHECK(AddRecord(c) == 0);
  }
  // A synchronous end: the journal's buffer goes to disk, so the first
  // kill of the server cannot take back the records every round counts on
  // (a plain end may wait in the buffer, as the server is configured).
  ZF_CHILD_CHECK(EndSyncTransaction() == 1);
  CloseAllSchemas();
  return 0;
}

// Checks both tables (a child of its own): prints what is missing and
// answers the number of rows lost, or 100 when the schema cannot be read.
int check() {
  int32_t s = OpenSchema(schemaPath().c_str(), 0);
  if (s <= 0) {
    std::printf("the schema does not open (error %d)\n", int(_io_errno_));
    return 100;
  }
  int32_t p = FindDbTable(s, "parent"), c = FindDbTable(s, "child");
  if (p <= 0 || c <= 0 || !_GetTabPtr(p) || !_GetTabPtr(c)) {
    std::printf("a table is not served\n");
    return 100;
  }
  int lost = 0;
  int32_t const np = TabNRecords(p), nc = TabNRecords(c);
  if (np != kParents || nc != kChildren) std::printf("counts %d and %d\n", int(np), int(nc));
  for (int32_t i = 1; i <= kParents; ++i) {
    InitRecord(p);
    SFld(FindDbField(p, "pk"), 0, std::to_string(i).c_str());
    char name[32] = "";
    if (GetRecord(p, 1, 0, 0) <= 0 || GetFld(FindDbField(p, "name"), 0, name, sizeof name) < 0 ||
        parentName(i) != name) {
      std::printf("parent %d lost\n", int(i));
      ++lost;
    }
  }
  for (int32_t i = 1; i <= kChildren; ++i) {
    InitRecord(c);
    SFld(FindDbField(c, "ck"), 0, std::to_string(i).c_str());
    char pk[16] = "";
    if (GetRecord(c, 1, 0, 0) <= 0 || GetFld(FindDbField(c, "pk"), 0, pk, sizeof pk) < 0 ||
        std::to_string(i % kParents + 1) != pk) {
      std::printf("child %d lost\n", int(i));
      ++lost;
    }
  }
  InCheck const* ck = _GetFldPtr(FindDbField(c, "pk"))->incheck;
  if (ck == nullptr || IntegrityIndex(ck) != p) {
    std::printf("the child's check no longer names parent\n");
    ++lost;
  }
  // The definition found, for the round's line.
  std::printf("parent name %d wide, child of %d fields", int(_GetFldPtr(FindDbField(p, "name"))->d.len),
              int(_GetTabPtr(c)->d.nfields));
  CloseAllSchemas();
  return lost > 99 ? 99 : lost;
}

// Converts parent to name width `width` through the library, as the
// schema compiler does (a child of its own; may be killed at any moment).
int convertParent(int32_t width) {
  int32_t s = OpenSchema(schemaPath().c_str(), 16);
  ZF_CHILD_CHECK(s > 0);
  int32_t old = FindDbTable(s, "parent");
  ZF_CHILD_CHECK(old > 0 && _GetTabPtr(old));
  BeginTransaction();
  ZF_CHILD_CHECK(LockSchema(s, 3) == 0);
  if (int32_t left = FindDbTable(s, "2parent"); left >= 0) DropTable(left);
  int32_t t = CreateTable(s, "2parent", "", 0, 0, 2);
  ZF_CHILD_CHECK(t > 0);
  ZF_CHILD_CHECK(AddTabField(t, "pk", "", 0, 10, 7, 9, 0, 0, nullptr, nullptr) > 0);
  ZF_CHILD_CHECK(AddTabField(t, "name", "", 0, 1, 1, width, 0, 0, nullptr, nullptr) > 0);
  int32_t ix = CreateIndex(t, "primary", 1, 0);
  ZF_CHILD_CHECK(ix >= 0);
  ZF_CHILD_CHECK(AddIndField(ix, FindDbField(t, "pk"), 0, 0, 0) == 0);
  ZF_CHILD_CHECK(CompleteIndex(ix) >= 0);
  ZF_CHILD_CHECK(ConvertTable(old, t, 256 | 1, 1, nullptr, nullptr, 256, 32, 0) == 0);
  ZF_CHILD_CHECK(EndTransaction() == 1);
  CloseAllSchemas();
  return 0;
}

int runDdlc(std::string const& dir, std::string const& src, long delayUs, char const* option = "-f") {
  return zftest::runDdlc(dir, "conv.sc", src, delayUs, option);
}

// The lines of the server's log that a sound conversion never leaves.
int badLogLines(std::string const& log) {
  return zftest::badLogLines(log, {"is left out", "is damaged", "Journal damaged"});
}

int driver(int rounds, uint32_t seed) {
  zftest::TempDir dir;
  std::string const journal = dir.file("journal");
  ::mkdir(journal.c_str(), 0700);
  ::mkdir(dir.file("src").c_str(), 0700);
  zftest::TestServer server(dir, kServer, "JournalDir\t" + journal + "\n");
  ::setenv("OMBREL", dir.path().c_str(), 1);
  ::setenv("SERVERS", kServer, 1);
  if (!server.start()) {
    std::fprintf(stderr, "the server does not start:\n%s\n", server.log().c_str());
    return 2;
  }
  Form form;
  std::string const srcDir = dir.file("src");
  ::unlink((srcDir + "/ddlc.log").c_str());
  // -k: the checkpoint after it lists the new schema in the configuration,
  // where ddlc finds it by its name.
  if (runDdlc(srcDir, source(form), -1, "-k") != 0) {
    std::fprintf(stderr, "the schema is not made:\n%s\n", zftest::readFile(srcDir + "/ddlc.log").c_str());
    return 2;
  }
  zftest::RunResult filled = zftest::runInChild(fill, 120);
  if (filled.status != 0) {
    std::fprintf(stderr, "the tables are not filled:\n%s%s\n", filled.out.c_str(), filled.err.c_str());
    return 2;
  }
  std::mt19937 rnd(seed);
  int whole = 0, lost = 0, failures = 0, done = 0;
  for (int round = 1; round <= rounds && !zftest::interrupted(); ++round) {
    Form next = form;
    while (next == form) {
      next.width = rnd() % 2 ? 20 : 10;
      next.extra = rnd() % 2 != 0;
    }
    long const delayUs = rnd() % 4 == 0 ? -1 : long(rnd() % 700000);
    bool const byLibrary = rnd() % 4 == 0;
    if (byLibrary) {
      next.extra = form.extra;
      if (next == form) next.width = form.width == 10 ? 20 : 10;
      int32_t const width = next.width;
      zftest::ChildRun conv = zftest::startChild([width] { return convertParent(width); });
      if (delayUs >= 0) {
        ::usleep(useconds_t(delayUs));
        conv.stop();
      } else if (zftest::RunResult done = conv.wait(120); done.status != 0) {
        std::printf("round %d: the library's conversion ended with %d:\n%s%s\n", round, done.status, done.out.c_str(),
                    done.err.c_str());
        ++failures;
      }
    } else {
      ::unlink((srcDir + "/ddlc.log").c_str());
      int const st = runDdlc(srcDir, source(next), delayUs);
      if (st != 0 && st != 128 + SIGKILL) {
        std::printf("round %d: ddlc ended with %d:\n%s\n", round, st, zftest::readFile(srcDir + "/ddlc.log").c_str());
        ++failures;
      }
    }
    form = next;
    // The server goes: killed in most rounds, else ended or stopped.
    int const how = int(rnd() % 6);
    if (how < 4)
      server.kill();
    else if (how == 4)
      server.terminate();
    else
      server.stop();
    if (!server.start()) {
      std::printf("round %d: the server does not start again\n", round);
      ++failures;
      break;
    }
    ++done;
    zftest::RunResult r = zftest::runInChild(check, 120);
    int const roundLost = r.status == 100 ? kParents + kChildren : r.status;
    if (r.status != 0) std::printf("round %d:\n%s\n%s", round, r.out.c_str(), r.err.c_str());
    lost += roundLost > 0 ? roundLost : 0;
    // Every file verifies after a Stop.
    bool verified = server.stop() == 0;
    zftest::RunResult p = server.run({"-b", "-p", "-e", "1", kServer}, 120);
    if (p.status != 255) verified = false;
    if (!verified) std::printf("round %d: verification failed:\n%s%s\n", round, p.out.c_str(), p.err.c_str());
    if (!verified) ++failures;
    if (roundLost == 0 && r.status == 0 && verified) ++whole;
    std::printf("round %d: %s%s by %s%s, server %s: %s (%s)\n", round, next.width == 10 ? "narrow" : "wide",
                next.extra ? " with a note" : "", byLibrary ? "the library" : "ddlc", delayUs < 0 ? "" : " (killed)",
                how < 4    ? "killed"
                : how == 4 ? "ended"
                           : "stopped",
                r.status == 0 && verified ? "whole" : "NOT whole", r.status == 0 ? r.out.c_str() : "");
    if (!server.start()) {
      std::printf("round %d: the server does not start after the verification\n", round);
      ++failures;
      break;
    }
  }
  int const bad = badLogLines(server.log());
  if (bad > 0) std::printf("the server's log:\n%s\n", server.log().c_str());
  failures += bad;
  server.stop();
  std::printf("conversion torture: %d of %d rounds whole, %d rows lost, %d verification failures\n", whole, done, lost,
              failures);
  return whole == done && done == rounds && lost == 0 && failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<zftest::TortureArgs> const args =
      zftest::tortureArgs(argc, argv, "convtorture", "ROUNDS", "round count", 100000);
  if (!args) return 2;
  long const rounds = args->count;
  uint32_t const seed = args->seed;
  // The start-up sets handlers of INT and TERM of its own, which would end
  // the run without its cleanup: the driver's own are set after it.
  zftest::startUpOnce("convtorture");
  // INT and TERM end the run early: everything is removed as at the end.
  zftest::catchInterrupt();
  ::signal(SIGPIPE, SIG_IGN);
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::printf("convtorture: seed %u\n", seed);
  return driver(int(rounds), seed);
}
