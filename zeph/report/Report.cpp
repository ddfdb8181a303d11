// The report model: zones, objects, fields and expressions of a report,
// the compiled report's writer and its loader (layout in docs/formats.md),
// and the comparison of two models.
#include <zeph/Report.h>

#include <zfound/Portable.h>

#include <cstring>

// ---- field types and built-in variables ------------------------------------

char const* typeName(int32_t type) {
  // The table is indexed by the type value itself, so its order must follow the type constants up
  // to kRpBool; a negative type or one above kRpBool gives "undef".
  static char const* const names[] = {"num", "char", "date", "time", "float", "bool"};
  return type >= 0 && type <= kRpBool ? names[type] : "undef";
}

// A name's position here is its variable number, and fieldNumber adds kVariableBase to it, so
// reordering entries changes the numbers that expressions get for these names; adding at the end
// keeps the earlier numbers.
char const* const ReportRep::variableNames[ReportRep::kVariables] = {
    "FIELD",  "SUM",   "AVG",   "COUNT",     "MIN",     "MAX",     "RUNSUM",   "RUNAVG", "RUNCOUNT", "RUNMIN",
    "RUNMAX", "DAY",   "MONTH", "MONTHNAME", "YEAR",    "DAYNAME", "DATE",     "TIME",   "PAGE",     "LINE",
    "MODULE", "TODAY", "HOUR",  "FLENGTH",   "BOTMARG", "TOPMARG", "LEFTMARG", "WIDTH",  "CONST"};

// Exact, case-sensitive match by strcmp: "SUM" gives 1, while "sum", an unknown name or a null
// name gives -1.
long ReportRep::variableNo(String const& name) {
  if (name.isNull()) return -1;
  for (int32_t i = 0; i < kVariables; ++i)
    if (std::strcmp(toCharPtr(name), variableNames[i]) == 0) return i;
  return -1;
}

// ---- ReportExpr -------------------------------------------------------------

namespace {

// The report's own functions: their values come from the run time, so
// evaluated here they are null.
void nullResult(ExprStack& s) { s.push(AnyValue()); }
// bindFunctions registers these names in this order, each with nullResult; they are lower case,
// unlike the upper-case variable names.
char const* const kReportFunctions[] = {"field",  "sum",    "avg",      "count",  "min",    "max",
                                        "runsum", "runavg", "runcount", "runmin", "runmax", "const"};

}  // namespace

// Starts with no code; the zone's condition and start expressions and the loader's expressions are
// built this way and filled later by load.
ReportExpr::ReportExpr(ReportRep* report, RpZoneRep* zone) : report_(report), zone_(zone) {}

ReportExpr::ReportExpr(String const& text, ReportRep* report, RpZoneRep* zone) : report_(report), zone_(zone) {
  // A failed compile is kept in ok_ rather than stopping construction, so the object exists either
  // way.
  ok_ = compile(text);
  // Registered after compiling, so that a function's index in the code is
  // the order of its first call, as the loader rebuilds it.
  bindFunctions();
}

// Each of the twelve names gets the same handler, which pushes a null value.
void ReportExpr::bindFunctions() {
  for (char const* f : kReportFunctions) addFunction(String(f), nullResult);
}

// Functions are bound first so that resolveObjects meets these names as known; the result is
// whatever resolveObjects reports, and the loader turns false into a failure when binding is asked
// for.
bool ReportExpr::resolveFields() {
  bindFunctions();
  return resolveObjects();
}

// Walks the instruction stream and answers false at the first instruction that reads the clock,
// the environment or the user, calls a function, method or message, or touches identifiers, locals
// or objects. A null instruction ends the walk early with true, and code with none of these is
// constant.
bool ReportExpr::isConstant() const {
  uint16_t const* c = code();
  // A null code pointer skips the loop, so an expression without code counts as constant.
  for (int32_t i = 0; c != nullptr && i < codeLength();) {
    uint16_t u = c[i];
    switch (u) {
      case Instruction::null: return true;
      case Instruction::hour:
      case Instruction::today:
      case Instruction::user:
      case Instruction::get_env:
      case Instruction::function:
      case Instruction::method:
      case Instruction::msg:
      case Instruction::id_get:
      case Instruction::id_set:
      case Instruction::local_get:
      case Instruction::local_set:
      case Instruction::local_decl:
      case Instruction::global_obj_get:
      case Instruction::global_obj_set:
      case Instruction::foreign_obj_get:
      case Instruction::foreign_obj_set:
      case Instruction::foreach_inst: return false;
      default: break;
    }
    // Each step skips the opcode and its operands: an opcode with two operand units advances i by
    // 3. A wrong operand count would make the walk read operands as opcodes.
    i += 1 + Instruction::operandUnits(u);
  }
  return true;
}

