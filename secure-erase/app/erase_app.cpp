// SecureEraseApp: lists the drives that can be erased, and erases the one the user picks with the
// strongest method it supports, until the user leaves the list.
#include "common/screen_lists.h"
#include "common/services.h"
#include "common/strings.h"
#include "drive-password/lib/drive_names.h"
#include "drive-password/lib/storage_devices.h"
#include "framework/hii.h"
#include "framework/print.h"
#include "framework/protocol.h"
#include "include/modules.h"
#include "secure-erase/app/erase_engines.h"
#include "secure-erase/app/erase_screens.h"
#include "secure-erase/lib/inventory.h"
#include "strings/secure_erase_app.h"

namespace {

namespace Str = SecureEraseAppStr;

constexpr UINTN MostListedDrives = 16;

enum ERASE_METHOD : UINT32 {
  MethodBase = 0,
  MethodEnhanced = 1,
  MethodBlockErase = 2,
  MethodOverwrite = 3,
  MethodCrypto = 4,
  MethodFormatUserData = 5,
  MethodFormatCrypto = 6,
};

/// The caption of a drive in the list: its port, its model without blanks, and its notes.
Result<String> DriveMenuText(const ERASE_DRIVE_RECORD& Record, StringView Label) {
  StringBuilder Model;
  for (const CHAR16 Character : ViewOf(Record.Model)) {
    if (Character != u' ') {
      Model.Append(Character);
    }
  }
  const String Compact = TRY(Model.Finish());
  const String Note = Record.SanitizeSupported ? TRY(GetModuleString(Str::SanitizeNote)) : String();
  String Text;
  switch (Record.Kind) {
    case EraseDeviceAta:
      Text = Label.empty() ? TRY(Format(u"SATA%d: %s%s", Record.Port, Compact, Note))
                           : TRY(Format(u"%s%s%s", Label, Compact, Note));
      break;
    case EraseDeviceNvme:
      Text = TRY(Format(u"%s%s%s", Label.empty() ? StringView(u"M.2: ") : Label, Compact, Note));
      break;
    default:
      Text = TRY(Format(u"UFS: %s", Compact));
      break;
  }
  if (Record.Locked) {
    return Format(u"%s%s", Text, TRY(GetModuleString(Str::DriveLocked)));
  }
  return Text;
}

Result<String> PortLabelOf(const ERASE_DRIVE_RECORD& Record) {
  if (Record.Kind == EraseDeviceAta) {
    auto* PassThru = TRY(ProtocolOn<EFI_ATA_PASS_THRU_PROTOCOL>(Record.Controller));
    return GetStoragePortLabel(*PassThru, Record.Controller, Record.Port,
                               Record.PortMultiplierPort);
  }
  if (Record.Kind == EraseDeviceNvme) {
    const auto* Core = TRY(Locate<QZ_PLATFORM_CORE_PROTOCOL>());
    const auto* Path = TRY(ProtocolOn<EFI_DEVICE_PATH_PROTOCOL>(Record.Device));
    const auto* Entry = FindStoragePortLabelEntry(Core->StoragePortLabels, Path);
    if (Entry == nullptr) {
      return EFI_NOT_FOUND;
    }
    return GetStringWithEnglishFallback(Entry->HiiHandle, Entry->StringId);
  }
  return EFI_NOT_FOUND;
}

/// Gives a record its caption in the application's own string package.
EFI_STATUS BuildDriveMenuText(ERASE_DRIVE_RECORD& Record, EFI_HII_HANDLE Strings) {
  const String Label = PortLabelOf(Record).ValueOr(String());
  const String Text = TRY(DriveMenuText(Record, Label));
  Record.MenuStringId = TRY(HiiSetString(Strings, 0, Text.CStr()));
  return EFI_SUCCESS;
}

void ShowNoDrives(const CHAR16* Title) {
  ScreenLines Lines;
  DialogButtons Buttons;
  const auto* Screens = LocateCached<QZ_SCREEN_LIST_PROTOCOL>().ValueOr(nullptr);
  if (Screens == nullptr || EFI_ERROR(Lines.AddByIds({Str::NoDrives})) ||
      EFI_ERROR(Buttons.Add(GetModuleString(Str::Abort), 0))) {
    return;
  }
  // Shown as the drive list is, with its one choice as a list entry.
  UINT64 Selected = 0;
  Ignore(Screens->ShowList(Title, nullptr, Lines.Array(), Buttons.Array(), nullptr, /*ListFlag=*/1,
                           /*AllowEscape=*/1, /*DefaultIndex=*/0, &Selected, /*UseTimeout=*/0, 0));
}

/// Shows the list until the user leaves it; a failed list ends the application and acts on nothing.
EFI_STATUS RunDriveList(EraseDriveList& Drives, const CHAR16* Title) {
  const auto* Screens = TRY(LocateCached<QZ_SCREEN_LIST_PROTOCOL>());
  ScreenLines Lines;
  TRY(Lines.AddByIds({Str::SelectDrive}));
  DialogButtons Buttons;
  EFI_STATUS Built = EFI_SUCCESS;
  Drives.ForEach([&](ERASE_DRIVE_RECORD& Record) {
    if (EFI_ERROR(Built)) {
      return;
    }
    if (Record.Kind != EraseDeviceAta && Record.Kind != EraseDeviceNvme &&
        Record.Kind != EraseDeviceUfs) {
      Built = EFI_UNSUPPORTED;
    } else if (Buttons.Count() == MostListedDrives) {
      Built = EFI_OUT_OF_RESOURCES;
    } else {
      Built = Buttons.Add(GetModuleString(Record.MenuStringId), reinterpret_cast<UINTN>(&Record));
    }
  });
  TRY(Built);

  while (true) {
    UINT64 Selected = 0;
    const EFI_STATUS Status =
        Screens->ShowList(Title, nullptr, Lines.Array(), Buttons.Array(), nullptr, /*ListFlag=*/1,
                          /*AllowEscape=*/1, /*DefaultIndex=*/0, &Selected, /*UseTimeout=*/0, 0);
    if (Status == EFI_ABORTED) {
      return EFI_ABORTED;
    }
    TRY(Status);
    // Only a value that the list was given names a drive.
    bool Known = false;
    Drives.ForEach([&](ERASE_DRIVE_RECORD& Record) {
      if (!Known && reinterpret_cast<UINTN>(&Record) == Selected) {
        Known = true;
        Ignore(RunDriveAction(Record));
      }
    });
  }
}

}  // namespace

