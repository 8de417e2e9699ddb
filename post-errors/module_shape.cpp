// The module shape follows the panel's pixels, so that the symbol's modules come out square.
#include "framework/protocol.h"
#include "framework/uefi/console.h"
#include "post-errors/qr_code.h"

namespace {

constexpr UINTN EdidHorizontalSize = 0x15;
constexpr UINTN EdidVerticalSize = 0x16;

struct SCREEN_SIZE {
  UINT8 Horizontal;
  UINT8 Vertical;
};

/// The size in centimetres that a screen's EDID gives, when it gives one.
std::optional<SCREEN_SIZE> EdidScreenSize(EFI_HANDLE Handle) {
  const auto Discovered = ProtocolOn<EFI_EDID_DISCOVERED_PROTOCOL>(Handle);
  if (!Discovered || (*Discovered)->Edid == nullptr) {
    return std::nullopt;
  }
  const Bytes Edid((*Discovered)->Edid, (*Discovered)->SizeOfEdid);
  const auto Horizontal = ReadAt<UINT8>(Edid, EdidHorizontalSize);
  const auto Vertical = ReadAt<UINT8>(Edid, EdidVerticalSize);
  if (!Horizontal || !Vertical || (*Horizontal == 0 && *Vertical == 0)) {
    return std::nullopt;
  }
  return SCREEN_SIZE{*Horizontal, *Vertical};
}

/// Tenths of the ratio of the pixels' narrower side to their wider side.
Result<UINT64> PixelAspectTenths(EFI_HANDLE Handle, SCREEN_SIZE Size) {
  auto* Graphics = TRY(ProtocolOn<EFI_GRAPHICS_OUTPUT_PROTOCOL>(Handle));
  if (Graphics->Mode == nullptr) {
    return EFI_DEVICE_ERROR;
  }
  UINTN InfoSize = 0;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* Info = nullptr;
  TRY(Graphics->QueryMode(Graphics, Graphics->Mode->Mode, &InfoSize, &Info));
  const UINT64 A = UINT64(Size.Horizontal) * Info->VerticalResolution;
  const UINT64 B = UINT64(Size.Vertical) * Info->HorizontalResolution;
  FreePool(Info);
  if (std::max(A, B) == 0) {
    return EFI_DEVICE_ERROR;
  }
  return std::min(A, B) * 10 / std::max(A, B);
}

}  // namespace

QR_MODULE_SHAPE GetModulePixelShape() {
  auto Handles = HandlesWith<EFI_GRAPHICS_OUTPUT_PROTOCOL>();
  if (!Handles) {
    return {};
  }
  for (const EFI_HANDLE Handle : *Handles) {
    const auto Size = EdidScreenSize(Handle);
    if (!Size) {
      continue;
    }
    // Only the first screen that gives a size is asked.
    const auto Tenths = PixelAspectTenths(Handle, *Size);
    if (Tenths && *Tenths >= 7 && *Tenths <= 9) {
      return {.Width = 3, .Height = 4};
    }
    return {};
  }
  return {};
}
