// Whether a test runs in a build under the address sanitizer.
#pragma once

// ZFTEST_ASAN is defined in a build under the address sanitizer: gcc says so
// with __SANITIZE_ADDRESS__, clang through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define ZFTEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZFTEST_ASAN 1
#endif
#endif
