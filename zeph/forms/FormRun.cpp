// The forms run time's interactive side: open a compiled form, draw it in a
// window of the terminal layer, run it field by field with the program's
// handlers; lists go to the terminal layer's pop-up menu.
//
// A form is a FormFile and, per field, its lines of text and whether it is
// display-only now. Screen places: a field at (line, col) of the image is
// drawn at that row and column of the form's window; a field of a
// multi-line field shows its line r at row line + r - top, where top is the
// first line the multi-line field shows (it scrolls when it shows fewer
// rows than it holds).
#include <zeph/FormRun.h>

#include "FieldValues.h"

#include <zeph/Forms.h>
#include <zeph/TextRows.h>
#include <zeph/Wi.h>

#include <zfound/Boolean.h>
#include <zfound/EnvVar.h>
#include <zfound/Expr.h>
#include <zfound/FieldExpr.h>
#include <zfound/Format.h>
#include <zfound/Message.h>
#include <zfound/MsgTable.h>
#include <zfound/Portable.h>
// After the foundation: the interface's TimeStamp() call hides the class.
#include <dbm/DbInterface.h>
#include <zeph/Dict.h>

#include <strings.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

namespace {

constexpr int32_t kAltAccept = (FM_KEY_ALT << 8) | 'g';
constexpr int32_t kReverse = 0x200;
constexpr int32_t kUnderline = 0x100;
constexpr int kMaxText = 511;  // what the terminal layer's field editor holds

struct Field {
  FmFieldDict d;
  std::string name;
  int32_t multi = -1;  // the multi-line field holding it
  std::vector<std::string> lines;
  bool displayOnly = false;
  // What its value must be, from the compiled form: the code of its check,
  // default and error text (null when it has none, or it does not load),
  // and its list of values.
  std::shared_ptr<Expr> check, deflt, errorText, helpText;
  bool hasList = false, listNegated = false;
  std::vector<std::string> list;
  // An enumerated field's items: key (the item's name in upper case), text
  // and value.
  struct Item {
    std::string key, text;
    int32_t value;
  };
  std::vector<Item> items;
};

struct Form {
  FormFile file;
  std::vector<Field> fields;
  std::vector<std::string> messages;
  std::map<int32_t, int32_t> top;  // first line shown, per multi-line field
  std::string label;
  int win = -1;
  int32_t lastKey = 0;
  int32_t field = -1, line = 0;          // being entered
  int32_t gotoField = -1, gotoLine = 0;  // where to go next
  int32_t startAt = 0;                   // where the next edit's cursor starts (-1 the end)
  std::string message;
  // The rows the message shown last took: more than one covers the
  // image's last rows until it goes.
  mutable int messageRows = 1;
  // A message longer than the form's window holds goes into a window of
  // its own on the screen (0 or less: none).
  mutable int messageWin = -1;
  int border = 0;  // the form's window's frame (0 none)
};

std::vector<std::unique_ptr<Form>>& forms() {
  static std::vector<std::unique_ptr<Form>> all;
  return all;
}

std::string& openError() {
  static std::string e;
  return e;
}

Form* formOf(int32_t h) {
  auto& all = forms();
  return h >= 0 && size_t(h) < all.size() ? all[size_t(h)].get() : nullptr;
}

Field* fieldOf(Form* f, int32_t n) {
  return f && n >= 0 && size_t(n) < f->fields.size() ? &f->fields[size_t(n)] : nullptr;
}

bool isValueType(uint16_t t) {
  return t == FormRep::kChar || t == FormRep::kNumeric || t == FormRep::kDate || t == FormRep::kTime ||
         t == FormRep::kFloat || t == FormRep::kLogical;
}

// A field shown on the screen (display-only ones included).
bool shown(Field const& fl) { return isValueType(fl.d.type) && !(fl.d.flags & (kFmHidden | kFmInternal)); }

bool enterable(Field const& fl) { return shown(fl) && !fl.displayOnly && !(fl.d.flags & kFmSkip); }

int32_t width(Field const& fl) {
  int32_t w = fl.d.dispLength ? fl.d.dispLength : fl.d.length;
  return std::clamp(w, 1, kMaxText);
}

// The most characters a field's text holds: what its mark shows (a date's
// separators, a number's sign, point and thousands separators), or more
// for a text field whose length passes its mark.
int32_t textMax(Field const& fl) { return std::min(std::max<int32_t>(fl.d.length, width(fl)), kMaxText); }

int32_t rowsOf(Form const& f, int32_t multi) {
  uint16_t r = f.fields[size_t(multi)].d.rows;
  return r ? r : 1;
}

int32_t shownRows(Form const& f, int32_t multi) {
  FmFieldDict const& d = f.fields[size_t(multi)].d;
  int32_t rows = rowsOf(f, multi);
  return d.dispRows && d.dispRows < rows ? d.dispRows : rows;
}

int32_t topOf(Form const& f, int32_t multi) {
  auto it = f.top.find(multi);
  return it == f.top.end() ? 0 : it->second;
}

void print(std::string const& s) {
  if (!s.empty()) WiPrintf("%s", s.c_str());
}

// The attribute of an escape sequence's number, added to `attr`.
int32_t escapeAttr(int32_t attr, int n) {
  switch (n) {
    case 0: return 0;
    case 1: return attr | 0x800;
    case 2: return attr | 0x2000;
    case 4: return attr | 0x100;
    case 5: return attr | 0x400;
    case 7: return attr | 0x200;
    default: break;
  }
  if (n >= 31 && n <= 37) return (attr & ~0x70000) | (0x10000 * (n - 30));
  if (n >= 41 && n <= 47) return (attr & ~0x700000) | (0x100000 * (n - 40));
  return attr;
}

void drawImage(Form const& f) {
  std::vector<unsigned char> const& img = f.file.image;
  int row = 0, col = 0;
  int32_t attr = 0;
  std::string run;
  auto flush = [&] {
    if (run.empty()) return;
    WiMoveTo(row, col - int(run.size()));
    WiSetAttr(attr);
    print(run);
    run.clear();
  };
  for (size_t i = 0; i < img.size() && img[i]; ++i) {
    unsigned char c = img[i];
    if (c == '\n') {
      flush();
      ++row;
      col = 0;
      attr = 0;
    } else if (c == 27 && i + 1 < img.size() && img[i + 1] == '[') {
      size_t j = i + 2;
      int n = 0;
      while (j < img.size() && img[j] >= '0' && img[j] <= '9') n = n * 10 + (img[j++] - '0');
      if (j < img.size() && (img[j] == 'm' || img[j] == 'k')) {
        flush();
        if (img[j] == 'm') attr = escapeAttr(attr, n);
        i = j;
      } else {
        run += '?';
        ++col;
      }
    } else if (c == 1) {
      // A variable: its value in the columns its name took.
      size_t j = i + 1;
      std::string name;
      while (j < img.size() && img[j]) name += char(img[j++]);
      char const* v = readEnvVar(name.c_str());
      std::string value = v ? v : "";
      value.resize(name.size(), ' ');
      run += value;
      col += int(name.size());
      i = j;
    } else if (c == '\t') {
      int to = (col / 4 + 1) * 4;
      run.append(size_t(to - col), ' ');
      col = to;
    } else {
      run += char(c);
      ++col;
    }
  }
  flush();
  WiSetAttr(0);
}

int32_t fieldAttr(Field const& fl, bool editing) {
  int32_t a = int32_t(fl.d.attr);
  if (editing) return a | kReverse;
  return enterable(fl) ? a | kUnderline : a;
}

// The window row of line `line` of a field; -1 when that line is not shown.
int rowOf(Form const& f, Field const& fl, int32_t line) {
  if (fl.multi < 0) return line == 0 ? fl.d.line : -1;
  int32_t t = topOf(f, fl.multi);
  if (line < t || line >= t + shownRows(f, fl.multi)) return -1;
  return fl.d.line + line - t;
}

void drawValue(Form const& f, Field const& fl, int32_t line, bool editing = false) {
  if (f.win < 0 || !shown(fl)) return;
  int row = rowOf(f, fl, line);
  if (row < 0 || size_t(line) >= fl.lines.size()) return;
  std::string v = fl.lines[size_t(line)];
  v.resize(size_t(width(fl)), ' ');
  WiSwitchTo(f.win);
  WiMoveTo(row, fl.d.col);
  WiSetAttr(fieldAttr(fl, editing));
  print(v);
  WiSetAttr(0);
}

void drawField(Form const& f, int32_t n) {
  Field const& fl = f.fields[size_t(n)];
  for (int32_t l = 0; l < int32_t(fl.lines.size()); ++l) drawValue(f, fl, l);
}

void drawMulti(Form const& f, int32_t multi) {
  for (size_t i = 0; i < f.fields.size(); ++i)
    if (f.fields[i].multi == multi) drawField(f, int32_t(i));
}

// The rows the form's image takes.
int imageRows(Form const& f) {
  std::vector<unsigned char> const& img = f.file.image;
  int rows = 0;
  bool open = false;  // a row begun and not ended
  for (size_t i = 0; i < img.size() && img[i]; ++i) {
    if (img[i] == '\n') {
      ++rows;
      open = false;
    } else {
      open = true;
    }
  }
  return rows + (open ? 1 : 0);
}

// The rows the form takes: its image's, and those a multi-line field shows
// past the image's last row.
int formRows(Form const& f) {
  int rows = imageRows(f);
  for (Field const& fl : f.fields)
    if (fl.multi >= 0) rows = std::max(rows, int(fl.d.line) + int(shownRows(f, fl.multi)));
  return rows;
}

// Messages go on the row under the form, or on the window's last row when
// the form fills the window.
int messageRow(Form const& f) {
  int last = WiHeight(f.win) - 1;
  return std::min(formRows(f), last);
}

void drawAll(Form const& f);

// The image and the fields' values, without the message.
void drawForm(Form const& f) {
  WiSwitchTo(f.win);
  WiErase();
  drawImage(f);
  for (size_t i = 0; i < f.fields.size(); ++i) drawField(f, int32_t(i));
}

// Removes the message's own window: the screen under it shows again.
void dropMessageWindow(Form const& f) {
  if (f.messageWin > 0) WiDelete(f.messageWin);
  f.messageWin = -1;
}

// Lines of a message shown reversed from row `row` of the current window.
void printMessage(std::vector<std::string> const& lines, int row) {
  for (std::string const& l : lines) {
    WiMoveTo(row++, 0);
    WiEraEol();
    if (l.empty()) continue;
    WiSetAttr(kReverse);
    print(l);
    WiSetAttr(0);
  }
}

// A message more rows long than the form's window has: wrapped at the
// screen's width in a window of its own, under the form's window, or above
// it when the screen has no room below; false when it has room for the
// message on neither side.
bool drawMessageWindow(Form const& f) {
  int const rows = WiHeight(0), cols = WiWidth(0);
  std::vector<std::string> lines = zeph::term::textRows(f.message, size_t(std::max(1, cols - 1)));
  int const n = int(lines.size());
  int const frame = f.border ? 1 : 0;
  int const below = WiOrgRow(f.win) + WiHeight(f.win) + frame, above = WiOrgRow(f.win) - frame - n;
  int top = below + n <= rows ? below : above;
  if (top < 0) return false;
  f.messageWin = WiCreate(0, top, 0, n, cols, 0, "", 0);
  WiWrap(0);
  printMessage(lines, 0);
  return true;
}

// The message on the message row; one wider than the window is wrapped
// onto the rows above it, over the image, as far as the window goes, and
// one longer than that goes into a window of its own beside the form's
// (cut at the form's window when the screen has no room for it). When a
// message that took several rows goes, the form is drawn again.
void drawMessage(Form const& f) {
  if (f.win < 0) return;
  dropMessageWindow(f);
  if (f.message.empty() && f.messageRows > 1) {
    f.messageRows = 1;
    drawAll(f);
    return;
  }
  WiSwitchTo(f.win);
  int const last = messageRow(f);
  std::vector<std::string> lines = zeph::term::textRows(f.message, size_t(std::max(1, WiWidth(f.win) - 1)));
  // Rows over the image must not cover the field being entered: such a
  // message goes into a window of its own, as a longer one does.
  int const n = int(lines.size());
  Field const* editing = f.field >= 0 && size_t(f.field) < f.fields.size() ? &f.fields[size_t(f.field)] : nullptr;
  int const fieldRow = editing != nullptr ? rowOf(f, *editing, f.line) : -1;
  bool const covers = n > 1 && fieldRow >= 0 && fieldRow >= last - std::min(n, last + 1) + 1 && fieldRow <= last;
  if ((n > last + 1 || covers) && drawMessageWindow(f)) {
    // The form's rows are the image's again, its message row empty.
    WiSwitchTo(f.win);
    if (f.messageRows > 1) {
      f.messageRows = 1;
      drawForm(f);
    }
    printMessage({std::string()}, last);
    return;
  }
  if (int(lines.size()) > last + 1) lines.resize(size_t(last + 1));
  if (int(lines.size()) < f.messageRows) {
    // A shorter message after a longer one: the rows it left are the
    // image's again.
    f.messageRows = 1;
    drawAll(f);
    return;
  }
  f.messageRows = int(lines.size());
  printMessage(lines, last - int(lines.size()) + 1);
}

void drawAll(Form const& f) {
  drawForm(f);
  drawMessage(f);
}

// The terminal changed size: every form shown is drawn again in its window,
// which the layer has fitted to the new screen (the field being edited is
// shown again by the layer's field editor). The hook that was there before
// the forms' is run first.
void (*previousResizeHook)(void) = nullptr;
bool resizeHookInstalled = false;

void formsResized() {
  if (previousResizeHook) previousResizeHook();
  for (auto const& f : forms())
    if (f && f->win >= 0) drawAll(*f);
}

void followResizes() {
  if (resizeHookInstalled) return;
  resizeHookInstalled = true;
  previousResizeHook = WiOnResize(formsResized);
}

// Keeps line `line` of multi-line field `multi` on the screen.
void scrollTo(Form& f, int32_t multi, int32_t line) {
  int32_t t = topOf(f, multi), n = shownRows(f, multi);
  int32_t nt = line < t ? line : line >= t + n ? line - n + 1 : t;
  if (nt != t) {
    f.top[multi] = nt;
    drawMulti(f, multi);
  }
}

std::string fillText(char const* fmt, std::vector<std::string> const& args) {
  std::vector<FmtArg> list;
  for (auto const& a : args) list.emplace_back(a.c_str());
  return toCharPtr(toStrArgs(fmt, list.data(), list.size()));
}

// ---- moving between fields -------------------------------------------------------

struct Place {
  int32_t field = -1;
  int32_t line = 0;
};

// The enterable fields of a multi-line field, in order.
std::vector<int32_t> columns(Form const& f, int32_t multi) {
  std::vector<int32_t> out;
  for (size_t i = 0; i < f.fields.size(); ++i)
    if (f.fields[i].multi == multi && enterable(f.fields[i])) out.push_back(int32_t(i));
  return out;
}

// The first field of multi-line field `multi` (its first column).
int32_t firstColumn(Form const& f, int32_t multi) {
  for (size_t i = 0; i < f.fields.size(); ++i)
    if (f.fields[i].multi == multi && shown(f.fields[i])) return int32_t(i);
  return -1;
}

bool lineEmpty(Form const& f, int32_t multi, int32_t line) {
  int32_t c = firstColumn(f, multi);
  return c < 0 || f.fields[size_t(c)].lines[size_t(line)].find_first_not_of(' ') == std::string::npos;
}

// The next place in field order from record `from` on (wrapping): a plain
// field, or line 0 of a multi-line field's first column. `wrapped` tells
// whether the order went round.
Place forwardFrom(Form const& f, int32_t from, bool& wrapped) {
  int32_t n = int32_t(f.fields.size());
  for (int32_t k = 0; k < n; ++k) {
    int32_t i = (from + k) % n;
    if (from + k >= n) wrapped = true;
    Field const& fl = f.fields[size_t(i)];
    if (fl.d.type == FormRep::kMultiple) {
      auto cols = columns(f, i);
      if (!cols.empty()) return {cols.front(), 0};
      continue;
    }
    if (fl.multi >= 0) continue;
    if (enterable(fl)) return {i, 0};
  }
  return {};
}

Place backwardFrom(Form const& f, int32_t from) {
  int32_t n = int32_t(f.fields.size());
  for (int32_t k = 0; k < n; ++k) {
    int32_t i = ((from - k) % n + n) % n;
    Field const& fl = f.fields[size_t(i)];
    if (fl.d.type == FormRep::kMultiple) {
      auto cols = columns(f, i);
      if (!cols.empty()) return {cols.back(), 0};
      continue;
    }
    if (fl.multi >= 0) continue;
    if (enterable(fl)) return {i, 0};
  }
  return {};
}

// The record after multi-line field `multi` and everything inside it.
int32_t afterMulti(Form const& f, int32_t multi) { return multi + 1 + f.fields[size_t(multi)].d.span; }

Place nextPlace(Form const& f, Place p, bool& wrapped) {
  Field const& fl = f.fields[size_t(p.field)];
  if (fl.multi < 0) {
    if (fl.d.next >= 0 && size_t(fl.d.next) < f.fields.size() && enterable(f.fields[size_t(fl.d.next)]))
      return {fl.d.next, 0};
    return forwardFrom(f, p.field + 1, wrapped);
  }
  auto cols = columns(f, fl.multi);
  auto it = std::find(cols.begin(), cols.end(), p.field);
  if (lineEmpty(f, fl.multi, p.line)) return forwardFrom(f, afterMulti(f, fl.multi), wrapped);
  if (it != cols.end() && it + 1 != cols.end()) return {*(it + 1), p.line};
  if (p.line + 1 < rowsOf(f, fl.multi)) return {cols.front(), p.line + 1};
  return forwardFrom(f, afterMulti(f, fl.multi), wrapped);
}

Place prevPlace(Form const& f, Place p) {
  Field const& fl = f.fields[size_t(p.field)];
  if (fl.multi < 0) {
    if (fl.d.prev >= 0 && size_t(fl.d.prev) < f.fields.size() && enterable(f.fields[size_t(fl.d.prev)]))
      return {fl.d.prev, 0};
    return backwardFrom(f, p.field - 1);
  }
  auto cols = columns(f, fl.multi);
  auto it = std::find(cols.begin(), cols.end(), p.field);
  if (it != cols.end() && it != cols.begin()) return {*(it - 1), p.line};
  if (p.line > 0) return {cols.back(), p.line - 1};
  return backwardFrom(f, fl.multi - 1);
}

Place downPlace(Form const& f, Place p, bool& wrapped) {
  Field const& fl = f.fields[size_t(p.field)];
  if (fl.multi < 0) return nextPlace(f, p, wrapped);
  if (p.line + 1 < rowsOf(f, fl.multi) && !lineEmpty(f, fl.multi, p.line)) return {p.field, p.line + 1};
  return forwardFrom(f, afterMulti(f, fl.multi), wrapped);
}

Place upPlace(Form const& f, Place p) {
  Field const& fl = f.fields[size_t(p.field)];
  if (fl.multi < 0) return prevPlace(f, p);
  if (p.line > 0) return {p.field, p.line - 1};
  return backwardFrom(f, fl.multi - 1);
}

// Edits the field at `p`; the key that ended the edit.
int32_t editAt(Form& f, Place p) {
  Field& fl = f.fields[size_t(p.field)];
  if (fl.multi >= 0) scrollTo(f, fl.multi, p.line);
  drawValue(f, fl, p.line, true);
  int row = rowOf(f, fl, p.line);
  char buf[kMaxText + 1];
  std::string& v = fl.lines[size_t(p.line)];
  size_t n = std::min(v.size(), size_t(kMaxText));
  std::memcpy(buf, v.data(), n);
  buf[n] = 0;
  std::string checks = f.file.poolString(fl.d.mask[2]), edit = f.file.poolString(fl.d.mask[1]);
  WiSwitchTo(f.win);
  WiMoveTo(row, fl.d.col);
  WiSetAttr(fieldAttr(fl, true));
  WiCursor(1);
  int32_t start = f.startAt < 0 ? int32_t(n) : std::min(f.startAt, int32_t(n));
  f.startAt = 0;
  int32_t key = WiGetField(fl.d.type, buf, start, textMax(fl), width(fl), 0, checks.c_str(), edit.c_str()) & 0xFF;
  WiSetAttr(0);
  if (key == FM_KEY_ALT) key = (FM_KEY_ALT << 8) | (WiGetc() & 0xFF);
  v = buf;
  v.erase(v.find_last_not_of(' ') + 1);
  drawValue(f, fl, p.line);
  if (!f.message.empty()) {
    f.message.clear();
    drawMessage(f);
  }
  return key;
}

int32_t showMessage(int32_t form, std::string const& text, bool error) {
  Form* f = formOf(form);
  if (!f) return -1;
  f->message = text;
  if (f->win >= 0) {
    drawMessage(*f);
    if (error) WiPutc(7);
    WiFlush();
  }
  return 0;
}

// ---- values, defaults and checks ---------------------------------------------------

// An expression of the form evaluated over its values: names are the
// form's fields, `this` field `self`; a field of the multi-line field
// that holds `self` gives its value on the same line, any other field its
// only one. A text that is no value of its field's kind reads as null.
class FormValueExpr : public FieldExpr {
public:
  FormValueExpr(Expr const& e, Form const& f, int32_t self, int32_t line)
      : FieldExpr(e), f_(f), self_(self), line_(line) {}

