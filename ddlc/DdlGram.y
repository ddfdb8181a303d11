/* The grammar of the schema language.
 *
 * Each statement becomes a node list (Nodes.h): its handler, the line of
 * its first keyword and its arguments, appended to the batch's program.
 * Field attributes are gathered into the field being read (ParseState::cur),
 * and constants are checked against that field's type as they are read.
 * After a table statement every key field name is resolved to its field's
 * position.
 *
 * The parser returns 0 when the batch parsed without any error message. A
 * syntax error is reported with the word the parser stopped at and its
 * column (E_SYNTAX); when that word begins a later line than the word
 * before it and a ';' or ',' would have been taken there, it is reported
 * on the line before, as that separator missing after the word before
 * (E_SYNTAX_MISSING). A full state stack (200 entries, doubling up to
 * 10000) is E_SYNTAX_STACK. Then the parser skips to the next ';'.
 *
 * The tokens USE, DELETE and SELECT have no text in the lexer's keyword
 * table: the lexer gives them only in the privilege list of a grant.
 */

%code requires {
#include <cstdint>
#include "Nodes.h"
#include "Parser.h"
}

%code {
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include <zfound/OsServ.h>
#include <zfound/String.h>

#include "Lexer.h"
#include "Messages.h"
#include "Values.h"

#define YYINITDEPTH 200
#define YYMAXDEPTH 10000

using namespace ddlc;

namespace {

int ddlclex(DDLCSTYPE* lval, ParseState&) {
  TokenValue v{};
  int t = lex(v);
  lval->ival = 0;
  if (t == TK_IDENT || t == TK_STRING_LIT || t == TK_DECNUM || t == TK_REALNUM || t == TK_EXPRTEXT)
    lval->text = v.text;
  else
    lval->ival = v.ival;
  return t;
}

// Only the full state stack reaches here: a syntax error is reported by
// yyreport_syntax_error with the word and its column.
void ddlcerror(ParseState&, char const*) { ErrMsg("E_SYNTAX_STACK"); }

// A copy of `s` in lower case, in the pool.
char const* lowered(char const* s) {
  std::string t(s ? s : "");
  for (char& c : t) c = char(std::tolower(static_cast<unsigned char>(c)));
  return pool().save(t.c_str());
}

int32_t lineOf(int32_t first, int32_t second) { return first ? first : second; }

void addStatement(ParseState& ps, Handler h, int32_t line, Node* args) {
  ps.program = append(ps.program, listNode(statement(h, line, args)));
}

Constant constant(Constant::Kind k, char const* text = nullptr) {
  Constant c;
  c.kind = k;
  c.text = text;
  return c;
}

// A check digit: flag 4 without a separator, 8 with "-", 16 with another.
void checkDigit(ParseState& ps, char const* sep) {
  if (!ps.cur) return;
  if (ps.cur->type != 0) {
    ErrMsg("E_CDIGIT_NO_NUM");
    return;
  }
  ps.cur->flags |= !sep ? 4 : std::strcmp(sep, "-") == 0 ? 8 : 16;
}

void setDefault(ParseState& ps, Constant const& v, char const* text) {
  FieldDef* f = ps.cur;
  if (!f) return;
  if (f->hasDefault) {
    ErrMsg("E_DFLT_REDEF");
    return;
  }
  f->hasDefault = true;
  if (text) {
    f->defaultText = text;
    return;
  }
  f->deflt = v;
  checkFieldValue(f, f->deflt);
}

void setCheck(ParseState& ps, CheckDef* c) {
  FieldDef* f = ps.cur;
  if (!f || !c) return;
  if (f->check) {
    ErrMsg("E_CHK_REDEF");
    return;
  }
  if (c->kind == CheckDef::InList && (f->type == 8 || f->type == 9)) {
    ErrMsg("E_ATT_TYPE");
    return;
  }
  if (c->kind == CheckDef::Relation) checkFieldValue(f, c->low);
  if (c->kind == CheckDef::Between) {
    checkFieldValue(f, c->low);
    checkFieldValue(f, c->high);
  }
  for (ListItem* i = c->kind == CheckDef::InList ? c->items : nullptr; i; i = i->next) checkFieldValue(f, i->value);
  f->check = c;
}

void setCollate(ParseState& ps, char const* name) {
  if (!ps.cur) return;
  if (ps.cur->type != 1) {
    ErrMsg("E_COLL_NO_CHAR");
    return;
  }
  ps.cur->collate = name;
}

// The primary key, once per table.
void setPrimary(ParseState& ps, IndexDef* ix) {
  if (ps.pkey) {
    ErrMsg("E_PRKEY_REDEF");
    return;
  }
  ix->unique = true;
  ps.pkey = ix;
}

FieldDef* newField(ParseState& ps, char const* name, int32_t dim, FieldDef const& type) {
  auto* f = pool().make<FieldDef>();
  *f = type;
  f->name = lowered(name);
  f->dim = dim;
  f->line = sql_currline;
  ps.cur = f;
  return f;
}

FieldDef typeOf(int32_t type, int32_t kind, int32_t length, int32_t decimals) {
  FieldDef f;
  f.type = type;
  f.kind = kind;
  f.length = length;
  f.decimals = decimals;
  return f;
}

// NUM(p, s) and DEC(p, s): at most 28 digits, fewer decimals than digits.
FieldDef numeric(int32_t kind, int32_t p, int32_t s) {
  if (p < 1 || p > 28) ErrMsg("E_INV_DIGITS");
  if (s < 0 || (s > 0 && s >= p)) ErrMsg("E_INV_DECIMALS");
  return typeOf(0, kind, p, s);
}

// Resolves the key field names of an index against the table's fields.
void resolveKeys(ParseState& ps, IndexDef* ix) {
  for (KeyPart* k = ix ? ix->parts : nullptr; k; k = k->next) {
    if (!k->name) {
      k->position = 0;
      continue;
    }
    int32_t pos = 1;
    FieldDef* f = ps.fields;
    while (f && std::strcmp(f->name, k->name) != 0) {
      f = f->next;
      ++pos;
    }
    if (!f)
      ErrMsg("E_FLD_NOT_DEF", k->name);
    else
      k->position = pos;
  }
}

IndexDef* newIndex(char const* name, bool unique, KeyPart* parts, int32_t nodeSize) {
  auto* ix = pool().make<IndexDef>();
  ix->name = name ? lowered(name) : nullptr;
  ix->unique = unique;
  ix->parts = parts;
  ix->nodeSize = nodeSize;
  for (KeyPart* k = parts; k; k = k->next) ++ix->nparts;
  return ix;
}

Grantee* grantee(int32_t id, int32_t kind) {
  auto* g = pool().make<Grantee>();
  g->id = id;
  g->kind = kind;
  return g;
}

}  // namespace
}

