// The vendor GUIDs of the variables that several images use.
#pragma once

#include "framework/variable.h"

inline constexpr EFI_GUID QZ_SETUP_VARIABLE_GUID = "FB3B9ECE-4ABA-4933-B49D-B4D67D892351"_guid;
inline constexpr EFI_GUID QZ_FACTORY_DATA_VARIABLE_GUID =
    "20AB3EB1-3C8F-4A4C-B87E-372426066D97"_guid;
inline constexpr EFI_GUID QZ_NETWORK_CONFIG_VARIABLE_GUID =
    "6718CECF-D788-11E3-A200-78E7D1AF36D1"_guid;
