// The server's main loop and housekeeping: one request at a time from the
// connection, checked and handed to the addressed object; the periodic work
// (heartbeat, checkpoint timing, cache trickle) runs while the connection
// waits. Also the client registry (addClient / delClient), the assertion
// report's request context and the file-error handler.
//
// Loop state: Waiting (in the connection, housekeeping on every alarm) ->
// Dispatching (one request) -> Resuming (woken clients) -> Waiting; a Stop
// whose reply carried a result other than -1 leaves the loop.
#include <svcore/Server.h>
#include <svcore/HeldRequests.h>
#include <svcore/Journal.h>

#include <svtransport/RunLog.h>
#include <svcore/SvConfigFile.h>
#include <svtransport/SvConnection.h>

#include <blkfile/BlockedFile.h>
#include <blkfile/CacheBuffer.h>
#include <sindex/SvIndex.h>
#include <svobject/Client.h>
#include <svobject/ClientEnv.h>
#include <svobject/SvObject.h>

#include <zfound/Exception.h>
#include <zfound/Message.h>
#include <zfound/MsgHeader.h>
#include <zfound/Process.h>
#include <zfound/ProcessHooks.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <signal.h>
#include <unistd.h>
#include <utility>

SvConnection* Server::svCon = nullptr;
RunLog* Server::runLog_ = nullptr;
int64_t Server::nMethodsSinceLast = 0;
Client* Server::lastClient = nullptr;
int32_t Server::lastOId = 0;
int32_t Server::lastMsg = -1;
Time Server::lastTry;
Time Server::lastPassSecond;
bool Server::cpTime = false;
bool Server::nvTime = false;
int32_t Server::activeTrans = 0;
int32_t Server::nProcessLock = 0;
std::vector<Client*> Server::clients;
int32_t Server::admin_sd = -1;
int32_t Server::tqBehavior_sd = -1;
int32_t Server::checkLevel_sd = -1;
int32_t Server::hkMsgBound = 0;
void (*Server::resumeClientsHook)() = nullptr;
int32_t Server::retrySeconds = 30;
bool Server::deferFullWrites = false;
bool Server::diskFull = false;

namespace {

// A housekeeping pass is replaying a recorded round (called by the run log).
bool replayRound = false;

// Consecutive EACCES / EFBIG retries, and when the last one came.
int32_t hardTries = 0;
time_t lastHardError = 0;

int32_t elapsedSince(Time const& t) {
  if (t.isNull()) return 0;
  // A time read back from a file or a run log may lie any distance away:
  // the difference is taken in 64 bits and held to the 32-bit range.
  int64_t const d = int64_t(Time::now().value()) - int64_t(t.value());
  return int32_t(std::clamp<int64_t>(d, INT32_MIN, INT32_MAX));
}

String reportDescr(Client* c) { return c ? c->descr() : String("?"); }

// A request the loop refuses before dispatch gets an error reply; a void one
// is dropped with a warning instead: its sender reads no reply, so one sent
// anyway would answer the client's next request. A known client keeps the
// error, and its next request that waits for a reply gets it.
void refuseRequest(SvConnection* con, int32_t cid, int32_t msg, Exception const& e, Client* c = nullptr) {
  if (validSvMessage(msg) && isVoid(SvMessage(msg))) {
    String text = e.message() + " (dropped)";
    warning(String("%S"), &text);
    con->getRemainder();
    if (c != nullptr) c->setRefusal(e);
    return;
  }
  con->replyError(cid, e);
}

}  // namespace

// ---- the client registry -------------------------------------------------------

Client* Server::clientOfId(int32_t id) {
  if (id < 0 || size_t(id) >= clients.size()) return nullptr;
  return getClient(id);
}

Client* Server::getClient(int32_t n) {
  bool const inRange = n >= 0 && size_t(n) < clients.size();
  SV_ASSERT(inRange, "isInRange(n)");
  return inRange ? clients[size_t(n)] : nullptr;
}