%define api.prefix {ddlc}
%define api.pure full
%define api.token.prefix {TK_}
%define parse.error custom
%define parse.lac full
%param {ddlc::ParseState& ps}
%expect 0

%union {
  int32_t ival;
  char const* text;
  ddlc::Node* node;
  ddlc::FieldDef* field;
  ddlc::CheckDef* check;
  ddlc::Constant* value;
  ddlc::ListItem* item;
  ddlc::KeyItem* key;
  ddlc::NameItem* name;
  ddlc::KeyPart* part;
  ddlc::IndexDef* index;
  ddlc::Grantee* grantee;
  ddlc::GrantObject* object;
  ddlc::EnumItem* enumItem;
}

%token <ival> ADD ALL ALTER AND ASC BETWEEN BIGINT BINARY BIT BOOL BY CHAR CHECK COLLATE CREATE DATE DEC DEFAULT
%token <ival> DESC DESCR DIGIT DOUBLE ENUM FALSE FLOAT GRANT GROUP HOUR IN INDEX INSERT INT KEY LANGUAGE MANIP MASK
%token <ival> NOT NULL NUM OBJECT ON OPTION PRECISION PRIMARY PRIVILEGES PUBLIC REAL SCHEMA SELF SMALLINT TABLE TEMP
%token <ival> TEMPORARY TEXT TIME TINYINT TO TODAY TRUE UNIQUE UPDATE VARCHAR VARYING WITH
%token <ival> USE DELETE SELECT
%token <ival> INTNUM
%token <text> IDENT STRING_LIT DECNUM REALNUM EXPRTEXT
%token EOFILE NE LE LT GE GT EQ

