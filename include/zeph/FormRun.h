// The forms run time's interactive side: a compiled form (".fmo", read by
// FormFile) opened from the data directories, drawn in a window of the
// terminal layer and run field by field with the program's handlers. It
// runs wherever the terminal layer runs: on a terminal or headless.
//
// Forms are found as "forms/<name>.fmo" under each directory of DATADIR,
// then under "$ZEPHRA/data"; a name holding '/' is a path (".fmo" added when
// it has no extension).
//
// Values. Every field holds its value as text, one text per line: a field
// inside a multi-line field has as many lines as that field has rows, any
// other field one. A value is kept as typed, up to what its mark shows (a
// date's separators, a number's sign, point and thousands separators) or a
// text field's longer length; longer texts are cut. Texts are Latin-1 (ISO
// 8859-1, one byte a character), the set the database stores and the
// terminal layer shows, whatever the locale: FmSet and FmSetLine take them
// so and FmGet and FmGetLine give them so. A program whose own texts are in
// a UTF-8 locale converts them at its edges (WiFromLocale and WiToLocale).
//
// Defaults and checks, the form's own or those its fields take from the
// database: FmOpen gives every field outside a multi-line field its
// default (a program's FmSet replaces it). A value the run leaves must be
// one of the field's kind (a number field takes no "abc", a date field a
// date), be there when the field is required (not null: except going back
// up, and on an empty line that ends a multi-line field), and pass the
// field's check and its list of values (an empty value passes both); else
// the field stays current and the reason, or the field's own error text,
// shows on the message line. Accepting the form (Alt-g, or autowrite past
// the last field) checks every field that is entered and goes to the first
// whose value cannot stay. A check through another table (in table) and
// the values of an enumeration's field are the program's to check.
//
// The run loop (FmRun). The fields that can be entered are the character,
// numeric, date, time, float and logical fields that are neither skipped,
// hidden, internal nor display-only; they are entered in field order (a
// field's next and previous fields change that order). Keys:
//   Enter, Tab        the next field; in a multi-line field the next column,
//                     after the last column the next line, and out of the
//                     field after a line whose first column is empty
//   Down / Up         the next / previous field; in a multi-line field the
//                     same column one line down / up
//   F1 (148)          the list key: the after-field handler sees it and the
//                     field stays current
//   Alt (155) + key   a command: Alt-g ends the run with FM_RUN_ACCEPT once
//                     the after-field handler let the field go; any other
//                     key goes to the handler as 155 << 8 | key, the field
//                     staying current
//   Esc (129)         ends the run with FM_RUN_END (no handler is called)
// Past the last field the run starts again at the first, or, for a form
// with the autowrite option, ends with FM_RUN_ACCEPT.
//
// Handlers get the form, the field and its line. The before-field handler
// answers 0 to enter the field, -1 to pass it by (in the direction of
// travel); the after-field handler 0 to go on, -1 to stay on the field. A
// positive answer of either ends the run with that result. A handler may
// name the field the run goes to next with FmGoTo.
//
// Messages. A form's messages (its message symbols, numbered from 0) are
// shown by number on the form's message line, the last row of its window:
// an error with the bell, a message without; either stays until the next
// key is read by the run. A message wider than the window wraps onto the
// rows above the message line; one longer than the window's rows hold is
// wrapped at the screen's width in a window of its own under the form's
// (above it when the screen has no room below).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#pragma GCC visibility push(default)

// Results of FmRun beside the handlers' own.
enum : int32_t { FM_RUN_ACCEPT = 1, FM_RUN_END = 5 };
// Keys the run loop gives a meaning.
enum : int32_t { FM_KEY_ESC = 129, FM_KEY_ENTER = 132, FM_KEY_UP = 133, FM_KEY_DOWN = 135, FM_KEY_TAB = 146 };
enum : int32_t { FM_KEY_LIST = 148, FM_KEY_ALT = 155 };

typedef int32_t (*FmHandler)(int32_t form, int32_t field, int32_t line, void* data);

// Opens form `name` (mode: kept, no meaning here): its handle, or -1 with
// FmOpenError telling why.
int32_t FmOpen(char const* name, int32_t mode);
char const* FmOpenError();
// Removes the form's window and forgets the form.
int32_t FmClose(int32_t form);
// Draws the form in a window of its own (made on first use) and makes that
// window current; FmUnDisplay removes the window, keeping the values.
int32_t FmDisplay(int32_t form);
int32_t FmUnDisplay(int32_t form);
// The form's window handle (-1 while not displayed).
int32_t FmWindow(int32_t form);
// Changes the label of the form's window.
int32_t FmSetLabel(int32_t form, char const* label);

// Runs the form (displaying it first); see above.
int32_t FmRun(int32_t form, FmHandler before, FmHandler after, void* data);
// The key that ended the last edit (155 << 8 | key for an Alt command).
int32_t FmLastKey(int32_t form);
// The field and line being entered (or last entered).
int32_t FmCurrentField(int32_t form);
int32_t FmCurrentLine(int32_t form);
// The field and line the run goes to next (a handler's choice, or before a
// run the field it starts at).
int32_t FmGoTo(int32_t form, int32_t field, int32_t line);
// Where the cursor stands when the next field is entered: at position `pos`
// of its text (-1 the end); once, then at its start again.
int32_t FmCursorAt(int32_t form, int32_t pos);

// Fields: their number, the number of the named field (case-blind; -1
// none), the name of a field, the multi-line field holding a field (-1
// none), and the lines a field holds.
int32_t FmFieldCount(int32_t form);
int32_t FmField(int32_t form, char const* name);
char const* FmFieldName(int32_t form, int32_t field);
int32_t FmMultiOf(int32_t form, int32_t field);
int32_t FmLines(int32_t form, int32_t field);
// The value of line 0 of a field / of line `line`; "" for a bad field or
// line. Valid until the value changes.
char const* FmGet(int32_t form, int32_t field);
char const* FmGetLine(int32_t form, int32_t field, int32_t line);
// Sets a value (redrawn when shown): 0, or -1 for a bad field or line.
int32_t FmSet(int32_t form, int32_t field, char const* text);
int32_t FmSetLine(int32_t form, int32_t field, int32_t line, char const* text);
// Empties every line of every field of multi-line field `multi`.
int32_t FmClearLines(int32_t form, int32_t multi);
// Makes a field display-only (on nonzero) or enterable again; the previous
// setting. A multi-line field passes the setting to its fields, except to
// those the form itself declares display-only.
int32_t FmDisplayOnly(int32_t form, int32_t field, int32_t on);
int32_t FmIsDisplayOnly(int32_t form, int32_t field);

// The text of the form's message n ("" when it has none).
char const* FmMessageText(int32_t form, int32_t n);
// Shows a text on the message line: an error (with the bell) or a message.
int32_t FmError(int32_t form, char const* text);
int32_t FmMessage(int32_t form, char const* text);
// The same for message n, its "%s" and "%d" conversions filled with the
// given texts in order (a conversion without one prints nothing).
int32_t FmErrorNo(int32_t form, int32_t n, std::vector<std::string> const& args = {});
int32_t FmMessageNo(int32_t form, int32_t n, std::vector<std::string> const& args = {});
// Clears the message line.
int32_t FmClearMessage(int32_t form);

// The layer's vertical pop-up menu (PopUpVMenu) over `items`, its frame's
// corner at screen row `row` and column `col`, titled `title` (may be
// empty): the chosen index, or -1.
int32_t FmPopUpMenu(int32_t row, int32_t col, std::string const& title, std::vector<std::string> const& items);

#pragma GCC visibility pop
