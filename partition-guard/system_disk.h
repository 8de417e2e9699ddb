// The one disk that the guard protects: the first disk of the platform's boot order that is not a
// USB disk, and the 20-byte identity that ties a backup to the disk it was taken from.
#pragma once

#include "boot-options/lib/load_options.h"
#include "framework/uefi/storage.h"
#include "partition-guard/backup_record.h"

/// What ties a boot option's path to a disk: the last PCI function before the storage node, and
/// the port, namespace, slot or target of that node.
struct STORAGE_PATH_KEY {
  UINT8 PciDevice;
  UINT8 PciFunction;
  UINT32 Port;

  bool operator==(const STORAGE_PATH_KEY&) const = default;
};

/// EFI_NOT_FOUND when the path ends before both are known.
Result<STORAGE_PATH_KEY> ParseStoragePath(const PathNode* Path);

/// The system disk once found; all null otherwise. The disk's media is that of BlockIo, its reads
/// and writes those of DiskIo.
struct SystemDiskProtocols {
  EFI_HANDLE Handle = nullptr;
  EFI_BLOCK_IO_PROTOCOL* BlockIo = nullptr;
  EFI_DISK_IO_PROTOCOL* DiskIo = nullptr;
  EFI_DISK_INFO_PROTOCOL* DiskInfo = nullptr;

  bool Known() const { return BlockIo != nullptr && DiskIo != nullptr && DiskInfo != nullptr; }
};

SystemDiskProtocols& SystemDisk();
void ForgetSystemDisk();

/// Searches the platform's boot order. With a record, a disk of the record's identity is taken
/// even without a protective MBR. Nothing is written.
EFI_STATUS LocateSystemDisk(const GPT_BACKUP_RECORD* Record);

EFI_STATUS MatchSystemDiskForOption(const BOOT_MANAGER_LOAD_OPTION& Option,
                                    const GPT_BACKUP_RECORD* Record);

/// EFI_INVALID_PARAMETER when no system disk is known, EFI_UNSUPPORTED for a kind of disk without
/// an identity.
Result<DiskIdentity> GetDiskIdentity();

/// An identity that cannot be read, or that is all zero, matches no record.
bool DiskIdentityMatches(const GPT_BACKUP_RECORD& Record);
