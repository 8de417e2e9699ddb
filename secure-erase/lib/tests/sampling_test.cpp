// Verification by sampling, against a device in memory that erases well, badly or not at all.
#include "secure-erase/lib/sampling.h"

#include <map>

#include "tests/fake/test.h"

namespace {

constexpr UINT32 SectorSize = 512;

/// Sectors in memory; unwritten ones read as zeros, or as Fill.
class MemoryDevice : public SectorAccess {
 public:
  // LastLba is inclusive, so the device has LastLba + 1 sectors.
  explicit MemoryDevice(UINT64 LastLba, UINT8 Fill = 0) : mLastLba(LastLba), mFill(Fill) {}

  UINT32 SectorSize() const override { return ::SectorSize; }

  // Fills the buffer sector by sector, from the map where the sector was written and with mFill
  // elsewhere, so a large device costs memory only for its written sectors.
  EFI_STATUS Read(EFI_LBA Lba, MutableBytes Sectors) override {
    const UINT64 Count = Sectors.size() / ::SectorSize;
    // Lba + Count is the end, exclusive. With mLastLba 300, 256 sectors from 45 end at 301 and are
    // read; from 46 they end at 302 and fail.
    if (ReadsFail || Lba + Count > mLastLba + 1) {
      return EFI_DEVICE_ERROR;
    }
    for (UINT64 Index = 0; Index < Count; Index++) {
      const auto Found = mSectors.find(Lba + Index);
      auto Into = Sectors.subspan(Index * ::SectorSize, ::SectorSize);
      if (Found != mSectors.end()) {
        std::ranges::copy(Found->second, Into.begin());
      } else {
        std::ranges::fill(Into, mFill);
      }
    }
    return EFI_SUCCESS;
  }

  EFI_STATUS Write(EFI_LBA Lba, Bytes Sectors) override {
    const UINT64 Count = Sectors.size() / ::SectorSize;
    if (Lba + Count > mLastLba + 1) {
      return EFI_DEVICE_ERROR;
    }
    // Counts accepted calls, not sectors; a write beyond the end returns before this and leaves
    // the count alone.
    Writes++;
    for (UINT64 Index = 0; Index < Count; Index++) {
      const auto From = Sectors.subspan(Index * ::SectorSize, ::SectorSize);
      mSectors[Lba + Index].assign(From.begin(), From.end());
    }
    return EFI_SUCCESS;
  }

  /// What an honest erase leaves.
  void EraseToZeros() {
    // Dropping the stored sectors makes each of them read as mFill again, so the erase needs no
    // writes and Writes stays as it was.
    mSectors.clear();
    mFill = 0;
  }

  void Put(EFI_LBA Lba, UINT8 Byte) { mSectors[Lba].assign(::SectorSize, Byte); }

  // Affects Read only. Writes still succeed, which lets a test fail the read-back of a pattern
  // that was accepted.
  bool ReadsFail = false;
  UINTN Writes = 0;

 private:
  UINT64 mLastLba;
  UINT8 mFill;
  std::map<EFI_LBA, std::vector<UINT8>> mSectors;
};

class SamplingTest : public Fake::FirmwareTest {
 protected:
  // Carries the status out of the lambda that InMachine runs, so that a test can also expect a
  // failure. FirstLba comes last because most tests start at 0.
  EFI_STATUS Plan(EraseVerification& State, UINT64 LastLba, bool Pattern, UINT64 FirstLba = 0) {
    EFI_STATUS Status = EFI_SUCCESS;
    InMachine(
        [&] { Status = BuildSamplePlan(State, Progress, SectorSize, FirstLba, LastLba, Pattern); });
    return Status;
  }

  /// Plan, pattern when the kind uses it, and the hashes before the erase.
  void Prepare(MemoryDevice& Device, EraseVerification& State, UINT64 LastLba, bool Pattern) {
    ASSERT_EQ(Plan(State, LastLba, Pattern), EFI_SUCCESS);
    InMachine([&] {
      // The pattern goes down before the hashes are taken, so the Before hashes describe the
      // pattern and not the earlier contents. A failed ASSERT in the lambda leaves the lambda
      // only.
      if (Pattern) {
        ASSERT_EQ(WriteAndCheckPattern(Device, State, Progress), EFI_SUCCESS);
      }
      ASSERT_EQ(ReadSampleHashes(Device, State, HashPass::Before, Progress), EFI_SUCCESS);
    });
  }

