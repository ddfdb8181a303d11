// The torture drivers' command line and interrupt flag (TortureArgs.h).
#include "TortureArgs.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace zftest {

namespace {

// Written only by the handler set in catchInterrupt and read by interrupted(); volatile
// sig_atomic_t is the type a signal handler may store to.
volatile sig_atomic_t gotInterrupt = 0;

}  // namespace

std::optional<TortureArgs> tortureArgs(int argc, char** argv, char const* program, char const* countName,
                                       char const* what, long most) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s %s [SEED]\n", program, countName);
    return std::nullopt;
  }
  TortureArgs a;
  // The end pointer is not checked: text that is not a number gives 0 and fails the range check,
  // while "12x" counts as 12.
  a.count = std::strtol(argv[1], nullptr, 10);
  if (a.count < 1 || a.count > most) {
    std::fprintf(stderr, "%s: bad %s %s\n", program, what, argv[1]);
    return std::nullopt;
  }
  a.seed = argc > 2 ? uint32_t(std::strtoul(argv[2], nullptr, 10)) : uint32_t(::getpid());
  return a;
}

void catchInterrupt() {
  struct sigaction sa {};
  // A lambda without captures converts to the plain function pointer that sa_handler takes;
  // sa_mask and sa_flags stay zero from the {} above.
  sa.sa_handler = [](int) { gotInterrupt = 1; };
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
}

bool interrupted() { return gotInterrupt != 0; }

}  // namespace zftest
