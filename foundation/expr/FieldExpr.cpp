// Expressions over the fields of a record: name binding and the field
// reference at evaluation.
#include <zfound/FieldExpr.h>

#include "ExprMsg.h"

// Binds a global name to the record's field number; resolveOthers later pops that number as the
// operand of global_obj_get.
long FieldExpr::resolveGlobalObj(String const& name) { return fieldNumber(name); }

void FieldExpr::execGlobalObjGet() { resolveOthers(Instruction::global_obj_get); }

// Both a failed resolution and a failed evaluation return a void value, so callers see failure as
// void.
AnyValue FieldExpr::value() {
  if (!resolveObjects()) return AnyValue();
  AnyValue v = eval();
  return failed() ? AnyValue() : v;
}

// A null field value counts as holding; only a void result is false.
bool FieldExpr::holds() {
  AnyValue v = value();
  if (v.isVoid()) return false;
  return v.isNull() || toBool(v);
}

void FieldExpr::resolveOthers(Instruction::Id id) {
  if (id != Instruction::global_obj_get) {
    Expr::resolveOthers(id);
    return;
  }
  // The operands come off the stack as number, indexed flag, then name; an indexed reference has
  // one more operand, which is discarded.
  int32_t number = toInt(pop());
  bool indexed = toBool(pop());
  String name = toString(pop());
  if (indexed) pop();
  if (failed()) return;
  AnyValue v;
  if (!fieldValue(number, v)) {
    fault(exprMsg("EXPRUNKNOWNOBJ", "Unknown object %s.", toCharPtr(name)));
    return;
  }
  push(v);
}