// Built-in variables sit above the fields: "SUM" gives kVariableBase + 1. Variables are checked
// first, so a field named like a variable is never reached; with no report or no match the result
// is -1.
int32_t ReportExpr::fieldNumber(String const& name) const {
  long v = ReportRep::variableNo(name);
  if (v >= 0) return kVariableBase + int32_t(v);
  RpFieldRep* f = report_ ? report_->field(name) : nullptr;
  return f ? f->number : -1;
}

// Numbers in [kVariableBase, kVariableBase + kVariables) are variables; any other number is looked
// up as a field slot.
bool ReportExpr::fieldValue(int32_t number, AnyValue& out) const {
  // Values belong to the run time: a known name reads as null here.
  bool known = (number >= kVariableBase && number < kVariableBase + ReportRep::kVariables) ||
               (report_ && report_->field(long(number)) != nullptr);
  // For an unknown number, out is left as it was.
  if (known) out = AnyValue();
  return known;
}

// ---- zone objects ------------------------------------------------------------

RpZoneExpr::RpZoneExpr(RpZoneRep* zone) : expr_(std::make_unique<ReportExpr>(zone->report(), zone)) {}

// When the text compiles to a single symbol that is not a built-in variable, the value is tied to
// the report field of that name. If no such field exists, one is created, so a zone value written
// as a new name adds a field with the next free number.
RpZoneExpr::RpZoneExpr(RpZoneRep* zone, String const& text)
    : text_(text), expr_(std::make_unique<ReportExpr>(text, zone->report(), zone)) {
  // An expression that does not compile binds no field.
  if (!compiled()) return;
  String name = expr_->symAddress();
  ReportRep* report = zone->report();
  // Names such as "PAGE" are built-in variables and never become fields.
  if (name.isNull() || ReportRep::variableNo(name) >= 0) return;
  field_ = report->field(name);
  if (field_ == nullptr) {
    // The report takes ownership, and add gives the field its number.
    field_ = new RpFieldRep(report, name);
    report->add(field_);
  }
}

// The field's number is not set here; ReportRep::add sets it when the field is handed over.
RpFieldRep::RpFieldRep(ReportRep*, String const& name) : name_(name) {}

// ---- zones ------------------------------------------------------------------

RpZoneRep::RpZoneRep(ReportRep* report, String const& name)
    : report_(report),
      name_(name),
      cond_(std::make_unique<ReportExpr>(report, this)),
      start_(std::make_unique<ReportExpr>(report, this)) {
  // These are capacity hints only and change no contents.
  condFields_.reserve(4);
  grouped_.reserve(8);
  objs_.reserve(16);
}

// Out-of-range indexes, negative ones included, give null rather than failing.
RpFieldRep* RpZoneRep::condField(long i) const {
  return i >= 0 && i < nCondFields() ? condFields_[size_t(i)] : nullptr;
}

RpZoneRep* RpZoneRep::grouped(long i) const { return i >= 0 && i < nGrouped() ? grouped_[size_t(i)] : nullptr; }

// The zone takes ownership, and the returned index is the object's position, which is the order
// storeBytes writes and equals compares.
long RpZoneRep::add(RpZoneObject* obj) {
  objs_.emplace_back(obj);
  return long(objs_.size()) - 1;
}

// The new object takes the place of before, which moves up by one. When before is not found, -1 is
// returned and obj stays the caller's, since it was never wrapped.
long RpZoneRep::insert(RpZoneObject* before, RpZoneObject* obj) {
  for (size_t i = 0; i < objs_.size(); ++i) {
    if (objs_[i].get() == before) {
      objs_.insert(objs_.begin() + long(i), std::unique_ptr<RpZoneObject>(obj));
      return long(i);
    }
  }
  return -1;
}

RpZoneObject* RpZoneRep::object(long i) const { return i >= 0 && i < nObjs() ? objs_[size_t(i)].get() : nullptr; }

