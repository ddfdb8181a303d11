// The writers of an open schema's declarations (C ".sch", C++ ".hxx",
// COBOL ".cpy") and of its source text (".sc"), shared by the schema
// compiler and the schema designer. The two differ only where
// WriterVariant says; each reports its problems its own way through a
// WriterReport.
//
// The writers read the dictionary as the database library loaded it: a
// table the server-client library has not described yet is described by
// _GetTabPtr, and nothing else of the library is called, so the same code
// runs under either library (the local one refuses _AttachTable).
//
// Identifiers written into the declarations: table = slot << 8 (slots from
// 1, empty ones keep their numbers), field = table | (position + 1), index
// = table | index number (from 0).
//
// Files are written whole or not at all: a declaration replaces its file
// only once it is complete, and a source is put in place only when no
// file of its name exists (that one is left as it is).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace schemaw {

enum class WriterVariant {
  Compiler,  // the schema compiler (ddlc)
  Designer,  // the schema designer: its own C and source forms
};

// Where a writer's problems go: a key of the compiler's catalogue "ddlc"
// (the designer maps the keys to its own reports) and the texts it fills in.
class WriterReport {
public:
  enum Kind {
    SourceError,  // a wrong request (a language that is not written)
    RunError,     // the file cannot be written (the source exists already)
    Warning,      // written without what cannot be expressed
  };
  virtual ~WriterReport() = default;
  virtual void report(Kind kind, char const* key, std::vector<std::string> const& args) = 0;
};

struct HeaderOptions {
  WriterVariant variant = WriterVariant::Compiler;
  // The COBOL declaration gets an outer item named after the schema (-c2).
  bool cobolSchSpecif = false;
  // Directory of the files ("" the current one).
  std::string directory;
};

// Writes the declarations of schema handle `schema` for each word of
// `languages` ("c", "c++", "cobol" in any case), each announced (by the
// compiler's variant) with "Language <WORD>" on the standard output, into "<schema>.sch", ".hxx"
// and ".cpy" (the schema name cut to 10 characters). 0, or -1 with
// _io_errno_ 17 (the schema is not open with its dictionary), 5 (a file
// could not be written) or 0 after the report E_NONSUP_LANG (a word that
// is no language; what came before it is written).
int32_t _WrSchHeader(int32_t schema, std::vector<std::string> const& languages, WriterReport& report,
                     HeaderOptions const& options = HeaderOptions());

// The texts themselves, for the writer above and the tests: the C, C++
// and COBOL declarations of `schema`.
std::string cDeclaration(int32_t schema, WriterVariant variant);
std::string cppDeclaration(int32_t schema);
std::string cobolDeclaration(int32_t schema, bool cobolSchSpecif, WriterReport& report);

// Writes the source of schema handle `schema` into "<schema>.sc" in
// `directory` ("" the current one), stamped with today's date and time. 0,
// or -1 with _io_errno_ 7 after the report ER_STORE_FILE (the file exists:
// it is left as it is), 5 (it could not be written) or 17 (the schema is
// not open with its dictionary).
int32_t writeSchemaSource(int32_t schema, WriterReport& report, WriterVariant variant = WriterVariant::Compiler,
                          std::string const& directory = std::string());

// The source text itself, its first line (the stamp) included.
std::string schemaSource(int32_t schema, WriterVariant variant, WriterReport& report);

// The COBOL word for a dictionary name: upper case, '_' as '-', and a
// reserved word of COBOL given the suffix "-ITEM".
std::string cobolName(char const* name);
// True for a reserved word of COBOL (compared in upper case).
bool cobolReserved(std::string const& word);

}  // namespace schemaw