  int32_t fieldNumber(String const& name) const override {
    if (name.isNull()) return self_;
    for (size_t i = 0; i < f_.fields.size(); ++i)
      if (strcasecmp(f_.fields[i].name.c_str(), toCharPtr(name)) == 0) return int32_t(i);
    return -1;
  }
  bool fieldValue(int32_t number, AnyValue& out) const override {
    if (number < 0 || size_t(number) >= f_.fields.size()) return false;
    Field const& fl = f_.fields[size_t(number)];
    if (!isValueType(fl.d.type)) return false;
    Field const& own = f_.fields[size_t(self_)];
    size_t line = fl.multi >= 0 && fl.multi == own.multi ? size_t(line_) : 0;
    if (line >= fl.lines.size() || !formrun::readValue(fl.d, fl.lines[line], out)) formrun::readValue(fl.d, "", out);
    return true;
  }

private:
  Form const& f_;
  int32_t self_, line_;
};

// The code stored at pool offset `at`; null when there is none or it does
// not load.
std::shared_ptr<Expr> poolExpr(FormFile const& ff, int32_t at) {
  if (at < 0 || size_t(at) >= ff.pool.size()) return nullptr;
  auto e = std::make_shared<Expr>();
  if (!e->load(ff.pool.data() + at, int32_t(ff.pool.size() - size_t(at))) || e->isNull()) return nullptr;
  return e;
}

// Reads an enumerated field's items after the list code and the count: a
// key, a text and a value in decimal each. Items that run past the pool,
// or whose value is no number, are taken as none.
void readItems(FormFile const& ff, Field& fl, size_t pos, int32_t n) {
  std::vector<Field::Item> items;
  for (int32_t i = 0; i < n; ++i) {
    std::string part[3];
    for (std::string& text : part) {
      if (pos >= ff.pool.size()) return;
      text = ff.poolString(int32_t(pos));
      pos += text.size() + 1;
    }
    char* end = nullptr;
    long const value = std::strtol(part[2].c_str(), &end, 10);
    if (part[2].empty() || *end != 0 || value < INT32_MIN || value > INT32_MAX) return;
    items.push_back(Field::Item{part[0], part[1], int32_t(value)});
  }
  fl.items = std::move(items);
}

// Reads a field's list of values: a 32-bit code (0xFF0007 in, 0xFF0008 not
// in), a 32-bit count, then a value and its description per entry (an
// enumeration's field has a key, a text and a value per item: its items).
// A list that runs past the pool is taken as none.
void readList(FormFile const& ff, Field& fl) {
  int32_t at = fl.d.inCheck;
  if (at < 0 || size_t(at) + 8 > ff.pool.size()) return;
  if (fl.d.flags & kFmEnum) {
    if (uint32_t(ldlong(ff.pool.data() + at)) == 0xFF0007)
      readItems(ff, fl, size_t(at) + 8, ldlong(ff.pool.data() + at + 4));
    return;
  }
  uint32_t code = uint32_t(ldlong(ff.pool.data() + at));
  if (code != 0xFF0007 && code != 0xFF0008) return;
  int32_t n = ldlong(ff.pool.data() + at + 4);
  size_t pos = size_t(at) + 8;
  std::vector<std::string> values;
  for (int32_t i = 0; i < n; ++i)
    for (int part = 0; part < 2; ++part) {
      if (pos >= ff.pool.size()) return;
      std::string text = ff.poolString(int32_t(pos));
      pos += text.size() + 1;
      if (part == 0) values.push_back(text);
    }
  fl.hasList = true;
  fl.listNegated = code == 0xFF0008;
  fl.list = std::move(values);
}

std::string fmText(char const* key, std::vector<std::string> const& args) { return fillText(__FmErrmsg(key), args); }

// A text the form gives field `self` (on row `line`): message `sym` of the
// form, else the value of `expr`; `otherwise` when it gives neither.
std::string fieldText(Form const& f, int32_t sym, Expr const* expr, int32_t self, int32_t line,
                      std::string const& otherwise) {
  if (sym >= 0 && size_t(sym) < f.messages.size()) return f.messages[size_t(sym)];
  if (expr != nullptr) {
    AnyValue v = FormValueExpr(*expr, f, self, line).value();
    if (!v.isVoid() && !v.isNull()) return toCharPtr(toString(v));
  }
  return otherwise;
}

// A refusal of a value of field `fl`: the field's own error text when the
// form gives it one, else `general`.
std::string ownError(Form const& f, Field const& fl, int32_t self, int32_t line, std::string const& general) {
  return fieldText(f, fl.d.errorSym, fl.errorText.get(), self, line, general);
}

// The help text of field `fl` (its "on help"), "" when it has none.
std::string ownHelp(Form const& f, Field const& fl, int32_t self, int32_t line) {
  return fieldText(f, fl.d.helpSym, fl.helpText.get(), self, line, std::string());
}

// The values of a field's list as a refusal names them.
std::string listShown(Field const& fl) {
  std::string shown;
  for (std::string const& v : fl.list) shown += (shown.empty() ? "" : ", ") + v;
  return shown;
}

// The items of an enumerated field as a refusal names them.
std::string itemsShown(Field const& fl) {
  std::string shown;
  for (Field::Item const& i : fl.items)
    shown += (shown.empty() ? "" : ", ") + (i.text.empty() ? i.key : i.text) + " = " + std::to_string(i.value);
  return shown;
}

// The item of an enumerated field that `text` names (its key or its text,
// case aside), or null.
Field::Item const* namedItem(Field const& fl, std::string const& text) {
  if (text.empty()) return nullptr;
  for (Field::Item const& i : fl.items)
    if (strcasecmp(i.key.c_str(), text.c_str()) == 0 ||
        (!i.text.empty() && strcasecmp(i.text.c_str(), text.c_str()) == 0))
      return &i;
  return nullptr;
}

// An enumerated field whose line `line` names one of its items takes that
// item's value in its place, when the value fits the field.
void takeItemName(Form& f, int32_t n, int32_t line) {
  Field& fl = f.fields[size_t(n)];
  if (fl.items.empty() || size_t(line) >= fl.lines.size()) return;
  Field::Item const* item = namedItem(fl, fl.lines[size_t(line)]);
  if (!item) return;
  std::string const value = std::to_string(item->value);
  if (int32_t(value.size()) > textMax(fl)) return;
  fl.lines[size_t(line)] = value;
  drawValue(f, fl, line);
}

// Why the value on line `line` of field `n` cannot stay ("" when it can):
// it is no value of the field's kind; or it is empty where a value is
// required (`required`: the run goes on from it, and it is not the empty
// line that ends a multi-line field); or it fails the field's check or
// list. An empty value passes the check and the list: a field that must
// have a value is a required one.
std::string refusal(Form const& f, int32_t n, int32_t line, bool required) {
  Field const& fl = f.fields[size_t(n)];
  if (!isValueType(fl.d.type) || size_t(line) >= fl.lines.size()) return std::string();
  std::string const& text = fl.lines[size_t(line)];
  AnyValue v;
  if (!fl.items.empty()) {
    // An enumerated field takes its items' values (and names, see
    // takeItemName) only.
    size_t const first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
      if (required && (fl.d.flags & kFmRequired)) return ownError(f, fl, n, line, fmText("FM_REQUIRED", {}));
      return std::string();
    }
    char* end = nullptr;
    long const value = std::strtol(text.c_str() + first, &end, 10);
    bool item = false;
    for (Field::Item const& i : fl.items) item = item || (*end == 0 && end != text.c_str() + first && value == i.value);
    if (!item) return ownError(f, fl, n, line, fmText("FM_ENUM", {itemsShown(fl)}));
    return std::string();
  }
  if (!formrun::readValue(fl.d, text, v)) {
    switch (fl.d.type) {
      case FormRep::kNumeric:
        if (text.find('-') != std::string::npos && !(fl.d.flags & kFmSign)) return fmText("FM_UNSIGNED", {});
        return fmText("FM_NUMBER",
                      {std::to_string(int(fl.d.length) - int(fl.d.decimals)), std::to_string(int(fl.d.decimals))});
      case FormRep::kFloat: return fmText("FM_FLOAT", {});
      case FormRep::kDate: return fmText("FM_DATE", {});
      case FormRep::kTime: return fmText(fl.d.length > 4 ? "FM_TIMESECS" : "FM_TIME", {});
      default: {
        std::string yes = formrun::valueText(fl.d, AnyValue(Boolean(true)));
        std::string no = formrun::valueText(fl.d, AnyValue(Boolean(false)));
        return fmText("FM_LOGICAL", {yes, no});
      }
    }
  }
  if (v.isNull()) {
    bool const endsLines = fl.multi >= 0 && lineEmpty(f, fl.multi, line);
    if (required && (fl.d.flags & kFmRequired) && !endsLines)
      return ownError(f, fl, n, line, fmText("FM_REQUIRED", {}));
    return std::string();
  }
  if (fl.check && !FormValueExpr(*fl.check, f, n, line).holds())
    return ownError(f, fl, n, line, fmText("FM_CHECK", {toCharPtr(fl.check->getExpr())}));
  if (fl.hasList) {
    bool found = false;
    for (std::string const& item : fl.list) {
      AnyValue w;
      bool const number = fl.d.type == FormRep::kNumeric || fl.d.type == FormRep::kFloat;
      if (number)
        w = AnyValue(Num(item.c_str()));
      else if (!formrun::readValue(fl.d, item, w))
        continue;
      if (cmp(v, w) == 0) found = true;
    }
    if (found == fl.listNegated)
      return ownError(f, fl, n, line,
                      fl.listNegated ? fmText("FM_NOTINLIST", {}) : fmText("FM_INLIST", {listShown(fl)}));
  }
  return std::string();
}

