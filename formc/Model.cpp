// The field model, the value pool and the semantic checks (see Model.h).
#include "Model.h"

#include "Messages.h"
#include "Scanner.h"

#include <zeph/Dict.h>
#include <zfound/EditMask.h>
#include <zfound/Portable.h>
#include <zfound/String.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <strings.h>

namespace formc {

// The single model of the form being compiled; startCompile replaces it with a fresh Model for
// each source, so nothing carries over between operands.
Model& model() {
  static Model m;
  return m;
}

// The form's enumerations, referred to by their position in this vector (findEnum, setEnumType,
// Field::enumIndex); clearEnums empties it after each file.
std::vector<FormEnum>& enums() {
  static std::vector<FormEnum> e;
  return e;
}

namespace {

char const kVersion[] = "Ver. $Revision: 3.5 $. $Date: 1993/03/29 12:55:09 $";

// Appends nothing itself: it only checks that n more bytes stay within kPoolSize. The first
// overflow of a file is reported, and later ones fail without a message because poolFull stays
// set.
bool reserve(size_t n) {
  Model& m = model();
  if (m.pool.size() + n > kPoolSize) {
    if (!m.poolFull) formc_error("E_POOL_FULL", int32_t(kPoolSize));
    m.poolFull = true;
    return false;
  }
  return true;
}

// The msgtable resolver of form expressions.
int isMsgTable(char const* name) {
  for (auto const& t : model().msgtables)
    if (strcasecmp(t.c_str(), name) == 0) return 1;
  return 0;
}

// Set while the final checks read stored expressions again: an unknown
// item was reported where its clause stood, and is not reported twice.
bool quietItems = false;

// The enumeration resolver of form expressions: the value of an item.
bool enumItem(String const& enumName, String const& item, int32_t*& values) {
  int32_t e = findEnum(toCharPtr(enumName));
  if (e < 0) return false;
  if (item.isNull()) {
    auto const& items = enums()[size_t(e)].items;
    values = new int32_t[items.size() + 1];
    for (size_t i = 0; i < items.size(); ++i) values[i] = items[i].value;
    values[items.size()] = kNoValue;
    return true;
  }
  int32_t v = findEnumItemValue(e, toCharPtr(item));
  if (v == kNoValue) {
    if (!quietItems) formc_error("E_EITEM_NOT_FOUND", toCharPtr(item), toCharPtr(enumName));
    return false;
  }
  values = new int32_t[1];
  values[0] = v;
  return true;
}

// " year " -> " year(today) ", and the same for month and day, outside
// quoted strings: a message text keeps its words.
std::string rewriteDateWords(std::string const& text) {
  auto rewrite = [](std::string part) {
    for (char const* w : {"year", "month", "day"}) {
      std::string from = std::string(" ") + w + " ", to = std::string(" ") + w + "(today) ";
      // The search resumes on the trailing space of the replacement, so adjacent words that share
      // a space are both rewritten: " year year " becomes " year(today) year(today) ".
      for (size_t at = 0; (at = part.find(from, at)) != std::string::npos; at += to.size() - 1)
        part.replace(at, from.size(), to);
    }
    return part;
  };
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    // Text between quotes is copied unchanged, and only the stretches outside quotes are
    // rewritten.
    size_t const quote = text.find_first_of("\"'", at);
    out += rewrite(text.substr(at, quote == std::string::npos ? std::string::npos : quote - at));
    if (quote == std::string::npos) break;
    // A string runs to the next quote of its kind (or to the end, which
    // the expression compiler then refuses).
    size_t const close = text.find(text[quote], quote + 1);
    size_t const end = close == std::string::npos ? text.size() : close + 1;
    out.append(text, quote, end - quote);
    at = end;
  }
  return out;
}

std::vector<std::string> fieldNames() {
  std::vector<std::string> names;
  for (auto const& f : model().fields) names.push_back(f.name);
  return names;
}

}  // namespace

