#pragma once
// The middle of figures taken round after round: a round that met a burst of
// the machine's other work moves it less than it would move a mean.

#include <algorithm>
#include <vector>

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}
