#include "framework/time.h"

#include "framework/hardware.h"

namespace {

struct TscCalibration {
  UINT64 PerMillisecond = std::numeric_limits<UINT64>::max();

  // An interrupt can only lengthen a sample, so the shortest is the truest.
  TscCalibration() {
    constexpr int Samples = 5;
    for (int Sample = 0; Sample < Samples; Sample++) {
      const UINT64 Start = ReadTsc();
      Stall(Milliseconds(1));
      PerMillisecond = std::clamp<UINT64>(ReadTsc() - Start, 1, PerMillisecond);
    }
  }
};

}  // namespace

void Stall(Duration Time) { Ignore(gBS->Stall(Time / Microseconds(1))); }

Stopwatch::Stopwatch()
    : mTscPerMillisecond(ImageState<TscCalibration>().PerMillisecond), mStart(ReadTsc()) {}

Duration Stopwatch::Elapsed() const {
  return Milliseconds((ReadTsc() - mStart) / mTscPerMillisecond);
}

bool WaitUntil(Duration Limit, FunctionRef<bool()> Condition) {
  const Stopwatch Watch;
  while (!Condition()) {
    if (Watch.Elapsed() >= Limit) {
      return false;
    }
    CpuSleep();
  }
  return true;
}

void Sleep(Duration Time) {
  Ignore(WaitUntil(Time, [] { return false; }));
}

Result<EFI_TIME> GetTime() {
  EFI_TIME Now{};
  TRY(gRT->GetTime(&Now, nullptr));
  return Now;
}