  // Needs a State that went through Prepare. If reading the hashes fails, the ASSERT records it
  // and the result stays false.
  bool Verify(MemoryDevice& Device, EraseVerification& State, EraseCriterion Criterion) {
    bool Passed = false;
    InMachine([&] {
      // Starts the count afresh for the phase after the erase; the exact value of Progress.Current
      // expected in OneSampledSectorLeftFailsTheZeroCheck depends on it.
      InitProgress(Progress, EraseSecurity, ErasePhaseAfter);
      ASSERT_EQ(ReadSampleHashes(Device, State, HashPass::After, Progress), EFI_SUCCESS);
      Passed = CheckAfterHashes(State, Criterion, HashPass::After, Progress);
    });
    return Passed;
  }

  // Shared by the helpers and the direct library calls of a test, so it carries over from one step
  // to the next until InitProgress.
  ERASE_PROGRESS Progress;
};

TEST_F(SamplingTest, ThePlanSpreadsFourRegionsOverTheDevice) {
  struct Case {
    UINT64 LastLba;
    UINT64 Samples;
    UINT64 SecondRegion;
    UINT64 ThirdRegion;
  };
  // The large device gets 50 samples in each of four regions, the small one a single sample in
  // each. The region starts are compared for the large one only.
  for (const Case& Each : {Case{1'000'000, 200, 399'648, 600'352}, Case{300, 4, 150, 150}}) {
    SCOPED_TRACE(Each.LastLba);
    EraseVerification State;
    ASSERT_EQ(Plan(State, Each.LastLba, false), EFI_SUCCESS);
    ASSERT_EQ(State.Samples.size(), Each.Samples);
    EXPECT_EQ(State.Before.size(), Each.Samples * 512);
    const UINT64 PerRegion = Each.Samples / 4;
    const ERASE_SAMPLE& Second = State.Samples[PerRegion];
    const ERASE_SAMPLE& Third = State.Samples[2 * PerRegion];
    if (Each.LastLba > 100'000) {
      // The first window of a region starts up to 255 past it, its range A up to 255 more.
      EXPECT_GE(Second.LbaA, Each.SecondRegion);
      // Two offsets of at most 255 add up to 510, so 512 bounds any random draw.
      EXPECT_LT(Second.LbaA, Each.SecondRegion + 512);
      EXPECT_GE(Third.LbaA, Each.ThirdRegion);
      EXPECT_LT(Third.LbaA, Each.ThirdRegion + 512);
      const ERASE_SAMPLE& Last = State.Samples[3 * PerRegion];
      EXPECT_LE(Last.EndB, Each.LastLba + 1);
      EXPECT_GT(Last.LbaA, Each.LastLba - 1024 - 255);
    }
  }
}

TEST_F(SamplingTest, EveryRangeLiesInsideTheDevice) {
  for (const UINT64 LastLba : {255ULL, 256ULL, 300ULL, 4'000ULL, 20'480ULL, 123'457ULL}) {
    SCOPED_TRACE(LastLba);
    for (const UINT64 FirstLba : {0ULL, 7ULL}) {
      EraseVerification State;
      // LastLba 255 with FirstLba 7 leaves 249 sectors. A device shorter than one range must be
      // refused, not given a shortened range.
      if (LastLba + 1 - FirstLba < SampleRangeSectors) {
        EXPECT_EQ(Plan(State, LastLba, true, FirstLba), EFI_UNSUPPORTED);
        continue;
      }
      ASSERT_EQ(Plan(State, LastLba, true, FirstLba), EFI_SUCCESS);
      for (const ERASE_SAMPLE& Sample : State.Samples) {
        for (const auto [Start, End] :
             {std::pair(Sample.LbaA, Sample.EndA), std::pair(Sample.LbaB, Sample.EndB)}) {
          EXPECT_GE(Start, FirstLba);
          EXPECT_EQ(End, Start + SampleRangeSectors);
          // The ends are exclusive, so a range that includes the last sector ends at LastLba + 1.
          EXPECT_LE(End, LastLba + 1);
        }
      }
    }
  }
}

TEST_F(SamplingTest, NoRandomNumbersMeansNoPlan) {
  constexpr UINTN Tries = 10;
  // Nine failures leave one of the ten tries to succeed; the ten set up further down use them all
  // up.
  Fw().Hardware().FailRandom(1, Tries - 1);
  EraseVerification Lucky;
  EXPECT_EQ(Plan(Lucky, 1'000'000, true), EFI_SUCCESS) << "the tenth try still counts";

  Fw().Hardware().FailRandom(1, Tries);
  EraseVerification State;
  EXPECT_EQ(Plan(State, 1'000'000, true), EFI_NOT_READY);
}

TEST_F(SamplingTest, AnHonestEraseToZerosPassesEveryCriterionThatExpectsIt) {
  // The non-zero fill makes unwritten sectors differ from erased ones, so a pass depends on
  // EraseToZeros.
  MemoryDevice Device(40'000, 0xC3);
  EraseVerification State;
  Prepare(Device, State, 40'000, true);
  Device.EraseToZeros();
  EXPECT_TRUE(Verify(Device, State, EraseCriterion::DiffersFromPattern));
  // Reuses the After hashes that Verify has just read. No InitProgress comes between the checks,
  // yet the percentage must still end at 100.
  EXPECT_TRUE(CheckAfterHashes(State, EraseCriterion::AllZero, HashPass::After, Progress));
  EXPECT_TRUE(CheckAfterHashes(State, EraseCriterion::ChangedOrZero, HashPass::After, Progress));
  EXPECT_EQ(ProgressPercent(Progress), 100);
}

TEST_F(SamplingTest, ADriveThatErasesNothingFailsTheCheck) {
  MemoryDevice Device(40'000, 0xC3);
  EraseVerification State;
  Prepare(Device, State, 40'000, true);
  // Nothing touches the device between Prepare and Verify, which models an erase that reports
  // success and does nothing.
  EXPECT_FALSE(Verify(Device, State, EraseCriterion::DiffersFromPattern))
      << "the pattern is still there";

  MemoryDevice Unpatterned(40'000, 0xC3);
  EraseVerification Plain;
  Prepare(Unpatterned, Plain, 40'000, false);
  EXPECT_FALSE(Verify(Unpatterned, Plain, EraseCriterion::AllZero));
  InMachine([&] {
    // Verify filled the After hashes only, so the AfterCrypto set has to be read before it can be
    // checked.
    ASSERT_EQ(ReadSampleHashes(Unpatterned, Plain, HashPass::AfterCrypto, Progress), EFI_SUCCESS);
  });
  EXPECT_FALSE(
      CheckAfterHashes(Plain, EraseCriterion::ChangedOrZero, HashPass::AfterCrypto, Progress))
      << "unchanged data is no crypto erase";
}

TEST_F(SamplingTest, OneSampledSectorLeftFailsTheZeroCheck) {
  MemoryDevice Device(40'000);
  EraseVerification State;
  Prepare(Device, State, 40'000, false);
  const EFI_LBA Left = State.Samples[5].LbaB + 17;
  // Put comes after Prepare, so the device was all zeros for the Before hashes and this one sector
  // is the only data in the After pass.
  Device.Put(Left, 0x01);
  EXPECT_FALSE(Verify(Device, State, EraseCriterion::AllZero));
  // Hashes lie in reading order, range A of a sample before its range B. With 512 hashes to a
  // sample, half of them for A, this is 5 * 512 + 256 + 17 = 2833.
  const UINT64 FailingEntry = 5 * HashesPerSample + SampleRangeSectors + 17;
  // Progress counts 100 for each hash. The first term is the finished read, 512 * 100 for each
  // sample; the second is the entries that passed before the failing one.
  EXPECT_EQ(Progress.Current, 51200 * State.Samples.size() + 100 * FailingEntry)
      << "the check stops at the failing entry";
}

TEST_F(SamplingTest, TheFirstSectorWithDataIsFoundBeforeTheErase) {
  MemoryDevice Zeros(40'000);
  EraseVerification Empty;
  Prepare(Zeros, Empty, 40'000, false);
  // An all-zero device also ends with the flag set and index 0, so the flag alone does not prove
  // that data was found.
  EXPECT_TRUE(Empty.FirstNonZeroFound);
  EXPECT_EQ(Empty.FirstNonZeroIndex, 0U);

  MemoryDevice Data(40'000);
  EraseVerification State;
  // Calls Plan and not Prepare, because the sector must be placed where this plan samples; Prepare
  // would draw a new plan after it.
  ASSERT_EQ(Plan(State, 40'000, false), EFI_SUCCESS);
  Data.Put(State.Samples[2].LbaA + 9, 0x42);
  InMachine(
      [&] { ASSERT_EQ(ReadSampleHashes(Data, State, HashPass::Before, Progress), EFI_SUCCESS); });
  EXPECT_EQ(State.FirstNonZeroIndex, 2 * HashesPerSample + 9);
}

TEST_F(SamplingTest, TheProgressOfThePreparationEndsAtAHundredPercent) {
  for (const bool Pattern : {false, true}) {
    MemoryDevice Device(40'000, 0x11);
    EraseVerification State;
    // Must precede Prepare, whose steps add to this progress. The pattern run does more work, and
    // both must end exactly at their own total.
    InitProgress(Progress, EraseEnhancedSecurity, ErasePhaseBefore);
    Prepare(Device, State, 40'000, Pattern);
    EXPECT_EQ(ProgressPercent(Progress), 100);
    EXPECT_EQ(Progress.Current, Progress.Total * 100);
  }
  // 1,000,000 of 3 * 100 would be far above 100 percent, so the result has to be capped.
  Progress.Current = 1'000'000;
  Progress.Total = 3;
  EXPECT_EQ(ProgressPercent(Progress), 100) << "never more";
}

TEST_F(SamplingTest, DeviceErrorsEndThePasses) {
  MemoryDevice Device(40'000);
  EraseVerification State;
  ASSERT_EQ(Plan(State, 40'000, true), EFI_SUCCESS);
  Device.ReadsFail = true;
  InMachine([&] {
    // The device still accepts writes, so this error can come only from a read. The hash pass is
    // then tried on its own with the same plan.
    EXPECT_EQ(WriteAndCheckPattern(Device, State, Progress), EFI_DEVICE_ERROR);
    EXPECT_EQ(ReadSampleHashes(Device, State, HashPass::Before, Progress), EFI_DEVICE_ERROR);
  });
}

TEST_F(SamplingTest, NoAllocationFailsOnceTheDeviceIsWritten) {
  MemoryDevice Device(40'000, 0x11);
  ForEachAllocationFailure(
      [&] {
        // State is new in each run while Device is shared, so a write made in any run that then
        // fails would show up in Writes.
        EraseVerification State;
        TRY(BuildSamplePlan(State, Progress, SectorSize, 0, 40'000, true));
        TRY(WriteAndCheckPattern(Device, State, Progress));
        return ReadSampleHashes(Device, State, HashPass::Before, Progress);
      },
      [&](EFI_STATUS Status) {
        EXPECT_EQ(Status, EFI_OUT_OF_RESOURCES);
        EXPECT_EQ(Device.Writes, 0U) << "the failure came after the pattern was written";
      });
}

TEST(SectorHashes, AZeroSectorHashesAsTheReportSays) {
  // This test has no fixture, so it makes its own firmware and takes the CRC service straight from
  // its boot services.
  Fake::Firmware Machine;
  UINT32 Crc = 0;
  std::vector<UINT8> Zeros(512, 0);
  ASSERT_EQ(Machine.SystemTable().BootServices->CalculateCrc32(Zeros.data(), Zeros.size(), &Crc),
            EFI_SUCCESS);
  EXPECT_EQ(Crc, 0xB2AA7578U) << "printed low byte first: 78 75 AA B2";
}

}  // namespace
