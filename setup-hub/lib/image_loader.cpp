#include "setup-hub/lib/image_loader.h"

#include "framework/image.h"

EFI_STATUS LoadAndStartImage(const PathNode* FilePath, EFI_HANDLE* ImageHandle) {
  if (ImageHandle == nullptr || *ImageHandle != nullptr || FilePath == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_HANDLE Loaded = nullptr;
  const EFI_STATUS Status =
      gBS->LoadImage(/*BootPolicy=*/true, gImageHandle, FilePath, nullptr, 0, &Loaded);
  *ImageHandle = Loaded;
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return gBS->StartImage(Loaded, nullptr, nullptr);
}
