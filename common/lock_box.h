// Reading back a lock box that the platform saved.
#pragma once

#include "framework/bytes.h"

/// Fills Buffer with the box's contents. EFI_NOT_FOUND when there is no such box, and
/// EFI_BUFFER_TOO_SMALL when it holds more than Buffer.
EFI_STATUS RestoreLockBox(const EFI_GUID& Box, MutableBytes Buffer);
