// What the erase engines do, and how far one has come.
#pragma once

#include "framework/uefi/types.h"

/// The erase kind: what the engines, screens, log and status code call an erase. Stored in the log
/// status code, so the numbers must not change.
enum ERASE_KIND : UINT32 {
  EraseFormatNoSecureErase = 0,  ///< NVMe Format NVM, SES 0.
  EraseFormatUserData = 1,       ///< NVMe Format NVM, SES 1.
  EraseFormatCrypto = 2,         ///< NVMe Format NVM, SES 2 then 1.
  EraseSecurity = 3,             ///< ATA SECURITY ERASE UNIT; the UFS erase.
  EraseEnhancedSecurity = 4,     ///< ATA enhanced SECURITY ERASE UNIT.
  EraseSanitizeBlock = 5,
  EraseSanitizeOverwrite = 6,
  EraseSanitizeCrypto = 7,  ///< Crypto scramble or crypto erase, then a second pass.
  EraseCryptoCheck = 8,     ///< The check that follows the crypto step of kind 7.
};

/// What kind of device a drive record describes.
enum ERASE_DEVICE_KIND : UINT32 {
  EraseDeviceAta = 0,
  EraseDeviceNvme = 1,
  EraseDeviceUfs = 4,
};

enum ERASE_PHASE : UINT32 {
  ErasePhaseBefore = 0,
  ErasePhaseCryptoCheck = 1,
  ErasePhaseDeviceWork = 2,  ///< The device's own progress, as with a sanitize.
  ErasePhaseAfter = 3,
};

/// Read by the progress screens' timer callbacks while the engine works.
struct ERASE_PROGRESS {
  EFI_STATUS Status = EFI_NOT_STARTED;
  UINT32 Kind = 0;
  UINT32 Phase = 0;
  UINT64 Current = 0;  ///< In hundredths of a unit of Total.
  UINT64 Total = 1;
};

/// Starts a phase: not started, nothing done.
void InitProgress(ERASE_PROGRESS& Progress, UINT32 Kind, UINT32 Phase);

/// The percentage that a progress screen shows. Never above 100.
UINT8 ProgressPercent(const ERASE_PROGRESS& Progress);
