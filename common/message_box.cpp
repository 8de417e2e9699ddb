#include "common/message_box.h"

#include "framework/console.h"
#include "framework/protocol.h"
#include "include/modules.h"
#include "strings/standard_buttons.h"

namespace {

struct StandardButton {
  STANDARD_BUTTON_MASK Bit;
  EFI_STRING_ID Caption;
};

/// In the order in which they are shown.
constexpr StandardButton StandardButtons[] = {
    {ButtonOk, StandardButtonsStr::Ok},
    {ButtonYes, StandardButtonsStr::Yes},
    {ButtonContinue, StandardButtonsStr::Continue},
    {ButtonRetry, StandardButtonsStr::Retry},
    {ButtonCancel, StandardButtonsStr::Cancel},
    {ButtonNo, StandardButtonsStr::No},
    {ButtonAbort, StandardButtonsStr::Abort},
};

/// The images share one copy of the captions, which therefore stays registered.
Result<EFI_HII_HANDLE> GetCaptionPackage() {
  struct Cache {
    EFI_HII_HANDLE Handle = nullptr;
  };
  EFI_HII_HANDLE& Handle = ImageState<Cache>().Handle;
  if (Handle == nullptr) {
    Handle = HiiFindPackageList(QZ_STANDARD_BUTTONS_PACKAGE_GUID).ValueOr(nullptr);
  }
  if (Handle == nullptr) {
    auto Added =
        HiiAddPackages(QZ_STANDARD_BUTTONS_PACKAGE_GUID, nullptr, {StandardButtonsStr::Packages()});
    if (!Added) {
      return EFI_OUT_OF_RESOURCES;
    }
    Handle = Added->Release();
  }
  return Handle;
}

bool HasButton(const DialogButtons& Buttons, UINT64 Value) {
  return std::ranges::contains(std::span(Buttons.Array(), Buttons.Count()), Value,
                               &DIALOG_BUTTON::Value);
}

}  // namespace

Result<UINT64> ShowMessageBox(const CHAR16* Title, std::span<const CHAR16* const> Lines,
                              const DialogButtons& Buttons, const DIALOG_KEY_RECORD* KeyRecord,
                              UINT16 DefaultButton, UINT8 TimeoutSeconds) {
  if (Title == nullptr || Lines.empty() || Buttons.Count() == 0) {
    return EFI_INVALID_PARAMETER;
  }
  const auto* Screens = TRY(LocateCached<QZ_SCREEN_LIST_PROTOCOL>());
  ScreenLines Shown;
  for (const CHAR16* Line : Lines) {
    TRY(Shown.Add(ViewOf(Line)));
  }
  TRY(Shown.Add(u""));

  // Anything but an answer shows the box again; a service that never answers must not stop the
  // boot.
  constexpr int MostShowings = 100;
  EFI_STATUS Status = EFI_SUCCESS;
  for (int Showing = 0; Showing < MostShowings && Status != EFI_TIMEOUT && Status != EFI_ABORTED;
       Showing++) {
    DiscardPendingKeys();
    UINT64 Selected = 0;
    Status = Screens->ShowList(Title, nullptr, Shown.Array(), Buttons.Array(), KeyRecord,
                               /*ListFlag=*/0, /*AllowEscape=*/1, DefaultButton, &Selected,
                               TimeoutSeconds != NoTimeout, TimeoutSeconds);
    if (Status == EFI_SUCCESS && HasButton(Buttons, Selected)) {
      return Selected;
    }
  }
  return EFI_ERROR(Status) ? Status : EFI_DEVICE_ERROR;
}

Result<UINT64> ShowStandardMessageBox(const CHAR16* Title, std::span<const CHAR16* const> Lines,
                                      STANDARD_BUTTON_MASK ButtonMask,
                                      STANDARD_BUTTON_MASK DefaultMask, UINT8 TimeoutSeconds) {
  EFI_HII_HANDLE Captions = TRY(GetCaptionPackage());
  DialogButtons Buttons;
  UINT16 DefaultButton = 0;
  for (const auto [Bit, Caption] : StandardButtons) {
    if ((ButtonMask & Bit & DefaultMask) != 0) {
      DefaultButton = static_cast<UINT16>(Buttons.Count());
    }
    if ((ButtonMask & Bit) != 0) {
      TRY(Buttons.Add(GetStringWithEnglishFallback(Captions, Caption), Bit));
    }
  }
  return ShowMessageBox(Title, Lines, Buttons, nullptr, DefaultButton, TimeoutSeconds);
}
