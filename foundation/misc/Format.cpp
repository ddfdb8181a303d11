// The formatting engine: format reading, the conversion table and its
// initial conversions, the sinks of the printf family, and the String
// builders doFormat/toStr.
//
// Invariants: every conversion writes into the work buffer of kFmtWorkSize
// bytes with a bound; precisions and implied decimals are clamped to 254 for
// numbers; a counted argument list never yields an argument it does not
// hold, so a conversion without one prints nothing (no padding either).
#include <zfound/Format.h>

#include <zfound/Assert.h>
#include <zfound/CharClass.h>
#include <zfound/Config.h>
#include <zfound/EditMask.h>
#include <zfound/Environ.h>
#include <zfound/Boolean.h>
#include <zfound/Message.h>
#include <zfound/Num.h>
#include <zfound/String.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

// --- argument lists ------------------------------------------------------------

FmtArgs::FmtArgs(va_list ap) : isVa_(true) { va_copy(ap_, ap); }

// A null list is taken as empty, so takeCounted never indexes through a null pointer whatever
// count says.
FmtArgs::FmtArgs(FmtArg const* list, size_t count) : isVa_(false), list_(list), count_(list ? count : 0) {}

// Only the va_list form holds anything to release: the copy made by va_copy in the other
// constructor.
FmtArgs::~FmtArgs() {
  if (isVa_) va_end(ap_);
}

// Hands out the entries once each, in order; past the last one it returns null, which is how every
// next* call reports that a conversion has no argument.
FmtArg const* FmtArgs::takeCounted() {
  if (pos_ >= count_) return nullptr;
  return &list_[pos_++];
}

// A counted entry goes through nextLong and keeps its low 32 bits, so an Int of 0x100000005 gives
// 5; a va_list is read as an int.
bool FmtArgs::nextInt(int32_t& v) {
  v = 0;
  if (isVa_) {
    v = va_arg(ap_, int);
    return true;
  }
  int64_t w = 0;
  if (!nextLong(w)) return false;
  v = int32_t(uint32_t(uint64_t(w)));
  return true;
}

// Int entries pass unchanged; Double entries are truncated toward zero (3.9 gives 3, -3.9 gives
// -3); NaN and the pointer kinds refuse.
bool FmtArgs::nextLong(int64_t& v) {
  v = 0;
  if (isVa_) {
    v = va_arg(ap_, long long);
    return true;
  }
  FmtArg const* a = takeCounted();
  if (!a) return false;
  if (a->kind() == FmtArg::Int) {
    v = a->integer();
    return true;
  }
  if (a->kind() == FmtArg::Double) {
    double d = a->real();
    if (std::isnan(d)) return false;
    // 9.2e18 lies just below 2^63, so the cast never sees a value outside int64_t; 1e19 gives
    // INT64_MAX.
    v = d >= 9.2e18 ? INT64_MAX : d <= -9.2e18 ? INT64_MIN : int64_t(d);
    return true;
  }
  return false;
}

bool FmtArgs::nextDouble(double& v) {
  v = 0;
  if (isVa_) {
    v = va_arg(ap_, double);
    return true;
  }
  FmtArg const* a = takeCounted();
  if (!a) return false;
  // An Int entry is widened to double; any pointer kind refuses.
  if (a->kind() == FmtArg::Double)
    v = a->real();
  else if (a->kind() == FmtArg::Int)
    v = double(a->integer());
  else
    return false;
  return true;
}

namespace {
// Every kind other than Int and Double counts as a pointer.
bool isPointerKind(FmtArg::Kind k) { return k != FmtArg::Int && k != FmtArg::Double; }
}  // namespace

bool FmtArgs::nextPtr(void const*& v) {
  v = nullptr;
  if (isVa_) {
    v = va_arg(ap_, void const*);
    return true;
  }
  FmtArg const* a = takeCounted();
  if (!a || !isPointerKind(a->kind())) return false;
  v = a->pointer();
  return true;
}

