// The form source scanner (see Scanner.h).
#include "Scanner.h"

#include "FormGram.hpp"
#include "Messages.h"
#include "Model.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <regex>

namespace formc {

// One scanner shared by every caller: a function-local static made on the first call and kept for
// the whole run, so reset is what gives it a fresh state for each source.
Scanner& scanner() {
  static Scanner s;
  return s;
}

namespace {

// Zone masks for the keyword table: a keyword is recognised only when its zones bits share a bit
// with the current zone, so B words are keywords in both the header and the field zone and H or F
// words in just one.
constexpr int H = kZoneHeader, F = kZoneFields, B = kZoneHeader | kZoneFields;

struct Keyword {
  char const* name;
  int token;
  int zones;
};

// Sorted by name: searched by bisection.
Keyword const kKeywords[] = {
    {"add", TK_ADD, B},
    {"and", TK_AND, F},
    {"asterisk", TK_ASTERISK, H},
    {"autodup", TK_AUTODUP, F},
    {"autoenter", TK_AUTOENTER, F},
    {"autoincr", TK_AUTOINCR, F},
    {"autowrite", TK_AUTOWRITE, H},
    {"avg", TK_AVG, F},
    {"background", TK_BACKGROUND, H},
    {"between", TK_BETWEEN, F},
    {"blink", TK_BLINK, H},
    {"blue", TK_BLUE, H},
    {"bold", TK_BOLD, H},
    {"bool", TK_BOOL, F},
    {"border", TK_BORDER, H},
    {"by", TK_BY, F},
    {"call", TK_CALL, F},
    {"char", TK_CHAR, F},
    {"check", TK_CHECK, F},
    {"commands", TK_COMMANDS, H},
    {"confirm", TK_CONFIRM, H},
    {"control", TK_CONTROL, B},
    {"count", TK_COUNT, F},
    {"cyan", TK_CYAN, H},
    {"date", TK_DATE, F},
    {"day", TK_DAY, F},
    {"default", TK_DEFAULT, F},
    {"delete", TK_DELETE, B},
    {"descending", TK_DESCENDING, F},
    {"descr", TK_DESCR, F},
    {"description", TK_DESCR, F},
    {"display", TK_DISPLAY, B},
    {"double", TK_DOUBLE, H},
    {"end", TK_END, H},
    {"enum", TK_ENUM, H},
    {"error", TK_ERRORKW, F},
    {"false", TK_FALSE, F},
    {"field", TK_FIELD, B},
    {"float", TK_FLOAT, F},
    {"full", TK_FULL, H},
    {"green", TK_GREEN, H},
    {"help", TK_HELP, F},
    {"hour", TK_HOUR, F},
    {"ignore", TK_IGNORE, B},
    {"in", TK_IN, B},
    {"inout", TK_INOUT, H},
    {"insert", TK_INSERT, F},
    {"internal", TK_INTERNAL, F},
    {"is", TK_IS, F},
    {"label", TK_LABEL, H},
    {"language", TK_LANGUAGE, H},
    {"left", TK_LEFT, H},
    {"length", TK_LENGTH, F},
    {"low", TK_LOW, H},
    {"magenta", TK_MAGENTA, H},
    {"manual", TK_MANUAL, F},
    {"mask", TK_MASK, F},
    {"max", TK_MAX, F},
    {"messages", TK_MESSAGES, H},
    {"min", TK_MIN, F},
    {"month", TK_MONTH, F},
    {"msgtable", TK_MSGTABLE, H},
    {"next", TK_NEXT, B},
    {"no", TK_NO, F},
    {"not", TK_NOT, F},
    {"null", TK_NULL, F},
    {"num", TK_NUM, F},
    {"on", TK_ON, F},
    {"only", TK_ONLY, F},
    {"origin", TK_ORIGIN, H},
    {"out", TK_OUT, H},
    {"prev", TK_PREV, B},
    {"red", TK_RED, H},
    {"reference", TK_REFERENCE, F},
    {"reverse", TK_REVERSE, H},
    {"right", TK_RIGHT, H},
    {"rows", TK_ROWS, F},
    {"screen", TK_SCREEN, H},
    {"single", TK_SINGLE, H},
    {"skip", TK_SKIP, F},
    {"standard", TK_STANDARD, H},
    {"status", TK_STATUS, H},
    {"str", TK_STR, F},
    {"string", TK_STR, F},
    {"subform", TK_SUBFORM, F},
    {"sum", TK_SUM, F},
    {"time", TK_TIME, F},
    {"today", TK_TODAY, F},
    {"top", TK_TOP, H},
    {"true", TK_TRUE, F},
    {"unique", TK_UNIQUE, F},
    {"update", TK_UPDATE, H},
    {"use", TK_USE, H},
    {"when", TK_WHEN, F},
    {"white", TK_WHITE, H},
    {"window", TK_WINDOW, H},
    {"without", TK_WITHOUT, H},
    {"year", TK_YEAR, F},
    {"yellow", TK_YELLOW, H},
};

// Two-word tokens of the field zone.
struct TwoWord {
  char const* first;
  char const* second;
  int token;
};
// Checked before the keyword table and only in the field zone: the first word, then spaces or tabs
// (never a newline), then the second word ending at a non-identifier character make one token.
TwoWord const kTwoWords[] = {
    {"check", "digit", TK_CHECK_DIGIT}, {"check", "after", TK_CHECK_AFTER}, {"has", "before", TK_HAS_BEFORE},
    {"has", "after", TK_HAS_AFTER},     {"on", "before", TK_ON_BEFORE},     {"on", "after", TK_ON_AFTER},
};

bool identStart(int c) { return std::isalpha(c) || c == '_'; }
bool identChar(int c) { return std::isalnum(c) || c == '_'; }

// Decodes the escapes of a string constant: \n \t \r \b \f \\ \" \' and
// octal \ooo; any other escaped character stands for itself.
std::string decode(std::string const& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 >= s.size()) {
      out += s[i];
      continue;
    }
    char c = s[++i];
    switch (c) {
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      default:
        if (c >= '0' && c <= '7') {
          // Reads at most three octal digits starting at the first one; the loop leaves i past the
          // last digit, so stepping back lets the outer ++i land on the next character (for \101x
          // it lands on x).
          int v = 0, k = 0;
          while (k < 3 && i < s.size() && s[i] >= '0' && s[i] <= '7') v = v * 8 + (s[i++] - '0'), ++k;
          --i;
          out += char(v);
        } else {
          out += c;
        }
    }
  }
  return out;
}

}  // namespace

