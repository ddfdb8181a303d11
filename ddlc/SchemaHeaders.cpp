// The declarations of a schema for programs in C, C++ and COBOL.
//
// C: a #define per table, field and index with its identifier, the
// enumerations as C enumerations (their items prefixed with the
// enumeration's name: C has one name space for every enumeration), and the
// schema's checksum. C++: the enumerations as structures holding an
// enumeration (the items are named through the structure) and a class per
// table with a member per field. COBOL: a record per table with its
// identifier, the fields with their pictures, and a group around the
// fields of each index that are consecutive in the record.
//
// The COBOL text keeps to the fixed form: level 01 starts in column 8, the
// rest of an item in columns 12 to 72 (tabs count to the next multiple of
// 8). An item line over column 72 is cut once at the first blank from
// column 40 on, its rest on a line of its own; an item that still does
// not fit, or has 256 characters or more, is reported and left out, and so
// is a field COBOL has no form for (objects, binaries and texts); a group
// is opened only where its first field fits inside it. A name that is a
// reserved word of COBOL gets the suffix "-ITEM"; a logical field's
// condition is named after it with the suffix "-TRUE"; a floating field
// is declared COMP-2.
#include "SchemaWriters.h"
#include "WriterParts.h"

// After the foundation: the interface's TimeStamp() call hides the class.
#include <dbm/DbInterface.h>
#include <zeph/Dict.h>
#include <zeph/Proc.h>

#include <cctype>
#include <cstdio>
#include <cstring>

namespace schemaw {

using namespace detail;

namespace {

// Type codes of a field (d.type).
enum : uint16_t { kNumeric = 0, kText = 1, kDate = 2, kTime = 3, kFloat = 4, kLogical = 5, kObject = 8, kBinary = 9 };
enum : uint16_t { kInteger = 10 };

// A table's name as the declarations use it: at most 10 characters.
std::string tableName(s_table const* t) { return cut(_TabName(t), 10); }

// ---- C -----------------------------------------------------------------------------

std::string checksumName(char const* schema) {
  std::string n = upper(schema ? schema : "");
  for (char& c : n)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
}

// ---- COBOL -------------------------------------------------------------------------

constexpr int kAreaEnd = 72;   // last column of a COBOL line's text
constexpr int kCutFrom = 40;   // a long line is cut at a blank from here on
constexpr int kMaxLine = 256;  // an item line this long is never written
constexpr int kMaxLevel = 49;  // highest level number of a data item

// The column after text s starting in column 1, tabs to the next multiple
// of 8.
int endColumn(std::string const& s) {
  int col = 0;
  for (char c : s) col = c == '\t' ? (col / 8 + 1) * 8 : col + 1;
  return col;
}

int levelOf(int depth) { return depth == 1 ? 1 : 5 * depth; }
int indentOf(int depth) { return depth == 1 ? 7 : 4 * depth + 4; }

class CobolWriter {
public:
  CobolWriter(WriterReport& report) : report_(report) {}