// Counts expression objects only, skipping labels.
long RpZoneRep::nExprs() const {
  long n = 0;
  for (auto const& o : objs_)
    if (o->kind() == RpZoneObject::kExpr) ++n;
  return n;
}

// i counts among expression objects only: with objects [label, A, label, B], findExpr(1) returns
// B. A negative i never reaches 0, so it gives null.
RpZoneExpr* RpZoneRep::findExpr(long i) const {
  for (auto const& o : objs_) {
    if (o->kind() != RpZoneObject::kExpr) continue;
    if (i-- == 0) return static_cast<RpZoneExpr*>(o.get());
  }
  return nullptr;
}

// ---- the report --------------------------------------------------------------

ReportRep::ReportRep(String const& n) : name(n) {}
// Zones and fields are held by unique_ptr and are freed with the report.
ReportRep::~ReportRep() = default;

// Gives the index of the first schema equal under cmp, or -1.
long ReportRep::indOfSchema(String const& s) const {
  for (size_t i = 0; i < schemas_.size(); ++i)
    if (cmp(schemas_[i], s) == 0) return long(i);
  return -1;
}

String ReportRep::schemaName(long i) const { return i >= 0 && i < nSchemas() ? schemas_[size_t(i)] : String(); }

// The first empty slot is reused, so a zone's number always equals its slot: with slots [A, empty,
// C], the new zone gets 1. The report takes ownership.
long ReportRep::add(RpZoneRep* z) {
  for (size_t i = 0; i < zones_.size(); ++i) {
    if (!zones_[i]) {
      zones_[i].reset(z);
      z->number = int32_t(i);
      return long(i);
    }
  }
  zones_.emplace_back(z);
  z->number = int32_t(zones_.size() - 1);
  return z->number;
}

// Same slot reuse as for zones: a field's number always equals its slot index.
long ReportRep::add(RpFieldRep* f) {
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (!fields_[i]) {
      fields_[i].reset(f);
      f->number = int32_t(i);
      return long(i);
    }
  }
  fields_.emplace_back(f);
  f->number = int32_t(fields_.size() - 1);
  return f->number;
}

// First zone whose name matches under cmp; empty slots are skipped.
RpZoneRep* ReportRep::zone(String const& n) const {
  for (auto const& z : zones_)
    if (z && cmp(z->name(), n) == 0) return z.get();
  return nullptr;
}

RpZoneRep* ReportRep::zone(long i) const { return i >= 0 && i < nZones() ? zones_[size_t(i)].get() : nullptr; }

// A null name matches nothing, even a field with a null name.
RpFieldRep* ReportRep::field(String const& n) const {
  if (n.isNull()) return nullptr;
  for (auto const& f : fields_)
    if (f && cmp(f->name(), n) == 0) return f.get();
  return nullptr;
}

RpFieldRep* ReportRep::field(long i) const { return i >= 0 && i < nFields() ? fields_[size_t(i)].get() : nullptr; }

// Appends a field to the order list, which does not own it. A field already listed gives -1, and
// the loader relies on that to reject a repeated order field.
long ReportRep::nextField(RpFieldRep* f) {
  for (RpFieldRep* o : order_)
    if (o == f) return -1;
  order_.push_back(f);
  return long(order_.size()) - 1;
}

// Out-of-range positions give null.
RpFieldRep* ReportRep::orderFld(long i) const { return i >= 0 && i < nOrderFlds() ? order_[size_t(i)] : nullptr; }

// ---- the compiled report: writer ---------------------------------------------