// Returns the offset at which the bytes start, or -1 when the pool is full.
int32_t poolBytes(void const* p, size_t n) {
  if (!reserve(n)) return -1;
  Model& m = model();
  int32_t at = int32_t(m.pool.size());
  auto c = static_cast<unsigned char const*>(p);
  m.pool.insert(m.pool.end(), c, c + n);
  return at;
}

int32_t poolString(std::string const& s) {
  // An empty string shares offset 0, the zero byte that startCompile puts first in the pool; only
  // while the pool is still empty does it store a byte of its own.
  if (s.empty() && !model().pool.empty()) return 0;
  return poolBytes(s.c_str(), s.size() + 1);
}

// Unlike poolString, every text gets its own copy and terminator, even when empty, so
// setEnumType's key, text and value strings lie one after another.
int32_t poolText(std::string const& s) { return poolBytes(s.c_str(), s.size() + 1); }

int32_t poolU16(uint32_t v) {
  unsigned char b[2];
  stshort(int32_t(v), b);
  return poolBytes(b, 2);
}

int32_t poolU32(uint32_t v) {
  unsigned char b[4];
  stlong(int32_t(v), b);
  return poolBytes(b, 4);
}

// The zero-terminated string stored at off; an offset outside the pool gives an empty string.
std::string poolStringAt(int32_t off) {
  Model& m = model();
  if (off < 0 || size_t(off) >= m.pool.size()) return std::string();
  return std::string(reinterpret_cast<char const*>(m.pool.data() + off));
}

// The order matters: the model is reset before the error state and line number; the pool gets its
// leading zero byte; a placeholder header is written so that the form data follows it in the file;
// and the scanner starts last, on the new source text.
void startCompile(FILE* out, std::string const& base, std::string const& source) {
  Model& m = model();
  m = Model();
  m.out = out;
  m.baseName = base;
  // At most 8 bytes of the base name are copied into the header.
  std::memcpy(m.header.name, base.c_str(), std::min<size_t>(base.size(), 8));
  std::memcpy(m.header.version, kVersion, 22);
  formc_set_error(false);
  formc_set_lineno(1);
  m.pool.reserve(kPoolSize);
  poolBytes("", 1);
  // The placeholder: magic 0, until the real header is written at the end.
  FormDict placeholder;
  std::memcpy(placeholder.name, m.header.name, sizeof placeholder.name);
  std::memcpy(placeholder.version, m.header.version, sizeof placeholder.version);
  // The pool length counts the single leading zero byte.
  placeholder.poolLen = 1;
  placeholder.store(out);
  std::fflush(out);
  scanner().reset(source);
}

// Numeric example: 7 digits, 2 decimals, thousands and sign give 7 + (7-2-1)/3 = 8, plus 1 for the
// decimal point and 1 for the sign, 10 positions. The internal type follows the digits: under 5 a
// short, 5 to 9 a long, 10 to 15 a double, more a numeric.
void computeDisplay(Field& f) {
  FmFieldDict& d = f.d;
  switch (d.type) {
    case FormRep::kNumeric: {
      int32_t digits = d.length;
      int32_t len = digits;
      if (d.flags & kFmThousands) len += (digits - d.decimals - 1) / 3;
      if (d.decimals) len += 1;
      if (d.flags & kFmSign) len += 1;
      d.dispLength = uint16_t(len);
      d.itype = uint16_t(digits < 5     ? FormRep::kShort
                         : digits <= 9  ? FormRep::kLong
                         : digits <= 15 ? FormRep::kDouble
                                        : FormRep::kNum);
      break;
    }
    case FormRep::kDate:
      d.itype = FormRep::kDateT;
      d.dispLength = uint16_t(d.length + 2);
      break;
    case FormRep::kTime:
      d.itype = FormRep::kTimeT;
      // A 4-position time gets one separator (5); any other length gets two more, e.g. 6 gives 8.
      d.dispLength = uint16_t(d.length == 4 ? 5 : d.length + 2);
      break;
    case FormRep::kFloat:
      d.itype = FormRep::kDouble;
      d.dispLength = d.length;
      break;
    case FormRep::kLogical:
      d.itype = FormRep::kInteger;
      d.dispLength = d.length;
      break;
    default:
      d.itype = FormRep::kString;
      d.dispLength = d.length;
      break;
  }
}

