// The outputs of query results: pages of aligned columns with heading,
// footing and margins, delimited and remote lines, a named report, a bar
// chart through the printer command, the terminal's pages and its quit key,
// and destinations that cannot be written.
#include <gtest/gtest.h>

#include "ChildRun.h"
#include "HeadlessScreen.h"
#include "TestSupport.h"

#include <zeph/Output.h>
#include <zeph/Wi.h>
#include <zeph/WiTest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> lines(std::string const& text) { return zftest::textLines(text); }

class Output : public ::testing::Test {
protected:
  void SetUp() override { zftest::startUpOnce("outputtest"); }

  // Two columns: a number of display length 4 and a text of 6.
  static void columns(BaseOutput& o) {
    o.setColumn(String("n"), 4, 0, 4, 0);
    o.setColumn(String("word"), 6, 2, 6, 0);
  }
  static void rows(BaseOutput& o, int count) {
    for (int i = 1; i <= count; ++i) {
      ASSERT_EQ(o << String(std::to_string(i).c_str()), 0);
      ASSERT_EQ(o << String(("w" + std::to_string(i)).c_str()), 0);
    }
  }
  zftest::TempDir dir_;
};

TEST_F(Output, StreamPagesCarryHeadingRowsAndFooting) {
  std::string file = dir_.file("pages.txt");
  StreamOutput o(0, String(file.c_str()), String("L\tC\tp#P"), String("\t-#P-"), 24, 10, 1, 1, 2, 1);
  ASSERT_TRUE(o.ok());
  EXPECT_TRUE(o.kindPrinted());
  columns(o);
  rows(o, 7);
  ASSERT_EQ(o.close(), 0);
  std::vector<std::string> got = lines(zftest::readFile(file));
  // Pages of 10 lines: 1 top, heading and a blank, names and rule, 2 rows,
  // a blank and the footing, 1 bottom.
  std::vector<std::string> const page1 = {
      "", "  L         C         p1", "", "  n    word", "  ---- ------", "     1 w1", "     2 w2",
      "", "           -1-",           "",
  };
  ASSERT_EQ(got.size(), 10u * 3 + 9) << zftest::readFile(file);
  for (size_t i = 0; i < page1.size(); ++i) EXPECT_EQ(got[i], page1[i]) << i;
  EXPECT_EQ(got[11], "  L         C         p2");
  EXPECT_EQ(got[15], "     3 w3");
  EXPECT_EQ(got[18], "           -2-");
  // The last page ends after its row.
  EXPECT_EQ(got[got.size() - 4], "     7 w7");
  EXPECT_EQ(got[got.size() - 2], "           -4-");
  for (std::string const& l : got) EXPECT_LE(l.size(), 24u) << l;
}

TEST_F(Output, StreamWithoutPagesOrHeadingIsNamesRuleAndRows) {
  std::string file = dir_.file("plain.txt");
  StreamOutput o(0, String(file.c_str()), String(), String(), 80, 0, 0, 0, 0, 1);
  columns(o);
  rows(o, 2);
  ASSERT_EQ(o.close(), 0);
  EXPECT_EQ(zftest::readFile(file), "n    word\n---- ------\n   1 w1\n   2 w2\n");
  // No rows: the names and the rule alone.
  StreamOutput e(0, String(file.c_str()), String(), String(), 80, 0, 0, 0, 0, 1);
  columns(e);
  ASSERT_EQ(e.close(), 0);
  EXPECT_EQ(zftest::readFile(file), "n    word\n---- ------\n");
}

// A value wider than its column is printed whole, and the rows after it
// are aligned on the wider column.
TEST_F(Output, AWiderValueWidensItsColumnAndIsNeverCut) {
  std::string file = dir_.file("wide.txt");
  StreamOutput o(0, String(file.c_str()), String(), String(), 80, 0, 0, 0, 0, 1);
  columns(o);
  for (char const* v : {"1", "w1", "1,234,567", "a longer text", "2", "w2"}) ASSERT_EQ(o << String(v), 0);
  ASSERT_EQ(o.close(), 0);
  EXPECT_EQ(zftest::readFile(file), "n    word\n---- ------\n   1 w1\n1,234,567 a longer text\n        2 w2\n");
}

