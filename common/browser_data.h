// The form browser's copy of a setup store: what the user changed and has not saved yet. Question
// handlers read and edit it; the setup hub writes the variable when the user saves.
#pragma once

#include "framework/variable.h"

/// Size bytes of the store, as the browser holds them now.
Result<Buffer> GetBrowserData(const VariableName& Store, UINTN Size);

/// Puts Data into the browser's copy, from the store's first byte on.
EFI_STATUS SetBrowserData(const VariableName& Store, Bytes Data);
