// The standard statement: preprocessing, the engine command, and the rows
// written to the output (see Statements.h).
#include "Statements.h"

#include "Msgs.h"
#include "Environ.h"
#include "MacTable.h"
#include "VarTable.h"
#include "ZQLCmd.h"

#include <zeph/Output.h>
#include <zeph/Wi.h>

#include <zfound/Date.h>
#include <zfound/Process.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {

constexpr int32_t kFinished = 9;
constexpr size_t kMaxWord = 13;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
bool endsWord(std::string const& t, size_t at) {
  return at >= t.size() || isBlank(t[at]) || std::strchr("();+,-=", t[at]) != nullptr;
}

// The identifier at `at` (letter or '_', then letters, digits and '_', at
// most 13 characters, followed by a blank, one of ( ) ; + , - = or the
// end): its length, or 0.
size_t wordAt(std::string const& t, size_t at) {
  if (at >= t.size() || !(std::isalpha(static_cast<unsigned char>(t[at])) || t[at] == '_')) return 0;
  size_t end = at + 1;
  while (end < t.size() && isWordChar(t[end])) ++end;
  if (end - at > kMaxWord || !endsWord(t, end)) return 0;
  return end - at;
}

// The number at `at` (digits followed by a blank, one of the characters
// above or the end): its length, or 0.
size_t numberAt(std::string const& t, size_t at) {
  size_t end = at;
  while (end < t.size() && std::isdigit(static_cast<unsigned char>(t[end]))) ++end;
  if (end == at || !endsWord(t, end)) return 0;
  return end - at;
}

std::string str(String const& s) { return s.isNull() ? std::string() : std::string(toCharPtr(s), size_t(s.length())); }

// The value of the reference after a '$' at `at`: its length in `len`
// (0 when there is none there).
std::string refValue(std::string const& t, size_t at, size_t& len) {
  if ((len = numberAt(t, at)) != 0) return str(argumentText(t.data() + at, len));
  if ((len = wordAt(t, at)) != 0) {
    String name(t.substr(at, len).c_str());
    if (ZqlVarTable* vars = zqlVarTable())
      if (AnyValue const* v = vars->getVariable(name)) return str(toString(*v));
    return str(name.getEnv());
  }
  return std::string();
}

// The names of casts; only STRING converts.
char const* const kCasts[] = {"DATE", "DAY", "DAYNAME", "FLOAT", "MONTH", "MONTHNAME", "NUM", "STRING", "TIME", "YEAR"};

// Skips blanks and comments from `at`.
size_t skipBlanks(std::string const& t, size_t at) {
  for (;;) {
    while (at < t.size() && isBlank(t[at])) ++at;
    if (t.compare(at, 2, "/*") == 0) {
      size_t end = t.find("*/", at + 2);
      at = end == std::string::npos ? t.size() : end + 2;
    } else if (t.compare(at, 2, "//") == 0) {
      size_t end = t.find('\n', at);
      at = end == std::string::npos ? t.size() : end + 1;
    } else {
      return at;
    }
  }
}

// The end of the quoted text that begins at `at` (a doubled quote stays
// inside it).
size_t skipQuoted(std::string const& t, size_t at) {
  char q = t[at];
  size_t i = at + 1;
  for (;;) {
    if (i >= t.size()) return t.size();
    if (t[i] == q) {
      if (i + 1 < t.size() && t[i + 1] == q) {
        i += 2;
        continue;
      }
      return i + 1;
    }
    ++i;
  }
}

