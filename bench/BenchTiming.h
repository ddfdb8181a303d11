// The clock and the figure of the benchmark programs: seconds on the
// steady clock, and the middle of a set of rounds (a round disturbed by the
// rest of the machine moves it less than it moves a mean).
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

// Seconds on the steady clock since an arbitrary fixed moment: the
// difference of two readings is the time between them.
inline double benchNow() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Seconds since `from`.
inline double benchSince(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// The middle of `v`: the mean of the two middle values when their count is
// even, -1 when there is none.
inline double benchMiddle(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}
