// SetupHubDxe: publishes the four formsets and the hub's services.
#include "common/services.h"
#include "include/modules.h"
#include "include/setup_platform.h"
#include "include/signals.h"
#include "setup-hub/setup_hub.h"
#include "strings/setup_hub.h"

namespace {

QZ_FORMSET_HANDLE_PROTOCOL& FormsetHandles() {
  static constinit QZ_FORMSET_HANDLE_PROTOCOL Interface{GetFormsetHiiHandle};
  return Interface;
}

QZ_SETUP_HANDLER_EDITS_PROTOCOL& HandlerEdits() {
  static constinit QZ_SETUP_HANDLER_EDITS_PROTOCOL Interface{OfferToSaveHandlerEdits};
  return Interface;
}

QZ_PLATFORM_STRING_PROTOCOL& PlatformStrings() {
  static constinit QZ_PLATFORM_STRING_PROTOCOL Interface{GetSetupStringInfo};
  return Interface;
}

}  // namespace

EFI_STATUS SetupHubDxeMain() {
  TRY(InstallSharedListProtocol());
  SetupHubState& State = Hub();
  State.Records = TRY(PoolArray<SETUP_FORMSET_RECORD>::Allocate(FormsetCount));
  const EFI_STATUS Published = PublishFormsets(State);

  if (auto Strings =
          HiiAddPackages(QZ_SETUP_STRINGS_PACKAGE_GUID, nullptr, {SetupHubStr::Packages()})) {
    State.StringHandle = Strings->Release();
  }
  EFI_HANDLE Services = nullptr;
  Ignore(gBS->InstallMultipleProtocolInterfaces(
      &Services, &QZ_FORMSET_HANDLE_PROTOCOL::Guid, &FormsetHandles(),
      &QZ_PLATFORM_STRING_PROTOCOL::Guid, &PlatformStrings(),
      &QZ_SETUP_HANDLER_EDITS_PROTOCOL::Guid, &HandlerEdits(), nullptr));
  Ignore(WriteConditionFlags());
  // Save Changes and Exit commits once the browser has written the changes and setup is left.
  State.SetupLeft =
      TRY(Event::OnInstall(QZ_SETUP_LEAVE_PROTOCOL::Guid, TPL_CALLBACK, Call<CommitOnLeave>()));
  TRY(Published);
  State.InfoReady = TRY(Event::OnInstall(QZ_SETUP_INFO_READY_PROTOCOL::Guid, TPL_CALLBACK,
                                         Call<ScanSystemInformation>()));
  State.EndOfDxe = TRY(Event::InGroup(EFI_END_OF_DXE_EVENT_GROUP_GUID, TPL_CALLBACK,
                                      Call<RefreshPlatformSupport>()));
  return EFI_SUCCESS;
}
