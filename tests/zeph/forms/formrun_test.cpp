// The forms run time's interactive side, headless in this process: forms
// compiled by the built formc, drawn and run with keys from a script, the
// handlers' calls, multi-line fields and their scrolling, display-only
// fields, messages by number and the pop-up menu.
#include <zeph/FormRun.h>
#include <zeph/WiTest.h>

#include <zfound/Date.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "HeadlessScreen.h"
#include "TestSupport.h"

using namespace zftest;

namespace {

// Compiles `source` as <name>.fm in a directory of its own and opens it.
class Compiled {
public:
  // An enumeration's catalogue entry goes to a catalogue directory of the
  // form's own, before those of the build.
  Compiled(std::string const& name, std::string const& source) {
    dir_.write(name + ".fm", source);
    dir_.write("data/english/.keep", "");
    char const* built = std::getenv("DATADIR");
    RunResult r = runProgram(
        {"/bin/sh", "-c", "cd '" + dir_.path() + "' && exec '" + binPath("formc") + "' -b -w " + name + ".fm"}, "",
        {{"DATADIR", dir_.file("data") + ":" + (built ? built : "")}}, 60);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    form = FmOpen(dir_.file(name).c_str(), 2);
    EXPECT_GE(form, 0) << FmOpenError();
  }
  ~Compiled() { FmClose(form); }
  int32_t form = -1;

private:
  TempDir dir_;
};

// The handlers' calls as "b:field:line" / "a:field:line:key".
struct Log {
  std::vector<std::string> calls;
  int32_t refuseField = -1;  // the after handler keeps the cursor there once
  int32_t passField = -1;    // the before handler passes it by
  int32_t endOnField = -1;   // the after handler ends the run with 7 there
};

int32_t logBefore(int32_t form, int32_t field, int32_t line, void* data) {
  auto* log = static_cast<Log*>(data);
  log->calls.push_back("b:" + std::string(FmFieldName(form, field)) + ":" + std::to_string(line));
  return field == log->passField ? -1 : 0;
}

int32_t logAfter(int32_t form, int32_t field, int32_t line, void* data) {
  auto* log = static_cast<Log*>(data);
  log->calls.push_back("a:" + std::string(FmFieldName(form, field)) + ":" + std::to_string(line) + ":" +
                       std::to_string(FmLastKey(form)));
  if (field == log->refuseField) {
    log->refuseField = -1;
    FmErrorNo(form, 1, {FmGet(form, field)});
    return -1;
  }
  return field == log->endOnField ? 7 : 0;
}

std::string const kOrder =
    "Name: ______ Code: ___\n"
    " Item Qty\n"
    "[____ ___]\n"
    "\n"
    "Note: ________\n"
    "%form\n"
    "window full screen;\n"
    "messages M0: \"zero\", M1: \"bad value %s here\";\n"
    "%fields\n"
    "name;\ncode: display only;\nlines: rows 4, display 2;\nitem;\nqty;\nnote;\n";

class FormRun : public ::testing::Test {
protected:
  void SetUp() override {
    startUpOnce("formruntest-1.0");
    headlessOnce(24, 80);
  }
};

TEST_F(FormRun, DrawsTheImageAndTheValues) {
  Compiled c("order", kOrder);
  int32_t f = c.form;
  ASSERT_EQ(FmFieldCount(f), 7);  // five fields, the multi-line field and the control field
  EXPECT_EQ(FmField(f, "ITEM"), 3);
  EXPECT_EQ(FmMultiOf(f, FmField(f, "qty")), FmField(f, "lines"));
  EXPECT_EQ(FmLines(f, FmField(f, "qty")), 4);
  EXPECT_EQ(FmLines(f, FmField(f, "name")), 1);
  EXPECT_STREQ(FmMessageText(f, 1), "bad value %s here");
  EXPECT_STREQ(FmMessageText(f, 2), "");
  FmSet(f, FmField(f, "name"), "Smith");
  FmSet(f, FmField(f, "code"), "ABCDEF");  // cut to the field's 3
  EXPECT_STREQ(FmGet(f, FmField(f, "code")), "ABC");
  FmSetLine(f, FmField(f, "item"), 1, "nut");
  FmSetLine(f, FmField(f, "qty"), 3, "9");  // not shown: the field shows two lines
  EXPECT_EQ(FmSetLine(f, FmField(f, "qty"), 4, "x"), -1);
  ASSERT_EQ(FmDisplay(f), 0);
  EXPECT_EQ(screenLine(0), "Name: Smith  Code: ABC");
  EXPECT_EQ(screenLine(1), " Item Qty");
  EXPECT_EQ(screenLine(2), "");
  EXPECT_EQ(screenLine(3), " nut");
  EXPECT_EQ(screenLine(4), "Note:");
  // Messages go on the row under the image.
  FmErrorNo(f, 1, {"42"});
  EXPECT_EQ(screenLine(5), "bad value 42 here");
  int bells = WiTestBells();
  FmErrorNo(f, 1);  // a conversion without its text prints nothing
  EXPECT_EQ(screenLine(5), "bad value  here");
  EXPECT_EQ(WiTestBells(), bells + 1);
  FmClearMessage(f);
  EXPECT_EQ(screenLine(5), "");
}

// The screen's rows 0 to 5 each time a key is handed out.
std::vector<std::string> formRows;
void recordFormRows() {
  std::string rows;
  for (int r = 0; r < 6 && r < WiTestRows(); ++r) rows += screenLine(r) + "|";
  formRows.push_back(rows);
}

// Cut by a smaller screen and grown back while a field is being edited,
// the form is drawn whole again, the field with what was typed in it.
// A message wider than the window is wrapped at blanks onto the rows
// above the message row; when it goes, the image is there again.
TEST_F(FormRun, AMessageWiderThanTheWindowWraps) {
  Compiled c("order", kOrder);
  int32_t f = c.form;
  ASSERT_EQ(FmDisplay(f), 0);
  std::string const words = "Not a number of at most 6 digits before the point and 2 after it";
  std::string const text = words + ": " + words;  // 130 characters for a window of 80
  FmError(f, text.c_str());
  std::string const first = screenLine(4), second = screenLine(5);
  EXPECT_LE(first.size(), 79u);
  EXPECT_EQ(first + " " + second, text);
  EXPECT_EQ(screenLine(0).rfind("Name:", 0), 0u);
  FmClearMessage(f);
  EXPECT_EQ(screenLine(4), "Note:");
  EXPECT_EQ(screenLine(5), "");
  // A short one after it takes the message row alone.
  FmError(f, text.c_str());
  FmError(f, "short");
  EXPECT_EQ(screenLine(4), "Note:");
  EXPECT_EQ(screenLine(5), "short");
}

// A message longer than a small window's rows hold is shown whole: wrapped
// at the screen's width under the form's window, which stays as it was;
// when it goes, the screen under it is there again, and a short message
// after it takes the window's message row.
TEST_F(FormRun, AMessageLongerThanTheWindowShowsWhole) {
  Compiled c("small", " Date: __/__/____ Code: ____\n%form\n%fields\nd;\nc;\n");
  int32_t f = c.form;
  std::vector<std::string> bare;
  for (int r = 0; r < 24; ++r) bare.push_back(screenLine(r));
  ASSERT_EQ(FmDisplay(f), 0);
  size_t const top = size_t(WiOrgRow(FmWindow(f)));
  ASSERT_EQ(WiHeight(FmWindow(f)), 2);
  std::vector<std::string> form;
  for (int r = 0; r < 24; ++r) form.push_back(screenLine(r));
  ASSERT_NE(form[top].find(" Date: "), std::string::npos) << form[top];
  std::string const words = "Not a number of at most 6 digits before the point and 2 after it";
  std::string const text = words + ": " + words;  // 130 characters for a window of 28
  FmError(f, text.c_str());
  for (size_t r = top - 1; r <= top + 2; ++r) EXPECT_EQ(screenLine(int(r)), form[r]) << r;
  EXPECT_LE(screenLine(int(top) + 3).size(), 79u);
  EXPECT_EQ(screenLine(int(top) + 3) + " " + screenLine(int(top) + 4), text);
  EXPECT_EQ(screenLine(int(top) + 5), form[top + 5]);
  FmClearMessage(f);
  for (int r = 0; r < 24; ++r) EXPECT_EQ(screenLine(r), form[size_t(r)]) << r;
  FmError(f, text.c_str());
  FmError(f, "short");
  std::string row = form[top + 1];
  row.replace(row.find("│") + std::string("│").size(), 5, "short");
  EXPECT_EQ(screenLine(int(top) + 1), row);
  EXPECT_EQ(screenLine(int(top) + 3), form[top + 3]);
  FmError(f, text.c_str());
  FmUnDisplay(f);
  for (int r = 0; r < 24; ++r) EXPECT_EQ(screenLine(r), bare[size_t(r)]) << r;
}

TEST_F(FormRun, AResizeDrawsTheFormAgain) {
  Compiled c("order", kOrder);
  int32_t f = c.form;
  FmSet(f, FmField(f, "code"), "XY");
  formRows.clear();
  WiTestOnKey(recordFormRows);
  giveKeys("\"Jo\" resize:3x12 \"e\" resize:24x80 \"!\" esc");
  EXPECT_EQ(FmRun(f, nullptr, nullptr, nullptr), FM_RUN_END);
  WiTestOnKey(nullptr);
  ASSERT_EQ(formRows.size(), 5u);
  EXPECT_EQ(formRows[3], "Name: Joe    Code: XY| Item Qty|||Note:||") << formRows[3];
  EXPECT_EQ(formRows[4], "Name: Joe!   Code: XY| Item Qty|||Note:||") << formRows[4];
  FmUnDisplay(f);
}

TEST_F(FormRun, MovesThroughFieldsAndLinesWithTheHandlers) {
  Compiled c("order", kOrder);
  int32_t f = c.form;
  Log log;
  // Name, then the lines (code is display-only): two lines, up and down
  // in a column and out of the lines above the first; an empty line ends
  // them; note; past the last field the run starts again at name, where
  // Esc ends it without the after handler.
  giveKeys("\"Al\" tab \"bolt\" tab \"5\" tab \"nut\" tab \"7\" up up down down down enter \"n1\" enter esc");
  EXPECT_EQ(FmRun(f, logBefore, logAfter, &log), FM_RUN_END);
  EXPECT_STREQ(FmGet(f, FmField(f, "name")), "Al");
  EXPECT_STREQ(FmGetLine(f, FmField(f, "item"), 0), "bolt");
  EXPECT_STREQ(FmGetLine(f, FmField(f, "qty"), 0), "5");
  EXPECT_STREQ(FmGetLine(f, FmField(f, "item"), 1), "nut");
  EXPECT_STREQ(FmGetLine(f, FmField(f, "qty"), 1), "7");
  EXPECT_STREQ(FmGet(f, FmField(f, "note")), "n1");
  std::vector<std::string> const want = {
      "b:name:0", "a:name:0:146", "b:item:0", "a:item:0:146", "b:qty:0",  "a:qty:0:146",  "b:item:1", "a:item:1:146",
      "b:qty:1",  "a:qty:1:133",  "b:qty:0",  "a:qty:0:133",  "b:name:0", "a:name:0:135", "b:item:0", "a:item:0:135",
      "b:item:1", "a:item:1:135", "b:item:2", "a:item:2:132", "b:note:0", "a:note:0:132", "b:name:0"};
  EXPECT_EQ(log.calls, want);
}

// Records each field entered ("field:line"); passes line 1 of item.
int passItemLineOne(int32_t form, int32_t field, int32_t line, void* data) {
  static_cast<std::vector<std::string>*>(data)->push_back(std::string(FmFieldName(form, field)) + ":" +
                                                          std::to_string(line));
  return field == FmField(form, "item") && line == 1 ? -1 : 0;
}

// Going up into a line's first column that the program passes by leads on
// backwards: to the last column of the line above.
TEST_F(FormRun, PassingAFirstColumnBackwardsLeadsToTheLineAbove) {
  Compiled c("order", kOrder);
  int32_t f = c.form;
  std::vector<std::string> entered;
  ASSERT_EQ(FmGoTo(f, FmField(f, "item"), 2), 0);
  giveKeys("up esc");
  EXPECT_EQ(FmRun(f, passItemLineOne, nullptr, &entered), FM_RUN_END);
  EXPECT_EQ(entered, (std::vector<std::string>{"item:2", "item:1", "qty:0"}));
}

// A program's values lose their trailing blanks; the columns of a
// multi-line field keep their own display-only mark when the field is
// made enterable again, and the field counts its rows.
TEST_F(FormRun, ValuesAndMarksAProgramSets) {
  Compiled c("marked",
             "[____ ___]\nNote: ____\n%form\nautowrite;\n%fields\nlines: rows 3;\nitem;\nqty: display only;\nnote;\n");
  int32_t f = c.form;
  FmSet(f, FmField(f, "note"), "ab  ");
  EXPECT_STREQ(FmGet(f, FmField(f, "note")), "ab");
  EXPECT_EQ(FmLines(f, FmField(f, "lines")), 3);
  EXPECT_EQ(FmDisplayOnly(f, FmField(f, "lines"), 1), 0);
  EXPECT_EQ(FmIsDisplayOnly(f, FmField(f, "item")), 1);
  FmDisplayOnly(f, FmField(f, "lines"), 0);
  EXPECT_EQ(FmIsDisplayOnly(f, FmField(f, "item")), 0);
  EXPECT_EQ(FmIsDisplayOnly(f, FmField(f, "qty")), 1);
}

TEST_F(FormRun, HandlersKeepPassAndEnd) {
  Compiled c("order", kOrder);
  int32_t f = c.form;
  Log log;
  log.refuseField = FmField(f, "name");
  log.passField = FmField(f, "qty");
  log.endOnField = FmField(f, "note");
  // Name is refused once (its message shows), the qty column is passed by,
  // and leaving note ends the run with the handler's 7.
  giveKeys("\"x\" enter enter \"3\" enter enter \"z\" enter");
  EXPECT_EQ(FmRun(f, logBefore, logAfter, &log), 7);
  std::vector<std::string> const want = {"b:name:0",     "a:name:0:132", "b:name:0",    "a:name:0:132",
                                         "b:item:0",     "a:item:0:132", "b:qty:0",     "b:item:1",
                                         "a:item:1:132", "b:note:0",     "a:note:0:132"};
  EXPECT_EQ(log.calls, want);
  EXPECT_STREQ(FmGetLine(f, FmField(f, "item"), 0), "3");
  EXPECT_STREQ(FmGet(f, FmField(f, "note")), "z");

  // A line beyond the shown ones scrolls the field to it.
  FmSetLine(f, FmField(f, "item"), 2, "L2");
  FmSetLine(f, FmField(f, "item"), 3, "L3");
  EXPECT_EQ(screenLine(2), " 3");
  FmGoTo(f, FmField(f, "item"), 3);
  giveKeys("esc");
  EXPECT_EQ(FmRun(f, nullptr, nullptr, nullptr), FM_RUN_END);
  EXPECT_EQ(screenLine(2), " L2");
  EXPECT_EQ(screenLine(3), " L3");
}

TEST_F(FormRun, DisplayOnlyGoToAndTheAcceptKey) {
  Compiled c("order", kOrder);
  int32_t f = c.form;
  // Code becomes enterable, the lines display-only; a run starts where
  // FmGoTo says and Alt-g accepts.
  EXPECT_EQ(FmDisplayOnly(f, FmField(f, "code"), 0), 1);
  EXPECT_EQ(FmDisplayOnly(f, FmField(f, "lines"), 1), 0);
  EXPECT_EQ(FmIsDisplayOnly(f, FmField(f, "qty")), 1);
  ASSERT_EQ(FmGoTo(f, FmField(f, "code"), 0), 0);
  EXPECT_EQ(FmGoTo(f, FmField(f, "qty"), 9), -1);
  Log log;
  giveKeys("\"C1\" tab \"remark\" k155 \"g\"");
  EXPECT_EQ(FmRun(f, logBefore, logAfter, &log), FM_RUN_ACCEPT);
  EXPECT_STREQ(FmGet(f, FmField(f, "code")), "C1");
  EXPECT_STREQ(FmGet(f, FmField(f, "note")), "remark");
  EXPECT_EQ(log.calls.back(), "a:note:0:" + std::to_string((FM_KEY_ALT << 8) | 'g'));
  // The list key stays on the field.
  log.calls.clear();
  FmDisplayOnly(f, FmField(f, "lines"), 0);
  FmGoTo(f, FmField(f, "name"), 0);
  giveKeys("help esc");
  EXPECT_EQ(FmRun(f, logBefore, logAfter, &log), FM_RUN_END);
  EXPECT_EQ(log.calls, (std::vector<std::string>{"b:name:0", "a:name:0:148", "b:name:0"}));
}

// The cursor starts at the start of a field's text, or where FmCursorAt
// put it for the next field entered (once).
TEST_F(FormRun, TheCursorStartsWhereItIsPut) {
  Compiled c("small", " Old: ______\n New: ______\n%form\nautowrite;\n%fields\nold;\nnew;\n");
  int32_t f = c.form;
  FmSet(f, FmField(f, "old"), "ab");
  FmSet(f, FmField(f, "new"), "cd");
  EXPECT_EQ(FmCursorAt(f, -2), -1);
  ASSERT_EQ(FmCursorAt(f, -1), 0);
  giveKeys("\"x\" enter \"y\" enter");
  EXPECT_EQ(FmRun(f, nullptr, nullptr, nullptr), FM_RUN_ACCEPT);
  EXPECT_STREQ(FmGet(f, FmField(f, "old")), "abx");
  EXPECT_STREQ(FmGet(f, FmField(f, "new")), "ycd");
  FmCursorAt(f, 1);
  giveKeys("\"z\" enter enter");
  EXPECT_EQ(FmRun(f, nullptr, nullptr, nullptr), FM_RUN_ACCEPT);
  EXPECT_STREQ(FmGet(f, FmField(f, "old")), "azbx");
}

// A full field is typed over from the cursor on: a one-character field
// holding a wrong value takes the right one at once. Past the end of a full
// field a character only rings.
TEST_F(FormRun, AFullFieldIsTypedOver) {
  Compiled c("full", " Type: _\n Name: ____\n%form\nautowrite;\n%fields\ntype;\nname;\n");
  int32_t f = c.form;
  FmSet(f, FmField(f, "type"), "C");
  FmSet(f, FmField(f, "name"), "abcd");
  giveKeys("\"N\" enter \"xy\" enter");
  EXPECT_EQ(FmRun(f, nullptr, nullptr, nullptr), FM_RUN_ACCEPT);
  EXPECT_STREQ(FmGet(f, FmField(f, "type")), "N");
  EXPECT_STREQ(FmGet(f, FmField(f, "name")), "xycd");
  EXPECT_NE(screenRow(WiOrgRow(FmWindow(f))).find(" Type: N "), std::string::npos);
  int bells = WiTestBells();
  FmCursorAt(f, -1);
  giveKeys("\"z\" enter enter");
  EXPECT_EQ(FmRun(f, nullptr, nullptr, nullptr), FM_RUN_ACCEPT);
  EXPECT_STREQ(FmGet(f, FmField(f, "type")), "N");
  EXPECT_EQ(WiTestBells(), bells + 1);
}

// What is typed into a field is what FmGet reads, whatever the mark: the
// text of a date, time or number holds the separators, sign and point its
// mark shows, beyond the digits the field keeps.
TEST_F(FormRun, TheValueTypedIsTheValueRead) {
  Compiled c("marks",
             " D1: __/__/____ D2: __/__/__ D3: __/__/___ T1: __:__ T2: __:__:__\n"
             " N1: -___,___.__ N2: ____.__ N3: ______. N4: ___.# F: ______e\n"
             " L: ___? C: ______\n"
             "%form\nautowrite;\n%fields\nd1;\nd2;\nd3;\nt1;\nt2;\nn1;\nn2;\nn3;\nn4;\nf;\nl;\nc;\n");
  int32_t f = c.form;
  struct Case {
    char const* field;
    char const* typed;
  } const cases[] = {
      {"d1", "15/01/2026"}, {"d2", "15/01/26"},    {"d3", "15/01/026"}, {"t1", "12:30"},
      {"t2", "12:30:45"},   {"n1", "-123,456.78"}, {"n2", "1234.56"},   {"n3", "123456"},
      {"n4", "123"},        {"f", "1.5e+03"},      {"l", "true"},       {"c", "abcdef"},
  };
  std::string keys;
  for (Case const& k : cases) keys += std::string("\"") + k.typed + "\" enter ";
  giveKeys(keys.c_str());
  ASSERT_EQ(FmRun(f, nullptr, nullptr, nullptr), FM_RUN_ACCEPT);
  for (Case const& k : cases) EXPECT_STREQ(FmGet(f, FmField(f, k.field)), k.typed) << k.field;
  // A value set by the program is kept whole the same way.
  FmSet(f, FmField(f, "d1"), "28/02/2027");
  EXPECT_STREQ(FmGet(f, FmField(f, "d1")), "28/02/2027");
}

std::string const kChecked =
    " Code: ______. Cost: -___.__ Since: __/__/____                           \n"
    " Kind: _ Ok: ___? Grade: _ Total: ___,___.\n"
    "%form\n"
    "messages BADKIND: \"Kind is A or B\";\n"
    "%fields\n"
    "code: not null;\ncost: >= 0, default 1.5;\nsince: default today;\nkind: in (\"A\", \"B\"), on error "
    "BADKIND;\nok;\ngrade: not in (\"X\");\ntotal;\n";

// The whole screen each time a key is handed out.
std::vector<std::string> screens;
void recordScreen() {
  std::string all;
  for (int r = 0; r < WiTestRows(); ++r) all += screenLine(r) + "\n";
  screens.push_back(all);
}

// Runs form `f` on the key script `keys` with the handlers given, the screen
// recorded at each key (in `screens`, emptied first); FmRun's answer.
int32_t runRecorded(int32_t f, std::string const& keys, FmHandler before = nullptr, FmHandler after = nullptr,
                    void* data = nullptr) {
  screens.clear();
  WiTestOnKey(recordScreen);
  giveKeys(keys.c_str());
  int32_t const r = FmRun(f, before, after, data);
  WiTestOnKey(nullptr);
  return r;
}

// A before handler that shows the message `data` points to (a std::string).
int32_t sayOnEntry(int32_t form, int32_t, int32_t, void* data) {
  FmError(form, static_cast<std::string const*>(data)->c_str());
  return 0;
}

// A time field takes a time of the day in the shape of its mark (hours 0
// to 23, minutes and seconds 00 to 59); any other value keeps the run on
// the field with the reason, as a date that does not exist does.
TEST_F(FormRun, TimeFieldsTakeTimesOfTheDayOnly) {
  Compiled c("times", " At: __:__ Until: __:__:__\n%form\n%fields\nat;\nuntil;\n");
  int32_t f = c.form;
  struct Case {
    char const* field;
    char const* value;
    bool taken;
  } const cases[] = {
      {"at", "25:61", false},       {"at", "99:99", false},       {"at", "24:00", false},
      {"at", "12:60", false},       {"at", "6000", false},        {"at", "12:3", false},
      {"at", "1:02:03", false},     {"at", "23:59", true},        {"at", "7:05", true},
      {"at", "00:00", true},        {"until", "12:60:00", false}, {"until", "12:30:60", false},
      {"until", "24:00:00", false}, {"until", "23:59:59", true},  {"until", "08:00", true},
  };
  for (Case const& k : cases) {
    SCOPED_TRACE(std::string(k.field) + " " + k.value);
    FmSet(f, FmField(f, "at"), "");
    FmSet(f, FmField(f, "until"), "");
    FmSet(f, FmField(f, k.field), k.value);
    FmGoTo(f, FmField(f, k.field), 0);
    EXPECT_EQ(runRecorded(f, "enter esc"), FM_RUN_END);
    ASSERT_GE(screens.size(), 2u);
    EXPECT_EQ(std::string(FmFieldName(f, FmCurrentField(f))) == k.field, !k.taken);
    EXPECT_EQ(screens.back().find("Not a time of the day") != std::string::npos, !k.taken) << screens.back();
  }
}

// F1 in a field shows its "on help" text; a value not in the field's list
// is refused naming the values it takes, the message clear of the field
// (a one-line form has no row for it above the field): the value typed
// stays whole on its row.
TEST_F(FormRun, HelpAndListRefusalsShowClearOfTheField) {
  Compiled c("helped", " Colour: ______\n%form\n%fields\nc: in (\"red\", \"blue\"), on help \"Type red or blue.\";\n");
  int32_t f = c.form;
  FmGoTo(f, FmField(f, "c"), 0);
  EXPECT_EQ(runRecorded(f, "help \"green\" tab esc"), FM_RUN_END);
  ASSERT_GE(screens.size(), 3u);
  EXPECT_NE(screens[1].find("Type red or blue."), std::string::npos) << screens[1];
  std::string const& refused = screens.back();
  EXPECT_NE(refused.find("Not one of the values this field takes: red, blue."), std::string::npos) << refused;
  EXPECT_NE(refused.find(" Colour: green "), std::string::npos) << refused;
}

// A multi-line field may show more rows than the image has: the message row
// is under them, so no message, shown or cleared, blanks one of its lines,
// and a message wrapping onto the rows above it while a line is entered
// covers none of them; the multi-line field after another field or the
// form's first.
TEST_F(FormRun, MessagesGoUnderAMultiLineFieldPastTheImage) {
  for (char const* source : {" Code: ____\n[____ ___]\n%form\n%fields\ncode;\nlines: rows 3;\nitem;\nqty;\n",
                             "[____ ___]\n%form\n%fields\nlines: rows 3;\nitem;\nqty;\n"}) {
    SCOPED_TRACE(source);
    Compiled c("lined", source);
    int32_t f = c.form;
    for (int32_t line = 0; line < 3; ++line)
      FmSetLine(f, FmField(f, "item"), line, std::string(4, char('a' + line)).c_str());
    ASSERT_EQ(FmDisplay(f), 0);
    int const top = WiOrgRow(FmWindow(f));
    // The window's rows, each without its leading blanks.
    auto shown = [top] {
      std::string rows;
      for (int r = top; r < top + 6; ++r) {
        std::string const l = screenLine(r);
        rows += l.substr(std::min(l.size(), l.find_first_not_of(' '))) + "|";
      }
      return rows;
    };
    std::string const form = shown();
    EXPECT_NE(form.find(" aaaa "), std::string::npos) << form;
    EXPECT_NE(form.find(" bbbb "), std::string::npos) << form;
    size_t const last = form.find(" cccc ");
    ASSERT_NE(last, std::string::npos) << form;
    size_t const under = form.find('|', last) + 1;
    FmError(f, "short");
    std::string const withMessage = shown();
    EXPECT_EQ(withMessage.substr(0, under), form.substr(0, under)) << withMessage;
    EXPECT_EQ(withMessage.find("short", under), under + std::string("│").size()) << withMessage;
    FmClearMessage(f);
    EXPECT_EQ(shown(), form);
    // Two rows of message while the last line is entered.
    std::string said = "Not a number";
    FmGoTo(f, FmField(f, "item"), 2);
    screens.clear();
    EXPECT_EQ(runRecorded(f, "\"x\" esc", sayOnEntry, nullptr, &said), FM_RUN_END);
    ASSERT_GE(screens.size(), 2u);
    EXPECT_NE(screens.back().find(" bbbb "), std::string::npos) << screens.back();
    EXPECT_NE(screens.back().find(" xccc "), std::string::npos) << screens.back();
    EXPECT_NE(screens.back().find("\nNot a number\n"), std::string::npos) << screens.back();
    FmUnDisplay(f);
  }
}

// A form file whose line count falls short of its image gets a window whose
// last row, the message row, holds a field: a message of two rows while
// that field is entered goes into a window of its own, the value typed
// staying in sight.
TEST_F(FormRun, AMessageKeepsOffAFieldOnTheMessageRow) {
  TempDir src;
  src.write("short.fm", " Code: ____\n Note: ________\n%form\n%fields\ncode;\nnote;\n");
  RunResult r = runProgram(
      {"/bin/sh", "-c", "cd '" + src.path() + "' && exec '" + binPath("formc") + "' -b -w short.fm"}, "", {}, 60);
  ASSERT_EQ(r.status, 0) << r.err;
  std::string fmo = readFile(src.file("short.fmo"));
  ASSERT_EQ(fmo.substr(38, 2), std::string("\0\2", 2));  // the line count
  fmo[39] = 1;
  int32_t f = FmOpen(src.write("shorter.fmo", fmo).c_str(), 2);
  ASSERT_GE(f, 0) << FmOpenError();
  std::string said = "Not a value here";
  FmGoTo(f, FmField(f, "note"), 0);
  EXPECT_EQ(runRecorded(f, "\"xy\" esc", sayOnEntry, nullptr, &said), FM_RUN_END);
  ASSERT_GE(screens.size(), 2u);
  EXPECT_EQ(WiHeight(FmWindow(f)), 2);
  EXPECT_NE(screens.back().find("│       xy      │\n"), std::string::npos) << screens.back();
  EXPECT_NE(screens.back().find("\nNot a value here\n"), std::string::npos) << screens.back();
  FmClose(f);
}

// A field typed full is not scrolled for the cursor standing after its
// last character: a date and a text as wide as their fields show whole,
// their first characters too, before they are left.
TEST_F(FormRun, AFieldTypedFullShowsItsFirstCharacter) {
  Compiled c("full", " Date: __/__/____ Code: ____\n%form\n%fields\nd;\nc;\n");
  int32_t f = c.form;
  EXPECT_EQ(runRecorded(f, "\"29/02/2024\" tab \"abcd\" esc"), FM_RUN_END);
  // Each key is recorded as it is handed out: the Tab (the 11th key) finds
  // the date whole, the Esc the code whole.
  ASSERT_EQ(screens.size(), 16u);
  EXPECT_NE(screens[10].find(" Date: 29/02/2024 Code:     │"), std::string::npos) << screens[10];
  EXPECT_NE(screens.back().find(" Date: 29/02/2024 Code: abcd│"), std::string::npos) << screens.back();
  EXPECT_STREQ(FmGet(f, FmField(f, "d")), "29/02/2024");
}

TEST_F(FormRun, FieldsStartWithTheirDefaults) {
  Compiled c("checked", kChecked);
  int32_t f = c.form;
  EXPECT_STREQ(FmGet(f, FmField(f, "cost")), "1.50");
  EXPECT_STREQ(FmGet(f, FmField(f, "since")), toCharPtr(Date::today(), Date::Slashes));
  EXPECT_STREQ(FmGet(f, FmField(f, "code")), "");
  // A date mark with room for two digits of the year starts with today's
  // date in that form, not with the four-digit text cut to the mark.
  Compiled shortYear("shortyr", " Started: __/__/__\n%form\nautowrite;\n%fields\nstarted: default today;\n");
  EXPECT_STREQ(FmGet(shortYear.form, FmField(shortYear.form, "started")),
               toCharPtr(Date::today(), Date::Slashes | Date::TwoDigitYear));
}

// A value the field cannot hold keeps the cursor on the field with the
// reason (or the field's own error text), and the program's after-field
// handler is not called for it; accepting the form goes to the first
// field whose value cannot stay.
TEST_F(FormRun, ValuesAreCheckedAsTheFieldsSay) {
  Compiled c("checked", kChecked);
  int32_t f = c.form;
  struct Case {
    char const* field;  // where the run starts
    char const* value;  // given to it
    char const* keys;
    char const* stays;  // the field the run stays on
    char const* shown;  // the message
  } const cases[] = {
      {"code", "", "enter", "code", "A value is required."},
      {"code", "abc", "enter", "code", "Not a number of at most 6 digits before the point and 0 after it."},
      {"cost", "-5", "enter", "cost", "The value fails the check of this field: this >= 0"},
      {"cost", "1.234", "tab", "cost", "Not a number of at most 3 digits before the point and 2 after it."},
      {"since", "31/02/2026", "enter", "since", "Not a date."},
      {"kind", "C", "enter", "kind", "Kind is A or B"},
      {"ok", "maybe", "enter", "ok", "Not a logical value (TRUE or FALSE)."},
      {"code", "", "k155 \"g\"", "code", "A value is required."},
      {"ok", "", "k155 \"g\"", "code", "A value is required."},  // from the last field to the first
      {"grade", "X", "enter", "grade", "One of the values this field refuses."},
      // Thousands separators stand between digits only.
      {"total", ",123", "enter", "total", "Not a number of at most 6 digits before the point and 0 after it."},
      {"total", "123,", "enter", "total", "Not a number of at most 6 digits before the point and 0 after it."},
  };
  for (Case const& k : cases) {
    SCOPED_TRACE(std::string(k.field) + " " + k.value + " " + k.keys);
    FmSet(f, FmField(f, "code"), k.field == std::string("ok") ? "" : "12");
    FmSet(f, FmField(f, "cost"), "2.5");
    FmSet(f, FmField(f, "since"), "15/01/2026");
    FmSet(f, FmField(f, "kind"), "A");
    FmSet(f, FmField(f, "ok"), "yes");
    FmSet(f, FmField(f, "grade"), "");
    FmSet(f, FmField(f, "total"), "");
    FmSet(f, FmField(f, k.field), k.value);
    FmGoTo(f, FmField(f, k.field), 0);
    Log log;
    EXPECT_EQ(runRecorded(f, std::string(k.keys) + " esc", logBefore, logAfter, &log), FM_RUN_END);
    EXPECT_STREQ(FmFieldName(f, FmCurrentField(f)), k.stays);
    ASSERT_GE(screens.size(), 2u);
    EXPECT_NE(screens.back().find(k.shown), std::string::npos) << screens.back();
    EXPECT_EQ(std::count(log.calls.begin(), log.calls.end(), "a:" + std::string(k.field) + ":0:132"), 0);
  }
  // Going back up leaves a required field empty; values that pass go on,
  // and the form is accepted once every value can stay.
  FmSet(f, FmField(f, "code"), "");
  FmSet(f, FmField(f, "total"), "");
  FmGoTo(f, FmField(f, "code"), 0);
  giveKeys("up esc");
  Log log;
  EXPECT_EQ(FmRun(f, logBefore, logAfter, &log), FM_RUN_END);
  EXPECT_EQ(log.calls.front(), "b:code:0");
  EXPECT_EQ(log.calls.at(2), "b:total:0");
  FmSet(f, FmField(f, "code"), "12");
  FmSet(f, FmField(f, "ok"), "no");
  FmGoTo(f, FmField(f, "cost"), 0);
  giveKeys("k155 \"g\"");
  EXPECT_EQ(FmRun(f, nullptr, nullptr, nullptr), FM_RUN_ACCEPT);
}

// An enumerated field takes an item's name (its key or text, case aside)
// as the item's value, and refuses a value that is no item, naming the
// items.
TEST_F(FormRun, AnEnumeratedFieldTakesItsItemsNames) {
  Compiled c(
      "hues",
      " Hue: ______ Note: ____\n%form\nwindow full screen;\nenum hue { light, dark = 5 };\n%fields\nh: hue;\nnote;\n");
  int32_t f = c.form;
  struct Case {
    char const* keys;
    char const* value;  // what the field holds after
    char const* stays;  // the field the run stays on
    char const* shown;  // the message ("" none)
  } const cases[] = {
      {"\"dark\" enter", "5", "note", ""},
      {"\"LIGHT\" enter", "0", "note", ""},
      {"\"5\" enter", "5", "note", ""},
      {"\"2\" enter", "2", "h", "Not an item of this field's enumeration: its items are LIGHT = 0, DARK = 5."},
      {"\"grey\" enter", "grey", "h", "Not an item of this field's enumeration: its items are LIGHT = 0, DARK = 5."},
  };
  for (Case const& k : cases) {
    SCOPED_TRACE(k.keys);
    FmSet(f, FmField(f, "h"), "");
    FmGoTo(f, FmField(f, "h"), 0);
    EXPECT_EQ(runRecorded(f, std::string(k.keys) + " esc"), FM_RUN_END);
    EXPECT_STREQ(FmGet(f, FmField(f, "h")), k.value);
    EXPECT_STREQ(FmFieldName(f, FmCurrentField(f)), k.stays);
    ASSERT_GE(screens.size(), 2u);
    if (*k.shown) {
      EXPECT_NE(screens.back().find(k.shown), std::string::npos) << screens.back();
    }
  }
}

TEST_F(FormRun, AutowriteAcceptsAfterTheLastField) {
  Compiled c("small", " Old: ______\n New: ______\n%form\nautowrite;\n%fields\nold: display only;\nnew;\n");
  int32_t f = c.form;
  FmSet(f, FmField(f, "old"), "abc");
  giveKeys("\"xyz\" enter");
  EXPECT_EQ(FmRun(f, nullptr, nullptr, nullptr), FM_RUN_ACCEPT);
  EXPECT_STREQ(FmGet(f, FmField(f, "new")), "xyz");
  // Not full screen: a framed window around the image, the label changed.
  FmSetLabel(f, "Label");
  EXPECT_NE(screenRow(WiOrgRow(FmWindow(f)) - 1).find("Label"), std::string::npos);
  FmUnDisplay(f);
  EXPECT_EQ(FmWindow(f), -1);
}

TEST_F(FormRun, PopUpMenuChoosesAndCancels) {
  std::vector<std::string> items = {"Abrir", "Borrar", "Copiar", "Bajar"};
  struct Case {
    char const* keys;
    int32_t want;
  };
  std::vector<Case> const cases = {
      {"enter", 0}, {"down down enter", 2}, {"up enter", 3}, {"\"b\" \"b\" enter", 3}, {"end home enter", 0},
      {"esc", -1},
  };
  for (Case const& k : cases) {
    giveKeys(k.keys);
    EXPECT_EQ(FmPopUpMenu(5, 10, "Menu", items), k.want) << k.keys;
  }
  EXPECT_EQ(FmPopUpMenu(5, 10, "Menu", {}), -1);
}

TEST_F(FormRun, OpenRefusesWhatItCannotRead) {
  TempDir dir;
  {
    // A form looked for by name: the refusal names where it looked.
    ScopedEnv data("DATADIR", dir.path() + ":/nowhere/data");
    ScopedEnv home("ZEPHRA", "/opt/zephra");
    EXPECT_EQ(FmOpen("no-such-form", 2), -1);
    EXPECT_EQ(std::string(FmOpenError()), "form no-such-form not found: no no-such-form.fmo in " + dir.path() +
                                              "/forms, /nowhere/data/forms, /opt/zephra/data/forms (DATADIR, then "
                                              "$ZEPHRA/data)");
  }
  std::string bad = dir.write("bad.fmo", "not a form");
  EXPECT_EQ(FmOpen(bad.c_str(), 2), -1);
  EXPECT_NE(std::string(FmOpenError()).find("short header"), std::string::npos) << FmOpenError();
  // Fields whose enclosing records run in a circle open (the walk ends).
  TempDir src;
  src.write("grp.fm", "{A: __}\n%fields\ngrp;\na;\n");
  RunResult r = runProgram({"/bin/sh", "-c", "cd '" + src.path() + "' && exec '" + binPath("formc") + "' -b -w grp.fm"},
                           "", {}, 60);
  ASSERT_EQ(r.status, 0) << r.err;
  std::string fmo = readFile(src.file("grp.fmo"));
  size_t image = size_t((uint8_t(fmo[48]) << 8) | uint8_t(fmo[49]));
  size_t rec0 = 91 + image, rec1 = rec0 + 152;
  fmo[rec0 + 20] = 0;  // the group's father: field 1
  fmo[rec0 + 21] = 1;
  fmo[rec1 + 46] = char(uint8_t(fmo[rec1 + 46]) | 0x80);  // field 1 "inside a multi-line field"
  std::string looped = src.write("looped.fmo", fmo);
  int32_t f = FmOpen(looped.c_str(), 2);
  EXPECT_GE(f, 0) << FmOpenError();
  FmClose(f);
  EXPECT_EQ(FmGet(99, 0), std::string());
  EXPECT_EQ(FmSet(99, 0, "x"), -1);
  EXPECT_EQ(FmRun(99, nullptr, nullptr, nullptr), -1);
}

}  // namespace
