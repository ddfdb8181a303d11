// The command families in a headless session on a test application: the
// registry and binding tables, a movement that re-marks the block, undo of
// typing in both modes, the block commands and their undo, the file
// commands (soft save, save as, failed stores, new, insert, working
// directory), the desktop commands on an empty desktop, and the help index.
#include <winkit/BlockCmds.h>
#include <winkit/CmdBinding.h>
#include <winkit/Desktop.h>
#include <winkit/DesktopCmds.h>
#include <winkit/EditCmds.h>
#include <winkit/EditView.h>
#include <winkit/FileCmds.h>
#include <winkit/FileText.h>
#include <winkit/HelpCmds.h>
#include <winkit/HelpView.h>
#include <winkit/PosCmds.h>
#include <winkit/ScrollMenu.h>
#include <winkit/SysCmds.h>
#include <winkit/WinApp.h>

#include <zeph/WiTest.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "FaultFs.h"
#include "HeadlessScreen.h"
#include "OwnTmpDir.h"
#include "TestSupport.h"

namespace {

using zftest::giveKeys;
using zftest::TempDir;
// Each line of a text or of the clipboard as a plain string, so that whole texts can be compared
// with one EXPECT_EQ.
typedef std::vector<std::string> Lines;

// A null String or the ScrollMenu::highest() mark both come back as an empty string, so a help
// label that TestApp hides can still be printed and compared without special handling.
std::string str(String const& s) { return s.isNull() || s.isHighest() ? std::string() : std::string(toCharPtr(s)); }

// Reads into a PATH_MAX buffer; if getcwd fails (for example when the path is longer than the
// buffer), the result is an empty string rather than an error.
std::string cwd() {
  char buf[PATH_MAX];
  return ::getcwd(buf, sizeof buf) ? buf : "";
}

// A frame whose file hooks open an editable view and insert a file into the
// current one; one command's "disp" label can be hidden.
class TestApp : public WinApp {
public:
  // The name passed to WinApp is the application's own; SetUp registers "wincmdtests-1.0" under
  // the same stem before any TestApp is built.
  TestApp() : WinApp(String("wincmdtests")) {}
  // Every call adds a new EditableView. The fixture's open() relies on that view becoming the
  // desktop's current editable view right after this call.
  void openFile(String const& name) override { addView(new EditableView(name), nullptr, -1, -1, -1, -1); }
  // Inserts into whatever view is current, so the tests open a view before they run FileLoad with
  // files to choose.
  void loadFile(String const& name) override { getDesktop()->getCurrEdView()->insertFile(name); }
  // For the one command named in `hidden`, this returns the highest mark in place of a label. The
  // help index test uses that to check that a missing label is listed under the command's name and
  // does not end the list.
  String getHlpLabel(String const& name) override {
    if (str(name) == hidden) return ScrollMenu::highest();
    return WinApp::getHlpLabel(name);
  }
  // Compared with each command name that getHlpLabel is asked about. The help index test sets it
  // to "BlockCopy".
  std::string hidden;
};

// Each test runs in its own temporary directory, with a new TestApp and a bell count that starts
// from zero.
class Families : public ::testing::Test {
public:
  // The order matters. The process moves into the temporary directory before the app is built, so
  // the app's working directory is that directory, which the working-directory test checks. The
  // tab size is set before any file is read, so a tab laid out after "a" fills columns 1 to 3. The
  // bell baseline is taken last, so bells rung while the app is being built are not counted.
  void SetUp() override {
    zftest::startUpOnce("wincmdtests-1.0");
    zftest::headlessOnce();
    home_ = cwd();
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    Text::tabSize(4);
    FileText::setPreserveDir(String(dir.path().c_str()));
    app = std::make_unique<TestApp>();
    bells_ = WiTestBells();
  }
  // Clears any scripted keys left unread, then destroys the app while the preserve directory and
  // the temporary working directory still exist; only after that does the process return home.
  void TearDown() override {
    WiTestKeys("");
    app.reset();
    FileText::setPreserveDir(String());
    EXPECT_EQ(::chdir(home_.c_str()), 0);
  }
  // Runs a command's singleton instance against the app, as a key press would. The key is passed
  // through to the command: EditInsChar types it, and most other commands ignore it.
  template <class C>
  void run(unsigned char key = 0) {
    C::instance.execute(key, app.get());
  }
  // WiTestBells counts for the whole process, so only the difference from the SetUp baseline
  // belongs to the current test.
  int bells() const { return WiTestBells() - bells_; }
  // Insert mode on or off in the current view.
  void insertMode(EditableView const& v, bool on) {
    // ChgInsMode flips the mode, so it runs only when the view's current mode differs from the one
    // wanted.
    if (v.inInsMode() != on) run<ChgInsMode>();
  }
  // Opens a file holding `content` as the current editable view.
  EditableView* open(std::string const& content, std::string const& name = "f.txt") {
    // dir.write returns the file's full path, so the view's label is that full path. The returned
    // view is the one openFile has just made current.
    app->openFile(String(dir.write(name, content).c_str()));
    return app->getDesktop()->getCurrEdView();
  }
  // Walks the view's text from its first line until the cursor is no longer valid. An empty text
  // therefore yields no lines, not one empty line.
  static Lines lines(View& v) {
    Lines out;
    TextCursor c(v.getText());
    for (c.goToFirst(); c.valid(); ++c) out.push_back(str(c.value()));
    return out;
  }
  // WinApp::clipboard is static and shared by every view and every test, so block tests empty it
  // and fill it before they use it.
  static Lines clip() {
    Lines out;
    StringListCursor c(*WinApp::clipboard);
    for (c.goToFirst(); c.valid(); ++c) out.push_back(str(c.value()));
    return out;
  }
  // Closes the current view, changed or not.
  void close() {
    // easyExit(true) is set before FileClose runs, so closing goes ahead whether or not the text
    // was changed.
    app->getDesktop()->getCurrView()->easyExit(true);
    run<FileClose>();
  }
  // Any recorded WiTest call that contains the text counts as a match. Tests call WiTestClearCalls
  // first, so that calls from earlier steps cannot match.
  bool called(std::string const& text) const {
    for (std::string const& c : zftest::wiCalls())
      if (c.find(text) != std::string::npos) return true;
    return false;
  }

