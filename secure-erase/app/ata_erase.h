// What the ATA engines share: the drive, its identity, the password and the engine's outcome.
#pragma once

#include "secure-erase/app/erase_screens.h"
#include "secure-erase/lib/ata_commands.h"

/// One ATA erase under way.
struct AtaErase : Pinned {
  ERASE_DRIVE_RECORD& Record;
  UINT32 Kind;
  AtaPort Drive{};
  std::array<UINT8, AtaIdentifySize> IdentifyData{};
  std::array<CHAR8, AtaModelBytes> Model{};
  std::array<CHAR8, AtaSerialBytes> Serial{};
  SecretBuffer Password;
  bool PasswordIsNew = false;
  ERASE_PROGRESS Progress;
  EraseVerification Verification;

  /// Whether the drive was touched, so that the outcome is reported.
  bool Attempted = false;
  /// Whether the erase and its verification passed.
  bool Done = false;
  /// The failure message that the end shows; none once one was shown.
  ERASE_MESSAGE Message = EraseMessageNone;

  AtaErase(ERASE_DRIVE_RECORD& Erased, UINT32 EraseKind) : Record(Erased), Kind(EraseKind) {}

  AsciiView ModelText() const { return FieldText(Model); }
  AsciiView SerialText() const { return FieldText(Serial); }

  /// The pass-through, IDENTIFY DEVICE, and the drive's identity from it.
  EFI_STATUS Identify();
  /// The user's password for the drive, or a new one when the drive has none.
  EFI_STATUS GetPassword();
  EFI_STATUS Unlock();
  /// The sample plan, the pattern when the kind uses it, and the hashes before the erase.
  EFI_STATUS SampleBefore(RedrawnScreen::Kind Screen);
  /// The hashes after the erase, the first sector and the kind's check.
  EFI_STATUS VerifyAfter(RedrawnScreen::Kind Screen, HashPass Pass, EraseCriterion Criterion);
  /// Success in the log, the report, and the drive left without a password.
  EFI_STATUS Finish(EFI_STATUS Result);
  /// The last word: status code and message.
  EFI_STATUS End(EFI_STATUS Result);

  bool IsSecurityEnabled() const;
  AtaSectors Sectors() const { return {Drive, 2 * Record.WordsPerSector}; }
};
