// Pool and pages with a record of every block, so that tests find leaks, double frees, secrets left
// in freed memory and the paths where an allocation fails.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "framework/uefi/tables.h"

namespace Fake {

class Memory {
 public:
  ~Memory();

  EFI_STATUS AllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, void** Buffer);
  EFI_STATUS FreePool(void* Buffer);
  EFI_STATUS AllocatePages(EFI_ALLOCATE_TYPE How, EFI_MEMORY_TYPE Type, UINTN Count,
                           EFI_PHYSICAL_ADDRESS* Address);
  EFI_STATUS FreePages(EFI_PHYSICAL_ADDRESS Address, UINTN Count);

  /// The Number-th allocation from now on fails (1 is the next one); 0 cancels.
  void FailAllocation(UINTN Number) { mFailAt = Number == 0 ? 0 : mAllocations + Number; }
  /// Whether the allocation chosen by FailAllocation has been refused yet.
  bool FailureHappened() const { return mFailAt != 0 && mAllocations >= mFailAt; }
  UINTN Allocations() const { return mAllocations; }

  /// A block that lives for the rest of the boot by design.
  void Retain(const void* Block);

  /// Whether Secret stands in a block that was freed, or in one still allocated.
  bool FreedMemoryHolds(std::span<const UINT8> Secret) const;
  bool LiveMemoryHolds(std::span<const UINT8> Secret) const;

  /// The blocks still allocated, apart from retained ones.
  std::vector<std::string> Outstanding() const;

  /// At a reset: the memory is gone, whoever held it.
  void ReleaseAll();

 private:
  struct Block {
    UINTN Size;
    EFI_MEMORY_TYPE Type;
    bool Pages;
    bool Retained;
    UINTN Number;
  };

  bool Refuse();
  void KeepFreedCopy(const UINT8* Data, UINTN Size);

  std::map<const void*, Block> mBlocks;
  // Not vectors: unoptimised, a vector's destructor visits each byte, and a sweep of faults drops
  // the copies of a whole machine for each fault.
  struct FreedCopy {
    std::unique_ptr<UINT8[]> Data;
    UINTN Size;
  };
  std::deque<FreedCopy> mFreed;
  UINTN mFreedBytes = 0;
  UINTN mAllocations = 0;
  UINTN mFailAt = 0;
};

}  // namespace Fake
