// The file text: an editable text bound to a file that other editors may
// share, locked while edited and kept in a preserve file for restoring.
//
// Preserve file format (text, from the start of the file):
//   1. header line: the data file's last path component, a tab, the number
//      of lines in decimal, "\n";
//   2. the lines, each followed by "\n", with attribute escape sequences
//      put back and the fill bytes (0x1F) of the tab layout kept.
//
// States: inactive (no files held) -> activate -> active: the preserve file
// exists (created exclusively, mode 0600, locked) and the data file is held
// open; filePerm 1 means it is open for writing and locked by this text
// (a data file that did not exist is created for that and removed again at
// rmFiles unless it was stored), 0 read-only access, 2 locked by another
// editor -> deActivate / rmFiles -> inactive (preserve file removed, data
// file released). A process that ends without deactivating leaves its
// preserve file behind, which is what restoring reads; its lock goes with
// the process.
//
// Storing (filePerm 1 only) replaces the preserve file, then the data file,
// each by a new file renamed over its name (or, where a rename cannot keep
// what the file has, in place after a whole copy: FileStore.h). The new
// file is locked before it takes the name and the old one's descriptor is
// closed after, so the file at the name is locked by this text throughout.
//
// Keeping work across a hangup or a kill: while active, the preserve file is
// rewritten whenever the text changed since it was last written and the
// user pauses (preserveIfChanged, from the application's key loop), so a
// kill loses at most the keys of the last moment; a hangup writes it once
// more and keeps it (keepPreserve). Beside each preserve file "fileXXXXXX"
// lies "pathXXXXXX", the data file's absolute path, so that work left behind goes
// back to its own file (leftBehind, takePreserved); without it the data
// file is the header's name in the working directory.
//
// A text without a name has no files: it is edited in memory until a name
// is given (setFile).
//
// Invariants: while active with filePerm 1, the descriptor the text holds
// carries the text's whole-file lock and is the file at the name (unless a
// program that takes no locks replaced it). Opening checks, after locking,
// that the name still is the file locked, else it opens the file now at the
// name, so a second editor never holds a lock on a file that is no longer
// the user's. store() writes only under filePerm 1, and a failed store
// leaves the text modified.
#pragma once
#include <winkit/EditText.h>

#include <ctime>
#include <string>
#include <vector>

class FileText : public EditableText {
public:
  enum : int32_t { PermReadOnly = 0, PermLocked = 1, PermBusy = 2 };

  // With restore, `name` is a preserve file to read back; otherwise the file
  // to edit.
  FileText(String name, bool restore);
  ~FileText() override;

  FileText* fileText() override { return this; }
  void setFile(String const& name, bool reload) override;
  bool load() override;
  bool activate() override;
  void deActivate() override;
  // Replaces the preserve file, then the data file, keeping the lock on the
  // file at the name throughout. False (still modified) unless filePerm is 1
  // and every byte reached the disk.
  bool store() override;

  // The preserve file's name for an inactive restored text, else the name.
  String textName() const;
  // Creates the preserve file and opens (and locks) the data file.
  bool mkFiles();
  // Removes the preserve file and releases the data file.
  bool rmFiles();
  // Replaces the preserve file by one with the text, forced to disk.
  bool storePreserve();
  // Writes the preserve file when the text is modified and changed since
  // it was written last; true when it was written.
  bool preserveIfChanged();
  // The preserve file stays when the text's files go (the process ends with
  // work not saved: a hangup).
  void keepPreserve() { keepPreserve_ = true; }
  // Puts the lines kept in the preserve file `preserve` (one left behind by
  // an editor that ended without saving) in place of this active text's:
  // the text is then modified, its own preserve file holds them, and
  // `preserve` is removed. False (nothing changed) when it cannot be read.
  bool takePreserved(String const& preserve);
  // Makes the text name absolute against the working directory.
  void addPath();
  // The template of a new preserve file's name.
  static String tempFile();
  // Where preserve files go: the preserve directory, else $TMPDIR, else /tmp.
  static std::string preserveDirectory();

  // A preserve file of this user that no editor holds and that keeps
  // changes its data file does not have.
  struct LeftBehind {
    String preserve;  // the preserve file
    String data;      // the file its lines belong to
    long lines = 0;
    std::time_t when = 0;  // when it was written last
  };
  // The preserve files left behind in the preserve directory, oldest first.
  // Those that keep nothing the data file lacks (empty, or equal to it) are
  // removed on the way.
  static std::vector<LeftBehind> leftBehind();
  // Removes a preserve file left behind, and its path file.
  static void discard(String const& preserve);

  int32_t getFilePerm() const { return filePerm_; }
  String const& getPreserveName() const { return preserveName_; }
  static String const& getPreserveDir() { return preserveDir; }
  static void setPreserveDir(String const& dir) { preserveDir = dir; }
  static void setCwd(String const& dir) { cwdir = dir; }
  // The working directory for relative names (the process's, as it is at
  // the call, when unset).
  static String getCwd();

private:
  // The data file's full path.
  String dataPath() const;
  // Opens the data file at `path` for writing and locks it (making it when
  // missing); else opens it read-only, filePerm telling why.
  void openData(std::string const& path);
  void closeData();
  // Puts the lines of a preserve file's bytes into the (empty) text.
  void readPreserved(std::string const& all);

  int preserveFd_ = -1;
  String preserveName_;
  int32_t filePerm_ = PermReadOnly;
  int dataFd_ = -1;
  // The data file's absolute path while the files are held (fixed when they
  // are made, whatever directory the process goes to later).
  std::string path_;
  bool createdData_ = false;  // the data file was made by mkFiles
  bool keepPreserve_ = false;
  bool preserved_ = false;  // the preserve file holds the text as of change count preservedAt_
  uint32_t preservedAt_ = 0;

  static String preserveDir;
  static String cwdir;
};
