// The checks of a table's files as the last checkpoint left them, made when
// its schema opens (and, for the files within the start's budget, whole):
// whether the data file and each index file are whole, whether each index's
// keys are built from the records they name, and, where the files disagree,
// which one is to blame. A table that fails is set aside, its file named.
//
// Blame keeps every committed record: an index is rebuilt from the records
// only when the data file can be trusted to hold them all.
//   - An index file whose own structure is damaged, one that disagrees with
//     the data file where another index of the table agrees with it, or one
//     that only lacks keys, is the index's: rebuild the indexes.
//   - A data file that every index disagrees with (their keys name records
//     past its end, free in it, or records whose keys are not theirs) is the
//     data file's: it is cut, shorter or older than its indexes, damaged or
//     another table's, and a rebuild would serve the table without the
//     records it lost: put it back.
// Records changed since the checkpoint, in pages a crash left written, are
// passed over.
#include <svcatalog/SvTabRep.h>

#include <blkfile/StorageEnv.h>
#include <sindex/SvIndRep.h>
#include <sindex/SvIndex.h>
#include <svcatalog/SvTable.h>
#include <zfound/Exception.h>
#include <zfound/Message.h>
#include <zfound/Time.h>
#include <zfound/TimeStamp.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Entries taken from each end of an index by the sample at open.
constexpr int32_t kSampleEnds = 8;
// A record stamped more than this after the clock is no record the server
// wrote.
constexpr int32_t kStampSlack = 86400;
// Nor is one stamped before 2000-01-01.
constexpr int64_t kEarliestStamp = 946684800;

}  // namespace

namespace svcatalog {

// What an index's keys say of the records they name.
struct IndexEntries {
  SvIndex* index = nullptr;
  int32_t judged = 0;      // entries whose record was compared
  int32_t mismatched = 0;  // of those, records whose key is not the entry's
  int32_t alien = 0;       // of those, records no server wrote (stamp, instance id)
  int32_t pastEnd = 0;     // entries naming records past the data file's end
  bool missing = false;    // the index's verification found keys naming records not there
  bool lacks = false;      // it found fewer keys than records, or two keys naming one
  bool tree = false;       // its own structure is damaged
};

}  // namespace svcatalog

