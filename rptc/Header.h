// The C header of a report: its field names with their numbers and types,
// the report's checksum and its zone names.
#pragma once

#include <zeph/Report.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace rptc {

// The checksum of a report's fields: the sum of (i + 1) * (type + 1) over
// the fields i, modulo 65,536.
int32_t reportChecksum(ReportRep const& report);
// The header's lines, each with its newline.
std::vector<std::string> headerLines(ReportRep const& report);
// Writes the header to `out` (compare false) or compares `out`, open for
// reading, with it line by line (compare true; lines of up to 255
// characters; lines past the last generated one are not read). False when
// a write or read fails or, comparing, at the first difference.
bool writeHeader(ReportRep const& report, FILE* out, bool compare);

}  // namespace rptc
