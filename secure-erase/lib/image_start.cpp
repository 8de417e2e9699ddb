#include "secure-erase/lib/image_start.h"

static EFI_STATUS HandOptions(EFI_HANDLE Loaded, Bytes LoadOptions, Buffer& Options) {
  if (LoadOptions.empty()) {
    return EFI_SUCCESS;
  }
  if (LoadOptions.size() > std::numeric_limits<UINT32>::max()) {
    return EFI_INVALID_PARAMETER;
  }
  auto* Image = TRY(ProtocolOn<EFI_LOADED_IMAGE_PROTOCOL>(Loaded));
  Options = TRY(Buffer::CopyOf(LoadOptions));
  Image->LoadOptions = Options.data();
  Image->LoadOptionsSize = static_cast<UINT32>(Options.size());
  return EFI_SUCCESS;
}

EFI_STATUS LoadAndStartImageWithOptions(const PathNode* FilePath, Bytes LoadOptions,
                                        EFI_HANDLE& ImageHandle) {
  if (FilePath == nullptr || ImageHandle != nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_HANDLE Loaded = nullptr;
  const EFI_STATUS Status =
      gBS->LoadImage(/*BootPolicy=*/true, gImageHandle, FilePath, nullptr, 0, &Loaded);
  ImageHandle = Loaded;
  TRY(Status);

  // The options are the image's while it runs, and freed when it returns.
  Buffer Options;
  if (const EFI_STATUS Handed = HandOptions(Loaded, LoadOptions, Options); EFI_ERROR(Handed)) {
    // An image that will not run is not left loaded.
    Ignore(gBS->UnloadImage(Loaded));
    ImageHandle = nullptr;
    return Handed;
  }
  return gBS->StartImage(Loaded, nullptr, nullptr);
}

EFI_STATUS StartImageFromOwnVolume(const EFI_GUID& FileGuid, Bytes LoadOptions) {
  const auto Path = TRY(PathInOwnVolume(FileGuid));
  EFI_HANDLE Image = nullptr;
  return LoadAndStartImageWithOptions(Path.Get(), LoadOptions, Image);
}