namespace {

// Every compiled report starts with these four bytes; the loader rejects anything else before
// reading further.
constexpr char kMagic[4] = {'R', 'P', 'O', '1'};
// The loader accepts only this exact version number.
constexpr int32_t kVersion = 1;
// Bounds of the loader: more than these is a damaged file.
constexpr int32_t kMaxCount = 65535;
// 1 << 24 is 16777216 bytes, the largest expression block the loader accepts.
constexpr int32_t kMaxExprBytes = 1 << 24;

// Appends each number as four bytes through stlong, which ldlong reads back. Strings and
// expressions are a length followed by that many bytes, and a length of 0 means absent.
class Writer {
public:
  void put(int32_t v) {
    char b[4];
    stlong(v, b);
    out_.append(b, 4);
  }
  // A null string is written the same way as an empty one, as a zero length.
  void put(String const& s) {
    if (s.isNull()) {
      put(int32_t(0));
      return;
    }
    put(int32_t(s.length()));
    out_.append(toCharPtr(s), size_t(s.length()));
  }
  // An expression with no code and no text is written as a zero length. Otherwise the buffer is
  // sized by storeLength, and the count store returns is both the prefix and the number of bytes
  // appended.
  void put(Expr const& e) {
    if (e.isNull() && e.getExpr().isNull()) {
      put(int32_t(0));
      return;
    }
    std::string bytes(size_t(e.storeLength()), '\0');
    int32_t n = e.store(bytes.data());
    put(n);
    out_.append(bytes.data(), size_t(n));
  }
  // A missing expression also writes 0, which optExpr reads back as null.
  void put(Expr const* e) {
    if (e == nullptr)
      put(int32_t(0));
    else
      put(*e);
  }
  std::string& bytes() { return out_; }

private:
  std::string out_;
};

// Three parts in the order getPage reads them: the known flag as 0 or 1, the value, and the
// optional expression.
void putPage(Writer& w, RpPageValue const& p) {
  w.put(int32_t(p.known ? 1 : 0));
  w.put(p.value);
  w.put(p.expr.get());
}

}  // namespace

// The layout must match load read for read. Every field and zone slot must be filled, since each
// is dereferenced. Order fields, condition fields and grouped zones are written as numbers, not
// pointers.
std::string ReportRep::storeBytes() const {
  Writer w;
  w.bytes().append(kMagic, 4);
  w.put(kVersion);
  w.put(name);
  w.put(int32_t(schemas_.size()));
  for (String const& s : schemas_) w.put(s);
  w.put(int32_t(fields_.size()));
  for (auto const& f : fields_) {
    w.put(f->name());
    w.put(f->type);
    w.put(f->length);
    w.put(f->decimals);
    w.put(f->dbField);
  }
  w.put(int32_t(order_.size()));
  for (RpFieldRep* f : order_) w.put(f->number);
  // Five page settings in the fixed order flength, topmarg, botmarg, leftmarg, width; load and
  // equals use the same order.
  for (RpPageValue const* p : {&flength, &topmarg, &botmarg, &leftmarg, &width}) putPage(w, *p);
  w.put(destination);
  w.put(int32_t(destPipe ? 1 : 0));
  w.put(destExpr.get());
  w.put(inputKind);
  w.put(int32_t(inputPipe ? 1 : 0));
  w.put(inputExpr.get());
  w.put(int32_t(noFormFeed ? 1 : 0));
  w.put(naturalWidth);
  w.put(reservedLines);
  w.put(int32_t(zones_.size()));
  for (auto const& z : zones_) {
    w.put(z->name());
    w.put(z->flags);
    w.put(z->lineCount);
    w.put(z->groupWith);
    w.put(int32_t(z->startLineKnown ? 1 : 0));
    w.put(z->startLine);
    w.put(z->startExpr());
    w.put(z->condition());
    w.put(int32_t(z->condFields_.size()));
    for (RpFieldRep* f : z->condFields_) w.put(f->number);
    w.put(int32_t(z->grouped_.size()));
    for (RpZoneRep* g : z->grouped_) w.put(g->number);
    w.put(int32_t(z->objs_.size()));
    for (auto const& o : z->objs_) {
      // The kind comes first so the loader knows which layout follows: a label carries only its
      // text.
      w.put(int32_t(o->kind()));
      if (o->kind() == RpZoneObject::kLabel) {
        w.put(static_cast<RpZoneLabel const&>(*o).text());
        continue;
      }
      auto const& v = static_cast<RpZoneExpr const&>(*o);
      w.put(v.descr());
      w.put(v.alias);
      // -1 stands for a value with no field.
      w.put(v.field() ? v.field()->number : int32_t(-1));
      w.put(int32_t(v.marked ? 1 : 0));
      w.put(v.markKind);
      w.put(v.length);
      w.put(v.decimals);
      w.put(v.flags);
      w.put(v.markMode);
      w.put(v.checkDigit);
      w.put(v.checkText);
      w.put(v.mask);
      w.put(v.expr());
    }
  }
  return std::move(w.bytes());
}

// All bytes are built in memory first. The result is false on a short write, a failed flush or a
// stream error; the stream is left open.
bool ReportRep::store(FILE* out) const {
  std::string bytes = storeBytes();
  if (std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) return false;
  return std::fflush(out) == 0 && !std::ferror(out);
}