// The first place of the form whose value cannot stay when the form is
// accepted, with why; a field that is not entered (skipped, display-only,
// hidden or internal) is the program's and is not looked at.
Place firstRefusal(Form const& f, std::string& why) {
  for (size_t i = 0; i < f.fields.size(); ++i) {
    Field const& fl = f.fields[i];
    if (!enterable(fl)) continue;
    for (size_t l = 0; l < fl.lines.size(); ++l) {
      why = refusal(f, int32_t(i), int32_t(l), true);
      if (!why.empty()) return {int32_t(i), int32_t(l)};
    }
  }
  why.clear();
  return {};
}

// Gives every field outside the multi-line fields its default, in field
// order (a default may use the fields before it).
void applyDefaults(Form& f) {
  for (size_t i = 0; i < f.fields.size(); ++i) {
    Field& fl = f.fields[i];
    if (!fl.deflt || fl.multi >= 0 || !isValueType(fl.d.type)) continue;
    std::string text = formrun::valueText(fl.d, FormValueExpr(*fl.deflt, f, int32_t(i), 0).value());
    if (int32_t(text.size()) > textMax(fl)) text.resize(size_t(textMax(fl)));
    fl.lines[0] = text;
  }
}

}  // namespace

namespace {

// Warns when a schema the form was compiled with has changed since: the
// sum of what its fields take from the dictionary differs. A schema that
// cannot be opened now is not checked; one the program has open is used
// as it is, and one opened here is closed again.
void checkSchemaSums(FormFile const& ff, std::string const& formName) {
  for (FormSchemaSum const& s : ff.schemaSums) {
    int32_t h = FindSchema(s.name.c_str());
    bool const opened = h < 0;
    if (opened) h = OpenSchema(s.name.c_str(), 0);
    if (h < 0) continue;
    uint32_t sum = 0;
    for (FmFieldDict const& d : ff.fields) {
      if (d.dbField < 0 || uint8_t(uint32_t(d.dbField) >> 16) != s.slot) continue;
      int32_t const t = FindDbTable(h, ff.poolString(d.dbTable).c_str());
      sum = dictFieldSum(t < 0 ? -1 : FindDbField(t, ff.poolString(d.dbName).c_str()), sum);
    }
    if (opened) CloseSchema(h);
    if (sum != s.sum)
      warning(String("Form %s was compiled before schema %s changed: its fields may keep old types or checks "
                     "(compile it again: formc %s.fm)."),
              formName.c_str(), s.name.c_str(), formName.c_str());
  }
}

}  // namespace

