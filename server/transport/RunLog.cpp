// RunLog: recording and replay of a server run (form in the header).
//
// Every read checks the item against the file's size before anything is
// copied or allocated, so a damaged or hostile log is refused as
// "INVRUNLOG". Files are opened with O_NOFOLLOW: the log is never written or
// read through a symbolic link, and a recorded log is the server user's own
// regular file, mode 0600.
#include <svtransport/RunLog.h>

#include <zfound/FileOps.h>
#include <zfound/Message.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Stores 1 in a 32-bit word and looks at its first byte in memory: true on a little-endian host.
// Only the choice of magic depends on it, since every word is written in one fixed order.
bool littleEndianHost() {
  uint32_t one = 1;
  unsigned char b;
  std::memcpy(&b, &one, 1);
  return b == 1;
}

// Writes v most significant byte first, so 0x01020304 becomes bytes 01 02 03 04 on any host; getBE
// below reverses it.
void putBE(unsigned char* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

uint32_t getBE(unsigned char const* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

}  // namespace

RunLog::RunLog(String const& name, bool read, int32_t write, Hooks const& hooks) : hooks_(hooks), name_(name) {
  if (read) {
    fd_ = fileOps().open(toCharPtr(name), O_RDONLY | O_NOFOLLOW, 0);
    if (fd_ < 0) {
      refuse("CANTRDRUNLOG");
      return;
    }
    struct stat st {};
    if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
      refuse("CANTRDRUNLOG");
      return;
    }
    size_ = int64_t(st.st_size);
    mode_ = Replaying;
    // The header is two 4-byte words, the magic and the message count, so a file under 8 bytes
    // cannot hold it.
    if (size_ < 8) {
      refuse("INVRUNLOG");
      return;
    }
    uint32_t magic = readLong();
    uint32_t own = littleEndianHost() ? kMagicLittle : kMagicBig;
    uint32_t other = littleEndianHost() ? kMagicBig : kMagicLittle;
    // A log in the other byte order gets its own key, which tells it apart from a damaged file.
    if (magic == other) {
      refuse("CANTINVERT");
      return;
    }
    if (magic != own) {
      refuse("INVRUNLOG");
      return;
    }
    uint32_t n = readLong();
    // Every message item takes at least 20 bytes.
    if (n > uint32_t((size_ - 8) / 20)) {
      refuse("INVRUNLOG");
      return;
    }
    total_ = int32_t(n);
    return;
  }
  if (write == -1) return;
  // Opened before anything is cut: a symbolic link fails here, and what is
  // not a regular file of the server's own user with one name (a device, a
  // pipe, another user's file, a hard link to a file elsewhere) is left
  // untouched; the server then runs without recording.
  fd_ = fileOps().open(toCharPtr(name), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, kFileMode);
  struct stat st {};
  bool const own =
      fd_ >= 0 && fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_nlink == 1;
  // fchmod sets the mode even on a file that already existed. Truncation comes only after every
  // check passes, so a refused file keeps its contents.
  if (!own || fchmod(fd_, kFileMode) != 0 || fileOps().ftruncate(fd_, 0) != 0) {
    close();
    String text = String(appMsg("CANTWRRUNLOG", "Cannot write the run log")) + " " + name;
    if (hooks_.warning)
      hooks_.warning(toCharPtr(text));
    else
      warning(String("%S"), &text);
    return;
  }
  mode_ = Recording;
  total_ = 0;
  // The count is written as 0 here; storeNMsg rewrites it after each message.
  writeLong(littleEndianHost() ? kMagicLittle : kMagicBig);
  writeLong(0);
}

RunLog::~RunLog() { close(); }

void RunLog::close() {
  if (fd_ >= 0) fileOps().close(fd_);
  fd_ = -1;
}

// Only the first key is kept and passed to the refused hook; a later refusal only closes the file.
// total_ becomes -1.
void RunLog::refuse(char const* key) {
  close();
  mode_ = Off;
  total_ = -1;
  if (refusal_ != nullptr) return;
  refusal_ = key;
  if (hooks_.refused) hooks_.refused(key, name_);
}

void RunLog::invalid() { refuse("INVRUNLOG"); }

// ---- raw access -------------------------------------------------------------------

void RunLog::writeRaw(void const* p, int32_t n) {
  // Writes at pos_ with pwrite and loops on short writes, retrying on EINTR. A failed write ends
  // recording with a warning and turns the log off, but is not a refusal.
  if (mode_ != Recording || n <= 0) return;
  auto const* b = static_cast<char const*>(p);
  int32_t left = n;
  while (left > 0) {
    ssize_t w = fileOps().pwrite(fd_, b, size_t(left), off_t(pos_));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      String text = String(appMsg("CANTWRRUNLOG", "Cannot write the run log")) + " " + name_;
      if (hooks_.warning)
        hooks_.warning(toCharPtr(text));
      else
        warning(String("%S"), &text);
      close();
      mode_ = Off;
      return;
    }
    b += w;
    left -= int32_t(w);
    pos_ += w;
  }
}

void RunLog::readRaw(void* p, int32_t n) {
  auto* b = static_cast<char*>(p);
  if (n <= 0) return;
  // Zero-filled first, so a read after a refusal, or one that is refused here, leaves zeros;
  // readLong then returns 0.
  std::memset(b, 0, size_t(n));
  if (fd_ < 0 || refusal_ != nullptr) return;
  // Checked against the file size before anything is read, so an item that claims to run past the
  // end is refused.
  if (pos_ + n > size_) return invalid();
  int32_t left = n;
  while (left > 0) {
    ssize_t r = fileOps().pread(fd_, b, size_t(left), off_t(pos_));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return invalid();
    b += r;
    left -= int32_t(r);
    pos_ += r;
  }
}

