// Desktop: the views of an application frame, their order of use and their
// layout on the background window.
#include <winkit/Desktop.h>

#include <winkit/EditView.h>
#include <winkit/Panel.h>
#include <winkit/ScrollMenu.h>
#include <winkit/View.h>
#include <winkit/WinApp.h>

#include <zfound/Assert.h>
#include <zfound/Report.h>

#include <algorithm>

// Set only while select's menu runs, so the static callback fpViewNames can reach the list.
Desktop* Desktop::currentDesktop = nullptr;

namespace {

long rootHeight() { return Window::rootWindow()->height(); }
long rootWidth() { return Window::rootWindow()->width(); }

bool displayed(View const* v) { return v && !v->hidden(); }

}  // namespace

Desktop::Desktop(long maxViews, long maxTile) : maxViews_(maxViews), maxTile_(maxTile) {}

// Views are deleted from the front, in order of use.
Desktop::~Desktop() {
  while (!list_.empty()) {
    View* v = list_.front();
    list_.erase(list_.begin());
    delView(v);
  }
}

long Desktop::indexOf(View const* v) const {
  auto it = std::find(list_.begin(), list_.end(), v);
  return it == list_.end() ? -1 : static_cast<long>(it - list_.begin());
}

View* Desktop::viewAt(long i) const { return i >= 0 && i < getViews() ? list_[static_cast<size_t>(i)] : nullptr; }

View* Desktop::firstDisplayed() const {
  for (View* v : list_)
    if (displayed(v)) return v;
  return nullptr;
}

void Desktop::removeNode(View* v) {
  long i = indexOf(v);
  // The view must be in the list.
  ZF_ASSERT_TEXT(i >= 0, "vlc");
  list_.erase(list_.begin() + i);
}

// Rows left below row + 6, at least 1: root height 25 and row 3 give 16.
long Desktop::heightBelow(long rootH, long row) { return std::max(1L, rootH - (row + 6)); }

// The list is in order of use, oldest first; the current view is its last element.
View* Desktop::getCurrView() const {
  ZF_ASSERT_TEXT(!list_.empty(), "*(*currview_)");
  return list_.back();
}

EditableView* Desktop::getCurrEdView() const { return getCurrView()->edView(); }

unsigned char Desktop::getKey() {
  ZF_ASSERT_TEXT(currentOrNull() != nullptr, "getCurrView() != (0)");
  return getCurrView()->getKey();
}

// actViews_ counts only a change from hidden to shown, so activating a shown view adds nothing.
void Desktop::activate(View* v, long row, long col, long height, long width, bool current) {
  ZF_ASSERT_TEXT(v != nullptr, "v != (0)");
  bool was = displayed(v);
  v->activate(row, col, height, width, current);
  if (!was && displayed(v)) ++actViews_;
  ZF_ASSERT_TEXT(actViews_ <= maxViews_, "actViews <= maxViews");
}

void Desktop::deActivate(View* v) {
  ZF_ASSERT_TEXT(v != nullptr, "v != (0)");
  bool was = displayed(v);
  v->deActivate();
  if (was && !displayed(v)) --actViews_;
  ZF_ASSERT_TEXT(actViews_ >= 0, "actViews >= 0");
}

void Desktop::setLastView(View* v) {
  long i = indexOf(v);
  if (i < 0) return;
  list_.erase(list_.begin() + i);
  list_.push_back(v);
}

// A hidden view takes the shown current view's place one row lower and one row shorter,
// deactivating it; with no shown current view it opens at the default full size.
void Desktop::setAsCurrent(View* v) {
  View* c = currentOrNull();
  setLastView(v);
  if (!displayed(v)) {
    if (displayed(c) && c != v) {
      long row = c->orgRowPos(), col = c->orgColumn(), height = c->getHeight(), width = c->getWidth();
      deActivate(c);
      activate(v, row + 1, col, std::max(1L, height - 1), width, true);
    } else {
      activate(v, 1, 1, std::max(1L, rootHeight() - 4), std::max(1L, rootWidth() - 2), true);
    }
  } else {
    if (c && c != v) c->setCurrent(false);
    v->setCurrent(true);
  }
  getCurrView()->redraw();
}

void Desktop::delView(View* v) {
  bool was = displayed(v);
  View::deleteView(v);
  if (was) --actViews_;
  ZF_ASSERT_TEXT(actViews_ >= 0, "actViews >= 0");
}

