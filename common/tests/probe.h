#pragma once

#include "framework/uefi/types.h"

inline constexpr EFI_GUID SUPPORT_PROBE_FILE_GUID = "9FCA4BB2-5B42-4748-B3E5-F952417BE5D4"_guid;
