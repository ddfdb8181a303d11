// The values of a running form's fields: a field's text read as a value of
// its kind, and a value written as the text the field shows. A field keeps
// its value as text (what was typed, or set by the program); its checks and
// defaults are expressions over values.
//
// Texts a field takes, by its type (blanks around the text do not count):
//   character  any text
//   numeric    digits, with a leading '-' only on a signed field, ','
//              between them only with thousands separators, and a '.'
//              followed by at most the field's decimals (any number of
//              them for a '#' mark); at most length - decimals digits
//              before the point
//   float      a number as the C library reads it, exponent included
//   date       a date in the national order with '/' (the year in 2 or 4
//              digits)
//   time       a time of the day: hours (0 to 23, one or two digits) and
//              minutes (00 to 59), and in a field with seconds (__:__:__)
//              seconds (00 to 59) when given, separated by ':'
//   logical    1 or 0, or the beginning of "yes", "true" or the library's
//              text for true (of "no", "false" or its text for false),
//              case-blind
// An empty text is the null value of the kind.
#pragma once

#include <zeph/Forms.h>
#include <zfound/AnyValue.h>

#include <string>

namespace formrun {

// Reads `text` as a value of field `d`'s kind into `out`; false (out left
// void) when the text is no such value.
bool readValue(FmFieldDict const& d, std::string const& text, AnyValue& out);

// The text field `d` shows for `v`: a number with the field's decimals, a
// date or time in the form of its mark, a logical value as the library's
// text for it; "" for a null or void value, or one of another kind that
// does not convert.
std::string valueText(FmFieldDict const& d, AnyValue const& v);

}  // namespace formrun
