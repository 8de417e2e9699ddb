// The start screen's boot keys: F9 starts the boot menu, F12 its network-only form.
#pragma once

#include "framework/uefi/types.h"

/// EFI_NOT_FOUND when the firmware has no boot menu.
EFI_STATUS RunBootMenu();
EFI_STATUS RunNetworkBootMenu();