// A row wider than the page goes on over the next lines, broken between
// its values (a value wider than the page alone is broken in pieces of the
// page's width): no value is lost, no line is wider than the page. The
// names and the rule break where the rows do.
TEST_F(Output, ARowWiderThanThePageGoesOnOverMoreLines) {
  std::string file = dir_.file("page.txt");
  StreamOutput o(0, String(file.c_str()), String(), String(), 22, 0, 0, 0, 2, 1);
  columns(o);
  for (char const* v : {"1", "w1", "1,234,567,890", "a longer text", "2", "a text wider than a page", "3", "w3"})
    ASSERT_EQ(o << String(v), 0);
  ASSERT_EQ(o.close(), 0);
  EXPECT_EQ(zftest::readFile(file),
            "  n    word\n"
            "  ---- ------\n"
            "     1 w1\n"
            "  1,234,567,890\n"
            "  a longer text\n"
            "              2\n"
            "  a text wider than a\n"
            "  page\n"
            "              3\n"
            "  w3\n");
  for (std::string const& l : lines(zftest::readFile(file))) EXPECT_LE(l.size(), 22u) << l;
}

TEST_F(Output, DelimitedAndRemoteLines) {
  std::string file = dir_.file("d.txt");
  {
    DelimitedOutput o(0, String(file.c_str()), String(";"), 1);
    columns(o);
    rows(o, 2);
    ASSERT_EQ(o.close(), 0);
  }
  EXPECT_EQ(zftest::readFile(file), "1;w1\n2;w2\n");
  {
    RemoteOutput o(0, String(file.c_str()), String());
    EXPECT_FALSE(o.kindPrinted() || o.kindTerminal() || o.kindLogical());
    columns(o);
    rows(o, 1);
    ASSERT_EQ(o.close(), 0);
  }
  EXPECT_EQ(zftest::readFile(file), "n|word\n1|w1\n");
}

TEST_F(Output, ReportAndChartThroughThePrinterCommand) {
  std::string file = dir_.file("printed.txt");
  zftest::ScopedEnv printer("PRINTER", "cat >> " + file);
  {
    ReportOutput o(String("sales"), 1, String());
    o.setDest(0, String());  // the report's printer
    columns(o);
    rows(o, 2);
    ASSERT_EQ(o.close(), 0);
  }
  EXPECT_EQ(zftest::readFile(file), "sales\n\nn    word\n---- ------\n   1 w1\n   2 w2\n\n2 rows\n");
  ::unlink(file.c_str());
  {
    GraphOutput g(0, String("Totals"), String(), String(), String(), false, true, 30, -1, 80, 66, 1);
    g.setColumn(String("city"), 6, 2, 6, 0);
    g.setColumn(String("total"), 6, 0, 6, 0);
    for (auto const& [city, total] :
         std::vector<std::pair<char const*, char const*>>{{"Paris", "40"}, {"Lyon", "10"}}) {
      ASSERT_EQ(g << String(city), 0);
      ASSERT_EQ(g << String(total), 0);
    }
    ASSERT_EQ(g.close(), 0);
  }
  std::vector<std::string> got = lines(zftest::readFile(file));
  ASSERT_EQ(got.size(), 3u) << zftest::readFile(file);
  EXPECT_EQ(got[0], "            Totals");
  // The largest value fills the room the width leaves.
  EXPECT_EQ(got[1], "Paris |" + std::string(20, '#') + " 40");
  EXPECT_EQ(got[2], "Lyon  |" + std::string(5, '#') + " 10");
}

