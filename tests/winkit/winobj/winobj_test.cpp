// WinObj, the widget base: where a widget opens (below the root cursor, at
// its fixed position, at an explicit one) and the guard on bringing a
// widget to the front that is not shown.
#include <winkit/WinObj.h>
#include <winkit/Window.h>

#include <gtest/gtest.h>

#include <string>

#include "ChildRun.h"
#include "WidgetSupport.h"

namespace {

using WinObjTest = zftest::WidgetTest;

class Probe : public WinObj {
public:
  Probe(long row, long col) : WinObj(row, col) {
    border = 0;
    height = 1;
    width = 4;
  }
  long execute(unsigned char) override { return 0; }
  long shownWidth() const { return width; }
  long shownHeight() const { return height; }
};

TEST_F(WinObjTest, WinObjWithoutAPositionOpensBelowTheRootCursor) {
  Window::rootWindow()->goTo(5, 7);
  Probe p(-1, -1);
  EXPECT_TRUE(p.window()->hidden());
  EXPECT_TRUE(p.display(-1, -1));
  EXPECT_EQ(p.window()->orgRow(), 7);
  EXPECT_EQ(p.window()->orgCol(), 8);
  EXPECT_EQ(p.shownWidth(), 4);
  EXPECT_EQ(p.shownHeight(), 1);
  p.unDisplay();
  EXPECT_TRUE(p.window()->hidden());
  // A fixed position wins over the cursor; an explicit one over both.
  Probe q(2, 3);
  q.display(-1, -1);
  EXPECT_EQ(q.window()->orgRow(), 2);
  EXPECT_EQ(q.window()->orgCol(), 3);
  Probe r(2, 3);
  r.display(9, -1);
  EXPECT_EQ(r.window()->orgRow(), 9);
  EXPECT_EQ(r.window()->orgCol(), 3);
  EXPECT_FALSE(r.isDefault());
  EXPECT_EQ(r.hotKey(), -1);
  EXPECT_TRUE(r.isActive());
}

// The guard is a fatal assertion naming its expression.
TEST_F(WinObjTest, FrontOfAHiddenWinObjIsAFatalAssertion) {
  zftest::RunResult r = zftest::runInChild(
      [] {
        Probe p(1, 1);
        p.front();
        return 0;
      },
      20);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("! wi->hidden()"), std::string::npos) << r.err;
}

}  // namespace