// A non-null pointer of another kind is refused, but a null pointer of any kind is accepted and
// yields nullptr. A va_list argument is taken unchecked.
bool FmtArgs::nextPtr(void const*& v, FmtArg::Kind want) {
  v = nullptr;
  if (isVa_) {
    v = va_arg(ap_, void const*);
    return true;
  }
  FmtArg const* a = takeCounted();
  if (!a || !isPointerKind(a->kind())) return false;
  if (a->kind() != want && a->pointer() != nullptr) return false;
  v = a->pointer();
  return true;
}

namespace {

char const kHighText[] = "(high value)";
constexpr int32_t kNumLimit = 254;  // most digits / decimals of a number
// Caps widths, precisions, repeat counts and numbers read from the format.
constexpr int32_t kRepeatLimit = 65535;

char const* highPtr() { return reinterpret_cast<char const*>(uintptr_t(1)); }

// Example: -3 gives 0, 300 gives 254.
int32_t clampNum(int32_t v) { return v < 0 ? 0 : v > kNumLimit ? kNumLimit : v; }

// Copies text into work (bounded) and returns work.
char const* toWork(char* work, char const* text) {
  // Truncates to kFmtWorkSize - 1 characters; null copies as empty.
  std::snprintf(work, kFmtWorkSize, "%s", text ? text : "");
  return work;
}

// Text laid through an edit mask source (or a compiled mask).
char const* masked(char* work, char const* text, char const* mask) {
  String out = String(text).format(String(mask));
  return toWork(work, toCharPtr(out));
}

// %$: the environment variable named after the "$".
char const* environmentVar(int, char const*& fmt, char, int32_t&, FmtArgs& args, char* work, char const*, int32_t&) {
  // The name is "{NAME}" (an unclosed brace takes the rest of the format), "*" with a Chars
  // argument, or a run of letters and digits. An empty name or an unset variable gives empty text,
  // which is still padded; a missing "*" argument gives null, so nothing prints.
  std::string name;
  if (*fmt == '{') {
    ++fmt;
    while (*fmt && *fmt != '}') name += *fmt++;
    if (*fmt == '}') ++fmt;
  } else if (*fmt == '*') {
    ++fmt;
    void const* p = nullptr;
    if (!args.nextPtr(p, FmtArg::Chars)) return nullptr;
    if (p && p != highPtr()) name = static_cast<char const*>(p);
  } else {
    while (*fmt && isAlnumChar(*fmt)) name += *fmt++;
  }
  char const* value = name.empty() ? nullptr : readEnvVar(name.c_str());
  return toWork(work, value ? value : "");
}

// %B: the true or false text of the catalogue mask "BOOLMASK" (its own
// text while the catalogues are not open yet); null gives the empty text.
char const* boolConversion(int, char const*&, char, int32_t&, FmtArgs& args, char* work, char const*, int32_t&) {
  // Negative values give empty text.
  int32_t v = 0;
  if (!args.nextInt(v)) return nullptr;
  if (v < 0) return toWork(work, "");
  Boolean b(v);
  return toWork(work, msgTablesReady() ? b.format(static_cast<char const*>(nullptr)) : b.format("TRUE\nFALSE\n"));
}

// Puts the configured decimal point in place of "." or, with implied
// decimals, removes it and adds the digits after it to the decimals.
char const* placePoint(char* work, int32_t& decimals) {
  // Only the first '.' counts. With implied decimals, "12.50" and decimals 0 become "1250" and
  // decimals 2, and FmtNum puts the point back later; without them the point becomes decPoint().
  char* dot = std::strchr(work, '.');
  if (!dot) return work;
  if (decimals >= 0) {
    int32_t after = 0;
    for (char* q = dot + 1; *q >= '0' && *q <= '9'; ++q) ++after;
    std::memmove(dot, dot + 1, std::strlen(dot + 1) + 1);
    decimals += after;
  } else {
    *dot = decPoint();
  }
  return work;
}

// %N, %e, %f, %g: numbers.
char const* numConversion(int c, char const*&, char, int32_t& precision, FmtArgs& args, char* work, char const*,
                          int32_t& decimals) {
  // Default precision is 7. Resetting the caller's precision keeps doFormat from also cutting the
  // number text to that length.
  int32_t prec = precision < 0 ? 7 : clampNum(precision);
  precision = kFmtNoPrecision;
  if (c == 'N') {
    void const* p = nullptr;
    if (!args.nextPtr(p, FmtArg::NumPtr)) return nullptr;
    // A null Num pointer prints as empty text, which is still padded.
    if (!p) return toWork(work, "");
    toWork(work, toCharPtr(*static_cast<Num const*>(p), 255, prec));
  } else {
    double d = 0;
    if (!args.nextDouble(d)) return nullptr;
    // The mode follows floatToStr: e is 0, f is 1, g is 2.
    floatToStr(d, work, kFmtWorkSize, prec, c == 'e' ? 0 : c == 'f' ? 1 : 2);
  }
  return placePoint(work, decimals);
}

// %S: a String const*.
char const* stringConversion(int, char const*&, char, int32_t&, FmtArgs& args, char* work, char const* quoted,
                             int32_t&) {
  void const* p = nullptr;
  if (!args.nextPtr(p, FmtArg::Str)) return nullptr;
  // A null pointer (of any kind: the format may be a catalogue text that asks
  // %S where the program passes a text pointer) prints nothing.
  if (!p) return nullptr;
  String const& s = *static_cast<String const*>(p);
  // The String's own characters are returned without a copy into work unless a mask applies.
  if (s.isHighest()) return kHighText;
  if (quoted) return masked(work, toCharPtr(s), quoted);
  return toCharPtr(s);
}

// %s: a char const*.
char const* charPtrConversion(int, char const*&, char, int32_t&, FmtArgs& args, char* work, char const* quoted,
                              int32_t&) {
  void const* p = nullptr;
  if (!args.nextPtr(p, FmtArg::Chars)) return nullptr;
  // Unlike %S, a null pointer prints "(null)" rather than nothing.
  if (!p) return "(null)";
  if (p == highPtr()) return kHighText;
  if (quoted) return masked(work, static_cast<char const*>(p), quoted);
  return static_cast<char const*>(p);
}

// %d %u %o %x %X %b: integers.
char const* integerConversion(int c, char const*&, char size, int32_t& precision, FmtArgs& args, char* work,
                              char const*, int32_t&) {
  // Precision here is a minimum digit count, reset so that doFormat does not truncate the digits.
  // Size 'L' reads 64 bits, 'l' reads a long but keeps 32 bits, and 'h' keeps 16.
  int32_t minDigits = precision < 0 ? 1 : clampNum(precision);
  precision = kFmtNoPrecision;
  int64_t v = 0;
  int bits = 32;
  if (size == 'L') {
    if (!args.nextLong(v)) return nullptr;
    bits = 64;
  } else if (size == 'l') {
    if (!args.nextLong(v)) return nullptr;
    v = int32_t(uint32_t(uint64_t(v)));
  } else {
    int32_t i = 0;
    if (!args.nextInt(i)) return nullptr;
    v = i;
    if (size == 'h') {
      v = int16_t(uint16_t(uint32_t(i)));
      bits = 16;
    }
  }
  // INT32_MIN in a 32-bit %d or %u prints as empty text.
  if ((c == 'd' || c == 'u') && bits == 32 && v == INT32_MIN) return toWork(work, "");

  bool neg = false;
  uint64_t u;
  if (c == 'd') {
    neg = v < 0;
    // Negating in unsigned arithmetic also handles INT64_MIN.
    u = neg ? uint64_t(0) - uint64_t(v) : uint64_t(v);
  } else {
    // Other conversions show the two's complement cut to the size: -1 gives ffffffff with %x and
    // ffff with %hx.
    u = uint64_t(v);
    if (bits == 16)
      u &= 0xFFFFu;
    else if (bits == 32)
      u &= 0xFFFFFFFFu;
  }
  unsigned base = c == 'o' ? 8 : (c == 'x' || c == 'X') ? 16 : c == 'b' ? 2 : 10;
  char const* digitSet = c == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  // 80 places hold the 64 binary digits of the longest case.
  char rev[80];
  int n = 0;
  do {
    rev[n++] = digitSet[u % base];
    u /= base;
  } while (u);
  int k = 0;
  if (neg) work[k++] = '-';
  for (int z = n; z < minDigits; ++z) work[k++] = '0';
  while (n) work[k++] = rev[--n];
  work[k] = '\0';
  return work;
}

// The conversion table, built on first use.
ConvertFunction (&fpArray())[95] {
  // Indexed by c - 32, covering the printable characters 32..126. Characters with no entry, such
  // as 'c', are handled inline by doFormat.
  static ConvertFunction table[95] = {};
  static bool ready = false;
  if (!ready) {
    ready = true;
    auto set = [](int c, ConvertFunction f) { table[c - 32] = f; };
    set('$', environmentVar);
    set('B', boolConversion);
    set('N', numConversion);
    set('e', numConversion);
    set('f', numConversion);
    set('g', numConversion);
    set('S', stringConversion);
    set('s', charPtrConversion);
    for (int c : {'d', 'u', 'o', 'x', 'X', 'b'}) set(c, integerConversion);
  }
  return table;
}

// Counts what goes to the sink and remembers a refusal.
struct Emitter {
  // Returning -1 from the sink means a refusal; count holds only the characters that were
  // accepted.
  FmtSink sink;
  void* arg;
  int count = 0;
  bool put(char c) {
    if (sink(static_cast<unsigned char>(c), arg) == -1) return false;
    ++count;
    return true;
  }
};

// A mode of 1 upper-cases, 2 lower-cases, and anything else leaves the character as it is.
char mapCase(char c, int caseMode) { return caseMode == 1 ? toUpperCase(c) : caseMode == 2 ? toLowerCase(c) : c; }

// Reads decimal digits (bounded) at p.
int32_t readNumber(char const*& p) {
  // Every digit is consumed, but the value stops growing at the limit: "999999" reads 9, 99, 999,
  // 9999 and 99999, then returns 65535.
  int32_t v = 0;
  while (*p >= '0' && *p <= '9') {
    if (v < kRepeatLimit) v = v * 10 + (*p - '0');
    ++p;
  }
  return v > kRepeatLimit ? kRepeatLimit : v;
}

// --- sinks -------------------------------------------------------------------------

int fileSink(int c, void* arg) { return std::fputc(c, static_cast<FILE*>(arg)) == EOF ? -1 : c; }

// The sink of aprintf: each character through the national-to-ASCII
// translation.
int aputc(int c, void* arg) { return std::fputc(zeph_toascii(c), static_cast<FILE*>(arg)) == EOF ? -1 : c; }

struct BufferSink {
  char* buf;
  size_t size;  // SIZE_MAX: unbounded
  size_t n;
};

// The sink of the buffer forms (bounded unless the size is SIZE_MAX).
int spsub(int c, void* arg) {
  BufferSink* b = static_cast<BufferSink*>(arg);
  // A character is stored only while room for the terminator remains, but every character is
  // counted, so n is the full length. Example: size 4 and "hello" store "hel" and leave n at 5.
  if (b->size == SIZE_MAX || b->n + 1 < b->size) b->buf[b->n] = char(c);
  ++b->n;
  return c;
}

// A String holds at most kMaxLength characters: once they are there the
// sink refuses, which ends the format instead of working out the rest.
int stringSink(int c, void* arg) {
  // Refusing here makes doFormat return early, so a long format is not worked out past the limit.
  std::string* s = static_cast<std::string*>(arg);
  if (s->size() >= size_t(String::kMaxLength)) return -1;
  s->push_back(char(c));
  return c;
}

String toStringValue(std::string const& s) {
  size_t n = s.size() > size_t(String::kMaxLength) ? size_t(String::kMaxLength) : s.size();
  return String(long(n), s.data());
}

// A highest String used as a format prints "(high value)".
char const* fmtChars(String const& fmt) { return fmt.isHighest() ? kHighText : toCharPtr(fmt); }

}  // namespace