namespace {

using Entries = svcatalog::IndexEntries;

// The indexes whose keys are judged against the records: those not
// temporary. (An independent key's former entries name the record as it
// was, kept as its transaction's deferred delete.)
std::vector<SvIndex*> judgedIndexes(SvTabRep& t) {
  std::vector<SvIndex*> out;
  SvTable* const att = t.attachment(-1);
  for (int32_t i = 0; att != nullptr && i < att->nIndexSlots(); ++i)
    if (SvIndex* ix = att->index(i); ix != nullptr && !ix->isTemporary()) out.push_back(ix);
  return out;
}

// Compares the entries of ix with the records they name: its first and last
// `ends` entries, or every one when ends is negative.
void compareEntries(SvTabRep& t, Entries& e, int32_t ends) {
  SvIndex* const ix = e.index;
  if (t.recordLength() <= 0 || ix->nKeys() == 0) return;
  std::vector<std::pair<int32_t, std::vector<char>>> entries;
  auto take = [&](int32_t r) {
    char const* k = ix->currentKey();
    if (k != nullptr) entries.emplace_back(r, std::vector<char>(k, k + ix->length()));
  };
  // The entries are judged here, not by the reads.
  ix->checkReads(false);
  int32_t r = ix->findKey(nullptr, SvIndex::kFirst);
  for (int32_t n = 0; r != -1 && (ends < 0 || n < ends); ++n, r = ix->next()) take(r);
  if (ends >= 0) {
    r = ix->findKey(nullptr, SvIndex::kLast);
    for (int32_t n = 0; r != -1 && n < ends; ++n, r = ix->prev()) take(r);
  }
  ix->checkReads(true);
  ix->unLock();
  // A tree that does not walk is the verification's to report.
  Exception::last(Exception(0));
  std::vector<char> rec(size_t(t.recordLength()));
  std::vector<char> slot(size_t(ix->keyLength()) + 4);
  int64_t const latest = int64_t(Time::now().value()) + kStampSlack;
  for (auto const& [recno, key] : entries) {
    if (recno > t.last()) {
      ++e.pastEnd;
      continue;
    }
    // A record past the end of a cut file is the cut check's.
    if (recno < 1 || !t.slotOnDisk(recno) || !t.fill(rec.data(), recno)) continue;
    char const* p = rec.data() + SvTabRep::kMStampAt;
    TimeStamp stamp;
    stamp.load(p);
    int64_t const when = int64_t(stamp.time().value());
    bool const stampable = when >= kEarliestStamp && when <= latest;
    if (stampable && stamp.cmp(svstore::StorageEnv::lastChkPoint) > 0) continue;
    ++e.judged;
    ix->slotOf(rec.data(), recno, slot.data());
    if (std::memcmp(slot.data(), key.data(), key.size()) == 0) continue;
    ++e.mismatched;
    if (!stampable || SvTabRep::recInstId(rec.data()) == 0) ++e.alien;
  }
  Exception::last(Exception(0));
}

// Verifies ix (whole: every node, and the records its leaves name) and notes
// what it found in e.
void verifyEntries(SvTabRep& t, Entries& e, bool whole) {
  SvIndex* const ix = e.index;
  bool const sound = ix->verify(whole, false);
  Exception::last(Exception(0));
  e.missing = ix->namesMissingRecords();
  // An index with no keys while the table has records: the verification
  // passes it (a temporary or partial index may be empty).
  if (sound && ix->nKeys() == 0 && !ix->hasNotNull() && t.nRecords() > 0) e.lacks = true;
  if (sound) return;
  if (ix->fault() == SvIndex::Fault::Tree)
    e.tree = true;
  else if (!e.missing)
    e.lacks = true;
}

// The records of the data file the full index `by` names, read in record
// order: each index's slots built from them and summed as leafDigest sums
// its leaves (the indexes verified whole just before). An index whose sum
// differs holds a key that no record gives it.
void compareDigests(SvTabRep& t, std::vector<Entries>& all, SvIndex* by) {
  BoolArray* const named = by->recordsNamed();
  if (named == nullptr) return;
  std::vector<uint64_t> sums(all.size(), 0);
  std::vector<char> slot;
  for (int32_t r = 1; r <= t.last() && long(r) < named->dim(); ++r) {
    if (!(*named)[r]) continue;
    char const* image = t.get(r);
    if (image == nullptr) break;
    for (size_t i = 0; i < all.size(); ++i) {
      SvIndex* const ix = all[i].index;
      slot.assign(size_t(ix->keyLength()) + 4, 0);
      if (ix->slotOf(image, r, slot.data())) sums[i] += SvIndex::slotHash(slot.data(), size_t(ix->length()) + 4);
    }
  }
  Exception::last(Exception(0));
  for (size_t i = 0; i < all.size(); ++i)
    if (sums[i] != all[i].index->leafDigest()) compareEntries(t, all[i], -1);
}

bool disagrees(Entries const& e) { return e.missing || e.pastEnd > 0 || e.mismatched > 0; }

}  // namespace

String SvTabRep::recordsLostWhy() const {
  if (!recordsLost_) return String();
  return String("its data file ") + nameExt() + " " + lostHow_;
}

bool SvTabRep::setAsideData(String const& how, char const* key) {
  String const table = schemaName() + "." + name_;
  recordsLost_ = true;
  lostHow_ = how;
  damage_ = String("table ") + table + " is damaged: its data file " + nameExt() + " " + how +
            "; it is not served until the file is put back from a backup";
  // The log line of another table's records names the file alone.
  if (std::strcmp(key, "FOREIGNDATAFILE") == 0)
    warning(appMsg(key), toCharPtr(table), toCharPtr(fullName(0)));
  else
    warning(appMsg(key), toCharPtr(table), toCharPtr(fullName(0) + " " + how));
  leaveAsOnDisk();
  return true;
}

