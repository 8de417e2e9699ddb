// The form browser's copy of a variable store: what the user changed in setup and has not saved
// yet. A question handler reads and edits the copy; the store is written when the user saves.
#pragma once

#include "framework/variable.h"

/// The first Size bytes of the browser's copy. EFI_NOT_FOUND when no browser holds the store. The
/// copy and the texts that carry it are wiped when they go, as a store may hold a password.
Result<SecretBuffer> HiiGetBrowserData(const VariableName& Store, UINTN Size);

/// Replaces the browser's copy from its first byte on with Data.
EFI_STATUS HiiSetBrowserData(const VariableName& Store, Bytes Data);
