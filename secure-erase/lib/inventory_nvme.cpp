// NVMe namespaces that carry the storage security command protocol, each behind the pass-through
// of its controller.
#include "drive-password/lib/storage_devices.h"
#include "framework/uefi/pci.h"
#include "secure-erase/lib/inventory.h"
#include "secure-erase/lib/nvme_commands.h"
#include "secure-erase/lib/opal_link.h"

namespace {

constexpr unsigned OacsFormatBit = 1;
constexpr unsigned FnaCryptoEraseBit = 2;
constexpr unsigned SanicapCryptoBit = 0;
constexpr unsigned SanicapBlockEraseBit = 1;
constexpr UINT32 SanicapLowByte = 0xFF;

/// The platform's RAID controller, at PCI 00:0E.0, hides the namespaces behind it: they cannot be
/// sanitized, and their commands go to namespaces of its own numbering.
constexpr UINTN RaidSegment = 0;
constexpr UINTN RaidBus = 0;
constexpr UINTN RaidDevice = 14;
constexpr UINTN RaidFunction = 0;

bool IsRaidController(EFI_HANDLE Controller) {
  auto PciIo = ProtocolOn<EFI_PCI_IO_PROTOCOL>(Controller);
  if (!PciIo) {
    return false;
  }
  UINTN Segment = 0;
  UINTN Bus = 0;
  UINTN Device = 0;
  UINTN Function = 0;
  if (EFI_ERROR((*PciIo)->GetLocation(*PciIo, &Segment, &Bus, &Device, &Function))) {
    return false;
  }
  return Segment == RaidSegment && Bus == RaidBus && Device == RaidDevice &&
         Function == RaidFunction;
}

/// The namespace's own storage security protocol, or that of another handle of the same namespace.
EFI_STORAGE_SECURITY_COMMAND_PROTOCOL* FindStorageSecurity(EFI_HANDLE Namespace) {
  if (auto Own = ProtocolOn<EFI_STORAGE_SECURITY_COMMAND_PROTOCOL>(Namespace)) {
    return *Own;
  }
  const auto Location = GetNvmeNamespaceNode(Namespace);
  auto Handles = HandlesWith<EFI_STORAGE_SECURITY_COMMAND_PROTOCOL>();
  if (!Location || !Handles) {
    return nullptr;
  }
  for (const EFI_HANDLE Handle : *Handles) {
    const auto Other = GetNvmeNamespaceNode(Handle);
    if (Other && Other->Node->NamespaceUuid == Location->Node->NamespaceUuid) {
      return ProtocolOn<EFI_STORAGE_SECURITY_COMMAND_PROTOCOL>(Handle).ValueOr(nullptr);
    }
  }
  return nullptr;
}

/// Fills the Opal data of the record. Any failure leaves StorageSecurity null: the drive is listed,
/// and its erase stops before any command.
void DetectOpal(EFI_HANDLE Namespace, ERASE_DRIVE_RECORD& Record) {
  OpalLink::OPAL_SESSION Session{
      .Sscp = FindStorageSecurity(Namespace),
      .MediaId = Record.BlockIo != nullptr ? Record.BlockIo->Media->MediaId : 0};
  if (Session.Sscp == nullptr) {
    return;
  }
  OpalLink::OpalAttributes Attributes = 0;
  if (EFI_ERROR(
          OpalLink::OpalGetSupportedAttributesInfo(Session, Attributes, Session.OpalBaseComId))) {
    return;
  }
  OpalLink::OpalLockingFeature Locking{};
  if (EFI_ERROR(OpalLink::OpalGetLockingInfo(Session, Locking))) {
    return;
  }
  Record.StorageSecurity = Session.Sscp;
  Record.MediaId = Session.MediaId;
  Record.OpalBaseComId = Session.OpalBaseComId;
  CopyMemBounded(AsBytes(Record.SupportedAttributes), AsBytes(Attributes));
  CopyMemBounded(AsBytes(Record.LockingFeature), Locking);
  Record.Locked = OpalLink::OpalDeviceLocked(Attributes, Locking);
}

void ReadIdentity(Bytes Identify, ERASE_DRIVE_RECORD& Record) {
  const auto Names = *ReadAt<NVME_IDENTIFY_CONTROLLER_NAMES>(Identify);
  // The model keeps all forty characters of MN, blanks included; the serial all twenty of SN.
  std::ranges::transform(Names.ModelNumber, Record.Model, ConvertCharacter<CHAR16, CHAR8>);
  std::ranges::copy(Names.SerialNumber, Record.Serial);
}

void ReadCapabilities(Bytes Identify, ERASE_DRIVE_RECORD& Record) {
  const UINT16 Oacs = ReadAt<UINT16>(Identify, NvmeIdentifyOacs).ValueOr(0);
  const UINT32 Sanicap = ReadAt<UINT32>(Identify, NvmeIdentifySanicap).ValueOr(0);
  const UINT8 Fna = ReadAt<UINT8>(Identify, NvmeIdentifyFna).ValueOr(0);
  Record.FormatSupported = HasBit(Oacs, OacsFormatBit);
  Record.CapEnhancedOrCryptoFormat = HasBit(Fna, FnaCryptoEraseBit);
  if (!Record.BehindRaidController) {
    Record.SanitizeSupported = (Sanicap & SanicapLowByte) != 0;
    Record.CapBlockErase = HasBit(Sanicap, SanicapBlockEraseBit);
    Record.CapCrypto = HasBit(Sanicap, SanicapCryptoBit);
  }
}

EFI_STATUS AddNvmeEraseRecord(EraseDriveList& List, EraseCaptionBuilder Caption,
                              EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL& PassThru, EFI_HANDLE Controller,
                              EFI_HANDLE Namespace, UINT32 NamespaceId) {
  auto Identify = TRY(Buffer::Allocate(NVME_IDENTIFY_DATA_SIZE));
  TRY(NvmeIdentifyController(PassThru, Identify));
  if (!HasBit(ReadAt<UINT16>(Identify, NvmeIdentifyOacs).ValueOr(0), OacsFormatBit)) {
    return EFI_UNSUPPORTED;
  }
  auto Record = TRY(EraseDriveList::MakeRecord(EraseDeviceNvme, NvmeModelLength, NvmeSerialLength));
  Record->Device = Namespace;
  Record->Controller = Controller;
  Record->NamespaceId = NamespaceId;
  Record->BehindRaidController = IsRaidController(Controller);
  void* BlockIo = nullptr;
  TRY(gBS->OpenProtocol(Namespace, &EFI_BLOCK_IO_PROTOCOL::Guid, &BlockIo, Controller, Controller,
                        EFI_OPEN_PROTOCOL_GET_PROTOCOL));
  if (BlockIo == nullptr) {
    return EFI_NOT_FOUND;
  }
  Record->BlockIo = static_cast<EFI_BLOCK_IO_PROTOCOL*>(BlockIo);
  ReadIdentity(Identify, *Record);
  ReadCapabilities(Identify, *Record);
  DetectOpal(Namespace, *Record);
  TRY(Caption(*Record));
  List.Append(std::move(Record));
  return EFI_SUCCESS;
}

}  // namespace

void ScanNvmeNamespaces(EraseDriveList& List, EraseCaptionBuilder Caption) {
  auto Handles = HandlesWith<EFI_STORAGE_SECURITY_COMMAND_PROTOCOL>();
  if (!Handles) {
    return;
  }
  for (const EFI_HANDLE Namespace : *Handles) {
    const auto Location = GetNvmeNamespaceNode(Namespace);
    if (!Location) {
      continue;
    }
    auto Controller = HandleOnPath<EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL>(Location->DevicePath);
    if (!Controller) {
      continue;
    }
    auto PassThru = ProtocolOn<EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL>(*Controller);
    if (!PassThru) {
      continue;
    }
    // A device that fails any step is left out without a message.
    Ignore(AddNvmeEraseRecord(List, Caption, **PassThru, *Controller, Namespace,
                              Location->Node->NamespaceId));
  }
}
