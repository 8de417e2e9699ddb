// The erases of the erase service, which run without a user: an enhanced security erase under a
// temporary password for ATA drives, a user-data Format NVM for NVMe drives.
#include "drive-password/lib/storage_devices.h"
#include "framework/protocol.h"
#include "secure-erase/driver/erase_service.h"
#include "secure-erase/lib/ata_commands.h"
#include "secure-erase/lib/erase_log.h"
#include "secure-erase/lib/inventory.h"
#include "secure-erase/lib/nvme_commands.h"

namespace {

/// The model and serial of Identify Controller, in buffers with room for a terminator.
constexpr UINTN NvmeModelBytes = 41;
constexpr UINTN NvmeSerialBytes = 21;

/// A build setting: the one printable character that the drive holds as its user password while
/// it erases.
constexpr char TemporaryPassword[] = QZ_ERASE_TEMPORARY_PASSWORD;
static_assert(sizeof(TemporaryPassword) == 2 && TemporaryPassword[0] > ' ' &&
                  TemporaryPassword[0] < 0x7F,
              "the temporary password is one printable character");

EFI_STATUS EraseAta(ERASE_DRIVE_RECORD& Record, std::span<CHAR8> Model, std::span<CHAR8> Serial,
                    bool& Erased) {
  const AtaPort Drive{TRY(ProtocolOn<EFI_ATA_PASS_THRU_PROTOCOL>(Record.Controller)), Record.Port,
                      Record.PortMultiplierPort};
  std::array<UINT8, AtaIdentifySize> Identify{};
  TRY(IdentifyAtaDrive(Drive, Identify));
  ReadAtaSerial(Identify, Serial);
  ReadAtaModel(Identify, Model);
  if (IsAtaSecurityEnabled(Identify)) {
    return EFI_UNSUPPORTED;
  }

  auto Password = TRY(SecretBuffer::Allocate(1));
  Password[0] = static_cast<UINT8>(TemporaryPassword[0]);
  // From here on the drive is changed: an erase that stops now has failed.
  WriteSecureEraseLog(false, FieldText(Model), FieldText(Serial));
  TRY(AtaSecuritySetPassword(Drive, AtaPasswordOwner::User, AtaSecurityLevel::High, Password));
  const UINT64 Minutes = EstimateEraseMinutes(Identify, EraseEnhancedSecurity);
  const EFI_STATUS Status = AtaEraseUnit(Drive, true, Password, Minutes * 60);
  // A good erase leaves the drive without a password. One that still has it, whatever the erase
  // reported, must not stay locked with a password that nobody knows.
  const bool Cleared =
      !EFI_ERROR(IdentifyAtaDrive(Drive, Identify)) && !IsAtaSecurityEnabled(Identify);
  if (!Cleared) {
    Ignore(AtaSecurityPasswordCommand(Drive, ATA_CMD_SECURITY_DISABLE_PASSWORD,
                                      AtaPasswordOwner::User, Password));
  }
  TRY(Status);
  if (!Cleared) {
    return EFI_DEVICE_ERROR;
  }
  Erased = true;
  return EFI_SUCCESS;
}

}  // namespace

void EraseAtaUnattended(ERASE_DRIVE_RECORD& Record) {
  std::array<CHAR8, AtaModelBytes> Model{};
  std::array<CHAR8, AtaSerialBytes> Serial{};
  bool Erased = false;
  if (!EFI_ERROR(EraseAta(Record, Model, Serial, Erased))) {
    WriteSecureEraseLog(true, FieldText(Model), FieldText(Serial));
  }
  Ignore(ReportEraseResult(EraseEnhancedSecurity, Erased, FieldText(Serial), FieldText(Model)));
}

namespace {

EFI_STATUS EraseNvme(ERASE_DRIVE_RECORD& Record, std::span<CHAR8> Model, std::span<CHAR8> Serial,
                     bool& Erased) {
  auto* PassThru = TRY(ProtocolOn<EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL>(Record.Controller));
  // The identity is not known before the format; the record says that an erase began.
  WriteSecureEraseLog(false, "", "");
  TRY(NvmeFormat(*PassThru, Record.NamespaceId, NvmeFormatTimeout, NvmeSesUserData));
  Erased = true;
  auto Identify = TRY(Pages::Allocate(NvmeIdentifySize));
  TRY(NvmeIdentifyController(*PassThru, Identify.Memory()));
  const auto Names = TRY(ReadAt<NVME_IDENTIFY_CONTROLLER_NAMES>(Identify.Memory()));
  CopyMemBounded(AsBytes(Model.first(Model.size() - 1)), AsBytes(Names.ModelNumber));
  CopyMemBounded(AsBytes(Serial.first(Serial.size() - 1)), AsBytes(Names.SerialNumber));
  return EFI_SUCCESS;
}

}  // namespace

void EraseNvmeUnattended(ERASE_DRIVE_RECORD& Record) {
  std::array<CHAR8, NvmeModelBytes> Model{};
  std::array<CHAR8, NvmeSerialBytes> Serial{};
  bool Erased = false;
  if (!EFI_ERROR(EraseNvme(Record, Model, Serial, Erased))) {
    WriteSecureEraseLog(true, FieldText(Model), FieldText(Serial));
  }
  Ignore(ReportEraseResult(EraseFormatUserData, Erased, FieldText(Serial), FieldText(Model)));
}
