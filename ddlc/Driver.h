// The compiler's command line and its per-file loop.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ddlc {

// Compiles one source file batch by batch: the file's result (0 success,
// negative when a run refused, positive when a batch did not parse, an
// attribute could not be set or an error was reported while it ran; a
// failure is never replaced by a later success), -1 when the file cannot
// be opened.
int32_t compileFile(std::string const& name);

// The whole program: start-up, options, every operand; ends the process
// through Stop with status 0 when the last file compiled, 1 otherwise.
[[noreturn]] void ddlcMain(int argc, char** argv);

// With -t: writes the source of `schema` again as "<schema>.sc" in the
// current directory (never over an existing file), then its declarations
// in `languages`: 0 or -1 after a report.
int32_t StoreSchema(std::string const& schema, std::vector<std::string> const& languages);

}  // namespace ddlc
