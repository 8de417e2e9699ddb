#include "boot-options/lib/video_mode.h"

#include "framework/protocol.h"

namespace {

Result<Vector<std::optional<VIDEO_MODE_SIZE>>> ListModes(EFI_GRAPHICS_OUTPUT_PROTOCOL& Graphics) {
  Vector<std::optional<VIDEO_MODE_SIZE>> Modes;
  for (UINT32 Mode = 0; Mode < Graphics.Mode->MaxMode; Mode++) {
    TRY(Modes.Append(ModeSize(Graphics, Mode)));
  }
  return Modes;
}

}  // namespace

Result<EFI_GRAPHICS_OUTPUT_PROTOCOL*> ConsoleGraphics() {
  if (gST->ConsoleOutHandle == nullptr) {
    return EFI_NOT_FOUND;
  }
  return ProtocolOn<EFI_GRAPHICS_OUTPUT_PROTOCOL>(gST->ConsoleOutHandle);
}

std::optional<VIDEO_MODE_SIZE> ModeSize(EFI_GRAPHICS_OUTPUT_PROTOCOL& Graphics, UINT32 Mode) {
  UINTN Size = 0;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* Info = nullptr;
  if (EFI_ERROR(Graphics.QueryMode(&Graphics, Mode, &Size, &Info)) || Info == nullptr) {
    return std::nullopt;
  }
  const VIDEO_MODE_SIZE Found{Info->HorizontalResolution, Info->VerticalResolution};
  FreePool(Info);
  return Found;
}

UINT32 ChooseBootVideoMode(std::span<const std::optional<VIDEO_MODE_SIZE>> Modes,
                           VIDEO_MODE_SIZE Preferred) {
  if (Preferred.Horizontal != 0 && Preferred.Vertical != 0) {
    for (UINT32 Mode = 0; Mode < Modes.size(); Mode++) {
      if (Modes[Mode] && Modes[Mode]->Horizontal == Preferred.Horizontal &&
          Modes[Mode]->Vertical == Preferred.Vertical) {
        return Mode;
      }
    }
    return 0;
  }
  std::optional<UINT32> Best;
  for (UINT32 Mode = 0; Mode < Modes.size(); Mode++) {
    if (!Modes[Mode]) {
      continue;
    }
    const auto& Size = *Modes[Mode];
    const auto Chosen = Best ? Modes[*Best] : std::optional<VIDEO_MODE_SIZE>();
    if (!Chosen || Size.Horizontal > Chosen->Horizontal ||
        (Size.Horizontal == Chosen->Horizontal && Size.Vertical > Chosen->Vertical)) {
      Best = Mode;
    }
  }
  return Best.value_or(0);
}

void SelectBootVideoMode() {
  auto* Graphics = ConsoleGraphics().ValueOr(nullptr);
  if (Graphics == nullptr) {
    return;
  }
  const auto Modes = ListModes(*Graphics);
  if (!Modes) {
    return;
  }
  const VIDEO_MODE_SIZE Preferred{GetPcd(PcdBootHorizontalResolution),
                                  GetPcd(PcdBootVerticalResolution)};
  Ignore(
      Graphics->SetMode(Graphics, ChooseBootVideoMode({Modes->data(), Modes->size()}, Preferred)));
}
