// Fuzz target: report source text. The input is compiled as rptc compiles
// a source (scanner, grammar, final check; schemas named by USE are not
// reachable, so opening them fails); a report that compiles is stored, and
// the stored form must load back into an equal model. Every message goes
// nowhere.
#include "Compiler.h"
#include "FuzzSupport.h"
#include "Header.h"
#include "Messages.h"

#include <zeph/Report.h>

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  zffuzz::init();
  if (size > (size_t(1) << 20)) return 0;
  zffuzz::guarded([&] {
    rptc::sink = [](std::string const&) {};
    rptc::settings() = rptc::Settings();
    rptc::settings().warnings = true;
    rptc::settings().undeclared = size % 2 == 1;
    rptc::currentSource = "input.rp";
    rptc::CompileResult r = rptc::compileReport("input", std::string(reinterpret_cast<char const*>(data), size));
    rptc::headerLines(*r.report);
    if (!r.ok) return;
    std::string bytes = r.report->storeBytes();
    std::string why;
    std::unique_ptr<ReportRep> back = ReportRep::load(bytes.data(), bytes.size(), why);
    if (!back || !r.report->equals(*back)) std::abort();
  });
  return 0;
}
