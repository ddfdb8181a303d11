// TextView: the viewer's key loop, page and line moves and scroll marks.
#include <winkit/TextView.h>

#include <zfound/Message.h>
#include <zfound/SubString.h>

namespace {

// kRows lines make a page; sideways shifts move kShift columns, up to kMaxOffset. kHintAttr is the
// attribute used for the key name in the hint.
constexpr long kRows = 16;
constexpr long kShift = 10;
constexpr long kMaxOffset = 256;
constexpr long kHintAttr = 512;

// Scroll marks of the line-drawing set.
constexpr unsigned char kBlank = 0xA0;
constexpr unsigned char kUpMark = 0xAC;
constexpr unsigned char kDownMark = 0xAD;

}  // namespace

// Border, label and attribute are set here and used when the window is first shown.
TextView::TextView(LineFn lines, String const& title, long row, long col) : WinObj(row, col), lines_(lines) {
  border = 242;
  label = title;
  nAttr = 0;
}

// Lines count from 1, and a highest string marks the end of the text.
bool TextView::exists(long n) const { return n >= 1 && !lines_(n).isHighest(); }

bool TextView::display(long r, long c) {
  // A viewer that is already shown is only brought to the front.
  if (!wi->hidden()) {
    front();
    return true;
  }
  height = kRows;
  width = -1;
  WinObj::display(r, c);
  wi->wrap(false);
  wi->cursor(false);
  String name;
  Window::keyHelp(129, name);
  String hint = libMsg("HELPMSG1");
  // The key name and hint go on row kRows, just below the text rows, and end one column before the
  // right edge.
  wi->goTo(kRows, width - 1 - (name.length() + hint.length()));
  wi->setAttr(kHintAttr);
  *wi << name;
  wi->setAttr(0);
  *wi << hint;
  wi->goTo(0, 0);
  // Scrolling is limited to the text rows, so the hint row stays put.
  wi->setScroll(0, kRows - 1, 0, width - 1);
  return true;
}

void TextView::displayLine(long r, String const& text) {
  wi->goTo(r, 1);
  wi->eraseEol();
  // Lines no longer than offset_ leave the row blank; the cursor is then parked on the last text
  // row.
  if (!text.isNull() && !text.isHighest() && offset_ < text.length())
    *wi << String(SubString(&text, offset_, String::kMaxLength));
  wi->goTo(kRows - 1, 1);
}

void TextView::updateScrBars() {
  // nextLine_ is one past the last line shown, so the top row holds nextLine_ - kRows and the line
  // above it is nextLine_ - kRows - 1.
  unsigned char up = exists(nextLine_ - kRows - 1) ? kUpMark : kBlank;
  unsigned char down = exists(nextLine_) ? kDownMark : kBlank;
  wi->goTo(0, -1);
  // The marks go on both side borders (columns -1 and width), at the top row and at the bottom
  // row.
  wi->lines(up, 1, 0);
  wi->goTo(0, width);
  wi->lines(up, 1, 0);
  wi->goTo(kRows - 1, -1);
  wi->lines(down, 1, 0);
  wi->goTo(kRows - 1, width);
  wi->lines(down, 1, 0);
  wi->goTo(kRows, width);
}

// The next 16 lines, missing ones as empty rows.
void TextView::showPage() {
  // Advances nextLine_ by kRows.
  for (long r = 0; r < kRows; ++r) displayLine(r, lines_(nextLine_++));
}

// The same 16 lines again (after a sideways shift).
void TextView::showAgain() {
  long first = nextLine_ - kRows;
  for (long r = 0; r < kRows; ++r) displayLine(r, first + r >= 1 ? lines_(first + r) : String());
}

long TextView::execute(unsigned char) {
  bool wasHidden = wi->hidden();
  display(-1, -1);
  offset_ = 0;
  nextLine_ = 1;
  // Starting with key 139 makes the first pass show page one.
  unsigned char key = 139;
  for (;;) {
    switch (key) {
      case 132:
      case 135:
        if (exists(nextLine_)) {
          wi->scroll(1);
          displayLine(kRows - 1, lines_(nextLine_));
          ++nextLine_;
        } else {
          wi->beep();
        }
        break;
      case 133:
        if (nextLine_ > kRows + 1) {
          wi->scroll(-1);
          displayLine(0, lines_(nextLine_ - kRows - 1));
          --nextLine_;
        } else {
          wi->beep();
        }
        break;
      case 136:
      case 140:
        if (offset_ >= kMaxOffset) {
          wi->beep();
        } else {
          // The offset is clamped at kMaxOffset, so 250 becomes 256 rather than 260.
          offset_ = offset_ + kShift > kMaxOffset ? kMaxOffset : offset_ + kShift;
          showAgain();
        }
        break;
      case 134:
      case 138:
        if (offset_ <= 0) {
          wi->beep();
        } else {
          offset_ = offset_ - kShift < 0 ? 0 : offset_ - kShift;
          showAgain();
        }
        break;
      case 137:
        if (nextLine_ <= kRows + 1) {
          wi->beep();
        } else {
          nextLine_ = nextLine_ - 2 * kRows < 1 ? 1 : nextLine_ - 2 * kRows;
          showPage();
        }
        break;
      case 139:
        if (exists(nextLine_))
          showPage();
        else
          wi->beep();
        break;
      default: wi->beep(); break;
    }
    updateScrBars();
    key = wi->getKey();
    lastKey_ = key;
    // Only keys 129 and 146 end the loop; 129 gives -1 and 146 gives 0.
    if (key == 129 || key == 146) break;
  }
  // The viewer is hidden again only if it was hidden before this call.
  if (wasHidden) unDisplay();
  return lastKey_ == 129 ? -1 : 0;
}
