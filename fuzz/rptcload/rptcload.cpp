// Fuzz target: compiled report files. The input is read by the report
// model's loader; a report that loads is stored again, and that form must
// load to the same bytes and an equal model.
#include "FuzzSupport.h"

#include <zeph/Report.h>

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  zffuzz::init();
  if (size > (1 << 20)) return 0;
  zffuzz::guarded([&] {
    std::string why;
    std::unique_ptr<ReportRep> r = ReportRep::load(data, size, why);
    if (!r) return;
    std::string once = r->storeBytes();
    std::unique_ptr<ReportRep> again = ReportRep::load(once.data(), once.size(), why);
    if (!again || again->storeBytes() != once || !r->equals(*again)) std::abort();
  });
  return 0;
}
