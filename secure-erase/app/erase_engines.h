// The erase engines. Each warns, asks what it needs, samples, erases, verifies, reports and
// records the outcome; each returns the erase's result.
#pragma once

#include "include/erase_service.h"

EFI_STATUS AtaSecurityErase(ERASE_DRIVE_RECORD& Record, UINT32 Kind);
EFI_STATUS AtaSanitizeErase(ERASE_DRIVE_RECORD& Record, UINT32 Kind);
EFI_STATUS NvmeFormatErase(ERASE_DRIVE_RECORD& Record, UINT32 Kind);
EFI_STATUS NvmeSanitizeErase(ERASE_DRIVE_RECORD& Record, UINT32 Kind);
EFI_STATUS UfsErase(ERASE_DRIVE_RECORD& Record, UINT32 Kind);

/// The method number of the strongest erase that the drive supports.
UINT32 ChooseEraseMethod(const ERASE_DRIVE_RECORD& Record);

/// Runs the engine of a method; EFI_UNSUPPORTED for a method the drive's kind has not.
EFI_STATUS DispatchEraseMethod(UINT32 Method, ERASE_DRIVE_RECORD& Record);

/// A locked drive gets the locked-drive message and nothing else.
EFI_STATUS RunDriveAction(ERASE_DRIVE_RECORD& Record);
