/* The grammar of the form language: the formal arguments and header
 * clauses after %form, and the field declarations after %fields.
 *
 * The actions do the semantic work at once through the clause operations
 * (Clauses.h); no tree is built. A syntax error is reported with E_SYNTAX
 * naming the token met (E_SYNTAX_WORD for a word of the language, E_SYNTAX_END
 * at the end of the file);
 * the `error ';'` alternatives of the header and field clauses skip to the
 * next ';' so that later clauses are still checked. The parser stack holds
 * at most 10,000 entries.
 *
 * Expressions and message references are read by the scanner in its own
 * states: the empty rules expr_mode and msg_mode switch it before the next
 * token is read (their states reduce without a lookahead).
 */

%code requires {
#include <cctype>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>
#include "Clauses.h"
}

%code {
#include "Messages.h"
#include "Scanner.h"

#define YYMAXDEPTH 10000

using namespace formc;

namespace {

// The token read last, as a syntax error names it, and whether it is a
// word of the language.
std::string lastToken;
bool lastKeyword = false;

int formclex(FORMCSTYPE* lval) {
  TokenValue v;
  int t = scanner().lex(v);
  // Only the tokens that carry a text own one; keywords carry none.
  bool hasText = t == TK_IDENT || t == TK_INTNUM || t == TK_DECNUM || t == TK_EXPNUM || t == TK_STRING ||
                 t == TK_EXPR || t == TK_MSGSYM;
  lval->text = hasText ? new std::string(v.text) : nullptr;
  (void)v.num;
  // (A word pair such as "on after" is no name however it is written.)
  lastKeyword = !hasText && t > 255 && !v.text.empty() && v.text.find(' ') == std::string::npos;
  if (!v.text.empty())
    lastToken = v.text;
  else if (t > 0 && t < 256)
    lastToken = std::string(1, char(t));
  else
    lastToken = t == TK_LE ? "<=" : t == TK_GE ? ">=" : t == TK_NE ? "!=" : t == TK_OROR ? "||" : t == TK_DOTDOT ? ".." : "";
  return t;
}

// A syntax error names the token it met; a word of the language where a
// name was meant is said to be one, with the way to write the name.
void formcerror(char const*) {
  if (lastKeyword) {
    std::string upper = lastToken;
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    formc_error("E_SYNTAX_WORD", lastToken.c_str(), upper.c_str());
  } else if (lastToken.empty()) {
    formc_error("E_SYNTAX_END");
  } else {
    formc_error("E_SYNTAX", lastToken.c_str());
  }
}

}  // namespace
}

%define api.prefix {formc}
%define api.pure full
%define api.token.prefix {TK_}
%define parse.error simple
%define lr.default-reduction most

%union {
  std::string* text;
  int32_t num;
  formc::Constant* cnst;
  std::vector<formc::Constant>* list;
  formc::SubformRef* sref;
  std::vector<formc::SubformRef>* srefs;
  std::vector<std::string>* strs;
}

%token <text> ADD AND ASTERISK AUTODUP AUTOENTER AUTOINCR AUTOWRITE AVG BACKGROUND BETWEEN BLINK BLUE BOLD BOOL
%token <text> BORDER BY CALL CHAR CHECK COMMANDS CONFIRM CONTROL COUNT CYAN DATE DAY DEFAULT DELETE DESCENDING DESCR
%token <text> DISPLAY DOUBLE END ENUM ERRORKW FALSE FIELD FLOAT FULL GREEN HELP HOUR IGNORE IN INOUT INSERT INTERNAL
%token <text> IS LABEL LANGUAGE LEFT LENGTH LOW MAGENTA MANUAL MASK MAX MESSAGES MIN MONTH MSGTABLE NEXT NO NOT NULL
%token <text> NUM ON ONLY ORIGIN OUT PREV RED REFERENCE REVERSE RIGHT ROWS SCREEN SINGLE SKIP STANDARD STATUS STR
%token <text> SUBFORM SUM TIME TODAY TOP TRUE UNIQUE UPDATE USE WHEN WHITE WINDOW WITHOUT YEAR YELLOW
%token <text> CHECK_DIGIT CHECK_AFTER HAS_BEFORE HAS_AFTER ON_BEFORE ON_AFTER LE GE NE OROR DOTDOT FIELDS
%token <text> IDENT INTNUM DECNUM EXPNUM STRING EXPR MSGSYM

