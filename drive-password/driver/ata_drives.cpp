// ATA drives: discovery behind IDE and SATA controllers, IDENTIFY DEVICE and the security
// commands, which all carry a 512-byte security data block that is wiped after the command.
#include "drive-password/driver/drive_password.h"
#include "drive-password/lib/drive_names.h"
#include "drive-password/lib/storage_devices.h"
#include "framework/pci.h"
#include "framework/print.h"
#include "include/signals.h"

namespace {

constexpr UINT8 AtaIdentifyCommand = 0xEC;
constexpr UINT8 AtaSetPasswordCommand = 0xF1;
constexpr UINT8 AtaUnlockCommand = 0xF2;
constexpr UINT8 AtaDisablePasswordCommand = 0xF6;
constexpr UINT64 AtaCommandTimeout = 30'000'000;  // 3 s in 100 ns units.
constexpr UINTN PairsPerController = 32;

/// The security data block of SET PASSWORD, UNLOCK and DISABLE PASSWORD.
struct [[gnu::packed]] ATA_SECURITY_BLOCK {
  UINT16 Control;  ///< Bit 0: master password. Bit 8, the security level, stays 0 (high).
  UINT8 Password[DRIVE_PASSWORD_SIZE];
  UINT16 MasterRevision;
  UINT8 Reserved[476];
};
static_assert(sizeof(ATA_SECURITY_BLOCK) == 512);
static_assert(offsetof(ATA_SECURITY_BLOCK, MasterRevision) == 34);

EFI_ATA_COMMAND_BLOCK CommandBlock(UINT8 Command, UINT16 PortMultiplierPort) {
  EFI_ATA_COMMAND_BLOCK Block{};
  Block.AtaCommand = Command;
  Block.AtaDeviceHead = PortMultiplierPort == ATA_NO_PORT_MULTIPLIER
                            ? 0xE0
                            : static_cast<UINT8>(0xE0 | (PortMultiplierPort << 4));
  return Block;
}

EFI_STATUS SendSecurityBlock(EFI_ATA_PASS_THRU_PROTOCOL& AtaPassThru, UINT16 Port,
                             UINT16 PortMultiplierPort, UINT8 Command, UINT8 Identifier,
                             Bytes Password, UINT16 MasterRevision) {
  Secret<ATA_SECURITY_BLOCK> Block{};
  Block.Control = Identifier & 1;
  CopyMemBounded(Block.Password, Password.first(std::min(Password.size(), DRIVE_PASSWORD_SIZE)));
  Block.MasterRevision = MasterRevision;
  EFI_ATA_STATUS_BLOCK Status{};
  return AtaPassThruPioDataOut(AtaPassThru, Port, PortMultiplierPort,
                               CommandBlock(Command, PortMultiplierPort), Status,
                               AsBytes(static_cast<ATA_SECURITY_BLOCK&>(Block)));
}

bool IsIdeOrSata(EFI_HANDLE Handle) {
  auto* Pci = ProtocolOn<EFI_PCI_IO_PROTOCOL>(Handle).ValueOr(nullptr);
  if (Pci == nullptr) {
    return false;
  }
  const auto Class = GetPciClass(*Pci);
  return Class && Class->BaseClass == PCI_CLASS_MASS_STORAGE &&
         (Class->SubClass == PCI_SUBCLASS_IDE || Class->SubClass == PCI_SUBCLASS_SATA);
}

struct AtaPair {
  UINT16 Port;
  UINT16 PortMultiplierPort;
};

Vector<AtaPair> EnumerateDevices(EFI_ATA_PASS_THRU_PROTOCOL& AtaPassThru) {
  Vector<AtaPair> Pairs;
  UINT16 Port = 0xFFFF;
  while (Pairs.size() < PairsPerController &&
         !EFI_ERROR(AtaPassThru.GetNextPort(&AtaPassThru, &Port))) {
    UINT16 Multiplier = 0xFFFF;
    while (Pairs.size() < PairsPerController &&
           !EFI_ERROR(AtaPassThru.GetNextDevice(&AtaPassThru, Port, &Multiplier))) {
      if (EFI_ERROR(Pairs.Append({Port, Multiplier}))) {
        return Pairs;
      }
    }
  }
  return Pairs;
}

bool IsListed(EFI_HANDLE Controller, UINT16 Port, UINT16 PortMultiplierPort) {
  return std::ranges::any_of(DriveLock().Drives, [&](const PoolPtr<DRIVE_ENTRY>& Drive) {
    return Drive->IsAta && Drive->Controller == Controller && Drive->Port == Port &&
           Drive->PortMultiplierPort == PortMultiplierPort;
  });
}

void NameAtaDrive(EFI_ATA_PASS_THRU_PROTOCOL& AtaPassThru, DRIVE_ENTRY& Drive,
                  const ATA_IDENTIFY_DATA& Identify) {
  const auto Model = GetAtaModelText(Identify);
  const auto Serial = GetAtaSerialText(Identify);
  const auto Label =
      GetStoragePortLabel(AtaPassThru, Drive.Controller, Drive.Port, Drive.PortMultiplierPort);
  const auto Name = Label ? FormatFixed<DriveNameLength - 1>(u"%s%a-%a", Label->Text(),
                                                             Model.Text(), Serial.Text())
                          : FormatFixed<DriveNameLength - 1>(u"SATA%d: %a-%a", Drive.Port,
                                                             Model.Text(), Serial.Text());
  std::ranges::copy(Name.Text(), Drive.Name);
}

}  // namespace

