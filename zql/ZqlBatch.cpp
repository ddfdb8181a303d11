// The batch runner (see ZqlBatch.h).
#include "ZqlBatch.h"

#include "Msgs.h"
#include "ZqlInterface.h"

#include <zeph/StartUp.h>

#include <zfound/Charset.h>
#include <zfound/Format.h>
#include <zfound/Process.h>
#include <zfound/SourceText.h>

#include <algorithm>
#include <string>

namespace {

// The beginning of standard input's text that was not run, as its message
// shows it: the first line that is not blank, cut to 60 bytes (not inside
// a character), and " ..." when more follows. The text may be a whole
// script.
std::string beginningOf(std::string const& text) {
  constexpr size_t kShown = 60;
  char const* const blanks = " \t\r\n";
  size_t const from = text.find_first_not_of(blanks);
  if (from == std::string::npos) return std::string();
  size_t end = std::min(text.find('\n', from), text.size());
  if (end - from > kShown) {
    end = from + kShown;
    while (end > from && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  }
  std::string shown = text.substr(from, end - from);
  shown.erase(shown.find_last_not_of(blanks) + 1);
  return text.find_first_not_of(blanks, end) == std::string::npos ? shown : shown + " ...";
}

}  // namespace

ZqlBatch::ZqlBatch(bool stdIn, std::string command, bool delimited, bool bail, int32_t)
    : stdIn_(stdIn), command_(std::move(command)), delimited_(delimited), bail_(bail), interface_(new ZqlInterface) {}

ZqlBatch::~ZqlBatch() { delete interface_; }

bool ZqlBatch::fail(String const& text) {
  interface_->msgfmt(String("Error"), text);
  return false;
}

bool ZqlBatch::run(std::string const& given, int32_t output, String const& where, int32_t firstLine) {
  std::string text;
  char32_t bad = 0;
  size_t at = 0;
  if (!zfcharset::fromLocale(given, text, bad, at)) {
    // Nothing of a text with a character the stored set cannot hold runs.
    int32_t line = firstLine + int32_t(std::count(given.begin(), given.begin() + long(at), '\n'));
    refused_ = true;
    return fail(formatText(toCharPtr(Msgs::error(String("BADCHAR"))), line, zfcharset::describe(bad).c_str()));
  }
  if (text.size() > kMaxScript) {
    // A longer text would be cut short: nothing of it runs.
    refused_ = true;
    return fail(formatText(toCharPtr(Msgs::error(String("SCRIPTTOOLONG"))), int32_t(text.size()), int32_t(kMaxScript)));
  }
  // A NUL ends the text: one at its start leaves an empty script, which
  // runs nothing.
  String script(text.c_str(), long(text.size()));
  if (script.isNull()) return true;
  if (interface_->runCommand(script, OutputType(output), kDestStdout) != -1) return true;
  String why = interface_->errorDesc();
  // Every failure is said with a reason, the engine's or this one.
  if (why.isNull() || why.length() == 0) why = Msgs::error(String("NOREASON"));
  char const* w = toCharPtr(where);
  char const* y = toCharPtr(why);
  if (interface_->errorLine() > 0)
    return fail(formatText(toCharPtr(Msgs::error(String("FAILEDAT"))), w, firstLine + interface_->errorLine() - 1, y));
  return fail(formatText(toCharPtr(Msgs::error(String("FAILEDIN"))), w, y));
}

int32_t ZqlBatch::execute() {
  int32_t const status = runAll();
  // A text refused whole (nothing of it ran) fails the run whatever bail
  // says.
  return refused_ ? 1 : status;
}

int32_t ZqlBatch::runAll() {
  if (!command_.empty() && !run(command_, delimited_ ? OutDelimited : OutStream, String("--command")) && bail_)
    return 1;
  // Input that cannot be read whole fails the run whatever bail says.
  if (stdIn_) return (processStdIn(stdin) || !bail_) && !inputLost_ ? 0 : 1;
  // A script that cannot be read fails the run whatever bail says.
  if (argCnt() > 1) return processFiles() ? 0 : 1;
  return 0;
}

bool ZqlBatch::processStdIn(FILE* in) {
  std::string text;
  bool ranSome = false;
  String const where = Msgs::error(String("STDINNAME"));
  // Lines are counted over the whole input: a statement's line is its
  // line there.
  int32_t line = 1, firstLine = 1;
  int c;
  while ((c = std::fgetc(in)) != EOF) {
    if (c == 0x01) {
      ranSome = ranSome || !text.empty();
      if (!text.empty() && !run(text, OutRemote, where, firstLine) && bail_) return false;
      text.clear();
      firstLine = line;
    } else {
      if (text.size() == kMaxScriptBytes) {
        // A statement that cannot be run: nothing more is read, so an
        // endless input without its 0x01 ends here.
        inputLost_ = true;
        return fail(formatText(toCharPtr(Msgs::error(String("STDINTOOLONG"))), firstLine, int32_t(kMaxScriptBytes)));
      }
      text += char(c);
      if (c == '\n') ++line;
    }
  }
  if (std::ferror(in)) {
    inputLost_ = true;
    return fail(Msgs::error(String("STDINUNREAD")));
  }
  bool blank = text.find_first_not_of(" \t\r\n") == std::string::npos;
  if (blank) return true;
  // Input of which nothing ran (statements ended by newlines, or by ';'
  // alone) fails the run whatever bail says.
  if (!ranSome) inputLost_ = true;
  return fail(
      formatText(toCharPtr(Msgs::error(String(ranSome ? "STDINTAIL" : "STDINNONE"))), beginningOf(text).c_str()));
}

bool ZqlBatch::processFiles() {
  String arg = argVal(1);
  std::string full = arg.isNull() ? std::string() : toCharPtr(arg);
  size_t slash = full.rfind('/');
  size_t dot = full.rfind('.');
  std::string baseName = full, extName;
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
    baseName = full.substr(0, dot);
    extName = full.substr(dot + 1);
  }
  String name(full.c_str());
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
    extName = "sql";
    name += ".sql";
  } else if (extName != "sql") {
    return fail(formatText(toCharPtr(Msgs::error(String("BCHFILEXT"))), toCharPtr(name)));
  }
  String base(baseName.c_str()), ext(extName.c_str());
  if (name.index('/') < 0) {
    String found;
    if (findInPath(found, base, String(".") + ext, nullptr) != 0) {
      String shown = base + "." + ext;
      return fail(formatText(toCharPtr(Msgs::error(String("BCHFILNFND"))), toCharPtr(shown)));
    }
    name = found;
  }
  // Only a regular file is a script; one too long to be run is not read
  // whole.
  std::string text;
  switch (readSourceText(toCharPtr(name), kMaxScriptBytes, text)) {
    case SourceRead::Ok: break;
    case SourceRead::TooLarge:
      return fail(
          formatText(toCharPtr(Msgs::error(String("SCRIPTTOOBIG"))), toCharPtr(name), int32_t(kMaxScriptBytes)));
    case SourceRead::NotOpened:
    case SourceRead::ReadFailed: return fail(formatText(toCharPtr(Msgs::error(String("BCHFILNFND"))), toCharPtr(name)));
  }
  if (!text.empty() && text.back() != '\n') text += '\n';
  if (!text.empty()) return run(text, delimited_ ? OutDelimited : OutStream, name) || !bail_;
  return true;
}