// Bisection by strcmp works only while kKeywords stays sorted in strcmp order; 0 means not a
// keyword, or a keyword of the other zone, which the caller then takes as a name.
int Scanner::keyword(std::string const& word, int zone) {
  auto end = std::end(kKeywords);
  auto it = std::lower_bound(std::begin(kKeywords), end, word,
                             [](Keyword const& k, std::string const& w) { return std::strcmp(k.name, w.c_str()) < 0; });
  if (it == end || word != it->name || !(it->zones & zone)) return 0;
  return it->token;
}

// Assigning a default Scanner clears every member (position, zone, groups, borders, pending and
// ended flags) before the new source is taken.
void Scanner::reset(std::string source) {
  *this = Scanner();
  src_ = std::move(source);
}

// Gives -1 past the end and also once the compile is aborted, so every scanning loop stops on
// abort as it does at end of input.
int Scanner::peek(size_t ahead) const {
  if (formc_aborted()) return -1;
  return pos_ + ahead < src_.size() ? static_cast<unsigned char>(src_[pos_ + ahead]) : -1;
}

// The line counter moves only when a newline is consumed, so errors raised before get() still name
// the line being scanned.
int Scanner::get() {
  if (pos_ >= src_.size() || formc_aborted()) return -1;
  int c = static_cast<unsigned char>(src_[pos_++]);
  if (c == '\n') formc_set_lineno(formc_lineno() + 1);
  return c;
}

