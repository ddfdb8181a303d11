// What the compilers and the designer define through the dictionary:
// enumerations, value checks built item by item and read back, privileges
// of tables and schemas, and expressions compiled over a table's fields.
//
// These calls work on the descriptors both database libraries share and
// hand the change to the library's own calls (_AddEnumItem, _SetInCheck,
// the privilege flushes). Every handle is checked quietly before it is
// used: a handle that names nothing open gives a refusal, never a report
// that ends the program.
//
// Privilege arrays belong to the library that read them: the server-client
// library frees them with def_Free, the local library keeps them in the
// schema's own storage and writes them with the descriptor. A grown array is
// made the owner's way, so each library frees what it expects.
//
// A check's field references are object ids (0, field handle), the form the
// database libraries convert to and from their servers' numbering; any other
// value is a constant.
#include <zfound/AnyValue.h>
#include <zfound/Expr.h>
#include <zfound/InCheck.h>
#include <zfound/ObjectId.h>
#include <zfound/Process.h>
#include <zfound/String.h>
// After the foundation: the interface's TimeStamp() call hides the class.
#include <dbm/DbInterface.h>
#include <zeph/Dict.h>
#include <zeph/Proc.h>

#include <strings.h>

#include <cctype>
#include <cstring>
#include <vector>

namespace {

constexpr int32_t kMaxCheckValues = InCheck::kMaxWireValues;
constexpr int32_t kTableGrantBits = 0x3cf;  // four privileges and their grant options

// The open schema of handle h (slot 0: the current one), found without a
// report; null when it names none.
s_schema* openSchema(int32_t h) {
  int32_t slot = dbSchemaSlot(h);
  if (slot == 0) {
    int32_t cur = CurrentSchema();
    if (cur < 0) return nullptr;
    slot = dbSchemaSlot(cur);
  }
  for (int32_t s = FindNextSchema(0); s > 0; s = FindNextSchema(s))
    if (dbSchemaSlot(s) == slot) return _GetSchPtr(s);
  return nullptr;
}

// The described table of handle h, found without a report; null when none.
s_table* openTable(int32_t h) {
  s_schema* sp = openSchema(h & 0xff0000);
  int32_t slot = dbTableSlot(h);
  if (!sp || !sp->tables || slot < 1 || slot > kDbMaxTables || !sp->tables[slot].tab) return nullptr;
  s_table* t = sp->tables[slot].tab;
  if (t->d.len == 0) t = _AttachTable(t);
  return t;
}

// The field of handle h, found without a report; null when none.
s_field* openField(int32_t h) {
  s_table* t = openTable(h);
  int32_t n = dbLowByte(h);
  if (!t || !t->fields || n < 1 || n > t->d.nfields) return nullptr;
  return &t->fields[n - 1];
}

s_enum const* findEnum(s_schema const* sp, char const* name) {
  if (!sp || !sp->enums || !name) return nullptr;
  for (int32_t e = 0; e < sp->d.nenums; ++e)
    if (sp->enums[e].name && std::strcmp(sp->enums[e].name, name) == 0) return &sp->enums[e];
  return nullptr;
}

int32_t refuse(int32_t code) {
  _io_errno_ = code;
  return -1;
}

// Puts `entries` in place of a privilege array of schema sp, made the way
// its library owns such arrays.
void replacePrivs(s_schema* sp, int32_t*& privs, uint16_t& count, std::vector<int32_t> const& entries) {
  size_t bytes = entries.size() * sizeof(int32_t);
  if (dbmsType() == 1) {
    auto* fresh = static_cast<int32_t*>(entries.empty() ? nullptr : def_Alloc(bytes, __FILE__, __LINE__));
    if (fresh) std::memcpy(fresh, entries.data(), bytes);
    def_Free(privs, __FILE__, __LINE__);
    privs = fresh;
  } else {
    privs = static_cast<int32_t*>(entries.empty() ? nullptr : _MemValPut(sp, entries.data(), int32_t(bytes)));
    _ModifySchema(sp->handle);
  }
  count = uint16_t(entries.size());
}

bool validGrantee(int32_t id, int32_t kind) {
  return id >= 0 && id <= 0xffff && (kind == DB_PRIV_GROUP || kind == DB_PRIV_USER || kind == DB_PRIV_EVERYONE);
}

// A field reference of a check: the handle of the object id (0, handle)
// with a field number in its low byte; -1 for a constant.
int32_t fieldRef(AnyValue const* v) {
  if (!v || v->deref().getType() != AnyValue::T_OBJID) return -1;
  ObjectId id = toObjectId(*v);
  if (id.classId() != 0 || dbTableSlot(int32_t(id.instId())) == 0 || dbLowByte(int32_t(id.instId())) == 0) return -1;
  return int32_t(id.instId());
}

bool isIntegrity(InCheck const* check) { return check && check->getType() == InCheck::INTEGRITY; }

// An expression over the fields of one table: "this" is field `self`,
// every other name a field of the table by its number (from 0).
class FieldExpr : public Expr {
public:
  FieldExpr(s_table const* t, int32_t self, DbEnumResolver resolver) : table_(t), self_(self) {
    enumResolver_ = resolver;
  }
  long resolveGlobalObj(String const& name) override {
    if (name.isNull()) return self_;
    char const* n = toCharPtr(name);
    for (int32_t i = 0; i < table_->d.nfields; ++i) {
      char const* f = table_->fields[i].d.name;
      if (f && strcasecmp(f, n) == 0) return i;
    }
    return -1;
  }

private:
  s_table const* table_;
  int32_t self_;
};

// CRC-16 (polynomial 0x1021, start 0xffff) of the layout words fed to it.
class LayoutSum {
public:
  void byte(uint8_t b) {
    crc_ ^= uint16_t(b << 8);
    for (int i = 0; i < 8; ++i) crc_ = uint16_t((crc_ & 0x8000) ? (crc_ << 1) ^ 0x1021 : crc_ << 1);
  }
  void word(uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) byte(uint8_t(v >> shift));
  }
  // A name in lower case and its end.
  void name(char const* s) {
    for (; s && *s; ++s) byte(uint8_t(std::tolower(static_cast<unsigned char>(*s))));
    byte(0);
  }
  int32_t value() const { return crc_; }

private:
  uint16_t crc_ = 0xffff;
};

}  // namespace