Result<EFI_ATA_PASS_THRU_PROTOCOL*> AtaPassThruOf(const DRIVE_ENTRY& Drive) {
  if (Drive.Controller == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return ProtocolOn<EFI_ATA_PASS_THRU_PROTOCOL>(Drive.Controller);
}

EFI_STATUS AtaIdentifyDevice(EFI_ATA_PASS_THRU_PROTOCOL& AtaPassThru, UINT16 Port,
                             UINT16 PortMultiplierPort, ATA_IDENTIFY_DATA& Identify) {
  // Whole pages meet any alignment that a controller asks of a transfer.
  auto Data = TRY(Pages::Allocate(sizeof(ATA_IDENTIFY_DATA)));
  auto Status = TRY(Pages::Allocate(sizeof(EFI_ATA_STATUS_BLOCK)));
  const EFI_ATA_COMMAND_BLOCK Command = CommandBlock(AtaIdentifyCommand, PortMultiplierPort);
  EFI_ATA_PASS_THRU_COMMAND_PACKET Packet{
      .Asb = reinterpret_cast<EFI_ATA_STATUS_BLOCK*>(Status.Memory().data()),
      .Acb = &Command,
      .Timeout = AtaCommandTimeout,
      .InDataBuffer = Data.Memory().data(),
      .InTransferLength = sizeof(ATA_IDENTIFY_DATA),
      .Protocol = EFI_ATA_PASS_THRU_PROTOCOL_PIO_DATA_IN,
      .Length = EFI_ATA_PASS_THRU_LENGTH_BYTES | EFI_ATA_PASS_THRU_LENGTH_SECTOR_COUNT,
  };
  TRY(AtaPassThru.PassThru(&AtaPassThru, Port, PortMultiplierPort, &Packet, nullptr));
  if ((Packet.Asb->AtaStatus & ATA_STATUS_ERR) != 0) {
    return EFI_DEVICE_ERROR;
  }
  std::memcpy(&Identify, Data.Memory().data(), sizeof(Identify));
  return EFI_SUCCESS;
}

Result<ATA_IDENTIFY_DATA> IdentifyDrive(const DRIVE_ENTRY& Drive) {
  auto* AtaPassThru = TRY(AtaPassThruOf(Drive));
  ATA_IDENTIFY_DATA Identify{};
  TRY(AtaIdentifyDevice(*AtaPassThru, Drive.Port, Drive.PortMultiplierPort, Identify));
  return Identify;
}

EFI_STATUS AtaSecurityDataOut(EFI_ATA_PASS_THRU_PROTOCOL& AtaPassThru, UINT16 Port,
                              UINT16 PortMultiplierPort, UINT8 Identifier, Bytes Password,
                              UINT8 Command) {
  if (Command != AtaUnlockCommand && Command != AtaDisablePasswordCommand) {
    return EFI_INVALID_PARAMETER;
  }
  return SendSecurityBlock(AtaPassThru, Port, PortMultiplierPort, Command, Identifier, Password, 0);
}

EFI_STATUS AtaSetPassword(EFI_ATA_PASS_THRU_PROTOCOL& AtaPassThru, UINT16 Port,
                          UINT16 PortMultiplierPort, UINT8 Identifier, Bytes Password,
                          UINT16 MasterRevision) {
  return SendSecurityBlock(AtaPassThru, Port, PortMultiplierPort, AtaSetPasswordCommand, Identifier,
                           Password, (Identifier & 1) != 0 ? MasterRevision : 0);
}

Result<DRIVE_IDENTITY> ComputeAtaDriveIdentity(const ATA_IDENTIFY_DATA& Identify) {
  const auto Model = GetAtaModelText(Identify);
  const auto Serial = GetAtaSerialText(Identify);
  const auto Block = BuildIdentityBlock(Model.Text(), Serial.Text());
  DRIVE_IDENTITY Identity{};
  TRY(HashSha256(Block, Identity.Bytes));
  return Identity;
}

void OnAtaPassThruInstalled() {
  const auto Handles = HandlesWith<EFI_ATA_PASS_THRU_PROTOCOL>();
  if (!Handles) {
    return;
  }
  for (const EFI_HANDLE Handle : *Handles) {
    if (!IsIdeOrSata(Handle)) {
      continue;
    }
    auto AtaPassThru = ProtocolOn<EFI_ATA_PASS_THRU_PROTOCOL>(Handle);
    if (!AtaPassThru) {
      return;
    }
    for (const AtaPair& Pair : EnumerateDevices(**AtaPassThru)) {
      Ignore(AddAtaDrive(**AtaPassThru, Handle, Pair.Port, Pair.PortMultiplierPort));
    }
  }
}

EFI_STATUS AddAtaDrive(EFI_ATA_PASS_THRU_PROTOCOL& AtaPassThru, EFI_HANDLE Controller, UINT16 Port,
                       UINT16 PortMultiplierPort) {
  if (IsListed(Controller, Port, PortMultiplierPort)) {
    return EFI_ALREADY_STARTED;
  }
  ATA_IDENTIFY_DATA Identify{};
  TRY(AtaIdentifyDevice(AtaPassThru, Port, PortMultiplierPort, Identify));
  const DRIVE_SECURITY_STATE State = DecodeAtaSecurityState(Identify);
  if (State.Supported == 0) {
    return EFI_SUCCESS;
  }
  auto Made = TRY(MakePool<DRIVE_ENTRY>());
  DRIVE_ENTRY& Drive = *Made;
  Drive.Controller = Controller;
  Drive.Port = Port;
  Drive.PortMultiplierPort = PortMultiplierPort;
  Drive.IsAta = true;
  Drive.State = State;
  NameAtaDrive(AtaPassThru, Drive, Identify);
  SetDriveNameStrings(Drive);
  TRY(AppendDriveEntry(std::move(Made)));

  if (Drive.State.Enabled == 0) {
    return EFI_SUCCESS;
  }
  AppendLockedDriveName(Drive);
  // The prompt needs the consoles, which the platform has connected once it starts its features.
  // A drive whose controller came earlier waits for that.
  if (!IsInstalled<QZ_FEATURE_START_PROTOCOL>()) {
    return DriveLock().WaitingAtaDrives.Append(&Drive);
  }
  UnlockAtaDrive(AtaPassThru, Drive, Identify);
  return EFI_SUCCESS;
}

void UnlockAtaDrive(EFI_ATA_PASS_THRU_PROTOCOL& AtaPassThru, DRIVE_ENTRY& Drive,
                    ATA_IDENTIFY_DATA& Identify) {
  if (Drive.State.Automatic != 0) {
    Drive.State.AdminUnlocked = 0;
    const bool Handled = UnlockAtaDriveAutomatically(AtaPassThru, Identify, Drive);
    if (!EFI_ERROR(
            AtaIdentifyDevice(AtaPassThru, Drive.Port, Drive.PortMultiplierPort, Identify))) {
      const UINT8 Admin = Drive.State.AdminUnlocked;
      Drive.State = DecodeAtaSecurityState(Identify);
      Drive.State.AdminUnlocked = Admin;
    }
    if (Handled) {
      return;
    }
  }
  UnlockAtaDriveAtBoot(AtaPassThru, Drive, Identify);
}

void UnlockWaitingAtaDrives() {
  auto Waiting = std::exchange(DriveLock().WaitingAtaDrives, {});
  for (DRIVE_ENTRY* Drive : Waiting) {
    auto* AtaPassThru = AtaPassThruOf(*Drive).ValueOr(nullptr);
    ATA_IDENTIFY_DATA Identify{};
    if (AtaPassThru != nullptr &&
        !EFI_ERROR(
            AtaIdentifyDevice(*AtaPassThru, Drive->Port, Drive->PortMultiplierPort, Identify))) {
      Drive->State = DecodeAtaSecurityState(Identify);
      UnlockAtaDrive(*AtaPassThru, *Drive, Identify);
    }
  }
}
