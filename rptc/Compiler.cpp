// The report language's grammar, the effect of each rule on the report
// description, and the final check (see Compiler.h).
#include "Compiler.h"

#include "Messages.h"
#include "Scanner.h"

#include <zfound/AnyValue.h>
#include <zfound/String.h>
// After the foundation: the interface's TimeStamp() call hides the class.
#include <dbm/DbInterface.h>
#include <zeph/Dict.h>
#include <zeph/Proc.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <vector>

namespace rptc {

namespace {

// Reads one report source with a single token of lookahead and builds the ReportRep owned by
// result_. run() walks the sections, the zone, header and field rules fill the report as they are
// met, and finalCheck() ends it. Errors go through errMsg and the global error state: a failing
// rule returns false and its caller resynchronises with skipTo.
class Compiler {
public:
  // rep_ points at the ReportRep itself, so it stays valid when run() later moves result_ (and its
  // unique_ptr) out.
  Compiler(std::string const& name, std::string const& source) {
    result_.report = std::make_unique<ReportRep>(String(name.c_str()));
    rep_ = result_.report.get();
    sc_.start(source);
  }
  // Closes the handles USE opened, each one once. Negative handles (failed opens) are skipped, and
  // the set keeps a repeated handle from being closed twice.
  ~Compiler() {
    std::set<int32_t> closed;
    for (int32_t h : handles_)
      if (h >= 0 && closed.insert(h).second) CloseSchema(h);
  }
  CompileResult run();

private:
  // ---- tokens ----
  Token& peek() {
    // The scanner is asked for a token only when none is pending, so repeated peeks see the same
    // token.
    if (!have_) {
      tok_ = sc_.next();
      have_ = true;
    }
    return tok_;
  }
  // last_ records the kind consumed, which skipTo reads to tell whether an error was met on its
  // stop token.
  Token take() {
    peek();
    have_ = false;
    last_ = tok_.kind;
    return tok_;
  }
  bool accept(int kind) {
    if (peek().kind != kind) return false;
    take();
    return true;
  }
  // An expression where the grammar expects one (no token may be pending).
  Token expression() {
    // The scanner reads the expression text itself and never looks at tok_ or have_, so a token
    // already peeked would be out of step with it.
    Token t = sc_.expression();
    last_ = t.kind;
    return t;
  }
  // Returns false so that rules can write `return syntax();`.
  bool syntax() {
    errMsg("SYNTAX");
    return false;
  }
  bool expect(int kind) { return accept(kind) ? true : syntax(); }
  // End of input, or the start of a zone, the report header or the fields section; recovery never
  // skips past one of these.
  static bool sectionToken(int k) { return k == T_END || k == T_ZONE || k == T_REPORT_SEC || k == T_FIELDS_SEC; }
  // Recovery: past the next token `stop` (unless the error was met on it),
  // or up to a section.
  void skipTo(int stop) {
    // The stop token was just taken and nothing is pending, so the error was met on it. For
    // example, a stray ';' in the header is taken by statement() and rejected, and skipTo(';')
    // then returns without swallowing the next statement.
    if (last_ == stop && !have_) return;
    while (!sectionToken(peek().kind)) {
      if (take().kind == stop) return;
    }
  }

  // ---- zones ----
  void zone();
  bool zoneHead();
  bool zoneValue(std::string const& text);
  bool option();
  bool event(int32_t flag);
  void mark(Token const& m);
  void endZone();
  void addLabel(RpZoneObject* before, std::string const& text);

  // ---- header and fields ----
  void header();
  bool statement();
  bool pageValue(RpPageValue& p, char const* what);
  std::unique_ptr<ReportExpr> exprOf(Token const& t, char const* what);
  void fields();
  bool declaration();
  void undefinedDeclared(std::string const& name);
  bool attribute(bool first);
  bool typeAttr(int kind);
  bool dictAttr(bool first);

  void finalCheck();
  std::vector<RpZoneExpr*> valuesNamed(std::string const& name, bool* isAlias);
  std::vector<RpZoneExpr*> valuesOf(RpFieldRep const* f);

  Scanner sc_;
  Token tok_;
  bool have_ = false;
  int last_ = T_END;  // the kind of the last token taken
  CompileResult result_;
  // The report inside result_, which every rule fills.
  ReportRep* rep_;

