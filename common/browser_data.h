// The form browser's copy of a variable store: what the user has changed in setup and not yet
// saved. Question handlers read and edit it; the browser writes the variable when the user saves.
#pragma once

#include "framework/text.h"
#include "framework/variable.h"

/// The configuration header of a store, "GUID=...&NAME=...&PATH=...", in the routing protocol's
/// lower-case hexadecimal.
Result<String> BuildConfigHeader(const EFI_GUID& Vendor, const CHAR16* Name, Bytes Path);

/// Size bytes of the browser's copy of Store; EFI_NOT_FOUND when the browser has none. Path is
/// the device path that the header names; the browser finds the store by vendor and name. The
/// copy and the texts that carried it are wiped when they go, as a store may hold a password.
Result<SecretBuffer> HiiGetBrowserData(const VariableName& Store, UINTN Size, Bytes Path = {});

/// Replaces the first Data.size() bytes of the browser's copy of Store.
EFI_STATUS HiiSetBrowserData(const VariableName& Store, Bytes Data, Bytes Path = {});
