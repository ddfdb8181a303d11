// WinObj: placement defaults and the widget's window.
#include <winkit/WinObj.h>

#include <zfound/Assert.h>

// Each widget owns its window and deletes it in the destructor.
WinObj::WinObj(long row, long col) : wi(new Window), row(row), col(col) {}

WinObj::~WinObj() { delete wi; }

void WinObj::front() {
  ZF_ASSERT_TEXT(!wi->hidden(), "! wi->hidden()");
  wi->front();
}

void WinObj::unDisplay() { wi->unDisplay(); }

bool WinObj::display(long r, long c) {
  // -1 falls back first to the stored place, then to just below and right of the root window's
  // cursor.
  if (r == -1) r = row;
  if (c == -1) c = col;
  if (r == -1) r = Window::rootWindow()->line() + 2;
  if (c == -1) c = Window::rootWindow()->column() + 1;
  // The layer's -1 is its centre.
  if (r == kCentred) r = -1;
  if (c == kCentred) c = -1;
  wi->display(r, c, height, width, border, label, nAttr);
  // The size is read back from the window, since it may differ from the size asked for.
  width = wi->width();
  height = wi->height();
  return true;
}

void WinObj::place(long r, long c, long h, long w) {
  row = r;
  col = c;
  height = h;
  width = w;
  // The new place is always stored but applied only while the window is shown.
  if (wi->hidden()) return;
  wi->place(r, c, h, w);
  width = wi->width();
  height = wi->height();
}

bool WinObj::isDefault() const { return false; }

long WinObj::hotKey() const { return hotKey_; }

void WinObj::enter() {}

void WinObj::leave() {}