bool SvTabRep::setAsideIndex(SvIndRep* r, String const& what) {
  String const table = schemaName() + "." + name_;
  damage_ = String("table ") + table + " is damaged: its index file " + r->nameExt() + " " + what +
            "; it is not served until the server rebuilds its indexes (ombrel --rebuild-indexes " + table + ")";
  String const path = r->fullName(0) + " " + what;
  warning(appMsg("CUTINDEXFILE"), toCharPtr(table), toCharPtr(path), toCharPtr(table));
  r->leaveAsOnDisk();
  return true;
}

void SvTabRep::setAsideAfterRead(String const& what) {
  if (!damage_.isNull()) return;
  String const table = schemaName() + "." + name_;
  damage_ = String("table ") + table + " is damaged: its " + what +
            "; it is not served until the server starts again, whose checks of its files say what to repair";
  warning(appMsg("KEYNOTRECORD"), toCharPtr(table), toCharPtr(what));
}

bool SvTabRep::setAsideIfCut() {
  BlockedFile* cut = wholeOnDisk() ? nullptr : this;
  for (SvIndRep* r : indexes_)
    if (cut == nullptr && r != nullptr && !r->wholeOnDisk()) cut = r;
  if (cut == nullptr) return false;
  bool const damagedHeader = cut->headerDamaged();
  // A damaged header (reported as it was read) says nothing of the length.
  String const how = damagedHeader ? String("has a damaged header") : String("is cut short");
  if (cut != this) return setAsideIndex(static_cast<SvIndRep*>(cut), how);
  // The data file's header does not say which records it holds: no record
  // of it is read, and rebuilding its indexes would lose them all.
  if (damagedHeader) return setAsideData(how, "LOSTDATAFILE");
  // A data file of another table, whose records are shorter, ends before
  // the records its header counts in this table's length: said as such.
  std::vector<Entries> all;
  for (SvIndex* ix : judgedIndexes(*this)) {
    all.push_back(Entries{ix});
    compareEntries(*this, all.back(), kSampleEnds);
  }
  if (foreignRecords(all, true))
    return setAsideData(String("does not hold the records of this table"), "FOREIGNDATAFILE");
  return setAsideData(how, "CUTDATAFILE");
}

bool SvTabRep::foreignRecords(std::vector<Entries> const& all, bool everyIndex) {
  int32_t indexes = 0, unmatched = 0, mismatches = 0, alien = 0;
  for (Entries const& e : all) {
    if (e.judged == 0) continue;
    ++indexes;
    if (e.mismatched > 0) ++unmatched;
    mismatches += e.mismatched;
    alien += e.alien;
  }
  // Most records not matching their keys are no records the server wrote
  // (the slots of another record length read across records), or, with
  // `everyIndex`, every index (two or more) names records whose keys are not
  // its own. (A file whose records are the table's own in the wrong places,
  // a block copied over another, meets the latter only.)
  return (mismatches > 0 && 2 * alien > mismatches) || (everyIndex && indexes >= 2 && unmatched >= indexes);
}

bool SvTabRep::setAsideIfUnsound() {
  if (temp_ || !damage_.isNull()) return false;
  return !judgeFiles(false, nullptr);
}

bool SvTabRep::judgeFiles(bool whole, SvIndex* walked) {
  if (temp_ || !damage_.isNull()) return damage_.isNull();
  FilesVerdict const v = judge(whole, walked);
  switch (v.blame) {
    case FilesVerdict::Sound: return true;
    case FilesVerdict::Index: setAsideIndex(v.index, v.how); break;
    case FilesVerdict::Data: setAsideData(v.how, v.key); break;
  }
  return false;
}

