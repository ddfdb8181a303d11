// schemaed: the schema designer (see Designer.h). Command line: an
// optional schema name, then an optional table name.
#include "Designer.h"

#include <dbm/DbInterface.h>
#include <zeph/Proc.h>
#include <zeph/Wi.h>

namespace {

char const kRevision[] = "schemaed $Revision: 1.0 $";

}  // namespace

int main(int argc, char** argv) {
  Start(&argc, &argv);
  WiConnect(ProcTty(0, kRevision), argc > 0 ? argv[0] : "schemaed", 0);
  schemaed::Designer designer;
  int32_t status = designer.run(argc > 1 ? argv[1] : nullptr, argc > 2 ? argv[2] : nullptr);
  WiDisconnect();
  Stop(status);
}
