// The HOBs that a board's earlier boot phase would leave.
#pragma once

#include "framework/bytes.h"

/// Publishes a copy of the HOB list with one more GUID HOB.
EFI_STATUS AppendGuidHob(const EFI_GUID& Name, Bytes Data);
