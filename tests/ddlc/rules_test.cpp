// Rules that meet records already there, and names a source does not
// define. A change under -m that makes a field not null, tightens its
// check, gives it a list, a reference or an enumeration that records of
// the table already break is refused before anything changes, naming how
// many records and the first keys; -f makes it, keeping those records with
// a warning that names them, and a later change of such a record that
// leaves the field alone is not refused for it. A field typed by a name
// that is neither an enumeration declared before it nor a table, or a
// value check through a table the schema lacks, refuses the run before
// anything is made. An item added to an enumeration under -m gets its line
// in the schema's catalogue.
#include "DdlcSupport.h"

#include <zfound/Expr.h>
#include <zfound/InCheck.h>
// After the foundation: the interface's TimeStamp() call hides the class.
#include <dbm/DbInterface.h>
#include <msgcat/MsgEditor.h>
#include <zeph/Dict.h>
#include <zeph/Records.h>

#include "LiveServer.h"

#include <string>
#include <vector>

namespace ddlctest {
namespace {

std::string exprText(Expr const* e) { return e ? toCharPtr(e->getExpr()) : std::string("(none)"); }

bool hasValueCheck(s_field const* f) {
  return f && f->incheck && *f->incheck && f->incheck->getType() != InCheck::NOCHECK;
}

// The refusals the library hands its handler, in order.
std::vector<std::string>& refusals() {
  static std::vector<std::string> r;
  return r;
}
void keepRefusal(int32_t, char const* key, char const* detail) {
  refusals().push_back(std::string(key) + ": " + (detail ? detail : ""));
}

char const* const kLending =
    "schema lend;\n"
    "table book (bookno int primary key, title char(20));\n"
    "table loan (loanno int primary key, bookno int, back date, days int >= 0, note char(10));\n";

class Rules : public Live {
protected:
  // Schema lend with books 1 and 2 and the loans (loanno, bookno, back,
  // days): (10, 1, null, 12), (11, 2, day 100, 5), (12, 9, null, 3),
  // (13, 1, day 200, 40).
  void makeLending() {
    zftest::RunResult r = compile("lend.sc", kLending, {"-k"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(listed("lend"));
    int32_t s = reopen("lend");
    ASSERT_GT(s, 0);
    int32_t book = FindDbTable(s, "book"), loan = FindDbTable(s, "loan");
    BeginTransaction();
    for (char const* no : {"1", "2"}) {
      InitRecord(book);
      ASSERT_EQ(SFld(FindDbField(book, "bookno"), 0, no), 0);
      ASSERT_EQ(AddRecord(book), 0);
    }
    struct Loan {
      char const *no, *book, *back, *days;
    } const loans[] = {
        {"10", "1", nullptr, "12"}, {"11", "2", "100", "5"}, {"12", "9", nullptr, "3"}, {"13", "1", "200", "40"}};
    for (Loan const& l : loans) {
      InitRecord(loan);
      ASSERT_EQ(SFld(FindDbField(loan, "loanno"), 0, l.no), 0);
      ASSERT_EQ(SFld(FindDbField(loan, "bookno"), 0, l.book), 0);
      if (l.back) {
        ASSERT_EQ(SFld(FindDbField(loan, "back"), 0, l.back), 0);
      }
      ASSERT_EQ(SFld(FindDbField(loan, "days"), 0, l.days), 0);
      ASSERT_EQ(AddRecord(loan), 0);
    }
    ASSERT_EQ(EndTransaction(), 1);
    CloseAllSchemas();
  }

  // kLending with the field declaration `from` of table loan replaced.
  static std::string changed(std::vector<std::pair<std::string, std::string>> const& edits) {
    std::string s = kLending;
    for (auto const& [from, to] : edits) s.replace(s.find(from), from.size(), to);
    return s;
  }

  // Field `name` of table loan of the schema opened afresh.
  s_field const* loanField(char const* name) {
    int32_t s = reopen("lend");
    int32_t t = s > 0 ? FindDbTable(s, "loan") : -1;
    return t > 0 ? _GetFldPtr(FindDbField(t, name)) : nullptr;
  }
};

// Not null, a tighter check and a reference, each broken by records that
// are there: refused with every reason and nothing changed; -f makes the
// change and names them in warnings.
TEST_F(Rules, ANewRuleThatRecordsBreakIsRefusedThenForced) {
  makeLending();
  std::string const strict = changed({{"bookno int,", "bookno int in book,"},
                                      {"back date", "back date not null"},
                                      {"days int >= 0", "days int between 0 and 30"}});
  zftest::RunResult m = compile("lend.sc", strict, {"-m"});
  EXPECT_EQ(m.status, 255) << m.err;
  for (char const* line :
       {"line 3, Runtime error: Table loan: records that break the new rule of field bookno (a record of table book): "
        "1, the first with the keys 12.",
        "line 3, Runtime error: Table loan: records that break the new rule of field back (not null): 2, the first "
        "with the keys 10, 12.",
        "line 3, Runtime error: Table loan: records that break the new rule of field days (this between 0 and 30): "
        "1, the first with the keys 13.",
        "line 1, Runtime error: Nothing is changed: -f makes the change and keeps those records as they are."})
    EXPECT_TRUE(has(m.err, line)) << line << "\n" << m.err;
  s_field const* back = loanField("back");
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->d.flags & 1, 0);
  EXPECT_EQ(exprText(loanField("days")->check), "this >= 0");
  EXPECT_FALSE(hasValueCheck(loanField("bookno")));
  CloseAllSchemas();

  zftest::RunResult f = compile("lend.sc", strict, {"-f"});
  EXPECT_EQ(f.status, 0) << f.err;
  EXPECT_TRUE(has(f.err,
                  "line 3, Warning: Table loan: records that break the new rule of field back (not null): 2, the "
                  "first with the keys 10, 12. They are kept as they are."))
      << f.err;
  EXPECT_EQ(loanField("back")->d.flags & 1, 1);
  EXPECT_EQ(exprText(loanField("days")->check), "this between\t0 and 30");
  CloseAllSchemas();

  // Compiled again, the rules are the table's own: the records that broke
  // them when they were made hold nothing back.
  zftest::RunResult again = compile("lend.sc", strict, {"-m"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_FALSE(has(again.err, "records that break")) << again.err;
}

// A record kept by -f is not refused for the field it breaks when a change
// leaves that field alone; a change that sets the field is held to the
// rule, and the refusal of a reference names the record it looked for.
TEST_F(Rules, AKeptRecordChangesElsewhereButNotIntoANewBreach) {
  makeLending();
  std::string const strict = changed({{"bookno int,", "bookno int in book,"},
                                      {"back date", "back date not null"},
                                      {"days int >= 0", "days int between 0 and 30"}});
  ASSERT_EQ(compile("lend.sc", strict, {"-f"}).status, 0);
  int32_t s = reopen("lend");
  ASSERT_GT(s, 0);
  int32_t loan = FindDbTable(s, "loan");
  int32_t no = FindDbField(loan, "loanno"), note = FindDbField(loan, "note"), days = FindDbField(loan, "days"),
          book = FindDbField(loan, "bookno");
  DbHandler const was = SetDbHandler(&keepRefusal);
  refusals().clear();
  // Loan 12: back null, book 9 missing; loan 13: days 40.
  for (char const* key : {"12", "13"}) {
    InitRecord(loan);
    ASSERT_EQ(SFld(no, 0, key), 0);
    ASSERT_GT(GetRecord(loan, 1, 0, 0), 0) << key;
    ASSERT_EQ(SFld(note, 0, "seen"), 0);
    EXPECT_EQ(PutRecord(loan), 0) << key;
  }
  EXPECT_TRUE(refusals().empty()) << refusals().front();
  InitRecord(loan);
  ASSERT_EQ(SFld(no, 0, "13"), 0);
  ASSERT_GT(GetRecord(loan, 1, 0, 0), 0);
  char out[32] = "";
  GetFld(note, 0, out, sizeof out);
  EXPECT_STREQ(out, "seen");
  ASSERT_EQ(SFld(days, 0, "41"), 0);
  PutRecord(loan);
  ASSERT_EQ(refusals().size(), 1u);
  EXPECT_TRUE(has(refusals()[0], "Field days does not pass its check.")) << refusals()[0];
  // A new loan naming a book that is not there.
  refusals().clear();
  InitRecord(loan);
  ASSERT_EQ(SFld(no, 0, "20"), 0);
  ASSERT_EQ(SFld(book, 0, "7"), 0);
  ASSERT_EQ(SFld(FindDbField(loan, "back"), 0, "300"), 0);
  AddRecord(loan);
  ASSERT_EQ(refusals().size(), 1u);
  EXPECT_EQ(refusals()[0],
            "IO_REC_REFUSED: Field bookno names a record that table book does not hold: none has the key 7.");
  SetDbHandler(was);
}

// A field typed by a name that is no enumeration declared before it and
// no table, and a value check through a table that is not there, refuse
// the run before anything is made; under -m before anything changes.
TEST_F(Rules, UnknownTypesAndTablesRefuseTheRunBeforeAnythingIsMade) {
  zftest::RunResult r = compile("books.sc",
                                "schema books;\n"
                                "enum bstate (shelf, lent);\n"
                                "table book (bookno int primary key, st bstatus, author int in writer);\n"
                                "table copy (copyno int primary key, of book, state bstate);\n");
  EXPECT_EQ(r.status, 255) << r.err;
  for (char const* line :
       {"line 3, Runtime error: Field st of table book: bstatus is no enumeration declared before the table and no "
        "table of the schema.",
        "line 3, Runtime error: Table writer not found."})
    EXPECT_TRUE(has(r.err, line)) << line << "\n" << r.err;
  EXPECT_FALSE(has(r.err, "What was made before stays")) << r.err;
  EXPECT_LT(reopen("books"), 0);
  // An enumeration declared after the table that it types.
  r = compile("late.sc", "schema late;\ntable t (k int primary key, s hue);\nenum hue (light, dark);\n");
  EXPECT_EQ(r.status, 255) << r.err;
  EXPECT_TRUE(has(r.err, "line 2, Runtime error: Field s of table t: hue is no enumeration")) << r.err;
  EXPECT_LT(reopen("late"), 0);

  // A schema that exists: its tables count, its enumerations (made again
  // from the source) do not.
  ASSERT_EQ(
      compile("books.sc",
              "schema books;\nenum bstate (shelf, lent);\ntable book (bookno int primary key, st bstate);\n", {"-k"})
          .status,
      0);
  ASSERT_TRUE(listed("books"));
  r = compile("books.sc",
              "schema books;\ntable book (bookno int primary key, st bstate);\n"
              "table copy (copyno int primary key, of book, at shelf);\n",
              {"-m"});
  EXPECT_EQ(r.status, 255) << r.err;
  EXPECT_TRUE(has(r.err, "line 2, Runtime error: Field st of table book: bstate is no enumeration")) << r.err;
  EXPECT_TRUE(has(r.err, "line 3, Runtime error: Field at of table copy: shelf is no enumeration")) << r.err;
  EXPECT_FALSE(has(r.err, "Field of of table copy")) << r.err;
  int32_t s = reopen("books");
  ASSERT_GT(s, 0);
  EXPECT_LT(FindDbTable(s, "copy"), 0);
  EXPECT_EQ(_GetSchPtr(s)->d.nenums, 1);
}

// An item added to an enumeration under -m: the entry of the schema's
// catalogue gets a line for it, in the items' order, and the texts given
// to the others stay; the warning says so. Unchanged, nothing is said.
TEST_F(Rules, AnItemAddedByAChangeGetsItsCatalogueLine) {
  ASSERT_EQ(
      compile("hues.sc", "schema hues;\nenum hue (light, dark);\ntable t (k int primary key, h hue);\n", {"-k"}).status,
      0);
  ASSERT_TRUE(listed("hues"));
  MsgEditor cat("hues", "english");
  cat.forUser();
  ASSERT_TRUE(cat.read()) << toCharPtr(cat.errorText());
  MsgEntry* e = cat.section(String("enum"))->entry(0);
  ASSERT_NE(e, nullptr);
  e->text = String("light:LIGHT:pale\ndark:DARK:deep");
  ASSERT_TRUE(cat.write());

  zftest::RunResult m =
      compile("hues.sc", "schema hues;\nenum hue (light, mid, dark);\ntable t (k int primary key, h hue);\n", {"-m"});
  EXPECT_EQ(m.status, 0) << m.err;
  EXPECT_TRUE(has(m.err,
                  "line 2, Warning: Entry HUE of catalogue hues, section enum, language english: lines added for "
                  "the new items of enumeration hue (mid)."))
      << m.err;
  ASSERT_TRUE(cat.read());
  ASSERT_EQ(cat.section(String("enum"))->nEntries(), 1);
  EXPECT_EQ(zftest::str(cat.section(String("enum"))->entry(0)->text), "light:LIGHT:pale\nmid:MID:\ndark:DARK:deep");

  m = compile("hues.sc", "schema hues;\nenum hue (light, mid, dark);\ntable t (k int primary key, h hue);\n", {"-m"});
  EXPECT_EQ(m.status, 0) << m.err;
  EXPECT_FALSE(has(m.err, "Warning")) << m.err;
}

// An enumeration that loses an item a record holds: the record breaks the
// new list, which names the enumeration.
TEST_F(Rules, AnItemRecordsHoldCannotGoWithoutForce) {
  ASSERT_EQ(
      compile("hues.sc", "schema hues;\nenum hue (light, dark);\ntable t (k int primary key, h hue);\n", {"-k"}).status,
      0);
  ASSERT_TRUE(listed("hues"));
  int32_t s = reopen("hues");
  ASSERT_GT(s, 0);
  int32_t t = FindDbTable(s, "t");
  InitRecord(t);
  ASSERT_EQ(SFld(FindDbField(t, "k"), 0, "1"), 0);
  ASSERT_EQ(SFld(FindDbField(t, "h"), 0, "1"), 0);
  ASSERT_EQ(AddRecord(t), 0);
  CloseAllSchemas();
  zftest::RunResult m =
      compile("hues.sc", "schema hues;\nenum hue (light);\ntable t (k int primary key, h hue);\n", {"-m"});
  EXPECT_EQ(m.status, 255) << m.err;
  EXPECT_TRUE(has(m.err,
                  "Runtime error: Table t: records that break the new rule of field h (an item of enumeration hue): "
                  "1, the first with the keys 1."))
      << m.err;
}

// A field added under -m that may not be null: with a default, the records
// there take it and the change passes; without one, every record breaks
// the rule and the change is refused naming them.
TEST_F(Rules, ANewNotNullFieldPassesWithADefaultAndIsRefusedWithout) {
  makeLending();
  zftest::RunResult m = compile("lend.sc", changed({{"note char(10)", "note char(10), x int not null"}}), {"-m"});
  EXPECT_EQ(m.status, 255) << m.err;
  EXPECT_TRUE(has(m.err,
                  "Runtime error: Table loan: records that break the new rule of field x (not null): 4, the first "
                  "with the keys 10, 11, 12, 13."))
      << m.err;
  {
    int32_t const s = reopen("lend");
    ASSERT_GT(s, 0);
    s_table const* loan = _GetTabPtr(FindDbTable(s, "loan"));
    ASSERT_NE(loan, nullptr);
    EXPECT_EQ(loan->d.nfields, 5) << "a field was added";
    CloseAllSchemas();
  }

  m = compile("lend.sc", changed({{"note char(10)", "note char(10), x int not null default 0"}}), {"-m"});
  EXPECT_EQ(m.status, 0) << m.err;
  EXPECT_FALSE(has(m.err, "records that break")) << m.err;
  s_field const* x = loanField("x");
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->d.flags & 1, 1);
  int32_t const s = reopen("lend");
  ASSERT_GT(s, 0);
  int32_t const loan = FindDbTable(s, "loan");
  int32_t const no = FindDbField(loan, "loanno"), fx = FindDbField(loan, "x");
  EXPECT_EQ(TabNRecords(loan), 4);
  for (char const* key : {"10", "13"}) {
    InitRecord(loan);
    ASSERT_EQ(SFld(no, 0, key), 0);
    ASSERT_GT(GetRecord(loan, 1, 0, 0), 0) << key;
    char out[16] = "";
    GetFld(fx, 0, out, sizeof out);
    EXPECT_STREQ(out, "0") << key;
  }
}

// An enumeration whose item goes and another comes, under -m: the new item
// gets its line in the schema's catalogue, and the line of the item gone
// stays with the text a user gave it.
TEST_F(Rules, AnItemGoneKeepsItsCatalogueLineWhenAnotherComes) {
  ASSERT_EQ(
      compile("tones.sc", "schema tones;\nenum tone (a, b, c);\ntable t (k int primary key, h tone);\n", {"-k"}).status,
      0);
  ASSERT_TRUE(listed("tones"));
  MsgEditor cat("tones", "english");
  cat.forUser();
  ASSERT_TRUE(cat.read()) << toCharPtr(cat.errorText());
  MsgEntry* e = cat.section(String("enum"))->entry(0);
  ASSERT_NE(e, nullptr);
  e->text = String("a:A:first\nb:B:second\nc:C:the third, a user's text");
  ASSERT_TRUE(cat.write());

  zftest::RunResult m =
      compile("tones.sc", "schema tones;\nenum tone (a, b, d);\ntable t (k int primary key, h tone);\n", {"-m"});
  EXPECT_EQ(m.status, 0) << m.err;
  EXPECT_TRUE(has(m.err, "lines added for the new items of enumeration tone (d).")) << m.err;
  ASSERT_TRUE(cat.read());
  ASSERT_EQ(cat.section(String("enum"))->nEntries(), 1);
  EXPECT_EQ(zftest::str(cat.section(String("enum"))->entry(0)->text),
            "a:A:first\nb:B:second\nd:D:\nc:C:the third, a user's text");
}

}  // namespace
}  // namespace ddlctest
