// The buffer that the SMM error store fills: records and their extended data, of any shape.
#include "post-errors/error_collection.h"

extern "C" int LLVMFuzzerTestOneInput(const UINT8* Data, size_t Size) {
  UINTN Records = 0;
  const EFI_STATUS Status =
      ForEachSmmPostError(Bytes(Data, Size), [&](const POST_ERROR_RECORD&) { Records++; });
  // Every record takes at least its 40 bytes, and a walk that ends early says so.
  Assert(Records * sizeof(POST_ERROR_SMM_RECORD) <= Size);
  Assert(Status == EFI_SUCCESS || Status == EFI_BAD_BUFFER_SIZE);
  return 0;
}
