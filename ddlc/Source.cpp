// The source stack and the character reader.
#include "Source.h"

#include "Messages.h"

#include <zfound/SourceText.h>

#include <algorithm>
#include <vector>

namespace ddlc {

namespace {

struct Entry {
  std::string name;
  int32_t line = 1;
  std::string text;    // the whole file
  size_t at = 0;       // the next character of text
  bool ended = false;  // the end of the file was met and a blank given
};

std::vector<Entry> stack;
std::vector<int> pushedBack;

// True when `given` names the same file as `held`: equal up to the end of
// `given` or a '.' in it, with `held` ending or having its '.' there too.
bool sameFile(std::string const& held, std::string const& given) {
  size_t n = given.find('.', given.rfind('/') == std::string::npos ? 0 : given.rfind('/'));
  if (n == std::string::npos) n = given.size();
  if (held.compare(0, n, given, 0, n) != 0) return false;
  return held.size() == n || held[n] == '.';
}

void pop() {
  if (stack.empty()) return;
  stack.pop_back();
  if (!stack.empty()) {
    sql_currfile.clear();
    sql_currline = 0;
  } else {
    sql_currline = -1;
  }
}

}  // namespace

int push_file(std::string const& given) {
  std::string name = given;
  size_t slash = name.rfind('/');
  std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  if (base.find('.') == std::string::npos) name += ".sc";
  for (Entry const& e : stack)
    if (sameFile(e.name, name)) return -1;
  if (int(stack.size()) >= kMaxSources) return -1;
  sql_currfile = name;
  sql_currline = 1;
  Entry e{name, 1, std::string(), 0, false};
  switch (readSourceText(name.c_str(), kMaxSourceText, e.text)) {
    case SourceRead::Ok: break;
    case SourceRead::TooLarge: ErrMsg("E_FILE_TOO_BIG", name.c_str(), int32_t(kMaxSourceText)); return -1;
    case SourceRead::NotOpened:
    case SourceRead::ReadFailed: ErrMsg("E_NO_FILE", name.c_str()); return -1;
  }
  // The file named to the compiler (not one it includes) must hold
  // something to compile.
  if (stack.empty() && holdsNothing(e.text)) {
    ErrMsg("E_EMPTY_FILE", name.c_str());
    return kEmptySource;
  }
  stack.push_back(std::move(e));
  return int(stack.size()) - 1;
}

void reset_src_stack() {
  stack.clear();
  pushedBack.clear();
}

int top_pos() { return int(stack.size()) - 1; }

std::string top_name() { return stack.empty() ? std::string() : stack.back().name; }

int sql_getc() {
  if (!pushedBack.empty()) {
    int c = pushedBack.back();
    pushedBack.pop_back();
    if (c == '\n' && !stack.empty()) sql_currline = ++stack.back().line;
    return c;
  }
  if (stack.empty()) return kEndOfInput;
  if (errorsStopped()) {
    // The file's errors were cut off: nothing more of it is read.
    reset_src_stack();
    return kEndOfInput;
  }
  Entry& e = stack.back();
  if (e.ended) {
    pop();
    return kEndOfFile;
  }
  if (e.at >= e.text.size()) {
    e.ended = true;
    return ' ';
  }
  int c = static_cast<unsigned char>(e.text[e.at++]);
  if (c == 1) return kEndOfInput;
  if (c == '\n') sql_currline = ++e.line;
  return c;
}

int64_t sourceOffset() {
  if (stack.empty()) return -1;
  int64_t const at = int64_t(stack.back().at) - int64_t(pushedBack.size());
  return at < 0 ? 0 : at;
}

std::string sourceText(int64_t from, int64_t to) {
  if (stack.empty()) return std::string();
  std::string const& t = stack.back().text;
  if (from < 0 || to < from || size_t(from) > t.size()) return std::string();
  return t.substr(size_t(from), size_t(std::min<int64_t>(to, int64_t(t.size())) - from));
}

int32_t sourceColumn(int64_t at) {
  if (stack.empty() || at < 0 || size_t(at) > stack.back().text.size()) return 0;
  std::string const& t = stack.back().text;
  size_t const nl = at == 0 ? std::string::npos : t.rfind('\n', size_t(at) - 1);
  return int32_t(size_t(at) - (nl == std::string::npos ? 0 : nl + 1) + 1);
}

void sql_ungetc(int c) {
  if (c < 0) return;
  if (c == '\n' && !stack.empty()) sql_currline = --stack.back().line;
  pushedBack.push_back(c);
}

}  // namespace ddlc
