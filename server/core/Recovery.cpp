// Recovery and rollback: the start's forward replay of the journal, the
// end of the restart, and the undoing of one transaction along its
// client's chain of records.
//
// State machine of a restart:
//   idle --beginRestart--> replaying (restarting and logDisable set; the
//     journal reading forwards from the state file's position, or from the
//     oldest file)
//   replaying --readJournalFiles (one pass over every file there)--> replayed
//   replayed --endRestart--> idle (voted transactions decided once, every
//     rebuilt client deleted, its open transaction rolled back and then
//     journalled as ABORTTRANSACTION at the end of the file replayed)
//   A mirror stays in replaying and calls readJournalFiles again each round.
//
// On a mirror the row records of a transaction are held (by their offsets
// in the file being read) until its end is read, then applied together, so
// that the mirror's readers see whole transactions; an abort drops them
// unapplied. A vote applies them (its outcome may come from elsewhere, and
// a later abort rolls them back along the chain). A transaction's records
// and its end lie in one file: the primary starts a new file only when no
// transaction is open. A transaction first met in an ACTIVETRANS record
// (its earlier records lie before where the replay began, in the data
// files already) is applied record by record. The mirror takes no
// checkpoint while a replayed transaction is open: the next replay would
// start past its first records.
//
// Damage never reaches an assertion: a damaged record, a row to update or
// delete that is missing, a record of an unknown client or with a changed
// transaction number, a record whose link is not its transaction's record
// before it (JournalLinks), a transaction that cannot be rolled back is a
// fatal report naming the file and the offset; the process ends with
// status 1 before the state file is written, so the restart can be tried
// again. Where skipping a transaction gets the replay past the record, the
// report advises it (-i) with the number the journal holds for it, never
// one read from the damaged bytes. A skipped transaction's records are
// passed over whatever their links (a record whose number was damaged is
// the transaction's whose chain it continues); one the checkpoint's entry
// began is undone where its end stands, or at the end of the replay.
// Nothing is therefore served with a transaction replayed in part. A
// change made outside a transaction (number -1) is redone and never
// rolled back. A schema made after the last checkpoint is made
// again over the directory its creation left. The rows a transaction had
// deleted when the last checkpoint was taken (its ACTIVETRANS entry) are
// deleted when the replay commits it and stay when it is rolled back.
#include <svcore/CopyTable.h>
#include <svcore/Journal.h>
#include <svcore/Server.h>
#include <svcore/StateFile.h>
#include <svcore/SvConfigFile.h>

#include <sindex/SvIndex.h>
#include <svcatalog/CatalogTables.h>
#include <svcatalog/LockObject.h>
#include <svcatalog/SchemaNames.h>
#include <svcatalog/SvSchema.h>
#include <svcatalog/SvTabRep.h>
#include <svcatalog/SvTable.h>
#include <svcatalog/TableEnv.h>
#include <svobject/Client.h>

#include <zfound/Exception.h>
#include <zfound/Message.h>

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <set>
#include <utility>
#include <vector>

JournalLinks Server::replayLinks;
int32_t Server::transFound = 0;
int32_t Server::transRolledBack = 0;
bool Server::activeTransSeen = false;
TimeStamp Server::replayedHigh;
std::vector<Client*> Server::replayed;