// ---- the compiled report: loader ---------------------------------------------

namespace {

// Reads the parts of a compiled report from a byte range; the first failure
// is kept (with the offset where it was found) and every later read gives
// zeros, so a caller tests once per object.
class Reader {
public:
  // Reads the n bytes starting at p; begin_ stays put so failure messages can give offsets.
  Reader(char const* p, size_t n) : begin_(p), p_(p), end_(p + n) {}
  bool ok() const { return why_.empty(); }
  std::string const& why() const { return why_; }
  void fail(char const* what) {
    if (why_.empty())
      why_ = std::string("damaged compiled report: ") + what + " at byte " + std::to_string(p_ - begin_);
  }
  // After any failure, or with fewer than four bytes left, get records "truncated" (kept only if
  // nothing failed before), returns 0 and does not advance.
  int32_t get() {
    if (!ok() || end_ - p_ < 4) {
      fail("truncated");
      return 0;
    }
    int32_t v = ldlong(p_);
    p_ += 4;
    return v;
  }
  // Only 0 and 1 are allowed: 2 fails with "flag" and reads as false.
  bool getFlag() {
    int32_t v = get();
    if (v != 0 && v != 1) fail("flag");
    return v == 1;
  }
  // A count of items each taking at least `minBytes`.
  int32_t count(int32_t minBytes) {
    int32_t n = get();
    // Each item needs at least minBytes, so the count cannot exceed what is left: with 100 bytes
    // left and minBytes 20, 5 is accepted and 6 fails. This stops a damaged count from driving a
    // huge allocation or loop.
    if (n < 0 || n > kMaxCount || (minBytes > 0 && n > (end_ - p_) / minBytes)) {
      fail("count");
      return 0;
    }
    return n;
  }
  // A number in [low, high).
  int32_t index(int32_t low, int32_t high, char const* what) {
    // On failure the low bound is returned, so a caller that goes on indexing with it stays in
    // range: index(-1, n, ...) gives -1.
    int32_t v = get();
    if (v < low || v >= high) {
      fail(what);
      return low;
    }
    return v;
  }
  // A number of 0 or more.
  int32_t natural(char const* what) {
    int32_t v = get();
    if (v < 0) {
      fail(what);
      return 0;
    }
    return v;
  }
  // A length above 65535 or past the end fails. A zero byte inside the text also fails, so the
  // text read as a C string keeps its full length.
  String text() {
    int32_t n = get();
    if (!ok()) return String();
    if (n < 0 || n > 65535 || n > end_ - p_) {
      fail("text length");
      return String();
    }
    if (std::memchr(p_, 0, size_t(n)) != nullptr) {
      fail("text");
      return String();
    }
    String s(p_, n);
    p_ += n;
    return s;
  }
  // An expression block into e (failure kept when it is damaged); with
  // `bind`, its names must name fields or variables of the report.
  void expr(ReportExpr& e, bool bind = false) {
    // A zero length leaves e without code.
    int32_t n = get();
    if (!ok() || n == 0) return;
    if (n < 0 || n > kMaxExprBytes || n > end_ - p_) {
      fail("expression length");
      return;
    }
    // Storing the loaded expression again must take exactly n bytes; a block that loads only in
    // part fails here.
    if (!e.load(p_, n) || e.storeLength() != n) {
      fail("expression");
      return;
    }
    // Functions are bound after every load, as the compiling constructor does.
    e.bindFunctions();
    if (bind && !e.resolveFields()) {
      fail("expression names");
      return;
    }
    // The position moves only after the whole block is accepted.
    p_ += n;
  }
  // The length is peeked before expr consumes it, so a zero length (no expression) gives null, as
  // does a failure.
  std::unique_ptr<ReportExpr> optExpr(ReportRep* r) {
    auto e = std::make_unique<ReportExpr>(r);
    int32_t n = peek();
    expr(*e);
    if (!ok() || n == 0) return nullptr;
    return e;
  }
  // Does not advance; with fewer than four bytes left it gives 0, and the get inside expr then
  // records the truncation.
  int32_t peek() const { return end_ - p_ >= 4 ? ldlong(p_) : 0; }
  bool atEnd() const { return p_ == end_; }
  bool magic() {
    if (end_ - p_ < 4 || std::memcmp(p_, kMagic, 4) != 0) {
      fail("not a compiled report");
      return false;
    }
    p_ += 4;
    return true;
  }

private:
  char const* begin_;
  char const* p_;
  char const* end_;
  std::string why_;
};

// Reads the three parts putPage writes, in the same order.
void getPage(Reader& r, ReportRep* rep, RpPageValue& p) {
  p.known = r.getFlag();
  p.value = r.get();
  p.expr = r.optExpr(rep);
}

}  // namespace