%type <ival> opt_create opt_unique opt_count opt_dim relop tab_priv tab_privs sch_priv opt_with opt_temp signed_int
%type <text> opt_descr sch_name env_name opt_by
%type <field> field field_head field_list type
%type <check> check_clause
%type <value> value
%type <item> in_item in_items
%type <key> key_item key_items opt_keys
%type <name> name_list opt_dsp
%type <part> key_field key_fields key_mods opt_part
%type <index> key_list constraint constraints opt_constraints
%type <grantee> grantee grantees
%type <object> object objects
%type <enumItem> enum_items
%type <node> idents

%start program

%%

program
  : %empty
  | program statement
  ;

statement
  : schema_stmt ';'
  | table_stmt ';'
  | enum_stmt ';'
  | index_stmt ';'
  | grant_stmt ';'
  | grant_sch_stmt ';'
  | EOFILE                 { addStatement(ps, RunChgFile, sql_currline, textNode(pool().save(sql_currfile.c_str()))); }
  | ';'
  | error ';'              { yyerrok; }
  ;

opt_create
  : %empty                 { $$ = 0; }
  | CREATE                 { $$ = $1; }
  ;

lpar : '(' | '{' ;
rpar : ')' | '}' ;
opt_comma : %empty | ',' ;

opt_descr
  : %empty                 { $$ = nullptr; }
  | DESCR STRING_LIT       { $$ = $2; }
  ;

opt_count
  : %empty                 { $$ = 0; }
  | '[' INTNUM ']'         { $$ = $2; }
  ;

/* ---- schema ---------------------------------------------------------------- */

schema_stmt
  : opt_create SCHEMA sch_name opt_descr opt_language
      { addStatement(ps, RunCrSchema, lineOf($1, $2), append(textNode($3), textNode($4))); }
  ;

sch_name
  : IDENT                  { $$ = lowered($1); }
  | STRING_LIT             { $$ = lowered($1); }
  ;

opt_language
  : %empty
  | LANGUAGE { settings().gen_header.clear(); } languages
  ;

languages
  : STRING_LIT                   { settings().gen_header.push_back($1); }
  | languages ',' STRING_LIT     { settings().gen_header.push_back($3); }
  ;

/* ---- table ------------------------------------------------------------------- */

table_stmt
  : opt_create TABLE IDENT
      {
        if (std::strlen($3) > 10) ErrMsg("E_NM_TOO_LONG", 10);
        ps.table = lowered($3);
        ps.fields = nullptr;
        ps.cur = nullptr;
        ps.nfields = 0;
        ps.pkey = nullptr;
        ps.indexes = nullptr;
      }
    opt_count opt_descr lpar field_list opt_comma rpar opt_constraints
      {
        ps.cur = nullptr;
        for (IndexDef* ix = ps.indexes; ix; ix = ix->next) resolveKeys(ps, ix);
        resolveKeys(ps, ps.pkey);
        Node* args = textNode(ps.table);
        append(args, textNode($6));
        append(args, intNode($5));
        append(args, intNode(ps.nfields));
        append(args, fieldsNode(ps.fields));
        append(args, indexesNode(ps.indexes));
        append(args, recordNode(ps.pkey));
        addStatement(ps, RunCrTable, lineOf($1, $2), args);
      }
  ;

