// The notice dialog: a screen of lines that waits for one of the accepted keys.
#include "common/screen_lists.h"
#include "include/boot_options.h"
#include "platform/screens/keyboard.h"
#include "platform/services.h"

namespace {

bool SameKey(const EFI_INPUT_KEY& Pressed, const EFI_INPUT_KEY& Accepted) {
  return Pressed.ScanCode == Accepted.ScanCode && Pressed.UnicodeChar == Accepted.UnicodeChar;
}

EFI_STATUS Show(const CHAR16* Title, const CHAR16* const* Lines, UINTN LineCount,
                const EFI_INPUT_KEY* Keys, UINTN KeyCount, BOOLEAN Timeout, UINTN TimeoutSeconds,
                UINTN* Selection, BOOLEAN ClearAfter) {
  if (Title == nullptr || (Lines == nullptr && LineCount != 0) || Keys == nullptr ||
      KeyCount == 0 || Selection == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  ScreenLines Shown;
  for (UINTN Index = 0; Index < LineCount; Index++) {
    TRY(Shown.Add(ViewOf(Lines[Index])));
  }
  TRY(ShowLines(Title, Shown));
  const std::optional<Duration> Limit =
      Timeout ? std::optional(Seconds(TimeoutSeconds)) : std::optional<Duration>();
  EFI_STATUS Status = EFI_TIMEOUT;
  while (const auto Key = WaitForKey(Limit)) {
    const auto* Found = std::ranges::find_if(
        Keys, Keys + KeyCount, [&](const EFI_INPUT_KEY& Each) { return SameKey(*Key, Each); });
    if (Found != Keys + KeyCount) {
      *Selection = static_cast<UINTN>(Found - Keys);
      Status = EFI_SUCCESS;
      break;
    }
  }
  if (ClearAfter) {
    ClearScreen();
  }
  return Status;
}

}  // namespace

EFI_STATUS StartNoticeDialog() { return Provide<QZ_NOTICE_DIALOG_PROTOCOL>({Show}); }
