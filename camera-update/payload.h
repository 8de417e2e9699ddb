// The outside records that the camera update reads: update payloads, the FirmwareUpdate variable's
// entries and USB configuration descriptors. Pure functions of their bytes.
#pragma once

#include "framework/functional.h"
#include "framework/text.h"
#include "include/camera_update.h"

/// Visits the records of a payload in order while Visit says true. Each record lies within the
/// payload with its image after its header; a record that would stall the walk or leave the
/// payload ends it.
using RecordVisitor = FunctionRef<bool(const CAMERA_UPDATE_RECORD& Record, Bytes Whole)>;
void ForEachUpdateRecord(Bytes Payload, RecordVisitor Visit);

/// The name under which a copy of an image of this type is kept: EFI_NOT_FOUND when
/// FirmwareUpdate names the type for no copy, EFI_VOLUME_CORRUPTED when its count overruns it,
/// EFI_INVALID_PARAMETER for a name that is not one plain file name.
Result<FixedAscii<64>> FindImageCopyName(Bytes FirmwareUpdate, const EFI_GUID& ImageType);

/// Whether a configuration descriptor's walk meets a video control extension unit with this
/// GUID. A descriptor whose length is 0 or runs past the end ends the walk.
bool HasExtensionUnit(Bytes Configuration, const EFI_GUID& Unit);
