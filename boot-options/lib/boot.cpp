#include "boot-options/lib/boot.h"

#include "boot-options/lib/boot_filter.h"
#include "boot-options/lib/path_expansion.h"
#include "boot-options/lib/platform_boot.h"
#include "common/services.h"
#include "framework/console.h"
#include "framework/hob.h"
#include "framework/status_code.h"

namespace {

/// The EDK II record that goes with a failed variable write, followed by the name and the data.
struct [[gnu::packed]] SET_VARIABLE_STATUS {
  EFI_GUID Guid;
  UINTN NameSize;
  UINTN DataSize;
  EFI_STATUS SetStatus;
  UINT32 Attributes;
};
static_assert(sizeof(SET_VARIABLE_STATUS) == 44);

constexpr EFI_GUID VariableStatusDataType = "9A4E9246-D553-11E5-AE94-005056B00C38"_guid;

/// The EFI_RETURN_STATUS_EXTENDED_DATA form without its header: four reserved bytes, the status.
struct [[gnu::packed]] RETURN_STATUS_DATA {
  UINT32 Reserved;
  EFI_STATUS Status;
};

constexpr UINTN PhitBootModeOffset = 12;

struct ExtendedOptions {
  std::array<UINT8, ExtendedShortOptionsSize> Data{};
};

UINT32 BootMode() { return ReadAt<UINT32>(GetHobList(), PhitBootModeOffset).ValueOr(0); }

void SignalGroup(const EFI_GUID& Group) {
  EFI_EVENT Event = nullptr;
  if (!EFI_ERROR(gBS->CreateEventEx(
          EVT_NOTIFY_SIGNAL, TPL_CALLBACK, [](EFI_EVENT, void*) {}, nullptr, &Group, &Event))) {
    Ignore(gBS->SignalEvent(Event));
    Ignore(gBS->CloseEvent(Event));
  }
}

bool IsInFirmwareVolume(const PathNode* Path) {
  EFI_HANDLE Handle = nullptr;
  return !EFI_ERROR(gBS->LocateDevicePath(&EFI_FIRMWARE_VOLUME2_PROTOCOL::Guid, &Path, &Handle));
}

/// The number of the Boot#### that holds the option, made when there is none.
Result<UINT16> NumberForBoot(BOOT_MANAGER_LOAD_OPTION& Option) {
  const UINTN Found = BmFindBootOptionInVariable(Option);
  if (Found != LOAD_OPTION_NUMBER_UNASSIGNED) {
    return static_cast<UINT16>(Found);
  }
  const UINT16 Free = TRY(BmGetFreeOptionNumber());
  const UINTN Own = std::exchange(Option.OptionNumber, Free);
  const EFI_STATUS Status = EfiBootManagerLoadOptionToVariable(Option);
  Option.OptionNumber = Own;
  TRY(Status);
  return Free;
}

/// Connects, expands and loads the option's image. A built-in application is loaded from its
/// volume by the firmware itself.
EFI_STATUS LoadForBoot(BOOT_MANAGER_LOAD_OPTION& Option, PathExpander Expand, EFI_HANDLE& Image,
                       DevicePath& RamDisk) {
  Ignore(EfiBootManagerConnectDevicePath(Option.FilePath));
  DevicePath FullPath;
  auto File = IsInFirmwareVolume(Option.FilePath)
                  ? Result<Buffer>(Buffer())
                  : BmGetNextLoadOptionBuffer(Option.FilePath, FullPath, Expand);
  if (File && File->empty() && FullPath.Get() == nullptr) {
    FullPath = DevicePath::CopyOf(Option.FilePath).ValueOr({});
  }
  EFI_STATUS Status = File && FullPath.Get() == nullptr ? EFI_OUT_OF_RESOURCES : File.Status();
  if (File && FullPath.Get() != nullptr) {
    RamDisk = BmGetRamDiskDevicePath(FullPath.Get()).ValueOr({});
    ReportStatusCode(EFI_PROGRESS_CODE, BootProgressLoadImage);
    Status = gBS->LoadImage(true, gImageHandle, FullPath.Get(),
                            File->empty() ? nullptr : File->data(), File->size(), &Image);
    if (!EFI_ERROR(Status)) {
      if (const auto Loaded = ProtocolOn<EFI_LOADED_IMAGE_PROTOCOL>(Image)) {
        ReportLoadedImageToPlatform(File->data(), File->size(), (*Loaded)->ImageBase,
                                    (*Loaded)->ImageSize);
      }
    }
  }
  return Status;
}

/// Hands the options to the loaded image, starts it and cleans up after it.
void StartForBoot(BOOT_MANAGER_LOAD_OPTION& Option, EFI_HANDLE Image, const DevicePath& RamDisk,
                  std::optional<UINT32> FactoryState) {
  if (const auto Loaded = ProtocolOn<EFI_LOADED_IMAGE_PROTOCOL>(Image)) {
    (*Loaded)->LoadOptionsSize = Option.OptionalDataSize;
    (*Loaded)->LoadOptions = Option.OptionalData;
    ExtendShortLoadOptions(*Loaded);
    (*Loaded)->ParentHandle = nullptr;
  }
  Ignore(gBS->SetWatchdogTimer(BootWatchdogSeconds, 0, 0, nullptr));
  ReportStatusCode(EFI_PROGRESS_CODE, BootProgressStartImage);
  Option.Status = gBS->StartImage(Image, &Option.ExitDataSize, &Option.ExitData);
  if (FactoryState) {
    SetFactoryState(*FactoryState);
  }
  if (RamDisk.Get() != nullptr) {
    BmDestroyRamDisk(RamDisk.Get());
  }
  if (EFI_ERROR(Option.Status)) {
    BmReportLoadFailure(BootErrorStartFailed, Option.Status);
  }
  Ignore(gBS->SetWatchdogTimer(0, 0, 0, nullptr));
  if (const auto Logo = Locate<EFI_BOOT_LOGO_PROTOCOL>()) {
    Ignore((*Logo)->SetBootLogo(*Logo, nullptr, 0, 0, 0, 0));
  }
}

}  // namespace

