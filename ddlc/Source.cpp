// The source stack and the character reader.
#include "Source.h"

#include "Messages.h"

#include <cstdio>
#include <vector>

namespace ddlc {

namespace {

struct Entry {
  std::string name;
  int32_t line = 1;
  std::FILE* file = nullptr;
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
  if (stack.back().file) std::fclose(stack.back().file);
  std::string name = stack.back().name;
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
  stack.push_back(Entry{name, 1, nullptr, false});
  sql_currfile = name;
  sql_currline = 1;
  stack.back().file = std::fopen(name.c_str(), "r");
  if (!stack.back().file) {
    ErrMsg("E_NO_FILE", name.c_str());
    stack.pop_back();
    return -1;
  }
  return int(stack.size()) - 1;
}

void reset_src_stack() {
  for (Entry& e : stack)
    if (e.file) std::fclose(e.file);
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
  Entry& e = stack.back();
  if (e.ended) {
    pop();
    return kEndOfFile;
  }
  int c = std::fgetc(e.file);
  if (c == EOF) {
    e.ended = true;
    return ' ';
  }
  if (c == 1) return kEndOfInput;
  if (c == '\n') sql_currline = ++e.line;
  return c;
}

void sql_ungetc(int c) {
  if (c < 0) return;
  if (c == '\n' && !stack.empty()) sql_currline = --stack.back().line;
  pushedBack.push_back(c);
}

}  // namespace ddlc
