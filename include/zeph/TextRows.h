// Breaking a line of text into the rows of a window, shared by the layer's
// message box and the forms' messages.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace zeph::term {

// `line` in rows of at most `width` characters: a row breaks at its last
// blank that fits (the blanks there are dropped), or at the width when it
// has none. At least one row, empty for an empty line.
std::vector<std::string> textRows(std::string const& line, size_t width);

}  // namespace zeph::term
