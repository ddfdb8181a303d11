// Text helpers of the run-time layer (see StrUtil.h).
#include <zeph/StrUtil.h>

#include <zfound/RegExp.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr int32_t kTabStop = 8;

// Lowers ASCII and Latin-1 capitals by adding 32 (0xC9 becomes 0xE9); 0xD7 inside that range is
// left as it is.
unsigned char lowerLatin1(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c + 32);
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<unsigned char>(c + 32);
  return c;
}

std::string lowered(char const* s) {
  std::string out = s;
  for (char& c : out) c = char(lowerLatin1(static_cast<unsigned char>(c)));
  return out;
}

// The pattern compiled last, with the text and case mode it was made from.
struct Compiled {
  std::string pattern;
  bool noCase = false;
  std::unique_ptr<RegExp> re;
};

// One cache serves every call, so the expression is compiled again only when the pattern or the
// case mode changes.
Compiled& compiled() {
  static Compiled* c = new Compiled;  // never destroyed: used until the end
  return *c;
}

}  // namespace

extern "C" {

int32_t StrDspLen(char const* text) {
  if (!text) return 0;
  int32_t cols = 0;
  // A tab moves to the next multiple of kTabStop: at column 3 it gives 8, at column 8 it gives 16.
  for (char const* p = text; *p; ++p) cols = *p == '\t' ? (cols / kTabStop + 1) * kTabStop : cols + 1;
  return cols;
}

int32_t RexpMatch(char const* pattern, char const* text, int32_t flags) {
  if (!pattern || !*pattern) return -1;
  bool noCase = (flags & REXP_NOCASE) != 0;
  Compiled& c = compiled();
  if (!c.re || c.pattern != pattern || c.noCase != noCase) {
    c.pattern = pattern;
    c.noCase = noCase;
    // Without case, both the pattern and the subject are lowered, so the two compare in the same
    // case.
    std::string source = noCase ? lowered(pattern) : c.pattern;
    c.re = std::make_unique<RegExp>(source.c_str());
  }
  if (!*c.re) return -1;
  std::string subject = noCase ? lowered(text ? text : "") : std::string(text ? text : "");
  int64_t at = c.re->search(subject.c_str(), 0, 0, int64_t(subject.size()));
  if (at < 0) return 0;
  // Without REXP_ANYWHERE, only a match found at offset 0 counts.
  return (flags & REXP_ANYWHERE) || at == 0 ? 1 : 0;
}

}  // extern "C"
