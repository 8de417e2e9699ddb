// Configuration descriptors of any shape, as a camera may answer them.
#include "camera-update/payload.h"

extern "C" int LLVMFuzzerTestOneInput(const UINT8* Data, size_t Size) {
  Ignore(HasExtensionUnit(Bytes(Data, Size), CAMERA_VENDOR_XU_GUID));
  return 0;
}
