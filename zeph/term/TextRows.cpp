/*
 * Splits a line into rows of at most width characters, breaking at the last space within reach or
 * else exactly at width; the spaces at each break are dropped, and an empty line gives one empty
 * row.
 */
#include <zeph/TextRows.h>

namespace zeph::term {

std::vector<std::string> textRows(std::string const& line, size_t width) {
  std::vector<std::string> rows;
  size_t at = 0;
  for (;;) {
    if (line.size() - at <= width) {
      rows.push_back(line.substr(at));
      return rows;
    }
    size_t cut = line.rfind(' ', at + width);
    if (cut == std::string::npos || cut <= at) cut = at + width;
    rows.push_back(line.substr(at, cut - at));
    at = cut;
    while (at < line.size() && line[at] == ' ') ++at;
    if (at == line.size()) return rows;
  }
}

}  // namespace zeph::term
