// The file viewer zxshow: shows text files one at a time in a window of the
// terminal, with line and page scrolling, horizontal shifting, a regular-
// expression search and moves to the next, the previous or a chosen file.
//
//   zxshow [-b] [-p] [-t] [-wNxN] [-l label] [-oR,C] [-h help] [-e Error] file...
//
// Per file the viewer keeps a table of the start of each line (at most
// kMaxLines lines of at most kMaxLineChars characters; a longer physical
// line takes several). Under a UTF-8 locale a file whose lines are
// well-formed UTF-8 is decoded, as the editors read it: a sequence is one
// character (shown as "?" beyond Latin-1); any other file is Latin-1. Offsets are 64-bit, so files of any size are
// shown right; a file that goes on past the table ends with a note line saying so. The page shows lines top .. h - 1
// (lines count from 1; h is the line after the last one shown; top = h - height).
//
// Keys: PgDn, PgUp, Down or Enter, Up (scroll by a page or a line), Left,
// Right (shift by a column), Home, End (shift by 5 columns), F9 / Ctrl-K
// (search), n and p (next and previous file), F1 (a menu of the files), Esc
// (leave). The page stays on the screen under the file menu and the
// messages of the list's ends, and keeps its place when they change
// nothing. Texts are Spanish literals in Latin-1, and the terminal layer's
// catalogue texts ("lib", section "wi").
#include "Viewer.h"

#include <dbm/DbInterface.h>
#include <zeph/Proc.h>
#include <zeph/StartUp.h>
#include <zeph/StrUtil.h>
#include <zeph/Wi.h>

#include <zfound/Charset.h>
#include <zfound/Format.h>
#include <zfound/Message.h>
#include <zfound/MsgTable.h>

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The sizes of the line table and of one line.
constexpr int32_t kMaxLines = 1023;
constexpr int32_t kMaxLineChars = 511;
// The least width taken for the widest line.
constexpr int32_t kMinWidest = 4;
constexpr int32_t kTabStop = 8;
// Option numbers beyond this are taken as this.
constexpr long kMaxOptionNumber = 1000;

// Keys of the terminal layer.
constexpr int kKeyEnter = 132;
constexpr int kKeyUp = 133;
constexpr int kKeyLeft = 134;
constexpr int kKeyDown = 135;
constexpr int kKeyRight = 136;
constexpr int kKeyPgUp = 137;
constexpr int kKeyHome = 138;
constexpr int kKeyPgDn = 139;
constexpr int kKeyEnd = 140;
constexpr int kKeyHelp = 148;
constexpr int kKeySearch = 154;
constexpr int kKeyEsc = 129;

// Frame codes, and the scroll marks of the terminal layer's line-drawing
// set.
constexpr int kViewBorder = 243;
constexpr int kMarkUp = 172;
constexpr int kMarkDown = 173;
constexpr int kMarkLeft = 174;
constexpr int kMarkNone = 176;
constexpr int32_t kBlink = 0x400;

constexpr char kUsage[] = "Uso: %s [-b] [-p] [-t] [-wNxN] [-l label] [-oR,C] [-h help] [-e Error] arch [arch...]\n";
constexpr char kFirstFile[] = "Est\341 visualizando el primer archivo de la lista";
constexpr char kLastFile[] = "Est\341 visualizando el \372ltimo archivo de la lista";
constexpr char kFileMenu[] = "Seleccione un archivo";
constexpr char kCutNote[] = "<< El archivo sigue: s\363lo se muestran sus primeras 1023 l\355neas >>";
constexpr int kMenuRow = 10;
constexpr int kMenuCol = 10;

struct Options {
  bool banner = true;
  bool path = false;
  bool noTitle = false;
  int rows = 0, cols = 0;        // 0: the layer's default
  int orgRow = -1, orgCol = -1;  // -1: the layer places the window
  bool labelGiven = false;
  std::string label;
  bool helpGiven = false;
  std::string help;
  bool errorGiven = false;
  std::string error;
  std::vector<std::string> files;
  bool usageAsked = false;  // -? or --help
  std::string unknown;      // an option the viewer does not have
};

