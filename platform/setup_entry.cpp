#include "platform/setup_entry.h"

#include "common/screen_lists.h"
#include "framework/console.h"
#include "framework/hii.h"
#include "framework/protocol.h"
#include "framework/uefi/hii.h"
#include "include/credentials.h"
#include "include/remote_diagnostics.h"
#include "include/setup_platform.h"
#include "include/setup_services.h"
#include "platform/log.h"
#include "platform/setup/setup_visit.h"
#include "setup-hub/lib/ifr.h"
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

// The front page's entries, in this order.
constexpr const EFI_GUID* SetupFormsets[] = {
    &QZ_MAIN_FORMSET_GUID,
    &QZ_SECURITY_FORMSET_GUID,
    &QZ_ADVANCED_FORMSET_GUID,
    &QZ_UEFI_DRIVERS_FORMSET_GUID,
};

constexpr UINTN PackageListHeaderSize = sizeof(EFI_GUID) + sizeof(UINT32);

/// The title that the formset's own opcode names, in the platform language.
Result<String> FormsetTitle(EFI_HII_HANDLE Handle) {
  const Buffer List = TRY(HiiExportPackageList(Handle));
  ByteReader Packages(TRY(Slice(List, PackageListHeaderSize,
                                List.size() - std::min(List.size(), PackageListHeaderSize))));
  while (!Packages.AtEnd()) {
    const UINT32 Header = TRY(Packages.Read<UINT32>());
    const Bytes Body = TRY(Packages.Take(std::max<UINT32>(Header & 0xFFFFFF, 4) - 4));
    if (Header >> 24 != EFI_HII_PACKAGE_FORMS) {
      continue;
    }
    EFI_STRING_ID Title = 0;
    const EFI_STATUS Walked = WalkIfr(Body, [&](const IfrOpcode& Opcode) -> EFI_STATUS {
      if (Opcode.Code == EFI_IFR_FORM_SET_OP) {
        Title = TRY(ReadAt<EFI_IFR_FORM_SET>(Opcode.Data)).FormSetTitle;
        return EFI_ABORTED;
      }
      return EFI_SUCCESS;
    });
    if (Walked == EFI_ABORTED && Title != 0) {
      return GetStringWithEnglishFallback(Handle, Title);
    }
  }
  return EFI_NOT_FOUND;
}

/// The front page: one entry for each formset; Esc leaves setup.
Result<UINTN> ChooseFormset(std::span<const EFI_HII_HANDLE> Handles) {
  auto* Screens = TRY(Locate<QZ_SCREEN_LIST_PROTOCOL>());
  DialogButtons Items;
  for (UINTN Index = 0; Index < Handles.size(); Index++) {
    TRY(Items.Add(FormsetTitle(Handles[Index]), Index));
  }
  const String Title = TRY(GetModuleString(PlatformStr::Setup));
  UINT64 Selected = 0;
  if (EFI_ERROR(Screens->ShowMenu(Title.CStr(), nullptr, nullptr, Items.Array(), true, true, 0,
                                  &Selected, false, 0))) {
    return EFI_ABORTED;
  }
  return static_cast<UINTN>(Selected);
}

EFI_STATUS OpenFormset(EFI_FORM_BROWSER2_PROTOCOL& Browser, EFI_HII_HANDLE Handle) {
  // The browser draws only within its text window; the front page must not show around it.
  ClearScreen();
  EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  // The browser opens a formset whose GUID or class matches; without one it would look only for
  // the standard setup class, which the hub's formsets do not carry.
  return Browser.SendForm(&Browser, &Handle, 1, &QZ_SETUP_FORMSET_CLASS_GUID, 0, nullptr, &Request);
}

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
  // A diagnostics run started from setup hands its result to the browser's copy as well.
  const auto RunSupport = Installation::Of(QZ_DIAGNOSTICS_RUN_SUPPORT_PROTOCOL::Guid, nullptr);
  EFI_STATUS Status = EFI_SUCCESS;
  while (true) {
    const auto Chosen = ChooseFormset(std::span(Handles).first(Count));
    if (!Chosen) {
      break;
    }
    Status = OpenFormset(**Browser, Handles[*Chosen]);
    // The browser asks about its own questions only; the hub asks about what handlers changed.
    if (auto Edits = Locate<QZ_SETUP_HANDLER_EDITS_PROTOCOL>()) {
      (*Edits)->FormsetLeft();
    }
    // An exit of setup's own, such as Save Changes and Exit, ends setup with the browser.
    if (EFI_ERROR(Status) || TakeLeaveRequest()) {
      break;
    }
  }
  Log(u"[setup] leave: %X", Status);
  // Drivers that act when setup is left, such as the drive lock and the setup hub, wait for it.
  PulseSignal<QZ_SETUP_LEAVE_PROTOCOL>();
  PulseSignal<SETUP_VISIT_ENDS_SIGNAL>();
  return Status;
}
