#include "platform/setup_entry.h"

#include "framework/console.h"
#include "framework/protocol.h"
#include "framework/uefi/hii.h"
#include "include/setup_services.h"
#include "platform/log.h"

namespace {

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
  Log(u"[setup] enter");
  // The browser draws only within its text window; the start screen must not show around it.
  ClearScreen();
  // The browser opens a formset whose GUID or class matches; without one it would look only for
  // the standard setup class, which the hub's formsets do not carry.
  EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  const EFI_STATUS Status = (*Browser)->SendForm(
      *Browser, Handles.data(), Count, &QZ_SETUP_FORMSET_CLASS_GUID, 0, nullptr, &Request);
  Log(u"[setup] leave: %X", Status);
  return Status;
}
