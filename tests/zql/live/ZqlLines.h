// The live tests' reading of what zql prints: its output as lines, and its
// standard error without the banner line every run begins with.
#pragma once

#include "TestSupport.h"

#include <string>
#include <vector>

namespace zqltest {

inline std::vector<std::string> lines(std::string const& text) { return zftest::textLines(text); }

// Standard error without the program's banner line.
inline std::string errors(std::string const& err) {
  std::string out;
  for (std::string const& l : lines(err))
    if (l.rfind("zql: ", 0) != 0) out += l + "\n";
  return out;
}

}  // namespace zqltest