int32_t FmOpen(char const* name, int32_t) {
  openError().clear();
  if (!name || !*name) {
    openError() = "no form name";
    return -1;
  }
  std::string path;
  if (std::strchr(name, '/')) {
    path = name;
    std::string base = path.substr(path.rfind('/') + 1);
    if (base.find('.') == std::string::npos) path += ".fmo";
  } else {
    String dirs;
    char const* data = readEnvVar("DATADIR");
    if (data && *data) dirs = String(data) + ":";
    char const* home = readEnvVar("ZEPHRA");
    dirs += String(home ? home : "") + "/data";
    String found;
    FILE* fp = openDataDirFile(dirs, String("forms"), String(name) + ".fmo", &found);
    if (!fp) {
      // Where it was looked for, so that a form put in the wrong place is
      // found by the message.
      std::string where;
      for (char const* d = toCharPtr(dirs); *d;) {
        char const* end = std::strchr(d, ':');
        std::string entry = end ? std::string(d, size_t(end - d)) : std::string(d);
        if (!entry.empty()) where += (where.empty() ? "" : ", ") + entry + "/forms";
        if (!end) break;
        d = end + 1;
      }
      openError() =
          std::string("form ") + name + " not found: no " + name + ".fmo in " + where + " (DATADIR, then $ZEPHRA/data)";
      return -1;
    }
    std::fclose(fp);
    path = toCharPtr(found);
  }
  auto f = std::make_unique<Form>();
  std::string error;
  if (!f->file.load(path.c_str(), error)) {
    openError() = path + ": " + error;
    return -1;
  }
  FormFile const& ff = f->file;
  {
    std::string base = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    checkSchemaSums(ff, base.substr(0, base.rfind('.')));
  }
  f->fields.resize(ff.fields.size());
  for (size_t i = 0; i < ff.fields.size(); ++i) {
    Field& fl = f->fields[i];
    fl.d = ff.fields[i];
    fl.name = ff.poolString(fl.d.name);
    fl.displayOnly = (fl.d.flags & kFmDisplayOnly) != 0;
    if (fl.d.father >= 0 && size_t(fl.d.father) < ff.fields.size() && (fl.d.flags & kFmInMultiple)) {
      // The innermost multi-line field holding it.
      // (A damaged file's fathers may run in a circle: the walk is bounded.)
      int32_t m = fl.d.father;
      for (size_t steps = 0; m >= 0 && size_t(m) < ff.fields.size() && ff.fields[size_t(m)].type != FormRep::kMultiple;
           ++steps)
        m = steps < ff.fields.size() ? ff.fields[size_t(m)].father : -1;
      if (m >= 0 && size_t(m) < ff.fields.size()) fl.multi = m;
    }
  }
  for (Field& fl : f->fields) {
    fl.lines.assign(size_t(fl.multi >= 0 ? rowsOf(*f, fl.multi) : 1), std::string());
    fl.check = poolExpr(ff, fl.d.check);
    fl.deflt = poolExpr(ff, fl.d.deflt);
    fl.errorText = poolExpr(ff, fl.d.error);
    fl.helpText = poolExpr(ff, fl.d.help);
    readList(ff, fl);
  }
  // The message texts follow one another in the pool.
  int32_t at = ff.header.msgs;
  for (int32_t i = 0; i < ff.header.nmsgs && at >= 0 && size_t(at) < ff.pool.size(); ++i) {
    std::string s = ff.poolString(at);
    f->messages.push_back(s);
    at += int32_t(s.size()) + 1;
  }
  f->label = ff.poolString(ff.header.label);
  applyDefaults(*f);
  auto& all = forms();
  for (size_t i = 0; i < all.size(); ++i)
    if (!all[i]) {
      all[i] = std::move(f);
      return int32_t(i);
    }
  all.push_back(std::move(f));
  return int32_t(all.size() - 1);
}

