// qengine: the query engine, a server of "Environ" and "ZQLCmd" objects
// that runs SQL over the database interface.
//   qengine [-f] name
// It reads servers/<name>.sv under OMBREL like a database server (its
// ServerId; "Schemas Environ" makes clients find it; keys of its own are
// ignored), owns the System V endpoint of that id and serves until Stop.
// Built twice from the same sources: `qengine` reads through a database
// server (libomdb_s), `qengine-local` reads local files (libzxdb_s).
// Exit status 0 after a stop, 1 for every refusal.
#include "Front.h"

#include <zfound/AppMain.h>
#include <zfound/Exception.h>
#include <zfound/Message.h>
#include <zfound/OptionParser.h>
#include <zfound/ProcessHooks.h>

class QEngineApp : public CVApp {
public:
  static String appName() { return String("qengine"); }
  static String appVersion() { return String("1.0"); }
  static OptionParser* cmdLine() {
    if (!op_sd) {
      op_sd = new OptionParser(String());
      *op_sd << new BoolOption(foreground_sd, "foreground", 'f', "[O_FOREGROUND]");
      onStop(dropParser);
    }
    return op_sd;
  }

  int32_t execute() override {
    if (argCnt() != 2) {
      String text = appMsg("USAGE", "Usage: qengine [-f] name");
      error(String("%S"), &text);
      return 1;
    }
    Exception::init(true);
    String name = argVal(1);
    return qengine::runFront(toCharPtr(name), foreground_sd);
  }

private:
  static void dropParser() {
    delete op_sd;
    op_sd = nullptr;
  }
  static OptionParser* op_sd;
  static bool foreground_sd;
};

OptionParser* QEngineApp::op_sd = nullptr;
bool QEngineApp::foreground_sd = false;

ZF_APP_MAIN(QEngineApp)
