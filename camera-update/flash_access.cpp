#include "camera-update/flash_access.h"

namespace {

constexpr UINT8 SpiBegin = 0x10;
constexpr UINT8 SpiExecute = 0x01;

constexpr UINT8 SpiWriteEnableOpcode = 0x06;
constexpr UINT8 SpiWriteStatusOpcode = 0x01;
constexpr UINT8 SpiReadStatusOpcode = 0x05;

struct REGISTER_WRITE {
  UINT16 Address;
  UINT8 Value;
};

EFI_STATUS WriteAll(const ISP_DEVICE& Device, std::initializer_list<REGISTER_WRITE> Writes) {
  for (const REGISTER_WRITE& Write : Writes) {
    TRY(WriteChipRegister(Device, Write.Address, Write.Value));
  }
  return EFI_SUCCESS;
}

bool IsKindBetween(ChipKind Kind, ChipKind First, ChipKind Last) {
  return Kind >= First && Kind <= Last;
}

/// The kinds whose flash status must be cleared before they accept writes.
bool NeedsStatusClear(ChipKind Kind) { return Kind == 'n' || Kind == 'p' || Kind == 'q'; }

CHIP_KIND_RESULT ByRevision(const ISP_DEVICE& Device, ChipKind Kind) {
  const auto A = ReadChipRegister(Device, 0x2051);
  const auto B = A ? ReadChipRegister(Device, 0x041B) : Result<UINT8>(A.Status());
  const auto C = B ? ReadChipRegister(Device, 0x04D2) : Result<UINT8>(B.Status());
  const auto D = C ? ReadChipRegister(Device, RegisterRevision) : Result<UINT8>(C.Status());
  if (!D) {
    return {Kind, D.Status()};
  }
  if ((*B == 0x0D && *C == 0x08) || *D == 0x1F) {
    Kind = 'o';
  }
  switch (*D >> 4) {
    case 0x6:
      return {'f', EFI_SUCCESS};
    case 0x9:
      return {'g', EFI_SUCCESS};
    case 0x8:
      return {'h', EFI_SUCCESS};
    case 0xA: {
      const auto E = ReadChipRegister(Device, 0x20D0);
      if (!E) {
        return {Kind, E.Status()};
      }
      return {*E == 0x10 ? ChipKind('l') : ChipKind('i'), EFI_SUCCESS};
    }
    case 0xB:
      return {'j', EFI_SUCCESS};
    case 0xC:
      return {*A == 4 || *A == 2 ? ChipKind('o') : ChipKind('k'), EFI_SUCCESS};
    case 0xD:
      return {'m', EFI_SUCCESS};
    case 0xE:
      return {'k', EFI_SUCCESS};
    default:
      if (*D == 0x0E || *D == 0x0F || *D % 2 == 0) {
        return {'n', EFI_SUCCESS};
      }
      return {Kind, EFI_SUCCESS};
  }
}

bool IsBlank(const FlashId& Id) {
  return std::ranges::all_of(Id, [](UINT8 Byte) { return Byte == 0x00; }) ||
         std::ranges::all_of(Id, [](UINT8 Byte) { return Byte == 0xFF; });
}

Result<FlashId> SpiReadId(const ISP_DEVICE& Device, UINT8 Opcode) {
  TRY(WriteAll(Device, {{SpiControl, SpiBegin},
                        {SpiData, Opcode},
                        {SpiCount, 3},
                        {SpiOption27, 0},
                        {SpiOption2A, 0},
                        {SpiControl, SpiExecute}}));
  TRY(WaitSpiIdle(Device));
  FlashId Id{};
  for (UINT8& Byte : Id) {
    Byte = TRY(ReadChipRegister(Device, SpiData));
  }
  return Id;
}

}  // namespace

CHIP_KIND_RESULT GetChipKind(const ISP_DEVICE& Device, ChipKind Initial) {
  const auto Id = ReadChipRegister(Device, RegisterChipId);
  if (!Id) {
    return {UnknownChipKind, Id.Status()};
  }
  if (*Id == 0x3E) {
    const auto Config = ReadChipRegister(Device, 0x20A1);
    if (!Config) {
      return {'p', Config.Status()};
    }
    if (!HasBit(*Config, 7)) {
      return {'q', EFI_SUCCESS};
    }
    const auto Variant = ReadChipRegister(Device, 0x20A5);
    if (!Variant) {
      return {'p', Variant.Status()};
    }
    return {*Variant == 0 ? ChipKind('q') : ChipKind('p'), EFI_SUCCESS};
  }
  if (*Id == 0x41) {
    return {'r', EFI_SUCCESS};
  }
  return ByRevision(Device, Initial);
}

