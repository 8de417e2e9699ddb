// Verification by sampling: sector ranges spread over the device are hashed before an erase and
// again after it, and every new hash must meet the erase kind's criterion. About a tenth of the
// device is read in each pass. For some kinds a pattern is written into the ranges first, so that
// a drive that reports an erase and does nothing is caught.
#pragma once

#include "framework/memory.h"
#include "secure-erase/lib/erase_kinds.h"

/// Two ranges of SampleRangeSectors each, inside one window of the plan.
struct ERASE_SAMPLE {
  UINT64 LbaA;
  UINT64 EndA;
  UINT64 LbaB;
  UINT64 EndB;
};
static_assert(sizeof(ERASE_SAMPLE) == 32);

inline constexpr UINT64 SampleRangeSectors = 256;
inline constexpr UINT64 SampleWindowSectors = 1024;
inline constexpr UINT64 HashesPerSample = 2 * SampleRangeSectors;
inline constexpr UINT8 PatternByte = 0x55;

/// The sectors of a device, moved SampleRangeSectors at a time.
class SectorAccess {
 public:
  virtual UINT32 SectorSize() const = 0;
  virtual EFI_STATUS Read(EFI_LBA Lba, MutableBytes Sectors) = 0;
  virtual EFI_STATUS Write(EFI_LBA Lba, Bytes Sectors) = 0;

 protected:
  ~SectorAccess() = default;
};

/// Which sectors a finished erase must have changed, and how.
enum class EraseCriterion : UINT8 {
  DiffersFromPattern,  ///< The pattern was written before; none of it may be left.
  AllZero,             ///< Every sampled sector reads as zeros.
  ChangedOrZero,       ///< Each sector differs from before the erase, or reads as zeros.
};

/// Whether the kind writes the pattern before it erases. An ATA security erase on a drive that can
/// overwrite is judged by zeros instead.
bool UsesPattern(UINT32 Kind, bool AtaWithOverwrite);
EraseCriterion CriterionOf(UINT32 Kind, bool AtaWithOverwrite);

/// Everything an erase's verification keeps, from the plan to the report. All of it is allocated
/// by the plan, before anything is written to the device.
struct EraseVerification {
  PoolArray<ERASE_SAMPLE> Samples;
  PoolArray<UINT32> Before;
  PoolArray<UINT32> AfterCrypto;
  PoolArray<UINT32> After;
  Buffer Transfer;     ///< SampleRangeSectors sectors.
  Buffer FirstSector;  ///< The first LBA after the erase, for the report.
  UINT64 FirstNonZeroIndex = 0;
  bool FirstNonZeroFound = false;
  bool PatternUsed = false;
  UINT32 PatternCrc = 0;
  UINT32 ZeroCrc = 0;
};

/// Chooses the samples between FirstLba and LastLba at random positions, and allocates the tables.
/// EFI_NOT_READY when the processor gives no random numbers; EFI_UNSUPPORTED for a device too
/// small to hold one range.
EFI_STATUS BuildSamplePlan(EraseVerification& State, ERASE_PROGRESS& Progress, UINT32 SectorSize,
                           UINT64 FirstLba, UINT64 LastLba, bool WithPattern);

/// Writes the pattern into every range and reads it back: EFI_DEVICE_ERROR when it did not stay.
EFI_STATUS WriteAndCheckPattern(SectorAccess& Device, EraseVerification& State,
                                ERASE_PROGRESS& Progress);

/// Which table a hash pass fills.
enum class HashPass : UINT8 { Before, AfterCrypto, After };

/// Reads every sampled sector and keeps its CRC. The Before pass also finds the first sector that
/// holds data, whose hashes the report shows.
EFI_STATUS ReadSampleHashes(SectorAccess& Device, EraseVerification& State, HashPass Pass,
                            ERASE_PROGRESS& Progress, bool AtaWithPattern = false);

/// Reads the first sector after the erase into FirstSector.
EFI_STATUS ReadFirstSector(SectorAccess& Device, EraseVerification& State, EFI_LBA Lba);

/// Judges the After table (AfterCrypto for the crypto check) entry by entry; false at the first
/// sector that fails the criterion.
bool CheckAfterHashes(EraseVerification& State, EraseCriterion Criterion, HashPass Pass,
                      ERASE_PROGRESS& Progress);
