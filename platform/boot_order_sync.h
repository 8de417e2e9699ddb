// The platform's boot order follows BootOrder: options that left it lose their entry, new ones
// gain an enabled entry at the end. Setup edits the order and the switches; this keeps them.
#pragma once

#include "include/boot_options.h"

/// Keeps the places and switches of the options that remain.
QZ_UEFI_BOOT_ORDER FollowBootOrder(const QZ_UEFI_BOOT_ORDER& Platform,
                                   std::span<const UINT16> BootOrder);

/// Rewrites QZ_UefiBootOrder when it differs from what BootOrder gives.
EFI_STATUS SyncPlatformBootOrder();
