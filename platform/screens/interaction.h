// Showing a screen and taking the user's answer. Esc gives EFI_ABORTED.
#pragma once

#include "include/screens.h"
#include "platform/screens/view.h"

/// Draws the screen and mirrors it to the log.
EFI_STATUS Show(const View& Screen);

/// Gives the value of the chosen choice, or EFI_TIMEOUT when a countdown runs out. The first key
/// stops the countdown. A key of Shortcut chooses the first choice.
Result<UINT64> Choose(View& Screen, const DIALOG_KEY_RECORD* Shortcut = nullptr);

Result<SecretString> ReadText(View& Screen, UINTN MaxLength, bool Masked);