  RpZoneRep* zone_ = nullptr;          // the zone being read
  std::unique_ptr<RpZoneRep> orphan_;  // a redefined zone, read and dropped
  int32_t zoneLine_ = 0;
  // Also the index of the zone value the next mark binds to.
  long marks_ = 0;  // marks bound in the zone
  bool badMarks_ = false;
  bool afterSeen_ = false;  // a zone with AFTER came before
  bool useSeen_ = false;
  // Pushed in step with rep_->addSchema, so dictAttr can index it by the schema's position; a
  // failed open leaves a negative entry.
  std::vector<int32_t> handles_;  // schema handles, by position in the report
  // Fields that got a declaration, consulted by undefinedDeclared and finalCheck.
  std::set<RpFieldRep const*> declared_;
  // Where a zone head first named each field: the zone and its line.
  struct FirstUse {
    std::string zone;
    int32_t line = 0;
  };
  // Kept by zoneValue and read by undefinedDeclared to point a misspelling at its zone head.
  std::map<RpFieldRep const*, FirstUse> firstUse_;
  // The declaration being read.
  std::string declName_;
  // All zone values whose alias or text equals the declared name.
  std::vector<RpZoneExpr*> declValues_;
  // Set only when the name matched a value's text and that value is bound to a field.
  RpFieldRep* declField_ = nullptr;
};

// The source must open with a zone. Zones must precede both sections, the header may appear once
// and before the fields, and the fields may appear once. A misplaced section is reported and still
// read, and any other token is reported and skipped one at a time.
CompileResult Compiler::run() {
  if (peek().kind != T_ZONE) syntax();
  bool headerSeen = false, fieldsSeen = false;
  while (peek().kind != T_END) {
    switch (peek().kind) {
      case T_ZONE:
        if (headerSeen || fieldsSeen) syntax();
        zone();
        break;
      case T_REPORT_SEC:
        take();
        if (headerSeen || fieldsSeen) syntax();
        headerSeen = true;
        header();
        break;
      case T_FIELDS_SEC:
        take();
        if (fieldsSeen) syntax();
        fieldsSeen = true;
        fields();
        break;
      default:
        syntax();
        take();
        break;
    }
  }
  // endZone clears zone_, so this closes only a zone still left open.
  if (zone_) endZone();
  // The page's natural width is at least the widest zone line the scanner measured.
  rep_->naturalWidth = std::max(rep_->naturalWidth, sc_.naturalWidth());
  finalCheck();
  result_.ok = !errorState;
  // The compiler is spent after this; its destructor still closes the schema handles.
  return std::move(result_);
}

// ---- zones ---------------------------------------------------------------------

void Compiler::zone() {
  Token z = take();
  zoneLine_ = z.line;
  marks_ = 0;
  badMarks_ = false;
  // A zone is built even under a name already used. The duplicate is read in full so its errors
  // show, but it is held only by orphan_, which frees it when the next redefinition replaces it or
  // when the compiler ends.
  auto* fresh = new RpZoneRep(rep_, String(z.text.c_str()));
  if (rep_->zone(String(z.text.c_str())) != nullptr) {
    errMsg("ZONE_REDEF", z.text.c_str());
    orphan_.reset(fresh);
  } else {
    rep_->add(fresh);
  }
  zone_ = fresh;
  // Text and lines gathered before the zone are taken and discarded, so that endZone's label and
  // lineCount cover this zone's body alone.
  sc_.takeText();
  sc_.takeLines();
  bool ok = zoneHead();
  // Options follow the head on the same line, separated by commas.
  if (ok && peek().kind != T_NEWLINE) {
    do {
      ok = option();
    } while (ok && accept(','));
  }
  if (ok) ok = expect(T_NEWLINE);
  // After an error in the head or its options, the rest of that line is skipped.
  if (!ok) skipTo(T_NEWLINE);
  while (peek().kind == T_MARK) mark(take());
  endZone();
}

// Reads '(' value [':' alias] {',' value [':' alias]} ')'. An empty head '()' is allowed.
bool Compiler::zoneHead() {
  if (!expect('(')) return false;
  Token e = expression();
  if (e.kind == ')') return true;
  for (;;) {
    if (e.kind != T_EXPR) return syntax();
    // A value that fails to compile is still added to the zone, so later marks keep lining up with
    // the written values.
    zoneValue(e.text);
    if (accept(':')) {
      Token a = take();
      if (a.kind != T_IDENT) return syntax();
      // The alias belongs to the value just added, which is the zone's last.
      RpZoneExpr* v = zone_->findExpr(zone_->nExprs() - 1);
      bool used = false;
      // An alias must be unique across all zones in the report, including the current one once
      // added. A redefined zone is not in the report, so its own values are searched separately
      // below.
      for (long i = 0; i < rep_->nZones() && !used; ++i)
        for (long k = 0; k < rep_->zone(i)->nExprs() && !used; ++k)
          used = cmp(rep_->zone(i)->findExpr(k)->alias, String(a.text.c_str())) == 0;
      for (long k = 0; orphan_ && zone_ == orphan_.get() && k < zone_->nExprs() && !used; ++k)
        used = cmp(zone_->findExpr(k)->alias, String(a.text.c_str())) == 0;
      // On a conflict the value keeps no alias.
      if (used)
        errMsg("ALIAS_CONFLICT", a.text.c_str());
      else
        v->alias = String(a.text.c_str());
    }
    if (accept(',')) {
      e = expression();
      continue;
    }
    return expect(')');
  }
}

// The first zone and head line that name a field are kept; later uses leave the entry unchanged.
bool Compiler::zoneValue(std::string const& text) {
  auto* v = new RpZoneExpr(zone_, String(text.c_str()));
  zone_->add(v);
  if (v->field() != nullptr && firstUse_.count(v->field()) == 0)
    firstUse_[v->field()] = {toCharPtr(zone_->name()), zoneLine_};
  if (!v->compiled()) errMsg("EXPR_SYNTAX_ERR", "zone argument", text.c_str());
  return v->compiled();
}

// REPORT and PAGE set event flags. A name must be a field the report already knows; an unknown one
// is reported but parsing goes on.
bool Compiler::event(int32_t flag) {
  Token w = take();
  switch (w.kind) {
    case K_REPORT: zone_->flags |= RpZoneRep::kOnReport; return true;
    case K_PAGE: zone_->flags |= RpZoneRep::kOnPage; return true;
    case T_IDENT: {
      RpFieldRep* f = rep_->field(String(w.text.c_str()));
      if (f == nullptr)
        errMsg("UNDEF_FLD", w.text.c_str());
      else
        zone_->addCondField(f);
      return true;
    }
    default: return syntax();
  }
}

bool Compiler::option() {
  Token o = take();
  switch (o.kind) {
    case K_NO:
      if (!expect(K_PRINT)) return false;
      zone_->flags |= RpZoneRep::kNoPrint;
      return true;
    case K_BEFORE:
    case K_AFTER: {
      bool before = o.kind == K_BEFORE;
      // afterSeen_ outlives the zone, so BEFORE in any zone after one that used AFTER is an order
      // error.
      if (before && afterSeen_) errMsg("COND_ORDER");
      if (!before) afterSeen_ = true;
      zone_->flags |= before ? RpZoneRep::kBefore : RpZoneRep::kAfter;
      // Takes either a single event or a parenthesised, comma-separated list.
      if (!accept('(')) return event(0);
      do {
        if (!event(0)) return false;
      } while (accept(','));
      return expect(')');
    }
    case K_AT: {
      if (!expect(K_LINE)) return false;
      Token e = expression();
      if (e.kind != T_EXPR) return syntax();
      auto x = std::make_unique<ReportExpr>(String(e.text.c_str()), rep_, zone_);
      // AT LINE needs a compiled, non-null, constant expression, whose value is evaluated here.
      if (!x->compiled() || x->isNull()) {
        errMsg("EXPR_SYNTAX_ERR", "at line", e.text.c_str());
      } else if (!x->isConstant()) {
        errMsg("NOT_CONSTANT", e.text.c_str());
      } else {
        zone_->startLine = toInt(x->eval());
        zone_->startLineKnown = true;
        zone_->startExpr(std::move(x));
      }
      return true;
    }
    case K_IF: {
      Token e = expression();
      if (e.kind != T_EXPR) return syntax();
      // A second IF is reported and the first condition is kept. True is returned because the
      // expression has already been read.
      if (!zone_->condition().getExpr().isNull()) {
        errMsg("COND_REDEF", zone_->name().isNull() ? "" : toCharPtr(zone_->name()));
        return true;
      }
      auto x = std::make_unique<ReportExpr>(String(e.text.c_str()), rep_, zone_);
      if (!x->compiled() || x->isNull()) errMsg("EXPR_SYNTAX_ERR", "if", e.text.c_str());
      zone_->condition(std::move(x));
      return true;
    }
    case K_GROUP: {
      if (!expect(K_WITH)) return false;
      Token z = take();
      if (z.kind != T_IDENT) return syntax();
      RpZoneRep* g = rep_->zone(String(z.text.c_str()));
      // The target must be another zone already in the report. For a normal zone, its own name
      // finds itself, which is rejected.
      if (g == nullptr || g == zone_) {
        errMsg("UNDEF_ZONE", z.text.c_str());
      } else {
        zone_->groupWith = g->number;
        // A redefined zone is dropped at its end: no other zone keeps it.
        if (zone_ != orphan_.get()) g->addGrouped(zone_);
      }
      return true;
    }
    // EJECT may be followed by BEFORE or AFTER. AFTER is consumed but adds no flag beyond kEject.
    case K_EJECT:
      zone_->flags |= RpZoneRep::kEject;
      if (accept(K_BEFORE))
        zone_->flags |= RpZoneRep::kEjectBefore;
      else
        accept(K_AFTER);
      return true;
    default: return syntax();
  }
}

// Marks bind to the zone's values in order: the first mark to value 0, the second to value 1, and
// so on. The text read since the previous mark becomes a label placed before the bound value.
void Compiler::mark(Token const& m) {
  std::string label = sc_.takeText();
  RpZoneExpr* v = zone_->findExpr(marks_++);
  // More marks than values is reported once per zone; the text is kept as a trailing label.
  if (v == nullptr) {
    if (!badMarks_) errMsg("BAD_NFLD", toCharPtr(zone_->name()));
    badMarks_ = true;
    addLabel(nullptr, label);
    return;
  }
  addLabel(v, label);
  v->marked = true;
  v->markKind = m.mark.kind;
  v->length = m.mark.length;
  v->decimals = m.mark.decimals;
  v->flags = m.mark.flags;
  v->markMode = m.mark.mode;
  RpFieldRep* f = v->field();
  // A field with no type yet takes the first mark's type, length and decimals. A later type or
  // dictionary declaration overrides them.
  if (f != nullptr && f->type == kRpNoType) {
    f->type = m.mark.kind;
    f->length = m.mark.length;
    f->decimals = m.mark.decimals;
  }
}

// Zone text as a label before `before` (null: at the end); a label holds
// at most a text's 65,535 characters.
void Compiler::addLabel(RpZoneObject* before, std::string const& text) {
  // Empty text adds nothing. Longer text is reported and cut, so a 70,000-character text gives
  // TEXT_TOO_LONG and a 65,535-character label.
  constexpr size_t kMaxLabel = 65535;
  if (text.empty()) return;
  if (text.size() > kMaxLabel) errMsg("TEXT_TOO_LONG", int32_t(kMaxLabel));
  auto* l = new RpZoneLabel(String(text.substr(0, kMaxLabel).c_str()));
  if (before)
    zone_->insert(before, l);
  else
    zone_->add(l);
}

void Compiler::endZone() {
  // Text after the last mark becomes the zone's closing label.
  addLabel(nullptr, sc_.takeText());
  zone_->lineCount = sc_.takeLines();
  // Fewer marks than values is an error at the zone's head line: a head (a, b) with one mark
  // leaves marks_ at 1, below 2.
  if (marks_ < zone_->nExprs()) errMsg("LESS_FLDS", toCharPtr(zone_->name()), zoneLine_);
  zone_ = nullptr;
}

// ---- header ---------------------------------------------------------------------

void Compiler::header() {
  while (!sectionToken(peek().kind)) {
    if (!statement()) skipTo(';');
  }
}

// The expression is compiled without a zone and returned even when invalid, after being reported.
std::unique_ptr<ReportExpr> Compiler::exprOf(Token const& t, char const* what) {
  auto x = std::make_unique<ReportExpr>(String(t.text.c_str()), rep_);
  if (!x->compiled() || x->isNull()) errMsg("EXPR_SYNTAX_ERR", what, t.text.c_str());
  return x;
}

// Reads '=' expression ';'. A constant is evaluated now into value; otherwise known is false and
// only expr is set. A null constant leaves value untouched.
bool Compiler::pageValue(RpPageValue& p, char const* what) {
  if (!expect('=')) return false;
  Token e = expression();
  if (e.kind != T_EXPR) return syntax();
  p.expr = exprOf(e, what);
  p.known = p.expr->isConstant();
  if (p.known && !p.expr->isNull()) p.value = toInt(p.expr->eval());
  return expect(';');
}

bool Compiler::statement() {
  Token s = take();
  switch (s.kind) {
    case K_USE: {
      // A second USE is reported, and its names are read but ignored.
      bool again = useSeen_;
      if (again) errMsg("USE_REDEF");
      useSeen_ = true;
      bool reported = false;
      do {
        Token n = take();
        if (n.kind != T_IDENT) return syntax();
        if (again) continue;
        // Schemas beyond kMaxSchemas are reported once per statement and not added.
        if (rep_->nSchemas() >= ReportRep::kMaxSchemas) {
          if (!reported) errMsg("MAX_SCHEMAS", int32_t(ReportRep::kMaxSchemas));
          reported = true;
          continue;
        }
        // The schema is added even if it fails to open, and its handle is pushed right after, so
        // handles_[i] stays the handle of schema i.
        rep_->addSchema(String(n.text.c_str()));
        int32_t h = OpenSchema(n.text.c_str(), 16);
        handles_.push_back(h);
        if (h < 0) errMsg("OPENS_ERROR", n.text.c_str(), DbErrorReason(n.text.c_str()));
      } while (accept(','));
      return expect(';');
    }
    case K_FORMFEED: rep_->noFormFeed = false; return expect(';');
    case K_NO:
      if (!expect(K_FORMFEED)) return false;
      rep_->noFormFeed = true;
      return expect(';');
    case K_FLENGTH: return pageValue(rep_->flength, "flength");
    case K_BOTMARG: return pageValue(rep_->botmarg, "botmarg");
    case K_TOPMARG: return pageValue(rep_->topmarg, "topmarg");
    case K_LEFTMARG: return pageValue(rep_->leftmarg, "leftmarg");
    case K_WIDTH: return pageValue(rep_->width, "width");
    // Only the string C or c is accepted.
    case K_LANGUAGE: {
      Token l = take();
      if (l.kind != T_STRING) return syntax();
      if (l.text == "C" || l.text == "c")
        result_.language = true;
      else
        errMsg("NONSUP_LANG", l.text.c_str());
      return expect(';');
    }
    case K_OUTPUT: {
      Token d = take();
      // Each OUTPUT replaces the previous destination, so its expression and pipe flag are cleared
      // first.
      rep_->destExpr.reset();
      rep_->destPipe = false;
      switch (d.kind) {
        case P_TO_PRINTER: rep_->destination = ReportRep::kToPrinter; break;
        case P_TO_STDOUT: rep_->destination = ReportRep::kToStdout; break;
        case P_TO_TERM:
          rep_->destination = ReportRep::kToTerm;
          // Terminal output also turns form feeds off.
          rep_->noFormFeed = true;
          break;
        case K_TO:
        case P_TO_PIPE: {
          Token e = expression();
          if (e.kind != T_EXPR) return syntax();
          // TO writes to a file; a pipe keeps the stdout destination with destPipe set.
          rep_->destination = d.kind == K_TO ? ReportRep::kToFile : ReportRep::kToStdout;
          rep_->destPipe = d.kind == P_TO_PIPE;
          rep_->destExpr = exprOf(e, "output");
          break;
        }
        default: return syntax();
      }
      // The page is as wide as the widest zone line.
      rep_->width.expr.reset();
      // An OUTPUT statement overrides an earlier WIDTH with the zones' natural width; a WIDTH
      // after it replaces that value again.
      rep_->width.known = true;
      rep_->width.value = sc_.naturalWidth();
      return expect(';');
    }
    case K_INPUT: {
      Token d = take();
      switch (d.kind) {
        // Input from the terminal changes nothing in the report.
        case P_FROM_TERM: break;
        case K_FROM:
        case P_FROM_PIPE: {
          Token e = expression();
          if (e.kind != T_EXPR) return syntax();
          rep_->inputKind = ReportRep::kInputFile;
          rep_->inputPipe = d.kind == P_FROM_PIPE;
          rep_->inputExpr = exprOf(e, "input");
          break;
        }
        default: return syntax();
      }
      return expect(';');
    }
    default: return syntax();
  }
}

// ---- field declarations ---------------------------------------------------------

std::vector<RpZoneExpr*> Compiler::valuesNamed(std::string const& name, bool* isAlias) {
  // Searches only zones in the report, in order. isAlias is set when any match came through an
  // alias.
  std::vector<RpZoneExpr*> out;
  String n(name.c_str());
  if (isAlias) *isAlias = false;
  for (long i = 0; i < rep_->nZones(); ++i) {
    RpZoneRep* z = rep_->zone(i);
    for (long k = 0; k < z->nExprs(); ++k) {
      RpZoneExpr* v = z->findExpr(k);
      bool byAlias = cmp(v->alias, n) == 0;
      if (byAlias || cmp(v->descr(), n) == 0) {
        out.push_back(v);
        if (byAlias && isAlias) *isAlias = true;
      }
    }
  }
  return out;
}

// A null field gives an empty list.
std::vector<RpZoneExpr*> Compiler::valuesOf(RpFieldRep const* f) {
  std::vector<RpZoneExpr*> out;
  for (long i = 0; f && i < rep_->nZones(); ++i)
    for (long k = 0; k < rep_->zone(i)->nExprs(); ++k)
      if (rep_->zone(i)->findExpr(k)->field() == f) out.push_back(rep_->zone(i)->findExpr(k));
  return out;
}

void Compiler::fields() {
  while (!sectionToken(peek().kind)) {
    if (!declaration()) skipTo(';');
  }
}

namespace {

// The edits (a letter added, dropped or changed) that make b of a, case
// apart.
size_t editDistance(std::string const& a, std::string const& b) {
  // One-row Levenshtein distance with case ignored, so "amout" and "Amount" are one insertion
  // apart.
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diag = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t const up = row[j];
      bool const same =
          std::tolower(static_cast<unsigned char>(a[i - 1])) == std::tolower(static_cast<unsigned char>(b[j - 1]));
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (same ? 0 : 1)});
      diag = up;
    }
  }
  return row[b.size()];
}

}  // namespace

