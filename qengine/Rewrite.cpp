// The query text cut into steps, its string literals rewritten.
#include "Rewrite.h"

#include <algorithm>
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
// and comments), whose characters began at `begin` of the text; false when
// it is a DATABASE statement without one name or its output clause is not
// well formed.
bool finish(std::string& stmt, size_t begin, std::vector<Step>& out, std::string& error) {
  // Three words tell a DATABASE or transaction statement; every word is
  // read only when the text holds the word OUTPUT somewhere.
  std::vector<Word> w = words(stmt, mentions(stmt, "OUTPUT") ? SIZE_MAX : 3);
  if (!w.empty()) {
    if (sameWord(w[0].text, "DATABASE")) {
      if (w.size() != 2 || unquote(w[1].text).empty()) {
        error = "DATABASE names one schema: DATABASE name;";
        return false;
      }
      out.push_back(Step{Step::kDatabase, unquote(w[1].text), Output(), begin});
    } else if (Step::Kind k = transactionKind(w); k != Step::kSql) {
      out.push_back(Step{k, stmt, Output(), begin});
    } else {
      Step s{Step::kSql, std::move(stmt), Output(), begin};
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
  size_t i = 0, begin = 0;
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
      if (!finish(stmt, begin, out, error)) return false;
      begin = i;
    } else {
      // A run of ordinary characters.
      size_t e = i + 1;
      while (e < n && !special(text[e])) ++e;
      stmt.append(text.substr(i, e - i));
      i = e;
    }
  }
  return finish(stmt, begin, out, error);
}