// Every loop also stops once a read has failed, and later reads give zeros, so only the first
// failure is reported. Minimum sizes feed count: a field is five numbers (20 bytes); a zone is a
// name length, five numbers, two expression lengths and three counts, 11 × 4 = 44 bytes.
std::unique_ptr<ReportRep> ReportRep::load(void const* data, size_t size, std::string& why) {
  // Null data is read as zero bytes, so the magic check fails.
  Reader r(static_cast<char const*>(data), data ? size : 0);
  auto fail = [&]() -> std::unique_ptr<ReportRep> {
    why = r.why();
    return nullptr;
  };
  if (!r.magic()) return fail();
  // A wrong version is recorded and every later read gives zeros, so the load ends with "version".
  if (r.get() != kVersion) r.fail("version");
  auto rep = std::make_unique<ReportRep>(r.text());
  int32_t n = r.count(4);
  for (int32_t i = 0; i < n && r.ok(); ++i) rep->addSchema(r.text());
  n = r.count(20);
  for (int32_t i = 0; i < n && r.ok(); ++i) {
    // The field is added before its attributes are read, so its number equals i.
    auto* f = new RpFieldRep(rep.get(), r.text());
    rep->add(f);
    f->type = r.index(kRpNoType, kRpBool + 1, "field type");
    f->length = r.natural("field length");
    f->decimals = r.natural("field decimals");
    f->dbField = r.get();
  }
  // Taken after all fields exist; every later field reference must be below it.
  int32_t nFields = int32_t(rep->nFields());
  n = r.count(4);
  for (int32_t i = 0; i < n && r.ok(); ++i) {
    RpFieldRep* f = rep->field(long(r.index(0, nFields, "order field")));
    // A failed index returns 0, which may be a real field, so ok() is checked before nextField.
    if (r.ok() && rep->nextField(f) < 0) r.fail("order field twice");
  }
  for (RpPageValue* p : {&rep->flength, &rep->topmarg, &rep->botmarg, &rep->leftmarg, &rep->width})
    getPage(r, rep.get(), *p);
  // destination must lie in kToPrinter..kToTerm.
  rep->destination = r.index(kToPrinter, kToTerm + 1, "destination");
  rep->destPipe = r.getFlag();
  rep->destExpr = r.optExpr(rep.get());
  rep->inputKind = r.index(kNoInput, kInputFile + 1, "input kind");
  rep->inputPipe = r.getFlag();
  rep->inputExpr = r.optExpr(rep.get());
  rep->noFormFeed = r.getFlag();
  rep->naturalWidth = r.natural("width");
  rep->reservedLines = r.get();
  n = r.count(44);
  // Zone numbers refer forward (grouped zones), so they are checked against
  // the count read here and bound once every zone exists.
  std::vector<std::vector<int32_t>> grouped(static_cast<size_t>(n));
  for (int32_t i = 0; i < n && r.ok(); ++i) {
    auto* z = new RpZoneRep(rep.get(), r.text());
    rep->add(z);
    // Flags must be below 128, and groupWith is -1 or a zone number below the zone count.
    z->flags = r.index(0, 128, "zone flags");
    z->lineCount = r.natural("line count");
    z->groupWith = r.index(-1, n, "group zone");
    z->startLineKnown = r.getFlag();
    z->startLine = r.get();
    // The start expression is loaded without binding names, while the condition must name fields
    // or variables.
    r.expr(z->startExpr());
    r.expr(z->condition(), true);
    int32_t m = r.count(4);
    for (int32_t k = 0; k < m && r.ok(); ++k) z->addCondField(rep->field(long(r.index(0, nFields, "condition field"))));
    m = r.count(4);
    // Zone numbers are stored for now, since a grouped zone may not have been read yet.
    for (int32_t k = 0; k < m && r.ok(); ++k) grouped[size_t(i)].push_back(r.index(0, n, "grouped zone"));
    m = r.count(4);
    for (int32_t k = 0; k < m && r.ok(); ++k) {
      int32_t kind = r.index(RpZoneObject::kLabel, RpZoneObject::kExpr + 1, "object kind");
      if (!r.ok()) break;
      if (kind == RpZoneObject::kLabel) {
        z->add(new RpZoneLabel(r.text()));
        continue;
      }
      // The value is built with an empty expression; its text is set directly rather than
      // compiled, and its code comes from the bytes read last.
      auto* v = new RpZoneExpr(z);
      z->add(v);
      v->text_ = r.text();
      v->alias = r.text();
      // -1 means no field, matching what storeBytes writes.
      int32_t f = r.index(-1, nFields, "value field");
      v->field_ = f >= 0 ? rep->field(long(f)) : nullptr;
      v->marked = r.getFlag();
      // The mark kind starts at kRpNum, unlike the field type, which may be kRpNoType.
      v->markKind = r.index(kRpNum, kRpBool + 1, "mark kind");
      v->length = r.natural("mark length");
      v->decimals = r.natural("mark decimals");
      v->flags = r.index(0, 32, "format flags");
      v->markMode = r.get();
      v->checkDigit = r.index(0, 4, "check digit");
      v->checkText = r.text();
      v->mask = r.text();
      r.expr(v->expr(), true);
    }
  }
  // Zone numbers equal slot positions in a fresh report and each was checked below the count, so
  // both lookups find a zone.
  for (size_t i = 0; i < grouped.size() && r.ok(); ++i)
    for (int32_t g : grouped[i]) rep->zone(long(i))->addGrouped(rep->zone(long(g)));
  // Any bytes left over make the file damaged.
  if (r.ok() && !r.atEnd()) r.fail("bytes after the end");
  if (!r.ok()) return fail();
  return rep;
}