int32_t Server::clientCount() {
  int32_t n = 0;
  for (Client* c : clients) n += c != nullptr;
  return n;
}

namespace {

// True when a process of that pid exists (EPERM: it exists, not ours).
bool processLives(int32_t pid) { return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM); }

// Ids of clients the server removed while their processes lived (a full
// reply queue, a Stop), with the pid of each. Such a process may go on
// sending under its id and reading replies of its type: the id is not
// handed out again before that process is gone and the replies of its type
// are drained, so that a new client only ever reads its own replies.
std::vector<std::pair<int32_t, int32_t>> retiredIds;

// True while id is retired; a retired id whose process is gone is drained
// and freed here.
bool isRetired(int32_t id) {
  for (size_t i = 0; i < retiredIds.size(); ++i) {
    if (retiredIds[i].first != id) continue;
    if (processLives(retiredIds[i].second)) return true;
    if (Server::svCon != nullptr) Server::svCon->drain(id);
    retiredIds.erase(retiredIds.begin() + long(i));
    return false;
  }
  return false;
}

}  // namespace

void Server::addClient(Client* c) {
  // A run log's replay hands out the ids of the recorded run.
  bool const replaying = runLog_ != nullptr && runLog_->replaying();
  size_t i = 0;
  while (i < clients.size() && (clients[i] || (!replaying && isRetired(int32_t(i))))) ++i;
  // Requests under an id nobody holds are answered (refused) under it: the
  // new holder reads none of those answers.
  if (svCon != nullptr) svCon->clearReplies(int32_t(i));
  if (i == clients.size()) clients.push_back(nullptr);
  clients[i] = c;
  c->setId(int32_t(i));
}

bool Server::delClient(Client* c) {
  if (!c) return true;
  bool disconnect = svCon ? svCon->drain(c) : false;
  if (c->serverLock()) {
    SV_ASSERT(nProcessLock > 0, "nProcessLock > 0");
    c->setServerLock(false);
    lockCheckpoints(false);
  }
  // A voted transaction led elsewhere is decided by its leader before the
  // client goes; undecided, the client stays in doubt with its locks.
  if (!restarting && c->hasTrans() && !c->transAborted() && c->hasReadyToEndTrans() && !c->hasLeaderTrans() &&
      !settleVoted(c))
    return disconnect;
  if (c->hasTrans() && !c->transAborted() && !(c->hasLeaderTrans() && c->hasReadyToEndTrans()) && activeTrans > 0)
    --activeTrans;
  // Its transaction goes while it is registered: a rollback that drops a
  // table the transaction made (a conversion's new form) takes the table's
  // attachments from every registered client, this one included, which
  // would otherwise be left pointing at them.
  c->leaveTrans();
  if (c->id() >= 0 && size_t(c->id()) < clients.size() && clients[size_t(c->id())] == c)
    clients[size_t(c->id())] = nullptr;
  if (lastClient == c) lastClient = nullptr;
  int32_t const id = c->id();
  if (svCon != nullptr && !disconnect && !restarting && !(runLog_ != nullptr && runLog_->replaying()) && id >= 0 &&
      processLives(c->pid()) && !isRetired(id))
    retiredIds.emplace_back(id, c->pid());
  delete c;
  if (journalOn() && id >= 0) journal_->putDelClient(id);
  return disconnect;
}

void Server::resumeWokenClients() {
  if (resumeClientsHook) {
    resumeClientsHook();
    return;
  }
  while (ClientEnv::wakeUpClient() != nullptr) {}
}

// ---- the main loop ------------------------------------------------------------------

