// The text model: a list of lines with tabs laid out by fill bytes and with
// display attributes kept as zones apart from the characters.
//
// In-memory line form: a tab stands at the last column of its tab stop and
// is preceded by fill bytes (0x1F) from where it was met, so every byte takes
// one column; attribute escape sequences are removed from the lines and kept
// as zones. Reading a text lays tabs out and turns sequences into zones;
// writing (EditableText::store) does the reverse.
//
// Zones are pairs of TextCursors registered with the text, so they follow
// every insertion and deletion of lines and of characters made through a
// cursor. Zones never overlap and are kept sorted by their start.
//
// Bytes of a file: the model keeps tabs as fill-byte runs, attributes as
// zones and lines without their ends, but a file is written back as it was
// read wherever the user did not change it. Reading a file remembers its
// usual line end ("\r\n" when most lines had it, else "\n"), whether its
// last line was ended, and, for each line whose bytes the writer would not
// give back by itself (a carriage return or fill byte of its own, a line end
// not the usual one, an escape sequence in another spelling), the line's
// bytes and end, keyed by its node. A line is written from that record
// while it is still the very String read (an edit gives the node a copy of
// its own) and its written form is still the one it had after reading. A line
// longer than a String holds is cut in memory; the text remembers it and
// refuses to be written (cutLine), so no file is ever written shorter.
//
// Text states: inactive (no lines) -> activate/load -> active (lines in
// memory) -> deActivate -> inactive. Stream texts (type 2) and texts read
// from the administered store (type 4) are active from construction and are
// never loaded, reloaded or dropped.
#pragma once
#include <winkit/WaitHook.h>
#include <winkit/List.h>
#include <zfound/OsFile.h>
#include <zfound/Stream.h>
#include <zfound/String.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class Text;
class EditableText;
class EditableTextCursor;
class FileText;

// The type bits of a text.
typedef int32_t TextType;
enum : TextType { TextEditable = 1, TextStream = 2, TextAdmin = 4, TextPreserved = 32 };

// Attribute bits: single flags in bits 8 to 11, the foreground colour as a
// number in bits 16 to 18 and the background colour in bits 20 to 22.
enum : int32_t {
  AttrUnderline = 0x100,
  AttrReverse = 0x200,
  AttrBlink = 0x400,
  AttrBold = 0x800,
  AttrFlags = 0xF00,
  AttrDisplayMark = 0x2000,  // a highlight of the views; never marks a text modified
  AttrFgMask = 0x70000,
  AttrBgMask = 0x700000
};

// A line and column in a text. Moving between lines goes through the list
// cursor; the column is free (it may lie past the line's end).
class TextCursor : public StringListCursor {
public:
  TextCursor() : column_(0) {}
  // On the text's first line, column 0.
  explicit TextCursor(Text const& t);
  TextCursor(TextCursor const& o) : StringListCursor(o), column_(o.column_) {}
  TextCursor& operator=(TextCursor const& o);
  TextCursor& operator=(Text const& t);
  ~TextCursor() override;

  // Line numbers first, then columns.
  long cmp(BaseListCursor const& o) const override;
  // Line 0, column 0 (the node is left as it is).
  void reset() override;
  virtual EditableTextCursor* edTextCur() { return nullptr; }
  virtual FileText* fileTextCur() { return nullptr; }

  long column() const { return column_; }
  long line() const { return order_; }
  void goToCol(long c) { column_ = static_cast<int32_t>(c); }
  // Line l, column kept.
  void goTo(long l) { BaseListCursor::goTo(l); }
  void goTo(long l, long c) {
    BaseListCursor::goTo(l);
    column_ = static_cast<int32_t>(c);
  }
  // First / last line, column 0 when the line exists.
  void goToFirst();
  void goToLast();
  TextCursor& operator++() {
    next(1);
    return *this;
  }
  TextCursor& operator--() {
    next(-1);
    return *this;
  }
  TextCursor& operator+=(long n) {
    next(n);
    return *this;
  }
  TextCursor& operator-=(long n) {
    next(-n);
    return *this;
  }
  // The text this cursor is on (null without one).
  Text* text() const;

  // Adds n to the column; a negative column moves up through the lines (each
  // line's length, plus 1 with countLineEnd) and stops at column 0 of line 0.
  void moveCol(long n, bool countLineEnd);
  // Inserts c before the column; other cursors on the line at or after the
  // column move right. False when the line could not change (no line, full).
  bool insChar(char c);
  // Deletes the character at the column; other cursors after it move left.
  bool delChar();
  // Deletes n characters at the column (as n delChar calls, with one walk
  // over the other cursors); the number deleted.
  long delChars(long n);
  // Column of the first byte that is neither white space nor a fill byte
  // (the line's length when there is none).
  long goFirstNonSp();

protected:
  int32_t column_;

private:
  // Cuts the text's zones back from the n characters at the column.
  void dropZonesOver(long n);
};

