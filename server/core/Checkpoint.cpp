// Checkpoints and data versions: the server's state file seen from the
// server, the checkpoint that toggles the parity of every blocked file's
// header copy, and the numbered data versions kept in the state file.
//
// State machine of a checkpoint (one call of chkPoint):
//   clock checked -> corrupt? (refused unless forced) -> schemas verified
//   -> headers written, cache flushed, files synced -> parity toggled,
//   state file written -> configuration and layout stored -> deferred
//   unlinks carried out (no transaction active) -> held begins resumed.
// The journal's part of a checkpoint (a new journal file and its records,
// journalCheckpoint) runs between verification and the header writes.
//
// Invariants: the parity toggles exactly once per completed checkpoint;
// the server stamp is never behind the last checkpoint's once a
// checkpoint or readState has run.
#include <svcore/Server.h>
#include <svcore/ServerObject.h>

#include <svcore/StateFile.h>
#include <svtransport/SvConnection.h>
#include <svcore/SvConfigFile.h>

#include <blkfile/BlockedFile.h>
#include <blkfile/CacheBuffer.h>
#include <sindex/SvIndex.h>
#include <svcatalog/SvSchema.h>
#include <svobject/Client.h>

#include <zfound/Connection.h>
#include <zfound/Date.h>
#include <zfound/Exception.h>
#include <zfound/Message.h>
#include <zfound/OsFile.h>
#include <zfound/OsServ.h>
#include <zfound/PhysLayout.h>
#include <zfound/ProcessHooks.h>

#include <unistd.h>

#include <algorithm>

bool Server::corrupt = false;
Time Server::startCheckpoint;
int32_t Server::stopedBy = 0;
int32_t Server::clevel_ = -1;
bool (*Server::resumeBeginHook)(Client* c) = nullptr;

namespace {

// Seconds in 366 days: a longer gap between checkpoints is reported.
constexpr int32_t kLongGap = 31622400;

// True when a table of the open schema that listed the file for removal
// names it again.
bool claimedAgain(DeferFile const& d) {
  if (d.second().isNull() || d.third().isNull()) return false;
  SvSchema const* s = SvSchema::find(d.second());
  return s != nullptr && s->belongs(d.third());
}

// The day and the time of day: a clock set back by whole days shows too.
String timeText(Time const& t) { return toString(toDate(t), Date::Slashes) + " " + toString(t, 2 | 4); }

// A clock behind the last checkpoint: the server stamp continues after the
// checkpoint's, so stamps keep their order, and the gap is reported.
void continueAfterLastCheckpoint() {
  // Within the clock's second the checkpoint's sequence runs ahead of the
  // stamp just taken (stamps are counted within a second): no clock went
  // back, and the two times would read the same.
  if (Server::lastChkPoint.time() > Server::timeStamp.time()) {
    String const last = timeText(Server::lastChkPoint.time());
    String const now = timeText(Server::timeStamp.time());
    warning(appMsg("CORRUPTEDTIME"), &last, &now);
  }
  Server::timeStamp = Server::lastChkPoint;
  ++Server::timeStamp;
}

}  // namespace

int32_t Server::tryCheckpoint() {
  {
    FullWrites const mayFail(true);
    CacheBuffer::takeWriteFailed();
    CacheBuffer::flushAll(nullptr, false);
    if (CacheBuffer::takeWriteFailed()) {
      // Put off until the disk has room (housekeeping takes it then, or at
      // its next due time). Meanwhile nothing waits for it: a pending mark
      // left set would hold every transaction start behind it.
      cpTime = nvTime = false;
      lastTry = Time::now();
      resumeBegTrans();
      return kCheckpointDeferred;
    }
  }
  return chkPoint(false, -1);
}

