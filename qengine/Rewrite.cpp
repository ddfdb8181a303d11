// The query text cut into steps, its string literals rewritten.
#include "Rewrite.h"

#include <cstdint>

namespace qengine {

namespace {

// Characters as the text's keywords, names and numbers use them (ASCII,
// whatever the process's locale).
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
char toUpper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAlnum(char c) { return isAlpha(c) || isDigit(c); }
// A character that may begin a literal, a quoted name, a comment or the
// end of a statement.
bool special(char c) { return c == '"' || c == '\'' || c == '[' || c == '`' || c == '-' || c == '/' || c == ';'; }

// A word of a statement and where it starts.
struct Word {
  size_t at = 0;
  std::string text;
};

// The words of a statement's text outside comments, literals kept whole
// (at most `max`): enough to tell a DATABASE statement and to find its
// name, and to read an output clause.
std::vector<Word> words(std::string const& s, size_t max = SIZE_MAX) {
  std::vector<Word> out;
  size_t i = 0;
  while (i < s.size() && out.size() < max) {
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
      out.push_back(Word{b, s.substr(b, i - b)});
    }
  }
  return out;
}

// True when `upper` (in capitals) stands anywhere in `s`, in any case.
bool mentions(std::string const& s, char const* upper) {
  size_t const n = std::char_traits<char>::length(upper);
  for (size_t i = 0; i + n <= s.size(); ++i) {
    size_t k = 0;
    while (k < n && toUpper(s[i + k]) == upper[k]) ++k;
    if (k == n) return true;
  }
  return false;
}

bool sameWord(std::string const& a, char const* b) {
  size_t n = 0;
  for (; b[n] != '\0'; ++n)
    if (n >= a.size() || toUpper(a[n]) != b[n]) return false;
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
Step::Kind transactionKind(std::vector<Word> const& w) {
  if (w.size() > 2 || (w.size() == 2 && !sameWord(w[1].text, "WORK") && !sameWord(w[1].text, "TRANSACTION")))
    return Step::kSql;
  if (sameWord(w[0].text, "BEGIN")) return Step::kBegin;
  if (sameWord(w[0].text, "COMMIT")) return Step::kCommit;
  if (sameWord(w[0].text, "ROLLBACK")) return Step::kRollback;
  return Step::kSql;
}

bool isText(std::string const& w) { return w.size() >= 2 && w.front() == '\'' && w.back() == '\''; }

// A count of at most six digits.
bool isCount(std::string const& w, int32_t& n) {
  if (w.empty() || w.size() > 6) return false;
  for (char c : w)
    if (!isDigit(c)) return false;
  n = int32_t(std::stol(w));
  return true;
}

// Reads the output clause in w[i..] (after the word OUTPUT) to its end;
// false with `error` set when it is not well formed.
bool outputClause(std::vector<Word> const& w, size_t i, Output& o, std::string& error) {
  auto word = [&](char const* k) { return i < w.size() && sameWord(w[i].text, k); };
  auto text = [&](std::string& into, char const* what) {
    if (i >= w.size() || !isText(w[i].text)) {
      error = std::string("the output clause needs ") + what + " in double quotes";
      return false;
    }
    into = unquote(w[i++].text);
    return true;
  };
  if (word("STREAM")) {
    o.type = 1, ++i;
  } else if (word("REPORT")) {
    o.type = 2, ++i;
    if (!text(o.name, "the report's name")) return false;
  } else if (word("DELIMITED") || word("REMOTE")) {
    o.type = word("DELIMITED") ? 5 : 4, ++i;
    if (word("BY")) {
      ++i;
      if (!text(o.delimiter, "the delimiter")) return false;
    }
  } else if (word("GRAPH")) {
    o.type = 3, ++i;
    if (i < w.size() && isCount(w[i].text, o.graphType)) ++i;
    if (word("HORIZONTAL") || word("VERTICAL")) o.graphDirection = word("VERTICAL"), ++i;
    if (word("WIDTH")) {
      ++i;
      if (i >= w.size() || !isCount(w[i].text, o.graphWidth)) {
        error = "the output clause: WIDTH needs a count";
        return false;
      }
      ++i;
    }
    if (word("LENGTH")) {
      ++i;
      if (i >= w.size() || !isCount(w[i].text, o.graphLength)) {
        error = "the output clause: LENGTH needs a count";
        return false;
      }
      ++i;
    }
  } else {
    error = "the output clause names STREAM, REPORT, DELIMITED, REMOTE or GRAPH";
    return false;
  }
  if (word("TO")) {
    ++i;
    if (word("FILE")) {
      o.dest = 0, ++i;
      if (!text(o.destName, "the file's name")) return false;
    } else if (word("PRINTER")) {
      o.dest = 2, ++i;
    } else if (word("SCREEN")) {
      o.dest = 3, ++i;
    } else {
      error = "the output clause sends TO FILE \"name\", PRINTER or SCREEN";
      return false;
    }
  }
  if (i < w.size()) {
    error = "the output clause ends the statement: " + w[i].text + " after it";
    return false;
  }
  return true;
}

// The output clause of a statement: takes it off `stmt` into `o`. False
// with `error` set when one begins but is not well formed.
bool takeOutput(std::string& stmt, std::vector<Word> const& w, Output& o, std::string& error) {
  static char const* const kKinds[] = {"STREAM", "REPORT", "DELIMITED", "REMOTE", "GRAPH"};
  for (size_t i = 1; i + 1 < w.size(); ++i) {
    if (!sameWord(w[i].text, "OUTPUT")) continue;
    bool kind = false;
    for (char const* k : kKinds) kind = kind || sameWord(w[i + 1].text, k);
    if (!kind) continue;
    if (!outputClause(w, i + 1, o, error)) return false;
    size_t end = w[i].at;
    while (end > 0 && isSpace(stmt[end - 1])) --end;
    stmt = stmt.substr(0, end) + ";";
    return true;
  }
  return true;
}

// Adds the statement gathered so far (when it holds anything but blanks
// and comments); false when it is a DATABASE statement without one name
// or its output clause is not well formed.
bool finish(std::string& stmt, std::vector<Step>& out, std::string& error) {
  // Three words tell a DATABASE or transaction statement; every word is
  // read only when the text holds the word OUTPUT somewhere.
  std::vector<Word> w = words(stmt, mentions(stmt, "OUTPUT") ? SIZE_MAX : 3);
  if (!w.empty()) {
    if (sameWord(w[0].text, "DATABASE")) {
      if (w.size() != 2 || unquote(w[1].text).empty()) {
        error = "DATABASE names one schema: DATABASE name;";
        return false;
      }
      out.push_back(Step{Step::kDatabase, unquote(w[1].text), Output()});
    } else if (Step::Kind k = transactionKind(w); k != Step::kSql) {
      out.push_back(Step{k, stmt, Output()});
    } else {
      Step s{Step::kSql, std::move(stmt), Output()};
      if (!takeOutput(s.text, w, s.output, error)) return false;
      out.push_back(std::move(s));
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
      // A run of ordinary characters.
      size_t e = i + 1;
      while (e < n && !special(text[e])) ++e;
      stmt.append(text.substr(i, e - i));
      i = e;
    }
  }
  return finish(stmt, out, error);
}

namespace {

// A reader of an INSERT's text, token by token.
struct ShapeReader {
  std::string const& s;
  size_t i = 0;

  void blanks() {
    while (i < s.size() && isSpace(s[i])) ++i;
  }
  // The keyword `upper` (in any case) as a whole word.
  bool keyword(char const* upper) {
    blanks();
    size_t k = 0;
    while (upper[k] != '\0') {
      if (i + k >= s.size() || toUpper(s[i + k]) != upper[k]) return false;
      ++k;
    }
    if (i + k < s.size() && (isAlnum(s[i + k]) || s[i + k] == '_')) return false;
    i += k;
    return true;
  }
  bool punct(char c) {
    blanks();
    if (i < s.size() && s[i] == c) {
      ++i;
      return true;
    }
    return false;
  }
  // A plain name, appended to `out`.
  bool name(std::string& out) {
    blanks();
    size_t b = i;
    if (i >= s.size() || !(isAlpha(s[i]) || s[i] == '_')) return false;
    while (i < s.size() && (isAlnum(s[i]) || s[i] == '_' || s[i] == '$')) ++i;
    out.append(s, b, i - b);
    return true;
  }
  // One value: its place in the shape appended to `out`, its constant to
  // `values`.
  bool value(std::string& out, std::vector<Literal>& values) {
    blanks();
    if (keyword("NULL")) {
      out += "NULL";
      return true;
    }
    if (i >= s.size()) return false;
    if (s[i] == '\'') {
      Literal l;
      l.kind = Literal::kText;
      for (++i;; ++i) {
        if (i >= s.size()) return false;
        if (s[i] == '\'') {
          if (i + 1 < s.size() && s[i + 1] == '\'') {
            l.text += '\'';
            ++i;
            continue;
          }
          ++i;
          break;
        }
        l.text += s[i];
      }
      values.push_back(std::move(l));
      out += '?';
      return true;
    }
    size_t b = i;
    bool negative = false;
    if (s[i] == '-' || s[i] == '+') {
      negative = s[i] == '-';
      ++i;
    }
    size_t const digits0 = i;
    while (i < s.size() && isDigit(s[i])) ++i;
    size_t const intDigits = i - digits0;
    bool real = false;
    size_t fracDigits = 0;
    if (i < s.size() && s[i] == '.') {
      real = true;
      ++i;
      size_t const f = i;
      while (i < s.size() && isDigit(s[i])) ++i;
      fracDigits = i - f;
    }
    if (intDigits + fracDigits == 0) return false;
    // An exponent, a hexadecimal number or a name run on: not a shape.
    if (i < s.size() && (isAlnum(s[i]) || s[i] == '_' || s[i] == '.')) return false;
    Literal l;
    if (real) {
      l.kind = Literal::kReal;
      l.text = s.substr(b, i - b);
      out += "CAST(? AS REAL)";
    } else {
      if (intDigits > 18) return false;
      int64_t v = 0;
      for (size_t k = digits0; k < digits0 + intDigits; ++k) v = v * 10 + (s[k] - '0');
      l.integer = negative ? -v : v;
      out += '?';
    }
    values.push_back(std::move(l));
    return true;
  }
};

}  // namespace

bool insertShape(std::string const& sql, std::string& shape, std::vector<Literal>& values) {
  shape.clear();
  values.clear();
  ShapeReader r{sql};
  if (!r.keyword("INSERT") || !r.keyword("INTO")) return false;
  shape = "INSERT INTO ";
  if (!r.name(shape)) return false;
  if (r.punct('.')) {
    shape += '.';
    if (!r.name(shape)) return false;
  }
  if (r.punct('(')) {
    shape += '(';
    do {
      if (shape.back() != '(') shape += ',';
      if (!r.name(shape)) return false;
    } while (r.punct(','));
    if (!r.punct(')')) return false;
    shape += ')';
  }
  if (!r.keyword("VALUES") || !r.punct('(')) return false;
  shape += " VALUES (";
  do {
    if (shape.back() != '(') shape += ',';
    if (!r.value(shape, values)) return false;
  } while (r.punct(','));
  if (!r.punct(')')) return false;
  shape += ')';
  r.punct(';');
  r.blanks();
  return r.i == sql.size();
}

}  // namespace qengine
