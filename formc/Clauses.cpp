// The meaning of the header clauses and the field declarations (see
// Clauses.h): binding declarations to field records, the attribute rules,
// constants checked against their field, checks stored as expressions, and
// the database fields a form field is bound to.
#include "Clauses.h"

#include "Messages.h"

#include <dbm/DbInterface.h>
#include <zeph/Dict.h>
#include <zeph/Proc.h>
#include <zeph/Records.h>
#include <zfound/AnyValue.h>
#include <zfound/Expr.h>
#include <zfound/ShortDate.h>
#include <zfound/String.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <strings.h>

namespace formc {

// A single parse state held in a function-local static. fieldsStart resets it by assigning a fresh
// ParseState.
ParseState& ps() {
  static ParseState s;
  return s;
}

namespace {

std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The record the attributes apply to; a scratch record once the
// declarations have passed the last one (E_MORE_FLDS was reported).
Field& cur() {
  // The scratch record is reset on every call. Attributes given after the last record therefore
  // change nothing that lasts.
  static Field scratch;
  auto& fs = model().fields;
  // A negative index falls through to the scratch record too, as does one past the end.
  if (ps().cur < 0 || ps().cur >= int32_t(fs.size())) {
    scratch = Field();
    return scratch;
  }
  return fs[size_t(ps().cur)];
}

char const* name(Field const& f) { return f.name.c_str(); }

bool isComposite(Field const& f) {
  return f.d.type == FormRep::kMultiple || f.d.type == FormRep::kSubform || f.d.type == FormRep::kGrouped ||
         f.d.type == FormRep::kReference;
}

// Registers a callback of the field: the method name in the pool, and the
// name once in the form's list of methods.
void callback(Field& f, int slot, std::string const& method) {
  // The slot holds the method name's pool string. The form's method list gains the name only if no
  // equal string is there yet, so two fields with one callback name share an entry.
  f.d.callbacks[slot] = poolString(method);
  auto& ms = model().methods;
  if (std::find(ms.begin(), ms.end(), method) == ms.end()) ms.push_back(method);
}

// ---- constants --------------------------------------------------------------------

// Checks a constant against the field's type and converts it to the text a
// check expression holds; false (and the constant emptied) on an error.
bool checkConstant(Field const& f, Constant& c) {
  // On failure the constant is turned into a null. constText then writes "null" for it, so the
  // expression stays well formed after the report.
  auto fail = [&](char const* key, char const* arg) {
    formc_error(key, arg);
    c.text.clear();
    c.kind = Constant::kNull;
    return false;
  };
  // Variables and nulls fit every field type, like in the schema compiler's check.
  if (c.kind == Constant::kEnv || c.kind == Constant::kNull) return true;
  switch (f.d.type) {
    case FormRep::kChar:
      if (c.kind != Constant::kString) break;
      if (c.text.size() > f.d.length) return fail("E_VAL_TOO_LONG", c.text.c_str());
      return true;
    case FormRep::kNumeric: {
      // DAY, MONTH and YEAR are accepted by numeric fields as they stand.
      if (c.kind == Constant::kDay || c.kind == Constant::kMonth || c.kind == Constant::kYear) return true;
      if (c.kind != Constant::kInteger && c.kind != Constant::kDecimal) break;
      std::string t = c.text;
      bool neg = !t.empty() && t[0] == '-';
      if (neg) t.erase(0, 1);
      // A negative constant needs a field that carries kFmSign.
      if (neg && !(f.d.flags & kFmSign)) return fail("E_UNSIGNED", c.text.c_str());
      size_t dot = t.find('.');
      std::string ip = dot == std::string::npos ? t : t.substr(0, dot);
      std::string fp = dot == std::string::npos ? std::string() : t.substr(dot + 1);
      // Decimals are checked before the integer part. A constant with too many decimals is
      // reported for those alone.
      if (int32_t(fp.size()) > f.d.decimals) return fail("E_TOO_MANY_DECS", c.text.c_str());
      // std::min turns the npos of an all-zero part into its size, so "000" is erased whole and
      // becomes "0" below.
      ip.erase(0, std::min(ip.find_first_not_of('0'), ip.size()));
      if (int32_t(ip.size()) > f.d.length - f.d.decimals) return fail("E_INT_TOO_LONG", c.text.c_str());
      // The number as the field holds it, with all its decimals: a check
      // compares it with the value the form shows and the database keeps
      // (3.5 in a field of 2 decimals is 3.50, not the scaled 350).
      fp.append(size_t(f.d.decimals) - fp.size(), '0');
      if (ip.empty()) ip = "0";
      // Trace in a signed field of length 5 and 2 decimals: "-003.5" gives ip "3" and fp "50", so
      // the text is "-3.50". "7" gives "7.00".
      c.text = (neg ? "-" : "") + ip + (fp.empty() ? std::string() : "." + fp);
      return true;
    }
    case FormRep::kDate: {
      if (c.kind == Constant::kToday) return true;
      if (c.kind != Constant::kString) break;
      int16_t d = StrNXToD(c.text.c_str());
      if (d == SHORT_DATE_NULL) return fail("E_INVDATE", c.text.c_str());
      char buf[SHORT_TEXT_SIZE];
      // The date is read with StrNXToD and written back with DToStr. The style argument is 3 for a
      // field of length 8 and 1 otherwise, so the check holds the field's own form.
      c.text = DToStr(d, buf, f.d.length == 8 ? 3 : 1);
      return true;
    }
    case FormRep::kTime: {
      if (c.kind == Constant::kHour) return true;
      if (c.kind != Constant::kString) break;
      uint16_t t = StrNXToT(c.text.c_str());
      if (t == SHORT_TIME_NULL) return fail("E_INVTIME", c.text.c_str());
      char buf[SHORT_TEXT_SIZE];
      c.text = TToStr(t, buf, f.d.length == 8 ? 3 : 1);
      return true;
    }
    case FormRep::kFloat:
      if (c.kind == Constant::kInteger || c.kind == Constant::kDecimal || c.kind == Constant::kExponent) return true;
      break;
    case FormRep::kLogical:
      if (c.kind == Constant::kTrue || c.kind == Constant::kFalse) return true;
      break;
    default: break;
  }
  // A logical constant is named by its word in the message; any other by its text.
  char const* shown = c.kind == Constant::kTrue ? "true" : c.kind == Constant::kFalse ? "false" : c.text.c_str();
  return fail("E_INCPVAL", shown);
}

// The text of a constant inside a check expression.
std::string constText(Field const& f, Constant const& c) {
  // An empty text counts as null for every kind but a string. This includes a constant emptied by
  // checkConstant, while "" stays a quoted empty string.
  if (c.kind == Constant::kNull || (c.text.empty() && c.kind != Constant::kString)) return "null";
  if (c.kind == Constant::kEnv) return "$" + c.text;
  switch (f.d.itype) {
    case FormRep::kString:
    case FormRep::kDateT:
    case FormRep::kTimeT:
      // For storage types String, DateT and TimeT, TODAY and HOUR go in unquoted as words. Every
      // other constant is quoted.
      if (c.kind == Constant::kToday || c.kind == Constant::kHour) return c.text;
      return "\"" + c.text + "\"";
    default: return c.text;
  }
}

bool setCheck(Field& f) {
  // An is expression and a check exclude each other. A second check only warns, and the caller's
  // new check takes the place of the old one.
  if (f.d.is >= 0) {
    formc_error("E_IS_CHECK_COMB", name(f));
    return false;
  }
  if (f.hasCheck) formc_warn("W_CHECK_REDEF", name(f));
  f.hasCheck = true;
  return true;
}

// ---- the database dictionary ---------------------------------------------------------

// The schema handle of a name in the use list (empty: the default); -1 after
// an error.
int32_t schemaOf(std::string const& schema) {
  // Schemas are searched in use order. An empty name means the first schema that opened.
  Model& m = model();
  if (m.schemas.empty()) {
    // A use clause whose schemas could not be opened was reported already.
    if (m.refusedSchemas.empty()) formc_error("E_NO_USE_ST");
    return -1;
  }
  if (schema.empty()) return m.schemas[0];
  for (size_t i = 0; i < m.schemaNames.size(); ++i)
    if (strcasecmp(m.schemaNames[i].c_str(), schema.c_str()) == 0) return m.schemas[i];
  // A refused schema's name gives -1 without a second report.
  for (std::string const& r : m.refusedSchemas)
    if (strcasecmp(r.c_str(), schema.c_str()) == 0) return -1;
  formc_error("E_SCH_NODEF", schema.c_str());
  return -1;
}

int32_t tableOf(std::string const& schema, std::string const& table) {
  int32_t s = schemaOf(schema);
  if (s < 0) return -1;
  int32_t t = FindDbTable(s, table.c_str());
  // The result of FindDbTable is returned as is, with a report when it is negative.
  if (t < 0) formc_error("E_TAB_NOTF", table.c_str());
  return t;
}

// The form field type that a dictionary type maps to (-1 none).
int32_t formTypeOf(s_field const* df) {
  switch (df->d.type) {
    case 0:
    case 10: return FormRep::kNumeric;
    case 1: return FormRep::kChar;
    case 2: return FormRep::kDate;
    case 3: return FormRep::kTime;
    case 4: return FormRep::kFloat;
    case 5: return FormRep::kLogical;
    default: return -1;
  }
}

// The kind of field a type makes, with the mark that makes it, in the
// user's words (a text of section "err"): for the message that a mark does
// not fit its database field.
char const* kindText(int32_t formType) {
  switch (formType) {
    case FormRep::kChar: return catText("err", "KIND_CHAR");
    case FormRep::kNumeric: return catText("err", "KIND_NUM");
    case FormRep::kDate: return catText("err", "KIND_DATE");
    case FormRep::kTime: return catText("err", "KIND_TIME");
    case FormRep::kFloat: return catText("err", "KIND_FLOAT");
    case FormRep::kLogical: return catText("err", "KIND_BOOL");
    default: return catText("err", "KIND_NONE");
  }
}

// The in list of values `values` (with descriptions when `withDescr`) into
// the pool as the field's in check.
void storeInList(Field& f, bool negated, std::vector<Constant>& values, bool withDescr);

// A field of the dictionary in the pool as an in table check names it:
// its handle, its table's name and its own name (`name` when given).
void poolFieldRef(int32_t h, std::string const& table, std::string const& name) {
  // Each field reference in the pool is three consecutive entries: the handle, the table name and
  // the field name.
  poolU32(uint32_t(h));
  poolText(table);
  poolText(name);
}

std::string dbTableName(int32_t h) {
  s_table* tp = h >= 0 ? _GetTabPtr(h) : nullptr;
  return tp ? std::string(_TabName(tp)) : std::string();
}

std::string dbFieldName(int32_t h) {
  s_field* fp = h >= 0 ? _GetFldPtr(h) : nullptr;
  return fp && fp->d.name ? std::string(fp->d.name) : std::string();
}

// The dictionary's check that looks the value up in another table, stored
// as the form's own in table clause would store it: the looked-up table,
// the index's last key field and the display fields, then the key values
// (constants, or fields of the database).
void inheritInTable(Field& f, InCheck const* in) {
  // Tags written here follow attrInTable's layout. A key is tagged 0 for a constant text or 2 for
  // a database field; tag 1, a form field, does not occur in the dictionary.
  int32_t ix = IntegrityIndex(in);
  s_index* ip = ix >= 0 ? _GetIndPtr(ix) : nullptr;
  s_table* tp = ix >= 0 ? _GetTabPtr(ix) : nullptr;
  if (!ip || !tp || !tp->schema) return;
  std::string tname = _TabName(tp);
  int32_t at = poolU32(InCheckIsNegated(in) ? 0xFF0009 : 0xFF000A);
  poolText(tp->schema->d.name);
  poolText(tname);
  int32_t nd = InCheckNDspFld(in);
  // The count covers the index's last key field plus the dictionary's display fields.
  poolU32(uint32_t(nd + 1));
  // An index with no parts gives handle -1 and an empty name for the displayed key field.
  int32_t last = ip->d.nparts > 0 && ip->parts ? ip->parts[ip->d.nparts - 1].field : -1;
  poolFieldRef(last, tname, dbFieldName(last));
  for (int32_t i = 0; i < nd; ++i) {
    int32_t h = IntegrityGetDspFld(in, i);
    poolFieldRef(h, tname, dbFieldName(h));
  }
  int32_t nk = InCheckNKeyVal(in);
  poolU32(uint32_t(nk));
  for (int32_t k = 0; k < nk; ++k) {
    if (IntegrityKeyValConst(in, k) == 1) {
      AnyValue const* v = InCheckGetKeyVal(in, k);
      poolU32(0);
      poolText(v ? toCharPtr(toString(*v)) : "");
    } else {
      int32_t h = IntegrityGetKeyFld(in, k);
      poolU32(2);
      poolFieldRef(h, dbTableName(h), dbFieldName(h));
    }
  }
  f.d.inCheck = at;
}

// What a bound field takes from its dictionary entry when it has none of
// its own: the default, the check expression and its in check (a list of
// constants or a lookup in another table).
void inheritChecks(Field& f, s_field const* df) {
  // The default is taken independently of the checks whenever the form gave none.
  if (f.d.deflt < 0 && df->deflt && !df->deflt->isNull())
    f.d.deflt = storeExpr(f, toCharPtr(df->deflt->getExpr()), "E_IN_DEFAULT");
  // Only one check is taken, in this order: the dictionary's check expression, then its lookup in
  // a table, then its list of values. Each later step is tried only while hasCheck is still false.
  if (!f.hasCheck && df->check && !df->check->isNull()) {
    f.d.check = storeExpr(f, toCharPtr(df->check->getExpr()), "E_IN_CHECK");
    f.hasCheck = true;
  }
  InCheck const* in = df->incheck;
  if (!f.hasCheck && in && !InCheckIsInList(in) && IntegrityIndex(in) >= 0) {
    inheritInTable(f, in);
    f.hasCheck = true;
  }
  // A list of values is not taken for an enumerated field.
  if (!f.hasCheck && in && InCheckIsInList(in) && !(f.d.flags & kFmEnum)) {
    std::vector<Constant> values;
    int32_t n = InCheckNKeyVal(in);
    // Descriptions are used only when every key value has a display value, meaning equal non-zero
    // counts.
    bool withDescr = InCheckNDspFld(in) == n && n > 0;
    for (int32_t i = 0; i < n; ++i) {
      AnyValue const* k = InCheckGetKeyVal(in, i);
      Constant c(Constant::kString, k ? toCharPtr(toString(*k)) : "");
      if (withDescr) {
        AnyValue const* d = InCheckGetDspVal(in, i);
        c.descr = d ? toCharPtr(toString(*d)) : "";
        c.hasDescr = true;
      }
      values.push_back(c);
    }
    storeInList(f, InCheckIsNegated(in) != 0, values, withDescr);
    f.hasCheck = true;
  }
}

// The enumeration that types database field `h` becomes a form enumeration
// of the same name and types `f`. A dictionary enumeration that cannot be
// read as one (missing, without items, an item twice or without a name)
// only warns: the field keeps what else it takes from the dictionary.
void inheritEnum(Field& f, int32_t h, s_table const* dt) {
  char const* en = _FldEnumName(h);
  if (!en || !*en) return;
  s_schema const* sp = dt->schema;
  s_enum const* de = nullptr;
  // The last enumeration in the schema with that exact name wins.
  for (int32_t e = 0; sp && sp->enums && e < sp->d.nenums; ++e)
    if (sp->enums[e].name && std::strcmp(sp->enums[e].name, en) == 0) de = &sp->enums[e];
  std::vector<std::pair<std::string, int32_t>> items;
  bool ok = de && de->nitems > 0 && de->items;
  // `ok` goes false on the first empty item name or on a name already collected. The loop then
  // stops and nothing is defined.
  for (int32_t i = 0; ok && i < de->nitems; ++i) {
    char const* t = de->items[i].text;
    ok = t && *t;
    // Duplicates are checked only against the items collected so far, so the cost grows with the
    // square of the item count.
    for (auto const& it : items) ok = ok && it.first != t;
    if (ok) items.emplace_back(t, de->items[i].value);
  }
  if (!ok) return void(formc_warn("W_ENUM_MALFORMED", name(f)));
  int32_t e = dictionaryEnum(en, items);
  if (e >= 0) setEnumType(f, e, true);
}

// Binds `f` to a database field and adjusts it to the field.
void bindDbField(Field& f, std::vector<std::string> const& ref, bool internal) {
  // `ref` holds the schema (empty: the default), the table and the field. An empty field name
  // means the form field's own name.
  int32_t t = tableOf(ref[0], ref[1]);
  if (t < 0) return;
  std::string fieldName = ref[2].empty() ? f.name : ref[2];
  int32_t h = FindDbField(t, fieldName.c_str());
  if (h < 0) {
    formc_error("E_BAD_DBFIELD", ref[1].c_str(), fieldName.c_str());
    return;
  }
  s_field* df = _GetFldPtr(h);
  s_table* dt = _GetTabPtr(h);
  if (!df || !dt) {
    formc_error("E_BAD_DBFIELD", ref[1].c_str(), fieldName.c_str());
    return;
  }
  int32_t type = formTypeOf(df);
  // An internal field takes its type from the database. A float gets 13 positions, a date 8, a
  // time 6 and a logical 4; other types take the database length and, for a number, its decimals.
  if (internal) {
    if (type < 0) {
      formc_error("E_INCP_DBTYPE", name(f), kindText(f.d.type), fieldName.c_str(), kindText(type));
      return;
    }
    int32_t len = type == FormRep::kFloat ? 13 : df->d.len;
    if (type == FormRep::kDate) len = 8;
    if (type == FormRep::kTime) len = 6;
    if (type == FormRep::kLogical) len = 4;
    // The flags are saved and put back around setFieldType, so attributes already given survive
    // whatever it leaves in them.
    uint32_t keep = f.d.flags;
    setFieldType(f, uint16_t(type), len, type == FormRep::kNumeric ? df->d.dec : 0);
    f.d.flags = keep;
  } else if (type != f.d.type) {
    formc_error("E_INCP_DBTYPE", name(f), kindText(f.d.type), fieldName.c_str(), kindText(type));
    return;
  }
  f.d.dbField = h;
  f.d.dbTable = poolString(dt->d.name[0] ? std::string(dt->d.name) : ref[1]);
  f.d.dbName = poolString(df->d.name ? df->d.name : fieldName);
  // Lengths: a float keeps 13 positions; others are cut to the database's.
  if (f.d.type == FormRep::kFloat) {
    if (f.d.length != 13) formc_warn("W_ADJ_DB_LEN", name(f));
    f.d.length = 13;
  } else if (f.d.type == FormRep::kChar || f.d.type == FormRep::kNumeric) {
    // A longer form field is cut to the database length with a warning. Fewer decimals than the
    // database field is an error, since values could not be shown whole.
    if (f.d.length > df->d.len) {
      formc_warn("W_ADJ_DB_LEN", name(f));
      f.d.length = df->d.len;
    }
    if (f.d.type == FormRep::kNumeric) {
      if (f.d.decimals > df->d.dec) {
        formc_warn("W_ADJ_DB_DECS", name(f));
        f.d.decimals = df->d.dec;
      } else if (f.d.decimals < df->d.dec) {
        formc_error("E_DIFF_DB_NDEC", name(f));
      }
    }
  }
  // The display is computed only after the lengths are settled.
  computeDisplay(f);
  // The dictionary's mask.
  if (df->d.mask && *df->d.mask && f.d.type == FormRep::kChar) {
    std::string parts[3];
    if (!compileMask(df->d.mask, parts)) {
      formc_error("E_INCP_MASK", name(f));
    } else {
      for (int i = 0; i < 3; ++i) f.d.mask[i] = poolString(parts[i]);
    }
  }
  // The enumeration comes before the checks: inheritChecks skips a list of values once kFmEnum is
  // set.
  if (f.d.type == FormRep::kNumeric && !(f.d.flags & kFmEnum)) inheritEnum(f, h, dt);
  inheritChecks(f, df);
}

}  // namespace

int32_t intArg(std::string const& text, int32_t lo, int32_t hi) {
  bool neg = !text.empty() && text[0] == '-';
  int64_t v = 0;
  // A lone "-" or an empty text is no number.
  bool ok = text.size() > (neg ? 1u : 0u);
  for (size_t i = neg ? 1 : 0; ok && i < text.size(); ++i) {
    ok = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
    v = v * 10 + (text[i] - '0');
    // The cap keeps v from overflowing on long digit strings. Any value over it is out of every
    // int32_t range anyway.
    if (v > (int64_t(1) << 32)) ok = false;
  }
  if (neg) v = -v;
  // Trace: "-12" in -100..100 gives -12, while "12x" or "500" is reported and gives `lo`, so
  // parsing goes on with a value in range.
  if (!ok || v < lo || v > hi) {
    formc_error("E_NUM_RANGE", text.c_str(), lo, hi);
    return lo;
  }
  return int32_t(v);
}

// ---- header clauses ------------------------------------------------------------------

void addFormal(std::string const& nm, int32_t dir) {
  Model& m = model();
  if (int32_t(m.formals.size()) >= kMaxArgs) {
    formc_error("E_TOO_MANY_ARGS", kMaxArgs);
    return;
  }
  m.formals.push_back(Formal{nm, dir});
}

void useSchema(std::string const& nm) {
  Model& m = model();
  if (int32_t(m.schemas.size()) >= kMaxSchemas) {
    formc_error("E_MAX_SCHEMAS", kMaxSchemas);
    return;
  }
  // A schema is opened at once, so its tables can be looked up during the declarations that
  // follow.
  int32_t h = OpenSchema(nm.c_str(), 16);
  if (h < 0) {
    formc_error("E_OPENS_ERROR", nm.c_str(), DbErrorReason(nm.c_str()));
    // Refused names are kept so schemaOf stays quiet when fields name them.
    m.refusedSchemas.push_back(nm);
    return;
  }
  // The header names only the first schema that opened and counts all opened ones.
  if (m.schemas.empty()) {
    m.header.schema = poolString(nm);
  }
  m.schemas.push_back(h);
  m.schemaNames.push_back(nm);
  m.header.nschemas = uint16_t(m.schemas.size());
}

void defineMessage(std::string const& nm, std::string const& text) {
  Model& m = model();
  // Message names are matched in upper case, so "Err1" and "ERR1" collide.
  std::string key = upper(nm);
  if (std::find(m.symbols.begin(), m.symbols.end(), key) != m.symbols.end()) {
    formc_error("E_SYM_REDEF", key.c_str());
    return;
  }
  if (int32_t(m.symbols.size()) >= kMaxSymbols) {
    formc_error("E_SYM_OVERF", kMaxSymbols);
    return;
  }
  int32_t at = poolText(text);
  // The header points at the first message's text. symbolText holds each one's pool offset at the
  // same index as its symbol.
  if (m.symbols.empty()) m.header.msgs = at;
  m.symbols.push_back(key);
  m.symbolText.push_back(at);
  m.header.nmsgs = uint16_t(m.symbols.size());
}

void addMsgtable(std::string const& nm, std::string const& first, std::string const* second) {
  Model& m = model();
  // The entry is three consecutive pool texts. When no second name is given, the form's base name
  // stands in.
  int32_t at = poolText(nm);
  poolText(first);
  poolText(second ? *second : m.baseName);
  if (m.msgtables.empty()) m.header.msgtables = at;
  m.msgtables.push_back(nm);
  m.header.nmsgtables = uint16_t(m.msgtables.size());
}

void addLanguage(std::string const& lang) {
  std::string l = lower(lang);
  // Blanks and tabs are trimmed and case is ignored. The report shows the text as given.
  size_t b = l.find_first_not_of(" \t"), e = l.find_last_not_of(" \t");
  l = b == std::string::npos ? std::string() : l.substr(b, e - b + 1);
  if (l == "c" || l == "czeph")
    model().langBits |= 1;
  else if (l == "java")
    model().langBits |= 2;
  else
    formc_error("E_NONSUP_LANG", lang.c_str());
}

void setLabel(std::string const& label) { model().header.label = poolString(label); }

void windowDone() {
  uint32_t& b = model().header.border;
  // A nonzero border with none of the 0xF0 bits set gets all of them. A zero border is left alone.
  if (b != 0 && !(b & 0xF0)) b |= 0xF0;
}

// ---- field declarations ----------------------------------------------------------------

void fieldsStart() { ps() = ParseState(); }

void bindName(std::string const& nm) {
  Model& m = model();
  // Only the first declaration past the last record is reported; moreReported silences the rest.
  if (ps().cur >= int32_t(m.fields.size())) {
    if (!m.moreReported) formc_error("E_MORE_FLDS");
    m.moreReported = true;
    return;
  }
  // A duplicate name is reported but still bound, so the declaration's attributes have a record to
  // go to.
  if (findField(nm) >= 0) formc_error("E_DUP_NAME", nm.c_str());
  Field& f = m.fields[size_t(ps().cur)];
  f.name = nm;
  f.d.name = poolString(nm);
  f.declared = true;
}

void beginInternal(std::string const& nm) {
  Model& m = model();
  // The internal record goes in at the current position, clamped to the end of the list. If it
  // cannot be inserted, the position is moved to the end, so its attributes fall on cur()'s
  // scratch record.
  int32_t at = std::min(ps().cur, int32_t(m.fields.size()));
  if (insertRecord(at, FormRep::kChar) < 0) {
    ps().cur = int32_t(m.fields.size());
    return;
  }
  ps().cur = at;
  bindName(nm);
}

void nextField() {
  Model& m = model();
  auto& fs = m.fields;
  int32_t i = ps().cur;
  if (i >= int32_t(fs.size())) return;
  Field& f = fs[size_t(i)];
  // With several subforms, the in table check shows one item per subform.
  if (f.nSubforms > 1 && f.inTableDisplay >= 0 && f.inTableDisplay != f.nSubforms)
    formc_error("E_DIFF_IN_SUBF", name(f));
  // The rows must be non-zero, and the displayed rows must divide them. Displayed rows default to
  // all rows.
  if (f.d.type == FormRep::kMultiple) {
    if (f.d.rows == 0)
      formc_error("E_MULT_NODIM", name(f));
    else if (f.d.dispRows && f.d.rows % f.d.dispRows != 0)
      formc_error("E_MULT_NOMULT", name(f));
    if (!f.d.dispRows) f.d.dispRows = f.d.rows;
    // Records the index of the first record after the multiple's span. For example, a multiple at
    // 3 with span 2 gives 6.
    ps().afterMult = i + int32_t(f.d.span) + 1;
  } else if (f.d.type != FormRep::kGrouped) {
    computeDisplay(f);
    // Required is dropped for a skipped field and for a display-only one without an is expression.
    // The first field after a multiple also loses it, with a warning.
    bool drop = (f.d.flags & kFmSkip) || ((f.d.flags & kFmDisplayOnly) && f.d.is < 0);
    if ((f.d.flags & kFmRequired) && i == ps().afterMult && !drop) {
      formc_warn("W_NOT_NULL", name(f));
      drop = true;
    }
    if (drop) f.d.flags &= ~kFmRequired;
  }
  ++i;
  while (i < int32_t(fs.size()) && fs[size_t(i)].d.type == FormRep::kSubform) ++i;
  ps().cur = i;
}

void endOfDecls() {}

void internalType(uint16_t type, int32_t length, int32_t decimals) {
  Field& f = cur();
  uint32_t keep = f.d.flags;
  setFieldType(f, type, length, decimals);
  f.d.flags = keep;
}

void internalNum(int32_t digits, int32_t decimals, bool withDecimals) {
  // More than 28 digits is cut to 28. Decimals that leave no integer digit become 0, each with a
  // report.
  if (digits > 28) {
    formc_error("E_INV_DIGITS", digits);
    digits = 28;
  }
  if (withDecimals && decimals >= digits) {
    formc_error("E_INV_DECIMALS", decimals);
    decimals = 0;
  }
  internalType(FormRep::kNumeric, digits, decimals);
}

void internalDate(int32_t n) {
  // Any length but 6 or 8 is reported and replaced by 8.
  if (n != 6 && n != 8) {
    formc_error("E_DATE_LEN", n, 8);
    n = 8;
  }
  internalType(FormRep::kDate, n, 0);
}

void internalTime(int32_t n) {
  if (n != 6 && n != 8) {
    formc_error("E_TIME_LEN", n, 8);
    n = 8;
  }
  internalType(FormRep::kTime, n, 0);
}

void internalDbField(std::vector<std::string> const& ref) { bindDbField(cur(), ref, true); }

void internalEnum(std::string const& nm) {
  int32_t e = findEnum(nm);
  if (e < 0) {
    formc_error("E_ENUM_NOT_FOUND", nm.c_str());
    return;
  }
  // An enumerated field is numeric, 9 digits with no decimals.
  internalType(FormRep::kNumeric, 9, 0);
  setEnumType(cur(), e);
}

void setReference(std::string const& first, std::string const& last) {
  Field& f = cur();
  // Both ends must name fields declared before the reference. A missing one is reported and marks
  // the reference bad, but it is still recorded.
  for (std::string const& n : {first, last})
    if (findField(n) < 0) {
      formc_error("E_REF_BEFORE", n.c_str());
      f.refBad = true;
    }
  f.d.type = FormRep::kReference;
  f.refFirst = first;
  f.refLast = last;
  f.d.refFirst = poolString(first);
  f.d.refLast = poolString(last);
  // The reference claims the screen fields of its range; a record there
  // that is no screen field (a group, a multi-line field, a subform record,
  // an internal field, another reference) stays unclaimed, and the final
  // checks refuse the range.
  int32_t a = findField(first), b = findField(last);
  if (a >= 0 && b >= a)
    for (int32_t k = a; k <= b; ++k) {
      Field& t = model().fields[size_t(k)];
      bool screenField = t.d.type == FormRep::kChar || t.d.type == FormRep::kNumeric || t.d.type == FormRep::kDate ||
                         t.d.type == FormRep::kTime || t.d.type == FormRep::kFloat || t.d.type == FormRep::kLogical;
      if (!screenField || (t.d.flags & kFmInternal)) continue;
      // Each screen field can belong to one reference only. Its refBy holds the index of the
      // reference record that claimed it.
      if (t.refBy < 0) {
        t.refBy = ps().cur;
      } else if (t.refBy != ps().cur) {
        formc_error("E_ALREADY_REF", name(f), name(t));
        f.refBad = true;
      }
    }
}

// ---- attributes ------------------------------------------------------------------------

void attrEnumOrWord(std::string const& nm) {
  Field& f = cur();
  int32_t e = findEnum(nm);
  if (e < 0) {
    formc_error("E_ENUM_NOT_FOUND", nm.c_str());
    return;
  }
  setEnumType(f, e);
}

void pushArg(std::string const& text) { ps().args.push_back(text); }

std::vector<std::string>* argList() {
  // The caller owns the returned vector. The collected arguments are moved out and the state's
  // list is left empty for the next call.
  auto* out = new std::vector<std::string>(std::move(ps().args));
  ps().args.clear();
  return out;
}

void attrSubforms(std::vector<SubformRef> const& refs, bool manual, std::string const* cb) {
  Model& m = model();
  Field& f = cur();
  if (f.d.flags & kFmInternal) {
    formc_error("E_INCPATTR", name(f), "subform");
    return;
  }
  int32_t holder = ps().cur;
  if (holder >= int32_t(m.fields.size())) return;
  // A subform record right after the holder means subforms were already given for this field.
  if (holder + 1 < int32_t(m.fields.size()) && m.fields[size_t(holder + 1)].d.type == FormRep::kSubform) {
    formc_error("E_DUP_SUBFORM", name(f));
    return;
  }
  for (auto const& r : refs)
    if (strcasecmp(r.name.c_str(), m.baseName.c_str()) == 0) {
      formc_error("E_LOOP_SUBFORM", r.name.c_str());
      return;
    }
  if (cb) callback(m.fields[size_t(holder)], kFmCbSubform, *cb);
  m.fields[size_t(holder)].nSubforms = int32_t(refs.size());
  // Entries: 16-bit distance to the next, 16-bit argument count, the name,
  // the compiled code of each argument.
  std::vector<int32_t> starts;
  // Argument expressions are compiled against a scratch record, so they do not become the field's
  // own expressions.
  Field tmp;
  for (size_t n = 0; n < refs.size(); ++n) {
    SubformRef const& r = refs[n];
    // Each entry opens with a 16-bit placeholder. The loop below patches it with the distance to
    // the next entry; the last entry keeps 0.
    int32_t at = poolU16(0);
    if (at < 0) return;
    poolU16(uint32_t(r.args.size()));
    poolText(r.name);
    for (size_t a = 0; a < r.args.size(); ++a) {
      // An argument that does not parse is reported and its code left out.
      if (FormExpr(String(r.args[a].c_str()), nullptr, nullptr).isNull()) {
        formc_error("E_IN_SUBF_ARG", int32_t(a + 1), int32_t(n + 1), name(f), r.args[a].c_str());
        continue;
      }
      storeExpr(tmp, r.args[a], "E_IN_SUBF_ARG", true);
    }
    starts.push_back(at);
  }
  for (size_t k = 0; k + 1 < starts.size(); ++k) {
    uint32_t dist = uint32_t(starts[k + 1] - starts[k]);
    // The distance is written high byte first and must fit in 16 bits.
    if (dist > 0xFFFF) {
      formc_error("E_POOL_FULL", int32_t(kPoolSize));
      return;
    }
    m.pool[size_t(starts[k])] = uint8_t(dist >> 8);
    m.pool[size_t(starts[k]) + 1] = uint8_t(dist);
  }
  // The subform record is placed right after its holder and takes its line and column. Its rows
  // count the subforms.
  int32_t rec = insertRecord(holder + 1, FormRep::kSubform);
  if (rec < 0) return;
  Field& s = m.fields[size_t(rec)];
  s.d.subforms = starts.empty() ? -1 : starts[0];
  s.d.rows = uint16_t(refs.size());
  s.d.line = m.fields[size_t(holder)].d.line;
  s.d.col = m.fields[size_t(holder)].d.col;
  for (auto const& r : refs) s.subforms.push_back(Subform{r.name, r.args});
  if (manual) s.d.flags |= kFmManualHelp;
}

void attrSubform(SubformRef const& ref, bool manual, std::string const* cb) { attrSubforms({ref}, manual, cb); }

void attrRequired(bool on) {
  Field& f = cur();
  if (on)
    f.d.flags |= kFmRequired;
  else
    f.d.flags &= ~kFmRequired;
}

void attrDisplayOnly(std::string const* when) {
  Field& f = cur();
  if (f.d.flags & kFmSkip) {
    formc_error("E_INCATTRS", name(f), "display only", "skip");
    return;
  }
  f.d.flags |= kFmDisplayOnly;
  if (when) {
    if (f.d.displayWhen >= 0) formc_warn("W_IS_REDEF", name(f));
    // The condition is stored as its text followed by " ? true". A second condition only warns and
    // replaces the first.
    f.d.displayWhen = storeExpr(f, *when + " ? true", "E_IN_CHECK", true);
  }
}

void attrSkip(std::string const* when) {
  Field& f = cur();
  if (f.d.flags & kFmDisplayOnly) {
    formc_error("E_INCATTRS", name(f), "skip", "display only");
    return;
  }
  // An is expression excludes skip, as the display-only test above excludes it.
  if (f.d.is >= 0) {
    formc_error("E_IS_VS_SKIP", name(f));
    return;
  }
  f.d.flags |= kFmSkip;
  if (when) {
    if (f.d.skipWhen >= 0) formc_warn("W_IS_REDEF", name(f));
    f.d.skipWhen = storeExpr(f, *when + " ? true", "E_IN_CHECK", true);
  }
}

void attrHas(int slot, std::string const* when, std::string const* cb) {
  Field& f = cur();
  if (f.d.flags & kFmInternal) {
    formc_error("E_INCPATTR", name(f), slot == kFmCbBefore ? "has before" : "has after");
    return;
  }
  // Slot selects both the flag and which condition and callback are set. A condition with no
  // callback, or the reverse, is allowed.
  f.d.flags |= slot == kFmCbBefore ? kFmHasBefore : kFmHasAfter;
  if (when) {
    int32_t& w = slot == kFmCbBefore ? f.d.beforeWhen : f.d.afterWhen;
    w = storeExpr(f, *when, slot == kFmCbBefore ? "E_IN_HAS_BEFORE" : "E_IN_HAS_AFTER");
  }
  if (cb) callback(f, slot, *cb);
}

void attrDefault(std::string const& text) {
  Field& f = cur();
  // A default is refused for a field that copies or increments its value.
  if (f.d.flags & kFmAutoDup) return void(formc_error("E_NODUPDEFLT", name(f)));
  if (f.d.flags & kFmAutoIncr) return void(formc_error("E_NOINCRDEFLT", name(f)));
  if (f.d.deflt >= 0) formc_warn("W_DEFLT_REDEF", name(f));
  f.d.deflt = storeExpr(f, text, "E_IN_DEFAULT");
}

void attrIs(std::string const& text) {
  Field& f = cur();
  if (f.d.flags & kFmAutoDup) return void(formc_error("E_NODUPIS", name(f)));
  if (f.d.flags & kFmAutoIncr) return void(formc_error("E_NOINCRIS", name(f)));
  if (f.d.flags & kFmSkip) return void(formc_error("E_IS_VS_SKIP", name(f)));
  // An is expression is refused after a check, just as setCheck refuses a check after an is
  // expression.
  if (f.hasCheck) return void(formc_error("E_IS_CHECK_COMB", name(f)));
  if (f.d.is >= 0) formc_warn("W_IS_REDEF", name(f));
  f.d.is = storeExpr(f, text, "E_IN_IS");
}

void attrCheckDigit(bool no, std::string const* style) {
  Field& f = cur();
  if (f.d.type != FormRep::kNumeric) return void(formc_error("E_CDIGIT_NUMONLY", name(f)));
  // Code 0 means no check digit, 1 means none given, 2 means "-", and 3 means any other style. The
  // code is stored at bit 8 within kFmCheckDigitMask.
  uint32_t v = no ? 0 : !style ? 1 : *style == "-" ? 2 : 3;
  f.d.flags = (f.d.flags & ~kFmCheckDigitMask) | (v << 8);
}

void attrHelpManual(std::string const* cb) {
  Field& f = cur();
  if (f.d.help >= 0 || f.d.helpSym >= 0) return void(formc_error("E_INCATTRS", name(f), "on help", "on help manual"));
  f.d.flags |= kFmManualHelp;
  if (cb) callback(f, kFmCbHelp, *cb);
}

// kind 0 is help, 1 is error and 2 is descr. A field may have either a symbol or an expression for
// each, not both, and not two.
void attrMsgSym(int kind, std::string const* sym) {
  static char const* const kWord[] = {"on help", "on error", "descr"};
  Field& f = cur();
  auto& syms = model().symbols;
  // Symbols are stored in upper case, so the lookup upper-cases the name. The symbol's index is
  // stored.
  auto it = std::find(syms.begin(), syms.end(), upper(sym ? *sym : std::string()));
  if (it == syms.end()) return void(formc_error("E_UNDEF_SYMBOL", sym ? sym->c_str() : ""));
  int16_t n = int16_t(it - syms.begin());
  int16_t& s = kind == 0 ? f.d.helpSym : kind == 1 ? f.d.errorSym : f.d.descrSym;
  int32_t e = kind == 0 ? f.d.help : kind == 1 ? f.d.error : f.d.descr;
  if (s >= 0 || e >= 0) {
    std::string a = std::string(kWord[kind]) + " msg", b = std::string(kWord[kind]) + (e >= 0 ? " expression" : " msg");
    return void(formc_error("E_INCATTRS", name(f), a.c_str(), b.c_str()));
  }
  s = n;
}

void attrMsgExpr(int kind, std::string const& text) {
  static char const* const kWord[] = {"on help", "on error", "descr"};
  static char const* const kWhere[] = {"E_IN_ONHELP", "E_IN_ONERROR", "E_IN_DESCR"};
  Field& f = cur();
  int16_t s = kind == 0 ? f.d.helpSym : kind == 1 ? f.d.errorSym : f.d.descrSym;
  int32_t& e = kind == 0 ? f.d.help : kind == 1 ? f.d.error : f.d.descr;
  if (s >= 0 || e >= 0) {
    std::string a = std::string(kWord[kind]) + " expression",
                b = std::string(kWord[kind]) + (e >= 0 ? " expression" : " msg");
    return void(formc_error("E_INCATTRS", name(f), a.c_str(), b.c_str()));
  }
  e = storeExpr(f, text, kWhere[kind]);
}

void attrMask(std::string const& text) {
  Field& f = cur();
  if (f.d.type != FormRep::kChar) return void(formc_error("E_INCP_MASK", name(f)));
  if (f.d.mask[0] >= 0) return void(formc_error("E_MASK_REDEF", name(f)));
  // The mask is an expression evaluated now. Its string value is compiled into three parts; a
  // parse, evaluation or compile failure is reported as E_IN_MASK.
  FormExpr e{String(text.c_str()), nullptr, nullptr};
  AnyValue v = e.isNull() ? AnyValue() : e.eval();
  std::string parts[3];
  String s = toString(v);
  if (e.isNull() || e.failed() || !compileMask(toCharPtr(s), parts))
    return void(formc_error("E_IN_MASK", text.c_str()));
  for (int i = 0; i < 3; ++i) f.d.mask[i] = poolString(parts[i]);
}

void attrRelConst(int32_t op, Constant c) {
  static char const* const kOp[] = {"", "== ", "!= ", "> ", "< ", ">= ", "<= "};
  Field& f = cur();
  // A logical field allows only == and !=, which are op 1 and op 2.
  if (f.d.type == FormRep::kLogical && op != 1 && op != 2) return void(formc_error("E_INV_RELCHECK", name(f)));
  if (!setCheck(f)) return;
  checkConstant(f, c);
  // Trace: op 5 with 3.5 on a field of 2 decimals stores "this >= 3.50". A constant refused by
  // checkConstant becomes "this >= null".
  f.d.check = storeExpr(f, std::string("this ") + kOp[op] + constText(f, c), "E_IN_CHECK");
}

void attrRelField(int32_t op, std::string const& other) {
  static char const* const kOp[] = {"", "== ", "!= ", "> ", "< ", ">= ", "<= "};
  Field& f = cur();
  if (f.d.type == FormRep::kLogical && op != 1 && op != 2) return void(formc_error("E_INV_RELCHECK", name(f)));
  if (!setCheck(f)) return;
  f.d.check = storeExpr(f, std::string("this ") + kOp[op] + other, "E_IN_CHECK");
}

void attrBetween(int32_t negated, Constant lo, Constant hi) {
  Field& f = cur();
  if (!setCheck(f)) return;
  // A plain & runs checkConstant on both ends, so both are reported and converted.
  bool ok = checkConstant(f, lo) & checkConstant(f, hi);
  // Numbers are compared by their values and strings by their bytes. A reversed range is reported,
  // and the check is still stored.
  if (ok && lo.kind == hi.kind &&
      (lo.kind == Constant::kInteger || lo.kind == Constant::kDecimal || lo.kind == Constant::kExponent) &&
      std::strtod(lo.text.c_str(), nullptr) > std::strtod(hi.text.c_str(), nullptr))
    formc_error("E_BETWEEN_VALS", lo.text.c_str(), hi.text.c_str());
  else if (ok && lo.kind == Constant::kString && hi.kind == Constant::kString && lo.text > hi.text)
    formc_error("E_BETWEEN_VALS", lo.text.c_str(), hi.text.c_str());
  std::string text =
      std::string(negated ? "not " : "") + "this between " + constText(f, lo) + " and " + constText(f, hi);
  f.d.check = storeExpr(f, text, "E_IN_CHECK");
}

void attrInList(int32_t kind, std::vector<Constant> const& values) {
  Field& f = cur();
  if (!setCheck(f)) return;
  if (int32_t(values.size()) > kMaxInValues) return void(formc_error("E_TOO_MANY_INVALS", kMaxInValues));
  bool some = false, all = true;
  // `some` turns true for any value with a description, and `all` turns false for any without one.
  // Mixing both is refused.
  for (auto const& v : values) (v.hasDescr ? some : all) = v.hasDescr ? true : false;
  if (some && !all) return void(formc_error("E_MISS_INMSG", name(f)));
  std::vector<Constant> checked = values;
  for (auto& v : checked) {
    if (v.text.size() > kMaxInValueLen || v.descr.size() > kMaxInValueLen)
      return void(formc_error("E_INVAL_TOO_LONG", int32_t(kMaxInValueLen)));
    checkConstant(f, v);
  }
  // kind 1 negates the list, and kind 2 also marks the field for help on its list.
  storeInList(f, kind == 1, checked, some);
  if (kind == 2) f.d.flags |= kFmHelpIn;
}

namespace {
void storeInList(Field& f, bool negated, std::vector<Constant>& values, bool) {
  // The layout is the marker, the count, then for each value its text and its description, stored
  // even when empty.
  int32_t at = poolU32(negated ? 0xFF0008 : 0xFF0007);
  poolU32(uint32_t(values.size()));
  for (auto const& v : values) {
    poolText(v.text);
    poolText(v.descr);
  }
  f.d.inCheck = at;
}
}  // namespace

void attrCheckExpr(std::string const& text) {
  Field& f = cur();
  if (!setCheck(f)) return;
  f.d.check = storeExpr(f, text, "E_IN_CHECK");
}

void attrInTable(int32_t kind, std::vector<std::string> const& table, std::string const* index,
                 std::vector<Constant> const& keys, std::vector<std::string> const& display, int32_t descending) {
  Field& f = cur();
  if (!setCheck(f)) return;
  int32_t t = tableOf(table[0], table[1]);
  if (t < 0) return;
  int32_t ix = -1;
  s_index* ip = nullptr;
  if (index) {
    ix = FindDbIndex(t, index->c_str());
    if (ix < 0) return void(formc_error("E_NDX_NOTF", index->c_str()));
    ip = _GetIndPtr(ix);
    if (ip && int32_t(keys.size()) > int32_t(ip->d.nparts)) return void(formc_error("E_NFLDS_KEY", index->c_str()));
  }
  s_table* tp = _GetTabPtr(t);
  // The table's name from the dictionary is preferred, with the name as written as a fallback.
  std::string tname = tp && tp->d.name[0] ? std::string(tp->d.name) : table[1];
  int32_t at = poolU32(kind == 1 ? 0xFF0009 : 0xFF000A);
  std::string sname = table[0];
  // An empty schema name is stored as the first used schema's name.
  if (sname.empty() && !model().schemaNames.empty()) sname = model().schemaNames[0];
  poolText(sname);
  poolText(tname);
  // Display part: the index's last key field, then each display field.
  poolU32(uint32_t(display.size() + 1));
  auto fieldRef = [&](int32_t h, std::string const& fname) { poolFieldRef(h, tname, fname); };
  if (ip && ip->d.nparts > 0 && ip->parts) {
    s_index_field const& last = ip->parts[ip->d.nparts - 1];
    s_field* lf = _GetFldPtr(last.field);
    fieldRef(last.field, lf && lf->d.name ? lf->d.name : "");
  } else {
    fieldRef(-1, "");
  }
  for (auto const& d : display) {
    // "a->b->c": each step but the last must be an object reference, and
    // the next name a field of the table it refers to.
    int32_t h = -1;
    // Walks "a->b->c". Each step but the last must be an object reference, and the next step is
    // looked up in the table it refers to. The first step's handle is the one stored, with the
    // full path as its name.
    int32_t in = t;
    std::string inName = tname;
    for (size_t at = 0;;) {
      size_t arrow = d.find("->", at);
      std::string step = d.substr(at, arrow == std::string::npos ? std::string::npos : arrow - at);
      int32_t sh = FindDbField(in, step.c_str());
      if (sh < 0) return void(formc_error("E_BAD_DBFIELD", inName.c_str(), step.c_str()));
      if (h < 0) h = sh;
      if (arrow == std::string::npos) break;
      int32_t ref = _FldObjReference(sh);
      s_table* rt = ref >= 0 ? _GetTabPtr(ref) : nullptr;
      if (!rt) return void(formc_error("E_NO_INTABLE", step.c_str()));
      in = ref & 0xffff00;
      inName = _TabName(rt);
      at = arrow + 2;
    }
    fieldRef(h, d);
  }
  f.inTableDisplay = int32_t(display.size());
  poolU32(uint32_t(keys.size()));
  for (auto const& k : keys) {
    // Keys are tagged 1 for a form field (with its record index), 2 for "table.field" in the
    // default schema (with a warning), and 0 for a constant text.
    if (k.kind == Constant::kField) {
      int32_t n = findField(k.text);
      if (n < 0) return void(formc_error("E_FLD_NOTDEF", k.text.c_str()));
      poolU32(1);
      poolU32(uint32_t(n));
    } else if (k.kind == Constant::kDbField) {
      formc_warn("W_DBFLD_KUSED", k.text.c_str());
      std::string tb = k.text.substr(0, k.text.find('.')), fl = k.text.substr(k.text.find('.') + 1);
      int32_t kt = tableOf(std::string(), tb);
      int32_t h = kt < 0 ? -1 : FindDbField(kt, fl.c_str());
      if (kt >= 0 && h < 0) formc_error("E_BAD_DBFIELD", tb.c_str(), fl.c_str());
      poolU32(2);
      poolFieldRef(h, tb, fl);
    } else {
      poolU32(0);
      poolText(k.text);
    }
  }
  f.d.inCheck = at;
  if (descending) f.d.flags |= kFmDescending;
  if (kind == 2) f.d.flags |= kFmHelpIn;
}

void attrLength(int32_t n) {
  Field& f = cur();
  // A field bound to the database keeps its database length.
  if (f.d.dbField >= 0) return void(formc_error("E_BAD_LENGTH", name(f)));
  if (f.d.type == FormRep::kChar) {
    // A character field can only grow. A numeric one needs room for its decimals plus one digit
    // and at most 28.
    if (n < f.d.length) return void(formc_error("E_INCP_LENGTH", name(f)));
    f.d.length = uint16_t(n);
  } else if (f.d.type == FormRep::kNumeric) {
    if (n < f.d.decimals + 1 || n > 28) return void(formc_error("E_INCP_LENGTH", name(f)));
    f.d.length = uint16_t(n);
  } else {
    return void(formc_error("E_INCPATTR", name(f), "length"));
  }
}

void attrAutoenter() { cur().d.flags |= kFmAutoEnter; }

void attrAutodup() {
  Field& f = cur();
  // Duplicating and incrementing exclude each other, whichever comes first.
  if (f.d.flags & kFmAutoIncr) return void(formc_error("E_NODUPINCR", name(f)));
  f.d.flags |= kFmAutoDup;
}

void attrAutoincr(int32_t step) {
  Field& f = cur();
  if (f.d.flags & kFmAutoDup) return void(formc_error("E_NODUPINCR", name(f)));
  f.d.flags |= kFmAutoIncr;
  f.d.autoIncr = step;
}

void attrNext(bool next, std::string const& nm) {
  Field& f = cur();
  (next ? f.nextName : f.prevName) = nm;
  (next ? f.hasNext : f.hasPrev) = true;
}

void attrRows(int32_t n, bool displayed) {
  Field& f = cur();
  if (f.d.type != FormRep::kMultiple)
    return void(formc_error("E_INCPATTR", name(f), displayed ? "display" : "rows", "not mult. definition"));
  (displayed ? f.d.dispRows : f.d.rows) = uint16_t(std::clamp(n, 0, 0xFFFF));
}

void attrMultIgnore(int32_t bits) {
  Field& f = cur();
  if (f.d.type != FormRep::kMultiple) return void(formc_error("E_INCPATTR", name(f), "ignore", "not mult. definition"));
  f.d.multFlags |= uint8_t(bits);
}

void attrUnique() {
  Field& f = cur();
  if (!(f.d.flags & kFmInMultiple)) return void(formc_error("E_NOT_INSIDE", name(f), "multiple"));
  f.d.flags |= kFmUnique;
}

void attrCheckAfter(std::string const& group) {
  Field& f = cur();
  int32_t g = findField(group);
  if (g < 0) return void(formc_error("E_UNDEF_FIELD", group.c_str()));
  Field const& gf = model().fields[size_t(g)];
  if (gf.d.type != FormRep::kGrouped) return void(formc_error("E_FIELD_TYPE", group.c_str(), "grouped"));
  // The field must lie inside the group's span, g < cur <= g + span: a group at 4 with span 3
  // accepts fields 5 to 7.
  if (!(ps().cur > g && ps().cur <= g + gf.d.span)) return void(formc_error("E_BADGROUP", name(f), group.c_str()));
  f.d.checkAfter = int16_t(g);
}

void attrDbField(std::vector<std::string> const& ref) {
  Field& f = cur();
  if (f.d.type == FormRep::kMultiple)
    return void(formc_error("E_INCPATTR", name(f), "dbtable dbfield", "multiple definition"));
  if (f.d.type == FormRep::kReference)
    return void(formc_error("E_INCPATTR", name(f), "dbtable dbfield", "reference definition"));
  // A field can be bound once. It is bound as a screen field, so its declared type must match the
  // database type.
  if (f.d.dbField >= 0) return void(formc_error("E_BAD_DBDECL", name(f)));
  if (isComposite(f)) return void(formc_error("E_INCPATTR", name(f), "dbtable dbfield"));
  bindDbField(f, ref, false);
}

}  // namespace formc
