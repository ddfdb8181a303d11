// ExactSums: sum, total and avg adding decimals exactly (see ExactSums.h).
#include "ExactSums.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace qengine {

namespace {

using Wide = __int128;

// The state of one sum. Zero bytes are the state of no value: the
// evaluator hands out zeroed memory for it.
struct Sum {
  int64_t count;    // values added, less those taken out
  int64_t integer;  // the sum of the integers, as the evaluator keeps it
  bool overflow;    // `integer` passed 64 bits
  bool approx;      // a value that is no integer was added
  bool inexact;     // a value was no decimal of `exact`, or it overflowed
  double real;      // the evaluator's sum, in reals
  int32_t scale;    // `exact` counts units of 10^-scale
  Wide exact;       // the exact sum
};

// Powers of ten that a real holds exactly.
constexpr double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
constexpr int32_t kMaxScale = 15;
// Reals below 2^53 hold every whole number.
constexpr double kWholeReals = 9007199254740992.0;

// The decimal `d` stands for: the fewest decimals k (at most kMaxScale) for
// which d is the real nearest units / 10^k. False for a real that is the
// nearest of no such decimal below 2^53 units.
bool decimalOf(double d, int64_t& units, int32_t& k) {
  for (k = 0; k <= kMaxScale; ++k) {
    double const x = d * kPow10[k];
    if (!(std::fabs(x) < kWholeReals)) return false;
    double const r = std::nearbyint(x);
    // Both exact, their quotient is the real nearest the decimal.
    if (r / kPow10[k] == d) {
      units = int64_t(r);
      return true;
    }
  }
  return false;
}

// Adds (or with `sign` -1 takes out) units / 10^k to the exact sum.
void addExact(Sum& s, int64_t units, int32_t k, int sign) {
  if (s.inexact) return;
  Wide term = units;
  if (k > s.scale) {
    for (int32_t i = s.scale; i < k && !s.inexact; ++i) s.inexact = __builtin_mul_overflow(s.exact, Wide(10), &s.exact);
    s.scale = k;
  }
  for (int32_t i = k; i < s.scale && !s.inexact; ++i) s.inexact = __builtin_mul_overflow(term, Wide(10), &term);
  if (!s.inexact)
    s.inexact =
        sign > 0 ? __builtin_add_overflow(s.exact, term, &s.exact) : __builtin_sub_overflow(s.exact, term, &s.exact);
}

// The real nearest the exact sum.
double realOf(Sum const& s) {
  Wide v = s.exact;
  bool const negative = v < 0;
  std::string digits;
  do {
    int const d = int(v % 10);
    digits.insert(digits.begin(), char('0' + (d < 0 ? -d : d)));
    v /= 10;
  } while (v != 0);
  if (s.scale > 0) {
    if (digits.size() <= size_t(s.scale)) digits.insert(0, size_t(s.scale) + 1 - digits.size(), '0');
    digits.insert(digits.size() - size_t(s.scale), 1, '.');
  }
  if (negative) digits.insert(digits.begin(), '-');
  return std::strtod(digits.c_str(), nullptr);
}

Sum* sumOf(sqlite3_context* ctx, bool make) {
  void* raw = sqlite3_aggregate_context(ctx, make ? int(sizeof(Sum) + alignof(Sum)) : 0);
  if (raw == nullptr) return nullptr;
  uintptr_t const at = (reinterpret_cast<uintptr_t>(raw) + alignof(Sum) - 1) & ~uintptr_t(alignof(Sum) - 1);
  return reinterpret_cast<Sum*>(at);
}

// Adds (sign 1) or takes out (sign -1) one value, as the evaluator does,
// and to the exact sum.
void change(sqlite3_context* ctx, sqlite3_value* v, int sign) {
  int const type = sqlite3_value_numeric_type(v);
  if (type == SQLITE_NULL) return;
  Sum* s = sumOf(ctx, true);
  if (s == nullptr) return;
  s->count += sign;
  if (type == SQLITE_INTEGER && (sign > 0 || !s->approx)) {
    int64_t const i = sqlite3_value_int64(v);
    s->real += sign * double(i);
    if (sign < 0)
      s->integer = int64_t(uint64_t(s->integer) - uint64_t(i));  // wraps, as the evaluator's does
    else if (!s->approx && !s->overflow)
      s->overflow = __builtin_add_overflow(s->integer, i, &s->integer);
    addExact(*s, i, 0, sign);
    return;
  }
  double const d = sqlite3_value_double(v);
  s->real += sign * d;
  if (sign > 0) s->approx = true;
  int64_t units = 0;
  int32_t k = 0;
  if (decimalOf(d, units, k))
    addExact(*s, units, k, sign);
  else
    s->inexact = true;
}

void step(sqlite3_context* ctx, int, sqlite3_value** argv) { change(ctx, argv[0], 1); }
void inverse(sqlite3_context* ctx, int, sqlite3_value** argv) { change(ctx, argv[0], -1); }

// The sum of the reals: exact when it can be.
double realSum(Sum const& s) { return s.inexact ? s.real : realOf(s); }

void sumValue(sqlite3_context* ctx) {
  Sum const* s = sumOf(ctx, false);
  if (s == nullptr || s->count <= 0) return;
  if (s->overflow)
    sqlite3_result_error(ctx, "integer overflow", -1);
  else if (s->approx)
    sqlite3_result_double(ctx, realSum(*s));
  else
    sqlite3_result_int64(ctx, s->integer);
}

void totalValue(sqlite3_context* ctx) {
  Sum const* s = sumOf(ctx, false);
  sqlite3_result_double(ctx, s != nullptr ? realSum(*s) : 0.0);
}

void avgValue(sqlite3_context* ctx) {
  Sum const* s = sumOf(ctx, false);
  if (s != nullptr && s->count > 0) sqlite3_result_double(ctx, realSum(*s) / double(s->count));
}

}  // namespace

bool registerExactSums(sqlite3* db) {
  struct Def {
    char const* name;
    void (*value)(sqlite3_context*);
  };
  int const flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  for (Def const& d : {Def{"sum", &sumValue}, Def{"total", &totalValue}, Def{"avg", &avgValue}})
    if (sqlite3_create_window_function(db, d.name, 1, flags, nullptr, &step, d.value, d.value, &inverse, nullptr) !=
        SQLITE_OK)
      return false;
  return true;
}

}  // namespace qengine