// Returns the count of shown views before v joins, or -1. At the limit the oldest shown view must
// agree to exit; otherwise v is deleted and -1 returned.
long Desktop::makeRoom(View* v) {
  if (actViews_ == 0) {
    list_.push_back(v);
    return 0;
  }
  View* c = currentOrNull();
  if (actViews_ >= maxViews_) {
    View* oldest = firstDisplayed();
    if (oldest && !oldest->exit(true)) {
      View::deleteView(v);
      return -1;
    }
    if (c) c->setCurrent(false);
    if (oldest) deActivate(oldest);
  } else if (c) {
    c->setCurrent(false);
  }
  list_.push_back(v);
  return actViews_;
}

bool Desktop::add(View* v, long row, long col, long height, long width) {
  ZF_ASSERT_TEXT(v != nullptr, "v != (0)");
  View* c = displayed(currentOrNull()) ? currentOrNull() : nullptr;
  // The current view's place is read before makeRoom, which may deactivate it.
  long cRow = c ? c->orgRowPos() : 0, cCol = c ? c->orgColumn() : 0;
  long cWidth = c ? c->getWidth() : 0;
  if (makeRoom(v) < 0) return false;
  // An argument of -1 means a default: below the current view at its column and width, or the
  // whole root window less its margins.
  if (c) {
    if (width == -1) width = cWidth;
    if (height == -1) height = heightBelow(rootHeight(), cRow);
    if (col == -1) col = cCol;
    if (row == -1) row = cRow + 1;
  } else {
    if (width == -1) width = std::max(1L, rootWidth() - 2);
    if (height == -1) height = std::max(1L, rootHeight() - 4);
    if (col == -1) col = 1;
    if (row == -1) row = 1;
  }
  activate(v, row, col, height, width, true);
  return true;
}

void Desktop::del(View* v) {
  if (!v) return;
  // The current view goes through delCurrent so that the next one becomes current.
  if (v == currentOrNull()) {
    delCurrent();
    return;
  }
  if (!v->exit(true)) return;
  removeNode(v);
  delView(v);
}

// The view used before it becomes current, reopened full size if hidden.
void Desktop::delCurrent() {
  View* v = currentOrNull();
  if (!v || !v->exit(true)) return;
  list_.pop_back();
  delView(v);
  View* last = currentOrNull();
  if (!last) return;
  if (!displayed(last)) activate(last, 1, 1, std::max(1L, rootHeight() - 4), std::max(1L, rootWidth() - 2), true);
  last->setCurrent(true);
}

bool Desktop::clearDesktop() {
  // Every view is asked first; if any refuses, nothing is deleted.
  for (View* v : list_) {
    if (!v->exit(false)) {
      MsgBox box(libMsg("ERR"), WinApp::wappErrMsg("CANTPERFORM"), 7, 40, 6, 20);
      box.execute(0);
      return false;
    }
  }
  while (!list_.empty()) {
    View* v = list_.front();
    list_.erase(list_.begin());
    delView(v);
  }
  return true;
}

// The old current view goes just before the first shown view, where next() will pick it, so prev
// and next undo each other.
void Desktop::prev() {
  if (actViews_ < 2) return;
  ZF_ASSERT_TEXT(!list_.empty(), "(*currview_)");
  View* old = list_.back();
  old->setCurrent(false);
  list_.pop_back();
  list_.back()->setCurrent(true);
  auto first = std::find_if(list_.begin(), list_.end(), [](View* v) { return displayed(v); });
  list_.insert(first, old);
}

// The oldest shown view becomes current.
void Desktop::next() {
  if (actViews_ < 2) return;
  View* c = currentOrNull();
  if (c) c->setCurrent(false);
  View* first = firstDisplayed();
  ZF_ASSERT_TEXT(first != nullptr, "vlc");
  setLastView(first);
  first->setCurrent(true);
}

// Menu callback: entry 0 is the current view, since the list is read backwards; an index out of
// range returns highest, shown views are marked and lines are cut to 60 characters.
String const Desktop::fpViewNames(long i) {
  ZF_ASSERT_TEXT(currentDesktop != nullptr, "currentDesktop != (0)");
  long n = currentDesktop->getViews();
  if (i < 0 || i >= n) return ScrollMenu::highest();
  View* v = currentDesktop->viewAt(n - i - 1);
  String line = displayed(v) ? String("\xAB ") : String("  ");
  line += v->shownLabel(true);
  return line.length() > 60 ? String(toCharPtr(line), 60) : line;
}

