// The source of a schema written back from its dictionary, in the schema
// language, so that compiling it gives the same dictionary again: the
// schema, its enumerations, each table with its fields, their attributes
// and checks and its indexes, and the privileges on the tables and on the
// schema.
//
// What the dictionary holds that a source must say differently:
// - a field typed by an enumeration is written with the enumeration's name
//   (not as an integer with a value list), an object reference with the
//   name of the table it refers to;
// - texts are written between double quotes with '"', '\' and newlines
//   escaped;
// - a table whose primary key is the record itself because it declared
//   none declares none again (the key keeps its name "self");
// - a key part of a character field is written "(length)" when it starts
//   at the field's start, else "(offset, length)";
// - a grantee group is written by its name.
#include "SchemaWriters.h"
#include "WriterParts.h"

#include <zfound/AnyValue.h>
#include <zfound/Date.h>
#include <zfound/Expr.h>
#include <zfound/InCheck.h>
#include <zfound/String.h>
#include <zfound/Time.h>
// After the foundation: the interface's TimeStamp() call hides the class.
#include <dbm/DbInterface.h>
#include <zeph/Dict.h>
#include <zeph/Proc.h>
#include <zeph/Records.h>

#include <cctype>
#include <cerrno>
#include <cstring>

namespace schemaw {

using namespace detail;

namespace {

// The SQL kind names by kind (0..17).
char const* const kKindNames[] = {"char",     "varchar", "dec",    "num",    "bit",   "tinyint",
                                  "smallint", "int",     "bigint", "real",   "float", "double precision",
                                  "date",     "time",    "bool",   "binary", "text",  "object"};
constexpr int32_t kKindCount = int32_t(sizeof(kKindNames) / sizeof(kKindNames[0]));

// Type codes of a field (d.type).
enum : uint16_t { kNumeric = 0, kText = 1, kDate = 2, kTime = 3, kFloat = 4, kLogical = 5, kObject = 8, kBinary = 9 };
enum : uint16_t { kInteger = 10 };

// Bit of a privilege entry: the grant options follow the privileges.
constexpr int32_t kGrantShift = 6;

// A text between double quotes, as the reader takes it back.
std::string quoted(char const* s) {
  std::string out = "\"";
  for (; s && *s; ++s) {
    if (*s == '"' || *s == '\\') {
      out += '\\';
      out += *s;
    } else if (*s == '\n') {
      out += "\\n";
    } else {
      out += *s;
    }
  }
  return out + "\"";
}

// A name kept with a leading byte 1 names an environment variable.
std::string nameOrVariable(char const* s) {
  if (s && s[0] == 1) return std::string("$") + (s + 1);
  return quoted(s);
}

// A name written as an identifier when it is one, else between quotes.
std::string word(char const* s) {
  bool ident = s && (std::isalpha(static_cast<unsigned char>(*s)) || *s == '_');
  for (char const* p = s; ident && *p; ++p) ident = std::isalnum(static_cast<unsigned char>(*p)) || *p == '_';
  return ident ? std::string(s) : quoted(s);
}

// The type of a field as the grammar reads it.
std::string typeText(s_field const& f, int32_t handle, WriterVariant variant) {
  int32_t type = f.d.type;
  if (type == kInteger && f.d.dim == 0) {
    char const* e = _FldEnumName(handle);
    if (e && *e) return e;
  }
  if (type == kObject && f.d.dim == 0) {
    int32_t ref = _FldObjReference(handle);
    s_table* rt = ref >= 0 && dbLowByte(ref) == 0 ? _GetTabPtr(ref & 0xffff00) : nullptr;
    if (rt) return cut(_TabName(rt), 10);
  }
  std::string len = f.d.dec > 0 ? format("(%d,%d)", int(f.d.len), int(f.d.dec)) : format("(%d)", int(f.d.len));
  if (variant == WriterVariant::Designer) {
    // The designer's own names; "Float" (its "Flt" would read as the name
    // of a table).
    switch (type) {
      case kNumeric: return "Num" + len;
      case kText: return format("Char(%d)", int(f.d.len));
      case kDate: return "Date";
      case kTime: return "Time";
      case kFloat: return "Float";
      case kLogical: return "Bool";
      default: break;
    }
  }
  int32_t kind = int16_t(f.d.attr);
  if (kind < 0 || kind >= kKindCount) {
    switch (type) {
      case kNumeric: kind = 3; break;
      case kText: kind = 0; break;
      case kDate: kind = 12; break;
      case kTime: kind = 13; break;
      case kFloat: kind = 10; break;
      case kLogical: kind = 14; break;
      case kBinary: kind = 15; break;
      case kObject: kind = 17; break;
      default: kind = 7; break;
    }
  }
  std::string out = kKindNames[kind];
  if (kind == 0 || kind == 1) out += format("(%d)", int(f.d.len));
  if (kind == 2 || kind == 3) out += len;
  return out;
}

// A constant of a value list of a field of type code `type`.
std::string valueText(AnyValue const* v, int32_t type) {
  if (!v || v->deref().isVoid() || v->deref().isNull()) return "null";
  AnyValue const& a = v->deref();
  String s = toString(a);
  char const* text = toCharPtr(s);
  if (a.getType() == AnyValue::T_BOOL) return toInt(a) ? "true" : "false";
  if (a.getType() == AnyValue::T_NUM) return text ? text : "0";
  if (text && text[0] == 1) return std::string("$") + (text + 1);
  if ((type == kDate && text && std::strcmp(text, "today") == 0) ||
      (type == kTime && text && !std::strcmp(text, "hour")))
    return text;
  return quoted(text ? text : "");
}

// The field of handle h as a key value or display field of a check on
// table `own`: its name, qualified by its table when that is another.
std::string fieldRefText(int32_t h, int32_t own) {
  s_field const* f = _GetFldPtr(h);
  if (!f) return "null";
  if ((h & 0xffff00) == (own & 0xffff00)) return f->d.name;
  s_table* t = _GetTabPtr(h & 0xffff00);
  return cut(t ? _TabName(t) : "", 10) + "." + f->d.name;
}

// The value check of a field as the grammar reads it; empty for none.
std::string inCheckText(InCheck const* c, int32_t type, int32_t table) {
  if (!c) return std::string();
  std::string out = InCheckIsNegated(c) ? "not in " : "in ";
  if (InCheckIsInList(c)) {
    out += "(";
    int32_t n = InCheckNKeyVal(c);
    for (int32_t i = 0; i < n; ++i) {
      if (i > 0) out += ", ";
      out += valueText(InCheckGetKeyVal(c, i), type);
      AnyValue const* d = InCheckGetDspVal(c, i);
      String dt = d ? toString(*d) : String();
      if (!dt.isNull() && *toCharPtr(dt)) out += ": " + quoted(toCharPtr(dt));
    }
    return out + ")";
  }
  int32_t ix = IntegrityIndex(c);
  s_table* rt = ix >= 0 ? _GetTabPtr(ix & 0xffff00) : nullptr;
  if (!rt) return std::string();
  out += cut(_TabName(rt), 10);
  if (dbLowByte(ix) != 0 && dbLowByte(ix) < rt->nindexes && rt->indexes[dbLowByte(ix)].d.name)
    out += std::string(" by ") + rt->indexes[dbLowByte(ix)].d.name;
  int32_t nkeys = InCheckNKeyVal(c);
  if (nkeys > 0) {
    out += " (";
    for (int32_t i = 0; i < nkeys; ++i) {
      if (i > 0) out += ", ";
      int32_t fh = IntegrityGetKeyFld(c, i);
      if (fh >= 0) {
        out += fieldRefText(fh, table);
      } else {
        s_index const& index = rt->indexes[dbLowByte(ix)];
        int32_t kh = i < index.d.nparts ? dbKeyPartField(ix, index.parts[i]) : -1;
        s_field const* kf = kh >= 0 ? _GetFldPtr(kh) : nullptr;
        out += valueText(InCheckGetKeyVal(c, i), kf ? int32_t(kf->d.type) : int32_t(kText));
      }
    }
    out += ")";
  }
  int32_t ndsp = InCheckNDspFld(c);
  std::vector<std::string> dsp;
  for (int32_t i = 0; i < ndsp; ++i) {
    int32_t fh = IntegrityGetDspFld(c, i);
    if (fh >= 0 && (fh & 0xffff00) == (ix & 0xffff00) && _GetFldPtr(fh)) dsp.push_back(_GetFldPtr(fh)->d.name);
  }
  if (dsp.size() == 1) out += " : " + dsp[0];
  if (dsp.size() > 1) {
    out += " : (";
    for (size_t i = 0; i < dsp.size(); ++i) out += (i ? ", " : "") + dsp[i];
    out += ")";
  }
  return out;
}

void writeField(std::string& out, s_field const& f, int32_t handle, int32_t table, WriterVariant variant) {
  out += format("\t%s\t", f.d.name);
  if (f.d.dim > 1) out += format("[%d] ", int(f.d.dim));
  out += typeText(f, handle, variant);
  std::vector<std::string> attrs;
  if (f.d.descr && *f.d.descr) attrs.push_back("descr " + quoted(f.d.descr));
  if (f.d.flags & 1) attrs.push_back("not null");
  if (f.d.flags & 4) attrs.push_back("check digit");
  if (f.d.flags & 16) attrs.push_back("check digit \"/\"");
  if (f.d.flags & 8) attrs.push_back("check digit \"-\"");
  if (f.deflt) attrs.push_back("default (" + std::string(toCharPtr(f.deflt->getExpr())) + ")");
  // A mask taken from a variable is written by the variable's name (the
  // descriptor holds the value it had).
  char const* mask = _FldMaskText(handle);
  if (mask && mask[0] == 1)
    attrs.push_back("mask " + nameOrVariable(mask));
  else if (f.d.mask && *f.d.mask)
    attrs.push_back("mask " + quoted(f.d.mask));
  char const* collate = _FldCollateName(handle);
  if (collate && *collate) attrs.push_back("collate " + nameOrVariable(collate));
  char const* en = _FldEnumName(handle);
  bool enumTyped = f.d.type == kInteger && f.d.dim == 0 && en && *en;
  if (!enumTyped) {
    std::string in = inCheckText(f.incheck, f.d.type, table);
    if (!in.empty()) attrs.push_back(in);
  }
  for (size_t i = 0; i < attrs.size(); ++i) out += (i == 0 ? "\t" : "\n\t\t\t\t\t") + attrs[i];
  if (f.check) {
    // A separator before the check in both forms: without one the word
    // would run into the type or the attribute before it.
    out += attrs.empty() ? "\t" : "\n\t\t\t\t\t";
    out += "check (" + std::string(toCharPtr(f.check->getExpr())) + ")";
  }
  out += ",\n";
}

// A table's primary key that is the record itself because the table
// declared none: a source declares none again.
bool implicitKey(s_index const& ix) {
  return ix.d.nparts == 1 && ix.parts && dbLowByte(ix.parts[0].field) == 0 && ix.d.name &&
         std::strcmp(ix.d.name, "self") == 0;
}

std::string keyPartText(s_table const* t, s_index_field const& part) {
  int32_t n = dbLowByte(part.field);
  if (n == 0 || n > t->d.nfields) return "self";
  s_field const& f = t->fields[n - 1];
  std::string out = f.d.name;
  if (f.d.f_itype == DB_IT_TEXT) {
    int32_t off = int32_t(part.offset) - int32_t(f.d.offset);
    if (off == 0 && part.len < f.d.len) out += format("(%d)", int(part.len));
    if (off > 0) out += format("(%d, %d)", int(off), int(part.len));
  }
  if (part.flags & 2) out += " not null";
  if (part.flags & 1) out += " descending";
  return out;
}

void writeIndexes(std::string& out, s_table const* t) {
  std::string suffix;
  bool first = true;
  for (int32_t n = 0; t->indexes && n < t->nindexes; ++n) {
    s_index const& ix = t->indexes[n];
    if (ix.d.nparts == 0 || !ix.parts || (ix.d.flags & 2) || (n == 0 && implicitKey(ix))) continue;
    if (!first) out += ")" + suffix + ",\n";
    if (n == 0)
      out += "primary key\t(";
    else
      out += std::string((ix.d.flags & 1) ? "unique " : "") + "index " + (ix.d.name ? ix.d.name : "") + "\t(";
    for (int32_t p = 0; p < ix.d.nparts; ++p) out += (p ? ", " : "") + keyPartText(t, ix.parts[p]);
    int32_t kb = ix.d.node / 1024;
    suffix = kb > 1 ? format(" [ %ld ]", long(kb)) : std::string();
    first = false;
  }
  out += first ? ";\n" : ")" + suffix + ";\n";
}

// A grantee as the grammar reads it; empty (after a report) for a user or
// group this system does not know.
std::string granteeText(int32_t entry, WriterReport& report) {
  int32_t id = dbPrivId(entry);
  switch (dbPrivType(entry)) {
    case DB_PRIV_EVERYONE: return "public";
    case DB_PRIV_USER: {
      char const* name = UserName(id);
      if (name && *name) return name;
      break;
    }
    default: {
      char const* name = GroupName(id);
      if (name && *name) return std::string("group ") + name;
      break;
    }
  }
  report.report(WriterReport::Warning, "W_NO_GRANTEE", {std::to_string(id)});
  return std::string();
}

std::string privilegeWords(int32_t bits) {
  if ((bits & 15) == 15) return " all";
  static char const* const kWords[] = {"insert", "delete", "update", "select"};
  std::string out;
  for (int b = 0; b < 4; ++b)
    if (bits & (1 << b)) out += std::string(out.empty() ? "" : ",") + " " + kWords[b];
  return out;
}

void writeTableGrants(std::string& out, s_table const* t, WriterReport& report) {
  std::string name = cut(_TabName(t), 10);
  for (int32_t i = 0; t->d.privs && i < t->d.nprivs; ++i) {
    int32_t bits = dbPrivBits(t->d.privs[i]);
    int32_t options = (bits >> kGrantShift) & 15;
    int32_t plain = bits & 15 & ~options;
    if (!options && !plain) continue;
    std::string who = granteeText(t->d.privs[i], report);
    if (who.empty()) continue;
    if (options) out += "grant" + privilegeWords(options) + " on " + name + " to " + who + " with grant option;" + "\n";
    if (plain) out += "grant" + privilegeWords(plain) + " on " + name + " to " + who + ";" + "\n";
  }
}

void writeSchemaGrants(std::string& out, s_schema const* sp, WriterReport& report) {
  for (int32_t i = 0; sp->d.privs && i < sp->d.nprivs; ++i) {
    int32_t bits = dbPrivBits(sp->d.privs[i]);
    char const* level = (bits & 8) ? "alter" : (bits & 4) ? "manip" : (bits & 2) ? "temp" : (bits & 1) ? "use" : "";
    if (!*level) continue;
    std::string who = granteeText(sp->d.privs[i], report);
    if (who.empty()) continue;
    out += std::string("grant ") + level + " on schema " + word(sp->d.name) + " to " + who + ";\n";
  }
}

// A table the designer has created but not yet defined: it holds only
// the placeholder field "0dummy", which is no name the grammar reads. The
// designer's source leaves such a table out.
bool designerPlaceholder(s_table const* t) {
  return t->d.nfields == 1 && t->fields && t->fields[0].d.name && std::strcmp(t->fields[0].d.name, "0dummy") == 0;
}

}  // namespace

std::string schemaSource(int32_t schema, WriterVariant variant, WriterReport& report) {
  s_schema* sp = dictSchema(schema);
  if (!sp) return std::string();
  std::string out = format("/*     %s     %s   %s     */\n\n", sp->d.name, toCharPtr(toString(Date::today())),
                           toCharPtr(toString(Time::now())));
  out += "schema " + word(sp->d.name);
  if (sp->d.descr && *sp->d.descr) out += " descr " + quoted(sp->d.descr);
  out += ";\n";
  // The enumerations come first: fields are typed by them.
  for (int32_t e = 0; sp->enums && e < sp->d.nenums; ++e) {
    s_enum const& en = sp->enums[e];
    out += format("\nenum %s (", en.name);
    for (int32_t i = 0; en.items && i < en.nitems; ++i)
      out += format("%s%s = %ld", i ? ", " : "", en.items[i].text, long(en.items[i].value));
    out += ");\n";
  }
  for (TableRef const& r : schemaTables(sp, false)) {
    s_table const* t = r.table;
    if (variant == WriterVariant::Designer && designerPlaceholder(t)) continue;
    out += "\n";
    out += "table " + cut(_TabName(t), 10);
    if (t->d.size > 0) out += format(" [%d]", int(t->d.size));
    if (t->d.descr && *t->d.descr) out += " descr " + quoted(t->d.descr);
    out += variant == WriterVariant::Designer ? "\n{\n" : " (\n";
    for (int32_t i = 0; t->fields && i < t->d.nfields; ++i)
      writeField(out, t->fields[i], r.handle | (i + 1), r.handle, variant);
    // The designer's list closes with the bracket it opened with.
    out += variant == WriterVariant::Designer ? "}\n" : ")\n";
    writeIndexes(out, t);
    writeTableGrants(out, t, report);
  }
  writeSchemaGrants(out, sp, report);
  return out;
}

int32_t writeSchemaSource(int32_t schema, WriterReport& report, WriterVariant variant, std::string const& directory) {
  s_schema* sp = dictSchema(schema);
  if (!sp) return -1;
  std::string text = schemaSource(schema, variant, report);
  std::string path = filePath(directory, sp->d.name, "sc");
  int err = writeNew(path, text);
  if (err == EEXIST) {
    report.report(WriterReport::RunError, "ER_STORE_FILE", {path});
    _io_errno_ = 7;
    return -1;
  }
  if (err != 0) {
    _io_errno_ = 5;
    return -1;
  }
  return 0;
}

}  // namespace schemaw
