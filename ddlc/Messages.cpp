// The message channels: catalogue texts in a ring, the informational
// channel, the one-line source problems and the conversion's report
// functions.
#include "Messages.h"

#include <zfound/MsgTable.h>
#include <zfound/String.h>

#include <cstdio>

namespace ddlc {

Settings& settings() {
  static Settings s;
  return s;
}

std::string sql_currfile;
int32_t sql_currline = 0;
bool batchError = false;
int32_t fileErrors = 0;

namespace {

void toStderr(int c) { std::fputc(c, stderr); }

// The line of a problem: "file", line n, kind: text (an empty file name is
// left out with its quotes).
std::string problemLine(char const* kind, std::string const& text, char const* afterKind = ": ",
                        char const* bareComma = ",  ") {
  std::string where = catText("msg", sql_currline < 0 ? "M_TXT_EOF" : "M_TXT_LINE");
  std::string number = sql_currline < 0 ? std::string() : std::to_string(sql_currline);
  if (sql_currfile.empty()) return where + " " + number + bareComma + kind + afterKind + text + "\n";
  return "\"" + sql_currfile + "\", " + where + " " + number + ", " + kind + afterKind + text + "\n";
}

// Shows an error's line, unless the file's errors were cut off; the
// kMaxErrors-th is followed by the line that says so.
void putError(std::string const& line) {
  batchError = true;
  if (errorsStopped()) return;
  putText(line);
  if (++fileErrors < kMaxErrors) return;
  FmtArg const bound[] = {FmtArg(kMaxErrors), FmtArg(nullptr)};
  putText(problemLine("Error", toCharPtr(toStrArgs(catText("comp_err", "E_TOO_MANY_ERRORS"), bound, 1))));
}

}  // namespace

CharOut prterr = toStderr;

void putText(std::string const& text) {
  for (unsigned char c : text) prterr(c);
  std::fflush(stderr);
}

QuietMessages::QuietMessages() : out_(prterr), error_(batchError), line_(sql_currline), errors_(fileErrors) {
  prterr = [](int) {};
}

QuietMessages::~QuietMessages() {
  prterr = out_;
  batchError = error_;
  sql_currline = line_;
  fileErrors = errors_;
}

char const* catText(char const* section, char const* key) { return catalogueText("ddlc", section, key); }

int32_t infoList(char const* section, char const* key, FmtArg const* args, size_t n) {
  if (!settings().verbose) return 0;
  std::string text = toCharPtr(toStrArgs(catText(section, key), args, n));
  if (text.empty() || text.back() != '\n') text += '\n';
  putText(text);
  return 0;
}

int32_t problemList(int kind, char const* key, FmtArg const* args, size_t n) {
  static char const* const kSection[] = {"comp_err", "runt_err", "warn"};
  static char const* const kKind[] = {"Error", "Runtime error", "Warning"};
  if (kind == kWarning && errorsStopped()) return -1;
  String text = toStrArgs(catText(kSection[kind], key), args, n);
  std::string line = problemLine(kKind[kind], toCharPtr(text));
  if (kind == kWarning)
    putText(line);
  else
    putError(line);
  return -1;
}

int32_t conversionReasons = 0;

// The server sends every reason of a refused conversion in one text, a
// line each: each gets a line of its own, with where it is in the source.
int32_t sql_strerror(char const* text) {
  std::string const all = text ? text : "";
  size_t from = 0;
  while (from <= all.size()) {
    size_t end = all.find('\n', from);
    if (end == std::string::npos) end = all.size();
    std::string const line = all.substr(from, end - from);
    if (!line.empty() || (from == 0 && end == all.size())) {
      putError(problemLine("Error", line, ": \t ", ", "));
      ++conversionReasons;
    }
    from = end + 1;
  }
  return -1;
}

void sql_strmsg(char const* text) {
  if (settings().verbose) putText(std::string(text ? text : "") + "\n");
}

}  // namespace ddlc