std::string positionOf(std::string_view text, Step const& step, size_t at) {
  // The step's text again as splitSteps rewrote it, unit by unit: one
  // character, or inside a double-quoted literal "" written as one and '
  // as two; up to the unit that writes character `at` of the SQL.
  enum { kPlain, kDouble, kSingle, kBracket, kBack, kLine, kBlock } st = kPlain;
  size_t const n = text.size();
  size_t i = std::min(step.begin, n), out = 0;
  while (i < n) {
    char const c = text[i], next = i + 1 < n ? text[i + 1] : '\0';
    size_t in = 1, written = 1;
    switch (st) {
      case kPlain:
        if (c == '"') st = kDouble;
        if (c == '\'') st = kSingle;
        if (c == '[') st = kBracket;
        if (c == '`') st = kBack;
        if (c == '-' && next == '-') st = kLine, in = written = 2;
        if (c == '/' && next == '*') st = kBlock, in = written = 2;
        break;
      case kDouble:
        if (c == '"' && next == '"')
          in = 2;
        else if (c == '"')
          st = kPlain;
        else if (c == '\'')
          written = 2;
        break;
      case kSingle:
      case kBack:
        if (c == (st == kSingle ? '\'' : '`')) {
          if (next == c)
            in = written = 2;
          else
            st = kPlain;
        }
        break;
      case kBracket:
        if (c == ']') st = kPlain;
        break;
      case kLine:
        if (c == '\n') st = kPlain;
        break;
      case kBlock:
        if (c == '*' && next == '/') st = kPlain, in = written = 2;
        break;
    }
    if (out + written > at) break;
    i += in;
    out += written;
  }
  size_t line = 1, lineStart = 0;
  for (size_t k = 0; k < i; ++k)
    if (text[k] == '\n') ++line, lineStart = k + 1;
  return "line " + std::to_string(line) + ", column " + std::to_string(i - lineStart + 1);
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

namespace {

// The tokens of an SQL text: a word (letters, digits, '_', '$' and the
// bytes of other characters), a quoted name or literal with its quotes, or
// one other character; blanks and comments are skipped. Empty at the end.
struct SqlTokens {
  std::string const& s;
  size_t i = 0;

  std::string next() {
    for (;;) {
      while (i < s.size() && isSpace(s[i])) ++i;
      if (s.compare(i, 2, "--") == 0) {
        size_t e = s.find('\n', i);
        i = e == std::string::npos ? s.size() : e + 1;
      } else if (s.compare(i, 2, "/*") == 0) {
        size_t e = s.find("*/", i + 2);
        i = e == std::string::npos ? s.size() : e + 2;
      } else {
        break;
      }
    }
    if (i >= s.size()) return std::string();
    size_t const b = i;
    char const c = s[i];
    char const close = c == '\'' ? '\'' : c == '"' ? '"' : c == '`' ? '`' : c == '[' ? ']' : 0;
    if (close != 0) {
      for (++i; i < s.size(); ++i) {
        if (s[i] != close) continue;
        if (close != ']' && i + 1 < s.size() && s[i + 1] == close) {
          ++i;
          continue;
        }
        ++i;
        break;
      }
    } else if (isAlnum(c) || c == '_' || c == '$' || static_cast<unsigned char>(c) >= 0x80) {
      while (i < s.size() && (isAlnum(s[i]) || s[i] == '_' || s[i] == '$' || static_cast<unsigned char>(s[i]) >= 0x80))
        ++i;
    } else {
      ++i;
    }
    return s.substr(b, i - b);
  }
};

// A name as the evaluator compares it: without its quotes, in lower case.
std::string nameOf(std::string const& token) {
  std::string n = token;
  if (n.size() >= 2 && (n.front() == '"' || n.front() == '\'' || n.front() == '`' || n.front() == '[')) {
    char const close = n.front() == '[' ? ']' : n.front();
    std::string out;
    for (size_t k = 1; k + 1 < n.size(); ++k) {
      out += n[k];
      if (close != ']' && n[k] == close && k + 2 < n.size() && n[k + 1] == close) ++k;
    }
    n = out;
  }
  for (char& c : n)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return n;
}

}  // namespace

bool insertColumns(std::string const& sql, std::vector<std::string>& named) {
  named.clear();
  SqlTokens t{sql};
  std::string w = t.next();
  if (sameWord(w, "WITH")) {
    // The common table expressions before the INSERT.
    int depth = 0;
    for (;;) {
      w = t.next();
      if (w.empty()) return false;
      if (w == "(") ++depth;
      if (w == ")") --depth;
      if (depth == 0 && (sameWord(w, "INSERT") || sameWord(w, "REPLACE"))) break;
    }
  }
  if (sameWord(w, "INSERT")) {
    w = t.next();
    if (sameWord(w, "OR")) {
      t.next();
      w = t.next();
    }
  } else if (sameWord(w, "REPLACE")) {
    w = t.next();
  } else {
    return false;
  }
  if (!sameWord(w, "INTO") || t.next().empty()) return false;
  w = t.next();
  if (w == ".") {
    t.next();
    w = t.next();
  }
  if (sameWord(w, "AS")) {
    t.next();
    w = t.next();
  }
  if (sameWord(w, "DEFAULT")) return true;
  if (w != "(") return false;
  for (w = t.next(); !w.empty() && w != ")"; w = t.next())
    if (w != ",") named.push_back(nameOf(w));
  return true;
}

bool mergesColumns(std::string const& sql) {
  SqlTokens t{sql};
  for (std::string w = t.next(); !w.empty(); w = t.next())
    if (sameWord(w, "UNION") || sameWord(w, "INTERSECT") || sameWord(w, "EXCEPT") || sameWord(w, "NATURAL") ||
        sameWord(w, "USING"))
      return true;
  return false;
}

std::string refusedStatement(std::string const& sql) {
  SqlTokens t{sql};
  std::string const w = t.next(), second = t.next();
  auto is = [&](char const* k) { return sameWord(w, k); };
  if (is("PRAGMA")) return "PRAGMA is not served: the engine's settings are those of the connection";
  if (is("ATTACH") || is("DETACH"))
    return "ATTACH and DETACH are not served: a schema is reached by its name (DATABASE name; or name.table)";
  // BEGIN, COMMIT and ROLLBACK with WORK or TRANSACTION alone are steps of
  // their own and never come here.
  if (is("SAVEPOINT") || is("RELEASE") || is("ROLLBACK"))
    return "SAVEPOINT, RELEASE and ROLLBACK TO are not served: a transaction is BEGIN WORK, then COMMIT WORK or "
           "ROLLBACK WORK";
  if (is("BEGIN") || is("COMMIT") || is("END"))
    return w + (second.empty() || second == ";" ? "" : " " + second) +
           " is not served: a transaction is BEGIN WORK, then COMMIT WORK or ROLLBACK WORK, each a statement of its "
           "own";
  if (is("CREATE") || is("DROP") || is("ALTER"))
    return "definitions (CREATE, DROP, ALTER) are not served: the engine reads and changes the rows of the schemas' "
           "tables";
  if (is("REINDEX") || is("ANALYZE") || is("VACUUM")) {
    std::string word = w;
    for (char& c : word)
      if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return word + " is not served: the database keeps its own indexes";
  }
  return std::string();
}

}  // namespace qengine