field_list
  : field                        { $$ = $1; }
  | field_list ',' field         { $$ = $1; }
  ;

field
  : field_head attrs
      {
        ps.fields = chain(ps.fields, $1);
        ++ps.nfields;
        ps.cur = nullptr;
        $$ = $1;
      }
  ;

field_head
  : IDENT opt_dim type           { $$ = newField(ps, $1, $2, *$3); }
  | IDENT IDENT
      {
        // A field typed by a name: an enumeration (an integer) or a table
        // (an object reference); which one is settled when it is made.
        FieldDef t = typeOf(10, 7, 9, 0);
        t.typeName = lowered($2);
        $$ = newField(ps, $1, 0, t);
      }
  ;

opt_dim
  : %empty                 { $$ = 0; }
  | '[' INTNUM ']'         { $$ = $2; }
  ;

type
  : NUM '(' INTNUM ')'                  { $$ = pool().make<FieldDef>(); *$$ = numeric(3, $3, 0); }
  | NUM '(' INTNUM ',' INTNUM ')'       { $$ = pool().make<FieldDef>(); *$$ = numeric(3, $3, $5); }
  | DEC '(' INTNUM ')'                  { $$ = pool().make<FieldDef>(); *$$ = numeric(2, $3, 0); }
  | DEC '(' INTNUM ',' INTNUM ')'       { $$ = pool().make<FieldDef>(); *$$ = numeric(2, $3, $5); }
  | INT                                 { $$ = pool().make<FieldDef>(); *$$ = typeOf(10, 7, 9, 0); }
  | BIGINT                              { $$ = pool().make<FieldDef>(); *$$ = typeOf(0, 8, 20, 0); }
  | SMALLINT                            { $$ = pool().make<FieldDef>(); *$$ = typeOf(10, 6, 5, 0); }
  | TINYINT                             { $$ = pool().make<FieldDef>(); *$$ = typeOf(10, 5, 3, 0); }
  | CHAR                                { $$ = pool().make<FieldDef>(); *$$ = typeOf(1, 0, 1, 0); }
  | CHAR '(' INTNUM ')'                 { $$ = pool().make<FieldDef>(); *$$ = typeOf(1, 0, $3, 0); }
  | CHAR VARYING '(' INTNUM ')'         { $$ = pool().make<FieldDef>(); *$$ = typeOf(1, 1, $4, 0); }
  | VARCHAR '(' INTNUM ')'              { $$ = pool().make<FieldDef>(); *$$ = typeOf(1, 1, $3, 0); }
  | DATE                                { $$ = pool().make<FieldDef>(); *$$ = typeOf(2, 12, 0, 0); }
  | TIME                                { $$ = pool().make<FieldDef>(); *$$ = typeOf(3, 13, 0, 0); }
  | FLOAT                               { $$ = pool().make<FieldDef>(); *$$ = typeOf(4, 10, 0, 0); }
  | REAL                                { $$ = pool().make<FieldDef>(); *$$ = typeOf(4, 9, 0, 0); }
  | DOUBLE PRECISION                    { $$ = pool().make<FieldDef>(); *$$ = typeOf(4, 11, 0, 0); }
  | BOOL                                { $$ = pool().make<FieldDef>(); *$$ = typeOf(5, 14, 0, 0); }
  | BIT                                 { $$ = pool().make<FieldDef>(); *$$ = typeOf(5, 4, 0, 0); }
  | BINARY                              { $$ = pool().make<FieldDef>(); *$$ = typeOf(9, 15, 9, 0); }
  | TEXT                                { $$ = pool().make<FieldDef>(); *$$ = typeOf(9, 16, 9, 0); }
  | OBJECT                              { $$ = pool().make<FieldDef>(); *$$ = typeOf(8, 17, 0, 0); }
  ;

attrs
  : %empty
  | attrs attr
  ;

