// The server object: the requests on the server as a whole (Connect,
// attaching and dropping schemas, the process lock, information, settings,
// stopping clients and the server, checkpoints on demand), the server's
// side of clients (hooks into the client layer) and of transactions.
//
// Every request reads its arguments from the request being served and
// answers through the dispatch's reply rule (SvObject.h): it returns its
// result word, leaves a pending error for an error reply, or starts a reply
// of its own when a body follows. Arguments come from clients: a request
// cut short (the channel turned bad) is answered -1 and changes nothing.
//
// Trust: a Connect is tied to the process the kernel knows (identityVerdict)
// before a client is made; Stop, Shut, SetAttrib and Debug, which end or
// reconfigure the service for everybody, are served only for root and the
// administrator uid of -a (NoPrivilege otherwise, nothing read or changed).
#include <svcore/Server.h>
#include <svcore/Journal.h>
#include <svcore/HeldRequests.h>
#include <svcore/ServerObject.h>

#include <svtransport/RunLog.h>
#include <svcore/StateFile.h>
#include <svcore/SvConfigFile.h>
#include <svtransport/Handshake.h>
#include <svtransport/SvConnection.h>

#include <blkfile/BlockedFile.h>
#include <blkfile/CacheBuffer.h>
#include <svcatalog/LockObject.h>
#include <svcatalog/SchemaNames.h>
#include <svcatalog/SvCursor.h>
#include <svcatalog/SvSchema.h>
#include <svcatalog/SvTabRep.h>
#include <svcatalog/SvTable.h>
#include <sindex/SvIndRep.h>
#include <svcatalog/TableLocks.h>
#include <svobject/Client.h>
#include <svobject/ClientEnv.h>
#include <svobject/Transaction.h>

#include <zfound/Connection.h>
#include <zfound/Exception.h>
#include <zfound/Message.h>
#include <zfound/PhysLayout.h>
#include <zfound/Privilege.h>

#include <algorithm>
#include <climits>
#include <memory>

ServerObject* ServerObject::object_ = nullptr;
Time Server::nextClientEvent_;
int64_t Server::nTrans_ = 0;
int32_t Server::transSerial = 0;

namespace {

// A schema may be locked for dropping when no other client has it attached
// and no other client holds its lock.
bool canLockSchema(SvSchema* s, Client* c) {
  if (s->lockedBy() != nullptr && s->lockedBy() != c) return false;
  int32_t const mine = c->findObject(s) >= 0 ? 1 : 0;
  return s->refCount() - mine <= 0;
}

// The kind-specific part of detaching an object from a client.
bool detachObject(Client* c, SvObject* o) {
  switch (o->objectType()) {
    case 16: {
      SvSchema* const s = o->getSchema();
      if (s != nullptr && s->lockedBy() == c) s->unlock();
      if (s != nullptr) s->dropLockWanted(c);
      return false;
    }
    case 32: {
      if (o->isTemp()) return true;
      SvTable* const t = o->getTable();
      return t != nullptr && o->refCount() <= 0 && t->vers() != -1;
    }
    case 64:
      if (SvCursor* const cu = o->getCursor()) {
        // The records of its last block stay locked by the client otherwise.
        cu->freeRecords(c);
        // A half-done Build must not leave an index short of the table.
        cu->abandonBuilds(c);
      }
      return true;
    default: return o->isTemp();
  }
}

void abortTransHook(Client* c, bool keep) { Server::abortTrans(c, keep); }

// A client leaving with a sound transaction: without a journal nothing can
// be undone, so the server is marked corrupt; the journal's rollback joins
// here when it exists.
void lostTransHook(Client* c) {
  // A voted transaction is never undone here: led here it stays complete;
  // led elsewhere, delClient had its leader decide it, and one still in
  // doubt when the server goes down stays in the journal for the next
  // start to decide.
  if (c->hasReadyToEndTrans()) return;
  if (Server::journal() == nullptr) {
    Server::markCorrupt(c);
    return;
  }
  Server::rollbackCause = "CLIENTLEFT";
  Server::journalRollBack(c);
  Server::rollbackCause = nullptr;
}

}  // namespace