// Every pool reference starts at -1 (none), and the field is bound to no database field; the
// display is derived again from the new type.
void setFieldType(Field& f, uint16_t type, int32_t length, int32_t decimals) {
  f.d.type = type;
  f.d.length = uint16_t(length);
  f.d.decimals = uint16_t(decimals);
  f.d.dbField = -1;
  f.d.deflt = f.d.is = f.d.check = f.d.help = f.d.error = f.d.descr = -1;
  f.d.mask[0] = f.d.mask[1] = f.d.mask[2] = -1;
  computeDisplay(f);
}

// Past kMaxFields the field is refused and the scan is aborted. A field of the key zone also
// counts in the header's nkeys.
bool createField(uint16_t type, int32_t line, int32_t col, int32_t length, int32_t decimals, uint32_t attr,
                 uint32_t flags, bool keyZone, bool inMult) {
  Model& m = model();
  if (int32_t(m.fields.size()) >= kMaxFields) {
    formc_error("E_TOO_MANY_FLDS", kMaxFields);
    AbortGen();
    return false;
  }
  Field f;
  f.d.line = uint16_t(line);
  f.d.col = uint16_t(col);
  f.d.attr = attr;
  f.d.flags = flags | (inMult ? uint32_t(kFmInMultiple) : 0u) | (keyZone ? uint32_t(kFmKey) : 0u);
  setFieldType(f, type, length, decimals);
  m.fields.push_back(f);
  m.header.nfields = uint16_t(m.fields.size());
  if (keyZone) m.header.nkeys++;
  return true;
}

// Every field loses its key flag and the key count returns to 0.
void dropKeyZone() {
  Model& m = model();
  m.header.nkeys = 0;
  for (Field& f : m.fields) f.d.flags &= ~uint32_t(kFmKey);
}

// The record goes in at position at, moving later fields along. It takes the key flag from the
// field it displaces, so a record inside the key zone counts as a key. Only a subform record
// counts as declared; any other must be declared later, or step 1 of finalChecks reports it.
int32_t insertRecord(int32_t at, uint16_t type) {
  Model& m = model();
  if (int32_t(m.fields.size()) >= kMaxFields) {
    formc_error("E_TOO_MANY_FLDS", kMaxFields);
    AbortGen();
    return -1;
  }
  Field f;
  setFieldType(f, type, 0, 0);
  f.d.flags = kFmSkip | kFmInternal;
  f.declared = type == FormRep::kSubform;
  if (at < int32_t(m.fields.size()) && (m.fields[size_t(at)].d.flags & kFmKey)) {
    f.d.flags |= kFmKey;
    m.header.nkeys++;
  }
  m.fields.insert(m.fields.begin() + at, f);
  m.header.nfields = uint16_t(m.fields.size());
  return at;
}

// Case is ignored, unnamed fields never match, and the first match wins.
int32_t findField(std::string const& name) {
  auto const& fs = model().fields;
  for (size_t i = 0; i < fs.size(); ++i)
    if (!fs[i].name.empty() && strcasecmp(fs[i].name.c_str(), name.c_str()) == 0) return int32_t(i);
  return -1;
}

