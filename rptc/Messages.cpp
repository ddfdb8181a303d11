// The message channels: catalogue texts in a ring and the one-line
// problems of a source.
#include "Messages.h"

#include <zfound/MsgTable.h>
#include <zfound/String.h>

#include <cstdio>
#include <cstring>

namespace rptc {

// A function-local static, built on first use and shared by every caller.
Settings& settings() {
  static Settings s;
  return s;
}

std::string currentSource;
int32_t currentLine = 0;
bool errorState = false;
int32_t errorCount = 0;

namespace {

void toStderr(std::string const& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

std::string problem(char const* kind, char const* key, char const* section, FmtArg const* args, size_t n) {
  char head[64];
  std::snprintf(head, sizeof head, "\", line %d, (", int(currentLine));
  std::string line = "\"" + currentSource + head + kind + key + "): ";
  line += toCharPtr(toStrArgs(catText(section, key), args, n));
  return line + "\n";
}

}  // namespace

Sink sink = toStderr;

void put(std::string const& text) { sink(text); }

char const* catText(char const* section, char const* key) {
  // Every text is an error's or a warning's.
  return catalogueText("rptc", std::strcmp(section, "warn") == 0 ? "warn" : "err", key);
}

// The error state is set before the limit check, so an error that is no longer shown still fails
// the file.
int32_t errorList(char const* key, FmtArg const* args, size_t n) {
  errorState = true;
  if (errorsStopped()) return -1;
  put(problem("", key, "err", args, n));
  // The limit notice is printed once, on the error that brings the count to kMaxErrors; `bound`
  // gives it one argument.
  if (++errorCount == kMaxErrors) {
    FmtArg const bound[] = {FmtArg(kMaxErrors), FmtArg(nullptr)};
    put(problem("", "TOO_MANY_ERRORS", "err", bound, 1));
  }
  return -1;
}

int32_t warnList(char const* key, FmtArg const* args, size_t n) {
  // Warnings never change the error state, and they stop once the error limit is reached.
  if (settings().warnings && !errorsStopped()) put(problem("Warning ", key, "warn", args, n));
  return 0;
}

}  // namespace rptc