namespace svcore {

ClientInfo clientInfo(Client const* c) {
  ClientInfo i;
  i.pid = c->pid();
  i.tty = c->tty();
  // The times come from the clock or from a replayed run log: any two.
  int64_t const secs = int64_t(Server::tStamp().time().value()) - int64_t(c->connectTime().value());
  i.time = toString(toTime(int32_t(std::clamp<int64_t>(secs, 0, INT32_MAX))), 2 | 4);
  i.proc = c->proc();
  if (!c->args().isNull()) i.proc += String(" ") + c->args();
  i.node = c->node();
  c->getUser(i.user, i.grp);
  i.stime = toString(c->connectTime(), 2 | 4);
  i.nmsg = c->nMessages();
  i.nobj = c->nObjects();
  i.cid = c->id();
  i.state = Client::stateLetter(c->state())[0];
  return i;
}

}  // namespace svcore

void Server::installRequests() { installClientHooks(); }

// ---- the server object -------------------------------------------------------------

ServerObject::ServerObject() {
  if (getId() != kServerObjectId) warning(String("The server object was not registered first."));
  object_ = this;
}

ServerObject::~ServerObject() {
  if (object_ == this) object_ = nullptr;
}

String ServerObject::name() const { return Server::name(); }

void ServerObject::getMethInfo(String& out) {
  String head = Server::name() + "(" + objType() + ")";
  out = head.center(50) + "\n";
}

long ServerObject::invalid(Client*) { return -1; }

// ---- Connect and clients ----------------------------------------------------------------

int32_t Server::identityVerdict(int32_t pid, int32_t uid, int32_t gid) {
  return svtransport::identityVerdict(pid, uid, gid, svCon);
}

bool Server::mayAdminister(Client const* c) {
  return c != nullptr && (c->uid() == 0 || (admin_sd != -1 && c->uid() == admin_sd));
}

bool Server::administrationRefused(Client const* c) {
  if (mayAdminister(c)) return false;
  exception(NoPrivilege(0, admin_sd != -1 ? admin_sd : 0));
  return true;
}

void Server::connectClient(int32_t headerId) {
  Connection* const con = SvObject::con;
  if (con == nullptr) return;
  SvReplyPort* const port = SvObject::port();
  svtransport::ConnectRequest r;
  if (std::unique_ptr<Exception> refused = svtransport::readConnect(*con, headerId, r)) {
    svtransport::refuseConnect(port, headerId, *refused);
    return;
  }
  if (verboseLevel_sd > 0) warning(String("== CONNECT(%d) == %S"), long(r.pid), &r.path);
  // The identity claimed is checked against the kernel before anything
  // depends on it; a replayed run takes the recorded verdict, since its
  // processes are gone.
  int32_t verdict = kIdentityOk;
  if (runLog_ != nullptr && runLog_->replaying()) {
    verdict = runLog_->readInt();
  } else {
    verdict = identityVerdict(r.pid, r.uid, r.gid);
    if (runLog_ != nullptr && runLog_->recording()) runLog_->writeInt(verdict);
  }
  if (verdict != kIdentityOk) {
    svtransport::refuseConnect(port, headerId, *svtransport::identityRefusal(verdict, headerId, r));
    return;
  }
  if (admin_sd != -1 && r.uid != admin_sd) {
    svtransport::refuseConnect(port, headerId, AdminMode(toString(long(admin_sd))));
    return;
  }
  Client* const c = new Client(r.pid, r.path, r.args, r.uid, r.gid, r.node, r.tty, r.stoppable != 0);
  addClient(c);
  if (c->id() < 0) {
    for (size_t i = 0; i < clients.size(); ++i)
      if (clients[i] == c) c->setId(int32_t(i));
  }
  journalAddClient(c);
  svtransport::acceptConnect(port, headerId, c->id());
}

long ServerObject::disConnect(Client* c) {
  delClient(c);
  return 0;
}

