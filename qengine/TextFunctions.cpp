// TextFunctions: the evaluator's text functions taking one byte as one
// character (see TextFunctions.h).
#include "TextFunctions.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace qengine {

namespace {

// The bytes of an argument: a blob as it is, anything else as its text (up
// to its NUL, as the evaluator's text ends there). Null for NULL.
bool bytesOf(sqlite3_value* v, std::string_view& out) {
  if (sqlite3_value_type(v) == SQLITE_NULL) return false;
  if (sqlite3_value_type(v) == SQLITE_BLOB) {
    auto const* p = static_cast<char const*>(sqlite3_value_blob(v));
    out = std::string_view(p ? p : "", size_t(sqlite3_value_bytes(v)));
    return true;
  }
  auto const* t = reinterpret_cast<char const*>(sqlite3_value_text(v));
  if (t == nullptr) return false;
  out = std::string_view(t, std::strlen(t));
  return true;
}

void lengthOf(sqlite3_context* ctx, int, sqlite3_value** argv) {
  std::string_view s;
  if (bytesOf(argv[0], s)) sqlite3_result_int64(ctx, int64_t(s.size()));
}

// substr(X, Y [, Z]): the part of X from position Y (1 the first, negative
// counted from the end, 0 before the first) of Z characters (negative: the
// ones before Y; none given: to the end).
void substrOf(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[1]) == SQLITE_NULL || (argc == 3 && sqlite3_value_type(argv[2]) == SQLITE_NULL)) return;
  std::string_view s;
  if (!bytesOf(argv[0], s)) return;
  int64_t const len = int64_t(s.size());
  int64_t p1 = sqlite3_value_int64(argv[1]);
  // Without a length: as long as a text may be.
  int64_t p2 = sqlite3_limit(sqlite3_context_db_handle(ctx), SQLITE_LIMIT_LENGTH, -1);
  bool negP2 = false;
  if (argc == 3) {
    p2 = sqlite3_value_int64(argv[2]);
    if (p2 < 0) {
      // The lowest integer has no opposite; no text is that long.
      p2 = p2 == INT64_MIN ? INT64_MAX : -p2;
      negP2 = true;
    }
  }
  if (p1 < 0) {
    p1 += len;
    if (p1 < 0) {
      p2 = p2 + p1 < 0 ? 0 : p2 + p1;
      p1 = 0;
    }
  } else if (p1 > 0) {
    --p1;
  } else if (p2 > 0) {
    --p2;
  }
  if (negP2) {
    p1 -= p2;
    if (p1 < 0) {
      p2 += p1;
      p1 = 0;
    }
  }
  if (p1 > len) p1 = len;
  if (p2 > len - p1) p2 = len - p1;
  if (p2 < 0) p2 = 0;
  std::string_view part = s.substr(size_t(p1), size_t(p2));
  if (sqlite3_value_type(argv[0]) == SQLITE_BLOB)
    sqlite3_result_blob64(ctx, part.data(), sqlite3_uint64(part.size()), SQLITE_TRANSIENT);
  else
    sqlite3_result_text64(ctx, part.data(), sqlite3_uint64(part.size()), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// instr(X, Y): the position of the first Y in X (1 the first character), 0
// when there is none.
void instrOf(sqlite3_context* ctx, int, sqlite3_value** argv) {
  std::string_view hay, needle;
  if (!bytesOf(argv[0], hay) || !bytesOf(argv[1], needle)) return;
  size_t const at = hay.find(needle);
  sqlite3_result_int64(ctx, at == std::string_view::npos ? 0 : int64_t(at) + 1);
}

// ---- LIKE and GLOB ----------------------------------------------------------------------------

// The wildcards of one kind of pattern; a wildcard of 0 is not one (LIKE's
// escape character may take the place of '%' or '_').
struct Wildcards {
  int all;      // any run of characters
  int one;      // any one character
  int set;      // opens a class [...] (GLOB), 0 for LIKE
  bool noCase;  // ASCII letters match either case
};

Wildcards const kLike{'%', '_', 0, true};
Wildcards const kGlob{'*', '?', '[', false};

// A match; kNoWildcard: no match, nor for any later start of the text (a
// '%' or '*' that found nothing ends the search at once).
enum class Match { kYes, kNo, kNoWildcard };

// Case of the ASCII letters only: the letters above 127 keep theirs.
int foldAscii(int c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }
int otherCaseAscii(int c) {
  if (c >= 'a' && c <= 'z') return c - ('a' - 'A');
  return foldAscii(c);
}

// Matches NUL-terminated `p` against NUL-terminated `s`, byte by byte.
// `other` is LIKE's escape character (0: none) or GLOB's '['.
Match compare(uint8_t const* p, uint8_t const* s, Wildcards const& w, int other) {
  uint8_t const* escaped = nullptr;  // just past the last escaped pattern byte
  int c;
  while ((c = *p++) != 0) {
    if (c == w.all) {
      // A run of wildcards: each one-character wildcard takes a byte.
      while ((c = *p++) == w.all || (c == w.one && w.one != 0))
        if (c == w.one && *s++ == 0) return Match::kNoWildcard;
      if (c == 0) return Match::kYes;
      if (c == other) {
        if (w.set == 0) {
          c = *p++;
          if (c == 0) return Match::kNoWildcard;
        } else {
          // A class right after the wildcard: try it at every byte.
          for (; *s != 0; ++s) {
            Match const m = compare(p - 1, s, w, other);
            if (m != Match::kNo) return m;
          }
          return Match::kNoWildcard;
        }
      }
      // The rest of the pattern from each place of its first byte on.
      int const alt = w.noCase ? otherCaseAscii(c) : c;
      while (*s != 0) {
        int const c2 = *s++;
        if (c2 != c && c2 != alt) continue;
        Match const m = compare(p, s, w, other);
        if (m != Match::kNo) return m;
      }
      return Match::kNoWildcard;
    }
    if (c == other) {
      if (w.set == 0) {
        c = *p++;
        if (c == 0) return Match::kNo;
        escaped = p;
      } else {
        // [abc], [a-z], [^...]; a ']' first is one of the class.
        int const b = *s++;
        if (b == 0) return Match::kNo;
        bool seen = false, invert = false;
        int prior = 0;
        int c2 = *p++;
        if (c2 == '^') {
          invert = true;
          c2 = *p++;
        }
        if (c2 == ']') {
          seen = b == ']';
          c2 = *p++;
        }
        while (c2 != 0 && c2 != ']') {
          if (c2 == '-' && p[0] != ']' && p[0] != 0 && prior > 0) {
            c2 = *p++;
            if (b >= prior && b <= c2) seen = true;
            prior = 0;
          } else {
            if (b == c2) seen = true;
            prior = c2;
          }
          c2 = *p++;
        }
        if (c2 == 0 || seen == invert) return Match::kNo;
        continue;
      }
    }
    int const c2 = *s++;
    if (c == c2) continue;
    if (w.noCase && foldAscii(c) == foldAscii(c2)) continue;
    if (c == w.one && p != escaped && c2 != 0) continue;
    return Match::kNo;
  }
  return *s == 0 ? Match::kYes : Match::kNo;
}

// like(P, T [, E]) and glob(P, T): T LIKE P [ESCAPE E], T GLOB P, with the
// evaluator's limits and errors.
void likeOf(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  Wildcards w = *static_cast<Wildcards const*>(sqlite3_user_data(ctx));
  // Blobs match nothing, as the evaluator's own functions have it.
  if (sqlite3_value_type(argv[0]) == SQLITE_BLOB || sqlite3_value_type(argv[1]) == SQLITE_BLOB) {
    sqlite3_result_int(ctx, 0);
    return;
  }
  if (sqlite3_value_bytes(argv[0]) >
      sqlite3_limit(sqlite3_context_db_handle(ctx), SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1)) {
    sqlite3_result_error(ctx, "LIKE or GLOB pattern too complex", -1);
    return;
  }
  int other = w.set;
  if (argc == 3) {
    auto const* e = sqlite3_value_text(argv[2]);
    if (e == nullptr) return;
    if (e[0] == 0 || e[1] != 0) {
      sqlite3_result_error(ctx, "ESCAPE expression must be a single character", -1);
      return;
    }
    other = e[0];
    if (other == w.all) w.all = 0;
    if (other == w.one) w.one = 0;
  }
  auto const* pattern = sqlite3_value_text(argv[0]);
  auto const* text = sqlite3_value_text(argv[1]);
  if (pattern != nullptr && text != nullptr)
    sqlite3_result_int(ctx, compare(pattern, text, w, other) == Match::kYes ? 1 : 0);
}

// ---- characters and their codes ----------------------------------------------------------------

// unicode(X): the code of the first character of X; a byte of the stored set
// is its own code point.
void unicodeOf(sqlite3_context* ctx, int, sqlite3_value** argv) {
  auto const* t = sqlite3_value_text(argv[0]);
  if (t != nullptr && t[0] != 0) sqlite3_result_int(ctx, t[0]);
}

// char(X1, ..., Xn): the text of those codes; one outside the stored set is
// refused, as a text holding it could be neither stored nor shown.
void charOf(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  std::string out;
  out.reserve(size_t(argc));
  for (int i = 0; i < argc; ++i) {
    int64_t const x = sqlite3_value_int64(argv[i]);
    if (x < 0 || x > 0xFF) {
      char why[128];
      if (x >= 0 && x <= 0x10FFFF)
        std::snprintf(why, sizeof why,
                      "char(): the character U+%04X is not in the character set of stored text (Latin-1)", unsigned(x));
      else
        std::snprintf(why, sizeof why, "char(): %lld is not the code of a character", static_cast<long long>(x));
      sqlite3_result_error(ctx, why, -1);
      return;
    }
    out.push_back(char(x));
  }
  sqlite3_result_text64(ctx, out.data(), sqlite3_uint64(out.size()), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// trim, ltrim, rtrim (X [, Y]): X without the characters of Y (a blank when
// none is given) at its start (user data bit 1) and its end (bit 2).
void trimOf(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  std::string_view s, set = " ";
  if (!bytesOf(argv[0], s)) return;
  if (argc == 2 && !bytesOf(argv[1], set)) return;
  auto const ends = int(reinterpret_cast<intptr_t>(sqlite3_user_data(ctx)));
  if ((ends & 1) != 0)
    while (!s.empty() && set.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
  if ((ends & 2) != 0)
    while (!s.empty() && set.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  sqlite3_result_text64(ctx, s.data(), sqlite3_uint64(s.size()), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// ---- printf and format ------------------------------------------------------------------------

// The arguments of printf(FORMAT, ...) after the format, taken in turn as
// the evaluator takes them: one past the last reads as 0, 0.0 or NULL.
struct PrintfArgs {
  sqlite3_value** argv;
  int argc;
  int used = 0;
  sqlite3_value* next() { return used < argc ? argv[used++] : nullptr; }
  int64_t integer() {
    sqlite3_value* v = next();
    return v != nullptr ? sqlite3_value_int64(v) : 0;
  }
  double real() {
    sqlite3_value* v = next();
    return v != nullptr ? sqlite3_value_double(v) : 0.0;
  }
  char const* text() {
    sqlite3_value* v = next();
    return v != nullptr ? reinterpret_cast<char const*>(sqlite3_value_text(v)) : nullptr;
  }
};

// Appends one conversion `spec` to `out` with the values that its '*'s
// take first (`stars`, `n` of them) and then `value...`.
template <class... V>
void appendConversion(sqlite3_str* out, std::string const& spec, int const* stars, int n, V... value) {
  if (n == 0)
    sqlite3_str_appendf(out, spec.c_str(), value...);
  else if (n == 1)
    sqlite3_str_appendf(out, spec.c_str(), stars[0], value...);
  else
    sqlite3_str_appendf(out, spec.c_str(), stars[0], stars[1], value...);
}

// printf(FORMAT, ...) and format(FORMAT, ...): the evaluator's formatting
// with one byte as one character. The format is cut into its literal runs
// and conversions as the evaluator cuts it; each conversion is formatted by
// the evaluator's own code with its argument as a C value, so that a result
// is the built-in's wherever that one already counts bytes. Two kinds of
// conversion count characters as UTF-8 there:
//   %c    copies the first character of its text (a byte from 0xC0 with
//         the 0x80-0xBF bytes after it), and its width counts those bytes
//         as one: here it takes the first byte, formatted as a stand-in
//         ASCII byte that the result then gets back in its places;
//   the '!' flag on %s, %z, %q, %Q, %w: its width and precision count
//         UTF-8 characters; without it they count bytes, which here are
//         characters: the flag is dropped.
// A conversion the evaluator does not know ends the text there, as it does.
void printfOf(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (argc < 1) return;
  auto const* format = reinterpret_cast<char const*>(sqlite3_value_text(argv[0]));
  if (format == nullptr) return;
  PrintfArgs args{argv + 1, argc - 1};
  sqlite3_str* out = sqlite3_str_new(sqlite3_context_db_handle(ctx));
  std::string_view const f(format);
  size_t i = 0;
  while (i < f.size()) {
    size_t const pct = f.find('%', i);
    if (pct != i) {
      size_t const end = pct == std::string_view::npos ? f.size() : pct;
      sqlite3_str_append(out, f.data() + i, int(end - i));
      if (pct == std::string_view::npos) break;
    }
    if (pct + 1 == f.size()) {
      // A '%' that ends the format stands for itself.
      sqlite3_str_append(out, "%", 1);
      break;
    }
    // The conversion: flags, width (digits or '*'), '.' and precision
    // (digits or '*'), 'l' or "ll", the letter, in the evaluator's order.
    // Its text is kept but for the '!' of a text and the 'l's, which the
    // letter settles again.
    std::string spec = "%";
    int stars[2];
    int nStars = 0;
    size_t j = pct + 1;
    char letter = 0;
    auto at = [&](size_t k) { return k < f.size() ? f[k] : '\0'; };
    auto digits = [&] {
      while (at(j) >= '0' && at(j) <= '9') spec += f[j++];
    };
    for (;;) {
      char const c = at(j);
      if (c == '-' || c == '+' || c == ' ' || c == '#' || c == '!' || c == '0' || c == ',') {
        spec += c;
        ++j;
        continue;
      }
      if (c == 'l') {
        j += at(j + 1) == 'l' ? 2 : 1;
        letter = at(j);
        break;
      }
      if (c >= '1' && c <= '9') {
        digits();
      } else if (c == '*') {
        stars[nStars++] = int(args.integer());
        spec += f[j++];
      } else if (c == '.') {
        spec += f[j++];
        if (at(j) == '*') {
          stars[nStars++] = int(args.integer());
          spec += f[j++];
        } else {
          digits();
        }
        if (at(j) == 'l') continue;
        letter = at(j);
        break;
      } else {
        letter = c;
        break;
      }
      if (at(j) != '.' && at(j) != 'l') {
        letter = at(j);
        break;
      }
    }
    ++j;
    auto const withoutBang = [&] { spec.erase(std::remove(spec.begin(), spec.end(), '!'), spec.end()); };
    switch (letter) {
      case 'd':
      case 'i':
      case 'u':
      case 'x':
      case 'X':
      case 'o':
      case 'p':
      case 'r': appendConversion(out, spec + "ll" + letter, stars, nStars, sqlite3_int64(args.integer())); break;
      case 'f':
      case 'e':
      case 'E':
      case 'g':
      case 'G': appendConversion(out, spec + letter, stars, nStars, args.real()); break;
      case 's':
      case 'z':
        withoutBang();
        appendConversion(out, spec + 's', stars, nStars, args.text());
        break;
      case 'q':
      case 'Q':
      case 'w':
        withoutBang();
        appendConversion(out, spec + letter, stars, nStars, args.text());
        break;
      case 'c': {
        auto const* t = reinterpret_cast<uint8_t const*>(args.text());
        char const byte = char(t != nullptr ? t[0] : 0);
        int const from = sqlite3_str_length(out);
        appendConversion(out, spec + 'c', stars, nStars, unsigned('x'));
        char* const z = sqlite3_str_value(out);
        int const to = sqlite3_str_length(out);
        for (int k = from; z != nullptr && k < to; ++k)
          if (z[k] == 'x') z[k] = byte;
        break;
      }
      case 'n': {
        int written = 0;
        appendConversion(out, spec + 'n', stars, nStars, &written);
        break;
      }
      case '%': appendConversion(out, spec + '%', stars, nStars); break;
      default:
        // Unknown: the evaluator ends the text before it.
        i = f.size();
        continue;
    }
    i = j;
  }
  // The evaluator's result: NULL when nothing was appended or the text grew
  // past the length limit.
  int const n = sqlite3_str_length(out);
  char* const z = sqlite3_str_finish(out);
  sqlite3_result_text64(ctx, z, sqlite3_uint64(z != nullptr ? n : 0), sqlite3_free, SQLITE_UTF8);
}

// ---- JSON values ------------------------------------------------------------------------------

// The evaluator's own functions, on a connection of their own with none of
// these replacements: json_extract and ->> run there on the text they are
// given. The statements are kept by function and number of arguments.
struct JsonEvaluator {
  sqlite3* db = nullptr;
  std::map<std::string, sqlite3_stmt*> kept;
  ~JsonEvaluator() {
    for (auto& k : kept) sqlite3_finalize(k.second);
    sqlite3_close(db);
  }
  // The connection, opened on first use with the length limit of `user`;
  // null with `error` set when it cannot be.
  sqlite3* connection(sqlite3* user, std::string& error) {
    if (db == nullptr) {
      if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        error = db != nullptr ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        db = nullptr;
        return nullptr;
      }
      sqlite3_limit(db, SQLITE_LIMIT_LENGTH, sqlite3_limit(user, SQLITE_LIMIT_LENGTH, -1));
    }
    return db;
  }
  // The kept statement of `sql`, prepared on first use; null with `error`
  // set when the connection or the statement cannot be had.
  sqlite3_stmt* statement(sqlite3* user, std::string const& sql, std::string& error) {
    if (connection(user, error) == nullptr) return nullptr;
    sqlite3_stmt*& st = kept[sql];
    if (st == nullptr && sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
      error = sqlite3_errmsg(db);
      kept.erase(sql);
      return nullptr;
    }
    return st;
  }
};

// One of the replaced functions: its name and the connection it runs on.
struct JsonFunction {
  std::shared_ptr<JsonEvaluator> evaluator;
  bool arrow;  // X ->> P, else json_extract(X, P, ...)
};

// `json` with each escape of a character of the set (\u0080 to \u00ff)
// turned into its byte; false with `code` the character of an escape the
// set does not hold (a pair of surrogates read as the one character).
bool escapesAsBytes(std::string_view json, std::string& out, uint32_t& code) {
  auto hex4 = [&](size_t at, uint32_t& v) {
    if (at + 6 > json.size() || json[at] != '\\' || json[at + 1] != 'u') return false;
    v = 0;
    for (size_t k = at + 2; k < at + 6; ++k) {
      char const h = json[k];
      int const d = h >= '0' && h <= '9'   ? h - '0'
                    : h >= 'a' && h <= 'f' ? h - 'a' + 10
                    : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                           : -1;
      if (d < 0) return false;
      v = v * 16 + uint32_t(d);
    }
    return true;
  };
  out.clear();
  out.reserve(json.size());
  for (size_t i = 0; i < json.size(); ++i) {
    uint32_t v = 0;
    if (json[i] != '\\') {
      out += json[i];
    } else if (!hex4(i, v)) {
      // Another escape: kept whole, so that the '\' of "\\" escapes nothing more.
      out += json[i];
      if (i + 1 < json.size()) out += json[++i];
    } else if (v < 0x80) {
      out.append(json.substr(i, 6));
      i += 5;
    } else if (v <= 0xFF) {
      out += char(v);
      i += 5;
    } else {
      uint32_t low = 0;
      code = v;
      if (v >= 0xD800 && v <= 0xDBFF && hex4(i + 6, low) && low >= 0xDC00 && low <= 0xDFFF)
        code = 0x10000 + ((v - 0xD800) << 10) + (low - 0xDC00);
      return false;
    }
  }
  return true;
}

// The refusal of function `fn` for an escape of character `code`.
std::string notInTheSet(char const* fn, uint32_t code) {
  char why[160];
  std::snprintf(why, sizeof why, "%s(): the character U+%04X is not in the character set of stored text (Latin-1)", fn,
                unsigned(code));
  return why;
}

// Binds the JSON argument `json` of function `fn` as parameter 1 of `st`,
// a text with its escapes of the set's characters turned into their bytes;
// false with `error` set for an escape of a character the set does not hold.
bool bindJson(sqlite3_stmt* st, sqlite3_value* json, char const* fn, std::string& error) {
  if (sqlite3_value_type(json) != SQLITE_TEXT) {
    sqlite3_bind_value(st, 1, json);
    return true;
  }
  auto const* t = reinterpret_cast<char const*>(sqlite3_value_text(json));
  std::string bytes;
  uint32_t code = 0;
  if (!escapesAsBytes(std::string_view(t, size_t(sqlite3_value_bytes(json))), bytes, code)) {
    error = notInTheSet(fn, code);
    return false;
  }
  sqlite3_bind_text64(st, 1, bytes.data(), sqlite3_uint64(bytes.size()), SQLITE_TRANSIENT, SQLITE_UTF8);
  return true;
}

// json_extract(X, P, ...) and X ->> P: the evaluator's own, on X with the
// escapes of the set's characters turned into their bytes first. The
// evaluator decodes an escape \uXXXX of a string it gives as a value into
// UTF-8 ("\u00e9" would be the two bytes of "Ã©"), while the bytes from
// 0x80 up that a stored text put in the JSON come out as they are: with
// every such character a byte, the value is the stored text's. An escape
// of a character the set does not hold is refused, naming it.
void jsonValueOf(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  auto const* fn = static_cast<JsonFunction const*>(sqlite3_user_data(ctx));
  char const* const name = fn->arrow ? "->>" : "json_extract";
  std::string sql = "SELECT ";
  if (fn->arrow) {
    sql += "?1 ->> ?2";
  } else {
    sql += "json_extract(";
    for (int k = 1; k <= argc; ++k) sql += (k > 1 ? ",?" : "?") + std::to_string(k);
    sql += ")";
  }
  std::string error;
  sqlite3_stmt* const st = fn->evaluator->statement(sqlite3_context_db_handle(ctx), sql, error);
  if (st == nullptr) {
    sqlite3_result_error(ctx, error.c_str(), -1);
    return;
  }
  if (argc > 0 && !bindJson(st, argv[0], name, error)) {
    sqlite3_result_error(ctx, error.c_str(), -1);
    return;
  }
  for (int k = 1; k < argc; ++k) sqlite3_bind_value(st, k + 1, argv[k]);
  if (sqlite3_step(st) == SQLITE_ROW)
    sqlite3_result_value(ctx, sqlite3_column_value(st, 0));
  else
    sqlite3_result_error(ctx, sqlite3_errmsg(sqlite3_db_handle(st)), -1);
  sqlite3_reset(st);
  sqlite3_clear_bindings(st);
}

// json_each(X [, P]) and json_tree(X [, P]): the evaluator's own, on X as
// json_extract takes it, their rows read from a statement on the
// evaluator's connection.
struct JsonTable {
  sqlite3_vtab base{};
  std::shared_ptr<JsonEvaluator> evaluator;
  char const* name;         // "json_each" or "json_tree"
  sqlite3* user = nullptr;  // the connection the table is of
};

struct JsonRows {
  sqlite3_vtab_cursor base{};
  sqlite3_stmt* rows = nullptr;
  bool done = true;
  sqlite3_value* args[2] = {nullptr, nullptr};  // JSON and path given
};

// The columns: the evaluator's eight, then the two arguments.
constexpr int kJsonArgColumn = 8;

int jsonConnect(sqlite3* db, void* aux, int, char const* const*, sqlite3_vtab** out, char**) {
  int const rc =
      sqlite3_declare_vtab(db, "CREATE TABLE x(key,value,type,atom,id,parent,fullkey,path,json HIDDEN,root HIDDEN)");
  if (rc != SQLITE_OK) return rc;
  auto const* module = static_cast<JsonTable const*>(aux);
  auto* t = new JsonTable{{}, module->evaluator, module->name, db};
  sqlite3_vtab_config(db, SQLITE_VTAB_INNOCUOUS);
  *out = &t->base;
  return SQLITE_OK;
}

int jsonDisconnect(sqlite3_vtab* v) {
  delete reinterpret_cast<JsonTable*>(v);
  return SQLITE_OK;
}

// The JSON argument (and the path) as equality constraints on the hidden
// columns; without the JSON there are no rows.
int jsonBestIndex(sqlite3_vtab*, sqlite3_index_info* info) {
  int at[2] = {-1, -1};
  for (int i = 0; i < info->nConstraint; ++i) {
    auto const& c = info->aConstraint[i];
    int const k = c.iColumn - kJsonArgColumn;
    if (k < 0 || k > 1 || c.op != SQLITE_INDEX_CONSTRAINT_EQ) continue;
    if (!c.usable) return SQLITE_CONSTRAINT;
    at[k] = i;
  }
  info->idxNum = 0;
  if (at[0] < 0) {
    info->estimatedCost = 1e99;
    return SQLITE_OK;
  }
  info->aConstraintUsage[at[0]].argvIndex = 1;
  info->aConstraintUsage[at[0]].omit = 1;
  info->idxNum = 1;
  if (at[1] >= 0) {
    info->aConstraintUsage[at[1]].argvIndex = 2;
    info->aConstraintUsage[at[1]].omit = 1;
    info->idxNum = 2;
  }
  info->estimatedCost = 1.0;
  return SQLITE_OK;
}

int jsonOpen(sqlite3_vtab*, sqlite3_vtab_cursor** out) {
  *out = &(new JsonRows)->base;
  return SQLITE_OK;
}

void jsonForget(JsonRows* c) {
  sqlite3_finalize(c->rows);
  c->rows = nullptr;
  for (sqlite3_value*& a : c->args) {
    sqlite3_value_free(a);
    a = nullptr;
  }
  c->done = true;
}

int jsonClose(sqlite3_vtab_cursor* cur) {
  auto* c = reinterpret_cast<JsonRows*>(cur);
  jsonForget(c);
  delete c;
  return SQLITE_OK;
}

int jsonStep(JsonRows* c, sqlite3_vtab* v) {
  int const rc = sqlite3_step(c->rows);
  c->done = rc != SQLITE_ROW;
  if (rc == SQLITE_ROW || rc == SQLITE_DONE) return SQLITE_OK;
  sqlite3_free(v->zErrMsg);
  v->zErrMsg = sqlite3_mprintf("%s", sqlite3_errmsg(sqlite3_db_handle(c->rows)));
  return SQLITE_ERROR;
}

int jsonFilter(sqlite3_vtab_cursor* cur, int idxNum, char const*, int argc, sqlite3_value** argv) {
  auto* c = reinterpret_cast<JsonRows*>(cur);
  auto* t = reinterpret_cast<JsonTable*>(cur->pVtab);
  jsonForget(c);
  if (idxNum == 0 || argc < 1) return SQLITE_OK;
  for (int k = 0; k < argc && k < 2; ++k) c->args[k] = sqlite3_value_dup(argv[k]);
  auto fail = [&](std::string const& why) {
    sqlite3_free(t->base.zErrMsg);
    t->base.zErrMsg = sqlite3_mprintf("%s", why.c_str());
    return SQLITE_ERROR;
  };
  std::string error;
  sqlite3* const db = t->evaluator->connection(t->user, error);
  if (db == nullptr) return fail(error);
  // A statement of its own: two such tables of one query are read at once.
  std::string const sql = std::string("SELECT key,value,type,atom,id,parent,fullkey,path FROM ") + t->name +
                          (argc > 1 ? "(?1, ?2)" : "(?1)");
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &c->rows, nullptr) != SQLITE_OK) return fail(sqlite3_errmsg(db));
  if (!bindJson(c->rows, argv[0], t->name, error)) return fail(error);
  if (argc > 1) sqlite3_bind_value(c->rows, 2, argv[1]);
  return jsonStep(c, &t->base);
}

int jsonNext(sqlite3_vtab_cursor* cur) { return jsonStep(reinterpret_cast<JsonRows*>(cur), cur->pVtab); }

int jsonEof(sqlite3_vtab_cursor* cur) { return reinterpret_cast<JsonRows*>(cur)->done ? 1 : 0; }

int jsonColumn(sqlite3_vtab_cursor* cur, sqlite3_context* ctx, int i) {
  auto* c = reinterpret_cast<JsonRows*>(cur);
  if (i < kJsonArgColumn)
    sqlite3_result_value(ctx, sqlite3_column_value(c->rows, i));
  else if (i - kJsonArgColumn < 2 && c->args[i - kJsonArgColumn] != nullptr)
    sqlite3_result_value(ctx, c->args[i - kJsonArgColumn]);
  else if (i == kJsonArgColumn + 1)
    sqlite3_result_text(ctx, "$", 1, SQLITE_STATIC);  // the path not given
  return SQLITE_OK;
}

// The row's id, as the evaluator's own tables number their rows.
int jsonRowid(sqlite3_vtab_cursor* cur, sqlite3_int64* id) {
  *id = sqlite3_column_int64(reinterpret_cast<JsonRows*>(cur)->rows, 4);
  return SQLITE_OK;
}

// Eponymous only (no xCreate): the tables are reached as functions.
sqlite3_module const kJsonModule = {0,         nullptr,   jsonConnect, jsonBestIndex, jsonDisconnect, nullptr,
                                    jsonOpen,  jsonClose, jsonFilter,  jsonNext,      jsonEof,        jsonColumn,
                                    jsonRowid, nullptr,   nullptr,     nullptr,       nullptr,        nullptr,
                                    nullptr,   nullptr,   nullptr,     nullptr,       nullptr,        nullptr};

}  // namespace

bool registerTextFunctions(sqlite3* db) {
  struct Def {
    char const* name;
    int args;
    void (*fn)(sqlite3_context*, int, sqlite3_value**);
    void* data;
  };
  auto* const like = const_cast<Wildcards*>(&kLike);
  auto* const glob = const_cast<Wildcards*>(&kGlob);
  auto const ends = [](intptr_t bits) { return reinterpret_cast<void*>(bits); };
  Def const defs[] = {
      {"length", 1, &lengthOf, nullptr},    {"substr", 2, &substrOf, nullptr},    {"substr", 3, &substrOf, nullptr},
      {"substring", 2, &substrOf, nullptr}, {"substring", 3, &substrOf, nullptr}, {"instr", 2, &instrOf, nullptr},
      {"like", 2, &likeOf, like},           {"like", 3, &likeOf, like},           {"glob", 2, &likeOf, glob},
      {"unicode", 1, &unicodeOf, nullptr},  {"char", -1, &charOf, nullptr},       {"ltrim", 1, &trimOf, ends(1)},
      {"ltrim", 2, &trimOf, ends(1)},       {"rtrim", 1, &trimOf, ends(2)},       {"rtrim", 2, &trimOf, ends(2)},
      {"trim", 1, &trimOf, ends(3)},        {"trim", 2, &trimOf, ends(3)},        {"printf", -1, &printfOf, nullptr},
      {"format", -1, &printfOf, nullptr}};
  int const flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  for (Def const& d : defs)
    if (sqlite3_create_function(db, d.name, d.args, flags, d.data, d.fn, nullptr, nullptr) != SQLITE_OK) return false;
  // The JSON values: each function owns its share of the evaluator they
  // run on, which goes with the last of them.
  auto const evaluator = std::make_shared<JsonEvaluator>();
  auto const drop = [](void* p) { delete static_cast<JsonFunction*>(p); };
  for (bool arrow : {false, true}) {
    auto* const fn = new JsonFunction{evaluator, arrow};
    if (sqlite3_create_function_v2(db, arrow ? "->>" : "json_extract", arrow ? 2 : -1, flags, fn, &jsonValueOf, nullptr,
                                   nullptr, drop) != SQLITE_OK)
      return false;
  }
  auto const dropTable = [](void* p) { delete static_cast<JsonTable*>(p); };
  for (char const* name : {"json_each", "json_tree"})
    if (sqlite3_create_module_v2(db, name, &kJsonModule, new JsonTable{{}, evaluator, name}, dropTable) != SQLITE_OK)
      return false;
  return true;
}

}  // namespace qengine
