// The message-file editor: finding the file's directory, reading a file with
// every position and length checked against the file, and rewriting it.
//
// Writing validates the whole contents first, so that nothing is created for
// contents the layout cannot hold; the new file is then built under a fresh
// name in the same directory (created exclusively), flushed, synced and
// renamed over the old one, so that readers see either the old file or the
// whole new one.
#include <msgcat/MsgEditor.h>

#include <msgcat/MsgStore.h>
#include <zfound/Assert.h>
#include <zfound/EnvVar.h>
#include <zfound/FileOps.h>
#include <zfound/OsFile.h>
#include <zfound/OsServ.h>
#include <zfound/Portable.h>
#include <zfound/Stream.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Growth step of the section list.
constexpr long kSectionStep = 4;
// Names tried for the new file before giving up.
constexpr int kTempTries = 100;

// Decimal text of n for error messages; the cast to long long matches %lld whatever int64_t is.
String dec(int64_t n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(n));
  return String(buf);
}
}  // namespace

MsgEditor::MsgEditor(String const& name, String const& language)
    : name_(name), sections(0, kSectionStep), damaged_(false) {
  this->language(language);
}

MsgEditor::~MsgEditor() { clear(); }

// A null language takes the LANGUAGE environment variable; clearing path_ makes the next path()
// search the data directories again for the new language.
void MsgEditor::language(String const& language) {
  language_ = language.isNull() ? String("LANGUAGE").getEnv() : language;
  path_ = String();
}

// Cached until language() clears it. Takes the first colon-separated DATADIR entry that holds
// language/name.msg, or else the first entry; e.g. DATADIR "/a:/b" with only /b/en/x.msg gives
// "/b/en", the language directory rather than the file.
String const& MsgEditor::path() {
  if (!path_.isNull()) return path_;
  String dirs = String("DATADIR").getEnv();
  String tail = String("/") + language_ + "/" + name_ + ".msg";
  char const* p = dirs ? toCharPtr(dirs) : "";
  String first;
  bool atFirst = true;
  for (;;) {
    char const* e = std::strchr(p, ':');
    String dir = e ? String(long(e - p), p) : String(p);
    if (atFirst) first = dir;
    atFirst = false;
    if (!dir.isNull() && statFile(dir + tail) == 0) {
      path_ = dir + "/" + language_;
      return path_;
    }
    if (!e) break;
    p = e + 1;
  }
  path_ = first + "/" + language_;
  return path_;
}

