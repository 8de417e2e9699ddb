// A stand-in for the diagnostics application that a diagnostics archive carries.
#pragma once

#include "framework/uefi/types.h"

inline constexpr EFI_GUID QZ_DIAGNOSTICS_STAND_IN_FILE_GUID =
    "58FC74FA-D261-4948-B8A6-7E293A018C15"_guid;
