// Starting a UEFI image given by a device path, and waiting until it returns.
#pragma once

#include "framework/device_path.h"

/// EFI_INVALID_PARAMETER for a null path or a handle that is already set. From then on
/// *ImageHandle names what LoadImage gave (null when it gave nothing); a failing load's status is
/// returned unchanged, else the started image's own status. A failed start leaves the image loaded.
EFI_STATUS LoadAndStartImage(const PathNode* FilePath, EFI_HANDLE* ImageHandle);
