// The form compiler's command line and the compilation of one source.
#pragma once

#include <cstdint>
#include <string>

namespace formc {

// Compiles one operand (see Driver.cpp): 0, or -1 when the file failed.
int32_t compileOperand(std::string const& operand, bool several);

// The whole program: options, banner, every operand; ends the process.
[[noreturn]] void formcMain(int argc, char** argv);

}  // namespace formc
