// The compiler's settings and its message channels.
//
// Settings are set once by the options (Driver.cpp) and read everywhere.
// Every text comes from the catalogue "ddlc": section "msg" and "vmsg" for
// the informational channel (shown only when verbose), "comp_err",
// "runt_err" and "warn" for the source problems, which are always shown as
// one line naming the source file and line. Catalogue texts are formats
// filled from counted argument lists, so a text whose conversions do not
// match the arguments prints nothing in their place rather than reading
// garbage. Everything is written through the character hook `prterr`.
//
// A file's errors are bounded: the kMaxErrors-th is followed by the line of
// "E_TOO_MANY_ERRORS"; later messages of the file are not shown, and the
// source reader ends the file (errorsStopped()), which then fails.
#pragma once

#include <zfound/Format.h>

#include <cstdint>
#include <string>
#include <vector>

namespace ddlc {

struct Settings {
  bool verbose = false;
  bool PublicPvg = false;       // -p: every privilege to everyone
  bool TryCP = false;           // -k: a checkpoint after each file
  bool forceModify = false;     // -f: conversions forced
  bool modifySchema = false;    // -m, -f: an existing schema may change
  int32_t debug = 0;            // -D
  int32_t lockWait = 30;        // -w: seconds to wait for a schema others hold
  bool cobolSchSpecif = false;  // -c2
  bool banner = true;
  std::vector<std::string> optionHeaders;  // from -h, -H, -c: "c", "c++", "cobol"
  std::vector<std::string> gen_header;     // the file's list (a LANGUAGE clause replaces it)
  bool store = false;                      // -t given
  std::string storeSchema;                 // its schema
  std::string progName = "ddlc";
};
Settings& settings();

// The position every message names: the current source file (empty
// between files) and line (negative after the end of the input).
extern std::string sql_currfile;
extern int32_t sql_currline;
// Set by ErrMsg and RunMsg; cleared before each batch is parsed.
extern bool batchError;

// The errors of one file that are shown; the file's reading ends there.
inline constexpr int32_t kMaxErrors = 100;
// The errors of the current file so far; cleared when a file is begun.
extern int32_t fileErrors;
inline bool errorsStopped() { return fileErrors >= kMaxErrors; }

// The character output of every message; the default writes each byte to
// the standard error stream as it is (accented letters of the catalogue
// texts included).
using CharOut = void (*)(int c);
extern CharOut prterr;
// Writes a text through prterr.
void putText(std::string const& text);

// The text of `key` in `section` of the catalogue "ddlc". The text lives in
// a ring of 10 slots: at most 10 fetched texts are alive at a time.
char const* catText(char const* section, char const* key);

// The channels behind the templates below.
int32_t infoList(char const* section, char const* key, FmtArg const* args, size_t n);
int32_t problemList(int kind, char const* key, FmtArg const* args, size_t n);
enum : int { kCompileError = 0, kRunError = 1, kWarning = 2 };

// Informational: the text of key in "msg" / "vmsg", shown only when verbose.
template <class... A>
int32_t MsgMsg(char const* key, A const&... a) {
  FmtArg const list[] = {FmtArg(a)..., FmtArg(nullptr)};
  return infoList("msg", key, list, sizeof...(a));
}
template <class... A>
int32_t VMsgMsg(char const* key, A const&... a) {
  FmtArg const list[] = {FmtArg(a)..., FmtArg(nullptr)};
  return infoList("vmsg", key, list, sizeof...(a));
}
// Source problems: one line "file", line n, kind: text. ErrMsg and RunMsg
// set the batch's error flag. All three return -1.
template <class... A>
int32_t ErrMsg(char const* key, A const&... a) {
  FmtArg const list[] = {FmtArg(a)..., FmtArg(nullptr)};
  return problemList(kCompileError, key, list, sizeof...(a));
}
template <class... A>
int32_t RunMsg(char const* key, A const&... a) {
  FmtArg const list[] = {FmtArg(a)..., FmtArg(nullptr)};
  return problemList(kRunError, key, list, sizeof...(a));
}
template <class... A>
int32_t WarnMsg(char const* key, A const&... a) {
  FmtArg const list[] = {FmtArg(a)..., FmtArg(nullptr)};
  return problemList(kWarning, key, list, sizeof...(a));
}

// Holds back every message while it lives, for work done ahead of the step
// that reports on it: nothing is written, and the batch's error flag, the
// file's count of errors and the current line are as they were when it
// ends.
class QuietMessages {
public:
  QuietMessages();
  ~QuietMessages();
  QuietMessages(QuietMessages const&) = delete;
  QuietMessages& operator=(QuietMessages const&) = delete;

private:
  CharOut out_;
  bool error_;
  int32_t line_;
  int32_t errors_;
};

// The report channels handed to a table conversion: an error line for each
// line of the library's text (-1: the conversion stops and its new table
// goes), and the library's progress text when verbose.
int32_t sql_strerror(char const* text);
// The reasons sql_strerror has reported since it was last set to 0.
extern int32_t conversionReasons;
void sql_strmsg(char const* text);

}  // namespace ddlc
