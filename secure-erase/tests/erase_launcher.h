#pragma once

#include "framework/uefi/types.h"

inline constexpr EFI_GUID ERASE_LAUNCHER_FILE_GUID = "C3A1E7D4-5B29-4F6E-9D08-7A2B6C4E1F95"_guid;