// What the file loop does next.
enum class Next { NextFile, PrevFile, Menu, Leave };

// The search state, kept for the whole run.
std::string lastPattern;

std::string programName;

[[noreturn]] void finish(int32_t status) {
  Stop(status);
  std::exit(int(status));
}

// --- command line -----------------------------------------------------------

// Two numbers separated by one character, right after the option letter;
// both 0 without a digit there.
void readPair(char const* text, int& first, int& second) {
  first = second = 0;
  if (!(*text >= '0' && *text <= '9')) return;
  char* end = nullptr;
  first = int(std::min(std::strtol(text, &end, 10), kMaxOptionNumber));
  if (*end == '\0') return;
  ++end;
  if (*end >= '0' && *end <= '9') second = int(std::min(std::strtol(end, nullptr, 10), kMaxOptionNumber));
}

// The text of an option: right after the letter, or the next word.
bool optionText(int argc, char** argv, int& i, std::string& out) {
  if (argv[i][2] != '\0') {
    out = argv[i] + 2;
    return true;
  }
  if (i + 1 >= argc) return false;
  out = argv[++i];
  return true;
}

bool parseOptions(int argc, char** argv, Options& o) {
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-?") == 0) {
      o.usageAsked = true;
      return true;
    }
    switch (argv[i][1]) {
      case 'b': o.banner = false; break;
      case 'p': o.path = true; break;
      case 't': o.noTitle = true; break;
      case 'w': readPair(argv[i] + 2, o.rows, o.cols); break;
      case 'o': readPair(argv[i] + 2, o.orgRow, o.orgCol); break;
      case 'l':
        if (!optionText(argc, argv, i, o.label)) return false;
        o.labelGiven = true;
        break;
      case 'h':
        if (!optionText(argc, argv, i, o.help)) return false;
        o.helpGiven = true;
        break;
      case 'e':
        if (!optionText(argc, argv, i, o.error)) return false;
        o.errorGiven = true;
        break;
      default: o.unknown = argv[i]; return false;
    }
  }
  for (; i < argc; ++i) o.files.emplace_back(argv[i]);
  return !o.files.empty();
}

// --- one file -----------------------------------------------------------------

// A file's line table: where each line starts, and the widest one.
struct LineTable {
  std::vector<int64_t> starts;
  bool cut = false;   // the file goes on past the table
  bool utf8 = false;  // the lines are UTF-8, shown decoded
  int32_t widest = kMinWidest;
};

// Whether the part of the file that the line table can cover is
// well-formed UTF-8 holding a character beyond ASCII.
bool utf8File(FILE* f) {
  std::rewind(f);
  // At most kMaxLines lines of kMaxLineChars characters of 4 bytes.
  constexpr size_t kMost = size_t(kMaxLines) * size_t(kMaxLineChars) * 4;
  std::string head;
  int32_t newlines = 0;
  int c;
  while (head.size() < kMost && newlines < kMaxLines && (c = std::getc(f)) != EOF) {
    head += char(c);
    if (c == '\n') ++newlines;
  }
  bool cutShort = head.size() == kMost;
  std::rewind(f);
  auto p = reinterpret_cast<unsigned char const*>(head.data());
  bool high = false;
  for (size_t i = 0; i < head.size();) {
    char32_t cp;
    size_t len = zfcharset::utf8At(p + i, head.size() - i, cp);
    if (len == 0) return cutShort && head.size() - i < 4 && high;
    high = high || len > 1;
    i += len;
  }
  return high;
}

// Whether byte c continues a UTF-8 character (of a file read as UTF-8).
bool continues(bool utf8, int c) { return utf8 && (c & 0xC0) == 0x80; }

// A line's bytes as the viewer shows them: Latin-1.
std::string latin1Line(bool utf8, std::string const& raw) { return utf8 ? zfcharset::utf8ToLatin1Shown(raw) : raw; }