%type <num> direction ignore_cmd confirm_cmd border_attr colour relop ignore_ops ignore_op in_op between_op
%type <text> expression subform_name field_target digit_style item_name
%type <cnst> signed_const constant
%type <list> in_list key_opt key_list
%type <cnst> in_item key_item
%type <sref> subform_ref
%type <srefs> subform_list
%type <strs> actual_args db_field table_name display_opt display_list display_item
%type <text> index_opt
%type <num> order_opt

%destructor { delete $$; } <text>
%destructor { delete $$; } <cnst>
%destructor { delete $$; } <list>
%destructor { delete $$; } <sref>
%destructor { delete $$; } <srefs>
%destructor { delete $$; } <strs>

%start form

%%

form
  : %empty
  | formal_args header_clauses FIELDS { delete $3; fieldsStart(); } field_decls { endOfDecls(); }
  | FIELDS { delete $1; fieldsStart(); } field_decls { endOfDecls(); }
  ;

formal_args
  : %empty
  | '(' ')'
  | '(' formal_list ')'
  ;
formal_list : formal | formal_list ',' formal ;
formal : direction IDENT { addFormal(*$2, $1); delete $2; } ;
direction
  : %empty { $$ = 1; }
  | IN { delete $1; $$ = 1; }
  | OUT { delete $1; $$ = 2; }
  | INOUT { delete $1; $$ = 3; }
  ;

header_clauses : header_clause | header_clauses header_clause ;
header_clause
  : USE schema_list ';' { delete $1; }
  | IGNORE ignore_list ';' { delete $1; }
  | CONFIRM confirm_list ';' { delete $1; }
  | MESSAGES { delete $1; formc_warn("W_MSGSDEPRECATED"); } message_list ';'
  | WITHOUT CONTROL FIELD ';' { delete $1; delete $2; delete $3; model().header.confirm |= 0x40; }
  | DISPLAY STATUS ';' { delete $1; delete $2; model().header.options |= 0x02; }
  | AUTOWRITE ';' { delete $1; model().header.options |= 0x01; }
  | MSGTABLE msgtable_list ';' { delete $1; }
  | LANGUAGE language_list ';' { delete $1; }
  | WINDOW window_attrs ';' { delete $1; windowDone(); }
  | ENUM enum_def ';' { delete $1; }
  | error ';'
  ;
schema_list : IDENT { useSchema(*$1); delete $1; } | schema_list ',' IDENT { useSchema(*$3); delete $3; } ;
ignore_list : ignore_cmd { model().header.ignored |= uint8_t($1); }
            | ignore_list ',' ignore_cmd { model().header.ignored |= uint8_t($3); } ;
ignore_cmd
  : ADD { delete $1; $$ = 0x01; } | DELETE { delete $1; $$ = 0x02; } | UPDATE { delete $1; $$ = 0x04; }
  | IGNORE { delete $1; $$ = 0x08; } | END { delete $1; $$ = 0x10; } | NEXT { delete $1; $$ = 0x20; }
  | PREV { delete $1; $$ = 0x40; } | COMMANDS { delete $1; $$ = 0x80; }
  ;
confirm_list : confirm_cmd { model().header.confirm |= uint8_t($1); }
             | confirm_list ',' confirm_cmd { model().header.confirm |= uint8_t($3); } ;
