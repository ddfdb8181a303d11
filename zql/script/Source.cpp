// The script scanner (see Source.h).
#include "Source.h"

#include "Msgs.h"
#include "MacTable.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <deque>
#include <strings.h>

namespace {

// A deque, so adding a text never moves the ones kept before: every pointer keepToken returned
// stays valid until releaseTokens clears the store.
std::deque<std::string>& tokenStore() {
  static std::deque<std::string> store;
  return store;
}

// A word longer than this is neither looked up as a macro nor as a keyword: identAhead gives 0 and
// the word is scanned as part of a standard statement.
constexpr size_t kMaxIdent = 13;
// A macro expanded this often at one place is left as a word there.
constexpr int kMaxRepeats = 64;

bool isBlank(int c) { return c == ' ' || c == '\t' || c == '\n'; }

struct Keyword {
  char const* text;
  int token;
};
// Sorted by text; searched case-insensitively.
Keyword const kKeywords[] = {{"AS", scripttok::As},     {"DEFINE", scripttok::Define}, {"EXIT", scripttok::Exit},
                             {"FORM", scripttok::Form}, {"SET", scripttok::Set},       {"UNSET", scripttok::UnSet}};

// Case-insensitive linear search: "define" gives the DEFINE token; any other word gives -1.
int keyword(std::string const& word) {
  for (Keyword const& k : kKeywords)
    if (strcasecmp(k.text, word.c_str()) == 0) return k.token;
  return -1;
}

// A quoted string's value as a double-quoted literal of the engine: every
// double quote inside is doubled, so the text stays one literal whatever it
// holds (a backslash is a character like any other).
std::string literal(std::string const& value) {
  // Example: the value a"b becomes "a""b".
  std::string out("\"");
  for (char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

// The index of the quote that closes the quoted string opening at `open`
// (a doubled quote inside stands for one), or npos when it is not closed.
size_t closingQuote(std::string const& text, size_t open) {
  // Example: for 'it''s' opening at 0, the quote at 3 is followed by another and both are passed,
  // so the quote at 6 is the one returned.
  char const q = text[open];
  for (size_t j = open + 1; j < text.size(); ++j) {
    if (text[j] != q) continue;
    if (j + 1 < text.size() && text[j + 1] == q) {
      ++j;
      continue;
    }
    return j;
  }
  return std::string::npos;
}

}  // namespace

char const* keepToken(std::string const& text) {
  tokenStore().push_back(text);
  return tokenStore().back().c_str();
}

void releaseTokens() { tokenStore().clear(); }

Source::Source(MacTable const* macros, String const& text) : macros_(macros) {
  std::string in = text.isNull() ? std::string() : std::string(toCharPtr(text), size_t(text.length()));
  // find gives npos when there is no NUL, and min then keeps the whole text.
  in.resize(std::min(in.size(), in.find('\0')));  // a NUL ends the text
  // A '$' directly before a quoted string: "String($" the characters ")".
  // The text is copied as the walk passes it, the conversions in place.
  std::string t;
  t.reserve(in.size());
  // Where each character of t stands in the text given: a conversion's
  // characters at the '$' that began it (its quote's characters at their
  // own places).
  std::vector<int32_t> from;
  from.reserve(in.size());
  auto note = [&](size_t n, size_t at, bool same) {
    for (size_t k = 0; k < n; ++k) from.push_back(int32_t(same ? at + k : at));
  };
  // Comments and quoted strings are copied whole, so a '$' before a quote inside them is never
  // converted.
  size_t i = 0;
  while (i < in.size()) {
    char c = in[i];
    size_t next = i + 1;
    if (in.compare(i, 2, "/*") == 0) {
      size_t end = in.find("*/", i + 2);
      if (end == std::string::npos) break;
      next = end + 2;
    } else if (in.compare(i, 2, "//") == 0) {
      size_t end = in.find('\n', i);
      if (end == std::string::npos) break;
      next = end + 1;
    } else if (c == '"' || c == '\'' || (c == '$' && i + 1 < in.size() && (in[i + 1] == '"' || in[i + 1] == '\''))) {
      size_t open = c == '$' ? i + 1 : i;
      size_t j = closingQuote(in, open);
      if (j == std::string::npos) break;  // unclosed: the conversion ends
      if (c == '$') {
        t += "String($";
        // Example: $"ab" at index 10 becomes String($ab): its first eight characters map to 10, a
        // and b to 12 and 13, and the closing parenthesis to 14, the closing quote.
        note(8, i, false);
        t.append(in, open + 1, j - open - 1);
        note(j - open - 1, open + 1, true);
        t += ")";
        note(1, j, false);
        i = j + 1;
        continue;
      }
      next = j + 1;
    }
    t.append(in, i, next - i);
    note(next - i, i, true);
    i = next;
  }
  // After a break, i stands at the unclosed comment or quote; the remainder is copied unchanged
  // with its own indices.
  i = std::min(i, in.size());
  note(in.size() - i, i, true);
  t.append(in, i, std::string::npos);
  // Reversed so that the next character to read is the last one, which get can pop cheaply; the
  // origins are reversed alike so both stay in step.
  rest_.assign(t.rbegin(), t.rend());
  restFrom_.assign(from.rbegin(), from.rend());
  end_ = int32_t(in.size());
}

Source::~Source() { releaseTokens(); }

char const* Source::keep(std::string const& s) { return keepToken(s); }

// Moves one character from rest_ to done_ with its origin; a newline records the index after it as
// a line start. The value is unsigned so bytes above 127 never collide with the -1 of the end.
int Source::get() {
  if (rest_.empty()) return -1;
  char c = rest_.back();
  rest_.pop_back();
  done_ += c;
  doneFrom_.push_back(restFrom_.back());
  restFrom_.pop_back();
  if (c == '\n') lineStarts_.push_back(done_.size());
  return static_cast<unsigned char>(c);
}

// Stops at the start of done_; a newline stepped back over takes its line start with it, so line()
// and column() stay right.
void Source::unget(int n) {
  for (int i = 0; i < n && !done_.empty(); ++i) {
    char c = done_.back();
    done_.pop_back();
    rest_ += c;
    restFrom_.push_back(doneFrom_.back());
    doneFrom_.pop_back();
    if (c == '\n') lineStarts_.pop_back();
  }
}

// Example: ahead(0) is the character the next get returns.
int Source::ahead(size_t k) const {
  return k < rest_.size() ? static_cast<unsigned char>(rest_[rest_.size() - 1 - k]) : -1;
}

// An empty key leaves the scanner's message empty, so the grammar's own message is the one
// reported; the state returns to searching for a statement.
int Source::fail(char const* key) {
  message_ = key[0] ? Msgs::error(String(key)) : String();
  state_ = 0;
  return lastToken_ = scripttok::Error;
}

bool Source::skip() {
  for (;;) {
    int c = get();
    if (c == -1) return true;
    if (isBlank(c)) continue;
    if (c == '/') {
      int d = get();
      if (d == '*') {
        int prev = 0;
        for (;;) {
          int e = get();
          if (e == -1) {
            fail("PARSER_1");
            return false;
          }
          if (prev == '*' && e == '/') break;
          prev = e;
        }
        continue;
      }
      if (d == '/') {
        int e;
        while ((e = get()) != -1 && e != '\n') {}
        continue;
      }
      // Puts back the '/' and the character after it; at the end only the '/' was read, since a
      // get at the end moves nothing.
      unget(d == -1 ? 1 : 2);
      return true;
    }
    unget(1);
    return true;
  }
}

int Source::findString(std::string& out, char& quote) {
  int c = get();
  if (c != '"' && c != '\'') {
    if (c != -1) unget(1);
    return 0;
  }
  quote = char(c);
  out.clear();
  // Counts every character taken, so that an unclosed string is stepped back over whole.
  int read = 1;
  for (;;) {
    int d = get();
    if (d == -1) {
      unget(read);
      return -1;
    }
    ++read;
    if (d == quote) {
      // A doubled quote is one quote of the text.
      if (ahead(0) == quote) {
        get();
        ++read;
      } else {
        return 1;
      }
    }
    out += char(d);
  }
}

size_t Source::identAhead() const {
  int c = ahead(0);
  // Example: in "FOO;" the word FOO gives 3; in "a.b" or "a*b" the character after the word is
  // none of the allowed ones, so 0.
  if (!(c != -1 && (std::isalpha(c) || c == '_'))) return 0;
  size_t end = 1;
  while ((c = ahead(end)) != -1 && (std::isalnum(c) || c == '_')) ++end;
  if (end > kMaxIdent) return 0;
  if (c != -1 && !isBlank(c) && std::strchr("();+,-=", c) == nullptr) return 0;
  return end;
}

bool Source::expand(size_t len, std::string const& body) {
  // The first bound counts every expansion of this scanner; the second is the size after the swap:
  // read plus unread text, less the name, plus the body.
  if (++totalExpansions_ > MacTable::kMaxExpansions ||
      done_.size() + rest_.size() - len + body.size() > MacTable::kMaxExpandedText) {
    message_ = expansionLimitText();
    state_ = 0;
    lastToken_ = scripttok::Error;
    return false;
  }
  // The body stands where the macro's name stood.
  int32_t const at = restFrom_.empty() ? end_ : restFrom_.back();
  rest_.resize(rest_.size() - len);
  rest_.append(body.rbegin(), body.rend());
  restFrom_.resize(restFrom_.size() - len);
  restFrom_.insert(restFrom_.end(), body.size(), at);
  return true;
}

void Source::expressionNext() {
  // Kept so that expression() can restore the state once the expression is read.
  savedState_ = state_;
  state_ = 3;
}

int Source::getToken(char const** text) {
  for (;;) {
    if (!skip()) return scripttok::Error;
    tokenLine_ = line();
    tokenFrom_ = restFrom_.empty() ? end_ : restFrom_.back();
    if (state_ == 3) return lastToken_ = expression(text);
    if (state_ == 2) return lastToken_ = standard(true, text);
    int c = get();
    if (c == -1) return lastToken_ = scripttok::End;
    switch (c) {
      case ';':
      // A semicolon or closing brace ends a statement; an opening brace makes the next call read
      // the braced standard statement whole.
      case '}': state_ = 0; return lastToken_ = c;
      case '(':
      case ')':
      case ',':
      case '=': return lastToken_ = c;
      case '{': state_ = 2; return lastToken_ = c;
      default: unget(1); break;
    }
    size_t len = identAhead();
    if (len != 0) {
      std::string word(rest_.rbegin(), rest_.rbegin() + long(len));
      String body;
      // The name after DEFINE is the macro being defined, never expanded.
      bool defining = state_ == 1 && lastToken_ == scripttok::Define;
      if (!defining && macros_ != nullptr && macros_->get(String(word.c_str()), body) == 0) {
        // Counts expansions in a row at the same read position: a macro whose text begins with its
        // own name expands there again and again, and past 64 the name is read as a plain word
        // instead.
        expansions_ = expandedAt_ == done_.size() ? expansions_ + 1 : 1;
        expandedAt_ = done_.size();
        if (expansions_ <= kMaxRepeats) {
          // The macro's text takes the word's place and is scanned there.
          if (!expand(len, body.isNull() ? std::string() : std::string(toCharPtr(body)))) return scripttok::Error;
          // The loop begins again so that the expanded text is scanned from the same place and
          // state.
          continue;
        }
      }
      // Inside a script statement every word is an identifier, keywords included, except AS in any
      // case.
      if (state_ == 1) {
        for (size_t i = 0; i < len; ++i) get();
        if (strcasecmp(word.c_str(), "as") == 0) return lastToken_ = scripttok::As;
        *text = keep(word);
        return lastToken_ = scripttok::Ident;
      }
      int kw = keyword(word);
      // Outside a statement a keyword other than AS starts a script statement; any other word
      // begins a standard statement read up to its semicolon.
      if (kw >= 0 && kw != scripttok::As) {
        for (size_t i = 0; i < len; ++i) get();
        state_ = 1;
        return lastToken_ = kw;
      }
      return lastToken_ = standard(false, text);
    }
    // Inside a script statement the only other thing allowed is a quoted string; any other
    // character is consumed and the scan fails with no message of its own.
    if (state_ == 1) {
      std::string s;
      char q;
      int r = findString(s, q);
      if (r == 1) {
        *text = keep(s);
        return lastToken_ = scripttok::Str;
      }
      if (r == -1) return fail("PARSER_8");
      get();
      return fail("");
    }
    return lastToken_ = standard(false, text);
  }
}

bool Source::startOf(char const* token, int32_t& line, int32_t& column) const {
  // Looked up by the text's address, not its contents: only a pointer getToken gave finds its
  // entry.
  auto it = starts_.find(token);
  if (it == starts_.end()) return false;
  line = it->second.first;
  column = it->second.second;
  return true;
}

int Source::standard(bool braced, char const** text) {
  std::string out;
  int depth = 0;
  bool any = false;
  // The column of the next character to be read, counted from 1.
  std::pair<int32_t, int32_t> const start(line(), column() + 1);
  for (;;) {
    int c = get();
    if (c == -1) {
      // Only blanks were left, so the script ends rather than failing.
      if (!any) return scripttok::End;
      return fail(braced ? "PARSER_2" : "PARSER_3");
    }
    if (c == '"' || c == '\'') {
      unget(1);
      std::string s;
      char q;
      if (findString(s, q) == -1) return fail("PARSER_8");
      // The string is written again as a double-quoted engine literal: 'it''s' becomes "it's".
      out += literal(s);
      any = true;
      continue;
    }
    if (c == '/') {
      int d = get();
      if (d == '*') {
        // Blanks in the comment's place, its line ends kept: the engine's
        // line and column of an error stay those of the script.
        int prev = 0;
        // Two blanks for the opening characters; the loop then puts a blank for every character of
        // the comment, its closing ones included, and keeps its newlines.
        out += "  ";
        for (;;) {
          int e = get();
          if (e == -1) return fail("PARSER_1");
          out += e == '\n' ? '\n' : ' ';
          if (prev == '*' && e == '/') break;
          prev = e;
        }
        continue;
      }
      if (d == '/') {
        int e;
        while ((e = get()) != -1 && e != '\n') {}
        // A line comment leaves only its newline, so the lines after it keep their numbers.
        out += '\n';
        continue;
      }
      // The character after the '/' is put back; the '/' itself is added below.
      if (d != -1) unget(1);
    }
    if (braced) {
      if (c == '{') ++depth;
      if (c == '}') {
        if (depth == 0) {
          // The closing brace is left unread, so that the next getToken returns it as its own
          // token.
          unget(1);
          state_ = 0;
          *text = keep(out);
          starts_[*text] = start;
          return scripttok::Statement;
        }
        --depth;
      }
    } else if (c == ';') {
      out += ';';
      *text = keep(out);
      starts_[*text] = start;
      return scripttok::Statement;
    }
    if (!isBlank(c)) any = true;
    out += char(c);
  }
}

// Reads up to the first closing parenthesis, comma or semicolon outside parentheses and quotes,
// and leaves that character unread for the grammar. Example: f(a, b), c gives f(a, b).
int Source::expression(char const** text) {
  std::string out;
  int depth = 0;
  bool inQuote = false;
  char quote = 0;
  int prev = 0;
  for (;;) {
    int c = get();
    if (c == -1) break;
    if (inQuote) {
      // A quote right after a backslash does not close the quoted part.
      if (c == quote && prev != '\\') inQuote = false;
    } else if (c == '"' || c == '\'') {
      inQuote = true;
      quote = char(c);
    } else if (c == '(') {
      ++depth;
    } else if (depth == 0 && (c == ')' || c == ',' || c == ';')) {
      unget(1);
      break;
    } else if (c == ')') {
      --depth;
    }
    out += char(c);
    prev = c;
  }
  // The state from before expressionNext returns whatever the expression held.
  state_ = savedState_;
  while (!out.empty() && isBlank(out.back())) out.pop_back();
  // Blanks before the expression were skipped by getToken and trailing ones are trimmed here, so
  // only blanks make an empty expression, which fails.
  if (out.empty()) return fail("PARSER_4");
  *text = keep(out);
  return scripttok::Expression;
}