char const* FmOpenError() { return openError().c_str(); }

int32_t FmClose(int32_t form) {
  if (!formOf(form)) return -1;
  FmUnDisplay(form);
  forms()[size_t(form)].reset();
  return 0;
}

int32_t FmDisplay(int32_t form) {
  Form* f = formOf(form);
  if (!f) return -1;
  FormDict const& h = f->file.header;
  if (f->win < 0) {
    bool full = (h.confirm & 0x20) != 0;
    int border = (h.border & 0xF) == 3 ? 243 : (h.border & 0xF) ? 242 : full ? 0 : 242;
    int rows = full ? 0 : h.nlines + 1;
    int cols = full ? 0 : std::max<int>(h.width, int(f->label.size()) + 2);
    int row = full ? 0 : h.originRow == 0xFFFF ? -1 : h.originRow;
    int col = full ? 0 : h.originCol == 0xFFFF ? -1 : h.originCol;
    if (full && border) row = col = 1, rows = cols = 0;
    f->win = WiCreate(0, row, col, rows, cols, border, f->label.c_str(), int32_t(h.background));
    f->border = border;
    followResizes();
    // A value that reaches the right edge must not wrap (nor scroll the
    // window at its last row).
    WiWrap(0);
  }
  drawAll(*f);
  WiFlush();
  return 0;
}