void Server::execute() {
  // From here SIGTERM and SIGINT are taken between requests and at the
  // housekeeping the wait's timer brings: the stop (checkpoint, queues
  // removed) never runs inside a handler that interrupted an allocation.
  deferStopSignals();
  for (;;) {
    stopIfSignalled();
    int32_t oid = 0, msg = 0;
    // A replayed log that breaks its form ends the server (its refused
    // hook reports it).
    int32_t const cid = svCon->receive(oid, msg);
    Exception::last(Exception(0));
    if (msg < 0 || msg >= DBM_LASTMSG) {
      refuseRequest(svCon, cid, msg, MsgOutOfBounds(msg));
      continue;
    }
    if (isConnect(msg)) {
      connectClient(cid);
      continue;
    }
    Client* c = clientOfId(cid);
    if (!c) {
      refuseRequest(svCon, cid, msg, InvalidClientId(cid));
      continue;
    }
    if (c->state() == Client::STATE_ZOMBIE) {
      refuseRequest(svCon, cid, msg, ZombieClient(cid));
      continue;
    }
    if (c->pending() != nullptr && !isDisconnect(SvMessage(msg))) {
      // A client whose request is held waits for its answer and sends
      // nothing before it. Serving what it sends anyway could undo what the
      // held request stands on (its queued lock wait, its cursor, its
      // table) and leave it pointing at freed objects: the request is
      // dropped unanswered, and the held one keeps its one answer.
      String const text =
          String(appMsg("HELDREQDROPPED", "Dropped, while an earlier request of the client is held: request, client")) +
          " " + GServObj::msgName(msg) + " " + toString(cid);
      warning(String("%S"), &text);
      svCon->getRemainder();
      continue;
    }
    if (!GServObj::validObject(uint32_t(oid))) {
      refuseRequest(svCon, cid, msg, InvalidObjectId(oid), c);
      continue;
    }
    if (mirror_sd && mayModify(msg)) {
      refuseRequest(svCon, cid, msg, InvalidForMirror(String()), c);
      continue;
    }
    if (!isVoid(SvMessage(msg)) && !isDisconnect(SvMessage(msg))) {
      if (std::unique_ptr<Exception> refused = c->takeRefusal()) {
        refuseRequest(svCon, cid, msg, *refused);
        continue;
      }
    }
    ++nMeth;
    ++nMethodsSinceLast;
    lastOId = int32_t(uint32_t(oid) & ~0x70000000u);
    lastMsg = msg;
    lastClient = c;
    if (verboseLevel_sd > 0) {
      String text = toString(long(nMeth)) + ": oId(" + toString(lastOId) + ")." + GServObj::msgName(msg) +
                    " - Client " + toString(cid) + " (" + reportDescr(c) + ").";
      warning(String("%S"), &text);
    }
    c->countMessage();
    timeStamp.setUserId(c->uid());
    ++timeStamp;
    if (configFile && configFile->transTimeOut() != 0) c->transTic();
    GServObj* o = GServObj::object(uint32_t(oid));
    {
      // A request's page evictions may fail on a full disk: the pages stay
      // in the cache and the request goes on.
      FullWrites const mayFail(true);
      o->execute(msg, c);
      resumeWokenClients();
    }
    // The result word of the Stop's reply: -1 refused, else accepted.
    if (isStop(msg) && int32_t(svCon->beginOfBuffer()[1]) != -1) return;
  }
}

// ---- housekeeping ---------------------------------------------------------------------

bool Server::isHouseKeepingTime() { return nMethodsSinceLast > int64_t(hkMsgBound); }

bool Server::heartBeat(Client* spare) {
  bool removed = false;
  for (size_t i = 0; i < clients.size(); ++i) {
    Client* c = clients[i];
    if (!c || c == spare || isInDoubt(c)) continue;
    if (c->heartBeat()) continue;
    if (runLog_ && runLog_->recording()) runLog_->writeInt(int32_t(i));
    String descr = reportDescr(c);
    bool disconnected = delClient(c);
    if (!disconnected) {
      String text = String(appMsg("CLIENTDEATH", "Client died:")) + " " + descr;
      warning(String("%S"), &text);
    }
    removed = true;
  }
  return removed;
}

