// Figures for ./preboot bench: the processor time that work takes, as the median of several runs,
// and its ratio to a baseline that does the least the same job could do. Processor time, this
// process's and that of the children it waited for, is what a loaded machine does not inflate:
// real time there measures the other programs as much as ours.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace Fake {

/// Seconds of user and system time of this process and of its children that have ended.
inline double ProcessorSeconds() {
  double Total = 0;
  for (const int Who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    rusage Usage{};
    getrusage(Who, &Usage);
    for (const timeval& Time : {Usage.ru_utime, Usage.ru_stime}) {
      Total += static_cast<double>(Time.tv_sec) + static_cast<double>(Time.tv_usec) / 1e6;
    }
  }
  return Total;
}

/// The median of Runs timings of Work, in seconds of processor time.
inline double MedianSeconds(const std::function<void()>& Work, int Runs = 7) {
  std::vector<double> Times;
  for (int Run = 0; Run < Runs; Run++) {
    const double Start = ProcessorSeconds();
    Work();
    Times.push_back(ProcessorSeconds() - Start);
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
