// Camera images of any shape: kinds, identities and secure headers.
#include "camera-update/camera_image.h"

extern "C" int LLVMFuzzerTestOneInput(const UINT8* Data, size_t Size) {
  const Bytes Image(Data, Size);
  Ignore(GetImageKind(Image));
  Ignore(ParseCameraImage(Image));
  Ignore(GetActiveBankVersion(Image));
  if (const auto Kind = GetSecureImageKind(Image)) {
    Assert(*Kind <= 3);
  }
  if (auto Header = ReadAt<SECURE_IMAGE_HEADER>(Image)) {
    const SECURE_IMAGE_HEADER Raw = *Header;
    if (SwapSecureHeader(*Header) == EFI_SUCCESS) {
      Assert(SwapSecureHeader(*Header) == EFI_SUCCESS);
    }
    Assert(SameBytes(AsBytes(*Header), AsBytes(Raw)));
  }
  return 0;
}
