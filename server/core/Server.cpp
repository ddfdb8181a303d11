// The Server statics and the small services over them: settings access,
// temporary ids, version numbers of stamps, deferred unlinks, the ignore
// list, schema registration and the assertion report.
#include <svcore/Journal.h>
#include <svcore/Server.h>
#include <svobject/Client.h>

#include <svcore/StateFile.h>
#include <svcore/SvConfigFile.h>

#include <blkfile/CacheBuffer.h>
#include <svcatalog/LockObject.h>

#include <zfound/Exception.h>
#include <zfound/Message.h>
#include <zfound/OsFile.h>
#include <zfound/PhysLayout.h>

#include <algorithm>
#include <cerrno>

// Everything from here to ctrans is returned to these initial values by reset, which also deletes
// the config file, state file and both lists.
String Server::name_sd;
SvConfigFile* Server::configFile = nullptr;
StateFile* Server::stateFile = nullptr;
bool Server::foreground_sd = false;
int32_t Server::verboseLevel_sd = 0;
int32_t Server::status_sd = 0;
bool Server::logDisable = false;
bool Server::mirror_sd = false;
bool Server::mustInvert_sd = false;
String Server::ignore_sd;
// Created lazily by the first deferUnlink and null until then, so belongsDeferUnlink must treat
// null as an empty list.
std::vector<DeferFile>* Server::defunlink = nullptr;
std::vector<CompleteTransaction>* Server::ctrans = nullptr;

namespace {

// The growth step of the server's small lists.
constexpr size_t kListStep = 4;

// Installed by installStorageHooks as the storage layer's assertReport hook; it only forwards to
// Server::_assert.
void assertHook(char const* expr, char const* file, int line, bool fatal) { Server::_assert(expr, file, line, fatal); }

}  // namespace

PhysLayout* Server::physLayout() {
  SV_ASSERT(physLayout_sd != nullptr, "physLayout_sd != (0)");
  return physLayout_sd;
}

int32_t Server::id() { return configFile ? configFile->getServerId() : -1; }

uint32_t Server::newTempId() {
  // Wraps past zero so that zero is never handed out: after 4294967295 the increment gives 0 and
  // the next id is 1.
  if (++lastTempId == 0) lastTempId = 1;
  return lastTempId;
}

// Gives -1 when no configuration handles versions and 0 without a state file. Otherwise it scans
// the stamps from the newest, capped at kNStamps, and returns v+1 for the first stamp older than
// ts. For example, with currVersion 3, stamp(2) >= ts and stamp(1) < ts, the result is 2.
int32_t Server::versNum(TimeStamp const& ts) {
  if (!configFile || !configFile->handleVersions()) return -1;
  if (!stateFile) return 0;
  int32_t top = currVersion > StateFile::kNStamps ? StateFile::kNStamps : currVersion;
  for (int32_t v = top - 1; v >= 0; --v)
    if (stateFile->versionStamp(v) < ts) return v + 1;
  return 0;
}

void Server::deferUnlink(String const& path, String const& a, String const& b) {
  if (!defunlink) {
    defunlink = new std::vector<DeferFile>;
    defunlink->reserve(kListStep);
  }
  defunlink->emplace_back(path, a, b, timeStamp);
}

bool Server::belongsDeferUnlink(String const& a, String const& b) {
  if (!defunlink) return false;
  for (DeferFile const& d : *defunlink) {
    // A null b matches on the path alone; otherwise both the second and third fields must match,
    // with a compared to the third.
    if (b.isNull() ? d.path() == a : (d.second() == b && d.third() == a)) return true;
  }
  return false;
}

bool Server::ignoreTrans(int32_t n) {
  if (ignore_sd.isNull()) return false;
  String want = toString(n);
  char const* s = toCharPtr(ignore_sd);
  char const* end = s + ignore_sd.length();
  // The <= lets the entry after the last comma be checked. For "3,17" and n=17, "3" fails and "17"
  // matches. When s reaches end, the empty piece is compared and s moves past end.
  while (s <= end) {
    char const* comma = s;
    while (comma < end && *comma != ',') ++comma;
    if (String(s, comma - s) == want) return true;
    s = comma + 1;
  }
  return false;
}

bool Server::setCacheSize(int32_t kb) { return CacheBuffer::setSize(kb); }

