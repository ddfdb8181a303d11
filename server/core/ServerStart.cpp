// Server start-up and teardown: the fixed order in which the server comes
// up (configuration, refusal of a second server, daemon, limits, disk
// layout, lock tables, directories, run log, connection, state file, time
// stamp, cache, schemas) and goes down again.
//
// A second server of the same ServerId is refused ("SVALREADYRUN") right
// after the configuration is read: before the daemon step and before any
// run log, journal, state or data file is opened, also under -p, which
// makes no IPC object of its own.
#include <svcore/Server.h>
#include <svcore/CopyTable.h>
#include <svcore/Journal.h>

#include <svtransport/ConnectionPort.h>
#include <svtransport/RunLog.h>
#include <svcore/SchemaFiles.h>
#include <svcore/ServerObject.h>
#include <svcore/StateFile.h>
#include <svcore/SvConfigFile.h>
#include <svtransport/SvConnection.h>

#include <blkfile/CacheBuffer.h>
#include <svcatalog/LockObject.h>
#include <svcatalog/SvSchema.h>
#include <svcatalog/SvTabRep.h>
#include <svcatalog/SvTable.h>
#include <svcatalog/TableEnv.h>
#include <svobject/Client.h>
#include <svobject/SvObject.h>

#include <zfound/Exception.h>
#include <zfound/FileOps.h>
#include <zfound/Message.h>
#include <zfound/OsFile.h>
#include <zfound/PhysLayout.h>
#include <zfound/Process.h>
#include <zfound/ProcessHooks.h>
#include <zfound/SysLog.h>
#include <zfound/TrustedPaths.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

SysLog* sysLog = nullptr;
// A descriptor the system log keeps in reserve: given up when a send fails
// for want of one, so that the log can open its socket for the retry. The
// reserve is the log's own (the null device), never a descriptor of the
// server's files. -1 when none is held.
int sysLogSpare = -1;

ConnectionPort* port = nullptr;

bool isDirectory(String const& path) {
  struct stat st {};
  return !path.isNull() && trustedStat(toCharPtr(path), &st) == 0 && S_ISDIR(st.st_mode);
}

// A fatal start-up report: the server catalogue's text of key, then the
// argument; the process ends with status 1 and leaves no IPC object.
[[noreturn]] void fatal(char const* key, String const& arg = String()) {
  String text = appMsg(key, key);
  if (!arg.isNull()) text = text + " " + arg;
  // Queues and semaphores made before the refusal go with it.
  delete Server::svCon;
  Server::svCon = nullptr;
  error(String("%S"), &text);
  stop(1);
  _exit(1);
}

// The refusal of a server whose ServerId another server holds: the id, who
// holds it and the server that is not started.
[[noreturn]] void alreadyRunning(int32_t id, String const& name) {
  delete Server::svCon;
  Server::svCon = nullptr;
  String holder = SvConnection::runningServer(id);
  if (holder.isNull()) holder = String(appMsg("HOLDERGONE", "it has ended meanwhile"));
  error(appMsg("SVALREADYRUN"), id, &holder, &name);
  stop(1);
  _exit(1);
}

// A configured path as a daemon sees it: a daemon works from "/".
String seenAs(String const& path, bool daemon) {
  if (!daemon || path.isNull() || path.length() == 0 || toCharPtr(path)[0] == '/') return path;
  return String("/") + path;
}

void removeIpcAtAbnormalStop() {
  if (Server::svCon != nullptr) Server::svCon->removeSystemObjects();
}

// A file root keeps in a directory another user may own that did not open
// as it must (openKeptFile) stops the start: `linkKey` for a link or a
// file of another kind, "OPENDIRECTORY" with the directory for one other
// users may write, `failedKey` (when given) for any other failure.
void refuseKeptFile(KeptOpen how, char const* linkKey, char const* failedKey, String const& path, int err = 0) {
  if (how == KeptOpen::Link || how == KeptOpen::NotRegular) fatal(linkKey, path);
  if (how == KeptOpen::OpenDirectory) fatal("OPENDIRECTORY", String(directoryOf(toCharPtr(path)).c_str()));
  if (how == KeptOpen::Failed && failedKey != nullptr) fatal(failedKey, path + ": " + std::strerror(err));
}

