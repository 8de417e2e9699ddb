// The HOB whose data says whether the images may report status codes of their own.
#pragma once

#include "framework/uefi/types.h"

inline constexpr EFI_GUID QZ_PLATFORM_STATUS_HOB_GUID = "2A559C62-45C9-4901-AA2C-9FFE203382A1"_guid;

/// A field of the HOB that was never programmed.
inline constexpr UINT32 PLATFORM_STATUS_ERASED = 0xFFFFFFFF;

/// How the data of every version starts.
struct [[gnu::packed]] PLATFORM_STATUS_HOB_DATA {
  UINT32 Reserved;
  UINT16 Version;
};

inline constexpr UINT32 PLATFORM_STATUS_V3_LAYOUT = 0x180;

struct [[gnu::packed]] PLATFORM_STATUS_HOB_V3 {
  PLATFORM_STATUS_HOB_DATA Header;
  UINT8 Reserved1[6];
  UINT32 Layout;
  UINT32 FirstRegion[2];
  UINT8 Reserved2[8];
  UINT32 SecondRegion[2];
  UINT8 Reserved3[0x308];
  UINT32 LastField;
  UINT8 Reserved4[0x74];
  UINT8 Enabled;
};
static_assert(offsetof(PLATFORM_STATUS_HOB_V3, Layout) == 0x0C);
static_assert(offsetof(PLATFORM_STATUS_HOB_V3, SecondRegion) == 0x20);
static_assert(offsetof(PLATFORM_STATUS_HOB_V3, LastField) == 0x330);
static_assert(offsetof(PLATFORM_STATUS_HOB_V3, Enabled) == 0x3A8);

/// Version 4 is an array of these from offset 0, so the first one holds the header.
struct [[gnu::packed]] PLATFORM_STATUS_SLOT {
  UINT8 Reserved1[0x0C];
  UINT32 Base;
  UINT32 Size;
  UINT8 Reserved2[0x81];
  EFI_GUID Key;
  UINT8 Reserved3[0x5B];
};
static_assert(sizeof(PLATFORM_STATUS_SLOT) == 256 && offsetof(PLATFORM_STATUS_SLOT, Key) == 0x95);

inline constexpr UINT8 PLATFORM_STATUS_V4_SLOT_COUNT = 32;
inline constexpr UINTN PLATFORM_STATUS_V4_ENABLED_OFFSET = 0x2064;

inline constexpr EFI_GUID PLATFORM_STATUS_V4_REQUIRED_KEYS[] = {
    "97E43FB7-2EB9-6E41-8326-45AD0D270091"_guid,
    "67D581A8-B06C-EE4E-8435-2E72D33E45B5"_guid,
};
