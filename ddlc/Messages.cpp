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

}  // namespace

CharOut prterr = toStderr;

void putText(std::string const& text) {
  for (unsigned char c : text) prterr(c);
  std::fflush(stderr);
}

QuietMessages::QuietMessages() : out_(prterr), error_(batchError), line_(sql_currline) {
  prterr = [](int) {};
}

QuietMessages::~QuietMessages() {
  prterr = out_;
  batchError = error_;
  sql_currline = line_;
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
  if (kind != kWarning) batchError = true;
  String text = toStrArgs(catText(kSection[kind], key), args, n);
  putText(problemLine(kKind[kind], toCharPtr(text)));
  return -1;
}

int32_t sql_strerror(char const* text) {
  batchError = true;
  putText(problemLine("Error", text ? text : "", ": \t ", ", "));
  return -1;
}

void sql_strmsg(char const* text) {
  if (settings().verbose) putText(std::string(text ? text : "") + "\n");
}

}  // namespace ddlc
