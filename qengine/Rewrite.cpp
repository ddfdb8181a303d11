// The query text cut into steps, its string literals rewritten.
#include "Rewrite.h"

#include <cctype>

namespace qengine {

namespace {

bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The words of a statement's text outside comments, literals kept whole:
// enough to tell a DATABASE statement and to find its name.
std::vector<std::string> words(std::string const& s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (isSpace(c) || c == ';') {
      ++i;
    } else if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
      while (i < s.size() && s[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      size_t e = s.find("*/", i + 2);
      i = e == std::string::npos ? s.size() : e + 2;
    } else {
      size_t b = i;
      char close = c == '\'' ? '\'' : c == '[' ? ']' : c == '`' ? '`' : 0;
      if (close != 0) {
        ++i;
        while (i < s.size()) {
          if (s[i] == close) {
            // A doubled quote stays inside the literal.
            if (close != ']' && i + 1 < s.size() && s[i + 1] == close) {
              i += 2;
              continue;
            }
            ++i;
            break;
          }
          ++i;
        }
      } else {
        while (i < s.size() && !isSpace(s[i]) && s[i] != ';' && s[i] != '\'' && s[i] != '[' && s[i] != '`' &&
               !(s[i] == '-' && i + 1 < s.size() && s[i + 1] == '-') &&
               !(s[i] == '/' && i + 1 < s.size() && s[i + 1] == '*'))
          ++i;
      }
      out.push_back(s.substr(b, i - b));
    }
  }
  return out;
}

bool sameWord(std::string const& a, char const* b) {
  size_t n = 0;
  for (; b[n] != '\0'; ++n)
    if (n >= a.size() || std::toupper(static_cast<unsigned char>(a[n])) != b[n]) return false;
  return n == a.size();
}

// A quoted name without its quotes (a doubled quote inside becomes one).
std::string unquote(std::string const& w) {
  if (w.size() < 2) return w;
  char open = w.front();
  char close = open == '[' ? ']' : open;
  if ((open != '\'' && open != '[' && open != '`') || w.back() != close) return w;
  std::string out;
  for (size_t i = 1; i + 1 < w.size(); ++i) {
    out += w[i];
    if (close != ']' && w[i] == close && i + 2 < w.size() && w[i + 1] == close) ++i;
  }
  return out;
}

// BEGIN, COMMIT and ROLLBACK, each alone or with WORK (or TRANSACTION);
// kSql for any other statement.
Step::Kind transactionKind(std::vector<std::string> const& w) {
  if (w.size() > 2 || (w.size() == 2 && !sameWord(w[1], "WORK") && !sameWord(w[1], "TRANSACTION"))) return Step::kSql;
  if (sameWord(w[0], "BEGIN")) return Step::kBegin;
  if (sameWord(w[0], "COMMIT")) return Step::kCommit;
  if (sameWord(w[0], "ROLLBACK")) return Step::kRollback;
  return Step::kSql;
}

// Adds the statement gathered so far (when it holds anything but blanks
// and comments); false when it is a DATABASE statement without one name.
bool finish(std::string& stmt, std::vector<Step>& out, std::string& error) {
  std::vector<std::string> w = words(stmt);
  if (!w.empty()) {
    if (sameWord(w[0], "DATABASE")) {
      if (w.size() != 2 || unquote(w[1]).empty()) {
        error = "DATABASE names one schema: DATABASE name;";
        return false;
      }
      out.push_back(Step{Step::kDatabase, unquote(w[1])});
    } else if (Step::Kind k = transactionKind(w); k != Step::kSql) {
      out.push_back(Step{k, stmt});
    } else {
      out.push_back(Step{Step::kSql, stmt});
    }
  }
  stmt.clear();
  return true;
}

}  // namespace

bool splitSteps(std::string_view text, std::vector<Step>& out, std::string& error) {
  out.clear();
  error.clear();
  std::string stmt;
  size_t i = 0;
  size_t const n = text.size();
  while (i < n) {
    char c = text[i];
    if (c == '"') {
      // A string literal of the tool: '...' for the evaluator.
      stmt += '\'';
      ++i;
      bool closed = false;
      while (i < n) {
        char d = text[i];
        if (d == '"') {
          if (i + 1 < n && text[i + 1] == '"') {
            stmt += '"';
            i += 2;
            continue;
          }
          ++i;
          closed = true;
          break;
        }
        if (d == '\'') stmt += '\'';
        stmt += d;
        ++i;
      }
      if (!closed) {
        error = "unclosed string";
        return false;
      }
      stmt += '\'';
    } else if (c == '\'' || c == '[' || c == '`') {
      char close = c == '[' ? ']' : c;
      size_t b = i++;
      bool closed = false;
      while (i < n) {
        if (text[i] == close) {
          if (close != ']' && i + 1 < n && text[i + 1] == close) {
            i += 2;
            continue;
          }
          ++i;
          closed = true;
          break;
        }
        ++i;
      }
      if (!closed) {
        error = c == '\'' ? "unclosed string" : "unclosed quoted name";
        return false;
      }
      stmt.append(text.substr(b, i - b));
    } else if (c == '-' && i + 1 < n && text[i + 1] == '-') {
      size_t e = text.find('\n', i);
      if (e == std::string_view::npos) e = n;
      stmt.append(text.substr(i, e - i));
      i = e;
    } else if (c == '/' && i + 1 < n && text[i + 1] == '*') {
      size_t e = text.find("*/", i + 2);
      if (e == std::string_view::npos) {
        error = "unclosed comment";
        return false;
      }
      stmt.append(text.substr(i, e + 2 - i));
      i = e + 2;
    } else if (c == ';') {
      stmt += ';';
      ++i;
      if (!finish(stmt, out, error)) return false;
    } else {
      stmt += c;
      ++i;
    }
  }
  return finish(stmt, out, error);
}

}  // namespace qengine
