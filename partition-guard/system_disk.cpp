#include "partition-guard/system_disk.h"

#include "boot-options/lib/boot_filter.h"
#include "boot-options/lib/path_expansion.h"
#include "common/variables.h"
#include "drive-password/lib/drive_names.h"
#include "partition-guard/disk_access.h"
#include "secure-erase/lib/ufs_strings.h"

namespace {

constexpr UINTN AtaIdentifySize = 512;
constexpr UINTN AtaSerialOffset = 20;  // Words 10 to 19.
constexpr UINTN NvmeIdentityLength = 19;

/// The storage node's port, or nothing for a node of another kind.
std::optional<UINT32> PortOf(const PathNode& Node) {
  if (const auto* Sata = NodeAs<SATA_DEVICE_PATH>(Node)) {
    return Sata->HbaPortNumber;
  }
  if (const auto* Nvme = NodeAs<NVME_NAMESPACE_DEVICE_PATH>(Node)) {
    return Nvme->NamespaceId;
  }
  if (const auto* Emmc = NodeAs<EMMC_DEVICE_PATH>(Node)) {
    return Emmc->SlotNumber;
  }
  if (const auto* Ufs = NodeAs<UFS_DEVICE_PATH>(Node)) {
    return Ufs->Pun;
  }
  return std::nullopt;
}

/// The whole disk's path for an option that names a partition by its hard-drive node alone. The
/// partition cache is only read: the guard writes nothing while it searches.
Result<DevicePath> FullPathOf(const BOOT_MANAGER_LOAD_OPTION& Option) {
  const PathNode* Path = Option.FilePath;
  const auto* Drive = NodeAs<HARDDRIVE_DEVICE_PATH>(*Path);
  if (Drive == nullptr) {
    return DevicePath::CopyOf(Path);
  }
  for (const EFI_HANDLE Handle : TRY(HandlesWith<EFI_BLOCK_IO_PROTOCOL>())) {
    const PathNode* Candidate = DevicePathFromHandle(Handle);
    if (Candidate != nullptr && BmMatchPartitionDevicePathNode(Candidate, *Drive)) {
      return DevicePath::CopyOf(Candidate);
    }
  }
  return EFI_NOT_FOUND;
}

Result<EFI_DISK_IO_PROTOCOL*> DiskIoOf(EFI_HANDLE Handle) {
  auto DiskIo = ProtocolOn<EFI_DISK_IO_PROTOCOL>(Handle);
  if (DiskIo.Status() == EFI_UNSUPPORTED) {
    Ignore(gBS->ConnectController(Handle, nullptr, nullptr, /*Recursive=*/false));
    DiskIo = ProtocolOn<EFI_DISK_IO_PROTOCOL>(Handle);
  }
  return DiskIo;
}

/// Sets the system disk to Handle when it is a whole disk with the wanted key.
bool TakeHandle(EFI_HANDLE Handle, const STORAGE_PATH_KEY& Wanted) {
  const auto DiskInfo = ProtocolOn<EFI_DISK_INFO_PROTOCOL>(Handle);
  const PathNode* Path = DevicePathFromHandle(Handle);
  if (!DiskInfo || Path == nullptr) {
    return false;
  }
  const auto Key = ParseStoragePath(Path);
  if (!Key || *Key != Wanted) {
    return false;
  }
  const auto DiskIo = DiskIoOf(Handle);
  const auto BlockIo = ProtocolOn<EFI_BLOCK_IO_PROTOCOL>(Handle);
  if (!DiskIo || !BlockIo || BlockIo->Media == nullptr || BlockIo->Media->LogicalPartition) {
    return false;
  }
  SystemDisk() = {Handle, *BlockIo, *DiskIo, *DiskInfo};
  return true;
}

/// The 20 serial-number bytes of ATA IDENTIFY in reading order. The first NUL or space of the
/// padding becomes a NUL; the rest of the padding stays as read.
Result<DiskIdentity> AtaIdentity(EFI_DISK_INFO_PROTOCOL& DiskInfo) {
  std::array<UINT8, AtaIdentifySize> Identify{};
  UINT32 Size = Identify.size();
  TRY(DiskInfo.Identify(&DiskInfo, Identify.data(), &Size));
  DiskIdentity Identity{};
  for (UINTN Index = 0; Index < Identity.size(); Index += 2) {
    Identity[Index] = Identify[AtaSerialOffset + Index + 1];
    Identity[Index + 1] = Identify[AtaSerialOffset + Index];
  }
  UINTN End = Identity.size();
  while (End > 0 && (Identity[End - 1] == ' ' || Identity[End - 1] == 0)) {
    End--;
  }
  if (End < Identity.size()) {
    Identity[End] = 0;
  }
  return Identity;
}

/// Narrows Text into the identity; EFI_BUFFER_TOO_SMALL when it leaves no room for a terminator.
Result<DiskIdentity> IdentityFromText(StringView Text) {
  if (Text.size() >= GPT_DISK_IDENTITY_SIZE) {
    return EFI_BUFFER_TOO_SMALL;
  }
  DiskIdentity Identity{};
  std::ranges::transform(Text, Identity.begin(), ConvertCharacter<UINT8, CHAR16>);
  return Identity;
}

Result<DiskIdentity> NvmeIdentity(EFI_HANDLE Handle) {
  const String Text = TRY(GetNvmeIdentifyText(Handle));
  StringView Cut = Text.Text().substr(0, NvmeIdentityLength);
  while (!Cut.empty() && Cut.back() == u' ') {
    Cut.remove_suffix(1);
  }
  return IdentityFromText(Cut);
}

/// A name too long for the identity leaves it all zero, which matches no disk.
Result<DiskIdentity> SdMmcIdentity(EFI_HANDLE Handle) {
  const StringView Name = ViewOf(TRY(GetManagingDriverControllerName(Handle)));
  return IdentityFromText(Name).ValueOr(DiskIdentity{});
}

Result<DiskIdentity> UfsIdentity(EFI_HANDLE Handle) {
  std::array<CHAR16, 8> Manufacturer{};
  std::array<CHAR16, 16> Product{};
  std::array<CHAR16, 24> Serial{};
  TRY(ReadUfsDescriptorString(Handle, UfsManufacturerName, Manufacturer));
  TRY(ReadUfsDescriptorString(Handle, UfsProductName, Product));
  TRY(ReadUfsDescriptorString(Handle, UfsSerialNumber, Serial));
  FixedString<GPT_DISK_IDENTITY_SIZE + 48> Joined;
  Joined.Append(FieldText(Manufacturer));
  Joined.Append(u'-');
  Joined.Append(FieldText(Product));
  Joined.Append(u'-');
  Joined.Append(FieldText(Serial));
  return IdentityFromText(Joined);
}

}  // namespace

