// The report run time's model: a report description (ReportRep) with its
// zones (RpZoneRep), the objects of a zone's text (RpZoneLabel for literal
// text, RpZoneExpr for a printed value), its fields (RpFieldRep) and the
// expressions over them (ReportExpr), and the compiled report file that
// holds it (store / load; the byte layout is in docs/formats.md).
//
// Ownership: a report owns its zones and fields; a zone owns its objects and
// expressions; the field order and a zone's condition fields and grouped
// zones only point at objects the report owns. A zone or value keeps a
// pointer to its report, which must outlive it.
//
// Invariants: a zone's or field's number is its slot in the report's list;
// the field order holds a field at most once; a loaded report passed every
// bounds check of the loader (counts, lengths, field and zone numbers,
// expression code), so nothing of it points outside the model.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <zfound/FieldExpr.h>
#include <zfound/String.h>

#define ZEPH_REPORT_API __attribute__((visibility("default")))

class ReportRep;
class RpZoneRep;
class RpFieldRep;

// The field types of a report (the kinds of the field marks use the same
// numbers); kRpNoType until a field's type is known.
enum : int32_t {
  kRpNoType = -1,
  kRpNum = 0,
  kRpChar = 1,
  kRpDate = 2,
  kRpTime = 3,
  kRpFloat = 4,
  kRpBool = 5,
};

// The name of a field type ("num", "char", "date", "time", "float", "bool";
// "undef" for any other number).
ZEPH_REPORT_API char const* typeName(int32_t type);

// An expression of a report: names bind to the report's fields (by number)
// and to its built-in variables (kVariableBase + the variable's number).
// The run time that gives them values lies outside this model: evaluated
// here, a field or variable is null.
class ZEPH_REPORT_API ReportExpr : public FieldExpr {
public:
  static constexpr int32_t kVariableBase = 10000;
  // Compiles `text` (a null text leaves the expression null); `report` must
  // outlive the expression, `zone` may be null.
  ReportExpr(String const& text, ReportRep* report, RpZoneRep* zone = nullptr);
  // An empty expression of the report (load() fills it).
  explicit ReportExpr(ReportRep* report, RpZoneRep* zone = nullptr);

  // Binds every name of the code to a field or a variable of the report;
  // false (the code is dropped, errorDescr() tells why) when one names
  // neither.
  bool resolveFields();
  // True when the code reads no field, variable, environment value, clock
  // or function: its value is known when the report is compiled.
  bool isConstant() const;
  // True when the expression compiled (a null text counts as compiled).
  bool compiled() const { return ok_; }

  // Gives the report's own functions (sum, count, ...) their handlers; the
  // loader calls it, since loading code empties the function table.
  void bindFunctions();

  int32_t fieldNumber(String const& name) const override;
  bool fieldValue(int32_t number, AnyValue& out) const override;

private:
  ReportRep* report_;
  RpZoneRep* zone_;
  bool ok_ = true;
};

// An object of a zone's text, in print order.
class ZEPH_REPORT_API RpZoneObject {
public:
  enum Kind : int32_t { kLabel = 0, kExpr = 1 };
  virtual ~RpZoneObject() = default;
  virtual Kind kind() const = 0;
};

// Literal zone text; a "%" in it is doubled (the text serves as a format).
class ZEPH_REPORT_API RpZoneLabel : public RpZoneObject {
public:
  explicit RpZoneLabel(String const& text) : text_(text) {}
  Kind kind() const override { return kLabel; }
  String const& text() const { return text_; }

private:
  String text_;
};

// A value printed in a zone, with the format of the field mark it fills.
class ZEPH_REPORT_API RpZoneExpr : public RpZoneObject {
public:
  // Format flags.
  enum : int32_t { kSign = 1, kThousands = 2, kFixed = 4, kNullZeros = 8, kFillZeros = 16 };
  // Compiles `text` as a value of `zone`; a plain name that is not a report
  // variable refers to the report's field of that name, which is created
  // when there is none. compiled() is false when the text does not compile.
  RpZoneExpr(RpZoneRep* zone, String const& text);
  // An empty value of `zone` (the loader fills it).
  explicit RpZoneExpr(RpZoneRep* zone);
  Kind kind() const override { return kExpr; }

