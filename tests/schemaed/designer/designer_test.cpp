// The schema designer as a user meets it: the program run headless with a
// key script on a temporary "dbase" directory (and once in a real terminal
// under tmux), its schemas read back through libzxdb_s in this process.
//
// What is checked: a schema created and a table added and applied; a
// table with records converted to a new definition with every record
// kept (the record count only shows); a conversion that
// fails, and a rename that is refused, leave the table as it was; the
// "dbase" directory and its limit; table and schema renames; the table
// menu's entries; an in-table check chosen from the lists of tables,
// indexes and fields; a value check too long to show is kept; the writers'
// source read back by ddlc into a server, their refusal to overwrite, and
// the C declaration
// against its golden file and the C compiler.
#include <dbm/DbInterface.h>
#include <zeph/Dict.h>
#include <zeph/Records.h>

#include <zfound/AnyValue.h>
#include <zfound/Expr.h>
#include <zfound/InCheck.h>
#include <zfound/String.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "SchemaSets.h"
#include "TermSupport.h"
#include "TestServer.h"
#include "TestSupport.h"

using namespace zftest;

namespace {

// The row of the form's messages: the one under its image.
constexpr size_t kMessageRow = 22;

bool contains(std::string const& text, std::string const& part) { return text.find(part) != std::string::npos; }

bool onScreen(std::vector<std::string> const& screen, std::string const& part) {
  for (auto const& l : screen)
    if (contains(l, part)) return true;
  return false;
}

// A field of a table that addTable makes: its type code (0 N, 1 C, 2 D,
// 3 T, 4 F, 5 B), length, decimals, flags (1: not null) and description.
struct Col {
  std::string name;
  int32_t type, len, decimals = 0, flags = 0;
  std::string descr = "";
};

// Table `name` of open schema `s` with `cols`, its primary key the first
// field when `primary`: its handle, or 0 after reporting the step that
// failed.
int32_t addTable(int32_t s, char const* name, char const* descr, std::vector<Col> const& cols, bool primary = true) {
  int32_t t = CreateTable(s, name, descr, 0, 0, int32_t(cols.size()));
  if (t <= 0) {
    ADD_FAILURE() << "table " << name;
    return 0;
  }
  for (Col const& c : cols)
    if (AddTabField(t, c.name.c_str(), c.descr.c_str(), 0, c.type, 65535, c.len, c.decimals, c.flags, nullptr,
                    nullptr) <= 0) {
      ADD_FAILURE() << "field " << name << "." << c.name;
      return 0;
    }
  if (!primary) return t;
  int32_t ix = CreateIndex(t, "primary", 1, 0);
  if (ix < 0 || AddIndField(ix, t | 1, 0, 0, 0) != 0) {
    ADD_FAILURE() << "primary key of " << name;
    return 0;
  }
  return t;
}

class Designer : public ::testing::Test {
protected:
  void SetUp() override {
    startUpOnce("schemaedtest-1.0");
    db_ = tmp_.file("db");
    tmp_.write("db/.keep", "");
    tmp_.write("work/.keep", "");
    env_ = std::make_unique<ScopedEnv>("dbase", db_);
  }
  void TearDown() override { CloseAllSchemas(); }

  // Runs schemaed with `args` in the work directory, the keys of `script`
  // read headless; every screen the script dumps goes to screens_.
  RunResult run(std::vector<std::string> const& args, std::string const& script,
                std::map<std::string, std::string> env = {}, bool keepOpen = false) {
    if (!keepOpen) CloseAllSchemas();
    std::string keys = tmp_.write("keys", script);
    std::string screen = tmp_.file("screen");
    std::remove(screen.c_str());
    std::string cmd = "cd '" + tmp_.file("work") + "' && exec '" + binPath("schemaed") + "'";
    for (auto const& a : args) cmd += " '" + a + "'";
    env.emplace("ZEPH_HEADLESS", keys);
    env.emplace("ZEPH_SCREEN", screen);
    env.emplace("ZEPH_SIZE", "24x80");
    env.emplace("dbase", db_);
    RunResult r = runProgram({"/bin/sh", "-c", cmd}, "", env, 120);
    screens_ = screens(screen, 24);
    // The screen the process leaves at its end has no form on it.
    if (!screens_.empty()) screens_.pop_back();
    return r;
  }
  // Runs schemaed as run() does: success when it ends with status 0 having
  // dumped at least `screens` screens.
  ::testing::AssertionResult design(std::vector<std::string> const& args, std::string const& script, size_t screens = 0,
                                    std::map<std::string, std::string> env = {}, bool keepOpen = false) {
    RunResult r = run(args, script, std::move(env), keepOpen);
    if (r.status != 0) return ::testing::AssertionFailure() << "status " << r.status << "\n" << r.err;
    if (screens_.size() < screens)
      return ::testing::AssertionFailure() << screens_.size() << " screens of " << screens << "\n" << r.err;
    return ::testing::AssertionSuccess();
  }
  // The message line of every screen dumped, in order.
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (size_t i = 0; i < screens_.size(); ++i) out.push_back(messageOf(i));
    return out;
  }
  // The message line of screen i.
  std::string messageOf(size_t i) const { return i < screens_.size() ? rstrip(screens_[i][kMessageRow]) : ""; }
  // Screen i as text, for a failure's message.
  std::string shot(size_t i) const {
    std::string out;
    if (i < screens_.size())
      for (auto const& l : screens_[i]) out += rstrip(l) + "\n";
    return out;
  }
  std::vector<std::string> last() const { return screens_.empty() ? std::vector<std::string>() : screens_.back(); }
  std::string messageLine() const { return screens_.empty() ? std::string() : rstrip(screens_.back()[kMessageRow]); }

  // Schema "newdb" with table t: a N(5) (the primary key) and b C(10),
  // holding `records` records a = i, b = "v<i>".
  void makeTable(int32_t records) {
    int32_t s = CreateSchema("newdb", "");
    ASSERT_EQ(s, 0x10000);
    int32_t t = addTable(s, "t", "una tabla", {{"a", 0, 5}, {"b", 1, 10}});
    ASSERT_GT(t, 0);
    for (int32_t i = 1; i <= records; ++i) {
      ASSERT_EQ(SFld(t | 1, 0, std::to_string(i).c_str()), 0);
      ASSERT_EQ(SFld(t | 2, 0, ("v" + std::to_string(i)).c_str()), 0);
      ASSERT_GT(AddRecord(t), 0) << i;
    }
    CloseAllSchemas();
  }

  // Table t of schema `schema` opened afresh: its handle, or -1.
  int32_t openTable(char const* schema = "newdb", char const* table = "t") {
    CloseAllSchemas();
    int32_t s = OpenSchema(schema, 0x10);
    if (s < 0) return -1;
    return FindDbTable(s, table);
  }

  // Table t opened afresh once the designer's last screen said it was
  // updated (that screen shown when it did not): its handle, or -1.
  int32_t updatedTable() {
    EXPECT_EQ(messageLine(), "Tabla 't' actualizada.") << shot(screens_.size() - 1);
    return openTable();
  }

  // Field number `field` of the record of t whose first field is `key`;
  // "(no record)" when none has it.
  static std::string valueOf(int32_t t, std::string const& key, int32_t field) {
    SFld(t | 1, 0, key.c_str());
    if (GetRecord(t, 1, 0, 0) <= 0) return "(no record)";
    char v[64];
    GetFld(t | field, 0, v, sizeof v);
    return v;
  }

  // True when every record a = 1..n of t has b = "v<a>".
  bool recordsKept(int32_t t, int32_t n) {
    if (TabNRecords(t) != n) return false;
    for (int32_t i = 1; i <= n; ++i)
      if (valueOf(t, std::to_string(i), 2) != "v" + std::to_string(i)) return false;
    return true;
  }

  TempDir tmp_;
  SchemaSetSweep sweep_{tmp_.path()};
  std::string db_;
  std::unique_ptr<ScopedEnv> env_;
  std::vector<std::vector<std::string>> screens_;
};

// The keys that add table t with a N(5), b C(10) and primary key a to a
// schema just opened for design, and apply it.
std::string const kAddTable =
    "\"t\" enter enter\n"                              // table t, "Crearla"
    "enter\n"                                          // description (the record count only shows)
    "\"a\" tab \"N\" tab \"5\" tab tab tab tab tab\n"  // a N(5)
    "\"b\" tab \"C\" tab \"10\" tab tab tab tab\n"     // b C(10)
    "enter\n"                                          // the empty line ends the fields
    "tab tab \"a\" enter enter\n"                      // primary key a
    "k155 \"g\" dump enter\n";                         // apply, the key it waits for