EFI_STATUS BmSetVariableAndReportStatusCodeOnError(const VariableName& Variable, UINT32 Attributes,
                                                   Bytes Data) {
  const EFI_STATUS Status = SetVariable(Variable, Attributes, Data);
  if (EFI_ERROR(Status)) {
    const StringView Name = Variable.Name;
    const SET_VARIABLE_STATUS Header{Variable.Vendor, (Name.size() + 1) * sizeof(CHAR16),
                                     Data.size(), Status, Attributes};
    if (auto Record = Buffer::Allocate(sizeof(Header) + Header.NameSize + Data.size())) {
      ByteWriter Writer(*Record);
      Writer.Write(Header);
      Writer.Append(AsBytes(Name));
      Writer.Write(CHAR16{0});
      Writer.Append(Data);
      ReportStatusCodeEx(EFI_ERROR_CODE, BootErrorSetVariable, *Record, VariableStatusDataType);
    }
  }
  return Status;
}

void BmReportLoadFailure(UINT32 ErrorCode, EFI_STATUS Status) {
  ReportStatusCodeEx(EFI_ERROR_CODE | EFI_ERROR_MINOR, BootErrorClassBase | ErrorCode,
                     AsBytes(RETURN_STATUS_DATA{0, Status}));
}

void ExtendShortLoadOptions(EFI_LOADED_IMAGE_PROTOCOL* LoadedImage) {
  if (LoadedImage == nullptr || LoadedImage->LoadOptionsSize != sizeof(UINT16) ||
      LoadedImage->LoadOptions == nullptr) {
    return;
  }
  UINT16 Marker;
  std::memcpy(&Marker, LoadedImage->LoadOptions, sizeof(Marker));
  if (std::ranges::find(ShortOptionMarkers, Marker) == std::end(ShortOptionMarkers)) {
    return;
  }
  auto& Extended = ImageState<ExtendedOptions>().Data;
  Extended.fill(0);
  std::memcpy(Extended.data(), &Marker, sizeof(Marker));
  LoadedImage->LoadOptions = Extended.data();
  LoadedImage->LoadOptionsSize = static_cast<UINT32>(Extended.size());
}

UINT32 NextMemoryTypePages(UINT32 Previous, UINT32 Current, bool DefaultSettings) {
  UINT32 Next = Previous;
  if (Current > Previous || (DefaultSettings && Current + Current / 2 < Previous)) {
    Next = Current + Current / 4;
  }
  return Next >= 1 && Next <= 3 ? 4 : Next;
}

