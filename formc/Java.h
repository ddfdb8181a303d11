// The Java classes of a form (language clause naming Java).
#pragma once

#include <cstdint>
#include <string>

namespace formc {

// Writes the Java classes of the compiled form `base` into the package
// directory: "corvane." + (sPkg + ".") + "forms." + base, under pDir when
// given. `force` rewrites the form class the programmer edits. 0 when done
// (a file that cannot be written sets the error state); 1 when the package
// directory is refused (its message is on the error stream).
int32_t generateJavaInterface(std::string const& sPkg, std::string const& pDir, std::string const& base, bool force);

}  // namespace formc