ConvertFunction functionPointer(int c) {
  // Characters outside 32..126 have no table function, so doFormat handles them inline.
  if (c < 32 || c > 126) return nullptr;
  return fpArray()[c - 32];
}

void addConvertFunction(long c, ConvertFunction f) {
  long i = c - 32;
  // An out-of-range character trips the assertion and changes nothing.
  if (!ZF_ASSERT(i >= 0 && i < 95)) return;
  fpArray()[i] = f;
}

// After '%' the parts are read in a fixed order: '-', '0', width or '*', '.' precision, '#' with
// an optional ',' and the decimals, a quoted mask, '>' or '<', then 'l', 'll' or 'h', and finally
// the conversion character. Returns the count of accepted characters, -1 once the sink refuses,
// and 0 for a null sink or format.
int doFormat(FmtSink sink, void* sinkArg, char const* fmt, FmtArgs& args) {
  if (!sink || !fmt) return 0;
  if (fmt == highPtr()) fmt = kHighText;
  Emitter out{sink, sinkArg};
  char work[kFmtWorkSize];
  char quotedBuf[kFmtWorkSize];
  char numBuf[kFmtWorkSize];
  std::string repeat;
  char const* p = fmt;
  while (*p) {
    if (*p != '%') {
      if (!out.put(*p++)) return -1;
      continue;
    }
    if (p[1] == '%') {
      if (!out.put('%')) return -1;
      p += 2;
      continue;
    }
    ++p;
    bool left = false;
    char fill = ' ';
    int32_t width = 0, precision = kFmtNoPrecision, decimals = -1;
    bool thousands = false;
    char const* quoted = nullptr;
    int caseMode = 0;
    char size = ' ';

    if (*p == '-') {
      left = true;
      ++p;
    }
    if (*p == '0') {
      fill = '0';
      ++p;
    }
    // A negative '*' width turns on left alignment; INT32_MIN cannot be negated, so it maps to the
    // limit. With no argument the width stays 0.
    if (*p == '*') {
      ++p;
      int32_t w = 0;
      args.nextInt(w);
      if (w < 0) {
        left = true;
        w = w == INT32_MIN ? kRepeatLimit : -w;
      }
      width = w > kRepeatLimit ? kRepeatLimit : w;
    } else {
      width = readNumber(p);
    }
    if (*p == '.') {
      ++p;
      if (*p == '*') {
        ++p;
        int32_t v = 0;
        // A negative or missing argument means no precision.
        precision = args.nextInt(v) && v >= 0 ? (v > kRepeatLimit ? kRepeatLimit : v) : kFmtNoPrecision;
      } else {
        precision = readNumber(p);
      }
    }
    if (*p == '#') {
      ++p;
      if (*p == ',') {
        thousands = true;
        ++p;
      }
      if (*p == '*') {
        ++p;
        int32_t v = 0;
        // A missing or non-positive argument still gives 0 decimals, so "#*" always passes the
        // text through FmtNum.
        decimals = args.nextInt(v) && v > 0 ? v : 0;
      } else {
        decimals = readNumber(p);
      }
      decimals = clampNum(decimals);
    }
    if (*p == '"' || *p == '\'') {
      char q = *p++;
      // With '"*"' the mask comes from a Chars argument, and a null or highest one leaves the text
      // unmasked. Otherwise the mask is the text up to the closing quote, truncated to fit the
      // buffer.
      if (p[0] == '*' && p[1] == q) {
        p += 2;
        void const* m = nullptr;
        if (args.nextPtr(m, FmtArg::Chars) && m && m != highPtr()) quoted = static_cast<char const*>(m);
      } else {
        size_t n = 0;
        while (*p && *p != q) {
          if (n + 1 < sizeof quotedBuf) quotedBuf[n++] = *p;
          ++p;
        }
        if (*p == q) ++p;
        quotedBuf[n] = '\0';
        quoted = quotedBuf;
      }
    }
    if (*p == '>') {
      caseMode = 1;
      ++p;
    } else if (*p == '<') {
      caseMode = 2;
      ++p;
    }
    if (*p == 'l') {
      ++p;
      size = 'l';
      if (*p == 'l') {
        size = 'L';
        ++p;
      }
    } else if (*p == 'h') {
      size = 'h';
      ++p;
    }
    char c = *p;
    // A format that ends in the middle of a specification stops there.
    if (!c) break;
    ++p;

    char const* text = nullptr;
    size_t len = 0;
    int32_t cut = kFmtNoPrecision;
    if (ConvertFunction f = functionPointer(static_cast<unsigned char>(c))) {
      // The text conversions keep the precision as a cut, so "%.3s" of "abcdef" prints "abc";
      // numbers and integers reset it.
      cut = precision;
      text = f(static_cast<unsigned char>(c), p, size, cut, args, work, quoted, decimals);
      if (text) len = std::strlen(text);
    } else {
      char ch = c;
      bool have = true;
      // %c, and any other character with no table entry, is repeated precision times; after a
      // flagged '%' the next format character is the one repeated, so "%.3%-" gives "---". A
      // precision of 0 gives empty text that is still padded.
      if (c == 'c') {
        int32_t v = 0;
        have = args.nextInt(v);
        ch = char(v);
      } else if (c == '%') {
        if (!*p) break;
        ch = *p++;
      }
      if (have) {
        repeat.assign(size_t(precision < 0 ? 1 : precision), ch);
        text = repeat.data();
        len = repeat.size();
      }
    }
    if (!text) continue;  // no argument for this conversion: nothing at all

    // Texts longer than 39 characters skip FmtNum and are printed as they are. The width is passed
    // to FmtNum only for right alignment; left alignment is padded below.
    if (decimals >= 0 && len <= 39) {
      std::string digits(text, len);
      FmtNum(numBuf, sizeof numBuf, digits.c_str(), left ? 0 : (width > 255 ? 255 : width), decimals, thousands);
      text = numBuf;
      len = std::strlen(numBuf);
    }
    if (cut >= 0 && len > size_t(cut)) len = size_t(cut);

    size_t i = 0;
    if (left) {
      for (; i < len; ++i)
        if (!out.put(mapCase(text[i], caseMode))) return -1;
      // Left alignment always pads with spaces, whatever the fill.
      for (size_t k = len; k < size_t(width); ++k)
        if (!out.put(' ')) return -1;
    } else {
      // With zero fill the sign goes first: "-42" at width 6 gives "-", then three zeros, then
      // "42", which is "-00042".
      if (fill == '0' && len > 0 && (text[0] == '-' || text[0] == '+')) {
        if (!out.put(text[0])) return -1;
        i = 1;
      }
      for (size_t k = len; k < size_t(width); ++k)
        if (!out.put(fill)) return -1;
      for (; i < len; ++i)
        if (!out.put(mapCase(text[i], caseMode))) return -1;
    }
  }
  return out.count;
}