void RunLog::writeLong(uint32_t v) {
  unsigned char b[4];
  putBE(b, v);
  writeRaw(b, 4);
}

uint32_t RunLog::readLong() {
  unsigned char b[4];
  readRaw(b, 4);
  return getBE(b);
}

// ---- recording ----------------------------------------------------------------------

void RunLog::storeNMsg() {
  if (mode_ != Recording) return;
  // Rewrites the count at byte 4 and puts pos_ back. After each message the header matches the
  // items written, even if the run stops before the log is closed.
  int64_t keep = pos_;
  pos_ = 4;
  writeLong(uint32_t(total_));
  pos_ = keep;
}

void RunLog::writeTimeStamp(TimeStamp const& ts) {
  char b[8];
  char* p = b;
  ts.store(p);
  writeRaw(b, 8);
}

void RunLog::writeMsg(void const* buf, int32_t len) {
  if (mode_ != Recording) return;
  writeLong(kMsg);
  writeLong(uint32_t(len));
  // The length is stored with its bitwise complement (12 goes with 0xFFFFFFF3), and readers
  // compare the two, so a damaged length is caught.
  writeLong(~uint32_t(len));
  writeTimeStamp(hooks_.stamp ? *hooks_.stamp : TimeStamp());
  writeRaw(buf, len);
  ++total_;
  ++done_;
  storeNMsg();
}

void RunLog::beginHouseKeeping() {
  if (mode_ != Recording) return;
  writeLong(kHkStart);
  writeTimeStamp(hooks_.stamp ? *hooks_.stamp : TimeStamp());
}

void RunLog::endHouseKeeping() {
  if (mode_ == Recording) writeLong(kHkEnd);
}

void RunLog::writeInt(int32_t v) {
  if (mode_ == Recording) writeLong(uint32_t(v));
}

// ---- replaying -------------------------------------------------------------------------

TimeStamp RunLog::readTimeStamp() {
  char b[8];
  readRaw(b, 8);
  char const* p = b;
  TimeStamp ts;
  ts.load(p);
  return ts;
}

int32_t RunLog::readInt() { return int32_t(readLong()); }

int32_t RunLog::readMsgSize() {
  if (mode_ != Replaying) return -1;
  if (done_ >= total_) {
    mode_ = Off;
    if (hooks_.warning)
      hooks_.warning("Log file has been exhausted.");
    else
      warning(String("Log file has been exhausted."));
    close();
    total_ = -1;
    return -1;
  }
  uint32_t n = readLong();
  while (n == kHkStart && mode_ == Replaying) {
    // Steps back over kHkStart because readHouseKeeping, or the hook, reads that word itself.
    pos_ -= 4;
    if (hooks_.houseKeeping)
      hooks_.houseKeeping();
    else
      readHouseKeeping();
    n = readLong();
  }
  if (mode_ != Replaying) return -1;
  if (n != kMsg) return invalid(), -1;
  uint32_t len = readLong();
  uint32_t cpl = readLong();
  // The extra 8 bytes are the time stamp, so the check covers the stamp and the body.
  if (cpl != ~len || len > uint32_t(kMaxMsgBytes) || pos_ + 8 + int64_t(len) > size_) return invalid(), -1;
  // Steps back over kind, length and complement, so readMsg reads the same header again and checks
  // it against len.
  pos_ -= 12;
  return int32_t(len);
}

void RunLog::readMsg(void* buf, int32_t len) {
  if (readLong() != kMsg) return invalid();
  uint32_t l = readLong();
  uint32_t c = readLong();
  if (l != uint32_t(len) || c != ~l) return invalid();
  TimeStamp ts = readTimeStamp();
  if (hooks_.stamp) hooks_.stamp->setTime(ts);
  readRaw(buf, len);
  ++done_;
  progress();
}

// Reports when countdown_ reaches 0, then reloads it to the lesser of the remaining messages and
// 100. For example, with 250 messages and countdown_ at 0 when done_ is 1, it reports 0%, reloads
// to 100 and drops to 99; the next report comes at done_ 101 and reads 40%.
void RunLog::progress() {
  if (countdown_ == 0) {
    int32_t p = int32_t(int64_t(100) * done_ / (total_ > 0 ? total_ : 1));
    String text = String("Processed ") + toString(p) + "% of run log (" + toString(done_) + "/" + toString(total_) +
                  " messages).";
    if (hooks_.warning)
      hooks_.warning(toCharPtr(text));
    else
      warning(String("%S"), &text);
  }
  if (countdown_ <= 0) {
    int32_t left = total_ - done_;
    countdown_ = left < 100 ? left : 100;
  }
  --countdown_;
}

// A block is kHkStart, a time stamp, then client ids up to kHkEnd, each id passed to clientDead. A
// refusal turns mode_ off and so ends the loop on damaged data.
void RunLog::readHouseKeeping() {
  if (mode_ != Replaying) return;
  if (readLong() != kHkStart) return invalid();
  TimeStamp ts = readTimeStamp();
  if (hooks_.stamp) hooks_.stamp->setTime(ts);
  for (;;) {
    uint32_t n = readLong();
    if (n == kHkEnd || mode_ != Replaying) break;
    if (hooks_.clientDead) hooks_.clientDead(int32_t(n));
  }
}
