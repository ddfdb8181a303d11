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

ZqlBatch::ZqlBatch(bool stdIn, std::string command, bool delimited, int32_t)
    : stdIn_(stdIn), command_(std::move(command)), delimited_(delimited), interface_(new ZqlInterface) {}

ZqlBatch::~ZqlBatch() { delete interface_; }

void ZqlBatch::run(std::string const& given, int32_t output, String const& where, int32_t firstLine) {
  std::string text;
  char32_t bad = 0;
  size_t at = 0;
  if (!zfcharset::fromLocale(given, text, bad, at)) {
    // Nothing of a text with a character the stored set cannot hold runs.
    int32_t line = firstLine + int32_t(std::count(given.begin(), given.begin() + long(at), '\n'));
    interface_->msgfmt(String("Error"),
                       formatText(toCharPtr(Msgs::error(String("BADCHAR"))), line, zfcharset::describe(bad).c_str()));
    return;
  }
  if (text.size() > kMaxScript) {
    // A longer text would be cut short: nothing of it runs.
    interface_->msgfmt(String("Error"), formatText(toCharPtr(Msgs::error(String("SCRIPTTOOLONG"))),
                                                   int32_t(text.size()), int32_t(kMaxScript)));
    return;
  }
  // A NUL ends the text: one at its start leaves an empty script, which
  // runs nothing.
  String script(text.c_str(), long(text.size()));
  if (script.isNull()) return;
  if (interface_->runCommand(script, OutputType(output), kDestStdout) != -1) return;
  String why = interface_->errorDesc();
  char const* w = toCharPtr(where);
  char const* y = why.isNull() ? "" : toCharPtr(why);
  if (interface_->errorLine() > 0)
    interface_->msgfmt(String("Error"), formatText(toCharPtr(Msgs::error(String("FAILEDAT"))), w,
                                                   firstLine + interface_->errorLine() - 1, y));
  else
    interface_->msgfmt(String("Error"), formatText(toCharPtr(Msgs::error(String("FAILEDIN"))), w, y));
}

int32_t ZqlBatch::execute() {
  if (!command_.empty()) run(command_, delimited_ ? OutDelimited : OutStream, String("--command"));
  if (stdIn_)
    processStdIn(stdin);
  else if (argCnt() > 1)
    processFiles();
  return 0;
}

void ZqlBatch::processStdIn(FILE* in) {
  std::string text;
  String const where = Msgs::error(String("STDINNAME"));
  // Lines are counted over the whole input: a statement's line is its
  // line there.
  int32_t line = 1, firstLine = 1;
  int c;
  while ((c = std::fgetc(in)) != EOF) {
    if (c == 0x01) {
      if (!text.empty()) run(text, OutRemote, where, firstLine);
      text.clear();
      firstLine = line;
    } else {
      if (text.size() == kMaxScriptBytes) {
        // A statement that cannot be run: nothing more is read, so an
        // endless input without its 0x01 ends here.
        interface_->msgfmt(String("Error"), formatText(toCharPtr(Msgs::error(String("STDINTOOLONG"))), firstLine,
                                                       int32_t(kMaxScriptBytes)));
        return;
      }
      text += char(c);
      if (c == '\n') ++line;
    }
  }
  if (std::ferror(in)) {
    interface_->msgfmt(String("Error"), Msgs::error(String("STDINUNREAD")));
    return;
  }
  bool blank = text.find_first_not_of(" \t\r\n") == std::string::npos;
  if (!blank)
    interface_->msgfmt(String("Error"), formatText(toCharPtr(Msgs::error(String("STDINTAIL"))), text.c_str()));
}

void ZqlBatch::processFiles() {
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
    interface_->msgfmt(String("Error"), formatText(toCharPtr(Msgs::error(String("BCHFILEXT"))), toCharPtr(name)));
    return;
  }
  String base(baseName.c_str()), ext(extName.c_str());
  if (name.index('/') < 0) {
    String found;
    if (findInPath(found, base, String(".") + ext, nullptr) != 0) {
      String shown = base + "." + ext;
      interface_->msgfmt(String("Error"), formatText(toCharPtr(Msgs::error(String("BCHFILNFND"))), toCharPtr(shown)));
      return;
    }
    name = found;
  }
  // Only a regular file is a script; one too long to be run is not read
  // whole.
  std::string text;
  switch (readSourceText(toCharPtr(name), kMaxScriptBytes, text)) {
    case SourceRead::Ok: break;
    case SourceRead::TooLarge:
      interface_->msgfmt(String("Error"), formatText(toCharPtr(Msgs::error(String("SCRIPTTOOBIG"))), toCharPtr(name),
                                                     int32_t(kMaxScriptBytes)));
      return;
    case SourceRead::NotOpened:
    case SourceRead::ReadFailed:
      interface_->msgfmt(String("Error"), formatText(toCharPtr(Msgs::error(String("BCHFILNFND"))), toCharPtr(name)));
      return;
  }
  if (!text.empty() && text.back() != '\n') text += '\n';
  if (!text.empty()) run(text, delimited_ ? OutDelimited : OutStream, name);
}
