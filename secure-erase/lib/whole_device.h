// Erasing every block of a device: through its erase-block service where it has one, else by
// writing zeros over all of it.
#pragma once

#include "framework/uefi/storage.h"

/// The largest write of the zeroing: 1 GiB.
inline constexpr UINT64 ZeroChunkBytes = 0x40000000;

/// From LBA 0 to the last block. EFI_NOT_STARTED for a null handle; the Block I/O lookup's failure
/// as it is; else the status of the erase-block service or of ZeroWholeDevice.
EFI_STATUS EraseWholeDevice(EFI_HANDLE Handle);

/// Writes zeros from LBA 0 to the last block, ZeroChunkBytes at most at a time; the first failed
/// write ends it. EFI_NO_MEDIA without a medium or with a last block of 0, EFI_WRITE_PROTECTED for
/// a read-only one.
EFI_STATUS ZeroWholeDevice(EFI_BLOCK_IO_PROTOCOL& BlockIo);