int doFormatV(FmtSink sink, void* sinkArg, char const* fmt, va_list ap) {
  FmtArgs args(ap);
  return doFormat(sink, sinkArg, fmt, args);
}

// --- Strings -------------------------------------------------------------------------

String toStr(char const* fmt, FmtArgs& args) {
  std::string s;
  // stringSink stops at kMaxLength, so the result is the first kMaxLength characters.
  doFormat(stringSink, &s, fmt, args);
  return toStringValue(s);
}

String toStr(String const& fmt, FmtArgs& args) { return toStr(fmtChars(fmt), args); }

String toStr(char const* fmt, va_list ap) {
  FmtArgs args(ap);
  return toStr(fmt, args);
}

String toStr(String const& fmt, va_list ap) {
  FmtArgs args(ap);
  return toStr(fmtChars(fmt), args);
}

// Conversions that have no matching entry in the list print nothing at all.
String toStrArgs(char const* fmt, FmtArg const* list, size_t count) {
  FmtArgs args(list, count);
  return toStr(fmt, args);
}

String doFormat(char const* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  String s = toStr(fmt, ap);
  va_end(ap);
  return s;
}

String doFormat(String fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  String s = toStr(fmtChars(fmt), ap);
  va_end(ap);
  return s;
}

// --- the printf family -----------------------------------------------------------