namespace {

void verbose(String const& text) {
  if (Server::verboseLevel() > 0) warning(String("%S"), &text);
}

void setLogDisable(bool on) {
  Server::logDisable = on;
  svcatalog::TableEnv::logDisable = on;
}

// The fatal report of a journal that can't be replayed: what is wrong
// (file and offset included) and, when skipping a transaction gets the
// replay past it, that transaction; the process ends with status 1 before
// any checkpoint, so the checkpoint state stays as it was.
[[noreturn]] void damaged(String const& what, int32_t skippable = -1) {
  String text = String("Journal damaged: ") + what;
  if (skippable != -1)
    text = text + ", transaction #" + toString(skippable) + "; restart with -i " + toString(skippable) + " to skip it";
  error(String("%S"), &text);
  _exit(1);
}

// The transaction number a damage report may advise skipping: the record's
// number when it is the one the replay holds for its client (read from the
// records before it, which checked out), else none. A number read from a
// damaged header is no number the journal holds, and a record that does
// not read stops the replay whatever is skipped.
int32_t held(Client const* c, int32_t nt) { return c != nullptr && c->hasTrans() && c->transNum() == nt ? nt : -1; }

// Why the rollback of the last transaction stopped (see rollBack).
String rollbackStop;

// The transactions the replay's first ACTIVETRANS lists: open at the last
// checkpoint, their records before it in the data files already. Skipping
// one (-i) skips its records, but the entry begins it again and leaves what
// the checkpoint wrote of it to be rolled back: a record that is not its
// own, or a rollback that fails, is not got past by skipping it.
std::set<int32_t> listedAtCheckpoint;

// The number a report on c's open transaction may advise skipping: its own,
// unless the checkpoint's entry lists it.
int32_t skippable(Client const* c) { return listedAtCheckpoint.count(c->transNum()) != 0 ? -1 : c->transNum(); }

// The deferred deletes of each replayed transaction, from the first
// ACTIVETRANS: rows deleted before the last checkpoint, still in the files.
std::map<Client*, std::vector<std::pair<SvTable*, int32_t>>> replayedDefDels;

void forgetDefDel(Client* c, SvTable* t, int32_t recno) {
  auto it = replayedDefDels.find(c);
  if (it == replayedDefDels.end()) return;
  auto& v = it->second;
  for (size_t i = 0; i < v.size(); ++i)
    if (v[i].first == t && v[i].second == recno) {
      v.erase(v.begin() + long(i));
      return;
    }
}

// Ends a replayed transaction that commits, without the run-time
// follow-ups (no checkpoint is taken in the middle of a replay): the deletes
// it made before the last checkpoint are completed with its locks. (A
// rollback drops the transaction's list first: those rows stay.)
void endReplayed(Client* c) {
  auto it = replayedDefDels.find(c);
  if (it != replayedDefDels.end()) {
    for (auto const& [t, recno] : it->second) {
      svcatalog::LockObject* lk = t->tabRep()->findLock(recno);
      if (lk != nullptr && lk->client == c) t->tabRep()->deferDel(lk);
    }
    replayedDefDels.erase(it);
  }
  c->freeAllLocks(false);
  if (Server::activeTrans > 0) --Server::activeTrans;
}

// The first change of a table set aside as damaged that each replayed
// transaction made (the table and where the record lies): the start stops
// when the transaction commits, as serving the other tables would lose it.
std::map<Client*, std::pair<SvTabRep*, String>> setAsideChanges;

// The fatal report of a committed change of table `name`, damaged as
// `what` says, at `place` in the journal: the start stops before anything
// is written, so that the advised repair replays it. With `lost`, the
// table's records cannot be rebuilt from: its files are put back.
[[noreturn]] void stopForDamagedTable(String const& name, String what, bool lost, String const& place) {
  if (what.length() > 0 && toCharPtr(what)[0] == 't') what = String("T") + String(toCharPtr(what) + 1);
  String const advice =
      lost ? String(
                 "Put the table's own file back from a backup and start the server again: the journal's changes "
                 "are then replayed onto it.")
           : String("Start the server once with --rebuild-indexes ") + name +
                 ": its indexes are rebuilt from its records before the journal is replayed.";
  error(appMsg("JRNLDAMAGEDTABLE"), toCharPtr(what), toCharPtr(place), toCharPtr(advice));
  _exit(1);
}

// The same for table t, set aside as damaged when its schema opened.
[[noreturn]] void setAsideChanged(SvTabRep const* t, String const& place) {
  stopForDamagedTable(t->schemaName() + "." + t->name(), t->damage(), t->recordsLost(), place);
}

// A row of table t, set aside as damaged, read at `offset` for client c's
// transaction nt: passed over on a mirror (said once per table); at the
// start, a change made outside a transaction stops it at once, one made in
// a transaction when the transaction commits.
void setAsideRow(Journal const* j, SvTabRep* t, Client* c, int32_t nt, int32_t offset) {
  static std::set<SvTabRep*> said;
  if (Server::mirror()) {
    if (said.insert(t).second) warning(appMsg("JRNLSKIPDAMAGED"), toCharPtr(t->schemaName() + "." + t->name()));
    return;
  }
  String const place = String("journal file ") + j->baseName() + ", offset " + toString(long(offset));
  if (c == nullptr || nt == -1) setAsideChanged(t, place);
  setAsideChanges.emplace(c, std::make_pair(t, place));
}

// On a mirror, the offsets of the row records of each replayed transaction
// not yet ended, in the file being read (see the top of this file).
std::map<Client*, std::vector<int32_t>> heldRows;

// The schemas whose index rows each replayed transaction changed (nullptr:
// changes made outside a transaction), by name; see buildMadeIndexes.
std::map<Client*, std::set<String>> indexRowsChanged;

void noteIndexRows(Client* c, SvTable* t) {
  auto const* it = dynamic_cast<svcatalog::SvIndTable const*>(t);
  if (it != nullptr && it->owner() != nullptr)
    indexRowsChanged[c != nullptr && c->hasTrans() ? c : nullptr].insert(it->owner()->name());
}

// An index that the journal made is built by its maker outside the journal
// (its keys made to last by a checkpoint of the primary): a replay that
// made it has it empty. Once the transaction that made it has ended (or,
// made outside one, at the end of the replay round), every table of the
// schemas whose index rows it changed that holds records beside an empty
// index has its indexes built from its records; the other tables' indexes
// hold their keys already.
void buildMadeIndexes(Client* c) {
  auto const noted = indexRowsChanged.find(c);
  if (noted == indexRowsChanged.end()) return;
  std::set<String> const schemas = std::move(noted->second);
  indexRowsChanged.erase(noted);
  for (String const& name : schemas) {
    SvSchema* const s = SvSchema::find(name);
    for (int32_t i = 0; s != nullptr && i < s->tablesDim(); ++i) {
      SvTabRep* const rep = s->table(i);
      SvTable* const att = rep != nullptr && !rep->isTemp() && rep->nRecords() > 0 ? rep->attachment(-1) : nullptr;
      if (att == nullptr || att->structTab()) continue;
      bool unbuilt = false;
      for (int32_t k = 0; k < att->nIndexSlots() && !unbuilt; ++k) {
        SvIndex* const ix = att->index(k);
        unbuilt = ix != nullptr && !ix->isTemporary() && ix->nKeys() == 0;
      }
      if (!unbuilt) continue;
      Exception::last(Exception(0));
      if (CopyTable::rebuildIndices(nullptr, att)) {
        notice(appMsg("REBUILTTABLE"), toCharPtr(rep->qualifiedName()));
      } else {
        String const why = Exception::last().message();
        warning(appMsg("REBUILDFAILED"), toCharPtr(rep->qualifiedName()), toCharPtr(why));
      }
      Exception::last(Exception(0));
    }
  }
}

bool isRowKind(int32_t kind) {
  return kind == Journal::ADD || kind == Journal::DEL || kind == Journal::UPDATE || kind == Journal::UPDATEPKEY;
}

// The slot of a journalled client id: the server's client table, or on a
// mirror a table of its own, so that the primary's replayed clients and
// the mirror's own readers never share an id.
Client*& replaySlot(int32_t id) {
  std::vector<Client*>& t = Server::mirror() ? Server::replayed : Server::clients;
  if (t.size() <= size_t(id)) t.resize(size_t(id) + 1, nullptr);
  return t[size_t(id)];
}

Client* replayClient(int32_t id) {
  if (id < 0 || id > Server::kMaxReplayedClient) return nullptr;
  std::vector<Client*> const& t = Server::mirror() ? Server::replayed : Server::clients;
  return size_t(id) < t.size() ? t[size_t(id)] : nullptr;
}

// Why the journal file a checkpoint names cannot hold its position; null
// when it can.
String journalShortOfCheckpoint(String const& dir, String const& name, int32_t offset) {
  struct stat st {};
  String const path = dir + "/" + name;
  if (::lstat(toCharPtr(path), &st) != 0)
    return String("journal file ") + name + ", offset " + toString(long(offset)) +
           ": the file the last checkpoint names is missing" +
           (Server::stateFile != nullptr ? String(" (state file ") + Server::stateFile->path() + ")" : String());
  // Never read through a link (Journal::openFile).
  if (!S_ISREG(st.st_mode)) return String("journal file ") + name + " is a symbolic link or not a regular file";
  if (int64_t(st.st_size) < int64_t(offset))
    return String("journal file ") + name + ", offset " + toString(long(offset)) + ": the file ends at offset " +
           toString(long(st.st_size)) + ", before the last checkpoint's position";
  return String();
}

String where(Journal const* j, int32_t offset) { return j->fileName() + " at offset " + toString(offset); }

// The report of a record the replay could not apply: the reader's damage,
// which names the file and the record's offset, else the record's place.
String unreplayed(Journal const* j, int32_t offset) {
  return j->damage().length() > 0 ? j->damage() : where(j, offset) + ": the record could not be replayed";
}

// The report of a record whose link to its transaction's record before it
// is not that record (l refused it).
String wrongLink(Journal const* j, int32_t offset, JournalLinks const& l) {
  return String("journal file ") + j->baseName() + ", offset " + toString(long(offset)) + ": its link (offset " +
         toString(j->lastPrevOffset()) + ", length " + toString(j->lastPrevLength()) +
         ") is not its transaction's record before it (offset " + toString(l.wantOffset()) + ", length " +
         toString(l.wantLength()) + ")";
}

// The transaction being skipped (-i) that a record l refused belongs to,
// else -1: where it links to the last record of the transaction held open
// for its client, that one (its number damaged, whatever number it holds),
// else the one its number gives.
int32_t skippedOwner(Journal const& j, JournalLinks const& l) {
  int32_t const open = l.openTrans(j.lastClientId());
  if (open != -1 && l.continuesOpen(j)) return Server::ignoreTrans(open) ? open : -1;
  int32_t const nt = j.lastTransNum();
  return nt != -1 && Server::ignoreTrans(nt) ? nt : -1;
}

// The fatal report of a record that l refused: a transaction number other
// than the one its client's records hold open, or a link to no record of
// its transaction. Skipping the open transaction gets the replay past a
// record that continues it, or that holds its number.
[[noreturn]] void linkRefused(Journal const* j, int32_t offset, JournalLinks const& l) {
  int32_t const cid = j->lastClientId(), nt = j->lastTransNum();
  int32_t const open = l.openTrans(cid);
  if (open != -1 && open != nt)
    damaged(where(j, offset) + ": transaction number " + toString(nt) + " of client #" + toString(cid) +
                " differs from its transaction #" + toString(open),
            l.continuesOpen(*j) ? open : -1);
  damaged(wrongLink(j, offset, l), open);
}

// Reads the body of the ACTIVETRANS record just read into l; false on
// damage (j tells what).
bool followActive(Journal& j, JournalLinks& l) {
  int32_t const n = j.getActiveTransTable();
  if (n < 0) return false;
  l.clear();
  for (int32_t i = 0; i < n; ++i) {
    JournalTrans e;
    if (!j.getTrans(e)) return false;
    l.open(e);
    for (int32_t word = 0, recno = 0; recno != -1;)
      if (!j.getDefDel(word, recno)) return false;
  }
  return true;
}

// The fatal report of a journal whose file does not read: a file that is
// no journal file ("INVJRNLFILE", its name and where), else the damage the
// reader met; the process ends with status 1 as for damaged records.
[[noreturn]] void unreadable(Journal const* j) {
  if (j->notJournal().length() > 0) {
    String const what = j->notJournal() + ", offset 0";
    error(appMsg("INVJRNLFILE"), toCharPtr(what));
    _exit(1);
  }
  damaged(j->damage(), -1);
}

// The record t's primary index pk names by the key in t's buffer, or -1;
// not checked against the record (pk is left locked).
int32_t indexedRow(SvIndex* pk, SvTable* t) {
  pk->buildKey(t->buffer(), 0);
  // A record that is not the key's is judged by rowMissing, not the read.
  pk->checkReads(false);
  int32_t const found = pk->findKey(nullptr, SvIndex::kExact);
  pk->checkReads(true);
  return found;
}

// The record number of the row in t's buffer by its primary key, or -1
// (none, or one whose record does not hold the key).
int32_t findRow(SvTable* t) {
  SvIndex* pk = t->index(0);
  if (pk == nullptr) return -1;
  int32_t found = indexedRow(pk, t);
  if (found > 0 && !pk->keyNotRecords(found).isNull()) found = -1;
  pk->unLock();
  Exception::last(Exception(0));
  return found > 0 ? found : -1;
}

// How the primary index and the data file disagree on the row in t's
// buffer: the record its primary key names holds another key (the record
// and both keys), or a record holds that key though the primary index does
// not name it by it; null when neither.
String keyMismatch(SvTable* t) {
  SvIndex* pk = t->index(0);
  if (pk == nullptr) return String();
  int32_t const found = indexedRow(pk, t);
  String const what = found > 0 ? pk->keyNotRecords(found) : String();
  pk->unLock();
  Exception::last(Exception(0));
  if (!what.isNull()) return what;
  // Nor one that the data file holds and the primary index names by
  // another key or not at all.
  std::vector<char> slot(size_t(pk->keyLength()) + 4);
  pk->slotOf(t->buffer(), 0, slot.data());
  return t->tabRep()->recordLackedBy(pk, slot.data());
}

// The row a journal record at `offset` changes is not in table t (`what`
// says which record). Unless the table's files, judged whole, show that
// they are at fault (the start's checks before the replay look at samples
// of the bigger ones), the record is: the report advises skipping its
// transaction where that gets the replay past it. A damaged table stops the
// start naming its file and what repairs it: skipping a transaction would
// drop committed changes and leave the damage. So does a primary index
// that names a record holding another key, or lacks the key of a record
// the data file holds, though the whole check passed the record over as
// changed since the checkpoint: which of the two files lies is not known,
// and only the files put back keep every committed row.
[[noreturn]] void rowMissing(Journal const* j, int32_t offset, SvTable* t, char const* what, int32_t skippable) {
  SvTabRep* const rep = t->tabRep();
  String const place = String("journal file ") + j->baseName() + ", offset " + toString(long(offset));
  if (rep->judgeFiles(true)) {
    String const mismatch = keyMismatch(t);
    if (mismatch.isNull()) damaged(where(j, offset) + ": the row to " + what + " is missing", skippable);
    String const table = rep->schemaName() + "." + rep->name();
    stopForDamagedTable(table, String("table ") + table + " is damaged: its " + mismatch, true, place);
  }
  setAsideChanged(rep, place);
}

void showRow(char const* what, SvTable* t) {
  if (Server::verboseLevel() <= 1) return;
  String row;
  t->load(row);
  verbose(String(what) + row);
}

}  // namespace

