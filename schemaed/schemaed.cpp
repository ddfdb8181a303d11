// schemaed: the schema designer (see Designer.h). Command line: an
// optional schema name, then an optional table name; -? or --help (never a
// schema's name) shows the usage without taking the terminal.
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
  if (argc > 1 && (std::strcmp(argv[1], "-?") == 0 || std::strcmp(argv[1], "--help") == 0)) {
    char const* slash = std::strrchr(argv[0], '/');
    std::printf(kUsage, slash ? slash + 1 : argv[0]);
    Stop(0);
  }
  WiConnect(ProcTty(0, kRevision), argc > 0 ? argv[0] : "schemaed", 0);
  schemaed::Designer designer;
  int32_t status = designer.run(argc > 1 ? argv[1] : nullptr, argc > 2 ? argv[2] : nullptr);
  WiDisconnect();
  Stop(status);
}
