#pragma once

#include "framework/uefi/types.h"

inline constexpr EFI_GUID TRANSFER_PROBE_FILE_GUID = "45241474-B99D-40E3-B824-BD4692AA9DFB"_guid;
