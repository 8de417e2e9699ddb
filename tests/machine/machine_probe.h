#pragma once

#include "framework/uefi/types.h"

inline constexpr EFI_GUID MACHINE_PROBE_FILE_GUID = "5A4C8C85-FCAF-4A8A-80AE-EC42F713D788"_guid;
