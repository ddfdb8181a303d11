// -t: the source of an existing schema written again.
//
// Only the opening of the schema is here; writing its source and
// declarations is not part of this program yet, so a schema that opens is
// refused with ER_STORE_SCH rather than reported as written.
#include "Driver.h"

#include "Messages.h"

#include <zfound/String.h>
// After the foundation: the interface's TimeStamp() call hides the class.
#include <dbm/DbInterface.h>

namespace ddlc {

int32_t StoreSchema(std::string const& schema) {
  sql_currfile = catText("msg", "M_DDLC_OPTION");
  sql_currline = 0;
  if (OpenSchema(schema.c_str(), 16) < 0) return RunMsg("ER_SCH_NOTF", schema.c_str());
  return RunMsg("ER_STORE_SCH", schema.c_str());
}

}  // namespace ddlc