int zfVfprintf(FILE* f, char const* fmt, va_list ap) {
  if (!f) return -1;
  return doFormatV(fileSink, f, fmt, ap);
}

int zfPrintf(char const* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = zfVfprintf(stdout, fmt, ap);
  va_end(ap);
  return n;
}

int zfFprintf(FILE* f, char const* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = zfVfprintf(f, fmt, ap);
  va_end(ap);
  return n;
}

int aprintf(FILE* f, char const* fmt, ...) {
  if (!f) return -1;
  va_list ap;
  va_start(ap, fmt);
  int n = doFormatV(aputc, f, fmt, ap);
  va_end(ap);
  return n;
}

int zfSprintf(char* buf, char const* fmt, ...) {
  if (!buf) return -1;
  // The buffer is unbounded: the caller's buffer must hold the whole output plus its terminator.
  BufferSink b{buf, SIZE_MAX, 0};
  va_list ap;
  va_start(ap, fmt);
  int n = doFormatV(spsub, &b, fmt, ap);
  va_end(ap);
  buf[b.n] = '\0';
  return n;
}

int zfVsnprintf(char* buf, size_t size, char const* fmt, va_list ap) {
  // SIZE_MAX is reserved for unbounded, so it is lowered by one. A null buf stores nothing but
  // still counts, and the return value is the full length the format produced.
  BufferSink b{buf, size == SIZE_MAX ? SIZE_MAX - 1 : size, 0};
  if (!buf) b.size = 0;
  int n = doFormatV(spsub, &b, fmt, ap);
  // The terminator goes at min(n, size - 1).
  if (buf && size > 0) buf[b.n < size ? b.n : size - 1] = '\0';
  return n;
}