std::string upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool isWord(std::string const& s) {
  if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

// The date words are rewritten before the length check, so the rewritten length is what is
// bounded. The code goes into the pool and the offset comes back; the text is kept in f.exprs so
// that finalChecks can resolve field names once every field is known. where is the error key
// reported for a bad expression.
int32_t storeExpr(Field& f, std::string const& text, char const* where, bool mayBeVoid) {
  std::string t = rewriteDateWords(text);
  if (t.size() > kMaxExprText) {
    formc_error("E_EXPR_TOO_LONG", int32_t(kMaxExprText));
    return -1;
  }
  FormExpr e{String(t.c_str()), isMsgTable, enumItem};
  if (e.isNull() || (!mayBeVoid && e.canBeVoid())) {
    formc_error(where, text.c_str());
    return -1;
  }
  if (!reserve(size_t(e.storeLength()))) return -1;
  Model& m = model();
  int32_t at = int32_t(m.pool.size());
  e.appendCode(m.pool);
  f.exprs.push_back(StoredExpr{t, where});
  return at;
}

// ---- final checks --------------------------------------------------------------

bool finalChecks() {
  Model& m = model();
  auto& fs = m.fields;
  // 1. Declarations missing.
  int32_t missing = 0;
  for (auto const& f : fs)
    if (!f.declared) ++missing;
  if (missing > 0) formc_error("E_LESS_FLDS", missing);
  // 2. Key fields all skipped; the leading key fields up to the first subform.
  int32_t keys = 0, skipped = 0;
  for (auto const& f : fs) {
    // Subforms, groups and multi-line fields are not counted as keys; the error needs at least one
    // counted key field, all of them skipped.
    if (!(f.d.flags & kFmKey) || f.d.type == FormRep::kSubform) continue;
    if (f.d.type == FormRep::kGrouped || f.d.type == FormRep::kMultiple) continue;
    ++keys;
    if (f.d.flags & kFmSkip) ++skipped;
  }
  if (keys > 0 && skipped == keys) formc_error("E_ALL_SKIP");
  // The leading run of key fields before the first subform or non-key field: key, key, subform,
  // key gives 2.
  uint16_t lead = 0;
  for (auto const& f : fs) {
    if (f.d.type == FormRep::kSubform || !(f.d.flags & kFmKey)) break;
    ++lead;
  }
  m.header.firstKeys = lead;
  // 3. Fathers: a stack of open groups and multi-line fields with their ends.
  struct Open {
    int32_t index, end;
  };
  std::vector<Open> open;
  for (int32_t i = 0; i < int32_t(fs.size()); ++i) {
    while (!open.empty() && i > open.back().end) open.pop_back();
    Field& f = fs[size_t(i)];
    if (!open.empty()) {
      f.d.father = int16_t(open.back().index);
      for (auto const& o : open)
        if (fs[size_t(o.index)].d.type == FormRep::kMultiple) f.d.flags |= kFmInMultiple;
    }
    if (f.d.type == FormRep::kGrouped || f.d.type == FormRep::kMultiple) open.push_back({i, i + f.d.span});
  }
  // References: the range of each, contiguous and claimed once.
  for (int32_t i = 0; i < int32_t(fs.size()); ++i) {
    Field& r = fs[size_t(i)];
    if (r.d.type != FormRep::kReference || r.refBad) continue;
    int32_t a = r.refFirst.empty() ? -1 : findField(r.refFirst);
    int32_t b = r.refLast.empty() ? -1 : findField(r.refLast);
    if (a < 0) formc_error("E_UNDEF_FIELD", r.refFirst.empty() ? "control field" : r.refFirst.c_str());
    if (b < 0) formc_error("E_UNDEF_FIELD", r.refLast.empty() ? "control field" : r.refLast.c_str());
    if (a < 0 || b < 0) continue;
    if (a > b) {
      formc_error("E_REF_INVERTED", r.name.c_str(), r.refFirst.c_str(), r.refLast.c_str());
      continue;
    }
    uint16_t widest = 0;
    for (int32_t k = a; k <= b; ++k) {
      Field& t = fs[size_t(k)];
      // A field of the range that this reference did not claim is reported: E_ALREADY_REF when
      // another reference claimed it, E_REF_CONTIG when none did.
      if (t.refBy != i) {
        std::string which = t.name.empty() ? "#" + std::to_string(k) : t.name;
        formc_error(t.refBy >= 0 ? "E_ALREADY_REF" : "E_REF_CONTIG", r.name.c_str(), which.c_str());
        continue;
      }
      // A field of the range takes the reference's father and multi-line mark; the reference is
      // then as wide as its widest field.
      t.d.father = r.d.father;
      t.d.flags |= r.d.flags & kFmInMultiple;
      computeDisplay(t);
      widest = std::max(widest, t.d.dispLength);
    }
    r.d.dispLength = widest;
  }
  // Lengths against the database fields: a shorter field takes the
  // database's length where it can. A float keeps its 13 positions; a
  // date, time or logical field of a dictionary that gives it no length
  // (a server's always) is never shorter.
  for (auto& f : fs) {
    if (f.d.dbField < 0 || f.d.type == FormRep::kFloat) continue;
    s_field const* df = _GetFldPtr(f.d.dbField);
    if (!df || f.d.length >= df->d.len) continue;
    // A field bound to a stamp field is skipped below: never entered either.
    bool quiet = (f.d.flags & (kFmDisplayOnly | kFmSkip)) != 0 || _IsStampField(df);
    if (f.d.type == FormRep::kChar || f.d.type == FormRep::kNumeric || quiet) {
      uint16_t mark = f.d.dispLength;
      f.d.length = df->d.len;
      computeDisplay(f);
      if (f.d.type == FormRep::kChar && mark > f.d.length) formc_error("E_INCP_LENGTH", f.name.c_str());
      if (f.d.type == FormRep::kNumeric && f.d.dispLength < mark) formc_error("E_INCP_LENGTH", f.name.c_str());
    } else {
      // A date, time or logical field that is entered and shorter than its database field is
      // refused.
      formc_error("E_BAD_FM_LEN", f.name.c_str());
    }
  }
  // Masks against their fields.
  for (auto& f : fs) {
    // A negative offset means no mask: setFieldType starts every mask at -1.
    if (f.d.mask[0] < 0) continue;
    if (f.d.type != FormRep::kChar)
      formc_error("E_INCP_MASK", f.name.c_str());
    else if (sizeOfMask(poolStringAt(f.d.mask[0]).c_str()) != int(f.d.length))
      formc_error("E_BAD_LEN_MASK", f.name.c_str());
  }
  // Every stored expression against the form's fields.
  std::vector<std::string> names = fieldNames();
  // The guard keeps enumItem from reporting an unknown item a second time during this recheck, and
  // clears the flag when the function returns by any path.
  struct Quiet {
    Quiet() { quietItems = true; }
    ~Quiet() { quietItems = false; }
  } quiet;
  for (int32_t i = 0; i < int32_t(fs.size()); ++i) {
    for (auto const& se : fs[size_t(i)].exprs) {
      FormExpr e{String(se.text.c_str()), isMsgTable, enumItem};
      std::string unknown;
      if (!e.isNull() && e.resolveFields(names, i, unknown)) continue;
      // A help, error or description text that is one word naming no field
      // was meant as a message symbol.
      bool message = std::strcmp(se.where, "E_IN_ONHELP") == 0 || std::strcmp(se.where, "E_IN_ONERROR") == 0 ||
                     std::strcmp(se.where, "E_IN_DESCR") == 0;
      // E.g. a help text helpmsg that names no field is reported as the undefined symbol HELPMSG.
      if (message && isWord(se.text))
        formc_error("E_UNDEF_SYMBOL", upper(se.text).c_str());
      else
        formc_error(se.where, se.text.c_str());
    }
  }
  // 4. Lines cover every multi-line field's rows.
  for (auto const& f : fs)
    if (f.d.type == FormRep::kMultiple && f.d.line + f.d.rows > m.header.nlines)
      m.header.nlines = uint16_t(f.d.line + f.d.rows);
  // 5. A field bound to a stamp field is never entered: the database fills
  // it. Unless it is display-only it is skipped, and a skipped field is
  // never required.
  for (auto& f : fs) {
    if (f.d.dbField < 0 || (f.d.flags & kFmDisplayOnly) || !_IsStampField(_GetFldPtr(f.d.dbField))) continue;
    f.d.flags |= kFmSkip;
    f.d.flags &= ~uint32_t(kFmRequired);
  }
  // 6. Formal arguments.
  if (!m.formals.empty()) {
    std::vector<int32_t> idx;
    for (auto const& a : m.formals) {
      // A formal naming no field is reported and gets no stored index.
      int32_t k = findField(a.name);
      if (k < 0) {
        formc_error("E_UNDEF_FIELD", a.name.c_str());
        continue;
      }
      fs[size_t(k)].d.argDir = uint8_t(a.dir);
      idx.push_back(k);
    }
    int32_t first = -1;
    for (int32_t k : idx) {
      // The indices lie consecutively in the pool, so the header needs only the offset of the
      // first.
      int32_t at = poolU32(uint32_t(k));
      if (first < 0) first = at;
    }
    m.header.args = first;
    m.header.nargs = uint16_t(m.formals.size());
  }
  for (int32_t i = 0; i < int32_t(fs.size()); ++i) {
    Field& s = fs[size_t(i)];
    if (s.d.type != FormRep::kSubform) continue;
    // Subform arguments are resolved against the field before the subform (index i - 1), whose
    // name the message shows.
    std::string holder = i > 0 ? fs[size_t(i - 1)].name : std::string();
    for (size_t n = 0; n < s.subforms.size(); ++n) {
      for (size_t a = 0; a < s.subforms[n].args.size(); ++a) {
        std::string const& text = s.subforms[n].args[a];
        // An argument that does not parse was reported with its clause.
        if (FormExpr(String(text.c_str()), nullptr, nullptr).isNull()) continue;
        FormExpr e{String(text.c_str()), isMsgTable, enumItem};
        std::string unknown;
        if (e.isNull() || !e.resolveFields(names, i - 1, unknown))
          formc_error("E_IN_SUBF_ARG", int32_t(a + 1), int32_t(n + 1), holder.c_str(), text.c_str());
      }
    }
  }
  // 7. The hidden control field.
  bool control = !(m.header.confirm & 0x40);
  if (control) {
    if (int32_t(fs.size()) >= kMaxFields) {
      formc_error("E_TOO_MANY_FLDS", kMaxFields);
    } else {
      Field c;
      setFieldType(c, FormRep::kChar, 1, 0);
      c.d.flags = kFmDisplayOnly | kFmHidden;
      c.name = "CONTROL_FLD";
      c.d.name = poolString(c.name);
      c.declared = true;
      fs.push_back(c);
      m.header.nfields = uint16_t(fs.size());
    }
  }
  // 8. Entry order: previous, then next.
  auto target = [&](std::string const& name) -> int32_t {
    // An empty name means the control field, the last field; without one, -1.
    if (name.empty()) return control ? int32_t(fs.size()) - 1 : -1;
    int32_t k = findField(name);
    if (k < 0) formc_error("E_UNDEF_FIELD", name.c_str());
    return k;
  };
  // Previous links are set first, so an explicit previous is kept: a next link sets its target's
  // previous only when that is still -1, e.g. a next b with b having none gives b.prev = a.
  for (auto& f : fs) {
    if (!f.hasPrev) continue;
    int32_t k = target(f.prevName);
    if (k >= 0 && (fs[size_t(k)].d.flags & kFmSkip)) formc_error("E_NEXT_SKIP", f.prevName.c_str());
    // An unknown name stores -1.
    f.d.prev = int16_t(k);
  }
  for (int32_t i = 0; i < int32_t(fs.size()); ++i) {
    Field& f = fs[size_t(i)];
    if (!f.hasNext) continue;
    int32_t k = target(f.nextName);
    if (k < 0) continue;
    if (fs[size_t(k)].d.flags & kFmSkip) formc_error("E_NEXT_SKIP", f.nextName.c_str());
    f.d.next = int16_t(k);
    if (fs[size_t(k)].d.prev < 0) fs[size_t(k)].d.prev = int16_t(i);
  }
  // The image length is stored in 16 bits; a longer image is reported, and the value kept is cut
  // by the cast.
  if (m.image.size() > 0xFFFF) formc_error("E_IMAGE_TOO_LONG", 0xFFFF);
  m.header.imageLen = uint16_t(m.image.size());
  return !formc_error_state();
}

}  // namespace formc
