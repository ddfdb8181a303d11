// The lines of an enumeration's catalogue entry.
#include <msgcat/EnumEntry.h>

#include <cctype>

namespace {

// Casting to unsigned char first keeps toupper defined for bytes above 127.
std::string upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// Each item takes the first unused line whose part before ':' equals it, or else gets a new line
// "item:ITEM:"; the lines no item took follow. The text is rewritten only when a line was added.
// E.g. "a:A\nb:B" with items b, c becomes "b:B\nc:C:\na:A", and "c" is returned.
std::string addEnumItemLines(MsgEntry& e, std::vector<std::string> const& items) {
  std::vector<std::string> lines;
  std::string const text = e.text.isNull() ? std::string() : toCharPtr(e.text);
  // Empty text gives no lines; a trailing newline gives a last, empty line.
  for (size_t from = 0; from <= text.size() && !text.empty();) {
    size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(from, end - from));
    from = end + 1;
  }
  auto nameOf = [](std::string const& line) { return line.substr(0, line.find(':')); };
  std::vector<bool> used(lines.size(), false);
  std::vector<std::string> result;
  std::string added;
  for (std::string const& item : items) {
    size_t n = 0;
    while (n < lines.size() && (used[n] || nameOf(lines[n]) != item)) ++n;
    if (n < lines.size()) {
      used[n] = true;
      result.push_back(lines[n]);
      continue;
    }
    result.push_back(item + ":" + upper(item) + ":");
    added += (added.empty() ? "" : ", ") + item;
  }
  if (added.empty()) return added;
  for (size_t n = 0; n < lines.size(); ++n)
    if (!used[n]) result.push_back(lines[n]);
  std::string joined;
  for (std::string const& line : result) joined += (joined.empty() ? "" : "\n") + line;
  e.text = String(joined.c_str());
  return added;
}
