// BootMenuApp's parts that host tests reach: the captions, the choice of items and the video mode.
#pragma once

#include "boot-options/load_options.h"
#include "framework/pcd.h"
#include "framework/text.h"
#include "framework/uefi/console.h"

inline constexpr UINTN LongestCaption = 72;
inline constexpr UINTN CutCaptionLength = 68;
inline constexpr UINT64 BootFromFileValue = LOAD_OPTION_NUMBER_UNASSIGNED;
inline constexpr UINT8 NetworkMenuRequest = 1;

inline constexpr Pcd<UINT32> PcdBootHorizontalResolution{1002};
inline constexpr Pcd<UINT32> PcdBootVerticalResolution{1003};

/// "UEFI - " or "UEFI N/W - " and the description, cut to 68 characters and "..." past 72.
Result<String> BootMenuCaption(const BOOT_MANAGER_LOAD_OPTION& Option);

/// Whether the menu lists the option.
bool IsListedInBootMenu(const BOOT_MANAGER_LOAD_OPTION& Option, bool NetworkMenu);

struct VIDEO_MODE_SIZE {
  UINT32 Horizontal;
  UINT32 Vertical;
};

/// The mode to boot in: the preferred resolution when both are given (mode 0 when none has it),
/// else the largest. A mode without a size (nullopt) is never chosen.
UINT32 ChooseBootVideoMode(std::span<const std::optional<VIDEO_MODE_SIZE>> Modes,
                           VIDEO_MODE_SIZE Preferred);

void SelectBootVideoMode();

EFI_STATUS BootMenuMain();