// A declaration of a name no zone gives: when a zone names a field of a
// name close to it that nothing declares, that zone head is the likelier
// mistake, and is named at its own line; otherwise UNDEF_FLD.
void Compiler::undefinedDeclared(std::string const& name) {
  // Candidates are fields that some zone head named and nothing has declared. The first one within
  // tolerance wins, in the map's order rather than by closeness.
  for (auto const& [field, use] : firstUse_) {
    std::string const used = field->name().isNull() ? std::string() : toCharPtr(field->name());
    if (declared_.count(field) != 0 || used.empty()) continue;
    // Tolerance is 1 edit when the shorter name has at most 4 characters, otherwise 2. A zone
    // naming "qty" and a declaration of "qtty" gives 1 ≤ 1, so a hint; "amount" against "amnt"
    // gives 2 > 1, so no hint.
    if (editDistance(used, name) > (std::min(used.size(), name.size()) <= 4 ? 1u : 2u)) continue;
    // The message is issued at the zone's line, with the declaration's line passed as an argument;
    // currentLine is restored afterwards.
    int32_t const line = currentLine;
    currentLine = use.line;
    errMsg("ZONE_TYPO", use.zone.c_str(), used.c_str(), name.c_str(), line, used.c_str());
    currentLine = line;
    return;
  }
  errMsg("UNDEF_FLD", name.c_str());
}