int32_t Server::chkPoint(bool force, int32_t marker) {
  // A mirror's replay of a transaction still open began before its read
  // position: a checkpoint now would start the next replay past those
  // records. It waits for a moment when none is open; until then a restart
  // replays from the last one.
  if (mirror_sd && replayedTransOpen()) {
    cpTime = false;
    notice(appMsg("MIRRORCKPTWAITS"));
    return kCheckpointDeferred;
  }
  // A checkpoint, once begun, is carried through: its writes wait for room.
  FullWrites const mustWrite(false);
  if (lastChkPoint.cmp(timeStamp) > 0) continueAfterLastCheckpoint();
  if (corrupt) {
    if (!force) return 2;
    corrupt = false;
  }
  if (!lastChkPoint.time().isNull() &&
      int64_t(timeStamp.time().value()) - int64_t(lastChkPoint.time().value()) > kLongGap)
    warning(appMsg("TOOMUCHTIME"));
  bool const exhaustive = clevel_ == 1 || (clevel_ == 0 && nMeth == 0);
  // Before the first request no client holds a table: one whose files
  // disagree (an index emptied by a lost file among them) is set aside and
  // the others are served. Later, a failure is the server's.
  bool const setAside = nMeth == 0;
  for (SvSchema* s = SvSchema::first(); s != nullptr; s = s->next()) {
    if (!s->verify(exhaustive, setAside, setAside)) {
      closeFiles();
      error(String("ERROR CONDITION!"));
      return 4;
    }
  }
  String journalFile;
  int32_t const journalPos = journalCheckpoint(journalFile);
  int32_t const nIndex = SvIndex::updateAllHeaders(Time());
  int32_t const nFiles = BlockedFile::writeAllHeaders(TimeStamp());
  int32_t const nBuffers = CacheBuffer::flushAll(nullptr, false);
  OsFile::syncAllCache();
  ++timeStamp;
  lastTry = timeStamp.time();
  lastChkPoint = timeStamp;
  currCP = currCP == 0 ? 1 : 0;
  BlockedFile::parityToggled();
  // The configuration (its schema list) and the disk layout are stored
  // before the state file makes this checkpoint the one a restart starts
  // from: stored after it, a crash in between restarted with schemas that
  // the layout did not have yet, and dropped them.
  if (configFile != nullptr) configFile->store();
  if (physLayout_sd != nullptr) physLayout_sd->store();
  writeState(journalPos, marker, journalFile, String());
  cpTime = false;
  ++timeStamp;
  if (defunlink != nullptr && (activeTrans == 0 || !mirror_sd)) {
    // A file listed by a transaction that is still open stays listed: a
    // rollback may give it back. One listed before every open transaction
    // began goes now; kept for a checkpoint with no transaction open, such
    // files outlived a crash under steady load, named by no table and
    // never removed.
    TimeStamp firstBegun;
    bool anyOpen = false;
    for (Client const* cl : clients)
      if (cl != nullptr && cl->hasTrans() && (!anyOpen || cl->transStamp().cmp(firstBegun) < 0)) {
        firstBegun = cl->transStamp();
        anyOpen = true;
      }
    std::vector<DeferFile> later;
    for (DeferFile const& d : *defunlink) {
      if (anyOpen && d.at().cmp(firstBegun) >= 0) {
        later.push_back(d);
        continue;
      }
      // A table's file named again since it was listed (a rolled-back
      // change of the table gave it back its old file) stays.
      if (claimedAgain(d)) {
        warning(appMsg("KEPTCLAIMED"), toCharPtr(d.path()));
        continue;
      }
      unlinkFile(d.path());
    }
    delete defunlink;
    defunlink = later.empty() ? nullptr : new std::vector<DeferFile>(std::move(later));
  }
  notice(appMsg("EXECCHKPOINT"), long(nIndex), long(nFiles), long(nBuffers));
  resumeBegTrans();
  return 0;
}

bool Server::makeDurable() {
  if (journal_ == nullptr || mirror_sd || restarting) return true;
  char const* why = nullptr;
  if (nProcessLock > 0)
    why = "a client holds the server's process lock";
  else if (tryCheckpoint() != 0)
    why = "the checkpoint could not be taken";
  if (why == nullptr) return true;
  Exception::last(InvalidData(String("writes that the journal does not hold cannot be made to last: ") + why));
  return false;
}

// A timed checkpoint is due; CkPointFreq 0 turns timed checkpoints off.
bool Server::shouldDoCP() {
  if (configFile == nullptr || configFile->ckPointFreq() == 0) return false;
  int64_t const elapsed = int64_t(Time::now().value()) - int64_t(lastTry.value());
  return elapsed > int64_t(configFile->ckPointFreq()) - int64_t(configFile->ckPointLowBound());
}

void Server::readState() {
  currCP = 1;
  stopedBy = 0;
  int32_t const pageKb = configFile != nullptr ? configFile->cachePageSize() : cachePageSize_sd / 1024;
  startCheckpoint = Time();
  if (stateFile != nullptr && stateFile->readHeader()) {
    currCP = stateFile->parity == 0 ? 0 : 1;
    lastChkPoint = stateFile->lastChkPoint;
    startCheckpoint = lastChkPoint.time();
    stopedBy = stateFile->restartMarker;
    if (stateFile->cachePageSize != pageKb) {
      // Pages of another size would be read across their bounds: start-up
      // ends here.
      delete svCon;
      svCon = nullptr;
      error(appMsg("INCCACHEPAGESIZE"), long(pageKb), long(stateFile->cachePageSize));
      stop(1);
      _exit(1);
    }
  } else {
    lastChkPoint = timeStamp;
  }
  if (pageKb > 0) cachePageSize_sd = pageKb * 1024;
  lastTry = lastChkPoint.time();
  if (lastChkPoint.cmp(timeStamp) > 0) continueAfterLastCheckpoint();
}

