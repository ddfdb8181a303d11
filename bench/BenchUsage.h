// The command line of the benchmark programs: --help (or -h, -?) prints the
// usage and what the program measures and ends with status 0; a wrong
// command line is refused with the usage on standard error and status 2.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Answers --help, -h or -? anywhere among the arguments: `usage` and `about`
// on standard output, exit status 0. Returns when neither is there.
inline void benchHelp(int argc, char** argv, char const* usage, char const* about) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "-?") == 0) {
      std::printf("%s\n%s", usage, about);
      std::exit(0);
    }
}

// The whole of `text` read as a decimal number from `lo` to `hi` into
// `out`; false (and `out` untouched) when it is anything else.
inline bool benchNumber(char const* text, long lo, long hi, long& out) {
  char* end = nullptr;
  long const v = std::strtol(text, &end, 10);
  if (end == text || *end != 0 || v < lo || v > hi) return false;
  out = v;
  return true;
}

// Refuses the command line: "<program>: <why>" and the usage on standard
// error, exit status 2.
[[noreturn]] inline void benchRefuse(char const* program, char const* why, char const* usage) {
  std::fprintf(stderr, "%s: %s\n%s\n", program, why, usage);
  std::exit(2);
}
