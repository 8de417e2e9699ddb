#include "platform/boot_menu_keys.h"

#include "framework/device_path.h"
#include "framework/memory.h"
#include "include/modules.h"

namespace {

// The menu reads the first byte of its load options; 1 asks for the network menu.
constexpr UINT8 NetworkMenuRequest = 1;

EFI_STATUS StartBootMenu(Bytes LoadOptions) {
  const auto Path = TRY(PathInOwnVolume(QZ_BOOT_MENU_PACKAGE_GUID));
  EFI_HANDLE Image = nullptr;
  TRY(gBS->LoadImage(/*BootPolicy=*/true, gImageHandle, Path.Get(), nullptr, 0, &Image));
  // The options must outlive the run, and the menu may boot an image that never returns.
  auto Options = Buffer::CopyOf(LoadOptions);
  auto Loaded = ProtocolOn<EFI_LOADED_IMAGE_PROTOCOL>(Image);
  if (!Options || !Loaded) {
    Ignore(gBS->UnloadImage(Image));
    return EFI_OUT_OF_RESOURCES;
  }
  (*Loaded)->LoadOptions = Options->data();
  (*Loaded)->LoadOptionsSize = static_cast<UINT32>(Options->size());
  return gBS->StartImage(Image, nullptr, nullptr);
}

}  // namespace

EFI_STATUS RunBootMenu() { return StartBootMenu({}); }

EFI_STATUS RunNetworkBootMenu() { return StartBootMenu(AsBytes(NetworkMenuRequest)); }