int zfSnprintf(char* buf, size_t size, char const* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = zfVsnprintf(buf, size, fmt, ap);
  va_end(ap);
  return n;
}

// --- small conversions -------------------------------------------------------------

char* IToStr(short v, char* buf) {
  // -32768 prints as empty text and 32767 prints as the high-value text.
  if (v == -32768)
    buf[0] = '\0';
  else if (v == 32767)
    std::snprintf(buf, kFmtSmallBuffer, "%s", kHighText);
  else
    std::snprintf(buf, kFmtSmallBuffer, "%d", int(v));
  return buf;
}

char* LToStr(int32_t v, char* buf) {
  if (v == INT32_MIN)
    buf[0] = '\0';
  else if (v == INT32_MAX)
    std::snprintf(buf, kFmtSmallBuffer, "%s", kHighText);
  else
    std::snprintf(buf, kFmtSmallBuffer, "%ld", long(v));
  return buf;
}

// ±1e50 act as null and high. NaN fails the comparison and, like magnitudes of 1e16 and above,
// prints "(Overflow)".
char* FToStr(double v, char* buf) {
  if (v == -1e50)
    buf[0] = '\0';
  else if (v == 1e50)
    std::snprintf(buf, kFmtSmallBuffer, "%s", kHighText);
  else if (!(std::fabs(v) < 1e16))
    std::snprintf(buf, kFmtSmallBuffer, "(Overflow)");
  else
    std::snprintf(buf, kFmtSmallBuffer, "%.0f", v);
  return buf;
}