bool Server::houseKeeping(Client* spare) {
  bool work = false;
  bool replaying = runLog_ && runLog_->replaying();
  bool logInUse = runLog_ && runLog_->mode() != RunLog::Off;
  if (!replaying) {
    bool newSecond = timeStamp.setNow();
    Time const now = Time::now();
    if (now != lastPassSecond) {
      lastPassSecond = now;
      newSecond = true;
    }
    if (!newSecond && !logInUse) return false;
  }
  if (replaying) {
    if (replayRound) {
      runLog_->readHouseKeeping();
      resumeWokenClients();
    }
  } else {
    if (runLog_) runLog_->beginHouseKeeping();
    if (heartBeat(spare)) resumeWokenClients();
    if (runLog_) runLog_->endHouseKeeping();
  }
  int32_t elapsed = elapsedSince(lastTry);
  int32_t freq = configFile ? configFile->ckPointFreq() : 0;
  if (!mirror_sd && configFile) {
    if (!cpTime && !nvTime) {
      if (freq != 0 && elapsed > freq - configFile->ckPointLowBound()) {
        cpTime = true;
        if (activeTrans == 0 && nProcessLock == 0) {
          tryCheckpoint();
          work = true;
        }
      }
    } else if (elapsed > freq + configFile->ckPointUpBound() && journal_ != nullptr) {
      // With a journal an overdue checkpoint runs now: the active
      // transactions go into the new journal file.
      cpTime = nvTime = false;
      tryCheckpoint();
      work = true;
    } else if (elapsed > freq + configFile->ckPointUpBound()) {
      // Without a journal a pending checkpoint or version is given up, and
      // the transaction starts held behind it go on. The warning says what
      // kept it from running.
      String text = String(appMsg(nvTime ? "CANTDONEWVERS" : "CANTDOCHKPOINT",
                                  nvTime ? "Cannot take a new version now:" : "Cannot take a checkpoint now:")) +
                    " " + toString(long(activeTrans)) + " transactions active, " + toString(long(nProcessLock)) +
                    " holders of the process lock.";
      warning(String("%S"), &text);
      lastTry = Time::now();
      cpTime = nvTime = false;
      resumeBegTrans();
    }
  }
  // Removed clients whose voted transaction is still in doubt: their
  // leaders are asked again when due.
  if (!replaying && askInDoubt()) work = true;
  // A mirror replays what its primary journalled since the last round.
  if (mirror_sd && journal_ != nullptr) {
    if ((!journal_->ok() || journal_->updateHeader()) && readJournalFiles()) work = true;
  }
  // The journal: its buffer written out once its oldest byte has waited
  // JournalFlushFreq seconds (the connection's wait ends by then, idle or
  // not), and a checkpoint (a new file) before its offsets near their
  // 32-bit limit.
  if (journal_ != nullptr && !mirror_sd && configFile) {
    bool rotated = false;
    if (journal_->nearLimit()) {
      // Only an idle checkpoint starts a new file: with transactions active
      // the checkpoint is made pending, so that new transactions are held
      // and the last one to finish takes it.
      if (activeTrans == 0 && nProcessLock == 0) {
        chkPoint(false, -1);
        work = rotated = true;
      } else {
        cpTime = true;
      }
    }
    Time const flushDue = journalFlushDue();
    if (!rotated && !flushDue.isNull() && Time::now() >= flushDue) {
      if (journal_->flush()) work = true;
      if (!journal_->ok()) journalFailed();
    }
  }
  if (!work) {
    FullWrites const mayFail(true);
    CacheBuffer::takeWriteFailed();
    // Headers of files left alone for MatureTime seconds go to disk, so a
    // crash loses little of a file nobody touches any more.
    int32_t mature = configFile ? configFile->matureTime() : 0;
    if (mature > 0 && !timeStamp.isNull()) {
      Time limit = timeStamp.time() - mature;
      SvIndex::updateAllHeaders(limit);
      BlockedFile::writeAllHeaders(TimeStamp(limit));
    }
    int32_t nMod = CacheBuffer::nMod();
    int32_t left = freq - elapsed;
    if (nMod > 0 && left > 0) {
      int32_t k = 2 * (nMod / left);
      if (k < 1) k = 1;
      if (k > 10) k = 10;
      if (k > nMod) k = nMod;
      CacheBuffer::flushSome(k);
      work = true;
    }
    // Pages written again: the disk has room.
    if (diskFull && nMod > 0 && !CacheBuffer::takeWriteFailed()) {
      diskFull = false;
      String const t = appMsg("SPACEAGAIN", "Writes succeed again.");
      notice(String("%S"), &t);
      // A checkpoint put off meanwhile is taken now when nothing holds it.
      if (!mirror_sd && configFile != nullptr && configFile->ckPointFreq() != 0 && activeTrans == 0 &&
          nProcessLock == 0)
        tryCheckpoint();
    }
  }
  if (!nextClientEvent_.isNull() && nextClientEvent_ <= timeStamp.time()) {
    svcore::giveUpWaits();
    findNextClientEvent();
  }
  if (profiling_sd) profilePass();
  if (!replaying) writeRepeatedReports(10);
  nMethodsSinceLast = 0;
  return work;
}

