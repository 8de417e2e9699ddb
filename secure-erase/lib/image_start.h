// Starting another image and waiting until it returns: a file of this image's own firmware volume,
// or any path, with load options handed to it.
#pragma once

#include "framework/device_path.h"

/// EFI_INVALID_PARAMETER for a null path or a handle that is already set; on success and on most
/// failures ImageHandle names the loaded image.
EFI_STATUS LoadAndStartImageWithOptions(const PathNode* FilePath, Bytes LoadOptions,
                                        EFI_HANDLE& ImageHandle);

EFI_STATUS StartImageFromOwnVolume(const EFI_GUID& FileGuid, Bytes LoadOptions = {});
