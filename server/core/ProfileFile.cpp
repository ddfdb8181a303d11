// The profile file writer.
#include <svcore/ProfileFile.h>

#include <blkfile/BlockedFile.h>
#include <svcatalog/SvSchema.h>
#include <svobject/SvObject.h>
#include <zfound/FileOps.h>
#include <zfound/Format.h>
#include <zfound/Message.h>
#include <zfound/OsFile.h>
#include <zfound/Time.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>

namespace {

// Written before each section after the method statistics, so the sections stay visually apart.
constexpr char kSeparator[] = "-----------------------------------------------------------\n\n";
// Stat type codes that writeCacheStats compares against each schema object's statType() to sort
// its counters into hits and tries.
constexpr int32_t kStatHits = 9;
constexpr int32_t kStatTries = 10;

String num(int64_t n) { return toString(long(n)); }

// A catalogue text, or the key itself when the catalogue lacks it.
String text(char const* key) { return String(appMsg(key, key)); }

}  // namespace

// A failed open leaves fd_ negative and keeps errno in openError_; every later put then writes
// nothing.
ProfileFile::ProfileFile(String const& path, TimeStamp const& stamp) : start_(stamp) {
  fd_ = openKeptFile(toCharPtr(path), O_RDWR | O_TRUNC, true, opened_);
  openError_ = fd_ < 0 ? errno : 0;
}

ProfileFile::~ProfileFile() {
  if (fd_ >= 0) fileOps().close(fd_);
}

// With no tries the ratio is 0.00 rather than a division by zero; hits 3 and tries 4 give "0.75".
String ProfileFile::ratio(int64_t hits, int64_t tries) {
  double const r = tries > 0 ? double(hits) / double(tries) : 0.0;
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", r);
  return String(text);
}

// Writes at written_, so successive calls append in order. A partial pwrite continues from where
// it stopped: 10 bytes written as 6 then 4 advance written_ by 10. EINTR retries; any other
// failure or a zero write drops the rest silently.
void ProfileFile::put(String const& s) {
  int64_t const n = s.length();
  if (n <= 0 || fd_ < 0) return;
  char const* p = toCharPtr(s);
  for (int64_t done = 0; done < n;) {
    ssize_t const w = fileOps().pwrite(fd_, p + done, size_t(n - done), off_t(written_));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    done += w;
    written_ += w;
  }
}

void ProfileFile::writeHeader() {
  put("\n\n");
  String const when = toString(start_.time(), 6);
  FmtArg const arg(&when);
  // The catalogue text is used as a format that takes one argument, the start time.
  put(toStrArgs(toCharPtr(text("OMBSTATS")), &arg, 1));
  put("\n");
}

void ProfileFile::writeMethStats(std::vector<GServObj*> const& objects) {
  put("\n");
  put(text("OMBMETHSTATS"));
  put("\n");
  String line = String("Object").center(50);
  line += "\t\t";
  // One centred column for each of stat types 1 to 8, matching what each object's getMethInfo line
  // is expected to hold.
  for (int32_t k = 1; k <= 8; ++k) {
    line += "\t";
    line += String(GServObjStats::statTypeDescr(k)).center(12);
  }
  line += "\n";
  put(line);
  for (GServObj* o : objects) {
    if (o == nullptr) continue;
    String s;
    o->getMethInfo(s);
    put(s);
  }
}

void ProfileFile::writeIOGralStats() {
  put(kSeparator);
  put(text("OMBIOGRALSTATS"));
  put(String("\t") + num(OsFile::nReads()) + " reads, " + num(OsFile::nWrites()) + " writes");
}

void ProfileFile::writeCacheStats() {
  put("\n");
  put(kSeparator);
  put(text("CACHESTATS"));
  int64_t const tries = BlockedFile::nTries(), hits = BlockedFile::nHits();
  put(String("\t") + num(tries) + " tries, " + num(hits) + " hits" + ",ratio:->" + ratio(hits, tries) + " %\n");
  // For each schema, the hit and try counters are summed into one line, and only after that line
  // is written are those counters reset.
  for (SvSchema* s = SvSchema::first(); s != nullptr; s = s->next()) {
    String line = String("Schema: ") + s->name() + "\t";
    int64_t sHits = 0, sTries = 0;
    for (auto& st : s->getSObjs()) {
      int32_t const kind = int32_t(st->statType());
      if (kind == kStatHits) {
        line += String("nhits = ") + num(st->nTimes()) + "\t";
        sHits += st->nTimes();
      } else if (kind == kStatTries) {
        line += String("ntries: ") + num(st->nTimes()) + "\t";
        sTries += st->nTimes();
      }
    }
    line += String("ratio: ") + ratio(sHits, sTries) + " %\n";
    put(line);
    for (auto& st : s->getSObjs()) {
      int32_t const kind = int32_t(st->statType());
      if (kind == kStatHits || kind == kStatTries) st->resetNTimes();
    }
  }
}

void ProfileFile::writeIOJrnlStats(int64_t flushes, int64_t timeFlushes) {
  put("\n");
  put(kSeparator);
  put(text("JRNLSTATS"));
  put("\n\n");
  put(String("\t") + num(flushes) + " flush, " + num(timeFlushes) + " time flush\n");
}

void ProfileFile::writeSections(int64_t flushes, int64_t timeFlushes) {
  std::vector<GServObj*> objects;
  int32_t const n = GServObj::nObjects();
  // Scanning stops once nObjects() valid objects are gathered; the 1<<24 slot bound ends the loop
  // if fewer are valid.
  for (uint32_t slot = 0; int32_t(objects.size()) < n && slot < (1u << 24); ++slot) {
    uint32_t const id = GServObj::idOf(slot);
    if (GServObj::validObject(id)) objects.push_back(GServObj::object(id));
  }
  // The section order is fixed; the separators assume the method statistics come first.
  writeMethStats(objects);
  writeIOGralStats();
  writeCacheStats();
  writeIOJrnlStats(flushes, timeFlushes);
}
