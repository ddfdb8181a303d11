// schemadrive DIR: a schema built, filled, checkpointed, closed and opened
// again on a temporary directory; exits 0 only when the structure reads back
// the same and every record reads back.
//
// Under DIR: the disk layout file, the database directory DIR/db with the
// schema "demo", and the structure listings DIR/before.txt and DIR/after.txt
// (the six catalog tables' contents and each table's structure).
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <blkfile/StorageEnv.h>
#include <svcatalog/CatalogOps.h>
#include <svcatalog/CatalogTables.h>
#include <svcatalog/SvField.h>
#include <svcatalog/SvInCheck.h>
#include <svcatalog/SvTable.h>
#include <zfound/Exception.h>
#include <zfound/Message.h>
#include <zfound/Process.h>

#include "../SchemaFixture.h"

namespace {

// Count of failed checks; main returns 1 when it is nonzero at the end.
int failures = 0;
// Text gathered by capture; listing clears and returns it, and after reopening it holds the
// messages shown in the damaged-schema check.
std::string captured;

// Records a failure and prints it without stopping, so every later check still runs and the final
// count covers them all.
void check(bool ok, std::string const& what) {
  if (ok) return;
  ++failures;
  std::fprintf(stderr, "schemadrive: FAILED: %s\n", what.c_str());
}

// Installed through displayErrorHandler in main, so displayed messages land in captured, one per
// line; a null text adds an empty line.
int capture(int, char const*, char const* text) {
  captured += text != nullptr ? text : "";
  captured += "\n";
  return 0;
}

// Yields an empty string when the last exception's message converts to a null pointer, so it can
// always be concatenated.
std::string lastError() { return toCharPtr(Exception::last().message()) ? toCharPtr(Exception::last().message()) : ""; }

// One column to create; dim is the element count, which is 3 for the array field tags.
struct FieldDef {
  char const* name;
  int32_t type, len, dec, dim;
  TabFldFlags flags;
};

// Creates the table, then its fields numbered from 0 in list order, sets the record length, and
// returns the representation's attachment rather than t; returns null if the table cannot be made.
SvTable* table(SvSchema* s, char const* name, TabFlags flags, std::vector<FieldDef> const& fields) {
  SvTable* t = svcatalog::consTable(nullptr, s, String(name), String("table ") + name, 0, flags, 0);
  check(t != nullptr, std::string("table ") + name + ": " + lastError());
  if (t == nullptr) return nullptr;
  SvTabRep* r = t->tabRep();
  int32_t n = 0;
  for (FieldDef const& f : fields) {
    InCheck* in = nullptr;
    String enumName;
    // Any table with a field named color gets the value list 1, 2, 3 and the enumeration name
    // Colors.
    if (std::string(f.name) == "color") {
      auto* list = new SvInList(false);
      for (int v : {1, 2, 3}) list->addKeyVal(AnyValue(long(v)));
      in = list;
      enumName = String("Colors");
    }
    SvField* made = svcatalog::consField(nullptr, r, n++, String(f.name), String(), nullptr, String(), f.len, f.dec,
                                         f.type, 0, ObjectId(), f.flags, f.dim, in, nullptr, nullptr, enumName);
    check(made != nullptr, std::string("field ") + name + "." + f.name + ": " + lastError());
  }
  // The record length is the offset after the last field minus the record prefix.
  check(t->updateRecLength(nullptr, r->nextOffset() - r->prefixSize()), std::string("record length of ") + name);
  return r->attachment(-1);
}

// Zero-padded, so 7 gives "cust0007"; names stay unique for the byName index.
std::string customerName(int i) {
  char b[16];
  std::snprintf(b, sizeof b, "cust%04d", i);
  return b;
}

// The texts stored for record i, by field name (stamps and computed fields
// excluded).
std::vector<std::pair<std::string, std::string>> values(int i) {
  // For i = 123: credit "123.23", at "03:03:42" (123 % 24, 123 % 60, 1722 % 60), ratio "4", vip
  // "1", ref "<12, 123>", age "33", color "1".
  char credit[32], born[32];
  std::snprintf(credit, sizeof credit, "%d.%02d", i, i % 100);
  // The short stored time keeps every second second.
  std::snprintf(born, sizeof born, "%02d:%02d:%02d", i % 24, i % 60, (i * 14) % 60);
  return {{"name", customerName(i)},
          {"credit", credit},
          {"at", born},
          {"ratio", std::to_string(i % 17)},
          {"vip", i % 2 ? "1" : "0"},
          {"ref", "<12, " + std::to_string(i) + ">"},
          {"age", std::to_string(i % 90)},
          {"color", std::to_string(1 + i % 3)}};
}

// Works on the table's current buffer; element e of an array field sits e element lengths past the
// field offset. Returns false for an unknown field.
bool storeText(SvTable* t, char const* field, std::string const& text, int elem = 0) {
  SvField* f = t->field(String(field));
  if (f == nullptr) return false;
  char* p = t->buffer() + f->tableOffset() + elem * f->ilength(true);
  return f->store(p, String(text.c_str()), true, -1);
}

// Uses the same addressing as storeText; an unknown field gives "<no field>" and a null value
// gives "".
std::string loadText(SvTable* t, char const* field, int elem = 0) {
  SvField* f = t->field(String(field));
  if (f == nullptr) return "<no field>";
  char const* p = t->buffer() + f->tableOffset() + elem * f->ilength(true);
  String s;
  f->load(s, p, true, -1);
  return s.isNull() ? "" : toCharPtr(s);
}

// The dump and structure listings come out as messages, so this relies on capture being installed;
// catalog tables are listed once by the dump, not again per table.
std::string listing(SvSchema* s) {
  captured.clear();
  s->dumpStructureTables(nullptr);
  for (int32_t i = 0; i < s->tablesDim(); ++i)
    if (SvTabRep* t = s->table(i); t != nullptr && !s->isCatalogRep(t)) svcatalog::listStructure(nullptr, t);
  return captured;
}

// Replaces any existing file.
void writeFile(std::string const& path, std::string const& text) { std::ofstream(path, std::ios::binary) << text; }

// Only regular files count.
bool exists(std::string const& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

int main(int argc, char** argv) {
  // Exit code 2 means bad usage or directory; 1 means failed checks.
  if (argc != 2) {
    std::fprintf(stderr, "usage: schemadrive DIR\n");
    return 2;
  }
  std::string const dir = argv[1];
  // The directory may be new; anything else in its place is refused.
  struct stat st;
  // A failed mkdir is accepted only when the path already is a directory.
  if (::mkdir(dir.c_str(), 0777) != 0 && (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
    std::fprintf(stderr, "schemadrive: %s is not a directory that can be made or used\n", dir.c_str());
    return 2;
  }
  svstore::StorageEnv::startUpAsServer();
  MsgHandler const old = displayErrorHandler(capture);
  // Kept so the schema can be opened again by id after everything is closed.
  int32_t id = -1;
  {
    catalogtest::SchemaEnv env(dir);
    SvSchema* s = SvSchema::consSchema(nullptr, String("demo"), String(env.db().c_str()), String("demo schema"), 0);
    check(s != nullptr, "schema demo: " + lastError());
    if (s == nullptr) return 1;
    id = s->id();
    check(
        s->enumCreate(nullptr, String("Colors"), {{String("Red"), 1}, {String("Green"), 2}, {String("Blue"), 3}}) == 0,
        "enumeration Colors");
    using F = SvField;
    // Customers carries a creation stamp; changed and created are virtual stamp fields, so
    // values() leaves them out.
    SvTable* cust = table(s, "Customers", TabFlag::kCreationStamp,
                          {{"name", F::STRING, 20, 0, 1, FldFlag::kNotNull},
                           {"credit", F::NUM, 10, 2, 1, 0},
                           {"born", F::DATE, 0, 0, 1, 0},
                           {"at", F::TIME, 0, 0, 1, 0},
                           {"ratio", F::FLOAT, 0, 0, 1, 0},
                           {"vip", F::BOOL, 0, 0, 1, 0},
                           {"ref", F::OBJECT, 0, 0, 1, 0},
                           {"vso", F::VSO, 0, 0, 1, 0},
                           {"age", F::INT, 0, 0, 1, 0},
                           {"tags", F::INT, 0, 0, 3, 0},
                           {"color", F::INT, 0, 0, 1, 0},
                           {"changed", F::TIME, 0, 0, 1, FldFlag::kVirtual | FldFlag::kMStamp},
                           {"created", F::DATE, 0, 0, 1, FldFlag::kVirtual | FldFlag::kCStamp}});
    SvTable* one = table(s, "Customer", 0, {{"code", F::INT, 0, 0, 1, 0}, {"text", F::STRING, 30, 0, 1, 0}});
    SvTable* orders = table(s, "2Orders", 0, {{"amount", F::NUM, 12, 4, 1, 0}, {"day", F::DATE, 0, 0, 1, 0}});
    SvTable* a = table(s, "A", 0, {{"x", F::STRING, 4, 0, 2, 0}});
    check(one && orders && a, "tables Customer, 2Orders, A");
    // Only Customers is needed past this point; the other tables only show up in listings and
    // files.
    if (cust == nullptr) return 1;
    SvTabRep* r = cust->tabRep();
    // byName is unique with a 20-byte key; byAge allows duplicates since i % 90 repeats each age
    // about eleven times in 1000 records.
    SvIndRep* byName = svcatalog::consIndex(nullptr, r, 0, String("byName"), 20, 1, 0);
    SvIndRep* byAge = svcatalog::consIndex(nullptr, r, 1, String("byAge"), 4, 1, IndFlag::kDup);
    check(byName && byAge, "indexes: " + lastError());
    if (byName == nullptr || byAge == nullptr) return 1;
    check(svcatalog::consIndField(nullptr, byName, 0, r->field(String("name")), 0, -1, 20) != nullptr, "part name");
    check(svcatalog::consIndField(nullptr, byAge, 0, r->field(String("age")), 0, -1, 4) != nullptr, "part age");
    // Table and schema privileges are set so they appear in the catalog listings compared after
    // reopening.
    Privilege p;
    p.add(5, 1, 8);
    p.add(3, 0, 9);
    check(svcatalog::updateTablePrivg(nullptr, r, p), "privileges");
    Privilege sp;
    sp.add(5, 1, 1);
    check(s->updatePrivg(nullptr, sp), "schema privileges");
    // Each record starts from a fresh buffer; writing ok as "... && ok" makes every store run even
    // after one fails. born is the same date for all records.
    for (int i = 0; i < 1000; ++i) {
      cust->initRecord(cust->buffer());
      bool ok = true;
      for (auto const& [f, v] : values(i)) ok = storeText(cust, f.c_str(), v) && ok;
      for (int e = 0; e < 3; ++e) ok = storeText(cust, "tags", std::to_string(i + e), e) && ok;
      ok = storeText(cust, "born", "15/03/1999") && ok;
      check(ok, "record " + std::to_string(i) + " values: " + lastError());
      check(cust->addCurrRecord(nullptr, true, true, -1, nullptr, 0) > 0,
            "record " + std::to_string(i) + " added: " + lastError());
    }
    // Taken before closing so it can be compared with the listing of the reopened schema.
    std::string const before = listing(s);
    writeFile(dir + "/before.txt", before);
    // Checkpoint first, so that what reopening reads is on disk before everything is closed.
    catalogtest::SchemaEnv::checkpoint();
    catalogtest::SchemaEnv::closeAll();

    env.addLayout(String("demo"));
    // Cleared so the damaged check reports only messages from reopening.
    captured.clear();
    s = new SvSchema(nullptr, String("demo"), id);
    check(!s->damaged(), "schema read back whole: " + captured);
    check(s->verify(true), "every table and index verifies");
    std::string const after = listing(s);
    writeFile(dir + "/after.txt", after);
    // Listings must match byte for byte, catalog contents included.
    check(before == after, "before.txt and after.txt differ");
    SvTabRep* rr = s->findTabRep(String("Customers"));
    SvTable* t = rr != nullptr ? rr->attachment(-1) : nullptr;
    check(t != nullptr, "Customers read back");
    int readBack = 0;
    // Each record is looked up by putting its name in a fresh buffer; a failed read skips the
    // record, leaving it uncounted.
    for (int i = 0; t != nullptr && i < 1000; ++i) {
      t->initRecord(t->buffer());
      storeText(t, "name", customerName(i));
      if (t->readThis(nullptr) <= 0) continue;
      // born is only required to be non-empty, since its read-back text is not compared with the
      // stored text.
      bool same = !loadText(t, "born").empty();
      for (auto const& [f, v] : values(i)) {
        std::string const got = loadText(t, f.c_str());
        // Numbers come back with every declared decimal.
        bool const ok = f == "credit" || f == "ratio" ? !got.empty() && std::stod(got) == std::stod(v) : got == v;
        // i - readBack counts earlier records that did not read back, so details are printed only
        // until three have failed.
        if (!ok && i - readBack < 3) check(false, "record " + std::to_string(i) + " " + f + " = '" + got + "'");
        same = same && ok;
      }
      for (int e = 0; e < 3; ++e) same = same && loadText(t, "tags", e) == std::to_string(i + e);
      readBack += same;
      if (!same && i - readBack < 3) check(false, "record " + std::to_string(i) + " reads back different");
    }
    check(readBack == 1000, "records read back: " + std::to_string(readBack) + " of 1000");
    std::string const d = env.db() + "/demo/";
    // Catalog tables with their index files, then one file per user table; only Customers, with
    // two indexes, has index files.
    for (char const* f :
         {"$class.tab",   "$class.i00",   "$member.tab",  "$member.i00",  "$member.i01",  "$mindex.tab",
          "$mindex.i00",  "$mindex.i01",  "$mimembr.tab", "$mimembr.i00", "$mimembr.i01", "$privg.tab",
          "$privg.i00",   "$privg.i01",   "$integr.tab",  "$integr.i00",  "$integr.i01",  "_custome.tab",
          "_custome.i00", "_custome.i01", "_custom1.tab", "_orders.tab",  "_a.tab"})
      check(exists(d + f), std::string("file ") + f);
    // Closed again before env goes out of scope.
    catalogtest::SchemaEnv::closeAll();
  }
  // Restores the handler replaced at start-up.
  displayErrorHandler(old);
  if (failures != 0) {
    std::fprintf(stderr, "schemadrive: %d failures\n", failures);
    return 1;
  }
  std::fprintf(stderr, "schemadrive: all checks passed\n");
  return 0;
}