void Server::replayHouseKeeping() {
  replayRound = true;
  houseKeeping(nullptr);
  replayRound = false;
}

// ---- stop flag and file errors -----------------------------------------------------------

void Server::checkStopTime() {
  stopIfSignalled();
  if (svCon && svCon->stopTime()) stop(1);
}

int Server::errHandler(char const* text, int err) {
  if (!svcore::canRecover(err)) {
    error(String("%s"), text);
    return 1;
  }
  if (err == ENOSPC) {
    // Said once per episode, whatever waits or fails after it.
    if (!diskFull) {
      diskFull = true;
      String const t = String(appMsg("NOSPACE", "No space left on the device; writes wait for room:")) + " " + text;
      warning(String("%S"), &t);
    }
    // A write that may wait for room fails at once: the file layer retries
    // a few times without a terminal, then gives the write up. Asked from
    // a terminal it would retry for ever: there it waits as before.
    if (deferFullWrites && ::isatty(0) != 1) return 0;
    checkStopTime();
    if (retrySeconds > 0) sleep(unsigned(retrySeconds));
    return 0;
  }
  if (err == EACCES || err == EFBIG) {
    time_t now = time(nullptr);
    if (now - lastHardError > time_t(2 * retrySeconds + 5)) hardTries = 0;
    lastHardError = now;
    if (++hardTries >= kHardErrorTries) {
      hardTries = 0;
      error(String("%s"), text);
      return 1;
    }
  }
  checkStopTime();
  warning(String("%s"), text);
  String retry = String(appMsg("RETRYMSG", "Retrying in seconds:"));
  warning(String("%S %d"), &retry, retrySeconds);
  if (retrySeconds > 0) sleep(unsigned(retrySeconds));
  return 0;
}

// The assertion report's request context: the last request dispatched.
void Server::reportLastRequest() {
  if (lastMsg < 0) return;
  warning(String("Last received method is..."));
  String text = toString(long(nMeth)) + ": oId(" + toString(lastOId) + ")." + GServObj::msgName(lastMsg) + " - " +
                reportDescr(lastClient);
  warning(String("%S"), &text);
}

void Server::resetLoop() {
  for (Client*& c : clients) {
    delete c;
    c = nullptr;
  }
  clients.clear();
  retiredIds.clear();
  inDoubt.clear();
  inDoubtAsked = Time();
  nMethodsSinceLast = 0;
  lastClient = nullptr;
  lastOId = 0;
  lastMsg = -1;
  lastTry = Time();
  lastPassSecond = Time();
  cpTime = nvTime = false;
  activeTrans = nProcessLock = 0;
  admin_sd = tqBehavior_sd = checkLevel_sd = -1;
  hkMsgBound = 0;
  replayRound = false;
  hardTries = 0;
  diskFull = deferFullWrites = false;
}
