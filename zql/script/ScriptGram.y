/* The grammar of the script language.
 *
 * A script is a sequence of script statements (SET, UNSET, EXIT, FORM,
 * DEFINE) and standard statements (query text for the engine). Each rule
 * that completes a statement appends it to the statement list of the
 * parse, in order, with the line its first token begins on (the token's
 * location), by which a failed statement is named. The scanner is switched
 * to reading one expression right before each expression (the empty rule
 * `exprstart`, reduced without a look-ahead token) and comes back by itself
 * after it.
 *
 * There is no error recovery: the first token the grammar does not accept
 * fails the parse with "parse error"; a full state stack (200 entries,
 * doubling up to 10000) with "parser stack overflow"; the checks of the
 * actions with their catalogue texts.
 */

%code requires {
#include "ScriptParse.h"
}

%code {
#include "Msgs.h"
#include "MacTable.h"
#include "Source.h"

#include <cstring>

#define YYINITDEPTH 200
#define YYMAXDEPTH 10000

namespace {

// A token's location is the line it begins on.
int zqlslex(ZQLSSTYPE* value, ZQLSLTYPE* where, ScriptParse& P) {
  char const* text = nullptr;
  int t = P.source->getToken(&text);
  value->text = text;
  where->first_line = where->last_line = P.source->tokenLine();
  // The column carries the index of the token in the script's text.
  where->first_column = where->last_column = P.source->tokenOrigin();
  return t;
}

void zqlserror(ZQLSLTYPE*, ScriptParse& P, char const* message) {
  if (std::strcmp(message, "memory exhausted") == 0)
    P.message = String("parser stack overflow");
  else
    P.message = String("parse error");
}

// Adds the standard statement of text `text`, whose first token is on
// line `first` at index `origin` of the script, with where its text
// begins.
void addStandard(ScriptParse& P, char const* text, int first, int origin) {
  auto* s = new ZQLStdCmd(P.macros, String(text));
  int32_t line = 1, column = 1;
  if (P.source->startOf(text, line, column)) s->startsAt(line, column);
  P.add(s, first, origin);
}

// Fails the parse with the text of catalogue key `key`.
void failWith(ScriptParse& P, char const* key) { P.message = Msgs::error(String(key)); }

}  // namespace
}

%define api.prefix {zqls}
%define api.pure full
%locations
%define api.token.prefix {ZQLS_}
%parse-param {ScriptParse& P}
%lex-param {ScriptParse& P}

%union {
  char const* text;
  ZQLExpr* expr;
}

%token LEXERROR 258
%token SET 259 UNSET 260 EXIT 261 FORM 262 DEFINE 263 AS 264
%token <text> STATEMENT 265 IDENT 266 STRING 267 EXPRESSION 268

%type <expr> expression value

%destructor { delete $$; } <expr>

%%

script
  : %empty
  | script ';'
  | script define
  | script assignment
  | script form
  | script exit
  | script standard
  ;

define
  : DEFINE IDENT AS STRING ';'
      {
        if (P.macros == nullptr || P.macros->add(String($2), String($4)) != 0) {
          failWith(P, "E_MAC_OVERFLOW");
          YYABORT;
        }
      }
  ;

assignment
  : SET IDENT '=' value ';'   { P.add(new Set(String($2), $4), @1.first_line, @1.first_column); }
  | SET IDENT ';'             { P.add(new Set(String($2), nullptr), @1.first_line, @1.first_column); }
  | UNSET IDENT ';'           { P.add(new UnSet(String($2)), @1.first_line, @1.first_column); }
  ;

exit
  : EXIT value ';'            { P.add(new Exit($2), @1.first_line, @1.first_column); }
  ;

form
  : FORM IDENT '(' arguments ')' ';'
      { P.add(new ZQLForm(String($2), std::move(P.formArgs)), @1.first_line, @1.first_column); P.formArgs.clear(); }
  ;

arguments
  : argument
  | arguments ',' argument
  ;

argument
  : expression                { P.formArgs.emplace_back($1); }
  ;

standard
  : STATEMENT                 { addStandard(P, $1, @1.first_line, @1.first_column); }
  | '{' STATEMENT '}'         { addStandard(P, $2, @1.first_line, @1.first_column); }
  ;

value
  : expression
      {
        if (P.singleRef) {
          delete $1;
          failWith(P, "PARSER_7");
          YYABORT;
        }
        $$ = $1;
      }
  ;

exprstart
  : %empty                    { P.source->expressionNext(); }
  ;

expression
  : exprstart EXPRESSION
      {
        ZQLExpr* e = new ZQLExpr(String($2));
        if (!e->compiled()) {
          delete e;
          failWith(P, "PARSER_5");
          YYABORT;
        }
        P.singleRef = !e->symAddress().isNull();
        if (!P.singleRef && e->haveLValue()) {
          delete e;
          failWith(P, "PARSER_6");
          YYABORT;
        }
        $$ = e;
      }
  ;

%%

int runScriptGrammar(ScriptParse& P) { return zqlsparse(P); }
