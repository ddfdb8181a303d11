// The schema designer: one form ("schemaed") showing a schema of local
// files, one of its tables with its field and index lines, and the
// attributes of the field line being edited; the designer's handlers turn
// what the user types into changes of the schema.
//
// State: the open schema (-1 none) and whether it is held exclusively; the
// table loaded into the form (-1 none); per field line the attributes that
// the attribute zone shows (and, for a line loaded from the table, the
// field it came from, so that a check the zone cannot restate is kept as
// it was); the saved "dbase" value.
//
// A table is changed as a whole: the form's lines build a new table under
// a temporary name, which then takes the old table's place through the
// local library's conversion, so the old table stays as it was until the
// new one is complete.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

class InCheck;

namespace schemaed {

// The form's field numbers, found by name when the form is opened.
struct FormFields {
  int32_t directory, mode, schema, sdescr, spriv, table, tdescr, tpriv, owner, nrecords;
  int32_t flines, fname, ftype, flen, fdec, fnull, fdim, fsize, fdescr, fkey;
  int32_t ilines, iname, iuniq, ikeys;
  int32_t fmask, fcdigit, fdeflt, fckind, fcsumm, frelcheck;
};

// The attributes of one field line.
struct LineAttrs {
  std::string mask, cdigit, deflt, relcheck, ckind, csumm;
  // For a line loaded from the table: the field handle it came from (-1
  // none) and the check summary it had then.
  int32_t from = -1;
  std::string loadedName, loadedSumm, loadedKind;
};

// Form messages by number.
enum Msg : int32_t {
  kMsgKeyType = 0,
  kMsgEmptyName = 1,
  kMsgBadType = 2,
  kMsgNoDspField = 3,
  kMsgBadLength = 4,
  kMsgBadDecimals = 5,
  kMsgLocked = 6,
  kMsgOpenError = 7,
  kMsgNoSchema = 8,
  kMsgExclusiveOnly = 9,
  kMsgReferenced = 10,
  kMsgNoTable = 11,
  kMsgNoKeyField = 12,
  kMsgTableDropped = 13,
  kMsgSchemaDropped = 14,
  kMsgWritten = 15,
  kMsgWriterError = 16,
  kMsgNotWritten = 17,
  kMsgBadValue = 18,
  kMsgBadMask = 19,
  kMsgBadCheck = 20,
  kMsgBadExpr = 21,
  kMsgTableMissing = 22,
  kMsgBadDim = 23,
  kMsgSummaryTooLong = 24,
  kMsgDupIndex = 25,
  kMsgDupField = 26,
  kMsgTableRenamed = 27,
  kMsgFieldRenamed = 28,
  kMsgSchemaRenamed = 29,
  kMsgDirTooLong = 30,
  kMsgDbaseNotSet = 31,
  kMsgRenameFailed = 32,
  kMsgRenameLocked = 33,
  kMsgNameExists = 34,
  kMsgTableCreated = 35,
  kMsgUpdated = 36,
  kMsgNotUpdated = 37,
  kMsgNotDropped = 38,
  kMsgNoChange = 39,
  kMsgBadRefs = 40,
  kMsgFileExists = 41,
};

// The longest "dbase" value the designer keeps (its buffer is 512 bytes,
// "dbase=" included).
constexpr size_t kDbaseMax = 512 - 7;
// The longest check summary of a field line.
constexpr size_t kSummaryMax = 1023;

class Designer {
public:
  // Runs the designer with the command line's schema and table names
  // (either may be null); the status the program ends with.
  int32_t run(char const* schema, char const* table);

  // The form handlers (public for the C callbacks).
  int32_t before(int32_t field, int32_t line);
  int32_t after(int32_t field, int32_t line);

private:
  // Schema.cpp: schemas and the lists.
  bool openSchema(std::string const& name, bool menu);
  void closeSchema();
  void schemaToForm();
  void setEditable(bool on);
  void schemaMenu();
  void renameSchema();
  void dropSchema();
  void writeSource();
  void writeHeader();
  bool schemaList();
  bool setDbase(std::string const& value);

