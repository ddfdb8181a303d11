// The engine's signal handlers (SIGTERM, SIGINT) walk the process's
// sessions. One may come while the process exits, exit holding its handler
// lock: a walk that then registered an exit handler (a function's static
// made on its first use) would wait for that lock for ever, and the worker
// would never end. The registrations are counted here by standing in for
// the call that the compiler's statics make; the stand-in lives in this
// test program only and hands every call on to the C library.
#include "Session.h"

#include "ChildRun.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>

namespace {
std::atomic<int> registered{0};
}  // namespace

extern "C" int __cxa_atexit(void (*fn)(void*), void* arg, void* dso) {
  using Next = int (*)(void (*)(void*), void*, void*);
  static Next const next = reinterpret_cast<Next>(dlsym(RTLD_NEXT, "__cxa_atexit"));
  registered.fetch_add(1, std::memory_order_relaxed);
  return next(fn, arg, dso);
}

namespace {

TEST(SignalHandlers, WalkingTheSessionsRegistersNoExitHandler) {
  // A child of its own: no session was made there, as in a worker that
  // served only a connect before it was told to end.
  zftest::RunResult const r = zftest::runInChild([] {
    int const before = registered.load();
    qengine::Session::stopStatement();
    qengine::Session::interruptAll();
    ZF_CHILD_CHECK(registered.load() == before);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

}  // namespace
