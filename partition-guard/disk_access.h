// Reads and writes of the system disk's partition structures, and the checks that need the disk.
// Only a restore writes.
#pragma once

#include "partition-guard/gpt_layout.h"

enum class DiskOp : UINT8 { Read, Write };

enum GPT_HEADER_WHICH : UINTN { GptPrimary = 0, GptBackup = 1 };

/// Each gives EFI_INVALID_PARAMETER when no system disk is known or the buffer is too small.
EFI_STATUS GptMbrIo(MutableBytes Mbr, DiskOp Op);
EFI_STATUS GptHeaderIo(MutableBytes Header, DiskOp Op, UINTN Which);
/// EFI_BAD_BUFFER_SIZE unless the block size divides 16 KiB; one transfer a block, stopping at
/// the first failure.
EFI_STATUS GptEntriesIo(MutableBytes Entries, DiskOp Op, UINTN Which);

EFI_STATUS ReadPrimaryGpt(GptDiskBuffer& Disk);
EFI_STATUS WritePrimaryGpt(const GptDiskBuffer& Disk);
EFI_STATUS ReadBackupGpt(GptDiskBuffer& Disk);
EFI_STATUS WriteBackupGpt(const GptDiskBuffer& Disk);

/// LBA 0, the primary and the backup structures.
EFI_STATUS ReadGptStructures(GptDiskBuffer& Disk);

/// The system disk's block size and last block; EFI_INVALID_PARAMETER when none is known.
Result<DiskGeometry> SystemDiskGeometry();

bool HasProtectiveMbr();

/// The header's own tests, then its entry array's CRC as read from where the header places it.
GptCheck CheckGptHeader(Bytes HeaderSlot, EFI_LBA ExpectedMyLba);
GptCheck CheckPartitionArrayCrc(const GPT_HEADER& Header);

/// A protective MBR, two valid headers that point at each other, and equal entry arrays.
GptCheck CheckSystemGpt();
inline bool IsSystemGptValid() { return CheckSystemGpt() == GptCheck::Valid; }

/// Makes the written blocks durable.
EFI_STATUS FlushSystemDisk();