  // The temporary directory, which is also the working directory for the whole test; files written
  // here can be opened by their bare names.
  TempDir dir;
  // Built in SetUp after the chdir and destroyed in TearDown before it.
  std::unique_ptr<TestApp> app;
  // The working directory before SetUp, which TearDown returns to.
  std::string home_;
  int bells_ = 0;
};

// One command as its family table registers it: name, registry id, event code, and the key it is
// expected to carry.
struct Registered {
  char const* name;
  long id;
  long event;
  // When key is 0, the command has no key, and its event is its id with bit 0x8000 set.
  long key;  // 0: none
};

// Stringizes the class name, so the name the registry holds is compared with the class's own
// spelling.
#define REG(C, key) \
  { #C, C::cmdId, C::eventId, key }

// Within each family, ids must rise in table order. Each id must map back to its name and to a
// command that reports the same id. In all there are 68 commands, and the registry must name ids 0
// to 67 and nothing further.
TEST(FamiliesRegistry, EveryCommandUnderItsNameInTableOrderWithItsKey) {
  std::vector<std::vector<Registered>> families = {
      {REG(PosCursDown, 0x87), REG(PosCursUp, 0x85), REG(PosCursLeft, 0x86), REG(PosPageUp, 0x89),
       REG(PosPageDown, 0x8B), REG(PosCursRight, 0x88), REG(PosWordRight, 0x9B88), REG(PosWordLeft, 0x9B86),
       REG(PosBegOfLine, 0x9A86), REG(PosEndOfLine, 0x9A88), REG(PosBegOfFile, 0x9A89), REG(PosEndOfFile, 0x9A8B),
       REG(PosBegOfScr, 0x9A85), REG(PosMidOfScr, 0x9A6D), REG(PosEndOfScr, 0x9A87)},
      {REG(EditInsChar, 0x8F), REG(EditInsAsciiChar, 0x9B23), REG(EditDelChar, 0x90), REG(EditDelLine, 0x9A64),
       REG(EditDelWord, 0x9A77), REG(EditDelEndOfLine, 0x9A65), REG(EditBackSpace, 0x8D), REG(EditEnter, 0x84),
       REG(EditAddNewLine, 0x9A6F), REG(EditInsNewLine, 0x9A4F), REG(EditJoinLines, 0x9A6A), REG(EditTab, 0x92),
       REG(EditBackTab, 0x9A8D), REG(ChgInsMode, 0x8F), REG(ChgCtrolMode, 0x9A6C)},
      {REG(BlockBegin, 0x9A9A), REG(BlockEndMode, 0x81), REG(BlockCopy, 0x9A8F), REG(BlockCut, 0x9A90),
       REG(BlockPaste, 0x9A84), REG(BlockDelete, 0x9A44), REG(BlockClear, 0x9A20)},
      {REG(FileNew, 0x9A6E), REG(FileOpen, 0x96), REG(FileLoad, 0x96), REG(FileReload, 0x9A96),
       REG(FileHardSave, 0x9A93), REG(FileSoftSave, 0x93), REG(FileSaveAs, 0x9A73), REG(FileInsert, 0x9A69),
       REG(FileSaveAll, 0x9A61), REG(FileClose, 0x82), REG(FileCloseAll, 0x9A82), REG(FileChgWorkDir, 0x9A63)},
      {REG(ViewZoom, 0x83), REG(ViewMove, 0x9B4D), REG(ViewSize, 0x9B5A), REG(DsktMosaic, 0x9B6D),
       REG(DsktCascade, 0x9B63), REG(DsktNext, 0x9B6E), REG(DsktPrev, 0x9B70), REG(DsktSelect, 0x9B6C)},
      {REG(HelpIndex, 0), REG(HelpHelp, 0), REG(HelpOnCmd, 0x9A94), REG(XRefNext, 0x92), REG(XRefPrev, 0x9A92),
       REG(XRefGo, 0x84)},
      {REG(SysCalculator, 0), REG(SysPrintScreen, 0), REG(SysCharSet, 0), REG(SysGotoShell, 0x9A7A),
       REG(SysDsktRefresh, 0x9A52)},
  };
  // Counts every command across the families, so that a family added or dropped changes the total.
  size_t total = 0;
  for (auto const& family : families) {
    // Starts at -1, so the first command of each family, whose id is at least 0, passes the
    // rising-id check.
    long previous = -1;
    for (Registered const& r : family) {
      ASSERT_GE(r.id, 0) << r.name;
      EXPECT_GT(r.id, previous) << r.name << " registers after the one before it in its table";
      previous = r.id;
      EXPECT_EQ(str(WinCmd::getName(r.id)), r.name);
      ASSERT_NE(WinCmd::getCmd(r.id), nullptr) << r.name;
      EXPECT_EQ(WinCmd::getCmd(r.id)->id(), r.id) << r.name;
      // A command without a key has an event built from its id: an id of 3 gives 0x8003. A command
      // with a key has the key itself as its event.
      EXPECT_EQ(r.event, r.key ? r.key : (r.id | 0x8000)) << r.name;
      ++total;
    }
  }
  EXPECT_EQ(total, 68u);
  // Counts names from id 0 up to the first null name, with a cap at 255. A gap in the ids, or a
  // 69th command, would make this differ from 68.
  long named = 0;
  while (named < 255 && !WinCmd::getName(named).isNull()) ++named;
  EXPECT_EQ(named, 68) << "the registry holds the families' commands and no others";
}

// Later bind calls replace earlier ones for the same key. 0x8F ends on ChgInsMode rather than
// EditInsChar, and 0x96 ends on FileLoad rather than FileOpen. Because the help commands are never
// bound here, 0x92 and 0x84 stay on EditTab and EditEnter.
TEST(FamiliesRegistry, BindingFunctionsAndTheKeysALaterBindingReplaces) {
  CmdBinding b;
  bindPosCmds(&b);
  bindEditCmds(&b);
  bindBlockCmds(&b);
  bindFileCmds(&b);
  bindDesktopCmds(&b);
  bindSysCmds(&b);
  struct {
    long key;
    long id;
  } const cases[] = {
      {0x87, PosCursDown::cmdId},
      {0x9A6D, PosMidOfScr::cmdId},
      {138, PosBegOfLine::cmdId},  // Home
      {140, PosEndOfLine::cmdId},  // End
      {'a', EditInsChar::cmdId},
      {' ', EditInsChar::cmdId},
      {'~', EditInsChar::cmdId},
      {0xE9, EditInsChar::cmdId},
      {0xA0, EditInsChar::cmdId},
      {0xA1, EditInsChar::cmdId},
      {0xFF, EditInsChar::cmdId},  // the last of the set: ÿ
      {0x8F, ChgInsMode::cmdId},
      {0x9A, -1},
      {0x1F, -1},
      {0x9A9A, BlockBegin::cmdId},
      {0x9A20, BlockClear::cmdId},
      {0x96, FileLoad::cmdId},
      {0x9A82, -1},
      {0x82, FileClose::cmdId},
      {0x9B6C, DsktSelect::cmdId},
      {0x8000 | SysCalculator::cmdId, SysCalculator::cmdId},
      {0x9A52, SysDsktRefresh::cmdId},
      {0x92, EditTab::cmdId},
      {0x84, EditEnter::cmdId},
  };
  // getCmdId returns -1 for an unbound key: here the bare 0x9A prefix, the control byte 0x1F and
  // 0x9A82. Failures print the key in hex.
  for (auto const& c : cases) EXPECT_EQ(b.getCmdId(c.key), c.id) << std::hex << c.key;
}

TEST_F(Families, MovementKeepsTheAnchorAndReMarksTheBlock) {
  EditableView* v = open("alpha\nbeta\n\ngamma\n");
  v->goCursor(0, 2, false);
  run<BlockBegin>();
  ASSERT_TRUE(v->hasBlock());
  run<PosCursDown>();
  ASSERT_TRUE(v->hasBlock()) << "the block stays marked";
  EXPECT_EQ(v->getBlock().line(), 0);
  EXPECT_EQ(v->getBlock().column(), 2);
  EXPECT_EQ(v->getRow(), 1);
  StringList region;
  ASSERT_TRUE(v->getRegion(region, v->getBlock()));
  EXPECT_EQ(str(region.first()), "pha") << "the region reaches the new cursor";
  EXPECT_EQ(str(region.last()), "be");
  run<BlockEndMode>();
  EXPECT_FALSE(v->hasBlock());

  // Each entry gives a start position, a member pointer to one instantiation of run<C>, and where
  // the cursor must end up. The table lets many commands share one loop.
  struct {
    long line, col;
    void (Families::*cmd)(unsigned char);
    long toLine, toCol;
  } const moves[] = {
      {1, 2, &Families::run<PosEndOfLine>, 1, 4}, {2, 0, &Families::run<PosEndOfLine>, 2, 0},
      {1, 2, &Families::run<PosBegOfLine>, 1, 0}, {1, 0, &Families::run<PosBegOfLine>, 1, 0},
      {2, 0, &Families::run<PosBegOfFile>, 0, 0}, {0, 3, &Families::run<PosEndOfFile>, 3, 0},
      {0, 0, &Families::run<PosWordRight>, 1, 0}, {1, 3, &Families::run<PosCursRight>, 1, 4},
  };
  for (auto const& m : moves) {
    v->goCursor(m.line, m.col, false);
    (this->*m.cmd)(0);
    EXPECT_EQ(v->getRow(), m.toLine) << m.line << "," << m.col;
    EXPECT_EQ(v->getCol(), m.toCol) << m.line << "," << m.col;
  }
  // Undo puts the cursor back where the last movement started.
  v->goCursor(1, 1, false);
  // _undo on the singleton undoes that command's most recent run, which here is the move from
  // (1,1).
  run<PosCursDown>();
  PosCursDown::instance._undo();
  EXPECT_EQ(v->getRow(), 1);
  EXPECT_EQ(v->getCol(), 1);
}

// Each case gives a text, a cursor position, a mode and the lines expected after typing 'x'.
// Typing past the end of a line pads with blanks: "ab" with 'x' at column 4 gives "ab  x". Row 2
// of a one-line text gets a new empty line first. In overtype mode, 'x' at column 1 of "a\tb"
// replaces one fill byte of the tab's cell. Undo must restore both the lines and the cursor.
TEST_F(Families, UndoOfTypingInBothModes) {
  struct {
    char const* content;
    long line, col;
    bool insert;
    Lines typed;
  } const cases[] = {
      {"abc\n", 0, 1, true, {"axbc"}}, {"abc\n", 0, 1, false, {"axc"}},        {"abc\n", 0, 3, false, {"abcx"}},
      {"ab\n", 0, 4, true, {"ab  x"}}, {"ab\n", 2, 1, true, {"ab", "", " x"}}, {"", 0, 0, true, {"x"}},
      {"", 1, 2, false, {"", "  x"}},  {"a\tb\n", 0, 1, false, {"ax\x1f\tb"}},
  };
  // Every case closes its view and reopens f.txt, rewritten with that case's content, so no case
  // sees another's edits.
  for (auto const& c : cases) {
    EditableView* v = open(c.content);
    Lines before = lines(*v);
    insertMode(*v, c.insert);
    ASSERT_EQ(v->inInsMode(), c.insert);
    v->goCursor(c.line, c.col, false);
    run<EditInsChar>('x');
    EXPECT_EQ(lines(*v), c.typed) << c.content << " at " << c.line << "," << c.col;
    EditInsChar::instance._undo();
    EXPECT_EQ(lines(*v), before) << c.content << " at " << c.line << "," << c.col << (c.insert ? " ins" : " ovr");
    EXPECT_EQ(v->getRow(), c.line);
    EXPECT_EQ(v->getCol(), c.col);
    close();
  }
}

TEST_F(Families, DeletionsAndNewLinesUndo) {
  struct {
    long line, col;
    void (Families::*cmd)(unsigned char);
    WinCmd* instance;
    Lines done;
  } const cases[] = {
      {0, 1, &Families::run<EditDelChar>, &EditDelChar::instance, {"ac", "de"}},
      {0, 3, &Families::run<EditDelChar>, &EditDelChar::instance, {"abcde"}},
      {1, 1, &Families::run<EditBackSpace>, &EditBackSpace::instance, {"abc", "e"}},
      {1, 0, &Families::run<EditBackSpace>, &EditBackSpace::instance, {"abcde"}},
      {0, 1, &Families::run<EditDelLine>, &EditDelLine::instance, {"de"}},
      {0, 1, &Families::run<EditDelEndOfLine>, &EditDelEndOfLine::instance, {"a", "de"}},
      {0, 1, &Families::run<EditEnter>, &EditEnter::instance, {"a", "bc", "de"}},
      {0, 1, &Families::run<EditAddNewLine>, &EditAddNewLine::instance, {"abc", "", "de"}},
      {0, 1, &Families::run<EditJoinLines>, &EditJoinLines::instance, {"abcde"}},
      {0, 1, &Families::run<EditInsNewLine>, &EditInsNewLine::instance, {"", "abc", "de"}},
      {1, 1, &Families::run<EditDelWord>, &EditDelWord::instance, {"abc", "d"}},
  };
  for (auto const& c : cases) {
    EditableView* v = open("abc\nde\n");
    v->goCursor(c.line, c.col, false);
    (this->*c.cmd)(0);
    EXPECT_EQ(lines(*v), c.done) << c.line << "," << c.col;
    // _undo belongs to ViewCmd, so each listed command's WinCmd instance is cast down to reach it.
    // Every command in the table is expected to be a ViewCmd.
    dynamic_cast<ViewCmd*>(c.instance)->_undo();
    EXPECT_EQ(lines(*v), (Lines{"abc", "de"})) << c.line << "," << c.col;
    EXPECT_EQ(v->getRow(), c.line);
    EXPECT_EQ(v->getCol(), c.col);
    close();
  }
}

TEST_F(Families, DeletedTabsAndFillBytesComeBackWithTheirCell) {
  // With tab size 4, a tab after "a" covers columns 1 to 3 and is stored as two 0x1F fill bytes
  // followed by the tab.
  Lines const text{"a\x1f\x1f\tb"};  // "a\tb" laid out with tab size 4
  struct {
    long col;
    void (Families::*cmd)(unsigned char);
    WinCmd* instance;
    Lines done;
  } const cases[] = {
      {1, &Families::run<EditDelChar>, &EditDelChar::instance, {"ab"}},
      {3, &Families::run<EditDelChar>, &EditDelChar::instance, {"a  b"}},
      {4, &Families::run<EditBackSpace>, &EditBackSpace::instance, {"a  b"}},
  };
  // Each case opens a file with its own name: t0.txt, t1.txt, t2.txt.
  int n = 0;
  // Delete at column 1 removes the whole tab cell, leaving "ab". Deleting at the tab byte (column
  // 3), or Backspace from column 4, removes one column; the two that remain become blanks, giving
  // "a  b". Undo must bring back the exact bytes.
  for (auto const& c : cases) {
    EditableView* v = open("a\tb\n", "t" + std::to_string(n++) + ".txt");
    ASSERT_EQ(lines(*v), text);
    v->goCursor(0, c.col, false);
    (this->*c.cmd)(0);
    EXPECT_EQ(lines(*v), c.done) << c.col;
    dynamic_cast<ViewCmd*>(c.instance)->_undo();
    EXPECT_EQ(lines(*v), text) << c.col;
    EXPECT_EQ(v->getCol(), c.col);
    close();
  }
}

// In overtype mode Tab moves the cursor a tab's width over the text and
// changes nothing; undo moves it back the same width.
TEST_F(Families, TabInOvertypeModeAndItsUndoMoveATabsWidth) {
  // With tab size 4, each Tab moves the cursor four columns, from 1 to 5 and then to 9. One undo
  // reverses only the second Tab, so the cursor returns to column 5.
  EditableView* v = open("abcdefghij\n");
  insertMode(*v, false);
  ASSERT_FALSE(v->inInsMode());
  v->goCursor(0, 1, false);
  run<EditTab>();
  EXPECT_EQ(lines(*v), Lines{"abcdefghij"});
  EXPECT_EQ(v->getCol(), 5);
  run<EditTab>();
  EXPECT_EQ(v->getCol(), 9);
  EditTab::instance._undo();
  EXPECT_EQ(v->getRow(), 0);
  EXPECT_EQ(v->getCol(), 5);
  EXPECT_EQ(lines(*v), Lines{"abcdefghij"});
  close();
}

// In insert mode a Tab inserts up to the next tab stop; its undo takes the
// tab out again and puts the cursor back, also before a later line.
TEST_F(Families, TabInInsertModeAndItsUndoLeaveTheLineAsItWas) {
  // From column 2, the next tab stop is 4, so the cell is one fill byte at column 2 and the tab at
  // column 3, and the cursor ends on column 4.
  EditableView* v = open("abcdefghij\nxy\n");
  insertMode(*v, true);
  v->goCursor(0, 2, false);
  run<EditTab>();
  EXPECT_EQ(lines(*v), (Lines{"ab\x1F\tcdefghij", "xy"}));  // fill, then the tab
  EXPECT_EQ(v->getCol(), 4);
  EditTab::instance._undo();
  EXPECT_EQ(lines(*v), (Lines{"abcdefghij", "xy"}));
  EXPECT_EQ(v->getRow(), 0);
  EXPECT_EQ(v->getCol(), 2);
  close();
}

// A line opened above takes the cursor, indented as the line it was opened
// from, so what is typed next goes on it.
TEST_F(Families, AnOpenedLineTakesTheCursorAndWhatIsTypedNext) {
  // The line "  abc" is indented by two blanks, so the line opened above it takes the cursor at
  // row 0, column 2, not at the old column 4.
  EditableView* v = open("  abc\nde\n");
  insertMode(*v, true);
  v->goCursor(0, 4, false);
  run<EditInsNewLine>();
  EXPECT_EQ(v->getRow(), 0);
  EXPECT_EQ(v->getCol(), 2);
  run<EditInsChar>('x');
  EXPECT_EQ(lines(*v), (Lines{"  x", "  abc", "de"}));
  close();
}

// The block runs from (0,1) to (2,2) of "one", "two", "three", so copying it gives "ne", "two",
// "th". Cut removes it and leaves the cursor at the start, (0,1), with "oree". When the block is
// marked backwards, from (2,2) back to (0,1), the expected block also includes the character at
// column 2, giving "thr" and "oee". Clear blanks the block and keeps the lines.
TEST_F(Families, BlockCommandsAndTheirUndo) {
  Lines const text{"one", "two", "three"};
  struct {
    void (Families::*cmd)(unsigned char);
    WinCmd* instance;
    Lines done;
    Lines clipboard;
    long row, col;
    bool backwards = false;  // the block marked from its end
  } const cases[] = {
      {&Families::run<BlockCopy>, &BlockCopy::instance, text, {"ne", "two", "th"}, 2, 2},
      {&Families::run<BlockCut>, &BlockCut::instance, {"oree"}, {"ne", "two", "th"}, 0, 1},
      {&Families::run<BlockCut>, &BlockCut::instance, {"oee"}, {"ne", "two", "thr"}, 0, 1, true},
      {&Families::run<BlockDelete>, &BlockDelete::instance, {"oree"}, {"old"}, 0, 1},
      {&Families::run<BlockClear>, &BlockClear::instance, {"o", "", "  ree"}, {"old"}, 0, 1},
  };
  // Before each case the clipboard holds only "old", so each case can check that Delete and Clear
  // leave it alone and that undo puts it back.
  for (auto const& c : cases) {
    EditableView* v = open("one\ntwo\nthree\n");
    WinApp::clipboard->delAll();
    WinApp::clipboard->add(String("old"));
    v->goCursor(c.backwards ? 2 : 0, c.backwards ? 2 : 1, false);
    run<BlockBegin>();
    v->goCursor(c.backwards ? 0 : 2, c.backwards ? 1 : 2, false);
    (this->*c.cmd)(0);
    EXPECT_EQ(lines(*v), c.done);
    EXPECT_EQ(clip(), c.clipboard);
    EXPECT_FALSE(v->hasBlock()) << "the mark is gone";
    EXPECT_EQ(v->getRow(), c.row);
    EXPECT_EQ(v->getCol(), c.col);
    dynamic_cast<ViewCmd*>(c.instance)->_undo();
    EXPECT_EQ(lines(*v), text) << "undo gives the text back";
    EXPECT_EQ(clip(), Lines{"old"}) << "undo gives the clipboard back";
    close();
  }

  // Paste inserts the clipboard and undo takes it out again.
  EditableView* v = open("one\ntwo\nthree\n");
  // Two clipboard lines pasted at (1,1) split "two": "t" is followed by "ne", and "tw" ends on the
  // rest, "wo".
  WinApp::clipboard->delAll();
  WinApp::clipboard->add(String("ne"));
  WinApp::clipboard->add(String("tw"));
  v->goCursor(1, 1, false);
  run<BlockPaste>();
  EXPECT_EQ(lines(*v), (Lines{"one", "tne", "twwo", "three"}));
  BlockPaste::instance._undo();
  EXPECT_EQ(lines(*v), text);

  // A clipboard of whole lines ends on an empty line: undo takes the line
  // breaks out with the text.
  for (long col : {0L, 1L}) {
    // A clipboard that ends on an empty line holds whole lines. Pasted at column 0, it inserts
    // "ne" as a line of its own. Pasted at column 1, it splits "two" into "tne" and "wo".
    WinApp::clipboard->delAll();
    WinApp::clipboard->add(String("ne"));
    WinApp::clipboard->add(String(""));
    v->goCursor(1, col, false);
    run<BlockPaste>();
    EXPECT_EQ(lines(*v), (col == 0 ? Lines{"one", "ne", "two", "three"} : Lines{"one", "tne", "wo", "three"}));
    BlockPaste::instance._undo();
    EXPECT_EQ(lines(*v), text) << "paste at column " << col;
  }

  // Paste with an empty clipboard changes nothing and leaves the block marked.
  WinApp::clipboard->delAll();
  // The block marked here must survive a paste from the empty clipboard.
  v->goCursor(0, 0, false);
  run<BlockBegin>();
  v->goCursor(1, 0, false);
  run<BlockPaste>();
  EXPECT_EQ(lines(*v), text);
  EXPECT_TRUE(v->hasBlock());
  EXPECT_EQ(v->getBlock().line(), 0);
  run<BlockEndMode>();

  // Without a block the block commands do nothing.
  WinApp::clipboard->add(String("kept"));
  // The view has no block here, since BlockEndMode just ended the mark; the clipboard must still
  // read "kept" afterwards.
  run<BlockCut>();
  run<BlockDelete>();
  EXPECT_EQ(lines(*v), text);
  EXPECT_EQ(clip(), Lines{"kept"});
}

TEST_F(Families, SoftSaveOfAnUnchangedTextWritesNothing) {
  EditableView* v = open("one\n");
  std::string path = dir.file("f.txt");
  {
    // FaultFs counts writes to the path only while it is in scope, so the soft save of an
    // unchanged text must count zero, and the hard save more than zero.
    zftest::FaultFs fs;
    run<FileSoftSave>();
    EXPECT_EQ(fs.writes(path), 0);
    run<FileHardSave>();
    EXPECT_GT(fs.writes(path), 0) << "a hard save writes all the same";
  }
  v->goCursor(0, 0, false);
  run<EditInsChar>('x');
  ASSERT_TRUE(v->isTextMod());
  run<FileSoftSave>();
  EXPECT_FALSE(v->isTextMod());
  EXPECT_EQ(zftest::readFile(path), "xone\n");
}

// Each case types 'x', so the text is changed, then makes the first write to f.txt fail with the
// given errno. The error box is answered by the queued "enter", and its text is found among the
// recorded calls.
TEST_F(Families, AFailedStoreIsReportedAndTheTextStaysModified) {
  struct {
    int err;
    char const* text;  // of the box
  } const cases[] = {{ENOSPC, "could not be written"}, {EACCES, "may not write"}};
  for (auto const& c : cases) {
    EditableView* v = open("one\n");
    v->goCursor(0, 0, false);
    run<EditInsChar>('x');
    WiTestClearCalls();
    giveKeys("enter");
    {
      zftest::FaultFs fs;
      fs.failWrite(1, c.err, "f.txt");
      run<FileHardSave>();
    }
    EXPECT_TRUE(called(c.text)) << c.text;
    EXPECT_TRUE(v->isTextMod());
    EXPECT_EQ(zftest::readFile(dir.file("f.txt")), "one\n");
    close();
  }
}

// A file with a second link is written in place after a whole copy is
// made beside it; when that write fails, from the save command or from the
// question on leaving, the copy stays and the status line says where.
TEST_F(Families, AFailedWriteInPlaceNamesTheCopyInTheStatusLine) {
  // The file system is watched from before the file is opened: the view
  // holds the file open while it edits it.
  auto watched = std::make_unique<zftest::FaultFs>();
  // A second name for f.txt is what makes the save write in place after making a whole copy.
  EditableView* v = open("one\n");
  ASSERT_EQ(::link(dir.file("f.txt").c_str(), dir.file("g.txt").c_str()), 0);
  v->goCursor(0, 0, false);
  run<EditInsChar>('x');
  WiTestClearCalls();
  giveKeys("enter");
  {
    zftest::FaultFs& fs = *watched;
    // This is the path the test takes: the copy is written and the file is not.
    fs.failWrite(2, EIO, "f.txt");  // the copy is written, the file is not
    run<FileHardSave>();
  }
  EXPECT_TRUE(called("could not be written"));
  std::string copy = str(v->edText()->keptCopy());
  // The kept copy's path starts with the full path of "f.txt.new".
  EXPECT_EQ(copy.rfind(dir.file("f.txt.new"), 0), 0u) << copy;
  EXPECT_EQ(zftest::readFile(copy), "xone\n");
  // The status line names the copy relative to the working directory: the directory's path and the
  // slash after it are cut off.
  EXPECT_TRUE(called("The new text is kept whole in " + copy.substr(dir.path().size() + 1)))
      << "named from the working directory";
  EXPECT_TRUE(v->isTextMod());
  EXPECT_EQ(zftest::readFile(dir.file("g.txt")), "one\n");
  // The same when the store comes from the question on leaving.
  WiTestClearCalls();
  // "y" answers the leave question, and "enter" closes the error box that follows.
  giveKeys("\"y\" enter");
  {
    zftest::FaultFs& fs = *watched;
    fs.failWrite(2, EIO, "f.txt");
    EXPECT_FALSE(app->mayLeave()) << "the application stays";
  }
  watched.reset();
  EXPECT_TRUE(called("could not be written"));
  std::string again = str(v->edText()->keptCopy());
  // The second failed store keeps a different copy; the first copy's name is not reused.
  EXPECT_NE(again, copy);
  EXPECT_TRUE(called("The new text is kept whole in " + again.substr(dir.path().size() + 1)));
  // With the watcher gone, a plain hard save succeeds. g.txt shares the file, so it shows the new
  // text.
  EXPECT_EQ(WiTestKeysLeft(), 0);
  run<FileHardSave>();
  EXPECT_EQ(zftest::readFile(dir.file("g.txt")), "xone\n");
  close();
}

// After opening, the label is the full path that dir.write gave. After a successful Save As, the
// label is the name as it was typed, "b.txt".
TEST_F(Families, SaveAsAsksBeforeWritingOverAFile) {
  EditableView* v = open("mine\n", "a.txt");
  std::string other = dir.write("b.txt", "theirs\n");
  giveKeys("\"b.txt\" enter enter");  // No, where the question starts
  run<FileSaveAs>();
  EXPECT_EQ(zftest::readFile(other), "theirs\n");
  EXPECT_EQ(str(v->getLabel(false)), dir.file("a.txt"));
  giveKeys("\"b.txt\" enter \"y\"");  // Yes
  run<FileSaveAs>();
  EXPECT_EQ(zftest::readFile(other), "mine\n");
  EXPECT_EQ(str(v->getLabel(false)), "b.txt");
  giveKeys("\"c.txt\" enter");  // a new file: no question
  run<FileSaveAs>();
  EXPECT_EQ(zftest::readFile(dir.file("c.txt")), "mine\n");
  EXPECT_EQ(WiTestKeysLeft(), 0);
}

// The cursor sits at (1,3) after 'x' was typed at column 2, and it must still be there after the
// reload, even though the text has changed.
TEST_F(Families, ReloadAsksBeforeDroppingChanges) {
  EditableView* v = open("one\ntwo\n");
  v->goCursor(1, 2, false);
  run<EditInsChar>('x');
  dir.write("f.txt", "new\nfile\n");
  giveKeys("enter");  // No, where the question starts
  run<FileReload>();
  EXPECT_EQ(lines(*v), (Lines{"one", "twxo"}));
  EXPECT_TRUE(v->isTextMod());
  giveKeys("\"y\"");  // Yes
  run<FileReload>();
  EXPECT_EQ(lines(*v), (Lines{"new", "file"}));
  EXPECT_EQ(v->getRow(), 1) << "the cursor stays where it was";
  EXPECT_EQ(v->getCol(), 3);
  EXPECT_EQ(WiTestKeysLeft(), 0);
}

// A new text takes a name that no file and no view has, and its save never
// writes over a file of that name.
TEST_F(Families, NewTextIsEmptyEditableAndNamedNoname) {
  // The first new text is named "noname". For the second, "noname" already belongs to a view and
  // "noname1" to a file, so it becomes "noname2".
  run<FileNew>();
  EditableView* v = app->getDesktop()->getCurrEdView();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(str(v->getLabel(false)), "noname");
  EXPECT_EQ(v->sizeOfText(), 0);
  EXPECT_TRUE(v->isTextType(TextEditable));
  EXPECT_FALSE(v->isTextType(TextStream | TextAdmin));

  dir.write("noname1", "theirs\n");
  run<FileNew>();
  EditableView* w = app->getDesktop()->getCurrEdView();
  EXPECT_EQ(str(w->getLabel(false)), "noname2") << "noname is a view's, noname1 a file's";
  run<EditInsChar>('n');
  // A file named noname2 appears before the first save, so the save must refuse it and the text
  // stays changed. Once that file is gone, the save writes "n\n".
  dir.write("noname2", "appeared meanwhile\n");
  giveKeys("enter");  // the box that says it could not be written
  run<FileHardSave>();
  EXPECT_EQ(zftest::readFile(dir.file("noname2")), "appeared meanwhile\n");
  EXPECT_TRUE(w->isTextMod());
  ::unlink(dir.file("noname2").c_str());
  run<FileHardSave>();
  EXPECT_EQ(zftest::readFile(dir.file("noname2")), "n\n");
  EXPECT_EQ(zftest::readFile(dir.file("noname1")), "theirs\n");
  EXPECT_EQ(WiTestKeysLeft(), 0);
}

// Two names chosen at once make two views, and the last one is current. Loading two names into
// c.txt's view replaces its text with both files, and the view is labelled with the last name,
// "b.txt".
TEST_F(Families, OpenAndLoadTwoChosenFiles) {
  dir.write("a.txt", "alpha\n");
  dir.write("b.txt", "beta\n");
  giveKeys("\"a.txt b.txt\" enter");
  run<FileOpen>();
  ASSERT_EQ(app->getDesktop()->getViews(), 2) << "one view each, also on an empty desktop";
  EXPECT_EQ(lines(*app->getDesktop()->getCurrView()), Lines{"beta"});
  EditableView* v = open("gamma\n", "c.txt");
  giveKeys("esc");
  run<FileLoad>();
  EXPECT_EQ(lines(*v), Lines{"gamma"}) << "a cancelled load keeps the text";
  giveKeys("\"a.txt b.txt\" enter");
  run<FileLoad>();
  EXPECT_EQ(app->getDesktop()->getViews(), 3);
  Lines loaded = lines(*v);
  EXPECT_NE(std::find(loaded.begin(), loaded.end(), "alpha"), loaded.end()) << "both loaded into the one view";
  EXPECT_NE(std::find(loaded.begin(), loaded.end(), "beta"), loaded.end());
  EXPECT_EQ(std::find(loaded.begin(), loaded.end(), "gamma"), loaded.end()) << "the old text went";
  EXPECT_EQ(str(v->getLabel(false)), "b.txt");
  EXPECT_EQ(WiTestKeysLeft(), 0);
}

// The file is inserted at (1,1), yet its lines are expected whole, before "two"; undo removes them
// both.
TEST_F(Families, InsertFileAndItsUndo) {
  EditableView* v = open("one\ntwo\n");
  dir.write("ins.txt", "x\ny\n");
  v->goCursor(1, 1, false);
  giveKeys("\"ins.txt\" enter");
  run<FileInsert>();
  EXPECT_EQ(lines(*v), (Lines{"one", "x", "y", "two"}));
  FileInsert::instance._undo();
  EXPECT_EQ(lines(*v), (Lines{"one", "two"}));
}

// Each "del" clears one character of the entry field; there are four more presses than the current
// path's length. The new path is then typed, followed by the k155 and enter keys.
TEST_F(Families, ChangingTheWorkingDirectoryMovesTheSelectorsAndUndoReturns) {
  std::string start = cwd();
  ASSERT_EQ(str(app->getWorkingDir()), start);
  dir.write("sub/x", "");
  std::string keys;
  for (size_t i = 0; i < start.size() + 4; ++i) keys += "del ";
  giveKeys((keys + "\"" + start + "/sub\" k155 enter").c_str());
  run<FileChgWorkDir>();
  EXPECT_EQ(cwd(), start + "/sub");
  EXPECT_EQ(str(app->getWorkingDir()), start + "/sub") << "the selectors start there";
  FileChgWorkDir::instance._undo();
  EXPECT_EQ(cwd(), start);
  EXPECT_EQ(str(app->getWorkingDir()), start);
}

// On an empty desktop, every command listed here must ring exactly one bell, even when given the
// key 'a'. No scripted key may be read, and the redraw must ring none.
TEST_F(Families, CommandsThatNeedAViewBeepOnAnEmptyDesktop) {
  struct {
    char const* name;
    void (Families::*cmd)(unsigned char);
  } const cases[] = {
      {"ViewZoom", &Families::run<ViewZoom>},       {"ViewMove", &Families::run<ViewMove>},
      {"ViewSize", &Families::run<ViewSize>},       {"DsktMosaic", &Families::run<DsktMosaic>},
      {"DsktCascade", &Families::run<DsktCascade>}, {"DsktNext", &Families::run<DsktNext>},
      {"DsktPrev", &Families::run<DsktPrev>},       {"FileLoad", &Families::run<FileLoad>},
      {"FileClose", &Families::run<FileClose>},     {"FileSoftSave", &Families::run<FileSoftSave>},
      {"FileSaveAs", &Families::run<FileSaveAs>},   {"HelpOnCmd", &Families::run<HelpOnCmd>},
      {"XRefGo", &Families::run<XRefGo>},           {"BlockBegin", &Families::run<BlockBegin>},
      {"PosCursDown", &Families::run<PosCursDown>}, {"EditInsChar", &Families::run<EditInsChar>},
      {"BlockCopy", &Families::run<BlockCopy>},
  };
  ASSERT_EQ(app->getDesktop()->getViews(), 0);
  for (auto const& c : cases) {
    int before = bells();
    (this->*c.cmd)('a');
    EXPECT_EQ(bells(), before + 1) << c.name;
  }
  EXPECT_EQ(WiTestKeysLeft(), 0);
  int before = bells();
  run<SysDsktRefresh>();
  EXPECT_EQ(bells(), before) << "the redraw runs on an empty desktop";
}

// The screen's rows as the program read its last script key.
std::string& shownAtKey() {
  static std::string rows;
  return rows;
}
// Installed with WiTestOnKey. Each key read replaces the saved screen.
void keepScreenAtKey() {
  shownAtKey().clear();
  for (int r = 0; r < WiTestRows(); ++r) shownAtKey() += zftest::screenLine(r) + "\n";
}

// SHELL points at a script that writes "ran" to shell.out, so the file shows the shell service
// really started the user's shell.
TEST_F(Families, SystemCommandsAndTheSelectionRunOnAnEmptyDesktop) {
  std::string shell = dir.write("shell", "#!/bin/sh\necho ran > " + dir.file("shell.out") + "\n");
  ASSERT_EQ(::chmod(shell.c_str(), 0755), 0);
  zftest::ScopedEnv env("SHELL", shell);
  // A service the terminal lacks (here all but the shell) is said in a box,
  // named as the command's menu item, rather than doing nothing.
  struct {
    void (Families::*cmd)(unsigned char);
    char const* call;
    char const* said;
  } const cases[] = {
      {&Families::run<SysCalculator>, "WiService(calculador)", "Calculator: this terminal does not offer it."},
      {&Families::run<SysPrintScreen>, "WiService(_print_scr)", "Print screen: this terminal does not offer it."},
      {&Families::run<SysCharSet>, "WiService(_print_ichset)", "Print character set: this terminal does not offer it."},
      {&Families::run<SysGotoShell>, "WiService(GoToShell)", nullptr},
  };
  for (auto const& c : cases) {
    WiTestClearCalls();
    shownAtKey().clear();
    WiTestOnKey(keepScreenAtKey);
    // Only services that show a box get an "enter" queued to close it. The shell service reads no
    // key.
    if (c.said) giveKeys("enter");
    (this->*c.cmd)(0);
    WiTestOnKey(nullptr);
    EXPECT_TRUE(called(c.call)) << c.call;
    if (c.said) {
      EXPECT_NE(shownAtKey().find(c.said), std::string::npos) << c.call << "\n" << shownAtKey();
    }
  }
  EXPECT_EQ(zftest::readFile(dir.file("shell.out")), "ran\n") << "the shell service ran the user's shell";
  giveKeys("esc");
  run<DsktSelect>();
  EXPECT_EQ(bells(), 0) << "the selection runs on an empty desktop";
}

// Zooming sizes the view to the root window less four rows and two columns. A second zoom must
// restore its original origin, height and width.
TEST_F(Families, ZoomTwiceGivesTheViewItsPlaceBack) {
  EditableView* v = open("one\n");
  long row = v->orgRowPos(), col = v->orgColumn(), h = v->getHeight(), w = v->getWidth();
  run<ViewZoom>();
  EXPECT_EQ(v->getHeight(), Window::rootWindow()->height() - 4);
  EXPECT_EQ(v->getWidth(), Window::rootWindow()->width() - 2);
  run<ViewZoom>();
  EXPECT_EQ(v->orgRowPos(), row);
  EXPECT_EQ(v->orgColumn(), col);
  EXPECT_EQ(v->getHeight(), h);
  EXPECT_EQ(v->getWidth(), w);
}

// BlockCopy has its label hidden. The index must still hold all 68 commands, list BlockCopy under
// its name, and end with the highest mark at index 68.
TEST_F(Families, HelpIndexListsEveryCommandAndOneWithoutALabelUnderItsName) {
  app->hidden = "BlockCopy";
  WiTestClearCalls();
  giveKeys("esc");
  run<HelpIndex>();
  ASSERT_EQ(winkit_cmd::helpIndexSize(), 68) << "a missing label does not end the list";
  EXPECT_TRUE(called("Help index (68)"));
  for (long i = 0; i < 68; ++i) {
    String label = winkit_cmd::helpIndexLabel(i);
    ASSERT_FALSE(label.isHighest()) << i;
    if (i == BlockCopy::cmdId)
      EXPECT_EQ(str(label), "BlockCopy");
    else
      EXPECT_EQ(str(label), str(WinApp::withoutMark(WinApp::wappDispMsg(WinCmd::getName(i))))) << i;
  }
  EXPECT_TRUE(winkit_cmd::helpIndexLabel(68).isHighest());
  EXPECT_EQ(app->getDesktop()->getViews(), 0) << "nothing chosen";
  // Choosing an entry shows that command's help.
  giveKeys("down enter");
  run<HelpIndex>();
  ASSERT_EQ(app->getDesktop()->getViews(), 1);
  View* hv = app->getDesktop()->getCurrView();
  ASSERT_NE(hv->helpView(), nullptr);
  EXPECT_EQ(str(hv->getLabel(false)), str(WinApp::wappDispMsg(WinCmd::getName(1))));
}

// "BlockCopy" fills columns 0 to 8, so column 10 is blank: no word is found, a bell rings, and no
// help view opens. Column 2 falls inside the word, and its help view is labelled "Copy block".
TEST_F(Families, HelpOnTheWordUnderTheCursor) {
  EditableView* v = open("BlockCopy  x\n");
  v->goCursor(0, 10, false);
  int before = bells();
  run<HelpOnCmd>();
  EXPECT_EQ(bells(), before + 1) << "a blank names nothing";
  EXPECT_EQ(app->getDesktop()->getViews(), 1);
  v->goCursor(0, 2, false);
  run<HelpOnCmd>();
  ASSERT_EQ(app->getDesktop()->getViews(), 2);
  View* hv = app->getDesktop()->getCurrView();
  ASSERT_NE(hv->helpView(), nullptr);
  EXPECT_EQ(str(hv->getLabel(false)), "Copy block");
  // Outside a reference, following one does nothing.
  run<XRefGo>();
  EXPECT_EQ(app->getDesktop()->getViews(), 2);
}

// A Tab typed in insert mode where no line was (past the last one, or in
// an empty text) makes the line; its undo takes the line out again.
TEST_F(Families, UndoingATabThatMadeALineTakesTheLineOut) {
  // Each case puts the cursor past the last line, or in an empty text, so the Tab has to make a
  // new line ending in a tab. Undo must then remove that whole line.
  struct Case {
    char const* text;
    long row, col;
    Lines before;
  } const cases[] = {
      {"", 0, 0, Lines{}},
      {"abc\n", 1, 2, Lines{"abc"}},
      {"abc\nde\n", 2, 5, Lines{"abc", "de"}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.text);
    EditableView* v = open(c.text);
    insertMode(*v, true);
    v->goCursor(c.row, c.col, false);
    run<EditTab>();
    ASSERT_EQ(lines(*v).size(), c.before.size() + 1);
    EXPECT_EQ(lines(*v).back().back(), '\t');
    EditTab::instance._undo();
    EXPECT_EQ(lines(*v), c.before);
    EXPECT_EQ(v->getRow(), c.row);
    EXPECT_EQ(v->getCol(), c.col);
    close();
  }
}

// Two lines join, by Delete at the end of the first or Backspace at the
// start of the second, when the joined line holds at most 65,535
// characters; one more, and nothing changes but a bell.
TEST_F(Families, TwoLinesJoinUpToTheLineLimitExactly) {
  // The first line is 40,000 'a's; the second has `total` minus 40,000 'b's. So 25,535 'b's join
  // into exactly 65,535 characters, while 25,536 'b's exceed the limit by one and leave both lines
  // as they were, with one bell.
  struct Case {
    char const* name;
    bool backspace;
    long total;
  } const cases[] = {
      {"Delete, at the limit", false, 65535},
      {"Backspace, at the limit", true, 65535},
      {"Delete, one past it", false, 65536},
      {"Backspace, one past it", true, 65536},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    std::string const first(40000, 'a'), second(size_t(c.total) - first.size(), 'b');
    EditableView* v = open(first + "\n" + second + "\n");
    insertMode(*v, true);
    if (c.backspace)
      v->goCursor(1, 0, false);
    else
      v->goCursor(0, long(first.size()), false);
    int const before = bells();
    if (c.backspace)
      run<EditBackSpace>();
    else
      run<EditDelChar>();
    if (c.total <= 65535) {
      EXPECT_EQ(lines(*v), Lines{first + second});
      EXPECT_EQ(bells(), before);
    } else {
      EXPECT_EQ(lines(*v), (Lines{first, second}));
      EXPECT_EQ(bells(), before + 1);
    }
    close();
  }
}

}  // namespace
