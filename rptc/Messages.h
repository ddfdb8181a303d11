// The compiler's settings, the state of the file being compiled and its
// message channels.
//
// Every text comes from the catalogue "rptc": section "err" for errors (of
// the source and of the program) and "warn" for warnings of the source. A
// source problem is one line naming the source, the line and the key, then
// the key's text used as a format for the problem's arguments (formatted
// safely: a conversion without an argument prints nothing). Warnings are
// shown only with -w. Everything a source problem prints goes through the
// hook `sink`, so tests collect it.
//
// A file's errors are bounded: the kMaxErrors-th is followed by the line of
// "TOO_MANY_ERRORS", later ones are counted but not shown, and the scanner
// reads nothing more of the file (errorsStopped()).
#pragma once

#include <zfound/Format.h>

#include <cstdint>
#include <string>

namespace rptc {

struct Settings {
  bool banner = true;       // -b clears it
  bool undeclared = false;  // -f: undeclared fields are errors
  bool header = false;      // -h: a header for every file
  bool warnings = false;    // -w: warnings are shown
  std::string progName = "rptc";
};
Settings& settings();

// The position messages name, and the file's error state (set by every
// error, cleared when a file's compilation starts) with its count of errors.
extern std::string currentSource;
extern int32_t currentLine;
extern bool errorState;
extern int32_t errorCount;

constexpr int32_t kMaxErrors = 100;
inline bool errorsStopped() { return errorCount >= kMaxErrors; }

// Where problems of the source are written; the default writes to the
// standard error stream.
using Sink = void (*)(std::string const& text);
extern Sink sink;
void put(std::string const& text);

// The text of `key` in `section` of the catalogue "rptc". Texts live in a
// ring of 10: a text stays valid while at most nine more are fetched.
char const* catText(char const* section, char const* key);

int32_t errorList(char const* key, FmtArg const* args, size_t n);
int32_t warnList(char const* key, FmtArg const* args, size_t n);

// An error of the source: sets the error state; returns -1.
template <class... A>
int32_t errMsg(char const* key, A const&... a) {
  FmtArg const list[] = {FmtArg(a)..., FmtArg(nullptr)};
  return errorList(key, list, sizeof...(a));
}
// A warning of the source (shown with -w only); returns 0.
template <class... A>
int32_t warnMsg(char const* key, A const&... a) {
  FmtArg const list[] = {FmtArg(a)..., FmtArg(nullptr)};
  return warnList(key, list, sizeof...(a));
}

}  // namespace rptc