bool Compiler::declaration() {
  Token n = take();
  if (n.kind != T_IDENT) return syntax();
  declName_ = n.text;
  bool isAlias = false;
  declValues_ = valuesNamed(n.text, &isAlias);
  declField_ = nullptr;
  // A name no zone gives is reported, but its attributes are still parsed so the statement reads
  // through.
  if (declValues_.empty()) {
    undefinedDeclared(n.text);
  } else if (!isAlias && declValues_.front()->field() != nullptr) {
    declField_ = declValues_.front()->field();
    // nextField appends the field to the declaration order; a negative result means it is already
    // there.
    if (rep_->nextField(declField_) < 0) errMsg("DUP_DECLAR", n.text.c_str());
    declared_.insert(declField_);
  }
  // A ':' followed directly by ';' is an empty attribute list.
  if (accept(':') && peek().kind != ';') {
    bool first = true;
    do {
      if (!attribute(first)) return false;
      first = false;
    } while (accept(','));
  }
  return expect(';');
}

bool Compiler::typeAttr(int kind) {
  // Defaults are those of a bare NUM: 2 digits and no decimals.
  int32_t type = kRpNum, length = 2, decimals = 0;
  switch (kind) {
    case K_NUM:
      if (accept('(')) {
        Token n = take();
        if (n.kind != T_NUMBER) return syntax();
        length = n.number;
        if (accept(',')) {
          Token d = take();
          if (d.kind != T_NUMBER) return syntax();
          decimals = d.number;
          // NUM(30) or NUM(5,5) is reported, but the values are still stored below.
          if (length > 28 || decimals >= length) errMsg("E_INV_DECIMALS", length, decimals);
        } else if (length > 28) {
          errMsg("E_INV_DIGITS", length);
        }
        if (!expect(')')) return false;
      }
      break;
    case K_CHAR:
      type = kRpChar;
      length = 1;
      if (accept('(')) {
        Token n = take();
        if (n.kind != T_NUMBER) return syntax();
        length = n.number;
        if (!expect(')')) return false;
      }
      break;
    case K_DATE: type = kRpDate, length = 8; break;
    case K_TIME: type = kRpTime, length = 6; break;
    case K_FLOAT: type = kRpFloat, length = 17; break;
    // The only remaining kind attribute() passes here is BOOL.
    default: type = kRpBool, length = 4; break;
  }
  // With no zone value of this name nothing is stored; the type was parsed only to keep reading
  // the statement.
  if (declValues_.empty()) return true;
  if (declField_ == nullptr) {
    errMsg("INVALID_TY_SPEC", declName_.c_str());
    return true;
  }
  // Marks of another type draw a warning, but the declared type wins.
  for (RpZoneExpr* v : valuesOf(declField_))
    if (v->marked && v->markKind != type)
      warnMsg("DIFF_TYPES", declName_.c_str(), typeName(type), typeName(v->markKind));
  declField_->type = type;
  declField_->length = length;
  declField_->decimals = decimals;
  return true;
}