  // The value's expression text.
  String const& descr() const { return text_; }
  bool compiled() const { return expr_->compiled() && !expr_->isNull(); }
  ReportExpr& expr() { return *expr_; }
  ReportExpr const& expr() const { return *expr_; }
  // The field the value refers to (null for an expression).
  RpFieldRep* field() const { return field_; }
  void field(RpFieldRep* f) { field_ = f; }

  String alias;            // null when none
  bool marked = false;     // a field mark has given the format
  int32_t markKind = 0;    // kRpNum .. kRpBool
  int32_t length = 0;      // print positions
  int32_t decimals = 0;    //
  int32_t flags = 0;       // kSign, kThousands, kFixed, kNullZeros, kFillZeros
  int32_t markMode = 0;    // 3: a number mark ending in "#"
  int32_t checkDigit = 0;  // 0 none, 1 plain, 2 with "-", 3 with another text
  String checkText;        // the check digit's text (modes 2 and 3)
  String mask;             // display mask (null: none)

private:
  friend class ReportRep;
  String text_;
  std::unique_ptr<ReportExpr> expr_;
  RpFieldRep* field_ = nullptr;
};

// A field of a report.
class ZEPH_REPORT_API RpFieldRep {
public:
  // A field named `name` of no type yet; report->add gives it its number.
  RpFieldRep(ReportRep* report, String const& name);

  int32_t number = -1;  // slot among the report's fields
  int32_t type = kRpNoType;
  int32_t length = 0;
  int32_t decimals = 0;
  int32_t dbField = -1;  // schema position << 24 | dictionary field id; -1 none
  String const& name() const { return name_; }

private:
  String name_;
};

// A zone of a report: its text as labels and values, the events that print
// it and its page placement.
class ZEPH_REPORT_API RpZoneRep {
public:
  // Zone flags.
  enum : int32_t {
    kBefore = 1,       // printed before its events
    kAfter = 2,        // printed after its events
    kEject = 4,        // a page break goes with the zone
    kEjectBefore = 8,  // ... before it (else after it)
    kNoPrint = 16,     // not printed
    kOnReport = 32,    // the event is the report (start or end)
    kOnPage = 64,      // the event is the page (start or end)
  };
  // An empty zone named `name` of `report` (report->add numbers it).
  RpZoneRep(ReportRep* report, String const& name);

  String const& name() const { return name_; }
  ReportRep* report() const { return report_; }
  int32_t number = -1;  // slot among the report's zones
  int32_t flags = 0;
  int32_t lineCount = 0;        // text lines of the zone
  int32_t groupWith = -1;       // zone whose lines this zone's join (-1 none)
  bool startLineKnown = false;  // AT LINE with a constant
  int32_t startLine = 0;        // its value (0: none)

  // The zone's condition (IF), null when none.
  ReportExpr& condition() { return *cond_; }
  ReportExpr const& condition() const { return *cond_; }
  // The start line's expression (AT LINE), null when none.
  ReportExpr& startExpr() { return *start_; }
  ReportExpr const& startExpr() const { return *start_; }
  // Replace the condition and the start line's expression (not null).
  void condition(std::unique_ptr<ReportExpr> e) { cond_ = std::move(e); }
  void startExpr(std::unique_ptr<ReportExpr> e) { start_ = std::move(e); }

  // Fields whose change prints the zone.
  void addCondField(RpFieldRep* f) { condFields_.push_back(f); }
  long nCondFields() const { return long(condFields_.size()); }
  RpFieldRep* condField(long i) const;
  // Zones that join their lines to this one (GROUP WITH).
  void addGrouped(RpZoneRep* z) { grouped_.push_back(z); }
  long nGrouped() const { return long(grouped_.size()); }
  RpZoneRep* grouped(long i) const;

  // Appends obj (the zone owns it); its position.
  long add(RpZoneObject* obj);
  // Inserts obj just before `before`; its position, or -1 (obj not taken,
  // the caller keeps it) when `before` is not an object of the zone.
  long insert(RpZoneObject* before, RpZoneObject* obj);
  long nObjs() const { return long(objs_.size()); }
  RpZoneObject* object(long i) const;
  // The values of the zone, in print order.
  long nExprs() const;
  RpZoneExpr* findExpr(long i) const;

private:
  friend class ReportRep;
  ReportRep* report_;
  String name_;
  std::unique_ptr<ReportExpr> cond_;
  std::unique_ptr<ReportExpr> start_;
  std::vector<RpFieldRep*> condFields_;
  std::vector<RpZoneRep*> grouped_;
  std::vector<std::unique_ptr<RpZoneObject>> objs_;
};

