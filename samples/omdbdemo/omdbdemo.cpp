// omdbdemo [--keep] [SERVER/SCHEMA]: the server quick start on the database
// interface, and the model of a program built against the installed headers
// and libraries (pkg-config omdb, or find_package(Zephra) and Zephra::omdb).
// On a running server it creates the schema (or opens it when an earlier run
// made it) and a table "item" (a number key "code" with a unique index, a
// text "name", a price with 2 decimals and a creation date "cdate" the server
// fills in; an "item" left by an earlier run is dropped first), adds three
// records in one transaction, reads each back by key and then all of them
// through a cursor, printing every record read on a line beginning
// "record ", and last asks the server to stop, unless --keep is given. Exit
// status 0 when every step worked, 1 after the first failure (named on
// standard error with the error's number and text), 2 for a wrong command
// line.
// The foundation's client connection, for the Stop request to the server,
// and its catalogue lookup for the texts of the interface's error numbers.
#include <zfound/DbConnection.h>
#include <zfound/Format.h>
#include <zfound/MsgHeader.h>
#include <zfound/MsgTable.h>
// After the foundation: the interface's function TimeStamp hides the class.
#include <dbm/DbInterface.h>
#include <zeph/Cursors.h>
#include <zeph/Dict.h>
#include <zeph/Proc.h>
#include <zeph/Records.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Article {
  char const* code;
  char const* name;
  char const* cents;  // the price field holds hundredths
};

constexpr Article kArticles[] = {
    {"1", "pencil", "95"},
    {"2", "notebook", "350"},
    {"3", "eraser", "120"},
};

char const kUsage[] = "usage: omdbdemo [--keep] [SERVER/SCHEMA]   (default demo/shop)\n";

std::string path = "demo/shop";
int32_t fCode, fName, fPrice, fCdate;

// Names the failed step with the interface's error number and its text from
// the library catalogue (key "(number)", the schema's name in its "%s"),
// then ends the program with status 1.
[[noreturn]] void fail(char const* step) {
  int32_t const code = _io_errno_;
  char key[16];
  std::snprintf(key, sizeof key, "(%d)", int(code));
  char text[512];
  zfSnprintf(text, sizeof text, __DbErrmsg(key), path.c_str());
  std::fprintf(stderr, "omdbdemo: %s failed (error number %d: %s)\n", step, int(code), text);
  Stop(1);
  std::exit(1);
}

std::string text(int32_t field) {
  char out[64];
  if (GetFld(field, 0, out, sizeof out) != 0) return "?";
  return out;
}

// A day number (days from 1 January 1984) as year-month-day; "-" for none.
std::string isoDay(std::string const& days) {
  if (days.empty()) return "-";
  using namespace std::chrono;
  year_month_day d{sys_days{year{1984} / January / 1} + std::chrono::days{std::atol(days.c_str())}};
  char out[16];
  std::snprintf(out, sizeof out, "%04d-%02u-%02u", int(d.year()), unsigned(d.month()), unsigned(d.day()));
  return out;
}

// One line for the record in the table's buffer.
void show(char const* how) {
  long cents = std::strtol(text(fPrice).c_str(), nullptr, 10);
  std::printf("record %s: code %s, name %-8s price %ld.%02ld, created %s\n", how, text(fCode).c_str(),
              (text(fName) + ",").c_str(), cents / 100, cents % 100, isoDay(text(fCdate)).c_str());
}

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
    if (SFld(fCode, 0, a.code) != 0 || SFld(fName, 0, a.name) != 0 || SFld(fPrice, 0, a.cents) != 0) fail("SFld");
    AddRecord(table);
  }
  if (!EndTransaction()) fail("EndTransaction");
  std::printf("3 records added in one transaction\n");

  for (Article const& a : kArticles) {
    InitRecord(table);
    SFld(fCode, 0, a.code);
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