bool Scanner::atLineStart() const { return pos_ == 0 || src_[pos_ - 1] == '\n'; }

void Scanner::put(char c) { model().image += c; }

// Once ended_ is set every later call gives 0; a pending request is served once, for one token, by
// the expression or message scanner instead of the normal ones.
int Scanner::lex(TokenValue& v) {
  v = TokenValue();
  if (ended_) return 0;
  if (pending_) {
    int p = pending_;
    pending_ = 0;
    if (p == kZoneExpr) return exprToken(v);
    return msgToken(v);
  }
  // scanImage gives -1 after %form; the header then goes on as clause tokens within this same
  // call.
  if (zone_ == kZoneImage) {
    int t = scanImage(v);
    if (t >= 0) return t;
  }
  int const t = clauseToken(v);
  // Kept for the next word: in the field zone a word right after '.' or '..' is always a name,
  // never a keyword.
  afterDot_ = t == '.' || t == TK_DOTDOT;
  return t;
}

// ---- the screen image -------------------------------------------------------

void Scanner::endImageLine() {
  Model& m = model();
  // A '[' still open at the end of its line is an error and is dropped, so the next line starts
  // outside any multiple field.
  if (mult_ >= 0) {
    formc_error("E_NO_CLOSE_MULT");
    mult_ = -1;
  }
  // Border capture moves on: the brackets closed on this line watch the next one.
  for (int32_t i = 0; i < nextBorders_; ++i) borders_[i] = borders_[nborders_ + i];
  // Example: with two watched borders and one closed on this line (nborders_ 2, nextBorders_ 1),
  // slot 2 moves to slot 0 and only it is watched on the next line; the older ones are dropped.
  nborders_ = nextBorders_;
  nextBorders_ = 0;
  // The width is clamped to kMaxColumn even though col_ may sit at kMaxColumn + 1 on a line that
  // was too wide.
  if (col_ > m.header.width) m.header.width = uint16_t(std::min(col_, kMaxColumn));
  col_ = 0;
  wideLine_ = false;
  // nlines is both the line count and the line number given to the fields created next.
  m.header.nlines++;
  // Attributes set by escape sequences last to the end of the line only.
  attr_ = 0;
  put('\n');
}

// The image ends: a key zone that no '|' closed makes no key fields.
void Scanner::endKeyZone() {
  if (keyZone_) dropKeyZone();
  keyZone_ = false;
}