int32_t FmUnDisplay(int32_t form) {
  Form* f = formOf(form);
  if (!f) return -1;
  dropMessageWindow(*f);
  if (f->win > 0) WiDelete(f->win);
  f->win = -1;
  return 0;
}

int32_t FmWindow(int32_t form) {
  Form* f = formOf(form);
  return f ? f->win : -1;
}

int32_t FmSetLabel(int32_t form, char const* label) {
  Form* f = formOf(form);
  if (!f) return -1;
  f->label = label ? label : "";
  if (f->win >= 0) {
    WiSwitchTo(f->win);
    f->border = (f->file.header.border & 0xF) == 3 ? 243 : 242;
    WiSetBorder(f->border, f->label.c_str());
  }
  return 0;
}

namespace {

// True when every value of the form can stay; else `p` becomes the first
// place whose value cannot, with the reason shown.
bool acceptable(int32_t form, Form& f, Place& p) {
  std::string why;
  Place bad = firstRefusal(f, why);
  if (why.empty()) return true;
  p = bad;
  showMessage(form, why, true);
  return false;
}

}  // namespace

int32_t FmRun(int32_t form, FmHandler before, FmHandler after, void* data) {
  Form* f = formOf(form);
  if (!f) return -1;
  if (f->win < 0) FmDisplay(form);
  bool wrapped = false;
  Place p;
  if (f->gotoField >= 0) {
    p = {f->gotoField, f->gotoLine};
  } else {
    p = forwardFrom(*f, 0, wrapped);
  }
  f->gotoField = -1;
  if (p.field < 0) return -1;
  bool forward = true;
  // Fields passed by in a row: when every one is passed by, the run ends.
  size_t passed = 0;
  size_t limit = 0;
  for (Field const& fl : f->fields) limit += fl.lines.size() + 1;
  for (;;) {
    Field* fl = fieldOf(f, p.field);
    if (!fl || size_t(p.line) >= fl->lines.size() || !enterable(*fl) || passed > limit) {
      if (!fl || passed > limit) return -1;
      ++passed;
      wrapped = false;
      p = forward ? nextPlace(*f, p, wrapped) : prevPlace(*f, p);
      if (p.field < 0) return -1;
      continue;
    }
    f->field = p.field;
    f->line = p.line;
    if (before) {
      f->gotoField = -1;
      int32_t r = before(form, p.field, p.line, data);
      if (r > 0) return r;
      if (f->gotoField >= 0) {
        p = {f->gotoField, f->gotoLine};
        f->gotoField = -1;
        ++passed;
        continue;
      }
      if (r < 0) {
        ++passed;
        wrapped = false;
        p = forward ? nextPlace(*f, p, wrapped) : prevPlace(*f, p);
        if (p.field < 0) return -1;
        continue;
      }
    }
    passed = 0;
    int32_t key = editAt(*f, p);
    f->lastKey = key;
    if (key == FM_KEY_ESC) return FM_RUN_END;
    // The help key shows the field's help text, if it has one, while the
    // field is entered again.
    if (key == FM_KEY_LIST) {
      std::string const help = ownHelp(*f, *fl, p.field, p.line);
      if (!help.empty()) showMessage(form, help, false);
    }
    bool const accept = key == kAltAccept || key == ((FM_KEY_ALT << 8) | 'G');
    // A value the field cannot hold keeps the cursor there with the reason
    // (the list key and the program's commands stay on the field anyway);
    // a required one may be left empty going back up.
    if (key != FM_KEY_LIST && ((key >> 8) != FM_KEY_ALT || accept)) {
      takeItemName(*f, p.field, p.line);
      std::string why = refusal(*f, p.field, p.line, key != FM_KEY_UP);
      if (!why.empty()) {
        showMessage(form, why, true);
        continue;
      }
    }
    if (after) {
      f->gotoField = -1;
      int32_t r = after(form, p.field, p.line, data);
      if (r > 0) return r;
      if (f->gotoField >= 0) {
        p = {f->gotoField, f->gotoLine};
        f->gotoField = -1;
        forward = true;
        continue;
      }
      if (r < 0) continue;
    }
    if (accept || key == FM_KEY_LIST || (key >> 8) == FM_KEY_ALT) {
      if (!accept) continue;
      if (acceptable(form, *f, p)) return FM_RUN_ACCEPT;
      continue;
    }
    wrapped = false;
    if (key == FM_KEY_UP) {
      p = upPlace(*f, p);
      forward = false;
    } else if (key == FM_KEY_DOWN) {
      p = downPlace(*f, p, wrapped);
      forward = true;
    } else {
      p = nextPlace(*f, p, wrapped);
      forward = true;
    }
    if (p.field < 0) return -1;
    if (wrapped && (f->file.header.options & 0x01) && acceptable(form, *f, p)) return FM_RUN_ACCEPT;
  }
}