confirm_cmd
  : ADD { delete $1; $$ = 0x01; } | DELETE { delete $1; $$ = 0x02; } | UPDATE { delete $1; $$ = 0x04; }
  | IGNORE { delete $1; $$ = 0x08; } | END { delete $1; $$ = 0x10; }
  ;
message_list
  : IDENT ':' STRING { defineMessage(*$1, *$3); delete $1; delete $3; }
  | message_list ',' IDENT ':' STRING { defineMessage(*$3, *$5); delete $3; delete $5; }
  ;
msgtable_list : msgtable_entry | msgtable_list ',' msgtable_entry ;
msgtable_entry
  : IDENT '(' STRING ',' STRING ')' { addMsgtable(*$1, *$3, $5); delete $1; delete $3; delete $5; }
  | IDENT '(' STRING ')' { addMsgtable(*$1, *$3, nullptr); delete $1; delete $3; }
  ;
language_list : STRING { addLanguage(*$1); delete $1; } | language_list ',' STRING { addLanguage(*$3); delete $3; } ;
window_attrs : window_attr | window_attrs ',' window_attr ;
window_attr
  : LABEL STRING { delete $1; setLabel(*$2); delete $2; }
  | BORDER border_attr { delete $1; model().header.border |= uint32_t($2); }
  | BORDER '(' border_list ')' { delete $1; }
  | BACKGROUND colour { delete $1; model().header.background = uint32_t($2) << 4; }
  | BACKGROUND REVERSE { delete $1; delete $2; model().header.background = 0x200; }
  | FULL SCREEN { delete $1; delete $2; model().header.confirm |= 0x20; }
  | ORIGIN '(' INTNUM ')' { delete $1; model().header.originRow = uint16_t(intArg(*$3, 0, 0xFFFE)); delete $3; }
  | ORIGIN '(' INTNUM ',' INTNUM ')' {
      delete $1;
      model().header.originRow = uint16_t(intArg(*$3, 0, 0xFFFE));
      model().header.originCol = uint16_t(intArg(*$5, 0, 0xFFFE));
      delete $3; delete $5;
    }
  ;
border_list : border_attr { model().header.border |= uint32_t($1); }
            | border_list ',' border_attr { model().header.border |= uint32_t($3); } ;
border_attr
  : colour { $$ = $1; }
  | TOP { delete $1; $$ = 0x10; } | LOW { delete $1; $$ = 0x20; } | LEFT { delete $1; $$ = 0x40; }
  | RIGHT { delete $1; $$ = 0x80; } | STANDARD { delete $1; $$ = 0x201; } | SINGLE { delete $1; $$ = 0x02; }
  | DOUBLE { delete $1; $$ = 0x03; } | ASTERISK { delete $1; $$ = 0x04; } | REVERSE { delete $1; $$ = 0x200; }
  | BOLD { delete $1; $$ = 0x800; } | BLINK { delete $1; $$ = 0x400; }
  ;
colour
  : RED { delete $1; $$ = 0x10000; } | GREEN { delete $1; $$ = 0x20000; } | YELLOW { delete $1; $$ = 0x30000; }
  | BLUE { delete $1; $$ = 0x40000; } | MAGENTA { delete $1; $$ = 0x50000; } | CYAN { delete $1; $$ = 0x60000; }
  | WHITE { delete $1; $$ = 0x70000; }
  ;
enum_def
  : item_name { createEnum(*$1); } '{' enum_items opt_comma '}' { delete $1; }
  ;
/* Names of items: the colour words of the header zone name items too. */
item_name
  : IDENT { $$ = $1; }
  | RED { delete $1; $$ = new std::string("red"); } | GREEN { delete $1; $$ = new std::string("green"); }
  | YELLOW { delete $1; $$ = new std::string("yellow"); } | BLUE { delete $1; $$ = new std::string("blue"); }
  | MAGENTA { delete $1; $$ = new std::string("magenta"); } | CYAN { delete $1; $$ = new std::string("cyan"); }
  | WHITE { delete $1; $$ = new std::string("white"); }
  ;
