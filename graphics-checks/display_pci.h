// What the inventory reads of a display function besides its header: the images of its option
// ROM and the latency tolerance reporting bits of its PCI Express capability. Pure functions of the
// bytes, so that they fuzz without firmware.
#pragma once

#include "framework/bytes.h"

/// The images that an option ROM holds, by code type.
struct OPTION_ROM_IMAGES {
  bool HasLegacy = false;
  UINT64 LegacySize = 0;
  bool HasEfi = false;
  UINT64 EfiSize = 0;
};

/// Walks the images from the start of the ROM: each begins with 55 AA and points at its PCI data
/// structure. The walk ends after the image marked last, at an image that is not one or has no
/// length, or at the end of the ROM.
OPTION_ROM_IMAGES ScanOptionRom(Bytes Rom);

inline constexpr UINTN PCI_CONFIG_SIZE = 256;
inline constexpr UINT8 PCI_CAPABILITY_EXPRESS = 0x10;

/// The offset of a capability in the list of a function's 256 bytes of configuration space, or
/// nothing when the function has no list, the list does not hold it, or the list runs in a loop.
std::optional<UINTN> FindPciCapability(Bytes Config, UINT8 Id);

struct LTR_BITS {
  bool Supported = false;
  bool Enabled = false;
};

/// Device Capabilities 2 bit 11 and Device Control 2 bit 10; both clear without the capability.
LTR_BITS ReadLtrBits(Bytes Config);
