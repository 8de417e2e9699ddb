#include "common/buffers.h"

static EFI_STATUS AllocateInto(Buffer& Target, UINTN Size, EFI_MEMORY_TYPE Type) {
  if (!Target.empty() || Size == 0) {
    return EFI_INVALID_PARAMETER;
  }
  Target = TRY(Buffer::Allocate(Size, Type));
  return EFI_SUCCESS;
}

EFI_STATUS AllocateZeroBufferInto(Buffer& Target, UINTN Size) {
  return AllocateInto(Target, Size, EfiBootServicesData);
}

EFI_STATUS AllocateRuntimeZeroBufferInto(Buffer& Target, UINTN Size) {
  return AllocateInto(Target, Size, EfiRuntimeServicesData);
}