opt_comma : %empty | ',' ;
enum_items : enum_item | enum_items ',' enum_item ;
enum_item
  : item_name { addEnumItem(*$1, kNoValue); delete $1; }
  | item_name '=' INTNUM { addEnumItem(*$1, intArg(*$3, 0, kNoValue - 1)); delete $1; delete $3; }
  | item_name '=' '-' INTNUM { addEnumItem(*$1, intArg("-" + *$4, INT32_MIN, 0)); delete $1; delete $4; }
  ;

/* ---- field declarations ---- */

field_decls : field_decl | field_decls field_decl ;
field_decl
  : IDENT ';' { bindName(*$1); delete $1; nextField(); }
  | IDENT ':' INTERNAL { beginInternal(*$1); } data_type opt_attrs ';' { delete $1; delete $3; nextField(); }
  | IDENT ':' { bindName(*$1); } decl_body ';' { delete $1; nextField(); }
  | error ';' { nextField(); }
  ;
opt_attrs : %empty | ',' attributes ;
decl_body
  : attributes
  | REFERENCE '(' IDENT DOTDOT IDENT ')' opt_attrs { delete $1; delete $4; setReference(*$3, *$5); delete $3; delete $5; }
  ;
data_type
  : db_field { internalDbField(*$1); delete $1; }
  | IDENT { internalEnum(*$1); delete $1; }
  | NUM { delete $1; internalType(FormRep::kNumeric, 2, 0); }
  | NUM '(' INTNUM ')' { delete $1; internalNum(intArg(*$3, 1, INT32_MAX), 0, false); delete $3; }
  | NUM '(' INTNUM ',' INTNUM ')' {
      delete $1;
      internalNum(intArg(*$3, 1, INT32_MAX), intArg(*$5, 0, INT32_MAX), true);
      delete $3; delete $5;
    }
  | CHAR { delete $1; internalType(FormRep::kChar, 1, 0); }
  | CHAR '(' INTNUM ')' { delete $1; internalType(FormRep::kChar, intArg(*$3, 1, 0xFFFF), 0); delete $3; }
  | DATE { delete $1; internalType(FormRep::kDate, 8, 0); }
  | DATE '(' INTNUM ')' { delete $1; internalDate(intArg(*$3, 0, INT32_MAX)); delete $3; }
  | TIME { delete $1; internalType(FormRep::kTime, 6, 0); }
  | TIME '(' INTNUM ')' { delete $1; internalTime(intArg(*$3, 0, INT32_MAX)); delete $3; }
  | FLOAT { delete $1; internalType(FormRep::kFloat, 17, 0); }
  | FLOAT '(' INTNUM ')' { delete $1; internalType(FormRep::kFloat, intArg(*$3, 1, 0xFFFF), 0); delete $3; }
  | BOOL { delete $1; internalType(FormRep::kLogical, 4, 0); }
  ;
attributes : attribute | attributes ',' attribute ;
attribute
  : %empty
  | IDENT { attrEnumOrWord(*$1); delete $1; }
  | SUBFORM subform_ref { delete $1; attrSubform(*$2, false, nullptr); delete $2; }
  | SUBFORM '(' subform_list ')' { delete $1; attrSubforms(*$3, false, nullptr); delete $3; }
  | MANUAL SUBFORM subform_ref { delete $1; delete $2; attrSubform(*$3, true, nullptr); delete $3; }
  | ON MANUAL SUBFORM subform_ref CALL IDENT { attrSubform(*$4, true, $6); delete $1; delete $2; delete $3; delete $4; delete $5; delete $6; }
  | MANUAL SUBFORM '(' subform_list ')' { delete $1; delete $2; attrSubforms(*$4, true, nullptr); delete $4; }
  | ON MANUAL SUBFORM '(' subform_list ')' CALL IDENT { attrSubforms(*$5, true, $8); delete $1; delete $2; delete $3; delete $5; delete $7; delete $8; }
  | behaviour
  | value_attr
  | entry_attr
  | db_field { attrDbField(*$1); delete $1; }
  | multi_attr
  | UNIQUE { delete $1; attrUnique(); }
  | CHECK_AFTER IDENT { delete $1; attrCheckAfter(*$2); delete $2; }
  ;
