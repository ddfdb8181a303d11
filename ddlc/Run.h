// Two-phase execution of a parsed batch against the database interface.
//
// Phase 1 creates or changes schemas, enumerations, tables and indexes;
// phase 2, when every table exists, adds what refers to other objects
// (checks, enumeration types, object references) and privileges, and ends
// the schema's transaction. Execution state across a run: the phase, and
// `CurrTable`: -1 while a new schema is made, 0 after an existing one was
// opened for change, then counted up by each table statement (the tables
// of a changed schema must come in the schema's own order).
//
// A refusal is reported (RunMsg) and ends the run; the transaction of the
// refused run is rolled back at once, so the server holds nothing of it.
#pragma once

#include "Nodes.h"
#include "SchemaWriters.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ddlc {

// Index and data cache sizes handed to the interface.
inline constexpr int32_t opcache = 256;
inline constexpr int32_t opdcache = 32;

// Runs `program` in both phases: the run's result (0 success, negative
// when a statement refused; a failure is never replaced by a later
// success).
int32_t run(Node const* program);

// The declarations of `schema` in the file's header languages, written
// after phase 2 of a schema statement and after a source regeneration: 0,
// or -1 with _io_errno_ set (5: a file could not be written).
int32_t writeSchemaHeaders(int32_t schema);

// The writers' problems on the compiler's channels: a wrong language as a
// source error, a file that exists as a run error, the rest as warnings.
class DdlcReport : public schemaw::WriterReport {
public:
  void report(Kind kind, char const* key, std::vector<std::string> const& args) override;
};

// Prints the argument list of a statement (debug levels 2 and 4).
void printArgs(Node const* args, int depth);

}  // namespace ddlc
