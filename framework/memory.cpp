#include "framework/memory.h"

Result<void*> AllocateZeroPool(UINTN Count, UINTN ItemSize, EFI_MEMORY_TYPE Type) {
  const auto Size = CheckedMultiply(Count, ItemSize);
  void* Memory = nullptr;
  if (!Size || EFI_ERROR(gBS->AllocatePool(Type, *Size, &Memory))) {
    return EFI_OUT_OF_RESOURCES;
  }
  return std::memset(Memory, 0, *Size);
}

void FreePool(const void* Memory) {
  if (Memory != nullptr) {
    Ignore(gBS->FreePool(const_cast<void*>(Memory)));
  }
}

Result<Pages> Pages::Allocate(UINTN Size, EFI_MEMORY_TYPE Type, EFI_PHYSICAL_ADDRESS MaxAddress) {
  const UINTN Count = DivideRoundingUp(Size, EFI_PAGE_SIZE);
  const EFI_ALLOCATE_TYPE Placement =
      MaxAddress == Anywhere ? AllocateAnyPages : AllocateMaxAddress;
  EFI_PHYSICAL_ADDRESS Address = MaxAddress;
  if (Count == 0 || EFI_ERROR(gBS->AllocatePages(Placement, Type, Count, &Address))) {
    return EFI_OUT_OF_RESOURCES;
  }
  Pages Owner;
  Owner.mMemory = {reinterpret_cast<UINT8*>(Address), Size};
  std::memset(Owner.mMemory.data(), 0, Count * EFI_PAGE_SIZE);
  return Owner;
}

Pages::~Pages() {
  if (!mMemory.empty()) {
    Ignore(gBS->FreePages(Address(), DivideRoundingUp(mMemory.size(), EFI_PAGE_SIZE)));
  }
}