subform_list
  : subform_ref { $$ = new std::vector<SubformRef>{*$1}; delete $1; }
  | subform_list ',' subform_ref { $$ = $1; $$->push_back(*$3); delete $3; }
  ;
subform_ref : subform_name actual_args { $$ = new SubformRef{*$1, *$2}; delete $1; delete $2; } ;
subform_name
  : STRING { $$ = $1; } | IDENT { $$ = $1; } | NULL { delete $1; $$ = new std::string(); }
  ;
actual_args
  : %empty { $$ = new std::vector<std::string>(); }
  | '(' expr_mode args_rest { $$ = argList(); }
  ;
args_rest : ')' | expression_list ')' ;
expression_list
  : EXPR { pushArg(*$1); delete $1; }
  | expression_list ',' expr_mode EXPR { pushArg(*$4); delete $4; }
  ;
expr_mode : %empty { scanner().wantExpr(); } ;
msg_mode : %empty { scanner().wantMsg(); } ;
expression : expr_mode EXPR { $$ = $2; } ;

behaviour
  : NOT NULL { delete $1; delete $2; attrRequired(true); }
  | IGNORE NOT NULL { delete $1; delete $2; delete $3; attrRequired(false); }
  | DISPLAY ONLY { delete $1; delete $2; attrDisplayOnly(nullptr); }
  | SKIP { delete $1; attrSkip(nullptr); }
  | DISPLAY ONLY WHEN expression { delete $1; delete $2; delete $3; attrDisplayOnly($4); delete $4; }
  | SKIP WHEN expression { delete $1; delete $2; attrSkip($3); delete $3; }
  | HAS_BEFORE { delete $1; attrHas(kFmCbBefore, nullptr, nullptr); }
  | HAS_AFTER { delete $1; attrHas(kFmCbAfter, nullptr, nullptr); }
  | HAS_BEFORE WHEN expression { delete $1; delete $2; attrHas(kFmCbBefore, $3, nullptr); delete $3; }
  | HAS_AFTER WHEN expression { delete $1; delete $2; attrHas(kFmCbAfter, $3, nullptr); delete $3; }
  | ON_BEFORE WHEN expression CALL IDENT { attrHas(kFmCbBefore, $3, $5); delete $1; delete $2; delete $3; delete $4; delete $5; }
  | ON_AFTER WHEN expression CALL IDENT { attrHas(kFmCbAfter, $3, $5); delete $1; delete $2; delete $3; delete $4; delete $5; }
  | ON_BEFORE CALL IDENT { attrHas(kFmCbBefore, nullptr, $3); delete $1; delete $2; delete $3; }
  | ON_AFTER CALL IDENT { attrHas(kFmCbAfter, nullptr, $3); delete $1; delete $2; delete $3; }
  ;
