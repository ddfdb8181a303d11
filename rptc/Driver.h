// The compiler's command line and its per-file work.
#pragma once

#include <cstdint>
#include <string>

namespace rptc {

// Compiles the source file `source` into "<base>o" and, with -h or a
// LANGUAGE statement, "<base>h" in the current directory (<base>: the
// source's name without its directory). `several` announces the file on
// the error stream. 0 when the file compiled; 1 when it failed, in which
// case neither its compiled report nor a header written by this run is
// left behind.
int32_t compileFile(std::string const& source, bool several);

// The whole program: start-up, options, every source; ends the process
// through Stop with 1 when any file failed, else 0.
[[noreturn]] void rptcMain(int argc, char** argv);

}  // namespace rptc