// `value` as a double-quoted literal of the engine: an embedded double
// quote is doubled, so the value cannot end the literal.
std::string quoted(std::string const& value) {
  std::string out("\"");
  for (char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

// A date column as year-month-day with the full year, for the outputs that
// programs read (delimited and remote): the short national form would drop
// the century. The null date is the empty text.
String isoDate(ZQLCmd const& cmd, int32_t k) {
  Date d;
  cmd.columnValue(k, d);
  if (d.isNull()) return String();
  if (d.isHigh()) return String("9999-12-31");
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", int(d.year()), int(d.month()), int(d.day()));
  return String(buf);
}

// `error`, the engine's message for a text that does not compile, with the
// place it ends with (" (line L, column C)", within the text) moved to the
// script, where the text begins at line `line`, column `column`.
String placedInScript(String const& error, int32_t line, int32_t column) {
  std::string e = str(error);
  size_t const at = e.rfind(" (line ");
  long l = 0, c = 0;
  int used = 0;
  if (at == std::string::npos || std::sscanf(e.c_str() + at, " (line %ld, column %ld)%n", &l, &c, &used) != 2 ||
      at + size_t(used) != e.size() || l < 1 || c < 1)
    return error;
  if (l == 1) c += column - 1;
  l += line - 1;
  e.resize(at);
  e += " (line " + std::to_string(l) + ", column " + std::to_string(c) + ")";
  return String(e.c_str());
}

}  // namespace

std::optional<std::string> ZQLStdCmd::preprocess(std::string const& t, MacTable const* macros) {
  // The text is copied into `out` as the walk passes it, the replacements
  // in place of what they replace: the character before the walk's position
  // is out's last.
  std::string out;
  size_t pos = 0;
  auto copyTo = [&](size_t end) {
    out.append(t, pos, end - pos);
    pos = end;
  };
  auto insert = [&](std::string const& value, size_t end) {
    out += value;
    pos = end;
    return out.size() <= MacTable::kMaxExpandedText;
  };
  for (;;) {
    copyTo(skipBlanks(t, pos));
    if (pos >= t.size()) break;
    char c = t[pos];
    if (c == '"' || c == '\'') {
      copyTo(skipQuoted(t, pos));
      continue;
    }
    bool wordStart = out.empty() || !isWordChar(out.back());
    if (c == '$') {
      size_t len = 0;
      std::string value = refValue(t, pos + 1, len);
      if (len != 0) {
        if (!insert(value, pos + 1 + len)) return std::nullopt;
        continue;
      }
    } else if (wordStart && std::isalpha(static_cast<unsigned char>(c))) {
      // A cast: name, blanks, '(', blanks, '$' reference, blanks, ')'.
      size_t end = pos;
      while (end < t.size() && isWordChar(t[end])) ++end;
      std::string name = t.substr(pos, end - pos);
      size_t p = end;
      while (p < t.size() && isBlank(t[p])) ++p;
      if (strcasecmp(name.c_str(), "STRING") == 0 && p < t.size() && t[p] == '(') {
        size_t q = p + 1;
        while (q < t.size() && isBlank(t[q])) ++q;
        size_t len = 0;
        std::string value;
        if (q < t.size() && t[q] == '$') value = refValue(t, q + 1, len);
        if (len != 0) {
          size_t r = q + 1 + len;
          while (r < t.size() && isBlank(t[r])) ++r;
          if (r < t.size() && t[r] == ')') {
            if (!insert(quoted(value), r + 1)) return std::nullopt;
            continue;
          }
        }
      }
      // A macro named by the whole word.
      String macro;
      size_t len = wordAt(t, pos);
      if (macros != nullptr && len != 0 && macros->get(String(t.substr(pos, len).c_str()), macro) == 0) {
        if (!insert(str(macro), pos + len)) return std::nullopt;
        continue;
      }
      copyTo(end);  // the rest of the word holds no reference start
      continue;
    }
    copyTo(pos + 1);
  }
  if (out.size() > MacTable::kMaxExpandedText) return std::nullopt;
  return out;
}

ZQLStdCmd::ZQLStdCmd(MacTable* macros, String const& text) : macros_(macros), text_(text) {}

ZQLStdCmd::~ZQLStdCmd() {
  closeOutput();
  delete cmd_;
}

int32_t ZQLStdCmd::ppcesor() {
  std::optional<std::string> text = preprocess(str(text_), macros_);
  if (!text) {
    error_ = expansionLimitText();
    return -1;
  }
  text_ = String(text->c_str());
  ppPos_ = text_.length();
  return 0;
}

void ZQLStdCmd::closeOutput() {
  if (out_ == nullptr) return;
  out_->close();
  delete out_;
  out_ = nullptr;
}

namespace {

// The rows of a page on the screen (the results window's less its prompt
// line; asked again at every page, so the page follows the window when the
// screen changes size), and the key that ends a page.
int32_t screenPage() { return std::max(1, WiHeight(0) - 11); }
int (*pagerKey)() = nullptr;
void (*pagerLine)(std::string const&) = nullptr;
int screenKey() { return pagerKey != nullptr ? pagerKey() : WiGetc() & 0xFF; }

}  // namespace

void setScreenPager(int (*key)(), void (*line)(std::string const&)) {
  pagerKey = key;
  pagerLine = line;
}

int32_t ZQLStdCmd::createOutput() {
  ZqlVarTable* vars = zqlVarTable();
  if (output_ == OutDefault || dest_ == kDestNone || vars == nullptr) {
    error_ = Msgs::error(String("CANTOUTPUT"));
    return -1;
  }
  int32_t type = cmd_->outputType();
  int32_t dest = cmd_->destType();
  String destName = cmd_->destName();
  if (type != OutReport && dest == kDestNone) dest = dest_;
  if (output_ == OutRemote) {
    if (dest == kDestTerminal) {
      error_ = Msgs::error(String("CANTTERM"));
      return -1;
    }
    if (type != OutReport && type != OutGraph) type = OutRemote;
  } else if (type == OutDefault) {
    type = output_;
  }
  auto num = [&](char const* name, int32_t deflt) {
    AnyValue const* v = vars->getVariable(String(name));
    return v == nullptr ? deflt : toInt(*v);
  };
  auto text = [&](char const* name) {
    AnyValue const* v = vars->getVariable(String(name));
    return v == nullptr ? String() : toString(*v);
  };
  BaseOutput* out = nullptr;
  switch (type) {
    case OutStream:
      if (dest == kDestTerminal)
        out = new TerminalOutput(4, 0, screenPage(), 0, 0, &screenKey);
      else if (dest >= 0 && dest <= 2)
        out = new StreamOutput(dest, destName, text("heading"), text("footing"), num("fwidth", 80), num("flength", 66),
                               num("topmarg", 0), num("botmarg", 0), num("leftmarg", 0), num("ncopies", 1));
      break;
    case OutReport: {
      auto* r = new ReportOutput(cmd_->outputName(), num("ncopies", 1), String());
      if (dest != kDestNone) r->setDest(dest == 0 ? 2 : dest == 2 ? 0 : dest == 3 ? 3 : 1, destName);
      out = r;
      break;
    }
    case OutGraph:
      if (dest == kDestPrinter || dest == kDestTerminal)
        out = new GraphOutput(cmd_->graphType(), text("gtitle"), text("gstitle"), text("glabelx"), text("glabely"),
                              cmd_->graphDirection(), dest == kDestPrinter, cmd_->graphWidth(), cmd_->graphLength(),
                              num("fwidth", -1), num("flength", -1), num("ncopies", 1));
      break;
    case OutRemote:
      if (dest != kDestTerminal) out = new RemoteOutput(dest, destName, cmd_->delimitedSepar());
      break;
    case OutDelimited:
      if (dest == kDestTerminal) {
        error_ = Msgs::error(String("NOTDELIMTERM"));
        return -1;
      }
      out = new DelimitedOutput(dest, destName, cmd_->delimitedSepar(), num("ncopies", 1));
      break;
    default: break;
  }
  if (out == nullptr || !out->ok()) {
    delete out;
    error_ = Msgs::error(String("CANTOUTPUT"));
    return -1;
  }
  // Results of a run on the terminal (the windowed tool): what an output
  // would write on standard output (a report or a chart for the screen) is
  // paged on the screen instead, which standard output would break.
  if (dest_ == kDestTerminal) out->toScreen(&screenPage, &screenKey, pagerLine);
  out_ = out;
  for (int32_t k = 0; k < cmd_->ncols(); ++k)
    out_->setColumn(cmd_->columnName(k), cmd_->columnLength(k), cmd_->columnKind(k), cmd_->columnWidth(k),
                    cmd_->columnDec(k));
  return 0;
}

int32_t ZQLStdCmd::run() {
  bool compiled = true;
  int32_t last = -1;
  bool output = false;
  if (ok_ && cmd_ == nullptr) {
    // The text is rewritten once, on the first run.
    if (ppPos_ < 0 && ppcesor() != 0) {
      ok_ = false;
      return -1;
    }
    cmd_ = new ZQLCmd(*env_);
    last = cmd_->runText(text_, compiled, output);
    ok_ = compiled;
  }
  bool lost = false;
  bool hadRows = false;
  String failure;
  // The first step goes with the text's set and start (one round of
  // requests), its first rows with it; each further step asks whether it
  // has rows.
  for (; last == 0; last = cmd_->run(), output = last == 0 && cmd_->hasOutput()) {
    if (!output) continue;
    hadRows = true;
    if (createOutput() != 0) {
      failure = error_;
      last = -1;
      break;
    }
    int32_t flags = out_->kindTerminal() ? 0x08 : out_->kindPrinted() ? 0x38 : out_->kindLogical() ? 0x20 : 0;
    String value;
    while (!lost && cmd_->getRow() == 0) {
      for (int32_t k = 0; k < cmd_->ncols(); ++k) {
        if (flags == 0 && cmd_->valueType(k) == 4)
          value = isoDate(*cmd_, k);
        else
          cmd_->column(k, value, flags);
        if ((*out_ << value) == -1) {
          // The output refused the row: the rest of the step is dropped.
          cmd_->abortStm();
          lost = !out_->stoppedByUser();
          break;
        }
      }
      if (out_->stoppedByUser()) break;
    }
    bool closed = out_->close() == 0;
    delete out_;
    out_ = nullptr;
    if (lost || !closed) {
      failure = Msgs::error(String("ROWLOST"));
      last = -1;
      break;
    }
  }
  if (last == kFinished) {
    // The engine's warning (a number that lost digits), which only rows
    // give, is said beside the rows.
    if (hadRows) {
      String const warning = cmd_->errorDesc();
      if (!warning.isNull() && warning.length() > 0) statementMessage(String("Warning"), warning);
    }
    // The command goes back to the environment for the next statement.
    delete cmd_;
    cmd_ = nullptr;
    return 0;
  }
  if (cmd_ != nullptr) {
    // A statement of the text that did not compile (the whole text, or one
    // after others ran) is placed in the script.
    error_ = !failure.isNull() ? failure : placedInScript(cmd_->errorDesc(), startLine_, startColumn_);
    delete cmd_;
    cmd_ = nullptr;
  } else if (!failure.isNull()) {
    error_ = failure;
  }
  return -1;
}