void BmSetMemoryTypeInformationVariable(bool Boot) {
  const UINT32 Mode = BootMode();
  if (Mode == BOOT_IN_RECOVERY_MODE || !GetPcd(PcdMemoryTypeInformationUpdate)) {
    return;
  }
  bool Existed = false;
  if (Mode != BOOT_WITH_DEFAULT_SETTINGS) {
    UINTN Size = 0;
    EFI_GUID Vendor = MemoryTypeInformationVariable.Vendor;
    Existed = gRT->GetVariable(MemoryTypeInformationVariable.Name, &Vendor, nullptr, &Size,
                               nullptr) == EFI_BUFFER_TOO_SMALL;
  }
  const auto* CurrentTable = static_cast<const EFI_MEMORY_TYPE_INFORMATION*>(
      FindConfigurationTable(EFI_MEMORY_TYPE_INFORMATION_GUID));
  const auto Hob = FindGuidHob(EFI_MEMORY_TYPE_INFORMATION_GUID);
  if (CurrentTable == nullptr || !Hob) {
    return;
  }
  auto Previous = PoolArray<EFI_MEMORY_TYPE_INFORMATION>::Allocate(
      Hob->size() / sizeof(EFI_MEMORY_TYPE_INFORMATION));
  if (!Previous) {
    return;
  }
  CopyMemBounded(AsBytes(*Previous), *Hob);
  bool Modified = false;
  for (auto& Entry : *Previous) {
    if (Entry.Type == EfiMaxMemoryTypeEntry) {
      break;
    }
    for (const auto* Current = CurrentTable; Current->Type != EfiMaxMemoryTypeEntry; Current++) {
      if (Current->Type != Entry.Type) {
        continue;
      }
      const UINT32 Next = NextMemoryTypePages(Entry.NumberOfPages, Current->NumberOfPages,
                                              Mode == BOOT_WITH_DEFAULT_SETTINGS);
      if (Next != Entry.NumberOfPages && Next < 0xFF00) {
        Entry.NumberOfPages = Next;
        Modified = true;
      }
      break;
    }
  }
  if (Modified || !Existed) {
    const EFI_STATUS Status = BmSetVariableAndReportStatusCodeOnError(
        MemoryTypeInformationVariable, VARIABLE_NV_BS, AsBytes(*Previous));
    if (!EFI_ERROR(Status) && Existed && Boot && GetPcd(PcdMemoryTypeInformationReset)) {
      ResetSystem(EfiResetCold);
    }
  }
}

void EfiBootManagerBoot(BOOT_MANAGER_LOAD_OPTION* Option, PathExpander Expand) {
  if (Option == nullptr) {
    return;
  }
  if (Option->FilePath == nullptr || Option->OptionType != LoadOptionTypeBoot) {
    Option->Status = EFI_INVALID_PARAMETER;
    return;
  }
  if (!IsBootOptionAllowed(Option)) {
    Option->Status = EFI_UNSUPPORTED;
    return;
  }
  const auto Number = NumberForBoot(*Option);
  if (!Number) {
    Option->Status = Number.Status();
    return;
  }
  if (Option->DeleteBootNext) {
    Ignore(DeleteVariable(BootNextVariable));
  }
  Ignore(BmSetVariableAndReportStatusCodeOnError(BootCurrentVariable, VARIABLE_BS_RT,
                                                 AsBytes(*Number)));
  if (!IsInFirmwareVolume(Option->FilePath)) {
    SignalGroup(EFI_EVENT_GROUP_READY_TO_BOOT);
    SignalGroup(EFI_EVENT_GROUP_AFTER_READY_TO_BOOT);
    ReportStatusCode(EFI_PROGRESS_CODE, BootProgressReadyToBoot);
  }
  BmSetMemoryTypeInformationVariable((Option->Attributes & LOAD_OPTION_CATEGORY) == 0);
  Ignore(SetPlatformBootService(true));
  Ignore(SendPrebootSmmNotification());

  const bool Bbs = Option->FilePath->Kind.Type == BBS_DEVICE_PATH;
  EFI_HANDLE Image = nullptr;
  DevicePath RamDisk;
  if (!Bbs) {
    const EFI_STATUS Status = LoadForBoot(*Option, Expand, Image, RamDisk);
    if (EFI_ERROR(Status)) {
      if (Status == EFI_SECURITY_VIOLATION || Status == EFI_ACCESS_DENIED) {
        if (Image != nullptr) {
          Ignore(gBS->UnloadImage(Image));
        }
        ShowSecureBootViolationNotice();
      }
      if (RamDisk.Get() != nullptr) {
        BmDestroyRamDisk(RamDisk.Get());
      }
      BmReportLoadFailure(BootErrorLoadFailed, Status);
      Option->Status = Status;
      Ignore(SetPlatformBootService(false));
      return;
    }
  }
  std::optional<UINT32> FactoryState;
  if (IsBitLockerBootTarget(Option, Expand)) {
    FactoryState = RunBitLockerTargetSteps();
  }
  // Legacy options need a compatibility module that this firmware does not have; whatever the
  // node's subtype, no image was loaded that could be started.
  if (Bbs) {
    Option->Status = EFI_UNSUPPORTED;
    return;
  }
  StartForBoot(*Option, Image, RamDisk, FactoryState);
  Ignore(DeleteVariable(BootCurrentVariable));
}

EFI_STATUS BootLoadOptionWithConsolePrepare(BOOT_MANAGER_LOAD_OPTION& Option, PathExpander Expand) {
  if (Option.FilePath != nullptr && LoadOptionHasIpNode(Option)) {
    if (const auto Prepare = Locate<QZ_CONSOLE_PREPARE_PROTOCOL>()) {
      Ignore((*Prepare)->Prepare());
    }
    ClearScreen();
  }
  EfiBootManagerBoot(&Option, Expand);
  if (gST->ConOut == nullptr) {
    return EFI_SUCCESS;
  }
  return gST->ConOut->ClearScreen(gST->ConOut);
}