// The rollback of c's transaction from its chain, with the notice that
// names the client, the cause and the transaction.
bool Server::rollBackClient(Client* c) {
  if (c == nullptr || !c->hasTrans()) return false;
  String const cause = c->transAborted() && c->abortionCause().code() != 0 ? c->abortionCause().message()
                       : restarting                                        ? appMsg("FAILURE")
                       : rollbackCause != nullptr                          ? appMsg(rollbackCause)
                                                                           : appMsg("UNKNOWN");
  String const d = c->descr();
  notice(appMsg("ROLLBACK"), &d, &cause, c->transNum());
  bool const undone = rollBack(c, c->rollbackStart(0), c->rollbackStart(1));
  // A transaction that the start cannot undo would be served in part: the
  // start stops (skipping the transaction leaves nothing to undo).
  if (!undone && restarting && !mirror_sd)
    damaged(String("the transaction of client ") + d + " cannot be rolled back: " + rollbackStop, skippable(c));
  return undone;
}

void Server::useTimeStamp(TimeStamp const& ts) {
  timeStamp = ts;
  if (timeStamp.cmp(lastChkPoint) <= 0) {
    timeStamp.setTime(lastChkPoint);
    ++timeStamp;
  }
  if (replayedHigh.cmp(timeStamp) < 0) replayedHigh.setTime(timeStamp);
}

