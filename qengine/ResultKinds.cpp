// ResultKinds: the kind of a computed result column (see ResultKinds.h).
#include "ResultKinds.h"

#include "Values.h"

#include <cctype>
#include <string>
#include <vector>

namespace qengine {

namespace {

// One token of a statement's text, with the depth of parentheses it stands
// at and where it lies in the text.
struct Token {
  std::string upper;  // a word in upper case; any other token as written
  bool name = false;  // a word or a quoted name
  int depth = 0;
  size_t begin = 0, end = 0;
};

bool wordChar(unsigned char c) { return std::isalnum(c) || c == '_' || c == '$' || c >= 0x80; }

// The tokens of `s`; comments dropped, literals and quoted names one token
// each. False for a text that does not end where a token does.
bool tokens(std::string const& s, std::vector<Token>& out) {
  int depth = 0;
  size_t i = 0;
  while (i < s.size()) {
    unsigned char const c = static_cast<unsigned char>(s[i]);
    if (std::isspace(c)) {
      ++i;
      continue;
    }
    if (s.compare(i, 2, "--") == 0) {
      size_t const e = s.find('\n', i);
      i = e == std::string::npos ? s.size() : e + 1;
      continue;
    }
    if (s.compare(i, 2, "/*") == 0) {
      size_t const e = s.find("*/", i + 2);
      if (e == std::string::npos) return false;
      i = e + 2;
      continue;
    }
    Token t;
    t.begin = i;
    if (c == '\'' || c == '"' || c == '`' || c == '[') {
      char const close = c == '[' ? ']' : char(c);
      size_t j = i + 1;
      for (;; ++j) {
        if (j >= s.size()) return false;
        if (s[j] != close) continue;
        if (close != ']' && j + 1 < s.size() && s[j + 1] == close) {
          ++j;
          continue;
        }
        break;
      }
      t.name = c != '\'';
      i = j + 1;
    } else if (wordChar(c)) {
      while (i < s.size() && wordChar(static_cast<unsigned char>(s[i]))) ++i;
      t.name = !std::isdigit(c);
    } else {
      if (c == ')') --depth;
      ++i;
    }
    t.end = i;
    for (size_t k = t.begin; k < t.end; ++k) t.upper += char(std::toupper(static_cast<unsigned char>(s[k])));
    t.depth = depth;
    if (c == '(') ++depth;
    out.push_back(t);
  }
  return true;
}

// Whether token `t` ends the list of result columns or the FROM clause.
bool endsClause(Token const& t) {
  static char const* const kWords[] = {"FROM",   "WHERE", "GROUP",     "HAVING", "ORDER", "LIMIT",
                                       "WINDOW", "UNION", "INTERSECT", "EXCEPT", ";"};
  if (t.depth != 0) return false;
  for (char const* w : kWords)
    if (t.upper == w) return true;
  return false;
}

bool isAggregate(std::string const& word) {
  return word == "SUM" || word == "TOTAL" || word == "AVG" || word == "MIN" || word == "MAX";
}

}  // namespace

int32_t aggregateDecimals(sqlite3* db, sqlite3_stmt* stmt, int column) {
  char const* sql = sqlite3_sql(stmt);
  std::vector<Token> t;
  if (sql == nullptr || !tokens(sql, t) || t.empty() || t[0].upper != "SELECT") return -1;
  std::string const text = sql;
  // The result columns: [DISTINCT | ALL] item, ... up to the clause after
  // them; each item [first, last) of the tokens.
  size_t i = 1;
  if (i < t.size() && (t[i].upper == "DISTINCT" || t[i].upper == "ALL")) ++i;
  std::vector<std::pair<size_t, size_t>> items;
  size_t first = i;
  for (; i <= t.size(); ++i) {
    if (i == t.size() || endsClause(t[i]) || (t[i].depth == 0 && t[i].upper == ",")) {
      items.emplace_back(first, i);
      first = i + 1;
      if (i == t.size() || t[i].upper != ",") break;
    }
  }
  if (int(items.size()) != sqlite3_column_count(stmt) || column < 0 || size_t(column) >= items.size() ||
      i >= t.size() || t[i].upper != "FROM")
    return -1;
  // aggregate ( [DISTINCT] [table .] column ) [[AS] alias]
  auto [k, last] = items[size_t(column)];
  if (last - k < 4 || !isAggregate(t[k].upper) || t[k + 1].upper != "(") return -1;
  k += 2;
  if (t[k].upper == "DISTINCT") ++k;
  size_t const ref = k;
  if (k + 2 < last && t[k].name && t[k + 1].upper == ".") k += 2;
  if (k + 1 >= last || !t[k].name || t[k + 1].upper != ")") return -1;
  size_t const after = k + 2;
  size_t const alias = after < last && t[after].upper == "AS" ? after + 1 : after;
  if (!(alias == last || (alias + 1 == last && t[alias].name))) return -1;
  // The FROM clause, to the clause after it.
  size_t from = i + 1, end = from;
  while (end < t.size() && !endsClause(t[end])) ++end;
  if (from == end) return -1;
  std::string const probe = "SELECT " + text.substr(t[ref].begin, t[k].end - t[ref].begin) + " FROM " +
                            text.substr(t[from].begin, t[end - 1].end - t[from].begin);
  sqlite3_stmt* p = nullptr;
  if (sqlite3_prepare_v2(db, probe.c_str(), -1, &p, nullptr) != SQLITE_OK || p == nullptr) {
    sqlite3_finalize(p);
    return -1;
  }
  ColumnType const ct = parseDeclaredType(sqlite3_column_decltype(p, 0));
  sqlite3_finalize(p);
  return ct.kind == kNumber ? ct.decimals : -1;
}

}  // namespace qengine
