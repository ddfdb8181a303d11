// The schema language's grammar: statements into node lists, the field type
// rules and attributes, constants checked against their fields, the
// refusals that keep a batch from running and the resumption after a
// syntax error.
#include "DdlcSupport.h"

#include "Values.h"

#include <zfound/AnyValue.h>
#include <zfound/Num.h>

#include <memory>
#include <string>
#include <vector>

namespace ddlctest {
namespace {

// Fixture that parses one batch per call and walks the node list left in program_; parse must run
// before statements, lineOf or field, since those read only what the latest parse produced.
class Grammar : public ::testing::Test {
protected:
  // Parses `source` as one batch; its result, the messages in messages_.
  int parse(std::string const& source) {
    src_.reset();  // the last source goes first: it empties the stack and the pool
    src_ = std::make_unique<OpenSource>(source);
    EXPECT_TRUE(src_->ok());
    Captured out;
    // Cleared before the parse so that program_ never points into the pool of the source just
    // released.
    program_ = nullptr;
    int r = ddlc::parseBatch(program_);
    // An accepted batch shows as a result of 0 with an empty messages_; each message keeps its
    // file and line prefix.
    messages_ = Captured::text();
    return r;
  }
  // The argument lists of the statements run by handler h, in order.
  std::vector<ddlc::Node const*> statements(ddlc::Handler h) const {
    std::vector<ddlc::Node const*> out;
    for (ddlc::Node const* n = program_; n; n = n->next) {
      ddlc::Node const* st = n->u.list;
      // Each statement node is a List whose first element holds the handler and whose second holds
      // the line, so the arguments start two elements in; a table statement, for example, yields
      // its name node first, then its description.
      if (n->kind == ddlc::Node::List && st && st->u.handler == h) out.push_back(st->next->next);
    }
    return out;
  }
  // The line of the first statement run by handler h.
  int32_t lineOf(ddlc::Handler h) const {
    // The line is the element right after the handler, as statements() also assumes; -1 means no
    // statement used h.
    for (ddlc::Node const* n = program_; n; n = n->next)
      if (n->u.list->u.handler == h) return n->u.list->next->u.i;
    return -1;
  }
  // The n-th argument node (from 0) of an argument list.
  static ddlc::Node const* arg(ddlc::Node const* args, int n) {
    while (args && n-- > 0) args = args->next;
    // Null when the list holds n or fewer elements.
    return args;
  }
  // Searches the field list of a table statement, its argument 4, by exact name; null when no
  // field matches, which the type test checks with ASSERT_NE before use.
  static ddlc::FieldDef const* field(ddlc::Node const* table, char const* name) {
    for (ddlc::FieldDef const* f = arg(table, 4)->u.fields; f; f = f->next)
      if (std::string(f->name) == name) return f;
    return nullptr;
  }

