// SecureEraseDxe's parts: the erase service, the unattended erases, and the boot-time erase of the
// embedded storage device.
#pragma once

#include "secure-erase/lib/drive_list.h"

/// The driver's lists of drives. A rebuild keeps the records of the lists before it, since a
/// caller may still hold them.
struct EraseServiceState : Pinned {
  Vector<PoolPtr<EraseDriveList>> Lists;  ///< The last is the current one.
  EFI_HANDLE ServiceHandle = nullptr;
};

LIST_ENTRY* BuildDriveList(BOOLEAN Rebuild);
void EraseAllDrives();
void ResetIfLockedDrive();

/// The unattended erases of one drive; failures are only reported as status codes.
void EraseNvmeUnattended(ERASE_DRIVE_RECORD& Record);
void EraseAtaUnattended(ERASE_DRIVE_RECORD& Record);

/// At the feature-start signal, when the platform asked for it.
void EraseEmbeddedStorageAtBoot();
EFI_STATUS EraseEmbeddedStorageDevice();
