// The system table's console. Drivers run before there is one, so all of this allows for none.
#pragma once

#include "framework/image.h"

inline constexpr EFI_INPUT_KEY EnterKey{SCAN_NULL, CHAR_CARRIAGE_RETURN};
inline constexpr EFI_INPUT_KEY EscapeKey{SCAN_ESC, 0};

/// A key that was pressed, without waiting for one.
inline std::optional<EFI_INPUT_KEY> PollKey() {
  EFI_INPUT_KEY Key{};
  if (gST->ConIn == nullptr || EFI_ERROR(gST->ConIn->ReadKeyStroke(gST->ConIn, &Key))) {
    return std::nullopt;
  }
  return Key;
}

inline void DiscardPendingKeys() {
  while (PollKey()) {
  }
}

inline void ClearScreen() {
  if (gST->ConOut != nullptr) {
    Ignore(gST->ConOut->ClearScreen(gST->ConOut));
  }
}

inline void ConsoleWrite(const CHAR16* Text) {
  if (gST->ConOut != nullptr) {
    Ignore(gST->ConOut->OutputString(gST->ConOut, Text));
  }
}
