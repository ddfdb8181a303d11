// ombstop: stops a running server from the shell.
//   ombstop [-F] [-w seconds] name
// It sends the Stop request to the server object of the server `name`
// (found, like every client finds it, through $OMBREL/servers/name.sv),
// which a database server answers by taking its final checkpoint, writing
// the stopping user into its state file and removing its queues and
// semaphore set; a query engine ends its workers. Without -F the server
// refuses while other clients are connected. ombstop then waits, up to the
// -w limit, until the server's queues and semaphore set are gone.
// Exit status 0 once the server has stopped; 1 when it is not running,
// refuses (another client, a user without the right: root or the
// administrator of -a), or does not end in time.
#include <zfound/AppMain.h>
#include <zfound/DbConfigFile.h>
#include <zfound/DbConnection.h>
#include <zfound/Exception.h>
#include <zfound/Message.h>
#include <zfound/MsgHeader.h>
#include <zfound/OptionParser.h>

#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <time.h>

#include <cstdio>

namespace {

// True while a queue or the semaphore set of ServerId `id` exists.
bool ipcOf(int32_t id) {
  for (int what : {0, int('s'), int('c'), int('r')}) {
    key_t key = key_t((uint32_t(id) << 8) | uint32_t(what));
    if (what == 0 ? semget(key, 0, 0) >= 0 : msgget(key, 0) >= 0) return true;
  }
  return false;
}

}  // namespace

class ombstop : public CVApp {
public:
  static String appName() { return String("ombstop"); }
  static String appVersion() { return String("1.0"); }
  static OptionParser* cmdLine() {
    if (!op_sd) {
      op_sd = new OptionParser(String());
      *op_sd << new BoolOption(force_sd, "force", 'F', "[O_FORCE]")
             << new NumOption(wait_sd, "wait", 'w', "[O_WAIT]", 60, 0, 86400);
      onStop(dropParser);
    }
    return op_sd;
  }

  int32_t execute() override {
    if (argCnt() != 2) {
      String text = appMsg("USAGE", "Usage: ombstop [-F] [-w seconds] name");
      error(String("%S"), &text);
      return 1;
    }
    Exception::init(true);
    String name = argVal(1);
    DbConfigFile cfg;
    if (!cfg.read(name, 'i'))
      return refuse(appMsg("NOCONFIG") + " " + name + ": " + ConfigFile::unreadReason(name, 'i'));
    int32_t const id = cfg.getServerId();
    if (id <= 0 || !ipcOf(id)) return refuse(formatText(toCharPtr(appMsg("NOTRUNNING")), toCharPtr(name)));
    DbConnection* c = DbConnection::findServer(name, true, ConnMode(0));
    if (c == nullptr) {
      String why = Exception::last().code() != 0 ? Exception::last().message() : String();
      return refuse(formatText(toCharPtr(appMsg("CANTCONNECT")), toCharPtr(name), toCharPtr(why)));
    }
    (*c)(DbConnection::kServerObject, DBM_STOP) << int32_t(force_sd ? 1 : 0);
    int32_t const r = c->execute();
    String const why = Exception::last().code() != 0 ? Exception::last().message() : String();
    // A stopping server removes this client with its answer: nothing more
    // is sent on the connection.
    c->setInvalid();
    DbConnection::dispose(c);
    if (r != 0) {
      if (!why.isNull()) return refuse(formatText(toCharPtr(appMsg("REFUSED")), toCharPtr(name), toCharPtr(why)));
      return refuse(formatText(toCharPtr(appMsg("OTHERCLIENTS")), toCharPtr(name)));
    }
    // The server goes once its final checkpoint is written.
    for (int32_t tenths = 0; ipcOf(id); ++tenths) {
      if (tenths >= wait_sd * 10) return refuse(formatText(toCharPtr(appMsg("NOTENDED")), toCharPtr(name), wait_sd));
      struct timespec const pause = {0, 100000000};
      nanosleep(&pause, nullptr);
    }
    String const done = formatText(toCharPtr(appMsg("STOPPED")), toCharPtr(name));
    std::printf("%s\n", toCharPtr(done));
    return 0;
  }

private:
  static int32_t refuse(String const& text) {
    error(String("%S"), &text);
    return 1;
  }
  static void dropParser() {
    delete op_sd;
    op_sd = nullptr;
  }
  static OptionParser* op_sd;
  static bool force_sd;
  static int32_t wait_sd;
};

OptionParser* ombstop::op_sd = nullptr;
bool ombstop::force_sd = false;
int32_t ombstop::wait_sd = 60;

ZF_APP_MAIN(ombstop)