bool Compiler::dictAttr(bool first) {
  // schema.table.field, table.field, schema.table. or table.
  Token a = take();
  std::string schema, table, field = declName_;
  // attribute() routes only identifiers here, so a is an identifier; a dot must follow.
  if (!expect('.')) return false;
  if (peek().kind == T_IDENT) {
    Token b = take();
    if (accept('.')) {
      schema = a.text;
      table = b.text;
      // "schema.table." without a field uses the declared name as the field.
      if (peek().kind == T_IDENT) field = take().text;
    } else {
      table = a.text;
      field = b.text;
    }
  } else {
    table = a.text;
  }
  // A dictionary reference must be the first attribute; a later one is read and reported.
  if (!first) {
    errMsg("BAD_DBDECL", declName_.c_str());
    return true;
  }
  // Without a schema name, the report's first schema is meant.
  long pos = 0;
  if (!schema.empty()) pos = rep_->indOfSchema(String(schema.c_str()));
  // A report with no USE yields SCH_NODEF, with an empty name when none was written.
  if (pos < 0 || rep_->nSchemas() == 0) {
    errMsg("SCH_NODEF", schema.c_str());
    return true;
  }
  int32_t handle = size_t(pos) < handles_.size() ? handles_[size_t(pos)] : -1;
  // A schema that could not be opened was reported with why at its use.
  if (handle < 0) return true;
  int32_t t = FindDbTable(handle, table.c_str());
  int32_t f = t >= 0 ? FindDbField(t, field.c_str()) : -1;
  if (f < 0) {
    errMsg("BAD_FIELD", (table + "." + field).c_str());
    return true;
  }
  if (declValues_.empty()) return true;
  if (declField_ == nullptr) {
    errMsg("INVALID_TY_SPEC", declName_.c_str());
    return true;
  }
  s_field const* fp = _GetFldPtr(f);
  if (fp == nullptr) {
    errMsg("BAD_FIELD", (table + "." + field).c_str());
    return true;
  }
  int32_t dtype = fp->d.type, stype = fp->d.f_itype, rtype = declField_->type;
  // An undeclared type takes the dictionary's own type when it is at most kRpBool, and char
  // otherwise.
  if (rtype == kRpNoType) rtype = dtype <= kRpBool ? dtype : kRpChar;
  bool fits;
  // Dictionary types 4 and 5 must match exactly. The listed storage types accept num, char or
  // float, and anything else must match the dictionary type.
  if (dtype == 4 || dtype == 5)
    fits = rtype == dtype;
  else if (stype == 1 || stype == 2 || stype == 3 || stype == 4 || stype == 7 || stype == 8)
    fits = rtype == kRpNum || rtype == kRpChar || rtype == kRpFloat;
  else
    fits = rtype == dtype;
  if (!fits) {
    errMsg("INCP_DBTYPE", declName_.c_str(), typeName(rtype), (table + "." + field).c_str());
    return true;
  }
  // The schema's position goes in the top 8 bits and the field number below it: schema 2, field 37
  // gives 0x02000025.
  declField_->dbField = int32_t(uint32_t(pos) << 24) | f;
  declField_->type = rtype;
  declField_->length = fp->d.len;
  declField_->decimals = fp->d.dec;
  // A dictionary mask is applied only to char-marked values; any other kind is reported once.
  bool masked = fp->d.mask != nullptr && fp->d.mask[0] != '\0';
  bool maskReported = false;
  for (RpZoneExpr* v : valuesOf(declField_)) {
    // Marked values keep their mark's length; decimals come from the dictionary for all of them.
    v->length = v->marked ? v->length : fp->d.len;
    v->decimals = fp->d.dec;
    if (!masked) continue;
    if (v->markKind != kRpChar) {
      if (!maskReported) errMsg("MASK_INCP", declName_.c_str());
      maskReported = true;
    } else {
      v->mask = String(fp->d.mask);
    }
  }
  return true;
}

