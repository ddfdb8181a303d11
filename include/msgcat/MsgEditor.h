// The in-memory editor of one message file: reads the whole file of a name
// and language, lets its sections and entries be changed, and rewrites it.
//
// The file lives in the directory `path()` (a data directory of DATADIR, "/"
// and the language) as name + ".msg". Its layout: the index position (long);
// the section names in section order ended by an empty name; every text,
// section by section in list order; the index {long section number, key,
// long text position} in the same order; the long -1.
//
// Invariants: the editor owns its sections and each section its entries; a
// section's position in the list is its number in the file. A file is only
// ever replaced whole: write() builds a new file beside the old one and
// renames it into place, and refuses (writing nothing) contents the layout
// cannot hold. A damaged file, or one that is there but cannot be opened,
// is never taken for an empty one: read() then fails with damaged() set, so
// callers do not overwrite it unknowingly.
//
// A user's catalogue (forUser(): the enumeration texts that the schema and
// form compilers add) is never written into the system's own data
// directories (those holding the file kSystemMark, which the build and the
// installation put there): it is read where the catalogue lookup finds it
// and written into the first directory of DATADIR, the user's.
#pragma once

#include <msgcat/MsgSection.h>
#include <zfound/String.h>

#include <cstdint>

class MsgEditor {
public:
  // No path yet, no sections; the language is set as by language().
  MsgEditor(String const& name, String const& language);
  // Destroys every section.
  ~MsgEditor();
  MsgEditor(MsgEditor const&) = delete;
  MsgEditor& operator=(MsgEditor const&) = delete;

  // A non-null argument becomes the language; null takes the environment's
  // "LANGUAGE". The path is forgotten, to be found again for the language.
  void language(String const& language);
  String const& language() const { return language_; }
  // The file's base name (without ".msg").
  String const& name() const { return name_; }

  // The directory of the file, computed on first use: the first directory
  // of DATADIR that holds the file, else the first one listed; followed by
  // "/" and the language.
  String const& path();

  // The file that marks a directory of the system's own catalogues.
  static constexpr char kSystemMark[] = ".system-catalogues";
  // Makes this a user's catalogue: path() becomes the directory where the
  // catalogue lookup finds the file (the directories of DATADIR, then
  // $ZEPHRA/data), and write() writes into the user's catalogue directory,
  // the first directory of DATADIR followed by "/" and the language (made
  // when missing). When DATADIR is not set, or its first directory is a
  // system one, write() is refused with errorText() saying so; reading
  // still works.
  void forUser();
  // Where write() puts the file: the user's directory after forUser(),
  // else path(); null when forUser() found no directory of the user's.
  String const& writePath();

  // Clears the editor and loads the section map only. False when the file
  // cannot be opened (the editor stays empty; damaged() when the file is
  // there) or is damaged (damaged()).
  bool readSectionMap();
  // readSectionMap, then every message, then every section sorted. False
  // when the file cannot be opened or is damaged; the editor is then empty.
  bool read();
  // Sorts every section.
  void sort();
  // Rewrites the whole file from the editor's contents, replacing the old
  // one at once; the file's directory (the language's) is made when
  // missing. The path must be known (path(), read() or
  // readSectionMap()). False, with errorText() saying why and the old file
  // untouched, when a section slot or entry slot is empty, a section has no
  // name, a key is missing, a name, key or text is longer than 32,767 bytes,
  // the file would pass 2 GB, or the file cannot be created or written.
  bool write() const;

  // The number of the first section named exactly `name`, else -1.
  int32_t findSection(String const& name) const;
  // The number of slots in the section list.
  int32_t nSections() const { return int32_t(sections.dim()); }
  // Section n, growing the list to n+1 slots when n is at or past its end
  // and putting a new section with a null name into an empty slot n. Null
  // for a negative n or when the list cannot grow.
  MsgSection* section(int32_t n);
  // The section of that name; a new empty one (first empty slot, else at
  // the end) when there is none.
  MsgSection* section(String const& name);
  // Removes and destroys the section of that name; the sections after it
  // move down by one. -1 when there is none, else its old number.
  int32_t delSection(String const& name);
  // Destroys every section and empties the list.
  void clear();

  // True when the last read found the file damaged, or there but unreadable.
  bool damaged() const { return damaged_; }
  // Why the last read or write failed; null after a success.
  String const& errorText() const { return error_; }

private:
  bool load(bool messages);
  bool fail(String const& why) const;
  bool check() const;

  String path_;                 // directory of the file; null until computed
  bool user_ = false;           // forUser(): written to writePath_
  String writePath_;            // the user's directory (forUser); null when none
  String noUserDir_;            // why there is none
  String name_;                 // base name without extension
  String language_;             // language directory
  MsgSectionPtrArray sections;  // owned sections, growth step 4
  bool damaged_;                // the last read met a damaged file
  mutable String error_;        // reason of the last failure
};

// Holds the directory of an editor's file (path()) locked exclusively, so
// that processes that read, change and rewrite message files there one
// after the other lose no change: each reads only after the one before
// has renamed its new file into place. The lock is advisory (flock on the
// directory) and released when the object goes; a directory that cannot
// be opened is not held (held() false), and the caller's write then fails
// on its own. The directory held is the one written (writePath()).
class MsgUpdateLock {
public:
  explicit MsgUpdateLock(MsgEditor& editor);
  ~MsgUpdateLock();
  MsgUpdateLock(MsgUpdateLock const&) = delete;
  MsgUpdateLock& operator=(MsgUpdateLock const&) = delete;
  bool held() const { return fd_ >= 0; }

private:
  int fd_;
};
