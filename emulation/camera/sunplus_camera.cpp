#include "emulation/camera/sunplus_camera.h"

namespace CameraModel {
namespace {

constexpr UINT32 SectorSize = 4096;
constexpr UINT16 UnitIndex = 0x0400;  // unit 4 on interface 0

// Registers that do something when written or read.
constexpr UINT16 SpiData = 0x2C24;
constexpr UINT16 SpiControl = 0x2C25;
constexpr UINT16 ModeCommand = 0x20D8;
constexpr UINT16 ResetArm = 0x2034;
constexpr UINT16 DigestGate = 0x6000;

// Selectors of the unit, and the lengths that the unit reports for them.
struct CONTROL {
  UINT8 Selector;
  UINT16 Length;  // 0: the block size
};
constexpr CONTROL Controls[] = {{2, 2},  {3, 1},   {7, 1},  {8, 1},  {13, 4}, {14, 4}, {15, 0},
                                {16, 1}, {22, 64}, {23, 3}, {26, 4}, {27, 4}, {31, 32}};

constexpr UINT8 DfuIdle = 2;
constexpr UINT8 DfuDownloadBusy = 4;
constexpr UINT8 DfuDownloadIdle = 5;
constexpr UINT8 DfuError = 10;

/// The extension unit of this maker, in the configuration descriptor.
constexpr EFI_GUID RealtekUnitGuid = "1229A78C-47B4-4094-B0CE-DB07386FB938"_guid;
constexpr EFI_GUID SunplusUnitGuid = "28F03370-6311-4A2E-BA2C-6890EB334016"_guid;

bool IsMarker(UINT8 Byte) { return Byte == 0xF9 || Byte == 0x01 || Byte == 0x09 || Byte == 0xFF; }

UINT32 LittleEndian32(Bytes Data) {
  UINT32 Value = 0;
  std::memcpy(&Value, Data.data(), std::min<UINTN>(4, Data.size()));
  return Value;
}

void Append(Vector<UINT8>& Out, std::initializer_list<UINT8> Bytes) {
  for (const UINT8 Byte : Bytes) {
    Ignore(Out.Append(Byte));
  }
}

}  // namespace

Result<PoolPtr<SunplusCamera>> SunplusCamera::Attach(const CAMERA_SETTINGS& Settings,
                                                     Bytes Firmware) {
  if (Firmware.size() > Settings.FlashSize || Settings.FlashSize % SectorSize != 0) {
    return EFI_INVALID_PARAMETER;
  }
  auto Camera = TRY(MakePool<SunplusCamera>(Settings));
  Camera->mFlash = TRY(Buffer::Allocate(Settings.FlashSize));
  std::ranges::fill(Camera->mFlash, 0xFF);
  CopyMemBounded(Camera->mFlash, Firmware);
  TRY(Camera->PowerCycle());
  return Camera;
}

SunplusCamera::~SunplusCamera() { LeaveBus(); }

EFI_STATUS SunplusCamera::PowerCycle() {
  mRegisters.fill(0);
  switch (mSettings.ChipKind) {
    case 'k':
      mRegisters[0x20FF] = 0xE0;
      break;
    case 'n':
      mRegisters[0x20FF] = 0x10;
      break;
    case 'p':
      mRegisters[0x20A4] = 0x3E;
      mRegisters[0x20A1] = 0x80;
      mRegisters[0x20A5] = 0x01;
      break;
    case 'q':
      mRegisters[0x20A4] = 0x3E;
      break;
    default:
      return EFI_UNSUPPORTED;
  }
  if (mSettings.ProtectPinWired) {
    mRegisters[0x0700] = 'F';
    mRegisters[0x0701] = 'W';
    mRegisters[0x0702] = 'P';
    mRegisters[0x0703] = 'O';
  }
  mRegisters[0x2045] = mSettings.ProtectPins;
  mRegisters[0x20D9] = mSettings.TwoBank ? 0x80 : 0x00;
  mFlashStatus = mSettings.FlashProtected ? 0x1C : 0x00;
  mUpdateEnable = mSettings.DfuUpdateEnabled ? 1 : 0;
  return Restart();
}

UINT32 SunplusCamera::BigEndianAt(UINTN Offset) const {
  return UINT32(mFlash[Offset]) << 24 | UINT32(mFlash[Offset + 1]) << 16 |
         UINT32(mFlash[Offset + 2]) << 8 | mFlash[Offset + 3];
}

// Where the boot code finds the firmware to start: the active bank of a secure header or of the
// control sector, else the start of the flash. Nothing when it is blank or marked unfinished.
std::optional<UINT32> SunplusCamera::BootStart() const {
  const bool Secure = mSettings.ChipKind == 'p' || mSettings.ChipKind == 'q';
  if (Secure && mFlash[0] == 0x95 && mFlash[1] == 0x28) {
    const UINT8 Count = mFlash[6];
    const UINT8 Active = mFlash[7];
    const UINTN Bank = 12 + 44 * UINTN(Active);
    if (Active >= Count || Count > 2 || mFlash[Bank + 11] == 0) {
      return std::nullopt;
    }
    return BigEndianAt(Bank + 4);
  }
  if (mSettings.ChipKind == 'n' && mSettings.TwoBank) {
    const UINTN Control = 0x7000;
    UINT8 Active = mFlash[Control + 0x41];
    Active = Active == 0 || Active == 0xFF ? 1 : Active;
    const UINTN Record = Control + (Active == 2 ? 0xA0 : 0x60);
    if (mFlash[Control] != 'C' || mFlash[Control + 1] != 'Y' || Active > 2 ||
        mFlash[Record + 11] != 1) {
      return std::nullopt;
    }
    const UINT32 Start = BigEndianAt(Record + 4);
    if (Start + 0x102 > mFlash.size() || mFlash[Start + 0x100] != 'D' ||
        mFlash[Start + 0x101] != 'Z') {
      return std::nullopt;
    }
    return Start;
  }
  if (mSettings.ChipKind == 'n') {
    const bool Unfinished = (mFlash[256] == 0xC3 && mFlash[257] == 0xD9) || mFlash[256] == 0x01 ||
                            mFlash[256] == 0x03 || mFlash[256] == 0xFF;
    return mFlash[0] == 0xFF || Unfinished ? std::nullopt : std::optional<UINT32>(0);
  }
  if (IsMarker(mFlash[0]) ||
      (mSettings.BootFlashCode != 0 && mFlash[2] != mSettings.BootFlashCode)) {
    return std::nullopt;
  }
  return 0;
}

bool SunplusCamera::HasBootableFirmware() const { return BootStart().has_value(); }

/// The first device descriptor that the firmware carries.
void SunplusCamera::TakeIdentity(UINT32 Start) {
  const UINTN End = std::min<UINTN>(mFlash.size(), UINTN(Start) + 0x10000);
  for (UINTN At = Start; At + 14 <= End; At++) {
    const Bytes Here = Bytes(mFlash).subspan(At, 14);
    if (Here[0] == 0x12 && Here[1] == 0x01 && Here[2] <= 1 && Here[3] == 0x02 && Here[4] == 0xEF &&
        Here[5] == 0x02 && Here[6] == 0x01 && Here[7] == 0x40) {
      std::memcpy(&mIdentity.IdVendor, &Here[8], 2);
      std::memcpy(&mIdentity.IdProduct, &Here[10], 2);
      std::memcpy(&mIdentity.BcdDevice, &Here[12], 2);
      return;
    }
  }
}

EFI_STATUS SunplusCamera::Restart(bool IntoDfu) {
  LeaveBus();
  mRestarts++;
  mGeneration++;
  mCommandMode = 0;
  mOpcodes = {0, 0x03, 0x0B, 0x05, 0x06, 0x04, 0x20, 0xD8, 0xC7, 0x02, 0xFF, 0xFF, 0x01};
  mDfuState = DfuIdle;
  mDfuBlocks = 0;
  mDfuImage.Clear();
  mDfuDetached = IntoDfu;
  mGateOpen = false;
  const auto Start = BootStart();
  mBootMode = !Start.has_value();
  mIdentity = {18,
               1,
               0x0200,
               0xEF,
               0x02,
               0x01,
               0x40,
               mSettings.VendorId,
               mSettings.ProductId,
               mSettings.Version,
               0,
               0,
               0,
               1};
  if (mBootMode) {
    mIdentity.IdVendor = mSettings.BootVendorId;
    mIdentity.IdProduct = mSettings.BootProductId;
    mIdentity.BcdDevice = 0x0001;
  } else {
    TakeIdentity(*Start);
  }
  if (mFaults.StayOffBus) {
    return EFI_SUCCESS;
  }
  return Enumerate();
}

namespace {

struct INTERFACE_KIND {
  UINT8 Class, Subclass, Protocol;
};

CameraInterface& Of(EFI_USB_IO_PROTOCOL* This) { return *static_cast<CameraInterface*>(This); }

// The module has no strings and no endpoints that its host may use here; the transfers other than
// control transfers are not modelled and fail.
EFI_STATUS NoStrings(EFI_USB_IO_PROTOCOL*, UINT16, UINT8, CHAR16** String) {
  if (String != nullptr) {
    *String = nullptr;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS NoLanguages(EFI_USB_IO_PROTOCOL*, UINT16** Table, UINT16* Size) {
  if (Table != nullptr && Size != nullptr) {
    *Table = nullptr;
    *Size = 0;
  }
  return EFI_UNSUPPORTED;
}

EFI_STATUS NotModelled() { return EFI_UNSUPPORTED; }

}  // namespace

EFI_STATUS SunplusCamera::Transfer(EFI_USB_IO_PROTOCOL* This, EFI_USB_DEVICE_REQUEST* Request,
                                   EFI_USB_DATA_DIRECTION Direction, UINT32, void* Data,
                                   UINTN Length, UINT32* UsbStatus) {
  CameraInterface& Self = Of(This);
  const EFI_STATUS Status = Self.Camera->Control(
      Self, *Request, Direction, {static_cast<UINT8*>(Data), Data != nullptr ? Length : 0});
  if (UsbStatus != nullptr) {
    *UsbStatus = EFI_ERROR(Status) ? EFI_USB_ERR_STALL : 0;
  }
  return Status;
}

EFI_STATUS SunplusCamera::DeviceDescriptor(EFI_USB_IO_PROTOCOL* This,
                                           EFI_USB_DEVICE_DESCRIPTOR* Descriptor) {
  CameraInterface& Self = Of(This);
  if (Self.Generation != Self.Camera->mGeneration) {
    return EFI_DEVICE_ERROR;
  }
  *Descriptor = Self.Camera->mIdentity;
  return EFI_SUCCESS;
}

EFI_STATUS SunplusCamera::ConfigDescriptor(EFI_USB_IO_PROTOCOL* This,
                                           EFI_USB_CONFIG_DESCRIPTOR* Descriptor) {
  CameraInterface& Self = Of(This);
  UINT8 Data[512];
  const auto Size = Self.Camera->Descriptors(Data);
  if (!Size || Self.Generation != Self.Camera->mGeneration) {
    return EFI_DEVICE_ERROR;
  }
  std::memcpy(Descriptor, Data, sizeof(*Descriptor));
  return EFI_SUCCESS;
}

EFI_STATUS SunplusCamera::InterfaceDescriptor(EFI_USB_IO_PROTOCOL* This,
                                              EFI_USB_INTERFACE_DESCRIPTOR* Descriptor) {
  CameraInterface& Self = Of(This);
  if (Self.Generation != Self.Camera->mGeneration) {
    return EFI_DEVICE_ERROR;
  }
  *Descriptor = {
      9, 4, Self.Number, 0, 0, Self.InterfaceClass, Self.InterfaceSubclass, Self.InterfaceProtocol,
      0};
  return EFI_SUCCESS;
}

EFI_STATUS SunplusCamera::AddInterface(UINT8 Number, UINT8 Class, UINT8 Subclass, UINT8 Protocol) {
  auto Interface = TRY(MakePool<CameraInterface>());
  Interface->Camera = this;
  Interface->Number = Number;
  Interface->InterfaceClass = Class;
  Interface->InterfaceSubclass = Subclass;
  Interface->InterfaceProtocol = Protocol;
  Interface->Generation = mGeneration;
  Interface->UsbControlTransfer = Transfer;
  Interface->GetDeviceDescriptor = DeviceDescriptor;
  Interface->GetConfigDescriptor = ConfigDescriptor;
  Interface->GetInterfaceDescriptor = InterfaceDescriptor;
  Interface->GetStringDescriptor = NoStrings;
  Interface->GetSupportedLanguages = NoLanguages;
  std::ranges::fill(Interface->OtherTransfers, reinterpret_cast<void*>(NotModelled));
  Interface->GetEndpointDescriptor = reinterpret_cast<void*>(NotModelled);
  Interface->PortReset = reinterpret_cast<void*>(NotModelled);
  const ACPI_HID_DEVICE_PATH Root{.HID = PCI_ROOT_BRIDGE_HID, .UID = 0};
  const PCI_DEVICE_PATH Pci{.Function = 0, .Device = mSettings.PciDevice};
  const USB_DEVICE_PATH Usb{.ParentPortNumber = mSettings.Port, .InterfaceNumber = Number};
  Interface->Path = TRY(DevicePath::Join({AsBytes(Root), AsBytes(Pci), AsBytes(Usb)}));
  TRY(gBS->InstallMultipleProtocolInterfaces(
      &Interface->Handle, &EFI_DEVICE_PATH_PROTOCOL::Guid, Interface->Path.Get(),
      &EFI_USB_IO_PROTOCOL::Guid, static_cast<EFI_USB_IO_PROTOCOL*>(Interface.get()), nullptr));
  TRY(mInterfaces.Append(std::move(Interface)));
  mLive++;
  return EFI_SUCCESS;
}

// In DFU mode only the firmware upgrade interface is there.
EFI_STATUS SunplusCamera::Enumerate() {
  if (mDfuDetached || mSettings.DfuProtocol == 2) {
    return AddInterface(0, 0xFE, 0x01, 0x02);
  }
  TRY(AddInterface(0, 0x0E, 0x01, 0x00));
  if (mSettings.DfuProtocol == 1) {
    TRY(AddInterface(1, 0xFE, 0x01, 0x01));
  }
  return EFI_SUCCESS;
}

void SunplusCamera::LeaveBus() {
  for (UINTN Index = mInterfaces.size() - mLive; Index < mInterfaces.size(); Index++) {
    CameraInterface& Interface = *mInterfaces[Index];
    Ignore(gBS->UninstallMultipleProtocolInterfaces(
        Interface.Handle, &EFI_DEVICE_PATH_PROTOCOL::Guid, Interface.Path.Get(),
        &EFI_USB_IO_PROTOCOL::Guid, static_cast<EFI_USB_IO_PROTOCOL*>(&Interface), nullptr));
    Interface.Handle = nullptr;
  }
  mLive = 0;
}

EFI_STATUS SunplusCamera::Control(CameraInterface& Interface, const EFI_USB_DEVICE_REQUEST& Request,
                                  EFI_USB_DATA_DIRECTION Direction, MutableBytes Data) {
  if (Interface.Generation != mGeneration || Interface.Handle == nullptr) {
    return EFI_DEVICE_ERROR;
  }
  mRequests++;
  if (mRequests == mFaults.FailRequest ||
      (mFaults.FailFromRequest != 0 && mRequests >= mFaults.FailFromRequest)) {
    return EFI_DEVICE_ERROR;
  }
  if (Data.size() != Request.Length ||
      (Request.Length != 0 &&
       Direction != ((Request.RequestType & 0x80) != 0 ? EfiUsbDataIn : EfiUsbDataOut))) {
    return EFI_DEVICE_ERROR;
  }
  const UINT8 Type = Request.RequestType & 0x60;
  if (!(Request.RequestType == 0x80 && Request.Request == 6)) {
    mPausedRequests++;
  }
  if (Type == 0x00 && (Request.RequestType & 0x1F) == 0) {
    return Standard(Interface, Request, Data);
  }
  if (Type == 0x40 && mSettings.Realtek) {
    return RealtekVendor(Request, Data);
  }
  if (Type == 0x20 && Interface.InterfaceClass == 0xFE) {
    return Firmware(Request, Data);
  }
  if (Type == 0x20 && Interface.InterfaceClass == 0x0E && Request.Index == UnitIndex &&
      !mSettings.Realtek) {
    return ExtensionUnit(Request, Data);
  }
  return EFI_DEVICE_ERROR;
}

Result<UINTN> SunplusCamera::Descriptors(MutableBytes Data) const {
  Vector<UINT8> Out;
  Append(Out, {9, 2, 0, 0, 1, 1, 0, 0x80, 0xFA});
  Append(Out, {8, 0x0B, 0, 2, 0x0E, 0x03, 0, 0});     // interface association
  Append(Out, {9, 4, 0, 0, 1, 0x0E, 0x01, 0x00, 0});  // video control
  Append(Out, {13, 0x24, 0x01, 0x00, 0x01, 0x3C, 0, 0x80, 0x8D, 0x5B, 0x00, 1, 1});  // header
  const EFI_GUID& Unit = mSettings.Realtek ? RealtekUnitGuid : SunplusUnitGuid;
  Append(Out, {26, 0x24, 0x06, 4});
  for (const UINT8 Byte : AsBytes(Unit)) {
    Ignore(Out.Append(Byte));
  }
  Append(Out, {24, 1, 1, 1, 0xFF, 0});
  if (mSettings.DfuProtocol != 0) {
    Append(Out, {9, 4, 1, 0, 0, 0xFE, 0x01, mSettings.DfuProtocol, 0});
    Append(Out, {9, 0x21, 0x0B, 0xE8, 0x03, 0x00, 0x10, 0x10, 0x01});
  }
  if (Out.size() > Data.size()) {
    return EFI_BUFFER_TOO_SMALL;
  }
  const UINT16 Total = static_cast<UINT16>(Out.size());
  std::memcpy(&Out[2], &Total, 2);
  std::copy(Out.begin(), Out.end(), Data.begin());
  return Out.size();
}

EFI_STATUS SunplusCamera::Standard(CameraInterface&, const EFI_USB_DEVICE_REQUEST& Request,
                                   MutableBytes Data) {
  if (Request.RequestType == 0x80 && Request.Request == 6) {
    if (Request.Value == 0x0100) {
      CopyMemBounded(Data, AsBytes(mIdentity));
      return EFI_SUCCESS;
    }
    if ((Request.Value >> 8) == 2) {
      UINT8 All[512];
      const UINTN Size = TRY(Descriptors(All));
      CopyMemBounded(Data, Bytes(All).first(Size));
      return EFI_SUCCESS;
    }
    return EFI_DEVICE_ERROR;
  }
  // The update-enable byte of the firmware upgrade interface.
  if (Request.RequestType == 0x80 && Request.Request == 0x1A && Data.size() == 1) {
    Data[0] = mUpdateEnable;
    return EFI_SUCCESS;
  }
  if (Request.RequestType == 0x00 && Request.Request == 0x1B) {
    mUpdateEnable = mSettings.DfuUpdateEnabled ? 1 : 0;
    return EFI_SUCCESS;
  }
  return EFI_DEVICE_ERROR;
}

UINT16 SunplusCamera::ControlLength(UINT8 Selector) const {
  for (const CONTROL& Control : Controls) {
    if (Control.Selector == Selector) {
      if (Control.Length == 0) {
        return mFaults.ZeroBlockLength ? 0 : mSettings.BlockSize;
      }
      if (Selector == 3 && mFaults.OversizeLength != 0) {
        return mFaults.OversizeLength;
      }
      return Control.Length;
    }
  }
  return 0;
}

EFI_STATUS SunplusCamera::ExtensionUnit(const EFI_USB_DEVICE_REQUEST& Request, MutableBytes Data) {
  const UINT8 Selector = Request.Value >> 8;
  const UINT16 Length = ControlLength(Selector);
  if (Length == 0 || (Request.Value & 0xFF) != 0) {
    return EFI_DEVICE_ERROR;
  }
  if (Request.Request == 0x85) {
    if (Data.size() != 2) {
      return EFI_DEVICE_ERROR;
    }
    std::memcpy(Data.data(), &Length, 2);
    return EFI_SUCCESS;
  }
  // The unit takes exactly the length it reports.
  if (Data.size() != Length) {
    return EFI_DEVICE_ERROR;
  }
  if (Request.Request == 0x81 && Request.RequestType == 0xA1) {
    return GetControl(Selector, Data);
  }
  if (Request.Request == 0x01 && Request.RequestType == 0x21) {
    return SetControl(Selector, Data);
  }
  return EFI_DEVICE_ERROR;
}

EFI_STATUS SunplusCamera::GetControl(UINT8 Selector, MutableBytes Data) {
  switch (Selector) {
    case 3:
      Data[0] = ReadRegister(mSelectedRegister);
      return EFI_SUCCESS;
    case 15:
    case 22:
      if (static_cast<UINT64>(mFlashAddress) + Data.size() > mFlash.size()) {
        return EFI_DEVICE_ERROR;
      }
      ReadFlash(mFlashAddress, Data);
      return EFI_SUCCESS;
    case 23:
      for (UINTN Index = 0; Index < 3; Index++) {
        Data[Index] = mIdOpcode == mSettings.FlashIdOpcode ? mSettings.FlashId[Index] : 0xFF;
      }
      return EFI_SUCCESS;
    case 27: {
      const UINT32 Value = mChipAddress == mChipValue.first ? mChipValue.second : 0;
      std::ranges::fill(Data, 0);
      CopyMemBounded(Data, AsBytes(Value));
      return EFI_SUCCESS;
    }
    default:
      return EFI_DEVICE_ERROR;
  }
}

EFI_STATUS SunplusCamera::SetControl(UINT8 Selector, Bytes Data) {
  switch (Selector) {
    case 2:
      mSelectedRegister = static_cast<UINT16>(Data[0] | (Data[1] << 8));
      return EFI_SUCCESS;
    case 3:
      WriteRegister(mSelectedRegister, Data[0]);
      return EFI_SUCCESS;
    case 7:
      if (Data[0] == 0 || Data[0] > 13) {
        return EFI_DEVICE_ERROR;
      }
      mCommandIndex = Data[0];
      return EFI_SUCCESS;
    case 8:
      return LoadOpcode(Data[0]);
    case 13:
      EraseSector(LittleEndian32(Data));
      return EFI_SUCCESS;
    case 14:
      mFlashAddress = LittleEndian32(Data);
      return EFI_SUCCESS;
    case 15:
    case 22:
      if (static_cast<UINT64>(mFlashAddress) + Data.size() > mFlash.size()) {
        return EFI_DEVICE_ERROR;
      }
      Program(mFlashAddress, Data);
      return EFI_SUCCESS;
    case 16:
      mCommandMode = Data[0];
      return EFI_SUCCESS;
    case 26:
      mChipAddress = LittleEndian32(Data);
      return EFI_SUCCESS;
    case 31:
      std::copy(Data.begin(), Data.end(), mDigest.begin());
      return EFI_SUCCESS;
    default:
      return EFI_DEVICE_ERROR;
  }
}

EFI_STATUS SunplusCamera::LoadOpcode(UINT8 Opcode) {
  if (mCommandIndex == 0) {
    return EFI_DEVICE_ERROR;
  }
  if (mCommandIndex == 13) {
    mIdOpcode = Opcode;
  } else {
    mOpcodes[mCommandIndex] = Opcode;
  }
  return EFI_SUCCESS;
}

// The other maker's module takes its firmware through vendor requests of its own: erase, write at
// an offset (wIndex high, wValue low), and restart.
EFI_STATUS SunplusCamera::RealtekVendor(const EFI_USB_DEVICE_REQUEST& Request, Bytes Data) {
  if (Request.RequestType != 0x40) {
    return EFI_DEVICE_ERROR;
  }
  const UINT32 Offset = UINT32(Request.Index) << 16 | Request.Value;
  switch (Request.Request) {
    case 0x01:
      if (UINT64(Offset) + Data.size() > mFlash.size()) {
        return EFI_DEVICE_ERROR;
      }
      for (UINTN Index = 0; Index < Data.size(); Index++) {
        mFlash[Offset + Index] &= Data[Index];
      }
      mFlashChanges++;
      return EFI_SUCCESS;
    case 0x02:
      std::ranges::fill(mFlash, 0xFF);
      mFlashChanges++;
      return EFI_SUCCESS;
    case 0x03:
      return Restart();
    default:
      return EFI_DEVICE_ERROR;
  }
}

UINT8 SunplusCamera::ReadRegister(UINT16 Address) {
  if (Address == SpiControl) {
    return mFaults.SpiStuckBusy ? 0x80 : 0x00;
  }
  if (Address == SpiData) {
    return mSpiAnswerAt < mSpiAnswer.size() ? mSpiAnswer[mSpiAnswerAt++] : 0xFF;
  }
  return mRegisters[Address];
}

void SunplusCamera::WriteRegister(UINT16 Address, UINT8 Value) {
  if (Address == SpiControl) {
    if (Value == 0x10) {
      mSpiOut.Clear();
      mSpiCollecting = true;
    } else if (Value == 0x01 && mSpiCollecting) {
      mSpiCollecting = false;
      RunSpiCommand();
    }
    return;
  }
  if (Address == SpiData && mSpiCollecting) {
    Ignore(mSpiOut.Append(Value));
    return;
  }
  mRegisters[Address] = Value;
  if (Address == DigestGate) {
    if (Value == 1) {
      mGateOpen = true;
      mGateStart.reset();
    } else if (Value == 0 && mGateOpen) {
      mGateOpen = false;
      ActivateBank();
    }
    return;
  }
  const bool OwnRestart =
      mSettings.ChipKind == 'n' || mSettings.ChipKind == 'p' || mSettings.ChipKind == 'q';
  if (Address == ModeCommand && Value == 0xA5 && OwnRestart) {
    Ignore(Restart());
  }
  // The watchdog restart: its time-out registers, then the arm bit.
  if (Address == ResetArm && Value == 0x01 && !OwnRestart && mRegisters[0x2030] == 0xE8 &&
      mRegisters[0x2031] == 0x03 && mRegisters[0x2033] == 0x06) {
    Ignore(Restart());
  }
}

void SunplusCamera::RunSpiCommand() {
  if (mSpiOut.empty()) {
    return;
  }
  const UINT8 Opcode = mSpiOut[0];
  mSpiAnswerAt = 0;
  mSpiAnswer = {0xFF, 0xFF, 0xFF};
  switch (Opcode) {
    case 0x9F:
    case 0x90:
    case 0xAB:
      if (Opcode == mSettings.FlashIdOpcode) {
        mSpiAnswer = mSettings.FlashId;
      }
      break;
    case 0x06:
      mWriteEnabled = true;
      break;
    case 0x01:
      if (mWriteEnabled && mSpiOut.size() >= 2) {
        mFlashStatus = mSpiOut[1];
      }
      mWriteEnabled = false;
      break;
    case 0x05:
      mSpiAnswer = {mFlashStatus, mFlashStatus, mFlashStatus};
      break;
    default:
      break;
  }
}

// The flash obeys only the opcodes that the controller was loaded with, and its protection bits.
void SunplusCamera::EraseSector(UINT32 Address) {
  if (mOpcodes[6] != mSettings.FlashEraseOpcode || (mFlashStatus & 0x1C) != 0 ||
      Address % SectorSize != 0 || Address >= mFlash.size()) {
    return;
  }
  std::fill_n(mFlash.begin() + Address, SectorSize, 0xFF);
  mFlashChanges++;
}

void SunplusCamera::Program(UINT32 Address, Bytes Data) {
  if (mOpcodes[9] != 0x02 || (mFlashStatus & 0x1C) != 0) {
    return;
  }
  if (mGateOpen && !mGateStart) {
    mGateStart = Address;
  }
  mFlashChanges++;
  for (UINTN Index = 0; Index < Data.size(); Index++) {
    if (Address + Index != mFaults.StuckAddress) {
      mFlash[Address + Index] &= Data[Index];
    }
  }
}

// A secure controller takes the bank that the digested data went into as its active one, with the
// digest that it was told to expect.
void SunplusCamera::ActivateBank() {
  const bool Secure = mSettings.ChipKind == 'p' || mSettings.ChipKind == 'q';
  if (!Secure || !mGateStart || mFlash[0] != 0x95 || mFlash[1] != 0x28) {
    return;
  }
  for (UINT8 Bank = 0; Bank < std::min<UINT8>(mFlash[6], 2); Bank++) {
    const UINTN Entry = 12 + 44 * UINTN(Bank);
    if (BigEndianAt(Entry + 4) == *mGateStart) {
      mFlash[7] &= Bank;
      for (UINTN Index = 0; Index < mDigest.size(); Index++) {
        mFlash[Entry + 12 + Index] &= mDigest[Index];
      }
    }
  }
}

void SunplusCamera::ReadFlash(UINT32 Address, MutableBytes Data) const {
  std::copy_n(mFlash.begin() + Address, Data.size(), Data.begin());
}

// DFU 1.1: blocks in order while idle, a zero-length download ends it, and the device writes
// its own flash.
EFI_STATUS SunplusCamera::Firmware(const EFI_USB_DEVICE_REQUEST& Request, MutableBytes Data) {
  switch (Request.Request) {
    case 0:  // DFU_DETACH
      if (Request.RequestType != 0x21) {
        return EFI_DEVICE_ERROR;
      }
      if (!mDfuDetached && mSettings.DfuProtocol == 1) {
        return Restart(true);
      }
      return Restart(false);
    case 1:  // DFU_DNLOAD
      if (Request.RequestType != 0x21 || (mDfuState != DfuIdle && mDfuState != DfuDownloadIdle) ||
          (!mDfuDetached && mSettings.DfuProtocol != 2)) {
        mDfuState = DfuError;
        return EFI_DEVICE_ERROR;
      }
      if (Data.empty()) {
        DfuManifest();
        return EFI_SUCCESS;
      }
      if (Request.Value != static_cast<UINT16>(mDfuBlocks)) {
        mDfuState = DfuError;
        return EFI_DEVICE_ERROR;
      }
      for (const UINT8 Byte : Data) {
        TRY(mDfuImage.Append(Byte));
      }
      mDfuBlocks++;
      mDfuBusy = mSettings.DfuBusyAnswers;
      mDfuState = mDfuBusy != 0 ? DfuDownloadBusy : DfuDownloadIdle;
      if (mFaults.DfuErrorState) {
        mDfuState = DfuError;
      } else if (mFaults.DfuIdleEarly) {
        mDfuState = DfuIdle;
      }
      return EFI_SUCCESS;
    case 3:  // DFU_GETSTATUS
      if (Request.RequestType != 0xA1 || Data.size() != 6) {
        return EFI_DEVICE_ERROR;
      }
      Data[0] = mDfuState == DfuError ? 0x0E : 0;
      Data[1] = Data[2] = Data[3] = 0;
      Data[4] = mDfuState;
      Data[5] = 0;
      if (mDfuState == DfuDownloadBusy && --mDfuBusy == 0) {
        mDfuState = DfuDownloadIdle;
      }
      return EFI_SUCCESS;
    default:
      return EFI_DEVICE_ERROR;
  }
}

void SunplusCamera::DfuManifest() {
  if (mDfuImage.size() > mFlash.size()) {
    mDfuState = DfuError;
    return;
  }
  for (UINTN Sector = 0; Sector < DivideRoundingUp(mDfuImage.size(), SectorSize); Sector++) {
    std::fill_n(mFlash.begin() + Sector * SectorSize, SectorSize, 0xFF);
  }
  std::copy(mDfuImage.begin(), mDfuImage.end(), mFlash.begin());
  mFlashChanges++;
  mDfuState = DfuIdle;
}

}  // namespace CameraModel