// Returns the token that ends the image (-1: the image ended in the header
// zone, go on with clause tokens; 0: end of input).
int Scanner::scanImage(TokenValue& v) {
  Model& m = model();
  for (;;) {
    if (col_ > kMaxColumn) {
      // Held just past the limit: what follows on the line is not placed.
      if (!wideLine_) formc_error("E_LINE_TOO_WIDE", kMaxColumn);
      wideLine_ = true;
      col_ = kMaxColumn + 1;
    }
    int c = peek();
    // At end of input a last line without a newline is still counted when it holds anything.
    if (c < 0) {
      if (col_ > m.header.width) m.header.width = uint16_t(std::min(col_, kMaxColumn));
      if (col_ > 0) m.header.nlines++;
      endKeyZone();
      ended_ = true;
      return 0;
    }
    // Only at the start of a line and only as whole words: %formal, for instance, is image text.
    if (c == '%' && atLineStart()) {
      bool isForm = src_.compare(pos_, 5, "%form") == 0 && !identChar(peek(5));
      bool isFields = src_.compare(pos_, 7, "%fields") == 0 && !identChar(peek(7));
      if (isForm || isFields) {
        pos_ += isForm ? 5 : 7;
        // Byte 0 ends an image; a form without one has an image of length 0.
        if (!m.image.empty()) put('\0');
        endKeyZone();
        if (mult_ >= 0) {
          formc_error("E_NO_CLOSE_MULT");
          mult_ = -1;
        }
        // %form returns -1 so lex goes on with header clause tokens; %fields hands its own token
        // to the parser.
        zone_ = isForm ? kZoneHeader : kZoneFields;
        if (isFields) return TK_FIELDS;
        return -1;
      }
    }
    // A '-' opens a mark only before '_': mark puts a '-' that no pattern matches (as in -_
    // without a point) as plain text, and the '_' is then marked on the next turn.
    if (c == '_' || (c == '-' && peek(1) == '_')) {
      if (!mark()) {
        // The field table is full: the input ends here.
        ended_ = true;
        return 0;
      }
      continue;
    }
    // endImageLine runs before the newline is consumed so that its errors carry the number of the
    // image line they concern.
    if (c == '\n') {
      // The line's own errors name it: the counter moves past the newline after.
      endImageLine();
      get();
      continue;
    }
    get();
    switch (c) {
      // \$name puts byte 1, the name and byte 0 in the image and moves the column by the name's
      // length; \0 puts nothing; any other character is placed literally, so _ [ { | can be image
      // text; a backslash before a newline puts nothing.
      case '\\': {
        int n = peek();
        if (n == '$' && identStart(peek(1))) {
          get();
          std::string name;
          while (identChar(peek())) name += char(get());
          put('\1');
          m.image += name;
          put('\0');
          col_ += int32_t(name.size());
        } else if (n == '0') {
          get();
        } else if (n >= 0 && n != '\n') {
          put(char(get()));
          col_++;
        }
        break;
      }
      // '|' closes the key zone and occupies one blank column; it is refused inside a multiple
      // field or while exactly one group is open.
      case '|':
        if (mult_ >= 0 || ngroups_ == 1) formc_error("E_KEYZONE");
        keyZone_ = false;
        put(' ');
        col_++;
        break;
      // A group is a field of length 0 whose index is pushed; '}' sets its span to the fields made
      // since, e.g. group at index 3 with fields 4 and 5 made gives span 6 - 3 - 1 = 2.
      case '{':
        if (ngroups_ >= kMaxGroups) {
          if (!tooManyGroups_) formc_error("E_TOO_MANY_GROUPS");
          tooManyGroups_ = true;
        } else if (createField(FormRep::kGrouped, m.header.nlines, col_, 0, 0, attr_, 0, keyZone_, mult_ >= 0)) {
          groups_[ngroups_++] = int32_t(m.fields.size()) - 1;
        } else {
          ended_ = true;
          return 0;
        }
        put(' ');
        col_++;
        break;
      case '}':
        if (ngroups_ == 0) {
          formc_error("E_EXTRA_BRACK");
        } else {
          int32_t g = groups_[--ngroups_];
          m.fields[size_t(g)].d.span = uint16_t(int32_t(m.fields.size()) - g - 1);
        }
        put(' ');
        col_++;
        break;
      // Only one multiple field can be open at a time; fields made while it is open are created
      // with inMult true.
      case '[':
        if (mult_ >= 0) {
          formc_error("E_EXTRA_BRACK");
        } else if (createField(FormRep::kMultiple, m.header.nlines, col_, 0, 0, attr_, 0, keyZone_, false)) {
          mult_ = int32_t(m.fields.size()) - 1;
        } else {
          ended_ = true;
          return 0;
        }
        put(' ');
        col_++;
        break;
      // ']' sets the right column to its own column, blank borders by default, and queues a border
      // entry so the characters at the left and right columns on the next line become its border
      // characters.
      case ']':
        if (mult_ < 0) {
          formc_error("E_EXTRA_BRACK");
        } else {
          Field& f = m.fields[size_t(mult_)];
          f.d.rightCol = uint16_t(col_);
          f.d.rightBorder = ' ';
          f.d.leftBorder = ' ';
          f.d.span = uint16_t(int32_t(m.fields.size()) - mult_ - 1);
          // Watched and queued borders share one array of kMaxBorders slots, so the cap counts
          // both.
          if (nborders_ + nextBorders_ >= kMaxBorders) {
            formc_error("E_TOO_MANY_BORDERS", kMaxBorders);
          } else {
            borders_[nborders_ + nextBorders_++] = Border{mult_, int32_t(f.d.col), col_};
          }
          mult_ = -1;
        }
        put(' ');
        col_++;
        break;
      // ESC [ digits m or k is copied whole into the image; m takes no column, k adds ten blanks
      // and ten columns; any other ESC is placed as one ordinary character.
      case 27:
        if (peek() == '[') {
          size_t k = pos_ + 1;
          std::string digits;
          while (k < src_.size() && std::isdigit(static_cast<unsigned char>(src_[k]))) digits += src_[k++];
          char fin = k < src_.size() ? src_[k] : 0;
          if (fin == 'm' || fin == 'k') {
            m.image += '\x1b';
            m.image += src_.substr(pos_, k + 1 - pos_);
            pos_ = k + 1;
            if (fin == 'k') {
              m.image += std::string(10, ' ');
              col_ += 10;
            } else {
              // Held at 1000: a greater number is none of the known ones either.
              int n = 0;
              for (char d : digits) n = std::min(n * 10 + (d - '0'), 1000);
              // Parameter 0 clears all attributes, 1 2 4 5 7 each set one bit, and 31-37 and 41-47
              // add a multiple of 0x10000 or 0x100000 by the number minus 30 or 40; any other
              // number changes nothing.
              if (n == 0)
                attr_ = 0;
              else if (n == 1)
                attr_ |= 0x800;
              else if (n == 2)
                attr_ |= 0x2000;
              else if (n == 4)
                attr_ |= 0x100;
              else if (n == 5)
                attr_ |= 0x400;
              else if (n == 7)
                attr_ |= 0x200;
              else if (n >= 31 && n <= 37)
                attr_ += 0x10000u * uint32_t(n - 30);
              else if (n >= 41 && n <= 47)
                attr_ += 0x100000u * uint32_t(n - 40);
            }
            break;
          }
        }
        put(char(c));
        col_++;
        break;
      default:
        // On the line after a ']' a character at the watched left or right column becomes that
        // multiple's border character.
        for (int32_t i = 0; i < nborders_; ++i) {
          Field& f = m.fields[size_t(borders_[i].field)];
          if (col_ == borders_[i].left) f.d.leftBorder = uint8_t(c);
          if (col_ == borders_[i].right) f.d.rightBorder = uint8_t(c);
        }
        put(char(c));
        // A tab moves to the next multiple of 4: column 5 goes to 8 and column 8 to 12.
        col_ = c == '\t' ? (col_ / 4 + 1) * 4 : col_ + 1;
        break;
    }
  }
}

