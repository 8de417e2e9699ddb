// The parts of the NVMe engines that stand alone: the format of every namespace, and the Opal
// password that an erase checks first and uses to revert the drive after it.
#pragma once

#include "secure-erase/app/erase_screens.h"
#include "secure-erase/lib/nvme_commands.h"

/// The password of an Opal drive, as the drive takes it: ASCII, at most 32 characters. Wiped when
/// it goes. Empty for a drive whose locking is not enabled.
class OpalPassword {
 public:
  static constexpr UINTN MostCharacters = 32;

  OpalPassword() = default;

  /// EFI_INVALID_PARAMETER for a text longer than MostCharacters.
  static Result<OpalPassword> From(StringView Text);

  Bytes View() const { return Bytes(mBytes.data(), mLength); }
  bool IsEmpty() const { return mLength == 0; }

 private:
  SecretBuffer mBytes;
  UINTN mLength = 0;
};

/// Asks for the drive's password when its Opal locking is enabled and checks it as User1, then as
/// Admin1. A refused password shows the incorrect-password message and gives EFI_ABORTED, as does
/// Esc; a drive without storage security gives EFI_UNSUPPORTED and shows nothing yet.
Result<OpalPassword> VerifyOpalPassword(ERASE_DRIVE_RECORD& Record);

/// After a verified erase: the drive's Opal state goes back to the factory's, when its locking is
/// enabled. Its outcome does not change the erase's.
void RevertOpal(ERASE_DRIVE_RECORD& Record, const OpalPassword& Password);

/// Format NVM of every namespace of the controller, or behind the RAID controller of the
/// record's own. Identify is the controller's Identify data.
EFI_STATUS FormatAllNamespaces(const ERASE_DRIVE_RECORD& Record, Bytes Identify,
                               EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL& PassThru, NVME_SECURE_ERASE Ses);
