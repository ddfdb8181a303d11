// catload: reads records in the text exchange form from standard input and
// adds them to a section of a message file, then rewrites the file:
//   catload file language section <msgs.txt
// A record (TextExchange.h) replaces the text of a key the section holds
// and adds a new key after the entries already there. The file goes into
// the first directory of DATADIR, under the language's directory, which is
// made when missing. Input that the reader refuses changes nothing and says
// why; so does input that holds no record.
#include <msgcat/MsgEditor.h>
#include <msgcat/TextExchange.h>

#include "catcommon.h"

#include <zfound/AppMain.h>
#include <zfound/EnvVar.h>
#include <zfound/LibraryInfo.h>
#include <zfound/OptionParser.h>
#include <zfound/StdStreams.h>

#include <initializer_list>

namespace {

// The catalogue text of key (or deflt) with its marks #0, #1 replaced.
String catText(char const* key, char const* deflt, std::initializer_list<String> args) {
  return ::catText(key, deflt).replaceArgs(args.begin(), long(args.size()));
}

// Why the input was refused, as the program says it.
String refusalText(ExchangeRefusal const& r) {
  String line = toString(long(r.line));
  switch (r.kind) {
    case ExchangeRefusal::NoSeparator:
      return ::catText("NOSEPARATOR",
                       "The first line of the input is not \"@(#)@\"; the message file was not changed.");
    case ExchangeRefusal::NoKey:
      return catText("NOKEY", "Line #0: a record without a key; the message file was not changed.", {line});
    case ExchangeRefusal::NulByte:
      return catText("NULBYTE",
                     "Line #0 holds a NUL byte, which a message file cannot keep; the message file was not changed.",
                     {line});
    case ExchangeRefusal::TooLong:
      return catText("TOOLONG", "Line #0: the text of #1 is longer than 32767 bytes; the message file was not changed.",
                     {line, r.key});
    case ExchangeRefusal::LineTooLong:
      return catText("LINETOOLONG", "Line #0 is longer than 32767 bytes; the message file was not changed.", {line});
    case ExchangeRefusal::InputTooLarge:
      return catText("INPUTTOOLARGE", "The input is longer than #0 bytes; the message file was not changed.",
                     {toString(long(kMaxExchangeInput))});
    case ExchangeRefusal::CantRead:
    case ExchangeRefusal::None: break;
  }
  return ::catText("CANTREAD", "The input could not be read; the message file was not changed.");
}

}  // namespace

class catload : public CVApp {
public:
  static String appName() { return String("catload"); }
  static String appVersion() { return versionStr(kCatVersion); }
  // The option parser, made at start-up and destroyed when the program stops.
  static OptionParser* cmdLine() {
    if (!op_sd) {
      op_sd = new OptionParser(String());
      onStop(dropParser);
    }
    return op_sd;
  }

  int32_t execute() override {
    if (argCnt() != 4) return catFail("Usage: catload file language section <msgs.txt\n");
    String file = argVal(1), language = argVal(2), sectionName = argVal(3);
    String problem = catOperandProblem(file, language, sectionName);
    if (!problem.isNull()) return catFail(problem);

    char const* data = readEnvVar("DATADIR");
    if (!data || !*data || *data == ':')
      return catFail(
          catText("NODATADIR", "DATADIR is not set: catload writes the catalogue into its first directory."));

    MsgEditor* editor = new MsgEditor(file, language);
    editor->read();
    if (editor->damaged()) return catGiveUp(editor, editor->errorText());
    MsgSection* section = editor->section(sectionName);

    ExchangeRefusal refused = loadExchange(stdIn, *section);
    if (refused.kind != ExchangeRefusal::None) return catGiveUp(editor, refusalText(refused));
    if (refused.records == 0) {
      // Nothing to load: the file is neither made nor rewritten.
      delete editor;
      String const text = ::catText("NOTHING", "The input holds no record; the message file was not changed.");
      warning("%s", toCharPtr(text));
      return 0;
    }
    if (!editor->write()) return catGiveUp(editor, editor->errorText());
    delete editor;
    return 0;
  }

private:
  static void dropParser() {
    delete op_sd;
    op_sd = nullptr;
  }
  static OptionParser* op_sd;  // the program's options (none of its own)
};

OptionParser* catload::op_sd = nullptr;

ZF_APP_MAIN(catload)
