// A sanitize that a drive carries out over time: each look at the drive erases the stretch of
// blocks that the time passed since the start covers. It goes on after a power cycle.
#pragma once

#include "emulation/drive_media.h"
#include "emulation/drive_state.h"
#include "framework/time.h"

enum class SanitizeContent : UINT8 { Zeros, Pattern, Scrambled };

struct SanitizeRequest {
  SanitizeContent Content = SanitizeContent::Zeros;
  UINT32 Pattern = 0;  ///< For SanitizeContent::Pattern, repeated in every block.
  UINT64 Key = 0;      ///< For SanitizeContent::Scrambled.
  bool WritesNothing = false;
  bool FailsHalfway = false;
};

class SanitizeRun {
 public:
  /// Long enough for a driver to see the run in progress, and growing with the drive's size.
  static Duration LengthFor(const DriveMedia& Media);

  void Start(const DriveMedia& Media, const SanitizeRequest& Request);

  /// Erases up to where the time says, and returns the state that the run is in now.
  SanitizeState Advance(DriveMedia& Media);

  bool Running() const { return mRunning; }
  /// Out of 65536, as both command sets report it; 0xFFFF at most.
  UINT16 Progress() const;
  /// Of the run that the drive estimates, in seconds.
  UINT32 EstimatedSeconds() const { return static_cast<UINT32>(mLength / Seconds(1)); }

 private:
  SanitizeRequest mRequest;
  Stopwatch mClock;
  Duration mLength{1};
  UINT64 mDone = 0;
  UINT64 mCount = 0;
  bool mRunning = false;
};