// A zone: from begin to end (both inside) with attribute bits.
class AttributeBlock {
public:
  AttributeBlock() : attrib(0) {}
  explicit AttributeBlock(TextCursor const& at) : begin(at), end(at), attrib(0) {}
  AttributeBlock(TextCursor const& b, TextCursor const& e, int32_t a) : begin(b), end(e), attrib(a) {}
  AttributeBlock(AttributeBlock const& o) = default;
  AttributeBlock& operator=(AttributeBlock const& o) = default;
  TextCursor begin;
  TextCursor end;
  int32_t attrib;
};

// The zones of one text: sorted by begin, never overlapping, with the run
// last found by getAttribute cached (an index into the zones or the gap
// before one, checked against the live cursors on every use).
class AttributeZones {
public:
  AttributeZones();
  ~AttributeZones();
  AttributeZones(AttributeZones const&) = delete;
  AttributeZones& operator=(AttributeZones const&) = delete;

  long count() const { return static_cast<long>(zones_.size()); }
  AttributeBlock const& zone(long i) const { return *zones_[i]; }
  // Inserts a copy at its sorted place; one with the same begin is replaced.
  void add(AttributeBlock const& b);
  // Deletes zone i.
  void del(long i);
  // Deletes every zone.
  void clear();
  // Index of the zone beginning at b.begin, or the complement of where it goes.
  long find(AttributeBlock const& b) const;
  // Makes room for n zones.
  void reAlloc(long n);
  // The attribute at `at` and, in lastCol, the last column of that run on the
  // cursor's line (0x7fffffff when the run goes on past the line).
  int32_t getAttribute(TextCursor const& at, long& lastCol);
  // Adds / removes bits over from..to inclusive; false when from is after to.
  bool setAttribute(TextCursor from, TextCursor const& to, int32_t bits);
  bool delAttribute(TextCursor from, TextCursor const& to, int32_t bits);
  // Does nothing; false.
  bool delAttribute(TextCursor const&, int32_t) { return false; }
  // Writes "Table limit : " and the count, then every zone, to standard output.
  void debug() const;
  // Both ends exist and begin <= at <= end.
  static bool inZone(TextCursor const& at, TextCursor const& begin, TextCursor const& end);

private:
  void invalidate() { cacheValid_ = false; }
  // Index of the zone with the greatest begin not after (line, col), or -1.
  long lastAtOrBefore(long line, long col) const;
  // Splits the zone that holds `at` after its start, so a zone starts at `at`.
  void splitAt(TextCursor const& at);
  // Splits the zone that holds `to` before its end, so a zone ends at `to`.
  void splitAfter(TextCursor const& to);
  // Splits the zones at both ends of from..to; the index of the first zone
  // that begins at or after from (count() when none does).
  long splitRange(TextCursor const& from, TextCursor const& to);

  std::vector<std::unique_ptr<AttributeBlock>> zones_;
  // Cached run: a zone (index) or the gap before zone cacheIndex_ (count()
  // for the gap after the last zone).
  bool cacheValid_;
  bool cacheIsGap_;
  long cacheIndex_;
};

class Text : public StringList {
public:
  // Empty, type 0, inactive, no name, no views.
  Text();
  // As Text() with the name; when the file cannot be examined the
  // administered store is tried at once (loadAdminFile).
  explicit Text(String const& name);
  // A stream text: type 2, active, stored, named after the command; unless
  // noRead, the command's whole output is read now.
  Text(String const& command, bool noRead);
  ~Text() override;
  Text(Text const&) = delete;
  Text& operator=(Text const&) = delete;

  virtual EditableText* edText() { return nullptr; }
  virtual FileText* fileText() { return nullptr; }
  // Gives the text a file name (it becomes an ordinary text of type 0) and,
  // for an active text, reloads it when asked; modif is cleared.
  virtual void setFile(String const& name, bool reload);
  // Reads the file into an active ordinary text; false otherwise.
  virtual bool load();
  // Marks an inactive ordinary text active and loads it; false otherwise.
  virtual bool activate();
  // Drops the lines of an active ordinary text (type 0, inactive).
  virtual void deActivate();

  // Reads "checkout -p NAME" through a pipe; false (no lines) when it fails.
  bool loadAdminFile(String const& name);

  static long tabSize() { return tabSize_; }
  // Sets the tab width of every text (values below 1 are refused).
  static void tabSize(long n);

