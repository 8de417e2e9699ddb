// SecureEraseDxe: starts the erase application from setup, offers the erase service until the boot
// user interface is ready, and erases the embedded storage device when the platform asks.
#include "common/services.h"
#include "common/strings.h"
#include "common/variables.h"
#include "framework/console.h"
#include "include/modules.h"
#include "include/setup_services.h"
#include "include/signals.h"
#include "os-recovery/lib/notify.h"
#include "secure-erase/driver/erase_service.h"
#include "secure-erase/lib/image_start.h"
#include "secure-erase/lib/inventory.h"

namespace {

/// Its presence asks for the erase of the embedded storage device at this start.
constexpr VariableName EmbeddedEraseRequest{u"11eff3ed", QZ_SETUP_VARIABLE_GUID};

constexpr UINT16 FirstDriveId = 0x5000;

QZ_ERASE_SERVICE_PROTOCOL& Service() {
  static constinit QZ_ERASE_SERVICE_PROTOCOL Interface{EraseAllDrives, BuildDriveList,
                                                       ResetIfLockedDrive};
  return Interface;
}

void WithdrawEraseService() {
  EraseServiceState& State = ImageState<EraseServiceState>();
  Ignore(gBS->UninstallMultipleProtocolInterfaces(
      State.ServiceHandle, &QZ_ERASE_SERVICE_PROTOCOL::Guid, &Service(), nullptr));
}

EFI_STATUS LaunchEraseApplication(SETUP_QUESTION_CALLBACK_ARGS* Args) {
  if (Args == nullptr || Args->QuestionId != QZ_SECURE_ERASE_QUESTION_ID) {
    return EFI_INVALID_PARAMETER;
  }
  ClearScreen();
  Ignore(StartImageFromOwnVolume(QZ_ERASE_APP_FILE_GUID));
  ClearScreen();
  return EFI_SUCCESS;
}

}  // namespace

LIST_ENTRY* BuildDriveList(BOOLEAN Rebuild) {
  EraseServiceState& State = ImageState<EraseServiceState>();
  if (State.Lists.empty() || Rebuild) {
    auto List = MakePool<EraseDriveList>();
    if (!List || EFI_ERROR(State.Lists.Append(std::move(*List)))) {
      return State.Lists.empty() ? nullptr : &State.Lists[State.Lists.size() - 1]->Head();
    }
    EraseDriveList& Fresh = *State.Lists[State.Lists.size() - 1];
    const auto NoCaption = [](ERASE_DRIVE_RECORD&) { return EFI_SUCCESS; };
    ScanAtaDevices(Fresh, NoCaption);
    ScanNvmeNamespaces(Fresh, NoCaption);
  }
  EraseDriveList& Current = *State.Lists[State.Lists.size() - 1];
  UINT16 Id = FirstDriveId;
  Current.ForEach([&](ERASE_DRIVE_RECORD& Record) { Record.DriveId = Id++; });
  return &Current.Head();
}

void ResetIfLockedDrive() {
  LIST_ENTRY* Head = BuildDriveList(true);
  if (Head == nullptr) {
    return;
  }
  bool Locked = false;
  for (LIST_ENTRY* Link = Head->ForwardLink; Link != Head; Link = Link->ForwardLink) {
    Locked = Locked || reinterpret_cast<ERASE_DRIVE_RECORD*>(Link)->Locked;
  }
  if (!Locked) {
    return;
  }
  if (const auto Core = Locate<QZ_PLATFORM_CORE_PROTOCOL>()) {
    Core->PrepareForReset(0);
  }
  ResetSystem(EfiResetCold);
}

void EraseAllDrives() {
  EraseServiceState& State = ImageState<EraseServiceState>();
  if (State.Lists.empty()) {
    return;
  }
  State.Lists[State.Lists.size() - 1]->ForEach([](ERASE_DRIVE_RECORD& Record) {
    if (Record.Kind == EraseDeviceNvme) {
      EraseNvmeUnattended(Record);
    } else if (Record.Kind == EraseDeviceAta) {
      EraseAtaUnattended(Record);
    }
  });
}

EFI_STATUS SecureEraseDxeMain() {
  TRY(InstallSharedListProtocol());
  EraseServiceState& State = ImageState<EraseServiceState>();
  if (GetVariableWithMinimumSize(EmbeddedEraseRequest, 1)) {
    Ignore(RegisterProtocolNotifyCallback(QZ_FEATURE_START_PROTOCOL::Guid, TPL_CALLBACK,
                                          Call<EraseEmbeddedStorageAtBoot>()));
  }
  if (EFI_ERROR(gBS->InstallMultipleProtocolInterfaces(
          &State.ServiceHandle, &QZ_ERASE_SERVICE_PROTOCOL::Guid, &Service(), nullptr))) {
    return EFI_SUCCESS;
  }
  if (const auto Registry = Locate<QZ_SETUP_CALLBACK_REGISTRY_PROTOCOL>()) {
    Ignore(Registry->RegisterHandler(QZ_SECURE_ERASE_QUESTION_ID, LaunchEraseApplication));
  }
  if (IsInstalled<QZ_BOOT_UI_READY_PROTOCOL>()) {
    WithdrawEraseService();
  } else {
    Ignore(RegisterProtocolNotifyCallback(QZ_BOOT_UI_READY_PROTOCOL::Guid, TPL_CALLBACK,
                                          Call<WithdrawEraseService>()));
  }
  return EFI_SUCCESS;
}