// Display form of a line: tabs to the next multiple of 8, other control
// codes as "?" (so that none moves the cursor or rings the bell).
std::string displayForm(std::string const& raw) {
  std::string out;
  for (char c : raw) {
    if (c == '\t') {
      out.append(size_t(kTabStop - int(out.size()) % kTabStop), ' ');
    } else {
      unsigned char u = static_cast<unsigned char>(c);
      out += u < 32 || u == 0x7F ? '?' : c;
    }
  }
  return out;
}

// Reads the table in one pass: a line ends at "\n", "\r\n", a lone "\r",
// after kMaxLineChars characters, or at the end of the file.
// A line of exactly kMaxLineChars characters keeps its own line end, so it
// is one line, not that line and an empty one.
LineTable buildTable(FILE* f) {
  LineTable t;
  t.utf8 = zfcharset::localeUtf8() && utf8File(f);
  std::rewind(f);
  int64_t pos = 0;
  std::string raw;
  // Takes the line end that begins with `c` (already read).
  auto takeEnd = [f, &pos](int c) {
    ++pos;
    if (c != '\r') return;
    int d = std::getc(f);
    if (d == '\n')
      ++pos;
    else if (d != EOF)
      std::ungetc(d, f);
  };
  for (;;) {
    int c = std::getc(f);
    if (c == EOF) break;
    if (int32_t(t.starts.size()) == kMaxLines) {
      t.cut = true;
      break;
    }
    t.starts.push_back(pos);
    raw.clear();
    int32_t chars = 0;
    for (;;) {
      if (c == '\n' || c == '\r') {
        takeEnd(c);
        break;
      }
      if (!continues(t.utf8, c) || raw.empty()) ++chars;
      raw += char(c);
      ++pos;
      c = std::getc(f);
      if (c == EOF) break;
      if (chars == kMaxLineChars && !continues(t.utf8, c)) {
        if (c == '\n' || c == '\r')
          takeEnd(c);
        else
          std::ungetc(c, f);
        break;
      }
    }
    t.widest = std::max(t.widest, StrDspLen(latin1Line(t.utf8, raw).c_str()));
  }
  return t;
}

class Viewer {
public:
  Viewer(FILE* f, LineTable table) : file_(f), table_(std::move(table)) {}

  // What the viewer knows of the file list: whether a file follows or
  // precedes this one, and the names the file menu offers (`at` this one's).
  struct List {
    bool hasNext = false, hasPrev = false;
    std::vector<char const*> const* names = nullptr;
    size_t at = 0;
  };

  // Creates the window; false when the layer could not make it.
  bool open(Options const& o, std::string const& title) {
    options_ = &o;
    WiDefPar(o.orgRow, o.orgCol, o.rows, o.cols, kViewBorder, title.c_str());
    win_ = WiCreate(WI_DEFINED, 0, 0, 0, 0, 0, nullptr, 0);
    if (win_ < 0) return false;
    height_ = WiHeight(win_);
    width_ = WiWidth(win_);
    WiWrap(0);
    WiCursor(0);
    WiSetScroll(0, height_ - 1, 0, width_ - 1);
    active = this;
    WiOnResize(&onResize);
    return true;
  }

  ~Viewer() {
    if (active == this) {
      WiOnResize(nullptr);
      active = nullptr;
    }
    if (win_ > 0) WiDelete(win_);
  }