attr
  : NOT NULL                            { if (ps.cur) ps.cur->flags |= 1; }
  | CHECK DIGIT                         { checkDigit(ps, nullptr); }
  | CHECK DIGIT STRING_LIT              { checkDigit(ps, $3); }
  | DEFAULT value                       { setDefault(ps, *$2, nullptr); }
  | DEFAULT '(' EXPRTEXT ')'            { setDefault(ps, Constant(), $3); }
  | COLLATE STRING_LIT                  { setCollate(ps, $2); }
  | COLLATE env_name                    { setCollate(ps, $2); }
  | MASK STRING_LIT                     { if (ps.cur) ps.cur->mask = $2; }
  | MASK env_name                       { if (ps.cur) ps.cur->mask = $2; }
  | DESCR STRING_LIT                    { if (ps.cur) ps.cur->descr = $2; }
  | PRIMARY KEY opt_count
      {
        if (ps.cur) {
          auto* part = pool().make<KeyPart>();
          part->name = ps.cur->name;
          setPrimary(ps, newIndex(nullptr, true, part, $3));
        }
      }
  | check_clause                        { setCheck(ps, $1); }
  ;

env_name
  : '$' IDENT                           { $$ = pool().save($2, std::strlen($2), true); }
  ;

check_clause
  : relop value
      {
        $$ = pool().make<CheckDef>();
        $$->kind = CheckDef::Relation;
        $$->op = $1;
        $$->low = *$2;
      }
  | BETWEEN value AND value
      {
        $$ = pool().make<CheckDef>();
        $$->kind = CheckDef::Between;
        $$->low = *$2;
        $$->high = *$4;
      }
  | NOT BETWEEN value AND value
      {
        $$ = pool().make<CheckDef>();
        $$->kind = CheckDef::Between;
        $$->negated = true;
        $$->low = *$3;
        $$->high = *$5;
      }
  | IN lpar in_items opt_comma rpar
      {
        $$ = pool().make<CheckDef>();
        $$->kind = CheckDef::InList;
        $$->items = $3;
        for (ListItem* i = $3; i; i = i->next) ++$$->nitems;
      }
  | NOT IN lpar in_items opt_comma rpar
      {
        $$ = pool().make<CheckDef>();
        $$->kind = CheckDef::InList;
        $$->negated = true;
        $$->items = $4;
        for (ListItem* i = $4; i; i = i->next) ++$$->nitems;
      }
  | IN IDENT opt_by opt_keys opt_dsp
      {
        $$ = pool().make<CheckDef>();
        $$->kind = CheckDef::InTable;
        $$->table = lowered($2);
        $$->index = $3;
        $$->keys = $4;
        $$->dsp = $5;
        for (KeyItem* k = $4; k; k = k->next) ++$$->nkeys;
        for (NameItem* n = $5; n; n = n->next) ++$$->ndsp;
      }
  | NOT IN IDENT opt_by opt_keys opt_dsp
      {
        $$ = pool().make<CheckDef>();
        $$->kind = CheckDef::InTable;
        $$->negated = true;
        $$->table = lowered($3);
        $$->index = $4;
        $$->keys = $5;
        $$->dsp = $6;
        for (KeyItem* k = $5; k; k = k->next) ++$$->nkeys;
        for (NameItem* n = $6; n; n = n->next) ++$$->ndsp;
      }
  | CHECK '(' EXPRTEXT ')'
      {
        $$ = pool().make<CheckDef>();
        $$->kind = CheckDef::Free;
        $$->text = $3;
      }
  ;

relop
  : EQ                     { $$ = CheckDef::Eq; }
  | '='                    { $$ = CheckDef::Eq; }
  | NE                     { $$ = CheckDef::Ne; }
  | GT                     { $$ = CheckDef::Gt; }
  | LT                     { $$ = CheckDef::Lt; }
  | GE                     { $$ = CheckDef::Ge; }
  | LE                     { $$ = CheckDef::Le; }
  ;

in_items
  : in_item                { $$ = $1; }
  | in_items ',' in_item   { $$ = chain($1, $3); }
  ;

