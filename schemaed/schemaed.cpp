// schemaed: the schema designer (see Designer.h). Command line: an
// optional schema name, then an optional table name; -? or --help (never a
// schema's name) shows the usage without taking the terminal, and any other
// word beginning with '-' is refused with it.
#include "Designer.h"

#include <dbm/DbInterface.h>
#include <zeph/Proc.h>
#include <zeph/Wi.h>

#include <cstdio>
#include <cstring>

namespace {

char const kRevision[] = "schemaed $Revision: 1.0 $";

char const kUsage[] =
    "Uso: %s [esquema [tabla]]\n"
    "  esquema  el esquema local que se abre (o se crea) en el primer directorio de $dbase\n"
    "  tabla    la tabla del esquema que se muestra en el formulario\n";

}  // namespace

int main(int argc, char** argv) {
  Start(&argc, &argv);
  char const* slash = std::strrchr(argv[0], '/');
  char const* name = slash ? slash + 1 : argv[0];
  if (argc > 1 && (std::strcmp(argv[1], "-?") == 0 || std::strcmp(argv[1], "--help") == 0)) {
    std::printf(kUsage, name);
    Stop(0);
  }
  // The designer has no options: a word beginning with '-' is a mistyped
  // one, never the name of a schema or a table to create.
  for (int i = 1; i < argc; ++i)
    if (argv[i][0] == '-') {
      std::fprintf(stderr, "%s: opcion desconocida: %s\n", name, argv[i]);
      std::fprintf(stderr, kUsage, name);
      Stop(1);
    }
  WiConnect(ProcTty(0, kRevision), argc > 0 ? argv[0] : "schemaed", 0);
  schemaed::Designer designer;
  int32_t status = designer.run(argc > 1 ? argv[1] : nullptr, argc > 2 ? argv[2] : nullptr);
  WiDisconnect();
  Stop(status);
}
