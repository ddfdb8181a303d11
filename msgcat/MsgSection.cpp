// Sections of a message file in memory: the owned entry list, its order, and
// the writing of a section's texts and index entries.
#include <msgcat/MsgSection.h>

#include <msgcat/MsgStore.h>
#include <zfound/Portable.h>
#include <zfound/Stream.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace {
// Growth step of an entry list.
constexpr long kEntryStep = 16;

// Compares two entry slots: empty slots after every entry, then by key.
int entryOrder(void const* a, void const* b) {
  auto const* x = *static_cast<MsgEntry* const*>(a);
  auto const* y = *static_cast<MsgEntry* const*>(b);
  if (!x || !y) return x ? -1 : (y ? 1 : 0);
  return cmp(x->key, y->key);
}
}  // namespace

MsgSection::MsgSection(String const& name) : name(name), entries(0, kEntryStep) {}

MsgSection::~MsgSection() { clear(); }

void MsgSection::add(String const& key, String const& text) { entries.add(new MsgEntry(key, text)); }

void MsgSection::put(String const& key, String const& text) {
  MsgEntry* held = nullptr;
  for (int32_t i = 0; i < nEntries();) {
    MsgEntry* e = entries.at(i);
    if (!e || cmp(e->key, key) != 0) {
      ++i;
    } else if (!held) {
      held = e;
      e->text = text;
      ++i;
    } else {
      del(i);
    }
  }
  if (!held) add(key, text);
}

bool MsgSection::putAll(std::vector<std::pair<String, String>> const& pairs) {
  // A key as bytes; the highest value as a text no read key can be (it
  // holds a NUL).
  auto bytes = [](String const& s) {
    if (s.isHighest()) return std::string("\0high", 5);
    return s.isNull() ? std::string() : std::string(toCharPtr(s), size_t(s.length()));
  };
  // The first entry of each key held, and the keys new to the section with
  // their last text, in the order they first come.
  std::unordered_map<std::string, long> held;
  for (long i = 0; i < entries.dim(); ++i)
    if (MsgEntry const* e = entries.at(i)) held.emplace(bytes(e->key), i);
  std::unordered_map<std::string, size_t> freshAt;
  std::vector<std::pair<String, String>> fresh;
  std::unordered_set<std::string> given;
  for (auto const& [key, text] : pairs) {
    std::string k = bytes(key);
    if (auto h = held.find(k); h != held.end()) {
      given.insert(k);
    } else if (auto f = freshAt.find(k); f != freshAt.end()) {
      fresh[f->second].second = text;
    } else {
      freshAt.emplace(k, fresh.size());
      fresh.emplace_back(key, text);
    }
  }
  // Room first, so that a list that cannot grow changes nothing.
  long empty = 0;
  for (long i = 0; i < entries.dim(); ++i)
    if (!entries.at(i)) ++empty;
  long const more = long(fresh.size()) - empty;
  if (more > 0 && !entries.reAlloc(entries.dim() + more)) return false;
  for (auto const& [key, text] : pairs)
    if (auto h = held.find(bytes(key)); h != held.end()) entries.at(h->second)->text = text;
  size_t next = 0;
  for (long i = 0; i < entries.dim() && next < fresh.size(); ++i) {
    if (entries.at(i)) continue;
    entries[i] = new MsgEntry(fresh[next].first, fresh[next].second);
    ++next;
  }
  // A key given is held once: its later entries go (from the end, so that
  // the places of the first ones do not move).
  for (long i = entries.dim() - 1; i >= 0; --i) {
    MsgEntry const* e = entries.at(i);
    if (!e) continue;
    std::string k = bytes(e->key);
    if (given.count(k) != 0 && held.at(k) != i) del(int32_t(i));
  }
  return true;
}

bool MsgSection::ins(int32_t n, String const& key, String const& text) {
  if (n < 0 || n > nEntries()) return false;
  auto* e = new MsgEntry(key, text);
  if (!entries.ins(n, e)) {
    delete e;
    return false;
  }
  return true;
}

bool MsgSection::del(int32_t n) {
  if (n < 0 || n >= nEntries()) return false;
  delete entries.at(n);
  return entries.del(n);
}

MsgEntry* MsgSection::entry(int32_t n) {
  if (n < 0) return nullptr;
  if (n >= nEntries() && !entries.reAlloc(long(n) + 1)) return nullptr;
  if (!entries.at(n)) entries[n] = new MsgEntry(String(), String());
  return entries.at(n);
}

void MsgSection::clear() {
  for (long i = 0; i < entries.dim(); ++i) delete entries.at(i);
  entries.reAlloc(0);
}

void MsgSection::sort() { entries.sort(entryOrder); }

bool MsgSection::write(OutputFile& f) {
  for (long i = 0; i < entries.dim(); ++i) {
    MsgEntry* e = entries.at(i);
    int64_t at = f.tell();
    if (!e || at > INT32_MAX) return false;
    e->offset = int32_t(at);
    if (!storeMsgText(f, e->text)) return false;
  }
  return true;
}

bool MsgSection::writeIndex(OutputFile& f, int32_t sectionNumber) const {
  for (long i = 0; i < entries.dim(); ++i) {
    MsgEntry const* e = entries.at(i);
    if (!e || e->offset == -1) return false;
    store(f, sectionNumber);
    if (!storeMsgText(f, e->key)) return false;
    store(f, e->offset);
  }
  return true;
}
