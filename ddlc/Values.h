// Constants of the schema language against the fields they are given for:
// the check as they are read, their text in an expression and their value
// in a value check.
//
// A number that passed its check holds its digits without the point, the
// fraction padded to the field's decimals (12.5 for two decimals: "1250",
// decimals 2); the expression text puts the point back ("12.50").
#pragma once

#include "Nodes.h"

#include <cstdint>
#include <string>

class AnyValue;

namespace ddlc {

// Checks `c` against a field of type code `type`, `length` and `decimals`
// and normalises a number; false after a report (E_TOO_MANY_INT,
// E_TOO_MANY_DEC, E_VAL_TOO_LONG, E_INVDATE, E_INVTIME, E_INCPVAL). NULL
// and a variable fit every field.
bool ValCheck(Constant& c, int32_t type, int32_t length, int32_t decimals);
// ValCheck against field f; a field typed by a name is settled only when
// the schema is changed, so its constants are taken as they are.
bool checkFieldValue(FieldDef const* f, Constant& c);

// The text of `c` in an expression: "null", "$name", a number with its
// point, "today", "hour", "true", "false" or a quoted text.
std::string encodeValue(Constant const& c);
// The value of `c` in a value check of a field of type code `type`.
AnyValue constantValue(Constant const& c, int32_t type);
// `c` as written in a source, for messages.
std::string constantText(Constant const& c);

}  // namespace ddlc
