// The message routines and the per-file state they report from.
#include "Messages.h"

#include <zfound/MsgTable.h>
#include <zfound/String.h>

namespace formc {

namespace {
// The name printed at the head of every message line; formc_set_file sets it before a file's scan
// starts.
std::string currentFile;
int32_t lineNo = 1;
bool errorFlag = false;
// Once set, every later message of the file is dropped, whether error or warning, until
// formc_set_error(false) starts the next file.
bool abortFlag = false;
int32_t errorCount = 0;  // errors of the file shown so far

void printLine(char const* key, String const& text) {
  std::fprintf(settings().stream, "\"%s\", line %d, (%s): %s\n", currentFile.c_str(), int(lineNo), key,
               toCharPtr(text));
  std::fflush(settings().stream);
}
}  // namespace

Settings& settings() {
  static Settings s;
  return s;
}

char const* catText(char const* section, char const* key) { return catalogueText("formc", section, key); }

void formc_set_file(std::string const& name) { currentFile = name; }
std::string const& formc_file() { return currentFile; }
int32_t formc_lineno() { return lineNo; }
void formc_set_lineno(int32_t n) { lineNo = n; }
// Only clearing starts afresh: the abort flag and the error count are reset with it, while setting
// the flag marks the file as failed and keeps the count.
void formc_set_error(bool flag) {
  errorFlag = flag;
  if (!flag) {
    abortFlag = false;
    errorCount = 0;
  }
}
bool formc_error_state() { return errorFlag; }
void AbortGen() { abortFlag = true; }
bool formc_aborted() { return abortFlag; }

void show_file(std::string const& name) {
  std::fprintf(settings().stream, "%s :\n", name.c_str());
  std::fflush(settings().stream);
}

// An error raises the error flag even when it is not printed (after the abort or past the bound),
// so the file still fails. Warnings are dropped under -w. The count is checked only on printed
// errors: the 100th prints its own line, then the bound's line, then sets the abort flag.
int32_t formcErrorList(bool warn, char const* key, FmtArg const* args, size_t n) {
  if (!warn) errorFlag = true;
  if (abortFlag || (warn && !settings().warnings)) return -1;
  printLine(key, toStrArgs(catText(warn ? "warn" : "err", key), args, n));
  if (!warn && ++errorCount == kMaxErrors) {
    FmtArg const bound[] = {FmtArg(kMaxErrors), FmtArg(nullptr)};
    printLine("E_TOO_MANY_ERRORS", toStrArgs(catText("err", "E_TOO_MANY_ERRORS"), bound, 1));
    abortFlag = true;
  }
  return -1;
}

}  // namespace formc
