// Random bytes from the processor.
#pragma once

#include "framework/bytes.h"

/// EFI_NOT_READY when the processor keeps failing to deliver.
EFI_STATUS GetRandomBytes(MutableBytes Destination);