// A configured path that leads through a symbolic link of another user
// stops the start, naming the path: the server follows no such link.
void refuseUserLink(String const& path) {
  struct stat st {};
  if (!path.isNull() && path.length() > 0 && trustedStat(toCharPtr(path), &st) != 0 && errno == ELOOP)
    fatal("USERLINK", path);
}

// The configuration names every path the server works in: it is taken
// only from a regular file of the server's user (root) that nobody else
// may write, in a directory likewise, where no other user can put another
// file in its place.
void refuseOpenConfiguration(ConfigFile const& cfg) {
  uid_t const me = geteuid();
  String const& file = cfg.getFileName();
  if (cfg.fileOwner() != me || !S_ISREG(cfg.fileMode()) || (cfg.fileMode() & (S_IWGRP | S_IWOTH)) != 0)
    fatal("CONFIGOPEN", file);
  String const dir(directoryOf(toCharPtr(file)).c_str());
  struct stat st {};
  if (trustedStat(toCharPtr(dir), &st) != 0 || !writableOnlyBy(st, me)) fatal("CONFIGOPEN", dir);
}

void warn(char const* key, String const& arg = String()) {
  String text = appMsg(key, key);
  if (!arg.isNull()) text = text + " " + arg;
  warning(String("%S"), &text);
}

// The tables named by --rebuild-indexes ("schema.table", comma-separated);
// a name that names no table of an open schema stops the start.
std::vector<std::pair<String, SvTabRep*>> tablesToRebuild(String const& list) {
  std::vector<std::pair<String, SvTabRep*>> out;
  char const* p = toCharPtr(list);
  char const* const end = p + list.length();
  while (p < end) {
    char const* comma = p;
    while (comma < end && *comma != ',') ++comma;
    String const name(p, comma - p);
    p = comma + 1;
    if (name.length() == 0) continue;
    long const dot = name.index('.');
    SvSchema* const s = dot > 0 ? SvSchema::find(String(name(0, dot))) : nullptr;
    SvTabRep* const t = s != nullptr ? s->findTabRep(String(name(dot + 1, name.length() - dot - 1))) : nullptr;
    if (t == nullptr || t->isTemp() || s->isCatalogRep(t)) fatal("REBUILDNOTABLE", name);
    out.emplace_back(name, t);
  }
  return out;
}

// Rebuilds the indexes of the named tables from their records and verifies
// them: a table that verifies is served again. It runs before the replay,
// on the files as the last checkpoint left them. The rebuild is not
// journalled (no client asked for it): the checkpoint that ends the start
// makes it durable, and a start that stops before that checkpoint rebuilds
// again from the same records.
void rebuildTables(String const& list) {
  auto const tables = tablesToRebuild(list);
  if (tables.empty()) return;
  bool const wasDisabled = Server::logDisable;
  Server::logDisable = svcatalog::TableEnv::logDisable = true;
  for (auto const& [name, t] : tables) {
    SvTable* att = t->attachment(-1);
    if (att == nullptr) att = new SvTable(t, -1);
    Exception::last(Exception(0));
    bool ok = false;
    String why;
    if (t->recordsLost()) {
      // Indexes made from what is left would serve the table without the
      // records past the cut.
      why = t->recordsLostWhy() + "; put the file back from a backup";
    } else if (!(ok = CopyTable::rebuildIndices(nullptr, att))) {
      why = Exception::last().message();
    }
    Exception::last(Exception(0));
    if (ok && (!t->verify(true) || !t->verifyFilled())) {
      ok = false;
      why = String("the rebuilt indexes do not verify");
    }
    if (ok) {
      t->setDamage(String());
      notice(appMsg("REBUILTTABLE"), toCharPtr(name));
    } else {
      if (t->damage().isNull()) t->setDamage(String("table ") + name + " is damaged: " + why);
      warning(appMsg("REBUILDFAILED"), toCharPtr(name), toCharPtr(why));
    }
  }
  Server::logDisable = svcatalog::TableEnv::logDisable = wasDisabled;
}

// One report into the system log at the level of `send`: the text and a
// newline. A send short of a descriptor is made once more, the reserve
// given up first. The caller's errno is kept. A fatal report's handler
// returns like any other; the report itself then ends the process.
int logHandler(void (SysLog::*send)(String const&) const, char const* text) {
  int const saved = errno;
  Server::createSysLog();
  String const t = String(text != nullptr ? text : "") + "\n";
  errno = 0;
  (sysLog->*send)(t);
  if (errno == EMFILE) {
    if (sysLogSpare >= 0) ::close(sysLogSpare);
    sysLogSpare = -1;
    (sysLog->*send)(t);
  }
  errno = saved;
  return 0;
}

