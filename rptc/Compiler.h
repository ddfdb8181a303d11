// The compilation of one report source: the grammar of the report language
// read by recursive descent over the scanner's tokens, the effect of each
// rule on the report description, and the final check.
//
// Grammar (terminals: keywords in upper case, characters quoted):
//   report    : zone+ [header] [fields]
//   zone      : ZONE "(" [value ("," value)*] ")" [option ("," option)*] "\n" MARK*
//   value     : EXPR [":" IDENT]
//   option    : NO PRINT | (BEFORE|AFTER) (when | "(" when ("," when)* ")")
//             | AT LINE EXPR | IF EXPR | GROUP WITH IDENT | EJECT [AFTER|BEFORE]
//   when      : REPORT | PAGE | IDENT
//   header    : "%report" (statement ";")*
//   statement : USE IDENT ("," IDENT)* | [NO] FORMFEED
//             | (FLENGTH|BOTMARG|TOPMARG|LEFTMARG|WIDTH) "=" EXPR
//             | LANGUAGE STRING | OUTPUT (TO_PRINTER | TO EXPR | TO_PIPE EXPR
//             | TO_STDOUT | TO_TERM) | INPUT (FROM EXPR | FROM_PIPE EXPR | FROM_TERM)
//   fields    : "%fields" (IDENT [":" [attribute ("," attribute)*]] ";")*
// A syntax error ("SYNTAX") skips to the next newline token in the zone
// part and to the next ";" in the header and the field section.
#pragma once

#include <zeph/Report.h>

#include <cstdint>
#include <memory>
#include <string>

namespace rptc {

struct CompileResult {
  std::unique_ptr<ReportRep> report;  // the description, also after errors
  bool ok = false;                    // no error was reported
  bool language = false;              // a LANGUAGE statement asks for the header
};

// Compiles `source`, the text of a report named `name`. Messages go through
// the channels of Messages.h (the caller sets currentSource); schemas named
// by USE are opened through the database interface and closed again.
CompileResult compileReport(std::string const& name, std::string const& source);

}  // namespace rptc
