// zql: the query tool. With --command, --stdin or a script file it runs in
// batch mode; otherwise it starts the windowed application.
#include "Msgs.h"
#include "ZqlApp.h"
#include "ZqlBatch.h"

#include <zeph/StartUp.h>
#include <zeph/Wi.h>

#include <zfound/Exception.h>
#include <zfound/Format.h>
#include <zfound/OptionParser.h>
#include <zfound/Process.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The options are also accepted with one dash and their whole name
// ("-command"), the way scripts write them; the option parser reads a
// single dash as a group of letters, so such a word is given its second
// dash here.
void longNamesWithOneDash(int argc, char** argv) {
  static char const* const kNames[] = {"-stdin", "-command", "-delimited", "-bail", "-Debug"};
  constexpr int kCount = int(sizeof kNames / sizeof kNames[0]);
  static char buffers[kCount][16];
  for (int i = 1; i < argc && argv[i] != nullptr && argv[i][0] == '-'; ++i) {
    for (int k = 0; k < kCount; ++k) {
      if (std::strcmp(argv[i], kNames[k]) == 0) {
        std::snprintf(buffers[k], sizeof buffers[k], "-%s", kNames[k]);
        argv[i] = buffers[k];
      }
    }
    // The argument of an option that takes one, in the next word, is no
    // option: the words after it are still looked at (`-D 5 -command`).
    bool const taking = std::strcmp(argv[i], "--command") == 0 || std::strcmp(argv[i], "--Debug") == 0 ||
                        std::strcmp(argv[i], "-c") == 0 || std::strcmp(argv[i], "-D") == 0;
    if (taking) ++i;
  }
}

// The command option, keeping the text as it was given: the option's
// value is a String, which holds at most 65,535 characters, and a longer
// text is refused whole, as a script file is, not run cut short.
class CommandOption : public StrOption {
public:
  CommandOption(String& value, std::string& given)
      : StrOption(value, String("command"), String("[OP_COMMAND]"), String()), given_(given) {}
  void setValue(bool negate, char const* arg) override {
    given_ = arg != nullptr ? arg : "";
    StrOption::setValue(negate, arg);
  }

private:
  std::string& given_;
};

// The windowed application, to its end; a history file it could not write
// is said once the terminal is back. Without a terminal the run ends with
// how to run statements without one.
int32_t runWindowed(int32_t debug) {
  if (WiCanConnect() == 0) {
    std::fprintf(stderr, "%s\n", toCharPtr(Msgs::error(String("NOTERMINAL"))));
    return 1;
  }
  auto* app = new ZqlApp(debug);
  app->execute();
  delete app;
  WiDisconnect();
  String const& failed = ZqlApp::historyWriteError();
  if (!failed.isNull()) {
    String text = formatText(toCharPtr(Msgs::error(String("HSTNOTWRITTEN"))), toCharPtr(failed));
    std::fprintf(stderr, "%s\n", toCharPtr(text));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool stdIn = false, delimited = false, bail = false;
  String command;
  std::string commandText;
  int32_t debug = 0;
  auto* parser = new OptionParser(String("1.0 alpha"));
  parser->addOption(new BoolOption(stdIn, String("stdin"), String("[OP_STDIN]"), false));
  parser->addOption(new CommandOption(command, commandText));
  parser->addOption(new BoolOption(delimited, String("delimited"), String("[OP_DELIMITED]"), false));
  // No letter: -b is the option parser's own (hide the banner).
  parser->addOption(new BoolOption(bail, String("bail"), char(0), String("[OP_BAIL]"), false));
  parser->addOption(new NumOption(debug, String("Debug"), String("[OP_DEBUG]"), 0, INT32_MIN, INT32_MAX));
  longNamesWithOneDash(argc, argv);
  startUp(String("zql"), argc, argv, parser);
  Exception::init(true);
  delete parser;

  int32_t code = 0;
  if (stdIn || !command.isNull() || argCnt() > 1) {
    auto* batch = new ZqlBatch(stdIn, command.isNull() ? std::string() : commandText, delimited, bail, debug);
    code = batch->execute();
    delete batch;
  } else {
    code = runWindowed(debug);
  }
  Msgs::delMsgs();
  stop(code);
  return 0;
}