bool IsFlashWriteProtected(const ISP_DEVICE& Device) {
  if (Device.UsbIo == nullptr) {
    return true;
  }
  const CHIP_KIND_RESULT Chip = GetChipKind(Device);
  if (EFI_ERROR(Chip.Status)) {
    return true;
  }
  std::array<UINT8, 4> Letters{};
  for (UINTN Index = 0; Index < Letters.size(); Index++) {
    const auto Letter =
        ReadChipRegister(Device, static_cast<UINT16>(RegisterProtectionLetters + Index));
    if (!Letter) {
      return true;
    }
    Letters[Index] = *Letter;
  }
  // Only a controller whose protection pin is wired names it with these letters.
  if (Letters != std::array<UINT8, 4>{'F', 'W', 'P', 'O'}) {
    return false;
  }
  UINT8 Bit = 0;
  if (Chip.Kind == 'n') {
    Bit = 0x08;
  } else if (Chip.Kind == 'k' || Chip.Kind == 'o') {
    Bit = 0x04;
  } else if (IsKindBetween(Chip.Kind, 'p', 'r')) {
    Bit = 0x01;
  } else {
    return false;
  }
  const auto Pins = ReadChipRegister(Device, RegisterProtectPins);
  // A pin state that cannot be read counts as protected, as an unset bit does.
  if (!Pins) {
    return true;
  }
  return (*Pins & Bit) == 0;
}

bool NeedsProtectPins(const EFI_USB_DEVICE_DESCRIPTOR& Descriptor) {
  return Descriptor.IdVendor == 0x30C9 && Descriptor.IdProduct == 0x0032;
}

EFI_STATUS SetWriteProtectPins(const ISP_DEVICE& Device, bool Enable) {
  if (!Enable) {
    return EFI_SUCCESS;
  }
  const CHIP_KIND_RESULT Chip = GetChipKind(Device);
  TRY(Chip.Status);
  UINT8 Value = 0;
  if (IsKindBetween(Chip.Kind, 'p', 'r')) {
    Value = 1;
  } else if (Chip.Kind == 'n') {
    Value = 8;
  } else if (Chip.Kind == 'k' || Chip.Kind == 'o') {
    Value = 4;
  } else {
    return EFI_UNSUPPORTED;
  }
  return WriteAll(Device, {{RegisterProtectOutput, Value}, {RegisterProtectEnable, Value}});
}

EFI_STATUS ResetController(const ISP_DEVICE& Device, ChipKind Kind) {
  if (Kind == UnknownChipKind) {
    return EFI_UNSUPPORTED;
  }
  if (Kind == 'n' || Kind == 'p' || Kind == 'q') {
    const EFI_STATUS Status = WriteChipRegister(Device, RegisterModeCommand, RestartController);
    // A kind 'n' controller may leave the bus before it answers.
    return Kind == 'n' && Status == EFI_DEVICE_ERROR ? EFI_SUCCESS : Status;
  }
  return WriteAll(Device, {{0x2034, 0x00},
                           {0x2030, 0xE8},
                           {0x2031, 0x03},
                           {0x2032, 0x00},
                           {0x2033, 0x06},
                           {0x2034, 0x01}});
}

Result<FlashId> ReadFlashId(const ISP_DEVICE& Device, UINT8 Opcode) {
  TRY(NeedUsbIo(Device));
  if (TRY(ReadChipRegister(Device, RegisterChipId)) == 0x3E) {
    return ReadFlashIdBySpi(Device);
  }
  const UINT8 Revision = TRY(ReadChipRegister(Device, RegisterRevision));
  const UINT8 Nibble = Revision >> 4;
  const UINT8 AskId = XuFlashIdIndex;
  const EFI_STATUS Asked = XuSetCur(*Device.UsbIo, Device.XuIndex, XuCommandIndex, AsBytes(AskId));
  if (Nibble >= 0xB && Nibble <= 0xD) {
    if (EFI_ERROR(Asked)) {
      return EFI_UNSUPPORTED;
    }
    TRY(XuSetCur(*Device.UsbIo, Device.XuIndex, XuCommandIndex, AsBytes(AskId)));
    TRY(XuSetCur(*Device.UsbIo, Device.XuIndex, XuCommandOpcode, AsBytes(Opcode)));
    FlashId Id{};
    TRY(XuGetCur(*Device.UsbIo, Device.XuIndex, XuFlashId, Id));
    return Id;
  }
  if ((Revision % 2 == 1 && Revision != 0x0E && Revision != 0x0F) || Nibble == 0xA) {
    return EFI_NOT_READY;
  }
  return ReadFlashIdBySpi(Device);
}

