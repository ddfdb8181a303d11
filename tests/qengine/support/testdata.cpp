// A helper of the engine's tests that compare the two engines: writes the
// differential suite's tables into a local schema (the local library under
// "dbase"), and removes the schema-lock semaphore sets of a directory's
// local schemas, which only the local library can name.
//   qengine_testdata make SCHEMA    exit 0 when the tables are written
//   qengine_testdata sweep DIR
#include "../live/DiffData.h"

#include "SchemaSets.h"

#include <cstring>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: qengine_testdata make SCHEMA | sweep DIR\n");
    return 2;
  }
  if (std::strcmp(argv[1], "sweep") == 0) {
    zftest::SchemaSetSweep sweep(argv[2]);
    return 0;
  }
  if (std::strcmp(argv[1], "make") != 0) return 2;
  zftest::startUpOnce("qenginetestdata");
  sqlite3* mem = nullptr;
  if (sqlite3_open(":memory:", &mem) != SQLITE_OK) return 1;
  int32_t s = CreateSchema(argv[2], "local");
  if (s < 0) {
    std::fprintf(stderr, "the schema %s cannot be made\n", argv[2]);
    sqlite3_close(mem);
    return 1;
  }
  qetest::Data data;
  bool const ok = data.make(s, mem);
  CloseSchema(s);
  sqlite3_close(mem);
  return ok ? 0 : 1;
}
