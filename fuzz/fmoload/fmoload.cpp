// Fuzz target: compiled form files. The input is read by the forms run
// time's loader from a file; a form that loads has every pool string,
// subform entry and stored expression its records refer to read back, all
// within what was loaded, and is opened as the run time opens a form to
// run it (its fields' lines, multi-line fields and messages), drawn on a
// headless screen and run with a few keys.
#include "FuzzSupport.h"

#include <zeph/FormRun.h>
#include <zeph/Forms.h>
#include <zeph/WiTest.h>
#include <zfound/Expr.h>

#include <cstdlib>
#include <string>

namespace {

// A headless session of 24 x 80 once per process.
void headless() {
  static bool done = false;
  if (done) return;
  done = true;
  std::string keys = zffuzz::writeFile("keys", "", 0);
  ::setenv("ZEPH_HEADLESS", keys.c_str(), 1);
  ::setenv("ZEPH_SIZE", "24x80", 1);
  ::unsetenv("ZEPH_SCREEN");
  WiConnect(nullptr, nullptr, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  zffuzz::init();
  if (size > (1 << 20)) return 0;
  zffuzz::guarded([&] {
    std::string path = zffuzz::writeFile("input.fmo", data, size);
    int32_t form = FmOpen(path.c_str(), 2);
    if (form >= 0) {
      for (int32_t i = 0; i < FmFieldCount(form); ++i) {
        FmLines(form, i);
        FmMultiOf(form, i);
        FmSetLine(form, i, FmLines(form, i) - 1, "value");
        FmGet(form, i);
        FmMessageText(form, i);
      }
      headless();
      FmDisplay(form);
      FmErrorNo(form, 0, {"x"});
      // Through the fields, down the lines of a multi-line field and back;
      // the run ends at Esc (or when no field can be entered).
      WiTestKeys("\"ab\" tab tab down down down up enter tab tab tab esc");
      FmRun(form, nullptr, nullptr, nullptr);
      FmClose(form);
    }
    FormFile f;
    std::string error;
    if (!f.load(path.c_str(), error)) return;
    for (int32_t off : {f.header.label, f.header.msgs, f.header.msgtables, f.header.schema}) f.poolString(off);
    for (FmFieldDict const& d : f.fields) {
      for (int32_t off : {d.dbTable, d.dbName, d.name, d.mask[0], d.mask[1], d.mask[2], d.refFirst, d.refLast,
                          d.callbacks[0], d.callbacks[1], d.callbacks[2], d.callbacks[3]})
        f.poolString(off);
      for (int32_t off :
           {d.deflt, d.is, d.check, d.help, d.error, d.descr, d.displayWhen, d.skipWhen, d.beforeWhen, d.afterWhen}) {
        if (off < 0) continue;
        Expr e;
        e.load(f.pool.data() + off, int32_t(f.pool.size()) - off);
      }
      std::string name;
      int32_t nargs = 0;
      for (int32_t k = 0; k < d.rows && d.type == FormRep::kSubform; ++k)
        FmFieldRep::subformInfo(f.pool.data(), f.pool.size(), d.subforms, k, name, nargs);
    }
  });
  return 0;
}
