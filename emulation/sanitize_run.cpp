/*
 * Turns elapsed time into erased blocks. Start takes the request, the block count and a fresh
 * clock; each Advance works out how many blocks should be done by now and fills those from mDone
 * up to there, so nothing is erased between calls. Progress reports what the last Advance reached.
 */
#include "emulation/sanitize_run.h"

namespace {

constexpr Duration ShortestRun = Seconds(2);
constexpr UINT64 BytesPerSecond = 256ULL << 20;
constexpr UINT32 ProgressScale = 65536;

}  // namespace

Duration SanitizeRun::LengthFor(const DriveMedia& Media) {
  // A 4 MiB drive gets 2 s plus 4194304 * 1000 / 268435456 = 15 ms.
  return ShortestRun + Milliseconds(Media.Size() * 1000 / BytesPerSecond);
}

void SanitizeRun::Start(const DriveMedia& Media, const SanitizeRequest& Request) {
  mRequest = Request;
  mClock = Stopwatch();
  mLength = LengthFor(Media);
  mDone = 0;
  mCount = Media.BlockCount();
  mRunning = true;
}

UINT16 SanitizeRun::Progress() const {
  const UINT64 Scaled = mCount == 0 ? 0 : mDone * ProgressScale / mCount;
  // A finished run scales to 65536, which would wrap to 0 in 16 bits.
  return static_cast<UINT16>(std::min<UINT64>(Scaled, 0xFFFF));
}

SanitizeState SanitizeRun::Advance(DriveMedia& Media) {
  if (!mRunning) {
    return SanitizeState::Idle;
  }
  // Capped at the run's length, so that Target cannot pass mCount after a late call.
  const Duration Elapsed = std::min(mClock.Elapsed(), mLength);
  UINT64 Target = mCount * Elapsed.Ticks / mLength.Ticks;
  const bool Failing = mRequest.FailsHalfway && Target >= mCount / 2;
  if (Failing) {
    Target = mCount / 2;
  }
  if (!mRequest.WritesNothing && Target > mDone) {
    const auto Fill = [this](UINT64 Lba, MutableBytes Block) {
      switch (mRequest.Content) {
        case SanitizeContent::Zeros:
          std::ranges::fill(Block, 0);
          break;
        case SanitizeContent::Pattern:
          for (UINTN Offset = 0; Offset + sizeof(UINT32) <= Block.size();
               Offset += sizeof(UINT32)) {
            std::memcpy(Block.data() + Offset, &mRequest.Pattern, sizeof(UINT32));
          }
          break;
        case SanitizeContent::Scrambled:
          FillScrambled(mRequest.Key, Lba, Block);
          break;
      }
    };
    if (EFI_ERROR(FillBlocks(Media, mDone, Target - mDone, Fill))) {
      mRunning = false;
      return SanitizeState::Failed;
    }
  }
  // Moves on even when WritesNothing skipped the fill, so such a run still completes.
  mDone = std::max(mDone, Target);
  if (Failing) {
    mRunning = false;
    return SanitizeState::Failed;
  }
  if (mDone == mCount) {
    mRunning = false;
    return SanitizeState::Completed;
  }
  return SanitizeState::Running;
}
