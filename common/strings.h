// Localised strings.
#pragma once

#include "framework/hii.h"

/// In the platform language, else in English.
Result<String> GetStringWithEnglishFallback(EFI_HII_HANDLE Handle, EFI_STRING_ID Id);

/// Registers the image's own strings under its module GUID, until the image ends.
Result<EFI_HII_HANDLE> AddModuleStrings(Bytes Packages);

/// One of the image's own strings; EFI_NOT_FOUND when it or its package list is missing.
Result<String> GetModuleString(EFI_STRING_ID Id);
