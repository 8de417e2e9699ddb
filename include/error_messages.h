// How an image offers the texts of the error codes that it owns.
#pragma once

#include "framework/uefi/types.h"

/// Installed by each provider on a handle of its own, and never withdrawn.
struct QZ_ERROR_MESSAGE_PROVIDER_PROTOCOL {
  static constexpr EFI_GUID Guid = "55328225-294A-413F-BC6B-EDE47ED3B624"_guid;

  /// EFI_SUCCESS only for a code that the provider owns; each requested output then holds a new
  /// pool string, or null for a string that is missing. Body null gives EFI_INVALID_PARAMETER.
  EFI_STATUS (*GetMessage)(UINT32 Code, const CHAR8* Language, CHAR16** Title, CHAR16** Body,
                           CHAR16** Footer);
};
static_assert(sizeof(QZ_ERROR_MESSAGE_PROVIDER_PROTOCOL) == 8);
