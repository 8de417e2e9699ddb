// The controller's boot code starts the firmware only when the first block holds a real image, so
// the first block is written last, over a marker block that keeps a half-written image from being
// started.
#include "camera-update/isp_programming.h"

#include "camera-update/isp_run.h"
#include "framework/console.h"

namespace {

constexpr UINT16 ModuleVendorA = 0x04F2;
constexpr UINT16 ModuleVendorB = 0x174F;

/// Where a switched controller may reappear when it is not where it was.
constexpr USB_IDENTITY BootRomIds[] = {{BootModeVendorId, 0x0B13}, {BootModeVendorId, 0x0B09}};
constexpr USB_IDENTITY ModeSwitchFallback = {BootModeVendorId, 0x0B12};

/// Controllers that boot from a control record behind their first block.
constexpr UINT32 KindNMarkerOffset = 256;

bool HasText(Bytes Image, UINT64 Offset, std::string_view Text) {
  const auto Here = Slice(Image, Offset, Text.size());
  return Here && SameBytes(*Here, AsBytes(Text));
}

bool IsKind(ChipKind Kind, std::string_view Kinds) { return Kinds.find(Kind) != Kinds.npos; }

/// A block of erased bytes with the marker in the place that the kind's boot code looks at.
enum class Marker { BeforeProgramming, BodyMismatch, FirstBlockMismatch };

Result<Buffer> MarkerBlock(ChipKind Kind, UINT16 BlockSize, Marker Which) {
  if (Kind == 'n' && BlockSize < KindNMarkerOffset + 2) {
    return EFI_BAD_BUFFER_SIZE;
  }
  auto Block = TRY(Buffer::Allocate(BlockSize));
  std::ranges::fill(Block, 0xFF);
  if (Kind == 'n') {
    switch (Which) {
      case Marker::BeforeProgramming:
        Block[KindNMarkerOffset] = 0xC3;
        Block[KindNMarkerOffset + 1] = 0xD9;
        break;
      case Marker::BodyMismatch:
        Block[KindNMarkerOffset] = 0x01;
        break;
      case Marker::FirstBlockMismatch:
        Block[KindNMarkerOffset] = 0x03;
        break;
    }
  } else {
    Block[0] = Which == Marker::BeforeProgramming ? 0xF9
               : Which == Marker::BodyMismatch    ? 0x01
                                                  : 0x09;
  }
  return Block;
}

EFI_STATUS WriteMarker(ISP_RUN& Run, UINT16 BlockSize, Marker Which) {
  const Buffer Block = TRY(MarkerBlock(Run.Kind, BlockSize, Which));
  return WriteFlashBlock(Run.Device, 0, Block);
}

/// The mode switch of kind 'n' controllers. A controller whose version byte equals the image's is
/// told to leave its mode instead of entering it, and is found again like any other.
EFI_STATUS SwitchKindN(ISP_RUN& Run) {
  Ignore(ReadChipRegister(Run.Device, RegisterRevision));
  Run.BankFlags = ReadChipRegister(Run.Device, RegisterBankFlags).ValueOr(0);
  const UINT8 Area = ReadChipRegister(Run.Device, RegisterBootArea).ValueOr(0);
  const UINT8 BootMode = ReadChipRegister(Run.Device, RegisterBootMode).ValueOr(0);
  const Bytes Image = Run.Image;

  UINT16 Command = RegisterModeCommand;
  UINT8 Value = EnterProgramming;
  if (!HasBit(Run.BankFlags, 7)) {
    if (HasText(Image, 256, "DZ") || HasText(Image, 0x7100, "DZ")) {
      return Run.Fail(IspTwoBankForSingleBank, EFI_INVALID_PARAMETER);
    }
  } else if (HasText(Image, 256, "CY") && HasText(Image, 0x8100, "DZ") &&
             HasText(Image, 0x6000, "PRO")) {
    const UINT32 Dword = TRY(ReadChipDword(Run.Device, 0x806000));
    if (((Dword >> 24) & 0xFF) == 'P' && ((Dword >> 16) & 0xFF) == 'R' &&
        ((Dword >> 8) & 0xFF) == 'O') {
      const UINT8 ImageBanks = Image[0x6003];
      if (Run.BankFlags > ImageBanks) {
        return Run.Fail(IspControllerNewer, EFI_ACCESS_DENIED);
      }
      if (Run.BankFlags == ImageBanks) {
        Command = RegisterLeaveCommand;
        Value = LeaveProgramming;
      } else {
        const UINT16 Vendor = Run.Device.Descriptor.IdVendor;
        const UINT16 Product = Run.Device.Descriptor.IdProduct;
        const bool OldModule =
            (Vendor == ModuleVendorA && (Product == 0xB6D2 || Product == 0xB6D6)) ||
            (Vendor == ModuleVendorB && (Product == 0x118E || Product == 0x118F));
        if (OldModule) {
          TRY(WriteChipRegister(Run.Device, RegisterLeaveCommand, LeaveProgramming));
          Stall(Seconds(3));
          Run.BankFlags = 2;
          TRY(FindIspDeviceById(Run.Device, Vendor, Product));
          TRY(WriteChipRegister(Run.Device, RegisterBankFlags, 2));
        }
      }
    }
  } else {
    Command = RegisterLeaveCommand;
    Value = LeaveProgramming;
  }

  const EFI_STATUS Written = WriteChipRegister(Run.Device, Command, Value);
  if ((BootMode & 3) != 3 && Area == 1) {
    Stall(Seconds(1));
    if (EFI_ERROR(Written)) {
      return Run.Fail(IspNotFoundAfterSwitch, Written);
    }
  } else {
    Stall(Seconds(2));
    if (EFI_ERROR(FindIspDeviceAgain(Run.Device, {Run.Own, ModeSwitchFallback}))) {
      return Run.Fail(IspNotFoundAfterSwitch, EFI_NOT_FOUND);
    }
  }
  return WriteChipRegister(Run.Device, RegisterProgramEnable, 1);
}

/// Kinds 'k' and 'o' restart into their boot ROM with an empty first sector.
EFI_STATUS RestartIntoBootRom(ISP_RUN& Run) {
  const EFI_STATUS Erased = EraseFlashSector(Run.Device, 0);
  if (EFI_ERROR(Erased)) {
    return Run.Fail(IspSectorZeroEraseFailed, Erased);
  }
  Ignore(ResetController(Run.Device, Run.Kind));
  Stall(Seconds(2));
  if (EFI_ERROR(FindIspDeviceAgain(Run.Device, {BootRomIds[0], BootRomIds[1]}))) {
    return Run.Fail(IspNotFoundAfterRestart, EFI_NOT_FOUND);
  }
  return EFI_SUCCESS;
}

EFI_STATUS PatchCommandSet(ISP_RUN& Run, UINT8 CommandSet) {
  const IMAGE_PATCH Patch = TRY(CommandSetPatch(Run.Kind, CommandSet));
  if (Patch.Offset >= Run.Image.size()) {
    return EFI_BAD_BUFFER_SIZE;
  }
  Run.Image[Patch.Offset] = Patch.Value;
  return EFI_SUCCESS;
}

/// Erase, body, read-back, then the first block.
EFI_STATUS ProgramRegisters(ISP_RUN& Run) {
  Stall(Milliseconds(200));
  if (IsKind(Run.Kind, "ko")) {
    Ignore(WriteChipRegister(Run.Device, RegisterClockGate, 0x54));
  }
  Stall(Milliseconds(300));
  const UINT32 Size = Run.Size();
  for (UINT32 Sector = 0; Sector < DivideRoundingUp(Size, FlashSectorSize); Sector++) {
    const EFI_STATUS Erased = EraseFlashSector(Run.Device, Sector);
    Stall(Milliseconds(50));
    if (EFI_ERROR(Erased)) {
      return Run.Fail(IspEraseFailed, Erased);
    }
  }
  const auto Block = FlashBlockSize(*Run.Device.UsbIo, Run.Device.XuIndex);
  if (!Block) {
    return Run.Fail(IspBlockSizeFailed, Block.Status());
  }
  if (IsKind(Run.Kind, "jkmno")) {
    const EFI_STATUS Marked = WriteMarker(Run, *Block, Marker::BeforeProgramming);
    if (EFI_ERROR(Marked)) {
      return Run.Fail(IspMarkerWriteFailed, Marked);
    }
  }
  const Bytes Image = Run.Image;
  const UINT32 First = std::min<UINT32>(*Block, Size);
  for (UINT32 Offset = First; Offset < Size; Offset += *Block) {
    Run.Progress(UINTN(Offset) * 100 / Size);
    const UINT32 Length = std::min<UINT32>(*Block, Size - Offset);
    const EFI_STATUS Written =
        WriteFlashRange(Run.Device, Offset, Image.subspan(Offset, Length), *Block);
    if (EFI_ERROR(Written)) {
      return Run.Fail(IspWriteFailed, Written);
    }
  }
  auto ReadBack = TRY(Buffer::Allocate(Size));
  const EFI_STATUS Read =
      ReadFlashRange(Run.Device, First, MutableBytes(ReadBack).subspan(First), *Block);
  if (EFI_ERROR(Read)) {
    return Run.Fail(IspReadBackFailed, Read);
  }
  Run.Progress(98);
  if (!SameBytes(Bytes(ReadBack).subspan(First), Image.subspan(First))) {
    const EFI_STATUS Marked = WriteMarker(Run, *Block, Marker::BodyMismatch);
    return Run.Fail(IspBodyMismatch, EFI_ERROR(Marked) ? Marked : EFI_INVALID_PARAMETER);
  }
  const EFI_STATUS Written = WriteFlashRange(Run.Device, 0, Image.first(First), *Block);
  if (EFI_ERROR(Written)) {
    return Run.Fail(IspFirstBlockWriteFailed, Written);
  }
  Run.Progress(99);
  const EFI_STATUS ReadFirst =
      ReadFlashRange(Run.Device, 0, MutableBytes(ReadBack).first(First), *Block);
  if (EFI_ERROR(ReadFirst)) {
    return Run.Fail(IspFirstBlockReadFailed, ReadFirst);
  }
  if (!SameBytes(Bytes(ReadBack).first(First), Image.first(First))) {
    const EFI_STATUS Marked = WriteMarker(Run, *Block, Marker::FirstBlockMismatch);
    return Run.Fail(IspFirstBlockMismatch, EFI_ERROR(Marked) ? Marked : EFI_INVALID_PARAMETER);
  }
  return EFI_SUCCESS;
}

EFI_STATUS MainSequence(ISP_RUN& Run) {
  const auto Type = DetectFlashType(Run.Device);
  if (!Type) {
    return Run.Fail(IspFlashTypeFailed, Type.Status());
  }
  Run.FlashType = *Type;
  const CHIP_KIND_RESULT Chip = GetChipKind(Run.Device, Run.Kind);
  Run.Kind = Chip.Kind;
  if (EFI_ERROR(Chip.Status) || Run.Device.UsbIo == nullptr) {
    return Run.Fail(IspChipKindFailed, Chip.Status);
  }
  if (IsKind(Run.Kind, "pq")) {
    return ProgramSecureController(Run);
  }
  if (Run.Kind == 'n') {
    TRY(SwitchKindN(Run));
  }
  if (IsKind(Run.Kind, "ko")) {
    TRY(RestartIntoBootRom(Run));
  }
  Stall(Seconds(1));
  const UINT8 CommandSet = CommandSetForFlashType(Run.FlashType);
  const EFI_STATUS Loaded = LoadFlashCommandSet(Run.Device, CommandSet);
  if (EFI_ERROR(Loaded)) {
    return Run.Fail(IspCommandSetFailed, Loaded);
  }
  if (!IsKind(Run.Kind, "npqr")) {
    TRY(PatchCommandSet(Run, CommandSet));
  }
  const EFI_STATUS Unlocked = UnlockFlashForKind(Run.Device, Run.Kind, Run.FlashType);
  if (EFI_ERROR(Unlocked)) {
    return Run.Fail(IspStatusClearFailed, Unlocked);
  }
  if (Run.Kind == 'n' && HasBit(Run.BankFlags, 7)) {
    return ProgramTwoBankImage(Run.Device, Run.Image, Run.Progress, Run.Failure);
  }
  return ProgramRegisters(Run);
}

/// The part that needs its status register cleared through the command port before it takes
/// writes again.
EFI_STATUS RecoverFlashStatus(ISP_RUN& Run) {
  Stall(Seconds(3));
  const USB_IDENTITY BootMode{BootModeVendorId, Run.BootProductId};
  if (!EFI_ERROR(FindIspDeviceById(Run.Device, Run.Identity.VendorId, Run.Identity.ProductId))) {
    TRY(WriteChipRegister(Run.Device, RegisterProtectOutput, 8));
    TRY(WriteChipRegister(Run.Device, RegisterProtectEnable, 8));
    TRY(WriteChipRegister(Run.Device, RegisterLeaveCommand, LeaveProgramming));
    Stall(Seconds(2));
    TRY(FindIspDeviceById(Run.Device, Run.Identity.VendorId, Run.Identity.ProductId));
    TRY(WriteChipRegister(Run.Device, RegisterProtectOutput, 8));
    TRY(WriteChipRegister(Run.Device, RegisterProtectEnable, 8));
    TRY(WriteChipRegister(Run.Device, RegisterModeCommand, EnterProgramming));
    Stall(Seconds(2));
  }
  TRY(FindIspDeviceById(Run.Device, BootMode.VendorId, BootMode.ProductId));
  TRY(SpiCommand(Run.Device, 0x05, 1));
  TRY(SpiReadByte(Run.Device));
  TRY(SpiCommand(Run.Device, 0x35, 1));
  TRY(SpiReadByte(Run.Device));
  for (const UINT8 Opcode : {UINT8{0x66}, UINT8{0x3C}, UINT8{0xC3}, UINT8{0x06}}) {
    TRY(SpiCommand(Run.Device, Opcode, 0));
  }
  TRY(SpiWriteStatus(Run.Device, 0x01));
  TRY(SpiCommand(Run.Device, 0x06, 0));
  TRY(SpiWriteStatus(Run.Device, 0x31));
  TRY(SpiCommand(Run.Device, 0x66, 0));
  TRY(SpiCommand(Run.Device, 0x99, 0));
  TRY(SpiCommand(Run.Device, 0x05, 1));
  TRY(SpiReadByte(Run.Device));
  TRY(SpiCommand(Run.Device, 0x35, 1));
  Ignore(ReadChipRegister(Run.Device, SpiData));
  Stall(Seconds(1));
  return EFI_SUCCESS;
}

/// True when the controller was found again and the main sequence may run once more.
bool Recover(ISP_RUN& Run) {
  if (Run.RecoveryUsed) {
    return false;
  }
  if (Run.FlashType == RecoverableFlashType && EFI_ERROR(RecoverFlashStatus(Run))) {
    return false;
  }
  Run.RecoveryUsed = true;
  Stall(Seconds(3));
  return !EFI_ERROR(
      FindIspDeviceAgain(Run.Device, {Run.Own, {BootModeVendorId, Run.BootProductId}}));
}

/// The controller keeps the code of a verification failure in a record sector that its first
/// sector points to.
Result<UINT32> FailureRecordSector(ISP_RUN& Run) {
  if (IsKind(Run.Kind, "ko")) {
    auto Sector = TRY(Buffer::Allocate(FlashSectorSize));
    TRY(ReadFlashSector(Run.Device, 0, Sector));
    auto Pointer = TRY(Buffer::Allocate(FlashSectorSize));
    TRY(ReadFlashSector(Run.Device, Sector[4] >> 4, Pointer));
    const UINT32 Offset = ((UINT32(Sector[4]) << 8 | Sector[5]) & 0xFFF) + 122;
    return UINT32(TRY(ReadAt<UINT8>(Pointer, Offset))) >> 4;
  }
  if (Run.Kind == 'n') {
    const Bytes Image = Run.Image;
    const UINT8 Flags = TRY(ReadChipRegister(Run.Device, RegisterBankFlags));
    const UINT8 Length = TRY(ReadAt<UINT8>(Image, 288));
    const UINT8 High = TRY(ReadAt<UINT8>(Image, 290));
    const UINT8 Low = TRY(ReadAt<UINT8>(Image, 291));
    const UINT16 Limit = static_cast<UINT16>(High * 256 + 0xF000 + Low);
    if (!HasBit(Flags, 7) && Length == 0 && Run.Size() < Limit && High >= 16) {
      return UINT32(High - 16) >> 4;
    }
  }
  return EFI_NOT_FOUND;
}

constexpr UINTN FailureCodeOffset = 2439;

void WriteFailureRecord(ISP_RUN& Run) {
  if (Run.Failure != IspBodyMismatch && Run.Failure != IspBankVerifyFailed) {
    return;
  }
  const auto Sector = FailureRecordSector(Run);
  if (!Sector) {
    return;
  }
  auto Data = Buffer::Allocate(FlashSectorSize);
  if (!Data || EFI_ERROR(ReadFlashSector(Run.Device, *Sector, *Data))) {
    return;
  }
  (*Data)[FailureCodeOffset] = Run.Failure;
  if (!EFI_ERROR(EraseFlashSector(Run.Device, *Sector))) {
    Ignore(WriteFlashRange(Run.Device, *Sector * FlashSectorSize, *Data));
  }
}

EFI_STATUS Finish(ISP_RUN& Run, EFI_STATUS Status) {
  Run.Progress(100);
  Stall(Seconds(1));
  WriteFailureRecord(Run);
  if (Status != EFI_DEVICE_ERROR && !IsKind(Run.Kind, "pq") && Run.RestartAtEnd) {
    Ignore(ResetController(Run.Device, Run.Kind));
  }
  Stall(Seconds(2));
  return Status;
}

EFI_STATUS Prepare(ISP_RUN& Run) {
  TRY(NeedUsbIo(Run.Device));
  TRY(SetWriteProtectPins(Run.Device, Run.ProtectPinsModule));
  Ignore(ReadChipRegister(Run.Device, RegisterProtectPins));
  for (UINT16 Letter = 0; Letter < 4; Letter++) {
    TRY(ReadChipRegister(Run.Device, static_cast<UINT16>(RegisterProtectionLetters + Letter)));
  }
  return EFI_SUCCESS;
}

}  // namespace

