// The designer's dialogs: the question with two framed buttons, a notice,
// the small rename form and the "Un momento..." mark.
#include "Designer.h"

#include <zeph/FormRun.h>
#include <zeph/Wi.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace schemaed {

namespace {

constexpr int32_t kSelected = 512;

// Splits at each newline. Text with no newline, even empty text, gives one line, and a trailing
// newline adds a final empty line.
std::vector<std::string> splitLines(std::string const& text) {
  std::vector<std::string> out;
  size_t at = 0;
  for (;;) {
    size_t nl = text.find('\n', at);
    out.push_back(text.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
    if (nl == std::string::npos) return out;
    at = nl + 1;
  }
}

void centred(int win, int row, int width, std::string const& text, int32_t attr) {
  // The text is cut to `width` and centred in a row of blanks, so the whole row is overwritten.
  // The attribute is reset to 0 afterwards.
  std::string t = text.substr(0, size_t(width));
  std::string line(size_t(width), ' ');
  line.replace(size_t((width - int(t.size())) / 2), t.size(), t);
  WiSwitchTo(win);
  // Whole rows are written: no wrap, so the last one does not scroll.
  WiWrap(0);
  WiMoveTo(row, 0);
  WiSetAttr(attr);
  WiPrintf("%s", line.c_str());
  WiSetAttr(0);
}

// The first non-blank character in lower case, or -1 when there is none; used to match typed
// letters.
int32_t firstLetter(std::string const& s) {
  for (char c : s)
    if (c != ' ') return std::tolower(static_cast<unsigned char>(c));
  return -1;
}

}  // namespace

bool question(std::string const& message, std::string const& first, std::string const& second, bool firstSelected) {
  return choice(message, {first, second}, firstSelected ? 0 : 1) == 0;
}

int32_t choice(std::string const& message, std::vector<std::string> const& answers, int32_t selected) {
  // 7 rows of 40 columns at row 7, column 20; wider (and further left)
  // only for a message line that would not fit.
  std::vector<std::string> lines = splitLines(message);
  int width = 40;
  // Width grows from 40 to the longest line plus 2, up to 76, and `shift` keeps the box centred. A
  // 50-character line gives width 52, shift 6 and column 14. Only the first three lines are shown.
  for (auto const& l : lines) width = std::max(width, std::min(int(l.size()) + 2, 76));
  int shift = (width - 40) / 2;
  int win = WiCreate(0, 7, 20 - shift, 7, width, 242, "", 0);
  WiCursor(0);
  for (size_t i = 0; i < lines.size() && i < 3; ++i) centred(win, int(i), width, lines[i], 0);
  // The buttons' frames take rows 3 to 5: two at columns 6 and 23, more
  // spread evenly.
  int n = int(answers.size());
  int inner = n == 2 ? 12 : 10;
  std::vector<int> buttons;
  for (int k = 0; k < n; ++k) {
    // With more than two buttons the gaps are equal. For width 40, three buttons of inner 10 start
    // at columns 2, 15 and 28.
    int at = n == 2 ? 7 + 17 * k + shift : (width - n * (inner + 2)) / (n + 1) * (k + 1) + (inner + 2) * k + 1;
    buttons.push_back(WiCreate(win, 4, at, 1, inner, 242, "", 0));
  }
  // The preselected answer is clamped into range, and the last answer is the default.
  int32_t sel = std::clamp(selected, 0, n - 1);
  int32_t answer = n - 1;
  for (;;) {
    for (int k = 0; k < n; ++k) centred(buttons[size_t(k)], 0, inner, answers[size_t(k)], k == sel ? kSelected : 0);
    WiFlush();
    int key = WiGetc() & 0xFF;
    // Key 134 moves the selection back and 136 moves it forward, both stopping at the ends. 132
    // takes the selected answer and 129 takes the last one. A printable key equal to an answer's
    // first letter takes the first such answer, and any other key writes byte 7, the ASCII bell.
    if (key == 134) {
      sel = std::max(0, sel - 1);
      continue;
    }
    if (key == 136) {
      sel = std::min(n - 1, sel + 1);
      continue;
    }
    if (key == 132) {
      answer = sel;
      break;
    }
    if (key == 129) {
      answer = n - 1;
      break;
    }
    int letter = -1;
    for (int k = 0; k < n && letter < 0; ++k)
      if (key >= 32 && key < 127 && std::tolower(key) == firstLetter(answers[size_t(k)])) letter = k;
    if (letter >= 0) {
      answer = letter;
      break;
    }
    WiPutc(7);
  }
  WiDelete(win);
  WiCursor(1);
  WiFlush();
  return answer;
}

void notice(std::string const& message) {
  WiMsg("%s", message.c_str());
  WiFlush();
}

std::string renameForm(char const* label, std::string const& from) {
  // The form is opened once and kept across calls. A failed open is tried again on the next call.
  static int32_t form = -1;
  if (form < 0) form = FmOpen("schren", 2);
  if (form < 0) {
    notice(std::string("No se encuentra el formulario de renombrar: ") + FmOpenError());
    return std::string();
  }
  FmSet(form, FmField(form, "what"), label);
  FmSet(form, FmField(form, "oldname"), from.c_str());
  FmSet(form, FmField(form, "newname"), "");
  FmGoTo(form, FmField(form, "newname"), 0);
  int32_t r = FmRun(form, nullptr, nullptr, nullptr);
  std::string to = FmGet(form, FmField(form, "newname"));
  FmUnDisplay(form);
  WiFlush();
  // Leaving without accepting, an empty name and the same name all give "".
  if (r != FM_RUN_ACCEPT || to.empty() || to == from) return std::string();
  return to;
}

void working(bool on) {
  // The window is kept between calls, so repeated calls with true show the mark only once until a
  // call with false removes it.
  static int win = -1;
  if (on && win < 0) {
    win = WiCreate(0, 1, 3, 1, 13, 0, "", kSelected);
    WiWrap(0);
    WiSetAttr(kSelected);
    WiPrintf("%s", "Un momento...");
    WiSetAttr(0);
    WiFlush();
  } else if (!on && win >= 0) {
    WiDelete(win);
    win = -1;
    WiFlush();
  }
}

}  // namespace schemaed