bool Server::restart() {
  rollbackHook = &rollBackClient;
  if (journal_ == nullptr) return false;
  beginRestart();
  bool const any = readJournalFiles();
  if (mirror_sd) return any;
  endRestart();
  chkPoint(false, -1);
  return any;
}

void Server::beginRestart() {
  restarting = true;
  setLogDisable(true);
  activeTransSeen = false;
  listedAtCheckpoint.clear();
  indexRowsChanged.clear();
  setAsideChanges.clear();
  replayLinks.clear();
  // Rows of tables not located come with a null table and are passed over
  // here, so that each client's chain is followed through them.
  journal_->keepUnlocated(true);
  journal_->setSchemaKnown(mirror_sd ? nullptr : &Server::schemaKnown);
  journal_->judgeChain(!mirror_sd);
  String name;
  int32_t offset = -1;
  if (stateFile != nullptr) {
    name = stateFile->journalFile;
    offset = stateFile->journalPos;
  }
  // The checkpoint relied on the journal up to its position: a file that
  // is gone, or ends before it, lost what the data files lack.
  if (!mirror_sd && !name.isNull() && name.length() > 0 && offset >= Journal::kPrefixSize) {
    String const why = journalShortOfCheckpoint(journal_->getDir(), name, offset);
    if (!why.isNull()) damaged(why, -1);
  }
  bool const named = !name.isNull() && name.length() > 0 && offset >= Journal::kPrefixSize;
  if (named && journal_->restart(name, offset)) return;
  // The file the last checkpoint names is there (checked above) but does
  // not read: replaying older files instead would redo what the data files
  // hold and lose what it holds. (A mirror's primary may have deleted it.)
  if (named && (!mirror_sd || journal_->damage().length() > 0)) {
    if (journal_->damage().length() > 0) unreadable(journal_);
    damaged(String("journal file ") + name + ", offset " + toString(long(offset)) +
                ": the file the last checkpoint names cannot be read",
            -1);
  }
  // No position: replay from the oldest file of the directory.
  journal_->restart(String(), -1);
  if (!journal_->nextFile() && journal_->damage().length() > 0) unreadable(journal_);
}