// Repeated reports: a report identical to the one before (a hostile client
// can make the same refusal thousands of times a second) is counted, not
// written; the count is written before the next different report, or by
// housekeeping once the repeats have gone on for a while.
struct RepeatFilter {
  MsgHandler display = nullptr;
  MsgHandler displayError = nullptr;
  std::string title, text;
  int flags = 0;
  bool viaError = false;
  int64_t repeats = 0;
  time_t since = 0;
};
RepeatFilter repeatFilter;

void writeRepeats() {
  RepeatFilter& f = repeatFilter;
  if (f.repeats == 0) return;
  std::string const line = "(the last message was repeated " + std::to_string(f.repeats) + " times)";
  f.repeats = 0;
  MsgHandler const h = f.viaError ? f.displayError : f.display;
  if (h != nullptr) h(f.flags, f.title.c_str(), line.c_str());
}

int filtered(bool viaError, int flags, char const* title, char const* text) {
  RepeatFilter& f = repeatFilter;
  std::string const t = title != nullptr ? title : "", x = text != nullptr ? text : "";
  if ((flags & MSG_CTRL) == 0 && f.viaError == viaError && f.flags == flags && f.title == t && f.text == x) {
    if (f.repeats++ == 0) f.since = ::time(nullptr);
    return 0;
  }
  writeRepeats();
  f.viaError = viaError;
  f.flags = flags;
  f.title = t;
  f.text = x;
  MsgHandler const h = viaError ? f.displayError : f.display;
  return h != nullptr ? h(flags, title, text) : -1;
}

int filteredDisplay(int flags, char const* title, char const* text) { return filtered(false, flags, title, text); }
int filteredDisplayError(int flags, char const* title, char const* text) { return filtered(true, flags, title, text); }

void svWarning(char const* text) { warning(String("%s"), text); }
int32_t secondsToDeadline() {
  Time next = Server::nextClientEvent();
  Time const flush = Server::journalFlushDue();
  if (next.isNull() || (!flush.isNull() && flush < next)) next = flush;
  if (next.isNull()) return -1;
  int64_t const left = int64_t(next.value()) - int64_t(Time::now().value());
  return int32_t(std::clamp<int64_t>(left, 0, INT32_MAX));
}
// A request arrived: the server stamp is brought to the clock, so that
// what the request times (a lock wait's give-up, its pending-lock notice)
// counts from now. Housekeeping sets it too, but its last pass may lie
// seconds back, and a wait counted from there ends that much early.
void stampArrival() {
  if (Time::now() > Server::timeStamp.time()) Server::timeStamp.setNow();
}
// The connection's wait passes here on its timer and on any signal: a stop
// signal that cut the wait short, or came while a request was handled, is
// taken here, between requests.
void lineHouseKeeping() {
  stopIfSignalled();
  Server::houseKeeping(nullptr);
}
bool lineHeartBeat() { return Server::heartBeat(nullptr); }
bool knownClient(int32_t id) { return Server::clientOfId(id) != nullptr; }
// A void request the transport refused: the client's next request that
// waits for a reply gets the error, as for one the loop refuses.
void refusedVoid(int32_t id, char const* text) {
  if (Client* c = Server::clientOfId(id)) c->setRefusal(InvalidData(String(text)));
}
void removeClient(int32_t id) { Server::delClient(Server::clientOfId(id)); }
// Where logClientDead reports a client it could not remove.
void (*clientDeadWarning)(char const*) = nullptr;
void logClientDead(int32_t id) {
  Client* c = Server::clientOfId(id);
  if (!c) return;
  String descr = c->descr();
  if (!Server::delClient(c) && clientDeadWarning != nullptr) {
    String text = String(appMsg("CLIENTDEATH", "Client died:")) + " " + descr;
    clientDeadWarning(toCharPtr(text));
  }
}

// A run log refused while it is replayed ends the server: the fatal report
// names the log.
void runLogRefused(char const* key, String const& file) {
  String text = String(appMsg(key, key)) + " " + file;
  error(String("%S"), &text);
  stop(1);
}

}  // namespace

