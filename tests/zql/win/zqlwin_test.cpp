// The windowed zql against a database server and a query engine started on
// a temporary server directory, driven headless through key scripts: the
// screens it dumps, the history files it leaves in its home directory, and
// the requests that reach the engine (read by a tap preloaded into the
// engine, which logs every request part the engine takes off its queue).
#include "EngineFixture.h"

#include "ChildRun.h"
#include "TermSupport.h"
#include "ZqlApp.h"

#include <winkit/Menu.h>
#include <zeph/WiTest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

using namespace qetest;

namespace {

// One request as the engine received it.
struct Request {
  int op = 0;
  int32_t obj = 0;
  int32_t w0 = 0;  // a method call's method number
  int32_t w1 = 0;  // and its first argument word
};

constexpr int kMethod = 44;

class ZqlWin : public EngineFixture {
protected:
  void SetUp() override {
    tapDir_ = std::make_unique<zftest::TempDir>();
    tapFile_ = tapDir_->file("requests");
    {
      zftest::ScopedEnv preload("LD_PRELOAD", ZQL_TAP_LIBRARY);
      zftest::ScopedEnv file("ZQL_TAP_FILE", tapFile_);
      zftest::ScopedEnv order("ASAN_OPTIONS", zftest::asanOptionsForPreload());
      EngineFixture::SetUp();
    }
    if (IsSkipped() || HasFatalFailure()) return;
    int32_t s = makeSchema("shop");
    ASSERT_TRUE(shop_.make(s, 6, 10, nullptr));
    publish(s);
    home_ = std::make_unique<zftest::TempDir>();
    ASSERT_EQ(::mkdir(home_->file(".zql").c_str(), 0700), 0);
  }

  struct Run {
    zftest::RunResult result;
    std::vector<std::vector<std::string>> screens;
    std::vector<std::string> lines;  // every line of the dump file
    // The first screen (from `from`) with a row holding `text`; -1 if none.
    int find(std::string const& text, size_t from = 0) const {
      for (size_t i = from; i < screens.size(); ++i)
        if (zftest::has(screens[i], text)) return int(i);
      return -1;
    }
    std::string show(size_t i) const {
      std::string out;
      if (i < screens.size())
        for (std::string const& l : screens[i]) out += l + "\n";
      return out;
    }
    std::string showAll() const {
      std::string out;
      for (size_t i = 0; i < screens.size(); ++i) out += "---- screen " + std::to_string(i) + "\n" + show(i);
      return out + "---- stderr\n" + result.err;
    }
  };