int32_t FmLastKey(int32_t form) {
  Form* f = formOf(form);
  return f ? f->lastKey : 0;
}

int32_t FmCurrentField(int32_t form) {
  Form* f = formOf(form);
  return f ? f->field : -1;
}

int32_t FmCurrentLine(int32_t form) {
  Form* f = formOf(form);
  return f ? f->line : -1;
}

int32_t FmGoTo(int32_t form, int32_t field, int32_t line) {
  Form* f = formOf(form);
  Field* fl = fieldOf(f, field);
  if (!fl || line < 0 || size_t(line) >= fl->lines.size()) return -1;
  f->gotoField = field;
  f->gotoLine = line;
  return 0;
}

int32_t FmCursorAt(int32_t form, int32_t pos) {
  Form* f = formOf(form);
  if (!f || pos < -1) return -1;
  f->startAt = pos;
  return 0;
}

int32_t FmFieldCount(int32_t form) {
  Form* f = formOf(form);
  return f ? int32_t(f->fields.size()) : -1;
}

int32_t FmField(int32_t form, char const* name) {
  Form* f = formOf(form);
  if (!f || !name) return -1;
  for (size_t i = 0; i < f->fields.size(); ++i)
    if (strcasecmp(f->fields[i].name.c_str(), name) == 0) return int32_t(i);
  return -1;
}