SystemDiskProtocols& SystemDisk() { return ImageState<SystemDiskProtocols>(); }

void ForgetSystemDisk() { SystemDisk() = {}; }

Result<STORAGE_PATH_KEY> ParseStoragePath(const PathNode* Path) {
  if (Path == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  STORAGE_PATH_KEY Key{};
  bool PciKnown = false;
  bool PortKnown = false;
  for (const PathNode& Node : PathNodes(Path)) {
    if (const auto* Pci = NodeAs<PCI_DEVICE_PATH>(Node)) {
      Key.PciDevice = Pci->Device;
      Key.PciFunction = Pci->Function;
      PciKnown = true;
    } else if (const auto Port = PortOf(Node); Port && !PortKnown) {
      Key.Port = *Port;
      PortKnown = true;
    }
    if (PciKnown && PortKnown) {
      return Key;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS MatchSystemDiskForOption(const BOOT_MANAGER_LOAD_OPTION& Option,
                                    const GPT_BACKUP_RECORD* Record) {
  if (Option.FilePath == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const DevicePath Full = TRY(FullPathOf(Option));
  const STORAGE_PATH_KEY Wanted = TRY(ParseStoragePath(Full.Get()));
  for (const EFI_HANDLE Handle : TRY(HandlesWith<EFI_BLOCK_IO_PROTOCOL>())) {
    if (!TakeHandle(Handle, Wanted)) {
      continue;
    }
    // Another disk in the system disk's place is taken too, so that the change can be shown.
    if ((Record != nullptr && DiskIdentityMatches(*Record)) || HasProtectiveMbr()) {
      return EFI_SUCCESS;
    }
  }
  ForgetSystemDisk();
  return EFI_NOT_FOUND;
}

EFI_STATUS LocateSystemDisk(const GPT_BACKUP_RECORD* Record) {
  const Buffer Stored =
      TRY(GetVariableWithMinimumSize(UefiBootOrderVariable, sizeof(QZ_UEFI_BOOT_ORDER)));
  const QZ_UEFI_BOOT_ORDER Order = TRY(ParseUefiBootOrder(Stored));
  if (Order.Count == 0) {
    return EFI_NOT_FOUND;
  }
  EFI_STATUS Last = EFI_NOT_FOUND;
  for (UINTN Index = 0; Index < UsedEntries(Order); Index++) {
    LoadOption Option;
    if (EFI_ERROR(ReadBootOptionByNumber(Order.OptionNumber[Index], Option)) ||
        !IsBootOptionAllowed(&Option) || LoadOptionHasUsbNode(&Option)) {
      continue;
    }
    Last = MatchSystemDiskForOption(Option, Record);
    if (!EFI_ERROR(Last)) {
      return EFI_SUCCESS;
    }
    ForgetSystemDisk();
  }
  return Last;
}

Result<DiskIdentity> GetDiskIdentity() {
  const SystemDiskProtocols& Disk = SystemDisk();
  if (!Disk.Known()) {
    return EFI_INVALID_PARAMETER;
  }
  const EFI_GUID& Kind = Disk.DiskInfo->Interface;
  if (Kind == EFI_DISK_INFO_AHCI_INTERFACE_GUID) {
    return AtaIdentity(*Disk.DiskInfo);
  }
  if (Kind == EFI_DISK_INFO_NVME_INTERFACE_GUID) {
    return NvmeIdentity(Disk.Handle);
  }
  if (Kind == EFI_DISK_INFO_SD_MMC_INTERFACE_GUID) {
    return SdMmcIdentity(Disk.Handle);
  }
  if (Kind == EFI_DISK_INFO_UFS_INTERFACE_GUID) {
    return UfsIdentity(Disk.Handle);
  }
  return EFI_UNSUPPORTED;
}

bool DiskIdentityMatches(const GPT_BACKUP_RECORD& Record) {
  const auto Identity = GetDiskIdentity();
  return Identity && !IsAllZero(*Identity) && *Identity == Record.Identity;
}
