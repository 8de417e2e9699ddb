// Status codes, reported with the image's module GUID as the caller id.
// Nobody need be listening, so reporting has no outcome.
#pragma once

#include "framework/bytes.h"
#include "framework/uefi/pi.h"

void ReportStatusCode(UINT32 Type, UINT32 Value);

/// With extended data; this allocates, so it is for TPL_NOTIFY and below.
void ReportStatusCodeEx(UINT32 Type, UINT32 Value, Bytes Data,
                        const EFI_GUID& DataType = EFI_STATUS_CODE_SPECIFIC_DATA_GUID);

/// The extended data that a listener was given; empty for null.
Bytes StatusCodeData(const EFI_STATUS_CODE_DATA* Header);