// A field mark at the read position: the longest of the mark patterns (on a
// tie the first listed). False when the field table is full.
bool Scanner::mark() {
  // Listing order decides ties: __/__/__ matches both the date and the malformed pattern with
  // length 8, and the date wins because it comes first.
  static std::regex const kPatterns[] = {
      std::regex("__/__/(____|___|__)"),       // date
      std::regex("__:__(:__)?"),               // time
      std::regex("-?[_#]+(,[_#]+)*\\.[_#]*"),  // numeric
      std::regex("-?_{6,}e"),                  // float
      std::regex("_+\\?"),                     // logical
      std::regex("_+([,/:A-Za-z]+_+)+"),       // malformed
      std::regex("_+"),                        // character
  };
  // One character more than a mark may have, to tell a mark too long.
  std::string rest = src_.substr(pos_, std::min<size_t>(src_.size() - pos_, size_t(kMaxMark) + 1));
  // A mark never runs over a line end.
  size_t nl = rest.find('\n');
  if (nl != std::string::npos) rest.resize(nl);
  int best = -1;
  size_t bestLen = 0;
  // match_continuous anchors each pattern at the read position, and only a strictly longer match
  // replaces the best, which keeps the first listed on a tie.
  for (int i = 0; i < 7; ++i) {
    std::smatch mt;
    if (std::regex_search(rest, mt, kPatterns[i], std::regex_constants::match_continuous) &&
        size_t(mt.length(0)) > bestLen) {
      best = i;
      bestLen = size_t(mt.length(0));
    }
  }
  Model& m = model();
  if (best < 0) {  // '-' not followed by a mark: plain text
    put(char(get()));
    col_++;
    return true;
  }
  // The skipped text (the mark plus any following letters, digits and mark characters) becomes
  // blanks in the image; the column is capped at kMaxColumn + 1.
  if (bestLen > size_t(kMaxMark)) {
    // The whole mark, and what stands against it, gives no field.
    formc_error("E_MARK_TOO_LONG", kMaxMark);
    size_t end = pos_ + bestLen;
    auto markChar = [](unsigned char ch) { return std::isalnum(ch) || (ch != 0 && std::strchr("_#,./:?-", ch)); };
    while (end < src_.size() && markChar(static_cast<unsigned char>(src_[end]))) ++end;
    m.image += std::string(end - pos_, ' ');
    col_ += int32_t(std::min<size_t>(end - pos_, size_t(kMaxColumn) + 1));
    pos_ = end;
    return true;
  }
  std::string text = rest.substr(0, bestLen);
  pos_ += bestLen;
  int32_t line = m.header.nlines, col = col_;
  m.image += std::string(bestLen, ' ');
  col_ += int32_t(bestLen);
  // Field lengths count only '_': example -__,___.__ gives length 7, 2 decimals (underscores after
  // the point), the sign flag and the thousands flag.
  int32_t under = int32_t(std::count(text.begin(), text.end(), '_'));
  bool sign = text[0] == '-';
  uint32_t flags = sign ? uint32_t(kFmSign) : 0u;
  bool inMult = mult_ >= 0;
  switch (best) {
    // A date's length leaves out the two slashes (__/__/____ gives 8); a time is 4 without seconds
    // (__:__) and 6 with them.
    case 0: return createField(FormRep::kDate, line, col, int32_t(bestLen) - 2, 0, attr_, 0, keyZone_, inMult);
    case 1: return createField(FormRep::kTime, line, col, bestLen == 5 ? 4 : 6, 0, attr_, 0, keyZone_, inMult);
    case 2: {
      size_t dot = text.find('.');
      int32_t decimals = int32_t(std::count(text.begin() + long(dot), text.end(), '_'));
      if (text.find('#') != std::string::npos) flags |= 3u << 10;
      if (text.find(',') != std::string::npos) flags |= kFmThousands;
      return createField(FormRep::kNumeric, line, col, under, decimals, attr_, flags, keyZone_, inMult);
    }
    // A float's length leaves out a leading '-'.
    case 3:
      return createField(FormRep::kFloat, line, col, int32_t(bestLen) - (sign ? 1 : 0), 0, attr_, flags, keyZone_,
                         inMult);
    case 4: return createField(FormRep::kLogical, line, col, int32_t(bestLen), 0, attr_, 0, keyZone_, inMult);
    // The malformed mark is already blanked in the image; true lets scanning go on with no field
    // made.
    case 5: formc_error("E_FIELD_SPEC"); return true;
    default: return createField(FormRep::kChar, line, col, under, 0, attr_, 0, keyZone_, inMult);
  }
}