void Desktop::select() {
  long n = getViews();
  String title = String("Select (") + toString(n) + String(")");
  long width = title.length() + 1;
  for (View* v : list_) width = std::max(width, static_cast<long>(v->shownLabel(true).length()));
  currentDesktop = this;
  long chosen;
  {
    // At most 10 rows are shown; the menu is closed before the choice is acted on.
    ScrollMenu menu(title, fpViewNames, std::min(n, 10L), width + 4, 7, 25, true);
    menu.execute(0);
    chosen = menu.currOpt();
    menu.unDisplay();
  }
  currentDesktop = nullptr;
  if (chosen < 0 || chosen >= n) return;
  // Menu order is reversed list order.
  View* v = list_[static_cast<size_t>(n - chosen - 1)];
  View* c = currentOrNull();
  if (actViews_ == 0) {
    activate(v, 1, 1, std::max(1L, rootHeight() - 4), std::max(1L, rootWidth() - 2), true);
    setLastView(v);
  } else if (v == c) {
    return;
  } else if (displayed(v)) {
    c->setCurrent(false);
    setLastView(v);
    v->setCurrent(true);
  } else if (actViews_ >= maxViews_) {
    View* oldest = firstDisplayed();
    if (!oldest->exit(true)) return;
    long row = v->orgRowPos(), col = v->orgColumn(), height = v->orgHeight(), width = v->orgWidth();
    c->setCurrent(false);
    setLastView(v);
    deActivate(oldest);
    activate(v, row, col, std::max(1L, height), std::max(1L, width), true);
  } else {
    long row = c->orgRowPos(), col = c->orgColumn(), height = c->getHeight(), width = c->getWidth();
    c->setCurrent(false);
    setLastView(v);
    activate(v, row + 1, col, std::max(1L, height - 1), width, true);
  }
}

// Up to maxTile_ shown views, newest first, in two columns; with an odd count the current view
// takes a full-width band at the bottom. Root 25 by 80 with three views: h 11, hr 1; views 1 and 2
// get row 1, height 9, width 38 at columns 1 and 41, and view 0 gets row 12, height 10, width 78.
void Desktop::tile() const {
  if (actViews_ < 1) return;
  long H = rootHeight(), W = rootWidth();
  long a = std::min(actViews_, maxTile_);
  long odd = a == 2 ? 0 : a % 2;
  long rows = a == 2 ? 2 : std::min(a, maxTile_) / 2;
  long h = (H - 2) / (rows + odd), hr = (H - 2) % (rows + odd);
  long w = W / 2, wr = W % 2;
  // The displayed views from the current one backwards.
  std::vector<View*> shown;
  for (auto it = list_.rbegin(); it != list_.rend(); ++it)
    if (displayed(*it)) shown.push_back(*it);
  // Two views are stacked, each full width.
  if (a == 2) {
    shown[0]->chgOrgSize(1, 1, h - 2, W - 2);
    shown[1]->chgOrgSize(1 + h, 1, h + hr - 2, W - 2);
    return;
  }
  size_t k = odd ? 1 : 0;
  for (long r = 0; r < rows; ++r) {
    bool last = r == rows - 1 && !odd;
    for (long c = 0; c < 2 && k < static_cast<size_t>(a); ++c, ++k)
      shown[k]->chgOrgSize(1 + r * h, 1 + c * w, last ? h + hr - 2 : h - 2, last ? w + wr - 2 : w - 2);
  }
  if (odd) shown[0]->chgOrgSize(rows * h + 1, 1, h + hr - 2, W - 2);
}

void Desktop::fitScreen() const {
  if (actViews_ < 1) return;
  long H = rootHeight(), W = rootWidth();
  // Views past the tiled ones keep their place, within the new size; their
  // windows were already brought inside by the layer, their sizes follow.
  long tiled = 0;
  // Only views past the first maxTile_ shown ones are clamped here: height to H - 4, width to W -
  // 2, and the origin so the frame fits.
  for (auto it = list_.rbegin(); it != list_.rend(); ++it) {
    View* v = *it;
    if (!displayed(v) || ++tiled <= maxTile_) continue;
    long height = std::max(1L, std::min(v->getHeight(), H - 4));
    long width = std::max(1L, std::min(v->getWidth(), W - 2));
    long row = std::max(1L, std::min(v->orgRowPos(), H - 3 - height));
    long col = std::max(1L, std::min(v->orgColumn(), W - 1 - width));
    v->chgOrgSize(row, col, height, width);
  }
  tile();
  // Each view laid out drew itself last in its own window: the current
  // one is drawn again, so that the terminal cursor stands in it.
  if (View* c = currentOrNull(); displayed(c)) c->redraw();
}

// Each shown view, oldest first, sits one row below the last at full width; other views are not
// redrawn during the moves.
void Desktop::cascade() const {
  ZF_ASSERT_TEXT(firstDisplayed() != nullptr, "vlc");
  long H = rootHeight(), W = rootWidth();
  View::setFullRedraw(false);
  long k = 0;
  for (View* v : list_) {
    if (!displayed(v)) continue;
    v->chgOrgSize(k + 1, 1, std::max(1L, H - k - 4), W - 2);
    ++k;
  }
  View::setFullRedraw(true);
}
