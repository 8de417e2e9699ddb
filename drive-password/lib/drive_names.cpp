#include "drive-password/lib/drive_names.h"

#include "common/strings.h"
#include "drive-password/lib/storage_devices.h"
#include "framework/print.h"
#include "framework/uefi/driver_model.h"
#include "framework/uefi/pci.h"

namespace {

/// The driver that opened one of the controller's protocols BY_DRIVER for the controller itself.
Result<EFI_HANDLE> FindManagingDriver(EFI_HANDLE Controller) {
  EFI_GUID** Guids = nullptr;
  UINTN GuidCount = 0;
  TRY(gBS->ProtocolsPerHandle(Controller, &Guids, &GuidCount));
  const auto OwnedGuids = PoolArray<EFI_GUID*>::Adopt(Guids, GuidCount);
  for (EFI_GUID* Guid : OwnedGuids) {
    EFI_OPEN_PROTOCOL_INFORMATION_ENTRY* Entries = nullptr;
    UINTN EntryCount = 0;
    if (EFI_ERROR(gBS->OpenProtocolInformation(Controller, Guid, &Entries, &EntryCount))) {
      continue;
    }
    const auto Opened = PoolArray<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY>::Adopt(Entries, EntryCount);
    for (const auto& Entry : Opened) {
      if ((Entry.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0 &&
          Entry.ControllerHandle == Controller) {
        return Entry.AgentHandle;
      }
    }
  }
  return EFI_NOT_FOUND;
}

/// Drivers match the language that they are asked for against each of theirs, so a whole list
/// would match none once it holds two: ask for the first. The first version of the protocol
/// lists three-letter codes without separators, the second RFC 4646 tags between semicolons.
FixedAscii<32> FirstLanguage(const CHAR8* Supported, bool SeparatedBySemicolons) {
  AsciiView Languages = ViewOf(Supported);
  return FixedAscii<32>(SeparatedBySemicolons ? TakeUntil(Languages, ';') : Languages.substr(0, 3));
}

Result<const CHAR16*> ControllerNameFrom(COMPONENT_NAME_INTERFACE& Names, EFI_HANDLE Controller,
                                         EFI_HANDLE Child, bool SeparatedBySemicolons) {
  const auto Language = FirstLanguage(Names.SupportedLanguages, SeparatedBySemicolons);
  const CHAR16* Name = nullptr;
  TRY(Names.GetControllerName(&Names, Controller, Child, Language.CStr(), &Name));
  if (Name == nullptr) {
    return EFI_NOT_FOUND;
  }
  return Name;
}

EFI_STATUS IdentifyController(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL& PassThru, MutableBytes Data) {
  EFI_NVM_EXPRESS_COMMAND Command{
      .Opcode = NVME_ADMIN_IDENTIFY,
      .Flags = CDW10_VALID,
      .Nsid = 0,
      .Cdw10 = NVME_IDENTIFY_CONTROLLER,
  };
  EFI_NVM_EXPRESS_COMPLETION Completion{};
  EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET Packet{
      .CommandTimeout = NVME_IDENTIFY_TIMEOUT,
      .TransferBuffer = Data.data(),
      .TransferLength = static_cast<UINT32>(Data.size()),
      .QueueType = NVME_ADMIN_QUEUE,
      .NvmeCmd = &Command,
      .NvmeCompletion = &Completion,
  };
  return PassThru.PassThru(&PassThru, /*NamespaceId=*/0, &Packet, /*Event=*/nullptr);
}

/// The last byte of each field gives way to a terminator, as the text has always been shown.
Result<String> FormatNvmeIdentifyText(Bytes Identify, UINT64 NamespaceEui) {
  const auto Names = TRY(ReadAt<NVME_IDENTIFY_CONTROLLER_NAMES>(Identify));
  const AsciiView Serial = FieldText(std::span(Names.SerialNumber).first(19));
  const AsciiView Model = FieldText(std::span(Names.ModelNumber).first(39));
  return Format(u"%a-%a-%x", Serial, Model, static_cast<UINT32>(NamespaceEui));
}

/// The pass-through's node for the device, joined to the controller's path.
Result<DevicePath> AtaDevicePath(EFI_ATA_PASS_THRU_PROTOCOL& AtaPassThru, EFI_HANDLE Controller,
                                 UINT16 Port, UINT16 PortMultiplierPort) {
  PathNode* Node = nullptr;
  TRY(AtaPassThru.BuildDevicePath(&AtaPassThru, Port, PortMultiplierPort, &Node));
  // The node is ours to free. It has no end node after it, so it is not a path of its own.
  const OnExit FreeNode([Node] { FreePool(Node); });
  if (Node == nullptr || Node->Length < sizeof(PathNode)) {
    return EFI_NOT_FOUND;
  }
  const PathNode* ControllerPath = DevicePathFromHandle(Controller);
  if (!IsDevicePathValid(ControllerPath)) {
    return EFI_NOT_FOUND;
  }
  return DevicePath::Join({PathBytes(ControllerPath), NodeBytes(*Node)});
}

}  // namespace

Result<const CHAR16*> GetManagingDriverControllerName(EFI_HANDLE Handle) {
  const EFI_HANDLE Controller =
      TRY(HandleOnPath<EFI_PCI_IO_PROTOCOL>(TRY(ProtocolOn<PathNode>(Handle))));
  const EFI_HANDLE Driver = TRY(FindManagingDriver(Controller));
  if (auto Names = ProtocolOn<EFI_COMPONENT_NAME2_PROTOCOL>(Driver)) {
    return ControllerNameFrom(**Names, Controller, Handle, /*SeparatedBySemicolons=*/true);
  }
  auto* Names = TRY(ProtocolOn<EFI_COMPONENT_NAME_PROTOCOL>(Driver));
  return ControllerNameFrom(*Names, Controller, Handle, /*SeparatedBySemicolons=*/false);
}

Result<String> GetNvmeIdentifyText(EFI_HANDLE Handle) {
  const auto Namespace = TRY(GetNvmeNamespaceNode(Handle));
  const auto Controller = HandleOnPath<EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL>(Namespace.DevicePath);
  if (!Controller) {
    // A copy, so that every caller frees what it gets.
    return String::From(ViewOf(TRY(GetManagingDriverControllerName(Handle))));
  }
  auto* PassThru = TRY(ProtocolOn<EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL>(*Controller));
  // Whole pages meet any alignment that the controller asks of a transfer.
  const auto Identify = TRY(Pages::Allocate(NVME_IDENTIFY_DATA_SIZE));
  TRY(IdentifyController(*PassThru, Identify.Memory()));
  const UINT64 Eui = TRY(ReadAt<UINT64>(NodeBytes(Namespace.Node->Header),
                                        offsetof(NVME_NAMESPACE_DEVICE_PATH, NamespaceUuid)));
  return FormatNvmeIdentifyText(Identify.Memory(), Eui);
}

Result<String> GetStoragePortLabel(EFI_ATA_PASS_THRU_PROTOCOL& AtaPassThru, EFI_HANDLE Controller,
                                   UINT16 Port, UINT16 PortMultiplierPort) {
  const auto Path = TRY(AtaDevicePath(AtaPassThru, Controller, Port, PortMultiplierPort));
  const auto* Core = TRY(LocateCached<QZ_PLATFORM_CORE_PROTOCOL>());
  const auto* Entry = FindStoragePortLabelEntry(Core->StoragePortLabels, Path.Get());
  if (Entry == nullptr) {
    return EFI_NOT_FOUND;
  }
  return GetStringWithEnglishFallback(Entry->HiiHandle, Entry->StringId);
}