bool Server::readJournalFiles() {
  Journal* const j = journal_;
  TimeStamp const saved = timeStamp;
  replayedHigh = TimeStamp();
  transFound = 0;
  transRolledBack = 0;
  bool answer = false;
  // A mirror goes on from where its last round stopped.
  j->forgetMetFiles();
  for (;;) {
    if (verboseLevel() > 0) {
      if (j->ok())
        verbose(String("\nReading journal from file ") + j->baseName());
      else
        verbose(String("\nJournal file empty "));
    }
    for (;;) {
      int32_t cid = -1, nt = -1, offset = -1, length = -1;
      SvTable* t = nullptr;
      int32_t const kind = j->nextOp(cid, nt, t, offset, length);
      if (kind == -1) break;
      if (kind == Journal::kDamaged) damaged(j->damage());
      // A skipped transaction that its client holds (the checkpoint's entry
      // began it) ends where its end record stands: undone there, as an
      // abort is, so that the client's next transaction finds it gone.
      auto const skip = [&](int32_t owner) {
        warning(String("Ignoring transaction #%d"), owner);
        if (kind != Journal::ENDTRANSACTION && kind != Journal::ABORTTRANSACTION) return;
        Client* const holder = cid != -1 ? replayClient(cid) : nullptr;
        if (holder != nullptr && holder->hasTrans() && holder->transNum() == owner)
          replayRecord(Journal::ABORTTRANSACTION, holder, nullptr, offset, owner);
      };
      // Every record, skipped or not, links to its transaction's record
      // before it, or is its first: a link elsewhere is a damaged header.
      if (!replayLinks.follow(*j, kind, offset, length)) {
        // A record of a transaction being skipped is skipped with it,
        // whatever its link (the records after it that hold its number
        // are skipped by their number).
        int32_t const owner = skippedOwner(*j, replayLinks);
        if (owner == -1) linkRefused(j, offset, replayLinks);
        skip(owner);
        continue;
      }
      if (verboseLevel() > 0)
        verbose(String("C#") + toString(cid) + ", T#" + toString(nt) + ", op #" + toString(kind) + ", offset " +
                toString(offset) + ", len " + toString(length) + " " + Journal::opName(kind));
      if (nt != -1 && ignoreTrans(nt)) {
        skip(nt);
        continue;
      }
      answer = true;
      Client* c = nullptr;
      if (cid != -1) {
        c = replayClient(cid);
        if (c == nullptr) damaged(where(j, offset) + ": client #" + toString(cid) + " is not registered");
        if (nt != -1) {
          // Skipping the client's transaction gets the replay past the
          // record: its number, not the one the record gives, is advised.
          if (c->hasTrans() && c->transNum() != nt)
            damaged(where(j, offset) + ": transaction number " + toString(nt) + " of client #" + toString(cid) +
                        " differs from its transaction #" + toString(c->transNum()),
                    skippable(c));
          if (!c->hasTrans()) {
            beginTrans(c, nt, 0);
            ++transFound;
            if (mirror_sd) heldRows[c];
          }
          c->setRollbackStart(offset, length);
          if (c->transAborted()) continue;
          auto const held = isRowKind(kind) ? heldRows.find(c) : heldRows.end();
          if (held != heldRows.end()) {
            held->second.push_back(offset);
            continue;
          }
        }
        if (verboseLevel() > 1) {
          verbose(String("Client: ") + c->descr());
          if (t != nullptr) verbose(String("Table: ") + t->name());
        }
      }
      // A row of a table that is gone or set aside (answered by
      // keepUnlocated, its place in its client's chain taken) is passed
      // over; a committed change of a table set aside stops the start.
      if (t == nullptr && isRowKind(kind)) {
        if (SvTabRep* const aside = j->setAsideTable()) setAsideRow(j, aside, c, nt, offset);
        continue;
      }
      if (!replayRecord(kind, c, t, offset, nt)) damaged(unreplayed(j, offset), held(c, nt));
    }
    if (j->ok()) {
      bool const deletable = configFile != nullptr && configFile->serverOptions() == 0;
      if (!mirror_sd && deletable) deferUnlink(j->fileName(), String(), String());
      if (mirror_sd && j->closed()) {
        // The primary closes a file before its checkpoint records the next
        // one in its state file, and a crash in between restarts it from
        // the closed file: a mirror deletes the file before the one it
        // finished, never the finished one itself.
        String const prev(j->prefix().prev);
        if (deletable && prev.length() > 0) deferUnlink(j->getDir() + String("/") + prev, String(), String());
        notice(appMsg("MIRRORFILE"), toCharPtr(j->baseName()));
        chkPoint(false, -1);
      }
    }
    if (!j->nextFile()) {
      // The next file (or a file met looking for it) does not read.
      if (j->damage().length() > 0) unreadable(j);
      break;
    }
  }
  buildMadeIndexes(nullptr);
  // The end a crash leaves: a record cut short at the end of the file being
  // written is dropped, and said so. (A mirror meets the end of its
  // primary's file being written at every round.)
  if (!mirror_sd && j->cutAt() >= 0) {
    String const text = String("journal file ") + j->baseName() + ", offset " + toString(long(j->cutAt())) +
                        (j->cutByZeros() ? ": zeros after the last record are dropped; "
                                         : ": a record cut short at the end is dropped; ") +
                        toString(long(transFound)) + " transactions replayed";
    warning(String("%S"), &text);
  }
  // The clock goes back to where it was, but never behind a stamp the
  // replay wrote: the journal's stamps may run ahead of this process's
  // clock (the crashed server ran in the same second, or faster than 65,536
  // stamps a second), and a checkpoint stamped below them would take the
  // replayed rows and index pages for changes made after it, to be
  // overwritten in place and freed for reuse while the checkpoint's own
  // files still name them.
  timeStamp = saved;
  if (timeStamp.cmp(replayedHigh) <= 0) {
    timeStamp.setTime(replayedHigh);
    ++timeStamp;
  }
  return answer;
}

