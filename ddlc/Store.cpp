// -t: the source of an existing schema written again, then its
// declarations in the languages asked for.
#include "Driver.h"

#include "Messages.h"
#include "Run.h"
#include "SchemaWriters.h"

#include <zfound/String.h>
// After the foundation: the interface's TimeStamp() call hides the class.
#include <dbm/DbInterface.h>
#include <zeph/Proc.h>

namespace ddlc {

int32_t StoreSchema(std::string const& schema, std::vector<std::string> const& languages) {
  sql_currfile = catText("msg", "M_DDLC_OPTION");
  sql_currline = 0;
  int32_t s = OpenSchema(schema.c_str(), 16);
  if (s < 0) return RunMsg("ER_SCH_NOTF", schema.c_str());
  DdlcReport report;
  if (schemaw::writeSchemaSource(s, report) != 0) {
    // An existing file is reported already.
    if (_io_errno_ == 7) return -1;
    if (_io_errno_ == 5) return RunMsg("ER_STORE_OPEN", schema.c_str());
    return RunMsg("ER_STORE_SCH", schema.c_str());
  }
  if (languages.empty()) return 0;
  schemaw::HeaderOptions options;
  options.cobolSchSpecif = settings().cobolSchSpecif;
  if (schemaw::_WrSchHeader(s, languages, report, options) != 0) {
    if (_io_errno_ == 5) return RunMsg("ER_STORE_OPEN", schema.c_str());
    return RunMsg("ER_STORE_SCH", schema.c_str());
  }
  return 0;
}

}  // namespace ddlc
