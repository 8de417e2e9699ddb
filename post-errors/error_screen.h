// The screen of a group of errors, its tone, and what the error's class does next.
#pragma once

#include "framework/text.h"
#include "post-errors/error_classes.h"

/// Cuts a text at every line feed, which is dropped; a carriage return before it stays.
EFI_STATUS SplitScreenLines(StringView Text, FunctionRef<EFI_STATUS(StringView)> Line);

/// Shows every error of the list that has not been shown, one screen for each group (bits 16 to
/// 23 of the code), each followed by the behaviour of the class.
void ShowPostErrorClass(PostErrorList& List, UINT32 CodeType);

/// Bit 1 asks another platform image for the system diagnostics.
inline constexpr UINT8 DiagnosticsRequestRegister = 0x0E;
inline constexpr UINT8 DiagnosticsRequestBit = 1 << 1;