namespace {

// The schemas client cl holds open or locked, by name, separated by ",": a
// schema it holds keeps others from locking it for a change.
String heldSchemas(Client const* cl) {
  String out("");
  auto add = [&out](SvSchema const* s) {
    if (out.length() > 0) out += ",";
    out += s->name();
  };
  for (SvSchema const* s = SvSchema::first(); s != nullptr; s = s->next()) {
    bool held = s->lockedBy() == cl;
    for (int32_t i = 0; !held && i < cl->nObjects(); ++i) held = cl->object(i) == s;
    if (held) add(s);
  }
  return out;
}

}  // namespace

long ServerObject::getClientsInfo(Client* c) {
  int32_t level = 0;
  *con >> level;
  if (con->bad()) return -1;
  houseKeeping(c);
  reply(c, clientCount());
  for (Client* const cl : clients) {
    if (cl == nullptr) continue;
    svcore::ClientInfo const i = svcore::clientInfo(cl);
    *con << i.pid << i.tty << i.time << i.proc;
    if (level > 0) {
      *con << i.node << i.user << i.stime << i.nmsg;
      if (level > 1) *con << i.grp << i.nobj << i.cid << int32_t(i.state);
      if (level > 2) *con << heldSchemas(cl);
    }
  }
  return 0;
}

long ServerObject::shut(Client* c) {
  if (administrationRefused(c)) return -1;
  String prog;
  *con >> prog;
  if (con->bad()) return -1;
  int32_t n = 0;
  for (Client* const cl : clients) {
    // A zombie can only disconnect; it is left alone here.
    if (cl == nullptr || !cl->stoppable() || cl->isZombie()) continue;
    if (prog.isNull() || prog == cl->proc()) {
      cl->stopAsap();
      ++n;
    }
  }
  return n;
}

// ---- schemas ------------------------------------------------------------------------------

long ServerObject::attach(Client* c) {
  if (!c->canAttach()) return -1;
  int32_t kind = 0, info = 0, create = 0;
  *con >> kind >> info >> create;
  if (con->bad() || kind != 16) return -1;
  String name;
  *con >> name;
  if (con->bad()) return -1;
  // Schema names become directory names: one that leaves the database
  // directory or names it is refused with the reason, as a table name is.
  if (!svcatalog::checkObjectName(name, "schema")) return -1;
  String const fault = damagedSchema(name);
  if (!fault.isNull()) {
    exception(InvalidData(fault));
    return -1;
  }
  SvSchema* s = SvSchema::find(name);
  if (s == nullptr) {
    if (create == 0) return -1;
    String descr;
    *con >> descr;
    if (con->bad()) return -1;
    String const dbase = configFile != nullptr ? configFile->dbase() : String();
    s = SvSchema::consSchema(c, name, dbase, descr, c->uid());
    if (s == nullptr) {
      reply(c, -1);
      return -1;
    }
    if (s->id() == -1) {
      delete s;
      reply(c, -1);
      return -1;
    }
    c->addObject(s);
    reply(c, int32_t(s->getId()));
    *con << kVersion;
    return 0;
  }
  if (create != 0) return -1;
  // A lock that waits for the schema's holders to let go keeps new ones
  // out, as the lock itself will.
  Client* const wanting = s->lockWantedBy();
  if (s->lockedBy() != nullptr) {
    reply(c, Locked(s->lockedBy()->descr()));
  } else if (wanting != nullptr && wanting != c) {
    reply(c, Locked(wanting->descr()));
  } else if (!s->allowed(c->uid(), c->gid(), 1)) {
    reply(c, NoPrivilege(1, s->getOwnerId()));
  } else {
    c->addObject(s);
    reply(c, int32_t(s->getId()));
  }
  *con << kProtocolVersion;
  if (info != 0) *con << s->getOwnerId() << s->descr();
  *con << s->privileges();
  s->sendEnums(con);
  return 0;
}

long ServerObject::detach(Client* c) {
  int32_t id = 0;
  *con >> id;
  if (con->bad()) return -1;
  SvObject* const so = getObject(id);
  if (so == nullptr || so == this) return -1;
  return c->delObject(so);
}