char* FmtFloat(char* buf, double v, int32_t width) {
  if (v == -1e50) {
    buf[0] = '\0';
    return buf;
  }
  // The clamped width serves as both field width and significant digits; buf must hold 128 bytes.
  int w = width < 0 ? 0 : width > 64 ? 64 : width;
  std::snprintf(buf, 128, "%*.*g", w, w, v);
  return buf;
}

char* FmtNum(char* out, size_t outSize, char const* text, int32_t width, int32_t decimals, bool thousands) {
  if (!out || outSize == 0) return out;
  char const* p = text ? text : "";
  bool neg = false;
  // Leading non-digits are skipped, and a '-' among them marks the number negative; only the first
  // run of digits is used.
  while (*p && !(*p >= '0' && *p <= '9')) {
    if (*p == '-') neg = true;
    ++p;
  }
  std::string digits;
  while (*p >= '0' && *p <= '9') digits += *p++;
  int32_t dec = clampNum(decimals);
  std::string body;
  // With no digits the body is empty and only padding is written.
  if (!digits.empty()) {
    // Short digit runs are padded with zeros: "5" with 2 decimals becomes "005", which gives
    // "0.05".
    if (digits.size() <= size_t(dec)) digits.insert(0, size_t(dec) - digits.size() + 1, '0');
    std::string intPart = digits.substr(0, digits.size() - size_t(dec));
    std::string frac = digits.substr(digits.size() - size_t(dec));
    if (thousands && intPart.size() > 3) {
      char sep = thousandSep();
      std::string grouped;
      size_t lead = intPart.size() % 3;
      for (size_t i = 0; i < intPart.size(); ++i) {
        // Example: intPart "12345" has lead 2, so a separator goes before index 2, giving
        // "12,345". For i below lead the unsigned subtraction wraps, and the i >= lead test keeps
        // that from counting.
        if (i > 0 && (i - lead) % 3 == 0 && i >= lead) grouped += sep;
        grouped += intPart[i];
      }
      intPart = grouped;
    }
    body = (neg ? "-" : "") + intPart;
    if (dec > 0) body += decPoint() + frac;
  }
  if (width > 255) width = 255;
  if (width > 0 && body.size() < size_t(width)) body.insert(0, size_t(width) - body.size(), ' ');
  std::snprintf(out, outSize, "%s", body.c_str());
  return out;
}

