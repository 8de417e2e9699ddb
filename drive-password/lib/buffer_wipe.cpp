#include "drive-password/lib/buffer_wipe.h"

void ZeroAndFreeBuffer(void*& Buffer, UINTN Length) {
  if (Buffer == nullptr) {
    return;
  }
  Wipe({static_cast<UINT8*>(Buffer), Length});
  FreePool(Buffer);
  Buffer = nullptr;
}