in_item
  : value                  { $$ = pool().make<ListItem>(); $$->value = *$1; }
  | value ':' STRING_LIT   { $$ = pool().make<ListItem>(); $$->value = *$1; $$->descr = $3; }
  ;

opt_by
  : %empty                 { $$ = nullptr; }
  | BY IDENT               { $$ = lowered($2); }
  ;

opt_keys
  : %empty                              { $$ = nullptr; }
  | lpar key_items opt_comma rpar       { $$ = $2; }
  ;

key_items
  : key_item                   { $$ = $1; }
  | key_items ',' key_item     { $$ = chain($1, $3); }
  ;

key_item
  : value                  { $$ = pool().make<KeyItem>(); $$->value = *$1; }
  | IDENT                  { $$ = pool().make<KeyItem>(); $$->isField = true; $$->field = lowered($1); }
  | IDENT '.' IDENT
      {
        $$ = pool().make<KeyItem>();
        $$->isField = true;
        $$->table = lowered($1);
        $$->field = lowered($3);
      }
  ;

opt_dsp
  : %empty                               { $$ = nullptr; }
  | ':' IDENT                            { $$ = pool().make<NameItem>(); $$->name = lowered($2); }
  | ':' lpar name_list opt_comma rpar    { $$ = $3; }
  ;

name_list
  : IDENT                  { $$ = pool().make<NameItem>(); $$->name = lowered($1); }
  | name_list ',' IDENT
      {
        auto* n = pool().make<NameItem>();
        n->name = lowered($3);
        $$ = chain($1, n);
      }
  ;

value
  : STRING_LIT             { $$ = pool().make<Constant>(); *$$ = constant(Constant::Text, $1); }
  | TODAY                  { $$ = pool().make<Constant>(); *$$ = constant(Constant::Today); }
  | HOUR                   { $$ = pool().make<Constant>(); *$$ = constant(Constant::Hour); }
  | TRUE                   { $$ = pool().make<Constant>(); *$$ = constant(Constant::True); }
  | FALSE                  { $$ = pool().make<Constant>(); *$$ = constant(Constant::False); }
  | DECNUM                 { $$ = pool().make<Constant>(); *$$ = constant(std::strpbrk($1, ".") ? Constant::Decimal : Constant::Integer, $1); }
  | REALNUM                { $$ = pool().make<Constant>(); *$$ = constant(Constant::Real, $1); }
  | signed_int             { $$ = pool().make<Constant>(); *$$ = constant(Constant::Integer, pool().save(std::to_string($1).c_str())); }
  | NULL                   { $$ = pool().make<Constant>(); *$$ = constant(Constant::Null); }
  | env_name               { $$ = pool().make<Constant>(); *$$ = constant(Constant::EnvVar, $1); }
  ;

signed_int
  : INTNUM                 { $$ = $1; }
  | '-' INTNUM             { $$ = -$2; }
  ;

opt_constraints
  : %empty                 { $$ = nullptr; }
  | constraints            { $$ = $1; }
  ;

constraints
  : constraint                  { $$ = $1; }
  | constraints ',' constraint  { $$ = $1; }
  ;

constraint
  : PRIMARY KEY key_list                { setPrimary(ps, $3); $$ = $3; }
  | UNIQUE INDEX IDENT key_list
      {
        $4->name = lowered($3);
        $4->unique = true;
        ps.indexes = chain(ps.indexes, $4);
        $$ = $4;
      }
  | INDEX IDENT key_list
      {
        $3->name = lowered($2);
        ps.indexes = chain(ps.indexes, $3);
        $$ = $3;
      }
  | OBJECT DESCR lpar name_list opt_comma rpar
      {
        // The fields that describe a referenced record: an entry without
        // a name, which makes no index.
        KeyPart* parts = nullptr;
        for (NameItem* n = $4; n; n = n->next) {
          auto* k = pool().make<KeyPart>();
          k->name = n->name;
          parts = chain(parts, k);
        }
        $$ = newIndex(nullptr, false, parts, 0);
        ps.indexes = chain(ps.indexes, $$);
      }
  ;