long ServerObject::drop(Client* c) {
  String name;
  *con >> name;
  if (con->bad()) return -1;
  String const fault = damagedSchema(name);
  if (!fault.isNull()) {
    exception(InvalidData(fault));
    return -1;
  }
  SvSchema* const s = SvSchema::find(name);
  if (s == nullptr) return -1;
  if (!s->allowed(c->uid(), c->gid(), 8)) {
    exception(NoPrivilege(8, -1));
    return -1;
  }
  if (!canLockSchema(s, c)) {
    exception(BeingUsed(s->refCount()));
    return -1;
  }
  // The caller's own attachment goes first: its list must not keep the
  // schema that is destroyed.
  c->delObject(s);
  SvSchema::destructSchema(c, s);
  return 0;
}

// ---- process lock, stop, checkpoints -------------------------------------------------

void Server::lockCheckpoints(bool on) {
  if (on)
    ++nProcessLock;
  else if (nProcessLock > 0)
    --nProcessLock;
}

long ServerObject::lock(Client* c) {
  if (!c->serverLock()) {
    c->setServerLock(true);
    lockCheckpoints(true);
  }
  return 0;
}

long ServerObject::free(Client* c) {
  if (c->serverLock()) {
    c->setServerLock(false);
    lockCheckpoints(false);
  }
  return 0;
}

long ServerObject::stop(Client* c) {
  if (administrationRefused(c)) return -1;
  int32_t force = 0;
  *con >> force;
  if (con->bad()) return -1;
  houseKeeping(c);
  if (clientCount() > 1 && force == 0) return -1;
  // The caller's own process lock and transaction are released first, so
  // that the server stops with neither.
  free(c);
  if (c->hasTrans()) {
    if (!c->transAborted())
      abortTrans(c, false);
    else
      c->delTrans();
  }
  for (Client* const cl : std::vector<Client*>(clients))
    if (cl != nullptr && cl != c) delClient(cl);
  // What remains is not a broken count to end the server over: a client whose
  // transaction voted ready under another server's lead stays in doubt with
  // its locks when removed (its leader decides it), and stays counted. The
  // stop says so and goes on; the final checkpoint keeps that transaction
  // open for the next start.
  if (nProcessLock != 0 || activeTrans != 0)
    warning(String("Stop: %d process locks and %d transactions remain."), long(nProcessLock), long(activeTrans));
  int32_t result = 0;
  if (corrupt && force == 0) {
    result = -1;
  } else {
    // A forced stop of a corrupt server still writes its final checkpoints:
    // the state file records the parity and the stopping user.
    bool const forced = force != 0;
    if (currCP != 1) {
      chkPoint(forced, -1);
      ++timeStamp;
    }
    chkPoint(forced, c->uid());
  }
  // The reply is begun before the caller goes and sent by the dispatch
  // after it: removing a client drains what is already queued for it.
  reply(c, result);
  delClient(c);
  return result;
}

long ServerObject::checkPoint(Client*) {
  int32_t flags = 0;
  *con >> flags;
  if (con->bad()) return -1;
  cpTime = true;
  bool const noJournal = journal_ == nullptr;
  bool const prevented = nProcessLock > 0 || (activeTrans > 0 && ((flags & 1) != 0 || noJournal));
  if (prevented) return (currCP & 1) | 16;
  // An unforced checkpoint on a full disk is put off (16, as when prevented).
  int32_t const r = (flags & 2) != 0 ? chkPoint(true, -1) : tryCheckpoint();
  return (currCP & 1) | (r == 0 ? 8 : r);
}

long ServerObject::newVersion(Client*) {
  nvTime = true;
  if (activeTrans == 0 && nProcessLock == 0) return newVers();
  return 0;
}

// ---- information and settings --------------------------------------------------------