  // Owns the text being parsed; the nodes in program_ come from the pool that releasing it
  // empties, so it must outlive every read of program_.
  std::unique_ptr<OpenSource> src_;
  ddlc::Node* program_ = nullptr;
  std::string messages_;
};

TEST_F(Grammar, StatementsWithAndWithoutCreateAreTheSame) {
  // One schema, two tables, two indexes and the end of the file; the lone ';' at the end is
  // accepted and adds no schema, table or index.
  ASSERT_EQ(parse("schema shop descr \"a shop\";\n"
                  "table t [40] descr \"tee\" (a int, b char(4));\n"
                  "create table u (a int,);\n"
                  "create unique index ia on t (a desc not null, b(2, 1)) [4] temporary;\n"
                  "index ib on t (a);\n"
                  ";"),
            0)
      << messages_;
  auto schemas = statements(ddlc::RunCrSchema);
  ASSERT_EQ(schemas.size(), 1u);
  EXPECT_STREQ(arg(schemas[0], 0)->u.text, "shop");
  EXPECT_STREQ(arg(schemas[0], 1)->u.text, "a shop");
  auto tables = statements(ddlc::RunCrTable);
  ASSERT_EQ(tables.size(), 2u);
  EXPECT_STREQ(arg(tables[0], 0)->u.text, "t");
  EXPECT_STREQ(arg(tables[0], 1)->u.text, "tee");
  // The [40] after the table name lands in argument 2, and argument 3 is the field count: 2 for t,
  // 1 for u, whose trailing comma adds no field.
  EXPECT_EQ(arg(tables[0], 2)->u.i, 40);
  EXPECT_EQ(arg(tables[0], 3)->u.i, 2);
  EXPECT_STREQ(arg(tables[1], 0)->u.text, "u");
  // Without descr the description argument is null.
  EXPECT_EQ(arg(tables[1], 1)->u.text, nullptr);
  EXPECT_EQ(arg(tables[1], 3)->u.i, 1);
  auto indexes = statements(ddlc::RunCrIndex);
  ASSERT_EQ(indexes.size(), 2u);
  ddlc::IndexDef const* ia = arg(indexes[0], 1)->u.indexes;
  EXPECT_STREQ(arg(indexes[0], 0)->u.text, "t");
  EXPECT_STREQ(ia->name, "ia");
  EXPECT_TRUE(ia->unique);
  EXPECT_TRUE(ia->temporary);
  // Index attributes: [4] becomes nodeSize, and b(2, 1) is a key part starting at offset 2 with
  // length 1.
  EXPECT_EQ(ia->nodeSize, 4);
  ASSERT_EQ(ia->nparts, 2);
  EXPECT_TRUE(ia->parts->descending);
  EXPECT_TRUE(ia->parts->notNull);
  EXPECT_EQ(ia->parts->next->offset, 2);
  EXPECT_EQ(ia->parts->next->length, 1);
  ddlc::IndexDef const* ib = arg(indexes[1], 1)->u.indexes;
  EXPECT_FALSE(ib->unique);
  EXPECT_FALSE(ib->temporary);
  EXPECT_EQ(lineOf(ddlc::RunCrIndex), 4);
  // The end of the file is a statement of its own.
  auto ends = statements(ddlc::RunChgFile);
  ASSERT_EQ(ends.size(), 1u);
  // Its one argument is the path of the file that ended, as OpenSource reports it.
  EXPECT_EQ(std::string(arg(ends[0], 0)->u.text), src_->path());
}

TEST_F(Grammar, FieldTypesFollowTheTypeTable) {
  ASSERT_EQ(parse("table t (a num(5,2), b numeric(7), c dec(7), d decimal(9, 3), e int, f integer, g bigint,\n"
                  "h smallint, i tinyint, j char, k char(12), l character varying(8), m varchar(9), n date,\n"
                  "o time, p float, q real, r double precision, s bool, u bit, v binary, w text, x object,\n"
                  "y [3] string(5), z colour);"),
            0)
      << messages_;
  // Each row gives type, kind, length and decimals; synonyms share a row, so num and numeric
  // agree, as do dec and decimal, and int and integer, while char and character varying differ
  // only in kind.
  ddlc::Node const* t = statements(ddlc::RunCrTable).at(0);
  struct Row {
    char const* name;
    int32_t type, kind, length, decimals;
  };
  std::vector<Row> const rows = {
      {"a", 0, 3, 5, 2},  {"b", 0, 3, 7, 0},  {"c", 0, 2, 7, 0},  {"d", 0, 2, 9, 3},  {"e", 10, 7, 9, 0},
      {"f", 10, 7, 9, 0}, {"g", 0, 8, 20, 0}, {"h", 10, 6, 5, 0}, {"i", 10, 5, 3, 0}, {"j", 1, 0, 1, 0},
      {"k", 1, 0, 12, 0}, {"l", 1, 1, 8, 0},  {"m", 1, 1, 9, 0},  {"n", 2, 12, 0, 0}, {"o", 3, 13, 0, 0},
      {"p", 4, 10, 0, 0}, {"q", 4, 9, 0, 0},  {"r", 4, 11, 0, 0}, {"s", 5, 14, 0, 0}, {"u", 5, 4, 0, 0},
      {"v", 9, 15, 9, 0}, {"w", 9, 16, 9, 0}, {"x", 8, 17, 0, 0}, {"y", 1, 0, 5, 0},
  };
  for (Row const& r : rows) {
    ddlc::FieldDef const* f = field(t, r.name);
    ASSERT_NE(f, nullptr) << r.name;
    EXPECT_EQ(f->type, r.type) << r.name;
    EXPECT_EQ(f->kind, r.kind) << r.name;
    EXPECT_EQ(f->length, r.length) << r.name;
    EXPECT_EQ(f->decimals, r.decimals) << r.name;
  }
  // The [3] gives a dimension of 3 on a field otherwise like char(5); z names its type, so it has
  // no row and keeps the type name instead.
  EXPECT_EQ(field(t, "y")->dim, 3);
  EXPECT_STREQ(field(t, "z")->typeName, "colour");
}

struct Refusal {
  char const* source;
  char const* messages;  // every message, without its place
};

// Each source is refused with its one message, and the batch is not run.
TEST_F(Grammar, RefusalsReportAndKeepTheBatchFromRunning) {
  // Worked limits: num(5,2) leaves 5 - 2 = 3 integer digits, so 1234.5 fails; 1.5E-3 is 0.0015,
  // four decimals against two; 1e3 is 1000, four integer digits; int takes nine digits, so the
  // ten-digit 1000000000 fails.
  std::vector<Refusal> const cases = {
      {"table abcdefghijk (a int);", "Error: Name too long: at most 10 characters.\n"},
      {"table t (a num(29));", "Error: Invalid number of digits: 1 to 28.\n"},
      {"table t (a num(0));", "Error: Invalid number of digits: 1 to 28.\n"},
      {"table t (a num(5,5));", "Error: Invalid number of decimals: fewer than the digits.\n"},
      {"table t (a char(4) check digit);", "Error: A check digit needs a numeric field.\n"},
      {"table t (a int collate \"fr\");", "Error: A collating set needs a character field.\n"},
      {"table t (a int default 1 default 2);", "Error: The field has a default already.\n"},
      {"table t (a int > 1 in (1, 2));", "Error: The field has a check already.\n"},
      {"table t (a binary in (1, 2));", "Error: A value list is not allowed on a field of this type.\n"},
      {"table t (a int primary key, b int primary key);", "Error: The table has a primary key already.\n"},
      {"table t (a int) primary key (a), primary key (a);", "Error: The table has a primary key already.\n"},
      {"table t (a int) index i (b);", "Error: Field b is not defined in this table.\n"},
      {"table t (a num(5,2) default 123.456);", "Error: Too many decimals: at most 2.\n"},
      {"table t (a num(5,2) default 1234.5);", "Error: Too many integer digits: at most 3.\n"},
      {"table t (a int default 1.5);", "Error: Too many decimals: at most 0.\n"},
      {"table t (a int default 1000000000);", "Error: Too many integer digits: at most 9.\n"},
      // An exponent moves the digits; it never rounds them away.
      {"table t (a num(5,2) default 1.5E-3);", "Error: Too many decimals: at most 2.\n"},
      {"table t (a num(5,2) default 1e3);", "Error: Too many integer digits: at most 3.\n"},
      {"table t (a int default 1e400);", "Error: The value 1e400 does not fit the field.\n"},
      {"table t (a char(3) default \"abcd\");", "Error: Value too long: 4 characters for a field of 3.\n"},
      {"table t (a date default \"not a date\");", "Error: Invalid date: not a date\n"},
      {"table t (a time < \"noon\");", "Error: Invalid time: noon\n"},
      {"table t (a bool default 5);", "Error: The value 5 does not fit the field.\n"},
      {"table t (a int default \"x\");", "Error: The value x does not fit the field.\n"},
      {"table t (a date between today and hour);", "Error: The value HOUR does not fit the field.\n"},
      {"grant insert on t to group nosuchgroupzz;", "Error: Unknown group nosuchgroupzz.\n"},
      {"grant insert on t to nosuchuserzz;", "Error: Unknown user nosuchuserzz.\n"},
  };
  for (Refusal const& c : cases) {
    // Any nonzero result is a refusal; withoutPlace drops each message's file and line, so only
    // the wording is compared.
    EXPECT_NE(parse(c.source), 0) << c.source;
    EXPECT_EQ(withoutPlace(messages_), c.messages) << c.source;
  }
}

// The limits of the refusals above, each at the limit itself: taken
// without a message.
TEST_F(Grammar, ValuesAtTheirLimitsAreTaken) {
  // Each case sits exactly on a limit of the refusals: a 10-character table name, 28 and 1 digits,
  // 4 decimals of 5, 1.5E-1 = 0.15 with two decimals, 1e2 = 100 with three integer digits, and
  // nine digits for int.
  char const* const cases[] = {
      "table abcdefghij (a int);",
      "table t (a num(28));",
      "table t (a num(1));",
      "table t (a num(5,4));",
      "table t (a num(5,2) default 123.45);",
      "table t (a num(5,2) default 999.99);",
      "table t (a num(5,2) default 1.5E-1);",
      "table t (a num(5,2) default 1e2);",
      "table t (a int default 999999999);",
      "table t (a char(3) default \"abc\");",
      "table t (a num(3) check (a == \"x\\\")\"));",
      "table abcdefghij (abcdefghijklmnop int) index abcdefghijklmnop (abcdefghijklmnop);",
  };
  // The check text holding an escaped quote and a ')' inside its string is taken whole, and field
  // and index names of 16 characters pass where the table name stops at 10.
  for (char const* c : cases) {
    EXPECT_EQ(parse(c), 0) << c;
    EXPECT_EQ(messages_, "") << c;
  }
}

TEST_F(Grammar, ASyntaxErrorResumesAfterTheNextSemicolon) {
  EXPECT_NE(parse("schema s;\ntable t (a int b);\ntable u (b int);\n"), 0);
  // Column 16 counts from 1: the b after "a int " is the sixteenth character of its line.
  EXPECT_EQ(messages_, "\"" + src_->path() + "\", line 2, Error: Syntax error at \"b\" (column 16).\n");
  auto tables = statements(ddlc::RunCrTable);
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_STREQ(arg(tables[0], 0)->u.text, "u");
}

// A syntax error names the word the parser stopped at and its column; a
// ';' or ',' missing at a line's end is reported on that line, after the
// word that lacks it.
TEST_F(Grammar, ASyntaxErrorNamesTheWordOrTheMissingSeparator) {
  // The column is where the named word starts: in "schema s" the s is at column 8, in "  a int"
  // the int begins at 5, and the ':' of "  loandays:" is at 11; a missing separator is charged to
  // the line of the word before it, not to the next line.
  struct Case {
    char const* source;
    char const* message;
  } const cases[] = {
      {"schema s;\ntable member (\n  memberno int primary key,\n  loandays: num(3),\n);\n",
       "line 4, Error: Syntax error at \":\" (column 11)."},
      {"schema s\ntable t (a int);\n", "line 1, Error: Syntax error: ';' missing after \"s\" (column 8)."},
      {"schema s;\ntable t (\n  a int\n  b int\n);\n",
       "line 3, Error: Syntax error: ',' missing after \"int\" (column 5)."},
      {"schema s;\ntable t (a int) index i (a)\n", "line 2, Error: Syntax error: ';' missing after \")\" (column 27)."},
  };
  for (Case const& c : cases) {
    EXPECT_NE(parse(c.source), 0) << c.source;
    EXPECT_EQ(messages_, "\"" + src_->path() + "\", " + c.message + "\n") << c.source;
  }
}

TEST_F(Grammar, AttributesAndConstraints) {
  // Each field exercises different attributes; the table ends in a named index and an OBJECT DESCR
  // entry, which land in argument 5, while the primary key lands in argument 6.
  ASSERT_EQ(parse("table t (\n"
                  "  code int primary key [8],\n"
                  "  name char(20) not null descr \"the name\" mask \"XX\" collate $SET,\n"
                  "  price num(8,2) default 12.5 > 0,\n"
                  "  qty num(4) not between 1 and 10 check digit \"-\",\n"
                  "  size char(1) in {\"S\": \"small\", \"M\"},\n"
                  "  owner int not in other by byname (3, name, t.code, null, $X) : (a, b),\n"
                  "  note char(9) check (this != \"x\") default (\"y\"),\n"
                  ") index byname (name desc, self), object descr (name);"),
            0)
      << messages_;
  ddlc::Node const* t = statements(ddlc::RunCrTable).at(0);
  // Argument 6 carries the primary key as an IndexDef; code, the first field, has position 1,
  // since positions count from 1 and 0 stands for self.
  ddlc::IndexDef const* pk = static_cast<ddlc::IndexDef const*>(arg(t, 6)->u.record);
  ASSERT_NE(pk, nullptr);
  EXPECT_EQ(pk->nodeSize, 8);
  EXPECT_EQ(pk->parts->position, 1);
  ddlc::FieldDef const* name = field(t, "name");
  EXPECT_EQ(name->flags, 1);
  EXPECT_STREQ(name->descr, "the name");
  EXPECT_STREQ(name->mask, "XX");
  // The collating set named $SET is kept with a \001 byte in place of the dollar sign.
  EXPECT_STREQ(name->collate, "\001SET");
  ddlc::FieldDef const* price = field(t, "price");
  // A numeric default is stored as digits scaled to the field's decimals: 12.5 in num(8,2) becomes
  // 1250, and encodeValue puts the point back as 12.50; the bound of > 0 likewise prints as 0.00.
  EXPECT_STREQ(price->deflt.text, "1250");
  EXPECT_EQ(ddlc::encodeValue(price->deflt), "12.50");
  EXPECT_EQ(price->check->kind, ddlc::CheckDef::Relation);
  EXPECT_EQ(price->check->op, ddlc::CheckDef::Gt);
  EXPECT_EQ(ddlc::encodeValue(price->check->low), "0.00");
  ddlc::FieldDef const* qty = field(t, "qty");
  EXPECT_EQ(qty->check->kind, ddlc::CheckDef::Between);
  EXPECT_TRUE(qty->check->negated);
  EXPECT_EQ(qty->flags, 8);
  // In the value list only the first item has a description; the second's stays null.
  ddlc::CheckDef const* size = field(t, "size")->check;
  ASSERT_EQ(size->nitems, 2);
  EXPECT_STREQ(size->items->descr, "small");
  EXPECT_EQ(size->items->next->descr, nullptr);
  // The lookup keeps its five keys in order: the constant 3, name with no table, t.code, null and
  // $X; the two names after ':' give ndsp 2.
  ddlc::CheckDef const* owner = field(t, "owner")->check;
  EXPECT_EQ(owner->kind, ddlc::CheckDef::InTable);
  EXPECT_TRUE(owner->negated);
  EXPECT_STREQ(owner->table, "other");
  EXPECT_STREQ(owner->index, "byname");
  ASSERT_EQ(owner->nkeys, 5);
  EXPECT_FALSE(owner->keys->isField);
  EXPECT_TRUE(owner->keys->next->isField);
  EXPECT_EQ(owner->keys->next->table, nullptr);
  EXPECT_STREQ(owner->keys->next->next->table, "t");
  EXPECT_EQ(owner->keys->next->next->next->value.kind, ddlc::Constant::Null);
  EXPECT_EQ(owner->keys->next->next->next->next->value.kind, ddlc::Constant::EnvVar);
  EXPECT_EQ(owner->ndsp, 2);
  // A parenthesized check or default is kept as text, without its outer parentheses.
  ddlc::FieldDef const* note = field(t, "note");
  EXPECT_STREQ(note->check->text, "this != \"x\"");
  EXPECT_STREQ(note->defaultText, "\"y\"");
  // The named index resolved to positions (self: 0); the OBJECT DESCR
  // entry has no name.
  ddlc::IndexDef const* ix = arg(t, 5)->u.indexes;
  EXPECT_STREQ(ix->name, "byname");
  EXPECT_EQ(ix->parts->position, 2);
  EXPECT_TRUE(ix->parts->descending);
  EXPECT_EQ(ix->parts->next->position, 0);
  ASSERT_NE(ix->next, nullptr);
  EXPECT_EQ(ix->next->name, nullptr);
  EXPECT_EQ(ix->next->parts->position, 2);
}

TEST_F(Grammar, EnumerationsGrantsAndLanguages) {
  ASSERT_EQ(parse("schema s language \"c\", \"cobol\";\n"
                  "enum colour (red, green = 5, blue);\n"
                  "grant all on * to public with grant option;\n"
                  "grant insert, update on s.t, s.*, u to public, group root;\n"
                  "grant temp on schema s, x to public;\n"),
            0)
      << messages_;
  // The languages of the schema statement end up in settings().gen_header, in source order.
  EXPECT_EQ(ddlc::settings().gen_header, (std::vector<std::string>{"c", "cobol"}));
  ddlc::Node const* e = statements(ddlc::RunCrEnum).at(0);
  EXPECT_STREQ(arg(e, 0)->u.text, "colour");
  auto const* items = static_cast<ddlc::EnumItem const*>(arg(e, 1)->u.record);
  std::vector<std::pair<std::string, int32_t>> got;
  for (; items; items = items->next) got.emplace_back(items->name, items->value);
  // An item without a value follows the one before it: green = 5, so blue is 6.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, int32_t>>{{"red", 0}, {"green", 5}, {"blue", 6}}));
  auto grants = statements(ddlc::RunGrant);
  // Three grant statements but only two RunGrant entries: the grant on schema runs under
  // RunGrantSch and is checked below.
  ASSERT_EQ(grants.size(), 2u);
  // With grant option the expected value is 15 | 15 << 6, against 5 for insert and update without
  // the option.
  EXPECT_EQ(arg(grants[0], 0)->u.i, 15 | 15 << 6);
  auto const* all = static_cast<ddlc::GrantObject const*>(arg(grants[0], 1)->u.record);
  // The * object leaves both schema and table null; s.* below keeps the schema and leaves the
  // table null.
  EXPECT_EQ(all->schema, nullptr);
  EXPECT_EQ(all->table, nullptr);
  auto const* pub = static_cast<ddlc::Grantee const*>(arg(grants[0], 2)->u.record);
  // public is expected with id 0xffff and kind 2; group root, the second grantee of the next
  // grant, with id 0 and kind 0.
  EXPECT_EQ(pub->id, 0xffff);
  EXPECT_EQ(pub->kind, 2);
  EXPECT_EQ(arg(grants[1], 0)->u.i, 5);
  auto const* objects = static_cast<ddlc::GrantObject const*>(arg(grants[1], 1)->u.record);
  EXPECT_STREQ(objects->schema, "s");
  EXPECT_STREQ(objects->table, "t");
  EXPECT_EQ(objects->next->table, nullptr);
  EXPECT_STREQ(objects->next->next->table, "u");
  auto const* root = static_cast<ddlc::Grantee const*>(arg(grants[1], 2)->u.record)->next;
  EXPECT_EQ(root->id, 0);
  EXPECT_EQ(root->kind, 0);
  ddlc::Node const* sch = statements(ddlc::RunGrantSch).at(0);
  // The schema grant holds its rights value, 2 for temp, in argument 0 and the schema names as a
  // list in argument 1.
  EXPECT_EQ(arg(sch, 0)->u.i, 2);
  EXPECT_STREQ(arg(sch, 1)->u.list->u.text, "s");
  EXPECT_STREQ(arg(sch, 1)->u.list->next->u.text, "x");
}

struct Encoding {
  char const* field;
  char const* expected;
};

// Constants in expression texts, after their field's check.
TEST_F(Grammar, ConstantsInExpressionTexts) {
  // Exponents are expanded to plain digits at the field's scale: 2.5e3 is 2500, 1e2 in num(6,2) is
  // 100.00, 150e-5 in num(6,4) is 0.0015, and o keeps all 25 digits of 123456789012345678901234.5
  // times 10.
  ASSERT_EQ(parse("table t (a num(6,3) default 1.5, b num(4) default -12, c date default today,\n"
                  "d date default \"01/03/2024\", e time default hour, f char(9) default 'say \"x\"',\n"
                  "g bool default true, h int default null, i int default $START, j float default 2.5e3,\n"
                  "k num(6,2) default 1e2, l float default 1.5E-3, m float default 1e5, n float default 25E+0,\n"
                  "o num(25) default 123456789012345678901234.5e1, p num(6,4) default 150e-5);"),
            0)
      << messages_;
  ddlc::Node const* t = statements(ddlc::RunCrTable).at(0);
  // A number with an exponent goes into the text in plain digits: the
  // expression language reads no exponent.
  std::vector<Encoding> const rows = {
      {"a", "1.500"},          {"b", "-12"},    {"c", "today"},
      {"d", "\"01/03/2024\""}, {"e", "hour"},   {"f", "'say \"x\"'"},
      {"g", "true"},           {"h", "null"},   {"i", "$START"},
      {"j", "2500"},           {"k", "100.00"}, {"l", "0.0015"},
      {"m", "100000"},         {"n", "25"},     {"o", "1234567890123456789012345"},
      {"p", "0.0015"},
  };
  // Strings keep their own quotes, single or double, and today, hour, true, null and $START pass
  // through as written.
  for (Encoding const& r : rows) EXPECT_EQ(ddlc::encodeValue(field(t, r.field)->deflt), r.expected) << r.field;
  // In a value check a number is a number.
  AnyValue v = ddlc::constantValue(field(t, "a")->deflt, 0);
  EXPECT_EQ(v.getType(), AnyValue::T_NUM);
  EXPECT_EQ(cmp(v, AnyValue(1.5)), 0);
}

}  // namespace
}  // namespace ddlctest
