// Figures for ./preboot bench: the real time that work takes, as the median of several runs, and
// its ratio to a baseline that does the least the same job could do.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace Fake {

/// The median of Runs timings of Work, in seconds.
inline double MedianSeconds(const std::function<void()>& Work, int Runs = 7) {
  std::vector<double> Times;
  for (int Run = 0; Run < Runs; Run++) {
    const auto Start = std::chrono::steady_clock::now();
    Work();
    Times.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count());
  }
  std::ranges::sort(Times);
  return Times[Times.size() / 2];
}

/// Prints a figure in the form that the bench report collects: "figure: NAME VALUE UNIT".
inline void ReportFigure(const char* Name, double Value, const char* Unit) {
  std::printf("figure: %s %.4g %s\n", Name, Value, Unit);
  testing::Test::RecordProperty(Name, std::to_string(Value));
}

}  // namespace Fake
