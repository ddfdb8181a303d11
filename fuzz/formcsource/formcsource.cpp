// Fuzz target: form source text. The input is compiled as formc compiles a
// source (scanner, grammar, final checks; schemas named by `use` are not
// reachable, so opening them fails), with a catalogue "forms" of its own
// that starts empty for every input. A form that compiles has its C header
// written, and its compiled form must load back through the run time's
// loader. Every message goes nowhere.
#include "Clauses.h"
#include "FuzzSupport.h"
#include "Messages.h"
#include "Model.h"

#include <zeph/Forms.h>

#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  std::string const& dir = zffuzz::init();
  if (size > (size_t(1) << 20)) return 0;
  static FILE* nowhere = std::fopen("/dev/null", "w");
  std::remove((dir + "/data/english/forms.msg").c_str());
  std::string fmo = zffuzz::writeFile("input.fmo", "", 0);
  zffuzz::guarded([&] {
    formc::settings() = formc::Settings();
    formc::settings().stream = nowhere;
    formc::formc_set_file("input.fm");
    FILE* out = std::fopen(fmo.c_str(), "wb");
    if (out == nullptr) std::abort();
    formc::startCompile(out, "input", std::string(reinterpret_cast<char const*>(data), size));
    int parsed = formc::parseForm();
    if (parsed == 0) formc::finalChecks();
    bool written = false;
    if (parsed == 0 && !formc::formc_error_state()) {
      formc::writeHeader(nowhere, 1);
      written = formc::writeForm() == 0;
    }
    formc::clearEnums();
    std::fclose(out);
    formc::model().out = nullptr;
    if (!written) return;
    FormFile f;
    std::string why;
    if (!f.load(fmo.c_str(), why)) {
      std::fprintf(stderr, "formcsource: the compiled form does not load: %s\n", why.c_str());
      std::abort();
    }
  });
  return 0;
}