  // Shows the file until a key leaves it; after Next::Menu `chosen` is the
  // file chosen in the menu.
  Next run(List const& list, size_t& chosen) {
    left_ = 0;
    drawPage(1);
    drawMarks();
    for (;;) {
      int key = WiGetc();
      bool changed = true;
      switch (key) {
        case kKeyPgDn:
          if (h_ > lines())
            changed = refuse();
          else
            drawPage(h_);
          break;
        case kKeyPgUp:
          if (top() <= 1)
            changed = refuse();
          else
            drawPage(std::max(1, h_ - 2 * height_));
          break;
        case kKeyDown:
        case kKeyEnter:
          if (h_ > lines()) {
            changed = refuse();
          } else {
            WiScroll(1);
            drawRow(height_ - 1, h_);
            ++h_;
          }
          break;
        case kKeyUp:
          if (top() <= 1) {
            changed = refuse();
          } else {
            WiScroll(-1);
            drawRow(0, top() - 1);
            --h_;
          }
          break;
        case kKeyLeft: changed = shift(left_ > 0, -1); break;
        case kKeyRight: changed = shift(left_ < table_.widest, 1); break;
        case kKeyHome: changed = shift(left_ > 0, -std::min(5, left_)); break;
        case kKeyEnd: changed = shift(left_ < table_.widest, 5); break;
        case kKeySearch: findPattern(); break;
        case 'n':
        case 'N':
          if (list.hasNext) return Next::NextFile;
          atListEnd(kLastFile);
          changed = false;
          break;
        case 'p':
        case 'P':
          if (list.hasPrev) return Next::PrevFile;
          atListEnd(kFirstFile);
          changed = false;
          break;
        case kKeyHelp: {
          // The menu opens over the page; choosing nothing, or this file,
          // leaves the page where it was.
          int c = PopUpVMenu(kMenuRow, kMenuCol, kFileMenu, list.names->data(), int(list.names->size()));
          WiSwitchTo(win_);
          if (c >= 0 && size_t(c) != list.at) {
            chosen = size_t(c);
            return Next::Menu;
          }
          changed = false;
          break;
        }
        case kKeyEsc: return Next::Leave;
        default: changed = refuse(); break;
      }
      if (changed) drawMarks();
    }
  }

private:
  // A terminal resize: the view takes its placement again for the new
  // screen and shows the same first line, whole, at once; the search field,
  // when open, goes below it again. The layer gives the stacking back after
  // the hook, so the field (and a box open over it) stays in front.
  static void onResize() {
    if (active) active->resized();
  }
  void resized() {
    WiPlace(win_, options_->orgRow, options_->orgCol, options_->rows, options_->cols);
    int t = std::max(1, top());
    WiSwitchTo(win_);
    height_ = WiHeight(win_);
    width_ = WiWidth(win_);
    WiSetScroll(0, height_ - 1, 0, width_ - 1);
    drawPage(t);
    drawMarks();
    if (bar_ > 0) placeBar();
  }
  // The search window's place: the row under the view, as wide as it.
  void placeBar() { WiPlace(bar_, WiOrgRow(win_) + height_, WiOrgCol(win_), 1, width_); }

  // Lines to show: the table's, and the note when the file was cut.
  int lines() const { return int(table_.starts.size()) + (table_.cut ? 1 : 0); }
  int top() const { return h_ - height_; }

  bool refuse() {
    WiPutc(7);
    return false;
  }

  // The message of the list's end over the page, which then stays as it was.
  void atListEnd(char const* text) {
    WiMsg("%s", text);
    WiSwitchTo(win_);
  }

  // Line n (from 1) as it is shown; "" beyond the last.
  std::string lineText(int n) {
    if (n < 1 || n > lines()) return "";
    if (n > int(table_.starts.size())) return kCutNote;
    int64_t start = table_.starts[size_t(n - 1)];
    if (::fseeko(file_, off_t(start), SEEK_SET) != 0) return "";
    std::string raw;
    int32_t chars = 0;
    for (;;) {
      int c = std::getc(file_);
      if (c == EOF || c == '\n' || c == '\r') break;
      if (!continues(table_.utf8, c) || raw.empty()) {
        if (chars == kMaxLineChars) break;
        ++chars;
      }
      raw += char(c);
    }
    return latin1Line(table_.utf8, raw);
  }

  void drawRow(int row, int n) {
    std::string text = displayForm(lineText(n));
    WiMoveTo(row, 0);
    WiEraEol();
    if (size_t(left_) < text.size()) {
      text = text.substr(size_t(left_), size_t(width_));
      WiPrintf("%s", text.c_str());
    }
  }

  void drawPage(int t) {
    for (int r = 0; r < height_; ++r) drawRow(r, t + r);
    h_ = t + height_;
  }

  bool shift(bool allowed, int by) {
    if (!allowed) return refuse();
    left_ += by;
    drawPage(std::max(1, top()));
    return true;
  }

