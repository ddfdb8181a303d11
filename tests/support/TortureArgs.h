// The command line and the early end of the torture drivers: each takes
// "COUNT [SEED]" (how much to run and the seed of its random choices, the
// process id when not given) and ends its loop early on INT or TERM, so that
// what it made is removed as after its last round.
#pragma once

#include <cstdint>
#include <optional>

namespace zftest {

struct TortureArgs {
  long count = 0;
  uint32_t seed = 0;
};

// COUNT (from 1 to `most`) and SEED of `argv`. Without COUNT: "usage:
// <program> <countName> [SEED]" on standard error; out of range:
// "<program>: bad <what> <text>". Nothing (exit status 2 is the caller's)
// in both cases.
std::optional<TortureArgs> tortureArgs(int argc, char** argv, char const* program, char const* countName,
                                       char const* what, long most);

// INT and TERM from now on only mark the run as interrupted.
void catchInterrupt();

// True once INT or TERM came after catchInterrupt().
bool interrupted();

}  // namespace zftest
