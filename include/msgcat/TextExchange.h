// The reader of the text exchange form that catload takes: records of a
// separator line "@(#)@", a key line and the text lines (a text of several
// lines is joined with newlines). Every line counts, the empty ones at the
// start of a text and a last one without its newline included, so a text
// comes back exactly as catdump wrote it.
//
// Input that does not begin with the separator or cannot be read is
// refused, and so is a record whose key is empty, whose key or text holds
// a NUL byte (a message file keeps only the bytes before the first NUL, so
// the entry would not read back as given) or whose key or text is longer
// than a message file holds. Reading is bounded: a line is read no further
// than a message file's longest text, and an input longer than
// kMaxExchangeInput bytes is refused, so an endless input (/dev/zero, a
// pipe that never ends) is refused rather than read for ever.
#pragma once

#include <zfound/String.h>

#include <cstdint>

class InputStream;
class MsgSection;

// The longest input taken: 16 MiB, many times the texts of every catalogue
// of the system.
inline constexpr int64_t kMaxExchangeInput = int64_t(16) << 20;

// The line that begins every record.
inline constexpr char const kRecordMark[] = "@(#)@";

struct ExchangeRefusal {
  enum Kind { None, NoSeparator, NoKey, NulByte, TooLong, LineTooLong, InputTooLarge, CantRead };
  Kind kind = None;
  int32_t line = 0;     // the line it names: the record's key line, or the line holding the NUL or too long
  String key;           // TooLong: the record's key
  int32_t records = 0;  // None: the records the input held
};

// Reads every record of `in` into `section` in input order: a key the
// section holds gets the record's text in its place (a key is never held
// twice), a new key is added after the entries there. Kind None when the
// whole input was taken; else why it was refused, and the section is as it
// was.
ExchangeRefusal loadExchange(InputStream& in, MsgSection& section);