// A pool is resized only while none of its entries is in use; an empty pool
// would refuse every lock, so at least one entry is kept.
bool Server::setNumLocks(int32_t n) { return n >= 1 && svcatalog::LockTables::setNumLocks(n); }
bool Server::setNumNotifies(int32_t n) { return n >= 1 && svcatalog::LockTables::setNumNotifies(n); }

bool Server::addSchema(String const& dir, String const& name, int32_t schId) {
  if (configFile == nullptr) return false;
  // A schema the configuration names already, its layout entries gone (a
  // crash between storing the two): its making replayed gives them back.
  bool configured = false;
  // The configuration's names end at the first null name.
  for (int32_t n = 0; !configFile->schemaName(n).isNull(); ++n)
    configured = configured || configFile->schemaName(n) == name;
  // Only a schema not yet configured is added to the configuration; a failure there leaves the
  // layout untouched.
  if (!configured && !configFile->addSchema(name, schId)) return false;
  // Any damaged record for this schema name is dropped once it is registered again.
  damagedSchemas.erase(
      std::remove_if(damagedSchemas.begin(), damagedSchemas.end(), [&](auto const& d) { return d.first == name; }),
      damagedSchemas.end());
  PhysLayout* layout = physLayout();
  // Both the "$" pattern and the plain pattern of the schema's files map to dir.
  layout->addPackedEntry(name + ".$*", dir, name);
  layout->addPackedEntry(name + ".*", dir, name);
  return true;
}

bool Server::delSchema(String const& name) {
  if (!configFile || !configFile->delSchema(name)) return false;
  delDiskConfigEntries(name);
  return true;
}

Exception& Server::convLastException() {
  Exception& e = Exception::last();
  // Exception code 4 must carry a Locked payload, which is replaced by a ModLocked built from it;
  // a missing payload only asserts.
  if (e.code() == 4) {
    Locked const* l = e.getLocked();
    SV_ASSERT(l != nullptr, "(Exception::last()).getLocked() != (0)");
    if (l) Exception::last(ModLocked(*l));
  }
  return Exception::last();
}

void Server::closeFiles() {
  CacheBuffer::flushAll(nullptr, false);
  OsFile::syncAllCache();
}

void Server::_assert(char const* expr, char const* file, int line, bool fatal) {
  String text = assertText(expr, file, line);
  reportLastRequest();
  if (fatal) {
    // The cache is flushed and OS files synced before the fatal error, so written blocks reach
    // disk.
    closeFiles();
    error(String("Error: %S"), &text);
  } else {
    warning(String("Warning: %S"), &text);
  }
}

void Server::reset() {
  StorageEnv::reset();
  // ---- recovery and mirroring ----
  transFound = transRolledBack = 0;
  activeTransSeen = false;
  replayLinks.clear();
  configuredSchemaIds.clear();
  // Replayed clients are owned here and deleted before the list is cleared.
  for (Client* c : replayed) delete c;
  replayed.clear();
  closeProfile();
  dropCollateSets();
  verb = 0;
  dbgCpOffs = 0;
  resetLoop();
  resetRequests();
  delete configFile;
  configFile = nullptr;
  delete stateFile;
  stateFile = nullptr;
  name_sd = String();
  foreground_sd = false;
  verboseLevel_sd = 0;
  status_sd = 0;
  logDisable = false;
  mirror_sd = false;
  mustInvert_sd = false;
  ignore_sd = String();
  damagedSchemas.clear();
  delete defunlink;
  defunlink = nullptr;
  delete ctrans;
  ctrans = nullptr;
  // Reinstalled last so that, after reset, storage again reaches versNum, deferUnlink and the
  // assertion report.
  installStorageHooks();
}

void Server::installStorageHooks() {
  svstore::StorageHooks h;
  h.versNum = &Server::versNum;
  h.deferUnlink = &Server::deferUnlink;
  h.assertReport = &assertHook;
  setHooks(h);
}

namespace svcore {

String logicalName(String const& a, String const& b) {
  // A second part that starts with '2' loses that character: a="s", b="2tab" gives "s.tab";
  // otherwise the result is "s." + b.
  if (b.length() > 0 && toCharPtr(b)[0] == '2') return a + "." + String(toCharPtr(b) + 1, b.length() - 1);
  return a + "." + b;
}

bool canRecover(int err) {
  // Only these seven errno values count as recoverable; every other value gives false.
  switch (err) {
    case EINTR:
    case EAGAIN:
    case EACCES:
    case EFBIG:
    case ENOSPC:
    case EDEADLK:
    case ENOLCK: return true;
    default: return false;
  }
}

}  // namespace svcore
