// The video mode that an image is booted in: the platform's preferred resolution, else the
// largest that the console's graphics output offers.
#pragma once

#include "framework/pcd.h"
#include "framework/uefi/console.h"

inline constexpr Pcd<UINT32> PcdBootHorizontalResolution{1002};
inline constexpr Pcd<UINT32> PcdBootVerticalResolution{1003};

struct VIDEO_MODE_SIZE {
  UINT32 Horizontal;
  UINT32 Vertical;
};

/// The graphics output of the console-out handle.
Result<EFI_GRAPHICS_OUTPUT_PROTOCOL*> ConsoleGraphics();

/// The resolution of a mode; nullopt when the mode cannot be queried.
std::optional<VIDEO_MODE_SIZE> ModeSize(EFI_GRAPHICS_OUTPUT_PROTOCOL& Graphics, UINT32 Mode);

/// The mode to boot in: the preferred resolution when both are given (mode 0 when none has it),
/// else the largest. A mode without a size (nullopt) is never chosen.
UINT32 ChooseBootVideoMode(std::span<const std::optional<VIDEO_MODE_SIZE>> Modes,
                           VIDEO_MODE_SIZE Preferred);

/// Sets the console's graphics output to the mode to boot in; nothing without one.
void SelectBootVideoMode();
