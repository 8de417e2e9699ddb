// BootMenuApp's parts that host tests reach: the captions and the choice of items.
#pragma once

#include "boot-options/lib/load_options.h"
#include "boot-options/lib/video_mode.h"
#include "framework/text.h"

inline constexpr UINTN LongestCaption = 72;
inline constexpr UINTN CutCaptionLength = 68;
inline constexpr UINT64 BootFromFileValue = LOAD_OPTION_NUMBER_UNASSIGNED;
inline constexpr UINT8 NetworkMenuRequest = 1;

/// "UEFI - " or "UEFI N/W - " and the description, cut to 68 characters and "..." past 72.
Result<String> BootMenuCaption(const BOOT_MANAGER_LOAD_OPTION& Option);

/// Whether the menu lists the option.
bool IsListedInBootMenu(const BOOT_MANAGER_LOAD_OPTION& Option, bool NetworkMenu);

EFI_STATUS BootMenuMain();
