// What every benchmark prints the same way: a measured figure beside its target as one
// "target:" line, which `make bench` gathers into the summary table at the end, and the spread
// of a series of interleaved rounds (min, median, max).
#pragma once

#include <algorithm>
#include <cstdio>
#include <vector>

namespace bench_report {

// One row of the summary: what was measured, the figure, the target, met or not.
inline void Target(const char* what, const char* figure, const char* target, bool met) {
  std::printf("target: %s | %s | %s | %s\n", what, figure, target, met ? "met" : "NOT MET");
}

struct Spread {
  double min = 0, median = 0, max = 0;
};

inline Spread SpreadOf(std::vector<double> values) {
  Spread s;
  if (values.empty()) return s;
  std::sort(values.begin(), values.end());
  s.min = values.front();
  s.median = values[values.size() / 2];
  s.max = values.back();
  return s;
}

// The machine's drift over a series: how much slower the slowest round of one program was than
// its fastest (1.00 on a steady machine).
inline double Drift(const Spread& s) {
  return s.min > 0 ? s.max / s.min : 0;
}

}  // namespace bench_report