  // Table.cpp: tables in the form.
  void tableField(int32_t key);
  bool createTable(std::string const& name);
  void loadTable(int32_t table);
  void clearTable();
  void tableMenu(int32_t table);
  void renameTable(int32_t table);
  void dropTable(int32_t table);
  bool tableList();
  void crossReferences(int32_t table);
  int32_t fieldLineAfter(int32_t field, int32_t line);
  // The checks of a field line's field as it is left: 0, or -1 (a form
  // error shown) to stay on it.
  int32_t fieldLineValue(int32_t field, int32_t line);
  int32_t indexLineAfter(int32_t field, int32_t line);
  int32_t attrAfter(int32_t field);
  void showAttrs(int32_t line);
  void keepAttrs();
  void recomputeSize(int32_t line);
  void markPrimary();
  // A text that may be longer than the form field showing it (line `line`
  // of `field`): the whole text is kept beside what the field shows, and
  // getText gives it back as long as the field still shows that.
  void setText(int32_t field, int32_t line, std::string const& text);
  std::string getText(int32_t field, int32_t line);
  void renameField(int32_t line, std::string from, std::string to);
  // An in-table check chosen from the lists of the schema's tables, the
  // chosen table's indexes and its fields: its summary (the key values
  // begun with the names of the index's key fields), or false when no
  // table was chosen.
  bool checkFromLists(std::string& summary);
  // What the user may change of the table in the form, field by field.
  using TableImage = std::map<std::pair<int32_t, int32_t>, std::string>;
  TableImage tableImage();
  // Whether the designer may end: true when the table in the form has no
  // changes left to apply, or the user applied them or gave them up.
  bool mayEnd();
  void copyAttributes(int32_t line, std::string const& name);

  // Apply.cpp: building the new table and putting it in place; true when
  // the table was updated.
  bool apply();
  int32_t buildTable(std::string const& name, std::string& error);
  bool referencesHold(int32_t oldTable, int32_t newTable);

  int32_t form_ = -1;
  FormFields n_{};
  int32_t schema_ = -1;
  bool exclusive_ = false;
  bool consulting_ = false;  // opened for consulting: nothing is changed
  int32_t table_ = -1;
  std::vector<LineAttrs> attrs_;
  // (field, line) -> (whole text, what the field showed of it).
  std::map<std::pair<int32_t, int32_t>, std::pair<std::string, std::string>> whole_;
  int32_t attrLine_ = -1;
  std::string dbase_;
  std::string dirShown_;
  // The table field's and the schema description's values when entered.
  std::string tableShown_, sdescrShown_;
  bool convError_ = false;
  std::string convErrorText_;  // the conversion's error report
  // The name of the loaded table's primary key (index 0).
  std::string primaryName_ = "primary";
  // The table part of the form as it was loaded (or last applied).
  TableImage loaded_;

  friend int32_t convMessage(char const* text);
  friend void convProgress(char const* text);
};

// The text of a value check as the attribute zone shows it, into `out`:
// false (out empty) when the summary would pass kSummaryMax characters.
// `table` is the check's own table (a check on it names no table part).
bool checkSummary(InCheck const* check, int32_t table, std::string& out);
// A value check from the kind ('L' list, 'T' table) and summary of a field
// line of field handle `field` (its table being `table`): the check (the
// caller deletes it), or null with the reason in `error`.
InCheck* parseCheck(char kind, std::string const& summary, int32_t field, std::string& error);

// One key part of an index line: "name", "name(len)", "name(off, len)",
// then " D" (descending) and " N" (the null flag) in any order.
struct KeyPart {
  std::string name;
  int32_t offset = 0, length = 0, flags = 0;
};
// The key parts of an index line's text into `out`: false when the text
// is not such a list.
bool parseKeys(std::string const& text, std::vector<KeyPart>& out);

// Dialogs.cpp.
// The question dialog: true for the first answer.
bool question(std::string const& message, std::string const& first, std::string const& second, bool firstSelected);
// The same with three answers: the number of the one chosen (Esc gives the
// last); `selected` is the one selected at first.
int32_t choice(std::string const& message, std::vector<std::string> const& answers, int32_t selected);
// A message in a box until a key is pressed.
void notice(std::string const& message);
// The rename form labelled `label` with `from` as the current name: the
// new name, or "" when cancelled or unchanged.
std::string renameForm(char const* label, std::string const& from);
// "Un momento..." while something long runs; cleared by the next call
// with false.
void working(bool on);

}  // namespace schemaed