long ServerObject::getInfo(Client* c) {
  int32_t kind = 0;
  *con >> kind;
  if (con->bad()) return -1;
  switch (kind) {
    case 1: {
      int32_t n = 0;
      String names;
      for (SvSchema* s = SvSchema::first(); s != nullptr; s = s->next()) {
        if (n++ > 0) names += "\t";
        names += s->name();
      }
      // No schema: the count alone, no body.
      if (n == 0) return 0;
      reply(c, n);
      *con << names;
      return n;
    }
    case 2: {
      reply(c, 0);
      SvConfigFile const* const f = configFile;
      if (f == nullptr) return 0;
      *con << f->getServerId() << f->getSchemas() << f->ckPointFreq() << f->ckPointLowBound() << f->ckPointUpBound()
           << f->numLocks() << f->numLocksPClient() << f->lkUnifyBound() << f->numNotifies() << f->journalDir()
           << f->journalBuff() << f->journalFlushFreq() << f->dbase() << f->stateFile() << f->cacheSz()
           << f->hkMsgBound() << int32_t((f->serverOptions() & 1) != 0 ? 1 : 0) << int32_t(f->tolerant() ? 1 : 0)
           << int32_t((f->serverOptions() & 2) != 0 ? 2 : 0) << int32_t(f->handleVersions() ? 1 : 0) << f->runLogFile()
           << f->transTimeOut() << f->pendLockNotifTime() << f->getNextSchemaId();
      return 0;
    }
    case 4: {
      TimeStamp ts;
      *con >> ts;
      if (con->bad() || ctrans == nullptr) return -1;
      for (CompleteTransaction const& t : *ctrans)
        if (t.stamp().cmp(ts) == 0) return 0;
      return -1;
    }
    case 8: return c->transAborted() ? 0 : 1;
    case 16: return 0;
    default: return -1;
  }
}

long ServerObject::setAttrib(Client* c) {
  if (administrationRefused(c)) return -1;
  int32_t ckFreq = 0, ckLow = 0, ckUp = 0, locks = 0, locksPC = 0, unify = 0, notifies = 0;
  String journalDir, dbase, runLog;
  int32_t jBuff = 0, jFlush = 0, cache = 0, hkBound = 0, backup = 0, tolerant = 0, mirroring = 0, versions = 0;
  *con >> ckFreq >> ckLow >> ckUp >> locks >> locksPC >> unify >> notifies >> journalDir >> jBuff >> jFlush >> dbase >>
      cache >> hkBound >> backup >> tolerant >> mirroring >> versions >> runLog;
  if (con->bad() || configFile == nullptr) return -1;
  SvConfigFile* const f = configFile;
  // Every setter runs, even after one refused.
  bool ok = true;
  ok = f->setCkPointFreq(ckFreq) && ok;
  ok = f->setCkPointLowBound(ckLow) && ok;
  ok = f->setCkPointUpBound(ckUp) && ok;
  ok = f->setHkMsgBound(hkBound) && ok;
  ok = f->setRunLogFile(runLog) && ok;
  ok = f->setCacheSz(cache) && ok;
  ok = f->setNumLocks(locks) && ok;
  ok = f->setNumLocksPClient(locksPC) && ok;
  ok = f->setLkUnifyBound(unify) && ok;
  ok = f->setNumNotifies(notifies) && ok;
  ok = f->setHandleVersions(versions != 0) && ok;
  ok = f->setJournalDir(journalDir) && ok;
  ok = f->setJournalBuff(jBuff) && ok;
  ok = f->setTolerant(tolerant != 0) && ok;
  ok = f->setDbase(dbase) && ok;
  ok = f->setServerOptions((backup != 0 ? 1 : 0) | (mirroring != 0 ? 2 : 0)) && ok;
  ok = f->setJournalFlushFreq(jFlush) && ok;
  return ok ? 0 : -1;
}

long ServerObject::monitor(Client* c) {
  int32_t tabLocks = 0, recLocks = 0;
  for (SvSchema* s = SvSchema::first(); s != nullptr; s = s->next()) {
    int32_t t = 0, r = 0;
    s->nLocks(t, r);
    tabLocks += t;
    recLocks += r;
  }
  reply(c, 0);
  *con << Time::now() << int32_t(nTrans_) << int32_t(nMeth) << activeTrans << tabLocks << recLocks
       << int32_t(svcatalog::LockTables::lockPool().size()) << CacheBuffer::nMod() << CacheBuffer::size()
       << int32_t(BlockedFile::nTries()) << int32_t(BlockedFile::nHits());
  return 0;
}

