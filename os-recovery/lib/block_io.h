// Making the firmware read a block device afresh after its contents changed underneath.
#pragma once

#include "framework/uefi/storage.h"
#include "framework/uefi/tables.h"

/// Flushes BlockIo, then installs it again in its own place on Handle, so that the partition and
/// file system drivers bind to the new contents. A failed flush is returned and nothing is
/// reinstalled.
EFI_STATUS ReinstallBlockIoProtocol(EFI_HANDLE Handle, EFI_BLOCK_IO_PROTOCOL& BlockIo);
