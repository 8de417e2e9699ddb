#include "drive-password/lib/dialogs.h"

#include "common/screen_lists.h"
#include "framework/protocol.h"

namespace {

/// The selection is the value of the one button, which is always 0.
Result<UINT64> ShowStringIdDialog(EFI_STRING_ID TitleId, EFI_STRING_ID ButtonId,
                                  std::span<const EFI_STRING_ID> LineIds, DIALOG_WAIT Wait) {
  if (LineIds.empty()) {
    return EFI_INVALID_PARAMETER;
  }
  auto* Screens = TRY(GetScreenListProtocol());

  // Only a missing string shortens the dialog. A failed allocation shows nothing, so that the user
  // never reads half a message as if it were whole.
  ScreenLines Lines;
  for (const EFI_STRING_ID Id : LineIds) {
    auto Text = GetModuleString(Id);
    if (Text.Status() == EFI_NOT_FOUND) {
      break;
    }
    TRY(Lines.Add(std::move(Text)));
  }

  DialogButtons Buttons;
  TRY(Buttons.Add(GetModuleString(ButtonId), /*Value=*/0));

  auto Title = GetModuleString(TitleId);
  if (!Title && Title.Status() != EFI_NOT_FOUND) {
    return Title.Status();
  }
  const String Shown = std::move(Title).ValueOr(String());

  UINT64 Selected = 0;
  TRY(Screens->ShowDialog(Shown.CStr(), /*Image=*/nullptr, Lines.Array(), Buttons.Array(),
                          /*Reserved=*/0, /*AllowEscape=*/1, /*ListFlag=*/0, /*DefaultIndex=*/0,
                          &Selected, Wait.TimerFlag, Wait.TimeoutSeconds, /*Flag=*/1));
  return Selected;
}

}  // namespace

Result<QZ_SCREEN_LIST_PROTOCOL*> GetScreenListProtocol() {
  return LocateCached<QZ_SCREEN_LIST_PROTOCOL>();
}

EFI_STATUS ShowDialogByStringIds(EFI_STRING_ID TitleId, std::span<const EFI_STRING_ID> LineIds,
                                 EFI_STRING_ID ButtonId, DIALOG_WAIT Wait) {
  return ShowStringIdDialog(TitleId, ButtonId, LineIds, Wait).Status();
}
