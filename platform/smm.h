// Stand-ins for SMM handlers. They run as ordinary code, so they protect nothing.
#pragma once

#include "framework/bytes.h"

/// Reads the request from Message and leaves the reply there.
using SmmHandler = EFI_STATUS (*)(MutableBytes Message);

EFI_STATUS RegisterSmmHandler(const EFI_GUID& Guid, SmmHandler Handler);
