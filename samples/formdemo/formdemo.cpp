// formdemo: the forms run time at work.
//   formdemo FORM  runs the compiled form FORM (a path, ".fmo" added when it
//     has no extension) in window mode until it is accepted (Alt-g) or
//     left (Esc); then, with window mode ended, prints "accepted" or "left"
//     and each field's name and value, one "name=value" line per field; a
//     field of a multi-line field gives one line per row, up to the last
//     row that holds a value.
// Under ZEPH_HEADLESS the keys come from a key script and the screens go to
// ZEPH_SCREEN. Exit status 0; 1 when the form cannot be opened; 2 for a
// wrong command line.
#include <dbm/DbInterface.h>
#include <zeph/FormRun.h>
#include <zeph/Proc.h>
#include <zeph/Wi.h>

#include <cstdio>
#include <cstring>

namespace {

char const kUsage[] = "Usage: formdemo FORM   (a compiled form, run until Alt-g or Esc)\n";

}  // namespace

int main(int argc, char** argv) {
  Start(&argc, &argv);
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-?") == 0) {
      std::fputs(kUsage, stdout);
      Stop(0);
    }
    if (argv[i][0] == '-') {
      std::fprintf(stderr, "formdemo: unknown option %s\n%s", argv[i], kUsage);
      Stop(2);
    }
  }
  if (argc != 2) {
    std::fputs(kUsage, stderr);
    Stop(2);
  }
  int32_t form = FmOpen(argv[1], 2);
  if (form < 0) {
    std::fprintf(stderr, "formdemo: %s\n", FmOpenError());
    Stop(1);
  }
  WiConnect(ProcTty(0, "formdemo 1.0"), "formdemo", 0);
  int32_t result = FmRun(form, nullptr, nullptr, nullptr);
  FmUnDisplay(form);
  WiDisconnect();
  std::printf("%s\n", result == FM_RUN_ACCEPT ? "accepted" : "left");
  for (int32_t i = 0; i < FmFieldCount(form); ++i) {
    int32_t const rows = FmMultiOf(form, i) >= 0 ? FmLines(form, i) : 1;
    int32_t last = 0;
    for (int32_t r = 0; r < rows; ++r)
      if (*FmGetLine(form, i, r) != 0) last = r;
    for (int32_t r = 0; r <= last; ++r) std::printf("%s=%s\n", FmFieldName(form, i), FmGetLine(form, i, r));
  }
  FmClose(form);
  Stop(0);
}
