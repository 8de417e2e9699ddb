// Stand-ins for SMM handlers. They run as ordinary code, so they protect nothing.
#pragma once

#include "framework/bytes.h"

/// Reads the request from Message and leaves the reply there.
using SmmHandler = EFI_STATUS (*)(MutableBytes Message);

EFI_STATUS RegisterSmmHandler(const EFI_GUID& Guid, SmmHandler Handler);

/// Size bytes from Address on, when they lie in one block of the communication region: the only
/// memory outside its own that a handler writes.
Result<MutableBytes> SmmBlockAt(const void* Address, UINTN Size);

/// Whether Size bytes from Base are one memory-mapped I/O window that an image claimed from the
/// memory space map, below 4 GiB: a handler may point a device there on resume without hitting
/// memory or another device.
bool SmmIsClaimedMmioWindow(UINT64 Base, UINT64 Size);
