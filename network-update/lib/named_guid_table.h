// The table of (vendor GUID, variable name) pairs that an image offers the platform at its start.
#pragma once

#include "include/network_update.h"

struct NamedVariable {
  EFI_GUID Guid;
  const CHAR16* Name;
};

/// Offers the variables while status codes are reported and SMM is not locked yet: EFI_SUCCESS
/// without installing when reporting is off, EFI_ACCESS_DENIED once SMM is locked.
EFI_STATUS InstallNamedGuidTable(std::span<const NamedVariable> Variables);
