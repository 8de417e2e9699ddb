/*
 * Defines one GUID constant, inline so that including files share it.
 */
#pragma once

#include "framework/uefi/types.h"

inline constexpr EFI_GUID DRIVE_PROBE_FILE_GUID = "C41E7B0D-2F93-4A5C-8D16-9E0B3A7F52C8"_guid;