long ServerObject::getDataFiles(Client* c) {
  int32_t flags = 0;
  *con >> flags;
  if (con->bad()) return -1;
  reply(c, 0);
  *con << int32_t(0) << int32_t(configFile != nullptr ? configFile->serverOptions() : 0);
  if ((flags & 1) != 0) {
    for (SvSchema* s = SvSchema::first(); s != nullptr && physLayout_sd != nullptr; s = s->next()) {
      for (int32_t i = 0; i < s->tablesDim(); ++i) {
        SvTabRep* const t = s->table(i);
        if (t == nullptr) continue;
        // A table without a layout entry has no file to list.
        PhysLayoutEntry* const e = physLayout_sd->find(svcore::logicalName(s->name(), t->name()));
        if (e == nullptr) continue;
        for (int32_t p = 0; p < e->nParts(); ++p) {
          *con << e->part(p) << t->phName();
          for (int32_t n = 0; n < t->nIndexSlots(); ++n)
            if (SvIndRep* const r = t->index(n)) *con << r->phName();
          *con << String();
        }
      }
    }
    *con << String();
  }
  String const highest(reinterpret_cast<char const*>(1));
  if ((flags & 2) != 0) *con << highest << (stateFile != nullptr ? stateFile->path() : String()) << String();
  if ((flags & 4) != 0) *con << highest << (configFile != nullptr ? configFile->getFileName() : String()) << String();
  if ((flags & 8) != 0) {
    // The journal's directory and the pattern its files' names match, so that a
    // backup taken from this answer copies the journal with the tables.
    if (Journal const* const j = Server::journal()) *con << j->getDir() << Journal::filePattern();
    *con << String();
  }
  return 0;
}

void Server::resetRequests() {
  corrupt = false;
  startCheckpoint = Time();
  stopedBy = 0;
  clevel_ = -1;
  nTrans_ = 0;
  transSerial = 0;
  nextClientEvent_ = Time();
  resumeBeginHook = nullptr;
}

void Server::clearException() { Exception::last(Exception(0)); }

int32_t Server::newSchId() { return configFile != nullptr ? configFile->nextSchemaId() : -1; }

int32_t Server::nLocks() {
  int32_t n = 0;
  for (SvSchema* s = SvSchema::first(); s != nullptr; s = s->next()) {
    int32_t t = 0, r = 0;
    s->nLocks(t, r);
    n += t + r;
  }
  return n;
}

// ---- the client layer's hooks -------------------------------------------------------------

// ---- settings and look-ups -------------------------------------------------------------

namespace {

// The configuration, asserted present; null after the report.
SvConfigFile const* config() {
  SV_ASSERT(Server::configFile != nullptr, "configFile != (0)");
  return Server::configFile;
}

// A configuration without its file: the defaults of every key.
SvConfigFile const& defaults() {
  static SvConfigFile const d;
  return d;
}

SvConfigFile const& settings() {
  SvConfigFile const* const f = config();
  return f != nullptr ? *f : defaults();
}

}  // namespace

int32_t Server::locksPerClient() { return settings().numLocksPClient(); }
int32_t Server::lockUnifyBound() { return settings().lkUnifyBound(); }
int32_t Server::lockUnifyPercent() { return settings().lkUnifyPercent(); }
int32_t Server::maxAttachsPClient() { return settings().maxAttachsPClient(); }
int32_t Server::timeOut() { return settings().transTimeOut(); }
int32_t Server::lockWait() { return settings().lkWait(); }
int32_t Server::pendLockNotifTime() { return configFile != nullptr ? configFile->pendLockNotifTime() : 0; }

SvObject* Server::getObject(int32_t id) {
  GServObj* const o = GServObj::object(uint32_t(id));
  return o != nullptr ? o->getSvObject() : nullptr;
}

