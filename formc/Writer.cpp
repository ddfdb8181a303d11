// The compiled form writer and the C header writer.
//
// The compiled form is completed in an order that keeps an interrupted run
// recognisable: the placeholder header (magic 0) is already at the start;
// the image, the field records and the pool follow it and are flushed, and
// only then is the real header with the magic 413 written over the
// placeholder. A file whose magic is 0 is one whose run did not finish.
#include "Messages.h"
#include "Model.h"

#include <zeph/Forms.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

namespace formc {

int32_t writeForm() {
  Model& m = model();
  FILE* f = m.out;
  m.header.poolLen = uint16_t(m.pool.size());
  m.header.imageLen = uint16_t(m.image.size());
  m.header.nfields = uint16_t(m.fields.size());
  if (std::fseek(f, long(FormDict::kStoredSize), SEEK_SET) != 0) return -1;
  if (!m.image.empty() && std::fwrite(m.image.data(), 1, m.image.size(), f) != m.image.size()) return -1;
  for (auto const& fld : m.fields) {
    FmFieldDict d = fld.d;
    if (d.name < 0) d.name = 0;
    if (!d.store(f)) return -1;
  }
  if (std::fwrite(m.pool.data(), 1, m.pool.size(), f) != m.pool.size()) return -1;
  // What the fields took from each schema's dictionary, so that the run
  // time tells a form compiled before its schema changed.
  std::vector<FormSchemaSum> sums;
  for (size_t i = 0; i < m.schemas.size() && i < m.schemaNames.size(); ++i) {
    FormSchemaSum s{m.schemaNames[i], uint8_t(uint32_t(m.schemas[i]) >> 16), 0};
    for (auto const& fld : m.fields)
      if (fld.d.dbField >= 0 && uint8_t(uint32_t(fld.d.dbField) >> 16) == s.slot)
        s.sum = dictFieldSum(fld.d.dbField, s.sum);
    sums.push_back(s);
  }
  if (!storeSchemaSums(f, sums)) return -1;
  if (std::fflush(f) != 0) return -1;
  m.header.magic = kFormMagic;
  std::rewind(f);
  if (!m.header.store(f) || std::fflush(f) != 0 || std::ferror(f)) return -1;
  return 0;
}

// ---- the C header ----------------------------------------------------------------

namespace {

// A name as a C identifier: upper case, every other character '_'.
std::string cName(std::string const& s) {
  std::string out = upper(s);
  for (char& c : out)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return out;
}

std::string fmt(char const* format, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(char const* format, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  return buf;
}

// Writes a line (mode 1) or reads one line of at most 255 characters and
// compares it (mode 0): -1 on a write error or a difference.
int32_t writeLine(FILE* f, int mode, std::string const& line) {
  if (mode == 1) return std::fputs(line.c_str(), f) < 0 ? -1 : 0;
  char buf[257];
  if (!std::fgets(buf, sizeof buf, f)) return -1;
  return line == buf ? 0 : -1;
}

char const* typeWord(Field const& f) {
  static char const* const kInt[] = {"String", "Integer", "Integer", "Long", "Double", "Date", "Time", "Float", "Num"};
  if (f.d.type == FormRep::kMultiple) return "MULTIPLE";
  if (f.d.type == FormRep::kGrouped) return "GROUPED";
  if (f.d.flags & kFmEnum) return "ENUM";
  return f.d.itype < 9 ? kInt[f.d.itype] : "String";
}

bool isControl(Field const& f) { return (f.d.flags & kFmHidden) != 0; }

}  // namespace

int32_t writeHeader(FILE* f, int mode) {
  Model& m = model();
  std::vector<std::string> lines;
  lines.push_back("/* Enum definitions\t*/\n");
  for (auto const& e : enums()) {
    if (e.name.empty()) continue;
    lines.push_back("struct " + e.name + " {\n");
    lines.push_back("\t enum {\n");
    for (auto const& i : e.items) lines.push_back("\t\t" + i.name + "\t\t= " + std::to_string(i.value) + ",\n");
    // The enumeration is the struct's member: an enum without a declarator
    // inside a struct declares nothing, which a C compiler refuses.
    lines.push_back("\t} value;\n");
    lines.push_back("};\n");
  }
  lines.push_back("/* Field names\t*/\n");
  uint32_t sum = 0;
  for (size_t i = 0; i < m.fields.size(); ++i) {
    Field const& fld = m.fields[i];
    if (isControl(fld)) continue;
    uint32_t term = uint32_t(i + 1) * uint32_t(fld.d.type + 1);
    if (fld.d.type != FormRep::kMultiple && fld.d.type != FormRep::kSubform && fld.d.type != FormRep::kGrouped)
      term *= uint32_t(fld.d.itype + 1);
    sum = (sum + term) % 65536;
    if (fld.d.type == FormRep::kSubform) continue;
    lines.push_back(fmt("# define %-15s (fmfield)%3d\t/* %-15s */\n", upper(fld.name).c_str(), int(i), typeWord(fld)));
  }
  lines.push_back("/* Form checksum\t*/\n");
  std::string formName = m.baseName.substr(0, 8);
  if (size_t dot = formName.find('.'); dot != std::string::npos) formName.resize(dot);
  lines.push_back(fmt("# define FM_%s_CHKSUM (Int)0x%04x\n", cName(formName).c_str(), unsigned(sum)));
  lines.push_back("/* Subform names\t*/\n");
  std::vector<std::string> listed;
  for (auto const& fld : m.fields) {
    if (fld.d.type != FormRep::kSubform) continue;
    for (int32_t n = 0;; ++n) {
      std::string name;
      int32_t nargs = 0;
      if (!FmFieldRep::subformInfo(m.pool.data(), m.pool.size(), fld.d.subforms, n, name, nargs)) break;
      std::string c = cName(name);
      if (name.empty() || std::find(listed.begin(), listed.end(), c) != listed.end()) continue;
      lines.push_back(fmt("# define SF_%-15s %3d\n", c.c_str(), int(listed.size())));
      listed.push_back(c);
    }
  }
  lines.push_back("/* Symbol names for messages */\n");
  for (size_t i = 0; i < m.symbols.size(); ++i)
    lines.push_back(fmt("# define M_%-15s %2d\n", m.symbols[i].c_str(), int(i)));
  lines.push_back("/* =========== End of fmh file ============ */\n");
  for (auto const& l : lines)
    if (writeLine(f, mode, l) != 0) return -1;
  if (mode == 1 && (std::fflush(f) != 0 || std::ferror(f))) return -1;
  return 0;
}

}  // namespace formc