Result<FlashId> ReadFlashIdBySpi(const ISP_DEVICE& Device) {
  for (const UINT8 Opcode : {FlashReadJedecId, FlashReadManufacturerId, FlashReleasePowerDown}) {
    const FlashId Id = TRY(SpiReadId(Device, Opcode));
    if (!IsBlank(Id)) {
      return Id;
    }
  }
  return EFI_INVALID_PARAMETER;
}

Result<UINT8> DetectFlashType(const ISP_DEVICE& Device) {
  for (const UINT8 Opcode : {FlashReadJedecId, FlashReadManufacturerId, FlashReleasePowerDown}) {
    const UINT8 Type = LookupFlashType(TRY(ReadFlashId(Device, Opcode)), Opcode);
    if (Type != UnknownFlashType) {
      return Type;
    }
  }
  return UnknownFlashType;
}

EFI_STATUS LoadFlashCommandSet(const ISP_DEVICE& Device, UINT8 Set) {
  TRY(NeedUsbIo(Device));
  const FLASH_COMMAND_SET& Commands = FlashCommandSet(Set);
  for (UINTN Position = 0; Position < Commands.Opcodes.size(); Position++) {
    const UINT8 Index = static_cast<UINT8>(Position + 1);
    TRY(XuSetCur(*Device.UsbIo, Device.XuIndex, XuCommandIndex, AsBytes(Index)));
    TRY(XuSetCur(*Device.UsbIo, Device.XuIndex, XuCommandOpcode,
                 AsBytes(Commands.Opcodes[Position])));
  }
  TRY(XuSetCur(*Device.UsbIo, Device.XuIndex, XuCommandMode, AsBytes(Commands.Mode)));
  return FlashBlockSize(*Device.UsbIo, Device.XuIndex).Status();
}

EFI_STATUS ClearFlashStatus(const ISP_DEVICE& Device, UINT8 FlashType) {
  TRY(WriteAll(Device, {{SpiControl, SpiBegin},
                        {SpiData, SpiWriteEnableOpcode},
                        {SpiCount, 0},
                        {SpiOption27, 0},
                        {SpiOption2A, 0},
                        {SpiControl, SpiExecute}}));
  TRY(WaitSpiIdle(Device));
  TRY(WriteAll(Device, {{SpiControl, SpiBegin}, {SpiData, SpiWriteStatusOpcode}, {SpiData, 0x00}}));
  if (HasTwoByteStatus(FlashType)) {
    TRY(WriteChipRegister(Device, SpiData, 0x00));
  }
  TRY(WriteAll(Device, {{SpiData, SpiReadStatusOpcode},
                        {SpiCount, 1},
                        {SpiOption27, 0},
                        {SpiOption2B, 1},
                        {SpiOption2C, 0},
                        {SpiOption2A, 1},
                        {SpiControl, SpiExecute}}));
  return WaitSpiIdle(Device);
}

EFI_STATUS UnlockFlashForKind(const ISP_DEVICE& Device, ChipKind Kind, UINT8 FlashType) {
  return NeedsStatusClear(Kind) ? ClearFlashStatus(Device, FlashType) : EFI_SUCCESS;
}

EFI_STATUS SpiCommand(const ISP_DEVICE& Device, UINT8 Opcode, UINT8 Count) {
  TRY(WriteAll(Device, {{SpiOption2A, 0},
                        {SpiControl, SpiBegin},
                        {SpiData, Opcode},
                        {SpiCount, Count},
                        {SpiControl, SpiExecute}}));
  Stall(Seconds(1));
  return EFI_SUCCESS;
}

EFI_STATUS SpiWriteStatus(const ISP_DEVICE& Device, UINT8 Opcode) {
  TRY(WriteAll(Device, {{SpiOption2A, 0},
                        {SpiControl, SpiBegin},
                        {SpiData, Opcode},
                        {SpiData, 0x00},
                        {SpiCount, 0},
                        {SpiControl, SpiExecute}}));
  Stall(Seconds(2));
  return EFI_SUCCESS;
}

Result<UINT8> SpiReadByte(const ISP_DEVICE& Device) {
  const UINT8 Value = TRY(ReadChipRegister(Device, SpiData));
  Stall(Seconds(1));
  return Value;
}

EFI_STATUS ProgramFlashRange(const ISP_DEVICE& Device, Bytes Data, UINT8 FlashType, UINT32 Start,
                             UINT32 End) {
  if (Start > End || End > Data.size()) {
    return EFI_INVALID_PARAMETER;
  }
  TRY(LoadFlashCommandSet(Device, CommandSetForFlashType(FlashType)));
  for (UINT32 Address = Start; Address < End; Address += FlashSectorSize) {
    TRY(EraseFlashSector(Device, Address / FlashSectorSize));
  }
  return WriteFlashRange(Device, Start, Data.subspan(Start, End - Start));
}
