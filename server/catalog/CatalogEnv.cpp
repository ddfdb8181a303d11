// The catalog's hooks into the server core and their defaults.
#include <svcatalog/CatalogEnv.h>

#include <zfound/CollateSet.h>
#include <zfound/String.h>

#include <string>

namespace svcatalog {

// Empty by default; each wrapper below falls back to its own default when its hook is not set.
CatalogHooks CatalogEnv::hooks_;
// The counter newSchId uses when no hook is set; reset puts it back to 0x101.
int32_t CatalogEnv::nextSchId_ = 0x101;

void CatalogEnv::setHooks(CatalogHooks const& h) { hooks_ = h; }

void CatalogEnv::reset() {
  hooks_ = CatalogHooks();
  nextSchId_ = 0x101;
}

// Ids whose low six bits are 0 are skipped: after 0x13F the counter hands out 0x141, because 0x140
// has 0 in those bits.
int32_t CatalogEnv::newSchId() {
  if (hooks_.newSchId) return hooks_.newSchId();
  int32_t id = nextSchId_++;
  if ((id & 63) == 0) id = nextSchId_++;  // a schema field of 0 is never handed out
  return id;
}

// Without hooks, adding and deleting a schema succeed, belongsDeferUnlink and fileExists report
// false, and findCollateSet finds nothing.
bool CatalogEnv::addSchema(String const& dir, String const& name, int32_t id) {
  return hooks_.addSchema ? hooks_.addSchema(dir, name, id) : true;
}

bool CatalogEnv::delSchema(String const& name) { return hooks_.delSchema ? hooks_.delSchema(name) : true; }

void CatalogEnv::unlinkSchema(String const& name) {
  if (hooks_.unlinkSchema) hooks_.unlinkSchema(name);
}

bool CatalogEnv::belongsDeferUnlink(String const& file, String const& schema) {
  return hooks_.belongsDeferUnlink ? hooks_.belongsDeferUnlink(file, schema) : false;
}

bool CatalogEnv::fileExists(String const& file, String const& schema) {
  return hooks_.fileExists ? hooks_.fileExists(file, schema) : false;
}

void CatalogEnv::putAddSchema(Client* c, String const& name, int32_t id) {
  if (hooks_.putAddSchema) hooks_.putAddSchema(c, name, id);
}

void CatalogEnv::putDelSchema(Client* c, String const& name) {
  if (hooks_.putDelSchema) hooks_.putDelSchema(c, name);
}

CollateSet* CatalogEnv::findCollateSet(String const& name) {
  return hooks_.findCollateSet ? hooks_.findCollateSet(name) : nullptr;
}

// Strips a trailing ".cs" from the set's name, so "latin.cs" becomes "latin". A name of ".cs" or
// shorter is kept as is, and a null set gives a null String.
String CatalogEnv::collateName(CollateSet const* set) {
  if (set == nullptr) return String();
  std::string name = toCharPtr(set->name());
  if (name.size() > 3 && name.compare(name.size() - 3, 3, ".cs") == 0) name.resize(name.size() - 3);
  return String(name.c_str());
}

}  // namespace svcatalog

namespace svcatalog {

String CatalogEnv::serverName() { return hooks_.serverName ? hooks_.serverName() : String(); }

}  // namespace svcatalog