  // Whether the files of every text are the user's text in the locale's
  // character set (an application of scripts says so at its start; by
  // default a file's bytes are the texts' own set, Latin-1). Then, under a
  // UTF-8 locale, a file of well-formed UTF-8 is read converted to Latin-1
  // and written back as UTF-8, as a new file is; one that is not UTF-8 is
  // taken as Latin-1 and written so.
  static void localeFiles(bool on) { localeFiles_ = on; }
  static bool localeFiles() { return localeFiles_; }
  // With locale files: false when file `name` holds a character that
  // Latin-1 does not, with its line (from 1) and code point; true
  // otherwise, and for a file that cannot be read.
  static bool fileFitsSet(String const& name, long& line, char32_t& codePoint);
  // With locale files: the first line (from 1) of the file read that held a
  // character beyond Latin-1 (0 when none did). The file's bytes were read
  // as they are, and such a text is never written.
  long refusedLine() const { return refusedLine_; }

  long nLines() const { return size(); }
  // The first line (from 1) that reading had to cut, 0 when none was: such
  // a text is never written.
  long cutLine() const { return cutLine_; }
  // Whether the file read had fill bytes (0x1F) of its own, which a changed
  // line loses.
  bool hadFillBytes() const { return hadFillBytes_; }
  String const& getTextName() const { return name_; }
  long nroViews() const { return views_; }
  void incViews() { ++views_; }
  void decViews() { --views_; }
  bool isActive() const { return active_; }
  bool isStored() const { return stored_; }
  TextType type() const { return type_; }
  // All lines and zones go, with what reading remembered of them.
  void delAll();
  bool isType(long bits) const { return (type_ & bits) != 0; }
  void changeType(TextType bit) { type_ ^= bit; }
  AttributeZones& zones() { return zones_; }
  OsFile& file() { return file_; }

  // The line with fill bytes put before each tab / with every fill byte removed.
  static String encodeTabs(String const& line);
  static String decodeTabs(String const& line);
  // Turns escape sequences into zones over line1,col1 .. line2,col2 (all -1:
  // the whole text).
  void encodeAttrs(long line1, long col1, long line2, long col2);
  // count characters of the cursor's line from its column (-1: to the end)
  // with escape sequences put back; prevAttrib carries the attribute in force.
  String decodeAttrs(TextCursor const& at, int32_t& prevAttrib, long count);
  // Adds / removes bits over from..to through the zones; modif is set when
  // they changed, unless the bits are the display mark.
  bool setAttr(TextCursor const& from, TextCursor const& to, int32_t bits);
  bool delAttr(TextCursor const& from, TextCursor const& to, int32_t bits);
  int32_t getAttr(TextCursor const& at, long& lastCol) { return zones_.getAttribute(at, lastCol); }
  // The bits of the escape sequence at seq (its escape byte), or -1 when it
  // is not understood; length counts the bytes of the sequence or examined.
  static int32_t sequenceToAttrib(char const* seq, long& length);
  // The sequence that sets bits; null for no bits.
  static String attribToSequence(int32_t bits);

protected:
  // How a line was read from its file (see the top of this header).
  struct LineForm {
    String line;          // the line as read (shares the node's copy until it changes)
    String written;       // what the writer makes of the line after reading
    std::string content;  // the line's bytes in the file
    std::string end;      // the bytes that ended it
  };

  // Appends a line read from a file or pipe after laying its tabs out; a
  // line that would pass the String limit is cut and remembered (cutLine).
  void addRead(std::string const& raw, long lineNo);
  // Reads every line of the stream (see addRead).
  void readLines(InputStream& in);
  // Reads a whole file's bytes into the (empty) text: lines, zones, and the
  // forms of the lines the writer would not give back as they were; with
  // locale files, converted first (see localeFiles).
  void readFileBytes(std::string const& bytes);
  // The line at the cursor as the writer puts it in a file (sequences put
  // back, fill bytes removed); prevAttrib carries the attribute in force.
  String writtenForm(TextCursor& at, int32_t& prevAttrib);

  TextType type_;
  bool active_;
  String name_;
  bool stored_;
  int32_t reserved_;
  OsFile file_;
  AttributeZones zones_;
  int32_t views_;
  // What reading a file remembered (see the top of this header).
  bool crlf_ = false;
  bool finalNewline_ = true;
  bool hadFillBytes_ = false;
  long cutLine_ = 0;
  // With locale files: the file read held bytes above 127 that were no
  // UTF-8, so it is written in Latin-1 again; a character beyond Latin-1
  // (refusedLine).
  bool latin1File_ = false;
  long refusedLine_ = 0;
  std::unordered_map<ListNode const*, LineForm> forms_;

  // With locale files under a UTF-8 locale: whether the file is written in
  // UTF-8, and its bytes so.
  bool writesUtf8() const;
  std::string toFileSet(std::string const& latin1) const;

private:
  // encodeAttrs over the whole text.
  void encodeWholeText();
  static long tabSize_;
  static bool localeFiles_;
};
