// The platform's codec of the partition table backup image: runs of one byte and stretches of
// literal bytes. A partition table is mostly zeros, which this packs well, and the worst case grows
// the data by one byte in 128.
#pragma once

#include "framework/memory.h"

/// The largest output of PackRuns for Size bytes.
constexpr UINTN PackedRunsLimit(UINTN Size) { return Size + DivideRoundingUp(Size, 128); }

Result<Buffer> PackRuns(Bytes Data);

/// EFI_VOLUME_CORRUPTED for a stream that ends inside a stretch or that gives more than Limit
/// bytes.
Result<Buffer> UnpackRuns(Bytes Packed, UINTN Limit);
