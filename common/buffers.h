// Zero-filled buffers whose size must not be 0.
#pragma once

#include "framework/memory.h"

/// Boot services pool. EFI_INVALID_PARAMETER when Size is 0 or Target already holds a buffer.
EFI_STATUS AllocateZeroBufferInto(Buffer& Target, UINTN Size);

/// The same from runtime services pool, for what the operating system will see.
EFI_STATUS AllocateRuntimeZeroBufferInto(Buffer& Target, UINTN Size);