bool Server::replayRecord(int32_t kind, Client* c, SvTable* t, int32_t offset, int32_t nt) {
  Journal* const j = journal_;
  if (auto const aside = setAsideChanges.find(c); aside != setAsideChanges.end()) {
    if (kind == Journal::ENDTRANSACTION || kind == Journal::READYTOEND)
      setAsideChanged(aside->second.first, aside->second.second);
    if (kind == Journal::ABORTTRANSACTION) setAsideChanges.erase(aside);
  }
  switch (kind) {
    case Journal::ADD: {
      if (t == nullptr) return false;
      if (!j->getAdd(t, t->buffer())) return false;
      TimeStamp ts;
      char const* p = t->buffer() + 8;
      ts.load(p);
      useTimeStamp(ts);
      int32_t const found = findRow(t);
      showRow("Add\n", t);
      // A row that the transaction deleted before the last checkpoint and
      // adds again stays, as at run time.
      if (found != -1 && c != nullptr) forgetDefDel(c, t, found);
      t->addCurrRecord(nullptr, false, false, found, nullptr, 0);
      noteIndexRows(c, t);
      Exception::last(Exception(0));
      return true;
    }
    case Journal::DEL: {
      if (t == nullptr) return false;
      if (!j->getDel(t, t->buffer())) return false;
      int32_t const found = findRow(t);
      if (found == -1) rowMissing(j, offset, t, "delete", held(c, nt));
      showRow("Delete\n", t);
      t->delRecordNo(nullptr, found, nullptr, false);
      Exception::last(Exception(0));
      return true;
    }
    case Journal::UPDATE:
    case Journal::UPDATEPKEY: {
      if (t == nullptr) return false;
      if (kind == Journal::UPDATEPKEY && !j->getUpdateKey(t, nullptr)) return false;
      if (!j->getUpdateKey(t, t->buffer())) return false;
      int32_t const found = findRow(t);
      if (found == -1) rowMissing(j, offset, t, "update", held(c, nt));
      t->fillBuffer(found);
      showRow("Update\n", t);
      if (!j->getUpdateNew(t, t->buffer())) return false;
      TimeStamp ts;
      char const* p = t->buffer() + 8;
      ts.load(p);
      useTimeStamp(ts);
      showRow("", t);
      // A new primary key of a catalog row is a new instance number (a
      // table that took another's identity): the row moves to it.
      uint32_t const inst = kind == Journal::UPDATEPKEY ? SvTabRep::recInstId(t->buffer()) : 0u;
      t->updateRecNo(nullptr, found, true, nullptr, false, inst);
      noteIndexRows(c, t);
      Exception::last(Exception(0));
      return true;
    }
    case Journal::ENDTRANSACTION:
      if (c == nullptr || !c->hasTrans()) return true;
      applyHeldRows(c);
      buildMadeIndexes(c);
      if (c->hasReadyToEndTrans() && c->leader() == name_sd) {
        dropCompleteTrans(c->leaderTS());
      } else if (!c->hasReadyToEndTrans() || c->leader() != name_sd) {
        endReplayed(c);
      }
      c->delTrans();
      return true;
    case Journal::ABORTTRANSACTION: {
      if (c == nullptr || !c->hasTrans()) return true;
      ++transRolledBack;
      indexRowsChanged.erase(c);
      if (heldRows.erase(c) != 0) {
        // Nothing of it was applied: there is nothing to undo.
        c->freeAllLocks(false);
        if (activeTrans > 0) --activeTrans;
        c->delTrans();
        return true;
      }
      int32_t const resume = j->currRdOffset();
      replayedDefDels.erase(c);
      abortTrans(c, false);
      j->resetRestart(resume);
      return true;
    }
    case Journal::ACTIVETRANS: {
      int32_t const n = j->getActiveTransTable();
      if (n < 0) return false;
      bool const apply = !activeTransSeen;
      activeTransSeen = true;
      replayLinks.clear();
      for (int32_t i = 0; i < n; ++i) {
        JournalTrans e;
        if (!j->getTrans(e)) return false;
        replayLinks.open(e);
        Client* ec = apply ? replayClient(e.clientId) : nullptr;
        if (apply) listedAtCheckpoint.insert(e.transNum);
        if (apply && ec == nullptr)
          damaged(where(j, offset) + ": client #" + toString(e.clientId) + " is not registered");
        // A transaction the replay follows already had its deletes replayed
        // from its own records: only one begun here takes the entry's.
        bool const begunHere = ec != nullptr && !ec->hasTrans();
        if (begunHere) {
          beginTrans(ec, e.transNum, 0);
          ec->setRollbackStart(e.lastOffset, e.lastLength);
          ec->setTransLeader(e.leader, e.leaderStamp);
          if (!e.leader.isNull()) ec->readyToEnd();
          ++transFound;
        }
        for (;;) {
          int32_t word = 0, recno = -1;
          if (!j->getDefDel(word, recno)) return false;
          if (recno == -1) break;
          SvTable* dt = begunHere ? j->locateTable(word) : nullptr;
          if (dt == nullptr) continue;
          // The row is still there as the checkpoint wrote it: held for
          // the transaction, and deleted when a replayed end commits it.
          bool created = false;
          dt->canWrite(ec, recno, created);
          Exception::last(Exception(0));
          replayedDefDels[ec].push_back({dt, recno});
        }
      }
      return true;
    }
    case Journal::READYTOEND: {
      String leader;
      int32_t count = 0;
      TimeStamp ls;
      if (!j->getReadyToEnd(leader, count, ls)) return false;
      if (c == nullptr || !c->hasTrans()) return true;
      applyHeldRows(c);
      buildMadeIndexes(c);
      c->setTransLeader(leader, ls);
      c->readyToEnd();
      if (leader == name_sd) {
        if (ctrans == nullptr) ctrans = new std::vector<CompleteTransaction>;
        ctrans->push_back(CompleteTransaction(count, ls));
        endReplayed(c);
      }
      return true;
    }
    case Journal::COMPLETETRANS: {
      int32_t const n = j->getCompleteTransTable();
      if (n < 0) return false;
      if (ctrans == nullptr) ctrans = new std::vector<CompleteTransaction>;
      ctrans->clear();
      for (int32_t i = 0; i < n; ++i) {
        TimeStamp ts;
        int32_t count = 0;
        if (!j->getCompleteTransItem(ts, count)) return false;
        if (int64_t(timeStamp.time().osTime()) - int64_t(ts.time().osTime()) <= kCompleteTransKeep)
          ctrans->push_back(CompleteTransaction(count, ts));
      }
      return true;
    }
    case Journal::ADDSCHEMA: {
      String name;
      int32_t id = 0;
      if (!j->getAddSchema(name, id)) return false;
      // The server writes only ids it hands out: 20 bits, schema number not
      // 0. Bits above them would be shifted out of the catalog objects' ids
      // (giving them another schema's ids), and a schema number of 0 is the
      // owner number of temporary objects. The name becomes a directory.
      if (id <= 0 || id > 0xFFFFF || (id & 63) == 0)
        damaged(where(j, offset) + ": " + toString(id) + " is no schema id", held(c, nt));
      if (!svcatalog::checkSchemaName(name))
        damaged(where(j, offset) + ": '" + name + "' is no schema name", held(c, nt));
      // Another schema's id would give the new schema's catalog objects the
      // object ids of that schema's: only a damaged record names one.
      for (SvSchema* s = SvSchema::first(); s != nullptr; s = s->next())
        if (s->id() == id && !(s->name() == name))
          damaged(where(j, offset) + ": schema id " + toString(id) + " belongs to schema " + s->name(), held(c, nt));
      if (SvSchema::find(name) == nullptr && configFile != nullptr) {
        // Made after the last checkpoint: its directory and files are there
        // and taken as they are; its rows follow in the journal.
        new SvSchema(nullptr, name, configFile->dbase(), String(), 0, id, true);
        configFile->usedSchemaId(id);
      }
      Exception::last(Exception(0));
      return true;
    }
    case Journal::DELSCHEMA: {
      String name;
      if (!j->getDelSchema(name)) return false;
      // A schema dropped after the last checkpoint stays dropped.
      if (SvSchema* s = SvSchema::find(name)) SvSchema::destructSchema(nullptr, s);
      Exception::last(Exception(0));
      return true;
    }
    case Journal::ADDCLIENT: {
      JournalClient id;
      if (!j->getAddClient(id)) return false;
      if (id.id < 0 || id.id > kMaxReplayedClient)
        damaged(where(j, offset) + ": client id " + toString(id.id) + " out of range");
      Client*& slot = replaySlot(id.id);
      if (slot == nullptr) {
        slot = new Client(id.pid, id.path, id.args, id.uid, id.gid, id.node, id.tty, false);
        slot->setId(id.id);
      } else if (slot->id() != id.id) {
        damaged(where(j, offset) + ": client slot " + toString(id.id) + " holds another client");
      }
      return true;
    }
    case Journal::DELCLIENT: {
      int32_t id = -1;
      if (!j->getDelClient(id)) return false;
      Client* dc = replayClient(id);
      if (dc != nullptr) {
        replayedDefDels.erase(dc);
        heldRows.erase(dc);
        indexRowsChanged.erase(dc);
        setAsideChanges.erase(dc);
      }
      if (dc != nullptr && mirror_sd) {
        replaySlot(id) = nullptr;
        delete dc;
      } else if (dc != nullptr) {
        delClient(dc);
      }
      return true;
    }
    default: damaged(where(j, offset) + ": unknown record kind " + toString(kind));
  }
}

