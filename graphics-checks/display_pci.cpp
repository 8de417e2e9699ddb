#include "graphics-checks/display_pci.h"

namespace {

constexpr UINT16 RomSignature = 0xAA55;
constexpr UINT32 DataSignature = 0x52494350;  // "PCIR"
constexpr UINTN DataPointer = 0x18;
constexpr UINTN DataLength = 0x10;
constexpr UINTN DataCodeType = 0x14;
constexpr UINTN DataIndicator = 0x15;
constexpr UINT8 LastImage = 0x80;
constexpr UINT64 RomUnit = 512;
constexpr UINT8 CodeTypeLegacy = 0;
constexpr UINT8 CodeTypeEfi = 3;

constexpr UINTN StatusRegister = 0x06;
constexpr unsigned CapabilityListBit = 4;
constexpr UINTN CapabilityPointer = 0x34;
constexpr UINTN FirstCapability = 0x40;
/// A list of 256 bytes has room for at most this many capabilities of four bytes.
constexpr UINTN MostCapabilities = (PCI_CONFIG_SIZE - FirstCapability) / 4;
constexpr UINTN DeviceCapabilities2 = 0x24;
constexpr UINTN DeviceControl2 = 0x28;
constexpr unsigned LtrSupportedBit = 11;
constexpr unsigned LtrEnabledBit = 10;

struct ROM_IMAGE {
  UINT8 CodeType;
  UINT64 Size;
  bool Last;
};

std::optional<ROM_IMAGE> ImageAt(Bytes Rom, UINT64 Offset) {
  const Bytes Image = Rom.subspan(Offset);
  if (ReadAt<UINT16>(Image).ValueOr(0) != RomSignature) {
    return std::nullopt;
  }
  const auto Data = ReadAt<UINT16>(Image, DataPointer);
  if (!Data || ReadAt<UINT32>(Image, *Data).ValueOr(0) != DataSignature) {
    return std::nullopt;
  }
  const auto Length = ReadAt<UINT16>(Image, *Data + DataLength);
  const auto CodeType = ReadAt<UINT8>(Image, *Data + DataCodeType);
  const auto Indicator = ReadAt<UINT8>(Image, *Data + DataIndicator);
  if (!Length || !CodeType || !Indicator || *Length == 0) {
    return std::nullopt;
  }
  return ROM_IMAGE{*CodeType, *Length * RomUnit, (*Indicator & LastImage) != 0};
}

}  // namespace

OPTION_ROM_IMAGES ScanOptionRom(Bytes Rom) {
  OPTION_ROM_IMAGES Found;
  // Every image has a length, so the offset grows at each step and the walk cannot loop.
  for (UINT64 Offset = 0; Offset < Rom.size();) {
    const std::optional<ROM_IMAGE> Image = ImageAt(Rom, Offset);
    if (!Image) {
      break;
    }
    if (Image->CodeType == CodeTypeLegacy) {
      Found.HasLegacy = true;
      Found.LegacySize = Image->Size;
    } else if (Image->CodeType == CodeTypeEfi) {
      Found.HasEfi = true;
      Found.EfiSize = Image->Size;
    }
    if (Image->Last) {
      break;
    }
    Offset += Image->Size;
  }
  return Found;
}

std::optional<UINTN> FindPciCapability(Bytes Config, UINT8 Id) {
  const auto Status = ReadAt<UINT16>(Config, StatusRegister);
  const auto First = ReadAt<UINT8>(Config, CapabilityPointer);
  if (!Status || !HasBit(*Status, CapabilityListBit) || !First || *First == 0xFF) {
    return std::nullopt;
  }
  UINTN Offset = *First & 0xFC;
  for (UINTN Step = 0; Step < MostCapabilities && Offset >= FirstCapability; Step++) {
    const auto Header = ReadAt<UINT16>(Config, Offset);
    if (!Header) {
      break;
    }
    if ((*Header & 0xFF) == Id) {
      return Offset;
    }
    Offset = (*Header >> 8) & 0xFC;
  }
  return std::nullopt;
}

LTR_BITS ReadLtrBits(Bytes Config) {
  const std::optional<UINTN> Express = FindPciCapability(Config, PCI_CAPABILITY_EXPRESS);
  if (!Express) {
    return {};
  }
  const auto Capabilities = ReadAt<UINT32>(Config, *Express + DeviceCapabilities2);
  const auto Control = ReadAt<UINT16>(Config, *Express + DeviceControl2);
  if (!Capabilities || !Control) {
    return {};
  }
  return {HasBit(*Capabilities, LtrSupportedBit), HasBit(*Control, LtrEnabledBit)};
}