void Server::writeState(int32_t pos, int32_t marker, String const& file, String const& second) {
  stopedBy = marker;
  if (stateFile == nullptr) return;
  stateFile->parity = currCP;
  stateFile->lastChkPoint = lastChkPoint;
  stateFile->restartMarker = marker;
  stateFile->journalPos = pos;
  stateFile->journalFile = file;
  stateFile->secondName = second;
  stateFile->cachePageSize = cachePageSize_sd / 1024;
  if (!stateFile->writeHeader()) warning(appMsg("CANTWRITESTFILE"), toCharPtr(stateFile->path()));
}

void Server::readStamps() {
  if (configFile == nullptr || !configFile->handleVersions()) return;
  currVersion = stateFile != nullptr && stateFile->readStamps() ? stateFile->nStamps : 0;
}

void Server::writeStamps() {
  if (configFile == nullptr || !configFile->handleVersions() || stateFile == nullptr) return;
  stateFile->nStamps = currVersion < 0 ? 0 : currVersion;
  if (!stateFile->writeStamps()) warning(appMsg("CANTWRITESTFILE"), toCharPtr(stateFile->path()));
}

// ---- data versions ----------------------------------------------------------------------

int32_t Server::newVers() {
  if (configFile == nullptr || !configFile->handleVersions() || corrupt || stateFile == nullptr) return -1;
  if (currVersion == -1) currVersion = 0;
  // The state file keeps 122 stamps; a version beyond them is refused
  // rather than written past the table.
  if (currVersion >= StateFile::kNStamps) return -1;
  for (SvSchema* s = SvSchema::first(); s != nullptr; s = s->next()) s->newVers();
  stateFile->versionStamp(currVersion) = timeStamp;
  ++currVersion;
  nvTime = false;
  chkPoint(false, -1);
  writeStamps();
  return currVersion;
}

TimeStamp& Server::versStamp(int32_t n) {
  static TimeStamp none;
  if (stateFile == nullptr) return none = TimeStamp();
  bool const on = configFile != nullptr && configFile->handleVersions();
  if (on && n >= 0 && n < currVersion && n < StateFile::kNStamps) return stateFile->versionStamp(n);
  return stateFile->versionStamp(0);
}

int32_t Server::nVersions() {
  if (configFile == nullptr || !configFile->handleVersions()) return -1;
  return currVersion < 0 ? 0 : currVersion;
}

bool Server::checkVersion(int32_t& v) {
  // The word comes from a request: taken in 64 bits, so that no value of
  // the 32-bit range wraps into a version; every answer is -1 (the current
  // data) or a kept version 0 .. currVersion - 1.
  int64_t const cur = std::min<int64_t>(currVersion, StateFile::kNStamps);
  int64_t const n = cur + 1;
  int64_t const w = v;
  int64_t out = 0;
  if (w == 0) {
    out = -1;
  } else if (w >= 1 && w <= n) {
    out = w == n ? -1 : w - 1;
  } else if (w < 0 && w + cur >= 0) {
    out = w + cur;
  } else {
    return false;
  }
  v = int32_t(out);
  return true;
}

long ServerObject::getVersInfo(Client* c) {
  int32_t flag = 0;
  *con >> flag;
  if (con->bad()) return -1;
  if (flag == 0) {
    int32_t v = 0;
    *con >> v;
    if (con->bad()) return -1;
    return checkVersion(v) ? v : 0;
  }
  Date d;
  *con >> d;
  if (con->bad()) return -1;
  if (d.isNull()) {
    reply(c, currVersion - 1);
    for (int32_t i = 0; i + 1 < currVersion; ++i) *con << toDate(versStamp(i).time());
    return currVersion - 1;
  }
  int32_t const n = versNum(TimeStamp(toTime(d)));
  return n == currVersion ? -1 : n;
}

void Server::resumeBegTrans() {
  for (Client* const cl : clients) {
    if (cl == nullptr || cl->state() != Client::STATE_BLK_TRANS) continue;
    Exception::last(Exception(0));
    if (resumeBeginHook == nullptr || !resumeBeginHook(cl)) cl->chgState(Client::STATE_READY);
  }
}