// Reads to the end in 8 KiB pieces and gives up above 1 << 30 bytes (1073741824). ferror tells a
// read error apart from the end of the file.
std::unique_ptr<ReportRep> ReportRep::load(FILE* in, std::string& why) {
  std::string bytes;
  char buf[8192];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) {
    bytes.append(buf, n);
    if (bytes.size() > size_t(1) << 30) {
      why = "damaged compiled report: too large";
      return nullptr;
    }
  }
  if (std::ferror(in)) {
    why = "cannot read the compiled report";
    return nullptr;
  }
  return load(bytes.data(), bytes.size(), why);
}

// ---- comparison -------------------------------------------------------------

namespace {

// Equality is cmp's, so null and empty strings compare as cmp decides.
bool sameText(String const& a, String const& b) { return cmp(a, b) == 0; }

// Two missing expressions are equal and one missing is not. Text, null state, flags and code
// length must match, and non-null code is then compared as 16-bit units, which is why the byte
// count is the length × 2.
bool sameExpr(Expr const* a, Expr const* b) {
  if (a == nullptr || b == nullptr) return a == b;
  if (!sameText(a->getExpr(), b->getExpr()) || a->isNull() != b->isNull() || a->flags() != b->flags()) return false;
  if (a->codeLength() != b->codeLength()) return false;
  return a->isNull() || std::memcmp(a->code(), b->code(), size_t(a->codeLength()) * 2) == 0;
}

}  // namespace

