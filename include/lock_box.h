// The platform's lock boxes: small records that the platform saves in SMM during start-up and that
// images may only read back.
#pragma once

#include "framework/uefi/types.h"

/// The SMM handler of the lock boxes.
inline constexpr EFI_GUID QZ_LOCK_BOX_SMM_GUID = "A09FE258-F7A0-446D-BAB2-5351081EEE6C"_guid;

inline constexpr UINT32 LOCK_BOX_RESTORE = 3;

/// Buffer points into a block of the SMM communication region. Length is the room on the way in
/// and the box's size on the way out.
struct LOCK_BOX_MESSAGE {
  UINT32 Command;
  UINT32 Reserved;
  EFI_STATUS Status;
  EFI_GUID Box;
  UINT64 Buffer;
  UINT64 Length;
};
static_assert(sizeof(LOCK_BOX_MESSAGE) == 48);
static_assert(offsetof(LOCK_BOX_MESSAGE, Box) == 16 && offsetof(LOCK_BOX_MESSAGE, Length) == 40);