char const* FmFieldName(int32_t form, int32_t field) {
  Field* fl = fieldOf(formOf(form), field);
  return fl ? fl->name.c_str() : "";
}

int32_t FmMultiOf(int32_t form, int32_t field) {
  Field* fl = fieldOf(formOf(form), field);
  return fl ? fl->multi : -1;
}

int32_t FmLines(int32_t form, int32_t field) {
  Form* f = formOf(form);
  Field* fl = fieldOf(f, field);
  if (!fl) return -1;
  if (fl->d.type == FormRep::kMultiple) return rowsOf(*f, field);
  return int32_t(fl->lines.size());
}

char const* FmGet(int32_t form, int32_t field) { return FmGetLine(form, field, 0); }

char const* FmGetLine(int32_t form, int32_t field, int32_t line) {
  Field* fl = fieldOf(formOf(form), field);
  if (!fl || line < 0 || size_t(line) >= fl->lines.size()) return "";
  return fl->lines[size_t(line)].c_str();
}

int32_t FmSet(int32_t form, int32_t field, char const* text) { return FmSetLine(form, field, 0, text); }

int32_t FmSetLine(int32_t form, int32_t field, int32_t line, char const* text) {
  Form* f = formOf(form);
  Field* fl = fieldOf(f, field);
  if (!fl || line < 0 || size_t(line) >= fl->lines.size()) return -1;
  std::string v = text ? text : "";
  if (int32_t(v.size()) > textMax(*fl)) v.resize(size_t(textMax(*fl)));
  v.erase(v.find_last_not_of(' ') + 1);
  fl->lines[size_t(line)] = v;
  drawValue(*f, *fl, line);
  return 0;
}

int32_t FmClearLines(int32_t form, int32_t multi) {
  Form* f = formOf(form);
  if (!fieldOf(f, multi)) return -1;
  for (size_t i = 0; i < f->fields.size(); ++i)
    if (f->fields[i].multi == multi) {
      for (std::string& l : f->fields[i].lines) l.clear();
      drawField(*f, int32_t(i));
    }
  f->top[multi] = 0;
  if (f->win >= 0) drawMulti(*f, multi);
  return 0;
}

int32_t FmDisplayOnly(int32_t form, int32_t field, int32_t on) {
  Form* f = formOf(form);
  Field* fl = fieldOf(f, field);
  if (!fl) return -1;
  int32_t was = fl->displayOnly ? 1 : 0;
  fl->displayOnly = on != 0;
  // A field the form declares display-only stays so.
  if (fl->d.type == FormRep::kMultiple)
    for (Field& in : f->fields)
      if (in.multi == field && !(in.d.flags & kFmDisplayOnly)) in.displayOnly = on != 0;
  if (f->win >= 0) {
    if (fl->d.type == FormRep::kMultiple)
      drawMulti(*f, field);
    else
      drawField(*f, field);
  }
  return was;
}

int32_t FmIsDisplayOnly(int32_t form, int32_t field) {
  Field* fl = fieldOf(formOf(form), field);
  return fl ? (fl->displayOnly ? 1 : 0) : -1;
}

char const* FmMessageText(int32_t form, int32_t n) {
  Form* f = formOf(form);
  if (!f || n < 0 || size_t(n) >= f->messages.size()) return "";
  return f->messages[size_t(n)].c_str();
}

int32_t FmError(int32_t form, char const* text) { return showMessage(form, text ? text : "", true); }

int32_t FmMessage(int32_t form, char const* text) { return showMessage(form, text ? text : "", false); }

int32_t FmErrorNo(int32_t form, int32_t n, std::vector<std::string> const& args) {
  return showMessage(form, fillText(FmMessageText(form, n), args), true);
}

int32_t FmMessageNo(int32_t form, int32_t n, std::vector<std::string> const& args) {
  return showMessage(form, fillText(FmMessageText(form, n), args), false);
}

int32_t FmClearMessage(int32_t form) { return showMessage(form, std::string(), false); }

int32_t FmPopUpMenu(int32_t row, int32_t col, std::string const& title, std::vector<std::string> const& items) {
  std::vector<char const*> texts;
  for (auto const& it : items) texts.push_back(it.c_str());
  // The layer's menu takes the interior's corner.
  int32_t chosen = PopUpVMenu(row + 1, col + 1, title.c_str(), texts.data(), int(texts.size()));
  WiFlush();
  return chosen;
}
