// An option ROM of any shape, and the same bytes as a function's configuration space.
#include "graphics-checks/display_pci.h"

extern "C" int LLVMFuzzerTestOneInput(const UINT8* Data, size_t Size) {
  const Bytes Input(Data, Size);
  const OPTION_ROM_IMAGES Images = ScanOptionRom(Input);
  Assert(Images.LegacySize <= 0xFFFF * 512 && Images.EfiSize <= 0xFFFF * 512);
  const std::optional<UINTN> Found =
      FindPciCapability(Input.first(std::min(Size, PCI_CONFIG_SIZE)), PCI_CAPABILITY_EXPRESS);
  Assert(!Found || *Found + 2 <= std::min(Size, PCI_CONFIG_SIZE));
  Ignore(ReadLtrBits(Input.first(std::min(Size, PCI_CONFIG_SIZE))));
  return 0;
}
