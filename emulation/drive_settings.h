// What the machine description says of one modelled drive.
#pragma once

#include "include/machine_description.h"

enum class DriveKind : UINT8 { Ata, Nvme, Ufs, Emmc };

/// The commands and feature sets that a drive supports, as the machine description names them.
enum class DriveAbility : UINT8 {
  Security,
  EnhancedErase,
  Format,
  CryptoFormat,
  SanitizeBlock,
  SanitizeOverwrite,
  SanitizeCrypto,
  Opal,
  Pyrite,
  EraseBlock,
};

/// How a drive misbehaves.
enum class DriveFault : UINT8 {
  ErasesNothing,  ///< Reports every erase as done and changes nothing.
  EraseFails,
  ReadFails,
  WriteFails,
  Frozen,  ///< Frozen at power-on, as firmware that freezes its drives leaves them.
};

struct DriveSettings {
  DriveKind Kind = DriveKind::Ata;
  FixedAscii<40> Model;
  FixedAscii<20> Serial;
  FixedAscii<32> Password;  ///< The user password of a drive that is locked when first made.
  UINT32 Abilities = 0;
  UINT32 Faults = 0;

  bool Has(DriveAbility Ability) const { return HasBit(Abilities, static_cast<unsigned>(Ability)); }
  bool Has(DriveFault Fault) const { return HasBit(Faults, static_cast<unsigned>(Fault)); }

  DriveSettings& With(DriveAbility Ability) {
    Abilities |= 1U << static_cast<unsigned>(Ability);
    return *this;
  }
  DriveSettings& With(DriveFault Fault) {
    Faults |= 1U << static_cast<unsigned>(Fault);
    return *this;
  }
};

/// EFI_NOT_FOUND for a drive of QEMU's own kinds, which nothing models.
Result<DriveSettings> ReadDriveSettings(const MachineDescription& Drive, UINTN Index);