  // Runs zql headless over the key script `keys` on a `rows` x `cols` screen
  // (in directory `cwd` when one is given).
  // `during`, when given, runs beside zql while it runs.
  Run zql(std::string const& keys, int rows = 24, int cols = 80, std::map<std::string, std::string> env = {},
          std::vector<std::string> args = {}, std::string const& cwd = "",
          std::function<void()> const& during = nullptr) {
    zftest::TempDir run;
    env.insert({"ZEPH_HEADLESS", run.write("keys", keys)});
    env.insert({"ZEPH_SCREEN", run.file("screen")});
    env.insert({"ZEPH_SIZE", std::to_string(rows) + "x" + std::to_string(cols)});
    env.insert({"HOME", home_->path()});
    env.insert({"TMPDIR", home_->path()});  // its preserve files
    Run r;
    args.insert(args.begin(), zftest::binPath("zql"));
    if (!cwd.empty()) args.insert(args.begin(), {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", cwd});
    if (during == nullptr) {
      r.result = zftest::runProgram(args, "", env, 120);
    } else {
      zftest::ChildRun child = zftest::startChild([&] {
        for (auto const& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        return 127;
      });
      during();
      r.result = child.wait(120);
    }
    r.screens = zftest::screens(run.file("screen"), size_t(rows));
    r.lines = zftest::splitLines(zftest::readFile(run.file("screen")));
    return r;
  }

  // The requests the engine has received since the last call.
  std::vector<Request> requests() {
    std::vector<Request> out;
    std::istringstream in(zftest::readFile(tapFile_));
    for (Request q; in >> q.op >> q.obj >> q.w0 >> q.w1;) out.push_back(q);
    std::vector<Request> fresh(out.begin() + long(std::min(seen_, out.size())), out.end());
    seen_ = out.size();
    return fresh;
  }
  // The method calls numbered `method` among `rs`.
  static std::vector<Request> calls(std::vector<Request> const& rs, int32_t method) {
    std::vector<Request> out;
    for (Request const& q : rs)
      if (q.op == kMethod && q.w0 == method) out.push_back(q);
    return out;
  }

  std::string history(char const* name) { return zftest::readFile(home_->file(std::string(".zql/") + name)); }

  // Runs `body` in a child, in process, over a tool reading the keys of
  // `script` headless on a 24x80 screen with this test's home: the child's
  // result (0 when `body` returned 0).
  template <class Body>
  zftest::RunResult inChild(std::string const& script, Body body) {
    zftest::TempDir run;
    std::string keys = run.write("keys", script);
    std::string home = home_->path();
    return zftest::runInChild([&] {
      zftest::startUpOnce("zqlwintest");
      ::setenv("ZEPH_HEADLESS", keys.c_str(), 1);
      ::setenv("ZEPH_SIZE", "24x80", 1);
      ::setenv("HOME", home.c_str(), 1);
      ::setenv("TMPDIR", home.c_str(), 1);
      auto* app = new ZqlApp(0);
      int rc = body(app);
      delete app;
      return rc;
    });
  }

  Shop shop_;
  std::unique_ptr<zftest::TempDir> tapDir_;
  std::string tapFile_;
  std::unique_ptr<zftest::TempDir> home_;
  size_t seen_ = 0;
};

// The lines of the editor view (inside its frame, the view that starts on
// row 1) of a screen, without trailing blanks and trailing empty lines.
std::vector<std::string> editorLines(std::vector<std::string> const& screen) {
  std::vector<std::string> out;
  for (size_t i = 2; i < screen.size(); ++i) {
    std::string const& l = screen[i];
    if (l.rfind("╚", 0) == 0 || l.rfind("└", 0) == 0 || l.size() < 6) break;
    // The frame glyph at both ends takes three bytes.
    std::string inner = l.substr(3);
    size_t end = inner.rfind("║") != std::string::npos ? inner.rfind("║") : inner.rfind("│");
    out.push_back(zftest::rstrip(inner.substr(0, end)));
  }
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

// The screen row that holds `text`, or "".
std::string rowWith(std::vector<std::string> const& screen, std::string const& text) {
  for (std::string const& l : screen)
    if (l.find(text) != std::string::npos) return l;
  return "";
}

constexpr char kQuery[] = "database shop; select custno, name from customer order by custno;";

TEST_F(ZqlWin, AQueryRunsOnTheTerminalAndTheEditorClears) {
  Run r = zql(std::string("\"") + kQuery + "\" dump 128 dump enter dump k155 \"x\"");
  ASSERT_EQ(r.result.status, 0) << r.showAll();
  ASSERT_GE(r.screens.size(), 3u) << r.showAll();
  // The menu bar from the start, the query typed in the editor.
  EXPECT_NE(r.screens[0][0].find("File Edit Query Config Desktop Help"), std::string::npos) << r.show(0);
  EXPECT_TRUE(zftest::has(r.screens[0], kQuery)) << r.show(0);
  // The rows on the terminal, aligned under their names (the stream form),
  // the last page kept until a key.
  EXPECT_TRUE(zftest::has(r.screens[1], "Results")) << r.show(1);
  EXPECT_TRUE(zftest::has(r.screens[1], "│custno   name")) << r.show(1);
  EXPECT_TRUE(zftest::has(r.screens[1], "│       6 cust6")) << r.show(1);
  EXPECT_TRUE(zftest::has(r.screens[1], "-- end: press a key --")) << r.show(1);
  // Then the editor is empty, labelled with the tool's name, and no message.
  EXPECT_TRUE(editorLines(r.screens[2]).empty()) << r.show(2);
  EXPECT_NE(r.screens[2][1].find(" zql "), std::string::npos) << r.show(2);
  EXPECT_FALSE(zftest::has(r.screens[2], "Error")) << r.show(2);
  // The query reached the engine: its text set, run and its rows fetched
  // (a statement whose text fits a part is set, run and given its first
  // batch in one request, 14).
  std::vector<Request> rq = requests();
  EXPECT_FALSE(calls(rq, 14).empty() && calls(rq, 1).empty());
  EXPECT_FALSE(calls(rq, 14).empty() && calls(rq, 4).empty());
  EXPECT_FALSE(calls(rq, 14).empty() && calls(rq, 5).empty());
}

// On the terminal a computed column of numbers is aligned on the right,
// as a number field is.
TEST_F(ZqlWin, AComputedNumberIsAlignedOnTheRight) {
  Run r =
      zql("\"database shop; select custno * custno as sq from customer order by custno;\" 128 dump enter k155 \"x\"");
  ASSERT_EQ(r.result.status, 0) << r.showAll();
  ASSERT_GE(r.screens.size(), 1u) << r.showAll();
  EXPECT_TRUE(zftest::has(r.screens[0], "│sq")) << r.show(0);
  EXPECT_TRUE(zftest::has(r.screens[0], "│ 4")) << r.show(0);
  EXPECT_TRUE(zftest::has(r.screens[0], "│36")) << r.show(0);
}

TEST_F(ZqlWin, HistoriesAreWrittenInTheirTextFormWhenTheToolEnds) {
  // A query of two lines: the history holds it with 0x01 for its newlines.
  Run r = zql("\"database shop;\" enter \"select count(*) from customer;\" 128 enter k155 \"x\"");
  ASSERT_EQ(r.result.status, 0) << r.showAll();
  std::string entry = "database shop;\x01select count(*) from customer;\x01";
  EXPECT_EQ(history("queries.hst"), "20\n" + entry + "\n" + std::string(19, '\n'));
  // The two file-name histories, in order, both empty.
  std::string empty = "20\n" + std::string(20, '\n');
  EXPECT_EQ(history("cmds.hst"), empty + empty);
  // Written beside the old files and renamed: nothing else is left.
  zftest::RunResult ls = zftest::runProgram({"/bin/ls", "-A", home_->file(".zql")});
  EXPECT_EQ(ls.out, "cmds.hst\nqueries.hst\n");
  // Read at the next start: the entry comes back, and is written again
  // although nothing changed (a new file).
  struct stat before;
  ASSERT_EQ(::stat(home_->file(".zql/queries.hst").c_str(), &before), 0);
  r = zql("k155 up dump k155 144 k155 \"x\"");
  ASSERT_EQ(r.result.status, 0) << r.showAll();
  ASSERT_GE(r.screens.size(), 1u);
  EXPECT_EQ(editorLines(r.screens[0]), (std::vector<std::string>{"database shop;", "select count(*) from customer;"}))
      << r.show(0);
  EXPECT_EQ(history("queries.hst"), "20\n" + entry + "\n" + std::string(19, '\n'));
  struct stat after;
  ASSERT_EQ(::stat(home_->file(".zql/queries.hst").c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);
}

// In process (a child), where the bell can be counted: the next entry of
// an empty history clears the editor and rings it.
TEST_F(ZqlWin, TheNextEntryOfAnEmptyHistoryClearsTheEditorAndBeeps) {
  zftest::RunResult r = inChild("k155 up k155 \"x\"", [](ZqlApp* app) {
    int before = WiTestBells();
    ZF_CHILD_CHECK(app->execute() == 0);
    ZF_CHILD_CHECK(WiTestBells() == before + 1);
    // The screen as the key loop left it: the editor empty.
    std::vector<char> row(400);
    ZF_CHILD_CHECK(WiTestRow(2, row.data(), int(row.size())) > 0);
    ZF_CHILD_CHECK(std::string(row.data()).find("select") == std::string::npos);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// Every item of every menu is chosen by a letter of its own: no two items
// of one menu share their marked letter.
TEST_F(ZqlWin, EachMenuItemHasALetterOfItsOwn) {
  zftest::RunResult r = inChild("k155 \"x\"", [](ZqlApp* app) {
    PullDownMenu* bar = app->getMenuBar();
    ZF_CHILD_CHECK(bar != nullptr && bar->nItems() == 7);
    for (long m = 0; m < bar->nItems(); ++m) {
      PoppableMenu* menu = bar->item(m).subMenu();
      ZF_CHILD_CHECK(menu != nullptr);
      std::string letters;
      for (long i = 0; i < menu->nItems(); ++i) {
        int c = menu->item(i).hotKeyChar();
        if (c == 0) continue;  // a separator
        if (letters.find(char(c)) != std::string::npos) {
          std::fprintf(stderr, "menu %ld: %c twice (%s)\n", m, c, toCharPtr(menu->item(i).getText()));
          return 1;
        }
        letters += char(c);
      }
    }
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(ZqlWin, AnExitStatementEndsTheToolWithItsStatusAndTheHistoryKept) {
  Run r = zql("\"EXIT 3;\" 128");
  EXPECT_EQ(r.result.status, 3) << r.showAll();
  EXPECT_EQ(history("queries.hst").rfind("20\nEXIT 3;\x01\n", 0), 0u);
}

TEST_F(ZqlWin, AScriptFileIsLoadedRunAndItsNameKept) {
  zftest::TempDir work;
  work.write("q.sql", "database shop;\nselect count(*) as n from customer;\n");
  work.write("t.txt", "not a script\n");
  zftest::TempDir run;
  std::string keys = run.write("keys", "open dump \"q.sql\" enter dump 128 dump enter k155 \"x\"");
  zftest::RunResult r =
      zftest::runProgram({"/bin/sh", "-c", "cd " + work.path() + " && exec " + zftest::binPath("zql")}, "",
                         {{"ZEPH_HEADLESS", keys}, {"ZEPH_SCREEN", run.file("screen")}, {"HOME", home_->path()}}, 120);
  ASSERT_EQ(r.status, 0) << r.err;
  auto s = zftest::screens(run.file("screen"), 24);
  ASSERT_GE(s.size(), 3u);
  // The selector offers the scripts only.
  EXPECT_TRUE(zftest::has(s[0], "q.sql")) << zftest::readFile(run.file("screen"));
  EXPECT_FALSE(zftest::has(s[0], "t.txt")) << zftest::readFile(run.file("screen"));
  EXPECT_TRUE(zftest::has(s[0], "*.sql")) << zftest::readFile(run.file("screen"));
  EXPECT_EQ(editorLines(s[1]), (std::vector<std::string>{"database shop;", "select count(*) as n from customer;"}))
      << zftest::readFile(run.file("screen"));
  EXPECT_TRUE(zftest::has(s[1], "═ q.sql ═")) << zftest::readFile(run.file("screen"));
  EXPECT_TRUE(zftest::has(s[2], "│n ")) << zftest::readFile(run.file("screen"));
  EXPECT_TRUE(zftest::has(s[2], "│6 ")) << zftest::readFile(run.file("screen"));
  // The name in the first history of "cmds.hst"; the file itself unchanged.
  EXPECT_EQ(history("cmds.hst").rfind("20\nq.sql\n", 0), 0u) << history("cmds.hst");
  EXPECT_EQ(zftest::readFile(work.file("q.sql")), "database shop;\nselect count(*) as n from customer;\n");
}

// A text longer than the engine runs (65,535 characters) is refused whole
// with its length: nothing of it reaches the engine, and the editor keeps
// it. A text of 65,535 characters runs.
TEST_F(ZqlWin, AnEditorTextTooLongToRunIsRefusedWhole) {
  for (size_t size : {size_t(65535), size_t(65536), size_t(70012)}) {
    SCOPED_TRACE(size);
    // A query, then a comment of lines of 18 characters and a last one
    // making up the size.
    std::string script = "select 1;\n/*\n";
    size_t const lines = (size - script.size() - 3) / 18 - 1;
    for (size_t i = 0; i < lines; ++i) script += "a comment line ..\n";
    script += std::string(size - 1 - script.size() - 3, 'x') + "\n*/";
    ASSERT_EQ(script.size() + 1, size);  // and the editor's end of line
    zftest::TempDir work;
    work.write("long.sql", script + "\n");
    zftest::TempDir run;
    bool const runs = size <= 65535;
    std::string keys =
        run.write("keys", std::string("open \"long.sql\" enter 128 dump ") + (runs ? "enter " : "") + "k155 \"x\"");
    requests();
    zftest::RunResult r = zftest::runProgram(
        {"/bin/sh", "-c", "cd " + work.path() + " && exec " + zftest::binPath("zql")}, "",
        {{"ZEPH_HEADLESS", keys}, {"ZEPH_SCREEN", run.file("screen")}, {"HOME", home_->path()}}, 120);
    ASSERT_EQ(r.status, 0) << r.err;
    auto s = zftest::screens(run.file("screen"), 24);
    ASSERT_GE(s.size(), 1u);
    std::string const said = "The script has " + std::to_string(size) + " characters; at most 65535 can be";
    EXPECT_EQ(zftest::has(s[0], said), !runs) << zftest::readFile(run.file("screen"));
    std::vector<Request> const rq = requests();
    EXPECT_EQ(calls(rq, 1).empty() && calls(rq, 14).empty(), !runs);
    if (runs) {
      EXPECT_TRUE(zftest::has(s[0], "-- end: press a key --")) << zftest::readFile(run.file("screen"));
    } else {
      EXPECT_EQ(editorLines(s[0]).front(), "select 1;") << zftest::readFile(run.file("screen"));
    }
  }
}

// Once the editor's text was taken away (run, or replaced by an entry of
// the history), the editor no longer belongs to the script it was loaded
// from: a later "yes" to saving the changes never writes over the script.
TEST_F(ZqlWin, TheEditorLeavesTheLoadedScriptOnceItsTextIsTakenAway) {
  std::string const script = "database shop;\nselect count(*) as n from customer;\n";
  home_->write(".zql/queries.hst", "20\nselect 1;\x01\n" + std::string(19, '\n'));
  struct Case {
    char const* name;
    std::string keys;  // after the script is loaded
  } const cases[] = {
      {"run", "128 enter "},
      {"next entry", "k155 up "},
      {"past the history", "k155 up k155 up "},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    zftest::TempDir work;
    work.write("q.sql", script);
    // Typed after the text went, then asked on leaving: yes, and the name
    // that is asked for is not given.
    Run r = zql("open \"q.sql\" enter " + c.keys + "\"x\" k155 \"x\" dump enter dump esc k155 144 k155 \"x\"", 24, 80,
                {}, {}, work.path());
    ASSERT_EQ(r.result.status, 0) << r.showAll();
    EXPECT_EQ(zftest::readFile(work.file("q.sql")), script);
    ASSERT_GE(r.screens.size(), 1u) << r.showAll();
    EXPECT_TRUE(zftest::has(r.screens[0], "│ zql")) << r.show(0);
    EXPECT_FALSE(zftest::has(r.screens[0], "q.sql")) << r.show(0);
  }
}

// An unrun statement in the editor, which has no file: "yes" to saving it
// asks for a name; a name given writes it there, no name keeps the tool.
TEST_F(ZqlWin, SavingTheUnnamedEditorOnLeavingAsksForAName) {
  zftest::TempDir work;
  Run r = zql("\"select 1;\" k155 \"x\" enter dump \"mine.sql\" enter", 24, 80, {}, {}, work.path());
  ASSERT_EQ(r.result.status, 0) << r.showAll();
  ASSERT_GE(r.screens.size(), 1u) << r.showAll();
  EXPECT_TRUE(zftest::has(r.screens[0], "Save as")) << r.show(0);
  EXPECT_EQ(zftest::readFile(work.file("mine.sql")), "select 1;\n");
  EXPECT_EQ(history("cmds.hst").rfind("20\nmine.sql\n", 0), 0u) << history("cmds.hst");

  r = zql("\"select 2;\" k155 \"x\" enter esc dump k155 144 k155 \"x\"", 24, 80, {}, {}, work.path());
  ASSERT_EQ(r.result.status, 0) << r.showAll();
  ASSERT_GE(r.screens.size(), 1u) << r.showAll();
  EXPECT_EQ(editorLines(r.screens[0]), std::vector<std::string>{"select 2;"}) << r.show(0);
  EXPECT_FALSE(zftest::has(r.screens[0], "could not be written")) << r.show(0);
  EXPECT_EQ(zftest::readFile(work.file("mine.sql")), "select 1;\n");
}

// Whatever a run shows goes to the screen: a chart and a report for the
// terminal are paged in the results window, a form's call is a line of the
// message view; nothing is written on standard output or error, which
// would break the screen.
TEST_F(ZqlWin, ChartsReportsAndFormsStayOnTheScreen) {
  Run r =
      zql("\"database shop; select city, count(*) as n from customer group by city output graph to screen;\" 128 dump "
          "enter \"database shop; select custno, name from customer order by custno output report \" 34 \"r\" 34 \";\" "
          "128 dump enter \"form f(1);\" 128 dump k155 \"x\"");
  ASSERT_EQ(r.result.status, 0) << r.showAll();
  ASSERT_GE(r.screens.size(), 3u) << r.showAll();
  EXPECT_TRUE(zftest::has(r.screens[0], "│Paris  |")) << r.show(0);
  EXPECT_TRUE(zftest::has(r.screens[0], "Results")) << r.show(0);
  EXPECT_TRUE(zftest::has(r.screens[1], "│       6 cust6")) << r.show(1);
  EXPECT_TRUE(zftest::has(r.screens[1], "│6 rows")) << r.show(1);
  EXPECT_TRUE(zftest::has(r.screens[2], "│Some day ... form f (1 [1], )")) << r.show(2);
  EXPECT_FALSE(zftest::has(r.screens[2], "Error")) << r.show(2);
  EXPECT_EQ(r.result.out, "");
  EXPECT_EQ(r.result.err.find("Some day"), std::string::npos) << r.result.err;
}

// The statement that failed stays in the editor; the one before it ran and
// leaves it, as the message says.
TEST_F(ZqlWin, AFailingQueryIsShownAsAnErrorStaysInTheEditorAndIsKept) {
  Run r = zql("\"database shop; select * from nosuchtable;\" 128 dump k155 144 k155 \"x\"");
  ASSERT_EQ(r.result.status, 0) << r.showAll();
  ASSERT_GE(r.screens.size(), 1u);
  std::string error = rowWith(r.screens[0], "│Error ");
  EXPECT_NE(error.find("nosuchtable"), std::string::npos) << r.show(0);
  EXPECT_TRUE(zftest::has(r.screens[0], "│Message Statement 2 (line 1) failed")) << r.show(0);
  EXPECT_EQ(editorLines(r.screens[0]), std::vector<std::string>{"select * from nosuchtable;"}) << r.show(0);
  EXPECT_EQ(history("queries.hst").rfind("20\ndatabase shop; select * from nosuchtable;\x01\n\n", 0), 0u);
}

// A run that fails in a later statement (a key already there): the update
// before it ran and leaves the editor, the message names the statement that
// failed, and F6 again runs only what stays: the update runs once.
TEST_F(ZqlWin, AFailedRunLeavesWhatRanOutOfTheEditor) {
  Run r = zql(
      "\"database shop; update customer set city = city || \" 34 \"+\" 34 \" where custno = 1; insert into customer "
      "values (1, \" 34 \"dup\" 34 \", \" 34 \"x\" 34 \");\" 128 dump 128 dump k155 \"x\" \"n\"");
  ASSERT_EQ(r.result.status, 0) << r.showAll();
  ASSERT_GE(r.screens.size(), 2u) << r.showAll();
  EXPECT_TRUE(zftest::has(r.screens[0], "│Message Statement 3 (line 1) failed")) << r.show(0);
  EXPECT_EQ(editorLines(r.screens[0]), std::vector<std::string>{"insert into customer values (1, \"dup\", \"x\");"})
      << r.show(0);
  EXPECT_EQ(editorLines(r.screens[1]), editorLines(r.screens[0])) << r.show(1);
  zftest::RunResult city = zftest::runProgram({zftest::binPath("zql"), "-b", "-delimited", "-command",
                                               "database shop; select city from customer where custno = 1;"});
  EXPECT_EQ(city.out, std::string(Shop::cityOf(1)) + "+\n") << city.err;
}

// The worker serving zql killed while a script runs, after its update ran:
// zql connects again, and only what did not run stays in the editor, so
// that F6 then runs the rest and the update once.
TEST_F(ZqlWin, AScriptWhoseWorkerIsKilledLeavesWhatRanOutOfTheEditor) {
  // Keeps the worker busy for seconds, and ends.
  std::string const busy =
      "select count(*) from (with recursive c(x) as (select 1 union all select x + 1 from c where x < 30000000) "
      "select x from c);";
  std::vector<pid_t> const before = childrenOf(engine_->pid());
  pid_t worker = 0;
  Run r = zql("\"database shop; update customer set city = city || \" 34 \"+\" 34 \" where custno = 1;\" enter \"" +
                  busy + "\" enter \"select 8;\" 128 dump 128 enter dump k155 \"x\"",
              24, 80, {}, {}, "", [&] {
                for (int i = 0; i < 3000 && worker == 0; ++i) {
                  worker = newOne(childrenOf(engine_->pid()), before);
                  if (worker == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
                if (worker != 0 && waitForCpu(worker, 300)) ::kill(worker, SIGKILL);
              });
  ASSERT_NE(worker, 0);
  ASSERT_EQ(r.result.status, 0) << r.showAll();
  ASSERT_GE(r.screens.size(), 2u) << r.showAll();
  EXPECT_TRUE(zftest::has(r.screens[0], "was killed by signal 9")) << r.show(0);
  EXPECT_TRUE(zftest::has(r.screens[0], "Statement 3 (line 2)")) << r.show(0);
  std::vector<std::string> const rest = editorLines(r.screens[0]);
  ASSERT_EQ(rest.size(), 2u) << r.show(0);
  EXPECT_EQ(rest[0].rfind("select count(*)", 0), 0u) << r.show(0);
  EXPECT_EQ(rest[1], "select 8;") << r.show(0);
  zftest::RunResult city = zftest::runProgram({zftest::binPath("zql"), "-b", "-delimited", "-command",
                                               "database shop; select city from customer where custno = 1;"});
  EXPECT_EQ(city.out, std::string(Shop::cityOf(1)) + "+\n") << city.err << r.showAll();
}

// A statement typed and not sent when the terminal hangs up is kept in the
// query history; zql ends with status 0.
TEST_F(ZqlWin, AHangupKeepsTheStatementBeingTyped) {
  Run r = zql("\"select 5;\" hangup");
  ASSERT_EQ(r.result.status, 0) << r.showAll();
  EXPECT_EQ(history("queries.hst").rfind("20\nselect 5;\x01\n", 0), 0u) << history("queries.hst");
}

// Home and End move in the line being typed, as in every editor; the
// history is walked with Alt-Up (older) and Alt-Down (newer), and a
// statement typed and not sent is kept in the history before another is
// shown, so Alt-Down brings it back.
TEST_F(ZqlWin, HomeAndEndStayInTheLineAndAnUnsentStatementIsKept) {
  home_->write(".zql/queries.hst", "20\nselect 1;\x01\n" + std::string(19, '\n'));
  Run r = zql("\"select 9;\" home \"X\" end \"Y\" dump k155 up dump k155 down dump k155 144 k155 \"x\"");
  ASSERT_EQ(r.result.status, 0) << r.showAll();
  ASSERT_GE(r.screens.size(), 3u) << r.showAll();
  EXPECT_EQ(editorLines(r.screens[0]), std::vector<std::string>{"Xselect 9;Y"}) << r.show(0);
  EXPECT_EQ(editorLines(r.screens[1]), std::vector<std::string>{"select 1;"}) << r.show(1);
  EXPECT_NE(r.screens[1][1].find(" zql [ 2/2 ] "), std::string::npos) << r.show(1);
  EXPECT_EQ(editorLines(r.screens[2]), std::vector<std::string>{"Xselect 9;Y"}) << r.show(2);
  EXPECT_EQ(history("queries.hst").rfind("20\nXselect 9;Y\x01\nselect 1;\x01\n", 0), 0u) << history("queries.hst");
}

TEST_F(ZqlWin, TheHistoryIsWalkedChosenFromAndAddedTo) {
  home_->write(".zql/queries.hst",
               "20\nselect 1;\x01\nselect 2;\x01select 22;\x01\nselect 3;\x01\n" + std::string(17, '\n'));
  // The two name histories of "cmds.hst" are read in order and written back.
  std::string names = "20\na.sql\n" + std::string(19, '\n') + "20\nb.sql\nc.sql\n" + std::string(18, '\n');
  home_->write(".zql/cmds.hst", names);
  Run r = zql(
      "k155 up dump k155 up dump k155 down dump k155 down dump "  // next, next, previous, previous (beyond: cleared)
      "k155 up k155 up k155 up k155 up dump "                     // past the oldest: cleared
      "k155 \"s\" down dump enter dump "                          // the chooser: the second entry at the cursor
      "k155 144 \"select 4;\" k154 128 dump "                     // added without running
      "k155 \"x\"");
  ASSERT_EQ(r.result.status, 0) << r.showAll();
  ASSERT_GE(r.screens.size(), 8u) << r.showAll();
  struct Want {
    std::vector<std::string> lines;
    char const* label;
  } const want[] = {
      {{"select 1;"}, " zql [ 1/3 ] "},
      {{"select 2;", "select 22;"}, " zql [ 2/3 ] "},
      {{"select 1;"}, " zql [ 1/3 ] "},
      {{}, "═ zql ═"},
      {{}, "═ zql ═"},
  };
  for (size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(editorLines(r.screens[i]), want[i].lines) << r.show(i);
    EXPECT_NE(r.screens[i][1].find(want[i].label), std::string::npos) << r.show(i);
  }
  EXPECT_TRUE(zftest::has(r.screens[5], "Query Selector")) << r.show(5);
  EXPECT_EQ(editorLines(r.screens[6]), (std::vector<std::string>{"select 2;", "select 22;"})) << r.show(6);
  EXPECT_NE(r.screens[6][1].find(" zql [ 2/3 ] "), std::string::npos) << r.show(6);
  EXPECT_TRUE(editorLines(r.screens[7]).empty()) << r.show(7);
  EXPECT_EQ(history("queries.hst").rfind("20\nselect 4;\x01\nselect 1;\x01\nselect 2;\x01select 22;\x01\n", 0), 0u);
  EXPECT_EQ(history("cmds.hst"), names);
}

TEST_F(ZqlWin, TheBrowserInsertsTheMarkedNamesAndAsksTheEngineOnce) {
  // Schema shop and its table customer marked (Enter opens shop and moves
  // on to its tables), accepted with the prefix key and Enter.
  std::string mark = "k155 \"d\" \" \" enter \" \" dump k155 enter dump ";
  // Opened again: the same lists, no marks; accepted at once: nothing.
  std::string again = "k155 \"d\" dump k155 enter dump ";
  // A field and an index of customer: the index gives its fields.
  std::string fields = "k155 144 k155 \"d\" tab enter down \" \" tab \" \" enter dump k155 enter dump ";
  // Left with Esc: nothing is inserted.
  std::string cancelled = "k155 144 k155 \"d\" \" \" esc dump ";
  Run r = zql(mark + again + fields + cancelled + "k155 144 k155 \"x\"");
  ASSERT_EQ(r.result.status, 0) << r.showAll();
  ASSERT_GE(r.screens.size(), 6u) << r.showAll();
  EXPECT_NE(rowWith(r.screens[0], "│ shop       . │").find("│ customer   . │"), std::string::npos) << r.show(0);
  EXPECT_EQ(editorLines(r.screens[1]), std::vector<std::string>{"shop, shop.customer"}) << r.show(1);
  EXPECT_TRUE(zftest::has(r.screens[2], "│ shop         │")) << r.show(2);
  EXPECT_FALSE(zftest::has(r.screens[2], " . │")) << r.show(2);
  EXPECT_EQ(editorLines(r.screens[3]), std::vector<std::string>{"shop, shop.customer"}) << r.show(3);
  EXPECT_TRUE(zftest::has(r.screens[4], "Idx Flds: custno")) << r.show(4);
  EXPECT_EQ(editorLines(r.screens[5]), std::vector<std::string>{"customer.name, customer.custno"}) << r.show(5);
  ASSERT_GE(r.screens.size(), 7u) << r.showAll();
  EXPECT_TRUE(editorLines(r.screens[6]).empty()) << r.show(6);
  EXPECT_FALSE(zftest::has(r.screens[6], "Catalogue")) << r.show(6);
  // Each list was asked for once: the schemas, the tables of shop, the
  // fields, indexes and index fields of customer; the second opening asked
  // nothing.
  std::vector<Request> rq = requests();
  for (int32_t method : {4, 5, 6, 7, 8}) EXPECT_EQ(calls(rq, method).size(), 1u) << "method " << method;
}

TEST_F(ZqlWin, ServerOptionsSendOnlyWhatChangedAndCancelSendsNothing) {
  std::string open = "k155 \"o\" enter ";
  Run r = zql(open + "k155 enter "              // accepted unchanged
              + open + "down k155 enter dump "  // with locks
              + open + "dump esc "              // shown again: with locks chosen; cancelled
              + open + "down esc "              // changed, then cancelled
              + "k155 \"x\"");
  ASSERT_EQ(r.result.status, 0) << r.showAll();
  ASSERT_GE(r.screens.size(), 2u) << r.showAll();
  std::vector<Request> rq = requests();
  ASSERT_EQ(calls(rq, 2).size(), 1u);
  EXPECT_EQ(calls(rq, 2)[0].w1, 2);
  EXPECT_TRUE(calls(rq, 0).empty());
  EXPECT_TRUE(calls(rq, 1).empty());
  // The engine's answer in the message view: set, or refused by an engine
  // without reads with locks.
  EXPECT_TRUE(zftest::has(r.screens[0], "│Select mode set to 2.") ||
              zftest::has(r.screens[0], "│The engine refused the select mode."))
      << r.show(0);
  EXPECT_TRUE(zftest::has(r.screens[1], "(*) With locks")) << r.show(1);
  EXPECT_TRUE(zftest::has(r.screens[1], "( ) Without locks")) << r.show(1);

  // Warnings as errors: sent once; accepted again unchanged, not sent.
  r = zql(open + "tab \" \" k155 enter dump " + open + "k155 enter k155 \"x\"");
  ASSERT_EQ(r.result.status, 0) << r.showAll();
  rq = requests();
  ASSERT_EQ(calls(rq, 1).size(), 1u);
  EXPECT_EQ(calls(rq, 1)[0].w1, 1);
  EXPECT_TRUE(calls(rq, 0).empty());
  EXPECT_TRUE(calls(rq, 2).empty());
  ASSERT_GE(r.screens.size(), 1u);
  EXPECT_TRUE(zftest::has(r.screens[0], "│Warnings-as-errors option set to 1.")) << r.show(0);
}

TEST_F(ZqlWin, TheVariablesListShowsThe13PredefinedVariables) {
  Run r = zql("k155 \"o\" down enter dump pgdn dump esc k155 \"x\"");
  ASSERT_EQ(r.result.status, 0) << r.showAll();
  ASSERT_GE(r.screens.size(), 2u) << r.showAll();
  std::vector<std::string> const& s = r.screens[0];
  EXPECT_TRUE(zftest::has(s, "Variables... (13)")) << r.show(0);
  // Twelve rows at a time, a mark that one more follows.
  int first = -1;
  for (size_t i = 0; i < s.size(); ++i)
    if (s[i].find("│ botmarg  ") != std::string::npos) first = int(i);
  ASSERT_GE(first, 0) << r.show(0);
  // The name in 15 columns, a blank, 0xA0 (the no-break space), a blank.
  EXPECT_NE(s[size_t(first) + 11].find("│ ncopies         \u00A0 1 "), std::string::npos) << r.show(0);
  EXPECT_NE(s[size_t(first) + 12].find("▼"), std::string::npos) << r.show(0);
  EXPECT_TRUE(zftest::has(s, "│ footing         \u00A0 <TAB>-#P- ")) << r.show(0);
  EXPECT_TRUE(zftest::has(s, "│ heading         \u00A0 zql<TAB><TAB>#D ")) << r.show(0);
  EXPECT_TRUE(zftest::has(r.screens[1], "│ topmarg         \u00A0 2 ")) << r.show(1);
}

TEST_F(ZqlWin, QuittingThePagerAbortsTheRestOfTheRows) {
  Run r =
      zql("\"database shop; select o1.orderno, o2.orderno from orders o1, orders o2;\" 128 dump "
          "\" \" dump \"q\" dump enter k155 \"x\"");
  ASSERT_EQ(r.result.status, 0) << r.showAll();
  ASSERT_GE(r.screens.size(), 3u) << r.showAll();
  // A page of 13 lines (the names and 12 rows), then the next page.
  EXPECT_TRUE(zftest::has(r.screens[0], "-- more --")) << r.show(0);
  EXPECT_TRUE(zftest::has(r.screens[1], "-- more --")) << r.show(1);
  // q stops the rows: the statement is aborted on the engine, the last
  // page stays until a key, no error.
  EXPECT_TRUE(zftest::has(r.screens[2], "-- end: press a key --")) << r.show(2);
  EXPECT_FALSE(zftest::has(r.screens[2], "-- more --")) << r.show(2);
  EXPECT_FALSE(zftest::has(r.screens[2], "Error")) << r.show(2);
  EXPECT_EQ(calls(requests(), 9).size(), 1u);
}

// True when `screen` is the whole application on a screen of `cols`
// columns: no row wider than the screen, the menu bar on top, the editor
// and the message view each with both frame lines.
::testing::AssertionResult whole(std::vector<std::string> const& screen, size_t cols) {
  std::string all;
  for (std::string const& l : screen) all += l + "\n";
  // A terminal's pane comes without trailing blanks: rows may be shorter,
  // but a frame line reaches across the screen.
  for (std::string const& l : screen) {
    size_t n = 0;
    for (unsigned char c : l) n += (c & 0xC0) != 0x80;
    bool frame = l.rfind("╔", 0) == 0 || l.rfind("┌", 0) == 0 || l.rfind("╚", 0) == 0 || l.rfind("└", 0) == 0;
    if (n > cols || (frame && n != cols))
      return ::testing::AssertionFailure() << "a row of " << n << " columns\n" << all;
  }
  if (screen.empty() || screen[0].find(" File Edit Query Config Desktop Help") == std::string::npos)
    return ::testing::AssertionFailure() << "no menu bar\n" << all;
  int frames = 0;
  for (std::string const& l : screen)
    for (char const* f : {"═ zql ═", "─ Messages ─", "╚", "└"})
      if (l.rfind(f) != std::string::npos) ++frames;
  if (frames < 4) return ::testing::AssertionFailure() << "frames missing\n" << all;
  return ::testing::AssertionSuccess();
}

TEST_F(ZqlWin, TheScreenIsWholeAfterAResize) {
  Run r = zql("\"select 1;\" resize:15x60 dump resize:24x80 dump k155 144 k155 \"x\"");
  ASSERT_EQ(r.result.status, 0) << r.showAll();
  // A dump of 15 rows of 60 columns, then one of 24 rows of 80.
  ASSERT_GE(r.lines.size(), 15u + 24u) << r.showAll();
  std::vector<std::string> small(r.lines.begin(), r.lines.begin() + 15);
  std::vector<std::string> large(r.lines.begin() + 15, r.lines.begin() + 39);
  EXPECT_TRUE(whole(small, 60));
  EXPECT_TRUE(whole(large, 80));
  EXPECT_TRUE(zftest::has(small, "║select 1;")) << r.showAll();
  EXPECT_TRUE(zftest::has(large, "║select 1;")) << r.showAll();
}

TEST_F(ZqlWin, AHomeWithoutItsDirectoryAsksAndAnUnusableOneEndsWithStatus2) {
  // A new home: asked, answered yes, made 0700 and said so.
  zftest::TempDir fresh;
  Run r = zql("dump enter dump k155 \"x\"", 24, 80, {{"HOME", fresh.path()}});
  ASSERT_EQ(r.result.status, 0) << r.showAll();
  ASSERT_GE(r.screens.size(), 2u) << r.showAll();
  EXPECT_TRUE(zftest::has(r.screens[0], "The directory .zql does not exist in your home directory.")) << r.show(0);
  EXPECT_TRUE(zftest::has(r.screens[1], "│The directory .zql was created.")) << r.show(1);
  struct stat st;
  ASSERT_EQ(::stat(fresh.file(".zql").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_NE(zftest::readFile(fresh.file(".zql/queries.hst")), "");
  // The history is empty: the next entry keeps the statement typed in it,
  // and with nothing older it stays shown.
  r = zql("\"select 1;\" dump k155 up dump k155 \"x\"", 24, 80, {{"HOME", fresh.path()}});
  ASSERT_EQ(r.result.status, 0) << r.showAll();
  ASSERT_GE(r.screens.size(), 2u) << r.showAll();
  EXPECT_EQ(editorLines(r.screens[0]), std::vector<std::string>{"select 1;"}) << r.show(0);
  EXPECT_EQ(editorLines(r.screens[1]), std::vector<std::string>{"select 1;"}) << r.show(1);
  EXPECT_NE(r.screens[1][1].find(" zql [ 1/1 ] "), std::string::npos) << r.show(1);

  // A place where nothing can be made (even by root): answered no, or yes
  // and the directory cannot be made; the box, then status 2.
  for (char const* answer : {"tab enter", "enter"}) {
    SCOPED_TRACE(answer);
    r = zql(std::string(answer) + " dump enter", 24, 80, {{"HOME", "/proc"}});
    EXPECT_EQ(r.result.status, 2) << r.showAll();
    ASSERT_GE(r.screens.size(), 1u) << r.showAll();
    EXPECT_TRUE(zftest::has(r.screens[0], "Fatal error")) << r.show(0);
    EXPECT_TRUE(zftest::has(r.screens[0], "│ zql cannot continue without its ")) << r.show(0);
  }
}

TEST_F(ZqlWin, MenusNameTheKeysOfTheirCommandsAndTheAboutBoxShowsTheVersion) {
  // The prefix key and a blank open the first (blank) title's menu at
  // once; its first item is the about box.
  Run r = zql("k155 \"q\" dump esc esc k155 \"e\" dump esc esc k155 \" \" dump enter dump enter k155 \"x\"");
  ASSERT_EQ(r.result.status, 0) << r.showAll();
  ASSERT_GE(r.screens.size(), 4u) << r.showAll();
  struct Item {
    size_t screen;
    char const* text;
    char const* key;
  } const items[] = {
      {0, "│ Run ", " F6 │"},
      {0, "│ Add to history ", " ^K F6 │"},
      {0, "│ Next ", " Alt Up │"},
      {0, "│ Previous ", " Alt Down │"},
      {0, "│ History... ", " Alt s │"},
      {0, "│ Catalogue... ", " Alt d │"},
      {1, "│ Clear  ", " Alt Del │"},
      {1, "│ Delete block ", " ^K D │"},
      {1, "│ Clear block ", " ^K Space │"},
      {2, "│ About zql ", " │"},
      {2, "│ Shell ", " │"},
  };
  for (Item const& it : items) {
    std::string row = rowWith(r.screens[it.screen], it.text);
    EXPECT_NE(row.find(it.key, row.find(it.text)), std::string::npos) << it.text << "\n" << r.show(it.screen);
  }
  EXPECT_TRUE(zftest::has(r.screens[3], "About zql")) << r.show(3);
  EXPECT_TRUE(zftest::has(r.screens[3], "│ zql 1.0 ")) << r.show(3);
}

TEST_F(ZqlWin, TheHelpKeyShowsTheHelpOfTheToolsCommands) {
  // The help key, then a command's key: that command's help in a view.
  Run r = zql("help 128 dump close help k155 \"s\" dump close k155 \"x\"");
  ASSERT_EQ(r.result.status, 0) << r.showAll();
  ASSERT_GE(r.screens.size(), 2u) << r.showAll();
  EXPECT_TRUE(zftest::has(r.screens[0], " Run ")) << r.show(0);
  EXPECT_TRUE(zftest::has(r.screens[0], "Runs the statements of the editor")) << r.show(0);
  EXPECT_TRUE(zftest::has(r.screens[1], " History... ")) << r.show(1);
  EXPECT_TRUE(zftest::has(r.screens[1], "Lets you choose a statement")) << r.show(1);
  EXPECT_FALSE(zftest::has(r.screens[1], "Message not found")) << r.show(1);
}

TEST_F(ZqlWin, AHistoryThatCannotBeWrittenKeepsTheOldOne) {
  std::string old = "20\nselect 1;\x01\n" + std::string(19, '\n');
  home_->write(".zql/queries.hst", old);
  zftest::TempDir run;
  // No file may grow (the signal of that ignored): the new history cannot
  // be written when the tool ends.
  std::string script = run.write("keys", "\"select 2;\" k154 128 k155 \"x\"");
  zftest::RunResult r =
      zftest::runProgram({"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 0; exec " + zftest::binPath("zql")}, "",
                         {{"ZEPH_HEADLESS", script}, {"ZEPH_SIZE", "24x80"}, {"HOME", home_->path()}}, 120);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("a history file could not be written; the old one is kept: " + home_->file(".zql/queries.hst")),
            std::string::npos)
      << r.err;
  EXPECT_EQ(history("queries.hst"), old);
  zftest::RunResult ls = zftest::runProgram({"/bin/ls", "-A", home_->file(".zql")});
  EXPECT_EQ(ls.out, "queries.hst\n");
}

TEST_F(ZqlWin, AHistoryFileThatCannotBeReadIsSaidAndLeftAsItIs) {
  std::string damaged = "twenty\nselect 1;\x01\n";
  home_->write(".zql/queries.hst", damaged);
  Run r = zql("dump \"select 2;\" k154 128 k155 \"x\"");
  ASSERT_EQ(r.result.status, 0) << r.showAll();
  ASSERT_GE(r.screens.size(), 1u);
  EXPECT_TRUE(zftest::has(r.screens[0], "│The history file " + home_->file(".zql/queries.hst") + " cannot be read;"))
      << r.show(0);
  EXPECT_EQ(history("queries.hst"), damaged);
  // The other file is written as ever.
  EXPECT_EQ(history("cmds.hst").rfind("20\n", 0), 0u);
}

TEST_F(ZqlWin, ADebugLevelIsOnlySaid) {
  Run r = zql("dump k155 \"x\"", 24, 80, {}, {"-Debug", "3"});
  ASSERT_EQ(r.result.status, 0) << r.showAll();
  ASSERT_GE(r.screens.size(), 1u);
  EXPECT_TRUE(zftest::has(r.screens[0], "│Debug level 3 (not supported).")) << r.show(0);
}

TEST_F(ZqlWin, WithoutAnEngineTheWindowedToolStops) {
  Run r = zql("k155 \"x\"", 24, 80, {{"SERVERS", "omsrv"}});
  EXPECT_NE(r.result.status, 0);
  EXPECT_NE(r.result.err.find("The query engine cannot be found"), std::string::npos) << r.result.err;
}

// In a real terminal (a private tmux server): the menu bar, the rows of a
// typed query, the pager stopped with q, a resize to 60x15 and back, and
// the terminal given back as it was.
TEST_F(ZqlWin, InATerminal) {
  if (!zftest::Tmux::available()) GTEST_SKIP() << "tmux is not installed";
  zftest::TempDir dir;
  zftest::Tmux tmux(dir);
  std::string program = "HOME='" + home_->path() + "' OMBREL='" + std::string(std::getenv("OMBREL")) + "' SERVERS='" +
                        std::string(std::getenv("SERVERS")) + "' " + zftest::binPath("zql");
  ASSERT_TRUE(tmux.start(zftest::paneCommand(dir, program)));
  auto text = [](std::vector<std::string> const& pane) {
    std::string all;
    for (std::string const& l : pane) all += l + "\n";
    return all;
  };
  // tmux takes a ';' that ends an argument as the end of its command: the
  // texts are typed with a blank after it.
  // A statement is run once the editor shows it whole: keys sent on meanwhile
  // would race the editor on a busy machine.
  auto type = [&tmux](std::string const& s) {
    tmux.run({"send-keys", "-t", "t", "-l", s + " "});
    return tmux.waitFor([&s](auto const& p) { return zftest::has(p, "║" + s); });
  };
  std::vector<std::string> pane = tmux.waitFor([](auto const& p) {
    return zftest::has(p, " File Edit Query Config Desktop Help") && zftest::has(p, "═ zql ═") &&
           zftest::has(p, "─ Messages ─");
  });
  ASSERT_TRUE(zftest::has(pane, " File Edit Query Config Desktop Help")) << text(pane);
  ASSERT_TRUE(zftest::has(pane, "═ zql ═")) << text(pane);

  pane = type(kQuery);
  ASSERT_TRUE(zftest::has(pane, std::string("║") + kQuery)) << text(pane);
  tmux.keys("F6");
  pane = tmux.waitFor([](auto const& p) { return zftest::has(p, "-- end: press a key --"); });
  EXPECT_TRUE(zftest::has(pane, "│       6 cust6")) << text(pane);
  tmux.keys("Enter");
  pane = tmux.waitFor([](auto const& p) { return !zftest::has(p, "cust6"); });
  EXPECT_FALSE(zftest::has(pane, "Results")) << text(pane);

  std::string const product = "database shop; select o1.orderno, o2.orderno from orders o1, orders o2;";
  pane = type(product);
  ASSERT_TRUE(zftest::has(pane, "║" + product)) << text(pane);
  tmux.keys("F6");
  pane = tmux.waitFor([](auto const& p) { return zftest::has(p, "-- more --"); });
  ASSERT_TRUE(zftest::has(pane, "-- more --")) << text(pane);
  tmux.keys("q");
  pane = tmux.waitFor([](auto const& p) { return zftest::has(p, "-- end: press a key --"); });
  EXPECT_FALSE(zftest::has(pane, "-- more --")) << text(pane);
  EXPECT_FALSE(zftest::has(pane, "│       10        10")) << text(pane);
  tmux.keys("Enter");
  pane = tmux.waitFor([](auto const& p) { return !zftest::has(p, "Results"); });
  EXPECT_FALSE(zftest::has(pane, "Error")) << text(pane);
  EXPECT_EQ(calls(requests(), 9).size(), 1u);

  pane = type("select 1;");
  ASSERT_TRUE(zftest::has(pane, "║select 1;")) << text(pane);
  tmux.run({"resize-window", "-t", "t", "-x", "60", "-y", "15"});
  pane = tmux.waitFor([&](auto const& p) { return p.size() == 15 && whole(p, 60); });
  EXPECT_TRUE(whole(pane, 60));
  tmux.run({"resize-window", "-t", "t", "-x", "80", "-y", "24"});
  pane = tmux.waitFor([&](auto const& p) { return p.size() == 24 && whole(p, 80); });
  EXPECT_TRUE(whole(pane, 80));
  EXPECT_TRUE(zftest::has(pane, "║select 1;")) << text(pane);

  tmux.keys("M-Delete");
  tmux.keys("F10");
  tmux.keys("x");
  EXPECT_EQ(zftest::waitForFile(dir.file("status")), "0\n");
  EXPECT_EQ(zftest::waitForFile(dir.file("after")), zftest::readFile(dir.file("before")));
}

// In a real terminal: an EXIT whose value is no number ends the tool with
// status 1, and its error line stays readable on the terminal given back.
TEST_F(ZqlWin, AnExitErrorIsReadableAfterTheTerminalIsGivenBack) {
  if (!zftest::Tmux::available()) GTEST_SKIP() << "tmux is not installed";
  zftest::TempDir dir;
  zftest::Tmux tmux(dir);
  std::string program = "HOME='" + home_->path() + "' OMBREL='" + std::string(std::getenv("OMBREL")) + "' SERVERS='" +
                        std::string(std::getenv("SERVERS")) + "' " + zftest::binPath("zql");
  ASSERT_TRUE(tmux.start(zftest::paneCommand(dir, program)));
  tmux.waitFor([](auto const& p) { return zftest::has(p, "═ zql ═"); });
  tmux.run({"send-keys", "-t", "t", "-l", "EXIT \"abc\"; "});
  tmux.keys("F6");
  EXPECT_EQ(zftest::waitForFile(dir.file("status")), "1\n");
  std::vector<std::string> pane = tmux.waitFor([](auto const& p) { return zftest::has(p, "is not a number"); });
  EXPECT_TRUE(zftest::has(pane, "Error EXIT: the value abc is not a number."));
}

}  // namespace