// Writes then go to the language directory under DATADIR's first entry, made when missing. That
// entry is refused when it is empty or holds kSystemMark, and the reason is kept in noUserDir_ for
// write(). Reads use the first of DATADIR's entries, then $ZEPHRA/data, that holds the file as a
// regular file.
void MsgEditor::forUser() {
  user_ = true;
  writePath_ = String();
  noUserDir_ = String();
  char const* data = readEnvVar("DATADIR");
  std::string dirs = data ? data : "";
  std::string first = dirs.substr(0, dirs.find(':'));
  std::string lang = toCharPtr(language_);
  struct stat st;
  if (first.empty()) {
    noUserDir_ = "DATADIR is not set: its first directory is where the catalogues of your schemas and forms go";
  } else if (::stat((first + "/" + kSystemMark).c_str(), &st) == 0) {
    noUserDir_ = String("the first directory of DATADIR, ") + first.c_str() +
                 ", holds the system's own catalogues: put a directory of your own before it";
  } else {
    // The directory and its language directory, made when missing.
    for (std::string const& d : {first, first + "/" + lang})
      if (::mkdir(d.c_str(), 0777) != 0 && errno != EEXIST) {
        noUserDir_ = String("cannot make ") + d.c_str() + ": " + std::strerror(errno);
        break;
      }
    if (noUserDir_.isNull()) writePath_ = String((first + "/" + lang).c_str());
  }
  // Read where the lookup finds the file; a new one is made where it is
  // written.
  char const* home = readEnvVar("ZEPHRA");
  std::string list = dirs + ":" + (home ? home : "") + "/data";
  std::string tail = "/" + lang + "/" + toCharPtr(name_) + ".msg";
  path_ = writePath_;
  for (size_t at = 0; at <= list.size();) {
    size_t end = list.find(':', at);
    if (end == std::string::npos) end = list.size();
    std::string dir = list.substr(at, end - at);
    if (!dir.empty() && ::stat((dir + tail).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      path_ = String((dir + "/" + lang).c_str());
      break;
    }
    at = end + 1;
  }
  if (path_.isNull()) path_ = String((first + "/" + lang).c_str());
}

String const& MsgEditor::writePath() {
  if (user_) return writePath_;
  return path();
}

// Always false, so a check can end with return fail(...); it sets error_ even from a const method.
bool MsgEditor::fail(String const& why) const {
  error_ = name_ + ".msg (" + language_ + "): " + why;
  return false;
}

bool MsgEditor::readSectionMap() { return load(false); }

bool MsgEditor::read() { return load(true); }

// Layout: a 4-byte index position, the section names ended by a null text, the texts, then index
// entries (section number, key, text position) ended by -1. On failure damaged_ stays false only
// for a missing file, which may be taken as a new, empty one.
bool MsgEditor::load(bool messages) {
  clear();
  damaged_ = false;
  error_ = String();
  OsFile f;
  if (!f.open(path(), name_, "msg", OsFile::Read | OsFile::OpenNow)) {
    // Only a file that is not there reads as a new, empty one; a file that
    // is there but cannot be opened must not be replaced unknowingly.
    int err = f.errNo();
    damaged_ = err != ENOENT && err != ENOTDIR;
    fail("cannot open " + f.fullName() + ": " + std::strerror(err));
    return false;
  }
  int64_t size = f.size();
  InputFile in(f, 1024);
  auto damage = [this](String const& why) {
    clear();
    damaged_ = true;
    return fail("damaged message file: " + why);
  };

  int32_t indexPos = 0;
  ::load(in, indexPos);
  if (!in.ok()) return damage("too short for a message file");
  for (;;) {
    String s;
    if (!loadMsgText(in, s)) return damage("the section map runs past the end of the file");
    if (s.isNull()) break;
    if (s.isHighest()) return damage("a section name is not a text");
    sections.add(new MsgSection(s));
  }
  // readSectionMap() stops here, with the sections named but empty.
  if (!messages) return true;

  int64_t mapEnd = in.tell();
  // The index must start after the map and leave 4 bytes for its -1 terminator; e.g. a 100-byte
  // file allows indexPos up to 96.
  if (indexPos < mapEnd || int64_t(indexPos) > size - 4) return damage("the index position lies outside the file");
  in.seek(indexPos);
  for (;;) {
    int32_t number = 0;
    ::load(in, number);
    if (!in.ok()) return damage("the index runs past the end of the file");
    if (number == -1) break;
    if (number < 0 || number >= nSections())
      return damage("an index entry names section " + dec(number) + ", which the section map does not hold");
    String key;
    int32_t textPos = 0;
    if (!loadMsgText(in, key)) return damage("the index runs past the end of the file");
    ::load(in, textPos);
    if (!in.ok()) return damage("the index runs past the end of the file");
    if (!key) return damage("an index entry has no key");
    // A text takes at least its 2-byte length, so it must start by indexPos - 2.
    if (textPos < mapEnd || textPos > indexPos - 2) return damage("the text of " + key + " lies outside the texts");
    int64_t next = in.tell();
    in.seek(textPos);
    String text;
    // A text may not reach into the index, even when its own length points there.
    if (!loadMsgText(in, text) || in.tell() > indexPos) return damage("the text of " + key + " runs past the texts");
    sections.at(number)->add(key, text);
    in.seek(next);
  }
  sort();
  return true;
}

void MsgEditor::sort() {
  for (long i = 0; i < sections.dim(); ++i)
    if (sections.at(i)) sections.at(i)->sort();
}

bool MsgEditor::check() const {
  // A worst-case size; e.g. one section "s" with key "k" and text "hi" gives 10 + 3 + 15 = 28
  // bytes.
  int64_t size = 4 + 2 + 4;  // index position, end of map, end of index
  for (int32_t n = 0; n < nSections(); ++n) {
    MsgSection const* s = sections.at(n);
    if (!s) return fail("section slot " + dec(n) + " is empty");
    int32_t len = msgTextLength(s->name);
    if (len <= 0) return fail("section " + dec(n) + " has no name");
    if (len > kMsgTextMax) return fail("the name of section " + dec(n) + " is longer than 32767 bytes");
    size += 2 + len;
    for (int32_t i = 0; i < s->nEntries(); ++i) {
      MsgEntry const* e = s->entries.at(i);
      if (!e) return fail("entry slot " + dec(i) + " of section " + s->name + " is empty");
      int32_t keyLen = msgTextLength(e->key);
      if (keyLen <= 0) return fail("entry " + dec(i) + " of section " + s->name + " has no key");
      if (keyLen > kMsgTextMax) return fail("a key of section " + s->name + " is longer than 32767 bytes");
      int32_t textLen = msgTextLength(e->text);
      if (textLen > kMsgTextMax)
        return fail("the text of " + s->name + "." + e->key + " is " + dec(textLen) +
                    " bytes long; a message file holds at most 32767");
      // Per entry: the text with its 2-byte length, then the index entry: section number (4), key
      // with its length (2 + keyLen) and text offset (4).
      size += 2 + (textLen > 0 ? textLen : 0) + 4 + 2 + keyLen + 4;
    }
  }
  // Offsets and the index position are stored as int32_t.
  if (size > INT32_MAX) return fail("the file would be larger than 2 GB");
  return true;
}

bool MsgEditor::write() const {
  error_ = String();
  // A user's write goes only where forUser() allowed; otherwise the reason it recorded becomes the
  // error.
  if (user_ && writePath_.isNull()) return fail(noUserDir_);
  // write() is const and cannot call path(): outside user mode, path() or a load must have run
  // first.
  String const& dir = user_ ? writePath_ : path_;
  if (!ZF_PRECOND(!dir.isNull())) return fail("the directory of the file is not known");
  if (!check()) return false;
  // A new language's directory is made; the data directory above it must
  // be there already.
  if (::mkdir(toCharPtr(dir), 0777) != 0 && errno != EEXIST)
    return fail("cannot make " + dir + ": " + std::strerror(errno));

  // A fresh file beside the old one, created exclusively.
  OsFile tmp;
  String tmpName;
  bool created = false;
  // Each name carries the process id and a counter; a name already taken (EEXIST) moves on to the
  // next, and any other error ends the attempt at once.
  for (int i = 0; i < kTempTries && !created; ++i) {
    tmpName = String(".") + name_ + "-" + dec(int64_t(::getpid())) + "-" + dec(i);
    created = tmp.open(dir, tmpName, "tmp", OsFile::Write | OsFile::Create | OsFile::Exclusive | OsFile::OpenNow);
    if (!created && tmp.errNo() != EEXIST)
      return fail("cannot create " + tmp.fullName() + ": " + std::strerror(tmp.errNo()));
  }
  if (!created) return fail("cannot create a new file in " + dir);
  String tmpPath = tmp.fullName();
  String finalPath = dir + "/" + name_ + ".msg";
  // Every failure after creation removes the temp file, so none is left beside the catalogue.
  auto abandon = [&](String const& why) {
    tmp.close();
    fileOps().unlink(toCharPtr(tmpPath));
    return fail(why);
  };

  bool ok = true;
  {
    OutputFile out(tmp, 1024);
    // A placeholder for the index position, which is known only after the texts; it is rewritten
    // at offset 0 below.
    store(out, int32_t(0));
    for (long n = 0; n < sections.dim(); ++n) storeMsgText(out, sections.at(n)->name);
    storeMsgText(out, String());
    // The texts come before the index: write() records each entry's offset, and writeIndex()
    // stores it.
    for (long n = 0; n < sections.dim() && ok; ++n) ok = sections.at(n)->write(out);
    int64_t indexPos = out.tell();
    for (long n = 0; n < sections.dim() && ok; ++n) ok = sections.at(n)->writeIndex(out, int32_t(n));
    store(out, int32_t(-1));
    out.seek(0);
    store(out, int32_t(indexPos));
    // Inside the block, so the buffered stream ends before the descriptor is synced and closed.
    out.flush();
    ok = ok && out.ok();
  }
  if (!ok) return abandon("cannot write " + tmpPath);
  // Synced before the rename, so the final name never points at a file whose data is not yet on
  // disk.
  if (fileOps().fsync(tmp.getFd()) != 0) return abandon("cannot sync " + tmpPath + ": " + std::strerror(errno));
  tmp.close();
  if (fileOps().rename(toCharPtr(tmpPath), toCharPtr(finalPath)) != 0) {
    // Saved first, because the unlink may change errno.
    int err = errno;
    fileOps().unlink(toCharPtr(tmpPath));
    return fail("cannot replace " + finalPath + ": " + std::strerror(err));
  }
  return true;
}

int32_t MsgEditor::findSection(String const& name) const {
  for (long i = 0; i < sections.dim(); ++i) {
    MsgSection const* s = sections.at(i);
    if (s && cmp(s->name, name) == 0) return int32_t(i);
  }
  return -1;
}

// Grows the list to hold slot n and fills an empty slot with an unnamed section; e.g. with 2
// sections, section(4) leaves slots 2 and 3 empty. check() refuses both, as it does a section left
// unnamed.
MsgSection* MsgEditor::section(int32_t n) {
  if (n < 0) return nullptr;
  if (n >= nSections() && !sections.reAlloc(long(n) + 1)) return nullptr;
  if (!sections.at(n)) sections[n] = new MsgSection(String());
  return sections.at(n);
}

MsgSection* MsgEditor::section(String const& name) {
  int32_t n = findSection(name);
  if (n >= 0) return sections.at(n);
  auto* s = new MsgSection(name);
  if (sections.add(s) < 0) {
    delete s;
    return nullptr;
  }
  return s;
}

// Returns the removed position; the sections after it move down one, so their numbers in a written
// index change.
int32_t MsgEditor::delSection(String const& name) {
  int32_t n = findSection(name);
  if (n < 0) return -1;
  delete sections.at(n);
  sections.del(n);
  return n;
}

void MsgEditor::clear() {
  for (long i = 0; i < sections.dim(); ++i) delete sections.at(i);
  sections.reAlloc(0);
}

// Waits for an exclusive flock on the write directory rather than the file, because write()
// replaces the file by rename. fd_ stays -1, with no lock held, when the directory is unknown or
// cannot be opened or locked.
MsgUpdateLock::MsgUpdateLock(MsgEditor& editor) : fd_(-1) {
  String const& dir = editor.writePath();
  if (dir.isNull()) return;
  fd_ = ::open(toCharPtr(dir), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) return;
  int r;
  do r = ::flock(fd_, LOCK_EX);
  while (r != 0 && errno == EINTR);
  if (r != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

MsgUpdateLock::~MsgUpdateLock() {
  if (fd_ >= 0) ::close(fd_);
}