void Server::applyHeldRows(Client* c) {
  auto const rows = heldRows.find(c);
  if (rows == heldRows.end()) return;
  std::vector<int32_t> const offsets = std::move(rows->second);
  heldRows.erase(rows);
  if (offsets.empty()) return;
  Journal* const j = journal_;
  int32_t const resume = j->currRdOffset();
  for (int32_t const at : offsets) {
    if (!j->resetRestart(at)) unreadable(j);
    int32_t cid = -1, nt = -1, offset = -1, length = -1;
    SvTable* t = nullptr;
    int32_t const kind = j->nextOp(cid, nt, t, offset, length);
    if (kind == Journal::kDamaged) damaged(j->damage());
    // Its table went meanwhile (nextOp then reads a later record).
    if (offset != at || t == nullptr) continue;
    if (!replayRecord(kind, c, t, offset, nt)) damaged(unreplayed(j, offset), held(c, nt));
  }
  if (!j->resetRestart(resume)) unreadable(j);
}

bool Server::replayedTransOpen() {
  for (Client const* c : replayed)
    if (c != nullptr && c->hasTrans()) return true;
  return false;
}

bool Server::checkJournal() {
  if (configFile == nullptr || configFile->journalDir().isNull() || configFile->journalDir().length() == 0) return true;
  Journal j(configFile->journalBuff(), configFile->journalDir());
  j.setSchemaKnown(&Server::schemaKnown);
  String name;
  int32_t offset = -1;
  if (stateFile != nullptr) {
    name = stateFile->journalFile;
    offset = stateFile->journalPos;
  }
  auto fails = [](String const& why) {
    String const text = String("Journal damaged: ") + why;
    warning(String("%S"), &text);
    return false;
  };
  if (!name.isNull() && name.length() > 0 && offset >= Journal::kPrefixSize) {
    String const why = journalShortOfCheckpoint(j.getDir(), name, offset);
    if (!why.isNull()) return fails(why);
  }
  bool const named = !name.isNull() && name.length() > 0 && offset >= Journal::kPrefixSize;
  if (named && !j.restart(name, offset)) {
    if (j.damage().length() > 0) return fails(j.damage());
    return fails(String("journal file ") + name + ", offset " + toString(long(offset)) +
                 ": the file the last checkpoint names cannot be read");
  }
  if (!named) {
    j.restart(String(), -1);
    j.nextFile();
  }
  // Every record from the checkpoint's position read as the replay reads
  // it, nothing applied. A change of a catalog table may change a table's
  // structure (a conversion gives a table a longer record): the rows after
  // it can no longer be judged by the definitions as of the checkpoint.
  JournalLinks links;
  for (;;) {
    for (;;) {
      int32_t cid = -1, nt = -1, at = -1, length = -1;
      SvTable* t = nullptr;
      int32_t const kind = j.nextOp(cid, nt, t, at, length);
      if (kind == -1) break;
      if (kind == Journal::kDamaged) return fails(j.damage());
      if (!links.follow(j, kind, at, length)) return fails(wrongLink(&j, at, links));
      if (kind == Journal::ACTIVETRANS && !followActive(j, links)) return fails(j.damage());
      if (t != nullptr && t->structTab()) j.judgeRowsByTables(false);
    }
    if (!j.nextFile()) break;
  }
  if (j.damage().length() > 0) return fails(j.damage());
  if (j.cutAt() >= 0) {
    String const text = String("journal file ") + j.baseName() + ", offset " + toString(long(j.cutAt())) +
                        (j.cutByZeros() ? ": zeros after the last record would be dropped"
                                        : ": a record cut short at the end would be dropped");
    warning(String("%S"), &text);
  }
  return true;
}

