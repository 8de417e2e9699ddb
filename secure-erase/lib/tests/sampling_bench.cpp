// The cost of verification: a hash pass against the least that reading and hashing the same
// sectors can cost, and its growth with the size of the drive.
#include "secure-erase/lib/sampling.h"
#include "tests/fake/bench.h"
#include "tests/fake/test.h"

namespace {

constexpr UINT32 SectorSize = 512;

/// A drive in memory whose reads are copies.
class FlatDevice final : public SectorAccess {
 public:
  explicit FlatDevice(UINT64 Sectors) : mData(Sectors * ::SectorSize) {
    for (UINTN Index = 0; Index < mData.size(); Index++) {
      mData[Index] = static_cast<UINT8>(Index * 2654435761U >> 13);
    }
  }
  UINT32 SectorSize() const override { return ::SectorSize; }
  EFI_STATUS Read(EFI_LBA Lba, MutableBytes Sectors) override {
    std::memcpy(Sectors.data(), mData.data() + Lba * ::SectorSize, Sectors.size());
    return EFI_SUCCESS;
  }
  EFI_STATUS Write(EFI_LBA, Bytes) override { return EFI_UNSUPPORTED; }

 private:
  std::vector<UINT8> mData;
};

class SamplingBench : public Fake::FirmwareTest {
 protected:
  /// Seconds of one hash pass over a drive of this many sectors, and of the bare loop.
  std::pair<double, double> Measure(UINT64 Sectors) {
    FlatDevice Device(Sectors);
    EraseVerification State;
    ERASE_PROGRESS Progress;
    InMachine([&] {
      ASSERT_EQ(BuildSamplePlan(State, Progress, SectorSize, 0, Sectors - 1, false), EFI_SUCCESS);
    });
    double Pass = 0;
    double Bare = 0;
    InMachine([&] {
      Pass = Fake::MedianSeconds([&] {
        ASSERT_EQ(ReadSampleHashes(Device, State, HashPass::Before, Progress), EFI_SUCCESS);
      });
      std::vector<UINT8> Buffer(SampleRangeSectors * SectorSize);
      std::vector<UINT32> Crcs(State.Before.size());
      Bare = Fake::MedianSeconds([&] {
        UINTN Next = 0;
        for (const ERASE_SAMPLE& Sample : State.Samples) {
          for (const UINT64 Lba : {Sample.LbaA, Sample.LbaB}) {
            ASSERT_EQ(Device.Read(Lba, Buffer), EFI_SUCCESS);
            for (UINTN Sector = 0; Sector < SampleRangeSectors; Sector++) {
              ASSERT_EQ(gBS->CalculateCrc32(Buffer.data() + Sector * SectorSize, SectorSize,
                                            &Crcs[Next++]),
                        EFI_SUCCESS);
            }
          }
        }
      });
    });
    return {Pass, Bare};
  }
};

TEST_F(SamplingBench, AHashPassCostsLittleMoreThanReadingAndHashing) {
  const auto [Pass, Bare] = Measure(2'000'000);
  Fake::ReportFigure("sampling-pass-speed-of-bare-loop", Bare / Pass, "ratio");
  EXPECT_GE(Bare / Pass, 0.9);
}

TEST_F(SamplingBench, AHashPassGrowsLinearlyWithTheDrive) {
  const double Small = Measure(1'000'000).first;
  const double Large = Measure(4'000'000).first;
  Fake::ReportFigure("sampling-pass-growth-for-4x-drive", Large / Small, "ratio");
  EXPECT_GT(Large / Small, 3.2);
  EXPECT_LT(Large / Small, 4.8);
}

}  // namespace
