// The compiler's message routines: the source problems of one file as one
// line each ("name", line n, (KEY): text) on the message stream, the
// settings of the command line and the per-file state they report from.
//
// Texts come from the catalogue "formc": errors from section "err",
// warnings from "warn"; each table is opened once, and looked-up texts live
// in a ring of 10. Catalogue texts are formats filled from counted argument
// lists, so a text whose conversions do not match prints nothing in their
// place.
//
// A file's errors are bounded: the kMaxErrors-th is followed by the line of
// "E_TOO_MANY_ERRORS" and the abort flag, which silences the rest of the
// file's messages and ends its scan (the file fails).
#pragma once

#include <zfound/Format.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace formc {

struct Settings {
  bool banner = true;
  bool warnings = true;
  FILE* stream = stderr;   // -t: standard output
  int32_t langBits = 0;    // -h: 1
  bool javaFlag = false;   // -f
  std::string pkg, super;  // -p, -s
  std::string progName = "formc";
};
Settings& settings();

// The errors of one file that are shown; the scan of the file ends there.
constexpr int32_t kMaxErrors = 100;

// The text of `key` in section `section` of "formc" (ring of 10).
char const* catText(char const* section, char const* key);

void formc_set_file(std::string const& name);
std::string const& formc_file();
int32_t formc_lineno();
void formc_set_lineno(int32_t n);
void formc_set_error(bool flag);
bool formc_error_state();
void AbortGen();
bool formc_aborted();
void show_file(std::string const& name);

int32_t formcErrorList(bool warn, char const* key, FmtArg const* args, size_t n);

// Reports an error (sets the error flag) or a warning through the message
// stream; both return -1.
template <class... A>
int32_t formc_error(char const* key, A const&... a) {
  FmtArg const list[] = {FmtArg(a)..., FmtArg(nullptr)};
  return formcErrorList(false, key, list, sizeof...(a));
}
template <class... A>
int32_t formc_warn(char const* key, A const&... a) {
  FmtArg const list[] = {FmtArg(a)..., FmtArg(nullptr)};
  return formcErrorList(true, key, list, sizeof...(a));
}

}  // namespace formc