key_list
  : lpar key_fields opt_comma rpar opt_count   { $$ = newIndex(nullptr, false, $2, $5); }
  ;

key_fields
  : key_field                  { $$ = $1; }
  | key_fields ',' key_field   { $$ = chain($1, $3); }
  ;

key_field
  : IDENT opt_part key_mods
      {
        $$ = $2 ? $2 : pool().make<KeyPart>();
        $$->name = lowered($1);
        $$->notNull = $3->notNull;
        $$->descending = $3->descending;
      }
  | SELF key_mods
      {
        $$ = pool().make<KeyPart>();
        $$->notNull = $2->notNull;
        $$->descending = $2->descending;
      }
  ;

opt_part
  : %empty                          { $$ = nullptr; }
  | '(' INTNUM ')'                  { $$ = pool().make<KeyPart>(); $$->length = $2; }
  | '(' INTNUM ',' INTNUM ')'       { $$ = pool().make<KeyPart>(); $$->offset = $2; $$->length = $4; }
  ;

key_mods
  : %empty                 { $$ = pool().make<KeyPart>(); }
  | key_mods NOT NULL      { $$ = $1; $$->notNull = true; }
  | key_mods ASC           { $$ = $1; $$->descending = false; }
  | key_mods DESC          { $$ = $1; $$->descending = true; }
  ;

/* ---- enumeration --------------------------------------------------------------- */

enum_stmt
  : opt_create ENUM IDENT lpar enum_items opt_comma rpar
      { addStatement(ps, RunCrEnum, lineOf($1, $2), append(textNode(lowered($3)), recordNode($5))); }
  ;

enum_items
  : IDENT
      {
        $$ = pool().make<EnumItem>();
        $$->name = $1;
        $$->value = 0;
      }
  | IDENT '=' signed_int
      {
        $$ = pool().make<EnumItem>();
        $$->name = $1;
        $$->value = $3;
      }
  | enum_items ',' IDENT
      {
        auto* e = pool().make<EnumItem>();
        EnumItem* last = $1;
        while (last->next) last = last->next;
        e->name = $3;
        e->value = last->value + 1;
        $$ = chain($1, e);
      }
  | enum_items ',' IDENT '=' signed_int
      {
        auto* e = pool().make<EnumItem>();
        e->name = $3;
        e->value = $5;
        $$ = chain($1, e);
      }
  ;

/* ---- index ----------------------------------------------------------------------- */

index_stmt
  : opt_create opt_unique INDEX IDENT ON IDENT key_list opt_temp
      {
        $7->name = lowered($4);
        $7->unique = $2 != 0;
        $7->temporary = $8 != 0;
        Node* args = append(textNode(lowered($6)), indexesNode($7));
        addStatement(ps, RunCrIndex, lineOf($1, $2 ? $2 : $3), args);
      }
  ;

opt_unique
  : %empty                 { $$ = 0; }
  | UNIQUE                 { $$ = $1; }
  ;

opt_temp
  : %empty                 { $$ = 0; }
  | TEMPORARY              { $$ = 1; }
  ;

/* ---- grants ------------------------------------------------------------------------ */

grant_stmt
  : GRANT tab_privs ON objects TO grantees opt_with
      {
        int32_t privilege = $2 | ($7 ? $2 << 6 : 0);
        Node* args = append(intNode(privilege), recordNode($4));
        append(args, recordNode($6));
        addStatement(ps, RunGrant, $1, args);
      }
  ;

grant_sch_stmt
  : GRANT sch_priv ON SCHEMA idents TO grantees
      {
        Node* args = append(intNode($2), listNode($5));
        append(args, recordNode($7));
        addStatement(ps, RunGrantSch, $1, args);
      }
  ;

tab_privs
  : tab_priv                   { $$ = $1; }
  | tab_privs ',' tab_priv     { $$ = $1 | $3; }
  ;

