// The journal's writer and reader (see Journal.h for the stored form and
// the state machine).
#include <svcore/Journal.h>

#include <sindex/SvIndRep.h>
#include <svcatalog/SvField.h>
#include <svcatalog/SvSchema.h>
#include <svcatalog/SvTabRep.h>
#include <svcatalog/SvTable.h>
#include <svobject/Client.h>

#include <zfound/FileOps.h>
#include <zfound/Message.h>
#include <zfound/OsServ.h>
#include <zfound/PObject.h>
#include <zfound/Portable.h>
#include <zfound/RegExp.h>
#include <zfound/TrustedPaths.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

JournalClient JournalClient::of(Client const& c) {
  JournalClient id;
  id.id = c.id();
  id.pid = c.pid();
  id.path = c.proc();
  id.args = c.args();
  id.uid = c.uid();
  id.gid = c.gid();
  id.node = c.node();
  id.tty = c.tty();
  return id;
}

namespace {

constexpr char kPrefix[] = "rlog";
constexpr int32_t kDefaultBuff = 32768;

String baseOf(String const& path) {
  std::string const p(toCharPtr(path));
  size_t const slash = p.rfind('/');
  return String(slash == std::string::npos ? p.c_str() : p.c_str() + slash + 1);
}

void copyName(char* dest, String const& name) {
  std::memset(dest, 0, Journal::kNameSize);
  char const* s = toCharPtr(name);
  size_t n = std::strlen(s);
  if (n > size_t(Journal::kNameSize - 1)) n = size_t(Journal::kNameSize - 1);
  std::memcpy(dest, s, n);
}

String nameOf(char const* field) {
  size_t n = 0;
  while (n < size_t(Journal::kNameSize) && field[n] != '\0') ++n;
  return String(field, long(n));
}

// Full-length positional read through the seam; the bytes read, -1 on error.
int64_t readAll(int fd, char* buffer, int64_t length, int64_t offset) {
  int64_t got = 0;
  while (got < length) {
    ssize_t const n = fileOps().pread(fd, buffer + got, size_t(length - got), off_t(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    got += n;
  }
  return got;
}

bool readPrefixOf(String const& path, JournalPrefix& p, bool& badMagic) {
  badMagic = false;
  // A link is not read (nor taken for a journal file).
  int const fd = fileOps().open(toCharPtr(path), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
  if (fd < 0) return false;
  unsigned char image[Journal::kPrefixSize];
  int64_t const n = readAll(fd, reinterpret_cast<char*>(image), Journal::kPrefixSize, 0);
  fileOps().close(fd);
  if (n != Journal::kPrefixSize) {
    badMagic = true;
    return false;
  }
  if (!Journal::loadPrefix(p, image)) {
    badMagic = true;
    return false;
  }
  return true;
}

bool matchesPattern(char const* name) { return std::strncmp(name, kPrefix, sizeof kPrefix - 1) == 0; }

}  // namespace

// ---- row layout -------------------------------------------------------------

JournalRowLayout JournalRowLayout::of(SvTable const* t) {
  JournalRowLayout l;
  l.recordLength = t->recordLength();
  l.prefixSize = t->prefixSize();
  for (int32_t i = 0; i < t->nFields(); ++i) {
    SvField* f = t->field(i);
    if (f == nullptr || f->isVirtual()) continue;
    l.fields.push_back(Field{i, f->fieldOffset(), f->ilength(true) * f->dim()});
  }
  SvIndRep* primary = t->tabRep()->index(0);
  if (primary != nullptr) {
    for (int32_t j = 0; j < primary->nFields(); ++j) {
      SvIndFld* p = primary->iField(j);
      if (p == nullptr) continue;
      if (p->isTabField()) {
        SvField* f = dynamic_cast<SvField*>(p->field());
        if (f == nullptr || f->isVirtual())
          l.keyParts.push_back(Part{0, 0});
        else
          l.keyParts.push_back(Part{f->fieldOffset(), f->ilength(true) * f->dim()});
      } else {
        l.keyParts.push_back(Part{p->tableOffset(), 4});
      }
    }
  }
  return l;
}

// ---- construction and files -------------------------------------------------

Journal::Journal(int32_t kb, String const& dir) : dir_(dir) {
  buf_.resize(size_t(kb >= kMinBuffKb ? kb * 1024 : kDefaultBuff));
  clearPrefix(1);
}

Journal::~Journal() {
  if (state_ == WRITING) flush();
  closeFd();
}

bool Journal::ok() const { return fd_ >= 0 && errNo_ == 0; }

String Journal::fileName() const { return path_; }

String Journal::baseName() const { return path_.length() == 0 ? String("") : baseOf(path_); }

String Journal::filePattern() { return String("rlog.*"); }

void Journal::clearPrefix(int32_t closed) {
  prefix_ = JournalPrefix();
  prefix_.closed = closed;
}

void Journal::storePrefix(unsigned char* image, JournalPrefix const& p) {
  std::memset(image, 0, kPrefixSize);
  stlong(int32_t(p.magic), image);
  stlong(p.reserved1, image + 4);
  stlong(p.closed, image + 8);
  stlong(p.reserved2, image + 12);
  std::memcpy(image + 16, p.next, kNameSize);
  std::memcpy(image + 48, p.prev, kNameSize);
  image[16 + kNameSize - 1] = 0;
  image[48 + kNameSize - 1] = 0;
}

bool Journal::loadPrefix(JournalPrefix& p, unsigned char const* image) {
  if (uint32_t(ldlong(image)) != kMagic) return false;
  p.magic = kMagic;
  p.reserved1 = ldlong(image + 4);
  p.closed = ldlong(image + 8);
  p.reserved2 = ldlong(image + 12);
  std::memcpy(p.next, image + 16, kNameSize);
  std::memcpy(p.prev, image + 48, kNameSize);
  p.next[kNameSize - 1] = 0;
  p.prev[kNameSize - 1] = 0;
  return true;
}

bool Journal::openFile(String const& path) {
  closeFd();
  path_ = path;
  // The journal's directory may be a user's: never through a link, only a
  // regular file.
  KeptOpen how = KeptOpen::Failed;
  fd_ = openKeptFile(toCharPtr(path), O_RDWR, false, how);
  errNo_ = fd_ < 0 ? (errno != 0 ? errno : EIO) : 0;
  if (how == KeptOpen::Link || how == KeptOpen::NotRegular)
    damage_ = String("journal file ") + baseOf(path) + " is a symbolic link or not a regular file";
  return fd_ >= 0;
}

void Journal::closeFd() {
  if (fd_ >= 0) fileOps().close(fd_);
  fd_ = -1;
}

bool Journal::writeAt(int64_t offset, void const* bytes, int64_t length) {
  if (fd_ < 0 || errNo_ != 0) return false;
  if (offset + length > limit_) {
    errNo_ = EFBIG;
    return false;
  }
  char const* p = static_cast<char const*>(bytes);
  int64_t done = 0;
  while (done < length) {
    ssize_t const n = fileOps().pwrite(fd_, p + done, size_t(length - done), off_t(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      errNo_ = errno != 0 ? errno : EIO;
      return false;
    }
    done += n;
  }
  return true;
}

void Journal::initFile(String const& prev) {
  prefix_ = JournalPrefix();
  prefix_.magic = kMagic;
  prefix_.closed = 0;
  copyName(prefix_.prev, prev);
  unsigned char image[kPrefixSize];
  storePrefix(image, prefix_);
  if (writeAt(0, image, kPrefixSize) && fileOps().fsync(fd_) != 0) errNo_ = errno != 0 ? errno : EIO;
}

void Journal::closeFile(String const& next) {
  prefix_.closed = 1;
  copyName(prefix_.next, next);
  unsigned char image[kPrefixSize];
  storePrefix(image, prefix_);
  if (writeAt(0, image, kPrefixSize) && fileOps().fsync(fd_) != 0) errNo_ = errno != 0 ? errno : EIO;
  closeFd();
}

bool Journal::newFile() {
  // Made exclusively and kept open from then on: the name is never opened
  // again, where a link could have taken the file's place.
  std::string made;
  int const fd = zfTempFile(toCharPtr(dir_), kPrefix, made);
  if (fd < 0) {
    errNo_ = errno != 0 ? errno : EIO;
    return false;
  }
  String const path(made.c_str());
  String const base = baseOf(path);
  String prev;
  if (fd_ >= 0 && errNo_ == 0) {
    if (state_ == WRITING) flush();
    // A file read at restart that ended in a cut record is cut there, so
    // that no closed file ends in a partial record.
    if (state_ != WRITING && cutAt_ >= kPrefixSize) {
      if (fileOps().ftruncate(fd_, off_t(cutAt_)) != 0) errNo_ = errno != 0 ? errno : EIO;
    }
    prev = baseName();
    if (errNo_ == 0) closeFile(base);
  }
  cutAt_ = -1;
  cutZeros_ = false;
  closeFd();
  path_ = path;
  fd_ = fd;
  errNo_ = 0;
  initFile(prev);
  syncDirectory(toCharPtr(dir_));
  wbase_ = rbase_ = kPrefixSize;
  wptr_ = rptr_ = rend_ = 0;
  unflushedSince_ = Time();
  state_ = WRITING;
  return errNo_ == 0;
}

bool Journal::setBuffLen(int32_t kb) {
  if (kb < kMinBuffKb || state_ == RESTART) return false;
  flush();
  buf_.assign(size_t(kb) * 1024, 0);
  wptr_ = rptr_ = rend_ = 0;
  unflushedSince_ = Time();
  rbase_ = wbase_;
  if (state_ == READBACK) state_ = WRITING;
  return true;
}

String Journal::findOldestFile() {
  DIR* d = trustedOpendir(toCharPtr(dir_));
  if (d == nullptr) return String("");
  struct Entry {
    std::string name;
    struct timespec mtime;
    bool prefixed;     // its prefix reads
    std::string prev;  // the previous file its prefix names
  };
  std::vector<Entry> files;
  while (dirent* e = readdir(d)) {
    if (!matchesPattern(e->d_name)) continue;
    struct stat st {};
    std::string const full = std::string(toCharPtr(dir_)) + "/" + e->d_name;
    if (trustedStat(full.c_str(), &st) != 0) continue;
    JournalPrefix p;
    bool bad = false;
    bool const prefixed = readPrefixOf(String(full.c_str()), p, bad);
    files.push_back({e->d_name, st.st_mtim, prefixed, prefixed ? std::string(toCharPtr(nameOf(p.prev))) : ""});
  }
  closedir(d);
  // The oldest file begins the chain of previous names: the file its
  // prefix names is not there (none, or deleted). Modification times alone
  // do not order the files, as closing a file writes its prefix in the
  // same clock tick as its successor is made, or later. Among several
  // beginnings (or none: no prefix reads yet), the least recently changed.
  auto const there = [&](std::string const& name) {
    return std::any_of(files.begin(), files.end(), [&](Entry const& f) { return f.name == name; });
  };
  auto const older = [](struct timespec const& a, struct timespec const& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
  };
  Entry const* best = nullptr;
  for (bool heads : {true, false}) {
    for (Entry const& f : files)
      if ((!heads || (f.prefixed && !there(f.prev))) && (best == nullptr || older(f.mtime, best->mtime))) best = &f;
    if (best != nullptr) break;
  }
  return String(best != nullptr ? best->name.c_str() : "");
}

String Journal::findNextFile(String const& name) {
  DIR* d = trustedOpendir(toCharPtr(dir_));
  if (d == nullptr) return String("");
  std::string found;
  while (dirent* e = readdir(d)) {
    if (!matchesPattern(e->d_name)) continue;
    JournalPrefix p;
    bool bad = false;
    String const full = dir_ + String("/") + String(e->d_name);
    if (!readPrefixOf(full, p, bad)) {
      // A file being made has no prefix yet: only a whole prefix that does
      // not read is damage. Its size is looked at after the read, so the
      // prefix is read again once the size shows it written.
      if (!bad) continue;
      struct stat st {};
      if (trustedStat(toCharPtr(full), &st) != 0 || st.st_size < kPrefixSize) continue;
      if (!readPrefixOf(full, p, bad)) {
        if (bad) {
          notJournal_ = String(e->d_name);
          damage_ = String((std::string("journal file ") + e->d_name + ", offset 0: wrong magic number").c_str());
        }
        continue;
      }
    }
    if (nameOf(p.prev) == name) {
      found = e->d_name;
      break;
    }
  }
  closedir(d);
  return String(found.c_str());
}

bool Journal::nearLimit() const { return int64_t(currWrOffset()) >= limit_ - margin_; }

void Journal::setOffsetLimit(int64_t limit, int64_t margin) {
  limit_ = limit > kMaxOffset ? kMaxOffset : limit;
  margin_ = margin;
}

// ---- writing ----------------------------------------------------------------

void Journal::toWriting() {
  if (state_ == WRITING) return;
  state_ = WRITING;
  wptr_ = 0;
  unflushedSince_ = Time();
  rptr_ = rend_ = 0;
}

int32_t Journal::store(int32_t length, void const* bytes) {
  if (!ok() || length < 0) return -1;
  toWriting();
  int32_t const cap = buffLen();
  if (length > cap) {
    // An item longer than the buffer goes straight to the file.
    flush();
    int64_t const at = wbase_;
    if (!writeAt(at, bytes, length)) return -1;
    wbase_ += length;
    return int32_t(at);
  }
  if (wptr_ + length > cap) flush();
  int64_t const at = wbase_ + wptr_;
  if (at + length > limit_) {
    errNo_ = EFBIG;
    return -1;
  }
  std::memcpy(buf_.data() + wptr_, bytes, size_t(length));
  if (wptr_ == 0 && length > 0) unflushedSince_ = Time::now();
  wptr_ += length;
  return int32_t(at);
}

int32_t Journal::store(int32_t v) {
  unsigned char b[4];
  stlong(v, b);
  return store(4, b);
}

int32_t Journal::store(String const& s) {
  int32_t const n = int32_t(s.length());
  int32_t const at = store(n);
  if (n > 0) store(n, toCharPtr(s));
  return at;
}

int32_t Journal::store(TimeStamp const& ts) {
  char b[8];
  char* p = b;
  ts.store(p);
  return store(8, b);
}

bool Journal::flush() {
  if (state_ != WRITING || fd_ < 0) return false;
  lastFlush_ = TimeStamp::lastStamp();
  ++nFlushes_;
  if (wptr_ == 0) return false;
  int32_t const n = wptr_;
  wptr_ = 0;
  unflushedSince_ = Time();
  if (!writeAt(wbase_, buf_.data(), n)) return false;
  wbase_ += n;
  if (fileOps().fsync(fd_) != 0) {
    errNo_ = errno != 0 ? errno : EIO;
    return false;
  }
  return true;
}

bool Journal::sync() { return flush(); }

int32_t Journal::currWrOffset() const { return int32_t(wbase_ + (state_ == WRITING ? wptr_ : 0)); }

int32_t Journal::currRdOffset() const { return int32_t(rbase_ + rptr_); }

int32_t Journal::storeHeader(int32_t op, int32_t length, Client* c, int32_t word, int32_t recOid) {
  JournalTrans t;
  if (c != nullptr) {
    t.clientId = c->id();
    t.transNum = c->transNum();
    t.lastOffset = c->rollbackStart(0);
    t.lastLength = c->rollbackStart(1);
  }
  return storeHeader(op, length, t, word, recOid);
}

int32_t Journal::storeHeader(int32_t op, int32_t length, JournalTrans const& t, int32_t word, int32_t recOid) {
  unsigned char h[kHeaderSize];
  stlong(op, h);
  stlong(length, h + 4);
  stlong(t.clientId, h + 8);
  stlong(t.transNum, h + 12);
  stlong(t.lastOffset, h + 16);
  stlong(t.lastLength, h + 20);
  stlong(word, h + 24);
  stlong(recOid, h + 28);
  // The header and at least its first body bytes stay together.
  if (ok() && state_ == WRITING && wptr_ + kHeaderSize > buffLen()) flush();
  return store(kHeaderSize, h);
}

void Journal::storeLengthBack(int32_t at) {
  if (at < 0 || !ok()) return;
  int32_t const size = currWrOffset() - kHeaderSize - at;
  unsigned char b[4];
  stlong(size, b);
  if (int64_t(at) >= wbase_)
    std::memcpy(buf_.data() + (at - wbase_) + 4, b, 4);
  else
    writeAt(int64_t(at) + 4, b, 4);
}

int32_t Journal::chained(Client* c, int32_t at, int32_t total) {
  if (at >= 0 && c != nullptr && ok()) c->setRollbackStart(at, total);
  return ok() ? at : -1;
}

int32_t Journal::putRow(int32_t kind, Client* c, JournalRowLayout const& l, int32_t word, char const* image) {
  int32_t const body = l.recordLength - 8;
  int32_t const oid = ldlong(image + 16);
  int32_t const at = storeHeader(kind, body, c, word, oid);
  store(body, image + 8);
  return chained(c, at, body + kHeaderSize);
}

void Journal::putAdd(Client* c, SvTable* t, int32_t, char const* image) {
  putRow(ADD, c, JournalRowLayout::of(t), tableWord(t->oid()), image);
}

void Journal::putDel(Client* c, SvTable* t, int32_t, char const* image) {
  putRow(DEL, c, JournalRowLayout::of(t), tableWord(t->oid()), image);
}

void Journal::putUpdate(Client* c, SvTable* t, int32_t, int32_t, char const* newImage, char const* oldImage,
                        bool pKeyChanged) {
  putUpdateRow(c, JournalRowLayout::of(t), tableWord(t->oid()), newImage, oldImage, pKeyChanged);
}

int32_t Journal::putUpdateRow(Client* c, JournalRowLayout const& l, int32_t word, char const* newImage,
                              char const* oldImage, bool pKeyChanged) {
  int32_t const at = storeHeader(pKeyChanged ? UPDATEPKEY : UPDATE, -1, c, word, ldlong(newImage + 16));
  auto keys = [&](char const* image) {
    for (JournalRowLayout::Part const& p : l.keyParts)
      if (p.length > 0) store(p.length, image + p.offset);
  };
  keys(newImage);
  if (pKeyChanged) keys(oldImage);
  store(l.prefixSize - 8, newImage + 8);
  store(l.prefixSize - 8, oldImage + 8);
  for (JournalRowLayout::Field const& f : l.fields) {
    if (f.length <= 0 || std::memcmp(newImage + f.offset, oldImage + f.offset, size_t(f.length)) == 0) continue;
    unsigned char const n = static_cast<unsigned char>(f.number);
    store(1, &n);
    store(f.length, newImage + f.offset);
    store(f.length, oldImage + f.offset);
  }
  unsigned char const end = 0xFF;
  store(1, &end);
  storeLengthBack(at);
  return chained(c, at, currWrOffset() - at);
}

int32_t Journal::putEndTransaction(Client* c) {
  int32_t const at = storeHeader(ENDTRANSACTION, 0, c, 0, 0);
  return chained(c, at, kHeaderSize);
}

int32_t Journal::putAbortTransaction(Client* c) {
  int32_t const at = storeHeader(ABORTTRANSACTION, 0, c, 0, 0);
  return chained(c, at, kHeaderSize);
}

int32_t Journal::putAbortTransaction(JournalTrans const& t) {
  int32_t const at = storeHeader(ABORTTRANSACTION, 0, t, 0, 0);
  return ok() ? at : -1;
}

bool Journal::resumeWriting() {
  if (state_ == WRITING || !ok() || prefix_.closed != 0 || readEnd_ < kPrefixSize) return false;
  // The end of what forward reading accepted; a cut record is cut off.
  int64_t const end = readEnd_;
  if (cutAt_ >= kPrefixSize && fileOps().ftruncate(fd_, off_t(end)) != 0) {
    errNo_ = errno != 0 ? errno : EIO;
    return false;
  }
  cutAt_ = readEnd_ = -1;
  cutZeros_ = false;
  inRecord_ = false;
  state_ = WRITING;
  wbase_ = rbase_ = end;
  wptr_ = rptr_ = rend_ = 0;
  unflushedSince_ = Time();
  return true;
}

int32_t Journal::putReadyToEnd(Client* c, String const& leader, int32_t nServers, TimeStamp const& stamp) {
  int32_t const at = storeHeader(READYTOEND, -1, c, 0, 0);
  store(leader);
  store(nServers);
  store(stamp);
  storeLengthBack(at);
  return chained(c, at, currWrOffset() - at);
}

int32_t Journal::putAddSchema(Client* c, String const& name, int32_t schemaId) {
  int32_t const at = storeHeader(ADDSCHEMA, -1, c, 0, 0);
  store(name);
  store(schemaId);
  storeLengthBack(at);
  return chained(c, at, currWrOffset() - at);
}

int32_t Journal::putDelSchema(Client* c, String const& name) {
  int32_t const at = storeHeader(DELSCHEMA, -1, c, 0, 0);
  store(name);
  storeLengthBack(at);
  return chained(c, at, currWrOffset() - at);
}

int32_t Journal::putAddClient(JournalClient const& id) {
  int32_t const at = storeHeader(ADDCLIENT, -1, nullptr, 0, 0);
  store(id.id);
  store(id.pid);
  store(id.path);
  store(id.args);
  store(id.uid);
  store(id.gid);
  store(id.node);
  store(id.tty);
  storeLengthBack(at);
  return ok() ? at : -1;
}

int32_t Journal::putDelClient(int32_t id) {
  int32_t const at = storeHeader(DELCLIENT, -1, nullptr, 0, 0);
  store(id);
  storeLengthBack(at);
  return ok() ? at : -1;
}

int32_t Journal::putActiveTransTable(int32_t n) {
  activeAt_ = storeHeader(ACTIVETRANS, -1, nullptr, 0, 0);
  store(n);
  return ok() ? activeAt_ : -1;
}

int32_t Journal::putTrans(JournalTrans const& t) {
  int32_t const at = store(t.clientId);
  store(t.transNum);
  store(t.lastOffset);
  store(t.lastLength);
  store(t.leader);
  store(t.leaderStamp);
  return ok() ? at : -1;
}

int32_t Journal::putDefDel(int32_t word, int32_t recno) {
  int32_t const at = store(recno);
  store(word);
  return ok() ? at : -1;
}

int32_t Journal::putEndDefDels() { return store(-1); }

void Journal::putEndActiveTrans() {
  storeLengthBack(activeAt_);
  activeAt_ = -1;
}

int32_t Journal::putCompleteTransTable(int32_t n) {
  int32_t const at = storeHeader(COMPLETETRANS, 12 * n + 4, nullptr, 0, 0);
  store(n);
  return ok() ? at : -1;
}

int32_t Journal::putCompleteTransItem(TimeStamp const& stamp, int32_t nParticipants) {
  int32_t const at = store(stamp);
  store(nParticipants);
  return ok() ? at : -1;
}

// ---- reading ----------------------------------------------------------------

bool Journal::setDamage(char const* what) {
  damage_ = String(("journal file " + std::string(toCharPtr(baseName())) + ", offset " +
                    std::to_string(recStart_ >= 0 ? recStart_ : currRdOffset()) + ": " + what)
                       .c_str());
  return false;
}

bool Journal::fill(int64_t from, int32_t need) {
  if (fd_ < 0) return false;
  if (need > buffLen()) {
    // The buffer grows only for bytes the file holds: a damaged record
    // length must not size an allocation (up to 2 GB) before it is found
    // to run past the end.
    char lastByte = 0;
    if (fileOps().pread(fd_, &lastByte, 1, off_t(from + need - 1)) == 1) buf_.resize(size_t(need));
  }
  int64_t const n = readAll(fd_, buf_.data(), buffLen(), from);
  rbase_ = from;
  rptr_ = 0;
  if (n < 0) {
    rend_ = 0;
    errNo_ = errno != 0 ? errno : EIO;
    return false;
  }
  rend_ = int32_t(n);
  return rend_ >= need;
}

bool Journal::goForw(int32_t len) {
  if (rend_ - rptr_ >= len) return true;
  return fill(rbase_ + rptr_, len);
}

bool Journal::restart(String const& name, int32_t offset) {
  met_.clear();
  return openForReading(name, offset);
}

bool Journal::openForReading(String const& name, int32_t offset) {
  if (state_ == WRITING) flush();
  state_ = RESTART;
  wbase_ = kPrefixSize;
  wptr_ = 0;
  unflushedSince_ = Time();
  closeFd();
  cutAt_ = readEnd_ = -1;
  cutZeros_ = false;
  recStart_ = -1;
  damage_ = notJournal_ = String("");
  inRecord_ = false;
  if (name.length() == 0) {
    path_ = String("");
    clearPrefix(1);
    return false;
  }
  met_.insert(std::string(toCharPtr(name)));
  if (!openFile(dir_ + String("/") + name)) {
    clearPrefix(1);
    return false;
  }
  if (offset < kPrefixSize) offset = kPrefixSize;
  rptr_ = rend_ = 0;
  rbase_ = offset;
  fill(offset, 0);
  if (errNo_ != 0) return false;
  return updateHeader();
}

bool Journal::resetRestart(int32_t offset) {
  if (fd_ < 0) return false;
  if (state_ == WRITING) flush();
  int64_t const at = offset < kPrefixSize ? kPrefixSize : offset;
  bool const buffered = state_ == RESTART && at >= rbase_ && at <= rbase_ + rend_;
  state_ = RESTART;
  recStart_ = -1;
  readEnd_ = -1;
  inRecord_ = false;
  // Bytes read forwards are final (a record whose length is not stored
  // back yet is never kept in the buffer): a place among them is read again
  // from the buffer.
  if (buffered) {
    rptr_ = int32_t(at - rbase_);
    return true;
  }
  rptr_ = rend_ = 0;
  rbase_ = at;
  return fill(rbase_, 0) || errNo_ == 0;
}

bool Journal::updateHeader() {
  if (fd_ < 0 || errNo_ != 0) return false;
  unsigned char image[kPrefixSize];
  if (readAll(fd_, reinterpret_cast<char*>(image), kPrefixSize, 0) != kPrefixSize) {
    // Not written yet (a file being made, or one a crash cut while it was
    // made): no records, and no damage either. A read that fails is.
    int64_t const size = fileSize();
    if (size >= 0 && size < kPrefixSize) return false;
    recStart_ = 0;
    setDamage("no journal prefix");
    recStart_ = -1;
    notJournal_ = baseName();
    return false;
  }
  if (!loadPrefix(prefix_, image)) {
    recStart_ = 0;
    setDamage("wrong magic number");
    recStart_ = -1;
    notJournal_ = baseName();
    return false;
  }
  return true;
}

void Journal::forgetMetFiles() {
  met_.clear();
  if (path_.length() > 0) met_.insert(std::string(toCharPtr(baseName())));
}

bool Journal::chainDamage(String const& what) {
  damage_ = String("journal file ") + what;
  return false;
}

bool Journal::nextFile() {
  String const current = baseName();
  String next = nameOf(prefix_.next);
  // The current file names the file after it: that file must name the
  // current one before it.
  bool const named = next.length() > 0;
  if (prefix_.closed != 0 && next.length() == 0) {
    if (firstNext_) {
      next = findOldestFile();
    } else {
      next = findNextFile(current);
      if (next == current) return false;
    }
  }
  if (next.length() == 0) {
    // The end: the file being written. A file that names it as the one
    // before it was made after it was closed, so this copy of it is older
    // than the file after it (put back from an older copy): what the files
    // after it hold would be lost unseen.
    if (judgeChain_ && fd_ >= 0 && prefix_.closed == 0 && current.length() > 0 && damage_.length() == 0) {
      String const after = findNextFile(current);
      if (after.length() > 0 && after != current)
        return chainDamage(current + " is older than the file after it: " + after +
                           " names it as the file before it, yet it is not closed (it was put back from an older "
                           "copy, or its prefix is damaged)");
    }
    return false;
  }
  // A chain that comes back to a file read already would be read for ever.
  if (met_.count(std::string(toCharPtr(next))) != 0)
    return chainDamage(next + " is met twice: " + current +
                       " names it as the file after it, and it was read already (the chain of journal files loops)");
  firstNext_ = false;
  if (!openForReading(next, kPrefixSize)) return false;
  if (named && current.length() > 0 && !(nameOf(prefix_.prev) == current))
    return chainDamage(next + " is out of order: " + current + " names it as the file after it, but it names " +
                       (nameOf(prefix_.prev).length() > 0 ? nameOf(prefix_.prev) : String("no file")) +
                       " as the file before it");
  return true;
}

namespace {

// The body lengths a writer can give a record of `kind`: [lo, hi]; hi -1
// for no bound. A record of a table whose layout is known is bound by it.
void bodyBounds(int32_t kind, SvTable* t, int64_t& lo, int64_t& hi) {
  constexpr int64_t kText = 65535;  // a String's longest text
  lo = 0;
  hi = -1;
  switch (kind) {
    case Journal::ADD:
    case Journal::DEL:
      if (t != nullptr) lo = hi = t->recordLength() - 8;
      break;
    case Journal::UPDATE:
    case Journal::UPDATEPKEY:
      if (t != nullptr) {
        JournalRowLayout const l = JournalRowLayout::of(t);
        int64_t keys = 0;
        for (JournalRowLayout::Part const& p : l.keyParts) keys += p.length > 0 ? p.length : 0;
        if (kind == Journal::UPDATEPKEY) keys *= 2;
        lo = keys + 2 * int64_t(l.prefixSize - 8) + 1;
        hi = lo;
        for (JournalRowLayout::Field const& f : l.fields) hi += f.length > 0 ? 1 + 2 * int64_t(f.length) : 0;
      }
      break;
    case Journal::ENDTRANSACTION:
    case Journal::ABORTTRANSACTION: lo = hi = 0; break;
    case Journal::ACTIVETRANS: lo = 4; break;
    case Journal::READYTOEND: lo = 16, hi = 16 + kText; break;
    case Journal::COMPLETETRANS: lo = 4; break;
    case Journal::ADDSCHEMA: lo = 8, hi = 8 + kText; break;
    case Journal::DELSCHEMA: lo = 4, hi = 4 + kText; break;
    case Journal::ADDCLIENT: lo = 32, hi = 32 + 4 * kText; break;
    case Journal::DELCLIENT: lo = hi = 4; break;
    default: break;
  }
}

// Kinds written with the length -1 and their length stored back after the
// body: only these can end a file with -1 when the writer stopped.
bool storedBack(int32_t kind) {
  return kind == Journal::UPDATE || kind == Journal::UPDATEPKEY || kind == Journal::READYTOEND ||
         kind == Journal::ADDSCHEMA || kind == Journal::DELSCHEMA || kind == Journal::ADDCLIENT ||
         kind == Journal::DELCLIENT || kind == Journal::ACTIVETRANS;
}

}  // namespace

int64_t Journal::fileSize() const {
  struct stat st {};
  return fd_ >= 0 && ::fstat(fd_, &st) == 0 ? int64_t(st.st_size) : -1;
}

int32_t Journal::nextOp(int32_t& clientId, int32_t& transNum, SvTable*& table, int32_t& offset, int32_t& length) {
  offset = length = -1;
  table = nullptr;
  if (fd_ < 0 || errNo_ != 0) return -1;
  if (state_ != RESTART) return -1;
  // Whatever of the previous record's body was not read is skipped.
  if (inRecord_ && recEndIdx_ >= rptr_ && recEndIdx_ <= rend_) rptr_ = recEndIdx_;
  inRecord_ = false;
  for (;;) {
    recStart_ = currRdOffset();
    if (!goForw(kHeaderSize)) {
      if (errNo_ != 0) return -1;
      if (rend_ - rptr_ > 0) {
        // A cut header: the end of a file being written, damage in a closed one.
        if (prefix_.closed != 0) return setDamage("record header cut short"), kDamaged;
        cutAt_ = recStart_;
      }
      readEnd_ = recStart_;
      return -1;
    }
    char const* h = buf_.data() + rptr_;
    if (std::all_of(h, h + kHeaderSize, [](char b) { return b == 0; })) {
      // Zeros to the end of the file being written are the end a crash
      // leaves (the file grew, its last blocks were never written): dropped
      // as a cut record is. Zeros anywhere else are damage.
      if (prefix_.closed != 0 || !zerosToEnd(recStart_))
        return setDamage("zeros where a record should be, with more journal after them"), kDamaged;
      rend_ = rptr_;
      cutAt_ = readEnd_ = recStart_;
      cutZeros_ = true;
      return -1;
    }
    for (int i = 0; i < 8; ++i) hdr_[i] = ldlong(h + 4 * i);
    int32_t const kind = hdr_[0];
    int32_t const body = hdr_[1];
    if (kind < ADD || kind > DELCLIENT) return setDamage("unknown record kind"), kDamaged;
    if (char const* why = headerMisfit(kind)) return setDamage(why), kDamaged;
    // The table is known before the length is judged: a row's record has
    // the length of its table's rows.
    SvTable* const t = hdr_[6] != 0 ? locateTable(hdr_[6]) : nullptr;
    if (t == nullptr && hdr_[6] != 0 && !wordKnown_ && schemaKnown_ != nullptr && judgeRows_ && finder_ == nullptr) {
      String const why = unknownTable(hdr_[6]);
      if (why.length() > 0) return setDamage(toCharPtr(why)), kDamaged;
    }
    int64_t lo = 0, hi = -1;
    // (A finder installed by a test answers tables without a layout.)
    bodyBounds(kind, finder_ == nullptr && judgeRows_ ? t : nullptr, lo, hi);
    if (body == -1) {
      // Written up to its length: the server stopped while writing it. Only
      // a record whose length is stored back can show -1, and only as the
      // last thing in the file being written, with no more after it than its
      // body can hold.
      if (prefix_.closed != 0) return setDamage("record never finished"), kDamaged;
      int64_t const after = fileSize() - (int64_t(recStart_) + kHeaderSize);
      if (!storedBack(kind) || (hi >= 0 && after > hi))
        return setDamage("record without its length, with more journal after it"), kDamaged;
      // The writer stores the length back once the body is written: the
      // bytes read from here on are dropped, so that reading again (a
      // mirror's next round) takes the record from the file, not this
      // unfinished header from the buffer.
      rend_ = rptr_;
      cutAt_ = readEnd_ = recStart_;
      return -1;
    }
    if (body < 0 || int64_t(recStart_) + kHeaderSize + body > kMaxOffset)
      return setDamage("record length out of range"), kDamaged;
    if (body < lo || (hi >= 0 && body > hi)) return setDamage("record length does not fit its kind"), kDamaged;
    if (!goForw(kHeaderSize + body)) {
      if (errNo_ != 0) return -1;
      if (prefix_.closed != 0) return setDamage("record runs past the end of the file"), kDamaged;
      // A record of a sound length cut by the end of the file being
      // written: the torn end a crash leaves.
      cutAt_ = readEnd_ = recStart_;
      return -1;
    }
    // A row's body holds its instance id, which the header names too.
    if (int32_t const oidAt = rowOidAt(kind, t);
        oidAt >= 0 && oidAt + 4 <= body && ldlong(buf_.data() + rptr_ + kHeaderSize + oidAt) != hdr_[7])
      return setDamage("row whose instance id is not the one its header names"), kDamaged;
    recEndIdx_ = rptr_ + kHeaderSize + body;
    rptr_ += kHeaderSize;
    offset = recStart_;
    length = body + kHeaderSize;
    clientId = hdr_[2];
    transNum = hdr_[3];
    inRecord_ = true;
    if (hdr_[6] == 0) return kind;
    table = t;
    if (table != nullptr || keepUnlocated_) return kind;
    inRecord_ = false;
    // A record of a table that is gone: skipped.
    rptr_ = recEndIdx_;
  }
}

bool Journal::readRecordAt(int32_t offset, int32_t total) {
  if (total < kHeaderSize || offset < kPrefixSize) return setDamage("chain points outside the file");
  if (!(rbase_ <= offset && int64_t(offset) + total <= rbase_ + rend_)) {
    int64_t from = int64_t(offset) + total - buffLen();
    if (from < kPrefixSize) from = kPrefixSize;
    if (from > offset) from = offset;
    if (!fill(from, int32_t(int64_t(offset) + total - from))) {
      if (errNo_ == 0) setDamage("chain points past the end of the file");
      return false;
    }
  }
  rptr_ = int32_t(offset - rbase_);
  return true;
}

int32_t Journal::prevOp(SvTable*& table, int32_t& offset, int32_t& length) {
  table = nullptr;
  if (offset == -1) return -1;
  if (fd_ < 0 || errNo_ != 0) return -1;
  if (state_ == WRITING) {
    flush();
    rbase_ = wbase_;
    rptr_ = rend_ = 0;
  }
  state_ = READBACK;
  inRecord_ = false;
  recStart_ = offset;
  if (!readRecordAt(offset, length)) return kDamaged;
  char const* h = buf_.data() + rptr_;
  for (int i = 0; i < 8; ++i) hdr_[i] = ldlong(h + 4 * i);
  if (hdr_[0] < ADD || hdr_[0] > DELCLIENT) return setDamage("unknown record kind"), kDamaged;
  if (hdr_[1] < 0 || hdr_[1] + kHeaderSize != length)
    return setDamage("record length differs from its chain"), kDamaged;
  recEndIdx_ = rptr_ + length;
  rptr_ += kHeaderSize;
  offset = hdr_[4];
  length = hdr_[5];
  if (hdr_[6] != 0) table = locateTable(hdr_[6]);
  return hdr_[0];
}

int32_t Journal::bodyLeft() const { return recEndIdx_ - rptr_; }

bool Journal::load(int32_t length, void* dest) {
  if (length < 0 || length > bodyLeft()) return setDamage("item runs past its record");
  if (dest != nullptr) std::memcpy(dest, buf_.data() + rptr_, size_t(length));
  rptr_ += length;
  return true;
}

bool Journal::load(int32_t& v) {
  unsigned char b[4];
  if (!load(4, b)) return false;
  v = ldlong(b);
  return true;
}

bool Journal::load(String& s) {
  int32_t n = 0;
  if (!load(n)) return false;
  if (n < 0 || n > bodyLeft()) return setDamage("string runs past its record");
  s = String(long(n), buf_.data() + rptr_);
  rptr_ += n;
  return true;
}

bool Journal::load(TimeStamp& ts) {
  char b[8];
  if (!load(8, b)) return false;
  char const* p = b;
  ts.load(p);
  return true;
}

bool Journal::getRow(JournalRowLayout const& l, char* record) {
  if (l.recordLength - 8 != bodyLeft()) return setDamage("row length differs from its table");
  return load(l.recordLength - 8, record != nullptr ? record + 8 : nullptr);
}

bool Journal::getAdd(SvTable* t, char* record) {
  if (t == nullptr) return setDamage("row of no table");
  return getRow(JournalRowLayout::of(t), record);
}

bool Journal::getDel(SvTable* t, char* record) { return getAdd(t, record); }

bool Journal::getUpdateKey(JournalRowLayout const& l, char* record) {
  for (JournalRowLayout::Part const& p : l.keyParts) {
    if (p.length <= 0) continue;
    if (record != nullptr && p.offset + p.length > l.recordLength) return setDamage("key part outside the row");
    if (!load(p.length, record != nullptr ? record + p.offset : nullptr)) return false;
  }
  return true;
}

bool Journal::getUpdateKey(SvTable* t, char* record) {
  if (t == nullptr) return setDamage("row of no table");
  return getUpdateKey(JournalRowLayout::of(t), record);
}

bool Journal::getUpdatePart(JournalRowLayout const& l, char* record, bool takeNew) {
  int32_t const pre = l.prefixSize - 8;
  if (pre < 0) return setDamage("row prefix out of range");
  if (!load(pre, takeNew && record != nullptr ? record + 8 : nullptr)) return false;
  if (!load(pre, !takeNew && record != nullptr ? record + 8 : nullptr)) return false;
  for (;;) {
    unsigned char n = 0;
    if (!load(1, &n)) return false;
    if (n == 0xFF) return true;
    JournalRowLayout::Field const* f = nullptr;
    for (JournalRowLayout::Field const& g : l.fields)
      if (g.number == n) f = &g;
    if (f == nullptr || f->offset + f->length > l.recordLength) return setDamage("update names no stored field");
    char* dest = record != nullptr ? record + f->offset : nullptr;
    if (!load(f->length, takeNew ? dest : nullptr)) return false;
    if (!load(f->length, takeNew ? nullptr : dest)) return false;
  }
}

bool Journal::getUpdateNew(JournalRowLayout const& l, char* record) { return getUpdatePart(l, record, true); }
bool Journal::getUpdateOld(JournalRowLayout const& l, char* record) { return getUpdatePart(l, record, false); }

bool Journal::getUpdateNew(SvTable* t, char* record) {
  if (t == nullptr) return setDamage("row of no table");
  return getUpdatePart(JournalRowLayout::of(t), record, true);
}

bool Journal::getUpdateOld(SvTable* t, char* record) {
  if (t == nullptr) return setDamage("row of no table");
  return getUpdatePart(JournalRowLayout::of(t), record, false);
}

bool Journal::getReadyToEnd(String& leader, int32_t& nServers, TimeStamp& stamp) {
  return load(leader) && load(nServers) && load(stamp);
}

int32_t Journal::getActiveTransTable() {
  int32_t n = 0;
  if (!load(n)) return -1;
  // Each entry takes at least 32 bytes.
  if (n < 0 || int64_t(n) * 32 > bodyLeft()) return setDamage("transaction count out of range"), -1;
  return n;
}

bool Journal::getTrans(JournalTrans& t) {
  return load(t.clientId) && load(t.transNum) && load(t.lastOffset) && load(t.lastLength) && load(t.leader) &&
         load(t.leaderStamp);
}

bool Journal::getDefDel(int32_t& word, int32_t& recno) {
  word = 0;
  if (!load(recno)) return false;
  if (recno == -1) return true;
  return load(word);
}

int32_t Journal::getCompleteTransTable() {
  int32_t n = 0;
  if (!load(n)) return -1;
  if (n < 0 || int64_t(n) * 12 != bodyLeft()) return setDamage("completed transaction count out of range"), -1;
  return n;
}

bool Journal::getCompleteTransItem(TimeStamp& stamp, int32_t& n) { return load(stamp) && load(n); }

bool Journal::getAddSchema(String& name, int32_t& id) { return load(name) && load(id); }

bool Journal::getDelSchema(String& name) { return load(name); }

bool Journal::getAddClient(JournalClient& c) {
  return load(c.id) && load(c.pid) && load(c.path) && load(c.args) && load(c.uid) && load(c.gid) && load(c.node) &&
         load(c.tty);
}

bool Journal::getDelClient(int32_t& id) { return load(id); }

SvTable* Journal::locateTable(int32_t word) {
  wordKnown_ = false;
  setAside_ = nullptr;
  if (finder_ != nullptr) return finder_(word);
  uint32_t const w = uint32_t(word);
  SvTabRep* rep = dynamic_cast<SvTabRep*>(PObject::find(ObjectId((w & 0xFFFFF000u) | 1u, w & 0xFFFu)));
  if (rep == nullptr) {
    // Instance numbers above 4095 keep only their low 12 bits in the word;
    // table creation keeps those unique within a schema.
    for (SvSchema* s = SvSchema::first(); s != nullptr && rep == nullptr; s = s->next()) {
      for (int32_t i = 0; i < s->tablesDim(); ++i) {
        SvTabRep* r = s->table(i);
        if (r != nullptr && tableWord(r->oid()) == word) {
          rep = r;
          break;
        }
      }
    }
  }
  if (rep == nullptr) return nullptr;
  wordKnown_ = true;
  if (!rep->damage().isNull()) {
    // Nothing of a damaged table is written: its rows would be replayed
    // into files that do not hold what its header says. (The start's
    // replay stops at a committed change of it; a mirror passes them over.)
    setAside_ = rep;
    return nullptr;
  }
  return dynamic_cast<SvTable*>(rep->findTable(-1));
}

String Journal::unknownTable(int32_t word) {
  uint32_t const schemaId = uint32_t(word) >> 12;
  // A temporary table's word holds its owner, not a schema: it may be gone.
  if ((schemaId & 63u) == 0) return String();
  for (SvSchema* s = SvSchema::first(); s != nullptr; s = s->next())
    if (uint32_t(s->id()) == schemaId)
      return String("row of no table of schema ") + s->name() + " (table word " + toString(long(word)) + ")";
  // A schema the server knows but does not serve (damaged, or no longer
  // configured) keeps its rows in the journal, passed over.
  if (schemaKnown_(int32_t(schemaId))) return String();
  return String("row of a table of no schema (table word ") + toString(long(word)) + ")";
}

char const* Journal::headerMisfit(int32_t kind) const {
  bool const row = kind == ADD || kind == DEL || kind == UPDATE || kind == UPDATEPKEY;
  if (row && hdr_[6] == 0) return "row record of no table";
  if (!row && (hdr_[6] != 0 || hdr_[7] != 0)) return "table word that its kind cannot have";
  bool const ofClient = !(kind == ACTIVETRANS || kind == COMPLETETRANS || kind == ADDCLIENT || kind == DELCLIENT);
  if (!ofClient && (hdr_[2] != -1 || hdr_[3] != -1 || hdr_[4] != -1 || hdr_[5] != -1))
    return "client fields that its kind cannot have";
  // A record of a transaction links to the transaction's record before it,
  // earlier in the same file, or is its first (-1). (Outside a transaction
  // the link may point into an earlier file.)
  if (ofClient && hdr_[3] != -1 &&
      !((hdr_[4] == -1 && hdr_[5] == -1) ||
        (hdr_[4] >= kPrefixSize && hdr_[5] >= kHeaderSize && int64_t(hdr_[4]) + hdr_[5] <= recStart_)))
    return "chain that cannot be";
  return nullptr;
}

int32_t Journal::rowOidAt(int32_t kind, SvTable* t) const {
  // Bodies hold rows from their byte 8: the modification stamp, then the
  // instance id.
  if (kind == ADD || kind == DEL) return 8;
  if ((kind != UPDATE && kind != UPDATEPKEY) || t == nullptr || finder_ != nullptr || !judgeRows_) return -1;
  int32_t keys = 0;
  for (JournalRowLayout::Part const& p : JournalRowLayout::of(t).keyParts) keys += p.length > 0 ? p.length : 0;
  return (kind == UPDATEPKEY ? 2 * keys : keys) + 8;
}

bool Journal::zerosToEnd(int64_t from) const {
  char chunk[65536];
  for (;;) {
    int64_t const n = readAll(fd_, chunk, sizeof chunk, from);
    if (n < 0) return false;
    if (n == 0) return true;
    if (!std::all_of(chunk, chunk + n, [](char b) { return b == 0; })) return false;
    from += n;
  }
}

bool JournalLinks::follow(Journal const& j, int32_t kind, int32_t offset, int32_t length) {
  int32_t const cid = j.lastClientId();
  int32_t const trans = j.lastTransNum();
  if (cid == -1 || trans == -1) return true;
  auto const it = links_.find(cid);
  bool const open = it != links_.end() && it->second.trans == trans;
  wantOffset_ = open ? it->second.offset : -1;
  wantLength_ = open ? it->second.length : -1;
  if (j.lastPrevOffset() != wantOffset_ || j.lastPrevLength() != wantLength_) return false;
  if (kind == Journal::ENDTRANSACTION || kind == Journal::ABORTTRANSACTION)
    links_.erase(cid);
  else
    links_[cid] = Link{trans, offset, length};
  return true;
}

bool JournalLinks::continuesOpen(Journal const& j) const {
  auto const it = links_.find(j.lastClientId());
  return it != links_.end() && it->second.offset == j.lastPrevOffset() && it->second.length == j.lastPrevLength();
}

void JournalLinks::open(JournalTrans const& t) { links_[t.clientId] = Link{t.transNum, t.lastOffset, t.lastLength}; }

int32_t JournalLinks::openTrans(int32_t clientId) const {
  auto const it = links_.find(clientId);
  return it != links_.end() ? it->second.trans : -1;
}

char const* Journal::opName(int32_t kind) {
  static char const* const names[] = {"ADD",         "DEL",        "UPDATE",     "ENDTRANSACTION", "ABORTTRANSACTION",
                                      "ACTIVETRANS", "UPDATEPKEY", "READYTOEND", "COMPLETETRANS",  "ADDSCHEMA",
                                      "DELSCHEMA",   "ADDCLIENT",  "DELCLIENT"};
  if (kind < 0 || kind > DELCLIENT) return "<<<INVALID>>>";
  return names[kind];
}