UINT32 ChooseEraseMethod(const ERASE_DRIVE_RECORD& Record) {
  switch (Record.Kind) {
    case EraseDeviceAta:
      return Record.CapCrypto                   ? MethodCrypto
             : Record.CapOverwrite              ? MethodOverwrite
             : Record.CapBlockErase             ? MethodBlockErase
             : Record.CapEnhancedOrCryptoFormat ? MethodEnhanced
                                                : MethodBase;
    case EraseDeviceNvme:
      return Record.CapCrypto                   ? MethodCrypto
             : Record.CapBlockErase             ? MethodBlockErase
             : Record.CapEnhancedOrCryptoFormat ? MethodFormatCrypto
             : Record.FormatSupported           ? MethodFormatUserData
                                                : MethodBase;
    default:
      return MethodBase;
  }
}

EFI_STATUS DispatchEraseMethod(UINT32 Method, ERASE_DRIVE_RECORD& Record) {
  if (Record.Kind == EraseDeviceUfs) {
    return Method == MethodBase ? UfsErase(Record, EraseSecurity) : EFI_UNSUPPORTED;
  }
  const bool Ata = Record.Kind == EraseDeviceAta;
  switch (Method) {
    case MethodBase:
      return Ata ? AtaSecurityErase(Record, EraseSecurity)
                 : NvmeFormatErase(Record, EraseFormatNoSecureErase);
    case MethodEnhanced:
      return Ata ? AtaSecurityErase(Record, EraseEnhancedSecurity) : EFI_UNSUPPORTED;
    case MethodBlockErase:
      return Ata ? AtaSanitizeErase(Record, EraseSanitizeBlock)
                 : NvmeSanitizeErase(Record, EraseSanitizeBlock);
    case MethodOverwrite:
      return Ata ? AtaSanitizeErase(Record, EraseSanitizeOverwrite) : EFI_UNSUPPORTED;
    case MethodCrypto:
      return Ata ? AtaSanitizeErase(Record, EraseSanitizeCrypto)
                 : NvmeSanitizeErase(Record, EraseSanitizeCrypto);
    case MethodFormatUserData:
      return Ata ? EFI_UNSUPPORTED : NvmeFormatErase(Record, EraseFormatUserData);
    case MethodFormatCrypto:
      return Ata ? EFI_UNSUPPORTED : NvmeFormatErase(Record, EraseFormatCrypto);
    default:
      return EFI_UNSUPPORTED;
  }
}

EFI_STATUS RunDriveAction(ERASE_DRIVE_RECORD& Record) {
  if (Record.Locked) {
    ShowFailureMessage(EraseMessageDriveLocked);
    return EFI_SUCCESS;
  }
  return DispatchEraseMethod(ChooseEraseMethod(Record), Record);
}

EFI_STATUS SecureEraseMain() {
  TRY(InstallSharedListProtocol());
  const EFI_HII_HANDLE Strings = TRY(AddModuleStrings(SecureEraseAppStr::Packages()));
  const UiScope Screens;
  EraseDriveList Drives;
  const auto Caption = [&](ERASE_DRIVE_RECORD& Record) {
    return BuildDriveMenuText(Record, Strings);
  };
  ScanAtaDevices(Drives, Caption);
  ScanNvmeNamespaces(Drives, Caption);
  ScanUfsDevices(Drives, Caption);

  const String Title = TRY(GetModuleString(Str::ListTitle));
  if (Drives.IsEmpty()) {
    ShowNoDrives(Title.CStr());
    return EFI_NO_MEDIA;
  }
  return RunDriveList(Drives, Title.CStr());
}