// ---- the clause zones ---------------------------------------------------------

int Scanner::clauseToken(TokenValue& v) {
  for (;;) {
    int c = peek();
    if (c < 0) {
      ended_ = true;
      return 0;
    }
    // Newlines are plain whitespace here: clauses are free in layout.
    if (c == ' ' || c == '\t' || c == '\f' || c == '\r' || c == '\n') {
      get();
      continue;
    }
    // An unclosed comment only warns; it runs to the end of input, so the next pass returns 0.
    if (c == '/' && peek(1) == '*') {
      pos_ += 2;
      for (;;) {
        int d = get();
        if (d < 0) {
          formc_warn("W_UNCL_COMM");
          break;
        }
        if (d == '*' && peek() == '/') {
          get();
          break;
        }
      }
      continue;
    }
    if (c == '/' && peek(1) == '/') {
      while (peek() >= 0 && peek() != '\n') get();
      continue;
    }
    // In the header zone %fields at a line start switches to the field zone, as it does in the
    // image.
    if (c == '%' && zone_ == kZoneHeader && atLineStart() && src_.compare(pos_, 7, "%fields") == 0) {
      pos_ += 7;
      zone_ = kZoneFields;
      return TK_FIELDS;
    }
    if (identStart(c)) {
      std::string word;
      while (identChar(peek())) word += char(get());
      // After a point a word can only be a name (a database table's or
      // field's, as appt.day): a word of the language is taken as one there.
      bool const name = zone_ == kZoneFields && afterDot_;
      // A two-word token is taken before the keyword lookup, so check digit is never read as check
      // followed by a name.
      if (zone_ == kZoneFields && !name) {
        for (TwoWord const& t : kTwoWords) {
          if (word != t.first) continue;
          size_t k = pos_;
          while (k < src_.size() && (src_[k] == ' ' || src_[k] == '\t')) ++k;
          size_t n = std::strlen(t.second);
          if (src_.compare(k, n, t.second) == 0 && (k + n >= src_.size() || !identChar(src_[k + n]))) {
            pos_ = k + n;
            v.text = word + " " + t.second;
            return t.token;
          }
        }
      }
      if (int t = name ? 0 : keyword(word, zone_)) {
        v.text = word;  // what a syntax error names
        return t;
      }
      // A name longer than 16 characters is reported and kept as its first 16.
      if (word.size() > 16) {
        formc_error("E_NM_TOO_LONG", 16);
        word.resize(16);
      }
      v.text = word;
      return TK_IDENT;
    }
    // 1..5 gives 1 and '..' because a point followed by a point does not start decimals; 2e with
    // no digit after e gives 2 and then the name e.
    if (std::isdigit(c) || (c == '.' && std::isdigit(peek(1)))) {
      std::string num;
      bool dec = false, exp = false;
      while (std::isdigit(peek())) num += char(get());
      if (peek() == '.' && peek(1) != '.') {
        dec = true;
        num += char(get());
        while (std::isdigit(peek())) num += char(get());
      }
      if ((peek() == 'e' || peek() == 'E') &&
          (std::isdigit(peek(1)) || ((peek(1) == '+' || peek(1) == '-') && std::isdigit(peek(2))))) {
        exp = true;
        num += char(get());
        if (peek() == '+' || peek() == '-') num += char(get());
        while (std::isdigit(peek())) num += char(get());
      }
      v.text = num;
      if (exp) return TK_EXPNUM;
      if (dec) return TK_DECNUM;
      return TK_INTNUM;
    }
    // A quote preceded by a backslash does not close the string; strings separated only by
    // whitespace join, so "ab" "cd" gives abcd; the length limit is applied to the raw text,
    // before decode.
    if (c == '"') {
      std::string raw;
      bool more = true;
      while (more) {
        get();
        for (;;) {
          int d = get();
          if (d < 0) {
            formc_error("E_UNCL_STR");
            ended_ = true;
            return 0;
          }
          if (d == '"' && (raw.empty() || raw.back() != '\\')) break;
          raw += char(d);
        }
        // Strings separated only by whitespace join into one.
        size_t k = pos_;
        while (k < src_.size() && std::isspace(static_cast<unsigned char>(src_[k]))) ++k;
        more = k < src_.size() && src_[k] == '"';
        if (more)
          while (pos_ < k) get();
      }
      if (raw.size() > kMaxString) {
        formc_error("E_STR_TOO_LONG", int32_t(kMaxString));
        raw.resize(kMaxString);
      }
      v.text = decode(raw);
      return TK_STRING;
    }
    get();
    // Two-character operators exist only in the field zone; in the header <= scans as two
    // single-character tokens.
    if (zone_ == kZoneFields) {
      int n = peek();
      if (c == '<' && n == '=') return get(), TK_LE;
      if (c == '>' && n == '=') return get(), TK_GE;
      if (c == '!' && n == '=') return get(), TK_NE;
      if (c == '|' && n == '|') return get(), TK_OROR;
      if (c == '.' && n == '.') return get(), TK_DOTDOT;
    }
    // A punctuation character is its own token value; any other character is reported, skipped,
    // and scanning goes on.
    if (std::strchr("$()*+,-./:;<=>[]{}", c)) return c;
    if (c < 32 || c == 127)
      formc_error("E_OCHAR", c);
    else {
      char s[2] = {char(c), 0};
      formc_error("E_CHAR", s);
    }
  }
}

