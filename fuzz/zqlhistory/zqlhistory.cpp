// Fuzz target: the query tool's history files. The input is read as the
// tool reads "cmds.hst" (two histories in their text form, one after the
// other) and "queries.hst" (one history it steps through), and as the
// binary form. A history that was taken is stored again and must read back
// with the same entries; the stepping history is walked to its oldest entry
// and back, and takes a new entry.
#include <winkit/StrHistory.h>
#include <zfound/String.h>

#include "FuzzSupport.h"
#include "HistoryFile.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr long kSize = 20;  // the tool's histories

bool sameEntries(StrHistory const& a, StrHistory const& b) {
  if (a.capacity() != b.capacity() || a.fullslots() != b.fullslots()) return false;
  for (long i = 0; i < a.capacity(); ++i)
    if (!(a.entry(i) == b.entry(i))) return false;
  return true;
}

// Stores `h` as the tool does and reads it back into a new history.
void roundTrip(StrHistory const& h) {
  String const path((zffuzz::init() + "/again.hst").c_str());
  String why;
  if (!storeHistoryFile(path, {&h}, why)) std::abort();
  StrHistory back(kSize);
  if (!loadHistoryFile(path, {&back}) || !sameEntries(h, back)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  zffuzz::init();
  if (size > (size_t(1) << 20)) return 0;
  String const path(zffuzz::writeFile("input.hst", data, size).c_str());
  zffuzz::guarded([&] {
    StrHistory files(kSize), inserts(kSize);
    if (loadHistoryFile(path, {&files, &inserts})) {
      roundTrip(files);
      roundTrip(inserts);
    }
    ExtStrHistory queries(kSize, 5);
    if (loadHistoryFile(path, {&queries})) {
      roundTrip(queries);
      while (!(--queries).isNull()) {}
      while (!(++queries).isNull()) {}
      --queries;
      queries << String("select 1;");
      while (!(--queries).isNull()) {}
    }
    // The binary form of the same bytes.
    StrHistory binary(kSize);
    char const* pos = reinterpret_cast<char const*>(data);
    if (binary.load(pos, pos + size)) {
      std::vector<char> bytes(size_t(binary.storeLength()));
      char* out = bytes.data();
      binary.store(out);
      if (out != bytes.data() + bytes.size()) std::abort();
      StrHistory back(kSize);
      char const* in = bytes.data();
      if (!back.load(in, in + bytes.size()) || !sameEntries(binary, back)) std::abort();
    }
  });
  return 0;
}
