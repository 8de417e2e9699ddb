// Whether the platform lets the images report their own status codes and named-GUID tables.
#pragma once

#include "framework/bytes.h"

Result<Bytes> GetPlatformStatusHobData();

/// The index of the first slot with this key in version 4 data; EFI_NOT_STARTED when there is none.
Result<UINT8> FindPlatformStatusHobSlot(Bytes HobData, const EFI_GUID& Key);

/// False too when the HOB is missing, of an unknown version or too short.
bool IsStatusCodeReportingEnabled();