void Server::writeRepeatedReports(int32_t afterSeconds) {
  if (repeatFilter.repeats > 0 && ::time(nullptr) - repeatFilter.since >= afterSeconds) writeRepeats();
}

uint64_t Server::raisedFileLimit(uint64_t cur) {
  uint64_t const want = 0x7fffffff;
  return (cur == uint64_t(RLIM_INFINITY) || cur >= want) ? cur : want;
}

void Server::createSysLog() {
  if (sysLog != nullptr) return;
  String const program = appName().isNull() ? String("ombrel") : appName();
  sysLog = new SysLog(program + "<" + (name_sd.isNull() ? String("") : name_sd) + ">");
  if (sysLogSpare < 0) sysLogSpare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

int Server::logError(int, char const*, char const* text) { return logHandler(&SysLog::logError, text); }
int Server::logWarning(int, char const*, char const* text) { return logHandler(&SysLog::logWarning, text); }
int Server::logAlert(int, char const*, char const* text) { return logHandler(&SysLog::logAlert, text); }
int Server::logDebug(int, char const*, char const* text) { return logHandler(&SysLog::logDebug, text); }
int Server::logInfo(int, char const*, char const* text) { return logHandler(&SysLog::logInfo, text); }
int Server::logNotice(int, char const*, char const* text) { return logHandler(&SysLog::logNotice, text); }

bool Server::validServerId(int32_t id) { return id >= 1 && id <= kMaxServerId; }

void Server::installHooks() {
  installStorageHooks();
  installClientHooks();
  svcore::installCatalogHooks();
}

RunLogHooks Server::runLogHooks(void (*warn)(char const*)) {
  clientDeadWarning = warn;
  RunLogHooks h;
  h.stamp = &timeStamp;
  h.houseKeeping = &Server::replayHouseKeeping;
  h.clientDead = &logClientDead;
  h.warning = warn;
  h.refused = &runLogRefused;
  return h;
}

SvConnectionHooks Server::connectionHooks(void (*warn)(char const*)) {
  SvConnectionHooks h;
  h.isHouseKeepingTime = &Server::isHouseKeepingTime;
  h.houseKeeping = &lineHouseKeeping;
  h.heartBeat = &lineHeartBeat;
  h.knownClient = &knownClient;
  h.refusedVoid = &refusedVoid;
  h.removeClient = &removeClient;
  h.warning = warn;
  h.secondsToDeadline = &secondsToDeadline;
  h.arrived = &stampArrival;
  return h;
}

void Server::startUp(ServerOptions const& o) {
  // Retained versions, deferred removals and assertion reports of the
  // storage engine go through the server from the first file on.
  installStorageHooks();
  // Settings first.
  ignore_sd = o.ignore;
  admin_sd = o.admin;
  mirror_sd = o.mirror;
  tqBehavior_sd = o.tqBehavior;
  name_sd = o.name;
  verboseLevel_sd = o.verboseLevel;
  checkLevel_sd = o.checkLevel;
  foreground_sd = o.foreground;
  profiling_sd = o.profile;

  // Every path is resolved name by name from here on, following no
  // symbolic link of another user (TrustedPaths.h): the server directory
  // may belong to a user, who can put a link at any name in it.
  if (&fileOps() == &systemFileOps()) setFileOps(&trustedFileOps());

  // The configuration, and the refusal of a second server of its id before
  // anything else is touched.
  configFile = new SvConfigFile(o.name);
  if (!*configFile) fatal("CANTRDCONFIG", o.name + ": " + ConfigFile::unreadReason(o.name, 'i'));
  refuseOpenConfiguration(*configFile);
  int32_t id = configFile->getServerId();
  if (!validServerId(id)) {
    String const& written = configFile->getServerIdText();
    fatal("INVSERVERID", written.isNull() ? String(appMsg("NOSERVERID", "none given")) : written);
  }
  if (SvConnection::serverRunning(id)) alreadyRunning(id, o.name);

  // What the start needs of the file system is checked while the process
  // still has its terminal, and before any file is made, so that a refused
  // start says why where it was asked for and leaves nothing behind. A
  // daemon works from "/": a relative path is checked as it will see it.
  bool const daemon = !o.foreground && !o.prevCheckpoint;
  String const layoutFile = configFile->diskConfiguration();
  for (String const& path : {layoutFile, configFile->journalDir(), configFile->dbase(), configFile->stateFile(),
                             configFile->runLogFile(), configFile->profFile()})
    refuseUserLink(seenAs(path, daemon));
  struct stat lst {};
  // A configuration whose DiskConfiguration line is missing or names no
  // file (damaged) is named with the line.
  if (layoutFile.isNull() || layoutFile.length() == 0)
    fatal("CANTRDDISKCONFIG", configFile->getFileName() + ": DiskConfiguration names no file");
  if (stat(toCharPtr(seenAs(layoutFile, daemon)), &lst) == 0 && !S_ISREG(lst.st_mode))
    fatal("CANTRDDISKCONFIG", layoutFile);
  // A layout file that is gone while schemas are configured would leave
  // them no directory: the start refuses rather than make it empty, so that
  // it can be put back.
  if (trustedStat(toCharPtr(seenAs(layoutFile, daemon)), &lst) != 0 && errno == ENOENT &&
      !configFile->schemaName(0).isNull()) {
    String schemas;
    for (int32_t n = 0; !configFile->schemaName(n).isNull(); ++n)
      schemas = schemas + (n > 0 ? ", " : "") + configFile->schemaName(n);
    fatal("DISKCONFIGGONE", layoutFile + " (" + schemas + ")");
  }
  if (!configFile->journalDir().isNull() && !isDirectory(seenAs(configFile->journalDir(), daemon)))
    fatal("CANTFINDJOURNALDIR", configFile->journalDir());
  if (!isDirectory(seenAs(configFile->dbase(), daemon))) fatal("CANTFINDDBASEDIR", configFile->dbase());
  // The state file is made when missing, in a directory that must be there:
  // a StateFile line that names none is the configuration's to fix.
  String const statePath = configFile->stateFile();
  if (statePath.isNull() || !isDirectory(seenAs(String(directoryOf(toCharPtr(statePath)).c_str()), daemon)))
    fatal("STATEFILEDIR", configFile->getFileName() + ": StateFile " + statePath);
  // Root makes the journal's files and the tables' there.
  for (String const& dir : {configFile->journalDir(), configFile->dbase()})
    if (!dir.isNull() && !closedDirectory(toCharPtr(seenAs(dir, daemon)))) fatal("OPENDIRECTORY", dir);

  // The check of the last checkpoint serves no client and ends with its
  // verdict as the exit status, so it stays with the shell that asked for
  // it: a daemon's parent would exit 0 whatever the check finds.
  if (daemon) turnIntoDaemon(&Server::logError, &Server::logWarning, &Server::logNotice);
  repeatFilter.display = displayHandler(&filteredDisplay);
  repeatFilter.displayError = displayErrorHandler(&filteredDisplayError);
  if (setuid(geteuid()) != 0) warn("CANTSETUID", toString(errno));
  OsFile::setHandler(&Server::errHandler);
  struct rlimit rl {};
  if (getrlimit(RLIMIT_FSIZE, &rl) == 0) {
    struct rlimit want = {rlim_t(raisedFileLimit(rl.rlim_cur)), rlim_t(raisedFileLimit(rl.rlim_max))};
    if ((want.rlim_cur != rl.rlim_cur || want.rlim_max != rl.rlim_max) && setrlimit(RLIMIT_FSIZE, &want) != 0)
      warn("CANTCHGULIMIT", toString(errno));
  }
  umask(077);

  configFile->initialSchemaId(((instId() & 255) << 12) | ((id & 63) << 6) | 1);
  physLayout_sd = new PhysLayout(layoutFile);
  if (!physLayout_sd->ok())
    refuseKeptFile(physLayout_sd->opened(), "DISKCONFIGLINK", "CANTRDDISKCONFIG", layoutFile,
                   physLayout_sd->openError());
  // The layout names the schemas' directories: like the configuration, it
  // is taken only when no other user may have written it.
  if (physLayout_sd->opened() == KeptOpen::Opened &&
      (physLayout_sd->fileOwner() != geteuid() || (physLayout_sd->fileMode() & (S_IWGRP | S_IWOTH)) != 0))
    fatal("LAYOUTOPEN", layoutFile);
  installHooks();
  if (!svcatalog::LockTables::initLocks(configFile->numLocks(), configFile->numNotifies()))
    fatal("CANTINITLKTABS", String("(Locks ") + toString(configFile->numLocks()) + ", Notifies " +
                                toString(configFile->numNotifies()) + ")");
  static char tmpdir[] = "TMPDIR=";
  putenv(tmpdir);

  runLog_ = new RunLog(configFile->runLogFile(), o.readLog, o.writeLog, runLogHooks(&svWarning));
  if (runLog_->refusal() != nullptr) fatal(runLog_->refusal(), runLog_->name());

  if (!o.prevCheckpoint) {
    svCon = new SvConnection(id, connectionHooks(&svWarning));
    if (!svCon->ok()) {
      // Refused: what it made goes with it.
      SvConnectionFailure const f = svCon->failure();
      delete svCon;
      svCon = nullptr;
      if (std::string(f.key) == "SVALREADYRUN") alreadyRunning(id, o.name);
      String text = String(f.call) + String(libMsg(f.key, f.key));
      if (*f.call)
        error(String("%S%d"), &text, f.err);
      else
        error(String("%S"), &text);
      stop(1);
      _exit(1);
    }
    // A server ended by a signal (SIGTERM, SIGINT) or a fatal report leaves
    // no queue or semaphore set behind: its clients see it gone at once.
    onAbnormalStop(removeIpcAtAbnormalStop);
    svCon->setRunLog(runLog_);
    SvObject::con = svCon;
    port = new ConnectionPort(*svCon);
    SvObject::setPort(port);
    svCon->setTrace(o.verboseLevel > 0 && o.foreground);
  }
  hkMsgBound = configFile->hkMsgBound();
  installRequests();

  // A state file that is a link ends the start here, where the queues
  // made so far are removed with the refusal.
  refuseKeptFile(StateFile::check(configFile->stateFile()), "STFILELINK", nullptr, configFile->stateFile());
  stateFile = new StateFile(configFile->stateFile());
  timeStamp.setUserId(0);
  timeStamp.setNow();
  if (runLog_->replaying()) timeStamp.setTime(runLog_->readTimeStamp());
  // Parity, last checkpoint and restart marker; a clock behind the last
  // checkpoint continues after it ("CORRUPTEDTIME").
  readState();
  readStamps();
  if (runLog_->recording()) runLog_->writeTimeStamp(timeStamp);

  if (!CacheBuffer::init(configFile->cacheSz()))
    fatal("CANTINITCACHE", String("(CacheSize ") + toString(configFile->cacheSz()) + " KB, CachePageSize " +
                               toString(configFile->cachePageSize()) + " KB)");
  convertIntoDiskConfig();
  checkDiskConfigEntries();
  configuredSchemaIds.clear();
  for (int32_t n = 0; !configFile->schemaName(n).isNull(); ++n) configuredSchemaIds.push_back(configFile->getSchId(n));
  for (int32_t n = 0;;) {
    String sch = configFile->schemaName(n);
    if (sch.isNull()) break;
    if (!checkDiskConfigDirs(sch)) {
      // Not served, but kept in the configuration: the layout's entries put
      // back (or its making replayed from the journal) serve it again.
      warning(appMsg("SCHNOTINDCONFIG"), toCharPtr(sch), toCharPtr(layoutFile));
      damagedSchemas.emplace_back(sch, String("schema '") + sch + "' has no entry in the disk configuration file " +
                                           layoutFile + "; it is not served until its entries are put back");
      ++n;
      continue;
    }
    SvSchema* const s = new SvSchema(nullptr, sch, configFile->getSchId(n));
    if (!s->catalogFault().isNull()) {
      // Not served, and closed before anything of it is written or removed;
      // it stays configured, so its files stay as they are.
      damagedSchemas.emplace_back(sch, s->catalogFault());
      delete s;
    }
    ++n;
  }
  // Each table's files were judged as its schema opened (a sample of its
  // keys, its indexes' roots and counts); the smaller index files are
  // walked whole too, before anything is replayed into them.
  SvSchema::walkIndexesWhole(SvTabRep::kStartWalkBudget);
  if (profiling_sd) {
    if (configFile->profFile().isNull()) fatal("PROFFILENOTSPEC");
    if (configFile->profileFreq() < 0) fatal("INVPROFFREQ", toString(configFile->profileFreq()));
    if (configFile->profileFreq() == 0) {
      warn("PROFFREQNOTPROF");
      profiling_sd = false;
    }
  }
  ++timeStamp;
  openProfile();
  if (profiling_sd && profFile != nullptr) warn("PROFONFILE", configFile->profFile());

  if (!o.prevCheckpoint) {
    // The journal: made from JournalDir; what the data files lack is redone
    // and the rest rolled back. A server with no journal file open yet
    // (nothing to recover) starts one with a checkpoint. Only then are the
    // files no schema claims removed: a schema or table created after the
    // last checkpoint owns its files again once recovery replayed it.
    openJournal();
    // Indexes are rebuilt from the records as the last checkpoint left
    // them, before the journal's changes since are replayed onto them: a
    // table set aside keeps the committed changes the journal holds of it.
    if (!o.rebuild.isNull()) rebuildTables(o.rebuild);
    restart();
    if (journal_ != nullptr && !journal_->ok()) chkPoint(false, -1);
    // Without a journal no checkpoint ran: the tables are verified all the
    // same, and one whose files disagree is set aside.
    if (journal_ == nullptr)
      for (SvSchema* s = SvSchema::first(); s != nullptr; s = s->next()) s->verify(false, true, true);
    // The checkpoint makes the rebuild last; the restart took one already
    // unless there is no journal, or the server mirrors.
    if (!o.rebuild.isNull() && (journal_ == nullptr || mirror_sd)) chkPoint(false, -1);
    svcore::unlinkUnUsedFiles();
    if (verboseLevel_sd > 0) {
      SvSchema::listSchemas();
      listObjects();
      // An abnormal stop then names the objects that requests reached.
      onAbnormalStop(&Server::listModObjs);
    }
    status_sd = 0;
    return;
  }
  // Check-previous-checkpoint: verify every schema's files; a schema whose
  // catalog could not be read has failed already.
  bool ok = damagedSchemas.empty();
  if (!checkJournal()) ok = false;
  for (SvSchema* s = SvSchema::first(); s; s = s->next())
    if (s->classFile() == nullptr || !s->verify(checkLevel_sd == 1, false, true) || s->hasTableSetAside()) {
      warn("CHKFILEFAILED", s->name());
      ok = false;
    }
  status_sd = ok ? -1 : 1;
}

std::vector<std::pair<String, String>> Server::damagedSchemas;
std::vector<int32_t> Server::configuredSchemaIds;

bool Server::schemaKnown(int32_t schemaId) {
  return std::find(configuredSchemaIds.begin(), configuredSchemaIds.end(), schemaId) != configuredSchemaIds.end();
}

String Server::damagedSchema(String const& name) {
  for (auto const& [n, why] : damagedSchemas)
    if (n == name) return why;
  return String();
}

void Server::makeObject() {
  if (!ServerObject::object()) new ServerObject;
  SV_ASSERT(ServerObject::object()->getId() == 0x70000000u, "getId() == 0x70000000");
}

void Server::dropObject() { delete ServerObject::object(); }

void Server::tearDown() {
  writeRepeatedReports(0);
  closeJournal();
  closeProfile();
  // Clients left (in doubt after a Stop) go while the tables their locks
  // name still exist.
  resetLoop();
  // A mirror's replayed clients of a primary that crashed never saw their
  // DELCLIENT. Their destructors would run the lost-transaction hook with
  // the journal closed (marking the server corrupt) and free locks that
  // carry out postponed deletes after the final checkpoint, so they are
  // kept, reachable, until the process ends.
  static std::vector<Client*>* const keptReplayed = new std::vector<Client*>;
  keptReplayed->insert(keptReplayed->end(), replayed.begin(), replayed.end());
  replayed.clear();
  while (SvSchema* s = SvSchema::first()) delete s;
  delete runLog_;
  runLog_ = nullptr;
  if (svCon) svCon->awaitRepliesRead(2000);
  delete svCon;
  svCon = nullptr;
  SvObject::con = nullptr;
  SvObject::setPort(nullptr);
  delete port;
  port = nullptr;
  OsFile::setHandler(nullptr);
  if (&fileOps() == &trustedFileOps()) setFileOps(nullptr);
  delete sysLog;
  sysLog = nullptr;
  if (sysLogSpare >= 0) ::close(sysLogSpare);
  sysLogSpare = -1;
}