on_help : ON HELP msg_mode { delete $1; delete $2; } ;
on_error : ON ERRORKW msg_mode { delete $1; delete $2; } ;
descr : DESCR msg_mode { delete $1; } ;
value_attr
  : DEFAULT expression { delete $1; attrDefault(*$2); delete $2; }
  | IS expression { delete $1; attrIs(*$2); delete $2; }
  | AUTOENTER { delete $1; attrAutoenter(); }
  | CHECK_DIGIT digit_style { delete $1; attrCheckDigit(false, $2); delete $2; }
  | NO CHECK_DIGIT digit_style { delete $1; delete $2; attrCheckDigit(true, $3); delete $3; }
  | on_help MANUAL { delete $2; attrHelpManual(nullptr); }
  | on_help MANUAL CALL IDENT { delete $2; delete $3; attrHelpManual($4); delete $4; }
  | on_help MSGSYM { attrMsgSym(0, $2); delete $2; }
  | on_help EXPR { attrMsgExpr(0, *$2); delete $2; }
  | on_error MSGSYM { attrMsgSym(1, $2); delete $2; }
  | on_error EXPR { attrMsgExpr(1, *$2); delete $2; }
  | descr MSGSYM { attrMsgSym(2, $2); delete $2; }
  | descr EXPR { attrMsgExpr(2, *$2); delete $2; }
  | MASK expression { delete $1; attrMask(*$2); delete $2; }
  | relop signed_const { attrRelConst($1, *$2); delete $2; }
  | relop IDENT { attrRelField($1, *$2); delete $2; }
  | between_op signed_const AND signed_const { attrBetween($1, *$2, *$4); delete $2; delete $3; delete $4; }
  | in_op '(' in_list ')' { attrInList($1, *$3); delete $3; }
  | CHECK expression { delete $1; attrCheckExpr(*$2); delete $2; }
  | in_op table_name index_opt key_opt display_opt order_opt { attrInTable($1, *$2, $3, *$4, *$5, $6); delete $2; delete $3; delete $4; delete $5; }
  ;
digit_style : %empty { $$ = nullptr; } | STRING { $$ = $1; } ;
in_op
  : IN { delete $1; $$ = 0; } | NOT IN { delete $1; delete $2; $$ = 1; } | on_help IN { delete $2; $$ = 2; }
  ;
between_op : BETWEEN { delete $1; $$ = 0; } | NOT BETWEEN { delete $1; delete $2; $$ = 1; } ;
entry_attr
  : LENGTH INTNUM { delete $1; attrLength(intArg(*$2, 1, 0xFFFF)); delete $2; }
  | AUTODUP { delete $1; attrAutodup(); }
  | AUTOINCR INTNUM { delete $1; attrAutoincr(intArg(*$2, 0, INT32_MAX)); delete $2; }
  | AUTOINCR '-' INTNUM { delete $1; attrAutoincr(intArg("-" + *$3, -INT32_MAX, 0)); delete $3; }
  | NEXT field_target { delete $1; attrNext(true, *$2); delete $2; }
  | PREV field_target { delete $1; attrNext(false, *$2); delete $2; }
  ;
field_target : IDENT { $$ = $1; } | CONTROL FIELD { delete $1; delete $2; $$ = new std::string(); } ;
multi_attr
  : ROWS INTNUM { delete $1; attrRows(intArg(*$2, 0, 0xFFFF), false); delete $2; }
  | DISPLAY INTNUM { delete $1; attrRows(intArg(*$2, 0, 0xFFFF), true); delete $2; }
  | IGNORE ignore_ops { delete $1; attrMultIgnore($2); }
  ;
ignore_ops : ignore_op { $$ = $1; } | ignore_ops ignore_op { $$ = $1 | $2; } ;
ignore_op : DELETE { delete $1; $$ = 0x40; } | INSERT { delete $1; $$ = 0x80; } | ADD { delete $1; $$ = 0x20; } ;
table_name
  : IDENT { $$ = new std::vector<std::string>{std::string(), *$1}; delete $1; }
  | IDENT '.' IDENT { $$ = new std::vector<std::string>{*$1, *$3}; delete $1; delete $3; }
  ;
index_opt : %empty { $$ = nullptr; } | BY IDENT { delete $1; $$ = $2; } ;
key_opt : %empty { $$ = new std::vector<Constant>(); } | '(' key_list ')' { $$ = $2; } ;
key_list
  : key_item { $$ = new std::vector<Constant>{*$1}; delete $1; }
  | key_list ',' key_item { $$ = $1; $$->push_back(*$3); delete $3; }
  ;
