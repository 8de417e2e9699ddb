// Message boxes. Both give the value of the chosen button, EFI_ABORTED for Esc, or EFI_TIMEOUT.
#pragma once

#include "common/screen_lists.h"

/// A standard button's value is its bit.
using STANDARD_BUTTON_MASK = UINT8;
enum : STANDARD_BUTTON_MASK {
  ButtonOk = 0x01,
  ButtonCancel = 0x02,
  ButtonYes = 0x04,
  ButtonNo = 0x08,
  ButtonRetry = 0x10,
  ButtonAbort = 0x20,
  ButtonContinue = 0x40,
};

inline constexpr UINT8 NoTimeout = 0;

Result<UINT64> ShowMessageBox(const CHAR16* Title, std::span<const CHAR16* const> Lines,
                              const DialogButtons& Buttons, const DIALOG_KEY_RECORD* KeyRecord,
                              UINT16 DefaultButton, UINT8 TimeoutSeconds);

/// The default is the last shown button of DefaultMask, else the first shown.
Result<UINT64> ShowStandardMessageBox(const CHAR16* Title, std::span<const CHAR16* const> Lines,
                                      STANDARD_BUTTON_MASK ButtonMask,
                                      STANDARD_BUTTON_MASK DefaultMask, UINT8 TimeoutSeconds);
