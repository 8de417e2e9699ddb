#include "platform/setup_entry.h"

#include "common/screen_lists.h"
#include "framework/console.h"
#include "framework/protocol.h"
#include "framework/uefi/hii.h"
#include "include/credentials.h"
#include "include/setup_platform.h"
#include "include/setup_services.h"
#include "platform/log.h"
#include "platform/setup/setup_visit.h"
#include "strings/platform.h"

namespace {

/// Wrong administrator passwords at F10 that lock setup for the rest of the boot.
constexpr UINTN AdminTries = 3;

struct SetupGate {
  UINTN WrongTries = 0;
};

bool AdminPasswordSet(QZ_PASSWORD_STORE_PROTOCOL& Store, UINT64& Credential) {
  CREDENTIAL_RECORD Record{};
  UINTN Size = sizeof(Record);
  UINTN Type = 0;
  if (Store.GetRecord(ADMIN_PASSWORD_NAME, u"", &Size, &Record, &Type) != EFI_SUCCESS ||
      Type != CREDENTIAL_TYPE_SET) {
    return false;
  }
  Credential = Record.Credential;
  return true;
}

EFI_STATUS ShowNotice(EFI_STRING_ID Line) {
  StringList Lines;
  StringList Captions;
  TRY(Lines.AddByIds({Line}));
  TRY(Captions.AddByIds({PlatformStr::Ok}));
  return ShowPopupBox(TRY(GetModuleString(PlatformStr::AdminPasswordTitle)).CStr(), Lines, Captions)
      .Status();
}

/// Setup opens for the administrator only, once a password is set. EFI_ACCESS_DENIED when the
/// password was not given; after three wrong ones it is not asked again until the next start.
EFI_STATUS AuthenticateAdministrator() {
  auto Store = Locate<QZ_PASSWORD_STORE_PROTOCOL>();
  UINT64 Credential = 0;
  if (!Store || !AdminPasswordSet(**Store, Credential)) {
    return EFI_SUCCESS;
  }
  SetupGate& Gate = ImageState<SetupGate>();
  const auto Title = TRY(GetModuleString(PlatformStr::AdminPasswordTitle));
  while (Gate.WrongTries < AdminTries) {
    StringList Lines;
    TRY(Lines.AddByIds({PlatformStr::EnterAdminPassword}));
    auto Typed = ShowInputBox(Title.CStr(), Lines, true, CREDENTIAL_MAX_LENGTH);
    if (!Typed) {
      return Typed.Status() == EFI_ABORTED ? EFI_ACCESS_DENIED : Typed.Status();
    }
    const StringView Text = Typed->Text();
    if ((*Store)->Verify(Credential, true, 0, Typed->CStr(), Text.size() * sizeof(CHAR16))) {
      Gate.WrongTries = 0;
      Log(u"[setup] administrator authenticated");
      return EFI_SUCCESS;
    }
    Gate.WrongTries++;
    Log(u"[setup] wrong administrator password %d", Gate.WrongTries);
    if (Gate.WrongTries < AdminTries) {
      TRY(ShowNotice(PlatformStr::WrongAdminPassword));
    }
  }
  Ignore(ShowNotice(PlatformStr::SetupLocked));
  return EFI_ACCESS_DENIED;
}

// The order in which the browser offers them. Leaving one of the later three goes back to the
// first, and leaving that opens the next.
constexpr const EFI_GUID* SetupFormsets[] = {
    &QZ_MAIN_FORMSET_GUID,
    &QZ_SECURITY_FORMSET_GUID,
    &QZ_ADVANCED_FORMSET_GUID,
    &QZ_UEFI_DRIVERS_FORMSET_GUID,
};

}  // namespace

EFI_STATUS RunSetup() {
  auto Hub = Locate<QZ_FORMSET_HANDLE_PROTOCOL>();
  auto Browser = Locate<EFI_FORM_BROWSER2_PROTOCOL>();
  if (!Hub || !Browser) {
    return EFI_NOT_FOUND;
  }
  std::array<EFI_HII_HANDLE, std::size(SetupFormsets)> Handles{};
  UINTN Count = 0;
  for (const EFI_GUID* Formset : SetupFormsets) {
    // A formset that the hub could not add is left out; the others still open.
    if (EFI_HII_HANDLE Handle = (*Hub)->GetFormsetHiiHandle(Formset); Handle != nullptr) {
      Handles[Count++] = Handle;
    }
  }
  if (Count == 0) {
    return EFI_NOT_FOUND;
  }
  TRY(AuthenticateAdministrator());
  PulseSignal<SETUP_VISIT_BEGINS_SIGNAL>();
  Log(u"[setup] enter");
  // The browser draws only within its text window; the start screen must not show around it.
  ClearScreen();
  // The browser opens a formset whose GUID or class matches; without one it would look only for
  // the standard setup class, which the hub's formsets do not carry.
  EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  const EFI_STATUS Status = (*Browser)->SendForm(
      *Browser, Handles.data(), Count, &QZ_SETUP_FORMSET_CLASS_GUID, 0, nullptr, &Request);
  Log(u"[setup] leave: %X", Status);
  // Drivers that act when setup is left, such as the drive lock and the setup hub, wait for it.
  PulseSignal<QZ_SETUP_LEAVE_PROTOCOL>();
  PulseSignal<SETUP_VISIT_ENDS_SIGNAL>();
  return Status;
}