key_item
  : signed_const { $$ = $1; }
  | IDENT { $$ = new Constant{Constant::kField, *$1}; delete $1; }
  | IDENT '.' IDENT { $$ = new Constant{Constant::kDbField, *$1 + "." + *$3}; delete $1; delete $3; }
  ;
display_opt
  : %empty { $$ = new std::vector<std::string>(); }
  | ':' '(' display_list ')' { $$ = $3; }
  | ':' display_item { $$ = $2; }
  ;
display_list : display_item { $$ = $1; } | display_list ',' display_item { $$ = $1; $$->push_back($3->front()); delete $3; } ;
display_item
  : IDENT { $$ = new std::vector<std::string>{*$1}; delete $1; }
  | display_item '-' '>' IDENT { $$ = $1; $$->front() += "->" + *$4; delete $4; }
  ;
order_opt : %empty { $$ = 0; } | DESCENDING { delete $1; $$ = 1; } ;
db_field
  : IDENT '.' IDENT '.' IDENT { $$ = new std::vector<std::string>{*$1, *$3, *$5}; delete $1; delete $3; delete $5; }
  | IDENT '.' IDENT { $$ = new std::vector<std::string>{std::string(), *$1, *$3}; delete $1; delete $3; }
  | IDENT '.' IDENT '.' { $$ = new std::vector<std::string>{*$1, *$3, std::string()}; delete $1; delete $3; }
  | IDENT '.' { $$ = new std::vector<std::string>{std::string(), *$1, std::string()}; delete $1; }
  ;
relop
  : GE { delete $1; $$ = 5; } | LE { delete $1; $$ = 6; } | NE { delete $1; $$ = 2; }
  | '>' { $$ = 3; } | '<' { $$ = 4; } | '=' { $$ = 1; }
  ;
signed_const
  : constant { $$ = $1; }
  | '-' INTNUM { $$ = new Constant{Constant::kInteger, "-" + *$2}; delete $2; }
  | '-' DECNUM { $$ = new Constant{Constant::kDecimal, "-" + *$2}; delete $2; }
  | '-' EXPNUM { $$ = new Constant{Constant::kExponent, "-" + *$2}; delete $2; }
  ;
constant
  : STRING { $$ = new Constant{Constant::kString, *$1}; delete $1; }
  | '$' IDENT { $$ = new Constant{Constant::kEnv, *$2}; delete $2; }
  | DECNUM { $$ = new Constant{Constant::kDecimal, *$1}; delete $1; }
  | EXPNUM { $$ = new Constant{Constant::kExponent, *$1}; delete $1; }
  | INTNUM { $$ = new Constant{Constant::kInteger, *$1}; delete $1; }
  | TRUE { delete $1; $$ = new Constant{Constant::kTrue, "1"}; }
  | FALSE { delete $1; $$ = new Constant{Constant::kFalse, "0"}; }
  | TODAY { delete $1; $$ = new Constant{Constant::kToday, "today"}; }
  | HOUR { delete $1; $$ = new Constant{Constant::kHour, "hour"}; }
  | DAY { delete $1; $$ = new Constant{Constant::kDay, "day"}; }
  | MONTH { delete $1; $$ = new Constant{Constant::kMonth, "month"}; }
  | YEAR { delete $1; $$ = new Constant{Constant::kYear, "year"}; }
  | NULL { delete $1; $$ = new Constant{Constant::kNull, ""}; }
  ;
in_list
  : in_item { $$ = new std::vector<Constant>{*$1}; delete $1; }
  | in_list ',' in_item { $$ = $1; $$->push_back(*$3); delete $3; }
  ;
in_item
  : signed_const { $$ = $1; $$->descr.clear(); $$->hasDescr = false; }
  | signed_const ':' STRING { $$ = $1; $$->descr = *$3; $$->hasDescr = true; delete $3; }
  ;

%%

namespace formc {

int parseForm() { return formcparse(); }

}  // namespace formc