// Compares in the order storeBytes writes and stops at the first difference, whose name goes into
// *why when given; why is left untouched when the reports are equal. Fields, order and grouped
// zones are compared by number, so two separate models can be equal.
bool ReportRep::equals(ReportRep const& o, std::string* why) const {
  auto differ = [&](std::string const& what) {
    if (why) *why = what;
    return false;
  };
  if (!sameText(name, o.name)) return differ("name");
  if (schemas_.size() != o.schemas_.size()) return differ("schema count");
  for (size_t i = 0; i < schemas_.size(); ++i)
    if (!sameText(schemas_[i], o.schemas_[i])) return differ("schema " + std::to_string(i));
  if (fields_.size() != o.fields_.size()) return differ("field count");
  for (size_t i = 0; i < fields_.size(); ++i) {
    RpFieldRep const& a = *fields_[i];
    RpFieldRep const& b = *o.fields_[i];
    if (!sameText(a.name(), b.name()) || a.number != b.number || a.type != b.type || a.length != b.length ||
        a.decimals != b.decimals || a.dbField != b.dbField)
      return differ("field " + std::to_string(i));
  }
  if (order_.size() != o.order_.size()) return differ("order count");
  for (size_t i = 0; i < order_.size(); ++i)
    if (order_[i]->number != o.order_[i]->number) return differ("order " + std::to_string(i));
  // Index i follows flength, topmarg, botmarg, leftmarg, width: "page setting 4" means width.
  RpPageValue const* mine[] = {&flength, &topmarg, &botmarg, &leftmarg, &width};
  RpPageValue const* theirs[] = {&o.flength, &o.topmarg, &o.botmarg, &o.leftmarg, &o.width};
  for (int i = 0; i < 5; ++i)
    if (mine[i]->known != theirs[i]->known || mine[i]->value != theirs[i]->value ||
        !sameExpr(mine[i]->expr.get(), theirs[i]->expr.get()))
      return differ("page setting " + std::to_string(i));
  if (destination != o.destination || destPipe != o.destPipe || !sameExpr(destExpr.get(), o.destExpr.get()))
    return differ("destination");
  if (inputKind != o.inputKind || inputPipe != o.inputPipe || !sameExpr(inputExpr.get(), o.inputExpr.get()))
    return differ("input");
  if (noFormFeed != o.noFormFeed || naturalWidth != o.naturalWidth || reservedLines != o.reservedLines)
    return differ("page layout");
  if (zones_.size() != o.zones_.size()) return differ("zone count");
  for (size_t i = 0; i < zones_.size(); ++i) {
    RpZoneRep const& a = *zones_[i];
    RpZoneRep const& b = *o.zones_[i];
    // Each zone difference is prefixed with the zone's own name.
    std::string z = "zone " + std::string(toCharPtr(a.name())) + ": ";
    if (!sameText(a.name(), b.name()) || a.number != b.number || a.flags != b.flags || a.lineCount != b.lineCount ||
        a.groupWith != b.groupWith || a.startLineKnown != b.startLineKnown || a.startLine != b.startLine)
      return differ(z + "settings");
    if (!sameExpr(a.start_.get(), b.start_.get()) || !sameExpr(a.cond_.get(), b.cond_.get()))
      return differ(z + "expressions");
    if (a.condFields_.size() != b.condFields_.size()) return differ(z + "condition fields");
    for (size_t k = 0; k < a.condFields_.size(); ++k)
      if (a.condFields_[k]->number != b.condFields_[k]->number) return differ(z + "condition fields");
    if (a.grouped_.size() != b.grouped_.size()) return differ(z + "grouped zones");
    for (size_t k = 0; k < a.grouped_.size(); ++k)
      if (a.grouped_[k]->number != b.grouped_[k]->number) return differ(z + "grouped zones");
    if (a.objs_.size() != b.objs_.size()) return differ(z + "object count");
    for (size_t k = 0; k < a.objs_.size(); ++k) {
      std::string at = z + "object " + std::to_string(k);
      if (a.objs_[k]->kind() != b.objs_[k]->kind()) return differ(at);
      if (a.objs_[k]->kind() == RpZoneObject::kLabel) {
        if (!sameText(static_cast<RpZoneLabel const&>(*a.objs_[k]).text(),
                      static_cast<RpZoneLabel const&>(*b.objs_[k]).text()))
          return differ(at + " text");
        continue;
      }
      auto const& x = static_cast<RpZoneExpr const&>(*a.objs_[k]);
      auto const& y = static_cast<RpZoneExpr const&>(*b.objs_[k]);
      // A value with no field compares as -1 on both sides.
      if (!sameText(x.descr(), y.descr()) || !sameText(x.alias, y.alias) ||
          (x.field() ? x.field()->number : -1) != (y.field() ? y.field()->number : -1))
        return differ(at + " value");
      if (x.marked != y.marked || x.markKind != y.markKind || x.length != y.length || x.decimals != y.decimals ||
          x.flags != y.flags || x.markMode != y.markMode || x.checkDigit != y.checkDigit ||
          !sameText(x.checkText, y.checkText) || !sameText(x.mask, y.mask))
        return differ(at + " format");
      // Compares the value's compiled expression with sameExpr: text, flags and code.
      if (!sameExpr(&x.expr(), &y.expr())) return differ(at + " expression");
    }
  }
  return true;
}
