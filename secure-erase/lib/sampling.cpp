#include "secure-erase/lib/sampling.h"

#include "framework/random.h"

namespace {

constexpr UINT64 Regions = 4;
constexpr UINT64 ProgressPerWindow = 80;
constexpr UINT64 ProgressPerSample = 20;
constexpr UINT64 ProgressPerStep = 100;
constexpr UINT64 ProgressPerReadSample = 51200;
constexpr UINT64 ProgressPerCheckedEntry = 100;

/// The sizes of the plan for a device whose last LBA is N: c samples in each of four regions, whose
/// middle two lie d / 2 windows either side of the middle.
struct PlanSize {
  UINT64 PerRegion;
  UINT64 Spread;

  explicit PlanSize(UINT64 N) {
    const UINT64 Tenth = N / 10 + 1;
    Spread = Tenth / 512 + 1;
    PerRegion = Spread / 4 + 1;
  }
  UINT64 Samples() const { return Regions * PerRegion; }
};

Result<UINT64> RandomByte() {
  UINT8 Byte = 0;
  TRY(GetRandomBytes(AsBytes(Byte)));
  return Byte;
}

struct Window {
  UINT64 Start;
  UINT64 End;
};

Result<PoolArray<Window>> PlanWindows(const PlanSize& Size, UINT64 FirstLba, UINT64 N,
                                      ERASE_PROGRESS& Progress) {
  auto Windows = TRY(PoolArray<Window>::Allocate(Size.Samples()));
  const UINT64 Middle = N / 2;
  const UINT64 Offset = (Size.Spread / 2) * SampleWindowSectors;
  const UINT64 Starts[] = {FirstLba, Middle > Offset ? Middle - Offset : 0, Middle + Offset};
  UINTN Next = 0;
  for (UINT64 Region = 0; Region < Regions; Region++) {
    for (UINT64 Index = 0; Index < Size.PerRegion; Index++, Next++) {
      const UINT64 Random = TRY(RandomByte());
      Window& Made = Windows[Next];
      if (Region < Regions - 1) {
        Made.Start = (Index == 0 ? Starts[Region] : Windows[Next - 1].End) + Random;
        Made.End = Made.Start + SampleWindowSectors;
      } else {
        // The last region grows down from the end of the device.
        const UINT64 Above = Index == 0 ? N : Windows[Next - 1].Start;
        Made.End = Above > Random ? Above - Random : 0;
        Made.Start = Made.End > SampleWindowSectors ? Made.End - SampleWindowSectors : 0;
      }
      Progress.Current = ProgressPerWindow * (Size.PerRegion * Region + Index + 1);
    }
  }
  return Windows;
}

/// Every range lies inside the device, even where the windows of a small one reach past its end.
UINT64 RangeAt(UINT64 Lba, UINT64 FirstLba, UINT64 HighestStart) {
  return std::clamp(Lba, FirstLba, HighestStart);
}

UINT32 SectorCrc(Bytes Sector) {
  UINT32 Crc = 0;
  Ignore(gBS->CalculateCrc32(Sector.data(), Sector.size(), &Crc));
  return Crc;
}

template <class Visit>
EFI_STATUS ForEachRange(const EraseVerification& State, Visit&& Each) {
  for (UINTN Sample = 0; Sample < State.Samples.size(); Sample++) {
    const ERASE_SAMPLE& Ranges = State.Samples[Sample];
    TRY(Each(Sample, 0, Ranges.LbaA));
    TRY(Each(Sample, SampleRangeSectors, Ranges.LbaB));
  }
  return EFI_SUCCESS;
}

PoolArray<UINT32>& TableOf(EraseVerification& State, HashPass Pass) {
  switch (Pass) {
    case HashPass::Before:
      return State.Before;
    case HashPass::AfterCrypto:
      return State.AfterCrypto;
    case HashPass::After:
      break;
  }
  return State.After;
}

bool HoldsData(Bytes Sector) {
  // A sector counts as holding data when any of its 16-bit words is not zero.
  return !IsAllZero(Sector);
}

}  // namespace

bool UsesPattern(UINT32 Kind, bool AtaWithOverwrite) {
  switch (Kind) {
    case EraseFormatNoSecureErase:
    case EraseFormatUserData:
    case EraseFormatCrypto:
    case EraseEnhancedSecurity:
      return true;
    case EraseSecurity:
      return !AtaWithOverwrite;
    default:
      return false;
  }
}

EraseCriterion CriterionOf(UINT32 Kind, bool AtaWithOverwrite) {
  if (Kind == EraseCryptoCheck) {
    return EraseCriterion::ChangedOrZero;
  }
  return UsesPattern(Kind, AtaWithOverwrite) ? EraseCriterion::DiffersFromPattern
                                             : EraseCriterion::AllZero;
}