namespace {

// Removes trailing zeros of the fraction (and a bare point) of a number
// text, keeping an exponent part that follows.
void trimZeros(char* s) {
  // "2.500" gives "2.5", "3.000" gives "3", and "1.200e+05" gives "1.2e+05"; a text with no point
  // is left alone.
  char* dot = std::strchr(s, '.');
  if (!dot) return;
  char* e = std::strpbrk(s, "eE");
  char* end = e ? e : s + std::strlen(s);
  char* q = end;
  while (q > dot + 1 && q[-1] == '0') --q;
  if (q == dot + 1) q = dot;
  std::memmove(q, end, std::strlen(end) + 1);
}

}  // namespace

char* floatToStr(double v, char* out, size_t outSize, int32_t precision, int mode) {
  if (!out || outSize == 0) return out;
  if (v == -1e50) {
    out[0] = '\0';
    return out;
  }
  if (v == 1e50) {
    std::snprintf(out, outSize, "%s", kHighText);
    return out;
  }
  int prec = clampNum(precision);
  // Fixed form falls back to exponent form when the text does not fit outSize. Trimming afterwards
  // means 2.5 at precision 2 gives "2.5", not "2.50".
  if (mode == 1) {
    int n = std::snprintf(out, outSize, "%.*f", prec, v);
    if (n < 0 || size_t(n) >= outSize) std::snprintf(out, outSize, "%.*e", prec, v);
  } else if (mode == 0) {
    // Exponent form shows prec + 6 significant digits, at most 254: the default precision 7 gives
    // "%.12e".
    int sig = prec + 6 > kNumLimit ? kNumLimit : prec + 6;
    std::snprintf(out, outSize, "%.*e", sig - 1, v);
  } else {
    std::snprintf(out, outSize, "%.*g", prec < 1 ? 1 : prec, v);
  }
  trimZeros(out);
  return out;
}