bool Compiler::attribute(bool first) {
  int k = peek().kind;
  switch (k) {
    case K_NUM:
    case K_CHAR:
    case K_DATE:
    case K_TIME:
    case K_FLOAT:
    // Type keywords are consumed here; an identifier is left for dictAttr to take.
    case K_BOOL: take(); return typeAttr(k);
    case T_IDENT: return dictAttr(first);
    default: break;
  }
  Token a = take();
  auto each = [&](auto&& f) {
    for (RpZoneExpr* v : declValues_) f(*v);
  };
  switch (a.kind) {
    case K_MASK: {
      Token e = expression();
      if (e.kind != T_EXPR) return syntax();
      bool reported = false;
      // Stops at the first unsuitable value. Values before it keep the mask just set.
      each([&](RpZoneExpr& v) {
        if (reported) return;
        if (v.markKind != kRpChar)
          errMsg("MASK_INCP", declName_.c_str()), reported = true;
        else if (!v.mask.isNull())
          errMsg("MASK_REDEF", declName_.c_str()), reported = true;
        else
          v.mask = String(e.text.c_str());
      });
      return true;
    }
    case K_NO:
      if (accept(K_MASK)) {
        each([](RpZoneExpr& v) { v.mask = String(); });
        return true;
      }
      // Reads NO CHECK DIGIT with an optional string, which is ignored. Clearing stops at the
      // first non-numeric value.
      if (!expect(K_CHECK) || !expect(K_DIGIT)) return false;
      if (peek().kind == T_STRING) take();
      for (RpZoneExpr* v : declValues_) {
        if (v->markKind != kRpNum) {
          errMsg("CDIGIT_NUMONLY", declName_.c_str());
          break;
        }
        v->checkDigit = 0;
        v->checkText = String();
      }
      return true;
    case K_CHECK: {
      if (!expect(K_DIGIT)) return false;
      bool hasText = peek().kind == T_STRING;
      std::string text = hasText ? take().text : std::string();
      // No text gives mode 1, the text "-" gives mode 2, and any other text gives mode 3.
      int32_t mode = !hasText ? 1 : text == "-" ? 2 : 3;
      bool reported = false;
      each([&](RpZoneExpr& v) {
        if (v.markKind != kRpNum) {
          if (!reported) errMsg("CDIGIT_NUMONLY", declName_.c_str());
          reported = true;
          return;
        }
        v.checkDigit = mode;
        v.checkText = hasText ? String(text.c_str()) : String();
      });
      return true;
    }
    case K_DECIMALS: {
      Token n = take();
      if (n.kind != T_NUMBER) return syntax();
      bool reported = false;
      each([&](RpZoneExpr& v) {
        if (reported) return;
        // DECIMALS applies only to fixed floats, at most 15 and at most the length minus 2: length
        // 10 allows 8.
        if (v.markKind != kRpFloat || (v.flags & RpZoneExpr::kFixed) == 0) {
          errMsg("DECS_INCP", declName_.c_str());
          reported = true;
        } else if (n.number > 15 || n.number > v.length - 2) {
          errMsg("NDEC_WRONG", n.number);
          reported = true;
        } else {
          v.decimals = n.number;
        }
      });
      return true;
    }
    case K_NULL:
    case K_FILL: {
      if (!expect(K_ZEROS)) return false;
      // Non-numeric values draw one warning and are skipped.
      int32_t flag = a.kind == K_NULL ? RpZoneExpr::kNullZeros : RpZoneExpr::kFillZeros;
      bool warned = false;
      each([&](RpZoneExpr& v) {
        if (v.markKind != kRpNum && v.markKind != kRpFloat) {
          if (!warned) warnMsg("NUM_ONLY", declName_.c_str());
          warned = true;
          return;
        }
        v.flags |= flag;
      });
      return true;
    }
    default: return syntax();
  }
}