  // The item at `depth` with `text` (its lines after the first, and the
  // newline that ends it, included): false after a report when it does
  // not fit the fixed form (nothing written).
  bool item(int depth, std::string const& text, std::string const& what, bool leadingNewline = false) {
    std::string lines = lay(depth, text, what);
    if (lines.empty()) return false;
    if (leadingNewline) out_ += "\n";
    out_ += lines;
    return true;
  }
  // True when the item fits the fixed form at `depth` (nothing reported).
  bool fits(int depth, std::string const& text) {
    quiet_ = true;
    bool ok = !lay(depth, text, std::string()).empty();
    quiet_ = false;
    return ok;
  }
  // The item's lines as they would be written; empty after a report.
  std::string lay(int depth, std::string const& text, std::string const& what) {
    if (levelOf(depth) > kMaxLevel) return fail(what);
    std::string head = format("%*s%02d\t", indentOf(depth), "", levelOf(depth));
    std::string whole = head + text;
    std::string out;
    size_t at = 0;
    while (at < whole.size()) {
      size_t nl = whole.find('\n', at);
      std::string line = whole.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
      at = nl == std::string::npos ? whole.size() : nl + 1;
      if (line.size() >= size_t(kMaxLine)) return fail(what);
      if (endColumn(line) > kAreaEnd) {
        // Cut once at the first blank or tab from column 40 on.
        size_t cutAt = std::string::npos;
        for (size_t i = 0; i < line.size(); ++i)
          if ((line[i] == ' ' || line[i] == '\t') && endColumn(line.substr(0, i)) + 1 >= kCutFrom) {
            cutAt = i;
            break;
          }
        if (cutAt == std::string::npos) return fail(what);
        std::string first = line.substr(0, cutAt);
        std::string rest = std::string(size_t(indentOf(depth)), ' ') + "\t" + line.substr(cutAt + 1);
        if (endColumn(first) > kAreaEnd || endColumn(rest) > kAreaEnd) return fail(what);
        line = first + "\n" + rest;
      }
      out += line;
      if (nl != std::string::npos) out += "\n";
    }
    return out;
  }
  void raw(std::string const& text) { out_ += text; }
  std::string const& text() const { return out_; }

private:
  std::string fail(std::string const& what) {
    if (!quiet_) report_.report(WriterReport::Warning, "W_COBOL_LINE", {what});
    return std::string();
  }
  WriterReport& report_;
  std::string out_;
  bool quiet_ = false;
};

// A field's picture text, empty (after a report) for a field COBOL has no
// form for.
std::string picture(s_field const& f, std::string const& table, std::string const& name, WriterReport& report) {
  std::string p;
  if (f.d.dim > 1) p = format("OCCURS %d TIMES ", int(f.d.dim));
  // An integer holds 9 digits whatever its kind declared: its storage is
  // a long, and the server keeps no other length for it.
  int ints = (f.d.type == kInteger ? 9 : int(f.d.len)) - int(f.d.dec);
  switch (f.d.type) {
    case kNumeric:
    case kInteger:
      p += "PIC S";
      if (ints > 0) p += format("9(%d)", ints);
      if (f.d.dec > 0) p += format("V9(%d)", int(f.d.dec));
      if (f.d.type == kInteger) p += " BINARY";
      return p + " VALUE ZEROES";
    case kText: return p + format("PIC X(%d) VALUE SPACES", int(f.d.len));
    case kDate: return p + "PIC 9(6) VALUE ZEROES";
    case kTime: return p + "PIC 9(4) VALUE ZEROES";
    case kLogical:
      // The condition has a name of its own: under the field's name it
      // would make both ambiguous, so that neither could be used.
      return p + "PIC X  VALUE SPACES.\n\t\t\t\t\t88\t" + name + "-TRUE VALUE \"T\" FALSE \"F\"";
    case kFloat:
      // No picture holds a floating value: the double-precision usage
      // does, in the compilers that have it.
      report.report(WriterReport::Warning, "NOCOBOLFLOATS", {table, f.d.name ? f.d.name : ""});
      return p + "COMP-2";
    default:
      report.report(WriterReport::Warning, "W_COBOL_TYPE", {table, f.d.name ? f.d.name : "", typeName(f.d.f_itype)});
      return std::string();
  }
}

// The field positions (from 0) of an index whose key parts are fields
// that follow each other in the record; empty for any other index.
std::vector<int32_t> consecutiveFields(s_index const& ix) {
  std::vector<int32_t> pos;
  if (ix.d.nparts == 0 || !ix.parts || !ix.d.name) return pos;
  for (int32_t p = 0; p < ix.d.nparts; ++p) {
    int32_t n = dbLowByte(ix.parts[p].field);
    if (n == 0 || (p > 0 && n != pos.back() + 2)) return {};
    pos.push_back(n - 1);
  }
  return pos;
}

void cobolTable(CobolWriter& w, TableRef const& r, int depth, WriterReport& report) {
  s_table const* t = r.table;
  std::string tname = tableName(t);
  std::string item = cobolName(tname.c_str());
  if (!w.item(depth, item + ".\n", tname, true)) return;
  w.item(depth + 1, format("TAB-ID PIC 9(5) BINARY VALUE %d.\n", int(r.slot << 8)), tname + " TAB-ID");

  // Each field's item text, empty for one that is left out. A group is
  // opened only where its first field fits inside it, so no group (the
  // record's own included) is ever left without an item.
  std::vector<std::string> texts(size_t(t->d.nfields));
  bool any = false;
  int base = depth + 2;
  for (int32_t i = 0; t->fields && i < t->d.nfields; ++i) {
    s_field const& f = t->fields[i];
    std::string name = cobolName(f.d.name);
    std::string pic = picture(f, tname, name, report);
    if (pic.empty()) continue;
    texts[size_t(i)] = name + "\t" + pic + ".\n";
    any = any || w.fits(base, texts[size_t(i)]);
  }
  if (!any || !w.item(depth + 1, item + "-DATA.\n", tname + "-DATA")) return;

  // Key groups: the end position of each open group, innermost last.
  std::vector<int32_t> open;
  for (int32_t i = 0; i < t->d.nfields; ++i) {
    while (!open.empty() && open.back() < i) open.pop_back();
    for (int32_t n = 0; t->indexes && n < t->nindexes; ++n) {
      s_index const& ix = t->indexes[n];
      if (ix.d.flags & 2) continue;
      std::vector<int32_t> pos = consecutiveFields(ix);
      if (pos.empty() || pos.front() != i) continue;
      int32_t end = pos.back();
      if (!open.empty() && open.back() < end) continue;
      std::string group = cobolName(ix.d.name) + "-KEY";
      int at = base + int(open.size());
      if (texts[size_t(i)].empty()) continue;
      if (!w.fits(at + 1, texts[size_t(i)])) {
        report.report(WriterReport::Warning, "W_COBOL_LINE", {tname + " " + group});
        continue;
      }
      if (w.item(at, group + ".\n", tname + " " + group)) open.push_back(end);
    }
    if (!texts[size_t(i)].empty())
      w.item(base + int(open.size()), texts[size_t(i)], tname + "." + (t->fields[i].d.name ? t->fields[i].d.name : ""));
  }
}

}  // namespace

std::string cobolName(char const* name) {
  std::string n = upper(name ? name : "");
  for (char& c : n)
    if (c == '_') c = '-';
  while (cobolReserved(n)) n += "-ITEM";
  return n;
}

std::string cDeclaration(int32_t schema, WriterVariant variant) {
  s_schema* sp = dictSchema(schema);
  if (!sp) return std::string();
  bool designer = variant == WriterVariant::Designer;
  std::string out = format("/* SCHEMA: %s %s\t*/\n", designer ? cut(sp->d.name, 10).c_str() : sp->d.name,
                           commentText(sp->d.descr, true).c_str());
  for (int32_t e = 0; !designer && sp->enums && e < sp->d.nenums; ++e) {
    s_enum const& en = sp->enums[e];
    out += format("\n\nenum %s {\n", en.name);
    for (int32_t i = 0; en.items && i < en.nitems; ++i)
      out += format("\t%s_%s\t\t= %ld,\n", en.name, en.items[i].text, long(en.items[i].value));
    out += "};\n";
  }
  for (TableRef const& r : schemaTables(sp, true)) {
    s_table const* t = r.table;
    std::string name = upper(tableName(t));
    long id = long(r.slot) << 8;
    out += format("\n\n/* TABLE: %s \tRECORD LENGTH: %d\t*/\n", name.c_str(), int(t->d.len));
    out += format("\n# define %-15s (dbtable) 0x%04lx\n", name.c_str(), id);
    for (int32_t i = 0; t->fields && i < t->d.nfields; ++i) {
      s_field const& f = t->fields[i];
      out += format("# define %s_%s (dbfield) 0x%04lx\t/* %s */\n", name.c_str(), upper(f.d.name).c_str(), id | (i + 1),
                    typeName(f.d.f_itype));
    }
    for (int32_t n = 0; t->indexes && n < t->nindexes; ++n) {
      s_index const& ix = t->indexes[n];
      if (ix.d.nparts == 0 || !ix.d.name) continue;
      out += format("# define %sby%s (dbindex) 0x%04lx\n", name.c_str(), upper(ix.d.name).c_str(), id | n);
    }
  }
  out += format("\n# define IO_%s_CHKSUM (Int) 0x%04lx\n", checksumName(sp->d.name).c_str(),
                long(DbCheckSum(sp->handle) & 0xffff));
  return out;
}

std::string cppDeclaration(int32_t schema) {
  s_schema* sp = dictSchema(schema);
  if (!sp) return std::string();
  std::string out = format("// SCHEMA: %s %s\n", sp->d.name, commentText(sp->d.descr, false).c_str());
  for (int32_t e = 0; sp->enums && e < sp->d.nenums; ++e) {
    s_enum const& en = sp->enums[e];
    out += format("\n\nstruct %s {\n", en.name);
    out += "\tenum {\n";
    for (int32_t i = 0; en.items && i < en.nitems; ++i)
      out += format("\t\t%s\t\t= %ld,\n", en.items[i].text, long(en.items[i].value));
    out += "\t};\n";
    out += "};\n";
  }
  for (TableRef const& r : schemaTables(sp, true)) {
    s_table const* t = r.table;
    std::string name = tableName(t);
    if (!name.empty()) name[0] = char(std::toupper(static_cast<unsigned char>(name[0])));
    out += format("\n\nclass %s : public DbSet {\n", name.c_str());
    out += "\n\npublic :\n";
    for (int32_t i = 0; t->fields && i < t->d.nfields; ++i) {
      s_field const& f = t->fields[i];
      // "Binary/Text" names no C++ type.
      char const* type = f.d.f_itype == DB_IT_BINARY ? "BinaryText" : typeName(f.d.f_itype);
      out += format("\t%s\t%s;\n", type, f.d.name);
    }
    out += "};\n";
  }
  return out;
}

std::string cobolDeclaration(int32_t schema, bool cobolSchSpecif, WriterReport& report) {
  s_schema* sp = dictSchema(schema);
  if (!sp) return std::string();
  CobolWriter w(report);
  w.raw(format("      * SCHEMA: %s %s\n", upper(sp->d.name).c_str(), commentText(sp->d.descr, false).c_str()));
  int depth = 1;
  if (cobolSchSpecif) {
    std::string item = cobolName(sp->d.name);
    std::string lines = w.lay(1, item + ".", item);
    if (lines.empty()) return std::string();
    w.raw("\n" + lines);
    depth = 2;
  }
  for (TableRef const& r : schemaTables(sp, true)) cobolTable(w, r, depth, report);
  return w.text();
}

int32_t _WrSchHeader(int32_t schema, std::vector<std::string> const& languages, WriterReport& report,
                     HeaderOptions const& options) {
  s_schema* sp = dictSchema(schema);
  if (!sp) return -1;
  std::string base = cut(sp->d.name, 10);
  for (std::string const& word : languages) {
    std::string lang = upper(word);
    // The designer runs full screen: it announces nothing.
    if (options.variant == WriterVariant::Compiler) {
      std::printf("Language %s\n", lang.c_str());
      std::fflush(stdout);
    }
    std::string text;
    char const* ext = nullptr;
    if (lang == "C") {
      text = cDeclaration(schema, options.variant), ext = "sch";
    } else if (lang == "C++") {
      text = cppDeclaration(schema), ext = "hxx";
    } else if (lang == "COBOL") {
      text = cobolDeclaration(schema, options.cobolSchSpecif, report), ext = "cpy";
    } else {
      report.report(WriterReport::SourceError, "E_NONSUP_LANG", {word});
      _io_errno_ = 0;
      return -1;
    }
    if (writeWhole(filePath(options.directory, base, ext), text) != 0) {
      _io_errno_ = 5;
      return -1;
    }
  }
  return 0;
}

}  // namespace schemaw
