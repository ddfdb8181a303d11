// The C header of a report, written or compared line by line.
#include "Header.h"

#include <zfound/String.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>

namespace rptc {

namespace {

// Copies the text and upper-cases it; with `identifier` set, every character that is not a letter
// or digit also becomes '_', so "my-rep" gives "MY_REP", while without it "my-rep" gives "MY-REP".
std::string upper(String const& s, bool identifier) {
  std::string out = toCharPtr(s);
  for (char& c : out) {
    unsigned char u = static_cast<unsigned char>(c);
    c = identifier && !std::isalnum(u) ? '_' : char(std::toupper(u));
  }
  return out;
}

std::string formatted(char const* fmt, ...) __attribute__((format(printf, 1, 2)));
// Output past 511 characters is cut off by vsnprintf, so a longer header line would be truncated.
std::string formatted(char const* fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

}  // namespace

// The sum is reduced at each step to keep it within 16 bits, which fits the four hex digits of the
// CHKSUM line; for example, fields of types 0 and 2 give 1*1 + 2*3 = 7.
int32_t reportChecksum(ReportRep const& report) {
  uint32_t sum = 0;
  for (long i = 0; i < report.nFields(); ++i)
    sum = (sum + uint32_t(i + 1) * uint32_t(report.field(i)->type + 1)) % 65536u;
  return int32_t(sum);
}

std::vector<std::string> headerLines(ReportRep const& report) {
  std::vector<std::string> lines;
  lines.push_back("/* Field names\t*/\n");
  for (long i = 0; i < report.nFields(); ++i) {
    RpFieldRep const* f = report.field(i);
    lines.push_back(formatted("# define %-15s ((rpfield) %3ld) \t/* %s */\n", upper(f->name(), false).c_str(), i,
                              typeName(f->type)));
  }
  lines.push_back("/* Report Checksum\t*/\n");
  lines.push_back(formatted("# define RP_%s_CHKSUM ((Int) 0x%04lx)\n", upper(report.name, true).c_str(),
                            long(reportChecksum(report))));
  lines.push_back("/* Zone names\t*/\n");
  for (long j = 0; j < report.nZones(); ++j)
    lines.push_back(formatted("# define %-15s ((int) %3d)\n", upper(report.zone(j)->name(), false).c_str(), int(j)));
  return lines;
}

bool writeHeader(ReportRep const& report, FILE* out, bool compare) {
  for (std::string const& line : headerLines(report)) {
    if (!compare) {
      if (std::fputs(line.c_str(), out) == EOF) return false;
      continue;
    }
    // fgets keeps the newline, as the generated lines do, so a line is equal only with its ending;
    // an existing line over 255 characters is read in pieces and never matches.
    char buf[256];
    if (std::fgets(buf, sizeof buf, out) == nullptr) return false;
    if (line != buf) return false;
  }
  // When comparing, reaching here means every generated line matched. When writing, the flush
  // brings out a write error that buffering had hidden.
  return compare || (std::fflush(out) == 0 && !std::ferror(out));
}

}  // namespace rptc