TEST_F(Output, DestinationsThatCannotBeWrittenRefuseTheRows) {
  {
    StreamOutput o(0, String(dir_.file("no/such/dir.txt").c_str()), String(), String(), 80, 66, 0, 0, 0, 1);
    EXPECT_FALSE(o.ok());
    columns(o);
    EXPECT_EQ(o << String("1"), -1);
    EXPECT_EQ(o.close(), -1);
  }
  {
    zftest::ScopedEnv printer("PRINTER", "", true);
    DelimitedOutput o(2, String(), String(), 1);
    EXPECT_FALSE(o.ok());
  }
  {
    // A printer command that fails: what was written is lost.
    zftest::ScopedEnv printer("PRINTER", "cat > /dev/null; exit 3");
    DelimitedOutput o(2, String(), String(), 1);
    ASSERT_TRUE(o.ok());
    columns(o);
    rows(o, 1);
    EXPECT_EQ(o.close(), -1);
  }
  {
    DelimitedOutput o(0, String("/dev/full"), String(), 1);
    ASSERT_TRUE(o.ok());
    columns(o);
    for (int i = 0; i < 10000 && (o << String("1")) == 0;) ++i;
    EXPECT_EQ(o.close(), -1);
  }
}

int quitKey() { return 'q'; }
int escKey() { return 129; }  // the layer's escape key
int nextKey() { return ' '; }

