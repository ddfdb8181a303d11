// omdbdemo [--keep] [SERVER/SCHEMA]: the server quick start on the database
// interface, and the model of a program built against the installed headers
// and libraries (pkg-config omdb, or find_package(Zephra) and Zephra::omdb).
// On a running server it creates the schema (or opens it when an earlier run
// made it) and a table "item" (a number key "code" with a unique index, a
// text "name", a price with 2 decimals and a creation date "cdate" the server
// fills in; an "item" left by an earlier run is dropped first), adds three
// records in one transaction, reads each back by key and then all of them
// through a cursor, printing every record read on a line beginning
// "record ", shows two refusals with their reasons on lines beginning
// "refused: " (a price given to SFld in its display form, a record without
// its code), and last asks the server to stop, unless --keep is given.
// Values go in and come out in their display forms (SDspFld, GetDspFld:
// "0.95" for a price of 2 decimals, "2026-12-14" for a date). Exit status
// 0 when every step worked, 1 after the first failure (named on standard
// error with the error's number and reason), 2 for a wrong command line.
// The foundation's client connection, for the Stop request to the server.
#include <zfound/DbConnection.h>
#include <zfound/MsgHeader.h>
// After the foundation: the interface's function TimeStamp hides the class.
#include <dbm/DbInterface.h>
#include <zeph/Cursors.h>
#include <zeph/Dict.h>
#include <zeph/Proc.h>
#include <zeph/Records.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Article {
  char const* code;
  char const* name;
  char const* price;  // as SDspFld takes it
};

constexpr Article kArticles[] = {
    {"1", "pencil", "0.95"},
    {"2", "notebook", "3.50"},
    {"3", "eraser", "1.20"},
};

char const kUsage[] = "usage: omdbdemo [--keep] [SERVER/SCHEMA]   (default demo/shop)\n";

std::string path = "demo/shop";
int32_t fCode, fName, fPrice, fCdate;

// Names the failed step with the interface's error number and its reason
// (DbErrorReason: the reason the call left, or the library catalogue's
// text of the number with the schema's path), then ends the program with
// status 1.
[[noreturn]] void fail(char const* step) {
  std::fprintf(stderr, "omdbdemo: %s failed (error number %d: %s)\n", step, int(_io_errno_),
               DbErrorReason(path.c_str()));
  Stop(1);
  std::exit(1);
}

// A field's value in its display form: "0.95", "2026-12-11".
std::string shown(int32_t field) {
  char out[64];
  if (GetDspFld(field, 0, out, sizeof out) != 0) return "?";
  return out[0] ? out : "-";
}

// One line for the record in the table's buffer.
void show(char const* how) {
  std::printf("record %s: code %s, name %-8s price %s, created %s\n", how, shown(fCode).c_str(),
              (shown(fName) + ",").c_str(), shown(fPrice).c_str(), shown(fCdate).c_str());
}

// A refused record is told to this handler as well; the program says why
// itself, from DbErrorText.
void quietHandler(int32_t, char const*, char const*) {}

// The schema of the earlier run opened for design changes, or a new one.
int32_t openOrCreateSchema() {
  int32_t schema = OpenSchema(path.c_str(), 0x10);
  if (schema >= 0) {
    std::printf("schema %s opened (handle 0x%lx)\n", path.c_str(), long(schema));
    return schema;
  }
  schema = CreateSchema(path.c_str(), "quick start");
  if (schema < 0) fail("CreateSchema");
  std::printf("schema %s created (handle 0x%lx)\n", path.c_str(), long(schema));
  return schema;
}

// Asks the server of `path` ("server/schema") to stop, as its only client.
bool stopServer() {
  std::string server = path.substr(0, path.find('/'));
  DbConnection* c = DbConnection::findServer(String(server.c_str()), true, ConnMode(abortOnInit | reportErrors));
  if (c == nullptr) return false;
  (*c)(DbConnection::kServerObject, DBM_STOP) << int32_t(0);
  int32_t r = c->execute();
  // The server removed this client with its answer: nothing more is sent.
  c->setInvalid();
  DbConnection::dispose(c);
  return r == 0;
}

}  // namespace