// A page setting of a report: its expression and, when that is constant,
// its value.
struct ZEPH_REPORT_API RpPageValue {
  std::unique_ptr<ReportExpr> expr;  // null: the default value holds
  bool known = true;
  int32_t value = 0;
};

// A report description.
class ZEPH_REPORT_API ReportRep {
public:
  // Destinations of the printed report and kinds of input.
  enum : int32_t { kToPrinter = 0, kToFile = 1, kToStdout = 2, kToTerm = 3 };
  enum : int32_t { kNoInput = 0, kInputFile = 1 };
  // The built-in variables: 29 names, FIELD (0) to CONST (28).
  static constexpr int32_t kVariables = 29;
  static char const* const variableNames[kVariables];
  // The most schemas a report uses.
  static constexpr int32_t kMaxSchemas = 4;

  explicit ReportRep(String const& name);
  ~ReportRep();
  ReportRep(ReportRep const&) = delete;
  ReportRep& operator=(ReportRep const&) = delete;

  String name;

  // --- schemas ---
  long indOfSchema(String const& name) const;
  void addSchema(String const& name) { schemas_.push_back(name); }
  long nSchemas() const { return long(schemas_.size()); }
  String schemaName(long i) const;

  // --- zones and fields ---
  // Appends (first empty slot, else the end), numbers it and takes it.
  long add(RpZoneRep* z);
  long add(RpFieldRep* f);
  RpZoneRep* zone(String const& name) const;
  RpZoneRep* zone(long i) const;
  long nZones() const { return long(zones_.size()); }
  RpFieldRep* field(String const& name) const;
  RpFieldRep* field(long i) const;
  long nFields() const { return long(fields_.size()); }

  // --- field order ---
  // Appends f to the order; -1 (nothing changes) when it is there already.
  long nextField(RpFieldRep* f);
  void clearOrderFlds() { order_.clear(); }
  long nOrderFlds() const { return long(order_.size()); }
  RpFieldRep* orderFld(long i) const;

  // The number of a built-in variable (exact spelling), -1 for another name.
  static long variableNo(String const& name);

  // --- page and destination ---
  RpPageValue flength{nullptr, true, 66};
  RpPageValue topmarg{nullptr, true, 0};
  RpPageValue botmarg{nullptr, true, 0};
  RpPageValue leftmarg{nullptr, true, 0};
  RpPageValue width{nullptr, true, 80};
  int32_t destination = kToStdout;
  std::unique_ptr<ReportExpr> destExpr;  // file or pipe command
  bool destPipe = false;                 // destExpr is a pipe command
  int32_t inputKind = kNoInput;
  std::unique_ptr<ReportExpr> inputExpr;
  bool inputPipe = false;
  bool noFormFeed = false;
  int32_t naturalWidth = 0;   // the widest zone text line
  int32_t reservedLines = 0;  // lines kept at a page's end for AFTER PAGE zones

  // --- compiled report ---
  // Writes the compiled report at the stream's current position; false when
  // a write failed (the stream is then in error).
  bool store(FILE* out) const;
  // The compiled report as bytes.
  std::string storeBytes() const;
  // Reads a compiled report; null with `why` set when the bytes are not a
  // whole, sound compiled report.
  static std::unique_ptr<ReportRep> load(void const* data, size_t size, std::string& why);
  static std::unique_ptr<ReportRep> load(FILE* in, std::string& why);

  // True when `other` describes the same report: every setting, zone,
  // object, format, field, order entry, schema and expression (text and
  // code) alike. `why` names the first difference.
  bool equals(ReportRep const& other, std::string* why = nullptr) const;

private:
  std::vector<String> schemas_;
  std::vector<std::unique_ptr<RpZoneRep>> zones_;
  std::vector<std::unique_ptr<RpFieldRep>> fields_;
  std::vector<RpFieldRep*> order_;
};