  void mark(int row, int col, int code) {
    WiMoveTo(row, col);
    WiPutc(code);
  }

  void drawMarks() {
    WiSetAttr(WI_LINES);
    int below = h_ <= lines() ? kMarkDown : kMarkNone;
    mark(height_, -1, below);
    mark(height_, width_, below);
    int above = top() > 1 ? kMarkUp : kMarkNone;
    mark(-1, -1, above);
    mark(-1, width_, above);
    int shifted = left_ > 0 ? kMarkLeft : kMarkNone;
    mark(1, -1, shifted);
    mark(height_ - 2, -1, shifted);
    WiSetAttr(0);
  }

  // The search: a one-row window below the view for the pattern, and the
  // move to the line found.
  void findPattern() {
    char keyName[16];
    WiKeyHelp(kKeyHelp, keyName);
    std::string title = toCharPtr(formatText(__WiErrmsg("E_LABEL"), keyName));
    int row = WiOrgRow(win_) + height_;
    int col = WiOrgCol(win_);
    int bar = WiCreate(0, row, col, 1, width_, kViewBorder, title.c_str(), 0);
    if (bar < 0) {
      WiPutc(7);
      return;
    }
    bar_ = bar;
    WiWrap(0);
    char field[kMaxLineChars + 1];
    size_t kept = std::min(lastPattern.size(), size_t(kMaxLineChars));
    std::memcpy(field, lastPattern.data(), kept);
    field[kept] = '\0';
    int key;
    for (;;) {
      WiMoveTo(0, 0);
      key = WiGetField(0, field, int(std::strlen(field)), kMaxLineChars, width_ - 2, 0, "", "");
      if (key != kKeyHelp) break;
      WiMsg("%s", __WiErrmsg("HELPTXT"));
      WiSwitchTo(bar);
    }
    if (key != kKeyEsc && field[0] != '\0') lastPattern = field;
    if (key != kKeyEsc && lastPattern.empty()) {
      WiSwitchTo(bar);
      WiMoveTo(0, 0);
      WiEraEol();
      WiSetAttr(kBlink);
      WiPrintf("%s", __WiErrmsg("E_NOPAT"));
      WiSetAttr(0);
      WiGetc();
    }
    bar_ = -1;
    WiDelete(bar);
    WiSwitchTo(win_);
    if (key == kKeyEsc || lastPattern.empty()) return;
    // A pattern that is no regular expression is said, not searched for.
    if (RexpMatch(lastPattern.c_str(), "", REXP_ANYWHERE | REXP_NOCASE) < 0) {
      WiMsg("%s", toCharPtr(formatText(__WiErrmsg("E_BADPAT"), lastPattern.c_str())));
      WiSwitchTo(win_);
      return;
    }
    int found = 0;
    if (key == kKeyUp) {
      for (int n = top() - 1; n >= 1 && !found; --n)
        if (matches(n)) found = n;
    } else {
      for (int n = h_; n <= int(table_.starts.size()) && !found; ++n)
        if (matches(n)) found = n;
    }
    if (found)
      drawPage(found);
    else
      WiPutc(7);
  }

  bool matches(int n) { return RexpMatch(lastPattern.c_str(), lineText(n).c_str(), REXP_ANYWHERE | REXP_NOCASE) == 1; }

  static inline Viewer* active = nullptr;
  Options const* options_ = nullptr;
  int bar_ = -1;  // the search window while it is open
  FILE* file_;
  LineTable table_;
  int win_ = -1;
  int height_ = 0, width_ = 0;
  int left_ = 0;
  int h_ = 1;
};

// A file name as the screen shows it (the locale's UTF-8 as Latin-1).
std::string shownName(std::string const& name) {
  std::vector<char> out(name.size() * 2 + 1);
  int n = WiFromLocale(name.data(), int(name.size()), out.data(), int(out.size()));
  return n < 0 ? name : std::string(out.data(), size_t(n));
}

