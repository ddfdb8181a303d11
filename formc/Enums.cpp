// The form's enumerations and their entries in section "enum" of the
// catalogue "forms".
//
// The entry of an enumeration is looked up in the message file as the
// message-file editor last wrote it (not through the process's catalogue
// cache), under the directory lock of the editor: a second form of the same
// run finds the entry the first added, and two compilers at once neither
// lose an entry nor add one twice.
#include "Messages.h"
#include "Model.h"

#include <msgcat/EnumEntry.h>
#include <msgcat/MsgEditor.h>
#include <zfound/String.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <string>
#include <strings.h>

namespace formc {

namespace {

std::vector<std::string> split(std::string const& s, char sep) {
  std::vector<std::string> out;
  size_t at = 0;
  for (;;) {
    size_t k = s.find(sep, at);
    out.push_back(s.substr(at, k == std::string::npos ? std::string::npos : k - at));
    if (k == std::string::npos) return out;
    at = k + 1;
  }
}

std::vector<std::string> itemNames(FormEnum const& e) {
  std::vector<std::string> names;
  for (auto const& i : e.items) names.push_back(i.name);
  return names;
}

// The items' keys and texts from the entry of an enumeration of the form's
// own: a line per item, in the items' order. False when malformed.
bool formEntry(FormEnum& e, MsgEntry const& entry) {
  std::vector<std::string> lines = split(toCharPtr(entry.text), '\n');
  if (lines.size() != e.items.size()) return false;
  for (size_t k = 0; k < lines.size(); ++k) {
    std::vector<std::string> parts = split(lines[k], ':');
    if (parts.size() != 3) return false;
    e.items[k].key = parts[1];
    e.items[k].text = parts[2];
  }
  return true;
}

// The items' keys and texts from the entry of a database enumeration. The
// enumeration may have changed since the entry was written (ddlc -m): the
// entry first gets a line for each item it lacks (in memory: the catalogue
// is written once the form compiled), as the schema's catalogue does, and
// each item then takes the line of its name; lines of items no longer
// declared stay unused. False when malformed.
bool dictionaryEntry(FormEnum& e, MsgEntry& entry) {
  e.addedItems = addEnumItemLines(entry, itemNames(e));
  std::vector<std::string> lines = split(toCharPtr(entry.text), '\n');
  std::vector<bool> used(lines.size(), false);
  for (auto& i : e.items) {
    size_t n = 0;
    while (n < lines.size() && (used[n] || split(lines[n], ':')[0] != i.name)) ++n;
    if (n == lines.size()) return false;
    std::vector<std::string> parts = split(lines[n], ':');
    if (parts.size() != 3) return false;
    used[n] = true;
    i.key = parts[1];
    i.text = parts[2];
  }
  return true;
}

// The entry of a new enumeration: a line per item, its name, its key and
// no text yet.
std::string newEntryText(FormEnum const& e) {
  std::string text;
  for (auto const& i : e.items) text += (text.empty() ? "" : "\n") + i.name + ":" + upper(i.name) + ":";
  return text;
}

}  // namespace

void createEnum(std::string const& name) {
  auto& es = enums();
  for (auto const& e : es)
    if (e.name == name) {
      formc_error("E_ENUM_REDEF", name.c_str());
      // Items that follow go to a scratch enumeration that nothing finds.
      FormEnum scratch;
      scratch.generated = true;
      es.push_back(std::move(scratch));
      return;
    }
  FormEnum fresh;
  fresh.name = name;
  es.push_back(std::move(fresh));
}

void addEnumItem(std::string const& name, int32_t value) {
  auto& es = enums();
  if (es.empty()) return;
  FormEnum& e = es.back();
  for (auto const& i : e.items)
    if (i.name == name) {
      formc_error("E_ADDING_ENUM_ITEM", name.c_str(), value);
      return;
    }
  if (value == kNoValue && !e.items.empty()) {
    // The previous value plus one, which must stay below the no-value mark.
    int64_t next = int64_t(e.items.back().value) + 1;
    if (next >= kNoValue) {
      formc_error("E_NUM_RANGE", std::to_string(next).c_str(), INT32_MIN, kNoValue - 1);
      return;
    }
    value = int32_t(next);
  } else if (value == kNoValue) {
    value = 0;
  }
  e.items.push_back(EnumItem{name, value, upper(name), std::string()});
}

int32_t findEnum(std::string const& name) {
  auto const& es = enums();
  for (size_t i = 0; i < es.size(); ++i)
    if (!es[i].name.empty() && strcasecmp(es[i].name.c_str(), name.c_str()) == 0) return int32_t(i);
  return -1;
}

int32_t findEnumItemValue(int32_t e, std::string const& name) {
  if (e < 0 || size_t(e) >= enums().size()) return kNoValue;
  for (auto const& i : enums()[size_t(e)].items)
    if (i.name == name) return i.value;
  return kNoValue;
}

bool generateEnum(FormEnum& e, char const* boundField) {
  if (e.generated) return e.usable;
  e.generated = true;
  e.line = formc_lineno();
  std::string key = upper(e.name);
  MsgEditor editor{String("forms"), String()};
  // The entries a user's forms add go into the user's copy of "forms" (the
  // first directory of DATADIR), never into the system's own catalogue.
  editor.forUser();
  MsgUpdateLock lock(editor);
  if (!editor.read() && editor.damaged()) {
    formc_error("E_ENUM_CATALOGUE", key.c_str(), toCharPtr(editor.errorText()));
    return false;
  }
  MsgSection* section = editor.section(String("enum"));
  for (int32_t i = 0; section && i < section->nEntries(); ++i) {
    MsgEntry* entry = section->entry(i);
    if (!entry || entry->key.isNull() || std::strcmp(toCharPtr(entry->key), key.c_str()) != 0) continue;
    bool ok = boundField ? dictionaryEntry(e, *entry) : formEntry(e, *entry);
    if (!ok) {
      // A field typed through its database field only loses the type.
      if (boundField)
        formc_warn("W_ENUM_MALFORMED", boundField);
      else
        formc_error("E_MALFORMED_ENUM", e.name.c_str());
      return false;
    }
    e.usable = true;
    return true;
  }
  for (auto& i : e.items) i.key = upper(i.name);
  e.entryMissing = true;
  e.usable = true;
  return true;
}

bool commitEnumEntries() {
  std::vector<FormEnum*> pending;
  for (auto& e : enums())
    if (e.usable && (e.entryMissing || !e.addedItems.empty())) pending.push_back(&e);
  if (pending.empty()) return true;
  MsgEditor editor{String("forms"), String()};
  editor.forUser();
  MsgUpdateLock lock(editor);
  // Read again under the lock: another compiler may have written the
  // catalogue since the form took its entries.
  if (!editor.read() && editor.damaged()) {
    formc_error("E_ENUM_CATALOGUE", upper(pending.front()->name).c_str(), toCharPtr(editor.errorText()));
    return false;
  }
  MsgSection* section = editor.section(String("enum"));
  std::vector<std::pair<FormEnum*, std::string>> added;  // each with the items whose lines it added
  for (FormEnum* e : pending) {
    std::string const key = upper(e->name);
    MsgEntry* entry = nullptr;
    for (int32_t i = 0; i < section->nEntries() && entry == nullptr; ++i) {
      MsgEntry* x = section->entry(i);
      if (x && !x->key.isNull() && std::strcmp(toCharPtr(x->key), key.c_str()) == 0) entry = x;
    }
    if (entry == nullptr) {
      section->ins(0, String(key.c_str()), String(newEntryText(*e).c_str()));
      added.emplace_back(e, std::string());
    } else if (!e->entryMissing) {
      std::string const lines = addEnumItemLines(*entry, itemNames(*e));
      if (!lines.empty()) added.emplace_back(e, lines);
    }
  }
  if (added.empty()) return true;
  if (!editor.write()) {
    formc_error("E_ENUM_CATALOGUE", upper(added.front().first->name).c_str(), toCharPtr(editor.errorText()));
    return false;
  }
  String language = String("LANGUAGE").getEnv();
  int32_t const line = formc_lineno();
  for (auto const& [e, lines] : added) {
    formc_set_lineno(e->line);
    std::string const key = upper(e->name);
    if (lines.empty())
      formc_warn("W_GEN_ENUM_ENTRY", key.c_str(), "forms", "enum", toCharPtr(language), e->name.c_str());
    else
      formc_warn("W_GEN_ENUM_ITEMS", key.c_str(), "forms", "enum", toCharPtr(language), e->name.c_str(), lines.c_str());
  }
  formc_set_lineno(line);
  return true;
}

bool setEnumType(Field& f, int32_t e, bool fromDictionary) {
  if (e < 0 || size_t(e) >= enums().size()) return false;
  FormEnum& en = enums()[size_t(e)];
  if (!generateEnum(en, fromDictionary ? f.name.c_str() : nullptr)) return false;
  f.d.flags |= kFmEnum;
  int32_t at = poolU32(0xFF0007);
  poolU32(uint32_t(en.items.size()));
  int32_t lo = 0, hi = 0;
  for (size_t k = 0; k < en.items.size(); ++k) {
    auto const& i = en.items[k];
    poolText(i.key);
    poolText(i.text);
    poolText(std::to_string(i.value));
    lo = k == 0 ? i.value : std::min(lo, i.value);
    hi = k == 0 ? i.value : std::max(hi, i.value);
  }
  f.d.inCheck = at;
  f.hasCheck = true;
  // The internal type from the values: a short when they fit 16 bits.
  f.d.itype = lo >= -32768 && hi <= 32767 ? FormRep::kShort : FormRep::kLong;
  f.enumIndex = e;
  return true;
}

int32_t dictionaryEnum(std::string const& name, std::vector<std::pair<std::string, int32_t>> const& items) {
  int32_t e = findEnum(name);
  if (e >= 0) {
    // The form's own enumeration of that name serves when it has the same
    // items with the same values; other values would store wrong numbers.
    auto const& mine = enums()[size_t(e)].items;
    bool same = mine.size() == items.size();
    for (size_t k = 0; same && k < items.size(); ++k)
      same = mine[k].name == items[k].first && mine[k].value == items[k].second;
    if (!same) {
      formc_error("E_CREATING_ENUM", name.c_str());
      return -1;
    }
    return e;
  }
  FormEnum fe;
  fe.name = name;
  for (auto const& [item, value] : items) fe.items.push_back(EnumItem{item, value, upper(item), std::string()});
  enums().push_back(std::move(fe));
  return int32_t(enums().size() - 1);
}

void clearEnums() { enums().clear(); }

}  // namespace formc
