// The hand-off blocks that the earlier boot phase left.
#pragma once

#include "framework/bytes.h"
#include "framework/uefi/pi.h"

/// All HOBs before the end marker; empty when there is no list.
Bytes GetHobList();

/// Takes the next HOB, with its header, from what is left of a list.
Result<Bytes> TakeHob(ByteReader& List);

/// Takes HOBs up to the next GUID HOB of this name and returns its data.
Result<Bytes> TakeGuidHob(ByteReader& List, const EFI_GUID& Name);

/// The data of the first GUID HOB of this name.
Result<Bytes> FindGuidHob(const EFI_GUID& Name);