// Help is an answer on standard output; a word that looks like an option
// is refused with the usage, before the terminal is taken, and never made
// a schema's or a table's name.
TEST_F(Designer, HelpAndUnknownOptionsAnswerWithoutTheTerminal) {
  for (char const* ask : {"-?", "--help"}) {
    RunResult r = run({ask}, "");
    EXPECT_EQ(r.status, 0) << ask << r.err;
    EXPECT_EQ(r.out.rfind("Uso: schemaed [esquema [tabla]]\n", 0), 0u) << ask << r.out;
  }
  for (std::vector<std::string> const& args : std::vector<std::vector<std::string>>{{"-Z"}, {"shop", "-x"}}) {
    RunResult r = run(args, "");
    EXPECT_EQ(r.status, 1) << args.back() << r.err;
    EXPECT_NE(r.err.find("schemaed: opcion desconocida: " + args.back() + "\nUso: schemaed [esquema [tabla]]"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(screens_.empty());
  }
  std::vector<std::string> made;
  for (auto const& e : std::filesystem::directory_iterator(db_)) made.push_back(e.path().filename().string());
  EXPECT_EQ(made, std::vector<std::string>{".keep"});
}

TEST_F(Designer, CreatesTheSchemaAndAddsATable) {
  ASSERT_TRUE(design({"newdb"}, "enter dump\n" + kAddTable + "dump esc\n", 3));
  // The question, the schema created for design work, the update window.
  EXPECT_TRUE(onScreen(screens_[0], "Exclusivo")) << screens_[0][0];
  // The update's window speaks the designer's language.
  EXPECT_TRUE(onScreen(screens_[1], "Actualizacion de Tabla")) << shot(1);
  EXPECT_TRUE(onScreen(screens_[1], "Un momento...")) << shot(1);
  EXPECT_TRUE(onScreen(screens_[1], "Presione una tecla")) << shot(1);
  EXPECT_TRUE(onScreen(screens_[1], "Converting table t.")) << shot(1);
  EXPECT_EQ(messageLine(), "Tabla 't' actualizada.");
  EXPECT_TRUE(contains(last()[5], " a          N 5              4")) << last()[5];
  EXPECT_TRUE(contains(last()[14], " <Primario> S a")) << last()[14];

  int32_t t = openTable();
  ASSERT_GT(t, 0);
  s_table* tp = _GetTabPtr(t);
  ASSERT_EQ(tp->d.nfields, 2);
  EXPECT_STREQ(tp->fields[0].d.name, "a");
  EXPECT_EQ(tp->fields[0].d.type, 0);
  EXPECT_EQ(tp->fields[0].d.len, 5);
  EXPECT_STREQ(tp->fields[1].d.name, "b");
  EXPECT_EQ(tp->fields[1].d.type, 1);
  EXPECT_EQ(tp->fields[1].d.len, 10);
  ASSERT_GE(tp->nindexes, 1);
  EXPECT_EQ(tp->indexes[0].d.nparts, 1);
  EXPECT_EQ(dbLowByte(tp->indexes[0].parts[0].field), 1);
  // Only t: the placeholder field and the temporary table are gone.
  EXPECT_EQ(FindDbTable(0x10000, "2t"), -1);
  EXPECT_EQ(FindDbField(t, "0dummy"), -1);
  // The records go in through the new definition.
  SFld(t | 1, 0, "12");
  SFld(t | 2, 0, "doce");
  EXPECT_GT(AddRecord(t), 0);
}

TEST_F(Designer, ConvertsATableWithRecords) {
  makeTable(1000);
  // Table t loaded from its menu, its description passed (the record count
  // after it only shows: Enter goes on to the field lines), b made C(20),
  // applied.
  std::string keys =
      "\"t\" enter enter\n"
      "enter\n"
      "down tab tab end bs bs \"20\" enter\n"
      "k155 \"g\" dump enter dump esc\n";
  ASSERT_TRUE(design({"newdb"}, keys));
  EXPECT_EQ(messageLine(), "Tabla 't' actualizada.");
  EXPECT_TRUE(contains(last()[3], "Registros: 1000")) << last()[3];
  int32_t t = openTable();
  ASSERT_GT(t, 0);
  EXPECT_EQ(_GetTabPtr(t)->fields[1].d.len, 20);
  EXPECT_TRUE(recordsKept(t, 1000));

  // Applied again with nothing changed: the table keeps its records.
  ASSERT_TRUE(design({"newdb", "t"}, "k155 \"g\" enter dump esc\n"));
  t = updatedTable();
  ASSERT_GT(t, 0);
  EXPECT_TRUE(recordsKept(t, 1000));
}

// Esc with changes of the table not yet applied asks what becomes of them:
// Cancelar stays in the form, Aplicar applies them and ends, Descartar
// ends without them.
TEST_F(Designer, EscAsksBeforeChangesNotAppliedAreLost) {
  makeTable(3);
  std::string change = "tab enter down tab tab end bs bs \"20\" enter ";
  ASSERT_TRUE(design({"newdb", "t"}, change + "esc dump \"c\" dump esc \"a\" dump enter\n", 3));
  EXPECT_TRUE(onScreen(screens_[0], "La tabla 't' tiene cambios sin aplicar.")) << shot(0);
  for (char const* answer : {"Aplicar", "Descartar", "Cancelar"}) EXPECT_TRUE(onScreen(screens_[0], answer)) << answer;
  EXPECT_FALSE(onScreen(screens_[1], "cambios sin aplicar")) << shot(1);
  EXPECT_TRUE(onScreen(screens_[2], "Actualizacion de Tabla")) << shot(2);
  int32_t t = openTable();
  ASSERT_GT(t, 0);
  EXPECT_EQ(_GetFldPtr(t | 2)->d.len, 20);
  EXPECT_TRUE(recordsKept(t, 3));
  CloseAllSchemas();
  ASSERT_TRUE(design({"newdb", "t"}, "tab enter down tab tab end bs bs \"30\" enter esc \"d\"\n"));
  EXPECT_EQ(_GetFldPtr(openTable() | 2)->d.len, 20);
}

TEST_F(Designer, AFailedConversionLeavesTheTableAsItWas) {
  makeTable(20);
  // b made C(1): the records do not fit; the conversion stops and
  // "Cancelar" declines forcing it.
  std::string keys =
      "\"t\" enter enter\n"
      "enter down tab tab end bs bs \"1\" enter\n"
      "k155 \"g\" dump enter\n"  // Desea reintentar forzando? - Cancelar (preselected)
      "dump enter dump esc\n"
      "\"d\"\n";  // the table still has changes to apply: Descartar
  ASSERT_TRUE(design({"newdb"}, keys, 2));
  // The question shows why it is asked; the report's tab is blanks.
  EXPECT_TRUE(onScreen(screens_[0], "Desea reintentar forzando?"));
  EXPECT_TRUE(onScreen(screens_[0], "field b becomes shorter")) << shot(0);
  EXPECT_TRUE(onScreen(screens_[1], "Error:"));
  EXPECT_TRUE(onScreen(screens_[1], "\u2502         Table t: field b becomes shorter; longer")) << shot(1);
  EXPECT_EQ(messageLine(), "No se pudo actualizar la tabla 't'.");
  int32_t t = openTable();
  ASSERT_GT(t, 0);
  EXPECT_EQ(_GetTabPtr(t)->fields[1].d.len, 10);
  EXPECT_TRUE(recordsKept(t, 20));
  EXPECT_EQ(FindDbTable(0x10000, "2t"), -1);

  // Forcing it converts, each b cut to one character.
  keys =
      "\"t\" enter enter\n"
      "enter down tab tab end bs bs \"1\" enter\n"
      "k155 \"g\" left enter enter dump esc\n";
  ASSERT_TRUE(design({"newdb"}, keys));
  t = updatedTable();
  ASSERT_GT(t, 0);
  EXPECT_EQ(_GetTabPtr(t)->fields[1].d.len, 1);
  EXPECT_EQ(TabNRecords(t), 20);
}

TEST_F(Designer, AFieldLineEmptiedDropsThatFieldOnly) {
  {
    int32_t s = CreateSchema("newdb", "");
    ASSERT_EQ(s, 0x10000);
    int32_t t = addTable(s, "t", "", {{"a", 0, 5}, {"b", 1, 10}, {"c", 1, 10}});
    ASSERT_GT(t, 0);
    for (int32_t i = 1; i <= 5; ++i) {
      SFld(t | 1, 0, std::to_string(i).c_str());
      SFld(t | 3, 0, ("w" + std::to_string(i)).c_str());
      ASSERT_GT(AddRecord(t), 0);
    }
    CloseAllSchemas();
  }
  // b's name emptied: the update, forced, drops b and keeps c with its
  // values.
  std::string keys =
      "tab enter down end bs enter\n"
      "k155 \"g\" dump left enter enter dump esc\n";
  ASSERT_TRUE(design({"newdb", "t"}, keys, 2));
  EXPECT_TRUE(onScreen(screens_[0], "field b is not in the new")) << shot(0);
  EXPECT_EQ(messageLine(), "Tabla 't' actualizada.") << shot(1);
  EXPECT_TRUE(contains(screens_[1][6], " c          C 10")) << shot(1);
  int32_t t = openTable();
  ASSERT_GT(t, 0);
  ASSERT_EQ(_GetTabPtr(t)->d.nfields, 2);
  EXPECT_EQ(FindDbField(t, "b"), -1);
  ASSERT_EQ(FindDbField(t, "c"), t | 2);
  EXPECT_EQ(TabNRecords(t), 5);
  EXPECT_EQ(valueOf(t, "4", 2), "w4");
}

TEST_F(Designer, RenamesTablesAndTheSchema) {
  makeTable(5);
  {
    int32_t s = OpenSchema("newdb", 0x10);
    ASSERT_EQ(s, 0x10000);
    ASSERT_GT(addTable(s, "u", "", {{"x", 1, 4}}, false), 0);
    CloseAllSchemas();
  }
  // Exclusive use from the schema menu; renaming t to u is refused (u
  // exists), then t becomes w; then the schema becomes otherdb.
  std::string keys =
      "up up enter down enter\n"      // schema field, "Abrir p/uso exclusivo"
      "tab \"t\" enter down enter\n"  // table t, "Renombrar"
      "\"u\" enter dump\n"            // refused
      "up enter down enter \"w\" enter dump\n"
      "up up up enter down down enter \"otherdb\" enter dump esc\n";
  ASSERT_TRUE(design({"newdb"}, keys, 3));
  EXPECT_EQ(messages(), (std::vector<std::string>{"Ya existe 'u'.", "Tabla 't' renombrada a 'w'.",
                                                  "Esquema 'newdb' renombrado a 'otherdb'."}));
  EXPECT_FALSE(onScreen(last(), "Not yet implemented."));
  EXPECT_EQ(openTable("newdb", "w"), -1);
  int32_t w = openTable("otherdb", "w");
  ASSERT_GT(w, 0);
  EXPECT_EQ(FindDbTable(0x10000, "t"), -1);
  EXPECT_GT(FindDbTable(0x10000, "u"), 0);
  EXPECT_TRUE(recordsKept(w, 5));
  struct stat st {};
  EXPECT_NE(stat((db_ + "/newdb").c_str(), &st), 0);
  EXPECT_NE(stat((db_ + "/otherdb/newdb.sco").c_str(), &st), 0);

  // Renamed while consulting: the schema is still only consulted.
  ASSERT_TRUE(design({"otherdb"}, "up up enter enter up enter down down enter \"tercera\" enter dump esc\n", 1));
  EXPECT_EQ(messageLine(), "Esquema 'otherdb' renombrado a 'tercera'.") << shot(0);
  EXPECT_TRUE(contains(screens_[0][0], "Consulta")) << shot(0);
  EXPECT_GT(openTable("tercera", "w"), 0);
}

TEST_F(Designer, ANameNotOpenedLeavesWhatIsOpen) {
  makeTable(3);
  // With t loaded, a table and then a schema that do not exist are typed
  // and not created: newdb stays open with t in the form (and in the table
  // field), and an update still goes through.
  std::string keys =
      "end bs \"zz\" enter dump\n"
      "up up up end bs bs bs bs bs \"nada\" enter esc dump\n"
      "tab tab tab enter down tab tab end bs bs \"20\" enter k155 \"g\" enter dump esc\n";
  ASSERT_TRUE(design({"newdb", "t"}, keys, 3));
  EXPECT_EQ(messageOf(0), "Tabla inexistente.");
  EXPECT_TRUE(contains(screens_[0][2], "Tabla:   t ")) << shot(0);
  EXPECT_TRUE(contains(screens_[1][1], "Esquema: newdb ")) << shot(1);
  EXPECT_TRUE(contains(screens_[1][2], "Tabla:   t ")) << shot(1);
  EXPECT_TRUE(contains(screens_[1][6], " b          C 10")) << shot(1);
  int32_t t = updatedTable();
  ASSERT_GT(t, 0);
  EXPECT_EQ(_GetFldPtr(t | 2)->d.len, 20);
  EXPECT_TRUE(recordsKept(t, 3));
  struct stat st {};
  EXPECT_NE(stat((db_ + "/nada").c_str(), &st), 0);
}

TEST_F(Designer, TheDirectoryAndItsLimit) {
  std::string other = tmp_.file("other");
  tmp_.write("other/.keep", "");
  // A "dbase" longer than its buffer is refused, not cut; a directory typed
  // in the form is where the next schema is made.
  std::string keys = "dump \"" + other + "\" enter \"s2\" enter enter dump esc\n";
  ASSERT_TRUE(design({}, keys, 2, {{"dbase", std::string(600, 'x')}}));
  EXPECT_EQ(messageOf(0), "Directorio de mas de 505 caracteres.");
  EXPECT_EQ(rstrip(screens_[0][0]), " Directorio:");
  EXPECT_TRUE(contains(screens_[1][0], other)) << screens_[1][0];
  struct stat st {};
  EXPECT_EQ(stat((other + "/s2/s2.sco").c_str(), &st), 0);
}

// A schema that cannot be made says why: with no directory in dbase (nor in
// the form's Directorio) there is nowhere to make it, and the message says
// where to give one.
// A directory that cannot take it is named: the first of dbase, where a
// schema is made.
TEST_F(Designer, ASchemaWithNowhereToBeMadeSaysWhereToGiveADirectory) {
  ASSERT_TRUE(design({"newdb"}, "enter dump esc esc\n", 1, {{"dbase", ""}}));
  EXPECT_TRUE(onScreen(screens_[0], "Error: el esquema newdb se crea en el directorio de dbase, y no hay:")) << shot(0);
  EXPECT_TRUE(onScreen(screens_[0], "escribalo en Directorio (o export dbase=/ruta).")) << shot(0);
  ASSERT_TRUE(design({"newdb"}, "enter dump esc esc\n", 1, {{"dbase", "/zfnone1:/zfnone2"}}));
  // The first directory alone, then the library's reason.
  EXPECT_TRUE(onScreen(screens_[0], "Error: no se puede crear el esquema newdb en /zfnone1: Schema newdb")) << shot(0);
}

TEST_F(Designer, KeepsAValueCheckTooLongToShow) {
  makeTable(3);
  int32_t s = OpenSchema("newdb", 0x10);
  ASSERT_EQ(s, 0x10000);
  int32_t t = FindDbTable(s, "t");
  // 30 values of 40 characters: a summary of more than 1023 characters.
  std::unique_ptr<InCheck> check(CreateInList(33, 0));
  for (int32_t i = 0; i < 30; ++i) {
    AnyValue v{String((std::string(39, 'a' + char(i % 26)) + char('0' + i % 10)).c_str())};
    AnyValue d{String("")};
    ASSERT_EQ(AddInCheckKeyVal(check.get(), &v), 0);
    ASSERT_EQ(AddInCheckDspVal(check.get(), &d), 0);
  }
  for (int32_t i = 1; i <= 3; ++i) {
    AnyValue v{String(("v" + std::to_string(i)).c_str())};
    AnyValue d{String("")};
    ASSERT_EQ(AddInCheckKeyVal(check.get(), &v), 0);
    ASSERT_EQ(AddInCheckDspVal(check.get(), &d), 0);
  }
  ASSERT_EQ(SetInCheck(t | 2, check.get()), 0);
  CloseAllSchemas();
  // Loaded, then applied with the length of b grown: the check stays.
  std::string keys =
      "\"t\" enter enter dump\n"
      "enter down tab tab end bs bs \"40\" enter\n"
      "k155 \"g\" enter dump esc\n";
  ASSERT_TRUE(design({"newdb"}, keys, 1));
  EXPECT_EQ(messageOf(0), "Resumen de verificacion de mas de 1023 caracteres.");
  t = updatedTable();
  ASSERT_GT(t, 0);
  s_field const* b = _GetFldPtr(t | 2);
  EXPECT_EQ(b->d.len, 40);
  ASSERT_NE(b->incheck, nullptr);
  EXPECT_EQ(InCheckNKeyVal(b->incheck), 33);
  EXPECT_TRUE(recordsKept(t, 3));
}

TEST_F(Designer, TextsLongerThanTheirFieldsSurviveAnUpdate) {
  std::string tdescr = "Una tabla de descripcion mas larga que su campo";
  std::string fdescr = "Un campo de descripcion mas larga que su campo";
  std::string check = "this != \"uno\" and this != \"dos\" and this != \"tres\" and this != \"cuatro\"";
  {
    int32_t s = CreateSchema("newdb", "");
    ASSERT_EQ(s, 0x10000);
    std::vector<Col> cols = {{"a", 0, 5, 0, 0, fdescr}};
    for (char const* n : {"campo_uno1", "campo_dos2", "campo_tre3", "campo_cua4", "campo_cin5"})
      cols.push_back({n, 1, 4});
    int32_t t = addTable(s, "t", tdescr.c_str(), cols);
    ASSERT_GT(t, 0);
    std::unique_ptr<Expr> e(DbExpr(t | 2, check.c_str(), nullptr));
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(SetRelCheck(t | 2, e.get()), 0);
    int32_t largo = CreateIndex(t, "largo", 0, 0);
    for (int32_t f = 2; f <= 6; ++f) ASSERT_EQ(AddIndField(largo, t | f, 0, 0, 0), 0);
    for (int32_t i = 1; i <= 3; ++i) {
      SFld(t | 1, 0, std::to_string(i).c_str());
      ASSERT_GT(AddRecord(t), 0);
    }
    CloseAllSchemas();
  }
  // Every line passed through (the attributes of the first two shown),
  // the index line's key fields too, then the update.
  std::string keys =
      "tab enter down down down down down down down\n"
      "down tab tab tab k155 \"g\" enter dump esc\n";
  ASSERT_TRUE(design({"newdb", "t"}, keys));
  int32_t t = updatedTable();
  ASSERT_GT(t, 0);
  s_table const* tp = _GetTabPtr(t);
  EXPECT_STREQ(tp->d.descr, tdescr.c_str());
  EXPECT_STREQ(tp->fields[0].d.descr, fdescr.c_str());
  ASSERT_NE(tp->fields[1].check, nullptr);
  EXPECT_STREQ(toCharPtr(tp->fields[1].check->getExpr()), check.c_str());
  int32_t ix = FindDbIndex(t, "largo");
  ASSERT_GT(ix, 0);
  EXPECT_EQ(_GetIndPtr(ix)->d.nparts, 5);
  EXPECT_EQ(TabNRecords(t), 3);
}

TEST_F(Designer, ShowsAndBuildsAValueList) {
  makeTable(2);
  // The attribute zone of b (the list key on its line): a list of two
  // values, applied.
  std::string keys =
      "\"t\" enter enter\n"
      "enter down help\n"    // b's line, its attributes
      "tab tab \"L\" tab\n"  // mask, default (the check digit passed by), kind
      "\"(\" 34 \"v1\" 34 \", \" 34 \"v2\" 34 \":\" 34 \"dos\" 34 \", \" 34 \"a\" 92 92 \"b\" 34 \":\" 34 \"c\" 92 34 "
      "\"d\" 34\n"
      "\")\" tab enter k155 \"g\" enter dump esc\n";
  ASSERT_TRUE(design({"newdb"}, keys));
  // A backslash and a quote in a value are escaped in the summary and
  // come back whole: as typed, then through the summary shown again and
  // changed (one more value).
  for (int pass = 0; pass < 2; ++pass) {
    int32_t t = updatedTable();
    ASSERT_GT(t, 0);
    InCheck const* c = _GetFldPtr(t | 2)->incheck;
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(InCheckNKeyVal(c), 3 + pass);
    EXPECT_STREQ(toCharPtr(toString(*InCheckGetKeyVal(c, 1))), "v2");
    EXPECT_STREQ(toCharPtr(toString(*InCheckGetDspVal(c, 1))), "dos");
    EXPECT_STREQ(toCharPtr(toString(*InCheckGetKeyVal(c, 2))), "a\\b");
    EXPECT_STREQ(toCharPtr(toString(*InCheckGetDspVal(c, 2))), "c\"d");
    EXPECT_TRUE(recordsKept(t, 2));
    if (pass == 1) break;
    ASSERT_TRUE(design(
        {"newdb", "t"},
        "tab enter down help dump tab tab tab end bs \", \" 34 \"e\" 34 \")\" tab enter k155 \"g\" enter dump esc\n",
        2));
    EXPECT_TRUE(contains(screens_[0][19], " Verificacion: L (\"v1\", \"v2\":\"dos\", \"a\\\\b\":\"c\\\"d\")"))
        << shot(0);
  }
}

// A default typed already stays when the list key's menu says it is a
// constant.
TEST_F(Designer, AConstantFromTheMenuKeepsTheDefaultTyped) {
  makeTable(1);
  std::string keys =
      "\"t\" enter enter\n"
      "enter down help tab 34 \"xy\" 34 help enter dump\n"  // b's default, then "Constante"
      "tab tab tab enter k155 \"g\" enter dump esc\n";
  ASSERT_TRUE(design({"newdb"}, keys, 2));
  EXPECT_TRUE(contains(screens_[0][18], " Defecto: \"xy\"")) << shot(0);
  int32_t t = updatedTable();
  ASSERT_GT(t, 0);
  s_field const* b = _GetFldPtr(t | 2);
  ASSERT_NE(b->deflt, nullptr);
  EXPECT_STREQ(toCharPtr(b->deflt->getExpr()), "\"xy\"");
}

// A default and the values of a list begun from the list key's menu: the
// cursor is left where the rest of the value is typed.
TEST_F(Designer, ValuesBegunFromTheirMenus) {
  makeTable(2);
  std::string keys =
      "\"t\" enter enter\n"
      "enter down help tab\n"                     // b's default
      "help down enter \"HOME\" tab \"L\" tab\n"  // an environment variable; a list
      "help enter \"v1\" help down enter \"USER\" dump\n"
      "tab enter k155 \"g\" enter dump esc\n";
  ASSERT_TRUE(design({"newdb"}, keys, 2));
  EXPECT_TRUE(contains(screens_[0][18], "Defecto: $HOME")) << shot(0);
  EXPECT_TRUE(contains(screens_[0][19], " Verificacion: L (\"v1\", $USER)")) << shot(0);
  int32_t t = updatedTable();
  ASSERT_GT(t, 0);
  s_field const* b = _GetFldPtr(t | 2);
  ASSERT_NE(b->deflt, nullptr);
  EXPECT_STREQ(toCharPtr(b->deflt->getExpr()), "$HOME");
  ASSERT_NE(b->incheck, nullptr);
  ASSERT_EQ(InCheckNKeyVal(b->incheck), 2);
  EXPECT_STREQ(toCharPtr(toString(*InCheckGetKeyVal(b->incheck, 0))), "v1");
  EXPECT_STREQ(toCharPtr(toString(*InCheckGetKeyVal(b->incheck, 1))), "\1USER");
  EXPECT_TRUE(recordsKept(t, 2));
}

// Table u: a N(5), x C(4), k N(5); t as makeTable makes it.
void addTableU() {
  int32_t s = OpenSchema("newdb", 0x10);
  ASSERT_EQ(s, 0x10000);
  ASSERT_GT(addTable(s, "u", "", {{"a", 0, 5}, {"x", 1, 4}, {"k", 0, 5}}), 0);
  CloseAllSchemas();
}

TEST_F(Designer, ListsOfTablesAndCrossReferences) {
  makeTable(0);
  addTableU();
  // The list key on the table field: the tables; u chosen and loaded. Then
  // the cross references of u.
  std::string keys =
      "help dump down enter enter dump\n"
      "k155 \"r\" dump esc dump esc\n";
  ASSERT_TRUE(design({"newdb"}, keys, 4));
  EXPECT_TRUE(onScreen(screens_[0], "Tablas"));
  EXPECT_TRUE(onScreen(screens_[0], "t        : una tabla"));
  EXPECT_TRUE(onScreen(screens_[0], "u        : "));
  EXPECT_TRUE(contains(screens_[1][2], "Tabla:   u")) << screens_[1][2];
  EXPECT_TRUE(contains(screens_[1][6], " x          C 4")) << screens_[1][6];
  EXPECT_TRUE(onScreen(screens_[2], "    Campo        :  Tabla"));
  EXPECT_TRUE(onScreen(screens_[2], "a               : t"));
  EXPECT_FALSE(onScreen(screens_[3], "a               : t"));
}

// A temporary table (made by code in the designer's process, here a
// preloaded one) is no table of the schema: the list never offers it.
TEST_F(Designer, TheTableListNeverOffersATemporaryTable) {
  makeTable(0);
  ASSERT_TRUE(design({"newdb"}, "help dump esc esc\n", 1, {{"LD_PRELOAD", SCHEMAED_TEMP_TABLE}}));
  EXPECT_TRUE(onScreen(screens_[0], "t        : una tabla")) << shot(0);
  EXPECT_FALSE(onScreen(screens_[0], "tmpwork")) << shot(0);
}

TEST_F(Designer, ListsTakeWholeNamesAndDescribeEverySchema) {
  makeTable(0);
  {
    int32_t s = OpenSchema("newdb", 0x10);
    ASSERT_EQ(s, 0x10000);
    ASSERT_EQ(SetDescrSchema(s, "Ventas"), 0);
    for (char const* name : {"proveedor1", "proveedor2"}) ASSERT_GT(addTable(s, name, "", {{"x", 1, 4}}, false), 0);
    CloseAllSchemas();
    ASSERT_GE(CreateSchema("almacenes", "Deposito"), 0);
    CloseAllSchemas();
  }
  // A table of ten characters chosen from the list is the one loaded; the
  // schema list describes every schema.
  std::string keys =
      "help dump down down enter enter dump\n"
      "up up help dump esc esc\n";
  ASSERT_TRUE(design({"newdb"}, keys, 3));
  EXPECT_TRUE(onScreen(screens_[0], "proveedo : ")) << shot(0);
  EXPECT_TRUE(contains(screens_[1][2], "Tabla:   proveedor2")) << shot(1);
  EXPECT_TRUE(contains(screens_[1][5], " x          C 4")) << shot(1);
  EXPECT_TRUE(onScreen(screens_[2], "newdb    : Ventas")) << shot(2);
  EXPECT_TRUE(onScreen(screens_[2], "almacene : Deposito")) << shot(2);

  // A schema of ten characters chosen from the list is the one opened.
  std::string other = tmp_.file("other");
  tmp_.write("other/.keep", "");
  {
    ScopedEnv dbase("dbase", other);
    ASSERT_GE(CreateSchema("almacenes2", "Central"), 0);
    CloseAllSchemas();
  }
  ASSERT_TRUE(design({}, "tab help enter dump esc esc\n", 1, {{"dbase", other}}));
  EXPECT_TRUE(onScreen(screens_[0], "Esquema: almacenes2")) << shot(0);
  EXPECT_FALSE(onScreen(screens_[0], "Esquema inexistente.")) << shot(0);
}

TEST_F(Designer, AnIndexWhoseKeyComesFromTheFieldList) {
  makeTable(3);
  // A second index "byb" on b, its key chosen from the list of fields.
  std::string keys =
      "\"t\" enter enter enter\n"
      "down down enter down \"byb\" tab \"S\" tab help dump down enter enter\n"
      "k155 \"g\" enter dump esc\n";
  ASSERT_TRUE(design({"newdb"}, keys, 2));
  EXPECT_TRUE(onScreen(screens_[0], "Campos")) << shot(0);
  EXPECT_EQ(messageLine(), "Tabla 't' actualizada.") << shot(1);
  EXPECT_TRUE(contains(last()[15], " byb        S b")) << last()[15];
  int32_t t = openTable();
  ASSERT_GT(t, 0);
  int32_t ix = FindDbIndex(t, "byb");
  ASSERT_GT(ix, 0);
  s_index const* index = _GetIndPtr(ix);
  ASSERT_EQ(index->d.nparts, 1);
  EXPECT_EQ(dbLowByte(index->parts[0].field), 2);
  EXPECT_TRUE(index->d.flags & 1);
  EXPECT_TRUE(recordsKept(t, 3));
}

// The primary-key mark of a field line (its last column).
bool marked(std::vector<std::string> const& screen, size_t row) {
  return row < screen.size() && screen[row].size() > 67 && screen[row][67] == '*';
}

TEST_F(Designer, IndexLinesMarkThePrimaryKeyAndKeepKeyParts) {
  makeTable(2);
  {
    int32_t s = OpenSchema("newdb", 0x10);
    int32_t t = FindDbTable(s, "t");
    int32_t ix = CreateIndex(t, "byb", 0, 0);
    ASSERT_GT(ix, 0);
    // Three characters of b from its third on.
    ASSERT_EQ(AddIndField(ix, t | 2, 0, 2, 3), 0);
    CloseAllSchemas();
  }
  // a marked as the primary key; b added to it; the key part of b with
  // its offset passed through and kept by the update.
  std::string keys =
      "dump tab enter down down enter\n"
      "tab tab end \", b\" enter dump\n"
      "tab tab tab k155 \"g\" enter dump esc\n";
  ASSERT_TRUE(design({"newdb", "t"}, keys, 3));
  EXPECT_TRUE(marked(screens_[0], 5)) << shot(0);
  EXPECT_FALSE(marked(screens_[0], 6)) << shot(0);
  EXPECT_TRUE(contains(screens_[0][15], " byb          b(2, 3)")) << shot(0);
  EXPECT_TRUE(marked(screens_[1], 5)) << shot(1);
  EXPECT_TRUE(marked(screens_[1], 6)) << shot(1);
  int32_t t = updatedTable();
  ASSERT_GT(t, 0);
  s_table const* tp = _GetTabPtr(t);
  EXPECT_EQ(tp->indexes[0].d.nparts, 2);
  int32_t ix = FindDbIndex(t, "byb");
  ASSERT_GT(ix, 0);
  s_index const* index = _GetIndPtr(ix);
  ASSERT_EQ(index->d.nparts, 1);
  EXPECT_EQ(index->parts[0].offset, tp->fields[1].d.offset + 2);
  EXPECT_EQ(index->parts[0].len, 3);
  EXPECT_EQ(TabNRecords(t), 2);
}

TEST_F(Designer, CopiesAttributesOfAFieldOfAnotherTable) {
  makeTable(0);
  addTableU();
  {
    int32_t s = OpenSchema("newdb", 0x10);
    std::unique_ptr<InCheck> check(CreateInList(2, 0));
    for (char const* v : {"x", "y"}) {
      AnyValue value{String(v)}, d{String("")};
      ASSERT_EQ(AddInCheckKeyVal(check.get(), &value), 0);
      ASSERT_EQ(AddInCheckDspVal(check.get(), &d), 0);
    }
    ASSERT_EQ(SetInCheck(FindDbTable(s, "t") | 2, check.get()), 0);
    CloseAllSchemas();
  }
  // A new line b in u takes t.b's definition and its value list.
  std::string keys =
      "\"u\" enter enter enter\n"
      "down down down \"b\" enter dump\n"
      "k155 \"g\" enter dump esc\n";
  ASSERT_TRUE(design({"newdb"}, keys, 2));
  EXPECT_EQ(messageOf(0), "Attributos copiados de tabla 't'.");
  EXPECT_TRUE(contains(screens_[0][8], " b          C 10             11")) << screens_[0][8];
  EXPECT_EQ(messageLine(), "Tabla 'u' actualizada.");
  int32_t u = openTable("newdb", "u");
  ASSERT_GT(u, 0);
  s_field const* b = _GetFldPtr(u | 4);
  ASSERT_NE(b, nullptr);
  EXPECT_STREQ(b->d.name, "b");
  EXPECT_EQ(b->d.len, 10);
  ASSERT_NE(b->incheck, nullptr);
  EXPECT_EQ(InCheckNKeyVal(b->incheck), 2);
}

TEST_F(Designer, ACheckInAnotherTableIsRefusedAndTablesAreDropped) {
  makeTable(3);
  addTableU();
  // u.k looked up in t (its key a), t.b its description: a check the local
  // library does not keep, so the update is refused and u stays as it was.
  std::string keys =
      "\"u\" enter enter enter\n"
      "down down help tab tab tab \"T\" tab \"t:b\" tab enter dump\n"
      "k155 \"g\" dump enter dump esc\n"
      "\"d\"\n";  // the refused changes are still to apply: Descartar
  ASSERT_TRUE(design({"newdb"}, keys, 3));
  EXPECT_TRUE(contains(screens_[0][19], " Verificacion: T t:b")) << screens_[0][19];
  EXPECT_TRUE(onScreen(screens_[1], "Verificacion invalida: t:b")) << shot(1);
  EXPECT_TRUE(onScreen(screens_[1], "Verificacion invalida: la tabla no la guarda")) << shot(1);
  EXPECT_EQ(messageLine(), "No se pudo actualizar la tabla 'u'.");
  int32_t u = openTable("newdb", "u");
  ASSERT_GT(u, 0);
  EXPECT_EQ(_GetFldPtr(u | 3)->incheck, nullptr);
  EXPECT_EQ(FindDbTable(0x10000, "2u"), -1);

  // In exclusive use a table is dropped once the question is answered OK.
  keys =
      "up up enter down enter tab\n"
      "\"u\" enter down down down enter dump enter\n"  // "Borrar", Cancelar
      "up enter down down down enter left enter dump esc\n";
  ASSERT_TRUE(design({"newdb"}, keys, 2));
  EXPECT_TRUE(onScreen(screens_[0], "Elimina definitivamente la tabla?"));
  EXPECT_EQ(messageOf(1), "Tabla 'u' eliminada.");
  int32_t t = openTable();
  ASSERT_GT(t, 0);
  EXPECT_TRUE(recordsKept(t, 3));
  EXPECT_EQ(FindDbTable(0x10000, "u"), -1);
}

// The table-options menu: load, rename, the documentation (not there
// yet) and delete.
TEST_F(Designer, TheTableMenuHasItsFourEntries) {
  makeTable(2);
  std::string keys =
      "\"t\" enter dump\n"      // the menu
      "down down enter dump\n"  // its third entry
      "enter dump esc\n";
  ASSERT_TRUE(design({"newdb"}, keys, 3));
  for (char const* entry : {"Cargar", "Renombrar", "Generar documentacion", "Borrar"})
    EXPECT_TRUE(onScreen(screens_[0], entry)) << entry << "\n" << shot(0);
  EXPECT_TRUE(onScreen(screens_[1], "Not yet implemented.")) << shot(1);
  EXPECT_FALSE(onScreen(screens_[2], "Not yet implemented.")) << shot(2);
  int32_t t = openTable();
  ASSERT_GT(t, 0);
  EXPECT_TRUE(recordsKept(t, 2));
}

// The list key on the check of a field line whose kind is 'T' offers the
// schema's tables, then the chosen table's indexes, then its fields; the
// check is written from what was chosen, the key values begun with the
// names of the index's other key fields.
TEST_F(Designer, AnInTableCheckChosenFromTheLists) {
  makeTable(0);
  addTableU();
  {
    int32_t s = OpenSchema("newdb", 0x10);
    ASSERT_EQ(s, 0x10000);
    int32_t t = FindDbTable(s, "t");
    int32_t ix = CreateIndex(t, "ba", 0, 0);
    ASSERT_GT(ix, 0);
    ASSERT_EQ(AddIndField(ix, t | 2, 0, 0, 0), 0);
    ASSERT_EQ(AddIndField(ix, t | 1, 0, 0, 0), 0);
    CloseAllSchemas();
  }
  // u's field k (N 5): its check, of kind T, from the lists: t by its
  // primary key, description b; then t by ba, description b.
  std::string keys =
      "\"u\" enter enter enter\n"
      "down down help tab tab tab \"T\" tab\n"
      "help dump enter dump enter dump down enter dump\n"
      "help enter down enter dump down enter dump esc\n"
      "\"d\"\n";  // the check chosen is not applied: Descartar
  ASSERT_TRUE(design({"newdb"}, keys, 6));
  EXPECT_TRUE(onScreen(screens_[0], "Tablas")) << shot(0);
  EXPECT_TRUE(onScreen(screens_[0], "t        : una tabla")) << shot(0);
  EXPECT_TRUE(onScreen(screens_[0], "u        : ")) << shot(0);
  EXPECT_TRUE(onScreen(screens_[1], "Indices")) << shot(1);
  EXPECT_TRUE(onScreen(screens_[1], "<Primario>")) << shot(1);
  EXPECT_TRUE(onScreen(screens_[1], "ba")) << shot(1);
  EXPECT_TRUE(onScreen(screens_[2], "Campos")) << shot(2);
  EXPECT_TRUE(contains(screens_[3][19], " Verificacion: T t:b")) << shot(3);
  EXPECT_TRUE(onScreen(screens_[4], "Campos")) << shot(4);
  EXPECT_TRUE(contains(screens_[5][19], " Verificacion: T t by ba (b):b")) << shot(5);
}

TEST_F(Designer, ATableRenamedOrDroppedBesideTheLoadedOneLeavesItInTheField) {
  makeTable(2);
  addTableU();
  // t loaded; u renamed to v, then v dropped: the table field names t, the
  // table the lines show, all along. Then w created: it does not take t's
  // description.
  std::string keys =
      "up up enter down enter tab \"t\" enter enter\n"
      "up end bs \"u\" enter down enter \"v\" enter dump\n"
      "up end bs \"v\" enter down down down enter left enter dump\n"
      "up end bs \"w\" enter enter dump esc\n";
  ASSERT_TRUE(design({"newdb"}, keys, 2));
  EXPECT_EQ(messageOf(0), "Tabla 'u' renombrada a 'v'.");
  EXPECT_TRUE(contains(screens_[0][2], "Tabla:   t ")) << shot(0);
  EXPECT_EQ(messageOf(1), "Tabla 'v' eliminada.");
  EXPECT_TRUE(contains(screens_[1][2], "Tabla:   t ")) << shot(1);
  EXPECT_EQ(rstrip(screens_[2][2]).substr(0, 33), " Tabla:   w          Descripcion:") << shot(2);
  EXPECT_FALSE(contains(screens_[2][2], "una tabla")) << shot(2);
  int32_t t = openTable();
  ASSERT_GT(t, 0);
  EXPECT_EQ(FindDbTable(0x10000, "u"), -1);
  EXPECT_EQ(FindDbTable(0x10000, "v"), -1);
  EXPECT_TRUE(recordsKept(t, 2));
  s_table const* w = _GetTabPtr(FindDbTable(0x10000, "w"));
  ASSERT_NE(w, nullptr);
  EXPECT_STREQ(w->d.descr ? w->d.descr : "", "");
}

TEST_F(Designer, RenamesAFieldInEveryTable) {
  makeTable(4);
  addTableU();
  std::string keys =
      "\"t\" enter enter enter\n"
      "end bs \"c\" enter dump enter dump esc\n";
  ASSERT_TRUE(design({"newdb"}, keys, 2));
  EXPECT_TRUE(onScreen(screens_[0], "El campo existe en otra/s tablas.")) << shot(0);
  EXPECT_TRUE(onScreen(screens_[0], "Desea renombrar en todas sus ocurrencias?"));
  EXPECT_TRUE(onScreen(screens_[0], "Cambiar"));
  EXPECT_EQ(messageOf(1), "Campo 'a' renombrado a 'c'.");
  int32_t t = openTable();
  ASSERT_GT(t, 0);
  EXPECT_GT(FindDbField(t, "c"), 0);
  EXPECT_EQ(FindDbField(t, "a"), -1);
  EXPECT_GT(FindDbField(FindDbTable(0x10000, "u"), "c"), 0);
  EXPECT_EQ(TabNRecords(t), 4);
}

// The list key takes a field line to its attributes only once what was
// typed there passes the checks of leaving it: a name changed is renamed
// first (so an update straight from the attributes keeps the field's
// values), a length that is no number is refused.
TEST_F(Designer, TheListKeyChecksTheFieldLineFirst) {
  makeTable(5);
  std::string keys =
      "tab enter down end bs \"c\" help dump\n"
      "k155 \"g\" enter dump\n"
      "up up up up down down tab tab end bs bs \"x\" help dump\n"
      "end bs \"12\" enter dump esc\n"  // the cursor stayed in the length
      "\"d\"\n";                        // the length typed is still to apply: Descartar
  ASSERT_TRUE(design({"newdb", "t"}, keys, 4));
  EXPECT_EQ(messageOf(0), "Campo 'b' renombrado a 'c'.") << shot(0);
  EXPECT_EQ(messageOf(1), "Tabla 't' actualizada.") << shot(1);
  EXPECT_EQ(messageOf(2), "Largo invalido.") << shot(2);
  EXPECT_TRUE(contains(screens_[3][5], " a          N 12 ")) << shot(3);
  EXPECT_EQ(screens_[3][18].substr(0, 12), " Mascara:   ") << shot(3);
  int32_t t = openTable();
  ASSERT_GT(t, 0);
  EXPECT_EQ(FindDbField(t, "c"), t | 2);
  EXPECT_EQ(FindDbField(t, "b"), -1);
  EXPECT_EQ(_GetFldPtr(t | 2)->d.len, 10);
  EXPECT_EQ(TabNRecords(t), 5);
  EXPECT_EQ(valueOf(t, "3", 2), "v3");
}

TEST_F(Designer, ConsultingChangesNothing) {
  makeTable(2);
  // "Abrir p/consulta": the editing fields are display-only and an update
  // is refused.
  std::string keys =
      "up up enter enter\n"
      "\"t\" enter enter dump\n"
      "k155 \"g\" dump esc\n";
  ASSERT_TRUE(design({"newdb"}, keys, 2));
  EXPECT_TRUE(contains(screens_[0][0], "Consulta")) << screens_[0][0];
  EXPECT_TRUE(contains(screens_[0][5], " a          N 5")) << screens_[0][5];
  EXPECT_EQ(messageOf(1), "Solo en uso exclusivo.");
  int32_t t = openTable();
  ASSERT_GT(t, 0);
  EXPECT_TRUE(recordsKept(t, 2));
}

TEST_F(Designer, TheSchemaDescriptionChangesInExclusiveUseOnly) {
  makeTable(0);
  // Opened without exclusive use, a description typed is refused and
  // shown as it is; in exclusive use it is kept.
  ASSERT_TRUE(design({"newdb"}, "up \"Nueva\" enter dump esc\n", 1));
  EXPECT_EQ(messageLine(), "Solo en uso exclusivo.") << shot(0);
  EXPECT_FALSE(contains(screens_[0][1], "Nueva")) << shot(0);
  CloseAllSchemas();
  ASSERT_EQ(OpenSchema("newdb", 0x10), 0x10000);
  EXPECT_STREQ(_GetSchPtr(0x10000)->d.descr ? _GetSchPtr(0x10000)->d.descr : "", "");

  ASSERT_TRUE(design({"newdb"}, "up up enter down enter \"Nueva\" enter esc\n"));
  CloseAllSchemas();
  ASSERT_EQ(OpenSchema("newdb", 0x10), 0x10000);
  EXPECT_STREQ(_GetSchPtr(0x10000)->d.descr, "Nueva");

  // A description longer than its field survives an update.
  std::string longer = "Una descripcion de mas de treinta caracteres";
  ASSERT_EQ(SetDescrSchema(0x10000, longer.c_str()), 0);
  CloseAllSchemas();
  ASSERT_TRUE(design({"newdb"}, "up up enter down enter tab \"t\" enter enter k155 \"g\" enter dump esc\n"));
  EXPECT_EQ(messageLine(), "Tabla 't' actualizada.") << shot(0);
  CloseAllSchemas();
  ASSERT_EQ(OpenSchema("newdb", 0x10), 0x10000);
  EXPECT_EQ(std::string(_GetSchPtr(0x10000)->d.descr), longer);
}

TEST_F(Designer, ADefaultFromItsMenuAndTheSchemaDropped) {
  makeTable(1);
  // A new date field d whose default, chosen from the list key's menu, is
  // the day's date.
  std::string keys =
      "\"t\" enter enter enter\n"
      "down down \"d\" tab \"D\" tab help\n"  // d's attributes
      "tab help dump down down enter\n"       // the default's menu: TODAY
      "tab tab tab enter\n"
      "k155 \"g\" enter dump esc\n";
  ASSERT_TRUE(design({"newdb"}, keys, 2));
  EXPECT_TRUE(onScreen(screens_[0], "Variable de ambiente")) << shot(0);
  EXPECT_TRUE(onScreen(screens_[0], "TODAY"));
  int32_t t = updatedTable();
  ASSERT_GT(t, 0);
  s_field const* d = _GetFldPtr(t | 3);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->d.type, 2);
  ASSERT_NE(d->deflt, nullptr);
  EXPECT_STREQ(toCharPtr(d->deflt->getExpr()), "today");
  EXPECT_TRUE(recordsKept(t, 1));

  // "Borrar", answered OK: the schema and its directory go.
  ASSERT_TRUE(design({"newdb"}, "up up enter down down down down down down enter dump left enter dump esc\n", 2));
  EXPECT_TRUE(onScreen(screens_[0], "Elimina definitivamente el esquema?"));
  EXPECT_EQ(messageOf(1), "Esquema 'newdb' eliminado.");
  EXPECT_EQ(openTable(), -1);
  struct stat st {};
  EXPECT_NE(stat((db_ + "/newdb").c_str(), &st), 0);
}

TEST_F(Designer, ATableWithMoreFieldsThanTheFormShows) {
  // Twelve fields: the field lines scroll, and every field comes through
  // an update.
  {
    int32_t s = CreateSchema("newdb", "");
    ASSERT_EQ(s, 0x10000);
    std::vector<Col> cols;
    for (int i = 1; i <= 12; ++i) cols.push_back({"f" + std::to_string(i), 0, 5});
    int32_t t = addTable(s, "t", "", cols);
    ASSERT_GT(t, 0);
    for (int32_t r = 1; r <= 5; ++r) {
      for (int i = 1; i <= 12; ++i) SFld(t | i, 0, std::to_string(r * 100 + i).c_str());
      ASSERT_GT(AddRecord(t), 0);
    }
    CloseAllSchemas();
  }
  std::string keys =
      "\"t\" enter enter enter\n"
      "down down down down down down down down down down down dump\n"
      "tab tab end bs \"9\" enter k155 \"g\" enter dump esc\n";
  ASSERT_TRUE(design({"newdb"}, keys, 2));
  // The last eight lines show.
  EXPECT_TRUE(contains(screens_[0][5], " f5 ")) << shot(0);
  EXPECT_TRUE(contains(screens_[0][12], " f12 ")) << shot(0);
  int32_t t = updatedTable();
  ASSERT_GT(t, 0);
  ASSERT_EQ(_GetTabPtr(t)->d.nfields, 12);
  EXPECT_EQ(_GetFldPtr(t | 12)->d.len, 9);
  EXPECT_EQ(TabNRecords(t), 5);
  EXPECT_EQ(valueOf(t, "301", 7), "307");
}

TEST_F(Designer, ASchemaAnotherProcessHolds) {
  makeTable(4);
  // This process holds the schema open while the designer runs: exclusive
  // use is refused, and the schema is then only consulted: an update of
  // its table is refused, with the table as it was.
  int32_t s = OpenSchema("newdb", 0x10);
  ASSERT_EQ(s, 0x10000);
  std::string keys =
      "up up enter down enter dump\n"
      "\"t\" enter enter\n"
      "k155 \"g\" dump esc\n";
  ASSERT_TRUE(design({"newdb"}, keys, 2, {}, true));
  EXPECT_EQ(messageOf(0), "Esquema 'newdb' en uso por otro proceso.");
  EXPECT_TRUE(contains(screens_[0][0], "Consulta")) << shot(0);
  EXPECT_TRUE(contains(screens_[1][0], "Consulta")) << shot(1);
  EXPECT_TRUE(contains(screens_[1][5], " a          N 5")) << shot(1);
  EXPECT_EQ(messageLine(), "Solo en uso exclusivo.") << shot(1);
  int32_t t = openTable();
  ASSERT_GT(t, 0);
  EXPECT_EQ(_GetFldPtr(t | 2)->d.len, 10);
  EXPECT_TRUE(recordsKept(t, 4));
  EXPECT_EQ(FindDbTable(0x10000, "2t"), -1);
}

// Opened from the command line the schema is shared: while another process
// holds it too, an update is said to find the schema in use (nothing is
// built, no temporary table is left), and once it is free the same update
// goes through and gives the schema back.
TEST_F(Designer, AnUpdateMeetingTheSchemaInUseSaysSo) {
  makeTable(2);
  int32_t s = OpenSchema("newdb", 0x10);
  ASSERT_EQ(s, 0x10000);
  ASSERT_TRUE(design({"newdb", "t"}, "k155 \"g\" dump esc\n", 1, {}, true));
  EXPECT_EQ(messageOf(0), "Esquema 'newdb' en uso por otro proceso.") << shot(0);
  int32_t t = openTable();
  ASSERT_GT(t, 0);
  EXPECT_EQ(FindDbTable(0x10000, "2t"), -1);
  EXPECT_TRUE(recordsKept(t, 2));
  CloseAllSchemas();
  ASSERT_TRUE(design({"newdb", "t"}, "k155 \"g\" enter dump esc\n", 1));
  EXPECT_EQ(messageLine(), "Tabla 't' actualizada.") << shot(0);
  // Given back: another process may hold it again.
  EXPECT_EQ(OpenSchema("newdb", 0x10), 0x10000);
  EXPECT_EQ(LockSchema(0x10000, 3), 0);
}

// The schema an update takes alone is given back as soon as the update is
// done, not when the designer ends: with the designer still open on it,
// another process (this one) opens the schema, and takes it alone once the
// designer has left.
TEST_F(Designer, AnUpdateGivesTheSchemaBackAtOnce) {
  if (!Tmux::available()) GTEST_SKIP() << "tmux is not installed";
  makeTable(2);
  Tmux tmux(tmp_);
  std::string program = "dbase='" + db_ + "' '" + binPath("schemaed") + "' newdb t";
  ASSERT_TRUE(tmux.start(paneCommand(tmp_, program)));
  auto waitText = [&](std::string const& text) {
    std::vector<std::string> p = tmux.waitFor([&](std::vector<std::string> const& s) { return has(s, text); });
    EXPECT_TRUE(has(p, text)) << text;
    return has(p, text);
  };
  ASSERT_TRUE(waitText("Registros: 2"));
  tmux.keys("M-g");
  ASSERT_TRUE(waitText("Presione una tecla"));
  tmux.keys("Enter");
  ASSERT_TRUE(waitText("Tabla 't' actualizada."));
  // The designer runs on, holding the schema shared.
  EXPECT_EQ(OpenSchema("newdb", 0x10), 0x10000) << "the designer still holds the schema alone";
  EXPECT_NE(LockSchema(0x10000, 3), 0);
  int32_t t = FindDbTable(0x10000, "t");
  ASSERT_GT(t, 0);
  EXPECT_TRUE(recordsKept(t, 2));
  CloseAllSchemas();
  tmux.keys("Escape");
  EXPECT_EQ(waitForFile(tmp_.file("status")), "0\n");
  EXPECT_EQ(OpenSchema("newdb", 0x10), 0x10000);
  EXPECT_EQ(LockSchema(0x10000, 3), 0);
}

// A table's description changed and applied is the table's, also when the
// designer opens it again; its records stay.
TEST_F(Designer, ATableDescriptionChangedIsKept) {
  for (int32_t records : {0, 3}) {
    SCOPED_TRACE(records);
    CloseAllSchemas();
    std::filesystem::remove_all(db_);
    std::filesystem::create_directories(db_);
    makeTable(records);
    ASSERT_TRUE(design({"newdb", "t"}, "tab \"Nueva \" enter k155 \"g\" enter dump esc\n", 1));
    int32_t t = updatedTable();
    ASSERT_GT(t, 0);
    EXPECT_STREQ(_GetTabPtr(t)->d.descr, "Nueva una tabla");
    EXPECT_TRUE(recordsKept(t, records));
    ASSERT_TRUE(design({"newdb", "t"}, "dump esc\n", 1));
    EXPECT_TRUE(contains(screens_[0][2], "Descripcion: Nueva una tabla")) << shot(0);
  }
}

// ---- the writers --------------------------------------------------------------------

std::string golden(std::string const& name) { return readFile(std::string(SCHEMAED_GOLDEN_DIR) + "/" + name); }

void updateGolden(std::string const& name, std::string const& text) {
  if (!std::getenv("SCHEMAED_UPDATE_GOLDEN")) return;
  FILE* f = std::fopen((std::string(SCHEMAED_GOLDEN_DIR) + "/" + name).c_str(), "w");
  if (!f) return;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

// The "table" lines and the name and type of each field line of a
// source, in lower case: what two sources of one dictionary share.
std::vector<std::string> tablesAndFields(std::string const& source) {
  std::vector<std::string> out;
  for (std::string const& line : splitLines(source)) {
    std::string l;
    for (char c : line) l += char(std::tolower(static_cast<unsigned char>(c)));
    if (l.rfind("table ", 0) == 0) {
      out.push_back(l.substr(0, l.find_first_of(" [", 6)));
    } else if (l.size() > 1 && l[0] == '\t' && l[1] != '\t') {
      size_t tab = l.find('\t', 1);
      size_t end = l.find('\t', tab + 1);
      std::string field = l.substr(1, end == std::string::npos ? std::string::npos : end - 1);
      if (!field.empty() && field.back() == ',') field.pop_back();
      out.push_back(field);
    }
  }
  return out;
}

TEST_F(Designer, WritesASourceDdlcReadsAndADeclaration) {
  makeTable(2);
  {
    int32_t s = OpenSchema("newdb", 0x10);
    ASSERT_EQ(s, 0x10000);
    // An enumeration, which the designer's declaration leaves out.
    ASSERT_EQ(_AddEnumItem(s, "colour", "red", 0), 1);
    int32_t u =
        addTable(s, "u", "otra", {{"x", 0, 8, 2, 1, "importe"}, {"d", 2, 0}, {"h", 3, 0}, {"f", 4, 0}, {"g", 5, 0}});
    ASSERT_GT(u, 0);
    std::unique_ptr<Expr> e(DbExpr(u | 1, "this > 0", nullptr));
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(SetRelCheck(u | 1, e.get()), 0);
    // A check as a field's only attribute: it follows the type after a
    // separator.
    std::unique_ptr<Expr> fe(DbExpr(u | 4, "this > 1", nullptr));
    ASSERT_NE(fe, nullptr);
    ASSERT_EQ(SetRelCheck(u | 4, fe.get()), 0);
    // A table as the designer creates it, not yet updated: only its
    // placeholder field, which the source leaves out with the table.
    ASSERT_GT(addTable(s, "nueva", "", {{"0dummy", 1, 1}}, false), 0);
    CloseAllSchemas();
  }
  // The source, the same again (refused), the declaration.
  std::string keys =
      "up up enter down down down enter dump\n"
      "up enter down down down enter dump\n"
      "up enter down down down down enter dump esc\n";
  ASSERT_TRUE(design({"newdb"}, keys, 3));
  EXPECT_EQ(messages(), (std::vector<std::string>{"Archivo 'newdb.sc' generado.",
                                                  "El archivo 'newdb.sc' ya existe: no se sobrescribe.",
                                                  "Archivo 'newdb.sch' generado."}));
  std::string work = tmp_.file("work");
  std::string source = readFile(work + "/newdb.sc");
  // Made with size 0, the table has no bound, and the source gives none.
  EXPECT_TRUE(contains(source, "\ntable t descr \"una tabla\"\n{\n\ta\tNum(5),\n\tb\tChar(10),\n}\n")) << source;
  EXPECT_TRUE(contains(source, "\tx\tNum(8,2)\tdescr \"importe\"\n\t\t\t\t\tnot null\n\t\t\t\t\tcheck (this > 0),\n"))
      << source;
  EXPECT_TRUE(contains(source, "\tf\tFloat\tcheck (this > 1),\n\tg\tBool,\n")) << source;
  EXPECT_FALSE(contains(source, "nueva")) << source;

  std::string sch = readFile(work + "/newdb.sch");
  updateGolden("newdb.sch", sch);
  EXPECT_EQ(sch, golden("newdb.sch"));
  tmp_.write("work/use.c",
             "#include <stdio.h>\n#include <zeph/SchemaDecl.h>\n#include \"newdb.sch\"\n"
             "int main(void) { printf(\"%x %x %x\\n\", (unsigned)U, (unsigned)U_X, (unsigned)IO_NEWDB_CHKSUM); "
             "return 0; }\n");
  RunResult cc = runProgram(
      {"/bin/sh", "-c",
       "cd '" + work + "' && cc -Wall -Werror -I'" + std::string(ZF_SOURCE_DIR) + "/include' -o use use.c && ./use"},
      "", {}, 120);
  EXPECT_EQ(cc.status, 0) << cc.out << cc.err;
  EXPECT_EQ(cc.out.substr(0, 8), "200 201 ") << cc.out;

  // ddlc reads the source back into a server: the same tables and fields.
  if (geteuid() != 0) GTEST_SKIP() << "the server must be started by root";
  TestServer server("schemaedsrv");
  ASSERT_TRUE(server.start()) << server.log();
  tmp_.write("data/english/.keep", "");
  char const* built = std::getenv("DATADIR");
  std::map<std::string, std::string> env = {{"OMBREL", server.dir().path()},
                                            {"SERVERS", server.name()},
                                            {"DATADIR", tmp_.file("data") + ":" + (built ? built : "")}};
  RunResult d =
      runProgram({"/bin/sh", "-c", "cd '" + work + "' && exec '" + binPath("ddlc") + "' -b -k newdb.sc"}, "", env, 120);
  EXPECT_EQ(d.status, 0) << d.out << d.err;
  tmp_.write("regen/.keep", "");
  RunResult t = runProgram(
      {"/bin/sh", "-c", "cd '" + tmp_.file("regen") + "' && exec '" + binPath("ddlc") + "' -b -tnewdb"}, "", env, 120);
  EXPECT_EQ(t.status, 0) << t.out << t.err;
  std::string regen = readFile(tmp_.file("regen/newdb.sc"));
  EXPECT_EQ(tablesAndFields(regen), tablesAndFields(source)) << regen << "\n----\n" << source;
  EXPECT_EQ(tablesAndFields(source).size(), 9u);
  server.stop();
}

// ---- in a real terminal ----------------------------------------------------------

TEST_F(Designer, InTmuxByKeys) {
  if (!Tmux::available()) GTEST_SKIP() << "tmux is not installed";
  Tmux tmux(tmp_);
  std::string program = "dbase='" + db_ + "' '" + binPath("schemaed") + "' newdb";
  ASSERT_TRUE(tmux.start(paneCommand(tmp_, program)));
  auto waitText = [&](std::string const& text) {
    return tmux.waitFor([&](std::vector<std::string> const& p) { return has(p, text); });
  };
  // Waits for a text that must come.
  auto shown = [&](std::string const& text) {
    std::vector<std::string> p = waitText(text);
    EXPECT_TRUE(has(p, text)) << text;
    return p;
  };
  ASSERT_TRUE(has(waitText("Esquema inexistente."), "Crearlo"));
  tmux.keys("Enter");
  std::vector<std::string> pane = waitText("Exclusivo");
  // The form drawn whole.
  for (char const* text : {" Directorio:", " Esquema: newdb", " Tabla:", " Campo      T Long  Dc N Dim Tamano",
                           " Indice     U Campos de la clave", " Mascara:", " Verificacion:", " Expresion:",
                           " F1 lista   Alt-G aplicar la tabla   Alt-R referencias de la tabla   Esc salir"})
    EXPECT_TRUE(has(pane, text)) << text;
  tmux.keys("t");
  tmux.keys("Enter");
  waitText("Tabla inexistente.");
  tmux.keys("Enter");
  waitText("Tabla 't' creada.");
  // Field by field: the description, then the field lines (the record
  // count only shows).
  for (char const* k : {"Enter", "a",   "Tab", "N",   "Tab", "5",   "Tab", "Tab",   "Tab", "Tab", "Tab", "b",    "Tab",
                        "C",     "Tab", "10",  "Tab", "Tab", "Tab", "Tab", "Enter", "Tab", "Tab", "a",   "Enter"})
    tmux.keys(k);
  pane = waitText(" b          C 10             11");
  EXPECT_TRUE(has(pane, " a          N 5              4"));
  EXPECT_TRUE(has(pane, " <Primario>   a")) << rstrip(pane[14]);
  tmux.keys("M-g");
  waitText("Presione una tecla");
  tmux.keys("Enter");
  waitText("Tabla 't' actualizada.");
  tmux.keys("Escape");
  std::string status = waitForFile(tmp_.file("status"));
  EXPECT_EQ(status, "0\n");
  // The terminal given back as it was, the table on disk.
  std::string after = waitForFile(tmp_.file("after"));
  EXPECT_EQ(readFile(tmp_.file("before")), after);
  int32_t t = openTable();
  ASSERT_GT(t, 0);
  EXPECT_EQ(_GetTabPtr(t)->d.nfields, 2);

  // Then, with t holding 1,000 records: b widened to C(20) and the update;
  // the source twice (the second time refused) and the declaration from
  // the schema's menu.
  for (int32_t i = 1; i <= 1000; ++i) {
    ASSERT_EQ(SFld(t | 1, 0, std::to_string(i).c_str()), 0);
    ASSERT_EQ(SFld(t | 2, 0, ("v" + std::to_string(i)).c_str()), 0);
    ASSERT_GT(AddRecord(t), 0) << i;
  }
  CloseAllSchemas();
  tmux.run({"kill-session", "-t", "t"});
  for (char const* f : {"status", "before", "after"}) std::remove(tmp_.file(f).c_str());
  ASSERT_TRUE(tmux.start(paneCommand(tmp_, program + " t")));
  shown("Registros: 1000");
  for (char const* k : {"Tab", "Tab", "Down", "Tab", "Tab", "End", "BSpace", "BSpace", "2", "0", "Enter"}) tmux.keys(k);
  pane = shown(" b          C 20             21");
  EXPECT_TRUE(has(pane, "Registros: 1000")) << rstrip(pane[3]);
  tmux.keys("M-g");
  shown("Presione una tecla");
  tmux.keys("Enter");
  pane = shown("Tabla 't' actualizada.");
  EXPECT_TRUE(has(pane, "Registros: 1000")) << rstrip(pane[3]);
  // The schema field, its menu: the source, again, the declaration.
  tmux.keys("Down");
  for (char const* done : {"Archivo 'newdb.sc' generado.", "El archivo 'newdb.sc' ya existe: no se sobrescribe."}) {
    tmux.keys("Enter");
    shown("Generar definicion SQL (newdb.sc)");
    for (char const* k : {"Down", "Down", "Down", "Enter"}) tmux.keys(k);
    shown(done);
    tmux.keys("Up");
  }
  tmux.keys("Enter");
  shown("Generar interfaz programacion (newdb.sch)");
  for (char const* k : {"Down", "Down", "Down", "Down", "Enter"}) tmux.keys(k);
  shown("Archivo 'newdb.sch' generado.");
  tmux.keys("Escape");
  EXPECT_EQ(waitForFile(tmp_.file("status")), "0\n");
  EXPECT_EQ(readFile(tmp_.file("before")), waitForFile(tmp_.file("after")));
  t = openTable();
  ASSERT_GT(t, 0);
  EXPECT_EQ(_GetFldPtr(t | 2)->d.len, 20);
  EXPECT_TRUE(recordsKept(t, 1000));
  EXPECT_TRUE(contains(readFile(tmp_.file("newdb.sc")), "\tb\tChar(20),\n"));
  EXPECT_TRUE(contains(readFile(tmp_.file("newdb.sch")), "# define T_B (dbfield) 0x0102\t/* String */\n"));
}

}  // namespace