// Shows file `name`; what the file loop does next (after Next::Menu,
// `chosen` is the file chosen). `opened` tells whether the file could be
// opened (when not, the message was shown and the answer is Leave or
// NextFile).
Next showFile(Options const& o, std::string const& name, Viewer::List const& list, size_t& chosen, bool& opened) {
  opened = false;
  FILE* f = o.path ? FopenPath(name.c_str(), "r", "") : std::fopen(name.c_str(), "r");
  // A directory opens but reads as nothing: it is refused as a file that
  // cannot be opened.
  struct stat st;
  if (f && ::fstat(::fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::fclose(f);
    f = nullptr;
  }
  if (!f) {
    String text = formatText(__WiErrmsg("E_NO_OPEN"), shownName(name).c_str());
    return WiMsg("%s", toCharPtr(text)) == kKeyEsc ? Next::Leave : Next::NextFile;
  }
  opened = true;
  Next next;
  {
    Viewer v(f, buildTable(f));
    std::string title = o.noTitle ? "" : o.labelGiven ? o.label : "[" + shownName(name) + "]";
    if (!v.open(o, title)) {
      WiPutc(7);
      WiFlush();
      std::fclose(f);
      finish(1);
    }
    next = v.run(list, chosen);
  }
  std::fclose(f);
  return next;
}

}  // namespace

void zxshowMain(int argc, char** argv) {
  Start(&argc, &argv);
  char const* slash = std::strrchr(argv[0], '/');
  programName = slash ? slash + 1 : argv[0];
  Options o;
  bool ok = parseOptions(argc, argv, o);
  // Asked for, the usage is an answer given without a terminal: on
  // standard output, status 0.
  if (o.usageAsked) {
    std::printf(kUsage, programName.c_str());
    finish(0);
  }
  // A wrong command line is answered the same way, on standard error with
  // status 1: the shell it was typed in shows it, terminal or none.
  if (!ok) {
    if (!o.unknown.empty())
      std::fprintf(stderr, "%s: opcion desconocida: %s\n", programName.c_str(), o.unknown.c_str());
    std::fprintf(stderr, kUsage, programName.c_str());
    finish(1);
  }
  // The banner goes out before the screen is taken, so it stays readable.
  if (o.banner) DbBanner(programName.c_str());
  WiConnect(ProcTty(0, "zxshow 1.0"), programName.c_str(), 0);
  if (o.helpGiven) WiSetAplHelp(o.help.c_str(), "");
  if (o.errorGiven) {
    Error("%s", o.error.c_str());
    o.label = o.error;
    o.labelGiven = true;
  }
  std::vector<std::string> shown;
  for (std::string const& f : o.files) shown.push_back(shownName(f));
  std::vector<char const*> names;
  for (std::string const& f : shown) names.push_back(f.c_str());
  // The file loop. A file that cannot be opened is passed by in the way
  // the user was going; past the end of the list (or after a file chosen
  // in the menu) the viewer goes back to the last file that opened, and
  // when none has opened and none is left, it ends.
  size_t at = 0;
  long lastOpened = -1;
  int way = 1;
  for (;;) {
    bool opened = false;
    Viewer::List list{at + 1 < o.files.size(), at > 0, &names, at};
    size_t chosen = at;
    Next next = showFile(o, o.files[at], list, chosen, opened);
    // Left before any file could be shown, the run showed nothing: that
    // is a failure, as when no file of the list opens.
    if (next == Next::Leave) finish(opened || lastOpened >= 0 ? 0 : 1);
    if (!opened) {
      long to = way == 0 ? -1 : long(at) + way;
      if (to >= 0 && size_t(to) < o.files.size()) {
        at = size_t(to);
        continue;
      }
      if (way != 0) WiMsg("%s", way > 0 ? kLastFile : kFirstFile);
      if (lastOpened < 0) finish(1);
      at = size_t(lastOpened);
      continue;
    }
    lastOpened = long(at);
    switch (next) {
      case Next::Leave: finish(0);
      case Next::NextFile:
        way = 1;
        ++at;
        break;
      case Next::PrevFile:
        way = -1;
        --at;
        break;
      case Next::Menu:
        way = 0;
        at = chosen;
        break;
    }
  }
}
