// The DXE services' map of memory space, as far as drivers use it: one aperture of memory-mapped
// I/O below 4 GiB that images claim windows of, and system memory everywhere else.
#pragma once

#include <vector>

#include "framework/uefi/boot.h"

namespace Fake {

class MemorySpace {
 public:
  /// Where the free memory-mapped I/O lies, as a machine's PCI aperture would leave it.
  static constexpr EFI_PHYSICAL_ADDRESS ApertureBase = 0xC0000000;
  static constexpr UINT64 ApertureLength = 0x10000000;

  DXE_SERVICES& Table() { return mTable; }

  EFI_STATUS Allocate(EFI_GCD_ALLOCATE_TYPE How, EFI_GCD_MEMORY_TYPE Type, UINTN Alignment,
                      UINT64 Length, EFI_PHYSICAL_ADDRESS* Base, EFI_HANDLE Image);
  EFI_STATUS Free(EFI_PHYSICAL_ADDRESS Base, UINT64 Length);
  EFI_STATUS Describe(EFI_PHYSICAL_ADDRESS Address, EFI_GCD_MEMORY_SPACE_DESCRIPTOR& Found) const;

  /// The next allocation is refused, as on a machine whose aperture is used up.
  void Exhaust() { mExhausted = true; }

  /// At a reset: every claim is gone.
  void Reset();

  MemorySpace();

 private:
  struct Claim {
    EFI_PHYSICAL_ADDRESS Base;
    UINT64 Length;
    EFI_HANDLE Image;
  };

  DXE_SERVICES mTable{};
  std::vector<Claim> mClaims;
  bool mExhausted = false;
};

}  // namespace Fake
