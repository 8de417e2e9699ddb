// Kind 'n' controllers with two firmware banks boot through a control sector at 0x7000, which
// names the active bank and the identity that the boot code announces. The new image goes into
// bank 1; until it is verified its marker bytes read as erased, so the boot code does not start a
// half-written bank.
#include "camera-update/isp_run.h"

namespace {

constexpr UINT32 ControlSector = 7;
constexpr UINT32 ControlAddress = ControlSector * FlashSectorSize;
constexpr UINTN ControlRecordSize = 204;

// Offsets within the control sector.
constexpr UINTN ActiveBankOffset = 0x41;
constexpr UINTN Bank1StartOffset = 0x64;
constexpr UINTN Bank1ValidOffset = 0x6B;
constexpr UINTN Bank1DigestOffset = 0x6C;
constexpr UINTN Bank2ValidOffset = 0xAB;
constexpr UINTN Bank2DigestOffset = 0xAC;
constexpr UINTN IdentityOffset = 0x28;

/// Where an image keeps the marker that the boot code looks for in a bank.
constexpr UINTN BankMarkerOffset = 0x100;
constexpr UINTN BankPartOffset = 0x8000;

constexpr UINTN CalibrationSize = 0x900;
constexpr UINTN CalibrationMarkOffset = 0xC00;
constexpr UINTN ImageCalibrationOffset = 0x3000;
constexpr UINTN ImageCalibrationMarkOffset = 0x3C00;

constexpr UINT8 DefaultControlRecord[ControlRecordSize] = {
    0x43, 0x59, 0x01, 0xA5, 0x09, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x07, 0x2F, 0x03, 0x01,
    0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x12, 0x01, 0x01, 0x02, 0xEF, 0x02, 0x01, 0x40, 0xCF, 0x1B, 0x15, 0x0B, 0x10, 0x01, 0x01, 0x02,
    0x03, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x02, 0x00, 0x02, 0x48, 0x00, 0x00, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

/// 'U' one area, 'V' a control sector without an active bank, 'W' one with.
using Layout = char;

bool HasText(Bytes Data, UINT64 Offset, std::string_view Text) {
  const auto Here = Slice(Data, Offset, Text.size());
  return Here && SameBytes(*Here, AsBytes(Text));
}

struct IMAGE_LAYOUT {
  Layout Kind;
  bool BankPart;  ///< A whole flash image whose bank lies at 0x8000.
};

Result<IMAGE_LAYOUT> ImageLayout(Bytes Image) {
  if (HasText(Image, BankMarkerOffset, "DZ")) {
    return IMAGE_LAYOUT{'W', false};
  }
  if (!HasText(Image, BankMarkerOffset, "CY")) {
    return EFI_NOT_FOUND;
  }
  if (!HasText(Image, 0x7000, "CY")) {
    return IMAGE_LAYOUT{'U', false};
  }
  if (Image.size() >= 0x8000 && HasText(Image, BankPartOffset + BankMarkerOffset, "DZ")) {
    return IMAGE_LAYOUT{'W', true};
  }
  return IMAGE_LAYOUT{'V', false};
}

bool LayoutsFit(Layout Controller, Layout Image) {
  return (Controller == 'U' && (Image == 'U' || Image == 'V')) ||
         (Controller == 'V' && Image == 'W') || (Controller == 'W' && Image == 'W');
}

UINT32 BigEndian32At(Bytes Data, UINTN Offset) {
  UINT32 Value = 0;
  std::memcpy(&Value, Data.data() + Offset, sizeof(Value));
  return std::byteswap(Value);
}

/// The unit's calibration, when the controller has it and the image has room for it.
EFI_STATUS CarryCalibration(const ISP_DEVICE& Device, MutableBytes Image, UINTN Base,
                            Bytes Control) {
  const UINT8 Flags = TRY(ReadChipRegister(Device, RegisterBankFlags));
  auto Sector = TRY(Buffer::Allocate(FlashSectorSize));
  std::ranges::fill(Sector, 0xFF);
  EFI_STATUS Read = EFI_NOT_FOUND;
  if (!HasBit(Flags, 7)) {
    Read = ReadFlashSector(Device, 3, Sector);
  } else if (Control[ActiveBankOffset] >= 1 && Control[ActiveBankOffset] <= 254) {
    const UINT32 Address = BigEndian32At(Control, Bank1StartOffset) + 0x3000;
    Read = ReadFlashSector(Device, Address / FlashSectorSize, Sector);
  }
  if (!EFI_ERROR(Read) && HasText(Sector, CalibrationMarkOffset, "0dx") &&
      HasText(Image, Base + ImageCalibrationMarkOffset, "xd0") &&
      FitsWithin(Base + ImageCalibrationOffset, CalibrationSize, Image.size())) {
    CopyMemBounded(Image.subspan(Base + ImageCalibrationOffset, CalibrationSize),
                   Bytes(Sector).first(CalibrationSize));
    CopyMemBounded(Image.subspan(Base + ImageCalibrationMarkOffset),
                   AsBytes(std::string_view("0dx")));
  }
  return EFI_SUCCESS;
}

/// The first (or, when the image says so, the second) embedded device descriptor's identity.
void RecordIdentity(Bytes Image, MutableBytes Control) {
  const UINTN Wanted = Image.size() > 0xFA && Image[0xFA] == 1 ? 1 : 2;
  UINTN Hits = 0;
  const UINTN Limit = std::min<UINTN>(Image.size(), 0x10000);
  for (UINTN At = 0; At + 14 <= Limit; At++) {
    const Bytes Here = Image.subspan(At, 14);
    if (Here[0] == 0x12 && Here[1] == 0x01 && Here[2] <= 1 && Here[3] == 0x02 && Here[4] == 0xEF &&
        Here[5] == 0x02 && Here[6] == 0x01 && Here[7] == 0x40 && ++Hits == Wanted) {
      const Bytes Identity = Here.subspan(8, 6);
      if (Identity[0] | Identity[1]) {
        if ((Identity[2] | Identity[3]) && (Identity[4] | Identity[5])) {
          CopyMemBounded(Control.subspan(IdentityOffset, 6), Identity);
        }
      }
      return;
    }
  }
}

/// Rewrites the marker bytes of a bank once it is complete.
EFI_STATUS WriteBankMarker(const ISP_DEVICE& Device, UINT32 Bank, Bytes Marker) {
  std::array<UINT8, 64> Head{};
  TRY(ReadFlashBlock(Device, Bank + BankMarkerOffset, Head, XuFlashData2));
  // The bytes read as erased now; programming clears only the bits that the marker lacks.
  CopyMemBounded(Head, Marker);
  return WriteFlashBlock(Device, Bank + BankMarkerOffset, Head, XuFlashData2);
}

EFI_STATUS WriteDefaultRecord(const ISP_DEVICE& Device) {
  TRY(EraseFlashSector(Device, ControlSector));
  return WriteFlashRange(Device, ControlAddress, DefaultControlRecord);
}

struct TWO_BANK_RUN {
  const ISP_DEVICE& Device;
  ProgressFunction Progress;
  ISP_FAILURE& Failure;

  EFI_STATUS Fail(ISP_FAILURE Code, EFI_STATUS Status) {
    Failure = Code;
    return EFI_ERROR(Status) ? Status : EFI_DEVICE_ERROR;
  }
};

/// The controller's control sector, as the run will rewrite it, and its layout.
struct CONTROLLER_LAYOUT {
  Buffer Control;
  Layout Kind;
};

Result<CONTROLLER_LAYOUT> ReadControllerLayout(TWO_BANK_RUN& Run) {
  const ISP_DEVICE& Device = Run.Device;
  CONTROLLER_LAYOUT Found{TRY(Buffer::Allocate(FlashSectorSize)), 'U'};
  const EFI_STATUS ReadControl = ReadFlashSector(Device, ControlSector, Found.Control);
  if (EFI_ERROR(ReadControl)) {
    return Run.Fail(IspControlSectorUnreadable, ReadControl);
  }
  if (HasText(Found.Control, 0, "CY")) {
    Found.Kind = Found.Control[ActiveBankOffset] != 0 ? 'W' : 'V';
  }
  const auto Flags = ReadChipRegister(Device, RegisterBankFlags);
  if (!Flags) {
    return Run.Fail(IspBankFlagsUnreadable, Flags.Status());
  }
  if (!HasBit(*Flags, 7)) {
    Found.Kind = 'U';
  } else if (Found.Control[0] == 0xFF && Found.Control[1] == 0xFF) {
    Found.Kind = 'V';
    CopyMemBounded(Found.Control, DefaultControlRecord);
  }
  return Found;
}

/// Erases every sector that the data reaches, writes it with its marker bytes erased, and
/// verifies it.
EFI_STATUS WriteBankData(TWO_BANK_RUN& Run, UINT32 Bank, Bytes Data, bool Banked) {
  const ISP_DEVICE& Device = Run.Device;
  const UINT32 End = Bank + static_cast<UINT32>(Data.size());
  for (UINT32 Sector = Bank / FlashSectorSize; Sector < DivideRoundingUp(End, FlashSectorSize);
       Sector++) {
    const EFI_STATUS Erased = EraseFlashSector(Device, Sector);
    if (EFI_ERROR(Erased)) {
      return Run.Fail(IspBankEraseFailed, Erased);
    }
  }
  if (Banked) {
    TRY(EraseFlashSector(Device, ControlSector));
    TRY(WriteChipRegister(Device, RegisterDigestGate, 1));
  }
  const UINT16 Block = TRY(FlashBlockSize(*Device.UsbIo, Device.XuIndex));
  for (UINTN Offset = 0; Offset < Data.size(); Offset += Block) {
    Run.Progress(Offset * 100 / Data.size());
    const UINTN Length = std::min<UINTN>(Block, Data.size() - Offset);
    const EFI_STATUS Written = WriteFlashRange(Device, Bank + static_cast<UINT32>(Offset),
                                               Data.subspan(Offset, Length), Block);
    if (EFI_ERROR(Written)) {
      return Run.Fail(IspBankWriteFailed, Written);
    }
  }
  if (Banked) {
    TRY(WriteChipRegister(Device, RegisterDigestGate, 0));
    TRY(WaitForRegister(Device, RegisterDigestGate, 0, Milliseconds(20), Seconds(10)));
  }
  auto ReadBack = TRY(Buffer::Allocate(Data.size()));
  const EFI_STATUS Read = ReadFlashRange(Device, Bank, ReadBack, Block);
  if (EFI_ERROR(Read)) {
    return Run.Fail(IspBankReadFailed, Read);
  }
  return SameBytes(ReadBack, Data) ? EFI_SUCCESS
                                   : Run.Fail(IspBankVerifyFailed, EFI_INVALID_PARAMETER);
}

/// The control record with the digests that the controller left, the active bank and the
/// identity of the new image.
EFI_STATUS RefreshControlRecord(TWO_BANK_RUN& Run, MutableBytes Control, Bytes Image, UINT8 Active,
                                bool Banked) {
  const ISP_DEVICE& Device = Run.Device;
  std::array<UINT8, ControlRecordSize> Fresh{};
  TRY(ReadFlashRange(Device, ControlAddress, Fresh));
  CopyMemBounded(Control.subspan(Bank1DigestOffset, 32),
                 Bytes(Fresh).subspan(Bank1DigestOffset, 32));
  CopyMemBounded(Control.subspan(Bank2DigestOffset, 32),
                 Bytes(Fresh).subspan(Bank2DigestOffset, 32));
  TRY(EraseFlashSector(Device, ControlSector));
  if (Banked) {
    Control[ActiveBankOffset] = Active;
    RecordIdentity(Image, Control);
  }
  const EFI_STATUS Recorded =
      WriteFlashRange(Device, ControlAddress, Bytes(Control).first(ControlRecordSize));
  return EFI_ERROR(Recorded) ? Run.Fail(IspControlWriteFailed, Recorded) : EFI_SUCCESS;
}

EFI_STATUS Program(TWO_BANK_RUN& Run, MutableBytes Image) {
  const ISP_DEVICE& Device = Run.Device;
  TRY(NeedUsbIo(Device));
  TRY(FlashBlockSize(*Device.UsbIo, Device.XuIndex));
  CONTROLLER_LAYOUT Controller = TRY(ReadControllerLayout(Run));
  const auto Target = ImageLayout(Image);
  if (!Target) {
    return Run.Fail(IspNoLayoutMarker, EFI_INVALID_PARAMETER);
  }
  if (!LayoutsFit(Controller.Kind, Target->Kind)) {
    return Run.Fail(IspLayoutsDiffer, EFI_INVALID_PARAMETER);
  }
  MutableBytes Control = Controller.Control;
  if (Target->Kind != 'V') {
    TRY(CarryCalibration(Device, Image, Target->BankPart ? BankPartOffset : 0, Control));
  }
  UINT8 Active = Control[ActiveBankOffset];
  Active = Active == 0 || Active == 0xFF ? 1 : Active;
  if ((Active == 1 && Control[Bank1ValidOffset] != 1) ||
      (Active == 2 && Control[Bank2ValidOffset] != 1) || Active > 2) {
    return EFI_LOAD_ERROR;
  }
  const UINT32 Bank = BigEndian32At(Control, Bank1StartOffset);
  MutableBytes Data = Image;
  if (Target->BankPart) {
    if (Bank >= Image.size()) {
      return Run.Fail(IspLayoutsDiffer, EFI_INVALID_PARAMETER);
    }
    Data = Image.subspan(Bank);
  }
  if (Data.size() < BankMarkerOffset + 2 || !FitsWithin(Bank, Data.size(), UINT32(~0U))) {
    return EFI_BAD_BUFFER_SIZE;
  }
  const std::array<UINT8, 2> Marker{Data[BankMarkerOffset], Data[BankMarkerOffset + 1]};
  Data[BankMarkerOffset] = 0xFF;
  Data[BankMarkerOffset + 1] = 0xFF;
  const bool Banked = Target->Kind == 'W';
  const EFI_STATUS Written = WriteBankData(Run, Bank, Data, Banked);
  if (EFI_ERROR(Written)) {
    if (Run.Failure == IspBankVerifyFailed && Controller.Kind != 'U') {
      Ignore(WriteDefaultRecord(Device));
    }
    return Written;
  }
  Run.Progress(98);
  if (Controller.Kind == 'U') {
    // A single-area controller boots from the same marker; it gets its own bytes back.
    return WriteBankMarker(Device, Bank, Marker);
  }
  TRY(RefreshControlRecord(Run, Control, Image, Active, Banked));
  return WriteBankMarker(Device, Bank, std::array<UINT8, 2>{'D', 'Z'});
}

}  // namespace

EFI_STATUS ProgramTwoBankImage(ISP_DEVICE& Device, Bytes Image, ProgressFunction Progress,
                               ISP_FAILURE& Failure) {
  auto Copy = TRY(Buffer::CopyOf(Image));
  TWO_BANK_RUN Run{Device, Progress, Failure};
  return Program(Run, Copy);
}
