// The platform's storage services: files written to whatever removable medium is present, the
// labels of the drive ports, where the embedded storage device is, and the hook before a feature
// resets the machine.
#include "common/files.h"
#include "common/strings.h"
#include "framework/device_path.h"
#include "framework/list.h"
#include "framework/uefi/storage.h"
#include "include/machine_description.h"
#include "include/platform_services.h"
#include "platform/log.h"
#include "platform/services.h"

namespace {

/// Modelled drives sit on PCI device FirstDriveSlot + N of the root bridge, as the machine puts
/// them.
constexpr UINT8 FirstDriveSlot = 0x10;

struct PortLabel {
  STORAGE_PORT_LABEL_ENTRY Entry{};
  DevicePath Path;
};

struct StorageServices : Pinned {
  LIST_ENTRY Labels{};
  Vector<PoolPtr<PortLabel>> Entries;
  DevicePath EmbeddedPath;  ///< Of the machine's first eMMC drive.
  UINT8 EmbeddedSlot = 0;
};

/// The path of a modelled drive's PCI function.
Result<DevicePath> DriveSlotPath(UINTN Index) {
  const ACPI_HID_DEVICE_PATH Root{.HID = PCI_ROOT_BRIDGE_HID, .UID = 0};
  const PCI_DEVICE_PATH Pci{.Function = 0, .Device = static_cast<UINT8>(FirstDriveSlot + Index)};
  return DevicePath::Join({AsBytes(Root), AsBytes(Pci)});
}

EFI_STATUS GetEmbeddedPath(const EFI_DEVICE_PATH_PROTOCOL** Path) {
  if (Path == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Path = ImageState<StorageServices>().EmbeddedPath.Get();
  return EFI_SUCCESS;
}

EFI_STATUS GetEmbeddedLocation(EMBEDDED_STORAGE_LOCATION* Location) {
  if (Location == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Location = {.Bus = 0, .Device = ImageState<StorageServices>().EmbeddedSlot, .Function = 0};
  return EFI_SUCCESS;
}

/// The embedded storage device is the machine's first eMMC drive.
EFI_STATUS ProvideEmbeddedStorage(StorageServices& State) {
  std::optional<UINTN> Found;
  Ignore(MachineDescription().ForEach("drive", [&](const MachineDescription& Drive, UINTN Index) {
    if (!Found && Drive.Text("kind") == "emmc") {
      Found = Index;
    }
    return EFI_SUCCESS;
  }));
  if (!Found) {
    return EFI_SUCCESS;
  }
  State.EmbeddedPath = TRY(DriveSlotPath(*Found));
  State.EmbeddedSlot = static_cast<UINT8>(FirstDriveSlot + *Found);
  TRY(Provide<QZ_EMBEDDED_STORAGE_PATH_PROTOCOL>({.GetPath = GetEmbeddedPath}));
  return Provide<QZ_EMBEDDED_STORAGE_PCI_PROTOCOL>({.IsPresent = [] -> BOOLEAN { return true; },
                                                    .GetLocation = GetEmbeddedLocation,
                                                    .Prepare = [] { return EFI_SUCCESS; }});
}

bool IsRemovable(EFI_HANDLE Handle) {
  const auto BlockIo = ProtocolOn<EFI_BLOCK_IO_PROTOCOL>(Handle);
  return BlockIo && BlockIo->Media != nullptr && BlockIo->Media->RemovableMedia &&
         BlockIo->Media->MediaPresent;
}

EFI_STATUS WriteRemovableFile(UINTN, UINTN, UINTN, const CHAR16* FileName, const void* Data,
                              UINT32 Size) {
  if (FileName == nullptr || (Data == nullptr && Size != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  const auto Volumes = HandlesWith<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL>();
  if (!Volumes) {
    return EFI_NO_MEDIA;
  }
  EFI_STATUS Result = EFI_NO_MEDIA;
  for (const EFI_HANDLE Volume : *Volumes) {
    if (!IsRemovable(Volume)) {
      continue;
    }
    const auto Root = OpenRootDirectory(Volume);
    Result = Root ? ReplaceFileInDirectory(*Root, FileName, {static_cast<const UINT8*>(Data), Size})
                  : Root.Status();
    if (!EFI_ERROR(Result)) {
      Log(u"[file] %s %d", FileName, Size);
      return EFI_SUCCESS;
    }
  }
  return Result;
}

void PrepareForReset(UINTN) { Log(u"[reset-hook]"); }

EFI_STATUS AddPortLabel(StorageServices& State, EFI_HII_HANDLE Strings,
                        const MachineDescription& Drive, UINTN Index) {
  const AsciiView Label = Drive.Text("label");
  if (Label.empty()) {
    return EFI_SUCCESS;
  }
  auto Made = TRY(MakePool<PortLabel>());
  Made->Path = TRY(DriveSlotPath(Index));
  const String Text = TRY(String::From(Label));
  Made->Entry.DevicePath = Made->Path.Get();
  Made->Entry.HiiHandle = Strings;
  Made->Entry.StringId = TRY(HiiSetString(Strings, 0, Text.CStr()));
  InsertTailList(State.Labels, Made->Entry.Link);
  return State.Entries.Append(std::move(Made));
}

}  // namespace

EFI_STATUS StartStorageServices() {
  StorageServices& State = ImageState<StorageServices>();
  InitializeListHead(State.Labels);
  const EFI_HII_HANDLE Strings = TRY(HiiFindPackageList(gModuleGuid));
  Ignore(MachineDescription().ForEach("drive", [&](const MachineDescription& Drive, UINTN Index) {
    return AddPortLabel(State, Strings, Drive, Index);
  }));
  TRY(ProvideEmbeddedStorage(State));
  TRY(Provide<QZ_REMOVABLE_MEDIA_FILE_PROTOCOL>({.WriteFile = WriteRemovableFile}));
  QZ_PLATFORM_CORE_PROTOCOL Core{};
  Core.PrepareForReset = PrepareForReset;
  Core.InitializeVideo = PlatformInitializeVideo;
  Core.StoragePortLabels = &State.Labels;
  return Provide(Core);
}
