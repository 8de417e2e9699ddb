/*
 * Fixes the probe image's file GUID as a compile-time constant.
 */
#pragma once

#include "framework/uefi/types.h"

inline constexpr EFI_GUID OPTIONS_PROBE_FILE_GUID = "0D6C6B1E-4F7A-4A53-9E2B-3C8D5A71F604"_guid;
