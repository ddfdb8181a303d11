// Window over the headless terminal layer: which layer calls each operation
// makes (switching only when needed), creation and destruction, the root,
// the guards, and the field buffer.
#include <winkit/Window.h>

#include <zeph/WiTest.h>

#include <zfound/Num.h>
#include <zfound/Process.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ChildRun.h"
#include "HeadlessScreen.h"
#include "TestSupport.h"

namespace {

using zftest::countCalls;
using zftest::giveKeys;
using zftest::screenLine;
using zftest::wiCalls;

class WindowTest : public ::testing::Test {
protected:
  // Each test starts from the same state: the root is brought to the front and erased, then the
  // call log is cleared so that only the test's own layer calls are counted.
  void SetUp() override {
    zftest::startUpOnce("windowtests-1.0");
    zftest::headlessOnce();
    Window* root = Window::rootWindow();
    root->front();
    root->erase();
    WiTestClearCalls();
  }
  // Drops any keys a test queued but did not read, so they cannot reach the next test.
  void TearDown() override { WiTestKeys(""); }
};

TEST_F(WindowTest, CreationMakesTheWindowCurrentAndWritingSwitchesOnlyWhenNeeded) {
  Window a(1, 1, 3, 20, 242, "a", 0);
  Window b(6, 1, 3, 20, 0, "", 0);
  WiTestClearCalls();
  // b was created last, so it is already current and writing to it needs no switch.
  b << "to b";
  EXPECT_EQ(countCalls("WiSwitchTo"), 0) << "b is current after its creation";
  // Writing to a switches to it exactly once; the following write to a finds it current and
  // switches again only if needed.
  a << "to a";
  a << String("more");
  std::vector<std::string> want = {"WiPrintf(to b)", "WiSwitchTo(" + std::to_string(a.handle()) + ")", "WiPrintf(to a)",
                                   "WiPrintf(more)"};
  EXPECT_EQ(wiCalls(), want);
  EXPECT_EQ(screenLine(1), "│to amore            │");
  EXPECT_EQ(screenLine(6), " to b");
}

TEST_F(WindowTest, NullAndHighestStringsWriteNothing) {
  Window w(0, 0, 1, 10, 0, "", 0);
  WiTestClearCalls();
  // A default String, the pointer value 1 cast to a string, and a null C string each produce no
  // layer call at all.
  w << String() << String(reinterpret_cast<char const*>(1)) << static_cast<char const*>(nullptr);
  EXPECT_TRUE(wiCalls().empty());
}

TEST_F(WindowTest, OutputOperatorsAndQueries) {
  Window w(2, 3, 2, 30, 0, "", 0);
  Num n;
  LToNum(1234, n);
  w << 'c' << static_cast<unsigned char>(0xAC) << 42L << 7 << n;
  EXPECT_EQ(screenLine(2), "   c¬4271234.0000000") << "text: 0xAC is the Latin-1 sign";
  EXPECT_EQ(w.orgRow(), 2);
  EXPECT_EQ(w.orgCol(), 3);
  EXPECT_EQ(w.height(), 2);
  EXPECT_EQ(w.width(), 30);
  EXPECT_EQ(w.line(), 0);
  // Column 17 is the length of the text written: c (1) + ¬ (1) + 42 (2) + 7 (1) + 1234.0000000
  // (12).
  EXPECT_EQ(w.column(), 17);
  w(1, 4);
  EXPECT_EQ(w.line(), 1);
  EXPECT_EQ(w.column(), 4);
  // A default-constructed window is never shown, so it reports itself hidden and its height as -1.
  Window hidden;
  EXPECT_TRUE(hidden.hidden());
  EXPECT_EQ(hidden.height(), -1);
}

TEST_F(WindowTest, DestroyingTheLastCreatedWindowKeepsCurrwin) {
  {
    Window only(1, 1, 2, 10, 0, "", 0);
    WiTestClearCalls();
  }
  // Destroying the only created window deletes it once and does not ask the layer which window is
  // current.
  EXPECT_EQ(countCalls("WiDelete"), 1);
  EXPECT_EQ(countCalls("WiCurrent"), 0);
  // The root still works: the layer answers the deleted handle as the
  // previous one, which is what the toolkit believes current.
  *Window::rootWindow() << "root";
  EXPECT_EQ(screenLine(0), "root");
}

TEST_F(WindowTest, DestroyingAWindowWhileOthersRemainAsksForTheCurrentOne) {
  Window keep(1, 1, 2, 10, 0, "", 0);
  {
    Window gone(5, 1, 2, 10, 0, "", 0);
    WiTestClearCalls();
  }
  // With another window left, the destructor asks the layer once for the current window.
  EXPECT_EQ(countCalls("WiCurrent"), 1);
  WiTestClearCalls();
  keep << "x";
  EXPECT_EQ(countCalls("WiSwitchTo"), 0) << "keep is the top remaining, already current";
}

TEST_F(WindowTest, RootIsNeverDeletedAndDisplayCreatesOnlyWhenHidden) {
  Window* root = Window::rootWindow();
  EXPECT_EQ(root->handle(), 0);
  EXPECT_EQ(Window::rootWindow(), root);
  // unDisplay on the root must not delete it.
  root->unDisplay();
  EXPECT_EQ(countCalls("WiDelete"), 0);
  Window w;
  w.display(2, 2, 3, 3, 0, "", 0);
  long h = w.handle();
  // A second display on a window that is already shown keeps its handle and creates nothing new.
  w.display(5, 5, 3, 3, 0, "", 0);
  EXPECT_EQ(w.handle(), h);
  EXPECT_EQ(countCalls("WiCreate"), 1);
  w.unDisplay();
  EXPECT_TRUE(w.hidden());
  // A child under an explicit parent is placed in the parent's interior.
  Window parent(3, 10, 5, 20, 242, "", 0);
  Window child;
  child.display(&parent, 1, 1, 1, 5, 0, "", 0);
  // The origin is the parent's origin plus the given offset: 3+1=4 and 10+1=11.
  EXPECT_EQ(child.orgRow(), 4);
  EXPECT_EQ(child.orgCol(), 11);
}

TEST_F(WindowTest, DefaultParent) {
  Window parent(3, 10, 5, 20, 242, "", 0);
  Window* old = Window::setDefPar(&parent);
  Window child(1, 2, 1, 3, 0, "", 0);
  EXPECT_EQ(Window::setDefPar(old), &parent);
  // Without an explicit parent the default one is used: 3+1=4, 10+2=12.
  EXPECT_EQ(child.orgRow(), 4);
  EXPECT_EQ(child.orgCol(), 12);
}

TEST_F(WindowTest, GetKeyFlushesAndReads) {
  Window w(1, 1, 1, 10, 0, "", 0);
  WiTestClearCalls();
  giveKeys("\"q\" esc");
  unsigned char k = 0;
  // Each read flushes the output before taking a key, as the call log below shows.
  w >> k;
  EXPECT_EQ(k, 'q');
  // The queued esc key is read as 129.
  EXPECT_EQ(w.getKey(), 129);
  std::vector<std::string> want = {"WiFlush()", "WiGetc()", "WiFlush()", "WiGetc()"};
  EXPECT_EQ(wiCalls(), want);
}

TEST_F(WindowTest, BeepAndBorderFlush) {
  Window w(1, 1, 2, 10, 242, "old", 0);
  int bells = WiTestBells();
  WiTestClearCalls();
  // beep writes byte 7 and flushes, and setBorder also flushes right away; the bell counter rises
  // by exactly one.
  w.beep();
  w.setBorder(243, "new");
  std::vector<std::string> want = {"WiPutc(7)", "WiFlush()", "WiSetBorder(243,new)", "WiFlush()"};
  EXPECT_EQ(wiCalls(), want);
  EXPECT_EQ(WiTestBells(), bells + 1);
  EXPECT_EQ(screenLine(0), "╔══ new ═══╗");
}

TEST_F(WindowTest, GetFieldCutsALongDatumInsteadOfFailing) {
  Window w(1, 1, 1, 40, 0, "", 0);
  String datum(600, 'd');
  giveKeys("end \"X\" enter");
  // The 600-character datum and the limit of 700 both reach the layer as 511.
  EXPECT_EQ(w.getField(1, datum, 0, 700, 20, 0, String(), String()), 132);
  EXPECT_EQ(datum.length(), 511);
  std::string call;
  for (std::string const& c : wiCalls())
    if (c.rfind("WiGetField(", 0) == 0) call = c;
  EXPECT_NE(call.find(",0,511,20,0,,)"), std::string::npos) << call;
  // A short datum is edited and given back.
  String s("abc");
  giveKeys("bs \"Z\" tab");
  // bs removes the c, Z is typed, and tab ends the edit, giving abZ back in s.
  EXPECT_EQ(w.getField(1, s, 3, 10, 10, 0, String(), String()), 146);
  EXPECT_EQ(zftest::str(s), "abZ");
}

TEST_F(WindowTest, KeyHelpFillsTheName) {
  String name;
  // keyHelp returns the key's name and also stores it in the second argument.
  EXPECT_EQ(zftest::str(Window::keyHelp(129, name)), "Esc");
  EXPECT_EQ(zftest::str(name), "Esc");
  EXPECT_EQ(zftest::str(Window::keyHelp(3, name)), "^C");
}

TEST_F(WindowTest, StaticCallsReachTheLayer) {
  Window::setRaw(1);
  Window::setServices(true);
  // An unknown service name yields false, but the request still reaches the layer.
  EXPECT_FALSE(Window::execService("Unknown"));
  Window::refresh();
  Window::redraw();
  std::vector<std::string> want = {"WiSetRaw(1)", "WiSetServices(1)", "WiService(Unknown)",
                                   "WiFlush()",   "WiRefresh()",      "WiRedraw()"};
  EXPECT_EQ(wiCalls(), want);
}

// The guards are fatal assertions naming their expression.
TEST_F(WindowTest, GuardsAreFatalAssertions) {
  // Each case pairs the assertion text expected on stderr with a body that should trigger it.
  struct Case {
    char const* text;
    int (*body)();
  } const cases[] = {
      {"parent != (0)",
       [] {
         Window w;
         w.display(nullptr, 1, 1, 1, 1, 0, "", 0);
         return 0;
       }},
      {"!wmConnection && !rootWindow_",
       [] {
         Window::connect();
         return 0;
       }},
      {"prevwin == currwin",
       [] {
         Window a(1, 1, 1, 5, 0, "", 0);
         Window b(3, 1, 1, 5, 0, "", 0);
         // Switching through the layer directly leaves the toolkit unaware, so the later write to
         // a meets the prevwin == currwin guard.
         WiSwitchTo(int(a.handle()));  // behind the toolkit's back
         Window c(5, 1, 1, 5, 0, "", 0);
         WiSwitchTo(int(b.handle()));
         a << "x";
         return 0;
       }},
  };
  for (Case const& c : cases) {
    // Each body runs in a child process, so the fatal assertion cannot end the test run; exit
    // status 1 and the expression text in stderr confirm that the guard fired.
    zftest::RunResult r = zftest::runInChild(c.body, 20);
    EXPECT_EQ(r.status, 1) << c.text;
    EXPECT_NE(r.err.find(c.text), std::string::npos) << c.text << ": " << r.err;
  }
}

}  // namespace
