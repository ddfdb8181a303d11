// TextFunctions: length, substr, substring and instr counting one character
// per byte (see TextFunctions.h).
#include "TextFunctions.h"

#include <cstdint>
#include <cstring>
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

}  // namespace

bool registerTextFunctions(sqlite3* db) {
  struct Def {
    char const* name;
    int args;
    void (*fn)(sqlite3_context*, int, sqlite3_value**);
  };
  static Def const defs[] = {{"length", 1, &lengthOf},    {"substr", 2, &substrOf},    {"substr", 3, &substrOf},
                             {"substring", 2, &substrOf}, {"substring", 3, &substrOf}, {"instr", 2, &instrOf}};
  int const flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  for (Def const& d : defs)
    if (sqlite3_create_function(db, d.name, d.args, flags, nullptr, d.fn, nullptr, nullptr) != SQLITE_OK) return false;
  return true;
}

}  // namespace qengine
