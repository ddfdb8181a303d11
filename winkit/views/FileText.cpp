// File texts: the data file held open and locked while edited, the
// preserve file kept beside the edit.
//
// Locks are open-file-description locks over the whole file: they belong to
// the descriptor the text holds, so no other open or close of the same file
// in this process drops them, they conflict between two texts of one
// process as between two processes, and they go when the process ends.
#include <winkit/DirView.h>
#include <winkit/FileStore.h>
#include <winkit/FileText.h>

#include <zfound/FileOps.h>
#include <zfound/OsServ.h>
#include <zfound/Stream.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

String FileText::preserveDir;
String FileText::cwdir;

namespace {

constexpr char kFill = 0x1F;

std::string str(String const& s) { return s.isNull() ? std::string() : std::string(toCharPtr(s), size_t(s.length())); }
String fromStd(std::string const& s) { return String(static_cast<long>(s.size()), s.data()); }

// Takes (wait) or tries the write lock of the whole file; 1 locked, -2 held
// elsewhere, -1 error.
int lockWhole(int fd, bool wait) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;
  for (;;) {
    if (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return 1;
    if (errno == EINTR) continue;
    return (errno == EAGAIN || errno == EACCES) ? -2 : -1;
  }
}

// The lock a text holds on its data and preserve files, taken on the file
// that replaces one of them.
bool lockNew(int fd) { return lockWhole(fd, false) == 1; }

// Whether `fd` is still the file at `path`: a store by another editor may
// have renamed a new file over the name since `fd` was opened.
bool isAt(int fd, std::string const& path) {
  struct stat open, named;
  return ::fstat(fd, &open) == 0 && ::stat(path.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
         open.st_ino == named.st_ino;
}

// Attempts at opening a file that other editors keep replacing.
constexpr int kOpenAttempts = 10;

// Reads the whole file from offset 0.
std::string readAll(int fd) {
  std::string out;
  char buf[8192];
  off_t off = 0;
  for (;;) {
    ssize_t n = fileOps().pread(fd, buf, sizeof buf, off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, size_t(n));
    off += n;
  }
  return out;
}

// The path file beside a preserve file "fileXXXXXX": "pathXXXXXX", the
// data file's absolute path.
std::string pathFileOf(std::string const& preserve) {
  size_t const base = preserve.rfind('/') + 1;
  if (preserve.compare(base, 4, "file") != 0) return preserve + ".path";
  return preserve.substr(0, base) + "path" + preserve.substr(base + 4);
}

// The lines a preserve file keeps (its header's count of them, at most as
// many as follow it) and the name its header gives (the first field).
void preservedLines(std::string const& all, std::vector<std::string>& lines, std::string& name) {
  lines.clear();
  size_t nl = all.find('\n');
  std::string header = all.substr(0, nl);
  size_t tab = header.find('\t');
  name = header.substr(0, tab);
  long count = tab == std::string::npos ? 0 : std::strtol(header.c_str() + tab + 1, nullptr, 10);
  if (count < 0) count = 0;
  size_t pos = nl == std::string::npos ? all.size() : nl + 1;
  while (pos < all.size() && long(lines.size()) < count) {
    size_t end = all.find('\n', pos);
    lines.push_back(all.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
    pos = end == std::string::npos ? all.size() : end + 1;
  }
}

// Whether the lines of a preserve file are what the data file's bytes hold:
// then it keeps no change of its own. The file is read as a text reads it
// (its character set, line ends, escape sequences) and each line written
// back in the preserve file's form, without the fill bytes.
class Scratch : public EditableText {
public:
  bool holds(std::string const& bytes, std::vector<std::string> const& lines) {
    readFileBytes(bytes);
    if (nLines() != long(lines.size())) return false;
    TextCursor c(*this);
    int32_t prev = 0;
    size_t i = 0;
    for (c.goToFirst(); c.valid(); ++c, ++i) {
      std::string kept = lines[i];
      kept.erase(std::remove(kept.begin(), kept.end(), kFill), kept.end());
      if (str(writtenForm(c, prev)) != kept) return false;
    }
    return true;
  }
};

}  // namespace

FileText::FileText(String name, bool restore) {
  if (restore) {
    preserveName_ = name;
    type_ = TextPreserved;
    return;
  }
  name_ = name;
  // A name that is no file may be in the administered store: no files then.
  if (!name.isNull() && statFile(name) != 0 && loadAdminFile(name)) {
    type_ |= TextEditable;
    return;
  }
  preserveName_ = tempFile();
  type_ = TextEditable;
}

FileText::~FileText() {
  if (active_ && !isType(TextStream | TextAdmin)) rmFiles();
}

std::string FileText::preserveDirectory() {
  if (!preserveDir.isNull()) return str(preserveDir);
  char const* tmp = std::getenv("TMPDIR");
  struct stat st;
  if (tmp && *tmp && ::stat(tmp, &st) == 0 && S_ISDIR(st.st_mode)) return tmp;
  return "/tmp";
}

String FileText::tempFile() { return fromStd(preserveDirectory() + "/fileXXXXXX"); }

String FileText::getCwd() {
  if (!cwdir.isNull()) return cwdir;
  char buf[PATH_MAX];
  return ::getcwd(buf, sizeof buf) ? String(buf) : String();
}

String FileText::textName() const {
  if (!active_ && isType(TextPreserved)) return preserveName_;
  return name_;
}

String FileText::dataPath() const {
  if (!path_.empty()) return fromStd(path_);
  std::string name = str(name_);
  size_t slash = name.rfind('/');
  std::string dir = slash == std::string::npos ? std::string() : name.substr(0, slash);
  std::string base = baseNameOf(name);
  if (name.empty() || name[0] != '/') {
    std::string cwd = str(getCwd());
    dir = dir.empty() ? cwd : cwd + "/" + dir;
  }
  if (dir.empty() && !name.empty() && name[0] == '/') dir = "";
  return fromStd(dir + "/" + base);
}

void FileText::addPath() {
  std::string name = str(name_);
  if (name.empty()) return;
  size_t slash = name.rfind('/');
  DirName d(getCwd(), false);
  if (slash != std::string::npos) d.chDir(fromStd(slash == 0 ? "/" : name.substr(0, slash)), false);
  std::string dir = str(d.value());
  if (dir.empty() || dir.back() != '/') dir += "/";
  name_ = fromStd(dir + baseNameOf(name));
}

bool FileText::mkFiles() {
  if (isType(TextStream | TextAdmin)) return false;
  FileOps const& ops = fileOps();
  // 1. The preserve file.
  if (isType(TextPreserved)) {
    std::string pres = str(preserveName_);
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
      preserveFd_ = ops.open(pres.c_str(), O_RDWR | O_CLOEXEC, 0);
      if (preserveFd_ < 0) return false;
      // Waits for the editor that keeps it; a store of that editor may have
      // put a newer preserve file at the name meanwhile.
      lockWhole(preserveFd_, true);
      if (isAt(preserveFd_, pres)) break;
      ops.close(preserveFd_);
      preserveFd_ = -1;
    }
    if (preserveFd_ < 0) return false;
    std::string all = readAll(preserveFd_);
    std::string header = all.substr(0, all.find('\n'));
    name_ = fromStd(baseNameOf(header.substr(0, header.find('\t'))));
  } else {
    // A text without a name is edited in memory only.
    if (name_.isNull()) return false;
    std::string templ = str(preserveName_);
    if (templ.size() < 6 || templ.compare(templ.size() - 6, 6, "XXXXXX") != 0) templ = str(tempFile());
    // Exclusive, mode 0600. Without one the file is still edited; only the
    // preserve copy is missing (storePreserve answers false).
    int fd = ::mkstemp(templ.data());
    if (fd >= 0) {
      ::fcntl(fd, F_SETFD, FD_CLOEXEC);
      preserveFd_ = fd;
      preserveName_ = fromStd(templ);
      lockWhole(preserveFd_, true);
      // Where the kept lines belong, for an editor that finds them left
      // behind (FileText::leftBehind).
      std::string const path = str(dataPath()) + "\n";
      int pf = ops.open(pathFileOf(templ).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (pf >= 0) {
        if (::write(pf, path.data(), path.size()) != ssize_t(path.size())) ops.unlink(pathFileOf(templ).c_str());
        ops.close(pf);
      }
    }
  }
  preserved_ = false;
  // 2-4. The data file: open for writing and lock it, else read-only.
  path_ = str(dataPath());
  openData(path_);
  return true;
}

void FileText::openData(std::string const& path) {
  FileOps const& ops = fileOps();
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    createdData_ = false;
    stored_ = false;
    filePerm_ = PermReadOnly;
    dataFd_ = ops.open(path.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (dataFd_ >= 0) {
      stored_ = true;
    } else if (errno == ENOENT) {
      // A new file: made now so that it can be locked, removed again unless stored.
      dataFd_ = ops.open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      createdData_ = dataFd_ >= 0;
    }
    if (dataFd_ < 0) break;
    int r = lockWhole(dataFd_, false);
    if (r == 1 && isAt(dataFd_, path)) {
      filePerm_ = PermLocked;
      return;
    }
    ops.close(dataFd_);
    dataFd_ = -1;
    // Locked, but the name is another file now (an editor stored it between
    // the open and the lock): that file is the one to lock.
    if (r == 1) continue;
    filePerm_ = r == -2 ? PermBusy : PermReadOnly;
    if (createdData_) {
      ops.unlink(path.c_str());
      createdData_ = false;
    }
    break;
  }
  dataFd_ = ops.open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (dataFd_ >= 0) stored_ = true;
}

void FileText::closeData() {
  if (dataFd_ >= 0) fileOps().close(dataFd_);
  dataFd_ = -1;
}

bool FileText::rmFiles() {
  if (!active_ || isType(TextStream | TextAdmin)) return false;
  FileOps const& ops = fileOps();
  if (preserveFd_ >= 0) {
    ops.close(preserveFd_);
    preserveFd_ = -1;
    if (!preserveName_.isNull() && !keepPreserve_) {
      ops.unlink(toCharPtr(preserveName_));
      ops.unlink(pathFileOf(str(preserveName_)).c_str());
    }
  }
  String path = dataPath();
  closeData();
  if (createdData_ && !stored_) ops.unlink(toCharPtr(path));
  createdData_ = false;
  path_.clear();
  filePerm_ = PermReadOnly;
  preserved_ = false;
  return true;
}

bool FileText::load() {
  if (!active_ || isType(TextStream | TextAdmin)) return false;
  delAll();
  std::string all;
  if (!isType(TextPreserved)) {
    if (dataFd_ >= 0) all = readAll(dataFd_);
    readFileBytes(all);
    return true;
  }
  if (preserveFd_ >= 0) all = readAll(preserveFd_);
  readPreserved(all);
  resetModif();
  return true;
}

void FileText::readPreserved(std::string const& all) {
  std::vector<std::string> lines;
  std::string name;
  preservedLines(all, lines, name);
  long lineNo = 0;
  for (std::string& raw : lines) {
    // The preserve file keeps the tab layout; it is laid out again here.
    raw.erase(std::remove(raw.begin(), raw.end(), kFill), raw.end());
    addRead(raw, ++lineNo);
  }
  encodeAttrs(-1, -1, -1, -1);
}

bool FileText::activate() {
  if (active_ || isType(TextStream | TextAdmin) || preserveName_.isNull()) return false;
  active_ = true;
  mkFiles();
  load();
  return true;
}

void FileText::deActivate() {
  if (!active_ || isType(TextStream | TextAdmin)) return;
  rmFiles();
  delAll();
  resetModif();
  type_ = TextEditable;
  active_ = false;
}

void FileText::setFile(String const& name, bool reload) {
  if (isType(TextStream | TextAdmin)) return;
  if (!active_) {
    type_ = TextEditable;
    name_ = name;
    preserveName_ = tempFile();
    return;
  }
  rmFiles();
  type_ = TextEditable;
  preserveName_ = tempFile();
  name_ = name;
  mkFiles();
  if (reload) load();
  resetModif();
}

bool FileText::storePreserve() {
  if (!active_ || isType(TextStream | TextAdmin) || preserveFd_ < 0) return false;
  std::string data = baseNameOf(str(name_)) + "\t" + std::to_string(nLines()) + "\n";
  TextCursor c(*this);
  int32_t prev = 0;
  for (c.goToFirst(); c.valid(); ++c) {
    c.goToCol(0);
    data += str(decodeAttrs(c, prev, -1));
    data += '\n';
  }
  uint32_t const at = changes();
  if (winkit_store::storeFile(str(preserveName_), data, &preserveFd_, lockNew).err != 0) return false;
  preserved_ = true;
  preservedAt_ = at;
  return true;
}

bool FileText::preserveIfChanged() {
  if (!active_ || preserveFd_ < 0 || !modif() || (preserved_ && preservedAt_ == changes())) return false;
  return storePreserve();
}

bool FileText::takePreserved(String const& preserve) {
  if (!active_ || isType(TextStream | TextAdmin) || preserve.isNull()) return false;
  std::string const path = str(preserve);
  int fd = fileOps().open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0);
  if (fd < 0) return false;
  std::string all = readAll(fd);
  fileOps().close(fd);
  delAll();
  readPreserved(all);
  setModif();
  // Kept in this text's own preserve file before the old one goes.
  storePreserve();
  discard(preserve);
  return true;
}

void FileText::discard(String const& preserve) {
  if (preserve.isNull()) return;
  std::string const path = str(preserve);
  fileOps().unlink(path.c_str());
  fileOps().unlink(pathFileOf(path).c_str());
}

std::vector<FileText::LeftBehind> FileText::leftBehind() {
  std::vector<LeftBehind> out;
  std::string const dir = preserveDirectory();
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return out;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    // mkstemp's names: "file" and six characters.
    if (n.size() == 10 && n.compare(0, 4, "file") == 0) names.push_back(n);
  }
  ::closedir(d);
  for (std::string const& n : names) {
    std::string const path = dir + "/" + n;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    int fd = fileOps().open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0) continue;
    // An editor at work holds it locked.
    if (lockWhole(fd, false) != 1) {
      fileOps().close(fd);
      continue;
    }
    std::string all = readAll(fd);
    // Where its lines belong: the path file, else the header's name here.
    std::string data;
    int pf = fileOps().open(pathFileOf(path).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0);
    // Empty and without its path file: an editor has just made it and is
    // about to lock it (removing it would leave that editor's work in an
    // unlinked file).
    if (all.empty() && pf < 0) {
      fileOps().close(fd);
      continue;
    }
    std::vector<std::string> lines;
    std::string name;
    preservedLines(all, lines, name);
    if (pf >= 0) {
      struct stat ps;
      if (::fstat(pf, &ps) == 0 && S_ISREG(ps.st_mode) && ps.st_uid == ::geteuid()) {
        data = readAll(pf);
        data = data.substr(0, data.find('\n'));
      }
      fileOps().close(pf);
    }
    if (data.empty() || data[0] != '/') {
      std::string base = baseNameOf(name);
      data = base.empty() || base == "." || base == ".." ? std::string() : str(getCwd()) + "/" + base;
    }
    bool keeps = all.find('\t') != std::string::npos && !data.empty();
    if (keeps) {
      std::string bytes;
      int df = fileOps().open(data.c_str(), O_RDONLY | O_CLOEXEC, 0);
      if (df >= 0) {
        bytes = readAll(df);
        fileOps().close(df);
      }
      keeps = df >= 0 ? !Scratch().holds(bytes, lines) : !lines.empty();
    }
    if (!keeps) {
      discard(fromStd(path));
    } else {
      LeftBehind lb;
      lb.preserve = fromStd(path);
      lb.data = fromStd(data);
      lb.lines = long(lines.size());
      lb.when = st.st_mtime;
      out.push_back(lb);
    }
    fileOps().close(fd);
  }
  std::sort(out.begin(), out.end(), [](LeftBehind const& a, LeftBehind const& b) { return a.when < b.when; });
  return out;
}

bool FileText::store() {
  keptCopy_ = String();
  if (!active_) return false;
  if (filePerm_ != PermLocked || dataFd_ < 0) {
    errNo_ = filePerm_ == PermBusy ? EBUSY : EACCES;
    return false;
  }
  if (cutLine_ != 0) {
    errNo_ = EFBIG;
    return false;
  }
  if (refusedLine_ != 0) {
    errNo_ = EILSEQ;
    return false;
  }
  if (isType(TextEditable)) storePreserve();
  std::string data = fileBytes();
  winkit_store::Outcome r = winkit_store::storeFile(str(dataPath()), data, &dataFd_, lockNew);
  if (r.err != 0) {
    errNo_ = r.err;
    keptCopy_ = fromStd(r.copy);
    return false;
  }
  markStored();
  return true;
}
