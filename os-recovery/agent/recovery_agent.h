#pragma once

#include "framework/uefi/types.h"

inline constexpr EFI_GUID RECOVERY_AGENT_FILE_GUID = "097DC11B-D716-4F47-9390-CFC4CFA17366"_guid;
