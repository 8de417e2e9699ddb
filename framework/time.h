// Lengths of time, waiting, and the calendar.
#pragma once

#include "framework/functional.h"
#include "framework/image.h"

/// In units of 100 ns, as UEFI's timers and time-outs count.
struct Duration {
  UINT64 Ticks;

  friend constexpr auto operator<=>(Duration, Duration) = default;
  friend constexpr Duration operator+(Duration Left, Duration Right) {
    return {Left.Ticks + Right.Ticks};
  }
  friend constexpr Duration operator-(Duration Left, Duration Right) {
    return {Left.Ticks - Right.Ticks};
  }
  friend constexpr UINT64 operator/(Duration Left, Duration Right) {
    return Left.Ticks / Right.Ticks;
  }
};

constexpr Duration Microseconds(UINT64 Count) { return {Count * 10}; }
constexpr Duration Milliseconds(UINT64 Count) { return Microseconds(Count * 1000); }
constexpr Duration Seconds(UINT64 Count) { return Milliseconds(Count * 1000); }
constexpr Duration Minutes(UINT64 Count) { return Seconds(Count * 60); }

/// Waits busily. Events above the current task priority level keep running.
void Stall(Duration Time);

/// Measures time with the time-stamp counter, at any task priority level.
class Stopwatch {
 public:
  Stopwatch();
  Duration Elapsed() const;

 private:
  UINT64 mTscPerMillisecond;
  UINT64 mStart;
};

/// Rests between tests until Condition holds (true) or Limit has passed (false).
[[nodiscard]] bool WaitUntil(Duration Limit, FunctionRef<bool()> Condition);

/// Like Stall, but lets the processor rest. For long waits below TPL_HIGH_LEVEL.
void Sleep(Duration Time);

Result<EFI_TIME> GetTime();