Result<IMAGE_PATCH> CommandSetPatch(ChipKind Kind, UINT8 CommandSet) {
  // Indexed by command set 0 to 6; every other set takes the default set's entry.
  constexpr UINT8 TableA[] = {0x00, 0x01, 0x04, 0x05, 0x06, 0x03, 0x07};
  constexpr UINT8 TableB[] = {0x04, 0x01, 0x02, 0x09, 0x0A, 0x08, 0x05};
  constexpr UINT8 TableC[] = {0x01, 0x02, 0x05, 0x06, 0x07, 0x04, 0x08};
  const UINT8 Entry = CommandSet < std::size(TableA) ? CommandSet : 0;
  if (IsKind(Kind, "jkmo")) {
    return IMAGE_PATCH{2, TableB[Entry]};
  }
  if (Kind == 'h') {
    return IMAGE_PATCH{0x501F, TableA[Entry]};
  }
  if (Kind == 'i') {
    return IMAGE_PATCH{0x6010, TableC[Entry]};
  }
  return EFI_INVALID_PARAMETER;
}

EFI_STATUS ProgramIsp(ISP_DEVICE& Device, Bytes Image, ProgressFunction Progress, bool RestartAtEnd,
                      const CAMERA_SIGNER_KEY* Signer) {
  ISP_RUN Run{Device, TRY(Buffer::CopyOf(Image)), Progress, RestartAtEnd, Signer};
  Run.Own = {Device.Descriptor.IdVendor, Device.Descriptor.IdProduct};
  Run.ProtectPinsModule = NeedsProtectPins(Device.Descriptor);
  EFI_STATUS Status = Prepare(Run);
  if (!EFI_ERROR(Status)) {
    if (IsFlashWriteProtected(Device)) {
      for (int Notice = 0; Notice < 2; Notice++) {
        ConsoleWrite(u"  ** Device protected.\n");
        Stall(Seconds(1));
      }
      Stall(Seconds(2));
      Run.Failure = IspWriteProtected;
      return EFI_ACCESS_DENIED;
    }
    Run.Identity = GetImageInfoFromMarkers(Image).ValueOr({});
    Run.BootProductId = BootModeProductId(GetImageKind(Image));
    Status = MainSequence(Run);
  }
  while (EFI_ERROR(Status) && Status != EFI_ACCESS_DENIED && Recover(Run)) {
    Status = MainSequence(Run);
  }
  return Finish(Run, Status);
}