SvTabRep::FilesVerdict SvTabRep::judge(bool whole, SvIndex* walked) {
  std::vector<Entries> all;
  FilesVerdict v;
  for (SvIndex* ix : judgedIndexes(*this)) {
    all.push_back(Entries{ix});
    Entries& e = all.back();
    verifyEntries(*this, e, whole || ix == walked);
    if (e.tree) {
      v = FilesVerdict{FilesVerdict::Index, ix->indRep(), String("is damaged (") + ix->failure() + ")", nullptr};
      break;
    }
    // The sample of its ends (the whole walk compares every key below).
    if (!whole) compareEntries(*this, e, kSampleEnds);
  }
  if (whole && v.blame == FilesVerdict::Sound) {
    SvIndex* by = nullptr;
    for (Entries const& e : all)
      if (by == nullptr && !e.index->hasNotNull() && !disagrees(e) && !e.lacks) by = e.index;
    if (by != nullptr) compareDigests(*this, all, by);
  }
  for (Entries const& e : all) e.index->dropNamed();
  return v.blame == FilesVerdict::Sound ? blame(all) : v;
}

SvTabRep::FilesVerdict SvTabRep::blame(std::vector<Entries> const& all) {
  bool any = false, every = !all.empty(), agreed = false, mismatches = false;
  for (Entries const& e : all) {
    any = any || disagrees(e) || e.lacks;
    every = every && disagrees(e);
    agreed = agreed || (!disagrees(e) && !e.lacks);
    mismatches = mismatches || e.mismatched > 0;
  }
  if (!any) return FilesVerdict{};
  // No index agrees with the data file: it lost records they name. (The
  // keys of a table's only index that name records whose keys are not
  // theirs may as well be another table's: that index is blamed.)
  if (every && foreignRecords(all, false))
    return FilesVerdict{FilesVerdict::Data, nullptr, String("does not hold the records of this table"),
                        "FOREIGNDATAFILE"};
  if (every && !mismatches)
    return FilesVerdict{FilesVerdict::Data, nullptr,
                        String("is shorter or older than its indexes (they name records it does not hold)"),
                        "LOSTDATAFILE"};
  // Nor when one index names records whose keys are not its own and the
  // others lack keys of the records: the data file holds records its
  // indexes do not know beside records that are not theirs (another
  // table's file of the same layout). A rebuild from it would serve those
  // records as the table's.
  if (!agreed && mismatches && all.size() >= 2)
    return FilesVerdict{
        FilesVerdict::Data, nullptr,
        String("does not hold the records its indexes name (it is damaged, older than they are, or another table's)"),
        "LOSTDATAFILE"};
  for (Entries const& e : all)
    if (disagrees(e) || e.lacks)
      return FilesVerdict{FilesVerdict::Index, e.index->indRep(),
                          String("does not match the records of its data file ") + nameExt() +
                              (e.lacks && !disagrees(e) ? " (it lacks keys of them)"
                                                        : " (one of the two belongs to another table, or is damaged)"),
                          nullptr};
  return FilesVerdict{};
}

String SvTabRep::recordLackedBy(SvIndex* pk, char const* key) {
  if (recordLength() <= 0) return String();
  std::vector<char> rec(static_cast<size_t>(recordLength()));
  std::vector<char> slot(size_t(pk->keyLength()) + 4);
  int32_t holder = -1;
  for (SvIndex* ix : judgedIndexes(*this)) {
    // Every record the index names, whatever key it names it by.
    ix->checkReads(false);
    for (int32_t r = ix->findKey(nullptr, SvIndex::kFirst); r != -1 && holder == -1; r = ix->next()) {
      if (r < 1 || r > last() || !slotOnDisk(r) || !fill(rec.data(), r)) continue;
      if (pk->slotOf(rec.data(), r, slot.data()) && std::memcmp(slot.data(), key, size_t(pk->length())) == 0)
        holder = r;
    }
    ix->checkReads(true);
    ix->unLock();
    Exception::last(Exception(0));
    if (holder != -1) break;
  }
  if (holder == -1) return String();
  String text;
  char const* k = key;
  pk->load(text, k);
  return String("index ") + pk->qualifiedName() + " (file " + pk->indRep()->fullName(0) + ") lacks the key " + text +
         " of record " + toString(long(holder)) + ", which its data file holds";
}

String SvTabRep::filesFault() {
  FilesVerdict const v = judge(false, nullptr);
  if (v.blame == FilesVerdict::Sound) return String();
  return (v.blame == FilesVerdict::Index ? v.index->nameExt() : nameExt()) + " " + v.how;
}
