// The recovery RAM disk: 1 GiB of memory as a virtual disk, with a protective MBR, a GUID partition
// table of one EFI system partition named "os_boot", and FAT32 on it.
#pragma once

#include "framework/memory.h"
#include "framework/uefi/gpt.h"
#include "framework/uefi/storage.h"
#include "framework/uefi/tables.h"

inline constexpr EFI_GUID QZ_RECOVERY_RAM_DISK_GUID = "48B70991-4135-4722-AFBB-6978619F4D78"_guid;
inline constexpr EFI_GUID QZ_RECOVERY_RAM_DISK_PARTITION_GUID =
    "172645B4-1B04-4596-8FCD-F7D15079F188"_guid;

inline constexpr UINT64 RecoveryRamDiskSize = 0x40000000;
inline constexpr UINT32 GptEntryCount = 128;
inline constexpr UINT32 GptEntrySize = 128;
inline constexpr UINT32 GptEntryArraySize = GptEntryCount * GptEntrySize;

/// Where the tables of a disk lie.
struct RecoveryDiskGeometry {
  UINT32 BlockSize;
  UINT64 LastBlock;

  /// Blocks of one entry array.
  UINT64 EntryBlocks() const { return GptEntryArraySize / BlockSize; }
  UINT64 FirstUsableLba() const { return EntryBlocks() + 3; }
  UINT64 LastUsableLba() const { return LastBlock - EntryBlocks() - 1; }
  UINT64 BackupEntryLba() const { return LastBlock - EntryBlocks(); }
};

/// Steps 3 to 5 of the layout on a whole disk: an empty table, the check of what was written, and
/// the system partition added. Reinstall is called where the firmware must read the disk afresh.
EFI_STATUS WriteRecoveryPartitionTable(EFI_BLOCK_IO_PROTOCOL& BlockIo, EFI_DISK_IO_PROTOCOL& DiskIo,
                                       FunctionRef<EFI_STATUS()> Reinstall);

/// The Block I/O handle of the RAM disk's system partition; EFI_NOT_FOUND when there is none.
Result<EFI_HANDLE> FindRecoveryEsp();

struct RecoveryRamDisk {
  EFI_HANDLE Disk;
  EFI_HANDLE Esp;
};

/// Registers, partitions and formats the disk in new zeroed Memory, which must stay allocated as
/// long as the disk is used: until the reset that ends every run.
Result<RecoveryRamDisk> CreateRecoveryRamDisk(Pages& Memory);
