// FieldExpr: an expression whose names stand for the fields of a record,
// the one way both the server (its table and field checks and defaults)
// and the run-time layer of the database libraries (a program's record
// checks and initial values) bind and read them.
//
// Binding (resolveObjects) turns each name into a field number through
// fieldNumber: the empty name (the keyword `this`) is the expression's own
// field. Evaluation pops the group of a field reference from the stack
// (name, indexed flag, field number, and for `name[i]` the index beneath
// them) and pushes fieldValue of that number.
//
// Invariants: a name that names no field leaves the code unbound
// (resolveObjects answers false); a field number that names nothing at
// evaluation, or a record that is not there, ends that evaluation with the
// "EXPRUNKNOWNOBJ" error text (failed()), never the process.
#pragma once

#include <cstdint>

#include <zfound/Expr.h>

class FieldExpr : public Expr {
public:
  FieldExpr() = default;
  // A copy of e's code, text and tables, not bound (see Expr(Expr const&)).
  explicit FieldExpr(Expr const& e) : Expr(e) {}

  // The number of the field `name` names (the empty name: the expression's
  // own field); -1 when there is none.
  virtual int32_t fieldNumber(String const& name) const = 0;
  // The value of field `number` in the record being evaluated; false when
  // there is no such field or no record.
  virtual bool fieldValue(int32_t number, AnyValue& out) const = 0;

  // Binds the names and evaluates: the value, or void when a name is no
  // field or the evaluation failed.
  AnyValue value();
  // As a check: whether it holds. Anything but false holds (null too); an
  // expression that cannot be evaluated does not.
  bool holds();

  long resolveGlobalObj(String const& name) override;
  void resolveOthers(Instruction::Id id) override;
  void execGlobalObjGet() override;
};