tab_priv
  : INSERT                 { $$ = 1; }
  | ADD                    { $$ = 1; }
  | UPDATE                 { $$ = 4; }
  | ALL                    { $$ = 15; }
  | ALL PRIVILEGES         { $$ = 15; }
  | DELETE                 { $$ = 2; }
  | SELECT                 { $$ = 8; }
  ;

sch_priv
  : TEMP                   { $$ = 2; }
  | MANIP                  { $$ = 4; }
  | ALTER                  { $$ = 8; }
  | USE                    { $$ = 1; }
  ;

objects
  : object                 { $$ = $1; }
  | objects ',' object     { $$ = chain($1, $3); }
  ;

object
  : '*'                    { $$ = pool().make<GrantObject>(); }
  | IDENT                  { $$ = pool().make<GrantObject>(); $$->table = lowered($1); }
  | IDENT '.' '*'          { $$ = pool().make<GrantObject>(); $$->schema = lowered($1); }
  | IDENT '.' IDENT
      {
        $$ = pool().make<GrantObject>();
        $$->schema = lowered($1);
        $$->table = lowered($3);
      }
  ;

idents
  : IDENT                  { $$ = textNode(lowered($1)); }
  | idents ',' IDENT       { $$ = append($1, textNode(lowered($3))); }
  ;

grantees
  : grantee                { $$ = $1; }
  | grantees ',' grantee   { $$ = chain($1, $3); }
  ;

grantee
  : PUBLIC                 { $$ = grantee(0xffff, 2); }
  | IDENT
      {
        int64_t id = userId(String($1));
        if (id < 0 || id > 0xffff) ErrMsg("E_BAD_USER", $1);
        $$ = grantee(int32_t(id), 1);
      }
  | GROUP IDENT
      {
        int64_t id = groupId(String($2));
        if (id < 0 || id > 0xffff) ErrMsg("E_BAD_GROUP", $2);
        $$ = grantee(int32_t(id), 0);
      }
  ;

opt_with
  : %empty                 { $$ = 0; }
  | WITH GRANT OPTION      { $$ = 1; }
  ;

%%

// Reports a syntax error with the word the parser stopped at; a separator
// the word before a line break lacks is reported on that word's line.
static int yyreport_syntax_error(yypcontext_t const* ctx, ParseState&) {
  TokenPlace const& at = lastToken();
  TokenPlace const& prev = tokenBefore();
  int const n = yypcontext_expected_tokens(ctx, nullptr, 0);
  std::vector<yysymbol_kind_t> expected(size_t(n > 0 ? n : 0));
  if (n > 0) yypcontext_expected_tokens(ctx, expected.data(), n);
  auto takes = [&](char const* name) {
    for (yysymbol_kind_t k : expected)
      if (std::strcmp(yysymbol_name(k), name) == 0) return true;
    return false;
  };
  bool const lineBreak = !prev.text.empty() && (at.line < 0 || at.line > prev.line);
  char const* missing = !lineBreak ? nullptr : takes("';'") ? "';'" : takes("','") ? "','" : nullptr;
  auto shown = [](std::string const& t) { return t.size() > 40 ? t.substr(0, 37) + "..." : t; };
  if (missing) {
    int32_t const line = sql_currline;
    sql_currline = prev.line;
    ErrMsg("E_SYNTAX_MISSING", missing, shown(prev.text).c_str(), prev.column);
    sql_currline = line;
  } else if (at.text.empty()) {
    ErrMsg("E_SYNTAX_END");
  } else {
    ErrMsg("E_SYNTAX", shown(at.text).c_str(), at.column);
  }
  return 0;
}

namespace ddlc {

int parseBatch(Node*& program) {
  ParseState ps;
  int r = ddlcparse(ps);
  program = ps.program;
  return r != 0 || batchError ? (r != 0 ? r : 1) : 0;
}

}  // namespace ddlc
