// The memory that the display controllers behind bridges decode, counted when the platform asks
// for a new count. A changed total is stored and the machine restarts, so that the next boot
// assigns resources with it.
#include "common/variables.h"
#include "framework/image.h"
#include "framework/variable.h"
#include "graphics-checks/graphics_state.h"
#include "graphics-checks/pci_config.h"

namespace {

constexpr UINTN FirstBar = 0x10;
constexpr UINTN LastBar = 0x24;
constexpr UINT32 IoBar = 1;
constexpr UINT32 BarTypeMask = 0x6;
constexpr UINT32 Bar64Bit = 0x4;
constexpr UINT32 SmallestMask = 16;
constexpr VariableName SmcInProgressVariable{u"SmcInProgress", QZ_SETUP_VARIABLE_GUID};

bool IsPresent(UINTN Bus, UINTN Device, UINTN Function) {
  return MmioRead16(PciConfigAddress(Bus, Device, Function, PCI_VENDOR_ID_OFFSET)) != PCI_NO_DEVICE;
}

/// The highest bus behind the bridges on bus 0; 0 without bridges.
UINT8 HighestBus() {
  UINT8 Highest = 0;
  for (UINTN Device = 0; Device < 32; Device++) {
    for (UINTN Function = 0; Function < 8; Function++) {
      if (IsPresent(0, Device, Function) &&
          MmioRead16(PciConfigAddress(0, Device, Function, PCI_CLASS_WORD_OFFSET)) ==
              PCI_CLASS_BRIDGE_P2P) {
        Highest = std::max(
            Highest, MmioRead8(PciConfigAddress(0, Device, Function, PCI_SUBORDINATE_BUS_OFFSET)));
      }
    }
  }
  return Highest;
}

UINT32 CountDisplayResources() {
  UINT32 Total = 0;
  const UINT8 Highest = HighestBus();
  for (UINTN Bus = 1; Bus <= Highest; Bus++) {
    for (UINTN Device = 0; Device < 32; Device++) {
      for (UINTN Function = 0; Function < 8; Function++) {
        if (!IsPresent(Bus, Device, Function) ||
            MmioRead8(PciConfigAddress(Bus, Device, Function, PCI_BASE_CLASS_OFFSET)) !=
                PCI_CLASS_DISPLAY) {
          continue;
        }
        UINT32 Size = 0;
        SumBarSizes(static_cast<UINT8>(Bus), static_cast<UINT8>(Device),
                    static_cast<UINT8>(Function), Size);
        Total += Size;
        // The function after a display function, such as its audio, shares its resources.
        const UINTN Companion = (Function + 1) % 8;
        if (IsPresent(Bus, Device, Companion)) {
          SumBarSizes(static_cast<UINT8>(Bus), static_cast<UINT8>(Device),
                      static_cast<UINT8>(Companion), Size);
          Total += Size;
        }
      }
    }
  }
  return Total;
}

bool SmcInProgress() {
  const auto Value = GetVariableRecord<UINT8>(SmcInProgressVariable);
  return Value && *Value != 0;
}

}  // namespace

void SumBarSizes(UINT8 Bus, UINT8 Device, UINT8 Function, UINT32& Size) {
  Size = 0;
  if (MmioRead8(PciConfigAddress(Bus, Device, Function, PCI_BASE_CLASS_OFFSET)) ==
      PCI_CLASS_BRIDGE) {
    return;
  }
  for (UINTN Offset = FirstBar; Offset <= LastBar; Offset += 4) {
    const UINT64 Bar = PciConfigAddress(Bus, Device, Function, Offset);
    const UINT32 Saved = MmioRead32(Bar);
    MmioWrite32(Bar, 0);
    MmioWrite32(Bar, 0xFFFFFFFF);
    const UINT32 Mask = MmioRead32(Bar);
    MmioWrite32(Bar, Saved);
    if ((Saved & IoBar) != 0) {
      continue;
    }
    if (Mask >= SmallestMask) {
      Size += static_cast<UINT32>(0 - (Mask & 0xFFFFFFF0));
    }
    if ((Saved & BarTypeMask) == Bar64Bit) {
      Offset += 4;  // The upper half of the address.
    }
  }
}

void CheckDisplayResources() {
  // A record shorter than its 21 bytes counts as unreadable.
  auto Setup = GetVariableRecord<GFX_INIT_SETUP>(GfxInitSetupVariable);
  const auto Controllers = HandlesWith<EFI_PCI_IO_PROTOCOL>();
  if (Setup && Controllers && Setup->DisplayResourceSize != DISPLAY_RESOURCES_UNKNOWN) {
    return;
  }
  ReportStepStart(StepResourceCheck);
  const UINT32 Total = CountDisplayResources();
  if (Setup && Total != Setup->DisplayResourceSize) {
    Setup->DisplayResourceSize = Total;
    if (!EFI_ERROR(SetVariable(GfxInitSetupVariable, VARIABLE_NV_BS_RT, AsBytes(*Setup))) &&
        !SmcInProgress()) {
      ResetSystem(EfiResetWarm);
    }
  }
  ReportStepEnd(StepResourceCheck);
}