extern "C" {

int32_t DbCheckSum(int32_t schema) {
  s_schema* sp = openSchema(schema & 0xff0000);
  if (!sp) return -1;
  LayoutSum sum;
  for (int32_t slot = 1; sp->tables && slot <= kDbMaxTables; ++slot) {
    tab_array const& e = sp->tables[slot];
    if (!e.tab || e.alias || (e.tab->d.flags & 1)) continue;
    s_table const* t = openTable(dbTableHandle(sp->handle, slot));
    if (!t) continue;
    sum.word(uint32_t(slot));
    sum.name(_TabName(t));
    sum.word(t->d.nfields);
    for (int32_t i = 0; t->fields && i < t->d.nfields; ++i) {
      s_field const& f = t->fields[i];
      sum.name(f.d.name);
      // Only numbers and texts have a length of their own: the others' is
      // their storage's, which each library keeps in its own way.
      sum.word(uint32_t(f.d.type) << 16 | (f.d.type <= 1 ? f.d.len : 0u));
      sum.word(uint32_t(f.d.dec) << 16 | f.d.dim);
    }
    for (int32_t n = 0; t->indexes && n < t->nindexes; ++n) {
      s_index const& ix = t->indexes[n];
      if (ix.d.nparts == 0 || (ix.d.flags & 2)) continue;
      sum.name(ix.d.name);
      sum.word(uint32_t(ix.d.flags & 1) << 16 | ix.d.nparts);
      for (int32_t p = 0; ix.parts && p < ix.d.nparts; ++p)
        sum.word(uint32_t(dbLowByte(ix.parts[p].field)) << 16 | (ix.parts[p].flags & 3));
    }
  }
  return sum.value();
}

int32_t GetAddPerm(void) { return procAddPerm() ? 1 : 0; }

int32_t _FindDbEnumItemValue(int32_t schema, char const* enumName, char const* item, int32_t* value) {
  s_schema* sp = openSchema(schema & 0xff0000);
  return sp ? _FindEnumItem(sp, enumName, item, value) : 0;
}

int32_t _CreateEnum(int32_t schema, char const* name, int32_t nitems) {
  s_schema* sp = openSchema(schema & 0xff0000);
  if (!sp || !name || !*name || nitems < 0 || nitems > 65535) return refuse(2);
  if (_FindSchPrivg(sp) < DB_SCH_DESIGN) return refuse(1);
  if (findEnum(sp, name)) return refuse(7);
  // The server-client library sends an enumeration whole, when its
  // declared items are in; the local one makes it with its first item.
  if (dbmsType() == 1 && _AddEnumItem(sp->handle, name, nullptr, nitems) != 1) return refuse(2);
  return 0;
}

int32_t SetEnumType(int32_t field, char const* enumName) {
  s_field* f = openField(field);
  s_schema* sp = f ? openSchema(field & 0xff0000) : nullptr;
  s_enum const* e = findEnum(sp, enumName);
  if (!e) return -1;
  InList list(false);
  for (int32_t i = 0; i < e->nitems; ++i) {
    list.addKeyVal(AnyValue(long(e->items[i].value)));
    list.addDspFld(AnyValue(e->items[i].text ? e->items[i].text : ""));
  }
  return _SetInCheck(field, &list, enumName) == 0 ? 0 : -1;
}

int32_t SetInCheck(int32_t field, InCheck const* check) {
  if (!openField(field)) return -1;
  return _SetInCheck(field, check, nullptr) == 0 ? 0 : -1;
}

InCheck* CreateInList(int32_t count, int32_t negated) {
  if (count < 0 || count > kMaxCheckValues) return nullptr;
  return new InList(negated != 0);
}

InCheck* CreateIntegrity(int32_t index, int32_t nkeys, int32_t ndsp, int32_t negated) {
  if (nkeys < 0 || ndsp < 0 || nkeys > kMaxCheckValues || ndsp > kMaxCheckValues || dbTableSlot(index) == 0)
    return nullptr;
  return new Integrity(negated != 0, ObjectId(0, uint32_t(index)));
}

int32_t AddInCheckKeyVal(InCheck* check, AnyValue const* value) {
  if (!check || !value || check->nKeyValues() >= kMaxCheckValues) return -1;
  check->addKeyVal(*value);
  return 0;
}

int32_t AddInCheckDspVal(InCheck* check, AnyValue const* value) {
  if (!check || !value || check->nDspFields() >= kMaxCheckValues) return -1;
  check->addDspFld(*value);
  return 0;
}

int32_t AddInCheckKeyFld(InCheck* check, int32_t field) {
  if (!openField(field)) return -1;
  AnyValue ref{ObjectId(0, uint32_t(field))};
  return AddInCheckKeyVal(check, &ref);
}

int32_t AddInCheckDspFld(InCheck* check, int32_t field) {
  if (!openField(field)) return -1;
  AnyValue ref{ObjectId(0, uint32_t(field))};
  return AddInCheckDspVal(check, &ref);
}

int32_t IntegrityIndex(InCheck const* check) {
  if (!isIntegrity(check)) return -1;
  ObjectId const& ix = const_cast<Integrity*>(static_cast<Integrity const*>(check))->index();
  return ix.classId() == 0 ? int32_t(ix.instId()) : -1;
}

int32_t IntegrityGetKeyFld(InCheck const* check, int32_t n) {
  if (!isIntegrity(check) || n < 0 || n >= check->nKeyValues()) return -1;
  return fieldRef(check->keyValue(n));
}

int32_t IntegrityKeyValConst(InCheck const* check, int32_t n) {
  if (!isIntegrity(check) || n < 0 || n >= check->nKeyValues()) return -1;
  return fieldRef(check->keyValue(n)) < 0 ? 1 : 0;
}

int32_t IntegrityGetDspFld(InCheck const* check, int32_t n) {
  if (!isIntegrity(check) || n < 0 || n >= check->nDspFields()) return -1;
  return fieldRef(check->dspField(n));
}

int32_t _AddGrantPrivilege(int32_t table, int32_t privilege, int32_t id, int32_t kind) {
  s_table* t = openTable(table);
  if (!t || !t->schema) return refuse(16);
  if (privilege <= 0 || (privilege & ~kTableGrantBits) || !validGrantee(id, kind)) return refuse(16);
  // Each privilege given, and each grant option, needs its grant option.
  int32_t needs = ((privilege | (privilege >> 6)) & 0xf) << 6;
  if (needs & ~_FindUserPrivg(t)) return refuse(1);
  std::vector<int32_t> entries(t->d.privs, t->d.privs + (t->d.privs ? t->d.nprivs : 0));
  bool merged = false;
  for (int32_t& e : entries)
    if (dbPrivId(e) == id && dbPrivType(e) == kind) {
      e = dbPrivEntry(uint16_t(id), uint16_t(kind), uint16_t(dbPrivBits(e) | privilege));
      merged = true;
    }
  if (!merged) {
    if (entries.size() >= 65535) return refuse(16);
    entries.push_back(dbPrivEntry(uint16_t(id), uint16_t(kind), uint16_t(privilege)));
  }
  replacePrivs(t->schema, t->d.privs, t->d.nprivs, entries);
  return 0;
}

int32_t _AddSchemaPriv(int32_t schema, int32_t privilege, int32_t id, int32_t kind, int32_t add) {
  s_schema* sp = openSchema(schema & 0xff0000);
  if (!sp) return refuse(16);
  if (!validGrantee(id, kind) || (privilege != 1 && privilege != 2 && privilege != 4 && privilege != 8))
    return refuse(16);
  if (_FindSchPrivg(sp) < DB_SCH_DESIGN) return refuse(1);
  std::vector<int32_t> entries(sp->d.privs, sp->d.privs + (sp->d.privs ? sp->d.nprivs : 0));
  bool found = false;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (dbPrivId(entries[i]) != id || dbPrivType(entries[i]) != kind) continue;
    found = true;
    if (!add) {
      entries.erase(entries.begin() + long(i));
      break;
    }
    // A schema entry holds one level; a grant never lowers it.
    if (dbPrivBits(entries[i]) < privilege) entries[i] = dbPrivEntry(uint16_t(id), uint16_t(kind), uint16_t(privilege));
  }
  if (!found && add) {
    if (entries.size() >= 65535) return refuse(16);
    entries.push_back(dbPrivEntry(uint16_t(id), uint16_t(kind), uint16_t(privilege)));
  }
  if (found || add) replacePrivs(sp, sp->d.privs, sp->d.nprivs, entries);
  return 0;
}

}  // extern "C"

Expr* DbExpr(int32_t field, char const* text, DbEnumResolver resolver) {
  s_table* t = openTable(field);
  if (!t || !openField(field) || !text) return nullptr;
  auto* e = new FieldExpr(t, dbLowByte(field) - 1, resolver);
  if (!e->compile(String(text)) || e->isNull() || !e->resolveObjects()) {
    delete e;
    return nullptr;
  }
  return e;
}