EFI_STATUS BuildSamplePlan(EraseVerification& State, ERASE_PROGRESS& Progress, UINT32 SectorSize,
                           UINT64 FirstLba, UINT64 LastLba, bool WithPattern) {
  if (LastLba == 0 || SectorSize == 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (FirstLba > LastLba || LastLba - FirstLba + 1 < SampleRangeSectors) {
    return EFI_UNSUPPORTED;
  }
  const PlanSize Size(LastLba);
  Progress.Total = (WithPattern ? 16 : 8) * Size.PerRegion;

  // Everything is allocated now, so that no failure to allocate can end an erase half done.
  const UINT64 Hashes = TRY(CheckedMultiply(Size.Samples(), HashesPerSample));
  State.Samples = TRY(PoolArray<ERASE_SAMPLE>::Allocate(Size.Samples()));
  State.Before = TRY(PoolArray<UINT32>::Allocate(Hashes));
  State.AfterCrypto = TRY(PoolArray<UINT32>::Allocate(Hashes));
  State.After = TRY(PoolArray<UINT32>::Allocate(Hashes));
  State.Transfer = TRY(Buffer::Allocate(SampleRangeSectors * SectorSize));
  State.FirstSector = TRY(Buffer::Allocate(SectorSize));
  State.ZeroCrc = SectorCrc(State.FirstSector);
  State.PatternUsed = WithPattern;

  const auto Windows = TRY(PlanWindows(Size, FirstLba, LastLba, Progress));
  const UINT64 HighestStart = LastLba + 1 - SampleRangeSectors;
  for (UINTN Sample = 0; Sample < Windows.size(); Sample++) {
    const UINT64 A = RangeAt(Windows[Sample].Start + TRY(RandomByte()), FirstLba, HighestStart);
    const UINT64 B = RangeAt(Windows[Sample].Start + 2 * SampleRangeSectors + TRY(RandomByte()),
                             FirstLba, HighestStart);
    State.Samples[Sample] = {A, A + SampleRangeSectors, B, B + SampleRangeSectors};
    Progress.Current =
        ProgressPerWindow * Regions * Size.PerRegion + ProgressPerSample * (Sample + 1);
  }
  return EFI_SUCCESS;
}

EFI_STATUS WriteAndCheckPattern(SectorAccess& Device, EraseVerification& State,
                                ERASE_PROGRESS& Progress) {
  const UINT64 Samples = State.Samples.size();
  std::ranges::fill(State.Transfer, PatternByte);
  State.PatternCrc = SectorCrc(Bytes(State.Transfer).first(Device.SectorSize()));
  TRY(ForEachRange(State, [&](UINTN Sample, UINT64 Half, EFI_LBA Lba) -> EFI_STATUS {
    if (EFI_ERROR(Device.Write(Lba, State.Transfer))) {
      return EFI_DEVICE_ERROR;
    }
    if (Half != 0) {
      Progress.Current = ProgressPerStep * (Samples + Sample + 1);
    }
    return EFI_SUCCESS;
  }));

  return ForEachRange(State, [&](UINTN Sample, UINT64 Half, EFI_LBA Lba) -> EFI_STATUS {
    if (EFI_ERROR(Device.Read(Lba, State.Transfer))) {
      return EFI_DEVICE_ERROR;
    }
    for (UINTN Offset = 0; Offset < State.Transfer.size(); Offset += Device.SectorSize()) {
      if (SectorCrc(Bytes(State.Transfer).subspan(Offset, Device.SectorSize())) !=
          State.PatternCrc) {
        return EFI_DEVICE_ERROR;
      }
    }
    if (Half != 0) {
      Progress.Current = ProgressPerStep * (2 * Samples + Sample + 1);
    }
    return EFI_SUCCESS;
  });
}

EFI_STATUS ReadSampleHashes(SectorAccess& Device, EraseVerification& State, HashPass Pass,
                            ERASE_PROGRESS& Progress, bool AtaWithPattern) {
  PoolArray<UINT32>& Table = TableOf(State, Pass);
  const UINT64 Samples = State.Samples.size();
  const UINT32 SectorSize = Device.SectorSize();
  const UINT64 Base = Pass == HashPass::Before
                          ? ProgressPerStep * Samples * (State.PatternUsed ? 3 : 1)
                          : ProgressPerStep * Samples * (AtaWithPattern ? 3 : 1);
  const UINT64 PerSample = Pass == HashPass::Before ? ProgressPerStep : ProgressPerReadSample;

  TRY(ForEachRange(State, [&](UINTN Sample, UINT64 Half, EFI_LBA Lba) -> EFI_STATUS {
    TRY(Device.Read(Lba, State.Transfer));
    for (UINTN Sector = 0; Sector < SampleRangeSectors; Sector++) {
      const Bytes Data = Bytes(State.Transfer).subspan(Sector * SectorSize, SectorSize);
      const UINT64 Index = HashesPerSample * Sample + Half + Sector;
      Table[Index] = SectorCrc(Data);
      if (Pass == HashPass::Before && !State.FirstNonZeroFound && HoldsData(Data)) {
        State.FirstNonZeroIndex = Index;
        State.FirstNonZeroFound = true;
      }
    }
    if (Half != 0) {
      Progress.Current = Base + PerSample * (Sample + 1);
    }
    return EFI_SUCCESS;
  }));
  State.FirstNonZeroFound = true;
  return EFI_SUCCESS;
}

EFI_STATUS ReadFirstSector(SectorAccess& Device, EraseVerification& State, EFI_LBA Lba) {
  return Device.Read(Lba, State.FirstSector);
}

bool CheckAfterHashes(EraseVerification& State, EraseCriterion Criterion, HashPass Pass,
                      ERASE_PROGRESS& Progress) {
  const PoolArray<UINT32>& Table = TableOf(State, Pass);
  const UINT64 Samples = State.Samples.size();
  Progress.Total = HashesPerSample * Samples + State.Before.size();
  for (UINTN Index = 0; Index < State.Before.size(); Index++) {
    const UINT32 Crc = Table[Index];
    const bool Passes = Criterion == EraseCriterion::DiffersFromPattern ? Crc != State.PatternCrc
                        : Criterion == EraseCriterion::AllZero
                            ? Crc == State.ZeroCrc
                            : Crc != State.Before[Index] || Crc == State.ZeroCrc;
    if (!Passes) {
      return false;
    }
    Progress.Current = ProgressPerReadSample * Samples + ProgressPerCheckedEntry * (Index + 1);
  }
  return true;
}