TEST_F(Output, TheTerminalPagesAndStopsOnTheQuitKey) {
  dir_.write("keys", "");
  zftest::RunResult r = zftest::runInChild([this] {
    ::setenv("ZEPH_HEADLESS", dir_.file("keys").c_str(), 1);
    ::setenv("ZEPH_SCREEN", dir_.file("screen").c_str(), 1);
    ZF_CHILD_CHECK(WiConnect(nullptr, "outputtest", 0) >= 0);
    TerminalOutput o(4, 0, 3, 0, 0, &quitKey);
    ZF_CHILD_CHECK(o.kindTerminal());
    o.setColumn(String("n"), 3, 0, 3, 0);
    int accepted = 0;
    while (accepted < 10 && (o << String("7")) == 0) ++accepted;
    // The names and two rows fill the page; the key after it quits.
    ZF_CHILD_CHECK(accepted == 2);
    ZF_CHILD_CHECK(o.stoppedByUser());
    // Stopped by the user, the output still closes well: no row was lost.
    ZF_CHILD_CHECK(o.close() == 0);
    TerminalOutput e(4, 0, 3, 0, 0, &escKey);
    e.setColumn(String("n"), 3, 0, 3, 0);
    accepted = 0;
    while (accepted < 10 && (e << String("7")) == 0) ++accepted;
    ZF_CHILD_CHECK(accepted == 2 && e.stoppedByUser());
    TerminalOutput p(4, 0, 3, 0, 0, &nextKey);
    p.setColumn(String("n"), 3, 0, 3, 0);
    for (int i = 0; i < 10; ++i) ZF_CHILD_CHECK((p << String("7")) == 0);
    ZF_CHILD_CHECK(!p.stoppedByUser());
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// The page of a window that changes size: 3 rows, then 1 (the window was
// made smaller while the key was awaited), then 5.
int pageNow = 3;
int shrinkingKey() {
  pageNow = pageNow == 3 ? 1 : 5;
  return ' ';
}
int32_t pageOfWindow() { return pageNow; }

TEST_F(Output, ThePageFollowsTheWindowFromPageToPage) {
  dir_.write("keys", "");
  zftest::RunResult r = zftest::runInChild([this] {
    ::setenv("ZEPH_HEADLESS", dir_.file("keys").c_str(), 1);
    ::setenv("ZEPH_SCREEN", dir_.file("screen").c_str(), 1);
    ZF_CHILD_CHECK(WiConnect(nullptr, "outputtest", 0) >= 0);
    int win = WiCreate(0, 1, 1, 8, 30, 0, "", 0);
    WiWrap(0);
    TerminalOutput o(4, 0, 99, 0, 0, &shrinkingKey);
    o.toScreen(&pageOfWindow, &shrinkingKey);
    o.setColumn(String("n"), 3, 0, 3, 0);
    // The names and two rows fill the first page of 3; one row shows on
    // the page of 1; then pages of 5.
    for (char const* v : {"a", "b", "c", "d", "e"}) ZF_CHILD_CHECK((o << String(v)) == 0);
    ZF_CHILD_CHECK(o.close() == 0);
    WiDelete(win);
    // Two page ends asked for a key (a page of 3 would have asked once).
    return pageNow == 5 ? 0 : 1;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

int keysAsked = 0;
int countedNextKey() {
  ++keysAsked;
  return ' ';
}

// A report and a chart whose standard output is made the screen (the
// windowed tool's results) are paged through the window layer, whether the
// sink was open on standard output already or opened on it later; nothing
// reaches standard output. Without that they write there, as ever.
TEST_F(Output, AReportAndAChartForTheScreenArePagedOnIt) {
  dir_.write("keys", "");
  zftest::RunResult r = zftest::runInChild([this] {
    ::setenv("ZEPH_HEADLESS", dir_.file("keys").c_str(), 1);
    ::setenv("ZEPH_SCREEN", dir_.file("screen").c_str(), 1);
    ZF_CHILD_CHECK(WiConnect(nullptr, "outputtest", 0) >= 0);
    auto shown = [](std::string const& text) {
      for (int row = 0; row < WiTestRows(); ++row)
        if (zftest::screenLine(row).find(text) != std::string::npos) return true;
      return false;
    };
    for (bool destFirst : {true, false}) {
      keysAsked = 0;
      ReportOutput o(String("sales"), 1, String());
      if (destFirst) o.setDest(3, String());  // the report's terminal
      o.toScreen(3, &countedNextKey);
      columns(o);
      rows(o, 2);
      ZF_CHILD_CHECK(o.close() == 0);
      // Eight lines, three a page: two page ends asked for a key.
      ZF_CHILD_CHECK(keysAsked == 2);
      ZF_CHILD_CHECK(shown("2 rows"));
    }
    GraphOutput g(0, String("Totals"), String(), String(), String(), false, false, 30, -1, 80, 66, 1);
    g.toScreen(1, &quitKey);
    g.setColumn(String("city"), 6, 2, 6, 0);
    g.setColumn(String("total"), 6, 0, 6, 0);
    for (char const* v : {"Paris", "40", "Lyon", "10"}) ZF_CHILD_CHECK((g << String(v)) == 0);
    // The title fills the page; the quit key stops the bars, which is no
    // failure.
    ZF_CHILD_CHECK(g.close() == 0);
    ZF_CHILD_CHECK(g.stoppedByUser());
    ZF_CHILD_CHECK(shown("Totals"));
    ZF_CHILD_CHECK(!shown("Lyon"));
    std::fflush(stdout);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("sales"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Totals"), std::string::npos) << r.out;

  r = zftest::runInChild([] {
    ReportOutput o(String("sales"), 1, String());
    o.setDest(3, String());
    o.setColumn(String("n"), 4, 0, 4, 0);
    ZF_CHILD_CHECK((o << String("1")) == 0);
    ZF_CHILD_CHECK(o.close() == 0);
    std::fflush(stdout);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("sales\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("\n1 rows\n"), std::string::npos) << r.out;
}

// Rows written on standard output before the screen takes the output over
// reach standard output; the later ones are paged on the screen.
TEST_F(Output, RowsWrittenBeforeTheScreenTookOverReachStandardOutput) {
  dir_.write("keys", "");
  zftest::RunResult r = zftest::runInChild([this] {
    ::setenv("ZEPH_HEADLESS", dir_.file("keys").c_str(), 1);
    ::setenv("ZEPH_SCREEN", dir_.file("screen").c_str(), 1);
    ZF_CHILD_CHECK(WiConnect(nullptr, "outputtest", 0) >= 0);
    DelimitedOutput o(1, String(), String(";"), 1);
    ZF_CHILD_CHECK(o.ok());
    o.setColumn(String("n"), 6, 0, 6, 0);
    for (char const* v : {"before", "early"}) ZF_CHILD_CHECK((o << String(v)) == 0);
    o.toScreen(3, &countedNextKey);
    ZF_CHILD_CHECK((o << String("after")) == 0);
    ZF_CHILD_CHECK(o.close() == 0);
    std::fflush(stdout);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("before\nearly\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("after"), std::string::npos) << r.out;
}

}  // namespace
