// The platform's gate on load options: its own boot order with the options it disables, and the
// boot device switches of setup.
#pragma once

#include "boot-options/lib/load_options.h"

/// The record at the start of a QZ_UefiBootOrder variable; EFI_BAD_BUFFER_SIZE when it is short.
Result<QZ_UEFI_BOOT_ORDER> ParseUefiBootOrder(Bytes Data);

/// Entries in use. A Count beyond the record's 25 entries counts as 25.
UINTN UsedEntries(const QZ_UEFI_BOOT_ORDER& Order);

/// Whether the first entry for this number enables it; nothing when no entry names it.
std::optional<bool> IsEntryEnabled(const QZ_UEFI_BOOT_ORDER& Order, UINT16 OptionNumber);

/// Removes the first entry for this number and closes the gap in the order. False when there is
/// none.
bool RemoveEntry(QZ_UEFI_BOOT_ORDER& Order, UINT16 OptionNumber);

/// Reads both setting variables once for the image's life; false, and read again next time, when
/// either is missing or short.
bool LoadBootFilterSettings();

bool IsBootOptionAllowed(const BOOT_MANAGER_LOAD_OPTION* Option);

void RemoveOptionFromPlatformBootOrder(UINT16 OptionNumber);

/// Whether the platform is in its special state, in which a protected boot needs its hook.
bool IsPlatformSpecialStateActive();

inline constexpr UINT8 CmosPlatformStateRegister = 0x41;
