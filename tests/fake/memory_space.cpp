/*
 * Plays the DXE services' allocator for one aperture of memory-mapped I/O. The table's function
 * pointers forward to the machine's MemorySpace, where Allocate records a claim, Free erases it
 * and Describe reports it or the gap around an address. Allocate tests a window against the claims
 * already in mClaims before adding it, and Describe relies on claims that do not overlap.
 */
#include "tests/fake/memory_space.h"

#include <algorithm>

#include "tests/fake/firmware.h"

namespace Fake {

namespace {

MemorySpace& Space() { return Machine().Space(); }

}  // namespace

MemorySpace::MemorySpace() {
  mTable.Hdr.Signature = 0x565245535f455844;  // "DXE_SERV"
  // A lambda without captures converts to a plain function pointer but cannot hold this, so the
  // entries reach their object through Space().
  mTable.AllocateMemorySpace = [](EFI_GCD_ALLOCATE_TYPE How, EFI_GCD_MEMORY_TYPE Type,
                                  UINTN Alignment, UINT64 Length, EFI_PHYSICAL_ADDRESS* Base,
                                  EFI_HANDLE Image, EFI_HANDLE) {
    return Space().Allocate(How, Type, Alignment, Length, Base, Image);
  };
  mTable.FreeMemorySpace = [](EFI_PHYSICAL_ADDRESS Base, UINT64 Length) {
    return Space().Free(Base, Length);
  };
  mTable.GetMemorySpaceDescriptor = [](EFI_PHYSICAL_ADDRESS Address,
                                       EFI_GCD_MEMORY_SPACE_DESCRIPTOR* Found) {
    return Found == nullptr ? EFI_INVALID_PARAMETER : Space().Describe(Address, *Found);
  };
  // The fake has no drivers waiting for their dependencies.
  mTable.Dispatch = [] { return EFI_NOT_FOUND; };
}

EFI_STATUS MemorySpace::Allocate(EFI_GCD_ALLOCATE_TYPE How, EFI_GCD_MEMORY_TYPE Type,
                                 UINTN Alignment, UINT64 Length, EFI_PHYSICAL_ADDRESS* Base,
                                 EFI_HANDLE Image) {
  Machine().ExpectTplAtMost(TPL_NOTIFY, "AllocateMemorySpace");
  // Alignment is a power-of-two exponent; shifting a 64-bit one by 64 or more would be undefined.
  if (Base == nullptr || Image == nullptr || Length == 0 || Alignment >= 64) {
    return EFI_INVALID_PARAMETER;
  }
  if (How != EfiGcdAllocateAnySearchBottomUp && How != EfiGcdAllocateMaxAddressSearchBottomUp) {
    return EFI_UNSUPPORTED;  // what no driver here asks for
  }
  // The refusal uses mExhausted up, so a later request can succeed again.
  if (Type != EfiGcdMemoryTypeMemoryMappedIo || mExhausted) {
    mExhausted = false;
    return EFI_NOT_FOUND;
  }
  // For a bounded search, *Base is on entry the highest address the window may touch.
  const UINT64 Limit = How == EfiGcdAllocateMaxAddressSearchBottomUp ? *Base : ~UINT64{0};
  const UINT64 Step = UINT64{1} << Alignment;
  // The base is rounded up to the step. With Alignment 12 and Length 0x2000 the first window is
  // 0xC0000000; for the second, 0xC0001000 overlaps it and 0xC0002000 is taken. With Alignment 31
  // the first candidate is 0x100000000, past the aperture, so nothing is found.
  for (UINT64 Start = (ApertureBase + Step - 1) / Step * Step;
       Start + Length <= ApertureBase + ApertureLength && Start + Length - 1 <= Limit;
       Start += Step) {
    const bool Taken = std::ranges::any_of(mClaims, [&](const Claim& Other) {
      return Start < Other.Base + Other.Length && Other.Base < Start + Length;
    });
    if (!Taken) {
      mClaims.push_back({Start, Length, Image});
      *Base = Start;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS MemorySpace::Free(EFI_PHYSICAL_ADDRESS Base, UINT64 Length) {
  const auto Erased = std::erase_if(
      mClaims, [&](const Claim& Other) { return Other.Base == Base && Other.Length == Length; });
  return Erased != 0 ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS MemorySpace::Describe(EFI_PHYSICAL_ADDRESS Address,
                                 EFI_GCD_MEMORY_SPACE_DESCRIPTOR& Found) const {
  Found = {};
  if (Address < ApertureBase || Address >= ApertureBase + ApertureLength) {
    Found.BaseAddress = Address & ~UINT64{0xFFF};
    Found.Length = 0x1000;
    Found.GcdMemoryType = EfiGcdMemoryTypeSystemMemory;
    return EFI_SUCCESS;
  }
  Found.GcdMemoryType = EfiGcdMemoryTypeMemoryMappedIo;
  const auto Claimed = std::ranges::find_if(mClaims, [&](const Claim& Other) {
    return Address >= Other.Base && Address < Other.Base + Other.Length;
  });
  if (Claimed != mClaims.end()) {
    Found.BaseAddress = Claimed->Base;
    Found.Length = Claimed->Length;
    Found.ImageHandle = Claimed->Image;
    return EFI_SUCCESS;
  }
  // The free stretch around the address, up to the next claim on either side.
  EFI_PHYSICAL_ADDRESS Start = ApertureBase;
  EFI_PHYSICAL_ADDRESS End = ApertureBase + ApertureLength;
  // The address is in no claim here, so each one lies wholly below or above it. With claims of
  // 0x1000 at 0xC0000000 and 0xC0004000, address 0xC0002000 gives base 0xC0001000 and length
  // 0x3000. ImageHandle stays null, unlike for a claimed window.
  for (const Claim& Other : mClaims) {
    if (Other.Base + Other.Length <= Address) {
      Start = std::max(Start, Other.Base + Other.Length);
    } else if (Other.Base > Address) {
      End = std::min(End, Other.Base);
    }
  }
  Found.BaseAddress = Start;
  Found.Length = End - Start;
  return EFI_SUCCESS;
}

void MemorySpace::Reset() {
  mClaims.clear();
  mExhausted = false;
}

}  // namespace Fake