void Server::dropCompleteTrans(TimeStamp const& ts) {
  if (ctrans == nullptr) return;
  for (size_t i = 0; i < ctrans->size(); ++i)
    if ((*ctrans)[i].stamp().cmp(ts) == 0) {
      ctrans->erase(ctrans->begin() + long(i));
      return;
    }
}

void Server::endRestart() {
  verbose(String("Rolling back incomplete transactions"));
  // What the transactions left open made goes with their rollback.
  indexRowsChanged.clear();
  // The transactions rolled back here, journalled as aborted once writing
  // resumes, so that a reader of this journal (a mirror) undoes them too.
  std::vector<JournalTrans> undone;
  for (size_t i = clients.size(); i-- > 0;) {
    Client* c = clients[i];
    if (c == nullptr) continue;
    if (c->hasTrans() && c->hasReadyToEndTrans()) {
      bool keep = c->leader() == name_sd;
      // Decided once: the answer required here, forced by -t when given.
      if (!keep) keep = isCompleteTrans(tqBehavior_sd, c->leader(), c->leaderTS(), true) == 1;
      if (keep) {
        if (c->leader() != name_sd) endReplayed(c);
        c->delTrans();
      }
    }
    if (c->hasTrans() && !c->transAborted()) {
      JournalTrans t;
      t.clientId = c->id();
      t.transNum = c->transNum();
      t.lastOffset = c->rollbackStart(0);
      t.lastLength = c->rollbackStart(1);
      if (t.lastOffset != -1) undone.push_back(t);
      replayedDefDels.erase(c);
      abortTrans(c, false);
    }
    delClient(c);
  }
  if (transFound < 1)
    verbose(String("No transactions were found."));
  else
    verbose(String("Rolled back ") + toString(transRolledBack) + " out of " + toString(transFound) + " transactions.");
  clients.clear();
  replayedDefDels.clear();
  activeTrans = 0;
  setLogDisable(false);
  restarting = false;
  // Appended to the file just replayed (the chains point into it), before
  // the checkpoint closes it.
  if (!undone.empty() && journal_ != nullptr && !mirror_sd && journal_->resumeWriting()) {
    for (JournalTrans const& t : undone) journal_->putAbortTransaction(t);
    journal_->flush();
    if (!journal_->ok()) journalFailed();
  }
}

bool Server::rollBack(Client* c, int32_t offset, int32_t length) {
  Journal* const j = journal_;
  if (j == nullptr) return false;
  TimeStamp const saved = timeStamp;
  bool const wasDisabled = logDisable;
  setLogDisable(true);
  // Damage stops the rollback where it was met, with a report naming it:
  // nothing of that record or of anything older on the chain is undone.
  auto stopped = [j](int32_t at) {
    rollbackStop = where(j, at) + ": " + j->damage();
    String text = String("Rollback stopped: ") + rollbackStop;
    warning(String("%S"), &text);
  };
  bool ok = true;
  while (ok && offset != -1) {
    SvTable* t = nullptr;
    int32_t const at = offset;
    int32_t const kind = j->prevOp(t, offset, length);
    if (kind == -1) break;
    if (kind == Journal::kDamaged) {
      // A record that cannot be read or whose own length is not the one
      // its link gives.
      stopped(at);
      ok = false;
      break;
    }
    if (t == nullptr) continue;
    switch (kind) {
      case Journal::ADD: {
        if (!j->getAdd(t, t->buffer())) {
          ok = false;
          break;
        }
        int32_t const found = findRow(t);
        if (found != -1) t->delRecordNo(c, found, nullptr, false);
        break;
      }
      case Journal::DEL: {
        if (!j->getDel(t, t->buffer())) {
          ok = false;
          break;
        }
        TimeStamp ts;
        char const* p = t->buffer() + 8;
        ts.load(p);
        useTimeStamp(ts);
        t->addCurrRecord(c, false, false, findRow(t), nullptr, 0);
        break;
      }
      case Journal::UPDATE:
      case Journal::UPDATEPKEY: {
        if (!j->getUpdateKey(t, t->buffer())) {
          ok = false;
          break;
        }
        if (kind == Journal::UPDATEPKEY && !j->getUpdateKey(t, nullptr)) {
          ok = false;
          break;
        }
        int32_t const found = findRow(t);
        if (found == -1) {
          j->setDamage("the row to undo is missing");
          ok = false;
          break;
        }
        t->fillBuffer(found);
        if (!j->getUpdateOld(t, t->buffer())) {
          ok = false;
          break;
        }
        // The server's clock takes the row's stamp, held after the last
        // checkpoint for what this write stamps (file headers, index nodes);
        // the row itself takes back the stamp it had, as an undone delete
        // does, older than the checkpoint or not.
        TimeStamp ts;
        char const* p = t->buffer() + 8;
        ts.load(p);
        useTimeStamp(ts);
        // An instance number the update changed goes back too.
        uint32_t const inst = kind == Journal::UPDATEPKEY ? SvTabRep::recInstId(t->buffer()) : 0u;
        t->updateRecNo(c, found, true, nullptr, false, inst, false);
        break;
      }
      default:
        j->setDamage("a row record of a kind no rollback undoes");
        ok = false;
        break;
    }
    Exception::last(Exception(0));
    if (!ok) stopped(at);
  }
  if (!wasDisabled) setLogDisable(false);
  timeStamp = saved;
  return ok;
}
