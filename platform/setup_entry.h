// The start screen's F10: a front page of the setup hub's formsets, each opened in the firmware's
// own form browser.
#pragma once

#include "framework/uefi/types.h"

/// EFI_NOT_FOUND when the firmware has no setup hub or no form browser. Returns when the user
/// leaves the browser.
EFI_STATUS RunSetup();
