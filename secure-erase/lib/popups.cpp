#include "secure-erase/lib/popups.h"

#include "common/screen_lists.h"

namespace {

/// The common worker. A missing button string shows nothing and gives EFI_NOT_FOUND; so does a
/// failed allocation, with its own status, so that nobody reads half a message as if it were whole.
Result<UINT64> ShowStringIdPopup(EFI_STRING_ID TitleId, std::span<const EFI_STRING_ID> LineIds,
                                 std::span<const EFI_STRING_ID> ButtonIds, UINT16 DefaultButton,
                                 DIALOG_WAIT Wait) {
  if (LineIds.empty() || ButtonIds.empty()) {
    return EFI_INVALID_PARAMETER;
  }
  auto* Screens = TRY(GetScreenListProtocol());

  ScreenLines Lines;
  for (const EFI_STRING_ID Id : LineIds) {
    auto Text = GetModuleString(Id);
    if (Text.Status() == EFI_NOT_FOUND) {
      break;
    }
    TRY(Lines.Add(std::move(Text)));
  }

  DialogButtons Buttons;
  for (UINT64 Value = 0; Value < ButtonIds.size(); Value++) {
    TRY(Buttons.Add(GetModuleString(ButtonIds[Value]), Value));
  }

  auto Title = GetModuleString(TitleId);
  if (!Title && Title.Status() != EFI_NOT_FOUND) {
    return Title.Status();
  }
  const String Shown = std::move(Title).ValueOr(String());

  UINT64 Selected = 0;
  TRY(Screens->ShowDialog(Shown.CStr(), /*Image=*/nullptr, Lines.Array(), Buttons.Array(),
                          /*Reserved=*/0, /*AllowEscape=*/1, /*ListFlag=*/0, DefaultButton,
                          &Selected, Wait.TimerFlag, Wait.TimeoutSeconds, /*Flag=*/1));
  return Selected;
}

}  // namespace

EFI_STATUS ShowPopupByStringIds(EFI_STRING_ID TitleId, DIALOG_WAIT Wait, EFI_STRING_ID ButtonId,
                                std::span<const EFI_STRING_ID> LineIds) {
  const EFI_STRING_ID Buttons[] = {ButtonId};
  return ShowStringIdPopup(TitleId, LineIds, Buttons, /*DefaultButton=*/0, Wait).Status();
}

Result<UINT64> ShowChoicePopupByStringIds(EFI_STRING_ID TitleId,
                                          std::span<const EFI_STRING_ID> LineIds,
                                          std::span<const EFI_STRING_ID> ButtonIds,
                                          UINT16 DefaultButton, DIALOG_WAIT Wait) {
  return ShowStringIdPopup(TitleId, LineIds, ButtonIds, DefaultButton, Wait);
}