// Takes raw text up to a comma or semicolon outside parentheses or an unmatched ')', none of them
// consumed: f(a,b), x gives f(a,b); quoted text, with backslash escapes, is taken whole.
int Scanner::exprToken(TokenValue& v) {
  std::string text;
  int depth = 0;
  char quote = 0;
  for (;;) {
    int c = peek();
    if (c < 0) break;
    if (quote) {
      get();
      text += char(c);
      if (c == '\\' && peek() >= 0) {
        text += char(get());
      } else if (c == quote) {
        quote = 0;
      }
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = char(c);
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (depth == 0) break;
      --depth;
    } else if ((c == ',' || c == ';') && depth == 0) {
      break;
    }
    get();
    text += char(c);
    // Past kMaxString the rest up to the next ';' is skipped and the text so far is kept.
    if (text.size() > kMaxString) {
      formc_error("E_STR_TOO_LONG", int32_t(kMaxString));
      while (peek() >= 0 && peek() != ';') get();
      break;
    }
  }
  bool blank =
      std::all_of(text.begin(), text.end(), [](char ch) { return std::isspace(static_cast<unsigned char>(ch)); });
  // With no expression text the terminator itself (';', ',' or ')') is consumed and returned as
  // the token, and end of input gives 0.
  if (blank) {
    int c = get();
    if (c < 0) {
      ended_ = true;
      return 0;
    }
    return c;
  }
  // The text holds a non-blank character here, so b and e are both valid.
  size_t b = text.find_first_not_of(" \t\r\n\f"), e = text.find_last_not_of(" \t\r\n\f");
  v.text = text.substr(b, e - b + 1);
  if (v.text.size() > kMaxString) v.text.resize(kMaxString);
  return TK_EXPR;
}

// Tries a keyword, then a message symbol in upper case followed only by spaces or tabs and then
// ',', ';' or the end: with ERR1 declared, err1; gives TK_MSGSYM with its index in num, while err1
// + 1 is read as an expression.
int Scanner::msgToken(TokenValue& v) {
  while (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r' || peek() == '\f') get();
  if (identStart(peek())) {
    size_t k = pos_;
    std::string word;
    while (k < src_.size() && identChar(src_[k])) word += src_[k++];
    if (int t = keyword(word, zone_)) {
      pos_ = k;
      return t;
    }
    std::string up = word;
    for (char& ch : up) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    auto& syms = model().symbols;
    auto it = std::find(syms.begin(), syms.end(), up);
    if (it != syms.end()) {
      size_t after = k;
      while (after < src_.size() && (src_[after] == ' ' || src_[after] == '\t')) ++after;
      if (after >= src_.size() || src_[after] == ',' || src_[after] == ';') {
        pos_ = k;
        v.text = up;
        v.num = int32_t(it - syms.begin());
        return TK_MSGSYM;
      }
    }
  }
  return exprToken(v);
}

}  // namespace formc
