// Script statements and script expressions (see Statements.h).
#include "Statements.h"

#include "Msgs.h"
#include "VarTable.h"

#include <zfound/Assert.h>
#include <zfound/Charset.h>
#include <zfound/Format.h>
#include <zfound/Process.h>

#include <zeph/Wi.h>

#include <cctype>
#include <cstdio>
#include <string>

namespace {
// Null until setStatementMessages installs a handler; while it stays null, statementMessage writes
// to standard error instead.
StatementMessages messages = nullptr;
}  // namespace

void setStatementMessages(StatementMessages show) { messages = show; }

void statementMessage(String const& title, String const& text) {
  if (messages != nullptr) {
    messages(title, text);
    return;
  }
  // Standard output is flushed first so that anything already written there comes out before the
  // message line.
  std::fflush(stdout);
  // A null title or null text is written as empty, and the two are joined by one blank.
  std::string line = std::string(title.isNull() ? "" : toCharPtr(title)) + " " + (text.isNull() ? "" : toCharPtr(text));
  std::fprintf(stderr, "%s\n", zfcharset::toLocale(line).c_str());
  std::fflush(stderr);
}

// ---- ZQLExpr -------------------------------------------------------------------------------

ZQLExpr::ZQLExpr(String const& text) : Expr() { compiled_ = compile(text) && !isNull(); }

// The digits are accumulated left to right, and the loop stops as soon as n reaches argCnt(), so a
// long run of digits never overflows. For example, with argCnt() 3, "1" gives argVal(2), while
// "12" returns null once n is 12.
String argumentText(char const* digits, size_t len) {
  int64_t n = 0;
  for (size_t i = 0; i < len; ++i) {
    n = n * 10 + (digits[i] - '0');
    if (n >= argCnt()) return String();
  }
  return argVal(long(n) + 1);
}

void ZQLExpr::getEnv() {
  String name = toString(pop());
  // An empty name does not count as digits.
  bool digits = name.length() > 0;
  for (long i = 0; i < name.length(); ++i) digits = digits && std::isdigit(static_cast<unsigned char>(name[i]));
  if (digits) {
    push(AnyValue(argumentText(toCharPtr(name), size_t(name.length()))));
    return;
  }
  // A script variable takes precedence over an environment variable of the same name, and the
  // table may be null.
  if (ZqlVarTable* vars = zqlVarTable()) {
    if (AnyValue const* v = vars->getVariable(name)) {
      push(*v);
      return;
    }
  }
  // An unknown name goes back on the stack, and the base getEnv then takes it up.
  push(AnyValue(name));
  Expr::getEnv();
}

void ZQLExpr::resolveOthers(Instruction::Id) { fault(String("names of the program are not supported in scripts")); }

// ---- Statement -----------------------------------------------------------------------------

Statement::~Statement() = default;

void Statement::abort() { ZF_ASSERT_TEXT(false, "abort is not supported on a statement"); }

int32_t Set::run() {
  AnyValue v;
  if (expr_) {
    v = expr_->eval();
    if (expr_->failed()) {
      error_ = expr_->errorDescr();
      return -1;
    }
  } else {
    // SET without a value stores the null text.
    v = AnyValue(String());
  }
  ZqlVarTable* vars = zqlVarTable();
  // setVariable answers nonzero for an unknown name, so SET both updates and creates. The table is
  // assumed to exist here.
  if (vars->setVariable(name_, v) != 0) vars->defineVariable(name_, v);
  return 0;
}

int32_t UnSet::run() {
  zqlVarTable()->deleteVariable(name_);
  return 0;
}

bool Exit::exitStatus(AnyValue const& value, int32_t& status, String& bad) {
  AnyValue const& v = value.deref();
  // bad holds the value's text on every path, success included.
  bad = toString(v);
  if (v.isNull()) return false;
  // Numbers and booleans convert directly; of the other types, only text is examined further.
  if (v.getType() == AnyValue::T_NUM || v.getType() == AnyValue::T_BOOL) {
    status = toInt(v);
    return true;
  }
  if (v.getType() != AnyValue::T_STRING) return false;
  // A text is a number when it holds an optionally signed run of digits,
  // with blanks around it.
  String s = toString(v);
  long i = 0, n = s.length();
  while (i < n && s[i] == ' ') ++i;
  if (i < n && (s[i] == '-' || s[i] == '+')) ++i;
  long digits = 0;
  while (i < n && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
  while (i < n && s[i] == ' ') ++i;
  // For example, " -12 " has two digits and i reaches n, so the status is -12; "1x" and "-" are
  // refused.
  if (digits == 0 || i != n) return false;
  status = toInt(s, 10);
  return true;
}

int32_t Exit::evaluate(int32_t& status) {
  AnyValue v = expr_->eval();
  if (expr_->failed()) {
    error_ = expr_->errorDescr();
    return -1;
  }
  String bad;
  if (!exitStatus(v, status, bad)) {
    // The refusal text is the EXITNOTNUM message with the value's text filled in.
    error_ = formatText(toCharPtr(Msgs::error(String("EXITNOTNUM"))), bad.isNull() ? "" : toCharPtr(bad));
    return 1;
  }
  return 0;
}

int32_t Exit::run() {
  int32_t status = 0;
  int32_t r = evaluate(status);
  if (r < 0) return -1;
  // A refused value ends the process with status 1; a failed expression returns -1 and does not
  // end it.
  if (r > 0) {
    // The process ends at once: a screen of the window layer is given back
    // first, so that the line stays readable.
    WiDisconnect();
    std::fprintf(stderr, "Error %s\n", zfcharset::toLocale(toCharPtr(error_)).c_str());
    std::fflush(stderr);
    stop(1);
  }
  stop(status);
  return 0;
}

String ZQLForm::describe() {
  String out("form ");
  out += name_;
  out += " (";
  // A reference argument shows its name and whether the variable exists; any other argument shows
  // its value and its expression text, for example "form f (x [lv], 3 [1+2], )", keeping the
  // trailing ", ".
  for (auto& arg : args_) {
    String ref = arg->symAddress();
    if (!ref.isNull()) {
      out += ref;
      ZqlVarTable* vars = zqlVarTable();
      out += vars != nullptr && vars->getVariable(ref) != nullptr ? " [lv], " : " [lv - no existe], ";
    } else {
      out += toString(arg->eval());
      out += " [";
      out += arg->getExpr();
      out += "], ";
    }
  }
  out += ")";
  return out;
}

int32_t ZQLForm::run() {
  // The form is only described, never run, and the statement always succeeds.
  statementMessage(String("Some day ..."), describe());
  return 0;
}