EFI_STATUS ProgramCameraImage(ISP_DEVICE& Device, Bytes Image, ProgressFunction Progress,
                              bool RestartAtEnd, const ISP_PROBE& Probe,
                              const CAMERA_SIGNER_KEY* Signer) {
  if (Probe.DfuOnly) {
    return DfuDownload(Device, Image, Progress);
  }
  if (!Probe.VideoControl) {
    return EFI_DEVICE_ERROR;
  }
  // Controllers of the newest families hand their flash to a boot loader with a firmware upgrade
  // interface of its own.
  auto Sector = TRY(Buffer::Allocate(FlashSectorSize));
  if (!EFI_ERROR(ReadFlashSector(Device, 0, Sector))) {
    const UINT8 Family = Sector[10];
    const UINT16 Loader = Family == 0x3E ? 0x0B1E : Family == 0x41 ? 0x0B1D : 0x0B20;
    if ((Family == 0x3E || Family == 0x41 || Family == 0x3C) &&
        !EFI_ERROR(WriteChipRegister(Device, RegisterModeCommand, EnterProgramming))) {
      Stall(Seconds(2));
      TRY(OpenIspDevice(Device, BootModeVendorId, Loader));
      return DfuDownload(Device, Image, Progress);
    }
  }
  return ProgramIsp(Device, Image, Progress, RestartAtEnd, Signer);
}