// ---- the final check ----------------------------------------------------------

void Compiler::finalCheck() {
  // Lines kept at a page's end for the zones printed after the page.
  int32_t body = rep_->flength.known ? rep_->flength.value : 1000;
  // The body is the form length (1000 when unknown) minus the known margins.
  if (rep_->botmarg.known) body -= rep_->botmarg.value;
  if (rep_->topmarg.known) body -= rep_->topmarg.value;
  int32_t reserved = 0;
  for (long i = rep_->nZones() - 1; i >= 0; --i) {
    RpZoneRep* z = rep_->zone(i);
    if ((z->flags & RpZoneRep::kAfter) == 0 || (z->flags & RpZoneRep::kOnPage) == 0) continue;
    reserved += z->lineCount;
    if (z->startLineKnown && body - reserved >= z->startLine) reserved = body - z->startLine + 1;
  }
  rep_->reservedLines = reserved;

  for (long i = 0; i < rep_->nZones(); ++i) {
    RpZoneRep* z = rep_->zone(i);
    for (long k = 0; k < z->nExprs(); ++k) {
      RpZoneExpr* v = z->findExpr(k);
      // Undeclared fields are errors only when the settings ask for it.
      if (settings().undeclared && v->field() && declared_.count(v->field()) == 0)
        errMsg("UNDECL_FLD", toCharPtr(v->descr()));
    }
  }
  for (long i = 0; i < rep_->nZones(); ++i) {
    RpZoneRep* z = rep_->zone(i);
    String cond = z->condition().getExpr();
    // Field references are resolved only now, once all declarations are known.
    if (!z->condition().isNull() && !z->condition().resolveFields()) errMsg("EXPR_SYNTAX_ERR", "if", toCharPtr(cond));
    for (long k = 0; k < z->nExprs(); ++k) {
      RpZoneExpr* v = z->findExpr(k);
      if (v->compiled() && !v->expr().resolveFields())
        errMsg("EXPR_SYNTAX_ERR", "zone argument", toCharPtr(v->descr()));
    }
  }
  // When some fields were never declared, the declaration order is dropped for the report's own
  // field order, with a warning.
  if (rep_->nOrderFlds() != rep_->nFields()) {
    warnMsg("DEFAULT_ORDER");
    rep_->clearOrderFlds();
    for (long i = 0; i < rep_->nFields(); ++i) rep_->nextField(rep_->field(i));
  }
}

}  // namespace

CompileResult compileReport(std::string const& name, std::string const& source) {
  // The error state is global, so it is reset before each compile to keep one report's errors from
  // marking the next.
  errorState = false;
  errorCount = 0;
  currentLine = 1;
  Compiler c(name, source);
  return c.run();
}

}  // namespace rptc