int main(int argc, char** argv) {
  Start(&argc, &argv);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  bool keep = false;
  int operands = 0;
  for (int i = 1; i < argc; ++i) {
    std::string const a = argv[i];
    if (a == "--help" || a == "-h" || a == "-?") {
      std::fputs(kUsage, stdout);
      std::fputs("  --keep  leave the server running at the end (default: ask it to stop)\n", stdout);
      Stop(0);
    } else if (a == "--keep" || a == "-k") {
      keep = true;
    } else if (a.size() > 1 && a[0] == '-') {
      std::fprintf(stderr, "omdbdemo: unknown option %s\n%s", a.c_str(), kUsage);
      Stop(2);
    } else if (++operands > 1) {
      std::fprintf(stderr, "omdbdemo: one SERVER/SCHEMA at most\n%s", kUsage);
      Stop(2);
    } else {
      path = a;
    }
  }

  int32_t schema = openOrCreateSchema();
  int32_t old = FindDbTable(schema, "item");
  if (old >= 0) {
    if (DropTable(old) != 0) fail("DropTable");
    std::printf("table item of an earlier run dropped\n");
  }
  int32_t table = CreateTable(schema, "item", "articles", 0, 0, 4);
  if (table < 0) fail("CreateTable");
  fCode = AddTabField(table, "code", "article number", 0, 0, 0, 6, 0, 1, nullptr, nullptr);
  fName = AddTabField(table, "name", "name", 0, 1, 0, 20, 0, 0, nullptr, nullptr);
  fPrice = AddTabField(table, "price", "price", 0, 0, 0, 8, 2, 0, nullptr, nullptr);
  // The last declared field sends the table to the server.
  fCdate = AddTabField(table, "cdate", "created on", 0, 2, 0, 0, 0, 0, nullptr, nullptr);
  if (fCode < 0 || fName < 0 || fPrice < 0 || fCdate < 0) fail("AddTabField");
  int32_t index = CreateIndex(table, "bycode", 1, 0);
  if (index < 0 || AddIndField(index, fCode, 0, 0, 0) < 0 || CompleteIndex(index) < 0) fail("CreateIndex");
  std::printf("table item created: code, name, price, cdate; unique index bycode\n");

  BeginTransaction();
  for (Article const& a : kArticles) {
    InitRecord(table);
    if (SDspFld(fCode, 0, a.code) != 0 || SDspFld(fName, 0, a.name) != 0 || SDspFld(fPrice, 0, a.price) != 0)
      fail("SDspFld");
    AddRecord(table);
  }
  if (!EndTransaction()) fail("EndTransaction");
  std::printf("3 records added in one transaction\n");

  // SFld takes the record buffer's own form (hundredths for this price):
  // the display form is refused, and DbErrorText says why.
  InitRecord(table);
  if (SFld(fPrice, 0, "0.95") == 0) fail("the refusal of SFld");
  std::printf("refused: %s\n", DbErrorText());
  // A record the table's checks refuse (code may not be null) is not
  // written: AddRecord gives -1.
  SetDbHandler(quietHandler);
  InitRecord(table);
  SDspFld(fName, 0, "ruler");
  if (AddRecord(table) >= 0) fail("the refusal of AddRecord");
  std::printf("refused: %s\n", DbErrorText());
  SetDbHandler(nullptr);

  for (Article const& a : kArticles) {
    InitRecord(table);
    SDspFld(fCode, 0, a.code);
    if (GetRecord(table, 1, 0, 0) < 0) fail("GetRecord");
    show("by key");
  }

  int32_t cursor = CreateCursor(index, 0);
  if (cursor < 0) fail("CreateCursor");
  int32_t n = 0;
  while (FetchCursor(cursor) >= 0) {
    show("by cursor");
    ++n;
  }
  DeleteCursor(cursor);
  if (n != 3) fail("FetchCursor");

  CloseSchema(schema);
  if (keep) {
    std::printf("the server keeps running\n");
  } else {
    if (!stopServer()) fail("Stop");
    std::printf("asked the server to stop\n");
  }
  Stop(0);
}
