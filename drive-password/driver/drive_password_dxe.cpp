// The driver's entry, the drive list that setup shows, and the form browser's copy of the state.
#include "common/browser_data.h"
#include "common/services.h"
#include "common/strings.h"
#include "common/variables.h"
#include "drive-password/driver/drive_password.h"
#include "framework/hii.h"
#include "framework/print.h"
#include "framework/variable.h"
#include "include/boot_options.h"
#include "include/drive_password.h"
#include "include/modules.h"
#include "include/screens.h"
#include "include/signals.h"
#include "os-recovery/lib/notify.h"
#include "strings/drive_password.h"

namespace {

EFI_STATUS GetModuleInfo(void** ImageBase, UINT64* ImageSize, EFI_GUID* ModuleGuid) {
  if (ImageBase == nullptr || ImageSize == nullptr || ModuleGuid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto* Image = TRY(ProtocolOn<EFI_LOADED_IMAGE_PROTOCOL>(gImageHandle));
  *ImageBase = Image->ImageBase;
  *ImageSize = Image->ImageSize;
  *ModuleGuid = QZ_TESSARIL_PACKAGE_GUID;
  return EFI_SUCCESS;
}

QZ_MODULE_INFO_PROTOCOL& ModuleInfo() {
  static constinit QZ_MODULE_INFO_PROTOCOL Interface{GetModuleInfo};
  return Interface;
}

void WatchAtaControllers() {
  // Controllers that exist already are handled at once, later ones as they come.
  OnAtaPassThruInstalled();
  Ignore(RegisterProtocolNotifyCallback(EFI_ATA_PASS_THRU_PROTOCOL::Guid, TPL_CALLBACK,
                                        Call<OnAtaPassThruInstalled>()));
}

void RegisterQuestion(QZ_SETUP_CALLBACK_REGISTRY_PROTOCOL& Registry, EFI_QUESTION_ID Id,
                      SETUP_QUESTION_HANDLER Handler) {
  Ignore(Registry.RegisterHandler(Id, Handler));
}

EFI_STATUS InitializeDrivePassword() {
  DrivePasswordState& State = DriveLock();
  const DRIVE_SECURITY_STATE Zeros{};
  Ignore(SetVariable(TessarilVariable, VARIABLE_BS_RT, AsBytes(Zeros)));

  // Without the setup and screen services the feature is absent.
  if (!Locate<QZ_FORMSET_HANDLE_PROTOCOL>()) {
    return EFI_SUCCESS;
  }
  auto Registry = Locate<QZ_SETUP_CALLBACK_REGISTRY_PROTOCOL>();
  if (!Registry || !Locate<QZ_SCREEN_LIST_PROTOCOL>() || !Locate<QZ_POPUP_DIALOG_PROTOCOL>()) {
    return EFI_SUCCESS;
  }
  State.PopupsPresent = true;

  RegisterQuestion(**Registry, QuestionChangeMaster, SetMasterPasswordCallback);
  RegisterQuestion(**Registry, QuestionSetMaster, SetMasterPasswordCallback);
  RegisterQuestion(**Registry, QuestionChangeUser, SetUserPasswordCallback);
  RegisterQuestion(**Registry, QuestionEnableAta, SetUserPasswordCallback);
  RegisterQuestion(**Registry, QuestionDisableAta, DisableAtaPasswordCallback);
  RegisterQuestion(**Registry, QuestionEnableOpal, EnableOpalCallback);
  RegisterQuestion(**Registry, QuestionChangeOpalAdmin, ChangeOpalAdminPasswordCallback);
  RegisterQuestion(**Registry, QuestionChangeOpalUser, ChangeOpalUserPasswordCallback);
  RegisterQuestion(**Registry, QuestionDisableOpal, DisableOpalCallback);

  InitializeAutomaticMode();

  if (auto Strings = AddModuleStrings(DrivePasswordStr::Packages())) {
    State.Strings = *Strings;
  }
  WatchAtaControllers();
  Ignore(RegisterProtocolNotifyCallback(QZ_FEATURE_START_PROTOCOL::Guid, TPL_CALLBACK,
                                        Call<OnFeatureStart>()));
  if (IsInstalled<QZ_BOOT_UI_READY_PROTOCOL>()) {
    SendUnlockRecordsToSmm();
  } else {
    Ignore(RegisterProtocolNotifyCallback(QZ_BOOT_UI_READY_PROTOCOL::Guid, TPL_CALLBACK,
                                          Call<SendUnlockRecordsToSmm>()));
  }
  return EFI_SUCCESS;
}

}  // namespace

DrivePasswordState& DriveLock() { return ImageState<DrivePasswordState>(); }

EFI_STATUS HashSha256(Bytes Data, MutableBytes Digest) {
  auto* Crypto = TRY(CacheImageCryptoProtocol());
  if (Digest.size() != 32) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Size = Digest.size();
  TRY(Crypto->Hash(HASH_ID_SHA256, Data.data(), Data.size(), Digest.data(), &Size));
  return Size == 32 ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

DRIVE_ENTRY* GetDriveEntryByIndex(UINT16 Index) {
  auto& Drives = DriveLock().Drives;
  return Index < Drives.size() ? Drives[Index].get() : nullptr;
}

EFI_STATUS AppendDriveEntry(PoolPtr<DRIVE_ENTRY> Drive) {
  return DriveLock().Drives.Append(std::move(Drive));
}

EFI_HII_HANDLE SecurityFormsetHandle() {
  const auto Formsets = LocateCached<QZ_FORMSET_HANDLE_PROTOCOL>();
  return Formsets ? (*Formsets)->GetFormsetHiiHandle(&QZ_SECURITY_FORMSET_GUID) : nullptr;
}

void SetDriveNameStrings(DRIVE_ENTRY& Drive) {
  const EFI_HII_HANDLE Formset = SecurityFormsetHandle();
  if (Formset == nullptr) {
    return;
  }
  Drive.NameStringId = HiiSetString(Formset, 0, Drive.Name).ValueOr(0);
  Drive.HelpStringId = HiiSetString(Formset, 0, u"Set HDD Password").ValueOr(0);
}

EFI_STATUS SelectDriveCallback(SETUP_QUESTION_CALLBACK_ARGS* Args) {
  if (Args == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto Browser = HiiGetBrowserData(TessarilVariable, sizeof(DRIVE_SECURITY_STATE));
  if (!Browser) {
    return Browser.Status() == EFI_OUT_OF_RESOURCES ? EFI_OUT_OF_RESOURCES : EFI_NOT_FOUND;
  }
  const UINTN Count = DriveLock().Drives.size();
  if (Args->QuestionId < QuestionFirstDrive || Args->QuestionId >= QuestionFirstDrive + Count) {
    return EFI_OUT_OF_RESOURCES;
  }
  const auto Index = static_cast<UINT16>(Args->QuestionId - QuestionFirstDrive);
  DRIVE_ENTRY* Drive = GetDriveEntryByIndex(Index);
  Drive->State.DriveIndex = Index;
  return EFI_ERROR(HiiSetBrowserData(TessarilVariable, AsBytes(Drive->State)))
             ? EFI_OUT_OF_RESOURCES
             : EFI_SUCCESS;
}

Result<DRIVE_SECURITY_STATE> GetBrowserState() {
  const auto Data = HiiGetBrowserData(TessarilVariable, sizeof(DRIVE_SECURITY_STATE));
  if (!Data) {
    return Data.Status() == EFI_OUT_OF_RESOURCES ? EFI_OUT_OF_RESOURCES : EFI_NOT_FOUND;
  }
  return ReadAt<DRIVE_SECURITY_STATE>(*Data);
}

EFI_STATUS SetBrowserState(const DRIVE_SECURITY_STATE& State) {
  return HiiSetBrowserData(TessarilVariable, AsBytes(State));
}

void ClearFastBootInBrowser() {
  auto Options = HiiGetBrowserData(BootOptionsVariable, sizeof(QZ_BOOT_OPTIONS));
  if (Options) {
    (*Options)[offsetof(QZ_BOOT_OPTIONS, FastBoot)] = 0;
    Ignore(HiiSetBrowserData(BootOptionsVariable, *Options));
  }
}

Result<SelectedDrive> GetSelectedDrive() {
  const auto State = GetBrowserState();
  if (!State) {
    return EFI_NOT_FOUND;
  }
  DRIVE_ENTRY* Drive = GetDriveEntryByIndex(State->DriveIndex);
  if (Drive == nullptr) {
    return EFI_NOT_FOUND;
  }
  return SelectedDrive{Drive, *State};
}

void AppendLockedDriveName(const DRIVE_ENTRY& Drive) {
  const auto Old = GetVariableZeroTerminated(LockedDriveNamesVariable);
  const auto Joined = Old ? Format(u"%s\n%s", ViewOf(reinterpret_cast<const CHAR16*>(Old->data())),
                                   Drive.NameText())
                          : String::From(Drive.NameText());
  if (Joined) {
    Ignore(SetVariable(LockedDriveNamesVariable, VARIABLE_BS,
                       {reinterpret_cast<const UINT8*>(Joined->CStr()),
                        (Joined->Text().size() + 1) * sizeof(CHAR16)}));
  }
}

void SetColdBootOnExit() {
  const UINT8 Value = 1;
  Ignore(SetVariable(ColdBootVariable, VARIABLE_BS, AsBytes(Value)));
}

EFI_STATUS DrivePasswordMain() {
  TRY(InstallSharedListProtocol());
  Ignore(CacheImageCryptoProtocol());
  DrivePasswordState& State = DriveLock();
  TRY(gBS->InstallMultipleProtocolInterfaces(
      &State.ModuleInfoHandle, &QZ_MODULE_INFO_PROTOCOL::Guid, &ModuleInfo(), nullptr));
  const EFI_STATUS Status = InitializeDrivePassword();
  if (EFI_ERROR(Status)) {
    Ignore(gBS->UninstallMultipleProtocolInterfaces(
        State.ModuleInfoHandle, &QZ_MODULE_INFO_PROTOCOL::Guid, &ModuleInfo(), nullptr));
  }
  return Status;
}