void Server::installClientHooks() {
  ClientEnv::setStamp(&timeStamp);
  ClientSettings& s = ClientEnv::settings();
  s.locksPerClient = &Server::locksPerClient;
  s.lockUnifyBound = &Server::lockUnifyBound;
  s.lockUnifyPercent = &Server::lockUnifyPercent;
  s.pendLockNotifTime = &Server::pendLockNotifTime;
  s.maxAttachsPerClient = &Server::maxAttachsPClient;
  s.transTimeOut = &Server::timeOut;
  s.serverName = &Server::serverName;
  ClientHooks& h = ClientEnv::hooks();
  h.abortTrans = abortTransHook;
  h.eventAt = eventAt;
  h.unifyLocks = unifyLocks;
  h.detachObject = detachObject;
  h.lostTrans = lostTransHook;
  svcore::installHeldRequests();
}

void Server::unifyLocks(Client* c, svcatalog::LockObject*& lock) {
  for (SvSchema* s = SvSchema::first(); s != nullptr; s = s->next()) s->unifyLocks(c, lock);
}

void Server::eventAt(Time const& t) {
  if (t.isNull()) return;
  if (nextClientEvent_.isNull() || t < nextClientEvent_) nextClientEvent_ = t;
}

void Server::findNextClientEvent() {
  nextClientEvent_ = Time();
  for (Client* c : clients)
    if (c != nullptr) eventAt(c->nextEvent());
}

void Server::toBeWaken(Client* c) {
  if (c != nullptr) c->toBeWaken();
}

void Server::clearPendLock(Client* c) {
  if (c != nullptr) c->clearPendLock();
}

// ---- transactions --------------------------------------------------------------------------

bool Server::beginTrans(Client* c, int32_t number, int32_t options) {
  if (c == nullptr || c->hasTrans()) return false;
  if (cpTime && c->lockCount() == 0) return false;
  ++activeTrans;
  if (number == -1) number = ++transSerial;
  c->beginTrans(number, options);
  c->setRollbackStart(-1, -1);
  return true;
}

void Server::finishTransaction(Client* c) {
  c->freeAllLocks(false);
  if (activeTrans > 0) --activeTrans;
  if (activeTrans == 0 && nProcessLock == 0 && (cpTime || nvTime || shouldDoCP())) {
    if (nvTime)
      newVers();
    else
      tryCheckpoint();
  }
}

bool Server::abortTrans(Client* c, bool keep) {
  if (c == nullptr || !c->hasTrans()) return false;
  bool undone = false;
  if (journal_ != nullptr) {
    undone = journalRollBack(c);
  } else {
    c->freeAllLocks(false);
    markCorrupt(c);
  }
  // A leader that voted finished its transaction then.
  if (!(c->hasLeaderTrans() && c->hasReadyToEndTrans())) finishTransaction(c);
  if (!keep) c->delTrans();
  return undone;
}

void Server::markCorrupt(Client* c) {
  String const d = c != nullptr ? c->descr() : String();
  warning(appMsg("CORRUPTED"), &d);
  if (configFile == nullptr || !configFile->tolerant()) corrupt = true;
}

// ADDCLIENT for a new client.
void Server::journalAddClient(Client* c) {
  if (!journalOn() || c == nullptr) return;
  journal_->putAddClient(JournalClient::of(*c));
}

// Frees c's locks, journals the abort and undoes c's transaction through
// the installed rollback; without a rollback the server is marked corrupt.
// The locks go first: freeing them completes the transaction's deferred
// deletes (the rows it deleted, the slots its updates left), so the tables
// hold every change of the chain as a redo would, and undoing the chain
// from the ABORTTRANSACTION record back restores exactly what was there.
bool Server::journalRollBack(Client* c) {
  if (journal_ == nullptr || c == nullptr) return false;
  c->freeAllLocks(false);
  if (journalOn()) {
    journal_->putAbortTransaction(c);
    if (!journal_->ok()) journalFailed();
  }
  bool const undone = rollbackHook != nullptr && rollbackHook(c);
  c->freeAllLocks(false);
  if (!undone) {
    markCorrupt(c);
    return false;
  }
  return true;
}
